// Drawing for editing and thumbnails: the tracking dots on a shape's
// vertices, the edited shape's vertices (with the dotted lines between them,
// their numbers and the active vertex), and the contour picture of a shape
// scaled into a bitmap.
#pragma once

#include <cstdint>

#include "engine/core/GisGdi.h"
#include "engine/core/GisGraphics.h"
#include "engine/vector/GisShapeDrawBuf.h"

class TGIS_Shape;

// Yellow dots of 3 pixels on the vertices inside the visible extent, each at
// least 6 pixels (Manhattan) from the previous dot.
void GisDrawTrackingPoints(TGIS_GDI& gdi, const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                           const TGIS_Extent& visible);

// The vertices of an edited shape. lines (arcs and polygons: the shape or
// its copy cut to the drawing window; null for points) gives the dotted
// outline drawn first; the edited part's vertices are drawn as active; the
// closing point of a polygon ring is skipped; with numbers each vertex far
// enough from the last numbered one gets its index. activePart/activePoint
// name the editor's active vertex (activePoint -1: none).
void GisDrawEditingPoints(TGIS_GDI& gdi, const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                          const TGIS_Extent& visible, TGIS_DrawBuffer& buf, const TGIS_Shape* lines,
                          int32_t activePart, int32_t activePoint, bool numbers);

// Draws the shape (arc or polygon) into the bitmap scaled to fill it less a
// margin, upside down against the map; returns the scale, (0, 0) when the
// shape's extent has no width or no height (nothing drawn).
TGIS_Point GisPrepareContour(const TGIS_Shape& shape, TGIS_Bitmap& bitmap, int32_t margin);
