// Label boxes: the position search and the drawing (see GisLabelsDraw.h).
#include "engine/vector/GisLabelsDraw.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisVariant.h"
#include "engine/vector/GisLabelsFormat.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisLayerVectorDraw.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawKinds.h"
#include "engine/viewer/GisArcLabel.h"
#include "engine/viewer/GisLabelsArea.h"

// Returns the top-left corner of a w by h box set at position p around base b, kept o pixels clear
// of it. For example, UpLeft with b (100,50), w 40, h 10 and o 5 gives (55,35), so the box ends at
// (95,45), five pixels left of and above b. The centre positions ignore o along their centred
// axis, and w / 2 truncates. MiddleCenter and any unlisted value centre the box on b.
TPoint GisLabelCorner(TGIS_LabelPosition p, TPoint b, int32_t w, int32_t h, int32_t o) {
  switch (p) {
    case gisLabelPositionUpLeft: return {b.X - w - o, b.Y - h - o};
    case gisLabelPositionUpCenter: return {b.X - w / 2, b.Y - h - o};
    case gisLabelPositionUpRight: return {b.X + o, b.Y - h - o};
    case gisLabelPositionMiddleLeft: return {b.X - w - o, b.Y - h / 2};
    case gisLabelPositionMiddleRight: return {b.X + o, b.Y - h / 2};
    case gisLabelPositionDownLeft: return {b.X - w - o, b.Y + o};
    case gisLabelPositionDownCenter: return {b.X - w / 2, b.Y + o};
    case gisLabelPositionDownRight: return {b.X + o, b.Y + o};
    case gisLabelPositionMiddleCenter:
    default: return {b.X - w / 2, b.Y - h / 2};
  }
}

// Undoes the screen mapping. It removes the origin and print offset, divides by Zoom, then adds
// the extent's left edge and viewport shift. Y is flipped because screen y grows downward while
// map Y grows upward. Zoom must not be zero, which is why callers run checkZoom first.
TGIS_Point GisScreenToMap(const TGIS_DrawTransform& tr, double x, double y) {
  const double ox = tr.OriginX + tr.PrintOffsetX, oy = tr.OriginY + tr.PrintOffsetY;
  return {(x - ox) / tr.Zoom + tr.ExtentXMin + tr.ViewportX,
          tr.ExtentYMax - tr.ViewportY - (y - oy) / tr.Zoom};
}

// Tries the positions in GisLabelSearchOrder, skipping those whose bit is not in pl.Positions. The
// first position the area accepts is written to position and rect. Without an allocator or an
// area, the first permitted position wins. On false, position and rect are left untouched.
bool GisPlaceLabel(const TGIS_LabelPlacement& pl, TGIS_LabelsArea* area,
                   TGIS_LabelPosition& position, TRect& rect) {
  pl.Transform.checkZoom();
  const bool rotated = pl.Angle != 0;
  const double ca = std::cos(pl.Angle), sa = std::sin(pl.Angle);
  // When rotated, corners are built around (0,0) and toMap later turns them by Angle about Centre;
  // unrotated boxes sit on Centre directly.
  const TPoint base = rotated ? TPoint{0, 0} : pl.Centre;
  // One inset for the whole search: what the event leaves stays for the
  // positions after.
  TPoint inset{0, 0};
  for (TGIS_LabelPosition p : GisLabelSearchOrder) {
    if (!(pl.Positions & GisLabelPositionBit(p))) continue;
    TPoint corner = GisLabelCorner(p, base, pl.Width, pl.Height, pl.Offset);
    // The event may move the corner and change the inset before the box is formed.
    if (pl.OnPosition) pl.OnPosition(p, corner, inset);
    // The inset moves only the left and top edges; right and bottom stay at corner plus size, so a
    // positive inset shrinks the box.
    TRect r{corner.X + inset.X, corner.Y + inset.Y, corner.X + pl.Width, corner.Y + pl.Height};
    auto toMap = [&](double px, double py) {
      if (rotated) {
        // A plain rotation by Angle, then a shift to Centre. For example, Angle π/2 takes (10,0)
        // to (Centre.X, Centre.Y + 10).
        const double x = px * ca - py * sa + pl.Centre.X;
        const double y = px * sa + py * ca + pl.Centre.Y;
        px = x;
        py = y;
      }
      return GisScreenToMap(pl.Transform, px, py);
    };
    // The four corners go to the area in screen order: top-left, top-right, bottom-right,
    // bottom-left. A refusal moves the search on to the next position.
    if (pl.Allocator && area &&
        !area->AllocateEx(toMap(r.Left, r.Top), toMap(r.Right, r.Top), toMap(r.Right, r.Bottom),
                          toMap(r.Left, r.Bottom)))
      continue;
    position = p;
    rect = r;
    return true;
  }
  return false;
}

void GisDrawLabelBox(TGIS_GDI& gdi, TGIS_LabelsArea& area, const std::string& text,
                     const TRect& rect, TPoint centre, double angle, int32_t outlineWidth,
                     TGIS_LabelAlignment alignment, bool halo, TColor haloColor) {
  // The saved transform and mode go into Restore, whose destructor puts them back on every exit
  // from this function, exceptions included.
  gdi::XForm saved;
  gdi.GetWorldTransform(saved);
  const int32_t oldMode = gdi.SetGraphicsMode(gdi::GM_ADVANCED);
  struct Restore {
    TGIS_GDI& g;
    gdi::XForm x;
    int32_t mode;
    ~Restore() {
      g.SetWorldTransform(x);
      g.SetGraphicsMode(mode);
    }
  } restore{gdi, saved, oldMode};
  // Left-multiplying applies this rotate-then-shift before the existing transform. The rect is
  // therefore taken relative to centre, matching GisPlaceLabel's (0,0) base for rotated labels.
  if (angle != 0) {
    gdi::XForm turn;
    turn.M11 = float(std::cos(angle));
    turn.M12 = float(std::sin(angle));
    turn.M21 = float(-std::sin(angle));
    turn.M22 = float(std::cos(angle));
    turn.Dx = float(centre.X);
    turn.Dy = float(centre.Y);
    gdi.ModifyWorldTransform(turn, gdi::MWT_LEFTMULTIPLY);
  }
  // The box is padded by half the outline width plus 3 pixels sideways and 1 pixel up and down.
  // For example, an outline of 4 and rect.Left of 10 give a box left edge of 5.
  const int32_t e = outlineWidth / 2;
  const TPoint box[4] = {{rect.Left - e - 3, rect.Top - e - 1},
                         {rect.Right + e + 3, rect.Top - e - 1},
                         {rect.Right + e + 3, rect.Bottom + e + 1},
                         {rect.Left - e - 3, rect.Bottom + e + 1}};
  gdi.Polygon(box);
  if (halo) gdi.Pen.setColor(haloColor);
  area.TextOut(gdi, text, rect, halo, alignment);
}

// Maps one part's points to screen, keeping a point only when it lies at least 5 pixels from the
// last kept one, then asks GisArcLabelPlace for a spot. Returns false for empty text or shape, an
// out-of-range part, an empty part, or no placement found.
bool GisDrawArcLabel(TGIS_GDI& gdi, TGIS_LabelsArea* area, const TGIS_Shape& shape, int32_t part,
                     const std::string& text, const TGIS_DrawTransform& tr, int32_t lineOffset,
                     bool centred, bool allocator, TColor haloColor, TGIS_DrawBuffer& buf) {
  if (text.empty() || shape.getIsEmpty()) return false;
  if (part < 0 || part >= shape.GetNumParts()) return false;
  tr.checkZoom();
  const int32_t size = shape.GetPartSize(part);
  if (size <= 0) return false;
  // The buffer only grows, so it is reused across calls without reallocating for smaller parts.
  if (buf.DrawPoints.size() < size_t(size)) buf.DrawPoints.resize(size_t(size));
  // Listed in place: a kept point never runs ahead of the one being read.
  int32_t n = 0;
  for (int32_t i = 0; i < size; ++i) {
    const TPoint p = tr.toScreen(shape.GetPoint(part, i));
    if (n == 0 || GisArcLabelDist(buf.DrawPoints[size_t(n - 1)], p) >= 5)
      buf.DrawPoints[size_t(n++)] = p;
  }
  gdi.Brush.setStyle(bsClear);
  gdi.Pen.setColor(haloColor);
  const int32_t w = gdi.TextWidth(text), h = gdi.TextHeight(text);
  // Without allocation or an area every candidate is accepted; otherwise the four screen points go
  // to the area in map units.
  auto room = [&](TPoint s, TPoint e, TPoint t1, TPoint t2) {
    if (!allocator || !area) return true;
    return area->AllocateEx(GisScreenToMap(tr, s.X, s.Y), GisScreenToMap(tr, e.X, e.Y),
                            GisScreenToMap(tr, t2.X, t2.Y), GisScreenToMap(tr, t1.X, t1.Y));
  };
  TGIS_ArcLabelPlace place;
  if (!GisArcLabelPlace(std::span<const TPoint>(buf.DrawPoints.data(), size_t(n)), w, h,
                        lineOffset, centred, room, place))
    return false;
  TRect r{place.Origin.X, place.Origin.Y, place.Origin.X + w, place.Origin.Y + h};
  // A halo is drawn only when the halo colour differs from the font colour in the low 24 bits.
  const bool halo = (haloColor & 0xFFFFFF) != (gdi.Font.getColor() & 0xFFFFFF);
  gdi.DrawText(text, r, 4, place.Angle, place.Angle, halo, true);
  return true;
}

// ------------------------------------------------------------ a shape's label and chart

TGIS_ShapeDrawContext GisLabelContext(const TGIS_ShapeDrawContext& ctx, TGIS_LayerVector& layer) {
  // The context is copied. When the layer has a viewer, its FullPaint flag and visible extent
  // replace the context's. OnLabelPosition always comes from the layer, even when the layer has
  // none.
  TGIS_ShapeDrawContext c = ctx;
  if (TGIS_Viewer* v = layer.Viewer) {
    c.Viewer = v;
    c.FullPaint = v->FullPaint;
    c.VisibleExtent = v->getVisibleExtent();
  }
  c.OnLabelPosition = layer.OnLabelPosition;
  return c;
}

TGIS_ShapeDrawContext GisLabelContext(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape) {
  // A shape with no layer, or with a layer that is not vector, keeps the context unchanged.
  if (auto* layer = dynamic_cast<TGIS_LayerVector*>(shape.getLayer()))
    return GisLabelContext(ctx, *layer);
  return ctx;
}

namespace {

// The smart size of a label: the named attribute's integer value (0 when it
// does not convert), or the section's own size when no attribute is named.
int32_t smartSize(const TGIS_ParamsLabel& label,
                  const std::function<TGIS_Variant(const std::string&)>& getField) {
  if (label.getSmartSizeField().empty()) return label.getSmartSize();
  try {
    // Any exception from the lookup or the conversion yields 0, which turns off the smart-size
    // test in GisDrawShapeLabel, since that test needs a positive size.
    return getField(label.getSmartSizeField()).AsInteger();
  } catch (...) {
    return 0;
  }
}

// A label or chart point beyond 16000 pixels of the view is not drawn:
// screen coordinates that far out are not drawn reliably.
bool farOutside(const TGIS_DrawTransform& tr, const TGIS_Point& p) {
  const double x = (p.X - tr.ExtentXMin - tr.ViewportX) * tr.Zoom;
  const double y = (tr.ExtentYMax - tr.ViewportY - p.Y) * tr.Zoom;
  // Written as a negated test so that NaN coordinates count as far outside.
  return !(std::fabs(x) <= 16000 && std::fabs(y) <= 16000);
}

bool isPointKind(TGIS_ShapeType t) {
  return t == gisShapeTypePoint || t == gisShapeTypeMultiPoint;
}

// The label font of the section, its colour made safe.
void selectLabelFont(TGIS_GDI& g, const TGIS_ParamsFont& f) {
  g.Font.setName(f.Name);
  g.Font.setSize(f.Size);
  g.Font.setStyle(f.Style);
  g.Font.setCharset(f.Charset);
  g.Font.setColor(GisSafeColor(f.Color));
}

// A line's label along the line itself, part by part of what the visible
// extent shows; without duplicates it stops at the first part that drew
// (or once another shape drew the same text). True when one part drew.
bool drawFollowLabel(const TGIS_ShapeDrawContext& ctx, TGIS_LabelsArea* area,
                     const TGIS_Shape& shape, TGIS_ParamsSectionVector& params,
                     const std::function<TGIS_Variant(const std::string&)>& getField) {
  std::unique_ptr<TGIS_Shape> holder;
  const TGIS_Shape* t = GisTruncatedShape(shape, ctx.VisibleExtent, holder);
  if (!t) return false;
  TGIS_ParamsLabel& label = *params.getLabels();
  const std::string text = GisLabelText(label.getValue(), label.getField(), getField);
  if (text.empty()) return false;
  TGIS_GDI& g = *ctx.Gdi;
  selectLabelFont(g, label.getFont());
  TGIS_ParamsLine& line = *params.getLine();
  // Half the line's width plus both outlines, in pixels. For example, a width of 20 twips and an
  // outline of 5 give TwipsToPixels(30) / 2.
  const int32_t lineOffset =
      ctx.TwipsToPixels(line.getWidth() + 2 * line.getOutlineWidth()) / 2;
  const bool centred = label.getPosition() & GisLabelPositionBit(gisLabelPositionMiddleCenter);
  TGIS_DrawBuffer local;
  // Uses the context's shared buffer when there is one, else a local one for this call.
  TGIS_DrawBuffer& buf = ctx.Buffer ? *ctx.Buffer : local;
  bool drawn = false;
  for (int32_t i = 0; i < t->GetNumParts(); ++i) {
    if (label.getDuplicates()) {
      // Every part is tried; the call comes before || so a draw that already succeeded does not
      // skip later parts.
      drawn = GisDrawArcLabel(g, area, *t, i, text, ctx.Transform, lineOffset, centred,
                              label.getAllocator(), label.getColor(), buf) ||
              drawn;
      continue;
    }
    // Checked before each part, so text already drawn by another shape stops the loop before any
    // part draws.
    if (area && area->IsDuplicated(text)) break;
    if (GisDrawArcLabel(g, area, *t, i, text, ctx.Transform, lineOffset, centred,
                        label.getAllocator(), label.getColor(), buf)) {
      drawn = true;
      if (area) area->AddDuplicated(text);
    }
  }
  return drawn;
}

}  // namespace

bool GisLabelPoint(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                   TGIS_LabelPositions positions, TGIS_Point& at) {
  // Flow on a full paint labels the part of the shape inside the visible extent, with no distance
  // test. Otherwise the whole shape's point is used, and it is rejected beyond 16000 pixels.
  if (ctx.FullPaint && (positions & GisLabelPositionBit(gisLabelPositionFlow))) {
    std::unique_ptr<TGIS_Shape> holder;
    const TGIS_Shape* t = GisTruncatedShape(shape, ctx.VisibleExtent, holder);
    if (!t) return false;
    at = t->PointOnShape();
    return true;
  }
  at = shape.PointOnShape();
  return !farOutside(ctx.Transform, at);
}

bool GisDrawShapeLabel(const TGIS_ShapeDrawContext& ctx, TGIS_LabelsArea* area,
                       const TGIS_Shape& shape, TGIS_ParamsSectionVector& params,
                       const std::function<TGIS_Variant(const std::string&)>& getField) {
  if (!ctx.Gdi || !area) return false;
  if (shape.getHidden() || shape.getDeleted() || shape.getIsEmpty()) return false;
  TGIS_ParamsLabel& label = *params.getLabels();
  if (!label.getVisible()) return false;
  ctx.Transform.checkZoom();
  // Follow alignment applies only to arcs on a full paint with no position event; every other case
  // takes the box path below.
  if (shape.getShapeType() == gisShapeTypeArc && ctx.FullPaint &&
      label.getAlignment() == gisLabelAlignmentFollow && !ctx.OnLabelPosition)
    return drawFollowLabel(ctx, area, shape, params, getField);
  const std::string text = GisLabelText(label.getValue(), label.getField(), getField);
  if (text.empty()) return false;
  // The text is recorded as duplicated only after a position is found, further down.
  if (!label.getDuplicates() && area->IsDuplicated(text)) return false;
  if (!isPointKind(shape.getShapeType())) {
    const int32_t s = smartSize(label, getField);
    const TGIS_Extent e = shape.getProjectedExtent();
    // A non-point shape is skipped when its extent's width plus height, in pixels, is at most the
    // smart size. For example, 2 by 1 map units at Zoom 10 gives 30 pixels, and is skipped if the
    // smart size converts to 40.
    if (s > 0 && (e.XMax - e.XMin + e.YMax - e.YMin) * ctx.Transform.Zoom <= ctx.TwipsToPixels(s))
      return false;
  }
  const int32_t W = ctx.TwipsToPixels(label.getWidth());
  const int32_t H = ctx.TwipsToPixels(label.getHeight());
  if (W <= 0 || H <= 0) return false;
  TGIS_Point at;
  if (!GisLabelPoint(ctx, shape, label.getPosition(), at)) return false;
  const TPoint centre = ctx.Transform.toScreen(at);

  TGIS_GDI& g = *ctx.Gdi;
  const TGIS_ParamsFont& f = label.getFont();
  selectLabelFont(g, f);
  g.SetFillBrush(label.getColor(), label.getBitmap(), label.getPattern());
  const int32_t outline = ctx.TwipsToPixels(label.getOutlineWidth());
  g.SetOutlinePen(label.getOutlineColor(), label.getOutlineStyle(), label.getOutlineBitmap(),
                  label.getOutlinePattern(), outline, false);

  const TPoint size = area->TextExtent(g, text, {W, H}, label.getAlignment());
  int32_t o = 0;
  if (isPointKind(shape.getShapeType())) {
    TGIS_ParamsMarker& m = *params.getMarker();
    // The offset keeps the label off the symbol. Points clear half the marker plus its outline; a
    // chart raises this to at least half its size; the label outline is then added. For example,
    // max(6, 15) + 2 gives 17.
    o = ctx.TwipsToPixels(m.getSize()) / 2 + ctx.TwipsToPixels(m.getOutlineWidth());
  }
  TGIS_ParamsChart& chart = *params.getChart();
  if (chart.getSize() != 0 && !chart.getValues().empty())
    o = std::max(o, ctx.TwipsToPixels(chart.getSize()) / 2);
  o += outline;

  TGIS_LabelPlacement pl;
  pl.Transform = ctx.Transform;
  pl.Centre = centre;
  pl.Angle = label.Rotate;
  // The measured text is clipped to the section's width and height.
  pl.Width = std::min(size.X, W);
  pl.Height = std::min(size.Y, H);
  pl.Offset = o;
  pl.Positions = label.getPosition();
  pl.Allocator = label.getAllocator();
  if (ctx.OnLabelPosition) {
    // The event takes a non-const shape, so the pointer is cast. The lambda holds ctx by
    // reference, which is fine because pl does not outlive this call.
    TGIS_Shape* target = const_cast<TGIS_Shape*>(&shape);
    pl.OnPosition = [&ctx, target](TGIS_LabelPosition p, TPoint& corner, TPoint& inset) {
      ctx.OnLabelPosition(ctx.Viewer, target, p, corner, inset);
    };
  }
  TGIS_LabelPosition position{};
  TRect rect;
  if (!GisPlaceLabel(pl, area, position, rect)) return false;
  if (!label.getDuplicates()) area->AddDuplicated(text);
  // A halo is used only for a clear, bitmap-free fill whose colour differs from the font colour.
  const bool halo = label.getPattern() == bsClear && !label.getBitmap() &&
                    (label.getColor() & 0xFFFFFF) != (GisSafeColor(f.Color) & 0xFFFFFF);
  GisDrawLabelBox(g, *area, text, rect, centre, label.Rotate, outline, label.getAlignment(), halo,
                  label.getColor());
  return true;
}

bool GisDrawShapeChart(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       TGIS_ParamsSectionVector& params) {
  if (!ctx.Gdi || shape.getIsEmpty()) return false;
  TGIS_ParamsChart& chart = *params.getChart();
  const int32_t size = ctx.TwipsToPixels(chart.getSize());
  const std::vector<double>& values = chart.getValuesArray();
  // A chart needs a nonzero pixel size and at least three values. It is placed at the label's
  // point, using the label's positions.
  if (size == 0 || values.size() < 3) return false;
  ctx.Transform.checkZoom();
  TGIS_Point at;
  if (!GisLabelPoint(ctx, shape, params.getLabels()->getPosition(), at)) return false;
  DrawChart(*ctx.Gdi, ctx.Transform.toScreen(at), size, chart.getStyle(), values);
  return true;
}

bool GisLabelHasText(const TGIS_ParamsLabel& label) {
  // Only checks that a field or a fixed value is set; neither is evaluated, so the drawn text may
  // still come out empty.
  return !label.getField().empty() || !label.getValue().empty();
}
