// What the GPX layer's tests share: a folder of their own under the tests'
// temporary folder, a layer opened without its configuration file, and
// OGR's dump of a file to compare with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// OGR's objects of a GPX file, one line each (ogr_gpx_dump.py with
// options before the path), read through a file in folder; empty when
// OGR cannot run. Without options OGR reads ele as heights (--heights),
// as the layer does.
inline std::vector<std::string> OgrGpxDump(const std::string& options, const std::string& path,
                                           const std::string& folder) {
  const std::string out = folder + "/ogr.out";
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                          "/../engine/formats/cadxml/gpx/ogr_gpx_dump.py' " +
                          (options.empty() ? std::string("--heights ") : options) + "'" + path + "' > '" + out +
                          "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines gathered by kind, in the order OGR's dump gives the kinds.
inline std::vector<std::string> InKindOrder(std::map<std::string, std::vector<std::string>>& byKind) {
  std::vector<std::string> out;
  for (const char* k : {"wpt", "rte", "trk", "rtept", "trkpt"})
    for (const std::string& line : byKind[k]) out.push_back(line);
  return out;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace gpx_test
