// Drawing with transparency, conversion to bitmaps and pixel reads.
#include <gtest/gtest.h>

#include "engine/raster/PngTestSupport.h"

using namespace pngtest;

namespace {
// Background colour. Bitmap24::RGB puts red in the low byte, as the Blend calls below expect.
constexpr uint32_t kBack = Bitmap24::RGB(40, 80, 120);

Bitmap24 Background(int w, int h) {
  Bitmap24 b(w, h);
  b.Fill(kBack);
  return b;
}

// Rounded alpha blend. At a = 255 it gives src exactly, and at a = 0 it gives dst. For example,
// src 200, dst 40, a 128: 25600 + 5080 + 255 = 30935, and 30935 >> 8 = 120.
uint8_t Blend(uint8_t src, uint8_t dst, uint32_t a) { return uint8_t((src * a + (255 - a) * dst + 255) >> 8); }
}  // namespace

TEST(PngDraw, TransparencyModes) {
  struct Case {
    const char* file;
    TPNGTransparencyMode mode;
  };
  const Case cases[] = {{"t2d08n.png", ptmNone}, {"t0d08n.png", ptmNone}, {"t3d04n.png", ptmNone},
                        {"trns_grey.png", ptmBit}, {"trns_rgb.png", ptmBit}, {"trns_palette_bit.png", ptmBit},
                        {"trns_palette_partial.png", ptmPartial}, {"t4d08n.png", ptmPartial},
                        {"t6d16n.png", ptmPartial}};
  for (const Case& c : cases) {
    TPNGObject img;
    img.LoadFromFile(Fixture(c.file));
    EXPECT_EQ(img.GetTransparencyMode(), c.mode) << c.file;
    // GetTransparent is true exactly when the mode is not ptmNone.
    EXPECT_EQ(img.GetTransparent(), c.mode != ptmNone) << c.file;
  }
  TPNGObject empty;
  // With no header loaded, asking for the mode throws.
  EXPECT_THROW(empty.GetTransparencyMode(), EPNGHeaderNotPresent);
}

TEST(PngDraw, OpaqueStretchAndClip) {
  TPNGObject img;
  img.LoadFromFile(Fixture("t2d08n.png"));  // 13 x 11
  Bitmap24 canvas = Background(40, 30);
  // A 13 x 11 image into a 26 x 22 rectangle is a 2x stretch, so each canvas pixel is image pixel
  // (x/2, y/2).
  img.Draw(canvas, TRect{5, 4, 5 + 26, 4 + 22});
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 26; ++x) ASSERT_EQ(canvas.Pixel(5 + x, 4 + y), img.GetPixels(x / 2, y / 2));
  EXPECT_EQ(canvas.Pixel(4, 4), kBack);
  // The columns just left of the rectangle (4) and just right of it (31 = 5+26) keep the
  // background.
  EXPECT_EQ(canvas.Pixel(31, 4), kBack);
  // Reversed rectangle: the same picture; zero width: nothing.
  Bitmap24 reversed = Background(40, 30);
  img.Draw(reversed, TRect{31, 26, 5, 4});
  EXPECT_EQ(reversed, canvas);
  Bitmap24 none = Background(40, 30);
  img.Draw(none, TRect{5, 4, 5, 20});
  EXPECT_EQ(none, Background(40, 30));
  // Partly off the canvas.
  Bitmap24 off = Background(10, 10);
  img.Draw(off, -3, -2);
  EXPECT_EQ(off.Pixel(0, 0), img.GetPixels(3, 2));
  // Canvas (9,8) maps to image (12,10), its last pixel. Canvas row 9 would be image row 11, which
  // does not exist, so it keeps the background.
  EXPECT_EQ(off.Pixel(9, 8), img.GetPixels(12, 10));
  EXPECT_EQ(off.Pixel(9, 9), kBack);
}

TEST(PngDraw, AlphaSixteenBitStretchedTwice) {
  TPNGObject img(6, 16, 11, 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) {
      img.SetPixels(x, y, Bitmap24::RGB(uint8_t(x * 20), uint8_t(y * 20), 200));
      // Alpha is 255 on row and column 5, 0 in column 0 elsewhere, and 100 everywhere else, which
      // covers all three blend cases.
      img.GetAlphaScanline(y)[x] = uint8_t(x == 5 || y == 5 ? 255 : x == 0 ? 0 : 100);
    }
  Bitmap24 canvas = Background(22, 22);
  img.Draw(canvas, TRect{0, 0, 22, 22});
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 22; ++x) {
      const int sx = x / 2, sy = y / 2;
      const uint8_t a = img.GetAlphaScanline(sy)[sx];
      const uint32_t src = img.GetPixels(sx, sy);
      uint32_t want;
      // Alpha 0 keeps the background, 255 copies the source, and anything else is blended per
      // channel against 40, 80, 120.
      if (a == 0) want = kBack;
      else if (a == 255) want = src;
      else
        want = Bitmap24::RGB(Blend(uint8_t(src), 40, a), Blend(uint8_t(src >> 8), 80, a), Blend(uint8_t(src >> 16), 120, a));
      ASSERT_EQ(canvas.Pixel(x, y), want) << x << "," << y;
    }
}

TEST(PngDraw, PaletteWithOneTransparentEntry) {
  TPNGObject img;
  img.LoadFromFile(Fixture("trns_palette_bit.png"));
  ASSERT_EQ(img.GetTransparencyMode(), ptmBit);
  const TRGBQuad two = img.Chunks.FindChunk<TChunkPLTE>()->GetPaletteItem(2);
  // The transparent colour reported is palette entry 2, the one with tRNS alpha 0.
  EXPECT_EQ(img.GetTransparentColor(), Bitmap24::RGB(two.Red, two.Green, two.Blue));
  Bitmap24 canvas = Background(13, 11);
  img.Draw(canvas, 0, 0);
  int kept = 0;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) {
      const bool transparent = img.GetHeader()->ImageData.RawPixel(x, y) == 2;
      kept += transparent;
      EXPECT_EQ(canvas.Pixel(x, y), transparent ? kBack : img.GetPixels(x, y));
    }
  // At least one pixel must use index 2, so the transparent path is really exercised.
  EXPECT_GT(kept, 0);
}

TEST(PngDraw, OneBitPaletteWithPartialAlphaBlendsEveryPixel) {
  // Width 10: pixels 8 and 9 come from the second byte of each row.
  PngBuilder b;
  b.Ihdr(10, 2, 1, 3).Chunk("PLTE", {255, 0, 0, 0, 0, 255}).Chunk("tRNS", {128, 64});
  // Indices are read most significant bit first. Row 0 gives 1,0,1,0,... for x 0-7, then 0 and 1
  // for x 8-9. Row 1 is all ones.
  b.Idat({0, 0b10101010, 0b01000000, 0, 0xFF, 0xC0}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  ASSERT_EQ(img.GetTransparencyMode(), ptmPartial);
  Bitmap24 canvas = Background(12, 2);
  img.Draw(canvas, TRect{0, 0, 10, 2});
  auto expect = [&](int x, int y, int index) {
    // Index 0 is red at alpha 128; index 1 is blue at alpha 64.
    const uint32_t a = index ? 64 : 128;
    const uint8_t r = index ? 0 : 255, bl = index ? 255 : 0;
    EXPECT_EQ(canvas.Pixel(x, y), Bitmap24::RGB(Blend(r, 40, a), Blend(0, 80, a), Blend(bl, 120, a))) << x << "," << y;
  };
  for (int x = 0; x < 8; ++x) expect(x, 0, x % 2 == 0);
  expect(8, 0, 0);
  expect(9, 0, 1);
  for (int x = 0; x < 10; ++x) expect(x, 1, 1);
  // Column 10 lies outside the 10-pixel-wide rectangle and keeps the background.
  EXPECT_EQ(canvas.Pixel(10, 0), kBack);
}

TEST(PngDraw, OnePartialPaletteEntryIsBlended) {
  // One entry at 128, the rest opaque: blended, and black (index 0) stays.
  PngBuilder b;
  b.Ihdr(3, 1, 8, 3).Chunk("PLTE", {0, 0, 0, 200, 100, 0, 9, 9, 9}).Chunk("tRNS", {255, 128, 255});
  b.Idat({0, 0, 1, 2}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  EXPECT_EQ(img.GetTransparencyMode(), ptmPartial);
  Bitmap24 canvas = Background(3, 1);
  img.Draw(canvas, 0, 0);
  // Index 0 is opaque black and must stay 0, not be taken for transparent.
  EXPECT_EQ(canvas.Pixel(0, 0), 0u);
  EXPECT_EQ(canvas.Pixel(1, 0), Bitmap24::RGB(Blend(200, 40, 128), Blend(100, 80, 128), Blend(0, 120, 128)));
  EXPECT_EQ(canvas.Pixel(2, 0), Bitmap24::RGB(9, 9, 9));
}

TEST(PngDraw, PaletteIndexPastThePaletteIsTransparent) {
  // Two palette entries; index 3 has none.
  PngBuilder b;
  b.Ihdr(4, 1, 2, 3).Chunk("PLTE", {10, 20, 30, 40, 50, 60}).Chunk("tRNS", {200, 100});
  // 0b00011011 gives indices 0, 1, 2 and 3 across the row, but only 0 and 1 have palette entries.
  b.Idat({0, 0b00011011}).Iend();
  TPNGObject img;
  Load(img, b.bytes);
  EXPECT_EQ(img.GetPixels(3, 0), 0u);
  Bitmap24 canvas = Background(4, 1);
  EXPECT_NO_THROW(img.Draw(canvas, 0, 0));
  EXPECT_EQ(canvas.Pixel(3, 0), kBack);
  EXPECT_EQ(canvas.Pixel(2, 0), kBack);  // index 2: also past the palette
  EXPECT_NE(canvas.Pixel(0, 0), kBack);
}

TEST(PngDraw, PixelReads) {
  TPNGObject img;
  img.LoadFromFile(Fixture("t2d08n.png"));
  // Reads outside the image return 0.
  EXPECT_EQ(img.GetPixels(-1, 0), 0u);
  EXPECT_EQ(img.GetPixels(13, 0), 0u);
  const LibpngImage ref = LibpngDecode(ReadFile(Fixture("t2d08n.png")));
  EXPECT_EQ(img.GetPixels(4, 3), Bitmap24::RGB(uint8_t(ref.Sample(4, 3, 0)), uint8_t(ref.Sample(4, 3, 1)),
                                               uint8_t(ref.Sample(4, 3, 2))));
  TPNGObject pal;
  pal.LoadFromFile(Fixture("t3d04n.png"));
  const LibpngImage pref = LibpngDecode(ReadFile(Fixture("t3d04n.png")));
  const uint32_t i = pref.Sample(5, 5, 0);
  // Palette pixels read back as libpng's palette colour for the same index.
  EXPECT_EQ(pal.GetPixels(5, 5), Bitmap24::RGB(pref.palette[i * 3], pref.palette[i * 3 + 1], pref.palette[i * 3 + 2]));
}

TEST(PngDraw, ConversionToBitmaps) {
  struct Case {
    const char* file;
    int bits;
  };
  const Case cases[] = {{"t0d01n.png", 1}, {"t0d02n.png", 4}, {"t3d04n.png", 4}, {"t0d16n.png", 24},
                        {"t0d08n.png", 24}, {"t3d08n.png", 8}, {"t2d16n.png", 24}, {"t6d08n.png", 24},
                        {"trns_palette_partial.png", 24}, {"trns_rgb.png", 24}};
  for (const Case& c : cases) {
    TPNGObject img;
    img.LoadFromFile(Fixture(c.file));
    TDibBitmap bmp;
    img.AssignTo(bmp);
    EXPECT_EQ(bmp.BitsPerPixel(), c.bits) << c.file;
    ASSERT_EQ(bmp.Width(), 13);
    // Exact pixel equality is checked only for images that are not ptmPartial.
    if (img.GetTransparencyMode() != ptmPartial) {
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(bmp.Pixel(x, y), img.GetPixels(x, y)) << c.file << " " << x << "," << y;
    }
    // The bitmap's Transparent flag is set exactly when the PNG uses ptmBit.
    EXPECT_EQ(bmp.Transparent, img.GetTransparencyMode() == ptmBit) << c.file;
  }
  TPNGObject rgb;
  rgb.LoadFromFile(Fixture("trns_rgb.png"));
  TDibBitmap bmp;
  rgb.AssignTo(bmp);
  EXPECT_EQ(bmp.TransparentColor, Bitmap24::RGB(10, 20, 30));
}

TEST(PngDraw, PhysicalSize) {
  TPNGObject img;
  img.LoadFromFile(Fixture("phys.png"));  // 7874 x 3937 pixels per metre: 200 x 100 dpi
  Bitmap24 canvas = Background(40, 40);
  // The image is drawn for a 100 x 100 dpi target, so its physical size decides the drawn size.
  img.DrawUsingPixelInformation(canvas, TPoint{0, 0}, 100, 100);
  // 13 px at 200 dpi on a 100 dpi screen: 6 px wide; 11 px at 100 dpi: 11 high.
  EXPECT_NE(canvas.Pixel(5, 10), kBack);
  // 13 px at 200 dpi on a 100 dpi target is 6.5 px wide, so column 5 is drawn and column 7 is not.
  // Column 6 is left unchecked because of rounding.
  EXPECT_EQ(canvas.Pixel(7, 10), kBack);
  EXPECT_EQ(canvas.Pixel(5, 11), kBack);
  // Zero pixels per unit: drawn at its own size.
  img.GetPixelInformation()->PPUnitX = 0;
  Bitmap24 natural = Background(40, 40);
  // Drawn at (1,1) at its own 13 x 11 size, the image covers x 1 to 13 and y 1 to 11, so (13,11)
  // is drawn and (14,11) is not.
  img.DrawUsingPixelInformation(natural, TPoint{1, 1});
  EXPECT_NE(natural.Pixel(13, 11), kBack);
  EXPECT_EQ(natural.Pixel(14, 11), kBack);
}
