// Shapes drawn with their parameters (see GisShapeDrawKinds.h).
#include "engine/vector/GisShapeDrawKinds.h"

#include <algorithm>
#include <cmath>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDraw.h"

namespace {

bool isHatch(TBrushStyle b) { return b != bsSolid && b != bsClear; }

TPoint topLeft(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape, double& r, double& s) {
  const TGIS_Extent e = shape.getProjectedExtent();
  const auto& tr = ctx.Transform;
  r = (e.XMin - tr.ExtentXMin - tr.ViewportX) * tr.Zoom + tr.OriginX + tr.PrintOffsetX;
  s = (tr.ExtentYMax - tr.ViewportY - e.YMax) * tr.Zoom + tr.OriginY + tr.PrintOffsetY;
  return {int32_t(std::lround(r)), int32_t(std::lround(s))};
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

}  // namespace

TPoint GisBrushOrigin(double r, double s, int32_t w, int32_t h, bool truncateY) {
  auto phase = [](double v, int32_t size, bool truncate) {
    const double p = v - std::trunc(v / size) * size;
    int32_t o = truncate ? int32_t(std::trunc(p)) : int32_t(std::lround(p));
    if (v < 0) o -= size;
    return o;
  };
  return {phase(r, w, false), phase(s, h, truncateY)};
}

void GisDrawPointShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       const TGIS_ParamsMarker& m) {
  if (shape.getIsEmpty() || m.getSize() == 0) return;
  ctx.Transform.checkZoom();
  TGIS_GDI& g = *ctx.Gdi;
  const int32_t size = ctx.TwipsToPixels(m.getSize());
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    for (int32_t i = 0; i < shape.GetPartSize(part); ++i) {
      const TPoint c = ctx.Transform.toScreen(shape.GetPoint(part, i));
      if (isHatch(m.getPattern())) g.SetBrushOrgEx(c.X % 8, c.Y % 8);
      g.SetFillBrush(m.getColor(), m.getBitmap(), m.getPattern());
      g.SetOutlinePen(m.getOutlineColor(), m.getOutlineStyle(), m.getOutlineBitmap(),
                      m.getOutlinePattern(), ctx.TwipsToPixels(m.getOutlineWidth()), false);
      GisDrawMarkerFigure(g, m.getStyle(), size, c);
      if (ctx.Selected)
        GisDrawMarkerSelection(g, size, c, ctx.SelectionColor, ctx.SelectionWidth,
                               ctx.SelectionOutlineOnly);
    }
  }
}

void GisDrawArcShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                     const TGIS_ParamsLine& line) {
  if (shape.getIsEmpty()) return;
  ctx.Transform.checkZoom();
  TGIS_GDI& g = *ctx.Gdi;
  TGIS_DrawBuffer& buf = *ctx.Buffer;
  buf.sizeFor(shape);
  double r, s;
  topLeft(ctx, shape, r, s);
  const int32_t width = ctx.TwipsToPixels(line.getWidth());
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    int32_t n = 0;
    if (!GisPrepareDrawBufPart(shape, ctx.Transform, 0, part, buf, n)) continue;
    if (line.getOutlineWidth() != 0) {
      if (isHatch(line.getOutlinePattern())) {
        const TPoint o = GisBrushOrigin(r, s, 8, 8, false);
        g.SetBrushOrgEx(o.X, o.Y);
      }
      g.SetOutlinePen(line.getOutlineColor(), line.getOutlineStyle(), line.getOutlineBitmap(),
                      line.getOutlinePattern(),
                      width + 2 * ctx.TwipsToPixels(line.getOutlineWidth()), false);
      g.PolylineEx(buf.DrawPoints, TGIS_PointStart(0), TGIS_PointCount(n));
    }
    if (isHatch(line.getPattern())) {
      const TPoint o = GisBrushOrigin(r, s, 8, 8, false);
      g.SetBrushOrgEx(o.X, o.Y);
    }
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
  buf.sizeFor(shape);
  int32_t parts = 0;
  const bool filled = GisPrepareDrawBuf(shape, ctx.Transform, 0, buf, parts);
  double r, s;
  topLeft(ctx, shape, r, s);
  if (isHatch(area.getPattern())) {
    const TPoint o = GisBrushOrigin(r, s, 8, 8, true);
    g.SetBrushOrgEx(o.X, o.Y);
  }
  g.SetFillBrush(area.getColor(), area.getBitmap(), area.getPattern());
  g.SetOutlinePen(area.getOutlineColor(), area.getOutlineStyle(), area.getOutlineBitmap(),
                  area.getOutlinePattern(), ctx.TwipsToPixels(area.getOutlineWidth()), false);
  const int32_t fill = g.SetPolyFillMode(gdi::WINDING);
  const int32_t bk = g.SetBkMode(gdi::TRANSPARENT);
  GisDrawRings(g, buf, parts, filled);
  g.SetBkMode(bk);
  if (ctx.Selected) {
    const int32_t selParts = selectionBuffer(ctx, shape);
    GisBuildPolygonSelection(g, buf, selParts,
                             ctx.SelectionWidth + ctx.TwipsToPixels(area.getOutlineWidth()),
                             ctx.SelectionOutlineOnly);
  }
  g.SetPolyFillMode(fill);
}
