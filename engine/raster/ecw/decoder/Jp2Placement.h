// Where a JPEG 2000 file places itself on the ground: the GeoJP2 box (a
// GeoTIFF of one pixel in a uuid box) or, without one, the GMLJP2 box (a
// RectifiedGrid in an association box), as other readers of JP2 files
// take them. Only north-up placements are read: a rotated or sheared grid
// leaves the file unplaced.
#ifndef CC_JP2_PLACEMENT_H
#define CC_JP2_PLACEMENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace jp2 {

struct Placement {
  bool placed = false;
  double originX = 0, originY = 0;  // the top-left corner of the top-left pixel
  double cellX = 1, cellY = 1;      // cellY is negative for a north-up image
  uint8_t units = 4;                // 1 metres, 2 degrees, 3 feet, 4 unknown, 5 US survey feet
};

// Reads n bytes at an offset of the file; false when they are not there.
using ReadAt = std::function<bool(uint64_t offset, void* buffer, size_t n)>;

// The placement of a JP2 file of the given size read through `read`; an
// unplaced result for a raw codestream, a file without either box or boxes
// that do not hold a north-up grid.
Placement ReadPlacement(const ReadAt& read, uint64_t size);

// The parts, for tests: a GeoTIFF held in memory, and a GML text.
Placement PlacementOfGeoTiff(const uint8_t* data, size_t n);
Placement PlacementOfGml(const std::string& xml);

}  // namespace jp2

#endif
