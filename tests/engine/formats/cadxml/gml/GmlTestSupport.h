// Helpers of the GML layer's tests: a private folder, documents written
// there, the layer opened through the factory, and the comparison of the
// layer's dump with OGR's by field name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/formats/exchange/FormatTestHelpers.h"

namespace gml_test {

namespace fs = std::filesystem;

inline const std::string& Dir() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/gml";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

inline std::string Write(const std::string& name, const std::string& text) {
  const std::string path = Dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return path;
}

inline std::unique_ptr<TGIS_LayerVector> Open(const std::string& path) { return exchange_dump::OpenLayer(path); }

// Runs a shell command, its output dropped; true where it succeeded.
// text with the first what in it replaced by with (a failure where none is).
inline std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

inline bool RunQuiet(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0; }

// The GML layer itself on path, opened without a configuration file.
inline std::unique_ptr<TGIS_LayerGML> OpenGml(const std::string& path) {
  auto l = std::make_unique<TGIS_LayerGML>();
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

inline std::string Dump(const std::string& path) {
  auto l = Open(path);
  return exchange_dump::Layer(*l);
}

// OGR's dump of a GML document (no .gfs written; a 3-D geometry's points
// with their Z, as the layer's dump prints 3-D shapes); strings: every
// field as text, as OGR reads a document without schema when told so (""
// when OGR cannot run).
inline std::string OgrDump(const std::string& path, bool strings) {
  const std::string out = Dir() + "/ogr_dump.out";
  const std::string cmd = std::string(strings ? "GML_FIELDTYPES=ALWAYS_STRING " : "") +
                          "OGR_DUMP_Z=1 OGR_DUMP_OPEN_OPTIONS=WRITE_GFS=NO /usr/bin/python3 '" + CC_SOURCE_DIR +
                          "/tests/engine/formats/exchange/ogr_dump.py' '" + path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  return exchange_test::ReadText(out);
}

inline std::string Unquoted(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// One feature as "geometry | name=value ..." over the fields of names (in
// that order); a field the dump lacks prints as null. With trim, texts lose
// blanks at both ends (OGR strips them; the layer keeps a value's text as
// the document holds it).
inline std::vector<std::string> Rows(const std::string& dump, const std::vector<std::string>& names,
                                     const std::map<std::string, std::string>& renames, bool trim) {
  const auto [fields, features] = format_test::Parse(dump);
  std::vector<std::string> out;
  for (const format_test::Feature& f : features) {
    std::map<std::string, std::string> byName;
    for (size_t i = 0; i < fields.size() && i < f.values.size(); ++i) {
      std::string name = Unquoted(fields[i]);
      if (auto it = renames.find(name); it != renames.end()) name = it->second;
      std::string v = f.values[i];
      if (trim && v.size() >= 2 && v.front() == '"') {
        std::string t = Unquoted(v);
        const size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
        v = a == std::string::npos ? "null" : "\"" + t.substr(a, b - a + 1) + "\"";
      }
      byName[name] = v;
    }
    std::string row = f.geometry + " |";
    for (const std::string& n : names) row += " " + n + "=" + (byName.count(n) ? byName[n] : "null");
    out.push_back(row);
  }
  return out;
}

// The layer's dump of path against OGR's, field by field: OGR's fields in
// its order; renames map the layer's names of the identifier attributes
// to OGR's. A feature without geometry is a shape without geometry, in
// both dumps with a null geometry.
inline void ExpectSameAsOgr(const std::string& path, bool strings, const std::map<std::string, std::string>& renames) {
  const std::string theirs = OgrDump(path, strings);
  ASSERT_FALSE(theirs.empty()) << "OGR did not read " << path;
  const std::string ours = Dump(path);
  std::vector<std::string> names;
  for (const std::string& n : format_test::Parse(theirs).first) names.push_back(Unquoted(n));
  // Every field of ours is one of OGR's.
  for (const std::string& n : format_test::Parse(ours).first) {
    std::string name = Unquoted(n);
    if (auto it = renames.find(name); it != renames.end()) name = it->second;
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "field " << name << " of " << path;
  }
  const std::vector<std::string> a = Rows(ours, names, renames, true);
  const std::vector<std::string> b = Rows(theirs, names, {}, true);
  ASSERT_EQ(a.size(), b.size()) << path << "\nours:\n" << ours << "\nOGR:\n" << theirs;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << path << " feature " << i;
}

}  // namespace gml_test
