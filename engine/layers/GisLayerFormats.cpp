// The list of layer formats: one registration line per format, in the order
// the dialogs list them (projects, vector, grid, pixel). A new format adds
// its registration function beside its layer class and one line here.
#include "engine/layers/GisLayerFormats.h"

#include "engine/formats/exchange/GisLayerMIF.h"
#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "engine/formats/exchange/GisLayerSHP.h"
#include "engine/formats/exchange/GisLayerTAB.h"
#include "engine/raster/GisLayerTIFF.h"
#include "engine/vector/GisEditor.h"
#include "engine/viewer/GisRegistredLayers.h"

void GisRegisterLayerFormats() {
  // Vector
  GisRegisterLayerMIF();
  GisRegisterLayerTAB();
  GisRegisterLayerSHP();
  GisRegisterLayerE00();
  GisRegisterLayerTiger();
  GisRegisterLayerDLG();
  GisRegisterLayerGDF();
  // Pixel
  GisRegisterLayerTIFF();
  // Viewers made from now on edit vector shapes with the shape editor.
  GisRegisterEditor();
}
