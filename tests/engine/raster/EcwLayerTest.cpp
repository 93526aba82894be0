// The ECW and JPEG 2000 layer over our decoding library (OpenJPEG behind the
// run-time-loaded interface): files made by opj_compress read at full scale
// and at a quarter equal to opj_decompress (-r 2), placement by the world
// file, drawing in a viewer, and the errors: a library that is absent, an
// ECW file our library cannot read, a file with no JPEG 2000 signature;
// damaged files (cut, bytes changed) end every print and export.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support/ProcessFolder.h"
#include "engine/core/GisDefs.h"
#include "engine/raster/ecw/GisLayerECW.h"
#include "engine/raster/writers/GisPixelWriters.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "RasterSupport.h"

namespace fs = std::filesystem;

namespace {

std::string data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

// Our decoding library is built beside the program.
void useOurLibrary() {
  if (!std::getenv("CC_ECW_ABSENT_CHILD")) setenv("CC_LIBRARY_PATH", CC_BINARY_DIR "/app/ui:" CC_MRSID_DOUBLE_DIR, 1);
  GisRegisterLayerECW();
}

fs::path freshDir(const std::string& name) {
  return test_support::FreshProcessFolder("ecw", name);
}

std::unique_ptr<TGIS_LayerECW> open(const std::string& path,
                                    std::shared_ptr<const cc::files::FileSource> source = nullptr) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(source));
  auto* e = dynamic_cast<TGIS_LayerECW*>(l.get());
  if (!e) throw std::runtime_error("not an ECW layer: " + path);
  l.release();
  std::unique_ptr<TGIS_LayerECW> out(e);
  out->UseConfig = false;
  out->Open();
  return out;
}

// A binary PPM or PGM (8-bit) as blue, green, red rows.
bool readPnm(const std::string& path, int32_t& w, int32_t& h, std::string& bgr) {
  std::ifstream in(path, std::ios::binary);
  // Header tokens, passing over comment lines.
  auto token = [&]() {
    std::string t;
    for (int c = in.get(); c != EOF; c = in.get()) {
      if (c == '#' && t.empty()) {
        std::string skip;
        std::getline(in, skip);
      } else if (std::isspace(c)) {
        if (!t.empty()) break;
      } else {
        t += char(c);
      }
    }
    return t;
  };
  const std::string magic = token();
  w = std::atoi(token().c_str());
  h = std::atoi(token().c_str());
  const int max = std::atoi(token().c_str());
  if (max <= 0 || max > 65535 || w <= 0 || h <= 0) return false;
  const int comps = magic == "P6" ? 3 : 1;
  // Samples wider than 8 bits keep their top 8 bits, as the layer shows them.
  int shift = 0;
  while ((max >> shift) > 255) ++shift;
  const size_t sampleBytes = max > 255 ? 2 : 1;
  std::string wide(size_t(w) * size_t(h) * size_t(comps) * sampleBytes, '\0');
  in.read(wide.data(), std::streamsize(wide.size()));
  std::string raw(size_t(w) * size_t(h) * size_t(comps), '\0');
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = sampleBytes == 1 ? wide[i]
                              : char(((uint8_t(wide[2 * i]) << 8 | uint8_t(wide[2 * i + 1])) >> shift) & 0xFF);
  bgr.assign(size_t(w) * size_t(h) * 3, '\0');
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int k = 0; k < 3; ++k) bgr[i * 3 + size_t(k)] = raw[i * size_t(comps) + size_t(comps == 3 ? 2 - k : 0)];
  return bool(in);
}

bool haveOpenJpegTools() { return std::system("command -v opj_decompress > /dev/null && command -v opj_compress > /dev/null") == 0; }

class EcwLayer : public ::testing::Test {
protected:
  void SetUp() override { useOurLibrary(); }
};

}  // namespace

TEST_F(EcwLayer, ReadsAtFullScaleAndAQuarterAsOpjDecompress) {
  if (!haveOpenJpegTools()) GTEST_SKIP() << "no opj_compress / opj_decompress";
  const fs::path dir = freshDir("scales");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + data("jp2/make_jp2.py") + "' '" + dir.string() + "'").c_str()), 0);
  const struct {
    const char* file;
    const char* reduce;  // opj_decompress -r
    int32_t divisor;
  } cases[] = {{"rgb.jp2", "0", 1}, {"rgb.jp2", "2", 4}, {"grey.j2k", "0", 1}, {"grey.j2k", "2", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at 1/" + std::to_string(c.divisor));
    const std::string src = (dir / c.file).string();
    const std::string pnm = (dir / (std::string("out_") + c.reduce + (c.file[0] == 'r' ? ".ppm" : ".pgm"))).string();
    // 12-bit grey is written by opj_decompress as it is and compared in
    // its top 8 bits, which the layer shows.
    const std::string cmd =
        "opj_decompress -i '" + src + "' -o '" + pnm + "' -r " + c.reduce + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    int32_t w = 0, h = 0;
    std::string peer;
    ASSERT_TRUE(readPnm(pnm, w, h, peer)) << pnm;
    auto l = open(src);
    ASSERT_EQ((l->BitWidth + c.divisor - 1) / c.divisor, w);
    l->setFileScale(double(l->BitWidth) / c.divisor, l->BitWidth);
    l->setFileView(TRect{0, 0, w - 1, h - 1});
    std::string row(size_t(w) * 3, '\0');
    int32_t differing = 0;
    for (int32_t r = 0; r < h; ++r) {
      EXPECT_EQ(l->getLine(reinterpret_cast<uint8_t*>(row.data()), r, 0, w * 3), w * 3);
      if (row != peer.substr(size_t(r) * size_t(w) * 3, size_t(w) * 3) && differing++ == 0)
        ADD_FAILURE() << "row " << r << " differs";
    }
    EXPECT_EQ(differing, 0);
  }
}

// Views of parts of a picture, one after another on the same layer (a
// small picture's level is decoded once and kept for the later views),
// equal opj_decompress of the same part at the same level (-d, -r): the
// part as a decoding of that part alone gives it. Lossless (5/3) and
// irreversible (9/7) files, a raw 12-bit codestream; the rectangles are the
// views' own, at full scale (one more column on the left) and at a quarter.
TEST_F(EcwLayer, ViewsOfPartsEqualOpjDecompressOfThoseParts) {
  if (!haveOpenJpegTools()) GTEST_SKIP() << "no opj_compress / opj_decompress";
  const fs::path dir = freshDir("parts");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + data("jp2/make_jp2.py") + "' '" + dir.string() + "'").c_str()), 0);
  // The irreversible one, from the lossless one's pixels.
  const std::string ppm = (dir / "rgb.ppm").string(), irreversible = (dir / "rgb97.jp2").string();
  ASSERT_EQ(std::system(("opj_decompress -i '" + (dir / "rgb.jp2").string() + "' -o '" + ppm + "' > /dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("opj_compress -I -r 20 -i '" + ppm + "' -o '" + irreversible + "' > /dev/null 2>&1").c_str()), 0);
  const struct View {
    int32_t divisor;      // of the scale
    TRect rect;           // the view, in pixels of that scale
    const char* area;     // opj_decompress -d: the part of the file
    const char* reduce;   // opj_decompress -r: the level
  } rgbViews[] = {
      {1, TRect{0, 0, 299, 63}, "0,0,300,64", "0"},
      {1, TRect{0, 100, 299, 163}, "0,100,300,164", "0"},
      {1, TRect{0, 199, 299, 199}, "0,199,300,200", "0"},
      {1, TRect{37, 41, 211, 130}, "36,41,212,131", "0"},
      {1, TRect{299, 0, 299, 199}, "298,0,300,200", "0"},
      {1, TRect{1, 1, 1, 1}, "0,1,2,2", "0"},
      {4, TRect{10, 5, 60, 40}, "40,20,241,161", "2"},
      {4, TRect{0, 30, 74, 49}, "0,120,297,197", "2"},
  };
  const View greyViews[] = {
      {1, TRect{5, 7, 100, 80}, "4,7,101,81", "0"},
      {1, TRect{0, 0, 129, 89}, "0,0,130,90", "0"},
      {1, TRect{129, 89, 129, 89}, "128,89,130,90", "0"},
  };
  const struct {
    std::string file;
    std::vector<View> views;
  } files[] = {{(dir / "rgb.jp2").string(), {std::begin(rgbViews), std::end(rgbViews)}},
               {irreversible, {std::begin(rgbViews), std::end(rgbViews)}},
               {(dir / "grey.j2k").string(), {std::begin(greyViews), std::end(greyViews)}}};
  for (const auto& f : files) {
    auto l = open(f.file);
    for (const View& v : f.views) {
      SCOPED_TRACE(f.file + " -d " + v.area + " -r " + v.reduce);
      const std::string pnm = (dir / (f.file.find("grey") != std::string::npos ? "part.pgm" : "part.ppm")).string();
      const std::string cmd = std::string("opj_decompress -i '") + f.file + "' -o '" + pnm + "' -d " + v.area +
                              " -r " + v.reduce + " > /dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      int32_t w = 0, h = 0;
      std::string peer;
      ASSERT_TRUE(readPnm(pnm, w, h, peer)) << pnm;
      ASSERT_EQ(w, v.rect.Right - v.rect.Left + 1 + (v.divisor == 1 && v.rect.Left > 0 ? 1 : 0));
      ASSERT_EQ(h, v.rect.Bottom - v.rect.Top + 1);
      l->setFileScale(double(l->BitWidth) / v.divisor, l->BitWidth);
      l->setFileView(v.rect);
      const int32_t first = v.divisor == 1 && v.rect.Left > 0 ? v.rect.Left - 1 : v.rect.Left;
      std::string row(size_t(w) * 3, '\0');
      int32_t differing = 0;
      for (int32_t r = 0; r < h; ++r) {
        EXPECT_EQ(l->getLine(reinterpret_cast<uint8_t*>(row.data()), v.rect.Top + r, first * 3, w * 3), w * 3);
        if (row != peer.substr(size_t(r) * size_t(w) * 3, size_t(w) * 3) && differing++ == 0)
          ADD_FAILURE() << "row " << r << " differs";
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(EcwLayer, PlacesItselfByItsWorldFileAndDrawsInAViewer) {
  auto l = open(data("jp2/rgb.jp2"));
  // rgb.j2w: pixel 0.5 x 0.25, upper-left pixel centre (1000.25, 2099.875).
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 1000);
  EXPECT_DOUBLE_EQ(l->Extent.YMax, 2100);
  EXPECT_DOUBLE_EQ(l->Extent.XMax, 1150);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 2050);
  EXPECT_EQ(l->FileInfo, "JPEG 2000 File Format (via ECW Layer)\r\n300 x 200; 24 bit; 3 band(s)\r\n");
  EXPECT_EQ(l->BandsCount, 3);
  // Our library knows no cell units: degrees.
  EXPECT_EQ(l->Units.getUnits(), gisUnitsTypeDegreeDecimal);

  // In a viewer of 300 x 100 pixels, which shows the 150 x 50 map units
  // at 2 pixels a unit: every column of the file, every other row. Each
  // drawn pixel is the file's pixel there (within the drawing's rounding
  // of a pixel).
  raster_test::BitmapViewer b(300, 100);
  auto* layer = new TGIS_LayerECW();
  layer->Path = data("jp2/rgb.jp2");
  layer->UseConfig = false;
  b.v->Add(layer);
  b.v->FullExtent();
  b.v->PaintFull();
  auto fileColour = [](int32_t x, int32_t y) {
    return uint32_t((x * 3 + y) % 256) << 16 | uint32_t((y * 5) % 256) << 8 | uint32_t(((x ^ y) * 7) % 256);
  };
  int32_t matched = 0;
  for (int32_t y = 2; y < 100; y += 13)
    for (int32_t x = 3; x < 300; x += 23) {
      const uint32_t c = b.at(x, y);
      bool near = false;
      for (int32_t dy = -2; dy <= 2 && !near; ++dy)
        for (int32_t dx = -1; dx <= 1 && !near; ++dx)
          near = c == fileColour(std::clamp(x + dx, 0, 299), std::clamp(2 * y + dy, 0, 199));
      EXPECT_TRUE(near) << x << ", " << y << ": " << std::hex << c;
      matched += near;
    }
  EXPECT_GT(matched, 0);
}

TEST_F(EcwLayer, ReadsFromMemoryAsFromTheDisk) {
  auto disk = open(data("jp2/rgb.jp2"));
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  std::ifstream in(data("jp2/rgb.jp2"), std::ios::binary);
  mem->Add("/m/rgb.jp2", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
  auto memory = open("/m/rgb.jp2", mem);
  std::string a(900, '\0'), b(900, '\0');
  for (int32_t r : {0, 77, 199}) {
    disk->getLine(reinterpret_cast<uint8_t*>(a.data()), r, 0, 900);
    memory->getLine(reinterpret_cast<uint8_t*>(b.data()), r, 0, 900);
    EXPECT_EQ(a, b) << r;
  }
}

TEST_F(EcwLayer, FilesItCannotReadRaiseTheirErrors) {
  const fs::path dir = freshDir("errors");
  const struct {
    const char* name;
    const char* bytes;
    const char* start;  // of the message
  } cases[] = {
      // Our library reads no ECW: the read error naming the file, code 1.
      {"image.ecw", "not an ECW file the library can read", "0031 "},
      // No JPEG 2000 signature: the bad-format error, before any library.
      {"image.jp2", "just some words\n", "0034 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    try {
      open(path);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.substr(0, 5), c.start) << m;
      EXPECT_NE(m.find(c.name), std::string::npos) << m;
    }
  }
}

// Run in a child process of its own (the library is bound once per
// process): with no decoding library anywhere, opening raises the read
// error naming it.
TEST(EcwLibraryAbsent, OpeningNamesTheMissingLibrary) {
  if (std::getenv("CC_ECW_ABSENT_CHILD")) {
    GisRegisterLayerECW();
    try {
      open(data("jp2/rgb.jp2"));
      std::printf("RESULT opened\n");
    } catch (const EGIS_Exception& e) {
      std::printf("RESULT %s\n", e.what());
    }
    return;
  }
  const fs::path dir = freshDir("absent");
  const std::string result = raster_test::RunSelfForResult(
      "EcwLibraryAbsent.*", "CC_ECW_ABSENT_CHILD=1 CC_LIBRARY_PATH='" + dir.string() + "'", (dir / "out.txt").string());
  EXPECT_EQ(result.substr(0, 5), "0031 ") << result;
  EXPECT_NE(result.find("NCSEcw.dll"), std::string::npos) << result;
  EXPECT_NE(result.find("libNCSEcw.so"), std::string::npos) << result;
}

// The streamed path against the tests' double of the library (ecw_double.c),
// in a child process of its own (the library is bound once per process):
// an address's view arrives in two steps from the library's thread; a
// server that never answers is asked again five times, 21.6 s apart by the
// layer's clock, and then given up.
TEST(EcwStreamed, ArrivesInStepsAndGivesUpOnASilentServer) {
  if (!std::getenv("CC_ECW_STREAM_CHILD")) {
    const fs::path dir = freshDir("streamed");
    EXPECT_EQ(raster_test::RunSelfForResult("EcwStreamed.*", "CC_ECW_STREAM_CHILD=1 CC_LIBRARY_PATH='" CC_ECW_DOUBLE_DIR "'",
                                            (dir / "out.txt").string()),
              "ok");
    return;
  }
  GisRegisterLayerECW();
  auto l = std::make_unique<TGIS_LayerECW>();
  l->Path = "http://127.0.0.1/streamed.ecw";
  l->UseConfig = false;
  l->Open();
  EXPECT_TRUE(l->Streamed);
  EXPECT_TRUE(l->IsAsync);
  EXPECT_TRUE(l->IsRemote);
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 1000);
  EXPECT_DOUBLE_EQ(l->Extent.XMax, 1640);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 4680);
  EXPECT_DOUBLE_EQ(l->Extent.YMax, 5000);
  EXPECT_EQ(l->Units.getUnits(), gisUnitsTypeMeter);
  l->setFileScale(64, 64);
  l->setFileView(TRect{0, 0, 63, 31});
  bool interrupted = false, complete = false, pending = true;
  for (int i = 0; i < 2000 && !complete; ++i) {
    l->getAsyncState(interrupted, complete, pending);
    if (!complete) usleep(1000);
  }
  EXPECT_TRUE(complete);
  EXPECT_FALSE(interrupted);
  EXPECT_FALSE(pending);
  std::vector<uint8_t> row(64 * 3);
  ASSERT_EQ(l->getLine(row.data(), 5, 0, 64 * 3), 64 * 3);
  for (int32_t x : {0, 1, 40, 63}) {
    EXPECT_EQ(row[size_t(x) * 3], uint8_t(x * 4)) << x;
    EXPECT_EQ(row[size_t(x) * 3 + 1], uint8_t(5 * 8)) << x;
    EXPECT_EQ(row[size_t(x) * 3 + 2], uint8_t(x + 5)) << x;
  }
  l->Dormant();

  auto silent = std::make_unique<TGIS_LayerECW>();
  double now = 100;
  silent->Now = [&] { return now; };
  silent->Path = "http://127.0.0.1/silent.ecw";
  silent->UseConfig = false;
  silent->Open();
  silent->setFileScale(64, 64);
  silent->setFileView(TRect{0, 0, 63, 31});
  int polls = 0;
  interrupted = false;
  while (!interrupted && polls < 20) {
    now += 0.0003;  // more than 21.6 s since the last request
    silent->getAsyncState(interrupted, complete, pending);
    ++polls;
  }
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(complete);
  EXPECT_FALSE(pending);
  EXPECT_EQ(polls, 6);
  EXPECT_EQ(silent->Retries, 5);
  if (!::testing::Test::HasFailure()) std::printf("RESULT ok\n");
}

namespace {

// GDAL's Python bindings load only under Debian's own interpreter.
bool haveGdalJp2() {
  return std::system("/usr/bin/python3 -c \"from osgeo import gdal; assert gdal.GetDriverByName('JP2OpenJPEG')\" "
                     "> /dev/null 2>&1") == 0;
}

// Runs a short Python program with GDAL; its standard output.
std::string gdalPython(const fs::path& dir, const std::string& program) {
  const fs::path script = dir / "make.py";
  std::ofstream(script) << "from osgeo import gdal, osr\ngdal.UseExceptions()\n" << program;
  const fs::path out = dir / "out.txt";
  if (std::system(("/usr/bin/python3 '" + script.string() + "' > '" + out.string() + "' 2>&1").c_str()) != 0)
    return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A JPEG 2000 file that GDAL placed through its GeoJP2 box, its GMLJP2 box
// or both, and no world file: the layer stands where GDAL puts the file,
// in the units of its reference system, with the axis order and units of
// the EPSG code's own definition where only the code names them.
TEST_F(EcwLayer, PlacesItselfByTheFilesOwnGeoreferencing) {
  if (!haveGdalJp2()) GTEST_SKIP() << "GDAL's JPEG 2000 driver or its Python bindings are missing";
  struct Case {
    const char* name;
    int epsg;
    const char* options;   // of the JPEG 2000 driver
    const char* metadata;  // of the source
    TGIS_UnitsType units;
  };
  const Case cases[] = {
      {"utm_both", 32633, "", "", gisUnitsTypeMeter},
      {"utm_geojp2", 32633, "'GMLJP2=NO'", "", gisUnitsTypeMeter},
      {"utm_gmljp2", 32633, "'GeoJP2=NO'", "", gisUnitsTypeMeter},
      {"wgs84_both", 4326, "", "", gisUnitsTypeDegreeDecimal},
      // Latitude comes first in the GML of a geographic system.
      {"wgs84_gmljp2", 4326, "'GeoJP2=NO'", "", gisUnitsTypeDegreeDecimal},
      // A system in US survey feet: by the GeoTIFF keys, or by its code alone in the GML.
      {"feet", 2263, "'GMLJP2=NO'", "", gisUnitsTypeFootUS},
      {"feet_gmljp2", 2263, "'GeoJP2=NO'", "", gisUnitsTypeFootUS},
      // Projected systems whose definitions give northing first.
      {"laea_gmljp2", 3035, "'GeoJP2=NO'", "", gisUnitsTypeMeter},
      {"nztm_gmljp2", 2193, "'GeoJP2=NO'", "", gisUnitsTypeMeter},
      // A value standing for the pixel's centre: the corner is half a pixel off.
      {"point", 32633, "'GMLJP2=NO'", "ds.SetMetadataItem('AREA_OR_POINT', 'Point')",
       gisUnitsTypeMeter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshDir(std::string("placed_") + c.name);
    const bool geographic = c.epsg == 4326;
    const std::string program = fmt::format(
        "ds = gdal.GetDriverByName('MEM').Create('', 40, 30, 3, gdal.GDT_Byte)\n"
        "for b in range(3): ds.GetRasterBand(b + 1).Fill(40 * b + 20)\n"
        "gt = {}\n"
        "ds.SetGeoTransform(gt)\n"
        "s = osr.SpatialReference(); s.ImportFromEPSG({}); ds.SetProjection(s.ExportToWkt())\n"
        "{}\n"
        "out = gdal.GetDriverByName('JP2OpenJPEG').CreateCopy('{}', ds, options=[{}])\n"
        "out = None\n"
        "r = gdal.Open('{}'); g = r.GetGeoTransform()\n"
        "print(repr(g[0]), repr(g[3] + 30 * g[5]), repr(g[0] + 40 * g[1]), repr(g[3]))\n",
        geographic ? "(14.25, 0.125, 0, 47.5, 0, -0.0625)" : "(500010.0, 30.0, 0, 5000020.0, 0, -15.0)", c.epsg,
        c.metadata, (dir / "placed.jp2").string(), c.options, (dir / "placed.jp2").string());
    const std::string gdalSays = gdalPython(dir, program);
    double want[4];
    ASSERT_EQ(std::sscanf(gdalSays.c_str(), "%lf %lf %lf %lf", &want[0], &want[1], &want[2], &want[3]), 4) << gdalSays;
    ASSERT_FALSE(fs::exists(dir / "placed.j2w"));
    auto l = open((dir / "placed.jp2").string());
    const double tolerance = geographic ? 1e-9 : 1e-6;
    EXPECT_NEAR(l->Extent.XMin, want[0], tolerance);
    EXPECT_NEAR(l->Extent.YMin, want[1], tolerance);
    EXPECT_NEAR(l->Extent.XMax, want[2], tolerance);
    EXPECT_NEAR(l->Extent.YMax, want[3], tolerance);
    EXPECT_EQ(l->Units.getUnits(), c.units);
  }
}

// Without either box the file keeps the library's default placement, and
// a world file still wins over the file's own boxes.
TEST_F(EcwLayer, AWorldFileWinsOverTheFilesOwnGeoreferencing) {
  if (!haveGdalJp2()) GTEST_SKIP() << "GDAL's JPEG 2000 driver or its Python bindings are missing";
  const fs::path dir = freshDir("world_wins");
  const std::string made = gdalPython(
      dir, fmt::format("ds = gdal.GetDriverByName('MEM').Create('', 40, 30, 1, gdal.GDT_Byte)\n"
                       "gdal.GetDriverByName('JP2OpenJPEG').CreateCopy('{0}/bare.jp2', ds)\n"
                       "ds.SetGeoTransform((500010.0, 30.0, 0, 5000020.0, 0, -15.0))\n"
                       "s = osr.SpatialReference(); s.ImportFromEPSG(32633); ds.SetProjection(s.ExportToWkt())\n"
                       "gdal.GetDriverByName('JP2OpenJPEG').CreateCopy('{0}/placed.jp2', ds)\n"
                       "print('ok')\n",
                       dir.string()));
  ASSERT_EQ(made, "ok\n");
  {
    auto bare = open((dir / "bare.jp2").string());
    EXPECT_DOUBLE_EQ(bare->Extent.XMin, 0);
    EXPECT_DOUBLE_EQ(bare->Extent.YMax, 0);
    EXPECT_DOUBLE_EQ(bare->Extent.XMax, 40);
    EXPECT_DOUBLE_EQ(bare->Extent.YMin, -30);
  }
  std::ofstream(dir / "placed.j2w") << "2\n0\n0\n-2\n1001\n2999\n";
  auto placed = open((dir / "placed.jp2").string());
  EXPECT_DOUBLE_EQ(placed->Extent.XMin, 1000);
  EXPECT_DOUBLE_EQ(placed->Extent.YMax, 3000);
  EXPECT_DOUBLE_EQ(placed->Extent.XMax, 1080);
  EXPECT_DOUBLE_EQ(placed->Extent.YMin, 2940);
}

namespace {

// Seconds one damaged file may take to be opened, printed and exported.
constexpr unsigned DamagedFileSeconds = 30;

// What became of one damaged file: refused when opened ('R'), an error
// raised by the print or the export ('E'), or printed and exported ('D').
char printAndExport(const std::string& path, const fs::path& out) {
  for (int action = 0; action < 2; ++action) {
    raster_test::BitmapViewer b(200, 150);
    try {
      b.v->Add(open(path).release());
    } catch (const EGIS_Exception&) {
      return 'R';
    }
    b.v->FullExtent();
    try {
      if (action == 0) {
        TGIS_Bitmap page;
        page.setImage(gdi::Image(240, 180));
        b.v->PrintBmp(&page);
      } else {
        b.v->ExportToImage((out / "export.bmp").string(), b.v->Extent, 240, 180, 100, 0, 96);
      }
    } catch (const EGIS_Exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      return 'E';
    }
  }
  return 'D';
}

}  // namespace

// JPEG 2000 files cut short and with bytes changed, made from pictures
// that opj_compress wrote: each is opened through the layer factory, printed
// on a bitmap and exported as an image in a child process whose alarm ends
// a hang (the child then fails). A cut file is refused when it is opened:
// it is shorter than its boxes or its tile-parts declare; a cut the
// lengths cannot show is refused by the decoder when the view is drawn.
TEST(EcwDamaged, CutOrMutatedFilesNeverHangAPrintOrAnExport) {
  if (const char* dirText = std::getenv("CC_JP2_DAMAGED_CHILD")) {
    useOurLibrary();
    GisInstallPixelWriters();
    const fs::path dir = dirText;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".jp2" || e.path().extension() == ".j2k") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string result;
    for (const fs::path& f : files) {
      alarm(DamagedFileSeconds);
      const auto start = std::chrono::steady_clock::now();
      const char outcome = printAndExport(f.string(), dir);
      std::fprintf(stderr, "%s: %c in %lld ms\n", f.filename().c_str(), outcome,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
      result += f.stem().string() + "=" + outcome + " ";
    }
    alarm(0);
    std::printf("RESULT %s\n", result.c_str());
    return;
  }
  if (!haveOpenJpegTools()) GTEST_SKIP() << "no opj_compress";
  const fs::path dir = freshDir("damaged");
  // Two small pictures compressed by opj_compress: a JP2 file of three
  // components and a bare codestream of one.
  const struct {
    const char* source;
    const char* name;
    int comps;
  } pictures[] = {{"rgb.ppm", "rgb.jp2", 3}, {"grey.pgm", "grey.j2k", 1}};
  for (const auto& p : pictures) {
    constexpr int32_t W = 96, H = 64;
    std::ofstream out(dir / p.source, std::ios::binary);
    out << (p.comps == 3 ? "P6\n" : "P5\n") << W << " " << H << "\n255\n";
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        for (int c = 0; c < p.comps; ++c) out.put(char((x * (3 + c) + y * (5 - c)) % 251));
    out.close();
    const std::string cmd = "opj_compress -n 4 -i '" + (dir / p.source).string() + "' -o '" + (dir / p.name).string() +
                            "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  const fs::path work = dir / "files";
  fs::create_directories(work);
  std::map<std::string, char> want;
  uint32_t seed = 79;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const char* name : {"rgb.jp2", "grey.j2k"}) {
    std::ifstream in(dir / name, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(whole.size(), 1000u) << name;
    const std::string ext = fs::path(name).extension().string(), stem = fs::path(name).stem().string();
    std::ofstream(work / (stem + "_whole" + ext), std::ios::binary) << whole;
    want[stem + "_whole"] = 'D';
    // Cut at ten places from near the start to near the end.
    for (int k = 1; k <= 10; ++k) {
      const size_t keep = whole.size() * size_t(k * 9 + 3) / 100;
      const std::string n = fmt::format("{}_cut{:02}", stem, k);
      std::ofstream(work / (n + ext), std::ios::binary) << whole.substr(0, keep);
      want[n] = 'R';
    }
    // A codestream whose only tile-part runs to its end (length 0), cut:
    // no length declares more than the file holds, but the decoder
    // refuses the picture, and the print or the export raises that.
    if (ext == ".j2k") {
      std::string bytes = whole;
      const size_t sot = bytes.find("\xFF\x90");
      ASSERT_NE(sot, std::string::npos);
      std::fill_n(bytes.begin() + std::ptrdiff_t(sot) + 6, 4, '\0');
      std::ofstream(work / (stem + "_open_ended" + ext), std::ios::binary) << bytes.substr(0, bytes.size() * 7 / 10);
      want[stem + "_open_ended"] = 'E';
    }
    // Twenty with one to four bytes changed past the signature.
    for (int k = 1; k <= 20; ++k) {
      std::string bytes = whole;
      const int changes = 1 + int(next() % 4);
      for (int c = 0; c < changes; ++c) bytes[12 + next() % (bytes.size() - 12)] = char(next() & 0xFF);
      std::ofstream(work / fmt::format("{}_mutated{:02}{}", stem, k, ext), std::ios::binary) << bytes;
    }
  }
  const std::string result = raster_test::RunSelfForResult(
      "EcwDamaged.*", "CC_JP2_DAMAGED_CHILD='" + work.string() + "'", (dir / "out.txt").string());
  if (result == "failed") {
    // The child's log names each file as it ends: the one after the last
    // named hung or crashed.
    std::ifstream log(dir / "out.txt");
    FAIL() << "a damaged file hung or crashed its child:\n" << std::string(std::istreambuf_iterator<char>(log), {});
  }
  ASSERT_FALSE(result.empty());
  // Every file came to an end; the whole ones were drawn and the cut ones refused.
  int32_t outcomes = 0;
  std::istringstream words(result);
  for (std::string w; words >> w; ++outcomes) {
    const size_t eq = w.find('=');
    ASSERT_NE(eq, std::string::npos) << w;
    const auto it = want.find(w.substr(0, eq));
    if (it != want.end()) {
      EXPECT_EQ(w[eq + 1], it->second) << w;
    }
  }
  EXPECT_EQ(outcomes, 2 * (1 + 10 + 20) + 1);
}
