// Rounding helpers of the symbol units: doubles to 32-bit integers without
// undefined behaviour (saturated; not-a-number gives 0) and saturated sums.
#pragma once

#include <cmath>
#include <cstdint>

// Nearest integer, halves to even.
inline int32_t GisRoundSat(double v) {
  if (!(v == v)) return 0;
  v = std::nearbyint(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

inline int32_t GisTruncSat(double v) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The sum, or the bound it passes: only a positive b passes the upper one.
// The overflow is the processor's flag, not two comparisons of a 64-bit sum
// (this runs for every point of a symbol drawn at every anchor).
inline int32_t GisAddSat(int32_t a, int32_t b) {
  int32_t s;
  if (__builtin_add_overflow(a, b, &s)) return b > 0 ? INT32_MAX : INT32_MIN;
  return s;
}
