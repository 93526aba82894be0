// Drawing pieces of shapes on the drawing surface: the marker figures, the
// selection frame of markers, and the rings of a polygon filled with holes
// (rings inside rings cut holes: their regions are combined by exclusive or).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/GisGdi.h"
#include "engine/vector/GisShapeDrawBuf.h"

// A marker figure of size S around a centre: a box, an ellipse in that box,
// or a polygon.
struct TGIS_MarkerFigure {
  enum Kind { None, Box, Circle, Polygon } kind = None;
  TRect box;
  std::vector<TPoint> points;
};

TGIS_MarkerFigure GisMarkerFigure(TGIS_MarkerStyle style, int32_t size, TPoint centre);

// Draws the figure with the surface's pen and brush, the background
// transparent meanwhile; nothing when size is 0.
void GisDrawMarkerFigure(TGIS_GDI& gdi, TGIS_MarkerStyle style, int32_t size, TPoint centre);

// The dotted selection frame around a marker of the given size, and its
// inner rectangle added to the surface's selection region.
void GisDrawMarkerSelection(TGIS_GDI& gdi, int32_t size, TPoint centre, TColor selectionColor,
                            int32_t selectionWidth, bool outlineOnly);

// Exclusive-or region of the flagged rings of the buffer; rings whose box
// is empty are dropped. Null when no ring gives an area.
HRGN GisRingsRegion(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts);

// The rings with the current pen and brush: a filled polygon of several
// rings is filled through its exclusive-or region (holes stay open) and
// then outlined ring by ring; otherwise each ring is drawn as a polygon.
void GisDrawRings(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts, bool filled);

// Selection regions of lines and polygons from the filled buffer: each part
// widened by a selection pen of width a (a tiny part also gets the square
// around its first point); for polygons the rings' area too (added as the
// exclusive-or part), the outline only when a > 0.
void GisBuildArcSelection(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts, int32_t a);
void GisBuildPolygonSelection(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts,
                              int32_t a, bool outlineOnly);
