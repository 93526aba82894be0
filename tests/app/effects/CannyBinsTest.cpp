// The thresholds of edge detection from the 64-bin histogram of the
// normalised magnitudes, on every kernel path: the tuned kernels count the
// lowest bins as they normalise and the others only when the threshold lies
// above those, so the cases put the threshold in every bin, on either side
// of the counted ones, at fractions 0 and 1, at fractions that fall exactly
// on a running count, on flat fields, and on sizes past the byte counters'
// 255 rounds of 64 values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

constexpr Path kPaths[] = {Path::kTuned, Path::kTuned256, Path::kPlain};

// The bins the widest kernels count as they normalise; a threshold above
// them takes a second pass.
constexpr int kCountedLow = 10;

const char* Name(Path p) { return p == Path::kTuned ? "tuned" : p == Path::kTuned256 ? "256" : "plain"; }

using Thresholds = effects_test::RuleThresholds;

Thresholds Reference(const std::vector<float>& v, int w, int h, float fraction, float ratio) {
  return effects_test::ThresholdsByRule(v, w, h, fraction, ratio);
}

TImageMatrix Matrix(const std::vector<float>& v, int w, int h) {
  TImageMatrix mag(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mag.SetValue(x, y, v[size_t(y) * size_t(w) + size_t(x)]);
  return mag;
}

Thresholds StepThresholds(const TImageMatrix& mag, float fraction, float ratio, Path path) {
  PathScope scope(path);
  TEffects fx;
  fx.CannyThresholds(mag, fraction, ratio);
  return {fx.HighThreshold, fx.LowThreshold, 0};
}

// Values between lo and hi, most of them in bin target and the rest spread
// over all bins (the extremes present, so the bins span lo .. hi), in runs
// and mixed.
std::vector<float> Field(int w, int h, int target, float lo, float hi, double share, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const size_t n = size_t(w) * size_t(h);
  std::vector<float> v(n);
  const double width = double(hi) - double(lo);
  for (size_t i = 0; i < n; ++i) {
    const bool inTarget = (i / 50) % 2 == 0 || unit(rng) < share;
    const double bin = inTarget ? target + 0.1 + 0.8 * unit(rng) : 64.0 * unit(rng);
    v[i] = float(double(lo) + width * bin / 64.0);
  }
  v[n / 3] = lo;
  v[n - 1] = hi;
  return v;
}

TEST(CannyBinsTest, ThresholdsFollowTheRuleInEveryBin) {
  struct Case {
    int w, h;
    float lo, hi;
  };
  // Unit bins (0 .. 1, the pipeline's own) and general ones; a width off
  // the 64-value step; a size past 255 rounds of 64 values; a power of two
  // of values, whose running counts as fractions give limits equal to them.
  const Case cases[] = {{97, 89, 0.0f, 1.0f},    {97, 89, 0.2f, 0.7f}, {130, 130, 0.0f, 1.0f},
                        {61, 53, 1e-3f, 3.5f},   {128, 64, 0.0f, 1.0f}};
  int aboveCounted = 0, belowCounted = 0;
  for (const Case& c : cases) {
    for (int target = 0; target < 64; ++target) {
      const std::vector<float> v = Field(c.w, c.h, target, c.lo, c.hi, 0.9, unsigned(target * 7 + c.w));
      const TImageMatrix mag = Matrix(v, c.w, c.h);
      const double n = double(c.w) * double(c.h);
      // Running counts through the bins around the target, as fractions:
      // the limit then falls exactly on a count or one value beside it.
      std::vector<float> fractions = {0.0f, 0.5f, 0.93f, 0.999f, 1.0f};
      for (int b = std::max(0, target - 1); b <= std::min(63, target + 1); ++b) {
        int64_t through = 0;
        for (float x : v) {
          const double q = (double(x) - double(c.lo)) / (double(c.hi) - double(c.lo)) * 64.0;
          through += (q < 63.0 ? int(q) : 63) <= b;
        }
        for (int64_t d : {-1, 0, 1}) fractions.push_back(float(double(through + d) / n));
      }
      for (float fraction : fractions) {
        const Thresholds want = Reference(v, c.w, c.h, fraction, 0.4f);
        if (fraction == 0.5f) {
          ASSERT_EQ(want.bin, target) << "the field misses its bin";
        }
        (want.bin >= kCountedLow ? aboveCounted : belowCounted) += 1;
        for (Path path : kPaths) {
          const Thresholds got = StepThresholds(mag, fraction, 0.4f, path);
          ASSERT_EQ(got.high, want.high) << Name(path) << " " << c.w << "x" << c.h << " bin " << target
                                         << " fraction " << fraction;
          ASSERT_EQ(got.low, want.low) << Name(path) << " " << c.w << "x" << c.h << " bin " << target;
        }
      }
    }
  }
  EXPECT_GT(aboveCounted, 0);
  EXPECT_GT(belowCounted, 0);
}

TEST(CannyBinsTest, FlatAndOneBinFields) {
  // All values equal: no bin, both thresholds 0. All but the extremes in
  // one bin, 16900 values (past the byte counters' 255 rounds in every
  // lane): the count of that bin must not wrap.
  const int w = 130, h = 130;
  for (float value : {0.0f, 0.37f, 1.0f}) {
    const TImageMatrix flat = Matrix(std::vector<float>(size_t(w) * h, value), w, h);
    for (Path path : kPaths) {
      const Thresholds got = StepThresholds(flat, 0.5f, 0.5f, path);
      EXPECT_EQ(got.high, 0.0f) << Name(path) << " flat " << value;
      EXPECT_EQ(got.low, 0.0f) << Name(path) << " flat " << value;
    }
  }
  for (int bin : {0, 3, 7, 8, 9, 40, 63}) {
    std::vector<float> v(size_t(w) * h, (float(bin) + 0.5f) / 64.0f);
    v[5] = 0.0f;
    v[v.size() - 2] = 1.0f;
    const TImageMatrix mag = Matrix(v, w, h);
    for (float fraction : {0.0f, 1.0f / float(w * h), 0.5f, 0.9999f, 1.0f}) {
      const Thresholds want = Reference(v, w, h, fraction, 0.3f);
      for (Path path : kPaths) {
        const Thresholds got = StepThresholds(mag, fraction, 0.3f, path);
        EXPECT_EQ(got.high, want.high) << Name(path) << " bin " << bin << " fraction " << fraction;
        EXPECT_EQ(got.low, want.low) << Name(path) << " bin " << bin << " fraction " << fraction;
      }
    }
  }
}

// The extremes are the plane's own, however large or far below zero its
// values: a flat plane far from 0 has no edge, and a plane wholly above
// 1e9 or below -1e9 is binned between its own smallest and largest value.
TEST(CannyBinsTest, FieldsFarFromZeroUseTheirOwnExtremes) {
  const int w = 37, h = 29;
  for (float value : {3e9f, -3e9f, 1e30f}) {
    const TImageMatrix flat = Matrix(std::vector<float>(size_t(w) * h, value), w, h);
    for (Path path : kPaths) {
      const Thresholds got = StepThresholds(flat, 0.5f, 0.5f, path);
      EXPECT_EQ(got.high, 0.0f) << Name(path) << " flat " << value;
      EXPECT_EQ(got.low, 0.0f) << Name(path) << " flat " << value;
    }
  }
  const struct {
    float lo, hi;
  } ranges[] = {{2e9f, 3e9f}, {-5e9f, -2e9f}, {1.5e9f, 1.6e9f}};
  for (const auto& r : ranges) {
    const std::vector<float> v = Field(w, h, 20, r.lo, r.hi, 0.3, 7);
    const TImageMatrix mag = Matrix(v, w, h);
    for (float fraction : {0.3f, 0.93f}) {
      const Thresholds want = Reference(v, w, h, fraction, 0.4f);
      for (Path path : kPaths) {
        const Thresholds got = StepThresholds(mag, fraction, 0.4f, path);
        EXPECT_EQ(got.high, want.high) << Name(path) << " " << r.lo << " .. " << r.hi << " fraction " << fraction;
        EXPECT_EQ(got.low, want.low) << Name(path) << " " << r.lo << " .. " << r.hi << " fraction " << fraction;
      }
    }
  }
}

// Images whose magnitudes' smallest value is 0 (flat patches) or not
// (noise everywhere), so that the pipeline normalises by a float or by a
// double division, and whose quantiles lie low or high.
Bitmap24 Picture(int w, int h, bool flatPatches, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = ((x / 9 + y / 11) % 2) * 90 + 60;
      if (!flatPatches || (x / 6 + y / 5) % 3 != 0) v += int(rng() % unsigned(2 * amplitude + 1)) - amplitude;
      const uint8_t c = uint8_t(std::clamp(v, 0, 255));
      bmp.SetPixel(x, y, Bitmap24::RGB(c, c, c));
    }
  return bmp;
}

TEST(CannyBinsTest, PipelineAgreesOnEveryPath) {
  struct Case {
    int w, h;
    bool flatPatches;
    int amplitude;
  };
  const Case cases[] = {{67, 45, true, 20}, {67, 45, false, 60}, {150, 120, false, 120}, {150, 120, true, 5}};
  int highBins = 0;
  for (const Case& c : cases) {
    const Bitmap24 bmp = Picture(c.w, c.h, c.flatPatches, c.amplitude, unsigned(c.w + c.amplitude));
    {
      // The magnitudes' smallest value is what the case says it is.
      TEffects fx;
      TImageMatrix image, mag, dir;
      TEffects::BitmapToMatrix(bmp, image);
      fx.CannyGradient(image, mag, dir);
      EXPECT_EQ(fx.MinValue == 0.0f, c.flatPatches) << c.w << "x" << c.h << " amplitude " << c.amplitude;
    }
    for (float fraction : {0.0f, 0.3f, 0.6f, 0.93f, 0.99f, 0.9999f, 1.0f}) {
      struct Run {
        Bitmap24 out;
        float f[5];
      };
      auto run = [&](Path path) {
        PathScope scope(path);
        TEffects fx;
        Run r;
        fx.DetectCannyEdges(bmp, r.out, fraction, 0.5f);
        const float f[5] = {fx.HighThreshold, fx.LowThreshold, fx.MaxValue, fx.MinValue, fx.ValueRange};
        std::copy(f, f + 5, r.f);
        return r;
      };
      const Run plain = run(Path::kPlain);
      // The normalised magnitudes span 0 .. 1, so the threshold's bin is
      // 64 times the high threshold.
      highBins += plain.f[0] * 64.0f >= float(kCountedLow) + 0.5f && plain.f[0] < 1.0f;
      for (Path path : {Path::kTuned, Path::kTuned256}) {
        const Run got = run(path);
        const std::string what = std::string(Name(path)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 " amplitude " + std::to_string(c.amplitude) + " fraction " +
                                 std::to_string(fraction);
        EXPECT_TRUE(got.out == plain.out) << what;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got.f[k], plain.f[k]) << what << " field " << k;
      }
    }
  }
  EXPECT_GT(highBins, 0) << "no threshold above the low bins";
}

TEST(CannyBinsTest, BorderPixelsAreWeakButNeverStrong) {
  // Suppressed values, high 0.5 and low 0.2:
  // - left column: a weak bridge along the border joins the strong (1, 5)
  //   to the weak (1, 2), so (1, 2) is an edge;
  // - top row: (6, 0) is above high but on the border, so not strong, and
  //   its weak neighbour (6, 1) stays out;
  // - right column: (W - 1, 7) is above high on the border, neither strong
  //   nor weak, so it does not join the strong (W - 2, 8) to the weak
  //   (W - 2, 6).
  // Widths put the last column in the plain tail, in a 16-wide block and in
  // a whole 64-bit word.
  for (int w : {12, 130, 144, 128}) {
    const int h = 12, r = w - 1;
    TImageMatrix sup(w, h);
    const struct {
      int x, y;
      float v;
    } values[] = {{1, 5, 0.9f}, {0, 4, 0.3f},     {0, 3, 0.3f}, {1, 2, 0.3f},     {6, 0, 0.9f},
                  {6, 1, 0.3f}, {r - 1, 8, 0.9f}, {r, 7, 0.7f}, {r - 1, 6, 0.3f}};
    for (const auto& p : values) sup.SetValue(p.x, p.y, p.v);
    for (Path path : kPaths) {
      PathScope scope(path);
      TEffects fx;
      fx.HighThreshold = 0.5f;
      fx.LowThreshold = 0.2f;
      TImageMatrix edges;
      fx.CannyHysteresis(sup, edges);
      const std::string what = std::string(Name(path)) + " width " + std::to_string(w);
      EXPECT_EQ(edges.Red(1, 5), 1.0f) << what;
      EXPECT_EQ(edges.Red(1, 2), 1.0f) << what << ": the weak border bridge";
      EXPECT_EQ(edges.Red(6, 1), 0.0f) << what << ": a strong value on the border row";
      EXPECT_EQ(edges.Red(r - 1, 8), 1.0f) << what;
      EXPECT_EQ(edges.Red(r - 1, 6), 0.0f) << what << ": a high value on the border column";
    }
  }
}

}  // namespace
