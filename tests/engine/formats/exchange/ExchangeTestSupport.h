// Helpers of the exchange-format tests: files in a private temporary
// folder, byte builders, and the OGR oracle when python3-gdal is present.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
