// Hough circle counter: a plain transcription of the counter (a float
// accumulator matrix per radius, votes through the midpoint circle, a full
// column-by-column scan, disks filled by the midpoint fill) is the reference
// for the counter on many edge maps; synthetic plates check the counts.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

void RefVote(TImageMatrix& acc, int cx, int cy, int r) {
  auto vote = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= acc.Width || y >= acc.Height) return;
    acc.Red(x, y) += 1;
    acc.Green(x, y) = acc.Blue(x, y) = acc.Red(x, y);
  };
  int f = 1 - r, ddx = 1, ddy = -2 * r, x = 0, y = r;
  vote(cx, cy + r);
  vote(cx, cy - r);
  vote(cx + r, cy);
  vote(cx - r, cy);
  while (x < y) {
    if (f >= 0) {
      y--;
      ddy += 2;
      f += ddy;
    }
    x++;
    ddx += 2;
    f += ddx;
    vote(cx + x, cy + y); vote(cx - x, cy + y); vote(cx + x, cy - y); vote(cx - x, cy - y);
    vote(cx + y, cy + x); vote(cx - y, cy + x); vote(cx + y, cy - x); vote(cx - y, cy - x);
  }
}

void RefStamp(TImageMatrix& m, int cx, int cy, int r, float value) {
  auto line = [&](int y, int x1, int x2) {
    for (int x = x1; x <= x2; ++x) m.SetPixel(x, y, value, 0, 0);
  };
  int X = r, Y = 0, e = 0, dx = 1 - 2 * r, dy = 0;
  while (X >= Y) {
    line(cy + Y, cx - X, cx + X);
    line(cy - Y, cx - X, cx + X);
    line(cy + X, cx - Y, cx + Y);
    line(cy - X, cx - Y, cx + Y);
    Y++;
    e += dy;
    dy += 2;
    if (2 * e + dx > 0) {
      X--;
      e += dx;
      dx += 2;
    }
  }
}

int RefCount(TImageMatrix& m, int minR, int maxR) {
  TImageMatrix c = m;
  if (minR < 1) minR = 2;
  if (maxR < 1) maxR = std::min(m.Width, m.Height) / 2;
  int count = 0;
  for (int r = maxR - 1; r > minR; --r) {
    TImageMatrix acc(m.Width, m.Height);
    for (int x = 0; x < m.Width; ++x)
      for (int y = 0; y < m.Height; ++y)
        if (c.Red(x, y) == 1.0f) RefVote(acc, x, y, r);
    for (int x = 0; x < m.Width; ++x)
      for (int y = 0; y < m.Height; ++y)
        if (acc.Red(x, y) > 2 * r && m.Red(x, y) < 1.0f) {
          RefStamp(m, x, y, r, 1);
          RefStamp(c, x, y, r, 0);
          ++count;
        }
  }
  return count;
}

// Edge map: rings of the given radii (thickness 1 or 2), random edge
// speckle and some non-edge values below 1.
TImageMatrix Rings(int w, int h, unsigned seed, int rings, int rmin, int rmax, double speckle) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  TImageMatrix m(w, h);
  for (size_t i = 0; i < m.Size(); ++i) {
    const float v = u(rng) < speckle ? 1.0f : float(int(u(rng) * 250) / 255.0);
    m.R[i] = v;
    m.G[i] = float(u(rng));
    m.B[i] = v;
  }
  for (int k = 0; k < rings; ++k) {
    const double cx = u(rng) * w, cy = u(rng) * h, r = rmin + u(rng) * (rmax - rmin);
    const double thick = 0.5 + (k % 2) * 0.5;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::fabs(std::hypot(x - cx, y - cy) - r) < thick) m.SetValue(x, y, 1.0f);
  }
  return m;
}

TEST(HoughTest, CounterMatchesPlainTranscription) {
  int total = 0;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    const int w = 20 + int(seed * 11 % 50), h = 18 + int(seed * 17 % 45);
    TImageMatrix a = Rings(w, h, seed, 1 + int(seed % 6), 3, 14, seed % 3 == 0 ? 0.03 : 0.002);
    TImageMatrix b = a;
    const int minR = int(seed % 5) - 1, maxR = seed % 7 == 0 ? 0 : 8 + int(seed % 13);
    const int got = TEffects::CountCircles(a, minR, maxR);
    const int want = RefCount(b, minR, maxR);
    EXPECT_EQ(got, want) << "seed " << seed;
    EXPECT_EQ(a.R, b.R) << "seed " << seed;
    EXPECT_EQ(a.G, b.G) << "seed " << seed;
    EXPECT_EQ(a.B, b.B) << "seed " << seed;
    total += got;
  }
  EXPECT_GT(total, 30);
}

TEST(HoughTest, DenseEdgeMapsAndWideRadiiMatchToo) {
  // Many edge pixels (counted cell by cell) and radii past 40 (counted edge
  // by edge), in one run.
  struct Case {
    int w, h, rings;
    double speckle;
    int minR, maxR;
  } cases[] = {{70, 60, 4, 0.15, 2, 20}, {90, 80, 3, 0.08, 30, 50}, {65, 130, 5, 0.2, 0, 0},
               {150, 40, 2, 0.05, 1, 45}, {33, 33, 2, 0.4, 2, 30}};
  unsigned seed = 100;
  for (const Case& c : cases) {
    TImageMatrix a = Rings(c.w, c.h, ++seed, c.rings, 4, 30, c.speckle);
    TImageMatrix b = a;
    EXPECT_EQ(TEffects::CountCircles(a, c.minR, c.maxR), RefCount(b, c.minR, c.maxR)) << c.w << "x" << c.h;
    EXPECT_EQ(a.R, b.R) << c.w << "x" << c.h;
  }
}

// Restores the vector voting when a test ends.
struct PlainVotes {
  explicit PlainVotes(bool plain) { TEffects::ForcePlainCircleVotes(plain); }
  ~PlainVotes() { TEffects::ForcePlainCircleVotes(false); }
};

TEST(HoughTest, PlainAndVectorVotingAgree) {
  // The vector kernel counts 512 cells of a row at a time: rows that end
  // just before, at and after a chunk, a chunk wider than the matrix, edges
  // close to every side, radii up to the largest it counts (160) and past
  // it. The plain path votes edge by edge. Both must give the plain
  // transcription's count and stamps.
  struct Case {
    int w, h, rings, ringMin, ringMax;
    double speckle;
    int minR, maxR;
  } cases[] = {{511, 40, 8, 4, 18, 0.10, 2, 20},   {512, 33, 6, 4, 15, 0.15, 3, 31},
               {513, 37, 6, 5, 16, 0.12, 0, 17},   {64, 300, 5, 3, 12, 0.20, 1, 9},
               {9, 9, 1, 2, 4, 0.50, 0, 0},        {700, 30, 4, 8, 14, 0.30, 10, 17},
               {140, 120, 6, 10, 50, 0.04, 15, 60}, {330, 330, 2, 120, 158, 0.004, 118, 170}};
  unsigned seed = 500;
  for (const Case& c : cases) {
    const TImageMatrix base = Rings(c.w, c.h, ++seed, c.rings, c.ringMin, c.ringMax, c.speckle);
    TImageMatrix ref = base;
    const int want = RefCount(ref, c.minR, c.maxR);
    for (bool plain : {false, true}) {
      PlainVotes votes(plain);
      TImageMatrix m = base;
      EXPECT_EQ(TEffects::CountCircles(m, c.minR, c.maxR), want) << c.w << "x" << c.h << " plain " << plain;
      EXPECT_EQ(m.R, ref.R) << c.w << "x" << c.h << " plain " << plain;
      EXPECT_EQ(m.G, ref.G) << c.w << "x" << c.h << " plain " << plain;
    }
  }
}

TEST(HoughTest, CountingInTheBitmapMatchesTheMatrixRoundTrip) {
  // Counting straight in a bitmap gives the count and the bitmap that
  // filling a matrix, counting and writing it back give: red 255 is an
  // edge, anything below is not (254 included), stamps are pure red.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    const int w = 30 + int(rng() % 200), h = 25 + int(rng() % 150);
    Bitmap24 bmp(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned k = rng() % 100;
        const uint8_t red = k < 6 ? 255 : k < 9 ? 254 : uint8_t(rng() % 254);
        bmp.SetPixel(x, y, Bitmap24::RGB(red, uint8_t(rng()), uint8_t(rng())));
      }
    for (int k = 0; k < 5; ++k) {
      const double cx = rng() % unsigned(w), cy = rng() % unsigned(h), r = 4 + rng() % 12;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (std::fabs(std::hypot(x - cx, y - cy) - r) < 0.6) bmp.SetPixel(x, y, Bitmap24::RGB(255, 40, 40));
    }
    const int minR = int(seed % 3), maxR = seed % 4 == 0 ? 0 : 18;
    for (bool plain : {false, true}) {
      PlainVotes votes(plain);
      Bitmap24 viaMatrix = bmp, inPlace = bmp;
      TImageMatrix m;
      m.LoadFromBitmap(viaMatrix);
      const int n = TEffects::CountCircles(m, minR, maxR);
      m.SaveToBitmap(viaMatrix);
      EXPECT_GT(n, 0) << "seed " << seed;
      EXPECT_EQ(TEffects::CountCirclesInBitmap(inPlace, minR, maxR), n) << "seed " << seed;
      EXPECT_TRUE(inPlace == viaMatrix) << "seed " << seed << " plain " << plain;
    }
  }
  Bitmap24 empty;
  EXPECT_EQ(TEffects::CountCirclesInBitmap(empty, 0, 0), 0);
}

TEST(HoughTest, MatrixOperationsMatchTheirDefinitions) {
  for (int r : {-2, 0, 1, 2, 3, 7, 12, 40}) {
    TImageMatrix a(30, 25), b(30, 25);
    for (auto [cx, cy] : {std::pair{15, 12}, {0, 0}, {29, 3}, {-5, 30}, {40, -9}}) {
      TEffects::VoteCircle(a, cx, cy, r);
      RefVote(b, cx, cy, r);
      TEffects::StampDisk(a, cx + 1, cy, r, 0.5f);
      RefStamp(b, cx + 1, cy, r, 0.5f);
    }
    EXPECT_EQ(a.R, b.R) << r;
    EXPECT_EQ(a.G, b.G) << r;
  }
  // Radius 1 fills the full 3 x 3 square.
  TImageMatrix m(5, 5);
  TEffects::StampDisk(m, 2, 2, 1, 1.0f);
  int filled = 0;
  for (float v : m.R) filled += v == 1.0f;
  EXPECT_EQ(filled, 9);
  EXPECT_EQ(m.Red(1, 1), 1.0f);
  // Votes outside are dropped; a vote sets all three planes.
  TImageMatrix acc(3, 3);
  TEffects::AddVote(acc, -1, 0);
  TEffects::AddVote(acc, 3, 0);
  TEffects::AddVote(acc, 1, 2);
  TEffects::AddVote(acc, 1, 2);
  EXPECT_EQ(acc.Red(1, 2), 2.0f);
  EXPECT_EQ(acc.Blue(1, 2), 2.0f);
  float sum = 0;
  for (float v : acc.R) sum += v;
  EXPECT_EQ(sum, 2.0f);
}

TEST(HoughTest, HugeDisksAndCirclesAreCheap) {
  // A disk that covers the whole matrix is filled whole; a circle that
  // misses it votes nowhere; neither walks billions of points.
  TImageMatrix m(20, 10), ref(20, 10);
  const auto t0 = std::chrono::steady_clock::now();
  TEffects::StampDisk(m, 5, 5, INT_MAX, 1.0f);
  TEffects::VoteCircle(m, 5, 5, INT_MAX);
  TEffects::StampDisk(m, INT_MIN, INT_MIN, 1000, 1.0f);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  for (float v : m.R) EXPECT_EQ(v, 1.0f);
  // Just large enough to cover: the same as the plain fill.
  for (int r = 15; r <= 30; ++r) {
    TImageMatrix a(20, 10), b(20, 10);
    TEffects::StampDisk(a, 3, 4, r, 1.0f);
    RefStamp(b, 3, 4, r, 1.0f);
    EXPECT_EQ(a.R, b.R) << r;
  }
}

// A single clean ring of radius 15 around (40, 35).
TImageMatrix OneRing(int r = 15) {
  TImageMatrix m(80, 70);
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 80; ++x)
      if (std::fabs(std::hypot(x - 40, y - 35) - r) < 0.5) m.SetValue(x, y, 1.0f);
  return m;
}

TEST(HoughTest, CleanCircleIsCountedOnceAndStamped) {
  TImageMatrix m = OneRing();
  EXPECT_EQ(TEffects::CountCircles(m, 10, 20), 1);
  // Found at the largest radius where some centre passes the vote limit; the
  // red disk covers the centre and the ring, green and blue are cleared.
  EXPECT_EQ(m.Red(40, 35), 1.0f);
  EXPECT_EQ(m.Green(40, 35), 0.0f);
  EXPECT_EQ(m.Red(55, 35), 1.0f);
  EXPECT_EQ(m.Red(0, 0), 0.0f);
  TImageMatrix again = OneRing();
  TImageMatrix ref = again;
  EXPECT_EQ(TEffects::CountCircles(again, 10, 20), RefCount(ref, 10, 20));
  EXPECT_EQ(again.R, ref.R);
}

TEST(HoughTest, RadiusLimits) {
  // Radii tried are maxR - 1 down to minR + 1: a ring of radius 15 is not
  // found when 15 and its neighbours are outside that range.
  for (auto [minR, maxR, found] : {std::tuple{14, 20, true}, {10, 14, false}, {15, 30, false},
                                   {13, 16, true}, {15, 17, false}, {14, 16, true}}) {
    TImageMatrix m = OneRing();
    EXPECT_EQ(TEffects::CountCircles(m, minR, maxR), found ? 1 : 0) << minR << ".." << maxR;
  }
  // maxR <= minR + 1 tries nothing and changes nothing, as does a matrix
  // without edge pixels.
  for (auto [minR, maxR] : {std::pair{10, 11}, {10, 10}, {30, 5}, {INT_MAX, INT_MAX}, {INT_MAX - 1, 1}}) {
    TImageMatrix m = OneRing();
    const TImageMatrix before = m;
    EXPECT_EQ(TEffects::CountCircles(m, minR, maxR), 0);
    EXPECT_EQ(m.R, before.R);
  }
  TImageMatrix dark(50, 40);
  for (float& v : dark.R) v = 0.999f;
  const TImageMatrix before = dark;
  EXPECT_EQ(TEffects::CountCircles(dark, 0, 0), 0);
  EXPECT_EQ(dark.R, before.R);
  // A minimum below 1 becomes 2, and a maximum below 1 half the smaller side
  // (35 here): the same as the plain transcription with those values.
  for (auto [minR, maxR] : {std::pair{0, 20}, {-7, 0}, {12, -1}}) {
    TImageMatrix a = OneRing(), b = OneRing();
    EXPECT_EQ(TEffects::CountCircles(a, minR, maxR), RefCount(b, minR, maxR));
    EXPECT_EQ(a.R, b.R);
  }
  TImageMatrix small = OneRing(2);
  TImageMatrix smallRef = small;
  EXPECT_EQ(TEffects::CountCircles(small, 0, 6), RefCount(smallRef, 2, 6));
  // Empty matrices.
  TImageMatrix empty;
  EXPECT_EQ(TEffects::CountCircles(empty, 0, 0), 0);
  EXPECT_EQ(TEffects::CountCircles(empty, 2, 50), 0);
}

TEST(HoughTest, HugeMaximumRadiusGivesTheSameResultQuickly) {
  // Radii wider than the diagonal collect no vote; the counter skips them.
  TImageMatrix base = Rings(40, 30, 99, 3, 4, 12, 0.01);
  TImageMatrix ref = base;
  const int want = RefCount(ref, 2, 120);
  for (int maxR : {120, 1000000, INT_MAX}) {
    TImageMatrix m = base;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(TEffects::CountCircles(m, 2, maxR), want) << maxR;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(m.R, ref.R);
  }
}

// A synthetic plate: bright disks of known radii on a noisy darker
// background, through the application's pipeline (Canny with gray and blur,
// then the counter).
struct Disk {
  int x, y, r;
};

Bitmap24 Plate(int w, int h, const std::vector<Disk>& disks, unsigned seed) {
  std::mt19937 rng(seed);
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 70 + int(rng() % 21) - 10;
      for (const Disk& d : disks) {
        const double dist = std::hypot(x - d.x, y - d.y);
        if (dist <= d.r - 0.5) v = 200 + int(rng() % 11) - 5;
        else if (dist < d.r + 0.5) v = 135;  // soft rim, as in a photograph
      }
      bmp.SetPixel(x, y, Bitmap24::RGB(uint8_t(v), uint8_t(v), uint8_t(v)));
    }
  return bmp;
}

int CountPlate(const Bitmap24& plate, int minR, int maxR) {
  TEffects fx;
  Bitmap24 edges;
  fx.DetectCannyEdgesGray(plate, edges, 0.95f, 0.5f);
  TImageMatrix m;
  TEffects::BitmapToMatrix(edges, m);
  return TEffects::CountCircles(m, minR, maxR);
}

TEST(HoughTest, SyntheticPlatesCountSeparatedColonies) {
  const std::vector<Disk> separated = {{30, 30, 8},  {80, 28, 10}, {140, 35, 12}, {35, 90, 9},
                                       {95, 100, 11}, {150, 95, 8}, {40, 150, 12}, {100, 155, 10},
                                       {160, 160, 9}};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const Bitmap24 plate = Plate(190, 190, separated, seed);
    EXPECT_EQ(CountPlate(plate, 5, 16), int(separated.size())) << "seed " << seed;
  }
  // Two touching pairs beside separated colonies: each touching pair counts
  // as one or two, never more.
  std::vector<Disk> touching = separated;
  touching.push_back({60, 60, 9});
  touching.push_back({78, 60, 9});
  touching.push_back({125, 130, 8});
  touching.push_back({125, 146, 8});
  for (unsigned seed = 7; seed <= 10; ++seed) {
    const int n = CountPlate(Plate(190, 190, touching, seed), 5, 16);
    EXPECT_GE(n, int(separated.size()) + 2) << "seed " << seed;
    EXPECT_LE(n, int(touching.size())) << "seed " << seed;
  }
}

}  // namespace
