// Tracking dots, editing vertices and the contour picture.
#include <gtest/gtest.h>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawEdit.h"

#include "ShapeDrawTestSupport.h"

namespace {

TGIS_DrawTransform view() {
  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentYMax = 100;
  return tr;
}

}  // namespace

TEST(ShapeDrawEdit, TrackingDotsSkipCloseAndInvisibleVertices) {
  TGIS_GDI g(100, 100);
  // (22, 80) lies 2 pixels from (20, 80): no dot; (90, 10) is outside the view.
  auto s = shapeOf(gisShapeTypeArc, {{{20, 80}, {22, 80}, {50, 50}, {90, 10}}});
  GisDrawTrackingPoints(g, *s, view(), {0, 0, 80, 100});
  EXPECT_EQ(pixelAt(g, 20, 20), 0xFFFF00u);  // yellow ($00FFFF) at the vertex
  EXPECT_EQ(pixelAt(g, 50, 50), 0xFFFF00u);
  EXPECT_EQ(pixelAt(g, 90, 90), 0xFFFFFFu);
  s->setHidden(true);
  TGIS_GDI h(100, 100);
  GisDrawTrackingPoints(h, *s, view(), {0, 0, 100, 100});
  EXPECT_EQ(pixelAt(h, 20, 20), 0xFFFFFFu);
}

TEST(ShapeDrawEdit, EditingVerticesWithTheActiveOneInRed) {
  TGIS_GDI g(100, 100);
  TGIS_DrawBuffer buf;
  auto s = shapeOf(gisShapeTypePolygon, {{{10, 90}, {10, 60}, {60, 60}, {60, 90}, {10, 90}}});
  GisDrawEditingPoints(g, *s, view(), {0, 0, 100, 100}, buf, s.get(), 0, 2, false);
  EXPECT_EQ(pixelAt(g, 10, 10), 0x008000u);  // green vertex
  EXPECT_EQ(pixelAt(g, 60, 40), 0xFF0000u);  // the active vertex (60, 60): red ($0000FF)
  int dotted = 0;
  for (int x = 15; x < 55; ++x) dotted += pixelAt(g, x, 10) == 0xFFFF00u;
  // The dotted outline between the vertices: its gaps take the brush
  // colour, yellow as well, so the line shows yellow throughout.
  EXPECT_EQ(dotted, 40);
}

TEST(ShapeDrawEdit, ContourPicture) {
  TGIS_Bitmap b;
  b.setImage(gdi::Image(64, 64, 0xFFFFFFFFu));
  auto poly = shapeOf(gisShapeTypePolygon, {{{0, 0}, {0, 10}, {20, 10}, {20, 0}, {0, 0}}});
  const TGIS_Point scale = GisPrepareContour(*poly, b, 4);
  EXPECT_DOUBLE_EQ(scale.X, 56.0 / 20);
  EXPECT_DOUBLE_EQ(scale.Y, 56.0 / 10);
  auto px = [&](int x, int y) { return b.getImage().Pixels[size_t(y * 64 + x)] & 0xFFFFFF; };
  EXPECT_LT(px(32, 32) & 0xFF, 0x10u);       // the fill: black
  EXPECT_EQ(px(1, 1), 0xFFFFFFu);            // the margin stays
  EXPECT_EQ(px(4, 32), 0xC0C0C0u);           // the grey outline on the edge

  TGIS_Bitmap flat;
  flat.setImage(gdi::Image(16, 16, 0xFFFFFFFFu));
  auto line = shapeOf(gisShapeTypeArc, {{{0, 5}, {10, 5}}});
  const TGIS_Point none = GisPrepareContour(*line, flat, 2);
  EXPECT_EQ(none.X, 0);
  EXPECT_EQ(none.Y, 0);
  for (uint32_t p : flat.getImage().Pixels) EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
}
