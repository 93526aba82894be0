// Draw buffer: conversion to screen, Manhattan thinning and the per-part
// point limit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawBuf.h"

#include "ShapeDrawTestSupport.h"

namespace {

// Zoom 1 with the map's top-left at (0, 100): screen x = trunc(X), y = trunc(100 - Y).
TGIS_DrawTransform unitView() {
  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentXMin = 0;
  tr.ExtentYMax = 100;
  return tr;
}

// Copies only the first n draw points, the count the thinning call reports, so anything left past
// n in the buffer stays out of the comparison.
std::vector<TPoint> keptOf(const TGIS_DrawBuffer& b, int32_t n) {
  return {b.DrawPoints.begin(), b.DrawPoints.begin() + n};
}

}  // namespace

TEST(ShapeDrawBuf, ScreenConversionTruncatesTowardZeroAndAddsOffsets) {
  TGIS_DrawTransform tr = unitView();
  tr.Zoom = 2;
  tr.ViewportX = 1;
  tr.OriginX = 10;
  tr.PrintOffsetY = 5;
  EXPECT_EQ(tr.toScreen({3.7, 99.3}), (TPoint{15, 6}));   // (2.7*2)=5.4 -> 5; 0.7*2=1.4 -> 1
  EXPECT_EQ(tr.toScreen({0.6, 50}), (TPoint{10, 105}));   // (-0.4*2) = -0.8 truncates to 0
  // A zoom of zero makes checkZoom raise EAbort, the same exception both prepare calls raise in
  // the last test.
  tr.Zoom = 0;
  EXPECT_THROW(tr.checkZoom(), EAbort);
}

TEST(ShapeDrawBuf, ThinningTable) {
  struct Case {
    const char* name;
    std::vector<TGIS_Point> part;
    int32_t tolerance;
    std::vector<TPoint> kept;
  };
  // Worked case three: the points go to screen (0,0), (2,0), (2,1), (3,2), (10,10). Step one has
  // Manhattan distance 2, equal to the tolerance, so it is dropped. (2,1) lies 3 from (0,0) and is
  // kept. (3,2) lies 2 from it and is dropped. The last point always stays.
  const Case cases[] = {
      {"all points on one pixel keep first and last",
       {{5.1, 50}, {5.2, 50}, {5.3, 50}, {5.9, 50}},
       0,
       {{5, 50}, {5, 50}}},
      {"identical consecutive pixels drop at tolerance 0",
       {{1, 90}, {1.5, 90}, {3, 90}, {3.2, 90}, {7, 90}},
       0,
       {{1, 10}, {3, 10}, {7, 10}}},
      {"distance equal to the tolerance is dropped",
       {{0, 100}, {2, 100}, {2, 99}, {3, 98}, {10, 90}},
       2,
       {{0, 0}, {2, 1}, {10, 10}}},
      {"the last point stays even close to the previous",
       {{0, 100}, {10, 100}, {10.5, 100}},
       3,
       {{0, 0}, {10, 0}, {10, 0}}},
  };
  for (const Case& c : cases) {
    auto s = shapeOf(gisShapeTypeArc, {c.part});
    TGIS_DrawBuffer b;
    // The buffer is sized from the shape before GisThinPart writes into its DrawPoints storage.
    b.sizeFor(*s);
    const int32_t n = GisThinPart(*s, 0, unitView(), c.tolerance, b.DrawPoints.data());
    EXPECT_EQ(keptOf(b, n), c.kept) << c.name;
  }
}

TEST(ShapeDrawBuf, LimitLoopKeepsEveryPartBelow729Points) {
  struct Case {
    const char* name;
    TGIS_ShapeType type;
    int32_t points;
  };
  // The first two cases sit on either side of GisDrawPointsLimit. 728 points go through untouched,
  // while 729 must be thinned.
  const Case cases[] = {
      {"arc of 728 spread points is kept whole", gisShapeTypeArc, 728},
      {"arc of 729 spread points is thinned", gisShapeTypeArc, 729},
      {"arc of 10000 points", gisShapeTypeArc, 10000},
      {"polygon ring of 1000 points", gisShapeTypePolygon, 1000},
      {"polygon ring of 100000 points", gisShapeTypePolygon, 100000},
  };
  for (const Case& c : cases) {
    // Points on a circle of radius 400 pixels around (500, 500): spread
    // over the screen, neighbours a few pixels apart.
    std::vector<TGIS_Point> ring;
    for (int32_t i = 0; i < c.points; ++i) {
      double a = 2 * M_PI * i / c.points;
      ring.push_back({500 + 400 * std::cos(a), 500 + 400 * std::sin(a)});
    }
    // Two copies of the ring make two parts. This checks the limit per part, and that the second
    // part starts right after the first in the shared point array.
    auto s = shapeOf(c.type, {ring, ring});
    TGIS_DrawTransform tr = unitView();
    // With the top at 1000, screen y = trunc(1000 - Y). The circle's Y range 100..900 lands inside
    // 100..900 on screen.
    tr.ExtentYMax = 1000;
    TGIS_DrawBuffer b;
    b.sizeFor(*s);
    int32_t parts = 0;
    const bool filled = GisPrepareDrawBuf(*s, tr, 0, b, parts);
    // The returned flag is true for polygons and false for arcs.
    EXPECT_EQ(filled, c.type == gisShapeTypePolygon) << c.name;
    ASSERT_EQ(parts, 2) << c.name;
    for (int32_t p = 0; p < parts; ++p) {
      EXPECT_LT(b.DrawPartSizes[p], GisDrawPointsLimit) << c.name;
      // Above 100 rules out thinning that collapses a spread ring to a handful of points.
      EXPECT_GT(b.DrawPartSizes[p], 100) << c.name;
    }
    if (c.points < GisDrawPointsLimit) {
      // Polygons close their ring with one more point.
      EXPECT_GE(b.DrawPartSizes[0], c.points) << c.name;
    }
    // The ends of each part stay.
    EXPECT_EQ(b.DrawPoints[0], tr.toScreen(s->GetPoint(0, 0))) << c.name;
    EXPECT_EQ(b.DrawPoints[b.DrawPartSizes[0] - 1],
              tr.toScreen(s->GetPoint(0, s->GetPartSize(0) - 1)))
        << c.name;
    // Part two's first point follows directly on part one's last kept point.
    EXPECT_EQ(b.DrawPoints[b.DrawPartSizes[0]], tr.toScreen(s->GetPoint(1, 0))) << c.name;
  }
}

TEST(ShapeDrawBuf, OnePartArcsLoopPolygonsTakeOnePass) {
  std::vector<TGIS_Point> ring;
  for (int32_t i = 0; i < 2000; ++i) {
    double a = 2 * M_PI * i / 2000;
    ring.push_back({500 + 400 * std::cos(a), 500 + 400 * std::sin(a)});
  }
  TGIS_DrawTransform tr = unitView();
  tr.ExtentYMax = 1000;
  TGIS_DrawBuffer b;
  int32_t n = -1;

  auto arc = shapeOf(gisShapeTypeArc, {ring});
  // A single arc part is thinned below the limit, and the call returns true.
  EXPECT_TRUE(GisPrepareDrawBufPart(*arc, tr, 0, 0, b, n));
  EXPECT_LT(n, GisDrawPointsLimit);

  auto poly = shapeOf(gisShapeTypePolygon, {ring});
  // A polygon part comes back false, with every point kept, so n reaches the limit.
  EXPECT_FALSE(GisPrepareDrawBufPart(*poly, tr, 0, 0, b, n));
  EXPECT_GE(n, GisDrawPointsLimit);  // outline symbols take every point

  // A part index the shape does not have gives false and a count of zero.
  EXPECT_FALSE(GisPrepareDrawBufPart(*arc, tr, 0, 5, b, n));
  EXPECT_EQ(n, 0);
}

TEST(ShapeDrawBuf, ZoomNotAboveZeroAbortsSilently) {
  auto s = shapeOf(gisShapeTypeArc, {{{0, 0}, {1, 1}}});
  TGIS_DrawTransform tr = unitView();
  tr.Zoom = 0;
  TGIS_DrawBuffer b;
  int32_t parts = 0;
  // Both GisPrepareDrawBuf and GisPrepareDrawBufPart raise EAbort for zoom zero and for negative
  // zoom.
  EXPECT_THROW(GisPrepareDrawBuf(*s, tr, 0, b, parts), EAbort);
  tr.Zoom = -1;
  EXPECT_THROW(GisPrepareDrawBufPart(*s, tr, 0, 0, b, parts), EAbort);
}
