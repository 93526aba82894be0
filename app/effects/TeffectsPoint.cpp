// Point and colour filters: each pixel changes from its own value and, for
// a few filters, from whole-image statistics. Loops run over scan lines;
// per-value results come from 256-entry tables wherever the table gives the
// same bytes as the formula.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/effects/Teffects.h"

namespace {

using ByteTable = std::array<uint8_t, 256>;
using Histogram = std::array<uint64_t, 256>;

// Calls f(row, width) for every scan line.
template <class F>
void ForEachRow(Bitmap24& bmp, F&& f) {
  const int w = bmp.Width();
  if (w <= 0) return;
  for (int y = 0; y < bmp.Height(); ++y) f(bmp.ScanLine(y), w);
}

// Maps every byte of every pixel through the table.
void MapAllBytes(Bitmap24& bmp, const ByteTable& t) {
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    const size_t n = size_t(w) * 3;
    for (size_t i = 0; i < n; ++i) p[i] = t[p[i]];
  });
}

// Maps byte 0 of every pixel through the table into all three bytes.
void MapFirstByteToGray(Bitmap24& bmp, const ByteTable& t) {
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      const uint8_t v = t[p[0]];
      p[0] = v;
      p[1] = v;
      p[2] = v;
    }
  });
}

// Counts of byte 0 over all pixels, 64-bit so that no image size overflows.
Histogram FirstByteHistogram(const Bitmap24& bmp) {
  Histogram h{};
  const int w = bmp.Width();
  if (w <= 0) return h;
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* p = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) ++h[p[0]];
  }
  return h;
}

uint64_t PixelCount(const Bitmap24& bmp) {
  return bmp.Empty() ? 0 : uint64_t(bmp.Width()) * uint64_t(bmp.Height());
}

uint8_t Clamp64(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// The system colour of an active window border, which the histogram panel
// shows behind the bars.
constexpr uint32_t kActiveBorderColor = Bitmap24::RGB(180, 180, 180);

}  // namespace

void TEffects::InvertColors(Bitmap24& bmp) {
  ForEachRow(bmp, [](uint8_t* p, int w) {
    const size_t n = size_t(w) * 3;
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(255 - p[i]);
  });
}

void TEffects::ApplyThreshold(Bitmap24& bmp, int32_t n) {
  ByteTable t;
  for (int v = 0; v < 256; ++v) t[v] = v > n ? 255 : 0;
  MapFirstByteToGray(bmp, t);
}

void TEffects::ConvertToGray(Bitmap24& bmp) {
  // trunc(0.2989 r + 0.587 g + 0.114 b), computed exactly in integers:
  // binary floating point lands one below an exact integer for a few colours.
  std::array<int32_t, 256> tr, tg, tb;
  for (int v = 0; v < 256; ++v) {
    tr[v] = 2989 * v;
    tg[v] = 5870 * v;
    tb[v] = 1140 * v;
  }
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      const uint32_t sum = uint32_t(tb[p[0]] + tg[p[1]] + tr[p[2]]);
      const uint8_t gray = uint8_t(std::min<uint32_t>(sum / 10000u, 255u));
      p[0] = gray;
      p[1] = gray;
      p[2] = gray;
    }
  });
}

void TEffects::EqualizeHistogram(Bitmap24& bmp) {
  const Histogram h = FirstByteHistogram(bmp);
  const uint64_t total = PixelCount(bmp);
  if (total == 0) return;
  ByteTable map;
  uint64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += h[v];
    map[v] = uint8_t(cum * 255 / total);
  }
  MapFirstByteToGray(bmp, map);
}

void TEffects::ShiftHSL(Bitmap24& bmp, int32_t n, int32_t kind) {
  // Computed in 64 bits so that any n gives the clamped result.
  const int64_t hueShift = 16 * (int64_t(n) + 1);
  const int64_t shift = 16 * int64_t(n);
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    TColorHSL hsl;
    TColorRGB rgb;
    for (int x = 0; x < w; ++x, p += 3) {
      RGBToHSL(Bitmap24::RGB(p[2], p[1], p[0]), hsl);
      if (kind == 1) {
        const int64_t t = hsl.H - hueShift;
        hsl.H = t <= 0 ? 0 : int32_t(std::min<int64_t>(t, 4095));
      } else if (kind == 2) {
        const int64_t t = hsl.S - shift;
        hsl.S = t <= 0 ? 0 : t >= 4080 ? 4080 : int32_t(t);
      } else if (kind == 3) {
        const int64_t t = hsl.L - shift;
        hsl.L = t <= 0 ? 0 : t >= 4080 ? 4080 : int32_t(t);
      }
      HSLToRGB(hsl.H, hsl.S, hsl.L, rgb);
      p[0] = rgb.B;
      p[1] = rgb.G;
      p[2] = rgb.R;
    }
  });
}

void TEffects::RestrainBackground(Bitmap24& bmp, uint8_t n) {
  // Each pass lifts the pixels with n <= byte 0 < target to the target, the
  // previous pass's mean, until the mean stops moving. Byte 0 alone decides
  // what a pass does, so the passes run on the histogram and the image is
  // changed once at the end: a pixel lifted by any pass ends at the last
  // target, and exactly the pixels with n <= byte 0 < last target are lifted.
  const uint64_t total = PixelCount(bmp);
  if (total == 0) return;
  Histogram h = FirstByteHistogram(bmp);
  int mean = 0;
  int target;
  do {
    target = mean;
    for (int v = n; v < target; ++v) {
      h[target] += h[v];
      h[v] = 0;
    }
    uint64_t sum = 0;  // 64-bit: no overflow however large the image
    for (int v = 0; v < 256; ++v) sum += h[v] * uint64_t(v);
    mean = int((sum / total) & 0xFF);
  } while (mean != target);
  if (target <= n) return;
  const uint8_t t = uint8_t(target);
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      if (p[0] >= n && p[0] < t) {
        p[0] = t;
        p[1] = t;
        p[2] = t;
      }
    }
  });
}

void TEffects::AdjustContrast(Bitmap24& bmp, int32_t n) {
  ByteTable t;
  for (int c = 0; c < 256; ++c) {
    const int64_t delta = (int64_t(n) * std::abs(127 - c)) / 255;
    t[c] = Clamp64(c >= 128 ? c + delta : c - delta);
  }
  MapAllBytes(bmp, t);
}

void TEffects::AdjustLightness(Bitmap24& bmp, int32_t n) {
  ByteTable t;
  for (int c = 0; c < 256; ++c) t[c] = Clamp64(c + (int64_t(n) * (255 - c)) / 255);
  MapAllBytes(bmp, t);
}

void TEffects::AdjustDarkness(Bitmap24& bmp, int32_t n) {
  ByteTable t;
  for (int c = 0; c < 256; ++c) t[c] = Clamp64(c - (int64_t(n) * c) / 255);
  MapAllBytes(bmp, t);
}

void TEffects::AdjustSaturation(Bitmap24& bmp, int32_t n) {
  // delta[k + 255] = (n * k) div 255 for k = c - avg; limited to +-256,
  // which changes no clamped result since avg lies in 0 .. 255.
  std::array<int16_t, 511> delta;
  for (int k = -255; k <= 255; ++k) {
    const int64_t d = (int64_t(n) * k) / 255;
    delta[size_t(k + 255)] = int16_t(std::clamp<int64_t>(d, -256, 256));
  }
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      const int avg = (p[0] + p[1] + p[2]) / 3;
      for (int i = 0; i < 3; ++i) {
        const int v = avg + delta[size_t(p[i] - avg + 255)];
        p[i] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
      }
    }
  });
}

void TEffects::ApplySolarize(Bitmap24& bmp, int32_t n) {
  // Each pixel depends only on itself, so working in place gives the same
  // bytes as working into a copy.
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      if ((p[0] + p[1] + p[2]) / 3 > n) {
        p[0] = uint8_t(255 - p[0]);
        p[1] = uint8_t(255 - p[1]);
        p[2] = uint8_t(255 - p[2]);
      }
    }
  });
}

void TEffects::ApplyPosterize(Bitmap24& bmp, int32_t n) {
  if (n == 0) return;
  ByteTable t;
  for (int c = 0; c < 256; ++c) {
    const double v = std::trunc((double(c / n) + 0.5) * double(n));
    // min(255, ...); a negative level (only from a negative n) gives 0.
    t[c] = v >= 255.0 ? 255 : v <= 0.0 ? 0 : uint8_t(v);
  }
  MapAllBytes(bmp, t);
}

void TEffects::FilterChannels(Bitmap24& bmp, int32_t kind) {
  // Per kind, which bytes (blue, green, red) are cleared.
  bool clear[3];
  switch (kind) {
    case 1: clear[0] = false; clear[1] = true;  clear[2] = true;  break;
    case 2: clear[0] = true;  clear[1] = false; clear[2] = true;  break;
    case 3: clear[0] = true;  clear[1] = true;  clear[2] = false; break;
    case 4: clear[0] = false; clear[1] = false; clear[2] = true;  break;
    case 5: clear[0] = false; clear[1] = true;  clear[2] = false; break;
    case 6: clear[0] = true;  clear[1] = false; clear[2] = false; break;
    default: return;
  }
  const uint8_t keep[3] = {uint8_t(clear[0] ? 0 : 0xFF), uint8_t(clear[1] ? 0 : 0xFF),
                           uint8_t(clear[2] ? 0 : 0xFF)};
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] &= keep[0];
      p[1] &= keep[1];
      p[2] &= keep[2];
    }
  });
}

void TEffects::RemoveGrayRange(Bitmap24& bmp, int32_t a, int32_t b) {
  if (a > b) return;
  ForEachRow(bmp, [&](uint8_t* p, int w) {
    for (int x = 0; x < w; ++x, p += 3) {
      if (a <= p[0] && p[0] <= b) {
        p[0] = 0;
        p[1] = 0;
        p[2] = 0;
      }
    }
  });
}

void TEffects::DrawHistogram(Bitmap24& bmp, TPicture& image, int32_t barHeight, int32_t scale) {
  ConvertToGray(bmp);
  const int height = image.Height();
  Bitmap24 canvas(256, height);
  canvas.Fill(kActiveBorderColor);
  const Histogram count = FirstByteHistogram(bmp);
  for (int k = 0; k < 256; ++k)
    canvas.Line(k, height - barHeight, k, height, Bitmap24::RGB(uint8_t(k), uint8_t(k), uint8_t(k)));
  const uint64_t total = PixelCount(bmp);
  if (total > 0) {  // an empty bitmap has no bars to scale
    for (int k = 0; k < 256; ++k) {
      // 64-bit product. A bar beyond the panel is cut at its edge, so its
      // end is kept one row outside (the end point is not drawn).
      const int64_t bar = int64_t(scale) * int64_t(count[k]) / int64_t(total);
      const int64_t end = std::clamp<int64_t>(int64_t(height) - bar - 21, -1, height);
      canvas.Line(k, height - 21, k, int(end), 0x0000FF);
    }
  }
  image.Assign(canvas);
}
