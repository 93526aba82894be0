// Where a JPEG 2000 file says it lies (its GeoJP2 and GMLJP2 boxes), over
// any bytes: the box walk, the embedded GeoTIFF and the GML text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/raster/ecw/decoder/Jp2Placement.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const jp2::Placement p = jp2::ReadPlacement(
      [&](uint64_t at, void* buffer, size_t n) {
        if (at > size || n > size - at) return false;
        std::memcpy(buffer, data + at, n);
        return true;
      },
      size);
  const jp2::Placement g = jp2::PlacementOfGml(std::string(reinterpret_cast<const char*>(data), size));
  const jp2::Placement t = jp2::PlacementOfGeoTiff(data, size);
  return (p.placed && g.placed && t.placed) ? 0 : 0;
}
