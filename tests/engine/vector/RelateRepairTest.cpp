// Relations, the shape's relation and overlay wrappers, repair, convex hull
// and buffer: the behaviours that GEOS does not judge (patterns, caching,
// degenerate operands, the in-place results, field copying, progress).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include <sys/resource.h>

#include "VectorTestLayer.h"
#include "engine/core/GisDefs.h"
#include "engine/vector/GisBufferCurve.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeFields.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

using Pts = std::vector<TGIS_Point>;

std::unique_ptr<TGIS_Shape> poly(const std::vector<Pts>& rings, TGIS_LayerVectorContract* layer = nullptr) {
  auto s = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
  for (const Pts& r : rings) {
    s->AddPart();
    for (const TGIS_Point& p : r) static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(p);
  }
  return s;
}

std::unique_ptr<TGIS_Shape> make(TGIS_ShapeType kind, const Pts& pts) {
  auto s = GisCreateShape(kind);
  s->AddPart();
  for (const TGIS_Point& p : pts) s->AddPoint(p);
  return s;
}

// A line of several parts.
std::unique_ptr<TGIS_Shape> multiArc(const std::vector<Pts>& parts) {
  auto s = GisCreateShape(gisShapeTypeArc);
  for (const Pts& part : parts) {
    s->AddPart();
    for (const TGIS_Point& p : part) s->AddPoint(p);
  }
  return s;
}

Pts box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}; }

double area(const TGIS_Shape& s) { return s.Area(); }

TEST(Relate, PatternEdgesAndTransposition) {
  auto sq = poly({box(0, 0, 10, 10)});
  auto pt = make(gisShapeTypePoint, {{5, 0}});
  TGIS_Topology t;
  EXPECT_TRUE(t.Relate(sq.get(), pt.get(), ""));
  EXPECT_FALSE(t.Relate(nullptr, pt.get(), ""));
  // A point on an edge: II false, IB true, IE false.
  EXPECT_FALSE(t.Relate(pt.get(), sq.get(), "T"));
  EXPECT_TRUE(t.Relate(pt.get(), sq.get(), "*T"));
  EXPECT_FALSE(t.Relate(pt.get(), sq.get(), "**T"));
  EXPECT_FALSE(t.Within(pt.get(), sq.get()));
  // Contains (polygon, point) is the transposed pattern, "T*F**F".
  auto in = make(gisShapeTypePoint, {{5, 5}});
  EXPECT_TRUE(t.Contains(sq.get(), in.get()));
  EXPECT_EQ(t.LastTransposed, "T*F**F");
  EXPECT_EQ(t.Contains(sq.get(), in.get()), t.Within(in.get(), sq.get()));
  // Lower-case and characters beyond the ninth.
  EXPECT_TRUE(t.Relate(in.get(), sq.get(), "t*f**fxyzT"));
}

TEST(Relate, DegeneratePolygonUsesItsSubstitute) {
  auto flat = poly({{{0, 0}, {0, 1e-13}, {1e-13, 1e-13}}});
  auto other = poly({box(5, 5, 6, 6)});
  TGIS_Topology t;
  EXPECT_TRUE(t.Relate(flat.get(), other.get(), "FF*FF"));
  EXPECT_FALSE(t.Relate(flat.get(), other.get(), "T"));
}

TEST(Relate, PreparedShapeFollowsThePreparation) {
  auto x = poly({box(0, 0, 10, 10)});
  auto y = poly({box(20, 20, 30, 30)});
  auto p = make(gisShapeTypePoint, {{25, 25}});
  TGIS_Topology t;
  t.RelatePrepare(x.get());
  EXPECT_FALSE(t.Within(p.get(), x.get()));
  EXPECT_TRUE(t.PreparedContour != nullptr);
  t.RelatePrepare(y.get());
  EXPECT_TRUE(t.Within(p.get(), y.get()));
  // The prepared polygon noded against many others keeps its own contour.
  const int64_t before = t.PreparedContour->VertexTotal();
  for (int i = 0; i < 5; ++i) {
    auto q = poly({box(25 + i, 15, 26 + i, 35)});
    EXPECT_TRUE(t.Intersect(q.get(), y.get()));
  }
  EXPECT_EQ(t.PreparedContour->VertexTotal(), before);
}

TEST(Relate, PredicatesOnTheTextbookPairs) {
  TGIS_Topology t;
  auto l1 = make(gisShapeTypeArc, {{0, 0}, {10, 10}});
  auto l2 = make(gisShapeTypeArc, {{0, 10}, {10, 0}});
  auto l3 = make(gisShapeTypeArc, {{10, 10}, {20, 0}});
  EXPECT_TRUE(t.Cross(l1.get(), l2.get()));
  EXPECT_TRUE(t.Touch(l1.get(), l3.get()));
  EXPECT_FALSE(t.Cross(l1.get(), l3.get()));
  auto a = poly({box(0, 0, 1, 1)});
  auto b = poly({box(1, 0, 2, 1)});
  EXPECT_TRUE(t.Touch(a.get(), b.get()));
  EXPECT_FALSE(t.Overlap(a.get(), b.get()));
  // The holes: inside the hole is not within, the filler is not within.
  auto donut = poly({box(0, 0, 10, 10), box(4, 4, 6, 6)});
  auto around = poly({box(3, 3, 7, 7)});
  auto filler = poly({box(4, 4, 6, 6)});
  EXPECT_FALSE(t.Within(around.get(), donut.get()));
  EXPECT_FALSE(t.Within(filler.get(), donut.get()));
  EXPECT_TRUE(t.Touch(filler.get(), donut.get()));
}

TEST(Relate, CrossingsInRingOrder) {
  auto a = poly({box(0, 0, 10, 10)});
  auto b = poly({box(5, -5, 15, 5)});
  TGIS_Topology t;
  auto list = t.GetCrossings(a.get(), b.get());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->getCount(), 2);
  auto far = poly({box(50, 50, 60, 60)});
  EXPECT_FALSE(t.GetCrossings(a.get(), far.get()));
  auto pts = make(gisShapeTypeMultiPoint, {{5, 5}, {50, 5}, {0, 3}});
  auto inside = t.GetCrossings(pts.get(), a.get());
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->getCount(), 1);  // "T": interiors meet, the boundary point is not kept
}

TEST(ShapeRelations, WrappersAndNilShapes) {
  auto sq = poly({box(0, 0, 10, 10)});
  auto pt = make(gisShapeTypePoint, {{5, 5}});
  EXPECT_TRUE(sq->Disjoint(nullptr));
  EXPECT_FALSE(sq->Intersect(nullptr));
  EXPECT_TRUE(sq->Contains(pt.get()));
  EXPECT_TRUE(pt->Within(sq.get()));
  auto edge = make(gisShapeTypePoint, {{10, 5}});
  EXPECT_TRUE(sq->Touch(edge.get()));
  EXPECT_TRUE(edge->Touch(sq.get()));
  EXPECT_FALSE(sq->GetCrossings(nullptr));
}

TEST(ShapeRelations, InsideTests) {
  auto sq = poly({box(0, 0, 10, 10)});
  EXPECT_TRUE(sq->IsInsideExtent({-1, -1, 11, 11}, gisInsideTypeFull));
  EXPECT_FALSE(sq->IsInsideExtent({10, 0, 20, 10}, gisInsideTypePartial));  // edge only
  EXPECT_TRUE(sq->IsInsideExtent({4, 4, 6, 6}, gisInsideTypePartial));       // no vertex inside
  auto line = make(gisShapeTypeArc, {{-5, 5}, {15, 5}});
  EXPECT_TRUE(line->IsInsideExtent({4, 0, 6, 10}, gisInsideTypePartial));
  EXPECT_TRUE(sq->IsInsideCircle({5, 5}, 1, gisInsideTypePartial));  // centre inside
  EXPECT_FALSE(sq->IsInsideCircle({5, 5}, 1, gisInsideTypeFull));
  auto small = poly({box(2, 2, 3, 3)});
  EXPECT_TRUE(small->IsInsidePolygon(sq.get(), gisInsideTypeFull));
  auto p = make(gisShapeTypePoint, {{5, 0}});
  auto seg = make(gisShapeTypeArc, {{0, 0}, {10, 0}});
  EXPECT_TRUE(p->IsCommonPoint(seg.get()));
  EXPECT_TRUE(seg->IsCommonPoint(p.get()));
  auto beyond = make(gisShapeTypePoint, {{15, 0}});
  EXPECT_FALSE(seg->IsCommonPoint(beyond.get()));
}

TEST(ShapeRelations, OverlaysInPlace) {
  auto a = poly({box(0, 0, 1, 1)});
  auto b = poly({box(5, 5, 6, 6)});
  auto r = a->Union(b.get(), false);
  EXPECT_EQ(r.get(), a.get());
  EXPECT_EQ(a->GetNumParts(), 2);
  auto c = poly({box(0, 0, 1, 1)});
  auto far = poly({box(3, 3, 4, 4)});
  c->Intersection(far.get(), false);
  EXPECT_TRUE(c->getIsEmpty());
  // A union without a result of one kind leaves the shape as it was.
  auto d = poly({box(0, 0, 2, 2)});
  auto pt = make(gisShapeTypePoint, {{9, 9}});
  auto none = d->Union(pt.get(), false);
  EXPECT_FALSE(none);
  EXPECT_DOUBLE_EQ(area(*d), 4);
  auto sym = d->SymmetricalDifference(pt.get(), false);
  EXPECT_FALSE(sym);
  EXPECT_DOUBLE_EQ(area(*d), 4);
  // A difference with a point takes nothing away.
  auto diff = d->Difference(pt.get(), true);
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->getShapeType(), gisShapeTypePolygon);
  EXPECT_DOUBLE_EQ(area(*diff.get()), 4);
}

// A layer with fields for CopyFields.
class FieldsLayer : public TestLayer, public TGIS_LayerFieldsContract {
public:
  std::vector<std::string> Names;
  std::vector<bool> Excluded, ReadOnly;
  std::map<std::pair<const TGIS_Shape*, std::string>, TGIS_Variant> Values;
  int32_t fieldCount() const override { return int32_t(Names.size()); }
  std::string fieldName(int32_t i) const override { return Names.at(size_t(i)); }
  bool fieldExcluded(int32_t i) const override { return Excluded.at(size_t(i)); }
  bool fieldReadOnly(int32_t i) const override { return ReadOnly.at(size_t(i)); }
  void setFieldReadOnly(int32_t i, bool v) override { ReadOnly.at(size_t(i)) = v; }
  int32_t FindField(const std::string& n) const override {
    for (size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == n) return int32_t(i);
    return -1;
  }
  TGIS_Variant GetField(const TGIS_Shape& s, const std::string& n) override { return Values[{&s, n}]; }
  void SetField(TGIS_Shape& s, const std::string& n, const TGIS_Variant& v) override {
    if (ReadOnly.at(size_t(FindField(n)))) throw std::runtime_error("read-only");
    Values[{&s, n}] = v;
  }
};

TEST(ShapeRelations, CopyFieldsByName) {
  FieldsLayer src, dst;
  src.Names = {"NAME", "SKIP", "AREA"};
  src.Excluded = {false, true, false};
  src.ReadOnly = {false, false, false};
  dst.Names = {"AREA", "SKIP", "OTHER"};
  dst.Excluded = {false, false, false};
  dst.ReadOnly = {true, false, false};
  auto a = poly({box(0, 0, 1, 1)}, &src);
  auto b = poly({box(0, 0, 1, 1)}, &dst);
  src.Values[{a.get(), "AREA"}] = TGIS_Variant(12.5);
  src.Values[{a.get(), "SKIP"}] = TGIS_Variant(int32_t(7));
  b->CopyFields(a.get());
  const TGIS_Variant got = dst.Values[{b.get(), "AREA"}];
  EXPECT_DOUBLE_EQ(got.AsDouble(), 12.5);  // a read-only field still receives
  EXPECT_TRUE(dst.ReadOnly[0]);
  EXPECT_EQ(dst.Values.count({b.get(), "SKIP"}), 0u);
  b->CopyFields(nullptr);
}

TEST(Repair, FixCheckAndPartStatus) {
  TGIS_Topology t;
  auto bow = poly({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
  auto fixed = t.FixShape(bow.get(), true);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->GetNumParts(), 2);
  auto ccw = poly({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}});
  EXPECT_FALSE(t.CheckShape(ccw.get()));
  t.FixShape(ccw.get(), false);
  EXPECT_TRUE(t.CheckShape(ccw.get()));
  auto dup = poly({{{0, 0}, {0, 10}, {0, 10}, {10, 10}, {10, 0}}});
  EXPECT_FALSE(t.CheckShape(dup.get()));
  auto donut = poly({box(0, 0, 10, 10), {{4, 4}, {6, 4}, {6, 6}, {4, 6}}});
  int32_t enclosing = 7;
  EXPECT_EQ(t.PartStatus(donut.get(), 1, enclosing), -1);
  EXPECT_EQ(enclosing, 0);
  EXPECT_EQ(t.PartStatus(donut.get(), 0, enclosing), 0);
  EXPECT_EQ(t.PartStatus(donut.get(), 5, enclosing), 0);
  EXPECT_EQ(t.PartStatus(nullptr, 0, enclosing), 0);
  auto pt = make(gisShapeTypePoint, {{1, 1}});
  EXPECT_FALSE(t.FixShape(pt.get(), true));
}

// A check, or a repair into a new shape, leaves its source as it was: a
// counter-clockwise square stays unmarked, so later overlays still orient
// it (intersection with the square 2..6 is 4, the union 28).
TEST(Repair, ChecksAndRepairsIntoANewShapeLeaveTheSource) {
  struct Case {
    const char* name;
    std::function<void(TGIS_Topology&, TGIS_Shape*)> step;
  };
  const Case cases[] = {
      {"CheckShape", [](TGIS_Topology& t, TGIS_Shape* s) { EXPECT_FALSE(t.CheckShape(s)); }},
      {"FixShape into a new shape",
       [](TGIS_Topology& t, TGIS_Shape* s) {
         auto r = t.FixShape(s, true);
         ASSERT_TRUE(r);
         EXPECT_TRUE(r->getFixed());
         EXPECT_NE(r.get(), s);
       }},
      {"FixShapeEx into a new shape",
       [](TGIS_Topology& t, TGIS_Shape* s) {
         bool changed = false;
         t.FixShapeEx(s, true, changed);
         EXPECT_TRUE(changed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ccw = poly({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}});
    const auto before = ccw->getGeometry();
    TGIS_Topology t;
    c.step(t, ccw.get());
    EXPECT_FALSE(ccw->getFixed());
    EXPECT_EQ(ccw->getGeometry(), before);
    auto other = poly({box(2, 2, 6, 6)});
    TGIS_Topology u;
    auto inter = u.Intersection(ccw.get(), other.get());
    ASSERT_TRUE(inter);
    EXPECT_NEAR(area(*inter), 4, 1e-12);
    auto uni = u.Union(ccw.get(), other.get());
    ASSERT_TRUE(uni);
    EXPECT_NEAR(area(*uni), 28, 1e-12);
    EXPECT_FALSE(t.CheckShape(ccw.get()));
  }
  // Repaired in place, the shape is the normal form and marked so.
  auto ccw = poly({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}});
  TGIS_Topology t;
  t.FixShape(ccw.get(), false);
  EXPECT_TRUE(ccw->getFixed());
  EXPECT_TRUE(t.CheckShape(ccw.get()));
}

// A ring that runs into its hole and back along the same stretch (a slit
// of no width) repairs into the outer ring and the hole: the slit leaves no
// ring of two vertices or of no area behind.
TEST(Repair, ASlitBecomesTheHoleItLeadsTo) {
  const std::vector<Pts> slits = {
      {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 0}, {5, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}, {5, 3}, {5, 0}},
      // The slit bends on its way to the hole.
      {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 0}, {4, 1}, {5, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3},
       {5, 3}, {4, 1}, {5, 0}},
  };
  for (const Pts& ring : slits) {
    SCOPED_TRACE(ring.size());
    for (bool createNew : {true, false}) {
      auto shape = poly({ring});
      TGIS_Topology t;
      auto r = t.FixShape(shape.get(), createNew);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->GetNumParts(), 2);
      for (int32_t p = 0; p < r->GetNumParts(); ++p) EXPECT_GE(r->GetPartSize(p), 4);
      EXPECT_NEAR(area(*r.get()), 84, 1e-9);
      EXPECT_NEAR(r->Length(), 40 + 16, 1e-9);
    }
  }
}

// Spikes collapse in rings only: a line that runs back over itself keeps
// every vertex and its whole length through FixShape (which the editor
// runs when editing ends), however it is cut into parts.
TEST(Repair, LinesKeepTheirDoubledSegments) {
  const std::vector<Pts> lines = {
      {{0, 0}, {10, 0}, {0, 0}, {0, 10}},
      {{0, 0}, {10, 0}, {5, 0}},
      {{0, 0}, {10, 0}, {0, 0}},
      {{0, 5}, {0, 0}, {10, 0}, {0, 0}, {0, 10}},
  };
  for (const Pts& pts : lines) {
    SCOPED_TRACE(pts.size());
    auto arc = make(gisShapeTypeArc, pts);
    const double length = arc->Length();
    for (bool createNew : {true, false}) {
      TGIS_Topology t;
      auto r = t.FixShape(arc.get(), createNew);
      ASSERT_TRUE(r);
      EXPECT_NEAR(r->Length(), length, 1e-12);
      int32_t n = 0;
      for (int32_t p = 0; p < r->GetNumParts(); ++p) n += r->GetPartSize(p);
      EXPECT_GE(n, int32_t(pts.size()));
    }
  }
  // A ring's spike still collapses.
  auto spiky = poly({{{0, 0}, {0, 4}, {2, 4}, {2, 6}, {2, 4}, {4, 4}, {4, 0}}});
  TGIS_Topology t;
  auto r = t.FixShape(spiky.get(), true);
  ASSERT_TRUE(r);
  EXPECT_NEAR(area(*r.get()), 16, 1e-12);
  EXPECT_EQ(r->GetNumPoints(), 6);
}

// PartStatus answers from the rings' nesting, also for a polygon that the
// engine made or repaired (marked as normal form).
TEST(Repair, PartStatusOfRepairedAndOverlaidPolygons) {
  auto donut = [] { return poly({box(0, 0, 10, 10), {{4, 4}, {6, 4}, {6, 6}, {4, 6}}}); };
  auto hole = poly({box(4, 4, 6, 6)});
  auto square = poly({box(0, 0, 10, 10)});
  TGIS_Topology t;
  auto fixedInPlace = donut();
  t.FixShape(fixedInPlace.get(), false);
  auto fixedNew = t.FixShape(donut().get(), true);
  auto overlay = t.Difference(square.get(), hole.get());
  auto island = poly({box(0, 0, 10, 10), box(2, 2, 8, 8), box(4, 4, 6, 6)});
  t.FixShape(island.get(), false);
  struct Case {
    const char* name;
    const TGIS_Shape* shape;
    std::vector<std::pair<int32_t, int32_t>> statusAndEnclosing;
  };
  const Case cases[] = {
      {"repaired in place", fixedInPlace.get(), {{0, -1}, {-1, 0}}},
      {"repaired into a new shape", fixedNew.get(), {{0, -1}, {-1, 0}}},
      {"difference", overlay.get(), {{0, -1}, {-1, 0}}},
      {"island in a hole", island.get(), {{0, -1}, {-1, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.shape);
    EXPECT_TRUE(c.shape->getFixed());
    ASSERT_EQ(c.shape->GetNumParts(), int32_t(c.statusAndEnclosing.size()));
    for (int32_t part = 0; part < c.shape->GetNumParts(); ++part) {
      SCOPED_TRACE(part);
      int32_t enclosing = 99;
      EXPECT_EQ(t.PartStatus(c.shape, part, enclosing), c.statusAndEnclosing[size_t(part)].first);
      EXPECT_EQ(enclosing, c.statusAndEnclosing[size_t(part)].second);
    }
  }
}

TEST(Repair, ClearShape) {
  TGIS_Topology t;
  auto sq = poly({{{0, 0}, {0, 5}, {0, 10}, {10, 10}, {10, 0}}});
  auto r = t.ClearShape(sq.get(), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetPartSize(0), 5);  // four corners and the closing point
  auto two = make(gisShapeTypeArc, {{0, 0}, {1, 1}});
  auto r2 = t.ClearShape(two.get(), true);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->GetNumPoints(), 2);
  auto flat = poly({{{1, 1}, {1, 1}, {1, 1}}});
  EXPECT_THROW(t.ClearShape(flat.get(), true), EGIS_Exception);
}

TEST(Hull, SquareWithCentreAndTwoPoints) {
  TGIS_Topology t;
  auto m = make(gisShapeTypeMultiPoint, {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 5}});
  auto h = t.ConvexHull(m.get(), nullptr, false);
  ASSERT_TRUE(h);
  EXPECT_DOUBLE_EQ(h->Area(), 100);
  EXPECT_EQ(h->GetPartSize(0), 5);
  auto two = make(gisShapeTypeMultiPoint, {{0, 0}, {3, 4}});
  auto h2 = t.ConvexHull(two.get(), nullptr, false);
  ASSERT_TRUE(h2);
  EXPECT_EQ(h2->GetNumPoints() >= 2, true);
  auto empty = GisCreateShape(gisShapeTypeMultiPoint);
  EXPECT_FALSE(t.ConvexHull(empty.get(), nullptr, false));
}

TEST(Buffer, CasesAndProgress) {
  TGIS_Topology t;
  auto p = make(gisShapeTypePoint, {{0, 0}});
  auto c = t.MakeBuffer(p.get(), 0, false, 2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetPartSize(0), 37);  // 36 vertices and the closing point
  for (int32_t i = 0; i < 36; ++i) {
    const TGIS_Point q = c->GetPoint(0, i);
    EXPECT_NEAR(std::hypot(q.X, q.Y), 2, 1e-12);
  }
  auto line = make(gisShapeTypeArc, {{0, 0}, {10, 0}});
  EXPECT_FALSE(t.MakeBuffer(line.get(), 9, false, -1));
  auto copy = t.MakeBuffer(line.get(), 9, false, 0);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getShapeType(), gisShapeTypeArc);
  auto stadium = t.MakeBuffer(line.get(), 9, false, 1);
  ASSERT_TRUE(stadium);
  EXPECT_EQ(stadium->GetNumParts(), 1);
  EXPECT_NEAR(stadium->Area(), 20 + M_PI, 0.05);
  auto sq = poly({box(0, 0, 10, 10)});
  EXPECT_FALSE(t.MakeBuffer(sq.get(), 9, false, -6));
  // A polygon of one point repeated covers nothing: no buffer, as its
  // pieces (segments of length 0) give none.
  auto dot = GisCreateShape(gisShapeTypePolygon);
  dot->AddPart();
  for (int i = 0; i < 3; ++i) static_cast<TGIS_ShapePolygon*>(dot.get())->AddPointUnconditional({4, 5});
  EXPECT_FALSE(t.MakeBufferByPieces(dot.get(), 9, false, 2));
  EXPECT_FALSE(t.MakeBuffer(dot.get(), 9, false, 2));
  // Aborted through OnBusy: nil, and the end is reported.
  TGIS_Topology a;
  bool ended = false;
  a.OnBusy = [&](TObject*, int32_t pos, int32_t, bool& abort) {
    if (pos < 0) ended = true;
    abort = true;
  };
  Pts many;
  for (int i = 0; i < 2500; ++i) many.push_back({double(i), double(i % 2)});
  auto longLine = make(gisShapeTypeArc, many);
  EXPECT_FALSE(a.MakeBuffer(longLine.get(), 9, false, 1));
  EXPECT_TRUE(ended);
}

// A long line is buffered; a progress handler that runs overlays and
// buffers of its own on the same thread meanwhile (the buffer keeps its
// working lists for the thread's next call) changes nothing in either
// result, and progress stays within its range and ends with (-1, -1).
TEST(Buffer, LongLineUnchangedByOverlaysInTheProgressHandler) {
  Pts walk;
  double x = 0, y = 0, a = 0;
  for (int i = 0; i < 7000; ++i) {
    walk.push_back({x, y});
    a += std::sin(i * 0.7) * 0.9;
    x += 3 * std::cos(a);
    y += 3 * std::sin(a);
  }
  auto line = make(gisShapeTypeArc, walk);
  TGIS_Topology plain;
  auto want = plain.MakeBuffer(line.get(), 6, false, 4);
  ASSERT_TRUE(want);

  TGIS_Topology busy;
  auto sq1 = poly({box(0, 0, 10, 10)});
  auto sq2 = poly({box(5, 5, 15, 15)});
  auto small = make(gisShapeTypeArc, {{0, 0}, {10, 0}, {10, 10}, {3, -4}});
  auto smallBuffer = plain.MakeBuffer(small.get(), 6, false, 2);
  ASSERT_TRUE(smallBuffer);
  int32_t calls = 0, outside = 0;
  bool ended = false;
  busy.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool&) {
    if (pos == -1 && end == -1) {
      ended = true;
      return;
    }
    if (pos < 0 || pos > end) ++outside;
    if (++calls % 50 == 0) {
      TGIS_Topology other;
      auto u = other.Union(sq1.get(), sq2.get());
      ASSERT_TRUE(u);
      EXPECT_NEAR(u->Area(), 175, 1e-9);
      auto b = other.MakeBuffer(small.get(), 6, false, 2);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->GetNumPoints(), smallBuffer->GetNumPoints());
      EXPECT_EQ(b->Area(), smallBuffer->Area());
    }
  };
  auto got = busy.MakeBuffer(line.get(), 6, false, 4);
  ASSERT_TRUE(got);
  EXPECT_GT(calls, 50);
  EXPECT_EQ(outside, 0);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got->GetNumParts(), want->GetNumParts());
  ASSERT_EQ(got->GetNumPoints(), want->GetNumPoints());
  for (int32_t p = 0; p < want->GetNumParts(); ++p)
    for (int32_t i = 0; i < want->GetPartSize(p); ++i)
      ASSERT_TRUE(GisIsSamePoint(got->GetPoint(p, i), want->GetPoint(p, i))) << p << " " << i;
  EXPECT_GT(want->Area(), 0);
}

// Shapes on a layer that moves their points for the viewer: the buffer is
// made around the points as the viewer sees them and comes back on that
// layer, stored, so that reading it through the layer gives the viewer's
// coordinates once (a line's and a point's result used to be moved twice).
TEST(Buffer, OnAProjectingLayerTheResultIsShiftedOnce) {
  TestLayer layer;
  layer.ShiftX = 100;
  struct Case {
    const char* Name;
    TGIS_ShapeType Kind;
    Pts Points;  // viewer coordinates
    double D;
    double XMin, XMax;  // the result as the viewer sees it
  };
  const Case cases[] = {
      {"line", gisShapeTypeArc, {{100, 0}, {110, 0}}, 1, 99, 111},
      {"point", gisShapeTypePoint, {{105, 5}}, 2, 103, 107},
      {"square grown", gisShapeTypePolygon, box(100, 0, 104, 4), 1, 99, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto s = GisCreateShape(c.Kind, nullptr, {}, false, 0, &layer);
    s->AddPart();
    for (const TGIS_Point& p : c.Points) {
      if (c.Kind == gisShapeTypePolygon)
        static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(p);
      else
        s->AddPoint(p);
    }
    TGIS_Topology t;
    auto r = t.MakeBuffer(s.get(), 9, false, c.D);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getLayer(), &layer);
    const TGIS_Extent e = r->getProjectedExtent();
    EXPECT_NEAR(e.XMin, c.XMin, 1e-9);
    EXPECT_NEAR(e.XMax, c.XMax, 1e-9);
    EXPECT_NEAR(r->getExtent().XMin, c.XMin - 100, 1e-9);  // stored
  }
}

// A distance so large that the outline's coordinates overflow is refused
// with the geometry error, not worked through with infinite cells.
TEST(Buffer, DistanceThatOverflowsTheOutlineIsRefused) {
  TGIS_Topology t;
  auto line = make(gisShapeTypeArc, {{0, 0}, {10, 0}, {10, 10}});
  auto point = make(gisShapeTypePoint, {{1e308, 0}});
  for (TGIS_Shape* s : {line.get(), point.get()}) {
    try {
      t.MakeBuffer(s, 9, false, 1.5e308);
      ADD_FAILURE() << "no exception";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.Message().rfind("0040", 0), 0u) << e.Message();  // error in geometry data
    }
  }
}

// A segment count whose circle cannot be held is refused as a bad
// parameter, by both constructions and for every kind of shape; a large one
// that can is used.
TEST(Buffer, SegmentsTooManyAreRefused) {
  TGIS_Topology t;
  auto line = make(gisShapeTypeArc, {{0, 0}, {10, 0}, {10, 10}});
  auto point = make(gisShapeTypePoint, {{1, 2}});
  auto square = poly({box(0, 0, 10, 10)});
  for (int32_t segments : {600000000, std::numeric_limits<int32_t>::max(), (1 << 20) + 1}) {
    for (TGIS_Shape* s : {line.get(), point.get(), square.get()}) {
      for (bool pieces : {false, true}) {
        SCOPED_TRACE(std::to_string(segments) + (pieces ? " pieces" : ""));
        try {
          if (pieces)
            t.MakeBufferByPieces(s, segments, false, 1);
          else
            t.MakeBuffer(s, segments, false, 1);
          ADD_FAILURE() << "no exception";
        } catch (const EGIS_Exception& e) {
          EXPECT_EQ(e.Message().rfind("0110", 0), 0u) << e.Message();  // invalid parameter
        } catch (const std::exception& e) {
          ADD_FAILURE() << "not the engine's error: " << e.what();
        }
      }
    }
  }
  auto round = t.MakeBuffer(point.get(), 2000, false, 1);
  ASSERT_TRUE(round);
  EXPECT_NEAR(std::fabs(round->Area()), M_PI, 1e-5);
  // Below that bound, a count whose curve the shape's turns would make
  // into millions of points (gigabytes of work) is refused as well, at
  // once; the plain buffers beside them are made.
  Pts zigzag200, zigzag10k;
  for (int i = 0; i < 10000; ++i) (i < 200 ? zigzag200 : zigzag10k).push_back({i * 3.0, (i % 2) * 20.0});
  zigzag10k.insert(zigzag10k.begin(), zigzag200.begin(), zigzag200.end());
  auto zig200 = make(gisShapeTypeArc, zigzag200);
  auto zig10k = make(gisShapeTypeArc, zigzag10k);
  struct Many {
    const char* name;
    TGIS_Shape* shape;
    int32_t segments;
    bool refused;
  };
  for (const Many& m : {Many{"a 200-point zigzag, 65536 segments", zig200.get(), 65536, true},
                        Many{"a 200-point zigzag, 1 << 20 segments", zig200.get(), 1 << 20, true},
                        Many{"a 10000-point zigzag, 2048 segments", zig10k.get(), 2048, true},
                        Many{"a 10000-point zigzag, 90 segments", zig10k.get(), 90, false},
                        Many{"a point, 65536 segments", point.get(), 65536, false}}) {
    SCOPED_TRACE(m.name);
    if (!m.refused) {
      auto b = t.MakeBuffer(m.shape, m.segments, false, 15);
      ASSERT_TRUE(b);
      EXPECT_GT(std::fabs(b->Area()), 0);
      continue;
    }
    for (bool pieces : {false, true}) {
      try {
        if (pieces)
          t.MakeBufferByPieces(m.shape, m.segments, false, 15);
        else
          t.MakeBuffer(m.shape, m.segments, false, 15);
        ADD_FAILURE() << "no exception";
      } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message().rfind("0110", 0), 0u) << e.Message();
      }
    }
  }
}

// A line running back and forth along one straight stretch, many times,
// stopping anywhere: its buffer is that of the stretch alone (one part, the
// same area and box). Along an axis, askew, and far from the origin, where
// the offsets of the two ways differ in their last bits (there a tolerance
// below the spacing of the numbers split the outline into slivers and lost
// whole steps of the line). The pieces of the two ways put their cap
// vertices at other angles (the template's fixed steps against the exact
// perpendicular of the segment), so off an axis the caps differ by up to the
// sag of a 5-degree half step: the outline by that sag, the area by the two
// half circles' length times it.
// The region a curve winds round, where it touches itself at one node (a
// hole whose corner lies on the outer ring, as far-out rounding makes
// them): an outer ring and a hole meeting at that node, each through it
// once, not one ring through it twice (which other programs refuse as a
// ring crossing itself). Both touch the other side's ring at (2, 0).
TEST(Buffer, RegionTouchingItselfIsCutAtTheNode) {
  gis_buffer::RingSet in, out;
  // Counter-clockwise round the square, with a clockwise diamond (wound
  // round once less: a hole) hanging from (2, 0).
  in.Pts = {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {3, 1}, {2, 0}, {4, 0}, {4, 4}, {0, 4}};
  in.Counts = {9};
  bool crowded = false;
  ASSERT_TRUE(gis_buffer::WindingRegion(in, 0, 0, 0, 1, out, crowded, [](int64_t, int64_t) { return true; }));
  ASSERT_EQ(out.Counts.size(), 2u);
  double areas[2] = {0, 0};
  for (size_t r = 0, at = 0; r < 2; at += static_cast<size_t>(out.Counts[r++])) {
    int twice = 0;
    for (int32_t i = 0; i < out.Counts[r]; ++i) {
      const TGIS_Point& p = out.Pts[at + static_cast<size_t>(i)];
      const TGIS_Point& q = out.Pts[at + static_cast<size_t>((i + 1) % out.Counts[r])];
      areas[r] += (q.X - p.X) * (q.Y + p.Y) / 2;  // clockwise positive
      if (p.X == 2 && p.Y == 0) ++twice;
    }
    EXPECT_EQ(twice, 1) << "ring " << r;
  }
  EXPECT_DOUBLE_EQ(areas[0], 16);  // the square, clockwise
  EXPECT_DOUBLE_EQ(areas[1], -2);  // the diamond, counter-clockwise
}

// Round ends of many short steps beside long edges (a straight line of
// 1,000 points, 16,384 segments a quadrant): the cells, sized by the long
// edges, each hold hundreds of the ends' steps. Their pairs are found by a
// sweep, so the curve is noded at once (before, it was refused as crowded
// and the pieces were united instead: 14 s and 1.25 GB) with work in
// proportion to its edges; the region is the line's buffer. Along x, along
// y (the sweep then runs along the other axis) and at a slant, and a
// zigzag whose joins are such round ends as well.
TEST(Buffer, RoundEndsOfManyStepsAreNodedAtOnce) {
  struct Case {
    const char* name;
    Pts line;
    int32_t segments;
    double d, area;
  };
  std::vector<Case> cases;
  {
    Pts along, up, slant;
    for (int i = 0; i < 1000; ++i) {
      along.push_back({double(i), 0});
      up.push_back({0, double(i)});
      slant.push_back({i * 0.6, i * 0.8});
    }
    const double band = 2 * 999, ends = M_PI;
    cases.push_back({"along x", along, 16384, 1, band + ends});
    cases.push_back({"along y", up, 16384, 1, band + ends});
    cases.push_back({"at a slant", slant, 16384, 1, band + ends});
    cases.push_back({"along x, a small distance", along, 16384, 0.01, band * 0.01 + ends * 1e-4});
  }
  {
    // Teeth 20 apart: the round joins stay apart, each a band of the two
    // segments and a disc at its vertex, less what the bands share.
    Pts zig;
    for (int i = 0; i < 40; ++i) zig.push_back({i * 3.0, (i % 2) * 20.0});
    cases.push_back({"zigzag", zig, 4096, 0.01, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gis_buffer::OffsetCurves curves(c.segments, c.d);
    gis_buffer::RingSet raw, region;
    curves.addLine(c.line.data(), static_cast<int32_t>(c.line.size()), raw);
    bool crowded = true;
    ASSERT_TRUE(gis_buffer::WindingRegion(raw, 0, M_PI * c.d * c.d, 0, std::ldexp(1.0, std::ilogb(c.d) - 16), region,
                                          crowded, [](int64_t, int64_t) { return true; }));
    EXPECT_FALSE(crowded);
    const int64_t edges = static_cast<int64_t>(raw.Pts.size());
    EXPECT_LE(gis_buffer::WindingPairsCompared(), 8 * edges) << edges << " edges";
    ASSERT_EQ(region.Counts.size(), 1u);
    double a = 0;
    for (size_t i = 0, n = region.Pts.size(); i < n; ++i) {
      const TGIS_Point& p = region.Pts[i];
      const TGIS_Point& q = region.Pts[(i + 1) % n];
      a += (q.X - p.X) * (q.Y + p.Y) / 2;  // clockwise positive
    }
    if (c.area > 0) EXPECT_NEAR(a, c.area, 1e-6 * c.area);
    // The same region as the shape's buffer.
    auto shape = make(gisShapeTypeArc, c.line);
    TGIS_Topology t;
    auto b = t.MakeBuffer(shape.get(), c.segments, false, c.d);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetNumParts(), 1);
    EXPECT_NEAR(std::fabs(b->Area()), a, 1e-9 * a);
  }
}

TEST(Buffer, BackAndForthAlongOneLineIsTheBufferOfItsSpan) {
  struct Case {
    const char* Name;
    TGIS_Point Origin, Step;
  };
  const Case cases[] = {
      {"along x", {0, 0}, {1, 0}},
      {"askew", {0, 0}, {0.3, 0.7}},
      {"askew, far out", {1e6, 2e6}, {0.31, -0.77}},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    for (int n : {5, 60, 3000}) {
      SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(n));
      Pts walk;
      int lo = 10, hi = 0;
      for (int i = 0; i < n; ++i) {
        const int k = std::uniform_int_distribution<int>(0, 10)(rng);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
        walk.push_back({c.Origin.X + k * c.Step.X, c.Origin.Y + k * c.Step.Y});
      }
      auto line = make(gisShapeTypeArc, walk);
      auto span = make(gisShapeTypeArc, {{c.Origin.X + lo * c.Step.X, c.Origin.Y + lo * c.Step.Y},
                                         {c.Origin.X + hi * c.Step.X, c.Origin.Y + hi * c.Step.Y}});
      TGIS_Topology t;
      auto got = t.MakeBuffer(line.get(), 9, false, 1);
      auto want = t.MakeBuffer(span.get(), 9, false, 1);
      ASSERT_TRUE(got);
      ASSERT_TRUE(want);
      const double sag = 1 - std::cos(std::numbers::pi / 36);
      EXPECT_EQ(got->GetNumParts(), 1);
      EXPECT_NEAR(got->Area(), want->Area(), 2 * std::numbers::pi * sag);
      const TGIS_Extent a = got->getExtent(), b = want->getExtent();
      EXPECT_NEAR(a.XMin, b.XMin, sag);
      EXPECT_NEAR(a.YMin, b.YMin, sag);
      EXPECT_NEAR(a.XMax, b.XMax, sag);
      EXPECT_NEAR(a.YMax, b.YMax, sag);
    }
  }
}

TEST(ArcTools, LoopsDuplicatesSnapAndSplit) {
  TGIS_Topology t;
  // A line crossing itself once keeps the way through the crossing.
  auto loop = make(gisShapeTypeArc, {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, -5}});
  auto r = t.FindAndDeleteLoops(loop.get(), true);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->GetNumPoints(), 3);
  EXPECT_TRUE(GisIsSamePoint(r->GetPoint(0, 1), {5, 0}));
  auto pt = make(gisShapeTypePoint, {{1, 1}});
  EXPECT_THROW(t.FindAndDeleteLoops(pt.get(), true), EGIS_Exception);

  // Duplicates: the same uid and layer is the arc itself.
  TestLayer layer;
  auto a = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 1, &layer);
  auto same = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 1, &layer);
  auto other = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 2, &layer);
  for (TGIS_Shape* s : {a.get(), same.get(), other.get()}) {
    s->AddPart();
    s->AddPoint({0, 0});
    s->AddPoint({5, 5});
  }
  int32_t index = -1;
  EXPECT_FALSE(t.ArcFind(a.get(), {same.get()}, index));
  EXPECT_TRUE(t.ArcFind(a.get(), {same.get(), other.get()}, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(t.FindSameOnList({nullptr, other.get()}, a.get()), 1);

  // Snapping: an end half a tolerance from another line's vertex moves.
  TGIS_Topology s;
  s.setTolerance(0.1);
  auto road = make(gisShapeTypeArc, {{0, 0}, {10, 0}});
  auto spur = make(gisShapeTypeArc, {{10.03, 0.03}, {10, 10}});
  auto spurL = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 9, nullptr);
  spurL->CopyGeometry(spur.get());
  auto moved = s.ArcMakeConnected(spurL.get(), {road.get()});
  ASSERT_TRUE(moved);
  EXPECT_TRUE(GisIsSamePoint(moved->GetPoint(0, 0), {10, 0}));
  auto far = make(gisShapeTypeArc, {{50, 50}, {60, 60}});
  EXPECT_FALSE(s.ArcMakeConnected(far.get(), {road.get()}));

  // Splitting: a line crossed once gives two parts sharing the crossing.
  auto line = make(gisShapeTypeArc, {{0, 0}, {10, 0}});
  // (another feature: a shape with the same uid, layer and base word is
  // taken for the arc itself)
  auto cut = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 5, nullptr);
  cut->AddPart();
  cut->AddPoint({5, -5});
  cut->AddPoint({5, 5});
  auto split = t.ArcSplitOnCross(line.get(), {cut.get()});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->GetNumParts(), 2);
  EXPECT_TRUE(GisIsSamePoint(split->GetPoint(0, 1), {5, 0}));
  EXPECT_TRUE(GisIsSamePoint(split->GetPoint(1, 0), {5, 0}));
  EXPECT_FALSE(t.ArcSplitOnCross(line.get(), {far.get()}));
}

TEST(Split, ByArc) {
  TGIS_Topology t;
  auto sq = poly({box(0, 0, 10, 10)});
  auto across = make(gisShapeTypeArc, {{3, -5}, {7, 15}});
  auto pieces = t.SplitByArc(sq.get(), across.get(), false);
  ASSERT_EQ(pieces.size(), 2u);
  double total = 0;
  for (const auto& p : pieces) {
    EXPECT_EQ(p->getShapeType(), gisShapeTypePolygon);
    total += p->Area();
    // The cut's ends are exact on both pieces.
    bool hasIn = false, hasOut = false;
    for (int32_t i = 0; i < p->GetPartSize(0); ++i) {
      const TGIS_Point q = p->GetPoint(0, i);
      hasIn = hasIn || (std::fabs(q.X - 4) < 1e-12 && q.Y == 0);
      hasOut = hasOut || (std::fabs(q.X - 6) < 1e-12 && q.Y == 10);
    }
    EXPECT_TRUE(hasIn && hasOut);
  }
  EXPECT_NEAR(total, 100, 1e-6);
  EXPECT_NEAR(pieces[0]->Area(), 50, 1e-6);

  auto touching = make(gisShapeTypeArc, {{10, -5}, {10, 15}});
  auto one = t.SplitByArc(sq.get(), touching.get(), false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0]->Area(), 100, 1e-6);

  auto pts = make(gisShapeTypeMultiPoint, {{0, 0}, {1, 9}, {9, 1}, {10, 10}, {5, 5}});
  auto diag = make(gisShapeTypeArc, {{-1, -1}, {11, 11}});
  auto groups = t.SplitByArc(pts.get(), diag.get(), false);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->GetNumPoints() + groups[1]->GetNumPoints(), 5);

  auto line = make(gisShapeTypeArc, {{0, 5}, {10, 5}});
  auto cutter = make(gisShapeTypeArc, {{5, 0}, {5, 10}});
  auto halves = t.SplitByArc(line.get(), cutter.get(), false);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_TRUE(GisIsSamePoint(halves[0]->GetLastPoint(), {5, 5}));
  EXPECT_TRUE(GisIsSamePoint(halves[1]->GetFirstPoint(), {5, 5}));

  auto point = make(gisShapeTypePoint, {{1, 1}});
  EXPECT_THROW(t.SplitByArc(point.get(), line.get(), false), EGIS_Exception);
  EXPECT_TRUE(t.SplitByArc(sq.get(), sq.get(), false).empty());
}

// A comb of the given number of teeth, 1 wide and 2 apart, standing from
// y = 0 to y = 10 with gaps down to y = 1.
Pts combOfTeeth(int teeth) {
  Pts comb{{0, 0}};
  for (int k = 0; k < teeth; ++k) {
    const double x = 2.0 * k;
    comb.push_back({x, 10});
    comb.push_back({x + 1, 10});
    if (k + 1 < teeth) {
      comb.push_back({x + 1, 1});
      comb.push_back({x + 2, 1});
    }
  }
  comb.push_back({2.0 * teeth - 1, 0});
  return comb;
}

// Processor time of this process in user mode, in seconds.
double userSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
}

// The points turned by an angle (degrees) about the origin, then moved by
// offset along both axes.
Pts turnedBy(const Pts& v, double degrees, double offset = 0) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  Pts o;
  o.reserve(v.size());
  for (const TGIS_Point& p : v) o.push_back({p.X * c - p.Y * s + offset, p.X * s + p.Y * c + offset});
  return o;
}

}  // namespace

// Splitters of several parts: parts that meet or cross cut together (their
// union is the cut), and what ends inside the shape without closing a cut
// is trimmed away, so it leaves no spike. Each case gives the pieces'
// areas (sorted) and their total perimeter: a spike would add its length
// twice.
TEST(Split, SplittersOfSeveralPartsAndLooseEnds) {
  struct Case {
    const char* name;
    std::vector<Pts> parts;
    std::vector<double> areas;
    double perimeter;
  };
  const std::vector<Case> cases = {
      {"two parts meeting end to end", {{{5, -1}, {5, 5}}, {{5, 5}, {5, 11}}}, {50, 50}, 60},
      {"two crossing parts", {{{5, -1}, {5, 11}}, {{-1, 5}, {11, 5}}}, {25, 25, 25, 25}, 80},
      {"a T", {{{5, -1}, {5, 11}}, {{5, 5}, {11, 5}}}, {25, 25, 50}, 70},
      {"a T, stem first", {{{5, 5}, {11, 5}}, {{5, -1}, {5, 11}}}, {25, 25, 50}, 70},
      {"an L of two parts", {{{5, -1}, {5, 5}}, {{5, 5}, {-1, 5}}}, {25, 75}, 60},
      {"a line ending inside", {{{5, -1}, {5, 5}}}, {100}, 40},
      {"a cut, then a loose end", {{{5, -1}, {5, 11}, {8, 11}, {8, 5}}}, {50, 50}, 60},
      {"a loose start, then a cut", {{{2, 5}, {2, 11}, {5, 11}, {5, -1}}}, {50, 50}, 60},
      {"a cut and a loose part", {{{5, -1}, {5, 11}}, {{7, 5}, {11, 5}}}, {50, 50}, 60},
      {"three arms drawn outwards from one inner point",
       {{{5, 5}, {5, -1}}, {{5, 5}, {-1, 8}}, {{5, 5}, {11, 8}}},
       {31.25, 31.25, 37.5},
       72.36067977499789},
      {"three arms drawn inwards to one inner point",
       {{{5, -1}, {5, 5}}, {{-1, 8}, {5, 5}}, {{11, 8}, {5, 5}}},
       {31.25, 31.25, 37.5},
       72.36067977499789},
      // The loop closes a triangle, a hole of the right piece touching its
      // border where the line crosses itself.
      {"a line crossing itself inside", {{{5, 11}, {5, 2}, {7, 5}, {2, -1}}},
       {0.6, 47.18333333333334, 52.21666666666666}, 76.22818534410574},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sq = poly({box(0, 0, 10, 10)});
    auto splitter = multiArc(c.parts);
    TGIS_Topology t;
    auto pieces = t.SplitByArc(sq.get(), splitter.get(), false);
    std::vector<double> areas;
    double perimeter = 0;
    for (const auto& p : pieces) {
      areas.push_back(std::fabs(p->Area()));
      perimeter += p->Length();
      // No vertex repeats the one before it.
      for (int32_t r = 0; r < p->GetNumParts(); ++r)
        for (int32_t i = 1; i < p->GetPartSize(r); ++i)
          EXPECT_FALSE(GisIsSamePoint(p->GetPoint(r, i - 1), p->GetPoint(r, i)));
    }
    std::sort(areas.begin(), areas.end());
    EXPECT_EQ(areas.size(), c.areas.size());
    for (size_t k = 0; k < std::min(areas.size(), c.areas.size()); ++k)
      EXPECT_NEAR(areas[k], c.areas[k], 1e-6);
    EXPECT_NEAR(perimeter, c.perimeter, 1e-6);
  }
  // Points are grouped by the same pieces: two crossing parts, four groups.
  auto pts = make(gisShapeTypeMultiPoint, {{0, 0}, {1, 9}, {9, 1}, {10, 10}, {8, 9}});
  auto cross = GisCreateShape(gisShapeTypeArc);
  for (const Pts& part : {Pts{{5, -1}, {5, 11}}, Pts{{-1, 5}, {11, 5}}}) {
    cross->AddPart();
    for (const TGIS_Point& p : part) cross->AddPoint(p);
  }
  TGIS_Topology t;
  auto groups = t.SplitByArc(pts.get(), cross.get(), false);
  std::vector<int32_t> sizes;
  for (const auto& g : groups) sizes.push_back(g->GetNumPoints());
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int32_t>{1, 1, 1, 2}));
}

// A region the splitter does not part stays one copy, whatever its parts;
// a ring of many vertices is cut without deepening the stack.
TEST(Split, UncutRegionsStayWholeAndLargeRingsAreCut) {
  TGIS_Topology t;
  auto two = poly({box(0, 0, 10, 10), box(20, 0, 30, 10)});
  auto away = make(gisShapeTypeArc, {{50, 50}, {60, 60}});
  auto kept = t.SplitByArc(two.get(), away.get(), false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->GetNumParts(), 2);
  EXPECT_NEAR(std::fabs(kept[0]->Area()), 200, 1e-9);
  // Cutting one of the parts gives its two halves and the other part.
  auto through = make(gisShapeTypeArc, {{5, -1}, {5, 11}});
  EXPECT_EQ(t.SplitByArc(two.get(), through.get(), false).size(), 3u);

  Pts circle;
  const int n = 250000;
  for (int i = 0; i < n; ++i)
    circle.push_back({1000 * std::cos(2 * M_PI * i / n), 1000 * std::sin(2 * M_PI * i / n)});
  auto big = poly({circle});
  auto cut = make(gisShapeTypeArc, {{0, -2000}, {0, 2000}});
  const auto halves = t.SplitByArc(big.get(), cut.get(), false);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_NEAR(std::fabs(halves[0]->Area()) + std::fabs(halves[1]->Area()), std::fabs(big->Area()), 1e-3);
}

// A line split where a splitter meets its end, or runs along it, gives
// pieces of some length only: every piece has two distinct ends and the
// pieces' lengths add up to the line's.
TEST(Split, LinePiecesHaveLength) {
  struct Case {
    const char* name;
    Pts line;
    std::vector<Pts> splitter;
    std::vector<double> lengths;
  };
  const std::vector<Case> cases = {
      {"through the start", {{0, 5}, {10, 5}}, {{{0, 0}, {0, 10}}}, {10}},
      {"through the end", {{0, 5}, {10, 5}}, {{{10, 0}, {10, 10}}}, {10}},
      {"along the whole line", {{0, 5}, {10, 5}}, {{{-1, 5}, {11, 5}}}, {10}},
      {"crossing parts, one along the line",
       {{0, 5}, {10, 5}},
       {{{5, -1}, {5, 11}}, {{-1, 5}, {11, 5}}},
       {5, 5}},
      {"along a stretch", {{0, 5}, {10, 5}}, {{{3, 5}, {6, 5}}}, {3, 3, 4}},
      {"through a vertex", {{0, 5}, {5, 5}, {10, 5}}, {{{5, 0}, {5, 10}}}, {5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = make(gisShapeTypeArc, c.line);
    auto splitter = multiArc(c.splitter);
    TGIS_Topology t;
    auto pieces = t.SplitByArc(line.get(), splitter.get(), false);
    std::vector<double> lengths;
    for (const auto& p : pieces) {
      EXPECT_FALSE(GisIsSamePoint(p->GetFirstPoint(), p->GetLastPoint()));
      lengths.push_back(p->Length());
    }
    std::sort(lengths.begin(), lengths.end());
    ASSERT_EQ(lengths.size(), c.lengths.size());
    for (size_t k = 0; k < lengths.size(); ++k) EXPECT_NEAR(lengths[k], c.lengths[k], 1e-9);
  }
}

// A cut that only joins a hole to the outer boundary (or holes to each
// other) parts nothing: unless a later cut completes it, the shape keeps
// its rings, with no slit along the cut. Each case gives the pieces'
// areas (sorted), their total perimeter and total ring count.
TEST(Split, CutsIntoAHoleThatPartNothingLeaveTheRings) {
  struct Case {
    const char* name;
    std::vector<Pts> rings;
    std::vector<Pts> splitter;
    std::vector<double> areas;
    double perimeter;
    int32_t rings_;
  };
  const Pts outer = box(0, 0, 10, 10);
  const Pts hole = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
  const Pts left = {{1, 4}, {3, 4}, {3, 6}, {1, 6}};
  const Pts right = {{7, 4}, {9, 4}, {9, 6}, {7, 6}};
  const std::vector<Case> cases = {
      {"into the hole, ending there", {outer, hole}, {{{5, -1}, {5, 5}}}, {84}, 56, 2},
      {"into the hole and out on the same side",
       {outer, hole},
       {{{4, -1}, {4, 5}, {6, 5}, {6, -1}}},
       {2 * 3, 78},
       56 + 12,
       2},
      {"through the hole and out", {outer, hole}, {{{5, -1}, {5, 11}}}, {42, 42}, 56 + 12, 2},
      {"into the hole, then out the right side",
       {outer, hole},
       {{{5, -1}, {5, 5}, {11, 5}}},
       {21, 63},
       56 + 12,
       2},
      {"from one hole to another, ending in the second",
       {outer, left, right},
       {{{2, -1}, {2, 5}, {8, 5}}},
       {92},
       40 + 16,
       3},
      {"into the hole, and a cut beside it",
       {outer, hole},
       {{{5, -1}, {5, 5}}, {{9, -1}, {9, 11}}},
       {10, 74},
       22 + 54,
       3},
      {"a cut, and into the hole beside it",
       {outer, hole},
       {{{9, -1}, {9, 11}}, {{5, -1}, {5, 5}}},
       {10, 74},
       22 + 54,
       3},
      {"two parts: into the hole, and out of it", {outer, hole}, {{{5, -1}, {5, 5}}, {{5, 5}, {5, 11}}},
       {42, 42}, 56 + 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = poly(c.rings);
    auto splitter = multiArc(c.splitter);
    TGIS_Topology t;
    auto pieces = t.SplitByArc(shape.get(), splitter.get(), false);
    std::vector<double> areas;
    double perimeter = 0;
    int32_t rings = 0;
    for (const auto& p : pieces) {
      areas.push_back(std::fabs(p->Area()));
      perimeter += p->Length();
      rings += p->GetNumParts();
    }
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(areas.size(), c.areas.size());
    for (size_t k = 0; k < areas.size(); ++k) EXPECT_NEAR(areas[k], c.areas[k], 1e-6);
    EXPECT_NEAR(perimeter, c.perimeter, 1e-6);
    EXPECT_EQ(rings, c.rings_);
  }
}

// A split takes its tolerance from its own operands: what an earlier
// operation on the same topology left (a split of a world-sized shape or
// one reaching far out, a union of world-sized shapes, the buffer of a
// world-long line) neither keeps a small shape from being cut nor joins
// its pieces. A tolerance the caller set is still used (the top edge bent
// down to the cut's end), whatever other operations ran on the topology
// between (each of them leaves the caller's tolerance where it was). Each
// case sets the caller's tolerance (if any), runs `before` (if any), then
// splits the shape, and gives the pieces' count and total area; the
// topology's tolerance is as before the split.
TEST(Split, ToleranceComesFromTheOperandsOnAReusedTopology) {
  using Before = std::function<void(TGIS_Topology&)>;
  struct Case {
    const char* name;
    double set;  // a tolerance the caller sets first (0: none)
    Before before;
    Pts shape;
    std::vector<Pts> splitter;
    size_t pieces;
    double area;
  };
  const Pts world = box(-2e7, -1e7, 2e7, 1e7);
  const Pts parcel = box(21.0, 52.0, 21.0001, 52.0001);
  const std::vector<Pts> parcelCut = {{{21.00005, 51.9999}, {21.00005, 52.0002}}};
  const std::vector<Pts> shortCut = {{{5, -1}, {5, 9.99}}};
  auto splitFirst = [](Pts shape, std::vector<Pts> splitter) -> Before {
    return [=](TGIS_Topology& t) {
      auto s = poly({shape});
      auto c = multiArc(splitter);
      t.SplitByArc(s.get(), c.get(), false);
    };
  };
  const Before worldSplit = splitFirst(world, {{{0, -2e7}, {0, 2e7}}});
  auto unionFirst = [](Pts a, Pts b) -> Before {
    return [=](TGIS_Topology& t) {
      auto x = poly({a});
      auto y = poly({b});
      t.Union(x.get(), y.get());
    };
  };
  const Before worldUnion = unionFirst(world, box(0, 0, 1e7, 1e7));
  auto bufferFirst = [](Pts line, double d) -> Before {
    return [=](TGIS_Topology& t) {
      auto l = make(gisShapeTypeArc, line);
      t.MakeBuffer(l.get(), 9, false, d);
    };
  };
  const Before unitUnion = unionFirst(box(0, 0, 1, 1), box(0.5, 0.5, 2, 2));
  const Before relate = [](TGIS_Topology& t) {
    auto a = poly({box(0, 0, 1, 1)});
    auto b = poly({box(0.5, 0.5, 2, 2)});
    t.Relate(a.get(), b.get(), "T********");
  };
  const Before fix = [](TGIS_Topology& t) {
    auto a = poly({box(0, 0, 1, 1)});
    t.FixShape(a.get(), true);
  };
  const Before buffer = bufferFirst({{0, 0}, {1, 1}}, 1);
  const Before bufferByPieces = [](TGIS_Topology& t) {
    auto l = make(gisShapeTypeArc, {{0, 0}, {1, 1}, {2, 0}});
    t.MakeBufferByPieces(l.get(), 9, false, 1);
  };
  const std::vector<Case> cases = {
      {"a parcel, fresh", 0, nullptr, parcel, parcelCut, 2, 1e-8},
      {"a parcel after the world", 0, worldSplit, parcel, parcelCut, 2, 1e-8},
      {"a parcel after a union of the world", 0, worldUnion, parcel, parcelCut, 2, 1e-8},
      {"a parcel after the buffer of a world-long line", 0, bufferFirst({{-2e7, 0}, {2e7, 1}}, 1e5), parcel,
       parcelCut, 2, 1e-8},
      {"a square after a splitter reaching far out", 0, splitFirst(box(0, 0, 10, 10), {{{5, -1e300}, {5, 1e300}}}),
       box(0, 0, 10, 10), {{{5.3, -11}, {5.3, 11}}}, 2, 100},
      {"a square after the world", 0, worldSplit, box(0, 0, 1e-3, 1e-3), {{{5e-4, -1}, {5e-4, 1}}}, 2, 1e-6},
      {"a cut stopping short, joined by the caller's tolerance", 0.1, nullptr, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after the world", 0.1, worldSplit, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a union of the world", 0.1, worldUnion, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a union", 0.1, unitUnion, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a relation", 0.1, relate, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a repair", 0.1, fix, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a buffer", 0.1, buffer, box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, after a buffer by pieces", 0.1, bufferByPieces, box(0, 0, 10, 10), shortCut, 2,
       99.95},
      {"the caller's tolerance, after all of them", 0.1,
       [&](TGIS_Topology& t) {
         for (const Before& b : {worldSplit, unitUnion, relate, fix, buffer, bufferByPieces}) b(t);
       },
       box(0, 0, 10, 10), shortCut, 2, 99.95},
      {"the caller's tolerance, clipped by a small shape", 0.1,
       unionFirst(box(0, 0, 0.01, 0.01), box(0.005, 0.005, 0.02, 0.02)), box(0, 0, 10, 10), shortCut, 2, 99.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGIS_Topology t;
    if (c.set > 0) t.setTolerance(c.set);
    if (c.before) c.before(t);
    auto shape = poly({c.shape});
    auto splitter = multiArc(c.splitter);
    const double kept = t.Tolerance;
    auto pieces = t.SplitByArc(shape.get(), splitter.get(), false);
    EXPECT_EQ(t.Tolerance, kept);
    EXPECT_EQ(pieces.size(), c.pieces);
    double area = 0;
    const TGIS_Extent e = shape->getProjectedExtent();
    for (const auto& p : pieces) {
      area += std::fabs(p->Area());
      for (int32_t k = 0; k < p->GetPartSize(0); ++k) {
        const TGIS_Point q = p->GetPoint(0, k);
        EXPECT_TRUE(q.X >= e.XMin && q.X <= e.XMax && q.Y >= e.YMin && q.Y <= e.YMax) << q.X << " " << q.Y;
      }
    }
    EXPECT_NEAR(area, c.area, c.area * 1e-9);
  }
  // Points: two on either side of the parcel's cut go into two groups.
  TGIS_Topology t;
  auto w = poly({world});
  auto wc = multiArc({{{0, -2e7}, {0, 2e7}}});
  t.SplitByArc(w.get(), wc.get(), false);
  auto pts = make(gisShapeTypeMultiPoint, {{21.00001, 52.00001}, {21.00009, 52.00009}});
  auto cut = multiArc(parcelCut);
  EXPECT_EQ(t.SplitByArc(pts.get(), cut.get(), false).size(), 2u);
}

// A comb turned to a diagonal, where every edge lies at 45 degrees and the
// pieces lie symmetric to the comb's vertices, gives the pieces of the
// upright comb turned (count, each area, each centroid turned back) about
// as quickly as the upright one: a point test falling back to every edge
// of the comb for such pieces takes seconds here instead of a fraction of
// one. Near the diagonal (44 degrees) as a check of the table itself.
TEST(Split, CombOnADiagonalGivesTheTurnedPiecesAsQuickly) {
  const int teeth = 8000;
  const Pts comb = combOfTeeth(teeth);
  const Pts cut = {{-1, 5}, {2.0 * teeth, 5}};
  auto cpu = userSeconds;
  struct Piece {
    double x, y, area;
    bool operator<(const Piece& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
  };
  // Each piece's area and centroid, the centroid turned back by the angle
  // (c, s: its cosine and sine), sorted along the comb.
  auto summary = [](const std::vector<std::unique_ptr<TGIS_Shape>>& pieces, double c, double s) {
    std::vector<Piece> out;
    for (const auto& p : pieces) {
      double a = 0, cx = 0, cy = 0;
      for (int32_t r = 0; r < p->GetNumParts(); ++r) {
        const int32_t n = p->GetPartSize(r);
        for (int32_t k = 0; k < n; ++k) {
          const TGIS_Point u = p->GetPoint(r, k), v = p->GetPoint(r, (k + 1) % n);
          const double w = u.X * v.Y - v.X * u.Y;
          a += w;
          cx += (u.X + v.X) * w;
          cy += (u.Y + v.Y) * w;
        }
      }
      cx /= 3 * a;
      cy /= 3 * a;
      out.push_back({cx * c + cy * s, -cx * s + cy * c, std::fabs(a / 2)});
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto shape = poly({comb});
  auto line = make(gisShapeTypeArc, cut);
  TGIS_Topology t;
  double c0 = cpu();
  const auto upright = summary(t.SplitByArc(shape.get(), line.get(), false), 1, 0);
  const double straight = cpu() - c0;
  ASSERT_EQ(upright.size(), size_t(teeth + 1));
  for (double degrees : {45.0, 135.0, 225.0, 315.0, 44.0}) {
    SCOPED_TRACE(degrees);
    const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
    auto turn = [&](const Pts& v) { return turnedBy(v, degrees); };
    auto turnedShape = poly({turn(comb)});
    auto turnedLine = make(gisShapeTypeArc, turn(cut));
    c0 = cpu();
    const auto pieces = t.SplitByArc(turnedShape.get(), turnedLine.get(), false);
    const double across = cpu() - c0;
    const auto turned = summary(pieces, c, s);
    ASSERT_EQ(turned.size(), upright.size());
    int wrong = 0;
    for (size_t k = 0; k < turned.size(); ++k) {
      // The turned comb's crossings are worked out from rounded
      // coordinates: to a billionth of the comb's length.
      const double near = 2e-9 * 2 * teeth;
      const bool same = std::fabs(turned[k].x - upright[k].x) < near && std::fabs(turned[k].y - upright[k].y) < near &&
                        std::fabs(turned[k].area - upright[k].area) < 1e-8 * upright[k].area;
      if (!same && wrong++ < 3)
        ADD_FAILURE() << "piece " << k << ": (" << turned[k].x << ", " << turned[k].y << ") area " << turned[k].area
                      << ", upright (" << upright[k].x << ", " << upright[k].y << ") area " << upright[k].area;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(across, 5 * straight + 0.5) << "upright " << straight << " s, turned " << across << " s";
  }
}

// A comb with a hole in each tooth's top, cut across the teeth below the
// holes: each hole goes into its tooth's top piece (two rings, area 5 less
// the hole's 1) and no other, upright and turned to a diagonal, and about as
// quickly as the comb without holes (holes matched against every piece took
// seconds here).
TEST(Split, HolesOfACombGoIntoTheirTeethQuickly) {
  const int teeth = 8000;
  const Pts comb = combOfTeeth(teeth);
  std::vector<Pts> holes;
  for (int k = 0; k < teeth; ++k) holes.push_back(box(2.0 * k + 0.25, 7, 2.0 * k + 0.75, 9));
  const Pts cut = {{-1, 5}, {2.0 * teeth, 5}};
  auto cpu = userSeconds;
  for (double degrees : {0.0, 45.0}) {
    SCOPED_TRACE(degrees);
    auto turn = [&](const Pts& v) { return turnedBy(v, degrees); };
    std::vector<Pts> rings{turn(comb)};
    for (const Pts& h : holes) rings.push_back(turn(h));
    auto plain = poly({turn(comb)});
    auto holed = poly(rings);
    auto line = make(gisShapeTypeArc, turn(cut));
    TGIS_Topology t;
    double c0 = cpu();
    const size_t plainCount = t.SplitByArc(plain.get(), line.get(), false).size();
    const double without = cpu() - c0;
    c0 = cpu();
    const auto pieces = t.SplitByArc(holed.get(), line.get(), false);
    const double with = cpu() - c0;
    EXPECT_EQ(plainCount, size_t(teeth + 1));
    ASSERT_EQ(pieces.size(), size_t(teeth + 1));
    int holedPieces = 0;
    double area = 0;
    for (const auto& p : pieces) {
      area += std::fabs(p->Area());
      if (p->GetNumParts() == 1) continue;
      ++holedPieces;
      EXPECT_EQ(p->GetNumParts(), 2);
      EXPECT_NEAR(std::fabs(p->Area()), 4, 1e-6);
    }
    EXPECT_EQ(holedPieces, teeth);
    EXPECT_NEAR(area, 10.0 * teeth + (2.0 * teeth - 1) - teeth - teeth, 1e-6 * teeth);
    EXPECT_LE(with, 5 * without + 0.5) << "without holes " << without << " s, with " << with << " s";
  }
}

// A comb cut across all its teeth gives the same pieces whichever way its
// teeth lie: turned a quarter (exactly), the pieces are the unturned ones
// turned, vertex for vertex (to a millionth), and the split takes about as long (a search
// for crossings along the teeth would test every tooth against every
// other: tens of seconds here instead of a fraction of one).
TEST(Split, CombTurnedAQuarterGivesTheSamePiecesAsQuickly) {
  const int teeth = 16000;
  const Pts comb = combOfTeeth(teeth);
  const Pts cut = {{-1, 5}, {2.0 * teeth, 5}};
  auto turn = [](const Pts& v) {
    Pts o;
    for (const TGIS_Point& p : v) o.push_back({-p.Y, p.X});
    return o;
  };
  auto cpu = userSeconds;
  // Each piece as its distinct vertices, turned back where asked (a ring
  // may start at another of its vertices; a crossing is worked out along
  // one of its two segments, so its last bits may differ).
  using Corners = std::vector<std::pair<double, double>>;
  auto vertices = [](const std::vector<std::unique_ptr<TGIS_Shape>>& pieces, bool back) {
    std::vector<Corners> all;
    for (const auto& p : pieces) {
      Corners c;
      for (int32_t r = 0; r < p->GetNumParts(); ++r)
        for (int32_t k = 0; k < p->GetPartSize(r); ++k) {
          const TGIS_Point q = p->GetPoint(r, k);
          c.emplace_back(std::round((back ? q.Y : q.X) * 1e6) / 1e6, std::round((back ? -q.X : q.Y) * 1e6) / 1e6);
        }
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
      all.push_back(std::move(c));
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  auto shape = poly({comb});
  auto line = make(gisShapeTypeArc, cut);
  auto turnedShape = poly({turn(comb)});
  auto turnedLine = make(gisShapeTypeArc, turn(cut));
  TGIS_Topology t;
  double c0 = cpu();
  const auto pieces = t.SplitByArc(shape.get(), line.get(), false);
  const double straight = cpu() - c0;
  c0 = cpu();
  const auto turned = t.SplitByArc(turnedShape.get(), turnedLine.get(), false);
  const double across = cpu() - c0;
  ASSERT_EQ(pieces.size(), size_t(teeth + 1));
  ASSERT_EQ(turned.size(), pieces.size());
  EXPECT_TRUE(vertices(turned, true) == vertices(pieces, false));
  EXPECT_LE(across, 5 * straight + 0.5) << "unturned " << straight << " s, turned " << across << " s";
}

namespace {

// The pieces of a split summed up: each piece's area (taken about its own
// first vertex, so that far-off coordinates keep their digits), sorted,
// and the rings of all pieces.
struct PieceSummary {
  std::vector<double> areas;
  int32_t rings = 0;
};

double ringArea(const Pts& r) {
  double a = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    const TGIS_Point& p = r[k];
    const TGIS_Point& q = r[(k + 1) % r.size()];
    a += (p.X - r[0].X) * (q.Y - r[0].Y) - (q.X - r[0].X) * (p.Y - r[0].Y);
  }
  return a / 2;
}

PieceSummary summarize(const std::vector<std::unique_ptr<TGIS_Shape>>& pieces) {
  PieceSummary out;
  for (const auto& p : pieces) {
    double a = 0;
    for (int32_t r = 0; r < p->GetNumParts(); ++r) {
      Pts ring;
      for (int32_t k = 0; k < p->GetPartSize(r); ++k) ring.push_back(p->GetPoint(r, k));
      a += ringArea(ring);
    }
    out.areas.push_back(std::fabs(a));
    out.rings += p->GetNumParts();
  }
  std::sort(out.areas.begin(), out.areas.end());
  return out;
}

// A comb turned by an angle about the origin, then moved: its rings (the
// comb, and holes in the teeth from y = 5 to 9 when asked) and the cut
// across it at a level (along the gaps' bottoms at y = 1, along the holes'
// bottoms at y = 5).
struct TurnedComb {
  std::vector<Pts> rings;
  Pts cut;
};

TurnedComb turnedComb(int teeth, bool holes, double level, double degrees, double offset) {
  auto turn = [&](const Pts& v) { return turnedBy(v, degrees, offset); };
  TurnedComb out{{turn(combOfTeeth(teeth))}, {}};
  if (holes)
    for (int k = 0; k < teeth; ++k) out.rings.push_back(turn(box(2.0 * k + 0.25, 5, 2.0 * k + 0.75, 9)));
  out.cut = turn({{-1, level}, {2.0 * teeth, level}});
  return out;
}

// Splits the turned comb and expects the pieces of the upright one: as
// many, the same areas, as many rings, and their areas adding up to the
// comb's (far from the origin, to what the moved coordinates keep).
void expectUprightPieces(int teeth, bool holes, double level, double degrees, double offset) {
  const TurnedComb upright = turnedComb(teeth, holes, level, 0, 0);
  const TurnedComb turned = turnedComb(teeth, holes, level, degrees, offset);
  const double slack = 64 * offset * std::numeric_limits<double>::epsilon();
  TGIS_Topology t;
  auto uprightShape = poly(upright.rings);
  auto uprightCut = make(gisShapeTypeArc, upright.cut);
  const PieceSummary want = summarize(t.SplitByArc(uprightShape.get(), uprightCut.get(), false));
  auto shape = poly(turned.rings);
  auto cut = make(gisShapeTypeArc, turned.cut);
  const PieceSummary got = summarize(t.SplitByArc(shape.get(), cut.get(), false));
  double region = std::fabs(ringArea(turned.rings[0])), total = 0;
  for (size_t k = 1; k < turned.rings.size(); ++k) region -= std::fabs(ringArea(turned.rings[k]));
  for (double a : got.areas) total += a;
  EXPECT_NEAR(total, region, 1e-9 * region + slack * double(got.areas.size()));
  EXPECT_EQ(got.rings, want.rings);
  ASSERT_EQ(got.areas.size(), want.areas.size());
  for (size_t k = 0; k < want.areas.size(); ++k) EXPECT_NEAR(got.areas[k], want.areas[k], 1e-9 * want.areas[k] + slack) << k;
}

}  // namespace

// A cut running along edges at a slant (the comb's gaps' bottoms, or the
// bottoms of holes standing on the cut): where the edges and the cut are
// collinear but for rounding, the signs of their crossing tests are noise,
// and a crossing worked out from them would lie anywhere along one of the
// segments; taken as a node it lost teeth, filled holes or gave pieces
// crossing themselves. The turned comb gives the upright comb's pieces.
TEST(Split, CutsAlongEdgesAtASlantGiveTheUprightPieces) {
  struct Case {
    int teeth;
    bool holes;
    double degrees;
  };
  const std::vector<Case> cases = {
      {3, false, 332}, {10, false, 37}, {10, false, 138}, {10, false, 320}, {10, true, 29},
      {10, true, 55},  {10, true, 150}, {10, true, 218},  {60, false, 315}, {60, true, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.teeth) + (c.holes ? " teeth with holes, " : " teeth, ") +
                 std::to_string(c.degrees) + " degrees");
    expectUprightPieces(c.teeth, c.holes, c.holes ? 5 : 1, c.degrees, 0);
  }
}

// Far from the origin (coordinates about 1e11 and 1e12, where doubles still
// part points a ten-thousandth apart) a split keeps the comb's unit-sized
// teeth apart: noding them within a trillionth of the coordinates (a unit
// at 1e12) merged real vertices into overlapping pieces. A point set there
// keeps every point: a crossing rounded beside a corner of its box no
// longer took the corner's place, leaving a point on the box's edge
// outside every piece.
TEST(Split, FarFromTheOriginVerticesStayApart) {
  struct Case {
    int teeth;
    bool holes;
    double level, degrees, offset;
  };
  const std::vector<Case> cases = {
      {60, false, 5, 0, 1e12}, {60, false, 5, 30, 1e12}, {10, true, 5, 45, 1e12},
      {10, false, 1, 13, 1e11}, {10, false, 1, 37, 1e11}, {10, false, 1, 0, 1e11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.teeth) + (c.holes ? " teeth with holes, cut at " : " teeth, cut at ") +
                 std::to_string(c.level) + ", " + std::to_string(c.degrees) + " degrees, moved by " +
                 std::to_string(c.offset));
    expectUprightPieces(c.teeth, c.holes, c.level, c.degrees, c.offset);
  }
  for (double offset : {0.0, 1e11, 1e12}) {
    SCOPED_TRACE(offset);
    const double h = std::sqrt(0.5);
    Pts pts;
    for (const TGIS_Point& p : Pts{{0, 0}, {10, 10}, {5, 5}, {5, 0}, {2, 8}, {8, 2}, {0, 10}, {10, 0}, {5, 10}})
      pts.push_back({p.X * h - p.Y * h + offset, p.X * h + p.Y * h + offset});
    auto points = make(gisShapeTypeMultiPoint, pts);
    auto cut = make(gisShapeTypeArc, {{5 * h + 30 * h + offset, 5 * h - 30 * h + offset},
                                      {5 * h - 40 * h + offset, 5 * h + 40 * h + offset}});
    TGIS_Topology t;
    std::vector<int32_t> sizes;
    for (const auto& g : t.SplitByArc(points.get(), cut.get(), false)) sizes.push_back(g->GetNumPoints());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int32_t>{3, 6}));
  }
}

// A splitter part far from the shape cuts nothing and leaves the pieces as
// they are; a part running far out is cut where it crosses the shape all
// the same. Parts that are not numbers at all are refused.
TEST(Split, FarSplitterPartsLeaveTheCutAlone) {
  struct Case {
    const char* what;
    std::vector<Pts> parts;
    size_t squares, lines;  // pieces of a square of 10 and of a line across it
  };
  const std::vector<Case> cases = {
      {"a part at 1e300", {{{5, -1}, {5, 11}}, {{1e300, 5}, {1e300, 6}}}, 2, 2},
      {"a part at -1e200 beside", {{{5, -1}, {5, 11}}, {{-1e200, -1e200}, {-1e200, 1e200}}}, 2, 2},
      {"the cut itself reaching 1e300", {{{5, -1}, {5, 1e300}}}, 2, 2},
      {"the cut from far to far", {{{5, -1e300}, {5, 1e300}}}, 2, 2},
      {"a cut turning far away and back", {{{5, -1}, {5, 11}, {1e300, 11}, {1e300, 12}}}, 2, 2},
      {"only a far part", {{{1e300, 5}, {1e300, 6}}}, 1, 1},
      // slanted, the far end first or both ends far: the line y = x
      {"a slant from far", {{{1e300, 1e300}, {-5, -5}}}, 2, 2},
      {"a slant from far to far", {{{-1e300, -1e300}, {1e300, 1e300}}}, 2, 2},
      {"a slant from 1e20", {{{1e20, 1e20}, {-5, -5}}}, 2, 2},
      {"a slant from 1e25", {{{1e25, 1e25}, {-5, -5}}}, 2, 2},
      {"a slant to far", {{{-5, -5}, {1e300, 1e300}}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cut = multiArc(c.parts);
    TGIS_Topology t;
    auto region = poly({box(0, 0, 10, 10)});
    std::vector<double> areas;
    for (const auto& p : t.SplitByArc(region.get(), cut.get(), false)) areas.push_back(std::fabs(p->Area()));
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(areas.size(), c.squares);
    for (double a : areas) EXPECT_NEAR(a, 100.0 / double(c.squares), 1e-9);
    auto line = make(gisShapeTypeArc, {{0, 5}, {10, 5}});
    std::vector<double> lengths;
    for (const auto& p : t.SplitByArc(line.get(), cut.get(), false)) lengths.push_back(p->Length());
    ASSERT_EQ(lengths.size(), c.lines);
    for (double l : lengths) EXPECT_NEAR(l, 10.0 / double(c.lines), 1e-9);
  }
  for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(bad);
    auto region = poly({box(0, 0, 10, 10)});
    auto cut = multiArc({{{5, -1}, {5, 11}}, {{bad, 5}, {bad, 6}}});
    TGIS_Topology t;
    EXPECT_THROW(t.SplitByArc(region.get(), cut.get(), false), EGIS_Exception);
  }
}

// A splitter reaching far beyond the shape sets neither the split's
// tolerance nor its snap: a notch 1e-8 wide down into a square stays open
// whether the cut across it ends just past the square or a million (or
// 1e300) times its size away (the snap followed the cut's whole length and
// closed the notch). Its three pieces are those of the short cut.
TEST(Split, AFarReachingCutLeavesANarrowNotchOpen) {
  const double w = 1e-8;
  const Pts notched = {{0, 0}, {0, 10}, {5, 10}, {5, 2}, {5 + w, 2}, {5 + w, 10}, {10, 10}, {10, 0}};
  for (double far : {20.0, 1e3, 1e6, 1e7, 1e9, 1e15, 1e300}) {
    SCOPED_TRACE(far);
    TGIS_Topology t;
    auto square = poly({notched});
    auto cut = make(gisShapeTypeArc, {{-far, 5}, {far, 5}});
    std::vector<double> areas;
    for (const auto& p : t.SplitByArc(square.get(), cut.get(), false)) areas.push_back(std::fabs(p->Area()));
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_NEAR(areas[0], 25 - 5 * w, 1e-12);
    EXPECT_NEAR(areas[1], 25, 1e-12);
    EXPECT_NEAR(areas[2], 50 - 3 * w, 1e-12);
  }
}

// Trimming a far splitter: a vertex on the trim's bound followed by a
// segment of a tiny run and a huge rise (0 times infinity worked out the
// cut as not a number and the split failed), in either order and on the
// other axis; the cut x = 5 still parts the square in two.
TEST(Split, AFarVertexOnTheTrimsBoundLeavesTheCut) {
  const double b = 10000010, next = std::nextafter(b, HUGE_VAL);
  const std::vector<std::vector<Pts>> cases = {
      {{{5, -5}, {5, 15}, {b, 5}, {next, 1e300}}},
      {{{5, -5}, {5, 15}}, {{b, 5}, {next, 1e300}}},
      {{{b, 5}, {next, 1e300}}, {{5, -5}, {5, 15}}},
      {{{5, -5}, {5, 15}, {5, b}, {1e300, next}}},
      {{{5, -5}, {5, 15}, {b, 5}, {next, -1e300}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    TGIS_Topology t;
    auto square = poly({box(0, 0, 10, 10)});
    auto cut = multiArc(cases[k]);
    std::vector<double> areas;
    for (const auto& p : t.SplitByArc(square.get(), cut.get(), false)) areas.push_back(std::fabs(p->Area()));
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_NEAR(areas[0], 50, 1e-12);
    EXPECT_NEAR(areas[1], 50, 1e-12);
  }
}

// Cuts whose ends both lie far away (1e8 to 1e300, the nearer one anywhere
// in that range): the line y = (q / p) x through the ends, exactly, since
// each end is a multiple of (p, q). A square laid across it is cut where
// the line runs, to the doubles' step at the square's size (the cut was
// worked out from the nearer end only to the doubles there: pieces off by
// up to 15 of 100); a square laid beside it, its corner 2^-30 off the line,
// is not cut at all.
TEST(Split, FarEndedCutsLieOnTheirLine) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int> small(1, 9), power(27, 996);
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  int wrong = 0;
  for (int k = 0; k < 400; ++k) {
    const double p = small(rng), q = small(rng) * (k % 2 ? 1 : -1);
    const double ea = std::ldexp(1.0, power(rng)), eb = std::ldexp(1.0, power(rng));
    const TGIS_Point from{p * ea, q * ea}, to{-p * eb, -q * eb};
    // A point of the line near the origin, and the square round it: its
    // lower left corner u, v below and left of the point (in 0..10).
    const double r = small(rng);
    const TGIS_Point on{p * r, q * r};
    const double u = std::round(unit(rng) * 1024) / 1024 * 10, v = std::round(unit(rng) * 1024) / 1024 * 10;
    const double x0 = on.X - u, y0 = on.Y - v;
    // The exact pieces: the line y = (q / p) x crosses the square's sides
    // at points worked out from small numbers.
    const double slope = q / p;
    Pts below;  // the square's part below the line, counter-clockwise
    const Pts corners = {{x0, y0}, {x0 + 10, y0}, {x0 + 10, y0 + 10}, {x0, y0 + 10}};
    for (size_t i = 0; i < 4; ++i) {
      const TGIS_Point c = corners[i], d = corners[(i + 1) % 4];
      const double sc = c.Y - slope * c.X, sd = d.Y - slope * d.X;
      if (sc <= 0) below.push_back(c);
      if ((sc < 0 && sd > 0) || (sc > 0 && sd < 0)) {
        const double t = sc / (sc - sd);
        below.push_back({c.X + t * (d.X - c.X), c.Y + t * (d.Y - c.Y)});
      }
    }
    double want = 0;
    for (size_t i = 0; i < below.size(); ++i)
      want += below[i].X * below[(i + 1) % below.size()].Y - below[(i + 1) % below.size()].X * below[i].Y;
    want = std::fabs(want / 2);
    TGIS_Topology t;
    auto square = poly({{{x0, y0}, {x0, y0 + 10}, {x0 + 10, y0 + 10}, {x0 + 10, y0}}});
    auto cut = make(gisShapeTypeArc, {k % 4 < 2 ? from : to, k % 4 < 2 ? to : from});
    std::vector<double> areas;
    for (const auto& piece : t.SplitByArc(square.get(), cut.get(), false)) areas.push_back(std::fabs(piece->Area()));
    std::sort(areas.begin(), areas.end());
    const double lesser = std::min(want, 100 - want);
    const bool right = areas.size() == 2 && std::fabs(areas[0] - lesser) < 1e-9 && std::fabs(areas[1] - (100 - lesser)) < 1e-9;
    if (!right && wrong++ < 5)
      ADD_FAILURE() << "from (" << from.X << ", " << from.Y << ") to (" << to.X << ", " << to.Y << ") across the square at ("
                    << x0 << ", " << y0 << "): " << areas.size() << " pieces, the lesser "
                    << (areas.empty() ? 0.0 : areas[0]) << ", not " << lesser;
    // Beside the line: the square's upper left corner just below it (the
    // line rises) or its lower left corner just above it (the line falls).
    const double off = std::ldexp(1.0, -30);
    const double bx = on.X, by = q > 0 ? on.Y - off : on.Y + off;
    auto beside = poly({q > 0 ? Pts{{bx, by - 10}, {bx, by}, {bx + 10, by}, {bx + 10, by - 10}}
                              : Pts{{bx, by}, {bx, by + 10}, {bx + 10, by + 10}, {bx + 10, by}}});
    const auto uncut = t.SplitByArc(beside.get(), cut.get(), false);
    if (uncut.size() != 1 && wrong++ < 5)
      ADD_FAILURE() << "from (" << from.X << ", " << from.Y << ") to (" << to.X << ", " << to.Y
                    << ") cuts the square beside it in " << uncut.size();
  }
  EXPECT_EQ(wrong, 0);
}
