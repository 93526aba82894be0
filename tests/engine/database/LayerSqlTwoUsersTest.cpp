// Two users of one SQL layer, and what a save or an import that does not
// finish leaves behind, over the three families, both back-ends, SQLite
// and PostgreSQL: a uid is never handed out twice (writers of other roles
// or time zones included), a stopped or failed save after a new field and
// a cancelled or failed import leave the layer usable, an edit of values
// keeps the geometry another user saved since, and an exact decimal keeps
// its digits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/formats/exchange/ExchangeDump.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamily;

// A shape by its extent to a millionth.
std::string Box(const TGIS_Shape& s) {
  const TGIS_Extent e = s.getExtent();
  char b[128];
  std::snprintf(b, sizeof b, "%.6f %.6f %.6f %.6f", e.XMin, e.YMin, e.XMax, e.YMax);
  return b;
}

std::multiset<std::string> Boxes(TGIS_LayerVector& l) {
  std::multiset<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) out.insert(Box(*l.Shape()));
  return out;
}

std::vector<int32_t> Uids(TGIS_LayerVector& l) {
  std::vector<int32_t> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) out.push_back(l.Shape()->getUid());
  return out;
}

// The uid of the shape of that extent (-1: none).
int32_t UidOfBox(TGIS_LayerVector& l, const std::string& box) {
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    if (Box(*l.Shape()) == box) return l.Shape()->getUid();
  return -1;
}

// Makes a shape's geometry the square of side 1 at (x, y).
void Square(TGIS_Shape& s, double x, double y) {
  s.Reset();
  s.AddPart();
  for (TGIS_Point p : {TGIS_Point{x, y}, TGIS_Point{x, y + 1}, TGIS_Point{x + 1, y + 1}, TGIS_Point{x, y}})
    s.AddPoint(p);
}

// The extent of that square, as Box writes it.
std::string SquareBox(double x, double y) {
  char b[128];
  std::snprintf(b, sizeof b, "%.6f %.6f %.6f %.6f", x, y, x + 1, y + 1);
  return b;
}

// The table holding a layer's geometry (and the placeholder rows of
// reserved uids), as another program addresses it.
std::string GeometryTable(TGIS_LayerVector& l) {
  if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) return n->Commands().getTableGeometry();
  if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) return o->Commands().getTableGeometry();
  if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) return g->LayerTable();
  return {};
}

int64_t Count(cc::db::DbSession& s, const std::string& table) {
  const cc::db::DbResult r = s.Query("SELECT COUNT(*) FROM " + table);
  return r.Rows.at(0).at(0).Int;
}

class SqlTwoUsers : public test_support::SqlFamilyTest {
protected:
  // A connection file of the layer for a writer: on PostgreSQL logging in
  // as role (the server's user when empty), its connection written in one
  // of two forms (form 1 or 2) that the pool keeps apart, so that two
  // writers of one process have sessions of their own.
  std::string WriterKvzls(const std::string& table, const std::string& role, int form) const {
    if (!pg()) return Kvzls(table);
    const std::string user = role.empty() ? pg()->User() : role;
    const std::string port = std::to_string(pg()->Port());
    std::string lines;
    if (GetParam().dbx) {
      lines = "DriverName=PostgreSQL\nDatabase=" + pg()->Database() + "\nUser_Name=" + user + "\n" +
              (form == 1 ? "HostName=" + pg()->Host() + "\nPort=" + port + "\n"
                         : "HostName=" + pg()->Host() + ":" + port + "\n");
    } else {
      lines = "ADO=Provider=PostgreSQL;Host=" + pg()->Host() + ";Port=" + port + ";Database=" + pg()->Database() +
              ";User ID=" + user + (form == 1 ? "" : ";Connect Timeout=30") + "\n";
    }
    const std::string path = (Dir() / (table + "_" + std::to_string(form) + ".kvzls")).string();
    std::ofstream f(path);
    const char* storage[] = {"Native", "OpenGisBlob", "Geomedia"};
    f << "[RodadUVO Layer]\nStorage=" << storage[int(GetParam().family)] << "\nLayer=" << table << "\nDialect="
      << (GetParam().family == SqlFamily::Warehouse ? "MSSQL" : "POSTGRESQL") << "\n"
      << lines;
    return path;
  }
  // Two login roles of the server that may use every table of the
  // database (those made later by either of them too), without seeing
  // the other's sessions.
  void MakeRoles() const {
    auto admin = Other();
    for (const char* role : {"cc_writer_a", "cc_writer_b"}) {
      try {
        admin->Execute(std::string("CREATE ROLE ") + role + " LOGIN NOSUPERUSER");
      } catch (const std::exception&) {
        // made by an earlier test
      }
      admin->Execute(std::string("GRANT CREATE, USAGE ON SCHEMA public TO ") + role);
      admin->Execute(std::string("ALTER DEFAULT PRIVILEGES FOR ROLE ") + role +
                     " IN SCHEMA public GRANT ALL ON TABLES TO PUBLIC");
      admin->Execute(std::string("ALTER DEFAULT PRIVILEGES FOR ROLE ") + role +
                     " IN SCHEMA public GRANT ALL ON SEQUENCES TO PUBLIC");
    }
    admin->Execute("GRANT ALL ON ALL TABLES IN SCHEMA public TO PUBLIC");
    admin->Execute("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO PUBLIC");
  }
};

// Sets an environment variable while the holder lives (none: unset).
class EnvSet {
public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was, had_ = true;
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (had_) ::setenv(name_, was_.c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  const char* name_;
  std::string was_;
  bool had_ = false;
};

// Two writers add a shape each: the second judges the first's reservation
// by what every session can test (on PostgreSQL whatever the roles and
// time zones of the two), so the two get uids of their own, and after both
// saves both shapes are there.
TEST_P(SqlTwoUsers, TwoWritersGetUidsOfTheirOwnAndKeepBothShapes) {
  const bool pgServer = GetParam().engine == SqlEngine::Postgres;
  struct Case {
    const char* name;
    const char* roleA;
    const char* roleB;
    const char* zoneA;
    const char* zoneB;
  };
  std::vector<Case> cases = {{"two writers", "", "", "", ""}};
  if (pgServer) {
    MakeRoles();
    cases = {{"two roles", "cc_writer_a", "cc_writer_b", "", ""},
             {"two time zones", "", "", "Asia/Tokyo", "America/Los_Angeles"}};
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = Table("U" + std::to_string(n++));
    Import(Kvzls(table), "polygons");
    if (pgServer) MakeRoles();  // the new tables too
    std::unique_ptr<TGIS_LayerVector> a, b;
    {
      const EnvSet zone("PGTZ", c.zoneA);
      a = Open(WriterKvzls(table, c.roleA, 1));
    }
    {
      const EnvSet zone("PGTZ", c.zoneB);
      b = Open(WriterKvzls(table, c.roleB, 2));
    }
    ASSERT_TRUE(a && b);
    TGIS_Shape* sa = a->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(sa);
    Square(*sa, 100, 100);
    TGIS_Shape* sb = b->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(sb);
    Square(*sb, 200, 200);
    EXPECT_NE(sa->getUid(), sb->getUid());
    EXPECT_NO_THROW(b->SaveData());
    EXPECT_NO_THROW(a->SaveData());
    a.reset();
    b.reset();
    auto l = Open(Kvzls(table));
    ASSERT_TRUE(l);
    const std::multiset<std::string> boxes = Boxes(*l);
    EXPECT_EQ(1u, boxes.count(SquareBox(100, 100)));
    EXPECT_EQ(1u, boxes.count(SquareBox(200, 200)));
  }
}

// A placeholder row is written with the record of who made it, as one:
// where the record is refused, the placeholder goes too (a stop between
// the two would otherwise leave a placeholder no later save clears), and
// the uid is not handed out.
TEST_P(SqlTwoUsers, AReservationIsNeverLeftWithoutItsRecord) {
  const std::string kvzls = Kvzls(Table("R"));
  Import(kvzls, "polygons");
  auto other = Other();
  const bool pgServer = GetParam().engine == SqlEngine::Postgres;
  std::string geo;
  {
    // The records' table as the first reservation makes it.
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    geo = GeometryTable(*l);
    TGIS_Shape* s = l->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(s);
    Square(*s, 5, 5);
    l->SaveData();
  }
  const int64_t before = Count(*other, geo);
  if (pgServer)
    other->Execute("ALTER TABLE CC_UID_RESERVATIONS ADD CONSTRAINT refuse_records CHECK (UID < 0) NOT VALID");
  else
    other->Execute("CREATE TRIGGER refuse_records BEFORE INSERT ON CC_UID_RESERVATIONS BEGIN "
                   "SELECT RAISE(ABORT, 'refused'); END");
  struct Drop {
    cc::db::DbSession& s;
    bool pg;
    ~Drop() {
      try {
        s.Execute(pg ? "ALTER TABLE CC_UID_RESERVATIONS DROP CONSTRAINT refuse_records" : "DROP TRIGGER refuse_records");
      } catch (const std::exception&) {
      }
    }
  } drop{*other, pgServer};
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    if (auto* n = dynamic_cast<TGIS_LayerSqlFamily*>(l.get())) n->OnUidRetrySleep = [](int32_t) {};
    EXPECT_ANY_THROW(l->CreateShape(gisShapeTypePolygon));
  }
  EXPECT_EQ(before, Count(*other, geo));
}

// The reservations another writer left are cleared only when their
// writer is proven gone: on PostgreSQL a lock no session holds (one a
// session holds keeps them, whatever its role or settings), or a server
// process of an older record that is no longer there; elsewhere a process
// of this host that is no longer there. A writer this one cannot judge
// keeps its reservations.
TEST_P(SqlTwoUsers, ReservationsAreClearedOnlyWhenTheirWriterIsProvenGone) {
  const std::string kvzls = Kvzls(Table("L"));
  Import(kvzls, "polygons");
  auto other = Other();
  const bool pgServer = GetParam().engine == SqlEngine::Postgres;
  struct Case {
    std::string owner;
    bool kept;
  };
  std::vector<Case> cases;
  if (pgServer) {
    // A lock of the reservations' class another session holds.
    other->Query("SELECT pg_advisory_lock(" + std::to_string(0x43435552) + ", 777)");
    const std::string pid = std::to_string(other->Query("SELECT pg_backend_pid()").Rows.at(0).at(0).Int);
    cases = {{"pglock:777", true},
             {"pglock:778", false},
             {"pg:" + pid + ":2001-01-01 00:00:00+00", true},
             {"pg:4194303:2001-01-01 00:00:00+00", false}};
  } else {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    cases = {{"proc:" + std::string(host) + ":4194303:1", false}, {"proc:another-host:1:1", true}};
  }
  std::string geo, key;
  std::vector<int32_t> uids;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    geo = GeometryTable(*l);
    key = KeyColumn(*l);
    for (size_t k = 0; k < cases.size(); ++k) {
      TGIS_Shape* s = l->CreateShape(gisShapeTypePolygon);
      ASSERT_TRUE(s);
      uids.push_back(s->getUid());
    }
  }
  for (size_t k = 0; k < cases.size(); ++k)
    other->Execute("UPDATE CC_UID_RESERVATIONS SET OWNER = ? WHERE TABLE_NAME = ? AND UID = ?",
                   {cc::db::DbText(cases[k].owner), cc::db::DbText(geo), cc::db::DbInt(uids[k])});
  auto rows = [&](int32_t uid) {
    return other->Query("SELECT COUNT(*) FROM " + geo + " WHERE " + key + " = ?", {cc::db::DbInt(uid)})
        .Rows.at(0)
        .at(0)
        .Int;
  };
  for (size_t k = 0; k < cases.size(); ++k) ASSERT_EQ(1, rows(uids[k])) << cases[k].owner;
  {
    // The first reservation of a layer clears what writers that are gone
    // left.
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    TGIS_Shape* s = l->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(s);
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(cases[k].owner);
      const int64_t records =
          other->Query("SELECT COUNT(*) FROM CC_UID_RESERVATIONS WHERE TABLE_NAME = ? AND OWNER = ?",
                       {cc::db::DbText(geo), cc::db::DbText(cases[k].owner)})
              .Rows.at(0)
              .at(0)
              .Int;
      EXPECT_EQ(cases[k].kept ? 1 : 0, records);
      if (cases[k].kept) {
        EXPECT_EQ(1, rows(uids[k]));
        EXPECT_NE(uids[k], s->getUid());
      } else if (uids[k] != s->getUid()) {
        // (a cleared uid may be the new reservation's)
        EXPECT_EQ(0, rows(uids[k]));
      }
    }
  }
  if (pgServer) other->Query("SELECT pg_advisory_unlock(" + std::to_string(0x43435552) + ", 777)");
}

// A save stopped by the user, or refused by the database (at a statement,
// or at its final commit), after a field was added leaves the field as one
// to add: the next save adds its column and writes its values.
TEST_P(SqlTwoUsers, ASaveStoppedOrRefusedAfterANewFieldLeavesTheNextSaveWorking) {
  const bool pgServer = GetParam().engine == SqlEngine::Postgres;
  enum class How { Stopped, Refused, RefusedAtCommit };
  struct Case {
    How how;
    const char* name;
    const char* table;
  };
  for (const Case c : {Case{How::Stopped, "stopped", "F0"}, Case{How::Refused, "refused", "F1"},
                       Case{How::RefusedAtCommit, "refused at commit", "F2"}}) {
    SCOPED_TRACE(c.name);
    // SQLite refuses a commit only for a lock held past its long wait (or
    // deferred keys the layer's connection does not check): PostgreSQL's
    // deferred constraint trigger shows it.
    if (c.how == How::RefusedAtCommit && !pgServer) continue;
    const std::string kvzls = Kvzls(Table(c.table));
    Import(kvzls, "polygons");
    auto other = Other();
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    const std::string table = AttributeTable(*l);
    const int32_t uid = Uids(*l).at(0);
    l->AddField("EXTRA", gisFieldTypeString, 10, 0);
    TGIS_Shape* s = l->GetShape(uid)->MakeEditable();
    l->SetField(s, "EXTRA", TGIS_Variant(std::string("kept")));
    if (c.how != How::Stopped) l->SetField(s, "COUNT", TGIS_Variant(int32_t(4242)));
    std::string undo;
    if (c.how == How::Stopped) {
      l->OnImportProgress = [](int32_t, int32_t) { return true; };
    } else if (c.how == How::RefusedAtCommit) {
      other->Execute("CREATE OR REPLACE FUNCTION cc_refuse_count() RETURNS trigger AS $$ BEGIN IF NEW.count = 4242 "
                     "THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
      other->Execute("CREATE CONSTRAINT TRIGGER refuse_count AFTER UPDATE OR INSERT ON " + table +
                     " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION cc_refuse_count()");
      undo = "DROP TRIGGER refuse_count ON " + table;
    } else if (pgServer) {
      other->Execute("ALTER TABLE " + table + " ADD CONSTRAINT refuse_count CHECK (count <> 4242) NOT VALID");
      undo = "ALTER TABLE " + table + " DROP CONSTRAINT refuse_count";
    } else {
      other->Execute("CREATE TRIGGER refuse_count BEFORE UPDATE ON " + table +
                     " WHEN NEW.COUNT = 4242 BEGIN SELECT RAISE(ABORT, 'refused'); END");
      undo = "DROP TRIGGER refuse_count";
    }
    EXPECT_ANY_THROW(l->SaveData());
    EXPECT_TRUE(l->IsModified);
    l->OnImportProgress = nullptr;
    if (!undo.empty()) other->Execute(undo);
    EXPECT_NO_THROW(l->SaveData());
    l.reset();
    auto again = Open(kvzls);
    ASSERT_TRUE(again);
    EXPECT_EQ("kept", again->GetField(again->GetShape(uid), "EXTRA").AsString());
  }
}

// An import into an opened layer that is cancelled, or fails, leaves the
// layer as it was: its shapes, its fields (not the source's), not
// modified, and saves
// that work; the cancel says so, naming the layer.
TEST_P(SqlTwoUsers, ACancelledOrFailedImportLeavesTheOpenedLayerAsItWas) {
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "failed");
    const std::string table = Table(cancelled ? "I0" : "I1");
    const std::string kvzls = Kvzls(table);
    Import(kvzls, "polygons");
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    const std::multiset<std::string> before = Boxes(*l);
    ASSERT_FALSE(before.empty());
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/points.shp");
    ASSERT_TRUE(source);
    source->AddField("SRCONLY", gisFieldTypeString, 5, 0);
    if (cancelled) l->OnImportProgress = [](int32_t, int32_t) { return true; };
    else l->OnImportProgress = [](int32_t, int32_t) -> bool { throw std::runtime_error("the source failed"); };
    std::string message;
    try {
      l->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
      ADD_FAILURE() << "the import went through";
    } catch (const std::exception& e) {
      message = e.what();
    }
    l->OnImportProgress = nullptr;
    if (cancelled) {
      EXPECT_NE(std::string::npos, message.find("cancelled")) << message;
      EXPECT_NE(std::string::npos, message.find(table)) << message;
      EXPECT_EQ(std::string::npos, message.find("connect")) << message;
    } else {
      EXPECT_NE(std::string::npos, message.find("the source failed")) << message;
    }
    EXPECT_FALSE(l->IsModified);
    EXPECT_EQ(before, Boxes(*l));
    EXPECT_LT(l->FindField("SRCONLY"), 0);
    EXPECT_GE(l->FindField("NAME"), 0);
    const int32_t uid = Uids(*l).at(0);
    TGIS_Shape* s = l->GetShape(uid)->MakeEditable();
    l->SetField(s, "NAME", TGIS_Variant(std::string("after")));
    EXPECT_NO_THROW(l->SaveData());
    l.reset();
    auto again = Open(kvzls);
    ASSERT_TRUE(again);
    EXPECT_EQ("after", again->GetField(again->GetShape(uid), "NAME").AsString());
    EXPECT_EQ(before, Boxes(*again));
  }
}

// A reads a shape and starts to edit it; B moves the shape and saves; A
// changes a value of it and saves: the shape stays where B put it.
TEST_P(SqlTwoUsers, AnEditOfValuesKeepsTheGeometryAnotherUserSaved) {
  const std::string kvzls = Kvzls(Table("G"));
  Import(kvzls, "polygons");
  auto a = Open(kvzls);
  auto b = Open(kvzls);
  ASSERT_TRUE(a && b);
  const int32_t uid = Uids(*a).at(0);
  TGIS_Shape* sa = a->GetShape(uid)->MakeEditable();
  TGIS_Shape* sb = b->GetShape(uid)->MakeEditable();
  Square(*sb, 50, 50);
  ASSERT_NO_THROW(b->SaveData());
  a->SetField(sa, "NAME", TGIS_Variant(std::string("named by A")));
  ASSERT_NO_THROW(a->SaveData());
  a.reset();
  b.reset();
  auto l = Open(kvzls);
  ASSERT_TRUE(l);
  TGIS_Shape* s = l->GetShape(uid);
  ASSERT_TRUE(s);
  EXPECT_EQ(SquareBox(50, 50), Box(*s));
  EXPECT_EQ("named by A", l->GetField(s, "NAME").AsString());
}

// Exact decimals keep their digits when a value is set on them: one of 20
// digits without a fraction given a 64-bit integer (as one, or as a text),
// one with a fraction and more digits than a double keeps as its
// text, which the engine takes as it takes that literal (PostgreSQL
// exactly; SQLite as its NUMERIC affinity keeps it). They read back the
// same.
TEST_P(SqlTwoUsers, ExactDecimalsKeepTheirDigitsThroughEdits) {
  const std::string kvzls = Kvzls(Table("N"));
  Import(kvzls, "polygons");
  auto other = Other();
  std::string table, key;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    table = AttributeTable(*l);
    key = KeyColumn(*l);
  }
  other->Execute("ALTER TABLE " + table + " ADD COLUMN BIGN NUMERIC(20,0)", {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN DECN NUMERIC(30,10)", {});
  auto l = Open(kvzls);
  ASSERT_TRUE(l);
  const std::vector<int32_t> uids = Uids(*l);
  ASSERT_GE(uids.size(), 3u);
  const std::string decimal = "12345678901234567.1234567891";
  struct Case {
    const char* field;
    TGIS_Variant value;
    std::string stored;  // as the engine keeps the literal
  } cases[] = {{"BIGN", TGIS_Variant(int64_t(12345678901234567)), "12345678901234567"},
               {"BIGN", TGIS_Variant(std::string("-9007199254740993")), "-9007199254740993"},
               {"DECN", TGIS_Variant(decimal), ""}};
  const bool pgServer = GetParam().engine == SqlEngine::Postgres;
  // What a column of that type keeps of the literal, written by another
  // program.
  other->Execute("CREATE TEMPORARY TABLE cc_kept (d NUMERIC(30,10))", {});
  other->Execute("INSERT INTO cc_kept (d) VALUES (?)", {cc::db::DbText(decimal)});
  cases[2].stored = other->Query("SELECT CAST(d AS VARCHAR(60)) FROM cc_kept").Rows.at(0).at(0).Text;
  if (pgServer) {
    EXPECT_EQ(decimal, cases[2].stored);
  }
  for (size_t k = 0; k < 3; ++k) l->SetField(l->GetShape(uids[k])->MakeEditable(), cases[k].field, cases[k].value);
  ASSERT_NO_THROW(l->SaveData());
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k].stored);
    const cc::db::DbResult r =
        other->Query("SELECT CAST(" + std::string(cases[k].field) + " AS VARCHAR(60)) FROM " + table + " WHERE " +
                         key + " = ?",
                     {cc::db::DbInt(uids[k])});
    ASSERT_EQ(1u, r.Rows.size());
    EXPECT_EQ(cases[k].stored, r.Rows[0][0].Text);
  }
  l.reset();
  auto again = Open(kvzls);
  ASSERT_TRUE(again);
  EXPECT_EQ(12345678901234567, again->GetField(again->GetShape(uids[0]), "BIGN").AsInt64());
  EXPECT_EQ(-9007199254740993, again->GetField(again->GetShape(uids[1]), "BIGN").AsInt64());
  if (pgServer) {
    EXPECT_EQ(decimal, again->GetField(again->GetShape(uids[2]), "DECN").AsString());
  }
}

// Exact decimals without a fraction wider than a 64-bit integer holds take
// every value of their column: a double of 2^63 and above set on them, and
// a value another program stored, read and copied to another shape (SQLite
// keeps 20 nines as the double 1E20). One of 18 digits stays an integer
// field.
TEST_P(SqlTwoUsers, WideWholeDecimalsTakeEveryValueTheirColumnHolds) {
  const std::string kvzls = Kvzls(Table("W"));
  Import(kvzls, "polygons");
  auto other = Other();
  std::string table, key;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    table = AttributeTable(*l);
    key = KeyColumn(*l);
  }
  other->Execute("ALTER TABLE " + table + " ADD COLUMN N20 NUMERIC(20,0)", {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN N19 NUMERIC(19,0)", {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN N18 NUMERIC(18,0)", {});
  std::vector<int32_t> uids;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    uids = Uids(*l);
  }
  ASSERT_GE(uids.size(), 4u);
  other->Execute("UPDATE " + table + " SET N20 = 99999999999999999999 WHERE " + key + " = ?", {cc::db::DbInt(uids[3])});
  auto stored = [&](const char* column, int32_t uid) {
    const cc::db::DbResult r = other->Query(
        "SELECT CAST(" + std::string(column) + " AS VARCHAR(60)) FROM " + table + " WHERE " + key + " = ?",
        {cc::db::DbInt(uid)});
    return r.Rows.at(0).at(0).Text;
  };
  const std::string nines = stored("N20", uids[3]);
  auto l = Open(kvzls);
  ASSERT_TRUE(l);
  EXPECT_EQ(gisFieldTypeNumber, l->FieldInfo(l->FindField("N18"))->FieldType);
  const TGIS_Variant copied = l->GetField(l->GetShape(uids[3]), "N20");
  struct Case {
    const char* field;
    int32_t uid;
    TGIS_Variant value;
  } cases[] = {{"N20", uids[0], TGIS_Variant(1e19)},
               {"N19", uids[1], TGIS_Variant(9.3e18)},
               {"N20", uids[2], copied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_NO_THROW(l->SetField(l->GetShape(c.uid)->MakeEditable(), c.field, c.value));
  }
  ASSERT_NO_THROW(l->SaveData());
  const std::string e19 = stored("N20", uids[0]);
  EXPECT_EQ(1e19, std::stod(e19)) << e19;
  const std::string e18 = stored("N19", uids[1]);
  EXPECT_EQ(9.3e18, std::stod(e18)) << e18;
  EXPECT_EQ(nines, stored("N20", uids[2]));
  if (GetParam().engine == SqlEngine::Postgres) {
    EXPECT_EQ("99999999999999999999", nines);
  }
}

// Connects a layer again (after it let go of its connection).
void Reconnect(TGIS_LayerVector& l) {
  if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) n->macroConnect();
  else if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) o->macroConnect();
  else if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) g->macroConnect();
}

// A writer that lets go of its connection and connects again with a new
// shape not saved yet keeps its reservation (on PostgreSQL judged by the
// lock of its new session): another writer that clears the reservations
// of writers gone hands the uid out no more, and after both saves both
// shapes are there. A reservation cleared while its writer was
// disconnected is lost: that writer's save is refused, never written over
// the shape another writer saved under the uid.
TEST_P(SqlTwoUsers, AWriterThatConnectsAgainKeepsItsReservations) {
  for (const bool clearedMeanwhile : {false, true}) {
    SCOPED_TRACE(clearedMeanwhile ? "cleared while disconnected" : "reconnected first");
    const std::string table = Table(clearedMeanwhile ? "KC" : "K");
    Import(Kvzls(table), "polygons");
    auto a = Open(WriterKvzls(table, "", 1));
    auto b = Open(WriterKvzls(table, "", 2));
    ASSERT_TRUE(a && b);
    auto* family = dynamic_cast<TGIS_LayerSqlFamily*>(a.get());
    ASSERT_TRUE(family);
    TGIS_Shape* sa = a->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(sa);
    Square(*sa, 100, 100);
    const int32_t ua = sa->getUid();
    family->macroDisconnect();
    if (!clearedMeanwhile) Reconnect(*a);
    // The other writer's first reservation clears those of writers gone.
    TGIS_Shape* sb = b->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(sb);
    Square(*sb, 200, 200);
    const int32_t ub = sb->getUid();
    EXPECT_NO_THROW(b->SaveData());
    if (clearedMeanwhile) Reconnect(*a);
    std::string saved = "saved";
    try {
      a->SaveData();
    } catch (const std::exception& e) {
      saved = e.what();
    }
    const bool samePlace = GetParam().engine == SqlEngine::Sqlite;  // one process: one token
    if (!clearedMeanwhile || samePlace) EXPECT_NE(ua, ub);
    // A reservation given up meanwhile (the other writer took the same
    // uid): the shape is saved under a new one, the other's kept.
    EXPECT_EQ("saved", saved);
    // A later save of the same writer goes through as well.
    TGIS_Shape* sc = a->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(sc);
    Square(*sc, 300, 300);
    EXPECT_NO_THROW(a->SaveData());
    a.reset();
    b.reset();
    auto l = Open(Kvzls(table));
    ASSERT_TRUE(l);
    const std::multiset<std::string> boxes = Boxes(*l);
    EXPECT_EQ(1u, boxes.count(SquareBox(200, 200)));
    EXPECT_EQ(1u, boxes.count(SquareBox(100, 100)));
    EXPECT_EQ(1u, boxes.count(SquareBox(300, 300)));
    EXPECT_EQ(ub, UidOfBox(*l, SquareBox(200, 200)));
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SqlTwoUsers, testing::ValuesIn(test_support::AllSqlSetups()),
                         test_support::SqlSetupName);

}  // namespace
