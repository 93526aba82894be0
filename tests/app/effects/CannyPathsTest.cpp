// The tuned kernels of edge detection (vector instructions, 512-bit where
// the processor has them and 256-bit, bit-parallel linking) against the
// plain loops: the same edge maps and the same five fields, on the plate
// photographs and on synthetic images whose widths and heights fall on
// either side of every block size the kernels use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/effects/KernelPath.h"
#include "tests/app/effects/KernelPathScope.h"
#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Picture.h"

namespace {

using effects_test::Path;
using effects_test::PathScope;

struct EdgeRun {
  Bitmap24 out;
  float high, low, maxv, minv, range;
};

EdgeRun Detect(const Bitmap24& bmp, bool gray, float fraction, float ratio, Path path) {
  PathScope scope(path);
  TEffects fx;
  EdgeRun r;
  if (gray) fx.DetectCannyEdgesGray(bmp, r.out, fraction, ratio);
  else fx.DetectCannyEdges(bmp, r.out, fraction, ratio);
  r.high = fx.HighThreshold;
  r.low = fx.LowThreshold;
  r.maxv = fx.MaxValue;
  r.minv = fx.MinValue;
  r.range = fx.ValueRange;
  return r;
}

int64_t EdgePixels(const Bitmap24& b) {
  int64_t n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += b.Pixel(x, y) != 0;
  return n;
}

void ExpectSame(const EdgeRun& tuned, const EdgeRun& plain, const std::string& what) {
  ASSERT_EQ(tuned.out.Width(), plain.out.Width()) << what;
  ASSERT_EQ(tuned.out.Height(), plain.out.Height()) << what;
  EXPECT_TRUE(tuned.out == plain.out) << what << ": edge pixels " << EdgePixels(tuned.out) << " tuned, "
                                      << EdgePixels(plain.out) << " plain";
  EXPECT_EQ(tuned.high, plain.high) << what;
  EXPECT_EQ(tuned.low, plain.low) << what;
  EXPECT_EQ(tuned.maxv, plain.maxv) << what;
  EXPECT_EQ(tuned.minv, plain.minv) << what;
  EXPECT_EQ(tuned.range, plain.range) << what;
}

// Noise over soft blobs and, for two seeds in three, flat patches, so that
// every sector, ties between neighbours, flat gradients and long weak chains
// all occur, and the smallest magnitude is 0 on some images and not on
// others.
Bitmap24 Noisy(int w, int h, unsigned seed) {
  const bool patches = seed % 3 != 0;
  std::mt19937 rng(seed);
  Bitmap24 bmp(w, h);
  const int cx = int(rng() % unsigned(w)), cy = int(rng() % unsigned(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      int v = d2 < w * h / 8 ? 180 : 60;
      if (!patches || (x / 5 + y / 7) % 4 != 0) v += int(rng() % 40) - 20;
      auto ch = [&](int d) { return uint8_t(std::clamp(v + d, 0, 255)); };
      bmp.SetPixel(x, y, Bitmap24::RGB(ch(0), ch(int(rng() % 9)), ch(-int(rng() % 13))));
    }
  return bmp;
}

TEST(CannyPathsTest, TunedAndPlainAgreeOnOddSizes) {
  const int sides[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33, 63, 64, 65, 66, 71, 127, 129};
  struct Params { float fraction, ratio; } params[] = {{0.93f, 0.2f}, {0.6f, 0.0f}, {0.8f, 0.9f}};
  unsigned seed = 1;
  for (int w : sides)
    for (int h : {3, 5, 9, 17, 40}) {
      const Bitmap24 bmp = Noisy(w, h, seed++);
      for (const Params& p : params)
        for (bool gray : {false, true}) {
          char what[96];
          std::snprintf(what, sizeof what, "%d x %d, gray %d, %.2f %.2f", w, h, int(gray), double(p.fraction),
                        double(p.ratio));
          const EdgeRun plain = Detect(bmp, gray, p.fraction, p.ratio, Path::kPlain);
          ExpectSame(Detect(bmp, gray, p.fraction, p.ratio, Path::kTuned), plain, what);
          ExpectSame(Detect(bmp, gray, p.fraction, p.ratio, Path::kTuned256), plain, std::string(what) + ", 256");
        }
    }
}

TEST(CannyPathsTest, TunedAndPlainAgreeOnStepsAndRamps) {
  // A hard step gives two equal peaks that suppression drops, so the
  // largest magnitude survives nowhere; a ramp gives equal magnitudes over
  // wide bands.
  for (int w : {9, 16, 33, 70})
    for (int kind = 0; kind < 3; ++kind) {
      Bitmap24 bmp(w, 13);
      for (int y = 0; y < 13; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = kind == 0 ? (x < w / 2 ? 0 : 255) : kind == 1 ? x * 255 / (w - 1) : (x + 2 * y) % 7 * 30;
          bmp.SetPixel(x, y, Bitmap24::RGB(uint8_t(v), uint8_t(v), uint8_t(v)));
        }
      for (bool gray : {false, true}) {
        const std::string what = "kind " + std::to_string(kind) + " width " + std::to_string(w);
        const EdgeRun plain = Detect(bmp, gray, 0.5f, 0.5f, Path::kPlain);
        ExpectSame(Detect(bmp, gray, 0.5f, 0.5f, Path::kTuned), plain, what);
        ExpectSame(Detect(bmp, gray, 0.5f, 0.5f, Path::kTuned256), plain, what + ", 256");
      }
    }
}

TEST(CannyPathsTest, TunedAndPlainAgreeOnPlates) {
  const std::string dir = std::string(CC_SHARED_DIR) + "/plates/";
  InitPictureFormats();
  int seen = 0;
  for (const char* name : {"plate2.jpg", "plate3.jpg", "plate4.jpg", "plate7.jpg", "plate10.jpg", "plate13.jpg",
                           "plate16.jpg", "plate21.jpg"}) {
    TPicture pic;
    try {
      pic.LoadFromFile(dir + name);
    } catch (const std::exception&) {
      continue;
    }
    const Bitmap24 bmp = pic.ToBitmap();
    ++seen;
    // The identification window's initial sliders, and a low ratio that
    // makes most suppressed pixels weak.
    for (auto [fraction, ratio] : {std::pair{0.93f, 0.2f}, {0.85f, 0.05f}})
      for (bool gray : {false, true}) {
        const EdgeRun tuned = Detect(bmp, gray, fraction, ratio, Path::kTuned);
        const EdgeRun plain = Detect(bmp, gray, fraction, ratio, Path::kPlain);
        const std::string what = std::string(name) + (gray ? " gray" : " red") + " " + std::to_string(fraction);
        ExpectSame(tuned, plain, what);
        ExpectSame(Detect(bmp, gray, fraction, ratio, Path::kTuned256), plain, what + ", 256");
        EXPECT_GT(EdgePixels(tuned.out), int64_t(bmp.Width()) * bmp.Height() / 200) << name;
      }
  }
  if (seen == 0) GTEST_SKIP() << "no plate photographs in " << dir;
}

TEST(CannyPathsTest, StepOperationsAgree) {
  for (auto [w, h] : {std::pair{37, 29}, {64, 11}, {129, 66}}) {
    const Bitmap24 bmp = Noisy(w, h, unsigned(w * h));
    auto steps = [&](bool plain) {
      PathScope scope(plain);
      TEffects fx;
      TImageMatrix img, mag, dir, sup, edges;
      TEffects::BitmapToMatrix(bmp, img);
      TEffects::MatrixToGray(img);
      TEffects::MatrixGaussian(img);
      fx.CannyGradient(img, mag, dir);
      fx.CannySuppress(sup, mag, dir);
      fx.CannyThresholds(mag, 0.9f, 0.1f);
      fx.CannyHysteresis(sup, edges);
      return std::vector<std::vector<float>>{img.R, mag.R, dir.R, sup.R, edges.R,
                                             {fx.HighThreshold, fx.LowThreshold, fx.MaxValue, fx.ValueRange}};
    };
    EXPECT_EQ(steps(false), steps(true)) << w << " x " << h;
  }
}

TEST(CannyPathsTest, MagnitudesRoundTheSquaresApart) {
  // Neighbourhoods whose gx^2 + gy^2 lies so close to the middle between two
  // floats' squares that fusing one square into the sum (one rounding less)
  // moves the magnitude to the other float. Each has gx = 2 mr - 2 ml and
  // gy = 2 dc - 2 uc from its right, left, lower and upper neighbours, the
  // rest 0; a lone 2 at the right end makes the largest magnitude 4, so the
  // normalised magnitude is exactly raw / 4.
  struct Case {
    float mr, ml, dc, uc;
  };
  const Case cases[] = {
      {0x1.f621c4p-3f, 0x1.48e394p-30f, 0x1.6e590cp-3f, -0x1.872c94p-28f},
      {0x1.ad638ep-3f, -0x1.c64bb8p-30f, 0x1.265b7cp-2f, 0x1.b78c36p-27f},
      {0x1.db1a6p-3f, -0x1.d6d83p-30f, 0x1.35f796p-2f, -0x1.eb7e6ep-27f},
      {0x1.08f93cp-3f, -0x1.0f084ep-29f, 0x1.758234p-3f, -0x1.24585ep-28f},
      {0x1.adb0e2p-4f, -0x1.9e8088p-31f, 0x1.ab0698p-4f, 0x1.895d3cp-30f},
      {0x1.802efp-3f, -0x1.34fccep-31f, 0x1.26e5f8p-3f, -0x1.16d9ap-31f},
  };
  const int w = 32, h = 5, y = 2;
  TImageMatrix img(w, h);
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const int x = 2 + 4 * i;
    img.SetValue(x + 1, y, cases[i].mr);
    img.SetValue(x - 1, y, cases[i].ml);
    img.SetValue(x, y + 1, cases[i].dc);
    img.SetValue(x, y - 1, cases[i].uc);
  }
  img.SetValue(27, y, 2.0f);
  auto gradient = [&](Path path) {
    PathScope scope(path);
    TEffects fx;
    TImageMatrix mag, dir;
    fx.CannyGradient(img, mag, dir);
    return std::pair{mag.R, dir.R};
  };
  const auto plain = gradient(Path::kPlain);
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const Case& c = cases[i];
    const double gx = 2.0 * double(c.mr) - 2.0 * double(c.ml), gy = 2.0 * double(c.dc) - 2.0 * double(c.uc);
    volatile double gx2 = gx * gx, gy2 = gy * gy;  // rounded apart
    const float expected = float(std::sqrt(gx2 + gy2)) / 4.0f;
    EXPECT_EQ(plain.first[size_t(y * w + 2 + 4 * i)], expected) << "case " << i << ", plain";
  }
  for (Path path : {Path::kTuned, Path::kTuned256}) {
    const auto tuned = gradient(path);
    EXPECT_EQ(tuned.first, plain.first) << (path == Path::kTuned ? "widest" : "256-bit");
    EXPECT_EQ(tuned.second, plain.second) << (path == Path::kTuned ? "widest" : "256-bit");
  }
}

TEST(CannyPathsTest, ThresholdsAgreeForEveryFraction) {
  // Magnitudes over all 64 bins: half of them in the eight lowest (the
  // ones the tuned counter takes by comparisons, in runs of up to 32 equal
  // and mixed), the rest spread over every bin above, with the smallest and
  // largest present. Fractions in steps of 1/1000 put the high threshold at
  // every bin edge in turn, so a bin counted wrongly anywhere moves it.
  // Sizes go past one chunk of counts (4096) and leave tails that are not
  // a multiple of 32.
  for (auto [w, h] : {std::pair{97, 89}, {64, 64}, {45, 7}}) {
    std::mt19937 rng(unsigned(w * 131 + h));
    TImageMatrix mag(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        const bool run = (i / 40) % 3 == 0;  // runs of one low bin
        const float v = run ? float((i / 40) % 8) / 64.0f + 0.001f
                        : rng() % 2 ? float(rng() % 8) / 64.0f + float(rng() % 100) / 8000.0f
                                    : float(8 + rng() % 56) / 64.0f + float(rng() % 100) / 8000.0f;
        mag.SetValue(x, y, v);
      }
    mag.SetValue(0, 0, 0.0f);
    mag.SetValue(w - 1, h - 1, 1.0f);
    int differ = 0, differ256 = 0;
    for (int k = 0; k <= 1000; ++k) {
      const float fraction = float(k) / 1000.0f;
      auto thresholds = [&](Path path) {
        PathScope scope(path);
        TEffects fx;
        fx.CannyThresholds(mag, fraction, 0.25f);
        return std::pair{fx.HighThreshold, fx.LowThreshold};
      };
      const auto plain = thresholds(Path::kPlain);
      differ += thresholds(Path::kTuned) != plain;
      differ256 += thresholds(Path::kTuned256) != plain;
    }
    EXPECT_EQ(differ, 0) << w << " x " << h;
    EXPECT_EQ(differ256, 0) << w << " x " << h << ", 256";
  }
}

TEST(CannyPathsTest, KeptPlanesDoNotLeakIntoTheNextRun) {
  // One object keeps its working planes and bit rows between runs: a run
  // after a larger one, after one with many edges, or on an image too
  // small for an interior, must give what a fresh object gives.
  const Bitmap24 images[] = {Noisy(129, 66, 7), Noisy(2, 40, 8), Noisy(70, 33, 9), Noisy(40, 2, 10),
                             Noisy(33, 17, 11), Noisy(129, 66, 12)};
  for (bool plain : {false, true}) {
    PathScope scope(plain);
    TEffects kept;
    for (const Bitmap24& bmp : images)
      for (bool gray : {false, true}) {
        Bitmap24 a(bmp.Width(), bmp.Height()), b(bmp.Width(), bmp.Height());
        TEffects fresh;
        if (gray) {
          kept.DetectCannyEdgesGray(bmp, a, 0.8f, 0.3f);
          fresh.DetectCannyEdgesGray(bmp, b, 0.8f, 0.3f);
        } else {
          kept.DetectCannyEdges(bmp, a, 0.8f, 0.3f);
          fresh.DetectCannyEdges(bmp, b, 0.8f, 0.3f);
        }
        EXPECT_TRUE(a == b) << bmp.Width() << " x " << bmp.Height() << " gray " << gray << " plain " << plain;
        EXPECT_EQ(kept.HighThreshold, fresh.HighThreshold);
        EXPECT_EQ(kept.MaxValue, fresh.MaxValue);
      }
  }
}

TEST(CannyPathsTest, ValuesOnTheLimitsAreClassedAlike) {
  // Suppressed values on the thresholds and one float either side of them,
  // each alone and beside a strong pixel, at columns that the 512-bit and
  // 256-bit kernels take in whole words, in sixteens and in eights, and in
  // the plain tail. Strong is strictly above the high threshold, weak
  // strictly between the two, so a comparison that takes the limit itself
  // or misses the float next to it changes an edge.
  const float high = 0.37f, low = 0.11f;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float value;
    bool alone, nextToStrong;  // edge expected
  } cases[] = {
      {"above high", std::nextafter(high, inf), true, true},
      {"on high", high, false, false},
      {"below high", std::nextafter(high, -inf), false, true},
      {"above low", std::nextafter(low, inf), false, true},
      {"on low", low, false, false},
      {"below low", std::nextafter(low, -inf), false, false},
  };
  const int w = 157;
  const int columns[] = {5, 40, 64, 100, 130, 141, 149, 155};
  const int h = 2 + 6 * int(std::size(cases));
  TImageMatrix sup(w, h);
  for (int k = 0; k < int(std::size(cases)); ++k) {
    const int y = 2 + 6 * k;
    for (int x : columns) {
      sup.SetValue(x, y, cases[k].value);
      sup.SetValue(x, y + 3, cases[k].value);
      sup.SetValue(x - 1, y + 3, 0.9f);
    }
  }
  for (Path path : {Path::kTuned, Path::kTuned256, Path::kPlain}) {
    PathScope scope(path);
    TEffects fx;
    fx.HighThreshold = high;
    fx.LowThreshold = low;
    TImageMatrix edges;
    fx.CannyHysteresis(sup, edges);
    for (int k = 0; k < int(std::size(cases)); ++k)
      for (int x : columns) {
        const int y = 2 + 6 * k;
        EXPECT_EQ(edges.Red(x, y), cases[k].alone ? 1.0f : 0.0f)
            << cases[k].name << ", alone, column " << x << ", path " << int(path);
        EXPECT_EQ(edges.Red(x, y + 3), cases[k].nextToStrong ? 1.0f : 0.0f)
            << cases[k].name << ", beside a strong pixel, column " << x << ", path " << int(path);
      }
  }
}

// Weak pixels along a path, strong at one end.
TImageMatrix PathMatrix(int w, int h, const std::vector<std::pair<int, int>>& path) {
  TImageMatrix m(w, h);
  for (auto [x, y] : path) m.SetValue(x, y, 0.3f);
  m.SetValue(path.back().first, path.back().second, 0.9f);
  return m;
}

TEST(CannyPathsTest, LinkingFollowsChainsThatWindUpAndDown) {
  // A chain going down and up across the image column after column needs
  // one sweep per column: far more than the sweeps allowed, so the explicit
  // stack finishes it. A spiral winds in every direction.
  const int w = 201, h = 60;
  std::vector<std::pair<int, int>> serpent;
  for (int x = 1; x < w - 1; x += 2) {
    const bool down = (x / 2) % 2 == 0;
    for (int i = 1; i < h - 1; ++i) serpent.push_back({x, down ? i : h - 1 - i});
    if (x + 1 < w - 1) serpent.push_back({x + 1, down ? h - 2 : 1});
  }
  std::vector<std::pair<int, int>> spiral;
  {
    int x0 = 1, y0 = 1, x1 = 98, y1 = 98;
    while (x0 <= x1 && y0 <= y1) {
      for (int x = x0; x <= x1; ++x) spiral.push_back({x, y0});
      for (int y = y0 + 1; y <= y1; ++y) spiral.push_back({x1, y});
      for (int x = x1 - 1; x >= x0; --x) spiral.push_back({x, y1});
      for (int y = y1 - 1; y >= y0 + 2; --y) spiral.push_back({x0, y});
      spiral.push_back({x0 + 1, y0 + 2});  // on to the next turn inside
      x0 += 2;
      y0 += 2;
      x1 -= 2;
      y1 -= 2;
    }
  }
  // Rows of more than 64 words of 64 pixels, with a chain going down and up
  // across the 64th word and the one after (pixels 4032 .. 4159), linked
  // only through those words.
  std::vector<std::pair<int, int>> wide;
  for (int x = 4040; x < 4110; x += 2) {
    const bool down = (x / 2) % 2 == 0;
    for (int i = 1; i < 15; ++i) wide.push_back({x, down ? i : 15 - i});
    wide.push_back({x + 1, down ? 14 : 1});
  }
  struct Case { const char* name; int w, h; std::vector<std::pair<int, int>> path; };
  for (const Case& c : {Case{"serpent", w, h, serpent}, Case{"spiral", 100, 100, spiral},
                        Case{"wide", 4300, 16, wide}}) {
    const TImageMatrix sup = PathMatrix(c.w, c.h, c.path);
    auto link = [&](bool plain) {
      PathScope scope(plain);
      TEffects fx;
      fx.HighThreshold = 0.5f;
      fx.LowThreshold = 0.1f;
      TImageMatrix edges;
      fx.CannyHysteresis(sup, edges);
      return edges;
    };
    const TImageMatrix tuned = link(false), plain = link(true);
    EXPECT_EQ(tuned.R, plain.R) << c.name;
    for (auto [x, y] : c.path) ASSERT_EQ(tuned.Red(x, y), 1.0f) << c.name << " " << x << "," << y;
  }
}

}  // namespace
