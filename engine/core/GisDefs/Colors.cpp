// Colour helpers over 0x00BBGGRR values.
#include <algorithm>
#include <cmath>

#include "engine/core/GisDefs.h"

// Packs red into the low byte, then green, then blue; for example (255, 128, 0) gives 0x0080FF.
uint32_t RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) + uint32_t(g) * 256u + uint32_t(b) * 65536u;
}

// Returns h, s and l each in 0..1, with hue as a fraction of a turn; pure red 0x0000FF gives h 0,
// s 1 and l 0.5, while pure blue gives h 4/6.
void ColorToHSL(uint32_t color, double& h, double& s, double& l) {
  const double r = double(color & 0xFF) / 255, g = double((color >> 8) & 0xFF) / 255,
               b = double((color >> 16) & 0xFF) / 255;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  // Grey has no hue, and returning here keeps d below from being zero.
  if (mx == mn) {
    h = 0;
    s = 0;
    return;
  }
  const double d = mx - mn;
  s = (l >= 0.5) ? d / (2 - mx - mn) : d / (mx + mn);
  if (mx == r)
    h = (g - b) / d;
  else if (mx != g)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  h /= 6;
  if (h < 0) h += 1;
}

namespace {
double hueValue(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}
uint32_t channel(double v) {
  if (!(v >= 0)) v = 0;  // NaN too
  if (v > 1) v = 1;
  return uint32_t(std::nearbyint(v * 255));  // ties to even
}
}  // namespace

// Red samples the hue a third of a turn ahead and blue a third behind; for h 0, s 1, l 0.5, q is 1
// and p is 0, so red reads q and gives 255 while green and blue give 0.
uint32_t HSLToColor(double h, double s, double l) {
  if (s == 0) {
    uint32_t c = channel(l);
    return c + c * 256 + c * 65536;
  }
  const double q = (l > 0.5) ? s + l - s * l : l * (1 + s);
  const double p = 2 * l - q;
  return channel(hueValue(p, q, h + 1.0 / 3)) + channel(hueValue(p, q, h)) * 256 +
         channel(hueValue(p, q, h - 1.0 / 3)) * 65536;
}

uint32_t GradientColor(uint32_t color1, uint32_t color2, double minimum, double maximum,
                       double value) {
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  // Equal bounds would divide by zero: the first colour stands.
  const double t = (maximum > minimum) ? (value - minimum) / (maximum - minimum) : 0;
  double h1, s1, l1, h2, s2, l2;
  ColorToHSL(color1, h1, s1, l1);
  ColorToHSL(color2, h2, s2, l2);
  // Each of h, s and l moves linearly, so hue takes the direct numeric path between the two ends
  // and never wraps past 1 back to 0.
  return HSLToColor(h1 + (h2 - h1) * t, s1 + (s2 - s1) * t, l1 + (l2 - l1) * t);
}

// Only 0 changes, to 0x010101; every other colour passes through unchanged.
uint32_t GisSafeColor(uint32_t color) { return color == 0 ? 0x010101u : color; }
