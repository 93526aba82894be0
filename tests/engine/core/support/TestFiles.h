// Scratch folders and whole-file reads and writes for the engine core tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace core_test {

namespace fs = std::filesystem;

// An empty folder <build>/test-tmp/core2/<name>, emptied if it was there.
inline fs::path freshDir(const std::string& name) {
  fs::path p = fs::path(CC_BINARY_DIR) / "test-tmp" / "core2" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the bytes as the whole file; gives back its path.
inline std::string writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

}  // namespace core_test
