// The open-info record: the main file opened once and handed over, its
// first bytes, the names beside it matched without case, the same from a
// set of files in memory as from the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/OpenInfo.h"

namespace fs = std::filesystem;
using namespace cc::files;

namespace {

// A folder of this run's own, removed when the tests end.
const fs::path& root() {
  static const struct Root {
    fs::path path = fs::temp_directory_path() / ("cc_openinfo_" + std::to_string(::getpid()));
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } r;
  return r.path;
}

fs::path freshFolder(const std::string& name) {
  const fs::path d = root() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(OpenInfo, DiskAndMemoryGiveTheSameRecord) {
  const fs::path d = freshFolder("same");
  std::ofstream(d / "roads.shp") << "MAIN FILE";
  std::ofstream(d / "ROADS.DBF") << "table";
  std::ofstream(d / "roads.shx") << "lower";
  std::ofstream(d / "ROADS.SHX") << "upper";
  auto mem = std::make_shared<MemoryFiles>();
  mem->Add("/m/roads.shp", bytes("MAIN FILE"));
  mem->Add("/m/ROADS.DBF", bytes("table"));
  mem->Add("/m/roads.shx", bytes("lower"));
  mem->Add("/m/ROADS.SHX", bytes("upper"));
  mem->Add("/other/roads.cpg", bytes("elsewhere"));

  struct Case {
    std::string folder;
    std::shared_ptr<const FileSource> source;
  };
  for (const Case& c : {Case{d.string() + "/", nullptr}, Case{"/m/", mem}}) {
    SCOPED_TRACE(c.folder);
    OpenInfo info(c.folder + "roads.shp", 1 << 20, Access::Read, c.source);
    ASSERT_TRUE(info.Outcome());
    EXPECT_EQ(std::string(info.Head().begin(), info.Head().end()), "MAIN FILE");
    // Found in another case; both spellings there: the one asked for; none.
    EXPECT_EQ(info.Sibling(".dbf"), c.folder + "ROADS.DBF");
    EXPECT_EQ(info.Sibling(".shx"), c.folder + "roads.shx");
    EXPECT_EQ(info.Sibling(".cpg"), std::nullopt);
    // The file is handed over once, already open.
    InputFile f = info.TakeFile();
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Size(), 9u);
    char b[4] = {};
    EXPECT_EQ(f.ReadAt(5, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "FILE");
    EXPECT_FALSE(info.TakeFile().IsOpen());
    InputFile s;
    ASSERT_TRUE(info.OpenPath(*info.Sibling(".dbf"), 100, s));
    EXPECT_EQ(s.Size(), 5u);
    EXPECT_EQ(info.OpenPath(*info.Sibling(".dbf"), 4, s).status, ReadStatus::TooLarge);
  }
}

TEST(OpenInfo, WhatCannotBeOpenedSaysWhy) {
  const fs::path d = freshFolder("why");
  ASSERT_EQ(::mkfifo((d / "fifo.shp").c_str(), 0600), 0);
  fs::create_directory(d / "folder.shp");
  std::ofstream(d / "big.shp") << "0123456789";
  const struct {
    const char* name;
    ReadStatus status;
  } cases[] = {
      {"fifo.shp", ReadStatus::NotRegular},
      {"folder.shp", ReadStatus::NotRegular},
      {"big.shp", ReadStatus::TooLarge},
      {"none.shp", ReadStatus::Missing},
  };
  for (const auto& c : cases) {
    OpenInfo info((d / c.name).string(), 4);
    EXPECT_EQ(info.Outcome().status, c.status) << c.name;
    EXPECT_FALSE(info.HasFile()) << c.name;
    EXPECT_TRUE(info.Head().empty()) << c.name;
  }
  // A server address is neither opened nor listed.
  const OpenInfo address = OpenInfo::Address("http://example/wms?a=b");
  EXPECT_FALSE(address.HasFile());
  EXPECT_TRUE(address.FolderNames().empty());
}
