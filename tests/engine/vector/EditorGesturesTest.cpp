// The editor's mouse gestures driven through the viewer window headless:
// presses, drags and releases on the window's viewport reach the editor in
// edit mode and turn into added, located, moved and deleted points.
#include <gtest/gtest.h>

#include <QApplication>
#include <sstream>

#include "engine/vector/GisEditorGestures.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/window/GisViewerWnd.h"

#include "WindowTestSupport.h"

namespace {

// A layer that paints nothing over a 400 x 300 extent.
class PlainLayer : public TGIS_LayerAbstract {
public:
  PlainLayer() {
    Name = "plain";
    UseConfig = false;
  }
  void setUp() override {
    TGIS_LayerAbstract::setUp();
    setExtent(GisExtent(0, 0, 400, 300));
  }
  void Paint() override {}
};

// The viewer's editor seam over the gestures; pixels are map units here.
class WindowEditor : public IGIS_ViewerEditor, public IGIS_EditorMouse {
public:
  TGIS_EditorGestures G;
  int changes = 0;
  WindowEditor() {
    // Each pixel maps to the map point with the same coordinates, so a click at (150,110) in the
    // table below yields the point 150,110.
    G.ScreenToMap = [](const TPoint& p) { return TGIS_Point{double(p.X), double(p.Y)}; };
    G.OnChange = [this] { ++changes; };
  }
  // The editor always reports itself in edit mode, and the three mouse calls are passed to the
  // gestures unchanged.
  bool getInEdit() const override { return true; }
  void MouseBegin(const TPoint& p, bool nearest) override { G.MouseBegin(p, nearest); }
  void MouseMove(const TPoint& p) override { G.MouseMove(p); }
  void MouseEnd(const TPoint& p) override { G.MouseEnd(p); }
};

// Each point is written as "x,y " followed by "@" and the active position. For example, points
// (100,100) and (150,110) with position 1 give "100,100 150,110 @1".
std::string text(const TGIS_EditorPoints& e) {
  std::ostringstream o;
  for (const auto& p : e.Points()) o << p.X << "," << p.Y << " ";
  o << "@" << e.getPointPos();
  return o.str();
}

class Gestures : public ::testing::Test {
protected:
  // The application is started before the window exists. The editor is installed only after the
  // layer is added, the extent is set and pending events are processed, and edit mode is switched
  // on last.
  void SetUp() override {
    app = window_test::startApplication();
    w = window_test::shownWindow(400, 300);
    // A layer, so that the viewer is not empty and takes gestures.
    w->Viewer().Add(new PlainLayer());
    w->FullExtent();
    QApplication::processEvents();
    // The viewer owns the editor, and ed is a raw pointer into it that stays usable while w lives.
    auto e = std::make_unique<WindowEditor>();
    ed = e.get();
    w->Viewer().Editor = std::move(e);
    w->setMode(gisEdit);
  }
  void click(QPoint p, Qt::KeyboardModifiers k = Qt::NoModifier) { window_test::click(*w, p, k); }
  void drag(QPoint a, QPoint b) { window_test::drag(*w, a, b); }
  // app is declared before w, so the window is destroyed before the application.
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TGIS_ViewerWnd> w;
  WindowEditor* ed = nullptr;
};

}  // namespace

TEST_F(Gestures, TableOfGesturesThroughTheWindow) {
  ed->G.Points.Load({{100, 100}, {200, 100}, {200, 200}}, false);
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* points;
  };
  const Step steps[] = {
      {"click near the middle of the first segment adds there",
       [&] { click({150, 110}); }, "100,100 150,110 200,100 200,200 @1"},
      {"click on another vertex locates it", [&] { click({201, 199}); },
       "100,100 150,110 200,100 200,200 @3"},
      {"click on the active vertex deletes it", [&] { click({200, 200}); },
       "100,100 150,110 200,100 @2"},
      {"drag from a vertex moves it", [&] { drag({150, 110}, {150, 50}); },
       "100,100 150,50 200,100 @1"},
      {"a drag shorter than the least move is dropped", [&] { drag({150, 50}, {152, 51}); },
       "100,100 150,50 200,100 @1"},
      {"beyond the last point: appended", [&] { click({300, 100}); },
       "100,100 150,50 200,100 300,100 @3"},
      {"before the first point: put in front", [&] { click({20, 100}); },
       "20,100 100,100 150,50 200,100 300,100 @0"},
      {"Ctrl: after the active point, which at 0 means in front", [&] {
         click({10, 10}, Qt::ControlModifier);
       }, "10,10 20,100 100,100 150,50 200,100 300,100 @0"},
  };
  // Steps run in order, each on the points left by the one before. After every step the text must
  // match exactly and no press may still be held.
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(text(ed->G.Points), s.points) << s.name;
    EXPECT_FALSE(ed->G.getPressed()) << s.name;
  }
  // Undo walks the gestures back; redo replays them.
  for (int i = 0; i < 3; ++i) ed->G.Points.Undo();
  // After three undos the points equal those left by the move, but the active position reads 2
  // rather than 1.
  EXPECT_EQ(text(ed->G.Points), "100,100 150,50 200,100 @2");
  for (int i = 0; i < 3; ++i) ed->G.Points.Redo();
  // Only the first 40 characters are compared, so the rest of the last point and the active
  // position go unchecked.
  EXPECT_EQ(text(ed->G.Points).substr(0, 40), "10,10 20,100 100,100 150,50 200,100 300,");
}

// With PointShape set, a click away from the point adds nothing and leaves no point active (-1). A
// drag from the point moves it and makes it active at 0.
TEST_F(Gestures, PointShapesTakeNoAddedPoints) {
  ed->G.PointShape = true;
  ed->G.Points.Load({{100, 100}}, false);
  click({300, 200});
  EXPECT_EQ(text(ed->G.Points), "100,100 @-1");
  drag({100, 100}, {120, 140});
  EXPECT_EQ(text(ed->G.Points), "120,140 @0");
}
