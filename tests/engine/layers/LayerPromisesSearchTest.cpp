// The promise of searching (2): a viewer turned by a quarter, in other
// units than its layer, or in another projection, finds the same features
// through MoveFirst and FindFirst over a window around a feature and
// through Locate (vectors, SQL layers), and the same pixels through Locate
// (rasters), as a viewer that neither turns nor converts. Windows and
// points are handed in the viewer's coordinates, as a map window hands
// them.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "LayerPromises.h"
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
  BitmapViewer bv{100, 100, 0xFFFFFF};
  TGIS_LayerAbstract* layer = nullptr;
  Shown(const std::string& path, const Setup& s) {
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

std::vector<std::string> locatePixels(TGIS_LayerPixel& l) {
  std::vector<std::string> out;
  const TGIS_Extent e = l.Extent;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const TGIS_Point p{e.XMin + (e.XMax - e.XMin) * (0.125 + 0.25 * i), e.YMin + (e.YMax - e.YMin) * (0.125 + 0.25 * j)};
      out.push_back(LocatedAt(l, p));
    }
  return out;
}

void searchesRaster(const std::string& path) {
  std::vector<std::string> want;
  for (const Setup& s : kSetups) {
    SCOPED_TRACE(s.name);
    Shown shown(path, s);
    auto* p = dynamic_cast<TGIS_LayerPixel*>(shown.layer);
    ASSERT_NE(p, nullptr);
    const std::vector<std::string> got = locatePixels(*p);
    if (want.empty()) want = got;
    else EXPECT_EQ(got, want);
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
    else searchesRaster(path);
  });
}
