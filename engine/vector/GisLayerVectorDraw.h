// Drawing one shape of a vector layer: the shape cut to the drawing window
// and drawn by its kind with the parameters of its section. The layer's
// passes (shapes, labels, charts, scoped draws) are TGIS_LayerVector's and
// live in GisLayerVectorDraw.cpp beside this.
#pragma once

#include <memory>

#include "engine/core/GisParams.h"
#include "engine/core/GisTypes.h"
#include "engine/vector/GisShapeDrawKinds.h"

class TGIS_Shape;

// The part of a shape that lies in a drawing window: the shape itself when
// it lies wholly inside, else a clipped copy kept in holder; none when
// nothing of it is in the window. Drawing far outside the view costs time
// and overflows screen coordinates, so lines and polygons are cut first.
const TGIS_Shape* GisTruncatedShape(const TGIS_Shape& shape, const TGIS_Extent& window,
                                    std::unique_ptr<TGIS_Shape>& holder);

// Draws a shape by its kind: a point or multipoint with the section's
// marker, an arc with its line, a polygon with its area. Lines and polygons
// are first cut to their viewer's visible extent grown by an inch of screen,
// so outlines and hatches run on past the edge unbroken. Hidden, deleted and
// empty shapes draw nothing. True when the shape was drawn.
bool GisDrawShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                  TGIS_ParamsSectionVector& params);
