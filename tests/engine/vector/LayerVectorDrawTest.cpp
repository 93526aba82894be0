// The layer's shape pass: every visible shape drawn by its kind.
#include <gtest/gtest.h>

#include "engine/core/GisParams.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisLayerVectorDraw.h"
#include "engine/vector/GisShape.h"

TEST(LayerVectorDraw, ShapePassDrawsEveryVisibleShape) {
  TGIS_LayerVector l;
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

  auto* params = l.getParamsVector();
  ASSERT_NE(params, nullptr);
  params->getMarker()->setSize(-10);
  params->getMarker()->setColor(TColor(0x0000FF));
  params->getLine()->setWidth(-3);
  params->getLine()->setColor(TColor(0x00FF00));
  params->getArea()->setColor(TColor(0xFF0000));
  params->getArea()->setPattern(bsSolid);

  TGIS_GDI g(100, 100);
  TGIS_DrawBuffer buf;
  TGIS_ShapeDrawContext ctx;
  ctx.Gdi = &g;
  ctx.Buffer = &buf;
  ctx.Transform.Zoom = 1;
  ctx.Transform.ExtentYMax = 100;
  ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v * 96 / 1440; };
  ASSERT_TRUE(GisLayerVectorDrawShapes(l, ctx, GisWholeWorld()));
  auto at = [&](int x, int y) { return g.getImage()->Pixels[size_t(y * 100 + x)] & 0xFFFFFF; };
  EXPECT_EQ(at(20, 20), 0xFF0000u);  // red marker
  EXPECT_EQ(at(40, 50), 0x00FF00u);  // green line
  EXPECT_EQ(at(75, 20), 0x0000FFu);  // blue polygon
  EXPECT_EQ(at(20, 80), 0xFFFFFFu);  // the hidden polygon is not drawn

  ctx.Transform.Zoom = 0;
  EXPECT_FALSE(GisLayerVectorDrawShapes(l, ctx, GisWholeWorld()));
}
