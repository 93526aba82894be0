// Shared by the fuzz targets of the geometry readers (WKT, WKB, GDO): a
// shape that was read is written in every encoding and read back. Polygons
// go through the topology's repair as in the engine; input it cannot repair
// ends in its error ("Shape can not be fixed").
//
// Each target's options file turns libFuzzer's entropic schedule off: its
// bookkeeping (InputCorpus::UpdateFeatureFrequency, for every coverage
// feature of every run) took 66 % of a WKB run, 57 % of a GDO run and
// 17 % of a WKT run, libFuzzer's own time, not the readers'.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisShape.h"

namespace codec_fuzz {
// The repair of polygons reads every coordinate: a shape holding one that is
// not finite (which the readers take, and the repair of a ring too small to
// matter never reads) may read back as the engine's error once written.
inline bool notFinite(const TGIS_Shape& s) {
  if (s.getShapeType() != gisShapeTypePolygon) return false;
  for (int32_t p = 0; p < s.GetNumParts(); ++p)
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) {
      const TGIS_Point q = s.GetPoint(p, i);
      if (!std::isfinite(q.X) || !std::isfinite(q.Y)) return true;
    }
  return false;
}

// What the WKB writer makes reads back, or its repair ends in the engine's
// refusal: near-degenerate rings, repaired once, may not be repairable again.
inline void readsBack(const TGIS_Shape& s, const std::vector<uint8_t>& wkb) {
  static const std::string cantBeFixed = EGIS_Exception(GIS_RS_ERR_TOPOLOGY_CANTBEFIXED, "", 0).Message();
  try {
    GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{});
  } catch (const EGIS_Exception& e) {
    if (e.Message() != cantBeFixed && !notFinite(s)) abort();
  }
}

// Writes the shape in every encoding and reads each back.
inline void again(const TGIS_Shape& s) {
  const std::string wkt = GisExportToWKT(s);
  const auto wkb = GisExportToWKB(s);
  const auto gdo = GisExportToGDO(s);
  // What the writers make always reads back; a text may hold a NaN, which
  // the WKT reader refuses by design.
  if (!wkb.empty()) readsBack(s, wkb);
  if (!gdo.empty()) GisCreateShapeFromGDO(gdo);
  GisCreateShapeFromWKT(wkt);
  (void)GisExportToVAR(s);
}
}  // namespace codec_fuzz

