// Version 8 design files for tests: a compound file of storages and
// streams, laid out by gsf (libgsf-bin), where gsf is installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "../../exchange/ExchangeTestSupport.h"
#include "DgnTestWriter.h"

namespace dgn_test {

inline bool HaveGsf() {
  static const bool have = std::system("gsf help >/dev/null 2>&1") == 0;
  return have;
}

// A compound file from storages and streams ("Dgn^Nm/0" = stream "0" in
// storage "Dgn^Nm"), laid out by gsf in the tests' folder under name.
inline std::string CompoundFile(const std::string& name, const std::map<std::string, Bytes>& streams) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(exchange_test::TempDir()) / (name + ".tree");
  fs::remove_all(dir);
  std::set<std::string> tops;
  for (const auto& [path, bytes] : streams) {
    const fs::path p = dir / path;
    fs::create_directories(p.parent_path());
    exchange_test::WriteBytes(p.string(), bytes);
    tops.insert(path.substr(0, path.find('/')));
  }
  const std::string out = exchange_test::TempDir() + "/" + name;
  fs::remove(out);
  std::string cmd = "cd '" + dir.string() + "' && gsf createole '" + out + "'";
  for (const std::string& t : tops) cmd += " '" + t + "'";
  cmd += " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

}  // namespace dgn_test
