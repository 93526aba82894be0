// Topology: the tolerance rule, building contours (dropped parts, spikes,
// trailing vertices, orientation and nesting, self-crossing cuts), the point
// tests and the classification picture, noding (shared edges, snapped
// vertices, crossings, touches, angles, progress abort, bounded passes) and
// the overlays of every kind pair with their degenerate operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"
#include "engine/vector/VectorTestLayer.h"
#include "tests/engine/vector/PolygonOf.h"

namespace {

constexpr double pi = std::numbers::pi;
using Ring = std::vector<TGIS_Point>;

std::unique_ptr<TGIS_Shape> poly(const std::vector<Ring>& rings) { return shape_test::PolygonOf(rings); }

std::unique_ptr<TGIS_Shape> shapeOf(TGIS_ShapeType t, std::initializer_list<Ring> parts) {
  auto s = GisCreateShape(t);
  for (const Ring& part : parts) {
    if (t != gisShapeTypePoint) s->AddPart();
    for (const TGIS_Point& q : part) s->AddPoint(q);
  }
  return s;
}

Ring rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};  // clockwise
}

Ring reversed(Ring r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// Area of a result: outer rings clockwise, holes counter-clockwise.
double area(const TGIS_Shape* s) {
  if (!s) return 0;
  double a = 0;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i + 1 < s->GetPartSize(p); ++i) {
      const TGIS_Point u = s->GetPoint(p, i), v = s->GetPoint(p, i + 1);
      a -= (u.X * v.Y - v.X * u.Y) / 2;
    }
  return a;
}

double length(const TGIS_Shape* s) {
  if (!s) return 0;
  double l = 0;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i + 1 < s->GetPartSize(p); ++i) {
      const TGIS_Point u = s->GetPoint(p, i), v = s->GetPoint(p, i + 1);
      l += std::hypot(v.X - u.X, v.Y - u.Y);
    }
  return l;
}

// Signed doubled area of a ring given as points, counter-clockwise positive.
double ringArea2(const TGIS_Shape* s, int32_t part) {
  double a = 0;
  for (int32_t i = 0; i + 1 < s->GetPartSize(part); ++i) {
    const TGIS_Point u = s->GetPoint(part, i), v = s->GetPoint(part, i + 1);
    a += u.X * v.Y - v.X * u.Y;
  }
  return a;
}

// Contours of two shapes, noded and labelled as an overlay does it.
struct Noded {
  TGIS_Topology t;
  std::unique_ptr<T_Contour> a, b;
  Noded(const TGIS_Shape* sa, const TGIS_Shape* sb, bool keepTouches = false) {
    t.ShapeA = sa;
    t.ShapeB = sb;
    t.computeTolerance();
    t.KeepTouches = keepTouches;
    a = t.CreatePolygon(sa, false, false);
    b = t.CreatePolygon(sb, false, false);
    t.ContourA = a.get();
    t.ContourB = b.get();
    t.fixCrossVertices();
    t.createEdgesAndDfnSite(*a, *b);
    t.createEdgesAndDfnSite(*b, *a);
  }
  ~Noded() {
    t.ContourA = t.ContourB = nullptr;
  }
};

}  // namespace

// ============================================================ tolerance

TEST(Topology, ToleranceRule) {
  TGIS_Topology t;
  t.setTolerance(-3);
  EXPECT_EQ(t.Tolerance, 0);
  t.setTolerance(2);
  EXPECT_DOUBLE_EQ(t.EdgeTolerance, 2 / 2.0 * 0.7071067811865476);
  EXPECT_DOUBLE_EQ(t.VertexTolerance, t.EdgeTolerance * 0.9);

  // The process-wide default of the full ring analysis reaches topologies
  // made afterwards.
  GisTopologyForceShapeFixing = true;
  TGIS_Topology forced;
  GisTopologyForceShapeFixing = false;
  EXPECT_TRUE(forced.ForceFix);
  EXPECT_FALSE(TGIS_Topology().ForceFix);

  TGIS_Topology none;
  EXPECT_EQ(none.computeTolerance(), 0);
  EXPECT_EQ(none.Tolerance, 0);

  // Size 1: 1 / 1e14 / 0.7071 x 2; coordinates near 1e6 (either sign) add
  // three decades; near the origin none.
  const double base = 1 / 1e14 / 0.7071067811865476 * 2;
  struct Case {
    double x, y, expect;
  } cases[] = {{0, 0, base}, {1e6, 1e6, base * 1000}, {-1e6, -1e6, base * 1000},
               {-1e6, 1e6, base * 1000}, {5e2, 5e2, base}};
  for (const Case& c : cases) {
    auto s = poly({rect(c.x, c.y, c.x + 1, c.y + 1)});
    TGIS_Topology k;
    k.ShapeA = s.get();
    const double got = k.computeTolerance();
    EXPECT_NEAR(got, c.expect, c.expect * 1e-9) << c.x << " " << c.y;
    EXPECT_NEAR(k.Tolerance, c.expect, c.expect * 1e-9);
  }

  // A user tolerance above 0.49 x the height is lowered to it.
  auto flat = poly({rect(0, 0, 100, 2)});
  TGIS_Topology u;
  u.setTolerance(5);
  u.ShapeA = flat.get();
  u.computeTolerance();
  EXPECT_DOUBLE_EQ(u.Tolerance, 0.98);
  EXPECT_DOUBLE_EQ(u.VertexTolerance, 0.98 / 2 * 0.7071067811865476 * 0.9);
}

// ============================================================ contours

TEST(Topology, ContourBuildingDropsAndCollapses) {
  TGIS_Topology t;
  t.setTolerance(0.1);  // VertexTolerance ~ 0.0318, EdgeTolerance ~ 0.0354
  // A ring of three stored points (two corners and the closing point).
  auto tiny = poly({{{0, 0}, {1, 1}}});
  EXPECT_EQ(t.CreatePolygon(tiny.get(), false, false)->VertexTotal(), 0);
  // Corners all within the vertex tolerance: dropped, contour empty.
  auto dust = poly({{{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}});
  EXPECT_EQ(t.CreatePolygon(dust.get(), false, false)->VertexTotal(), 0);
  // A there-and-back spike of one point collapses; area stays the square's.
  auto spike = poly({{{0, 0}, {0, 4}, {2, 4}, {2, 6}, {2, 4}, {4, 4}, {4, 0}}});
  auto c = t.CreatePolygon(spike.get(), false, false);
  ASSERT_EQ(c->Count(), 1);
  EXPECT_EQ(c->Parts[0]->Count, 5);
  EXPECT_DOUBLE_EQ(c->Parts[0]->Area, -32);
  // Trailing vertices within the edge tolerance of the first go.
  auto trail = poly({{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0.02, 0}, {0.01, 0.01}}});
  EXPECT_EQ(t.CreatePolygon(trail.get(), false, false)->Parts[0]->Count, 4);
  // Duplicate points are merged.
  auto dup = poly({{{0, 0}, {0, 0}, {0, 4}, {4, 4}, {4, 4}, {4, 0}}});
  EXPECT_EQ(t.CreatePolygon(dup.get(), false, false)->Parts[0]->Count, 4);
}

// Rings handed over as points read as the fixed polygon shape of the same
// parts: the same vertices, drops, collapses, areas, boxes and part numbers.
TEST(Topology, RingsFromPointsReadLikeAFixedShape) {
  TGIS_Topology t;
  t.setTolerance(0.1);
  const std::vector<std::vector<Ring>> cases = {
      {rect(0, 0, 10, 10)},
      {{{0, 0}, {1, 1}}, {{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}}, reversed(rect(1, 1, 3, 3))},
      {{{0, 0}, {0, 4}, {2, 4}, {2, 6}, {2, 4}, {4, 4}, {4, 0}}},
      {{{0, 0}, {0, 4}, {4, 4}, {4, 0}, {0.02, 0}, {0.01, 0.01}}, rect(5, 5, 6, 6)},
      {{{0, 0}, {0, 0}, {0, 4}, {4, 4}, {4, 4.001}, {4, 0}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    auto s = GisCreateShape(gisShapeTypePolygon);
    std::vector<TGIS_Point> pts;
    std::vector<int32_t> counts;
    for (const Ring& r : cases[k]) {
      s->AddPart();
      for (const TGIS_Point& q : r) static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(q);
      pts.insert(pts.end(), r.begin(), r.end());
      counts.push_back(static_cast<int32_t>(r.size()));
    }
    s->setFixed(true);
    auto want = t.CreatePolygon(s.get(), false, false);
    auto got = t.CreatePolygonRings(pts.data(), counts.data(), static_cast<int32_t>(counts.size()));
    ASSERT_EQ(got->Count(), want->Count());
    EXPECT_EQ(got->IsPolygon, want->IsPolygon);
    EXPECT_EQ(got->Tolerance, want->Tolerance);
    for (int32_t p = 0; p < want->Count(); ++p) {
      const T_ContourPart& a = *want->Parts[static_cast<size_t>(p)];
      const T_ContourPart& b = *got->Parts[static_cast<size_t>(p)];
      EXPECT_EQ(b.SourceIndex, a.SourceIndex);
      EXPECT_EQ(b.Area, a.Area);
      EXPECT_TRUE(GisIsSameExtent(b.Extent, a.Extent));
      ASSERT_EQ(b.Count, a.Count);
      std::vector<T_Vertex*> va = a.vertices(), vb = b.vertices();
      for (size_t i = 0; i < va.size(); ++i) {
        EXPECT_TRUE(GisIsSamePoint(vb[i]->Pos, va[i]->Pos));
        EXPECT_EQ(vb[i]->Next, vb[(i + 1) % vb.size()]);
      }
    }
    if (want->Count()) {
      EXPECT_TRUE(GisIsSameExtent(got->Extent, want->Extent));
    }
  }
}

// The point test answers through runs of edges first and through a band
// index once the runs have done about as much work as building it: every
// answer along the way, and after the contour's vertices moved, is the
// even-odd count over its rings.
TEST(Topology, PointTestAnswersAlikeThroughRunsAndBands) {
  TGIS_Topology t;
  t.setTolerance(0.001);
  Ring star;
  for (int i = 0; i < 240; ++i) {
    const double a = 2 * std::numbers::pi * i / 240, r = i % 2 ? 40 : 25 + (i % 7);
    star.push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
  }
  const std::vector<std::vector<Ring>> cases = {
      {star, reversed(rect(45, 45, 55, 55))},
      {rect(0, 0, 10, 10)},
      {rect(0, 0, 10, 10), rect(20, 0, 30, 10), rect(0, 20, 10, 30), rect(20, 20, 30, 30), rect(40, 40, 50, 50)},
  };
  auto evenOdd = [](const std::vector<Ring>& rings, const TGIS_Point& p) {
    bool in = false;
    for (const Ring& r : rings)
      for (size_t i = 0; i < r.size(); ++i) {
        const TGIS_Point& a = r[i];
        const TGIS_Point& c = r[(i + 1) % r.size()];
        if (((a.Y <= p.Y && p.Y < c.Y) || (c.Y <= p.Y && p.Y < a.Y)) &&
            p.X < a.X + (p.Y - a.Y) * (c.X - a.X) / (c.Y - a.Y))
          in = !in;
      }
    return in;
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    std::vector<TGIS_Point> pts;
    std::vector<int32_t> counts;
    for (const Ring& r : cases[k]) {
      pts.insert(pts.end(), r.begin(), r.end());
      counts.push_back(static_cast<int32_t>(r.size()));
    }
    auto c = t.CreatePolygonRings(pts.data(), counts.data(), static_cast<int32_t>(counts.size()));
    // Points off every edge and vertex, asked in rounds: the first round
    // goes through the runs, later ones through whichever the work chose.
    for (int round = 0; round < 3; ++round) {
      if (round == 2) c->InvalidateIndex();
      int inside = 0;
      for (int i = 0; i < 2500; ++i) {
        const TGIS_Point p{-5 + (i % 50) * 2.0137 + 0.0011 * round, -5 + (i / 50) * 2.0071 + 0.0007 * round};
        const bool want = evenOdd(cases[k], p);
        inside += want;
        ASSERT_EQ(c->PointInside(p, -1), want) << "round " << round << " point " << p.X << "," << p.Y;
      }
      EXPECT_GT(inside, 0);
    }
  }
}

// A point an ulp or so beside the rightmost vertex of a triangle, right of
// the edge coming in from the left: the edge's crossing x, worked out in
// floating point, lands past that vertex. The runs pass over the point (it
// is not left of any vertex) and the band index took the rounded crossing,
// so the same question got two answers depending on how many came before.
// Every way must say outside.
TEST(Topology, PointBesideRightmostVertexAnswersAlikeThroughRunsAndBands) {
  struct Case {
    TGIS_Point A, C, P;  // edge A-C, C rightmost, P beside C
  };
  const std::vector<Case> cases = {
      {{0x1.65f048acbb361p+5, 0x1.8ecf84aa4ff46p+6}, {0x1.3d9ddfe12142bp+7, 0x1.5e60568ef9168p+4},
       {0x1.3d9ddfe12142bp+7, 0x1.5e60568ef9169p+4}},
      {{0x1.9c9a32e5c27e6p+4, 0x1.7c64b1aa73714p+6}, {0x1.f4b296a8a8ccbp+6, 0x1.f15915e66574bp+2},
       {0x1.f4b296a8a8ccbp+6, 0x1.f15915e66574cp+2}},
      {{0x1.c28cbf0d604ecp+4, 0x1.2c86ca1b67229p+6}, {0x1.8242596e81a81p+7, 0x1.5abbd82f0f717p+3},
       {0x1.8242596e81a81p+7, 0x1.5abbd82f0f718p+3}},
      {{0x1.3169f429a065cp+4, 0x1.46c55a6a8578ep+6}, {0x1.793ea188b7abfp+7, 0x1.048c5e18260e6p+4},
       {0x1.793ea188b7abfp+7, 0x1.048c5e18260e9p+4}},
  };
  TGIS_Topology t;
  t.setTolerance(1e-9);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& q = cases[k];
    // Clockwise as given, and the other way round.
    for (const Ring& ring : {Ring{q.A, q.C, {0, 0}}, Ring{{0, 0}, q.C, q.A}}) {
      for (int32_t part : {0, -1}) {
        SCOPED_TRACE("case " + std::to_string(k) + " part " + std::to_string(part) + " first " +
                     std::to_string(ring[0].X));
        const int32_t n = 3;
        auto c = t.CreatePolygonRings(ring.data(), &n, 1);
        EXPECT_FALSE(c->PointInside(q.P, part)) << "through the runs";
        for (int i = 0; i < 200; ++i)
          EXPECT_TRUE(c->PointInside({(q.A.X + q.C.X) / 3 + i * 1e-3, (q.A.Y + q.C.Y) / 3}, part));
        EXPECT_FALSE(c->PointInside(q.P, part)) << "through the band index";
        c->InvalidateIndex();
        EXPECT_FALSE(c->PointInside(q.P, part)) << "through the runs again";
      }
    }
  }
}

// A contour cleared and filled again (the nesting keeps two for all its
// pairs of rings) is a new contour to the overlay: each intersection and
// difference of a chain of ring pairs, made through two kept contours,
// equals the one made through new contours, part for part and point for
// point.
TEST(Topology, ContourClearedAndFilledAgainOverlaysLikeANewOne) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  Ring star;
  for (int i = 0; i < 40; ++i) {
    const double a = 2 * std::numbers::pi * i / 40, r = i % 2 ? 9 : 5;
    star.push_back({10 + r * std::cos(a), 10 + r * std::sin(a)});
  }
  const std::vector<std::pair<Ring, Ring>> pairs = {
      {star, rect(8, 8, 12, 12)},
      {rect(0, 0, 10, 10), rect(5, 5, 15, 15)},
      {rect(0, 0, 10, 10), rect(10, 0, 20, 10)},
      {star, rect(0, 0, 10, 10)},
      {{{0, 0}, {10, 0}, {0, 10}}, {{10, 10}, {0, 10}, {10, 0}}},
      {rect(0, 0, 4, 4), rect(1, 1, 2, 2)},
  };
  auto ring = [&](const Ring& r) {
    const int32_t n = static_cast<int32_t>(r.size());
    return t.CreatePolygonRings(r.data(), &n, 1);
  };
  auto fill = [](T_Contour& k, const T_Contour& from) {
    k.IsPolygon = true;
    k.Tolerance = from.Tolerance;
    k.BoundaryTolerance = from.BoundaryTolerance;
    k.Extent = k.AppendCopy(*from.Parts[0], false)->Extent;
  };
  auto points = [](const std::unique_ptr<T_Contour>& c) {
    std::vector<double> out;
    if (!c) return out;
    for (const auto& p : c->Parts) {
      out.push_back(p->Count);
      out.push_back(p->Area);
      for (const T_Vertex* v : p->walk()) {
        out.push_back(v->Pos.X);
        out.push_back(v->Pos.Y);
      }
    }
    return out;
  };
  auto kept1 = std::make_unique<T_Contour>(), kept2 = std::make_unique<T_Contour>();
  int made = 0;
  for (int round = 0; round < 2; ++round)
    for (size_t k = 0; k < pairs.size(); ++k)
      for (uint8_t op : {gisTopologyCombineTypeIntersection, gisTopologyCombineTypeDifference}) {
        SCOPED_TRACE("pair " + std::to_string(k) + " operation " + std::to_string(op));
        auto a = ring(pairs[k].first), b = ring(pairs[k].second);
        ASSERT_EQ(a->Count(), 1);
        ASSERT_EQ(b->Count(), 1);
        T_Contour newA, newB;
        fill(newA, *a);
        fill(newB, *b);
        const auto want = points(t.combineCPolygons(&newA, &newB, op));
        made += !want.empty();
        kept1->Clear();
        kept2->Clear();
        fill(*kept1, *a);
        fill(*kept2, *b);
        EXPECT_EQ(points(t.combineCPolygons(kept1.get(), kept2.get(), op)), want);
      }
  EXPECT_GE(made, 16);
}

// A contour cleared after any use (point tests that built its index and
// picture, a noding that marked it, more rings than the next filling) is
// a new one: filled again with a ring as given or reversed, and copies of
// its own ring appended, it answers and overlays as a new contour does.
TEST(Topology, ContourClearedAfterAnyUseIsANewOne) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  Ring star;
  for (int i = 0; i < 24; ++i) {
    const double a = 2 * std::numbers::pi * i / 24, r = i % 2 ? 9 : 4;
    star.push_back({10 + r * std::cos(a), 10 + r * std::sin(a)});
  }
  const std::vector<Ring> rings = {star, rect(8, 8, 12, 12), rect(0, 0, 10, 10), {{0, 0}, {10, 0}, {0, 10}},
                                   rect(5, 5, 15, 15)};
  auto ring = [&](const Ring& r) {
    const int32_t n = static_cast<int32_t>(r.size());
    return t.CreatePolygonRings(r.data(), &n, 1);
  };
  // The ring, then a copy of the contour's own ring made the other way
  // round (reversed where the first was not).
  auto fill = [](T_Contour& k, const T_ContourPart& from, bool reversed) {
    k.IsPolygon = true;
    k.Extent = k.AppendCopy(from, reversed)->Extent;
    k.AppendCopy(*k.Parts[0], !reversed);
  };
  auto state = [](const T_Contour& c) {
    std::vector<double> out{static_cast<double>(c.Parts.size()), c.Extent.XMin, c.Extent.YMin, c.Extent.XMax,
                            c.Extent.YMax, static_cast<double>(c.Noded)};
    for (const auto& p : c.Parts) {
      out.insert(out.end(), {static_cast<double>(p->Count), p->Area, p->Extent.XMin, p->Extent.YMax});
      for (const T_Vertex* v : p->walk()) out.insert(out.end(), {v->Pos.X, v->Pos.Y, static_cast<double>(v->Id)});
      // The ring closes both ways.
      out.push_back(p->First->Prev->Next == p->First);
    }
    for (int y = -1; y <= 21; y += 2)
      for (int x = -1; x <= 21; x += 2) out.push_back(c.PointInside({x + 0.5, y + 0.25}, -1));
    return out;
  };
  auto used = std::make_unique<T_Contour>();
  for (size_t k = 0; k < rings.size(); ++k)
    for (bool reversed : {false, true}) {
      SCOPED_TRACE("ring " + std::to_string(k) + (reversed ? " reversed" : ""));
      auto src = ring(rings[k]);
      ASSERT_EQ(src->Count(), 1);
      const T_ContourPart& r = *src->Parts[0];
      T_Contour fresh;
      fill(fresh, r, reversed);
      const auto want = state(fresh);
      // The copies as given or reversed.
      std::vector<TGIS_Point> given, first, second;
      for (const T_Vertex* v : r.walk()) given.push_back(v->Pos);
      for (const T_Vertex* v : fresh.Parts[0]->walk()) first.push_back(v->Pos);
      for (const T_Vertex* v : fresh.Parts[1]->walk()) second.push_back(v->Pos);
      if (reversed) std::reverse(given.begin(), given.end());
      ASSERT_EQ(first.size(), given.size());
      for (size_t i = 0; i < given.size(); ++i) EXPECT_TRUE(first[i].X == given[i].X && first[i].Y == given[i].Y);
      // The second, a copy of the first the other way round.
      if (!reversed) std::reverse(second.begin(), second.end());
      ASSERT_EQ(second.size(), first.size());
      for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(second[i].X == first[i].X && second[i].Y == first[i].Y);

      used->Clear();
      fill(*used, r, reversed);
      EXPECT_EQ(state(*used), want);
      // Used every way before the next filling: its picture and point
      // index made, noded against another ring, more rings added.
      used->BuildRaster(used->Extent);
      (void)used->PointInside({10, 10}, 0);
      auto other = ring(rings[(k + 1) % rings.size()]);
      T_Contour b;
      fill(b, *other->Parts[0], false);
      (void)t.combineCPolygons(used.get(), &b, gisTopologyCombineTypeIntersection);
      used->AppendCopy(*other->Parts[0], true);
      used->AppendCopy(*other->Parts[0], false);
      used->Tolerance = 1;
      used->BoundaryTolerance = 1;
      used->WasSplit = used->HasShared = used->Cached = true;
    }
  // The last use cleared too.
  used->Clear();
  auto src = ring(rings[0]);
  T_Contour fresh;
  fill(fresh, *src->Parts[0], true);
  fill(*used, *src->Parts[0], true);
  EXPECT_EQ(state(*used), state(fresh));
  EXPECT_EQ(used->Tolerance, 0);
  EXPECT_EQ(used->BoundaryTolerance, 0);
  EXPECT_FALSE(used->WasSplit || used->HasShared || used->Cached || used->Noded);
  EXPECT_TRUE(used->Raster.empty());
}

TEST(Topology, QuickOrientationAndFixedShapes) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  // Largest ring counter-clockwise: every ring is reversed.
  auto ccw = poly({reversed(rect(0, 0, 10, 10)), rect(2, 2, 4, 4)});
  auto c = t.CreatePolygon(ccw.get(), false, false);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_LT(c->Parts[0]->Area, 0);
  EXPECT_GT(c->Parts[1]->Area, 0);
  EXPECT_EQ(c->Parts[0]->SourceIndex, 0);
  // A shape marked fixed is taken as it stands.
  ccw->setFixed(true);
  EXPECT_GT(t.CreatePolygon(ccw.get(), false, false)->Parts[0]->Area, 0);
}

TEST(Topology, FullNestingOrientsByDepth) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  t.ForceFix = true;
  // Outer, hole, island in the hole, all given counter-clockwise.
  auto s = poly({reversed(rect(0, 0, 10, 10)), reversed(rect(2, 2, 8, 8)),
                 reversed(rect(4, 4, 6, 6))});
  auto c = t.CreatePolygon(s.get(), false, false);
  ASSERT_EQ(c->Count(), 3);
  EXPECT_LT(c->Parts[0]->Area, 0);
  EXPECT_GT(c->Parts[1]->Area, 0);
  EXPECT_LT(c->Parts[2]->Area, 0);
  EXPECT_EQ(c->Parts[1]->Parent, c->Parts[0].get());
  EXPECT_EQ(c->Parts[2]->Parent, c->Parts[1].get());

  // Two outer rings that overlap partly: cut into pieces, and the overlap
  // becomes a hole (even-odd): 16 + 16 - 2 x 4 = 24.
  auto two = poly({rect(0, 0, 4, 4), rect(2, 2, 6, 6)});
  auto d = t.CreatePolygon(two.get(), false, false);
  double sum = 0;
  for (auto& p : d->Parts) sum += p->Area;
  EXPECT_NEAR(-sum / 2, 24, 1e-9);

  // The restarts are bounded: none allowed ends with the engine's error.
  TGIS_Topology k;
  k.setTolerance(1e-9);
  k.ForceFix = true;
  k.NestRestartLimit = 0;
  EXPECT_THROW(k.CreatePolygon(two.get(), false, false), EGIS_Exception);
}

TEST(Topology, FigureEightIsCutWithTheFixFlag) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  auto eight = poly({{{0, 0}, {0, 2}, {2, 0}, {2, 2}}});  // crosses at (1, 1)
  EXPECT_FALSE(eight->getFixed());
  auto c = t.CreatePolygon(eight.get(), true, false);
  EXPECT_TRUE(c->WasSplit);
  ASSERT_EQ(c->Count(), 2);
  EXPECT_NEAR(std::fabs(c->Parts[0]->Area) + std::fabs(c->Parts[1]->Area), 4, 1e-12);  // doubled
  EXPECT_TRUE(eight->getFixed());
  // Arcs cut their loops too.
  auto loop = shapeOf(gisShapeTypeArc, {{{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, -2}}});
  auto a = t.CreateArc(loop.get(), true);
  EXPECT_EQ(a->Count(), 2);
}

// ============================================================ point tests

TEST(Topology, PointInsideIsHalfOpen) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  auto s = poly({rect(0, 0, 4, 4), reversed(rect(1, 1, 3, 3))});
  auto c = t.CreatePolygon(s.get(), false, false);
  EXPECT_TRUE(c->PointInside({0.5, 2}, -1));
  EXPECT_FALSE(c->PointInside({2, 2}, -1));  // in the hole
  EXPECT_TRUE(c->PointInside({2, 2}, 1));    // the hole's own ring
  EXPECT_FALSE(c->PointInside({5, 2}, -1));
  EXPECT_TRUE(c->PointInside({2, 0}, -1));   // lower end of the span counts
  EXPECT_FALSE(c->PointInside({2, 4}, -1));  // upper end does not
  EXPECT_TRUE(c->PointOnBoundary({4, 2}, -1));
  EXPECT_FALSE(c->PointOnBoundary({3.5, 2}, -1));
}

TEST(Topology, ClassificationPictureAgreesWithTheExactTest) {
  TGIS_Topology t;
  t.setTolerance(1e-9);
  auto s = poly({{{0, 0}, {1, 9}, {10, 10}, {7, 3}, {10, 0}}, reversed(rect(3, 3, 5, 6))});
  auto c = t.CreatePolygon(s.get(), false, true);
  ASSERT_EQ(c->Raster.size(), size_t(T_RASTER_SIZE) * T_RASTER_SIZE);
  EXPECT_DOUBLE_EQ(c->RasterScale.X, 508 / 10.0);
  auto plain = t.CreatePolygon(s.get(), false, false);
  int counts[3] = {0, 0, 0};
  for (int r = 0; r < T_RASTER_SIZE; ++r)
    for (int col = 0; col < T_RASTER_SIZE; ++col) {
      const uint8_t px = c->Raster[size_t(r) * T_RASTER_SIZE + size_t(col)];
      const TGIS_Point centre{(col - T_RASTER_MARGIN) / c->RasterScale.X,
                              (r - T_RASTER_MARGIN) / c->RasterScale.Y};
      if (px == T_RASTER_INSIDE) {
        ++counts[0];
        ASSERT_TRUE(plain->PointInside(centre, -1)) << col << "," << r;
      } else if (px == T_RASTER_OUTSIDE) {
        ++counts[1];
        ASSERT_FALSE(plain->PointInside(centre, -1)) << col << "," << r;
      } else {
        ++counts[2];
      }
    }
  EXPECT_GT(counts[0], 50000);
  EXPECT_GT(counts[1], 50000);
  EXPECT_GT(counts[2], 1000);
  // The picture answers the same as the walk, also near the outline.
  for (double x = -0.5; x < 10.5; x += 0.37)
    for (double y = -0.5; y < 10.5; y += 0.41)
      ASSERT_EQ(c->PointInside({x, y}, -1), plain->PointInside({x, y}, -1)) << x << " " << y;
}

// ============================================================ noding

TEST(Topology, SharedEdgesAreLabelledAndTwinned) {
  // A triangle inside the square running up x = 0 the same way round, and a
  // neighbour running down x = 4 the other way.
  auto a = poly({rect(0, 0, 4, 4)});
  auto same = poly({{{0, 0}, {0, 4}, {2, 2}}});
  auto opposite = poly({rect(4, 0, 8, 4)});  // its edge (4,4)-(4,0) reversed
  {
    Noded n(a.get(), same.get());
    T_Vertex* v = n.a->Parts[0]->First;  // (0, 0) -> (0, 4)
    EXPECT_EQ(v->LabelOut, T_LABEL_SHARED);
    ASSERT_TRUE(v->EdgeOut->Twin);
    EXPECT_EQ(v->EdgeOut->Twin->Twin, v->EdgeOut);
    EXPECT_EQ(n.a->Parts[0]->Count, 4);  // no extra vertices
  }
  {
    Noded n(a.get(), opposite.get());
    int shared = 0;
    for (T_Vertex* v : n.a->Parts[0]->walk())
      if (v->LabelOut == T_LABEL_SHARED_OPPOSITE) {
        ++shared;
        EXPECT_EQ(v->Pos.X, 4);
        ASSERT_TRUE(v->EdgeOut->Twin);
        EXPECT_EQ(v->EdgeOut->Twin->Label, T_LABEL_SHARED_OPPOSITE);
      }
    EXPECT_EQ(shared, 1);
  }
}

TEST(Topology, NodingSnapsCrossesAndTouches) {
  // A vertex half a vertex tolerance off the other ring's edge goes onto it:
  // one node, no separate crossing vertex.
  auto a = poly({rect(0, 0, 4, 4)});
  TGIS_Topology probe;
  probe.ShapeA = a.get();
  probe.computeTolerance();
  const double off = probe.VertexTolerance * 0.5;
  auto b = poly({{{4 - off, 2}, {6, 3}, {6, 1}}});
  {
    Noded n(a.get(), b.get());
    EXPECT_EQ(n.a->Parts[0]->Count, 5);
    EXPECT_EQ(n.b->Parts[0]->Count, 3);
    EXPECT_EQ(n.t.CrossingCount, 1);
  }
  // Two edges crossing in their middles: one new vertex each, one node.
  auto bar = poly({{{2, 3}, {6, 3}, {6, 5}}});
  {
    Noded n(a.get(), bar.get());
    EXPECT_EQ(n.t.CrossingCount, 2);  // x = 4 at (4, 3) and (4, 4.5)... y = 4 at (5, 4)
  }
  auto wedge = poly({{{3, 3}, {5, 3}, {5, 5}}});
  {
    Noded n(a.get(), wedge.get());  // crosses x = 4 at (4, 3), meets a's corner (4, 4)
    EXPECT_EQ(n.a->Parts[0]->Count, 5);
    EXPECT_EQ(n.b->Parts[0]->Count, 5);
    EXPECT_EQ(n.t.CrossingCount, 2);
  }
  // A touch at one vertex from outside: the node is no crossing once
  // labelled, unless touches are kept.
  auto corner = poly({rect(4, 4, 6, 6)});
  for (bool keep : {false, true}) {
    Noded n(a.get(), corner.get(), keep);
    bool crossing = false;
    for (T_Vertex* v : n.a->Parts[0]->walk())
      if (v->Pos.X == 4 && v->Pos.Y == 4) crossing = v->Crossing;
    EXPECT_EQ(crossing, keep);
  }
}

TEST(Topology, NodeAnglesAndGroups) {
  auto a = poly({rect(0, 0, 4, 4)});
  auto b = poly({rect(2, 2, 6, 6)});
  Noded n(a.get(), b.get());
  n.t.addCrossVrtxDesc(*n.a);
  n.t.addCrossVrtxDesc(*n.b);
  int groups = 0;
  for (T_Vertex* v : n.a->Parts[0]->walk()) {
    if (!v->Crossing) continue;
    ++groups;
    T_NodeGroup* g = v->NodeGroup();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Items.size(), 4u);  // two ways out per ring
    n.t.computeEdgesAngles(*g);
    for (size_t i = 1; i < g->Items.size(); ++i) EXPECT_LE(g->Items[i - 1]->Angle, g->Items[i]->Angle);
    for (T_CrossVertexDescriptor* d : g->Items) {
      const T_Vertex* z = d->Forward ? d->Vertex->Next : d->Vertex->Prev;
      if (z->Pos.X == d->Vertex->Pos.X) {
        EXPECT_DOUBLE_EQ(d->Angle, z->Pos.Y > d->Vertex->Pos.Y ? pi / 2 : 3 * pi / 2);
      }
    }
  }
  EXPECT_EQ(groups, 2);
  n.t.freeDescriptors();
}

// Node groups and result rings are sorted by a short-range insertion sort
// that must order exactly as std::stable_sort: ties keep their order, on
// both sides of the length where it hands over to the library.
TEST(Topology, StableSortOfShortAndLongRanges) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 40u}) {
    std::vector<std::pair<int, size_t>> items;  // (key with many ties, place)
    for (size_t i = 0; i < n; ++i) items.push_back({static_cast<int>(rng() % 3), i});
    auto expected = items;
    auto byKey = [](const auto& x, const auto& y) { return x.first < y.first; };
    std::stable_sort(expected.begin(), expected.end(), byKey);
    T_StableSort(items.begin(), items.end(), byKey);
    EXPECT_EQ(items, expected) << "length " << n;
  }
}

// Noding compares squared distances with a limit made from the tolerance:
// it must answer exactly as comparing the rounded root, for squares next
// to the limit, at the ends of the range and for tolerances with no limit.
TEST(Topology, SquaredDistanceTestMatchesRoot) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double big = std::numeric_limits<double>::max();
  std::vector<double> tolerances = {1e-9, 0.1, 0.3, 1, 2, 7.5, 1e-160, 1e-300, tiny, 1e154, 1e160, big,
                                    0, -1, inf, nan};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> exponent(-12, 12);
  for (int i = 0; i < 2000; ++i) tolerances.push_back(std::pow(10.0, exponent(rng)));
  for (double d : tolerances) {
    const T_FarTest test(d);
    if (d > 1e-150 && d < 1e150) {
      EXPECT_TRUE(test.Squares) << d;
    }
    std::vector<double> squares = {0, tiny, d, big, inf, nan, -1};
    double s = d * d;
    for (int k = 0; k < 6; ++k) s = std::nextafter(s, 0.0);
    for (int k = 0; k < 13; ++k, s = std::nextafter(s, inf)) squares.push_back(s);
    for (double q : squares)
      ASSERT_EQ(test.far(q), std::sqrt(q) > d) << "tolerance " << d << " square " << q;
  }
}

TEST(Topology, NodingAbortAndBoundedPasses) {
  auto a = poly({rect(0, 0, 4, 4)});
  auto b = poly({rect(2, 2, 6, 6)});
  TGIS_Topology t;
  int calls = 0;
  t.OnBusy = [&](TObject*, int32_t, int32_t, bool& abort) {
    ++calls;
    abort = true;
  };
  t.BusyOn = true;
  EXPECT_FALSE(t.Combine(a.get(), b.get(), false, gisTopologyCombineTypeUnion));
  EXPECT_TRUE(t.Aborted);
  EXPECT_GT(calls, 0);

  // Every pass that inserts vertices is followed by one that checks them;
  // with a single pass allowed, crossing input ends with the engine's error.
  TGIS_Topology one;
  one.NodingPassLimit = 1;
  EXPECT_THROW(one.Combine(a.get(), b.get(), false, gisTopologyCombineTypeUnion), EGIS_Exception);
  TGIS_Topology two;
  two.NodingPassLimit = 2;
  EXPECT_NEAR(area(two.Combine(a.get(), b.get(), false, gisTopologyCombineTypeUnion).get()), 28, 1e-12);
}

// ============================================================ polygon overlays

TEST(Topology, PolygonOverlayCases) {
  TGIS_Topology t;
  auto a = poly({rect(0, 0, 4, 4)});
  auto right = poly({rect(4, 0, 8, 4)});
  auto u = t.Union(a.get(), right.get());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetNumParts(), 1);
  EXPECT_NEAR(area(u.get()), 32, 1e-12);
  for (int32_t i = 0; i < u->GetPartSize(0); ++i) {  // the common edge is gone
    const TGIS_Point p = u->GetPoint(0, i);
    EXPECT_FALSE(p.X == 4 && p.Y == 2);
  }
  EXPECT_TRUE(u->getFixed());
  EXPECT_EQ(u->getUid(), 0);

  // Degenerate operands: part 0 of two points.
  auto degenerate = poly({{{1, 1}, {2, 2}}});
  EXPECT_FALSE(t.Intersection(a.get(), degenerate.get()));
  EXPECT_NEAR(area(t.Union(a.get(), degenerate.get()).get()), 16, 1e-12);
  EXPECT_NEAR(area(t.Union(degenerate.get(), a.get()).get()), 16, 1e-12);

  // b covers a: nothing left; b inside a: a's outer ring first, b's ring
  // reversed as a hole.
  auto big = poly({rect(-1, -1, 5, 5)});
  EXPECT_FALSE(t.Difference(a.get(), big.get()));
  auto inner = poly({rect(1, 1, 2, 2)});
  auto d = t.Difference(a.get(), inner.get());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->GetNumParts(), 2);
  EXPECT_LT(ringArea2(d.get(), 0), 0);
  EXPECT_NEAR(ringArea2(d.get(), 1), 2, 1e-12);

  // A result ring whose doubled area is within the tolerance is dropped.
  TGIS_Topology wide;
  wide.setTolerance(0.49 * 4);
  auto sliver = poly({rect(3.9, 0, 4.1, 4)});
  auto inter = wide.Intersection(a.get(), sliver.get());
  EXPECT_FALSE(inter);
}

TEST(Topology, ArcAndPointOverlays) {
  TGIS_Topology t;
  auto a = poly({rect(0, 0, 4, 4)});
  // Inside and along the boundary: two stretches, each its own part.
  auto arc = shapeOf(gisShapeTypeArc, {{{-2, 2}, {2, 2}, {2, 6}, {6, 6}, {6, 4}, {0, 4}, {0, 6}}});
  auto in = t.Intersection(arc.get(), a.get());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->GetNumParts(), 2);
  EXPECT_NEAR(length(in.get()), 4 + 4, 1e-12);
  auto out = t.Difference(arc.get(), a.get());
  EXPECT_NEAR(length(out.get()), length(arc.get()) - 8, 1e-12);
  EXPECT_FALSE(t.Union(arc.get(), a.get()));
  // A line takes no area away from a polygon: the difference is the polygon.
  auto whole = t.Combine(a.get(), arc.get(), false, gisTopologyCombineTypeDifference);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(area(whole.get()), 16, 1e-12);
  EXPECT_NEAR(length(t.Intersection(a.get(), arc.get()).get()), 8, 1e-12);

  // Two arcs sharing a stretch.
  auto l1 = shapeOf(gisShapeTypeArc, {{{0, 0}, {10, 0}}});
  auto l2 = shapeOf(gisShapeTypeArc, {{{5, 0}, {15, 0}}});
  EXPECT_NEAR(length(t.Intersection(l1.get(), l2.get()).get()), 5, 1e-12);
  EXPECT_NEAR(length(t.Difference(l1.get(), l2.get()).get()), 5, 1e-12);
  EXPECT_NEAR(length(t.SymmetricalDifference(l1.get(), l2.get()).get()), 10, 1e-12);
  EXPECT_NEAR(length(t.Union(l1.get(), l2.get()).get()), 15, 1e-12);

  // Points on a new topology (tolerance 0): kept inside or exactly on the
  // boundary.
  TGIS_Topology fresh;
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{1, 1}, {4, 2}, {5, 5}}});
  auto kept = fresh.Intersection(mp.get(), a.get());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetNumPoints(), 2);
  auto rest = fresh.Difference(mp.get(), a.get());
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->GetNumPoints(), 1);
  EXPECT_EQ(rest->GetPoint(0, 0).X, 5);

  // Two points: one only when they coincide (tolerance 0), else a pair.
  auto p1 = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  auto p2 = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  auto p3 = shapeOf(gisShapeTypePoint, {{{1, 1.001}}});
  EXPECT_EQ(fresh.Union(p1.get(), p2.get())->getShapeType(), gisShapeTypePoint);
  EXPECT_FALSE(fresh.SymmetricalDifference(p1.get(), p2.get()));
  EXPECT_EQ(fresh.Union(p1.get(), p3.get())->GetNumPoints(), 2);
  TGIS_Topology near;
  near.setTolerance(0.01);
  EXPECT_EQ(near.Union(p1.get(), p3.get())->getShapeType(), gisShapeTypePoint);
  EXPECT_FALSE(near.SymmetricalDifference(p1.get(), p3.get()));
  // Point and multipoint, one of them near: the other multipoint point.
  auto pair = shapeOf(gisShapeTypeMultiPoint, {{{1, 1.001}, {7, 7}}});
  auto sd = near.SymmetricalDifference(p1.get(), pair.get());
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->getShapeType(), gisShapeTypePoint);
  EXPECT_EQ(sd->GetPoint(0, 0).X, 7);
  // Multipoint minus point.
  auto mm = near.Difference(pair.get(), p1.get());
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->GetNumPoints(), 1);
  // Multipoints.
  auto m2 = shapeOf(gisShapeTypeMultiPoint, {{{7, 7}, {9, 9}}});
  EXPECT_EQ(near.Intersection(pair.get(), m2.get())->GetNumPoints(), 1);
  EXPECT_EQ(near.Union(pair.get(), m2.get())->GetNumPoints(), 3);
  EXPECT_EQ(near.SymmetricalDifference(pair.get(), m2.get())->GetNumPoints(), 2);
}

TEST(Topology, MixedKindsWithoutOneKindResult) {
  TGIS_Topology t;
  auto a = poly({rect(0, 0, 4, 4)});
  auto p = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  auto arc = shapeOf(gisShapeTypeArc, {{{-1, 1}, {5, 1}}});
  const auto before = a->getGeometry();
  // No single-kind result: nil, and the operands stay as they were.
  EXPECT_FALSE(t.Union(a.get(), p.get()));
  EXPECT_FALSE(t.SymmetricalDifference(p.get(), a.get()));
  EXPECT_FALSE(t.Union(a.get(), arc.get()));
  EXPECT_EQ(a->getGeometry(), before);
  // Taking points away from a polygon or an arc leaves it whole.
  auto d = t.Difference(a.get(), p.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getShapeType(), gisShapeTypePolygon);
  EXPECT_NEAR(area(d.get()), 16, 1e-12);
  auto da = t.Difference(arc.get(), p.get());
  ASSERT_TRUE(da);
  EXPECT_EQ(da->getShapeType(), gisShapeTypeArc);
  // So does taking a line away from a polygon, also in place.
  auto dl = t.Difference(a.get(), arc.get());
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->getShapeType(), gisShapeTypePolygon);
  EXPECT_EQ(dl->GetNumPoints(), 5);
  EXPECT_NEAR(area(dl.get()), 16, 1e-12);
  auto inPlace = a->CreateCopy();
  EXPECT_EQ(inPlace->Difference(arc.get(), false).get(), inPlace.get());
  EXPECT_EQ(inPlace->GetNumPoints(), 5);
  EXPECT_NEAR(area(inPlace.get()), 16, 1e-12);
  // Nil operands.
  EXPECT_FALSE(t.Union(nullptr, nullptr));
  EXPECT_FALSE(t.Intersection(a.get(), nullptr));
  EXPECT_NEAR(area(t.Difference(a.get(), nullptr).get()), 16, 1e-12);
  EXPECT_NEAR(area(t.Union(nullptr, a.get()).get()), 16, 1e-12);
  EXPECT_FALSE(t.Difference(nullptr, a.get()));
}

TEST(Topology, CoordinatesThatAreNotFiniteAreRefused) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  auto good = poly({rect(0, 0, 4, 4)});
  for (double v : bad) {
    auto s = poly({{{0, 0}, {0, v}, {4, 4}, {4, 0}}});
    auto pt = shapeOf(gisShapeTypePoint, {{{v, 1}}});
    const auto before = good->getGeometry();
    for (int op = 0; op < 4; ++op) {
      TGIS_Topology t;
      const auto kind = static_cast<TGIS_TopologyCombineType>(op);
      EXPECT_THROW(t.Combine(good.get(), s.get(), false, kind), EGIS_Exception);
      EXPECT_THROW(t.Combine(s.get(), good.get(), false, kind), EGIS_Exception);
      EXPECT_THROW(t.Combine(pt.get(), good.get(), false, kind), EGIS_Exception);
      EXPECT_THROW(t.Combine(s.get(), nullptr, false, kind), EGIS_Exception);
      EXPECT_THROW(t.Combine(good.get(), s.get(), true, kind), EGIS_Exception);
    }
    EXPECT_EQ(good->getGeometry(), before);
    TGIS_Topology t;
    EXPECT_THROW(t.UnionOnList({good.get(), s.get()}), EGIS_Exception);
  }
}

TEST(Topology, UnionOnList) {
  TGIS_Topology t;
  EXPECT_FALSE(t.UnionOnList({}));
  // One polygon: a copy rebuilt from its contour, rings reversed when the
  // largest ran counter-clockwise, marked fixed.
  auto one = poly({reversed(rect(0, 0, 4, 4))});
  auto r = t.UnionOnList({one.get()});
  ASSERT_TRUE(r);
  EXPECT_LT(ringArea2(r.get(), 0), 0);
  EXPECT_TRUE(r->getFixed());
  // A row of touching squares merges into one ring; progress ends with
  // (-1, -1).
  std::vector<std::unique_ptr<TGIS_Shape>> own;
  std::vector<TGIS_Shape*> list;
  for (int i = 0; i < 11; ++i) {
    own.push_back(poly({rect(i, 0, i + 1, 1)}));
    list.push_back(own.back().get());
  }
  int32_t lastPos = 0, lastEnd = 0, calls = 0;
  t.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool&) {
    ++calls;
    lastPos = pos;
    lastEnd = end;
  };
  auto row = t.UnionOnList(list);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->GetNumParts(), 1);
  EXPECT_NEAR(area(row.get()), 11, 1e-12);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(lastPos, -1);
  EXPECT_EQ(lastEnd, -1);
  EXPECT_FALSE(t.BusyOn);
  // Abort from the handler: nil.
  t.OnBusy = [&](TObject*, int32_t pos, int32_t, bool& abort) { abort = pos > 2; };
  EXPECT_FALSE(t.UnionOnList(list));
  // Other kinds: pairwise unions.
  auto p1 = shapeOf(gisShapeTypePoint, {{{0, 0}}});
  auto p2 = shapeOf(gisShapeTypePoint, {{{1, 0}}});
  auto p3 = shapeOf(gisShapeTypePoint, {{{2, 0}}});
  TGIS_Topology k;
  auto pts = k.UnionOnList({p1.get(), p2.get(), p3.get()});
  ASSERT_TRUE(pts);
  EXPECT_EQ(pts->GetNumPoints(), 3);
}

TEST(Topology, SubstitutesForDegenerateOperands) {
  TGIS_Topology t;
  t.setTolerance(2);
  auto p = shapeOf(gisShapeTypeArc, {{{10, 10}, {10.5, 10}}});
  auto d = t.makeDPoly(p.get());
  ASSERT_EQ(d->GetNumParts(), 1);
  EXPECT_EQ(d->getUid(), -1);
  const TGIS_Point q0 = d->GetPoint(0, 0), q1 = d->GetPoint(0, 1), q2 = d->GetPoint(0, 2);
  EXPECT_EQ(q0.X, 8.5);
  EXPECT_EQ(q0.Y, 8.5);
  EXPECT_EQ(q1.X, 7);
  EXPECT_EQ(q1.Y, 10);
  EXPECT_EQ(q2.X, 10);
  auto a = t.makeDArc(p.get());
  EXPECT_EQ(a->GetPoint(0, 1).X, 13);
  EXPECT_EQ(a->GetPoint(0, 1).Y, 13);
}

// ============================================================ hostile input

// Random rings of small integer points: self-crossing, repeated and
// collinear points, zero-area rings. Every operation ends, with a result,
// nil or the engine's error, within a time bound; with the full ring
// analysis too.
TEST(Topology, RandomDegenerateRingsEndInTime) {
  std::mt19937_64 rng(2701);
  std::uniform_int_distribution<int> c(0, 5), n(1, 9), parts(1, 3);
  auto randomShape = [&]() {
    auto s = GisCreateShape(gisShapeTypePolygon);
    auto* p = static_cast<TGIS_ShapePolygon*>(s.get());
    for (int k = parts(rng); k > 0; --k) {
      s->AddPart();
      for (int i = n(rng); i > 0; --i) p->AddPointUnconditional({double(c(rng)), double(c(rng))});
    }
    return s;
  };
  // The bound is per operation (wide enough for sanitizer builds): a hang or
  // a blow-up shows, normal work does not.
  double slowest = 0;
  auto timed = [&](auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      fn();
    } catch (const EGIS_Exception&) {
    }
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  for (int round = 0; round < 500; ++round) {
    auto a = randomShape();
    auto b = randomShape();
    for (int op = 0; op < 4; ++op) {
      TGIS_Topology t;
      t.ForceFix = round % 2 == 1;
      timed([&] {
        auto r = t.Combine(a.get(), b.get(), false, static_cast<TGIS_TopologyCombineType>(op));
        if (r) {
          EXPECT_EQ(r->getShapeType(), gisShapeTypePolygon);
        }
      });
    }
    TGIS_Topology t;
    timed([&] { t.UnionOnList({a.get(), b.get(), a.get()}); });
    // The same points as lines, and as lines against the polygons.
    auto la = a->AsArc(), lb = b->AsArc();
    for (int op = 0; op < 4; ++op) {
      TGIS_Topology k;
      const auto kind = static_cast<TGIS_TopologyCombineType>(op);
      timed([&] { k.Combine(la.get(), lb.get(), false, kind); });
      timed([&] { k.Combine(la.get(), b.get(), false, kind); });
    }
    TGIS_Topology k;
    timed([&] { k.UnionOnList({la.get(), lb.get(), la.get()}); });
  }
  EXPECT_LT(slowest, 2.0);
}

// A copy moved by less than the vertex tolerance is the same polygon.
TEST(Topology, NearlyCoincidentCopies) {
  for (double base : {0.0, 1e6, -1e6}) {
    auto a = poly({{{base, base}, {base + 1, base + 7}, {base + 9, base + 8}, {base + 6, base + 1}}});
    TGIS_Topology probe;
    probe.ShapeA = a.get();
    probe.computeTolerance();
    const double e = probe.VertexTolerance * 0.3;
    auto b = poly({{{base + e, base}, {base + 1, base + 7 + e}, {base + 9 - e, base + 8}, {base + 6, base + 1 - e}}});
    const double full = area(a.get());
    TGIS_Topology t;
    EXPECT_NEAR(area(t.Union(a.get(), b.get()).get()), full, 1e-9 * full) << base;
    EXPECT_NEAR(area(t.Intersection(a.get(), b.get()).get()), full, 1e-9 * full) << base;
    EXPECT_NEAR(area(t.Difference(a.get(), b.get()).get()), 0, 1e-9 * full) << base;
    EXPECT_NEAR(area(t.SymmetricalDifference(a.get(), b.get()).get()), 0, 1e-9 * full) << base;
  }
}

// Shapes of a projecting layer are overlaid as the viewer sees them, and the
// result, on the first operand's layer, stores its points unprojected.
TEST(Topology, OverlayOnAProjectingLayer) {
  TestLayer layer;
  layer.ShiftX = 100;
  auto onLayer = [&](const Ring& r) {
    auto s = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, &layer);
    s->AddPart();
    for (const TGIS_Point& q : r) static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(q);
    return s;
  };
  auto a = onLayer(rect(100, 0, 104, 4));  // viewer coordinates
  auto b = poly({rect(102, 2, 106, 6)});   // no layer: stored as seen
  TGIS_Topology t;
  auto r = t.Intersection(a.get(), b.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getLayer(), &layer);
  EXPECT_NEAR(area(r.get()), 4, 1e-12);
  const TGIS_Extent e = r->getProjectedExtent();
  EXPECT_EQ(e.XMin, 102);
  EXPECT_EQ(e.XMax, 104);
  EXPECT_EQ(r->getExtent().XMin, 2);  // stored
}

// Relations read the labels and counters of one contour against another.
TEST(Topology, LabelEdgesCounts) {
  auto a = poly({rect(0, 0, 4, 4)});
  auto b = poly({rect(2, 2, 6, 6)});
  TGIS_Topology t;
  t.ShapeA = a.get();
  t.ShapeB = b.get();
  t.computeTolerance();
  auto ca = t.CreatePolygon(a.get(), false, false);
  auto cb = t.CreatePolygon(b.get(), false, false);
  t.ContourA = ca.get();
  t.ContourB = cb.get();
  t.fixCrossVertices();
  t.LabelEdges(*ca, cb.get());
  EXPECT_EQ(ca->EdgeCount, 6);
  EXPECT_EQ(ca->InsideCount, 2);
  EXPECT_EQ(ca->OutsideCount, 4);
  EXPECT_TRUE(ca->HasInside && ca->HasOutside && !ca->HasShared);
  t.ContourA = t.ContourB = nullptr;
}

// With the fix flag a polygon operand is repaired in place first: a figure
// eight becomes its two loops, and the overlay sees both.
TEST(Topology, CombineRepairsPolygonOperandsWithTheFixFlag) {
  auto eight = poly({{{0, 0}, {0, 2}, {2, 0}, {2, 2}}});
  auto square = poly({rect(0, 0, 2, 2)});
  TGIS_Topology t;
  auto r = t.Combine(eight.get(), square.get(), true, gisTopologyCombineTypeIntersection);
  EXPECT_EQ(eight->GetNumParts(), 2);
  EXPECT_TRUE(eight->getFixed());
  ASSERT_TRUE(r);
  EXPECT_NEAR(area(r.get()), 2, 1e-12);
}

// The union of arcs walks over nodes from one operand's chains to the
// other's: pieces that meet end to end come out as one line.
TEST(Topology, ArcUnionJoinsPiecesAtNodes) {
  TGIS_Topology t;
  auto first = shapeOf(gisShapeTypeArc, {{{0, 0}, {5, 0}}});
  auto second = shapeOf(gisShapeTypeArc, {{{5, 0}, {5, 5}, {9, 5}}});
  auto u = t.Union(first.get(), second.get());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->GetNumParts(), 1);
  EXPECT_NEAR(length(u.get()), 14, 1e-12);
  // Also when the second runs into the first's start.
  auto before = shapeOf(gisShapeTypeArc, {{{-4, 3}, {0, 0}}});
  auto v = t.Union(first.get(), before.get());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetNumParts(), 1);
  EXPECT_NEAR(length(v.get()), 10, 1e-12);
  // A list of pieces in any order.
  std::vector<std::unique_ptr<TGIS_Shape>> own;
  std::vector<TGIS_Shape*> list;
  for (int i : {3, 0, 2, 1}) {
    own.push_back(shapeOf(gisShapeTypeArc, {{{double(i), 0}, {i + 1.0, 0}}}));
    list.push_back(own.back().get());
  }
  TGIS_Topology k;
  auto joined = k.UnionOnList(list);
  ASSERT_TRUE(joined);
  EXPECT_NEAR(length(joined.get()), 4, 1e-12);
  EXPECT_EQ(joined->GetNumParts(), 1);
}

// A polygon written rings at once (AddPartsUnconditional, as WriteToShape
// writes an overlay's result) holds the same bytes and extents as one built
// part by part and point by point: calls after earlier ones, empty and
// one-point runs, runs long enough to need much more room, locked or not,
// on a layer that converts coordinates or on none.
TEST(Topology, RingAppendMatchesPointAppend) {
  TestLayer layer;
  layer.ShiftX = 100;
  struct Case {
    TGIS_Lock lock;
    bool onLayer;
    std::vector<std::vector<int32_t>> calls;  // points per part, per call
  };
  const Case cases[] = {
      {gisLockExtent, false, {{5, 1, 0, 3000}, {7}, {1, 1}}},
      {gisLockExtent, true, {{40}, {0, 2, 9000, 3}}},
      {gisLockNone, false, {{3, 4}, {2000}}},
      {gisLockNone, true, {{6, 0, 1}}},
  };
  for (const Case& c : cases) {
    auto want = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, c.onLayer ? &layer : nullptr);
    auto got = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, c.onLayer ? &layer : nullptr);
    auto* w = static_cast<TGIS_ShapePolygon*>(want.get());
    auto* g = static_cast<TGIS_ShapePolygon*>(got.get());
    if (c.lock != gisLockNone) {
      want->Lock(c.lock);
      got->Lock(c.lock);
    }
    int k = 0;
    for (const std::vector<int32_t>& counts : c.calls) {
      Ring pts;
      for (int32_t n : counts) {
        want->AddPart();
        for (int i = 0; i < n; ++i, ++k) {
          pts.push_back({std::cos(k * 0.37) * (1 + k % 11), std::sin(k * 0.37) * (3 + k % 5)});
          w->AddPointUnconditional(pts.back());
        }
      }
      g->AddPartsUnconditional(pts.data(), counts.data(), static_cast<int32_t>(counts.size()));
    }
    if (c.lock != gisLockNone) {
      want->Unlock();
      got->Unlock();
    }
    SCOPED_TRACE(testing::Message() << "lock " << int(c.lock) << " layer " << c.onLayer);
    EXPECT_EQ(got->getGeometry(), want->getGeometry());
    EXPECT_EQ(got->GetNumParts(), want->GetNumParts());
    const TGIS_Extent a = got->getExtent(), b = want->getExtent();
    EXPECT_TRUE(a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax);
  }
}

// What a repair gives under the nesting by overlay or not (and the
// tolerance given, if one is): each ring's size and points, or the engine's
// error (a size of -1 and its message's length).
static std::vector<double> RepairedOutline(const TGIS_Shape& s, bool overlay, const double* tolerance = nullptr) {
  std::vector<double> out;
  TGIS_Topology t;
  t.NestByOverlay = overlay;
  if (tolerance) t.Tolerance = *tolerance;
  try {
    auto copy = s.CreateCopy();
    TGIS_ShapeResult r = t.FixShape(copy.get(), true);
    for (int32_t p = 0; r.Shape && p < r.Shape->GetNumParts(); ++p) {
      out.push_back(r.Shape->GetPartSize(p));
      for (int32_t i = 0; i < r.Shape->GetPartSize(p); ++i) {
        out.push_back(r.Shape->GetPoint(p, i).X);
        out.push_back(r.Shape->GetPoint(p, i).Y);
      }
    }
  } catch (const EGIS_Exception& e) {
    out = {-1, double(e.Message().size())};
  }
  return out;
}

// The nesting of a repair judges rings whose edges keep apart (or only touch
// at shared vertices) by a point test and remembers what it found across
// its restarts; the overlay of every pair in every pass is the slow path it
// must agree with, ring for ring and point for point, on hostile rings:
// self-crossing scribbles on a small grid (touches, shared and collinear
// edges), the same as long scribbles of the codec fuzzers' kind, nested and
// touching squares, and random rings of full doubles; with the fix flag and
// with the forced full nesting of a part status. Scribbles that run their
// course several times, and rings given twice, cut into many equal rings
// whose pairs the nesting judges once.
TEST(Topology, QuickNestingAgreesWithTheOverlayOfEveryPair) {
  std::mt19937_64 rng(8117);
  struct Kind {
    const char* name;
    int parts, points;
    double grid;  // 0: full doubles in 0 .. 1000
    int repeats = 1;  // times each ring runs its points (and is given)
  };
  const Kind kinds[] = {
      {"small grid", 4, 9, 6},
      {"long scribble", 1, 30, 2000},
      {"squares", 0, 0, 0},
      {"doubles", 3, 12, 0},
      {"repeated scribble", 1, 6, 20, 2},
  };
  std::uniform_real_distribution<double> u(0, 1);
  auto randomShape = [&](const Kind& k) {
    if (k.parts == 0) {
      // Squares on a grid of 1: nested, apart, sharing corners and edges.
      std::vector<Ring> rings;
      for (int r = 1 + int(u(rng) * 6); r > 0; --r) {
        const int x = int(u(rng) * 6), y = int(u(rng) * 6), w = 1 + int(u(rng) * 5);
        rings.push_back(u(rng) < 0.5 ? rect(x, y, x + w, y + w) : reversed(rect(x, y, x + w, y + w)));
      }
      return poly(rings);
    }
    std::vector<Ring> rings;
    for (int r = 1 + int(u(rng) * k.parts); r > 0; --r) {
      Ring ring;
      for (int i = 3 + int(u(rng) * k.points); i > 0; --i)
        ring.push_back(k.grid > 0 ? TGIS_Point{std::floor(u(rng) * k.grid), std::floor(u(rng) * k.grid)}
                                  : TGIS_Point{u(rng) * 1000, u(rng) * 1000});
      const Ring once = ring;
      for (int again = 1; again < k.repeats; ++again) ring.insert(ring.end(), once.begin(), once.end());
      rings.push_back(ring);
      if (k.repeats > 1) rings.push_back(ring);
    }
    return poly(rings);
  };
  auto repaired = [](const TGIS_Shape& s, bool overlay) { return RepairedOutline(s, overlay); };
  // Each ring's place, direction and enclosing ring under the forced nesting.
  auto nested = [](const TGIS_Shape& s, bool overlay) {
    std::vector<std::pair<int32_t, int32_t>> out;
    TGIS_Topology t;
    t.NestByOverlay = overlay;
    t.ForceFix = true;
    for (int32_t p = 0; p < s.GetNumParts(); ++p) {
      int32_t enclosing = -2;
      try {
        const int32_t status = t.PartStatus(&s, p, enclosing);
        out.push_back({status, enclosing});
      } catch (const EGIS_Exception&) {
        out.push_back({-9, -9});
      }
    }
    return out;
  };
  for (const Kind& k : kinds) {
    int differ = 0, rings = 0;
    for (int round = 0; round < 80; ++round) {
      auto s = randomShape(k);
      const auto slow = repaired(*s, true);
      const auto quick = repaired(*s, false);
      if (slow != quick && ++differ <= 3)
        ADD_FAILURE() << k.name << " round " << round << ": the repairs differ";
      rings += slow.size() > 2 && slow[0] > 0 ? 1 : 0;
      if (nested(*s, true) != nested(*s, false) && ++differ <= 3)
        ADD_FAILURE() << k.name << " round " << round << ": the part statuses differ";
    }
    EXPECT_EQ(differ, 0) << k.name;
    EXPECT_GT(rings, 40) << k.name << ": half the repairs made rings";
  }
}

// A polygon of many rings keeps many pairs' verdicts at once: a board of
// squares sharing their edges (each pair of neighbours goes through the
// overlay), a small square inside about every third one, a few squares
// given twice and a bar across a row that cuts its squares (a restart that asks
// again for every verdict found before). The nesting with its verdicts
// kept repairs as the overlay of every pair does, and each small square
// becomes a hole of the square around it.
TEST(Topology, NestingKeepsTheVerdictsOfManyRings) {
  constexpr int SIDE = 9;
  std::vector<Ring> rings;
  for (int y = 0; y < SIDE; ++y)
    for (int x = 0; x < SIDE; ++x) {
      const double x0 = 10 * x, y0 = 10 * y;
      rings.push_back((x + y) % 2 ? rect(x0, y0, x0 + 10, y0 + 10) : reversed(rect(x0, y0, x0 + 10, y0 + 10)));
      if ((x * y) % 7 == 3)
        rings.push_back(rect(x0, y0, x0 + 10, y0 + 10));
      else if ((x + 2 * y) % 3 == 0)
        rings.push_back(rect(x0 + 3, y0 + 3, x0 + 6, y0 + 5));
    }
  const std::vector<Ring> board = rings;
  rings.push_back(rect(5, 41, 85, 48));
  const std::vector<Ring>* const givens[] = {&board, &rings};
  for (const std::vector<Ring>* given : givens) {
    auto s = shape_test::PolygonOf(*given, true);
    std::vector<std::vector<TGIS_Point>> out[2];
    for (bool overlay : {false, true}) {
      TGIS_Topology t;
      t.NestByOverlay = overlay;
      auto copy = s->CreateCopy();
      TGIS_ShapeResult r = t.FixShape(copy.get(), true);
      ASSERT_TRUE(r.Shape);
      for (int32_t p = 0; p < r.Shape->GetNumParts(); ++p) {
        out[overlay].emplace_back();
        for (int32_t i = 0; i < r.Shape->GetPartSize(p); ++i) out[overlay].back().push_back(r.Shape->GetPoint(p, i));
      }
    }
    ASSERT_EQ(out[0].size(), out[1].size()) << given->size() << " rings";
    for (size_t p = 0; p < out[0].size(); ++p) {
      ASSERT_EQ(out[0][p].size(), out[1][p].size()) << "part " << p;
      for (size_t i = 0; i < out[0][p].size(); ++i) {
        EXPECT_EQ(out[0][p][i].X, out[1][p][i].X) << "part " << p << " point " << i;
        EXPECT_EQ(out[0][p][i].Y, out[1][p][i].Y) << "part " << p << " point " << i;
      }
    }
  }
  // Without the bar: every small square is a hole of its square.
  auto s = shape_test::PolygonOf(board, true);
  TGIS_Topology t;
  t.ForceFix = true;
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    const TGIS_Point q = s->GetPoint(p, 0);
    const bool small = std::fmod(q.X, 10) == 3;
    int32_t enclosing = -2;
    const int32_t status = t.PartStatus(s.get(), p, enclosing);
    if (small) {
      EXPECT_EQ(status, -1) << "part " << p;
      ASSERT_GE(enclosing, 0) << "part " << p;
      double xmin = 1e9, ymin = 1e9;
      for (int32_t i = 0; i < s->GetPartSize(enclosing); ++i) {
        xmin = std::min(xmin, s->GetPoint(enclosing, i).X);
        ymin = std::min(ymin, s->GetPoint(enclosing, i).Y);
      }
      EXPECT_EQ(xmin, q.X - 3) << "part " << p;
      EXPECT_EQ(ymin, q.Y - 3) << "part " << p;
    }
  }
}

// The same rings repaired under other tolerances, one after the other in
// one thread, come out as each tolerance alone makes them (the overlay of
// every pair, which keeps no verdict, is the reference). A ring
// that pokes into the square by less than the larger tolerance is cut
// under the small ones only; one that pokes out of it by less is a hole
// under the larger one (a verdict the smaller ones must not take).
TEST(Topology, NestingUnderEachToleranceAgreesWithTheOverlay) {
  const Ring square = rect(0, 0, 10, 10);
  const Ring poking = {{9.99, 4}, {12, 6}, {12, 3}};
  const Ring touching = {{10, 4}, {12, 6}, {12, 3}};
  const Ring inside = {{10, 4}, {8, 6}, {8, 3}};
  const Ring pokingOut = {{10.01, 5}, {5, 6}, {5, 4}};
  const Ring pokingOutMore = {{10.04, 5}, {9, 6}, {9, 4}};
  auto repaired = [](const TGIS_Shape& s, double tolerance, bool overlay) {
    return RepairedOutline(s, overlay, &tolerance);
  };
  for (const Ring* other : {&poking, &touching, &inside, &pokingOut, &pokingOutMore}) {
    auto s = shape_test::PolygonOf({square, *other}, true);
    std::vector<std::vector<double>> results;
    for (double tolerance : {0.0, 0.05, 0.0, 0.05, 0.001, 0.05}) {
      const auto reference = repaired(*s, tolerance, true);
      const auto quick = repaired(*s, tolerance, false);
      EXPECT_EQ(quick, reference) << "tolerance " << tolerance;
      results.push_back(quick);
    }
    if (other == &poking) {
      EXPECT_NE(results[0], results[1]) << "the poke is cut under the small tolerance only";
    }
  }
}

// Pairs of rings are judged once for each content: two rings of the same
// size, box and area but other vertices (the two halves of a square) are
// told apart, a small ring inside one of them finds that one as its
// enclosing ring, and rings given twice are judged like the first.
TEST(Topology, NestingTellsApartRingsOfTheSameSizeBoxAndArea) {
  const Ring lower = {{0, 0}, {10, 0}, {0, 10}, {0, 0}};
  const Ring upper = {{10, 10}, {0, 10}, {10, 0}, {10, 10}};
  const Ring inUpper = {{8, 8}, {8, 6}, {6, 8}, {8, 8}};
  const Ring inLower = {{1, 1}, {3, 1}, {1, 3}, {1, 1}};
  struct Case {
    const char* name;
    std::vector<Ring> rings;
    // The small ring's part, the part holding it and its status: a hole
    // (-1) in a half, an outer ring (1) in the second copy of a half, which
    // is a hole of the first.
    int32_t small, enclosing, status;
  };
  const Case cases[] = {
      {"inside the upper half", {lower, upper, inUpper}, 2, 1, -1},
      {"inside the lower half", {upper, lower, inLower}, 2, 1, -1},
      {"upper half given twice", {lower, upper, upper, inUpper}, 3, 2, 1},
      {"lower half given twice", {lower, lower, upper, inLower}, 3, 1, 1},
  };
  for (const Case& c : cases) {
    auto s = poly(c.rings);
    TGIS_Topology t;
    t.ForceFix = true;
    int32_t enclosing = -2;
    EXPECT_EQ(t.PartStatus(s.get(), c.small, enclosing), c.status) << c.name;
    EXPECT_EQ(enclosing, c.enclosing) << c.name;
    // The repair's quick nesting orients the small ring as a hole, as the
    // overlay of every pair does.
    std::vector<std::vector<double>> areas;
    for (bool overlay : {false, true}) {
      TGIS_Topology r;
      r.NestByOverlay = overlay;
      auto copy = s->CreateCopy();
      TGIS_ShapeResult fixed = r.FixShape(copy.get(), true);
      std::vector<double> a;
      for (int32_t p = 0; p < fixed.Shape->GetNumParts(); ++p) {
        double sum = 0;
        const int32_t n = fixed.Shape->GetPartSize(p);
        for (int32_t i = 0; i + 1 < n; ++i) {
          const TGIS_Point u = fixed.Shape->GetPoint(p, i), v = fixed.Shape->GetPoint(p, i + 1);
          sum += u.X * v.Y - v.X * u.Y;
        }
        a.push_back(sum);
      }
      areas.push_back(a);
    }
    EXPECT_EQ(areas[0], areas[1]) << c.name;
  }
}

// The nesting keeps its working lists from one repair to the next in a
// thread: repairs one after the other (small scribbles, a board of many
// rings with a bar that restarts the nesting, then small ones again) give
// each what it gives as the first repair of a new thread, with the kept
// repairs off so that every one nests afresh.
TEST(Topology, RepairsOneAfterAnotherAgreeWithEachAlone) {
  std::mt19937_64 rng(4421);
  std::uniform_int_distribution<int> coord(0, 7);
  auto scribble = [&](int rings, int points) {
    std::vector<Ring> rs;
    for (int r = 0; r < rings; ++r) {
      Ring ring;
      for (int i = 0; i < points; ++i) ring.push_back({double(coord(rng)), double(coord(rng))});
      rs.push_back(ring);
    }
    return shape_test::PolygonOf(rs, true);
  };
  std::vector<Ring> board;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      board.push_back(rect(10 * x, 10 * y, 10 * x + 10, 10 * y + 10));
      if ((x + y) % 3 == 0) board.push_back(rect(10 * x + 2, 10 * y + 2, 10 * x + 5, 10 * y + 6));
    }
  board.push_back(rect(5, 31, 75, 38));
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  for (int k = 0; k < 6; ++k) shapes.push_back(scribble(1 + k % 3, 6 + k));
  shapes.push_back(shape_test::PolygonOf(board, true));
  for (int k = 0; k < 6; ++k) shapes.push_back(scribble(2 + k % 2, 5 + 2 * k));
  const bool memoWas = T_RepairMemoOff;
  T_RepairMemoOff = true;
  std::vector<std::vector<double>> inTurn;
  for (const auto& s : shapes) inTurn.push_back(RepairedOutline(*s, false));
  for (size_t k = 0; k < shapes.size(); ++k) {
    std::vector<double> alone;
    std::thread([&] { alone = RepairedOutline(*shapes[k], false); }).join();
    EXPECT_EQ(inTurn[k], alone) << "shape " << k;
    EXPECT_EQ(inTurn[k], RepairedOutline(*shapes[k], true)) << "shape " << k << " against the overlay of every pair";
  }
  T_RepairMemoOff = memoWas;
}

// A thread keeps what its nestings found of pairs of rings (nested, apart,
// or cut into pieces) for the nestings after: a polygon edited one vertex at
// a time, a polygon repaired again under another tolerance, and the same
// rings given again must be repaired, and their parts' status found, ring
// for ring and point for point as by a nesting that keeps nothing from the
// ones before; on self-crossing scribbles on a small grid (many partial
// overlaps, cut again and again), overlapping squares and long scribbles.
TEST(Topology, KeptNestingVerdictsAgreeWithEachNestingAlone) {
  const bool memoWas = T_RepairMemoOff;
  T_RepairMemoOff = true;
  std::mt19937_64 rng(5077);
  auto scribble = [&](int parts, int points, int grid) {
    std::vector<Ring> rings;
    for (int p = 0; p < parts; ++p) {
      Ring ring;
      for (int i = 0; i < points; ++i) ring.push_back({double(rng() % grid), double(rng() % grid)});
      rings.push_back(ring);
    }
    return rings;
  };
  auto squares = [&](int count, int grid) {
    std::vector<Ring> rings;
    for (int k = 0; k < count; ++k) {
      const double x = double(rng() % grid), y = double(rng() % grid), w = 1 + double(rng() % grid);
      rings.push_back(k % 2 ? rect(x, y, x + w, y + w) : reversed(rect(x, y, x + w, y + w)));
    }
    return rings;
  };
  struct Start {
    const char* name;
    std::vector<Ring> rings;
    int grid;
  };
  std::vector<Start> starts;
  for (int k = 0; k < 6; ++k) starts.push_back({"small grid", scribble(1 + k % 3, 8 + k, 5), 5});
  for (int k = 0; k < 3; ++k) starts.push_back({"long scribble", scribble(1, 40, 8), 8});
  for (int k = 0; k < 3; ++k) starts.push_back({"squares", squares(4 + k, 6), 6});
  auto status = [](const TGIS_Shape& s) {
    std::vector<int32_t> out;
    TGIS_Topology t;
    t.ForceFix = true;
    for (int32_t p = 0; p < s.GetNumParts(); ++p) {
      int32_t enclosing = -2;
      try {
        out.push_back(t.PartStatus(&s, p, enclosing));
        out.push_back(enclosing);
      } catch (const EGIS_Exception&) {
        out.push_back(-9);
      }
    }
    return out;
  };
  struct Forget {
    Forget() { T_NestVerdictsForget = true; }
    ~Forget() { T_NestVerdictsForget = false; }
  };
  for (const Start& st : starts) {
    std::vector<Ring> rings = st.rings;
    for (int edit = 0; edit < 12; ++edit) {
      SCOPED_TRACE(std::string(st.name) + ", edit " + std::to_string(edit));
      auto s = poly(rings);
      const double tolerance = edit % 4 == 3 ? 0.01 : 0;
      const double* tol = tolerance > 0 ? &tolerance : nullptr;
      // Kept verdicts first (from the shapes before), again (from this
      // one's own), then alone.
      const std::vector<double> kept = RepairedOutline(*s, false, tol);
      const std::vector<double> again = RepairedOutline(*s, false, tol);
      const std::vector<int32_t> keptStatus = status(*s);
      Forget forget;
      EXPECT_EQ(kept, RepairedOutline(*s, false, tol));
      EXPECT_EQ(again, kept);
      EXPECT_EQ(keptStatus, status(*s));
      // One vertex moved a step of the grid.
      Ring& r = rings[rng() % rings.size()];
      TGIS_Point& q = r[rng() % r.size()];
      (rng() % 2 ? q.X : q.Y) += rng() % 2 ? 1 : -1;
    }
  }
  T_RepairMemoOff = memoWas;
}

// The nesting of many rings that keep apart goes by a ray from each ring's
// first vertex; it must give what comparing every pair gives, ring for ring
// and point for point: nested squares given either way round, islands in
// the holes of a grid of squares, disks within disks, copies far from the
// origin, and polygons where the rays give way to the pairs (squares that
// share edges or corners, a row of more islands than a ray may pass, a ring
// larger than one that holds it by area order).
TEST(Topology, NestingByRaysAgreesWithEveryPair) {
  const bool memoWas = T_RepairMemoOff;
  T_RepairMemoOff = true;
  std::mt19937_64 rng(9411);
  std::uniform_real_distribution<double> u(0, 1);
  auto square = [&](double cx, double cy, double h) {
    const Ring r = rect(cx - h, cy - h, cx + h, cy + h);
    return u(rng) < 0.5 ? r : reversed(r);
  };
  auto disk = [&](double cx, double cy, double r, int n) {
    Ring ring;
    const double turn = u(rng) * 2 * pi;
    for (int k = 0; k < n; ++k)
      ring.push_back({cx + r * std::cos(turn + 2 * pi * k / n), cy + r * std::sin(turn + 2 * pi * k / n)});
    return u(rng) < 0.5 ? ring : reversed(ring);
  };
  struct Case {
    std::string name;
    std::vector<Ring> rings;
  };
  std::vector<Case> cases;
  {
    Case c{"nested squares", {}};
    for (int k = 1; k <= 300; ++k) c.rings.push_back(square(0, 0, k));
    std::shuffle(c.rings.begin(), c.rings.end(), rng);
    cases.push_back(c);
  }
  {
    Case c{"islands in the holes of a grid", {}};
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const double cx = 20 * x, cy = 20 * y;
        c.rings.push_back(square(cx, cy, 9));
        for (int d = 1 + int(u(rng) * 4), k = 0; k < d; ++k) c.rings.push_back(square(cx, cy, 7 - 2 * k));
      }
    cases.push_back(c);
  }
  {
    Case c{"disks within disks", {}};
    for (int k = 0; k < 40; ++k) {
      const double cx = 100 * (k % 7) + u(rng), cy = 100 * (k / 7) + u(rng);
      c.rings.push_back(disk(cx, cy, 45, 24 + int(u(rng) * 40)));
      c.rings.push_back(disk(cx - 15, cy, 20, 12 + int(u(rng) * 20)));
      c.rings.push_back(disk(cx + 20, cy + 5, 12, 8 + int(u(rng) * 20)));
      c.rings.push_back(disk(cx + 20, cy + 5, 6, 5 + int(u(rng) * 10)));
    }
    cases.push_back(c);
  }
  {
    Case c{"nested squares far from the origin", {}};
    for (int k = 1; k <= 60; ++k) c.rings.push_back(square(3e9, -7e8, 0.5 * k));
    cases.push_back(c);
  }
  {
    Case c{"squares sharing edges and corners", {}};
    for (int k = 0; k < 30; ++k) c.rings.push_back(square(2 * (k % 6), 2 * (k / 6), 1));
    c.rings.push_back(square(0, 0, 0.5));
    cases.push_back(c);
  }
  {
    Case c{"a row of more islands than a ray passes", {}};
    c.rings.push_back(rect(-10, -10, 1000, 10));
    for (int k = 0; k < 120; ++k) c.rings.push_back(square(5 + 8 * k, 0, 2));
    cases.push_back(c);
  }
  {
    // The first ring by area order holds nothing; the thin frame around the
    // others is larger by area than the square it lies in.
    Case c{"a frame larger than the square holding it", {}};
    c.rings.push_back(rect(0, 0, 100, 100));
    Ring frame = {{1, 1}, {1, 99}, {99, 99}, {99, 1}, {1.5, 1}, {1.5, 1.5}, {98.5, 1.5},
                  {98.5, 98.5}, {1.5, 98.5}, {1.5, 1}};
    c.rings.push_back(frame);
    for (int k = 0; k < 20; ++k) c.rings.push_back(square(200 + 10 * k, 50, 3));
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = poly(c.rings);
    T_NestByPairs = false;
    const std::vector<double> byRays = RepairedOutline(*s, false);
    T_NestByPairs = true;
    const std::vector<double> byPairs = RepairedOutline(*s, false);
    T_NestByPairs = false;
    ASSERT_FALSE(byPairs.empty());
    EXPECT_NE(byPairs[0], -1);
    EXPECT_EQ(byRays, byPairs);
    if (c.rings.size() <= 80) {
      EXPECT_EQ(byRays, RepairedOutline(*s, true)) << "against the overlay of every pair";
    }
  }
  // Nested squares come out turning each way in turn, the outermost
  // clockwise.
  {
    std::vector<Ring> rings;
    for (int k = 1; k <= 50; ++k) rings.push_back(square(0, 0, k));
    auto s = poly(rings);
    TGIS_Topology t;
    TGIS_ShapeResult r = t.FixShape(s.get(), true);
    ASSERT_EQ(r.Shape->GetNumParts(), 50);
    for (int32_t p = 0; p < 50; ++p) {
      const double half = std::fabs(r.Shape->GetPoint(p, 0).X);
      const bool clockwise = ringArea2(r.Shape, p) < 0;
      EXPECT_EQ(clockwise, std::lround(half) % 2 == 0) << "ring " << p;
    }
  }
  T_RepairMemoOff = memoWas;
}

// Nested squares repair in time about proportional to their number: eight
// times as many take far less than the sixty-four times that comparing
// every pair of rings took.
TEST(Topology, ManyNestedRingsRepairInNearLinearTime) {
  const bool memoWas = T_RepairMemoOff;
  T_RepairMemoOff = true;
  auto seconds = [](int rings) {
    std::vector<Ring> rs;
    for (int k = 1; k <= rings; ++k) rs.push_back(k % 2 ? rect(-k, -k, k, k) : reversed(rect(-k, -k, k, k)));
    auto s = poly(rs);
    TGIS_Topology t;
    const std::clock_t c0 = std::clock();
    TGIS_ShapeResult r = t.FixShape(s.get(), true);
    const double spent = double(std::clock() - c0) / CLOCKS_PER_SEC;
    EXPECT_EQ(r.Shape->GetNumParts(), rings);
    return spent;
  };
  seconds(500);  // warm
  const double few = seconds(2000), many = seconds(16000);
  EXPECT_LE(many, 20 * few + 1.0) << "2000 rings " << few << " s, 16000 rings " << many << " s";
  T_RepairMemoOff = memoWas;
}

// A zigzag ring whose closing edge crosses every tooth is cut once a tooth;
// each cut used to make, and keep, a list of boxes as long as the rest of
// the ring, so that 3000 teeth took half a minute and gigabytes.
TEST(Topology, RingOfManyTeethIsCutQuickly) {
  const bool memoWas = T_RepairMemoOff;
  T_RepairMemoOff = true;
  constexpr int TEETH = 3000;
  Ring ring{{0, 0}};
  for (int i = 1; i <= 2 * TEETH; ++i) ring.push_back({double(i), i % 2 ? 1.0 : -1.0});
  auto s = poly({ring});
  TGIS_Topology t;
  const std::clock_t c0 = std::clock();
  TGIS_ShapeResult r = t.FixShape(s.get(), true);
  const double spent = double(std::clock() - c0) / CLOCKS_PER_SEC;
  ASSERT_TRUE(r.Shape);
  EXPECT_GT(r.Shape->GetNumParts(), TEETH);
  for (int32_t p = 0; p < r.Shape->GetNumParts(); ++p) EXPECT_GE(r.Shape->GetPartSize(p), 4) << "ring " << p;
  EXPECT_LT(spent, 6.0);
  T_RepairMemoOff = memoWas;
}
