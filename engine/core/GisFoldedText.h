// Texts compared and hashed without regard to ASCII case, eight bytes at a
// time: the lower-case letters of a whole word made upper-case at once (no
// branch per byte), the last bytes of a text in fixed-size loads that
// overlap rather than a copy of a length known only at run time (which the
// compiler makes a call). Shared by GisSameText and the ini file's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace cc::folded {

constexpr uint64_t kOnes = 0x0101010101010101ull;

// Bit 7 of each byte of x from lo to hi (ASCII bytes, lo <= hi < 0x80),
// every other bit clear: a byte b of at most 0x7F with b + (0x80 - lo)
// from 0x80 up and b + (0x7F - hi) below it; no sum carries into the next
// byte.
inline uint64_t bytesWithin(uint64_t x, char lo, char hi) {
  const uint64_t low7 = x & (0x7F * kOnes);
  const uint64_t atLeastLo = low7 + uint64_t(0x80 - lo) * kOnes;
  const uint64_t aboveHi = low7 + uint64_t(0x7F - hi) * kOnes;
  return atLeastLo & ~aboveHi & ~x & (0x80 * kOnes);
}

// The word with its ASCII lower-case letters made upper-case (bytes from
// 0x80 up stay).
inline uint64_t foldWord(uint64_t x) { return x ^ (bytesWithin(x, 'a', 'z') >> 2); }

inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline uint32_t load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The n (at most 8) bytes at p, zeros after them.
inline uint64_t wordAt(const char* p, size_t n) {
  if (n == 8) return load8(p);
  if (n >= 4) return load4(p) | (uint64_t(load4(p + n - 4)) << (8 * (n - 4)));
  if (n == 0) return 0;
  return uint64_t(uint8_t(p[0])) | (uint64_t(uint8_t(p[n / 2])) << (8 * (n / 2))) |
         (uint64_t(uint8_t(p[n - 1])) << (8 * (n - 1)));
}

// Equal without regard to ASCII case.
inline bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8)
    if (foldWord(load8(a.data() + i)) != foldWord(load8(b.data() + i))) return false;
  const size_t rest = a.size() - i;
  return rest == 0 || foldWord(wordAt(a.data() + i, rest)) == foldWord(wordAt(b.data() + i, rest));
}

}  // namespace cc::folded
