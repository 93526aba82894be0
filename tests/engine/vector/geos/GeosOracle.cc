// Geometric operations against GEOS (C API) on seeded random shapes:
// area, length, centroid, distance, project / interpolate, rectangle clip
// area and Douglas-Peucker simplification.
//
// Shapes: star-shaped polygons (jittered angles, random radii, so the rings
// are simple) with a star-shaped hole well inside the outer ring, and
// random walks as lines. Tolerances are relative to the shape's size (about
// 100 units): sums of a few hundred products of coordinates round to about
// 1e-13 of their size, so 1e-9 relative leaves wide room while still
// catching any wrong term.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>

#include "engine/vector/GisShape.h"
#include "GeosSupport.h"

namespace {

using namespace geos_oracle;

constexpr double REL = 1e-9;
constexpr int ROUNDS = 300;

// The context with a WKT reader of its own.
struct GeosWkt : Geos {
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  ~GeosWkt() { GEOSWKTReader_destroy_r(h, reader); }
};

std::string ringText(const TGIS_Shape& s, int32_t part) {
  std::string t = "(";
  for (int32_t i = 0; i < s.GetPartSize(part); ++i) {
    const TGIS_Point p = s.GetPoint(part, i);
    t += (i ? "," : "") + num(p.X) + " " + num(p.Y);
  }
  return t + ")";
}

std::string wkt(const TGIS_Shape& s) {
  std::string t;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) t += (p ? "," : "") + ringText(s, p);
  if (s.getShapeType() == gisShapeTypePolygon) return "POLYGON(" + t + ")";
  if (s.GetNumParts() == 1) return "LINESTRING" + t;
  return "MULTILINESTRING(" + t + ")";
}

Geom read(GeosWkt& g, const std::string& text) {
  return Geom(GEOSWKTReader_read_r(g.h, g.reader, text.c_str()), GeomDeleter{g.h});
}

std::unique_ptr<TGIS_Shape> starPolygon(std::mt19937_64& rng, bool hole) {
  std::uniform_real_distribution<double> u(0, 1);
  const double cx = 100 * u(rng) - 50, cy = 100 * u(rng) - 50;
  auto s = GisCreateShape(gisShapeTypePolygon);
  auto ring = [&](double rmin, double rmax, bool clockwise) {
    // Jittered even angles: no gap reaches 2 pi / 3, so the ring keeps the
    // centre well inside (at least rmin / 2 from every edge).
    const int n = 6 + int(u(rng) * 40);
    std::vector<double> a(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) a[size_t(i)] = (i + 0.9 * u(rng)) / n * 2 * std::numbers::pi;
    if (clockwise) std::reverse(a.begin(), a.end());
    s->AddPart();
    for (double t : a) {
      const double r = rmin + (rmax - rmin) * u(rng);
      s->AddPoint({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
  };
  ring(20, 60, true);
  if (hole) ring(2, 8, false);
  return s;
}

std::unique_ptr<TGIS_Shape> randomWalk(std::mt19937_64& rng, int n, double minStep) {
  std::uniform_real_distribution<double> u(0, 1);
  auto s = GisCreateShape(gisShapeTypeArc);
  s->AddPart();
  TGIS_Point p{100 * u(rng), 100 * u(rng)};
  s->AddPoint(p);
  for (int i = 1; i < n; ++i) {
    const double a = u(rng) * 2 * std::numbers::pi, d = minStep + 10 * u(rng);
    p = {p.X + d * std::cos(a), p.Y + d * std::sin(a)};
    s->AddPoint(p);
  }
  return s;
}

}  // namespace

TEST(GeosOracle, AreaLengthCentroid) {
  GeosWkt g;
  std::mt19937_64 rng(7001);
  for (int k = 0; k < ROUNDS; ++k) {
    auto s = starPolygon(rng, k % 2 == 1);
    Geom gg = read(g, wkt(*s));
    ASSERT_TRUE(gg);
    double area = 0, length = 0, cx = 0, cy = 0;
    GEOSArea_r(g.h, gg.get(), &area);
    GEOSLength_r(g.h, gg.get(), &length);
    Geom c(GEOSGetCentroid_r(g.h, gg.get()), GeomDeleter{g.h});
    GEOSGeomGetX_r(g.h, c.get(), &cx);
    GEOSGeomGetY_r(g.h, c.get(), &cy);
    EXPECT_NEAR(s->Area(), area, REL * area) << k;
    EXPECT_NEAR(s->Length(), length, REL * length) << k;
    const TGIS_Point mc = s->Centroid();
    EXPECT_NEAR(mc.X, cx, REL * 100) << k;
    EXPECT_NEAR(mc.Y, cy, REL * 100) << k;
    auto line = randomWalk(rng, 2 + k % 50, 0.1);
    Geom gl = read(g, wkt(*line));
    GEOSLength_r(g.h, gl.get(), &length);
    EXPECT_NEAR(line->Length(), length, REL * length) << k;
  }
}

TEST(GeosOracle, DistanceToLinesAndOutsidePoints) {
  GeosWkt g;
  std::mt19937_64 rng(7002);
  std::uniform_real_distribution<double> u(-150, 150);
  for (int k = 0; k < ROUNDS; ++k) {
    auto line = randomWalk(rng, 2 + k % 30, 0.1);
    auto poly = starPolygon(rng, false);
    Geom gl = read(g, wkt(*line)), gp = read(g, wkt(*poly));
    for (int j = 0; j < 10; ++j) {
      const TGIS_Point p{u(rng), u(rng)};
      Geom pt = read(g, "POINT(" + num(p.X) + " " + num(p.Y) + ")");
      double want = 0;
      GEOSDistance_r(g.h, gl.get(), pt.get(), &want);
      EXPECT_NEAR(line->Distance(p, 0), want, 1e-9) << k;
      GEOSDistance_r(g.h, gp.get(), pt.get(), &want);
      // Inside points are reported nearer than the edge by design; GEOS says 0.
      if (want > 0) {
        EXPECT_NEAR(poly->Distance(p, 0), want, 1e-9) << k;
      } else {
        EXPECT_TRUE(GisIsPointInsidePolygon(p, poly.get()) || poly->Distance(p, 0) < 1e-9);
      }
    }
    // Shape to shape, for disjoint pairs.
    auto other = starPolygon(rng, false);
    Geom go = read(g, wkt(*other));
    double want = 0;
    GEOSDistance_r(g.h, gp.get(), go.get(), &want);
    EXPECT_NEAR(poly->Distance2Shape(other.get()), want, 1e-9) << k;
  }
}

// Multipoints measured against lines, polygons and other multipoints: the
// distance of the nearest of their points, never of the gaps between them.
TEST(GeosOracle, DistanceOfMultiPoints) {
  GeosWkt g;
  std::mt19937_64 rng(7005);
  std::uniform_real_distribution<double> u(-150, 150);
  auto multipoint = [&](int n) {
    auto s = GisCreateShape(gisShapeTypeMultiPoint);
    s->AddPart();
    std::string t;
    for (int i = 0; i < n; ++i) {
      const TGIS_Point p{u(rng), u(rng)};
      s->AddPoint(p);
      t += (i ? ",(" : "(") + num(p.X) + " " + num(p.Y) + ")";
    }
    return std::make_pair(std::move(s), "MULTIPOINT(" + t + ")");
  };
  for (int k = 0; k < ROUNDS; ++k) {
    auto [mp, text] = multipoint(2 + k % 7);
    Geom gm = read(g, text);
    auto line = randomWalk(rng, 2 + k % 20, 0.1);
    auto poly = starPolygon(rng, false);
    auto [other, otherText] = multipoint(1 + k % 4);
    const std::pair<const TGIS_Shape*, std::string> against[] = {
        {line.get(), wkt(*line)}, {poly.get(), wkt(*poly)}, {other.get(), otherText}};
    for (const auto& [shape, shapeText] : against) {
      Geom gs = read(g, shapeText);
      double want = 0;
      GEOSDistance_r(g.h, gm.get(), gs.get(), &want);
      EXPECT_NEAR(mp->Distance2Shape(shape), want, 1e-9) << k << " " << shapeText;
      EXPECT_NEAR(shape->Distance2Shape(mp.get()), want, 1e-9) << k << " " << shapeText;
    }
  }
}

TEST(GeosOracle, ProjectAndInterpolate) {
  GeosWkt g;
  std::mt19937_64 rng(7003);
  std::uniform_real_distribution<double> u(-50, 150);
  for (int k = 0; k < ROUNDS; ++k) {
    auto s = randomWalk(rng, 2 + k % 40, 0.5);
    auto* arc = static_cast<TGIS_ShapeArc*>(s.get());
    Geom gl = read(g, wkt(*s));
    const double total = arc->Length();
    for (int j = 0; j < 10; ++j) {
      const double d = total * (j / 9.0);
      Geom gp(GEOSInterpolate_r(g.h, gl.get(), d), GeomDeleter{g.h});
      double x, y;
      GEOSGeomGetX_r(g.h, gp.get(), &x);
      GEOSGeomGetY_r(g.h, gp.get(), &y);
      const TGIS_Point p = arc->GetPointOnLine(d, 0, -1);
      EXPECT_NEAR(p.X, x, 1e-9) << k << " " << j;
      EXPECT_NEAR(p.Y, y, 1e-9) << k << " " << j;
      // Project a point near the line: the distance along it. Where two
      // places are equally near, both answers are right; compare the points.
      const TGIS_Point q{u(rng), u(rng)};
      Geom gq = read(g, "POINT(" + num(q.X) + " " + num(q.Y) + ")");
      const double along = GEOSProject_r(g.h, gl.get(), gq.get());
      int32_t side, where;
      double dist;
      const double mine = arc->GetDistanceOnLine(q, side, where, dist, -1);
      double near = 0;
      GEOSDistance_r(g.h, gl.get(), gq.get(), &near);
      EXPECT_NEAR(dist, near, 1e-9) << k;
      if (std::fabs(mine - along) > 1e-7) {
        const TGIS_Point a = arc->GetPointOnLine(mine, 0, -1), b = arc->GetPointOnLine(along, 0, -1);
        EXPECT_NEAR(std::hypot(a.X - q.X, a.Y - q.Y), std::hypot(b.X - q.X, b.Y - q.Y), 1e-9) << k;
      }
    }
  }
}

TEST(GeosOracle, RectangleClipArea) {
  GeosWkt g;
  std::mt19937_64 rng(7004);
  std::uniform_real_distribution<double> u(-80, 80), w(5, 90);
  int compared = 0;
  for (int k = 0; k < ROUNDS * 2; ++k) {
    auto s = starPolygon(rng, k % 2 == 1);
    Geom gg = read(g, wkt(*s));
    const double x = u(rng), y = u(rng);
    const TGIS_Extent e{x, y, x + w(rng), y + w(rng)};
    Geom gc(GEOSClipByRect_r(g.h, gg.get(), e.XMin, e.YMin, e.XMax, e.YMax), GeomDeleter{g.h});
    ASSERT_TRUE(gc);
    double want = 0;
    GEOSArea_r(g.h, gc.get(), &want);
    auto c = s->GetIntersect(e);
    const double mine = c ? c->Area() : 0;
    EXPECT_NEAR(mine, want, 1e-9 * (e.XMax - e.XMin) * (e.YMax - e.YMin)) << k;
    if (c) {
      const TGIS_Extent ce = c->getExtent();
      EXPECT_GE(ce.XMin, e.XMin);
      EXPECT_LE(ce.XMax, e.XMax);
      EXPECT_GE(ce.YMin, e.YMin);
      EXPECT_LE(ce.YMax, e.YMax);
    }
    ++compared;
  }
  EXPECT_EQ(compared, ROUNDS * 2);
}

TEST(GeosOracle, RectangleClipLength) {
  // Lines: the pieces inside the rectangle have GEOS's length (a random walk
  // almost never runs along the border, where this clip drops the segment).
  GeosWkt g;
  std::mt19937_64 rng(7006);
  std::uniform_real_distribution<double> u(0, 100), w(5, 60);
  for (int k = 0; k < ROUNDS; ++k) {
    auto s = randomWalk(rng, 2 + k % 60, 0.1);
    Geom gl = read(g, wkt(*s));
    const double x = u(rng), y = u(rng);
    const TGIS_Extent e{x, y, x + w(rng), y + w(rng)};
    Geom gc(GEOSClipByRect_r(g.h, gl.get(), e.XMin, e.YMin, e.XMax, e.YMax), GeomDeleter{g.h});
    ASSERT_TRUE(gc);
    double want = 0;
    GEOSLength_r(g.h, gc.get(), &want);
    auto c = s->GetIntersect(e);
    EXPECT_NEAR(c ? c->Length() : 0, want, 1e-9 * (1 + want)) << k;
    if (c) {
      EXPECT_EQ(c->GetNumParts(), GEOSGetNumGeometries_r(g.h, gc.get())) << k;
    }
  }
}

TEST(GeosOracle, DouglasPeuckerSimplification) {
  // Steps longer than the tolerance, so the radial pre-pass keeps every
  // point and both sides run plain Douglas-Peucker: the same vertices.
  GeosWkt g;
  std::mt19937_64 rng(7005);
  for (int k = 0; k < ROUNDS; ++k) {
    const double tol = 0.5 + (k % 7);
    auto s = randomWalk(rng, 3 + k % 200, tol * 1.01);
    Geom gl = read(g, wkt(*s));
    Geom gs(GEOSSimplify_r(g.h, gl.get(), tol), GeomDeleter{g.h});
    ASSERT_TRUE(gs);
    auto r = s->Simplify(tol, true);
    ASSERT_TRUE(r.Owned);
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.h, gs.get());
    unsigned int n = 0;
    GEOSCoordSeq_getSize_r(g.h, seq, &n);
    ASSERT_EQ(r->GetNumPoints(), int32_t(n)) << k;
    for (unsigned int i = 0; i < n; ++i) {
      double x, y;
      GEOSCoordSeq_getX_r(g.h, seq, i, &x);
      GEOSCoordSeq_getY_r(g.h, seq, i, &y);
      EXPECT_EQ(r->GetPoint(0, int32_t(i)).X, x) << k;
      EXPECT_EQ(r->GetPoint(0, int32_t(i)).Y, y) << k;
    }
  }
}
