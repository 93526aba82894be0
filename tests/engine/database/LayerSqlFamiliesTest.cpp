// What every SQL layer family owes its users, held to the same cases over
// the own schema, the simple-features schema and the warehouse, each over
// both back-ends, on SQLite and on PostgreSQL: a turned or rescaled viewer
// finds the shapes a shapefile layer finds; a save writes only the values
// set on a shape, so column types the layer cannot write back unchanged and
// other programs' values survive an edit of another field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/database/GisSharedConnections.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamily;
using test_support::SqlFamilyTest;

// A shape by its extent to a millionth (the import gives uids of its own,
// and the warehouse's geometry record keeps coordinates to the last bit
// or so only).
std::string Box(const TGIS_Shape& s) {
  const TGIS_Extent e = s.getExtent();
  char b[128];
  std::snprintf(b, sizeof b, "%.6f %.6f %.6f %.6f", e.XMin, e.YMin, e.XMax, e.YMax);
  return b;
}

// The shapes a window search of a layer finds.
std::multiset<std::string> Found(TGIS_LayerVector& l, const TGIS_Extent& window) {
  std::multiset<std::string> out;
  for (TGIS_Shape* s = l.FindFirst(window, ""); s; s = l.FindNext()) out.insert(Box(*s));
  return out;
}

std::multiset<std::string> Walked(TGIS_LayerVector& l, const TGIS_Extent& window) {
  std::multiset<std::string> out;
  for (l.MoveFirst(window, "", true); !l.Eof(); l.MoveNext()) out.insert(Box(*l.Shape()));
  return out;
}

using SqlLayerPromises = SqlFamilyTest;

// The window of a search is in the viewer's units; a viewer turned by a
// quarter, or in kilometres over a layer in metres, must find what the
// same search finds in the shapefile the layer was imported from.
TEST_P(SqlLayerPromises, TurnedOrRescaledViewerFindsTheShapesAShapefileFinds) {
  const std::string kvzls = Kvzls(Table("W"));
  Import(kvzls, "polygons");
  struct Case {
    const char* name;
    double angle;
    bool kilometres;
  } cases[] = {{"quarter turn", M_PI / 2, false}, {"kilometres over metres", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIS_Viewer viewer;
    viewer.SetBounds(100, 100);
    auto shp = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
    auto sql = Open(kvzls);
    ASSERT_TRUE(shp && sql);
    TGIS_LayerVector* a = shp.release();
    TGIS_LayerVector* b = sql.release();
    if (c.kilometres) {
      viewer.Units.setUnits(gisUnitsTypeKilometer);
      a->Units.setUnits(gisUnitsTypeMeter);
      b->Units.setUnits(gisUnitsTypeMeter);
    }
    viewer.Add(a);
    viewer.Add(b);
    viewer.RotationPoint = GisPoint(0, 0);
    if (c.angle != 0) viewer.setRotationAngle(c.angle);
    // Small windows around points of the layers, in the viewer's units.
    for (TGIS_Point p : {TGIS_Point{5, 5}, TGIS_Point{0.5, 0.5}, TGIS_Point{3, 3}, TGIS_Point{50, 50}}) {
      SCOPED_TRACE(std::to_string(p.X) + " " + std::to_string(p.Y));
      const TGIS_Point q = a->Project(p);
      const double d = c.kilometres ? 1e-4 : 0.1;
      const TGIS_Extent window = GisExtent(q.X - d, q.Y - d, q.X + d, q.Y + d);
      const std::multiset<std::string> want = Found(*a, window);
      if (p.X < 10) {
        EXPECT_FALSE(want.empty());
      }
      EXPECT_EQ(want, Found(*b, window));
      EXPECT_EQ(want, Walked(*b, window));
    }
  }
}

// Columns of types the layer maps to its own (a time of day, a time stamp
// with milliseconds, a 20-digit number beyond a double's precision) and a
// value another program wrote after the layer read the row: an edit of
// another field of the row keeps them all.
TEST_P(SqlLayerPromises, AnEditWritesOnlyTheTouchedValues) {
  const std::string kvzls = Kvzls(Table("T"));
  Import(kvzls, "polygons");
  auto other = Other();
  std::string table, key;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    table = AttributeTable(*l);
    key = KeyColumn(*l);
  }
  ASSERT_FALSE(table.empty());
  const bool pg = GetParam().engine == SqlEngine::Postgres;
  other->Execute("ALTER TABLE " + table + " ADD COLUMN TOD TIME", {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN STAMP " + std::string(pg ? "TIMESTAMP(3)" : "TIMESTAMP"), {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN BIGN NUMERIC(20,0)", {});
  other->Execute("UPDATE " + table + " SET TOD='12:34:56', STAMP='2024-01-02 03:04:05.678', BIGN=9007199254740993", {});
  const std::string readBack = "SELECT CAST(TOD AS VARCHAR(40)), CAST(STAMP AS VARCHAR(40)), CAST(BIGN AS VARCHAR(40)), "
                               "CAST(COUNT AS VARCHAR(40)), NAME FROM " +
                               table + " WHERE " + key + " = ?";
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  // The layer reads every row (and its values) before the other program
  // writes.
  std::vector<int32_t> uids;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
    uids.push_back(layer->Shape()->getUid());
    (void)layer->GetField(layer->Shape(), "COUNT");
  }
  ASSERT_GE(uids.size(), 2u);
  const int32_t uid = uids[0];
  (void)layer->GetField(layer->GetShape(uid), "COUNT");
  const cc::db::DbResult before = other->Query(readBack, {cc::db::DbInt(uid)});
  ASSERT_EQ(1u, before.Rows.size());
  other->Execute("UPDATE " + table + " SET COUNT=777 WHERE " + key + " = " + std::to_string(uid), {});
  TGIS_Shape* s = layer->GetShape(uid)->MakeEditable();
  layer->SetField(s, "NAME", TGIS_Variant(std::string("edited")));
  // A geometry edit of another shape writes none of its values.
  TGIS_Shape* g = layer->GetShape(uids[1])->MakeEditable();
  g->Lock(gisLockInternal);
  g->Reset();
  g->AddPart();
  for (TGIS_Point p : {TGIS_Point{50, 50}, TGIS_Point{50, 51}, TGIS_Point{51, 51}, TGIS_Point{50, 50}}) g->AddPoint(p);
  g->Unlock();
  const cc::db::DbResult second = other->Query(readBack, {cc::db::DbInt(uids[1])});
  ASSERT_NO_THROW(layer->SaveData());
  const cc::db::DbResult after = other->Query(readBack, {cc::db::DbInt(uid)});
  ASSERT_EQ(1u, after.Rows.size());
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(before.Rows[0][k].Text, after.Rows[0][k].Text) << k;
  EXPECT_EQ("9007199254740993", after.Rows[0][2].Text);
  EXPECT_EQ("777", after.Rows[0][3].Text);
  EXPECT_EQ("edited", after.Rows[0][4].Text);
  const cc::db::DbResult secondAfter = other->Query(readBack, {cc::db::DbInt(uids[1])});
  ASSERT_EQ(1u, secondAfter.Rows.size());
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(second.Rows[0][k].Text, secondAfter.Rows[0][k].Text) << k;
  // The layer reads the other program's value, not the one it read before.
  EXPECT_EQ(777, layer->GetField(layer->GetShape(uid), "COUNT").AsInt64());
}

int32_t ShapeCount(TGIS_LayerVector& l) {
  int32_t n = 0;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
  return n;
}

// A layer built without a path from the parameters of an existing layer
// makes its tables only where there are none: it never drops the shapes
// of the one that is there.
TEST_P(SqlLayerPromises, BuildWithoutAPathKeepsAnExistingLayer) {
  // The layer built without a path has no folder to find a relative file
  // from: the ADO connection on SQLite names its file whole.
  const bool adoSqlite = GetParam().engine == SqlEngine::Sqlite && !GetParam().dbx;
  const std::string kvzls = Kvzls(Table("B"), "", adoSqlite ? "ADO=Provider=SQLite;Data Source=" + Db() + "\n" : "");
  Import(kvzls, "polygons");
  int32_t before = 0;
  {
    auto l = Open(kvzls);
    before = ShapeCount(*l);
  }
  ASSERT_GT(before, 0);
  {
    auto fresh = Make(kvzls);
    for (const std::string& line : Parameters(kvzls)) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) SetParameter(*fresh, line.substr(0, eq), line.substr(eq + 1));
    }
    try {
      fresh->Build("", GisWholeWorld(), gisShapeTypePolygon);
    } catch (const std::exception&) {
      // The tables are there: refusing to make them again is fine.
    }
  }
  auto l = Open(kvzls);
  EXPECT_EQ(before, ShapeCount(*l));
}

// A column another program named with a blank is read, and never breaks
// the save of another field (nor is it written).
TEST_P(SqlLayerPromises, AColumnNamedWithABlankDoesNotBreakSaves) {
  const std::string kvzls = Kvzls(Table("N"));
  Import(kvzls, "polygons");
  const auto [table, key] = TableAndKey(kvzls);
  auto other = Other();
  other->Execute("ALTER TABLE " + table + " ADD COLUMN \"road name\" VARCHAR(20)", {});
  other->Execute("UPDATE " + table + " SET \"road name\" = 'old road'", {});
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  const int32_t uid = layer->Shape()->getUid();
  TGIS_Shape* s = layer->Shape()->MakeEditable();
  layer->SetField(s, "NAME", TGIS_Variant(std::string("renamed")));
  if (layer->FindField("road name") >= 0) {
    EXPECT_EQ("old road", layer->GetField(layer->GetShape(uid), "road name").AsString());
  }
  EXPECT_NO_THROW(layer->SaveData());
  const auto r = other->Query("SELECT NAME, \"road name\" FROM " + table + " WHERE " + key + " = ?", {cc::db::DbInt(uid)});
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ("renamed", r.Rows[0][0].Text);
  EXPECT_EQ("old road", r.Rows[0][1].Text);
}

// Columns another program made under names that cannot stand unquoted (a
// reserved word, a dotted name, capitals on PostgreSQL): a filter on one
// finds the same shapes the layer's own test finds (it is not sent to the
// database under a name the database reads otherwise), and a new shape is
// saved.
TEST_P(SqlLayerPromises, ColumnsThatNeedQuotesNeitherHideRowsNorBreakSaves) {
  const bool pg = GetParam().engine == SqlEngine::Postgres;
  std::vector<std::string> names = {"limit", "a.b", "1abc"};
  if (pg) names.push_back("MixedCase");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string kvzls = Kvzls(Table("Q"));
    Import(kvzls, "polygons");
    const auto [table, key] = TableAndKey(kvzls);
    auto other = Other();
    other->Execute("ALTER TABLE " + table + " ADD COLUMN \"" + name + "\" VARCHAR(20)", {});
    other->Execute("UPDATE " + table + " SET \"" + name + "\" = 'bob' WHERE " + key + " = (SELECT MIN(" + key +
                       ") FROM " + table + ")",
                   {});
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    ASSERT_GE(layer->FindField(name), 0);
    int32_t found = 0;
    // (A name that begins with a digit is bracketed in the query too.)
    const std::string named = std::isdigit(static_cast<unsigned char>(name[0])) ? "[" + name + "]" : name;
    for (layer->MoveFirst(GisWholeWorld(), named + " = 'bob'", true); !layer->Eof(); layer->MoveNext()) ++found;
    EXPECT_EQ(1, found);
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(s);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{9, 9}, TGIS_Point{9, 10}, TGIS_Point{10, 10}, TGIS_Point{9, 9}}) s->AddPoint(p);
    // The column is read-only where the statements cannot name it: a value
    // set on it is refused or left out, never a failed save.
    try {
      layer->SetField(s, name, TGIS_Variant(std::string("ann")));
    } catch (const EGIS_Exception&) {
    }
    EXPECT_NO_THROW(layer->SaveData());
  }
}

// Texts go to PostgreSQL only where it matches them as UTF-8 characters: on
// a SQL_ASCII database '_' counts bytes, so a condition sent there would
// lose rows the layer's own test keeps; numbers still go.
TEST_P(SqlLayerPromises, TextConditionsStayWithTheLayerOnADatabaseNotInUtf8) {
  if (GetParam().engine != SqlEngine::Postgres || GetParam().family != SqlFamily::Native || GetParam().dbx)
    GTEST_SKIP() << "one PostgreSQL setup";
  auto other = Other();
  EXPECT_EQ(TGIS_SqlPushDownEngine::Postgres, GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine::Postgres, other.get()));
  const std::string name = "bytes_" + std::to_string(::getpid());
  other->Execute("CREATE DATABASE " + name +
                     " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0",
                 {});
  struct Drop {
    cc::db::DbSession& s;
    std::string name;
    ~Drop() {
      try {
        s.Execute("DROP DATABASE IF EXISTS " + name, {});
      } catch (...) {
      }
    }
  } drop{*other, name};
  {
    auto bytes = cc::db::OpenPostgresSession({{"host", pg_->Host()},
                                              {"port", std::to_string(pg_->Port())},
                                              {"dbname", name},
                                              {"user", pg_->User()}});
    EXPECT_EQ(TGIS_SqlPushDownEngine::Other, GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine::Postgres, bytes.get()));
    const TGIS_SqlPushDown texts = GisSqlPushDownQuery(
        "S LIKE '_rger'", [](const std::string& n) { return TGIS_SqlColumn{n, true}; },
        GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine::Postgres, bytes.get()));
    EXPECT_TRUE(texts.Sql.empty()) << texts.Sql;
  }
}

// A dbExpress layer of any family reads and saves through a connection of
// the application's, takes none from the pool, and leaves it open.
TEST_P(SqlLayerPromises, ExternalConnectionIsUsedAndLeftOpen) {
  if (!GetParam().dbx) GTEST_SKIP() << "a dbExpress property";
  const std::string table = Table("X");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  cc::dbx::TSQLConnection own;
  OpenOwnConnection(own, kvzls);
  ASSERT_EQ(0, SharedConnections().Count());
  {
    auto layer = Make(kvzls);
    ASSERT_TRUE(layer);
    ASSERT_TRUE(SetExternalConnection(*layer, &own));
    layer->Open();
    EXPECT_EQ(0, SharedConnections().Count());
    EXPECT_GT(ShapeCount(*layer), 0);
    layer->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(layer->Eof());
    const int32_t uid = layer->Shape()->getUid();
    layer->SetField(layer->Shape()->MakeEditable(), "NAME", TGIS_Variant(std::string("the application's")));
    layer->SaveData();
    layer.reset();
    EXPECT_TRUE(own.Connected());
    auto again = Open(kvzls);
    EXPECT_EQ("the application's", again->GetField(again->GetShape(uid), "NAME").AsString());
  }
  own.Close();
}

// The viewer's UseRTree does not give the layer an index of a snapshot:
// a shape another writer saves afterwards is found by a window search as
// a freshly opened layer finds it.
TEST_P(SqlLayerPromises, UseRTreeDoesNotHideLaterShapes) {
  const std::string kvzls = Kvzls(Table("R"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  layer->setUseRTree(true);
  const TGIS_Extent window = GisExtent(2.4, 2.4, 2.6, 2.6);
  (void)Found(*layer, window);
  {
    auto writer = Open(kvzls);
    TGIS_Shape* s = writer->CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{2, 2}, TGIS_Point{2, 3}, TGIS_Point{3, 3}, TGIS_Point{3, 2}, TGIS_Point{2, 2}})
      s->AddPoint(p);
    writer->SaveData();
  }
  auto fresh = Open(kvzls);
  const std::multiset<std::string> want = Found(*fresh, window);
  EXPECT_TRUE(want.count("2.000000 2.000000 3.000000 3.000000"));
  EXPECT_EQ(want, Found(*layer, window));
}

// An import with option bit 4 (every schema step one transaction) runs
// its schema steps inside its own transaction without starting another,
// nor committing it: an import stopped midway leaves the shapes that were
// there.
TEST_P(SqlLayerPromises, ImportWithSchemaTransactions) {
  const std::string kvzls = Kvzls(Table("E"), "ENGINEOPTIONS=4\n");
  ASSERT_NO_THROW(Import(kvzls, "polygons"));
  int32_t before = 0;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    before = ShapeCount(*l);
  }
  EXPECT_GT(before, 0);
  {
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/points.shp");
    auto target = Make(kvzls);
    ASSERT_TRUE(target);
    target->OnImportProgress = [](int32_t, int32_t) { return true; };
    try {
      target->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    } catch (const std::exception&) {
      // Stopped: the import is not done.
    }
  }
  auto l = Open(kvzls);
  EXPECT_EQ(before, ShapeCount(*l));
}

// A search window with a bound that is not a number finds what it finds
// in the shapefile the layer was imported from: the bounds never reach a
// statement's text (where the word NaN would break it), nor compare in the
// database (a bound NaN is above every number on PostgreSQL).
TEST_P(SqlLayerPromises, AWindowThatIsNotANumberFindsWhatAShapefileFinds) {
  const std::string kvzls = Kvzls(Table("Q"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  auto shapefile = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
  ASSERT_TRUE(shapefile);
  auto& shp = dynamic_cast<TGIS_LayerVector&>(*shapefile);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const TGIS_Extent& window : {GisExtent(nan, nan, nan, nan), GisExtent(-1e6, -1e6, nan, nan),
                                    GisExtent(nan, -1e6, 1e6, 1e6), GisExtent(0.5, nan, 2.5, nan)}) {
    SCOPED_TRACE(std::to_string(window.XMin) + " " + std::to_string(window.YMin) + " " +
                 std::to_string(window.XMax) + " " + std::to_string(window.YMax));
    EXPECT_EQ(Walked(shp, window), Walked(*layer, window));
    EXPECT_EQ(Found(shp, window), Found(*layer, window));
  }
  if (auto* gm = dynamic_cast<TGIS_LayerSqlGmAbstract*>(layer.get())) {
    EXPECT_EQ(std::string::npos, gm->LastCursorError().find("NaN")) << gm->LastCursorError();
  }
}

// The table holding a layer's geometry, and so the placeholder rows of
// reserved uids, as another program addresses it.
std::string GeometryTable(TGIS_LayerVector& l) {
  if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) return n->Commands().getTableGeometry();
  if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) return o->Commands().getTableGeometry();
  if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) return g->LayerTable();
  return {};
}

// A uid reserved by a writer that was killed before it saved leaves a
// placeholder row; the next writer clears it, while the reservation of a
// writer that is still at work is never taken: that writer then saves its
// shape under its uid.
TEST_P(SqlLayerPromises, LeftoverReservationsOfAKilledWriterAreClearedAndALiveOnesKept) {
  const std::string kvzls = Kvzls(Table("K"));
  Import(kvzls, "polygons");
  int up[2], go[2];
  ASSERT_EQ(0, ::pipe(up));
  ASSERT_EQ(0, ::pipe(go));
  // Each writer reserves a uid and tells it; the killed one then waits for
  // its end, the live one for the word to save.
  auto writer = [&](bool saves) -> pid_t {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int rc = 0;
    int32_t uid = -1;
    try {
      auto l = Open(kvzls);
      if (!l) throw std::runtime_error("not opened");
      TGIS_Shape* s = l->CreateShape(gisShapeTypePolygon);
      if (!s) throw std::runtime_error("no shape made");
      s->AddPart();
      for (TGIS_Point p : {TGIS_Point{7, 7}, TGIS_Point{7, 8}, TGIS_Point{8, 8}, TGIS_Point{7, 7}}) s->AddPoint(p);
      uid = s->getUid();
      if (::write(up[1], &uid, sizeof uid) != sizeof uid) ::_exit(3);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(4);
      if (saves) l->SaveData();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "writer: %s\n", e.what());
      rc = 1;
    }
    // A writer that failed before it reserved says so (-1).
    if (uid < 0 && ::write(up[1], &uid, sizeof uid) != sizeof uid) rc = 3;
    ::_exit(rc);
  };
  const pid_t killed = writer(false);
  ASSERT_GT(killed, 0);
  int32_t deadUid = -1, liveUid = -1;
  ASSERT_EQ(ssize_t(sizeof deadUid), ::read(up[0], &deadUid, sizeof deadUid));
  const pid_t live = writer(true);
  ASSERT_GT(live, 0);
  ASSERT_EQ(ssize_t(sizeof liveUid), ::read(up[0], &liveUid, sizeof liveUid));
  if (deadUid < 0 || liveUid < 0) {
    ::kill(killed, SIGKILL);
    ::kill(live, SIGKILL);
    FAIL() << "a writer could not reserve a uid";
  }
  ASSERT_NE(deadUid, liveUid);
  ::kill(killed, SIGKILL);
  int st = 0;
  ::waitpid(killed, &st, 0);

  auto other = Other();
  std::string table, key;
  {
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    table = GeometryTable(*l);
    key = KeyColumn(*l);
  }
  auto rowsOf = [&](int32_t uid) {
    const cc::db::DbResult r =
        other->Query("SELECT COUNT(*) FROM " + table + " WHERE " + key + " = ?", {cc::db::DbInt(uid)});
    return r.Rows.empty() ? -1 : r.Rows[0][0].Int;
  };
  EXPECT_EQ(1, rowsOf(deadUid));
  EXPECT_EQ(1, rowsOf(liveUid));
  // A third writer saves; the killed writer's server process may take a
  // moment to go, so the save is tried until its placeholder is cleared.
  for (int32_t attempt = 0; attempt < 50 && rowsOf(deadUid) != 0; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto l = Open(kvzls);
    ASSERT_TRUE(l);
    TGIS_Shape* s = l->CreateShape(gisShapeTypePolygon);
    ASSERT_TRUE(s);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{9, 9}, TGIS_Point{9, 10}, TGIS_Point{10, 10}, TGIS_Point{9, 9}}) s->AddPoint(p);
    ASSERT_NO_THROW(l->SaveData());
  }
  EXPECT_EQ(0, rowsOf(deadUid)) << "the killed writer's placeholder is left";
  EXPECT_EQ(1, rowsOf(liveUid)) << "the live writer's placeholder is taken";
  // The live writer saves its shape under its uid.
  ASSERT_EQ(1, ::write(go[1], "g", 1));
  ::waitpid(live, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (int fd : {up[0], up[1], go[0], go[1]}) ::close(fd);
  auto l = Open(kvzls);
  ASSERT_TRUE(l);
  TGIS_Shape* saved = l->GetShape(liveUid);
  ASSERT_TRUE(saved);
  EXPECT_EQ("7.000000 7.000000 8.000000 8.000000", Box(*saved));
  EXPECT_EQ(nullptr, l->GetShape(deadUid));
}

// A window search is answered by the database's indexes on the box
// columns, not by a scan of the table: the plan of the cursor's condition
// over a layer of 20,000 points names an index.
TEST_P(SqlLayerPromises, AWindowSearchUsesTheBoxIndexes) {
  if (GetParam().family != SqlFamily::Native) GTEST_SKIP() << "the own schema's plan is read";
  TGIS_LayerVector source;
  source.AddField("ID", gisFieldTypeNumber, 9, 0);
  for (int32_t i = 0; i < 20000; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i % 200), double(i / 200)});
    source.SetField(s, "ID", TGIS_Variant(i));
  }
  const std::string kvzls = Kvzls(Table("X"));
  {
    auto target = Make(kvzls);
    ASSERT_TRUE(target);
    target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = Open(kvzls);
  auto* native = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_TRUE(native);
  EXPECT_EQ(9u, Walked(*layer, GisExtent(9.5, 9.5, 12.5, 12.5)).size());
  const std::string filter = native->CursorFilter();
  ASSERT_FALSE(filter.empty());
  const std::string geo = native->Commands().getTableGeometry();
  auto other = Other();
  if (GetParam().engine == SqlEngine::Postgres) {
    const std::string select = "SELECT " + native->Commands().getCmdGEOUID(1) + " FROM " + geo + " " +
                               native->Commands().getCmd(58) + " WHERE " + filter;
    std::string plan;
    other->Execute("ANALYZE " + geo, {});
    for (const auto& row : other->Query("EXPLAIN " + select, native->CursorFilterParams()).Rows)
      plan += row[0].Text + "\n";
    EXPECT_NE(std::string::npos, plan.find("Index")) << plan;
    EXPECT_EQ(std::string::npos, plan.find("Seq Scan")) << plan;
    return;
  }
  // SQLite: the plans of what the walk ran, the search of the spatial
  // index, then the rows of its uids found by their key (neither table
  // read whole).
  const auto statements = native->CursorStatements();
  ASSERT_EQ(2u, statements.size());
  std::string plans[2];
  for (size_t i = 0; i < 2; ++i) {
    for (const auto& row : other->Query("EXPLAIN QUERY PLAN " + statements[i].sql, statements[i].params).Rows)
      plans[i] += row.back().Text + "\n";
  }
  EXPECT_NE(std::string::npos, plans[0].find("VIRTUAL TABLE INDEX")) << plans[0];
  EXPECT_NE(std::string::npos, plans[0].find(geo + "_RTREE")) << plans[0];
  const std::string g = native->Commands().getCmd(58), f = native->Commands().getCmd(59);
  EXPECT_NE(std::string::npos, plans[1].find("SEARCH " + g + " USING INTEGER PRIMARY KEY")) << plans[1];
  EXPECT_NE(std::string::npos, plans[1].find("SEARCH " + f + " USING INTEGER PRIMARY KEY")) << plans[1];
  EXPECT_EQ(std::string::npos, plans[1].find("SCAN " + g)) << plans[1];
  EXPECT_EQ(std::string::npos, plans[1].find("SCAN " + f)) << plans[1];
  EXPECT_EQ(std::string::npos, plans[1].find("TEMP B-TREE")) << plans[1];
}

// A value the source does not hold is imported as SQL NULL, whatever the
// column's type: never as 0, a date or an empty text, as the layer and
// another program see it. The values of a shape that holds them come back.
TEST_P(SqlLayerPromises, AnImportWritesNullsAsNull) {
  TGIS_LayerVector source;
  const struct {
    const char* name;
    TGIS_FieldType type;
    int32_t width, decimals;
    TGIS_Variant value;
  } fields[] = {{"TXT", gisFieldTypeString, 20, 0, TGIS_Variant(std::string("abc"))},
                {"NUM", gisFieldTypeNumber, 9, 0, TGIS_Variant(int32_t(42))},
                {"FLT", gisFieldTypeFloat, 12, 3, TGIS_Variant(2.5)},
                {"DAY", gisFieldTypeDate, 8, 0, TGIS_Variant::Date(45000 + (13 * 3600 + 45 * 60 + 30.25) / 86400)},
                {"YES", gisFieldTypeBoolean, 1, 0, TGIS_Variant(true)}};
  for (const auto& f : fields) source.AddField(f.name, f.type, f.width, f.decimals);
  for (int32_t i = 0; i < 2; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), double(i)});
    for (const auto& f : fields) source.SetField(s, f.name, i == 0 ? f.value : TGIS_Variant::Null());
  }
  const std::string kvzls = Kvzls(Table("N"));
  {
    auto target = Make(kvzls);
    ASSERT_TRUE(target);
    target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  const std::string table = AttributeTable(*layer);
  int32_t rows = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext(), ++rows) {
    TGIS_Shape* s = layer->Shape();
    const bool empty = s->getExtent().XMin > 0.5;
    for (const auto& f : fields) {
      const TGIS_Variant v = layer->GetFieldEx(s, f.name);
      if (empty) {
        EXPECT_TRUE(v.IsEmptyOrNull()) << f.name << " holds " << v.AsString();
        continue;
      }
      EXPECT_FALSE(v.IsEmptyOrNull()) << f.name;
      // A date-time comes back with its milliseconds.
      if (f.type == gisFieldTypeDate) {
        EXPECT_EQ(VarToStr(v), VarToStr(f.value));
      }
    }
  }
  EXPECT_EQ(2, rows);
  auto other = Other();
  for (const auto& f : fields) {
    const cc::db::DbResult r =
        other->Query("SELECT COUNT(*) FROM " + table + " WHERE " + Folded(f.name) + " IS NULL", {});
    ASSERT_EQ(1u, r.Rows.size()) << f.name;
    EXPECT_EQ(1, r.Rows[0][0].Int) << f.name;
  }
}

// A save tells its progress and may be stopped: a stopped save writes
// nothing and keeps the edits, to be saved again.
TEST_P(SqlLayerPromises, AStoppedSaveWritesNothingAndKeepsTheEdits) {
  const std::string kvzls = Kvzls(Table("S"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  const std::string table = AttributeTable(*layer), key = KeyColumn(*layer);
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  const int32_t uid = layer->Shape()->getUid();
  layer->SetField(layer->Shape()->MakeEditable(), "NAME", TGIS_Variant(std::string("stopped")));
  int32_t told = 0;
  layer->OnImportProgress = [&](int32_t, int32_t) { return ++told > 0; };
  EXPECT_THROW(layer->SaveData(), EAbort);
  EXPECT_EQ(1, told);
  EXPECT_TRUE(layer->IsModified);
  auto other = Other();
  const std::string sql = "SELECT NAME FROM " + table + " WHERE " + key + " = ?";
  EXPECT_NE("stopped", other->Query(sql, {cc::db::DbInt(uid)}).Rows.at(0).at(0).Text);
  layer->OnImportProgress = nullptr;
  layer->SaveData();
  EXPECT_EQ("stopped", other->Query(sql, {cc::db::DbInt(uid)}).Rows.at(0).at(0).Text);
}

// GetShape and field look-ups by uid give what a walk gives, and, after
// another layer of the process saved a row, what it saved.
TEST_P(SqlLayerPromises, LookUpsByUidGiveTheWalksShapesAndLaterSaves) {
  const std::string kvzls = Kvzls(Table("L"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  std::vector<std::pair<int32_t, std::string>> walked;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
    walked.emplace_back(layer->Shape()->getUid(), Box(*layer->Shape()) + " " +
                                                      layer->GetField(layer->Shape(), "NAME").AsString());
  ASSERT_GE(walked.size(), 2u);
  auto again = Open(kvzls);
  for (const auto& [uid, want] : walked) {
    TGIS_Shape* s = again->GetShape(uid);
    ASSERT_TRUE(s) << uid;
    EXPECT_EQ(want, Box(*s) + " " + again->GetField(s, "NAME").AsString());
  }
  const int32_t uid = walked[0].first;
  {
    auto writer = Open(kvzls);
    TGIS_Shape* s = writer->GetShape(uid)->MakeEditable();
    writer->SetField(s, "NAME", TGIS_Variant(std::string("saved by another")));
    s->Lock(gisLockInternal);
    s->Reset();
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{70, 70}, TGIS_Point{70, 71}, TGIS_Point{71, 71}, TGIS_Point{70, 70}}) s->AddPoint(p);
    s->Unlock();
    writer->SaveData();
  }
  TGIS_Shape* s = again->GetShape(uid);
  ASSERT_TRUE(s);
  EXPECT_EQ("70.000000 70.000000 71.000000 71.000000", Box(*s));
  EXPECT_EQ("saved by another", again->GetField(s, "NAME").AsString());
}

// A value of the row a walk stands on, asked for after another layer of
// the process saved that row, is what was saved: the walk's rows hold for
// values only until a write.
TEST_P(SqlLayerPromises, TheWalksRowGivesWhatAnotherLayerSavedSince) {
  const std::string kvzls = Kvzls(Table("W"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  const int32_t uid = layer->Shape()->getUid();
  const std::string before = layer->GetField(layer->Shape(), "NAME").AsString();
  ASSERT_NE("saved by another", before);
  {
    auto writer = Open(kvzls);
    TGIS_Shape* s = writer->GetShape(uid)->MakeEditable();
    writer->SetField(s, "NAME", TGIS_Variant(std::string("saved by another")));
    writer->SaveData();
  }
  ASSERT_EQ(uid, layer->Shape()->getUid());
  EXPECT_EQ("saved by another", layer->GetField(layer->Shape(), "NAME").AsString());
  // The walk goes on.
  int32_t rest = 0;
  for (layer->MoveNext(); !layer->Eof(); layer->MoveNext()) ++rest;
  EXPECT_GE(rest, 1);
}

// A walk reads a field's values by its binding (by position) and by its
// name alike, also after the field is renamed in memory and not saved yet:
// its values are still those of its stored column.
TEST_P(SqlLayerPromises, ARenamedFieldGivesItsStoredValuesByBindingAndByName) {
  const std::string kvzls = Kvzls(Table("R"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  std::vector<std::string> stored;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
    stored.push_back(layer->GetField(layer->Shape(), "NAME").AsString());
  ASSERT_FALSE(stored.empty());
  ASSERT_NE(std::count(stored.begin(), stored.end(), std::string()), std::ptrdiff_t(stored.size()));
  for (const char* name : {"NAME", "LABEL"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "LABEL") {
      const TGIS_FieldInfo* f = layer->FieldInfo(layer->FindField("NAME"));
      ASSERT_NE(nullptr, f);
      layer->RenameField("NAME", "LABEL", f->Width, f->Decimal);
    }
    const int32_t bound = layer->bindField(name);
    ASSERT_GE(bound, 0);
    std::vector<std::string> byBinding, byName;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      byBinding.push_back(layer->getBindedField(layer->Shape(), bound).AsString());
      byName.push_back(layer->GetField(layer->Shape(), name).AsString());
    }
    EXPECT_EQ(stored, byBinding);
    EXPECT_EQ(stored, byName);
  }
}

// Opening a connection file whose layer, table or database is not there,
// or whose database is no database, raises the engine's error naming the
// file or the layer, never the driver's own, and makes no database file.
TEST_P(SqlLayerPromises, OpeningWhatIsNotThereIsReportedAndMakesNothing) {
  const std::string table = Table("M");
  Import(Kvzls(table), "polygons");
  const bool sqlite = GetParam().engine == SqlEngine::Sqlite;
  const std::string missing = (Dir() / "missing.sqlite").string();
  const std::string junk = (Dir() / "junk.sqlite").string();
  { std::ofstream(junk) << std::string(4096, 'x'); }
  auto sqliteLines = [&](const std::string& file) {
    return GetParam().dbx ? "DriverName=Sqlite\nDatabase=" + file + "\n"
                          : "ADO=Provider=SQLite;Data Source=" + file + "\n";
  };
  struct Case {
    const char* what;
    std::string kvzls;
    std::string named;  // a text the message holds
    bool sqliteOnly;
  } cases[] = {
      {"a layer the database does not hold", Kvzls(Table("NONE")), Table("NONE"), false},
      {"a URI of a database file that is not there", Kvzls(Table("U"), "", sqliteLines("file:" + missing)),
       Table("U"), true},
      {"a URI of a database file that is not there, relative", Kvzls(Table("R"), "", sqliteLines("file:missing.sqlite")),
       Table("R"), true},
      {"a file that is no database", Kvzls(Table("J"), "", sqliteLines(junk)), Table("J"), true},
      // The check and the connection read one connection string alike: two
      // items naming the database are refused whichever is there.
      {"two Data Source items, the first not there",
       Kvzls(Table("D1"), "", "ADO=Provider=SQLite;Data Source=" + missing + ";Data Source=" + Db() + "\n"),
       Table("D1"), true},
      {"two Data Source items, the second not there",
       Kvzls(Table("D2"), "", "ADO=Provider=SQLite;Data Source=" + Db() + ";Data Source=" + missing + "\n"),
       Table("D2"), true},
      {"Data Source and Database", Kvzls(Table("D3"), "", "ADO=Provider=SQLite;Database=" + missing +
                                                          ";Data Source=" + Db() + "\n"),
       Table("D3"), true},
      {"a Database item that is not there", Kvzls(Table("D4"), "", "ADO=Provider=SQLite;Database=" + missing + "\n"),
       Table("D4"), true},
  };
  for (const Case& c : cases) {
    if (c.sqliteOnly && !sqlite) continue;
    SCOPED_TRACE(c.what);
    std::string message;
    try {
      auto l = Open(c.kvzls);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      message = e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the engine's error: " << e.what();
    }
    EXPECT_NE(std::string::npos, message.find(c.named)) << message;
    EXPECT_NE(std::string::npos, message.find(c.kvzls)) << "the connection file is not named: " << message;
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(missing, ec));
    EXPECT_FALSE(std::filesystem::exists(Dir() / "file:missing.sqlite", ec));
  }
}

// A look-up by uid reads the uids after it at once (one statement for a
// uid and the 100 after it, not one a uid): a shape another program
// removes after the first look-up is still given by the next one, from
// what was read. Dormant lets go of what was read: the shape is gone then.
TEST_P(SqlLayerPromises, LookUpsByUidReadAWindowThatDormantLetsGo) {
  const std::string kvzls = Kvzls(Table("D"));
  Import(kvzls, "polygons");
  std::vector<int32_t> uids;
  {
    auto walked = Open(kvzls);
    for (walked->MoveFirst(GisWholeWorld(), "", true); !walked->Eof(); walked->MoveNext())
      uids.push_back(walked->Shape()->getUid());
  }
  ASSERT_GE(uids.size(), 3u);
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer->GetShape(uids[0]));
  auto other = Other();
  const std::string geo = GeometryTable(*layer), key = KeyColumn(*layer);
  for (size_t i : {size_t(1), size_t(2)})
    other->Execute("DELETE FROM " + geo + " WHERE " + key + " = ?", {cc::db::DbInt(uids[i])});
  EXPECT_TRUE(layer->GetShape(uids[1])) << "read again for its own uid";
  layer->Dormant();
  EXPECT_FALSE(layer->GetShape(uids[2])) << "kept while dormant";
}

// A save and an import show the layer's viewer busy with the catalogue's
// saving text (which may be translated) and the layer's name, and release
// it at the end.
TEST_P(SqlLayerPromises, SaveAndImportShowTheCataloguesSavingText) {
  const std::string table = Table("B");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(50, 50));
  TGIS_ViewerHostNull host;
  TGIS_Viewer viewer(bmp);
  viewer.setHost(&host);
  std::vector<std::string> texts;
  viewer.OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
    if (pos == 0) texts.push_back(viewer.getBusyText());
  };
  struct Catalogue {
    std::string saved = GIS_RS_BUSY_SAVE;
    Catalogue() { GIS_RS_BUSY_SAVE = "Schreiben von <%s>"; }
    ~Catalogue() { GIS_RS_BUSY_SAVE = saved; }
  } catalogue;
  TGIS_LayerVector* layer = Open(kvzls).release();
  viewer.Add(layer);
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  layer->SetField(layer->Shape()->MakeEditable(), "NAME", TGIS_Variant(std::string("busy")));
  layer->SaveData();
  EXPECT_EQ(std::vector<std::string>{"Schreiben von <" + layer->Name + ">"}, texts);
  EXPECT_TRUE(viewer.BusyTexts.empty());
  // The import's text names the layer imported into; the source's viewer
  // shows it.
  texts.clear();
  std::unique_ptr<TGIS_LayerAbstract> to = GisCreateLayer("target", Kvzls(Table("BTO")));
  auto* target = dynamic_cast<TGIS_LayerVector*>(to.get());
  ASSERT_TRUE(target);
  target->ImportLayer(layer, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_EQ(std::vector<std::string>{"Schreiben von <target>"}, texts);
  EXPECT_TRUE(viewer.BusyTexts.empty());
  EXPECT_EQ(ShapeCount(*layer), ShapeCount(*target));
  viewer.OnBusy = nullptr;
}

// LoginPrompt=YES in a dbExpress layer's connection file has the
// application asked for the login before the connection opens.
TEST_P(SqlLayerPromises, LoginPromptAsksTheApplication) {
  if (!GetParam().dbx) GTEST_SKIP() << "a dbExpress property";
  const std::string table = Table("P");
  Import(Kvzls(table), "polygons");
  ASSERT_EQ(0, SharedConnections().Count());
  int32_t asked = 0;
  SharedConnections().OnLogin = [&](cc::dbx::TSQLConnection*, std::vector<std::string>&) { ++asked; };
  struct Reset {
    ~Reset() { SharedConnections().OnLogin = nullptr; }
  } reset;
  auto layer = Open(Kvzls(table, "LoginPrompt=YES\n"));
  ASSERT_TRUE(layer);
  EXPECT_EQ(1, asked);
  EXPECT_GT(ShapeCount(*layer), 0);
}

// Walks (of the whole layer and of a window), a look-up by uid and reads of
// every value leave a freshly opened layer unmodified: there is nothing
// for a save to write.
TEST_P(SqlLayerPromises, WalksAndReadsLeaveAFreshLayerUnmodified) {
  const std::string kvzls = Kvzls(Table("M"));
  Import(kvzls, "polygons");
  auto l = Open(kvzls);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->IsModified) << "after the open";
  int32_t first = -1;
  const TGIS_Extent e = l->Extent;
  for (const TGIS_Extent& window :
       {GisWholeWorld(), GisExtent(e.XMin, e.YMin, (e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2)}) {
    for (l->MoveFirst(window, "", true); !l->Eof(); l->MoveNext()) {
      if (first < 0) first = l->Shape()->getUid();
      for (const TGIS_FieldInfo& f : l->getFields()) (void)l->GetField(l->Shape(), f.Name);
    }
    EXPECT_FALSE(l->IsModified) << "after a walk";
  }
  ASSERT_GT(first, 0);
  EXPECT_TRUE(l->GetShape(first));
  EXPECT_FALSE(l->IsModified) << "after a look-up by uid";
}

INSTANTIATE_TEST_SUITE_P(Families, SqlLayerPromises, testing::ValuesIn(test_support::AllSqlSetups()),
                         test_support::SqlSetupName);

}  // namespace
