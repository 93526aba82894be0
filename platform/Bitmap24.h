// A 24-bit bitmap of our own: rows of blue, green, red bytes, top row first,
// each row padded to a multiple of four bytes. The canvas operations are the
// few the image engine uses, written by hand so that results are exact and
// do not depend on any drawing library.
#pragma once
#include "platform/Limits.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Bitmap24 {
public:
  // Largest accepted bitmap, in pixels (about 400 megapixels, 1.2 GB).
  static constexpr int64_t MaxPixels = cc::limits::MaxPicturePixels;
  static constexpr int MaxSide = 1 << 16;

  Bitmap24() = default;
  Bitmap24(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // Bytes from one row to the next.
  size_t Stride() const { return stride_; }

  // New size; every pixel becomes black. Throws std::length_error for a
  // negative size or one over the caps.
  void SetSize(int width, int height);
  // Takes a copy of another bitmap (size and pixels).
  void Assign(const Bitmap24& other) { *this = other; }

  uint8_t* ScanLine(int y) { return data_.data() + size_t(y) * stride_; }
  const uint8_t* ScanLine(int y) const { return data_.data() + size_t(y) * stride_; }
  uint8_t* Bits() { return data_.data(); }
  const uint8_t* Bits() const { return data_.data(); }

  // Colours are 0x00BBGGRR, as the engine passes them.
  static constexpr uint32_t RGB(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
  }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Pixel read; 0 outside the bitmap.
  uint32_t Pixel(int x, int y) const;
  // Pixel write; ignored outside the bitmap.
  void SetPixel(int x, int y, uint32_t color);
  void Fill(uint32_t color);
  // Fills [x1, x2) x [y1, y2), clipped; right and bottom edges excluded.
  void FillRect(int x1, int y1, int x2, int y2, uint32_t color);
  // Draws a one-pixel line from (x1, y1) towards (x2, y2); the end point is
  // not drawn (a pen moved with MoveTo and drawn with LineTo). Clipped.
  void Line(int x1, int y1, int x2, int y2, uint32_t color);
  // The same line, inverting every pixel it covers (pen mode "not"). Drawing
  // it twice restores the bitmap.
  void InvertLine(int x1, int y1, int x2, int y2);

  bool operator==(const Bitmap24& o) const;
  bool operator!=(const Bitmap24& o) const { return !(*this == o); }

private:
  template <class F> void walkLine(int x1, int y1, int x2, int y2, F&& plot);

  int width_ = 0;
  int height_ = 0;
  size_t stride_ = 0;
  std::vector<uint8_t> data_;
};
