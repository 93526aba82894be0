// The float image matrix and its conversions to and from bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

// Each row sweeps one channel through all 256 byte values, so the bitmap-to-matrix-and-back trip
// must reproduce every byte; `back` is prefilled with 0x123456 so any byte left unwritten would
// show up as a mismatch.
TEST(MatrixTest, BitmapRoundTripKeepsEveryByte) {
  Bitmap24 bmp(256, 3);
  for (int x = 0; x < 256; ++x) {
    bmp.ScanLine(0)[x * 3 + 0] = uint8_t(x);        // blue
    bmp.ScanLine(1)[x * 3 + 1] = uint8_t(255 - x);  // green
    bmp.ScanLine(2)[x * 3 + 2] = uint8_t(x ^ 0x5a); // red
  }
  TImageMatrix m;
  TEffects::BitmapToMatrix(bmp, m);
  ASSERT_EQ(m.Width, 256);
  ASSERT_EQ(m.Height, 3);
  EXPECT_FLOAT_EQ(m.Blue(255, 0), 1.0f);
  EXPECT_FLOAT_EQ(m.Green(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(m.Red(1, 2), float((1 ^ 0x5a) / 255.0));
  EXPECT_FLOAT_EQ(m.Red(1, 0), 0.0f);
  Bitmap24 back(256, 3);
  back.Fill(0x123456);
  TEffects::MatrixToBitmap(m, back);
  EXPECT_EQ(back, bmp);
}

TEST(MatrixTest, ValuesBecomeRoundedClampedBytes) {
  struct Case {
    float v;
    uint8_t byte;
  } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0},   {1.5f, 255}, {-0.2f, 0},
               {0.0019f, 0}, {0.002f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 255}};
  for (const Case& c : cases) {
    TImageMatrix m(1, 1);
    m.SetPixel(0, 0, c.v, 0.0f, 1.0f);
    Bitmap24 bmp(1, 1);
    m.SaveToBitmap(bmp);
    // Byte 2 of a pixel holds red and byte 0 holds blue, so green 0.0 and blue 1.0 must arrive as
    // 0 and 255.
    EXPECT_EQ(bmp.ScanLine(0)[2], c.byte) << c.v;
    EXPECT_EQ(bmp.ScanLine(0)[1], 0);
    EXPECT_EQ(bmp.ScanLine(0)[0], 255);
  }
}

TEST(MatrixTest, SetPixelOutsideChangesNothing) {
  TImageMatrix m(3, 2);
  m.SetValue(1, 1, 0.25f);
  // Each pair is one step past a different edge of the 3 x 2 matrix.
  for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}}) {
    m.SetPixel(x, y, 1, 1, 1);
    m.SetValue(x, y, 1);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const float want = (x == 1 && y == 1) ? 0.25f : 0.0f;
      EXPECT_EQ(m.Red(x, y), want);
      EXPECT_EQ(m.Green(x, y), want);
      EXPECT_EQ(m.Blue(x, y), want);
    }
}

TEST(MatrixTest, OnePixelAndEmptyBitmaps) {
  Bitmap24 one(1, 1);
  one.SetPixel(0, 0, Bitmap24::RGB(255, 0, 51));
  TImageMatrix m;
  m.LoadFromBitmap(one);
  ASSERT_EQ(m.Size(), 1u);
  EXPECT_EQ(m.R[0], 1.0f);
  EXPECT_EQ(m.B[0], 0.2f);

  // Loading an empty bitmap shrinks the matrix to 0 x 0, and saving that leaves the output bitmap
  // empty.
  m.LoadFromBitmap(Bitmap24());
  EXPECT_EQ(m.Width, 0);
  EXPECT_EQ(m.Height, 0);
  EXPECT_TRUE(m.R.empty());
  Bitmap24 out;
  m.SaveToBitmap(out);
  EXPECT_TRUE(out.Empty());
}

TEST(MatrixTest, AllocateReplacesThePlanes) {
  TImageMatrix m(4, 4);
  m.SetValue(3, 3, 1.0f);
  m.Allocate(2, 5);
  EXPECT_EQ(m.Width, 2);
  EXPECT_EQ(m.Height, 5);
  EXPECT_EQ(m.R.size(), 10u);
  EXPECT_EQ(m.G.size(), 10u);
  EXPECT_EQ(m.B.size(), 10u);
  EXPECT_THROW(m.Allocate(-1, 2), std::length_error);
  // Both a negative width and a width of 70000 are rejected with std::length_error.
  EXPECT_THROW(m.Allocate(70000, 1), std::length_error);
}

TEST(MatrixTest, EmptyBitmapIsSizedAndSmallerOneGetsTheOverlap) {
  TImageMatrix m(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) m.SetValue(x, y, 1.0f);
  Bitmap24 empty;
  m.SaveToBitmap(empty);
  ASSERT_EQ(empty.Width(), 3);
  ASSERT_EQ(empty.Height(), 3);
  EXPECT_EQ(empty.Pixel(2, 2), 0xFFFFFFu & 0xFFFFFF);

  // A bitmap smaller than the matrix keeps its own size and receives only the overlapping pixels.
  Bitmap24 small(2, 1);
  m.SaveToBitmap(small);
  EXPECT_EQ(small.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(small.Pixel(1, 0), 0xFFFFFFu);
}

}  // namespace
