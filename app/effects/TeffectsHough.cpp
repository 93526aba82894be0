// Circle counting by a circle Hough transform, radius by radius from the
// largest to the smallest; every circle found is stamped out as a filled red
// disk in the matrix and erased from the working copy of the edges.
//
// The count works on compact data with the same results as the matrix
// operations AddVote, VoteCircle and StampDisk: the working copy of the
// edges is a bit plane, the votes of a radius are either counted cell by
// cell from the bit plane (many edges) or spread edge by edge into one
// integer accumulator that serves every radius (few edges, or the plain
// path forced), the cells that pass the vote limit are collected while
// voting and visited in the scan order (column by column, top to bottom in
// each), and a disk is filled from a table of its row half-widths.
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

// ---- Edge planes ------------------------------------------------------------
//
// The working copy of the edges is kept as bits: one bit per cell, in rows
// padded by `pad` zero cells on every side. Eight copies of it are kept,
// copy s shifted left by s cells, so that the bits of any run of cells that
// starts at a multiple of 8 cells plus s can be read as whole bytes of copy
// s. Stamped disks clear their cells in all eight.

// Cells voted on together by the dense kernel: one row, 512 cells.
constexpr int kChunk = 512;

class EdgePlanes {
public:
  EdgePlanes(int w, int h, int pad) : pad_(pad) {
    const size_t wide = (size_t(w) + kChunk - 1) / kChunk * kChunk;
    // A chunk reads 64 bytes from at most (wide - 512 + 2 pad) / 8 bytes
    // into a row; the words past the cells stay 0.
    rowWords_ = (wide + 2 * size_t(pad)) / 64 + 3;
    rows_ = size_t(h) + 2 * size_t(pad);
    planeWords_ = rowWords_ * rows_;
    buf_ = TLargeBuffer<uint64_t>(8 * planeWords_);
    std::memset(buf_.get(), 0, 8 * planeWords_ * sizeof(uint64_t));
  }

  size_t RowBytes() const { return rowWords_ * 8; }
  size_t PlaneBytes() const { return planeWords_ * 8; }
  int Pad() const { return pad_; }
  // Copy s, padded row py.
  uint64_t* Row(int s, int64_t py) const { return buf_.get() + size_t(s) * planeWords_ + size_t(py) * rowWords_; }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(buf_.get()); }

  // Sets the edges of cells x0 .. x0 + 63 of row y (bit i for x0 + i).
  void SetWord(int y, int x0, uint64_t bits) {
    const size_t q = size_t(x0) + size_t(pad_);
    uint64_t* row = Row(0, y + pad_);
    row[q >> 6] |= bits << (q & 63);
    if (q & 63) row[(q >> 6) + 1] |= bits >> (64 - (q & 63));
  }
  // Fills the shifted copies of rows 0 .. h - 1 from copy 0.
  void Shift(int h) {
    for (int y = 0; y < h; ++y) {
      const uint64_t* r0 = Row(0, y + pad_);
      for (int s = 1; s < 8; ++s) {
        uint64_t* rs = Row(s, y + pad_);
        for (size_t i = 0; i + 1 < rowWords_; ++i) rs[i] = (r0[i] >> s) | (r0[i + 1] << (64 - s));
        rs[rowWords_ - 1] = r0[rowWords_ - 1] >> s;
      }
    }
  }
  // Clears cells x1 .. x2 of row y in every copy; returns how many of them
  // were edges.
  uint64_t Clear(int y, int x1, int x2) {
    const size_t q1 = size_t(x1) + size_t(pad_), q2 = size_t(x2) + size_t(pad_);
    const size_t a = q1 >> 6, b = q2 >> 6;
    uint64_t* r0 = Row(0, y + pad_);
    uint64_t was = 0;
    for (size_t i = a; i <= b; ++i) {
      uint64_t mask = ~uint64_t(0);
      if (i == a) mask &= ~uint64_t(0) << (q1 & 63);
      if (i == b) mask &= ~uint64_t(0) >> (63 - (q2 & 63));
      was += uint64_t(__builtin_popcountll(r0[i] & mask));
      r0[i] &= ~mask;
    }
    if (was == 0) return 0;
    // Word i of copy s depends on words i and i + 1 of copy 0.
    const size_t from = a > 0 ? a - 1 : 0;
    for (int s = 1; s < 8; ++s) {
      uint64_t* rs = Row(s, y + pad_);
      for (size_t i = from; i <= b; ++i) rs[i] = (r0[i] >> s) | (r0[i + 1] << (64 - s));
    }
    return was;
  }

private:
  int pad_;
  size_t rowWords_ = 0, rows_ = 0, planeWords_ = 0;
  TLargeBuffer<uint64_t> buf_;
};

// ---- Dense voting ------------------------------------------------------------
//
// Where edges are many, the votes of a radius are counted per cell instead
// of spread per edge pixel: the count of cell c is the number of circle
// points p (with their repeats) for which c + p is an edge. For a chunk of
// 512 cells of a row, the edges at c + p of all of them are 512 bits read
// from one of the shifted copies, and the counts are kept bit-sliced (bit b
// of every count in one 512-bit vector) and added with carry-save adders,
// sixteen inputs at a time.

// Radii up to this are counted densely; their circles have at most 1023
// points, which the ten bits of the counts hold.
constexpr int64_t kDenseMaxR = 160;
constexpr size_t kDenseMaxPoints = 1023;
constexpr int kCountBits = 10;

using Bits512 = uint64_t __attribute__((vector_size(64)));

// The helpers below take and return 512-bit vectors by value; they are all
// always inlined into the kernel, so the warning about their calling convention
// under targets without 512-bit registers concerns no real call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define CC_HOUGH_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define CC_HOUGH_CLONES
#endif

// Full adder on 512 lanes: a + b + c = low + 2 high.
[[gnu::always_inline]] inline void AddThree(Bits512& high, Bits512& low, Bits512 a, Bits512 b, Bits512 c) {
  const Bits512 u = a ^ b;
  high = (a & b) | (u & c);
  low = u ^ c;
}

// Four vectors into the running ones and twos: the carry out of the twos
// (weight 4) in fours.
[[gnu::always_inline]] inline void AddFour(Bits512& fours, Bits512& twos, Bits512& ones, Bits512 a,
                                           Bits512 b, Bits512 c, Bits512 d) {
  Bits512 twosA, twosB;
  AddThree(twosA, ones, ones, a, b);
  AddThree(twosB, ones, ones, c, d);
  AddThree(fours, twos, twos, twosA, twosB);
}

// Adds v (of weight 2^from) to the bit-sliced counts c.
[[gnu::always_inline]] inline void AddAt(Bits512* c, int from, Bits512 v) {
#pragma GCC unroll 16
  for (int b = from; b < kCountBits; ++b) {
    const Bits512 t = c[b] & v;
    c[b] ^= v;
    v = t;
  }
}

// Cells of rows 0 .. h - 1 whose count exceeds limit, as row-major indexes
// y * w + x, appended to cand. offs holds, for each of the k circle points,
// the distance in bytes from a chunk's first byte in copy 0 to the first
// byte of its cells' neighbours in the right copy.
CC_HOUGH_CLONES
void DenseCandidates(const EdgePlanes& planes, int w, int h, const ptrdiff_t* offs, size_t k, uint32_t limit,
                     std::vector<uint64_t>& cand) {
  const uint8_t* const bytes = planes.Bytes();
  const size_t rowBytes = planes.RowBytes();
  for (int y = 0; y < h; ++y) {
    const uint8_t* const row = bytes + size_t(y + planes.Pad()) * rowBytes;
    for (int x0 = 0; x0 < w; x0 += kChunk) {
      const uint8_t* const base = row + x0 / 8;
      // Inlined even without optimisation: a call would pass the vector
      // by the default target's convention, not the clone's.
      auto in = [&](size_t j) __attribute__((always_inline)) {
        Bits512 v;
        std::memcpy(&v, base + offs[j], sizeof v);
        return v;
      };
      // The count is ones + 2 twos + 4 fours + 8 eights + 16 high.
      Bits512 ones = {}, twos = {}, fours = {}, eights = {};
      Bits512 c[kCountBits] = {};
      size_t j = 0;
      for (; j + 16 <= k; j += 16) {
        Bits512 foursA, foursB, eightsA, eightsB, sixteens;
        AddFour(foursA, twos, ones, in(j), in(j + 1), in(j + 2), in(j + 3));
        AddFour(foursB, twos, ones, in(j + 4), in(j + 5), in(j + 6), in(j + 7));
        AddThree(eightsA, fours, fours, foursA, foursB);
        AddFour(foursA, twos, ones, in(j + 8), in(j + 9), in(j + 10), in(j + 11));
        AddFour(foursB, twos, ones, in(j + 12), in(j + 13), in(j + 14), in(j + 15));
        AddThree(eightsB, fours, fours, foursA, foursB);
        AddThree(sixteens, eights, eights, eightsA, eightsB);
        AddAt(c, 4, sixteens);
      }
      c[0] = ones;
      c[1] = twos;
      c[2] = fours;
      c[3] = eights;
      for (; j < k; ++j) AddAt(c, 0, in(j));
      // count > limit, from the top bit down.
      Bits512 gt = {}, eq = ~Bits512{};
#pragma GCC unroll 16
      for (int b = kCountBits - 1; b >= 0; --b) {
        if ((limit >> b) & 1) {
          eq &= c[b];
        } else {
          gt |= eq & c[b];
          eq &= ~c[b];
        }
      }
      uint64_t words[8];
      std::memcpy(words, &gt, sizeof words);
      for (int i = 0; i < 8; ++i)
        for (uint64_t m = words[i]; m != 0; m &= m - 1) {
          const int x = x0 + i * 64 + __builtin_ctzll(m);
          if (x >= w) break;
          cand.push_back(uint64_t(y) * uint64_t(w) + uint64_t(x));
        }
    }
  }
}

#pragma GCC diagnostic pop

// ---- The images the counter works on -----------------------------------------
//
// A matrix: edges have red exactly 1.0, a centre counts when its red is
// below 1.0, and a disk is stamped as red 1, green 0, blue 0.
struct MatrixCells {
  TImageMatrix& m;
  int Width() const { return m.Width; }
  int Height() const { return m.Height; }
  // Bit i: cell (x0 + i, y) is an edge (cells past the row are not).
  uint64_t EdgeWord(int y, int x0) const {
    const float* r = m.R.data() + size_t(y) * size_t(m.Width) + x0;
    const int n = std::min(64, m.Width - x0);
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= uint64_t(r[i] == 1.0f) << i;
    return bits;
  }
  bool Free(int x, int y) const { return m.R[size_t(y) * size_t(m.Width) + size_t(x)] < 1.0f; }
  void Stamp(int y, int x1, int x2) {
    const size_t row = size_t(y) * size_t(m.Width);
    std::fill(m.R.begin() + ptrdiff_t(row + x1), m.R.begin() + ptrdiff_t(row + x2 + 1), 1.0f);
    std::fill(m.G.begin() + ptrdiff_t(row + x1), m.G.begin() + ptrdiff_t(row + x2 + 1), 0.0f);
    std::fill(m.B.begin() + ptrdiff_t(row + x1), m.B.begin() + ptrdiff_t(row + x2 + 1), 0.0f);
  }
};

// A bitmap as the matrix filled from it would be: red 1.0 is byte 2 at
// 255, and a stamped cell is written back as bytes 0, 0, 255.
struct BitmapCells {
  Bitmap24& b;
  int Width() const { return b.Width(); }
  int Height() const { return b.Height(); }
  uint64_t EdgeWord(int y, int x0) const {
    const uint8_t* p = b.ScanLine(y) + size_t(x0) * 3 + 2;
    const int n = std::min(64, b.Width() - x0);
    uint64_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= uint64_t(p[size_t(i) * 3] == 255) << i;
    return bits;
  }
  bool Free(int x, int y) const { return b.ScanLine(y)[size_t(x) * 3 + 2] < 255; }
  void Stamp(int y, int x1, int x2) {
    uint8_t* p = b.ScanLine(y) + size_t(x1) * 3;
    for (int x = x1; x <= x2; ++x, p += 3) {
      p[0] = 0;
      p[1] = 0;
      p[2] = 255;
    }
  }
};

bool gPlainVotes = false;

template <class Acc, class Cells>
int32_t CountWith(Cells& img, int64_t minR, int64_t maxR, const TEffects::TProgress& progress) {
  const int w = img.Width(), h = img.Height();
  const size_t n = size_t(w) * size_t(h);
  // Working copy of the edges.
  EdgePlanes planes(w, h, int(std::min<int64_t>(maxR - 1, kDenseMaxR)));
  uint64_t edges = 0;
  for (int y = 0; y < h; ++y)
    for (int x0 = 0; x0 < w; x0 += 64) {
      const uint64_t bits = img.EdgeWord(y, x0);
      planes.SetWord(y, x0, bits);
      edges += uint64_t(__builtin_popcountll(bits));
    }
  planes.Shift(h);

  // The edges as a list, for voting edge by edge; made when first needed
  // and again after stamps.
  std::vector<int32_t> ex, ey;
  bool listStale = true;
  auto makeList = [&] {
    ex.clear();
    ey.clear();
    const int pad = planes.Pad();
    for (int y = 0; y < h; ++y) {
      const uint64_t* row = planes.Row(0, y + pad);
      for (size_t i = 0; i * 64 < size_t(w) + size_t(pad); ++i)
        for (uint64_t m = row[i]; m != 0; m &= m - 1) {
          ex.push_back(int32_t(i * 64 + size_t(__builtin_ctzll(m))) - pad);
          ey.push_back(y);
        }
    }
    listStale = false;
  };

  TLargeBuffer<Acc> acc;
  std::vector<Offset> pts;
  std::vector<ptrdiff_t> offs;
  std::vector<int32_t> half;
  std::vector<uint64_t> cand;
  int32_t count = 0;
  bool accClean = false;

  // A radius costs about as much as its circle has points: progress goes
  // by the sum of the radii done.
  const int64_t total = (maxR - 1 + minR + 1) * (maxR - 1 - minR) / 2;
  int64_t done = 0;
  for (int64_t r = maxR - 1; r > minR; --r) {
    if (edges == 0) break;  // nothing votes any more
    if (progress && progress(done, total)) return -1;
    done += r;
    CirclePoints(r, pts);
    const uint64_t limit = uint64_t(2 * r) + 1;  // a cell counts with more than 2r votes
    cand.clear();
    // Dense counting pays when edges are not very few.
    const bool dense = !gPlainVotes && r <= planes.Pad() && pts.size() <= kDenseMaxPoints && edges * 512 > n;
    if (dense) {
      offs.resize(pts.size());
      for (size_t k = 0; k < pts.size(); ++k) {
        const int64_t q = pts[k].dx + planes.Pad(), s = q & 7;
        offs[k] = ptrdiff_t(s) * ptrdiff_t(planes.PlaneBytes()) + ptrdiff_t(pts[k].dy) * ptrdiff_t(planes.RowBytes()) +
                  ptrdiff_t((q - s) / 8);
      }
      // Sorted offsets walk the copies row by row.
      std::sort(offs.begin(), offs.end());
      DenseCandidates(planes, w, h, offs.data(), offs.size(), uint32_t(2 * r), cand);
    } else {
      if (listStale) makeList();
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
    for (uint64_t c : cand) {
      const int64_t cx = int64_t(c / uint64_t(h)), cy = int64_t(c % uint64_t(h));
      if (!img.Free(int(cx), int(cy))) continue;
      ForDiskSpans(w, h, cx, cy, half, [&](int y, int x1, int x2) {
        img.Stamp(y, x1, x2);
        // Edges inside the stamped disks no longer vote.
        const uint64_t gone = planes.Clear(y, x1, x2);
        edges -= gone;
        if (gone) listStale = true;
      });
      ++count;
    }
  }
  return count;
}

// The radii CountCircles tries, after its adjustments; false when none.
bool CircleRadii(int w, int h, int32_t minRadius, int32_t maxRadius, int64_t& minR, int64_t& maxR) {
  minR = minRadius;
  maxR = maxRadius;
  if (minR < 1) minR = 2;
  if (maxR < 1) maxR = std::min(w, h) / 2;
  if (w <= 0 || h <= 0) return false;
  // No cell of the grid lies on a circle wider than the grid's diagonal
  // around an edge pixel of the grid, so larger radii collect no vote and
  // find nothing: trying them would only cost time.
  const int64_t widest = int64_t(std::ceil(std::hypot(double(w), double(h)))) + 3;
  maxR = std::min(maxR, widest);
  return maxR - 1 > minR;
}

template <class Cells>
int32_t Count(Cells& cells, int32_t minRadius, int32_t maxRadius, const TEffects::TProgress& progress = {}) {
  int64_t minR, maxR;
  if (!CircleRadii(cells.Width(), cells.Height(), minRadius, maxRadius, minR, maxR)) return 0;
  // The most votes one cell can get at radius r is the number of points of
  // the circle, a little under 6r + 8.
  if (6 * (maxR - 1) + 8 < 65535) return CountWith<uint16_t>(cells, minR, maxR, progress);
  return CountWith<uint32_t>(cells, minR, maxR, progress);
}

}  // namespace

int32_t TEffects::CountCircles(TImageMatrix& matrix, int32_t minRadius, int32_t maxRadius,
                               const TProgress& progress) {
  MatrixCells cells{matrix};
  return Count(cells, minRadius, maxRadius, progress);
}

int32_t TEffects::CountCirclesInBitmap(Bitmap24& bmp, int32_t minRadius, int32_t maxRadius) {
  BitmapCells cells{bmp};
  return Count(cells, minRadius, maxRadius);
}

void TEffects::ForcePlainCircleVotes(bool plain) { gPlainVotes = plain; }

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
