// The promise of searching (2): a viewer turned by a quarter, in other
// units than its layer, or in another projection, finds the same features
// through MoveFirst and FindFirst over a window around a feature and
// through Locate (vectors, SQL layers), and the same pixels where a user
// picks them on its screen, painted in their colours (rasters), as a
// viewer that neither turns nor converts. Windows and points are handed in
// the viewer's coordinates, as a map window hands them.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "LayerPromises.h"
#include "engine/coordsys/GisDatums.h"
#include "engine/coordsys/GisProjections.h"

using namespace promises;

namespace {

struct Setup {
  const char* name;
  bool turned;       // a quarter turn about the layer's centre
  bool kilometres;   // the viewer in kilometres, the layer in metres
  bool reprojected;  // the viewer in another projection than the layer
};
constexpr Setup kSetups[] = {{"plain", false, false, false},
                             {"quarter turn", true, false, false},
                             {"kilometres", false, true, false},
                             {"other projection", false, false, true}};

TGIS_ProjectionPtr projection(const char* code) {
  static const bool once = (GisProjectionsInit(), true);
  (void)once;
  return ProjectionList->FindEx(code)->CreateCopy();
}

// A layer in geographic coordinates is seen in Mercator metres; any other
// layer in geographic degrees. A layer without a projection is taken as
// geographic degrees where its extent can be, else as Mercator metres.
void reproject(TGIS_Viewer& v, TGIS_LayerAbstract& l) {
  if (!l.Projection) {
    const TGIS_Extent e = l.Extent;
    const bool degrees = e.XMin >= -180 && e.XMax <= 180 && e.YMin >= -85 && e.YMax <= 85;
    l.setProjection(projection(degrees ? "GED" : "MER"));
    l.Units.setUnits(degrees ? gisUnitsTypeDegreeDecimal : gisUnitsTypeMeter);
  }
  const bool geographic = l.Projection->getCode() == "GED";
  v.setProjection(projection(geographic ? "MER" : "GED"));
  v.Units.setUnits(geographic ? gisUnitsTypeMeter : gisUnitsTypeDegreeDecimal);
}

struct Found {
  std::set<int32_t> moved, found;
  int32_t located = -1;
  bool operator==(const Found&) const = default;
};

std::string show(const Found& f) {
  std::string s = "MoveFirst {";
  for (int32_t u : f.moved) s += fmt::format(" {}", u);
  s += " } FindFirst {";
  for (int32_t u : f.found) s += fmt::format(" {}", u);
  return s + fmt::format(" }} Locate {}", f.located);
}

// The layer opened in a viewer of the setup.
struct Shown {
  BitmapViewer bv;
  TGIS_LayerAbstract* layer = nullptr;
  Shown(const std::string& path, const Setup& s, int32_t side = 100) : bv(side, side, 0xFFFFFF) {
    std::unique_ptr<TGIS_LayerAbstract> l = OpenLayer(path);
    layer = l.get();
    if (s.kilometres) {
      bv.v->Units.setUnits(gisUnitsTypeKilometer);
      l->Units.setUnits(gisUnitsTypeMeter);
    }
    if (s.reprojected) reproject(*bv.v, *l);
    bv.v->Add(l.release());
    if (s.turned) {
      const TGIS_Extent e = layer->Extent;
      bv.v->RotationPoint = layer->Project(GisPoint((e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2));
      bv.v->setRotationAngle(M_PI / 2);
    }
    bv.v->FullExtent();
  }
};

// What a vector layer finds around a point of the layer with a window of
// the layer's coordinates, both handed over in the viewer's.
Found findVector(TGIS_LayerVector& l, const TGIS_Extent& window, const TGIS_Point& at, double precision) {
  Found f;
  const TGIS_Extent w = l.projectExtent(window);
  for (l.MoveFirst(w, "", true); !l.Eof(); l.MoveNext()) f.moved.insert(l.Shape()->getUid());
  for (TGIS_Shape* s = l.FindFirst(w, "", true); s; s = l.FindNext()) f.found.insert(s->getUid());
  const TGIS_Point p = l.Project(at);
  const double scale = (w.XMax - w.XMin + w.YMax - w.YMin) / (window.XMax - window.XMin + window.YMax - window.YMin);
  if (TGIS_Shape* s = l.Locate(p, precision * scale)) f.located = s->getUid();
  return f;
}

void searchesVector(const std::string& path) {
  // The feature searched for: the first one with an extent.
  TGIS_Extent window = GisNoWorld();
  TGIS_Point at{};
  double precision = 0;
  {
    auto l = OpenLayer(path);
    auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
    ASSERT_NE(v, nullptr);
    const TGIS_Extent e = v->Extent;
    precision = std::max(e.XMax - e.XMin, e.YMax - e.YMin) / 100;
    if (!(precision > 0)) precision = 1;
    for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof(); v->MoveNext()) {
      TGIS_Shape* s = v->Shape();
      if (s->getIsEmpty() || s->GetNumPoints() == 0) continue;
      const TGIS_Extent b = s->getBoundingBox();
      window = GisExtent(b.XMin - precision, b.YMin - precision, b.XMax + precision, b.YMax + precision);
      at = s->GetPoint(0, 0);
      break;
    }
  }
  ASSERT_FALSE(GisIsNoWorld(window)) << "no feature with an extent";
  Found want;
  for (const Setup& s : kSetups) {
    SCOPED_TRACE(s.name);
    Shown shown(path, s);
    auto* v = dynamic_cast<TGIS_LayerVector*>(shown.layer);
    const Found got = findVector(*v, window, at, precision);
    if (std::string(s.name) == "plain") {
      want = got;
      EXPECT_FALSE(want.moved.empty()) << "the window finds nothing";
      EXPECT_GE(want.located, 0) << "Locate finds nothing";
      continue;
    }
    EXPECT_EQ(show(got), show(want));
  }
}

// Where a point of the layer lies in the setup's viewer (its map
// coordinates, and its fractional screen position), worked out here from
// what the setup did (units, projections, the quarter turn) and the
// viewer's zoom and viewport, not through the layer's own conversion, so
// that a fault in that conversion shows.
TGIS_Point mapOf(const Setup& s, const TGIS_Viewer& v, const TGIS_LayerAbstract& l, TGIS_Point p) {
  if (s.kilometres) p = GisPoint(p.X / 1000, p.Y / 1000);
  if (s.reprojected) {
    const double lf = double(l.Units.getFactor()), vf = double(v.Units.getFactor());
    TGIS_Coordinate c{p.X * lf, p.Y * lf, 0};
    c = l.Projection->Unprojected(c);
    if (const TGIS_Datum* d = l.Projection->getDatum()) c = d->GeodeticToWGS84(c);
    if (const TGIS_Datum* d = v.Projection->getDatum()) c = d->GeodeticFromWGS84(c);
    c = v.Projection->Projected(c);
    p = GisPoint(c.X / vf, c.Y / vf);
  }
  if (s.turned) {
    // The map seen turned by the angle: its points turn the other way
    // about the rotation point.
    const TGIS_Point a = v.RotationPoint;
    const double t = -v.RotationAngle, dx = p.X - a.X, dy = p.Y - a.Y;
    p = GisPoint(a.X + dx * std::cos(t) - dy * std::sin(t), a.Y + dx * std::sin(t) + dy * std::cos(t));
  }
  return p;
}
TGIS_Point screenOf(const Setup& s, const TGIS_Viewer& v, const TGIS_LayerAbstract& l, const TGIS_Point& at) {
  const TGIS_Point p = mapOf(s, v, l, at);
  return GisPoint(v.Zoom * (p.X - v.Extent.XMin - v.Viewport.X), v.Zoom * (v.Extent.YMax - p.Y - v.Viewport.Y));
}

// Pixels a user picks: a lattice of 4 x 4 file pixels in a block of at
// most 16 x 16 around the layer's centre, each as the point at its centre.
struct Block {
  TGIS_Extent extent;  // of the block, in the layer's coordinates
  std::vector<TGIS_Point> centres;
};
Block blockOf(const TGIS_LayerPixel& l) {
  const TGIS_Extent e = l.Extent;
  const int32_t fw = l.FileWidth > 0 ? l.FileWidth : 16, fh = l.FileHeight > 0 ? l.FileHeight : 16;
  const double sx = (e.XMax - e.XMin) / fw, sy = (e.YMax - e.YMin) / fh;
  const int32_t n = std::min(fw, 16), m = std::min(fh, 16);
  const int32_t c0 = (fw - n) / 2, r0 = (fh - m) / 2;
  Block b;
  b.extent = GisExtent(e.XMin + c0 * sx, e.YMax - (r0 + m) * sy, e.XMin + (c0 + n) * sx, e.YMax - r0 * sy);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const int32_t c = c0 + int32_t((i + 0.5) * n / 4), r = r0 + int32_t((j + 0.5) * m / 4);
      b.centres.push_back(GisPoint(e.XMin + (c + 0.5) * sx, e.YMax - (r + 0.5) * sy));
    }
  return b;
}

// A painted colour within this many levels of the located pixel's: the
// paint and Locate read the same row, a level or two of rounding apart in
// colour conversions.
constexpr int kColourTolerance = 6;

int channelDiff(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s : {0, 8, 16}) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

// Rows whose Locate or painting goes wrong in a setup, each named on a
// line where it shows. A gap listed here that no longer shows fails the
// test, so that the list is kept true.
struct Gap {
  const char* row;
  const char* setup;
  const char* what;
};
// None is known today.
const std::vector<Gap> kGaps = {};
const Gap* gapOf(const std::string& row, const std::string& setup) {
  for (const Gap& g : kGaps)
    if (row == g.row && setup == g.setup) return &g;
  return nullptr;
}

// Each known pixel is picked in every setup's viewer zoomed onto the block:
// the screen pixel under it through the viewer's screen-to-map conversion,
// then the layer's conversion from the viewer's coordinates to its own (the
// way a map window asks a layer what lies under the mouse), then Locate.
// The pick gives what Locate gives at the pixel's centre in the layer's
// coordinates, and the painted screen holds the pixel's colour there.
//
// A turning or converting viewer paints the picture where the viewer's
// conversion puts its pixels, as the plain viewer does.
void searchesRaster(const std::string& row, const std::string& path) {
  constexpr int32_t kSide = 160;
  std::vector<std::string> want;
  std::vector<uint32_t> colour;
  std::vector<bool> opaque;
  Block block;
  for (const Setup& s : kSetups) {
    SCOPED_TRACE(s.name);
    Shown shown(path, s, kSide);
    auto* l = dynamic_cast<TGIS_LayerPixel*>(shown.layer);
    ASSERT_NE(l, nullptr);
    TGIS_Viewer& v = *shown.bv.v;
    const bool plain = std::string(s.name) == "plain";
    if (plain) {
      block = blockOf(*l);
      for (const TGIS_Point& p : block.centres) {
        std::array<uint8_t, 3> rgb{};
        TGIS_DoubleArray values;
        bool transparent = false;
        const bool ok = l->Locate(p, rgb, values, transparent);
        want.push_back(LocatedAt(*l, p));
        colour.push_back(uint32_t(rgb[2]) << 16 | uint32_t(rgb[1]) << 8 | rgb[0]);
        opaque.push_back(ok && !transparent);
      }
      ASSERT_TRUE(std::count(opaque.begin(), opaque.end(), true) > 0) << "no known pixel is located";
    }
    // The viewer over the block, so that a file pixel spans several screen
    // pixels and a pick never falls between two. (Zoom and centre set
    // apart: the viewer's extent, made of the layer's, need not hold the
    // block in the viewer's coordinates, and the drag free of that extent.)
    v.RestrictedDrag = false;
    TGIS_Extent view = GisNoWorld();
    const TGIS_Extent& b = block.extent;
    for (const TGIS_Point& c : {GisPoint(b.XMin, b.YMin), GisPoint(b.XMin, b.YMax), GisPoint(b.XMax, b.YMin),
                                GisPoint(b.XMax, b.YMax)}) {
      const TGIS_Point m = mapOf(s, v, *l, c);
      view = GisMaxExtent(view, GisExtent(m.X, m.Y, m.X, m.Y));
    }
    v.setZoom(kSide / std::max(view.XMax - view.XMin, view.YMax - view.YMin));
    v.setCenter(GisCenterPoint(view));
    v.PaintFull();
    std::vector<std::string> got;
    std::string painted;
    for (size_t i = 0; i < block.centres.size(); ++i) {
      const TGIS_Point at = screenOf(s, v, *l, block.centres[i]);
      const TPoint sp{int32_t(std::lround(at.X)), int32_t(std::lround(at.Y))};
      ASSERT_TRUE(sp.X >= 0 && sp.Y >= 0 && sp.X < kSide && sp.Y < kSide)
          << "known pixel " << i << " lies off the screen at " << at.X << " " << at.Y;
      got.push_back(LocatedAt(*l, l->Unproject(v.ScreenToMap(sp))));
      if (!opaque[i]) continue;
      const uint32_t ours = shown.bv.At(sp.X, sp.Y);
      if (channelDiff(ours, colour[i]) <= kColourTolerance) continue;
      painted += fmt::format(" pixel {} at ({},{}) painted {:06x}, located {:06x};", i, sp.X, sp.Y, ours, colour[i]);
    }
    if (const Gap* g = gapOf(row, s.name)) {
      EXPECT_TRUE(got != want || !painted.empty()) << "listed as a gap, but holds: " << g->what;
      std::cout << "[  KNOWN   ] " << row << ", " << s.name << ": " << g->what << "\n";
      continue;
    }
    EXPECT_EQ(got, want) << "picked on the screen";
    EXPECT_EQ(painted, "") << "the painted screen under known pixels";
  }
}

}  // namespace

TEST_F(LayerPromises, ATurnedOrConvertingViewerFindsTheSame) {
  ForEachCell(Turned, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_turned");
    const std::string path = cell.make(dir);
    bool vector = false;
    {
      auto l = OpenLayer(path);
      vector = dynamic_cast<TGIS_LayerVector*>(l.get()) != nullptr;
    }
    if (vector) searchesVector(path);
    else searchesRaster(r.name, path);
  });
}
