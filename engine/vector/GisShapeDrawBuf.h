// The screen-point buffer that shapes fill before drawing: map points turned
// into screen pixels, thinned by Manhattan distance, part after part, and
// each part kept below GisDrawPointsLimit points by drawing it again with a
// growing tolerance. One buffer serves every shape of a viewer, so nothing
// is allocated per point once it has grown to the largest shape.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/GisTypes.h"

class TGIS_Shape;

// The largest number of points handed to the canvas for one part.
inline constexpr int32_t GisDrawPointsLimit = 729;

// The viewer's map-to-screen conversion without view rotation:
// x = trunc((X - ExtentXMin - ViewportX) * Zoom) + OriginX + PrintOffsetX,
// y = trunc((ExtentYMax - ViewportY - Y) * Zoom) + OriginY + PrintOffsetY.
struct TGIS_DrawTransform {
  double Zoom = 1;
  double ExtentXMin = 0;
  double ExtentYMax = 0;
  double ViewportX = 0;
  double ViewportY = 0;
  int32_t OriginX = 0;
  int32_t OriginY = 0;
  int32_t PrintOffsetX = 0;
  int32_t PrintOffsetY = 0;

  // Raises EAbort (the silent abort) when Zoom is not above 0.
  void checkZoom() const;
  TPoint toScreen(const TGIS_Point& p) const;
};

struct TGIS_DrawBuffer {
  std::vector<TPoint> DrawPoints;
  std::vector<int32_t> DrawPartSizes;
  std::vector<uint8_t> DrawPartFlags;

  // Sizes the arrays for a shape (its point and part counts).
  void sizeFor(const TGIS_Shape& shape);
};

// Thins one part of a shape into out (room for the part's size): the first
// and last points stay, any other only when its Manhattan distance to the
// last kept one is above tolerance. Returns the number of points kept.
int32_t GisThinPart(const TGIS_Shape& shape, int32_t part, const TGIS_DrawTransform& tr,
                    int32_t tolerance, TPoint* out);

// The same, again with tolerance + 1, + 2 ... while GisDrawPointsLimit or
// more points remain.
int32_t GisThinPartLimited(const TGIS_Shape& shape, int32_t part, const TGIS_DrawTransform& tr,
                           int32_t tolerance, TPoint* out);

// Fills the buffer with all parts that have points (arcs and polygons);
// parts receives the number of parts filled. For polygons each filled ring
// is flagged and the result is true when one was filled; arcs give false.
bool GisPrepareDrawBuf(const TGIS_Shape& shape, const TGIS_DrawTransform& tr, int32_t tolerance,
                       TGIS_DrawBuffer& buf, int32_t& parts);

// Fills the buffer from its start with one part. Arcs: the limit loop,
// false for a part without points. Polygons: one pass, result false.
bool GisPrepareDrawBufPart(const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                           int32_t tolerance, int32_t part, TGIS_DrawBuffer& buf, int32_t& count);
