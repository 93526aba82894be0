// Makes a folder the current one for a scope (a test of relative paths),
// and the previous one current again at its end.
#pragma once

#include <filesystem>

namespace test_support {

struct InFolder {
  explicit InFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() {
    std::error_code ec;
    std::filesystem::current_path(previous, ec);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  std::filesystem::path previous;
};

}  // namespace test_support
