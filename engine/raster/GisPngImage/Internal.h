// Shared pieces of the PNG codec's source files.
#pragma once

#include <cstdint>
#include <string>

#include "engine/raster/GisPngImage.h"

namespace png_internal {

inline constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

inline uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

template <class E>
[[noreturn]] void RaiseError(const std::string& text) {
  throw E(text);
}

// Reads exactly n bytes or raises EPngUnexpectedEnd.
void ReadExact(TStream& stream, void* buffer, int64_t n);
// Bytes left in the stream after its position; -1 when the stream cannot tell.
int64_t Remaining(TStream& stream);

// Whether the colour type and bit depth make a pair the codec decodes.
bool ValidColorDepth(uint32_t colorType, uint32_t bitDepth);
// Bytes of a run of n pixels (0 for an unknown colour type).
uint64_t BytesForPixels(uint64_t n, uint8_t colorType, uint8_t bitDepth);
// zlib text of a result for the decompression message ("data error (-3)").
std::string ZlibResultText(int code);

inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Adam7 passes.
inline constexpr int kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr int kColStart[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr int kRowInc[7] = {8, 8, 8, 4, 4, 2, 2};
inline constexpr int kColInc[7] = {8, 8, 4, 4, 2, 2, 1};

}  // namespace png_internal
