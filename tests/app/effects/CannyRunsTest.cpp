// Whole edge-detection runs at the edges of their input: odd fractions
// (0, denormal, just below and above 1, infinite, negative, NaN), tiny and
// power-of-two images, every width up to 200, one object fed images of
// different sizes and paths in turn, output bitmaps smaller or larger than
// the image, an image past 2^24 pixels, and thresholds of magnitude planes
// holding NaN, infinities and negative values. The tuned paths must give
// the plain path's bytes and fields, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"
#include "tests/app/effects/ThresholdRule.h"

namespace {

using effects_test::Path;
using effects_test::PathScope;

constexpr Path kTunedPaths[] = {Path::kTuned, Path::kTuned256};

const char* Name(Path p) { return p == Path::kTuned ? "tuned" : p == Path::kTuned256 ? "256" : "plain"; }

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The five fields a run sets, as bit patterns (NaN and -0 compared as they
// stand).
std::vector<uint32_t> Fields(const TEffects& fx) {
  return {Bits(fx.HighThreshold), Bits(fx.LowThreshold), Bits(fx.MaxValue), Bits(fx.MinValue),
          Bits(fx.ValueRange)};
}

// Blobs and noise: edges of every strength, so that the thresholds fall in
// low and high bins alike as the fraction moves.
Bitmap24 Picture(int w, int h, unsigned seed) {
  Bitmap24 bmp(w, h);
  uint32_t state = seed * 2654435761u + 1u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return int(state >> 24);  // 0 .. 255
  };
  const int cx = w / 3, cy = h / 2;
  const int64_t r2 = (int64_t(w) * w + int64_t(h) * h) / 30 + 1;
  const int base = next(), disc = next();
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const int64_t d2 = int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy);
      int c = (d2 < r2 ? disc : base) + next() / 6 - 20;
      if ((x / 7 + y / 5) % 3 == 0) c += 60;
      c = std::min(255, std::max(0, c));
      p[0] = uint8_t(c);
      p[1] = uint8_t(255 - c);
      p[2] = uint8_t(c / 2);
    }
  }
  return bmp;
}

// Every pixel drawn at random: an edge nearly everywhere.
Bitmap24 Noise(int w, int h, unsigned seed) {
  Bitmap24 bmp(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < w * 3; ++x) p[x] = uint8_t(rng());
  }
  return bmp;
}

std::string Bytes(const Bitmap24& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y)
    s.append(reinterpret_cast<const char*>(b.ScanLine(y)), size_t(b.Width()) * 3);
  return s;
}

struct Result {
  std::string out;
  std::vector<uint32_t> fields;
};

// One run on a fresh object, into a fresh bitmap or into one of ow x oh
// filled with a pattern beforehand.
Result Detect(const Bitmap24& in, float fraction, bool gray, Path path, int ow = 0, int oh = 0) {
  PathScope scope(path);
  TEffects fx;
  Bitmap24 out;
  if (ow > 0 && oh > 0) {
    out.SetSize(ow, oh);
    out.Fill(Bitmap24::RGB(0x5A, 0x11, 0xC3));
  }
  if (gray)
    fx.DetectCannyEdgesGray(in, out, fraction, 0.4f);
  else
    fx.DetectCannyEdges(in, out, fraction, 0.4f);
  return {Bytes(out), Fields(fx)};
}

const float kFractions[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            1e-30f,
                            0.5f,
                            0.93f,
                            std::nextafter(1.0f, 0.0f),
                            1.0f,
                            std::nextafter(1.0f, 2.0f),
                            2.0f,
                            std::numeric_limits<float>::infinity(),
                            -0.5f,
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};

TEST(CannyRunsTest, OddFractionsAndSizesMatchThePlainPath) {
  struct Size {
    int w, h;
  };
  // Too small for an interior; the smallest interiors; powers of two (the
  // fractions of 1/2 give whole limits); 128 x 128 is exactly 256 rounds
  // of 64 values; 67 x 129 leaves values after the 64-value steps.
  const Size sizes[] = {{1, 1}, {2, 2}, {1, 3}, {3, 1}, {2, 3}, {3, 2},   {3, 3},  {4, 3},
                        {3, 4}, {4, 4}, {8, 8}, {64, 64}, {128, 128}, {67, 129}, {256, 64}};
  for (const Size& s : sizes) {
    const Bitmap24 in = Picture(s.w, s.h, unsigned(s.w * 131 + s.h));
    for (float fraction : kFractions) {
      for (bool gray : {false, true}) {
        const Result want = Detect(in, fraction, gray, Path::kPlain);
        for (Path path : kTunedPaths) {
          const Result got = Detect(in, fraction, gray, path);
          const std::string where = std::string(Name(path)) + " " + std::to_string(s.w) + "x" +
                                    std::to_string(s.h) + " fraction " + std::to_string(fraction) +
                                    (gray ? " gray" : " colour");
          EXPECT_EQ(got.fields, want.fields) << where;
          EXPECT_TRUE(got.out == want.out) << where;
        }
      }
    }
  }
}

TEST(CannyRunsTest, EveryWidthUpTo200MatchesThePlainPath) {
  // The classification sets whole bit words, 64, 16 or 8 columns at a time
  // and the rest one by one; the border columns fall in any of those.
  for (int h : {3, 5}) {
    for (int w = 1; w <= 200; ++w) {
      const Bitmap24 in = Picture(w, h, unsigned(w * 7 + h));
      for (float fraction : {0.3f, 0.93f, std::nextafter(1.0f, 0.0f)}) {
        const Result want = Detect(in, fraction, false, Path::kPlain);
        for (Path path : kTunedPaths) {
          const Result got = Detect(in, fraction, false, path);
          EXPECT_EQ(got.fields, want.fields) << Name(path) << " " << w << "x" << h << " " << fraction;
          EXPECT_TRUE(got.out == want.out) << Name(path) << " " << w << "x" << h << " " << fraction;
        }
      }
    }
  }
}

TEST(CannyRunsTest, OneObjectFedImagesInTurn) {
  // The kept planes carry rows of the last run into the next: a smaller
  // image, the plain path, a tiny image and output bitmaps of other sizes
  // must each give what a fresh object gives.
  struct Step {
    int w, h;
    Path path;
    int ow, oh;  // 0: a fresh bitmap of the image's size
    float fraction;
  };
  // Fraction 0 on pure noise (steps of width 600 and 333) leaves nearly
  // every bit set in the kept rows, and the steps after it lay their words
  // over those.
  const Step steps[] = {
      {600, 300, Path::kTuned, 600, 300, 0.0f},   {130, 90, Path::kTuned, 130, 90, 0.93f},
      {333, 200, Path::kTuned, 333, 200, 0.0f},   {70, 200, Path::kTuned, 70, 200, 0.98f},
      {333, 200, Path::kTuned, 333, 200, 0.0f},   {63, 100, Path::kTuned256, 63, 100, 0.98f},
      {200, 150, Path::kTuned, 200, 150, 0.9f},   {70, 40, Path::kTuned, 70, 40, 0.6f},
      {200, 150, Path::kPlain, 200, 150, 0.9f},   {200, 150, Path::kTuned, 200, 150, 0.5f},
      {3, 3, Path::kTuned, 3, 3, 0.5f},           {2, 2, Path::kTuned, 2, 2, 0.5f},
      {130, 90, Path::kTuned256, 130, 90, 0.93f}, {130, 90, Path::kTuned, 60, 30, 0.93f},
      {130, 90, Path::kTuned, 200, 200, 0.93f},   {64, 3, Path::kTuned, 64, 3, 0.7f},
      {300, 5, Path::kTuned, 300, 5, 0.7f},       {129, 65, Path::kTuned, 0, 0, 0.93f},
      {129, 65, Path::kTuned, 129, 65, 0.2f},     {129, 65, Path::kTuned, 1, 65, 0.2f},
      {129, 65, Path::kTuned, 128, 2, 0.2f},
  };
  TEffects fx;
  int i = 0;
  for (const Step& s : steps) {
    ++i;
    const Bitmap24 in = s.fraction == 0.0f ? Noise(s.w, s.h, unsigned(i)) : Picture(s.w, s.h, unsigned(i));
    for (bool gray : {false, true}) {
      Bitmap24 out;
      if (s.ow > 0) {
        out.SetSize(s.ow, s.oh);
        out.Fill(Bitmap24::RGB(0x5A, 0x11, 0xC3));
      }
      {
        PathScope scope(s.path);
        if (gray)
          fx.DetectCannyEdgesGray(in, out, s.fraction, 0.4f);
        else
          fx.DetectCannyEdges(in, out, s.fraction, 0.4f);
      }
      const Result want = Detect(in, s.fraction, gray, Path::kPlain, s.ow, s.oh);
      EXPECT_EQ(Fields(fx), want.fields) << "step " << i << (gray ? " gray" : " colour");
      EXPECT_TRUE(Bytes(out) == want.out) << "step " << i << (gray ? " gray" : " colour");
    }
  }
}

TEST(CannyRunsTest, ImagePast2To24Pixels) {
  // 4097 x 4097 pixels: counts and limits past float's whole numbers. Just
  // below 1 the limit is n - 1.0002 and the threshold lies in the top bin,
  // reached by the tuned bins' second pass.
  const int w = 4097, h = 4097;
  const Bitmap24 in = Picture(w, h, 5u);
  for (float fraction : {std::nextafter(1.0f, 0.0f)}) {
    const Result want = Detect(in, fraction, false, Path::kPlain);
    for (Path path : kTunedPaths) {
      const Result got = Detect(in, fraction, false, path);
      EXPECT_EQ(got.fields, want.fields) << Name(path) << " " << fraction;
      EXPECT_TRUE(got.out == want.out) << Name(path) << " " << fraction;
    }
  }
}

TEST(CannyRunsTest, ThresholdsOfPlanesWithNaNInfinitiesAndNegatives) {
  // The thresholds take any magnitude plane: NaN, infinities, negative
  // values and -0 must be binned alike on every path.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> special;  // written over every 37th value
  };
  const Case cases[] = {{"nan", {nan}},           {"inf", {inf}},           {"-inf", {-inf}},
                        {"both inf", {inf, -inf}}, {"negative", {-3.0f}},    {"-0", {-0.0f}},
                        {"nan and inf", {nan, inf}}, {"huge", {3e38f, -3e38f}}};
  const int w = 131, h = 67;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (const Case& c : cases) {
    for (int start : {0, 5, 63, 64}) {
      TImageMatrix mag(w, h);
      size_t k = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++k) {
          const float v = (k % 37 == size_t(start % 37) && k >= size_t(start))
                              ? c.special[(k / 37) % c.special.size()]
                              : value(rng) * value(rng);
          mag.SetValue(x, y, v);
        }
      for (float fraction : {0.0f, 0.5f, 0.93f, 1.0f, nan}) {
        TEffects plain;
        {
          PathScope scope(Path::kPlain);
          plain.CannyThresholds(mag, fraction, 0.4f);
        }
        for (Path path : kTunedPaths) {
          PathScope scope(path);
          TEffects fx;
          fx.CannyThresholds(mag, fraction, 0.4f);
          EXPECT_EQ(Bits(fx.HighThreshold), Bits(plain.HighThreshold))
              << Name(path) << " " << c.name << " start " << start << " fraction " << fraction;
          EXPECT_EQ(Bits(fx.LowThreshold), Bits(plain.LowThreshold))
              << Name(path) << " " << c.name << " start " << start << " fraction " << fraction;
        }
      }
    }
  }
}

TEST(CannyRunsTest, ThresholdsOfSmallPlanesFollowTheRule) {
  // Planes of 1 .. 3 x 3 values, of exactly one and of just over one
  // 64-value step, and of four; each fraction also set to every running
  // count as a share of the values, so that the limit falls on a count.
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2}, {3, 3}, {8, 8}, {9, 8}, {16, 16}};
  for (const Size& s : sizes) {
    const size_t n = size_t(s.w) * size_t(s.h);
    std::vector<float> v(n);
    uint32_t state = uint32_t(n) * 747796405u + 1u;
    for (float& x : v) {
      state = state * 1664525u + 1013904223u;
      x = float(state >> 8) / float(1 << 24);
      x *= x * x;  // most values low, a few high
    }
    TImageMatrix mag(s.w, s.h);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) mag.SetValue(x, y, v[size_t(y) * size_t(s.w) + size_t(x)]);
    std::vector<float> fractions(std::begin(kFractions), std::end(kFractions));
    for (size_t k = 0; k <= n; ++k) fractions.push_back(float(double(k) / double(n)));
    for (float fraction : fractions) {
      const effects_test::RuleThresholds rule = effects_test::ThresholdsByRule(v, s.w, s.h, fraction, 0.4f);
      const float high = rule.high, low = rule.low;
      for (Path path : {Path::kTuned, Path::kTuned256, Path::kPlain}) {
        PathScope scope(path);
        TEffects fx;
        fx.CannyThresholds(mag, fraction, 0.4f);
        EXPECT_EQ(Bits(fx.HighThreshold), Bits(high)) << Name(path) << " " << s.w << "x" << s.h << " " << fraction;
        EXPECT_EQ(Bits(fx.LowThreshold), Bits(low)) << Name(path) << " " << s.w << "x" << s.h << " " << fraction;
      }
    }
  }
}

}  // namespace
