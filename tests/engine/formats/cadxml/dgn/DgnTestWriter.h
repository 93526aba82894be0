// Test-side writers of design files: version 7 elements (DGN-order
// integers, VAX doubles, display headers, linkages) and version 8 element
// runs (little-endian elements, zlib streams with their 16-byte prefix),
// laid out as the layer reads them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/raster/GisZLibEx.h"

namespace dgn_test {

using Bytes = std::vector<uint8_t>;

inline void Dgn32(Bytes& b, int32_t v) {
  const uint32_t u = uint32_t(v);
  b.push_back(uint8_t(u >> 16));
  b.push_back(uint8_t(u >> 24));
  b.push_back(uint8_t(u));
  b.push_back(uint8_t(u >> 8));
}
inline void Word(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// An IEEE double as a VAX D-float (the bits the reader turns back).
inline void Vax(Bytes& b, double d) {
  if (d == 0) {
    b.insert(b.end(), 8, 0);
    return;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  const uint32_t ihi = uint32_t(bits >> 32), ilo = uint32_t(bits);
  const uint32_t sign = ihi & 0x80000000u;
  const uint32_t e = ((ihi >> 20) & 0x7FF) - 894;
  const uint32_t hi = sign | (e << 23) | ((ihi & 0xFFFFF) << 3) | (ilo >> 29);
  const uint32_t lo = (ilo & 0x1FFFFFFF) << 3;
  Dgn32(b, int32_t(hi));
  Dgn32(b, int32_t(lo));
}

// Version 7 file builder.
struct V7 {
  Bytes file;
  bool is3D = false;

  explicit V7(bool threeD = false) : is3D(threeD) {}

  // An element: header (level, type, complex and deleted bits, words) and
  // the bytes from element offset 4 on (padded to whole words).
  void Element(int type, int level, Bytes body, bool complex = false, bool deleted = false) {
    if (body.size() % 2) body.push_back(0);
    const size_t words = body.size() / 2;
    file.push_back(uint8_t((level & 0x3F) | (complex ? 0x80 : 0)));
    file.push_back(uint8_t((type & 0x7F) | (deleted ? 0x80 : 0)));
    file.push_back(uint8_t(words));
    file.push_back(uint8_t(words >> 8));
    file.insert(file.end(), body.begin(), body.end());
  }
  // The display header, element offsets 4-35: range (unsigned, offset by
  // 2^31), graphic group, linkage offset word, properties, symbology and
  // colour.
  static Bytes Display(int color, int weight = 0, int style = 0, uint16_t props = 0, uint16_t attrOffsetWords = 0,
                       int32_t lo = 0, int32_t hi = 0) {
    Bytes b;
    for (int32_t v : {lo, lo, 0, hi, hi, 0}) Dgn32(b, int32_t(uint32_t(v) ^ 0x80000000u));
    Word(b, 0);
    Word(b, attrOffsetWords);
    Word(b, props);
    b.push_back(uint8_t((weight << 3) | (style & 7)));
    b.push_back(uint8_t(color));
    return b;
  }
  void Point(Bytes& b, int32_t x, int32_t y, int32_t z = 0) const {
    Dgn32(b, x);
    Dgn32(b, y);
    if (is3D) Dgn32(b, z);
  }
  // Design file header: 10 UORs per sub-unit, 100 sub-units per master
  // (scale 1/1000), origin in UORs. Its header bytes are the file's
  // signature: 08 09 FE 02 (C8 for a 3-D file: level 8, 766 words).
  void Header(double originX = 0, double originY = 0) {
    Bytes b(1532, 0);
    Bytes v;
    Dgn32(v, 10);
    Dgn32(v, 100);
    std::memcpy(&b[1112 - 4], v.data(), 8);
    b[1120 - 4] = 'M';
    b[1121 - 4] = 'U';
    b[1122 - 4] = 'S';
    b[1123 - 4] = 'U';
    Bytes o;
    Vax(o, originX);
    Vax(o, originY);
    std::memcpy(&b[1240 - 4], o.data(), 16);
    Element(9, 8, b);
    if (is3D) file[file.size() - 1536] = 0xC8;
  }
  void Line(int level, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int color = 3, bool complex = false) {
    Bytes b = Display(color, 0, 0, 0, 0, std::min(x0, x1), std::max(y0, y1));
    Point(b, x0, y0);
    Point(b, x1, y1);
    Element(3, level, b, complex);
  }
  void Poly(int type, int level, const std::vector<std::pair<int32_t, int32_t>>& pts, bool complex = false,
            uint16_t count = 0xFFFF) {
    Bytes b = Display(1);
    Word(b, count == 0xFFFF ? uint16_t(pts.size()) : count);
    for (auto [x, y] : pts) Point(b, x, y);
    Element(type, level, b, complex);
  }
  void End() { file.push_back(0xFF), file.push_back(0xFF); }
};

// Version 8 element: type, flags, level, the graphic block (properties,
// style, weight, colour) for graphic elements, then the body.
inline Bytes V8Element(int type, int32_t level, const Bytes& body, bool graphic = true, uint16_t props = 0,
                       int32_t style = 0, int32_t weight = 0, int32_t color = 0) {
  Bytes e(graphic ? 108 : 36, 0);
  auto put16 = [&](size_t at, uint16_t v) { e[at] = uint8_t(v), e[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, int32_t v) { std::memcpy(&e[at], &v, 4); };
  put16(4, uint16_t(type));
  put16(6, graphic ? 0x1000 : 0);
  put32(16, level);
  if (graphic) {
    put16(44, props);
    put32(48, style);
    put32(52, weight);
    put32(56, color);
  }
  e.insert(e.end(), body.begin(), body.end());
  if (e.size() % 2) e.push_back(0);
  put32(8, int32_t((e.size() - 4) / 2));
  return e;
}
inline void Le32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
inline void Le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void F64(Bytes& b, double v) {
  uint8_t t[8];
  std::memcpy(t, &v, 8);
  b.insert(b.end(), t, t + 8);
}
// A stream of "Dgn^Nm" or "Dgn^G": 16 bytes of prefix, then zlib data.
inline Bytes V8Stream(const Bytes& run) {
  Bytes z;
  ZCompress(run.data(), int64_t(run.size()), z);
  Bytes out(16, 0);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}
// The model header stream (zlib from its first byte): origin and UORs per
// master unit.
inline Bytes V8ModelHeader(double ox, double oy, double oz, double uors) {
  Bytes h(4332, 0);
  std::memcpy(&h[4212], &ox, 8);
  std::memcpy(&h[4220], &oy, 8);
  std::memcpy(&h[4228], &oz, 8);
  std::memcpy(&h[4324], &uors, 8);
  Bytes z;
  ZCompress(h.data(), int64_t(h.size()), z);
  return z;
}

}  // namespace dgn_test
