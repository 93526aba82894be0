/*
 * Checks a 24-bit bitmap: row padding and byte order, refusal of bad sizes, lines that leave out
 * their end point, inversion that undoes itself, clipped filled rectangles, and the conversions to
 * and from QImage.
 */
#include <gtest/gtest.h>

#include "platform/Bitmap24.h"
#include "platform/qt/Bitmap24Qt.h"

TEST(Bitmap24, RowsArePaddedAndTopFirst) {
  Bitmap24 b(5, 2);
  // Five pixels take 15 bytes, and the row is padded to 16.
  EXPECT_EQ(b.Stride(), 16u);
  b.SetPixel(4, 0, Bitmap24::RGB(1, 2, 3));
  const uint8_t* row = b.ScanLine(0);
  // Pixel 4 starts at byte 12 (4 × 3), and its bytes are stored blue first.
  EXPECT_EQ(row[12], 3);  // blue
  EXPECT_EQ(row[13], 2);  // green
  EXPECT_EQ(row[14], 1);  // red
  EXPECT_EQ(b.Pixel(4, 0), 0x030201u);
  // A pixel outside the bitmap reads as 0.
  EXPECT_EQ(b.Pixel(9, 9), 0u);
}

TEST(Bitmap24, RefusesBadSizes) {
  Bitmap24 b;
  EXPECT_THROW(b.SetSize(-1, 4), std::length_error);
  EXPECT_THROW(b.SetSize(70000, 1), std::length_error);
  EXPECT_THROW(b.SetSize(30000, 30000), std::length_error);
  b.SetSize(0, 0);
  EXPECT_TRUE(b.Empty());
}

TEST(Bitmap24, LineExcludesEndPointAndInvertTwiceRestores) {
  Bitmap24 b(6, 6);
  b.Line(0, 0, 5, 0, 0xFFFFFF);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixel(x, 0), 0xFFFFFFu) << x;
  EXPECT_EQ(b.Pixel(5, 0), 0u);
  Bitmap24 before = b;
  b.InvertLine(-10, 3, 100, 3);
  EXPECT_EQ(b.Pixel(0, 3), 0xFFFFFFu);
  b.InvertLine(-10, 3, 100, 3);
  EXPECT_EQ(b, before);
}

TEST(Bitmap24, FillRectClipsAndExcludesFarEdges) {
  Bitmap24 b(4, 4);
  // Clipped to columns 0..1 and rows 1..2, this fills four pixels, because the right and bottom
  // edges are left out.
  b.FillRect(-2, 1, 2, 3, 0x0000FF);
  int red = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) red += b.Pixel(x, y) == 0x0000FFu;
  EXPECT_EQ(red, 4);
  EXPECT_EQ(b.Pixel(1, 2), 0x0000FFu);
  EXPECT_EQ(b.Pixel(2, 2), 0u);
}

TEST(Bitmap24, QImageViewKeepsColours) {
  Bitmap24 b(3, 1);
  b.SetPixel(1, 0, Bitmap24::RGB(200, 100, 50));
  QImage q = Bitmap24ToQImage(b);
  EXPECT_EQ(q.pixelColor(1, 0), QColor(200, 100, 50));
  EXPECT_EQ(QImageToBitmap24(q), b);
}
