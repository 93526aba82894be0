// The blurred gray rows of the gray pipeline, as the gradient holds them
// (each row read two rows after it was made), bit for bit the matrix steps
// (gray, then the Gaussian) on every kernel path, for every small size: the
// rows paired or single, the top and bottom two rows, the edge columns
// overlapping on narrow images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/effects/CannyGray.h"
#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/BlurPlaneCheck.h"
#include "tests/app/effects/KernelPathScope.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using effects_test::Path;
using effects_test::PathScope;

const Path kPaths[] = {Path::kTuned, Path::kTuned256, Path::kPlain};

// Random bytes; a few levels whose sums repeat; only the extreme bytes, so
// that gray values of very different size (the blue of byte 1 beside white)
// meet in one sum; one bright pixel per row on black, which shows a wrong
// weight or a row taken from the wrong place.
enum class Fill { kRandom, kLevels, kExtremes, kSparse };

Bitmap24 MakeBitmap(int w, int h, Fill fill, std::mt19937& rng) {
  Bitmap24 bmp(w, h);
  static const uint8_t kExtreme[] = {0, 1, 2, 254, 255};
  for (int y = 0; y < h; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    const int bright = int(rng() % unsigned(w));
    for (int i = 0; i < 3 * w; ++i) {
      switch (fill) {
        case Fill::kRandom: p[i] = uint8_t(rng()); break;
        case Fill::kLevels: p[i] = uint8_t((rng() & 3) * 85); break;
        case Fill::kExtremes: p[i] = kExtreme[rng() % 5]; break;
        case Fill::kSparse: p[i] = i / 3 == bright ? uint8_t(rng() | 1) : 0; break;
      }
    }
  }
  return bmp;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CannyGrayRowsTest, HeldRowsMatchTheMatrixStepsForEverySmallSize) {
  struct Range {
    int w0, w1, h0, h1;
  };
  // Widths 1 .. 100 (the 512-bit kernels step by eight columns with eight
  // more to spare, the 256-bit ones by four), heights 1 .. 12 (odd and
  // even, so the last interior row is paired or single), and a few taller.
  const Range ranges[] = {{1, 100, 1, 12}, {5, 6, 13, 17}, {16, 17, 13, 17}, {40, 40, 13, 17}};
  std::mt19937 rng(104142);
  for (Fill fill : {Fill::kRandom, Fill::kLevels, Fill::kExtremes, Fill::kSparse}) {
    for (const Range& r : ranges) {
      for (int h = r.h0; h <= r.h1; ++h) {
        for (int w = r.w0; w <= r.w1; ++w) {
          const Bitmap24 bmp = MakeBitmap(w, h, fill, rng);
          effects_test::ExpectBlurredPlaneAsMatrixSteps(
              bmp, 2, std::to_string(w) + " x " + std::to_string(h) + ", fill " + std::to_string(int(fill)));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

#if defined(__unix__)
// A row of pixels, and the gray values made from it, each ending where a
// page no access is allowed to begins: a kernel that reads past the row's
// last byte or writes past its last value stops the test.
TEST(CannyGrayRowsTest, GrayRowsStayInsideRowsEndingAtAPage) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  auto fenced = [&](size_t bytes) {
    const size_t span = (bytes + page - 1) / page * page;
    void* m = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(m);
    EXPECT_EQ(mprotect(base + span, page, PROT_NONE), 0);
    return std::pair<uint8_t*, size_t>(base, span);
  };
  constexpr int kMaxW = 100;
  const auto [inBase, inSpan] = fenced(3 * kMaxW);
  const auto [outBase, outSpan] = fenced(sizeof(float) * kMaxW);
  std::mt19937 rng(255);
  for (Path path : kPaths) {
    PathScope scope(path);
    for (int w = 1; w <= kMaxW; ++w) {
      uint8_t* bgr = inBase + inSpan - size_t(3 * w);
      auto* out = reinterpret_cast<float*>(outBase + outSpan) - w;
      std::vector<float> want(static_cast<size_t>(w));
      for (int i = 0; i < 3 * w; ++i) bgr[i] = uint8_t(rng());
      CannyGrayRow(bgr, out, w);
      {
        PathScope plain(Path::kPlain);
        CannyGrayRow(bgr, want.data(), w);
      }
      for (int x = 0; x < w; ++x)
        ASSERT_TRUE(SameBits(out[x], want[size_t(x)])) << "width " << w << ", path " << int(path) << ", column " << x;
    }
  }
  munmap(inBase, inSpan + page);
  munmap(outBase, outSpan + page);
}
#endif

}  // namespace
