// Canny edge detection on the float image matrix: gray, 5 x 5 Gaussian,
// Sobel gradient with four direction sectors, non-maximum suppression,
// thresholds from a 64-bin histogram and hysteresis by linking weak pixels
// to strong ones.
//
// The full pipeline works on single planes (only the red plane of the image
// takes part) and keeps the sector in bytes; the step operations on
// matrices run the same plane code, so both give the same values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

constexpr double kGrayR = 0.2989, kGrayG = 0.587, kGrayB = 0.114;

// ---- Direction sectors ------------------------------------------------------
//
// The sector of a gradient comes from a = atan(gy / gx) * 180 / pi compared
// with +-22.5 and +-67.5 degrees. atan is monotonic, so each comparison
// a <= c is the same as t <= T(c), T(c) being the largest double t with
// atan(t) * 180 / pi <= c. The four limits are found once by bisection over
// the doubles, which spares an atan per pixel and gives the same sectors.

double AngleOf(double t) { return std::atan(t) * 180.0 / M_PI; }

// Doubles mapped to integers in the same order.
int64_t OrderedKey(double d) {
  int64_t i;
  std::memcpy(&i, &d, sizeof i);
  return i >= 0 ? i : std::numeric_limits<int64_t>::min() - i;
}
double FromOrderedKey(int64_t k) {
  const int64_t i = k >= 0 ? k : std::numeric_limits<int64_t>::min() - k;
  double d;
  std::memcpy(&d, &i, sizeof d);
  return d;
}

double LargestAtOrBelow(double degrees) {
  int64_t lo = OrderedKey(-1e300), hi = OrderedKey(1e300);  // AngleOf(lo) <= c < AngleOf(hi)
  while (uint64_t(hi) - uint64_t(lo) > 1) {
    const int64_t mid = lo + int64_t((uint64_t(hi) - uint64_t(lo)) / 2);
    if (AngleOf(FromOrderedKey(mid)) <= degrees) lo = mid;
    else hi = mid;
  }
  return FromOrderedKey(lo);
}

struct SectorLimits {
  double m675, m225, p225, p675;
};

const SectorLimits& Limits() {
  static const SectorLimits limits{LargestAtOrBelow(-67.5), LargestAtOrBelow(-22.5),
                                   LargestAtOrBelow(22.5), LargestAtOrBelow(67.5)};
  return limits;
}

// Sector for the number of limits t lies at or below (0 .. 4).
constexpr uint8_t kSectorByRank[5] = {2, 1, 0, 3, 2};

inline uint8_t SectorOf(double gx, double gy, const SectorLimits& L) {
  const bool flatX = std::fabs(gx) < 0.0001;
  // Written without branches: on photographs the sectors change from pixel
  // to pixel and cannot be predicted.
  const double t = gy / (flatX ? 1.0 : gx);
  const int rank = int(t <= L.m675) + int(t <= L.m225) + int(t <= L.p225) + int(t <= L.p675);
  const uint8_t flat = std::fabs(gy) < 0.0001 ? 0 : 2;
  return flatX ? flat : kSectorByRank[rank];
}

template <class T> std::unique_ptr<T[]> Uninitialised(size_t n) { return std::unique_ptr<T[]>(new T[n]); }

// ---- Plane steps --------------------------------------------------------------

// Copies the border from the inner neighbours: for every row, column 0 takes
// column 1 and column W - 1 takes column W - 2; then, for every column,
// row 0 takes row 1 and row H - 1 takes row H - 2. Needs W, H >= 3.
template <class T> void CopyBorder(T* p, int w, int h) {
  for (int y = 0; y < h; ++y) {
    T* row = p + size_t(y) * w;
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  }
  std::memcpy(p, p + w, sizeof(T) * size_t(w));
  std::memcpy(p + size_t(h - 1) * w, p + size_t(h - 2) * w, sizeof(T) * size_t(w));
}

// (v - min) / range for every value, range = max - min or 1 when that is
// not positive; the three values go to the object's fields.
void Normalise(float* p, size_t n, float mx, float mn, float& maxOut, float& minOut, float& rangeOut) {
  maxOut = mx;
  minOut = mn;
  float range = float(double(mx) - double(mn));
  if (!(range > 0.0f)) range = 1.0f;
  rangeOut = range;
  const double dmn = mn, drange = range;
  for (size_t i = 0; i < n; ++i) p[i] = float((double(p[i]) - dmn) / drange);
}

// 5 x 5 Gaussian of src into dst; near the border only the weights of cells
// inside the image count.
void GaussianPlane(const float* src, float* dst, int w, int h) {
  static const int kernel[5][5] = {{2, 4, 5, 4, 2},
                                   {4, 9, 12, 9, 4},
                                   {5, 12, 15, 12, 5},
                                   {4, 9, 12, 9, 4},
                                   {2, 4, 5, 4, 2}};
  auto general = [&](int x, int y) {
    double sum = 0.0;
    int weights = 0;
    for (int dy = -2; dy <= 2; ++dy) {
      const int yy = y + dy;
      if (yy < 0 || yy >= h) continue;
      for (int dx = -2; dx <= 2; ++dx) {
        const int xx = x + dx;
        if (xx < 0 || xx >= w) continue;
        const int k = kernel[dy + 2][dx + 2];
        weights += k;
        sum += k * double(src[size_t(yy) * w + xx]);
      }
    }
    dst[size_t(y) * w + x] = float(sum / weights);
  };
  if (w < 5 || h < 5) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) general(x, y);
    return;
  }
  // Interior: the kernel's rows are three distinct row kernels; horizontal
  // sums per row, then a vertical combination. Sums of products of these
  // floats with small integers are exact in double, so the grouping does not
  // change any result.
  std::vector<double> h1(size_t(w) * 5), h2(size_t(w) * 5), h3(size_t(w) * 5);
  auto rowSums = [&](int y) {
    const float* s = src + size_t(y) * w;
    const size_t slot = size_t(y % 5) * w;
    double* a = h1.data() + slot;
    double* b = h2.data() + slot;
    double* c = h3.data() + slot;
    for (int x = 2; x < w - 2; ++x) {
      const double v0 = s[x - 2], v1 = s[x - 1], v2 = s[x], v3 = s[x + 1], v4 = s[x + 2];
      a[x] = 2 * (v0 + v4) + 4 * (v1 + v3) + 5 * v2;
      b[x] = 4 * (v0 + v4) + 9 * (v1 + v3) + 12 * v2;
      c[x] = 5 * (v0 + v4) + 12 * (v1 + v3) + 15 * v2;
    }
  };
  for (int y = 0; y < 4; ++y) rowSums(y);
  for (int y = 2; y < h - 2; ++y) {
    rowSums(y + 2);
    const double* r0 = h1.data() + size_t((y - 2) % 5) * w;
    const double* r1 = h2.data() + size_t((y - 1) % 5) * w;
    const double* r2 = h3.data() + size_t(y % 5) * w;
    const double* r3 = h2.data() + size_t((y + 1) % 5) * w;
    const double* r4 = h1.data() + size_t((y + 2) % 5) * w;
    float* d = dst + size_t(y) * w;
    for (int x = 2; x < w - 2; ++x) d[x] = float((r0[x] + r1[x] + r2[x] + r3[x] + r4[x]) / 159.0);
  }
  for (int y = 0; y < h; ++y) {
    if (y < 2 || y >= h - 2) {
      for (int x = 0; x < w; ++x) general(x, y);
    } else {
      general(0, y);
      general(1, y);
      general(w - 2, y);
      general(w - 1, y);
    }
  }
}

// Sobel gradient of the interior into mag (raw magnitudes) and dir
// (sectors); returns the interior maximum and minimum. Needs W, H >= 3.
void GradientPlane(const float* p, float* mag, uint8_t* dir, int w, int h, float& mxOut, float& mnOut) {
  const SectorLimits& L = Limits();
  float mx = -1e9f, mn = 1e9f;
  for (int y = 1; y < h - 1; ++y) {
    const float* up = p + size_t(y - 1) * w;
    const float* mid = p + size_t(y) * w;
    const float* dn = p + size_t(y + 1) * w;
    float* m = mag + size_t(y) * w;
    uint8_t* d = dir + size_t(y) * w;
    for (int x = 1; x < w - 1; ++x) {
      const double gx = double(up[x + 1]) + 2.0 * double(mid[x + 1]) + double(dn[x + 1]) -
                        double(up[x - 1]) - 2.0 * double(mid[x - 1]) - double(dn[x - 1]);
      const double gy = double(dn[x - 1]) + 2.0 * double(dn[x]) + double(dn[x + 1]) -
                        double(up[x - 1]) - 2.0 * double(up[x]) - double(up[x + 1]);
      const float v = float(std::sqrt(gx * gx + gy * gy));
      m[x] = v;
      d[x] = SectorOf(gx, gy, L);
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
  }
  mxOut = mx;
  mnOut = mn;
}

// Offsets of the two neighbours compared for each sector.
inline void SectorOffsets(int w, ptrdiff_t off1[4], ptrdiff_t off2[4]) {
  off1[0] = -1;          off2[0] = 1;           // (x - 1, y), (x + 1, y)
  off1[1] = -w - 1;      off2[1] = w + 1;       // (x - 1, y - 1), (x + 1, y + 1)
  off1[2] = -w;          off2[2] = w;           // (x, y - 1), (x, y + 1)
  off1[3] = -w + 1;      off2[3] = w - 1;       // (x + 1, y - 1), (x - 1, y + 1)
}

// Non-maximum suppression of the interior of mag into sup (the border is
// left to the caller); returns the maximum and minimum of the interior
// results, which with the copied border are those of the whole plane.
// Needs W, H >= 3.
void SuppressPlane(const float* mag, const uint8_t* dir, float* sup, int w, int h, float& mxOut,
                   float& mnOut) {
  ptrdiff_t off1[4], off2[4];
  SectorOffsets(w, off1, off2);
  float mx = -1e9f, mn = 1e9f;
  for (int y = 1; y < h - 1; ++y) {
    const size_t row = size_t(y) * w;
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = row + x;
      const float m = mag[i];
      const int s = dir[i] & 3;
      const float v = (m > mag[i + off1[s]] && m > mag[i + off2[s]]) ? m : 0.0f;
      sup[i] = v;
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
  }
  mxOut = mx;
  mnOut = mn;
}

void MinMax(const float* p, size_t n, float& mx, float& mn) {
  double a = -1e9, b = 1e9;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] > a) a = p[i];
    if (p[i] < b) b = p[i];
  }
  mx = float(a);
  mn = float(b);
}

// Thresholds from the normalised magnitudes: 64 bins between their minimum
// and maximum (mx, mn); the high threshold is the lower edge of the first
// bin at which the running count exceeds fraction * W * H.
void ThresholdsPlane(const float* mag, int w, int h, float mx, float mn, float fraction, float ratio,
                     float& high, float& low) {
  const size_t n = size_t(w) * size_t(h);
  const double span = double(mx) - double(mn);
  if (n == 0 || !(span > 0.0)) {
    // Every magnitude equal: nothing stands out, so nothing is an edge.
    high = 0.0f;
    low = 0.0f;
    return;
  }
  uint32_t bins[64] = {};
  const double dmn = mn;
  auto binOf = [&](float v) {
    // Values lie in mn .. mx, so the quotient is 0 .. 64 and truncation is
    // the floor; 64 (the maximum) counts as 63.
    const double q = (double(v) - dmn) / span * 64.0;
    return q < 63.0 ? int(q) : 63;
  };
  constexpr size_t kChunk = 4096;
  uint8_t idx[kChunk];
  for (size_t start = 0; start < n; start += kChunk) {
    const size_t len = std::min(kChunk, n - start);
    const float* src = mag + start;
    for (size_t i = 0; i < len; ++i) idx[i] = uint8_t(binOf(src[i]));
    for (size_t i = 0; i < len; ++i) ++bins[idx[i]];
  }
  const double limit = double(fraction) * double(w) * double(h);
  int i = 64;
  uint64_t running = 0;
  for (int b = 0; b < 64; ++b) {
    running += bins[b];
    if (double(running) > limit) {
      i = b;
      break;
    }
  }
  high = float(span / 64.0 * i);
  low = float(double(high) * double(ratio));
}

void ThresholdsPlane(const float* mag, int w, int h, float fraction, float ratio, float& high, float& low) {
  float mx, mn;
  MinMax(mag, size_t(w) * size_t(h), mx, mn);
  ThresholdsPlane(mag, w, h, mx, mn, fraction, ratio, high, low);
}

// Hysteresis: strong pixels (interior, s > high) and the weak pixels
// (low < s < high, anywhere) joined to them through eight-neighbour chains
// of weak pixels become edges (1) in the byte map; the border is then copied
// from the inner neighbours. The linking keeps its own stack, so a chain as
// long as the image needs no deep calls. Needs W, H >= 3.
void HysteresisPlane(const float* sup, uint8_t* edges, int w, int h, float high, float low) {
  // Marks on a map with a one-pixel frame, so that neighbours need no bounds
  // checks: 0 nothing, 1 weak not yet linked, 2 edge.
  const int pw = w + 2;
  const size_t pn = size_t(pw) * size_t(h + 2);
  auto mark = Uninitialised<uint8_t>(pn);
  uint8_t* base = mark.get();
  std::memset(base, 0, size_t(pw));
  std::memset(base + pn - size_t(pw), 0, size_t(pw));
  for (int y = 0; y < h; ++y) {
    const float* s = sup + size_t(y) * w;
    uint8_t* mk = base + size_t(y + 1) * pw + 1;
    mk[-1] = 0;
    mk[w] = 0;
    for (int x = 0; x < w; ++x) {
      const float v = s[x];
      mk[x] = uint8_t(v > high ? 2 : (v > low && v < high) ? 1 : 0);
    }
    // Only interior pixels are strong; above the threshold on the border
    // is neither strong nor weak.
    if (y == 0 || y == h - 1) {
      for (int x = 0; x < w; ++x) mk[x] = mk[x] == 2 ? 0 : mk[x];
    } else {
      if (mk[0] == 2) mk[0] = 0;
      if (mk[w - 1] == 2) mk[w - 1] = 0;
    }
  }
  const ptrdiff_t nb[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
  std::vector<uint32_t> stack;
  for (int y = 1; y < h - 1; ++y) {
    const size_t row = size_t(y + 1) * pw + 1;
    for (int x = 1; x < w - 1; ++x) {
      if (base[row + x] != 2) continue;
      // Link everything reachable from this strong pixel through weak ones.
      stack.push_back(uint32_t(row + x));
      while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        for (ptrdiff_t o : nb) {
          uint8_t& m = base[ptrdiff_t(i) + o];
          if (m == 1) {
            m = 2;
            stack.push_back(uint32_t(ptrdiff_t(i) + o));
          }
        }
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* mk = base + size_t(y + 1) * pw + 1;
    uint8_t* e = edges + size_t(y) * w;
    for (int x = 0; x < w; ++x) e[x] = mk[x] >> 1;
  }
  CopyBorder(edges, w, h);
}

// Red plane of a bitmap as the matrix loader makes it, or the gray value
// the gray step makes from the three planes.
void LoadPlane(const Bitmap24& bmp, float* dst, bool gray) {
  float lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = float(double(i) / 255.0);
  const int w = bmp.Width(), h = bmp.Height();
  if (!gray) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = bmp.ScanLine(y);
      float* d = dst + size_t(y) * w;
      for (int x = 0; x < w; ++x) d[x] = lut[p[x * 3 + 2]];
    }
    return;
  }
  double cr[256], cg[256], cb[256];
  for (int i = 0; i < 256; ++i) {
    cr[i] = kGrayR * double(lut[i]);
    cg[i] = kGrayG * double(lut[i]);
    cb[i] = kGrayB * double(lut[i]);
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = bmp.ScanLine(y);
    float* d = dst + size_t(y) * w;
    for (int x = 0; x < w; ++x) d[x] = float(cr[p[x * 3 + 2]] + cg[p[x * 3 + 1]] + cb[p[x * 3]]);
  }
}

// The three planes of a matrix take the values of one plane.
void SetAllPlanes(TImageMatrix& m, const float* p) {
  const size_t n = m.Size();
  std::copy(p, p + n, m.R.begin());
  std::copy(p, p + n, m.G.begin());
  std::copy(p, p + n, m.B.begin());
}

}  // namespace

// ---- Steps on matrices -------------------------------------------------------

void TEffects::MatrixToGray(TImageMatrix& matrix) {
  const size_t n = matrix.Size();
  for (size_t i = 0; i < n; ++i) {
    const float v = float(kGrayR * double(matrix.R[i]) + kGrayG * double(matrix.G[i]) +
                          kGrayB * double(matrix.B[i]));
    matrix.R[i] = matrix.G[i] = matrix.B[i] = v;
  }
}

void TEffects::MatrixGaussian(TImageMatrix& matrix) {
  std::vector<float> tmp(matrix.Size());
  GaussianPlane(matrix.R.data(), tmp.data(), matrix.Width, matrix.Height);
  SetAllPlanes(matrix, tmp.data());
}

void TEffects::CannyGradient(const TImageMatrix& image, TImageMatrix& magnitude,
                             TImageMatrix& direction) {
  const int w = image.Width, h = image.Height;
  const size_t n = image.Size();
  std::vector<float> mag(n, 0.0f);
  std::vector<uint8_t> dir(n, 0);
  if (w >= 3 && h >= 3) {
    float mx, mn;
    GradientPlane(image.R.data(), mag.data(), dir.data(), w, h, mx, mn);
    CopyBorder(mag.data(), w, h);
    CopyBorder(dir.data(), w, h);
    Normalise(mag.data(), n, mx, mn, MaxValue, MinValue, ValueRange);
  } else {
    // No interior: every magnitude is 0.
    MaxValue = MinValue = 0.0f;
    ValueRange = 1.0f;
  }
  magnitude.Allocate(w, h);
  SetAllPlanes(magnitude, mag.data());
  std::vector<float> dirf(dir.begin(), dir.end());
  direction.Allocate(w, h);
  SetAllPlanes(direction, dirf.data());
}

void TEffects::CannyKeepMaximum(TImageMatrix& suppressed, const TImageMatrix& magnitude, int32_t x,
                                int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!suppressed.Contains(x, y) || !magnitude.Contains(x, y)) return;
  const float m = magnitude.Red(x, y);
  const float a = magnitude.Contains(x1, y1) ? magnitude.Red(x1, y1) : 0.0f;
  const float b = magnitude.Contains(x2, y2) ? magnitude.Red(x2, y2) : 0.0f;
  suppressed.SetValue(x, y, (m > a && m > b) ? m : 0.0f);
}

void TEffects::CannySuppress(TImageMatrix& suppressed, const TImageMatrix& magnitude,
                             const TImageMatrix& direction) {
  const int w = magnitude.Width, h = magnitude.Height;
  const size_t n = magnitude.Size();
  std::vector<float> sup(n, 0.0f);
  if (w >= 3 && h >= 3 && direction.Width == w && direction.Height == h) {
    std::vector<uint8_t> dir(n);
    for (size_t i = 0; i < n; ++i) {
      const float d = direction.R[i];
      dir[i] = d >= 0.0f && d <= 3.0f ? uint8_t(d) : 0;
    }
    float mx, mn;
    SuppressPlane(magnitude.R.data(), dir.data(), sup.data(), w, h, mx, mn);
    CopyBorder(sup.data(), w, h);
    Normalise(sup.data(), n, mx, mn, MaxValue, MinValue, ValueRange);
  } else {
    MaxValue = MinValue = 0.0f;
    ValueRange = 1.0f;
  }
  suppressed.Allocate(w, h);
  SetAllPlanes(suppressed, sup.data());
}

void TEffects::CannyThresholds(const TImageMatrix& magnitude, float fraction, float ratio) {
  ThresholdsPlane(magnitude.R.data(), magnitude.Width, magnitude.Height, fraction, ratio,
                  HighThreshold, LowThreshold);
}

void TEffects::CannyHysteresis(const TImageMatrix& suppressed, TImageMatrix& edges) {
  const int w = suppressed.Width, h = suppressed.Height;
  const size_t n = suppressed.Size();
  std::vector<uint8_t> e(n, 0);
  if (w >= 3 && h >= 3) HysteresisPlane(suppressed.R.data(), e.data(), w, h, HighThreshold, LowThreshold);
  std::vector<float> ef(e.begin(), e.end());
  edges.Allocate(w, h);
  SetAllPlanes(edges, ef.data());
}

// ---- Whole pipeline ------------------------------------------------------------

namespace {

struct CannyFields {
  float& high;
  float& low;
  float& maxValue;
  float& minValue;
  float& range;
};

void RunCanny(const Bitmap24& input, Bitmap24& output, float fraction, float ratio, bool grayBlur,
              CannyFields f) {
  const int w = std::max(input.Width(), 0), h = std::max(input.Height(), 0);
  const size_t n = size_t(w) * size_t(h);
  std::unique_ptr<uint8_t[]> edges;
  if (w >= 3 && h >= 3) {
    // Two float planes and the sector bytes serve every step: the image,
    // then the blurred image, the magnitudes and the suppressed magnitudes
    // take turns in them. Every value is written before it is read.
    auto a = Uninitialised<float>(n), b = Uninitialised<float>(n);
    LoadPlane(input, a.get(), grayBlur);
    float* image = a.get();
    float* spare = b.get();
    if (grayBlur) {
      GaussianPlane(a.get(), b.get(), w, h);
      std::swap(image, spare);
    }
    float* mag = spare;
    float mx, mn;
    {
      auto dir = Uninitialised<uint8_t>(n);
      GradientPlane(image, mag, dir.get(), w, h, mx, mn);
      CopyBorder(mag, w, h);
      Normalise(mag, n, mx, mn, f.maxValue, f.minValue, f.range);
      // The normalised extremes, as the normalisation computed them.
      const float nmx = float((double(mx) - double(f.minValue)) / double(f.range));
      const float nmn = float((double(mn) - double(f.minValue)) / double(f.range));
      ThresholdsPlane(mag, w, h, nmx, nmn, fraction, ratio, f.high, f.low);
      float* sup = image;  // the image is no longer needed
      SuppressPlane(mag, dir.get(), sup, w, h, mx, mn);
      CopyBorder(sup, w, h);
      Normalise(sup, n, mx, mn, f.maxValue, f.minValue, f.range);
    }
    edges = Uninitialised<uint8_t>(n);
    HysteresisPlane(image, edges.get(), w, h, f.high, f.low);
  } else {
    // Too small to have an interior: no gradient, no edge.
    f.maxValue = f.minValue = 0.0f;
    f.range = 1.0f;
    f.high = f.low = 0.0f;
  }
  if (output.Empty() && n > 0) output.SetSize(w, h);
  const int ow = std::min(w, output.Width()), oh = std::min(h, output.Height());
  for (int y = 0; y < oh; ++y) {
    uint8_t* p = output.ScanLine(y);
    const uint8_t* e = edges ? edges.get() + size_t(y) * w : nullptr;
    for (int x = 0; x < ow; ++x) {
      const uint8_t v = e && e[x] ? 255 : 0;
      p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = v;
    }
  }
}

}  // namespace

void TEffects::DetectCannyEdgesGray(const Bitmap24& input, Bitmap24& output, float highFraction,
                                    float lowRatio) {
  RunCanny(input, output, highFraction, lowRatio, true,
           {HighThreshold, LowThreshold, MaxValue, MinValue, ValueRange});
}

void TEffects::DetectCannyEdges(const Bitmap24& input, Bitmap24& output, float highFraction,
                                float lowRatio) {
  RunCanny(input, output, highFraction, lowRatio, false,
           {HighThreshold, LowThreshold, MaxValue, MinValue, ValueRange});
}
