// The WMS layer's capabilities reader over any bytes (the same handler reads
// the service's exception reports), then the GetMap address made from what
// it found: layer names, spatial reference code and extent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/raster/wms/GisLayerWMS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGIS_LayerWMS layer;
  layer.Path = "http://127.0.0.1:1/wms";
  try {
    GisParseWMSCapabilities(layer, std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EGIS_XmlError&) {
  }
  int32_t w = 0, h = 0;
  TGIS_LayerWMS::requestSize(layer.Extent, layer.Extent, 2000, 1500, w, h);
  const std::string url = layer.getMapUrl(layer.Extent, w, h);
  return url.size() > (size_t(1) << 30) ? 1 : 0;
}
