// The vector layer's shape pass (see GisLayerVectorDraw.h).
#include "engine/vector/GisLayerVectorDraw.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawViewer.h"

const TGIS_Shape* GisTruncatedShape(const TGIS_Shape& shape, const TGIS_Extent& window,
                                    std::unique_ptr<TGIS_Shape>& holder) {
  holder.reset();
  if (shape.IsInsideExtent(window, gisInsideTypeFull)) return &shape;
  holder = shape.getIntersectInternal(window, true);
  if (!holder || holder->getIsEmpty()) return nullptr;
  return holder.get();
}

bool GisLayerVectorDrawShapes(TGIS_LayerVector& layer, const TGIS_ShapeDrawContext& ctx,
                              const TGIS_Extent& extent) {
  if (!(ctx.Transform.Zoom > 0) || !ctx.Gdi || !ctx.Buffer) return false;
  TGIS_ParamsSectionVector* params = layer.getParamsVector();
  if (!params) return false;
  bool drawn = false;
  const TGIS_LayerVector::DrawingScope drawing(layer);
  for (layer.MoveFirst(extent, "", true); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    if (!s || s->getHidden() || s->getDeleted() || s->getIsEmpty()) continue;
    TGIS_ShapeDrawContext c = ctx;
    c.Selected = s->getSelected();
    switch (s->getShapeType()) {
      case gisShapeTypePoint:
      case gisShapeTypeMultiPoint:
        GisDrawPointShape(c, *s, *s->getParamsEx()->getMarker());
        break;
      case gisShapeTypeArc:
        GisDrawArcShape(c, *s, *s->getParamsEx()->getLine());
        break;
      case gisShapeTypePolygon:
        GisDrawPolygonShape(c, *s, *s->getParamsEx()->getArea());
        break;
      default:
        continue;
    }
    drawn = true;
  }
  return drawn;
}

// ------------------------------------------------------------ the layer's passes

namespace {

// Lines and polygons are cut to the view grown by an inch of screen on
// every side, so outlines and hatches run on past the edge unbroken.
bool drawByKind(const TGIS_ShapeDrawContext& c, TGIS_Shape& shape, TGIS_ParamsSectionVector& params,
                const TGIS_Extent& view) {
  std::unique_ptr<TGIS_Shape> holder;
  const TGIS_Shape* t = &shape;
  if (shape.getShapeType() == gisShapeTypeArc || shape.getShapeType() == gisShapeTypePolygon) {
    const double m = c.TwipsToPixels(1440) / c.Transform.Zoom;
    const TGIS_Extent window{view.XMin - m, view.YMin - m, view.XMax + m, view.YMax + m};
    t = GisTruncatedShape(shape, window, holder);
    if (!t) return false;
  }
  const TGIS_Shape& s = *t;
  switch (s.getShapeType()) {
    case gisShapeTypePoint:
    case gisShapeTypeMultiPoint:
      GisDrawPointShape(c, s, *params.getMarker());
      return true;
    case gisShapeTypeArc:
      GisDrawArcShape(c, s, *params.getLine());
      return true;
    case gisShapeTypePolygon:
      GisDrawPolygonShape(c, s, *params.getArea());
      return true;
    default:
      return false;
  }
}

bool hasLabel(TGIS_ParamsSectionVector& p) {
  TGIS_ParamsLabel& l = *p.getLabels();
  return l.getVisible() && (!l.getField().empty() || !l.getValue().empty());
}

bool hasChart(TGIS_ParamsSectionVector& p) {
  TGIS_ParamsChart& c = *p.getChart();
  return c.getSize() != 0 && c.getValuesArray().size() >= 3;
}

}  // namespace

void TGIS_LayerVector::PaintLabel() {
  if (!Viewer || !(Viewer->Zoom > 0)) return;
  if (OnPaintLayerLabel)
    OnPaintLayerLabel(Viewer, this);
  else
    DrawLabel();
}

void TGIS_LayerVector::PaintChart() {
  if (!Viewer || !(Viewer->Zoom > 0)) return;
  if (OnPaintLayerChart)
    OnPaintLayerChart(Viewer, this);
  else
    DrawChart();
}

// One label or chart pass: the shapes of the drawing extent with the section
// each chooses; a shape whose section is visible and has something to show
// is drawn by draw. The pending mark is cleared in every case.
namespace {

template <class Draw>
bool secondaryPass(TGIS_LayerVector& layer, bool& pending, bool pollEach, const Draw& draw,
                   int32_t code) {
  struct Clear {
    bool& p;
    ~Clear() { p = false; }
  } clear{pending};
  TGIS_Viewer* v = layer.Viewer;
  if (!v || !(v->Zoom > 0) || !v->getCanvas()) return false;
  if (v->PreviousDevice == gisDeviceDC || v->PreviousDevice == gisDeviceBigImage) pending = true;
  if (!pending) return false;
  layer.prepareParamsCache(layer.SectionQuery);
  if (layer.ParamsCache.empty()) return false;
  const bool single = layer.ParamsCache.size() == 1;
  const TGIS_LayerVector::DrawingScope drawing(layer);
  try {
    TGIS_DrawBuffer buf;
    const TGIS_ShapeDrawContext ctx = GisViewerDrawContext(*v, buf);
    bool drawn = false;
    int32_t count = 0;
    for (layer.MoveFirst(layer.drawExtentEx(), layer.Scope, true); !layer.Eof(); layer.MoveNext()) {
      if (pollEach && layer.hourglassShake()) break;
      TGIS_Shape* s = layer.Shape();
      if (!s || s->getHidden() || s->getDeleted() || s->getIsEmpty()) continue;
      if (!layer.chooseSection(s)) continue;
      TGIS_ParamsSectionVector* params = layer.getParamsVector();
      if (params && params->getVisible()) {
        const bool render = params->hasRender() && !params->getRender()->getExpression().empty();
        if (!render || layer.lockRender(s)) {
          drawn = draw(ctx, *s, *s->getParamsEx()) || drawn;
          if (render) layer.unlockRender();
        }
      } else if (single && !(params && params->getQueryObject())) {
        break;
      }
      if (++count % 1000 == 1 && count > 1 && layer.hourglassShake()) break;
    }
    return drawn;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, layer.Name, code);
  }
}

}  // namespace

bool TGIS_LayerVector::drawLabels() {
  return secondaryPass(
      *this, LabelPassPending, true,
      [this](const TGIS_ShapeDrawContext& c, TGIS_Shape& s, TGIS_ParamsSectionVector& p) {
        if (!hasLabel(p)) return false;
        return GisDrawShapeLabel(c, Viewer->LabelsArea.get(), s, p,
                                 [this, &s](const std::string& n) { return GetFieldEx(&s, n); });
      },
      2);
}

bool TGIS_LayerVector::drawCharts() {
  return secondaryPass(
      *this, ChartPassPending, false,
      [](const TGIS_ShapeDrawContext& c, TGIS_Shape& s, TGIS_ParamsSectionVector& p) {
        return GisDrawShapeChart(c, s, p);
      },
      3);
}

// With the viewer keeping label and chart caches, the chart and label of a
// shape go into them as the shape is drawn: the caches are laid over the map
// after all layers, so no later pass is needed.
void TGIS_LayerVector::drawIntoCaches(TGIS_Shape& s, TGIS_ParamsSectionVector& params) {
  TGIS_Viewer& v = *Viewer;
  auto into = [&](TGIS_Device (TGIS_Viewer::*lock)(), const auto& draw) {
    const TGIS_Device d = (v.*lock)();
    struct Unlock {
      TGIS_Viewer& v;
      TGIS_Device d;
      ~Unlock() { v.UnlockCache(d); }
    } unlock{v, d};
    TGIS_DrawBuffer buf;
    const TGIS_ShapeDrawContext c = GisViewerDrawContext(v, buf);
    if (c.Gdi) draw(c);
  };
  if (ChartPassPending && hasChart(params))
    into(&TGIS_Viewer::LockCacheChart,
         [&](const TGIS_ShapeDrawContext& c) { GisDrawShapeChart(c, s, params); });
  if (LabelPassPending && hasLabel(params))
    into(&TGIS_Viewer::LockCacheLabel, [&](const TGIS_ShapeDrawContext& c) {
      GisDrawShapeLabel(c, v.LabelsArea.get(), s, params,
                        [this, &s](const std::string& n) { return GetFieldEx(&s, n); });
    });
}

void TGIS_LayerVector::Paint() {
  if (!Viewer || !(Viewer->Zoom > 0)) return;
  if (OnPaintLayer)
    OnPaintLayer(Viewer, this);
  else
    Draw();
}

bool TGIS_LayerVector::chooseSection(TGIS_Shape* shape) {
  for (int32_t i = int32_t(ParamsCache.size()) - 1; i >= 0; --i) {
    auto* sec = dynamic_cast<TGIS_ParamsSectionVector*>(ParamsCache[size_t(i)]);
    TGIS_SqlQuery* q = sec ? sec->getQueryObject() : nullptr;
    if (!q) {
      touchParamsCache(i, false);
      return true;
    }
    const bool hit = q->ParseAsBoolean(
        shape, [this](TObject* o, int32_t id) { return getBindedField(static_cast<TGIS_Shape*>(o), id); },
        [this](const std::string& n) { return bindField(n); }, false);
    if (hit) {
      touchParamsCache(i, true);
      return true;
    }
  }
  return false;
}

bool TGIS_LayerVector::drawShapes() {
  if (!Viewer || !(Viewer->Zoom > 0) || !Viewer->getCanvas()) return false;
  LabelPassPending = false;
  ChartPassPending = false;
  prepareParamsCache(SectionQuery);
  if (ParamsCache.empty()) return false;
  bool anyVisible = false;
  for (TGIS_ParamsSection* s : ParamsCache) anyVisible = anyVisible || s->getVisible();
  if (!anyVisible) return false;
  const bool single = ParamsCache.size() == 1;
  const DrawingScope drawing(*this);
  try {
    TGIS_DrawBuffer buf;
    const TGIS_ShapeDrawContext ctx = GisViewerDrawContext(*Viewer, buf);
    const TGIS_Extent extent = drawExtentEx();
    const TGIS_Extent view = Viewer->getVisibleExtent();
    bool drawn = false;
    int32_t count = 0;
    for (MoveFirst(extent, Scope, true); !Eof(); MoveNext()) {
      if (hourglassShake()) break;
      TGIS_Shape* s = Shape();
      if (!s || s->getHidden() || s->getDeleted() || s->getIsEmpty()) continue;
      if (!chooseSection(s)) continue;
      TGIS_ParamsSectionVector* params = getParamsVector();
      if (params && params->getVisible()) {
        if (hasLabel(*s->getParamsEx())) LabelPassPending = true;
        if (hasChart(*s->getParamsEx())) ChartPassPending = true;
        TGIS_ShapeDrawContext c = ctx;
        c.Selected = s->getSelected();
        const bool render = params->hasRender() && !params->getRender()->getExpression().empty();
        if (!render || lockRender(s)) {
          if (OnPaintShape) {
            OnPaintShape(Viewer, s);
            drawn = true;
          } else {
            drawn = drawByKind(c, *s, *s->getParamsEx(), view) || drawn;
          }
          if (!Viewer->MinimumPaint && LabelsOnTop && Viewer->CachesPrepared)
            drawIntoCaches(*s, *s->getParamsEx());
          if (render) unlockRender();
        }
      } else if (single && !(params && params->getQueryObject())) {
        break;
      }
      if (++count % 1000 == 1 && count > 1 && hourglassShake()) break;
    }
    return drawn;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Name, 1);
  }
}
