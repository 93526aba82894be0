// The vector layer's shape pass (see GisLayerVectorDraw.h).
#include "engine/vector/GisLayerVectorDraw.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"

bool GisLayerVectorDrawShapes(TGIS_LayerVector& layer, const TGIS_ShapeDrawContext& ctx,
                              const TGIS_Extent& extent) {
  if (!(ctx.Transform.Zoom > 0) || !ctx.Gdi || !ctx.Buffer) return false;
  TGIS_ParamsSectionVector* params = layer.getParamsVector();
  if (!params) return false;
  bool drawn = false;
  for (layer.MoveFirst(extent, "", true); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    if (!s || s->getHidden() || s->getDeleted() || s->getIsEmpty()) continue;
    TGIS_ShapeDrawContext c = ctx;
    c.Selected = s->getSelected();
    switch (s->getShapeType()) {
      case gisShapeTypePoint:
      case gisShapeTypeMultiPoint:
        GisDrawPointShape(c, *s, *params->getMarker());
        break;
      case gisShapeTypeArc:
        GisDrawArcShape(c, *s, *params->getLine());
        break;
      case gisShapeTypePolygon:
        GisDrawPolygonShape(c, *s, *params->getArea());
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

// Drawing context of the layer's viewer: its canvas, its map-to-screen
// transform and its twips, and the viewer's selection look.
TGIS_ShapeDrawContext viewerContext(TGIS_Viewer& v, TGIS_DrawBuffer& buf) {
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
  return ctx;
}

bool drawByKind(const TGIS_ShapeDrawContext& c, TGIS_Shape& s, TGIS_ParamsSectionVector& params) {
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

}  // namespace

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
  prepareParamsCache(SectionQuery);
  if (ParamsCache.empty()) return false;
  bool anyVisible = false;
  for (TGIS_ParamsSection* s : ParamsCache) anyVisible = anyVisible || s->getVisible();
  if (!anyVisible) return false;
  const bool single = ParamsCache.size() == 1;
  const bool savedIgnore = IgnoreShapeParams;
  try {
    TGIS_DrawBuffer buf;
    const TGIS_ShapeDrawContext ctx = viewerContext(*Viewer, buf);
    const TGIS_Extent extent = drawExtentEx();
    bool drawn = false;
    int32_t count = 0;
    for (MoveFirst(extent, Scope, true); !Eof(); MoveNext()) {
      if (hourglassShake()) break;
      TGIS_Shape* s = Shape();
      if (!s || s->getHidden() || s->getDeleted() || s->getIsEmpty()) continue;
      if (!chooseSection(s)) continue;
      TGIS_ParamsSectionVector* params = getParamsVector();
      if (params && params->getVisible()) {
        TGIS_ShapeDrawContext c = ctx;
        c.Selected = s->getSelected();
        const bool render = params->hasRender() && !params->getRender()->getExpression().empty();
        if (!render || lockRender(s)) {
          if (OnPaintShape) {
            OnPaintShape(Viewer, s);
            drawn = true;
          } else {
            drawn = drawByKind(c, *s, *getParamsVector()) || drawn;
          }
          if (render) unlockRender();
        }
      } else if (single && !(params && params->getQueryObject())) {
        break;
      }
      if (++count % 1000 == 1 && count > 1 && hourglassShake()) break;
    }
    IgnoreShapeParams = savedIgnore;
    return drawn;
  } catch (const EAbort&) {
    IgnoreShapeParams = savedIgnore;
    throw;
  } catch (const std::exception&) {
    IgnoreShapeParams = savedIgnore;
    throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Name, 1);
  }
}
