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
#include <set>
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
