// The vector layer's drawing passes (see GisLayerVectorDraw.h and the
// drawing block of GisLayerVector.h).
#include "engine/vector/GisLayerVectorDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawEdit.h"
#include "engine/vector/GisShapeDrawViewer.h"

const TGIS_Shape* GisTruncatedShape(const TGIS_Shape& shape, const TGIS_Extent& window,
                                    std::unique_ptr<TGIS_Shape>& holder) {
  holder.reset();
  if (shape.IsInsideExtent(window, gisInsideTypeFull)) return &shape;
  holder = shape.getIntersectInternal(window, true);
  if (!holder || holder->getIsEmpty()) return nullptr;
  return holder.get();
}

bool GisDrawShape(const TGIS_ShapeDrawContext& c, const TGIS_Shape& shape,
                  TGIS_ParamsSectionVector& params) {
  if (!c.Gdi || !c.Buffer) return false;
  if (shape.getHidden() || shape.getDeleted() || shape.getIsEmpty()) return false;
  c.Transform.checkZoom();
  std::unique_ptr<TGIS_Shape> holder;
  const TGIS_Shape* t = &shape;
  if (shape.getShapeType() == gisShapeTypeArc || shape.getShapeType() == gisShapeTypePolygon) {
    t = shape.getTruncatedShape(1, holder);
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

// ------------------------------------------------------------ the layer's passes

namespace {


// A chart with data: its values hold a minimum, a maximum and at least one
// value.
bool chartHasValues(TGIS_ParamsChart& c) { return c.getValuesArray().size() >= 3; }

// Thematic rendering applies when the section's renderer computes sizes and
// colours or chart values from the attributes.
bool renders(TGIS_ParamsSectionVector& p) {
  if (!p.hasRender()) return false;
  const TGIS_ParamsRender& r = *p.getRender();
  return !r.getExpression().empty() || !r.getChart().empty();
}

// Runs draw between lockRender and unlockRender when the current section
// renders, else plainly. A shape whose rendering fails is not drawn.
template <class F>
void rendered(TGIS_LayerVector& layer, TGIS_Shape* s, const F& draw) {
  TGIS_ParamsSectionVector* p = layer.getParamsVector();
  if (!p || !renders(*p)) {
    draw();
    return;
  }
  if (!layer.lockRender(s)) return;
  struct Unlock {
    TGIS_LayerVector& l;
    ~Unlock() { l.unlockRender(); }
  } unlock{layer};
  draw();
}

// The editor's hold on the layer: whether it edits a shape of it, and which.
struct EditedShape {
  bool active = false;
  int32_t uid = -1;

  explicit EditedShape(TGIS_LayerVector& layer) {
    const IGIS_ViewerEditor* e = layer.Viewer ? layer.Viewer->Editor.get() : nullptr;
    active = e && e->getInEdit() && e->getLayer() == &layer;
    if (active) uid = e->getUid();
  }
  bool is(const TGIS_Shape& s) const { return active && s.getUid() == uid; }
};

// Clears, however a pass ends, the layer's drawing marks and the pass's
// pending mark (none for the shape pass).
struct PassGuard {
  TGIS_LayerVector& layer;
  bool* pending;
  ~PassGuard() {
    if (pending) *pending = false;
    layer.InDraw = false;
    layer.DrawingIgnoreShapeParams = false;
  }
};

[[noreturn]] void badFormat(const TGIS_LayerVector& layer, int32_t code) {
  throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, layer.Name, code);
}

// The outcome of choosing a section for a shape.
enum class Choice { Taken, None, Stop };

// Sets a scope and section query for the time of one call, then restores
// the scope and clears the section query.
template <class F>
auto scoped(TGIS_LayerVector& layer, const std::string& scope, const std::string& sectionQuery,
            const F& f) {
  struct Restore {
    TGIS_LayerVector& l;
    std::string scope;
    ~Restore() {
      l.DrawingScope = scope;
      l.SectionQuery.clear();
    }
  } restore{layer, layer.DrawingScope};
  layer.DrawingScope = scope;
  layer.SectionQuery = sectionQuery;
  return f();
}

// Section choice with the quick-paint stop: a quick paint draws only the
// layers that take part in it.
Choice choose(TGIS_LayerVector& layer, TGIS_Shape* s, bool quickStop) {
  if (quickStop && layer.Viewer->MinimumPaint && !layer.IncrementalPaint) return Choice::Stop;
  return layer.chooseSection(s) ? Choice::Taken : Choice::None;
}

// One label or chart pass over the shapes of the drawing extent: the shape
// the editor edits is passed over, and for each shape whose section is
// visible, want tells whether there is something to draw and draw draws it
// (rendered when the section renders). The pending mark is cleared and the
// drawing flags reset in every case; errors become the layer's format error
// with code.
template <class Want, class Draw>
bool secondaryPass(TGIS_LayerVector& layer, bool& pending, bool pollEach, int32_t code,
                   const Want& want, const Draw& draw) {
  PassGuard guard{layer, &pending};
  TGIS_Viewer* v = layer.Viewer;
  if (!v || !(v->Zoom > 0)) return false;
  if (v->PreviousDevice == gisDeviceDC || v->PreviousDevice == gisDeviceBigImage) pending = true;
  if (!pending) return false;
  try {
    layer.prepareParamsCache(layer.SectionQuery);
    if (layer.ParamsCache.empty()) return false;
    layer.InDraw = true;
    layer.DrawingIgnoreShapeParams = layer.IgnoreShapeParams;
    const bool single = layer.ParamsCache.size() == 1;
    const EditedShape edited(layer);
    TGIS_DrawBuffer buf;
    const TGIS_ShapeDrawContext ctx = GisLabelContext(GisViewerDrawContext(*v, buf), layer);
    bool drawn = false;
    int32_t count = 0;
    for (TGIS_Shape* s = layer.FindFirst(layer.drawExtentEx(), layer.DrawingScope, true); s;
         s = layer.FindNext()) {
      if (pollEach && layer.hourglassShake()) break;
      ++count;
      if (!edited.is(*s) && choose(layer, s, false) == Choice::Taken) {
        TGIS_ParamsSectionVector* p = layer.getParamsVector();
        if (p && p->getVisible()) {
          if (want(*s, *s->getParamsEx())) rendered(layer, s, [&] { drawn = draw(ctx, *s) || drawn; });
        } else if (single && !(p && p->getQueryObject())) {
          break;
        }
      }
      if (count % 1000 == 1 && layer.hourglassShake()) break;
    }
    return drawn;
  } catch (...) {
    badFormat(layer, code);
  }
}

}  // namespace

// ------------------------------------------------------------ paint entries

namespace {

// A paint entry: nothing without a zoom; the layer's handler when one is
// assigned, else the layer's own pass.
template <class Handler, class Pass>
void paintWith(TGIS_LayerVector& layer, const Handler& handler, const Pass& pass) {
  if (!layer.Viewer || !(layer.Viewer->Zoom > 0)) return;
  if (handler)
    handler(layer.Viewer, &layer);
  else
    pass();
}

}  // namespace

void TGIS_LayerVector::Paint() { paintWith(*this, OnPaintLayer, [this] { Draw(); }); }

void TGIS_LayerVector::PaintLabel() {
  paintWith(*this, OnPaintLayerLabel, [this] { DrawLabel(); });
}

void TGIS_LayerVector::PaintChart() {
  paintWith(*this, OnPaintLayerChart, [this] { DrawChart(); });
}

// The scope also holds while a layer paint handler runs, so a handler that
// draws the layer draws the scoped shapes.
void TGIS_LayerVector::PaintScope(const std::string& scope, const std::string& sectionQuery) {
  scoped(*this, scope, sectionQuery, [this] { Paint(); });
}

void TGIS_LayerVector::PaintLabelScope(const std::string& scope, const std::string& sectionQuery) {
  scoped(*this, scope, sectionQuery, [this] {
    LabelPassPending = true;
    PaintLabel();
  });
}

void TGIS_LayerVector::PaintChartScope(const std::string& scope, const std::string& sectionQuery) {
  scoped(*this, scope, sectionQuery, [this] {
    ChartPassPending = true;
    PaintChart();
  });
}

bool TGIS_LayerVector::DrawScope(const std::string& scope, const std::string& sectionQuery) {
  return scoped(*this, scope, sectionQuery, [this] { return drawShapes(); });
}

bool TGIS_LayerVector::DrawLabelScope(const std::string& scope, const std::string& sectionQuery) {
  return scoped(*this, scope, sectionQuery, [this] {
    LabelPassPending = true;
    return drawLabels();
  });
}

bool TGIS_LayerVector::DrawChartScope(const std::string& scope, const std::string& sectionQuery) {
  return scoped(*this, scope, sectionQuery, [this] {
    ChartPassPending = true;
    return drawCharts();
  });
}

// ------------------------------------------------------------ section choice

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

// ------------------------------------------------------------ shape pass

bool TGIS_LayerVector::drawShapes() {
  if (!Viewer || !(Viewer->Zoom > 0)) return false;
  PassGuard guard{*this, nullptr};
  try {
    LabelPassPending = bool(OnPaintShapeLabel);
    ChartPassPending = bool(OnPaintShapeChart);
    prepareParamsCache(SectionQuery);
    if (std::none_of(ParamsCache.begin(), ParamsCache.end(),
                     [](TGIS_ParamsSection* s) { return s->getVisible(); }))
      return false;
    InDraw = true;
    DrawingIgnoreShapeParams = IgnoreShapeParams;
    TGIS_Viewer& v = *Viewer;
    const bool single = ParamsCache.size() == 1;
    const EditedShape edited(*this);
    const TGIS_Extent view = v.getVisibleExtent();
    TGIS_DrawBuffer buf;
    TGIS_ShapeDrawContext ctx = GisViewerDrawContext(v, buf);
    bool drawn = false;
    int32_t count = 0;

    // Draws the shape (its own drawing or the handler), its tracking points
    // while another shape of the layer is edited, and, when the viewer
    // keeps label and chart caches, its chart and label into them at once:
    // the caches are laid over the map after all layers.
    auto drawOne = [&](TGIS_Shape& s) {
      TGIS_ParamsSectionVector& p = *s.getParamsEx();
      if (chartHasValues(*p.getChart())) ChartPassPending = true;
      ctx.Selected = s.getSelected();
      if (OnPaintShape) {
        OnPaintShape(Viewer, &s);
        drawn = true;
      } else {
        drawn = GisDrawShape(ctx, s, p) || drawn;
      }
      if (edited.active && !edited.is(s) && ctx.Gdi)
        GisDrawTrackingPoints(*ctx.Gdi, s, ctx.Transform, view);
      if (v.MinimumPaint || !LabelsOnTop || !v.CachesPrepared) return;
      auto into = [&](TGIS_Device (TGIS_Viewer::*lock)(), const auto& draw) {
        struct Unlock {
          TGIS_Viewer& v;
          TGIS_Device d;
          ~Unlock() { v.UnlockCache(d); }
        } unlock{v, (v.*lock)()};
        draw(GisLabelContext(GisViewerDrawContext(v, buf), *this));
      };
      if (ChartPassPending)
        into(&TGIS_Viewer::LockCacheChart, [&](const TGIS_ShapeDrawContext& c) {
          if (OnPaintShapeChart)
            OnPaintShapeChart(Viewer, &s);
          else
            GisDrawShapeChart(c, s, p);
        });
      if (LabelPassPending)
        into(&TGIS_Viewer::LockCacheLabel, [&](const TGIS_ShapeDrawContext& c) {
          if (OnPaintShapeLabel)
            OnPaintShapeLabel(Viewer, &s);
          else
            GisDrawShapeLabel(c, v.LabelsArea.get(), s, p,
                              [this, &s](const std::string& n) { return GetFieldEx(&s, n); });
        });
    };

    for (TGIS_Shape* s = FindFirst(drawExtentEx(), DrawingScope, true); s; s = FindNext()) {
      if (hourglassShake()) break;
      ++count;
      const Choice c = choose(*this, s, true);
      if (c == Choice::Stop) break;
      if (c == Choice::Taken) {
        TGIS_ParamsSectionVector* p = getParamsVector();
        if (p && p->getVisible()) {
          TGIS_ParamsLabel& l = *s->getParamsEx()->getLabels();
          if (l.getVisible() && GisLabelHasText(l)) LabelPassPending = true;
          rendered(*this, s, [&] { drawOne(*s); });
        } else if (single && !(p && p->getQueryObject())) {
          break;
        }
      }
      if (count % 1000 == 1 && hourglassShake()) break;
    }
    return drawn;
  } catch (...) {
    badFormat(*this, 1);
  }
}

// ------------------------------------------------------------ label and chart passes

bool TGIS_LayerVector::drawLabels() {
  return secondaryPass(
      *this, LabelPassPending, true, 2,
      [this](TGIS_Shape&, TGIS_ParamsSectionVector& p) {
        const TGIS_ParamsLabel& l = *p.getLabels();
        if (!l.getVisible()) return false;
        // The label's offset counts the chart, so a chart alone keeps it.
        return GisLabelHasText(l) || bool(OnPaintShapeLabel) || p.getChart()->getSize() != 0;
      },
      [this](const TGIS_ShapeDrawContext& c, TGIS_Shape& s) {
        if (OnPaintShapeLabel) {
          OnPaintShapeLabel(Viewer, &s);
          return true;
        }
        return GisDrawShapeLabel(c, Viewer->LabelsArea.get(), s, *s.getParamsEx(),
                                 [this, &s](const std::string& n) { return GetFieldEx(&s, n); });
      });
}

bool TGIS_LayerVector::drawCharts() {
  return secondaryPass(
      *this, ChartPassPending, false, 3,
      [this](TGIS_Shape&, TGIS_ParamsSectionVector& p) {
        return p.getChart()->getSize() != 0 || bool(OnPaintShapeChart);
      },
      [this](const TGIS_ShapeDrawContext& c, TGIS_Shape& s) {
        if (OnPaintShapeChart) {
          OnPaintShapeChart(Viewer, &s);
          return true;
        }
        return GisDrawShapeChart(c, s, *s.getParamsEx());
      });
}

// ------------------------------------------------------------ editing points

void TGIS_LayerVector::DrawEditingPoints() {
  if (!Viewer || !(Viewer->Zoom > 0)) return;
  if (!EditedShape(*this).active) return;
  try {
    Viewer->Editor->DrawEditingPoints();
  } catch (...) {
    badFormat(*this, 1);
  }
}

// ------------------------------------------------------------ invalidation and location

TGIS_Extent TGIS_LayerVector::getBoundingBoxFull(const TGIS_Shape& shape) {
  return shape.getBoundingBoxFull();
}

void TGIS_LayerVector::invalidateShape(const TGIS_Shape& shape, bool deep) {
  if (!Viewer || shape.getIsEmpty()) return;
  Viewer->InvalidateExtent(getBoundingBoxFull(shape), deep);
}

void TGIS_LayerVector::InvalidateScope(const std::string& scope, const std::string& sectionQuery,
                                       bool deep) {
  if (!Viewer) return;
  prepareParamsCache(sectionQuery);
  for (TGIS_Shape* s = FindFirst(drawExtent(), scope, true); s; s = FindNext()) s->Invalidate(deep);
}

TGIS_Point TGIS_LayerVector::CentroidScope(const std::string& scope, const TGIS_Point& def) {
  TGIS_Shape* s = FindFirst(GisWholeWorld(), scope, true);
  while (s && s->getIsEmpty()) s = FindNext();
  return s ? s->Centroid() : def;
}
