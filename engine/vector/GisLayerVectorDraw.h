// The shape pass of a vector layer: every shape of the extent, in the
// layer's cursor order, drawn by its kind with the layer's parameter
// section; hidden and deleted shapes are passed over, selected ones get
// their selection. Label and chart passes, thematic rendering and the
// layer's paint events are laid over this pass.
#pragma once

#include "engine/core/GisTypes.h"
#include "engine/vector/GisShapeDrawKinds.h"

class TGIS_LayerVector;

// True when at least one shape was drawn.
bool GisLayerVectorDrawShapes(TGIS_LayerVector& layer, const TGIS_ShapeDrawContext& ctx,
                              const TGIS_Extent& extent);

#include <memory>

class TGIS_Shape;

// The part of a shape that lies in a drawing window: the shape itself when
// it lies wholly inside, else a clipped copy kept in holder; none when
// nothing of it is in the window. Drawing far outside the view costs time
// and overflows screen coordinates, so lines and polygons are cut first.
const TGIS_Shape* GisTruncatedShape(const TGIS_Shape& shape, const TGIS_Extent& window,
                                    std::unique_ptr<TGIS_Shape>& holder);
