// One row of the Canny gradient, and of its suppression, on every kernel
// path against the plain loop: magnitudes, sectors, suppressed values and
// the running maximum and minimum bit for bit. The pipeline's kernels take each column's sums once and combine
// neighbouring columns, which gives the plain loop's values only because
// the pipeline's rows hold 0 or values between 2^-18 and 1; the rows here
// are such rows (every byte / 255, blurred gray planes with their smallest
// values, steps between 0 and 1), at every width from 3 to 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/effects/CannyRows.h"
#include "app/effects/CannyGray.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"

namespace {

using effects_test::Path;
using effects_test::PathScope;

const Path kPaths[] = {Path::kTuned, Path::kTuned256, Path::kPlain};

// Three rows of equal length (above, at and below).
struct Rows {
  std::string name;
  std::vector<float> up, mid, dn;
};

// Magnitudes and sectors of one row; the two columns outside 1 .. W - 2
// and sixteen more past the end keep their marks.
struct Result {
  std::vector<float> mag;
  std::vector<uint8_t> dir;
  float mx, mn;
};

constexpr float kMagMark = -3.0f;
constexpr uint8_t kDirMark = 0xA5;

// Columns from .. from + w - 1 of the rows.
Result RunRow(const Rows& r, int from, int w, bool pipelineRows, float mx, float mn) {
  Result res{std::vector<float>(size_t(w) + 16, kMagMark), std::vector<uint8_t>(size_t(w) + 16, kDirMark), mx, mn};
  CannyGradientRow(r.up.data() + from, r.mid.data() + from, r.dn.data() + from, res.mag.data(), res.dir.data(), w,
                   res.mx, res.mn, pipelineRows);
  return res;
}

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Hex(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%a", double(v));
  return buf;
}

// The first difference of `got` from `want`, or "".
std::string Difference(const Result& want, const Result& got, int w) {
  for (size_t x = 0; x < want.mag.size(); ++x) {
    if (!SameFloat(want.mag[x], got.mag[x]))
      return "magnitude at column " + std::to_string(x) + ": " + Hex(got.mag[x]) + ", not " + Hex(want.mag[x]);
    if (want.dir[x] != got.dir[x])
      return "sector at column " + std::to_string(x) + ": " + std::to_string(got.dir[x]) + ", not " +
             std::to_string(want.dir[x]);
  }
  if (!SameFloat(want.mx, got.mx) || !SameFloat(want.mn, got.mn))
    return "maximum " + Hex(got.mx) + " and minimum " + Hex(got.mn) + ", not " + Hex(want.mx) + " and " +
           Hex(want.mn);
  // The plain loop leaves the outer columns alone: so must every kernel.
  if (want.mag[0] != kMagMark || want.mag[size_t(w) - 1] != kMagMark || want.dir[size_t(w) - 1] != kDirMark)
    return "the plain loop wrote outside the interior";
  return "";
}

// Every width from 3 to 100 at a few starting columns (the kernels' steps
// of eight and sixteen columns end in every place), and the whole rows,
// on every path, for the pipeline's kernels and the general ones, against
// the plain loop; the running extremes start outside the row's values and
// inside them.
void ExpectPlainValues(const Rows& r) {
  const int len = int(r.mid.size());
  struct Start {
    float mx, mn;
  };
  const Start starts[] = {{-1e9f, 1e9f}, {0.25f, 0.125f}};
  auto check = [&](int from, int w) {
    for (const Start& s : starts) {
      Result want;
      {
        PathScope scope(Path::kPlain);
        want = RunRow(r, from, w, false, s.mx, s.mn);
      }
      for (Path path : kPaths) {
        PathScope scope(path);
        for (bool pipelineRows : {true, false}) {
          const std::string diff = Difference(want, RunRow(r, from, w, pipelineRows, s.mx, s.mn), w);
          ASSERT_EQ(diff, "") << r.name << ", width " << w << " from column " << from << ", path " << int(path)
                              << (pipelineRows ? ", pipeline rows" : ", general rows");
        }
      }
    }
  };
  for (int w = 3; w <= std::min(100, len); ++w)
    for (int from : {0, 1, 5}) {
      if (from + w > len) continue;
      check(from, w);
      if (::testing::Test::HasFatalFailure()) return;
    }
  check(0, len);
}

float ByteValue(int v) { return float(double(v) / 255.0); }

// The red plane's values: each row runs through all 256 bytes in a
// different order, so every byte meets many neighbours; then random bytes.
TEST(CannyGradientTest, EveryRedValue) {
  std::mt19937 rng(62);
  for (int k = 0; k < 12; ++k) {
    Rows r{"red rows " + std::to_string(k), {}, {}, {}};
    for (int x = 0; x < 258; ++x) {
      if (k < 6) {
        r.up.push_back(ByteValue((37 * x + k) & 255));
        r.mid.push_back(ByteValue((101 * x + 3 * k) & 255));
        r.dn.push_back(ByteValue((211 * x + 7 * k + 1) & 255));
      } else {
        r.up.push_back(ByteValue(int(rng() & 255)));
        r.mid.push_back(ByteValue(int(rng() & 255)));
        r.dn.push_back(ByteValue(int(rng() & 255)));
      }
    }
    ExpectPlainValues(r);
    if (HasFatalFailure()) return;
  }
}

// A bitmap of the given size, each pixel drawn from `pixel`.
template <class Pixel> Bitmap24 MakeBitmap(int w, int h, Pixel pixel) {
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) pixel(p + 3 * x);
  }
  return bmp;
}

// The smallest value above 0 that the blurred gray plane takes: a single
// pixel of blue 1 seen through the kernel's corner weight of 2.
float SmallestBlurred() {
  Bitmap24 bmp(9, 9);
  bmp.ScanLine(4)[3 * 4] = 1;  // blue
  const std::vector<float> plane = CannyGrayBlurPlane(bmp);
  float least = 1.0f;
  for (float v : plane)
    if (v > 0.0f) least = std::min(least, v);
  return least;
}

// Blurred gray planes as the gray pipeline makes them: random colours, and
// black with scattered pixels of blue 1 (the smallest gray value, whose
// blur gives values near 2^-18) and white, so that the smallest values and
// 1 meet in one sum.
TEST(CannyGradientTest, BlurredGrayRows) {
  const float least = SmallestBlurred();
  ASSERT_GT(least, 0x1p-18f);
  ASSERT_LT(least, 0x1p-17f);
  std::mt19937 rng(18);
  for (int kind = 0; kind < 3; ++kind) {
    const Bitmap24 bmp = MakeBitmap(130, 8, [&](uint8_t* p) {
      const unsigned u = rng();
      if (kind == 0) {
        p[0] = uint8_t(u);
        p[1] = uint8_t(u >> 8);
        p[2] = uint8_t(u >> 16);
      } else {
        const unsigned pick = u % (kind == 1 ? 8u : 40u);
        const uint8_t v = pick == 0 ? 255 : 0;
        p[0] = pick == 1 || pick == 2 ? 1 : v;
        p[1] = p[2] = v;
      }
    });
    const std::vector<float> plane = CannyGrayBlurPlane(bmp);
    if (kind == 2) {
      const float low = *std::min_element(plane.begin(), plane.end(), [](float a, float b) {
        return (a > 0.0f ? a : 2.0f) < (b > 0.0f ? b : 2.0f);
      });
      ASSERT_EQ(low, least) << "the sparse plane holds the smallest value";
    }
    for (int y = 1; y + 1 < 8; ++y) {
      auto row = [&](int yy) { return std::vector<float>(plane.begin() + yy * 130, plane.begin() + (yy + 1) * 130); };
      ExpectPlainValues({"blurred kind " + std::to_string(kind) + ", row " + std::to_string(y), row(y - 1), row(y),
                         row(y + 1)});
      if (HasFatalFailure()) return;
    }
  }
}

// Steps between 0 and 1 in single columns and runs, and random picks of 0,
// 1, the smallest blurred value, 1 / 255 and values between.
TEST(CannyGradientTest, StepsAndExtremes) {
  const float least = SmallestBlurred();
  const float picks[] = {0.0f, 1.0f, least, 2.0f * least, ByteValue(1), 0.9999f, 0.5f + least, 1.0f - least};
  std::mt19937 rng(1);
  std::vector<Rows> sets;
  for (int period : {1, 2, 3, 8, 9, 16, 17}) {
    Rows r{"steps of " + std::to_string(period), {}, {}, {}};
    for (int x = 0; x < 120; ++x) {
      const float v = (x / period) % 2 ? 1.0f : 0.0f;
      r.up.push_back(v);
      r.mid.push_back(x % 5 == 0 ? least : v);
      r.dn.push_back(1.0f - v);
    }
    sets.push_back(r);
  }
  for (int k = 0; k < 8; ++k) {
    Rows r{"picks " + std::to_string(k), {}, {}, {}};
    for (int x = 0; x < 120; ++x) {
      r.up.push_back(picks[rng() % 8]);
      r.mid.push_back(picks[rng() % 8]);
      r.dn.push_back(picks[rng() % 8]);
    }
    sets.push_back(r);
  }
  for (const Rows& r : sets) {
    ExpectPlainValues(r);
    if (HasFatalFailure()) return;
  }
}

// Rows outside the pipeline's range (values far apart in size, as a
// matrix given to the gradient step may hold): the general kernels keep
// the plain loop's order of sums and so its values.
TEST(CannyGradientTest, GeneralRowsKeepThePlainOrder) {
  const float picks[] = {0.0f, 1.0f, 1e-20f, 3e-9f, -1.0f, 1e6f, 7e-30f, 0.1f};
  std::mt19937 rng(3);
  for (int k = 0; k < 8; ++k) {
    Rows r{"far apart " + std::to_string(k), {}, {}, {}};
    for (int x = 0; x < 120; ++x) {
      r.up.push_back(picks[rng() % 8]);
      r.mid.push_back(picks[rng() % 8]);
      r.dn.push_back(picks[rng() % 8]);
    }
    for (int w : {3, 9, 10, 17, 33, 120}) {
      Result want;
      {
        PathScope scope(Path::kPlain);
        want = RunRow(r, 0, w, false, -1e9f, 1e9f);
      }
      for (Path path : kPaths) {
        PathScope scope(path);
        EXPECT_EQ(Difference(want, RunRow(r, 0, w, false, -1e9f, 1e9f), w), "")
            << r.name << ", width " << w << ", path " << int(path);
      }
    }
  }
}

// Suppression rows: magnitudes from a few levels, so that many pixels
// equal a neighbour (kept only when strictly above both), and sector
// bytes of every value (the sector is the low two bits), at every width
// from 3 to 100 and in every row of planes 3 to 5 high; the result and,
// for the pipeline's form, the running extremes against the plain loop.
// The outer columns and the bytes past the row stay untouched.
TEST(CannyGradientTest, SuppressionRows) {
  std::mt19937 rng(5);
  const float levels[] = {0.0f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 0.0f, 0.5f};
  for (int w = 3; w <= 100; ++w) {
    for (int h = 3; h <= 5; ++h) {
      std::vector<float> mag(size_t(w) * size_t(h));
      std::vector<uint8_t> dir(mag.size());
      for (size_t i = 0; i < mag.size(); ++i) {
        const unsigned u = rng();
        mag[i] = u % 3 == 0 ? float(u % 1000) / 1000.0f : levels[u % 8];
        dir[i] = uint8_t(rng());
      }
      for (int y = 1; y + 1 < h; ++y) {
        std::vector<float> want(size_t(w) + 16, kMagMark);
        float dummyMax = 0.0f, dummyMin = 0.0f;
        {
          PathScope scope(Path::kPlain);
          CannySuppressRow(mag.data(), dir.data(), want.data(), w, y, false, dummyMax, dummyMin);
        }
        float wantMax = 0.375f, wantMin = 0.625f;
        for (int x = 1; x < w - 1; ++x) {
          wantMax = std::max(wantMax, want[size_t(x)]);
          wantMin = std::min(wantMin, want[size_t(x)]);
        }
        for (Path path : kPaths) {
          PathScope scope(path);
          for (bool withRange : {false, true}) {
            std::vector<float> got(size_t(w) + 16, kMagMark);
            float mx = 0.375f, mn = 0.625f;
            CannySuppressRow(mag.data(), dir.data(), got.data(), w, y, withRange, mx, mn);
            for (size_t x = 0; x < got.size(); ++x)
              ASSERT_TRUE(SameFloat(got[x], want[x]))
                  << "width " << w << ", row " << y << " of " << h << ", column " << x << ", path " << int(path)
                  << (withRange ? ", with range" : "") << ": " << Hex(got[x]) << ", not " << Hex(want[x]);
            if (withRange) {
              EXPECT_TRUE(SameFloat(mx, wantMax) && SameFloat(mn, wantMin))
                  << "width " << w << ", row " << y << ", path " << int(path) << ": " << Hex(mx) << " and " << Hex(mn)
                  << ", not " << Hex(wantMax) << " and " << Hex(wantMin);
            }
          }
        }
      }
    }
  }
}

}  // namespace
