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
