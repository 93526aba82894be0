// Polygons filled with a solid colour and outlined with a solid one-pixel
// pen, written straight into a 32-bit picture. The pixels are the
// painter's own for aliased drawing without transform: the fill samples
// pixel centres with its fixed-point edges, the outline follows its
// cosmetic pen's line walk, with the joints and the pixels it drops or adds
// between segments. So a polygon drawn here looks exactly as one the
// painter drew, at a fraction of the cost for the many small polygons of a
// map, where the painter spends more in setting up than in pixels.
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

// The inside of the ring (winding or odd-even rule) in the colour; false,
// with nothing drawn, when the ring reaches out of the clip rectangle.
bool FillPolygon(const StrokeTarget& t, const Point* pts, size_t count, bool winding,
                 uint32_t colour);

}  // namespace gdi
