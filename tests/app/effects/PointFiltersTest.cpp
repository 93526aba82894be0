// Point and colour filters: hand-computed pixels on small images, empty
// images, images too large for 32-bit sums, and the gray histogram.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/effects/Teffects.h"

namespace {

// Pixels in memory order: byte 0 (blue), byte 1 (green), byte 2 (red).
using Px = std::array<int, 3>;

Bitmap24 Row(const std::vector<Px>& px) {
  Bitmap24 bmp(int(px.size()), 1);
  for (size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 3; ++c) bmp.ScanLine(0)[i * 3 + c] = uint8_t(px[i][c]);
  return bmp;
}

std::vector<Px> Pixels(const Bitmap24& bmp) {
  std::vector<Px> out;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const uint8_t* p = bmp.ScanLine(y) + x * 3;
      out.push_back({p[0], p[1], p[2]});
    }
  return out;
}

std::string Text(const std::vector<Px>& px) {
  std::string s;
  for (const auto& p : px)
    s += "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
  return s;
}

struct FilterCase {
  const char* name;
  std::function<void(Bitmap24&)> op;
  std::vector<Px> in;
  std::vector<Px> out;
};

Px Gray(int v) { return {v, v, v}; }

const std::vector<FilterCase>& Cases() {
  using E = TEffects;
  static const std::vector<FilterCase> cases = {
      {"Invert", [](Bitmap24& b) { E::InvertColors(b); }, {{0, 10, 255}}, {{255, 245, 0}}},
      {"Threshold100", [](Bitmap24& b) { E::ApplyThreshold(b, 100); },
       {{101, 0, 0}, {100, 255, 255}, {0, 9, 9}}, {Gray(255), Gray(0), Gray(0)}},
      {"Threshold255", [](Bitmap24& b) { E::ApplyThreshold(b, 255); }, {Gray(255), Gray(0)},
       {Gray(0), Gray(0)}},
      {"Threshold0", [](Bitmap24& b) { E::ApplyThreshold(b, 0); }, {{1, 0, 0}, {0, 255, 255}},
       {Gray(255), Gray(0)}},
      // Red 76, blue 29, green 149, white 254; (24, 72, 0) is exactly 45,
      // where binary floating point gives 44.
      {"Gray", [](Bitmap24& b) { E::ConvertToGray(b); },
       {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, Gray(255), {24, 72, 0}, Gray(0)},
       {Gray(76), Gray(29), Gray(149), Gray(254), Gray(45), Gray(0)}},
      {"EqualizeOneValue", [](Bitmap24& b) { E::EqualizeHistogram(b); }, {{9, 1, 2}, {9, 3, 4}},
       {Gray(255), Gray(255)}},
      {"Equalize", [](Bitmap24& b) { E::EqualizeHistogram(b); },
       {{0, 50, 50}, {0, 1, 1}, {100, 0, 0}, {200, 7, 7}},
       {Gray(127), Gray(127), Gray(191), Gray(255)}},
      // Lightness up by 255: gray becomes white, pure red stays pure red.
      {"HSL-Lightness-255", [](Bitmap24& b) { E::ShiftHSL(b, -255, 3); },
       {Gray(128), {0, 0, 255}, {0, 0, 100}}, {Gray(255), {0, 0, 255}, {0, 0, 255}}},
      // Saturation down by 255: gray at the brightest channel.
      {"HSL-Saturation255", [](Bitmap24& b) { E::ShiftHSL(b, 255, 2); },
       {{50, 100, 200}, {0, 0, 255}}, {Gray(200), Gray(255)}},
      // Hue 227 of (r200, g100, b50) shifted by 16·(0 + 1) to 211.
      {"HSL-Hue0", [](Bitmap24& b) { E::ShiftHSL(b, 0, 1); }, {{50, 100, 200}},
       {{50, 96, 200}}},
      {"HSL-Hue255", [](Bitmap24& b) { E::ShiftHSL(b, 255, 1); }, {{50, 100, 200}},
       {{50, 50, 200}}},
      // Hue 227 + 16·99 = 1811, sector 2.
      {"HSL-Hue-100", [](Bitmap24& b) { E::ShiftHSL(b, -100, 1); }, {{50, 100, 200}},
       {{148, 200, 50}}},
      // Hue 227 + 16·254 is limited to 4095, not wrapped: sector 5.
      {"HSL-Hue-255", [](Bitmap24& b) { E::ShiftHSL(b, -255, 1); }, {{50, 100, 200}},
       {{50, 50, 200}}},
      {"HSL-OtherKind", [](Bitmap24& b) { E::ShiftHSL(b, 100, 7); }, {{50, 100, 200}},
       {{50, 100, 200}}},
      {"Contrast255", [](Bitmap24& b) { E::AdjustContrast(b, 255); },
       {{200, 127, 0}, {128, 255, 126}}, {{255, 127, 0}, {129, 255, 125}}},
      {"Contrast100", [](Bitmap24& b) { E::AdjustContrast(b, 100); }, {{200, 50, 127}},
       {{228, 20, 127}}},
      {"Lightness100", [](Bitmap24& b) { E::AdjustLightness(b, 100); }, {{0, 255, 100}},
       {{100, 255, 160}}},
      {"Lightness-300", [](Bitmap24& b) { E::AdjustLightness(b, -300); }, {{100, 255, 0}},
       {{0, 255, 0}}},
      {"Darkness100", [](Bitmap24& b) { E::AdjustDarkness(b, 100); }, {{255, 100, 0}},
       {{155, 61, 0}}},
      {"Saturation255", [](Bitmap24& b) { E::AdjustSaturation(b, 255); }, {{10, 20, 40}},
       {{10, 20, 40}}},
      {"Saturation0", [](Bitmap24& b) { E::AdjustSaturation(b, 0); }, {{10, 20, 40}},
       {Gray(23)}},
      {"Saturation128", [](Bitmap24& b) { E::AdjustSaturation(b, 128); }, {{10, 20, 40}},
       {{17, 22, 31}}},
      {"Saturation510", [](Bitmap24& b) { E::AdjustSaturation(b, 510); }, {{10, 20, 40}},
       {{0, 17, 57}}},
      {"Solorize100", [](Bitmap24& b) { E::ApplySolarize(b, 100); },
       {{100, 100, 101}, Gray(101), {0, 0, 255}, {255, 255, 0}},
       {{100, 100, 101}, Gray(154), {0, 0, 255}, {0, 0, 255}}},
      {"Posterize64", [](Bitmap24& b) { E::ApplyPosterize(b, 64); }, {{200, 0, 255}},
       {{224, 32, 224}}},
      {"Posterize200", [](Bitmap24& b) { E::ApplyPosterize(b, 200); }, {{255, 100, 199}},
       {{255, 100, 100}}},
      {"Posterize0", [](Bitmap24& b) { E::ApplyPosterize(b, 0); }, {{1, 2, 3}}, {{1, 2, 3}}},
      {"Channel-Blue", [](Bitmap24& b) { E::FilterChannels(b, 1); }, {{10, 20, 30}},
       {{10, 0, 0}}},
      {"Channel-Green", [](Bitmap24& b) { E::FilterChannels(b, 2); }, {{10, 20, 30}},
       {{0, 20, 0}}},
      {"Channel-Red", [](Bitmap24& b) { E::FilterChannels(b, 3); }, {{10, 20, 30}},
       {{0, 0, 30}}},
      {"RemoveChannel-Red", [](Bitmap24& b) { E::FilterChannels(b, 4); }, {{10, 20, 30}},
       {{10, 20, 0}}},
      // Kind 5 clears green, kind 6 blue, whatever their step names say.
      {"RemoveChannel-Blue", [](Bitmap24& b) { E::FilterChannels(b, 5); }, {{10, 20, 30}},
       {{10, 0, 30}}},
      {"RemoveChannel-Green", [](Bitmap24& b) { E::FilterChannels(b, 6); }, {{10, 20, 30}},
       {{0, 20, 30}}},
      {"ChannelKind0", [](Bitmap24& b) { E::FilterChannels(b, 0); }, {{10, 20, 30}},
       {{10, 20, 30}}},
      {"ChannelKind7", [](Bitmap24& b) { E::FilterChannels(b, 7); }, {{10, 20, 30}},
       {{10, 20, 30}}},
      {"RemoveGrayRange", [](Bitmap24& b) { E::RemoveGrayRange(b, 50, 100); },
       {{49, 1, 1}, {50, 1, 1}, {100, 2, 2}, {101, 3, 3}},
       {{49, 1, 1}, Gray(0), Gray(0), {101, 3, 3}}},
      {"RemoveGrayRangeReversed", [](Bitmap24& b) { E::RemoveGrayRange(b, 100, 50); },
       {{70, 1, 1}}, {{70, 1, 1}}},
      // Passes: mean 120, 145, 151, 152, 153, 153; 20 is lifted, 10 is below n.
      {"BackgroundRestrain15", [](Bitmap24& b) { E::RestrainBackground(b, 15); },
       {{10, 1, 2}, {20, 3, 4}, {200, 5, 6}, {250, 7, 8}},
       {{10, 1, 2}, Gray(153), {200, 5, 6}, {250, 7, 8}}},
  };
  return cases;
}

TEST(PointFilters, HandComputedPixels) {
  for (const auto& c : Cases()) {
    Bitmap24 bmp = Row(c.in);
    c.op(bmp);
    EXPECT_EQ(Text(Pixels(bmp)), Text(c.out)) << c.name;
  }
}

// The same filters on a 2-row image with an odd width: padding between rows
// must neither be processed as pixels nor shift the second row.
TEST(PointFilters, RowsAreIndependentOfPadding) {
  for (const auto& c : Cases()) {
    if (c.in.size() != 1) continue;
    Bitmap24 bmp(1, 2);
    for (int y = 0; y < 2; ++y)
      for (int k = 0; k < 3; ++k) bmp.ScanLine(y)[k] = uint8_t(c.in[0][k]);
    c.op(bmp);
    EXPECT_EQ(Text(Pixels(bmp)), Text({c.out[0], c.out[0]})) << c.name;
  }
}

TEST(PointFilters, EmptyImagesAreLeftAlone) {
  for (const auto& c : Cases()) {
    Bitmap24 empty;
    c.op(empty);
    EXPECT_TRUE(empty.Empty()) << c.name;
  }
  TPicture panel;
  panel.Assign(Bitmap24(256, 50));
  Bitmap24 empty;
  TEffects::DrawHistogram(empty, panel, 20, 5000);
  EXPECT_EQ(panel.Width(), 256);
  EXPECT_EQ(panel.Height(), 50);
}

TEST(PointFilters, ClampByte) {
  EXPECT_EQ(TEffects::ClampByte(-1), 0);
  EXPECT_EQ(TEffects::ClampByte(0), 0);
  EXPECT_EQ(TEffects::ClampByte(200), 200);
  EXPECT_EQ(TEffects::ClampByte(256), 255);
  EXPECT_EQ(TEffects::ClampByte(1 << 30), 255);
}

// The background restraint as its rule reads: whole-image passes until the
// mean stops moving.
void RestrainReference(Bitmap24& bmp, uint8_t n) {
  const uint64_t count = uint64_t(bmp.Width()) * uint64_t(bmp.Height());
  int mean = 0, target;
  do {
    target = mean;
    uint64_t total = 0;
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x) {
        uint8_t* p = bmp.ScanLine(y) + x * 3;
        if (target > p[0] && p[0] >= n) p[0] = p[1] = p[2] = uint8_t(target);
        total += p[0];
      }
    mean = int((total / count) & 0xFF);
  } while (mean != target);
}

TEST(PointFilters, RestrainBackgroundMatchesPassByPassRule) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int w = 1 + int(rng() % 9), h = 1 + int(rng() % 7);
    Bitmap24 bmp(w, h);
    const int spread = 1 + int(rng() % 256);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) bmp.ScanLine(y)[x] = uint8_t(rng() % spread);
    const uint8_t n = uint8_t(rng() % 256 < 64 ? 0 : rng() % spread);
    Bitmap24 expected = bmp;
    RestrainReference(expected, n);
    TEffects::RestrainBackground(bmp, n);
    ASSERT_TRUE(bmp == expected) << "trial " << trial;
  }
}

// Over 8.4 megapixels the equalisation's cumulative count times 255 no
// longer fits 32 bits; one value over the whole image must still map to 255.
TEST(PointFilters, EqualizeNineMegapixels) {
  Bitmap24 bmp(3000, 3000);
  bmp.Fill(Bitmap24::RGB(10, 10, 10));
  bmp.SetPixel(0, 0, 0);
  TEffects::EqualizeHistogram(bmp);
  EXPECT_EQ(bmp.Pixel(0, 0), 0u);
  EXPECT_EQ(bmp.Pixel(1, 0), 0xFFFFFFu);
  EXPECT_EQ(bmp.Pixel(2999, 2999), 0xFFFFFFu);
}

// Over 16.8 megapixels of bright pixels (here 17.6) the sum of byte 0 passes 2^32: the
// mean must still be 254, and the one dark pixel is lifted to it.
TEST(PointFilters, RestrainBackgroundEighteenMegapixels) {
  Bitmap24 bmp(4200, 4200);
  bmp.Fill(0xFFFFFF);
  bmp.SetPixel(5, 7, Bitmap24::RGB(1, 2, 100));
  TEffects::RestrainBackground(bmp, 0);
  EXPECT_EQ(bmp.Pixel(5, 7), Bitmap24::RGB(254, 254, 254));
  EXPECT_EQ(bmp.Pixel(6, 7), 0xFFFFFFu);
}

uint32_t At(const TPicture& pic, int x, int y) {
  return static_cast<const TBitmapGraphic*>(pic.Graphic())->Bitmap().Pixel(x, y);
}

TEST(GrayHistogram, BarsAndCounts) {
  // 100 x 400 = 40,000 pixels: 8,000 of gray 50 and 32,000 of gray 200,
  // which the gray conversion turns into 49 and 199.
  Bitmap24 bmp(100, 400);
  bmp.Fill(Bitmap24::RGB(200, 200, 200));
  bmp.FillRect(0, 0, 100, 80, Bitmap24::RGB(50, 50, 50));
  TPicture panel;
  panel.Assign(Bitmap24(300, 100));
  TEffects::DrawHistogram(bmp, panel, 20, 100);

  EXPECT_EQ(bmp.Pixel(0, 0), Bitmap24::RGB(49, 49, 49));  // the caller's bitmap turns gray
  ASSERT_EQ(panel.Width(), 256);
  ASSERT_EQ(panel.Height(), 100);
  const uint32_t border = Bitmap24::RGB(180, 180, 180);
  const uint32_t red = 0x0000FF;
  // Gray bar: rows 80 .. 99 in gray k.
  for (int k : {0, 49, 128, 255}) {
    EXPECT_EQ(At(panel, k, 80), Bitmap24::RGB(uint8_t(k), uint8_t(k), uint8_t(k))) << k;
    EXPECT_EQ(At(panel, k, 99), Bitmap24::RGB(uint8_t(k), uint8_t(k), uint8_t(k))) << k;
  }
  // Gray 49: 100·8000 div 40000 = 20, a red line from row 79 up to row 60.
  EXPECT_EQ(At(panel, 49, 79), red);
  EXPECT_EQ(At(panel, 49, 60), red);
  EXPECT_EQ(At(panel, 49, 59), border);
  // Gray 199: 80, beyond the panel's top: red up to row 0.
  EXPECT_EQ(At(panel, 199, 79), red);
  EXPECT_EQ(At(panel, 199, 0), red);
  // Values with no pixel draw no red.
  EXPECT_EQ(At(panel, 100, 79), border);
  EXPECT_EQ(At(panel, 100, 0), border);
}

// 9 megapixels of one gray: scale 5000 times the count passes 32 bits; the
// bar is 5000 rows, taller than the panel, so red runs up to row 0.
TEST(GrayHistogram, NineMegapixels) {
  Bitmap24 bmp(3000, 3000);
  bmp.Fill(Bitmap24::RGB(60, 60, 60));
  TPicture panel;
  panel.Assign(Bitmap24(256, 300));
  TEffects::DrawHistogram(bmp, panel, 20, 5000);
  EXPECT_EQ(At(panel, 59, 279), 0x0000FFu);
  EXPECT_EQ(At(panel, 59, 0), 0x0000FFu);
  EXPECT_EQ(At(panel, 60, 0), Bitmap24::RGB(180, 180, 180));
}

}  // namespace
