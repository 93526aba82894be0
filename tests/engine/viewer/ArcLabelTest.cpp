// Labels along lines: point listing, the chord search, the side and the
// reading direction, and retries while the register refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/viewer/GisArcLabel.h"

namespace {

std::vector<TPoint> line(TPoint a, TPoint b, int32_t steps) {
  std::vector<TPoint> v;
  for (int32_t i = 0; i <= steps; ++i)
    v.push_back({a.X + (b.X - a.X) * i / steps, a.Y + (b.Y - a.Y) * i / steps});
  return v;
}

}  // namespace

TEST(ArcLabel, CollectKeepsPointsFiveApart) {
  std::vector<TPoint> out;
  const std::vector<TPoint> close = {{0, 0}, {1, 1}, {3, 2}, {2, 3}};
  EXPECT_EQ(GisArcLabelCollect(close, out), 1);  // all within 4 pixels
  const std::vector<TPoint> pts = {{0, 0}, {3, 0}, {5, 0}, {6, 0}, {9, 0}, {10, 0}, {12, 3}};
  ASSERT_EQ(GisArcLabelCollect(pts, out), 3);
  EXPECT_EQ(out[1], (TPoint{5, 0}));
  EXPECT_EQ(out[2], (TPoint{10, 0}));
  EXPECT_EQ(GisArcLabelDist({0, 0}, {3, 4}), 5);
}

TEST(ArcLabel, PlacementTable) {
  struct Case {
    const char* name;
    std::vector<TPoint> pts;
    int32_t w, h, offset;
    bool centred;
    bool placed;
    TPoint origin, s, e;
    bool flipped;
  };
  const Case cases[] = {
      // L = 200, s0 = 37: the chord starts at the vertex (30, 100), 50 long;
      // the text stands above the line, clear of its 2-pixel half width.
      {"left to right", line({0, 100}, {200, 100}, 20), 50, 10, 2, false, true,
       {30, 88}, {30, 98}, {80, 98}, false},
      // The same line drawn the other way reads left to right too, below.
      {"right to left", line({200, 100}, {0, 100}, 20), 50, 10, 2, false, true,
       {120, 102}, {120, 102}, {170, 102}, true},
      {"centred on the line", line({0, 100}, {200, 100}, 20), 50, 10, 2, true, true,
       {30, 95}, {30, 105}, {80, 105}, false},
      {"vertical counts as flipped", line({100, 0}, {100, 200}, 20), 50, 10, 0, false, true,
       {100, 80}, {100, 80}, {100, 30}, true},
      {"text wider than the line", line({0, 100}, {200, 100}, 20), 250, 10, 0, false, false,
       {}, {}, {}, false},
      {"a single point", {{5, 5}}, 10, 10, 0, false, false, {}, {}, {}, false},
      // A sharp zig-zag has no straight stretch as long as the text.
      {"too bent", {{0, 0}, {10, 40}, {20, 0}, {30, 40}, {40, 0}, {50, 40}, {60, 0}}, 50, 10, 0,
       false, false, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    TGIS_ArcLabelPlace pl;
    const bool ok = GisArcLabelPlace(c.pts, c.w, c.h, c.offset, c.centred, nullptr, pl);
    ASSERT_EQ(ok, c.placed) << c.name;
    if (!ok) continue;
    EXPECT_EQ(pl.Origin, c.origin) << c.name;
    EXPECT_EQ(pl.S, c.s) << c.name;
    EXPECT_EQ(pl.E, c.e) << c.name;
    EXPECT_EQ(pl.Flipped, c.flipped) << c.name;
    EXPECT_EQ(GisArcLabelDist(pl.S, pl.E), c.w) << c.name;
    EXPECT_LE(pl.S.X, pl.E.X) << c.name;  // reads from left to right
  }
}

TEST(ArcLabel, RefusedPlacesMoveAlongTheLine) {
  const auto pts = line({0, 100}, {200, 100}, 20);
  int asked = 0;
  TGIS_ArcLabelPlace pl;
  ASSERT_TRUE(GisArcLabelPlace(pts, 50, 10, 0, false,
                               [&](TPoint s, TPoint, TPoint, TPoint) {
                                 ++asked;
                                 return s.X >= 60;  // earlier labels hold the left part
                               },
                               pl));
  EXPECT_EQ(asked, 4);  // vertices 3, 4, 5 refused, 6 taken
  EXPECT_EQ(pl.S.X, 60);
  // Refused everywhere: the search runs out at the walking limit.
  EXPECT_FALSE(GisArcLabelPlace(pts, 50, 10, 0, false,
                                [](TPoint, TPoint, TPoint, TPoint) { return false; }, pl));
}
