// The value range of a grid taken on several threads against the ordered
// pass, over grids of many layouts written by libtiff: strips and tiles,
// one or several samples side by side or in planes, 16-, 32- and 64-bit
// cells, predictors, both byte orders, LZW and PackBits, and cells that
// matter to the range's rules (not-a-number, void markers, zeros of either
// sign, the no-data value), some strips damaged.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <sched.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"

namespace {

namespace fs = std::filesystem;

struct Layout {
  uint32_t width, height;
  uint16_t bits, format, spp, planar, compression, predictor;
  uint32_t rowsPerStrip, tile;  // tile 0: strips
  bool bigEndian;
};

struct Dir {
  fs::path dir;
  Dir() {
    dir = fs::temp_directory_path() / ("tiff_range_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void put(uint8_t* p, const Layout& g, double v) {
  if (g.bits == 16) {
    const uint16_t u = g.format == SAMPLEFORMAT_INT ? uint16_t(int16_t(std::clamp(v, -32768.0, 32767.0)))
                                                   : uint16_t(std::clamp(v, 0.0, 65535.0));
    std::memcpy(p, &u, 2);
  } else if (g.bits == 32 && g.format == SAMPLEFORMAT_IEEEFP) {
    const float f = float(v);
    std::memcpy(p, &f, 4);
  } else if (g.bits == 32) {
    const int32_t i = std::isfinite(v) ? int32_t(std::clamp(v, -2e9, 2e9)) : 7;
    std::memcpy(p, &i, 4);
  } else {
    std::memcpy(p, &v, 8);
  }
}

// Writes the grid; cell values from `value`, then overwrites the chosen
// strips (or tiles) with 0xFF after their first bytes.
std::string write(const fs::path& dir, int n, const Layout& g,
                  const std::function<double(uint32_t, uint32_t, uint16_t)>& value,
                  const std::vector<uint32_t>& damaged) {
  const std::string path = (dir / ("g" + std::to_string(n) + ".tif")).string();
  {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), g.bigEndian ? "wb" : "wl"),
                                               TIFFClose);
    TIFF* t = tif.get();
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, g.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, g.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, g.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, g.spp);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, g.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, g.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, g.compression);
    if (g.compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, g.predictor);
    const bool sep = g.planar == PLANARCONFIG_SEPARATE;
    const size_t sb = g.bits / 8, px = sep ? sb : size_t(g.spp) * sb;
    const uint16_t planes = sep ? g.spp : 1;
    if (g.tile) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, g.tile);
      TIFFSetField(t, TIFFTAG_TILELENGTH, g.tile);
      std::vector<uint8_t> buf(size_t(g.tile) * g.tile * px);
      for (uint16_t pl = 0; pl < planes; ++pl)
        for (uint32_t y0 = 0; y0 < g.height; y0 += g.tile)
          for (uint32_t x0 = 0; x0 < g.width; x0 += g.tile) {
            std::fill(buf.begin(), buf.end(), 0);
            for (uint32_t r = 0; r < g.tile && y0 + r < g.height; ++r)
              for (uint32_t c = 0; c < g.tile && x0 + c < g.width; ++c)
                for (uint16_t k = 0; k < (sep ? 1 : g.spp); ++k)
                  put(&buf[(size_t(r) * g.tile + c) * px + k * sb], g,
                      value(x0 + c, y0 + r, sep ? pl : k));
            if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, pl), buf.data(),
                                     tmsize_t(buf.size())) < 0)
              return {};
          }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, g.rowsPerStrip);
      std::vector<uint8_t> buf(size_t(g.rowsPerStrip) * g.width * px);
      const uint32_t per = (g.height + g.rowsPerStrip - 1) / g.rowsPerStrip;
      for (uint16_t pl = 0; pl < planes; ++pl)
        for (uint32_t y0 = 0, s = 0; y0 < g.height; y0 += g.rowsPerStrip, ++s) {
          const uint32_t rows = std::min(g.rowsPerStrip, g.height - y0);
          for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t x = 0; x < g.width; ++x)
              for (uint16_t k = 0; k < (sep ? 1 : g.spp); ++k)
                put(&buf[(size_t(r) * g.width + x) * px + k * sb], g, value(x, y0 + r, sep ? pl : k));
          if (TIFFWriteEncodedStrip(t, s + pl * per, buf.data(), tmsize_t(size_t(rows) * g.width * px)) < 0)
            return {};
        }
    }
  }
  if (!damaged.empty()) {
    std::vector<std::pair<uint64_t, uint64_t>> at;
    {
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
      uint64_t* offs = nullptr;
      uint64_t* counts = nullptr;
      const bool tiled = TIFFIsTiled(tif.get());
      const uint32_t n = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
      TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offs);
      TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
      for (uint32_t d : damaged)
        if (d < n && counts[d] > 4) at.push_back({offs[d], counts[d]});
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    for (auto [o, b] : at) {
      f.seekp(std::streamoff(o + 2));
      const std::string ff(size_t(b - 2), '\xFF');
      f.write(ff.data(), std::streamsize(ff.size()));
    }
  }
  return path;
}

// The no-data value the pixel parameters hold before an open; 1: none set.
double gStated = 1;
std::unique_ptr<TGIS_LayerTIFF> open(const std::string& path, int32_t threads) {
  auto l = std::make_unique<TGIS_LayerTIFF>();
  if (gStated != 1) l->getPixelParams()->getPixel()->setGridNoValue(gStated);
  l->UseConfig = false;
  l->RangeThreads = threads;
  l->Path = path;
  l->Open();
  return l;
}

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

TEST(TiffRangeThreads, ManyLayoutsGiveTheOrderedPassesRange) {
  Dir d;
  std::mt19937 rng(20261213);
  auto pick = [&](std::initializer_list<uint32_t> l) {
    return *(l.begin() + std::uniform_int_distribution<size_t>(0, l.size() - 1)(rng));
  };
  constexpr float Max = std::numeric_limits<float>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  int compared = 0;
  for (int n = 0; n < 160; ++n) {
    Layout g{};
    g.width = pick({1, 7, 16, 33, 40, 65});
    g.height = pick({2, 9, 50, 301, 950});
    const uint32_t kind = pick({0, 1, 2, 3, 4, 5});
    g.bits = kind < 2 ? 16 : kind < 5 ? 32 : 64;
    g.format = kind == 0 ? SAMPLEFORMAT_UINT : kind == 1 || kind == 2 ? SAMPLEFORMAT_INT : SAMPLEFORMAT_IEEEFP;
    g.spp = uint16_t(pick({1, 1, 2, 3}));
    g.planar = uint16_t(g.spp > 1 ? pick({PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) : PLANARCONFIG_CONTIG);
    g.compression = uint16_t(pick({COMPRESSION_LZW, COMPRESSION_LZW, COMPRESSION_PACKBITS}));
    g.predictor = uint16_t(g.format == SAMPLEFORMAT_IEEEFP ? pick({1, 2, 3}) : pick({1, 2}));
    g.rowsPerStrip = pick({1, 2, 5, 16, 1000});
    g.tile = pick({0, 0, 16, 32});
    g.bigEndian = pick({0, 1});
    const bool fl = g.format == SAMPLEFORMAT_IEEEFP;
    // Rare cells: each cell is special with this chance.
    const uint32_t rare = pick({0, 50, 400, 5000});
    const uint32_t seed = rng();
    auto value = [&, seed](uint32_t x, uint32_t y, uint16_t k) -> double {
      uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (k * 83492791u) ^ seed;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      if (rare && h % rare == 0) {
        switch ((h >> 8) % 9) {
          case 0: return fl ? nan : -32767;
          case 1: return fl ? double(Max) : 0;
          case 2: return fl ? double(-Max) : -1;
          case 3: return fl ? inf : 1;
          case 4: return fl ? -0.0 : 0;
          case 5: return 0.0;
          case 6: return -32767;
          case 7: return fl ? 3.4e38 : 32767;
          default: return fl && g.bits == 64 ? 1e300 : -32768;
        }
      }
      const double v = double(int32_t((h >> 4) % 4000) - 2000);
      return fl ? v / 8 : v;
    };
    // The no-data value set before the open (1: none set, the grids' default).
    const double stated[] = {1, 1, 0, -0.0, nan, -double(Max), 3.4e38, -32768, -2000};
    gStated = stated[rng() % 9];
    std::vector<uint32_t> damaged;
    if (pick({0, 0, 1})) damaged = {pick({0, 1, 2, 3}), pick({3, 5, 8})};
    const std::string path = write(d.dir, n, g, value, damaged);
    ASSERT_FALSE(path.empty()) << n;
    std::unique_ptr<TGIS_LayerTIFF> one;
    try {
      one = open(path, 1);
    } catch (const std::exception&) {
      continue;  // a layout the layer refuses
    }
    if (!one->IsGridTIFF) continue;
    const std::string what = "grid " + std::to_string(n) + ": " + std::to_string(g.width) + "x" +
                             std::to_string(g.height) + " bits " + std::to_string(g.bits) + " format " +
                             std::to_string(g.format) + " spp " + std::to_string(g.spp) + " planar " +
                             std::to_string(g.planar) + " comp " + std::to_string(g.compression) +
                             " pred " + std::to_string(g.predictor) + " rps " +
                             std::to_string(g.rowsPerStrip) + " tile " + std::to_string(g.tile) +
                             (g.bigEndian ? " BE" : " LE") + " rare " + std::to_string(rare) +
                             " damaged " + std::to_string(damaged.size()) + " stated " + std::to_string(gStated);
    for (int32_t threads : {3, 0}) {
      std::unique_ptr<TGIS_LayerTIFF> many;
      ASSERT_NO_THROW(many = open(path, threads)) << what;
      EXPECT_EQ(bitsOf(many->MinZ), bitsOf(one->MinZ)) << what << " threads " << threads << ": " << many->MinZ << " vs " << one->MinZ;
      EXPECT_EQ(bitsOf(many->MaxZ), bitsOf(one->MaxZ)) << what << " threads " << threads << ": " << many->MaxZ << " vs " << one->MaxZ;
      EXPECT_EQ(bitsOf(many->NoDataValue), bitsOf(one->NoDataValue)) << what << " threads " << threads << ": " << many->NoDataValue << " vs " << one->NoDataValue;
      EXPECT_EQ(bitsOf(many->getPixelParams()->getPixel()->getGridNoValue()),
                bitsOf(one->getPixelParams()->getPixel()->getGridNoValue()))
          << what << " threads " << threads;
    }
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

// Opened on a thread held to one processor (a taskset, a container's
// cpuset), the range is taken on that thread alone however many threads
// are asked for; held to two, on two at most.
TEST(TiffRangeThreads, NoMoreThreadsThanTheProcessorsAllowed) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) allowed.push_back(c);
  Dir d;
  const Layout g{64, 600, 32, SAMPLEFORMAT_IEEEFP, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 2, 0, false};
  const std::string path = write(d.dir, 0, g, [](uint32_t x, uint32_t y, uint16_t) { return double(x + y); }, {});
  ASSERT_FALSE(path.empty());
  const auto ordered = open(path, 1);
  for (const size_t keep : {size_t(1), size_t(2)}) {
    if (allowed.size() < keep) continue;
    for (const int32_t threads : {0, 4}) {
      int32_t used = -1;
      float lo = 0, hi = 0;
      std::thread t([&] {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &some);
        if (sched_setaffinity(0, sizeof some, &some) != 0) return;
        const auto l = open(path, threads);
        used = l->RangeThreadsUsed;
        lo = l->MinZ;
        hi = l->MaxZ;
      });
      t.join();
      EXPECT_GE(used, 1) << keep << " processors, " << threads << " threads asked";
      EXPECT_LE(used, int32_t(keep)) << keep << " processors, " << threads << " threads asked";
      EXPECT_EQ(lo, ordered->MinZ);
      EXPECT_EQ(hi, ordered->MaxZ);
    }
  }
}

// Every thread decodes whole strips into a buffer of its own: strips so
// large that a few of them held at once would take more memory than a
// single decoder may hold are taken on fewer threads (one for strips of
// more than half that), with the ordered pass's range.
TEST(TiffRangeThreads, LargeStripsTakeNoMoreMemoryThanOneDecoderMay) {
  Dir d;
  // Strips of 8192 float cells x 4097 rows: just over 128 MiB each once
  // decoded; the third strip holds 10 rows.
  const Layout g{8192, 2 * 4097 + 10, 32, SAMPLEFORMAT_IEEEFP, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 4097, 0, false};
  const std::string path = write(d.dir, 1, g, [](uint32_t x, uint32_t y, uint16_t) { return x == 5 ? double(y) : 1.0; }, {});
  ASSERT_FALSE(path.empty());
  const auto ordered = open(path, 1);
  {
    const auto l = open(path, 3);
    EXPECT_EQ(l->RangeThreadsUsed, 1);
    EXPECT_EQ(l->MinZ, ordered->MinZ);
    EXPECT_EQ(l->MaxZ, ordered->MaxZ);
  }
}

}  // namespace

// Threads are started for the bytes the file holds, not for the byte counts
// its strips state: a small grid whose every strip claims a gigabyte is
// ranged on the opening thread alone, to the range of its true counts.
TEST(TiffRangeThreads, StatedByteCountsPastTheFileStartNoThreads) {
  Dir d;
  const Layout g{64, 600, 32, SAMPLEFORMAT_IEEEFP, 1, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 1, 2, 0, false};
  const std::string path = write(d.dir, 2, g, [](uint32_t x, uint32_t y, uint16_t) { return double(x % 4 + y); }, {});
  ASSERT_FALSE(path.empty());
  ASSERT_LT(fs::file_size(path), size_t(64) << 10);
  const auto truth = open(path, 1);
  // The counts' tag (279) of the first directory made LONG values of
  // 1 GiB each, in an array put after the file's end.
  std::vector<uint8_t> f;
  {
    std::ifstream in(path, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) f[at + size_t(b)] = uint8_t(v >> (8 * b));
  };
  const size_t ifd = u32(4);
  size_t patched = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    if (u16(e) != 279) continue;
    const uint32_t count = u32(e + 4);
    f.resize((f.size() + 3) & ~size_t(3));
    const size_t array = f.size();
    f.resize(array + 4 * size_t(count));
    for (uint32_t k = 0; k < count; ++k, ++patched) put32(array + 4 * size_t(k), 1u << 30);
    f[e + 2] = 4;
    f[e + 3] = 0;
    put32(e + 8, uint32_t(array));
  }
  ASSERT_EQ(patched, 300u);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
  const auto l = open(path, 0);
  EXPECT_EQ(l->RangeThreadsUsed, 1);
  EXPECT_EQ(l->MinZ, truth->MinZ);
  EXPECT_EQ(l->MaxZ, truth->MaxZ);
}
