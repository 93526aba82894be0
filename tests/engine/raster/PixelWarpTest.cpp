// A pixel layer in a viewer that turns it or converts its coordinates lies
// where the viewer's conversion puts it: its projected extent is its
// extent converted, so the full extent shows it, and every screen pixel
// shows the file pixel under it (worked out here by hand from the turn and
// the units, not through the layer's conversion); pixels off the picture
// and transparent ones keep the background.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>

#include "RasterSupport.h"

using namespace raster_test;

namespace {

struct Turn {
  const char* name;
  double angle;     // the viewer's rotation
  bool kilometres;  // the viewer in kilometres, the layer in metres
};

// The layer point under a screen pixel of the viewer, by hand: the screen
// to the viewer's map, the turn undone about the rotation point, the units.
TGIS_Point layerPointOf(TGIS_Viewer& v, const Turn& t, int32_t x, int32_t y) {
  const TGIS_Point m = v.ScreenToMap(TPoint{x, y});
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
        const TGIS_Point p = layerPointOf(*b.v, t, x, y);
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
