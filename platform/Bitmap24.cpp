/*
 * Keeps a 24-bit image in one byte vector of padded rows and draws on it with a few hand-written
 * operations. SetSize checks the size and reallocates. Every pixel access goes through ScanLine
 * plus three bytes per pixel, stored blue, green, red from a 0x00BBGGRR colour. Line and
 * InvertLine share one Bresenham walker and differ only in the plot callback, and equality ignores
 * the row padding.
 */
#include "platform/Bitmap24.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

Bitmap24::Bitmap24(int width, int height) { SetSize(width, height); }

void Bitmap24::SetSize(int width, int height) {
  if (width < 0 || height < 0)
    throw std::length_error("Invalid bitmap size");
  // The product is formed in 64 bits, because two sides each within MaxSide can overflow int
  // before the pixel cap is checked.
  if (width > MaxSide || height > MaxSide || int64_t(width) * height > MaxPixels)
    throw std::length_error("Image too large: " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels");
  width_ = width;
  height_ = height;
  // Each row is rounded up to four bytes. A width of 5 gives 15 bytes, padded to 16, while a width
  // of 4 gives exactly 12.
  stride_ = (size_t(width) * 3 + 3) & ~size_t(3);
  data_.assign(stride_ * size_t(height), 0);
}

uint32_t Bitmap24::Pixel(int x, int y) const {
  if (!Contains(x, y)) return 0;
  const uint8_t* p = ScanLine(y) + size_t(x) * 3;
  // Pixels are stored blue first, so p[2] is red, and RGB rebuilds the 0x00BBGGRR form that
  // SetPixel took apart.
  return RGB(p[2], p[1], p[0]);
}

void Bitmap24::SetPixel(int x, int y, uint32_t color) {
  if (!Contains(x, y)) return;
  uint8_t* p = ScanLine(y) + size_t(x) * 3;
  p[0] = uint8_t(color >> 16);
  p[1] = uint8_t(color >> 8);
  p[2] = uint8_t(color);
}

void Bitmap24::Fill(uint32_t color) { FillRect(0, 0, width_, height_, color); }

void Bitmap24::FillRect(int x1, int y1, int x2, int y2, uint32_t color) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_);
  y2 = std::min(y2, height_);
  // After clipping, an empty rectangle or one wholly outside the bitmap (for example x1 == x2)
  // draws nothing.
  if (x1 >= x2 || y1 >= y2) return;
  const uint8_t b = uint8_t(color >> 16), g = uint8_t(color >> 8), r = uint8_t(color);
  for (int y = y1; y < y2; ++y) {
    uint8_t* p = ScanLine(y) + size_t(x1) * 3;
    for (int x = x1; x < x2; ++x, p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
}

// Bresenham, end point excluded.
template <class F> void Bitmap24::walkLine(int x1, int y1, int x2, int y2, F&& plot) {
  // Differences and the error term are kept in 64 bits, so endpoints near the int limits cannot
  // overflow; dy is negative, as the error form needs.
  const int64_t dx = std::llabs(int64_t(x2) - x1), dy = -std::llabs(int64_t(y2) - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = x1, y = y1;
  // A line far outside the bitmap is not walked pixel by pixel forever:
  // its length bounds the loop, and plot() clips.
  while (!(x == x2 && y == y2)) {
    // The start point is plotted first and the loop stops on reaching (x2, y2) before plotting it,
    // so a zero-length line plots nothing.
    plot(int(x), int(y));
    const int64_t e2 = 2 * err;
    // Both steps may happen in one pass, which gives a diagonal move.
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

void Bitmap24::Line(int x1, int y1, int x2, int y2, uint32_t color) {
  walkLine(x1, y1, x2, y2, [&](int x, int y) { SetPixel(x, y, color); });
}

void Bitmap24::InvertLine(int x1, int y1, int x2, int y2) {
  walkLine(x1, y1, x2, y2, [&](int x, int y) {
    if (!Contains(x, y)) return;
    uint8_t* p = ScanLine(y) + size_t(x) * 3;
    p[0] = uint8_t(~p[0]);
    p[1] = uint8_t(~p[1]);
    p[2] = uint8_t(~p[2]);
  });
}

bool Bitmap24::operator==(const Bitmap24& o) const {
  if (width_ != o.width_ || height_ != o.height_) return false;
  // Only the width * 3 pixel bytes of each row are compared, so padding bytes never make two
  // bitmaps differ.
  const size_t row = size_t(width_) * 3;
  for (int y = 0; y < height_; ++y)
    if (std::memcmp(ScanLine(y), o.ScanLine(y), row) != 0) return false;
  return true;
}
