// The layer list and extents: naming, duplicates, delete, close, z-order,
// extents after add, delete and reorder, opening, and the conversion
// between layer and viewer coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "ViewerSupport.h"
#include "engine/core/GisResource.h"

using namespace viewer_test;

namespace {

// Checks each side on its own with EXPECT_DOUBLE_EQ, so a failure names the side that differs, and
// values a few units in the last place apart still pass.
void expectExtent(const TGIS_Extent& e, double xmin, double ymin, double xmax, double ymax) {
  EXPECT_DOUBLE_EQ(e.XMin, xmin);
  EXPECT_DOUBLE_EQ(e.YMin, ymin);
  EXPECT_DOUBLE_EQ(e.XMax, xmax);
  EXPECT_DOUBLE_EQ(e.YMax, ymax);
}

// Returns the names in the order of v.Layers. The ZOrder test shows that the last entry is the top
// layer, at z-order 0.
std::vector<std::string> names(const TGIS_Viewer& v) {
  std::vector<std::string> out;
  for (auto* l : v.Layers) out.push_back(l->Name);
  return out;
}

// Each helper below keeps its own function-local static of this type. GisProjectionsInit therefore
// runs on the first call of each helper, before ProjectionList is searched.
struct ProjectionsOnce {
  ProjectionsOnce() { GisProjectionsInit(); }
};

// Takes the "UTM" entry from the projection list and sets it to the given zone through
// TGIS_ProjectionParams. Each call builds its own object, so the viewer and a layer never share
// one.
TGIS_ProjectionPtr utm(int zone) {
  static ProjectionsOnce once;
  TGIS_ProjectionPtr p = ProjectionList->FindEx("UTM")->CreateCopy();
  TGIS_ProjectionParams params;
  params.Zone = zone;
  p->SetUp(params);
  return p;
}

// Takes the "GED" entry. One test gives it coordinates in radians; another gives it degrees by
// setting the layer's Units.
TGIS_ProjectionPtr geodetic() {
  static ProjectionsOnce once;
  return ProjectionList->FindEx("GED")->CreateCopy();
}

}  // namespace

// With no layers, FullExtent and setVisibleExtent leave Zoom and the no-world extent as they were.
// Three setters clamp: margin 75 becomes 50, tile size 100 becomes 128, and transparency -5
// becomes 0.
TEST(ViewerLayers, EmptyViewer) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  EXPECT_TRUE(v.getIsEmpty());
  EXPECT_EQ(v.FullExtentZoom(), 1.0);
  const double z = v.Zoom;
  v.FullExtent();
  v.setVisibleExtent(GisExtent(0, 0, 10, 10));
  EXPECT_EQ(v.Zoom, z);
  EXPECT_TRUE(GisIsNoWorld(v.Extent));
  v.setBigExtentMargin(75);
  EXPECT_EQ(v.BigExtentMargin, 50);
  v.setPrinterTileSize(100);
  EXPECT_EQ(v.PrinterTileSize, 128);
  v.setSelectionTransparency(-5);
  EXPECT_EQ(v.SelectionTransparency, 0);
}

TEST(ViewerLayers, NamesAreMadeUniqueAndLookedUpIgnoringCase) {
  TGIS_Viewer v;
  int added = 0;
  v.OnLayerAdd = [&](TObject*, TGIS_LayerAbstract*) { ++added; };
  for (int i = 0; i < 3; ++i) {
    // The name stays empty and Path is set afterwards, so Add derives the name from the file name
    // without folder or extension. "/data/set0/roads.shp" gives "roads", and the next two get "
    // [1]" and " [2]".
    auto* l = new PatternLayer("", GisExtent(0, 0, 1, 1));
    l->Path = "/data/set" + std::to_string(i) + "/roads.shp";
    v.Add(l);
  }
  EXPECT_EQ(names(v), (std::vector<std::string>{"roads", "roads [1]", "roads [2]"}));
  EXPECT_EQ(added, 3);
  // Caption was never set, so it follows the unique name.
  EXPECT_EQ(v.Layers[1]->Caption, "roads [1]");
  // No path at all: the catalogue's default name.
  auto* unnamed = new PatternLayer("", GisExtent(0, 0, 1, 1));
  v.Add(unnamed);
  EXPECT_EQ(unnamed->Name, "Layer");
  // Inline connection text names its layer.
  auto* sql = new PatternLayer("", GisExtent(0, 0, 1, 1));
  sql->Path = "Storage=Native\r\nLayer=parcels\r\n";
  // The suffix is added even when the name already ends in one: "roads [1]" is taken, so the
  // result is "roads [1] [1]".
  EXPECT_EQ(v.getUniqueLayerName("roads [1]"), "roads [1] [1]");
  v.Add(std::unique_ptr<TGIS_LayerAbstract>(sql));
  EXPECT_EQ(sql->Name, "parcels");

  // Get ignores case: "ROADS" finds "roads".
  EXPECT_EQ(v.Get("ROADS"), v.Layers[0]);
  EXPECT_EQ(v.Get("nothing"), nullptr);
  // A name taken in another case is refused, and the layer stays the caller's.
  auto dup = std::make_unique<PatternLayer>("ROADS", GisExtent(0, 0, 1, 1));
  try {
    v.Add(dup.get());
    FAIL() << "duplicate accepted";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("ROADS"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).substr(0, 4), "0080");
  }
  EXPECT_EQ(dup->Viewer, nullptr);
  // Five layers: three "roads" variants, "Layer" and "parcels".
  EXPECT_EQ(v.Layers.size(), 5u);
  // Delete compares exactly.
  EXPECT_THROW(v.Delete("ROADS"), EGIS_Exception);
  int deleted = 0;
  v.OnLayerDelete = [&](TObject*, TGIS_LayerAbstract* l) {
    EXPECT_EQ(l->Name, "roads");
    ++deleted;
  };
  // Modified is cleared first, so the check after Delete shows that Delete set it.
  v.Modified = false;
  v.Delete("roads");
  EXPECT_EQ(deleted, 1);
  v.OnLayerDelete = nullptr;
  EXPECT_TRUE(v.Modified);
  EXPECT_EQ(v.Layers.size(), 4u);
  // After the delete, Layers[0] is "roads [1]". Renaming it to "Parcels" clashes with "parcels"
  // when case is ignored, so setName throws.
  EXPECT_THROW(v.Layers[0]->setName("Parcels"), EGIS_Exception);
}

namespace {

// A layer that fails in its open: with the catalogue's error, or with
// any other.
class FailingLayer : public PatternLayer {
public:
  // catalogueError_ picks the error: an EGIS_Exception built from GIS_RS_ERR_FILEREAD, or a
  // std::runtime_error.
  FailingLayer(const std::string& name, bool catalogueError)
      : PatternLayer(name, GisExtent(0, 0, 1, 1)), catalogueError_(catalogueError) {}
  void setUp() override {
    // The base set-up completes before the throw. The test then expects the viewer to report
    // IsOpened false all the same.
    PatternLayer::setUp();
    if (catalogueError_) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, "gone.mif", 0);
    throw std::runtime_error("no memory left");
  }

private:
  bool catalogueError_;
};

}  // namespace

// Each case uses a fresh viewer holding "ROADS" over 0..10. The refused layer must come back with
// no Viewer, and the list and extent must be unchanged.
TEST(ViewerLayers, ALayerRefusedGoesBackDetachedWithItsError) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TGIS_LayerAbstract>()> make;
    const char* message;  // the start of the error's text
    bool addsUnderAnotherName;
  };
  // The first case's "roads" matches "ROADS" when case is ignored. It is the only case that is
  // retried under another name, and the only one whose IsOpened is not checked.
  const Case cases[] = {
      {"name taken", [] { return std::make_unique<PatternLayer>("roads", GisExtent(0, 0, 1, 1)); }, "0080",
       true},
      {"open fails with the catalogue's error", [] { return std::make_unique<FailingLayer>("a", true); },
       "0031", false},
      {"open fails otherwise", [] { return std::make_unique<FailingLayer>("b", false); }, "no memory left",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGIS_Viewer v;
    v.SetBounds(100, 100);
    v.Add(std::make_unique<PatternLayer>("ROADS", GisExtent(0, 0, 10, 10)));
    std::unique_ptr<TGIS_LayerAbstract> layer = c.make();
    std::string error;
    try {
      // A raw pointer is passed, so ownership stays with the unique_ptr unless Add succeeds.
      v.Add(layer.get());
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Only the first strlen(message) characters of the error text are compared.
    EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message);
    EXPECT_EQ(layer->Viewer, nullptr);
    // Opened or not, it is the caller's again.
    if (!c.addsUnderAnotherName) EXPECT_FALSE(layer->IsOpened);
    ASSERT_EQ(v.Layers.size(), 1u);
    EXPECT_EQ(v.Layers[0]->Name, "ROADS");
    EXPECT_TRUE(GisIsSameExtent(v.Extent, GisExtent(0, 0, 10, 10)));
    // Under a free name the viewer takes it.
    if (c.addsUnderAnotherName) {
      layer->Name = "other";
      v.Add(layer.get());
      EXPECT_EQ(layer->Viewer, &v);
      EXPECT_EQ(v.Layers.size(), 2u);
      // The viewer owns the layer now, so the unique_ptr gives it up; otherwise it would be
      // deleted twice.
      layer.release();
    }
  }
}

TEST(ViewerLayers, ExtentsFollowAddDeleteAndReorder) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  struct Step {
    const char* what;
    std::function<void()> act;
    TGIS_Extent extent;
  };
  // Each expected extent is the union of the layer extents after the step. For example, a
  // (0,0,10,10) and b (-5,2,3,20) give (-5,0,10,20). Reordering leaves the extent as it was, and
  // deleting c shrinks it back.
  std::vector<Step> steps = {
      {"add a", [&] { v.Add(new PatternLayer("a", GisExtent(0, 0, 10, 10))); }, {0, 0, 10, 10}},
      {"add b", [&] { v.Add(new PatternLayer("b", GisExtent(-5, 2, 3, 20))); }, {-5, 0, 10, 20}},
      {"add c", [&] { v.Add(new PatternLayer("c", GisExtent(50, 50, 60, 70))); }, {-5, 0, 60, 70}},
      {"b to the top", [&] { v.Get("b")->setZOrder(0); }, {-5, 0, 60, 70}},
      {"delete c", [&] { v.Delete("c"); }, {-5, 0, 10, 20}},
      {"layer extent grows", [&] { v.Get("a")->setExtent(GisExtent(0, 0, 100, 10)); },
       {-5, 0, 100, 20}},
      {"restricted", [&] { v.setRestrictedExtent(GisExtent(0, 0, 50, 50)); },
       {-1.0 / v.Zoom, 0, 50 + 1.0 / v.Zoom, 20}},
  };
  for (auto& s : steps) {
    s.act();
    SCOPED_TRACE(s.what);
    // The restricted step's expectation depends on Zoom after the action, but its initializer read
    // Zoom before. So it is recomputed here: x is clipped to 0..50 and widened by 1/Zoom on each
    // side, while y stays 0..20.
    if (std::string(s.what) == "restricted")
      expectExtent(v.Extent, -1.0 / v.Zoom, 0, 50 + 1.0 / v.Zoom, 20);
    else
      expectExtent(v.Extent, s.extent.XMin, s.extent.YMin, s.extent.XMax, s.extent.YMax);
  }
  EXPECT_EQ(names(v), (std::vector<std::string>{"a", "b"}));
  // Close empties the list and puts Zoom back to the fixed value checked below.
  v.Close();
  EXPECT_TRUE(v.Layers.empty());
  EXPECT_DOUBLE_EQ(v.Zoom, 1.0031415926535898);
}

TEST(ViewerLayers, TopLeftMapPointStaysWhenTheExtentGrows) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 10, 10)));
  // The first extent puts the map origin at the top-left corner.
  TGIS_Point p = v.ScreenToMap(TPoint{0, 0});
  EXPECT_DOUBLE_EQ(p.X, 0);
  EXPECT_DOUBLE_EQ(p.Y, 0);
  // Drag restriction is turned off before zooming to 2. The test then checks that adding b, whose
  // extent lies far to the left and reaches above and below, leaves the map point under screen
  // pixel (0,0) unchanged.
  v.RestrictedDrag = false;
  v.setZoom(2);
  const TGIS_Point before = v.ScreenToMap(TPoint{0, 0});
  v.Add(new PatternLayer("b", GisExtent(-100, -100, -50, 200)));
  const TGIS_Point after = v.ScreenToMap(TPoint{0, 0});
  EXPECT_DOUBLE_EQ(after.X, before.X);
  EXPECT_DOUBLE_EQ(after.Y, before.Y);
}

// In setZOrder, 0 is the top, which is the last list entry. count-1 is the bottom, which is the
// first entry. -1 also means the top, and any value past the count means the bottom.
TEST(ViewerLayers, ZOrder) {
  TGIS_Viewer v;
  // The list starts as a b c d, bottom to top.
  for (const char* n : {"a", "b", "c", "d"}) v.Add(new PatternLayer(n, GisExtent(0, 0, 1, 1)));
  struct Case {
    const char* layer;
    int z;
    std::vector<std::string> order;
  } cases[] = {
      {"a", 0, {"b", "c", "d", "a"}},     // top
      {"a", 3, {"a", "b", "c", "d"}},     // bottom
      {"b", -1, {"a", "c", "d", "b"}},    // -1 puts it on top
      {"c", 99, {"c", "a", "d", "b"}},    // beyond the count: bottom
      {"d", 1, {"c", "a", "d", "b"}},     // already there
  };
  for (const auto& c : cases) {
    v.Get(c.layer)->setZOrder(c.z);
    EXPECT_EQ(names(v), c.order) << c.layer << " to " << c.z;
  }
  // getZOrder counts from the top: b is last, so 0; c is first of four, so 3.
  EXPECT_EQ(v.Get("b")->getZOrder(), 0);
  EXPECT_EQ(v.Get("c")->getZOrder(), 3);
  // Legend order skips hidden layers, and a hidden layer above moves along.
  v.Get("a")->HideFromLegend = true;  // c a d b: legend c d b
  EXPECT_EQ(v.Get("d")->getZOrderEx(), 1);
  EXPECT_EQ(v.Get("c")->getZOrderEx(), 2);
  // c moves to the legend top. The hidden a, which sat directly above c, stays directly above it:
  // c a d b becomes d b c a.
  v.Get("c")->setZOrderEx(0);
  EXPECT_EQ(names(v), (std::vector<std::string>{"d", "b", "c", "a"}));
  // A layer in no viewer reports -1.
  PatternLayer loose("x", GisExtent(0, 0, 1, 1));
  EXPECT_EQ(loose.getZOrder(), -1);
}

namespace {
// A layer whose data has a broken extent until it is repaired.
class BadExtentLayer : public PatternLayer {
public:
  using PatternLayer::PatternLayer;
  // Calls TGIS_LayerAbstract::setUp directly, skipping PatternLayer::setUp. It then sets either an
  // extent 2e100 wide or the constructor's extent held in ext.
  void setUp() override {
    TGIS_LayerAbstract::setUp();
    // Counts calls, so the test can see that a retry runs set-up again.
    ++setUps;
    setExtent(broken ? GisExtent(0, 0, 2e100, 1) : ext);
  }
  bool broken = true;
  int setUps = 0;
};
}  // namespace

// The broken extent makes Add throw an error whose text starts "0082". The layer is left unopened
// and the list stays empty.
TEST(ViewerLayers, OpenCountsOnlyWhenItSucceeded) {
  TGIS_Viewer v;
  auto l = std::make_unique<BadExtentLayer>("bad", GisExtent(0, 0, 5, 5));
  try {
    v.Add(l.get());
    FAIL() << "bad extent accepted";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 4), "0082");
  }
  EXPECT_FALSE(l->IsOpened);
  EXPECT_TRUE(v.Layers.empty());
  // A retry opens the layer again instead of accepting it half-open.
  l->broken = false;
  v.Add(std::move(l));
  ASSERT_EQ(v.Layers.size(), 1u);
  auto* opened = static_cast<BadExtentLayer*>(v.Layers[0]);
  EXPECT_TRUE(opened->IsOpened);
  // Two set-ups: the refused Add and the retry.
  EXPECT_EQ(opened->setUps, 2);
  expectExtent(v.Extent, 0, 0, 5, 5);
  // NaN counts as outside.
  BadExtentLayer nan("nan", GisExtent(0, 0, std::nan(""), 1));
  nan.broken = false;
  EXPECT_THROW(nan.Open(), EGIS_Exception);
}

TEST(ViewerLayers, SameProjectionTakesNoTransform) {
  TGIS_Viewer v;
  v.setProjection(utm(33));
  auto* l = new PatternLayer("a", GisExtent(400000, 5000000, 600000, 5100000));
  l->setProjection(utm(33));
  v.Add(l);
  // Viewer and layer are both UTM zone 33, so no transform applies. Project returns exactly the
  // same coordinates (EXPECT_EQ, not NEAR), and ProjectedExtent equals the layer extent.
  EXPECT_FALSE(l->projectionApplies());
  const TGIS_Point p{512345.678, 5012345.678};
  TGIS_Point q = l->Project(p);
  EXPECT_EQ(q.X, p.X);
  EXPECT_EQ(q.Y, p.Y);
  expectExtent(l->ProjectedExtent, 400000, 5000000, 600000, 5100000);
  // Another projection converts: geodetic radians into the viewer's zone.
  auto* g = new PatternLayer("g", GisExtent(0.2, 0.7, 0.3, 0.8));
  g->setProjection(geodetic());
  v.Add(g);
  EXPECT_TRUE(g->projectionApplies());
  const double deg = M_PI / 180;
  // 15 degrees east is the central meridian of UTM zone 33, so X is the false easting of 500000.
  q = g->Project(GisPoint(15 * deg, 45 * deg));
  EXPECT_NEAR(q.X, 500000, 1e-3);
  EXPECT_NEAR(q.Y, 4982950.4, 1.0);  // 0.9996 times the meridian arc to 45 degrees
  // Unproject returns the input to within 1e-9 radians.
  TGIS_Point back = g->Unproject(q);
  EXPECT_NEAR(back.X, 15 * deg, 1e-9);
  EXPECT_NEAR(back.Y, 45 * deg, 1e-9);
}

TEST(ViewerLayers, FailedProjectionNeverGivesTheInputPoint) {
  TGIS_Viewer v;
  v.setProjection(utm(33));
  v.Units.setUnits(gisUnitsTypeMeter);
  // A geodetic layer in degrees from 10 to 100 degrees east: UTM zone 33
  // cannot take the eastern part.
  auto* l = new PatternLayer("a", GisExtent(10, 40, 100, 50));
  l->setProjection(geodetic());
  l->Units.setUnits(gisUnitsTypeDegreeDecimal);
  v.Add(l);
  TGIS_Point ok;
  // 15 degrees east lies inside the zone and maps near the central meridian's 500000.
  ASSERT_TRUE(l->TryProject(GisPoint(15, 45), ok));
  EXPECT_NEAR(ok.X, 500000, 1);
  TGIS_Point bad;
  // 100 degrees east lies 85 degrees from the central meridian. TryProject reports failure, and
  // Project returns NaN rather than the input point.
  EXPECT_FALSE(l->TryProject(GisPoint(100, 45), bad));
  TGIS_Point raw = l->Project(GisPoint(100, 45));
  EXPECT_TRUE(std::isnan(raw.X));
  // The viewer's extent holds metres only: no sample in degrees got in.
  EXPECT_GT(v.Extent.XMin, 1000);
  EXPECT_GT(v.Extent.YMin, 4000000);
  EXPECT_LT(v.Extent.YMax, 6000000);
}

// With no projection, only units convert: a metre layer in a kilometre viewer scales by 1/1000. So
// 2000x1000 m becomes 2x1, (500,250) becomes (0.5,0.25), Z and M stay as given, and
// unprojectExtent turns 0..1 back into 0..1000.
TEST(ViewerLayers, UnitsAloneScaleBetweenLayerAndViewer) {
  TGIS_Viewer v;
  v.Units.setUnits(gisUnitsTypeKilometer);
  auto* l = new PatternLayer("a", GisExtent(0, 0, 2000, 1000));
  l->Units.setUnits(gisUnitsTypeMeter);
  v.Add(l);
  expectExtent(l->ProjectedExtent, 0, 0, 2, 1);
  TGIS_Point3D p = l->Project3D(GisPoint3D(500, 250, 7, 3));
  EXPECT_DOUBLE_EQ(p.X, 0.5);
  EXPECT_DOUBLE_EQ(p.Y, 0.25);
  EXPECT_EQ(p.Z, 7);
  EXPECT_EQ(p.M, 3);
  TGIS_Extent u = l->unprojectExtent(GisExtent(0, 0, 1, 1));
  expectExtent(u, 0, 0, 1000, 1000);
  // A layer without a viewer converts nothing.
  PatternLayer loose("x", GisExtent(0, 0, 1, 1));
  loose.Units.setUnits(gisUnitsTypeMeter);
  // Without a viewer, Project returns 3 unchanged despite the metre units.
  EXPECT_EQ(loose.Project(GisPoint(3, 4)).X, 3);
}

TEST(ViewerLayers, ConfigurationOptionsRoundTrip) {
  PatternLayer a("a", GisExtent(0, 0, 1, 1));
  a.Caption = "Roads";
  a.Active = false;
  // setTransparency clamps 150 to 100, and setAddition clamps -3 to 0. Only the later value of 40
  // is expected to survive the round trip.
  a.setTransparency(150);
  EXPECT_EQ(a.Transparency, 100);
  a.setTransparency(40);
  a.setAddition(-3);
  EXPECT_EQ(a.Addition, 0);
  a.DormantMode = gisLayerDormantAgressive;
  a.Units.setUnits(gisUnitsTypeFoot);
  // The ini is built for a with an empty path. SetLayer and SetSection choose where
  // storeConfigOptions writes. Both are pointed at b and section 0 again before the two apply
  // calls read back.
  TGIS_Ini ini(&a, std::string());
  ini.SetLayer(&a);
  ini.SetSection(0);
  a.storeConfigOptions(ini);
  PatternLayer b("a", GisExtent(0, 0, 1, 1));
  ini.SetLayer(&b);
  ini.SetSection(0);
  b.applyConfigOptions(ini);
  b.applyConfigProjection(ini);
  EXPECT_EQ(b.Caption, "Roads");
  EXPECT_FALSE(b.Active);
  EXPECT_EQ(b.Transparency, 40);
  EXPECT_EQ(b.DormantMode, gisLayerDormantAgressive);
  EXPECT_EQ(b.Units.getUnits(), gisUnitsTypeFoot);
  // The stored code page is the effective one, never 0.
  EXPECT_NE(ini.ReadInteger("CodePage", 0), 0);
}
