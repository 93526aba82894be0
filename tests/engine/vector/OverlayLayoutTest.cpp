// Overlays of near-coincident operands (one made from the other with
// vertices moved a few ulps, its ring rotated, vertices dropped) give the
// same vertices to the last bit whatever the heap looked like before the
// call: the engine's orders come from the input, never from addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "tests/engine/vector/PolygonOf.h"
#include "tests/engine/vector/RandomGeometry.h"

namespace {

using Ring = std::vector<TGIS_Point>;

std::unique_ptr<TGIS_Shape> polygon(const std::vector<Ring>& rings) { return shape_test::PolygonOf(rings); }

// Star-shaped ring around (cx, cy), closed.
Ring star(std::mt19937_64& rng, double cx, double cy, double rmin, double rmax, int n, bool clockwise) {
  return random_geometry::starRingOf(rng, cx, cy, rmin, rmax, n, clockwise);
}

// The same ring a few ulps off: vertices moved 1 to 3 ulps, the start
// rotated, some vertices dropped.
Ring nearCopy(std::mt19937_64& rng, Ring r) {
  std::uniform_int_distribution<int> ulps(-3, 3), pick(0, 3);
  r.pop_back();
  Ring out;
  for (size_t i = 0; i < r.size(); ++i) {
    const TGIS_Point& q = r[i];
    if (i >= 3 && pick(rng) == 0) continue;
    TGIS_Point m = q;
    if (pick(rng) < 2) {
      for (int k = ulps(rng); k != 0; k += k > 0 ? -1 : 1) m.X = std::nextafter(m.X, k > 0 ? HUGE_VAL : -HUGE_VAL);
      for (int k = ulps(rng); k != 0; k += k > 0 ? -1 : 1) m.Y = std::nextafter(m.Y, k > 0 ? HUGE_VAL : -HUGE_VAL);
    }
    out.push_back(m);
  }
  std::rotate(out.begin(), out.begin() + static_cast<long>(rng() % out.size()), out.end());
  out.push_back(out.front());
  return out;
}

struct Operands {
  std::unique_ptr<TGIS_Shape> A, B;
};

// Operands of case `seed`, at one of several scales and offsets.
Operands operands(uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const double scales[][2] = {{1, 0}, {1e-6, 0}, {1, 1e7}, {1e5, 1e12}, {1e-3, 3}};
  const auto& sc = scales[rng() % 5];
  auto at = [&](Ring r) {
    for (TGIS_Point& q : r) q = {q.X * sc[0] + sc[1], q.Y * sc[0] + sc[1]};
    return r;
  };
  std::uniform_int_distribution<int> nv(4, 14);
  const Ring outer = at(star(rng, 0, 0, 6, 10, nv(rng), true));
  std::vector<Ring> a{outer};
  if (rng() % 3 == 0) a.push_back(at(star(rng, 0.5, 0, 1, 3, nv(rng), false)));
  std::vector<Ring> b;
  for (const Ring& r : a) b.push_back(nearCopy(rng, r));
  if (rng() % 2) {
    // Points on A's edges (collinear up to rounding), or A's ring as it stands.
    Ring& r = b.front();
    if (rng() % 2) {
      r = a.front();
      std::rotate(r.begin(), r.begin() + 1, r.end() - 1);
      r.back() = r.front();
    } else {
      Ring m;
      for (size_t i = 0; i + 1 < r.size(); ++i) {
        m.push_back(r[i]);
        const double t = (rng() % 7 + 1) / 8.0;
        m.push_back({r[i].X + t * (r[i + 1].X - r[i].X), r[i].Y + t * (r[i + 1].Y - r[i].Y)});
      }
      m.push_back(m.front());
      r = m;
    }
  }
  if (rng() % 2) b.push_back(at(star(rng, 7, 3, 2, 5, nv(rng), true)));
  return {polygon(a), polygon(b)};
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

uint64_t hashShape(uint64_t h, const TGIS_Shape* s) {
  if (!s) return mix(h, 1);
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    h = mix(h, 0x7000 + static_cast<uint64_t>(s->GetPartSize(p)));
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const TGIS_Point q = s->GetPoint(p, i);
      uint64_t x, y;
      std::memcpy(&x, &q.X, 8);
      std::memcpy(&y, &q.Y, 8);
      h = mix(mix(h, x), y);
    }
  }
  return h;
}

// Union, intersection, both differences, symmetric difference and the
// union of the list of both; a line along A cut by B; a list of five:
// every vertex bit hashed.
uint64_t overlays(uint64_t seed) {
  Operands o = operands(seed);
  uint64_t h = 0;
  TGIS_Topology t;
  auto run = [&](auto&& f) {
    try {
      std::unique_ptr<TGIS_Shape> r = f();
      h = hashShape(h, r.get());
    } catch (...) {
      h = mix(h, 2);
    }
  };
  run([&] { return t.Union(o.A.get(), o.B.get()); });
  run([&] { return t.Intersection(o.A.get(), o.B.get()); });
  run([&] { return t.Difference(o.A.get(), o.B.get()); });
  run([&] { return t.Difference(o.B.get(), o.A.get()); });
  run([&] { return t.SymmetricalDifference(o.A.get(), o.B.get()); });
  run([&] {
    std::vector<TGIS_Shape*> list{o.A.get(), o.B.get()};
    return t.UnionOnList(list);
  });
  {
    // Lines along A's rings against B; the union of a list of five.
    auto line = GisCreateShape(gisShapeTypeArc);
    for (int32_t p = 0; p < o.A->GetNumParts(); ++p) {
      line->AddPart();
      for (int32_t i = 0; i < o.A->GetPartSize(p); ++i) line->AddPoint(o.A->GetPoint(p, i));
    }
    run([&] { return t.Intersection(line.get(), o.B.get()); });
    run([&] { return t.Difference(line.get(), o.B.get()); });
    Operands o2 = operands(seed ^ 0x5555), o3 = operands(seed ^ 0xaaaa);
    run([&] {
      std::vector<TGIS_Shape*> list{o.A.get(), o2.A.get(), o.B.get(), o3.B.get(), o2.B.get()};
      return t.UnionOnList(list);
    });
  }
  return h;
}

// A heap layout: blocks of varied sizes taken, some given back, kept
// alive while the overlays run.
struct Layout {
  std::vector<std::unique_ptr<char[]>> Blocks;
  explicit Layout(uint64_t k) {
    std::mt19937_64 rng(k * 7919 + 1);
    const int n = static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      const size_t size = 8 + rng() % (i % 5 == 0 ? 20000 : 300);
      Blocks.emplace_back(new char[size]);
      Blocks.back()[0] = static_cast<char>(i);
    }
    for (size_t i = 0; i < Blocks.size(); i += 1 + rng() % 3) Blocks[i].reset();
    // Overlays of other sizes before: the vertex stores they give back are
    // taken again in another order.
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) overlays(1000000 + rng() % 1000);
  }
};

}  // namespace

// Cases whose vertices once varied with the heap layout (found by running
// many cases under several layouts each), each run under layouts of its own.
TEST(OverlayLayout, SameVerticesUnderEveryHeapLayout) {
  const uint64_t cases[] = {786,   1838,  2396,  5734,  5993,  10626, 10789,
                            13393, 14756, 15772, 17048, 17203, 18780, 18824};
  for (uint64_t s : cases) {
    std::vector<Layout> keep;
    const uint64_t first = overlays(s);
    for (uint64_t k = 0; k < 8; ++k) {
      keep.emplace_back(s * 13 + k);
      EXPECT_EQ(overlays(s), first) << "case " << s << ", layout " << k;
    }
  }
}
