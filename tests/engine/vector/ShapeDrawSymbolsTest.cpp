// Symbols and tiles in shape drawing: bitmap tiles through the hole region
// and their phase, symbol tiles and their steps, point symbols with the
// selection frame, line symbols and the outline under them, outline symbols
// of polygons, and the surface left as it was when drawing fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShapeDrawKinds.h"
#include "engine/viewer/GisViewer.h"
#include "platform/GdiRecorder.h"

#include "ShapeDrawTestSupport.h"

namespace {

constexpr int32_t kW = Canvas::W, kH = Canvas::H;
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF;

// An 8 x 8 blue tile whose top-left pixel is red.
TGIS_Bitmap markedTile() {
  gdi::Image img(8, 8, 0xFF0000FFu);
  img.Row(0)[0] = 0xFFFF0000u;
  TGIS_Bitmap b;
  b.setImage(img);
  return b;
}

// A symbol of a fixed pixel size that remembers where it was drawn, how
// often it was prepared, and can fail when drawn.
class ProbeSymbol : public TGIS_SymbolAbstract {
public:
  ProbeSymbol(int32_t w, int32_t h) : TGIS_SymbolAbstract("probe-symbol-of-test"), w_(w), h_(h) {}
  int32_t getRealWidth() override { return w_; }
  int32_t getRealHeight() override { return h_; }
  void prepareRotate(double angle) override {
    ++Prepares;
    TGIS_SymbolAbstract::prepareRotate(angle);
  }
  void Draw(int32_t x, int32_t y) override {
    if (Fail) throw std::runtime_error("symbol failed");
    Draws.push_back({x, y});
    if (TGIS_GDI* g = getGDI()) {
      g->SetFillBrush(TColor(0x000000), nullptr, bsSolid);
      g->SetOutlinePen(TColor(0x000000), psClear, nullptr, bsSolid, 0, false);
      g->FillRect({x - 1, y - 1, x + 2, y + 2});
    }
  }
  bool prepared() const { return getViewer() != nullptr; }

  std::vector<TPoint> Draws;
  int32_t Prepares = 0;
  bool Fail = false;

private:
  int32_t w_, h_;
};

// True when another thread can take the surface's canvas within a second.
bool canvasFree(TGIS_GDI& g) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  std::thread([&g, done] {
    g.Lock();
    g.Unlock();
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

}  // namespace

TEST(ShapeDrawSymbols, BitmapTileFillsAroundTheHoleInTheShapesPhase) {
  const TGIS_Bitmap tile = markedTile();
  TGIS_ParamsArea area;
  area.setBitmap(&tile);
  area.setOutlineWidth(0);
  struct Case {
    const char* name;
    double extentXMin, extentYMax;  // where the view starts
    int32_t phaseX, phaseY;          // screen x, y of red pixels, modulo 8
  };
  // Box corner at map (13.4, 90.3). On screen it lies at (13.4, 9.7): tiles
  // start at (13, 10). With the view moved it lies at (-6.6, -10.3), before
  // the surface; tiles start at (-6, -2) (x truncated, y rounded), in step
  // with the corner at (-14, -10).
  const Case cases[] = {{"inside", 0, kH, 13 % 8, 10 % 8}, {"beyond", 20, kH - 20, 2, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas cv;
    cv.ctx.Transform.ExtentXMin = c.extentXMin;
    cv.ctx.Transform.ExtentYMax = c.extentYMax;
    auto p = shapeOf(gisShapeTypePolygon,
                     {box(13.4, 5, 95, 90.3), box(45, 40, 70, 65)});
    GisDrawPolygonShape(cv.ctx, *p, area);
    // The hole, and the outer ring's box, on screen.
    const int hx = 45 - int(c.extentXMin), hy = int(c.extentYMax) - 65;
    const int left = std::max(0, 13 - int(c.extentXMin)) + 3, right = 95 - int(c.extentXMin) - 3;
    const int top = std::max(0, int(c.extentYMax) - 90) + 3, bottom = int(c.extentYMax) - 5 - 3;
    int holeInk = 0;
    for (int y = hy + 2; y < hy + 23; ++y)
      for (int x = hx + 2; x < hx + 23; ++x) holeInk += cv.at(x, y) != kWhite;
    EXPECT_EQ(holeInk, 0);
    // Everywhere else inside, away from the rings: the tile in phase.
    int wrong = 0, red = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        if (x >= hx - 2 && x <= hx + 27 && y >= hy - 2 && y <= hy + 27) continue;
        const bool mark = (x - c.phaseX) % 8 == 0 && (y - c.phaseY) % 8 == 0;
        red += mark;
        wrong += cv.at(x, y) != (mark ? kRed : kBlue);
      }
    EXPECT_GT(red, 20);
    EXPECT_EQ(wrong, 0);
    // Outside the polygon the surface stays as it was, clip included.
    EXPECT_EQ(cv.at(5, 95), kWhite);
    const TRect clip = cv.g.getClipRect();
    EXPECT_EQ(clip.Right - clip.Left, kW);
  }
}

TEST(ShapeDrawSymbols, SymbolTilesStepByGapAndSize) {
  Canvas cv;
  ProbeSymbol sym(6, 4);
  TGIS_ParamsArea area;
  area.setSymbol(&sym);
  area.setSymbolSize(-4);
  area.setSymbolGap(-2);  // steps 8 across and 6 down
  area.setOutlineWidth(-1);
  area.setOutlineColor(TColor(0x00FF00));
  auto p = shapeOf(gisShapeTypePolygon, {box(10, 10, 90, 90)});
  GisDrawPolygonShape(cv.ctx, *p, area);
  std::set<std::pair<int, int>> drawn;
  for (const TPoint& d : sym.Draws) drawn.insert({d.X, d.Y});
  std::set<std::pair<int, int>> expected;
  for (int y = 10; y <= 90 + 3; y += 6)
    for (int x = 10; x <= 90 + 4; x += 8) expected.insert({x, y});
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(sym.Draws.size(), expected.size());
  EXPECT_FALSE(sym.prepared());
  EXPECT_EQ(cv.at(10, 50), 0x00FF00u);  // the outline after the tiles
  EXPECT_EQ(cv.at(5, 10), kWhite);       // clipped to the polygon

  // With the surface clipped to its lower right quarter the tiles keep
  // their phase; rows and columns well before the clip are not visited.
  {
    Canvas part;
    part.g.IntersectClipRect(50, 50, 100, 100);
    sym.Draws.clear();
    GisDrawPolygonShape(part.ctx, *p, area);
    ASSERT_FALSE(sym.Draws.empty());
    for (const TPoint& d : sym.Draws) {
      EXPECT_TRUE(expected.count({d.X, d.Y})) << d.X << " " << d.Y;
      EXPECT_GE(d.X, 50 - 2 * 8);
      EXPECT_GE(d.Y, 50 - 2 * 6);
    }
    EXPECT_TRUE(std::find(sym.Draws.begin(), sym.Draws.end(), TPoint{50, 52}) != sym.Draws.end());
  }

  // A symbol of size 0 tiles nothing.
  area.setSymbolSize(0);
  sym.Draws.clear();
  GisDrawPolygonShape(cv.ctx, *p, area);
  EXPECT_TRUE(sym.Draws.empty());
}

// Which fill an area takes when it names several: a hatch wins over a
// symbol, a symbol over a bitmap, a bitmap over a solid brush.
TEST(ShapeDrawSymbols, AHatchWinsOverASymbolAndASymbolOverABitmap) {
  enum Fill { Symbol, Hatch, Tile };
  struct Case {
    const char* what;
    bool symbol;
    TBrushStyle pattern;
    bool bitmap;
    Fill expected;
  };
  const Case cases[] = {
      {"symbol and solid", true, bsSolid, false, Symbol},
      {"symbol and cross hatch", true, bsCross, false, Hatch},
      {"symbol and diagonal hatch", true, bsFDiagonal, false, Hatch},
      {"symbol and bitmap", true, bsSolid, true, Symbol},
      {"bitmap and solid", false, bsSolid, true, Tile},
      {"hatch alone", false, bsCross, false, Hatch},
  };
  auto p = shapeOf(gisShapeTypePolygon, {box(10, 10, 90, 90)});
  const TGIS_Bitmap tile = markedTile();
  for (const Case& c : cases) {
    Canvas cv;
    ProbeSymbol sym(6, 4);
    TGIS_ParamsArea area;
    area.setColor(TColor(0xFF0000));  // blue
    area.setPattern(c.pattern);
    area.setOutlineWidth(0);
    if (c.symbol) {
      area.setSymbol(&sym);
      area.setSymbolSize(-4);
      area.setSymbolGap(-2);
    }
    if (c.bitmap) area.setBitmap(&tile);
    GisDrawPolygonShape(cv.ctx, *p, area);
    int blue = 0, white = 0, red = 0;
    for (int y = 20; y < 80; ++y)
      for (int x = 20; x < 80; ++x) {
        const uint32_t px = cv.at(x, y);
        blue += px == kBlue;
        white += px == kWhite;
        red += px == kRed;
      }
    EXPECT_EQ(!sym.Draws.empty(), c.expected == Symbol) << c.what;
    EXPECT_EQ(red > 0, c.expected == Tile) << c.what << ": the bitmap's red marks";
    if (c.expected == Hatch) {
      EXPECT_GT(blue, 100) << c.what << ": the hatch lines";
      EXPECT_GT(white, 100) << c.what << ": between them, the surface";
    }
  }
}

TEST(ShapeDrawSymbols, PointSymbolsWithTheSelectionFrame) {
  Canvas cv;
  ProbeSymbol sym(10, 10);
  TGIS_ParamsMarker m;
  m.setSymbol(&sym);
  m.setSize(-10);
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{20, 80}, {50, 50}, {80, 20}}});
  cv.ctx.Selected = true;
  cv.ctx.SelectionWidth = 4;
  GisDrawPointShape(cv.ctx, *mp, m);
  EXPECT_EQ(sym.Prepares, 1);  // one preparation for all points
  EXPECT_FALSE(sym.prepared());
  EXPECT_EQ(sym.Draws, (std::vector<TPoint>{{20, 20}, {50, 50}, {80, 80}}));
  ASSERT_TRUE(cv.g.SelectionRegion);
  for (const TPoint& c : sym.Draws) {
    EXPECT_TRUE(cv.g.SelectionRegion->Contains(c.X, c.Y));
    EXPECT_EQ(cv.at(c.X - 7, c.Y), kRed);  // the dotted frame, d = 5 + 2
  }

  // Without a symbol, each point of a selected multipoint is filled with the
  // marker's brush, not with the frame's clear brush of the point before.
  Canvas plain;
  plain.ctx.Selected = true;
  plain.ctx.SelectionWidth = 4;
  TGIS_ParamsMarker box;
  box.setSize(-10);
  box.setStyle(gisMarkerStyleBox);
  box.setColor(TColor(0xFF0000));  // blue
  GisDrawPointShape(plain.ctx, *mp, box);
  EXPECT_EQ(plain.at(50, 50), kBlue);
  EXPECT_EQ(plain.at(80, 80), kBlue);
}

TEST(ShapeDrawSymbols, LineSymbolsAndTheOutlineUnderThem) {
  TGIS_SymbolLine dash("<[150T 1W]>");  // 10 pixels on, 3 off
  TGIS_ParamsLine line;
  line.setSymbol(&dash);
  line.setWidth(-3);
  line.setColor(TColor(0x0000FF));
  line.setOutlineWidth(-3);
  line.setOutlineColor(TColor(0x000000));
  auto arc = shapeOf(gisShapeTypeArc, {{{5, 50}, {95, 50}}});
  for (bool minimum : {false, true}) {
    SCOPED_TRACE(minimum);
    Canvas cv;
    cv.ctx.MinimumPaint = minimum;
    cv.ctx.BackgroundColor = TColor(0x808080);
    GisDrawArcShape(cv.ctx, *arc, line);
    int red = 0, grey = 0;
    for (int x = 5; x < 95; ++x) {
      red += cv.at(x, 50) == kRed;
      grey += cv.at(x, 50) == 0x808080;
    }
    EXPECT_GT(red, 30);   // dashes of the line's colour
    EXPECT_GT(grey, 10);  // and gaps in the viewer's colour
    // The outline (3 pixels each side) shows only in a quick paint.
    EXPECT_EQ(cv.at(50, 46), minimum ? 0x010101u : kWhite);  // black is kept off 0
  }
}

TEST(ShapeDrawSymbols, OutlineSymbolReplacesThePen) {
  Canvas cv;
  TGIS_SymbolLine dash("<[150T 1W]>");
  TGIS_ParamsArea area;
  area.setColor(TColor(0x00FFFF));  // yellow
  area.setOutlineSymbol(&dash);
  area.setOutlineWidth(-2);
  area.setOutlineColor(TColor(0xFF0000));  // blue
  auto p = shapeOf(gisShapeTypePolygon, {box(10, 10, 90, 90), box(40, 40, 60, 60)});
  GisDrawPolygonShape(cv.ctx, *p, area);
  EXPECT_EQ(cv.at(25, 50), 0xFFFF00u);  // the fill
  EXPECT_EQ(cv.at(50, 50), kWhite);     // the hole
  int blue = 0;
  for (int y = 10; y <= 90; ++y) blue += cv.at(10, y) == kBlue;
  EXPECT_GT(blue, 30);  // dashes along the outer ring
  blue = 0;
  for (int y = 40; y <= 60; ++y) blue += cv.at(40, y) == kBlue;
  EXPECT_GT(blue, 8);  // and along the hole's
}

// Errors while a polygon fills leave the surface as it was: the clip back,
// the symbol unprepared, the canvas unlocked.
TEST(ShapeDrawSymbols, FailuresLeaveTheSurfaceAsItWas) {
  auto p = shapeOf(gisShapeTypePolygon, {box(10, 10, 90, 90), box(40, 40, 60, 60)});
  {
    Canvas cv;
    ProbeSymbol sym(6, 6);
    sym.Fail = true;
    TGIS_ParamsArea area;
    area.setSymbol(&sym);
    area.setSymbolSize(-6);
    EXPECT_THROW(GisDrawPolygonShape(cv.ctx, *p, area), std::runtime_error);
    EXPECT_FALSE(sym.prepared());
    const TRect clip = cv.g.getClipRect();
    EXPECT_EQ(clip.Right - clip.Left, kW);
    EXPECT_EQ(clip.Bottom - clip.Top, kH);
  }
  {
    struct FailingBackend : gdi::RecorderBackend {
      void DrawImage(const gdi::Rect&, const gdi::Image&, const gdi::Rect&, gdi::BlitOp) override {
        throw std::runtime_error("no pictures here");
      }
    } backend;
    TGIS_GDI g(backend);
    TGIS_DrawBuffer buf;
    TGIS_ShapeDrawContext ctx;
    ctx.Gdi = &g;
    ctx.Buffer = &buf;
    ctx.Transform.Zoom = 1;
    ctx.Transform.ExtentYMax = kH;
    ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v / 15; };
    const TGIS_Bitmap tile = markedTile();
    TGIS_ParamsArea area;
    area.setBitmap(&tile);
    EXPECT_THROW(GisDrawPolygonShape(ctx, *p, area), std::runtime_error);
    EXPECT_TRUE(canvasFree(g));
    // The hole's clip is gone again.
    if (backend.HasClip()) {
      EXPECT_TRUE(backend.ClipRegion().Contains(50, 50));
    }
  }
}

// Brush origins set for patterns and bitmaps: points use the rounded corner's
// remainders; lines and polygons the phase of the unrounded corner, its y
// truncated for bitmaps and for a polygon's hatch.
TEST(ShapeDrawSymbols, BrushOriginsPerKind) {
  struct OriginBackend : gdi::RecorderBackend {
    std::vector<TPoint> Origins;
    void SetBrushOrg(int32_t x, int32_t y) override {
      Origins.push_back({x, y});
      RecorderBackend::SetBrushOrg(x, y);
    }
  };
  gdi::Image img(5, 3, 0xFF0000FFu);
  TGIS_Bitmap bitmap;
  bitmap.setImage(img);
  enum Kind { Point, Arc, Polygon };
  struct Case {
    const char* name;
    Kind kind;
    bool useBitmap;
    double x0, y0;  // screen corner of the shape's box
    TPoint origin;
  };
  const Case cases[] = {
      {"point bitmap", Point, true, 13.4, 21.6, {13 % 5, 22 % 3}},
      {"point bitmap before the surface", Point, true, -13.4, -21.6, {-13 % 5, -22 % 3}},
      {"point hatch", Point, false, 13.4, 21.6, {5, 6}},
      {"line bitmap", Arc, true, 13.4, 21.6, {3, 0}},  // 3.4 rounded, 0.6 truncated
      {"line hatch", Arc, false, 13.4, 21.6, {5, 6}},  // 5.4, 5.6 rounded
      {"line hatch before the surface", Arc, false, -13.4, -21.6, {-5 - 8, -6 - 8}},
      {"polygon hatch", Polygon, false, 13.4, 21.6, {5, 5}},  // y truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OriginBackend backend;
    TGIS_GDI g(backend);
    TGIS_DrawBuffer buf;
    TGIS_ShapeDrawContext ctx;
    ctx.Gdi = &g;
    ctx.Buffer = &buf;
    ctx.Transform.Zoom = 1;
    ctx.Transform.ExtentYMax = 0;  // screen y = -Y
    ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v / 15; };
    const TGIS_Bitmap* b = c.useBitmap ? &bitmap : nullptr;
    const TBrushStyle hatch = c.useBitmap ? bsSolid : bsCross;
    const double X = c.x0, Y = -c.y0;
    switch (c.kind) {
      case Point: {
        TGIS_ParamsMarker m;
        m.setSize(-6);
        m.setBitmap(b);
        m.setPattern(hatch);
        GisDrawPointShape(ctx, *shapeOf(gisShapeTypePoint, {{{X, Y}}}), m);
        break;
      }
      case Arc: {
        TGIS_ParamsLine l;
        l.setWidth(-3);
        l.setBitmap(b);
        l.setPattern(hatch);
        GisDrawArcShape(ctx, *shapeOf(gisShapeTypeArc, {{{X, Y}, {X + 40, Y - 30}}}), l);
        break;
      }
      case Polygon: {
        TGIS_ParamsArea a;
        a.setPattern(hatch);
        GisDrawPolygonShape(ctx, *shapeOf(gisShapeTypePolygon, {box(X, Y - 30, X + 40, Y)}), a);
        break;
      }
    }
    ASSERT_FALSE(backend.Origins.empty());
    EXPECT_EQ(backend.Origins.front(), c.origin);
  }
}

// A layer painted by a viewer: its line symbol gets the viewer's background
// colour for the gaps, and the outline under it shows only in a quick paint.
TEST(ShapeDrawSymbols, ViewerGivesSymbolsItsColourAndQuickPaint) {
  for (bool minimum : {false, true}) {
    SCOPED_TRACE(minimum);
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(100, 100));
    TGIS_Viewer v(bmp);
    v.BigExtentMargin = 0;
    v.Color = TColor(0x808080);
    auto owned = std::make_unique<TGIS_LayerVector>();
    TGIS_LayerVector* l = owned.get();
    v.Add(std::unique_ptr<TGIS_LayerAbstract>(std::move(owned)));
    TGIS_Shape* arc = l->CreateShape(gisShapeTypeArc);
    arc->AddPart();
    arc->AddPoint({5, 50});
    arc->AddPoint({95, 50});
    TGIS_Shape* corner = l->CreateShape(gisShapeTypePoint);  // holds the extent square
    corner->AddPart();
    corner->AddPoint({0, 0});
    l->RecalcExtent();
    TGIS_SymbolLine dash("<[150T 1W]>");
    TGIS_ParamsLine& line = *l->getParamsVector()->getLine();
    line.setSymbol(&dash);
    line.setWidth(-3);
    line.setColor(TColor(0x0000FF));
    line.setOutlineWidth(-3);
    line.setOutlineColor(TColor(0x00FF00));
    l->getParamsVector()->getMarker()->setSize(0);
    v.setVisibleExtent(GisExtent(0, 0, 100, 100));
    l->IncrementalPaint = true;  // drawn by a quick paint too
    if (minimum)
      v.PaintMinimum();
    else
      v.PaintFull();
    const gdi::Image& img = bmp.getImage();
    auto at = [&](double x, double y) {
      const int sx = int(std::lround((x - v.getVisibleExtent().XMin) * v.Zoom));
      const int sy = int(std::lround((v.getVisibleExtent().YMax - y) * v.Zoom));
      return img.Pixels[size_t(sy * img.Width + sx)] & 0xFFFFFF;
    };
    int red = 0, grey = 0, green = 0;
    for (double x = 10; x < 90; x += 0.5) {
      red += at(x, 50) == kRed;
      grey += at(x, 50) == 0x808080;
      green += at(x, 51.7) == 0x00FF00 || at(x, 48.3) == 0x00FF00;
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(grey, 5);
    if (minimum)
      EXPECT_GT(green, 20);
    else
      EXPECT_EQ(green, 0);
    line.setSymbol(nullptr);
  }
}

TEST(ShapeDrawSymbols, SymbolViewerFollowsTheContext) {
  Canvas cv;
  cv.ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v * 192 / 1440; };
  cv.ctx.RotationAngle = 0.5;
  cv.ctx.BackgroundColor = TColor(0x123456);
  cv.buf.DrawPoints = {{1, 2}, {3, 4}};
  TGIS_ShapeSymbolViewer v(cv.ctx);
  EXPECT_EQ(v.TwipsToPixels(1440), 192);
  EXPECT_EQ(v.TwipsToPixels(-7), 7);
  EXPECT_EQ(v.PixelsToTwips(192), 1440);
  EXPECT_EQ(v.getCanvas(), &cv.g);
  EXPECT_EQ(&v.getDrawBuffer(), &cv.buf.DrawPoints);
  EXPECT_EQ(v.getRotationAngle(), 0.5);
  EXPECT_EQ(v.getColor(), TColor(0x123456));
}

// Rings without area give no hole region: a bitmap fill then draws nothing,
// rather than tiling the whole box of the shape.
TEST(ShapeDrawSymbols, BitmapFillOfRingsWithoutAreaDrawsNothing) {
  Canvas cv;
  const TGIS_Bitmap tile = markedTile();
  TGIS_ParamsArea area;
  area.setBitmap(&tile);
  area.setOutlineWidth(0);
  auto flat = shapeOf(gisShapeTypePolygon, {{{10, 10}, {50, 50}, {90, 90}, {10, 10}}});
  GisDrawPolygonShape(cv.ctx, *flat, area);
  int ink = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ink += cv.at(x, y) != kWhite;
  EXPECT_EQ(ink, 0);
}
