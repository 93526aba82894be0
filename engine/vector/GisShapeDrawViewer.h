// Shapes on their layer's viewer: the drawing context a viewer gives (its
// canvas, its map-to-screen transform, its twips and its selection look),
// shared by the layer's passes and by a shape drawing, flashing or
// invalidating itself (TGIS_Shape::Draw and the others, defined in
// GisShapeDrawViewer.cpp).
#pragma once

#include "engine/vector/GisShapeDrawKinds.h"

class TGIS_Viewer;

// The context of the viewer's current canvas; buf receives the screen
// points. The context borrows the viewer and must not outlive it.
TGIS_ShapeDrawContext GisViewerDrawContext(TGIS_Viewer& v, TGIS_DrawBuffer& buf);
