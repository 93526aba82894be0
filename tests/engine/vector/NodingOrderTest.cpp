// Noding orders vertices by the input, never by where they lie in memory:
// every vertex of a contour carries an id of its own (splits and the
// repair of self-crossing rings included), and the nodes found, with the
// members of each node in chain order, are the same whatever stores the
// contours' vertices came from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"
#include "tests/engine/vector/PolygonOf.h"

namespace {

using Ring = std::vector<TGIS_Point>;

// Rings closed here: the cases list each vertex once.
std::unique_ptr<TGIS_Shape> polygon(const std::vector<Ring>& rings) { return shape_test::PolygonOf(rings, true); }

Ring starRing(int n, double r0, double r1, double phase) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = phase - i * 2 * std::numbers::pi / n;
    const double d = i % 2 ? r0 : r1;
    r.push_back({d * std::cos(a), d * std::sin(a)});
  }
  return r;
}

// The ring with a point on every edge (collinear up to rounding) and every
// third vertex moved an ulp, started one vertex later.
Ring onEdges(const Ring& r) {
  Ring out;
  for (size_t i = 0; i < r.size(); ++i) {
    TGIS_Point q = r[(i + 1) % r.size()];
    const TGIS_Point& n = r[(i + 2) % r.size()];
    if (i % 3 == 0) q.X = std::nextafter(q.X, HUGE_VAL);
    out.push_back(q);
    out.push_back({q.X + 0.375 * (n.X - q.X), q.Y + 0.375 * (n.Y - q.Y)});
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<Ring> a, b;
  bool fix;
};

std::vector<Case> cases() {
  const Ring star = starRing(24, 6, 10, 0.1);
  return {
      {"near copy with points on the edges", {star}, {onEdges(star)}, false},
      {"squares sharing stretches of edges",
       {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
       {{{5, 0}, {5, 10}, {15, 10}, {15, 5}, {10, 5}, {15, 0}}},
       false},
      {"self-crossing rings, repaired",
       {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}, starRing(12, 3, 5, 0.3)},
       {{{0, 5}, {10, 5}, {10, 2}, {5, 12}, {0, 2}}},
       true},
      {"the same ring twice, rotated", {star}, {Ring(star.begin() + 5, star.end())}, false},
  };
}

// Where the vertex stores come from before the contours are made: fresh,
// from the cache of stores that contours of other sizes gave back, or the
// second operand's made first.
enum class Layout { Fresh, Recycled, SecondFirst };

void recycle() {
  TGIS_Topology t;
  std::vector<std::unique_ptr<T_Contour>> keep;
  for (int n : {5, 300, 40, 2000, 17}) {
    auto s = polygon({starRing(2 * n, 1, 2, 0)});
    keep.push_back(t.CreatePolygon(s.get(), false, false));
  }
  for (size_t k = 0; k < keep.size(); k += 2) keep[k].reset();
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// The vertices of both contours in ring order, each with its position and
// the members of its node in chain order (by contour and id); checks on
// the way that every vertex belongs to its contour and has an id no other
// vertex of that contour has.
std::vector<uint64_t> describe(const T_Contour& a, const T_Contour& b, const char* name) {
  std::vector<uint64_t> d;
  for (const T_Contour* c : {&a, &b}) {
    std::set<uint32_t> ids;
    for (const auto& part : c->Parts) {
      d.push_back(0xffff0000u + static_cast<uint64_t>(part->Count));
      for (const T_Vertex* v : part->walk()) {
        EXPECT_EQ(v->Owner, c) << name;
        EXPECT_TRUE(ids.insert(v->Id).second) << name << ": id " << v->Id << " twice";
        d.insert(d.end(), {v->Id, bits(v->Pos.X), bits(v->Pos.Y)});
        int k = 0;
        for (const T_Vertex* q = v->Partner; q && q != v && k < 64; q = q->Partner, ++k)
          d.push_back((q->Owner == &a ? 0 : uint64_t{1} << 32) | q->Id);
        d.push_back(0xfffffffe);
      }
    }
  }
  return d;
}

std::vector<uint64_t> nodes(const Case& c, Layout layout, int32_t* crossings = nullptr) {
  auto sa = polygon(c.a), sb = polygon(c.b);
  TGIS_Topology t;
  t.ShapeA = sa.get();
  t.ShapeB = sb.get();
  t.computeTolerance();
  if (layout == Layout::Recycled) recycle();
  std::unique_ptr<T_Contour> a, b;
  if (layout == Layout::SecondFirst) {
    b = t.CreatePolygon(sb.get(), c.fix, false);
    auto junk = std::make_unique<char[]>(100000);
    junk[0] = 1;
    a = t.CreatePolygon(sa.get(), c.fix, false);
  } else {
    a = t.CreatePolygon(sa.get(), c.fix, false);
    b = t.CreatePolygon(sb.get(), c.fix, false);
  }
  t.ContourA = a.get();
  t.ContourB = b.get();
  t.fixCrossVertices();
  if (crossings) *crossings = t.CrossingCount;
  std::vector<uint64_t> d = describe(*a, *b, c.name);
  t.ContourA = t.ContourB = nullptr;
  return d;
}

}  // namespace

TEST(NodingOrder, IdsUniqueAndNodesTheSameWhereverTheVerticesLie) {
  for (const Case& c : cases()) {
    int32_t crossings = 0;
    const std::vector<uint64_t> fresh = nodes(c, Layout::Fresh, &crossings);
    // A case that forms no node would show nothing.
    EXPECT_GT(crossings, 2) << c.name;
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(nodes(c, Layout::Recycled), fresh) << c.name << ", recycled stores, round " << round;
      EXPECT_EQ(nodes(c, Layout::SecondFirst), fresh) << c.name << ", second operand first, round " << round;
    }
  }
}

// ============================================================ packed keys

namespace {

// Rings written vertex by vertex (their order is their making order).
struct KeyCase {
  const char* name;
  Ring a, b;
};

// Two of B's vertices (not neighbours, further apart than the tolerance
// lets a ring keep) lie within the vertex tolerance (0.318 for a tolerance
// of 1) of A's vertex at (x, 0): the first of them by X, ties in making
// order, gives the node its position.
Ring notch(double x, double above, double below) {
  return {{above, 0.3}, {x - 5, 5}, {x - 5, -5}, {below, -0.3}, {x - 1, 0}};
}
Ring square(double x, double y) { return {{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}}; }

std::vector<KeyCase> keyCases() {
  const double up = std::nextafter(1.0, HUGE_VAL), down = std::nextafter(-1.0, -HUGE_VAL);
  const double far = -1e9, farDown = std::nextafter(far, -HUGE_VAL);
  return {
      {"equal X", square(0, 0), notch(0, 0, 0)},
      {"0 above, -0 below", square(0, 0), notch(0, 0.0, -0.0)},
      {"-0 above, 0 below", square(0, 0), notch(0, -0.0, 0.0)},
      {"X one bit apart, positive, the larger above", square(1, 0), notch(1, up, 1)},
      {"X one bit apart, positive, the larger below", square(1, 0), notch(1, 1, up)},
      {"X one bit apart, negative, the smaller above", square(-1, 0), notch(-1, down, -1)},
      {"X one bit apart, negative, the smaller below", square(-1, 0), notch(-1, -1, down)},
      {"either side of zero", square(0, 0), notch(0, 0.05, -0.05)},
      {"either side of zero, turned", square(0, 0), notch(0, -0.05, 0.05)},
      {"far from the origin", square(far, 0), notch(far, far, farDown)},
      {"far from the origin, turned", square(far, 0), notch(far, farDown, far)},
      {"equal copies", square(0, 0), square(0, 0)},
      {"copies a tenth of the tolerance apart", square(0, 0), {{0.03, 0}, {10, 0.03}, {9.97, 10}, {0, 9.97}}},
  };
}

// The nodes noding forms (as describe gives them) and the result of each
// overlay of the two rings, vertex by vertex to the bit.
std::vector<uint64_t> nodesAndOverlays(const Ring& ra, const Ring& rb, bool fix, double tolerance) {
  auto sa = polygon({ra}), sb = polygon({rb});
  TGIS_Topology t;
  if (tolerance > 0) t.setTolerance(tolerance);
  t.ShapeA = sa.get();
  t.ShapeB = sb.get();
  t.computeTolerance();
  auto a = t.CreatePolygon(sa.get(), fix, false);
  auto b = t.CreatePolygon(sb.get(), fix, false);
  t.ContourA = a.get();
  t.ContourB = b.get();
  t.fixCrossVertices();
  std::vector<uint64_t> d = describe(*a, *b, "packed keys");
  t.ContourA = t.ContourB = nullptr;
  for (uint8_t op : {gisTopologyCombineTypeIntersection, gisTopologyCombineTypeUnion,
                     gisTopologyCombineTypeDifference, gisTopologyCombineTypeSymmetricalDifference}) {
    auto ca = t.CreatePolygon(sa.get(), fix, false);
    auto cb = t.CreatePolygon(sb.get(), fix, false);
    auto r = t.combineCPolygons(ca.get(), cb.get(), op);
    d.push_back(0xeeee0000u + op);
    if (!r) continue;
    for (const auto& part : r->Parts) {
      d.push_back(0xffff0000u + static_cast<uint64_t>(part->Count));
      for (const T_Vertex* v : part->walk()) d.insert(d.end(), {bits(v->Pos.X), bits(v->Pos.Y)});
    }
  }
  return d;
}

struct PlainOrder {
  PlainOrder() { T_NodingPlainOrder = true; }
  ~PlainOrder() { T_NodingPlainOrder = false; }
};

std::vector<uint64_t> plainNodesAndOverlays(const Ring& ra, const Ring& rb, bool fix, double tolerance) {
  PlainOrder plain;
  return nodesAndOverlays(ra, rb, fix, tolerance);
}

}  // namespace

// Node candidates put in order on packed keys (the X as an ordered
// integer, ties in making order) give the nodes, the positions they take
// and every overlay's rings that the plain sort on the vertices gives.
TEST(NodingOrder, PackedKeysOrderAsThePlainSort) {
  for (const KeyCase& c : keyCases()) {
    const std::vector<uint64_t> fast = nodesAndOverlays(c.a, c.b, false, 1);
    EXPECT_EQ(fast, plainNodesAndOverlays(c.a, c.b, false, 1)) << c.name;
    // Both directions: B's candidates become A's.
    EXPECT_EQ(nodesAndOverlays(c.b, c.a, false, 1), plainNodesAndOverlays(c.b, c.a, false, 1)) << c.name << ", swapped";
  }
  // Many candidates, most of them repeated: the cases above with every
  // vertex on the other ring's edges, and self-crossing rings repaired.
  for (const Case& c : cases()) {
    EXPECT_EQ(nodesAndOverlays(c.a[0], c.b[0], c.fix, 0), plainNodesAndOverlays(c.a[0], c.b[0], c.fix, 0)) << c.name;
  }
}

// ============================================================ candidates listed once

namespace {

struct EveryTouch {
  EveryTouch() { T_NodingListEveryTouch = true; }
  ~EveryTouch() { T_NodingListEveryTouch = false; }
};

// A zigzag along the x axis: each of its edges touches several edges of a
// ring laid on the same stretch, so the same ends come up again and again.
Ring zigzag(double x0, double step, int n, double scale) {
  Ring r;
  for (int i = 0; i <= n; ++i) r.push_back({scale * (x0 + i * step), scale * (i % 2 ? 0.5 : 0.0)});
  for (int i = n; i >= 0; --i) r.push_back({scale * (x0 + i * step), scale * -3.0});
  return r;
}

}  // namespace

// Each candidate vertex of either operand listed once gives the nodes, the
// positions they take and every overlay's rings that listing the ends of an
// edge at every touch gives, in the packed and in the plain order; also
// where coordinates come near the end of the range or are not numbers (then
// the second operand's list keeps its repeats: its order is that of the
// list as made).
TEST(NodingOrder, CandidatesListedOnceGiveWhatEveryTouchGives) {
  struct Pair {
    std::string name;
    Ring a, b;
    bool fix;
  };
  std::vector<Pair> pairs;
  for (const Case& c : cases()) pairs.push_back({c.name, c.a[0], c.b[0], c.fix});
  for (const KeyCase& c : keyCases()) pairs.push_back({c.name, c.a, c.b, false});
  for (double scale : {1.0, 1e-3, 1e150, 1e301}) {
    const std::string s = std::to_string(scale);
    pairs.push_back({"zigzags, scale " + s, zigzag(0, 1, 40, scale), zigzag(0.5, 1, 39, scale), false});
    pairs.push_back({"zigzag on a square, scale " + s, zigzag(0, 0.25, 90, scale),
                     {{0, 0}, {scale * 30, 0}, {scale * 30, scale * 10}, {0, scale * 10}}, false});
  }
  Ring withNan = zigzag(0.5, 1, 39, 1);
  withNan[7].X = std::nan("");
  pairs.push_back({"zigzags, a coordinate not a number", zigzag(0, 1, 40, 1), withNan, false});
  pairs.push_back({"zigzags, a coordinate not a number, swapped", withNan, zigzag(0, 1, 40, 1), false});
  Ring withInf = zigzag(0.5, 1, 39, 1);
  withInf[12].Y = HUGE_VAL;
  pairs.push_back({"zigzags, an infinite coordinate", zigzag(0, 1, 40, 1), withInf, false});
  // Input the noding refuses (too many insertions) is refused either way.
  auto guarded = [](auto f) {
    try {
      return f();
    } catch (const EGIS_Exception& e) {
      return std::vector<uint64_t>{0xdeadu, std::hash<std::string>()(e.Message())};
    }
  };
  for (const Pair& p : pairs) {
    for (bool plain : {false, true}) {
      for (bool swapped : {false, true}) {
        const Ring& a = swapped ? p.b : p.a;
        const Ring& b = swapped ? p.a : p.b;
        auto run = [&](bool every) {
          return guarded([&] {
            std::optional<EveryTouch> all;
            if (every) all.emplace();
            return plain ? plainNodesAndOverlays(a, b, p.fix, 0) : nodesAndOverlays(a, b, p.fix, 0);
          });
        };
        EXPECT_EQ(run(false), run(true)) << p.name << (plain ? ", plain order" : "") << (swapped ? ", swapped" : "");
      }
    }
  }
}
