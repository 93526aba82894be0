// The vector layer's drawing passes in a bitmap viewer: the section chosen
// per shape, the pass preconditions, printing, scoped draws, the shape,
// label and chart handlers, rendered chart values, interruption, errors,
// the editor's hold on the layer, invalidation and coordinates of a layer
// that differ from the viewer's.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/GisParams.h"
#include "engine/core/GisParamsSyntax.h"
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
  // Three squares: uid 1 at 10..30 with A = 1, uid 2 at 60..90 with A = 0,
  // uid 3 at 40..50 with A = 2, shown 0 .. 100 at one pixel a unit
  // (screen x = X, y = 100 - Y), blue.
  void three() {
    square(10, 30, 1);
    square(60, 90, 0);
    square(40, 50, 2);
    attach();
    v->setVisibleExtent(GisExtent(0, 0, 100, 100));
  }
  // An upper section drawing the shapes with A = 1 green.
  void upperSection() {
    layer->ParamsList->Add();
    layer->getParamsVector()->setQuery("A = 1");
    layer->getParamsVector()->getArea()->setColor(TColor(0x00FF00));
    layer->ParamsList->setSelected(0);
  }
  uint32_t rgb(int x, int y) const {
    const gdi::Image& img = bmp.getImage();
    return img.Pixels[size_t(y * img.Width + x)] & 0xFFFFFF;
  }
  // White again, in place (the viewer draws on this picture).
  void clear() {
    for (uint32_t& px : bmp.getImage().Pixels) px = 0xFFFFFFFFu;
  }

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

namespace {

constexpr uint32_t BLUE = 0x0000FF, GREEN = 0x00FF00, WHITE = 0xFFFFFF, YELLOW = 0xFFFF00;

// The centre pixels of the three squares.
std::vector<uint32_t> centres(const PassView& pv) {
  return {pv.rgb(20, 80), pv.rgb(75, 25), pv.rgb(45, 55)};
}

// An editor holding one shape of a layer.
class FakeEditor : public IGIS_ViewerEditor {
public:
  FakeEditor(TGIS_LayerAbstract* layer, int32_t uid) : layer_(layer), uid_(uid) {}
  bool getInEdit() const override { return true; }
  TGIS_LayerAbstract* getLayer() const override { return layer_; }
  int32_t getUid() const override { return uid_; }
  void DrawEditingPoints() override {
    ++Calls;
    if (Throw) throw std::runtime_error("editor");
  }
  int Calls = 0;
  bool Throw = false;

private:
  TGIS_LayerAbstract* layer_;
  int32_t uid_;
};

}  // namespace

TEST(LayerVectorPasses, SectionIsChosenPerShapeFromTheLast) {
  PassView pv;
  pv.three();
  pv.upperSection();
  pv.v->PaintFull();
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{GREEN, BLUE, BLUE}));
  // The query's section is tried first but only takes A = 1: turning the
  // lower section off leaves the other shapes out.
  pv.layer->ParamsList->setSelected(0);
  pv.layer->getParamsVector()->setVisible(false);
  pv.clear();
  pv.v->PaintFull();
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{GREEN, WHITE, WHITE}));
}

TEST(LayerVectorPasses, ShapePassDrawsNothingWhenItCannot) {
  struct {
    const char* what;
    bool visible;
    const char* query;
    const char* sectionQuery;
    bool quickPaint, incremental;
    bool drawn;
  } cases[] = {
      {"plain", true, "", "", false, false, true},
      {"only section invisible", false, "", "", false, false, false},
      {"only section invisible, with a query", false, "A = 1", "", false, false, false},
      {"no section of that style", true, "", "print", false, false, false},
      {"quick paint of a layer outside it", true, "", "", true, false, false},
      {"quick paint of a layer in it", true, "", "", true, true, true},
  };
  for (const auto& c : cases) {
    PassView pv;
    pv.three();
    auto* p = pv.layer->getParamsVector();
    p->setVisible(c.visible);
    p->setQuery(c.query);
    pv.layer->SectionQuery = c.sectionQuery;
    pv.layer->IncrementalPaint = c.incremental;
    pv.v->MinimumPaint = c.quickPaint;
    EXPECT_EQ(pv.layer->drawShapes(), c.drawn) << c.what;
    EXPECT_EQ(pv.rgb(20, 80) == BLUE, c.drawn) << c.what;
    EXPECT_FALSE(pv.layer->InDraw) << c.what;
  }
}

TEST(LayerVectorPasses, LabelPassOnPrintersRunsWithoutPendingLabels) {
  struct {
    TGIS_Device previous;
    bool runs;
  } cases[] = {{gisDeviceUnknown, false}, {gisDeviceWindow, false}, {gisDeviceDC, true},
               {gisDeviceBigImage, true}};
  for (const auto& c : cases) {
    PassView pv;
    pv.three();
    pv.layer->getParamsVector()->getLabels()->setValue("x");
    pv.v->PreviousDevice = c.previous;
    pv.layer->LabelPassPending = false;
    pv.layer->ChartPassPending = false;
    int labels = 0, charts = 0;
    pv.layer->OnPaintShapeLabel = [&](TObject*, TGIS_Shape*) { ++labels; };
    pv.layer->OnPaintShapeChart = [&](TObject*, TGIS_Shape*) { ++charts; };
    EXPECT_EQ(pv.layer->drawLabels(), c.runs) << c.previous;
    EXPECT_EQ(pv.layer->drawCharts(), c.runs) << c.previous;
    EXPECT_EQ(labels, c.runs ? 3 : 0) << c.previous;
    EXPECT_EQ(charts, c.runs ? 3 : 0) << c.previous;
    EXPECT_FALSE(pv.layer->LabelPassPending);
    EXPECT_FALSE(pv.layer->ChartPassPending);
    pv.v->PreviousDevice = gisDeviceUnknown;
  }
}

TEST(LayerVectorPasses, CentroidScopeGivesTheFirstMatchOrTheDefault) {
  PassView pv;
  pv.three();
  struct {
    const char* scope;
    TGIS_Point expect;
  } cases[] = {{"A = 0", {75, 75}}, {"A = 7", {-1, -2}}, {"", {20, 20}}};
  for (const auto& c : cases) {
    const TGIS_Point p = pv.layer->CentroidScope(c.scope, {-1, -2});
    EXPECT_NEAR(p.X, c.expect.X, 1e-9) << c.scope;
    EXPECT_NEAR(p.Y, c.expect.Y, 1e-9) << c.scope;
  }
}

TEST(LayerVectorPasses, ScopedDrawsLimitTheShapesAndRestoreTheScope) {
  PassView pv;
  pv.three();
  pv.upperSection();
  // A section of another style, drawn only when asked for by name.
  pv.layer->ParamsList->Add();
  pv.layer->getParamsVector()->setStyle("print");
  pv.layer->getParamsVector()->getArea()->setColor(TColor(0x0000FF));  // red
  pv.layer->ParamsList->setSelected(0);
  pv.layer->DrawingScope = "A < 2";
  pv.v->PaintFull();
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{GREEN, BLUE, WHITE}));

  pv.clear();
  EXPECT_TRUE(pv.layer->DrawScope("A = 0", ""));
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{WHITE, BLUE, WHITE}));
  EXPECT_EQ(pv.layer->DrawingScope, "A < 2");
  EXPECT_EQ(pv.layer->SectionQuery, "");

  pv.clear();
  EXPECT_TRUE(pv.layer->DrawScope("", "print"));
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{0xFF0000u, 0xFF0000u, 0xFF0000u}));
  EXPECT_EQ(pv.layer->DrawingScope, "A < 2");
  EXPECT_EQ(pv.layer->SectionQuery, "");

  // The label and chart forms set their pass pending first.
  std::vector<int32_t> labelled, charted;
  pv.layer->OnPaintShapeLabel = [&](TObject*, TGIS_Shape* s) { labelled.push_back(s->getUid()); };
  pv.layer->OnPaintShapeChart = [&](TObject*, TGIS_Shape* s) { charted.push_back(s->getUid()); };
  pv.layer->LabelPassPending = pv.layer->ChartPassPending = false;
  EXPECT_TRUE(pv.layer->DrawLabelScope("A = 2", ""));
  EXPECT_TRUE(pv.layer->DrawChartScope("A >= 1", ""));
  EXPECT_EQ(labelled, (std::vector<int32_t>{3}));
  EXPECT_EQ(charted, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(pv.layer->DrawingScope, "A < 2");
  // The paint forms likewise.
  labelled.clear();
  pv.layer->PaintLabelScope("A = 0", "");
  EXPECT_EQ(labelled, (std::vector<int32_t>{2}));
  pv.clear();
  pv.layer->PaintScope("A = 1", "print");
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{0xFF0000u, WHITE, WHITE}));
  EXPECT_EQ(pv.layer->DrawingScope, "A < 2");
  EXPECT_EQ(pv.layer->SectionQuery, "");
}

TEST(LayerVectorPasses, HandlersReplaceTheShapesOwnDrawing) {
  PassView pv;
  pv.three();
  auto* p = pv.layer->getParamsVector();
  p->getLabels()->setValue("name");
  p->getChart()->setSize(-20);
  p->getChart()->setValues("0:0:1:1");
  std::vector<std::string> calls;
  auto log = [&](const char* what) {
    return [&calls, &pv, what](TObject* sender, TGIS_Shape* s) {
      EXPECT_EQ(sender, static_cast<TObject*>(pv.v.get()));
      calls.push_back(what + std::to_string(s->getUid()));
    };
  };
  pv.layer->OnPaintShape = log("shape");
  pv.layer->OnPaintShapeLabel = log("label");
  pv.layer->OnPaintShapeChart = log("chart");
  // The bitmap viewer keeps label and chart caches: the handlers run as
  // each shape is drawn, and nothing of the layer's own drawing shows.
  pv.v->LabelsArea->Reset();
  pv.v->PaintFull();
  EXPECT_EQ(calls, (std::vector<std::string>{"shape1", "chart1", "label1", "shape2", "chart2",
                                             "label2", "shape3", "chart3", "label3"}));
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{WHITE, WHITE, WHITE}));
  EXPECT_TRUE(pv.v->LabelsArea->getExtents().empty());
  // The separate passes call the label and chart handlers.
  calls.clear();
  pv.layer->LabelPassPending = pv.layer->ChartPassPending = true;
  EXPECT_TRUE(pv.layer->drawCharts());
  EXPECT_TRUE(pv.layer->drawLabels());
  EXPECT_EQ(calls, (std::vector<std::string>{"chart1", "chart2", "chart3", "label1", "label2",
                                             "label3"}));
  EXPECT_TRUE(pv.v->LabelsArea->getExtents().empty());
}

TEST(LayerVectorPasses, PendingMarksFollowHandlersLabelsAndRenderedCharts) {
  struct {
    const char* what;
    bool labelHandler, chartHandler;
    const char* labelValue;
    const char* renderChart;
    bool labelPending, chartPending;
  } cases[] = {
      {"nothing to show", false, false, "", "", false, false},
      {"handlers", true, true, "", "", true, true},
      {"a label value", false, false, "x", "", true, false},
      {"chart values from the renderer", false, false, "", "0:0:A:5", false, true},
  };
  for (const auto& c : cases) {
    PassView pv;
    pv.three();
    pv.layer->LabelsOnTop = false;
    auto* p = pv.layer->getParamsVector();
    p->getLabels()->setValue(c.labelValue);
    p->getChart()->setSize(-20);
    p->getRender()->setChart(c.renderChart);
    if (c.labelHandler) pv.layer->OnPaintShapeLabel = [](TObject*, TGIS_Shape*) {};
    if (c.chartHandler) pv.layer->OnPaintShapeChart = [](TObject*, TGIS_Shape*) {};
    pv.layer->drawShapes();
    EXPECT_EQ(pv.layer->LabelPassPending, c.labelPending) << c.what;
    EXPECT_EQ(pv.layer->ChartPassPending, c.chartPending) << c.what;
  }
  // The rendered values are the shape's own: the chart pass draws each
  // shape's pie from them.
  PassView pv;
  pv.three();
  auto* p = pv.layer->getParamsVector();
  p->getChart()->setSize(-20);
  p->getRender()->setChart("0:0:A:1");
  pv.layer->drawShapes();
  ASSERT_TRUE(pv.layer->ChartPassPending);
  EXPECT_TRUE(pv.layer->drawCharts());
  // Evaluated per shape: the last shape drawn (A = 2) left its values.
  EXPECT_EQ(pv.layer->getParamsVector()->getChart()->getValues(), "0:0:2:1");
}

TEST(LayerVectorPasses, RenderedColoursAreEachShapesAndTheSectionIsRestored) {
  PassView pv;
  pv.three();
  auto* p = pv.layer->getParamsVector();
  TGIS_ParamsRender* r = p->getRender();
  r->setExpression("A");
  r->setMinVal(0);
  r->setMaxVal(2);
  r->setZones(2);
  r->setStartColor(TColor(0x0000FF));  // red
  r->setEndColor(TColor(0xFF0000));    // blue
  r->setColorDefault(TColor(0x00FF00));
  p->getArea()->setColor(GIS_RENDER_COLOR);
  pv.v->PaintFull();
  // A = 1, 0 and 2: halfway (255 - 127.5 and 0 + 127.5, ties to even),
  // red, blue.
  EXPECT_EQ(centres(pv), (std::vector<uint32_t>{0x7F0080u, 0xFF0000u, 0x0000FFu}));
  EXPECT_EQ(pv.layer->getParamsVector()->getArea()->getColor(), GIS_RENDER_COLOR);
}

TEST(LayerVectorPasses, InterruptionEndsThePassesWhereTheyPoll) {
  // The shape and label passes poll before every shape, the chart pass
  // after the first of every thousand only.
  struct {
    const char* pass;
    int calls;
  } cases[] = {{"shapes", 2}, {"labels", 2}, {"charts", 3}};
  for (const auto& c : cases) {
    PassView pv;
    pv.three();
    int calls = 0;
    auto stopAtSecond = [&](TObject*, TGIS_Shape*) {
      if (++calls == 2) pv.v->Interrupt();
    };
    const std::string pass = c.pass;
    if (pass == "shapes") {
      pv.layer->OnPaintShape = stopAtSecond;
      pv.layer->drawShapes();
    } else if (pass == "labels") {
      pv.layer->OnPaintShapeLabel = stopAtSecond;
      pv.layer->LabelPassPending = true;
      pv.layer->drawLabels();
    } else {
      pv.layer->OnPaintShapeChart = stopAtSecond;
      pv.layer->ChartPassPending = true;
      pv.layer->drawCharts();
    }
    EXPECT_EQ(calls, c.calls) << c.pass;
    pv.v->Interrupted = false;
  }
}

TEST(LayerVectorPasses, ErrorInAPassIsTheLayersFormatError) {
  struct {
    const char* pass;
    int32_t code;
  } cases[] = {{"shapes", 1}, {"labels", 2}, {"charts", 3}, {"editing", 1}};
  for (const auto& c : cases) {
    PassView pv;
    pv.three();
    auto fail = [](TObject*, TGIS_Shape*) { throw std::runtime_error("bad record"); };
    pv.layer->OnPaintShape = fail;
    pv.layer->OnPaintShapeLabel = fail;
    pv.layer->OnPaintShapeChart = fail;
    auto* editor = new FakeEditor(pv.layer, 2);
    editor->Throw = true;
    pv.v->Editor.reset(editor);
    const std::string pass = c.pass;
    try {
      if (pass == "shapes") pv.layer->drawShapes();
      if (pass == "labels") pv.layer->drawLabels();
      if (pass == "charts") pv.layer->drawCharts();
      if (pass == "editing") pv.layer->DrawEditingPoints();
      ADD_FAILURE() << c.pass << ": no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.ErrorCode, c.code) << c.pass;
      EXPECT_EQ(e.ErrorDetail, "passes") << c.pass;
      EXPECT_NE(e.Message().find("\"passes\" has wrong format"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(pv.layer->InDraw) << c.pass;
    if (pass == "labels") {
      EXPECT_FALSE(pv.layer->LabelPassPending);
    }
    if (pass == "charts") {
      EXPECT_FALSE(pv.layer->ChartPassPending);
    }
    pv.v->Editor = std::make_unique<IGIS_ViewerEditor>();
  }
}

TEST(LayerVectorPasses, EditedLayerShowsTrackingPointsAndSkipsTheEditedLabel) {
  PassView pv;
  pv.three();
  auto* editor = new FakeEditor(pv.layer, 2);
  pv.v->Editor.reset(editor);
  pv.v->PaintFull();
  // By the corner (10, 10) of shape 1 its dot; shape 2 is edited.
  EXPECT_EQ(pv.rgb(10, 90), YELLOW);
  EXPECT_EQ(pv.rgb(60, 40), WHITE);  // the edge, left open by the fill
  // The label pass passes over the edited shape.
  std::vector<int32_t> labelled;
  pv.layer->OnPaintShapeLabel = [&](TObject*, TGIS_Shape* s) { labelled.push_back(s->getUid()); };
  pv.layer->LabelPassPending = true;
  pv.layer->drawLabels();
  EXPECT_EQ(labelled, (std::vector<int32_t>{1, 3}));
  // The layer's editing points are the editor's, while it edits this layer
  // and the view has a zoom.
  pv.layer->DrawEditingPoints();
  EXPECT_EQ(editor->Calls, 1);
  TGIS_LayerVector other;
  pv.v->Editor.reset(editor = new FakeEditor(&other, 2));
  pv.layer->DrawEditingPoints();
  EXPECT_EQ(editor->Calls, 0);
  pv.clear();
  pv.v->PaintFull();
  EXPECT_EQ(pv.rgb(10, 90), WHITE);  // no tracking points for another layer's edit
  pv.v->Editor.reset(editor = new FakeEditor(pv.layer, 2));
  const double zoom = pv.v->Zoom;
  pv.v->Zoom = 0;
  pv.layer->DrawEditingPoints();
  EXPECT_EQ(editor->Calls, 0);
  pv.v->Zoom = zoom;
}

namespace {
// A window viewer that records the areas it is asked to redraw.
class WindowLog : public TGIS_Viewer {
public:
  void invalidateWindow(const TRect*, bool) override {}
  void updateWindow() override {}
};
}  // namespace

TEST(LayerVectorPasses, InvalidateScopeRedrawsTheScopedShapesWithTheirMargins) {
  WindowLog v;
  v.SetBounds(100, 100);
  v.BigExtentMargin = 0;
  auto owned = std::make_unique<TGIS_LayerVector>();
  TGIS_LayerVector* layer = owned.get();
  layer->Open();
  layer->AddField("A", gisFieldTypeNumber, 10, 0);
  auto square = [&](double a, double b, int32_t value) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{a, a}, {a, b}, {b, b}, {b, a}, {a, a}}) s->AddPoint(p);
    layer->SetField(s, "A", TGIS_Variant(value));
  };
  square(10, 30, 1);
  square(60, 90, 0);
  v.Add(std::move(owned));
  v.setVisibleExtent(GisExtent(0, 0, 100, 100));
  ASSERT_NEAR(v.Zoom, 1.0, 1e-9);
  layer->getParamsVector()->getArea()->setOutlineWidth(-4);  // 4 * 3/4 + 1 = 4 pixels
  struct {
    const char* scope;
    bool any;
    TGIS_Extent expect;
  } cases[] = {{"A = 1", true, {6, 6, 34, 34}},
               {"A = 0", true, {56, 56, 94, 94}},
               {"A = 5", false, {}},
               {"", true, {6, 6, 94, 94}}};
  for (const auto& c : cases) {
    v.PendingValid = false;
    v.Lock();
    layer->InvalidateScope(c.scope, "", false);
    EXPECT_EQ(v.PendingValid, c.any) << c.scope;
    if (c.any) {
      EXPECT_NEAR(v.PendingExtent.XMin, c.expect.XMin, 1e-9) << c.scope;
      EXPECT_NEAR(v.PendingExtent.YMin, c.expect.YMin, 1e-9) << c.scope;
      EXPECT_NEAR(v.PendingExtent.XMax, c.expect.XMax, 1e-9) << c.scope;
      EXPECT_NEAR(v.PendingExtent.YMax, c.expect.YMax, 1e-9) << c.scope;
    }
    v.unlockAndNotRedraw();
  }
}

// Locating only what is drawn: a shape whose section is not visible, or a
// hidden shape, is not found; without the switch both are.
TEST(LayerVectorPasses, LocateVisibleOnlySkipsWhatIsNotDrawn) {
  PassView pv;
  pv.three();
  pv.upperSection();
  pv.layer->ParamsList->setSelected(1);
  pv.layer->getParamsVector()->setVisible(false);  // the A = 1 section
  pv.layer->ParamsList->setSelected(0);
  double d;
  int32_t part;
  TGIS_Point at;
  struct Case {
    TGIS_Point where;
    bool visibleOnly;
    int32_t uid;  // -1: nothing
  } cases[] = {
      {{20, 20}, false, 1}, {{20, 20}, true, -1},  // section A = 1 invisible
      {{70, 70}, true, 2},  {{45, 45}, true, 3},
  };
  for (const Case& c : cases) {
    TGIS_Shape* s = pv.layer->LocateEx(c.where, 1, -1, d, part, at, c.visibleOnly);
    EXPECT_EQ(s ? s->getUid() : -1, c.uid) << c.where.X << " visibleOnly " << c.visibleOnly;
  }
  pv.layer->GetShape(2)->setHidden(true);
  EXPECT_EQ(pv.layer->LocateEx({70, 70}, 1, -1, d, part, at, true), nullptr);
  EXPECT_NE(pv.layer->LocateEx({70, 70}, 1, -1, d, part, at, false), nullptr);
}
