// Neighbourhood filters: edge operators, the 3 x 3 median, emboss,
// anti-alias, the four-diagonal blur, the 5 x 5 Gaussian mask and the
// outline of white regions.
//
// Some filters compute into a copy, others overwrite the pixels as they go so
// that later pixels see earlier results; each keeps its own way, since that
// is part of its result.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/effects/Gaussian5.h"
#include "app/effects/KernelPath.h"
#include "app/effects/Teffects.h"

namespace {

// Edge operator with edge weight a and centre weight c, per channel, into a
// copy; the first and last rows and columns are copied unchanged. A row is
// worked as one run of bytes: the same channel of the left and right
// neighbours lies 3 bytes before and after.
void EdgeRow(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict dn,
             uint8_t* __restrict o, int from, int to, int a, int c) {
  for (int m = from; m < to; ++m) {
    const int l = m - 3, r = m + 3;
    const int vert = std::abs(a * dn[l] + c * dn[m] + a * dn[r] - a * up[l] - c * up[m] - a * up[r]);
    const int horz = std::abs(a * up[r] + c * mid[r] + a * dn[r] - a * up[l] - c * mid[l] - a * dn[l]);
    o[m] = uint8_t(std::min(255, std::max(vert, horz)));
  }
}

void EdgeOperator(Bitmap24& bmp, int a, int c) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  Bitmap24 out(bmp);
  for (int y = 1; y < h - 1; ++y)
    EdgeRow(bmp.ScanLine(y - 1), bmp.ScanLine(y), bmp.ScanLine(y + 1), out.ScanLine(y), 3, (w - 1) * 3, a, c);
  bmp.Assign(out);
}

// Median of nine bytes (the fifth smallest).
inline uint8_t Median9(uint8_t v[9]) {
  // Exchange network; the middle element ends up at v[4].
  auto s = [&](int i, int j) {
    if (v[i] > v[j]) std::swap(v[i], v[j]);
  };
  s(1, 2); s(4, 5); s(7, 8); s(0, 1); s(3, 4); s(6, 7);
  s(1, 2); s(4, 5); s(7, 8); s(0, 3); s(5, 8); s(4, 7);
  s(3, 6); s(1, 4); s(2, 5); s(4, 7); s(4, 2); s(6, 4);
  s(4, 2);
  return v[4];
}

}  // namespace

void TEffects::ApplySobel(Bitmap24& bmp) { EdgeOperator(bmp, 1, 2); }

void TEffects::ApplyPrewitt(Bitmap24& bmp) { EdgeOperator(bmp, 1, 1); }

void TEffects::ApplyCustomEdge(Bitmap24& bmp, int32_t, int32_t) { EdgeOperator(bmp, 3, 10); }

void TEffects::ApplyMedian(Bitmap24& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  for (int y = 1; y < h - 1; ++y) {
    // In place: the row above and the pixel to the left already hold their
    // new values when they are read.
    const uint8_t* up = bmp.ScanLine(y - 1);
    uint8_t* mid = bmp.ScanLine(y);
    const uint8_t* dn = bmp.ScanLine(y + 1);
    for (int x = 1; x < w - 1; ++x) {
      const int l = (x - 1) * 3, m = x * 3, r = (x + 1) * 3;
      uint8_t v[9] = {up[l], up[m], up[r], mid[l], mid[m], mid[r], dn[l], dn[m], dn[r]};
      const uint8_t med = Median9(v);
      mid[m] = mid[m + 1] = mid[m + 2] = med;
    }
  }
}

void TEffects::ApplyEmboss(Bitmap24& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  for (int y = 0; y < h - 1; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    const uint8_t* q = bmp.ScanLine(y + 1);
    for (int x = 0; x < w - 3; ++x)
      for (int k = 0; k < 3; ++k)
        p[x * 3 + k] = uint8_t((p[x * 3 + k] + 255 - q[(x + 3) * 3 + k]) >> 1);
  }
}

void TEffects::ApplyAntiAlias(Bitmap24& bmp) { AntiAliasRect(bmp, 0, 0, bmp.Width(), bmp.Height()); }

void TEffects::AntiAliasRect(Bitmap24& bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int w = bmp.Width(), h = bmp.Height();
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  if (y1 <= 0) y1 = 1;
  if (x2 > w - 2) x2 = w - 2;
  if (y2 > h - 2) y2 = h - 2;
  const int first = x1 <= 0 ? 1 : x1;
  for (int y = y1; y <= y2; ++y) {
    const uint8_t* up = bmp.ScanLine(y - 1);
    uint8_t* mid = bmp.ScanLine(y);
    const uint8_t* dn = bmp.ScanLine(y + 1);
    for (int x = first; x <= x2; ++x)
      for (int k = 0; k < 3; ++k) {
        const int m = x * 3 + k;
        mid[m] = uint8_t((up[m] + dn[m] + mid[m - 3] + mid[m + 3]) >> 2);
      }
  }
}

namespace {

// Row y of one blur pass at distance d, in place, exactly as the pass
// defines it: a neighbour row or column outside the image is the pixel's own
// (read in place: on its own row the pixels to the left already hold this
// pass's values).
void BlurPassRow(Bitmap24& bmp, int y, int64_t d) {
  const int w = bmp.Width(), h = bmp.Height();
  auto pick = [](int64_t v, int64_t own, int64_t n) { return v >= 0 && v < n ? int(v) : int(own); };
  const uint8_t* upper = bmp.ScanLine(pick(y - d, y, h));
  const uint8_t* lower = bmp.ScanLine(pick(y + d, y, h));
  uint8_t* row = bmp.ScanLine(y);
  for (int x = 0; x < w; ++x) {
    const int l = pick(x - d, x, w) * 3, r = pick(x + d, x, w) * 3;
    for (int k = 0; k < 3; ++k)
      row[x * 3 + k] = uint8_t((upper[l + k] + lower[l + k] + upper[r + k] + lower[r + k]) >> 2);
  }
}

typedef uint8_t BlurBytes __attribute__((vector_size(16)));
typedef uint16_t BlurWords __attribute__((vector_size(32)));

// The same row when both neighbour rows lie inside the image (and so are
// other rows than y): the row reads only them, and its bytes are worked 16
// at a time.
void BlurInnerRow(const uint8_t* __restrict up, const uint8_t* __restrict dn, uint8_t* __restrict row,
                  int w, int d) {
  auto put = [&](int x, int l, int r) {
    for (int k = 0; k < 3; ++k)
      row[x * 3 + k] = uint8_t((up[l * 3 + k] + dn[l * 3 + k] + up[r * 3 + k] + dn[r * 3 + k]) >> 2);
  };
  const int inFrom = std::min(d, w), inTo = std::max(w - d, inFrom);
  for (int x = 0; x < inFrom; ++x) put(x, x, x + d < w ? x + d : x);
  const ptrdiff_t s = ptrdiff_t(d) * 3;
  ptrdiff_t i = ptrdiff_t(inFrom) * 3;
  const ptrdiff_t end = ptrdiff_t(inTo) * 3;
  for (; i + 16 <= end; i += 16) {
    BlurBytes a, b, c, e;
    std::memcpy(&a, up + i - s, 16);
    std::memcpy(&b, dn + i - s, 16);
    std::memcpy(&c, up + i + s, 16);
    std::memcpy(&e, dn + i + s, 16);
    const BlurWords sum = __builtin_convertvector(a, BlurWords) + __builtin_convertvector(b, BlurWords) +
                          __builtin_convertvector(c, BlurWords) + __builtin_convertvector(e, BlurWords);
    const BlurBytes out = __builtin_convertvector(sum >> 2, BlurBytes);
    std::memcpy(row + i, &out, 16);
  }
  for (; i < end; ++i) row[i] = uint8_t((up[i - s] + dn[i - s] + up[i + s] + dn[i + s]) >> 2);
  for (int x = inTo; x < w; ++x) put(x, x - d >= 0 ? x - d : x, x);
}

// Rows of blur passes between two reports of progress.
constexpr int64_t kBlurRowsPerReport = 256;

// The passes run together down the image, as a wave: pass k works on row
// s - d k at step s. Pass k's row y reads row y - d as pass k left it (one
// step of d before) and row y + d as pass k - 1 left it (earlier in the
// same step), and no later pass has written either yet, so every row sees
// exactly what the passes one after another give it, while the rows the
// passes share stay in the cache. False when the progress asked to stop.
bool BlurWave(Bitmap24& bmp, int32_t passes, int64_t d, const TEffects::TProgress& progress) {
  const int w = bmp.Width(), h = bmp.Height();
  const int64_t total = int64_t(passes) * h;
  int64_t done = 0, reported = 0;
  const int64_t last = int64_t(h - 1) + d * (passes - 1);
  for (int64_t s = 0; s <= last; ++s) {
    const int64_t kFrom = s >= h ? (s - (h - 1) + d - 1) / d : 0;
    const int64_t kTo = std::min<int64_t>(passes - 1, s / d);
    for (int64_t k = kFrom; k <= kTo; ++k) {
      const int y = int(s - d * k);
      if (y - d >= 0 && y + d < h)
        BlurInnerRow(bmp.ScanLine(y - int(d)), bmp.ScanLine(y + int(d)), bmp.ScanLine(y), w, int(d));
      else
        BlurPassRow(bmp, y, d);
      ++done;
    }
    if (progress && done - reported >= kBlurRowsPerReport) {
      reported = done;
      if (progress(done, total)) return false;
    }
  }
  return true;
}

}  // namespace

bool TEffects::ApplyGaussianBlur(Bitmap24& bmp, int32_t passes, int32_t offset, const TProgress& progress) {
  // A pass whose offset reaches past the image on every side reads only the
  // pixel itself and changes nothing.
  if (offset == 0 || (std::abs(int64_t(offset)) >= bmp.Width() &&
                      std::abs(int64_t(offset)) >= bmp.Height()))
    return true;
  if (passes <= 0 || bmp.Width() <= 0 || bmp.Height() <= 0) return true;
  // The pass reads its neighbours on both sides alike: a negative offset
  // gives the same image as the positive one.
  const int64_t d = std::abs(int64_t(offset));
  if (!PlainKernels() && d < bmp.Height()) return BlurWave(bmp, passes, d, progress);
  for (int32_t i = 0; i < passes; ++i) {
    BlurPass(bmp, offset);
    if (progress && progress(int64_t(i + 1) * bmp.Height(), int64_t(passes) * bmp.Height())) return false;
  }
  return true;
}

void TEffects::BlurPass(Bitmap24& bmp, int32_t offset) {
  if (offset == 0) return;
  // In place: rows above already hold this pass's values.
  for (int y = 0; y < bmp.Height(); ++y) BlurPassRow(bmp, y, offset);
}

void TEffects::ApplyGaussianMask(Bitmap24& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w <= 0 || h <= 0) return;
  Bitmap24 out(w, h);
  // Near the border only the weights of cells inside the image count.
  auto general = [&](int x, int y) {
    int weights = 0;
    const int sum = GaussianSumInside<int>(
        x, y, w, h, [&](int xx, int yy) { return int(bmp.ScanLine(yy)[xx * 3]); }, weights);
    uint8_t* o = out.ScanLine(y) + x * 3;
    o[0] = o[1] = o[2] = uint8_t(sum / weights);
  };
  for (int y = 0; y < h; ++y) {
    if (y < 2 || y >= h - 2 || w < 5) {
      for (int x = 0; x < w; ++x) general(x, y);
      continue;
    }
    // Interior: all 159 weights count.
    const uint8_t* r0 = bmp.ScanLine(y - 2);
    const uint8_t* r1 = bmp.ScanLine(y - 1);
    const uint8_t* r2 = bmp.ScanLine(y);
    const uint8_t* r3 = bmp.ScanLine(y + 1);
    const uint8_t* r4 = bmp.ScanLine(y + 2);
    uint8_t* o = out.ScanLine(y);
    for (int x = 2; x < w - 2; ++x) {
      const int i = x * 3;
      auto row = [i](const uint8_t* r, int k0, int k1, int k2) {
        return k0 * (r[i - 6] + r[i + 6]) + k1 * (r[i - 3] + r[i + 3]) + k2 * r[i];
      };
      const int sum = row(r0, 2, 4, 5) + row(r1, 4, 9, 12) + row(r2, 5, 12, 15) + row(r3, 4, 9, 12) +
                      row(r4, 2, 4, 5);
      o[i] = o[i + 1] = o[i + 2] = uint8_t(sum / 159);
    }
    general(0, y);
    general(1, y);
    general(w - 2, y);
    general(w - 1, y);
  }
  bmp.Assign(out);
}

void TEffects::OutlineRegions(Bitmap24& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  // Marking pass: black neighbours of white pixels get byte 0 = 100.
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* up = bmp.ScanLine(y - 1);
    uint8_t* mid = bmp.ScanLine(y);
    uint8_t* dn = bmp.ScanLine(y + 1);
    for (int x = 1; x < w - 1; ++x) {
      if (mid[x * 3] != 255) continue;
      if (up[x * 3] == 0) up[x * 3] = 100;
      if (mid[(x - 1) * 3] == 0) mid[(x - 1) * 3] = 100;
      if (dn[x * 3] == 0) dn[x * 3] = 100;
      if (mid[(x + 1) * 3] == 0) mid[(x + 1) * 3] = 100;
    }
  }
  // Output pass: the marked ring white, everything else black.
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* p = bmp.ScanLine(y);
    for (int x = 1; x < w - 1; ++x) {
      const uint8_t v = p[x * 3] == 100 ? 255 : 0;
      p[x * 3] = p[x * 3 + 1] = p[x * 3 + 2] = v;
    }
  }
}
