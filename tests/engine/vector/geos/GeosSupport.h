// Set-up shared by the GEOS oracle programs: a GEOS context that keeps its
// messages to itself, an owning geometry pointer, and the engine-side ring
// helpers the comparisons are built from.
#pragma once

#include <geos_c.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"

namespace geos_oracle {

inline void quiet(const char*, void*) {}

// A GEOS context whose notices and errors are not printed: the oracles
// look at results, and invalid inputs are part of the tables.
struct Geos {
  GEOSContextHandle_t h;
  Geos() {
    h = GEOS_init_r();
    GEOSContext_setNoticeMessageHandler_r(h, quiet, nullptr);
    GEOSContext_setErrorMessageHandler_r(h, quiet, nullptr);
  }
  ~Geos() { GEOS_finish_r(h); }
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;
};

struct GeomDeleter {
  GEOSContextHandle_t h;
  void operator()(GEOSGeometry* g) const {
    if (g) GEOSGeom_destroy_r(h, g);
  }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;
using Ring = std::vector<TGIS_Point>;

// A coordinate that reads back to the same double.
inline std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Signed area (counter-clockwise positive), taken about the first point so
// that large coordinates do not cancel.
inline double signedArea(const Ring& r) {
  if (r.empty()) return 0;
  const TGIS_Point o = r.front();
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const TGIS_Point p{r[i].X - o.X, r[i].Y - o.Y};
    const TGIS_Point q{r[(i + 1) % r.size()].X - o.X, r[(i + 1) % r.size()].Y - o.Y};
    a += p.X * q.Y - q.X * p.Y;
  }
  return a / 2;
}

// Rings of a shape without their closing points.
inline std::vector<Ring> rings(const TGIS_Shape& s) {
  std::vector<Ring> out;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    Ring r;
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) r.push_back(s.GetPoint(p, i));
    if (r.size() > 1 && GisIsSamePoint(r.front(), r.back())) r.pop_back();
    out.push_back(r);
  }
  return out;
}

// An engine polygon of the rings as given (no reordering, no repair).
inline std::unique_ptr<TGIS_Shape> polygon(const std::vector<Ring>& rs) {
  auto s = GisCreateShape(gisShapeTypePolygon);
  auto* p = static_cast<TGIS_ShapePolygon*>(s.get());
  for (const Ring& r : rs) {
    s->AddPart();
    for (const TGIS_Point& q : r) p->AddPointUnconditional(q);
  }
  return s;
}

}  // namespace geos_oracle
