// Overlays against GEOS (C API): intersection, union, difference and
// symmetrical difference of a table of hand-made cases and of seeded random
// polygons with small integer coordinates, and the union of a list.
//
// Each result is checked twice: its area (outer rings clockwise, holes
// counter-clockwise, so the area is minus the signed sum) against GEOS's
// within 1e-9 of the area, and its shape: the rings, combined even-odd by
// GEOS, must leave no area against GEOS's result. Inputs that GEOS holds
// invalid (figure eight, zero-area rings) are repaired by GEOS MakeValid
// for its side only; the engine takes them as they are. Every operation
// must end within a time bound.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "GeosSupport.h"

namespace {

using namespace geos_oracle;

constexpr double REL = 1e-9;
constexpr double ABS = 1e-9;
constexpr double OP_SECONDS = 5.0;

double engineArea(const TGIS_Shape* s) {
  if (!s) return 0;
  double a = 0;
  for (const Ring& r : rings(*s)) a -= signedArea(r);
  return a;
}

Geom ringPolygon(Geos& g, const Ring& r) {
  if (r.size() < 3) return Geom(GEOSGeom_createEmptyPolygon_r(g.h), GeomDeleter{g.h});
  GEOSCoordSequence* cs = GEOSCoordSeq_create_r(g.h, static_cast<unsigned>(r.size() + 1), 2);
  for (size_t i = 0; i <= r.size(); ++i) {
    const TGIS_Point& p = r[i % r.size()];
    GEOSCoordSeq_setXY_r(g.h, cs, static_cast<unsigned>(i), p.X, p.Y);
  }
  GEOSGeometry* lr = GEOSGeom_createLinearRing_r(g.h, cs);
  Geom poly(GEOSGeom_createPolygon_r(g.h, lr, nullptr, 0), GeomDeleter{g.h});
  if (GEOSisValid_r(g.h, poly.get()) == 1) return poly;
  return Geom(GEOSMakeValid_r(g.h, poly.get()), GeomDeleter{g.h});
}

// The rings of a shape combined even-odd: what the engine's shape covers.
Geom evenOdd(Geos& g, const TGIS_Shape* s) {
  Geom acc(GEOSGeom_createEmptyPolygon_r(g.h), GeomDeleter{g.h});
  if (!s) return acc;
  for (const Ring& r : rings(*s)) {
    Geom rp = ringPolygon(g, r);
    acc.reset(GEOSSymDifference_r(g.h, acc.get(), rp.get()));
  }
  return acc;
}

Ring coords(Geos& g, const GEOSGeometry* ring) {
  const GEOSCoordSequence* cs = GEOSGeom_getCoordSeq_r(g.h, ring);
  unsigned n = 0;
  GEOSCoordSeq_getSize_r(g.h, cs, &n);
  Ring r;
  for (unsigned i = 0; i + 1 < n; ++i) {
    double x, y;
    GEOSCoordSeq_getXY_r(g.h, cs, i, &x, &y);
    r.push_back({x, y});
  }
  return r;
}

// A GEOS (multi)polygon as engine rings: outer rings clockwise, holes
// counter-clockwise.
std::vector<Ring> fromGeos(Geos& g, const GEOSGeometry* geom) {
  std::vector<Ring> out;
  const int n = GEOSGetNumGeometries_r(g.h, geom);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(g.h, geom, i);
    if (GEOSGeomTypeId_r(g.h, p) != GEOS_POLYGON || GEOSisEmpty_r(g.h, p)) continue;
    Ring outer = coords(g, GEOSGetExteriorRing_r(g.h, p));
    if (signedArea(outer) > 0) std::reverse(outer.begin(), outer.end());
    out.push_back(outer);
    for (int k = 0; k < GEOSGetNumInteriorRings_r(g.h, p); ++k) {
      Ring hole = coords(g, GEOSGetInteriorRingN_r(g.h, p, k));
      if (signedArea(hole) < 0) std::reverse(hole.begin(), hole.end());
      out.push_back(hole);
    }
  }
  return out;
}

Geom geosOp(Geos& g, const GEOSGeometry* a, const GEOSGeometry* b, int op) {
  switch (op) {
    case 0:
      return Geom(GEOSUnion_r(g.h, a, b), GeomDeleter{g.h});
    case 1:
      return Geom(GEOSIntersection_r(g.h, a, b), GeomDeleter{g.h});
    case 2:
      return Geom(GEOSDifference_r(g.h, a, b), GeomDeleter{g.h});
    default:
      return Geom(GEOSSymDifference_r(g.h, a, b), GeomDeleter{g.h});
  }
}

const char* OP_NAMES[] = {"union", "intersection", "difference", "symdiff"};

// Runs the four operations on a pair and compares with GEOS.
void checkPair(Geos& g, const std::vector<Ring>& ra, const std::vector<Ring>& rb,
               const std::string& name) {
  auto a = polygon(ra);
  auto b = polygon(rb);
  Geom ga = evenOdd(g, a.get());
  Geom gb = evenOdd(g, b.get());
  for (int op = 0; op < 4; ++op) {
    SCOPED_TRACE(name + " " + OP_NAMES[op]);
    TGIS_Topology t;
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<TGIS_Shape> r;
    ASSERT_NO_THROW(r = t.Combine(a.get(), b.get(), false, static_cast<TGIS_TopologyCombineType>(op)));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, OP_SECONDS);
    Geom expect = geosOp(g, ga.get(), gb.get(), op);
    ASSERT_TRUE(expect);
    double ea = 0;
    GEOSArea_r(g.h, expect.get(), &ea);
    const double ours = engineArea(r.get());
    EXPECT_NEAR(ours, ea, REL * std::max(ea, 1.0) + ABS);
    Geom mine = evenOdd(g, r.get());
    Geom diff(GEOSSymDifference_r(g.h, mine.get(), expect.get()), GeomDeleter{g.h});
    double da = 0;
    if (diff) GEOSArea_r(g.h, diff.get(), &da);
    EXPECT_LE(da, REL * std::max(ea, 1.0) + ABS);
  }
}

Ring rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};  // clockwise
}

Ring ccw(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// A random polygon with small integer coordinates: the union of a few
// integer rectangles (holes, shared and collinear edges), or a star of
// integer points around a centre (kept only when GEOS holds it valid).
std::vector<Ring> randomPolygon(Geos& g, std::mt19937_64& rng, int span) {
  std::uniform_int_distribution<int> c(0, span);
  if (rng() % 2 == 0) {
    Geom acc(GEOSGeom_createEmptyPolygon_r(g.h), GeomDeleter{g.h});
    const int k = 2 + static_cast<int>(rng() % 5);
    for (int i = 0; i < k; ++i) {
      int x0 = c(rng), x1 = c(rng), y0 = c(rng), y1 = c(rng);
      if (x0 == x1) ++x1;
      if (y0 == y1) ++y1;
      Geom r = ringPolygon(g, rect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)));
      acc.reset(GEOSUnion_r(g.h, acc.get(), r.get()));
    }
    return fromGeos(g, acc.get());
  }
  for (;;) {
    const int n = 3 + static_cast<int>(rng() % 10);
    const double cx = span / 2.0, cy = span / 2.0;
    std::vector<std::pair<double, TGIS_Point>> pts;
    for (int i = 0; i < n; ++i) {
      const TGIS_Point p{double(c(rng)), double(c(rng))};
      pts.push_back({std::atan2(p.Y - cy, p.X - cx), p});
    }
    std::sort(pts.begin(), pts.end(), [](auto& x, auto& y) { return x.first > y.first; });
    Ring r;
    for (auto& q : pts) r.push_back(q.second);
    GEOSCoordSequence* cs = GEOSCoordSeq_create_r(g.h, static_cast<unsigned>(r.size() + 1), 2);
    for (size_t i = 0; i <= r.size(); ++i)
      GEOSCoordSeq_setXY_r(g.h, cs, static_cast<unsigned>(i), r[i % r.size()].X, r[i % r.size()].Y);
    Geom poly(GEOSGeom_createPolygon_r(g.h, GEOSGeom_createLinearRing_r(g.h, cs), nullptr, 0),
              GeomDeleter{g.h});
    double area = 0;
    GEOSArea_r(g.h, poly.get(), &area);
    if (GEOSisValid_r(g.h, poly.get()) == 1 && area > 0) {
      if (signedArea(r) > 0) std::reverse(r.begin(), r.end());
      return {r};
    }
  }
}

}  // namespace

TEST(TopologyGeosOracle, CaseTable) {
  Geos g;
  const Ring sq = rect(0, 0, 4, 4);
  const Ring eight{{0, 0}, {0, 2}, {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 0}};
  struct Case {
    const char* name;
    std::vector<Ring> a, b;
  } cases[] = {
      {"disjoint", {sq}, {rect(10, 10, 12, 12)}},
      {"touching corner", {sq}, {rect(4, 4, 6, 6)}},
      {"touching edge part", {sq}, {rect(4, 1, 6, 3)}},
      {"shared edge", {sq}, {rect(4, 0, 8, 4)}},
      {"overlapping", {sq}, {rect(2, 2, 6, 6)}},
      {"crossing bars", {rect(0, 1, 5, 2)}, {rect(1, 0, 2, 5)}},
      {"nested", {sq}, {rect(1, 1, 3, 3)}},
      {"nested touching", {sq}, {rect(0, 1, 2, 3)}},
      {"hole", {sq, ccw(rect(1, 1, 3, 3))}, {rect(2, 2, 6, 6)}},
      {"fills hole", {sq, ccw(rect(1, 1, 3, 3))}, {rect(1, 1, 3, 3)}},
      {"inside hole", {sq, ccw(rect(1, 1, 3, 3))}, {rect(1.5, 1.5, 2.5, 2.5)}},
      {"identical", {sq}, {sq}},
      {"identical with holes", {sq, ccw(rect(1, 1, 3, 3))}, {sq, ccw(rect(1, 1, 3, 3))}},
      {"two outer rings", {rect(0, 0, 1, 1), rect(2, 0, 3, 1)}, {rect(0.5, 0, 2.5, 1)}},
      {"figure eight", {eight}, {rect(1, 1, 3, 3)}},
      {"zero-area ring", {sq, {{5, 5}, {6, 6}, {7, 7}}}, {rect(2, 2, 6, 6)}},
      {"duplicate points", {{{0, 0}, {0, 0}, {0, 4}, {4, 4}, {4, 4}, {4, 0}}}, {rect(2, -1, 3, 5)}},
      {"spike", {{{0, 0}, {0, 4}, {2, 4}, {2, 6}, {2, 4}, {4, 4}, {4, 0}}}, {rect(1, 1, 3, 5)}},
      {"diamond on square", {sq}, {{{2, 0}, {0, 2}, {2, 4}, {4, 2}}}},
      {"vertex on edge", {sq}, {{{2, 4}, {3, 6}, {1, 6}}}},
      {"comb", {{{0, 0}, {0, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 3}, {3, 1}, {4, 1}, {4, 3}, {5, 3}, {5, 0}}},
       {rect(0, 2, 5, 4)}},
  };
  for (const Case& c : cases) {
    checkPair(g, c.a, c.b, c.name);
    checkPair(g, c.b, c.a, std::string(c.name) + " swapped");
  }
}

TEST(TopologyGeosOracle, RandomIntegerPolygons) {
  Geos g;
  std::mt19937_64 rng(27001);
  for (int round = 0; round < 600; ++round) {
    const int span = round % 3 == 0 ? 4 : round % 3 == 1 ? 10 : 30;
    auto a = randomPolygon(g, rng, span);
    auto b = randomPolygon(g, rng, span);
    if (a.empty() || b.empty()) continue;
    checkPair(g, a, b, "round " + std::to_string(round));
    if (HasFailure()) break;
  }
}

TEST(TopologyGeosOracle, LargeCoordinatesBothSigns) {
  Geos g;
  std::mt19937_64 rng(27002);
  for (double off : {1e6, -1e6, 3e8, -3e8}) {
    for (int round = 0; round < 40; ++round) {
      auto a = randomPolygon(g, rng, 8);
      auto b = randomPolygon(g, rng, 8);
      for (auto* rs : {&a, &b})
        for (Ring& r : *rs)
          for (TGIS_Point& p : r) p = {p.X + off, p.Y - off};
      checkPair(g, a, b, "offset " + std::to_string(off) + " round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

TEST(TopologyGeosOracle, UnionOnList) {
  Geos g;
  std::mt19937_64 rng(27003);
  for (int n : {1, 2, 3, 7, 8, 9, 33}) {
    std::vector<std::unique_ptr<TGIS_Shape>> shapes;
    std::vector<TGIS_Shape*> list;
    Geom acc(GEOSGeom_createEmptyPolygon_r(g.h), GeomDeleter{g.h});
    for (int i = 0; i < n; ++i) {
      auto rs = randomPolygon(g, rng, 30);
      shapes.push_back(polygon(rs));
      list.push_back(shapes.back().get());
      Geom e = evenOdd(g, shapes.back().get());
      acc.reset(GEOSUnion_r(g.h, acc.get(), e.get()));
    }
    TGIS_Topology t;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = t.UnionOnList(list);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), OP_SECONDS);
    ASSERT_TRUE(r) << n;
    double ea = 0;
    GEOSArea_r(g.h, acc.get(), &ea);
    EXPECT_NEAR(engineArea(r.get()), ea, REL * ea + ABS) << n;
    Geom mine = evenOdd(g, r.get());
    Geom diff(GEOSSymDifference_r(g.h, mine.get(), acc.get()), GeomDeleter{g.h});
    double da = 0;
    GEOSArea_r(g.h, diff.get(), &da);
    EXPECT_LE(da, REL * ea + ABS) << n;
  }
}

// The full ring analysis puts rings given in any direction right: the same
// random polygons with every ring's direction drawn at random give GEOS's
// areas once ForceFix is on.
TEST(TopologyGeosOracle, FullRingAnalysisOfRandomDirections) {
  Geos g;
  std::mt19937_64 rng(27004);
  for (int round = 0; round < 300; ++round) {
    auto a = randomPolygon(g, rng, 12);
    auto b = randomPolygon(g, rng, 12);
    if (a.empty() || b.empty()) continue;
    Geom ga = evenOdd(g, polygon(a).get());
    Geom gb = evenOdd(g, polygon(b).get());
    for (auto* rs : {&a, &b})
      for (Ring& r : *rs)
        if (rng() % 2) std::reverse(r.begin(), r.end());
    auto sa = polygon(a), sb = polygon(b);
    for (int op = 0; op < 4; ++op) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + OP_NAMES[op]);
      TGIS_Topology t;
      t.ForceFix = true;
      auto r = t.Combine(sa.get(), sb.get(), false, static_cast<TGIS_TopologyCombineType>(op));
      Geom expect = geosOp(g, ga.get(), gb.get(), op);
      double ea = 0;
      GEOSArea_r(g.h, expect.get(), &ea);
      EXPECT_NEAR(engineArea(r.get()), ea, REL * std::max(ea, 1.0) + ABS);
    }
    if (HasFailure()) break;
  }
}

// Lines against polygons and lines against lines: lengths of intersection
// and difference equal GEOS's; a polygon minus a line keeps GEOS's area.
TEST(TopologyGeosOracle, RandomLines) {
  Geos g;
  std::mt19937_64 rng(27005);
  std::uniform_int_distribution<int> c(0, 12);
  auto line = [&]() {
    auto s = GisCreateShape(gisShapeTypeArc);
    s->AddPart();
    const int n = 2 + static_cast<int>(rng() % 6);
    TGIS_Point last{-1, -1};
    for (int i = 0; i < n; ++i) {
      TGIS_Point p{double(c(rng)), double(c(rng))};
      if (GisIsSamePoint(p, last)) p.X += 1;
      s->AddPoint(p);
      last = p;
    }
    return s;
  };
  auto lineGeom = [&](const TGIS_Shape* s) {
    std::string t;
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      t += p ? ",(" : "(";
      for (int32_t i = 0; i < s->GetPartSize(p); ++i)
        t += (i ? "," : "") + num(s->GetPoint(p, i).X) + " " + num(s->GetPoint(p, i).Y);
      t += ")";
    }
    GEOSWKTReader* rd = GEOSWKTReader_create_r(g.h);
    Geom r(GEOSWKTReader_read_r(g.h, rd, ("MULTILINESTRING(" + t + ")").c_str()), GeomDeleter{g.h});
    GEOSWKTReader_destroy_r(g.h, rd);
    return r;
  };
  auto len = [&](const GEOSGeometry* x) {
    double l = 0;
    if (x) GEOSLength_r(g.h, x, &l);
    return l;
  };
  // Lines that run back over themselves are drawn again: GEOS dissolves such
  // overlaps within one operand, the engine keeps an operand as it is.
  auto plainLine = [&]() {
    for (;;) {
      auto s = line();
      Geom gs = lineGeom(s.get());
      Geom u(GEOSUnaryUnion_r(g.h, gs.get()), GeomDeleter{g.h});
      if (std::fabs(len(gs.get()) - len(u.get())) < 1e-12) return s;
    }
  };
  for (int round = 0; round < 300; ++round) {
    auto l1 = plainLine();
    auto l2 = plainLine();
    auto pr = randomPolygon(g, rng, 12);
    auto pg = polygon(pr);
    Geom gl1 = lineGeom(l1.get()), gl2 = lineGeom(l2.get());
    Geom gp = evenOdd(g, pg.get());
    SCOPED_TRACE("round " + std::to_string(round));
    for (int op : {1, 2}) {
      TGIS_Topology t;
      auto r = t.Combine(l1.get(), pg.get(), false, static_cast<TGIS_TopologyCombineType>(op));
      Geom e = geosOp(g, gl1.get(), gp.get(), op);
      const double ours = r ? len(lineGeom(r.get()).get()) : 0;
      EXPECT_NEAR(ours, len(e.get()), 1e-9 * std::max(1.0, len(e.get()))) << OP_NAMES[op] << " line, polygon";
    }
    {
      // A line takes no area from a polygon: GEOS gives the polygon back.
      TGIS_Topology t;
      auto r = t.Difference(pg.get(), l1.get());
      Geom e = geosOp(g, gp.get(), gl1.get(), 2);
      double want = 0;
      GEOSArea_r(g.h, e.get(), &want);
      EXPECT_NEAR(r ? engineArea(r.get()) : 0, want, 1e-9 * std::max(1.0, want)) << "polygon, line";
    }
    for (int op = 0; op < 4; ++op) {
      TGIS_Topology t;
      auto r = t.Combine(l1.get(), l2.get(), false, static_cast<TGIS_TopologyCombineType>(op));
      Geom e = geosOp(g, gl1.get(), gl2.get(), op);
      // GEOS's intersection of lines may hold points where they cross: only
      // the linear part has length.
      const double ours = r ? len(lineGeom(r.get()).get()) : 0;
      EXPECT_NEAR(ours, len(e.get()), 1e-9 * std::max(1.0, len(e.get()))) << OP_NAMES[op] << " lines";
    }
    if (HasFailure()) break;
  }
}
