// Shapes drawn with their parameters (see GisShapeDrawKinds.h).
#include "engine/vector/GisShapeDrawKinds.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/core/GisSymbolRound.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDraw.h"

namespace {

// Runs f when the scope ends, also when an error leaves it.
template <class F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

bool isHatch(TBrushStyle b) { return b != bsSolid && b != bsClear; }

bool hasPixels(const TGIS_Bitmap* b) { return b && b->getWidth() > 0 && b->getHeight() > 0; }

// The shape's box in unrounded screen units.
struct ScreenBox {
  double Left, Top, Right, Bottom;
};

ScreenBox screenBox(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape) {
  const TGIS_Extent e = shape.getProjectedExtent();
  const auto& tr = ctx.Transform;
  const double ox = tr.OriginX + tr.PrintOffsetX, oy = tr.OriginY + tr.PrintOffsetY;
  return {(e.XMin - tr.ExtentXMin - tr.ViewportX) * tr.Zoom + ox,
          (tr.ExtentYMax - tr.ViewportY - e.YMax) * tr.Zoom + oy,
          (e.XMax - tr.ExtentXMin - tr.ViewportX) * tr.Zoom + ox,
          (tr.ExtentYMax - tr.ViewportY - e.YMin) * tr.Zoom + oy};
}

// The tile a brush repeats: the bitmap when there is one, else the 8 x 8
// hatch; false for a solid or clear brush without bitmap (no origin).
bool tileOf(const TGIS_Bitmap* bitmap, TBrushStyle pattern, int32_t& w, int32_t& h,
            bool& isBitmap) {
  isBitmap = hasPixels(bitmap);
  if (isBitmap) {
    w = bitmap->getWidth();
    h = bitmap->getHeight();
    return true;
  }
  w = h = 8;
  return isHatch(pattern);
}

// Brush origin of a line, outline or fill of an arc or polygon. The y phase
// is truncated for a bitmap, and for a hatch when asked (a polygon's fill).
void setShapeOrigin(TGIS_GDI& g, const ScreenBox& b, const TGIS_Bitmap* bitmap,
                    TBrushStyle pattern, bool truncateHatchY) {
  int32_t w, h;
  bool isBitmap;
  if (!tileOf(bitmap, pattern, w, h, isBitmap)) return;
  const TPoint o = GisBrushOrigin(b.Left, b.Top, w, h, isBitmap || truncateHatchY);
  g.SetBrushOrgEx(o.X, o.Y);
}

// Fills the buffer for the selection region: thinned by a tolerance that
// grows with the shape's size on screen unless only outlines are selected.
int32_t selectionBuffer(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape) {
  int32_t tolerance = 0;
  if (!ctx.SelectionOutlineOnly) {
    const TGIS_Extent e = shape.getProjectedExtent();
    const double d = std::max(e.XMax - e.XMin, e.YMax - e.YMin);
    tolerance = int32_t(std::trunc(
        std::max(std::min(d * ctx.Transform.Zoom / 10, double(ctx.SelectionWidth / 4)), 2.0)));
  }
  int32_t parts = 0;
  ctx.Buffer->sizeFor(shape);
  GisPrepareDrawBuf(shape, ctx.Transform, tolerance, *ctx.Buffer, parts);
  return parts;
}

// A multipoint is cut to the window of +-16000 pixels around the surface
// when it spans that much, so its screen points stay small.
const TGIS_Shape* cutMultiPoint(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                                std::unique_ptr<TGIS_Shape>& holder) {
  const TGIS_Extent e = shape.getProjectedExtent();
  const auto& tr = ctx.Transform;
  if ((e.XMax - e.XMin) * tr.Zoom < 16000 && (e.YMax - e.YMin) * tr.Zoom < 16000) return &shape;
  const double ox = tr.OriginX + tr.PrintOffsetX, oy = tr.OriginY + tr.PrintOffsetY;
  const TGIS_Extent window{tr.ExtentXMin + tr.ViewportX + (-16000 - ox) / tr.Zoom,
                           tr.ExtentYMax - tr.ViewportY - (16000 - oy) / tr.Zoom,
                           tr.ExtentXMin + tr.ViewportX + (16000 - ox) / tr.Zoom,
                           tr.ExtentYMax - tr.ViewportY - (-16000 - oy) / tr.Zoom};
  if (shape.IsInsideExtent(window, gisInsideTypeFull)) return &shape;
  holder = shape.getIntersectInternal(window, true);
  if (!holder || holder->getIsEmpty()) return nullptr;
  return holder.get();
}

// The surface's clip while a polygon fills through its hole region; the
// clip rectangle it had is put back on every exit.
class HoleClip {
public:
  explicit HoleClip(TGIS_GDI& g) : g_(g), r0_(g.getClipRect()) {}
  ~HoleClip() { reset(); }
  HoleClip(const HoleClip&) = delete;
  HoleClip& operator=(const HoleClip&) = delete;

  void select(const HRGN& region) {
    changed_ = true;
    g_.SelectClipRgn(region);
    g_.IntersectClipRect(r0_.Left, r0_.Top, r0_.Right, r0_.Bottom);
  }
  void reset() {
    if (!changed_) return;
    changed_ = false;
    g_.SelectClipRgn(HRGN());
    g_.IntersectClipRect(r0_.Left, r0_.Top, r0_.Right, r0_.Bottom);
  }

private:
  TGIS_GDI& g_;
  TRect r0_;
  bool changed_ = false;
};

void setAreaOutlinePen(const TGIS_ShapeDrawContext& ctx, TGIS_GDI& g, const TGIS_ParamsArea& a,
                       bool none) {
  g.SetOutlinePen(a.getOutlineColor(), a.getOutlineStyle(), a.getOutlineBitmap(),
                  a.getOutlinePattern(), none ? 0 : ctx.TwipsToPixels(a.getOutlineWidth()), false);
}

// The rings outlined with the area's outline pen and a clear brush.
void outlineRings(const TGIS_ShapeDrawContext& ctx, TGIS_GDI& g, const TGIS_ParamsArea& a,
                  const ScreenBox& box, int32_t parts, bool filled) {
  setAreaOutlinePen(ctx, g, a, false);
  setShapeOrigin(g, box, a.getOutlineBitmap(), a.getOutlinePattern(), false);
  g.Brush.setStyle(bsClear);
  GisDrawRings(g, *ctx.Buffer, parts, filled);
}

// Tiles the bitmap over the polygon through its hole region.
void fillWithBitmap(TGIS_GDI& g, HoleClip& clip, const HRGN& holes, const ScreenBox& b,
                    const TGIS_Bitmap& bitmap) {
  clip.select(holes);
  const TRect rect = GisTileRect(b.Left, b.Top, b.Right, b.Bottom, bitmap.getWidth(),
                                 bitmap.getHeight(), true, g.getClipRect(), 1);
  g.Lock();
  OnExit unlock{[&] { g.Unlock(); }};
  g.FillClipRgn(rect, bitmap);
}

// Draws the prepared symbol at every gx, gy step over the polygon through
// its hole region.
void fillWithSymbol(TGIS_GDI& g, HoleClip& clip, const HRGN& holes, const ScreenBox& b,
                    TGIS_SymbolAbstract& sym, int32_t gx, int32_t gy) {
  clip.select(holes);
  const TRect c = g.getClipRect();
  const TRect r = GisTileRect(b.Left, b.Top, b.Right, b.Bottom, gx, gy, false, c, 0);
  // Rows and columns wholly before the clip are passed over in whole steps,
  // so the phase stays and nothing visible is lost.
  auto start = [](int64_t from, int64_t clipFrom, int64_t step) {
    if (from < clipFrom - 2 * step) from += ((clipFrom - from) / step - 1) * step;
    return from;
  };
  const int64_t x0 = start(r.Left, c.Left, gx), y0 = start(r.Top, c.Top, gy);
  for (int64_t y = y0; y <= int64_t(r.Bottom) + gy / 2; y += gy)
    for (int64_t x = x0; x <= int64_t(r.Right) + gx / 2; x += gx)
      sym.Draw(int32_t(x), int32_t(y));
}

}  // namespace

const std::vector<TPoint>& TGIS_ShapeSymbolViewer::getDrawBuffer() const {
  static const std::vector<TPoint> none;
  return ctx_.Buffer ? ctx_.Buffer->DrawPoints : none;
}

int32_t TGIS_ShapeSymbolViewer::TwipsToPixels(int32_t twips) const {
  return ctx_.TwipsToPixels ? ctx_.TwipsToPixels(twips) : IGIS_SymbolViewer::TwipsToPixels(twips);
}

int32_t TGIS_ShapeSymbolViewer::PixelsToTwips(int32_t pixels) const {
  const int32_t ppi = ctx_.TwipsToPixels ? ctx_.TwipsToPixels(1440) : 0;
  if (ppi <= 0) return IGIS_SymbolViewer::PixelsToTwips(pixels);
  return GisRoundSat(double(pixels) * 1440.0 / ppi);
}

TPoint GisBrushOrigin(double r, double s, int32_t w, int32_t h, bool truncateY) {
  auto phase = [](double v, int32_t size, bool truncate) {
    const double p = std::fmod(v, double(size));
    int32_t o = truncate ? GisTruncSat(p) : GisRoundSat(p);
    if (v < 0) o -= size;
    return o;
  };
  return {phase(r, w, false), phase(s, h, truncateY)};
}

TPoint GisPointBrushOrigin(double r, double s, int32_t w, int32_t h) {
  return {w > 0 ? GisRoundSat(r) % w : 0, h > 0 ? GisRoundSat(s) % h : 0};
}

TRect GisTileRect(double left, double top, double right, double bottom, int32_t w, int32_t h,
                  bool roundPhaseY, const TRect& clip, int32_t extra) {
  const int32_t px = GisTruncSat(std::fmod(left, double(w)));
  const double fy = std::fmod(top, double(h));
  const int32_t py = roundPhaseY ? GisRoundSat(fy) : GisTruncSat(fy);
  TRect r;
  r.Left = left >= 0 ? GisRoundSat(left) : px;
  r.Top = top >= 0 ? GisRoundSat(top) : py;
  r.Right = GisAddSat(clip.Right >= right ? GisRoundSat(right) : clip.Right, extra);
  r.Bottom = GisAddSat(clip.Bottom >= bottom ? GisRoundSat(bottom) : clip.Bottom, extra);
  return r;
}

void GisDrawPointShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       const TGIS_ParamsMarker& m) {
  if (shape.getIsEmpty() || m.getSize() == 0) return;
  ctx.Transform.checkZoom();
  std::unique_ptr<TGIS_Shape> holder;
  const TGIS_Shape* t = &shape;
  if (shape.getShapeType() == gisShapeTypeMultiPoint) {
    t = cutMultiPoint(ctx, shape, holder);
    if (!t) return;
  }
  TGIS_GDI& g = *ctx.Gdi;
  const int32_t size = ctx.TwipsToPixels(m.getSize());
  auto eachPoint = [&](auto&& draw) {
    for (int32_t part = 0; part < t->GetNumParts(); ++part)
      for (int32_t i = 0; i < t->GetPartSize(part); ++i)
        draw(ctx.Transform.toScreen(t->GetPoint(part, i)));
  };
  if (TGIS_SymbolAbstract* sym = m.getSymbol()) {
    TGIS_ShapeSymbolViewer viewer(ctx);
    sym->Prepare(&viewer, m.getSize(), m.getColor(), m.getOutlineColor(), m.getSymbolRotate(), 0,
                 gisLabelPositionMiddleCenter, nullptr);
    OnExit unprepare{[&] { sym->Unprepare(); }};
    eachPoint([&](TPoint c) {
      sym->Draw(c.X, c.Y);
      if (ctx.Selected)
        GisDrawMarkerSelection(g, size, c, ctx.SelectionColor, ctx.SelectionWidth,
                               ctx.SelectionOutlineOnly);
    });
    return;
  }
  int32_t w, h;
  bool isBitmap;
  const bool tiled = tileOf(m.getBitmap(), m.getPattern(), w, h, isBitmap);
  const ScreenBox box = screenBox(ctx, *t);
  eachPoint([&](TPoint c) {
    // Pen and brush are set for every point: the selection frame of the
    // point before leaves its own.
    if (tiled) {
      const TPoint o = GisPointBrushOrigin(box.Left, box.Top, w, h);
      g.SetBrushOrgEx(o.X, o.Y);
    }
    g.SetFillBrush(m.getColor(), m.getBitmap(), m.getPattern());
    g.SetOutlinePen(m.getOutlineColor(), m.getOutlineStyle(), m.getOutlineBitmap(),
                    m.getOutlinePattern(), ctx.TwipsToPixels(m.getOutlineWidth()), false);
    GisDrawMarkerFigure(g, m.getStyle(), size, c);
    if (ctx.Selected)
      GisDrawMarkerSelection(g, size, c, ctx.SelectionColor, ctx.SelectionWidth,
                             ctx.SelectionOutlineOnly);
  });
}

void GisDrawArcShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                     const TGIS_ParamsLine& line) {
  if (shape.getIsEmpty()) return;
  ctx.Transform.checkZoom();
  TGIS_GDI& g = *ctx.Gdi;
  TGIS_DrawBuffer& buf = *ctx.Buffer;
  buf.sizeFor(shape);
  const ScreenBox box = screenBox(ctx, shape);
  const int32_t width = ctx.TwipsToPixels(line.getWidth());
  TGIS_SymbolAbstract* sym = line.getSymbol();
  TGIS_ShapeSymbolViewer viewer(ctx);
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    int32_t n = 0;
    if (!GisPrepareDrawBufPart(shape, ctx.Transform, 0, part, buf, n)) continue;
    if (line.getOutlineWidth() != 0) {
      setShapeOrigin(g, box, line.getOutlineBitmap(), line.getOutlinePattern(), false);
      // Under a symbol line the outline is drawn only in a quick paint.
      if (!sym || ctx.MinimumPaint) {
        g.SetOutlinePen(line.getOutlineColor(), line.getOutlineStyle(), line.getOutlineBitmap(),
                        line.getOutlinePattern(),
                        width + 2 * ctx.TwipsToPixels(line.getOutlineWidth()), false);
        g.PolylineEx(buf.DrawPoints, TGIS_PointStart(0), TGIS_PointCount(n));
      }
    }
    if (sym) {
      sym->Prepare(&viewer, line.getWidth(), line.getColor(), line.getOutlineColor(),
                   line.getSymbolRotate(), line.getSymbolGap(), gisLabelPositionMiddleCenter,
                   nullptr);
      OnExit unprepare{[&] { sym->Unprepare(); }};
      DrawLine(&viewer, sym, n);
      continue;
    }
    setShapeOrigin(g, box, line.getBitmap(), line.getPattern(), false);
    g.SetLinePen(line.getColor(), line.getStyle(), line.getBitmap(), line.getPattern(), width,
                 line.getOutlineWidth(), false);
    const int32_t bk = g.SetBkMode(gdi::TRANSPARENT);
    g.PolylineEx(buf.DrawPoints, TGIS_PointStart(0), TGIS_PointCount(n));
    g.SetBkMode(bk);
  }
  if (ctx.Selected) {
    const int32_t parts = selectionBuffer(ctx, shape);
    const int32_t fill = g.SetPolyFillMode(gdi::WINDING);
    GisBuildArcSelection(g, buf, parts, width + ctx.SelectionWidth);
    g.SetPolyFillMode(fill);
  }
}

void GisDrawPolygonShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                         const TGIS_ParamsArea& area) {
  if (shape.getIsEmpty()) return;
  ctx.Transform.checkZoom();
  TGIS_GDI& g = *ctx.Gdi;
  TGIS_DrawBuffer& buf = *ctx.Buffer;
  HoleClip clip(g);
  HRGN holes;  // a shared handle: deleted on every exit
  TGIS_ShapeSymbolViewer viewer(ctx);
  buf.sizeFor(shape);
  int32_t parts = 0;
  const bool filled = GisPrepareDrawBuf(shape, ctx.Transform, 0, buf, parts);
  const ScreenBox box = screenBox(ctx, shape);
  TGIS_SymbolAbstract* fillSymbol = area.getSymbol();
  TGIS_SymbolAbstract* outlineSymbol = area.getOutlineSymbol();
  const TGIS_Bitmap* bitmap = area.getBitmap();

  if (!fillSymbol && hasPixels(bitmap)) {
    // A region of nothing (rings without area) leaves nothing to tile.
    holes = GisRingsRegion(g, buf, parts);
    if (holes) fillWithBitmap(g, clip, holes, box, *bitmap);
    clip.reset();
    if (!outlineSymbol) outlineRings(ctx, g, area, box, parts, filled);
  } else if (fillSymbol && !isHatch(area.getPattern())) {
    // A symbol tiles the area unless a hatch is asked for: the hatch wins.
    fillSymbol->Prepare(&viewer, area.getSymbolSize(), area.getColor(), area.getColor(),
                        area.getSymbolRotate(), 0, gisLabelPositionMiddleCenter, nullptr);
    {
      OnExit unprepare{[&] { fillSymbol->Unprepare(); }};
      holes = GisRingsRegion(g, buf, parts);
      if (holes) {
        const int32_t gap = ctx.TwipsToPixels(area.getSymbolGap());
        const int32_t gx = GisAddSat(gap, fillSymbol->getPreparedWidth());
        const int32_t gy = GisAddSat(gap, fillSymbol->getPreparedHeight());
        if (area.getSymbolSize() != 0 && gx > 0 && gy > 0)
          fillWithSymbol(g, clip, holes, box, *fillSymbol, gx, gy);
      }
      clip.reset();
    }
    if (!outlineSymbol) outlineRings(ctx, g, area, box, parts, filled);
  } else {
    // Solid, clear or hatched (also under a symbol): the fill goes through the rings'
    // exclusive-or region, then the rings are outlined (with no pen under
    // an outline symbol).
    const bool hatch = isHatch(area.getPattern());
    int32_t w, h;
    bool isBitmap;
    const bool outlineTiled =
        !outlineSymbol && tileOf(area.getOutlineBitmap(), area.getOutlinePattern(), w, h, isBitmap);
    const int32_t fill = g.SetPolyFillMode(gdi::WINDING);
    const int32_t bk = g.SetBkMode(gdi::TRANSPARENT);
    OnExit restore{[&] {
      g.SetBkMode(bk);
      g.SetPolyFillMode(fill);
    }};
    if (hatch) setShapeOrigin(g, box, nullptr, area.getPattern(), true);
    g.SetFillBrush(area.getColor(), bitmap, area.getPattern());
    if (hatch && outlineTiled) {
      // The hatch and a patterned outline each keep their own origin.
      setAreaOutlinePen(ctx, g, area, true);
      GisDrawRings(g, buf, parts, filled);
      outlineRings(ctx, g, area, box, parts, filled);
    } else {
      setAreaOutlinePen(ctx, g, area, outlineSymbol != nullptr);
      if (outlineTiled) setShapeOrigin(g, box, area.getOutlineBitmap(), area.getOutlinePattern(), false);
      GisDrawRings(g, buf, parts, filled);
    }
  }

  if (outlineSymbol) {
    outlineSymbol->Prepare(&viewer, area.getOutlineWidth(), area.getOutlineColor(),
                           area.getOutlineColor(), area.getOutlineSymbolRotate(),
                           area.getOutlineSymbolGap(), gisLabelPositionMiddleRight, nullptr);
    OnExit unprepare{[&] { outlineSymbol->Unprepare(); }};
    for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
      int32_t n = 0;
      GisPrepareDrawBufPart(shape, ctx.Transform, 1, part, buf, n);
      if (n > 0) DrawLine(&viewer, outlineSymbol, n);
    }
  }

  if (ctx.Selected) {
    const int32_t selParts = selectionBuffer(ctx, shape);
    const int32_t fill = g.SetPolyFillMode(gdi::WINDING);
    OnExit restore{[&] { g.SetPolyFillMode(fill); }};
    GisBuildPolygonSelection(g, buf, selParts,
                             ctx.SelectionWidth + ctx.TwipsToPixels(area.getOutlineWidth()),
                             ctx.SelectionOutlineOnly);
  }
}
