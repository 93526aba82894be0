// What the tests of heights (Z) in the XML formats share: a layer's shapes
// printed with their heights in the form of ogr_heights_dump.py, OGR's
// lines of a document, and a layer written as a new document through the
// layer factory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace heights_test {

inline std::string Folder(const std::string& name) {
  const std::string d = exchange_test::TempDir() + "/" + name;
  std::filesystem::create_directories(d);
  return d;
}

inline std::string Point3(const TGIS_Point3D& p) {
  return exchange_dump::Num(p.X) + " " + exchange_dump::Num(p.Y) + " " + exchange_dump::Num(p.Z);
}

// "XYZ|<canonical WKT with heights>" for a shape with heights, "XY|..."
// (every height 0) for one without; "" for an empty shape.
inline std::string Line(const TGIS_Shape* s) {
  if (!s || s->getIsEmpty()) return "";
  std::vector<std::string> parts;
  std::string all;
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    std::string r = "(";
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const std::string one = Point3(s->GetPoint3D(p, i));
      r += (i ? ", " : "") + one;
      all += (all.empty() ? "" : ", ") + one;
    }
    if (s->GetPartSize(p) > 0) parts.push_back(r + ")");
  }
  if (all.empty()) return "";
  std::string wkt;
  switch (s->getShapeType()) {
    case gisShapeTypePoint: wkt = "POINT (" + all + ")"; break;
    case gisShapeTypeMultiPoint: wkt = "MULTIPOINT (" + all + ")"; break;
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      const bool polygon = s->getShapeType() == gisShapeTypePolygon;
      if (polygon) std::sort(parts.begin(), parts.end());
      for (size_t i = 0; i < parts.size(); ++i) wkt += (i ? ", " : "") + parts[i];
      wkt = (polygon ? "POLYGON (" : "MULTILINESTRING (") + wkt + ")";
      break;
    }
    default: return "?";
  }
  return std::string(s->getIs3D() ? "XYZ" : "XY") + "|" + wkt;
}

// The layer's shapes in cursor order, one line each.
inline std::vector<std::string> Lines(TGIS_LayerVector& l) {
  std::vector<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    if (std::string line = Line(l.Shape()); !line.empty()) out.push_back(std::move(line));
  return out;
}

// OGR's lines of a document (ogr_heights_dump.py; members: one line per
// member of a multi-geometry), read through a file in folder; empty when
// OGR cannot read it.
inline std::vector<std::string> OgrLines(const std::string& path, bool members, const std::string& folder) {
  const std::string out = folder + "/ogr_heights.out";
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) +
                          "/tests/engine/formats/cadxml/ogr_heights_dump.py' " + (members ? "--members " : "") +
                          "'" + path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines without their "XY|" or "XYZ|": the points with their heights
// only.
inline std::vector<std::string> Points(std::vector<std::string> lines) {
  for (std::string& l : lines) l = l.substr(l.find('|') + 1);
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Writes source as a new document at path through the layer factory (as a
// save-as does; set tunes the new layer first) and answers its bytes.
template <class Layer>
std::string SaveAs(TGIS_LayerVector& source, const std::string& path,
                   const std::function<void(Layer&)>& set = nullptr) {
  std::filesystem::remove(path);
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> t = GisCreateLayer("", path);
  auto* target = dynamic_cast<Layer*>(t.get());
  if (!target) throw std::runtime_error("no layer of the kind for " + path);
  target->UseConfig = false;
  if (set) set(*target);
  target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  return exchange_test::ReadText(path);
}

}  // namespace heights_test
