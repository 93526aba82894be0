// A layer whose files are held in memory (cc::files::MemoryFiles) under the
// paths of a folder of the disk: reading it again, indexing it and saving
// it ask the disk nothing about files at those paths and leave there only
// what a save writes; after a save the layer shows what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeDump.h"
#include "ExchangeTestSupport.h"
#include "engine/core/GisPaths.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  const char* name;
  std::vector<std::string> files;  // under the test data folder, main file first
  const char* field;               // a field the format saves
  const char* value = "saved value";  // a value of it no shape has
};

const Fixture kShapefile{"shapefile",
                         {"exchange/polygons.shp", "exchange/polygons.shx", "exchange/polygons.dbf",
                          "exchange/polygons.cpg"},
                         "NAME"};
const Fixture kMif{"MIF", {"exchange/mif_polygons.mif", "exchange/mif_polygons.mid"}, "NAME"};
const Fixture kGml{"GML", {"cadxml/gml/things.gml", "cadxml/gml/things.xsd"}, "NAME"};
const Fixture kGpx{"GPX", {"cadxml/gpx/ogr_sample.gpx"}, "name"};
const Fixture kKml{"KML", {"cadxml/kml/ogr_sample.kml"}, "name"};
const Fixture kDxf{"DXF", {"cadxml/dxf/drawing.dxf"}, "DXF_LAYER"};
const Fixture kDlg{"DLG", {"exchange/dlg/roads.opt"}, "DLG_MINOR1", "419"};
const Fixture kDgn{"DGN", {"cadxml/dgn/sample.dgn"}, "DGN_LABEL"};

std::string dataFile(const std::string& name) { return std::string(CC_TEST_DATA) + "/" + name; }

// A fresh, empty folder of the disk for the case.
std::string freshFolder(const std::string& test, const Fixture& f) {
  const std::string dir = TempDir() + "/in_memory_" + test + "_" + f.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The path of the fixture's file i in dir.
std::string pathIn(const std::string& dir, const Fixture& f, size_t i = 0) {
  return dir + "/" + fs::path(f.files[i]).filename().string();
}

// The fixture's files held in memory under their paths in dir.
std::shared_ptr<cc::files::MemoryFiles> inMemory(const std::string& dir, const Fixture& f) {
  auto files = std::make_shared<cc::files::MemoryFiles>();
  for (size_t i = 0; i < f.files.size(); ++i) files->Add(pathIn(dir, f, i), ReadBytes(dataFile(f.files[i])));
  return files;
}

// The fixture's files copied to dir on the disk.
void onDisk(const std::string& dir, const Fixture& f) {
  for (size_t i = 0; i < f.files.size(); ++i)
    fs::copy_file(dataFile(f.files[i]), pathIn(dir, f, i), fs::copy_options::overwrite_existing);
}

std::unique_ptr<TGIS_LayerVector> openLayer(const std::string& path,
                                            std::shared_ptr<const cc::files::FileSource> files) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(files));
  auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!v) throw std::runtime_error("no vector layer for " + path);
  l.release();
  std::unique_ptr<TGIS_LayerVector> layer(v);
  layer->UseConfig = false;
  layer->Open();
  return layer;
}

// Every entry of a folder with its bytes.
std::vector<std::string> contents(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(dir))
    files.push_back(item.path().filename().string() + "\n" + ReadText(item.path().string()));
  std::sort(files.begin(), files.end());
  return files;
}

// The first shape of the cursor given the value.
void edit(TGIS_LayerVector& layer, const char* field, const std::string& value) {
  layer.MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer.Eof());
  ASSERT_GE(layer.FindField(field), 0) << field;
  layer.SetField(layer.Shape(), field, TGIS_Variant(value));
}

}  // namespace

// Read again, a layer held in memory reads the bytes it holds, as its first
// read did: a journal of a killed save standing at its path on the disk (one
// not ours here, which a disk layer refuses to open beside) is neither put
// back nor looked at, and the layer takes no date of the disk's file.
TEST(LayerInMemory, ReadAgainAsksTheDiskNothing) {
  for (const Fixture& f : {kMif, kGml, kGpx, kKml, kDxf}) {
    SCOPED_TRACE(f.name);
    const std::string dir = freshFolder("revert", f);
    const std::string path = pathIn(dir, f);
    auto files = inMemory(dir, f);
    // The disk's files at the same paths, 400 days old, and a journal
    // beside them.
    onDisk(dir, f);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (size_t i = 0; i < f.files.size(); ++i) fs::last_write_time(pathIn(dir, f, i), old);
    std::ofstream(path + "~set", std::ios::binary) << "not a journal of ours\n";
    const std::vector<std::string> disk = contents(dir);

    std::unique_ptr<TGIS_LayerVector> layer = openLayer(path, files);
    const std::string before = exchange_dump::Layer(*layer);
    edit(*layer, f.field, "edited");
    ASSERT_NE(exchange_dump::Layer(*layer), before);
    ASSERT_NO_THROW(layer->RevertAll());
    EXPECT_EQ(exchange_dump::Layer(*layer), before);
    EXPECT_FALSE(layer->IsModified);
    // Not the date of the file on the disk.
    EXPECT_GT(layer->OpenTime, GisFileAge(path) + 300);
    EXPECT_EQ(contents(dir), disk);
  }
}

// The viewer's spatial index of a layer held in memory is kept in memory:
// nothing is written, read or removed at the index's name beside its path
// on the disk (here someone's file, which the index of a disk layer would
// take for a broken index and replace). A layer of the disk keeps its index
// file there.
TEST(LayerInMemory, SpatialIndexStaysInMemory) {
  for (const Fixture& f : {kShapefile, kDgn}) {
    SCOPED_TRACE(f.name);
    for (const bool memory : {true, false}) {
      SCOPED_TRACE(memory ? "in memory" : "on the disk");
      const std::string dir = freshFolder(memory ? "index_memory" : "index_disk", f);
      const std::string path = pathIn(dir, f);
      std::shared_ptr<const cc::files::FileSource> files;
      if (memory) {
        files = inMemory(dir, f);
        std::ofstream(path + ".rtree", std::ios::binary) << "someone's notes\n";
      } else {
        onDisk(dir, f);
      }
      const std::vector<std::string> disk = contents(dir);

      std::unique_ptr<TGIS_LayerVector> layer = openLayer(path, files);
      const std::string all = exchange_dump::Layer(*layer);
      layer->setUseRTree(true);
      ASSERT_TRUE(layer->getUseRTree());
      ASSERT_NE(layer->getRTree(), nullptr);
      EXPECT_EQ(layer->getRTree()->getIsMemory(), memory);
      // The index finds every shape.
      EXPECT_EQ(exchange_dump::Layer(*layer), all);
      layer.reset();
      if (memory) EXPECT_EQ(contents(dir), disk);
      else EXPECT_TRUE(fs::is_regular_file(path + ".rtree"));
    }
  }
}

// A layer held in memory, edited and saved to its path on the disk, shows
// what the save wrote (as the disk's layer at that path reads it), and
// keeps it: read again after the disk's files went, it still shows it.
TEST(LayerInMemory, ASaveShowsWhatItWrote) {
  for (const Fixture& f : {kShapefile, kMif, kGml, kGpx, kKml, kDlg}) {
    SCOPED_TRACE(f.name);
    const std::string dir = freshFolder("save", f);
    const std::string path = pathIn(dir, f);
    std::unique_ptr<TGIS_LayerVector> layer = openLayer(path, inMemory(dir, f));
    const std::string before = exchange_dump::Layer(*layer);
    edit(*layer, f.field, f.value);
    layer->SaveData();
    ASSERT_TRUE(fs::exists(path));
    const std::string written = exchange_dump::Layer(*openLayer(path, nullptr));
    ASSERT_NE(written, before);
    ASSERT_NE(written.find(f.value), std::string::npos) << written;
    EXPECT_EQ(exchange_dump::Layer(*layer), written);
    EXPECT_FALSE(layer->IsModified);

    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_NO_THROW(layer->RevertAll());
    EXPECT_EQ(exchange_dump::Layer(*layer), written);
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// Saved twice, the layer shows the second save.
TEST(LayerInMemory, EverySaveShowsWhatItWrote) {
  for (const Fixture& f : {kShapefile, kMif}) {
    SCOPED_TRACE(f.name);
    const std::string dir = freshFolder("twice", f);
    const std::string path = pathIn(dir, f);
    std::unique_ptr<TGIS_LayerVector> layer = openLayer(path, inMemory(dir, f));
    for (const char* value : {"first save", "second save"}) {
      edit(*layer, f.field, value);
      layer->SaveData();
      const std::string written = exchange_dump::Layer(*openLayer(path, nullptr));
      EXPECT_NE(written.find(value), std::string::npos) << written;
      EXPECT_EQ(exchange_dump::Layer(*layer), written);
    }
  }
}

// An open that fails reads nothing of the layer's own: tried again, the
// layer reads its own bytes again, not what another layer of the same path
// saved on the same thread in between.
TEST(LayerInMemory, AnOpenTriedAgainTakesNoOtherLayersSave) {
  const Fixture& f = kMif;
  const std::string dir = freshFolder("retry", f);
  const std::string path = pathIn(dir, f);
  auto broken = std::make_shared<cc::files::MemoryFiles>();
  broken->Add(path, std::vector<uint8_t>{'V', 'e', 'r', 's', 'i', 'o', 'n', ' ', 'x', '\n', 'D', 'a', 't', 'a', '\n',
                                         'R', 'e', 'g', 'i', 'o', 'n', ' ', '9', '\n'});
  broken->Add(pathIn(dir, f, 1), std::vector<uint8_t>{});
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> first = GisCreateLayer("", path, broken);
  ASSERT_NE(first, nullptr);
  first->UseConfig = false;
  ASSERT_ANY_THROW(first->Open());

  std::unique_ptr<TGIS_LayerVector> other = openLayer(path, inMemory(dir, f));
  edit(*other, f.field, "written by another layer");
  other->SaveData();
  ASSERT_TRUE(fs::exists(path));

  EXPECT_ANY_THROW(first->Open());
}

// A file a save wrote and took away again (a failed save putting back what
// stood there) is not what the save left: the bytes held before answer.
TEST(LayerInMemory, AFileWrittenAndRemovedGivesTheBytesHeldBefore) {
  const std::string dir = TempDir() + "/in_memory_removed";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = dir + "/layer.cpg";
  auto held = std::make_shared<cc::files::MemoryFiles>();
  held->Add(path, std::vector<uint8_t>{'C', 'P', '1', '2', '5', '1'});
  std::ofstream(path, std::ios::binary) << "UTF-8";
  fs::remove(path);
  cc::files::WrittenOver over(held);
  over.Take(path, 1 << 20);
  cc::files::InputFile in;
  ASSERT_TRUE(over.Open(path, 1 << 20, in));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(in.ReadAll(bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "CP1251");
}
