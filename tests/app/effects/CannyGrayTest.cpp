// The gray step of the gray pipeline: every colour, on every kernel path,
// gives the gray value of the formula, 0.2989 r + 0.587 g + 0.114 b with
// r, g and b the bytes / 255 as floats, each product and each of the two
// sums rounded to double from the left, and the total rounded to float.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/effects/CannyGray.h"
#include "app/effects/KernelPath.h"
#include "tests/app/effects/BlurPlaneCheck.h"
#include "tests/app/effects/KernelPathScope.h"
#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"

namespace {

using effects_test::Path;
using effects_test::PathScope;

// The formula, each step stored so that no product is fused into a sum.
float FormulaGray(int r, int g, int b) {
  volatile double pr = 0.2989 * double(float(double(r) / 255.0));
  volatile double pg = 0.587 * double(float(double(g) / 255.0));
  volatile double pb = 0.114 * double(float(double(b) / 255.0));
  volatile double s = pr + pg;
  volatile double t = s + pb;
  return float(t);
}

// The first mismatch of row `out` (w pixels of `bgr`) against the formula,
// or -1.
int FirstMismatch(const std::vector<uint8_t>& bgr, const std::vector<float>& out) {
  for (size_t x = 0; x < out.size(); ++x) {
    const float want = FormulaGray(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
    if (std::memcmp(&want, &out[x], sizeof want) != 0) return int(x);
  }
  return -1;
}

const Path kPaths[] = {Path::kTuned, Path::kTuned256, Path::kPlain};

// All 2^24 colours, a row of 4096 per red and high green nibble: the
// vector kernels' 16-pixel steps cover each row whole.
TEST(CannyGrayTest, EveryColourOnEveryPath) {
  std::vector<uint8_t> bgr(4096 * 3);
  std::vector<float> out(4096);
  for (Path path : kPaths) {
    PathScope scope(path);
    for (int row = 0; row < 4096; ++row) {
      for (int i = 0; i < 4096; ++i) {
        bgr[3 * i] = uint8_t(i & 255);                          // blue
        bgr[3 * i + 1] = uint8_t((row & 15) << 4 | i >> 8);     // green
        bgr[3 * i + 2] = uint8_t(row >> 4);                     // red
      }
      CannyGrayRow(bgr.data(), out.data(), 4096);
      const int x = FirstMismatch(bgr, out);
      ASSERT_EQ(x, -1) << "path " << int(path) << ", colour r " << int(bgr[3 * x + 2]) << " g "
                       << int(bgr[3 * x + 1]) << " b " << int(bgr[3 * x]);
    }
  }
}

// The step operation on matrices makes the same gray values for all 2^24
// colours: its products must not be fused into the sums, whichever
// processor the build is for.
TEST(CannyGrayTest, MatrixGrayIsTheFormulaForEveryColour) {
  Bitmap24 bmp(4096, 16);
  TImageMatrix m;
  for (int red = 0; red < 256; ++red) {
    for (int y = 0; y < 16; ++y) {
      uint8_t* p = bmp.ScanLine(y);
      for (int i = 0; i < 4096; ++i) {
        p[3 * i] = uint8_t(i & 255);
        p[3 * i + 1] = uint8_t(y << 4 | i >> 8);
        p[3 * i + 2] = uint8_t(red);
      }
    }
    TEffects::BitmapToMatrix(bmp, m);
    TEffects::MatrixToGray(m);
    for (int y = 0; y < 16; ++y) {
      const uint8_t* p = bmp.ScanLine(y);
      for (int i = 0; i < 4096; ++i) {
        const float want = FormulaGray(p[3 * i + 2], p[3 * i + 1], p[3 * i]);
        const float got = m.R[size_t(y) * 4096 + size_t(i)];
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << "colour r " << red << " g " << int(p[3 * i + 1]) << " b " << int(p[3 * i]) << ": " << got << ", not "
            << want;
      }
    }
  }
}

// Widths on either side of the 16-pixel steps: the columns past the last
// step take the same values, and nothing past the row's end is written.
TEST(CannyGrayTest, RowEndsOnEveryPath) {
  std::mt19937 rng(61);
  for (int w : {1, 15, 16, 17, 31, 33, 47, 100}) {
    std::vector<uint8_t> bgr(size_t(w) * 3);
    for (auto& v : bgr) v = uint8_t(rng());
    for (Path path : kPaths) {
      PathScope scope(path);
      std::vector<float> out(size_t(w) + 16, -7.0f);
      CannyGrayRow(bgr.data(), out.data(), w);
      std::vector<float> row(out.begin(), out.begin() + w);
      EXPECT_EQ(FirstMismatch(bgr, row), -1) << "width " << w << ", path " << int(path);
      for (int x = w; x < w + 16; ++x) EXPECT_EQ(out[size_t(x)], -7.0f) << "width " << w << ", column " << x;
    }
  }
}

// The red rows of the pipeline without gray conversion: every byte value,
// at every position of the kernels' 16-pixel steps and in the columns past
// the last step, is the byte / 255 rounded to float.
TEST(CannyGrayTest, RedRowsOnEveryPath) {
  for (int w : {1, 15, 16, 17, 33, 256, 271, 300}) {
    for (int shift : {0, 5, 11}) {
      std::vector<uint8_t> bgr(size_t(w) * 3);
      for (int x = 0; x < w; ++x) {
        bgr[3 * size_t(x)] = uint8_t(x * 13);
        bgr[3 * size_t(x) + 1] = uint8_t(255 - x);
        bgr[3 * size_t(x) + 2] = uint8_t(x * 17 + shift);  // 17 is odd: 256 columns take every value
      }
      for (Path path : kPaths) {
        PathScope scope(path);
        std::vector<float> out(size_t(w), -7.0f);
        CannyRedRow(bgr.data(), out.data(), w);
        for (int x = 0; x < w; ++x) {
          const int v = bgr[3 * size_t(x) + 2];
          const float want = float(double(v) / 255.0);
          ASSERT_EQ(std::memcmp(&want, &out[size_t(x)], sizeof want), 0)
              << "width " << w << ", path " << int(path) << ", column " << x << ", byte " << v;
        }
      }
    }
  }
}

// The blurred gray plane of the pipeline against the matrix steps (gray,
// then the Gaussian) on every path, for sizes on either side of the blur
// kernels' steps (whole eights of columns with eight more to spare, the
// border of two): random colours, and a field of a few colours whose sums
// repeat exactly.
TEST(CannyGrayTest, BlurredPlaneMatchesTheMatrixSteps) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 9}, {4, 4}, {5, 5}, {6, 3}, {9, 6},   {15, 5},  {16, 7},
                        {17, 5}, {18, 6}, {19, 5}, {23, 8}, {24, 5}, {25, 6}, {26, 11}, {33, 9}, {100, 12}};
  std::mt19937 rng(159);
  for (int kind = 0; kind < 2; ++kind) {
    for (const Size& sz : sizes) {
      Bitmap24 bmp(sz.w, sz.h);
      for (int y = 0; y < sz.h; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        for (int i = 0; i < 3 * sz.w; ++i) p[i] = kind == 0 ? uint8_t(rng()) : uint8_t((rng() & 3) * 85);
      }
      effects_test::ExpectBlurredPlaneAsMatrixSteps(
          bmp, 0, std::to_string(sz.w) + " x " + std::to_string(sz.h) + ", kind " + std::to_string(kind));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
