/*
 * Entry point that calls the MIF layer's register function, then the TAB layer's.
 */
#include "engine/formats/exchange/mapinfo/GisMapInfoFormats.h"

#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/mapinfo/GisLayerTAB.h"

void GisRegisterLayerMapInfo() {
  GisRegisterLayerMIF();
  GisRegisterLayerTAB();
}
