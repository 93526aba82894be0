// The row kernels of the Canny gradient and suppression at the ends of
// their rows and on the values where the sector is decided without the
// quotient: rows held in buffers exactly one row long (a read past the row
// is caught by the address checker), rows followed by NaN (a value read
// past the row changes a result), and general rows with flat, signed-zero,
// infinite and NaN gradients. Every kernel path against the plain loop,
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/effects/CannyGray.h"
#include "app/effects/CannyRows.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"

namespace {

using effects_test::Path;
using effects_test::PathScope;

const Path kPaths[] = {Path::kTuned, Path::kTuned256, Path::kPlain};

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Hex(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%a", double(v));
  return buf;
}

// A row of w floats in a block of its own, followed by `pad` copies of
// `fill`.
std::unique_ptr<float[]> OwnRow(const std::vector<float>& v, int w, int pad, float fill) {
  std::unique_ptr<float[]> p(new float[size_t(w + pad)]);
  for (int x = 0; x < w; ++x) p[size_t(x)] = v[size_t(x)];
  for (int x = 0; x < pad; ++x) p[size_t(w + x)] = fill;
  return p;
}

struct Out {
  std::vector<float> mag;
  std::vector<uint8_t> dir;
  float mx, mn;
};

// The three rows' first w values, each in its own block (`pad` values of
// `fill` after it), through the gradient row on the path in force.
Out Gradient(const std::vector<float> rows[3], int w, bool pipelineRows, int pad, float fill) {
  const auto up = OwnRow(rows[0], w, pad, fill), mid = OwnRow(rows[1], w, pad, fill),
             dn = OwnRow(rows[2], w, pad, fill);
  Out o{std::vector<float>(size_t(w), -3.0f), std::vector<uint8_t>(size_t(w), 0xA5), -1e9f, 1e9f};
  CannyGradientRow(up.get(), mid.get(), dn.get(), o.mag.data(), o.dir.data(), w, o.mx, o.mn, pipelineRows);
  return o;
}

std::string Differs(const Out& want, const Out& got) {
  for (size_t x = 0; x < want.mag.size(); ++x) {
    if (!Same(want.mag[x], got.mag[x]))
      return "magnitude at " + std::to_string(x) + ": " + Hex(got.mag[x]) + ", not " + Hex(want.mag[x]);
    if (want.dir[x] != got.dir[x])
      return "sector at " + std::to_string(x) + ": " + std::to_string(got.dir[x]) + ", not " +
             std::to_string(want.dir[x]);
  }
  if (!Same(want.mx, got.mx) || !Same(want.mn, got.mn))
    return "extremes " + Hex(got.mx) + ", " + Hex(got.mn) + ", not " + Hex(want.mx) + ", " + Hex(want.mn);
  return "";
}

// Each width from 3 to 100 with the rows in blocks of exactly their
// length, and again followed by NaN; `pipelineRows` only for rows of the
// pipeline's values.
void ExpectPlainAtEveryWidth(const std::vector<float> rows[3], const std::string& name, bool pipelineRowsToo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int w = 3; w <= 100 && w <= int(rows[0].size()); ++w) {
    Out want;
    {
      PathScope plain(Path::kPlain);
      want = Gradient(rows, w, false, 0, 0.0f);
    }
    for (Path path : kPaths) {
      PathScope scope(path);
      for (bool pipelineRows : {false, true}) {
        if (pipelineRows && !pipelineRowsToo) continue;
        for (int pad : {0, 16}) {
          ASSERT_EQ(Differs(want, Gradient(rows, w, pipelineRows, pad, nan)), "")
              << name << ", width " << w << ", path " << int(path) << (pipelineRows ? ", pipeline" : ", general")
              << (pad ? ", NaN after the row" : ", row-sized blocks");
        }
      }
    }
  }
}

float Byte(unsigned v) { return float(double(v & 255u) / 255.0); }

TEST(CannyRowEndsTest, GradientReadsNothingPastItsRows) {
  std::mt19937 rng(2062);
  for (int k = 0; k < 4; ++k) {
    std::vector<float> rows[3];
    for (auto& r : rows)
      for (int x = 0; x < 100; ++x) r.push_back(k == 3 ? Byte(x % 7 == 0 ? 255 : 0) : Byte(rng()));
    ExpectPlainAtEveryWidth(rows, "red bytes " + std::to_string(k), true);
    if (HasFatalFailure()) return;
  }
}

// The pipeline's kernels rely on its rows holding 0 or values between
// 2^-18 and 1. The blurred gray plane comes nearest to 0: a lone pixel of
// blue 1 (the smallest gray value) seen through a kernel weight of 2, or
// through the fewer weights near the border, where the sum is divided by
// less than 159. Every position of such a pixel in small bitmaps (the
// border everywhere, or the interior too), white and random bitmaps, on
// every path.
TEST(CannyRowEndsTest, BlurredGrayStaysInThePipelineRange) {
  std::mt19937 rng(159);
  for (Path path : kPaths) {
    PathScope scope(path);
    for (int w : {3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 24, 33, 40})
      for (int h = 3; h <= 7; ++h)
        for (int k = 0; k < w * h + 2; ++k) {
          Bitmap24 bmp(w, h);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              uint8_t* p = bmp.ScanLine(y) + 3 * x;
              if (k < w * h) p[0] = y * w + x == k ? 1 : 0;
              else if (k == w * h) p[0] = p[1] = p[2] = 255;
              else p[0] = p[1] = p[2] = uint8_t(rng() % 3);  // 0, 1 or 2
            }
          for (float v : CannyGrayBlurPlane(bmp))
            ASSERT_TRUE(v == 0.0f || (v >= 0x1p-18f && v <= 1.0f))
                << Hex(v) << " in " << w << " x " << h << ", bitmap " << k << ", path " << int(path);
        }
  }
}

// Sectors where |gx| < 0.0001: the sector is 2, or 0 with |gy| < 0.0001
// too, whatever gy / gx is (0 / 0, x / 0, x / -0, or a quotient past every
// limit). Each case sets up[2], dn[0] and dn[1] (the rest 0), which gives
// column 1 gx = up[2] - dn[0] and gy = dn[0] + 2 dn[1] - up[2], and its
// neighbours other mixtures; repeated every three columns along the row,
// so that every lane of every kernel meets it.
TEST(CannyRowEndsTest, FlatAndNonFiniteGradients) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float below = std::nextafter(1e-4f, 0.0f), above = std::nextafter(1e-4f, 1.0f);
  const float tiny = std::numeric_limits<float>::denorm_min(), big = std::numeric_limits<float>::max();
  // Values for up[2], dn[0] and dn[1].
  const float cases[][3] = {
      {0.0f, 0.0f, 0.0f},      {-0.0f, 0.0f, 0.0f},   {0.0f, -0.0f, -0.0f}, {-0.0f, -0.0f, 0.5f},
      {below, 0.0f, 0.0f},     {-below, 0.0f, 0.25f}, {below, 0.0f, -big},  {above, 0.0f, 0.0f},
      {1e-4f, 0.0f, 1.0f},     {-1e-4f, 0.0f, 1.0f},  {tiny, 0.0f, 1.0f},   {-tiny, 0.0f, -1.0f},
      {tiny, 0.0f, 0.0f},      {below, 0.0f, inf},    {0.0f, 0.0f, inf},    {0.0f, 0.0f, -inf},
      {0.0f, inf, 0.0f},       {inf, 0.0f, 0.0f},     {inf, inf, 0.0f},     {0.0f, nan, 0.0f},
      {nan, 0.0f, 0.0f},       {0.0f, 0.0f, nan},     {big, 0.0f, big},     {big, -big, 0.0f},
      {1e-30f, 0.0f, 1e-30f},  {2.0f, 1.0f, -1.0f},   {1e-5f, 3e-5f, 4e-5f}, {below, below, below},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<float> rows[3];
    for (auto& r : rows) r.assign(100, 0.0f);
    for (int x = 0; x + 2 < 100; x += 3) {
      rows[0][size_t(x + 2)] = c[0];
      rows[2][size_t(x)] = c[1];
      rows[2][size_t(x + 1)] = c[2];
    }
    ExpectPlainAtEveryWidth(rows, "case " + std::to_string(n++), false);
    if (HasFatalFailure()) return;
  }
}

// Suppression of each row of planes exactly W x H (a read past the plane
// is caught by the address checker), and of planes followed by NaN.
TEST(CannyRowEndsTest, SuppressionReadsNothingPastItsPlane) {
  std::mt19937 rng(62);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int w = 3; w <= 100; ++w) {
    for (int h : {3, 4}) {
      const size_t n = size_t(w) * size_t(h);
      std::vector<float> values(n);
      std::vector<uint8_t> sectors(n);
      for (size_t i = 0; i < n; ++i) {
        values[i] = float(rng() % 5) / 4.0f;
        sectors[i] = uint8_t(rng());
      }
      for (int pad : {0, 64}) {
        std::unique_ptr<float[]> mag(new float[n + size_t(pad)]);
        std::unique_ptr<uint8_t[]> dir(new uint8_t[n + size_t(pad)]);
        for (size_t i = 0; i < n + size_t(pad); ++i) {
          mag[i] = i < n ? values[i] : nan;
          dir[i] = i < n ? sectors[i] : uint8_t(i);
        }
        for (int y = 1; y + 1 < h; ++y) {
          std::vector<float> want(size_t(w), -3.0f);
          float unused0 = 0, unused1 = 0;
          {
            PathScope plain(Path::kPlain);
            CannySuppressRow(mag.get(), dir.get(), want.data(), w, y, false, unused0, unused1);
          }
          for (Path path : kPaths) {
            PathScope scope(path);
            for (bool withRange : {false, true}) {
              std::vector<float> got(size_t(w), -3.0f);
              float mx = -1e9f, mn = 1e9f;
              CannySuppressRow(mag.get(), dir.get(), got.data(), w, y, withRange, mx, mn);
              for (int x = 0; x < w; ++x)
                ASSERT_TRUE(Same(got[size_t(x)], want[size_t(x)]))
                    << "width " << w << ", row " << y << " of " << h << ", column " << x << ", path " << int(path)
                    << (withRange ? ", with range" : "") << (pad ? ", NaN after the plane" : "") << ": "
                    << Hex(got[size_t(x)]) << ", not " << Hex(want[size_t(x)]);
            }
          }
        }
      }
    }
  }
}

}  // namespace
