// Shapes drawing, flashing and invalidating themselves on their layer's
// viewer (see GisShapeDrawViewer.h and TGIS_Shape in GisShape.h).
#include "engine/vector/GisShapeDrawViewer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisSymbol.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLayerVectorDraw.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawEdit.h"
#include "engine/vector/GisShapeDrawFlash.h"
#include "engine/vector/GisShapeFields.h"
#include "engine/viewer/GisViewer.h"

TGIS_ShapeDrawContext GisViewerDrawContext(TGIS_Viewer& v, TGIS_DrawBuffer& buf) {
  TGIS_ShapeDrawContext ctx;
  ctx.Gdi = v.getCanvas();
  ctx.Buffer = &buf;
  ctx.Transform.Zoom = v.Zoom;
  ctx.Transform.ExtentXMin = v.Extent.XMin;
  ctx.Transform.ExtentYMax = v.Extent.YMax;
  ctx.Transform.ViewportX = v.Viewport.X;
  ctx.Transform.ViewportY = v.Viewport.Y;
  ctx.Transform.PrintOffsetX = v.PrintOffset.X;
  ctx.Transform.PrintOffsetY = v.PrintOffset.Y;
  ctx.TwipsToPixels = [&v](int32_t t) { return v.TwipsToPixels(t); };
  ctx.SelectionColor = v.SelectionColor;
  ctx.SelectionWidth = v.TwipsToPixels(v.SelectionWidth);
  ctx.SelectionOutlineOnly = v.SelectionOutlineOnly;
  ctx.MinimumPaint = v.MinimumPaint;
  ctx.RotationAngle = v.RotationAngle;
  ctx.BackgroundColor = v.Color;
  ctx.Device = v.Device;
  return ctx;
}

namespace {

// Half the screen window, in pixels, to which shapes are cut before their
// points are converted, so that screen coordinates stay small.
constexpr int32_t kScreenWindow = 16000;

// The viewer's point arrays lent to one drawing and given back after it,
// so that every shape of a viewer fills the same arrays.
class ViewerBuffer {
public:
  explicit ViewerBuffer(TGIS_Viewer& v) : v_(v) {
    buf.DrawPoints.swap(v.DrawPoints);
    buf.DrawPartSizes.swap(v.DrawPartSizes);
    buf.DrawPartFlags.swap(v.DrawPartFlags);
  }
  ~ViewerBuffer() {
    buf.DrawPoints.swap(v_.DrawPoints);
    buf.DrawPartSizes.swap(v_.DrawPartSizes);
    buf.DrawPartFlags.swap(v_.DrawPartFlags);
  }
  ViewerBuffer(const ViewerBuffer&) = delete;
  ViewerBuffer& operator=(const ViewerBuffer&) = delete;

  TGIS_DrawBuffer buf;

private:
  TGIS_Viewer& v_;
};

// The drawing window of a mode: 0 the map under the screen rectangle of
// +-16000 pixels, 1 the visible extent grown by an inch of screen on every
// side, 2 the visible extent.
TGIS_Extent drawingWindow(TGIS_Viewer& v, int32_t mode) {
  if (mode == 0)
    return v.ScreenToMapRect(TRect{-kScreenWindow, -kScreenWindow, kScreenWindow, kScreenWindow});
  const TGIS_Extent e = v.getVisibleExtent();
  if (mode != 1 || !(v.Zoom > 0)) return e;
  const double m = v.TwipsToPixels(1440) / v.Zoom;
  return {e.XMin - m, e.YMin - m, e.XMax + m, e.YMax + m};
}

// A parameter size, with the render marker counted as a thousand pixels.
int32_t sizeOf(int32_t v) { return v == GIS_RENDER_SIZE ? -1000 : v; }

// k times a size, kept within what TwipsToPixels takes.
int32_t times(int32_t v, int32_t k) {
  const int64_t r = int64_t(sizeOf(v)) * k;
  return int32_t(std::clamp<int64_t>(r, std::numeric_limits<int32_t>::min() / 2,
                                     std::numeric_limits<int32_t>::max() / 2));
}


// Sets a flash phase on a group of the copy: its colours, a solid fill and
// neither bitmap nor symbol.
// An outline width holding the render placeholder (which only a rendered
// paint replaces) becomes one pixel: as a size it would stroke a pen of
// millions of pixels over the whole view.
template <class G>
void flashGroup(G& g, const TGIS_FlashPhase& f) {
  g.setColor(f.Color);
  g.setPattern(bsSolid);
  g.setBitmap(nullptr);
  g.setSymbol(nullptr);
  g.setOutlineColor(f.OutlineColor);
  if (g.getOutlineWidth() == GIS_RENDER_SIZE) g.setOutlineWidth(-1);
}

}  // namespace

// ============================================================ the shape on screen

TGIS_Viewer* TGIS_Shape::getViewer() const { return Layer_ ? Layer_->getShapeViewer() : nullptr; }

bool TGIS_Shape::isTruncatedPoint(const TGIS_Point& ptg, int32_t mode) const {
  TGIS_Viewer* v = getViewer();
  if (!v) return true;
  return !GisIsPointInsideExtent(ptg, drawingWindow(*v, mode));
}

const TGIS_Shape* TGIS_Shape::getTruncatedShape(int32_t mode,
                                                std::unique_ptr<TGIS_Shape>& holder) const {
  holder.reset();
  TGIS_Viewer* v = getViewer();
  if (!v) return this;
  if (mode == 0) {
    const TGIS_Extent e = getProjectedExtent();
    if ((e.XMax - e.XMin) * v->Zoom < kScreenWindow && (e.YMax - e.YMin) * v->Zoom < kScreenWindow)
      return this;
  }
  return GisTruncatedShape(*this, drawingWindow(*v, mode), holder);
}

void TGIS_Shape::Draw() {
  if (Hidden_ || Deleted_ || IsEmpty_) return;
  TGIS_Viewer* v = getViewer();
  if (!v) return;
  ViewerBuffer vb(*v);
  TGIS_ShapeDrawContext ctx = GisViewerDrawContext(*v, vb.buf);
  if (!ctx.Gdi) return;
  ctx.Transform.checkZoom();
  ctx.Selected = Selected_;
  // A lone point far off the surface is not drawn: its marker would stand
  // at a position held at the edge of the integer range.
  if (ShapeType_ == gisShapeTypePoint && isTruncatedPoint(GetPoint(0, 0), 0)) return;
  GisDrawShape(ctx, *this, *getParamsEx());
}

void TGIS_Shape::DrawTrackingPoints() {
  if (Hidden_ || Deleted_ || IsEmpty_) return;
  TGIS_Viewer* v = getViewer();
  if (!v) return;
  TGIS_DrawBuffer none;
  const TGIS_ShapeDrawContext ctx = GisViewerDrawContext(*v, none);
  if (!ctx.Gdi) return;
  GisDrawTrackingPoints(*ctx.Gdi, *this, ctx.Transform, v->getVisibleExtent());
}

void TGIS_Shape::DrawEditingPoints(int32_t activePart, int32_t activePoint, bool numbers) {
  if (Hidden_ || Deleted_ || IsEmpty_) return;
  TGIS_Viewer* v = getViewer();
  if (!v) return;
  ViewerBuffer vb(*v);
  const TGIS_ShapeDrawContext ctx = GisViewerDrawContext(*v, vb.buf);
  if (!ctx.Gdi) return;
  // The lines between the vertices are drawn from the shape cut to the
  // screen window, so that a shape far larger than the view stays drawable.
  std::unique_ptr<TGIS_Shape> holder;
  const TGIS_Shape* lines = nullptr;
  if (ShapeType_ == gisShapeTypeArc || ShapeType_ == gisShapeTypePolygon) {
    lines = getTruncatedShape(0, holder);
    if (!lines) return;
  }
  GisDrawEditingPoints(*ctx.Gdi, *this, ctx.Transform, v->getVisibleExtent(), vb.buf, lines,
                       activePart, activePoint, numbers);
}

TGIS_Extent TGIS_Shape::getBoundingBox() const {
  TGIS_Viewer* v = getViewer();
  if (!v || !v->getInPaint() || (v->FullPaint && v->DrawMode != gisDrawTop))
    return getProjectedExtent();
  return getBoundingBoxFull();
}

// Each size is turned into pixels on its own before sizes are added, since
// a size in twips and one in pixels (negative) do not add up.
TGIS_Extent TGIS_Shape::getBoundingBoxFull() const {
  const TGIS_Extent e = getProjectedExtent();
  TGIS_Viewer* v = getViewer();
  if (!v || !(v->Zoom > 0) || GisIsNoWorld(e)) return e;
  TGIS_ParamsSectionVector& p = *getParamsEx();
  auto px = [v](int32_t size, int32_t k) { return double(v->TwipsToPixels(times(size, k))); };
  const double z = v->Zoom;
  TGIS_ParamsLabel& l = *p.getLabels();
  // The label box beside the shape, in pixels (none without a label).
  double lw = 0, lh = 0;
  if (GisLabelHasText(l)) {
    lw = px(l.getOutlineWidth(), 1) + px(l.getWidth(), 1) + 1;
    lh = px(l.getOutlineWidth(), 1) + px(l.getHeight(), 1) + 1;
  }
  double mx, my;
  if (ShapeType_ == gisShapeTypePoint || ShapeType_ == gisShapeTypeMultiPoint) {
    // The marker drawn three times its size at most (selection), its
    // outline, and the label placed beside the marker.
    const TGIS_ParamsMarker& m = *p.getMarker();
    const double s = px(m.getSize(), 3), o = px(m.getOutlineWidth(), 3);
    const double g = o + std::trunc(s / 4) + 1;
    const double beside = lw > 0 ? s / 2 + o + 1 + g : 0;
    mx = g + lw + beside;
    my = g + lh + beside;
  } else {
    double g = v->TwipsToPixels(-3) + 1;
    for (int32_t w : {p.getLine()->getWidth(), p.getLine()->getOutlineWidth(),
                      p.getArea()->getOutlineWidth()})
      g = std::max(g, double(v->TwipsToPixels(times(w, 3) / 4 + 1)));
    mx = g + lw;
    my = g + lh;
  }
  return {e.XMin - mx / z, e.YMin - my / z, e.XMax + mx / z, e.YMax + my / z};
}

int32_t TGIS_Shape::getSmartSize() const {
  TGIS_ParamsSectionVector& p = *getParamsEx();
  const TGIS_ParamsFeature* f = nullptr;
  switch (ShapeType_) {
    case gisShapeTypePoint:
    case gisShapeTypeMultiPoint:
      f = p.getMarker();
      break;
    case gisShapeTypeArc:
      f = p.getLine();
      break;
    case gisShapeTypePolygon:
      f = p.getArea();
      break;
    default:
      return 0;
  }
  const std::string& field = f->getSmartSizeField();
  if (field.empty()) return ShapeType_ == gisShapeTypePoint ? 0 : f->getSmartSize();
  auto* fields = dynamic_cast<TGIS_LayerFieldsContract*>(Layer_);
  if (!fields) return 0;
  try {
    return fields->GetField(*this, field).AsInteger();
  } catch (const std::exception&) {
    return 0;  // a value that is no number (or none) sets no size
  }
}

void TGIS_Shape::Flash(int32_t times, int32_t delay) {
  TGIS_Viewer* v = getViewer();
  if (!v || v->getIsLocked()) return;
  // The copy takes the look the shape has now as its own, so the phase
  // colours never reach the shape or its layer.
  std::unique_ptr<TGIS_Shape> c = CreateCopy();
  c->setParams(*getParamsEx());
  TGIS_ParamsSectionVector& p = *c->localParams();
  auto phase = [&](int32_t n) {
    const TGIS_FlashPhase f = GisFlashPhase(n);
    TGIS_ParamsLine& line = *p.getLine();
    if (n == 1 && (line.getWidth() == GIS_RENDER_SIZE || v->TwipsToPixels(line.getWidth()) < 3))
      line.setWidth(f.MinLineWidth);
    flashGroup(line, f);
    flashGroup(*p.getArea(), f);
    TGIS_ParamsMarker& marker = *p.getMarker();
    if (n != 1 || marker.getSize() == GIS_RENDER_SIZE || v->TwipsToPixels(marker.getSize()) < 5)
      marker.setSize(f.MarkerSize);
    flashGroup(marker, f);
  };
  // The copy's full box: a marker or a wide line drawn in the flash
  // colours reaches beyond the shape's extent, and all of it is repainted.
  GisRunFlash(
      times, delay, v->Device == gisDeviceWindow,
      [&](int32_t n) {
        phase(n);
        c->Draw();
        v->presentWindow();  // each picture is seen during its pause
      },
      [v](int32_t ms) { v->Host->Sleep(uint32_t(std::max(ms, 0))); },
      [&] { v->InvalidateExtent(c->getBoundingBoxFull(), false); });
}
