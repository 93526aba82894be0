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

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/formats/exchange/RasterDump.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/cadrg/GisLayerCADRG.h"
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

// gdalinfo's extent of a picture, run now ("" when gdalinfo is missing).
std::string gdalinfoExtent(const std::string& path) {
  const std::string out = exchange_test::TempDir() + "/gdalinfo.out";
  const std::string cmd = "gdalinfo -json '" + path + "' 2>/dev/null | /usr/bin/python3 -c '"
                          "import json,sys; c=json.load(sys.stdin)[\"cornerCoordinates\"]; "
                          "print(\"extent %.6f %.6f %.6f %.6f\" % (c[\"lowerLeft\"][0], c[\"lowerLeft\"][1], "
                          "c[\"upperRight\"][0], c[\"upperRight\"][1]))' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  std::string text = ReadText(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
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
  bool emptyNumbersAsZero = false;
  bool keepsNullShapes = false;  // a feature without geometry is a shape     // OGR reads an empty MID number as 0
  bool writes = false;
  // The layer's dump and the peer's, and how far numbers may differ: TAB
  // coordinates are stored as integers that OGR rounds on reading, so they
  // agree within half a stored unit; the others agree exactly.
  std::function<std::string(TGIS_LayerAbstract&)> dump;
  std::function<std::string()> peer;
  double tolerance = 0;
  // Raw samples without a signature (float grids, band-interleaved files):
  // the identify check says maybe to them, and another raw format's file
  // is as good a file of this one when it is large enough, so such bytes
  // are not foreign to it.
  bool raw = false;
  // Text records without a signature (line graphs): any text is read by
  // the format's own record rules, so only bytes that are not text are
  // foreign to it.
  bool text = false;
  // Other files of the set by their whole names (a coverage folder).
  std::vector<std::string> files;
  // Rasters: the peer's dump made now, where GDAL is installed ("" when
  // not); vectors and TIFF use OGR's dump and gdalinfo.
  std::function<std::string(const std::string& path)> livePeer;
  // Read from the disk only (a wrapper library that takes paths).
  bool diskOnly = false;
};

std::string vectorDump(TGIS_LayerAbstract& l, const Row& r) {
  auto* v = dynamic_cast<TGIS_LayerVector*>(&l);
  if (!v) return "not a vector layer";
  return exchange_dump::Layer(*v, r.styleSkip, r.emptyNumbersAsZero);
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    auto row = [](std::string format, std::string folder, std::string main, std::vector<std::string> siblings) {
      Row r;
      r.format = std::move(format);
      r.folder = std::move(folder);
      r.main = std::move(main);
      r.siblings = std::move(siblings);
      return r;
    };
    Row shp = row("SHP", "exchange", "points.shp", {".shx", ".dbf", ".cpg"});
    shp.writes = true;
    shp.keepsNullShapes = true;
    Row mif = row("MIF", "exchange", "mif_points.mif", {".mid"});
    mif.styleSkip = {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL"};
    mif.emptyNumbersAsZero = true;
    mif.writes = true;
    mif.keepsNullShapes = true;
    Row tab = row("TAB", "exchange", "tab_points.tab", {".map", ".id", ".dat"});
    tab.styleSkip = {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"};
    tab.keepsNullShapes = true;
    Row tif = row("TIFF", "tiff", "rgb_lzw_strip_le.tif", {".tfw", ".tab"});
    for (Row* r : {&shp, &mif, &tab}) {
      const std::string stem = fs::path(r->main).stem().string();
      const Row copy = *r;
      r->dump = [copy](TGIS_LayerAbstract& l) { return vectorDump(l, copy); };
      r->peer = [folder = r->folder, stem, keeps = r->keepsNullShapes] {
        const std::string peer = ReadText(data(folder + "/" + stem + ".ogr.json"));
        return keeps ? peer : WithoutNullShapes(peer);
      };
    }
    TGIS_FileTAB_MAP map(data("exchange/tab_points.map"));
    map.ReadHeader();
    tab.tolerance = 0.5 / map.XScale + 1e-9;
    tif.dump = tiffDump;
    tif.peer = [] { return tiffExtentRef("rgb_lzw_strip_le.tif"); };
    // Grids: the raster dump against GDAL's (tests/data/grids/make_grids.py);
    // where a file names no no-data value GDAL reports none and the layer
    // keeps its format's default, which no cell holds.
    auto grid = [](const std::string& format, const std::string& main, std::vector<std::string> siblings,
                   const std::string& gdalLine = "", const std::string& ourLine = "") {
      Row g;
      g.format = format;
      g.folder = "grids";
      g.main = main;
      g.siblings = std::move(siblings);
      g.dump = [](TGIS_LayerAbstract& l) {
        auto* p = dynamic_cast<TGIS_LayerPixel*>(&l);
        return p ? raster_dump::Layer(*p) : std::string("not a raster layer");
      };
      g.peer = [main, gdalLine, ourLine] {
        std::string peer = ReadText(data("grids/" + main + ".gdal.json"));
        const size_t at = gdalLine.empty() ? std::string::npos : peer.find(gdalLine);
        if (at != std::string::npos) peer.replace(at, gdalLine.size(), ourLine);
        return peer;
      };
      g.livePeer = [gdalLine, ourLine](const std::string& path) {
        const std::string out = exchange_test::TempDir() + "/live_raster.json";
        const std::string cmd = "/usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                                "/../engine/formats/exchange/gdal_raster_dump.py' '" + path + "' > '" + out +
                                "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return std::string();
        std::string peer = ReadText(out);
        const size_t at = gdalLine.empty() ? std::string::npos : peer.find(gdalLine);
        if (at != std::string::npos) peer.replace(at, gdalLine.size(), ourLine);
        return peer;
      };
      return g;
    };
    Row grd = grid("GRD", "aai_int.grd", {}, "\"nodata\": null,", "\"nodata\": 32768,");
    Row flt = grid("FLT", "arc_float.flt", {".hdr"});
    Row bil = grid("BIL", "bil_int16.bil", {".hdr"});
    Row dted = grid("DTED", "n10w004.dt0", {});
    Row bt = grid("BT", "bt_float.bt", {});
    Row dem = grid("DEM", "usgs_utm.dem", {});
    // A binary grid coverage, opened at its header; its peer dump is kept
    // under the header's name.
    Row adf = grid("ADF", "hdr.adf", {});
    adf.folder = "aig/ints1";
    adf.files = {"dblbnd.adf", "sta.adf", "w001001.adf", "w001001x.adf"};
    adf.peer = [] { return ReadText(data("aig/ints1/hdr.adf.gdal.json")); };
    Row img = grid("IMG", "int16_rle.img", {});
    img.folder = "hfa";
    img.peer = [] { return ReadText(data("hfa/int16_rle.img.gdal.json")); };
    flt.raw = bil.raw = true;
    // Read-only exchange formats, compared with the dump kept beside the
    // fixture. OGR's own dump differs from ours in form, not content: for
    // export files it adds leading fields of its own and renames the node
    // fields (FNODE# and the like), and for chain files it names and types
    // the fields its own way; each format's tests compare with OGR under
    // those rules, so no live OGR dump is taken here (livePeer gives "").
    auto kept = [](const std::string& format, const std::string& folder, const std::string& main,
                   std::vector<std::string> siblings) {
      Row x;
      x.format = format;
      x.folder = folder;
      x.main = main;
      x.siblings = std::move(siblings);
      const Row copy = x;
      x.dump = [copy](TGIS_LayerAbstract& l) { return vectorDump(l, copy); };
      x.peer = [folder, main] { return ReadText(data(folder + "/" + main + ".dump.json")); };
      x.livePeer = [](const std::string&) { return std::string(); };
      return x;
    };
    Row e00 = kept("E00", "exchange/e00", "cover.e00", {});
    Row tiger = kept("TIGER", "exchange/tiger", "TGR99001.RT1", {".RT2", ".RTC", ".RTZ"});
    // A chain file starts with a record type and four digits, which other
    // numeric text can too: identify says maybe, as for a raw format.
    tiger.raw = true;
    Row gdf = kept("GDF", "exchange/gdf", "roads.gdf", {});
    Row dlg = kept("DLG", "exchange/dlg", "roads.opt", {});
    dlg.text = true;
    dlg.writes = true;
    // A spatial data transfer, opened at its catalog; the other modules are
    // read by the names the catalog gives.
    Row sdts = kept("SDTS", "exchange/sdts", "TVECCATD.DDF", {});
    sdts.files = {"TVECAHYD.DDF", "TVECIDEN.DDF", "TVECIREF.DDF", "TVECLE01.DDF",
                  "TVECNO01.DDF", "TVECPC01.DDF", "TVECXREF.DDF"};
    // A vector product format feature table with its index, the edge table
    // (and its index) its rows lead to, and the value descriptions.
    Row vpf = kept("VPF", "exchange/vpf", "roadl.lft", {".lfx"});
    vpf.files = {"edg", "edx", "char.vdt"};
    // A design file written by ogr2ogr; the format's tests compare with OGR.
    Row dgn = kept("DGN", "cadxml/dgn", "sample.dgn", {});
    // A drawing made by hand; its dump is checked against OGR by the DXF
    // layer's own tests (OGR names its fields its own way).
    Row dxf = kept("DXF", "cadxml/dxf", "drawing.dxf", {});
    dxf.writes = true;
    // Documents written by ogr2ogr (tests/data/cadxml/gpx/make_gpx_fixtures.py);
    // the formats' own tests compare them with OGR, which splits a GPX file
    // into layers of its own and names KML fields its own way. A KML copy
    // saved from another layer carries the attributes in its descriptions,
    // so its dump differs from the source's by design: the KML tests check
    // saved copies.
    Row gpx = kept("GPX", "cadxml/gpx", "ogr_sample.gpx", {});
    gpx.writes = true;
    Row kml = kept("KML", "cadxml/kml", "ogr_sample.kml", {});
    t = {shp, mif, tab, tif, grd, flt, bil, dted, bt, dem, adf, img, e00, dlg, tiger, gdf, dgn, dxf, gpx, kml, sdts, vpf};
    // A document and its schema written by ogr2ogr (GML 2,
    // tests/engine/formats/cadxml/gml/make_gml_fixtures.py --conformance);
    // the format's own tests compare it with OGR's dump. The identifier
    // attribute is a field of the layer ("things_fid", OGR's "fid") that a
    // save writes as an attribute value of its own ("THINGS_FID"): left out.
    Row gml = kept("GML", "cadxml/gml", "things.gml", {".xsd"});
    gml.styleSkip = {"things_fid", "THINGS_FID"};
    gml.dump = [gml](TGIS_LayerAbstract& l) { return vectorDump(l, gml); };
    gml.writes = true;
    t.push_back(gml);
    // A GML 3.2 response of WFS members with surfaces, composite and multi
    // curves and surfaces, curves of segments and a ring of curves (made by
    // hand; the format's tests compare it with OGR, which names the
    // identifier attribute "gml_id"). The identifier ("F_id") is written
    // as a value of its own in a copy of our own style ("F_ID"): left out.
    Row gml3 = kept("GML", "cadxml/gml", "gml3_shapes.gml", {});
    gml3.styleSkip = {"F_id", "F_ID"};
    gml3.dump = [gml3](TGIS_LayerAbstract& l) { return vectorDump(l, gml3); };
    gml3.writes = true;
    t.push_back(gml3);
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
      p.livePeer = gdalinfoExtent;
      t.push_back(p);
    }
    // A CADRG table of contents with its frame (tests/data/cadrg/
    // make_cadrg.py), dumped as its one frame group. GDAL shows the group as
    // one band of colour indices with a table, the layer as 24-bit colour.
    Row cadrg = grid("CADRG", "A.TOC", {}, "\"bands\": 1,", "\"bands\": 3,");
    cadrg.folder = "cadrg/conformance";
    cadrg.files = {"F0000000.TL1"};
    cadrg.dump = [](TGIS_LayerAbstract& l) {
      auto* c = dynamic_cast<TGIS_LayerCADRG*>(&l);
      return c && !c->Children.empty() ? raster_dump::Layer(*c->Children[0]) : std::string("no frame group");
    };
    cadrg.peer = [] {
      std::string peer = ReadText(data("cadrg/conformance/A.TOC.gdal.json"));
      peer.replace(peer.find("\"bands\": 1,"), 11, "\"bands\": 3,");
      return peer;
    };
    t.push_back(cadrg);
    // JPEG 2000 through our decoding library (tests/data/jp2/make_jp2.py),
    // placed by its world file.
    Row jp2 = grid("JP2", "rgb.jp2", {".j2w", ".tab"});
    jp2.folder = "jp2";
    jp2.peer = [] { return ReadText(data("jp2/rgb.jp2.gdal.json")); };
    t.push_back(jp2);
    // MrSID through the tests' double of the wrapper library, placed by its
    // world file. The wrapper reads files by their path: disk only.
    Row sid;
    sid.format = "MRSID";
    sid.folder = "mrsid";
    sid.main = "double.sid";
    sid.siblings = {".sdw", ".tab"};
    sid.dump = tiffDump;
    sid.peer = [] { return std::string("extent 300.000000 760.000000 380.000000 800.000000"); };
    sid.livePeer = [](const std::string&) { return std::string(); };
    sid.diskOnly = true;
    t.push_back(sid);
    // A tile store: its connection file and the SQLite database it names
    // (tests/data/pixelstore/make_store.py, built with Python's sqlite3 and
    // zlib). GDAL has no reader for it: the peer is the extent the script
    // stores. The database is opened by the engine, from the disk.
    Row kvzps;
    kvzps.format = "KVZPS";
    kvzps.folder = "pixelstore";
    kvzps.main = "store.kvzps";
    kvzps.files = {"store.sqlite"};
    kvzps.dump = tiffDump;
    kvzps.peer = [] { return std::string("extent 500000.000000 4484640.000000 515360.000000 4500000.000000"); };
    kvzps.livePeer = [](const std::string&) { return std::string(); };
    kvzps.diskOnly = true;
    t.push_back(kvzps);
    // A layer in a SQLite database, opened through its connection file
    // (tests/data/database/make_conformance.py writes the database with
    // Python's sqlite3 from polygons.shp). OGR reads no connection file:
    // the peer is its dump of that shapefile, booleans as the schema keeps
    // them (Y, N). The database is opened by its path: disk only.
    Row kvzls = kept("KVZLS", "database", "conformance.kvzls", {});
    kvzls.files = {"conformance.sqlite"};
    kvzls.peer = [] {
      std::string peer = WithoutNullShapes(ReadText(data("exchange/polygons.ogr.json")));
      for (auto [from, to] : {std::pair<std::string, std::string>{", true,", ", \"Y\","},
                              std::pair<std::string, std::string>{", false,", ", \"N\","}})
        for (size_t at = 0; (at = peer.find(from, at)) != std::string::npos; at += to.size())
          peer.replace(at, from.size(), to);
      return peer;
    };
    kvzls.diskOnly = true;
    kvzls.writes = true;
    t.push_back(kvzls);
    // A feature class of a warehouse in a SQLite file
    // (tests/data/database/make_warehouse.py writes it, GDO blobs and
    // metadata, with Python's sqlite3 from polygons.shp). The peer is OGR's
    // dump of that shapefile; the connection names its database: disk only.
    Row warehouse = kept("KVZLS", "database", "warehouse.kvzls", {});
    warehouse.files = {"warehouse.mdb"};
    warehouse.peer = [] { return WithoutNullShapes(ReadText(data("exchange/polygons.ogr.json"))); };
    warehouse.diskOnly = true;
    t.push_back(warehouse);
    return t;
  }();
  return table;
}

std::string stemOf(const Row& r) { return fs::path(r.main).stem().string(); }
std::string extOf(const Row& r) { return fs::path(r.main).extension().string(); }

// An empty folder of this name in the tests' private folder.
fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A shapefile of count points on a grid 200 wide.
void writePoints(const std::string& shp, int count) {
  TGIS_LayerVector mem;
  for (int i = 0; i < count; ++i) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i % 200), double(i / 200)});
  }
  TGIS_LayerSHP target;
  target.Path = shp;
  target.UseConfig = false;
  target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

// A private folder holding a copy of a row's fixture set.
std::string copySet(const Row& r, const std::string& tag) {
  const fs::path dir = freshDir(r.format + "_" + tag);
  fs::copy_file(data(r.folder + "/" + r.main), dir / r.main);
  for (const std::string& e : r.siblings) {
    const fs::path from = data(r.folder + "/" + stemOf(r) + e);
    if (fs::exists(from)) fs::copy_file(from, dir / (stemOf(r) + e));
  }
  for (const std::string& n : r.files) fs::copy_file(data(r.folder + "/" + n), dir / n);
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

// Whether the start of a file is plain text: no control byte but tab and
// line ends.
bool isText(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size() && i < cc::kIdentifyBytes; ++i)
    if ((bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n') || bytes[i] == 0x7f)
      return false;
  return true;
}

class LayerConformance : public ::testing::Test {
protected:
  void SetUp() override {
    // The JPEG 2000 layer's decoding library is built beside the program.
    // The MrSID layer's wrapper is the tests' double.
    setenv("CC_LIBRARY_PATH", CC_BINARY_DIR "/app/ui:" CC_BINARY_DIR "/tests/engine/raster/mrsid_double", 1);
    GisRegisterLayerFormats();
  }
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
      if (f.name == r.format && r.raw) EXPECT_NE(m, cc::FormatMatch::No) << f.name;
      else if (f.name == r.format) EXPECT_EQ(m, cc::FormatMatch::Yes) << f.name;
      else EXPECT_NE(m, cc::FormatMatch::Yes) << f.name << " claims a file of " << r.format;
    }
  }
}

TEST_F(LayerConformance, ForeignBytesRaiseBadFormatNamingTheFile) {
  // Each format's file set with the main file replaced by another format's
  // main file (or by plain text): the extension names the format, whose open
  // reports the file as damaged.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> foreign;
  std::set<std::string> raw;
  for (const Row& r : rows()) {
    foreign.emplace_back(r.format, exchange_test::ReadBytes(data(r.folder + "/" + r.main)));
    // Bytes with no signature (a raw format's, a text-record format's) are
    // as good a file of a raw format when large enough.
    if (r.raw || r.text) raw.insert(r.format);
  }
  const std::string text = "just some words\nand a second line\n";
  foreign.emplace_back("text", std::vector<uint8_t>(text.begin(), text.end()));
  for (const Row& r : rows()) {
    const std::string own = typeid(*openLayer(data(r.folder + "/" + r.main))).name();
    for (const auto& [from, bytes] : foreign) {
      if (from == r.format || (r.raw && raw.count(from))) continue;
      if (r.text && isText(bytes)) continue;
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
      // The connection-file entry makes the warehouse layer by the file's
      // Storage line: other bytes make the entry's own layer.
      if (r.main != "warehouse.kvzls") {
        EXPECT_EQ(typeid(*l).name(), own);
      }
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

TEST_F(LayerConformance, MissingFilesOpenAsTheirFormatAndSaySo) {
  // No content to check: the extension names the format, and its open
  // reports the missing file by name; a strict project lists it.
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.format);
    const fs::path dir = freshDir(r.format + "_missing");
    const std::string path = (dir / ("gone" + extOf(r))).string();
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
    ASSERT_NE(l, nullptr);
    // (A missing connection file names no Storage: the entry's own layer.)
    if (r.main != "warehouse.kvzls") {
      EXPECT_EQ(typeid(*l).name(), typeid(*openLayer(data(r.folder + "/" + r.main))).name());
    }
    std::string err;
    try {
      l->UseConfig = false;
      l->Open();
    } catch (const std::exception& e) {
      err = e.what();
    }
    EXPECT_NE(err.find(path), std::string::npos) << err;

    const std::string project = (dir / "map.kvzgp").string();
    std::ofstream(project) << "[RodadUVO]\r\n[RodadUVO Layer1]\r\nPath=gone" << extOf(r) << "\r\n";
    TGIS_Viewer v;
    try {
      v.Open(project, true);
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.substr(0, 5), "0083 ") << m;
      EXPECT_NE(m.find(path), std::string::npos) << m;
    }
    EXPECT_NO_THROW(v.Open(project, false));
    EXPECT_TRUE(v.Layers.empty());
  }
}

TEST_F(LayerConformance, DumpEqualsThePeersFromDiskAndFromMemory) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.format);
    const std::string path = data(r.folder + "/" + r.main);
    const std::string ours = r.dump(*openLayer(path));
    // The peer's dump as committed, and as the peer gives it now where it
    // is installed.
    expectPeer(r, ours);
    if (r.format == "TIFF") {
      if (const std::string live = gdalinfoExtent(path); !live.empty()) {
        EXPECT_EQ(ours, live);
      }
    } else if (r.livePeer) {
      if (const std::string live = r.livePeer(path); !live.empty()) {
        EXPECT_EQ(ours, live);
      }
    } else if (exchange_test::HaveOgr()) {
      const std::string full = exchange_test::OgrDump(path);
      const std::string live = r.keepsNullShapes ? full : WithoutNullShapes(full);
      if (r.tolerance > 0) ExpectSameDump(ours, live, r.tolerance);
      else EXPECT_EQ(ours, live);
    }

    // The same files held in memory under another folder: the format reads
    // what it is handed, never the disk.
    if (r.diskOnly) continue;
    auto mem = std::make_shared<cc::files::MemoryFiles>();
    const std::string memDir = "/in-memory/" + r.format + "/";
    mem->Add(memDir + r.main, exchange_test::ReadBytes(path));
    for (const std::string& e : r.siblings) {
      const std::string s = data(r.folder + "/" + stemOf(r) + e);
      if (fs::exists(s)) mem->Add(memDir + stemOf(r) + e, exchange_test::ReadBytes(s));
    }
    for (const std::string& n : r.files) mem->Add(memDir + n, exchange_test::ReadBytes(data(r.folder + "/" + n)));
    EXPECT_EQ(r.dump(*openLayer(memDir + r.main, mem)), ours);
  }
}

TEST_F(LayerConformance, SiblingsAreFoundWhateverTheirCase) {
  for (const Row& r : rows()) {
    if (r.format == "TIFF") continue;  // its siblings are optional
    // A tile store's database is named inside its connection file, by case.
    if (r.format == "KVZPS") continue;
    // A connection string names its database exactly, as the engine
    // opens it: not a sibling found by the listing.
    if (r.format == "KVZLS") continue;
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
    for (const std::string& n : r.files) {
      std::string caps = n;
      for (char& c : caps) c = char(std::toupper(static_cast<unsigned char>(c)));
      fs::rename(dir / n, dir / caps);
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
    const fs::path dir = freshDir(r.format + "_saved");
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
    // The main file, the files beside it, the layer's own configuration and
    // its index file.
    std::vector<std::string> names = {r.main, r.main + ".ini", r.main + ".rtree"};
    for (const std::string& e : r.siblings) names.push_back(stemOf(r) + e);
    for (const std::string& n : r.files) names.push_back(n);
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
        if (result.Message != "opened") {
          EXPECT_NE(result.Message.find(name), std::string::npos) << result.Message;
        }
      }
    }
  }
}

TEST_F(LayerConformance, DialogFiltersGiveTheDialogsTables) {
  // The dialogs' own tables over the registered formats: their captions
  // (the picture formats' differ from the descriptions), their order of
  // masks, the common group (the connection files in, GIF out) and the five
  // picture save entries the exports write. The SQL layer's entry stands
  // twice in the tables: its masks and list lines repeat.
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, false, false),
            "Common files (*.kvzgp;*.mif;*.tab;*.dgn;*.gml;*.kml;*.gpx;*.dxf;*.rt1;*.kvzls;*.kvzls;*.shp;*.dem;*.dt0;*.grd;"
            "*.tif;*.jpg;*.jp2;*.ecw;*.sid;*.png;*.bmp;*.kvzps)|"
            "*.KVZGP;*.MIF;*.TAB;*.DGN;*.GML;*.KML;*.GPX;*.DXF;*.RT1;*.KVZLS;*.KVZLS;*.SHP;*.DEM;*.DT0;*.GRD;"
            "*.TIF;*.JPG;*.JP2;*.ECW;*.SID;*.PNG;*.BMP;*.KVZPS|"
            "All Files (*.*)|*.*|"
            "All Project Files|*.WOR;*.AEP;*.APR;*.kvzgp|"
            "All Vector Files|*.MIF;*.TAB;*.E00;*.DGN;*.GML;*.XML;*.KML;*.GPX;*.DLG;*.OPT;*.DXF;*.RT1;*.LFT;*.PFT;*.TFT;"
            "*.GDF;*.kvzls;*.kvzls;*.SHP;*.DDF|"
            "All Grid Files|*.ADF;*.BT;*.DEM;*.DT0;*.DT1;*.DT2;*.GRD;*.FLT|"
            "All Pixel Files|*.TIF;*.TIFF;*.IMG;*.BIL;*.JPG;*.JPEG;*.GIF;*.JP2;*.J2K;*.JPF;*.JPX;*.JPC;*.ECW;*.TOC;*.SID;"
            "*.PNG;*.BMP;*.DDF;*.kvzps|"
            "ArcExplorer Project File (*.aep)|*.AEP|"
            "Arcinfo Ascii Grid (*.grd)|*.GRD|"
            "Arcinfo Binary Grid (*.adf)|*.ADF|"
            "Arcinfo Export Format (*.e00)|*.E00|"
            "Arcinfo Float Grid (*.flt)|*.FLT|"
            "ArcView 3.xx Project File (*.apr)|*.APR|"
            "ArcView Shape Files (*.shp)|*.SHP|"
            "Autocad (*.dxf)|*.DXF|"
            "Binary Terrian Grid (*.bt)|*.BT|"
            "CADRG (*.toc)|*.TOC|"
            "Census 2000 TIGER/Line (*.rt1)|*.RT1|"
            "Digital Elevation Model (ASCII GRID or SPOT) (*.dem)|*.DEM|"
            "Digital Line Graphs DLG (*.dlg;*.opt)|*.DLG;*.OPT|"
            "Digital Terrain Elevation Data (*.dt0;*.dt1;*.dt2)|*.DT0;*.DT1;*.DT2|"
            "Enhanced Compressed Wavelet (*.ecw)|*.ECW|"
            "ERDAS IMAGINE Image File Format (*.img)|*.IMG|"
            "Geographic Data Files (*.gdf)|*.GDF|"
            "Geographic Markup Language (*.gml;*.xml)|*.GML;*.XML|"
            "Google Earth Keyhole Markup Language (*.kml)|*.KML|"
            "GPS Exchange Format (*.gpx)|*.GPX|"
            "Graphic Interchange Format (*.gif)|*.GIF|"
            "JPEG 2000 (*.jp2;*.j2k;*.jpf;*.jpx;*.jpc)|*.JP2;*.J2K;*.JPF;*.JPX;*.JPC|"
            "JPEG File Interchange Format (*.jpg;*.jpeg)|*.JPG;*.JPEG|"
            "Lizardtech MrSID (*.sid)|*.SID|"
            "MapInfo Interchange (*.mif)|*.MIF|"
            "MapInfo Native Format (*.tab)|*.TAB|"
            "MapInfo WorkFile (*.wor)|*.WOR|"
            "Microstation Native Format (*.dgn)|*.DGN|"
            "Portable Network Graphic (*.png)|*.PNG|"
            "RodadUVO PixelStore (*.kvzps)|*.KVZPS|"
            "RodadUVO Project File (*.kvzgp)|*.KVZGP|"
            "RodadUVO SQL Layer (*.kvzls)|*.KVZLS|"
            "SDTS Raster Profile and Extensions (*.ddf)|*.DDF|"
            "SDTS Topological Vector Profile (*.ddf)|*.DDF|"
            "SPOT Binary In-line Format (*.bil)|*.BIL|"
            "Tag Image File Format (*.tif;*.tiff)|*.TIF;*.TIFF|"
            "Vector Product Format VPF (*.lft;*.pft;*.tft)|*.LFT;*.PFT;*.TFT|"
            "Window Bitmap (*.bmp)|*.BMP|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeAll}, true, false),
            "ArcView Shape Files (*.shp)|*.SHP|"
            "Autocad (*.dxf)|*.DXF|"
            "Digital Line Graphs (*.opt)|*.OPT|"
            "Geographic Markup Language (*.gml)|*.GML|"
            "Geographic Markup Language (*.xml)|*.XML|"
            "Google Earth Keyhole Markup Language (*.kml)|*.KML|"
            "GPS Exchange Format (*.gpx)|*.GPX|"
            "JPEG File Interchange Format (*.jpg)|*.JPG|"
            "MapInfo Interchange (*.mif)|*.MIF|"
            "Portable Network Graphic (*.png)|*.PNG|"
            "RodadUVO PixelStore (*.kvzps)|*.KVZPS|"
            "RodadUVO Project File (*.kvzgp)|*.KVZGP|"
            "RodadUVO SQL Layer (*.kvzls)|*.KVZLS|"
            "Tag Image File Format (*.tif)|*.TIF|"
            "Window Bitmap (*.bmp)|*.BMP|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypePixel}, true, false),
            "JPEG File Interchange Format (*.jpg)|*.JPG|"
            "Portable Network Graphic (*.png)|*.PNG|"
            "RodadUVO PixelStore (*.kvzps)|*.KVZPS|"
            "Tag Image File Format (*.tif)|*.TIF|"
            "Window Bitmap (*.bmp)|*.BMP|");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeGrid}, true, false), "");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeProject}, true, true), ".KVZGP=RodadUVO Project File|\r\n");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeVector}, true, true),
            ".MIF=MapInfo Interchange|\r\n.OPT=Digital Line Graphs|\r\n.DXF=Autocad|\r\n"
            ".GML=Geographic Markup Language|\r\n.XML=Geographic Markup Language|\r\n"
            ".KML=Google Earth Keyhole Markup Language|\r\n.GPX=GPS Exchange Format|\r\n"
            ".KVZLS=RodadUVO SQL Layer|\r\n.KVZLS=RodadUVO SQL Layer|\r\n.SHP=ArcView Shape Files|\r\n");
  EXPECT_EQ(GisSupportedFiles({gisFileTypeGrid}, false, false),
            "Common files (*.dem;*.dt0;*.grd)|*.DEM;*.DT0;*.GRD|"
            "All Files (*.*)|*.*|"
            "All Grid Files|*.ADF;*.BT;*.DEM;*.DT0;*.DT1;*.DT2;*.GRD;*.FLT|"
            "Arcinfo Ascii Grid (*.grd)|*.GRD|"
            "Arcinfo Binary Grid (*.adf)|*.ADF|"
            "Arcinfo Float Grid (*.flt)|*.FLT|"
            "Binary Terrian Grid (*.bt)|*.BT|"
            "Digital Elevation Model (ASCII GRID or SPOT) (*.dem)|*.DEM|"
            "Digital Terrain Elevation Data (*.dt0;*.dt1;*.dt2)|*.DT0;*.DT1;*.DT2|");
  // A project path gives no layer: the viewer opens projects itself.
  EXPECT_EQ(GisCreateLayer("", "/nowhere/map.kvzgp"), nullptr);
}

TEST_F(LayerConformance, AnIndexFileThatIsNoRegularFileIsPassedOver) {
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  // Enough shapes that building the index writes far more than a pipe holds:
  // a FIFO at the index's name must not take the writes (and block).
  const fs::path dir = freshDir("rtree_fifo");
  const std::string shp = (dir / "many.shp").string();
  writePoints(shp, 20000);
  for (const char* kind : {"FIFO", "folder", "/dev/zero"}) {
    SCOPED_TRACE(kind);
    const fs::path rtree = shp + ".rtree";
    fs::remove_all(rtree);
    if (std::string(kind) == "FIFO") ASSERT_EQ(::mkfifo(rtree.c_str(), 0600), 0);
    else if (std::string(kind) == "folder") fs::create_directory(rtree);
    else fs::create_symlink("/dev/zero", rtree);
    const auto result = test_support::RunBoundedChild(64ull << 20, 5, [&](std::string& what) {
      try {
        auto l = openLayer(shp);
        auto* v = static_cast<TGIS_LayerVector*>(l.get());
        what = std::to_string(v->GetLastUid()) + (v->getUseRTree() ? " indexed" : "");
      } catch (const std::exception& e) {
        what = e.what();
      }
      return 0;
    });
    EXPECT_EQ(result.Signal, 0) << result.Message;
    EXPECT_EQ(result.Message, "20000");
  }
}

TEST_F(LayerConformance, AnIndexIsNeverCreatedThroughALink) {
  // A link at the index's name that leads nowhere (or to a file elsewhere
  // that does not exist yet) must not make the index write there: the
  // layer works without it.
  const fs::path dir = freshDir("rtree_link");
  const fs::path elsewhere = freshDir("rtree_link_target");
  const std::string shp = (dir / "few.shp").string();
  writePoints(shp, 50);
  const fs::path rtree = shp + ".rtree";
  const fs::path victim = elsewhere / "victim.bin";
  fs::remove_all(rtree);
  fs::create_symlink(victim, rtree);
  auto l = openLayer(shp);
  auto* v = static_cast<TGIS_LayerVector*>(l.get());
  v->setUseRTree(true);
  EXPECT_FALSE(fs::exists(victim)) << "the index was written through the link";
  EXPECT_EQ(v->GetLastUid(), 50);
}

// Filling the list again while other threads make layers: the program and
// its plug-ins may each call the registration at start-up, on any thread.
// A call that finds the list as the last one left it must change nothing,
// or the others read entries being rewritten.
TEST_F(LayerConformance, RegisteringAgainOnOtherThreadsKeepsTheListLayersAreMadeFrom) {
  std::vector<std::string> before;
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) before.push_back(f.name);
  const fs::path dir = fs::temp_directory_path() / ("cc_register_" + std::to_string(::getpid()));
  const std::vector<std::string> exts = {"shp", "mif", "tif", "gml", "dxf", "sid", "png", "dem", "e00"};
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) GisRegisterLayerFormats();
    });
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        const std::string path = (dir / ("absent." + exts[i % exts.size()])).string();
        if (!GisCreateLayer("", path)) ++missing;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(missing.load(), 0) << "a layer was not made while the list was filled again";
  std::vector<std::string> after;
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries()) after.push_back(f.name);
  EXPECT_EQ(after, before);
}
