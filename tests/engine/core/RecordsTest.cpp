// Records, extent algebra, measures and constructions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/core/GisDefs.h"

namespace {

constexpr double kPi = std::numbers::pi;
// A NaN bound must make an extent count as empty.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares all four bounds exactly with EXPECT_EQ, since the values below are copied or come from
// exact arithmetic.
void expectExtent(const TGIS_Extent& e, double x1, double y1, double x2, double y2) {
  EXPECT_EQ(e.XMin, x1);
  EXPECT_EQ(e.YMin, y1);
  EXPECT_EQ(e.XMax, x2);
  EXPECT_EQ(e.YMax, y2);
}

TEST(Records, MakersAndCanonicalExtents) {
  // The empty extent is the inverted box (1,1,-1,-1). The whole world spans ±8.5e307, so its width
  // of 1.7e308 still fits below the largest double, about 1.797e308.
  expectExtent(GisNoWorld(), 1, 1, -1, -1);
  expectExtent(GisWholeWorld(), -8.5e307, -8.5e307, 8.5e307, 8.5e307);
  // Lifting a 2D extent to 3D fills Z with the whole-world range.
  TGIS_Extent3D e3 = GisExtent3DFrom2D(GisExtent(1, 2, 3, 4));
  EXPECT_EQ(e3.ZMin, -8.5e307);
  EXPECT_EQ(e3.ZMax, 8.5e307);
  expectExtent(GisExtent2DFrom3D(GisExtent3D(0, 0, 0, 2, 3, 4)), 0, 0, 2, 3);
  // The 3D area uses X and Y only (2*3 = 6), while the cubature multiplies all three sides (2*3*4
  // = 24). A 2D extent has no depth, so its cubature is 0.
  EXPECT_EQ(GisExtentArea3D(GisExtent3D(0, 0, 0, 2, 3, 4)), 6);
  EXPECT_EQ(GisExtentCubature3D(GisExtent3D(0, 0, 0, 2, 3, 4)), 24);
  EXPECT_EQ(GisExtentCubature(GisExtent(0, 0, 2, 3)), 0);
  // No reordering: the maker keeps what it is given.
  expectExtent(GisExtent(5, 6, 1, 2), 5, 6, 1, 2);
  TGIS_Point3D p = GisPoint3DFrom2D(GisPoint(7, 8));
  EXPECT_EQ(p.Z, 0);
  EXPECT_EQ(p.M, 0);
  // The centre is the midpoint of each axis: (0+4)/2 = 2 and (10+20)/2 = 15.
  TGIS_Point c = GisCenterPoint(GisExtent(0, 10, 4, 20));
  EXPECT_EQ(c.X, 2);
  EXPECT_EQ(c.Y, 15);
}

// An extent is empty when a minimum exceeds its maximum or a bound is NaN. A one-point extent is
// not empty. Whole world needs every bound beyond a tenth of 8.5e307, strictly: -8.5e306 fails and
// -9e306 passes.
TEST(Records, EmptyAndWholeWorldPredicates) {
  struct Case {
    TGIS_Extent e;
    bool noWorld, wholeWorld;
  } cases[] = {
      {GisNoWorld(), true, false},
      {GisExtent(5, 5, 5, 5), false, false},  // a single point is not empty
      {GisExtent(0, 0, -1e-300, 1), true, false},
      {GisExtent(kNaN, 0, 1, 1), true, false},
      {GisExtent(0, 0, 1, kNaN), true, false},
      {GisWholeWorld(), false, true},
      {GisExtent(-8.5e306, -9e306, 9e306, 9e306), false, false},  // strict at a tenth
      {GisExtent(-9e306, -9e306, 9e306, 9e306), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GisIsNoWorld(c.e), c.noWorld) << c.e.XMin << " " << c.e.YMax;
    EXPECT_EQ(GisIsWholeWorld(c.e), c.wholeWorld) << c.e.XMin;
  }
  EXPECT_TRUE(GisIsNoWorld3D(GisNoWorld3D()));
  // ZMin 2 above ZMax 1 makes the 3D extent empty even though X and Y are valid; the argument
  // order is XMin, YMin, ZMin, XMax, YMax, ZMax.
  EXPECT_TRUE(GisIsNoWorld3D(GisExtent3D(0, 0, 2, 1, 1, 1)));
  EXPECT_TRUE(GisIsWholeWorld3D(GisWholeWorld3D()));
  // A lifted 2D extent has whole-world Z but small X and Y, so it is not the whole world.
  EXPECT_FALSE(GisIsWholeWorld3D(GisExtent3DFrom2D(GisExtent(0, 0, 1, 1))));
}

// The union ignores an empty operand and otherwise takes the smaller minimums and larger maximums:
// (0,0,10,10) with (-5,2,3,20) gives (-5,0,10,20).
TEST(Records, UnionAndIntersection) {
  const TGIS_Extent e = GisExtent(0, 0, 10, 10);
  expectExtent(GisMaxExtent(GisNoWorld(), e), 0, 0, 10, 10);
  expectExtent(GisMaxExtent(e, GisNoWorld()), 0, 0, 10, 10);
  // Two empty operands give the second.
  expectExtent(GisMaxExtent(GisExtent(3, 3, 2, 2), GisNoWorld()), 1, 1, -1, -1);
  expectExtent(GisMaxExtent(e, GisExtent(-5, 2, 3, 20)), -5, 0, 10, 20);

  // Disjoint: all zero, which is not the empty extent.
  TGIS_Extent d = GisCommonExtent(e, GisExtent(20, 20, 30, 30));
  expectExtent(d, 0, 0, 0, 0);
  EXPECT_FALSE(GisIsNoWorld(d));
  // Sharing an edge counts as common and gives a degenerate extent.
  EXPECT_TRUE(GisIsCommonExtent(e, GisExtent(10, 2, 20, 8)));
  expectExtent(GisCommonExtent(e, GisExtent(10, 2, 20, 8)), 10, 2, 10, 8);
  // Overlap takes the larger minimums (5,0) and the smaller maximums (10,5).
  expectExtent(GisCommonExtent(e, GisExtent(5, -5, 15, 5)), 5, 0, 10, 5);

  // The first argument is the inner extent and the second the outer one.
  EXPECT_TRUE(GisIsContainExtent(GisExtent(0, 0, 10, 5), e));  // bounds inclusive
  EXPECT_FALSE(GisIsContainExtent(e, GisExtent(0, 0, 10, 5)));
  TGIS_Extent3D a3 = GisExtent3D(0, 0, 0, 1, 1, 1), b3 = GisExtent3D(2, 2, 2, 3, 3, 3);
  TGIS_Extent3D c3 = GisCommonExtent3D(a3, b3);
  // Disjoint 3D extents give zero bounds, as in 2D.
  EXPECT_EQ(c3.XMin + c3.YMin + c3.ZMin + c3.XMax + c3.YMax + c3.ZMax, 0);
  TGIS_Extent3D u3 = GisMaxExtent3D(a3, b3);
  EXPECT_EQ(u3.ZMin, 0);
  EXPECT_EQ(u3.ZMax, 3);
  // Area is width times height with no check on order: (1-3)*(0-3) = (-2)*(-3) = 6.
  EXPECT_EQ(GisExtentArea(GisExtent(3, 3, 1, 0)), 6);  // not clamped
}

// The nearest point lies on the segment AB itself, so points past an end measure to that end. For
// (13,4), the distance to B (10,0) is sqrt(9+16) = 5.
TEST(Records, PointToSegment) {
  const TGIS_Point a = GisPoint(0, 0), b = GisPoint(10, 0);
  struct Case {
    TGIS_Point p;
    double dist;
    TGIS_Point nearest;
  } cases[] = {
      {GisPoint(5, 3), 3, GisPoint(5, 0)},
      {GisPoint(0, -4), 4, GisPoint(0, 0)},     // r = 0 inclusive
      {GisPoint(13, 4), 5, GisPoint(10, 0)},    // beyond B
      {GisPoint(-3, -4), 5, GisPoint(0, 0)},    // before A
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(GisLine2Point(a, b, c.p), c.dist) << c.p.X;
    TGIS_Point n = GisPointOnLine(a, b, c.p);
    EXPECT_DOUBLE_EQ(n.X, c.nearest.X);
    EXPECT_DOUBLE_EQ(n.Y, c.nearest.Y);
  }
  // A segment of length 0: the plain point distance and its point.
  EXPECT_EQ(GisLine2Point(GisPoint(1, 1), GisPoint(1, 1), GisPoint(4, 5)), 5);
  TGIS_Point n = GisPointOnLine(GisPoint(1, 1), GisPoint(1, 1), GisPoint(4, 5));
  EXPECT_TRUE(GisIsSamePoint(n, GisPoint(1, 1)));
  EXPECT_EQ(GisLineLength(GisPoint(0, 0), GisPoint(3, 4)), 5);
}

// The expected values are 0 for any contact, and otherwise the smallest distance from an end point
// to the other segment, as in the last case where (3,1) lies 1 above the first segment.
TEST(Records, SegmentToSegment) {
  // Crossing segments are 0 apart.
  EXPECT_EQ(GisLine2Line(GisPoint(0, 0), GisPoint(10, 10), GisPoint(0, 10), GisPoint(10, 0)), 0);
  // Touching at an end point, and a T-junction.
  EXPECT_EQ(GisLine2Line(GisPoint(0, 0), GisPoint(5, 0), GisPoint(5, 0), GisPoint(9, 9)), 0);
  EXPECT_EQ(GisLine2Line(GisPoint(0, 0), GisPoint(10, 0), GisPoint(5, 0), GisPoint(5, 7)), 0);
  // Parallel and apart, and collinear apart.
  EXPECT_EQ(GisLine2Line(GisPoint(0, 0), GisPoint(10, 0), GisPoint(0, 2), GisPoint(10, 2)), 2);
  // For collinear segments the gap runs from (1,0) to (4,0), which is 3.
  EXPECT_EQ(GisLine2Line(GisPoint(0, 0), GisPoint(1, 0), GisPoint(4, 0), GisPoint(9, 0)), 3);
  EXPECT_DOUBLE_EQ(
      GisLine2Line(GisPoint(0, 0), GisPoint(10, 0), GisPoint(3, 1), GisPoint(7, 4)), 1);
}

TEST(Records, PointAlgebraAndFixed3DMeasures) {
  TGIS_Point3D a = GisPoint3D(1, 2, 3, 9), b = GisPoint3D(10, 20, 30, 9);
  // Moving adds the coordinates: (1+10, 2+20, 3+30).
  TGIS_Point3D m = GisMovePoint3D(a, b);
  EXPECT_EQ(m.X, 11);
  EXPECT_EQ(m.Y, 22);
  EXPECT_EQ(m.Z, 33);
  // Scaling goes from a toward b by the factor: 1 + 9*0.5 = 5.5, 2 + 18*0.5 = 11, 3 + 27*0.5 =
  // 16.5.
  TGIS_Point3D s = GisScalePoint3D(a, b, 0.5);
  EXPECT_EQ(s.X, 5.5);
  EXPECT_EQ(s.Y, 11);
  EXPECT_EQ(s.Z, 16.5);
  TGIS_Point3D d = GisPointsDelta3D(b, a);
  // The delta is the first point minus the second: 30 - 3 = 27.
  EXPECT_EQ(d.Z, 27);

  // These 3D measures are expected to return the constant 1e308 for these inputs, even for a point
  // measured to itself, and GisPointOnLine3D leaves its output argument as it was.
  EXPECT_EQ(GisPoint2Point3D(a, a), 1e308);
  EXPECT_EQ(GisLine2Point3D(a, b, a), 1e308);
  EXPECT_EQ(GisLine2Line3D(a, b, a, b), 1e308);
  TGIS_Point3D keep = GisPoint3D(-1, -2, -3, -4);
  GisPointOnLine3D(a, b, a, keep);
  EXPECT_EQ(keep.X, -1);
  EXPECT_EQ(keep.M, -4);
  EXPECT_TRUE(GisIsSamePoint3D(GisPoint3D(1, 2, 3, 4), GisPoint3D(1, 2, 3, 5)));  // M ignored

  // Between two points the factor interpolates: 2 + (4-2)*0.5 = 3 and 4 + (8-4)*0.5 = 6. With a
  // factor alone, each coordinate is multiplied: 2*1.5 = 3 and 4*1.5 = 6.
  TGIS_Point sp = GisScalePoint(GisPoint(2, 4), GisPoint(4, 8), 0.5);
  EXPECT_EQ(sp.X, 3);
  EXPECT_EQ(sp.Y, 6);
  TGIS_Point sf = GisScalePoint(GisPoint(2, 4), 1.5);
  EXPECT_EQ(sf.X, 3);
  EXPECT_EQ(sf.Y, 6);
  // The second point turns counter-clockwise around the first: (2,1) lies 1 east of (1,1), so a
  // quarter turn puts it 1 north, at (1,2). The tolerance allows for cos(pi/2) not being exactly 0
  // in doubles.
  TGIS_Point r = GisRotatePoint(GisPoint(1, 1), GisPoint(2, 1), kPi / 2);
  EXPECT_NEAR(r.X, 1, 1e-15);
  EXPECT_NEAR(r.Y, 2, 1e-15);
}

// 22.4 stays N while 22.5 gives NE, so a sector boundary belongs to the sector clockwise of it.
// 337.5 starts N again, and angles such as -90, 360, 720 and -400 are also accepted.
TEST(Records, CompassDirections) {
  struct Case {
    double degrees;
    const char* text;
  } cases[] = {{0, "N"},       {22.4, "N"},   {22.5, "NE"}, {90, "E"},   {135, "SE"},
               {180, "S"},     {225, "SW"},   {-90, "W"},   {300, "NW"}, {337.5, "N"},
               {359.9, "N"},   {360, "N"},    {720, "N"},   {-400, "N"}};
  for (const Case& c : cases)
    EXPECT_EQ(GisRadToCompass(c.degrees * kPi / 180), c.text) << c.degrees;
}

// Each case lists three points on a known circle; for example (0,0), (1,1) and (2,0) all lie 1
// from the centre (1,0).
TEST(Records, CircleThroughThreePoints) {
  struct Case {
    TGIS_Point p1, p2, p3;
    double cx, cy, r;
  } cases[] = {
      // The chord-slope rule with its 100000 threshold refused these.
      {GisPoint(0, 0), GisPoint(1, 1), GisPoint(2, 0), 1, 0, 1},
      {GisPoint(1, 0), GisPoint(0, 1), GisPoint(-1, 0), 0, 0, 1},
      {GisPoint(5, 2), GisPoint(5, 8), GisPoint(8, 5), 5, 5, 3},  // a vertical chord
      {GisPoint(100003, 200004), GisPoint(99995, 200000), GisPoint(100000, 199995), 100000,
       200000, 5},
  };
  for (const Case& c : cases) {
    // Centre and radius start at -1 so the failing cases below can show they were not written.
    TGIS_Point center{-1, -1};
    double radius = -1, start = -1, stop = -1;
    ASSERT_TRUE(GisCircleFrom3Points(c.p1, c.p2, c.p3, center, radius, start, stop));
    EXPECT_NEAR(center.X, c.cx, 1e-9);
    EXPECT_NEAR(center.Y, c.cy, 1e-9);
    EXPECT_NEAR(radius, c.r, 1e-9);
    // On success the arc always covers the full circle, from 0 to 2π.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 2 * kPi);
  }
  // Collinear, nearly collinear and coincident points give no circle and
  // leave centre and radius alone; start and stop are still set.
  const TGIS_Point bad[][3] = {
      {GisPoint(0, 0), GisPoint(1, 1), GisPoint(2, 2)},
      {GisPoint(0, 0), GisPoint(1, 1e-14), GisPoint(2, 0)},
      {GisPoint(3, 3), GisPoint(3, 3), GisPoint(7, 1)},
      {GisPoint(0, 0), GisPoint(kNaN, 1), GisPoint(2, 0)},
  };
  // Besides exact collinearity, points 1e-14 off a line and a NaN coordinate are rejected too.
  for (const auto& p : bad) {
    TGIS_Point center{-1, -1};
    double radius = -1, start = -1, stop = -1;
    EXPECT_FALSE(GisCircleFrom3Points(p[0], p[1], p[2], center, radius, start, stop));
    EXPECT_EQ(center.X, -1);
    EXPECT_EQ(radius, -1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 2 * kPi);
  }
}

}  // namespace
