// The list of layer formats: one registration line per format, in the order
// the dialogs list them (projects, vector, grid, pixel). Each format's issue
// adds its line here when it lands.
#include "engine/viewer/GisRegistredLayers.h"

void GisRegisterLayerFormats() {
  // Pixel formats: GisRegisterLayerTIFF(), GisRegisterLayerPNG(), ...
}
