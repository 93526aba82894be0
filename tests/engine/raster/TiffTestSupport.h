// The TIFF layer opened on a file as the tests open it: without the
// configuration file, raising what the open raises.
#pragma once

#include <memory>
#include <string>

#include "engine/raster/GisLayerTIFF.h"

namespace raster_test {

inline std::unique_ptr<TGIS_LayerTIFF> OpenTiff(const std::string& path) {
  auto l = std::make_unique<TGIS_LayerTIFF>();
  l->UseConfig = false;
  l->Path = path;
  l->Open();
  return l;
}

}  // namespace raster_test
