// The canonical JSON dump of a raster layer that gdal_raster_dump.py prints
// from GDAL, so that every raster format is compared with GDAL the same
// way (see gdal_raster_dump.py for the form): size, bands, kind (grid or
// image), extent, no-data value and the values (grids) or colours (images)
// at a fixed set of sample points, one line per key and per sample so that
// a test can name the line that differs.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace raster_dump {

// Extent coordinates: "%.6f" without trailing zeros.
inline std::string Coord(double v) {
  std::string t = fmt::format("{:.6f}", v);
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  return t == "-0" ? "0" : t;
}

// Cell values: the 32-bit value with seven significant digits.
inline std::string Value(double v) {
  if (std::isnan(v)) return "null";
  std::string t = fmt::format("{:.7g}", double(float(v)));
  return t == "-0" ? "0" : t;
}

// The sample points (column, row), row by row: the four corners and the
// centres of an 8 x 8 (at most) division of the grid.
inline std::vector<std::pair<int32_t, int32_t>> SamplePoints(int32_t w, int32_t h) {
  std::set<std::pair<int32_t, int32_t>> s;  // (row, column)
  if (w <= 0 || h <= 0) return {};
  const int32_t nx = std::min(w, 8), ny = std::min(h, 8);
  for (int32_t j = 0; j < ny; ++j)
    for (int32_t i = 0; i < nx; ++i)
      s.insert({int32_t((2 * int64_t(j) + 1) * h / (2 * ny)), int32_t((2 * int64_t(i) + 1) * w / (2 * nx))});
  for (int32_t r : {0, h - 1})
    for (int32_t c : {0, w - 1}) s.insert({r, c});
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const auto& [r, c] : s) out.push_back({c, r});
  return out;
}

inline std::string Layer(TGIS_LayerPixel& l) {
  const int32_t w = l.BitWidth, h = l.BitHeight;
  const bool grid = l.IsGridImage;
  const TGIS_Extent e = l.Extent;
  std::string o = "{\n";
  o += fmt::format("\"size\": [{}, {}],\n", w, h);
  o += fmt::format("\"bands\": {},\n", grid ? 1 : l.BandsCount);
  o += fmt::format("\"kind\": \"{}\",\n", grid ? "grid" : "image");
  o += "\"extent\": [" + Coord(e.XMin) + ", " + Coord(e.YMin) + ", " + Coord(e.XMax) + ", " +
       Coord(e.YMax) + "],\n";
  o += "\"nodata\": " + (grid ? Value(l.NoDataValue) : std::string("null")) + ",\n";
  o += "\"samples\": [";
  bool first = true;
  for (const auto& [c, r] : SamplePoints(w, h)) {
    std::string v;
    if (grid) {
      std::vector<double> values;
      const bool ok = l.getNativeValue(TPoint{c, r}, values);
      v = ok && !values.empty() ? Value(values[0]) : "null";
    } else {
      uint8_t px[6] = {0, 0, 0, 0, 0, 0};
      if (l.LineReader) (l.*(l.LineReader))(px, r, c * 3, 3);
      v = fmt::format("\"#{:02x}{:02x}{:02x}\"", px[2], px[1], px[0]);
    }
    o += fmt::format("{}\n[{}, {}, {}]", first ? "" : ",", c, r, v);
    first = false;
  }
  o += "\n]\n}\n";
  return o;
}

// Opens a file through the layer factory (files from source, none: the
// disk) and dumps it.
inline std::string Path(const std::string& path,
                        std::shared_ptr<const cc::files::FileSource> source = nullptr) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(source));
  if (!l) throw std::runtime_error("no layer for " + path);
  l->UseConfig = false;
  l->Open();
  auto* p = dynamic_cast<TGIS_LayerPixel*>(l.get());
  if (!p) throw std::runtime_error("not a raster layer: " + path);
  return Layer(*p);
}

}  // namespace raster_dump
