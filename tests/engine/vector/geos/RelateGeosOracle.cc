// Spatial relations against GEOS (C API): every cell of the DE-9IM matrix
// asked as 'T' and as 'F', and the eight predicates, over a table of
// hand-made pairs (donut, hole filler, nested, adjacent, identical,
// crossing lines, point on a boundary) and over seeded random pairs of all
// kinds on a small integer grid, so that touches and shared edges are
// common. GEOS's relate_pattern is the reference on every T/F cell; the
// engine honours dimension characters only approximately, so those are not
// compared. Also the prepared path (RelatePrepare) and the crossings.
#include <geos_c.h>
#include <gtest/gtest.h>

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

using Pts = std::vector<TGIS_Point>;

// A test shape: its kind and parts (rings without closing points; the
// first ring of a polygon is its shell, the others its holes).
struct ShapeDef {
  // Kind decides the WKT keyword written by wkt (anything other than point, multipoint or arc is
  // written as a polygon) and whether shape adds points unconditionally.
  TGIS_ShapeType Kind;
  std::vector<Pts> Parts;
};

// Writes a WKT coordinate list of a non-empty p; with close, the first point is repeated at the
// end by indexing modulo the size, e.g. a four-point box gives five pairs, the fifth equal to the
// first.
std::string seq(const Pts& p, bool close) {
  std::string s = "(";
  for (size_t i = 0; i < p.size() + (close ? 1 : 0); ++i) {
    const TGIS_Point& q = p[i % p.size()];
    if (i) s += ",";
    s += num(q.X) + " " + num(q.Y);
  }
  return s + ")";
}

// A point reads only the first point of its first part; a multipoint writes each point of its
// first part as its own list, e.g. MULTIPOINT((1 1),(2 2)); arcs become a multilinestring of open
// parts; every other kind becomes a polygon of closed rings.
std::string wkt(const ShapeDef& s) {
  std::string out;
  switch (s.Kind) {
    case gisShapeTypePoint:
      return "POINT" + seq(s.Parts[0], false);
    case gisShapeTypeMultiPoint: {
      out = "MULTIPOINT(";
      for (size_t i = 0; i < s.Parts[0].size(); ++i) out += (i ? "," : "") + seq({s.Parts[0][i]}, false);
      return out + ")";
    }
    case gisShapeTypeArc: {
      out = "MULTILINESTRING(";
      for (size_t i = 0; i < s.Parts.size(); ++i) out += (i ? "," : "") + seq(s.Parts[i], false);
      return out + ")";
    }
    default: {
      out = "POLYGON(";
      for (size_t i = 0; i < s.Parts.size(); ++i) out += (i ? "," : "") + seq(s.Parts[i], true);
      return out + ")";
    }
  }
}

// Polygons take AddPointUnconditional, the same call the shared polygon helper uses for rings
// taken as given, so the engine sees the rings that the WKT gives GEOS; other kinds go through
// AddPoint.
std::unique_ptr<TGIS_Shape> shape(const ShapeDef& s) {
  auto r = GisCreateShape(s.Kind);
  for (const Pts& part : s.Parts) {
    r->AddPart();
    for (const TGIS_Point& p : part) {
      if (s.Kind == gisShapeTypePolygon)
        static_cast<TGIS_ShapePolygon*>(r.get())->AddPointUnconditional(p);
      else
        r->AddPoint(p);
    }
  }
  return r;
}

// A reader is made and destroyed on each call; text GEOS refuses yields an empty Geom, which
// comparePair and usable test for.
Geom geos(Geos& c, const ShapeDef& s) {
  GEOSWKTReader* r = GEOSWKTReader_create_r(c.h);
  Geom g(GEOSWKTReader_read_r(c.h, r, wkt(s).c_str()), GeomDeleter{c.h});
  GEOSWKTReader_destroy_r(c.h, r);
  return g;
}

// Names in DE-9IM order: index k is the row (A's interior, boundary, exterior) times three plus
// the column for B, e.g. k=5 is BE.
const char* CELLS[] = {"II", "IB", "IE", "BI", "BB", "BE", "EI", "EB", "EE"};

// Every cell as 'T' and as 'F' and the eight predicates, against GEOS.
// Answers the number of disagreements (each also reported).
int comparePair(Geos& c, const ShapeDef& sa, const ShapeDef& sb, const std::string& name,
                bool prepare = false) {
  auto a = shape(sa);
  auto b = shape(sb);
  // Both sides come from the same ShapeDef: the engine directly, GEOS through WKT whose numbers
  // read back to the same doubles.
  Geom ga = geos(c, sa), gb = geos(c, sb);
  if (!ga || !gb) {
    ADD_FAILURE() << name << ": GEOS refuses " << wkt(sa) << " / " << wkt(sb);
    return 1;
  }
  // The full matrix only enriches failure messages; a null answer leaves it empty.
  char* m = GEOSRelate_r(c.h, ga.get(), gb.get());
  const std::string matrix = m ? m : "";
  GEOSFree_r(c.h, m);
  int bad = 0;
  // One topology object answers every cell and predicate; with prepare, b is prepared before the
  // first Relate, so every question on this pair goes through the prepared path.
  TGIS_Topology t;
  if (prepare) t.RelatePrepare(b.get());
  for (int k = 0; k < 9; ++k)
    for (char ch : {'T', 'F'}) {
      // One fixed cell with '*' elsewhere, e.g. k=2 and 'F' give "**F******", true exactly when
      // A's interior misses B's exterior; asking both 'T' and 'F' checks the cell from both sides.
      std::string pat(9, '*');
      pat[static_cast<size_t>(k)] = ch;
      // GEOS answers 1 for a match, 0 for none and 2 on error, so an error counts as false here.
      const bool want = GEOSRelatePattern_r(c.h, ga.get(), gb.get(), pat.c_str()) == 1;
      const bool got = t.Relate(a.get(), b.get(), pat);
      if (want != got) {
        ++bad;
        ADD_FAILURE() << name << ": cell " << CELLS[k] << " '" << ch << "' engine " << got
                      << " GEOS " << want << " (GEOS matrix " << matrix << ") " << wkt(sa)
                      << " / " << wkt(sb);
      }
    }
  struct Pred {
    const char* Name;
    // Called on t below, so a prepared operand also serves the predicates; Theirs matches the
    // signature of the GEOS reentrant predicates, which return char.
    bool (TGIS_Topology::*Ours)(const TGIS_Shape*, const TGIS_Shape*);
    char (*Theirs)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);
  };
  const Pred preds[] = {{"Equality", &TGIS_Topology::Equality, GEOSEquals_r},
                        {"Disjoint", &TGIS_Topology::Disjoint, GEOSDisjoint_r},
                        {"Intersect", &TGIS_Topology::Intersect, GEOSIntersects_r},
                        {"Touch", &TGIS_Topology::Touch, GEOSTouches_r},
                        {"Cross", &TGIS_Topology::Cross, GEOSCrosses_r},
                        {"Within", &TGIS_Topology::Within, GEOSWithin_r},
                        {"Contains", &TGIS_Topology::Contains, GEOSContains_r},
                        {"Overlap", &TGIS_Topology::Overlap, GEOSOverlaps_r}};
  for (const Pred& p : preds) {
    const bool want = p.Theirs(c.h, ga.get(), gb.get()) == 1;
    const bool got = (t.*p.Ours)(a.get(), b.get());
    if (want != got) {
      ++bad;
      ADD_FAILURE() << name << ": " << p.Name << " engine " << got << " GEOS " << want
                    << " (GEOS matrix " << matrix << ") " << wkt(sa) << " / " << wkt(sb);
    }
  }
  // Each disagreement was already recorded by ADD_FAILURE; the count lets the random test stop
  // early.
  return bad;
}

// Goes up the left side first, so the ring is clockwise, e.g. (0,0),(0,1),(1,1),(1,0).
Pts box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

ShapeDef poly(std::vector<Pts> rings) { return {gisShapeTypePolygon, std::move(rings)}; }
ShapeDef line(std::vector<Pts> parts) { return {gisShapeTypeArc, std::move(parts)}; }
// One part holding one point, as wkt and shape expect for a point.
ShapeDef point(double x, double y) { return {gisShapeTypePoint, {{{x, y}}}}; }
ShapeDef mpoint(Pts p) { return {gisShapeTypeMultiPoint, {std::move(p)}}; }

struct Case {
  const char* Name;
  ShapeDef A, B;
};

// The donut is a 10 by 10 square with a 2 by 2 hole from 4 to 6; some pairs appear in both orders
// so that transposed cells and Within/Contains are checked both ways.
std::vector<Case> caseTable() {
  const ShapeDef donut = poly({box(0, 0, 10, 10), box(4, 4, 6, 6)});
  return {
      {"inside the hole of a donut", poly({box(3, 3, 7, 7)}), donut},
      {"square in the hole", poly({box(4.5, 4.5, 5.5, 5.5)}), donut},
      {"hole filler", poly({box(4, 4, 6, 6)}), donut},
      {"donut and its hole filler", donut, poly({box(4, 4, 6, 6)})},
      {"nested", poly({box(2, 2, 3, 3)}), poly({box(0, 0, 10, 10)})},
      {"nested in a donut's body", poly({box(1, 1, 2, 2)}), donut},
      {"nested touching inside", poly({box(0, 0, 3, 3)}), poly({box(0, 0, 10, 10)})},
      {"adjacent", poly({box(0, 0, 1, 1)}), poly({box(1, 0, 2, 1)})},
      {"corner touch", poly({box(0, 0, 1, 1)}), poly({box(1, 1, 2, 2)})},
      {"identical", poly({box(0, 0, 5, 5)}), poly({box(0, 0, 5, 5)})},
      {"identical donuts", donut, donut},
      {"overlapping", poly({box(0, 0, 4, 4)}), poly({box(2, 2, 6, 6)})},
      {"disjoint", poly({box(0, 0, 1, 1)}), poly({box(3, 3, 4, 4)})},
      {"crossing lines", line({{{0, 0}, {10, 10}}}), line({{{0, 10}, {10, 0}}})},
      {"lines end to end", line({{{0, 0}, {5, 5}}}), line({{{5, 5}, {10, 0}}})},
      {"line end on a line's middle", line({{{0, 0}, {10, 0}}}), line({{{5, 0}, {5, 5}}})},
      {"overlapping lines", line({{{0, 0}, {6, 0}}}), line({{{4, 0}, {10, 0}}})},
      {"identical lines", line({{{0, 0}, {6, 0}, {6, 6}}}), line({{{0, 0}, {6, 0}, {6, 6}}})},
      {"line across a square", line({{{-1, 5}, {11, 5}}}), poly({box(0, 0, 10, 10)})},
      {"line inside a square", line({{{2, 5}, {8, 5}}}), poly({box(0, 0, 10, 10)})},
      {"line along an edge", line({{{2, 0}, {8, 0}}}), poly({box(0, 0, 10, 10)})},
      {"line from edge to edge", line({{{0, 5}, {10, 5}}}), poly({box(0, 0, 10, 10)})},
      {"line in a donut's hole", line({{{4.5, 5}, {5.5, 5}}}), donut},
      {"line through a donut", line({{{-1, 5}, {11, 5}}}), donut},
      {"point on a boundary", point(5, 0), poly({box(0, 0, 10, 10)})},
      {"point inside", point(5, 5), poly({box(0, 0, 10, 10)})},
      {"point in a hole", point(5, 5), donut},
      {"point on a hole's edge", point(4, 5), donut},
      {"point outside", point(15, 5), poly({box(0, 0, 10, 10)})},
      {"point at a line's end", point(0, 0), line({{{0, 0}, {10, 0}}})},
      {"point on a line", point(3, 0), line({{{0, 0}, {10, 0}}})},
      {"point off a line", point(3, 1), line({{{0, 0}, {10, 0}}})},
      {"multipoint on both ends", mpoint({{0, 0}, {10, 0}}), line({{{0, 0}, {10, 0}}})},
      {"multipoint in and out", mpoint({{5, 5}, {20, 20}}), poly({box(0, 0, 10, 10)})},
      {"equal points", point(1, 1), point(1, 1)},
      {"point in a multipoint", point(1, 1), mpoint({{1, 1}, {2, 2}})},
      {"multipoints overlapping", mpoint({{1, 1}, {3, 3}}), mpoint({{1, 1}, {2, 2}})},
      {"polygon and point on its edge", poly({box(0, 0, 10, 10)}), point(5, 0)},
      {"square and a crossing line", poly({box(0, 0, 10, 10)}), line({{{-1, 5}, {11, 5}}})},
  };
}

// Failures are reported inside comparePair; the returned count is not needed here.
TEST(RelateGeos, CaseTableAgreesOnEveryCellAndPredicate) {
  Geos c;
  for (const Case& k : caseTable()) comparePair(c, k.A, k.B, k.Name);
}

TEST(RelateGeos, PreparedSecondOperandAgrees) {
  Geos c;
  for (const Case& k : caseTable()) comparePair(c, k.A, k.B, std::string("prepared ") + k.Name, true);
}

// Random shapes on a 0..8 grid: boxes, star-shaped polygons (simple by
// construction), boxes with a hole, two- and three-point lines, points and
// multipoints.
ShapeDef randomSpec(std::mt19937& rng) {
  // Draws inclusive integers from the caller's generator, so the seed fixes the whole sequence of
  // shapes.
  auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  switch (u(0, 5)) {
    case 0: {
      // Corners can reach 6+4=10, a little past the 0..8 grid.
      const int x = u(0, 6), y = u(0, 6);
      return poly({box(x, y, x + u(1, 4), y + u(1, 4))});
    }
    case 1: {
      const int x = u(0, 3), y = u(0, 3), w = u(4, 6);
      // The hole is inset by one and its right side sometimes by two, e.g. x=y=0, w=4 gives shell
      // 0..4 and hole 1..3 or 1..2 by 1..3.
      return poly({box(x, y, x + w, y + w), box(x + 1, y + 1, x + w - 1 - u(0, 1), y + w - 1)});
    }
    case 2: {
      // Star around a centre: angles rising, radii 1..3.
      const double cx = u(2, 6), cy = u(2, 6);
      Pts r;
      const int n = u(3, 7);
      for (int i = 0; i < n; ++i) {
        // Negative steps put the points clockwise; rounding to integers may repeat or fold
        // corners, which usable filters out.
        const double a = -2 * M_PI * i / n;
        const double rad = u(1, 3);
        r.push_back({std::round(cx + rad * std::cos(a)), std::round(cy + rad * std::sin(a))});
      }
      return poly({r});
    }
    case 3: {
      Pts p{{double(u(0, 8)), double(u(0, 8))}};
      // Two or three points, possibly repeated, which usable rejects.
      for (int i = u(1, 2); i > 0; --i) p.push_back({double(u(0, 8)), double(u(0, 8))});
      return line({p});
    }
    case 4:
      return point(u(0, 8), u(0, 8));
    default: {
      Pts p;
      // One to three points, possibly coinciding.
      for (int i = u(1, 3); i > 0; --i) p.push_back({double(u(0, 8)), double(u(0, 8))});
      return mpoint(p);
    }
  }
}

// Shapes GEOS holds valid (a star may repeat a corner or fold onto itself
// after rounding) and that have no zero-length line.
bool usable(Geos& c, const ShapeDef& s) {
  Geom g = geos(c, s);
  // Refused text, an invalid geometry or an empty one all make the shape unusable.
  if (!g || GEOSisValid_r(c.h, g.get()) != 1 || GEOSisEmpty_r(c.h, g.get())) return false;
  if (s.Kind == gisShapeTypeArc) {
    const Pts& p = s.Parts[0];
    // Consecutive equal points make a zero-length segment.
    for (size_t i = 1; i < p.size(); ++i)
      if (GisIsSamePoint(p[i], p[i - 1])) return false;
    // Lines that run back over themselves are not simple for GEOS.
    if (GEOSisSimple_r(c.h, g.get()) != 1) return false;
  }
  return true;
}

TEST(RelateGeos, SeededRandomPairsAgree) {
  Geos c;
  // A fixed seed makes every run draw the same pairs, so a failure's name "random N" can be found
  // again.
  std::mt19937 rng(20261212);
  int pairs = 0, bad = 0;
  // Rejected pairs do not count towards the 400.
  while (pairs < 400) {
    const ShapeDef a = randomSpec(rng), b = randomSpec(rng);
    if (!usable(c, a) || !usable(c, b)) continue;
    ++pairs;
    // Every third pair goes through the prepared path.
    bad += comparePair(c, a, b, "random " + std::to_string(pairs), pairs % 3 == 0);
    // Stops after more than 30 disagreements to keep the output bounded; the expectation below
    // still fails.
    if (bad > 30) break;
  }
  EXPECT_EQ(bad, 0);
}

TEST(RelateGeos, CrossingsMatchGeosIntersectionPoints) {
  Geos c;
  // Boxes 0..10 by 0..10 and 5..15 by -5..5: their boundaries meet where x=5 crosses y=0 and x=10
  // crosses y=5.
  const ShapeDef a = poly({box(0, 0, 10, 10)}), b = poly({box(5, -5, 15, 5)});
  auto sa = shape(a), sb = shape(b);
  TGIS_Topology t;
  auto list = t.GetCrossings(sa.get(), sb.get());
  ASSERT_TRUE(list);
  // The engine must report exactly the two crossings.
  ASSERT_EQ(list->getCount(), 2);
  // GEOS: the boundaries meet in (5,0) and (10,5).
  Geom ba(GEOSBoundary_r(c.h, geos(c, a).get()), GeomDeleter{c.h});
  Geom bb(GEOSBoundary_r(c.h, geos(c, b).get()), GeomDeleter{c.h});
  // The intersection of the two boundaries is GEOS's set of meeting points; it must hold exactly
  // two.
  Geom x(GEOSIntersection_r(c.h, ba.get(), bb.get()), GeomDeleter{c.h});
  ASSERT_EQ(GEOSGetNumGeometries_r(c.h, x.get()), 2);
  for (int i = 0; i < 2; ++i) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(c.h, x.get(), i);
    double px, py;
    GEOSGeomGetX_r(c.h, p, &px);
    GEOSGeomGetY_r(c.h, p, &py);
    bool found = false;
    // Exact equality holds because the meeting points have integer coordinates.
    for (const TGIS_Point& q : list->items()) found = found || (q.X == px && q.Y == py);
    EXPECT_TRUE(found) << px << " " << py;
  }
}

}  // namespace
