// What the KML tests share.
#pragma once

#include <memory>
#include <string>

#include "engine/formats/cadxml/kml/GisLayerKML.h"

namespace kml_test {

// The layer of a document, open.
inline std::unique_ptr<TGIS_LayerKML> OpenKml(const std::string& path) {
  auto l = std::make_unique<TGIS_LayerKML>();
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

}  // namespace kml_test
