// Colour-space conversions: fixed-point HSL for the filters, float HSL for
// the blend modes and HSV in doubles for colour picking.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/effects/Teffects.h"

namespace {

// trunc of a channel value, stored in a byte the way an integer is stored
// in one (low eight bits); values outside the int range give 0.
uint8_t TruncToByte(double v) {
  // The negated test also sends NaN to 0; in-range values are truncated toward zero and only the
  // low byte is kept, so 256.0 gives 0 and -1.0 gives 255.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return uint8_t(int32_t(v));
}

}  // namespace

// Red is the low byte of color, then green, then blue. Results are fixed point: L and S run
// 0..4080 (L is the largest channel times 16), and H covers the circle in 4096 steps.
void TEffects::RGBToHSL(uint32_t color, TColorHSL& hsl) {
  const int32_t r = int32_t(color & 0xFF);
  const int32_t g = int32_t((color >> 8) & 0xFF);
  const int32_t b = int32_t((color >> 16) & 0xFF);
  const int32_t mx = std::max(r, std::max(g, b));
  const int32_t mn = std::min(r, std::min(g, b));
  const int32_t d = mx - mn;
  hsl.L = mx * 16;
  hsl.S = mx == 0 ? 0 : (d * 4080) / mx;
  if (hsl.S == 0) {
    hsl.H = 0;
    return;
  }
  const int32_t sixD = 6 * d;
  int32_t h;
  if (r == mx) {
    // Adding sixD keeps the numerator non-negative when b exceeds g, and the wrap folds it back;
    // for (255,255,0) h = 1785*4096/1530 = 4778, minus 4096 gives 682, a sixth of the circle.
    h = ((sixD + g - b) * 4096) / sixD;
    if (h >= 4096) h -= 4096;
  } else if (g == mx) {
    h = ((2 * d + b - r) * 4096) / sixD;
  } else {
    h = ((4 * d + r - g) * 4096) / sixD;
  }
  hsl.H = h;
}

// Takes h, s and l in the scale RGBToHSL produces, with l acting as the brightest channel times
// 16.
void TEffects::HSLToRGB(int32_t h, int32_t s, int32_t l, TColorRGB& rgb) {
  if (s == 0) {
    const uint8_t v = uint8_t(l >> 4);
    rgb = TColorRGB(v, v, v);
    return;
  }
  // Products of in-range components fit 32 bits; wider arithmetic keeps
  // out-of-range callers defined.
  const int64_t sector = (6 * int64_t(h)) / 4096;
  // A hue outside 0..4095 gives no sector, and rgb is left as the caller passed it.
  if (sector < 0 || sector > 5) return;
  // c rises from 0 to 4096 across even sectors and falls back across odd ones, weighting the
  // middle channel. For h=682 and s=l=4080: sector 0, c=4092, low 0, mid ((4092*4064)/4080+8)/16 =
  // 255, high 255, giving (255,255,0).
  const int64_t f = std::llabs(6 * int64_t(h) - 8192 * (sector / 2) - 4096);
  const int64_t c = 4096 - f;
  const int64_t base = int64_t(4080 - s) * l;
  const uint8_t low = uint8_t(int64_t(uint32_t(base) / 4080u) / 16);
  const uint8_t mid = uint8_t(((base + c * ((int64_t(l) * s) / 4096)) / 4080 + 8) / 16);
  const uint8_t high = uint8_t(l / 16);
  switch (sector) {
    case 0: rgb = TColorRGB(high, mid, low); break;
    case 1: rgb = TColorRGB(mid, high, low); break;
    case 2: rgb = TColorRGB(low, high, mid); break;
    case 3: rgb = TColorRGB(low, mid, high); break;
    case 4: rgb = TColorRGB(mid, low, high); break;
    default: rgb = TColorRGB(high, low, mid); break;
  }
}

// H comes out in degrees in [0,360), with S and V in [0,1]. The branch is picked by the smallest
// channel: pure blue takes k=3, t=-1 and gives 240; yellow takes k=1, t=0 and gives 60.
void TEffects::RGBToHSV(uint32_t color, TColorHSV& hsv) {
  const double r = double(color & 0xFF) / 255.0;
  const double g = double((color >> 8) & 0xFF) / 255.0;
  const double b = double((color >> 16) & 0xFF) / 255.0;
  const double mx = std::max(r, std::max(g, b));
  const double mn = std::min(r, std::min(g, b));
  if (mx == mn) {
    hsv.H = 0.0;
    hsv.S = 0.0;
    hsv.V = mn;
    return;
  }
  double k, t;
  if (r == mn) {
    k = 3.0;
    t = g - b;
  } else if (b == mn) {
    k = 1.0;
    t = r - g;
  } else {
    k = 5.0;
    t = b - r;
  }
  hsv.H = (k - t / (mx - mn)) * 60.0;
  hsv.S = (mx - mn) / mx;
  hsv.V = mx;
}

// The float forms compute each expression in double and round to float
// where a value is stored.
void TEffects::RGBToHSLFloat(uint8_t r, uint8_t g, uint8_t b, float& H, float& L, float& S) {
  // H comes out in [0,1); a negative red-max hue is wrapped by adding 1.
  const float R = float(r / 255.0);
  const float G = float(g / 255.0);
  const float B = float(b / 255.0);
  const float mx = std::max(R, std::max(G, B));
  const float mn = std::min(R, std::min(G, B));
  L = float((double(mx) + mn) / 2.0);
  H = 0.0f;
  S = 0.0f;
  if (mx == mn) return;
  const float d = float(double(mx) - mn);
  if (L >= 0.5f)
    S = float(double(d) / (2.0 - mx - mn));
  else
    S = float(double(d) / (double(mx) + mn));
  float h;
  // When channels tie for the maximum, red is chosen first, then green, and blue only when it
  // alone is largest.
  if (R == mx)
    h = float((double(G) - B) / d);
  else if (G != mx)
    h = float((double(R) - G) / d + 4.0);
  else
    h = float((double(B) - R) / d + 2.0);
  H = float(h / 6.0);
  if (H < 0.0f) H = float(double(H) + 1.0);
}

void TEffects::HSLToRGBFloat(float H, float L, float S, uint8_t& r, uint8_t& g, uint8_t& b) {
  if (S == 0.0f) {
    // Channels are truncated, not rounded, so L=0.5 gives 127.
    r = g = b = TruncToByte(double(L) * 255.0);
    return;
  }
  const float q = L > 0.5f ? float(double(L) + S - double(L) * S) : float(double(L) * (1.0 + S));
  const float p = float(2.0 * L - q);
  const float third = 0.33333334f;
  float red, green, blue;
  // Red reads the hue a third of a turn ahead and blue a third behind; HueToChannel wraps these
  // back into 0..1.
  HueToChannel(p, q, float(double(H) + third), red);
  HueToChannel(p, q, H, green);
  HueToChannel(p, q, float(double(H) - third), blue);
  r = TruncToByte(double(red) * 255.0);
  g = TruncToByte(double(green) * 255.0);
  b = TruncToByte(double(blue) * 255.0);
}

void TEffects::HueToChannel(float p, float q, float t, float& value) {
  // Only one turn is added or removed, so t must start within -1..2 to land in 0..1.
  if (t < 0.0f)
    t = float(double(t) + 1.0);
  else if (t > 1.0f)
    t = float(double(t) - 1.0);
  const double dp = p, dq = q, dt = t;
  // The channel rises from p to q over the first sixth, holds q up to one half, falls back to p by
  // two thirds, then stays at p.
  if (6.0 * dt < 1.0)
    value = float(dp + (dq - dp) * 6.0 * dt);
  else if (2.0 * dt < 1.0)
    value = q;
  else if (3.0 * dt < 2.0)
    value = float(dp + (dq - dp) * (double(0.6666667f) - dt) * 6.0);
  else
    value = p;
}
