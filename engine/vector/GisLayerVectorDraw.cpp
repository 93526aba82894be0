// The vector layer's shape pass (see GisLayerVectorDraw.h).
#include "engine/vector/GisLayerVectorDraw.h"

#include "engine/core/GisParams.h"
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
