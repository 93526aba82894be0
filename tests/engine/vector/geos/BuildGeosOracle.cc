// Repair, convex hull and buffer against GEOS (C API). FixShape of invalid
// polygons: the area and the count of outer rings (clockwise) and holes
// (counter-clockwise) equal those of GEOS MakeValid. ConvexHull: the same
// corners as GEOS's hull. MakeBuffer: within 0.004 of the distance of
// GEOS's buffer with the same quadrant segments, by Hausdorff distance (the
// engine's circle vertices sit at fixed angles, GEOS's follow the segments:
// each is off the true circle by at most d (1 - cos 5 degrees) = 0.0038 d).
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "GeosSupport.h"

namespace {

using namespace geos_oracle;

std::string ringText(const Ring& r) {
  std::string s = "(";
  for (size_t i = 0; i <= r.size(); ++i) s += (i ? "," : "") + num(r[i % r.size()].X) + " " + num(r[i % r.size()].Y);
  return s + ")";
}

Geom read(Geos& c, const std::string& wkt) {
  GEOSWKTReader* r = GEOSWKTReader_create_r(c.h);
  Geom g(GEOSWKTReader_read_r(c.h, r, wkt.c_str()), GeomDeleter{c.h});
  GEOSWKTReader_destroy_r(c.h, r);
  return g;
}

// A polygon as given (rings in order, the first the shell), for GEOS.
Geom asGiven(Geos& c, const std::vector<Ring>& rs) {
  std::string w = "POLYGON(";
  for (size_t i = 0; i < rs.size(); ++i) w += (i ? "," : "") + ringText(rs[i]);
  return read(c, w + ")");
}

// What an engine polygon covers: its rings combined even-odd.
Geom evenOdd(Geos& c, const TGIS_Shape& s) {
  Geom acc = read(c, "POLYGON EMPTY");
  for (const Ring& r : rings(s)) {
    if (r.size() < 3) continue;
    Geom rp = read(c, "POLYGON(" + ringText(r) + ")");
    if (GEOSisValid_r(c.h, rp.get()) != 1) rp.reset(GEOSMakeValid_r(c.h, rp.get()));
    acc.reset(GEOSSymDifference_r(c.h, acc.get(), rp.get()));
  }
  return acc;
}

struct FixCase {
  const char* Name;
  std::vector<Ring> Rings;
};

TEST(BuildGeos, FixShapeMatchesMakeValid) {
  Geos c;
  const std::vector<FixCase> cases = {
      {"bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}},
      {"counter-clockwise outer ring", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
      {"duplicated vertex", {{{0, 0}, {0, 10}, {0, 10}, {10, 10}, {10, 0}}}},
      {"hole running like its shell", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}}},
      {"double bow tie", {{{0, 0}, {4, 4}, {8, 0}, {12, 4}, {12, 0}, {8, 4}, {4, 0}, {0, 4}}}},
      {"spike", {{{0, 0}, {0, 10}, {5, 10}, {5, 15}, {5, 10}, {10, 10}, {10, 0}}}},
      {"two shells", {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{10, 10}, {10, 14}, {14, 14}, {14, 10}}}},
  };
  for (const FixCase& k : cases) {
    SCOPED_TRACE(k.Name);
    auto s = polygon(k.Rings);
    TGIS_Topology t;
    auto r = t.FixShape(s.get(), true);
    ASSERT_TRUE(r);
    Geom g = asGiven(c, k.Rings);
    Geom v(GEOSMakeValid_r(c.h, g.get()), GeomDeleter{c.h});
    double want = 0;
    GEOSArea_r(c.h, v.get(), &want);
    int shells = 0, holes = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(c.h, v.get()); ++i) {
      const GEOSGeometry* p = GEOSGetGeometryN_r(c.h, v.get(), i);
      if (GEOSGeomTypeId_r(c.h, p) != GEOS_POLYGON) continue;
      ++shells;
      holes += GEOSGetNumInteriorRings_r(c.h, p);
    }
    double area = 0;
    int cw = 0, ccw = 0;
    for (const Ring& ring : rings(*r.get())) {
      const double a = signedArea(ring);
      area -= a;
      (a < 0 ? cw : ccw)++;
    }
    EXPECT_NEAR(area, want, 1e-9 * std::max(1.0, want));
    EXPECT_EQ(cw, shells);
    EXPECT_EQ(ccw, holes);
    EXPECT_TRUE(t.CheckShape(r.get()));
  }
}

// Hull corners as a sorted list.
std::vector<std::pair<double, double>> corners(const Ring& r) {
  std::vector<std::pair<double, double>> v;
  for (const TGIS_Point& p : r) v.push_back({p.X, p.Y});
  std::sort(v.begin(), v.end());
  return v;
}

TEST(BuildGeos, ConvexHullEqualsGeos) {
  Geos c;
  std::mt19937 rng(7);
  std::vector<std::vector<TGIS_Point>> sets = {
      {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 5}},
      {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}},
      {{3, 0}, {1, 0}, {2, 0}, {2, 3}},
  };
  for (int k = 0; k < 60; ++k) {
    std::vector<TGIS_Point> p;
    const int n = std::uniform_int_distribution<int>(3, 40)(rng);
    for (int i = 0; i < n; ++i)
      p.push_back({double(std::uniform_int_distribution<int>(0, 9)(rng)),
                   double(std::uniform_int_distribution<int>(0, 9)(rng))});
    sets.push_back(p);
  }
  for (size_t k = 0; k < sets.size(); ++k) {
    SCOPED_TRACE("set " + std::to_string(k));
    auto m = GisCreateShape(gisShapeTypeMultiPoint);
    std::string w = "MULTIPOINT(";
    for (size_t i = 0; i < sets[k].size(); ++i) {
      m->AddPoint(sets[k][i]);
      w += (i ? "," : "") + std::string("(") + num(sets[k][i].X) + " " + num(sets[k][i].Y) + ")";
    }
    Geom g = read(c, w + ")");
    Geom h(GEOSConvexHull_r(c.h, g.get()), GeomDeleter{c.h});
    if (GEOSGeomTypeId_r(c.h, h.get()) != GEOS_POLYGON) continue;  // collinear sets
    Ring want;
    const GEOSCoordSequence* cs = GEOSGeom_getCoordSeq_r(c.h, GEOSGetExteriorRing_r(c.h, h.get()));
    unsigned n = 0;
    GEOSCoordSeq_getSize_r(c.h, cs, &n);
    for (unsigned i = 0; i + 1 < n; ++i) {
      double x, y;
      GEOSCoordSeq_getXY_r(c.h, cs, i, &x, &y);
      want.push_back({x, y});
    }
    TGIS_Topology t;
    auto r = t.ConvexHull(m.get(), nullptr, false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->GetNumParts(), 1);
    const Ring got = rings(*r)[0];
    EXPECT_EQ(corners(got), corners(want));
    EXPECT_LT(signedArea(got), 0) << "outer ring clockwise";
  }
}

struct BufferCase {
  const char* Name;
  std::unique_ptr<TGIS_Shape> Shape;
  std::string Wkt;
  double D;
};

TEST(BuildGeos, BufferWithinToleranceOfGeos) {
  Geos c;
  std::vector<BufferCase> cases;
  auto add = [&](const char* name, TGIS_ShapeType kind, std::vector<Ring> parts, const std::string& wkt,
                 double d) {
    auto s = GisCreateShape(kind);
    for (const Ring& r : parts) {
      s->AddPart();
      for (const TGIS_Point& p : r) {
        if (kind == gisShapeTypePolygon)
          static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(p);
        else
          s->AddPoint(p);
      }
    }
    cases.push_back({name, std::move(s), wkt, d});
  };
  add("point", gisShapeTypePoint, {{{3, 4}}}, "POINT(3 4)", 2);
  add("two-point line", gisShapeTypeArc, {{{0, 0}, {10, 3}}}, "LINESTRING(0 0,10 3)", 1.5);
  add("zig-zag", gisShapeTypeArc, {{{0, 0}, {5, 5}, {10, 0}, {15, 5}, {20, 0}}},
      "LINESTRING(0 0,5 5,10 0,15 5,20 0)", 1);
  add("line turning back", gisShapeTypeArc, {{{0, 0}, {10, 0}, {10, 1}, {0, 1}}},
      "LINESTRING(0 0,10 0,10 1,0 1)", 2);
  add("multipoint", gisShapeTypeMultiPoint, {{{0, 0}, {3, 0}, {20, 20}}}, "MULTIPOINT((0 0),(3 0),(20 20))", 2);
  add("square grown", gisShapeTypePolygon, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
      "POLYGON((0 0,0 10,10 10,10 0,0 0))", 3);
  add("square shrunk", gisShapeTypePolygon, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
      "POLYGON((0 0,0 10,10 10,10 0,0 0))", -2);
  add("l-shape grown", gisShapeTypePolygon, {{{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}}},
      "POLYGON((0 0,0 10,4 10,4 4,10 4,10 0,0 0))", 1.25);
  const std::vector<Ring> holed = {{{0, 0}, {0, 20}, {20, 20}, {20, 0}}, {{8, 8}, {12, 8}, {12, 12}, {8, 12}}};
  const std::string holedWkt = "POLYGON((0 0,0 20,20 20,20 0,0 0),(8 8,12 8,12 12,8 12,8 8))";
  add("square with a hole grown, the hole kept", gisShapeTypePolygon, holed, holedWkt, 1);
  add("square with a hole grown, the hole filled", gisShapeTypePolygon, holed, holedWkt, 3);
  add("square with a hole shrunk", gisShapeTypePolygon, holed, holedWkt, -2);
  for (const BufferCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TGIS_Topology t;
    auto r = t.MakeBuffer(k.Shape.get(), 9, false, k.D);
    ASSERT_TRUE(r);
    Geom src = read(c, k.Wkt);
    Geom want(GEOSBuffer_r(c.h, src.get(), k.D, 9), GeomDeleter{c.h});
    Geom got = evenOdd(c, *r);
    double hd = 1e9;
    Geom bw(GEOSBoundary_r(c.h, want.get()), GeomDeleter{c.h});
    Geom bg(GEOSBoundary_r(c.h, got.get()), GeomDeleter{c.h});
    GEOSHausdorffDistance_r(c.h, bw.get(), bg.get(), &hd);
    EXPECT_LE(hd, 0.004 * std::fabs(k.D));
    double wa = 0, ga = 0;
    GEOSArea_r(c.h, want.get(), &wa);
    GEOSArea_r(c.h, got.get(), &ga);
    EXPECT_NEAR(ga, wa, 0.01 * wa);
  }
}

// At a join GEOS rounds the number of fillet segments to the nearest whole
// number, so one of its fillet steps may reach 1.5 x 10 degrees and its
// chord then lies d (1 - cos 7.5 degrees) = 0.0086 d inside the circle,
// where the engine's vertices sit on it. Random lines meet such joins; the
// hand-made cases above hold the tighter 0.004.
constexpr double GEOS_FILLET_SAG = 0.0086;

TEST(BuildGeos, SeededRandomLineBuffers) {
  Geos c;
  std::mt19937 rng(99);
  for (int k = 0; k < 25; ++k) {
    SCOPED_TRACE("line " + std::to_string(k));
    auto s = GisCreateShape(gisShapeTypeArc);
    s->AddPart();
    std::string w = "LINESTRING(";
    const int n = std::uniform_int_distribution<int>(2, 12)(rng);
    for (int i = 0; i < n; ++i) {
      const TGIS_Point p{std::uniform_real_distribution<double>(0, 50)(rng),
                         std::uniform_real_distribution<double>(0, 50)(rng)};
      s->AddPoint(p);
      w += (i ? "," : "") + num(p.X) + " " + num(p.Y);
    }
    const double d = std::uniform_real_distribution<double>(0.5, 6)(rng);
    TGIS_Topology t;
    auto r = t.MakeBuffer(s.get(), 9, false, d);
    ASSERT_TRUE(r);
    Geom src = read(c, w + ")");
    Geom want(GEOSBuffer_r(c.h, src.get(), d, 9), GeomDeleter{c.h});
    Geom got = evenOdd(c, *r);
    Geom bw(GEOSBoundary_r(c.h, want.get()), GeomDeleter{c.h});
    Geom bg(GEOSBoundary_r(c.h, got.get()), GeomDeleter{c.h});
    double hd = 1e9;
    GEOSHausdorffDistance_r(c.h, bw.get(), bg.get(), &hd);
    EXPECT_LE(hd, GEOS_FILLET_SAG * d);

  }
}

// The areas of SplitByArc's pieces against those of the faces GEOS
// polygonises from the polygon's boundary and the splitter's lines, kept
// where a face's inner point lies in the polygon; both sorted.
void expectPolygonizedAreas(Geos& c, const std::vector<Ring>& rs, const TGIS_Shape& splitter,
                            const std::string& splitterWkt) {
  auto s = polygon(rs);
  TGIS_Topology t;
  auto pieces = t.SplitByArc(s.get(), &splitter, false);
  std::vector<double> ours;
  double ourLength = 0;
  for (const auto& p : pieces) {
    ours.push_back(std::fabs(p->Area()));
    ourLength += p->Length();
    // Each piece is a valid polygon as written: its first ring the shell,
    // the others holes.
    std::string w = "POLYGON(";
    const auto prs = rings(*p);
    for (size_t i = 0; i < prs.size(); ++i) w += (i ? "," : "") + ringText(prs[i]);
    Geom pg = read(c, w + ")");
    EXPECT_EQ(GEOSisValid_r(c.h, pg.get()), 1) << splitterWkt << " piece " << w << ")";
  }
  Geom g = asGiven(c, rs);
  Geom lg = read(c, splitterWkt);
  Geom b(GEOSBoundary_r(c.h, g.get()), GeomDeleter{c.h});
  Geom all(GEOSUnion_r(c.h, b.get(), lg.get()), GeomDeleter{c.h});
  const GEOSGeometry* in[] = {all.get()};
  Geom polys(GEOSPolygonize_r(c.h, in, 1), GeomDeleter{c.h});
  std::vector<double> theirs;
  double theirLength = 0;
  for (int i = 0; i < GEOSGetNumGeometries_r(c.h, polys.get()); ++i) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(c.h, polys.get(), i);
    Geom ip(GEOSPointOnSurface_r(c.h, p), GeomDeleter{c.h});
    if (GEOSContains_r(c.h, g.get(), ip.get()) != 1) continue;
    double a = 0, l = 0;
    GEOSArea_r(c.h, p, &a);
    GEOSLength_r(c.h, p, &l);
    theirs.push_back(a);
    theirLength += l;
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(ours.size(), theirs.size()) << splitterWkt;
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-6) << splitterWkt;
  // The boundaries too: a slit of no width left in a piece (a cut that
  // parts nothing) adds its length twice, GEOS leaves it out of the faces.
  EXPECT_NEAR(ourLength, theirLength, 1e-5) << splitterWkt;
}

// SplitByArc of polygons: the pieces' areas equal those of GEOS's
// polygonised linework (the polygon's boundary noded with the line), kept
// where a piece's inner point lies in the polygon.
TEST(BuildGeos, SplitAreasMatchPolygonize) {
  Geos c;
  std::mt19937 rng(5);
  const std::vector<std::vector<Ring>> shapes = {
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}},
      {{{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}}},
  };
  for (int k = 0; k < 30; ++k) {
    SCOPED_TRACE("split " + std::to_string(k));
    const std::vector<Ring>& rs = shapes[size_t(k) % shapes.size()];
    auto u = [&] { return std::uniform_real_distribution<double>(-3, 13)(rng); };
    Ring line{{u(), -3}, {u(), u()}, {u(), 13}};
    auto l = GisCreateShape(gisShapeTypeArc);
    l->AddPart();
    std::string lw = "LINESTRING(";
    for (size_t i = 0; i < line.size(); ++i) {
      l->AddPoint(line[i]);
      lw += (i ? "," : "") + num(line[i].X) + " " + num(line[i].Y);
    }
    expectPolygonizedAreas(c, rs, *l, lw + ")");
    if (HasFatalFailure()) return;
  }
}

// Splitters of several parts, each from outside the shape to outside it, or
// from the bend of an earlier part to outside (the stem of a T): the pieces'
// areas equal the faces GEOS polygonises from the polygon's boundary and
// every part, kept where a face's inner point lies in the polygon.
TEST(BuildGeos, SplitBySeveralPartsMatchesPolygonize) {
  Geos c;
  std::mt19937 rng(11);
  const std::vector<std::vector<Ring>> shapes = {
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}},
      {{{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}}},
  };
  auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int k = 0; k < 200; ++k) {
    SCOPED_TRACE("split " + std::to_string(k));
    const std::vector<Ring>& rs = shapes[size_t(k) % shapes.size()];
    std::vector<Ring> parts;
    const int n = 2 + k % 2;
    for (int j = 0; j < n; ++j) {
      Ring line;
      const bool vertical = (k + j) % 2 == 0;
      if (j > 0 && k % 3 == 2) {
        // A stem from the bend of the previous part (a point both hold
        // exactly, so that GEOS nodes them too).
        line.push_back(parts.back()[1]);
      } else {
        line.push_back(vertical ? TGIS_Point{u(-3, 13), -3} : TGIS_Point{-3, u(-3, 13)});
      }
      line.push_back({u(1, 9), u(1, 9)});
      line.push_back(vertical ? TGIS_Point{u(-3, 13), 13} : TGIS_Point{13, u(-3, 13)});
      parts.push_back(line);
    }
    auto l = GisCreateShape(gisShapeTypeArc);
    std::string lw = "MULTILINESTRING(";
    for (size_t j = 0; j < parts.size(); ++j) {
      l->AddPart();
      lw += j ? ",(" : "(";
      for (size_t i = 0; i < parts[j].size(); ++i) {
        l->AddPoint(parts[j][i]);
        lw += (i ? "," : "") + num(parts[j][i].X) + " " + num(parts[j][i].Y);
      }
      lw += ")";
    }
    expectPolygonizedAreas(c, rs, *l, lw + ")");
  }
}

// Splitters that end inside the shape, in its holes or across them: the
// pieces' areas and perimeters equal GEOS's faces. parts: splitter parts per
// case (each from below the shape to a point anywhere, bending once).
void splitWithLooseEnds(int parts, uint32_t seed) {
  Geos c;
  std::mt19937 rng(seed);
  const std::vector<std::vector<Ring>> shapes = {
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}},
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{1, 4}, {3, 4}, {3, 6}, {1, 6}},
       {{7, 4}, {9, 4}, {9, 6}, {7, 6}}},
  };
  auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int k = 0; k < 200; ++k) {
    SCOPED_TRACE("split " + std::to_string(k));
    const std::vector<Ring>& rs = shapes[size_t(k) % shapes.size()];
    auto l = GisCreateShape(gisShapeTypeArc);
    std::string lw = "MULTILINESTRING(";
    for (int j = 0; j < parts; ++j) {
      const Ring line{{u(-3, 13), -3}, {u(1, 9), u(1, 9)}, {u(-3, 13), u(1, 13)}};
      l->AddPart();
      lw += j ? ",(" : "(";
      for (size_t i = 0; i < line.size(); ++i) {
        l->AddPoint(line[i]);
        lw += (i ? "," : "") + num(line[i].X) + " " + num(line[i].Y);
      }
      lw += ")";
    }
    expectPolygonizedAreas(c, rs, *l, lw + ")");
  }
}

// What parts nothing (a loose end, a cut from the outer ring into a hole
// alone) leaves no slit; a cut into a hole and out again parts the shape.
TEST(BuildGeos, SplitWithLooseEndsAndHolesMatchesPolygonize) { splitWithLooseEnds(1, 13); }

// Loose ends of several parts that cross each other inside the shape close
// a face between them (a path from the border through their crossing back
// to the border).
TEST(BuildGeos, SplitWhereLooseEndsCrossMatchesPolygonize) { splitWithLooseEnds(3, 17); }

std::string lineText(const std::vector<Ring>& parts) {
  std::string w = "MULTILINESTRING(";
  for (size_t j = 0; j < parts.size(); ++j) {
    w += j ? ",(" : "(";
    for (size_t i = 0; i < parts[j].size(); ++i)
      w += (i ? "," : "") + num(parts[j][i].X) + " " + num(parts[j][i].Y);
    w += ")";
  }
  return w + ")";
}

std::unique_ptr<TGIS_Shape> lineShape(const std::vector<Ring>& parts) {
  auto l = GisCreateShape(gisShapeTypeArc);
  for (const Ring& part : parts) {
    l->AddPart();
    for (const TGIS_Point& p : part) l->AddPoint(p);
  }
  return l;
}

// Splitters drawn in any direction and crossing themselves: parts that
// start at a shared inner point, a line that loops over itself inside the
// shape, random lines of several parts wandering in and out of it. The
// pieces are valid and equal GEOS's faces.
TEST(BuildGeos, SplitByArmsAndSelfCrossingLinesMatchesPolygonize) {
  Geos c;
  const std::vector<Ring> square = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
  const std::vector<std::vector<Ring>> fixed = {
      {{{5, 5}, {5, -1}}, {{5, 5}, {-1, 8}}, {{5, 5}, {11, 8}}},
      {{{5, -1}, {5, 5}}, {{-1, 8}, {5, 5}}, {{11, 8}, {5, 5}}},
      {{{5, 5}, {5, -1}}, {{-1, 8}, {5, 5}}, {{5, 5}, {11, 8}}},
      {{{5, 11}, {5, 2}, {7, 5}, {2, -1}}},
      {{{2, -1}, {7, 5}, {5, 2}, {5, 11}}},
      {{{-1, 5}, {8, 5}, {8, 8}, {3, 8}, {3, 2}, {6, 2}, {6, 11}}},
  };
  for (const auto& parts : fixed) {
    expectPolygonizedAreas(c, square, *lineShape(parts), lineText(parts));
  }
  std::mt19937 rng(23);
  auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const std::vector<std::vector<Ring>> shapes = {
      square,
      {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}},
      {{{0, 0}, {0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}}},
  };
  for (int k = 0; k < 150; ++k) {
    SCOPED_TRACE("split " + std::to_string(k));
    std::vector<Ring> parts(size_t(1 + k % 3));
    for (Ring& part : parts) {
      const int n = std::uniform_int_distribution<int>(2, 6)(rng);
      for (int i = 0; i < n; ++i) part.push_back({u(-3, 13), u(-3, 13)});
    }
    expectPolygonizedAreas(c, shapes[size_t(k) % shapes.size()], *lineShape(parts), lineText(parts));
  }
}

}  // namespace

namespace {

// An engine polygon as GEOS reads it: each clockwise ring a shell, the
// counter-clockwise rings after it its holes.
Geom shellsAndHoles(Geos& c, const TGIS_Shape& s, int& shells, int& holes) {
  std::string w = "MULTIPOLYGON(";
  shells = holes = 0;
  for (const Ring& r : rings(s)) {
    if (signedArea(r) < 0) {
      w += std::string(shells ? ")," : "") + "(" + ringText(r);
      ++shells;
    } else {
      w += "," + ringText(r);
      ++holes;
    }
  }
  return read(c, w + (shells ? "))" : ")"));
}

}  // namespace

// Lines that are hard on a buffer made from one offset curve: crossing
// themselves, folding back, with repeated points, shorter than the distance,
// far from the origin. Each result is a valid polygon with as many shells
// and holes as GEOS's buffer, its outline within GEOS_FILLET_SAG * d of it.
TEST(BuildGeos, BufferOfHardLinesIsValidAndLikeGeos) {
  Geos c;
  struct Case {
    const char* Name;
    std::vector<TGIS_Point> Points;
    double D;
    // Far out with a small distance: the step of the grid the curve's
    // points are snapped to there (2^-48 of the largest coordinate, 16
    // times the rounding of the points themselves, since the corners where
    // nearly parallel offsets cut each other magnify it); both results
    // are also rounded to the doubles there.
    double Step = 0;
  };
  std::vector<Case> cases = {
      {"crossing itself (a star, holes inside)", {{0, 0}, {10, 30}, {20, 0}, {-5, 19}, {25, 19}, {0, 0}}, 1},
      {"crossing itself, the loops filled", {{0, 0}, {10, 30}, {20, 0}, {-5, 19}, {25, 19}, {0, 0}}, 6},
      {"loop through one vertex twice", {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 0}, {5, -10}}, 1},
      {"folding back onto itself", {{0, 0}, {10, 0}, {0, 0}}, 2},
      {"folding back part way", {{0, 0}, {10, 0}, {3, 0}, {3, 5}}, 1.5},
      {"back and forth along one line", {{0, 0}, {10, 0}, {2, 0}, {8, 0}, {4, 0}}, 1},
      {"zero-length segments", {{0, 0}, {0, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 5}, {5, 5}}, 1},
      {"distance larger than the line", {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {2, 2}}, 50},
      {"far from the origin", {{1e6, -1e6}, {1e6 + 10, -1e6 + 3}, {1e6 + 4, -1e6 + 9}, {1e6 + 12, -1e6 + 12}}, 3},
      {"far out, crossing itself", {{3e6, 2e6}, {3e6 + 20, 2e6}, {3e6 + 20, 2e6 + 20}, {3e6 + 10, 2e6 + 20}, {3e6 + 10, 2e6 - 10}}, 2},
  };
  // A walk that turns more than the distance allows on its inner side (the
  // offset lines cross many times there), and loops back over itself.
  {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<TGIS_Point> walk;
    double x = 0, y = 0, a = 0;
    for (int i = 0; i < 600; ++i) {
      walk.push_back({x, y});
      a += u(rng) * 1.6;
      x += 4 * std::cos(a);
      y += 4 * std::sin(a);
    }
    cases.push_back({"random walk, distance over the step", walk, 7});
    // Steps much shorter than the distance, curling tightly: the inner
    // sides of many bends overlap deep inside the buffer.
    std::mt19937 curl(11);
    const int n = std::uniform_int_distribution<int>(2, 3000)(curl);
    const double step = std::uniform_real_distribution<double>(0.1, 10)(curl);
    const double turn = std::uniform_real_distribution<double>(0.2, 4)(curl);
    const double d = std::uniform_real_distribution<double>(0.05, 30)(curl);
    walk.clear();
    x = y = a = 0;
    for (int i = 0; i < n; ++i) {
      walk.push_back({x, y});
      a += u(curl) * turn;
      x += step * std::cos(a);
      y += step * std::sin(a);
    }
    cases.push_back({"tight curls, steps far shorter than the distance", walk, d});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto s = GisCreateShape(gisShapeTypeArc);
    s->AddPart();
    std::string w = "LINESTRING(";
    for (size_t i = 0; i < k.Points.size(); ++i) {
      s->AddPoint(k.Points[i]);
      w += (i ? "," : "") + num(k.Points[i].X) + " " + num(k.Points[i].Y);
    }
    TGIS_Topology t;
    auto r = t.MakeBuffer(s.get(), 9, false, k.D);
    ASSERT_TRUE(r);
    int shells = 0, holes = 0;
    Geom got = shellsAndHoles(c, *r, shells, holes);
    ASSERT_TRUE(got);
    EXPECT_EQ(GEOSisValid_r(c.h, got.get()), 1);
    Geom src = read(c, w + ")");
    Geom want(GEOSBuffer_r(c.h, src.get(), k.D, 9), GeomDeleter{c.h});
    int wantShells = 0, wantHoles = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(c.h, want.get()); ++i) {
      ++wantShells;
      wantHoles += GEOSGetNumInteriorRings_r(c.h, GEOSGetGeometryN_r(c.h, want.get(), i));
    }
    EXPECT_EQ(shells, wantShells);
    EXPECT_EQ(holes, wantHoles);
    Geom bw(GEOSBoundary_r(c.h, want.get()), GeomDeleter{c.h});
    Geom bg(GEOSBoundary_r(c.h, got.get()), GeomDeleter{c.h});
    double hd = 1e9, wa = 0, ga = 0;
    GEOSHausdorffDistance_r(c.h, bw.get(), bg.get(), &hd);
    EXPECT_LE(hd, GEOS_FILLET_SAG * k.D);
    GEOSArea_r(c.h, want.get(), &wa);
    GEOSArea_r(c.h, got.get(), &ga);
    EXPECT_NEAR(ga, wa, 0.005 * wa);
  }
}

namespace {

// Outer rings (clockwise) and holes of an engine polygon, and its area.
struct RingCounts {
  int Shells = 0, Holes = 0;
  double Area = 0;
};

RingCounts countRings(const TGIS_Shape& s) {
  RingCounts c;
  for (const Ring& r : rings(s)) {
    const double a = signedArea(r);
    (a < 0 ? c.Shells : c.Holes)++;
    c.Area -= a;
  }
  return c;
}

double boundaryDistance(Geos& c, const GEOSGeometry* a, const GEOSGeometry* b) {
  Geom ba(GEOSBoundary_r(c.h, a), GeomDeleter{c.h});
  Geom bb(GEOSBoundary_r(c.h, b), GeomDeleter{c.h});
  double hd = 1e300;
  GEOSHausdorffDistance_r(c.h, ba.get(), bb.get(), &hd);
  return hd;
}

std::string wktOf(TGIS_ShapeType kind, const std::vector<Ring>& parts) {
  std::string w;
  auto ring = [&](const Ring& r, bool close) {
    std::string s = "(";
    for (size_t i = 0; i < r.size() + (close ? 1 : 0); ++i)
      s += (i ? "," : "") + num(r[i % r.size()].X) + " " + num(r[i % r.size()].Y);
    return s + ")";
  };
  if (kind == gisShapeTypePolygon) {
    w = "POLYGON(";
    for (size_t i = 0; i < parts.size(); ++i) w += (i ? "," : "") + ring(parts[i], true);
  } else if (kind == gisShapeTypeMultiPoint) {
    w = "MULTIPOINT(";
    for (size_t i = 0; i < parts[0].size(); ++i) w += (i ? "," : "") + ring({parts[0][i]}, false);
  } else {
    w = "MULTILINESTRING(";
    for (size_t i = 0; i < parts.size(); ++i) w += (i ? "," : "") + ring(parts[i], false);
  }
  return w + ")";
}

}  // namespace

// The buffer made from one offset curve covers the region of the union of
// its circle and segment pieces (the construction kept for reference), on
// shapes that are hard on it: lines crossing themselves, turning back,
// running back and forth, with segments of no length, shorter than the
// distance, far from the origin and very small, lines of several parts,
// points, polygons grown and shrunk. Against the pieces: as many outer
// rings and holes, the area within 1e-6 of it, the outlines apart by at
// most the sag of one template step. Against GEOS: a valid polygon with as
// many outer rings and holes, the outline within GEOS_FILLET_SAG * d; the
// area within 0.5 %, since GEOS fits its arc steps to each bend where ours
// sit at fixed angles, each step's chord cutting off its own sag (closer
// where the round parts hold little of the area, looser where the doubles
// are a good part of the distance apart: each case says why).
TEST(BuildGeos, BufferCurveIsThePiecesRegion) {
  Geos c;
  struct Case {
    std::string Name;
    TGIS_ShapeType Kind;
    std::vector<Ring> Parts;
    double D;
    // Far out with a small distance: how far a vertex may move there, by
    // the grid the curve's points are snapped to or by the doubles there
    // (farStep below).
    double Step = 0;
    // The area against GEOS's, relative.
    double GeosArea = 0.005;
    // Whether the pieces' union is held to: far out with a distance of a
    // few steps of the doubles there, the pieces, united where they lie,
    // lose much of the region (their vertex tolerance is a few of those
    // steps), while the curve is laid out round its own centre.
    bool PiecesHold = true;
    // Nothing is left (a polygon shrunk away): nil, and GEOS empty.
    bool Empty = false;
    // Where GEOS buffers the shape (and ours is compared): moved by minus
    // this, where GEOS gives nothing at the shape's own place.
    TGIS_Point GeosAt{0, 0};
  };
  std::vector<Case> cases = {
      {"star crossing itself", gisShapeTypeArc, {{{0, 0}, {10, 30}, {20, 0}, {-5, 19}, {25, 19}, {0, 0}}}, 1},
      {"star, the loops filled", gisShapeTypeArc, {{{0, 0}, {10, 30}, {20, 0}, {-5, 19}, {25, 19}, {0, 0}}}, 6},
      {"loop through one vertex twice", gisShapeTypeArc, {{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 0}, {5, -10}}}, 1},
      {"folding back onto itself", gisShapeTypeArc, {{{0, 0}, {10, 0}, {0, 0}}}, 2},
      {"folding back askew", gisShapeTypeArc, {{{0, 0}, {7, 3}, {1, 0.5}, {6, 6}}}, 1.5},
      {"back and forth along one line", gisShapeTypeArc, {{{0, 0}, {10, 0}, {2, 0}, {8, 0}, {4, 0}}}, 1},
      {"zero-length segments", gisShapeTypeArc, {{{0, 0}, {0, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 5}, {5, 5}}}, 1},
      {"one point repeated", gisShapeTypeArc, {{{2, 3}, {2, 3}, {2, 3}}}, 1},
      {"distance larger than the line", gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}, {3, 1}, {2, 2}}}, 50},
      {"far from the origin", gisShapeTypeArc,
       {{{1e6, -1e6}, {1e6 + 10, -1e6 + 3}, {1e6 + 4, -1e6 + 9}, {1e6 + 12, -1e6 + 12}}}, 3},
      {"far out, crossing itself", gisShapeTypeArc,
       {{{3e9, 2e9}, {3e9 + 20, 2e9}, {3e9 + 20, 2e9 + 20}, {3e9 + 10, 2e9 + 20}, {3e9 + 10, 2e9 - 10}}}, 2},
      {"very small", gisShapeTypeArc, {{{0, 0}, {3e-7, 1e-7}, {1e-7, 4e-7}, {5e-7, 5e-7}}}, 1.5e-7},
      {"several parts crossing", gisShapeTypeArc, {{{0, 0}, {20, 5}}, {{10, -5}, {12, 12}, {3, 8}}, {{30, 30}, {31, 30}}}, 2},
      {"multipoint", gisShapeTypeMultiPoint, {{{0, 0}, {3, 0}, {20, 20}, {21, 20.5}}}, 2},
      {"square grown", gisShapeTypePolygon, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 3},
      {"square shrunk", gisShapeTypePolygon, {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, -2},
      {"square with a hole, grown", gisShapeTypePolygon,
       {{{0, 0}, {0, 20}, {20, 20}, {20, 0}}, {{8, 8}, {12, 8}, {12, 12}, {8, 12}}}, 1},
      {"square with a hole, shrunk", gisShapeTypePolygon,
       {{{0, 0}, {0, 20}, {20, 20}, {20, 0}}, {{8, 8}, {12, 8}, {12, 12}, {8, 12}}}, -2},
  };
  // A comb of ten teeth: grown (the gaps stay open, or close into holes)
  // and shrunk (the teeth part from the base).
  {
    Ring comb{{0, 0}};
    for (int k = 0; k < 10; ++k) {
      for (TGIS_Point p : {TGIS_Point{2.0 * k, 10}, TGIS_Point{2.0 * k + 1, 10}}) comb.push_back(p);
      if (k < 9)
        for (TGIS_Point p : {TGIS_Point{2.0 * k + 1, 1}, TGIS_Point{2.0 * k + 2, 1}}) comb.push_back(p);
    }
    comb.push_back({19, 0});
    cases.push_back({"comb grown", gisShapeTypePolygon, {comb}, 0.3});
    cases.push_back({"comb grown, the gaps closed", gisShapeTypePolygon, {comb}, 0.7});
    cases.push_back({"comb shrunk", gisShapeTypePolygon, {comb}, -0.3});
  }
  {
    // Random walks: one turning sharply with steps shorter than the
    // distance (the inner offsets cross many times), one curling tightly.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    Ring walk;
    double x = 0, y = 0, a = 0;
    for (int i = 0; i < 600; ++i) {
      walk.push_back({x, y});
      a += u(rng) * 1.6;
      x += 4 * std::cos(a);
      y += 4 * std::sin(a);
    }
    cases.push_back({"random walk, distance over the step", gisShapeTypeArc, {walk}, 7});
    walk.clear();
    x = y = a = 0;
    for (int i = 0; i < 400; ++i) {
      walk.push_back({x, y});
      a += u(rng) * 3;
      x += 0.5 * std::cos(a);
      y += 0.5 * std::sin(a);
    }
    cases.push_back({"tight curls", gisShapeTypeArc, {walk}, 2.5});
  }
  // Far out, the curve's points are snapped to a grid of 2^-48 of the
  // largest coordinate, but never coarser than 2^-16 of the distance (nor
  // than 2^-24 of the outline's extent, which only makes it finer); each
  // result is also rounded to the doubles there.
  auto farStep = [](double base, double d) {
    const double grid = std::min(std::ldexp(1.0, std::ilogb(base) - 48), std::ldexp(1.0, std::ilogb(d) - 16));
    return std::max(grid, std::nextafter(base, HUGE_VAL) - base);
  };
  // Far from the origin with a small distance: a line that crosses itself,
  // its size a few hundred times the distance; at 1e15 the distance is 8
  // steps of the doubles there.
  for (const auto& [base, d] : std::vector<std::pair<double, double>>{
           {1e6, 1e-3}, {2e7, 1e-2}, {1e8, 1e-3}, {1e9, 1e-2}, {1e10, 0.5}, {1e12, 5}, {1e15, 1}}) {
    Case k{"far out, base " + std::to_string(base) + ", distance " + std::to_string(d), gisShapeTypeArc,
           {{{base, base},
             {base + 100 * d, base},
             {base + 50 * d, base + 80 * d},
             {base + 50 * d, base - 20 * d},
             {base + 200 * d, base + 3 * d}}},
           d, farStep(base, d)};
    if (base == 1e15) {
      // The doubles there are an eighth of the distance apart: each side
      // of either result may move by half of that, a sixteenth of the
      // distance, along an outline of some 900 distances round an area
      // of some 890 square distances: 7 % at most.
      k.GeosArea = 0.07;
      k.PiecesHold = false;
    }
    cases.push_back(k);
  }
  {
    // A line 1e8 times longer than the distance: its buffer is nearly all
    // straight sides, which GEOS places as we do; the round ends and bends,
    // where the two differ, hold a fraction of 1e-7 of the area. What is
    // left is the rounding of the doubles at 1e6 (1.2e-10): each side
    // moves by at most half of it, 6e-4 of the distance.
    Case k{"far out, tiny distance", gisShapeTypeArc,
           {{{1e6, 1e6}, {1e6 + 10, 1e6}, {1e6 + 5, 1e6 + 5}, {1e6 + 5, 1e6 - 5}}}, 1e-7, farStep(1e6, 1e-7)};
    k.GeosArea = 1e-3;
    cases.push_back(k);
    // The same far out, folding back askew onto itself: the offsets of the
    // two runs, meant to meet, are snapped finer than at 2^-48 of 1e6.
    Case fold{"far out, tiny distance, folding back", gisShapeTypeArc,
              {{{1e6, 1e6}, {1e6 + 10, 1e6 + 3}, {1e6 + 1, 1e6 + 0.3}, {1e6 + 7, 1e6 + 6}}}, 1e-7,
              farStep(1e6, 1e-7)};
    fold.GeosArea = 1e-3;
    cases.push_back(fold);
  }
  {
    // Parts far apart beside a small distance: each group of parts that may
    // meet is laid out, snapped and cleaned of slivers at its own size. With
    // the grid and the sliver area taken from the whole extent, the circles
    // of a multipoint 1e6 apart with d = 1e-5 were dropped as slivers (nil),
    // the small second part of a line 1e8 away was lost, and two segments
    // 1e8 apart came out as 18-vertex rings 14 % too large. The part at 1e8
    // is rounded to the doubles there (1.5e-8, 1.5e-3 of the distance), the
    // step its area and outline are held to.
    cases.push_back({"multipoint far apart, tiny distance", gisShapeTypeMultiPoint, {{{0, 0}, {1e6, 0}}}, 1e-5,
                     farStep(1e6, 1e-5)});
    cases.push_back({"small parts of a line far apart, tiny distance", gisShapeTypeArc,
                     {{{0, 0}, {0.1, 0}, {0.05, 0.03}}, {{0, 1e8}, {0.1, 1e8}}}, 1e-5, farStep(1e8, 1e-5)});
    cases.push_back({"segments far apart, tiny distance", gisShapeTypeArc, {{{0, 0}, {1, 0}}, {{1e8, 0}, {1e8 + 1, 0}}},
                     1e-5, farStep(1e8, 1e-5)});
    // One line 1e13 times longer than the distance: the grid of 2^-44 of the
    // curve's own size (2.8e-5 here) was coarser than a quarter of the
    // distance and lost 31 % of the area; it is now held to a few steps of
    // the doubles at the line's far end (1.2e-7, the step). The pieces,
    // united where they lie under a tolerance of the whole line's extent,
    // lose 7 % of it and are not held to.
    Case longLine{"line 1e9 long, tiny distance", gisShapeTypeArc, {{{0, 0}, {1e9, 0}, {1e9, 1}}}, 1e-4,
                  farStep(1e9, 1e-4)};
    longLine.PiecesHold = false;
    cases.push_back(longLine);
  }
  {
    // Rings far out with a distance of a fraction of their size, where a
    // grid of 2^-48 of the coordinates (2^-15 at 1e10, 2^-12 at 1e11) is
    // coarse against the curve's own edges: its crossings, moved by the
    // snapping, were left unnoded, and the winding counted from a ray out of
    // one edge's middle turned the whole region into nothing or into a
    // sliver. The doubles there are 2e-6 (1e10) and 1.5e-5 (1e11) apart,
    // some 1e-4 and 3e-5 of these distances: the default 0.5 % of the area
    // and the outline's sag bound hold with that step added.
    auto shifted = [](const Ring& r, double base) {
      Ring out;
      for (const TGIS_Point& p : r) out.push_back({base + p.X, base + p.Y});
      return out;
    };
    const Ring wobbly{{0.732254, 0.5},      {0.742575, 0.435001}, {0.880276, 0.280447}, {0.846123, 0.153877},
                      {0.664772, 0.214607}, {0.602104, 0.118942}, {0.5, 0.151806},      {0.376326, 0.038437},
                      {0.347605, 0.236044}, {0.167629, 0.167629}, {0.195204, 0.324026}, {0.022131, 0.371956},
                      {0.117685, 0.5},      {0.276823, 0.559801}, {0.079958, 0.742512}, {0.186134, 0.813866},
                      {0.257019, 0.920856}, {0.385225, 0.928347}, {0.5, 0.9981},        {0.597576, 0.864161},
                      {0.687963, 0.825562}, {0.847689, 0.847689}, {0.719917, 0.626968}, {0.72776, 0.561028},
                      {0.732254, 0.5}};
    const Ring star{{.8861, .5},   {.9084, .3951}, {.7212, .3784}, {.8347, .1857}, {.7526, .1019},
                    {.6455, .052}, {.5197, .1876}, {.4144, .0515}, {.3718, .2277}, {.2963, .2537},
                    {.26, .3256},  {.0928, .3387}, {.1, .4495},    {.135, .5461},  {.1006, .6581},
                    {.2655, .6704}, {.2047, .8569}, {.3597, .7981}, {.4299, .8671}, {.5201, .8201},
                    {.5825, .754}, {.6836, .7893}, {.7549, .7394}, {.8158, .6736}, {.9255, .6093}};
    Ring starLine = star;
    starLine.push_back(star.front());
    cases.push_back({"closed wobbly line at 1e10, a thin ring with a hole", gisShapeTypeArc,
                     {shifted(wobbly, 1e10)}, 0.05, farStep(1e10, 0.05)});
    cases.push_back({"closed star line at 1e11, the hole filled", gisShapeTypeArc, {shifted(starLine, 1e11)}, 0.6,
                     farStep(1e11, 0.6)});
    // Folding back askew at -1e9 (its third point on the first segment
    // but for the rounding there, 1.2e-7): with the grid at 2^-48 of the
    // coordinates the offsets meant to meet split the region into two outer
    // rings and lost 23 % of it.
    cases.push_back({"folding back askew at -1e9", gisShapeTypeArc,
                     {shifted(Ring{{0, 0}, {1, .3}, {.1, .03}, {.7, .6}}, -1e9)}, 0.02, farStep(1e9, 0.02)});
    // A square with a hole at 1e15 shrunk by 0.08, less than the step of
    // the doubles there (0.125): the nearest region they hold moves each
    // side by one step, the outer square in and the hole out, as GEOS's
    // does (the row's step). The band round the rings, rounded to those
    // doubles before the square was reduced by it, lost the hole.
    {
      const double b = 1e15;
      Case shrunk{"square with a hole at 1e15, shrunk by less than the doubles' step", gisShapeTypePolygon,
                  {{{b, b}, {b, b + 16}, {b + 16, b + 16}, {b + 16, b}},
                   {{b + 4, b + 4}, {b + 12, b + 4}, {b + 12, b + 12}, {b + 4, b + 12}}},
                  -0.08, 0.125};
      // The pieces, united where they lie, give nothing.
      shrunk.PiecesHold = false;
      cases.push_back(shrunk);
    }
    // A comb at +-1e10 (doubles 1.9e-6 apart) grown by half its gaps: the
    // teeth meet across each slit. Combined round the middle of its box and
    // moved back, the rounding laid the slits' two sides on each other and
    // the ring ran down each and back, crossing itself; it is noded again.
    for (const double b : {1e10, -1e10}) {
      Ring comb{{b, b}};
      for (int k = 0; k < 10; ++k)
        for (TGIS_Point p : {TGIS_Point{k * .1, 1}, TGIS_Point{k * .1 + .08, 1}, TGIS_Point{k * .1 + .08, .1},
                             TGIS_Point{k * .1 + .1, .1}})
          comb.push_back({b + p.X, b + p.Y});
      comb.push_back({b + 1, b});
      std::reverse(comb.begin(), comb.end());
      cases.push_back({"comb at " + std::to_string(b) + ", grown by half its gaps", gisShapeTypePolygon, {comb}, 0.01,
                       farStep(1e10, 0.01)});
    }
    // Lines of a few steps of the doubles folding back on themselves at
    // 1e15 (steps of 0.125) and -3e15 (0.5), grown by 16 steps: their
    // regions, noded round their centre and rounded to the doubles there,
    // came back as rings crossing or touching themselves. The rounded rings
    // are now noded once more on the doubles' grid, and a ring through one
    // node twice is cut there. Each side may move by the step (the rows'
    // steps); 0.5 % of the area holds.
    {
      const double b = 1e15, c = -3e15;
      // The pieces, united where they lie, fail in the overlay's noding
      // ("Shape can not be fixed"): not held to.
      Case small{"small fold at 1e15, rounded to the doubles there", gisShapeTypeArc,
                 {{{b, b}, {b + 4, b + 1}, {b + 1, b}, {b + 3, b + 2}}}, 2, 0.125};
      small.PiecesHold = false;
      cases.push_back(small);
      Case big{"fold at -3e15, rounded to the doubles there", gisShapeTypeArc,
               {{{c, c}, {c + 16, c + 4}, {c + 4, c}, {c + 12, c + 8}}}, 8, 0.5};
      big.PiecesHold = false;
      cases.push_back(big);
    }
    // Shrunk by more than half its width: nothing is left, as at the origin
    // and in GEOS.
    Case gone{"star shrunk away at 1e11", gisShapeTypePolygon, {shifted(star, 1e11)}, -0.6, farStep(1e11, 0.6)};
    gone.Empty = true;
    cases.push_back(gone);
  }
  {
    // Outlines that cross themselves everywhere: a jittery line in a small
    // patch, a cloud of close points, a star of long chords.
    Ring jitter, cloud, star;
    for (int i = 0; i < 300; ++i)
      jitter.push_back({0.1 * ((i * 7919) % 101) / 101.0, 0.1 * ((i * 104729) % 103) / 103.0});
    for (int i = 0; i < 200; ++i) cloud.push_back({0.001 * (i % 20), 0.001 * (i / 20)});
    for (int i = 0; i < 60; ++i) star.push_back({10 * std::cos(2.4 * i), 10 * std::sin(2.4 * i)});
    cases.push_back({"jittery line in a small patch", gisShapeTypeArc, {jitter}, 1});
    // The same crowding far out: 2,000 vertices 1e-4 apart at 1e12, where
    // the doubles are 1.2e-4 apart (so neighbours repeat or lie one step
    // apart), jittering by a step or two. The pieces united where they lie
    // failed in the overlay's noding ("Shape can not be fixed"); they are
    // now united round the line's centre and moved back, each vertex
    // rounded by at most half a step (the row's step).
    Ring far;
    const double b = 1e12, ulp = std::nextafter(b, HUGE_VAL) - b;
    for (int i = 0; i < 2000; ++i) far.push_back({b + i * 1e-4 + (i % 2) * 2 * ulp, b + (i % 3) * 2 * ulp});
    Case crowdedFar{"jittery line of steps of the doubles at 1e12", gisShapeTypeArc, {far}, 1, ulp};
    crowdedFar.PiecesHold = false;
    // GEOS, where the line lies, gives an empty polygon; moved to the
    // origin (exactly: its coordinates lie a few steps from 1e12) it gives
    // the region.
    crowdedFar.GeosAt = {b, b};
    cases.push_back(crowdedFar);
    cases.push_back({"cloud of close points", gisShapeTypeMultiPoint, {cloud}, 1});
    cases.push_back({"star of long chords", gisShapeTypeArc, {star}, 0.5});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto s = GisCreateShape(k.Kind);
    for (const Ring& r : k.Parts) {
      if (k.Kind != gisShapeTypeMultiPoint || s->GetNumParts() == 0) s->AddPart();
      for (const TGIS_Point& p : r) {
        if (k.Kind == gisShapeTypePolygon)
          static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(p);
        else
          s->AddPoint(p);
      }
    }
    TGIS_Topology t;
    auto curve = t.MakeBuffer(s.get(), 9, false, k.D);
    if (k.Empty) {
      EXPECT_FALSE(curve);
      Geom src = read(c, wktOf(k.Kind, k.Parts));
      ASSERT_TRUE(src);
      Geom want(GEOSBuffer_r(c.h, src.get(), k.D, 9), GeomDeleter{c.h});
      EXPECT_EQ(GEOSisEmpty_r(c.h, want.get()), 1);
      continue;
    }
    if (!curve) {
      // The other rows still run.
      ADD_FAILURE() << "no buffer";
      continue;
    }
    const double d = std::fabs(k.D);
    // Far out, each vertex may move by the snapping step, which with a
    // small distance outweighs 1e-6 of the area (a thin buffer's area is
    // about its outline's length times d, the change about that length
    // times the step).
    const double step = k.Step;
    const RingCounts rc = countRings(*curve);
    // Far out the vertices are rounded to the doubles there: none of a ring
    // repeats the one before it (nor the last the first).
    for (const Ring& r : rings(*curve))
      for (size_t i = 0; i < r.size(); ++i)
        EXPECT_FALSE(GisIsSamePoint(r[i], r[(i + 1) % r.size()])) << "vertex " << i << " of " << r.size();
    int shells = 0, holes = 0;
    Geom got = shellsAndHoles(c, *curve, shells, holes);
    ASSERT_TRUE(got);
    EXPECT_EQ(GEOSisValid_r(c.h, got.get()), 1);
    if (k.PiecesHold) {
      // On a topology of its own: the tolerance a topology has taken from
      // one shape's whole extent stays with it, and would drop the pieces of
      // small parts far apart as slivers.
      TGIS_Topology tp;
      auto pieces = tp.MakeBufferByPieces(s.get(), 9, false, k.D);
      ASSERT_TRUE(pieces);
      const RingCounts rp = countRings(*pieces);
      EXPECT_EQ(rc.Shells, rp.Shells);
      EXPECT_EQ(rc.Holes, rp.Holes);
      EXPECT_NEAR(rc.Area, rp.Area, std::max(1e-6, 4 * step / d) * rp.Area);
      Geom ref = shellsAndHoles(c, *pieces, shells, holes);
      ASSERT_TRUE(ref);
      // One step of the template: 90 / 9 degrees; its chord's sag.
      EXPECT_LE(boundaryDistance(c, got.get(), ref.get()), d * (1 - std::cos(std::numbers::pi / 36)) + 2 * step);
    }
    auto moved = [&](std::vector<Ring> parts) {
      for (Ring& r : parts)
        for (TGIS_Point& p : r) p = {p.X - k.GeosAt.X, p.Y - k.GeosAt.Y};
      return parts;
    };
    Geom src = read(c, wktOf(k.Kind, moved(k.Parts)));
    ASSERT_TRUE(src);
    Geom want(GEOSBuffer_r(c.h, src.get(), k.D, 9), GeomDeleter{c.h});
    if (k.GeosAt.X != 0 || k.GeosAt.Y != 0) {
      // Ours moved as the source was, for the comparison.
      auto m = GisCreateShape(gisShapeTypePolygon);
      for (const Ring& r : moved(rings(*curve))) {
        m->AddPart();
        for (const TGIS_Point& p : r) static_cast<TGIS_ShapePolygon*>(m.get())->AddPointUnconditional(p);
      }
      got = shellsAndHoles(c, *m, shells, holes);
      ASSERT_TRUE(got);
    }
    int wantShells = 0, wantHoles = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(c.h, want.get()); ++i) {
      ++wantShells;
      wantHoles += GEOSGetNumInteriorRings_r(c.h, GEOSGetGeometryN_r(c.h, want.get(), i));
    }
    EXPECT_EQ(rc.Shells, wantShells);
    EXPECT_EQ(rc.Holes, wantHoles);
    EXPECT_LE(boundaryDistance(c, got.get(), want.get()), GEOS_FILLET_SAG * d + 2 * step);
    double wa = 0;
    GEOSArea_r(c.h, want.get(), &wa);
    EXPECT_NEAR(rc.Area, wa, k.GeosArea * wa);
  }
}

// Combs cut across their teeth, along a tooth's side, through their
// corners, askew, with a hole in the base, and a comb of many teeth: the
// pieces' areas and perimeters equal GEOS's faces kept inside the polygon.
// The faces between the teeth lie outside it and are left out: the inside
// test of each face stands or falls with these cases.
TEST(BuildGeos, SplitOfCombsMatchesPolygonize) {
  Geos c;
  auto comb = [](int teeth, double angle) {
    Ring r{{0, -2}};
    for (int k = 0; k < teeth; ++k) {
      for (TGIS_Point p : {TGIS_Point{2.0 * k, 10}, TGIS_Point{2.0 * k + 1, 10}}) r.push_back(p);
      if (k + 1 < teeth)
        for (TGIS_Point p : {TGIS_Point{2.0 * k + 1, 1}, TGIS_Point{2.0 * k + 2, 1}}) r.push_back(p);
    }
    r.push_back({2.0 * teeth - 1, -2});
    const double cs = std::cos(angle), sn = std::sin(angle);
    for (TGIS_Point& p : r) p = {p.X * cs - p.Y * sn, p.X * sn + p.Y * cs};
    return r;
  };
  struct Case {
    const char* Name;
    std::vector<Ring> Shape;
    std::vector<Ring> Cut;
  };
  const Ring hole{{3, -1}, {6, -1}, {6, 0}, {3, 0}};
  const std::vector<Case> cases = {
      {"across the teeth", {comb(6, 0)}, {{{-1, 5}, {12, 5}}}},
      {"across the teeth and the base's top", {comb(6, 0)}, {{{-1, 1}, {12, 1}}}},
      {"along a tooth's side", {comb(6, 0)}, {{{2, 12}, {2, 4}, {9, 4}, {9, 12}}}},
      {"through the corners", {comb(6, 0)}, {{{-1, 10}, {12, 10}}, {{0, -3}, {11, 11}}}},
      {"down every gap", {comb(6, 0)}, {{{1.5, 12}, {1.5, -3}}, {{3.5, 12}, {3.5, -3}}, {{9.5, 12}, {9.5, 0.5}}}},
      {"with a hole in the base", {comb(6, 0), hole}, {{{-1, 5}, {12, 5}}, {{4.5, -3}, {4.5, 12}}}},
      {"askew", {comb(7, 0.3)}, {{{-5, 4}, {15, 8}}}},
      {"many teeth", {comb(400, 0)}, {{{-1, 5}, {800, 5}}, {{-1, 0.5}, {800, -1.5}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    expectPolygonizedAreas(c, k.Shape, *lineShape(k.Cut), lineText(k.Cut));
  }
}
