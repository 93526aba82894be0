// Tables of cut files: a layer's files copied from a fixture into a fresh
// folder, one of them cut (or its text changed), then opened through the
// layer factory. A file shorter than its own declarations must be refused
// at the open with the error expected, naming that file; a cut nothing
// declares may open, and must then read as the whole fixture does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ExchangeDump.h"
#include "ExchangeTestSupport.h"

namespace exchange_test {

struct FileCut {
  const char* what;  // the file and where it is cut
  std::string ext;   // the file changed: the fixture's name with this extension
  // The changed file's bytes from the whole file's.
  std::function<std::string(const std::string&)> change;
  // The catalogue code expected ("0034" the bad-format error), or "" for
  // a cut that opens and reads as the whole fixture.
  const char* code;
};

// The first n bytes.
inline std::function<std::string(const std::string&)> CutAt(size_t n) {
  return [n](const std::string& s) { return s.substr(0, std::min(n, s.size())); };
}
// The bytes before the nth occurrence (from 1) of a text, or after it
// with after set.
inline std::function<std::string(const std::string&)> CutAtText(const std::string& text, int nth = 1,
                                                               bool after = false) {
  return [=](const std::string& s) {
    size_t at = std::string::npos;
    for (int i = 0; i < nth; ++i) at = s.find(text, at == std::string::npos ? 0 : at + 1);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? s : s.substr(0, at + (after ? text.size() : 0));
  };
}

// Copies the fixture's files (DataDir()/<dir>/<name>.<ext>) into a fresh
// folder, applies each cut in turn to a fresh copy, opens the main file
// (<name><mainExt>) and checks the outcome against the table.
inline void CheckCuts(const std::string& fixtureDir, const std::string& name, const std::string& mainExt,
                      const std::vector<std::string>& exts, const std::vector<FileCut>& cuts) {
  namespace fs = std::filesystem;
  const std::string source = fixtureDir + "/" + name;
  const std::string whole = exchange_dump::Layer(source + mainExt);
  int n = 0;
  for (const FileCut& c : cuts) {
    SCOPED_TRACE(c.what);
    const std::string dir = TempDir() + "/cut_" + name + "_" + std::to_string(n++);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& ext : exts) fs::copy_file(source + ext, dir + "/" + name + ext);
    const std::string changed = dir + "/" + name + c.ext;
    const std::string text = c.change(ReadText(source + c.ext));
    WriteBytes(changed, std::vector<uint8_t>(text.begin(), text.end()));
    std::unique_ptr<TGIS_LayerVector> layer;
    const std::string err = ErrorOf([&] { layer = exchange_dump::OpenLayer(dir + "/" + name + mainExt); });
    if (*c.code) {
      EXPECT_EQ(err.substr(0, 4), c.code) << err;
      EXPECT_NE(err.find("\"" + changed + "\""), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(err, "");
    EXPECT_EQ(exchange_dump::Layer(*layer), whole);
  }
}

}  // namespace exchange_test
