// Contours and parts take the room of ones dropped before on the same
// thread: overlays whose results live side by side, made on a thread that
// kept nothing yet and again on one whose kept room is full, give the same
// rings to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"
#include "tests/engine/vector/PolygonOf.h"

namespace {

using Ring = std::vector<TGIS_Point>;

Ring star(int n, double r0, double r1, double phase, double cx) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = phase - i * 2 * std::numbers::pi / n;
    const double d = i % 2 ? r0 : r1;
    r.push_back({cx + d * std::cos(a), d * std::sin(a)});
  }
  return r;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

void record(const T_Contour& c, std::vector<uint64_t>& out) {
  out.push_back(0xffff0000u + c.Parts.size());
  for (const auto& part : c.Parts) {
    out.push_back(static_cast<uint64_t>(part->Count));
    out.push_back(bits(part->Area));
    for (const T_Vertex* v : part->walk()) out.insert(out.end(), {bits(v->Pos.X), bits(v->Pos.Y)});
  }
}

// Every overlay of every pair of a table of rings; each result lives on
// while the next ones are made, and they are dropped out of making order,
// so that later contours and parts take the room of several dropped ones
// while others still live. The rings of each result are read at the end.
std::vector<uint64_t> chain() {
  std::vector<Ring> rings;
  for (int k = 0; k < 6; ++k) rings.push_back(star(8 + 4 * k, 3 + 0.25 * k, 6, 0.1 * k, 1.5 * k));
  rings.push_back({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  rings.push_back({{5, 0}, {5, 10}, {15, 10}, {15, 5}, {10, 5}, {15, 0}});
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  for (const Ring& r : rings) shapes.push_back(shape_test::PolygonOf({r}, true));
  std::vector<uint64_t> out;
  std::vector<std::unique_ptr<T_Contour>> live;
  TGIS_Topology t;
  for (size_t i = 0; i < shapes.size(); ++i)
    for (size_t j = 0; j < shapes.size(); ++j) {
      if (i == j) continue;
      t.ShapeA = shapes[i].get();
      t.ShapeB = shapes[j].get();
      t.computeTolerance();
      for (uint8_t op : {gisTopologyCombineTypeIntersection, gisTopologyCombineTypeUnion,
                         gisTopologyCombineTypeDifference, gisTopologyCombineTypeSymmetricalDifference}) {
        auto a = t.CreatePolygon(shapes[i].get(), true, false);
        auto b = t.CreatePolygon(shapes[j].get(), true, false);
        live.push_back(t.combineCPolygons(a.get(), b.get(), op));
        // Drop every other result made so far.
        if (live.size() >= 6) {
          for (size_t k = 0; k < live.size(); k += 2) {
            out.push_back(0xeeee0000u + k);
            if (live[k]) record(*live[k], out);
          }
          std::vector<std::unique_ptr<T_Contour>> rest;
          for (size_t k = 1; k < live.size(); k += 2) rest.push_back(std::move(live[k]));
          live = std::move(rest);
        }
      }
    }
  for (const auto& c : live)
    if (c) record(*c, out);
  return out;
}

}  // namespace

TEST(TopologyOverlay, ResultsAlikeInFreshAndKeptRoom) {
  std::vector<uint64_t> fresh;
  std::thread([&] { fresh = chain(); }).join();
  ASSERT_GT(fresh.size(), 1000u);
  // This thread's kept room is filled by the first chain, then taken.
  chain();
  EXPECT_EQ(chain(), fresh);
  // A second thread of its own again, run beside this one's drops.
  std::vector<uint64_t> other;
  std::thread th([&] { other = chain(); });
  const std::vector<uint64_t> here = chain();
  th.join();
  EXPECT_EQ(other, fresh);
  EXPECT_EQ(here, fresh);
}
