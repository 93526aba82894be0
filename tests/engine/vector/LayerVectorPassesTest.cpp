// The vector layer's drawing passes in a bitmap viewer: coordinates of a
// layer that differ from the viewer's.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/GisParams.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/viewer/GisViewer.h"

namespace {

// A 100 x 100 bitmap viewer with one in-memory layer.
struct PassView {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerVector* layer = nullptr;

  explicit PassView(int size = 100) {
    bmp.setImage(gdi::Image(size, size));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    auto l = std::make_unique<TGIS_LayerVector>();
    layer = l.get();
    layer->Name = "passes";
    layer->Open();
    layer->AddField("A", gisFieldTypeNumber, 10, 0);
    own = std::move(l);
  }
  // Adds the layer to the viewer (after its shapes and units are set).
  void attach() {
    v->Add(std::move(own));
    auto* p = layer->getParamsVector();
    p->getArea()->setColor(TColor(0xFF0000));
    p->getArea()->setPattern(bsSolid);
    p->getArea()->setOutlineWidth(0);
  }
  TGIS_Shape* square(double a, double b, int a1 = 0) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{a, a}, {a, b}, {b, b}, {b, a}, {a, a}}) s->AddPoint(p);
    layer->SetField(s, "A", TGIS_Variant(int32_t(a1)));
    return s;
  }
  uint32_t rgb(int x, int y) const {
    const gdi::Image& img = bmp.getImage();
    return img.Pixels[size_t(y * img.Width + x)] & 0xFFFFFF;
  }
  void clear() { bmp.setImage(gdi::Image(bmp.getImage().Width, bmp.getImage().Height)); }

  std::unique_ptr<TGIS_LayerVector> own;
};

}  // namespace

// The layer holds metres, the viewer kilometres: shapes are searched,
// cut and drawn where they project to, also through the layer's index.
TEST(LayerVectorPasses, LayerInOtherUnitsDrawsWhereItsShapesProject) {
  for (bool index : {false, true}) {
    PassView pv;
    pv.v->Units.setUnits(gisUnitsTypeKilometer);
    pv.layer->Units.setUnits(gisUnitsTypeMeter);
    pv.square(10000, 30000);
    pv.square(60000, 90000);
    pv.square(-1e12, 1e12);  // far larger than any view: cut before drawing
    pv.attach();
    pv.layer->setUseRTree(index);
    // First the two small squares only (the huge one hidden), over the
    // whole 0 .. 100 km, one pixel a kilometre: screen x = X, y = 100 - Y.
    pv.layer->GetShape(3)->setHidden(true);
    pv.v->setVisibleExtent(GisExtent(0, 0, 100, 100));
    ASSERT_NEAR(pv.v->Zoom, 1.0, 1e-9);
    pv.v->PaintFull();
    struct {
      int x, y;
      uint32_t expect;
    } cases[] = {{20, 80, 0x0000FF}, {75, 25, 0x0000FF}, {45, 55, 0xFFFFFF}, {5, 95, 0xFFFFFF}};
    for (const auto& c : cases)
      EXPECT_EQ(pv.rgb(c.x, c.y), c.expect) << "index " << index << " at " << c.x << "," << c.y;
    // A small view (under a sixteenth of the layer) over the far square.
    pv.clear();
    pv.v->setVisibleExtent(GisExtent(70, 70, 80, 80));
    ASSERT_NEAR(pv.v->Zoom, 10.0, 1e-9);
    pv.v->PaintFull();
    EXPECT_EQ(pv.rgb(50, 50), 0x0000FFu) << "index " << index;
    EXPECT_EQ(pv.layer->getIndexSearch(), index);
    // The huge square fills a view far from its corners.
    pv.layer->GetShape(3)->setHidden(false);
    pv.layer->GetShape(2)->setHidden(true);
    pv.clear();
    pv.v->setVisibleExtent(GisExtent(40, 40, 50, 50));
    pv.v->PaintFull();
    for (int y : {1, 50, 98})
      for (int x : {1, 50, 98}) EXPECT_EQ(pv.rgb(x, y), 0x0000FFu) << "index " << index;
  }
}

// The layer's index serves views under a sixteenth of the layer whatever
// the units of layer and viewer.
TEST(LayerVectorPasses, IndexServesSmallViewsInEitherUnits) {
  struct {
    TGIS_UnitsType viewer, layer;
    double scale;  // layer units per viewer unit
  } cases[] = {{gisUnitsTypeKilometer, gisUnitsTypeMeter, 1000},
               {gisUnitsTypeMeter, gisUnitsTypeKilometer, 0.001}};
  for (const auto& c : cases) {
    PassView pv;
    pv.v->Units.setUnits(c.viewer);
    pv.layer->Units.setUnits(c.layer);
    pv.square(10 * c.scale, 30 * c.scale);
    pv.square(9000 * c.scale, 9990 * c.scale);
    pv.attach();
    pv.layer->setUseRTree(true);
    // A 10 x 10 view (with the drawing margin some 112 x 112) of the
    // layer's 9980 x 9980.
    pv.v->setVisibleExtent(GisExtent(15, 15, 25, 25));
    pv.v->PaintFull();
    EXPECT_EQ(pv.rgb(50, 50), 0x0000FFu) << c.scale;
    EXPECT_TRUE(pv.layer->getIndexSearch()) << c.scale;
    // The whole layer in view: a plain walk.
    pv.v->setVisibleExtent(GisExtent(0, 0, 10000, 10000));
    pv.v->PaintFull();
    EXPECT_FALSE(pv.layer->getIndexSearch()) << c.scale;
  }
}
