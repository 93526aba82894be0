// Labels of a layer in a viewer: line labels that follow their line in a
// full paint, part by part of what the view shows, with the duplicates
// rule; the layer's position event; the Flow point taken from the shape cut
// to the view, for labels and charts alike. The picture is compared with
// tests/data/vectordraw/labels_along.png; set CC_UPDATE_GOLDEN=1 to rewrite
// it (look at it before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/GisParams.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawKinds.h"
#include "engine/viewer/GisViewer.h"

#include "GoldenPicture.h"

namespace {

constexpr TColor kFont = TColor(0x0000C0);  // dark red text
constexpr uint32_t kFontRgb = 0xC00000;

// A 240 x 160 view of the map 0 .. 240 x 0 .. 160; a point (x, y) on the
// screen is the map point (x, 160 - y). One layer of named lines (and
// whatever a test adds) with labels that follow the line.
struct AlongView {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerVector* layer = nullptr;

  AlongView() {
    bmp.setImage(gdi::Image(240, 160));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    auto l = std::make_unique<TGIS_LayerVector>();
    layer = l.get();
    layer->Name = "roads";
    layer->Open();
    layer->AddField("NAME", gisFieldTypeString, 20, 0);
    v->Add(std::move(l));
    v->setVisibleExtent(GisExtent(0, 0, 240, 160));
    v->setFullPaint(true);
    auto* p = layer->getParamsVector();
    p->getLine()->setWidth(-3);
    p->getLine()->setColor(TColor(0xA0A0A0));
    p->getMarker()->setSize(-6);
    TGIS_ParamsFont f = p->getLabels()->getFont();
    f.Name = "DejaVu Sans";
    f.Size = 9;
    f.Color = kFont;
    p->getLabels()->setFont(f);
    p->getLabels()->setField("NAME");
    p->getLabels()->setColor(TColor(0xFFFFFF));  // a white halo
    p->getLabels()->setAlignment(gisLabelAlignmentFollow);
    p->getLabels()->setDuplicates(false);
    p->getLabels()->setPosition(GisLabelPositionBit(gisLabelPositionUpCenter));
    p->getLabels()->setWidth(-200);
    p->getLabels()->setHeight(-40);
  }
  TGIS_ParamsLabel& label() { return *layer->getParamsVector()->getLabels(); }
  // A shape from screen points, one list per part.
  TGIS_Shape* add(TGIS_ShapeType type, const std::vector<std::vector<TPoint>>& parts,
                  const char* name) {
    TGIS_Shape* s = layer->CreateShape(type);
    for (const auto& part : parts) {
      s->AddPart();
      for (TPoint q : part) s->AddPoint({double(q.X), 160.0 - q.Y});
    }
    layer->SetField(s, "NAME", TGIS_Variant(name));
    return s;
  }
  void paint() {
    // The viewer's extent takes in the shapes added and the view, which
    // stays where it is.
    layer->RecalcExtent();
    layer->setExtent(GisMaxExtent(layer->getExtent(), GisExtent(0, 0, 240, 160)));
    v->RecalcExtent();
    v->setVisibleExtent(GisExtent(0, 0, 240, 160));
    v->LabelsArea->Reset();
    v->PaintFull();
  }
  size_t placed() const { return v->LabelsArea->getExtents().size(); }
  // Screen pixels drawn in the text colour.
  std::vector<TPoint> ink() const {
    std::vector<TPoint> out;
    const gdi::Image& img = bmp.getImage();
    for (int y = 0; y < img.Height; ++y)
      for (int x = 0; x < img.Width; ++x)
        if ((img.Pixels[size_t(y * img.Width + x)] & 0xFFFFFF) == kFontRgb) out.push_back({x, y});
    return out;
  }
};

// Signed distance of p from the line through a and b, positive on the
// left of a -> b as seen on the screen (y down): above a line run to the
// right.
double side(TPoint p, TPoint a, TPoint b) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  return ((p.X - a.X) * dy - (p.Y - a.Y) * dx) / std::hypot(dx, dy);
}

}  // namespace

TEST(LabelsAlongLines, TextFollowsTheStraightestStretch) {
  // Each line is followed by its text on one straight stretch (a, b): all
  // of the text lies beside that stretch, on the side given (+1 above a
  // stretch run to the right), never more than the text height plus the
  // line's half width away. Text always reads from left to right, so a
  // line drawn from right to left carries it on its other side.
  struct Case {
    const char* name;
    std::vector<TPoint> line;
    bool drawn;
    TPoint a, b;  // the stretch carrying the text
    int sideSign;
  };
  const Case cases[] = {
      {"left to right", {{20, 80}, {220, 80}}, true, {20, 80}, {220, 80}, +1},
      {"right to left", {{220, 80}, {20, 80}}, true, {20, 80}, {220, 80}, -1},
      // A short level start, then a long climb: the text goes on the climb.
      {"bent", {{10, 150}, {50, 150}, {200, 20}}, true, {50, 150}, {200, 20}, +1},
      // Teeth 12 pixels high every 8: no stretch straight enough.
      {"zigzag",
       {{10, 80}, {18, 92}, {26, 80}, {34, 92}, {42, 80}, {50, 92}, {58, 80}, {66, 92},
        {74, 80}, {82, 92}, {90, 80}, {98, 92}, {106, 80}, {114, 92}, {122, 80}},
       false, {}, {}, 0},
      // Shorter than its text.
      {"short", {{100, 80}, {140, 80}}, false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    AlongView av;
    av.add(gisShapeTypeArc, {c.line}, "Main street");
    av.paint();
    EXPECT_EQ(av.placed(), c.drawn ? 1u : 0u) << c.name;
    const std::vector<TPoint> ink = av.ink();
    if (!c.drawn) {
      EXPECT_TRUE(ink.empty()) << c.name;
      continue;
    }
    ASSERT_GT(ink.size(), 50u) << c.name;
    // Text 14 pixels high, the line's half width 1: at most 16 away; a
    // turned glyph's edge may touch the line.
    double sum = 0;
    for (TPoint p : ink) {
      const double d = side(p, c.a, c.b) * c.sideSign;
      sum += d;
      EXPECT_GT(d, -1.5) << c.name << " at " << p.X << "," << p.Y;
      EXPECT_LE(d, 17) << c.name << " at " << p.X << "," << p.Y;
    }
    EXPECT_GT(sum / double(ink.size()), 2) << c.name;
    EXPECT_TRUE(av.v->LabelsArea->IsDuplicated("Main street"));
  }
}

TEST(LabelsAlongLines, OtherwiseTheLabelIsABox) {
  // Without a full paint, with another alignment, or with the position
  // event assigned, a line gets the box label at its middle point: the
  // register holds the box, level and centred on (120, 80).
  struct Case {
    const char* name;
    bool fullPaint;
    TGIS_LabelAlignment alignment;
    bool event;
    bool follows;
  };
  const Case cases[] = {
      {"follow", true, gisLabelAlignmentFollow, false, true},
      {"not a full paint", false, gisLabelAlignmentFollow, false, false},
      {"single line", true, gisLabelAlignmentSingle, false, false},
      {"position event", true, gisLabelAlignmentFollow, true, false},
  };
  for (const Case& c : cases) {
    AlongView av;
    // A climbing line: a text along it gets a tall register box.
    av.add(gisShapeTypeArc, {{{40, 140}, {200, 20}}}, "Main street");
    av.v->setFullPaint(c.fullPaint);
    av.label().setAlignment(c.alignment);
    av.label().setPosition(GisLabelPositionBit(gisLabelPositionMiddleCenter));
    int calls = 0;
    if (c.event)
      av.layer->OnLabelPosition = [&](TObject*, TGIS_Shape*, TGIS_LabelPosition, TPoint&,
                                      TPoint&) { ++calls; };
    av.paint();
    ASSERT_EQ(av.placed(), 1u) << c.name;
    const TGIS_Extent e = av.v->LabelsArea->getExtents()[0];
    const double height = e.YMax - e.YMin;
    if (c.follows) {
      EXPECT_GT(height, 40) << c.name;
    } else {
      EXPECT_LT(height, 20) << c.name;
      EXPECT_NEAR((e.XMin + e.XMax) / 2, 120, 1) << c.name;
      EXPECT_NEAR((e.YMin + e.YMax) / 2, 80, 1) << c.name;
    }
    EXPECT_EQ(calls, c.event ? 1 : 0) << c.name;
  }
}

TEST(LabelsAlongLines, WithoutDuplicatesOnlyTheFirstPartThatDrawsCarriesTheText) {
  // Two long parts of one line, and a second line named alike drawn after
  // it: without duplicates the text is drawn once, on the first part.
  struct Case {
    bool duplicates;
    size_t placed;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 4}}) {
    AlongView av;
    av.add(gisShapeTypeArc, {{{20, 40}, {220, 40}}, {{20, 90}, {220, 90}}}, "Main street");
    av.add(gisShapeTypeArc, {{{20, 140}, {220, 140}}, {{20, 120}, {220, 120}}}, "MAIN STREET");
    av.label().setDuplicates(c.duplicates);
    av.paint();
    EXPECT_EQ(av.placed(), c.placed) << c.duplicates;
    // Without duplicates the one text stands on the first part (row 40).
    if (!c.duplicates) {
      for (TPoint p : av.ink()) EXPECT_LT(p.Y, 40) << p.X << "," << p.Y;
    }
  }
  // A first part too short for the text does not count: the second
  // carries it.
  AlongView av;
  av.add(gisShapeTypeArc, {{{20, 40}, {50, 40}}, {{20, 90}, {220, 90}}}, "Main street");
  av.paint();
  EXPECT_EQ(av.placed(), 1u);
  for (TPoint p : av.ink()) EXPECT_GT(p.Y, 60) << p.X << "," << p.Y;
}

TEST(LabelsAlongLines, PositionEventMovesTheBox) {
  // A point label at (120, 80), its text 'Depot'; the event moves the text
  // corner and sets an inset that narrows the box from its top-left. It is
  // called for each position tried, with the viewer and the shape.
  AlongView av;
  TGIS_Shape* depot = av.add(gisShapeTypePoint, {{{120, 80}}}, "Depot");
  av.label().setAlignment(gisLabelAlignmentSingle);
  av.label().setPosition(GisLabelPositionBit(gisLabelPositionMiddleCenter) |
                         GisLabelPositionBit(gisLabelPositionMiddleRight));
  av.paint();
  ASSERT_EQ(av.placed(), 1u);
  const TGIS_Extent plain = av.v->LabelsArea->getExtents()[0];

  struct Call {
    TObject* sender;
    TGIS_Shape* shape;
    TGIS_LabelPosition position;
  };
  std::vector<Call> calls;
  av.layer->OnLabelPosition = [&](TObject* sender, TGIS_Shape* shape, TGIS_LabelPosition p,
                                  TPoint& corner, TPoint& inset) {
    calls.push_back({sender, shape, p});
    corner.X += 40;
    corner.Y -= 30;
    inset = {5, 2};
  };
  av.paint();
  ASSERT_EQ(av.placed(), 1u);
  const TGIS_Extent moved = av.v->LabelsArea->getExtents()[0];
  // Screen y down is map y up: 30 pixels up is +30 in the map.
  EXPECT_DOUBLE_EQ(moved.XMin, plain.XMin + 40 + 5);
  EXPECT_DOUBLE_EQ(moved.XMax, plain.XMax + 40);
  EXPECT_DOUBLE_EQ(moved.YMax, plain.YMax + 30 - 2);
  EXPECT_DOUBLE_EQ(moved.YMin, plain.YMin + 30);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sender, av.v.get());
  EXPECT_EQ(calls[0].shape->getUid(), depot->getUid());
  EXPECT_EQ(calls[0].position, gisLabelPositionMiddleCenter);

  // The left end of the moved place taken by another label: the next
  // position is tried.
  const TGIS_Extent blocker = GisExtent(moved.XMin - 2, moved.YMin, moved.XMin + 3, moved.YMax);
  // (Outside a full paint, which starts with an empty register.)
  calls.clear();
  av.v->setFullPaint(false);
  av.v->LabelsArea->Reset();
  ASSERT_TRUE(av.v->LabelsArea->Allocate(blocker));
  av.v->PaintFull();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].position, gisLabelPositionMiddleRight);
  EXPECT_EQ(av.placed(), 2u);
  // The inset is one for the whole search: set at the first position, it
  // still narrows the box at the second.
  av.layer->OnLabelPosition = [&](TObject*, TGIS_Shape*, TGIS_LabelPosition p, TPoint& corner,
                                  TPoint& inset) {
    corner.X += 40;
    corner.Y -= 30;
    if (p == gisLabelPositionMiddleCenter) inset = {5, 2};
    calls.push_back({nullptr, nullptr, p});
  };
  calls.clear();
  av.v->LabelsArea->Reset();
  ASSERT_TRUE(av.v->LabelsArea->Allocate(blocker));
  av.v->PaintFull();
  EXPECT_EQ(calls.size(), 2u);
  ASSERT_EQ(av.placed(), 2u);
  const TGIS_Extent right = av.v->LabelsArea->getExtents()[1];
  EXPECT_DOUBLE_EQ(right.XMax - right.XMin, plain.XMax - plain.XMin - 5);
  EXPECT_DOUBLE_EQ(right.YMax - right.YMin, plain.YMax - plain.YMin - 2);
}

TEST(LabelsAlongLines, FlowPointIsOnThePartInView) {
  // A line from far left of the view to x = 200 on row 80 (map y 80), and
  // a square half in view. With the Flow position in a full paint the label
  // point is a point on what the view shows; otherwise it is the shape's
  // own point, and none beyond 16000 pixels of the view.
  auto line = [](double x0, double x1 = 200) {
    auto s = GisCreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({x0, 80});
    s->AddPoint({x1, 80});
    return s;
  };
  auto square = GisCreateShape(gisShapeTypePolygon);
  square->AddPart();
  for (TGIS_Point p : {TGIS_Point{-100, 20}, {-100, 60}, {100, 60}, {100, 20}, {-100, 20}})
    square->AddPoint(p);
  auto outside = line(-600, -500);

  TGIS_ShapeDrawContext ctx;
  ctx.Transform.Zoom = 1;
  ctx.Transform.ExtentYMax = 160;
  ctx.VisibleExtent = GisExtent(0, 0, 240, 160);
  const TGIS_LabelPositions flow = GisLabelPositionBit(gisLabelPositionMiddleCenter) |
                                   GisLabelPositionBit(gisLabelPositionFlow);
  const TGIS_LabelPositions plain = GisLabelPositionBit(gisLabelPositionMiddleCenter);
  struct Case {
    const char* name;
    const TGIS_Shape* shape;
    bool fullPaint;
    TGIS_LabelPositions positions;
    bool found;
    TGIS_Point at;
  };
  auto near = line(-1000), far = line(-40000);
  const Case cases[] = {
      {"flow", near.get(), true, flow, true, {100, 80}},
      {"flow, not a full paint", near.get(), false, flow, true, {-400, 80}},
      {"full paint, no flow", near.get(), true, plain, true, {-400, 80}},
      {"far, no flow", far.get(), true, plain, false, {}},
      {"far, flow", far.get(), true, flow, true, {100, 80}},
      {"out of view, flow", outside.get(), true, flow, false, {}},
      {"square, flow", square.get(), true, flow, true, {50, 40}},
  };
  for (const Case& c : cases) {
    ctx.FullPaint = c.fullPaint;
    TGIS_Point at{};
    ASSERT_EQ(GisLabelPoint(ctx, *c.shape, c.positions, at), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_NEAR(at.X, c.at.X, 1e-6) << c.name;
    EXPECT_NEAR(at.Y, c.at.Y, 1e-6) << c.name;
  }

  // In the layer the chart stands at the same point as the label.
  AlongView av;
  av.layer->getParamsVector()->getArea()->setColor(TColor(0xC0E0C0));
  av.add(gisShapeTypePolygon, {{{-100, 100}, {-100, 140}, {100, 140}, {100, 100}, {-100, 100}}},
         "Field");
  av.label().setAlignment(gisLabelAlignmentSingle);
  av.label().setPosition(flow);
  av.label().setField("");  // no label over the chart
  auto* chart = av.layer->getParamsVector()->getChart();
  chart->setSize(-16);
  chart->setStyle(gisChartStylePie);
  chart->setValues("0:0:1:1");
  av.paint();
  // The pie (not the square's green) at the visible half's centre (50, 120).
  const gdi::Image& img = av.bmp.getImage();
  EXPECT_NE(img.Pixels[size_t(120 * 240 + 50)] & 0xFFFFFF, 0xC0E0C0u);
  EXPECT_EQ(img.Pixels[size_t(120 * 240 + 8)] & 0xFFFFFF, 0xC0E0C0u);
}

TEST(LabelsAlongLines, GoldenPicture) {
  // A label following a bent line, one on a line drawn from right to left
  // (read from left to right, on the line's other side), and a square half
  // out of view labelled at the Flow point of its visible half.
  AlongView av;
  av.layer->getParamsVector()->getArea()->setColor(TColor(0xC0E0C0));
  av.add(gisShapeTypePolygon, {{{-120, 100}, {-120, 150}, {90, 150}, {90, 100}, {-120, 100}}},
         "Green field");
  av.add(gisShapeTypeArc, {{{10, 70}, {60, 70}, {120, 20}, {230, 20}}}, "Old river");
  av.add(gisShapeTypeArc, {{{230, 80}, {130, 80}}}, "West road");
  av.label().setPosition(GisLabelPositionBit(gisLabelPositionUpCenter) |
                         GisLabelPositionBit(gisLabelPositionFlow));
  av.paint();
  EXPECT_EQ(av.placed(), 3u);

  // Text rasterising may move a few edge pixels between font builds.
  golden_test::expectLikeGolden(av.bmp.getImage(), "labels_along", 40);
}
