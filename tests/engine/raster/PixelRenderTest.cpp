// The pixel layer's renderer: strip counts, the zone colour table, altitude
// zones painted through a viewer, hill shading, transparency, band mapping
// and the colour tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "RasterSupport.h"
#include "platform/Bitmap24.h"
#include "TiffTestSupport.h"
#include "engine/raster/grd/GisLayerGRD.h"
#include "engine/viewer/GisRegistredLayers.h"

using namespace raster_test;

namespace {

double lightness(uint32_t rrggbb) {
  double h, s, l;
  ColorToHSL(GisColorToPixel(rrggbb), h, s, l);
  return l;
}

}  // namespace

TEST(PixelRender, StripCountsFollowTheByteBudget) {
  struct Case {
    int32_t rows, cols, strips;
  } cases[] = {
      {20, 100, 1},      // fewer rows than 4 x 8
      {1000, 2000, 8},   // 6,003 x 125 = 750,375 bytes
      {1000, 4000, 16},  // 12,003 x 125 is over the budget; 12,003 x 63 is not
      {31, 50000, 1},    // one strip below 32 rows, whatever the width
      {40, 1000000, 40},  // doubling stops at the row count
  };
  for (const auto& c : cases) {
    MemGrid g(1, 1, GisExtent(0, 0, 1, 1), [](int, int) { return 0.0f; });
    g.ScreenRect = TRect{0, 0, c.cols - 1, c.rows - 1};
    g.calcRowsNr();
    EXPECT_EQ(g.StripCount, c.strips) << c.rows << " x " << c.cols;
  }
  // Alpha draws in one strip.
  MemGrid a(1, 1, GisExtent(0, 0, 1, 1), [](int, int) { return 0.0f; });
  a.HasAlpha = true;
  a.ScreenRect = TRect{0, 0, 1999, 999};
  a.calcRowsNr();
  EXPECT_EQ(a.StripCount, 1);
}

TEST(PixelRender, PaintingReadsOneViewPerStrip) {
  struct Case {
    int32_t w, h, strips;
  } cases[] = {{100, 20, 1}, {2000, 1000, 8}, {4000, 1000, 16}};
  for (const auto& c : cases) {
    BitmapViewer b(c.w, c.h);
    auto* g = new MemGrid(c.w / 10, c.h / 10, GisExtent(0, 0, c.w, c.h),
                          [](int x, int) { return float(x); });
    b.v->Add(g);
    b.v->FullExtent();
    g->views = 0;
    b.v->PaintFull();
    EXPECT_TRUE(g->DrawResult);
    EXPECT_EQ(g->StripCount, c.strips) << c.w << " x " << c.h;
    EXPECT_EQ(g->views, c.strips);
    // Strips cover the picture without gaps: the mid grey of the ramp
    // everywhere (no zones, a range of values).
    for (int y = 0; y < c.h; y += 7) ASSERT_EQ(b.at(c.w / 2, y), 0x808080u) << y;
  }
}

// A source that says its view is never complete (a decoder that refuses
// it without saying so) is drawn with what it has, on the screen and in a
// print alike: each strip's view is asked for a few times, not for ever.
// The double gives up by itself long after, so a loop without a bound
// fails here instead of hanging.
TEST(PixelRender, AViewThatNeverCompletesIsAskedForAFewTimes) {
  struct NeverComplete : MemGrid {
    using MemGrid::MemGrid;
    void getAsyncState(bool& interrupted, bool& complete, bool& pending) override {
      complete = false;
      pending = true;
      if (views > 100000) interrupted = true;
    }
  };
  for (const bool print : {false, true}) {
    SCOPED_TRACE(print ? "print" : "screen");
    BitmapViewer b(2000, 1000);
    auto* g = new NeverComplete(200, 100, GisExtent(0, 0, 2000, 1000), [](int x, int) { return float(x); });
    b.v->Add(g);
    b.v->FullExtent();
    g->views = 0;
    if (print) {
      TGIS_Bitmap page;
      page.setImage(gdi::Image(2000, 1000));
      b.v->PrintBmp(&page);
    } else {
      b.v->PaintFull();
      EXPECT_EQ(b.at(1000, 500), 0x808080u);
    }
    EXPECT_GT(g->views, 0);
    EXPECT_LE(g->views, 8 * 8) << "strips of " << g->StripCount;
  }
}

TEST(PixelRender, StripRectanglesHalveTheRange) {
  MemGrid g(1, 1, GisExtent(0, 0, 1, 1), [](int, int) { return 0.0f; });
  g.StripCount = 4;
  const TRect r{0, 0, 9, 99};
  const int32_t tops[] = {0, 25, 49, 74}, bottoms[] = {25, 50, 74, 99};
  for (int s = 0; s < 4; ++s) {
    TRect t = g.stripRect(r, s);
    EXPECT_EQ(t.Top, tops[s]) << s;
    EXPECT_EQ(t.Bottom, bottoms[s]) << s;
  }
}

TEST(PixelRender, ZonesTakeTheFirstMatchAndTheEnds) {
  BitmapViewer b(10, 10);
  auto* g = new MemGrid(2, 2, GisExtent(0, 0, 10, 10), [](int x, int) { return float(x * 100); });
  b.v->Add(g);
  g->pixel().getAltitudeMapZones().Add("0,100,$0000FF");
  g->pixel().getAltitudeMapZones().Add("100,200,$00FF00");
  g->setupParams();
  struct Case {
    double v;
    uint32_t pixel;
  } cases[] = {{100, 0xFF0000}, {150, 0x00FF00}, {300, 0x00FF00}, {-5, 0xFF0000},
               {200, 0x00FF00}, {0, 0xFF0000},   {NAN, 0xFF0000}};
  for (const auto& c : cases) EXPECT_EQ(g->getColorRamp(c.v), c.pixel) << c.v;
}

TEST(PixelRender, ZoneTableAgreesWithAScanOfTheZones) {
  // Overlapping, unordered and open zones; the table must give the colour a
  // first-match scan gives, at bounds and between them.
  BitmapViewer b(10, 10);
  auto* g = new MemGrid(2, 2, GisExtent(0, 0, 10, 10), [](int x, int) { return float(x); });
  b.v->Add(g);
  std::mt19937 rnd(7);
  std::uniform_int_distribution<int> pick(-50, 50);
  for (int i = 0; i < 40; ++i) {
    int lo = pick(rnd), hi = pick(rnd);
    if (lo > hi) std::swap(lo, hi);
    g->pixel().getAltitudeMapZones().Add(std::to_string(lo) + "," + std::to_string(hi) + "," +
                                         std::to_string(i * 40000 + 17) + ",label " +
                                         std::to_string(i));
  }
  g->pixel().getAltitudeMapZones().Add("x,5,$123456");  // an unreadable min
  g->setupParams();
  ASSERT_TRUE(g->ZonesActive);
  auto scan = [&](double v) -> uint32_t {
    const auto& zs = g->AltitudeZones;
    for (const auto& z : zs)
      if (z.MinValue <= v && v <= z.MaxValue) return GisColorToPixel(z.Color);
    if (v >= zs.back().MaxValue) return GisColorToPixel(zs.back().Color);
    return GisColorToPixel(zs.front().Color);
  };
  for (double v = -60; v <= 60; v += 0.25) ASSERT_EQ(g->getColorRamp(v), scan(v)) << v;
}

TEST(PixelRender, ZoneLinePaintsItsColour) {
  BitmapViewer b(100, 100);
  // Left half 12, right half 20.
  auto* g = new MemGrid(10, 10, GisExtent(0, 0, 100, 100),
                        [](int x, int) { return x < 5 ? 12.0f : 20.0f; });
  b.v->Add(g);
  g->pixel().getAltitudeMapZones().Add("12,12,$007FFF,Ponto12");
  g->pixel().getAltitudeMapZones().Add("13,30,$FF0000,\"Ponto, 20\"");
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_EQ(b.at(20, 50), 0xFF7F00u);  // $007FFF is a TColor: red FF, green 7F
  EXPECT_EQ(b.at(80, 50), 0x0000FFu);
  EXPECT_EQ(b.at(2, 2), 0xFF7F00u);
  EXPECT_EQ(b.at(97, 97), 0x0000FFu);
}

TEST(PixelRender, FlatGroundShadesAtTheBaseLightness) {
  BitmapViewer b(60, 40);
  auto* g = new MemGrid(30, 20, GisExtent(0, 0, 60, 40), [](int, int) { return 50.0f; });
  b.v->Add(g);
  g->pixel().getAltitudeMapZones().Add("0,100,$0000FF");
  g->pixel().setGridShadow(true);
  b.v->setFullPaint(true);
  b.v->FullExtent();
  b.v->PaintFull();
  // Red at lightness 0.5 shows at 0.4: (204, 0, 0).
  for (int y = 0; y < 40; y += 3)
    for (int x = 0; x < 60; x += 3) ASSERT_EQ(b.at(x, y), 0xCC0000u) << x << "," << y;
  EXPECT_NEAR(lightness(b.at(30, 20)), 0.4, 1.0 / 255);
}

TEST(PixelRender, SlopesBrightenRisingAndDarkenFallingGround) {
  BitmapViewer b(10, 10);
  auto* g = new MemGrid(4, 1, GisExtent(0, 0, 1000, 250), [](int x, int) { return float(x); });
  b.v->Add(g);
  b.v->setFullPaint(true);
  g->pixel().getAltitudeMapZones().Add("-1000,1000,$0000FF");
  g->pixel().setGridShadow(true);
  g->setupParams();
  g->resetShadow();
  ASSERT_TRUE(g->ShadowActive);
  ASSERT_DOUBLE_EQ(g->ShadowFactor, 250);  // 1000 units wide: metres
  // The first pixel of a row is flat; the second stores slope 0; then the
  // smoothed slope 1/3 x 100.
  EXPECT_NEAR(lightness(g->getColorRamp(0)), 0.4, 1.0 / 255);
  EXPECT_NEAR(lightness(g->getColorRamp(100)), 0.4, 1.0 / 255);
  const double a = std::atan2(100.0 / 3, 250.0) * 180 / M_PI / 90;
  EXPECT_NEAR(lightness(g->getColorRamp(200)), (a + 0.8) * 0.5, 1.0 / 255);
  g->resetShadow();
  g->getColorRamp(200);
  g->getColorRamp(100);
  const double f = -std::atan2(100.0 / 3, 250.0) * 180 / M_PI / 90 * 1.5;
  EXPECT_NEAR(lightness(g->getColorRamp(0)), (f + 0.8) * 0.5, 1.0 / 255);
  // No-data breaks the slope: the next value is flat again.
  g->resetShadow();
  g->getColorRamp(0);
  g->getColorRamp(100);
  g->getColorRamp(g->NoDataValue);
  EXPECT_NEAR(lightness(g->getColorRamp(100)), 0.4, 1.0 / 255);
}

TEST(PixelRender, NoDataAndTransparentZonesLeaveTheBackground) {
  BitmapViewer b(100, 100, 0x00FF00);  // green background
  // Column blocks: no-data, 12 (orange, made transparent), 20 (blue).
  auto* g = new MemGrid(30, 10, GisExtent(0, 0, 100, 100), [](int x, int) {
    return x < 10 ? 32768.0f : x < 20 ? 12.0f : 20.0f;
  });
  b.v->Add(g);
  g->pixel().getAltitudeMapZones().Add("12,12,$007FFF");
  g->pixel().getAltitudeMapZones().Add("13,30,$FF0000");
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_EQ(b.at(15, 50), 0x00FF00u);  // no-data
  EXPECT_EQ(b.at(50, 50), 0xFF7F00u);
  EXPECT_EQ(b.at(85, 50), 0x0000FFu);
  // Transparent zones are pixel order: $FF7F00 is the orange above.
  g->pixel().getTransparentZones().Add("$FF7F00,$FF7F00");
  b.v->PaintFull();
  EXPECT_EQ(b.at(15, 50), 0x00FF00u);
  EXPECT_EQ(b.at(50, 50), 0x00FF00u);
  EXPECT_EQ(b.at(85, 50), 0x0000FFu);
}

TEST(PixelRender, TransparentZoneFromSafeBlackAlsoTakesPureBlack) {
  BitmapViewer b(10, 10);
  auto* im = new MemImage(2, 2, [](int, int) { return 0x808080u; });
  b.v->Add(im);
  im->getPixelParams()->getPixel()->getTransparentZones().Add("$010101,$202020");
  im->setupParams();
  EXPECT_TRUE(im->TransparencyActive);
  EXPECT_TRUE(im->MaskRed[0] && im->MaskGreen[0] && im->MaskBlue[0]);
  EXPECT_TRUE(im->MaskRed[0x20] && im->MaskGreen[0x10]);
  EXPECT_FALSE(im->MaskRed[0x21]);
}

TEST(PixelRender, BandsMapOutputBytes) {
  BitmapViewer b(20, 20);
  auto* im = new MemImage(2, 2, [](int, int) { return 0x102030u; });  // R 10, G 20, B 30
  b.v->Add(im);
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_EQ(b.at(10, 10), 0x102030u);
  auto& p = *im->getPixelParams()->getPixel();
  p.setRedBand(3);
  p.setGreenBand(2);
  p.setBlueBand(1);
  b.v->PaintFull();
  EXPECT_EQ(b.at(10, 10), 0x302010u);  // first and third bytes exchanged
  // A band above the count is remembered but not applied.
  p.setRedBand(5);
  im->setupParams();
  EXPECT_EQ(im->LastRedBand, 5);
  EXPECT_EQ(im->BandMap[0], 2);
}

TEST(PixelRender, ImagesNeverShowPureBlack) {
  BitmapViewer b(20, 20);
  b.v->Add(new MemImage(2, 2, [](int, int) { return 0u; }));
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_EQ(b.at(10, 10), 0x010101u);
}

// The drawing's tables are made on their first change: until then each
// reads as its starting value (the correction and band tables each level
// to itself, the others zero), a change touches only that entry, a copy
// is a table of its own, and a copy of a table never made, or a reset,
// brings the starting value back.
TEST(PixelRender, ColourTablesReadAsStartedUntilChanged) {
  TGIS_PixelTable<TGIS_ChannelTable, TGIS_PixelTableIdentity> t;
  const auto& ct = t;
  EXPECT_FALSE(t.made());
  for (size_t i : {0u, 7u, 255u})
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(ct[i][k], i);
  EXPECT_FALSE(t.made());  // reading makes nothing
  t[7][1] = 200;
  EXPECT_TRUE(t.made());
  EXPECT_EQ(ct[7][1], 200);
  EXPECT_EQ(ct[7][0], 7);
  EXPECT_EQ(ct[8][1], 8);
  auto u = t;
  u[7][1] = 1;
  EXPECT_EQ(ct[7][1], 200);
  EXPECT_EQ(u.view()[7][1], 1);
  u = TGIS_PixelTable<TGIS_ChannelTable, TGIS_PixelTableIdentity>();
  EXPECT_FALSE(u.made());
  EXPECT_EQ(u.view()[7][1], 7);
  t.reset();
  EXPECT_EQ(ct[7][1], 7);
  TGIS_PixelTable<std::array<int32_t, 256>> h;
  int64_t sum = 0;
  for (int32_t v : std::as_const(h)) sum += v;
  EXPECT_EQ(sum, 0);
  h.fill(3);
  ++h[4];
  EXPECT_EQ(h.view()[4], 4);
  EXPECT_EQ(h.view()[5], 3);

  // Through a layer: an inverted drawing makes the correction table; the
  // parameters again without inversion, and a copy from a layer whose table
  // was never changed, read each level as itself again, in the values and
  // the drawing.
  BitmapViewer b(4, 4);
  auto* im = new MemImage(2, 2, [](int, int) { return 0x503010u; });
  b.v->Add(im);
  b.v->FullExtent();
  im->getPixelParams()->getPixel()->setInversion(true);
  im->setupParams();
  EXPECT_TRUE(im->CorrectionTable.made());
  EXPECT_EQ(im->CorrectionTable.view()[0x10][0], 0xEF);
  std::vector<float> line(2);
  ASSERT_EQ(im->getNativeLine(line, 0, 0, 2), 2);
  EXPECT_EQ(line[0], float(0x10));  // values are never corrected
  MemImage plain(2, 2, [](int, int) { return 0x503010u; });
  plain.Open();
  EXPECT_FALSE(plain.CorrectionTable.made());
  MemImage copy(1, 1, [](int, int) { return 0u; });
  copy.getPixelParams()->getPixel()->setInversion(true);
  copy.Open();
  ASSERT_TRUE(copy.CorrectionTable.made());
  copy.ImportLayer(plain, plain.Extent, 2, 2);
  EXPECT_EQ(copy.CorrectionTable.view()[0x10][0], 0x10);
  im->getPixelParams()->getPixel()->setInversion(false);
  im->setupParams();
  EXPECT_EQ(im->CorrectionTable.view()[0x10][0], 0x10);
  b.v->PaintFull();
  EXPECT_EQ(b.at(1, 1), 0x503010u);
  // The band table: a channel cleared and set again maps each level to itself.
  im->resetBandRgbCB(1);
  EXPECT_EQ(im->BandLookup.view()[9][1], 0);
  im->setBandRgbCB(1);
  EXPECT_EQ(im->BandLookup.view()[9][1], 9);
  EXPECT_EQ(im->BandLookup.view()[9][0], 9);
}

TEST(PixelRender, BrightnessAndContrastTables) {
  BitmapViewer b(10, 10);
  auto* im = new MemImage(2, 2, [](int, int) { return 0u; });
  b.v->Add(im);
  auto& p = *im->getPixelParams()->getPixel();
  p.setBrightness(100);
  im->setupParams();
  EXPECT_EQ(im->CorrectionTable[200][0], 255);
  EXPECT_EQ(im->CorrectionTable[0][2], 255);
  p.setBrightness(0);
  p.setContrast(100);
  im->setupParams();
  EXPECT_EQ(im->CorrectionTable[0][1], 1);  // never 0
  EXPECT_EQ(im->CorrectionTable[255][1], 255);
  p.setContrast(0);
  p.setInversion(true);
  im->setupParams();
  EXPECT_EQ(im->CorrectionTable[10][0], 245);
}

TEST(PixelRender, GridsShareTheirZRange) {
  BitmapViewer b(10, 10);
  auto* g1 = new MemGrid(2, 1, GisExtent(0, 0, 10, 10), [](int x, int) { return x ? 100.f : 0.f; });
  auto* g2 = new MemGrid(2, 1, GisExtent(0, 0, 10, 10), [](int x, int) { return x ? 500.f : 50.f; });
  g2->Name = "grid2";
  b.v->Add(g1);
  b.v->Add(g2);  // the viewer attaches it: the ranges are shared
  EXPECT_EQ(g1->MinZ, 0);
  EXPECT_EQ(g2->MinZ, 0);
  EXPECT_EQ(g1->MaxZ, 500);
  EXPECT_EQ(g2->MaxZ, 500);
}

TEST(PixelRender, OneBitRowsStartAtTheRequestedPixel) {
  // get1BLine at byte offset 3 x 5 reads the sixth pixel: bit mask 4.
  struct OneBit : public TGIS_LayerPixel {
    int32_t getLine(uint8_t* buf, int32_t, int32_t offset, int32_t bytes) override {
      for (int32_t i = 0; i < bytes; ++i) buf[i] = offset + i == 0 ? 0x04 : 0;
      return bytes;
    }
  } l;
  l.BitsPerPixel = 1;
  l.Palette[0] = {0, 0, 0, 0};
  l.Palette[1] = {255, 255, 255, 0};
  l.setUpInternal();
  uint8_t out[9] = {};
  EXPECT_EQ(l.get1BLine(out, 0, 15, 9), 9);
  EXPECT_EQ(out[0], 255);  // pixel 5: bit 2 of byte 0
  EXPECT_EQ(out[3], 0);
}

TEST(PixelRender, ReducedGridsColourOnlyShownPixelsAlike) {
  // Zoomed out, a grid row colours only the pixels shown; the shading state
  // still walks every cell, so the picture equals the plain path's.
  auto paint = [](bool plain) {
    BitmapViewer b(97, 31);
    auto* g = new MemGrid(1000, 300, GisExtent(0, 0, 1000, 300), [](int x, int y) {
      return (x * 7 + y * 3) % 50 == 0 ? 32768.0f : float(std::sin(x / 13.0) * 300 + y);
    });
    g->PlainRowPath = plain;
    b.v->Add(g);
    g->pixel().getAltitudeMapZones().Add("-1000,0,$0000FF");
    g->pixel().getAltitudeMapZones().Add("0,1000,$00C000");
    g->pixel().setGridShadow(true);
    b.v->setFullPaint(true);
    b.v->FullExtent();
    b.v->PaintFull();
    return b.bmp.getImage();
  };
  const gdi::Image fast = paint(false), plain = paint(true);
  ASSERT_EQ(fast.Pixels.size(), plain.Pixels.size());
  int differ = 0, shaded = 0;
  for (size_t i = 0; i < fast.Pixels.size(); ++i) {
    differ += fast.Pixels[i] != plain.Pixels[i];
    shaded += (plain.Pixels[i] & 0xFFFFFF) != 0xCC0000 && (plain.Pixels[i] & 0xFFFFFF) != 0xFFFFFF;
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(shaded, 100);  // the slopes show
}

TEST(PixelRender, PreparedHueRampsEqualHslToColor) {
  struct Exposed : TGIS_LayerPixel {
    using TGIS_LayerPixel::HslRamp;
  };
  std::mt19937 rnd(11);
  std::uniform_int_distribution<uint32_t> colour(0, 0xFFFFFF);
  std::uniform_real_distribution<double> light(-0.1, 1.2);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t c = i < 8 ? uint32_t(i % 2 ? 0xFFFFFF : 0) + uint32_t(i) : colour(rnd);
    double h, s, l;
    ColorToHSL(c, h, s, l);
    Exposed::HslRamp r;
    r.prepare(h, s);
    for (int k = 0; k < 5; ++k) {
      const double x = light(rnd);
      ASSERT_EQ(r.at(x), GisColorToPixel(GisSafeColor(HSLToColor(h, s, x)))) << c << " " << x;
    }
    // Channels that fall on a half level (a grey of lightness one half is
    // level 127.5) round to the even level, as the library does.
    for (const double x : {0.5, 0.25, 0.75, 1.0 / 510, 0.0, 1.0})
      ASSERT_EQ(r.at(x), GisColorToPixel(GisSafeColor(HSLToColor(h, s, x)))) << c << " " << x;
  }
}

TEST(PixelRender, MapZonesAndGrayScale) {
  // Left pixel column 0x102030, right 0x646464 (grey 100).
  struct Case {
    const char* what;
    std::function<void(TGIS_ParamsPixel&)> set;
    uint32_t left, right;
  } cases[] = {
      {"none", [](TGIS_ParamsPixel&) {}, 0x102030, 0x646464},
      // 0 reads as the safe black (1): levels 1..255 run from 255 down to 1.
      {"red map inverts red",
       [](TGIS_ParamsPixel& p) { p.getRedMapZones().Add("0,255,255,0"); }, 0xF02030, 0x9C6464},
      {"blue map with three numbers is constant",
       [](TGIS_ParamsPixel& p) { p.getBlueMapZones().Add("0,255,$80"); }, 0x102080, 0x646480},
      {"gray scale", [](TGIS_ParamsPixel& p) { p.setGrayScale(true); }, 0x1C1C1C, 0x646464},
      // Each channel is corrected (inverted) before its gray weight:
      // 0.35 x 239 + 0.45 x 223 + 0.2 x 207 truncated per term is 224.
      {"gray scale of inverted levels",
       [](TGIS_ParamsPixel& p) {
         p.setGrayScale(true);
         p.setInversion(true);
       },
       0xE0E0E0, 0x9A9A9A},
      {"gray map",
       [](TGIS_ParamsPixel& p) {
         p.setGrayScale(true);
         p.getGrayMapZones().Add("90,110,$0000FF,$0000FF");
       },
       0x1C1C1C, 0x0000FF},
      {"full colour zone, pixel order",
       [](TGIS_ParamsPixel& p) { p.getFullRGBMapZones().Add("$102030,$102030,$FF0000"); },
       0xFF0000, 0x646464},
      {"full colour zone, BGR numbers",
       [](TGIS_ParamsPixel& p) { p.getFullRGBMapZones().Add("$302010,$302010,$0000FF,BGR"); },
       0xFF0000, 0x646464},
      {"full colour zone, triples",
       [](TGIS_ParamsPixel& p) { p.getFullRGBMapZones().Add("16:32:48,16:32:48,0:255:0"); },
       0x00FF00, 0x646464},
  };
  for (const auto& c : cases) {
    BitmapViewer b(20, 20);
    auto* im = new MemImage(2, 2, [](int x, int) { return x ? 0x646464u : 0x102030u; });
    b.v->Add(im);
    c.set(*im->getPixelParams()->getPixel());
    b.v->FullExtent();
    b.v->PaintFull();
    EXPECT_EQ(b.at(4, 10), c.left) << c.what;
    EXPECT_EQ(b.at(15, 10), c.right) << c.what;
  }
}

TEST(PixelRender, HistogramCountsAndEqualizes) {
  BitmapViewer b(20, 20);
  // A quarter dark (0x202020), the rest light (0xC0C0C0).
  auto* im = new MemImage(40, 40, [](int x, int y) { return x < 20 && y < 20 ? 0x202020u : 0xC0C0C0u; });
  b.v->Add(im);
  im->getPixelParams()->getPixel()->setHistogram(true);
  im->setupParams();
  ASSERT_TRUE(im->HistogramReady);
  ASSERT_TRUE(im->HistogramEqualized);
  const int64_t total = int64_t(im->HistogramRed[0x20]) + im->HistogramRed[0xC0];
  EXPECT_EQ(total, 40 * 40);  // 200 rows asked, at most the height
  EXPECT_NEAR(double(im->HistogramRed[0x20]) / double(total), 0.25, 0.01);
  // Dark levels spread towards the bottom, light ones towards the top.
  EXPECT_LT(im->CorrectionTable[0x20][0], 64);
  EXPECT_GT(im->CorrectionTable[0xC0][0], 128);
}

TEST(PixelRender, AlphaRowsBlendIntoTheBitmap) {
  struct Alpha : public MemImage {
    using MemImage::MemImage;
    int32_t getAlphaLine(uint8_t* buf, int32_t, int32_t first, int32_t count) override {
      for (int32_t i = 0; i < count; ++i) buf[i] = (first + i) < 1 ? 0 : (first + i) < 2 ? 128 : 255;
      return count;
    }
  };
  BitmapViewer b(30, 10, 0xFFFFFF);
  auto* im = new Alpha(3, 1, [](int, int) { return 0x0000FEu; });  // blue
  im->HasAlpha = true;
  b.v->Add(im);
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_EQ(im->StripCount, 1);
  EXPECT_EQ(b.at(4, 5), 0xFFFFFFu);   // alpha 0: the background
  EXPECT_EQ(b.at(15, 5), 0x7F7FFEu);  // (255 x 127 + 128 x 0) div 255 = 127; blue 254
  EXPECT_EQ(b.at(25, 5), 0x0000FEu);
}

TEST(PixelRender, OneBlockDrawingForTileStores) {
  BitmapViewer b(100, 100, 0xFFFFFF);
  auto* im = new MemImage(10, 10, [](int, int) { return 0x00FF00u; });
  b.v->Add(im);
  b.v->FullExtent();
  bool drawn = false;
  im->OnPaintLayer = [&](TObject*, TGIS_LayerAbstract*) {
    // The whole image into the lower-left quarter of the map, framed.
    drawn = im->drawInternalPS(GisExtent(im->Extent.XMin, im->Extent.YMin,
                                         (im->Extent.XMin + im->Extent.XMax) / 2,
                                         (im->Extent.YMin + im->Extent.YMax) / 2),
                               true);
  };
  b.v->PaintFull();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(b.at(25, 75), 0x00FF00u);
  EXPECT_EQ(b.at(75, 25), 0xFFFFFFu);
  EXPECT_EQ(b.at(25, im->ScreenRect.Top), 0x00FFFFu);  // the frame, $FFFF00 as a TColor
}

TEST(PixelRender, ReducedOneBitImagesKeepDarkPixels) {
  // A white 1-bit image with one black column in every 10: reduced ten
  // times, each output pixel covers one black source pixel and stays black.
  struct OneBit : public TGIS_LayerPixel {
    OneBit() {
      Name = "bits";
      UseConfig = false;
    }
    void setUp() override {
      BitWidth = 1000;
      BitHeight = 10;
      BitsPerPixel = 1;
      Palette[0] = {0, 0, 0, 0};
      Palette[1] = {255, 255, 255, 0};
      TGIS_LayerPixel::setUp();
    }
    int32_t getLine(uint8_t* buf, int32_t, int32_t offset, int32_t bytes) override {
      for (int32_t i = 0; i < bytes; ++i) {
        uint8_t v = 0;
        for (int bit = 0; bit < 8; ++bit)
          if (((offset + i) * 8 + bit) % 10 != 3) v |= uint8_t(128 >> bit);
        buf[i] = v;
      }
      return bytes;
    }
  };
  BitmapViewer b(100, 10, 0x0000FF);
  b.v->Add(new OneBit);
  b.v->FullExtent();
  b.v->PaintFull();
  int dark = 0;
  for (int x = 0; x < 100; ++x) dark += b.at(x, 5) == 0x010101u;  // safe black
  EXPECT_GE(dark, 95);
}

TEST(PixelRender, HostileZoneLinesDoNotBreakDrawing) {
  BitmapViewer b(50, 50);
  auto* g = new MemGrid(5, 5, GisExtent(0, 0, 50, 50), [](int x, int) { return float(x); });
  b.v->Add(g);
  auto& p = g->pixel();
  const char* lines[] = {"",          ",,,",        "\"unbalanced,1,2", "nan,inf,$FF",
                         "1e400,-1e400,red", "3,1,$00FF00",  "1,2,3,4,5,6,7", "$,$,$"};
  for (const char* l : lines) {
    p.getAltitudeMapZones().Add(l);
    p.getTransparentZones().Add(l);
    p.getRedMapZones().Add(l);
    p.getGrayMapZones().Add(l);
    p.getFullRGBMapZones().Add(l);
  }
  for (int i = 0; i < 10000; ++i) p.getAltitudeMapZones().Add(std::to_string(i) + "," + std::to_string(i + 1) + ",$0000FF");
  p.setGridShadow(true);
  b.v->setFullPaint(true);
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_TRUE(g->DrawResult);
  EXPECT_EQ(g->AltitudeZones.size(), 10008u);
}

TEST(PixelRender, AnInterruptionStopsAfterTheStripInHand) {
  struct Interrupting : public MemGrid {
    using MemGrid::MemGrid;
    void setFileView(const TRect& r) override {
      MemGrid::setFileView(r);
      if (views == 2) Viewer->Interrupt();
    }
  };
  BitmapViewer b(2000, 1000);
  auto* g = new Interrupting(200, 100, GisExtent(0, 0, 2000, 1000), [](int x, int) { return float(x); });
  b.v->Add(g);
  b.v->FullExtent();
  g->views = 0;
  b.v->PaintFull();
  EXPECT_EQ(g->StripCount, 8);
  EXPECT_EQ(g->views, 2);  // the second strip is drawn, no third is read
}

TEST(PixelRender, LayersRestAfterOpeningAndRemoteOnesAfterDrawing) {
  struct Counting : public MemGrid {
    using MemGrid::MemGrid;
    void Dormant() override {
      MemGrid::Dormant();
      ++dormants;
    }
    int dormants = 0;
  };
  BitmapViewer b(40, 40);
  auto* g1 = new Counting(4, 4, GisExtent(0, 0, 40, 40), [](int, int) { return 1.0f; });
  b.v->Add(g1);
  const int before = g1->dormants;
  auto* g2 = new Counting(4, 4, GisExtent(0, 0, 40, 40), [](int, int) { return 1.0f; });
  g2->Name = "second";
  b.v->Add(g2);
  EXPECT_GT(g1->dormants, before);  // opening another raster rests the first
  g2->IsRemote = true;
  const int drawn = g2->dormants;
  b.v->FullExtent();
  b.v->PaintFull();
  EXPECT_GT(g2->dormants, drawn);
}

TEST(PixelRender, ZoneTableKeepsFirstMatchWithManyZones) {
  auto scanOf = [](const std::vector<TGIS_AltitudeZone>& zs, double v) -> uint32_t {
    for (const auto& z : zs)
      if (z.MinValue <= v && v <= z.MaxValue) return GisColorToPixel(z.Color);
    if (v >= zs.back().MaxValue) return GisColorToPixel(zs.back().Color);
    return GisColorToPixel(zs.front().Color);
  };
  // One zone per 16-bit value, as the application writes them, followed
  // by wide, nested and reversed zones.
  BitmapViewer b(10, 10);
  auto* g = new MemGrid(2, 2, GisExtent(0, 0, 10, 10), [](int x, int) { return float(x); });
  b.v->Add(g);
  auto& zones = g->pixel().getAltitudeMapZones();
  std::vector<std::string> lines;
  for (int i = 0; i < 65536; i += 2)
    lines.push_back(std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i * 97 % 0xFFFFFF));
  lines.push_back("-1e30,1e30,$00FF00");
  lines.push_back("100.5,99.5,$FF0000");
  lines.push_back("70000.25,70001.75,$0000FF");
  zones.Assign(lines);
  g->setupParams();
  std::mt19937 rnd(3);
  std::uniform_real_distribution<double> value(-100, 70100);
  for (int i = 0; i < 2000; ++i) {
    const double v = i % 2 ? std::round(value(rnd)) : value(rnd);
    ASSERT_EQ(g->getColorRamp(v), scanOf(g->AltitudeZones, v)) << v;
  }
  for (double v : {-1e31, 1e31, 70000.25, 70001.75, 70001.8, 65534.0, 65535.0})
    EXPECT_EQ(g->getColorRamp(v), scanOf(g->AltitudeZones, v)) << v;
}

// Zoomed in to one and two screen pixels per cell, each cell paints the
// screen pixels whose centres lie over it: no column is shifted and a void
// cell leaves the background, not a neighbour's colour.
TEST(PixelRender, SmallZoomsPaintEachCellInItsOwnPixels) {
  const uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF};
  for (const auto& [scale, pan] : {std::pair{1, false}, {2, false}, {3, false}, {2, true}, {3, true}}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale << (pan ? " panned" : ""));
    const int cols = 10;
    BitmapViewer b(cols * scale, 2 * scale);
    // Column x holds x % 5; column 6 is void.
    // Panned views need cells beyond the view's right edge.
    const int cells = pan ? cols + 2 : cols;
    auto* g = new MemGrid(cells, 2, GisExtent(0, 0, cells, 2),
                          [](int x, int) { return x == 6 ? 32768.0f : float(x % 5); });
    b.v->Add(g);
    for (int i = 0; i < 5; ++i) {
      const uint32_t c = colours[i];
      // Zones take TColor ($BBGGRR).
      const uint32_t tc = (c & 0xFF) << 16 | (c & 0xFF00) | c >> 16;
      g->pixel().getAltitudeMapZones().Add(std::to_string(i) + "," + std::to_string(i) + "," +
                                           std::to_string(tc));
    }
    g->pixel().setGridShadow(false);
    b.v->FullExtent();
    // Panned by one screen pixel: the first cell shows in one pixel fewer.
    if (pan) b.v->setVisibleExtent(GisExtent(1.0 / scale, 0, cols + 1.0 / scale, 2));
    b.v->PaintFull();
    std::string got, want;
    for (int x = 0; x < cols * scale; ++x) {
      const int cell = (x + (pan ? 1 : 0)) / scale;
      want += cell == 6 ? '.' : char('0' + cell % 5);
      const uint32_t p = b.at(x, scale);
      char c = p == 0xFFFFFF ? '.' : '?';
      for (int i = 0; i < 5; ++i)
        if (p == colours[i]) c = char('0' + i);
      got += c;
    }
    EXPECT_EQ(got, want);
  }
}

TEST(PixelRender, ShownCellsOnlyEqualThePlainWalkInEveryGridReader) {
  // Zoomed out, the readers of grid values (in memory, float files, GeoTIFF
  // grids of floats and of 16-bit integers) colour only the cells a screen
  // pixel shows and walk the shading over the others: the picture must be
  // the plain walk's, with void cells, not-a-number cells, a flat plateau,
  // the grid's edges inside the view and one-cell-wide views of a row.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pixel_render_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path d;
    ~Cleanup() { std::error_code e; fs::remove_all(d, e); }
  } cleanup{dir};
  constexpr int32_t W = 1000, H = 300;
  // The terrain with voids (the reader's void value) and a plateau; NaN
  // cells where the reader keeps floats.
  auto cell = [](int32_t x, int32_t y, float voidValue, bool nan) {
    if ((x * 7 + y * 3) % 50 == 0) return voidValue;
    if (nan && (x * 11 + y * 5) % 97 == 0) return std::numeric_limits<float>::quiet_NaN();
    if (x >= 400 && x < 600 && y >= 100 && y < 200) return 30.0f;
    // Slopes about the cell size, so that the shading is far from its
    // limits and shows every step it misses.
    return float(std::sin(x / 40.0) * 40 + y * 0.2);
  };
  // A float grid file and its header.
  {
    std::vector<float> v;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) v.push_back(cell(x, y, -9999.0f, true));
    std::ofstream((dir / "g.flt").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
    std::ofstream((dir / "g.hdr").string())
        << "ncols 1000\nnrows 300\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\nbyteorder LSBFIRST\n";
  }
  // GeoTIFF grids written by libtiff, without a stated void value (the
  // grids' default, -32767, is void).
  auto writeTiff = [&](const std::string& name, uint16_t bits, uint16_t format) {
    const std::string path = (dir / name).string();
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
    TIFF* t = tif.get();
    EXPECT_TRUE(t) << path;
    if (!t) return path;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(W));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(H));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    std::vector<uint8_t> row(size_t(W) * bits / 8);
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const float f = cell(x, y, -32767.0f, bits == 32);
        if (bits == 32) {
          std::memcpy(&row[size_t(x) * 4], &f, 4);
        } else {
          const int16_t s = int16_t(f);
          std::memcpy(&row[size_t(x) * 2], &s, 2);
        }
      }
      EXPECT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    return path;
  };
  const std::string f32 = writeTiff("f32.tif", 32, SAMPLEFORMAT_IEEEFP);
  const std::string i16 = writeTiff("i16.tif", 16, SAMPLEFORMAT_INT);
  GisRegisterLayerFLT();

  struct Source {
    const char* what;
    std::function<TGIS_LayerPixel*()> open;
  } sources[] = {
      {"in memory",
       [&] { return new MemGrid(W, H, GisExtent(0, 0, W, H), [&](int x, int y) { return cell(x, y, 32768.0f, true); }); }},
      {"float file",
       [&]() -> TGIS_LayerPixel* {
         auto l = GisCreateLayer("", (dir / "g.flt").string());
         return dynamic_cast<TGIS_LayerPixel*>(l.release());
       }},
      {"float GeoTIFF", [&]() -> TGIS_LayerPixel* { return OpenTiff(f32).release(); }},
      {"16-bit GeoTIFF", [&]() -> TGIS_LayerPixel* { return OpenTiff(i16).release(); }},
  };
  struct View {
    const char* what;
    int32_t w, h;
    double zoom;  // 0: the full extent
    TGIS_Point centre;
  } views[] = {
      {"whole grid", 97, 31, 0, {}},
      {"across the left and top edges", 120, 60, 0.25, {100, 250}},
      {"one pixel wide", 1, 40, 0.05, {500, 150}},
      {"the plateau", 50, 30, 0.3, {500, 150}},
  };
  for (const Source& src : sources) {
    for (const View& view : views) {
      SCOPED_TRACE(std::string(src.what) + ", " + view.what);
      auto paint = [&](bool plain) {
        BitmapViewer b(view.w, view.h, 0xFFFFFF);
        TGIS_LayerPixel* g = src.open();
        EXPECT_TRUE(g);
        if (!g) return gdi::Image(view.w, view.h);
        g->UseConfig = false;
        g->PlainRowPath = plain;
        b.v->Add(g);
        auto& p = *g->getPixelParams()->getPixel();
        p.getAltitudeMapZones().Add("-1000,20,$0000FF");
        p.getAltitudeMapZones().Add("20,1000,$00C000");
        p.setGridShadow(true);
        b.v->setFullPaint(true);
        b.v->FullExtent();
        if (view.zoom > 0) {
          b.v->setZoom(view.zoom);
          b.v->setCenter(view.centre);
        }
        b.v->PaintFull();
        return b.bmp.getImage();
      };
      const gdi::Image fast = paint(false), plain = paint(true);
      ASSERT_EQ(fast.Pixels.size(), plain.Pixels.size());
      int differ = 0, background = 0;
      std::set<uint32_t> colours;
      for (size_t i = 0; i < fast.Pixels.size(); ++i) {
        differ += fast.Pixels[i] != plain.Pixels[i];
        background += (plain.Pixels[i] & 0xFFFFFF) == 0xFFFFFF;
        colours.insert(plain.Pixels[i] & 0xFFFFFF);
      }
      EXPECT_EQ(differ, 0);
      if (std::string(view.what) == "whole grid") {
        EXPECT_GT(background, 0);        // void cells leave the background
        EXPECT_GT(colours.size(), 20u);  // slopes shade both zones
      }
    }
  }
}

TEST(PixelRender, AReadFailingMidPaintLeavesLaterPicturesWhole) {
  // A paint whose row read fails (the file cut under the open layer) must
  // not leave its strip's record of shown cells behind: the rows read next,
  // for a picture of the layer, are coloured whole.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pixel_render_cut_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path d;
    ~Cleanup() { std::error_code e; fs::remove_all(d, e); }
  } cleanup{dir};
  constexpr int32_t W = 600, H = 400;
  std::vector<float> v;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) v.push_back(float(std::sin(x / 30.0) * 200 + y));
  const std::string path = (dir / "g.flt").string();
  std::string whole(reinterpret_cast<const char*>(v.data()), v.size() * 4);
  std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(whole.size()));
  std::ofstream((dir / "g.hdr").string())
      << "ncols 600\nnrows 400\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\nbyteorder LSBFIRST\n";
  GisRegisterLayerFLT();
  BitmapViewer b(150, 100, 0xFFFFFF);
  auto l = GisCreateLayer("", path);
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.release());
  ASSERT_TRUE(g);
  g->UseConfig = false;
  b.v->Add(g);
  auto& p = *g->getPixelParams()->getPixel();
  p.getAltitudeMapZones().Add("-1000,300,$FF0000");
  p.getAltitudeMapZones().Add("300,2000,$00C000");
  p.setGridShadow(true);
  b.v->setFullPaint(true);
  b.v->FullExtent();
  b.v->PaintFull();
  Bitmap24 before(300, 200), after(300, 200);
  g->GetBitmap(g->Extent, before);
  ASSERT_EQ(::truncate(path.c_str(), off_t(whole.size() / 2)), 0);
  EXPECT_ANY_THROW(b.v->PaintFull());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(whole.size()));
  // Memory the failed paint's strip held is taken by others.
  std::vector<std::vector<uint8_t>> reuse;
  for (int i = 0; i < 64; ++i) reuse.emplace_back(size_t(2000 + i), uint8_t(0));
  g->GetBitmap(g->Extent, after);
  int differ = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 900; ++x) differ += before.ScanLine(y)[x] != after.ScanLine(y)[x];
  EXPECT_EQ(differ, 0);
}

namespace {

// A pixel layer that colours a row of values given to it, through the
// layer's row colouring (as a grid reader does) or cell by cell.
class RowColours : public TGIS_LayerPixel {
public:
  using TGIS_LayerPixel::putGridColor;
  using TGIS_LayerPixel::readShownCells;
  int32_t colourRow(uint8_t* buffer, int32_t, int32_t, int32_t) {
    return putGridRow(buffer, row.data(), int32_t(row.size()));
  }
  std::vector<float> row;
};

}  // namespace

TEST(PixelRender, UnshadedRowsColourAsCellByCell) {
  // Without shading or zones (a layer read outside a full paint) a row is
  // coloured in one pass: each shown cell must get the colour putGridColor
  // gives it, and the state after the row (transparency, the last void
  // value and slope, bit for bit) must be the cell-by-cell walk's, hidden
  // cells included.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float minZ, maxZ, noData;
    std::vector<float> cells;
  } cases[] = {
      {"a ramp with voids and NaN", 0, 100, -9999, {1, -9999, 50, nan, 100, -9999, 7}},
      {"a flat grid", 5, 5, -9999, {5, 5, -9999, 5}},
      {"no voids", 0, 100, -9999, {1, 2, 3, nan}},
      {"a zero void met as minus zero", -1, 1, 0, {0.5f, -0.0f, 0.25f, 0.0f, 1}},
      {"a void last", 0, 100, 32768, {10, 32768}},
  };
  enum class Shown { All, Alternate, None, LastOnly };
  for (const Case& c : cases) {
    for (Shown shown : {Shown::All, Shown::Alternate, Shown::None, Shown::LastOnly}) {
      SCOPED_TRACE(std::string(c.what) + ", shown " + std::to_string(int(shown)));
      const size_t n = c.cells.size();
      std::vector<uint8_t> mask(n);
      for (size_t i = 0; i < n; ++i)
        mask[i] = shown == Shown::All || (shown == Shown::Alternate && i % 2 == 0) ||
                  (shown == Shown::LastOnly && i + 1 == n);
      auto prepare = [&](RowColours& l) {
        l.MinZ = c.minZ;
        l.MaxZ = c.maxZ;
        l.NoDataValue = c.noData;
        l.NoDataColor = 0x123456;
        l.ShadowActive = false;
        l.ShadowLastValue = 3;
        l.ShadowLastSlope = 4;
        l.row = c.cells;
      };
      RowColours fast, walk;
      prepare(fast);
      prepare(walk);
      const uint8_t unset = 0xAB;
      std::vector<uint8_t> got(n * 3, unset), want(n * 3, unset);
      fast.LineReader = static_cast<TGIS_LayerPixel::T_GetLineFunc>(&RowColours::colourRow);
      fast.readShownCells(got.data(), 0, 0, int32_t(n * 3), shown == Shown::All ? nullptr : mask.data());
      for (size_t i = 0; i < n; ++i) {
        if (mask[i]) {
          walk.putGridColor(want.data() + i * 3, c.cells[i]);
        } else if (c.cells[i] == walk.NoDataValue) {
          walk.TransparencyActive = true;
          walk.ShadowLastSlope = walk.NoDataValue;
          walk.ShadowLastValue = c.cells[i];
        }
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(fast.TransparencyActive, walk.TransparencyActive);
      EXPECT_EQ(std::bit_cast<uint64_t>(fast.ShadowLastValue), std::bit_cast<uint64_t>(walk.ShadowLastValue));
      EXPECT_EQ(std::bit_cast<uint64_t>(fast.ShadowLastSlope), std::bit_cast<uint64_t>(walk.ShadowLastSlope));
    }
  }
}
