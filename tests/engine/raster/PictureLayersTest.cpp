// The picture layers (PNG, JPEG, BMP, GIF): every pixel asked through
// Locate equals GDAL's reading of pictures made by GDAL and ImageMagick
// (tests/data/picture_layers/make_pictures.py makes them and GDAL's oracle), the
// GIF decoder's corner cases on hand-made streams, hostile headers, and the
// extraction services over a picture layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engine/formats/exchange/RasterDump.h"
#include "engine/raster/bmp/GisLayerBMP.h"
#include "engine/raster/gif/GisLayerGIF.h"
#include "engine/raster/jpeg/GisLayerJPG.h"
#include "engine/raster/png/GisLayerPNG.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "RasterSupport.h"
#include "platform/OpenInfo.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

bool haveTools() {
  return std::system("/usr/bin/python3 -c 'import osgeo.gdal' >/dev/null 2>&1") == 0 &&
         std::system("convert -version >/dev/null 2>&1") == 0;
}

std::unique_ptr<TGIS_LayerPixel> openPicture(const std::string& path,
                                             std::shared_ptr<const cc::files::FileSource> src = nullptr) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(src));
  if (!l) return nullptr;
  l->UseConfig = false;
  l->Open();
  return std::unique_ptr<TGIS_LayerPixel>(dynamic_cast<TGIS_LayerPixel*>(l.release()));
}

// The map point at the centre of pixel (col, row) of the generated
// pictures: pixels of 2 x 3 map units, the upper-left corner at (1000, 5000).
TGIS_Point centre(int col, int row) { return GisPoint(1000 + 2 * col + 1, 5000 - 3 * row - 1.5); }

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class PictureLayers : public ::testing::Test {
protected:
  void SetUp() override {
    GisRegisterLayerPNG();
    GisRegisterLayerJPG();
    GisRegisterLayerBMP();
    GisRegisterLayerGIF();
  }
};

}  // namespace

TEST_F(PictureLayers, LocateEqualsGdalOnPicturesOfGdalAndImageMagick) {
  if (!haveTools()) {
    std::printf("[  SKIPPED ] GDAL's python bindings or ImageMagick missing: pictures not compared\n");
    GTEST_SKIP();
  }
  const fs::path dir = fs::temp_directory_path() / ("cc_pictures_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                          "/picture_layers/make_pictures.py' '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "oracle.txt");
  ASSERT_TRUE(in.good());
  std::map<std::string, std::unique_ptr<TGIS_LayerPixel>> layers;
  std::string line;
  int compared = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind, name;
    s >> kind >> name;
    if (kind != "extent" && kind != "px") continue;
    SCOPED_TRACE(name);
    auto& l = layers[name];
    if (!l) {
      ASSERT_NO_THROW(l = openPicture((dir / name).string())) << name;
      ASSERT_NE(l, nullptr) << name;
    }
    if (kind == "extent") {
      double e[4];
      s >> e[0] >> e[1] >> e[2] >> e[3];
      EXPECT_NEAR(l->Extent.XMin, e[0], 1e-6);
      EXPECT_NEAR(l->Extent.YMin, e[1], 1e-6);
      EXPECT_NEAR(l->Extent.XMax, e[2], 1e-6);
      EXPECT_NEAR(l->Extent.YMax, e[3], 1e-6);
      continue;
    }
    int col, row, r, g, b, t, tol;
    s >> col >> row >> r >> g >> b >> t >> tol;
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = false;
    ASSERT_TRUE(l->Locate(centre(col, row), rgb, values, transparent)) << col << "," << row;
    EXPECT_EQ(transparent, t == 1) << "pixel " << col << "," << row;
    if (t == 1) continue;  // a transparent pixel shows the layer's key colour
    // Black is shown as (1, 1, 1), apart from the transparency masks'
    // black; GDAL gives 0.
    if (r == 0 && g == 0 && b == 0) r = g = b = 1;
    // A tolerance only where the picture holds fewer bits than its oracle
    // (see make_pictures.py).
    EXPECT_NEAR(int(rgb[2]), r, tol) << "red of " << col << "," << row;
    EXPECT_NEAR(int(rgb[1]), g, tol) << "green of " << col << "," << row;
    EXPECT_NEAR(int(rgb[0]), b, tol) << "blue of " << col << "," << row;
    ++compared;
  }
  EXPECT_GT(compared, 0);
  layers.clear();
  fs::remove_all(dir);
}

TEST_F(PictureLayers, RasterDumpBesideGdalsOnPictures) {
  // The raster dump of a picture layer against gdal_raster_dump.py. Colour
  // pictures agree whole. Palette pictures agree in every sample, but the
  // layers decode them to three colour bands where GDAL reports the one
  // band of indexes (one band a frame for a GIF of several frames; the
  // layer shows the first), so the "bands" line differs: that line is set
  // aside for them here and nowhere else.
  if (!haveTools()) {
    std::printf("[  SKIPPED ] GDAL's python bindings or ImageMagick missing: dumps not compared\n");
    GTEST_SKIP();
  }
  const fs::path dir = fs::temp_directory_path() / ("cc_dumps_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string make = "/usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                           "/picture_layers/make_pictures.py' '" + dir.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const struct {
    const char* name;
    bool palette;
  } files[] = {
      {"rgb8.png", false},        {"rgb8_trns.png", false},  {"rgb24.bmp", false},
      {"rgb24_topdown.bmp", false},   {"rgb.jpg", false},
      {"progressive.jpg", false}, {"pal8.bmp", true},        {"pal8_topdown.bmp", true},
      {"pal4.bmp", true},         {"os2.bmp", true},         {"pal8.png", true},
      {"pal2.png", true},         {"pal8.gif", true},        {"pal4.gif", true},
      {"pal8_interlaced.gif", true}, {"frames.gif", true},   {"im_interlaced.gif", true},
  };
  const std::string script = std::string(CC_TEST_DATA) + "/../engine/formats/exchange/gdal_raster_dump.py";
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir / f.name;
    const fs::path out = dir / (std::string(f.name) + ".gdal.json");
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + path.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    std::string peer((std::istreambuf_iterator<char>(in)), {});
    if (f.palette) {
      const size_t at = peer.find("\"bands\": ");
      ASSERT_NE(at, std::string::npos) << peer;
      peer.replace(at, peer.find(',', at) - at, "\"bands\": 3");
    }
    EXPECT_EQ(raster_dump::Path(path.string()), peer);
  }
  fs::remove_all(dir);
}

TEST_F(PictureLayers, LocateEdgesAndCountPixels) {
  // The committed GIF: 37 x 23 palette pixels over (1000, 4931)-(1074, 5000).
  auto l = openPicture(std::string(CC_TEST_DATA) + "/picture_layers/pal8.gif");
  ASSERT_NE(l, nullptr);
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray values;
  bool t = false;
  // The left edge is column 0; the right edge would be column 37: outside.
  EXPECT_TRUE(l->Locate(GisPoint(1000, 4999), rgb, values, t));
  EXPECT_FALSE(l->Locate(GisPoint(1074, 4999), rgb, values, t));
  EXPECT_FALSE(l->Locate(GisPoint(999.9, 4999), rgb, values, t));
  EXPECT_FALSE(l->Locate(GisPoint(std::nan(""), 4999), rgb, values, t));

  // Every pixel lies in the full range; a range of one colour counts the
  // pixels Locate gives that colour; half the pixels each way at 1/2.
  const std::array<double, 3> lo{0, 0, 0}, hi{255, 255, 255};
  EXPECT_EQ(l->CountPixels(lo, hi, l->Extent, 1), 37 * 23);
  ASSERT_TRUE(l->Locate(centre(4, 4), rgb, values, t));
  const std::array<double, 3> c{double(rgb[0]), double(rgb[1]), double(rgb[2])};
  int same = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      std::array<uint8_t, 3> p{};
      ASSERT_TRUE(l->Locate(centre(x, y), p, values, t));
      same += p == rgb;
    }
  EXPECT_EQ(l->CountPixels(c, c, l->Extent, 1), same);
  EXPECT_EQ(l->CountPixels(lo, hi, l->Extent, 0.5), 19 * 12);
  EXPECT_EQ(l->CountPixels(lo, hi, GisExtent(0, 0, 10, 10), 1), 0);
}

TEST_F(PictureLayers, GetBitmapAndImportKeepThePixels) {
  auto l = openPicture(std::string(CC_TEST_DATA) + "/picture_layers/rgb8.png");
  ASSERT_NE(l, nullptr);
  // At the layer's own size every pixel is the one Locate gives.
  Bitmap24 bmp(37, 23);
  ASSERT_TRUE(l->GetBitmap(l->Extent, bmp));
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray values;
  bool t = false;
  for (int y = 0; y < 23; y += 3)
    for (int x = 0; x < 37; x += 4) {
      ASSERT_TRUE(l->Locate(centre(x, y), rgb, values, t));
      const uint8_t* p = bmp.ScanLine(y) + x * 3;
      EXPECT_EQ(values, (TGIS_DoubleArray{double(p[0]), double(p[1]), double(p[2])})) << x << "," << y;
    }
  // Off the layer the bitmap keeps what it held.
  Bitmap24 wide(20, 10);
  wide.Fill(0x123456);
  ASSERT_TRUE(l->GetBitmap(GisExtent(900, 4931, 1074, 5000), wide));
  EXPECT_EQ(wide.Pixel(0, 5), 0x123456u);

  // An in-memory copy of the right half at half the resolution: width from
  // the source's pixel size, height from the ratio.
  TGIS_LayerPixel copy;
  copy.ImportLayer(*l, GisExtent(1036, 4931, 1072, 5000), 9, 0);
  EXPECT_EQ(copy.BitWidth, 9);
  EXPECT_EQ(copy.BitHeight, 17);  // round(69 / 36 x 9)
  TGIS_LayerPixel whole;
  l->ExportLayer(whole, l->Extent, 0, 0);
  EXPECT_EQ(whole.BitWidth, 37);
  EXPECT_EQ(whole.BitHeight, 23);
  for (int y = 0; y < 23; y += 5)
    for (int x = 0; x < 37; x += 6) {
      TGIS_DoubleArray a, b;
      ASSERT_TRUE(l->Locate(centre(x, y), rgb, a, t));
      ASSERT_TRUE(whole.Locate(centre(x, y), rgb, b, t));
      EXPECT_EQ(a, b) << x << "," << y;
    }
}

// ------------------------------------------------------------ GIF streams

namespace {

// LZW codes packed least significant bit first, the width growing as the
// decoder's table does.
struct GifCodes {
  int minCode;
  int bits, next, limit;
  bool afterClear = true;
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int n = 0;
  explicit GifCodes(int m) : minCode(m) { reset(); }
  void reset() {
    bits = minCode + 1;
    next = (1 << minCode) + 2;
    limit = 1 << bits;
    afterClear = true;
  }
  void put(int code) {
    acc |= uint32_t(code) << n;
    n += bits;
    while (n >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  void clear() {
    put(1 << minCode);
    reset();
  }
  void literal(int v) {
    put(v);
    if (afterClear) {
      afterClear = false;
      return;
    }
    if (next < 4096) {
      ++next;
      if (next >= limit && bits < 12) {
        ++bits;
        limit <<= 1;
      }
    }
  }
  void end() {
    put((1 << minCode) + 1);
    if (n > 0) bytes.push_back(uint8_t(acc));
    acc = 0;
    n = 0;
  }
};

// A GIF89a file: a global table of 2^(bits) colours (entry i grey i x 8),
// the given extensions, one image with an optional local table.
std::vector<uint8_t> gifFile(int w, int h, int tableBits, const std::vector<uint8_t>& extensions,
                             const std::vector<uint8_t>& lzw, int minCode, uint8_t imagePacked = 0,
                             const std::vector<uint8_t>& localTable = {}) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                            uint8_t(h >> 8), uint8_t(0xF0 | (tableBits - 1)), 0, 0};
  for (int i = 0; i < (1 << tableBits); ++i) f.insert(f.end(), {uint8_t(i * 8), uint8_t(i * 8), uint8_t(i * 8)});
  f.insert(f.end(), extensions.begin(), extensions.end());
  f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), imagePacked});
  f.insert(f.end(), localTable.begin(), localTable.end());
  f.push_back(uint8_t(minCode));
  for (size_t i = 0; i < lzw.size(); i += 255) {
    const size_t n = std::min<size_t>(255, lzw.size() - i);
    f.push_back(uint8_t(n));
    f.insert(f.end(), lzw.begin() + ptrdiff_t(i), lzw.begin() + ptrdiff_t(i + n));
  }
  f.push_back(0);
  f.push_back(0x3B);
  return f;
}

std::unique_ptr<TGIS_LayerPixel> openBytes(const std::string& name, std::vector<uint8_t> bytes) {
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  mem->Add("/mem/" + name, std::move(bytes));
  return openPicture("/mem/" + name, mem);
}

}  // namespace

TEST(GifDecoder, InterlacedRowsArriveInPassOrder) {
  // Ten rows of one pixel, row i's index given in stream order: the passes
  // start at rows 0, 4, 2 and 1 with steps 8, 8, 4 and 2.
  GifCodes c(4);
  c.clear();
  for (int i = 0; i < 10; ++i) c.literal(i);
  c.end();
  std::vector<uint8_t> out(10, 99);
  GisDecodeGifLZW(c.bytes.data(), c.bytes.size(), 4, true, 1, 10, out.data());
  const int order[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[size_t(order[i])], i) << "stream index " << i;
}

TEST(GifDecoder, AFullTableWithoutClearGoesOn) {
  // 4,091 codes fill the table to 4,096 entries; the encoder then keeps
  // sending 12-bit codes without a clear (a deferred clear). They still
  // give pixels.
  const int w = 4100;
  GifCodes c(2);
  c.clear();
  for (int i = 0; i < 4091; ++i) c.literal(i % 4);
  EXPECT_EQ(c.next, 4096);
  c.literal(3);
  c.literal(2);
  c.literal(1);
  c.end();
  std::vector<uint8_t> out(w, 99);
  GisDecodeGifLZW(c.bytes.data(), c.bytes.size(), 2, false, w, 1, out.data());
  EXPECT_EQ(out[4090], 4090 % 4);
  EXPECT_EQ(out[4091], 3);
  EXPECT_EQ(out[4092], 2);
  EXPECT_EQ(out[4093], 1);
  EXPECT_EQ(out[4094], 99);
}

TEST(GifDecoder, BadCodesEndTheImageKeepingWhatWasDecoded) {
  const struct {
    const char* what;
    int minCode;
    std::vector<int> codes;
    std::vector<uint8_t> want;
  } cases[] = {
      {"a code past the next free one", 2, {4, 1, 7, 2}, {1, 0, 0, 0}},
      {"code size 1 decodes nothing", 1, {2, 1, 1}, {0, 0, 0, 0}},
      {"code size 10 decodes nothing", 10, {1024, 1, 1}, {0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    GifCodes c(std::min(k.minCode, 9));
    c.bits = k.minCode + 1;
    for (int code : k.codes) c.put(code);
    c.end();
    std::vector<uint8_t> out(4, 0);
    GisDecodeGifLZW(c.bytes.data(), c.bytes.size(), k.minCode, false, 4, 1, out.data());
    EXPECT_EQ(out, k.want);
  }
}

// Images whose rows come in order are decoded as one run of indexes
// (strings copied from where they were written before); the same data
// decoded into one long row, index by index through the table, is the
// oracle: the same indexes, the same count, nothing written past them.
// Streams: long strings, codes made of the previous string and its first
// index, clears, full tables without a clear, bad codes, data cut short,
// an image filled in the middle of a string, and plain noise.
TEST(GifDecoder, RowsInOrderDecodeAsOneLongRow) {
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int minCode = 2 + int(rnd(7));
    const int clear = 1 << minCode;
    GifCodes c(minCode);
    std::vector<uint8_t> bytes;
    if (round % 10 == 9) {
      for (uint32_t i = rnd(3000); i > 0; --i) bytes.push_back(uint8_t(rnd(256)));
    } else {
      c.clear();
      const int codes = int(rnd(round % 3 == 0 ? 9000 : 1500));
      for (int i = 0; i < codes; ++i) {
        const uint32_t r = rnd(1000);
        if (r < 3) {
          c.clear();
        } else if (r < 4 && round % 4 == 1) {
          c.put(c.next + 1 + int(rnd(3)));  // past the next free code
        } else if (c.afterClear || r < 300) {
          c.literal(int(rnd(uint32_t(clear))));
        } else if (c.next < 4096 && r < 400) {
          c.literal(c.next);  // the previous string and its first index
        } else {
          // An entry made already (short or long).
          const int made = c.next - (clear + 2);
          c.literal(made > 0 ? clear + 2 + int(rnd(uint32_t(std::min(made, 4093)))) : int(rnd(uint32_t(clear))));
        }
      }
      if (round % 5 != 4) c.end();
      bytes = c.bytes;
      if (round % 7 == 6 && !bytes.empty()) bytes.resize(rnd(uint32_t(bytes.size())));
    }
    const int w = 1 + int(rnd(300)), h = 1 + int(rnd(200));
    std::vector<uint8_t> rows(size_t(w) * size_t(h) + 16, 99), oneRow(rows.size(), 99);
    const int64_t placed = GisDecodeGifLZW(bytes.data(), bytes.size(), minCode, false, w, h, rows.data());
    // One row of w x h indexes, through the interlaced (table-walking) path.
    const int64_t want = GisDecodeGifLZW(bytes.data(), bytes.size(), minCode, true, w * h, 1, oneRow.data());
    ASSERT_EQ(placed, want);
    ASSERT_EQ(rows, oneRow);
    EXPECT_EQ(GisDecodeGifLZW(bytes.data(), bytes.size(), minCode, false, w, h, nullptr), want);
  }
}

TEST_F(PictureLayers, GifBlocksTablesAndTransparency) {
  GifCodes c(4);
  c.clear();
  for (int i = 0; i < 8; ++i) c.literal(i);
  c.end();
  // A comment extension holding ',' bytes before the graphic control
  // extension (transparent index 5), then a local table of 16 colours that
  // replaces the global one: index 5 names the local colour.
  const std::vector<uint8_t> ext = {0x21, 0xFE, 3, ',', ',', ',', 0,
                                    0x21, 0xF9, 4, 0x01, 0, 0, 5, 0};
  std::vector<uint8_t> local;
  for (int i = 0; i < 16; ++i) local.insert(local.end(), {uint8_t(200 + i), 10, 20});
  auto l = openBytes("a.gif", gifFile(8, 1, 4, ext, c.bytes, 4, 0x83, local));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->BitWidth, 8);
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray v;
  bool t = false;
  for (int x = 0; x < 8; ++x) {
    ASSERT_TRUE(l->Locate(GisPoint(x, 0), rgb, v, t));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{20, 10, uint8_t(200 + x)})) << x;
    EXPECT_EQ(t, x == 5) << x;
  }
  // Bit 0 clear: nothing is transparent.
  const std::vector<uint8_t> opaque = {0x21, 0xF9, 4, 0x00, 0, 0, 5, 0};
  auto o = openBytes("b.gif", gifFile(8, 1, 4, opaque, c.bytes, 4));
  ASSERT_TRUE(o->Locate(GisPoint(5, 0), rgb, v, t));
  EXPECT_FALSE(t);
  // A version other than 87a or 89a is refused with the read error.
  std::vector<uint8_t> bad = gifFile(8, 1, 4, {}, c.bytes, 4);
  bad[4] = '8';
  EXPECT_EQ(errorOf([&] { openBytes("c.gif", bad); }).substr(0, 5), "0031 ");
}

TEST_F(PictureLayers, BmpPaletteFollowsItsHeaderWhateverItsSize) {
  // A 2 x 2 8-bit bitmap with a 108-byte header claiming 300 colours: the
  // palette starts at 14 + 108 and holds what fits before the pixels.
  auto bmp = [](uint32_t headerSize, uint32_t colours, int32_t height) {
    std::vector<uint8_t> f(14 + headerSize + 4 * 4 + 8, 0);
    auto le = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    le(2, uint32_t(f.size()), 4);
    le(10, 14 + headerSize + 16, 4);
    le(14, headerSize, 4);
    le(18, 2, 4);
    le(22, uint32_t(height), 4);
    le(26, 1, 2);
    le(28, 8, 2);
    le(46, colours, 4);
    const size_t pal = 14 + headerSize;
    for (int i = 0; i < 4; ++i) le(pal + size_t(i) * 4, 0x102030u * uint32_t(i + 1), 4);
    const size_t px = pal + 16;
    f[px] = 0;      // first stored row
    f[px + 1] = 1;
    f[px + 4] = 2;  // second stored row
    f[px + 5] = 3;
    return f;
  };
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray v;
  bool t = false;
  for (uint32_t hs : {40u, 108u, 124u}) {
    SCOPED_TRACE(hs);
    auto l = openBytes("p.bmp", bmp(hs, 300, 2));
    ASSERT_NE(l, nullptr);
    // Bottom-up: the top row is the second stored one (indexes 2, 3).
    ASSERT_TRUE(l->Locate(GisPoint(1, 0), rgb, v, t));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{0x30 * 4 & 0xFF, 0x20 * 4 & 0xFF, 0x10 * 4 & 0xFF}));
    auto d = openBytes("d.bmp", bmp(hs, 0, -2));
    ASSERT_TRUE(d->Locate(GisPoint(1, 0), rgb, v, t));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{0x60, 0x40, 0x20}));  // top-down: index 1
  }
}

TEST_F(PictureLayers, KindsTheLayersDoNotReadAreRefusedSayingWhy) {
  // GDAL reads all of these (CMYK JPEGs turned to RGB); the layers refuse
  // them with the file's name and the reason instead of a bare read error.
  auto rle = [](uint16_t bits, uint32_t compression) {
    std::vector<uint8_t> b(14 + 40 + 4 * 16 + 16, 0);
    auto le = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le(2, uint32_t(b.size()), 4);
    le(10, 14 + 40 + 4 * 16, 4);
    le(14, 40, 4);
    le(18, 2, 4);
    le(22, 2, 4);
    le(26, 1, 2);
    le(28, bits, 2);
    le(30, compression, 4);
    le(46, 16, 4);
    const uint8_t runs[] = {2, 1, 0, 0, 2, 3, 0, 1};  // two rows of two pixels, end of picture
    std::memcpy(&b[14 + 40 + 64], runs, sizeof runs);
    return b;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"rle8.bmp", rle(8, 1), "run-length compressed BMP pictures are not supported"},
      {"rle4.bmp", rle(4, 2), "run-length compressed BMP pictures are not supported"},
  };
  if (haveTools()) {
    const fs::path dir = fs::temp_directory_path() / ("cc_cmyk_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string jpg = (dir / "cmyk.jpg").string();
    const std::string cmd = "convert -size 5x3 gradient:red-blue -colorspace CMYK '" + jpg + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(jpg, std::ios::binary);
    cases.push_back({"cmyk.jpg", std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}),
                     "CMYK JPEG pictures are not supported"});
    fs::remove_all(dir);
  } else {
    std::printf("[  SKIPPED ] ImageMagick missing: no CMYK JPEG made\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = errorOf([&] { openBytes(c.name, c.bytes); });
    EXPECT_EQ(err.substr(0, 5), "0031 ") << err;
    EXPECT_NE(err.find(c.name + "\""), std::string::npos) << err;
    // The reason follows the file's message after a comma.
    EXPECT_NE(err.find("(code 0), " + c.reason), std::string::npos) << err;
  }
}

TEST_F(PictureLayers, HugeHeadersInSmallFilesAllocateNothingLarge) {
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  // 100,000 x 100,000 pixels claimed by files of about 1 KB.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  {
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 0xA0, 0x86, 0xA0, 0x86, 0, 0, 0,
                              0x2C, 0, 0, 0, 0, 0xA0, 0x86, 0xA0, 0x86, 0, 2};
    g.resize(1024, 0x55);
    files.emplace_back("huge.gif", g);
  }
  {
    std::vector<uint8_t> b(1024, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[10] = 54;
    b[14] = 40;
    const uint32_t n = 100000;
    std::memcpy(&b[18], &n, 4);
    std::memcpy(&b[22], &n, 4);
    b[26] = 1;
    b[28] = 24;
    files.emplace_back("huge.bmp", b);
  }
  {
    // IHDR of 100,000 x 100,000 RGB.
    std::vector<uint8_t> p = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 8, 2, 0, 0, 0, 0, 0, 0, 0};
    p.resize(1024, 0);
    files.emplace_back("huge.png", p);
  }
  {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0x86, 0xA0, 0x86, 0xA0, 3,
                              1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    j.resize(1024, 0);
    files.emplace_back("huge.jpg", j);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto r = test_support::RunBoundedChild(64ull << 20, 5, [&](std::string& what) {
      what = errorOf([&] { openBytes(name, bytes); });
      return 0;
    });
    EXPECT_EQ(r.Signal, 0) << r.Message;
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_EQ(r.Message.substr(0, 5), "0031 ") << r.Message;
    EXPECT_NE(r.Message.find(name), std::string::npos) << r.Message;
  }
}

// A GIF shorter than its own declarations (a header, a colour table or
// image data that end early) is refused with the bad-format error naming
// the file; one that lacks only its trailer is whole.
TEST_F(PictureLayers, TruncatedGifIsRefused) {
  std::ifstream in(std::string(CC_TEST_DATA) + "/picture_layers/pal8.gif", std::ios::binary);
  const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 1000u);
  const struct {
    const char* what;
    size_t keep;
    const char* error;  // the message's start; empty: opens
  } cases[] = {
      {"in the logical screen", 10, "0034 "},
      {"in the global colour table", 400, "0034 "},
      {"in the image data", whole.size() - 200, "0034 "},
      {"in the last data block", whole.size() - 4, "0034 "},
      {"without the trailer", whole.size() - 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(c.keep));
    const std::string msg = errorOf([&] { openBytes("cut.gif", cut); });
    if (*c.error == 0) {
      EXPECT_EQ(msg, "no error");
      continue;
    }
    EXPECT_EQ(msg.substr(0, 5), c.error) << msg;
    EXPECT_NE(msg.find("cut.gif"), std::string::npos) << msg;
  }
}

// The picture layers' size caps hold for GIF: a 60 KB file claiming
// 12000 x 12000 pixels and a 341 KB one claiming 30000 x 30000 are refused
// naming the file, within 64 MB, without std::bad_alloc escaping.
TEST_F(PictureLayers, GifSizeClaimsAreCappedBeforeAllocating) {
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  auto claim = [](int side, size_t bytes) {
    std::vector<uint8_t> lzw(bytes);
    uint32_t seed = 1;
    for (uint8_t& b : lzw) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return gifFile(side, side, 8, {}, lzw, 8);
  };
  const std::pair<const char*, std::vector<uint8_t>> files[] = {
      {"twelve.gif", claim(12000, 60 * 1024)},
      {"thirty.gif", claim(30000, 341 * 1024)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto r = test_support::RunBoundedChild(64ull << 20, 20, [&](std::string& what) {
      what = errorOf([&] { openBytes(name, bytes); });
      return 0;
    });
    EXPECT_EQ(r.Signal, 0) << r.Message;
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_TRUE(r.Message.rfind("0031 ", 0) == 0 || r.Message.rfind("0034 ", 0) == 0) << r.Message;
    EXPECT_NE(r.Message.find(name), std::string::npos) << r.Message;
  }
}

TEST_F(PictureLayers, JpegWorldFilesAndPngAlphaInAViewer) {
  const std::string dir = std::string(CC_TEST_DATA) + "/picture_layers/";
  std::ifstream jf(dir + "rgb.jpg", std::ios::binary);
  std::vector<uint8_t> jpg((std::istreambuf_iterator<char>(jf)), {});
  auto world = [](double x) {
    const std::string s = "1\n0\n0\n-1\n" + std::to_string(int(x)) + "\n100\n";
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  // ".jfw" before ".jgw"; ".jgw" alone when there is no ".jfw".
  auto both = std::make_shared<cc::files::MemoryFiles>();
  both->Add("/m/a.jpg", jpg);
  both->Add("/m/a.jfw", world(500));
  both->Add("/m/a.jgw", world(700));
  auto l = openPicture("/m/a.jpg", both);
  ASSERT_NE(l, nullptr);
  EXPECT_NEAR(l->Extent.XMin, 499.5, 1e-9);
  auto one = std::make_shared<cc::files::MemoryFiles>();
  one->Add("/m/a.jpg", jpg);
  one->Add("/m/a.jgw", world(700));
  EXPECT_NEAR(openPicture("/m/a.jpg", one)->Extent.XMin, 699.5, 1e-9);

  // A PNG with an alpha channel in a viewer that paints through its cache
  // is blended; outside a viewer it has one transparent colour.
  if (!haveTools()) {
    std::printf("[  SKIPPED ] GDAL's python bindings missing: no alpha picture made\n");
    return;
  }
  const fs::path tmp = fs::temp_directory_path() / ("cc_alpha_" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  const std::string png = (tmp / "a.png").string();
  const std::string cmd =
      "/usr/bin/python3 -c \"from osgeo import gdal; d=gdal.GetDriverByName('MEM').Create('',4,2,4); "
      "[d.GetRasterBand(i+1).Fill(100 if i < 3 else 60) for i in range(4)]; "
      "gdal.GetDriverByName('PNG').CreateCopy('" + png + "', d)\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  raster_test::BitmapViewer bv(40, 20);
  auto* blended = new TGIS_LayerPNG();
  blended->Path = png;
  blended->UseConfig = false;
  bv.v->Add(blended);
  EXPECT_TRUE(blended->HasAlpha);
  EXPECT_EQ(blended->TransparencyKind, 0);
  std::vector<uint8_t> alpha(4, 0);
  EXPECT_EQ(blended->getAlphaLine(alpha.data(), 1, 0, 4), 4);
  EXPECT_EQ(alpha, (std::vector<uint8_t>{60, 60, 60, 60}));
  auto alone = openPicture(png);
  EXPECT_FALSE(alone->HasAlpha);
  fs::remove_all(tmp);
}

// A picture whose files are held in memory has no journal on the disk: one
// standing beside the same path there (here not even a journal's bytes) is
// neither read nor put back, and the picture opens from the bytes it holds.
TEST(PictureFiles, APictureInMemoryLeavesAJournalAtItsPathAlone) {
  GisRegisterLayerPNG();
  GisRegisterLayerBMP();
  const std::string data = std::string(CC_TEST_DATA) + "/picture_layers/";
  const fs::path dir = fs::temp_directory_path() / ("cc_memory_journal_" + std::to_string(::getpid()));
  for (const auto& [picture, world] : {std::pair{"pal8.bmp", "pal8.bpw"}, std::pair{"rgb8.png", "rgb8.pgw"}}) {
    SCOPED_TRACE(picture);
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto memory = std::make_shared<cc::files::MemoryFiles>();
    for (const char* name : {picture, world}) {
      fs::copy_file(data + name, dir / name);
      std::ifstream in(dir / name, std::ios::binary);
      memory->Add((dir / name).string(), std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    }
    const std::string path = (dir / picture).string();
    std::ofstream(path + "~set", std::ios::binary) << "not a journal";
    std::unique_ptr<TGIS_LayerPixel> l;
    ASSERT_NO_THROW(l = openPicture(path, memory));
    ASSERT_NE(l, nullptr);
    EXPECT_GT(l->Extent.XMax, l->Extent.XMin);
    EXPECT_TRUE(fs::exists(path + "~set"));
  }
  fs::remove_all(dir);
}
