// An image as three planes of 32-bit floats (red, green, blue; 0 to 1 for a
// bitmap's 0 to 255). Edge detection and circle counting work on it.
//
// The planes are stored row by row: the value of column x, row y of a plane
// is at index y * Width + x (see Index()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bitmap24.h"

class TImageMatrix {
public:
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<float> R;
  std::vector<float> G;
  std::vector<float> B;

  TImageMatrix() = default;
  TImageMatrix(int width, int height) { Allocate(width, height); }

  // Sets the size and allocates the three planes (all values 0). Throws
  // std::length_error for a negative size or one over the bitmap caps.
  void Allocate(int width, int height);
  // Allocates to the bitmap's size; R = byte 2 / 255, G = byte 1 / 255,
  // B = byte 0 / 255.
  void LoadFromBitmap(const Bitmap24& bmp);
  // Writes every value as floor(v * 255 + 0.5) limited to 0 .. 255, red to
  // byte 2, green to byte 1, blue to byte 0. An empty bitmap is first sized
  // to the matrix; a non-empty bitmap smaller than the matrix receives the
  // part that overlaps it.
  void SaveToBitmap(Bitmap24& bmp) const;
  // Sets the three planes at (x, y); ignored outside the matrix.
  void SetPixel(int x, int y, float r, float g, float b);
  // Sets R, G and B at (x, y) to v; ignored outside the matrix.
  void SetValue(int x, int y, float v);

  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
  size_t Index(int x, int y) const { return size_t(y) * size_t(Width) + size_t(x); }
  size_t Size() const { return size_t(Width) * size_t(Height); }
  bool Empty() const { return Width <= 0 || Height <= 0; }

  float& Red(int x, int y) { return R[Index(x, y)]; }
  float Red(int x, int y) const { return R[Index(x, y)]; }
  float& Green(int x, int y) { return G[Index(x, y)]; }
  float Green(int x, int y) const { return G[Index(x, y)]; }
  float& Blue(int x, int y) { return B[Index(x, y)]; }
  float Blue(int x, int y) const { return B[Index(x, y)]; }
};

// Memory for large working planes, not initialised. Large blocks are
// aligned so that the system can back them with huge pages: image planes
// are touched page by page on first use, and with small pages that costs
// as much as the filtering itself. AllocateLarge throws std::bad_alloc.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* p);

template <class T> class TLargeBuffer {
public:
  TLargeBuffer() = default;
  explicit TLargeBuffer(size_t n) : p_(static_cast<T*>(AllocateLarge(n * sizeof(T)))), n_(n) {}
  ~TLargeBuffer() { FreeLarge(p_); }
  TLargeBuffer(const TLargeBuffer&) = delete;
  TLargeBuffer& operator=(const TLargeBuffer&) = delete;
  TLargeBuffer(TLargeBuffer&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; o.n_ = 0; }
  TLargeBuffer& operator=(TLargeBuffer&& o) noexcept {
    if (this != &o) {
      FreeLarge(p_);
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  T* get() const { return p_; }
  size_t size() const { return n_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
  size_t n_ = 0;
};

// The byte a matrix value becomes in a bitmap: floor(v * 255 + 0.5), limited
// to 0 .. 255 (NaN gives 0).
uint8_t MatrixValueToByte(float v);
