// Circle counting by a circle Hough transform, radius by radius from the
// largest to the smallest; every circle found is stamped out as a filled red
// disk in the matrix and erased from the working copy of the edges.
//
// The count works on compact data with the same results as the matrix
// operations AddVote, VoteCircle and StampDisk: the working copy is a byte
// mask of the edge pixels, one integer accumulator serves every radius, the
// cells that pass the vote limit are collected while voting and visited in
// the scan order (column by column, top to bottom in each), and a disk is
// filled from a table of its row half-widths.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

struct Offset {
  int32_t dx, dy;
};

// Calls put(dx, dy) for every point the midpoint circle of radius r visits,
// relative to its centre, once per visit (points on the diagonals may come
// twice).
template <class Put> void ForCirclePoints(int64_t r, Put&& put) {
  int64_t f = 1 - r, ddx = 1, ddy = -2 * r, x = 0, y = r;
  put(0, r);
  put(0, -r);
  put(r, 0);
  put(-r, 0);
  while (x < y) {
    if (f >= 0) {
      --y;
      ddy += 2;
      f += ddy;
    }
    ++x;
    ddx += 2;
    f += ddx;
    put(x, y);
    put(-x, y);
    put(x, -y);
    put(-x, -y);
    put(y, x);
    put(-y, x);
    put(y, -x);
    put(-y, -x);
  }
}

void CirclePoints(int64_t r, std::vector<Offset>& out) {
  out.clear();
  ForCirclePoints(r, [&](int64_t dx, int64_t dy) { out.push_back({int32_t(dx), int32_t(dy)}); });
}

// Row half-widths of the midpoint-filled disk of radius r: row cy + k and
// row cy - k are filled from cx - half[k] to cx + half[k], for k = 0 ..
// min(r, kmax) (-1 for a row the fill does not reach). Rows beyond kmax are
// not wanted by the caller and not computed.
void DiskHalfWidths(int64_t r, std::vector<int32_t>& half, int64_t kmax = INT64_MAX) {
  half.assign(size_t(std::clamp<int64_t>(std::min(r, kmax), -1, INT32_MAX) + 1), -1);
  const int64_t last = int64_t(half.size()) - 1;
  int64_t X = r, Y = 0, e = 0, dx = 1 - 2 * r, dy = 0;
  auto widen = [&](int64_t row, int64_t w) {
    if (row >= 0 && row <= last && w > half[size_t(row)]) half[size_t(row)] = int32_t(w);
  };
  while (X >= Y) {
    // Once both X and Y are past the wanted rows, the rest of the fill (with
    // X >= Y > last) touches none of them.
    if (Y > last) break;
    widen(Y, X);
    widen(X, Y);
    ++Y;
    e += dy;
    dy += 2;
    if (2 * e + dx > 0) {
      --X;
      e += dx;
      dx += 2;
    }
  }
}

// Smallest and largest distance from (cx, cy) to a cell of a w x h grid.
void DistanceRange(int w, int h, int64_t cx, int64_t cy, double& dmin, double& dmax) {
  const int64_t nx = std::clamp<int64_t>(cx, 0, w - 1), ny = std::clamp<int64_t>(cy, 0, h - 1);
  dmin = std::hypot(double(cx - nx), double(cy - ny));
  const int64_t fx = std::max(std::llabs(cx), std::llabs(cx - (w - 1)));
  const int64_t fy = std::max(std::llabs(cy), std::llabs(cy - (h - 1)));
  dmax = std::hypot(double(fx), double(fy));
}

// Fills the disk of radius r around (cx, cy) through fill(y, x1, x2) for
// each row span, clipped to the grid.
template <class Fill>
void ForDiskSpans(int w, int h, int64_t cx, int64_t cy, const std::vector<int32_t>& half, Fill&& fill) {
  for (int64_t k = 0; k < int64_t(half.size()); ++k) {
    const int64_t hw = half[size_t(k)];
    if (hw < 0) continue;
    const int64_t x1 = std::max<int64_t>(cx - hw, 0), x2 = std::min<int64_t>(cx + hw, w - 1);
    if (x1 > x2) continue;
    const int64_t rows[2] = {cy + k, cy - k};
    for (int j = 0; j < (k == 0 ? 1 : 2); ++j)
      if (rows[j] >= 0 && rows[j] < h) fill(int(rows[j]), int(x1), int(x2));
  }
}

// ---- Dense voting ------------------------------------------------------------
//
// Where edges are many, the votes of a radius are counted per cell instead
// of spread per edge pixel: the count of cell c is the number of circle
// points p (with their repeats) for which c + p is an edge, and with the
// edges as bytes 0/1 in a plane padded by the radius on every side, the
// counts of 64 neighbouring cells are sums of shifted rows, added 32 bytes
// at a time. Counts fit in a byte while the circle has at most 255 points
// (radii up to about 40).

using Bytes32 = uint8_t __attribute__((vector_size(32)));

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define CC_HOUGH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CC_HOUGH_CLONES
#endif

// Cells of rows 0 .. h - 1 whose count exceeds limit, as row-major indexes
// y * w + x, appended to cand. pm points at cell (0, 0) of the padded plane,
// whose rows are pw bytes apart and hold at least 64 readable bytes past
// column w - 1 + pad.
CC_HOUGH_CLONES
void DenseCandidates(const uint8_t* pm, ptrdiff_t pw, int w, int h, const ptrdiff_t* offs, size_t k,
                     uint8_t limit, std::vector<uint64_t>& cand) {
  Bytes32 lim;
  for (int i = 0; i < 32; ++i) lim[i] = limit;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pm + ptrdiff_t(y) * pw;
    for (int x0 = 0; x0 < w; x0 += 64) {
      Bytes32 a = {}, b = {};
      const uint8_t* cell = row + x0;
      for (size_t j = 0; j < k; ++j) {
        Bytes32 va, vb;
        std::memcpy(&va, cell + offs[j], 32);
        std::memcpy(&vb, cell + offs[j] + 32, 32);
        a += va;
        b += vb;
      }
      const Bytes32 ma = a > lim, mb = b > lim;
      uint64_t any[8];
      std::memcpy(any, &ma, 32);
      std::memcpy(any + 4, &mb, 32);
      if ((any[0] | any[1] | any[2] | any[3] | any[4] | any[5] | any[6] | any[7]) == 0) continue;
      for (int i = 0; i < 64 && x0 + i < w; ++i)
        if ((i < 32 ? ma[i] : mb[i - 32]) != 0) cand.push_back(uint64_t(y) * uint64_t(w) + uint64_t(x0 + i));
    }
  }
}

template <class Acc>
int32_t CountWith(TImageMatrix& m, int64_t minR, int64_t maxR) {
  const int w = m.Width, h = m.Height;
  const size_t n = m.Size();
  // Working copy of the edges: 1 where the red value is exactly 1.0, in a
  // plane padded by `pad` zero cells on every side (and 64 more on the
  // right), so that dense voting reads no cell outside it.
  const int64_t denseMaxR = 40;
  const int64_t pad = std::min<int64_t>(maxR - 1, denseMaxR);
  const ptrdiff_t pw = ptrdiff_t(w + 2 * pad + 64);
  const size_t pn = size_t(pw) * size_t(h + 2 * pad);
  TLargeBuffer<uint8_t> padded(pn);
  std::memset(padded.get(), 0, pn);
  uint8_t* const pm = padded.get() + ptrdiff_t(pad) * pw + pad;  // cell (0, 0)
  auto edgeAt = [&](int64_t x, int64_t y) -> uint8_t& { return pm[ptrdiff_t(y) * pw + ptrdiff_t(x)]; };
  std::vector<int32_t> ex, ey;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (m.R[size_t(y) * w + x] == 1.0f) {
        edgeAt(x, y) = 1;
        ex.push_back(x);
        ey.push_back(y);
      }

  TLargeBuffer<Acc> acc;
  std::vector<Offset> pts;
  std::vector<ptrdiff_t> offs;
  std::vector<int32_t> half;
  std::vector<uint64_t> cand;
  int32_t count = 0;
  bool accClean = false;

  for (int64_t r = maxR - 1; r > minR; --r) {
    if (ex.empty()) break;  // nothing votes any more
    CirclePoints(r, pts);
    const uint64_t limit = uint64_t(2 * r) + 1;  // a cell counts with more than 2r votes
    cand.clear();
    // Dense counting pays when edges are many; it needs counts below 256.
    const bool dense = r <= pad && pts.size() <= 255 && ex.size() * 32 > n;
    if (dense) {
      offs.resize(pts.size());
      for (size_t k = 0; k < pts.size(); ++k) offs[k] = ptrdiff_t(pts[k].dy) * pw + pts[k].dx;
      // Sorted offsets walk the padded plane row by row.
      std::sort(offs.begin(), offs.end());
      DenseCandidates(pm, pw, w, h, offs.data(), offs.size(), uint8_t(2 * r), cand);
    } else {
      if (!acc) acc = TLargeBuffer<Acc>(n);
      if (!accClean) std::fill(acc.get(), acc.get() + n, Acc(0));
      accClean = false;
      offs.resize(pts.size());
      for (size_t k = 0; k < pts.size(); ++k) offs[k] = ptrdiff_t(pts[k].dy) * w + pts[k].dx;
      Acc* a = acc.get();
      for (size_t e = 0; e < ex.size(); ++e) {
        const int64_t x = ex[e], y = ey[e];
        if (x - r >= 0 && x + r < w && y - r >= 0 && y + r < h) {
          Acc* base = a + (size_t(y) * w + size_t(x));
          for (ptrdiff_t o : offs)
            if (uint64_t(++base[o]) == limit) cand.push_back(uint64_t(base + o - a));
        } else {
          for (const Offset& p : pts) {
            const int64_t vx = x + p.dx, vy = y + p.dy;
            if (vx < 0 || vy < 0 || vx >= w || vy >= h) continue;
            const size_t i = size_t(vy) * w + size_t(vx);
            if (uint64_t(++a[i]) == limit) cand.push_back(i);
          }
        }
      }
      // Clear the accumulator for the next radius by undoing the votes when
      // they were few; otherwise it is wiped whole before the next one.
      if (ex.size() * pts.size() < n / 8) {
        for (size_t e = 0; e < ex.size(); ++e)
          for (const Offset& p : pts) {
            const int64_t vx = ex[e] + p.dx, vy = ey[e] + p.dy;
            if (vx >= 0 && vy >= 0 && vx < w && vy < h) a[size_t(vy) * w + size_t(vx)] = 0;
          }
        accClean = true;
      }
    }
    if (cand.empty()) continue;

    // Visit the cells in the scan order: x from 0, and within a column y
    // from 0.
    for (uint64_t& c : cand) c = (c % uint64_t(w)) * uint64_t(h) + c / uint64_t(w);
    std::sort(cand.begin(), cand.end());
    DiskHalfWidths(r, half);
    bool stamped = false;
    for (uint64_t c : cand) {
      const int64_t cx = int64_t(c / uint64_t(h)), cy = int64_t(c % uint64_t(h));
      if (!(m.R[size_t(cy) * w + size_t(cx)] < 1.0f)) continue;
      ForDiskSpans(w, h, cx, cy, half, [&](int y, int x1, int x2) {
        const size_t row = size_t(y) * w;
        std::fill(m.R.begin() + ptrdiff_t(row + x1), m.R.begin() + ptrdiff_t(row + x2 + 1), 1.0f);
        std::fill(m.G.begin() + ptrdiff_t(row + x1), m.G.begin() + ptrdiff_t(row + x2 + 1), 0.0f);
        std::fill(m.B.begin() + ptrdiff_t(row + x1), m.B.begin() + ptrdiff_t(row + x2 + 1), 0.0f);
        std::memset(&edgeAt(x1, y), 0, size_t(x2 - x1 + 1));
      });
      ++count;
      stamped = true;
    }
    if (stamped) {
      // Edges inside the stamped disks no longer vote.
      size_t k = 0;
      for (size_t e = 0; e < ex.size(); ++e)
        if (edgeAt(ex[e], ey[e])) {
          ex[k] = ex[e];
          ey[k] = ey[e];
          ++k;
        }
      ex.resize(k);
      ey.resize(k);
    }
  }
  return count;
}

}  // namespace

int32_t TEffects::CountCircles(TImageMatrix& matrix, int32_t minRadius, int32_t maxRadius) {
  const int w = matrix.Width, h = matrix.Height;
  int64_t minR = minRadius, maxR = maxRadius;
  if (minR < 1) minR = 2;
  if (maxR < 1) maxR = std::min(w, h) / 2;
  if (w <= 0 || h <= 0) return 0;
  // No cell of the grid lies on a circle wider than the grid's diagonal
  // around an edge pixel of the grid, so larger radii collect no vote and
  // find nothing: trying them would only cost time.
  const int64_t widest = int64_t(std::ceil(std::hypot(double(w), double(h)))) + 3;
  maxR = std::min(maxR, widest);
  if (maxR - 1 <= minR) return 0;
  // The most votes one cell can get at radius r is the number of points of
  // the circle, a little under 6r + 8.
  if (6 * (maxR - 1) + 8 < 65535) return CountWith<uint16_t>(matrix, minR, maxR);
  return CountWith<uint32_t>(matrix, minR, maxR);
}

void TEffects::AddVote(TImageMatrix& accumulator, int32_t x, int32_t y) {
  if (!accumulator.Contains(x, y)) return;
  const size_t i = accumulator.Index(x, y);
  const float v = accumulator.R[i] + 1.0f;
  accumulator.R[i] = accumulator.G[i] = accumulator.B[i] = v;
}

// Radii past which the matrix operations below stop walking the circle
// point by point (which takes time in proportion to the radius) when a far
// centre's circle still crosses the matrix: they then work from distances
// instead, which may differ by one cell on the rim. The limit is twice the
// largest side, so a centre on or near the matrix is always walked; the
// counter never comes near it.
constexpr int64_t kWalkLimit = int64_t(2) * Bitmap24::MaxSide;

void TEffects::VoteCircle(TImageMatrix& accumulator, int32_t cx, int32_t cy, int32_t r) {
  if (accumulator.Empty()) return;
  double dmin, dmax;
  DistanceRange(accumulator.Width, accumulator.Height, cx, cy, dmin, dmax);
  // Every point of the circle lies within one cell of the radius.
  if (double(r) > dmax + 2.0 || double(r) + 2.0 < dmin) return;
  if (r > kWalkLimit) {
    for (int y = 0; y < accumulator.Height; ++y)
      for (int x = 0; x < accumulator.Width; ++x)
        if (std::fabs(std::hypot(double(x) - cx, double(y) - cy) - double(r)) < 0.5) AddVote(accumulator, x, y);
    return;
  }
  ForCirclePoints(r, [&](int64_t dx, int64_t dy) {
    const int64_t x = int64_t(cx) + dx, y = int64_t(cy) + dy;
    if (x >= 0 && y >= 0 && x < accumulator.Width && y < accumulator.Height)
      AddVote(accumulator, int32_t(x), int32_t(y));
  });
}

void TEffects::StampDisk(TImageMatrix& matrix, int32_t cx, int32_t cy, int32_t r, float value) {
  const int w = matrix.Width, h = matrix.Height;
  if (w <= 0 || h <= 0) return;
  double dmin, dmax;
  DistanceRange(w, h, cx, cy, dmin, dmax);
  auto fill = [&](int y, int x1, int x2) {
    for (int x = x1; x <= x2; ++x) matrix.SetPixel(x, y, value, 0.0f, 0.0f);
  };
  if (double(r) - 2.0 >= dmax) {
    // The disk covers the whole grid: every cell is within r - 1 of the
    // centre, and the fill reaches all of those.
    for (int y = 0; y < h; ++y) fill(y, 0, w - 1);
    return;
  }
  if (double(r) + 2.0 < dmin) return;  // the disk does not reach the grid
  const int64_t kmax = std::max(std::llabs(int64_t(cy)), std::llabs(int64_t(cy) - (h - 1)));
  if (std::min<int64_t>(r, kmax) > kWalkLimit) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::hypot(double(x) - cx, double(y) - cy) <= double(r)) fill(y, x, x);
    return;
  }
  std::vector<int32_t> half;
  DiskHalfWidths(r, half, kmax);
  ForDiskSpans(w, h, cx, cy, half, fill);
}
