// Screen-point buffer of shape drawing (see GisShapeDrawBuf.h).
#include "engine/vector/GisShapeDrawBuf.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"

namespace {

// Truncation is toward zero, so -2.7 becomes -2. A NaN fails the first test and also gets
// -2147483000.
int32_t clampTrunc(double v) {
  // Shapes are cut to a window of a few thousand pixels before conversion;
  // a far point is held at the int range rather than overflowing.
  if (!(v > -2147483000.0)) return -2147483000;
  if (v > 2147483000.0) return 2147483000;
  return static_cast<int32_t>(std::trunc(v));
}

bool isPolygon(const TGIS_Shape& shape) {
  return shape.getShapeType() == gisShapeTypePolygon;
}

}  // namespace

void TGIS_DrawTransform::checkZoom() const {
  if (!(Zoom > 0)) throw EAbort();
}

TPoint TGIS_DrawTransform::toScreen(const TGIS_Point& p) const {
  // Example: Zoom 2, ExtentXMin 100, ViewportX 0 and X = 110.7 give trunc(21.4) = 21 before the
  // origin and print offsets. y is measured down from ExtentYMax, so a larger map Y gives a
  // smaller screen y.
  return {clampTrunc((p.X - ExtentXMin - ViewportX) * Zoom) + OriginX + PrintOffsetX,
          clampTrunc((ExtentYMax - ViewportY - p.Y) * Zoom) + OriginY + PrintOffsetY};
}

void TGIS_DrawBuffer::sizeFor(const TGIS_Shape& shape) {
  size_t points = static_cast<size_t>(std::max<int32_t>(shape.GetNumPoints(), 0));
  size_t parts = static_cast<size_t>(std::max<int32_t>(shape.GetNumParts(), 0));
  DrawPoints.resize(points);
  DrawPartSizes.resize(parts);
  // Flags are cleared for every part, while point and size entries keep their old values until
  // overwritten. Negative counts size the arrays to 0.
  DrawPartFlags.assign(parts, 0);
}

int32_t GisThinPart(const TGIS_Shape& shape, int32_t part, const TGIS_DrawTransform& tr,
                    int32_t tolerance, TPoint* out) {
  tr.checkZoom();
  const int32_t size = shape.GetPartSize(part);
  if (size <= 0) return 0;
  int32_t kept = 0;
  TPoint last{};
  for (int32_t i = 0; i < size; ++i) {
    TPoint p = tr.toScreen(shape.GetPoint(part, i));
    // The first and last points skip the test, so a part keeps at least one point, or two once it
    // has two. Example: last kept (10, 10), next (12, 11), distance 3: dropped at tolerance 3,
    // kept at 2.
    if (i != 0 && i != size - 1) {
      int64_t d = std::llabs(static_cast<int64_t>(p.X) - last.X) +
                  std::llabs(static_cast<int64_t>(p.Y) - last.Y);
      if (d <= tolerance) continue;
    }
    out[kept++] = p;
    last = p;
  }
  return kept;
}

int32_t GisThinPartLimited(const TGIS_Shape& shape, int32_t part, const TGIS_DrawTransform& tr,
                           int32_t tolerance, TPoint* out) {
  int32_t t = tolerance;
  int32_t kept;
  do {
    kept = GisThinPart(shape, part, tr, t, out);
    // Each pass thins the whole part again from the shape's points, one unit more tolerant. out
    // holds only the last pass.
    ++t;
  } while (kept >= GisDrawPointsLimit);
  return kept;
}

bool GisPrepareDrawBuf(const TGIS_Shape& shape, const TGIS_DrawTransform& tr, int32_t tolerance,
                       TGIS_DrawBuffer& buf, int32_t& parts) {
  tr.checkZoom();
  const bool polygon = isPolygon(shape);
  // The buffer only grows, so after shapes of varied size it keeps the largest arrays.
  if (buf.DrawPoints.size() < static_cast<size_t>(std::max(shape.GetNumPoints(), 0)) ||
      buf.DrawPartSizes.size() < static_cast<size_t>(std::max(shape.GetNumParts(), 0)))
    buf.sizeFor(shape);
  size_t start = 0;
  parts = 0;
  bool filled = false;
  for (int32_t i = 0; i < shape.GetNumParts(); ++i) {
    // Parts without points are skipped and the rest packed: buffer part k is the k-th non-empty
    // shape part, its points following those kept for earlier parts.
    if (shape.GetPartSize(i) <= 0) continue;
    int32_t kept = GisThinPartLimited(shape, i, tr, tolerance, buf.DrawPoints.data() + start);
    buf.DrawPartSizes[static_cast<size_t>(parts)] = kept;
    if (polygon) {
      buf.DrawPartFlags[static_cast<size_t>(parts)] = 1;
      filled = true;
    }
    ++parts;
    start += static_cast<size_t>(kept);
  }
  return filled;
}

bool GisPrepareDrawBufPart(const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                           int32_t tolerance, int32_t part, TGIS_DrawBuffer& buf, int32_t& count) {
  tr.checkZoom();
  count = 0;
  if (part < 0 || part >= shape.GetNumParts()) return false;
  size_t size = static_cast<size_t>(std::max(shape.GetPartSize(part), 0));
  if (buf.DrawPoints.size() < size) buf.DrawPoints.resize(size);
  // Polygons take one thinning pass without the limit loop and return false. An arc part with no
  // points also returns false, with count 0.
  if (isPolygon(shape)) {
    count = GisThinPart(shape, part, tr, tolerance, buf.DrawPoints.data());
    return false;
  }
  if (size == 0) return false;
  count = GisThinPartLimited(shape, part, tr, tolerance, buf.DrawPoints.data());
  return true;
}
