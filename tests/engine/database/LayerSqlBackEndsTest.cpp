// The own-schema layer over both back-ends (an ADO-like connection string
// and a dbExpress-like driver) on both engines (SQLite and a PostgreSQL
// server the test starts): build, import a shapefile, reopen, search by
// extent and by expression, edit, save, reopen; the geometry records equal
// the record bodies of the shapefile ogr2ogr writes for the same shapes.
// Two processes adding shapes to one layer at once get distinct uids and
// lose none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisSqlBackEnd.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "platform/OpenInfo.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;
using cc::db::DbValue;

enum class Engine { Sqlite, Postgres };
enum class Kind { Ado, Dbx };

struct Combo {
  Engine engine;
  Kind kind;
};

std::string data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// The records of a .shp file: shape type and the bytes after it, null
// shapes left out.
std::vector<std::pair<uint32_t, std::string>> shpRecords(const std::string& path) {
  const std::vector<uint8_t> b = readBytes(path);
  std::vector<std::pair<uint32_t, std::string>> out;
  size_t at = 100;
  while (at + 12 <= b.size()) {
    const size_t len = size_t(be32(&b[at + 4])) * 2;
    if (at + 8 + len > b.size() || len < 4) break;
    const uint32_t type = le32(&b[at + 8]);
    if (type != 0) out.emplace_back(type, std::string(reinterpret_cast<const char*>(&b[at + 12]), len - 4));
    at += 8 + len;
  }
  return out;
}

class LayerSqlBackEnds : public testing::TestWithParam<Combo> {
protected:
  void SetUp() override {
    if (GetParam().engine == Engine::Postgres) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    dir_ = test_support::TestTempRoot() / ("cc-sqlbackends-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The connection parameters of the engine's database for the back-end.
  std::vector<std::string> Params() const {
    const Combo s = GetParam();
    if (s.engine == Engine::Sqlite) {
      if (s.kind == Kind::Ado) return {"Dialect=SQLITE", "ADO=Provider=SQLite;Data Source=layers.sqlite"};
      return {"Dialect=SQLITE", "DriverName=Sqlite", "Database=layers.sqlite"};
    }
    if (s.kind == Kind::Ado)
      return {"Dialect=POSTGRESQL", "ADO=Provider=PostgreSQL;Host=" + pg_->Host() + ";Port=" +
                                        std::to_string(pg_->Port()) + ";Database=" + pg_->Database() +
                                        ";User ID=" + pg_->User()};
    return {"Dialect=POSTGRESQL", "DriverName=PostgreSQL", "HostName=" + pg_->Host(),
            "Port=" + std::to_string(pg_->Port()), "Database=" + pg_->Database(), "User_Name=" + pg_->User()};
  }
  std::string Kvzls(const std::string& layer) const {
    const std::string path = (dir_ / (layer + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Native\nLayer=" << layer << "\n";
    for (const std::string& p : Params()) f << p << "\n";
    return path;
  }
  // A back-end of the kind on the engine's database, as another program
  // connects.
  std::unique_ptr<TGIS_SqlBackEnd> Connect() const {
    auto b = GisCreateSqlBackEnd(GetParam().kind == Kind::Ado ? GIS_SQL_ADO : GIS_SQL_DBX, Params());
    b->Connect(Params(), dir_.string());
    return b;
  }
  std::unique_ptr<TGIS_LayerVector> Open(const std::string& kvzls) const {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", kvzls);
    if (!l) return nullptr;
    l->UseConfig = false;
    l->Open();
    return std::unique_ptr<TGIS_LayerVector>(dynamic_cast<TGIS_LayerVector*>(l.release()));
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
};

// The dump of a source as the schema keeps it: booleans are
// one-character texts (Y, N). A shape without geometry (a shapefile null
// record) is passed over on import: every row of the geometry table has
// geometry.
std::string WantDump(TGIS_LayerVector& source, Engine engine = Engine::Sqlite) {
  std::string want = exchange_test::WithoutNullShapes(exchange_dump::Layer(source));
  // PostgreSQL folds the unquoted column names to lower case: the field
  // names come back so.
  if (engine == Engine::Postgres) {
    const size_t from = want.find("\"fields\": ["), to = want.find(']', from);
    for (size_t i = from; i < to; ++i) want[i] = char(std::tolower(static_cast<unsigned char>(want[i])));
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{", true,", ", \"Y\","},
                          std::pair<std::string, std::string>{", false,", ", \"N\","}})
    for (size_t at = 0; (at = want.find(from, at)) != std::string::npos; at += to.size()) want.replace(at, from.size(), to);
  return want;
}

// A column of the geometry table by its command entry (PostgreSQL's names
// differ: XMIN is a system column there).
std::string Col(TGIS_LayerVector& l, int32_t entry) {
  return dynamic_cast<TGIS_LayerSqlAbstract&>(l).Commands().getCmd(entry);
}

// The values of one field over a cursor, in uid order. Shapes without
// geometry are left out: the import passes them over.
std::vector<std::string> Names(TGIS_LayerVector& l, const TGIS_Extent& e, const std::string& query,
                               const std::string& field) {
  std::vector<std::string> out;
  for (l.MoveFirst(e, query); !l.Eof(); l.MoveNext())
    if (!l.Shape()->getIsEmpty()) out.push_back(l.GetField(l.Shape(), field).AsString());
  return out;
}

TEST_P(LayerSqlBackEnds, BuildImportSearchEditSaveReopen) {
  const bool ado = GetParam().kind == Kind::Ado;
  for (const char* stem : {"polygons", "lines", "points", "multipoints"}) {
    SCOPED_TRACE(stem);
    const std::string shp = data("exchange/" + std::string(stem) + ".shp");
    auto source = exchange_dump::OpenLayer(shp);
    ASSERT_TRUE(source);
    const std::string layerName = std::string("B_") + stem;
    const std::string kvzls = Kvzls(layerName);

    // An empty layer first, then the shapes.
    {
      std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
      auto* target = dynamic_cast<TGIS_LayerSqlAbstract*>(made.get());
      ASSERT_NE(nullptr, target);
      target->Build(kvzls, GisExtent(0, 0, 1, 1), source->getDefaultShapeType());
      auto opened = Open(kvzls);
      ASSERT_TRUE(opened);
      opened->MoveFirst(GisWholeWorld());
      EXPECT_TRUE(opened->Eof());
      target->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    // The factory picks the class of the back-end the file names.
    if (ado) EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlAdo*>(layer.get()));
    else EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlDbx*>(layer.get()));
    auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
    ASSERT_NE(nullptr, sql->BackEnd());
    EXPECT_EQ(ado ? GIS_SQL_ADO : GIS_SQL_DBX, sql->BackEnd()->Kind());

    // Every shape and value as the shapefile holds them.
    EXPECT_EQ(WantDump(*source, GetParam().engine), exchange_dump::Layer(*layer));

    // Searches give what the shapefile gives for the same extent and the
    // same expression.
    const std::string name = "NAME";
    for (const TGIS_Extent& e : {GisExtent(-1, -1, 5, 5), GisExtent(50, 50, 250, 250), GisExtent(1000, 1000, 2000, 2000)}) {
      SCOPED_TRACE(e.XMin);
      EXPECT_EQ(Names(*source, e, "", name), Names(*layer, e, "", name));
    }
    for (const char* q : {"VALUE > 0", "NAME LIKE 'c%'", "FLT < 0 OR VALUE >= 123456"}) {
      SCOPED_TRACE(q);
      const auto expected = Names(*source, GisWholeWorld(), q, name);
      EXPECT_EQ(expected, Names(*layer, GisWholeWorld(), q, name));
    }

    // The geometry records are the record bodies of the shapefile ogr2ogr
    // writes (points keep theirs in XMIN, YMIN).
    if (std::system("command -v ogr2ogr >/dev/null 2>&1") == 0) {
      const std::string out = (dir_ / (std::string(stem) + "_ogr.shp")).string();
      ASSERT_EQ(0, std::system(("ogr2ogr -f 'ESRI Shapefile' '" + out + "' '" + shp + "' 2>/dev/null").c_str()));
      const auto records = shpRecords(out);
      auto db = Connect();
      const std::string geo = sql->Commands().getTableGeometry();
      const cc::db::DbResult r = db->Query("SELECT " + Col(*layer, 53) + ", " + Col(*layer, 49) + ", " + Col(*layer, 51) + ", " +
                                           Col(*layer, 55) + " FROM " + geo + " ORDER BY " + Col(*layer, 54));
      ASSERT_EQ(records.size(), r.Rows.size());
      for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = r.Rows[i];
        if (records[i].first == 1) {
          double xy[2];
          std::memcpy(xy, records[i].second.data(), 16);
          EXPECT_EQ(xy[0], row[1].Float);
          EXPECT_EQ(xy[1], row[2].Float);
        } else {
          EXPECT_EQ(records[i].second, row[3].Text);
        }
      }
    }

    // Edit: a value, a moved shape, a new shape and a deleted one; saved,
    // then read back through a new opening.
    TGIS_Shape* first = layer->GetShape(1);
    ASSERT_NE(nullptr, first);
    TGIS_Shape* edited = first->MakeEditable();
    layer->SetField(edited, name, TGIS_Variant(std::string("it's; renamed")));
    const TGIS_ShapeType type = edited->getShapeType();
    TGIS_Shape* fresh = layer->CreateShape(type);
    ASSERT_NE(nullptr, fresh);
    const int32_t freshUid = fresh->getUid();
    fresh->AddPart();
    for (auto p : {TGIS_Point{500, 500}, TGIS_Point{500, 510}, TGIS_Point{510, 510}, TGIS_Point{500, 500}}) {
      fresh->AddPoint(p);
      if (type == gisShapeTypePoint) break;
    }
    layer->SetField(fresh, name, TGIS_Variant(std::string("new")));
    layer->Delete(2);
    layer->SaveData();
    EXPECT_FALSE(layer->IsModified);
    layer.reset();

    auto again = Open(kvzls);
    ASSERT_TRUE(again);
    EXPECT_EQ("it's; renamed", again->GetField(again->GetShape(1), name).AsString());
    EXPECT_EQ(nullptr, again->GetShape(2));
    TGIS_Shape* back = again->GetShape(freshUid);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("new", again->GetField(back, name).AsString());
    EXPECT_EQ(500, back->GetPoint(0, 0).X);
    const auto inBox = Names(*again, GisExtent(499, 499, 511, 511), "", name);
    EXPECT_EQ(std::vector<std::string>{"new"}, inBox);
    EXPECT_EQ(std::vector<std::string>{"new"}, Names(*again, GisWholeWorld(), "NAME = 'new'", name));
  }
}

// The back-end contract, the same for both: values go as parameters (a
// quote, a semicolon, NUL bytes, a blob), a failed statement inside a
// transaction is undone alone by Attempt, and a rolled-back transaction
// leaves nothing.
TEST_P(LayerSqlBackEnds, BackEndContract) {
  auto db = Connect();
  EXPECT_EQ(GetParam().engine == Engine::Sqlite ? cc::db::DbDriver::Sqlite : cc::db::DbDriver::Postgres, db->Driver());
  db->TryExec("DROP TABLE be_t");
  const std::string blobType = GetParam().engine == Engine::Sqlite ? "BLOB" : "BYTEA";
  db->Exec("CREATE TABLE be_t (ID INTEGER PRIMARY KEY, T VARCHAR(100), B " + blobType + ")");
  DbValue blob;
  blob.Type = cc::db::DbType::Blob;
  blob.Text = std::string("\0\1\2'x;\0", 7);
  const std::string hostile = "a'b; DROP TABLE be_t; --";
  EXPECT_EQ(1, db->Exec("INSERT INTO be_t (ID, T, B) VALUES (?, ?, ?)", {cc::db::DbInt(1), cc::db::DbText(hostile), blob}));
  cc::db::DbResult r = db->Query("SELECT t, b FROM be_t WHERE id = ?", {cc::db::DbInt(1)});
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ(hostile, r.Rows[0][size_t(r.ColumnIndex("T"))].Text);
  EXPECT_EQ(blob.Text, r.Rows[0][size_t(r.ColumnIndex("B"))].Text);
  // Marks and values must agree.
  EXPECT_ANY_THROW(db->Exec("UPDATE be_t SET T = ? WHERE ID = ?", {cc::db::DbText("x")}));

  db->TransactStart();
  EXPECT_FALSE(db->TryExec("INSERT INTO be_t (ID, T) VALUES (?, ?)", {cc::db::DbInt(1), cc::db::DbText("clash")}));
  // The transaction goes on after the failure (PostgreSQL would refuse
  // every later statement without the savepoint).
  EXPECT_EQ(1, db->Exec("INSERT INTO be_t (ID, T) VALUES (?, ?)", {cc::db::DbInt(2), cc::db::DbText("two")}));
  db->TransactCommit();
  db->TransactStart();
  db->Exec("INSERT INTO be_t (ID, T) VALUES (?, ?)", {cc::db::DbInt(3), cc::db::DbText("three")});
  db->TransactRollback();
  EXPECT_FALSE(db->InTransaction());
  r = db->Query("SELECT ID FROM be_t ORDER BY ID");
  ASSERT_EQ(2u, r.Rows.size());
  EXPECT_EQ(2, r.Rows[1][0].Int);
  db->Exec("DROP TABLE be_t");
  db->Disconnect();
  EXPECT_FALSE(db->Connected());
  EXPECT_ANY_THROW(db->Exec("SELECT 1"));
}

// Statements with values are checked for as many '?' marks as values with
// the quoting rules of the engine they go to: on PostgreSQL an E'...' text
// with an escaped quote, a dollar-quoted text and a nested comment hide
// what the generic rules would take for a quote or a mark. Each statement
// stores one row, the text it holds in its first value; a count of marks
// that does not agree is still refused.
void CheckMarksOfTheEngine(TGIS_SqlBackEnd& db, bool postgres) {
  db.TryExec("DROP TABLE be_q");
  db.Exec("CREATE TABLE be_q (N INTEGER, T VARCHAR(20), U VARCHAR(20))");
  struct Case {
    const char* values;  // what follows VALUES; one ? for U
    const char* stored;  // T as read back
  };
  const std::vector<Case> generic = {
      {"(?, '?', ?)", "?"},
      {"(?, 'a''?', ?)", "a'?"},
      {"(?, /* ? */ 'c', ?)", "c"},
      {"(?, 'd', -- ?\n ?)", "d"},
  };
  const std::vector<Case> pg = {
      {R"((?, E'\'', ?))", "'"},
      {R"((?, E'\\', ?))", "\\"},
      {R"((?, E'x\'?', ?))", "x'?"},
      {"(?, $$?'$$, ?)", "?'"},
      {"(?, $q$ $$?$$ $q$, ?)", " $$?$$ "},
      {"(?, /* /* ? */ ? */ 'e', ?)", "e"},
      {R"((?, 'f\', ?))", "f\\"},
  };
  std::vector<Case> cases = generic;
  if (postgres) cases.insert(cases.end(), pg.begin(), pg.end());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string sql = std::string("INSERT INTO be_q (N, T, U) VALUES ") + cases[i].values;
    SCOPED_TRACE(sql);
    EXPECT_NO_THROW(db.Exec(sql, {cc::db::DbInt(int64_t(i)), cc::db::DbText("u")}));
    cc::db::DbResult r = db.Query("SELECT T, U FROM be_q WHERE N = ?", {cc::db::DbInt(int64_t(i))});
    ASSERT_EQ(1u, r.Rows.size());
    EXPECT_EQ(cases[i].stored, r.Rows[0][0].Text);
    EXPECT_EQ("u", r.Rows[0][1].Text);
    // One value too many or too few is refused, and stores nothing.
    EXPECT_ANY_THROW(db.Exec(sql, {cc::db::DbInt(100), cc::db::DbText("u"), cc::db::DbText("v")}));
    EXPECT_ANY_THROW(db.Exec(sql, {cc::db::DbInt(100)}));
  }
  EXPECT_TRUE(db.Query("SELECT N FROM be_q WHERE N = 100").Rows.empty());
  db.Exec("DROP TABLE be_q");
}

TEST_P(LayerSqlBackEnds, ParameterMarksCountedWithTheEnginesQuoting) {
  auto db = Connect();
  CheckMarksOfTheEngine(*db, GetParam().engine == Engine::Postgres);
}

// The same through the dbExpress-like back-end over the PostgreSQL ODBC
// driver.
TEST(LayerSqlDbxOdbc, ParameterMarksCountedWithPostgresQuoting) {
  const char* driver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  if (!fs::exists(driver)) GTEST_SKIP() << "no PostgreSQL ODBC driver at " << driver;
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::vector<std::string> params = {
      "DriverName=ODBC", std::string("Database=Driver=") + driver + ";Server=" + pg->Host() +
                             ";Port=" + std::to_string(pg->Port()) + ";Database=" + pg->Database() +
                             ";Uid=" + pg->User()};
  auto db = GisCreateSqlBackEnd(GIS_SQL_DBX, params);
  db->Connect(params, fs::temp_directory_path().string());
  ASSERT_EQ(cc::db::DbDriver::Odbc, db->Driver());
  CheckMarksOfTheEngine(*db, true);
}

// A geometry record that does not fit its size (too short, part starts
// that do not ascend or pass the point count) gives no shape, and the
// walk goes on to the next row.
TEST_P(LayerSqlBackEnds, GeometryRecordsThatDoNotFitGiveNoShape) {
  const std::string kvzls = Kvzls("BADGEO");
  {
    auto source = exchange_dump::OpenLayer(data("exchange/polygons.shp"));
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
    dynamic_cast<TGIS_LayerVector*>(made.get())->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = Open(kvzls);
  const std::string geo = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->Commands().getTableGeometry();
  const std::string uidCol = Col(*layer, 54), geoCol = Col(*layer, 55);
  layer.reset();
  auto db = Connect();
  const cc::db::DbResult r = db->Query("SELECT " + geoCol + " FROM " + geo + " WHERE " + uidCol + " = 2");
  const std::string good = r.Rows.at(0)[0].Text;  // two parts, ten points
  std::string shortRecord = good.substr(0, good.size() - 8);
  std::string descending = good;
  const int32_t bad = 7;
  std::memcpy(&descending[40], &bad, 4);  // the first part starts at 7, the second at 5
  std::string pastEnd = good;
  const int32_t far = 1000;
  std::memcpy(&pastEnd[44], &far, 4);
  std::string hugeCount = good;
  const int32_t many = 0x7fffffff;
  std::memcpy(&hugeCount[36], &many, 4);
  for (const std::string& bytes : {shortRecord, descending, pastEnd, hugeCount, std::string()}) {
    DbValue b;
    b.Type = cc::db::DbType::Blob;
    b.Text = bytes;
    db->Exec("UPDATE " + geo + " SET " + geoCol + " = ? WHERE " + uidCol + " = 2", {b});
    layer = Open(kvzls);
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext()) uids.push_back(layer->Shape()->getUid());
    // polygons.shp's record 3 is a null record: the import passes it over
    // and numbers the rows it writes 1 to 4.
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), uids) << bytes.size();
    layer.reset();
  }
}

// A shape whose rows another program removed after we read it is written
// anew by the save, not dropped while the save reports success; a text
// longer than its column is cut to the column's width (PostgreSQL would
// refuse the whole save).
TEST_P(LayerSqlBackEnds, SavesReachRemovedRowsAndCutLongTexts) {
  const std::string kvzls = Kvzls("GONE");
  {
    auto source = exchange_dump::OpenLayer(data("exchange/polygons.shp"));
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
    dynamic_cast<TGIS_LayerVector*>(made.get())->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = Open(kvzls);
  auto& cmds = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->Commands();
  const std::string geo = cmds.getTableGeometry(), fea = cmds.getTableFeatures(), uid = cmds.getCmd(54);
  TGIS_Shape* one = layer->GetShape(1)->MakeEditable();
  TGIS_Shape* three = layer->GetShape(3)->MakeEditable();
  {
    auto db = Connect();
    db->Exec("DELETE FROM " + geo + " WHERE " + uid + " = 1");
    db->Exec("DELETE FROM " + fea + " WHERE " + uid + " = 1");
  }
  layer->SetField(one, "NAME", TGIS_Variant(std::string("back again")));
  // NAME is 24 characters wide; the cut counts characters, not bytes.
  const std::string longText = "\xC3\xA9" + std::string(30, 'x');
  layer->SetField(three, "NAME", TGIS_Variant(longText));
  layer->SaveData();
  layer.reset();
  auto again = Open(kvzls);
  TGIS_Shape* back = again->GetShape(1);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("back again", again->GetField(back, "NAME").AsString());
  EXPECT_EQ(5, back->GetNumPoints());
  // SQLite cannot widen a column: the text is cut to its 24 characters;
  // PostgreSQL widens it.
  EXPECT_EQ(GetParam().engine == Engine::Sqlite ? longText.substr(0, 25) : longText,
            again->GetField(again->GetShape(3), "NAME").AsString());
}

// A boolean written into a column of the engine's own BOOLEAN type is
// stored as a boolean (what other programs read), not as Y or N.
TEST_P(LayerSqlBackEnds, BooleanColumnsTakeBooleans) {
  const std::string kvzls = Kvzls("BOOLS");
  {
    auto source = exchange_dump::OpenLayer(data("exchange/polygons.shp"));
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
    dynamic_cast<TGIS_LayerVector*>(made.get())->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  std::string fea, uid;
  {
    auto layer = Open(kvzls);
    auto& cmds = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->Commands();
    fea = cmds.getTableFeatures();
    uid = cmds.getCmd(54);
  }
  Connect()->Exec("ALTER TABLE " + fea + " ADD COLUMN OKAY BOOLEAN");
  {
    auto layer = Open(kvzls);
    layer->SetField(layer->GetShape(1)->MakeEditable(), "OKAY", TGIS_Variant(true));
    layer->SetField(layer->GetShape(2)->MakeEditable(), "OKAY", TGIS_Variant(false));
    layer->SaveData();
  }
  auto db = Connect();
  const auto r = db->Query("SELECT " + uid + " FROM " + fea + " WHERE OKAY ORDER BY " + uid);
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ(1, r.Rows[0][0].Int);
  const auto f = db->Query("SELECT " + uid + " FROM " + fea + " WHERE NOT OKAY ORDER BY " + uid);
  ASSERT_EQ(1u, f.Rows.size());
  EXPECT_EQ(2, f.Rows[0][0].Int);
  auto again = Open(kvzls);
  EXPECT_TRUE(again->GetField(again->GetShape(1), "OKAY").AsBoolean());
  EXPECT_FALSE(again->GetField(again->GetShape(2), "OKAY").AsBoolean());
}

// Layers of one database share one pooled connection whatever their
// Layer; a dbExpress layer given the application's connection uses it and
// leaves the pool alone.
TEST_P(LayerSqlBackEnds, LayersShareAConnectionOrUseTheApplications) {
  const std::string a = Kvzls("SHARE_A"), b = Kvzls("SHARE_B");
  auto source = exchange_dump::OpenLayer(data("exchange/lines.shp"));
  for (const std::string& k : {a, b}) {
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", k);
    dynamic_cast<TGIS_LayerVector*>(made.get())->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  ASSERT_EQ(0, SharedConnections().Count());
  {
    auto la = Open(a), lb = Open(b);
    EXPECT_EQ(1, SharedConnections().Count());
    la.reset();
    EXPECT_EQ(WantDump(*source, GetParam().engine), exchange_dump::Layer(*lb));
  }
  EXPECT_EQ(0, SharedConnections().Count());
  if (GetParam().kind != Kind::Dbx) return;
  cc::dbx::TSQLConnection own;
  for (const std::string& p : Params()) {
    const size_t eq = p.find('=');
    if (p.substr(0, eq) == "DriverName") own.DriverName = p.substr(eq + 1);
    else if (p.substr(0, eq) == "Database" && GetParam().engine == Engine::Sqlite)
      own.Params.push_back("Database=" + (dir_ / "layers.sqlite").string());
    else own.Params.push_back(p);
  }
  own.Open();
  TGIS_LayerSqlDbx layer;
  layer.ExternalConnection = &own;
  layer.Path = b;
  layer.UseConfig = false;
  layer.Open();
  EXPECT_EQ(0, SharedConnections().Count());
  EXPECT_EQ(WantDump(*source, GetParam().engine), exchange_dump::Layer(layer));
  TGIS_Shape* s = layer.GetShape(1)->MakeEditable();
  layer.SetField(s, "NAME", TGIS_Variant(std::string("the application's")));
  layer.SaveData();
  layer.macroDisconnect();
  EXPECT_TRUE(own.Connected());
  auto again = Open(b);
  EXPECT_EQ("the application's", again->GetField(again->GetShape(1), "NAME").AsString());
}

// Two processes add shapes to one layer at once: every shape is stored
// once under a uid of its own. Each new uid is a committed placeholder row,
// which on SQLite costs a synchronised write (some 15 ms here): the suite
// adds 1,000 shapes per process on PostgreSQL and 250 on SQLite;
// bench/database_uids.sh runs the full 10,000 on both.
TEST_P(LayerSqlBackEnds, TwoProcessesAddingShapesGetDistinctUids) {
  const char* env = std::getenv("CC_SQL_WRITER_SHAPES");
  const int perProcess = env ? std::max(1, std::atoi(env)) : GetParam().engine == Engine::Sqlite ? 250 : 1000;
  const std::string kvzls = Kvzls("TWO");
  std::string geo, uid, type, x, y;
  {
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
    dynamic_cast<TGIS_LayerVector*>(made.get())->Build(kvzls, GisExtent(0, 0, 1, 1), gisShapeTypePoint);
    auto layer = Open(kvzls);
    geo = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->Commands().getTableGeometry();
    uid = Col(*layer, 54);
    type = Col(*layer, 53);
    x = Col(*layer, 49);
    y = Col(*layer, 51);
  }
  // No connection is open here when the writers start: each opens its own.
  ASSERT_EQ(0, SharedConnections().Count());
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(3);  // waits until the parent closes its end
      int code = 0;
      const char* step = "open";
      int i = 0;
      try {
        auto layer = Open(kvzls);
        for (; i < perProcess; ++i) {
          step = "new shape";
          TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
          s->AddPart();
          s->AddPoint({double(w), double(i)});
          step = "save";
          if ((i + 1) % 250 == 0 || i + 1 == perProcess) layer->SaveData();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d, shape %d, %s: %s\n", w, i, step, e.what());
        code = 2;
      }
      ::_exit(code);
    }
    writers.push_back(pid);
  }
  ::close(go[0]);
  const auto start = std::chrono::steady_clock::now();
  ::close(go[1]);  // both start now
  for (pid_t pid : writers) {
    int st = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("two writers, %d shapes each: %.2f s\n", perProcess, seconds);

  auto db = Connect();
  const cc::db::DbResult r =
      db->Query("SELECT COUNT(*), COUNT(DISTINCT " + uid + "), SUM(CASE WHEN " + type + " = 2 THEN 1 ELSE 0 END), "
                "COUNT(DISTINCT " + x + " * 100000 + " + y + ") FROM " + geo);
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ(2 * perProcess, r.Rows[0][0].Int) << "rows";
  EXPECT_EQ(2 * perProcess, r.Rows[0][1].Int) << "distinct uids";
  EXPECT_EQ(2 * perProcess, r.Rows[0][2].Int) << "points (no placeholder left)";
  EXPECT_EQ(2 * perProcess, r.Rows[0][3].Int) << "distinct shapes";
}

INSTANTIATE_TEST_SUITE_P(Setups, LayerSqlBackEnds,
                         testing::Values(Combo{Engine::Sqlite, Kind::Ado}, Combo{Engine::Sqlite, Kind::Dbx},
                                         Combo{Engine::Postgres, Kind::Ado}, Combo{Engine::Postgres, Kind::Dbx}),
                         [](const testing::TestParamInfo<Combo>& i) {
                           return std::string(i.param.engine == Engine::Sqlite ? "Sqlite" : "Postgres") +
                                  (i.param.kind == Kind::Ado ? "Ado" : "Dbx");
                         });

// A connection file that does not exist yet is made by Build over ADO:
// a SQLite database beside it and a file naming it and the layer.
TEST(LayerSqlAdoBuild, MakesTheConnectionFileAndItsDatabase) {
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  const fs::path dir = test_support::TestTempRoot() / ("cc-sqlbuild-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string kvzls = (dir / "new layer.kvzls").string();
  std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", kvzls);
  ASSERT_NE(nullptr, dynamic_cast<TGIS_LayerSqlAdo*>(made.get()));
  auto source = exchange_dump::OpenLayer(data("exchange/lines.shp"));
  dynamic_cast<TGIS_LayerVector*>(made.get())->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_TRUE(fs::exists(dir / "Layers.sqlite"));
  TGIS_Strings lines;
  EXPECT_EQ(GIS_SQL_ADO, ReadSQLParamsFromPath(kvzls, &lines));
  EXPECT_EQ("Native", GisLinesValue(lines, "Storage"));
  EXPECT_EQ("SQLITE", GisLinesValue(lines, "Dialect"));
  EXPECT_EQ("Provider=SQLite;Data Source=Layers.sqlite", GisLinesValue(lines, "ADO"));
  const std::string layerName = GisLinesValue(lines, "Layer");
  EXPECT_FALSE(layerName.empty());
  EXPECT_EQ(std::string::npos, layerName.find(' '));
  std::unique_ptr<TGIS_LayerAbstract> opened = GisCreateLayer("", kvzls);
  opened->UseConfig = false;
  opened->Open();
  EXPECT_EQ(WantDump(*source), exchange_dump::Layer(*dynamic_cast<TGIS_LayerVector*>(opened.get())));
  opened.reset();
  made.reset();
  fs::remove_all(dir);
}

}  // namespace

namespace {

// A connection file handed from memory (as the fuzz target does) is read
// and checked, but opens no database: nothing is created on the disk or
// reached over the network. Bytes that are no connection file are a bad
// format naming the file.
TEST(LayerSqlConnectionFiles, FromMemoryNoDatabaseIsOpened) {
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  const std::string kvzls = data("database/conformance.kvzls");
  const std::vector<uint8_t> bytes = readBytes(kvzls);
  const struct {
    std::vector<uint8_t> content;
    const char* code;
  } cases[] = {
      {bytes, "0085"},
      {std::vector<uint8_t>{'\0', 'x', '[', ']'}, "0034"},
      {std::vector<uint8_t>{'[', 'O', 't', 'h', 'e', 'r', ']', '\n', 'A', '=', '1', '\n'}, "0034"},
  };
  for (const auto& c : cases) {
    auto mem = std::make_shared<cc::files::MemoryFiles>();
    mem->Add("/in-memory/db/layer.kvzls", c.content);
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", "/in-memory/db/layer.kvzls", mem);
    ASSERT_NE(nullptr, l);
    l->UseConfig = false;
    std::string err;
    try {
      l->Open();
    } catch (const std::exception& e) {
      err = e.what();
    }
    EXPECT_EQ(c.code, err.substr(0, 4)) << err;
    EXPECT_NE(std::string::npos, err.find("/in-memory/db/layer.kvzls")) << err;
    EXPECT_FALSE(fs::exists("/in-memory"));
  }
}

}  // namespace

// LoginPrompt asks for a login when it is 1 or YES (in any letter case)
// and for no other value: the application's login handler is asked before
// the connection opens, and what it answers is what the driver gets.
TEST(LayerSqlDbxLogin, PromptOnlyForOneOrYes) {
  const test_support::TempFolder folder("cc_login");
  const fs::path dir = folder.Path();
  const std::string db = (dir / "login.sqlite").string();
  int32_t asked = 0;
  SharedConnections().OnLogin = [&](cc::dbx::TSQLConnection*, std::vector<std::string>& params) {
    ++asked;
    params.push_back("User_Name=asked");
  };
  const std::pair<const char*, bool> cases[] = {{"1", true},     {"YES", true},  {"yes", true},
                                                {"Yes", true},   {"0", false},   {"NO", false},
                                                {"TRUE", false}, {"true", false}, {"", false},
                                                {"2", false}};
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    asked = 0;
    TGIS_SqlBackEndDbx b;
    b.Connect({"DriverName=Sqlite", "Database=" + db, std::string("LoginPrompt=") + value}, dir.string());
    ASSERT_NE(nullptr, b.Connection());
    EXPECT_EQ(want, b.Connection()->LoginPrompt);
    EXPECT_EQ(want ? 1 : 0, asked);
    EXPECT_EQ(want ? "asked" : "", b.Connection()->ParamValue("User_Name"));
    b.Disconnect();
  }
  SharedConnections().OnLogin = nullptr;
}
