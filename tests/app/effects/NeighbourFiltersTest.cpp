// Neighbourhood filters: edge operators, median, emboss, anti-alias, blur,
// Gaussian mask and outline, checked on small images with hand-computed
// pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/effects/KernelPath.h"
#include "app/effects/Teffects.h"

namespace {

// A bitmap from rows of gray values (all three bytes equal).
Bitmap24 Gray(const std::vector<std::vector<int>>& rows) {
  Bitmap24 bmp(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const uint8_t v = uint8_t(rows[y][x]);
      bmp.SetPixel(x, y, Bitmap24::RGB(v, v, v));
    }
  return bmp;
}

int Byte(const Bitmap24& bmp, int x, int y, int k = 0) { return bmp.ScanLine(y)[x * 3 + k]; }

std::vector<int> Row(const Bitmap24& bmp, int y, int k = 0) {
  std::vector<int> r;
  for (int x = 0; x < bmp.Width(); ++x) r.push_back(Byte(bmp, x, y, k));
  return r;
}

Bitmap24 Random(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) bmp.ScanLine(y)[i] = uint8_t(rng());
  return bmp;
}

struct EdgeOp {
  const char* name;
  std::function<void(Bitmap24&)> run;
  int a, c;
};

const EdgeOp kEdgeOps[] = {
    {"Sobel", [](Bitmap24& b) { TEffects::ApplySobel(b); }, 1, 2},
    {"Prewitt", [](Bitmap24& b) { TEffects::ApplyPrewitt(b); }, 1, 1},
    {"Custom", [](Bitmap24& b) { TEffects::ApplyCustomEdge(b, 7, 9); }, 3, 10},
};

TEST(NeighbourFiltersTest, EdgeOperatorsOnUniformImageAndStep) {
  for (const EdgeOp& op : kEdgeOps) {
    SCOPED_TRACE(op.name);
    Bitmap24 flat(5, 4);
    flat.Fill(Bitmap24::RGB(90, 80, 70));
    op.run(flat);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool border = x == 0 || y == 0 || x == 4 || y == 3;
        EXPECT_EQ(flat.Pixel(x, y), border ? Bitmap24::RGB(90, 80, 70) : 0u) << x << "," << y;
      }
    // A vertical step from 0 to 255 between columns 2 and 3.
    Bitmap24 step = Gray({{0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255},
                          {0, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255}});
    op.run(step);
    for (int y = 1; y <= 2; ++y) {
      EXPECT_EQ(Row(step, y), (std::vector<int>{0, 0, 255, 255, 0, 255}));
      EXPECT_EQ(Row(step, y, 2), (std::vector<int>{0, 0, 255, 255, 0, 255}));
    }
  }
}

TEST(NeighbourFiltersTest, EdgeOperatorHandComputedPixel) {
  // Centre of a 3 x 3: vertical = |a*(7+c8... )| written out per operator.
  const std::vector<std::vector<int>> px = {{10, 20, 30}, {40, 50, 60}, {5, 15, 25}};
  for (const EdgeOp& op : kEdgeOps) {
    SCOPED_TRACE(op.name);
    const int a = op.a, c = op.c;
    const int vert = std::abs(a * 5 + c * 15 + a * 25 - a * 10 - c * 20 - a * 30);
    const int horz = std::abs(a * 30 + c * 60 + a * 25 - a * 10 - c * 40 - a * 5);
    Bitmap24 bmp = Gray(px);
    op.run(bmp);
    EXPECT_EQ(Byte(bmp, 1, 1), std::min(255, std::max(vert, horz)));
  }
  // Sobel: vertical |5+30+25-10-40-30| = 20, horizontal |30+120+25-10-80-5| = 80.
  Bitmap24 bmp = Gray(px);
  TEffects::ApplySobel(bmp);
  EXPECT_EQ(Byte(bmp, 1, 1), 80);
}

TEST(NeighbourFiltersTest, EdgeOperatorsAndMaskMatchTheirFormulasEverywhere) {
  static const int kernel[5][5] = {{2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5}, {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const Bitmap24 src = Random(4 + int(seed * 3 % 7), 3 + int(seed * 5 % 8), seed);
    const int w = src.Width(), h = src.Height();
    for (const EdgeOp& op : kEdgeOps) {
      Bitmap24 got = src;
      op.run(got);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) {
            int want = Byte(src, x, y, k);
            if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
              auto P = [&](int dx, int dy) { return Byte(src, x + dx, y + dy, k); };
              const int a = op.a, c = op.c;
              const int vert = std::abs(a * P(-1, 1) + c * P(0, 1) + a * P(1, 1) - a * P(-1, -1) - c * P(0, -1) - a * P(1, -1));
              const int horz = std::abs(a * P(1, -1) + c * P(1, 0) + a * P(1, 1) - a * P(-1, -1) - c * P(-1, 0) - a * P(-1, 1));
              want = std::min(255, std::max(vert, horz));
            }
            ASSERT_EQ(Byte(got, x, y, k), want) << op.name << " " << x << "," << y << " seed " << seed;
          }
    }
    Bitmap24 mask = src;
    TEffects::ApplyGaussianMask(mask);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0, weights = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
              sum += kernel[dy + 2][dx + 2] * Byte(src, x + dx, y + dy);
              weights += kernel[dy + 2][dx + 2];
            }
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Byte(mask, x, y, k), sum / weights) << x << "," << y;
      }
  }
}

// The median as the filter describes it: bubble sort of the nine bytes 0,
// in place.
void ReferenceMedian(Bitmap24& bmp) {
  for (int y = 1; y < bmp.Height() - 1; ++y)
    for (int x = 1; x < bmp.Width() - 1; ++x) {
      int v[9], n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v[n++] = Byte(bmp, x + dx, y + dy);
      for (int j = 0; j <= 7; ++j)
        for (int k = 0; k <= 7 - j; ++k)
          if (v[k + 1] < v[k]) std::swap(v[k], v[k + 1]);
      uint8_t* p = bmp.ScanLine(y) + x * 3;
      p[0] = p[1] = p[2] = uint8_t(v[4]);
    }
}

TEST(NeighbourFiltersTest, MedianRemovesSpeckAndWorksInPlace) {
  Bitmap24 speck(5, 5);
  speck.SetPixel(2, 2, 0xFFFFFF);
  TEffects::ApplyMedian(speck);
  EXPECT_EQ(speck, Bitmap24(5, 5));

  // In place: the second pixel sees the first one's new value. Bytes 1 and 2
  // are ignored on input and overwritten on output.
  // (1,1) becomes 9 (five nines around it); (2,1) then counts five nines
  // with its new left neighbour, where the old value would give four.
  Bitmap24 bmp = Gray({{9, 9, 9, 0}, {9, 0, 0, 0}, {0, 0, 9, 9}});
  bmp.ScanLine(1)[3 * 1 + 2] = 200;
  TEffects::ApplyMedian(bmp);
  EXPECT_EQ(Row(bmp, 1), (std::vector<int>{9, 9, 9, 0}));
  EXPECT_EQ(Row(bmp, 1, 2), (std::vector<int>{9, 9, 9, 0}));

  for (unsigned seed = 1; seed <= 20; ++seed) {
    Bitmap24 a = Random(9, 7, seed), b = a;
    TEffects::ApplyMedian(a);
    ReferenceMedian(b);
    ASSERT_EQ(a, b) << seed;
  }
}

TEST(NeighbourFiltersTest, EmbossLeavesLastRowAndColumns) {
  Bitmap24 bmp(5, 2);
  bmp.Fill(Bitmap24::RGB(100, 10, 0));
  bmp.SetPixel(3, 1, Bitmap24::RGB(50, 255, 0));
  TEffects::ApplyEmboss(bmp);
  // (P + 255 - P(x + 3, y + 1)) >> 1 per channel.
  EXPECT_EQ(bmp.Pixel(0, 0), Bitmap24::RGB((100 + 255 - 50) >> 1, (10 + 0) >> 1, 255 >> 1));
  EXPECT_EQ(bmp.Pixel(1, 0), Bitmap24::RGB((100 + 255 - 100) >> 1, (10 + 255 - 10) >> 1, 127));
  EXPECT_EQ(bmp.Pixel(2, 0), Bitmap24::RGB(100, 10, 0));
  EXPECT_EQ(bmp.Pixel(0, 1), Bitmap24::RGB(100, 10, 0));
}

TEST(NeighbourFiltersTest, AntiAliasAveragesFourNeighboursInPlace) {
  Bitmap24 bmp = Gray({{0, 40, 80, 0}, {100, 20, 60, 200}, {0, 120, 160, 0}});
  TEffects::ApplyAntiAlias(bmp);
  // (1,1) = (40 + 120 + 100 + 60) >> 2 = 80; (2,1) uses the new left value:
  // (80 + 160 + 80 + 200) >> 2 = 130.
  EXPECT_EQ(Row(bmp, 1), (std::vector<int>{100, 80, 130, 200}));
  EXPECT_EQ(Row(bmp, 0), (std::vector<int>{0, 40, 80, 0}));

  // A rectangle given backwards and past the edges is ordered and limited.
  Bitmap24 a = Random(6, 5, 3), b = a;
  TEffects::AntiAliasRect(a, 100, 100, -7, -9);
  TEffects::ApplyAntiAlias(b);
  EXPECT_EQ(a, b);
  Bitmap24 c = Random(6, 5, 4), d = c;
  TEffects::AntiAliasRect(c, 3, 2, 3, 2);
  uint8_t* p = d.ScanLine(2) + 9;
  for (int k = 0; k < 3; ++k)
    p[k] = uint8_t((d.ScanLine(1)[9 + k] + d.ScanLine(3)[9 + k] + p[k - 3] + p[k + 3]) >> 2);
  EXPECT_EQ(c, d);
}

TEST(NeighbourFiltersTest, BlurMarginsUseTheOwnRowAndColumn) {
  // One row, offset 2: at the left margin the own column stands in for
  // x - 2, and at the right margin for x + 2 (never the far side of the
  // image). In place, left to right:
  //   x0: (0+0+80+80)>>2 = 40;  x1: (40+40+120+120)>>2 = 80;
  //   x2: (40+40+160+160)>>2 = 100;  x3: (80+80+120+120)>>2 = 100;
  //   x4: (100+100+160+160)>>2 = 130.
  Bitmap24 row = Gray({{0, 40, 80, 120, 160}});
  TEffects::BlurPass(row, 2);
  EXPECT_EQ(Row(row, 0), (std::vector<int>{40, 80, 100, 100, 130}));

  // The same in a column: the bottom margin reads the pixel's own row.
  Bitmap24 col = Gray({{0}, {40}, {80}, {120}, {160}});
  TEffects::BlurPass(col, 2);
  std::vector<int> got;
  for (int y = 0; y < 5; ++y) got.push_back(Byte(col, 0, y));
  EXPECT_EQ(got, (std::vector<int>{40, 80, 100, 100, 130}));

  // A 2 x 2 block, offset 1: corners of the four diagonal neighbours.
  Bitmap24 sq = Gray({{0, 100}, {200, 40}});
  TEffects::BlurPass(sq, 1);
  // (0,0): (0 + 200 + 100 + 40) >> 2 = 85; (1,0): left 0 -> new 85:
  // (85 + 200 + 100 + 40) >> 2 = 106; (0,1): upper row 0 (new values):
  // (85 + 200 + 106 + 40) >> 2 = 107; (1,1): (85 + 107 + 106 + 40) >> 2 = 84.
  EXPECT_EQ(Row(sq, 0), (std::vector<int>{85, 106}));
  EXPECT_EQ(Row(sq, 1), (std::vector<int>{107, 84}));
}

TEST(NeighbourFiltersTest, BlurWithoutPassesOrOffsetChangesNothing) {
  const Bitmap24 orig = Random(7, 6, 9);
  for (auto [passes, offset] : {std::pair{0, 2}, {3, 0}, {-1, 2}, {2, 7}, {2, -7}}) {
    Bitmap24 bmp = orig;
    TEffects::ApplyGaussianBlur(bmp, passes, offset);
    EXPECT_EQ(bmp, orig) << passes << " " << offset;
  }
  // A negative offset reads the same four corners as the positive one.
  Bitmap24 a = orig, b = orig;
  TEffects::ApplyGaussianBlur(a, 2, 2);
  TEffects::ApplyGaussianBlur(b, 2, -2);
  EXPECT_EQ(a, b);
  Bitmap24 c = orig;
  TEffects::ApplyGaussianBlur(c, 1, 2);
  EXPECT_NE(c, orig);
}

// The passes run as a wave down the image give exactly the image of one
// pass after another (the plain path), on small and odd shapes, offsets
// that reach past the margins, and many passes.
TEST(NeighbourFiltersTest, BlurWaveEqualsPassAfterPass) {
  struct Case { int w, h, passes, offset; };
  const Case cases[] = {{1, 1, 3, 2},  {5, 1, 4, 2},  {1, 9, 4, 2},   {2, 2, 5, 1},   {7, 6, 3, 2},
                        {17, 13, 30, 2}, {64, 48, 100, 2}, {40, 33, 12, 3}, {33, 40, 9, -2}, {20, 5, 6, 4},
                        {9, 20, 7, 8}, {70, 50, 25, 1}, {12, 12, 3, 11}, {100, 3, 5, 2}};
  for (const Case& c : cases) {
    const Bitmap24 orig = Random(c.w, c.h, uint32_t(c.w * 131 + c.h));
    Bitmap24 plain = orig, wave = orig;
    SetPlainKernels(true);
    EXPECT_TRUE(TEffects::ApplyGaussianBlur(plain, c.passes, c.offset));
    SetPlainKernels(false);
    EXPECT_TRUE(TEffects::ApplyGaussianBlur(wave, c.passes, c.offset));
    EXPECT_EQ(wave, plain) << c.w << "x" << c.h << " passes " << c.passes << " offset " << c.offset;
  }
}

// The blur reports how far it is and stops when asked to.
TEST(NeighbourFiltersTest, BlurReportsProgressAndStops) {
  for (bool plainPath : {false, true}) {
    SetPlainKernels(plainPath);
    Bitmap24 bmp = Random(50, 400, 5);
    std::vector<int64_t> done;
    int64_t total = 0;
    EXPECT_TRUE(TEffects::ApplyGaussianBlur(bmp, 10, 2, [&](int64_t d, int64_t t) {
      done.push_back(d);
      total = t;
      return false;
    }));
    EXPECT_EQ(total, 10 * 400);
    ASSERT_GE(done.size(), 3u) << plainPath;
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), total);
    int calls = 0;
    EXPECT_FALSE(TEffects::ApplyGaussianBlur(bmp, 10, 2, [&](int64_t, int64_t) { return ++calls == 2; }));
    EXPECT_EQ(calls, 2);
  }
  SetPlainKernels(false);
}

TEST(NeighbourFiltersTest, GaussianMaskWeightsInsideTheImage) {
  Bitmap24 flat(6, 4);
  flat.Fill(Bitmap24::RGB(77, 77, 77));
  TEffects::ApplyGaussianMask(flat);
  Bitmap24 want(6, 4);
  want.Fill(Bitmap24::RGB(77, 77, 77));
  EXPECT_EQ(flat, want);

  Bitmap24 dot(5, 5);
  dot.SetPixel(2, 2, Bitmap24::RGB(0, 0, 255));  // byte 0 only counts
  dot.SetPixel(0, 4, Bitmap24::RGB(255, 255, 0));
  TEffects::ApplyGaussianMask(dot);
  EXPECT_EQ(Byte(dot, 2, 2), 255 * 15 / 159);      // 24
  EXPECT_EQ(Byte(dot, 2, 2, 2), 24);
  EXPECT_EQ(Byte(dot, 0, 0), 255 * 2 / 68);        // corner: 68 weights inside
  EXPECT_EQ(Byte(dot, 1, 2), 255 * 12 / (159 - 2 - 4 - 5 - 4 - 2));  // 142 weights
  EXPECT_EQ(Byte(dot, 0, 4, 0), 255 * 2 / 68);
}

TEST(NeighbourFiltersTest, OutlineOfWhiteSquare) {
  Bitmap24 bmp(8, 8);
  bmp.FillRect(3, 3, 5, 5, 0xFFFFFF);  // white square (3..4, 3..4)
  TEffects::OutlineRegions(bmp);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool ring = ((x == 2 || x == 5) && y >= 3 && y <= 4) || ((y == 2 || y == 5) && x >= 3 && x <= 4);
      EXPECT_EQ(bmp.Pixel(x, y), ring ? 0xFFFFFFu : 0u) << x << "," << y;
    }
  // A white pixel next to the border marks the border pixel's byte 0 only.
  Bitmap24 edge(4, 4);
  edge.SetPixel(1, 1, 0xFFFFFF);
  TEffects::OutlineRegions(edge);
  EXPECT_EQ(Byte(edge, 1, 0), 100);
  EXPECT_EQ(Byte(edge, 1, 0, 2), 0);
  EXPECT_EQ(edge.Pixel(2, 1), 0xFFFFFFu);
  EXPECT_EQ(edge.Pixel(1, 1), 0u);
}

TEST(NeighbourFiltersTest, TinyImagesAreSafe) {
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 1}, {1, 3}, {2, 2}, {3, 1}}) {
    const Bitmap24 orig = Random(w, h, unsigned(w * 10 + h));
    std::vector<std::pair<std::string, std::function<void(Bitmap24&)>>> filters = {
        {"sobel", [](Bitmap24& b) { TEffects::ApplySobel(b); }},
        {"median", [](Bitmap24& b) { TEffects::ApplyMedian(b); }},
        {"emboss", [](Bitmap24& b) { TEffects::ApplyEmboss(b); }},
        {"antialias", [](Bitmap24& b) { TEffects::ApplyAntiAlias(b); }},
        {"outline", [](Bitmap24& b) { TEffects::OutlineRegions(b); }},
    };
    for (auto& [name, f] : filters) {
      Bitmap24 bmp = orig;
      f(bmp);
      EXPECT_EQ(bmp, orig) << name << " " << w << "x" << h;
    }
    Bitmap24 bmp = orig;
    TEffects::ApplyGaussianBlur(bmp, 3, 2);
    TEffects::ApplyGaussianMask(bmp);
    EXPECT_EQ(bmp.Width(), w);
  }
}

}  // namespace
