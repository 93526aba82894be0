// Canny edge detection: a plain transcription of the steps (atan for the
// sectors, every sum in kernel order, linking by repeated sweeps) serves as
// the reference for the pipeline on many images; small synthetic images
// check the behaviour itself.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

// Mirrors the five fields a run sets on TEffects. RefNormalise writes maxv, minv and range on each
// call, so after RefCanny they describe the suppressed plane, the second one normalised.
struct RefResult {
  std::vector<uint8_t> edges;  // 0 or 1, row-major
  float high = 0, low = 0, maxv = 0, minv = 0, range = 0;
};

using Plane = std::vector<std::vector<float>>;  // [x][y]

// Planes are indexed [x][y], the reverse of the bitmap's row order, and start all zero.
Plane NewPlane(int w, int h) { return Plane(size_t(w), std::vector<float>(size_t(h), 0.0f)); }

// Copies each inner neighbour outward, first the columns and then the rows, so a corner gets its
// diagonal inner value: p[0][0] ends as p[1][1]. Needs w and h of at least 2, since it reads p[w -
// 2] and p[x][h - 2].
void RefBorder(Plane& p, int w, int h) {
  for (int y = 0; y < h; ++y) {
    p[0][y] = p[1][y];
    p[w - 1][y] = p[w - 2][y];
  }
  for (int x = 0; x < w; ++x) {
    p[x][0] = p[x][1];
    p[x][h - 1] = p[x][h - 2];
  }
}

// Range is taken in double and kept as float. Zero or negative becomes 1: a flat plane, or the
// -1e9 / 1e9 seeds left when there is no interior. Every value then maps to (v - min) / range.
void RefNormalise(Plane& p, int w, int h, float mx, float mn, RefResult& r) {
  r.maxv = mx;
  r.minv = mn;
  r.range = float(double(mx) - double(mn));
  if (r.range <= 0) r.range = 1;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) p[x][y] = float((double(p[x][y]) - r.minv) / r.range);
}

// Recomputes the pipeline in double: red channel or blurred gray, Sobel with atan sectors, strict
// suppression, 64-bin thresholds on the normalised magnitudes, and linking by full sweeps. Its
// sums run in kernel order, so the pipeline's floats can be compared exactly.
RefResult RefCanny(const Bitmap24& bmp, float fraction, float ratio, bool grayBlur) {
  const int w = bmp.Width(), h = bmp.Height();
  TImageMatrix m;
  m.LoadFromBitmap(bmp);
  Plane img = NewPlane(w, h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      img[x][y] = m.Red(x, y);
      if (grayBlur)
        img[x][y] = float(0.2989 * m.Red(x, y) + 0.587 * m.Green(x, y) + 0.114 * m.Blue(x, y));
    }
  if (grayBlur) {
    // The weights sum to 159. Near the border only the weights inside the image are summed and
    // divided by. At corner (0, 0), for example, 15+12+5+12+9+4+5+4+2 = 68.
    static const int k[5][5] = {{2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5}, {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};
    Plane t = NewPlane(w, h);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        double sum = 0;
        int wsum = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
              sum += k[dy + 2][dx + 2] * double(img[x + dx][y + dy]);
              wsum += k[dy + 2][dx + 2];
            }
        t[x][y] = float(sum / wsum);
      }
    img = t;
  }
  RefResult r;
  Plane mag = NewPlane(w, h), dir = NewPlane(w, h);
  double mx = -1e9, mn = 1e9;
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      const auto& P = img;
      // gx is the right column minus the left, weighted 1, 2, 1. gy is the row below minus the row
      // above.
      const double gx = double(P[x + 1][y - 1]) + 2.0 * P[x + 1][y] + P[x + 1][y + 1] - P[x - 1][y - 1] -
                        2.0 * P[x - 1][y] - P[x - 1][y + 1];
      const double gy = double(P[x - 1][y + 1]) + 2.0 * P[x][y + 1] + P[x + 1][y + 1] - P[x - 1][y - 1] -
                        2.0 * P[x][y - 1] - P[x + 1][y - 1];
      mag[x][y] = float(std::sqrt(gx * gx + gy * gy));
      int s;
      // A near-zero gx decides the sector without the quotient: 2, or 0 when gy is near zero too.
      // Otherwise the angle in degrees picks it. Example: gx = gy = 1 gives 45 degrees, sector 1.
      if (std::fabs(gx) < 0.0001) {
        s = std::fabs(gy) < 0.0001 ? 0 : 2;
      } else {
        const double a = std::atan(gy / gx) * 180.0 / M_PI;
        if (a > -22.5 && a <= 22.5) s = 0;
        else if (a > 22.5 && a <= 67.5) s = 1;
        else if (a > -67.5 && a <= -22.5) s = 3;
        else s = 2;
      }
      dir[x][y] = float(s);
      // Extremes cover interior magnitudes only; the border copied next adds no new values.
      mx = std::max(mx, double(mag[x][y]));
      mn = std::min(mn, double(mag[x][y]));
    }
  RefBorder(mag, w, h);
  RefNormalise(mag, w, h, float(mx), float(mn), r);
  Plane sup = NewPlane(w, h);
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x) {
      int x1, y1, x2, y2;
      // Neighbours along the sector: 0 horizontal, 1 up-left and down-right, 2 vertical, 3
      // up-right and down-left.
      switch (int(dir[x][y])) {
        case 0: x1 = x - 1; y1 = y; x2 = x + 1; y2 = y; break;
        case 1: x1 = x - 1; y1 = y - 1; x2 = x + 1; y2 = y + 1; break;
        case 2: x1 = x; y1 = y - 1; x2 = x; y2 = y + 1; break;
        default: x1 = x + 1; y1 = y - 1; x2 = x - 1; y2 = y + 1; break;
      }
      const float v = mag[x][y];
      // Strict on both sides, so two equal peaks side by side are both dropped.
      sup[x][y] = v > mag[x1][y1] && v > mag[x2][y2] ? v : 0.0f;
    }
  RefBorder(sup, w, h);
  mx = -1e9;
  mn = 1e9;
  // These extremes run over the whole plane, border included, and the normalisation below
  // overwrites r's first values.
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      mx = std::max(mx, double(sup[x][y]));
      mn = std::min(mn, double(sup[x][y]));
    }
  RefNormalise(sup, w, h, float(mx), float(mn), r);
  // Thresholds from the normalised gradient magnitudes.
  float tmx = -1e9f, tmn = 1e9f;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      tmx = std::max(tmx, mag[x][y]);
      tmn = std::min(tmn, mag[x][y]);
    }
  if (tmx > tmn) {
    int bins[64] = {};
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        // The maximum gives exactly 64 and is clamped into bin 63.
        int b = int(std::floor((double(mag[x][y]) - tmn) / (double(tmx) - tmn) * 64));
        ++bins[std::min(b, 63)];
      }
    int i = 64, run = 0;
    for (int b = 0; b < 64; ++b) {
      run += bins[b];
      // Takes the first bin whose running count exceeds fraction × w × h. Example: 100 values at
      // fraction 0.9 stop where the count passes 90. If no bin passes, as at fraction 1, i stays
      // 64 and high equals the whole range.
      if (run > double(fraction) * w * h) {
        i = b;
        break;
      }
    }
    // When tmx equals tmn (a flat plane) this block is skipped and both thresholds stay 0.
    r.high = float((double(tmx) - tmn) / 64 * i);
    r.low = float(double(r.high) * ratio);
  }
  // Linking by sweeps until nothing changes.
  std::vector<std::vector<int>> e(size_t(w), std::vector<int>(size_t(h), 0));
  // Strong seeds are interior pixels strictly above high. A pixel exactly at high is neither
  // strong nor weak.
  for (int x = 1; x <= w - 2; ++x)
    for (int y = 1; y <= h - 2; ++y)
      if (sup[x][y] > r.high) e[x][y] = 1;
  for (bool changed = true; changed;) {
    changed = false;
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y) {
        // Weak means strictly between low and high. Border pixels are visited as well, since sup's
        // border was copied.
        if (e[x][y] || !(sup[x][y] > r.low && sup[x][y] < r.high)) continue;
        // The outer condition stops the dx loop once a neighbour has marked the pixel; the break
        // only leaves the dy loop.
        for (int dx = -1; dx <= 1 && !e[x][y]; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h && e[x + dx][y + dy]) {
              e[x][y] = 1;
              changed = true;
              break;
            }
      }
  }
  // Border edges are copied from inner neighbours, columns then rows, overwriting anything linking
  // marked there.
  for (int y = 0; y < h; ++y) {
    e[0][y] = e[1][y];
    e[w - 1][y] = e[w - 2][y];
  }
  for (int x = 0; x < w; ++x) {
    e[x][0] = e[x][1];
    e[x][h - 1] = e[x][h - 2];
  }
  r.edges.resize(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.edges[size_t(y) * w + x] = uint8_t(e[x][y]);
  return r;
}

std::vector<uint8_t> EdgesOf(const Bitmap24& out) {
  std::vector<uint8_t> e;
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      const uint32_t p = out.Pixel(x, y);
      // Each output pixel must be black or white; white counts as an edge.
      EXPECT_TRUE(p == 0 || p == 0xFFFFFF);
      e.push_back(p == 0xFFFFFF);
    }
  return e;
}

// Blobs, ramps and noise: gradients in every direction and of every size.
Bitmap24 Scene(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  struct Blob { double x, y, r; int v; };
  std::vector<Blob> blobs;
  // Later blobs overwrite earlier ones where they overlap.
  for (int i = 0; i < 6; ++i) blobs.push_back({u(rng) * w, u(rng) * h, 2 + u(rng) * w / 4, int(u(rng) * 255)});
  // Noise amplitude is 0, 8, 16 or 24 by seed; at 0 no random draw is made.
  const int noise = int(seed % 4) * 8;
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The base is a horizontal ramp from 40 toward 100.
      int v = int(40 + 60.0 * x / w);
      for (const Blob& b : blobs)
        if (std::hypot(x - b.x, y - b.y) < b.r) v = b.v;
      auto ch = [&](int d) { return uint8_t(std::clamp(v + d + (noise ? int(rng() % noise) : 0), 0, 255)); };
      bmp.SetPixel(x, y, Bitmap24::RGB(ch(0), ch(15), ch(-20)));
    }
  return bmp;
}

TEST(CannyTest, PipelineMatchesPlainStepsOnManyImages) {
  struct Params { float fraction, ratio; } params[] = {{0.9f, 0.5f}, {0.7f, 0.3f}, {0.95f, 0.0f}, {0.5f, 0.9f}};
  int compared = 0, edgesSeen = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    // Sizes run from 3 to 47 wide and 3 to 39 high. Seed 1, for example, gives 10 x 16.
    const int w = 3 + int(seed * 7 % 45), h = 3 + int(seed * 13 % 37);
    const Bitmap24 bmp = Scene(w, h, seed);
    for (const Params& p : params)
      for (bool gray : {true, false}) {
        TEffects fx;
        Bitmap24 out;
        if (gray) fx.DetectCannyEdgesGray(bmp, out, p.fraction, p.ratio);
        else fx.DetectCannyEdges(bmp, out, p.fraction, p.ratio);
        const RefResult ref = RefCanny(bmp, p.fraction, p.ratio, gray);
        ASSERT_EQ(out.Width(), w);
        ASSERT_EQ(out.Height(), h);
        const auto got = EdgesOf(out);
        EXPECT_EQ(fx.HighThreshold, ref.high);
        EXPECT_EQ(fx.MaxValue, ref.maxv);
        ASSERT_EQ(got, ref.edges) << "seed " << seed << " gray " << gray << " f " << p.fraction;
        EXPECT_EQ(fx.HighThreshold, ref.high);
        EXPECT_EQ(fx.LowThreshold, ref.low);
        EXPECT_EQ(fx.MaxValue, ref.maxv);
        EXPECT_EQ(fx.MinValue, ref.minv);
        EXPECT_EQ(fx.ValueRange, ref.range);
        ++compared;
        for (uint8_t v : got) edgesSeen += v;
      }
  }
  // On average more than five edge pixels per comparison.
  EXPECT_GT(edgesSeen, compared * 5);  // the comparisons were not all on black maps
}

TEST(CannyTest, StepOperationsGiveThePipelineResult) {
  const Bitmap24 bmp = Scene(31, 23, 77);
  TEffects a, b;
  Bitmap24 out;
  a.DetectCannyEdgesGray(bmp, out, 0.8f, 0.4f);

  // Runs the pipeline's steps in order by hand. The result must equal DetectCannyEdgesGray's, with
  // thresholds taken after suppression.
  TImageMatrix img, mag, dir, sup, edges;
  TEffects::BitmapToMatrix(bmp, img);
  TEffects::MatrixToGray(img);
  EXPECT_EQ(img.R, img.G);
  TEffects::MatrixGaussian(img);
  EXPECT_EQ(img.R, img.B);
  b.CannyGradient(img, mag, dir);
  for (float d : dir.R) EXPECT_TRUE(d == 0 || d == 1 || d == 2 || d == 3);
  b.CannySuppress(sup, mag, dir);
  b.CannyThresholds(mag, 0.8f, 0.4f);
  b.CannyHysteresis(sup, edges);
  Bitmap24 out2;
  TEffects::MatrixToBitmap(edges, out2);
  EXPECT_EQ(out2, out);
  EXPECT_EQ(b.HighThreshold, a.HighThreshold);
  EXPECT_EQ(b.LowThreshold, a.LowThreshold);
  EXPECT_EQ(b.MaxValue, a.MaxValue);
  EXPECT_EQ(b.ValueRange, a.ValueRange);
}

TEST(CannyTest, SquareGivesItsOutline) {
  // A white square with a mid-gray rim (columns 11 and 28, rows 9 and 30),
  // as a photographed edge looks: the gradient peaks on the rim. (A hard
  // step has two equal peaks beside it, and strict suppression drops both.)
  Bitmap24 bmp(40, 40);
  // Per the comment above, this gives a gray rim on columns 11 and 28 and rows 9 and 30, with
  // white inside it.
  bmp.FillRect(11, 9, 29, 31, Bitmap24::RGB(128, 128, 128));
  bmp.FillRect(12, 10, 28, 30, 0xFFFFFF);
  TEffects fx;
  Bitmap24 out;
  fx.DetectCannyEdgesGray(bmp, out, 0.9f, 0.5f);
  int onOutline = 0, far = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      if (out.Pixel(x, y) == 0) continue;
      // An edge counts as on the outline only within one pixel of a rim line and inside its span.
      const int dx = std::min(std::abs(x - 11), std::abs(x - 28)), dy = std::min(std::abs(y - 9), std::abs(y - 30));
      const bool nearSide = (dx <= 1 && y >= 8 && y <= 31) || (dy <= 1 && x >= 10 && x <= 29);
      (nearSide ? onOutline : far)++;
    }
  EXPECT_EQ(far, 0);
  // The middle of every side is an edge, and the inside is not.
  for (auto [x, y] : {std::pair{20, 9}, {20, 30}, {11, 20}, {28, 20}, {15, 9}, {11, 14}})
    EXPECT_EQ(out.Pixel(x, y), 0xFFFFFFu) << x << "," << y;
  EXPECT_EQ(out.Pixel(20, 20), 0u);
  EXPECT_EQ(out.Pixel(20, 11), 0u);
  EXPECT_GT(onOutline, 4 * 14);
}

TEST(CannyTest, SmallerOutputGetsTheOverlap) {
  const Bitmap24 bmp = Scene(30, 24, 5);
  TEffects fx;
  Bitmap24 full;
  fx.DetectCannyEdgesGray(bmp, full, 0.8f, 0.3f);
  // Rows 24 to 29 lie past the image and must keep the blue fill; columns past 17 are simply cut
  // off.
  Bitmap24 small(17, 30);  // narrower, taller
  small.Fill(0x0000FF);
  fx.DetectCannyEdgesGray(bmp, small, 0.8f, 0.3f);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 17; ++x)
      ASSERT_EQ(small.Pixel(x, y), y < 24 ? full.Pixel(x, y) : 0x0000FFu) << x << "," << y;
}

TEST(CannyTest, StepWithoutBlurHasNoEdge) {
  // Both columns beside the step have the same magnitude, and suppression
  // keeps only strict maxima.
  Bitmap24 bmp(10, 6);
  // White from column 5, so columns 4 and 5 see the same step and tie in suppression.
  bmp.FillRect(5, 0, 10, 6, 0xFFFFFF);
  TEffects fx;
  Bitmap24 out;
  fx.DetectCannyEdges(bmp, out, 0.5f, 0.5f);
  EXPECT_EQ(out, Bitmap24(10, 6));
}

TEST(CannyTest, FractionOneFindsNothing) {
  const Bitmap24 bmp = Scene(30, 30, 3);
  TEffects fx;
  Bitmap24 out;
  fx.DetectCannyEdgesGray(bmp, out, 1.0f, 0.5f);
  EXPECT_EQ(out, Bitmap24(30, 30));
  // Normalised magnitudes span 0 to 1, so i = 64 gives high = 1, and no suppressed value exceeds
  // it.
  EXPECT_FLOAT_EQ(fx.HighThreshold, 1.0f);  // mx - mn of the normalised magnitudes
  EXPECT_FLOAT_EQ(fx.LowThreshold, fx.HighThreshold * 0.5f);
}

TEST(CannyTest, TinyAndFlatImagesGiveBlackMaps) {
  for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {2, 2}, {1, 7}, {7, 2}, {2, 9}, {3, 3}}) {
    Bitmap24 bmp(w, h);
    bmp.Fill(0xFFFFFF);
    if (w > 1 && h > 1) bmp.SetPixel(w / 2, h / 2, 0);
    TEffects fx;
    Bitmap24 out;
    fx.DetectCannyEdgesGray(bmp, out, 0.5f, 0.5f);
    EXPECT_EQ(out.Width(), w);
    EXPECT_EQ(out.Height(), h);
    // Under 3 in either dimension there is no interior, so nothing is scanned and the range falls
    // back to 1.
    if (w < 3 || h < 3) {
      EXPECT_EQ(out, Bitmap24(w, h)) << w << "x" << h;
      EXPECT_EQ(fx.ValueRange, 1.0f);
    }
    // In place, the same.
    Bitmap24 same = bmp;
    // The same bitmap serves as input and output; only its width is checked.
    fx.DetectCannyEdges(same, same, 0.5f, 0.5f);
    EXPECT_EQ(same.Width(), w);
  }
  // A flat image: every magnitude equal, no threshold stands out.
  Bitmap24 flat(20, 12);
  flat.Fill(Bitmap24::RGB(120, 40, 200));
  Bitmap24 out(20, 12);
  out.Fill(0x123456);
  TEffects fx;
  fx.DetectCannyEdgesGray(flat, out, 0.3f, 0.1f);
  // The pre-filled output is overwritten with black.
  EXPECT_EQ(out, Bitmap24(20, 12));
  EXPECT_EQ(fx.HighThreshold, 0.0f);
  EXPECT_EQ(fx.LowThreshold, 0.0f);
  EXPECT_EQ(fx.ValueRange, 1.0f);
}

// A suppressed-magnitude matrix from rows of values.
TImageMatrix Sup(const std::vector<std::vector<float>>& rows) {
  // Width is taken from the first row; every row must be at least that long.
  TImageMatrix m(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x) m.SetValue(x, y, rows[y][x]);
  return m;
}

TEST(CannyTest, HysteresisLinksWeakRidgesToStrongOnes) {
  TEffects fx;
  fx.HighThreshold = 0.5f;
  fx.LowThreshold = 0.2f;
  // Row 2: a strong pixel at x = 8 and a weak ridge running left from it
  // (touching it only at its far end); row 5: a lone weak ridge; row 7: a
  // weak ridge cut off by a pixel exactly at the high threshold.
  const TImageMatrix sup = Sup({
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, .3f, .3f, .3f, .3f, .3f, .3f, .3f, .9f, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, .25f, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, .4f, .4f, .4f, .4f, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, .3f, .3f, .5f, .9f, .2f, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  });
  TImageMatrix edges;
  fx.CannyHysteresis(sup, edges);
  auto at = [&](int x, int y) { return edges.Red(x, y); };
  for (int x = 1; x <= 8; ++x) EXPECT_EQ(at(x, 2), 1.0f) << x;
  EXPECT_EQ(at(9, 3), 1.0f);  // diagonal neighbour
  EXPECT_EQ(at(0, 2), 1.0f);  // border copied from its inner neighbour
  for (int x = 1; x <= 4; ++x) EXPECT_EQ(at(x, 5), 0.0f) << x;
  EXPECT_EQ(at(4, 7), 1.0f);
  // 0.5 equals high, so it neither seeds nor passes a link, and it cuts x = 1..3 off from the 0.9
  // at x = 4.
  EXPECT_EQ(at(3, 7), 0.0f);  // equal to the high threshold: neither
  EXPECT_EQ(at(2, 7), 0.0f);
  EXPECT_EQ(at(5, 7), 0.0f);  // equal to the low threshold: not weak
  // The edge value is written to green as well as red.
  EXPECT_EQ(edges.Green(8, 2), 1.0f);
}

TEST(CannyTest, LongWeakChainNeedsNoDeepCalls) {
  // A weak path that snakes through a 1000 x 1000 image (half a million
  // pixels) with the one strong pixel at its far end.
  const int n = 1000;
  TImageMatrix sup(n, n);
  // Full weak rows on odd y. Each even row has one linking pixel, alternating between the right
  // end and the left end, so the path is one chain of about half a million pixels.
  for (int y = 1; y < n - 1; y += 2) {
    for (int x = 1; x < n - 1; ++x) sup.SetValue(x, y, 0.3f);
    const int link = (y / 2) % 2 == 0 ? n - 2 : 1;
    if (y + 1 < n - 1) sup.SetValue(link, y + 1, 0.3f);
  }
  // Row 997 is the last weak row, so the strong pixel sits at the chain's far end from (1, 1).
  sup.SetValue(1, n - 3, 0.9f);
  TEffects fx;
  fx.HighThreshold = 0.5f;
  fx.LowThreshold = 0.1f;
  TImageMatrix edges;
  fx.CannyHysteresis(sup, edges);
  EXPECT_EQ(edges.Red(1, 1), 1.0f);
  EXPECT_EQ(edges.Red(500, 501), 1.0f);
  // Row 500 links only at x = 1, so its middle stays unmarked.
  EXPECT_EQ(edges.Red(500, 500), 0.0f);
}

}  // namespace
