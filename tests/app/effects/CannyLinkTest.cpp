// Linking of weak pixels to strong ones on bit rows (the tuned paths: whole
// rows filled with 512-bit or 256-bit vectors, and rows of fewer than four
// words word by word) against the plain linking by a pixel stack, on patterns made to stress the row fill: runs
// that cross 64-pixel words, groups of eight words and blocks of 64 words,
// rows of every width around those sizes, tall thin images, and chains
// winding up and down so often that the sweeps give up and the stack
// finishes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"
#include "tests/app/effects/LinkTestSupport.h"

namespace {

using namespace link_test;

// Kinds of random pattern. Runs switch between candidate and not with the
// given mean lengths, so that long runs cross words and vector groups;
// inside runs a pixel is strong with the given chance, and now and then a
// value sits on a threshold (neither weak nor strong).
struct Pattern {
  const char* name;
  double meanOn, meanOff, strong;
};

TImageMatrix Random(int w, int h, const Pattern& p, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  TImageMatrix m(w, h);
  for (int y = 0; y < h; ++y) {
    bool on = u(rng) < p.meanOn / (p.meanOn + p.meanOff);
    for (int x = 0; x < w; ++x) {
      if (u(rng) < 1.0 / (on ? p.meanOn : p.meanOff)) on = !on;
      if (!on) continue;
      const double r = u(rng);
      m.SetValue(x, y, r < p.strong ? kStrong : r < p.strong + 0.01 ? kHigh : r < p.strong + 0.02 ? kLow : kWeak);
    }
  }
  return m;
}

TEST(CannyLinkTest, RandomPatternsLinkAsThePlainPathDoes) {
  const Pattern patterns[] = {
      {"speckle", 1.0, 1.2, 0.01},     // single pixels, about as many on as off: winding clusters
      {"runs", 40.0, 8.0, 0.0005},     // runs over one or two words
      {"long runs", 3000.0, 2.0, 0.0002},  // runs over many words and vector groups
      {"sparse", 3.0, 60.0, 0.05},     // few short runs, many of them strong
  };
  // Widths on either side of one word, of four words (where the vectors
  // take over from the words, and one 256-bit group), of eight words (one
  // 512-bit group), of 64 words (one block of busy bits) and a few between.
  const int widths[] = {3,   4,   5,   7,   31,  63,  64,  65,  66,  100, 127, 128, 129,  130,  191,  192,  193,
                        200, 255, 256, 257, 447, 448, 449, 511, 512, 513, 576, 577, 4095, 4096, 4097, 4160, 4161};
  unsigned seed = 1;
  for (const Pattern& p : patterns)
    for (int w : widths) {
      const int h = std::max(3, std::min(120, 60000 / w));
      ExpectLinkedAlike(Random(w, h, p, seed++), std::string(p.name) + " " + std::to_string(w) + " x " +
                                                     std::to_string(h));
    }
  // Tall and thin: many rows, each sweep long.
  for (int w : {3, 4, 5, 9, 65})
    for (const Pattern& p : patterns)
      ExpectLinkedAlike(Random(w, 1500, p, seed++), std::string(p.name) + " tall " + std::to_string(w));
}

TEST(CannyLinkTest, RunsReachingEveryWordEdgeAreLinkedWhole) {
  // One run a row, from column a to column b, with the strong pixel at its
  // left end, its right end or inside: the whole run is linked, whatever
  // word, vector group or block its ends fall in, and nothing beside it.
  const int w = 4162;
  const int ends[] = {1, 2, 63, 64, 65, 511, 512, 513, 576, 4095, 4096, 4160};
  std::vector<std::pair<int, int>> runs;
  for (int a : ends)
    for (int b : ends)
      if (a <= b) runs.push_back({a, b});
  const int h = 2 + int(runs.size()) * 3;
  for (int where = 0; where < 3; ++where) {
    TImageMatrix sup(w, h);
    for (size_t k = 0; k < runs.size(); ++k) {
      const auto [a, b] = runs[k];
      const int y = 1 + int(k) * 3;
      for (int x = a; x <= b; ++x) sup.SetValue(x, y, kWeak);
      sup.SetValue(where == 0 ? a : where == 1 ? b : (a + b) / 2, y, kStrong);
      // A run on the row below that only touches the first at its corner.
      if (b + 1 < w - 1) sup.SetValue(b + 1, y + 1, kWeak);
    }
    const std::string what = "strong at " + std::string(where == 0 ? "left" : where == 1 ? "right" : "middle");
    for (const TImageMatrix& edges : ExpectLinkedAlike(sup, what)) {
      for (size_t k = 0; k < runs.size(); ++k) {
        const auto [a, b] = runs[k];
        const int y = 1 + int(k) * 3;
        for (int x = a; x <= b; ++x) {
          ASSERT_EQ(edges.Red(x, y), 1.0f) << what << " run " << a << ".." << b;
        }
        if (a > 1) {
          EXPECT_EQ(edges.Red(a - 1, y), 0.0f) << what << " run " << a << ".." << b;
        }
        if (b + 1 < w - 1) {
          EXPECT_EQ(edges.Red(b + 1, y), 0.0f) << what << " run " << a << ".." << b;
          EXPECT_EQ(edges.Red(b + 1, y + 1), 1.0f) << what << " corner of run " << a << ".." << b;
        }
      }
    }
  }
}

// A chain going down one column and up the next, `pitch` columns apart,
// across the image, strong at its end only. Each turn costs the sweeps one
// more pass, so a wide one is finished by the stack.
std::vector<std::pair<int, int>> Serpent(int w, int h, int pitch) {
  std::vector<std::pair<int, int>> path;
  bool down = true;
  for (int x = 1; x < w - 1; x += pitch) {
    for (int i = 1; i < h - 1; ++i) path.push_back({x, down ? i : h - 1 - i});
    for (int k = 1; k < pitch && x + k < w - 1; ++k) path.push_back({x + k, down ? h - 2 : 1});
    down = !down;
  }
  return path;
}

TEST(CannyLinkTest, WindingChainsAcrossWordsAreFinished) {
  struct Case {
    int w, h, pitch;
    bool noise;  // random candidates around the chain as well
  } cases[] = {{66, 30, 2, false},   {130, 12, 2, true},  {200, 40, 3, false},
               {577, 9, 2, true},    {4160, 6, 2, false}, {4161, 7, 5, true}};
  const Pattern speckle{"speckle", 1.0, 3.0, 0.0};
  unsigned seed = 100;
  for (const Case& c : cases) {
    TImageMatrix sup = c.noise ? Random(c.w, c.h, speckle, seed++) : TImageMatrix(c.w, c.h);
    const auto path = Serpent(c.w, c.h, c.pitch);
    for (auto [x, y] : path) sup.SetValue(x, y, kWeak);
    sup.SetValue(path.back().first, path.back().second, kStrong);
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h) + " pitch " +
                             std::to_string(c.pitch);
    for (const TImageMatrix& edges : ExpectLinkedAlike(sup, what)) {
      for (auto [x, y] : path) ASSERT_EQ(edges.Red(x, y), 1.0f) << what << " at " << x << "," << y;
    }
  }
}

TEST(CannyLinkTest, KeptEdgeRowsAreWrittenAfreshOnEveryPath) {
  // The pipeline keeps its bit rows between runs, and the first sweep of
  // the linking writes each edge row instead of clearing the plane first:
  // rows left from a run with many edges must not show in the next run.
  auto image = [](int w, int h, unsigned seed) { return Stripes(w, h, seed, 6, 5, 150, 60); };
  const Bitmap24 images[] = {image(700, 90, 1), image(700, 90, 2), image(513, 60, 3), image(700, 90, 4)};
  for (Path path : {Path::kTuned, Path::kTuned256}) {
    PathScope scope(path);
    TEffects kept;
    for (const Bitmap24& bmp : images) {
      Bitmap24 a(bmp.Width(), bmp.Height()), b(bmp.Width(), bmp.Height());
      TEffects fresh;
      kept.DetectCannyEdges(bmp, a, 0.7f, 0.2f);
      fresh.DetectCannyEdges(bmp, b, 0.7f, 0.2f);
      EXPECT_TRUE(a == b) << bmp.Width() << " x " << bmp.Height() << ", path " << int(path);
    }
  }
}

}  // namespace
