// A load-all layer made of several files watches every file its read
// opened, not only the main one: when a second file of the set (a .mid,
// an edge table, a module of a transfer, a record file of a county) went
// or changed since the layer read it, reverting one object and reverting
// all raise the read error naming that file, and the layer stays as it
// was (objects, values, modified mark). A file the read did not open, or
// files left alone, change nothing: the revert works. (The VPF layer reads
// its tables as a cursor, when asked for, and keeps no copy of them: its
// reverts are refused only when the feature table changed or no longer
// reads, as ExchangeLoadAllRevert checks.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeTestSupport.h"
#include "support/ShapeText.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/sdts/GisLayerSDTS.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"

namespace fs = std::filesystem;
using namespace exchange_test;

namespace {

using test_support::ShapeValueText;

struct Set {
  const char* name;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* folder;               // under the exchange data
  std::vector<const char*> files;   // copied; the first is the layer's path
  const char* second;               // a file of the set the read opens
  const char* notRead;              // a file beside it the read leaves alone
  const char* field;                // a value of the first object
};

std::vector<Set> sets() {
  return {
      {"mif", [] { return std::make_unique<TGIS_LayerMIF>(); }, "mapinfo",
       {"mif_neutral.mif", "mif_neutral.mid", "mif_latin1.mid"}, "mif_neutral.mid", "mif_latin1.mid", "<any>"},
      {"sdts lines", [] { return std::make_unique<TGIS_LayerSDTS_TVP>(); }, "sdts",
       {"TVECCATD.DDF", "TVECAHYD.DDF", "TVECIDEN.DDF", "TVECIREF.DDF", "TVECLE01.DDF", "TVECNO01.DDF",
        "TVECPC01.DDF", "TVECXREF.DDF", "make_fixtures.sh"},
       "TVECLE01.DDF", "make_fixtures.sh", "NAME"},
      {"tiger shape points", [] { return std::make_unique<TGIS_LayerTiger>(); }, "tiger",
       {"TGR99001.RT1", "TGR99001.RT2", "TGR99001.RTC", "TGR99001.RTZ", "TGR99002.RT2"}, "TGR99001.RT2",
       "TGR99002.RT2", "FENAME"},
  };
}

enum class Change { None, Touched, Rewritten, Removed, NotReadTouched, NewFileBeside };

struct Step {
  const char* name;
  Change change;
  bool refused;
};

const Step kSteps[] = {
    {"left alone", Change::None, false},
    {"second file's date moved", Change::Touched, true},
    {"second file rewritten, one byte more", Change::Rewritten, true},
    {"second file removed", Change::Removed, true},
    {"a file the read did not open touched", Change::NotReadTouched, false},
    {"a new file beside the set", Change::NewFileBeside, false},
};

std::string folderOf(const Set& s, const Step& st, const std::string& what) {
  std::string n = std::string(what) + "_" + s.name + "_" + st.name;
  for (char& c : n)
    if (c == ' ' || c == ',' || c == '\'') c = '_';
  return TempDir() + "/load_all_revert_files/" + n;
}

std::unique_ptr<TGIS_LayerVector> openSet(const Set& s, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : s.files) fs::copy_file(DataDir() + "/" + s.folder + "/" + f, dir + "/" + f);
  std::unique_ptr<TGIS_LayerVector> l = s.make();
  l->Path = dir + "/" + s.files.front();
  l->UseConfig = false;
  l->Open();
  return l;
}

void apply(Change c, const Set& s, const std::string& dir) {
  const std::string second = dir + "/" + s.second;
  switch (c) {
    case Change::None:
      break;
    case Change::Touched:
      fs::last_write_time(second, fs::last_write_time(second) + std::chrono::seconds(5));
      break;
    case Change::Rewritten: {
      std::vector<uint8_t> b = ReadBytes(second);
      b.push_back(' ');
      WriteBytes(second, b);
      break;
    }
    case Change::Removed:
      fs::remove(second);
      break;
    case Change::NotReadTouched: {
      const std::string other = dir + "/" + s.notRead;
      fs::last_write_time(other, fs::last_write_time(other) + std::chrono::seconds(5));
      break;
    }
    case Change::NewFileBeside:
      WriteBytes(dir + "/unrelated.txt", {'x'});
      break;
  }
}

std::string fieldOf(const Set& s, TGIS_LayerVector& l) {
  if (std::string(s.field) != "<any>") return s.field;
  return l.getFields().empty() ? std::string() : l.getFields().front().Name;
}

int32_t countShapes(TGIS_LayerVector& l) {
  int32_t n = 0;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
  return n;
}

// The message of the read error of a revert, "" when it went through.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const EGIS_Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Reverting one object and reverting all, each on a layer of its own, after
// each change of the set's files.
TEST(ExchangeLoadAllRevertFiles, ASecondFileThatWentOrChangedRefusesTheRevert) {
  for (const Set& s : sets()) {
    for (const Step& st : kSteps) {
      SCOPED_TRACE(std::string(s.name) + ": " + st.name);
      // One object.
      {
        const std::string dir = folderOf(s, st, "one");
        std::unique_ptr<TGIS_LayerVector> l = openSet(s, dir);
        const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
        ASSERT_GT(a, 0);
        const std::string field = fieldOf(s, *l);
        const std::string valueA = ShapeValueText(*l, a, field);
        ASSERT_NE(valueA, "<none>");
        ASSERT_NE(valueA, "<no field>");
        l->SetField(l->GetShape(a), field, TGIS_Variant("901"));
        l->SetField(l->GetShape(b), field, TGIS_Variant("902"));
        apply(st.change, s, dir);
        const std::string error = errorOf([&] { l->Revert(a); });
        if (st.refused) {
          EXPECT_NE(error.find(s.second), std::string::npos) << error;
          EXPECT_EQ(ShapeValueText(*l, a, field), "901");
        } else {
          EXPECT_EQ(error, "");
          EXPECT_EQ(ShapeValueText(*l, a, field), valueA);
        }
        EXPECT_EQ(ShapeValueText(*l, b, field), "902");
        EXPECT_TRUE(l->IsModified);
      }
      // All.
      {
        const std::string dir = folderOf(s, st, "all");
        std::unique_ptr<TGIS_LayerVector> l = openSet(s, dir);
        const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
        ASSERT_GT(b, 0);
        const std::string field = fieldOf(s, *l);
        const int32_t count = countShapes(*l);
        const size_t fields = l->getFields().size();
        const std::string valueB = ShapeValueText(*l, b, field);
        l->Delete(a);
        l->SetField(l->GetShape(b), field, TGIS_Variant("902"));
        apply(st.change, s, dir);
        const std::string error = errorOf([&] { l->RevertAll(); });
        if (st.refused) {
          EXPECT_NE(error.find(s.second), std::string::npos) << error;
          EXPECT_TRUE(l->IsModified);
          EXPECT_EQ(countShapes(*l), count - 1);
          EXPECT_EQ(ShapeValueText(*l, b, field), "902");
          EXPECT_EQ(l->getFields().size(), fields);
        } else {
          EXPECT_EQ(error, "");
          EXPECT_FALSE(l->IsModified);
          EXPECT_EQ(countShapes(*l), count);
          EXPECT_EQ(ShapeValueText(*l, b, field), valueB);
          // The date of every file read stays the one compared: a change
          // after the revert is still seen.
          fs::last_write_time(dir + "/" + s.second,
                              fs::last_write_time(dir + "/" + s.second) + std::chrono::seconds(7));
          EXPECT_NE(errorOf([&] { l->RevertAll(); }).find(s.second), std::string::npos);
        }
      }
    }
  }
}
