// A device-independent bitmap of our own: rows run bottom-up (the last image
// row is stored first), each padded to a multiple of four bytes, pixels of 1,
// 4, 8, 24 or 32 bits with a 256-entry colour table for the first three.
// These layouts are what the engine's codecs and raster writers hold; no
// drawing library is involved.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/Bitmap24.h"

// One colour-table entry, stored blue, green, red, reserved.
struct TRGBQuad {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Reserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// A zero-filled byte buffer taken from the system's zeroed pages, so that
// a large plane costs nothing until it is written. Copies copy the bytes.
class TPlaneBuffer {
public:
  TPlaneBuffer() = default;
  TPlaneBuffer(const TPlaneBuffer& o) { *this = o; }
  TPlaneBuffer& operator=(const TPlaneBuffer& o);
  TPlaneBuffer(TPlaneBuffer&&) noexcept = default;
  TPlaneBuffer& operator=(TPlaneBuffer&&) noexcept = default;
  // n zero bytes (none for 0); throws std::bad_alloc.
  void Allocate(size_t n);
  void Clear() { data_.reset(), size_ = 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> data_;
  size_t size_ = 0;
};

class TDibBitmap {
public:
  TDibBitmap() = default;
  TDibBitmap(const TDibBitmap& other) { *this = other; }
  TDibBitmap& operator=(const TDibBitmap& other);
  TDibBitmap(TDibBitmap&&) noexcept = default;
  TDibBitmap& operator=(TDibBitmap&&) noexcept = default;

  // Bytes of one row: ((bits per pixel x width + 31) div 32) x 4.
  static uint64_t StrideFor(int64_t width, int bitsPerPixel) {
    return uint64_t((int64_t(bitsPerPixel) * width + 31) / 32) * 4;
  }

  // A new image of the given size and depth (1, 4, 8, 24 or 32), every byte
  // zero, the colour table black with no colours used. Throws
  // std::length_error for a size below 1 or above the picture caps and
  // std::invalid_argument for another depth; the bitmap is then unchanged.
  void Create(int width, int height, int bitsPerPixel);
  void Clear();

  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bpp_; }
  size_t Stride() const { return stride_; }
  size_t ImageSize() const { return stride_ * size_t(height_); }

  uint8_t* Bits() { return bits_.get(); }
  const uint8_t* Bits() const { return bits_.get(); }
  // Storage row r (0 is the bottom image row).
  uint8_t* DibRow(int r) { return bits_.get() + size_t(r) * stride_; }
  const uint8_t* DibRow(int r) const { return bits_.get() + size_t(r) * stride_; }
  // Image row y (0 is the top row).
  uint8_t* ScanLine(int y) { return DibRow(height_ - 1 - y); }
  const uint8_t* ScanLine(int y) const { return DibRow(height_ - 1 - y); }

  std::array<TRGBQuad, 256>& ColorTable() { return table_; }
  const std::array<TRGBQuad, 256>& ColorTable() const { return table_; }
  // Entries of the table in use (0 for 24 and 32 bits).
  int ColorsUsed() const { return colorsUsed_; }
  void SetColorsUsed(int n) { colorsUsed_ = n < 0 ? 0 : n > 256 ? 256 : n; }

  // The colour index (1, 4, 8 bits) or the packed 0x00BBGGRR colour (24,
  // 32 bits) at (x, y); 0 outside the image.
  uint32_t RawPixel(int x, int y) const;
  // The colour at (x, y) as 0x00BBGGRR, through the table for indexed
  // pixels (black for an index past the colours used); 0 outside.
  uint32_t Pixel(int x, int y) const;

  // The transparent colour (0x00BBGGRR) of a bitmap drawn with a key
  // colour, and whether it is used. Copied with the bitmap; Create keeps it.
  bool Transparent = false;
  uint32_t TransparentColor = 0;

  // A top-down 24-bit copy.
  Bitmap24 ToBitmap24() const;
  // A 24-bit bottom-up copy of a top-down bitmap.
  static TDibBitmap FromBitmap24(const Bitmap24& bmp);

private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  int width_ = 0;
  int height_ = 0;
  int bpp_ = 0;
  size_t stride_ = 0;
  int colorsUsed_ = 0;
  std::array<TRGBQuad, 256> table_{};
  // Zeroed on allocation by the system, so untouched pages cost nothing.
  std::unique_ptr<uint8_t[], Free> bits_;
};
