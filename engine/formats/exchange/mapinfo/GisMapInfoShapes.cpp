/*
 * Helpers shared by the MIF and TAB readers. GisMapInfoSetGeometry packs parsed parts into the
 * shape byte layout and rebuilds the shape from it, reusing the caller's scratch buffer. The
 * remaining functions turn MapInfo pen, brush and colour values into the engine's drawing
 * parameters.
 */
#include "engine/formats/exchange/mapinfo/GisMapInfoShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShapeBytes.h"

void GisMapInfoSetGeometry(TGIS_Shape& shape, const std::vector<std::vector<TGIS_Point>>& parts, int32_t uid,
                           TGIS_LayerVectorContract* layer, std::vector<uint8_t>& scratch) {
  using gis_shape_bytes::wr32;
  using gis_shape_bytes::wrf;
  static_assert(sizeof(TGIS_Point) == GIS_SHAPE_POINT_SIZE);
  // A point shape takes only the first vertex of the first non-empty part. With no vertices at
  // all, the shape is recreated empty.
  if (shape.getShapeType() == gisShapeTypePoint) {
    for (const auto& part : parts)
      if (!part.empty()) {
        scratch.resize(GIS_SHAPE_POINT_SIZE);
        std::memcpy(scratch.data(), &part[0], GIS_SHAPE_POINT_SIZE);
        shape.Recreate(nullptr, {scratch.data(), scratch.size()}, false, uid, layer);
        return;
      }
    shape.Recreate(nullptr, {}, false, uid, layer);
    return;
  }
  const bool polygon = shape.getShapeType() == gisShapeTypePolygon;
  size_t points = 0, count = 0;
  // First pass sizes the buffer: each non-empty part counts once, plus one extra vertex for every
  // polygon ring whose ends differ. Example: an open 4-vertex ring gives points 5 and count 1.
  for (const auto& part : parts) {
    if (part.empty()) continue;
    ++count;
    points += part.size();
    if (polygon && !GisIsSamePoint(part.front(), part.back())) ++points;
  }
  if (count == 0) {
    shape.Recreate(nullptr, {}, false, uid, layer);
    return;
  }
  // Keeps the vertex block's byte size within int32, the width of the counts written below.
  if (points > size_t(INT32_MAX) / GIS_SHAPE_POINT_SIZE) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, "", 0);
  // Layout: the header (box, part count, point count), then one int32 start index per part, then
  // the vertices.
  const size_t head = GIS_SHAPE_PARTS_HEADER + 4 * count;
  scratch.assign(head + GIS_SHAPE_POINT_SIZE * points, 0);
  uint8_t* h = scratch.data();
  // Inverted extremes, so the first vertex stored sets all four sides.
  TGIS_Extent box{1e308, 1e308, -1e308, -1e308};
  size_t at = 0, k = 0;
  auto put = [&](const TGIS_Point& p) {
    std::memcpy(h + head + GIS_SHAPE_POINT_SIZE * at++, &p, GIS_SHAPE_POINT_SIZE);
    box.XMin = std::min(box.XMin, p.X);
    box.YMin = std::min(box.YMin, p.Y);
    box.XMax = std::max(box.XMax, p.X);
    box.YMax = std::max(box.YMax, p.Y);
  };
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // Part offsets are vertex indices into the vertex block, not byte offsets. A second part after
    // a closed 5-vertex ring starts at 5.
    wr32(h + GIS_SHAPE_PARTS_HEADER + 4 * k++, int32_t(at));
    for (const TGIS_Point& p : part) put(p);
    if (polygon && !GisIsSamePoint(part.front(), part.back())) put(part.front());
  }
  wrf(h, box.XMin);
  wrf(h + 8, box.YMin);
  wrf(h + 16, box.XMax);
  wrf(h + 24, box.YMax);
  // The box occupies bytes 0–31, followed by the part count and the point count.
  wr32(h + 32, int32_t(count));
  wr32(h + 36, int32_t(points));
  shape.Recreate(nullptr, {scratch.data(), scratch.size()}, false, uid, layer);
}

TGIS_ParamsSectionVector& GisMapInfoOwnParams(TGIS_Shape& shape) {
  shape.setLocalParams(true);
  return *shape.getParamsEx();
}

TColor GisMapInfoColor(uint32_t rgb) {
  // Swaps the red and blue byte positions. MapInfo 0xFF0000 (red) becomes TColor 0x0000FF.
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return TColor(r | g << 8 | b << 16);
}

int32_t GisMapInfoPenWidthPixels(int32_t pixels) { return -pixels; }

// One tenth of a point is 2 twips: 10 tenths give 20, and 0 is raised to 1.
int32_t GisMapInfoPenWidthPoints(int32_t tenthsOfPoint) {
  // twips: 1440 to the inch, 72 points to the inch
  return std::max(1, int32_t(std::lround(tenthsOfPoint / 10.0 * 1440.0 / 72.0)));
}

void GisMapInfoApplyPenPattern(TGIS_ParamsLine& line, int32_t pattern) {
  switch (pattern) {
    case 2: line.setStyle(psSolid); break;
    case 3: case 4: case 10: line.setStyle(psDot); break;
    case 5: line.setStyle(psDash); break;
    case 14: case 15: case 23: case 25: line.setStyle(psDashDot); break;
    case 20: case 21: case 24: line.setStyle(psDashDotDot); break;
    case 193:
      line.setWidth(30);
      line.setOutlineWidth(1);
      break;
    default: break;
  }
}

// Only patterns 1–8 have an area style; for any other pattern the caller's style is left as it
// was.
bool GisMapInfoBrushPattern(int32_t pattern, TBrushStyle& style) {
  switch (pattern) {
    case 1: style = bsClear; return true;
    case 2: style = bsSolid; return true;
    case 3: style = bsHorizontal; return true;
    case 4: style = bsVertical; return true;
    case 5: style = bsBDiagonal; return true;
    case 6: style = bsFDiagonal; return true;
    case 7: style = bsCross; return true;
    case 8: style = bsDiagCross; return true;
    default: return false;
  }
}
