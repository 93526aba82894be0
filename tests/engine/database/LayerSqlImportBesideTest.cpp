// An import on PostgreSQL that loads its two tables on connections of its
// own (staging tables given the tables' places in the import's
// transaction) makes the same tables as the import's own connection does:
// columns, keys, indexes and rows; a failed, interrupted or crashed
// import leaves no staging table, and the old layer and its master row
// stay as they were.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlImportBeside.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/layers/GisLayerFormats.h"
#include "platform/dataaccess/DbSession.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;
using cc::db::DbType;
using cc::db::DbValue;

class LayerSqlImportBeside : public testing::Test {
protected:
  void SetUp() override {
    CC_PG_SERVER_OR_SKIP(pg_);
    dir_ = test_support::TestTempRoot() /
           ("cc-importbeside-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
    // A database of its own: the master table and the staging tables
    // meet no other test's.
    database_ = "cc_importbeside_" + std::to_string(::getpid());
    Open(pg_->Database())->Execute("CREATE DATABASE " + database_);
    db_ = Open(database_);
  }
  void TearDown() override {
    cc::sqlimport::BesideLoad::OnFinished() = nullptr;
    fs::remove_all(dir_);
    if (!db_) return;
    db_.reset();
    Open(pg_->Database())->Execute("DROP DATABASE " + database_ + " WITH (FORCE)");
  }
  std::unique_ptr<cc::db::DbSession> Open(const std::string& database) const {
    return cc::db::OpenPostgresSession(
        {{"host", pg_->Host()}, {"port", std::to_string(pg_->Port())}, {"dbname", database}, {"user", pg_->User()}});
  }

  std::string Kvzls(const std::string& layer) const {
    const std::string path = (dir_ / (layer + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Native\nLayer=" << layer
      << "\nDialect=POSTGRESQL\nDriverName=PostgreSQL\nHostName=" << pg_->Host() << "\nPort=" << pg_->Port()
      << "\nDatabase=" << database_ << "\nUser_Name=" << pg_->User() << "\n";
    return path;
  }

  // Points, lines and polygons with values of every field type, Nulls
  // among them.
  static void Fill(TGIS_LayerVector& source, int32_t count, int32_t seed) {
    source.Name = "src";
    source.AddField("BIG", gisFieldTypeNumber, 10, 0);
    source.AddField("SMALL", gisFieldTypeNumber, 5, 0);
    source.AddField("MONEY", gisFieldTypeNumber, 12, 2);
    source.AddField("RATIO", gisFieldTypeFloat, 0, 0);
    source.AddField("LABEL", gisFieldTypeString, 12, 0);
    source.AddField("FLAG", gisFieldTypeBoolean, 1, 0);
    source.AddField("DAY", gisFieldTypeDate, 0, 0);
    for (int32_t i = 0; i < count; ++i) {
      const TGIS_ShapeType type =
          i % 3 == 0 ? gisShapeTypePoint : i % 3 == 1 ? gisShapeTypeArc : gisShapeTypePolygon;
      TGIS_Shape* s = source.CreateShape(type);
      s->AddPart();
      const double x = double((i * 37 + seed) % 1000), y = double((i * 91 + seed) % 700) - 350;
      s->AddPoint({x, y});
      if (type != gisShapeTypePoint) {
        s->AddPoint({x + 1.5, y});
        s->AddPoint({x + 1.5, y + 2.25});
      }
      if (i % 7 != 0) source.SetField(s, "BIG", TGIS_Variant(int64_t(i) * 1000003));
      source.SetField(s, "SMALL", TGIS_Variant(i % 50000));
      source.SetField(s, "MONEY", TGIS_Variant(double(i) / 4));
      if (i % 5 != 0) source.SetField(s, "RATIO", TGIS_Variant(1.0 / (i + 1)));
      source.SetField(s, "LABEL", TGIS_Variant("n'" + std::to_string(i + seed)));
      source.SetField(s, "FLAG", TGIS_Variant(i % 2 == 0));
      if (i % 11 != 0) source.SetField(s, "DAY", TGIS_Variant::Date(36000.0 + i * 1.25));
    }
  }

  // The import of source into the layer, beside its connection or not.
  static bool Import(TGIS_LayerVector& source, const std::string& kvzls, bool beside) {
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.ImportBeside = beside;
    target.ImportBesideRows = 0;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    return target.ImportedBeside();
  }

  // A result as text, every value with its kind; table names of the layer
  // written as "T".
  static std::string Text(const cc::db::DbResult& r, const std::string& table = "") {
    std::string out;
    for (const auto& row : r.Rows) {
      for (const DbValue& v : row) {
        std::string t = v.Type == DbType::Null      ? "null"
                        : v.Type == DbType::Integer ? "i" + std::to_string(v.Int)
                        : v.Type == DbType::Float   ? "f" + std::to_string(v.Float)
                                                    : "t" + v.Text;
        for (size_t at; !table.empty() && (at = t.find(table)) != std::string::npos;)
          t.replace(at, table.size(), "T");
        out += t + "|";
      }
      out += "\n";
    }
    return out;
  }

  // What a table is: its columns, its keys and its indexes (names with the
  // table's own name written as T), its options.
  std::string Shape(const std::string& table) {
    const std::string t = table;
    const std::string own = GisLowerCase(table.substr(table.rfind('.') + 1));
    std::string out = Text(db_->Query(
        "SELECT a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull::int, a.atthasdef::int "
        "FROM pg_attribute a WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum",
        {cc::db::DbText(t)}));
    out += Text(db_->Query("SELECT conname::text, contype::text, pg_get_constraintdef(oid) FROM pg_constraint "
                           "WHERE conrelid = to_regclass(?) ORDER BY conname",
                           {cc::db::DbText(t)}),
                own);
    out += Text(db_->Query("SELECT i.relname::text, pg_get_indexdef(x.indexrelid), x.indisprimary::int, "
                           "x.indisunique::int, x.indisvalid::int FROM pg_index x JOIN pg_class i ON "
                           "i.oid = x.indexrelid WHERE x.indrelid = to_regclass(?) ORDER BY i.relname",
                           {cc::db::DbText(t)}),
                own);
    out += Text(db_->Query("SELECT relkind::text, relpersistence::text, coalesce(reloptions::text, '-'), "
                           "coalesce(relacl::text, '-') FROM pg_class WHERE oid = to_regclass(?)",
                           {cc::db::DbText(t)}));
    return out;
  }
  std::string Rows(const std::string& table) {
    return Text(db_->Query("SELECT * FROM " + table + " ORDER BY UID"));
  }
  std::string Master(const std::string& layer) {
    return Text(db_->Query("SELECT * FROM kvzGISLayerSQL WHERE NAME = ?", {cc::db::DbText(layer)}));
  }
  int64_t Staging() {
    return db_->Query("SELECT count(*) FROM pg_class WHERE relname LIKE 'cc\\_import\\_%'").Rows.at(0).at(0).Int;
  }
  std::string Dump(const std::string& kvzls) {
    auto l = GisCreateLayer("", kvzls);
    l->Open();
    return exchange_dump::Layer(*dynamic_cast<TGIS_LayerVector*>(l.get()));
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
  std::string database_;
  std::unique_ptr<cc::db::DbSession> db_;
};

TEST_F(LayerSqlImportBeside, MakesTheTablesTheImportsOwnConnectionMakes) {
  TGIS_LayerVector source;
  Fill(source, 700, 3);
  // Twice each: the second import replaces the first's tables.
  for (int32_t round = 0; round < 2; ++round) {
    EXPECT_TRUE(Import(source, Kvzls("BESIDE_A"), true));
    EXPECT_FALSE(Import(source, Kvzls("BESIDE_B"), false));
  }
  for (const char* kind : {"_GEO", "_FEA"}) {
    SCOPED_TRACE(kind);
    const std::string a = std::string("BESIDE_A") + kind, b = std::string("BESIDE_B") + kind;
    EXPECT_EQ(Shape(b), Shape(a));
    EXPECT_NE(std::string::npos, Shape(a).find("PRIMARY KEY (uid)"));
    EXPECT_EQ(Rows(b), Rows(a));
  }
  EXPECT_EQ(Text(db_->Query("SELECT _XMIN, _XMAX, _YMIN, _YMAX, SHAPETYPE FROM kvzGISLayerSQL WHERE NAME = 'BESIDE_B'")),
            Text(db_->Query("SELECT _XMIN, _XMAX, _YMIN, _YMAX, SHAPETYPE FROM kvzGISLayerSQL WHERE NAME = 'BESIDE_A'")));
  EXPECT_EQ(0, Staging());
  // Read back through the factory as the other.
  EXPECT_EQ(Dump(Kvzls("BESIDE_B")), Dump(Kvzls("BESIDE_A")));
  // Few shapes: loaded by the import's connection.
  TGIS_LayerSqlAbstract small;
  small.Path = Kvzls("BESIDE_C");
  small.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_FALSE(small.ImportedBeside());
}

// Whatever stops an import (an interruption during the load, a failure
// once the staging tables are committed), the old layer, its master row
// and no staging table are what is left; staging tables of an import
// whose connection is gone are dropped by the next import, those of a
// live connection are not.
TEST_F(LayerSqlImportBeside, StoppedImportsLeaveTheOldLayerAndNoStagingTable) {
  TGIS_LayerVector first, second;
  Fill(first, 300, 1);
  Fill(second, 500, 2);
  const std::string kvzls = Kvzls("KEEP_BESIDE");
  ASSERT_TRUE(Import(first, kvzls, true));
  const std::string before = Dump(kvzls), master = Master("KEEP_BESIDE");

  struct Case {
    const char* what;
    bool interrupt;  // else a failure after the loads
  };
  for (const Case& c : {Case{"interrupted", true}, Case{"failed after the loads", false}}) {
    SCOPED_TRACE(c.what);
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.ImportBesideRows = 0;
    int32_t calls = 0;
    if (c.interrupt) target.OnImportProgress = [&](int32_t, int32_t) { return ++calls > 2; };
    else cc::sqlimport::BesideLoad::OnFinished() = [] { throw std::runtime_error("stopped"); };
    EXPECT_ANY_THROW(target.ImportLayer(&second, GisWholeWorld(), gisShapeTypeUnknown, "", false));
    cc::sqlimport::BesideLoad::OnFinished() = nullptr;
    EXPECT_EQ(before, Dump(kvzls));
    EXPECT_EQ(master, Master("KEEP_BESIDE"));
    EXPECT_EQ(0, Staging());
  }

  // Left by a crash: one of a connection that is gone, one of a live one.
  const std::string live = std::to_string(db_->Query("SELECT pg_backend_pid()").Rows.at(0).at(0).Int);
  db_->Execute("CREATE TABLE cc_import_4194303_0 (uid integer)");
  db_->Execute("CREATE TABLE cc_import_" + live + "_1 (uid integer)");
  for (const std::string& t : {std::string("cc_import_4194303_0"), "cc_import_" + live + "_1"})
    db_->Execute("COMMENT ON TABLE " + t + " IS 'cc staging table of an import'");
  ASSERT_TRUE(Import(second, kvzls, true));
  EXPECT_EQ(Text(db_->Query("SELECT relname::text FROM pg_class WHERE relname LIKE 'cc\\_import\\_%'")),
            "tcc_import_" + live + "_1|\n");
  db_->Execute("DROP TABLE cc_import_" + live + "_1");
  EXPECT_NE(before, Dump(kvzls));
}

// Tables with more than columns, keys and plain indexes are not made
// again from the catalogue: the import loads them itself. A plain one is
// made again with its key and its index under their names.
TEST_F(LayerSqlImportBeside, OnlyPlainTablesAreMadeAgain) {
  struct Case {
    const char* table;
    bool plain;
  };
  const Case cases[] = {
      {"CREATE TABLE t (uid integer NOT NULL PRIMARY KEY, x double precision, s varchar(5))", true},
      {"CREATE TABLE t (uid integer NOT NULL PRIMARY KEY, x integer DEFAULT 3)", false},
      {"CREATE TABLE t (uid integer NOT NULL PRIMARY KEY, x integer CHECK (x > 0))", false},
      {"CREATE TABLE t (uid serial PRIMARY KEY, x integer)", false},
      {"CREATE TABLE t (uid integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY)", false},
      {"CREATE TABLE t (uid integer NOT NULL, x integer, UNIQUE (uid) DEFERRABLE)", false},
      {"CREATE TABLE t (uid integer NOT NULL, s text COLLATE \"C\")", false},
      {"CREATE UNLOGGED TABLE t (uid integer NOT NULL)", false},
      {"CREATE TABLE t (uid integer NOT NULL) WITH (fillfactor = 50)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    db_->Begin();
    db_->Execute(c.table);
    db_->Execute("CREATE INDEX t_idx_uid ON t (uid)");
    auto load = cc::sqlimport::BesideLoad::Prepare(*db_, {"t"});
    EXPECT_EQ(c.plain, load != nullptr);
    if (load) {
      const std::string before = Shape("t");
      auto rows = load->Bulk(0, {"uid", "x", "s"});
      for (int32_t i = 1; i <= 50; ++i)
        rows->Add({cc::db::DbInt(i), cc::db::DbFloat(i / 8.0), cc::db::DbText(std::to_string(i))});
      rows->Finish();
      load->Finish();
      load->Swap();
      db_->Commit();
      load->Kept();
      EXPECT_EQ(before, Shape("t"));
      EXPECT_EQ("i50|i1275|\n", Text(db_->Query("SELECT count(*), sum(uid) FROM t")));
    } else {
      db_->Rollback();
    }
    load.reset();
    db_->Execute("DROP TABLE IF EXISTS t");
    EXPECT_EQ(0, Staging());
  }
}

// Tables of a user's named like staging tables are never dropped as
// leftovers: only a table named and marked as one by an import is. Nor do
// the imported tables keep the staging tables' mark.
TEST_F(LayerSqlImportBeside, TablesNamedLikeStagingTablesAreNotDropped) {
  const char* tables[] = {
      "cc_import_4194302_0",        // the name of a staging table of a gone connection
      "cc_import_4194302_data",     // the prefix and a number
      "cc_import_4194301_1_extra",  // one more part
  };
  for (const char* t : tables) {
    db_->Execute(std::string("CREATE TABLE ") + t + " (uid integer)");
    db_->Execute(std::string("INSERT INTO ") + t + " VALUES (7)");
  }
  db_->Execute("COMMENT ON TABLE cc_import_4194301_1_extra IS 'cc staging table of an import'");
  TGIS_LayerVector source;
  Fill(source, 200, 4);
  ASSERT_TRUE(Import(source, Kvzls("NAMED_LIKE"), true));
  for (const char* t : tables) {
    SCOPED_TRACE(t);
    EXPECT_EQ("i7|\n", Text(db_->Query(std::string("SELECT uid FROM ") + t)));
  }
  EXPECT_EQ("null|\nnull|\n",
            Text(db_->Query("SELECT obj_description(to_regclass(t), 'pg_class') FROM (VALUES "
                            "('named_like_geo'), ('named_like_fea')) v(t)")));
}

// A layer named after its schema: in a schema of the search path's head
// its tables are loaded beside the connection, in another one by the
// import's own; either way they are the tables one session makes.
TEST_F(LayerSqlImportBeside, SchemaQualifiedLayersMakeTheTablesOneSessionMakes) {
  db_->Execute("CREATE SCHEMA gis");
  TGIS_LayerVector source;
  Fill(source, 400, 5);
  struct Case {
    const char* schema;
    bool beside;  // loaded beside the import's connection
  };
  for (const Case& c : {Case{"gis", false}, Case{"public", true}}) {
    SCOPED_TRACE(c.schema);
    const std::string a = std::string(c.schema) + ".ROADS_A", b = std::string(c.schema) + ".ROADS_B";
    for (int32_t round = 0; round < 2; ++round) {
      bool used = false;
      ASSERT_NO_THROW(used = Import(source, Kvzls(a), true));
      EXPECT_EQ(c.beside, used);
      ASSERT_NO_THROW(EXPECT_FALSE(Import(source, Kvzls(b), false)));
    }
    for (const char* kind : {"_GEO", "_FEA"}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(Shape(b + kind), Shape(a + kind));
      EXPECT_NE(std::string::npos, Shape(a + kind).find("PRIMARY KEY (uid)"));
      EXPECT_EQ(Rows(b + kind), Rows(a + kind));
    }
    EXPECT_EQ(Dump(Kvzls(b)), Dump(Kvzls(a)));
  }
  EXPECT_EQ(0, Staging());
}

// A catalogue query the server refuses leaves the import's transaction as
// it was: the import goes on and loads its tables itself.
TEST_F(LayerSqlImportBeside, ARefusedCatalogueReadLeavesTheTransactionUsable) {
  db_->Begin();
  db_->Execute("CREATE TABLE t (uid integer NOT NULL PRIMARY KEY)");
  std::unique_ptr<cc::sqlimport::BesideLoad> load;
  EXPECT_NO_THROW(load = cc::sqlimport::BesideLoad::Prepare(*db_, {"t", "a.b.c.d"}));
  EXPECT_EQ(nullptr, load);
  EXPECT_NO_THROW(db_->Execute("INSERT INTO t VALUES (1)"));
  db_->Commit();
  EXPECT_EQ("i1|\n", Text(db_->Query("SELECT uid FROM t")));
  EXPECT_EQ(0, Staging());
}

// Dropping the staging tables does not wait on a transaction that still
// holds them (a rollback that did not reach the server): they are left,
// and go once that transaction has ended.
TEST_F(LayerSqlImportBeside, DiscardDoesNotWaitForATransactionHoldingTheStagingTables) {
  db_->Begin();
  db_->Execute("CREATE TABLE t (uid integer NOT NULL PRIMARY KEY)");
  auto load = cc::sqlimport::BesideLoad::Prepare(*db_, {"t"});
  ASSERT_TRUE(load);
  auto rows = load->Bulk(0, {"uid"});
  for (int32_t i = 1; i <= 10; ++i) rows->Add({cc::db::DbInt(i)});
  rows->Finish();
  load->Finish();
  load->Swap();
  const auto start = std::chrono::steady_clock::now();
  load->Discard();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  db_->Rollback();
  EXPECT_NE(0, Staging());
  load->Discard();
  EXPECT_EQ(0, Staging());
}

// A table or an index in a tablespace of its own is not made again from
// the catalogue (the staging ones would lie in the database's).
TEST_F(LayerSqlImportBeside, TablesOrIndexesInATablespaceOfTheirOwnAreNotMadeAgain) {
  const fs::path where = dir_ / "space";
  fs::create_directories(where);
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam(pg_->User().c_str());
    if (!pw || ::chown(where.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      GTEST_SKIP() << "the tablespace's folder cannot be given to the server's user";
  }
  db_->Execute("CREATE TABLESPACE cc_import_space LOCATION '" + where.string() + "'");
  const char* cases[] = {
      "CREATE TABLE t (uid integer NOT NULL PRIMARY KEY) TABLESPACE cc_import_space",
      "CREATE TABLE t (uid integer NOT NULL PRIMARY KEY USING INDEX TABLESPACE cc_import_space)",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    db_->Begin();
    db_->Execute(c);
    EXPECT_EQ(nullptr, cc::sqlimport::BesideLoad::Prepare(*db_, {"t"}));
    db_->Rollback();
  }
  db_->Execute("DROP TABLESPACE cc_import_space");
  EXPECT_EQ(0, Staging());
}

// Until the import commits, another session finds under the layer's
// names the old tables (held by the import, not readable half-loaded),
// and the new ones only after.
TEST_F(LayerSqlImportBeside, OtherSessionsSeeTheNewTablesOnlyAfterTheCommit) {
  TGIS_LayerVector first, second;
  Fill(first, 100, 6);
  Fill(second, 300, 7);
  const std::string kvzls = Kvzls("SEEN");
  ASSERT_TRUE(Import(first, kvzls, true));
  auto other = Open(database_);
  other->Execute("SET lock_timeout = '200ms'");
  const std::string oids = "SELECT relname::text, oid::text FROM pg_class WHERE relname IN ('seen_geo', 'seen_fea') "
                           "ORDER BY relname";
  const std::string before = Text(other->Query(oids));
  bool checked = false;
  cc::sqlimport::BesideLoad::OnFinished() = [&] {
    // The staging tables are committed and indexed now.
    EXPECT_EQ(before, Text(other->Query(oids)));
    for (const char* t : {"seen_geo", "seen_fea"}) {
      SCOPED_TRACE(t);
      EXPECT_ANY_THROW(other->Query(std::string("SELECT count(*) FROM ") + t));
    }
    checked = true;
  };
  ASSERT_TRUE(Import(second, kvzls, true));
  cc::sqlimport::BesideLoad::OnFinished() = nullptr;
  EXPECT_TRUE(checked);
  EXPECT_NE(before, Text(other->Query(oids)));
  EXPECT_EQ("i300|\n", Text(other->Query("SELECT count(*) FROM seen_geo")));
  EXPECT_EQ(0, Staging());
}

}  // namespace
