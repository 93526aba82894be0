// The bottom-up bitmap: layouts of 1, 4, 8, 24 and 32 bits, colour tables
// and the conversions to and from the top-down 24-bit bitmap.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/DibBitmap.h"

TEST(DibBitmap, LayoutsAndRows) {
  struct Case {
    int bits;
    int width;
    size_t stride;
  };
  const Case cases[] = {{1, 10, 4}, {1, 33, 8}, {4, 9, 8}, {8, 5, 8}, {24, 3, 12}, {24, 5, 16}, {32, 3, 12}};
  for (const Case& c : cases) {
    TDibBitmap d;
    d.Create(c.width, 3, c.bits);
    EXPECT_EQ(d.Stride(), c.stride) << c.bits << " " << c.width;
    // Image row 0 is the last row stored.
    EXPECT_EQ(d.ScanLine(0), d.Bits() + 2 * c.stride);
    EXPECT_EQ(d.ScanLine(2), d.Bits());
    for (size_t i = 0; i < d.ImageSize(); ++i) ASSERT_EQ(d.Bits()[i], 0);
  }
  TDibBitmap d;
  EXPECT_THROW(d.Create(4, 4, 16), std::invalid_argument);
  EXPECT_THROW(d.Create(0, 4, 8), std::length_error);
  EXPECT_THROW(d.Create(70000, 70000, 24), std::length_error);
  EXPECT_TRUE(d.Empty());
}

TEST(DibBitmap, PixelsThroughTheColourTable) {
  TDibBitmap d;
  d.Create(10, 2, 4);
  d.ColorTable()[5] = TRGBQuad{30, 20, 10, 0};
  d.SetColorsUsed(6);
  d.ScanLine(1)[4] = 0x5F;  // pixels 8 and 9 of the bottom row
  EXPECT_EQ(d.RawPixel(8, 1), 5u);
  EXPECT_EQ(d.RawPixel(9, 1), 15u);
  EXPECT_EQ(d.Pixel(8, 1), Bitmap24::RGB(10, 20, 30));
  EXPECT_EQ(d.Pixel(9, 1), 0u);  // past the colours used
  EXPECT_EQ(d.Pixel(-1, 0), 0u);
  const Bitmap24 b = d.ToBitmap24();
  EXPECT_EQ(b.Pixel(8, 1), Bitmap24::RGB(10, 20, 30));

  Bitmap24 top(3, 2);
  top.SetPixel(2, 0, Bitmap24::RGB(1, 2, 3));
  const TDibBitmap back = TDibBitmap::FromBitmap24(top);
  EXPECT_EQ(back.BitsPerPixel(), 24);
  EXPECT_EQ(back.Pixel(2, 0), Bitmap24::RGB(1, 2, 3));
  EXPECT_EQ(back.ToBitmap24(), top);
  TDibBitmap copy = back;
  copy.Transparent = true;
  TDibBitmap again = copy;
  EXPECT_TRUE(again.Transparent);
  EXPECT_EQ(again.ToBitmap24(), top);
}
