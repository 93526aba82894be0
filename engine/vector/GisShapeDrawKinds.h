// Drawing a shape with its parameters: points with their marker, lines with
// an optional wider outline under them, polygons filled (solid, clear or
// hatched, holes open) and outlined, and the marker selection frame. Symbols,
// bitmap tiles and the cut to the drawing window are drawn by the layer's
// pass around these.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/GisGdi.h"
#include "engine/core/GisParams.h"
#include "engine/vector/GisShapeDrawBuf.h"

class TGIS_Shape;

struct TGIS_ShapeDrawContext {
  TGIS_GDI* Gdi = nullptr;
  TGIS_DrawTransform Transform;
  TGIS_DrawBuffer* Buffer = nullptr;
  // Parameter sizes to pixels: twips when positive, pixels when negative.
  std::function<int32_t(int32_t)> TwipsToPixels;
  bool Selected = false;
  TColor SelectionColor = 0xFFFFFF;
  int32_t SelectionWidth = 0;  // pixels
  bool SelectionOutlineOnly = false;
  // Labels and charts in a viewer's paint. In a full paint, line labels and
  // Flow points are taken from the shape cut to the visible extent.
  bool FullPaint = false;
  TGIS_Extent VisibleExtent{};
  // The layer's position event with its sender (the viewer); empty: none.
  TObject* Viewer = nullptr;
  std::function<void(TObject* _sender, TGIS_Shape* _shape, TGIS_LabelPosition _position,
                     TPoint& _point, TPoint& _inset)>
      OnLabelPosition;
};

// Brush origin aligning an 8 x 8 pattern (or a tile w x h) with the shape's
// top-left corner r, s in unrounded screen units (arcs and polygons).
TPoint GisBrushOrigin(double r, double s, int32_t w, int32_t h, bool truncateY);

void GisDrawPointShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       const TGIS_ParamsMarker& marker);
void GisDrawArcShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                     const TGIS_ParamsLine& line);
void GisDrawPolygonShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                         const TGIS_ParamsArea& area);
