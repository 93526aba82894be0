// Helpers of the tests of the read-only exchange layers: the canonical JSON
// dump (ExchangeDump.h, ogr_dump.py) read back into field names and
// features, for comparisons that map fields by name or compare values by
// meaning; a field of a shape as text; a text with one piece replaced.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "engine/vector/GisLayerVector.h"

namespace format_test {

// One feature of a dump: its geometry text and its values.
struct Feature {
  std::string geometry;
  std::vector<std::string> values;
};

inline std::vector<std::string> SplitValues(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && quoted && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.push_back(cur);
      cur.clear();
      if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The fields and features of a dump (the form of ogr_dump.py).
inline std::pair<std::vector<std::string>, std::vector<Feature>> Parse(const std::string& dump) {
  std::istringstream in(dump);
  std::string line;
  std::getline(in, line);
  const size_t a = line.find("\"fields\": [") + 11, b = line.find("], \"features\"");
  std::vector<std::string> fields = SplitValues(line.substr(a, b - a));
  std::vector<Feature> features;
  while (std::getline(in, line)) {
    if (line.rfind("{\"geometry\": ", 0) != 0) continue;
    Feature f;
    const size_t g = 13, attr = line.find(", \"attributes\": [");
    f.geometry = line.substr(g, attr - g);
    const size_t v = attr + 17, e = line.rfind("]}");
    f.values = SplitValues(line.substr(v, e - v));
    features.push_back(f);
  }
  return {fields, features};
}

// Registers the export, TIGER/Line, DLG and GDF layers with the layer
// factory (they are not in the program's list of formats yet).
inline void RegisterFormats() {
  GisRegisterLayerE00();
  GisRegisterLayerTiger();
  GisRegisterLayerDLG();
  GisRegisterLayerGDF();
}

// A field of the shape with the uid as text ("" for no value).
inline std::string FieldText(TGIS_LayerVector& layer, int32_t uid, const char* name) {
  TGIS_Shape* s = layer.GetShape(uid);
  if (!s) return "<no shape>";
  const TGIS_Variant v = layer.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? "" : v.AsString();
}

// The text with the first `from` replaced by `to` (a failure when the text
// has no `from`).
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace format_test
