// Every filter, blend mode, the edge detection and the circle counter on
// small random bitmaps (0 x 0 to 8 x 8) with random parameters, including
// absurd ones: nothing may crash, hang or touch memory outside the images.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"

namespace {

// Width and height each run 0 to 8, so empty bitmaps occur; one input byte is taken per channel, w
// * 3 per row.
Bitmap24 RandomBitmap(FuzzedDataProvider& in) {
  const int w = in.ConsumeIntegralInRange(0, 8), h = in.ConsumeIntegralInRange(0, 8);
  Bitmap24 bmp(w, h);
  const bool binary = in.ConsumeBool();  // black and white, as segmented images
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) {
      const uint8_t v = in.ConsumeIntegral<uint8_t>();
      // In binary mode the low bit of each byte picks 0 or 255, e.g. 0x37 gives 255.
      bmp.ScanLine(y)[i] = binary ? (v & 1 ? 255 : 0) : v;
    }
  // Channel 0 is copied into channels 1 and 2 so every pixel is pure black or white, not a mixed
  // colour.
  if (binary)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = bmp.ScanLine(y) + x * 3;
        p[1] = p[2] = p[0];
      }
  return bmp;
}

// One of four ranges: small (-3 to 12), moderate (-300 to 300), an extreme, or any int32.
int32_t AnyInt(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-3, 12);
    case 1: return in.ConsumeIntegralInRange(-300, 300);
    case 2: return in.ConsumeBool() ? INT32_MAX : INT32_MIN;
    default: return in.ConsumeIntegral<int32_t>();
  }
}

// Either a unit fraction, a slightly wider range, NaN, infinity or -1e30, or a hundredths step
// from 0 to 1.
float AnyFloat(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return in.ConsumeFloatingPointInRange(0.0f, 1.0f);
    case 1: return in.ConsumeFloatingPointInRange(-2.0f, 3.0f);
    case 2: return std::numeric_limits<float>::quiet_NaN();
    case 3: return in.ConsumeBool() ? std::numeric_limits<float>::infinity() : -1e30f;
    default: return float(in.ConsumeIntegralInRange(0, 100)) * 0.01f;
  }
}

// Sizes run 0 to 8 each; R and B always hold the same value while G may match or differ, so code
// that reads channels separately sees both cases.
TImageMatrix RandomMatrix(FuzzedDataProvider& in) {
  TImageMatrix m(in.ConsumeIntegralInRange(0, 8), in.ConsumeIntegralInRange(0, 8));
  for (size_t i = 0; i < m.Size(); ++i) {
    const int kind = in.ConsumeIntegralInRange(0, 3);
    // kind 3 takes any float, including denormals and extremes beyond AnyFloat's set.
    const float v = kind == 0 ? 1.0f : kind == 1 ? 0.0f : kind == 2 ? AnyFloat(in) : in.ConsumeFloatingPoint<float>();
    m.R[i] = v;
    m.G[i] = in.ConsumeBool() ? v : AnyFloat(in);
    m.B[i] = v;
  }
  return m;
}

// The bitmap is a copy, so up to six steps apply in turn to one image; the loop stops when the
// input is spent, since the provider would then return only the lowest choice of each range.
void Filters(FuzzedDataProvider& in, Bitmap24 bmp) {
  const int steps = in.ConsumeIntegralInRange(1, 6);
  for (int s = 0; s < steps && in.remaining_bytes() > 0; ++s) {
    // The range 0 to 24 has 25 cases; 24 falls to the default.
    switch (in.ConsumeIntegralInRange(0, 24)) {
      case 0: TEffects::ApplySobel(bmp); break;
      case 1: TEffects::ApplyPrewitt(bmp); break;
      case 2: TEffects::ApplyCustomEdge(bmp, AnyInt(in), AnyInt(in)); break;
      case 3: TEffects::ApplyMedian(bmp); break;
      case 4: TEffects::ApplyEmboss(bmp); break;
      case 5: TEffects::ApplyAntiAlias(bmp); break;
      case 6: TEffects::AntiAliasRect(bmp, AnyInt(in), AnyInt(in), AnyInt(in), AnyInt(in)); break;
      // The radius runs -2 to 4, so zero and negative radii are reached.
      case 7: TEffects::ApplyGaussianBlur(bmp, in.ConsumeIntegralInRange(-2, 4), AnyInt(in)); break;
      case 8: TEffects::BlurPass(bmp, AnyInt(in)); break;
      case 9: TEffects::ApplyGaussianMask(bmp); break;
      case 10: TEffects::OutlineRegions(bmp); break;
      case 11: TEffects::InvertColors(bmp); break;
      case 12: TEffects::ApplyThreshold(bmp, AnyInt(in)); break;
      case 13: TEffects::ConvertToGray(bmp); break;
      case 14: TEffects::EqualizeHistogram(bmp); break;
      case 15: TEffects::ShiftHSL(bmp, AnyInt(in), in.ConsumeIntegralInRange(0, 4)); break;
      case 16: TEffects::RestrainBackground(bmp, in.ConsumeIntegral<uint8_t>()); break;
      case 17: TEffects::AdjustContrast(bmp, AnyInt(in)); break;
      case 18: TEffects::AdjustLightness(bmp, AnyInt(in)); break;
      case 19: TEffects::AdjustDarkness(bmp, AnyInt(in)); break;
      case 20: TEffects::AdjustSaturation(bmp, AnyInt(in)); break;
      case 21: TEffects::ApplySolarize(bmp, AnyInt(in)); break;
      case 22: TEffects::ApplyPosterize(bmp, AnyInt(in)); break;
      // Channel indices -1 to 8 reach past the three colour channels.
      case 23: TEffects::FilterChannels(bmp, in.ConsumeIntegralInRange(-1, 8)); break;
      default: TEffects::RemoveGrayRange(bmp, AnyInt(in), AnyInt(in)); break;
    }
  }
}

// The second bitmap is drawn anew, so its size may differ from the first's and from the output's.
void Blends(FuzzedDataProvider& in, const Bitmap24& a) {
  const Bitmap24 b = RandomBitmap(in);
  // Any of the 256 byte values, not only those a mode is named for.
  const uint8_t mode = in.ConsumeIntegral<uint8_t>();
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {  // into a third bitmap of any size
      Bitmap24 out(in.ConsumeIntegralInRange(0, 8), in.ConsumeIntegralInRange(0, 8));
      TEffects::BlendBitmaps(out, a, b, mode);
      break;
    }
    case 1: {  // into the first source
      Bitmap24 same = a;
      // The destination is also the first source, so the blend reads what it is writing.
      TEffects::BlendBitmaps(same, same, b, mode);
      break;
    }
    default: {  // into the second source
      Bitmap24 same = b;
      // Here the destination is the second source instead.
      TEffects::BlendBitmaps(same, a, same, mode);
      break;
    }
  }
  // Its result is dropped; the call only has to finish for any two bytes.
  TEffects::HeatChannel(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
}

void Edges(FuzzedDataProvider& in, const Bitmap24& a) {
  TEffects fx;
  const float fraction = AnyFloat(in), ratio = AnyFloat(in);
  const bool gray = in.ConsumeBool();
  Bitmap24 out;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: break;                                   // empty: sized to the input
    case 1: out.SetSize(in.ConsumeIntegralInRange(0, 8), in.ConsumeIntegralInRange(0, 8)); break;
    default: out = a; break;
  }
  // The output is empty, of an unrelated size, or a copy of the input, as chosen above.
  if (gray) fx.DetectCannyEdgesGray(a, out, fraction, ratio);
  else fx.DetectCannyEdges(a, out, fraction, ratio);
  Bitmap24 same = a;
  // Source and destination are one bitmap.
  fx.DetectCannyEdges(same, same, fraction, ratio);

  // The steps on their own, on any values.
  TImageMatrix img = RandomMatrix(in), mag, dir, sup, edges;
  TEffects::MatrixToGray(img);
  TEffects::MatrixGaussian(img);
  fx.CannyGradient(img, mag, dir);
  if (in.ConsumeBool()) {
    TImageMatrix other = RandomMatrix(in);  // a direction matrix of another size or content
    // The suppression then reads a direction matrix whose size may not match the magnitudes'.
    fx.CannySuppress(sup, mag, other);
  } else {
    fx.CannySuppress(sup, mag, dir);
  }
  // The thresholds may be taken from the magnitudes or from the unrelated grey matrix.
  fx.CannyThresholds(in.ConsumeBool() ? mag : img, fraction, ratio);
  // Hysteresis may run on the suppressed matrix or on the grey one.
  fx.CannyHysteresis(in.ConsumeBool() ? sup : img, edges);
  // Six arbitrary integers, extremes included, as the window and coordinates of the maximum
  // search.
  TEffects::CannyKeepMaximum(sup, mag, AnyInt(in), AnyInt(in), AnyInt(in), AnyInt(in), AnyInt(in), AnyInt(in));
  Bitmap24 back;
  TEffects::MatrixToBitmap(edges, back);
}

// The matrix comes either from edge detection on the bitmap, as the counter is fed in use, or
// straight from random values.
void Circles(FuzzedDataProvider& in, const Bitmap24& a) {
  TImageMatrix m;
  if (in.ConsumeBool()) {
    TEffects fx;
    Bitmap24 e;
    fx.DetectCannyEdgesGray(a, e, AnyFloat(in), AnyFloat(in));
    TEffects::BitmapToMatrix(e, m);
  } else {
    m = RandomMatrix(in);
  }
  TEffects::CountCircles(m, AnyInt(in), AnyInt(in));
  // The matrix operations with centres and radii near the matrix.
  for (int i = 0; i < 3; ++i) {
    // Centres from -20 to 30 lie both inside and well outside a matrix of at most 8 by 8.
    const int cx = in.ConsumeIntegralInRange(-20, 30), cy = in.ConsumeIntegralInRange(-20, 30);
    const int r = in.ConsumeIntegralInRange(-5, 40);
    TEffects::AddVote(m, cx, cy);
    TEffects::VoteCircle(m, cx, cy, r);
    TEffects::StampDisk(m, cx, cy, r, AnyFloat(in));
  }
  // Far centres and huge radii must stay cheap.
  TEffects::StampDisk(m, AnyInt(in), AnyInt(in), in.ConsumeBool() ? INT32_MAX : AnyInt(in) % 100000, 1.0f);
  // A radius of INT32_MAX around a nearby centre.
  TEffects::VoteCircle(m, in.ConsumeIntegralInRange(-20, 30), in.ConsumeIntegralInRange(-20, 30), INT32_MAX);
  // Coordinates may be INT32_MIN or INT32_MAX.
  m.SetPixel(AnyInt(in), AnyInt(in), 1, 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes build the bitmap; the next choose one of the four groups, which use the rest.
  FuzzedDataProvider in(data, size);
  const Bitmap24 a = RandomBitmap(in);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: Filters(in, a); break;
    case 1: Blends(in, a); break;
    case 2: Edges(in, a); break;
    default: Circles(in, a); break;
  }
  return 0;
}
