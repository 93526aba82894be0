// Decoding against libpng on the committed fixtures (every colour type and
// bit depth, plain and interlaced, rows filtered with all five filters and
// data split over many IDAT chunks), and the malformed set.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/raster/PngTestSupport.h"
#include "engine/raster/GisPngImage/Internal.h"

using namespace pngtest;

namespace {

// Fixture files, each decoded by both codecs and compared sample by sample in the first test.
// Adding a name here adds it to that comparison.
const char* const kFixtures[] = {
    "t0d01n.png", "t0d01i.png", "t0d02n.png", "t0d02i.png", "t0d04n.png", "t0d04i.png",
    "t0d08n.png", "t0d08i.png", "t0d16n.png", "t0d16i.png", "t2d08n.png", "t2d08i.png",
    "t2d16n.png", "t2d16i.png", "t3d01n.png", "t3d01i.png", "t3d02n.png", "t3d02i.png",
    "t3d04n.png", "t3d04i.png", "t3d08n.png", "t3d08i.png", "t4d08n.png", "t4d08i.png",
    "t4d16n.png", "t4d16i.png", "t6d08n.png", "t6d08i.png", "t6d16n.png", "t6d16i.png",
    "adam7_1x1.png", "adam7_3x2.png", "adam7_2x5.png", "trns_palette_partial.png",
    "trns_palette_bit.png", "trns_grey.png", "trns_rgb.png", "rgba16.png", "phys.png"};

// Every sample of our decode equals libpng's; 16-bit alpha by its high
// byte, which is all the codec keeps of it.
void ExpectSameAsLibpng(const TPNGObject& ours, const LibpngImage& ref, const std::string& what) {
  // ASSERT in a void helper only returns from the helper. A failed libpng decode stops this file's
  // comparison, but the caller's loop goes on to the next fixture.
  ASSERT_TRUE(ref.ok) << what << ": " << ref.error;
  ASSERT_EQ(uint32_t(ours.GetWidth()), ref.width) << what;
  ASSERT_EQ(uint32_t(ours.GetHeight()), ref.height) << what;
  // Colour types 4 (grey with alpha) and 6 (RGBA) carry alpha as their last channel.
  const bool alpha = ref.colorType == 4 || ref.colorType == 6;
  int mismatches = 0;
  for (uint32_t y = 0; y < ref.height; ++y)
    for (uint32_t x = 0; x < ref.width; ++x)
      for (int c = 0; c < ref.Channels(); ++c) {
        uint32_t want = ref.Sample(x, y, c);
        const bool isAlpha = alpha && c == ref.Channels() - 1;
        // 16-bit alpha is compared by its high byte: a libpng value of 0xABCD is expected as 0xAB.
        // 16-bit colour samples are compared as they stand.
        if (isAlpha && ref.bitDepth == 16) want >>= 8;
        const uint32_t got = OurSample(ours, x, y, c);
        // The post-increment reports only the first five mismatches (counts 0 to 4), so a wholly
        // wrong image does not flood the log. Each report still fails the test.
        if (got != want && mismatches++ < 5)
          ADD_FAILURE() << what << " pixel " << x << "," << y << " channel " << c << ": " << got
                        << " != libpng " << want;
      }
  // For colour type 3 the PLTE chunk must match libpng's palette entry for entry. libpng's palette
  // is a flat array of 3 bytes per entry.
  if (ref.colorType == 3) {
    const auto* plte = ours.Chunks.FindChunk<TChunkPLTE>();
    ASSERT_NE(plte, nullptr);
    ASSERT_EQ(plte->Count * 3, ref.palette.size()) << what;
    for (uint32_t i = 0; i < plte->Count; ++i) {
      const TRGBQuad q = plte->GetPaletteItem(i);
      EXPECT_EQ(q.Red, ref.palette[i * 3]) << what;
      EXPECT_EQ(q.Green, ref.palette[i * 3 + 1]) << what;
      EXPECT_EQ(q.Blue, ref.palette[i * 3 + 2]) << what;
    }
  }
}

}  // namespace

// Each fixture is decoded by our codec and by libpng from the same bytes. The interlace flag is
// read from a second libpng decode and mapped onto imAdam7 or imNone.
TEST(PngDecode, EveryTypeDepthAndInterlaceMatchesLibpng) {
  for (const char* name : kFixtures) {
    const std::vector<uint8_t> file = ReadFile(Fixture(name));
    TPNGObject img;
    // ASSERT_NO_THROW ends the whole test at the first fixture that fails to load.
    ASSERT_NO_THROW(Load(img, file)) << name;
    ExpectSameAsLibpng(img, LibpngDecode(file), name);
    EXPECT_EQ(img.InterlaceMethod, LibpngDecode(file).interlace ? imAdam7 : imNone) << name;
  }
}

TEST(PngDecode, DibLayoutPerColourType) {
  struct Case {
    const char* file;
    int dibBits;
    bool alpha;
    bool extra;
  };
  const Case cases[] = {
      {"t0d01n.png", 1, false, false}, {"t0d02n.png", 4, false, false}, {"t0d16n.png", 8, false, true},
      {"t3d02n.png", 4, false, false}, {"t3d08n.png", 8, false, false}, {"t4d08n.png", 8, true, false},
      {"t4d16n.png", 8, true, true},   {"t2d08n.png", 24, false, false}, {"t2d16n.png", 24, false, true},
      {"t6d08n.png", 24, true, false}, {"t6d16n.png", 24, true, true},
  };
  for (const Case& c : cases) {
    TPNGObject img;
    img.LoadFromFile(Fixture(c.file));
    const TChunkIHDR& h = *img.GetHeader();
    EXPECT_EQ(h.ImageData.BitsPerPixel(), c.dibBits) << c.file;
    // The fixtures are 13 pixels wide, and rows are padded to whole 32-bit words. For 24 bits:
    // 24*13 = 312, +31 = 343, /32 = 10, *4 = 40 bytes. For 1 bit: 13+31 = 44, /32 = 1, *4 = 4
    // bytes.
    EXPECT_EQ(h.ImageData.Stride(), size_t((c.dibBits * 13 + 31) / 32 * 4)) << c.file;
    // The alpha plane must exist only for types with alpha. ExtraImageData must exist only for
    // 16-bit images.
    EXPECT_EQ(!h.ImageAlpha.empty(), c.alpha) << c.file;
    EXPECT_EQ(!h.ExtraImageData.empty(), c.extra) << c.file;
  }
}

TEST(PngDecode, TwoBitGreyShowsFourEvenGreyLevels) {
  // The 2-bit samples sit at 0, 4, 8, 12 of a 4-bit table; what shows is
  // black, two greys and white, as in any other reader.
  TPNGObject img;
  img.LoadFromFile(Fixture("t0d02n.png"));
  const LibpngImage ref = LibpngDecode(ReadFile(Fixture("t0d02n.png")));
  for (uint32_t x = 0; x < 13; ++x) {
    // Multiplying by 85 spreads the 2-bit values 0..3 to 0, 85, 170 and 255, the four even grey
    // levels.
    const uint32_t v = ref.Sample(x, 0, 0) * 85;
    EXPECT_EQ(img.GetPixels(int(x), 0), Bitmap24::RGB(uint8_t(v), uint8_t(v), uint8_t(v)));
  }
}

TEST(PngDecode, ChunksKeptDroppedAndSkipped) {
  // Each row starts with its filter byte, then R, G, B.
  std::vector<uint8_t> row = {0, 10, 20, 30};  // one RGB pixel, filter None
  // cHRM dropped, an unknown ancillary chunk kept, a second IDAT run skipped.
  PngBuilder b;
  // Ihdr arguments run width, height, bit depth, colour type; type 2 is RGB.
  b.Ihdr(1, 1, 8, 2).Chunk("cHRM", std::vector<uint8_t>(32, 1)).Chunk("prVt", {1, 2, 3}).Idat(row);
  // The IDAT after tEXt starts a second, separate IDAT run. Its 99s must not reach the image.
  b.Chunk("tEXt", {'k', 0, 'v'}).Idat({0, 99, 99, 99}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < img.Chunks.Count(); ++i) names.push_back(img.Chunks.GetItem(i)->Name);
  // cHRM and the second IDAT run are gone, while the unknown prVt chunk keeps its place.
  EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "prVt", "IDAT", "tEXt", "IEND"}));
  EXPECT_EQ(img.GetPixels(0, 0), Bitmap24::RGB(10, 20, 30));
  // On saving, the kept unknown chunk is written back second, with its data unchanged.
  const std::vector<uint8_t> saved = Save(img);
  const auto chunks = ChunksOf(saved);
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(chunks[1].name, "prVt");
  EXPECT_EQ(chunks[1].data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PngDecode, TextChunks) {
  // 20u << 20 is 20,971,520 bytes of 'x', which compresses to a small zTXt body.
  const std::string big(20u << 20, 'x');  // inflates past the text cap
  // zTXt layout: keyword, 0 separator, compression method 0, then the zlib stream.
  std::vector<uint8_t> bomb = {'b', 'o', 'm', 'b', 0, 0};
  const std::vector<uint8_t> zbig = Deflate(std::vector<uint8_t>(big.begin(), big.end()), 9);
  bomb.insert(bomb.end(), zbig.begin(), zbig.end());
  std::vector<uint8_t> small = {'s', 0, 0};
  const std::vector<uint8_t> zs = Deflate({'h', 'e', 'l', 'l', 'o'});
  small.insert(small.end(), zs.begin(), zs.end());
  PngBuilder b;
  b.Ihdr(1, 1, 8, 0).Chunk("tEXt", {'n', 'o', 'n', 'u', 'l'}).Chunk("zTXt", bomb).Chunk("zTXt", small);
  // "a",0,0 has no compressed data after the method byte. "d" is followed by bytes that are not a
  // valid zlib stream.
  b.Chunk("zTXt", {'a', 0, 0}).Chunk("zTXt", {'d', 0, 0, 1, 2, 3, 4}).Idat({0, 7}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  // The assertion that five are found shows each zTXt chunk also comes out as a TChunktEXt.
  std::vector<TChunktEXt*> texts;
  for (uint32_t i = 0; i < img.Chunks.Count(); ++i)
    if (auto* t = dynamic_cast<TChunktEXt*>(img.Chunks.GetItem(i))) texts.push_back(t);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0]->Keyword, "nonul");  // no 0 byte: all keyword
  EXPECT_EQ(texts[0]->Text, "");
  EXPECT_EQ(texts[1]->Keyword, "bomb");  // over the cap: left empty
  EXPECT_EQ(texts[1]->Text, "");
  EXPECT_EQ(texts[2]->Text, "hello");
  EXPECT_EQ(texts[3]->Keyword, "a");  // 3 bytes: read as tEXt
  EXPECT_EQ(texts[4]->Text, "");      // damaged stream: empty
}

TEST(PngDecode, GammaTables) {
  // Builds a 1 x 1 RGB image whose gAMA value is written big-endian and returns the codec's
  // 256-entry table.
  auto gammaOf = [](uint32_t value) {
    PngBuilder b;
    b.Ihdr(1, 1, 8, 2).Chunk("gAMA", {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                      uint8_t(value)});
    b.Idat({0, 0, 128, 255}).Iend();
    TPNGObject img;
    Load(img, b.bytes);
    return img.GammaTable;
  };
  // gAMA stores gamma times 100000, so 45455 is about 1/2.2. The table should then be near
  // identity, within 1.
  const auto nearIdentity = gammaOf(45455);
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(nearIdentity[size_t(i)], i, 1);
  // 100000 is gamma 1.0, so each entry is lifted by the 1/2.2 power. For i = 17: 255 *
  // (17/255)^(1/2.2) is about 74.47, which rounds to 74. Steps of 17 reach both 0 and 255.
  const auto strong = gammaOf(100000);
  for (int i = 0; i < 256; i += 17)
    EXPECT_EQ(strong[size_t(i)], uint8_t(std::nearbyint(255 * std::pow(i / 255.0, 1 / 2.2))));
}

TEST(PngDecode, PaletteGammaAppliesOnce) {
  PngBuilder b;
  // 0x000186A0 is 100000, a gamma of 1.0, whose table is far from identity. Applying it twice to
  // palette entries would show.
  b.Ihdr(2, 1, 8, 3).Chunk("gAMA", {0, 1, 0x86, 0xA0}).Chunk("PLTE", {100, 100, 100, 200, 50, 10});
  b.Idat({0, 0, 1}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  const auto& g = img.GammaTable;
  // Each channel is the palette value passed through the table exactly once.
  EXPECT_EQ(img.GetPixels(0, 0), Bitmap24::RGB(g[100], g[100], g[100]));
  EXPECT_EQ(img.GetPixels(1, 0), Bitmap24::RGB(g[200], g[50], g[10]));
}

// ---------------------------------------------------------------- malformed

namespace {

// Rows use filter y % 5, so rows 0, 1 and 2 use filters 0, 1 and 2. Each row is one filter byte
// plus 12 samples (4 pixels x RGB).
std::vector<uint8_t> GoodFile() {
  // A 4 x 3 RGB image split over three IDAT chunks.
  std::vector<uint8_t> rows;
  for (int y = 0; y < 3; ++y) {
    rows.push_back(uint8_t(y % 5));
    for (int x = 0; x < 12; ++x) rows.push_back(uint8_t(x * 20 + y));
  }
  PngBuilder b;
  b.Ihdr(4, 3, 8, 2).Idat(rows, 12).Iend();
  return b.bytes;
}

// Passes only if Load throws E, and, when text is given, only if what() equals it exactly. Any
// other std::exception is reported with its type. E must be caught first, or the std::exception
// handler would take it.
template <class E>
void ExpectLoadThrows(const std::vector<uint8_t>& bytes, const std::string& what,
                      const char* text = nullptr) {
  TPNGObject img;
  try {
    Load(img, bytes);
    ADD_FAILURE() << what << ": loaded";
  } catch (const E& e) {
    if (text) {
      EXPECT_EQ(std::string(e.what()), text) << what;
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": wrong error " << typeid(e).name() << " " << e.what();
  }
}

}  // namespace

TEST(PngMalformed, EveryTruncationRaisesAnError) {
  const std::vector<uint8_t> good = GoodFile();
  // Every prefix of the good file, from 0 bytes to one short of the whole file, must fail to load.
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(n));
    TPNGObject img;
    EXPECT_ANY_THROW(Load(img, cut)) << n;
  }
  // Five bytes are shorter than the 8-byte signature, which is reported as a bad header rather
  // than an early end.
  ExpectLoadThrows<EPNGInvalidFileHeader>({good.begin(), good.begin() + 5}, "short signature",
                                          GisPngLang::EPNGInvalidFileHeaderText);
  ExpectLoadThrows<EPngUnexpectedEnd>({good.begin(), good.begin() + 8}, "signature only",
                                      GisPngLang::EPNGUnexpectedEndText);
  // No IEND: the file ends right after a chunk.
  ExpectLoadThrows<EPngUnexpectedEnd>({good.begin(), good.end() - 12}, "no IEND");
}

TEST(PngMalformed, CrcLengthsHeaderAndPalette) {
  const std::vector<uint8_t> good = GoodFile();
  const auto chunks = ChunksOf(good);
  struct Case {
    std::string what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::function<void(const std::vector<uint8_t>&)> check;
  };
  // The CRC follows the 4-byte length, the 4-byte type and the data. XOR with 1 flips its lowest
  // bit.
  auto flipCrc = [&](size_t chunkIndex) {
    return [&, chunkIndex](std::vector<uint8_t>& f) {
      const RawChunk& c = chunks[chunkIndex];
      f[c.offset + 8 + c.data.size()] ^= 1;
    };
  };
  // Overwrites the chunk's big-endian length field and leaves its data and CRC alone.
  auto setLength = [&](size_t chunkIndex, uint32_t n) {
    return [&, chunkIndex, n](std::vector<uint8_t>& f) {
      const size_t o = chunks[chunkIndex].offset;
      f[o] = uint8_t(n >> 24), f[o + 1] = uint8_t(n >> 16), f[o + 2] = uint8_t(n >> 8), f[o + 3] = uint8_t(n);
    };
  };
  // Chunk indices 0 to 3 are used below: IHDR, then at least three IDATs, then IEND.
  ASSERT_GE(chunks.size(), 5u);
  using namespace GisPngLang;
  const Case cases[] = {
      {"IHDR crc", flipCrc(0), [](auto& f) { ExpectLoadThrows<EPngInvalidCRC>(f, "IHDR crc", EPngInvalidCRCText); }},
      {"first IDAT crc", flipCrc(1), [](auto& f) { ExpectLoadThrows<EPngInvalidCRC>(f, "IDAT 1 crc"); }},
      {"second IDAT crc", flipCrc(2), [](auto& f) { ExpectLoadThrows<EPngInvalidCRC>(f, "IDAT 2 crc"); }},
      {"length 0xFFFFFFFF", setLength(1, 0xFFFFFFFFu),
       [](auto& f) { ExpectLoadThrows<EPngUnexpectedEnd>(f, "huge length"); }},
      {"length past the end", setLength(3, 5000),
       [](auto& f) { ExpectLoadThrows<EPngUnexpectedEnd>(f, "lying length"); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own fresh copy of the good file.
    std::vector<uint8_t> f = good;
    c.damage(f);
    c.check(f);
  }
}

TEST(PngMalformed, HeaderChecks) {
  using namespace GisPngLang;
  // IHDR bytes are written raw so that any value can be sent. The order is width, height, depth,
  // type, compression, filter method (always 0 here), interlace.
  auto withHeader = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0,
                       uint8_t compression = 0) {
    PngBuilder b;
    b.Chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                     uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), depth, type, compression, 0, interlace});
    b.Idat({0, 0}).Iend();
    return b.bytes;
  };
  // Together with the accepted 65535 below, this pins the width limit at 65535.
  ExpectLoadThrows<EPNGSizeExceeds>(withHeader(65536, 1, 8, 0), "width 65536", EPNGSizeExceedsText);
  ExpectLoadThrows<EPNGSizeExceeds>(withHeader(1, 0x80000000u, 8, 0), "height 2^31");
  // A zero width is an invalid header, not a size error.
  ExpectLoadThrows<EPngInvalidIHDR>(withHeader(0, 5, 8, 0), "width 0");
  // 65535 x 65535 at 16-bit RGBA is ~43 GB: refused before allocating.
  ExpectLoadThrows<EPNGOutMemory>(withHeader(65535, 65535, 16, 6), "65535^2", EPNGOutMemoryText);
  ExpectLoadThrows<EPNGUnknownCompression>(withHeader(1, 1, 8, 0, 0, 1), "compression 1");
  ExpectLoadThrows<EPNGUnknownInterlace>(withHeader(1, 1, 8, 0, 2), "interlace 2");
  // Pairs are {colour type, depth} that PNG forbids. Types 5 and 7 are undefined; the others pair
  // a defined type with a depth it does not allow.
  const std::pair<uint8_t, uint8_t> badPairs[] = {{2, 4}, {3, 16}, {4, 2}, {5, 8}, {7, 8}, {6, 1}, {0, 3}, {0, 32}};
  for (auto [type, depth] : badPairs)
    ExpectLoadThrows<EPngInvalidIHDR>(withHeader(1, 1, depth, type), "type " + std::to_string(type) +
                                      " depth " + std::to_string(depth), EPNGInvalidColorDepthText);
  // Width 65535 is accepted (1-bit greyscale: 8 KB a row).
  PngBuilder ok;
  // 8193 bytes are the filter byte plus 65535 one-bit pixels packed into 8192 bytes.
  ok.Ihdr(65535, 1, 1, 0).Idat(std::vector<uint8_t>(8193, 0)).Iend();
  TPNGObject img;
  EXPECT_NO_THROW(Load(img, ok.bytes));
  EXPECT_EQ(img.GetWidth(), 65535);
  // Short IHDR.
  PngBuilder shortHeader;
  // A 9-byte IHDR, short of the 13 bytes it needs.
  shortHeader.Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8}).Iend();
  ExpectLoadThrows<EPngInvalidIHDR>(shortHeader.bytes, "short IHDR", EPNGInvalidIHDRText);
}

TEST(PngMalformed, ChunkOrderAndContent) {
  using namespace GisPngLang;
  {
    PngBuilder b;
    b.Chunk("gAMA", {0, 0, 0, 1}).Ihdr(1, 1, 8, 0).Idat({0, 0}).Iend();
    TPNGObject img;
    ExpectLoadThrows<EPNGIHDRNotFirst>(b.bytes, "IHDR second", EPNGIHDRNotFirstText);
    // After the failed load, the object must hold no chunks at all, not a partial list.
    try {
      Load(img, b.bytes);
    } catch (const EPNGIHDRNotFirst&) {
    }
    EXPECT_EQ(img.Chunks.Count(), 0u);
  }
  {
    PngBuilder b;
    // An uppercase first letter marks a chunk as critical in PNG, so an unknown one must be
    // refused.
    b.Ihdr(1, 1, 8, 0).Chunk("ABCD", {1}).Idat({0, 0}).Iend();
    ExpectLoadThrows<EPNGUnknownCriticalChunk>(b.bytes, "critical", EPNGUnknownCriticalChunkText);
  }
  {
    PngBuilder b;
    b.Ihdr(1, 1, 8, 0).Iend();
    ExpectLoadThrows<EPNGNoImageData>(b.bytes, "no IDAT", EPNGNoImageDataText);
  }
  // Palette lengths of 0, 10 (not a multiple of 3) and 257 entries are all rejected.
  for (const std::vector<uint8_t>& plte :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(10, 0), std::vector<uint8_t>(257 * 3, 0)}) {
    PngBuilder b;
    b.Ihdr(1, 1, 8, 3).Chunk("PLTE", plte).Idat({0, 0}).Iend();
    ExpectLoadThrows<EPNGInvalidPalette>(b.bytes, "PLTE " + std::to_string(plte.size()), EPNGInvalidPaletteText);
  }
  {
    PngBuilder b;
    // 257 tRNS entries is more than the one-entry palette and more than any palette can hold.
    b.Ihdr(1, 1, 8, 3).Chunk("PLTE", {1, 2, 3}).Chunk("tRNS", std::vector<uint8_t>(257, 0)).Idat({0, 0}).Iend();
    ExpectLoadThrows<EPNGInvalidPalette>(b.bytes, "tRNS 257");
  }
}

TEST(PngMalformed, ImageDataErrors) {
  using namespace GisPngLang;
  // The rows need more data but the next chunk is not an IDAT.
  {
    // 4 rows of 1 filter byte plus 12 samples each.
    std::vector<uint8_t> rows(4 * 13, 0);
    const std::vector<uint8_t> z = Deflate(rows);
    PngBuilder b;
    // Only the first 6 bytes of the stream are given, and the next chunk is tEXt instead of a
    // continuing IDAT.
    b.Ihdr(4, 4, 8, 2).Chunk("IDAT", {z.begin(), z.begin() + 6}).Chunk("tEXt", {'a', 0}).Iend();
    ExpectLoadThrows<EPNGMissingMultipleIDAT>(b.bytes, "missing IDAT", EPNGMissingMultipleIDATText);
  }
  // Damaged deflate data.
  {
    std::vector<uint8_t> z = Deflate(std::vector<uint8_t>(4 * 13, 0));
    // Bytes 0 and 1 are the zlib header. Overwriting the first deflate bytes makes inflate fail
    // with Z_DATA_ERROR, which is -3.
    z[2] = 0xFF;
    z[3] = 0xFF;
    PngBuilder b;
    b.Ihdr(4, 4, 8, 2).Chunk("IDAT", z).Iend();
    ExpectLoadThrows<EPNGZLIBError>(b.bytes, "zlib", (std::string(EPNGZLIBErrorText) + "data error (-3)").c_str());
  }
  // A zlib stream that ends early leaves the rest black; extra IDATs after
  // the image are skipped; filter type 5 leaves a row as it is.
  {
    // Row 0 uses filter 5 with samples 1,2,3; row 1 uses filter 0 with 4,5,6. There is no third
    // row in the stream.
    std::vector<uint8_t> rows = {5, 1, 2, 3, 0, 4, 5, 6};
    PngBuilder b;
    b.Ihdr(1, 3, 8, 2).Idat(rows).Chunk("IDAT", {1, 2, 3}).Iend();
    TPNGObject img;
    Load(img, b.bytes);
    EXPECT_EQ(img.GetPixels(0, 0), Bitmap24::RGB(1, 2, 3));
    EXPECT_EQ(img.GetPixels(0, 1), Bitmap24::RGB(4, 5, 6));
    // The missing third row reads as 0, which is black.
    EXPECT_EQ(img.GetPixels(0, 2), 0u);
  }
}

TEST(PngDecode, PaethTies) {
  // Equal distances prefer a (left) over b (up) over c (upper left).
  EXPECT_EQ(png_internal::Paeth(2, 14, 10), 2);   // pa = pc = 4 < pb
  EXPECT_EQ(png_internal::Paeth(6, 18, 10), 18);  // pb = pc = 4 < pa
  // p = 7+7-3 = 11, so pa = pb = 4 < pc = 8. Since a and b are both 7, the answer is 7 either way.
  EXPECT_EQ(png_internal::Paeth(7, 7, 3), 7);
}
