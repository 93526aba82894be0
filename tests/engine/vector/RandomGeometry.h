// Seeded random shapes of every kind for the encoding round trips: points,
// multipoints, lines of one or several parts, and polygons of one ring, with
// holes, and of several islands (each perhaps with holes). Rings are
// star-shaped around their centre (jittered angles, random radii), so they
// are simple; outer rings run clockwise and holes counter-clockwise, each
// hole well inside its island, islands apart from each other, and the rings
// are listed island by island (outer ring, then its holes), which is the
// order a multipolygon reads back in. Coordinates are full doubles.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/vector/GisShape.h"

namespace random_geometry {

// A closed star-shaped ring of n vertices around (cx, cy).
inline std::vector<TGIS_Point> starRingOf(std::mt19937_64& rng, double cx, double cy, double rmin, double rmax,
                                          int n, bool clockwise) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<TGIS_Point> ring;
  for (int i = 0; i < n; ++i) {
    const double a = (i + 0.8 * u(rng)) * 2 * std::numbers::pi / n;
    const double r = rmin + (rmax - rmin) * u(rng);
    ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  if (clockwise) std::reverse(ring.begin(), ring.end());
  ring.push_back(ring.front());
  return ring;
}

// The same with minVertices .. minVertices + 9 vertices. With at least 8
// vertices no gap between neighbours exceeds 81 degrees, so the ring holds
// the circle of radius rmin * cos(40.5 deg) > 0.75 rmin.
inline std::vector<TGIS_Point> starRing(std::mt19937_64& rng, double cx, double cy, double rmin,
                                        double rmax, bool clockwise, int minVertices = 3) {
  std::uniform_int_distribution<int> nd(minVertices, minVertices + 9);
  const int n = nd(rng);
  return starRingOf(rng, cx, cy, rmin, rmax, n, clockwise);
}

// Kinds: 0 point, 1 multipoint, 2 line, 3 multi-part line, 4 polygon,
// 5 polygon with holes, 6 several islands.
inline constexpr int KINDS = 7;

inline std::unique_ptr<TGIS_Shape> make(std::mt19937_64& rng, int kind) {
  std::uniform_real_distribution<double> coord(-1e6, 1e6);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> small(1, 12);
  const double cx = coord(rng), cy = coord(rng);
  auto walk = [&](TGIS_Shape& s) {
    double x = cx, y = cy;
    const int n = 1 + small(rng);
    s.AddPart();
    for (int i = 0; i < n; ++i) {
      s.AddPoint({x, y});
      x += 100 * (u(rng) - 0.5) + 1e-3;
      y += 100 * (u(rng) - 0.5);
    }
  };
  auto addRing = [](TGIS_Shape& s, const std::vector<TGIS_Point>& ring) {
    s.AddPart();
    for (const auto& p : ring) s.AddPoint(p);
  };
  auto island = [&](TGIS_Shape& s, double x, double y, int holes) {
    addRing(s, starRing(rng, x, y, 60, 100, true, 8));
    // Holes within 42 of the centre, inside the outer ring, apart from each other.
    for (int h = 0; h < holes; ++h) {
      const double a = h * 2 * std::numbers::pi / std::max(holes, 1);
      const double d = holes == 1 ? 0 : 30;
      addRing(s, starRing(rng, x + d * std::cos(a), y + d * std::sin(a), 4, 12, false));
    }
  };
  switch (kind) {
    case 0: {
      auto s = GisCreateShape(gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({cx, cy});
      return s;
    }
    case 1: {
      auto s = GisCreateShape(gisShapeTypeMultiPoint);
      s->AddPart();
      for (int i = small(rng); i > 0; --i) s->AddPoint({coord(rng), coord(rng)});
      return s;
    }
    case 2:
    case 3: {
      auto s = GisCreateShape(gisShapeTypeArc);
      const int parts = kind == 2 ? 1 : 2 + small(rng) % 3;
      for (int p = 0; p < parts; ++p) walk(*s);
      return s;
    }
    case 4: {
      auto s = GisCreateShape(gisShapeTypePolygon);
      island(*s, cx, cy, 0);
      return s;
    }
    case 5: {
      auto s = GisCreateShape(gisShapeTypePolygon);
      island(*s, cx, cy, 1 + small(rng) % 3);
      return s;
    }
    default: {
      auto s = GisCreateShape(gisShapeTypePolygon);
      const int n = 2 + small(rng) % 3;
      for (int k = 0; k < n; ++k) island(*s, cx + 300 * k, cy, small(rng) % 3);
      return s;
    }
  }
}

using Parts = std::vector<std::vector<std::pair<double, double>>>;

inline Parts partsOf(const TGIS_Shape& s) {
  Parts r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) {
      const TGIS_Point q = s.GetPoint(p, i);
      r.back().emplace_back(q.X, q.Y);
    }
  }
  return r;
}

}  // namespace random_geometry
