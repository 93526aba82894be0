// Contour counting and large-region removal on small segmented images; the
// fast large-region removal is checked against a literal transcription of
// the window-by-window algorithm on random images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/ui/Contours.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0x0000FF;  // 0x00BBGGRR

// Parses rows of '#' (white) and '.' (black).
Bitmap24 Picture(const std::vector<std::string>& rows) {
  Bitmap24 b(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (rows[size_t(y)][size_t(x)] == '#') b.SetPixel(x, y, kWhite);
  return b;
}

// The same rows as the image shows them after a count: 'r' red, '#' white,
// '.' black, '?' anything else.
std::vector<std::string> Rows(const Bitmap24& b) {
  std::vector<std::string> rows;
  for (int y = 0; y < b.Height(); ++y) {
    std::string row;
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t p = b.Pixel(x, y);
      row += p == kRed ? 'r' : p == kWhite ? '#' : p == 0 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Painted(std::vector<std::string> rows) {
  for (auto& r : rows)
    for (char& c : r)
      if (c == '#') c = 'r';
  return rows;
}

// ---- Literal transcription of the window-by-window removal ------------------------------

// One window test, exactly as written: columns from left to right - 1,
// rows from y to bottom - 1, a record per row; int64 arithmetic, and a
// record as large as the window needs.
bool LiteralWindow(Bitmap24& bmp, int64_t x, int64_t y, int64_t n, int64_t t) {
  const int64_t W = bmp.Width(), H = bmp.Height();
  const int64_t left = std::max<int64_t>(0, x - n - 1);
  int64_t right = x + n + 1;
  if (right >= W) right = W - 1;
  int64_t bottom = 2 * n + y + 1;
  if (bottom >= H) bottom = H - 1;
  struct Rec { int64_t first = -1, last = -1; };
  std::vector<Rec> rec;
  int64_t rows = 0;
  for (int64_t r = y; r < bottom; ++r) {
    Rec e;
    int stage = 0;
    for (int64_t c = left; c < right; ++c) {
      const uint8_t b = bmp.ScanLine(int(r))[c * 3];
      if (stage == 0 && b == 0) {
        stage = 1;
      } else if (stage == 1 && b == 255) {
        e.first = c;
        stage = 2;
      } else if (stage == 2 && b == 0) {
        e.last = c - 1;
        stage = 3;
      }
    }
    if (stage == 3) ++rows;
    rec.push_back(e);
  }
  if (!(double(rows) > 0.75 * double(t))) return false;
  for (int64_t r = y; r < bottom; ++r)
    for (int64_t c = left; c < right; ++c) bmp.SetPixel(int(c), int(r), 0);
  for (int64_t r = y; r < bottom; ++r) {
    const Rec& e = rec[size_t(r - y)];
    if (e.first != -1) bmp.SetPixel(int(e.first), int(r), kRed);
    if (e.last != -1) bmp.SetPixel(int(e.last), int(r), kRed);
  }
  return true;
}

int64_t LiteralRemoval(Bitmap24& bmp, int64_t n, int64_t t) {
  int64_t removed = 0;
  for (int y = 1; y <= bmp.Height() - 2; ++y)
    for (int x = 1; x <= bmp.Width() - 2; ++x)
      if (bmp.ScanLine(y)[x * 3] == 255 && LiteralWindow(bmp, x, y, n, t)) ++removed;
  return removed;
}

// Random blobs and specks of white on black, with a few pixels that are
// neither (gray, or a red mark left by an earlier run).
Bitmap24 RandomImage(std::mt19937& rng, int w, int h, double whiteShare) {
  Bitmap24 b(w, h);
  std::uniform_real_distribution<double> u(0, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = u(rng);
      if (v < whiteShare) b.SetPixel(x, y, kWhite);
      else if (v < whiteShare + 0.03) b.SetPixel(x, y, 0x646464);
      else if (v < whiteShare + 0.05) b.SetPixel(x, y, kRed);
    }
  // A few solid white blocks: the large areas the command is for.
  std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), sz(1, std::max(2, w / 3));
  for (int k = 0; k < 3; ++k) b.FillRect(px(rng), py(rng), px(rng) + sz(rng), py(rng) + sz(rng), kWhite);
  return b;
}

}  // namespace

// ---- Contour count ------------------------------------------------------------------------

TEST(ContourCountTest, CountsClosedChainsAndPaintsEveryFollowedPixelRed) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"square outline", {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}, 1},
      {"open line", {".......", ".#####.", "......."}, 0},
      {"two squares", {"........", ".###.###", ".#.#.#.#", ".###.###", "........"}, 2},
      {"single pixel", {"...", ".#.", "..."}, 0},
      {"square on the image edges", {"####", "#..#", "####"}, 1},
      {"nothing white", {"....", "...."}, 0},
  };
  for (const Case& c : cases) {
    Bitmap24 b = Picture(c.rows);
    EXPECT_EQ(CountContours(b), c.count) << c.what;
    EXPECT_EQ(Rows(b), Painted(c.rows)) << c.what;
  }
}

TEST(ContourCountTest, FilledAreasAndEmptyImagesEndAndPaintEverything) {
  // A filled white area is followed along whatever path the priorities
  // give, and its other cells start further traces: every cell ends red.
  Bitmap24 filled(40, 30);
  filled.FillRect(5, 5, 35, 25, kWhite);
  const int32_t n = CountContours(filled);
  EXPECT_GE(n, 0);
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x) ASSERT_EQ(filled.Pixel(x, y), kRed);
  Bitmap24 empty;
  EXPECT_EQ(CountContours(empty), 0);
  // The tracer alone: from a start outside the grid nothing happens.
  TTraceGrid grid;
  grid.LoadFromBitmap(Picture({".#."}));
  EXPECT_FALSE(TraceContour(grid, -1, 0));
  EXPECT_FALSE(TraceContour(grid, 1, 0));
  EXPECT_EQ(grid.Cells, (std::vector<uint8_t>{0, 2, 0}));
}

// ---- Large-area removal -----------------------------------------------------------------

TEST(LargeAreaTest, WindowSpansFortyTwoColumnsAndFortyOneRowsFromTheWhitePixel) {
  // Vertical white stripes bounded by black on both sides: every row of
  // every window crosses a bounded run.
  Bitmap24 b(120, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; x += 4) b.SetPixel(x + 1, y, kWhite);
  const Bitmap24 before = b;
  ASSERT_TRUE(RemoveLargeAreaAt(b, 61, 10, 20, 2));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool inside = x >= 40 && x <= 81 && y >= 10 && y <= 50;  // x - 21 .. x + 20
      if (!inside) {
        ASSERT_EQ(b.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
      } else {
        // The first white run of each row (column 41) is marked red at its
        // first and last column; the rest is black.
        ASSERT_EQ(b.Pixel(x, y), x == 41 ? kRed : 0u) << x << "," << y;
      }
    }
  // Near the image's end the window stops at the last column and row but
  // one.
  Bitmap24 c = before;
  for (int y = 0; y < 100; ++y) c.SetPixel(119, y, kWhite);
  ASSERT_TRUE(RemoveLargeAreaAt(c, 117, 90, 20, 2));
  for (int y = 90; y < 100; ++y) {
    // Columns 96 .. 118; the first run starts at 97.
    EXPECT_EQ(c.Pixel(97, y), y <= 98 ? kRed : kWhite) << y;
    EXPECT_EQ(c.Pixel(117, y), y <= 98 ? 0u : kWhite) << y;
    EXPECT_EQ(c.Pixel(119, y), kWhite) << y;
  }
  EXPECT_EQ(c.Pixel(95, 90), 0u);
  EXPECT_EQ(c.Pixel(93, 95), kWhite);
}

TEST(LargeAreaTest, ThresholdDecidesOnRowsWithABoundedRun) {
  // One row with a bounded run in the window; the others have none.
  const std::vector<std::string> rows = {
      "..........", ".###......", "..........", "..........", ".........."};
  struct Case { int64_t t; bool removed; };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{-1, true}}) {
    Bitmap24 b = Picture(rows);
    EXPECT_EQ(RemoveLargeAreaAt(b, 1, 1, 3, c.t), c.removed) << c.t;
  }
  // No bounded run at all (white to the window's end): rows = 0, so even a
  // threshold of 0 keeps the window.
  Bitmap24 open = Picture({"......", "..####", "......"});
  EXPECT_FALSE(RemoveLargeAreaAt(open, 2, 1, 10, 0));
  EXPECT_EQ(RemoveLargeAreas(open, 10, 0), 0);
}

TEST(LargeAreaTest, MatchesTheLiteralAlgorithmOnRandomImages) {
  std::mt19937 rng(20261212);
  const std::vector<int64_t> halfSizes = {-1000, -2, -1, 0, 1, 2, 3, 5, 8, 13, 99, 100, 150, 5000,
                                          int64_t(1) << 40};
  const std::vector<int64_t> thresholds = {-3, -1, 0, 1, 2, 3, 4, 5, 8, 30};
  std::uniform_int_distribution<int> side(1, 40);
  std::uniform_real_distribution<double> share(0.05, 0.7);
  int removedAny = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int w = side(rng), h = side(rng);
    const Bitmap24 image = RandomImage(rng, w, h, share(rng));
    const int64_t n = halfSizes[size_t(trial) % halfSizes.size()];
    const int64_t t = thresholds[size_t(trial / 3) % thresholds.size()];
    Bitmap24 literal = image, fast = image, stepwise = image;
    const int64_t expected = LiteralRemoval(literal, n, t);
    ASSERT_EQ(RemoveLargeAreas(fast, n, t), expected) << w << "x" << h << " n=" << n << " t=" << t;
    ASSERT_TRUE(fast == literal) << w << "x" << h << " n=" << n << " t=" << t;
    // The one-window routine, called pixel by pixel, is the same algorithm.
    int64_t count = 0;
    for (int y = 1; y <= h - 2; ++y)
      for (int x = 1; x <= w - 2; ++x)
        if (stepwise.ScanLine(y)[x * 3] == 255 && RemoveLargeAreaAt(stepwise, x, y, n, t)) ++count;
    ASSERT_EQ(count, expected);
    ASSERT_TRUE(stepwise == literal);
    removedAny += expected > 0;
  }
  EXPECT_GT(removedAny, 100);  // the cases do exercise the blanking

  // Larger images, where many windows overlap and blankings meet.
  std::uniform_int_distribution<int> bigSide(60, 120);
  std::uniform_int_distribution<int> half(2, 30), thr(-1, 40);
  for (int trial = 0; trial < 12; ++trial) {
    const int w = bigSide(rng), h = bigSide(rng);
    const Bitmap24 image = RandomImage(rng, w, h, share(rng));
    const int64_t n = half(rng), t = thr(rng);
    Bitmap24 literal = image, fast = image;
    ASSERT_EQ(RemoveLargeAreas(fast, n, t), LiteralRemoval(literal, n, t))
        << w << "x" << h << " n=" << n << " t=" << t;
    ASSERT_TRUE(fast == literal) << w << "x" << h << " n=" << n << " t=" << t;
  }
}

// With the largest half-size the record of the original allowed (99), the
// window test costs about 40,000 operations per white pixel; the fast
// removal takes time linear in the image. Two megapixels of speckle with
// large white blocks finish in well under the literal algorithm's minutes.
TEST(LargeAreaTest, LargeWindowsOnALargeImageRunInLinearTime) {
  std::mt19937 rng(7);
  Bitmap24 b = RandomImage(rng, 1500, 1400, 0.3);
  const auto start = std::chrono::steady_clock::now();
  const int64_t removed = RemoveLargeAreas(b, 99, 20);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(removed, 0);
  EXPECT_LT(seconds, 15.0);
}
