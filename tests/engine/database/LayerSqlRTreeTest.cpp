// The own-schema layer's spatial index on SQLite, over both back-ends: a
// window walk through the index finds exactly the shapes a walk of the
// table finds (edges, zero widths, float rounding, huge and negative
// coordinates, boxes straddling the window); other programs' writes keep
// it right through its triggers; reserved uids and odd boxes stay out of
// it; the module's own check passes after an import, a save and deletions;
// it goes with its layer; a database without it is read as before.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisSqliteRTree.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamily;
using test_support::SqlFamilyTest;
TGIS_LayerSqlAbstract& Native(TGIS_LayerVector& l) { return dynamic_cast<TGIS_LayerSqlAbstract&>(l); }

std::set<int32_t> Uids(TGIS_LayerVector& l, const TGIS_Extent& window) {
  std::set<int32_t> out;
  for (l.MoveFirst(window, "", true); !l.Eof(); l.MoveNext()) out.insert(l.Shape()->getUid());
  return out;
}

// The shapes a walk finds with the index and with the table, and whether
// the walk with the index asked it.
struct Both {
  std::set<int32_t> indexed, scanned;
  bool asked = false;
};
Both WalkBoth(TGIS_LayerVector& l, const TGIS_Extent& window) {
  Both b;
  Native(l).CursorSpatialIndex = true;
  b.indexed = Uids(l, window);
  b.asked = Native(l).CursorStatements().size() == 2;
  Native(l).CursorSpatialIndex = false;
  b.scanned = Uids(l, window);
  Native(l).CursorSpatialIndex = true;
  return b;
}

void AddPoint(TGIS_LayerVector& l, double x, double y) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({x, y});
}

void AddLine(TGIS_LayerVector& l, std::initializer_list<TGIS_Point> points, bool polygon = false) {
  TGIS_Shape* s = l.CreateShape(polygon ? gisShapeTypePolygon : gisShapeTypeArc);
  s->AddPart();
  for (const TGIS_Point& p : points) s->AddPoint(p);
}

// A point saved at (10.5, 10.5) beside a stored one at (10, 10): the
// triggers put it in the index, and a walk through the index finds both.
void ExpectASavedPointIndexed(TGIS_LayerVector& layer) {
  ASSERT_TRUE(Native(layer).HasSpatialIndex());
  AddPoint(layer, 10.5, 10.5);
  layer.SaveData();
  const Both b = WalkBoth(layer, GisExtent(9.9, 9.9, 10.9, 10.9));
  EXPECT_TRUE(b.asked);
  EXPECT_EQ(2u, b.indexed.size());
  EXPECT_EQ(b.scanned, b.indexed);
}

class LayerSqlRTree : public SqlFamilyTest {
protected:
  // The points (i, i) for i from 0 to count - 1 imported into the layer of
  // the file; answers the name of its geometry table.
  std::string ImportDiagonal(const std::string& kvzls, int32_t count) const {
    TGIS_LayerVector source;
    for (int32_t i = 0; i < count; ++i) AddPoint(source, i, i);
    Make(kvzls)->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    auto layer = Open(kvzls);
    return layer ? Native(*layer).Commands().getTableGeometry() : std::string();
  }
};

// Points at steps of 0.1 and of 1e-7 (none of them a float), near +-1e30
// and beyond the float range, negative ones, and lines and polygons whose
// boxes straddle the windows below.
void FillTricky(TGIS_LayerVector& l) {
  for (int32_t i = -20; i <= 20; ++i) AddPoint(l, 0.1 * i, 0.1 * i);
  for (int32_t i = 0; i <= 20; ++i) AddPoint(l, 5 + 1e-7 * i, 5 - 1e-7 * i);
  for (double v : {1e30, -1e30, 1.0000001e30, 3.3e38, -3.3e38, 1e39, -1e39, 5e37, -5e37}) AddPoint(l, v, v);
  AddPoint(l, 1e39, 0.25);
  AddLine(l, {{-10, 0.35}, {10, 0.35}});
  AddLine(l, {{0.15, -10}, {0.15, 10}});
  AddLine(l, {{-1e30, -1}, {1e30, 1}});
  AddLine(l, {{-3, -3}, {3, -3}, {3, 3}, {-3, 3}, {-3, -3}}, true);
  AddLine(l, {{0.3, 0.3}, {0.7, 0.3}, {0.7, 0.7}, {0.3, 0.3}}, true);
}

const TGIS_Extent kWindows[] = {
    GisExtent(0.1, 0.1, 0.1, 0.1),                      // zero width on a point that is no float
    GisExtent(0.30000000000000004, 0.3, 0.5, 0.5),      // edges on the points 0.1*3 and 0.1*5
    GisExtent(0.2, 0.2, 0.30000000000000004, 0.3),
    GisExtent(-0.7, -0.7, -0.3, -0.3),                  // negative
    GisExtent(5 + 1e-7 * 3, 5 - 1e-7 * 9, 5 + 1e-7 * 9, 5 - 1e-7 * 3),
    GisExtent(5 + 1e-7 * 4, 4, 5 + 1e-7 * 4, 6),        // zero width between float steps
    GisExtent(1e30, 1e30, 1e30, 1e30),
    GisExtent(9.9e29, 9.9e29, 1.00000005e30, 1.00000005e30),
    GisExtent(-1.1e30, -1.1e30, -0.9e30, -0.9e30),
    GisExtent(1e36, 1e36, 1e37, 1e37),                  // the beyond-float points meet it
    GisExtent(-1e37, -1e37, -1e36, -1e36),
    GisExtent(1e36, 0.2, 2e38, 0.3),                    // a side beyond 1e37 bounds nothing
    GisExtent(-9, 0.34, -8, 0.36),                      // inside a line's box, far from its points
    GisExtent(0.14, 7, 0.16, 8),
    GisExtent(0.35, 0.35, 0.65, 0.65),                  // inside a polygon
    GisExtent(100, 100, 200, 200),                      // nothing there
};

TEST_P(LayerSqlRTree, WindowsFindWhatTheTableFinds) {
  const std::string kvzls = Kvzls(Table("W"));
  TGIS_LayerVector source;
  FillTricky(source);
  Make(kvzls)->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  ASSERT_TRUE(Native(*layer).HasSpatialIndex());
  // The same shapes again, saved through the layer: their boxes go in by
  // the triggers.
  FillTricky(*layer);
  layer->SaveData();
  for (const TGIS_Extent& w : kWindows) {
    SCOPED_TRACE(std::to_string(w.XMin) + " " + std::to_string(w.YMin) + " " + std::to_string(w.XMax) + " " +
                 std::to_string(w.YMax));
    const Both b = WalkBoth(*layer, w);
    EXPECT_TRUE(b.asked);
    EXPECT_EQ(b.scanned, b.indexed);
  }
  // The point, the square and the long line, each imported and saved.
  EXPECT_EQ(6u, WalkBoth(*layer, GisExtent(0.1, 0.1, 0.1, 0.1)).indexed.size());
  EXPECT_FALSE(WalkBoth(*layer, GisExtent(1e30, 1e30, 1e30, 1e30)).indexed.empty());
  auto other = Other();
  EXPECT_EQ("ok", other->Query("SELECT rtreecheck('" + Native(*layer).Commands().getTableGeometry() + "_RTREE')", {})
                      .Rows[0][0]
                      .Text);
}

// A shape the walking layer moves or adds into the window and saves while
// the walk stands in its middle is found by the pages after the save, as a
// walk of the table finds it: the uids read from the index at the walk's
// start do not know it.
TEST_P(LayerSqlRTree, AShapeSavedIntoTheWindowDuringAWalkIsFound) {
  const std::string kvzls = Kvzls(Table("D"));
  TGIS_LayerVector source;
  for (int32_t i = 0; i < 5000; ++i) AddPoint(source, i % 100, i / 100);
  Make(kvzls)->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  for (const bool index : {true, false}) {
    for (const bool add : {false, true}) {
      SCOPED_TRACE(std::string(index ? "index" : "table") + (add ? ", added" : ", moved"));
      auto layer = Open(kvzls);
      ASSERT_TRUE(layer);
      Native(*layer).CursorSpatialIndex = index;
      Native(*layer).CursorStreams = false;
      Native(*layer).CursorPageSize = 5;
      const TGIS_Extent window = GisExtent(10, 10, 12, 20);
      std::set<int32_t> found;
      int32_t saved = -1;
      int32_t steps = 0;
      for (layer->MoveFirst(window, "", true); !layer->Eof(); layer->MoveNext()) {
        found.insert(layer->Shape()->getUid());
        if (++steps != 3) continue;
        if (add) {
          TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
          s->AddPart();
          s->AddPoint({11.25, 15.25});
          saved = s->getUid();
        } else {
          saved = 4000;  // at (99, 39), outside the window
          TGIS_Shape* s = layer->GetShape(saved)->MakeEditable();
          s->Reset();
          s->AddPart();
          s->AddPoint({11.5, 15.5});
        }
        layer->SaveData();
      }
      EXPECT_EQ(1u, found.count(saved));
      EXPECT_EQ(found, Uids(*layer, window));
    }
  }
}

// A window holding much of the layer reads the table in uid order (a
// look-up per row would cost more); a small one asks the index, and a
// window meeting no box ends the walk with nothing.
TEST_P(LayerSqlRTree, LargeWindowsReadTheTable) {
  const std::string kvzls = Kvzls(Table("L"));
  TGIS_LayerVector source;
  for (int32_t i = 0; i < 20000; ++i) AddPoint(source, i % 200, i / 200);
  Make(kvzls)->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  auto layer = Open(kvzls);
  const Both most = WalkBoth(*layer, GisExtent(10, 10, 189, 89));
  EXPECT_FALSE(most.asked);
  EXPECT_EQ(180u * 80u, most.indexed.size());
  const Both few = WalkBoth(*layer, GisExtent(9.5, 9.5, 12.5, 12.5));
  EXPECT_TRUE(few.asked);
  EXPECT_EQ(9u, few.indexed.size());
  EXPECT_EQ(few.scanned, few.indexed);
  const Both none = WalkBoth(*layer, GisExtent(9.5, 9.5, 9.7, 9.7));
  EXPECT_TRUE(none.asked);
  EXPECT_TRUE(none.indexed.empty() && none.scanned.empty());
}

// Another program inserts, moves and deletes rows with plain SQL on a
// connection of its own: the next walk through the index finds what the
// table holds; shapes edited in memory come in their edited form.
TEST_P(LayerSqlRTree, OtherProgramsWritesAreFound) {
  const std::string kvzls = Kvzls(Table("O"));
  ImportDiagonal(kvzls, 100);
  auto layer = Open(kvzls);
  const auto& cmds = Native(*layer).Commands();
  const std::string geo = cmds.getTableGeometry(), fea = cmds.getTableFeatures();
  auto other = Other();
  // Inserted at (50.5, 50.5), uid 1 moved to (70.5, 70.5), uid 51 (at 50) deleted.
  other->Execute("INSERT INTO " + geo + " (UID, XMIN, XMAX, YMIN, YMAX, SHAPETYPE) VALUES (500, 50.5, 50.5, 50.5, 50.5, 2)",
                 {});
  other->Execute("INSERT INTO " + fea + " (UID) VALUES (500)", {});
  other->Execute("UPDATE " + geo + " SET XMIN = 70.5, XMAX = 70.5, YMIN = 70.5, YMAX = 70.5 WHERE UID = 1", {});
  other->Execute("DELETE FROM " + geo + " WHERE UID = 51", {});
  other->Execute("UPDATE " + geo + " SET UID = 600 WHERE UID = 61", {});  // 61 at (60, 60) renumbered
  other->Execute("UPDATE " + fea + " SET UID = 600 WHERE UID = 61", {});
  const Both middle = WalkBoth(*layer, GisExtent(49.9, 49.9, 50.9, 50.9));
  EXPECT_TRUE(middle.asked);
  EXPECT_EQ(std::set<int32_t>{500}, middle.indexed);
  EXPECT_EQ(std::set<int32_t>{1}, WalkBoth(*layer, GisExtent(70.2, 70.2, 70.7, 70.7)).indexed);
  EXPECT_EQ(std::set<int32_t>{600}, WalkBoth(*layer, GisExtent(59.9, 59.9, 60.1, 60.1)).indexed);
  EXPECT_TRUE(WalkBoth(*layer, GisExtent(-0.1, -0.1, 0.1, 0.1)).indexed.empty());
  // An edit in memory moves uid 3 away from its stored box.
  TGIS_Shape* moved = layer->GetShape(3)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  moved->AddPoint({20.25, 20.25});
  const Both edited = WalkBoth(*layer, GisExtent(20.1, 20.1, 20.3, 20.3));
  EXPECT_TRUE(edited.asked);
  EXPECT_EQ(std::set<int32_t>{3}, edited.indexed);
  EXPECT_TRUE(WalkBoth(*layer, GisExtent(1.9, 1.9, 2.1, 2.1)).indexed.empty());
  layer->SaveData();
  EXPECT_EQ(std::set<int32_t>{3}, WalkBoth(*layer, GisExtent(20.1, 20.1, 20.3, 20.3)).indexed);
  EXPECT_EQ("ok", other->Query("SELECT rtreecheck('" + geo + "_RTREE')", {}).Rows[0][0].Text);
}

// The placeholder of a reserved uid, a row with a Null bound, a text in a
// bound and a box whose minimum lies above its maximum: the index holds
// what the window test of the table could let through, and walks agree.
TEST_P(LayerSqlRTree, ReservedUidsAndOddBoxes) {
  const std::string kvzls = Kvzls(Table("P"));
  ImportDiagonal(kvzls, 10);
  auto layer = Open(kvzls);
  const std::string geo = Native(*layer).Commands().getTableGeometry();
  auto other = Other();
  auto indexed = [&] {
    return other->Query("SELECT COUNT(*) FROM " + geo + "_RTREE", {}).Rows[0][0].Int;
  };
  EXPECT_EQ(10, indexed());
  const int32_t reserved = layer->GetNewUid();
  ASSERT_GT(reserved, 0);
  EXPECT_EQ(10, indexed());
  other->Execute("INSERT INTO " + geo + " (UID, XMIN, XMAX, YMIN, YMAX, SHAPETYPE) VALUES (700, NULL, 3, 3, 3, 2)", {});
  other->Execute("INSERT INTO " + geo + " (UID, XMIN, XMAX, YMIN, YMAX, SHAPETYPE) VALUES (701, 3.5, 'x', 3.5, 3.5, 2)",
                 {});
  other->Execute("INSERT INTO " + geo + " (UID, XMIN, XMAX, YMIN, YMAX, SHAPETYPE) VALUES (702, 'x', 3, 3, 3, 2)", {});
  other->Execute("INSERT INTO " + geo + " (UID, XMIN, XMAX, YMIN, YMAX, SHAPETYPE) VALUES (703, 4.6, 4.4, 4.5, 4.5, 2)",
                 {});
  for (int32_t uid : {700, 701, 702, 703}) other->Execute("INSERT INTO " + Native(*layer).Commands().getTableFeatures() +
                                                          " (UID) VALUES (?)", {cc::db::DbInt(uid)});
  EXPECT_EQ(12, indexed());  // 701 (its maximum above every number) and 703
  // Rows that yield a shape of a point from their XMIN and YMIN.
  for (const TGIS_Extent& w : {GisExtent(3.4, 3.4, 3.6, 3.6), GisExtent(4.45, 4.45, 4.55, 4.55),
                               GisExtent(2.9, 2.9, 3.1, 3.1), GisExtent(-0.5, -0.5, 0.5, 0.5)}) {
    const Both b = WalkBoth(*layer, w);
    EXPECT_TRUE(b.asked);
    EXPECT_EQ(b.scanned, b.indexed);
  }
  EXPECT_EQ("ok", other->Query("SELECT rtreecheck('" + geo + "_RTREE')", {}).Rows[0][0].Text);
}

// The module's own check after an import deep enough for inner nodes, a
// save of new, moved and deleted shapes, and deletions by another program;
// the index always holds one entry per stored box.
TEST_P(LayerSqlRTree, TheModulesCheckPassesAfterImportSaveAndDeletions) {
  const std::string kvzls = Kvzls(Table("C"));
  TGIS_LayerVector source;
  for (int32_t i = 0; i < 6000; ++i) {
    const double x = (i * 37) % 1000, y = (i * 91) % 700;
    AddLine(source, {{x, y}, {x + 2.5, y}, {x + 2.5, y + 1.5}, {x, y}}, true);
  }
  Make(kvzls)->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  auto layer = Open(kvzls);
  const std::string geo = Native(*layer).Commands().getTableGeometry();
  auto other = Other();
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ("ok", other->Query("SELECT rtreecheck('" + geo + "_RTREE')", {}).Rows[0][0].Text);
    EXPECT_EQ(other->Query("SELECT COUNT(*) FROM " + geo + " WHERE SHAPETYPE <> 0", {}).Rows[0][0].Int,
              other->Query("SELECT COUNT(*) FROM " + geo + "_RTREE", {}).Rows[0][0].Int);
    const Both b = WalkBoth(*layer, GisExtent(300, 300, 320, 310));
    EXPECT_TRUE(b.asked);
    EXPECT_FALSE(b.indexed.empty());
    EXPECT_EQ(b.scanned, b.indexed);
  };
  // Depth in the root's first two bytes: 6000 boxes need inner nodes.
  const auto root = other->Query("SELECT hex(substr(data, 1, 2)) FROM " + geo + "_RTREE_node WHERE nodeno = 1", {});
  EXPECT_NE("0000", root.Rows[0][0].Text);
  check("import");
  for (int32_t i = 0; i < 300; ++i) AddLine(*layer, {{305.0 + i * 0.01, 305}, {306, 306}, {305, 306}, {305.0 + i * 0.01, 305}}, true);
  for (int32_t uid = 1; uid <= 400; ++uid) layer->GetShape(uid)->MakeEditable()->Delete();
  TGIS_Shape* moved = layer->GetShape(500)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  for (const TGIS_Point& p : {TGIS_Point{310, 302}, TGIS_Point{311, 302}, TGIS_Point{311, 303}, TGIS_Point{310, 302}})
    moved->AddPoint(p);
  layer->SaveData();
  check("save");
  other->Execute("DELETE FROM " + geo + " WHERE UID % 3 = 0", {});
  check("deletions by another program");
}

// Build over an existing layer makes its index anew (empty); dropping the
// layer drops the index with its triggers, leaving nothing of it behind.
TEST_P(LayerSqlRTree, TheIndexGoesWithItsLayer) {
  const std::string kvzls = Kvzls(Table("D"));
  const std::string geo = ImportDiagonal(kvzls, 50);
  auto other = Other();
  auto count = [&](const std::string& sql) { return other->Query(sql, {}).Rows[0][0].Int; };
  const std::string ours = "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '" + geo + "\\_RTREE%' ESCAPE '\\'";
  EXPECT_EQ(7, count(ours));  // the table, its three shadow tables, three triggers
  {
    auto built = Make(kvzls);
    built->Build(kvzls, GisExtent(0, 0, 10, 10), gisShapeTypePoint);
  }
  EXPECT_EQ(7, count(ours));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM " + geo + "_RTREE"));
  {
    auto layer = Open(kvzls);
    ASSERT_TRUE(Native(*layer).HasSpatialIndex());
    AddPoint(*layer, 2, 2);
    layer->SaveData();
    EXPECT_EQ(1u, WalkBoth(*layer, GisExtent(1, 1, 3, 3)).indexed.size());
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM " + geo + "_RTREE"));
    Native(*layer).macroTableDrop();
  }
  EXPECT_EQ(0, count(ours));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '" + geo + "%'"));
}

// Through an application's own dbExpress connection: the import makes the
// index, a save keeps it, a walk asks it.
TEST_P(LayerSqlRTree, AnApplicationsConnectionMakesAndReadsTheIndex) {
  if (!GetParam().dbx) GTEST_SKIP() << "a dbExpress property";
  const std::string kvzls = Kvzls(Table("E"));
  cc::dbx::TSQLConnection own;
  OpenOwnConnection(own, kvzls);
  TGIS_LayerVector source;
  for (int32_t i = 0; i < 3000; ++i) AddPoint(source, i % 60, i / 60);
  {
    auto target = Make(kvzls);
    dynamic_cast<TGIS_LayerSqlDbx&>(*target).ExternalConnection = &own;
    target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  {
    auto layer = Make(kvzls);
    dynamic_cast<TGIS_LayerSqlDbx&>(*layer).ExternalConnection = &own;
    layer->Open();
    ExpectASavedPointIndexed(*layer);
    EXPECT_EQ("ok", Other()->Query("SELECT rtreecheck('" + Native(*layer).Commands().getTableGeometry() + "_RTREE')", {})
                        .Rows[0][0]
                        .Text);
    // The application moves a point into the window through its connection
    // while a walk through the index stands in its middle: the walk's later
    // pages find it.
    Native(*layer).CursorStreams = false;
    Native(*layer).CursorPageSize = 5;
    const TGIS_Extent window = GisExtent(10, 10, 12, 20);
    const std::string geo = Native(*layer).Commands().getTableGeometry();
    std::set<int32_t> found;
    int32_t steps = 0;
    for (layer->MoveFirst(window, "", true); !layer->Eof(); layer->MoveNext()) {
      found.insert(layer->Shape()->getUid());
      if (++steps == 3)
        own.ExecuteDirect("UPDATE " + geo + " SET XMIN = 11.5, XMAX = 11.5, YMIN = 15.5, YMAX = 15.5 WHERE UID = 2999");
    }
    EXPECT_EQ(1u, found.count(2999));
    EXPECT_EQ(found, Uids(*layer, window));
  }
  own.Close();
}

// A layer named after its schema ("main.") has its index in that schema,
// kept by its triggers, and dropped with it.
TEST_P(LayerSqlRTree, ALayerNamedAfterItsSchemaHasItsIndex) {
  const std::string table = Table("S");
  const std::string kvzls = Kvzls("main." + table);
  ImportDiagonal(kvzls, 100);
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  ExpectASavedPointIndexed(*layer);
  auto other = Other();
  EXPECT_EQ("ok", other->Query("SELECT rtreecheck('main', '" + table + "_GEO_RTREE')", {}).Rows[0][0].Text);
  Native(*layer).macroTableDrop();
  EXPECT_EQ(0, other->Query("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%RTREE%'", {}).Rows[0][0].Int);
}

// A database whose layer has no index (an older version's, another
// program's) opens, walks and saves as before, and opening does not give
// it one.
TEST_P(LayerSqlRTree, ALayerWithoutTheIndexStillWalks) {
  const std::string kvzls = Kvzls(Table("N"));
  const std::string geo = ImportDiagonal(kvzls, 100);
  auto other = Other();
  for (const char* t : {"INS", "UPD", "DEL"}) other->Execute("DROP TRIGGER " + geo + "_RTREE_" + t, {});
  other->Execute("DROP TABLE " + geo + "_RTREE", {});
  const std::string index = "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%RTREE%'";
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  EXPECT_FALSE(Native(*layer).HasSpatialIndex());
  const Both b = WalkBoth(*layer, GisExtent(9.5, 9.5, 12.5, 12.5));
  EXPECT_FALSE(b.asked);
  EXPECT_EQ((std::set<int32_t>{11, 12, 13}), b.indexed);
  AddPoint(*layer, 10.5, 10.5);
  layer->SaveData();
  EXPECT_EQ(4u, Uids(*layer, GisExtent(9.5, 9.5, 12.5, 12.5)).size());
  EXPECT_EQ(0, other->Query(index, {}).Rows[0][0].Int);
}

// The packed tree on its own: every node within the node size the module
// chose, the root's depth, and every cell a child of exactly one node.
TEST(RTreePack, NodesHoldEveryCellOnce) {
  for (size_t n : {size_t(1), size_t(51), size_t(52), size_t(2601), size_t(2602), size_t(10000)}) {
    SCOPED_TRACE(n);
    std::vector<TGIS_RTreeCell> cells(n);
    for (size_t i = 0; i < n; ++i) {
      cells[i].id = int64_t(i + 1);
      const float x = float(i % 97), y = float(i / 97);
      cells[i].box[0] = x;
      cells[i].box[1] = x + 1;
      cells[i].box[2] = y;
      cells[i].box[3] = y + 1;
    }
    std::vector<std::pair<int64_t, std::string>> nodes;
    const TGIS_RTreePacked t =
        GisRTreePack(cells, 1228, [&](int64_t number, const std::string& blob) { nodes.emplace_back(number, blob); });
    EXPECT_EQ(n, t.rowids.size());
    EXPECT_EQ(nodes.size() - 1, t.parents.size());
    EXPECT_EQ(1, nodes.back().first);
    std::set<int64_t> rows;
    for (const auto& r : t.rowids) rows.insert(r.first);
    EXPECT_EQ(n, rows.size());
    const int32_t depth = n <= 51 ? 0 : n <= 2601 ? 1 : 2;
    EXPECT_EQ(depth, t.depth);
    for (const auto& node : nodes) {
      ASSERT_EQ(1228u, node.second.size());
      const int32_t count = (uint8_t(node.second[2]) << 8) | uint8_t(node.second[3]);
      EXPECT_GE(count, 1);
      EXPECT_LE(count, 51);
    }
  }
}

TEST(RTreePack, BoundsRoundOutwards) {
  for (double v : {0.1, -0.1, 1e-7, 1e30, -1e30, 3.3e38, 1e39, -1e39, 0.0, 1.0}) {
    SCOPED_TRACE(v);
    const double c = std::max(-1e38, std::min(1e38, v));
    EXPECT_LE(double(GisRTreeLow(v)), c);
    EXPECT_GE(double(GisRTreeHigh(v)), c);
    EXPECT_LE(double(GisRTreeHigh(v)) - double(GisRTreeLow(v)), std::fabs(c) * 2.4e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(OwnSchemaSqlite, LayerSqlRTree,
                         testing::Values(test_support::SqlSetup{SqlFamily::Native, SqlEngine::Sqlite, false},
                                         test_support::SqlSetup{SqlFamily::Native, SqlEngine::Sqlite, true}),
                         test_support::SqlSetupName);

}  // namespace
