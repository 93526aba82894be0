// Little-endian reads and writes at any address: shape records inside a
// mapped file are not aligned, so every value goes through memcpy.
#pragma once

#include <cstdint>
#include <cstring>

namespace gis_shape_bytes {

inline int32_t rd32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void wr32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline double rdf(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void wrf(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

}  // namespace gis_shape_bytes
