// Helpers of the exchange-format tests: files in a private temporary
// folder, byte builders, and the OGR oracle when python3-gdal is present.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <regex>
#include <cmath>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"

namespace exchange_test {

inline std::string DataDir() { return std::string(CC_TEST_DATA) + "/exchange"; }

inline std::string TempDir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "cc_exchange_XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    static std::string removeAtExit;
    removeAtExit = t;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return dir;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void PutBE(std::vector<uint8_t>& b, size_t at, int32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = uint8_t(uint32_t(v) >> 24);
  b[at + 1] = uint8_t(uint32_t(v) >> 16);
  b[at + 2] = uint8_t(uint32_t(v) >> 8);
  b[at + 3] = uint8_t(v);
}
inline void PutLE(std::vector<uint8_t>& b, size_t at, int32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(&b[at], &v, 4);
}
inline void PutF(std::vector<uint8_t>& b, size_t at, double v) {
  if (b.size() < at + 8) b.resize(at + 8);
  std::memcpy(&b[at], &v, 8);
}

// True when /usr/bin/python3 can import osgeo (python3-gdal).
inline bool HaveOgr() {
  static const bool have =
      std::system("/usr/bin/python3 -c 'from osgeo import ogr' >/dev/null 2>&1") == 0;
  return have;
}

// The output of ogr_dump.py for a file ("" when it failed).
inline std::string OgrDump(const std::string& path) {
  const std::string out = TempDir() + "/ogr_dump.out";
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) +
                          "/tests/engine/formats/exchange/ogr_dump.py' '" + path + "' > '" + out +
                          "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  return ReadText(out);
}

// OGR's dump without its features that have no geometry: a layer has no
// shape for a null record or an object it does not read (their uids are
// gaps).
inline std::string WithoutNullShapes(const std::string& dump) {
  std::string out, line;
  int32_t dropped = 0;
  std::istringstream in(dump);
  while (std::getline(in, line)) {
    if (line.rfind("{\"geometry\": null", 0) == 0) {
      ++dropped;
      continue;
    }
    out += line + "\n";
  }
  // The comma of the line that is now last.
  const size_t end = out.rfind("\n]}");
  if (end != std::string::npos && end > 0 && out[end - 1] == ',') out.erase(end - 1, 1);
  const size_t count = out.find("\"count\": ");
  if (count != std::string::npos) {
    const size_t from = count + 9, to = out.find(',', from);
    const int32_t n = std::stoi(out.substr(from, to - from));
    out.replace(from, to - from, std::to_string(n - dropped));
  }
  return out;
}

// The dumps agree when their texts outside numbers are equal and every
// number differs by at most tolerance.
inline void ExpectSameDump(const std::string& ours, const std::string& theirs, double tolerance) {
  const std::regex number("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?");
  std::vector<double> a, b;
  const std::string ta = std::regex_replace(ours, number, "#");
  const std::string tb = std::regex_replace(theirs, number, "#");
  EXPECT_EQ(ta, tb);
  for (auto it = std::sregex_iterator(ours.begin(), ours.end(), number); it != std::sregex_iterator(); ++it)
    a.push_back(std::stod(it->str()));
  for (auto it = std::sregex_iterator(theirs.begin(), theirs.end(), number); it != std::sregex_iterator(); ++it)
    b.push_back(std::stod(it->str()));
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_LE(std::fabs(a[i] - b[i]), tolerance * std::max(1.0, std::fabs(b[i]) * 1e-9) + tolerance)
        << i << ": " << a[i] << " vs " << b[i];
}

// Runs f and answers the message of the EGIS_Exception it raised ("" when
// none was raised).
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EGIS_Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace exchange_test
