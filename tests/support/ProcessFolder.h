// A scratch folder of this test process under the temporary folder
// (<tmp>/<prefix>_<pid>/<name>, emptied when asked for), removed with all
// it holds when the process ends, so that runs leave nothing behind.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace test_support {

inline std::filesystem::path FreshProcessFolder(const std::string& prefix, const std::string& name) {
  namespace fs = std::filesystem;
  struct Roots {
    std::mutex lock;
    std::map<std::string, fs::path> made;
    ~Roots() {
      for (auto& [key, root] : made) {
        std::error_code ec;
        fs::remove_all(root, ec);
      }
    }
  };
  static Roots roots;
  fs::path root = fs::temp_directory_path() / (prefix + "_" + std::to_string(::getpid()));
  {
    std::lock_guard<std::mutex> hold(roots.lock);
    roots.made.emplace(prefix, root);
  }
  const fs::path d = root / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace test_support
