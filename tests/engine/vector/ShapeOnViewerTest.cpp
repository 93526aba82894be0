// A shape on its layer's viewer: its own parameters against the layer's
// section, drawing, flashing and invalidating itself, its drawing windows,
// and the layer passing over shapes too small on screen while painting.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisParams.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawFlash.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/qt/GdiSurface.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlue = 0x0000FF, kGreen = 0x00FF00, kRed = 0xFF0000,
                   kYellow = 0xFFFF00;  // pixels, 0xRRGGBB
constexpr TColor cBlue = 0xFF0000, cGreen = 0x00FF00, cRed = 0x0000FF;  // colours, BGR

// A viewer that records the window rectangles it is asked to repaint.
class RecordingViewer : public TGIS_Viewer {
public:
  using TGIS_Viewer::TGIS_Viewer;
  void invalidateWindow(const TRect* r, bool erase) override {
    rects.push_back(r ? *r : TRect{-1, -1, -1, -1});
    TGIS_Viewer::invalidateWindow(r, erase);
  }
  // Whether the last rectangle asked for takes the whole of the box.
  ::testing::AssertionResult lastRepaintTakes(const TRect& box) const {
    if (rects.empty()) return ::testing::AssertionFailure() << "nothing repainted";
    const TRect& r = rects.back();
    if (r.Left <= box.Left && r.Top <= box.Top && r.Right >= box.Right && r.Bottom >= box.Bottom)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "repainted " << r.Left << "," << r.Top << " .. "
                                         << r.Right << "," << r.Bottom;
  }
  std::vector<TRect> rects;
};

// A host whose pauses only count.
class SleepHost : public TGIS_ViewerHostNull {
public:
  void Sleep(uint32_t ms) override {
    ++sleeps;
    slept += ms;
  }
  int sleeps = 0;
  int64_t slept = 0;
};

TGIS_Shape* square(TGIS_LayerVector& l, double x, double y, double size) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePolygon);
  s->AddPart();
  for (TGIS_Point p : {TGIS_Point{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}})
    s->AddPoint(p);
  return s;
}

TGIS_Shape* point(TGIS_LayerVector& l, double x, double y) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({x, y});
  return s;
}

// A 100 x 100 view of the map 0 .. 100 at one pixel a unit (screen x = X,
// y = 100 - Y), on a bitmap or on a window surface, with one in-memory
// layer whose polygons are blue without outline.
struct View {
  explicit View(bool window = false) {
    if (window) {
      surface = gdi::CreateImageBackend(windowImage);
      v = std::make_unique<RecordingViewer>();
      v->setWindowSurface(surface.get());
    } else {
      bmp.setImage(gdi::Image(100, 100));
      v = std::make_unique<RecordingViewer>(bmp);
    }
    v->setHost(&host);
    v->BigExtentMargin = 0;
    layer = new TGIS_LayerVector();
    layer->Name = "shapes";
    v->Add(layer);
    TGIS_ParamsSectionVector* p = layer->getParamsVector();
    p->getArea()->setColor(cBlue);
    p->getArea()->setPattern(bsSolid);
    p->getArea()->setOutlineWidth(0);
  }
  void show() {
    const TGIS_Extent box = GisExtent(0, 0, 100, 100);
    layer->setExtent(GisIsNoWorld(layer->Extent) ? box : GisMaxExtent(layer->Extent, box));
    v->RecalcExtent();
    v->setVisibleExtent(box);
  }
  const gdi::Image& image() const { return v->Device == gisDeviceWindow ? windowImage : bmp.getImage(); }
  uint32_t at(double x, double y) const {
    return image().Pixels[size_t(int(100 - y) * 100 + int(x))] & 0xFFFFFF;
  }
  // A white picture: the layer drawn with its section hidden.
  void blank() {
    layer->getParamsVector()->setVisible(false);
    v->PaintFull();
    layer->getParamsVector()->setVisible(true);
  }

  TGIS_Bitmap bmp;
  gdi::Image windowImage{100, 100, 0xFFFFFFFFu};
  std::unique_ptr<gdi::Backend> surface;
  SleepHost host;
  std::unique_ptr<RecordingViewer> v;
  TGIS_LayerVector* layer = nullptr;
};

}  // namespace

TEST(ShapeOnViewer, OwnParametersOverrideTheLayersUnlessIgnored) {
  View view;
  TGIS_Shape* a = square(*view.layer, 10, 10, 30);
  TGIS_Shape* b = square(*view.layer, 60, 60, 30);
  TGIS_Shape* c = square(*view.layer, 10, 60, 30);
  view.show();
  ASSERT_NEAR(view.v->Zoom, 1.0, 1e-9);

  b->setLocalParams(true);
  b->getParams()->getArea()->setColor(cGreen);
  // A change through the section a shape gives goes to a section of the
  // shape's own, never to the layer's.
  EXPECT_FALSE(c->getLocalParams());
  c->getParams()->getArea()->setColor(cRed);
  EXPECT_TRUE(c->getLocalParams());
  EXPECT_EQ(view.layer->getParamsVector()->getArea()->getColor(), cBlue);

  struct Round {
    const char* what;
    bool ignore, revertB;
    uint32_t a, b, c;
  } rounds[] = {
      {"own sections", false, false, kBlue, kGreen, kRed},
      {"IgnoreShapeParams", true, false, kBlue, kBlue, kBlue},
      {"b reverted", false, true, kBlue, kBlue, kRed},
  };
  for (const Round& r : rounds) {
    view.layer->IgnoreShapeParams = r.ignore;
    if (r.revertB) b->RevertParams();
    view.v->PaintFull();
    EXPECT_EQ(view.at(25, 25), r.a) << r.what;
    EXPECT_EQ(view.at(75, 75), r.b) << r.what;
    EXPECT_EQ(view.at(25, 75), r.c) << r.what;
    EXPECT_EQ(view.at(50, 50), kWhite) << r.what;
    EXPECT_FALSE(view.layer->DrawingIgnoreShapeParams) << r.what;  // only while drawing
    EXPECT_FALSE(a->getLocalParams()) << r.what;  // drawing gives no shape a section
  }
  EXPECT_FALSE(b->getLocalParams());
  EXPECT_EQ(c->getParams()->getArea()->getColor(), cRed);
  EXPECT_EQ(view.layer->getParamsVector()->getArea()->getColor(), cBlue);

  // The shape draws itself with its own section too.
  view.blank();
  c->Draw();
  EXPECT_EQ(view.at(25, 75), kRed);
  EXPECT_EQ(view.at(25, 25), kWhite);
}

TEST(ShapeOnViewer, OwnParametersAreCopiedWithTheShapeAndFreedByRevert) {
  View view;
  TGIS_Shape* s = square(*view.layer, 10, 10, 30);
  s->getParams()->getArea()->setColor(cGreen);
  ASSERT_TRUE(s->getLocalParams());

  std::unique_ptr<TGIS_Shape> copy = s->CreateCopy();
  ASSERT_TRUE(copy->getLocalParams());
  EXPECT_NE(copy->getParams(), s->getParams());
  EXPECT_EQ(copy->getParams()->getArea()->getColor(), cGreen);
  copy->getParams()->getArea()->setColor(cRed);
  EXPECT_EQ(s->getParams()->getArea()->getColor(), cGreen);

  // Assign takes the source's section; a shape made anew has none.
  auto other = std::make_unique<TGIS_ShapePolygon>(nullptr, TGIS_ShapeRecord{}, false, 0, view.layer);
  other->Assign(*copy);
  EXPECT_EQ(other->getParams()->getArea()->getColor(), cRed);
  other->Recreate(nullptr, {}, false, 0, view.layer);
  EXPECT_FALSE(other->getLocalParams());

  // setParams keeps a copy: later changes of the given section stay out.
  TGIS_ParamsSectionVector given;
  given.getArea()->setColor(cBlue);
  s->setParams(given);
  given.getArea()->setColor(cRed);
  EXPECT_EQ(s->getParams()->getArea()->getColor(), cBlue);

  s->setLocalParams(false);
  EXPECT_FALSE(s->getLocalParams());
  EXPECT_EQ(s->getParams(), view.layer->getParamsVector());
  // The layer's section given to a shape stays the layer's when the layer
  // or its list is assigned a section.
  given.getArea()->setColor(cBlue);
  s->getParams();
  view.layer->setParams(given);
  s->getParams();
  view.layer->ParamsList->setItem(0, given);
  EXPECT_FALSE(s->getLocalParams());
  EXPECT_EQ(view.layer->getParamsVector()->getArea()->getColor(), cBlue);
  s->setLocalParams(true);
  EXPECT_EQ(s->getParams()->getArea()->getColor(), cBlue);  // the layer's copied
  s->RevertParams();
  EXPECT_FALSE(s->getLocalParams());

  // Without a layer: a default section; a change gives the shape its own.
  TGIS_ShapePoint free;
  EXPECT_EQ(free.getParams()->getMarker()->getSize(), TGIS_ParamsMarker().getSize());
  free.getParams()->getMarker()->setSize(-7);
  EXPECT_TRUE(free.getLocalParams());
  EXPECT_EQ(free.getParams()->getMarker()->getSize(), -7);
}

TEST(ShapeOnViewer, SmallShapesArePassedOverWhilePainting) {
  View view;
  view.layer->AddField("S", gisFieldTypeString, 10, 0);
  view.show();
  // 2 x 2 map units at one pixel a unit: 4 pixels of width plus height.
  TGIS_Shape* poly = square(*view.layer, 50, 50, 2);
  TGIS_Shape* pt = point(*view.layer, 20, 20);
  TGIS_Shape* multi = view.layer->CreateShape(gisShapeTypeMultiPoint);
  multi->AddPart();
  multi->AddPoint({70, 20});
  multi->AddPoint({72, 22});
  TGIS_Shape* arc = view.layer->CreateShape(gisShapeTypeArc);
  arc->AddPart();
  arc->AddPoint({20, 70});
  arc->AddPoint({22, 72});

  struct Case {
    const char* what;
    TGIS_Shape* shape;
    bool painting, selected;
    int32_t smart;
    std::string field, value;
    bool visible;
  } cases[] = {
      {"not painting", poly, false, false, -10, "", "", true},
      {"too small", poly, true, false, -10, "", "", false},
      {"larger than 3 pixels", poly, true, false, -3, "", "", true},
      {"not larger than 4", poly, true, false, -4, "", "", false},
      {"selected", poly, true, true, -10, "", "", true},
      {"no smart size", poly, true, false, 0, "", "", true},
      {"a point always", pt, true, false, -10, "", "", true},
      {"multipoint", multi, true, false, -10, "", "", false},
      {"arc", arc, true, false, -10, "", "", false},
      {"size from a field", poly, true, false, 0, "S", "-10", false},
      {"field beats the size", poly, true, false, -10, "S", "-3", true},
      {"field no number", poly, true, false, -10, "S", "abc", true},
  };
  TGIS_ParamsSectionVector* p = view.layer->getParamsVector();
  for (const Case& c : cases) {
    for (TGIS_ParamsFeature* f : std::initializer_list<TGIS_ParamsFeature*>{
             p->getArea(), p->getLine(), p->getMarker()}) {
      f->setSmartSize(c.smart);
      f->setSmartSizeField(c.field);
    }
    view.layer->SetField(c.shape, "S", c.value);
    c.shape->setSelected(c.selected);
    view.v->InPaintCount = c.painting ? 1 : 0;
    EXPECT_EQ(view.layer->isVisible(c.shape, GisWholeWorld()), c.visible) << c.what;
    view.v->InPaintCount = 0;
    c.shape->setSelected(false);
  }

  // Through the viewer's paint: the square shows only without its smart size.
  for (TGIS_ParamsFeature* f :
       std::initializer_list<TGIS_ParamsFeature*>{p->getArea(), p->getLine(), p->getMarker()})
    f->setSmartSizeField("");
  p->getArea()->setSmartSize(-10);
  view.v->PaintFull();
  EXPECT_EQ(view.at(51, 51), kWhite);
  p->getArea()->setSmartSize(0);
  view.v->PaintFull();
  EXPECT_EQ(view.at(51, 51), kBlue);
}

TEST(ShapeOnViewer, FlashOnABitmapDrawsOnceInTheFirstColours) {
  View view;
  TGIS_Shape* s = square(*view.layer, 10, 10, 30);
  TGIS_Shape* own = square(*view.layer, 60, 60, 30);
  own->getParams()->getArea()->setColor(cGreen);
  TGIS_Shape* pt = point(*view.layer, 75, 25);
  view.layer->getParamsVector()->getMarker()->setSize(20);  // one pixel: grows to 5
  view.show();
  view.blank();

  s->Flash(5, 100);
  own->Flash(5, 100);
  pt->Flash(5, 100);
  EXPECT_EQ(view.at(25, 25), kRed);    // phase 1: a red fill
  EXPECT_EQ(view.at(75, 75), kRed);    // also over a shape's own colour
  EXPECT_EQ(view.at(75, 25), kRed);     // the marker, red inside ...
  EXPECT_EQ(view.at(76, 26), kYellow);  // ... with a yellow outline: grown to 5 pixels
  EXPECT_EQ(view.at(78, 28), kWhite);
  EXPECT_EQ(view.at(50, 50), kWhite);
  EXPECT_EQ(view.host.sleeps, 0);      // one picture, no blinking
  // The shapes and their layer keep their looks.
  EXPECT_FALSE(s->getLocalParams());
  EXPECT_EQ(own->getParams()->getArea()->getColor(), cGreen);
  EXPECT_EQ(view.layer->getParamsVector()->getArea()->getColor(), cBlue);
  EXPECT_EQ(view.layer->getParamsVector()->getMarker()->getSize(), 20);
  EXPECT_EQ(view.layer->getParamsVector()->getArea()->getPattern(), bsSolid);

  // Nothing without a viewer.
  TGIS_ShapePoint free;
  free.AddPart();
  free.AddPoint({1, 1});
  free.Flash(3, 10);
}

TEST(ShapeOnViewer, FlashOnAWindowIsBoundedAndRepaintsTheCopysBox) {
  View view(true);
  TGIS_Shape* s = square(*view.layer, 10, 10, 30);
  view.show();
  view.v->PaintFull();
  ASSERT_EQ(view.at(25, 25), kBlue);

  view.v->Lock();
  s->Flash(50, 20000);
  view.v->Unlock();
  EXPECT_EQ(view.host.sleeps, 0);  // nothing while locked

  view.v->rects.clear();
  s->Flash(50, 20000);  // once 20 blinks with pauses of 10 s: 400 s
  const TGIS_FlashPlan plan = GisFlashPlan(50, 20000);
  EXPECT_EQ(view.host.sleeps, 2 * plan.Rounds);
  EXPECT_GT(view.host.slept, 0);
  EXPECT_LE(view.host.slept, GisFlashMaxTotalMs);
  EXPECT_EQ(view.at(25, 25), kYellow);  // the last picture: phase 2
  // The copy's box is repainted, grown by what the flash drew around it.
  EXPECT_TRUE(view.v->lastRepaintTakes({10 - 2, 60 - 2, 40 + 2, 90 + 2}));
  EXPECT_FALSE(s->getLocalParams());

  // A point's last picture is a marker of 8 pixels: the repainted box takes
  // all of it, not only the point's extent.
  TGIS_Shape* pt = point(*view.layer, 75, 25);
  view.v->rects.clear();
  pt->Flash(1, 10);
  EXPECT_EQ(view.at(75, 25), kYellow);
  EXPECT_TRUE(view.v->lastRepaintTakes({75 - 4, 75 - 4, 75 + 4, 75 + 4}));
}

TEST(ShapeOnViewer, InvalidateRepaintsTheFullBoundingBox) {
  View view(true);
  TGIS_ParamsSectionVector* p = view.layer->getParamsVector();
  p->getLine()->setWidth(300);       // 20 pixels: a margin of 226 twips, 15 pixels
  p->getMarker()->setSize(-4);       // three times 4 pixels, a quarter of it and 1
  p->getMarker()->setOutlineWidth(0);
  TGIS_Shape* arc = view.layer->CreateShape(gisShapeTypeArc);
  arc->AddPart();
  arc->AddPoint({20, 50});
  arc->AddPoint({80, 50});
  TGIS_Shape* pt = point(*view.layer, 30, 30);
  view.show();
  ASSERT_NEAR(view.v->Zoom, 1.0, 1e-9);
  const int32_t lineMargin = std::max(view.v->TwipsToPixels(226), 4);
  struct Case {
    TGIS_Shape* shape;
    TGIS_Extent full;
  } cases[] = {
      {arc, GisExtent(20 - lineMargin, 50 - lineMargin, 80 + lineMargin, 50 + lineMargin)},
      {pt, GisExtent(26, 26, 34, 34)},
  };
  for (const Case& c : cases) {
    const TGIS_Extent e = c.shape->getBoundingBoxFull();
    EXPECT_NEAR(e.XMin, c.full.XMin, 1e-9);
    EXPECT_NEAR(e.YMin, c.full.YMin, 1e-9);
    EXPECT_NEAR(e.XMax, c.full.XMax, 1e-9);
    EXPECT_NEAR(e.YMax, c.full.YMax, 1e-9);
    view.v->rects.clear();
    c.shape->Invalidate(false);
    ASSERT_EQ(view.v->rects.size(), 1u);
    TRect want = view.v->MapToScreenRect(c.full);
    want.Left -= 2;
    want.Top -= 2;
    want.Right += 2;
    want.Bottom += 2;
    EXPECT_EQ(view.v->rects[0], want);
  }
}

TEST(ShapeOnViewer, DrawingWindowsAndAFarPointNotDrawn) {
  View view;
  // A marker of 3000 pixels: around a position held at the edge of the
  // integer range its corners would wrap over the whole picture.
  view.layer->getParamsVector()->getMarker()->setSize(-3000);
  view.layer->getParamsVector()->getMarker()->setColor(cGreen);
  TGIS_Shape* far = point(*view.layer, 3e9, 50);
  TGIS_Shape* near = point(*view.layer, 50, 50);
  view.show();
  const int32_t inch = view.v->TwipsToPixels(1440);
  struct Case {
    double x;
    bool mode0, mode1, mode2;
  } cases[] = {
      {50, false, false, false},
      {100 + inch / 2.0, false, false, true},
      {100.0 + inch + 10, false, true, true},
      {20000, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(near->isTruncatedPoint({c.x, 50}, 0), c.mode0) << c.x;
    EXPECT_EQ(near->isTruncatedPoint({c.x, 50}, 1), c.mode1) << c.x;
    EXPECT_EQ(near->isTruncatedPoint({c.x, 50}, 2), c.mode2) << c.x;
  }
  TGIS_ShapePoint free;
  EXPECT_TRUE(free.isTruncatedPoint({0, 0}, 2));  // no viewer: outside

  view.blank();
  const gdi::Image before = view.image();
  far->Draw();
  EXPECT_EQ(view.image(), before);
  near->Draw();
  EXPECT_EQ(view.at(50, 50), kGreen);
}

TEST(ShapeOnViewer, RenderedPaintLeavesShapesAndTheLayersSectionAsTheyWere) {
  View view;
  view.layer->AddField("V", gisFieldTypeFloat, 10, 2);
  TGIS_ParamsSectionVector* p = view.layer->getParamsVector();
  TGIS_ParamsRender* r = p->getRender();
  r->setExpression("V");
  r->setMinVal(0);
  r->setMaxVal(100);
  r->setZones(1);
  r->setStartColor(cRed);
  r->setEndColor(cRed);
  p->getArea()->setColor(GIS_RENDER_COLOR);
  TGIS_Shape* s = square(*view.layer, 10, 10, 30);
  view.layer->SetField(s, "V", 50.0);
  view.show();
  // A paint handler that reads the shape's look (which links the layer's
  // section to the shape) and draws the shape itself: the rendered colour
  // shows, and restoring the section after the shape still goes to the
  // layer, not into a section of the shape's own.
  TColor seen = 0;
  view.layer->OnPaintShape = [&](TObject*, TGIS_Shape* shape) {
    seen = shape->getParams()->getArea()->getColor();
    shape->Draw();
  };
  view.v->PaintFull();
  EXPECT_EQ(seen, cRed);
  EXPECT_EQ(view.at(25, 25), kRed);
  EXPECT_FALSE(s->getLocalParams());
  EXPECT_EQ(p->getArea()->getColor(), GIS_RENDER_COLOR);
}

TEST(ShapeOnViewer, TrackingAndEditingPointsOnTheViewersCanvas) {
  View view;
  TGIS_Shape* s = square(*view.layer, 20, 20, 60);
  view.show();
  struct Case {
    const char* what;
    std::function<void()> draw;
    uint32_t vertex;
  } cases[] = {
      {"tracking", [&] { s->DrawTrackingPoints(); }, kYellow},
      {"editing", [&] { s->DrawEditingPoints(); }, 0x008000},
  };
  for (const Case& c : cases) {
    view.blank();
    c.draw();
    EXPECT_EQ(view.at(20, 20), c.vertex) << c.what;
    EXPECT_EQ(view.at(80, 80), c.vertex) << c.what;
    EXPECT_EQ(view.at(50, 50), kWhite) << c.what;
  }
  s->setHidden(true);
  view.blank();
  s->DrawTrackingPoints();
  EXPECT_EQ(view.at(20, 20), kWhite);
}

TEST(ShapeOnViewer, FlashOfAShapeWithRenderedWidthsStaysOnTheShape) {
  View view;
  TGIS_Shape* poly = square(*view.layer, 10, 10, 30);
  TGIS_Shape* arc = view.layer->CreateShape(gisShapeTypeArc);
  arc->AddPart();
  arc->AddPoint({60, 80});
  arc->AddPoint({90, 80});
  TGIS_ParamsSectionVector* p = view.layer->getParamsVector();
  // Widths left to the renderer: outside a rendered paint they are no size.
  p->getArea()->setOutlineWidth(GIS_RENDER_SIZE);
  p->getLine()->setWidth(GIS_RENDER_SIZE);
  p->getLine()->setOutlineWidth(GIS_RENDER_SIZE);
  view.show();
  view.blank();
  poly->Flash(1, 1);
  arc->Flash(1, 1);
  EXPECT_EQ(view.at(25, 25), kRed);
  EXPECT_EQ(view.at(75, 80), kRed);  // the line, 3 pixels wide
  EXPECT_EQ(view.at(75, 50), kWhite);
  EXPECT_EQ(view.at(90, 10), kWhite);
  EXPECT_EQ(p->getArea()->getOutlineWidth(), GIS_RENDER_SIZE);
}
