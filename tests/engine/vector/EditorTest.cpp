// The shape editor on a memory vector layer in a bitmap viewer and in the
// viewer window: point operations with undo and redo rebuilding the shape,
// loading a part, parts and winding, snapping, ending an edit, and the
// mouse gestures driven through the window headless.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisEditor.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/window/GisViewerWnd.h"

#include "WindowTestSupport.h"

namespace {

std::string pt(const TGIS_Point& p) {
  std::ostringstream o;
  o << p.X << "," << p.Y;
  return o.str();
}

// The editor's list and active position: "x,y x,y @a".
std::string list(const TGIS_Editor& e) {
  std::ostringstream o;
  for (int32_t i = 0; i < e.getPointCount(); ++i) o << pt(e.getPoint(i)) << " ";
  o << "@" << e.getPointPos();
  return o.str();
}

// The shape's parts: "x,y x,y | x,y ...".
std::string shapeText(const TGIS_Shape& s) {
  std::ostringstream o;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    if (p) o << "| ";
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) o << pt(s.GetPoint(p, i)) << " ";
  }
  return o.str();
}

// Hidden points at two corners fix the layer's extent without drawing (or
// being near anything the tests snap to).
void frame(TGIS_LayerVector& l, double w, double h);

TGIS_Shape* addShape(TGIS_LayerVector& l, TGIS_ShapeType type,
                     std::initializer_list<std::initializer_list<TGIS_Point>> parts) {
  TGIS_Shape* s = l.CreateShape(type);
  for (const auto& part : parts) {
    s->AddPart();
    for (const TGIS_Point& p : part) s->AddPoint(p);
  }
  return s;
}

void frame(TGIS_LayerVector& l, double w, double h) {
  for (const TGIS_Point& p : {TGIS_Point{0, 0}, TGIS_Point{w, h}}) {
    TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
    s->AddPoint(p);
    s->setHidden(true);
  }
}

// A 200 x 200 bitmap viewer over the map 0 .. 200, one pixel a map unit,
// holding one memory layer; its editor counts its change events.
struct EditView {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerVector* layer = nullptr;
  TGIS_Editor* ed = nullptr;
  int changes = 0;

  explicit EditView(const std::function<void(TGIS_LayerVector&)>& fill) {
    GisRegisterEditor();
    bmp.setImage(gdi::Image(200, 200));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    auto l = std::make_unique<TGIS_LayerVector>();
    l->Name = "edit";
    layer = l.get();
    frame(*layer, 200, 200);
    fill(*layer);
    v->Add(std::move(l));
    v->RecalcExtent();
    v->setVisibleExtent(GisExtent(0, 0, 200, 200));
    ed = dynamic_cast<TGIS_Editor*>(v->Editor.get());
    if (ed) ed->OnChange = [this](TObject*) { ++changes; };
  }
};

}  // namespace

TEST(Editor, AddMoveDeleteWithThreeUndosAndRedosRebuildTheShape) {
  TGIS_Shape* line = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    line = addShape(l, gisShapeTypeArc, {{{10, 10}, {100, 10}, {100, 100}}});
  });
  ASSERT_NE(ev.ed, nullptr) << "the viewer owns the shape editor";
  ev.ed->EditShape(line, 0);
  ASSERT_TRUE(ev.ed->getInEdit());
  EXPECT_EQ(ev.ed->getUid(), line->getUid());
  EXPECT_EQ(ev.ed->getLayer(), ev.layer);
  EXPECT_EQ(ev.changes, 1);
  TGIS_Shape* s = ev.ed->getShape();

  struct State {
    std::string list, shape;
  };
  const State s0{"10,10 100,10 100,100 @0", "10,10 100,10 100,100 "};
  const State s1{"10,10 50,0 100,10 100,100 @1", "10,10 50,0 100,10 100,100 "};
  const State s2{"10,10 50,0 100,10 150,150 @3", "10,10 50,0 100,10 150,150 "};
  const State s3{"50,0 100,10 150,150 @0", "50,0 100,10 150,150 "};
  auto expect = [&](const State& st, const char* what) {
    EXPECT_EQ(list(*ev.ed), st.list) << what;
    EXPECT_EQ(shapeText(*s), st.shape) << what;
  };
  expect(s0, "loaded");

  ev.ed->InsertPoint(1, {50, 0});
  expect(s1, "inserted at position 1");
  ev.ed->MovePoint(4, {150, 150});
  expect(s2, "moved the fourth point");
  ev.ed->DeletePoint(1);
  expect(s3, "deleted the first point");
  EXPECT_EQ(ev.changes, 4);
  EXPECT_EQ(s->GetPoint(0, 0).X, 50);

  const struct {
    bool undo;
    State st;
    const char* what;
  } steps[] = {
      {true, {"10,10 50,0 100,10 150,150 @0", s2.shape}, "undo delete"},
      {true, {"10,10 50,0 100,10 100,100 @3", s1.shape}, "undo move"},
      {true, {"10,10 100,10 100,100 @1", s0.shape}, "undo add"},
      {false, s1, "redo add"},
      {false, s2, "redo move"},
      {false, s3, "redo delete"},
  };
  for (const auto& step : steps) {
    step.undo ? ev.ed->Undo() : ev.ed->Redo();
    expect(step.st, step.what);
  }
  EXPECT_EQ(ev.changes, 10);
  EXPECT_TRUE(ev.ed->getUndoState());
  EXPECT_FALSE(ev.ed->getRedoState());
  ev.ed->Redo();  // nothing to redo: no change, no event
  EXPECT_EQ(ev.changes, 10);

  // A new action after an undo empties the redo list.
  ev.ed->Undo();
  EXPECT_TRUE(ev.ed->getRedoState());
  ev.ed->AddPoint({250, 190});
  EXPECT_FALSE(ev.ed->getRedoState());
  EXPECT_EQ(shapeText(*s), "10,10 50,0 100,10 150,150 250,190 ");
  // The layer's extent follows the rebuilt shape.
  EXPECT_EQ(ev.layer->Extent.XMax, 250);
}

TEST(Editor, EditShapeDropsRepeatedPointsAndThePolygonsClosingPoint) {
  TGIS_Shape *poly = nullptr, *line = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    poly = addShape(l, gisShapeTypePolygon,
                    {{{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 100}}});
    line = addShape(l, gisShapeTypeArc, {{{5, 5}, {5, 5}, {50, 5}, {50, 5}, {5, 5}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  ASSERT_EQ(poly->GetPartSize(0), 7);  // repeats and the closing point stored
  ev.ed->EditShape(poly, 0);
  EXPECT_EQ(list(*ev.ed), "0,0 100,0 100,100 0,100 @0");
  // The rebuilt ring is closed again, without the repeats.
  ev.ed->MovePoint(1, {10, 0});
  EXPECT_EQ(shapeText(*ev.ed->getShape()), "10,0 100,0 100,100 0,100 10,0 ");

  ev.ed->EditShape(line, 0);  // a line keeps its last point even where it meets the first
  EXPECT_EQ(list(*ev.ed), "5,5 50,5 5,5 @0");
  EXPECT_FALSE(ev.ed->getUndoState()) << "a new edit starts with empty histories";

  // A part the shape lacks is not edited.
  ev.ed->EndEdit();
  ev.ed->EditShape(line, 3);
  EXPECT_FALSE(ev.ed->getInEdit());
}

TEST(Editor, PartsWindingAndDeletingTheOnlyPart) {
  TGIS_Shape* poly = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    poly = addShape(l, gisShapeTypePolygon, {{{10, 10}, {10, 90}, {90, 90}, {90, 10}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->EditShape(poly, 0);
  TGIS_Shape* s = ev.ed->getShape();
  ev.ed->AddPoint({50, 5});
  ASSERT_TRUE(ev.ed->getUndoState());

  // A new part holding the point becomes the edited part; the history of
  // the first part no longer applies to it.
  ev.ed->CreatePart({120, 120});
  EXPECT_EQ(ev.ed->getPart(), 1);
  EXPECT_EQ(list(*ev.ed), "120,120 @0");
  EXPECT_FALSE(ev.ed->getUndoState());
  ev.ed->AddPoint({180, 120});
  ev.ed->AddPoint({180, 180});
  EXPECT_EQ(shapeText(*s),
            "10,10 10,90 90,90 90,10 50,5 10,10 | 120,120 180,120 180,180 120,120 ");
  ev.ed->Undo();
  ev.ed->Undo();
  ev.ed->Undo();  // only the two points of this part go
  EXPECT_EQ(shapeText(*s), "10,10 10,90 90,90 90,10 50,5 10,10 | 120,120 120,120 ");

  ev.ed->Redo();
  ev.ed->Redo();
  ev.ed->ChangeWinding();
  EXPECT_EQ(list(*ev.ed), "180,180 180,120 120,120 @2");
  EXPECT_FALSE(ev.ed->getUndoState()) << "positions before the reversal no longer apply";

  // Deleting the edited part makes part 0 the edited one.
  ev.ed->DeletePart();
  EXPECT_TRUE(ev.ed->getInEdit());
  EXPECT_EQ(ev.ed->getPart(), 0);
  EXPECT_EQ(shapeText(*s), "10,10 10,90 90,90 90,10 50,5 10,10 ");
  EXPECT_EQ(list(*ev.ed), "10,10 10,90 90,90 90,10 50,5 @2");

  // Deleting the only part ends editing and deletes the shape.
  const int before = ev.changes;
  ev.ed->DeletePart();
  EXPECT_FALSE(ev.ed->getInEdit());
  EXPECT_TRUE(s->getDeleted());
  EXPECT_EQ(ev.ed->getUid(), -1);
  EXPECT_EQ(ev.ed->getLayer(), nullptr);
  EXPECT_GE(ev.changes, before + 1);
}

TEST(Editor, SnappingToPointsAndLines) {
  EditView ev([&](TGIS_LayerVector& l) {
    addShape(l, gisShapeTypePoint, {{{50, 50}}});
    addShape(l, gisShapeTypePolygon, {{{100, 100}, {180, 100}, {180, 180}, {100, 180}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->setSnapLayer(ev.layer);
  ASSERT_NEAR(ev.v->Zoom, 1.0, 1e-9);
  // SnapMargin -15: 15 pixels, 15 map units here.
  const struct {
    TGIS_EditorSnapType type;
    TGIS_Point in;
    std::string out;
    const char* what;
  } cases[] = {
      {gisEditorSnapTypePoint, {55, 52}, "50,50", "near the point shape"},
      {gisEditorSnapTypePoint, {60, 60}, "50,50", "14.1 away: within the margin"},
      {gisEditorSnapTypePoint, {62, 60}, "62,60", "15.6 away: outside"},
      {gisEditorSnapTypePoint, {104, 97}, "100,100", "near a vertex of the polygon"},
      {gisEditorSnapTypePoint, {140, 104}, "140,104", "near an edge, far from vertices"},
      {gisEditorSnapTypePoint, {140, 140}, "140,140", "inside the polygon"},
      {gisEditorSnapTypeLine, {140, 104}, "140,100", "onto the nearest edge"},
      {gisEditorSnapTypeLine, {176, 150}, "180,150", "onto the right edge"},
      {gisEditorSnapTypeLine, {55, 52}, "50,50", "a point shape still snaps to its vertex"},
      {gisEditorSnapTypeLine, {140, 140}, "140,140", "inside, far from every edge"},
      {gisEditorSnapTypeLine, {20, 180}, "20,180", "nothing near"},
  };
  for (const auto& c : cases) {
    ev.ed->SnapType = c.type;
    EXPECT_EQ(pt(ev.ed->SnapPoint(c.in)), c.out) << c.what;
  }
  // No snap layer: no snapping.
  ev.ed->setSnapLayer(nullptr);
  EXPECT_EQ(pt(ev.ed->SnapPoint({55, 52})), "55,52");
}

TEST(Editor, CreateShapeSnapsItsFirstPointWithoutRecordingIt) {
  EditView ev([&](TGIS_LayerVector& l) { addShape(l, gisShapeTypePoint, {{{50, 50}}}); });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->CreateShape(ev.layer, {54, 47}, gisShapeTypePolygon);
  ASSERT_TRUE(ev.ed->getInEdit());
  EXPECT_EQ(list(*ev.ed), "50,50 @0");
  EXPECT_FALSE(ev.ed->getUndoState());
  ev.ed->AddPoint({150, 50});
  ev.ed->AddPoint({150, 150});
  EXPECT_EQ(shapeText(*ev.ed->getShape()), "50,50 150,50 150,150 50,50 ");
  EXPECT_EQ(ev.ed->getUid(), ev.ed->getShape()->getUid());

  // A layer that makes no shape of the kind: nothing.
  ev.ed->EndEdit();
  ev.layer->SupportedShapes = {gisShapeTypePoint};
  ev.ed->CreateShape(ev.layer, {10, 10}, gisShapeTypeArc);
  EXPECT_FALSE(ev.ed->getInEdit());
}

TEST(Editor, EndEditRepairsTheShapeRestoresTransparencyAndTellsTheOwner) {
  TGIS_Shape* poly = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    // Counter-clockwise: the repair turns an outer ring clockwise.
    poly = addShape(l, gisShapeTypePolygon, {{{10, 10}, {90, 10}, {90, 90}, {10, 90}}});
    l.Transparency = 80;
  });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->ShowFast = false;
  ev.ed->EditShape(poly, 0);
  EXPECT_EQ(ev.layer->Transparency, 60);
  TGIS_Shape* s = ev.ed->getShape();
  ev.ed->MovePoint(3, {95, 95});
  EXPECT_FALSE(s->getFixed());
  // Switching ShowFast on during the edit still gives the layer back its own
  // transparency at the end.
  ev.ed->ShowFast = true;
  const int before = ev.changes;
  ev.ed->EndEdit();
  EXPECT_FALSE(ev.ed->getInEdit());
  EXPECT_EQ(ev.changes, before + 1);
  EXPECT_EQ(ev.layer->Transparency, 80);
  EXPECT_TRUE(s->getFixed()) << "repaired by the topology";
  EXPECT_EQ(shapeText(*s), "10,90 95,95 90,10 10,10 10,90 ") << "turned clockwise";
  ev.ed->EndEdit();  // idle: nothing
  EXPECT_EQ(ev.changes, before + 1);
}

// Ending the edit of a line that runs back over itself keeps the line
// whole: its vertices and its length (the repair collapses spikes in rings
// only).
TEST(Editor, EndEditKeepsALineThatDoublesBack) {
  TGIS_Shape* line = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    line = addShape(l, gisShapeTypeArc, {{{10, 10}, {110, 10}, {10, 10}, {10, 110}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->EditShape(line, 0);
  TGIS_Shape* s = ev.ed->getShape();
  ASSERT_NE(s, nullptr);
  ev.ed->EndEdit();
  EXPECT_NEAR(s->Length(), 300, 1e-9) << shapeText(*s);
  EXPECT_GE(s->GetNumPoints(), 4) << shapeText(*s);
}

TEST(Editor, EveryOperationIsANoOpWhileIdle) {
  TGIS_Shape* line = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    line = addShape(l, gisShapeTypeArc, {{{10, 10}, {100, 10}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  const std::string before = shapeText(*line);
  const std::function<void(TGIS_Editor&)> ops[] = {
      [](TGIS_Editor& e) { e.AddPoint({1, 1}); },
      [](TGIS_Editor& e) { e.InsertPoint(1, {1, 1}); },
      [](TGIS_Editor& e) { e.MovePoint(1, {1, 1}); },
      [](TGIS_Editor& e) { e.DeletePoint(1); },
      [](TGIS_Editor& e) { e.Undo(); },
      [](TGIS_Editor& e) { e.Redo(); },
      [](TGIS_Editor& e) { e.CreatePart({1, 1}); },
      [](TGIS_Editor& e) { e.DeletePart(); },
      [](TGIS_Editor& e) { e.ChangeWinding(); },
      [](TGIS_Editor& e) { e.EndEdit(); },
      [](TGIS_Editor& e) { e.DeleteShape(); },
      [](TGIS_Editor& e) { e.RevertShape(); },
      [](TGIS_Editor& e) { e.MouseBegin({10, 190}, true); },
      [](TGIS_Editor& e) { e.MouseMove({50, 150}); },
      [](TGIS_Editor& e) { e.MouseEnd({50, 150}); },
      [](TGIS_Editor& e) { e.DrawEditingPoints(); },
  };
  for (const auto& op : ops) op(*ev.ed);
  EXPECT_EQ(ev.changes, 0);
  EXPECT_EQ(shapeText(*line), before);
  EXPECT_FALSE(ev.ed->getUndoState());
  EXPECT_EQ(ev.ed->getUid(), -1);
}

TEST(Editor, DeleteShapeAndALayerDeletedUnderTheEdit) {
  TGIS_Shape* line = nullptr;
  EditView ev([&](TGIS_LayerVector& l) {
    line = addShape(l, gisShapeTypeArc, {{{10, 10}, {100, 10}}});
  });
  ASSERT_NE(ev.ed, nullptr);
  ev.ed->EditShape(line, 0);
  TGIS_Shape* s = ev.ed->getShape();
  ev.ed->DeleteShape();
  EXPECT_TRUE(s->getDeleted());
  EXPECT_FALSE(ev.ed->getInEdit());

  // The layer drops its shapes, or leaves the viewer, with a shape under
  // edit: the editor lets go of it instead of touching the freed shape.
  ev.ed->ShowFast = false;
  ev.ed->EditShape(addShape(*ev.layer, gisShapeTypeArc, {{{20, 20}, {120, 20}}}), 0);
  ASSERT_TRUE(ev.ed->getInEdit());
  ev.layer->RevertAll();
  ev.ed->MovePoint(1, {5, 5});
  EXPECT_FALSE(ev.ed->getInEdit());
  EXPECT_EQ(ev.layer->Transparency, 100) << "given back";

  TGIS_Shape* other = addShape(*ev.layer, gisShapeTypeArc, {{{20, 20}, {120, 20}}});
  ev.ed->EditShape(other, 0);
  ASSERT_TRUE(ev.ed->getInEdit());
  ev.v->Delete("edit");
  EXPECT_FALSE(ev.ed->getInEdit()) << "deleting the layer ends its edit";
  ev.ed->AddPoint({5, 5});
  EXPECT_FALSE(ev.ed->getInEdit());
  EXPECT_EQ(ev.ed->getUid(), -1);
  ev.ed->EndEdit();
}

TEST(Editor, RevertShapeStartsAgainOnTheStoredShape) {
  GisRegisterLayerFormats();
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(110, 110));
  TGIS_Viewer v(bmp);
  auto l = GisCreateLayer(
      "", (std::filesystem::path(CC_TEST_DATA) / "exchange" / "polygons.shp").string());
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  ASSERT_NE(layer, nullptr);
  v.Add(std::move(l));
  auto* ed = dynamic_cast<TGIS_Editor*>(v.Editor.get());
  ASSERT_NE(ed, nullptr);
  TGIS_Shape* stored = layer->GetShape(1);
  ASSERT_NE(stored, nullptr);
  const std::string original = shapeText(*stored);
  ed->EditShape(stored, 0);
  const std::string loaded = list(*ed);
  ed->MovePoint(1, {-50, -50});
  ASSERT_NE(shapeText(*ed->getShape()), original);
  ed->RevertShape();
  ASSERT_TRUE(ed->getInEdit()) << "editing goes on on the stored shape";
  EXPECT_EQ(ed->getUid(), 1);
  EXPECT_EQ(shapeText(*ed->getShape()), original);
  EXPECT_EQ(list(*ed), loaded);
  EXPECT_FALSE(ed->getUndoState());
}

// ------------------------------------------------------------ the window

namespace {

// A 400 x 300 window over the map 0 .. 400 x 0 .. 300 in edit mode: one
// pixel a map unit, screen y = 300 - map y.
class EditorWindow : public ::testing::Test {
protected:
  void SetUp() override {
    app = window_test::startApplication();
    GisRegisterEditor();
    w = window_test::shownWindow(400, 300);
    auto l = std::make_unique<TGIS_LayerVector>();
    l->Name = "edit";
    layer = l.get();
    frame(*layer, 400, 300);
    square = addShape(*layer, gisShapeTypePolygon,
                      {{{100, 100}, {200, 100}, {200, 200}, {100, 200}}});
    addShape(*layer, gisShapeTypePoint, {{{300, 250}}});
    w->Viewer().Add(std::move(l));
    w->Viewer().RecalcExtent();
    w->Viewer().setVisibleExtent(GisExtent(0, 0, 400, 300));
    QApplication::processEvents();
    ed = dynamic_cast<TGIS_Editor*>(w->Viewer().Editor.get());
    w->OnEditorChange = [this](TObject*) { ++windowChanges; };
    w->setMode(gisEdit);
  }
  // The window's pixel of a map point.
  QPoint pixel(const TGIS_Point& m) {
    const TPoint s = w->Viewer().MapToScreen(m);
    return {s.X, s.Y};
  }
  void click(const TGIS_Point& m, Qt::KeyboardModifiers k = Qt::NoModifier) {
    window_test::click(*w, pixel(m), k);
  }
  void drag(const TGIS_Point& a, const TGIS_Point& b) {
    window_test::drag(*w, pixel(a), pixel(b));
  }
  std::unique_ptr<QApplication> app;
  std::unique_ptr<TGIS_ViewerWnd> w;
  TGIS_LayerVector* layer = nullptr;
  TGIS_Shape* square = nullptr;
  TGIS_Editor* ed = nullptr;
  int windowChanges = 0;
};

}  // namespace

TEST_F(EditorWindow, GestureTableThroughTheWindow) {
  ASSERT_NE(ed, nullptr) << "the window's viewer owns the shape editor";
  ASSERT_NEAR(w->Viewer().Zoom, 1.0, 1e-9);
  ed->EditShape(square, 0);
  EXPECT_EQ(windowChanges, 1) << "the editor's changes reach the window's event";
  TGIS_Shape* s = ed->getShape();
  const struct {
    const char* what;
    std::function<void()> act;
    const char* points;
  } steps[] = {
      {"a click near the closing segment inserts after the last vertex",
       [&] { click({95, 150}); }, "100,100 200,100 200,200 100,200 95,150 @4"},
      {"a click on another vertex locates it", [&] { click({201, 101}); },
       "100,100 200,100 200,200 100,200 95,150 @1"},
      {"a second click on it deletes it", [&] { click({200, 100}); },
       "100,100 200,200 100,200 95,150 @1"},
      {"a drag from a vertex beyond the least move moves it",
       [&] { drag({200, 200}, {250, 250}); }, "100,100 250,250 100,200 95,150 @1"},
      {"a drag shorter than the least move is dropped", [&] { drag({250, 250}, {253, 251}); },
       "100,100 250,250 100,200 95,150 @1"},
      {"without Ctrl a click goes beside the nearest segment", [&] { click({130, 80}); },
       "100,100 130,80 250,250 100,200 95,150 @1"},
      {"a click on a vertex locates it", [&] { click({100, 200}); },
       "100,100 130,80 250,250 100,200 95,150 @3"},
      {"with Ctrl a click goes after the active point", [&] {
         click({200, 40}, Qt::ControlModifier);
       }, "100,100 130,80 250,250 100,200 200,40 95,150 @4"},
      {"the reversed mode turns Ctrl back to the nearest segment",
       [&] {
         ed->Mode = gisEditorModeReversed;
         click({170, 235}, Qt::ControlModifier);
         ed->Mode = gisEditorModeDefault;
       },
       "100,100 130,80 250,250 170,235 100,200 200,40 95,150 @3"},
      {"a release near another shape's vertex snaps to it", [&] { click({296, 246}); },
       "100,100 130,80 300,250 250,250 170,235 100,200 200,40 95,150 @2"},
  };
  for (const auto& st : steps) {
    st.act();
    EXPECT_EQ(list(*ed), st.points) << st.what;
    EXPECT_FALSE(w->Editing) << st.what;
  }
  // The shape follows the list, closed.
  EXPECT_EQ(shapeText(*s),
            "100,100 130,80 300,250 250,250 170,235 100,200 200,40 95,150 100,100 ");
  EXPECT_GT(windowChanges, 8);
  // The gestures are undone and redone like calls.
  ed->Undo();
  ed->Undo();
  EXPECT_EQ(list(*ed), "100,100 130,80 250,250 100,200 200,40 95,150 @3");
  ed->Redo();
  ed->Redo();
  EXPECT_EQ(list(*ed), "100,100 130,80 300,250 250,250 170,235 100,200 200,40 95,150 @2");
}

TEST_F(EditorWindow, AutoCenterMovesTheViewByTheStepBetweenReleases) {
  ASSERT_NE(ed, nullptr);
  ed->EditShape(square, 0);
  w->Viewer().RestrictedDrag = false;
  w->AutoCenter = true;
  const TGIS_Point before = w->Viewer().Viewport;
  click({150, 50});  // the first release only sets the mark
  EXPECT_EQ(pt(w->Viewer().Viewport), pt(before));
  click({170, 40});
  EXPECT_NEAR(w->Viewer().Viewport.X - before.X, 20, 1e-9);
  EXPECT_NEAR(w->Viewer().Viewport.Y - before.Y, 10, 1e-9);
}

TEST_F(EditorWindow, TheWindowsPaintDrawsTheEditedVertices) {
  ASSERT_NE(ed, nullptr);
  auto colourAt = [&](double x, double y) {
    const TPoint p = w->Viewer().MapToScreen({x, y});
    return uint32_t(w->FrontImage().pixel(p.X, p.Y)) & 0xFFFFFFu;
  };
  w->Viewer().Update();
  const uint32_t plain = colourAt(200, 100);
  ed->EditShape(square, 0);
  ed->MovePoint(2, {200, 100});  // the active point: the second vertex
  w->Viewer().Update();
  QApplication::processEvents();
  EXPECT_NE(colourAt(200, 100), plain);
  EXPECT_EQ(colourAt(200, 100), 0xFF0000u) << "the active vertex in red";
  EXPECT_EQ(colourAt(100, 100), 0x008000u) << "another vertex in green";
  EXPECT_EQ(colourAt(200, 200), 0x008000u) << "another vertex in green";
  ed->EndEdit();
  w->Viewer().Update();
  QApplication::processEvents();
  EXPECT_NE(colourAt(100, 100), 0x008000u) << "gone after the edit";
}

// A flashing shape is seen on the window: each of its pictures is painted
// before the pause that follows it, red then yellow, round after round.
TEST_F(EditorWindow, AFlashingShapeIsShownAtEachPicture) {
  struct Seen : QObject {
    TGIS_ViewerWnd* w;
    QPoint at;
    std::vector<uint32_t> colours;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) colours.push_back(uint32_t(w->FrontImage().pixel(at)) & 0xFFFFFFu);
      return false;
    }
  } seen;
  w->Viewer().Update();
  QApplication::processEvents();
  const TPoint c = w->Viewer().MapToScreen({150, 150});
  seen.w = w.get();
  seen.at = QPoint(c.X, c.Y);
  w->viewport()->installEventFilter(&seen);
  square->Flash(2, 1);
  w->viewport()->removeEventFilter(&seen);
  const std::vector<uint32_t> expected{0xFF0000u, 0xFFFF00u, 0xFF0000u, 0xFFFF00u};
  EXPECT_EQ(seen.colours, expected);
}

TEST_F(EditorWindow, APointShapeMovesButTakesNoAddedPoint) {
  ASSERT_NE(ed, nullptr);
  TGIS_Shape* point = nullptr;
  layer->MoveFirst(GisExtent(299, 249, 301, 251));
  for (TGIS_Shape* s = layer->Shape(); !layer->Eof(); layer->MoveNext(), s = layer->Shape())
    if (s->getShapeType() == gisShapeTypePoint && !s->getHidden()) point = s;
  ASSERT_NE(point, nullptr);
  ed->EditShape(point, 0);
  click({50, 50});  // the press still picks where a point would go
  EXPECT_EQ(list(*ed), "300,250 @-1");
  drag({300, 250}, {320, 230});
  EXPECT_EQ(list(*ed), "320,230 @0");
  EXPECT_EQ(pt(ed->getShape()->GetPoint(0, 0)), "320,230");
  ed->Undo();
  EXPECT_EQ(pt(ed->getShape()->GetPoint(0, 0)), "300,250");
}

TEST(Editor, ARepairThatFailsStillEndsTheEdit) {
  TGIS_Shape *poly = nullptr, *other = nullptr;
  auto fill = [&](TGIS_LayerVector& l) {
    poly = addShape(l, gisShapeTypePolygon, {{{10, 10}, {90, 10}, {90, 90}, {10, 90}}});
    other = addShape(l, gisShapeTypePolygon, {{{110, 10}, {190, 10}, {190, 90}}});
  };
  {
    EditView ev(fill);
    ASSERT_NE(ev.ed, nullptr);
    ev.ed->EditShape(poly, 0);
    ev.ed->MovePoint(2, {std::nan(""), 50});  // the topology refuses such a shape
    const int before = ev.changes;
    EXPECT_NO_THROW(ev.ed->EndEdit());
    EXPECT_FALSE(ev.ed->getInEdit());
    EXPECT_EQ(ev.changes, before + 1);
    EXPECT_TRUE(std::isnan(poly->GetPoint(0, 1).X)) << "left as edited";
    // The viewer goes with such a shape under edit: closing ends the edit
    // without an error escaping the viewer's destruction.
    ev.ed->EditShape(other, 0);
    ev.ed->MovePoint(1, {std::nan(""), 0});
  }
  SUCCEED();
}
