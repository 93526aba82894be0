// Placing and drawing a shape's label box: the nine positions around the
// label point tried in a fixed order, each box (turned with the label when
// it is rotated) offered to the viewer's label register, and the first box
// that gets room drawn with its text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/GisGdi.h"
#include "engine/core/GisTypes.h"
#include "engine/vector/GisShapeDrawBuf.h"
#include "engine/vector/GisShapeDrawKinds.h"

class TGIS_LabelsArea;

// The order in which positions are tried.
inline constexpr TGIS_LabelPosition GisLabelSearchOrder[9] = {
    gisLabelPositionMiddleCenter, gisLabelPositionMiddleRight, gisLabelPositionMiddleLeft,
    gisLabelPositionUpCenter,     gisLabelPositionDownCenter,  gisLabelPositionUpRight,
    gisLabelPositionUpLeft,       gisLabelPositionDownRight,   gisLabelPositionDownLeft};

struct TGIS_LabelPlacement {
  TGIS_DrawTransform Transform;  // map <-> screen of the viewer
  TPoint Centre;                 // the label point on screen
  double Angle = 0;              // radians; the box turns about the centre
  int32_t Width = 0;             // text size, already limited to the label's
  int32_t Height = 0;
  int32_t Offset = 0;            // gap between the point and the box
  TGIS_LabelPositions Positions = 0;
  bool Allocator = true;         // ask the register for room
  // The layer's position event: may move the corner and set an inset.
  std::function<void(TGIS_LabelPosition, TPoint& corner, TPoint& inset)> OnPosition;
};

// Top-left corner of the text at a position, around base (bx, by).
TPoint GisLabelCorner(TGIS_LabelPosition position, TPoint base, int32_t w, int32_t h,
                      int32_t offset);

// Screen to map: the inverse of the draw transform.
TGIS_Point GisScreenToMap(const TGIS_DrawTransform& tr, double x, double y);

// Tries the positions in order; on success gives the position and the text
// rectangle (in label coordinates: around (0, 0) when rotated). area may be
// null (no register: the first allowed position wins).
bool GisPlaceLabel(const TGIS_LabelPlacement& placement, TGIS_LabelsArea* area,
                   TGIS_LabelPosition& position, TRect& rect);

// Draws the label box and its text with the surface's brush, pen and font;
// with halo the text is drawn with an outline in haloColor. The world
// transform turns the drawing when angle is not 0 and is restored after.
void GisDrawLabelBox(TGIS_GDI& gdi, TGIS_LabelsArea& area, const std::string& text,
                     const TRect& rect, TPoint centre, double angle, int32_t outlineWidth,
                     TGIS_LabelAlignment alignment, bool halo, TColor haloColor);

class TGIS_Shape;

// A label along one part of a line: the part's points on screen, listed 5
// pixels apart into the buffer, the place found along them, room asked of
// the register (when allocator is on) and the turned text drawn with the
// surface's font; with a halo in haloColor when it differs from the font's.
// True when the text was drawn.
bool GisDrawArcLabel(TGIS_GDI& gdi, TGIS_LabelsArea* area, const TGIS_Shape& partShape,
                     int32_t part, const std::string& text, const TGIS_DrawTransform& tr,
                     int32_t lineOffset, bool centred, bool allocator, TColor haloColor,
                     TGIS_DrawBuffer& buf);

class TGIS_ParamsSectionVector;
class TGIS_Variant;
class TGIS_LayerVector;

// The context with what labels and charts need of the layer's viewer (its
// full-paint state and visible extent) and the layer's position event.
TGIS_ShapeDrawContext GisLabelContext(const TGIS_ShapeDrawContext& ctx, TGIS_LayerVector& layer);
// The same for the layer the shape belongs to (the context unchanged when
// it has no vector layer).
TGIS_ShapeDrawContext GisLabelContext(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape);

// The point a label or chart stands at: in a full paint with the Flow
// position, a point on the part of the shape the visible extent shows;
// otherwise a point on the shape, none when it lies beyond 16000 pixels of
// the view. False: nothing to draw.
bool GisLabelPoint(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                   TGIS_LabelPositions positions, TGIS_Point& at);

class TGIS_ParamsLabel;

// A label has something to show: a field or a value.
bool GisLabelHasText(const TGIS_ParamsLabel& label);

// A shape's label with the section's label parameters: its text (value or
// field, templates applied through getField), the smart size that leaves
// small shapes unlabelled, the box placed at the first free position
// around the shape's label point, turned by Label.Rotate, and the text with
// a halo when the box is clear and differs in colour from the font. A line
// whose label alignment is Follow carries the text along the part of it in
// view instead, in a full paint without a position event. True when the
// label was drawn.
bool GisDrawShapeLabel(const TGIS_ShapeDrawContext& ctx, TGIS_LabelsArea* area,
                       const TGIS_Shape& shape, TGIS_ParamsSectionVector& params,
                       const std::function<TGIS_Variant(const std::string&)>& getField);

// A shape's chart (pie or bar of Chart.Values) at its label point; true
// when one was drawn.
bool GisDrawShapeChart(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       TGIS_ParamsSectionVector& params);
