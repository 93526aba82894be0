// The list of every layer format the engine has. It sits above every format
// library (raster, vector, exchange, databases), so the viewer's factory
// (engine/viewer/GisRegistredLayers.h) needs none of them.
#pragma once

// Registers every layer format into GisLayerFormats() (idempotent) and
// makes new viewers own the shape editor. The program and the tests call it
// once at start-up.
void GisRegisterLayerFormats();
