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
#include <optional>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "app/effects/CannyRows.h"
#include "app/effects/CannyGray.h"
#include "app/effects/CannyPlanes.h"
#include "app/effects/Gaussian5.h"
#include "app/effects/KernelPath.h"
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
  // Written without branches: on photographs the sectors change from pixel
  // to pixel and cannot be predicted. A gx near 0 gives sector 2, or 0 when
  // gy is near 0 too.
  const int flatX = int(std::fabs(gx) < 0.0001);
  const int flatY = int(std::fabs(gy) < 0.0001);
  const double t = gy / (std::fabs(gx) < 0.0001 ? 1.0 : gx);
  const int rank = int(t <= L.m675) + int(t <= L.m225) + int(t <= L.p225) + int(t <= L.p675);
  const int steep = kSectorByRank[rank];
  const int flat = 2 - 2 * flatY;
  return uint8_t(steep + ((flat - steep) & -flatX));
}

template <class T> TLargeBuffer<T> Uninitialised(size_t n) { return TLargeBuffer<T>(n); }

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

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define CC_CANNY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CC_CANNY_CLONES
#endif

// The three distinct row kernels of the 5 x 5 Gaussian (2 4 5 4 2,
// 4 9 12 9 4, 5 12 15 12 5) over columns 2 .. W - 3 of one row.
CC_CANNY_CLONES
void GaussianRowSums(const float* __restrict s, double* __restrict a, double* __restrict b,
                     double* __restrict c, int w) {
  for (int x = 2; x < w - 2; ++x) {
    const double v0 = s[x - 2], v1 = s[x - 1], v2 = s[x], v3 = s[x + 1], v4 = s[x + 2];
    a[x] = 2 * (v0 + v4) + 4 * (v1 + v3) + 5 * v2;
    b[x] = 4 * (v0 + v4) + 9 * (v1 + v3) + 12 * v2;
    c[x] = 5 * (v0 + v4) + 12 * (v1 + v3) + 15 * v2;
  }
}

// One interior row of the Gaussian from the row sums of the five rows.
CC_CANNY_CLONES
void GaussianColumnSums(const double* __restrict r0, const double* __restrict r1, const double* __restrict r2,
                        const double* __restrict r3, const double* __restrict r4, float* __restrict d, int w) {
  for (int x = 2; x < w - 2; ++x) d[x] = float((r0[x] + r1[x] + r2[x] + r3[x] + r4[x]) / 159.0);
}

// 5 x 5 Gaussian of src into dst; near the border only the weights of cells
// inside the image count.
void GaussianPlane(const float* src, float* dst, int w, int h) {
  auto general = [&](int x, int y) {
    int weights = 0;
    const double sum = GaussianSumInside<double>(
        x, y, w, h, [&](int xx, int yy) { return double(src[size_t(yy) * w + xx]); }, weights);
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
    const size_t slot = size_t(y % 5) * w;
    GaussianRowSums(src + size_t(y) * w, h1.data() + slot, h2.data() + slot, h3.data() + slot, w);
  };
  for (int y = 0; y < 4; ++y) rowSums(y);
  for (int y = 2; y < h - 2; ++y) {
    rowSums(y + 2);
    GaussianColumnSums(h1.data() + size_t((y - 2) % 5) * w, h2.data() + size_t((y - 1) % 5) * w,
                       h3.data() + size_t(y % 5) * w, h2.data() + size_t((y + 1) % 5) * w,
                       h1.data() + size_t((y + 2) % 5) * w, dst + size_t(y) * w, w);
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

using Floats4 = float __attribute__((vector_size(16)));

// Largest and smallest of n floats (from, to when none is larger or
// smaller: by default -1e9 and 1e9, the running extremes' starts of the
// gradient and the suppression), four lanes at a time.
void RangeOf(const float* p, size_t n, float& mxOut, float& mnOut, float from = -1e9f, float to = 1e9f) {
  Floats4 mx = {from, from, from, from}, mn = {to, to, to, to};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Floats4 v;
    std::memcpy(&v, p + i, sizeof v);
    mx = v > mx ? v : mx;
    mn = v < mn ? v : mn;
  }
  float a = from, b = to;
  for (int k = 0; k < 4; ++k) {
    if (mx[k] > a) a = mx[k];
    if (mn[k] < b) b = mn[k];
  }
  for (; i < n; ++i) {
    if (p[i] > a) a = p[i];
    if (p[i] < b) b = p[i];
  }
  mxOut = a;
  mnOut = b;
}

// Sectors of eight pixels from bit masks of their lanes (bit k for pixel
// k): c1 .. c4 the comparisons t <= limit, fx and fy "gx near 0" and "gy
// near 0". The limits increase, so the lanes under each limit include
// those under the one before (a NaN is under none); the rank r = c1 + c2 +
// c3 + c4 is then odd exactly when an odd number of the masks hold, and the
// sector kSectorByRank[r] = (2 - r) mod 4 has its high bit for r = 0, 3
// and 4, that is below no limit or below the second. The lanes in fx take
// 2 or 0 from fy alone, whatever c1 .. c4 hold there.
struct SectorBytes {
  uint64_t spread[256];  // bit k of the index to byte k
};
constexpr SectorBytes MakeSectorBytes() {
  SectorBytes t{};
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 8; ++k) t.spread[i] |= uint64_t((i >> k) & 1) << (8 * k);
  return t;
}
constexpr SectorBytes kSectorBytes = MakeSectorBytes();

inline void SectorsFromMasks(unsigned c1, unsigned c2, unsigned c3, unsigned c4, unsigned fx, unsigned fy,
                             uint8_t* d) {
  const unsigned low = (c1 ^ c2 ^ c3 ^ c4) & ~fx;
  const unsigned high = (((~c4 | c2) & ~fx) | (~fy & fx)) & 0xFFu;
  const uint64_t bytes = kSectorBytes.spread[low & 0xFFu] | (kSectorBytes.spread[high] << 1);
  std::memcpy(d, &bytes, sizeof bytes);
}

// One row of the Sobel gradient: magnitudes and sectors of columns
// 1 .. W - 2 from the rows above, at and below. The vector versions run the
// same operations in the same order as the plain loop, lane by lane, so
// they give the same values. Returns the first column left to the plain
// loop.
using GradientRowFn = int (*)(const float*, const float*, const float*, float*, uint8_t*, int,
                              const SectorLimits&, float&, float&);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m256d Load4(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

// Gradient, magnitude and sector comparisons of the four pixels at column
// x; the comparisons come back as bits.
struct SectorMasks {
  unsigned c1, c2, c3, c4, fx, fy;
};

// Magnitudes of the four pixels at column x from their gx and gy, and
// their sector comparisons.
__attribute__((target("avx2"), always_inline)) inline SectorMasks Finish4(__m256d gx, __m256d gy,
                                                                          float* __restrict mo, int x,
                                                                          const SectorLimits& L, __m128& mx,
                                                                          __m128& mn) {
  const __m256d tiny = _mm256_set1_pd(0.0001);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  // No fused multiply-add: the products are rounded as in the plain loop.
  const __m256d sq = _mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy));
  const __m128 mag = _mm256_cvtpd_ps(_mm256_sqrt_pd(sq));
  _mm_storeu_ps(mo + x, mag);
  mx = _mm_max_ps(mag, mx);  // mag > mx ? mag : mx, as RangeOf
  mn = _mm_min_ps(mag, mn);
  const __m256d flatX = _mm256_cmp_pd(_mm256_and_pd(gx, absMask), tiny, _CMP_LT_OQ);
  const __m256d flatY = _mm256_cmp_pd(_mm256_and_pd(gy, absMask), tiny, _CMP_LT_OQ);
  // A flat gx's t goes unused (see Gradient8).
  const __m256d t = _mm256_div_pd(gy, gx);
  return {unsigned(_mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_set1_pd(L.m675), _CMP_LE_OQ))),
          unsigned(_mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_set1_pd(L.m225), _CMP_LE_OQ))),
          unsigned(_mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_set1_pd(L.p225), _CMP_LE_OQ))),
          unsigned(_mm256_movemask_pd(_mm256_cmp_pd(t, _mm256_set1_pd(L.p675), _CMP_LE_OQ))),
          unsigned(_mm256_movemask_pd(flatX)), unsigned(_mm256_movemask_pd(flatY))};
}

__attribute__((target("avx2"), always_inline)) inline SectorMasks Gradient4(const float* __restrict up,
                                                                            const float* __restrict mid,
                                                                            const float* __restrict dn,
                                                                            float* __restrict mo, int x,
                                                                            const SectorLimits& L, __m128& mx,
                                                                            __m128& mn) {
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d ul = Load4(up + x - 1), uc = Load4(up + x), ur = Load4(up + x + 1);
  const __m256d ml = Load4(mid + x - 1), mr = Load4(mid + x + 1);
  const __m256d dl = Load4(dn + x - 1), dc = Load4(dn + x), dr = Load4(dn + x + 1);
  __m256d gx = _mm256_add_pd(ur, _mm256_mul_pd(two, mr));
  gx = _mm256_add_pd(gx, dr);
  gx = _mm256_sub_pd(gx, ul);
  gx = _mm256_sub_pd(gx, _mm256_mul_pd(two, ml));
  gx = _mm256_sub_pd(gx, dl);
  __m256d gy = _mm256_add_pd(dl, _mm256_mul_pd(two, dc));
  gy = _mm256_add_pd(gy, dr);
  gy = _mm256_sub_pd(gy, ul);
  gy = _mm256_sub_pd(gy, _mm256_mul_pd(two, uc));
  gy = _mm256_sub_pd(gy, ur);
  return Finish4(gx, gy, mo, x, L, mx, mn);
}

__attribute__((target("avx2"))) inline void FoldRange4(__m128 mx, __m128 mn, float& mxOut, float& mnOut) {
  float lanes[4];
  _mm_storeu_ps(lanes, mx);
  for (float v : lanes) mxOut = v > mxOut ? v : mxOut;
  _mm_storeu_ps(lanes, mn);
  for (float v : lanes) mnOut = v < mnOut ? v : mnOut;
}

__attribute__((target("avx2"))) int GradientRowAvx2(const float* __restrict up, const float* __restrict mid,
                                                    const float* __restrict dn, float* __restrict m,
                                                    uint8_t* __restrict d, int w, const SectorLimits& L,
                                                    float& mxOut, float& mnOut) {
  __m128 mx = _mm_set1_ps(mxOut), mn = _mm_set1_ps(mnOut);
  int x = 1;
  for (; x + 7 < w - 1; x += 8) {
    const SectorMasks a = Gradient4(up, mid, dn, m, x, L, mx, mn), b = Gradient4(up, mid, dn, m, x + 4, L, mx, mn);
    SectorsFromMasks(a.c1 | b.c1 << 4, a.c2 | b.c2 << 4, a.c3 | b.c3 << 4, a.c4 | b.c4 << 4, a.fx | b.fx << 4,
                     a.fy | b.fy << 4, d + x);
  }
  FoldRange4(mx, mn, mxOut, mnOut);
  return x;
}

// The separable form of GradientRowSeparableAvx512 below, four columns to a
// vector. For two neighbouring blocks lo and hi, t = (lo2, lo3, hi0, hi1)
// gives both hi's values one column to the left, (lo3, hi0, hi1, hi2), and
// lo's one column to the right, (lo1, lo2, lo3, hi0).
struct Columns4 {
  __m256d s, d;  // up + 2 mid + dn and dn - up
};

__attribute__((target("avx2"), always_inline)) inline Columns4 ColumnsOf(__m256d u, __m256d c, __m256d l) {
  return {_mm256_add_pd(_mm256_add_pd(u, _mm256_add_pd(c, c)), l), _mm256_sub_pd(l, u)};
}

__attribute__((target("avx2"), always_inline)) inline Columns4 LoadColumns4(const float* up, const float* mid,
                                                                            const float* dn, int x) {
  return ColumnsOf(Load4(up + x), Load4(mid + x), Load4(dn + x));
}

// The same, the lanes outside `in` 0.
__attribute__((target("avx2"), always_inline)) inline Columns4 LoadColumns4(const float* up, const float* mid,
                                                                            const float* dn, int x, __m128i in) {
  return ColumnsOf(_mm256_cvtps_pd(_mm_maskload_ps(up + x, in)), _mm256_cvtps_pd(_mm_maskload_ps(mid + x, in)),
                   _mm256_cvtps_pd(_mm_maskload_ps(dn + x, in)));
}

__attribute__((target("avx2"), always_inline)) inline Columns4 Straddle4(const Columns4& lo, const Columns4& hi) {
  return {_mm256_permute2f128_pd(lo.s, hi.s, 0x21), _mm256_permute2f128_pd(lo.d, hi.d, 0x21)};
}

// gx and gy of block c from its straddles with the blocks before (tb) and
// after (ta).
__attribute__((target("avx2"), always_inline)) inline SectorMasks Separable4(const Columns4& c, const Columns4& tb,
                                                                             const Columns4& ta, float* mo, int x,
                                                                             const SectorLimits& L, __m128& mx,
                                                                             __m128& mn) {
  const __m256d sl = _mm256_shuffle_pd(tb.s, c.s, 5), sr = _mm256_shuffle_pd(c.s, ta.s, 5);
  const __m256d dl = _mm256_shuffle_pd(tb.d, c.d, 5), dr = _mm256_shuffle_pd(c.d, ta.d, 5);
  const __m256d gx = _mm256_sub_pd(sr, sl);
  const __m256d gy = _mm256_add_pd(_mm256_add_pd(dl, _mm256_add_pd(c.d, c.d)), dr);
  return Finish4(gx, gy, mo, x, L, mx, mn);
}

// Two blocks c0 and c1 of four columns and their straddles t0 (with the
// block before) and t1 (with each other).
struct Separable4State {
  Columns4 c0, c1, t0, t1;
};

// The eight columns at x, from the next two blocks a0 and a1; the state
// moves on by eight columns.
__attribute__((target("avx2"), always_inline)) inline void SeparableStep4x2(Separable4State& st, const Columns4& a0,
                                                                            const Columns4& a1, float* m,
                                                                            uint8_t* d, int x, const SectorLimits& L,
                                                                            __m128& mx, __m128& mn) {
  const Columns4 t2 = Straddle4(st.c1, a0);
  const SectorMasks p = Separable4(st.c0, st.t0, st.t1, m, x, L, mx, mn),
                    q = Separable4(st.c1, st.t1, t2, m, x + 4, L, mx, mn);
  SectorsFromMasks(p.c1 | q.c1 << 4, p.c2 | q.c2 << 4, p.c3 | q.c3 << 4, p.c4 | q.c4 << 4, p.fx | q.fx << 4,
                   p.fy | q.fy << 4, d + x);
  st = {a0, a1, t2, Straddle4(a0, a1)};
}

__attribute__((target("avx2"))) int GradientRowSeparableAvx2(const float* __restrict up,
                                                             const float* __restrict mid,
                                                             const float* __restrict dn, float* __restrict m,
                                                             uint8_t* __restrict d, int w, const SectorLimits& L,
                                                             float& mxOut, float& mnOut) {
  if (w < 10) return 1;
  __m128 mx = _mm_set1_ps(mxOut), mn = _mm_set1_ps(mnOut);
  const __m128i iota = _mm_setr_epi32(0, 1, 2, 3);
  // Column 0 in every lane stands for the block before column 1.
  const Columns4 before{_mm256_set1_pd(double(up[0]) + 2.0 * double(mid[0]) + double(dn[0])),
                        _mm256_set1_pd(double(dn[0]) - double(up[0]))};
  const Columns4 c0 = LoadColumns4(up, mid, dn, 1), c1 = LoadColumns4(up, mid, dn, 5);
  Separable4State st{c0, c1, Straddle4(before, c0), Straddle4(c0, c1)};
  int x = 1;
  for (; x + 16 <= w; x += 8)
    SeparableStep4x2(st, LoadColumns4(up, mid, dn, x + 8), LoadColumns4(up, mid, dn, x + 12), m, d, x, L, mx, mn);
  if (x + 8 < w) {
    // The last step: the next blocks' columns past the row's end masked off
    // (their lanes are not used). A masked load costs much more than a
    // plain one, so only here.
    const int x12 = std::min(x + 12, w);
    SeparableStep4x2(st, LoadColumns4(up, mid, dn, x + 8, _mm_cmpgt_epi32(_mm_set1_epi32(w - x - 8), iota)),
                     LoadColumns4(up, mid, dn, x12, _mm_cmpgt_epi32(_mm_set1_epi32(w - x12), iota)), m, d, x, L,
                     mx, mn);
    x += 8;
  }
  FoldRange4(mx, mn, mxOut, mnOut);
  return x;
}

// Eight pixels at a time in 512-bit vectors, the same values lane by lane
// as Gradient4.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define CC_GRAD512 __attribute__((target("avx512f,avx512vl,avx512dq")))

// Magnitudes and sectors of the eight pixels at column x from their gx and
// gy, as the plain loop makes them.
// kPart: only the first `left` pixels (fewer than eight) are the row's.
template <bool kPart = false>
CC_GRAD512 __attribute__((always_inline)) inline void Gradient8(__m512d gx, __m512d gy, float* __restrict m,
                                                                uint8_t* __restrict d, int x, const __m512d lim[4],
                                                                __m256& mx, __m256& mn, int left = 8) {
  const __m512d tiny = _mm512_set1_pd(0.0001);
  // The squares are rounded apart before their sum, as in the plain loop.
  // The compiler fuses a plain product and sum into one rounding, which
  // moves some magnitudes to the next float; the forms with an explicit
  // rounding mode are never fused.
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m512d sq = _mm512_add_round_pd(_mm512_mul_round_pd(gx, gx, kNearest),
                                         _mm512_mul_round_pd(gy, gy, kNearest), kNearest);
  const __m256 mag = _mm512_cvtpd_ps(_mm512_sqrt_pd(sq));
  if (kPart) {
    const __mmask8 in = __mmask8((1u << left) - 1);
    _mm256_mask_storeu_ps(m + x, in, mag);
    mx = _mm256_mask_max_ps(mx, in, mag, mx);
    mn = _mm256_mask_min_ps(mn, in, mag, mn);
  } else {
    _mm256_storeu_ps(m + x, mag);
    mx = _mm256_max_ps(mag, mx);  // mag > mx ? mag : mx, as RangeOf
    mn = _mm256_min_ps(mag, mn);
  }
  const __mmask8 flatX = _mm512_cmp_pd_mask(_mm512_abs_pd(gx), tiny, _CMP_LT_OQ);
  const __mmask8 flatY = _mm512_cmp_pd_mask(_mm512_abs_pd(gy), tiny, _CMP_LT_OQ);
  // The sector of a flat gx comes from flatX and flatY alone, so its t
  // (maybe infinite or NaN) goes unused; a plain division is cheaper than
  // one that passes gy through in those lanes.
  const __m512d t = _mm512_div_pd(gy, gx);
  uint8_t part[8];
  SectorsFromMasks(_mm512_cmp_pd_mask(t, lim[0], _CMP_LE_OQ), _mm512_cmp_pd_mask(t, lim[1], _CMP_LE_OQ),
                   _mm512_cmp_pd_mask(t, lim[2], _CMP_LE_OQ), _mm512_cmp_pd_mask(t, lim[3], _CMP_LE_OQ), flatX,
                   flatY, kPart ? part : d + x);
  if (kPart) std::memcpy(d + x, part, size_t(left));
}

// The running extremes of eight lanes into mxOut and mnOut, as RangeOf
// takes them.
__attribute__((target("avx2"))) inline void FoldRange(__m256 mx, __m256 mn, float& mxOut, float& mnOut) {
  float lanes[8];
  _mm256_storeu_ps(lanes, mx);
  for (float v : lanes) mxOut = v > mxOut ? v : mxOut;
  _mm256_storeu_ps(lanes, mn);
  for (float v : lanes) mnOut = v < mnOut ? v : mnOut;
}

CC_GRAD512 int GradientRowAvx512(const float* __restrict up, const float* __restrict mid,
                                 const float* __restrict dn, float* __restrict m, uint8_t* __restrict d, int w,
                                 const SectorLimits& L, float& mxOut, float& mnOut) {
  __m256 mx = _mm256_set1_ps(mxOut), mn = _mm256_set1_ps(mnOut);
  const __m512d two = _mm512_set1_pd(2.0);
  const __m512d lim[4] = {_mm512_set1_pd(L.m675), _mm512_set1_pd(L.m225), _mm512_set1_pd(L.p225),
                          _mm512_set1_pd(L.p675)};
  int x = 1;
  for (; x + 7 < w - 1; x += 8) {
    // Rows above (u), at (m) and below (d), columns x - 1 (l), x (c) and
    // x + 1 (r).
    const __m512d ul = _mm512_cvtps_pd(_mm256_loadu_ps(up + x - 1));
    const __m512d uc = _mm512_cvtps_pd(_mm256_loadu_ps(up + x));
    const __m512d ur = _mm512_cvtps_pd(_mm256_loadu_ps(up + x + 1));
    const __m512d ml = _mm512_cvtps_pd(_mm256_loadu_ps(mid + x - 1));
    const __m512d mr = _mm512_cvtps_pd(_mm256_loadu_ps(mid + x + 1));
    const __m512d dl = _mm512_cvtps_pd(_mm256_loadu_ps(dn + x - 1));
    const __m512d dc = _mm512_cvtps_pd(_mm256_loadu_ps(dn + x));
    const __m512d dr = _mm512_cvtps_pd(_mm256_loadu_ps(dn + x + 1));
    // The doubled terms are exact (doubles of floats), so a fused
    // multiply-add rounds each step once, as the plain loop's separate
    // product and sum do; it saves four operations, and this loop is
    // limited by the count of vector operations.
    __m512d gx = _mm512_fmadd_pd(two, mr, ur);
    gx = _mm512_add_pd(gx, dr);
    gx = _mm512_sub_pd(gx, ul);
    gx = _mm512_fnmadd_pd(two, ml, gx);
    gx = _mm512_sub_pd(gx, dl);
    __m512d gy = _mm512_fmadd_pd(two, dc, dl);
    gy = _mm512_add_pd(gy, dr);
    gy = _mm512_sub_pd(gy, ul);
    gy = _mm512_fnmadd_pd(two, uc, gy);
    gy = _mm512_sub_pd(gy, ur);
    Gradient8(gx, gy, m, d, x, lim, mx, mn);
  }
  FoldRange(mx, mn, mxOut, mnOut);
  return x;
}

// The separable form, for rows whose Sobel sums are exact (see
// GradientRowKnownRange): with S = up + 2 mid + dn and D = dn - up per
// column, gx = S(x + 1) - S(x - 1) and gy = D(x - 1) + 2 D(x) + D(x + 1).
// Each column's S and D are made once, from three conversions per eight
// columns instead of eight, and their neighbours come from the blocks of
// eight before and after by lane shifts.
#define CC_LANES(hi, lo, k) \
  _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(hi), _mm512_castpd_si512(lo), k))
// One block of eight columns at x: u, c and l are the next block's up, mid
// and dn; sb, db are S and D of the block before, sc, dc of this one, and
// all move on by one block.
CC_GRAD512 __attribute__((always_inline)) inline void SeparableStep8(__m512d u, __m512d c, __m512d l, __m512d& sb,
                                                                     __m512d& db, __m512d& sc, __m512d& dc,
                                                                     float* __restrict m, uint8_t* __restrict d,
                                                                     int x, const __m512d lim[4], __m256& mx,
                                                                     __m256& mn) {
  const __m512d two = _mm512_set1_pd(2.0);
  const __m512d sa = _mm512_add_pd(_mm512_fmadd_pd(two, c, u), l);
  const __m512d da = _mm512_sub_pd(l, u);
  const __m512d gx = _mm512_sub_pd(CC_LANES(sa, sc, 1), CC_LANES(sc, sb, 7));
  const __m512d gy = _mm512_add_pd(_mm512_fmadd_pd(two, dc, CC_LANES(dc, db, 7)), CC_LANES(da, dc, 1));
  Gradient8(gx, gy, m, d, x, lim, mx, mn);
  sb = sc;
  db = dc;
  sc = sa;
  dc = da;
}

CC_GRAD512 int GradientRowSeparableAvx512(const float* __restrict up, const float* __restrict mid,
                                          const float* __restrict dn, float* __restrict m, uint8_t* __restrict d,
                                          int w, const SectorLimits& L, float& mxOut, float& mnOut) {
  if (w < 10) return 1;
  __m256 mx = _mm256_set1_ps(mxOut), mn = _mm256_set1_ps(mnOut);
  const __m512d two = _mm512_set1_pd(2.0);
  const __m512d lim[4] = {_mm512_set1_pd(L.m675), _mm512_set1_pd(L.m225), _mm512_set1_pd(L.p225),
                          _mm512_set1_pd(L.p675)};
  // S and D of the columns before the block (only the last lane is used),
  // of the block and of the block after.
  __m512d sb = _mm512_set1_pd(double(up[0]) + 2.0 * double(mid[0]) + double(dn[0]));
  __m512d db = _mm512_set1_pd(double(dn[0]) - double(up[0]));
  __m512d sc, dc;
  {
    const __m512d u = _mm512_cvtps_pd(_mm256_loadu_ps(up + 1)), c = _mm512_cvtps_pd(_mm256_loadu_ps(mid + 1)),
                  l = _mm512_cvtps_pd(_mm256_loadu_ps(dn + 1));
    sc = _mm512_add_pd(_mm512_fmadd_pd(two, c, u), l);
    dc = _mm512_sub_pd(l, u);
  }
  int x = 1;
  for (; x + 16 <= w; x += 8)
    SeparableStep8(_mm512_cvtps_pd(_mm256_loadu_ps(up + x + 8)), _mm512_cvtps_pd(_mm256_loadu_ps(mid + x + 8)),
                   _mm512_cvtps_pd(_mm256_loadu_ps(dn + x + 8)), sb, db, sc, dc, m, d, x, lim, mx, mn);
  if (x + 8 < w) {
    // The last block: the next one's columns past the row's end masked off
    // (their lanes are not used). A masked load costs much more than a
    // plain one, so only here.
    const __mmask8 in = __mmask8((1u << (w - x - 8)) - 1);
    SeparableStep8(_mm512_cvtps_pd(_mm256_maskz_loadu_ps(in, up + x + 8)),
                   _mm512_cvtps_pd(_mm256_maskz_loadu_ps(in, mid + x + 8)),
                   _mm512_cvtps_pd(_mm256_maskz_loadu_ps(in, dn + x + 8)), sb, db, sc, dc, m, d, x, lim, mx, mn);
    x += 8;
  }
  if (x < w - 1) {
    // The row's last pixels, fewer than eight: the block at x holds every
    // column up to W - 1, and the next one is not needed.
    const __m512d zero = _mm512_setzero_pd();
    const __m512d gx = _mm512_sub_pd(CC_LANES(zero, sc, 1), CC_LANES(sc, sb, 7));
    const __m512d gy = _mm512_add_pd(_mm512_fmadd_pd(two, dc, CC_LANES(dc, db, 7)), CC_LANES(zero, dc, 1));
    Gradient8<true>(gx, gy, m, d, x, lim, mx, mn, w - 1 - x);
    x = w - 1;
  }
  FoldRange(mx, mn, mxOut, mnOut);
  return x;
}
#undef CC_LANES
#undef CC_GRAD512
#pragma GCC diagnostic pop
#endif

// Processors without AVX2 use the plain loop for the whole row.
int GradientRowNone(const float*, const float*, const float*, float*, uint8_t*, int, const SectorLimits&, float&,
                    float&) {
  return 1;
}

// Whether the processor runs the 512-bit kernels (AVX-512 F, VL and DQ).
bool Has512() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512dq");
  return has;
#else
  return false;
#endif
}

// The vector kernel of a row; `separable` for rows whose Sobel sums are
// exact (GradientRowKnownRange).
GradientRowFn PickGradientRow(bool allow512, bool separable) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512()) return separable ? GradientRowSeparableAvx512 : GradientRowAvx512;
  if (__builtin_cpu_supports("avx2")) return separable ? GradientRowSeparableAvx2 : GradientRowAvx2;
#endif
  (void)separable;
  return GradientRowNone;
}

// The plain loop over columns x .. W - 2.
void GradientRowFrom(int x, const float* __restrict up, const float* __restrict mid, const float* __restrict dn,
                     float* __restrict m, uint8_t* __restrict d, int w, const SectorLimits& L, float& mx,
                     float& mn) {
  for (; x < w - 1; ++x) {
    const double gx = double(up[x + 1]) + 2.0 * double(mid[x + 1]) + double(dn[x + 1]) -
                      double(up[x - 1]) - 2.0 * double(mid[x - 1]) - double(dn[x - 1]);
    const double gy = double(dn[x - 1]) + 2.0 * double(dn[x]) + double(dn[x + 1]) -
                      double(up[x - 1]) - 2.0 * double(up[x]) - double(up[x + 1]);
    m[x] = float(std::sqrt(gx * gx + gy * gy));
    d[x] = SectorOf(gx, gy, L);
    if (m[x] > mx) mx = m[x];
    if (m[x] < mn) mn = m[x];
  }
}

// Also takes the row's magnitudes into the running maximum and minimum.
void GradientRow(const float* __restrict up, const float* __restrict mid, const float* __restrict dn,
                 float* __restrict m, uint8_t* __restrict d, int w, float& mx, float& mn) {
  const SectorLimits& L = Limits();
  static const GradientRowFn wide = PickGradientRow(true, false), narrow = PickGradientRow(false, false);
  const GradientRowFn vectorRow = PlainKernels() ? GradientRowNone : No512Kernels() ? narrow : wide;
  GradientRowFrom(vectorRow(up, mid, dn, m, d, w, L, mx, mn), up, mid, dn, m, d, w, L, mx, mn);
}

// GradientRow for the rows the pipeline makes itself, whose values are
// known: 0 or between 2^-18 and 1. The red plane holds bytes / 255, at
// least 1 / 255 when not 0. A gray value is a sum of products of kGrayR,
// kGrayG and kGrayB with bytes / 255, at least kGrayB / 255 > 4.4e-4 when
// not 0, and at most 0.9999. The blur divides a sum of gray values times
// weights of at least 2 by at most 159 (inside, and the sum of the weights
// inside the image at the border), so it gives 0 or at least
// 2 * 4.4e-4 / 159 > 5.5e-6 > 2^-18, and at most the largest gray value.
// A float of at least 2^-18 is a multiple of 2^-41, and so is every sum
// and difference of them. The Sobel sums and all their partial sums lie
// within +-4, and a multiple of 2^-41 below 2^3 takes at most 44 bits: each
// is exact in double, whatever the order and grouping. The separable
// kernels (S and D per column, then their neighbours) therefore give the
// plain loop's gx and gy, and from them the same magnitudes and sectors.
// Other floats (tiny values beside large ones) could round, so
// TEffects::CannyGradient keeps GradientRow.
void GradientRowKnownRange(const float* __restrict up, const float* __restrict mid, const float* __restrict dn,
                           float* __restrict m, uint8_t* __restrict d, int w, float& mx, float& mn) {
  const SectorLimits& L = Limits();
  static const GradientRowFn wide = PickGradientRow(true, true), narrow = PickGradientRow(false, true);
  const GradientRowFn vectorRow = PlainKernels() ? GradientRowNone : No512Kernels() ? narrow : wide;
  GradientRowFrom(vectorRow(up, mid, dn, m, d, w, L, mx, mn), up, mid, dn, m, d, w, L, mx, mn);
}

// Sobel gradient of the interior into mag (raw magnitudes) and dir
// (sectors); returns the interior maximum and minimum. Needs W, H >= 3.
void GradientPlane(const float* p, float* mag, uint8_t* dir, int w, int h, float& mxOut, float& mnOut) {
  float mx = -1e9f, mn = 1e9f;
  for (int y = 1; y < h - 1; ++y) {
    float* m = mag + size_t(y) * w;
    GradientRow(p + size_t(y - 1) * w, p + size_t(y) * w, p + size_t(y + 1) * w, m, dir + size_t(y) * w, w, mx,
                mn);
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
// Suppression of columns 1 .. W - 2 of row y into out[x]; reads the
// magnitude rows y - 1 .. y + 1.
#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time: the neighbours of every sector are loaded and the
// pair of the pixel's sector picked, then the same comparisons. Returns the
// first column left to the plain loop.
// With `ahead` given, the row after the one below is fetched into the cache
// on the way: this pass reads the magnitudes from memory, and the processor
// does not fetch the next row by itself soon enough.
template <bool kRange>
__attribute__((target("avx2"), always_inline)) inline int SuppressRowAvx2Body(const float* __restrict mg,
                                                                            const uint8_t* __restrict dr,
                                                                            float* __restrict out, int w,
                                                                            float& mxOut, float& mnOut,
                                                                            const float* ahead) {
  __m256 vmx = _mm256_set1_ps(mxOut), vmn = _mm256_set1_ps(mnOut);
  const float* up = mg - w;
  const float* dn = mg + w;
  const __m256i three = _mm256_set1_epi32(3), one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
  int x = 1;
  for (; x + 7 < w - 1; x += 8) {
    const __m256i s = _mm256_and_si256(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dr + x))), three);
    const __m256 e1 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(s, one));
    const __m256 e2 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(s, two));
    const __m256 e3 = _mm256_castsi256_ps(_mm256_cmpeq_epi32(s, three));
    if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    const __m256 m = _mm256_loadu_ps(mg + x);
    __m256 n1 = _mm256_blendv_ps(_mm256_loadu_ps(mg + x - 1), _mm256_loadu_ps(up + x - 1), e1);
    n1 = _mm256_blendv_ps(n1, _mm256_loadu_ps(up + x), e2);
    n1 = _mm256_blendv_ps(n1, _mm256_loadu_ps(up + x + 1), e3);
    __m256 n2 = _mm256_blendv_ps(_mm256_loadu_ps(mg + x + 1), _mm256_loadu_ps(dn + x + 1), e1);
    n2 = _mm256_blendv_ps(n2, _mm256_loadu_ps(dn + x), e2);
    n2 = _mm256_blendv_ps(n2, _mm256_loadu_ps(dn + x - 1), e3);
    const __m256 keep = _mm256_and_ps(_mm256_cmp_ps(m, n1, _CMP_GT_OQ), _mm256_cmp_ps(m, n2, _CMP_GT_OQ));
    const __m256 kept = _mm256_and_ps(m, keep);
    _mm256_storeu_ps(out + x, kept);
    if (kRange) {
      vmx = _mm256_max_ps(kept, vmx);  // kept > vmx ? kept : vmx, as RangeOf
      vmn = _mm256_min_ps(kept, vmn);
    }
  }
  if (kRange) FoldRange(vmx, vmn, mxOut, mnOut);
  return x;
}

__attribute__((target("avx2"))) int SuppressRowAvx2(const float* __restrict mg, const uint8_t* __restrict dr,
                                                    float* __restrict out, int w) {
  float unusedMax = 0.0f, unusedMin = 0.0f;
  return SuppressRowAvx2Body<false>(mg, dr, out, w, unusedMax, unusedMin, nullptr);
}

// The same, also taking the results into the running maximum and minimum.
__attribute__((target("avx2"))) int SuppressRangeRowAvx2(const float* __restrict mg, const uint8_t* __restrict dr,
                                                         float* __restrict out, int w, float& mx, float& mn,
                                                         const float* ahead) {
  return SuppressRowAvx2Body<true>(mg, dr, out, w, mx, mn, ahead);
}

// The same eight pixels with the 256-bit forms of AVX-512 (VL): each
// neighbour comes from one permute of sixteen floats of its row instead of
// three blends. For lane i with sector s the neighbour above is
// up[x + i + s - 2] (sectors 1 .. 3), element i + s - 1 of
// up[x - 1 .. x + 14], and the one below dn[x + i + 2 - s], element
// i + 3 - s of dn[x - 1 .. x + 14]; sector 0 takes mid[x + i - 1] and
// mid[x + i + 1] instead. The loads reach column x + 14, so the row's last
// pixels take masked loads. (A 512-bit form, sixteen pixels a step, was
// slower.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Loads of eight floats from p, all of them or only the lanes in `in`
// (the others 0).
template <bool kMasked>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline __m256 Load8(const float* p, __mmask8 in) {
  if (kMasked) return _mm256_maskz_loadu_ps(in, p);
  return _mm256_loadu_ps(p);
}

// The eight pixels at x; kMasked for the row's last pixels, lanes below
// `left` (columns up to W - 2) only. Masked loads cost much more than
// plain ones, so the loop over the row does without.
template <bool kRange, bool kMasked>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void SuppressStepVl(
    const float* __restrict mg, const uint8_t* __restrict dr, float* __restrict out, int w, int x, int left,
    __m256& vmx, __m256& vmn) {
  const float* up = mg - w;
  const float* dn = mg + w;
  const __m256i aboveFrom = _mm256_setr_epi32(-1, 0, 1, 2, 3, 4, 5, 6);
  const __m256i belowFrom = _mm256_setr_epi32(3, 4, 5, 6, 7, 8, 9, 10);
  // Lanes of the pixels, of the loads from x - 1 and x + 1 (up to column
  // W - 1) and of the loads from x + 7.
  const auto lanes = [](int n) { return __mmask8(n >= 8 ? 0xFF : n <= 0 ? 0 : (1u << n) - 1); };
  const __mmask8 px = lanes(left), fromLeft = lanes(left + 2), fromRight = lanes(left), past = lanes(left - 6);
  uint8_t last[8] = {};
  if (kMasked) std::memcpy(last, dr + x, size_t(std::min(left, 8)));
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kMasked ? last : dr + x));
  const __m256i s = _mm256_and_si256(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(3));
  const __mmask8 level = _mm256_testn_epi32_mask(s, s);  // sector 0
  const __m256 m = Load8<kMasked>(mg + x, px);
  __m256 n1 = _mm256_permutex2var_ps(Load8<kMasked>(up + x - 1, fromLeft), _mm256_add_epi32(s, aboveFrom),
                                     Load8<kMasked>(up + x + 7, past));
  __m256 n2 = _mm256_permutex2var_ps(Load8<kMasked>(dn + x - 1, fromLeft), _mm256_sub_epi32(belowFrom, s),
                                     Load8<kMasked>(dn + x + 7, past));
  n1 = _mm256_mask_mov_ps(n1, level, Load8<kMasked>(mg + x - 1, fromLeft));
  n2 = _mm256_mask_mov_ps(n2, level, Load8<kMasked>(mg + x + 1, fromRight));
  const __mmask8 keep = _mm256_mask_cmp_ps_mask(_mm256_cmp_ps_mask(m, n1, _CMP_GT_OQ), m, n2, _CMP_GT_OQ);
  const __m256 kept = _mm256_maskz_mov_ps(keep, m);
  if (kMasked) _mm256_mask_storeu_ps(out + x, px, kept);
  else _mm256_storeu_ps(out + x, kept);
  if (kRange) {
    // kept > vmx ? kept : vmx, as RangeOf; lanes past the row keep theirs.
    vmx = _mm256_mask_max_ps(vmx, px, kept, vmx);
    vmn = _mm256_mask_min_ps(vmn, px, kept, vmn);
  }
}

template <bool kRange>
__attribute__((target("avx512f,avx512vl"), always_inline)) inline int SuppressRowVlBody(
    const float* __restrict mg, const uint8_t* __restrict dr, float* __restrict out, int w, float& mxOut,
    float& mnOut, const float* ahead) {
  __m256 vmx = _mm256_set1_ps(mxOut), vmn = _mm256_set1_ps(mnOut);
  int x = 1;
  for (; x + 15 <= w; x += 8) {
    if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
    SuppressStepVl<kRange, false>(mg, dr, out, w, x, 8, vmx, vmn);
  }
  for (; x < w - 1; x += 8) SuppressStepVl<kRange, true>(mg, dr, out, w, x, w - 1 - x, vmx, vmn);
  if (kRange) FoldRange(vmx, vmn, mxOut, mnOut);
  return x;
}
#pragma GCC diagnostic pop

__attribute__((target("avx512f,avx512vl"))) int SuppressRowVl(const float* __restrict mg,
                                                               const uint8_t* __restrict dr, float* __restrict out,
                                                               int w) {
  float unusedMax = 0.0f, unusedMin = 0.0f;
  return SuppressRowVlBody<false>(mg, dr, out, w, unusedMax, unusedMin, nullptr);
}

__attribute__((target("avx512f,avx512vl"))) int SuppressRangeRowVl(const float* __restrict mg,
                                                                    const uint8_t* __restrict dr,
                                                                    float* __restrict out, int w, float& mx,
                                                                    float& mn, const float* ahead) {
  return SuppressRowVlBody<true>(mg, dr, out, w, mx, mn, ahead);
}
#endif

int SuppressRowNone(const float*, const uint8_t*, float*, int) { return 1; }

using SuppressRowFn = int (*)(const float*, const uint8_t*, float*, int);

SuppressRowFn PickSuppressRow(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512()) return SuppressRowVl;
  if (__builtin_cpu_supports("avx2")) return SuppressRowAvx2;
#endif
  (void)allow512;
  return SuppressRowNone;
}

// The kernel of SuppressRangeRow, or nullptr for none.
using SuppressRangeRowFn = int (*)(const float*, const uint8_t*, float*, int, float&, float&, const float*);

SuppressRangeRowFn PickSuppressRangeRow(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512()) return SuppressRangeRowVl;
  if (__builtin_cpu_supports("avx2")) return SuppressRangeRowAvx2;
#endif
  (void)allow512;
  return nullptr;
}

void SuppressRow(const float* mag, const uint8_t* dir, float* out, int w, int y, const ptrdiff_t off1[4],
                 const ptrdiff_t off2[4]) {
  const size_t row = size_t(y) * w;
  const float* mg = mag + row;
  const uint8_t* dr = dir + row;
  static const SuppressRowFn wide = PickSuppressRow(true), narrow = PickSuppressRow(false);
  const SuppressRowFn vectorRow = PlainKernels() ? SuppressRowNone : No512Kernels() ? narrow : wide;
  for (int x = vectorRow(mg, dr, out, w); x < w - 1; ++x) {
    const float m = mg[x];
    const int s = dr[x] & 3;
    // Kept when strictly above both neighbours; no branch, since the
    // outcome changes from pixel to pixel.
    const uint32_t keep = uint32_t(m > mg[x + off1[s]]) & uint32_t(m > mg[x + off2[s]]);
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    bits &= 0u - keep;
    std::memcpy(out + x, &bits, sizeof bits);
  }
}

// SuppressRow on the tuned path, also taking the results into the running
// maximum mx and minimum mn; ahead is a row of mag to fetch into the cache
// for the rows to come.
void SuppressRangeRow(const float* mag, const uint8_t* dir, float* out, int w, int y, const ptrdiff_t off1[4],
                      const ptrdiff_t off2[4], float& mx, float& mn, const float* ahead) {
  const size_t row = size_t(y) * w;
  const float* mg = mag + row;
  const uint8_t* dr = dir + row;
  static const SuppressRangeRowFn wide = PickSuppressRangeRow(true), narrow = PickSuppressRangeRow(false);
  const SuppressRangeRowFn vectorRow = No512Kernels() ? narrow : wide;
  int x = vectorRow ? vectorRow(mg, dr, out, w, mx, mn, ahead) : 1;
  for (; x < w - 1; ++x) {
    const float m = mg[x];
    const int s = dr[x] & 3;
    const float v = m > mg[x + off1[s]] && m > mg[x + off2[s]] ? m : 0.0f;
    out[x] = v;
    if (v > mx) mx = v;
    if (v < mn) mn = v;
  }
}

void SuppressPlane(const float* mag, const uint8_t* dir, float* sup, int w, int h, float& mxOut,
                   float& mnOut) {
  ptrdiff_t off1[4], off2[4];
  SectorOffsets(w, off1, off2);
  float mx = -1e9f, mn = 1e9f;
  for (int y = 1; y < h - 1; ++y) {
    float* sp = sup + size_t(y) * w;
    SuppressRow(mag, dir, sp, w, y, off1, off2);
    float a, b;
    RangeOf(sp + 1, size_t(w - 2), a, b);
    mx = std::max(mx, a);
    mn = std::min(mn, b);
  }
  mxOut = mx;
  mnOut = mn;
}

// The plane's own largest and smallest value, however far from 0 (the
// thresholds' bins lie between them); infinities when there is none.
void MinMax(const float* p, size_t n, float& mx, float& mn) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  RangeOf(p, n, mx, mn, -kInf, kInf);
}

// Thresholds from the normalised magnitudes: 64 bins between their minimum
// and maximum (mx, mn); the high threshold is the lower edge of the first
// bin at which the running count exceeds fraction * W * H.
// Normalises n values in place as float((v - nmn) / nrange) (pass 0 and
// 1 to keep them) and counts the results in 64 bins between bmn and
// bmn + span: bin = floor((v - bmn) / span * 64), 64 counted as 63. The
// values must lie in that range once normalised.
// One chunk of NormaliseAndBin: values normalised in place, bin indexes
// into idx.
CC_CANNY_CLONES
void NormaliseChunk(float* p, uint8_t* __restrict idx, size_t n, double nmn, double nrange, double bmn,
                    double span) {
  const float frange = float(nrange);
  if (nmn == 0.0 && nrange == 1.0) {
    // Kept as they are: float(v / 1) is v.
  } else if (nmn == 0.0 && !std::signbit(nmn) && double(frange) == nrange) {
    // v - (+0) is v, even for -0; the quotient of two floats computed in
    // double and rounded to float is the quotient computed in float (53 >=
    // 2 * 24 + 2 bits), so the division runs on floats.
    for (size_t i = 0; i < n; ++i) p[i] = p[i] / frange;
  } else {
    for (size_t i = 0; i < n; ++i) p[i] = float((double(p[i]) - nmn) / nrange);
  }
  if (bmn == 0.0 && span == 1.0) {
    // (v - 0) / 1 * 64 is v * 64, exact in float as in double.
    for (size_t i = 0; i < n; ++i) {
      const float q = p[i] * 64.0f;
      idx[i] = uint8_t(q < 63.0f ? int(q) : 63);
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      const double q = (double(p[i]) - bmn) / span * 64.0;
      idx[i] = uint8_t(q < 63.0 ? int(q) : 63);
    }
  }
}

// NormaliseChunk eight values at a time; returns how many it did (a
// multiple of 8), the rest being left to the plain loop.
using NormaliseChunkFn = size_t (*)(float*, uint8_t*, size_t, double, double, double, double);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) size_t NormaliseChunkAvx2(float* p, uint8_t* idx, size_t n, double nmn,
                                                          double nrange, double bmn, double span) {
  const float frange = float(nrange);
  // The same three ways as the plain loop, chosen the same way.
  const int norm = nmn == 0.0 && nrange == 1.0                                          ? 0
                   : nmn == 0.0 && !std::signbit(nmn) && double(frange) == nrange ? 1
                                                                                    : 2;
  const bool unitBins = bmn == 0.0 && span == 1.0;
  const __m256 vfr = _mm256_set1_ps(frange), v64 = _mm256_set1_ps(64.0f), v63 = _mm256_set1_ps(63.0f);
  const __m256d dmn = _mm256_set1_pd(nmn), drange = _mm256_set1_pd(nrange), dbmn = _mm256_set1_pd(bmn),
                dspan = _mm256_set1_pd(span), d64 = _mm256_set1_pd(64.0), d63 = _mm256_set1_pd(63.0);
  const __m128i c63 = _mm_set1_epi32(63);
  const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  auto binHalf = [&](__m128 v) __attribute__((target("avx2"))) {
    const __m256d q = _mm256_mul_pd(_mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(v), dbmn), dspan), d64);
    const __m128i i = _mm256_cvttpd_epi32(q);
    // The lanes' masks narrowed to 32 bits: all ones stays NaN, whose sign
    // bit is set.
    const __m128i below = _mm_castps_si128(_mm256_cvtpd_ps(_mm256_cmp_pd(q, d63, _CMP_LT_OQ)));
    return _mm_blendv_epi8(c63, i, _mm_srai_epi32(below, 31));
  };
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 v = _mm256_loadu_ps(p + k);
    if (norm == 1) {
      v = _mm256_div_ps(v, vfr);
    } else if (norm == 2) {
      const __m256d lo = _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), dmn), drange);
      const __m256d hi = _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), dmn), drange);
      v = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
    }
    _mm256_storeu_ps(p + k, v);
    __m256i bin;
    if (unitBins) {
      const __m256 q = _mm256_mul_ps(v, v64);
      bin = _mm256_blendv_epi8(_mm256_set1_epi32(63), _mm256_cvttps_epi32(q),
                               _mm256_castps_si256(_mm256_cmp_ps(q, v63, _CMP_LT_OQ)));
    } else {
      bin = _mm256_set_m128i(binHalf(_mm256_extractf128_ps(v, 1)), binHalf(_mm256_castps256_ps128(v)));
    }
    const __m256i b = _mm256_shuffle_epi8(bin, pick);
    const uint64_t bytes = uint64_t(uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(b)))) |
                           uint64_t(uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)))) << 32;
    std::memcpy(idx + k, &bytes, sizeof bytes);
  }
  return k;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define CC_NORM512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
// Sixteen values at a time in 512-bit vectors, the same operations lane by
// lane as NormaliseChunkAvx2: the values at p normalised in place, their
// bin indexes returned in the lanes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct Normalise16 {
  int norm;
  bool unitBins;
  __m512 vfr, v64, v63;
  __m512d dmn, drange, dbmn, dspan, d64, d63;
  __m512i c63;
  __m256i c63h;

  CC_NORM512 Normalise16(double nmn, double nrange, double bmn, double span) {
    const float frange = float(nrange);
    norm = nmn == 0.0 && nrange == 1.0                                          ? 0
           : nmn == 0.0 && !std::signbit(nmn) && double(frange) == nrange ? 1
                                                                            : 2;
    unitBins = bmn == 0.0 && span == 1.0;
    vfr = _mm512_set1_ps(frange);
    v64 = _mm512_set1_ps(64.0f);
    v63 = _mm512_set1_ps(63.0f);
    dmn = _mm512_set1_pd(nmn);
    drange = _mm512_set1_pd(nrange);
    dbmn = _mm512_set1_pd(bmn);
    dspan = _mm512_set1_pd(span);
    d64 = _mm512_set1_pd(64.0);
    d63 = _mm512_set1_pd(63.0);
    c63 = _mm512_set1_epi32(63);
    c63h = _mm256_set1_epi32(63);
  }

  // Norm and Unit are norm and unitBins, fixed for a kernel's loop.
  template <int Norm, bool Unit> CC_NORM512 __attribute__((always_inline)) inline __m512i Bins(float* p) const {
    __m512 v = _mm512_loadu_ps(p);
    if (Norm == 1) {
      v = _mm512_div_ps(v, vfr);
      _mm512_storeu_ps(p, v);
    } else if (Norm == 2) {
      const __m256 lo = _mm512_castps512_ps256(v);
      const __m256 hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
      const __m256 a = _mm512_cvtpd_ps(_mm512_div_pd(_mm512_sub_pd(_mm512_cvtps_pd(lo), dmn), drange));
      const __m256 b = _mm512_cvtpd_ps(_mm512_div_pd(_mm512_sub_pd(_mm512_cvtps_pd(hi), dmn), drange));
      v = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(a)), _mm256_castps_pd(b), 1));
      _mm512_storeu_ps(p, v);
    }
    if (Unit) {
      const __m512 q = _mm512_mul_ps(v, v64);
      return _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(q, v63, _CMP_LT_OQ), c63, _mm512_cvttps_epi32(q));
    }
    auto half = [&](__m256 h) CC_NORM512 {
      const __m512d q = _mm512_mul_pd(_mm512_div_pd(_mm512_sub_pd(_mm512_cvtps_pd(h), dbmn), dspan), d64);
      return _mm256_mask_blend_epi32(_mm512_cmp_pd_mask(q, d63, _CMP_LT_OQ), c63h, _mm512_cvttpd_epi32(q));
    };
    const __m256 nlo = _mm512_castps512_ps256(v);
    const __m256 nhi = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
    return _mm512_inserti64x4(_mm512_castsi256_si512(half(nlo)), half(nhi), 1);
  }

  // Runs kernel.template operator()<Norm, Unit>() for the ways in force.
  template <class Kernel> CC_NORM512 size_t Dispatch(Kernel&& kernel) const {
    const int way = norm * 2 + int(unitBins);
    switch (way) {
    case 0: return kernel.template operator()<0, false>();
    case 1: return kernel.template operator()<0, true>();
    case 2: return kernel.template operator()<1, false>();
    case 3: return kernel.template operator()<1, true>();
    case 4: return kernel.template operator()<2, false>();
    default: return kernel.template operator()<2, true>();
    }
  }
};

CC_NORM512 size_t NormaliseChunkAvx512(float* p, uint8_t* idx, size_t n, double nmn, double nrange, double bmn,
                                       double span) {
  const Normalise16 norm(nmn, nrange, bmn, span);
  return norm.Dispatch([&]<int Norm, bool Unit>() CC_NORM512 {
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + k), _mm512_cvtepi32_epi8(norm.Bins<Norm, Unit>(p + k)));
    return k;
  });
}
#pragma GCC diagnostic pop
#endif

size_t NormaliseChunkNone(float*, uint8_t*, size_t, double, double, double, double) { return 0; }

NormaliseChunkFn PickNormaliseChunk(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512() && __builtin_cpu_supports("avx512bw")) return NormaliseChunkAvx512;
  if (__builtin_cpu_supports("avx2")) return NormaliseChunkAvx2;
#endif
  return NormaliseChunkNone;
}

// Counts bin indexes (0 .. 63) of a chunk into part[0 .. 3][64] (the
// sums of the four count), returning how many it took, from the first on.
using CountBinsFn = size_t (*)(const uint8_t*, size_t, uint32_t (*)[64]);

size_t CountBinsNone(const uint8_t*, size_t, uint32_t (*)[64]) { return 0; }

// The lowest bins, which most magnitudes of a photograph fall in, are
// counted by comparisons into byte counters (at most 255 rounds before they
// are added up): kCountedBins of them by the chunk counters, which take the
// others one by one, and kLowBins by the 512-bit normalisation, which leaves
// the others to a second pass that only a high threshold needs. Each counted
// bin costs two operations per 64 values; at 0.93 the plate photographs put
// the threshold in bins 2 to 8.
constexpr int kCountedBins = 8;
constexpr int kLowBins = 10;

#if defined(__x86_64__) && defined(__GNUC__)
// The indexes above the counted bins are counted one by one.
__attribute__((target("avx2"))) size_t CountBinsAvx2(const uint8_t* idx, size_t len, uint32_t (*part)[64]) {
  constexpr int kLow = kCountedBins;
  const __m256i top = _mm256_set1_epi8(kLow - 1);
  size_t i = 0;
  while (i + 32 <= len) {
    __m256i acc[kLow];
#pragma GCC unroll 16
    for (int k = 0; k < kLow; ++k) acc[k] = _mm256_setzero_si256();
    const size_t stop = std::min(len, i + 32 * 255);
    for (; i + 32 <= stop; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + i));
#pragma GCC unroll 16
      for (int k = 0; k < kLow; ++k) acc[k] = _mm256_sub_epi8(acc[k], _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(k))));
      // Indexes are below 64, so signed bytes compare as they should.
      uint32_t high = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, top)));
      for (; high; high &= high - 1) ++part[high & 3][idx[i + size_t(__builtin_ctz(high))]];
    }
#pragma GCC unroll 16
    for (int k = 0; k < kLow; ++k) {
      const __m256i sums = _mm256_sad_epu8(acc[k], _mm256_setzero_si256());
      part[0][k] += uint32_t(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                             _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    }
  }
  return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Adds the byte counters of acc[0 .. K - 1] to counts[0 .. K - 1].
template <int K> CC_NORM512 inline void AddByteCounters(const __m512i (&acc)[K], uint32_t* counts) {
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k)
    counts[k] += uint32_t(_mm512_reduce_add_epi64(_mm512_sad_epu8(acc[k], _mm512_setzero_si512())));
}

// Counts 64 bin indexes equal to 0 .. K - 1 into acc.
template <int K> CC_NORM512 __attribute__((always_inline)) inline void CountBytes(__m512i v, __m512i (&acc)[K]) {
  const __m512i one = _mm512_set1_epi8(1);
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k)
    acc[k] = _mm512_mask_add_epi8(acc[k], _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(k))), acc[k], one);
}

// The same 64 indexes at a time; the indexes above the counted bins come
// as a mask straight from the comparison.
CC_NORM512 size_t CountBinsAvx512(const uint8_t* idx, size_t len, uint32_t (*part)[64]) {
  constexpr int kLow = kCountedBins;
  const __m512i top = _mm512_set1_epi8(kLow - 1);
  size_t i = 0;
  while (i + 64 <= len) {
    __m512i acc[kLow];
#pragma GCC unroll 16
    for (int k = 0; k < kLow; ++k) acc[k] = _mm512_setzero_si512();
    const size_t stop = std::min(len, i + 64 * 255);
    for (; i + 64 <= stop; i += 64) {
      const __m512i v = _mm512_loadu_si512(idx + i);
      CountBytes(v, acc);
      uint64_t high = _mm512_cmpgt_epi8_mask(v, top);
      for (; high; high &= high - 1) ++part[high & 3][idx[i + size_t(__builtin_ctzll(high))]];
    }
    AddByteCounters(acc, part[0]);
  }
  return i;
}

// NormaliseChunkAvx512 and the counting of bins 0 .. kLowBins - 1 in one
// step, without a store of the indexes; the higher bins are not counted.
// Returns how many values it took (a multiple of 64).
CC_NORM512 size_t NormaliseCountLowAvx512(float* p, size_t n, double nmn, double nrange, double bmn, double span,
                                          uint32_t low[kLowBins]) {
  const Normalise16 norm(nmn, nrange, bmn, span);
  return norm.Dispatch([&]<int Norm, bool Unit>() CC_NORM512 {
    size_t k = 0;
    while (k + 64 <= n) {
      __m512i acc[kLowBins];
#pragma GCC unroll 16
      for (int b = 0; b < kLowBins; ++b) acc[b] = _mm512_setzero_si512();
      const size_t stop = std::min(n, k + 64 * 255);
      for (; k + 64 <= stop; k += 64) {
        const __m128i b0 = _mm512_cvtepi32_epi8(norm.Bins<Norm, Unit>(p + k));
        const __m128i b1 = _mm512_cvtepi32_epi8(norm.Bins<Norm, Unit>(p + k + 16));
        const __m128i b2 = _mm512_cvtepi32_epi8(norm.Bins<Norm, Unit>(p + k + 32));
        const __m128i b3 = _mm512_cvtepi32_epi8(norm.Bins<Norm, Unit>(p + k + 48));
        const __m512i v = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1)),
            _mm256_inserti128_si256(_mm256_castsi128_si256(b2), b3, 1), 1);
        CountBytes(v, acc);
      }
      AddByteCounters(acc, low);
    }
    return k;
  });
}
#pragma GCC diagnostic pop
#endif

CountBinsFn PickCountBins(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512() && __builtin_cpu_supports("avx512bw")) return CountBinsAvx512;
  if (__builtin_cpu_supports("avx2")) return CountBinsAvx2;
#endif
  return CountBinsNone;
}

using NormaliseCountLowFn = size_t (*)(float*, size_t, double, double, double, double, uint32_t*);

size_t NormaliseCountLowNone(float*, size_t, double, double, double, double, uint32_t*) { return 0; }

NormaliseCountLowFn PickNormaliseCountLow(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512() && __builtin_cpu_supports("avx512bw")) return NormaliseCountLowAvx512;
#endif
  return NormaliseCountLowNone;
}

// Normalises and bins n values chunk by chunk, counting all 64 bins.
void NormaliseAndBinAll(float* p, size_t n, double nmn, double nrange, double bmn, double span, uint32_t bins[64]) {
  static const NormaliseChunkFn wide = PickNormaliseChunk(true), narrow = PickNormaliseChunk(false);
  static const CountBinsFn wideCount = PickCountBins(true), narrowCount = PickCountBins(false);
  const NormaliseChunkFn vectorChunk = PlainKernels() ? NormaliseChunkNone : No512Kernels() ? narrow : wide;
  const CountBinsFn vectorCount = PlainKernels() ? CountBinsNone : No512Kernels() ? narrowCount : wideCount;
  constexpr size_t kChunk = 4096;
  uint8_t idx[kChunk];
  // Four histograms in turn, so that runs of equal bins do not wait on each
  // other's increments.
  uint32_t part[4][64] = {};
  for (size_t start = 0; start < n; start += kChunk) {
    const size_t len = std::min(kChunk, n - start);
    const size_t done = vectorChunk(p + start, idx, len, nmn, nrange, bmn, span);
    NormaliseChunk(p + start + done, idx + done, len - done, nmn, nrange, bmn, span);
    size_t i = vectorCount(idx, len, part);
    for (; i + 4 <= len; i += 4) {
      ++part[0][idx[i]];
      ++part[1][idx[i + 1]];
      ++part[2][idx[i + 2]];
      ++part[3][idx[i + 3]];
    }
    for (; i < len; ++i) ++part[0][idx[i]];
  }
  for (int b = 0; b < 64; ++b) bins[b] += part[0][b] + part[1][b] + part[2][b] + part[3][b];
}

// The count a threshold's bin must exceed.
double BinLimit(float fraction, int w, int h) { return double(fraction) * double(w) * double(h); }

// Normalises n values in place and counts their bins (see NormaliseChunk)
// into bins, which must start at 0. Exact are the bins up to the first at
// which the running count exceeds limit, or all bins when none does: all
// that ThresholdsFromBins reads.
void NormaliseAndBin(float* p, size_t n, double nmn, double nrange, double bmn, double span, double limit,
                     uint32_t bins[64]) {
  static const NormaliseCountLowFn wide = PickNormaliseCountLow(true);
  const NormaliseCountLowFn countLow = PlainKernels() || No512Kernels() ? NormaliseCountLowNone : wide;
  uint32_t low[kLowBins] = {};
  const size_t done = countLow(p, n, nmn, nrange, bmn, span, low);
  if (done == 0) {
    NormaliseAndBinAll(p, n, nmn, nrange, bmn, span, bins);
    return;
  }
  // The rest of the values as usual, all their bins counted.
  NormaliseAndBinAll(p + done, n - done, nmn, nrange, bmn, span, bins);
  uint64_t running = 0;
  for (int b = 0; b < kLowBins; ++b) {
    bins[b] += low[b];
    running += bins[b];
  }
  // Done when the threshold lies in the low bins, or when no running count
  // can exceed the limit (fraction 1 and above).
  if (double(running) > limit || double(n) <= limit) return;
  // The threshold lies above the low bins: the higher bins of the values
  // done, from the values now normalised (normalising by 0 and 1 keeps
  // them as they are, and their bins are those of the first pass).
  uint32_t all[64] = {};
  NormaliseAndBinAll(p, done, 0.0, 1.0, bmn, span, all);
  for (int b = kLowBins; b < 64; ++b) bins[b] += all[b];
}

// The high threshold is the lower edge of the first bin at which the
// running count exceeds fraction * W * H (64 when none does); the low one
// is ratio times the high one.
void ThresholdsFromBins(const uint32_t bins[64], int w, int h, double span, float fraction, float ratio,
                        float& high, float& low) {
  const double limit = BinLimit(fraction, w, h);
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
// Thresholds from normalised magnitudes: 64 bins between their minimum and
// maximum.
void ThresholdsPlane(const float* mag, int w, int h, float fraction, float ratio, float& high, float& low) {
  const size_t n = size_t(w) * size_t(h);
  float mx, mn;
  MinMax(mag, n, mx, mn);
  const double span = double(mx) - double(mn);
  if (n == 0 || !(span > 0.0)) {
    // Every magnitude equal: nothing stands out, so nothing is an edge.
    high = low = 0.0f;
    return;
  }
  std::vector<float> copy(mag, mag + n);
  uint32_t bins[64] = {};
  NormaliseAndBin(copy.data(), n, 0.0, 1.0, mn, span, BinLimit(fraction, w, h), bins);
  ThresholdsFromBins(bins, w, h, span, fraction, ratio, high, low);
}

// Hysteresis in three parts. The marks live on a map with a one-pixel
// frame, so that neighbours need no bounds checks: 0 nothing, 1 weak not
// yet linked, 2 edge.
struct EdgeMarks {
  int w = 0, h = 0, pw = 0;
  TLargeBuffer<uint8_t> map;
  uint8_t* At(int x, int y) const { return map.get() + size_t(y + 1) * size_t(pw) + size_t(x + 1); }
};

// float((v - mn) / range) of n values.
CC_CANNY_CLONES
void NormaliseRow(const float* __restrict in, float* __restrict out, int n, double mn, double range) {
  for (int i = 0; i < n; ++i) out[i] = float((double(in[i]) - mn) / range);
}

// Floats mapped to integers in the same order (-0 and +0 on the same one).
int64_t FloatKey(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i >= 0 ? int64_t(i) : int64_t(std::numeric_limits<int32_t>::min()) - int64_t(i);
}
float FloatFromKey(int64_t k) {
  const int32_t i = int32_t(k >= 0 ? k : int64_t(std::numeric_limits<int32_t>::min()) - k);
  float f;
  std::memcpy(&f, &i, sizeof f);
  return f;
}

// The smallest float u from -inf to +inf for which holds(u), NaN when there
// is none; holds must be false up to some value and true from there on.
template <class Holds> float FirstFloatWhere(Holds holds) {
  const float inf = std::numeric_limits<float>::infinity();
  if (holds(-inf)) return -inf;
  if (!holds(inf)) return std::numeric_limits<float>::quiet_NaN();
  int64_t lo = FloatKey(-inf), hi = FloatKey(inf);  // !holds(lo), holds(hi)
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (holds(FloatFromKey(mid))) hi = mid;
    else lo = mid;
  }
  return FloatFromKey(hi);
}

// Marks of one row from values compared directly: strong v >= s, weak
// lw <= v < hg; returns the number of weak ones.
CC_CANNY_CLONES
uint32_t MarkRowByLimits(const float* __restrict v, uint8_t* __restrict mk, int w, float s, float lw, float hg) {
  uint32_t weakCount = 0;
  for (int x = 0; x < w; ++x) {
    const uint8_t strong = uint8_t(v[x] >= s);
    const uint8_t weak = uint8_t(uint8_t(v[x] >= lw) & uint8_t(v[x] < hg));
    weakCount += weak;
    mk[x] = uint8_t(strong * 2 + weak);
  }
  return weakCount;
}

// The normalisation never decreases, so each comparison of a normalised
// value with a threshold is one of the value itself with a limit found
// beforehand; that spares a division per pixel: strong v >= strongFrom,
// weak weakFrom <= v < weakBelow. Limits that are not finite (never met
// here) leave the normalisation to each pixel: returns false.
bool ClassLimits(double mn, double range, float high, float low, float& strongFrom, float& weakFrom,
                 float& weakBelow) {
  const bool byLimits = std::isfinite(mn) && std::isfinite(range) && range > 0.0 && std::isfinite(high) &&
                        std::isfinite(low);
  if (byLimits) {
    auto norm = [mn, range](float v) { return float((double(v) - mn) / range); };
    strongFrom = FirstFloatWhere([&](float u) { return norm(u) > high; });
    weakFrom = FirstFloatWhere([&](float u) { return norm(u) > low; });
    weakBelow = FirstFloatWhere([&](float u) { return norm(u) >= high; });
  }
  return byLimits;
}

// Marks from suppressed magnitudes s, each taken as float((s - mn) /
// range): strong (interior, above high) become 2, weak (low < s < high,
// anywhere) 1. Returns the strong pixels' map indexes in seeds.
size_t ClassifyMarks(const float* sup, double mn, double range, float high, float low, EdgeMarks& em,
                     std::vector<uint32_t>& seeds) {
  const int w = em.w, h = em.h, pw = em.pw;
  const size_t pn = size_t(pw) * size_t(h + 2);
  em.map = TLargeBuffer<uint8_t>(pn);
  uint8_t* base = em.map.get();
  std::memset(base, 0, size_t(pw));
  std::memset(base + pn - size_t(pw), 0, size_t(pw));
  float strongFrom = 0.0f, weakFrom = 0.0f, weakBelow = 0.0f;
  const bool byLimits = ClassLimits(mn, range, high, low, strongFrom, weakFrom, weakBelow);
  std::vector<float> normRow(byLimits ? 0 : static_cast<size_t>(w));
  size_t weakCount = 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* mk = em.At(0, y);
    mk[-1] = 0;
    mk[w] = 0;
    if (byLimits) {
      weakCount += MarkRowByLimits(sup + size_t(y) * w, mk, w, strongFrom, weakFrom, weakBelow);
    } else {
      NormaliseRow(sup + size_t(y) * w, normRow.data(), w, mn, range);
      for (int x = 0; x < w; ++x) {
        const float v = normRow[x];
        const int strong = int(v > high);
        const int weak = int(v > low) & int(v < high);
        weakCount += size_t(weak);
        mk[x] = uint8_t(strong * 2 + weak);
      }
    }
    // Only interior pixels are strong; above the threshold on the border
    // is neither strong nor weak.
    if (y < 1 || y > h - 2) {
      for (int x = 0; x < w; ++x) mk[x] = mk[x] == 2 ? 0 : mk[x];
      continue;
    }
    if (mk[0] == 2) mk[0] = 0;
    if (mk[w - 1] == 2) mk[w - 1] = 0;
    // Strong pixels are few: eight marks at a time are looked at.
    const uint32_t rowIndex = uint32_t(mk - base);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      uint64_t word;
      std::memcpy(&word, mk + x, sizeof word);
      word &= 0x0202020202020202ull;
      while (word) {
        seeds.push_back(rowIndex + uint32_t(x + __builtin_ctzll(word) / 8));
        word &= word - 1;
      }
    }
    for (; x < w; ++x)
      if (mk[x] == 2) seeds.push_back(rowIndex + uint32_t(x));
  }
  return weakCount;
}

// Links the weak pixels joined to the seeds through eight-neighbour chains
// of weak pixels. The stack is our own, so a chain as long as the image
// needs no deep calls.
void LinkMarks(EdgeMarks& em, const std::vector<uint32_t>& seeds, size_t weakCount) {
  const ptrdiff_t pw = em.pw;
  uint8_t* base = em.map.get();
  const ptrdiff_t nb[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
  // Every weak pixel enters the stack at most once, so the seeds and the
  // weak pixels (and one slot for the write that is not kept) bound it.
  // Neighbours are pushed without branches: the slot is always written and
  // kept only for a weak pixel, which becomes an edge.
  auto stack = Uninitialised<uint32_t>(seeds.size() + weakCount + 1);
  uint32_t* st = stack.get();
  std::copy(seeds.begin(), seeds.end(), st);
  size_t top = seeds.size();
  while (top > 0) {
    const ptrdiff_t i = st[--top];
    for (ptrdiff_t o : nb) {
      uint8_t& m = base[i + o];
      const uint8_t weak = uint8_t(m == 1);
      m = uint8_t(m + weak);
      st[top] = uint32_t(i + o);
      top += weak;
    }
  }
}

// Edge at (x, y) after the border copy: columns 0 and W - 1 repeat their
// inner neighbours, then rows 0 and H - 1 theirs.
inline const uint8_t* MarkRow(const EdgeMarks& em, int y) {
  return em.At(0, y == 0 ? 1 : y == em.h - 1 ? em.h - 2 : y);
}

// ---- Hysteresis on bit rows ---------------------------------------------------
//
// The tuned path keeps two bits a pixel: "candidate" (weak, or strong in the
// interior) and "edge". Linking is then the closure of the edges within the
// candidates under eight-neighbour contact, found by sweeps over whole rows:
// a row takes the candidates that touch an edge of the row before (above in
// a downward sweep, below in an upward one), then every horizontal run of
// candidates that holds an edge. Sweeps alternate until one changes nothing.
// A dozen or so sweeps settle a plate photograph, most of them touching
// few rows; shapes that would need many more (a chain winding up and down
// across the image) are finished by an explicit stack from the pixels next
// to the edges found so far.
//
// Each row holds its pixels in 64-bit words, pixel x at bit x % 64 of word
// x / 64 + 1; words 0 and nw - 1 are always 0, so shifts need no checks.
struct EdgeBits {
  int w = 0, h = 0, nw = 0;
  std::vector<uint64_t> cand, edge, scratch;
  uint64_t* Cand(int y) { return cand.data() + size_t(y) * size_t(nw); }
  uint64_t* Edge(int y) { return edge.data() + size_t(y) * size_t(nw); }
  bool EdgeAt(int x, int y) const {
    return (edge[size_t(y) * size_t(nw) + size_t(x / 64 + 1)] >> (x % 64)) & 1u;
  }
};

constexpr int kMaxSweeps = 32;

// The row dilated by one pixel to the left and right.
inline uint64_t Dilate(const uint64_t* r, int i) {
  return r[i] | (r[i] << 1) | (r[i - 1] >> 63) | (r[i] >> 1) | (r[i + 1] << 63);
}

// Within one word, the bits of the runs of s from each bit of x (x within
// s) upward to the run's top and downward to its bottom.
inline uint64_t FillWordUp(uint64_t s, uint64_t x) { return (((s + x) ^ s) & s) | x; }
inline uint64_t FillWordDown(uint64_t s, uint64_t x) {
  uint64_t g = s;
  x |= (x >> 1) & g;
  g &= g >> 1;
  x |= (x >> 2) & g;
  g &= g >> 2;
  x |= (x >> 4) & g;
  g &= g >> 4;
  x |= (x >> 8) & g;
  g &= g >> 8;
  x |= (x >> 16) & g;
  g &= g >> 16;
  x |= (x >> 32) & g;
  return x;
}

// Adds to e every run of s that holds a bit of fresh (fresh within s),
// over the words 1 .. n whose bit is set in busy (word i at bit i % 64 of
// busy[i / 64]); fresh is 0 in the others. The runs that already hold a bit
// of e must be whole in e; they stay so. Words 0 and n + 1 of s are 0.
// Going by the busy bits spares a branch per word that the sparse fresh
// bits make hard to predict.
void FillFresh(const uint64_t* s, uint64_t* e, const uint64_t* fresh, const uint64_t* busy, int n) {
  constexpr uint64_t kTop = uint64_t(1) << 63;
  for (int c = 0; c <= n / 64; ++c)
    for (uint64_t b = busy[c]; b; b &= b - 1) {
      const int i = c * 64 + __builtin_ctzll(b);
      const uint64_t x = fresh[i] & ~e[i];
      if (!x) continue;  // filled from a word before
      // The downward ladder only where a run goes on below a fresh bit.
      const uint64_t below = (x >> 1) & s[i] & ~x;
      e[i] |= FillWordUp(s[i], x) | (below ? FillWordDown(s[i], x) : x);
      // Runs that go on into the next words.
      for (int j = i; (e[j] & kTop) && (s[j + 1] & 1) && !(e[j + 1] & 1); ++j)
        e[j + 1] |= FillWordUp(s[j + 1], 1);
      for (int j = i; (e[j] & 1) && (s[j - 1] & kTop) && !(e[j - 1] & kTop); --j)
        e[j - 1] |= FillWordDown(s[j - 1], kTop);
    }
}

// Row y takes the candidates touching the edges of row `from` (none when
// from < 0); returns whether it changed. In the first sweep (kFirst) the
// row's edge bits are still its strong pixels, the seeds: they are taken
// as fresh and the row is written anew. The fresh bits go to eb.scratch,
// one busy bit a word, kept in a register while a block of 64 words is
// done.
template <bool kFirst>
bool SweepRowPlain(EdgeBits& eb, int y, int from) {
  const int n = eb.nw - 2;
  const uint64_t* s = eb.Cand(y);
  uint64_t* e = eb.Edge(y);
  uint64_t* fresh = eb.scratch.data();
  uint64_t* busy = fresh + (n + 2);
  const uint64_t* f = from >= 0 ? eb.Edge(from) : busy + (n / 64 + 1);  // a row of 0s after the busy bits
  uint64_t any = 0;
  for (int c = 0; c <= n / 64; ++c) {
    const int lo = std::max(1, c * 64), hi = std::min(n, c * 64 + 63);
    uint64_t b = 0;
    for (int i = lo; i <= hi; ++i) {
      const uint64_t near = s[i] & Dilate(f, i);
      const uint64_t x = kFirst ? near | e[i] : near & ~e[i];
      fresh[i] = x;
      b |= uint64_t(x != 0) << (i % 64);
    }
    busy[c] = b;
    any |= b;
  }
  if (kFirst) std::fill(e, e + eb.nw, uint64_t(0));
  if (!any) return false;
  FillFresh(s, e, fresh, busy, n);
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CC_LINK512 __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))
// GCC 12 takes the masked intrinsics' undefined pass-through operand for an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The bits of each word and the words of the vector in reverse order.
CC_LINK512 inline __m512i Reversed(__m512i v) {
  const __m512i back = _mm512_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                       42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61,
                                       62, 63);
  const __m512i inByte = _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(int64_t(0x8040201008040201ull)), 0);
  return _mm512_permutexvar_epi8(back, inByte);
}

// FillWordUp over eight words taken as one number, word 0 lowest, with
// the carry from the words below coming in and the carry out going back.
// The sum's carries between words come from two masks: g, the words whose
// sum overflowed, and p, those whose sum is all ones (a carry coming in
// goes on through them); ((g << 1 | carry) + p) ^ p are the words that
// take one.
CC_LINK512 inline __m512i FillUp8(__m512i s, __m512i x, unsigned& carry) {
  __m512i sum = _mm512_add_epi64(s, x);
  const unsigned g = _mm512_cmplt_epu64_mask(sum, s);
  const unsigned p = _mm512_cmpeq_epi64_mask(sum, _mm512_set1_epi64(-1));
  const unsigned t = ((g << 1) | carry) + p;
  carry = t >> 8;  // a word cannot both overflow and be all ones, so t < 512
  sum = _mm512_mask_add_epi64(sum, __mmask8(t ^ p), sum, _mm512_set1_epi64(1));
  return _mm512_ternarylogic_epi64(sum, s, x, 0xAE);  // ((sum ^ s) & s) | x
}

// SweepRowPlain with the fill over the whole row at once, without a branch
// per word: the row is taken as one long number, and the fill upward from
// the fresh bits (FillWordUp over the whole row, one long addition) covers
// each run holding a fresh bit from its lowest fresh bit to its top; the
// same on the reversed row covers it from its highest fresh bit to its
// bottom, so the two together give the whole runs. Those runs hold no edge
// yet (a run with an edge is whole in e), so ORing them into e is the
// fill. `first` as kFirst there.
CC_LINK512 bool SweepRow512(EdgeBits& eb, int y, int from, bool first) {
  const int n = eb.nw - 2;
  const uint64_t* s = eb.Cand(y);
  uint64_t* e = eb.Edge(y);
  uint64_t* fresh = eb.scratch.data();
  const uint64_t* f = from >= 0 ? eb.Edge(from) : nullptr;
  __m512i any = _mm512_setzero_si512();
  unsigned carry = 0;
  for (int i = 1; i <= n; i += 8) {
    const __mmask8 m = n - i >= 7 ? __mmask8(0xFF) : __mmask8((1u << (n - i + 1)) - 1);
    const __m512i sv = _mm512_maskz_loadu_epi64(m, s + i);
    __m512i x = _mm512_setzero_si512();
    if (f) {
      const __m512i mid = _mm512_maskz_loadu_epi64(m, f + i);
      const __m512i left = _mm512_maskz_loadu_epi64(m, f + i - 1);
      const __m512i right = _mm512_maskz_loadu_epi64(m, f + i + 1);
      const __m512i d = _mm512_ternarylogic_epi64(mid, _mm512_slli_epi64(mid, 1), _mm512_srli_epi64(mid, 1), 0xFE);
      x = _mm512_ternarylogic_epi64(d, _mm512_srli_epi64(left, 63), _mm512_slli_epi64(right, 63), 0xFE);
      x = _mm512_and_si512(x, sv);
    }
    __m512i ev = _mm512_maskz_loadu_epi64(m, e + i);
    if (first) {
      x = _mm512_or_si512(x, ev);  // the seeds, overwritten below
      ev = _mm512_setzero_si512();
    } else {
      x = _mm512_andnot_si512(ev, x);
    }
    _mm512_mask_storeu_epi64(fresh + i, m, x);
    any = _mm512_or_si512(any, x);
    _mm512_mask_storeu_epi64(e + i, m, _mm512_or_si512(ev, FillUp8(sv, x, carry)));
  }
  if (first) e[0] = e[n + 1] = 0;
  if (!_mm512_test_epi64_mask(any, any)) return false;
  carry = 0;
  for (int j = n; j >= 1; j -= 8) {
    const int lo = j - 7;
    const __mmask8 m = lo >= 1 ? __mmask8(0xFF) : __mmask8(0xFFu << (1 - lo));
    const __m512i sv = Reversed(_mm512_maskz_loadu_epi64(m, s + lo));
    const __m512i x = Reversed(_mm512_maskz_loadu_epi64(m, fresh + lo));
    const __m512i down = Reversed(FillUp8(sv, x, carry));
    _mm512_mask_storeu_epi64(e + lo, m, _mm512_or_si512(_mm512_maskz_loadu_epi64(m, e + lo), down));
  }
  return true;
}
#pragma GCC diagnostic pop
#undef CC_LINK512
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 256-bit vectors, four words at a time.
#define CC_LINK256 __attribute__((target("avx2")))

// The bits of each word and the words of the vector in reverse order: each
// nibble reversed by table, then the bytes of each half and the halves.
CC_LINK256 inline __m256i Reversed256(__m256i v) {
  const __m256i nibble = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF,
                                          0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m256i back = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9,
                                        8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_shuffle_epi8(nibble, _mm256_and_si256(v, low4));
  const __m256i hi = _mm256_shuffle_epi8(nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
  const __m256i inByte = _mm256_or_si256(_mm256_slli_epi16(lo, 4), hi);  // lo < 16: no bit leaves its byte
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(inByte, back), 0x4E);
}

// FillUp8 over four words. There is no unsigned comparison: the overflow
// is sum < s with both sign bits flipped, compared signed.
CC_LINK256 inline __m256i FillUp4(__m256i s, __m256i x, unsigned& carry) {
  const __m256i sign = _mm256_set1_epi64x(std::numeric_limits<int64_t>::min());
  __m256i sum = _mm256_add_epi64(s, x);
  const unsigned g = unsigned(_mm256_movemask_pd(
      _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_xor_si256(s, sign), _mm256_xor_si256(sum, sign)))));
  const unsigned p =
      unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(sum, _mm256_set1_epi64x(-1)))));
  const unsigned t = ((g << 1) | carry) + p;
  carry = t >> 4;  // t < 32, as in FillUp8
  const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256i take = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(int64_t(t ^ p)), bit), bit);
  sum = _mm256_sub_epi64(sum, take);  // take is -1 in the words that take one
  return _mm256_or_si256(_mm256_andnot_si256(sum, s), x);  // ((sum ^ s) & s) | x
}

// Lanes from..from + 3 that lie within 1 .. n, as a mask of whole words.
CC_LINK256 inline __m256i WordsWithin(int from, int n) {
  const __m256i k = _mm256_add_epi64(_mm256_set1_epi64x(from), _mm256_setr_epi64x(0, 1, 2, 3));
  return _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(1), k),
                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(int64_t(n) + 1), k));
}

// Masked loads and stores are slow on some processors: only the last
// group of a row, the one not whole, takes them.
CC_LINK256 inline __m256i Load4(const long long* p, bool whole, __m256i m) {
  return whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)) : _mm256_maskload_epi64(p, m);
}
CC_LINK256 inline void Store4(long long* p, bool whole, __m256i m, __m256i v) {
  if (whole) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  else _mm256_maskstore_epi64(p, m, v);
}

CC_LINK256 bool SweepRow256(EdgeBits& eb, int y, int from, bool first) {
  const int n = eb.nw - 2;
  const long long* s = reinterpret_cast<const long long*>(eb.Cand(y));
  long long* e = reinterpret_cast<long long*>(eb.Edge(y));
  long long* fresh = reinterpret_cast<long long*>(eb.scratch.data());
  const long long* f = from >= 0 ? reinterpret_cast<const long long*>(eb.Edge(from)) : nullptr;
  const __m256i all = _mm256_set1_epi64x(-1);
  __m256i any = _mm256_setzero_si256();
  unsigned carry = 0;
  for (int i = 1; i <= n; i += 4) {
    const bool whole = i + 3 <= n;
    const __m256i m = whole ? all : WordsWithin(i, n);
    const __m256i sv = Load4(s + i, whole, m);
    __m256i x = _mm256_setzero_si256();
    if (f) {
      const __m256i mid = Load4(f + i, whole, m);
      const __m256i left = Load4(f + i - 1, whole, m);
      const __m256i right = Load4(f + i + 1, whole, m);
      x = _mm256_or_si256(_mm256_or_si256(mid, _mm256_slli_epi64(mid, 1)),
                          _mm256_or_si256(_mm256_srli_epi64(mid, 1),
                                          _mm256_or_si256(_mm256_srli_epi64(left, 63), _mm256_slli_epi64(right, 63))));
      x = _mm256_and_si256(x, sv);
    }
    __m256i ev = Load4(e + i, whole, m);
    if (first) {
      x = _mm256_or_si256(x, ev);  // the seeds, overwritten below
      ev = _mm256_setzero_si256();
    } else {
      x = _mm256_andnot_si256(ev, x);
    }
    Store4(fresh + i, whole, m, x);
    any = _mm256_or_si256(any, x);
    Store4(e + i, whole, m, _mm256_or_si256(ev, FillUp4(sv, x, carry)));
  }
  if (first) e[0] = e[n + 1] = 0;
  if (_mm256_testz_si256(any, any)) return false;
  carry = 0;
  for (int j = n; j >= 1; j -= 4) {
    const int lo = j - 3;
    const bool whole = lo >= 1;
    const __m256i m = whole ? all : WordsWithin(lo, n);
    const __m256i sv = Reversed256(Load4(s + lo, whole, m));
    const __m256i x = Reversed256(Load4(fresh + lo, whole, m));
    const __m256i down = Reversed256(FillUp4(sv, x, carry));
    Store4(e + lo, whole, m, _mm256_or_si256(Load4(e + lo, whole, m), down));
  }
  return true;
}
#undef CC_LINK256

#endif

// How the rows of a sweep are done: whole with 512-bit or 256-bit vectors,
// or word by word. Rows of fewer than four words go word by word (a vector
// would be mostly masked), which also keeps that path in use on every
// processor. WordLinking() (KernelPath.h) makes every row go word by
// word, as on a processor without AVX2, so that tests reach that path on
// any machine.
enum class RowKernel { kWords, k256, k512 };

RowKernel PickRowKernel(int n) {
  if (WordLinking()) return RowKernel::kWords;
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
  static const bool has256 = __builtin_cpu_supports("avx2");
  if (n >= 4 && has512 && !No512Kernels()) return RowKernel::k512;
  if (n >= 4 && has256) return RowKernel::k256;
#endif
  (void)n;
  return RowKernel::kWords;
}

// Row y of a sweep; `first` in the first sweep, which turns each row's
// strong pixels into its edges.
bool SweepRow(EdgeBits& eb, int y, int from, RowKernel kernel, bool first = false) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kernel == RowKernel::k512) return SweepRow512(eb, y, from, first);
  if (kernel == RowKernel::k256) return SweepRow256(eb, y, from, first);
#endif
  return first ? SweepRowPlain<true>(eb, y, from) : SweepRowPlain<false>(eb, y, from);
}

// Finishes the closure from the candidates next to the edges, one pixel
// at a time.
void FinishByStack(EdgeBits& eb) {
  const int w = eb.w, h = eb.h, n = eb.nw - 2;
  std::vector<uint32_t> stack;
  auto candFree = [&](int x, int y) {
    const size_t k = size_t(y) * size_t(eb.nw) + size_t(x / 64 + 1);
    const uint64_t bit = uint64_t(1) << (x % 64);
    return (eb.cand[k] & bit) && !(eb.edge[k] & bit);
  };
  // The frontier first, all of it, before any of it is marked.
  std::vector<uint64_t> frontier(eb.cand.size(), 0);
  for (int y = 0; y < h; ++y) {
    const uint64_t* s = eb.Cand(y);
    const uint64_t* e = eb.Edge(y);
    const uint64_t* up = eb.Edge(y > 0 ? y - 1 : y);
    const uint64_t* dn = eb.Edge(y < h - 1 ? y + 1 : y);
    for (int i = 1; i <= n; ++i) {
      uint64_t f = s[i] & ~e[i] & (Dilate(up, i) | Dilate(e, i) | Dilate(dn, i));
      frontier[size_t(y) * size_t(eb.nw) + size_t(i)] = f;
      while (f) {
        const int x = (i - 1) * 64 + __builtin_ctzll(f);
        stack.push_back(uint32_t(y) * uint32_t(w) + uint32_t(x));
        f &= f - 1;
      }
    }
  }
  for (size_t k = 0; k < frontier.size(); ++k) eb.edge[k] |= frontier[k];
  while (!stack.empty()) {
    const uint32_t p = stack.back();
    stack.pop_back();
    const int x = int(p % uint32_t(w)), y = int(p / uint32_t(w));
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < w && yy < h && candFree(xx, yy)) {
          eb.edge[size_t(yy) * size_t(eb.nw) + size_t(xx / 64 + 1)] |= uint64_t(1) << (xx % 64);
          stack.push_back(uint32_t(yy) * uint32_t(w) + uint32_t(xx));
        }
      }
  }
}

// Links the edges (strong pixels, already set in eb.edge) through the
// candidates. A row is looked at again only when the row it takes from
// changed since it last did.
void LinkBits(EdgeBits& eb) {
  const int h = eb.h, n = eb.nw - 2;
  const RowKernel kernel = PickRowKernel(n);
  // Fresh words, their busy bits, then a row of 0s.
  eb.scratch.assign(size_t(n + 2) + size_t(n / 64 + 1) + size_t(n + 2), 0);
  // The strong pixels, set in eb.edge, are the seeds of the first sweep,
  // which replaces them row by row with the edges.
  SweepRow(eb, 0, -1, kernel, true);
  for (int y = 1; y < h; ++y) SweepRow(eb, y, y - 1, kernel, true);
  std::vector<int> changedIn(size_t(h), 0);  // the last sweep that changed the row
  for (int sweep = 1; sweep < kMaxSweeps; ++sweep) {
    bool changed = false;
    auto visit = [&](int y, int from) {
      if (sweep >= 2 && changedIn[size_t(from)] < sweep - 1) return;
      if (SweepRow(eb, y, from, kernel)) {
        changedIn[size_t(y)] = sweep;
        changed = true;
      }
    };
    if (sweep % 2 == 0) {
      for (int y = 1; y < h; ++y) visit(y, y - 1);
    } else {
      for (int y = h - 2; y >= 0; --y) visit(y, y + 1);
    }
    if (!changed && sweep > 0) return;
  }
  FinishByStack(eb);
}

// Strong (v >= s) and candidate (strong, or lw <= v < hg) bits of a row of
// suppressed magnitudes: words 1 .. nw - 1 of the two bit rows are set (not
// ORed), with 0 for the columns left to the plain loop, whose first column
// is returned.
using ClassifyBitsFn = int (*)(const float*, int, float, float, float, uint64_t*, uint64_t*);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int ClassifyBitsAvx2(const float* v, int w, float s, float lw, float hg,
                                                     uint64_t* strong, uint64_t* cand) {
  const __m256 vs = _mm256_set1_ps(s), vl = _mm256_set1_ps(lw), vh = _mm256_set1_ps(hg);
  // A word of each at a time, gathered in registers and stored once.
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    uint64_t st = 0, cd = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 64; k += 8) {
      const __m256 m = _mm256_loadu_ps(v + x + k);
      const __m256 strongLanes = _mm256_cmp_ps(m, vs, _CMP_GE_OQ);
      const __m256 weakLanes = _mm256_and_ps(_mm256_cmp_ps(m, vl, _CMP_GE_OQ), _mm256_cmp_ps(m, vh, _CMP_LT_OQ));
      st |= uint64_t(unsigned(_mm256_movemask_ps(strongLanes))) << k;
      cd |= uint64_t(unsigned(_mm256_movemask_ps(_mm256_or_ps(strongLanes, weakLanes)))) << k;
    }
    strong[x / 64 + 1] = st;
    cand[x / 64 + 1] = cd;
  }
  for (int i = x / 64 + 1; i < (w + 63) / 64 + 2; ++i) strong[i] = cand[i] = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256 m = _mm256_loadu_ps(v + x);
    const __m256 strongLanes = _mm256_cmp_ps(m, vs, _CMP_GE_OQ);
    const __m256 weakLanes = _mm256_and_ps(_mm256_cmp_ps(m, vl, _CMP_GE_OQ), _mm256_cmp_ps(m, vh, _CMP_LT_OQ));
    strong[x / 64 + 1] |= uint64_t(unsigned(_mm256_movemask_ps(strongLanes))) << (x % 64);
    cand[x / 64 + 1] |= uint64_t(unsigned(_mm256_movemask_ps(_mm256_or_ps(strongLanes, weakLanes)))) << (x % 64);
  }
  return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 512-bit vectors, whose comparisons give the bits directly.
__attribute__((target("avx512f,avx512vl"))) int ClassifyBitsAvx512(const float* v, int w, float s, float lw,
                                                                  float hg, uint64_t* strong, uint64_t* cand) {
  const __m512 vs = _mm512_set1_ps(s), vl = _mm512_set1_ps(lw), vh = _mm512_set1_ps(hg);
  int x = 0;
  for (; x + 64 <= w; x += 64) {
    uint64_t st = 0, cd = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 64; k += 16) {
      const __m512 m = _mm512_loadu_ps(v + x + k);
      const uint64_t strongLanes = _mm512_cmp_ps_mask(m, vs, _CMP_GE_OQ);
      const uint64_t weakLanes = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(m, vl, _CMP_GE_OQ), m, vh, _CMP_LT_OQ);
      st |= strongLanes << k;
      cd |= (strongLanes | weakLanes) << k;
    }
    strong[x / 64 + 1] = st;
    cand[x / 64 + 1] = cd;
  }
  for (int i = x / 64 + 1; i < (w + 63) / 64 + 2; ++i) strong[i] = cand[i] = 0;
  for (; x + 16 <= w; x += 16) {
    const __m512 m = _mm512_loadu_ps(v + x);
    const uint64_t strongLanes = _mm512_cmp_ps_mask(m, vs, _CMP_GE_OQ);
    const uint64_t weakLanes = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(m, vl, _CMP_GE_OQ), m, vh, _CMP_LT_OQ);
    // x % 64 is 0, 16, 32 or 48 here, so the sixteen bits stay in one word.
    strong[x / 64 + 1] |= strongLanes << (x % 64);
    cand[x / 64 + 1] |= (strongLanes | weakLanes) << (x % 64);
  }
  return x;
}
#endif

int ClassifyBitsNone(const float*, int w, float, float, float, uint64_t* strong, uint64_t* cand) {
  std::fill(strong + 1, strong + (w + 63) / 64 + 2, uint64_t(0));
  std::fill(cand + 1, cand + (w + 63) / 64 + 2, uint64_t(0));
  return 0;
}

ClassifyBitsFn PickClassifyBits(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return ClassifyBitsAvx512;
  if (__builtin_cpu_supports("avx2")) return ClassifyBitsAvx2;
#endif
  return ClassifyBitsNone;
}

// Candidate and strong bits of every pixel from the suppressed magnitudes
// and the limits of ClassLimits; only interior pixels are strong.
void StartBits(EdgeBits& eb, int w, int h) {
  eb.w = w;
  eb.h = h;
  eb.nw = (w + 63) / 64 + 2;
  // Not cleared here: ClassifyBitsRow sets every word of each row as it
  // comes, while the row is in the cache, and every row is classified.
  eb.cand.resize(size_t(eb.nw) * size_t(h));
  eb.edge.resize(size_t(eb.nw) * size_t(h));
}

// Bits of row y from its suppressed magnitudes v. Only interior pixels are
// strong: the border rows compare with NaN, which no value reaches, and the
// border columns are put right afterwards.
void ClassifyBitsRow(const float* v, int y, float s, float lw, float hg, EdgeBits& eb) {
  static const ClassifyBitsFn wide = PickClassifyBits(true), narrow = PickClassifyBits(false);
  const ClassifyBitsFn vectorRow = No512Kernels() ? narrow : wide;
  const int w = eb.w, h = eb.h;
  uint64_t* st = eb.Edge(y);
  uint64_t* cd = eb.Cand(y);
  if (y == 0 || y == h - 1) s = std::numeric_limits<float>::quiet_NaN();
  const int done = vectorRow(v, w, s, lw, hg, st, cd);
  st[0] = cd[0] = 0;
  auto weak = [&](int x) { return v[x] >= lw && v[x] < hg; };
  for (int x = done; x < w; ++x) {
    const uint64_t bit = uint64_t(1) << (x % 64);
    const bool strong = v[x] >= s;
    if (strong) st[x / 64 + 1] |= bit;
    if (strong || weak(x)) cd[x / 64 + 1] |= bit;
  }
  // Columns 0 and W - 1: weak or nothing.
  for (int x : {0, w - 1}) {
    const uint64_t bit = uint64_t(1) << (x % 64);
    st[x / 64 + 1] &= ~bit;
    cd[x / 64 + 1] = (cd[x / 64 + 1] & ~bit) | (weak(x) ? bit : 0);
  }
}

void ClassifyBits(const float* sup, int w, int h, float s, float lw, float hg, EdgeBits& eb) {
  StartBits(eb, w, h);
  for (int y = 0; y < h; ++y) ClassifyBitsRow(sup + size_t(y) * w, y, s, lw, hg, eb);
}

// 16 bits of a bit row from column x on.
inline unsigned Bits16(const uint64_t* row, int x) {
  const int i = x / 64 + 1, o = x % 64;
  uint64_t v = row[i] >> o;
  if (o > 48) v |= row[i + 1] << (64 - o);
  return unsigned(v & 0xFFFFu);
}

// Pixels from .. to - 1 of a bitmap row from edge bits, white or black,
// sixteen at a time; returns the first column left to the plain loop.
using PutBitsFn = int (*)(const uint64_t*, uint8_t*, int, int);

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen grey bytes as sixteen pixels of three equal bytes each (48 bytes
// at d, unaligned).
__attribute__((target("ssse3"), always_inline)) inline void StoreGrey16(uint8_t* d, __m128i v) {
  const __m128i spread0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i spread1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i spread2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  __m128i* o = reinterpret_cast<__m128i*>(d);
  _mm_storeu_si128(o, _mm_shuffle_epi8(v, spread0));
  _mm_storeu_si128(o + 1, _mm_shuffle_epi8(v, spread1));
  _mm_storeu_si128(o + 2, _mm_shuffle_epi8(v, spread2));
}

__attribute__((target("ssse3"))) int PutBitsSsse3(const uint64_t* row, uint8_t* p, int from, int to) {
  const __m128i byteOf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  int x = from;
  for (; x + 16 <= to; x += 16) {
    const __m128i b = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(Bits16(row, x))), byteOf);
    const __m128i v = _mm_cmpeq_epi8(_mm_and_si128(b, bitOf), bitOf);
    StoreGrey16(p + size_t(x) * 3, v);
  }
  return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// 64 bits of a bit row from column x on.
inline uint64_t Bits64(const uint64_t* row, int x) {
  const int i = x / 64 + 1, o = x % 64;
  return o == 0 ? row[i] : (row[i] >> o) | (row[i + 1] << (64 - o));
}

// Byte j of the 192 bytes of 64 pixels comes from pixel j / 3.
struct Spread192 {
  alignas(64) uint8_t from[3][64];
};
constexpr Spread192 MakeSpread192() {
  Spread192 t{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 64; ++j) t.from[k][j] = uint8_t((64 * k + j) / 3);
  return t;
}
constexpr Spread192 kSpread192 = MakeSpread192();

// Sixty-four pixels at a time: the bits become bytes of 0 or 255 in one
// step, and three byte permutes spread them over the 192 bytes.
// GCC 12 takes the permutes' undefined pass-through operand for an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int PutBitsAvx512(const uint64_t* row, uint8_t* p, int from,
                                                                         int to) {
  const auto& spread = kSpread192.from;
  const __m512i s0 = _mm512_load_si512(spread[0]), s1 = _mm512_load_si512(spread[1]),
                s2 = _mm512_load_si512(spread[2]);
  int x = from;
  for (; x + 64 <= to; x += 64) {
    const __m512i v = _mm512_movm_epi8(Bits64(row, x));
    uint8_t* d = p + size_t(x) * 3;
    _mm512_storeu_si512(d, _mm512_permutexvar_epi8(s0, v));
    _mm512_storeu_si512(d + 64, _mm512_permutexvar_epi8(s1, v));
    _mm512_storeu_si512(d + 128, _mm512_permutexvar_epi8(s2, v));
  }
  return x;
}
#pragma GCC diagnostic pop
#endif

int PutBitsNone(const uint64_t*, uint8_t*, int from, int) { return from; }

PutBitsFn PickPutBits(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi"))
    return PutBitsAvx512;
  if (__builtin_cpu_supports("ssse3")) return PutBitsSsse3;
#endif
  return PutBitsNone;
}

// Hysteresis on normalised suppressed magnitudes into an edge byte map
// (1 edge, 0 not). Needs W, H >= 3.
void HysteresisPlane(const float* sup, uint8_t* edges, int w, int h, float high, float low) {
  float strongFrom, weakFrom, weakBelow;
  if (!PlainKernels() && ClassLimits(0.0, 1.0, high, low, strongFrom, weakFrom, weakBelow)) {
    EdgeBits eb;
    ClassifyBits(sup, w, h, strongFrom, weakFrom, weakBelow, eb);
    LinkBits(eb);
    for (int y = 0; y < h; ++y) {
      const int sy = y == 0 ? 1 : y == h - 1 ? h - 2 : y;
      uint8_t* e = edges + size_t(y) * w;
      for (int x = 0; x < w; ++x) e[x] = uint8_t(eb.EdgeAt(x == 0 ? 1 : x == w - 1 ? w - 2 : x, sy));
    }
    return;
  }
  EdgeMarks em;
  em.w = w;
  em.h = h;
  em.pw = w + 2;
  std::vector<uint32_t> stack;
  const size_t weak = ClassifyMarks(sup, 0.0, 1.0, high, low, em, stack);
  LinkMarks(em, stack, weak);
  for (int y = 0; y < h; ++y) {
    const uint8_t* mk = MarkRow(em, y);
    uint8_t* e = edges + size_t(y) * w;
    for (int x = 0; x < w; ++x) e[x] = mk[x] >> 1;
    e[0] = e[1];
    e[w - 1] = e[w - 2];
  }
}

// Red values of a row of pixels (blue, green, red bytes) as floats v / 255;
// returns the first column left to the plain loop.
using RedRowFn = int (*)(const uint8_t*, float*, int);

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen pixels at a time: the red bytes are picked from 48 bytes, and
// float(v) / 255 in float equals float(v / 255.0) for every byte (checked
// by PickRedRow against the table).
__attribute__((target("avx2"))) int RedRowAvx2(const uint8_t* p, float* out, int w) {
  const __m128i pick0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i pick1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i pick2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  const __m256 d255 = _mm256_set1_ps(255.0f);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + size_t(x) * 3 + 4096), _MM_HINT_T0);
    const __m128i* s = reinterpret_cast<const __m128i*>(p + size_t(x) * 3);
    const __m128i red = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(s), pick0),
                                                  _mm_shuffle_epi8(_mm_loadu_si128(s + 1), pick1)),
                                     _mm_shuffle_epi8(_mm_loadu_si128(s + 2), pick2));
    const __m256 lo = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(red));
    const __m256 hi = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(red, 8)));
    _mm256_storeu_ps(out + x, _mm256_div_ps(lo, d255));
    _mm256_storeu_ps(out + x + 8, _mm256_div_ps(hi, d255));
  }
  return x;
}
#endif

int RedRowNone(const uint8_t*, float*, int) { return 0; }

#if defined(__x86_64__) && defined(__GNUC__)
int RedRowAvx512(const uint8_t* p, float* out, int w);
bool HasGray512();
float ByteOver255(int v);

// The kernels make each byte's v / 255 themselves, the 512-bit ones as
// ByteOver255 and the 256-bit ones as float(v) / 255; they run only when
// those are the table's floats, bit for bit, for every byte.
float FloatOver255(int v) { return float(v) / 255.0f; }
bool TableHolds(const float lut[256], float (*value)(int)) {
  bool same = true;
  for (int i = 0; i < 256; ++i) {
    const float v = value(i);
    same = same && std::memcmp(&v, &lut[i], sizeof v) == 0;
  }
  return same;
}
#endif

RedRowFn PickRedRow(bool allow512, const float lut[256]) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && HasGray512() && TableHolds(lut, ByteOver255)) return RedRowAvx512;
  if (__builtin_cpu_supports("avx2") && TableHolds(lut, FloatOver255)) return RedRowAvx2;
#endif
  (void)allow512;
  (void)lut;
  return RedRowNone;
}

// The 5 x 5 Gaussian of row y from the gray rows y - 2 .. y + 2, columns
// 2 .. W - 3; returns the first of those columns left to the plain loop.
// Every partial sum of the kernel is exact in double (see GaussianPlane),
// so the kernel may be taken column pairs first: with P0 the row itself,
// P1 the rows next to it and P2 the rows two away, the column sums
// C0 = 15 P0 + 12 P1 + 5 P2, C1 = 12 P0 + 9 P1 + 4 P2, C2 = 5 P0 + 4 P1 +
// 2 P2 give C0(x) + C1(x - 1) + C1(x + 1) + C2(x - 2) + C2(x + 2).
using BlurRowFn = int (*)(const float* const rows[5], double* c0, double* c1, double* c2, float* out, int w);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int BlurRowAvx2(const float* const rows[5], double* c0, double* c1, double* c2,
                                                float* out, int w) {
  const __m256d k15 = _mm256_set1_pd(15), k12 = _mm256_set1_pd(12), k9 = _mm256_set1_pd(9), k5 = _mm256_set1_pd(5),
                k4 = _mm256_set1_pd(4), k2 = _mm256_set1_pd(2), k159 = _mm256_set1_pd(159.0);
  const float *u2 = rows[0], *u1 = rows[1], *m = rows[2], *d1 = rows[3], *d2 = rows[4];
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m256d p0 = _mm256_cvtps_pd(_mm_loadu_ps(m + x));
    const __m256d p1 = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(u1 + x)), _mm256_cvtps_pd(_mm_loadu_ps(d1 + x)));
    const __m256d p2 = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(u2 + x)), _mm256_cvtps_pd(_mm_loadu_ps(d2 + x)));
    _mm256_storeu_pd(c0 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k15, p0), _mm256_mul_pd(k12, p1)), _mm256_mul_pd(k5, p2)));
    _mm256_storeu_pd(c1 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k12, p0), _mm256_mul_pd(k9, p1)), _mm256_mul_pd(k4, p2)));
    _mm256_storeu_pd(c2 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k5, p0), _mm256_mul_pd(k4, p1)), _mm256_mul_pd(k2, p2)));
  }
  for (; x < w; ++x) {
    const double p0 = m[x], p1 = double(u1[x]) + double(d1[x]), p2 = double(u2[x]) + double(d2[x]);
    c0[x] = 15 * p0 + 12 * p1 + 5 * p2;
    c1[x] = 12 * p0 + 9 * p1 + 4 * p2;
    c2[x] = 5 * p0 + 4 * p1 + 2 * p2;
  }
  int o = 2;
  for (; o + 4 <= w - 2; o += 4) {
    __m256d s = _mm256_add_pd(_mm256_loadu_pd(c0 + o), _mm256_loadu_pd(c1 + o - 1));
    s = _mm256_add_pd(s, _mm256_loadu_pd(c1 + o + 1));
    s = _mm256_add_pd(s, _mm256_loadu_pd(c2 + o - 2));
    s = _mm256_add_pd(s, _mm256_loadu_pd(c2 + o + 2));
    _mm_storeu_ps(out + o, _mm256_cvtpd_ps(_mm256_div_pd(s, k159)));
  }
  return o;
}

// Rows y and y + 1 from the gray rows y - 2 .. y + 3 (rows[0 .. 5]) as
// BlurRowAvx2 makes each, the six rows loaded and widened once for both;
// c[0 .. 2] take the upper row's column sums, c[3 .. 5] the lower row's.
// Returns the first column of the combination left to the plain loop.
__attribute__((target("avx2"))) int BlurPairAvx2(const float* const rows[6], double* const c[6], float* out0,
                                                 float* out1, int w) {
  const __m256d k15 = _mm256_set1_pd(15), k12 = _mm256_set1_pd(12), k9 = _mm256_set1_pd(9), k5 = _mm256_set1_pd(5),
                k4 = _mm256_set1_pd(4), k2 = _mm256_set1_pd(2), k159 = _mm256_set1_pd(159.0);
  auto columns = [&](__m256d p0, __m256d p1, __m256d p2, double* c0, double* c1, double* c2, int x)
                     __attribute__((target("avx2"))) {
    _mm256_storeu_pd(c0 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k15, p0), _mm256_mul_pd(k12, p1)), _mm256_mul_pd(k5, p2)));
    _mm256_storeu_pd(c1 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k12, p0), _mm256_mul_pd(k9, p1)), _mm256_mul_pd(k4, p2)));
    _mm256_storeu_pd(c2 + x, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k5, p0), _mm256_mul_pd(k4, p1)), _mm256_mul_pd(k2, p2)));
  };
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m256d v0 = _mm256_cvtps_pd(_mm_loadu_ps(rows[0] + x)), v1 = _mm256_cvtps_pd(_mm_loadu_ps(rows[1] + x)),
                  v2 = _mm256_cvtps_pd(_mm_loadu_ps(rows[2] + x)), v3 = _mm256_cvtps_pd(_mm_loadu_ps(rows[3] + x)),
                  v4 = _mm256_cvtps_pd(_mm_loadu_ps(rows[4] + x)), v5 = _mm256_cvtps_pd(_mm_loadu_ps(rows[5] + x));
    columns(v2, _mm256_add_pd(v1, v3), _mm256_add_pd(v0, v4), c[0], c[1], c[2], x);
    columns(v3, _mm256_add_pd(v2, v4), _mm256_add_pd(v1, v5), c[3], c[4], c[5], x);
  }
  for (; x < w; ++x) {
    for (int k = 0; k < 2; ++k) {
      const double p0 = rows[k + 2][x], p1 = double(rows[k + 1][x]) + double(rows[k + 3][x]),
                   p2 = double(rows[k][x]) + double(rows[k + 4][x]);
      c[3 * k][x] = 15 * p0 + 12 * p1 + 5 * p2;
      c[3 * k + 1][x] = 12 * p0 + 9 * p1 + 4 * p2;
      c[3 * k + 2][x] = 5 * p0 + 4 * p1 + 2 * p2;
    }
  }
  int o = 2;
  for (; o + 4 <= w - 2; o += 4) {
    for (int k = 0; k < 2; ++k) {
      const double *c0 = c[3 * k], *c1 = c[3 * k + 1], *c2 = c[3 * k + 2];
      __m256d s = _mm256_add_pd(_mm256_loadu_pd(c0 + o), _mm256_loadu_pd(c1 + o - 1));
      s = _mm256_add_pd(s, _mm256_loadu_pd(c1 + o + 1));
      s = _mm256_add_pd(s, _mm256_loadu_pd(c2 + o - 2));
      s = _mm256_add_pd(s, _mm256_loadu_pd(c2 + o + 2));
      _mm_storeu_ps((k == 0 ? out0 : out1) + o, _mm256_cvtpd_ps(_mm256_div_pd(s, k159)));
    }
  }
  return o;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The blur of column x from the gray rows rows[0 .. 4], by the column sums;
// `weights` is 159, or less where zero rows stand for rows outside.
float BlurColumn(const float* const rows[5], int x, double weights) {
  const float *u2 = rows[0], *u1 = rows[1], *m = rows[2], *d1 = rows[3], *d2 = rows[4];
  double c[5][3];
  for (int k = 0; k < 5; ++k) {
    const int cx = x - 2 + k;
    const double p0 = m[cx], p1 = double(u1[cx]) + double(d1[cx]), p2 = double(u2[cx]) + double(d2[cx]);
    c[k][0] = 15 * p0 + 12 * p1 + 5 * p2;
    c[k][1] = 12 * p0 + 9 * p1 + 4 * p2;
    c[k][2] = 5 * p0 + 4 * p1 + 2 * p2;
  }
  return float((c[2][0] + c[1][1] + c[3][1] + c[0][2] + c[4][2]) / weights);
}

// The same eight columns at a time. Every product and partial sum is exact:
// a gray value made from bytes is 0 or at least 0.114 / 255 > 2^-12, so a
// float multiple of 2^-35, and below 1; the sums stay below 159, so 43
// bits hold them. The fused multiply-adds therefore round nothing, and in
// any grouping the sums are those of BlurRowAvx2 and of the plain loop.
// GCC 12 takes the conversions' undefined pass-through operand for an
// uninitialised variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define CC_BLUR512 __attribute__((target("avx512f,avx512vl,avx512dq")))
#define CC_SHIFT(hi, lo, k) \
  _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(hi), _mm512_castpd_si512(lo), k))
// The column sums stay in registers: each step makes the next eight
// columns' sums and takes the neighbours' sums from the eight before and
// after by lane shifts. C1 = 2 C2 + 2 P0 + P1 and C0 = 3 C2 - P2 spare
// three products. The first step writes columns 0 and 1 too, which
// the caller's border columns replace; the last columns are summed one by
// one, so c0 .. c2 are not used.
// The sums are divided by `weights`: 159, or the weights of the rows
// inside where zero rows stand for the rows outside the image.
CC_BLUR512 int BlurRowAvx512By(const float* const rows[5], float* out, int w, double weights) {
  const __m512d k5 = _mm512_set1_pd(5), k4 = _mm512_set1_pd(4), k3 = _mm512_set1_pd(3), k2 = _mm512_set1_pd(2),
                k159 = _mm512_set1_pd(weights);
  const float *u2 = rows[0], *u1 = rows[1], *m = rows[2], *d1 = rows[3], *d2 = rows[4];
  __m512d a0, a1, a2;  // the column sums of the current eight columns
  __m512d b1 = _mm512_setzero_pd(), b2 = _mm512_setzero_pd();  // and of the eight before
#define CC_SUMS(x, s0, s1, s2)                                                                                 \
  {                                                                                                            \
    const __m512d p0 = _mm512_cvtps_pd(_mm256_loadu_ps(m + (x)));                                            \
    const __m512d p1 =                                                                                         \
        _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(u1 + (x))), _mm512_cvtps_pd(_mm256_loadu_ps(d1 + (x)))); \
    const __m512d p2 =                                                                                         \
        _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(u2 + (x))), _mm512_cvtps_pd(_mm256_loadu_ps(d2 + (x)))); \
    s2 = _mm512_fmadd_pd(k5, p0, _mm512_fmadd_pd(k4, p1, _mm512_add_pd(p2, p2)));                            \
    s1 = _mm512_fmadd_pd(k2, s2, _mm512_fmadd_pd(k2, p0, p1));                                               \
    s0 = _mm512_fmsub_pd(k3, s2, p2);                                                                         \
  }
  int x = 0;
  if (w >= 16) CC_SUMS(0, a0, a1, a2)
  for (; x + 16 <= w; x += 8) {
    __m512d n0, n1, n2;
    CC_SUMS(x + 8, n0, n1, n2)
    __m512d s = _mm512_add_pd(a0, CC_SHIFT(a1, b1, 7));
    s = _mm512_add_pd(s, CC_SHIFT(n1, a1, 1));
    s = _mm512_add_pd(s, CC_SHIFT(a2, b2, 6));
    s = _mm512_add_pd(s, CC_SHIFT(n2, a2, 2));
    _mm256_storeu_ps(out + x, _mm512_cvtpd_ps(_mm512_div_pd(s, k159)));
    b1 = a1;
    b2 = a2;
    a0 = n0;
    a1 = n1;
    a2 = n2;
  }
#undef CC_SUMS
  for (x = std::max(x, 2); x < w - 2; ++x) out[x] = BlurColumn(rows, x, weights);
  return x;
}

CC_BLUR512 int BlurRowAvx512(const float* const rows[5], double*, double*, double*, float* out, int w) {
  return BlurRowAvx512By(rows, out, w, 159.0);
}

// Rows y and y + 1 from the gray rows y - 2 .. y + 3 (rows[0 .. 5]), as
// BlurRowAvx512 makes each: the six rows are loaded and widened once for
// both. Columns 2 .. W - 3; the first step writes columns 0 and 1 too.
CC_BLUR512 void BlurPairAvx512(const float* const rows[6], float* out0, float* out1, int w) {
  const __m512d k5 = _mm512_set1_pd(5), k4 = _mm512_set1_pd(4), k3 = _mm512_set1_pd(3), k2 = _mm512_set1_pd(2),
                k159 = _mm512_set1_pd(159.0);
  const float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4], *r5 = rows[5];
  // The column sums of the current eight columns (a), of the eight before
  // (b), for the upper row (suffix u) and the lower row (suffix l).
  __m512d a0u, a1u, a2u, a0l, a1l, a2l;
  __m512d b1u = _mm512_setzero_pd(), b2u = _mm512_setzero_pd(), b1l = _mm512_setzero_pd(), b2l = _mm512_setzero_pd();
#define CC_LOAD(r, x) _mm512_cvtps_pd(_mm256_loadu_ps((r) + (x)))
#define CC_COLUMNS(p0, p1, p2, s0, s1, s2)                                     \
  s2 = _mm512_fmadd_pd(k5, p0, _mm512_fmadd_pd(k4, p1, _mm512_add_pd(p2, p2))); \
  s1 = _mm512_fmadd_pd(k2, s2, _mm512_fmadd_pd(k2, p0, p1));                    \
  s0 = _mm512_fmsub_pd(k3, s2, p2);
#define CC_SUMS2(x, s0u, s1u, s2u, s0l, s1l, s2l)                                                         \
  {                                                                                                        \
    const __m512d v0 = CC_LOAD(r0, x), v1 = CC_LOAD(r1, x), v2 = CC_LOAD(r2, x), v3 = CC_LOAD(r3, x),     \
                  v4 = CC_LOAD(r4, x), v5 = CC_LOAD(r5, x);                                               \
    const __m512d p1u = _mm512_add_pd(v1, v3), p2u = _mm512_add_pd(v0, v4);                                \
    const __m512d p1l = _mm512_add_pd(v2, v4), p2l = _mm512_add_pd(v1, v5);                                \
    CC_COLUMNS(v2, p1u, p2u, s0u, s1u, s2u)                                                                \
    CC_COLUMNS(v3, p1l, p2l, s0l, s1l, s2l)                                                                \
  }
#define CC_OUT(out, x, a0, a1, a2, b1, b2, n1, n2)                                       \
  {                                                                                      \
    __m512d s = _mm512_add_pd(a0, CC_SHIFT(a1, b1, 7));                                  \
    s = _mm512_add_pd(s, CC_SHIFT(n1, a1, 1));                                           \
    s = _mm512_add_pd(s, CC_SHIFT(a2, b2, 6));                                           \
    s = _mm512_add_pd(s, CC_SHIFT(n2, a2, 2));                                           \
    _mm256_storeu_ps((out) + (x), _mm512_cvtpd_ps(_mm512_div_pd(s, k159)));              \
  }
  int x = 0;
  if (w >= 16) CC_SUMS2(0, a0u, a1u, a2u, a0l, a1l, a2l)
  for (; x + 16 <= w; x += 8) {
    __m512d n0u, n1u, n2u, n0l, n1l, n2l;
    CC_SUMS2(x + 8, n0u, n1u, n2u, n0l, n1l, n2l)
    CC_OUT(out0, x, a0u, a1u, a2u, b1u, b2u, n1u, n2u)
    CC_OUT(out1, x, a0l, a1l, a2l, b1l, b2l, n1l, n2l)
    b1u = a1u;
    b2u = a2u;
    a0u = n0u;
    a1u = n1u;
    a2u = n2u;
    b1l = a1l;
    b2l = a2l;
    a0l = n0l;
    a1l = n1l;
    a2l = n2l;
  }
#undef CC_OUT
#undef CC_SUMS2
#undef CC_COLUMNS
#undef CC_LOAD
  for (x = std::max(x, 2); x < w - 2; ++x) {
    out0[x] = BlurColumn(rows, x, 159.0);
    out1[x] = BlurColumn(rows + 1, x, 159.0);
  }
}
#undef CC_SHIFT
#undef CC_BLUR512
#pragma GCC diagnostic pop
#endif

int BlurRowNone(const float* const*, double*, double*, double*, float*, int) { return 2; }

// The gray sums' first two terms, kGrayR * r + kGrayG * g rounded as the
// plain loop rounds them (r and g the bytes / 255 as floats), for every
// red byte (high) and green byte (low): a gray value is then one look-up,
// one sum and one rounding. 512 KiB, made at the first use.
const double* GrayRedGreen(const double cr[256], const double cg[256]) {
  static const std::vector<double> table = [cr, cg] {
    std::vector<double> t(size_t(256) * 256);
    for (int r = 0; r < 256; ++r)
      for (int g = 0; g < 256; ++g) t[size_t(r) * 256 + size_t(g)] = cr[r] + cg[g];
    return t;
  }();
  return table.data();
}

// Gray values of a row of pixels (blue, green, red bytes), kGrayR * r +
// kGrayG * g + kGrayB * b with r, g and b the bytes / 255 as floats, summed
// in double in the plain loop's order and rounded to float; returns the
// first column left to the plain loop.
using GrayRowFn = int (*)(const uint8_t*, float*, int);

// A byte v over 255 is 0.vvvvvvvv... in binary, so v / 255 = M * 2^-24 *
// (1 + 2^-24 + ...) with M = v * 65793, the byte three times over. M is an
// exact float; M * 2^-24 + M * 2^-48 rounded once (one fused multiply-add)
// is the float v / 255 for every byte (PickGrayRow checks it against the
// table), as the rest of the series cannot move a rounding.
float ByteOver255(int v) {
  const float m = float(v * 65793);
  return std::fma(m, 0x1p-24f, m * 0x1p-48f);
}

#if defined(__x86_64__) && defined(__GNUC__)
// (GCC 12 takes the conversions' undefined pass-through operand for an
// uninitialised variable.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define CC_GRAY512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx512vbmi")))
// The byte picks of one channel (0 blue, 1 green, 2 red) for sixteen
// pixels: bytes 0 .. 2 of lane i take byte 3 i + c.
struct GrayPicks {
  alignas(64) uint8_t idx[3][64];
  GrayPicks() {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 3; ++k) idx[c][4 * i + k] = uint8_t(3 * i + c);
        idx[c][4 * i + 3] = 0;
      }
  }
};
const GrayPicks kGrayPicks;

// The bytes / 255 of one channel as floats (ByteOver255).
CC_GRAY512 inline __m512 Over255x16(__m512i bytes, __m512i pick) {
  const __m512 m = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(0x7777777777777777ull, pick, bytes));
  return _mm512_fmadd_ps(m, _mm512_set1_ps(0x1p-24f), _mm512_mul_ps(m, _mm512_set1_ps(0x1p-48f)));
}

// Eight gray values, the plain loop's products and sums. The explicitly
// rounded forms keep the compiler from fusing a product into the sum.
CC_GRAY512 inline __m256 Gray8(__m256 r, __m256 g, __m256 b) {
  constexpr int kNear = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m512d pr = _mm512_mul_round_pd(_mm512_set1_pd(kGrayR), _mm512_cvtps_pd(r), kNear);
  const __m512d pg = _mm512_mul_round_pd(_mm512_set1_pd(kGrayG), _mm512_cvtps_pd(g), kNear);
  const __m512d pb = _mm512_mul_round_pd(_mm512_set1_pd(kGrayB), _mm512_cvtps_pd(b), kNear);
  return _mm512_cvtpd_ps(_mm512_add_round_pd(_mm512_add_round_pd(pr, pg, kNear), pb, kNear));
}

// Bytes ahead of the loads that the kernel asks the cache for: the bitmap
// is read once, and the other stages' traffic between two rows otherwise
// leaves each row's first loads waiting on memory.
constexpr size_t kGrayAhead = 4096;

// The red values (the bytes / 255 as floats, ByteOver255) of sixteen
// pixels at a time, for the pipeline without gray conversion.
CC_GRAY512 int RedRowAvx512(const uint8_t* p, float* out, int w) {
  const __m512i pickR = _mm512_load_si512(kGrayPicks.idx[2]);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + size_t(x) * 3 + kGrayAhead), _MM_HINT_T0);
    const __m512i bytes = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, p + size_t(x) * 3);
    _mm512_storeu_ps(out + x, Over255x16(bytes, pickR));
  }
  return x;
}

// Sixteen pixels at a time: byte permutes put each channel's byte three
// times into a 32-bit lane (M above), and the products and sums are the
// plain loop's, in double, without fused operations.
CC_GRAY512 int GrayRowAvx512(const uint8_t* p, float* out, int w) {
  const __m512i pickB = _mm512_load_si512(kGrayPicks.idx[0]), pickG = _mm512_load_si512(kGrayPicks.idx[1]),
                pickR = _mm512_load_si512(kGrayPicks.idx[2]);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + size_t(x) * 3 + kGrayAhead), _MM_HINT_T0);
    const __m512i bytes = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, p + size_t(x) * 3);
    const __m512 r = Over255x16(bytes, pickR), g = Over255x16(bytes, pickG), b = Over255x16(bytes, pickB);
    _mm256_storeu_ps(out + x, Gray8(_mm512_castps512_ps256(r), _mm512_castps512_ps256(g), _mm512_castps512_ps256(b)));
    _mm256_storeu_ps(out + x + 8, Gray8(_mm512_extractf32x8_ps(r, 1), _mm512_extractf32x8_ps(g, 1),
                                        _mm512_extractf32x8_ps(b, 1)));
  }
  return x;
}
#undef CC_GRAY512
#pragma GCC diagnostic pop
#endif

int GrayRowNone(const uint8_t*, float*, int) { return 0; }

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time with 256-bit vectors: byte shuffles put each
// channel's byte into a 32-bit lane, float(v) / 255 in float is the float
// v / 255 (PickGrayRow checks it against the table, as PickRedRow), and
// the products and sums are the plain loop's, in double. The target has
// no fused multiply-add, so none is made.
__attribute__((target("avx2"))) int GrayRowAvx2(const uint8_t* p, float* out, int w) {
  // Pixels 0 .. 3 from bytes 0 .. 11 of the first load, pixels 4 .. 7 from
  // bytes 4 .. 15 of the second (which starts at byte 8).
  const __m256i pickB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                         4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickG = _mm256_add_epi32(pickB, _mm256_set1_epi32(1));
  const __m256i pickR = _mm256_add_epi32(pickB, _mm256_set1_epi32(2));
  const __m256 k255 = _mm256_set1_ps(255.0f);
  const __m256d kr = _mm256_set1_pd(kGrayR), kg = _mm256_set1_pd(kGrayG), kb = _mm256_set1_pd(kGrayB);
  auto gray4 = [&](__m128 r, __m128 g, __m128 b) __attribute__((target("avx2"))) {
    const __m256d pr = _mm256_mul_pd(kr, _mm256_cvtps_pd(r)), pg = _mm256_mul_pd(kg, _mm256_cvtps_pd(g)),
                  pb = _mm256_mul_pd(kb, _mm256_cvtps_pd(b));
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(pr, pg), pb));
  };
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const uint8_t* s = p + size_t(x) * 3;
    _mm_prefetch(reinterpret_cast<const char*>(s + 4096), _MM_HINT_T0);
    const __m256i bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    const __m256 r = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickR)), k255);
    const __m256 g = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickG)), k255);
    const __m256 b = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, pickB)), k255);
    const __m128 lo = gray4(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b));
    const __m128 hi = gray4(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1));
    _mm256_storeu_ps(out + x, _mm256_set_m128(hi, lo));
  }
  return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the byte-permuting 512-bit kernels (GrayRowAvx512, RedRowAvx512)
// can run.
bool HasGray512() {
  return Has512() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}
#endif

GrayRowFn PickGrayRow(bool allow512, const float lut[256]) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && HasGray512() && TableHolds(lut, ByteOver255)) return GrayRowAvx512;
  if (__builtin_cpu_supports("avx2") && TableHolds(lut, FloatOver255)) return GrayRowAvx2;
#endif
  (void)allow512;
  (void)lut;
  return GrayRowNone;
}

BlurRowFn PickBlurRow(bool allow512) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (allow512 && Has512()) return BlurRowAvx512;
  if (__builtin_cpu_supports("avx2")) return BlurRowAvx2;
#endif
  return BlurRowNone;
}

// Blurs rows y and y + 1 from the gray rows y - 2 .. y + 3 (all columns
// 2 .. W - 3), or is null where no such kernel runs.
using BlurPairFn = void (*)(const float* const rows[6], float* out0, float* out1, int w);

// Where BlurPairAvx512 runs: a row with zero rows for those outside, its
// sums divided by the weights of the rows inside.
int BlurEdgeRow(const float* const rows[5], float* out, int w, double weights) {
#if defined(__x86_64__) && defined(__GNUC__)
  return BlurRowAvx512By(rows, out, w, weights);
#else
  (void)rows, (void)out, (void)w, (void)weights;
  return 0;
#endif
}

// The same with 256-bit vectors: column sums to c[0 .. 5] (BlurPairAvx2),
// or null.
using BlurPairSumsFn = int (*)(const float* const rows[6], double* const c[6], float* out0, float* out1, int w);

BlurPairSumsFn PickBlurPairSums(BlurRowFn row) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (row == BlurRowAvx2) return BlurPairAvx2;
#endif
  (void)row;
  return nullptr;
}

BlurPairFn PickBlurPair(BlurRowFn row) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (row == BlurRowAvx512) return BlurPairAvx512;
#endif
  (void)row;
  return nullptr;
}

// The gray values of rows of pixels: kGrayR * r + kGrayG * g + kGrayB * b
// with r, g and b the bytes / 255 as floats, summed in double from the left
// and rounded to float. The plain loop sums three tables' terms; the tuned
// path takes the first two from GrayRedGreen, or runs GrayRowAvx512.
class GrayMaker {
public:
  GrayMaker(bool plain, bool allow512) {
    for (int i = 0; i < 256; ++i) {
      lut_[i] = float(double(i) / 255.0);
      cr_[i] = kGrayR * double(lut_[i]);
      cg_[i] = kGrayG * double(lut_[i]);
      cb_[i] = kGrayB * double(lut_[i]);
    }
    if (!plain) {
      rg_ = GrayRedGreen(cr_, cg_);
      row_ = PickGrayRow(allow512, lut_);
    }
  }

  void Row(const uint8_t* p, float* d, int w) const {
    if (rg_) {
      for (int x = row_(p, d, w); x < w; ++x) d[x] = float(rg_[size_t(p[x * 3 + 2]) << 8 | p[x * 3 + 1]] + cb_[p[x * 3]]);
    } else {
      for (int x = 0; x < w; ++x) d[x] = float(cr_[p[x * 3 + 2]] + cg_[p[x * 3 + 1]] + cb_[p[x * 3]]);
    }
  }

private:
  float lut_[256];
  double cr_[256], cg_[256], cb_[256];
  const double* rg_ = nullptr;
  GrayRowFn row_ = GrayRowNone;
};

// Columns 0, 1, W - 2 and W - 1 of a blurred row from the gray rows
// rows[0 .. 4] (W >= 5), as the Gaussian over the cells inside: with the
// column sums C0 (weights 49), C1 (38) and C2 (17) of BlurRowAvx2, column 0
// is (C0(0) + C1(1) + C2(2)) / 104 and column 1 (C1(0) + C0(1) + C1(2) +
// C2(3)) / 142, and the right edge the same mirrored. The sums are exact
// (see BlurRowAvx512), so this grouping gives the cell by cell sums.
void BlurEdgeColumns(const float* const rows[5], float* out, int w) {
  double c[8][3];
  for (int k = 0; k < 8; ++k) {
    const int x = k < 4 ? k : w - 8 + k;
    const double p0 = rows[2][x], p1 = double(rows[1][x]) + double(rows[3][x]),
                 p2 = double(rows[0][x]) + double(rows[4][x]);
    c[k][0] = 15 * p0 + 12 * p1 + 5 * p2;
    c[k][1] = 12 * p0 + 9 * p1 + 4 * p2;
    c[k][2] = 5 * p0 + 4 * p1 + 2 * p2;
  }
  out[0] = float((c[0][0] + c[1][1] + c[2][2]) / 104.0);
  out[1] = float((c[0][1] + c[1][0] + c[2][1] + c[3][2]) / 142.0);
  out[w - 2] = float((c[4][2] + c[5][1] + c[6][0] + c[7][1]) / 142.0);
  out[w - 1] = float((c[5][2] + c[6][1] + c[7][0]) / 104.0);
}

// The rows of the image the gradient works on, made one at a time from the
// bitmap as LoadPlane and GaussianPlane make the whole plane: the red
// plane, or the gray plane blurred (two rows at a time where a pair kernel
// runs). Rows are asked for in increasing order; a row stays valid while
// the next two are made.
class ImageRows {
public:
  ImageRows(const Bitmap24& bmp, bool grayBlur) : bmp_(bmp), blur_(grayBlur), w_(bmp.Width()), h_(bmp.Height()) {
    for (int i = 0; i < 256; ++i) lut_[i] = float(double(i) / 255.0);
    const bool plain = PlainKernels();
    redRow_ = plain ? RedRowNone : PickRedRow(!No512Kernels(), lut_);
    blurRow_ = plain ? BlurRowNone : PickBlurRow(!No512Kernels());
    blurPair_ = PickBlurPair(blurRow_);
    blurPairSums_ = PickBlurPairSums(blurRow_);
    if (blurPair_) zeros_.assign(size_t(w_), 0.0f);
    if (grayBlur) gray_.emplace(plain, !No512Kernels());
    const size_t w = size_t(w_);
    out_.resize(kOutRing * w);
    if (blur_) {
      grayRows_.resize(kGrayRing * w);
      if (blurRow_ == BlurRowNone) {
        h1_.resize(5 * w);
        h2_.resize(5 * w);
        h3_.resize(5 * w);
      } else {
        c0_.resize(w);
        if (blurPairSums_) cPair_.resize(3 * w);
        c1_.resize(w);
        c2_.resize(w);
      }
    }
  }

  const float* Row(int y) {
    float* out = OutRow(y);
    if (!blur_) {
      const uint8_t* p = bmp_.ScanLine(y);
      for (int x = redRow_(p, out, w_); x < w_; ++x) out[x] = lut_[p[x * 3 + 2]];
      return out;
    }
    if (y == paired_) return out;  // made with the row before
    while (loaded_ < std::min(h_ - 1, y + 2)) LoadGray(++loaded_);
    const bool interior = w_ >= 5 && h_ >= 5 && y >= 2 && y < h_ - 2;
    if (interior && (blurPair_ || blurPairSums_) && y + 1 < h_ - 2) {
      while (loaded_ < y + 3) LoadGray(++loaded_);
      const float* rows[6];
      for (int k = 0; k < 6; ++k) rows[k] = GrayRow(y - 2 + k);
      float* next = OutRow(y + 1);
      if (blurPair_) {
        blurPair_(rows, out, next, w_);
      } else {
        double* const c[6] = {c0_.data(), c1_.data(), c2_.data(), cPair_.data(), cPair_.data() + w_,
                              cPair_.data() + 2 * size_t(w_)};
        for (int x = blurPairSums_(rows, c, out, next, w_); x < w_ - 2; ++x) {
          out[x] = float((c[0][x] + c[1][x - 1] + c[1][x + 1] + c[2][x - 2] + c[2][x + 2]) / 159.0);
          next[x] = float((c[3][x] + c[4][x - 1] + c[4][x + 1] + c[5][x - 2] + c[5][x + 2]) / 159.0);
        }
      }
      BlurEdgeColumns(rows, out, w_);
      BlurEdgeColumns(rows + 1, next, w_);
      paired_ = y + 1;
    } else if (interior && blurRow_ != BlurRowNone) {
      const float* rows[5];
      for (int k = 0; k < 5; ++k) rows[k] = GrayRow(y - 2 + k);
      for (int x = blurRow_(rows, c0_.data(), c1_.data(), c2_.data(), out, w_); x < w_ - 2; ++x)
        out[x] = float((c0_[x] + c1_[x - 1] + c1_[x + 1] + c2_[x - 2] + c2_[x + 2]) / 159.0);
      BlurEdgeColumns(rows, out, w_);
    } else if (blurPair_ && w_ >= 5 && h_ >= 5) {
      // Rows 0, 1, H - 2 and H - 1: the rows outside count as zero rows,
      // and the sums are divided by the weights of the rows inside.
      const float* rows[5];
      for (int k = 0; k < 5; ++k) rows[k] = y - 2 + k >= 0 && y - 2 + k < h_ ? GrayRow(y - 2 + k) : zeros_.data();
      BlurEdgeRow(rows, out, w_, y == 0 || y == h_ - 1 ? 104.0 : 142.0);
      for (int x : {0, 1, w_ - 2, w_ - 1}) out[x] = General(x, y);
    } else if (interior) {
      auto slot = [&](const std::vector<double>& v, int yy) { return v.data() + size_t(yy % 5) * w_; };
      GaussianColumnSums(slot(h1_, y - 2), slot(h2_, y - 1), slot(h3_, y), slot(h2_, y + 1), slot(h1_, y + 2),
                         out, w_);
      for (int x : {0, 1, w_ - 2, w_ - 1}) out[x] = General(x, y);
    } else {
      for (int x = 0; x < w_; ++x) out[x] = General(x, y);
    }
    return out;
  }

private:
  static constexpr int kOutRing = 4, kGrayRing = 6;
  float* OutRow(int y) { return out_.data() + size_t(y % kOutRing) * w_; }
  const float* GrayRow(int y) const { return grayRows_.data() + size_t(y % kGrayRing) * w_; }

  void LoadGray(int y) {
    const uint8_t* p = bmp_.ScanLine(y);
    const size_t slot = size_t(y % 5) * w_;
    float* d = grayRows_.data() + size_t(y % kGrayRing) * w_;
    gray_->Row(p, d, w_);
    if (w_ >= 5 && blurRow_ == BlurRowNone) GaussianRowSums(d, h1_.data() + slot, h2_.data() + slot, h3_.data() + slot, w_);
  }

  // The Gaussian at (x, y) over the kernel cells inside the image.
  float General(int x, int y) const {
    int weights = 0;
    const double sum = GaussianSumInside<double>(
        x, y, w_, h_,
        [&](int xx, int yy) { return double(GrayRow(yy)[xx]); }, weights);
    return float(sum / weights);
  }

  const Bitmap24& bmp_;
  const bool blur_;
  RedRowFn redRow_;
  BlurRowFn blurRow_;
  BlurPairFn blurPair_;
  BlurPairSumsFn blurPairSums_;
  const int w_, h_;
  int loaded_ = -1;
  int paired_ = -1;  // the row made with the one before
  float lut_[256];
  std::optional<GrayMaker> gray_;
  std::vector<float> out_, grayRows_;
  std::vector<float> zeros_;  // a row of zeros for the rows outside
  std::vector<double> h1_, h2_, h3_;  // the plain path's row sums
  std::vector<double> c0_, c1_, c2_;  // the tuned path's column sums
  std::vector<double> cPair_;         // and the lower row's of a pair
};

// The three planes of a matrix take the values of one plane.
void SetAllPlanes(TImageMatrix& m, const float* p) {
  const size_t n = m.Size();
  std::copy(p, p + n, m.R.begin());
  std::copy(p, p + n, m.G.begin());
  std::copy(p, p + n, m.B.begin());
}

}  // namespace

std::vector<float> CannyGrayBlurPlane(const Bitmap24& bmp, int lag) {
  const int w = std::max(bmp.Width(), 0), h = std::max(bmp.Height(), 0);
  lag = std::clamp(lag, 0, 2);
  std::vector<float> plane(size_t(w) * size_t(h));
  std::vector<const float*> made(static_cast<size_t>(h));
  ImageRows rows(bmp, true);
  auto copy = [&](int y) { std::copy(made[size_t(y)], made[size_t(y)] + w, plane.begin() + ptrdiff_t(y) * w); };
  for (int y = 0; y < h; ++y) {
    made[size_t(y)] = rows.Row(y);
    if (y >= lag) copy(y - lag);
  }
  for (int y = std::max(h - lag, 0); y < h; ++y) copy(y);
  return plane;
}

void CannyRedRow(const uint8_t* bgr, float* out, int w) {
  Bitmap24 bmp(std::max(w, 0), 1);
  if (w > 0) std::memcpy(bmp.ScanLine(0), bgr, size_t(w) * 3);
  ImageRows rows(bmp, false);
  const float* r = rows.Row(0);
  std::copy(r, r + std::max(w, 0), out);
}

void CannyGrayRow(const uint8_t* bgr, float* out, int w) {
  const GrayMaker gray(PlainKernels(), !No512Kernels());
  gray.Row(bgr, out, w);
}

void CannyGradientRow(const float* up, const float* mid, const float* dn, float* mag, uint8_t* dir, int w, float& mx,
                      float& mn, bool pipelineRows) {
  if (pipelineRows) GradientRowKnownRange(up, mid, dn, mag, dir, w, mx, mn);
  else GradientRow(up, mid, dn, mag, dir, w, mx, mn);
}

void CannySuppressRow(const float* mag, const uint8_t* dir, float* out, int w, int y, bool withRange, float& mx,
                      float& mn) {
  ptrdiff_t off1[4], off2[4];
  SectorOffsets(w, off1, off2);
  if (withRange) SuppressRangeRow(mag, dir, out, w, y, off1, off2, mx, mn, nullptr);
  else SuppressRow(mag, dir, out, w, y, off1, off2);
}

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

// Pixels from..to - 1 of a bitmap row from their marks, 255 for an edge (2)
// and 0 otherwise, sixteen at a time; returns the first column left to the
// plain loop.
using PutMarksFn = int (*)(const uint8_t*, uint8_t*, int, int);

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("ssse3"))) int PutMarksSsse3(const uint8_t* mk, uint8_t* p, int from, int to) {
  const __m128i low7 = _mm_set1_epi8(0x7F);
  int x = from;
  for (; x + 16 <= to; x += 16) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mk + x));
    // 0 - (mark >> 1) in every byte.
    const __m128i v = _mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(_mm_srli_epi16(m, 1), low7));
    StoreGrey16(p + size_t(x) * 3, v);
  }
  return x;
}
#endif

int PutMarksNone(const uint8_t*, uint8_t*, int from, int) { return from; }

PutMarksFn PickPutMarks() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3")) return PutMarksSsse3;
#endif
  return PutMarksNone;
}

struct CannyFields {
  float& high;
  float& low;
  float& maxValue;
  float& minValue;
  float& range;
};

// Suppression of the normalised magnitudes and the classification of its
// results into bits, row by row, without a plane of suppressed values. The
// classification needs the suppressed values' maximum and minimum, known
// only at the end; they are guessed (the largest normalised magnitude,
// which the strongest pixel keeps unless a neighbour equals it, and 0,
// which any suppressed pixel gives), and a wrong guess is paid for by a
// second pass with the values found. Returns false when the limits are
// not finite (left to the plain path).
bool SuppressAndClassify(const float* mag, const uint8_t* dir, int w, int h, float guessMax, CannyFields& f,
                         EdgeBits& eb) {
  ptrdiff_t off1[4], off2[4];
  SectorOffsets(w, off1, off2);
  std::vector<float> cur(static_cast<size_t>(w));
  float smx = guessMax, smn = 0.0f;
  for (int pass = 0; pass < 2; ++pass) {
    float range = float(double(smx) - double(smn));
    if (!(range > 0.0f)) range = 1.0f;
    float strongFrom, weakFrom, weakBelow;
    if (!ClassLimits(double(smn), double(range), f.high, f.low, strongFrom, weakFrom, weakBelow)) return false;
    StartBits(eb, w, h);
    float mx = -1e9f, mn = 1e9f;
    for (int y = 1; y < h - 1; ++y) {
      SuppressRangeRow(mag, dir, cur.data(), w, y, off1, off2, mx, mn, mag + size_t(std::min(y + 2, h - 1)) * w);
      // The border repeats its inner neighbours.
      cur[0] = cur[1];
      cur[size_t(w - 1)] = cur[size_t(w - 2)];
      ClassifyBitsRow(cur.data(), y, strongFrom, weakFrom, weakBelow, eb);
      if (y == 1) ClassifyBitsRow(cur.data(), 0, strongFrom, weakFrom, weakBelow, eb);
      if (y == h - 2) ClassifyBitsRow(cur.data(), h - 1, strongFrom, weakFrom, weakBelow, eb);
    }
    const bool guessed = mx == smx && mn == smn;
    smx = mx;
    smn = mn;
    if (guessed) break;
  }
  f.maxValue = smx;
  f.minValue = smn;
  f.range = float(double(smx) - double(smn));
  if (!(f.range > 0.0f)) f.range = 1.0f;
  return true;
}

void RunCanny(const Bitmap24& input, Bitmap24& output, float fraction, float ratio, bool grayBlur,
              CannyFields f, TCannyPlanes& planes) {
  const int w = std::max(input.Width(), 0), h = std::max(input.Height(), 0);
  const size_t n = size_t(w) * size_t(h);
  EdgeMarks em;
  EdgeBits eb;
  // The bit rows of the linking come from the kept planes and go back to
  // them, so that a run does not pay for fresh pages.
  eb.cand.swap(planes.Cand);
  eb.edge.swap(planes.Edge);
  // The output takes the edge bits only when the linking made them; the
  // kept rows are not cleared, as every row is written before it is read.
  bool linked = false;
  if (w >= 3 && h >= 3) {
    // One float plane holds the magnitudes and then, row by row as they
    // are no longer read, the suppressed magnitudes; the image itself is
    // made a few rows at a time.
    planes.Reserve(n);
    float* const mag = planes.Magnitude.get();
    uint8_t* const dir = planes.Direction.get();
    float mx = -1e9f, mn = 1e9f;
    {
      ImageRows rows(input, grayBlur);
      const float* up = rows.Row(0);
      const float* mid = rows.Row(1);
      for (int y = 1; y < h - 1; ++y) {
        const float* dn = rows.Row(y + 1);
        float* m = mag + size_t(y) * w;
        GradientRowKnownRange(up, mid, dn, m, dir + size_t(y) * w, w, mx, mn);
        up = mid;
        mid = dn;
      }
    }
    CopyBorder(mag, w, h);
    // Normalisation and the thresholds' bins in one pass: the normalised
    // extremes are known beforehand (the normalisation of mx and mn).
    f.maxValue = mx;
    f.minValue = mn;
    f.range = float(double(mx) - double(mn));
    if (!(f.range > 0.0f)) f.range = 1.0f;
    const float nmx = float((double(mx) - double(f.minValue)) / double(f.range));
    const float nmn = float((double(mn) - double(f.minValue)) / double(f.range));
    const double span = double(nmx) - double(nmn);
    if (span > 0.0) {
      uint32_t bins[64] = {};
      NormaliseAndBin(mag, n, double(f.minValue), double(f.range), double(nmn), span, BinLimit(fraction, w, h),
                      bins);
      ThresholdsFromBins(bins, w, h, span, fraction, ratio, f.high, f.low);
    } else {
      // Every magnitude equal: nothing stands out, so nothing is an edge.
      std::fill(mag, mag + n, nmn);
      f.high = f.low = 0.0f;
    }
    if (PlainKernels() || !SuppressAndClassify(mag, dir, w, h, nmx, f, eb)) {
      // Suppression: row y needs the magnitudes of rows y - 1 .. y + 1, so
      // the suppressed row y - 1 replaces its magnitudes once row y is
      // done.
      ptrdiff_t off1[4], off2[4];
      SectorOffsets(w, off1, off2);
      std::vector<float> prev(static_cast<size_t>(w)), cur(static_cast<size_t>(w));
      mx = -1e9f;
      mn = 1e9f;
      for (int y = 1; y < h - 1; ++y) {
        SuppressRow(mag, dir, cur.data(), w, y, off1, off2);
        float a, b;
        RangeOf(cur.data() + 1, size_t(w - 2), a, b);
        mx = std::max(mx, a);
        mn = std::min(mn, b);
        if (y >= 2) std::copy(prev.begin() + 1, prev.end() - 1, mag + size_t(y - 1) * w + 1);
        std::swap(prev, cur);
      }
      std::copy(prev.begin() + 1, prev.end() - 1, mag + size_t(h - 2) * w + 1);
      float* sup = mag;
      CopyBorder(sup, w, h);
      // Normalised on the fly by the classification.
      f.maxValue = mx;
      f.minValue = mn;
      f.range = float(double(mx) - double(mn));
      if (!(f.range > 0.0f)) f.range = 1.0f;
      em.w = w;
      em.h = h;
      em.pw = w + 2;
      std::vector<uint32_t> stack;
      const size_t weak = ClassifyMarks(sup, double(f.minValue), double(f.range), f.high, f.low, em, stack);
      LinkMarks(em, stack, weak);
    } else {
      LinkBits(eb);
      linked = true;
    }
  } else {
    // Too small to have an interior: no gradient, no edge.
    f.maxValue = f.minValue = 0.0f;
    f.range = 1.0f;
    f.high = f.low = 0.0f;
  }
  static const PutMarksFn tunedMarks = PickPutMarks();
  const PutMarksFn putMarks = PlainKernels() ? PutMarksNone : tunedMarks;
  static const PutBitsFn wideBits = PickPutBits(true), narrowBits = PickPutBits(false);
  const PutBitsFn putBits = No512Kernels() ? narrowBits : wideBits;
  bool keep = true;
  if (output.Empty() && n > 0) {
    // A caller that wants a new bitmap each time gains nothing from kept
    // planes; they go before the bitmap comes, so that both are not held
    // at once.
    planes = TCannyPlanes();
    keep = false;
    output.SetSize(w, h);
  }
  const int ow = std::min(w, output.Width()), oh = ow > 0 ? std::min(h, output.Height()) : 0;
  for (int y = 0; y < oh; ++y) {
    uint8_t* p = output.ScanLine(y);
    if (linked) {
      // Rows 0 and H - 1, then columns 0 and W - 1, repeat their inner
      // neighbours.
      const uint64_t* row = eb.Edge(y == 0 ? 1 : y == h - 1 ? h - 2 : y);
      auto put = [p](int x, bool edge) {
        const uint8_t v = edge ? 255 : 0;
        p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = v;
      };
      auto bit = [row](int x) { return ((row[x / 64 + 1] >> (x % 64)) & 1u) != 0; };
      put(0, bit(1));
      const int last = std::min(ow, w - 1);
      int x = putBits(row, p, 1, last);
      if (putBits == wideBits) x = narrowBits(row, p, x, last);
      for (; x < last; ++x) put(x, bit(x));
      if (ow == w) put(w - 1, bit(w - 2));
      continue;
    }
    if (!em.map) {
      std::memset(p, 0, size_t(ow) * 3);
      continue;
    }
    const uint8_t* mk = MarkRow(em, y);
    auto put = [p](int x, uint8_t mark) {
      const uint8_t v = uint8_t(0 - (mark >> 1));  // 2 (edge) gives 255
      p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = v;
    };
    // Columns 0 and W - 1 repeat their inner neighbours.
    put(0, mk[1]);
    const int last = std::min(ow, w - 1);
    for (int x = putMarks(mk, p, 1, last); x < last; ++x) put(x, mk[x]);
    if (ow == w) put(w - 1, mk[w - 2]);
  }
  if (keep) {
    planes.Cand.swap(eb.cand);
    planes.Edge.swap(eb.edge);
  }
}

}  // namespace

void TEffects::DetectCannyEdgesGray(const Bitmap24& input, Bitmap24& output, float highFraction,
                                    float lowRatio) {
  if (!CannyPlanes) CannyPlanes = std::make_unique<TCannyPlanes>();
  RunCanny(input, output, highFraction, lowRatio, true,
           {HighThreshold, LowThreshold, MaxValue, MinValue, ValueRange}, *CannyPlanes);
}

void TEffects::DetectCannyEdges(const Bitmap24& input, Bitmap24& output, float highFraction,
                                float lowRatio) {
  if (!CannyPlanes) CannyPlanes = std::make_unique<TCannyPlanes>();
  RunCanny(input, output, highFraction, lowRatio, false,
           {HighThreshold, LowThreshold, MaxValue, MinValue, ValueRange}, *CannyPlanes);
}
