// A polygon shape of the given rings, each ring a part, its points added
// as they stand (no duplicate dropped), or closed first when asked.
#pragma once

#include <memory>
#include <vector>

#include "engine/vector/GisShape.h"

namespace shape_test {

inline std::unique_ptr<TGIS_Shape> PolygonOf(const std::vector<std::vector<TGIS_Point>>& rings,
                                             bool close = false) {
  auto s = GisCreateShape(gisShapeTypePolygon);
  auto* p = static_cast<TGIS_ShapePolygon*>(s.get());
  for (const auto& r : rings) {
    s->AddPart();
    for (const TGIS_Point& q : r) p->AddPointUnconditional(q);
    if (close && !r.empty()) p->AddPointUnconditional(r.front());
  }
  return s;
}

}  // namespace shape_test
