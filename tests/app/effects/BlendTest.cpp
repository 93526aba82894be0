// Blend modes: per-channel formulas at chosen values, whole-pixel modes,
// the modes that do nothing, and sources of different sizes.
#include <gtest/gtest.h>

#include <random>

#include "app/effects/Teffects.h"

namespace {

// Blends one pixel whose three channels hold a and b.
int Blend1(int mode, int a, int b) {
  Bitmap24 A(1, 1), B(1, 1), out(1, 1);
  A.SetPixel(0, 0, Bitmap24::RGB(uint8_t(a), uint8_t(a), uint8_t(a)));
  B.SetPixel(0, 0, Bitmap24::RGB(uint8_t(b), uint8_t(b), uint8_t(b)));
  TEffects::BlendBitmaps(out, A, B, uint8_t(mode));
  const uint8_t* p = out.ScanLine(0);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[0], p[2]);
  return p[0];
}

TEST(BlendTest, PerChannelModesAtChosenValues) {
  struct Case {
    int mode, a, b, want;
  } cases[] = {
      {1, 10, 50, 50},     {2, 10, 50, 10},     // Lighten, Darken
      {3, 255, 255, 255},  {3, 100, 200, 78},   // Multiply: 20000 div 255
      {4, 255, 0, 127},                         // Average
      {6, 10, 50, 40},     {6, 50, 10, 40},     // Difference
      {7, 100, 100, 0},    {7, 200, 100, 45},   // Subtract
      {8, 200, 200, 110},  {8, 10, 20, 30},     // Negation
      {9, 255, 77, 255},   {9, 0, 0, 1},        // Screen
      {10, 255, 128, 127}, {10, 100, 100, 121}, // Exclusion: 200 - 78.43
      {11, 100, 200, 156}, {11, 200, 100, 189}, // Overlay tests A
      {12, 100, 50, 44},   {12, 100, 200, 194}, // Soft Light, c = 114
      {14, 200, 100, 255}, {14, 50, 255, 50},   // Divide
      {15, 100, 200, 189}, {15, 200, 100, 156}, // Hard Light tests B
      {16, 7, 255, 255},   {16, 100, 100, 165}, // Color Dodge: 25600 div 155
      {17, 200, 100, 255}, {17, 20, 30, 50},    // Linear Dodge
      {18, 7, 0, 0},       {18, 200, 100, 115}, // Color Burn: 255 - 14080 div 100
      {20, 200, 100, 45},  {20, 10, 10, 0},     // Linear Burn
      {21, 100, 50, 0},    {21, 100, 200, 244}, // Linear Light
      {22, 100, 50, 0},    {22, 200, 100, 185}, {22, 100, 200, 230}, {22, 0, 0, 0},  // Vivid
      {23, 100, 50, 100},  {23, 10, 50, 10},    {23, 100, 200, 144},  // Pin Light
      {24, 100, 200, 255}, {24, 100, 50, 0},    // Hard Mix
      {25, 200, 100, 181}, {25, 255, 3, 255},   {25, 0, 10, 0},       // Glow
      {26, 10, 50, 215},                        // Phoenix
      {27, 100, 200, 181}, {27, 3, 255, 255},   // Reflect
      {33, 200, 100, 134}, {33, 0, 100, 0},     {33, 10, 0, 0}, {33, 255, 255, 255},  // Heat
  };
  for (const Case& c : cases)
    EXPECT_EQ(Blend1(c.mode, c.a, c.b), c.want) << "mode " << c.mode << " (" << c.a << ", " << c.b << ")";
}

TEST(BlendTest, HeatChannelFormula) {
  EXPECT_EQ(TEffects::HeatChannel(0, 0), 0);
  EXPECT_EQ(TEffects::HeatChannel(200, 100), 134);  // 255 - 120.125
  EXPECT_EQ(TEffects::HeatChannel(1, 254), 254);
  EXPECT_EQ(TEffects::HeatChannel(1, 253), 251);
  EXPECT_EQ(TEffects::HeatChannel(50, 100), 0);     // negative becomes 0
}

TEST(BlendTest, ModesWithoutEffectLeaveOutAlone) {
  std::mt19937 rng(5);
  Bitmap24 a(4, 3), b(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 12; ++i) {
      a.ScanLine(y)[i] = uint8_t(rng());
      b.ScanLine(y)[i] = uint8_t(rng());
    }
  for (int mode : {0, 19, 28, 34, 200, 255}) {
    Bitmap24 out(4, 3);
    out.Fill(0x010203);
    TEffects::BlendBitmaps(out, a, b, uint8_t(mode));
    Bitmap24 want(4, 3);
    want.Fill(0x010203);
    EXPECT_EQ(out, want) << mode;
    Bitmap24 same = a;
    TEffects::BlendBitmaps(same, same, b, uint8_t(mode));
    EXPECT_EQ(same, a) << mode;
  }
  // With out = a, every other mode gives the same as into a fresh bitmap.
  for (int mode = 1; mode <= 33; ++mode) {
    Bitmap24 fresh(4, 3), same = a;
    TEffects::BlendBitmaps(fresh, a, b, uint8_t(mode));
    TEffects::BlendBitmaps(same, same, b, uint8_t(mode));
    if (mode != 19 && mode != 28) {
      EXPECT_EQ(same, fresh) << mode;
    }
  }
}

TEST(BlendTest, DarkerAndLighterColorTakeWholePixels) {
  const uint32_t a = Bitmap24::RGB(10, 20, 30);
  struct Case {
    uint32_t b;
    bool darkerTakesB;
  } cases[] = {
      {Bitmap24::RGB(5, 25, 30), true},    // B > A in one channel
      {Bitmap24::RGB(15, 25, 30), false},  // in two
      {Bitmap24::RGB(10, 20, 30), true},   // ties count as B <= A
      {Bitmap24::RGB(11, 21, 31), false},  // in three
  };
  for (const Case& c : cases) {
    Bitmap24 A(1, 1), B(1, 1), out(1, 1);
    A.SetPixel(0, 0, a);
    B.SetPixel(0, 0, c.b);
    TEffects::BlendBitmaps(out, A, B, 5);
    EXPECT_EQ(out.Pixel(0, 0), c.darkerTakesB ? c.b : a);
    TEffects::BlendBitmaps(out, A, B, 13);
    EXPECT_EQ(out.Pixel(0, 0), c.darkerTakesB ? a : c.b);
  }
}

TEST(BlendTest, HslModesCombineComponents) {
  auto blend = [](int mode, uint32_t a, uint32_t b) {
    Bitmap24 A(1, 1), B(1, 1), out(1, 1);
    A.SetPixel(0, 0, a);
    B.SetPixel(0, 0, b);
    TEffects::BlendBitmaps(out, A, B, uint8_t(mode));
    return out.Pixel(0, 0);
  };
  const uint32_t red = Bitmap24::RGB(255, 0, 0), blue = Bitmap24::RGB(0, 0, 255);
  // Hue: blue's hue with red's saturation 1 and lightness 0.5.
  EXPECT_EQ(blend(29, red, blue), blue);
  // Saturation of a gray: red's hue, saturation 0, lightness 0.5 -> 127.
  EXPECT_EQ(blend(30, red, Bitmap24::RGB(90, 90, 90)), Bitmap24::RGB(127, 127, 127));
  // Color: blue's hue and saturation, red's lightness.
  EXPECT_EQ(blend(31, red, blue), blue);
  // Luminosity: black's lightness 0 gives black.
  EXPECT_EQ(blend(32, red, 0), 0u);
  // Channels go back in their places: red stays red under its own colour.
  EXPECT_EQ(blend(31, red, red), red);
}

TEST(BlendTest, DifferentSizesBlendOverTheOverlap) {
  Bitmap24 a(5, 4), b(2, 3), out(5, 4);
  a.Fill(Bitmap24::RGB(100, 100, 100));
  b.Fill(Bitmap24::RGB(50, 50, 50));
  out.Fill(Bitmap24::RGB(1, 2, 3));
  TEffects::BlendBitmaps(out, a, b, 17);  // Linear Dodge
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(out.Pixel(x, y), x < 2 && y < 3 ? Bitmap24::RGB(150, 150, 150) : Bitmap24::RGB(1, 2, 3));

  // An output smaller than the sources gets its own part only.
  Bitmap24 small(3, 1);
  TEffects::BlendBitmaps(small, a, a, 4);
  EXPECT_EQ(small.Pixel(2, 0), Bitmap24::RGB(100, 100, 100));
  // Empty images: nothing happens.
  Bitmap24 empty;
  TEffects::BlendBitmaps(out, empty, b, 3);
  TEffects::BlendBitmaps(empty, a, b, 3);
  EXPECT_TRUE(empty.Empty());
  for (int mode : {5, 13, 29}) {
    Bitmap24 o(5, 4);
    TEffects::BlendBitmaps(o, a, b, uint8_t(mode));
    EXPECT_EQ(o.Pixel(4, 3), 0u);
  }
}

}  // namespace
