// The layer's label and chart passes in a viewer: labels from the section's
// value or field at their positions, the smart size, the pass skipped when
// nothing was met to label, and charts from the chart parameters. The
// picture is compared with tests/data/vectordraw/layer_labels.png; set
// CC_UPDATE_GOLDEN=1 to rewrite it (look at it before committing).
#include <gtest/gtest.h>


#include "engine/core/GisParams.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawKinds.h"
#include "engine/viewer/GisViewer.h"

#include "GoldenPicture.h"

namespace {

// A 240 x 160 view of the map 0 .. 240 x 0 .. 160 (screen y = 160 - Y)
// with an in-memory layer of named points and squares.
struct LabelView {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerVector* layer = nullptr;

  LabelView() {
    bmp.setImage(gdi::Image(240, 160));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    auto l = std::make_unique<TGIS_LayerVector>();
    layer = l.get();
    layer->Name = "places";
    layer->Open();
    layer->AddField("NAME", gisFieldTypeString, 20, 0);
    layer->AddField("VAL", gisFieldTypeFloat, 10, 2);
    point(40, 120, "North", 1.25);
    point(200, 120, "East", 2.5);
    point(40, 40, "South", 3.75);
    square(140, 30, 70, "Big field", 10);  // 70 map units: room for a label
    square(110, 100, 4, "Tiny", 20);       // 4 map units: too small
    v->Add(std::move(l));
    v->setVisibleExtent(GisExtent(0, 0, 240, 160));
    auto* p = layer->getParamsVector();
    p->getMarker()->setSize(-8);
    p->getMarker()->setColor(TColor(0x000080));
    p->getArea()->setColor(TColor(0xC0E0C0));
    p->getArea()->setPattern(bsSolid);
    p->getLabels()->setField("NAME");
    p->getLabels()->setWidth(-90);
    p->getLabels()->setHeight(-20);
    p->getLabels()->setColor(TColor(0xE0FFFF));
    p->getLabels()->setPattern(bsSolid);
    p->getLabels()->setOutlineStyle(psSolid);
    p->getLabels()->setOutlineWidth(-1);
    p->getLabels()->setSmartSize(450);  // twips: 30 pixels
    p->getLabels()->setPosition(GisLabelPositionBit(gisLabelPositionMiddleRight) |
                                GisLabelPositionBit(gisLabelPositionUpCenter));
  }
  void point(double x, double y, const char* name, double val) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({x, y});
    layer->SetField(s, "NAME", TGIS_Variant(name));
    layer->SetField(s, "VAL", TGIS_Variant(val));
  }
  void square(double x, double y, double side, const char* name, double val) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}})
      s->AddPoint(p);
    layer->SetField(s, "NAME", TGIS_Variant(name));
    layer->SetField(s, "VAL", TGIS_Variant(val));
  }
  uint32_t rgb(int x, int y) const {
    const gdi::Image& img = bmp.getImage();
    return img.Pixels[size_t(y * img.Width + x)] & 0xFFFFFF;
  }
  // Label boxes the register holds, as map extents.
  size_t labelsPlaced() const { return v->LabelsArea->getExtents().size(); }
  // A paint with an empty label register (a partial paint keeps it).
  void paint() {
    v->LabelsArea->Reset();
    v->PaintFull();
  }
};

}  // namespace

TEST(LayerVectorLabels, LabelsTakeTheirPlaceAndSmallShapesGoWithout) {
  LabelView lv;
  lv.paint();
  // Three points and the big square; the tiny one is under the smart size.
  EXPECT_EQ(lv.labelsPlaced(), 4u);
  // North's label box lies right of its marker (MiddleRight is tried before
  // UpCenter): the label colour a little right of the point, on its row.
  EXPECT_EQ(lv.rgb(40 + 12, 40), 0xFFFFE0u);
  EXPECT_EQ(lv.rgb(40 - 12, 40), 0xFFFFFFu);
}

TEST(LayerVectorLabels, LabelPassRunsOnlyWhenTheShapePassMetALabel) {
  LabelView lv;
  lv.layer->getParamsVector()->getLabels()->setField("");
  lv.paint();
  EXPECT_EQ(lv.labelsPlaced(), 0u);
  EXPECT_FALSE(lv.layer->LabelPassPending);
  // A value instead of a field, and a template over the field VAL.
  struct {
    const char* value;
    size_t placed;
  } cases[] = {{"Same text", 5}, {":<.1f:VAL> ha", 5}, {":", 0}, {":<.1f:NAME>", 0}};
  for (const auto& c : cases) {
    lv.layer->getParamsVector()->getLabels()->setValue(c.value);
    lv.layer->getParamsVector()->getLabels()->setSmartSize(0);
    lv.paint();
    EXPECT_EQ(lv.labelsPlaced(), c.placed) << c.value;
  }
  // Without duplicates one text is placed once.
  lv.layer->getParamsVector()->getLabels()->setValue("Same text");
  lv.layer->getParamsVector()->getLabels()->setDuplicates(false);
  lv.paint();
  EXPECT_EQ(lv.labelsPlaced(), 1u);
}

TEST(LayerVectorLabels, LabelsAndChartsGoldenPicture) {
  LabelView lv;
  auto* chart = lv.layer->getParamsVector()->getChart();
  chart->setSize(-28);
  chart->setStyle(gisChartStylePie);
  chart->setValues("0:0:3:5:2");
  lv.layer->getParamsVector()->getLabels()->setPosition(
      GisLabelPositionBit(gisLabelPositionDownCenter) | GisLabelPositionBit(gisLabelPositionUpCenter));
  lv.paint();
  // A pie at the big square's label point: not the square's own colour.
  const TPoint c = lv.v->MapToScreen(TGIS_Point{175, 65});
  EXPECT_NE(lv.rgb(c.X + 5, c.Y + 5), 0xC0E0C0u);

  // Text rasterising may move a few edge pixels between font builds.
  golden_test::expectLikeGolden(lv.bmp.getImage(), "layer_labels", 40);
}

TEST(LayerVectorLabels, SeparatePassesDrawWhenPendingAndClearTheMark) {
  // The passes a viewer without label caches runs after all shape passes.
  LabelView lv;
  lv.layer->getParamsVector()->getChart()->setSize(-20);
  lv.layer->getParamsVector()->getChart()->setValues("0:0:1:1");
  lv.paint();
  lv.v->LabelsArea->Reset();
  lv.layer->LabelPassPending = true;
  EXPECT_TRUE(lv.layer->drawLabels());
  EXPECT_EQ(lv.labelsPlaced(), 4u);
  EXPECT_FALSE(lv.layer->LabelPassPending);
  EXPECT_FALSE(lv.layer->drawLabels());  // nothing pending any more
  lv.layer->ChartPassPending = true;
  EXPECT_TRUE(lv.layer->drawCharts());
  EXPECT_FALSE(lv.layer->ChartPassPending);
  // A chart without values draws nothing.
  lv.layer->getParamsVector()->getChart()->setValues("");
  lv.layer->ChartPassPending = true;
  EXPECT_FALSE(lv.layer->drawCharts());
}

TEST(LayerVectorLabels, LabelPointFarOutsideTheViewIsNotDrawn) {
  LabelView lv;
  auto* p = lv.layer->getParamsVector();
  p->getChart()->setSize(-20);
  p->getChart()->setValues("0:0:1:1");
  TGIS_DrawBuffer buf;
  TGIS_ShapeDrawContext ctx;
  ctx.Gdi = lv.v->getCanvas();
  ctx.Buffer = &buf;
  ctx.Transform.Zoom = 1;
  ctx.Transform.ExtentYMax = 160;
  ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v * 96 / 1440; };
  struct {
    double x, y;
    bool drawn;
  } cases[] = {{40, 120, true}, {15000, 120, true}, {17000, 120, false}, {40, -20000, false}};
  for (const auto& c : cases) {
    auto s = GisCreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({c.x, c.y});
    lv.v->LabelsArea->Reset();
    EXPECT_EQ(GisDrawShapeLabel(ctx, lv.v->LabelsArea.get(), *s, *p,
                                [](const std::string&) { return TGIS_Variant("x"); }),
              c.drawn)
        << c.x << "," << c.y;
    EXPECT_EQ(GisDrawShapeChart(ctx, *s, *p), c.drawn) << c.x << "," << c.y;
  }
}
