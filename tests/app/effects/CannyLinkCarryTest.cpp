// Linking on bit rows against the plain linking, with rows built word by
// word to stress the whole-row fill: words all candidates (a carry goes on
// through them), words empty, words open at one end only, runs that end on
// the last pixel of the row (the carry runs into the padding word) or start
// on its first. Every tuned way of doing a row is run: 512-bit and 256-bit
// vectors, and word by word for rows of any width, as on a processor
// without vector instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"
#include "tests/app/effects/LinkTestSupport.h"

namespace {

using namespace link_test;

// Word kinds of a candidate row.
uint64_t WordOfKind(int kind, std::mt19937_64& rng) {
  switch (kind) {
    case 0: return ~uint64_t(0);                         // all candidates
    case 1: return 0;                                    // none
    case 2: return ~uint64_t(1);                         // open at the top only
    case 3: return ~(uint64_t(1) << 63);                 // open at the bottom only
    case 4: return uint64_t(1) | (uint64_t(1) << 63);    // a pixel at each end
    case 5: return ~uint64_t(0) ^ (uint64_t(1) << (rng() % 64));  // one gap
    default: return rng() | rng();                       // dense random
  }
}

// A suppressed-magnitude plane whose candidates follow words of the kinds
// above (drawn with the given weights), with strong pixels at the given
// rate among them and now and then one at either end of the row. With
// `apart`, every other row is left empty, so that a row is linked by its
// own fill alone and a run the fill leaves short is not mended from the
// rows beside it.
TImageMatrix WordPattern(int w, int h, const std::vector<int>& weights, double strong, bool apart,
                         std::mt19937_64& rng) {
  std::discrete_distribution<int> kind(weights.begin(), weights.end());
  std::uniform_real_distribution<double> u(0.0, 1.0);
  TImageMatrix m(w, h);
  for (int y = 0; y < h; ++y) {
    if (apart && y % 2 == 0) continue;
    for (int x0 = 0; x0 < w; x0 += 64) {
      const uint64_t bits = WordOfKind(kind(rng), rng);
      for (int x = x0; x < w && x < x0 + 64; ++x)
        if ((bits >> (x - x0)) & 1u) m.SetValue(x, y, u(rng) < strong ? kStrong : kWeak);
    }
    if (u(rng) < 0.3) m.SetValue(1, y, kStrong);
    if (u(rng) < 0.3) m.SetValue(w - 2, y, kStrong);
  }
  return m;
}

TEST(CannyLinkCarryTest, RowsOfEveryWordKindLinkAsThePlainPathDoes) {
  // Widths at and just above multiples of 64, 256 and 512 pixels, with 1
  // to 4 words and more.
  std::vector<int> widths;
  for (int w = 3; w <= 260; ++w) widths.push_back(w);
  for (int base : {320, 448, 512, 576, 768, 1024, 1536, 2048, 4096})
    for (int d : {-1, 0, 1, 2, 63}) widths.push_back(base + d);
  // Mostly all-candidate words (carries across many words and groups),
  // mostly words open at one end, and an even mix.
  const std::vector<std::vector<int>> mixes = {
      {12, 1, 1, 1, 0, 1, 0}, {1, 1, 4, 4, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1}};
  std::mt19937_64 rng(7);
  for (int w : widths)
    for (size_t k = 0; k < mixes.size(); ++k)
      for (bool apart : {false, true}) {
        const int h = 3 + int(rng() % (apart ? 9 : 5));
        ExpectLinkedAlike(WordPattern(w, h, mixes[k], apart ? 0.002 : 0.0005, apart, rng),
                          "width " + std::to_string(w) + " x " + std::to_string(h) + " mix " + std::to_string(k) +
                              (apart ? ", rows apart" : ""));
      }
}

TEST(CannyLinkCarryTest, RunsOverTheWholeRowAreLinkedWhole) {
  // Every interior row one run from column 0 to W - 1 (the fill carries
  // into the padding word past the row, or through word 1 to column 0),
  // with one strong pixel at its second or last but one column or inside;
  // every other row a run of one word less at either end.
  for (int w : {3, 64, 65, 127, 128, 129, 256, 257, 320, 512, 513, 575, 576, 577, 1024, 1025}) {
    for (int where = 0; where < 3; ++where) {
      const int h = 7;
      TImageMatrix sup(w, h);
      for (int y = 1; y < h - 1; ++y) {
        const bool whole = y % 2 == 1;
        const int a = whole || y % 4 == 0 ? 0 : std::min(64, w - 1), b = whole || y % 4 == 2 ? w - 1 : std::max(0, w - 65);
        for (int x = a; x <= b; ++x) sup.SetValue(x, y, kWeak);
      }
      sup.SetValue(where == 0 ? 1 : where == 1 ? w - 2 : w / 2, 1, kStrong);
      ExpectLinkedAlike(sup, "width " + std::to_string(w) + " strong at " + std::to_string(where));
      const TImageMatrix edges = Link(sup, Path::kTuned);
      for (int x = 0; x < w; ++x) EXPECT_EQ(edges.Red(x, 1), 1.0f) << "width " << w << " column " << x;
    }
  }
}

TEST(CannyLinkCarryTest, WindingChainIsFinishedWordByWord) {
  // A chain down one column and up the next across a row of many words,
  // strong at its end only: too many turns for the sweeps, so the stack
  // finishes what each way of doing a row left.
  const int w = 900, h = 8;
  TImageMatrix sup(w, h);
  int lastX = 1, lastY = 1;
  bool down = true;
  for (int x = 1; x < w - 1; x += 2) {
    for (int i = 1; i < h - 1; ++i) sup.SetValue(x, lastY = down ? i : h - 1 - i, kWeak);
    if (x + 1 < w - 1) sup.SetValue(x + 1, down ? h - 2 : 1, kWeak);
    lastX = x;
    down = !down;
  }
  sup.SetValue(lastX, lastY, kStrong);
  ExpectLinkedAlike(sup, "serpent");
  const TImageMatrix edges = Link(sup, Path::kTuned, true);
  EXPECT_EQ(edges.Red(1, 1), 1.0f);
}

TEST(CannyLinkCarryTest, KeptPlanesAndThinImagesGiveWhatAFreshObjectGives) {
  // The pipeline keeps its bit rows between runs and the first sweep
  // writes each edge row in place; images of other sizes in turn, thin
  // ones among them (too small to link), must give what a fresh object
  // gives, on every way of doing a row.
  auto image = [](int w, int h, unsigned seed) { return Stripes(w, h, seed, 7, 4, 140, 70); };
  const Bitmap24 images[] = {image(1100, 40, 1), image(1, 30, 2),   image(700, 1, 3), image(700, 2, 4),
                             image(257, 50, 5),  image(3, 200, 6),  image(1100, 3, 7), image(1100, 40, 8)};
  struct {
    Path path;
    bool words;
  } const ways[] = {{Path::kTuned, false}, {Path::kTuned256, false}, {Path::kTuned, true}, {Path::kPlain, false}};
  std::vector<Bitmap24> first;
  for (const auto& way : ways) {
    PathScope scope(way.path);
    std::optional<WordRowsScope> wordRows;
    if (way.words) wordRows.emplace();
    TEffects kept;
    for (size_t k = 0; k < std::size(images); ++k) {
      const Bitmap24& bmp = images[k];
      Bitmap24 a(bmp.Width(), bmp.Height()), b(bmp.Width(), bmp.Height());
      TEffects fresh;
      kept.DetectCannyEdges(bmp, a, 0.7f, 0.2f);
      fresh.DetectCannyEdges(bmp, b, 0.7f, 0.2f);
      const std::string what = std::to_string(bmp.Width()) + " x " + std::to_string(bmp.Height()) + ", path " +
                               std::to_string(int(way.path)) + (way.words ? " word by word" : "");
      EXPECT_TRUE(a == b) << what;
      // Every way gives the plain path's edges.
      if (first.size() < std::size(images)) {
        first.push_back(a);
      } else {
        EXPECT_TRUE(first[k] == a) << what;
      }
    }
  }
}

}  // namespace
