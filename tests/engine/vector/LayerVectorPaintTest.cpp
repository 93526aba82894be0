// A vector layer opened through the factory and painted by the viewer: its
// shape pass, the per-shape choice of parameter sections and the layer's
// paint event.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/core/GisParams.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisLayerVectorDraw.h"
#include "engine/vector/GisShape.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"

namespace fs = std::filesystem;

namespace {

uint32_t rgb(const TGIS_Bitmap& bmp, int x, int y) {
  const gdi::Image& img = bmp.getImage();
  return img.Pixels[size_t(y * img.Width + x)] & 0xFFFFFF;
}

// The shapefile's polygons in a 110 x 110 view of the map 90 .. 200, one
// pixel a map unit: screen x = X - 90, y = 200 - Y.
struct PolygonView {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerVector* layer = nullptr;

  PolygonView() {
    GisRegisterLayerFormats();
    bmp.setImage(gdi::Image(110, 110));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    auto l = GisCreateLayer("", (fs::path(CC_TEST_DATA) / "exchange" / "polygons.shp").string());
    layer = dynamic_cast<TGIS_LayerVector*>(l.get());
    if (!layer) return;
    v->Add(std::move(l));
    auto* p = layer->getParamsVector();
    p->getArea()->setColor(TColor(0xFF0000));  // blue (BGR)
    p->getArea()->setPattern(bsSolid);
    p->getArea()->setOutlineWidth(0);
    v->setVisibleExtent(GisExtent(90, 90, 200, 200));
  }
  // The colour at the map point (X, Y).
  uint32_t at(double x, double y) const { return rgb(bmp, int(x - 90), int(200 - y)); }
};

}  // namespace

TEST(LayerVectorPaint, ShapefileThroughTheFactoryPaintsItsPolygons) {
  PolygonView pv;
  ASSERT_NE(pv.layer, nullptr);
  ASSERT_NEAR(pv.v->Zoom, 1.0, 1e-9);
  ASSERT_NEAR(pv.v->getVisibleExtent().XMin, 90, 1e-9);
  ASSERT_NEAR(pv.v->getVisibleExtent().YMax, 200, 1e-9);
  pv.v->PaintFull();
  struct {
    double x, y;
    uint32_t expect;
    const char* what;
  } cases[] = {
      {130.5, 140.5, 0x0000FF, "inside the polygon 100..200"},
      {198.5, 198.5, 0x0000FF, "near its far corner"},
      {101.5, 101.5, 0x0000FF, "near its near corner"},
      {115.5, 115.5, 0xFFFFFF, "the hole 110..120"},
      {155.5, 155.5, 0xFFFFFF, "the hole 150..160"},
      {125.5, 115.5, 0x0000FF, "beside the hole"},
      {95.5, 150.5, 0xFFFFFF, "left of the polygon"},
      {150.5, 95.5, 0xFFFFFF, "below the polygon"},
  };
  for (const auto& c : cases) EXPECT_EQ(pv.at(c.x, c.y), c.expect) << c.what;
}

TEST(LayerVectorPaint, SectionsAreChosenPerShapeByTheirQueries) {
  PolygonView pv;
  ASSERT_NE(pv.layer, nullptr);
  // The view over the small polygons at the origin: 0 .. 11, ten pixels a unit.
  pv.v->setVisibleExtent(GisExtent(0, 0, 11, 11));
  ASSERT_NEAR(pv.v->Zoom, 10.0, 1e-9);
  // An upper section for the one shape with COUNT = 999999999 (the polygon
  // with a hole at 5..9 and 6..7), drawn green; the others stay blue.
  pv.layer->ParamsList->Add();
  pv.layer->getParamsVector()->setQuery("COUNT = 999999999");
  pv.layer->getParamsVector()->getArea()->setColor(TColor(0x00FF00));
  pv.layer->ParamsList->setSelected(0);
  pv.v->PaintFull();
  // Map (x, y) to screen: x * 10, (11 - y) * 10.
  auto px = [&](double x, double y) { return rgb(pv.bmp, int(x * 10), int((11 - y) * 10)); };
  EXPECT_EQ(px(0.5, 0.5), 0x00FF00u);  // the matched shape's ring 0..1, drawn last
  EXPECT_EQ(px(8.5, 8.5), 0x00FF00u);  // its ring 5..9
  EXPECT_EQ(px(6.5, 6.5), 0x0000FFu);  // its hole 6..7 shows the squares below
  EXPECT_EQ(px(3, 3), 0x0000FFu);      // the hole of the second square shows the first
  EXPECT_EQ(px(8, 2), 0x0000FFu);      // the 0..10 squares with the lower section
  EXPECT_EQ(px(11, 11), 0xFFFFFFu);    // outside every shape
}

TEST(LayerVectorPaint, InvisibleOnlySectionDrawsNothingAndEventReplacesThePass) {
  PolygonView pv;
  ASSERT_NE(pv.layer, nullptr);
  pv.layer->getParamsVector()->setVisible(false);
  pv.v->PaintFull();
  EXPECT_EQ(pv.at(130.5, 140.5), 0xFFFFFFu);
  EXPECT_FALSE(pv.layer->drawShapes());

  pv.layer->getParamsVector()->setVisible(true);
  int calls = 0;
  pv.layer->OnPaintLayer = [&](TObject*, TGIS_LayerAbstract* l) {
    ++calls;
    EXPECT_EQ(l, pv.layer);
  };
  pv.v->PaintFull();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pv.at(130.5, 140.5), 0xFFFFFFu);

  pv.layer->OnPaintLayer = nullptr;
  int shapes = 0;
  pv.layer->OnPaintShape = [&](TObject*, TGIS_Shape*) { ++shapes; };
  pv.v->PaintFull();
  EXPECT_EQ(shapes, 4);  // the four polygons within the drawing margin; the empty one is not
  EXPECT_EQ(pv.at(130.5, 140.5), 0xFFFFFFu);
}

TEST(LayerVectorPaint, ShapesAreCutToTheDrawingWindow) {
  TGIS_LayerVector l;
  l.Open();
  auto square = [&](double a, double b) {
    TGIS_Shape* s = l.CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{a, a}, {a, b}, {b, b}, {b, a}, {a, a}}) s->AddPoint(p);
    return s;
  };
  const TGIS_Extent window = GisExtent(0, 0, 100, 100);
  std::unique_ptr<TGIS_Shape> holder;
  TGIS_Shape* inside = square(10, 20);
  EXPECT_EQ(GisTruncatedShape(*inside, window, holder), inside);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(GisTruncatedShape(*square(200, 300), window, holder), nullptr);
  TGIS_Shape* huge = square(-1e9, 1e9);
  const TGIS_Shape* cut = GisTruncatedShape(*huge, window, holder);
  ASSERT_NE(cut, nullptr);
  ASSERT_NE(cut, huge);
  const TGIS_Extent e = cut->getProjectedExtent();
  EXPECT_GE(e.XMin, -1e-9);
  EXPECT_LE(e.XMax, 100 + 1e-9);
  EXPECT_GE(e.YMin, -1e-9);
  EXPECT_LE(e.YMax, 100 + 1e-9);
}

TEST(LayerVectorPaint, PolygonFarLargerThanTheViewFillsIt) {
  // At a thousand pixels a unit the square's corners lie some 10^12 pixels
  // away; the drawn polygon still fills the whole view.
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(100, 100));
  TGIS_Viewer v(bmp);
  v.BigExtentMargin = 0;
  auto l = std::make_unique<TGIS_LayerVector>();
  TGIS_LayerVector* layer = l.get();
  layer->Open();
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
  s->AddPart();
  for (TGIS_Point p : {TGIS_Point{-1e9, -1e9}, {-1e9, 1e9}, {1e9, 1e9}, {1e9, -1e9}, {-1e9, -1e9}})
    s->AddPoint(p);
  v.Add(std::move(l));
  layer->getParamsVector()->getArea()->setColor(TColor(0xFF0000));
  layer->getParamsVector()->getArea()->setPattern(bsSolid);
  v.setVisibleExtent(GisExtent(0.0, 0.0, 0.1, 0.1));
  ASSERT_NEAR(v.Zoom, 1000, 1e-6);
  v.PaintFull();
  for (int y : {1, 50, 98})
    for (int x : {1, 50, 98}) EXPECT_EQ(rgb(bmp, x, y), 0x0000FFu) << x << "," << y;
}
