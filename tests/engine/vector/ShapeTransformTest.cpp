// Transformations, arc stroking, snapping, bearings and the plane tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/vector/GisShape.h"
#include "engine/vector/VectorTestLayer.h"

namespace {
constexpr double pi = std::numbers::pi;

std::unique_ptr<TGIS_Shape> square(double x0, double y0, double side) {
  auto s = GisCreateShape(gisShapeTypePolygon);
  s->AddPart();
  s->AddPoint({x0, y0});
  s->AddPoint({x0, y0 + side});
  s->AddPoint({x0 + side, y0 + side});
  s->AddPoint({x0 + side, y0});
  return s;
}
}  // namespace

TEST(ShapeTransform, StrokeArcCounts) {
  struct Case {
    double start, end;
    int32_t segments;
    int emitted;       // points handed to AddPoint
    double lastAngle;  // angle of the last point
  };
  const Case cases[] = {
      {0, pi / 2, 8, 5, pi / 2},     // n = 2, m = 4
      {0, pi / 2, 40, 11, pi / 2},   // n = m = 10
      {0, 2 * pi, 36, 37, 2 * pi},   // a zero sweep with distinct angles is a full turn
      {pi / 2, 0, 4, 4 + 1, 2 * pi}, // sweep 3 pi / 2: n = 3, m = 4
      {1, 1, 100, 5, 1},             // start = end: every point at the start angle
      {0, pi, 0, 5, pi},             // no segments: still the least four
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.end << " " << c.segments);
    TGIS_ShapeMultiPoint s;  // a multipoint keeps every emitted point
    s.StrokeArc({10, 20}, 3, 3, c.start, c.end, 0, c.segments);
    ASSERT_EQ(s.GetNumPoints(), c.emitted);
    const TGIS_Point first = s.GetPoint(0, 0), last = s.GetPoint(0, c.emitted - 1);
    EXPECT_NEAR(first.X, 10 + 3 * std::cos(c.start), 1e-12);
    EXPECT_NEAR(first.Y, 20 - 3 * std::sin(c.start), 1e-12);
    EXPECT_NEAR(last.X, 10 + 3 * std::cos(c.lastAngle), 1e-12);
    EXPECT_NEAR(last.Y, 20 - 3 * std::sin(c.lastAngle), 1e-12);
    EXPECT_EQ(s.getLockLevel(), gisLockNone);
  }
  // Rotation turns the ellipse; an arc of one angle is one doubled point.
  TGIS_ShapeArc e;
  e.StrokeArc({0, 0}, 2, 1, 0, 0, pi / 2, 8);
  ASSERT_EQ(e.GetNumPoints(), 2);
  EXPECT_NEAR(e.GetPoint(0, 0).X, 0, 1e-12);
  EXPECT_NEAR(e.GetPoint(0, 0).Y, -2, 1e-12);
}

TEST(ShapeTransform, TransformMovesScalesAndCopies) {
  struct Case {
    const char* name;
    double c[12];
    TGIS_Point3D origin;
    TGIS_Point expectFirst;  // image of (1, 2)
  };
  const Case cases[] = {
      {"translate", {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 0}, {}, {11, 22}},
      {"scale about origin", {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0}, {1, 1, 0, 0}, {1, 4}},
      {"quarter turn", {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0}, {}, {-2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = GisCreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({1, 2});
    s->AddPoint({3, 5});
    auto r = s->Transform(c.origin, c.c, true);
    ASSERT_TRUE(r.Owned);
    EXPECT_EQ(s->GetPoint(0, 0).X, 1);  // the copy moved, not the shape
    EXPECT_NEAR(r->GetPoint(0, 0).X, c.expectFirst.X, 1e-12);
    EXPECT_NEAR(r->GetPoint(0, 0).Y, c.expectFirst.Y, 1e-12);
    EXPECT_EQ(r->GetNumPoints(), 2);
    EXPECT_EQ(r->getLockLevel(), gisLockNone);
    auto in = s->Transform(c.origin, c.c, false);
    EXPECT_EQ(in.get(), s.get());
    EXPECT_NEAR(s->GetPoint(0, 0).X, c.expectFirst.X, 1e-12);
    const TGIS_Extent e = s->getExtent();
    EXPECT_NEAR(e.XMin, std::min(s->GetPoint(0, 0).X, s->GetPoint(0, 1).X), 0);
  }
}

TEST(ShapeTransform, SnapAndBearing) {
  auto s = square(0, 0, 10);
  double d;
  TGIS_Point p = s->GetSnapPoint({9, 9.5}, 2, d);
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Y, 10);
  EXPECT_NEAR(d, std::hypot(1, 0.5), 1e-15);
  p = s->GetSnapPoint({5, 5}, -2, d);
  EXPECT_EQ(p.X, 5);
  EXPECT_EQ(d, 2);

  TGIS_ShapeArc a;
  EXPECT_FALSE(a.AddPointBearing(0, 1, true));  // no part
  a.AddPart();
  EXPECT_FALSE(a.AddPointBearing(0, 1, true));  // no point yet
  a.AddPoint({0, 0});
  a.AddPoint({0, 1});  // heading north
  ASSERT_TRUE(a.AddPointBearing(pi / 2, 2, false));  // turn right: east
  EXPECT_NEAR(a.GetLastPoint().X, 2, 1e-12);
  EXPECT_NEAR(a.GetLastPoint().Y, 1, 1e-12);
  ASSERT_TRUE(a.AddPointBearing(pi, 1, true));  // absolute south
  EXPECT_NEAR(a.GetLastPoint().X, 2, 1e-12);
  EXPECT_NEAR(a.GetLastPoint().Y, 0, 1e-12);
}

TEST(ShapeTransform, PointInsidePolygon) {
  auto sq = square(0, 0, 10);
  struct Case {
    TGIS_Point p;
    bool inside;
  };
  const Case cases[] = {
      {{5, 5}, true},   {{15, 5}, false}, {{5, 0}, true},  // bottom edge counts
      {{5, 10}, false},                                   // top edge does not
      {{-1, -1}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GisIsPointInsidePolygon(c.p, sq.get()), c.inside) << c.p.X << "," << c.p.Y;
  // Holes by even-odd; one ring only; rings past the last.
  auto donut = square(0, 0, 10);
  donut->AddPart();
  donut->AddPoint({3, 3});
  donut->AddPoint({7, 3});
  donut->AddPoint({7, 7});
  donut->AddPoint({3, 7});
  EXPECT_FALSE(GisIsPointInsidePolygon({5, 5}, donut.get()));
  EXPECT_TRUE(GisIsPointInsidePolygon({5, 5}, donut.get(), 0));
  EXPECT_TRUE(GisIsPointInsidePolygon({5, 5}, donut.get(), 1));
  EXPECT_FALSE(GisIsPointInsidePolygon({5, 5}, donut.get(), 2));
  EXPECT_FALSE(GisIsPointInsidePolygon({5, 5}, nullptr));
  auto arc = GisCreateShape(gisShapeTypeArc);
  EXPECT_FALSE(GisIsPointInsidePolygon({5, 5}, arc.get()));
}

TEST(ShapeTransform, PolygonShrunkToOneSpotHoldsOnlyThatSpot) {
  auto dot = GisCreateShape(gisShapeTypePolygon);
  dot->AddPart();
  dot->AddPoint({4, 4});
  dot->AddPoint({4, 4});
  dot->AddPoint({4, 4});
  EXPECT_TRUE(GisIsPointInsidePolygon({4, 4}, dot.get()));
  EXPECT_FALSE(GisIsPointInsidePolygon({100, -3}, dot.get()));
  EXPECT_FALSE(GisIsPointInsidePolygon({4, 4.5}, dot.get()));
}

TEST(ShapeTransform, SegmentTests) {
  struct Case {
    TGIS_Line a, b;
    bool meet;
    TGIS_Point at;
  };
  const Case cases[] = {
      {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, true, {1, 1}},
      {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}, true, {1, 1}},        // end points touch
      {{{0, 0}, {2, 0}}, {{1, 0}, {3, 0}}, false, {}},           // collinear overlap: parallel
      {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}, false, {}},           // parallel
      {{{0, 0}, {1, 1}}, {{3, 0}, {2, 1}}, false, {}},           // lines cross past the ends
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GisIsLinesCommonPoint(c.a, c.b), c.meet);
    TGIS_Point p{-99, -99};
    EXPECT_EQ(GisGetLinesCrossing(c.a, c.b, p), c.meet);
    if (c.meet) {
      EXPECT_NEAR(p.X, c.at.X, 1e-15);
      EXPECT_NEAR(p.Y, c.at.Y, 1e-15);
    }
  }
  EXPECT_TRUE(GisIsPointInsideExtent({1, 1}, {1, 1, 2, 2}));
  EXPECT_FALSE(GisIsPointInsideExtent({0.5, 1}, {1, 1, 2, 2}));
}

TEST(ShapeTransform, TransformInPlaceWorksOnTheEditableCopy) {
  // A mapped shape of a layer is moved through its editable copy; the
  // record stays as it was.
  std::vector<uint8_t> rec(16);
  const double xy[2] = {1, 2};
  std::memcpy(rec.data(), xy, 16);
  TestLayer layer;
  TGIS_ShapePoint mapped(nullptr, {rec.data(), rec.size()}, true, 3, &layer);
  const double move[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 5, 0};
  auto r = mapped.Transform({}, move, false);
  ASSERT_NE(r.get(), &mapped);
  EXPECT_FALSE(r.Owned);  // the layer keeps the copy
  EXPECT_EQ(layer.Store.size(), 1u);
  EXPECT_EQ(r->GetPoint(0, 0).X, 6);
  EXPECT_EQ(mapped.GetPoint(0, 0).X, 1);
  EXPECT_EQ(std::memcmp(rec.data(), xy, 16), 0);
  EXPECT_EQ(layer.Extent.XMax, 6);
  double d;
  const TGIS_Point3D s = r->GetSnapPoint3D({6, 7.5, 0, 0}, 1, d);
  EXPECT_EQ(s.Y, 7);
  EXPECT_EQ(d, 0.5);
}
