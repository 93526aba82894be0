// What the GPX layer's tests share: a folder of their own under the tests'
// temporary folder, and a layer opened without its configuration file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace gpx_test {

// The folder name under the tests' temporary folder, made on first use.
inline std::string Folder(const std::string& name) {
  const std::string d = exchange_test::TempDir() + "/" + name;
  std::filesystem::create_directories(d);
  return d;
}

inline std::unique_ptr<TGIS_LayerGPX> OpenGpx(const std::string& path) {
  auto l = std::make_unique<TGIS_LayerGPX>();
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

}  // namespace gpx_test
