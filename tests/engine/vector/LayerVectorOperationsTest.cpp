// Operations of the vector layer and its shapes beyond the store and the
// plain search: the index holds every shape whatever the scope, searches
// filtered by a DE-9IM relation to a shape (scan and index alike), a shape
// added again to its layer, a shape moved to a point (snapped to another
// layer), and clearing the selection.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/vector/GisLayerVector.h"

namespace {

TGIS_Shape* addPoint(TGIS_LayerVector& l, double x, double y) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({x, y});
  return s;
}

TGIS_Shape* addSquare(TGIS_LayerVector& l, double x, double y, double size) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePolygon);
  s->AddPart();
  for (const TGIS_Point& p : {TGIS_Point{x, y}, TGIS_Point{x, y + size}, TGIS_Point{x + size, y + size},
                              TGIS_Point{x + size, y}})
    s->AddPoint(p);
  return s;
}

}  // namespace

TEST(LayerVectorOperations, IndexHoldsEveryShapeWhateverTheScope) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("A", gisFieldTypeNumber, 5, 0);
  for (int k = 0; k < 100; ++k) l.SetField(addPoint(l, 10.0 * (k % 10), 10.0 * (k / 10)), "A", int32_t(k));
  l.RecalcExtent();
  // The index is built while the scope hides half the layer and the scope
  // extent a corner of it.
  l.IsModified = false;
  l.Scope = "A < 50";
  l.ScopeExtent = {0, 0, 25, 25};
  l.setUseRTree(true);
  ASSERT_TRUE(l.getUseRTree());
  EXPECT_EQ(l.Scope, "A < 50");
  EXPECT_EQ(l.ScopeExtent.XMax, 25);
  EXPECT_FALSE(l.IsModified);
  EXPECT_EQ(l.getRTree()->getEntryCount(), 100);
  l.Scope.clear();
  l.ScopeExtent = GisNoWorld();
  for (int k = 0; k < 100; k += 9) {
    const double x = 10.0 * (k % 10), y = 10.0 * (k / 10);
    TGIS_Shape* s = l.FindFirst({x - 1, y - 1, x + 1, y + 1});
    EXPECT_TRUE(l.getIndexSearch());
    ASSERT_NE(s, nullptr) << k;
    EXPECT_EQ(s->getUid(), k + 1);
  }
}

TEST(LayerVectorOperations, RelationFilterOnScanAndIndex) {
  // A 20 x 20 grid of unit squares, square (i, j) at [i, i + 1] x [j, j + 1]
  // with uid 20 j + i + 1; the relation shape is [2.5, 5.5]^2.
  TGIS_LayerVector l;
  l.Open();
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) addSquare(l, i, j, 1);
  l.RecalcExtent();
  TGIS_ShapePolygon relation;
  relation.AddPart();
  for (const TGIS_Point& p : {TGIS_Point{2.5, 2.5}, TGIS_Point{2.5, 5.5}, TGIS_Point{5.5, 5.5},
                              TGIS_Point{5.5, 2.5}})
    relation.AddPoint(p);

  // The expected answers from the intervals alone.
  auto meetsOpen = [](int i) { return i + 1 > 2.5 && i < 5.5; };
  auto inside = [](int i) { return i >= 2.5 && i + 1 <= 5.5; };
  auto apart = [](int i) { return i + 1 < 2.5 || i > 5.5; };
  struct Case {
    const char* pattern;
    std::function<bool(int, int)> holds;
  } cases[] = {
      {"T********", [&](int i, int j) { return meetsOpen(i) && meetsOpen(j); }},
      {"T*****FF*", [&](int i, int j) { return inside(i) && inside(j); }},
      {"FF*FF****", [&](int i, int j) { return apart(i) || apart(j); }},
  };
  const TGIS_Extent window{2, 2, 6, 6};  // a 25th of the layer: the index
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::set<int32_t> all, inWindow;
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 20; ++i) {
        if (!c.holds(i, j)) continue;
        all.insert(20 * j + i + 1);
        if (i >= 1 && i <= 6 && j >= 1 && j <= 6) inWindow.insert(20 * j + i + 1);
      }
    std::set<int32_t> scan, window0, index;
    for (l.MoveFirst(GisWholeWorld(), "", &relation, c.pattern, true); !l.Eof(); l.MoveNext())
      scan.insert(l.Shape()->getUid());
    EXPECT_EQ(scan, all);
    for (TGIS_Shape* s = l.FindFirst(window, "", &relation, c.pattern, true); s; s = l.FindNext())
      window0.insert(s->getUid());
    EXPECT_FALSE(l.getIndexSearch());
    EXPECT_EQ(window0, inWindow);
    l.setUseRTree(true);
    for (TGIS_Shape* s = l.FindFirst(window, "", &relation, c.pattern, true); s; s = l.FindNext())
      index.insert(s->getUid());
    EXPECT_TRUE(l.getIndexSearch());
    EXPECT_EQ(index, inWindow);
    l.setUseRTree(false);
  }
  // With a query the two filters both apply; a plain search afterwards has
  // no relation left.
  std::set<int32_t> both;
  for (l.MoveFirst(GisWholeWorld(), "GIS_UID > 60", &relation, "T********", true); !l.Eof();
       l.MoveNext())
    both.insert(l.Shape()->getUid());
  EXPECT_EQ(both, (std::set<int32_t>{63, 64, 65, 66, 83, 84, 85, 86, 103, 104, 105, 106}));
  int32_t plain = 0;
  for (l.MoveFirst(GisWholeWorld()); !l.Eof(); l.MoveNext()) ++plain;
  EXPECT_EQ(plain, 400);
}

TEST(LayerVectorOperations, AddToLayerCopiesTheShapeAsANewFeature) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("N", gisFieldTypeNumber, 5, 0);
  l.AddField("S", gisFieldTypeString, 8, 0);
  l.AddField("D", gisFieldTypeDate, 10, 0);
  l.setUseRTree(true);
  TGIS_Shape* a = addSquare(l, 10, 10, 2);
  addPoint(l, 50, 50);
  l.SetField(a, "N", int32_t(5));
  l.SetField(a, "S", "x");
  l.IsModified = false;

  TGIS_Shape* b = a->AddToLayer();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->getUid(), 3);
  EXPECT_TRUE(b->getAdded());
  EXPECT_TRUE(b->getEditable());
  EXPECT_TRUE(l.IsModified);
  EXPECT_EQ(l.GetShape(3), b);
  EXPECT_DOUBLE_EQ(b->Area(), 4);
  EXPECT_EQ(l.GetFieldEx(b, "N").AsInteger(), 5);
  EXPECT_EQ(l.GetFieldEx(b, "S").AsString(), "x");
  // A field without a value stays without one.
  EXPECT_TRUE(l.GetFieldEx(b, "D").IsEmptyOrNull());
  // In the index: a small window finds both.
  std::set<int32_t> found;
  for (TGIS_Shape* s = l.FindFirst({9, 9, 11, 11}); s; s = l.FindNext()) found.insert(s->getUid());
  EXPECT_TRUE(l.getIndexSearch());
  EXPECT_EQ(found, (std::set<int32_t>{1, 3}));
  // A shape of no layer has none to join.
  TGIS_ShapePoint alone;
  EXPECT_EQ(alone.AddToLayer(), nullptr);
}

TEST(LayerVectorOperations, SetPositionMovesTheCentroidToThePoint) {
  // Both layers shown in a viewer (a layer in no viewer has no visible
  // shapes to snap to); the second, a line along y = 10, to snap to.
  TGIS_Viewer viewer;
  auto* own = new TGIS_LayerVector();
  auto* snap = new TGIS_LayerVector();
  viewer.Add(own);
  viewer.Add(snap);
  TGIS_LayerVector& l = *own;
  TGIS_Shape* square = addSquare(l, 0, 0, 2);
  TGIS_Shape* point = addPoint(l, 1, 1);
  TGIS_Shape* line = l.CreateShape(gisShapeTypeArc);
  line->AddPart();
  line->AddPoint({0, 0});
  line->AddPoint({4, 0});
  TGIS_Shape* empty = l.CreateShape(gisShapeTypeArc);
  TGIS_Shape* rail = snap->CreateShape(gisShapeTypeArc);
  rail->AddPart();
  rail->AddPoint({0, 10});
  rail->AddPoint({20, 10});

  struct Case {
    const char* what;
    TGIS_Shape* shape;
    TGIS_Point target;
    TGIS_LayerVector* layer;
    double tolerance;
    TGIS_Point centroid;
  } cases[] = {
      {"square", square, {10, 20}, nullptr, 0, {10, 20}},
      {"point", point, {-5, 6}, nullptr, 0, {-5, 6}},
      {"line", line, {7, 7}, nullptr, 0, {7, 7}},
      {"empty shape", empty, {3, 4}, nullptr, 0, {3, 4}},
      {"snapped", point, {5, 9.5}, snap, 1, {5, 10}},
      {"out of reach", square, {5, 8.5}, snap, 1, {5, 8.5}},
      // Within reach of itself only: a shape never snaps to itself.
      {"not to itself", point, {5.3, 10.6}, own, 1, {5.3, 10.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double area = c.shape->Area(), length = c.shape->Length();
    c.shape->SetPosition(c.target, c.layer, c.tolerance);
    const TGIS_Point m = c.shape->Centroid();
    EXPECT_NEAR(m.X, c.centroid.X, 1e-12);
    EXPECT_NEAR(m.Y, c.centroid.Y, 1e-12);
    EXPECT_NEAR(c.shape->Area(), area, 1e-12);
    if (c.shape != empty) {
      EXPECT_NEAR(c.shape->Length(), length, 1e-12);
    }
    // The extent follows the points.
    const TGIS_Extent e = c.shape->getExtent();
    EXPECT_TRUE(e.XMin <= m.X && m.X <= e.XMax && e.YMin <= m.Y && m.Y <= e.YMax);
  }
  EXPECT_EQ(empty->GetFirstPoint().X, 3);
  EXPECT_EQ(empty->GetFirstPoint().Y, 4);
}

TEST(LayerVectorOperations, DeselectAndDeselectAll) {
  TGIS_LayerVector l;
  l.Open();
  for (int k = 0; k < 4; ++k) addPoint(l, k, k)->setSelected(k != 1);
  EXPECT_TRUE(l.HasSelectedShapes());
  l.Deselect(3);
  l.Deselect(42);  // no such shape: nothing
  std::vector<bool> selected;
  for (int32_t uid = 1; uid <= 4; ++uid) selected.push_back(l.GetShape(uid)->getSelected());
  EXPECT_EQ(selected, (std::vector<bool>{true, false, false, true}));
  l.DeselectAll();
  EXPECT_FALSE(l.HasSelectedShapes());
}
