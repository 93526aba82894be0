// What a load-all layer notes of the files its read opened from the disk,
// on a layer of two files made for the test: the main file holds a point,
// a companion beside it (looked for by opening it, none is fine) the
// point's value. A companion that came, went or changed since the read
// refuses a revert of one object and of all, and the layer stays as it
// was; left alone, both reverts read the files again. The same whether the
// layer opens its main file itself or is handed the factory's open-info
// record, which opened it already.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/OpenInfo.h"
#include "tests/support/TwoFileLayer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCap = 1 << 20;

using test_support::TwoFileLayer;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::trunc) << text; }

std::string Value(TGIS_LayerVector& l) {
  TGIS_Shape* s = l.GetShape(1);
  return s ? l.GetField(s, "V").AsString() : "<no shape>";
}

enum class Companion { Absent, Present };
enum class Change { None, Made, Removed, Touched, Rewritten };

}  // namespace

TEST(LoadAllReadFiles, ACompanionThatCameWentOrChangedRefusesTheRevert) {
  const struct {
    const char* name;
    Companion before;
    Change change;
    bool refused;
    const char* value;  // after a revert that went through
  } cases[] = {
      {"absent, left alone", Companion::Absent, Change::None, false, "none"},
      {"present, left alone", Companion::Present, Change::None, false, "red"},
      {"absent, then made", Companion::Absent, Change::Made, true, nullptr},
      {"present, then removed", Companion::Present, Change::Removed, true, nullptr},
      {"present, date moved", Companion::Present, Change::Touched, true, nullptr},
      {"present, rewritten", Companion::Present, Change::Rewritten, true, nullptr},
  };
  const fs::path root = fs::temp_directory_path() / ("cc-readfiles-" + std::to_string(::getpid()));
  int n = 0;
  for (const auto& c : cases) {
    for (const bool factory : {false, true}) {
      for (const bool all : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (factory ? ", factory record" : "") + (all ? ", all" : ", one"));
        const fs::path dir = root / std::to_string(++n);
        fs::create_directories(dir);
        const std::string path = (dir / "point.txt").string();
        const std::string companion = path + ".value";
        Write(path, "7");
        if (c.before == Companion::Present) Write(companion, "red");
        TwoFileLayer l;
        l.Path = path;
        l.UseConfig = false;
        if (factory) l.OpenInfo = std::make_shared<cc::files::OpenInfo>(path, kCap);
        l.Open();
        // The layer's source is the disk again after the read.
        EXPECT_FALSE(l.FileSource);
        ASSERT_EQ(Value(l), c.before == Companion::Present ? "red" : "none");
        l.SetField(l.GetShape(1), "V", TGIS_Variant("edited"));
        switch (c.change) {
          case Change::None: break;
          case Change::Made: Write(companion, "blue"); break;
          case Change::Removed: fs::remove(companion); break;
          case Change::Touched:
            fs::last_write_time(companion, fs::last_write_time(companion) + std::chrono::seconds(5));
            break;
          case Change::Rewritten: Write(companion, "green"); break;
        }
        std::string error;
        try {
          if (all) l.RevertAll();
          else l.Revert(1);
        } catch (const EGIS_Exception& e) {
          error = e.what();
        }
        if (c.refused) {
          EXPECT_NE(error.find(companion), std::string::npos) << error;
          EXPECT_EQ(Value(l), "edited");
          EXPECT_TRUE(l.IsModified);
        } else {
          EXPECT_EQ(error, "");
          EXPECT_EQ(Value(l), c.value);
          if (all) {
            EXPECT_FALSE(l.IsModified);
          }
        }
      }
    }
  }
  fs::remove_all(root);
}

// A layer read through a source of its own notes nothing: the source is
// read again at a revert, whatever the disk holds.
TEST(LoadAllReadFiles, ALayerOfASourceOfItsOwnIsNotWatched) {
  auto files = std::make_shared<cc::files::MemoryFiles>();
  files->Add("/mem/point.txt", {'3'});
  files->Add("/mem/point.txt.value", {'o', 'k'});
  TwoFileLayer l;
  l.Path = "/mem/point.txt";
  l.UseConfig = false;
  l.FileSource = files;
  l.Open();
  EXPECT_EQ(l.FileSource, files);
  l.SetField(l.GetShape(1), "V", TGIS_Variant("edited"));
  l.RevertAll();
  EXPECT_EQ(Value(l), "ok");
  EXPECT_FALSE(l.IsModified);
}

// A read that fails leaves the layer's own source in place for the next
// open and for a revert, and the next read is watched as any other.
TEST(LoadAllReadFiles, AFailedReadLeavesNoRecordBehind) {
  const fs::path dir = fs::temp_directory_path() / ("cc-readfiles-failed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "point.txt").string();
  const std::string companion = path + ".value";
  Write(path, "not a number");
  Write(companion, "red");
  TwoFileLayer l;
  l.Path = path;
  l.UseConfig = false;
  EXPECT_ANY_THROW(l.Open());
  Write(path, "4");
  l.Open();
  EXPECT_FALSE(l.FileSource);
  ASSERT_EQ(Value(l), "red");
  l.SetField(l.GetShape(1), "V", TGIS_Variant("edited"));
  Write(companion, "blue!");
  EXPECT_THROW(l.RevertAll(), EGIS_Exception);
  EXPECT_EQ(Value(l), "edited");
  fs::remove_all(dir);
}
