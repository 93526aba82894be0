// Reading back the canonical JSON dump (ExchangeDump.h, ogr_dump.py) into
// field names and features, for comparisons that map fields by name or
// compare values by meaning rather than as one text.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dump_parse {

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

}  // namespace dump_parse
