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

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/exchange/ExchangeDump.h"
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

// A field's text on a shape: empty when the layer has no such field or
// the value is empty.
inline std::string FieldText(TGIS_LayerVector& l, TGIS_Shape* s, const std::string& name) {
  if (l.FindField(name) < 0) return "";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

// The layer's objects in the order of OGR's dump: waypoints, routes,
// tracks, then the route and track vertices, each in store order; a
// vertex point's kind is "rtept" or "trkpt" by its owner. line(kind,
// shape) gives each object's line.
template <class Line>
std::vector<std::string> LinesInKindOrder(TGIS_LayerVector& l, Line line) {
  std::map<int32_t, std::string> kindOf;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    kindOf[l.Shape()->getUid()] = FieldText(l, l.Shape(), "GPXTYPE");
  std::map<std::string, std::vector<std::string>> byKind;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    std::string kind = FieldText(l, s, "GPXTYPE");
    if (kind == "wptI") kind = kindOf[int32_t(l.GetFieldEx(s, "GPXUID").AsInt64())] == "rte" ? "rtept" : "trkpt";
    byKind[kind].push_back(line(kind, s));
  }
  return InKindOrder(byKind);
}

// The values of ogr_gpx_dump.py's lines: name, desc, ele (as a number when
// it reads as one) and time, joined by "|".
inline std::string ValueColumns(TGIS_LayerVector& l, TGIS_Shape* s) {
  std::string ele = FieldText(l, s, "ele");
  double v = 0;
  if (!ele.empty() && GisTryStrToFloat(ele, '.', v)) ele = exchange_dump::Num(v);
  return FieldText(l, s, "name") + "|" + FieldText(l, s, "desc") + "|" + ele + "|" + FieldText(l, s, "time");
}

// Everything a layer holds, one shape a line: its uid, kind, points and
// every field's value ("null" for none).
inline std::string LayerFacts(TGIS_LayerVector& l) {
  std::string out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    out += std::to_string(s->getUid()) + " " + std::to_string(int(s->getShapeType()));
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i)
        out += " " + DotFloatToStr(s->GetPoint(p, i).X) + "," + DotFloatToStr(s->GetPoint(p, i).Y);
    for (const TGIS_FieldInfo& f : l.getFields()) {
      if (f.Deleted) continue;
      const TGIS_Variant v = l.GetFieldEx(s, f.Name);
      out += " " + f.Name + "=" + (v.IsEmptyOrNull() ? std::string("null") : v.AsString());
    }
    out += "\n";
  }
  return out;
}

// What OGR reads of a file (GPX, GML, any), one fact a line: the layer
// promises' dump (ogr_lines.py), no .gfs left beside a GML document; empty
// when OGR cannot run.
inline std::vector<std::string> OgrFacts(const std::string& path) {
  const std::string out = path + ".facts";
  const std::string cmd = "GML_SAVE_RESOLVED_TO= /usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                          "/../engine/layers/ogr_lines.py' '" + path + "' > '" + out + "' 2>/dev/null";
  const bool ok = std::system(cmd.c_str()) == 0;
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".gfs"));
  std::vector<std::string> lines;
  if (!ok) return lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two of OGR's dumps of a file, before and after an edit to value: the
// number of facts changed to hold value (in changed), and every other
// change, one "was"/"now" pair each ("" when none).
inline std::string OtherFactChanges(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                    const std::string& value, int& changed) {
  changed = 0;
  std::string differ;
  if (after.size() != before.size()) return "OGR reads another number of facts";
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    if (after[i].find(value) != std::string::npos) ++changed;
    else differ += "\n  was: " + before[i] + "\n  now: " + after[i];
  }
  return differ;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace gpx_test
