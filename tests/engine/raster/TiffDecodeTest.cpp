// The TIFF decoder's codecs on hand-made code streams (LZW string table and
// code widths, row overflow, corrupt codes, PackBits, the predictor), and
// the TIFF layer on small files written here: GeoTIFF placement (tie
// points, PixelIsPoint, the transformation matrix), pyramids and masks,
// directory cycles, sample formats refused or honoured, 16-bit colour, rows
// read in place, damaged strips, missing byte counts, stated no-data.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <tiffio.h>

#include "engine/core/GisResource.h"
#include "engine/raster/GisLayerTIFF.h"
#include "platform/OpenInfo.h"
#include "engine/raster/GisTIFFDecoder.h"
#include "TiffTestSupport.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- LZW codes

// Writes LZW codes most significant bit first, with the width the decoder
// will use at each code (the table grows by one entry per code after the
// first following a clear; early change).
std::vector<uint8_t> lzwCodes(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258;
  bool first = true;
  for (int c : codes) {
    acc = (acc << width) | uint64_t(c);
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
    if (c == 256) {
      width = 9;
      next = 258;
      first = true;
      continue;
    }
    if (c == 257) continue;
    if (!first) ++next;
    first = false;
    if (next >= (1 << width) - 1 && width < 12) ++width;
  }
  if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// An LZW decoder over one-byte samples of rows `width` wide, `rowsPerStrip`
// rows a strip, reading its strips from `file`.
void setUpLzwGray(TGIS_FileTIFFDecoder& d, TMemoryStream& file, int32_t width,
                  int32_t rowsPerStrip, int32_t height,
                  std::vector<TGIS_FileTIFFStrip> strips) {
  auto& s = d.State;
  s.Compression = gisCompressionTypeLZW;
  s.Width = width;
  s.RowBytes = width;
  s.RowsPerStrip = rowsPerStrip;
  s.Height = height;
  s.Stream = &file;
  s.Strips = std::move(strips);
  d.SetUp();
}

TEST(TiffLZW, CodeEqualToTheNextFreeCodeRepeatsThePreviousString) {
  const auto in = lzwCodes({256, 65, 258, 257});
  std::vector<uint8_t> out(3);
  bool corrupt = true;
  EXPECT_EQ(GisTIFFDecodeLZW(in.data(), in.size(), out.data(), out.size(), corrupt), 3u);
  EXPECT_FALSE(corrupt);
  EXPECT_EQ(std::string(out.begin(), out.end()), "AAA");
}

TEST(TiffLZW, WidthGrowsToTenBitsAt511Entries) {
  // 254 literals fill the table to 511 entries; the next code has 10 bits.
  std::vector<int> codes{256};
  for (int i = 0; i < 254; ++i) codes.push_back(i % 200);
  codes.push_back('Z');
  codes.push_back(257);
  const auto in = lzwCodes(codes);
  std::vector<uint8_t> out(300);
  bool corrupt = true;
  ASSERT_EQ(GisTIFFDecodeLZW(in.data(), in.size(), out.data(), out.size(), corrupt), 255u);
  EXPECT_FALSE(corrupt);
  EXPECT_EQ(out[253], 253 % 200);
  EXPECT_EQ(out[254], 'Z');
}

TEST(TiffLZW, LongStringsNeverOverflowTheOutput) {
  // Strings of 2, 3, ... 40 bytes into a 2-byte row: the row takes what
  // fits, nothing is written past it (AddressSanitizer builds check).
  std::vector<int> codes{256, 65};
  for (int c = 258; c < 297; ++c) codes.push_back(c);
  codes.push_back(257);
  const auto in = lzwCodes(codes);
  auto out = std::make_unique<uint8_t[]>(2);
  bool corrupt = true;
  EXPECT_EQ(GisTIFFDecodeLZW(in.data(), in.size(), out.get(), 2, corrupt), 2u);
  EXPECT_FALSE(corrupt);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 'A');
}

TEST(TiffLZW, CorruptCodesEndTheStrip) {
  struct Case {
    const char* what;
    std::vector<int> codes;
    size_t produced;
  };
  std::vector<int> overflow{256};
  // 3839 literals fill the table (entries 258..4095); the next needs a 4097th.
  for (int i = 0; i < 3840; ++i) overflow.push_back(i % 256);
  const Case cases[] = {
      {"code beyond the next free code", {256, 65, 300, 66}, 1},
      {"string code right after a clear", {256, 260}, 0},
      {"table full without a clear", overflow, 3839},
  };
  for (const Case& c : cases) {
    const auto in = lzwCodes(c.codes);
    std::vector<uint8_t> out(5000, 0xEE);
    bool corrupt = false;
    EXPECT_EQ(GisTIFFDecodeLZW(in.data(), in.size(), out.data(), out.size(), corrupt),
              c.produced)
        << c.what;
    EXPECT_TRUE(corrupt) << c.what;
  }
}

TEST(TiffLZW, AFullTableTakesAClear) {
  // 3839 literals fill the table to its 4,096th entry; a clear then starts
  // it again, and the codes after it are read with 9 bits.
  std::vector<int> codes{256};
  for (int i = 0; i < 3839; ++i) codes.push_back(i % 256);
  for (int c : {256, int('B'), int('C'), 258, 257}) codes.push_back(c);
  const auto in = lzwCodes(codes);
  std::vector<uint8_t> out(5000, 0xEE);
  bool corrupt = true;
  ASSERT_EQ(GisTIFFDecodeLZW(in.data(), in.size(), out.data(), out.size(), corrupt), 3843u);
  EXPECT_FALSE(corrupt);
  EXPECT_EQ(out[3838], 3838 % 256);
  EXPECT_EQ(std::string(out.begin() + 3839, out.begin() + 3843), "BCBC");
}

// ---------------------------------------------------------------- PackBits

TEST(TiffPackBits, RunsLiteralsAndBounds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    size_t cap;
    std::vector<uint8_t> out;
    bool corrupt;
  };
  const Case cases[] = {
      {"run then literal", {254, 170, 2, 1, 2, 3}, 6, {170, 170, 170, 1, 2, 3}, false},
      {"no-op control alone", {128}, 6, {}, false},
      {"run longer than the row", {253, 7}, 2, {7, 7}, false},
      {"literal longer than the row", {3, 1, 2, 3, 4}, 3, {1, 2, 3}, false},
      {"literal cut by the end of data", {5, 1, 2}, 6, {1, 2}, true},
      {"run without its byte", {250}, 6, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.cap, 0);
    bool corrupt = !c.corrupt;
    const size_t n = GisTIFFDecodePackBits(c.in.data(), c.in.size(), out.data(), c.cap, corrupt);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(n)), c.out) << c.what;
    EXPECT_EQ(corrupt, c.corrupt) << c.what;
  }
}

// ---------------------------------------------------------------- decoder

TEST(TiffDecoder, PredictorRGBRowComesOutBlueGreenRed) {
  TMemoryStream file;
  std::vector<int> codes{256};
  for (int b : {10, 20, 30, 1, 1, 1, 2, 2, 2}) codes.push_back(b);
  codes.push_back(257);
  const auto strip = lzwCodes(codes);
  file.Write(strip.data(), int64_t(strip.size()));
  TGIS_FileTIFFDecoder d;
  auto& s = d.State;
  s.Compression = gisCompressionTypeLZW;
  s.Width = 3;
  s.RowBytes = 9;
  s.RowsPerStrip = 1;
  s.Height = 1;
  s.SamplesPerPixel = 3;
  s.BitsPerSample = 8;
  s.Predictor = true;
  s.Stream = &file;
  s.Strips = {{0, strip.size()}};
  d.SetUp();
  ASSERT_EQ(d.LZWDecodeLine(0, -1), 9);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{30, 20, 10, 31, 21, 11, 33, 23, 13}));
}

TEST(TiffDecoder, CorruptStripGivesZeroAndTheRowsAfterAreEmpty) {
  TMemoryStream file;
  const auto strip = lzwCodes({256, 65, 66, 400});
  file.Write(strip.data(), int64_t(strip.size()));
  TGIS_FileTIFFDecoder d;
  auto& s = d.State;
  setUpLzwGray(d, file, 4, 2, 2, {{0, strip.size()}});
  EXPECT_EQ(d.LZWDecodeLine(0, 0), 0);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{65, 66, 0, 0}));
  d.LZWDecodeLine(1, 0);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A strip whose data ends early: the row it ends in gives the bytes reached,
// finished by the predictor, and zeros; the rows after it are zeros, never
// the bytes of the strip the decoder held before.
TEST(TiffDecoder, PredictorOnAStripWhoseDataEndsWithinARow) {
  TMemoryStream file;
  std::vector<int> full{256};
  for (int i = 1; i <= 12; ++i) full.push_back(9 * i);
  full.push_back(257);
  const auto first = lzwCodes(full);
  const auto shortStrip = lzwCodes({256, 5, 1, 2, 0, 1, 2, 257});
  file.Write(first.data(), int64_t(first.size()));
  file.Write(shortStrip.data(), int64_t(shortStrip.size()));
  TGIS_FileTIFFDecoder d;
  auto& s = d.State;
  s.Predictor = true;
  s.SamplesPerPixel = 1;
  s.BitsPerSample = 8;
  setUpLzwGray(d, file, 4, 3, 6, {{0, first.size()}, {first.size(), shortStrip.size()}});
  d.DecodeLine(2, 0);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{81, 171, 14, 122}));
  const std::vector<std::vector<uint8_t>> rows{{5, 6, 8, 8}, {1, 3, 0, 0}, {0, 0, 0, 0}};
  for (int32_t r = 0; r < 3; ++r) {
    d.DecodeLine(r, 1);
    EXPECT_EQ(s.Row, rows[size_t(r)]) << "row " << r;
  }
}

// A strip whose reading fails (it claims more than a strip may hold) fails
// again for its next row: it is never served from the rows of the strip
// decoded before it, nor taken as whole.
TEST(TiffDecoder, AStripThatCannotBeReadIsNeverServedFromThePreviousOne) {
  TMemoryStream file;
  const auto strip = lzwCodes({256, 1, 2, 3, 4, 5, 6, 7, 8, 257});
  file.Write(strip.data(), int64_t(strip.size()));
  TGIS_FileTIFFDecoder d;
  auto& s = d.State;
  setUpLzwGray(d, file, 4, 2, 4, {{0, strip.size()}, {0, uint64_t(3) << 30}});
  ASSERT_EQ(d.DecodeLine(1, 0), 1);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_THROW(d.DecodeLine(0, 1), std::exception);
  for (int32_t row : {1, 0}) {
    int32_t got = -1;
    try {
      got = d.DecodeLine(row, 1);
    } catch (const std::exception&) {
      got = 0;
    }
    EXPECT_EQ(got, 0) << "row " << row << " of the unreadable strip delivered";
  }
  // The good strip is read again as it was.
  ASSERT_EQ(d.DecodeLine(0, 0), 1);
  EXPECT_EQ(s.Row, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// An LZW strip ending within its second row, for every layout the
// finishing steps treat apart: the row the data ends in delivers its
// decoded bytes as they come out of the whole row padded with zeros and
// finished (horizontal or floating-point predictor, blue-green-red order),
// and zeros after them.
TEST(TiffDecoder, TheRowADamagedStripEndsInIsFinishedAsIfPaddedWithZeros) {
  struct Case {
    int32_t bits, spp;
    bool predictor, floatPredictor, be, swap;
  };
  const Case cases[] = {
      {8, 1, true, false, false, false},  {8, 3, true, false, false, true},
      {8, 3, false, false, false, true},  {8, 4, true, false, false, false},
      {16, 1, true, false, false, false}, {16, 1, true, false, true, false},
      {16, 3, true, false, true, false},  {32, 2, true, false, true, false},
      {64, 1, true, false, false, false}, {32, 1, false, true, false, false},
      {32, 2, false, true, true, false},  {16, 1, false, false, false, false},
  };
  const int32_t width = 5;
  uint32_t seed = 3;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, int(uint8_t(seed >> 16)); };
  for (const Case& c : cases) {
    const size_t pixelBytes = size_t(c.spp) * size_t(c.bits / 8);
    const size_t rowBytes = pixelBytes * width;
    for (size_t k : {size_t(1), pixelBytes - 1, pixelBytes, pixelBytes + 1, 2 * pixelBytes + 1,
                     rowBytes - 1}) {
      if (k == 0 || k >= rowBytes) continue;
      SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.spp) + " samples, " +
                   std::to_string(k) + " bytes of the second row");
      std::vector<int> codes{256};
      std::vector<uint8_t> data;
      for (size_t i = 0; i < rowBytes + k; ++i) {
        data.push_back(uint8_t(rnd()));
        codes.push_back(data.back());
      }
      codes.push_back(257);
      const auto strip = lzwCodes(codes);
      TMemoryStream file;
      file.Write(strip.data(), int64_t(strip.size()));
      TGIS_FileTIFFDecoder d;
      auto& s = d.State;
      s.Compression = gisCompressionTypeLZW;
      s.Width = width;
      s.RowBytes = int32_t(rowBytes);
      s.RowsPerStrip = 3;
      s.Height = 3;
      s.SamplesPerPixel = c.spp;
      s.BitsPerSample = c.bits;
      s.Predictor = c.predictor;
      s.FloatPredictor = c.floatPredictor;
      s.BigEndian = c.be;
      s.SwapRGB = c.swap;
      s.Stream = &file;
      s.Strips = {{0, strip.size()}};
      d.SetUp();
      // Each row as stored, padded with zeros, finished whole.
      auto finished = [&](size_t from, size_t n) {
        std::vector<uint8_t> row(rowBytes, 0);
        std::copy(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + n), row.begin());
        if (c.predictor) GisTIFFUndoPredictor(row.data(), width, c.spp, c.bits, c.be);
        if (c.floatPredictor) GisTIFFUndoFloatPredictor(row.data(), width, c.spp, c.bits, c.be);
        if (c.swap && c.spp == 3 && c.bits == 8)
          for (size_t i = 0; i + 2 < rowBytes; i += 3) std::swap(row[i], row[i + 2]);
        std::fill(row.begin() + std::ptrdiff_t(n), row.end(), uint8_t(0));
        return row;
      };
      EXPECT_EQ(d.DecodeLine(1, 0), 0);
      EXPECT_EQ(s.Row, finished(rowBytes, k));
      EXPECT_EQ(d.DecodeLine(0, 0), 1);
      EXPECT_EQ(s.Row, finished(0, rowBytes));
      EXPECT_EQ(d.DecodeLine(2, 0), 0);
      EXPECT_EQ(s.Row, std::vector<uint8_t>(rowBytes, 0));
    }
  }
}

// The row delivered is the row asked for, whatever the one before held: a
// whole row, then rows a damaged strip reaches in part or not at all, in
// every order (the bytes past a row's data are zeros each time).
TEST(TiffDecoder, EachRowDeliveredIsWholeWhateverTheRowBeforeHeld) {
  TMemoryStream file;
  std::vector<int> full{256};
  for (int i = 1; i <= 8; ++i) full.push_back(10 * i);
  full.push_back(257);
  const auto whole = lzwCodes(full);
  const auto cut = lzwCodes({256, 1, 2, 3, 4, 5, 6, 257});
  file.Write(whole.data(), int64_t(whole.size()));
  file.Write(cut.data(), int64_t(cut.size()));
  TGIS_FileTIFFDecoder d;
  auto& s = d.State;
  setUpLzwGray(d, file, 4, 3, 6, {{0, whole.size()}, {whole.size(), cut.size()}});
  const std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> rows{
      {{0, 0}, {10, 20, 30, 40}}, {{0, 1}, {50, 60, 70, 80}}, {{0, 2}, {0, 0, 0, 0}},
      {{1, 0}, {1, 2, 3, 4}},     {{1, 1}, {5, 6, 0, 0}},     {{1, 2}, {0, 0, 0, 0}}};
  const std::vector<std::pair<int32_t, int32_t>> order{
      {0, 0}, {1, 1}, {1, 2}, {0, 1}, {1, 2}, {1, 1}, {0, 0}, {1, 0}, {1, 1},
      {0, 2}, {0, 1}, {1, 1}, {1, 0}, {1, 2}, {0, 0}, {1, 1}, {1, 1}};
  for (const auto& [strip, row] : order) {
    d.DecodeLine(row, strip);
    EXPECT_EQ(s.Row, rows.at({strip, row})) << "strip " << strip << " row " << row;
  }
}

// A decoder asked for the first bytes of each row delivers those of the
// whole row, and answers as for the whole row (a row is whole when all its
// bytes came from the data); uncompressed rows come whole.
TEST(TiffDecoder, RowsCutToTheBytesAskedForAreTheStartOfTheWholeRows) {
  TMemoryStream file;
  std::vector<int> codes{256};
  for (int i = 1; i <= 14; ++i) codes.push_back(7 * i);
  codes.push_back(257);
  const auto strip = lzwCodes(codes);
  file.Write(strip.data(), int64_t(strip.size()));
  auto rows = [&](TGIS_CompressionType compression, int32_t delivered) {
    TGIS_FileTIFFDecoder d;
    auto& s = d.State;
    s.Predictor = true;
    s.RowDelivered = delivered;
    setUpLzwGray(d, file, 6, 3, 3, {{0, strip.size()}});
    s.Compression = compression;
    d.SetUp();
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> got;
    for (int32_t r : {0, 2, 1, 2, 0}) {
      const int32_t ok = d.DecodeLine(r, 0);
      got.push_back({ok, s.Row});
    }
    return got;
  };
  for (auto compression : {gisCompressionTypeLZW, gisCompressionTypeNone}) {
    const auto whole = rows(compression, 0);
    for (const int32_t delivered : {1, 2, 5, 6, 9}) {
      const size_t n = compression == gisCompressionTypeNone ? 6 : size_t(std::min(delivered, 6));
      const auto cut = rows(compression, delivered);
      ASSERT_EQ(cut.size(), whole.size());
      for (size_t i = 0; i < cut.size(); ++i) {
        SCOPED_TRACE("compression " + std::to_string(int(compression)) + ", " +
                     std::to_string(delivered) + " bytes, read " + std::to_string(i));
        EXPECT_EQ(cut[i].first, whole[i].first);
        EXPECT_EQ(cut[i].second, std::vector<uint8_t>(whole[i].second.begin(),
                                                       whole[i].second.begin() + std::ptrdiff_t(n)));
      }
    }
  }
}

TEST(TiffDecoder, PredictorOnSixteenBitSamplesInBothOrders) {
  for (bool be : {false, true}) {
    // Differences 1000, +5, -3 of 16-bit samples.
    std::vector<uint8_t> row;
    for (uint16_t v : {uint16_t(1000), uint16_t(5), uint16_t(65533)}) {
      if (be) row.insert(row.end(), {uint8_t(v >> 8), uint8_t(v)});
      else row.insert(row.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    GisTIFFUndoPredictor(row.data(), 3, 1, 16, be);
    std::vector<uint16_t> got;
    for (size_t i = 0; i < 6; i += 2)
      got.push_back(be ? uint16_t(row[i] << 8 | row[i + 1]) : uint16_t(row[i + 1] << 8 | row[i]));
    EXPECT_EQ(got, (std::vector<uint16_t>{1000, 1005, 1002})) << (be ? "MM" : "II");
  }
}

// ---------------------------------------------------------------- files

// A classic TIFF written entry by entry; values of more than four bytes go
// after the directory.
class TiffWriter {
public:
  explicit TiffWriter(bool bigEndian = false) : be_(bigEndian) {}
  struct Entry {
    uint16_t tag, type;
    std::vector<uint8_t> bytes;  // already in file order
    uint32_t count;
  };
  struct Page {
    std::vector<Entry> entries;
    std::vector<uint8_t> data;  // image data, its offset put in StripOffsets
  };

  Page& page() {
    pages_.emplace_back();
    return pages_.back();
  }
  void shorts(Page& p, uint16_t tag, std::vector<uint16_t> v) {
    Entry e{tag, 3, {}, uint32_t(v.size())};
    for (uint16_t x : v) put(e.bytes, x, 2);
    p.entries.push_back(e);
  }
  void longs(Page& p, uint16_t tag, std::vector<uint32_t> v) {
    Entry e{tag, 4, {}, uint32_t(v.size())};
    for (uint32_t x : v) put(e.bytes, x, 4);
    p.entries.push_back(e);
  }
  void doubles(Page& p, uint16_t tag, std::vector<double> v) {
    Entry e{tag, 12, {}, uint32_t(v.size())};
    for (double x : v) put(e.bytes, std::bit_cast<uint64_t>(x), 8);
    p.entries.push_back(e);
  }
  // An image of one strip holding the data.
  void image(Page& p, uint32_t w, uint32_t h, std::vector<uint16_t> bps, uint16_t photometric,
             std::vector<uint8_t> data, uint16_t sampleFormat = 1) {
    longs(p, 256, {w});
    longs(p, 257, {h});
    shorts(p, 258, bps);
    shorts(p, 259, {1});
    shorts(p, 262, {photometric});
    longs(p, 273, {0});  // filled at write
    shorts(p, 277, {uint16_t(bps.size())});
    longs(p, 278, {h});
    longs(p, 279, {uint32_t(data.size())});
    if (sampleFormat != 1) shorts(p, 339, {sampleFormat});
    p.data = std::move(data);
  }
  // The size, depth, compression and tiling of a grey page (black is
  // zero); the tile tables are the caller's.
  void tiled(Page& p, uint32_t w, uint32_t h, uint16_t bits, uint16_t compression,
             uint32_t tileWidth, uint32_t tileLength) {
    longs(p, 256, {w});
    longs(p, 257, {h});
    shorts(p, 258, {bits});
    shorts(p, 259, {compression});
    shorts(p, 262, {1});
    longs(p, 322, {tileWidth});
    longs(p, 323, {tileLength});
  }
  void drop(Page& p, uint16_t tag) {
    std::erase_if(p.entries, [tag](const Entry& e) { return e.tag == tag; });
  }
  void ascii(Page& p, uint16_t tag, const std::string& text) {
    Entry e{tag, 2, std::vector<uint8_t>(text.begin(), text.end()), uint32_t(text.size() + 1)};
    e.bytes.push_back(0);
    p.entries.push_back(e);
  }
  // The file; `cycleTo` >= 0 links the last directory back to that page.
  std::string write(const std::string& path, int cycleTo = -1) {
    std::vector<uint8_t> f;
    f.push_back(be_ ? 'M' : 'I');
    f.push_back(be_ ? 'M' : 'I');
    put(f, 42, 2);
    put(f, 8, 4);
    std::vector<size_t> dirAt, nextAt;
    for (auto& p : pages_) {
      std::sort(p.entries.begin(), p.entries.end(),
                [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
      dirAt.push_back(f.size());
      put(f, p.entries.size(), 2);
      std::vector<std::pair<size_t, const Entry*>> later;
      for (const Entry& e : p.entries) {
        put(f, e.tag, 2);
        put(f, e.type, 2);
        put(f, e.count, 4);
        if (e.tag == 273) {
          later.push_back({f.size(), &e});
          put(f, 0, 4);
        } else if (e.bytes.size() <= 4) {
          std::vector<uint8_t> b = e.bytes;
          b.resize(4, 0);
          f.insert(f.end(), b.begin(), b.end());
        } else {
          later.push_back({f.size(), &e});
          put(f, 0, 4);
        }
      }
      nextAt.push_back(f.size());
      put(f, 0, 4);
      for (auto& [at, e] : later) {
        const size_t where = f.size();
        if (e->tag == 273) f.insert(f.end(), p.data.begin(), p.data.end());
        else f.insert(f.end(), e->bytes.begin(), e->bytes.end());
        patch(f, at, uint32_t(where));
        if (f.size() % 2) f.push_back(0);
      }
    }
    for (size_t i = 0; i + 1 < pages_.size(); ++i) patch(f, nextAt[i], uint32_t(dirAt[i + 1]));
    if (cycleTo >= 0) patch(f, nextAt.back(), uint32_t(dirAt[size_t(cycleTo)]));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                std::streamsize(f.size()));
    return path;
  }

private:
  void put(std::vector<uint8_t>& f, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) f.push_back(uint8_t(v >> (8 * (be_ ? n - 1 - i : i))));
  }
  void patch(std::vector<uint8_t>& f, size_t at, uint32_t v) const {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * (be_ ? 3 - i : i)));
  }
  bool be_;
  std::vector<Page> pages_;
};

struct TempDir {
  fs::path dir;
  TempDir() {
    static int n = 0;
    dir = fs::temp_directory_path() / ("tiff_test_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(n++));
    fs::create_directories(dir);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

std::unique_ptr<TGIS_LayerTIFF> open(const std::string& path) { return raster_test::OpenTiff(path); }

template <typename T>
std::vector<uint8_t> samples(std::vector<T> v, bool be = false) {
  std::vector<uint8_t> out;
  for (T x : v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &x, sizeof(T));
    if (be) std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
  return out;
}

TEST(TiffLayer, EveryTagIsFoundAtItsFirstEntryInShortAndLongDirectories) {
  // Directories of a few entries and of many (damaged files carry
  // thousands), with a tag stated twice, in the order of their tags or the
  // private entries reversed: each tag is found at its first entry, an
  // absent one nowhere, and the picture reads the same.
  TempDir t;
  std::vector<std::vector<uint8_t>> shortRows;
  const std::pair<int, bool> layouts[] = {{0, false}, {20, false}, {40, false}, {300, false},
                                          {40, true}, {300, true}};
  for (const auto& [extra, reversed] : layouts) {
    SCOPED_TRACE("private entries: " + std::to_string(extra) + (reversed ? ", reversed" : ""));
    TiffWriter w;
    auto& p = w.page();
    std::vector<uint8_t> data(50);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 5);
    w.image(p, 10, 5, {8}, 1, data);
    for (int k = 0; k < extra; ++k) w.shorts(p, uint16_t(40000 + 2 * k), {uint16_t(k)});
    std::string path = w.write(t.path("tags" + std::to_string(extra) + (reversed ? "r" : "") + ".tif"));
    if (extra >= 4) {
      // Two private entries, apart, made the same tag (the directory is at
      // 8: a count, then 12 bytes an entry, sorted by tag).
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      const uint8_t dup[2] = {0x41, 0x9C};  // 40001, absent before
      for (const int entry : {11, 11 + extra / 2}) {
        f.seekp(8 + 2 + 12 * entry);
        f.write(reinterpret_cast<const char*>(dup), 2);
      }
      if (reversed) {
        // The private entries (after the picture's nine) end to start.
        std::vector<char> e(size_t(12 * extra));
        f.seekg(8 + 2 + 12 * 9);
        f.read(e.data(), std::streamsize(e.size()));
        for (int a = 0, b = extra - 1; a < b; ++a, --b)
          std::swap_ranges(e.begin() + 12 * a, e.begin() + 12 * a + 12, e.begin() + 12 * b);
        f.seekp(8 + 2 + 12 * 9);
        f.write(e.data(), std::streamsize(e.size()));
      }
    }
    auto l = open(path);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->Tags.size(), size_t(9 + extra));
    for (uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
      int32_t first = -1;
      for (size_t i = 0; i < l->Tags.size() && first < 0; ++i)
        if (l->Tags[i].Tag == tag) first = int32_t(i);
      ASSERT_EQ(l->getTagTiff(uint16_t(tag)), first) << "tag " << tag;
    }
    if (extra >= 4 && !reversed) {
      EXPECT_EQ(l->getTagTiff(40001), 11);
    }
    EXPECT_EQ(l->PageWidth, 10);
    EXPECT_EQ(l->PageHeight, 5);
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t r = 0; r < 5; ++r) {
      std::vector<uint8_t> row(30);
      l->getLine(row.data(), r, 0, int32_t(row.size()));
      rows.push_back(row);
    }
    if (extra == 0) {
      EXPECT_NE(rows[0], rows[4]);
      shortRows = rows;
    }
    EXPECT_EQ(rows, shortRows);
  }
}

TEST(TiffLayer, TiePointPlacesThePixelCorner) {
  TempDir t;
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 10, 5, {8}, 1, std::vector<uint8_t>(50, 9));
  w.doubles(p, 33550, {1, 1, 0});
  w.doubles(p, 33922, {2, 3, 0, 100, 200, 0});
  auto l = open(w.write(t.path("tie.tif")));
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 98);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 198);
  EXPECT_DOUBLE_EQ(l->Extent.XMax, 108);
  EXPECT_DOUBLE_EQ(l->Extent.YMax, 203);
  EXPECT_EQ(l->FileInfo.rfind("GeoTIFF - Tag Image File Format (TIF)\r\n10 x 5; 8 bit ", 0), 0u)
      << l->FileInfo;
}

TEST(TiffLayer, WorldFileWinsOverTheGeoTiffTags) {
  TempDir t;
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 10, 5, {8}, 1, std::vector<uint8_t>(50, 9));
  w.doubles(p, 33550, {1, 1, 0});
  w.doubles(p, 33922, {2, 3, 0, 100, 200, 0});
  const std::string path = w.write(t.path("world.tif"));
  // Pixel 2 x 2, the centre of the upper-left pixel at (1001, 2001).
  std::ofstream(t.path("world.tfw")) << "2\n0\n0\n-2\n1001\n2001\n";
  auto l = open(path);
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 1000);
  EXPECT_DOUBLE_EQ(l->Extent.YMax, 2002);
  EXPECT_DOUBLE_EQ(l->Extent.XMax, 1020);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 1992);
}

TEST(TiffLayer, WorldFileIsFoundWhateverItsCaseAndFromMemory) {
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 10, 5, {8}, 1, std::vector<uint8_t>(50, 9));
  const std::string world = "2\n0\n0\n-2\n1001\n2001\n";
  for (const char* name : {"world.tfw", "world.TFW", "world.Tfw"}) {
    SCOPED_TRACE(name);
    TempDir t;
    const std::string path = w.write(t.path("world.tif"));
    std::ofstream(t.path(name)) << world;
    auto l = open(path);
    EXPECT_DOUBLE_EQ(l->Extent.XMin, 1000);
    EXPECT_DOUBLE_EQ(l->Extent.YMax, 2002);
  }
  // The picture and its world file held in memory: the layer reads what its
  // file source hands it, not the disk.
  TempDir t;
  const std::string disk = w.write(t.path("mem.tif"));
  std::ifstream in(disk, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto files = std::make_shared<cc::files::MemoryFiles>();
  files->Add("/in-memory/mem.tif", bytes);
  files->Add("/in-memory/MEM.TFW", std::vector<uint8_t>(world.begin(), world.end()));
  auto l = std::make_unique<TGIS_LayerTIFF>();
  l->UseConfig = false;
  l->Path = "/in-memory/mem.tif";
  l->FileSource = files;
  l->Open();
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 1000);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 1992);
}

TEST(TiffLayer, ExtraSamplesAreDroppedAndColoursComeBlueGreenRed) {
  TempDir t;
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 2, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 255, 40, 50, 60, 0});
  w.shorts(p, 338, {2});
  auto l = open(w.write(t.path("rgba.tif")));
  EXPECT_EQ(l->ExtraBytes, 1);
  uint8_t px[6];
  ASSERT_EQ(l->getLine(px, 0, 0, 6), 6);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
  EXPECT_NE(l->FileInfo.find("; 1 byte(s) Alfa Associated"), std::string::npos) << l->FileInfo;
}

TEST(TiffLayer, DirectoryCycleEndsThePageWalk) {
  TempDir t;
  for (int pages : {1, 2}) {
    TiffWriter w;
    for (int i = 0; i < pages; ++i) w.image(w.page(), 4, 2, {8}, 1, std::vector<uint8_t>(8, 1));
    auto l = open(w.write(t.path("cycle.tif"), 0));
    EXPECT_EQ(int(l->PageOffsets.size()), pages);
  }
}

// A Group 4 page that may switch to uncompressed mode (T6Options bit 1) is
// refused, as libtiff refuses it, naming the reason; without the bit the
// page opens as Group 4.
TEST(TiffLayer, Group4UncompressedModeIsRefused) {
  TempDir t;
  for (uint32_t options : {0u, 2u, 3u}) {
    SCOPED_TRACE(options);
    TiffWriter w;
    auto& p = w.page();
    w.image(p, 16, 2, {1}, 0, {0x26, 0xA0, 0x00, 0x10, 0x01});
    w.drop(p, 259);
    w.shorts(p, 259, {4});
    w.longs(p, 293, {options});
    const std::string path = w.write(t.path("g4.tif"));
    if (options == 0) {
      auto l = open(path);
      EXPECT_EQ(l->Compression, gisCompressionTypeCCITTFaxGroup4);
      continue;
    }
    try {
      open(path);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.Message().rfind("0997 Unsupported TIFF format", 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find("T6Options"), std::string::npos) << e.Message();
      EXPECT_EQ(e.ErrorDetail, path);
    }
  }
}

TEST(TiffLayer, WhatCannotBeConvertedIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint16_t> bps;
    uint16_t photometric;
    uint16_t sampleFormat;
    const char* reason;
  };
  const Case cases[] = {
      {"12-bit grid", {12}, 1, 1, ": 12-bit samples of sample format 1"},
      {"complex 32-bit grid", {32}, 1, 6, ": 32-bit samples of sample format 6"},
      {"signed 8-bit grey", {8}, 1, 2, ": 8-bit grey of sample format 2"},
      {"64-bit integer grid", {64}, 1, 1, ": 64-bit samples of sample format 1"},
      {"16-bit palette", {16}, 3, 1, ": palette of 1 samples of 16 bits"},
      {"mixed depths", {8, 8, 16}, 2, 1, ": samples of different depths"},
      {"floating point colour", {32, 32, 32}, 2, 3, ": colour of 3 samples of sample format 3"},
      {"separated (CMYK)", {8, 8, 8, 8}, 5, 1, ": photometric interpretation 5"},
  };
  TempDir t;
  for (const Case& c : cases) {
    TiffWriter w;
    w.image(w.page(), 2, 2, c.bps, c.photometric, std::vector<uint8_t>(128, 0), c.sampleFormat);
    const std::string path = w.write(t.path("bad.tif"));
    try {
      open(path);
      ADD_FAILURE() << c.what << " was opened";
    } catch (const EGIS_Exception& e) {
      // The reason follows the catalogue's text where one is named.
      EXPECT_EQ(std::string(e.what()), std::string("0997 Unsupported TIFF format") + c.reason) << c.what;
      EXPECT_EQ(e.ErrorDetail, path);
    }
  }
}

TEST(TiffLayer, GridSampleFormatsKeepTheirValues) {
  TempDir t;
  struct Case {
    const char* what;
    uint16_t bits, format;
    std::vector<uint8_t> data;
    std::vector<double> want;
    int spp = 1;
  };
  for (bool be : {false, true}) {
    const Case cases[] = {
        {"Int16", 16, 2, samples<int16_t>({-12, 300, -32000, 5}, be), {-12, 300, -32000, 5}},
        {"UInt16", 16, 1, samples<uint16_t>({65000, 1, 2, 3}, be), {65000, 1, 2, 3}},
        {"Float32", 32, 3, samples<float>({-1.5f, 2.25f, 1e6f, 0.5f}, be), {-1.5, 2.25, 1e6, 0.5}},
        {"Int32", 32, 2, samples<int32_t>({-100000, 7, 8, 9}, be), {-100000, 7, 8, 9}},
        {"Float64", 64, 3, samples<double>({-0.25, 8, 9, 10}, be), {-0.25, 8, 9, 10}},
        // Two samples a pixel (two bands): the first is the grid.
        {"Int16 x 2", 16, 2, samples<int16_t>({-12, 1, 300, 2, -32000, 3, 5, 4}, be), {-12, 300, -32000, 5}, 2},
        {"UInt16 x 2", 16, 1, samples<uint16_t>({65000, 9, 1, 9, 2, 9, 3, 9}, be), {65000, 1, 2, 3}, 2},
        {"Float32 x 2", 32, 3, samples<float>({-1.5f, 0, 2.25f, 0, 1e6f, 0, 0.5f, 0}, be), {-1.5, 2.25, 1e6, 0.5}, 2},
    };
    for (const Case& c : cases) {
      TiffWriter w(be);
      w.image(w.page(), 2, 2, std::vector<uint16_t>(size_t(c.spp), c.bits), 1, c.data, c.format);
      auto l = open(w.write(t.path("grid.tif")));
      ASSERT_TRUE(l->IsGridTIFF) << c.what;
      for (int i = 0; i < 4; ++i) {
        std::vector<double> v;
        l->getNativeValue(TPoint{i % 2, i / 2}, v);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_DOUBLE_EQ(v[0], c.want[size_t(i)]) << c.what << (be ? " MM" : " II") << " " << i;
      }
      EXPECT_FLOAT_EQ(l->MinZ, float(*std::min_element(c.want.begin(), c.want.end()))) << c.what;
    }
  }
}

TEST(TiffLayer, ExtremeFloatCellsBecomeTheNoDataValue) {
  TempDir t;
  TiffWriter w;
  w.image(w.page(), 2, 2, {32}, 1, samples<float>({-3.4028235e38f, 4, NAN, 6}), 3);
  auto l = open(w.write(t.path("nodata.tif")));
  EXPECT_EQ(l->NoDataValue, -3.4028235e38f);
  EXPECT_FLOAT_EQ(l->MinZ, 4);
  EXPECT_FLOAT_EQ(l->MaxZ, 6);
  std::vector<double> v;
  EXPECT_FALSE(l->getNativeValue(TPoint{0, 0}, v));
  EXPECT_FALSE(l->getNativeValue(TPoint{0, 1}, v)) << "not a number is void";
  EXPECT_TRUE(l->getNativeValue(TPoint{1, 1}, v));
}

TEST(TiffLayer, SixteenBitColourDividerAndNativeValues) {
  TempDir t;
  TiffWriter w;
  w.image(w.page(), 2, 1, {16, 16, 16}, 2, samples<uint16_t>({4000, 100, 16, 1600, 32, 48}));
  auto l = open(w.write(t.path("rgb16.tif")));
  EXPECT_EQ(l->WordDivider, 16);
  uint8_t px[6];
  ASSERT_EQ(l->getLine(px, 0, 0, 6), 6);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 6), (std::vector<uint8_t>{1, 6, 250, 3, 2, 100}));
  std::vector<double> v;
  ASSERT_TRUE(l->getNativeValue(TPoint{0, 0}, v));
  EXPECT_EQ(v, (std::vector<double>{16, 100, 4000}));
}

TEST(TiffLayer, PagesFormAPyramidOnlyWhenEachHalvesEnough) {
  TempDir t;
  struct Case {
    std::vector<uint32_t> widths;
    bool pyramid;
  };
  for (const Case& c : {Case{{1000, 500, 250}, true}, Case{{1000, 900, 450}, false}}) {
    TiffWriter w;
    for (uint32_t width : c.widths) w.image(w.page(), width, 1, {8}, 1, std::vector<uint8_t>(width, 3));
    auto l = open(w.write(t.path("pages.tif")));
    EXPECT_EQ(l->LevelCount > 1, c.pyramid) << c.widths[1];
    EXPECT_EQ(l->BitWidth, 1000);
    if (c.pyramid) {
      EXPECT_EQ(l->PageCount, 1);
      EXPECT_DOUBLE_EQ(l->setFileScale(300, 1000), 0.5);
      EXPECT_EQ(l->PageWidth, 500);
      EXPECT_DOUBLE_EQ(l->setFileScale(200, 1000), 0.25);
      EXPECT_EQ(l->PageWidth, 250);
      EXPECT_DOUBLE_EQ(l->setFileScale(1500, 1000), 1.0);
      EXPECT_EQ(l->CurrentPage, 1);
      EXPECT_EQ(l->PageWidth, 1000);
    } else {
      EXPECT_EQ(l->PageCount, 3);
      l->setPage(2);
      EXPECT_EQ(l->BitWidth, 900);
      EXPECT_EQ(l->CurrentPage, 2);
    }
  }
}

TEST(TiffLayer, BadHeadersAreRefused) {
  TempDir t;
  const std::map<std::string, std::string> files = {
      {"byte order", std::string("XX\x2a\0\x08\0\0\0", 8)},
      {"magic", std::string("II\x2b\0\x08\0\0\0", 8)},
      {"empty directory", std::string("II\x2a\0\x08\0\0\0\0\0\0\0\0\0", 14)},
      {"short", "II"},
  };
  for (const auto& [what, bytes] : files) {
    const std::string path = t.path("h.tif");
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_THROW(open(path), EGIS_Exception) << what;
  }
}


// Uncompressed rows are read where they lie: a single-strip 40000 x 30000
// grey page (a sparse file of 1.2 GB) gives any row within a small memory
// bound, the first, the last and one between.
TEST(TiffLayer, UncompressedRowsAreReadInPlace) {
  TempDir t;
  constexpr uint32_t W = 40000, H = 30000;
  TiffWriter w;
  auto& p = w.page();
  w.image(p, W, H, {8}, 1, {});
  w.drop(p, 279);
  w.longs(p, 279, {W * H});
  const std::string path = w.write(t.path("huge.tif"));
  const uint64_t dataAt = fs::file_size(path);
  fs::resize_file(path, dataAt + uint64_t(W) * H);
  auto rowByte = [](uint32_t row, uint32_t x) { return uint8_t((row * 7 + x * 3) % 251); };
  const uint32_t rows[] = {0, 17777, H - 1};
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> line(W);
    for (uint32_t r : rows) {
      for (uint32_t x = 0; x < W; ++x) line[x] = char(rowByte(r, x));
      f.seekp(std::streamoff(dataAt + uint64_t(r) * W));
      f.write(line.data(), W);
    }
  }
  const auto res = test_support::RunBoundedChild(uint64_t(160) << 20, 60, [&](std::string& msg) {
    try {
      auto l = open(path);
      std::vector<uint8_t> row;
      for (uint32_t r : rows) {
        l->readRawRow(int32_t(r), 0, row);
        for (uint32_t x = 0; x < W; x += 997)
          if (row[x] != rowByte(r, x)) {
            msg = "row " + std::to_string(r) + " differs at " + std::to_string(x);
            return 1;
          }
      }
      uint8_t px[3];
      if (l->getLine(px, int32_t(H - 1), 5, 1) != 1 || px[0] != rowByte(H - 1, 5)) {
        msg = "getLine";
        return 1;
      }
    } catch (const std::exception& e) {
      msg = e.what();
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(res.Code, 0) << res.Message << " signal " << res.Signal;
}

// A strip overwritten with 0xFF after its first four bytes (the damage of
// the failing case) is a read error, as libtiff reports it, for LZW and
// JPEG, strips and tiles, images and grids; never a row of zeros.
TEST(TiffLayer, DamagedStripsRaiseTheReadError) {
  TempDir t;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  for (const char* file : {"gray8_lzw_strip_le.tif", "rgb_lzwp_tile_be.tif", "gray8_jpeg_strip_le.tif",
                           "rgb_jpegycbcr_tile_le.tif", "i16_lzw_strip_le.tif", "f32_lzwp_tile_le.tif"}) {
    const std::string path = t.path(file);
    fs::copy_file(std::string(CC_TEST_DATA) + "/tiff/" + file, path,
                  fs::copy_options::overwrite_existing);
    uint64_t at = 0, bytes = 0;
    {
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
      ASSERT_TRUE(tif);
      const bool tiled = TIFFIsTiled(tif.get());
      uint64_t* offs = nullptr;
      uint64_t* counts = nullptr;
      ASSERT_TRUE(TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offs));
      ASSERT_TRUE(TIFFGetField(tif.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                               &counts));
      at = offs[0];
      bytes = counts[0];
    }
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(at + 4));
      const std::string ff(size_t(bytes - 4), '\xFF');
      f.write(ff.data(), std::streamsize(ff.size()));
    }
    {
      // The peer fails on it too.
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
      std::vector<uint8_t> buf(size_t(TIFFIsTiled(tif.get()) ? TIFFTileSize(tif.get())
                                                             : TIFFStripSize(tif.get())));
      const tmsize_t got = TIFFIsTiled(tif.get())
                               ? TIFFReadEncodedTile(tif.get(), 0, buf.data(), -1)
                               : TIFFReadEncodedStrip(tif.get(), 0, buf.data(), -1);
      EXPECT_LT(got, 0) << file << ": libtiff reads the damaged strip";
    }
    auto l = open(path);
    std::vector<uint8_t> row;
    try {
      l->readRawRow(0, 0, row);
      ADD_FAILURE() << file << ": the damaged row was delivered";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.Message().rfind("0031", 0), 0u) << file << ": " << e.Message();
      EXPECT_EQ(e.ErrorDetail, path);
    }
    if (l->IsGridTIFF) {
      std::vector<double> v;
      EXPECT_THROW(l->getNativeValue(TPoint{0, 0}, v), EGIS_Exception) << file;
    } else {
      uint8_t px[3];
      EXPECT_THROW((l.get()->*(l->LineReader))(px, 0, 0, 3), EGIS_Exception) << file;
    }
  }
}

// Without StripByteCounts an uncompressed strip holds its rows, as libtiff
// and GDAL take it; one strip and several.
TEST(TiffLayer, StripsWithoutByteCountsHoldTheirRows) {
  TempDir t;
  std::vector<uint8_t> data(16 * 8);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3 + 1);
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 16, 8, {8}, 1, data);
  w.drop(p, 279);
  auto l = open(w.write(t.path("nocounts.tif")));
  std::vector<uint8_t> row;
  for (int32_t y = 0; y < 8; ++y) {
    l->readRawRow(y, 0, row);
    EXPECT_EQ(row, std::vector<uint8_t>(data.begin() + y * 16, data.begin() + y * 16 + 16)) << y;
  }
  EXPECT_EQ(row.size(), 16u);
  l->readRawRow(6, 0, row);
  EXPECT_EQ(row[5], uint8_t((6 * 16 + 5) * 3 + 1));
}

// The grid's value range is the full image's: the smaller levels of a
// pyramid (here all 100) do not narrow it when zoomed out. A transparency
// mask between the levels is no page and does not hide the pyramid.
TEST(TiffLayer, ZRangeComesFromTheFullImageAndMasksAreSkipped) {
  TempDir t;
  for (bool mask : {false, true}) {
    TiffWriter w;
    std::vector<int16_t> full(64 * 64, 100);
    full[0] = -50;
    full[64 * 63 + 63] = 999;
    w.image(w.page(), 64, 64, {16}, 1, samples<int16_t>(full), 2);
    if (mask) {
      auto& m = w.page();
      w.image(m, 64, 64, {1}, 4, std::vector<uint8_t>(8 * 64, 0xFF));
      w.longs(m, 254, {4});
    }
    auto& o = w.page();
    w.image(o, 32, 32, {16}, 1, samples<int16_t>(std::vector<int16_t>(32 * 32, 100)), 2);
    w.longs(o, 254, {1});
    auto l = open(w.write(t.path("levels.tif")));
    ASSERT_EQ(l->LevelCount, 2) << (mask ? "with mask" : "");
    EXPECT_EQ(int(l->PageOffsets.size()), 2);
    EXPECT_FLOAT_EQ(l->MinZ, -50);
    EXPECT_FLOAT_EQ(l->MaxZ, 999);
    EXPECT_DOUBLE_EQ(l->setFileScale(300, 1000), 0.5);
    EXPECT_EQ(l->PageWidth, 32);
    EXPECT_FLOAT_EQ(l->MinZ, -50);
    EXPECT_FLOAT_EQ(l->MaxZ, 999);
    EXPECT_DOUBLE_EQ(l->setFileScale(1000, 1000), 1.0);
    EXPECT_FLOAT_EQ(l->MinZ, -50);
    EXPECT_FLOAT_EQ(l->MaxZ, 999);
  }
}

// The no-data value a file states (GDAL_NODATA) is honoured: void cells
// are no values and stay out of the range; a configured value still wins.
TEST(TiffLayer, StatedNoDataIsHonoured) {
  TempDir t;
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 2, 2, {16}, 1, samples<int16_t>({-32768, 120, 340, -32768}), 2);
  w.ascii(p, 42113, "-32768");
  const std::string path = w.write(t.path("void.tif"));
  auto l = open(path);
  EXPECT_EQ(l->NoDataValue, -32768.0f);
  EXPECT_EQ(l->getPixelParams()->getPixel()->getGridNoValue(), -32768.0);
  EXPECT_FLOAT_EQ(l->MinZ, 120);
  EXPECT_FLOAT_EQ(l->MaxZ, 340);
  std::vector<double> v;
  EXPECT_FALSE(l->getNativeValue(TPoint{0, 0}, v));
  EXPECT_TRUE(l->getNativeValue(TPoint{1, 0}, v));
  EXPECT_EQ(v, std::vector<double>{120});
}

// Placement from the GeoTIFF tags: PixelIsPoint moves the tie point from
// the pixel's centre to its corner; a transformation matrix that scales
// and moves places like tie point and scale; one that turns is refused
// with a message naming it.
TEST(TiffLayer, PixelIsPointAndTransformationMatrix) {
  TempDir t;
  struct Case {
    const char* what;
    std::function<void(TiffWriter&, TiffWriter::Page&)> tags;
    double xmin, ymin, xmax, ymax;
  };
  const Case cases[] = {
      {"PixelIsPoint",
       [](TiffWriter& w, TiffWriter::Page& p) {
         w.doubles(p, 33550, {2, 4, 0});
         w.doubles(p, 33922, {0, 0, 0, 100, 200, 0});
         w.shorts(p, 34735, {1, 1, 0, 1, 1025, 0, 1, 2});
       },
       99, 182, 119, 202},
      {"matrix",
       [](TiffWriter& w, TiffWriter::Page& p) {
         w.doubles(p, 34264, {2, 0, 0, 100, 0, -4, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1});
       },
       100, 180, 120, 200},
  };
  for (const Case& c : cases) {
    TiffWriter w;
    auto& p = w.page();
    w.image(p, 10, 5, {8}, 1, std::vector<uint8_t>(50, 9));
    c.tags(w, p);
    auto l = open(w.write(t.path("placed.tif")));
    EXPECT_DOUBLE_EQ(l->Extent.XMin, c.xmin) << c.what;
    EXPECT_DOUBLE_EQ(l->Extent.YMin, c.ymin) << c.what;
    EXPECT_DOUBLE_EQ(l->Extent.XMax, c.xmax) << c.what;
    EXPECT_DOUBLE_EQ(l->Extent.YMax, c.ymax) << c.what;
    EXPECT_DOUBLE_EQ(l->PixelSizeX, 2) << c.what;
    EXPECT_DOUBLE_EQ(l->PixelSizeY, -4) << c.what;
    EXPECT_EQ(l->FileInfo.rfind("GeoTIFF", 0), 0u) << c.what;
  }
  {
    TiffWriter w;
    auto& p = w.page();
    w.image(p, 10, 5, {8}, 1, std::vector<uint8_t>(50, 9));
    w.doubles(p, 34264, {2, 0.5, 0, 100, 0.5, -4, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1});
    const std::string path = w.write(t.path("turned.tif"));
    try {
      open(path);
      ADD_FAILURE() << "a turned image was placed";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(e.Message().find("0997 Unsupported TIFF format"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("ModelTransformationTag"), std::string::npos) << e.Message();
    }
  }
}

}  // namespace

namespace {

// LZW strips written by libtiff decode byte for byte as libtiff decodes
// them: long runs (long strings, many table clears), noise (short ones),
// a mix, and rows of one value (strings of hundreds of bytes, most of them
// the code being defined), in one large strip and in strips of two rows,
// with the output cut at any length (the string that crosses the end is
// cut too).
TEST(TiffDecoder, LzwEqualsLibtiffOnItsOwnStrips) {
  TempDir t;
  TIFFSetWarningHandler(nullptr);
  const uint32_t w = 523, h = 97;
  uint32_t seed = 7;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
  for (int content = 0; content < 4; ++content) {
    for (uint32_t rps : {h, 2u}) {
      const std::string path = t.path("lzw.tif");
      {
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rps);
        std::vector<uint8_t> row(w);
        for (uint32_t y = 0; y < h; ++y) {
          for (uint32_t x = 0; x < w; ++x)
            row[x] = content == 0   ? uint8_t((x / 50 + y / 9) * 17)
                     : content == 1 ? uint8_t(rnd())
                     : content == 2 ? uint8_t((x * y) % 7 == 0 ? rnd() : x / 3)
                                    : uint8_t(y / 40 * 31);
          ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), y, 0), 1);
        }
      }
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
      for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
        std::vector<uint8_t> want(size_t(TIFFStripSize(tif.get())));
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, want.data(), -1);
        ASSERT_GT(got, 0);
        want.resize(size_t(got));
        std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif.get(), s)));
        ASSERT_GT(TIFFReadRawStrip(tif.get(), s, raw.data(), tmsize_t(raw.size())), 0);
        for (size_t cap : {want.size(), want.size() / 3 + 1, size_t(9), size_t(1)}) {
          std::vector<uint8_t> ours(cap + 16, 0xEE);
          bool bad = true;
          ASSERT_EQ(GisTIFFDecodeLZW(raw.data(), raw.size(), ours.data(), cap, bad), cap);
          EXPECT_FALSE(bad);
          EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(cap), ours.begin()))
              << "content " << content << " strip " << s << " cap " << cap;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The floating-point predictor, undone in both byte orders: samples split
// into byte planes (most significant first), the bytes differenced along
// the row, as a TIFF writer encodes them.
TEST(TiffDecoder, FloatPredictorGivesTheSamplesInTheFilesOrder) {
  const std::vector<float> values = {0.125f, -4.125f, 1e6f, -9999.0f, 3.5f};
  for (bool be : {false, true}) {
    const size_t n = values.size();
    std::vector<uint8_t> planes(n * 4);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t bits = std::bit_cast<uint32_t>(values[k]);
      for (size_t b = 0; b < 4; ++b) planes[b * n + k] = uint8_t(bits >> (8 * (3 - b)));
    }
    std::vector<uint8_t> row(planes.size());
    row[0] = planes[0];
    for (size_t i = 1; i < row.size(); ++i) row[i] = uint8_t(planes[i] - planes[i - 1]);
    GisTIFFUndoFloatPredictor(row.data(), int32_t(n), 1, 32, be);
    EXPECT_EQ(row, samples<float>(values, be)) << (be ? "MM" : "II");
  }
}

}  // namespace

namespace {

// Grey pages of several samples (grey and alpha) show their first sample,
// in either byte order; grids of several samples are among the sample
// formats above.
TEST(TiffLayer, GreyOfSeveralSamplesShowsTheFirst) {
  TempDir t;
  for (bool be : {false, true}) {
    {
      TiffWriter w(be);
      auto& p = w.page();
      w.image(p, 3, 1, {8, 8}, 1, {10, 255, 20, 0, 30, 128});
      w.shorts(p, 338, {2});
      auto l = open(w.write(t.path("grey_alpha.tif")));
      EXPECT_FALSE(l->IsGridTIFF);
      uint8_t px[9];
      ASSERT_EQ((l.get()->*(l->LineReader))(px, 0, 0, 9), 9);
      EXPECT_EQ(std::vector<uint8_t>(px, px + 9),
                (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
    }
  }
}

}  // namespace

namespace {

// A JPEG strip cut short (its byte count halved: the data ends inside the
// entropy-coded segment) is damage too, not rows made up by the decoder.
TEST(TiffLayer, JpegStripCutShortRaisesTheReadError) {
  TempDir t;
  for (const char* file : {"gray8_jpeg_strip_le.tif", "rgb_jpegycbcr_tile_le.tif"}) {
    const std::string path = t.path(file);
    fs::copy_file(std::string(CC_TEST_DATA) + "/tiff/" + file, path,
                  fs::copy_options::overwrite_existing);
    auto l = open(path);
    ASSERT_FALSE(l->Strips.empty());
    l->Strips[0].Bytes /= 2;
    std::vector<uint8_t> row;
    EXPECT_THROW(l->readRawRow(0, 0, row), EGIS_Exception) << file;
  }
}

}  // namespace

// Horizontal differencing of 32- and 64-bit samples (integer grids, and the
// floating-point grids GDAL writes with PREDICTOR=2) adds whole samples as
// integers, in the file's byte order; a 64-bit sample is not left summed.
TEST(TiffDecoder, PredictorOnWideSamplesInBothOrders) {
  struct Case {
    int bits;
    std::vector<uint64_t> stored, want;
  };
  const Case cases[] = {
      {32, {0xFFFFFFF0u, 0x20, 0x7}, {0xFFFFFFF0u, 0x10, 0x17}},
      {64,
       {std::bit_cast<uint64_t>(-100.25), std::bit_cast<uint64_t>(1.5) - std::bit_cast<uint64_t>(-100.25), 1},
       {std::bit_cast<uint64_t>(-100.25), std::bit_cast<uint64_t>(1.5), std::bit_cast<uint64_t>(1.5) + 1}},
  };
  for (const Case& c : cases)
    for (bool be : {false, true}) {
      const size_t n = size_t(c.bits / 8);
      std::vector<uint8_t> row;
      for (uint64_t v : c.stored)
        for (size_t k = 0; k < n; ++k) row.push_back(uint8_t(v >> (8 * (be ? n - 1 - k : k))));
      GisTIFFUndoPredictor(row.data(), 3, 1, c.bits, be);
      std::vector<uint64_t> got;
      for (size_t i = 0; i < 3; ++i) {
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k) v |= uint64_t(row[i * n + k]) << (8 * (be ? n - 1 - k : k));
        got.push_back(v);
      }
      EXPECT_EQ(got, c.want) << c.bits << (be ? " MM" : " II");
    }
}

// The Predictor tag belongs to LZW: libtiff (and GDAL) ignore it on other
// compressions, so uncompressed and PackBits samples are read as stored;
// with LZW, differencing of samples other than 8, 16, 32 or 64 bits is
// refused, as libtiff refuses it, rather than shown undone.
TEST(TiffLayer, PredictorTagAppliesToLzwOnly) {
  TempDir t;
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  const std::vector<int16_t> cells = {-12, 300, 7, -5};
  for (uint16_t pred : {2, 3}) {
    for (uint16_t comp : {1, 32773}) {
      TiffWriter w;
      auto& p = w.page();
      std::vector<uint8_t> data = samples<int16_t>(cells);
      if (comp == 32773) {
        // PackBits: one literal run of the eight bytes.
        data.insert(data.begin(), uint8_t(data.size() - 1));
      }
      w.image(p, 2, 2, {16}, 1, data, 2);
      w.drop(p, 259);
      w.shorts(p, 259, {comp});
      w.shorts(p, 317, {pred});
      const std::string path = w.write(t.path("pred.tif"));
      const auto ref = raster_test::LibtiffPageOf(path, 1);
      ASSERT_TRUE(ref.ok) << pred << " " << comp;
      EXPECT_EQ(ref.data, samples<int16_t>(cells)) << "libtiff ignores the tag";
      std::unique_ptr<TGIS_LayerTIFF> l;
      try {
        l = open(path);
      } catch (const EGIS_Exception& e) {
        ADD_FAILURE() << "predictor " << pred << " compression " << comp << ": " << e.what();
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        std::vector<double> v;
        l->getNativeValue(TPoint{i % 2, i / 2}, v);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], cells[size_t(i)]) << "predictor " << pred << " compression " << comp;
      }
    }
  }
  // LZW differencing of 4-bit samples: refused by both.
  TiffWriter w;
  auto& p = w.page();
  w.image(p, 4, 1, {4}, 1, lzwCodes({256, 0x12, 0x34, 257}));
  w.drop(p, 259);
  w.shorts(p, 259, {5});
  w.shorts(p, 317, {2});
  const std::string path = w.write(t.path("pred4.tif"));
  EXPECT_FALSE(raster_test::LibtiffPageOf(path, 1).ok);
  EXPECT_THROW(open(path), EGIS_Exception);
}

// Writes the file that build(offset) describes with `data` (then `padding`
// zero bytes) after its directory, at the offset build was given.
std::string writeWithDataAfter(const std::string& path,
                               const std::function<TiffWriter(uint32_t)>& build,
                               const std::vector<uint8_t>& data, size_t padding = 0) {
  build(0).write(path);
  const uint32_t at = uint32_t(fs::file_size(path));
  build(at).write(path);
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  const std::string pad(padding, '\0');
  f.write(pad.data(), std::streamsize(pad.size()));
  return path;
}

// Opens the file and reads one row in a child bounded in memory and time.
// The child's code is 0 when the row came with rowBytes bytes (rowBytes 0:
// no row is right) or the open or read was refused with a message starting
// with one of `refusals`; the message says what happened.
test_support::ChildResult openAndReadBounded(const std::string& path, uint64_t extraBytes,
                                             int32_t rowIndex, size_t rowBytes,
                                             const std::vector<std::string>& refusals) {
  return test_support::RunBoundedChild(extraBytes, 60, [&](std::string& msg) {
    try {
      auto l = open(path);
      std::vector<uint8_t> row;
      l->readRawRow(rowIndex, 0, row);
      msg = "read " + std::to_string(row.size()) + " bytes";
      return rowBytes != 0 && row.size() == rowBytes ? 0 : 1;
    } catch (const EGIS_Exception& e) {
      msg = e.Message();
      for (const std::string& r : refusals)
        if (msg.rfind(r, 0) == 0) return 0;
      return 2;
    } catch (const std::exception& e) {
      msg = e.what();
      return 3;
    }
  });
}

// The decoders of a tiled page hold one decoded tile each: a row of tiles
// is what the cache bound must cover. A 400 KB file of eight LZW tile
// columns of 16384 x 16384 (all pointing at the same data, which decodes
// to 100 MB) is refused or read within a memory bound, never 2 GB held.
TEST(TiffLayer, ARowOfLargeTilesStaysWithinTheCache) {
  TempDir t;
  std::vector<int> codes;
  while (codes.size() < 50000) {
    codes.push_back(256);
    codes.push_back(0);
    for (int c = 258; c < 4094; ++c) codes.push_back(c);
  }
  const std::vector<uint8_t> lzw = lzwCodes(codes);
  constexpr uint32_t Tile = 16384, Across = 8;
  auto build = [&](uint32_t dataAt) {
    TiffWriter w;
    auto& p = w.page();
    w.tiled(p, Tile * Across, Tile, 8, 5, Tile, Tile);
    w.longs(p, 324, std::vector<uint32_t>(Across, dataAt));
    w.longs(p, 325, std::vector<uint32_t>(Across, uint32_t(lzw.size())));
    return w;
  };
  // Padding: the file is long enough for the pixels it claims.
  const std::string path = writeWithDataAfter(t.path("tiles.tif"), build, lzw, size_t(300) << 10);
  const auto res =
      openAndReadBounded(path, uint64_t(700) << 20, 0, size_t(Tile) * Across, {"0997"});
  EXPECT_EQ(res.Code, 0) << res.Message << " signal " << res.Signal;
}

// A page of a million narrow tile columns (offsets stored as shorts, 4 MB
// of tables) is refused or read within a memory bound: the decoders of its
// tile columns must not take hundreds of megabytes.
TEST(TiffLayer, AMillionTileColumnsStayWithinAMemoryBound) {
  TempDir t;
  constexpr uint32_t Across = 1u << 20, Tile = 16;
  TiffWriter w;
  auto& p = w.page();
  w.tiled(p, Tile * Across, Tile, 1, 1, Tile, Tile);
  w.shorts(p, 324, std::vector<uint16_t>(Across, 8));
  w.shorts(p, 325, std::vector<uint16_t>(Across, 32));
  const std::string path = w.write(t.path("narrow.tif"));
  const auto res =
      openAndReadBounded(path, uint64_t(150) << 20, 3, size_t(Tile) * Across / 8, {"0997"});
  EXPECT_EQ(res.Code, 0) << res.Message << " signal " << res.Signal;
}

// What a decoder keeps is its decoded tile: neither the tile's bytes as
// stored nor its own copy of the JPEG tables. A thousand tile columns
// pointing at one megabyte (LZW data ended early, then padding; or JPEG
// tables of a megabyte) open and read within a memory bound, or are
// refused, never a gigabyte held.
TEST(TiffLayer, TileColumnsShareTheirBytesAndTables) {
  TempDir t;
  constexpr uint32_t Across = 1000, Tile = 16, Big = 1u << 20;
  for (const bool jpeg : {false, true}) {
    std::vector<uint8_t> tile = lzwCodes({256, 7, 258, 259, 260, 261, 262, 263, 264, 265, 266,
                                          267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277,
                                          278, 279, 257});
    tile.resize(Big, 0);
    auto build = [&](uint32_t dataAt) {
      TiffWriter w;
      auto& p = w.page();
      w.tiled(p, Tile * Across, Tile, 8, uint16_t(jpeg ? 7 : 5), Tile, Tile);
      w.longs(p, 324, std::vector<uint32_t>(Across, dataAt));
      w.longs(p, 325, std::vector<uint32_t>(Across, jpeg ? 64u : Big));
      if (jpeg) {
        TiffWriter::Entry e{347, 7, std::vector<uint8_t>(Big, 0), Big};
        e.bytes[0] = 0xFF;
        e.bytes[1] = 0xD8;
        p.entries.push_back(e);
      }
      return w;
    };
    const std::string path = writeWithDataAfter(t.path("shared.tif"), build, tile);
    // LZW must read; the JPEG tiles are no JPEG data: a read error.
    const auto res =
        openAndReadBounded(path, uint64_t(200) << 20, 1, jpeg ? 0 : size_t(Tile) * Across,
                           jpeg ? std::vector<std::string>{"0031", "0997"}
                                : std::vector<std::string>{});
    EXPECT_EQ(res.Code, 0) << (jpeg ? "JPEG: " : "LZW: ") << res.Message << " signal "
                           << res.Signal;
  }
}

// The first tile of a JPEG fixture as stored (its frame) and the file's
// JPEG tables; the file is left open for more questions.
static void firstJpegTile(TIFF* tif, std::vector<uint8_t>& frame, std::vector<uint8_t>& tables) {
  uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts));
  frame.resize(size_t(counts[0]));
  ASSERT_EQ(TIFFReadRawTile(tif, 0, frame.data(), tmsize_t(frame.size())), tmsize_t(frame.size()));
  uint32_t n = 0;
  void* p = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &n, &p));
  tables.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
}

// A JPEG frame in a tile the file declares far larger (a page of a few
// pixels in tiles of 4096 x 256, 16 x 4096 or 1024 x 1024), or in a strip
// of 60,000 rows: the rows are the frame's pixels as libtiff decodes the
// same frame, and the decoders hold room for the frame, not for the tile
// or strip declared. The frames are the first tiles of the gdal_translate
// fixtures (16 x 16; grey, RGB, and YCbCr subsampled 2 x 2). A strip's
// frame may not have more rows than the page (libtiff warns, we refuse).
TEST(TiffLayer, JpegFramesFarSmallerThanTheirDeclaredTilesAndStrips) {
  TempDir t;
  const struct {
    const char* fixture;
    bool tiled;
    uint32_t blockWidth, blockRows;  // the tile declared (strip: its rows)
    uint32_t width, height;          // the page, within the frame
  } cases[] = {
      {"gray8_jpeg_tile_le.tif", true, 4096, 256, 13, 11},
      {"rgb_jpegycbcr_tile_le.tif", true, 4096, 256, 13, 11},
      {"rgb_jpegrgb_tile_le.tif", true, 4096, 256, 16, 16},
      {"gray8_jpeg_tile_le.tif", true, 16, 4096, 16, 16},
      {"rgb_jpegycbcr_tile_le.tif", true, 1024, 1024, 5, 3},
      {"gray8_jpeg_tile_le.tif", false, 0, 60000, 16, 16},
      {"rgb_jpegycbcr_tile_le.tif", false, 0, 60000, 16, 16},
  };
  constexpr uint32_t Frame = 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " in a " + (c.tiled ? "tile" : "strip") + " of " +
                 std::to_string(c.blockWidth) + " x " + std::to_string(c.blockRows));
    // The frame as stored, its tables, and its pixels as libtiff gives them.
    std::vector<uint8_t> frame, tables, ref;
    uint16_t spp = 1, photometric = 1;
    {
      TIFFSetWarningHandler(nullptr);
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
          TIFFOpen((std::string(CC_TEST_DATA) + "/tiff/" + c.fixture).c_str(), "r"), TIFFClose);
      ASSERT_TRUE(tif);
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
      TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
      ASSERT_NO_FATAL_FAILURE(firstJpegTile(tif.get(), frame, tables));
      if (photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      ref.resize(size_t(Frame) * Frame * spp);
      ASSERT_EQ(TIFFReadEncodedTile(tif.get(), 0, ref.data(), tmsize_t(ref.size())),
                tmsize_t(ref.size()));
    }
    auto build = [&](uint32_t dataAt) {
      TiffWriter w;
      auto& p = w.page();
      w.longs(p, 256, {c.width});
      w.longs(p, 257, {c.height});
      w.shorts(p, 258, std::vector<uint16_t>(spp, 8));
      w.shorts(p, 259, {7});
      w.shorts(p, 262, {photometric});
      w.shorts(p, 277, {spp});
      if (c.tiled) {
        w.longs(p, 322, {c.blockWidth});
        w.longs(p, 323, {c.blockRows});
        w.longs(p, 324, {dataAt});
        w.longs(p, 325, {uint32_t(frame.size())});
      } else {
        w.longs(p, 273, {0});
        w.longs(p, 278, {c.blockRows});
        w.longs(p, 279, {uint32_t(frame.size())});
        p.data = frame;
      }
      if (photometric == PHOTOMETRIC_YCBCR) w.shorts(p, 530, {2, 2});
      p.entries.push_back({347, 7, tables, uint32_t(tables.size())});
      return w;
    };
    const std::string path = c.tiled ? writeWithDataAfter(t.path("frame.tif"), build, frame)
                                     : build(0).write(t.path("frame.tif"));
    auto l = open(path);
    ASSERT_EQ(l->PageWidth, int32_t(c.width));
    ASSERT_EQ(l->PageHeight, int32_t(c.height));
    std::vector<uint8_t> row;
    for (uint32_t y = 0; y < c.height; ++y) {
      ASSERT_TRUE(l->readRawRow(int32_t(y), 0, row)) << "row " << y;
      ASSERT_EQ(row.size(), size_t(c.width) * spp);
      // Ours: colour as blue, green, red.
      if (spp == 3)
        for (size_t i = 0; i + 2 < row.size(); i += 3) std::swap(row[i], row[i + 2]);
      EXPECT_EQ(0, std::memcmp(row.data(), &ref[size_t(y) * Frame * spp], row.size()))
          << "row " << y << " differs from libtiff's decoding of the frame";
    }
    // Room for the frame (16 x 16 pixels), not for the tile or strip
    // declared.
    size_t held = 0;
    for (const auto& d : l->Decoders) held += d->HeldBytes();
    EXPECT_LE(held, size_t(Frame) * Frame * spp) << "bytes held by the decoders";
  }
}

// Tiles whose rows end within a byte (1-bit tiles 12 pixels wide, which
// libtiff only warns about) put each tile's pixels at their own bit of the
// row, never shifted by a few pixels.
TEST(TiffLayer, SubByteTilesEndingWithinAByte) {
  TempDir t;
  // Two tiles of 12 x 1 pixels: the first all ones, the second
  // 1010 0101 0011.
  const std::vector<uint8_t> tiles = {0xFF, 0xF0, 0xA5, 0x30};
  auto build = [&](uint32_t dataAt) {
    TiffWriter w;
    auto& p = w.page();
    w.tiled(p, 24, 1, 1, 1, 12, 1);
    w.longs(p, 324, {dataAt, dataAt + 2});
    w.longs(p, 325, {2, 2});
    return w;
  };
  const std::string path = writeWithDataAfter(t.path("tiles12.tif"), build, tiles);
  const std::vector<uint8_t> want = {0xFF, 0xFA, 0x53};
  auto l = open(path);
  std::vector<uint8_t> row;
  l->readRawRow(0, 0, row);
  EXPECT_EQ(row, want);
  uint8_t px[24 * 3];
  ASSERT_EQ((l.get()->*(l->LineReader))(px, 0, 0, 72), 72);
  EXPECT_EQ(px[12 * 3], px[0]) << "pixel 12 is a one bit like pixel 0";
  EXPECT_NE(px[13 * 3], px[0]) << "pixel 13 is a zero bit";
}

namespace {

// Bytes of address space the process holds now.
uint64_t addressSpaceBytes() {
  std::ifstream f("/proc/self/statm");
  uint64_t pages = 0;
  f >> pages;
  return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// A strip whose decoding is cut short by an exception (here the memory for
// its rows running out) is not taken as decoded: its next row is damaged,
// never delivered as whole from a buffer the codec never filled.
TEST(TiffDecoderDeathTest, AStripWhoseDecodingThrowsIsNotTakenAsDecoded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second strip: a grey frame of 1024 x 16384 (a fixture's tile with
  // its frame header made that large, its data padded to what so many
  // blocks take), whose room of 16 MB cannot be had.
  std::vector<uint8_t> tables, big;
  {
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFOpen((std::string(CC_TEST_DATA) + "/tiff/gray8_jpeg_tile_le.tif").c_str(), "r"),
        TIFFClose);
    ASSERT_TRUE(tif);
    ASSERT_NO_FATAL_FAILURE(firstJpegTile(tif.get(), big, tables));
  }
  size_t sof = 0;
  while (sof + 9 < big.size() && !(big[sof] == 0xFF && big[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 9, big.size()) << "no baseline frame header";
  big[sof + 5] = 16384 >> 8;
  big[sof + 6] = 0;
  big[sof + 7] = 1024 >> 8;
  big[sof + 8] = 0;
  big.resize(size_t(64) << 10, 0);
  auto run = [&] {
    TMemoryStream file;
    const uint8_t junk[16] = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    file.Write(junk, sizeof junk);
    file.Write(big.data(), int64_t(big.size()));
    TGIS_FileTIFFDecoder d;
    auto& s = d.State;
    s.Compression = gisCompressionTypeJPEG;
    // Rows wider than the JPEG's.
    s.Width = 1024;
    s.RowBytes = 1025;
    s.RowsPerStrip = 16384;
    s.Height = 2 * 16384;
    s.SamplesPerPixel = 1;
    s.Stream = &file;
    s.JPEGTables = tables;
    s.Strips = {{0, sizeof junk}, {sizeof junk, big.size()}};
    d.SetUp();
    // The first strip is damaged (its data is no JPEG).
    if (d.DecodeLine(0, 0) != 0) std::_Exit(2);
    // No room for the second strip's rows.
    const rlimit lim{addressSpaceBytes() + (uint64_t(8) << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
    bool threw = false;
    try {
      d.DecodeLine(0, 1);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    if (!threw) std::_Exit(4);
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &none);
    int32_t got = -1;
    try {
      got = d.DecodeLine(1, 1);
    } catch (const std::exception&) {
      got = 0;
    }
    std::_Exit(got == 0 ? 0 : 5);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

namespace {

// The page's palette comes from ColorMap's three blocks (all red values,
// then green, then blue), each entry the high byte of its 16-bit value, in
// either byte order; a map the file cannot hold whole leaves the grey
// palette. Read directly, a map of more than 256 entries fills the 256 and
// no more, and a count beyond the file's end reads nothing.
TEST(TiffLayer, PaletteComesFromTheColorMapBlocks) {
  TempDir t;
  for (const bool be : {false, true}) {
    std::vector<uint16_t> cmap(48);
    for (uint16_t i = 0; i < 16; ++i) {
      cmap[i] = uint16_t((i * 16 + 1) << 8 | 0x77);        // red
      cmap[16 + i] = uint16_t((200 - i) << 8 | 0x11);      // green
      cmap[32 + i] = uint16_t((i + 3) << 8 | 0xEE);        // blue
    }
    TiffWriter w(be);
    auto& p = w.page();
    w.image(p, 4, 1, {4}, 3, {0x01, 0x23});
    w.shorts(p, 320, cmap);
    auto l = open(w.write(t.path("pal.tif")));
    for (uint8_t i = 0; i < 16; ++i) {
      const std::array<uint8_t, 4> want{uint8_t(i + 3), uint8_t(200 - i), uint8_t(i * 16 + 1), 0};
      EXPECT_EQ(l->Palette[i], want) << (be ? "MM " : "II ") << int(i);
    }
    const int32_t ci = l->getTagTiff(320);
    ASSERT_GE(ci, 0);
    const uint32_t at = l->Tags[size_t(ci)].Value;
    l->Alive();
    // Beyond the end of the file: nothing read, the palette as it was.
    const auto before = l->Palette;
    EXPECT_FALSE(l->readColTabFromFile(3 * 100000, at));
    EXPECT_EQ(l->Palette, before);
  }
  // A map of 300 entries: 256 taken, each from its own block.
  {
    std::vector<uint16_t> cmap(900);
    for (uint16_t i = 0; i < 300; ++i) {
      cmap[i] = uint16_t((i % 256) << 8);
      cmap[300 + i] = uint16_t(((i + 1) % 256) << 8);
      cmap[600 + i] = uint16_t(((i + 2) % 256) << 8);
    }
    TiffWriter w;
    auto& p = w.page();
    w.image(p, 2, 1, {8}, 3, {0, 1});
    w.shorts(p, 320, cmap);
    auto l = open(w.write(t.path("pal300.tif")));
    const uint32_t at = l->Tags[size_t(l->getTagTiff(320))].Value;
    l->Alive();
    ASSERT_TRUE(l->readColTabFromFile(900, at));
    for (int i : {0, 1, 254, 255}) {
      const std::array<uint8_t, 4> want{uint8_t((i + 2) % 256), uint8_t((i + 1) % 256), uint8_t(i), 0};
      EXPECT_EQ(l->Palette[size_t(i)], want) << i;
    }
  }
  // A map cut by the end of the file: grey.
  {
    TiffWriter w;
    auto& p = w.page();
    w.image(p, 4, 1, {4}, 3, {0x01, 0x23});
    w.shorts(p, 320, std::vector<uint16_t>(48, 0xFF00));
    const std::string path = w.write(t.path("cut.tif"));
    auto l0 = open(path);
    const uint32_t at = l0->Tags[size_t(l0->getTagTiff(320))].Value;
    l0.reset();
    fs::resize_file(path, at + 40);
    auto l = open(path);
    EXPECT_EQ(l->Palette[15], (std::array<uint8_t, 4>{255, 255, 255, 0})) << "grey palette";
    EXPECT_EQ(l->Palette[1], (std::array<uint8_t, 4>{17, 17, 17, 0}));
  }
}

// A tiled page: TileOffsetsPosition is the TileOffsets value, the place of
// the offsets table (its values there, in the file's order, are the tiles'
// offsets), or for a single tile the tile's offset. Each tile column has
// its decoder, working on the layer's state of that column, whose read
// buffer starts with room for the column's first tile.
TEST(TiffLayer, TileTablesAndTheDecodersOfTheTileColumns) {
  TempDir t;
  for (const bool be : {false, true}) {
    for (const uint32_t across : {1u, 3u}) {
      constexpr uint32_t Tile = 16;
      const uint32_t w = Tile * across - 5, h = Tile * 2 - 3;
      const std::string path = t.path("tiles.tif");
      std::vector<uint8_t> want(size_t(w) * h);
      for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i % w / 6 + i / w / 5);
      {
        std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), be ? "wb" : "wl"),
                                                   TIFFClose);
        TIFF* f = tif.get();
        TIFFSetField(f, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(f, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(f, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(f, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(f, TIFFTAG_TILEWIDTH, Tile);
        TIFFSetField(f, TIFFTAG_TILELENGTH, Tile);
        std::vector<uint8_t> buf(Tile * Tile);
        for (uint32_t y0 = 0; y0 < h; y0 += Tile)
          for (uint32_t x0 = 0; x0 < w; x0 += Tile) {
            std::fill(buf.begin(), buf.end(), 0);
            for (uint32_t y = y0; y < std::min(h, y0 + Tile); ++y)
              for (uint32_t x = x0; x < std::min(w, x0 + Tile); ++x)
                buf[(y - y0) * Tile + (x - x0)] = want[size_t(y) * w + x];
            ASSERT_GE(TIFFWriteEncodedTile(f, TIFFComputeTile(f, x0, y0, 0, 0), buf.data(),
                                           tmsize_t(buf.size())),
                      0);
          }
      }
      const std::string what = std::string(be ? "MM " : "II ") + std::to_string(across);
      auto l = open(path);
      ASSERT_TRUE(l->IsTiled) << what;
      ASSERT_EQ(l->Strips.size(), size_t(across) * 2) << what;
      if (l->Strips.size() == 1) {
        EXPECT_EQ(l->TileOffsetsPosition, l->Strips[0].Offset) << what;
      } else {
        std::ifstream in(path, std::ios::binary);
        for (size_t i = 0; i < l->Strips.size(); ++i) {
          uint8_t b[4];
          in.seekg(std::streamoff(l->TileOffsetsPosition + 4 * i));
          in.read(reinterpret_cast<char*>(b), 4);
          const uint32_t v = be ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                : uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
          EXPECT_EQ(v, l->Strips[i].Offset) << what << " tile " << i;
        }
      }
      std::vector<uint8_t> row;
      for (uint32_t y = 0; y < h; ++y) {
        ASSERT_TRUE(l->readRawRow(int32_t(y), 0, row));
        ASSERT_TRUE(std::equal(row.begin(), row.end(), want.begin() + long(y) * w)) << what << " row " << y;
      }
      ASSERT_EQ(l->Decoders.size(), size_t(across)) << what;
      ASSERT_EQ(l->DecodeStates.size(), size_t(across)) << what;
      for (size_t c = 0; c < across; ++c) {
        EXPECT_EQ(&l->Decoders[c]->State, &l->DecodeStates[c]) << what;
        EXPECT_EQ(l->DecodeStates[c].Width, int32_t(Tile));
        // Every tile of a column is stored in fewer bytes than it decodes
        // to: the buffer is kept, with room for the largest.
        uint64_t most = 0;
        for (size_t k = c; k < l->Strips.size(); k += across) most = std::max(most, l->Strips[k].Bytes);
        EXPECT_GE(uint64_t(l->DecodeStates[c].ReadBufferSize), most) << what;
      }
    }
  }
}

// The decoder's read buffer: SetUp gives it the room asked for, no more
// than a decoded strip; it is kept while the strips read fit a decoded
// strip, and a strip stored in more bytes is read into a buffer freed after
// it. Rows come out the same either way.
TEST(TiffDecoder, ReadBufferSizeFollowsTheStripsRead) {
  // Two strips of 4 rows of 8 bytes: an LZW one, and the same codes padded
  // to 100 bytes.
  std::vector<uint8_t> lzw = lzwCodes({256, 1, 2, 3, 4, 5, 6, 7, 8, 258, 260, 262, 264,
                                       259, 261, 263, 265, 257});
  const size_t firstBytes = lzw.size();
  std::vector<uint8_t> padded = lzw;
  padded.resize(100, 0);
  TMemoryStream file;
  file.Write(lzw.data(), int64_t(lzw.size()));
  file.Write(padded.data(), int64_t(padded.size()));
  struct Case {
    int32_t asked;
    int32_t afterSetUp;
  };
  for (const Case& c : {Case{0, 0}, Case{10, 10}, Case{1000, 32}}) {
    TGIS_FileTIFFDecoder d;
    auto& s = d.State;
    s.ReadBufferSize = c.asked;
    setUpLzwGray(d, file, 8, 4, 8, {{0, firstBytes}, {firstBytes, padded.size()}});
    EXPECT_EQ(s.ReadBufferSize, c.afterSetUp) << c.asked;
    ASSERT_EQ(d.DecodeLine(0, 0), 1);
    const std::vector<uint8_t> first = s.Row;
    EXPECT_EQ(first, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_GE(s.ReadBufferSize, int32_t(firstBytes)) << c.asked;
    EXPECT_LE(s.ReadBufferSize, 32) << c.asked;
    ASSERT_EQ(d.DecodeLine(0, 1), 1);
    EXPECT_EQ(s.Row, first);
    EXPECT_EQ(s.ReadBufferSize, 0) << "a strip stored in more than it decodes to is not kept";
    ASSERT_EQ(d.DecodeLine(1, 0), 1);
    EXPECT_GE(s.ReadBufferSize, int32_t(firstBytes));
  }
}

// Pages stored in separate planes are read by getLine2 (the reader the
// layer chooses for them): pixel i is (blue, green, red) from planes 2, 1
// and 0, 16-bit samples brought down by the word divider; it gives what
// getLine gives.
TEST(TiffLayer, SeparatePlanesAreReadByGetLine2) {
  TempDir t;
  struct Case {
    const char* what;
    bool be;
    uint16_t bits, compression;
  };
  const Case cases[] = {{"8-bit II none", false, 8, COMPRESSION_NONE},
                        {"8-bit MM LZW", true, 8, COMPRESSION_LZW},
                        {"16-bit MM none", true, 16, COMPRESSION_NONE},
                        {"16-bit II LZW", false, 16, COMPRESSION_LZW}};
  constexpr uint32_t W = 5, H = 3;
  auto sample = [](uint32_t plane, uint32_t x, uint32_t y, uint16_t bits) -> uint32_t {
    const uint32_t v = plane * 60 + x * 10 + y;
    return bits == 8 ? v : v * 37 + 100;  // at most 4,884: divider 32
  };
  for (const Case& c : cases) {
    const std::string path = t.path("planes.tif");
    {
      std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), c.be ? "wb" : "wl"),
                                                 TIFFClose);
      TIFF* f = tif.get();
      TIFFSetField(f, TIFFTAG_IMAGEWIDTH, W);
      TIFFSetField(f, TIFFTAG_IMAGELENGTH, H);
      TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, c.bits);
      TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(f, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(f, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
      TIFFSetField(f, TIFFTAG_COMPRESSION, c.compression);
      TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, 2);
      for (uint16_t pl = 0; pl < 3; ++pl)
        for (uint32_t y = 0; y < H; ++y) {
          std::vector<uint8_t> row;
          for (uint32_t x = 0; x < W; ++x) {
            const uint32_t v = sample(pl, x, y, c.bits);
            if (c.bits == 8) {
              row.push_back(uint8_t(v));
            } else {
              const uint16_t s = uint16_t(v);
              row.insert(row.end(), {0, 0});
              std::memcpy(&row[row.size() - 2], &s, 2);  // libtiff swaps
            }
          }
          ASSERT_EQ(TIFFWriteScanline(f, row.data(), y, pl), 1) << c.what;
        }
    }
    auto l = open(path);
    ASSERT_FALSE(l->IsContiguous) << c.what;
    TGIS_LayerPixel::T_GetLineFunc reader = nullptr;
    l->setLineFuncAddr(reader);
    EXPECT_TRUE(reader == static_cast<TGIS_LayerPixel::T_GetLineFunc>(&TGIS_LayerTIFF::getLine2))
        << c.what;
    const uint32_t divider = c.bits == 8 ? 1 : 32;
    EXPECT_EQ(l->WordDivider, int32_t(divider)) << c.what;
    for (uint32_t y = 0; y < H; ++y) {
      std::vector<uint8_t> want;
      for (uint32_t x = 0; x < W; ++x)
        for (uint32_t pl : {2u, 1u, 0u}) want.push_back(uint8_t(sample(pl, x, y, c.bits) / divider));
      std::vector<uint8_t> got(W * 3), viaGetLine(W * 3);
      ASSERT_EQ(l->getLine2(got.data(), int32_t(y), 0, int32_t(got.size())), int32_t(W * 3));
      EXPECT_EQ(got, want) << c.what << " row " << y;
      // Part of a row, from an offset.
      std::vector<uint8_t> part(4);
      ASSERT_EQ(l->getLine2(part.data(), int32_t(y), 5, 4), 4);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 5)) << c.what;
      ASSERT_EQ(l->getLine(viaGetLine.data(), int32_t(y), 0, int32_t(viaGetLine.size())), int32_t(W * 3));
      EXPECT_EQ(viaGetLine, want) << c.what;
    }
  }
}

// Grid rows: big-endian samples are brought to little-endian in place by
// convertLineToLE (little-endian files are left as they are); 16-bit grids
// hold their row as samples in GridRow16, the others as values in
// GridRow32, a row entry per pixel.
TEST(TiffLayer, GridRowsHeldAsSamplesOrValues) {
  TempDir t;
  struct Case {
    const char* what;
    uint16_t bits, format;
    bool be;
    std::vector<uint8_t> data;  // 3 x 1 cells
    std::vector<uint8_t> le;    // the first cell after convertLineToLE
    bool sixteen;
  };
  const Case cases[] = {
      {"UInt16 MM", 16, 1, true, samples<uint16_t>({0x1234, 2, 3}, true), {0x34, 0x12}, true},
      {"Int16 II", 16, 2, false, samples<int16_t>({-2, 2, 3}), {0xFE, 0xFF}, true},
      {"Float32 MM", 32, 3, true, samples<float>({1.5f, 2, 3}, true), samples<float>({1.5f}), false},
      {"Int32 II", 32, 2, false, samples<int32_t>({-7, 2, 3}), samples<int32_t>({-7}), false},
      {"Float64 MM", 64, 3, true, samples<double>({0.25, 2, 3}, true), samples<double>({0.25}), false},
  };
  for (const Case& c : cases) {
    TiffWriter w(c.be);
    w.image(w.page(), 3, 1, {c.bits}, 1, c.data, c.format);
    auto l = open(w.write(t.path("grid.tif")));
    ASSERT_TRUE(l->IsGridTIFF) << c.what;
    std::vector<uint8_t> row(c.data.begin(), c.data.end());
    l->convertLineToLE(row.data(), 1);
    EXPECT_TRUE(std::equal(c.le.begin(), c.le.end(), row.begin())) << c.what;
    // The other cells are left as they are.
    EXPECT_TRUE(std::equal(row.begin() + long(c.le.size()), row.end(),
                           c.data.begin() + long(c.le.size())))
        << c.what;
    ASSERT_TRUE(l->readGridRow(0));
    EXPECT_EQ(l->GridRow16.size(), c.sixteen ? 3u : 0u) << c.what;
    EXPECT_EQ(l->GridRow32.size(), c.sixteen ? 0u : 3u) << c.what;
    if (c.sixteen) {
      uint16_t first;
      std::memcpy(&first, c.le.data(), 2);
      EXPECT_EQ(l->GridRow16[0], first) << c.what;
    }
    std::vector<float> v(3);
    ASSERT_EQ(l->getNativeLine(v, 0, 0, 3), 3) << c.what;
    EXPECT_EQ(v[1], 2.0f) << c.what;
    EXPECT_EQ(v[2], 3.0f) << c.what;
  }
}

}  // namespace

namespace {

// The value range of 16-bit grids at the ends of their types, in either
// byte order: the stated no-data value (or the default -32767 where the
// type holds it) stays out, a row of no-data cells adds nothing, and the
// extreme samples count.
TEST(TiffLayer, SixteenBitRangeAtTheEndsOfTheTypes) {
  TempDir t;
  struct Case {
    const char* what;
    uint16_t format;           // 1 unsigned, 2 signed
    const char* noData;        // stated, or nullptr
    std::vector<int32_t> cells;  // 3 x 2
    float minZ, maxZ;
  };
  const Case cases[] = {
      {"Int16 default", 2, nullptr, {-32767, -32767, -32767, -32768, 32767, 4}, -32768, 32767},
      {"Int16 stated", 2, "-32768", {-32768, 5, 32767, -32768, -32768, -32768}, 5, 32767},
      {"UInt16 stated 0", 1, "0", {0, 65535, 1, 0, 0, 0}, 1, 65535},
      {"UInt16 stated 65535", 1, "65535", {65535, 0, 7, 65535, 65535, 65535}, 0, 7},
      {"UInt16 no default", 1, nullptr, {0, 65535, 9, 9, 9, 9}, 0, 65535},
      {"UInt16 row of no data", 1, "3", {3, 3, 3, 40000, 3, 2}, 2, 40000},
  };
  for (const bool be : {false, true}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> data;
      for (int32_t v : c.cells) {
        const uint16_t u = uint16_t(v);
        if (be) data.insert(data.end(), {uint8_t(u >> 8), uint8_t(u)});
        else data.insert(data.end(), {uint8_t(u), uint8_t(u >> 8)});
      }
      TiffWriter w(be);
      auto& p = w.page();
      w.image(p, 3, 2, {16}, 1, data, c.format);
      if (c.noData) w.ascii(p, 42113, c.noData);
      auto l = open(w.write(t.path("range16.tif")));
      ASSERT_TRUE(l->IsGridTIFF) << c.what;
      EXPECT_EQ(l->MinZ, c.minZ) << c.what << (be ? " MM" : " II");
      EXPECT_EQ(l->MaxZ, c.maxZ) << c.what << (be ? " MM" : " II");
    }
  }
}

}  // namespace

namespace {

// The value range of float grids, in either byte order: cells at the
// stated no-data value and not-a-number cells stay out wherever they lie
// (below, within or at the ends of the other cells), an infinite or
// extreme cell becomes the no-data value, and a row of void cells adds
// nothing.
TEST(TiffLayer, FloatRangeLeavesVoidCellsOut) {
  TempDir t;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* what;
    const char* noData;      // stated, or nullptr (-32767)
    std::vector<float> cells;  // 4 x 2
    float minZ, maxZ, noDataAfter;
  };
  const Case cases[] = {
      {"stated below", "-9999", {5, -9999, 7, nan, -9999, 6, 6, 6}, 5, 7, -9999},
      {"stated within", "6", {5, 6, 7, 6, 6, 6, 6, 6}, 5, 7, 6},
      {"stated at the top", "100", {100, 2, 100, 3, nan, nan, nan, nan}, 2, 3, 100},
      {"default", nullptr, {-32767, 1.5f, -2.5f, -32767, -32767, -32767, -32767, -32767}, -2.5f, 1.5f, -32767},
      {"infinite cell", nullptr, {3, inf, 4, 3, 3, 3, 3, 3}, 3, 4, inf},
      {"extreme cell", "-9999", {-3.4028235e38f, 1, 2, -9999, 9, 9, 9, 9}, 1, 9, -3.4028235e38f},
  };
  for (const bool be : {false, true}) {
    for (const Case& c : cases) {
      TiffWriter w(be);
      auto& p = w.page();
      w.image(p, 4, 2, {32}, 1, samples<float>(c.cells, be), 3);
      if (c.noData) w.ascii(p, 42113, c.noData);
      auto l = open(w.write(t.path("rangef.tif")));
      const std::string what = std::string(c.what) + (be ? " MM" : " II");
      ASSERT_TRUE(l->IsGridTIFF) << what;
      EXPECT_EQ(l->MinZ, c.minZ) << what;
      EXPECT_EQ(l->MaxZ, c.maxZ) << what;
      EXPECT_EQ(l->NoDataValue, c.noDataAfter) << what;
    }
  }
}

}  // namespace

namespace {

// Horizontal differencing undone on rows of every length around the blocks
// the running sums take at once (and far beyond), for samples of every size
// in either byte order, with pixels of one to eight samples (those that
// divide a block and those that do not): each sample is the sum, modulo
// its size, of its difference and the sample a pixel before.
TEST(TiffDecoder, FloatPredictorOnRowsOfAnyLength) {
  // Rows of every length about the sixteen samples taken at a time, of
  // several samples a pixel, in both byte orders and depths: the bytes
  // summed `spp` apart along the row, then byte plane b becoming byte b
  // of every sample (most significant first in the file's order).
  uint32_t seed = 7;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
  for (const int32_t bits : {32, 64}) {
    const size_t sb = size_t(bits / 8);
    for (const bool be : {false, true}) {
      for (const int32_t spp : {1, 2, 3, 4, 5}) {
        for (const int32_t width : {1, 2, 3, 15, 16, 17, 31, 32, 33, 100}) {
          const size_t count = size_t(width) * size_t(spp), bytes = count * sb;
          std::vector<uint8_t> row(bytes);
          for (uint8_t& b : row) b = rnd();
          std::vector<uint8_t> sums = row;
          for (size_t i = size_t(spp); i < bytes; ++i) sums[i] = uint8_t(sums[i] + sums[i - size_t(spp)]);
          std::vector<uint8_t> want(bytes);
          for (size_t b = 0; b < sb; ++b)
            for (size_t k = 0; k < count; ++k) want[k * sb + (be ? b : sb - 1 - b)] = sums[b * count + k];
          GisTIFFUndoFloatPredictor(row.data(), width, spp, bits, be);
          EXPECT_EQ(row, want) << bits << " bits, " << (be ? "big" : "little") << "-endian, " << spp
                               << " samples, width " << width;
        }
      }
    }
  }
}

TEST(TiffDecoder, PredictorRunningSumsOnRowsOfAnyLength) {
  uint32_t seed = 99;
  auto rnd = [&seed] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
  for (const int32_t bits : {8, 16, 32, 64}) {
    const size_t sb = size_t(bits / 8);
    for (const bool be : {false, true}) {
      if (bits == 8 && be) continue;
      auto get = [&](const std::vector<uint8_t>& r, size_t i) {
        uint64_t v = 0;
        for (size_t k = 0; k < sb; ++k) v |= uint64_t(r[i * sb + (be ? sb - 1 - k : k)]) << (8 * k);
        return v;
      };
      auto put = [&](std::vector<uint8_t>& r, size_t i, uint64_t v) {
        for (size_t k = 0; k < sb; ++k) r[i * sb + (be ? sb - 1 - k : k)] = uint8_t(v >> (8 * k));
      };
      for (const int32_t spp : {1, 2, 3, 4, 5, 8}) {
        for (const int32_t width : {2, 7, 8, 9, 15, 16, 17, 31, 33, 8195}) {
          const size_t count = size_t(width) * size_t(spp), bytes = count * sb;
          std::vector<uint8_t> row(bytes);
          for (uint8_t& b : row) b = rnd();
          std::vector<uint8_t> want = row;
          for (size_t i = size_t(spp); i < count; ++i)
            put(want, i, get(want, i) + get(want, i - size_t(spp)));
          GisTIFFUndoPredictor(row.data(), width, spp, bits, be);
          EXPECT_EQ(row, want) << bits << " bits, " << (be ? "big" : "little") << "-endian, "
                               << spp << " samples, width " << width;
        }
      }
    }
  }
}

}  // namespace
