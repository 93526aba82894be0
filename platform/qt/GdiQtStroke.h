// Outlines of polygons with a solid one-pixel pen written straight into a
// 32-bit picture. The pixels are the painter's own for an aliased cosmetic
// pen without transform (its fixed-point line walk, the joints and the
// pixels it drops or adds between segments), so a polygon filled by the
// painter and outlined here looks exactly as one the painter drew whole,
// at a fraction of the cost for the many small polygons of a map.
#pragma once

#include "platform/Gdi.h"

#include <cstddef>
#include <cstdint>

namespace gdi {

struct StrokeTarget {
  uint32_t* Bits = nullptr;  // first pixel of the picture
  ptrdiff_t Stride = 0;      // pixels per row
  int32_t Width = 0, Height = 0;
  Rect Clip;                 // pixels outside are left alone (inside the picture)
};

// The closed outline of the ring of points (the last point joined back to
// the first), in the colour (0xAARRGGBB as stored).
void StrokeClosedPolygon(const StrokeTarget& t, const Point* pts, size_t count, uint32_t colour);

}  // namespace gdi
