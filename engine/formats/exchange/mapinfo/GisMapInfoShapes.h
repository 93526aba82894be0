// What the TAB and MIF layers share: shapes filled with every vertex their
// file holds, and MapInfo's pens, brushes and symbols as a shape's own
// drawing parameters.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/GisGraphics.h"
#include "engine/vector/GisShape.h"

class TGIS_ParamsLine;

// Fills the shape (point, arc or polygon) anew with the parts as read:
// every vertex kept, repeated ones included (the editing rules of AddPoint
// are not applied); a ring its file leaves open is closed; empty parts are
// passed. scratch is reused between calls.
void GisMapInfoSetGeometry(TGIS_Shape& shape, const std::vector<std::vector<TGIS_Point>>& parts, int32_t uid,
                           TGIS_LayerVectorContract* layer, std::vector<uint8_t>& scratch);

// The shape's own parameters, made from the layer's when it has none (the
// layer's section is never linked to the shape, which may go first).
TGIS_ParamsSectionVector& GisMapInfoOwnParams(TGIS_Shape& shape);

// MapInfo's colour (red * 65536 + green * 256 + blue) as a TColor.
TColor GisMapInfoColor(uint32_t rgb);

// Line width of a pen: a width in pixels as its negative; a width in tenths
// of a point as twips (at least 1).
int32_t GisMapInfoPenWidthPixels(int32_t pixels);
int32_t GisMapInfoPenWidthPoints(int32_t tenthsOfPoint);

// Applies a pen pattern to line parameters: the dotted and dashed patterns
// set the style, 193 the width 30 with an outline of 1; others leave them.
void GisMapInfoApplyPenPattern(TGIS_ParamsLine& line, int32_t pattern);

// The area pattern of a brush pattern; false for a pattern without one.
bool GisMapInfoBrushPattern(int32_t pattern, TBrushStyle& style);
