// The elevation-grid layers (ASCII, Surfer text and float grids,
// band-interleaved files) against GDAL: the raster dump of each fixture made
// by GDAL (tests/data/grids/make_grids.py) equals GDAL's dump of it, from
// the disk and from memory, and so do the real files of each format under
// ../shared/geodata; headers that claim more cells than their file holds
// are refused before anything large is allocated; each grid paints with
// altitude zones and hill shading.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "RasterSupport.h"
#include "TiffTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/exchange/RasterDump.h"
#include "engine/raster/adf/GisLayerADF.h"
#include "engine/raster/bil/GisLayerBIL.h"
#include "engine/raster/bt/GisLayerBT.h"
#include "engine/raster/dted/GisLayerDTED.h"
#include "engine/raster/grd/GisLayerGRD.h"
#include "engine/raster/hfa/GisLayerIMG.h"
#include "engine/raster/usgsdem/GisLayerDEM.h"
#include "platform/OpenInfo.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;
using namespace raster_test;

namespace {

std::string data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
  const std::string t = readText(path);
  return std::vector<uint8_t>(t.begin(), t.end());
}

void registerGrids() {
  GisRegisterLayerGRD();
  GisRegisterLayerFLT();
  GisRegisterLayerBIL();
  GisRegisterLayerDTED();
  GisRegisterLayerBT();
  GisRegisterLayerDEM();
  GisRegisterLayerADF();
  GisRegisterLayerIMG();
}

// The dump with one line replaced (the lines where we differ from GDAL by
// choice, each stated beside its row).
std::string withLine(std::string dump, const std::string& from, const std::string& to) {
  if (from.empty()) return dump;
  for (size_t at = dump.find(from); at != std::string::npos; at = dump.find(from, at + to.size()))
    dump.replace(at, from.size(), to);
  return dump;
}

// A folder of this test process's own, removed at the end.
struct ScratchDir {
  fs::path dir;
  explicit ScratchDir(const std::string& tag) {
    dir = fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

bool haveGdalTools() { return std::system("gdal_translate --version >/dev/null 2>&1") == 0; }

// GDAL's values of one band at the given pixels (gdallocationinfo).
std::vector<double> gdalValues(const std::string& file, int band, const std::vector<std::pair<int, int>>& at) {
  const std::string in = file + ".points", out = file + ".values";
  {
    std::ofstream o(in);
    for (auto [c, r] : at) o << c << " " << r << "\n";
  }
  const std::string cmd = "gdallocationinfo -valonly -b " + std::to_string(band) + " '" + file + "' < '" + in +
                          "' > '" + out + "' 2>/dev/null";
  std::vector<double> v;
  if (std::system(cmd.c_str()) != 0) return v;
  std::ifstream i(out);
  std::string line;
  while (std::getline(i, line)) v.push_back(std::stod(line));
  return v;
}

struct Fixture {
  const char* folder;  // under the test data
  const char* main;
  std::vector<const char*> others;  // the other files of the set, by name
  // GDAL's text and ours where they differ (every occurrence), and why.
  const char* gdalText;
  const char* ourText;
};

// Files without a no-data value: GDAL reports none, the layers keep their
// format's default (32768 for text grids, -9999 for band-interleaved
// files), which no cell of these files holds. A float coverage's missing
// tile: GDAL fills it with the bits of the integer void value read as a
// float (-1.4e-45); the layer leaves it void.
const Fixture fixtures[] = {
    {"grids", "aai_float.asc", {}, "", ""},
    {"grids", "aai_int.grd", {}, "\"nodata\": null,", "\"nodata\": 32768,"},
    {"grids", "surfer.grd", {}, "", ""},
    {"grids", "ehdr_float.flt", {"ehdr_float.hdr"}, "", ""},
    {"grids", "arc_float.flt", {"arc_float.hdr"}, "", ""},
    {"grids", "bil_int16.bil", {"bil_int16.hdr"}, "", ""},
    {"grids", "bil_byte.bil", {"bil_byte.hdr"}, "\"nodata\": null,", "\"nodata\": -9999,"},
    {"grids", "bil_rgb.bil", {"bil_rgb.hdr"}, "", ""},
    {"grids", "n10w004.dt0", {}, "", ""},
    {"grids", "s21w045.dt0", {}, "", ""},
    {"grids", "bt_int16.bt", {}, "", ""},
    {"grids", "bt_float.bt", {}, "", ""},
    {"grids", "usgs_geo.dem", {}, "", ""},
    {"grids", "usgs_utm.dem", {}, "", ""},
    {"aig/ints1", "hdr.adf", {"dblbnd.adf", "sta.adf", "w001001.adf", "w001001x.adf"}, "", ""},
    {"aig/ints2", "hdr.adf", {"dblbnd.adf", "sta.adf", "w001001.adf", "w001001x.adf"}, "", ""},
    {"hfa", "float_raw.img", {}, "", ""},
    {"hfa", "float_rle.img", {}, "", ""},
    {"hfa", "int16_rle.img", {}, "", ""},
    {"hfa", "rgb_rle.img", {}, "", ""},
    {"hfa", "palette.img", {}, "", ""},
    {"hfa", "spill_rgb.img", {"spill_rgb.ige"}, "", ""},
    {"hfa", "bits1.img", {}, "", ""},
    {"hfa", "bits1_rle.img", {}, "", ""},
    {"hfa", "bits2.img", {}, "", ""},
    {"hfa", "bits2_rle.img", {}, "", ""},
    {"hfa", "bits4.img", {}, "", ""},
    {"hfa", "bits4_rle.img", {}, "", ""},
    {"aig/floats", "w001001.adf", {"dblbnd.adf", "sta.adf", "hdr.adf", "w001001x.adf"}, "-1.401298e-45", "null"},
};


}  // namespace

TEST(GridFormats, DumpEqualsGdalFromDiskAndMemory) {
  registerGrids();
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.main);
    const std::string dir = std::string(f.folder) + "/";
    const std::string path = data(dir + f.main);
    // The peer's dump is kept beside the set's first file.
    const std::string peerPath = fs::exists(path + ".gdal.json") ? path + ".gdal.json" : data(dir + "hdr.adf.gdal.json");
    const std::string peer = withLine(readText(peerPath), f.gdalText, f.ourText);
    EXPECT_EQ(raster_dump::Path(path), peer);

    auto mem = std::make_shared<cc::files::MemoryFiles>();
    mem->Add(std::string("/m/") + f.main, readBytes(path));
    for (const char* o : f.others) mem->Add(std::string("/m/") + o, readBytes(data(dir + o)));
    EXPECT_EQ(raster_dump::Path(std::string("/m/") + f.main, mem), peer);
  }
}

// The real files of these formats beside the project, dumped by GDAL now.
std::string gdalDump(const std::string& path, bool valuesOnly = false) {
  const std::string script = std::string(CC_TEST_DATA) + "/../engine/formats/exchange/gdal_raster_dump.py";
  // A name of this process's own: test programs run side by side.
  const std::string out =
      (fs::temp_directory_path() / ("grid_real_" + std::to_string(::getpid()) + ".json")).string();
  const std::string cmd = std::string(valuesOnly ? "GDAL_RASTER_DUMP_GRID=1 " : "") + "/usr/bin/python3 '" +
                          script + "' '" + path + "' > '" + out + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  const std::string text = ok ? readText(out) : "GDAL failed on " + path;
  std::remove(out.c_str());
  return text;
}

TEST(GridFormats, RealFilesEqualGdal) {
  registerGrids();
  const fs::path geo = fs::path(CC_TEST_DATA) / "../../../shared/geodata";
  if (!fs::exists(geo / "asc")) GTEST_SKIP() << "no ../shared/geodata";
  if (std::system("/usr/bin/python3 -c 'import osgeo' 2>/dev/null") != 0) GTEST_SKIP() << "no GDAL for python3";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(geo / "asc")) {
    SCOPED_TRACE(e.path().string());
    // Neither file names a no-data value: GDAL has none, the layer keeps
    // 32768, which neither holds.
    EXPECT_EQ(raster_dump::Path(e.path().string()),
              withLine(gdalDump(e.path().string()), "\"nodata\": null,", "\"nodata\": 32768,"));
    ++seen;
  }
  // The binary grid coverage, opened at any of its files. It carries a
  // colour file (.clr) that the layer does not read: GDAL is asked for the
  // values, which it reads as bytes with 255 as void; the layer keeps the
  // integer grid's void value (no cell is void).
  for (const char* name : {"hdr.adf", "w001001.adf", "dblbnd.adf"}) {
    const std::string p = (geo / "aig/aigrid" / name).string();
    if (!fs::exists(p)) continue;
    SCOPED_TRACE(p);
    EXPECT_EQ(raster_dump::Path(p), withLine(gdalDump(p, true), "\"nodata\": 255,", "\"nodata\": -2.147484e+09,"));
    ++seen;
  }
  // The run-length coded float image has no map information and no
  // void value: GDAL places it at (0, 0) - (512, 512) and reports no
  // no-data; the layer leaves the placement to the pixel layer (pixel
  // centres at whole numbers, row 0 at y = 0) and keeps the float
  // default, which no cell holds.
  const std::string img = (geo / "img/float-rle.img").string();
  if (fs::exists(img)) {
    std::string peer = withLine(gdalDump(img), "\"extent\": [0, 0, 512, 512],", "\"extent\": [-0.5, -511.5, 511.5, 0.5],");
    EXPECT_EQ(raster_dump::Path(img), withLine(peer, "\"nodata\": null,", "\"nodata\": -2.147483e+09,"));
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// An ASCII grid whose voids are NaN, as GDAL writes one from a float grid
// with NaN voids ("nan" as the no-data value and in the cells), reads as
// GDAL reads it: the same values, the voids void. GDAL names NaN as its
// no-data value; the layer keeps its own (32768), which no cell holds.
TEST(GridFormats, AsciiGridWithNanVoidsEqualsGdal) {
  registerGrids();
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  if (std::system("/usr/bin/python3 -c 'import osgeo' 2>/dev/null") != 0) GTEST_SKIP() << "no GDAL for python3";
  ScratchDir t("asc_nan");
  const std::string tif = t.path("voids.tif"), asc = t.path("voids.asc");
  const std::string make =
      "/usr/bin/python3 -c \"import sys, numpy as np; from osgeo import gdal; "
      "a = np.fromfunction(lambda y, x: 100.25 + x * 1.5 - y * 0.75, (9, 12)); "
      "a[2:5, 3:7] = np.nan; a[0, 0] = np.nan; a[8, 11] = np.nan; "
      "d = gdal.GetDriverByName('GTiff').Create(sys.argv[1], 12, 9, 1, gdal.GDT_Float32); "
      "d.SetGeoTransform((10, 2, 0, 50, 0, -2)); b = d.GetRasterBand(1); b.SetNoDataValue(float('nan')); "
      "b.WriteArray(a); d = None\" '" + tif + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(("gdal_translate -q -of AAIGrid '" + tif + "' '" + asc + "'").c_str()), 0);
  ASSERT_NE(readText(asc).find("nan"), std::string::npos);
  EXPECT_EQ(raster_dump::Path(asc), withLine(gdalDump(asc), "\"nodata\": null,", "\"nodata\": 32768,"));
  // The same voids in the other float grids GDAL writes with a NaN void
  // value: a NaN void value matches no cell, so the layer keeps its own and
  // the NaN cells are voids (a NaN void value drew them as the lowest height).
  for (const char* f : {"HFA:img", "EHdr:flt"}) {
    const std::string fmt(f, std::strchr(f, ':')), out = t.path(std::string("voids.") + (std::strchr(f, ':') + 1));
    SCOPED_TRACE(fmt);
    ASSERT_EQ(std::system(("gdal_translate -q -of " + fmt + " '" + tif + "' '" + out + "'").c_str()), 0);
    // Each format's own default void value (32768, IMAGINE floats
    // -2147483008) stands where GDAL reports NaN.
    const std::string ours = raster_dump::Path(out);
    const size_t at = ours.find("\"nodata\": ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = ours.substr(at, ours.find('\n', at) - at);
    EXPECT_NE(line, "\"nodata\": null,");
    EXPECT_EQ(ours, withLine(gdalDump(out), "\"nodata\": null,", line));
  }
}

// Header cases GDAL has no say in.
TEST(GridFormats, HeaderVariantsReadAsTheirEquivalents) {
  registerGrids();
  auto open = [](std::shared_ptr<cc::files::MemoryFiles> m, const std::string& p) {
    return raster_dump::Path(p, m);
  };
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Centre and corner headers describe the same grid; DSAA rows start at
  // the bottom; tabs and upper-case keywords are the same.
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/corner.grd", text("ncols 3\nnrows 2\nxllcorner 10\nyllcorner 20\ncellsize 2\n1 2 3\n4 5 6\n"));
  m->Add("/m/centre.grd", text("NCOLS\t3\nNROWS\t2\nXLLCENTER 11\nYLLCENTER 21\nCELLSIZE 2\n1 2 3\n4 5 6\n"));
  m->Add("/m/surfer.grd", text("DSAA\n3 2\n11 15\n21 23\n1 6\n4 5 6\n1 2 3\n"));
  const std::string corner = open(m, "/m/corner.grd");
  EXPECT_NE(corner.find("\"extent\": [10, 20, 16, 24]"), std::string::npos) << corner;
  EXPECT_EQ(open(m, "/m/centre.grd"), corner);
  EXPECT_EQ(open(m, "/m/surfer.grd"), withLine(corner, "\"nodata\": 32768,", "\"nodata\": 1.70141e+38,"));

  // Float grids: MSBFIRST swaps every sample; the no-data cell is void
  // and outside the range.
  const float vals[4] = {1.5f, -9999.0f, 7.25f, -2.0f};
  std::vector<uint8_t> le(16), be(16);
  std::memcpy(le.data(), vals, 16);
  for (int i = 0; i < 16; ++i) be[size_t(i)] = le[size_t(i / 4 * 4 + 3 - i % 4)];
  m->Add("/m/le.flt", le);
  m->Add("/m/le.hdr", text("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\nbyteorder LSBFIRST\n"));
  m->Add("/m/be.flt", be);
  m->Add("/m/be.hdr", text("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\nbyteorder MSBFIRST\n"));
  const std::string flt = open(m, "/m/le.flt");
  EXPECT_EQ(open(m, "/m/be.flt"), flt);
  EXPECT_NE(flt.find("[0, 0, 1.5],\n[1, 0, null],\n[0, 1, 7.25],\n[1, 1, -2]"), std::string::npos) << flt;
  auto l = GisCreateLayer("", "/m/le.flt", m);
  l->UseConfig = false;
  l->Open();
  auto* px = dynamic_cast<TGIS_LayerPixel*>(l.get());
  EXPECT_EQ(px->MinZ, -2.0f);
  EXPECT_EQ(px->MaxZ, 7.25f);

  // Band-interleaved: BYTEORDER M swaps 16-bit samples, I does not; the
  // four-band balance tables; a BIP layout is refused.
  m->Add("/m/m.bil", {0x01, 0x02, 0xFF, 0xFE});
  m->Add("/m/m.hdr", text("BYTEORDER M\nLAYOUT BIL\nNROWS 1\nNCOLS 2\nNBITS 16\n"));
  m->Add("/m/i.bil", {0x02, 0x01, 0xFE, 0xFF});
  m->Add("/m/i.hdr", text("BYTEORDER I\nLAYOUT BIL\nNROWS 1\nNCOLS 2\nNBITS 16\n"));
  const std::string bil = open(m, "/m/m.bil");
  EXPECT_NE(bil.find("[0, 0, 258],\n[1, 0, -2]"), std::string::npos) << bil;
  EXPECT_EQ(open(m, "/m/i.bil"), bil);
  m->Add("/m/four.bil", {100, 100, 100, 100});
  m->Add("/m/four.hdr", text("LAYOUT BIL\nNROWS 1\nNCOLS 1\nNBANDS 4\nNBITS 8\n"));
  EXPECT_NE(open(m, "/m/four.bil").find("[0, 0, \"#efffff\"]"), std::string::npos);
  m->Add("/m/bip.bil", {1, 2, 3, 4});
  m->Add("/m/bip.hdr", text("LAYOUT BIP\nNROWS 2\nNCOLS 2\nNBITS 8\n"));
  EXPECT_THROW(open(m, "/m/bip.bil"), EGIS_Exception);
  // A float file without its header is no grid.
  m->Add("/m/alone.flt", le);
  EXPECT_THROW(open(m, "/m/alone.flt"), EGIS_Exception);
}

// Text grids read with a viewer report their progress ("Reading ..." while
// they read, a shake before every thousandth value with the position in
// the file); an abort keeps what was read, leaves the rest 0, and the layer
// opens.
TEST(GridFormats, AsciiGridReportsProgressAndStopsOnAbort) {
  registerGrids();
  std::string text = "ncols 50\nnrows 60\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  for (int i = 0; i < 3000; ++i) text += "7 ";
  for (bool abortAtSecond : {false, true}) {
    SCOPED_TRACE(abortAtSecond);
    auto m = std::make_shared<cc::files::MemoryFiles>();
    m->Add("/m/g.grd", std::vector<uint8_t>(text.begin(), text.end()));
    BitmapViewer bv(40, 30);
    std::vector<std::pair<int32_t, int32_t>> shakes;
    std::vector<std::string> texts;
    bv.v->OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
      if (pos < 0) return;  // the release
      texts.push_back(bv.v->getBusyText());
      shakes.push_back({pos, end});
      if (abortAtSecond && shakes.size() == 3) abort = true;  // the prepare, then two shakes
    };
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", "/m/g.grd", m);
    auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
    ASSERT_TRUE(g);
    g->UseConfig = false;
    g->Name = "g";
    bv.v->Add(l.release());
    EXPECT_FALSE(bv.v->getIsBusy());
    ASSERT_EQ(shakes.size(), abortAtSecond ? 3u : 4u);
    EXPECT_EQ(shakes[0], (std::pair<int32_t, int32_t>{0, 100}));  // the prepare
    for (size_t i = 1; i < shakes.size(); ++i) {
      EXPECT_EQ(texts[i], "Reading \"g\"");
      EXPECT_EQ(shakes[i].second, int32_t(text.size()));
      EXPECT_GT(shakes[i].first, i > 1 ? shakes[i - 1].first : 0);
    }
    std::vector<double> v;
    ASSERT_TRUE(g->getNativeValue(TPoint{49, 19}, v));  // value 1000
    EXPECT_EQ(v[0], 7);
    ASSERT_TRUE(g->getNativeValue(TPoint{0, 20}, v));  // value 1001
    EXPECT_EQ(v[0], abortAtSecond ? 0 : 7);
    EXPECT_EQ(g->BitHeight, 60);
  }
}

// A text grid of two read chunks (the reader takes 1 MB at a time, a
// small file no more than it holds): every value comes back, numbers of
// every width falling across each chunk's end, from the disk and from
// memory.
TEST(GridFormats, AsciiGridOfManyChunksKeepsEveryValue) {
  registerGrids();
  const int32_t cols = 700, rows = 600;
  std::string text = "ncols 700\r\nnrows 600\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\n";
  std::vector<float> expected;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int32_t v = int32_t((int64_t(r) * cols + c) * 7919 % 1000003) >> (c % 20);
      expected.push_back(float(v));
      text += std::to_string(v);
      text += c % 3 == 0 ? " " : c % 3 == 1 ? "\t" : "  ";
    }
    text += "\r\n";
  }
  ASSERT_GT(text.size(), size_t(1) << 20);
  const fs::path dir = fs::path(CC_BINARY_DIR) / "test-tmp" / "raster" / "grid-chunks";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream((dir / "g.asc").string(), std::ios::binary) << text;
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/g.asc", std::vector<uint8_t>(text.begin(), text.end()));
  for (const auto& [path, source] : {std::pair<std::string, std::shared_ptr<const cc::files::FileSource>>{
                                         (dir / "g.asc").string(), nullptr},
                                     {"/m/g.asc", m}}) {
    SCOPED_TRACE(path);
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, source);
    auto* g = dynamic_cast<TGIS_LayerGRD*>(l.get());
    ASSERT_TRUE(g);
    g->UseConfig = false;
    g->Open();
    ASSERT_EQ(g->BitWidth, cols);
    ASSERT_EQ(g->BitHeight, rows);
    ASSERT_EQ(g->Grid.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      if (g->Grid[i] != expected[i] && differing++ == 0) ADD_FAILURE() << "cell " << i << ": " << g->Grid[i];
    EXPECT_EQ(differing, 0u);
  }
}

// Text grids shorter than their header declares are refused naming the
// file (their missing cells would read as valid elevations); a Surfer
// header whose zhi is the blanking value gives the range of the values; a
// Surfer grid's caption is the text grids' own; ".agr" is registered.
TEST(GridFormats, TextGridHeadersAgainstTheirValues) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  auto add = [&](const std::string& name, const std::string& t) {
    m->Add("/m/" + name, std::vector<uint8_t>(t.begin(), t.end()));
  };
  const std::string arc = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  const struct {
    const char* name;
    std::string text;
    bool opens;
  } cases[] = {
      {"whole.grd", arc + "1 2 3\n4 5 6\n", true},
      {"short.grd", arc + "1 2 3\n4 5\n", false},
      {"header_only.grd", arc, false},
      {"short.agr", arc + "1 2 3\n", false},
      {"whole_surfer.grd", "DSAA\n3 2\n0 2\n0 1\n1 6\n1 2 3\n4 5 6\n", true},
      {"short_surfer.grd", "DSAA\n3 2\n0 2\n0 1\n1 6\n1 2 3\n4 5\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add(c.name, c.text);
    try {
      raster_dump::Path(std::string("/m/") + c.name, m);
      EXPECT_TRUE(c.opens);
    } catch (const EGIS_Exception& e) {
      EXPECT_FALSE(c.opens) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("0034 ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }

  add("blank.grd", "DSAA\n3 2\n0 2\n0 1\n-4 1.70141e38\n1 2 1.70141e38\n4 -4 6\n");
  auto l = GisCreateLayer("", "/m/blank.grd", m);
  l->UseConfig = false;
  l->Open();
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
  EXPECT_EQ(g->MinZ, -4.0f);
  EXPECT_EQ(g->MaxZ, 6.0f);
  std::vector<double> v;
  EXPECT_FALSE(g->getNativeValue(TPoint{2, 1}, v)) << "a blank cell";
  EXPECT_EQ(l->FileInfo, "Arc/Info ASCII Grid Format (GRD)\r\n3 x 2");

  const TGIS_LayerFormat* grd = nullptr;
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries())
    if (f.name == "GRD") grd = &f;
  ASSERT_TRUE(grd);
  EXPECT_NE(std::find(grd->extensions.begin(), grd->extensions.end(), "AGR"), grd->extensions.end());
  add("x.agr", arc + "1 2 3\n4 5 6\n");
  EXPECT_NE(dynamic_cast<TGIS_LayerGRD*>(GisCreateLayer("", "/m/x.agr", m).get()), nullptr);
}

// Every grid layer's open time is the file's date in the engine's day
// count, as every layer's.
TEST(GridFormats, OpenTimeIsTheFilesDate) {
  registerGrids();
  for (const char* f : {"grids/aai_float.asc", "grids/surfer.grd", "grids/arc_float.flt", "grids/bil_int16.bil",
                        "grids/n10w004.dt0", "grids/bt_int16.bt", "grids/usgs_geo.dem", "hfa/rgb_rle.img",
                        "hfa/float_raw.img", "aig/ints1/hdr.adf"}) {
    SCOPED_TRACE(f);
    auto l = GisCreateLayer("", data(f));
    ASSERT_TRUE(l);
    l->UseConfig = false;
    l->Open();
    const double age = GisFileAge(l->Path);
    ASSERT_GT(age, 40000);
    EXPECT_NEAR(l->OpenTime, age, 1e-6);
  }
}

// A USGS DEM's coordinates take their units from the ground-units code
// (arc-seconds and radians as degrees), as GDAL gives them; the elevation
// units code sets only the elevations' units.
TEST(GridFormats, DemUnitsFromTheGroundUnitsCode) {
  registerGrids();
  const bool gdal = std::system("/usr/bin/python3 -c 'import osgeo' 2>/dev/null") == 0;
  if (!gdal) std::printf("[  NOTE    ] no GDAL for python3: DEM units not compared with GDAL\n");
  ScratchDir t("dem_units");
  const std::string utm = readText(data("grids/usgs_utm.dem"));
  auto patched = [&](size_t at, const char* code) {
    std::string d = utm;
    d.replace(at, 6, code);
    return d;
  };
  const struct {
    const char* name;
    std::string text;
    TGIS_UnitsType units, zunits;
    const char* gdalUnits;
  } cases[] = {
      {"geo.dem", readText(data("grids/usgs_geo.dem")), gisUnitsTypeDegreeDecimal, gisUnitsTypeMeter, "degree"},
      {"utm.dem", utm, gisUnitsTypeMeter, gisUnitsTypeMeter, "metre"},
      {"utm_feet_heights.dem", patched(534, "     1"), gisUnitsTypeMeter, gisUnitsTypeFoot, "metre"},
      {"utm_feet.dem", patched(528, "     1"), gisUnitsTypeFoot, gisUnitsTypeMeter, "Foot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t.path(c.name);
    std::ofstream(path, std::ios::binary) << c.text;
    auto l = GisCreateLayer("", path);
    auto* d = dynamic_cast<TGIS_LayerDEM*>(l.get());
    ASSERT_TRUE(d);
    d->UseConfig = false;
    d->Open();
    EXPECT_EQ(d->Units.getUnits(), c.units);
    EXPECT_EQ(d->ZUnits.getUnits(), c.zunits);
    if (!gdal) continue;
    const std::string out = path + ".units";
    const std::string cmd = "/usr/bin/python3 -c \"from osgeo import gdal, osr; import sys; "
                            "s = osr.SpatialReference(wkt=gdal.Open(sys.argv[1]).GetProjection()); "
                            "print('degree' if s.IsGeographic() else s.GetLinearUnitsName())\" '" +
                            path + "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // GDAL names the US survey foot; the layer's feet are international
    // ones (the Part's units have no survey foot).
    EXPECT_EQ(readText(out).find(c.gdalUnits), 0u) << readText(out);
  }
}

// Byte counts of a band-interleaved header that no file can hold (2^63 and
// more included) are refused before they become integers.
TEST(GridFormats, BilHugeByteCountsAreRefused) {
  registerGrids();
  const std::string base = "LAYOUT BIL\nNROWS 2\nNCOLS 2\nNBITS 8\n";
  for (const char* line : {"SKIPBYTES 9223372036854775808\n", "SKIPBYTES 1e30\n", "TOTALROWBYTES 18446744073709551616\n",
                           "BANDROWBYTES 9.3e18\n", "SKIPBYTES 2000000000000\n"}) {
    SCOPED_TRACE(line);
    auto m = std::make_shared<cc::files::MemoryFiles>();
    m->Add("/m/b.bil", {1, 2, 3, 4});
    const std::string hdr = base + line;
    m->Add("/m/b.hdr", std::vector<uint8_t>(hdr.begin(), hdr.end()));
    try {
      raster_dump::Path("/m/b.bil", m);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind("0034 ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("b.bil"), std::string::npos) << e.what();
    }
  }
}

// A float grid's or band-interleaved file's .hdr cut inside a keyword line
// (the last line only the start of a keyword, or a keyword without its
// value) is refused naming the header: its byte order, placement or
// no-data value would silently take their defaults. A band-interleaved
// header whose bands do not fit the data file is refused naming the data
// file. A header whose last line lacks only its line end opens. We differ
// from GDAL (gdalinfo), which opens the cut headers with those defaults
// (little-endian samples, no no-data value, a row origin of 1); like us it
// refuses 2000000000 bands ("Invalid band count"), and it fails reading the
// rows of bands the file lacks ("Failed to read scanline").
TEST(GridFormats, HeadersCutShortAreRefused) {
  registerGrids();
  const std::string flt = readText(data("grids/arc_float.hdr"));
  const std::string bil = readText(data("grids/bil_int16.hdr"));
  const std::string rgb = readText(data("grids/bil_rgb.hdr"));
  auto upTo = [](const std::string& text, const std::string& mark, size_t extra) {
    const size_t at = text.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    return text.substr(0, at + extra);
  };
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;    // of the data file; the header is the same name with .hdr
    const char* data;    // the fixture whose samples it holds
    std::string header;
    const char* named;   // the file the error names: "" opens as the fixture
  } cases[] = {
      {"flt_whole.flt", "grids/arc_float.flt", flt, ""},
      {"flt_no_last_line_end.flt", "grids/arc_float.flt", flt.substr(0, flt.size() - 1), ""},
      {"flt_in_nodata.flt", "grids/arc_float.flt", upTo(flt, "NODATA_value", 7), "flt_in_nodata.hdr"},
      {"flt_nodata_without_value.flt", "grids/arc_float.flt", upTo(flt, "NODATA_value", 14), "flt_nodata_without_value.hdr"},
      {"flt_byteorder_without_value.flt", "grids/arc_float.flt", upTo(flt, "byteorder", 9),
       "flt_byteorder_without_value.hdr"},
      {"flt_in_yllcorner.flt", "grids/arc_float.flt", upTo(flt, "yllcorner", 4), "flt_in_yllcorner.hdr"},
      {"flt_in_byteorder_value.flt", "grids/arc_float.flt", upTo(flt, "MSBFIRST", 4), "flt_in_byteorder_value.hdr"},
      {"bil_whole.bil", "grids/bil_int16.bil", bil, ""},
      {"bil_no_last_line_end.bil", "grids/bil_int16.bil", bil.substr(0, bil.size() - 1), ""},
      {"bil_in_ulymap.bil", "grids/bil_int16.bil", upTo(bil, "ULYMAP", 4), "bil_in_ulymap.hdr"},
      {"bil_ulymap_without_value.bil", "grids/bil_int16.bil", upTo(bil, "ULYMAP", 6), "bil_ulymap_without_value.hdr"},
      {"bil_nodata_without_value.bil", "grids/bil_int16.bil", upTo(bil, "NODATA", 6), "bil_nodata_without_value.hdr"},
      {"bil_in_byteorder.bil", "grids/bil_int16.bil", "BYTEO", "bil_in_byteorder.hdr"},
      {"bil_in_pixeltype_value.bil", "grids/bil_int16.bil", upTo(bil, "SIGNEDINT", 3), "bil_in_pixeltype_value.hdr"},
      {"bil_huge_bands.bil", "grids/bil_int16.bil", replaced(bil, "NBANDS         1", "NBANDS         2000000000"),
       "bil_huge_bands.bil"},
      {"bil_huge_bands_one_row.bil", "grids/bil_byte.bil",
       replaced(replaced(replaced(readText(data("grids/bil_byte.hdr")), "NBANDS         1", "NBANDS         2000000000"),
                         "NROWS          29", "NROWS          1"),
                "TOTALROWBYTES  37\n", ""),
       "bil_huge_bands_one_row.bil"},
      {"bil_two_bands.bil", "grids/bil_int16.bil", replaced(bil, "NBANDS         1", "NBANDS         2"),
       "bil_two_bands.bil"},
      {"rgb_four_bands.bil", "grids/bil_rgb.bil", replaced(rgb, "NBANDS         3", "NBANDS         4"),
       "rgb_four_bands.bil"},
      // A number cut before its first digit, on the last line, is no
      // number: the no-data value or placement would take its default.
      {"bil_nodata_minus.bil", "grids/bil_int16.bil", upTo(bil, "NODATA", 16), "bil_nodata_minus.hdr"},
      {"bil_ulymap_dot.bil", "grids/bil_int16.bil", upTo(bil, "ULYMAP", 15) + ".", "bil_ulymap_dot.hdr"},
      {"flt_nodata_minus.flt", "grids/arc_float.flt", upTo(flt, "NODATA_value", 15), "flt_nodata_minus.hdr"},
      {"flt_yllcorner_minus.flt", "grids/arc_float.flt", upTo(flt, "yllcorner", 14) + "-", "flt_yllcorner_minus.hdr"},
      {"flt_cellsize_dot.flt", "grids/arc_float.flt", upTo(flt, "cellsize", 14) + ".", "flt_cellsize_dot.hdr"},
      // Nor is a word in any line a number.
      {"bil_xdim_word.bil", "grids/bil_int16.bil", replaced(bil, "XDIM           30", "XDIM           thirty"),
       "bil_xdim_word.hdr"},
      {"flt_nodata_word.flt", "grids/arc_float.flt", replaced(flt, "NODATA_value  -9999", "NODATA_value  none"),
       "flt_nodata_word.hdr"},
  };
  auto m = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/m/") + c.name;
    m->Add(path, readBytes(data(c.data)));
    m->Add(GetPathNoExt(path) + ".hdr", std::vector<uint8_t>(c.header.begin(), c.header.end()));
    try {
      const std::string dump = raster_dump::Path(path, m);
      EXPECT_FALSE(*c.named) << "opened";
      EXPECT_EQ(dump, readText(data(std::string(c.data) + ".gdal.json")));
    } catch (const EGIS_Exception& e) {
      EXPECT_TRUE(*c.named) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("0034 ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string("/m/") + c.named), std::string::npos) << e.what();
    }
  }
  // A no-data value that is not finite, as GDAL writes it ("nan", "-inf"),
  // is a number: the header opens.
  for (const char* nd : {"nan", "-inf", "INF"}) {
    SCOPED_TRACE(nd);
    m->Add("/m/nonfinite.bil", readBytes(data("grids/bil_int16.bil")));
    const std::string h = replaced(bil, "NODATA         -32768", std::string("NODATA         ") + nd);
    m->Add("/m/nonfinite.hdr", std::vector<uint8_t>(h.begin(), h.end()));
    EXPECT_NO_THROW(raster_dump::Path("/m/nonfinite.bil", m));
  }
}

// DTED samples are signed magnitudes; the void post is no value and is left
// out of the range.
TEST(GridFormats, DtedSamplesAreSignedMagnitudes) {
  EXPECT_EQ(TGIS_LayerDTED::decodeSample(0x80, 0x05), -5.0f);
  EXPECT_EQ(TGIS_LayerDTED::decodeSample(0x22, 0x90), 8848.0f);
  EXPECT_EQ(TGIS_LayerDTED::decodeSample(0xFF, 0xFF), -32767.0f);
  registerGrids();
  auto l = GisCreateLayer("", data("grids/n10w004.dt0"));
  l->UseConfig = false;
  l->Open();
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
  std::vector<double> v;
  EXPECT_TRUE(g->getNativeValue(TPoint{60, 60}, v));
  EXPECT_EQ(v[0], 8848);
  EXPECT_FALSE(g->getNativeValue(TPoint{5, 15}, v)) << "a void post";
  EXPECT_EQ(g->MaxZ, 8848.0f);
  EXPECT_EQ(g->MinZ, -170.0f);  // the south-west post, not the void
  // Rows read upwards and downwards through the transposed block agree.
  std::vector<float> down(121), up(121);
  for (int r = 0; r < 121; ++r) {
    ASSERT_EQ(g->getNativeLine(down, r, 0, 121), 121);
    ASSERT_EQ(g->getNativeLine(up, 120 - r, 0, 121), 121);
    ASSERT_EQ(g->getNativeLine(up, r, 0, 121), 121);
    ASSERT_EQ(up, down) << r;
  }
}

// The vertical scale of a binary terrain header multiplies the elevations
// (metres per stored unit); void cells stay void.
TEST(GridFormats, BtVerticalScaleMultipliesElevations) {
  registerGrids();
  std::vector<uint8_t> bytes = readBytes(data("grids/bt_int16.bt"));
  const float half = 0.5f;
  std::memcpy(bytes.data() + 62, &half, 4);
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/half.bt", bytes);
  auto l = GisCreateLayer("", "/m/half.bt", m);
  l->UseConfig = false;
  l->Open();
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
  std::vector<double> v;
  ASSERT_TRUE(g->getNativeValue(TPoint{0, 28}, v));
  EXPECT_EQ(v[0], 37 / 2.0);  // the south-west corner, 37 stored
  ASSERT_TRUE(g->getNativeValue(TPoint{0, 0}, v));
  EXPECT_EQ(v[0], -25 / 2.0);  // the north-west corner
  EXPECT_FALSE(g->getNativeValue(TPoint{30, 3}, v)) << "void";
}

// A binary terrain grid may hold 4-byte integers (data size 4, float flag
// 0), as GDAL writes them for Int32 data: they read as integers, not as the
// bits of floats, and values beyond 16 bits keep their size.
TEST(GridFormats, BtFourByteIntegers) {
  registerGrids();
  const std::vector<uint8_t> small = readBytes(data("grids/bt_int16.bt"));
  ASSERT_GT(small.size(), 256u);
  std::vector<uint8_t> wide(small.begin(), small.begin() + 256);
  const int16_t four = 4, integer = 0;
  std::memcpy(wide.data() + 18, &four, 2);
  std::memcpy(wide.data() + 20, &integer, 2);
  for (size_t at = 256; at + 2 <= small.size(); at += 2) {
    int16_t v;
    std::memcpy(&v, small.data() + at, 2);
    int32_t w = v == -32768 ? -32768 : int32_t(v) * 1000;
    wide.resize(wide.size() + 4);
    std::memcpy(wide.data() + wide.size() - 4, &w, 4);
  }
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/narrow.bt", small);
  m->Add("/m/wide.bt", wide);
  auto open = [&](const char* path) {
    auto l = GisCreateLayer("", path, m);
    l->UseConfig = false;
    l->Open();
    return l;
  };
  auto n = open("/m/narrow.bt");
  auto w = open("/m/wide.bt");
  auto* gn = dynamic_cast<TGIS_LayerPixel*>(n.get());
  auto* gw = dynamic_cast<TGIS_LayerPixel*>(w.get());
  ASSERT_TRUE(gn && gw);
  for (const TPoint p : {TPoint{0, 28}, TPoint{0, 0}, TPoint{36, 0}, TPoint{18, 14}}) {
    SCOPED_TRACE(testing::Message() << p.X << "," << p.Y);
    std::vector<double> a, b;
    ASSERT_TRUE(gn->getNativeValue(p, a));
    ASSERT_TRUE(gw->getNativeValue(p, b));
    EXPECT_EQ(b[0], a[0] * 1000);
  }
  std::vector<double> v;
  EXPECT_FALSE(gw->getNativeValue(TPoint{30, 3}, v)) << "void";
  EXPECT_NE(w->FileInfo.find("integers"), std::string::npos) << w->FileInfo;
}

// USGS DEM: exponents written with D; a .dem with a .hdr beside it is a
// band-interleaved file; profiles in lines read as in 1024-byte blocks.
TEST(GridFormats, DemVariants) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  std::string dem = readText(data("grids/usgs_utm.dem"));
  // The vertical resolution written as 0.100000D+01 reads as 1.
  dem.replace(840, 12, "0.100000D+01");
  m->Add("/m/d.dem", std::vector<uint8_t>(dem.begin(), dem.end()));
  const std::string blocked = raster_dump::Path("/m/d.dem", m);
  EXPECT_EQ(blocked, readText(data("grids/usgs_utm.dem.gdal.json")));
  // Each 1024-byte block on a line of its own, its fill cut off.
  std::string lines = dem.substr(0, 1024) + "\n";
  for (size_t at = 1024; at < dem.size(); at += 1024) {
    std::string block = dem.substr(at, 1024);
    while (!block.empty() && block.back() == ' ') block.pop_back();
    lines += block + "\r\n";
  }
  m->Add("/m/lines.dem", std::vector<uint8_t>(lines.begin(), lines.end()));
  EXPECT_EQ(raster_dump::Path("/m/lines.dem", m), blocked);

  // Corners a hair off the post lattice, as GDAL writes them from a grid
  // whose origin is not a whole number of posts: the same rows and extent.
  std::string geo = readText(data("grids/usgs_geo.dem"));
  geo.replace(546, 192,
              "  -1.440000000000121D+04   3.599999999999879D+04  -1.440000000000121D+04   "
              "3.959999999999735D+04  -1.080000000000265D+04   3.959999999999735D+04  "
              "-1.080000000000265D+04   3.599999999999879D+04");
  m->Add("/m/geo.dem", std::vector<uint8_t>(geo.begin(), geo.end()));
  EXPECT_EQ(raster_dump::Path("/m/geo.dem", m), readText(data("grids/usgs_geo.dem.gdal.json")));

  m->Add("/m/b.dem", readBytes(data("grids/bil_int16.bil")));
  m->Add("/m/b.hdr", readBytes(data("grids/bil_int16.hdr")));
  auto l = GisCreateLayer("", "/m/b.dem", m);
  EXPECT_NE(dynamic_cast<TGIS_LayerBIL*>(l.get()), nullptr);
  EXPECT_EQ(raster_dump::Path("/m/b.dem", m), readText(data("grids/bil_int16.bil.gdal.json")));
}

// Models GDAL writes from grids whose origin is a whole number of posts
// (a geographic one's posts then lie half an arc-second step off the
// multiples of the step, as do its corners): the same size, extent and
// values as GDAL reads back.
TEST(GridFormats, DemsMadeByGdalEqualGdal) {
  registerGrids();
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  if (std::system("/usr/bin/python3 -c 'import osgeo' 2>/dev/null") != 0) GTEST_SKIP() << "no GDAL for python3";
  ScratchDir t("dem_gdal");
  const struct {
    const char* name;
    const char* srs;
    int w, h;
    const char* origin;  // xllcorner, yllcorner, cellsize
  } cases[] = {
      {"geo_half", "EPSG:4326", 60, 40, "xllcorner -100\nyllcorner 45.1666666666666667\ncellsize 0.0083333333333333333\n"},
      {"geo_30s_tall", "EPSG:4326", 7, 23, "xllcorner 12.5\nyllcorner -3\ncellsize 0.0083333333333333333\n"},
      {"utm", "EPSG:32618", 31, 17, "xllcorner 500000\nyllcorner 4100000\ncellsize 30\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asc = fmt::format("ncols {}\nnrows {}\n{}NODATA_value -9999\n", c.w, c.h, c.origin);
    for (int r = 0; r < c.h; ++r) {
      for (int col = 0; col < c.w; ++col)
        asc += fmt::format("{} ", (r * 7 + col) % 11 == 3 ? -9999 : 100 + 3 * col + 7 * r);
      asc += "\n";
    }
    const std::string src = t.path(std::string(c.name) + ".asc"), dem = t.path(std::string(c.name) + ".dem");
    std::ofstream(src) << asc;
    ASSERT_EQ(std::system(fmt::format("gdal_translate -q -a_srs {} -of USGSDEM '{}' '{}'", c.srs, src, dem).c_str()), 0);
    EXPECT_EQ(raster_dump::Path(dem), gdalDump(dem));
  }
}

namespace {

// GDAL's computed range of band 1 (gdalinfo -mm).
std::pair<double, double> gdalMinMax(const std::string& file) {
  const std::string out = file + ".mm";
  if (std::system(("gdalinfo -mm '" + file + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return {0, -1};
  const std::string text = readText(out);
  const size_t at = text.find("Computed Min/Max=");
  if (at == std::string::npos) return {0, -1};
  const std::string v = text.substr(at + 17, text.find('\n', at) - at - 17);
  return {std::stod(v.substr(0, v.find(','))), std::stod(v.substr(v.find(',') + 1))};
}

}  // namespace

// Grids of one viewer share their range of heights, each in its own
// heights' units: a geographic DEM (degrees), a DEM placed in feet with
// heights in metres, and one with heights in feet, each beside a metre
// GeoTIFF. The ranges meet in metres through the heights' units, never the
// coordinates'. GDAL computes each file's own range.
TEST(GridFormats, DemSharesHeightsInItsOwnUnits) {
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  registerGrids();
  GisRegisterLayerTIFF();
  ScratchDir t("dem_share");
  const int W = 12, H = 9;
  auto ascii = [&](const char* origin, double low, double step) {
    std::string a = fmt::format("ncols {}\nnrows {}\n{}", W, H, origin);
    for (int r = 0; r < H; ++r) {
      for (int c = 0; c < W; ++c) a += fmt::format("{} ", low + step * (r * W + c));
      a += "\n";
    }
    return a;
  };
  // The metre GeoTIFF: 100 .. 547.5.
  const double tiffStep = 447.5 / (W * H - 1);
  std::ofstream(t.path("m.asc")) << ascii("xllcorner 500000\nyllcorner 4100000\ncellsize 30\n", 100, tiffStep);
  ASSERT_EQ(std::system(("gdal_translate -q -ot Float32 -a_srs EPSG:32618 '" + t.path("m.asc") + "' '" +
                         t.path("m.tif") + "'").c_str()), 0);
  // The DEMs: whole heights 100 .. 400 (the format keeps whole units).
  const double demStep = 300.0 / (W * H - 1);
  std::ofstream(t.path("geo.asc")) << ascii("xllcorner -100\nyllcorner 45\ncellsize 0.0083333333333333333\n", 100, demStep);
  std::ofstream(t.path("utm.asc")) << ascii("xllcorner 500000\nyllcorner 4100000\ncellsize 30\n", 100, demStep);
  ASSERT_EQ(std::system(("gdal_translate -q -ot Int16 -a_srs EPSG:4326 -of USGSDEM '" + t.path("geo.asc") + "' '" +
                         t.path("geo.dem") + "'").c_str()), 0);
  ASSERT_EQ(std::system(("gdal_translate -q -ot Int16 -a_srs EPSG:32618 -of USGSDEM '" + t.path("utm.asc") + "' '" +
                         t.path("utm.dem") + "'").c_str()), 0);
  const auto [tiffLow, tiffHigh] = gdalMinMax(t.path("m.tif"));
  ASSERT_NEAR(tiffLow, 100, 1e-3);
  ASSERT_NEAR(tiffHigh, 547.5, 1e-3);
  const std::string utm = readText(t.path("utm.dem"));
  auto patched = [&](const std::string& name, size_t at, const char* code) {
    std::string d = utm;
    d.replace(at, 6, code);
    std::ofstream(t.path(name), std::ios::binary) << d;
    return name;
  };
  const struct {
    std::string dem;
    double metresPerHeight;  // of the DEM's heights
  } cases[] = {
      {"geo.dem", 1},
      {patched("feet_ground.dem", 528, "     1"), 1},
      {patched("feet_heights.dem", 534, "     1"), 0.3048},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dem);
    const auto [demLow, demHigh] = gdalMinMax(t.path(c.dem));
    ASSERT_EQ(demLow, 100);
    ASSERT_EQ(demHigh, 400);
    for (bool demFirst : {false, true}) {
      SCOPED_TRACE(demFirst ? "DEM added first" : "GeoTIFF added first");
      BitmapViewer bv(20, 20);
      auto tiff = GisCreateLayer("", t.path("m.tif"));
      auto dem = GisCreateLayer("", t.path(c.dem));
      auto* tg = dynamic_cast<TGIS_LayerPixel*>(tiff.get());
      auto* dg = dynamic_cast<TGIS_LayerDEM*>(dem.get());
      ASSERT_TRUE(tg && dg);
      tg->UseConfig = dg->UseConfig = false;
      tg->Open();
      dg->Open();
      ASSERT_NEAR(tg->MinZ, tiffLow, 1e-3);
      ASSERT_NEAR(tg->MaxZ, tiffHigh, 1e-3);
      ASSERT_EQ(dg->MinZ, demLow);
      ASSERT_EQ(dg->MaxZ, demHigh);
      if (demFirst) bv.v->Add(dem.release()), bv.v->Add(tiff.release());
      else bv.v->Add(tiff.release()), bv.v->Add(dem.release());
      // The union in metres, each in its own units (float ranges: a
      // millionth).
      const double low = std::min(tiffLow, demLow * c.metresPerHeight);
      const double high = std::max(tiffHigh, demHigh * c.metresPerHeight);
      EXPECT_NEAR(tg->MinZ, low, 1e-6 * high);
      EXPECT_NEAR(tg->MaxZ, high, 1e-6 * high);
      EXPECT_NEAR(dg->MinZ, low / c.metresPerHeight, 1e-6 * high);
      EXPECT_NEAR(dg->MaxZ, high / c.metresPerHeight, 1e-6 * high);
      // An in-memory copy keeps the heights' units with their range.
      TGIS_LayerPixel copy;
      copy.ImportLayer(*dg, dg->Extent, 4, 3);
      EXPECT_EQ(copy.MaxZ, dg->MaxZ);
      EXPECT_EQ(copy.ZUnits.getUnits(), dg->ZUnits.getUnits());
    }
  }
}

// USGS DEM cut short: record A declares the profiles (columns) and each
// profile its elevations; a model that ends before them is refused naming
// the file, in 1024-byte blocks and in lines alike, never opened with the
// missing columns void. A cut in the fill after the last elevation loses
// nothing declared and opens. GDAL (gdalinfo -stats) agrees: the missing
// profiles fail its block read ("IReadBlock failed"), a header alone is
// "not a USGS DEM file", and the cut fill reads whole.
TEST(GridFormats, DemCutShortIsRefused) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  const std::string dem = readText(data("grids/usgs_utm.dem"));  // 61 profiles of 29 elevations
  ASSERT_EQ(dem.size(), 62u * 1024);
  // The same model with each block on a line of its own, its fill cut off.
  std::string lines = dem.substr(0, 1024) + "\n";
  std::vector<size_t> lineEnds;  // where each profile's line ends
  for (size_t at = 1024; at < dem.size(); at += 1024) {
    std::string block = dem.substr(at, 1024);
    while (!block.empty() && block.back() == ' ') block.pop_back();
    lines += block + "\n";
    lineEnds.push_back(lines.size());
  }
  const size_t profile31 = 31 * 1024;
  const struct {
    const char* name;
    std::string text;
    bool opens;
  } cases[] = {
      {"whole.dem", dem, true},
      {"fill.dem", dem.substr(0, dem.size() - 100), true},
      {"whole_lines.dem", lines, true},
      {"header_only.dem", dem.substr(0, 1024), false},
      {"one_profile.dem", dem.substr(0, 2 * 1024), false},
      {"thirty_profiles.dem", dem.substr(0, profile31), false},
      {"sixty_profiles.dem", dem.substr(0, dem.size() - 1024), false},
      {"in_profile_head.dem", dem.substr(0, profile31 + 100), false},
      {"in_elevations.dem", dem.substr(0, profile31 + 200), false},
      {"lines_thirty_profiles.dem", lines.substr(0, lineEnds[29]), false},
      {"lines_sixty_profiles.dem", lines.substr(0, lineEnds[59]), false},
      {"lines_in_elevations.dem", lines.substr(0, lineEnds[29] + 200), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m->Add(std::string("/m/") + c.name, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    try {
      const std::string dump = raster_dump::Path(std::string("/m/") + c.name, m);
      EXPECT_TRUE(c.opens);
      EXPECT_EQ(dump, readText(data("grids/usgs_utm.dem.gdal.json")));
    } catch (const EGIS_Exception& e) {
      EXPECT_FALSE(c.opens) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("0034 ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

// Elevations beyond 16 bits keep their values (the cells widen).
TEST(GridFormats, DemElevationsBeyondSixteenBits) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  const std::string dem = readText(data("grids/usgs_utm.dem"));
  m->Add("/m/d.dem", std::vector<uint8_t>(dem.begin(), dem.end()));
  // The first profile's first two elevations, and its datum.
  std::string wide = dem;
  wide.replace(1024 + 144, 12, " 40000-41000");
  m->Add("/m/wide.dem", std::vector<uint8_t>(wide.begin(), wide.end()));
  auto real = [&](size_t at, size_t width) {
    std::string f = dem.substr(at, width);
    for (char& ch : f)
      if (ch == 'D') ch = 'E';
    f.erase(0, f.find_first_not_of(' '));
    double v = 0;
    std::from_chars(f.data(), f.data() + f.size(), v);
    return v;
  };
  const double datum = real(1024 + 72, 24), resZ = real(840, 12);
  auto open = [&](const char* p) {
    auto l = GisCreateLayer("", p, m);
    auto* g = dynamic_cast<TGIS_LayerPixel*>(l.release());
    g->UseConfig = false;
    g->Open();
    return std::unique_ptr<TGIS_LayerPixel>(g);
  };
  auto a = open("/m/d.dem"), b = open("/m/wide.dem");
  ASSERT_EQ(a->BitWidth, b->BitWidth);
  ASSERT_EQ(a->BitHeight, b->BitHeight);
  std::vector<float> ra(size_t(a->BitWidth)), rb(ra.size());
  std::vector<std::pair<int32_t, float>> changed;  // (row, value) in column 0
  for (int32_t r = 0; r < a->BitHeight; ++r) {
    a->getNativeLine(ra, r, 0, a->BitWidth);
    b->getNativeLine(rb, r, 0, b->BitWidth);
    for (int32_t c = 0; c < a->BitWidth; ++c) {
      if (ra[size_t(c)] == rb[size_t(c)]) continue;
      EXPECT_EQ(c, 0) << "row " << r;
      changed.push_back({r, rb[size_t(c)]});
    }
  }
  ASSERT_EQ(changed.size(), 2u);
  // South to north: the first elevation is the lower row.
  EXPECT_EQ(changed[0].first + 1, changed[1].first);
  EXPECT_EQ(changed[1].second, float(40000 * resZ + datum));
  EXPECT_EQ(changed[0].second, float(-41000 * resZ + datum));
}

// Binary grid tiles decoded alone (a tile of 16 x 8 cells).
TEST(GridFormats, AdfTileCodings) {
  TGIS_LayerADF l;
  l.TileWidth = 16;
  l.TileHeight = 8;
  const float V = l.NoDataValue;
  std::vector<float> cells(128);
  auto tile = [&](std::vector<uint8_t> rec) { return l.decodeIntTile(rec.data(), rec.size(), cells.data()); };
  // 1-bit cells with minimum 5: only 5 and 6.
  std::vector<uint8_t> one = {0x01, 1, 5};
  for (int i = 0; i < 16; ++i) one.push_back(uint8_t(0xA5 + i));
  ASSERT_TRUE(tile(one));
  EXPECT_EQ(std::set<float>(cells.begin(), cells.end()), (std::set<float>{5, 6}));
  EXPECT_EQ(cells[0], 6);  // 0xA5: high bit first
  EXPECT_EQ(cells[1], 5);
  // 4-bit cells: the high nibble first (bytes 12 34 with minimum 10 give
  // 11, 12, 13, 14).
  std::vector<uint8_t> four = {0x04, 1, 10, 0x12, 0x34};
  four.resize(3 + 64, 0);
  ASSERT_TRUE(tile(four));
  EXPECT_EQ(std::vector<float>(cells.begin(), cells.begin() + 4), (std::vector<float>{11, 12, 13, 14}));
  // Runs of the minimum: marker 0x82 is 126 void cells, then 2 of the
  // minimum.
  ASSERT_TRUE(tile({0xDF, 1, 9, 0x82, 2}));
  EXPECT_EQ(std::count(cells.begin(), cells.end(), V), 126);
  EXPECT_EQ(cells[126], 9);
  EXPECT_EQ(cells[127], 9);
  // A run longer than the tile stops at its end; a 16-bit length run is
  // signed; a negative two-byte minimum.
  ASSERT_TRUE(tile({0xF0, 2, 0xFF, 0xFE, 200, 0xFF, 0x00}));
  EXPECT_EQ(cells[0], -258);
  EXPECT_EQ(cells[127], -258);
  // Raw cells the record is too short for, and a minimum beyond the record.
  EXPECT_FALSE(tile({0x10, 0, 1, 2, 3}));
  EXPECT_FALSE(tile({0x08, 4, 1}));
}

// An IMAGINE file whose blocks lie in a spill file that is missing.
TEST(GridFormats, ImgWithoutItsSpillFileIsUnsupported) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/spill_rgb.img", readBytes(data("hfa/spill_rgb.img")));
  try {
    raster_dump::Path("/m/spill_rgb.img", m);
    ADD_FAILURE() << "opened";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 27), "0997 Unsupported IMG format");
  }
}

// "Pixel.GridBand" 2 on a three-band IMAGINE image shows band 2 as a grid
// (its values are the green of the colour image); 0 brings the image back.
TEST(GridFormats, ImgGridBandShowsOneBandAsAGrid) {
  registerGrids();
  BitmapViewer b(65, 40);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", data("hfa/spill_rgb.img"));
  auto* g = dynamic_cast<TGIS_LayerIMG*>(l.get());
  ASSERT_TRUE(g);
  g->UseConfig = false;
  b.v->Add(l.release());
  ASSERT_FALSE(g->IsGridImage);
  uint8_t px[3];
  (g->*(g->LineReader))(px, 7, 5 * 3, 3);
  g->getPixelParams()->getPixel()->setGridBand(2);
  g->setupParams();
  ASSERT_TRUE(g->IsGridImage);
  std::vector<double> v;
  ASSERT_TRUE(g->getNativeValue(TPoint{5, 7}, v));
  EXPECT_EQ(v[0], px[1]);
  EXPECT_EQ(g->MinZ, 0);
  EXPECT_EQ(g->MaxZ, 255);
  g->getPixelParams()->getPixel()->setGridBand(0);
  g->setupParams();
  EXPECT_FALSE(g->IsGridImage);
  // Bands chosen for the colours: band 3 as red.
  g->getPixelParams()->getPixel()->setRedBand(3);
  g->setupParams();
  uint8_t q[3];
  (g->*(g->LineReader))(q, 7, 5 * 3, 3);
  EXPECT_EQ(q[2], px[0]);
}

// Three bands of 16 bits are a colour image, as GDAL shows them: each band
// stretched over its maximum (the statistics' when the file has them, else
// the values'), value x 255 / maximum.
TEST(GridFormats, ImgSixteenBitBandsAreAColourImage) {
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  registerGrids();
  ScratchDir t("img_rgb16");
  const int W = 9, H = 6;
  {
    std::ofstream o(t.path("src.ppm"), std::ios::binary);
    o << "P6\n" << W << " " << H << "\n255\n";
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) o << char((c * 29 + r * 7) % 256) << char(255 - c * 20) << char(r * 40);
  }
  std::vector<std::pair<int, int>> at;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) at.push_back({c, r});
  for (const char* options : {"-ot UInt16 -scale 0 255 0 3000", "-ot UInt16 -scale 0 255 0 40000 -stats",
                              "-ot Int16 -scale 0 255 -50 9000 -co COMPRESSED=YES"}) {
    SCOPED_TRACE(options);
    const std::string img = t.path("rgb16.img");
    std::filesystem::remove(img);
    const std::string cmd = std::string("gdal_translate -q -of HFA ") + options + " '" + t.path("src.ppm") + "' '" + img + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<double> band[3];
    for (int k = 0; k < 3; ++k) {
      band[k] = gdalValues(img, k + 1, at);
      ASSERT_EQ(band[k].size(), at.size());
    }
    auto l = GisCreateLayer("", img);
    l->UseConfig = false;
    l->Open();
    auto* g = dynamic_cast<TGIS_LayerIMG*>(l.get());
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->IsGridImage);
    EXPECT_EQ(g->BandsCount, 3);
    for (size_t i = 0; i < at.size(); ++i) {
      const auto [col, row] = at[i];
      uint8_t px[3] = {1, 2, 3};
      ASSERT_EQ((g->*(g->LineReader))(px, row, col * 3, 3), 3);
      for (int k = 0; k < 3; ++k) {
        const double top = *std::max_element(band[k].begin(), band[k].end());
        const int want = int(std::clamp(std::floor(band[k][i] * 255 / top), 0.0, 255.0));
        // Rows come as blue, green, red.
        EXPECT_NEAR(px[2 - k], want, 1) << "band " << k + 1 << " at " << col << "," << row << " value " << band[k][i];
      }
    }
  }
}

// One or two IMAGINE bands of 1 to 8 bits without a colour table are a
// grey image of band 1 (the default grey palette of the band's depth, as
// the TIFF layer shows such a band), not a grid; bytes are stretched to the
// band's maximum when the file holds statistics. Files made by GDAL, each
// pixel against gdallocationinfo. "Pixel.GridBand" on a two-band grid file
// shows the band asked for.
TEST(GridFormats, ImgSmallBandsAreGreyImagesAsGdalReadsThem) {
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  registerGrids();
  ScratchDir t("img_grey");
  const int W = 7, H = 5;
  {
    // Two channels that differ: red (c x 37 + r x 11) mod 101, green its
    // mirror, blue 0..15.
    std::ofstream o(t.path("src.ppm"), std::ios::binary);
    o << "P6\n" << W << " " << H << "\n255\n";
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) o << char((c * 37 + r * 11) % 101) << char(200 - (c * 37 + r * 11) % 101) << char((c + r) % 16);
  }
  std::vector<std::pair<int, int>> at;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) at.push_back({c, r});
  const struct {
    const char* name;
    const char* options;
    int greyStep;  // grey of value v: v x step
    bool stretched;
    const char* tiff;  // the same band as a TIFF (options), or none
  } cases[] = {
      {"byte", "-b 1", 1, false, "-b 1"},
      {"byte_rle", "-b 1 -co COMPRESSED=YES", 1, false, nullptr},
      {"signed", "-b 1 -co PIXELTYPE=SIGNEDBYTE", 1, false, nullptr},
      {"nbits4", "-b 3 -co NBITS=4", 17, false, "-b 3 -co NBITS=4"},
      {"nbits1", "-b 3 -co NBITS=1", 255, false, "-b 3 -co NBITS=1"},
      {"two", "-b 1 -b 2", 1, false, nullptr},
      {"stats", "-b 1 -stats", 1, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = t.path(std::string(c.name) + ".img");
    const std::string cmd = std::string("gdal_translate -q -of HFA ") + c.options + " '" + t.path("src.ppm") + "' '" + img + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<double> v = gdalValues(img, 1, at);
    ASSERT_EQ(v.size(), at.size());
    auto l = GisCreateLayer("", img);
    l->UseConfig = false;
    l->Open();
    auto* g = dynamic_cast<TGIS_LayerIMG*>(l.get());
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->IsGridImage);
    const double top = *std::max_element(v.begin(), v.end());
    // The grey of a value (signed bytes show the byte they are stored as);
    // black shows as (1, 1, 1), as in every palette image.
    auto greyOf = [&](double value) {
      int grey = (int(value) & 0xFF) * c.greyStep;
      if (c.stretched) grey = std::min(255, int(grey * 255 / std::lround(top)));
      return std::max(grey, 1);
    };
    // The TIFF layer shows a band of the same depth in the same greys (the
    // TIFF's values are GDAL's of the TIFF: GDAL writes sub-byte values to
    // each format its own way).
    std::unique_ptr<TGIS_LayerTIFF> tif;
    std::vector<double> tv;
    if (c.tiff) {
      const std::string tp = t.path(std::string(c.name) + ".tif");
      ASSERT_EQ(std::system(("gdal_translate -q -of GTiff " + std::string(c.tiff) + " '" + t.path("src.ppm") + "' '" + tp + "'").c_str()), 0);
      tif = raster_test::OpenTiff(tp);
      tv = gdalValues(tp, 1, at);
      ASSERT_EQ(tv.size(), at.size());
    }
    for (size_t i = 0; i < at.size(); ++i) {
      const auto [col, row] = at[i];
      uint8_t px[3] = {1, 2, 3};
      ASSERT_EQ((g->*(g->LineReader))(px, row, col * 3, 3), 3);
      if (tif) {
        uint8_t tpx[3] = {4, 5, 6};
        ASSERT_EQ((tif.get()->*(tif->LineReader))(tpx, row, col * 3, 3), 3);
        EXPECT_EQ(std::vector<int>(tpx, tpx + 3), std::vector<int>(3, greyOf(tv[i]))) << "TIFF " << col << "," << row;
      }
      const int grey = greyOf(v[i]);
      EXPECT_EQ(px[0], grey) << col << "," << row << " value " << v[i];
      EXPECT_EQ(px[1], grey) << col << "," << row;
      EXPECT_EQ(px[2], grey) << col << "," << row;
    }
  }

  // Two bands of 16 bits are a grid; "Pixel.GridBand" 2 shows band 2.
  const std::string grid = t.path("grid16.img");
  ASSERT_EQ(std::system(("gdal_translate -q -of HFA -ot Int16 -b 1 -b 2 '" + t.path("src.ppm") + "' '" + grid + "'").c_str()), 0);
  const std::vector<double> b1 = gdalValues(grid, 1, at), b2 = gdalValues(grid, 2, at);
  ASSERT_EQ(b2.size(), at.size());
  BitmapViewer bv(40, 30);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", grid);
  auto* g = dynamic_cast<TGIS_LayerIMG*>(l.get());
  ASSERT_TRUE(g);
  g->UseConfig = false;
  bv.v->Add(l.release());
  ASSERT_TRUE(g->IsGridImage);
  std::vector<double> v;
  auto valuesEqual = [&](const std::vector<double>& want) {
    for (size_t i = 0; i < at.size(); ++i) {
      ASSERT_TRUE(g->getNativeValue(TPoint{at[i].first, at[i].second}, v));
      EXPECT_EQ(v[0], want[i]) << at[i].first << "," << at[i].second;
    }
  };
  valuesEqual(b1);
  g->getPixelParams()->getPixel()->setGridBand(2);
  g->setupParams();
  valuesEqual(b2);
  EXPECT_EQ(g->MinZ, float(*std::min_element(b2.begin(), b2.end())));
  EXPECT_EQ(g->MaxZ, float(*std::max_element(b2.begin(), b2.end())));
  g->getPixelParams()->getPixel()->setGridBand(0);
  g->setupParams();
  valuesEqual(b1);
}

// The values of an IMAGINE image are its first band's as stored, not the
// colours it is drawn in: the indexes of a colour table, bytes before the
// statistics' stretch, 4-bit values before the grey palette. GetGrid (and
// so a grid export) at the file's own size and getNativeValue equal
// gdallocationinfo in every cell. Files made by gdal_translate (the colour
// table through a VRT over a grey picture).
TEST(GridFormats, ImgImagesGiveTheirBandValues) {
  if (!haveGdalTools()) GTEST_SKIP() << "no gdal_translate";
  registerGrids();
  ScratchDir t("img_values");
  const int W = 40, H = 30;
  {
    std::ofstream o(t.path("src.ppm"), std::ios::binary);
    o << "P6\n" << W << " " << H << "\n255\n";
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) o << char(20 + (c * 7 + r * 3) % 180) << char(255 - c * 5) << char((c + 2 * r) % 16);
  }
  {
    // A colour table whose colours are no index's grey.
    std::ofstream pgm(t.path("src.pgm"), std::ios::binary);
    pgm << "P5\n" << W << " " << H << "\n255\n";
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) pgm << char(20 + (c * 7 + r * 3) % 180);
    std::ofstream vrt(t.path("palette.vrt"));
    vrt << "<VRTDataset rasterXSize=\"" << W << "\" rasterYSize=\"" << H << "\">\n"
        << " <VRTRasterBand dataType=\"Byte\" band=\"1\">\n  <ColorInterp>Palette</ColorInterp>\n  <ColorTable>\n";
    for (int i = 0; i < 256; ++i)
      vrt << "   <Entry c1=\"" << (i * 5 + 8) % 256 << "\" c2=\"" << 255 - i << "\" c3=\"" << (i * 11) % 256
          << "\" c4=\"255\"/>\n";
    vrt << "  </ColorTable>\n  <SimpleSource><SourceFilename relativeToVRT=\"1\">src.pgm</SourceFilename>"
           "<SourceBand>1</SourceBand></SimpleSource>\n </VRTRasterBand>\n</VRTDataset>\n";
  }
  std::vector<std::pair<int, int>> at;
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) at.push_back({c, r});
  const struct {
    const char* name;
    const char* source;
    const char* options;
  } cases[] = {
      {"palette", "palette.vrt", ""},
      {"palette_rle", "palette.vrt", "-co COMPRESSED=YES"},
      {"stats", "src.ppm", "-b 1 -stats"},
      {"nbits4", "src.ppm", "-b 3 -co NBITS=4"},
      {"rgb", "src.ppm", "-stats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = t.path(std::string(c.name) + ".img");
    const std::string cmd = std::string("gdal_translate -q -of HFA ") + c.options + " '" + t.path(c.source) + "' '" + img + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<double> v = gdalValues(img, 1, at);
    ASSERT_EQ(v.size(), at.size());
    auto l = GisCreateLayer("", img);
    l->UseConfig = false;
    l->Open();
    auto* g = dynamic_cast<TGIS_LayerIMG*>(l.get());
    ASSERT_TRUE(g);
    ASSERT_FALSE(g->IsGridImage);
    TGIS_GridArray grid(size_t(H), TGIS_SingleArray(size_t(W), -1.0f));
    ASSERT_TRUE(g->GetGrid(g->Extent, grid));
    int32_t wrong = 0, drawnDiffers = 0;
    for (size_t i = 0; i < at.size(); ++i) {
      const auto [col, row] = at[i];
      std::vector<double> native;
      EXPECT_TRUE(g->getNativeValue(TPoint{col, row}, native));
      ASSERT_EQ(native.size(), 1u);
      const bool ok = grid[size_t(row)][size_t(col)] == float(v[i]) && native[0] == v[i];
      if (!ok && ++wrong <= 3)
        ADD_FAILURE() << col << "," << row << ": GDAL " << v[i] << ", grid " << grid[size_t(row)][size_t(col)]
                      << ", value " << native[0];
      uint8_t px[3] = {};
      (g->*(g->LineReader))(px, row, col * 3, 3);
      drawnDiffers += px[0] != uint8_t(v[i]);
    }
    EXPECT_EQ(wrong, 0);
    // The case is one where the drawn bytes are not the values.
    EXPECT_GT(drawnDiffers, W * H / 2);
    if (std::string(c.name) == "rgb") {
      // Band 2 through the colour ramp and back: the image's values again,
      // not clamped to band 2's range.
      g->getPixelParams()->getPixel()->setGridBand(2);
      g->setupParams();
      g->getPixelParams()->getPixel()->setGridBand(0);
      g->setupParams();
      TGIS_GridArray again(size_t(H), TGIS_SingleArray(size_t(W), -1.0f));
      ASSERT_TRUE(g->GetGrid(g->Extent, again));
      int32_t moved = 0;
      for (size_t i = 0; i < at.size(); ++i) moved += again[size_t(at[i].second)][size_t(at[i].first)] != float(v[i]);
      EXPECT_EQ(moved, 0) << "after Pixel.GridBand 2 and back to 0";
    }
  }
}

// A ".igw" world file beside an IMAGINE file places it (GDAL's reader does
// not look for it and places the file at (0, 0) with pixels of 1).
TEST(GridFormats, ImgWorldFileBesidePlacesTheImage) {
  registerGrids();
  auto m = std::make_shared<cc::files::MemoryFiles>();
  m->Add("/m/placed.img", readBytes(data("hfa/float_raw.img")));
  m->Add("/m/placed.igw", {'2', '\n', '0', '\n', '0', '\n', '-', '3', '\n', '1', '0', '0', '0', '\n', '5', '0', '0', '0', '\n'});
  m->Add("/m/alone.img", readBytes(data("hfa/float_raw.img")));
  auto open = [&](const char* p) {
    auto l = GisCreateLayer("", p, m);
    l->UseConfig = false;
    l->Open();
    return l;
  };
  auto placed = open("/m/placed.img");
  auto alone = open("/m/alone.img");
  auto* px = dynamic_cast<TGIS_LayerPixel*>(placed.get());
  ASSERT_TRUE(px);
  // The world file names the centre of the upper-left pixel.
  EXPECT_DOUBLE_EQ(px->Extent.XMin, 999);
  EXPECT_DOUBLE_EQ(px->Extent.YMax, 5001.5);
  EXPECT_DOUBLE_EQ(px->Extent.XMax, 999 + 2.0 * px->BitWidth);
  EXPECT_DOUBLE_EQ(px->Extent.YMin, 5001.5 - 3.0 * px->BitHeight);
  EXPECT_NE(alone->Extent.XMin, px->Extent.XMin) << "the file's own map information without the world file";
}

// Run-length blocks of IMAGINE files: run counts whose top two bits give
// the number of further count bytes (48 00 is 2048, 42 03 is 515, 45 fc is
// 1532), values of the block's bit width added to the minimum in the band's
// type.
TEST(GridFormats, ImgRunLengthBlocks) {
  auto block = [](int32_t minimum, std::vector<uint8_t> counts, uint8_t bits, std::vector<uint8_t> values,
                  int32_t runs) {
    std::vector<uint8_t> b(13);
    std::memcpy(b.data(), &minimum, 4);
    std::memcpy(b.data() + 4, &runs, 4);
    const int32_t at = int32_t(13 + counts.size());
    std::memcpy(b.data() + 8, &at, 4);
    b[12] = bits;
    b.insert(b.end(), counts.begin(), counts.end());
    b.insert(b.end(), values.begin(), values.end());
    return b;
  };
  std::vector<float> out(2048 + 515 + 1532);
  auto b = block(-10, {0x48, 0x00, 0x42, 0x03, 0x45, 0xfc}, 8, {1, 2, 200}, 3);
  ASSERT_TRUE(TGIS_LayerIMG::decompressBlock(b.data(), b.size(), 6, out.data(), out.size()));
  EXPECT_EQ(out[0], -9);
  EXPECT_EQ(out[2047], -9);
  EXPECT_EQ(out[2048], -8);
  EXPECT_EQ(out[2048 + 514], -8);
  EXPECT_EQ(out[2048 + 515], 190);
  EXPECT_EQ(out.back(), 190);
  // Sub-byte values, least significant bits first.
  std::vector<float> four(4);
  b = block(5, {2, 2}, 1, {0x02}, 2);
  ASSERT_TRUE(TGIS_LayerIMG::decompressBlock(b.data(), b.size(), 3, four.data(), 4));
  EXPECT_EQ(four, (std::vector<float>{5, 5, 6, 6}));
  // Runs that fall short of the block, and values past the block's end.
  b = block(0, {0x02}, 8, {1}, 1);
  EXPECT_FALSE(TGIS_LayerIMG::decompressBlock(b.data(), b.size(), 3, four.data(), 4));
  b = block(0, {0x02, 0x02}, 16, {1, 2}, 2);
  EXPECT_FALSE(TGIS_LayerIMG::decompressBlock(b.data(), b.size(), 5, four.data(), 4));
}

// A small header claiming 100,000 x 100,000 cells raises the bad-format
// error and allocates nothing large (the child may grow 64 MB only).
std::string bigBT() {
  std::string h(1024, '\0');
  std::memcpy(h.data(), "binterr1.3", 10);
  const int32_t n = 100000;
  const int16_t size = 2;
  std::memcpy(h.data() + 10, &n, 4);
  std::memcpy(h.data() + 14, &n, 4);
  std::memcpy(h.data() + 18, &size, 2);
  return h;
}

std::string bigDTED() {
  std::string h(3428 + 1024, ' ');
  h.replace(0, 3, "UHL");
  h.replace(4, 24, "0040000W0100000N00300030");
  h.replace(47, 8, "99999999");
  h.replace(80, 3, "DSI");
  return h;
}

// The header of usgs_utm.dem with 0.001 m posts: 1.44 million rows.
std::string bigDEM() {
  std::string h = readText(data("grids/usgs_utm.dem")).substr(0, 2048);
  h.replace(816, 24, "1.000000D-031.000000D-03");
  return h;
}

// A binary grid header of 1 m cells over 100 km, with 32,768-cell tiles; its
// bounds, index and data files come from the test (the bounds are zero
// here: refused as well).
std::string bigADF() {
  std::string h(308, '\0');
  h.replace(0, 8, std::string("GRID1.2\0", 8));
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = char(v >> (24 - 8 * i));
  };
  be32(16, 1);
  h.replace(256, 16, std::string("\x3f\xf0\0\0\0\0\0\0\x3f\xf0\0\0\0\0\0\0", 16));
  be32(288, 1000);
  be32(292, 1000);
  be32(296, 1024);
  be32(304, 32);
  return h;
}

// float_raw.img with its layer claiming 100,000 x 100,000 cells.
std::string bigIMG() {
  std::string f = readText(data("hfa/float_raw.img"));
  // The band's entry: its name (at 24) "Layer_1", its type (at 88)
  // "Eimg_Layer"; its data offset at 16.
  size_t at = 0;
  for (at = f.find("Layer_1"); at != std::string::npos; at = f.find("Layer_1", at + 1))
    if (at >= 24 && f.compare(at + 64, 10, "Eimg_Layer") == 0) break;
  if (at == std::string::npos) return "no layer entry";
  uint32_t dataAt;
  std::memcpy(&dataAt, f.data() + at - 24 + 16, 4);
  if (dataAt + 8 > f.size()) return "no layer data";
  const int32_t n = 100000;
  std::memcpy(f.data() + dataAt, &n, 4);
  std::memcpy(f.data() + dataAt + 4, &n, 4);
  return f;
}

TEST(GridFormats, HugeHeadersAreRefusedBeforeAllocating) {
  registerGrids();
  const std::string big = "ncols 100000\nnrows 100000\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  const struct {
    const char* main;
    std::string mainText;
    std::vector<std::pair<std::string, std::string>> others;
  } cases[] = {
      {"big.asc", big + std::string(900, '1').replace(1, 1, " "), {}},
      {"big.flt", std::string(1024, '\0'), {{"big.hdr", big}}},
      {"big.bil", std::string(1024, '\0'), {{"big.hdr", "LAYOUT BIL\nNROWS 100000\nNCOLS 100000\nNBITS 16\n"}}},
      {"neg.bil", std::string(1024, '\0'), {{"neg.hdr", "LAYOUT BIL\nNROWS -3\nNCOLS 5\nNBITS 8\n"}}},
      {"zero.asc", "ncols 0\nnrows 5\ncellsize 1\n1 2 3", {}},
      {"words.asc", "ncols many\nnrows 5\ncellsize 1\n1 2 3", {}},
      {"big.bt", bigBT(), {}},
      {"big.dt1", bigDTED(), {}},
      {"big.dem", bigDEM(), {}},
      {"big.img", bigIMG(), {}},
      {"hdr.adf", bigADF(),
       {{"dblbnd.adf", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x40\xf8\x6a\0\0\0\0\0\x40\xf8\x6a\0\0\0\0\0", 32)},
        {"w001001.adf", std::string(100, '\0')},
        {"w001001x.adf", std::string(100 + 64, '\0')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main);
    auto m = std::make_shared<cc::files::MemoryFiles>();
    m->Add(std::string("/m/") + c.main, std::vector<uint8_t>(c.mainText.begin(), c.mainText.end()));
    for (const auto& [name, text] : c.others)
      m->Add("/m/" + name, std::vector<uint8_t>(text.begin(), text.end()));
    const auto r = test_support::RunBoundedChild(64u << 20, 10, [&](std::string& msg) {
      try {
        raster_dump::Path(std::string("/m/") + c.main, m);
      } catch (const EGIS_Exception& e) {
        msg = e.what();
        return 0;
      } catch (const std::exception& e) {
        msg = e.what();
        return 2;
      }
      return 1;
    });
    EXPECT_EQ(r.Code, 0) << r.Message << " signal " << r.Signal;
    EXPECT_NE(r.Message.find(c.main), std::string::npos) << r.Message;
  }
}

// Each format's grid paints through the pixel layer with altitude zones
// (low ground red, high ground green) and hill shading; void cells leave the
// background.
TEST(GridFormats, PaintWithZonesAndHillShading) {
  registerGrids();
  const struct {
    const char* file;
    int w, h;
  } grids[] = {{"grids/aai_float.asc", 37, 29}, {"grids/surfer.grd", 37, 29},
               {"grids/ehdr_float.flt", 37, 29}, {"grids/arc_float.flt", 37, 29},
               {"grids/bil_int16.bil", 37, 29}, {"grids/n10w004.dt0", 121, 121},
               {"grids/bt_int16.bt", 37, 29},   {"grids/bt_float.bt", 37, 29},
               {"grids/usgs_geo.dem", 121, 121}, {"hfa/float_rle.img", 37, 29},
               {"hfa/int16_rle.img", 37, 29}};
  for (const auto& [file, w, h] : grids) {
    SCOPED_TRACE(file);
    BitmapViewer b(4 * w, 4 * h, 0xFFFFFF);
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", data(file));
    ASSERT_TRUE(l);
    auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
    ASSERT_TRUE(g);
    g->UseConfig = false;
    b.v->Add(l.release());
    g->getPixelParams()->getPixel()->getAltitudeMapZones().Add("-100000,250,$0000FF");
    g->getPixelParams()->getPixel()->getAltitudeMapZones().Add("250,100000,$00FF00");
    g->getPixelParams()->getPixel()->setGridShadow(true);
    g->setupParams();
    b.v->setFullPaint(true);
    b.v->FullExtent();
    b.v->PaintFull();
    // Cell (c, r) covers pixels 4c..4c+3, 4r..4r+3: its centre is taken,
    // clear of the rounding at cell edges.
    auto px = [&](int c, int r) { return b.at(4 * c + 2, 4 * r + 2); };
    auto red = [](uint32_t p) { return ((p >> 16) & 0xFF) > 2 * ((p >> 8) & 0xFF) && (p >> 16 & 0xFF) > 40; };
    auto green = [](uint32_t p) { return ((p >> 8) & 0xFF) > 2 * ((p >> 16) & 0xFF) && (p >> 8 & 0xFF) > 40; };
    EXPECT_TRUE(red(px(1, 1))) << std::hex << px(1, 1);     // the negative corner
    EXPECT_TRUE(green(px(20, 12))) << std::hex << px(20, 12);  // the hill top
    if (std::string(file) != "grids/surfer.grd") {
      for (auto [c, r] : {std::pair{30, 3}, {31, 3}, {5, 15}, {36, 28}})
        EXPECT_EQ(px(c, r), 0xFFFFFFu) << "void cell " << c << "," << r;
    }
    // Shading: the flanks of the hill differ in lightness.
    EXPECT_NE(px(16, 12), px(24, 12));
  }
}

// A binary grid coverage paints the same way: cells coloured by their zone,
// the missing tile (cells 8..15 of rows 4..7) and the void runs left as
// background, the hill shading on.
TEST(GridFormats, AdfPaintsWithZonesAndHillShading) {
  registerGrids();
  BitmapViewer b(80, 48, 0xFFFFFF);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", data("aig/ints2/hdr.adf"));
  ASSERT_TRUE(l);
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
  g->UseConfig = false;
  b.v->Add(l.release());
  g->getPixelParams()->getPixel()->getAltitudeMapZones().Add("-1000000,50,$0000FF");
  g->getPixelParams()->getPixel()->getAltitudeMapZones().Add("50,1000000,$00FF00");
  g->getPixelParams()->getPixel()->setGridShadow(true);
  g->setupParams();
  b.v->setFullPaint(true);
  b.v->FullExtent();
  b.v->PaintFull();
  auto px = [&](int c, int r) { return b.at(4 * c + 2, 4 * r + 2); };
  auto redish = [](uint32_t p) { return ((p >> 16) & 0xFF) > 2 * ((p >> 8) & 0xFF); };
  auto greenish = [](uint32_t p) { return ((p >> 8) & 0xFF) > 2 * ((p >> 16) & 0xFF); };
  for (int r = 4; r < 8; ++r)
    for (int c = 8; c < 16; ++c) EXPECT_EQ(px(c, r), 0xFFFFFFu) << c << "," << r;
  EXPECT_TRUE(redish(px(0, 0))) << std::hex << px(0, 0);      // -123455
  EXPECT_TRUE(greenish(px(0, 2))) << std::hex << px(0, 2);    // 100
  EXPECT_TRUE(greenish(px(9, 2))) << std::hex << px(9, 2);    // 1195
  EXPECT_EQ(px(16, 11), 0xFFFFFFu);                           // a void run
}
