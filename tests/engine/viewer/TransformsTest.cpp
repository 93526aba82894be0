// Screen and map transforms: conversions with viewport, zoom, print
// offsets and rotation; zoom limits and guards; scale text; twips;
// viewport moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ViewerSupport.h"

using namespace viewer_test;

namespace {

struct ConversionCase {
  TGIS_Extent extent;
  TGIS_Point viewport;
  double zoom;
  TPoint offset;
  TGIS_Point map;
  TPoint screen;
};

}  // namespace

TEST(ViewerTransforms, MapAndScreenBothWays) {
  const ConversionCase cases[] = {
      // The basic case: (10, 90) at (20, 20).
      {{0, 0, 100, 100}, {0, 0}, 2, {0, 0}, {10, 90}, {20, 20}},
      // Viewport moves the device's top-left corner right and down.
      {{0, 0, 100, 100}, {5, 10}, 2, {0, 0}, {10, 90}, {10, 0}},
      // A print rectangle at (100, 50) adds its corner.
      {{0, 0, 100, 100}, {0, 0}, 2, {100, 50}, {10, 90}, {120, 70}},
      // Negative coordinates and a fractional zoom.
      {{-50, -20, 50, 80}, {0, 0}, 0.5, {0, 0}, {-10, 0}, {20, 40}},
      // Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4.
      {{0, 0, 100, 100}, {0, 0}, 1, {0, 0}, {2.5, 96.5}, {2, 4}},
  };
  for (const auto& c : cases) {
    TGIS_Viewer v;
    v.SetBounds(200, 200);
    v.Extent = c.extent;
    v.Viewport = c.viewport;
    v.Zoom = c.zoom;
    v.PrintOffset = c.offset;
    EXPECT_EQ(v.MapToScreen(c.map), c.screen) << c.map.X << "," << c.map.Y;
    TGIS_Point ex = v.MapToScreenEx(c.map);
    EXPECT_NEAR(ex.X, std::nearbyint(ex.X), 0.5 + 1e-9);
    // Back: exact for whole pixels of the exact conversion.
    TGIS_Point back = v.ScreenToMapEx(ex);
    EXPECT_NEAR(back.X, c.map.X, 1e-9);
    EXPECT_NEAR(back.Y, c.map.Y, 1e-9);
  }
  TGIS_Viewer v;
  v.Extent = GisExtent(0, 0, 100, 100);
  v.Zoom = 2;
  TGIS_Point p = v.ScreenToMap(TPoint{20, 20});
  EXPECT_DOUBLE_EQ(p.X, 10);
  EXPECT_DOUBLE_EQ(p.Y, 90);
  v.PrintOffset = TPoint{100, 50};
  p = v.ScreenToMap(TPoint{120, 70});
  EXPECT_DOUBLE_EQ(p.X, 10);
  EXPECT_DOUBLE_EQ(p.Y, 90);
  // Rectangles: top from YMax, bottom from YMin.
  v.PrintOffset = TPoint{0, 0};
  EXPECT_EQ(v.MapToScreenRect(GisExtent(10, 20, 30, 90)), (TRect{20, 20, 60, 160}));
  TGIS_Extent e = v.ScreenToMapRect(TRect{20, 20, 60, 160});
  EXPECT_DOUBLE_EQ(e.XMin, 10);
  EXPECT_DOUBLE_EQ(e.YMin, 20);
  EXPECT_DOUBLE_EQ(e.XMax, 30);
  EXPECT_DOUBLE_EQ(e.YMax, 90);
}

TEST(ViewerTransforms, RotationTurnsAboutThePointAndBack) {
  struct Case {
    double angle;
    TGIS_Point about, in, out;
  } cases[] = {
      {M_PI / 2, {0, 0}, {1, 0}, {0, -1}},
      {M_PI / 2, {1, 1}, {2, 1}, {1, 0}},
      {M_PI, {0, 0}, {3, 4}, {-3, -4}},
      {0, {5, 5}, {3, 4}, {3, 4}},
  };
  for (const auto& c : cases) {
    TGIS_Viewer v;
    v.RotationPoint = c.about;
    v.setRotationAngle(c.angle);
    TGIS_Point r = v.rotatePtg(c.in);
    EXPECT_NEAR(r.X, c.out.X, 1e-12);
    EXPECT_NEAR(r.Y, c.out.Y, 1e-12);
    TGIS_Point b = v.unrotatePtg(r);
    EXPECT_NEAR(b.X, c.in.X, 1e-12);
    EXPECT_NEAR(b.Y, c.in.Y, 1e-12);
    TGIS_Point3D r3 = v.rotatePtg3D(GisPoint3D(c.in.X, c.in.Y, 7, 9));
    EXPECT_NEAR(r3.X, c.out.X, 1e-12);
    EXPECT_EQ(r3.Z, 7);
    EXPECT_EQ(r3.M, 9);
  }
}

TEST(ViewerTransforms, RotatedLayerLandsOnScreenTurned) {
  // A layer (0,0)-(10,10) in a viewer turned by a quarter: its projected
  // extent is (0,-10)-(10,0), and the layer's corner (10, 0) lies at the
  // screen's bottom-left corner.
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(10, 10));
  TGIS_Viewer v(bmp);
  v.setRotationAngle(M_PI / 2);
  auto* l = new PatternLayer("a", GisExtent(0, 0, 10, 10));
  v.Add(l);
  EXPECT_DOUBLE_EQ(v.Extent.XMin, 0);
  EXPECT_NEAR(v.Extent.YMin, -10, 1e-12);
  EXPECT_DOUBLE_EQ(v.Extent.XMax, 10);
  EXPECT_NEAR(v.Extent.YMax, 0, 1e-12);
  v.BigExtentMargin = 0;
  v.FullExtent();
  EXPECT_DOUBLE_EQ(v.Zoom, 1.0);
  TGIS_Point p = l->Project(GisPoint(10, 0));
  EXPECT_EQ(v.MapToScreen(p), (TPoint{0, 10}));
  TGIS_Point q = l->Unproject(v.ScreenToMap(TPoint{0, 10}));
  EXPECT_NEAR(q.X, 10, 1e-9);
  EXPECT_NEAR(q.Y, 0, 1e-9);
}

TEST(ViewerTransforms, ZoomLimitsAndGuards) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  EXPECT_DOUBLE_EQ(v.Zoom, 1.0031415926535898);
  v.setZoom(1e12);
  EXPECT_EQ(v.Zoom, 1e10);
  // Zooms that are no positive number are refused: every conversion would
  // stop on them.
  for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    v.setZoom(3);
    v.setZoom(bad);
    EXPECT_EQ(v.Zoom, 3) << bad;
  }
  // With layers and restricted drag, no zoom out past the whole extent.
  v.Add(new PatternLayer("a", GisExtent(0, 0, 100, 100)));
  v.BigExtentMargin = 0;
  const double full = v.FullExtentZoom();
  EXPECT_DOUBLE_EQ(full, 1.0);
  v.setZoom(0.5);
  EXPECT_DOUBLE_EQ(v.Zoom, full);
  v.RestrictedDrag = false;
  v.setZoom(0.5);
  EXPECT_DOUBLE_EQ(v.Zoom, 0.5);
  // A conversion with a broken zoom raises the silent abort.
  v.Zoom = 0;
  EXPECT_THROW(v.MapToScreen(GisPoint(1, 1)), EAbort);
}

TEST(ViewerTransforms, ScreenCoordinatesSaturate) {
  TGIS_Viewer v;
  v.Extent = GisExtent(0, 0, 1, 1);
  v.Zoom = 1e10;
  TPoint p = v.MapToScreen(GisPoint(1e7, -1e7));
  EXPECT_EQ(p.X, 1 << 30);
  EXPECT_EQ(p.Y, 1 << 30);
  p = v.MapToScreen(GisPoint(-1e7, std::nan("")));
  EXPECT_EQ(p.X, -(1 << 30));
  EXPECT_EQ(p.Y, 0);
  EXPECT_EQ(GisScreenRound(0.5), 0);
  EXPECT_EQ(GisScreenRound(1.5), 2);
  EXPECT_EQ(GisScreenRound(-2.5), -2);
}

TEST(ViewerTransforms, ScaleAndScaleText) {
  TGIS_Viewer v;
  v.SetBounds(200, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 1000, 1000)));
  v.Units.setUnits(gisUnitsTypeMeter);
  v.RestrictedDrag = false;
  // 10 pixels at 96 ppi are 150 twips = 2.6458 mm; at zoom z they cover
  // 10 / z metres.
  v.setZoom(0.1);
  const double expect = 150.0 / 1440 * 0.0254 / 100.0;
  EXPECT_NEAR(v.getScale(), expect, 1e-15);
  v.setScaleAsText("1:25000");
  EXPECT_NEAR(v.getScale(), 0.00004, 0.00004 * 1e-7);
  EXPECT_EQ(v.getScaleAsText(), "1:25000");
  v.setScaleAsText("1/25000");
  EXPECT_EQ(v.getScaleAsText(), "1:25000");
  v.setScale(4);
  EXPECT_EQ(v.getScaleAsText(), "4:1");
  // Bad texts leave a positive zoom.
  v.setScaleAsText("1:0");
  v.setScaleAsText("0");
  try {
    v.setScaleAsText("1:" + std::string(2000, '9'));
  } catch (const EConvertError&) {
    // a number past the double range may be refused as text
  }
  EXPECT_GT(v.Zoom, 0);
  EXPECT_THROW(v.setScaleAsText("abc"), EConvertError);
  // An empty viewer has the scale 1.
  TGIS_Viewer empty;
  EXPECT_EQ(empty.getScale(), 1.0);
}

TEST(ViewerTransforms, TwipsAndPixels) {
  TGIS_Viewer v;
  EXPECT_EQ(v.TwipsToPixels(-3), 3);
  EXPECT_EQ(v.TwipsToPixels(0), 0);
  EXPECT_EQ(v.TwipsToPixels(1), 1);
  EXPECT_EQ(v.TwipsToPixels(1440), 96);
  EXPECT_EQ(v.TwipsToPixels(15), 1);   // 96*15 = 1440: not above, so 1
  EXPECT_EQ(v.TwipsToPixels(30), 2);
  EXPECT_EQ(v.PixelsToTwips(96), 1440);
  EXPECT_EQ(v.PixelsToTwips(10), 150);
}

TEST(ViewerTransforms, ViewportMovesWithinTheBigExtent) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 1000, 1000)));
  v.BigExtentMargin = 0;
  v.RestrictedDrag = true;
  v.setZoom(1);  // 100 x 100 map units visible of 1000 x 1000
  v.SetViewport(0, 0);
  double dx = -50, dy = -50;
  v.MoveViewportEx(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  dx = 2000;
  dy = 10;
  v.MoveViewportEx(dx, dy);
  EXPECT_DOUBLE_EQ(dx, 900);
  EXPECT_DOUBLE_EQ(v.Viewport.X, 900);
  EXPECT_DOUBLE_EQ(v.Viewport.Y, 10);
  int32_t px = -5000, py = 3;
  v.MoveViewport(px, py);
  EXPECT_EQ(px, -900);
  EXPECT_DOUBLE_EQ(v.Viewport.X, 0);
  EXPECT_DOUBLE_EQ(v.Viewport.Y, 13);
  // Content narrower than the window is centred whatever is asked.
  v.RestrictedDrag = false;
  v.setZoom(0.05);  // 2000 x 2000 visible
  v.RestrictedDrag = true;
  dx = 123;
  dy = -77;
  v.MoveViewportEx(dx, dy);
  EXPECT_DOUBLE_EQ(v.Viewport.X, -500);
  EXPECT_DOUBLE_EQ(v.Viewport.Y, -500);
}

TEST(ViewerTransforms, CentreAndVisibleExtent) {
  TGIS_Viewer v;
  v.SetBounds(200, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 1000, 1000)));
  v.RestrictedDrag = false;
  v.setVisibleExtent(GisExtent(100, 100, 300, 200));
  EXPECT_DOUBLE_EQ(v.Zoom, 1.0);
  TGIS_Extent e = v.getVisibleExtent();
  EXPECT_DOUBLE_EQ(e.XMin, 100);
  EXPECT_DOUBLE_EQ(e.XMax, 300);
  EXPECT_DOUBLE_EQ(e.YMin, 100);
  EXPECT_DOUBLE_EQ(e.YMax, 200);
  // Zero width: the height alone decides.
  v.setVisibleExtent(GisExtent(500, 500, 500, 550));
  EXPECT_DOUBLE_EQ(v.Zoom, 2.0);
  // A single point: the zoom stays, only the centre moves.
  v.setVisibleExtent(GisExtent(400, 400, 400, 400));
  EXPECT_DOUBLE_EQ(v.Zoom, 2.0);
  TGIS_Point c = v.ScreenToMapEx(GisPoint(100, 50));
  EXPECT_DOUBLE_EQ(c.X, 400);
  EXPECT_DOUBLE_EQ(c.Y, 400);
  // Outside the extent: nothing changes.
  v.setVisibleExtent(GisExtent(5000, 5000, 6000, 6000));
  EXPECT_DOUBLE_EQ(v.Zoom, 2.0);
}

TEST(ViewerTransforms, HostileNumbersNeverBreakTheTransforms) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {std::nan(""), inf, -inf, 1e308, -1e308, 0.0, -0.0, 1e-308, 3.0};
  const int32_t limit = 1 << 30;
  for (double a : values)
    for (double b : values) {
      TGIS_Viewer v;
      v.SetBounds(50, 40);
      v.Add(new PatternLayer("a", GisExtent(0, 0, 10, 10)));
      v.Extent = GisExtent(a, -1, b, 1);
      v.Viewport = GisPoint(b, a);
      v.setZoom(a);
      v.setZoom(b);
      ASSERT_GT(v.Zoom, 0);
      TPoint p = v.MapToScreen(GisPoint(a, b));
      EXPECT_LE(std::abs(p.X), limit);
      EXPECT_LE(std::abs(p.Y), limit);
      TRect r = v.MapToScreenRect(GisExtent(a, a, b, b));
      EXPECT_LE(std::abs(r.Right), limit);
      (void)v.ScreenToMap(TPoint{limit, -limit});
      (void)v.getScale();
      (void)v.getScaleAsText();
      (void)v.FullExtentZoom();
      (void)v.getBigExtent();
      int32_t dx = 7, dy = -7;
      v.MoveViewport(dx, dy);
      double ex = a, ey = b;
      v.MoveViewportEx(ex, ey);
      v.setVisibleExtent(GisExtent(a, b, b, a));
      ASSERT_GT(v.Zoom, 0);
      EXPECT_LE(std::abs(v.TwipsToPixels(int32_t(-2147483647 - 1))), 2147483647);
    }
}

TEST(ViewerTransforms, LayerPointsThroughRotationAndPrintOffsets) {
  struct Case {
    double angle;
    TGIS_Point about;
    TPoint offset;
    TGIS_Point layer;
    TPoint screen;
  } cases[] = {
      {M_PI / 2, {0, 0}, {0, 0}, {10, 0}, {40, 60}},
      {M_PI / 2, {0, 0}, {100, 50}, {10, 0}, {140, 110}},
      {M_PI, {5, 5}, {10, 20}, {10, 5}, {50, 50}},
      {-M_PI / 2, {0, 0}, {0, 0}, {0, 10}, {20, 40}},
  };
  for (const auto& c : cases) {
    TGIS_Viewer v;
    v.SetBounds(80, 80);
    auto* l = new PatternLayer("a", GisExtent(-5, -5, 5, 5));
    v.Add(l);
    v.RotationPoint = c.about;
    v.setRotationAngle(c.angle);
    v.Extent = GisExtent(-20, -20, 20, 20);
    v.Viewport = GisPoint(0, 0);
    v.Zoom = 2;
    v.PrintOffset = c.offset;
    EXPECT_EQ(v.MapToScreen(l->Project(c.layer)), c.screen) << c.angle;
    TGIS_Point back = l->Unproject(v.ScreenToMap(c.screen));
    EXPECT_NEAR(back.X, c.layer.X, 1e-9);
    EXPECT_NEAR(back.Y, c.layer.Y, 1e-9);
  }
}
