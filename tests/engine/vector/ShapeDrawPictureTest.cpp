// Golden pictures of shape drawing: markers, lines, polygons with holes,
// hatches, selection frames and a chart, bitmap and symbol fills, line
// symbols and point symbols, drawn offscreen and compared pixel by pixel
// with pictures under tests/data/vectordraw. Set CC_UPDATE_GOLDEN=1
// to write new pictures there (look at them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/core/GisGdi.h"
#include "engine/core/GisGraphics.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDraw.h"
#include "engine/vector/GisShapeDrawBuf.h"
#include "engine/vector/GisShapeDrawKinds.h"

#include "ShapeDrawTestSupport.h"

#include "GoldenPicture.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 240, kH = 160;

// Map units are pixels: screen x = X, screen y = 160 - Y.
TGIS_DrawTransform view() {
  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentYMax = kH;
  return tr;
}

void drawPolygon(TGIS_GDI& g, const TGIS_Shape& s) {
  TGIS_DrawBuffer buf;
  buf.sizeFor(s);
  int32_t parts = 0;
  bool filled = GisPrepareDrawBuf(s, view(), 0, buf, parts);
  const int32_t oldFill = g.SetPolyFillMode(gdi::WINDING);
  GisDrawRings(g, buf, parts, filled);
  g.SetPolyFillMode(oldFill);
}

void drawLine(TGIS_GDI& g, const TGIS_Shape& s) {
  TGIS_DrawBuffer buf;
  buf.sizeFor(s);
  for (int32_t i = 0; i < s.GetNumParts(); ++i) {
    int32_t n = 0;
    if (!GisPrepareDrawBufPart(s, view(), 0, i, buf, n)) continue;
    g.PolylineEx(buf.DrawPoints, TGIS_PointStart(0), TGIS_PointCount(n));
  }
}

// Every pixel as in the kept picture.
void compareWithGolden(const char* name, TGIS_GDI& g) {
  ASSERT_EQ(g.getImage()->Width, kW);
  ASSERT_EQ(g.getImage()->Height, kH);
  golden_test::expectLikeGolden(*g.getImage(), name, 1);
}

// Shapes drawn with their parameters on g, map units being pixels.
TGIS_ShapeDrawContext contextOn(TGIS_GDI& g, TGIS_DrawBuffer& buf) {
  TGIS_ShapeDrawContext ctx;
  ctx.Gdi = &g;
  ctx.Buffer = &buf;
  ctx.Transform = view();
  ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : std::max(1, v * 96 / 1440); };
  return ctx;
}

// A 12 x 8 brick: red with a light mortar line along its top and left.
TGIS_Bitmap brickTile() {
  gdi::Image img(12, 8, 0xFFB03020u);
  for (int x = 0; x < 12; ++x) img.Row(0)[x] = 0xFFE0D8C8u;
  for (int y = 0; y < 8; ++y) img.Row(y)[0] = 0xFFE0D8C8u;
  TGIS_Bitmap b;
  b.setImage(img);
  return b;
}

// A picture symbol written for the test: a dark green diamond on a magenta
// background, which the symbol takes as transparent (its lower-left pixel).
std::string diamondPicture() {
  const fs::path dir = fs::path(CC_BINARY_DIR) / "test-tmp" / "vectordraw";
  fs::create_directories(dir);
  gdi::Image img(9, 9, 0xFFFF00FFu);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      if (std::abs(x - 4) + std::abs(y - 4) <= 4) img.Row(y)[x] = 0xFF106020u;
  TGIS_Bitmap b;
  b.setImage(img);
  const std::string path = (dir / "diamond.png").string();
  b.SaveToFile(path);
  return path;
}

uint32_t rgbAt(TGIS_GDI& g, int x, int y) {
  return g.getImage()->Pixels[size_t(y * kW + x)] & 0xFFFFFF;
}

}  // namespace

TEST(ShapeDrawPicture, Points) {
  TGIS_GDI g(kW, kH);
  const TGIS_MarkerStyle styles[] = {gisMarkerStyleBox,          gisMarkerStyleCircle,
                                     gisMarkerStyleCross,        gisMarkerStyleDiagCross,
                                     gisMarkerStyleTriangleUp,   gisMarkerStyleTriangleDown,
                                     gisMarkerStyleTriangleLeft, gisMarkerStyleTriangleRight};
  int i = 0;
  for (TGIS_MarkerStyle st : styles) {
    TPoint c{30 + (i % 4) * 60, 40 + (i / 4) * 80};
    g.SetFillBrush(TColor(0x0000FF), nullptr, bsSolid);
    g.SetOutlinePen(TColor(0x000000), psSolid, nullptr, bsSolid, 1, false);
    GisDrawMarkerFigure(g, st, 40, c);
    ++i;
  }
  // Centres are filled in the marker colour (red is $0000FF).
  EXPECT_EQ(rgbAt(g, 30, 40), 0xFF0000u);
  EXPECT_EQ(rgbAt(g, 5, 5), 0xFFFFFFu);
  compareWithGolden("points", g);
}

TEST(ShapeDrawPicture, MarkerFigures) {
  // Size 3: S div 8 is 0, so the cross collapses onto the centre lines.
  auto cross = GisMarkerFigure(gisMarkerStyleCross, 3, {10, 10});
  ASSERT_EQ(cross.points.size(), 12u);
  for (const TPoint& p : cross.points) EXPECT_TRUE(p.X == 10 || p.Y == 10);
  EXPECT_EQ(GisMarkerFigure(gisMarkerStyleBox, 0, {1, 1}).kind, TGIS_MarkerFigure::None);
  auto b = GisMarkerFigure(gisMarkerStyleBox, 7, {10, 10});
  EXPECT_EQ(b.box.Left, 7);
  EXPECT_EQ(b.box.Right, 13);
  auto up = GisMarkerFigure(gisMarkerStyleTriangleUp, 20, {50, 50});
  EXPECT_EQ(up.points, (std::vector<TPoint>{{40, 60}, {50, 40}, {60, 60}}));
}

TEST(ShapeDrawPicture, Lines) {
  TGIS_GDI g(kW, kH);
  auto zig = shapeOf(gisShapeTypeArc, {{{10, 20}, {60, 140}, {110, 20}, {160, 140}, {230, 80}},
                                      {{10, 80}, {230, 100}}});
  g.SetLinePen(TColor(0x008000), psSolid, nullptr, bsSolid, 5, 0, false);
  drawLine(g, *zig);
  auto dashed = shapeOf(gisShapeTypeArc, {{{10, 150}, {230, 150}}});
  g.SetLinePen(TColor(0xFF0000), psDash, nullptr, bsSolid, 1, 0, false);
  drawLine(g, *dashed);
  EXPECT_EQ(rgbAt(g, 120, 70), 0x008000u);  // the second part, y = 160 - 90
  compareWithGolden("lines", g);
}

TEST(ShapeDrawPicture, Holes) {
  TGIS_GDI g(kW, kH);
  // Outer ring with a hole, and an island inside the hole.
  auto p = shapeOf(gisShapeTypePolygon,
                   {box(20, 20, 220, 140), box(60, 40, 180, 120), box(100, 60, 140, 100)});
  g.SetFillBrush(TColor(0xFFFF00), nullptr, bsSolid);  // cyan
  g.SetOutlinePen(TColor(0x000000), psSolid, nullptr, bsSolid, 2, false);
  drawPolygon(g, *p);
  EXPECT_EQ(rgbAt(g, 40, 80), 0x00FFFFu);   // in the outer ring
  EXPECT_EQ(rgbAt(g, 80, 80), 0xFFFFFFu);   // the hole shows the background
  EXPECT_EQ(rgbAt(g, 120, 80), 0x00FFFFu);  // the island is filled again
  compareWithGolden("holes", g);

  // A clear brush outlines both rings only.
  TGIS_GDI c(kW, kH);
  c.SetFillBrush(TColor(0xFFFF00), nullptr, bsClear);
  c.SetOutlinePen(TColor(0x000000), psSolid, nullptr, bsSolid, 1, false);
  drawPolygon(c, *p);
  EXPECT_EQ(rgbAt(c, 40, 80), 0xFFFFFFu);
  EXPECT_NE(rgbAt(c, 20, 80), 0xFFFFFFu);  // the outline
}

TEST(ShapeDrawPicture, Hatches) {
  TGIS_GDI g(kW, kH);
  const TBrushStyle hatches[] = {bsHorizontal, bsVertical, bsFDiagonal,
                                 bsBDiagonal,  bsCross,    bsDiagCross};
  int i = 0;
  for (TBrushStyle h : hatches) {
    double x = 10 + (i % 3) * 77, y = 10 + (i / 3) * 75;
    auto p = shapeOf(gisShapeTypePolygon,
                     {box(x, y, x + 70, y + 65), box(x + 25, y + 20, x + 45, y + 45)});
    g.SetBrushOrgEx(0, 0);
    g.SetFillBrush(TColor(0x800000), nullptr, h);  // navy
    g.SetOutlinePen(TColor(0x000000), psSolid, nullptr, bsSolid, 1, false);
    const int32_t bk = g.SetBkMode(gdi::TRANSPARENT);
    drawPolygon(g, *p);
    g.SetBkMode(bk);
    ++i;
  }
  compareWithGolden("hatches", g);
}

TEST(ShapeDrawPicture, SelectionAndChart) {
  TGIS_GDI g(kW, kH);
  g.SetFillBrush(TColor(0x00FF00), nullptr, bsSolid);
  g.SetOutlinePen(TColor(0x000000), psSolid, nullptr, bsSolid, 1, false);
  GisDrawMarkerFigure(g, gisMarkerStyleCircle, 30, {50, 50});
  GisDrawMarkerSelection(g, 30, {50, 50}, TColor(0xFFFFFF), 8, false);
  ASSERT_TRUE(g.SelectionRegion);
  TRect r;
  g.GetRgnBox(g.SelectionRegion, r);
  EXPECT_EQ(r.Left, 50 - 19 + 1);
  EXPECT_EQ(r.Top, 50 - 19 + 1);
  const double values[] = {0, 100, 20, 50, 30};
  DrawChart(g, {170, 80}, 100, gisChartStylePie, values);
  compareWithGolden("selection_chart", g);
}

TEST(ShapeDrawPicture, SelectionRegionsOfLinesAndPolygons) {
  TGIS_GDI g(kW, kH);
  auto arc = shapeOf(gisShapeTypeArc, {{{20, 80}, {120, 80}}, {{200, 20}, {200, 21}}});
  TGIS_DrawBuffer buf;
  buf.sizeFor(*arc);
  int32_t parts = 0;
  GisPrepareDrawBuf(*arc, view(), 0, buf, parts);
  GisBuildArcSelection(g, buf, parts, 6);
  ASSERT_TRUE(g.SelectionRegion);
  EXPECT_TRUE(g.SelectionRegion->Contains(70, 82));    // beside the line, within the pen
  EXPECT_FALSE(g.SelectionRegion->Contains(70, 95));
  EXPECT_TRUE(g.SelectionRegion->Contains(200, 139));  // the tiny part's square

  TGIS_GDI p(kW, kH);
  auto poly = shapeOf(gisShapeTypePolygon,
                      {box(20, 20, 220, 140), box(60, 40, 180, 120)});
  buf.sizeFor(*poly);
  GisPrepareDrawBuf(*poly, view(), 0, buf, parts);
  GisBuildPolygonSelection(p, buf, parts, 4, true);
  ASSERT_TRUE(p.SelectionXorRegion);
  EXPECT_TRUE(p.SelectionXorRegion->Contains(40, 80));   // the area
  EXPECT_FALSE(p.SelectionXorRegion->Contains(100, 80)); // the hole
  ASSERT_TRUE(p.SelectionRegion);
  EXPECT_TRUE(p.SelectionRegion->Contains(61, 80));      // along the hole's ring
  EXPECT_FALSE(p.SelectionRegion->Contains(100, 80));
}

TEST(ShapeDrawPicture, BitmapFill) {
  TGIS_GDI g(kW, kH);
  TGIS_DrawBuffer buf;
  const TGIS_ShapeDrawContext ctx = contextOn(g, buf);
  const TGIS_Bitmap brick = brickTile();
  TGIS_ParamsArea area;
  area.setBitmap(&brick);
  area.setOutlineWidth(-2);
  area.setOutlineColor(TColor(0x000000));
  auto p = shapeOf(gisShapeTypePolygon,
                   {{{17.5, 15}, {30, 145}, {150, 150}, {225, 90}, {190, 12}, {17.5, 15}},
                    box(70, 50, 150, 110)});
  GisDrawPolygonShape(ctx, *p, area);
  EXPECT_EQ(rgbAt(g, 110, 80), 0xFFFFFFu);  // the hole
  compareWithGolden("bitmap_fill", g);
}

TEST(ShapeDrawPicture, SymbolFill) {
  TGIS_GDI g(kW, kH);
  TGIS_DrawBuffer buf;
  const TGIS_ShapeDrawContext ctx = contextOn(g, buf);
  TGIS_SymbolPicture diamond(diamondPicture());
  TGIS_ParamsArea area;
  area.setSymbol(&diamond);
  area.setSymbolSize(-9);
  area.setSymbolGap(-5);
  area.setOutlineWidth(-1);
  area.setOutlineColor(TColor(0x004000));
  auto p = shapeOf(gisShapeTypePolygon,
                   {{{20, 20}, {40, 140}, {200, 150}, {220, 30}, {20, 20}},
                    {{80, 60}, {120, 110}, {160, 60}, {80, 60}}});
  GisDrawPolygonShape(ctx, *p, area);
  EXPECT_EQ(rgbAt(g, 120, 85), 0xFFFFFFu);  // inside the hole
  compareWithGolden("symbol_fill", g);
}

TEST(ShapeDrawPicture, LineSymbols) {
  TGIS_GDI g(kW, kH);
  TGIS_DrawBuffer buf;
  TGIS_ShapeDrawContext ctx = contextOn(g, buf);
  ctx.BackgroundColor = TColor(0xE0E0E0);
  // A dash pattern: 12 pixels of the line, then a gap of one line width.
  TGIS_SymbolLine dash("<[180T 1W]>");
  TGIS_ParamsLine line;
  line.setSymbol(&dash);
  line.setWidth(-4);
  line.setColor(TColor(0x0000C0));
  auto zig = shapeOf(gisShapeTypeArc, {{{15, 20}, {60, 70}, {110, 25}, {160, 70}, {225, 30}}});
  GisDrawArcShape(ctx, *zig, line);
  // A picture repeated along a line.
  TGIS_SymbolPicture diamond(diamondPicture());
  TGIS_ParamsLine along;
  along.setSymbol(&diamond);
  along.setWidth(-9);
  along.setSymbolGap(-4);
  auto wave = shapeOf(gisShapeTypeArc, {{{15, 100}, {80, 140}, {150, 100}, {225, 140}}});
  GisDrawArcShape(ctx, *wave, along);
  int gaps = 0;  // the gaps of the dashes are drawn in the viewer's colour
  for (uint32_t px : g.getImage()->Pixels) gaps += (px & 0xFFFFFF) == 0xE0E0E0;
  EXPECT_GT(gaps, 40);
  compareWithGolden("line_symbols", g);
}

TEST(ShapeDrawPicture, PointSymbols) {
  TGIS_GDI g(kW, kH);
  TGIS_DrawBuffer buf;
  TGIS_ShapeDrawContext ctx = contextOn(g, buf);
  TGIS_SymbolPicture diamond(diamondPicture());
  TGIS_ParamsMarker m;
  m.setSymbol(&diamond);
  m.setSize(-27);
  auto plain = shapeOf(gisShapeTypePoint, {{{60, 80}}});
  GisDrawPointShape(ctx, *plain, m);
  ctx.Selected = true;
  ctx.SelectionWidth = 6;
  auto chosen = shapeOf(gisShapeTypePoint, {{{170, 80}}});
  GisDrawPointShape(ctx, *chosen, m);
  int frame = 0, none = 0;  // the dotted selection frame, d = 27 div 2 + 3
  for (int y = 64; y <= 96; ++y) {
    frame += rgbAt(g, 170 - 16, y) == 0xFF0000u;
    none += rgbAt(g, 60 - 16, y) != 0xFFFFFFu;
  }
  EXPECT_GT(frame, 10);
  EXPECT_EQ(none, 0);
  compareWithGolden("point_symbols", g);
}
