// Every registered layer format, checked the same way: one table row per
// format (its fixture set and the peer's dump of it). A new format adds a
// row; the first test fails while a registered format has none.
//
//  - identify says yes to the format's own file and not yes to the others';
//  - foreign bytes under the format's own name open as that format's layer
//    and raise the bad-format error naming the file;
//  - the dump through the layer factory equals the peer's (OGR's dump for
//    vectors, gdalinfo's extent for TIFF), from the disk and from memory;
//  - a format that writes saves a copy that reads back to the same dump;
//  - a FIFO, /dev/zero, a folder or a loop of links at the main file's
//    name or at any name the format reads beside it fails (or is passed
//    over) within a second and 64 MB, in a forked child.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/formats/exchange/GisFileTAB_MAP.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;
using exchange_test::ExpectSameDump;
using exchange_test::ReadText;
using exchange_test::WithoutNullShapes;

namespace {

std::string data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

std::string tiffExtentRef(const std::string& name) {
  std::ifstream in(data("tiff/refs.txt"));
  std::string line;
  const std::string key = name + " extent ";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return "extent " + line.substr(key.size());
  return "no reference for " + name;
}

// The extent GDAL gives a picture, from the fixtures' refs.txt
// ("extent NAME xmin ymin xmax ymax").
std::string pictureExtentRef(const std::string& name) {
  std::ifstream in(data("picture_layers/refs.txt"));
  std::string line;
  const std::string key = "extent " + name + " ";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return "extent " + line.substr(key.size());
  return "no reference for " + name;
}

std::string tiffDump(TGIS_LayerAbstract& l) {
  const TGIS_Extent e = l.Extent;
  return fmt::format("extent {:.6f} {:.6f} {:.6f} {:.6f}", e.XMin, e.YMin, e.XMax, e.YMax);
}

struct Row {
  std::string format;                  // the registry's name
  std::string folder;                  // under the test data
  std::string main;                    // the main file
  std::vector<std::string> siblings;   // every extension read beside it
  std::vector<std::string> styleSkip;  // fields OGR does not show
  bool emptyNumbersAsZero = false;     // OGR reads an empty MID number as 0
  bool writes = false;
  // The layer's dump and the peer's, and how far numbers may differ: TAB
  // coordinates are stored as integers that OGR rounds on reading, so they
  // agree within half a stored unit; the others agree exactly.
  std::function<std::string(TGIS_LayerAbstract&)> dump;
  std::function<std::string()> peer;
  double tolerance = 0;
};

std::string vectorDump(TGIS_LayerAbstract& l, const Row& r) {
  auto* v = dynamic_cast<TGIS_LayerVector*>(&l);
  if (!v) return "not a vector layer";
  return exchange_dump::Layer(*v, r.styleSkip, r.emptyNumbersAsZero);
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    Row shp{"SHP", "exchange", "points.shp", {".shx", ".dbf", ".cpg"}, {}, false, true};
    Row mif{"MIF", "exchange", "mif_points.mif", {".mid"}, {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL"}, true, true};
    Row tab{"TAB", "exchange", "tab_points.tab", {".map", ".id", ".dat"}, {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"}};
    Row tif{"TIFF", "tiff", "rgb_lzw_strip_le.tif", {".tfw", ".tab"}};
    for (Row* r : {&shp, &mif, &tab}) {
      const std::string stem = fs::path(r->main).stem().string();
      const Row copy = *r;
      r->dump = [copy](TGIS_LayerAbstract& l) { return vectorDump(l, copy); };
      r->peer = [folder = r->folder, stem] {
        return WithoutNullShapes(ReadText(data(folder + "/" + stem + ".ogr.json")));
      };
    }
    TGIS_FileTAB_MAP map(data("exchange/tab_points.map"));
    map.ReadHeader();
    tab.tolerance = 0.5 / map.XScale + 1e-9;
    tif.dump = tiffDump;
    tif.peer = [] { return tiffExtentRef("rgb_lzw_strip_le.tif"); };
    t = {shp, mif, tab, tif};
    // Pictures placed by their world files.
    const struct {
      const char* format;
      const char* main;
      std::vector<std::string> siblings;
    } pictures[] = {
        {"PNG", "rgb8.png", {".pgw", ".tab"}},
        {"JPG", "rgb.jpg", {".jfw", ".jgw", ".tab"}},
        {"BMP", "pal8.bmp", {".bpw", ".tab"}},
        {"GIF", "pal8.gif", {".gfw", ".tab"}},
    };
    for (const auto& pic : pictures) {
      Row p;
      p.format = pic.format;
      p.folder = "picture_layers";
      p.main = pic.main;
      p.siblings = pic.siblings;
      p.dump = tiffDump;
      p.peer = [name = p.main] { return pictureExtentRef(name); };
      t.push_back(p);
    }
    return t;
  }();
  return table;
}

std::string stemOf(const Row& r) { return fs::path(r.main).stem().string(); }
std::string extOf(const Row& r) { return fs::path(r.main).extension().string(); }

// A private folder holding a copy of a row's fixture set.
std::string copySet(const Row& r, const std::string& tag) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / (r.format + "_" + tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(data(r.folder + "/" + r.main), dir / r.main);
  for (const std::string& e : r.siblings) {
    const fs::path from = data(r.folder + "/" + stemOf(r) + e);
    if (fs::exists(from)) fs::copy_file(from, dir / (stemOf(r) + e));
  }
  return (dir / r.main).string();
}

std::unique_ptr<TGIS_LayerAbstract> openLayer(const std::string& path,
                                              std::shared_ptr<const cc::files::FileSource> source = nullptr) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(source));
  if (!l) throw std::runtime_error("no layer for " + path);
  l->UseConfig = false;
  l->Open();
  return l;
}

void expectPeer(const Row& r, const std::string& ours) {
  if (r.tolerance > 0) ExpectSameDump(ours, r.peer(), r.tolerance);
  else EXPECT_EQ(ours, r.peer());
}

std::vector<uint8_t> head(const std::string& path) {
  std::vector<uint8_t> b = exchange_test::ReadBytes(path);
  if (b.size() > cc::kIdentifyBytes) b.resize(cc::kIdentifyBytes);
  return b;
}

class LayerConformance : public ::testing::Test {
protected:
  void SetUp() override { GisRegisterLayerFormats(); }
};

}  // namespace

TEST_F(LayerConformance, EveryRegisteredFormatHasARow) {
  std::set<std::string> named;
  for (const Row& r : rows()) named.insert(r.format);
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) {
    if (!f.create || f.serverPaths) continue;
    EXPECT_TRUE(named.count(f.name)) << f.name << " has no row in the conformance table";
  }
}

TEST_F(LayerConformance, IdentifySaysYesToItsOwnFilesOnly) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.format);
    const std::vector<uint8_t> h = head(data(r.folder + "/" + r.main));
    for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) {
      if (!f.identify) continue;
      const cc::FormatMatch m = f.Identify(cc::ByteView(h.data(), h.size()));
      if (f.name == r.format) EXPECT_EQ(m, cc::FormatMatch::Yes) << f.name;
      else EXPECT_NE(m, cc::FormatMatch::Yes) << f.name << " claims a file of " << r.format;
    }
  }
}

TEST_F(LayerConformance, ForeignBytesRaiseBadFormatNamingTheFile) {
  // Each format's file set with the main file replaced by another format's
  // main file (or by plain text): the extension names the format, whose open
  // reports the file as damaged.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> foreign;
  for (const Row& r : rows()) foreign.emplace_back(r.format, exchange_test::ReadBytes(data(r.folder + "/" + r.main)));
  const std::string text = "just some words\nand a second line\n";
  foreign.emplace_back("text", std::vector<uint8_t>(text.begin(), text.end()));
  for (const Row& r : rows()) {
    const std::string own = typeid(*openLayer(data(r.folder + "/" + r.main))).name();
    for (const auto& [from, bytes] : foreign) {
      if (from == r.format) continue;
      SCOPED_TRACE(r.format + " holding the bytes of " + from);
      const std::string path = copySet(r, "foreign");
      exchange_test::WriteBytes(path, bytes);
      // Content no format claims goes by the extension; content another
      // format claims would open as that format, so the format's own entry
      // is asked here, as the factory would for its extension.
      std::unique_ptr<TGIS_LayerAbstract> l;
      if (from == "text") {
        l = GisCreateLayer("", path);
      } else {
        const TGIS_LayerFormat* f = GisLayerFormats().Find(r.format);
        ASSERT_NE(f, nullptr);
        auto info = std::make_shared<cc::files::OpenInfo>(path, cc::limits::MaxLayerFileBytes);
        l = f->create(*info, "");
        ASSERT_NE(l, nullptr);
        l->Path = path;
        l->OpenInfo = info;
      }
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(typeid(*l).name(), own);
      l->UseConfig = false;
      std::string err;
      try {
        l->Open();
      } catch (const std::exception& e) {
        err = e.what();
      }
      EXPECT_EQ(err.substr(0, 5), "0034 ") << err;
      EXPECT_NE(err.find(r.main), std::string::npos) << err;
    }
  }
}

TEST_F(LayerConformance, DumpEqualsThePeersFromDiskAndFromMemory) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.format);
    const std::string path = data(r.folder + "/" + r.main);
    const std::string ours = r.dump(*openLayer(path));
    expectPeer(r, ours);

    // The same files held in memory under another folder: the format reads
    // what it is handed, never the disk.
    auto mem = std::make_shared<cc::files::MemoryFiles>();
    const std::string memDir = "/in-memory/" + r.format + "/";
    mem->Add(memDir + r.main, exchange_test::ReadBytes(path));
    for (const std::string& e : r.siblings) {
      const std::string s = data(r.folder + "/" + stemOf(r) + e);
      if (fs::exists(s)) mem->Add(memDir + stemOf(r) + e, exchange_test::ReadBytes(s));
    }
    EXPECT_EQ(r.dump(*openLayer(memDir + r.main, mem)), ours);
  }
}

TEST_F(LayerConformance, SiblingsAreFoundWhateverTheirCase) {
  for (const Row& r : rows()) {
    if (r.format == "TIFF") continue;  // its siblings are optional
    SCOPED_TRACE(r.format);
    const std::string path = copySet(r, "caps");
    const fs::path dir = fs::path(path).parent_path();
    for (const std::string& e : r.siblings) {
      const fs::path s = dir / (stemOf(r) + e);
      if (!fs::exists(s)) continue;
      std::string caps = e;
      for (char& c : caps) c = char(std::toupper(static_cast<unsigned char>(c)));
      fs::rename(s, dir / (stemOf(r) + caps));
    }
    expectPeer(r, r.dump(*openLayer(path)));
  }
}

TEST_F(LayerConformance, SavedCopiesReadBack) {
  for (const Row& r : rows()) {
    if (!r.writes) continue;
    SCOPED_TRACE(r.format);
    auto source = openLayer(data(r.folder + "/" + r.main));
    const std::string ours = r.dump(*source);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (r.format + "_saved");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / ("copy" + extOf(r))).string();
    // A path that does not exist yet goes to the format its extension names.
    std::unique_ptr<TGIS_LayerAbstract> t = GisCreateLayer("", target);
    ASSERT_NE(t, nullptr);
    auto* tv = dynamic_cast<TGIS_LayerVector*>(t.get());
    ASSERT_NE(tv, nullptr);
    tv->UseConfig = false;
    tv->ImportLayer(dynamic_cast<TGIS_LayerVector*>(source.get()), GisWholeWorld(), gisShapeTypeUnknown, "",
                    false);
    EXPECT_EQ(r.dump(*openLayer(target)), ours);
  }
}

TEST_F(LayerConformance, HostileFilesFailFastAtEveryName) {
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  enum Kind { Fifo, DevZero, Folder, LinkLoop };
  const char* kindNames[] = {"FIFO", "/dev/zero", "folder", "link loop"};
  for (const Row& r : rows()) {
    std::vector<std::string> names = {r.main};
    for (const std::string& e : r.siblings) names.push_back(stemOf(r) + e);
    for (const std::string& name : names) {
      for (Kind k : {Fifo, DevZero, Folder, LinkLoop}) {
        SCOPED_TRACE(r.format + ": " + kindNames[k] + " at " + name);
        const std::string path = copySet(r, "hostile");
        const fs::path at = fs::path(path).parent_path() / name;
        fs::remove(at);
        switch (k) {
          case Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
          case DevZero: fs::create_symlink("/dev/zero", at); break;
          case Folder: fs::create_directory(at); break;
          case LinkLoop: fs::create_symlink(at, at); break;
        }
        const auto result = test_support::RunBoundedChild(64ull << 20, 5, [&](std::string& what) {
          const auto start = std::chrono::steady_clock::now();
          try {
            std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
            if (l) {
              l->UseConfig = false;
              l->Open();
              r.dump(*l);
            }
            what = "opened";
          } catch (const std::exception& e) {
            what = e.what();
          }
          const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return s < 1.0 ? 0 : 2;
        });
        EXPECT_EQ(result.Signal, 0) << result.Message;
        EXPECT_EQ(result.Code, 0) << result.Message;
        // What is wrong is named: the file at that name, when the open fails.
        if (result.Message != "opened") EXPECT_NE(result.Message.find(name), std::string::npos) << result.Message;
      }
    }
  }
}

TEST_F(LayerConformance, DialogFiltersComeFromTheRegistrations) {
  // Captions, masks and save entries are derived from each registration's
  // description, extensions and capabilities; projects are listed though no
  // layer comes from them.
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, false, false),
            "Common files (*.kvzgp;*.mif;*.tab;*.shp;*.tif;*.png;*.jpg;*.bmp;*.gif)|"
            "*.KVZGP;*.MIF;*.TAB;*.SHP;*.TIF;*.PNG;*.JPG;*.BMP;*.GIF|"
            "All Files (*.*)|*.*|"
            "All Project Files|*.WOR;*.AEP;*.APR;*.kvzgp|"
            "All Vector Files|*.MIF;*.TAB;*.SHP|"
            "All Grid Files||"
            "All Pixel Files|*.TIF;*.TIFF;*.PNG;*.JPG;*.JPEG;*.BMP;*.GIF|"
            "ArcExplorer Project File (*.aep)|*.AEP|"
            "ArcView 3.xx Project File (*.apr)|*.APR|"
            "ArcView Shape Files (*.shp)|*.SHP|"
            "Graphics Interchange Format (*.gif)|*.GIF|"
            "JPEG File Interchange Format (*.jpg;*.jpeg)|*.JPG;*.JPEG|"
            "MapInfo Interchange (*.mif)|*.MIF|"
            "MapInfo Native Format (*.tab)|*.TAB|"
            "MapInfo WorkFile (*.wor)|*.WOR|"
            "Portable Network Graphic (*.png)|*.PNG|"
            "RodadUVO Project File (*.kvzgp)|*.KVZGP|"
            "Tag Image File Format (*.tif;*.tiff)|*.TIF;*.TIFF|"
            "Windows Bitmap (*.bmp)|*.BMP|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, true, false),
            "ArcView Shape Files (*.shp)|*.SHP|"
            "MapInfo Interchange (*.mif)|*.MIF|"
            "RodadUVO Project File (*.kvzgp)|*.KVZGP|"
            "Tag Image File Format (*.tif)|*.TIF|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeProject}, true, true), ".KVZGP=RodadUVO Project File|\r\n");
  // A project path gives no layer: the viewer opens projects itself.
  EXPECT_EQ(GisCreateLayer("", "/nowhere/map.kvzgp"), nullptr);
}
