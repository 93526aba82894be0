// Real files of other programs opened through the layer factory: a GML
// document read with the schema beside it, a MIF file with its .mid. The
// second file of the pair, changed or removed after the open, refuses a
// revert of one object and of all, and the layer keeps its edit; left
// alone, the revert reads the pair again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/OpenInfo.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "support/ShapeText.h"
#include "tests/support/TwoFileLayer.h"

namespace fs = std::filesystem;

namespace {

const std::string kShared = std::string(CC_SHARED_DIR) + "/geodata";

struct Pair {
  const char* name;
  const char* folder;
  const char* main;
  const char* second;
};

enum class Change { None, Touched, Removed };

std::unique_ptr<TGIS_LayerVector> openCopy(const Pair& p, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* f : {p.main, p.second})
    fs::copy_file(kShared + "/" + p.folder + "/" + f, dir + "/" + f);
  std::unique_ptr<TGIS_LayerAbstract> a = GisCreateLayer("", dir + "/" + p.main);
  auto* v = dynamic_cast<TGIS_LayerVector*>(a.get());
  if (!v) return nullptr;
  a.release();
  std::unique_ptr<TGIS_LayerVector> l(v);
  l->UseConfig = false;
  l->Open();
  return l;
}

// The first object's first field, as text.
std::string firstValue(TGIS_LayerVector& l, int32_t uid, std::string& field) {
  for (const TGIS_FieldInfo& f : l.getFields())
    if (!f.Deleted) {
      field = f.Name;
      break;
    }
  const TGIS_Shape* s = l.GetShape(uid);
  return s ? l.GetField(const_cast<TGIS_Shape*>(s), field).AsString() : "<no shape>";
}

}  // namespace

TEST(LoadAllRevertFiles, RealPairsThroughTheFactory) {
  if (!fs::exists(kShared)) GTEST_SKIP() << "../shared/geodata is absent";
  GisRegisterLayerFormats();
  const Pair pairs[] = {
      {"gml with its schema", "gml", "polys_2.gml", "polys_2.xsd"},
      {"mif with its mid", "mitab", "EXTRACT_POLYGON.mif", "EXTRACT_POLYGON.mid"},
  };
  int n = 0;
  for (const Pair& p : pairs) {
    for (const Change c : {Change::None, Change::Touched, Change::Removed}) {
      for (const bool all : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + " " + std::to_string(int(c)) + (all ? " all" : " one"));
        const std::string dir = exchange_test::TempDir() + "/load_all_revert_files/" + std::to_string(++n);
        std::unique_ptr<TGIS_LayerVector> l = openCopy(p, dir);
        ASSERT_TRUE(l);
        l->MoveFirst(GisWholeWorld(), "", true);
        ASSERT_FALSE(l->Eof());
        const int32_t uid = l->Shape()->getUid();
        std::string field;
        const std::string was = firstValue(*l, uid, field);
        ASSERT_FALSE(field.empty());
        l->SetField(l->GetShape(uid), field, TGIS_Variant("edited"));
        const std::string second = dir + "/" + p.second;
        if (c == Change::Touched) fs::last_write_time(second, fs::last_write_time(second) + std::chrono::seconds(5));
        if (c == Change::Removed) fs::remove(second);
        std::string error;
        try {
          if (all) l->RevertAll();
          else l->Revert(uid);
        } catch (const EGIS_Exception& e) {
          error = e.what();
        }
        if (c == Change::None) {
          EXPECT_EQ(error, "");
          EXPECT_EQ(firstValue(*l, uid, field), was);
        } else {
          EXPECT_NE(error.find(p.second), std::string::npos) << error;
          EXPECT_EQ(firstValue(*l, uid, field), "edited");
          EXPECT_TRUE(l->IsModified);
        }
      }
    }
  }
}

namespace {

using PointAndValue = test_support::TwoFileLayer;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

// A save whose files do not read back from the disk leaves the layer with
// the bytes it wrote, read from memory. The files it wrote are then the
// ones a revert must find as they were left: a companion changed after
// that refuses the revert (of one object and of all), and the edit stays;
// left alone, the revert reads them.
TEST(LoadAllRevertFiles, AfterAReadOfTheWrittenBytesTheWrittenFilesAreWatched) {
  for (const bool changed : {false, true}) {
    for (const bool all : {false, true}) {
      SCOPED_TRACE(std::string(changed ? "companion changed" : "left alone") + (all ? ", all" : ", one"));
      const std::string dir = exchange_test::TempDir() + "/written_files_watched/" +
                              std::to_string(int(changed)) + std::to_string(int(all));
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string path = dir + "/point.txt";
      const std::string companion = path + ".value";
      writeText(path, "7");
      writeText(companion, "red");
      PointAndValue l;
      l.Path = path;
      l.UseConfig = false;
      l.Open();
      l.SetField(l.GetShape(1), "V", TGIS_Variant("edited"));
      // The save: both files written, then the read from the disk fails
      // (the main file was not yet readable), the written bytes are read.
      writeText(path, "8");
      writeText(companion, "blue");
      int reads = 0;
      EXPECT_ANY_THROW(GisReadAgainAfterSave(l, {{path, "8"}, {companion, "blue"}}, [&] {
        l.RevertShapes();
        l.ClearFields();
        l.IsModified = false;
        l.IsOpened = false;
        if (++reads > 1) {
          l.Open();
          return;
        }
        // Another program holds the file for a moment: what it wrote is
        // read, and the file is as the save left it again at once.
        const auto date = fs::last_write_time(path);
        writeText(path, "-");
        try {
          l.Open();
        } catch (...) {
          writeText(path, "8");
          fs::last_write_time(path, date);
          throw;
        }
      }));
      ASSERT_TRUE(l.GetShape(1));
      ASSERT_EQ(l.GetField(l.GetShape(1), "V").AsString(), "blue");
      l.SetField(l.GetShape(1), "V", TGIS_Variant("edited again"));
      if (changed) writeText(companion, "green!");
      std::string error;
      try {
        if (all) l.RevertAll();
        else l.Revert(1);
      } catch (const EGIS_Exception& e) {
        error = e.what();
      }
      if (changed) {
        EXPECT_NE(error.find(companion), std::string::npos) << error;
        EXPECT_EQ(l.GetField(l.GetShape(1), "V").AsString(), "edited again");
        EXPECT_TRUE(l.IsModified);
      } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(l.GetField(l.GetShape(1), "V").AsString(), "blue");
      }
      // The layer's own source is back, whatever the reads left.
      EXPECT_FALSE(l.FileSource);
    }
  }
}

// A GPX, KML or GML layer whose save did not read back from the disk reads
// the written bytes from memory: it holds what its written file holds, and
// takes that file's date, so that a revert (of one object, of all) left
// alone reads the file again and is not refused as if it had changed.
TEST(LoadAllRevertFiles, AfterAReadOfTheWrittenBytesTheLayerRevertsFromItsFile) {
  GisRegisterLayerFormats();
  const std::string data = std::string(CC_TEST_DATA) + "/cadxml/";
  for (const char* fixture : {"gpx/ogr_sample.gpx", "kml/ogr_sample.kml", "gml/gml3_shapes.gml"}) {
    for (const bool all : {false, true}) {
      SCOPED_TRACE(std::string(fixture) + (all ? ", all" : ", one"));
      const std::string ext = fs::path(fixture).extension().string();
      const std::string dir = exchange_test::TempDir() + "/written_bytes_revert";
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string path = dir + "/layer" + ext;
      fs::copy_file(data + fixture, path);
      std::unique_ptr<TGIS_LayerAbstract> opened = GisCreateLayer("", path);
      auto* l = dynamic_cast<TGIS_LayerVector*>(opened.get());
      ASSERT_NE(l, nullptr);
      l->Open();
      std::ifstream in(path, std::ios::binary);
      const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The save's first read back meets a file spoilt for a moment (put
      // back as written, with its date, when that read failed): the layer
      // reads the written bytes from memory.
      int reads = 0;
      EXPECT_ANY_THROW(GisReadAgainAfterSave(*l, {{path, written}}, [&] {
        l->RevertShapes();
        l->ClearFields();
        l->IsModified = false;
        l->IsOpened = false;
        if (++reads > 1) return l->Open();
        const auto date = fs::last_write_time(path);
        std::ofstream(path, std::ios::trunc) << "-";
        try {
          l->Open();
        } catch (...) {
          std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
          fs::last_write_time(path, date);
          throw;
        }
      }));
      ASSERT_EQ(reads, 2);
      int32_t uid = 0;
      l->MoveFirst(GisWholeWorld(), "", true);
      ASSERT_FALSE(l->Eof());
      uid = l->Shape()->getUid();
      const std::string before = test_support::ShapeVerticesText(*l, uid);
      l->Delete(uid);
      if (all)
        EXPECT_NO_THROW(l->RevertAll());
      else
        EXPECT_NO_THROW(l->Revert(uid));
      EXPECT_EQ(test_support::ShapeVerticesText(*l, uid), before);
    }
  }
}
