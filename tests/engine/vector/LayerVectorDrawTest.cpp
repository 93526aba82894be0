// The layer's shape pass: every visible shape drawn by its kind.
#include <gtest/gtest.h>

#include "engine/core/GisParams.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/viewer/GisViewer.h"

// Paints a point, a line, a square and a hidden square, then checks that each visible shape shows
// its section's colour.
TEST(LayerVectorDraw, ShapePassDrawsEveryVisibleShape) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(100, 100));
  TGIS_Viewer v(bmp);
  // With no margin the 0..100 extent fills the 100-pixel bitmap at zoom 1: screen x = X, y = 100 -
  // Y.
  v.BigExtentMargin = 0;
  auto owned = std::make_unique<TGIS_LayerVector>();
  TGIS_LayerVector& l = *owned;
  l.Open();
  TGIS_Shape* pt = l.CreateShape(gisShapeTypePoint);
  pt->AddPart();
  pt->AddPoint({20, 80});
  TGIS_Shape* arc = l.CreateShape(gisShapeTypeArc);
  arc->AddPart();
  arc->AddPoint({5, 50});
  arc->AddPoint({95, 50});
  TGIS_Shape* poly = l.CreateShape(gisShapeTypePolygon);
  poly->AddPart();
  for (TGIS_Point p : {TGIS_Point{60, 70}, {60, 90}, {90, 90}, {90, 70}, {60, 70}}) poly->AddPoint(p);
  TGIS_Shape* hidden = l.CreateShape(gisShapeTypePolygon);
  hidden->AddPart();
  for (TGIS_Point p : {TGIS_Point{10, 10}, {10, 30}, {30, 30}, {30, 10}, {10, 10}})
    hidden->AddPoint(p);
  hidden->setHidden(true);
  v.Add(std::move(owned));
  v.setVisibleExtent(GisExtent(0, 0, 100, 100));
  ASSERT_NEAR(v.Zoom, 1.0, 1e-9);

  auto* params = l.getParamsVector();
  ASSERT_NE(params, nullptr);
  // Negative sizes count pixels, as the label tests' twips conversion treats them.
  params->getMarker()->setSize(-10);
  // TColor is BGR, so 0x0000FF reads back from the pixel as 0xFF0000.
  params->getMarker()->setColor(TColor(0x0000FF));
  params->getLine()->setWidth(-3);
  params->getLine()->setColor(TColor(0x00FF00));
  params->getArea()->setColor(TColor(0xFF0000));
  params->getArea()->setPattern(bsSolid);

  v.PaintFull();
  EXPECT_TRUE(l.drawShapes());
  // Row-major pixels, 100 wide; the mask drops the top byte.
  auto at = [&](int x, int y) { return bmp.getImage().Pixels[size_t(y * 100 + x)] & 0xFFFFFF; };
  // The marker at map (20, 80) lands on screen (20, 20).
  EXPECT_EQ(at(20, 20), 0xFF0000u);  // red marker
  EXPECT_EQ(at(40, 50), 0x00FF00u);  // green line
  EXPECT_EQ(at(75, 20), 0x0000FFu);  // blue polygon
  // Screen (20, 80) is map (20, 20), inside the hidden square.
  EXPECT_EQ(at(20, 80), 0xFFFFFFu);  // the hidden polygon is not drawn

  // With zoom 0 the pass draws nothing and returns false.
  v.Zoom = 0;
  EXPECT_FALSE(l.drawShapes());
}
