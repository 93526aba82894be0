// The TIFF layer on the committed GeoTIFFs made by gdal_translate (every
// compression the decoder reads, strips and tiles, both byte orders, UInt8,
// UInt16, Int16, Float32, RGB, palette and 1-bit, and internal overviews):
// every decoded row of every page equals libtiff's decoding of the same
// strip or tile, and the layer's extent and its values at sample points
// equal what gdalinfo and gdallocationinfo reported when the fixtures were
// made (tests/data/tiff/refs.txt, written by make_fixtures.py).
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "RasterSupport.h"
#include "TiffTestSupport.h"
#include "engine/core/GisPaths.h"
#include "engine/raster/GisLayerTIFF.h"
#include "support/ProcessFolder.h"

namespace fs = std::filesystem;
using raster_test::BitmapViewer;

namespace {

std::string dataDir() { return std::string(CC_TEST_DATA) + "/tiff"; }

std::vector<std::string> fixtures() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dataDir()))
    if (e.path().extension() == ".tif") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Refs {
  std::map<std::string, std::array<double, 4>> extent;
  std::map<std::string, std::vector<std::pair<std::pair<int, int>, std::vector<double>>>> values;
};

const Refs& refs() {
  static Refs r = [] {
    Refs r;
    std::ifstream in(dataDir() + "/refs.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      std::string file, what;
      s >> file >> what;
      if (what == "extent") {
        std::array<double, 4> e{};
        s >> e[0] >> e[1] >> e[2] >> e[3];
        r.extent[file] = e;
      } else {
        const int x = std::stoi(what);
        int y;
        s >> y;
        std::vector<double> v;
        double d;
        while (s >> d) v.push_back(d);
        r.values[file].push_back({{x, y}, v});
      }
    }
    return r;
  }();
  return r;
}


std::unique_ptr<TGIS_LayerTIFF> openLayer(const std::string& file) {
  return raster_test::OpenTiff(dataDir() + "/" + file);
}

class TiffFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(TiffFixture, EveryRowOfEveryPageEqualsLibtiff) {
  const std::string file = GetParam();
  auto layer = openLayer(file);
  const int pages = layer->LevelCount > 1 ? layer->LevelCount : layer->PageCount;
  for (int level = 0; level < pages; ++level) {
    const int page = layer->LevelCount > 1 ? layer->LevelPages[size_t(level)] : level + 1;
    if (layer->LevelCount > 1) layer->setPageInternal(page);
    else layer->setPage(page);
    const raster_test::LibtiffPage ref = raster_test::LibtiffPageOf(layer->Path, page);
    ASSERT_TRUE(ref.ok) << file << " page " << page;
    ASSERT_EQ(layer->PageWidth, int32_t(ref.width));
    ASSERT_EQ(layer->PageHeight, int32_t(ref.height));
    const bool bgr = ref.compression == COMPRESSION_JPEG && ref.spp == 3;
    const int sb = ref.bps / 8;
    std::vector<uint8_t> row;
    int bad = 0;
    for (int32_t y = 0; y < layer->PageHeight; ++y) {
      if (layer->IsContiguous) {
        ASSERT_TRUE(layer->readRawRow(y, 0, row)) << file << " row " << y;
      } else {
        // Separate planes, interleaved here as libtiff's side is.
        row.assign(ref.rowBytes, 0);
        std::vector<uint8_t> plane;
        for (int k = 0; k < ref.spp; ++k) {
          ASSERT_TRUE(layer->readRawRow(y, k, plane)) << file << " row " << y;
          for (size_t i = 0; i < ref.width; ++i)
            std::memcpy(&row[(i * ref.spp + size_t(k)) * size_t(sb)], &plane[i * size_t(sb)],
                        size_t(sb));
        }
      }
      ASSERT_EQ(row.size(), ref.rowBytes);
      // Ours: samples in the file's order, JPEG colour as blue, green, red.
      if (layer->BigEndian && sb > 1)
        for (size_t i = 0; i + size_t(sb) <= row.size(); i += size_t(sb))
          std::reverse(row.begin() + long(i), row.begin() + long(i) + sb);
      if (bgr)
        for (size_t i = 0; i + 2 < row.size(); i += 3) std::swap(row[i], row[i + 2]);
      if (std::memcmp(row.data(), &ref.data[size_t(y) * ref.rowBytes], ref.rowBytes) != 0 &&
          ++bad <= 3)
        ADD_FAILURE() << file << " page " << page << " row " << y << " differs from libtiff";
    }
    EXPECT_EQ(bad, 0) << file << " page " << page;
  }
}

TEST_P(TiffFixture, ExtentAndValuesEqualGdal) {
  const std::string file = GetParam();
  const auto e = refs().extent.find(file);
  ASSERT_NE(e, refs().extent.end()) << "no reference for " << file;
  auto layer = openLayer(file);
  EXPECT_NEAR(layer->Extent.XMin, e->second[0], 1e-6) << file;
  EXPECT_NEAR(layer->Extent.YMin, e->second[1], 1e-6) << file;
  EXPECT_NEAR(layer->Extent.XMax, e->second[2], 1e-6) << file;
  EXPECT_NEAR(layer->Extent.YMax, e->second[3], 1e-6) << file;
  EXPECT_NE(layer->FileInfo.find("GeoTIFF"), std::string::npos);
  for (const auto& [pt, want] : refs().values.at(file)) {
    const auto [x, y] = pt;
    std::vector<double> got;
    if (layer->IsGridTIFF) {
      std::vector<double> v;
      layer->getNativeValue(TPoint{x, y}, v);
      got = v;
    } else if (layer->BitsPerPixel < 24) {
      std::vector<uint8_t> row;
      ASSERT_TRUE(layer->readRawRow(y, 0, row));
      const int bits = layer->BitsPerPixel;
      const int bit = x * bits;
      got = {double((row[size_t(bit / 8)] >> (8 - bits - bit % 8)) & ((1 << bits) - 1))};
    } else {
      uint8_t px[3];
      ASSERT_EQ(layer->getLine(px, y, x * 3, 3), 3);
      got = {double(px[2]), double(px[1]), double(px[0])};
    }
    ASSERT_EQ(got.size(), want.size()) << file << " at " << x << "," << y;
    for (size_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(got[k], want[k]) << file << " at " << x << "," << y << " band " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Gdal, TiffFixture, ::testing::ValuesIn(fixtures()),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(uint8_t(c))) c = '_';
                           return n;
                         });

}  // namespace

namespace {

// The caption names the compression (JPEG as "Unknown"), the depth and
// the page.
TEST(TiffCaption, NamesCompressionDepthAndPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"gray8_jpeg_strip_le.tif", "37 x 29; 8 bit ; Grayscale; Compression: Unknown; 1/1 Page"},
      {"i16_lzw_tile_le.tif", "37 x 29; 16 bit ; Compression: LZW; 1/1 Page"},
      {"f32_packbits_strip_le.tif", "37 x 29; 32 bit ; Compression: Packbits; 1/1 Page"},
      {"bit1_ccittfax4_tile_le.tif", "37 x 29; 1 bit ; Compression: CCITT Fax Group 4; 1/1 Page"},
      {"bit1_ccittrle_strip_be.tif", "37 x 29; 1 bit ; Compression: CCITT Huffman RLE; 1/1 Page"},
      {"rgb_none_strip_le.tif", "37 x 29; 24 bit ; Compression: None; 1/1 Page"},
  };
  for (const auto& [file, text] : cases) {
    auto l = openLayer(file);
    EXPECT_EQ(l->FileInfo.rfind("GeoTIFF - Tag Image File Format (TIF)\r\n", 0), 0u) << file;
    EXPECT_NE(l->FileInfo.find(text), std::string::npos) << file << ": " << l->FileInfo;
  }
}

TEST(TiffCaption, OpenTimeIsTheFilesDate) {
  // A date-time like every layer's (days since 30 December 1899), taken
  // from the file, not the moment of opening.
  for (const char* file : {"rgb_none_strip_le.tif", "i16_lzw_tile_le.tif"}) {
    auto l = openLayer(file);
    const double age = GisFileAge(l->Path);
    ASSERT_GT(age, 0) << file;
    EXPECT_NEAR(l->OpenTime, age, 1e-6) << file;
  }
}

// Palette pages show the colours of their ColorMap (make_fixtures.py: entry
// i is red 25 i, green 255 - 20 i, blue 77 i mod 256; pixel (x, y) has
// index (x + 5 y) mod 9), 8-bit and 4-bit.
TEST(TiffPalette, PixelsTakeTheColorMap) {
  for (const char* file : {"pal_lzw_tile_le.tif", "pal4_packbits_strip_le.tif",
                           "pal4_none_tile_be.tif"}) {
    auto l = openLayer(file);
    for (const auto& [x, y] : {std::pair{0, 0}, {36, 28}, {17, 13}, {3, 20}}) {
      const int i = (x + 5 * y) % 9;
      uint8_t px[3];
      ASSERT_EQ((l.get()->*(l->LineReader))(px, y, x * 3, 3), 3) << file;
      EXPECT_EQ(px[2], 25 * i) << file << " " << x << "," << y;
      EXPECT_EQ(px[1], 255 - 20 * i) << file << " " << x << "," << y;
      EXPECT_EQ(px[0], (77 * i) % 256) << file << " " << x << "," << y;
    }
  }
}

// Pages of one deep sample a pixel read as display rows: each pixel the
// grey of its own sample, never the samples of the pixels after it (the
// last pixels of a row had read bytes past it).
TEST(TiffDisplayRows, OneDeepSampleGivesItsOwnGrey) {
  auto l = raster_test::OpenTiff(std::string(CC_TEST_DATA) + "/tiffgrids/float6.tif");
  ASSERT_TRUE(l->IsOpened);
  const int32_t w = l->BitWidth;
  ASSERT_GT(w, 0);
  for (int32_t r = 0; r < l->BitHeight; ++r) {
    std::vector<uint8_t> row(size_t(w) * 3, 0xAB);
    l->getLine(row.data(), r, 0, w * 3);
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(row[size_t(x) * 3], row[size_t(x) * 3 + 2]) << r << "," << x;
      EXPECT_EQ(row[size_t(x) * 3 + 1], row[size_t(x) * 3 + 2]) << r << "," << x;
    }
  }
}

// CCITT data stored least significant bit first (FillOrder 2) decodes to
// the same rows as the same data stored most significant bit first.
TEST(TiffCCITT, BothFillOrdersGiveTheSameRows) {
  TIFFSetWarningHandler(nullptr);
  for (const char* file : {"bit1_ccittrle_strip_le.tif", "bit1_ccittfax4_strip_le.tif"}) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFOpen((dataDir() + "/" + file).c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif.get(), 0)));
    ASSERT_GT(TIFFReadRawStrip(tif.get(), 0, raw.data(), tmsize_t(raw.size())), 0);
    const bool g4 = std::string(file).find("fax4") != std::string::npos;
    std::vector<uint8_t> a(5 * 5, 0), b(5 * 5, 0xAA);
    bool bad = true;
    EXPECT_EQ(GisTIFFDecodeCCITT(raw.data(), raw.size(), g4, false, 37, 5, 5, a.data(), bad), 5);
    EXPECT_FALSE(bad);
    for (uint8_t& x : raw) {
      uint8_t r = 0;
      for (int i = 0; i < 8; ++i) r = uint8_t(r | (((x >> i) & 1) << (7 - i)));
      x = r;
    }
    EXPECT_EQ(GisTIFFDecodeCCITT(raw.data(), raw.size(), g4, true, 37, 5, 5, b.data(), bad), 5);
    EXPECT_EQ(a, b) << file;
  }
}

// The engine's main road: a compressed, tiled Int16 GeoTIFF opens in a
// viewer, places itself, and draws with altitude zones (negative heights
// in their own zone) and hill shading.
TEST(TiffDraw, TiledLzwElevationGridDrawsByZones) {
  BitmapViewer b(37, 29);
  auto* l = new TGIS_LayerTIFF();
  l->UseConfig = false;
  l->Path = dataDir() + "/i16_lzw_tile_le.tif";
  b.v->Add(l);
  EXPECT_TRUE(l->IsGridImage);
  EXPECT_LT(l->MinZ, 0);  // signed heights stay negative
  l->getPixelParams()->getPixel()->setGridShadow(false);
  l->getPixelParams()->getPixel()->getAltitudeMapZones().Add("-100000,0,$FF0000");
  l->getPixelParams()->getPixel()->getAltitudeMapZones().Add("0,100000,$0000FF");
  l->setupParams();
  b.v->FullExtent();
  b.v->PaintFull();
  ASSERT_TRUE(l->DrawResult);
  // Heights are 300 x - 450 y - 2000: top right positive, bottom left
  // negative (pixel colours 0x00RRGGBB; TColor $FF0000 is blue). The
  // image, 1110 by 580 metres, fills the width at 30 metres a pixel and
  // rows 5 to 24 of the bitmap.
  EXPECT_EQ(b.at(35, 6), 0xFF0000u);
  EXPECT_EQ(b.at(1, 23), 0x0000FFu);
  EXPECT_EQ(b.at(18, 1), 0xFFFFFFu);
  // Hill shading changes the colours but keeps the zones apart.
  l->getPixelParams()->getPixel()->setGridShadow(true);
  l->setupParams();
  b.v->PaintFull();
  const uint32_t c = b.at(30, 8);
  EXPECT_GT(c & 0xFF0000u, 0u);
  EXPECT_EQ(c & 0x0000FFu, 0u);
}

// Files made here by gdal_translate. GDAL reads each; the layer refuses the
// kinds it does not read with the catalogue's text followed by the reason,
// and places a picture whose transformation has no rotation and a positive
// row step (rows running northwards) north up, its values where GDAL has
// them.
bool haveGdal() { return std::system("gdal_translate --version >/dev/null 2>&1") == 0; }

// GDAL's values of band 1 at map points (gdallocationinfo -geoloc).
std::vector<double> gdalValuesAt(const std::string& file, const std::vector<std::pair<double, double>>& at) {
  const std::string in = file + ".points", out = file + ".values";
  {
    std::ofstream o(in);
    o.precision(17);
    for (auto [x, y] : at) o << x << " " << y << "\n";
  }
  std::vector<double> v;
  if (std::system(("gdallocationinfo -valonly -geoloc '" + file + "' < '" + in + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
    return v;
  std::ifstream i(out);
  for (std::string line; std::getline(i, line);) v.push_back(std::stod(line));
  return v;
}

TEST(TiffMadeByGdal, RefusalsNameTheirReason) {
  if (!haveGdal()) GTEST_SKIP() << "no gdal_translate";
  const fs::path dir = test_support::FreshProcessFolder("tiff_gdal", "refusals");
  {
    std::ofstream o(dir / "src.ppm", std::ios::binary);
    o << "P6\n16 16\n255\n";
    for (int i = 0; i < 256; ++i) o << char(i) << char(255 - i) << char(i * 7);
  }
  const struct {
    const char* name;
    const char* options;
    const char* reason;
  } cases[] = {
      {"jpeg_planes", "-co COMPRESS=JPEG -co INTERLEAVE=BAND", ": JPEG with separate planes"},
      {"jpeg_two", "-co COMPRESS=JPEG -b 1 -b 2", ": JPEG grey of 2 samples"},
      {"bigtiff", "-co BIGTIFF=YES", ": BigTIFF (64-bit offsets)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tif = (dir / (std::string(c.name) + ".tif")).string();
    ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO gdal_translate -q " + std::string(c.options) + " '" +
                           (dir / "src.ppm").string() + "' '" + tif + "'").c_str()), 0);
    ASSERT_EQ(std::system(("gdalinfo '" + tif + "' >/dev/null 2>&1").c_str()), 0) << "GDAL reads it";
    try {
      raster_test::OpenTiff(tif);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("0997 Unsupported TIFF format") + c.reason);
      EXPECT_EQ(e.ErrorDetail, tif);
    }
  }
}

// The ModelPixelScaleTag of a little-endian file with its ScaleY negated.
void negateScaleY(const std::string& path) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string d((std::istreambuf_iterator<char>(f)), {});
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  ASSERT_EQ(d.substr(0, 2), "II");
  const uint32_t ifd = u32(4);
  for (uint16_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    if (u16(e) != 33550) continue;
    double v;
    std::memcpy(&v, d.data() + u32(e + 8) + 8, 8);
    v = -v;
    f.seekp(std::streamoff(u32(e + 8) + 8));
    f.write(reinterpret_cast<const char*>(&v), 8);
    return;
  }
  FAIL() << "no ModelPixelScaleTag";
}

TEST(TiffMadeByGdal, RowsRunningNorthAreAPictureUpsideDown) {
  if (!haveGdal()) GTEST_SKIP() << "no gdal_translate";
  const fs::path dir = test_support::FreshProcessFolder("tiff_gdal", "south_up");
  const int W = 7, H = 5;
  {
    std::ofstream o(dir / "src.pgm", std::ios::binary);
    o << "P5\n" << W << " " << H << "\n255\n";
    for (int i = 0; i < W * H; ++i) o << char(10 + i * 3);
  }
  // -a_ullr with the upper y below the lower one: the first row is the
  // southern one (GDAL writes a ModelTransformationTag whose row step is
  // +2). A byte picture, a Float32 grid and a tiled LZW one. Last, a north-up
  // file whose ModelPixelScaleTag has a negative ScaleY: GDAL takes the sign
  // as a slip and reads it north up, and so does the layer.
  const struct {
    const char* options;
    bool negativeScale;
  } cases[] = {
      {"-a_ullr 100 10 114 20", false},
      {"-a_ullr 100 10 114 20 -ot Float32 -scale 0 255 -100 400", false},
      {"-a_ullr 100 10 114 20 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=LZW", false},
      {"-a_ullr 100 20 114 10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string tif = (dir / "south_up.tif").string();
    fs::remove(tif);
    ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO gdal_translate -q " + std::string(c.options) + " '" +
                           (dir / "src.pgm").string() + "' '" + tif + "'").c_str()), 0);
    if (c.negativeScale) negateScaleY(tif);
    auto l = raster_test::OpenTiff(tif);
    EXPECT_DOUBLE_EQ(l->Extent.XMin, 100);
    EXPECT_DOUBLE_EQ(l->Extent.YMin, 10);
    EXPECT_DOUBLE_EQ(l->Extent.XMax, 114);
    EXPECT_DOUBLE_EQ(l->Extent.YMax, 20);
    EXPECT_DOUBLE_EQ(l->PixelSizeX, 2);
    EXPECT_DOUBLE_EQ(l->PixelSizeY, -2);
    std::vector<std::pair<double, double>> at;
    for (int r = 0; r < H; ++r)
      for (int col = 0; col < W; ++col) at.push_back({100 + (col + 0.5) * 2, 20 - (r + 0.5) * 2});
    const std::vector<double> want = gdalValuesAt(tif, at);
    ASSERT_EQ(want.size(), at.size());
    for (size_t i = 0; i < at.size(); ++i) {
      std::array<uint8_t, 3> rgb{};
      TGIS_DoubleArray values;
      bool transparent = false;
      ASSERT_TRUE(l->Locate(GisPoint(at[i].first, at[i].second), rgb, values, transparent)) << i;
      ASSERT_FALSE(values.empty());
      // gdallocationinfo prints values to six significant digits.
      EXPECT_NEAR(values[0], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << "pixel " << i % W << ", " << i / W;
    }
  }
}

}  // namespace
