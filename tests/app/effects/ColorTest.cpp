// Colour records and conversions: fixed-point HSL, float HSL, HSV.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/effects/Teffects.h"

namespace {

// Narrows each channel to a byte before packing, so the case tables can hold plain ints; a value
// outside 0..255 would wrap modulo 256.
uint32_t Rgb(int r, int g, int b) { return Bitmap24::RGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// The HSL record's defaults are 1 for S and L, not the fixed-point full scale of 4080 used in the
// cases below.
TEST(ColorRecords, DefaultsAndConstructors) {
  TColorRGB rgb;
  EXPECT_EQ(rgb.R, 0);
  EXPECT_EQ(rgb.G, 0);
  EXPECT_EQ(rgb.B, 0);
  TColorRGB rgb2(1, 2, 3);
  EXPECT_EQ(rgb2.R, 1);
  EXPECT_EQ(rgb2.B, 3);
  TColorHSL hsl;
  EXPECT_EQ(hsl.H, 0);
  EXPECT_EQ(hsl.S, 1);
  EXPECT_EQ(hsl.L, 1);
  TColorHSV hsv;
  EXPECT_EQ(hsv.H, 0.0);
  EXPECT_EQ(hsv.S, 1.0);
  EXPECT_EQ(hsv.V, 1.0);
}

// One row pairs an RGB triple with its fixed-point HSL: hue in 4096 steps per turn (0..4095), S
// and L in 0..4080. Both conversion tests read the same table, so each row is checked in both
// directions.
struct FixedCase {
  int r, g, b;
  int h, s, l;
};

// Hand-computed with the fixed-point rules (4096 per turn, S and L to 4080).
const FixedCase kFixedCases[] = {
    {255, 0, 0, 0, 4080, 4080},       // red
    {0, 0, 255, 2730, 4080, 4080},    // blue: 1020·4096 div 1530
    {128, 128, 128, 0, 0, 2048},      // gray
    {0, 255, 0, 1365, 4080, 4080},    // green
    {255, 255, 0, 682, 4080, 4080},   // yellow: 4778 - 4096
    {255, 0, 255, 3413, 4080, 4080},  // magenta: red tested first
    {200, 100, 50, 227, 3060, 3200},
    {0, 0, 0, 0, 0, 0},
    {255, 255, 255, 0, 0, 4080},
};

// The streamed triple names the failing row, because the loop runs every case under one test.
TEST(FixedHSL, RGBToHSLValues) {
  for (const auto& c : kFixedCases) {
    TColorHSL hsl;
    TEffects::RGBToHSL(Rgb(c.r, c.g, c.b), hsl);
    EXPECT_EQ(hsl.H, c.h) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(hsl.S, c.s) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(hsl.L, c.l) << c.r << "," << c.g << "," << c.b;
  }
}

// Exact equality is required here because the full round-trip test below allows no drift at all.
TEST(FixedHSL, HSLToRGBValues) {
  for (const auto& c : kFixedCases) {
    TColorRGB rgb;
    TEffects::HSLToRGB(c.h, c.s, c.l, rgb);
    EXPECT_EQ(rgb.R, c.r) << c.h << "," << c.s << "," << c.l;
    EXPECT_EQ(rgb.G, c.g) << c.h << "," << c.s << "," << c.l;
    EXPECT_EQ(rgb.B, c.b) << c.h << "," << c.s << "," << c.l;
  }
  // Hue 211 of (200, 100, 50): mid = ((1020·3200 + 1266·2390) div 4080 + 8) div 16.
  TColorRGB rgb;
  // Worked through the rule above: 6289740 div 4080 is 1541, plus 8 is 1549, div 16 gives 96. Red
  // and blue, the largest and smallest channels, stay as in row (200, 100, 50); only green moves
  // with the hue.
  TEffects::HSLToRGB(211, 3060, 3200, rgb);
  EXPECT_EQ(rgb.R, 200);
  EXPECT_EQ(rgb.G, 96);
  EXPECT_EQ(rgb.B, 50);
}

// The record is preset to (7, 8, 9) so that any write shows; -700 covers a negative hue and 4096
// the first value past the turn.
TEST(FixedHSL, HueOutsideTheTurnLeavesRecordUnchanged) {
  for (int h : {4096, 5000, -700}) {
    TColorRGB rgb(7, 8, 9);
    TEffects::HSLToRGB(h, 4080, 4080, rgb);
    EXPECT_EQ(rgb.R, 7) << h;
    EXPECT_EQ(rgb.G, 8) << h;
    EXPECT_EQ(rgb.B, 9) << h;
  }
}

// Every one of the 16.7 million colours survives the fixed-point round trip.
TEST(FixedHSL, RoundTripOfEveryColour) {
  // Counts every mismatch, but only the first four are reported one by one, since all 16.7 million
  // colours are visited; the final check reports the total.
  int bad = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        TColorHSL hsl;
        TColorRGB rgb;
        TEffects::RGBToHSL(Rgb(r, g, b), hsl);
        // Stops at once on a hue outside the turn, since HSLToRGB would then leave rgb at zero and
        // every later mismatch would only echo this one.
        ASSERT_GE(hsl.H, 0);
        ASSERT_LT(hsl.H, 4096);
        TEffects::HSLToRGB(hsl.H, hsl.S, hsl.L, rgb);
        if (rgb.R != r || rgb.G != g || rgb.B != b) {
          if (++bad < 5) ADD_FAILURE() << r << "," << g << "," << b;
        }
      }
  EXPECT_EQ(bad, 0);
}

// Hue is in degrees and S and V in 0..1; grays get hue and saturation 0, and 51 / 255 is exactly
// 0.2.
TEST(HSV, FixedValues) {
  struct Case {
    int r, g, b;
    double h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 1, 1},     {255, 255, 0, 60, 1, 1}, {0, 255, 0, 120, 1, 1},
      {0, 0, 255, 240, 1, 1},   {255, 0, 255, 300, 1, 1}, {0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 1}, {51, 51, 51, 0, 0, 0.2},
  };
  for (const auto& c : cases) {
    TColorHSV hsv;
    TEffects::RGBToHSV(Rgb(c.r, c.g, c.b), hsv);
    EXPECT_NEAR(hsv.H, c.h, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(hsv.S, c.s, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(hsv.V, c.v, 1e-9) << c.r << "," << c.g << "," << c.b;
  }
}

// Outputs come in the order H, L, S, not H, S, L; hue is a fraction of a turn, so green is 1/3 and
// blue is 2/3.
TEST(FloatHSL, FixedValues) {
  float H, L, S;
  TEffects::RGBToHSLFloat(255, 0, 0, H, L, S);
  EXPECT_FLOAT_EQ(H, 0.0f);
  EXPECT_FLOAT_EQ(L, 0.5f);
  EXPECT_FLOAT_EQ(S, 1.0f);
  TEffects::RGBToHSLFloat(0, 255, 0, H, L, S);
  EXPECT_FLOAT_EQ(H, 1.0f / 3.0f);
  TEffects::RGBToHSLFloat(0, 0, 255, H, L, S);
  EXPECT_FLOAT_EQ(H, 2.0f / 3.0f);
  TEffects::RGBToHSLFloat(255, 0, 128, H, L, S);  // red maximum, green below blue
  EXPECT_GT(H, 0.9f);
  EXPECT_LT(H, 1.0f);
  TEffects::RGBToHSLFloat(77, 77, 77, H, L, S);
  EXPECT_EQ(H, 0.0f);
  EXPECT_EQ(S, 0.0f);
  EXPECT_FLOAT_EQ(L, float(77 / 255.0));

  uint8_t r, g, b;
  // Inputs are also ordered H, L, S: saturation 0 gives gray at L 0.5, and 0.5 × 255 = 127.5
  // truncates to 127.
  TEffects::HSLToRGBFloat(0.3f, 0.5f, 0.0f, r, g, b);  // trunc(127.5)
  EXPECT_EQ(r, 127);
  EXPECT_EQ(g, 127);
  EXPECT_EQ(b, 127);
  TEffects::HSLToRGBFloat(0.0f, 0.5f, 1.0f, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  // Only at least 254 is asked for blue, because float 2/3 and truncation can land one below 255.
  TEffects::HSLToRGBFloat(2.0f / 3.0f, 0.5f, 1.0f, r, g, b);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 0);
  EXPECT_GE(b, 254);
}

// With p = 0 and q = 1 each expected value is that branch's formula itself; t outside 0..1 is
// wrapped by a whole turn first. The output is preset to -1 so a missing write fails.
TEST(FloatHSL, HueToChannelBranches) {
  struct Case {
    float t;
    float expected;
  } cases[] = {
      {0.1f, 0.6f},                                   // 6t < 1: p + (q - p)·6t
      {0.4f, 1.0f},                                   // 2t < 1: q
      {0.6f, float((0.6666667f - 0.6f) * 6.0)},       // 3t < 2
      {0.9f, 0.0f},                                   // p
      {-0.5f, float((0.6666667f - 0.5f) * 6.0)},      // wraps to 0.5
      {1.5f, float((0.6666667f - 0.5f) * 6.0)},       // wraps to 0.5
  };
  for (const auto& c : cases) {
    float v = -1.0f;
    TEffects::HueToChannel(0.0f, 1.0f, c.t, v);
    EXPECT_NEAR(v, c.expected, 1e-6) << c.t;
  }
}

// Cross-check of the float forms against Python's colorsys, run once at test
// time over a grid of colours.
TEST(ColorCrossCheck, AgainstPythonColorsys) {
  // Prints one line per colour on a grid of 0, 15, ..., 255 (18 values per channel): the HSV hue
  // in degrees, S and V, then HLS hue, L and S. repr keeps full double precision for the 1e-12
  // tolerances.
  const char* script =
      "/usr/bin/python3 -c \""
      "import colorsys\n"
      "for r in range(0,256,15):\n"
      " for g in range(0,256,15):\n"
      "  for b in range(0,256,15):\n"
      "   h,s,v=colorsys.rgb_to_hsv(r/255,g/255,b/255)\n"
      "   hl,l,sl=colorsys.rgb_to_hls(r/255,g/255,b/255)\n"
      "   print(r,g,b,repr(h*360),repr(s),repr(v),repr(hl),repr(l),repr(sl))\n"
      "\" 2>/dev/null";
  // A missing interpreter skips the test rather than failing it; stderr is discarded, so the exit
  // status checked after pclose is the signal.
  FILE* f = popen(script, "r");
  if (!f) GTEST_SKIP() << "python3 not available";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  if (rc != 0 || out.empty()) GTEST_SKIP() << "python3 colorsys not available";

  int lines = 0;
  size_t pos = 0;
  // The last line may lack a newline; npos then ends it at the buffer's end.
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const char* p = out.data() + pos;
    const char* e = out.data() + end;
    int rgb[3];
    double v[6];
    // from_chars does not skip leading spaces, so they are stepped over by hand before each
    // number.
    for (int& x : rgb) {
      while (p < e && *p == ' ') ++p;
      p = std::from_chars(p, e, x).ptr;
    }
    for (double& x : v) {
      while (p < e && *p == ' ') ++p;
      p = std::from_chars(p, e, x).ptr;
    }
    pos = end + 1;
    ++lines;
    const uint32_t color = Rgb(rgb[0], rgb[1], rgb[2]);
    TColorHSV hsv;
    TEffects::RGBToHSV(color, hsv);
    // Grays have no defined hue, so hue is compared only when saturation is nonzero.
    if (hsv.S != 0.0) {
      EXPECT_NEAR(hsv.H, v[0], 1e-9) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    }
    EXPECT_NEAR(hsv.S, v[1], 1e-12);
    EXPECT_NEAR(hsv.V, v[2], 1e-12);

    float H, L, S;
    TEffects::RGBToHSLFloat(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2]), H, L, S);
    EXPECT_NEAR(H, v[3], 2e-6) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    EXPECT_NEAR(L, v[4], 2e-6);
    EXPECT_NEAR(S, v[5], 2e-6);

    // Back to bytes: trunc(value·255) of float values lands at most one
    // below the original byte.
    uint8_t r, g, b;
    TEffects::HSLToRGBFloat(H, L, S, r, g, b);
    EXPECT_LE(std::abs(r - rgb[0]), 1) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    EXPECT_LE(std::abs(g - rgb[1]), 1) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    EXPECT_LE(std::abs(b - rgb[2]), 1) << rgb[0] << "," << rgb[1] << "," << rgb[2];
  }
  // 18 values per channel give 5832 lines; a short count means truncated or unparsed output.
  EXPECT_EQ(lines, 18 * 18 * 18);
}

}  // namespace
