// A pixel layer in a viewer that turns it or converts its coordinates lies
// where the viewer's conversion puts it: its projected extent is its
// extent converted, so the full extent shows it, and every screen pixel
// shows the file pixel under its centre (worked out here by hand from the turn and
// the units, not through the layer's conversion); pixels off the picture
// and transparent ones keep the background.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "RasterSupport.h"
#include "TiffTestSupport.h"
#include "support/ProcessFolder.h"

using namespace raster_test;

namespace {

struct Turn {
  const char* name;
  double angle;     // the viewer's rotation
  bool kilometres;  // the viewer in kilometres, the layer in metres
};

// The layer point under a screen position of the viewer (x, y: the top
// left corner of pixel x, y), by hand: the screen to the viewer's map, the
// turn undone about the rotation point, the units.
TGIS_Point layerPointOf(TGIS_Viewer& v, const Turn& t, double x, double y) {
  const TGIS_Point m = v.ScreenToMapEx(GisPoint(x, y));
  const TGIS_Point a = v.RotationPoint;
  const double dx = m.X - a.X, dy = m.Y - a.Y, c = std::cos(t.angle), s = std::sin(t.angle);
  TGIS_Point p{a.X + dx * c - dy * s, a.Y + dx * s + dy * c};
  if (t.kilometres) p = GisPoint(p.X * 1000, p.Y * 1000);
  return p;
}

void show(BitmapViewer& b, TGIS_LayerPixel* l, const Turn& t) {
  if (t.kilometres) {
    b.v->Units.setUnits(gisUnitsTypeKilometer);
    l->Units.setUnits(gisUnitsTypeMeter);
  }
  b.v->Add(l);
  if (t.angle != 0) {
    const TGIS_Extent e = l->Extent;
    b.v->RotationPoint = l->Project(GisPoint((e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2));
    b.v->setRotationAngle(t.angle);
  }
  b.v->FullExtent();
}

}  // namespace

TEST(PixelWarp, TurnedOrConvertingViewerShowsEveryPixelWhereItLies) {
  constexpr Turn kTurns[] = {{"quarter turn", M_PI / 2, false},
                             {"a sixth of a turn", M_PI / 3, false},
                             {"kilometres", 0, true},
                             {"turned and in kilometres", 0.4, true}};
  // Every file pixel of its own colour, none black or white.
  auto colourOf = [](int32_t c, int32_t r) { return uint32_t(0x200000 + c * 0x1A0000 + r * 0x2300 + 0x40); };
  constexpr int32_t W = 7, H = 5;
  for (const Turn& t : kTurns) {
    SCOPED_TRACE(t.name);
    BitmapViewer b(120, 90, 0xFFFFFF);
    auto* l = new MemImage(W, H, colourOf);
    l->worldExt = "";
    show(b, l, t);
    // One file pixel transparent by a zone: the background shows there.
    const uint32_t hole = colourOf(1, 1);
    l->getPixelParams()->getPixel()->getTransparentZones().Add(fmt::format("${:06X},${:06X}", hole, hole));
    // Where the picture lies in the viewer: the corners converted by hand.
    TGIS_Extent want = GisNoWorld();
    const TGIS_Extent e = l->Extent;
    for (const TGIS_Point& p : {GisPoint(e.XMin, e.YMin), GisPoint(e.XMin, e.YMax), GisPoint(e.XMax, e.YMin),
                                GisPoint(e.XMax, e.YMax)}) {
      const TGIS_Point q = l->Project(p);
      want = GisMaxExtent(want, GisExtent(q.X, q.Y, q.X, q.Y));
    }
    const double size = std::max(want.XMax - want.XMin, want.YMax - want.YMin);
    EXPECT_NEAR(l->ProjectedExtent.XMin, want.XMin, size * 1e-9);
    EXPECT_NEAR(l->ProjectedExtent.YMin, want.YMin, size * 1e-9);
    EXPECT_NEAR(l->ProjectedExtent.XMax, want.XMax, size * 1e-9);
    EXPECT_NEAR(l->ProjectedExtent.YMax, want.YMax, size * 1e-9);

    b.v->PaintFull();
    int32_t checked = 0, wrong = 0;
    std::string first;
    for (int32_t y = 0; y < 90; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        // Each screen pixel shows the file pixel under its centre.
        const TGIS_Point p = layerPointOf(*b.v, t, x + 0.5, y + 0.5);
        const double fx = (p.X - e.XMin) / l->PixelSizeX, fy = (p.Y - e.YMax) / l->PixelSizeY;
        // Pixels within a hair of a file pixel's edge may fall either way.
        const double ex = fx - std::floor(fx), ey = fy - std::floor(fy);
        if (ex < 0.05 || ex > 0.95 || ey < 0.05 || ey > 0.95) continue;
        const bool inside = fx >= 0 && fx < W && fy >= 0 && fy < H;
        const bool holed = int32_t(fx) == 1 && int32_t(fy) == 1;
        const uint32_t expected = inside && !holed ? colourOf(int32_t(fx), int32_t(fy)) : 0xFFFFFF;
        ++checked;
        if (b.at(x, y) == expected) continue;
        if (++wrong == 1) first = fmt::format("({},{}) shows {:06x}, wants {:06x}", x, y, b.at(x, y), expected);
      }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(wrong, 0) << "first: " << first;
  }
}

// A grid coloured by zones with hill shading shows in a quarter-turned
// viewer what the plain viewer shows, turned: each cell's centre has the
// same colour in both.
TEST(PixelWarp, ShadedGridTurnsWithTheViewer) {
  auto value = [](int32_t c, int32_t r) { return float(5 * c * c + 3 * r); };
  BitmapViewer plain(100, 100), turned(100, 100);
  for (BitmapViewer* b : {&plain, &turned}) {
    auto* g = new MemGrid(10, 10, GisExtent(0, 0, 1000, 1000), value);
    b->v->setFullPaint(true);
    g->pixel().getAltitudeMapZones().Add("0,40,$0000FF");
    g->pixel().getAltitudeMapZones().Add("40,600,$00C000");
    g->pixel().setGridShadow(true);
    show(*b, g, Turn{"", b == &turned ? M_PI / 2 : 0, false});
    b->v->PaintFull();
  }
  const Turn t{"", M_PI / 2, false};
  for (int32_t r = 0; r < 10; ++r)
    for (int32_t c = 0; c < 10; ++c) {
      const TGIS_Point p{(c + 0.5) * 100, (9.5 - r) * 100};
      const TPoint a = plain.v->MapToScreen(p);
      // The point turned the other way about the rotation point.
      const TGIS_Point o = turned.v->RotationPoint;
      const double s = std::sin(-t.angle), k = std::cos(-t.angle);
      const TPoint b = turned.v->MapToScreen(
          GisPoint(o.X + (p.X - o.X) * k - (p.Y - o.Y) * s, o.Y + (p.X - o.X) * s + (p.Y - o.Y) * k));
      EXPECT_EQ(turned.at(b.X, b.Y), plain.at(a.X, a.Y)) << "cell " << c << "," << r;
    }
  // Something was shaded: neighbouring cells of one zone differ.
  EXPECT_NE(plain.at(15, 5), plain.at(25, 5));
}

// A GeoTIFF made by gdal_translate, shown magnified by no whole number
// (about 4.7 and 6.4 screen pixels a file pixel) and reduced (about 0.42 and
// 0.55), turned, in another unit (kilometres: the converting path) and plain:
// every screen pixel shows what gdalwarp (nearest neighbour) puts there when
// it warps the file into a raster laid over the screen, whose transformation
// is the viewer's own conversion of screen pixels to the layer's coordinates.
// Both sample each screen pixel at its centre, in the plain drawing and the
// converting one alike.
TEST(PixelWarp, TurnedPaintEqualsGdalwarpOfTheSameView) {
  if (std::system("command -v gdal_translate > /dev/null && /usr/bin/python3 -c 'from osgeo import gdal' "
                  "> /dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdal_translate or GDAL's Python bindings are missing";
  namespace fs = std::filesystem;
  const fs::path dir = test_support::FreshProcessFolder("warp", "gdalwarp");
  constexpr int32_t SW = 240, SH = 180;
  // Every file pixel of its own colour, none white (the background).
  auto colourOf = [](int32_t c, int32_t r) {
    return uint32_t(c % 250 + 3) << 16 | uint32_t(r % 250 + 3) << 8 | uint32_t(c / 250 * 50 + r / 250 * 100 + 20);
  };
  struct Case {
    Turn turn;
    int32_t w, h;       // the file's size
    double zoom;        // on the full extent
    double low, high;   // screen pixels a file pixel
  };
  const Case kCases[] = {
      {{"turned", 0.3, false}, 40, 30, 1.06, 3, 10},
      {{"plain", 0, false}, 40, 30, 1.06, 3, 10},
      {{"plain reduced", 0, false}, 600, 450, 1.06, 0.3, 0.5},
      {{"plain reduced more", 0, false}, 600, 450, 1.37, 0.5, 0.6},
      {{"kilometres reduced", 0, true}, 600, 450, 1.06, 0.3, 0.5},
      {{"kilometres reduced more", 0, true}, 600, 450, 1.37, 0.5, 0.6},
      {{"quarter turn in kilometres reduced", M_PI / 2, true}, 600, 450, 1.37, 0.3, 0.5},
  };
  for (const Case& c : kCases) {
    const Turn& t = c.turn;
    SCOPED_TRACE(t.name);
    const int32_t W = c.w, H = c.h;
    const std::string tif = (dir / fmt::format("image{}.tif", W)).string();
    if (!fs::exists(tif)) {
      std::ofstream ppm(dir / "source.ppm", std::ios::binary | std::ios::trunc);
      ppm << "P6\n" << W << " " << H << "\n255\n";
      for (int32_t r = 0; r < H; ++r)
        for (int32_t k = 0; k < W; ++k) {
          const uint32_t v = colourOf(k, r);
          ppm.put(char(v >> 16)).put(char(v >> 8)).put(char(v));
        }
      ppm.close();
      ASSERT_EQ(std::system(("gdal_translate -q -of GTiff -a_ullr 1000 2000 1400 1700 '" +
                             (dir / "source.ppm").string() + "' '" + tif + "'")
                                .c_str()),
                0);
    }
    BitmapViewer b(SW, SH);
    auto* l = new TGIS_LayerTIFF();
    l->Path = tif;
    l->UseConfig = false;
    show(b, l, t);
    b.v->setZoom(b.v->Zoom * c.zoom);
    b.v->PaintFull();
    // The view as a raster: screen pixel corners in the layer's coordinates.
    const TGIS_Point o = layerPointOf(*b.v, t, 0, 0), ox = layerPointOf(*b.v, t, 1, 0),
                     oy = layerPointOf(*b.v, t, 0, 1);
    const double perFile = 1 / std::hypot(ox.X - o.X, ox.Y - o.Y) * l->PixelSizeX;
    EXPECT_GT(perFile, c.low);
    EXPECT_LT(perFile, c.high);
    EXPECT_GT(std::fabs(perFile - std::round(perFile)), 0.05) << perFile;
    const std::string warped = (dir / (std::string(t.name) + ".raw")).string();
    {
      std::ofstream py(dir / "warp.py", std::ios::trunc);
      py << fmt::format(
          "from osgeo import gdal\ngdal.UseExceptions()\n"
          "dst = gdal.GetDriverByName('MEM').Create('', {}, {}, 4, gdal.GDT_Byte)\n"
          "dst.SetGeoTransform(({:.17g}, {:.17g}, {:.17g}, {:.17g}, {:.17g}, {:.17g}))\n"
          "gdal.Warp(dst, gdal.Open('{}'), resampleAlg='near', dstAlpha=True)\n"
          "open('{}', 'wb').write(dst.ReadRaster())\n",
          SW, SH, o.X, ox.X - o.X, oy.X - o.X, o.Y, ox.Y - o.Y, oy.Y - o.Y, tif, warped);
    }
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "warp.py").string() + "'").c_str()), 0);
    std::ifstream in(warped, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(raw.size(), size_t(SW) * SH * 4);
    const size_t plane = size_t(SW) * SH;
    int32_t inside = 0, differing = 0;
    std::string first;
    for (int32_t y = 0; y < SH; ++y)
      for (int32_t x = 0; x < SW; ++x) {
        const size_t k = size_t(y) * SW + size_t(x);
        const bool gdalInside = uint8_t(raw[3 * plane + k]) == 255;
        const uint32_t gdal = gdalInside ? uint32_t(uint8_t(raw[k])) << 16 | uint32_t(uint8_t(raw[plane + k])) << 8 |
                                               uint8_t(raw[2 * plane + k])
                                         : 0xFFFFFF;
        if (!gdalInside && b.at(x, y) == 0xFFFFFF) continue;
        ++inside;
        if (b.at(x, y) == gdal) continue;
        if (++differing == 1) first = fmt::format("({},{}) shows {:06x}, gdalwarp {:06x}", x, y, b.at(x, y), gdal);
      }
    EXPECT_GT(inside, 10000);
    // A screen pixel whose centre lies on a file pixel's edge (to rounding)
    // may go either way: a handful at most.
    EXPECT_LE(differing, inside / 1000) << differing << " of " << inside << "; first " << first;
  }
}
