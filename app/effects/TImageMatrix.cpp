/*
 * Allocates large uninitialised working memory and moves images between 24-bit bitmaps and the
 * float planes of TImageMatrix. LoadFromBitmap sizes the matrix through Allocate, then maps every
 * byte through a 256-entry table. SaveToBitmap rounds each value back with MatrixValueToByte, so a
 * byte loaded and then saved comes back unchanged.
 */
#include "app/effects/TImageMatrix.h"

#include "app/effects/Teffects.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

void* AllocateLarge(size_t bytes) {
  constexpr size_t kHuge = size_t(2) << 20;
  void* p = nullptr;
  // Blocks of 1 MiB or more are rounded up to whole 2 MiB units and aligned to 2 MiB, e.g. 3 MiB
  // becomes 4 MiB.
  if (bytes >= kHuge / 2) {
    // Rounding up would overflow size_t here.
    if (bytes > SIZE_MAX - kHuge) throw std::bad_alloc();
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    p = std::aligned_alloc(kHuge, rounded);
#ifdef MADV_HUGEPAGE
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    // Asking for at least 1 byte keeps a zero-byte request from being taken as a failed
    // allocation.
    p = std::malloc(bytes ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void FreeLarge(void* p) { std::free(p); }

void TImageMatrix::Allocate(int width, int height) {
  if (width < 0 || height < 0) throw std::length_error("Invalid matrix size");
  if (width > Bitmap24::MaxSide || height > Bitmap24::MaxSide ||
      int64_t(width) * height > Bitmap24::MaxPixels)
    throw std::length_error("Matrix too large");
  const size_t n = size_t(width) * size_t(height);
  // Replace rather than resize, so that the old planes are released first.
  R = std::vector<float>();
  G = std::vector<float>();
  B = std::vector<float>();
  R.assign(n, 0.0f);
  G.assign(n, 0.0f);
  B.assign(n, 0.0f);
  Width = width;
  Height = height;
}

void TImageMatrix::LoadFromBitmap(const Bitmap24& bmp) {
  // Negative bitmap sides become 0, so an empty bitmap gives an empty matrix instead of an
  // exception.
  Allocate(std::max(bmp.Width(), 0), std::max(bmp.Height(), 0));
  float lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = float(double(i) / 255.0);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* p = bmp.ScanLine(y);
    const size_t row = Index(0, y);
    for (int x = 0; x < Width; ++x, p += 3) {
      B[row + x] = lut[p[0]];
      G[row + x] = lut[p[1]];
      R[row + x] = lut[p[2]];
    }
  }
}

uint8_t MatrixValueToByte(float v) {
  const double t = std::floor(double(v) * 255.0 + 0.5);
  // The negated test also sends NaN to 0. For example, v = 0.5 gives floor(128.0) = 128.
  if (!(t > 0.0)) return 0;
  if (t >= 255.0) return 255;
  return uint8_t(t);
}

void TImageMatrix::SaveToBitmap(Bitmap24& bmp) const {
  if (bmp.Empty() && !Empty()) bmp.SetSize(Width, Height);
  // Only the overlap of matrix and bitmap is written.
  const int w = std::min(Width, bmp.Width()), h = std::min(Height, bmp.Height());
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    const size_t row = Index(0, y);
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = MatrixValueToByte(B[row + x]);
      p[1] = MatrixValueToByte(G[row + x]);
      p[2] = MatrixValueToByte(R[row + x]);
    }
  }
}

void TImageMatrix::SetPixel(int x, int y, float r, float g, float b) {
  if (!Contains(x, y)) return;
  const size_t i = Index(x, y);
  R[i] = r;
  G[i] = g;
  B[i] = b;
}

void TImageMatrix::SetValue(int x, int y, float v) { SetPixel(x, y, v, v, v); }

void TEffects::BitmapToMatrix(const Bitmap24& bmp, TImageMatrix& matrix) { matrix.LoadFromBitmap(bmp); }

void TEffects::MatrixToBitmap(const TImageMatrix& matrix, Bitmap24& bmp) { matrix.SaveToBitmap(bmp); }
