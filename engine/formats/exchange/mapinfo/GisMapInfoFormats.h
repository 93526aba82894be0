// MapInfo tables: the interchange pair (.mif/.mid) and the native table
// (.tab with its .map, .id and .dat or .dbf).
#pragma once

// Registers both layers with the layer factory.
void GisRegisterLayerMapInfo();
