// A 64-bit print of a run of bytes, taken as they stream by (pieces of any
// size give the print of the whole): two bytes runs of the same length
// that differ anywhere, also only in the order of their parts, have
// different prints but by a chance of about 2^-64. Not a cryptographic
// digest: it tells a file from the one read before, not from a forgery.
// About half an instruction a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

class GisBytePrint {
public:
  void Add(const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total_ += count;
    if (held_ > 0) {
      const size_t n = count < kBlock - held_ ? count : kBlock - held_;
      std::memcpy(hold_ + held_, p, n);
      held_ += n;
      p += n;
      count -= n;
      if (held_ < kBlock) return;
      block(hold_);
      held_ = 0;
    }
    for (; count >= kBlock; p += kBlock, count -= kBlock) block(p);
    std::memcpy(hold_, p, count);
    held_ = count;
  }
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
  uint64_t Value() const {
    uint8_t last[kBlock] = {};
    std::memcpy(last, hold_, held_);
    uint64_t h = state_;
    h = mix(h ^ load(last) ^ kA, load(last + 8) ^ kB);
    return mix(h ^ total_, kC);
  }
  void Reset() { *this = GisBytePrint(); }
  static uint64_t Of(std::string_view bytes) {
    GisBytePrint p;
    p.Add(bytes);
    return p.Value();
  }

private:
  static constexpr size_t kBlock = 16;
  static constexpr uint64_t kA = 0xa0761d6478bd642full, kB = 0xe7037ed1a0b428dbull, kC = 0x8ebc6af09c88c6e3ull;
  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  // The two halves of the 128-bit product folded.
  static uint64_t mix(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
  }
  void block(const uint8_t* p) { state_ = mix(state_ ^ load(p) ^ kA, load(p + 8) ^ kB); }

  uint64_t state_ = 0x589965cc75374cc3ull;
  uint64_t total_ = 0;
  uint8_t hold_[kBlock] = {};
  size_t held_ = 0;
};
