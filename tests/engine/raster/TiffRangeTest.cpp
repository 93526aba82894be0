// The value range an elevation grid takes when it opens: 900 rows sampled
// evenly down the grid (half a step in), on the committed grids made by
// gdal_translate (tests/data/tiffrange/make_grids.sh): strips and tiles,
// no predictor, predictor 2 and 3, Int16, UInt16 and Float32, both byte
// orders, no-data cells, not-a-number cells and an extreme float cell that
// becomes the no-data value. Each range equals the one the layer gave when
// the fixtures were made, and the range worked out here from libtiff's
// decoding of the same rows. Grids written here by libtiff show that the
// range taken on several threads is the ordered pass's, bit for bit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "TiffTestSupport.h"
#include "engine/raster/GisLayerTIFF.h"
#include "platform/Processors.h"

namespace {

std::string dataDir() { return std::string(CC_TEST_DATA) + "/tiffrange"; }

struct Range {
  float minZ, maxZ, noData;
};

// The sampled rows of libtiff's decoding, with the layer's rules: cells at
// the no-data value (the stated one, and the one of the moment) are left
// out, not-a-number cells read as the no-data value of the moment, and
// (beyond 16-bit grids) a cell at or beyond +-3.4e38 becomes the no-data
// value from there on.
struct TempDir {
  std::filesystem::path dir;
  TempDir() {
    static int n = 0;
    dir = std::filesystem::temp_directory_path() /
          ("tiff_range_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    std::filesystem::create_directories(dir);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Range referenceRange(const std::string& path, float noData) {
  const raster_test::LibtiffPage p = raster_test::LibtiffPageOf(path, 1);
  EXPECT_TRUE(p.ok) << path;
  Range r{3.4e38f, -3.4e38f, noData};
  const int32_t h = int32_t(p.height), rows = std::min(h, 900);
  const double step = double(h) / rows;
  std::vector<float> row(p.width);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = std::clamp(int32_t(step / 2 + i * step), 0, h - 1);
    const uint8_t* s = &p.data[size_t(y) * p.rowBytes];
    for (size_t x = 0; x < p.width; ++x) {
      float v;
      if (p.bps == 16) {
        uint16_t u;
        std::memcpy(&u, s + 2 * x, 2);
        v = p.sampleFormat == 2 ? float(int16_t(u)) : float(u);
      } else {
        std::memcpy(&v, s + 4 * x, 4);
        if (std::isnan(v)) v = r.noData;
      }
      row[x] = v;
    }
    for (float v : row) {
      if (v == r.noData || v == noData) continue;
      if (p.bps != 16 && std::fabs(v) >= 3.4e38f) {
        r.noData = v;
        continue;
      }
      r.minZ = std::min(r.minZ, v);
      r.maxZ = std::max(r.maxZ, v);
    }
  }
  return r;
}

TEST(TiffRange, SampledRowsGiveTheRangeOnOpen) {
  struct Case {
    const char* file;
    Range want;          // as the layer gives it
    float statedNoData;  // the no-data value before the rows are read
  };
  const Case cases[] = {
      {"i16_strip_lzw.tif", {-3999, 5999, -32767}, -32767},
      {"i16_tile_lzwp2_be.tif", {-3999, 5999, -32767}, -32767},
      {"u16_strip_lzwp2.tif", {100, 5999, -32767}, -32767},
      // The extreme cell of row 501 becomes the no-data value there; the
      // -32767 cells after it (in that row and below) stay void.
      {"f32_tile_lzwp3.tif", {-3998.75f, 5999.25f, -3.4028235e38f}, -32767},
      {"f32_strip_nodata.tif", {-3998.5f, 5999.5f, -9999}, -9999},
  };
  for (const Case& c : cases) {
    const std::string path = dataDir() + "/" + c.file;
    auto l = raster_test::OpenTiff(path);
    ASSERT_TRUE(l->IsGridTIFF) << c.file;
    EXPECT_EQ(l->MinZ, c.want.minZ) << c.file;
    EXPECT_EQ(l->MaxZ, c.want.maxZ) << c.file;
    EXPECT_EQ(l->NoDataValue, c.want.noData) << c.file;
    const Range ref = referenceRange(path, c.statedNoData);
    EXPECT_EQ(l->MinZ, ref.minZ) << c.file;
    EXPECT_EQ(l->MaxZ, ref.maxZ) << c.file;
    EXPECT_EQ(l->NoDataValue, ref.noData) << c.file;
  }
}

// ---------------------------------------------------------------- threads

namespace fs = std::filesystem;

// A grid written by libtiff with LZW: its layout, and the value of each cell.
struct GridSpec {
  const char* what;
  uint32_t width = 37, height = 1000;
  uint16_t bits = 32, format = SAMPLEFORMAT_IEEEFP, spp = 1;
  uint32_t rowsPerStrip = 1;  // strips of so many rows, or
  uint32_t tile = 0;          // square tiles of this side
  uint16_t predictor = PREDICTOR_NONE;
  bool bigEndian = false;
  std::function<double(uint32_t x, uint32_t y, uint16_t k)> value;
  int32_t damagedStrip = -1;  // a strip or tile written over with 0xFF
  int32_t pages = 1;          // pages of this same image (the strip damaged is the first's)
};

void putSample(uint8_t* p, const GridSpec& g, double v) {
  switch (g.bits) {
    case 16: {
      const uint16_t u = g.format == SAMPLEFORMAT_INT ? uint16_t(int16_t(v)) : uint16_t(v);
      std::memcpy(p, &u, 2);
      break;
    }
    case 32:
      if (g.format == SAMPLEFORMAT_IEEEFP) {
        const float f = float(v);
        std::memcpy(p, &f, 4);
      } else {
        const int32_t i = int32_t(v);
        std::memcpy(p, &i, 4);
      }
      break;
    default:
      std::memcpy(p, &v, 8);
  }
}

std::string writeGrid(const fs::path& dir, const GridSpec& g) {
  const std::string path = (dir / (std::string(g.what) + ".tif")).string();
  {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), g.bigEndian ? "wb" : "wl"),
                                               TIFFClose);
    TIFF* t = tif.get();
    EXPECT_TRUE(t) << path;
    if (!t) return path;
    for (int32_t page = 0; page < g.pages; ++page) {
    if (page > 0) EXPECT_TRUE(TIFFWriteDirectory(t)) << path;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, g.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, g.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, g.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, g.spp);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, g.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, g.predictor);
    const size_t sb = g.bits / 8, px = size_t(g.spp) * sb;
    if (g.tile) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, g.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, g.tile);
      std::vector<uint8_t> buf(size_t(g.tile) * g.tile * px);
      for (uint32_t y0 = 0; y0 < g.height; y0 += g.tile)
        for (uint32_t x0 = 0; x0 < g.width; x0 += g.tile) {
          std::fill(buf.begin(), buf.end(), 0);
          for (uint32_t r = 0; r < g.tile && y0 + r < g.height; ++r)
            for (uint32_t c = 0; c < g.tile && x0 + c < g.width; ++c)
              for (uint16_t k = 0; k < g.spp; ++k)
                putSample(&buf[(size_t(r) * g.tile + c) * px + k * sb], g, g.value(x0 + c, y0 + r, k));
          EXPECT_GE(TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, 0), buf.data(),
                                         tmsize_t(buf.size())), 0);
        }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, g.rowsPerStrip);
      std::vector<uint8_t> buf(size_t(g.rowsPerStrip) * g.width * px);
      for (uint32_t y0 = 0, s = 0; y0 < g.height; y0 += g.rowsPerStrip, ++s) {
        const uint32_t rows = std::min(g.rowsPerStrip, g.height - y0);
        for (uint32_t r = 0; r < rows; ++r)
          for (uint32_t x = 0; x < g.width; ++x)
            for (uint16_t k = 0; k < g.spp; ++k)
              putSample(&buf[(size_t(r) * g.width + x) * px + k * sb], g, g.value(x, y0 + r, k));
        EXPECT_GE(TIFFWriteEncodedStrip(t, s, buf.data(), tmsize_t(size_t(rows) * g.width * px)), 0);
      }
    }
    }
  }
  if (g.damagedStrip >= 0) {
    uint64_t at = 0, bytes = 0;
    {
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
      uint64_t* offs = nullptr;
      uint64_t* counts = nullptr;
      const bool tiled = TIFFIsTiled(tif.get());
      TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offs);
      TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
      at = offs[g.damagedStrip];
      bytes = counts[g.damagedStrip];
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at + 4));
    const std::string ff(size_t(bytes - 4), '\xFF');
    f.write(ff.data(), std::streamsize(ff.size()));
  }
  return path;
}

// The bits of a value: zeros of either sign and not-a-number compare too.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

std::unique_ptr<TGIS_LayerTIFF> openWithThreads(const std::string& path, int32_t threads) {
  auto l = std::make_unique<TGIS_LayerTIFF>();
  l->UseConfig = false;
  l->RangeThreads = threads;
  l->Path = path;
  l->Open();
  return l;
}

// The value range taken on several threads is the ordered pass's, bit for
// bit (the sign of a zero end, which void marker ends as the no-data value
// and whether the pixel parameters took it), whatever the layout: strips
// of several rows, tiles with a part-filled last column, big-endian files,
// predictors, Int16 pixels of two samples, Int32 and Float64 cells, void
// markers of several values with not-a-number cells after them in the same
// row or tile column, and a damaged strip.
TEST(TiffRange, ThreadsGiveTheOrderedPassesRange) {
  constexpr float Max = std::numeric_limits<float>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Terrain of -250 .. 249, a -32767 cell now and then (the no-data value).
  auto terrain = [](uint32_t x, uint32_t y) {
    if ((x * 31 + y * 17) % 97 == 0) return -32767.0;
    return double(int32_t((x * 7 + y * 13) % 500) - 250) + 0.25;
  };
  // Rows 150, 500 and 820 hold void markers of different values, each with
  // a not-a-number cell after it; row 620 a not-a-number cell only.
  auto markers = [&](uint32_t x, uint32_t y, uint16_t) {
    if (y == 150 && x == 4) return double(-Max);
    if (y == 150 && x == 30) return nan;
    if (y == 500 && x == 2) return double(Max);
    if (y == 500 && x == 20) return nan;
    if (y == 500 && x == 33) return double(-Max);
    if (y == 820 && x == 36) return double(std::numeric_limits<float>::infinity());
    if (y == 620 && x == 1) return nan;
    return terrain(x, y);
  };
  TempDir t;
  const std::vector<GridSpec> specs = {
      {"f32_strips3", 37, 1000, 32, SAMPLEFORMAT_IEEEFP, 1, 3, 0, PREDICTOR_NONE, false, markers},
      {"f32_tiles16_p3_be", 37, 1000, 32, SAMPLEFORMAT_IEEEFP, 1, 1, 16, PREDICTOR_FLOATINGPOINT,
       true, markers},
      // Markers and not-a-number cells in different tile columns of a row:
      // a marker then not-a-number in the next column, a marker between two
      // not-a-number cells (which brings back the marker the row started
      // with), and the marker of the moment followed by another one.
      {"f32_tiles16_nan_in_next_column", 40, 300, 32, SAMPLEFORMAT_IEEEFP, 1, 1, 16,
       PREDICTOR_NONE, false,
       [&](uint32_t x, uint32_t y, uint16_t) {
         if (y % 40 == 7 && x == 3) return double(Max);
         if (y % 40 == 7 && x == 20) return nan;
         if (y % 40 == 17 && (x == 3 || x == 35)) return nan;
         if (y % 40 == 17 && x == 20) return double(-Max);
         // The last row: the marker of the moment, then another one.
         if (y == 299 && x == 3) return double(Max);
         if (y == 299 && x == 36) return double(-Max);
         return terrain(x, y);
       }},
      // Zeros of both signs at the low end of every row: minus zero met
      // first, plus zero in a lower lane of the next block of cells.
      {"f32_signed_zeros", 37, 1000, 32, SAMPLEFORMAT_IEEEFP, 1, 5, 0, PREDICTOR_NONE, false,
       [](uint32_t x, uint32_t y, uint16_t) {
         if (x == 3 || x == 30) return -0.0;
         if (x == 17) return 0.0;
         return double((x * 3 + y) % 400) + 1;
       }},
      {"f64_strips2", 37, 1000, 64, SAMPLEFORMAT_IEEEFP, 1, 2, 0, PREDICTOR_NONE, false,
       [&](uint32_t x, uint32_t y, uint16_t) {
         if (y == 300 && x == 5) return 1e39;  // beyond a float: an infinite marker
         if (y == 300 && x == 6) return nan;
         if (y == 700 && x == 8) return -1e300;
         return terrain(x, y) * 1.5;
       }},
      {"i32_tiles16", 37, 1000, 32, SAMPLEFORMAT_INT, 1, 1, 16, PREDICTOR_HORIZONTAL, false,
       [](uint32_t x, uint32_t y, uint16_t) { return double(int64_t(x * 1000003 + y * 7919) % 2000000000 - 1000000000); }},
      // The second sample of each pixel is left aside.
      {"i16_two_samples", 37, 1000, 16, SAMPLEFORMAT_INT, 2, 4, 0, PREDICTOR_HORIZONTAL, false,
       [&](uint32_t x, uint32_t y, uint16_t k) { return k ? ((x + y) % 2 ? 32767.0 : -32768.0) : terrain(x, y); }},
      {"u16_strips7_p2_be", 37, 1000, 16, SAMPLEFORMAT_UINT, 1, 7, 0, PREDICTOR_HORIZONTAL, true,
       [](uint32_t x, uint32_t y, uint16_t) { return double((x * 977 + y * 31) % 65536); }},
      // Strip 40 (rows 120 .. 122, the highest cell) cannot be decoded.
      {"f32_damaged", 37, 1000, 32, SAMPLEFORMAT_IEEEFP, 1, 3, 0, PREDICTOR_NONE, false,
       [&](uint32_t x, uint32_t y, uint16_t) { return y == 121 && x == 9 ? 7000.0 : terrain(x, y); }, 40},
  };
  // The processors this process may run on, not the machine's: under a
  // narrower affinity the pass takes no more threads than it allows.
  const unsigned hw = cc::sys::Processors();
  for (const GridSpec& g : specs) {
    const std::string path = writeGrid(t.dir, g);
    const auto ordered = openWithThreads(path, 1);
    ASSERT_TRUE(ordered->IsGridTIFF) << g.what;
    EXPECT_EQ(ordered->RangeThreadsUsed, 1) << g.what;
    const double orderedPixelNoData = ordered->getPixelParams()->getPixel()->getGridNoValue();
    for (const int32_t threads : {2, 3, 0}) {
      const auto l = openWithThreads(path, threads);
      const std::string at = std::string(g.what) + ", threads " + std::to_string(threads);
      if (threads > 0) {
        EXPECT_EQ(l->RangeThreadsUsed, std::min<int32_t>(threads, int32_t(hw))) << at;
      }
      EXPECT_EQ(bitsOf(l->MinZ), bitsOf(ordered->MinZ)) << at << ": " << l->MinZ << " " << ordered->MinZ;
      EXPECT_EQ(bitsOf(l->MaxZ), bitsOf(ordered->MaxZ)) << at << ": " << l->MaxZ << " " << ordered->MaxZ;
      EXPECT_EQ(bitsOf(l->NoDataValue), bitsOf(ordered->NoDataValue))
          << at << ": " << l->NoDataValue << " " << ordered->NoDataValue;
      EXPECT_EQ(bitsOf(l->getPixelParams()->getPixel()->getGridNoValue()), bitsOf(orderedPixelNoData))
          << at;
    }
    if (g.damagedStrip >= 0) {
      EXPECT_LT(ordered->MaxZ, 7000) << g.what << ": the damaged row counts";
    }
    // The single-sample 16-bit and float grids against the range worked
    // out from libtiff's decoding.
    if (g.spp == 1 && (g.bits == 16 || g.format == SAMPLEFORMAT_IEEEFP) && g.bits != 64 &&
        g.damagedStrip < 0) {
      const Range ref = referenceRange(path, -32767);
      EXPECT_EQ(bitsOf(ordered->MinZ), bitsOf(ref.minZ)) << g.what;
      EXPECT_EQ(bitsOf(ordered->MaxZ), bitsOf(ref.maxZ)) << g.what;
      EXPECT_EQ(bitsOf(ordered->NoDataValue), bitsOf(ref.noData)) << g.what;
    }
  }
}

// An open that looks at every page of a file that is no pyramid chooses
// page 1 again at its end. The range it then holds is the range of page 1
// opened alone: a void marker the first pass met does not push the file's
// stated no-data value aside (the stated cells would count in the range,
// -32767 as its minimum). Grids of two pages alike, with and without
// markers, a damaged strip, two samples.
TEST(TiffRange, APageChosenAgainOnOpenHoldsThePagesOwnRange) {
  auto terrain = [](uint32_t x, uint32_t y) {
    if ((x * 31 + y * 17) % 97 == 0) return -32767.0;
    return double(int32_t((x * 7 + y * 13) % 500) - 250) + 0.25;
  };
  constexpr float Max = std::numeric_limits<float>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TempDir t;
  std::vector<GridSpec> specs = {
      {"f32_plain", 37, 300, 32, SAMPLEFORMAT_IEEEFP, 1, 3, 0, PREDICTOR_NONE, false,
       [&](uint32_t x, uint32_t y, uint16_t) { return terrain(x, y); }},
      {"f32_marker", 37, 300, 32, SAMPLEFORMAT_IEEEFP, 1, 3, 0, PREDICTOR_NONE, false,
       [&](uint32_t x, uint32_t y, uint16_t) {
         if (y == 100 && x == 4) return double(Max);
         if (y == 100 && x == 9) return nan;
         return terrain(x, y);
       }},
      {"f32_tiles_be_damaged", 40, 200, 32, SAMPLEFORMAT_IEEEFP, 1, 1, 16, PREDICTOR_FLOATINGPOINT,
       true, [&](uint32_t x, uint32_t y, uint16_t) { return terrain(x, y); }, 3},
      {"u16_p2", 37, 300, 16, SAMPLEFORMAT_UINT, 1, 7, 0, PREDICTOR_HORIZONTAL, false,
       [](uint32_t x, uint32_t y, uint16_t) { return double((x * 977 + y * 31) % 65536); }},
      {"i16_two_samples", 37, 300, 16, SAMPLEFORMAT_INT, 2, 4, 0, PREDICTOR_HORIZONTAL, false,
       [&](uint32_t x, uint32_t y, uint16_t k) { return k ? 32767.0 : terrain(x, y); }},
  };
  for (GridSpec& g : specs) {
    const std::string one = writeGrid(t.dir, g);
    const std::string what = g.what;
    g.pages = 2;
    const std::string name = what + "_two_pages";
    g.what = name.c_str();
    const std::string two = writeGrid(t.dir, g);
    const auto single = openWithThreads(one, 1);
    ASSERT_TRUE(single->IsGridTIFF) << what;
    for (const int32_t threads : {1, 0}) {
      const auto l = openWithThreads(two, threads);
      const std::string at = what + ", threads " + std::to_string(threads);
      ASSERT_TRUE(l->IsGridTIFF) << at;
      EXPECT_EQ(l->PageCount, 2) << at;
      EXPECT_EQ(l->CurrentPage, 1) << at;
      EXPECT_EQ(bitsOf(l->MinZ), bitsOf(single->MinZ)) << at << ": " << l->MinZ << " " << single->MinZ;
      EXPECT_EQ(bitsOf(l->MaxZ), bitsOf(single->MaxZ)) << at << ": " << l->MaxZ << " " << single->MaxZ;
      EXPECT_GT(l->MinZ, -32767.0f) << at << ": the stated no-data cells count in the range";
      EXPECT_EQ(bitsOf(l->NoDataValue), bitsOf(single->NoDataValue))
          << at << ": " << l->NoDataValue << " " << single->NoDataValue;
      EXPECT_EQ(bitsOf(l->getPixelParams()->getPixel()->getGridNoValue()),
                bitsOf(single->getPixelParams()->getPixel()->getGridNoValue()))
          << at;
    }
  }
}

}  // namespace
