// Blend modes: two 24-bit bitmaps combined pixel by pixel into a third.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "app/effects/Teffects.h"

namespace {

inline int ColorBurn(int a, int b) { return b == 0 ? 0 : std::max(0, 255 - (256 * (255 - a)) / b); }

inline int ColorDodge(int a, int b) { return b == 255 ? 255 : std::min(255, (256 * a) / (255 - b)); }

inline int VividLight(int a, int b) {
  return b < 128 ? ColorBurn(a, 2 * b) : ColorDodge(a, 2 * (b - 128));
}

// One channel of the per-channel modes; A from the first source, B from the
// second. Modes without a per-channel formula return A.
inline int BlendChannel(int mode, int A, int B) {
  switch (mode) {
    case 1: return std::max(A, B);                                  // Lighten
    case 2: return std::min(A, B);                                  // Darken
    case 3: return (A * B) / 255;                                   // Multiply
    case 4: return (A + B) / 2;                                     // Average
    case 6: return std::abs(A - B);                                 // Difference
    case 7:                                                         // Subtract
    case 20: return A + B < 255 ? 0 : A + B - 255;                  // Linear Burn
    case 8: return 255 - std::abs(255 - A - B);                     // Negation
    case 9: return 255 - ((255 - A) * (255 - B)) / 256;             // Screen
    case 10: return int(double(A + B) - double(2 * A * B) / 255.0);  // Exclusion
    case 11:                                                        // Overlay
      return A < 128 ? (2 * A * B) / 255 : 255 - (2 * (255 - A) * (255 - B)) / 255;
    case 12: {                                                      // Soft Light
      const int c = A / 2 + 64;
      return B < 128 ? int(double(2 * c * B) / 255.0)
                     : int(255.0 - double((255 - B) * 2 * (255 - c)) / 255.0);
    }
    case 14: return std::min(255, (256 * A) / (B + 1));             // Divide
    case 15:                                                        // Hard Light
      return B < 128 ? (2 * A * B) / 255 : 255 - (2 * (255 - A) * (255 - B)) / 255;
    case 16: return ColorDodge(A, B);                               // Color Dodge
    case 17: return std::min(255, A + B);                           // Linear Dodge
    case 18: return ColorBurn(A, B);                                // Color Burn
    case 21:                                                        // Linear Light
      return B < 128 ? std::max(0, A + 2 * B - 255) : std::min(255, A + 2 * (B - 128));
    case 22: return VividLight(A, B);                               // Vivid Light
    case 23:                                                        // Pin Light
      return B < 128 ? std::min(A, 2 * B) : std::max(A, 2 * (B - 128));
    case 24: return VividLight(A, B) < 128 ? 0 : 255;               // Hard Mix
    case 25: return A == 255 ? 255 : std::min(255, (B * B) / (255 - A));  // Glow
    case 26: return std::min(A, B) - std::max(A, B) + 255;          // Phoenix
    case 27: return B == 255 ? 255 : std::min(255, (A * A) / (255 - B));  // Reflect
    case 33: return TEffects::HeatChannel(uint8_t(A), uint8_t(B));  // Heat
    default: return A;
  }
}

bool IsPerChannel(int mode) {
  return (mode >= 1 && mode <= 27 && mode != 5 && mode != 13 && mode != 19) || mode == 33;
}

}  // namespace

uint8_t TEffects::HeatChannel(uint8_t a, uint8_t b) {
  if (a == 0) return 0;
  const double d = 255.0 - double(b);
  const double t = std::trunc(255.0 - d * d / double(a));
  return t >= 0.0 ? uint8_t(t) : 0;
}

void TEffects::BlendBitmaps(Bitmap24& out, const Bitmap24& a, const Bitmap24& b, uint8_t mode) {
  if (mode == 0 || mode == 19 || mode == 28 || mode > 33) return;
  // Only the part that lies inside all three bitmaps is blended; whatever
  // lies outside a smaller second source or output is left alone.
  const int w = std::min({a.Width(), b.Width(), out.Width()});
  const int h = std::min({a.Height(), b.Height(), out.Height()});
  if (w <= 0 || h <= 0) return;

  if (IsPerChannel(mode)) {
    // The result of a channel depends only on the two bytes: a table of
    // 65536 entries replaces the formula in the pixel loop.
    static thread_local uint8_t table[256 * 256];
    static thread_local int tableMode = -1;
    if (tableMode != mode) {
      for (int A = 0; A < 256; ++A)
        for (int B = 0; B < 256; ++B) table[A * 256 + B] = uint8_t(BlendChannel(mode, A, B));
      tableMode = mode;
    }
    for (int y = 0; y < h; ++y) {
      const uint8_t* pa = a.ScanLine(y);
      const uint8_t* pb = b.ScanLine(y);
      uint8_t* po = out.ScanLine(y);
      for (int i = 0; i < w * 3; ++i) po[i] = table[pa[i] * 256 + pb[i]];
    }
    return;
  }

  for (int y = 0; y < h; ++y) {
    const uint8_t* pa = a.ScanLine(y);
    const uint8_t* pb = b.ScanLine(y);
    uint8_t* po = out.ScanLine(y);
    for (int x = 0; x < w; ++x, pa += 3, pb += 3, po += 3) {
      // Every byte is read before any is written, so out may be a or b.
      const uint8_t a0 = pa[0], a1 = pa[1], a2 = pa[2];
      const uint8_t b0 = pb[0], b1 = pb[1], b2 = pb[2];
      switch (mode) {
        case 5:     // Darker Color
        case 13: {  // Lighter Color
          const int greater = (b0 > a0) + (b1 > a1) + (b2 > a2);
          const bool takeB = mode == 5 ? greater <= 1 : greater >= 2;
          po[0] = takeB ? b0 : a0;
          po[1] = takeB ? b1 : a1;
          po[2] = takeB ? b2 : a2;
          break;
        }
        case 29: case 30: case 31: case 32: {  // Hue, Saturation, Color, Luminosity
          float ha, la, sa, hb, lb, sb;
          RGBToHSLFloat(a2, a1, a0, ha, la, sa);
          RGBToHSLFloat(b2, b1, b0, hb, lb, sb);
          float H = ha, L = la, S = sa;
          if (mode == 29) H = hb;
          else if (mode == 30) S = sb;
          else if (mode == 31) { H = hb; S = sb; }
          else L = lb;
          uint8_t r, g, bl;
          HSLToRGBFloat(H, L, S, r, g, bl);
          po[0] = bl;
          po[1] = g;
          po[2] = r;
          break;
        }
        default:
          break;
      }
    }
  }
}
