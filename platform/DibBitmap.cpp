/*
 * Implements the plane buffer and the bitmap. Storage comes from calloc and is freed with free.
 * Copies first size the target's storage, then copy the bytes. Pixel reads decode each depth from
 * image rows, which ScanLine maps onto bottom-up storage. Conversion to and from Bitmap24 goes row
 * by row through ScanLine, so the vertical flip happens there.
 */
#include "platform/DibBitmap.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/Limits.h"

TPlaneBuffer& TPlaneBuffer::operator=(const TPlaneBuffer& o) {
  if (this == &o) return *this;
  // Allocate throws before it replaces data_, so a failed copy keeps the old bytes; a zero-size
  // source clears the buffer and the memcpy is skipped.
  Allocate(o.size_);
  if (size_) std::memcpy(data_.get(), o.data_.get(), size_);
  return *this;
}

void TPlaneBuffer::Allocate(size_t n) {
  if (n == 0) {
    Clear();
    return;
  }
  std::unique_ptr<uint8_t[], Free> p(static_cast<uint8_t*>(std::calloc(n, 1)));
  if (!p) throw std::bad_alloc();
  data_ = std::move(p);
  size_ = n;
}

TDibBitmap& TDibBitmap::operator=(const TDibBitmap& other) {
  if (this == &other) return *this;
  Transparent = other.Transparent;
  TransparentColor = other.TransparentColor;
  // An empty source still passes on its colour table and colours used, though it has no pixels.
  if (other.Empty()) {
    Clear();
    table_ = other.table_;
    colorsUsed_ = other.colorsUsed_;
    return *this;
  }
  // Create gives this bitmap the same stride and height as the source, so other.ImageSize() bytes
  // fit exactly.
  Create(other.width_, other.height_, other.bpp_);
  std::memcpy(bits_.get(), other.bits_.get(), other.ImageSize());
  table_ = other.table_;
  colorsUsed_ = other.colorsUsed_;
  return *this;
}

void TDibBitmap::Create(int width, int height, int bitsPerPixel) {
  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 &&
      bitsPerPixel != 32)
    throw std::invalid_argument("unsupported bitmap depth " + std::to_string(bitsPerPixel));
  // The product is taken in 64 bits so that a size such as 70000 x 70000 reaches the cap check
  // instead of overflowing int.
  if (width < 1 || height < 1 || int64_t(width) * height > cc::limits::MaxPicturePixels)
    throw std::length_error("invalid bitmap size " + std::to_string(width) + " x " +
                            std::to_string(height));
  // Width 10 at 24 bits gives (240 + 31) / 32 = 8 words, so 32 bytes per row.
  const uint64_t stride = StrideFor(width, bitsPerPixel);
  const uint64_t bytes = stride * uint64_t(height);
  if (bytes > cc::limits::MaxPictureFileBytes)
    throw std::length_error("bitmap too large: " + std::to_string(width) + " x " +
                            std::to_string(height));
  // The buffer goes into a local first, so a throw leaves the old image in place.
  std::unique_ptr<uint8_t[], Free> bits(static_cast<uint8_t*>(std::calloc(size_t(bytes), 1)));
  if (!bits) throw std::bad_alloc();
  bits_ = std::move(bits);
  width_ = width;
  height_ = height;
  bpp_ = bitsPerPixel;
  stride_ = size_t(stride);
  table_.fill(TRGBQuad{});
  colorsUsed_ = 0;
}

void TDibBitmap::Clear() {
  bits_.reset();
  width_ = height_ = bpp_ = 0;
  stride_ = 0;
  colorsUsed_ = 0;
  table_.fill(TRGBQuad{});
}

uint32_t TDibBitmap::RawPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = ScanLine(y);
  switch (bpp_) {
    // The most significant bit comes first: x = 10 reads byte 1 and shifts by 7 - 2 = 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // An even x is the high nibble.
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8: return row[x];
    case 24: {
      const uint8_t* p = row + size_t(x) * 3;
      // Pixels are stored blue, green, red, so p[2] is red.
      return Bitmap24::RGB(p[2], p[1], p[0]);
    }
    default: {
      const uint8_t* p = row + size_t(x) * 4;
      // The fourth byte of a 32-bit pixel is ignored.
      return Bitmap24::RGB(p[2], p[1], p[0]);
    }
  }
}

uint32_t TDibBitmap::Pixel(int x, int y) const {
  const uint32_t v = RawPixel(x, y);
  if (bpp_ > 8 || x < 0 || y < 0 || x >= width_ || y >= height_) return v;
  // Indexes past the colours used read as black; 24- and 32-bit values return before the table is
  // used.
  if (int(v) >= colorsUsed_) return 0;
  const TRGBQuad& q = table_[v];
  return Bitmap24::RGB(q.Red, q.Green, q.Blue);
}

Bitmap24 TDibBitmap::ToBitmap24() const {
  Bitmap24 out;
  if (Empty()) return out;
  out.SetSize(width_, height_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* s = ScanLine(y);
    uint8_t* d = out.ScanLine(y);
    if (bpp_ == 24) {
      // Bitmap24 rows hold blue, green, red like 24-bit rows here, so a row copies as is.
      std::memcpy(d, s, size_t(width_) * 3);
    } else if (bpp_ == 32) {
      for (int x = 0; x < width_; ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      for (int x = 0; x < width_; ++x, d += 3) {
        const uint32_t c = Pixel(x, y);
        // In 0x00BBGGRR blue is the high byte, so it is written first, matching the stored byte
        // order.
        d[0] = uint8_t(c >> 16), d[1] = uint8_t(c >> 8), d[2] = uint8_t(c);
      }
    }
  }
  return out;
}

TDibBitmap TDibBitmap::FromBitmap24(const Bitmap24& bmp) {
  TDibBitmap out;
  if (bmp.Empty()) return out;
  out.Create(bmp.Width(), bmp.Height(), 24);
  for (int y = 0; y < bmp.Height(); ++y)
    std::memcpy(out.ScanLine(y), bmp.ScanLine(y), size_t(bmp.Width()) * 3);
  return out;
}
