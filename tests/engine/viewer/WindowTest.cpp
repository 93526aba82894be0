// The viewer's window control driven headless: the wheel, rubber-band
// zoom, stretch zoom, drag, scroll bars, resizing, and the two timers on a
// clock moved by hand. Painting happens outside Qt's paint handler, which
// only shows the front image.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <functional>

#include "ViewerSupport.h"
#include "engine/viewer/window/GisViewerWnd.h"

using namespace viewer_test;

namespace {

constexpr TColor RED = 0x0000FF, BLUE = 0xFF0000;

class Window : public ::testing::Test {
protected:
  void SetUp() override {
    w = std::make_unique<TGIS_ViewerWnd>();
    w->setFrameShape(QFrame::NoFrame);
    w->resize(400, 300);
    w->show();
    QApplication::processEvents();
    v().setHost(&host);
    v().BigExtentMargin = 0;
    base = new PatternLayer("base", GisExtent(0, 0, 400, 300), BLUE);
    spot = new PatternLayer("spot", GisExtent(100, 100, 200, 200), RED);
    v().Add(base);
    v().Add(spot);
    w->FullExtent();
    QApplication::processEvents();
  }
  TGIS_Viewer& v() { return w->Viewer(); }
  void mouse(QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QWidget* vp = w->viewport();
    QMouseEvent e(type, QPointF(p), vp->mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  void press(QPoint p) { mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
  void move(QPoint p) { mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  void release(QPoint p) { mouse(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
  TGIS_Point center() { return GisCenterPoint(v().getVisibleExtent()); }

  FakeHost host;
  std::unique_ptr<TGIS_ViewerWnd> w;
  PatternLayer* base = nullptr;
  PatternLayer* spot = nullptr;
};

}  // namespace

TEST_F(Window, ThePaintHandlerOnlyShowsTheFrontImage) {
  ASSERT_EQ(w->viewport()->width(), 400);
  ASSERT_DOUBLE_EQ(v().Zoom, 1.0);
  const QImage& front = w->FrontImage();
  EXPECT_EQ(front.pixel(10, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(front.pixel(150, 150) & 0xFFFFFF, 0xFF0000u);
  const int paints = base->paints;
  w->viewport()->repaint();
  EXPECT_EQ(base->paints, paints) << "no rendering inside the paint handler";
  const QImage shown = w->viewport()->grab().toImage();
  EXPECT_EQ(shown.pixel(150, 150) & 0xFFFFFF, 0xFF0000u);
  // Update paints at once; a viewer's request waits for the event loop.
  v().Update();
  EXPECT_EQ(base->paints, paints + 1);
  v().InvalidateExtent(v().getVisibleExtent(), true);
  EXPECT_EQ(base->paints, paints + 1);
  QApplication::processEvents();
  EXPECT_EQ(base->paints, paints + 2);
}

TEST_F(Window, TheWheelZoomsByTheToolTabsFactors) {
  // The TIFF tab's handlers: up 1.25, down 0.8.
  w->OnMouseWheelUp = [&](TObject*) {
    if (!v().getIsEmpty()) v().setZoom(v().Zoom * 1.25);
  };
  w->OnMouseWheelDown = [&](TObject*) {
    if (!v().getIsEmpty()) v().setZoom(v().Zoom * 0.8);
  };
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(200, 150), w->viewport()->mapToGlobal(QPointF(200, 150)), QPoint(),
                  QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->viewport(), &e);
  };
  wheel(120);
  EXPECT_DOUBLE_EQ(v().Zoom, 1.25);
  wheel(120);
  EXPECT_DOUBLE_EQ(v().Zoom, 1.5625);
  wheel(-120);
  EXPECT_DOUBLE_EQ(v().Zoom, 1.25);
  EXPECT_NEAR(center().X, 200, 1e-9) << "about the centre";
}

TEST_F(Window, RubberBandZoomsInToItsRectangleAndOutByTheDiagonals) {
  w->setMode(gisZoom);
  // A click changes nothing.
  press(QPoint(50, 40));
  release(QPoint(50, 40));
  EXPECT_DOUBLE_EQ(v().Zoom, 1.0);

  const QImage before = w->FrontImage().copy();
  press(QPoint(50, 40));
  move(QPoint(250, 190));
  const QImage banded = w->FrontImage().copy();
  int changed = 0;
  for (int y = 40; y <= 190; ++y) changed += banded.pixel(50, y) != before.pixel(50, y);
  EXPECT_GT(changed, 20) << "the band is drawn on the front image";
  EXPECT_EQ(banded.pixel(150, 120), before.pixel(150, 120)) << "inside stays";
  release(QPoint(250, 190));
  // Screen (50..250, 40..190) is map (50..250, 110..260).
  EXPECT_DOUBLE_EQ(v().Zoom, 2.0);
  EXPECT_NEAR(center().X, 150, 1e-9);
  EXPECT_NEAR(center().Y, 185, 1e-9);

  // Dragged left and up: out by band diagonal / window diagonal (250/500).
  press(QPoint(250, 190));
  move(QPoint(50, 40));
  release(QPoint(50, 40));
  EXPECT_NEAR(v().Zoom, 1.0, 1e-12);
}

TEST_F(Window, StretchZoomMultipliesByThePowerOfTen) {
  w->setMode(gisZoomEx);
  v().RestrictedDrag = false;
  const TPoint S{200, 100};
  const TGIS_Point under = v().ScreenToMapEx(GisPoint(S.X, S.Y));
  press(QPoint(S.X, S.Y));
  const QImage before = w->FrontImage().copy();
  move(QPoint(200, 250));  // half the window's height down
  EXPECT_NE(w->FrontImage(), before) << "a stretched preview";
  EXPECT_DOUBLE_EQ(v().Zoom, 1.0) << "the map waits for the release";
  release(QPoint(200, 250));
  const double f = std::pow(1.5, 10);
  EXPECT_NEAR(v().Zoom, f, 1e-9);
  const TGIS_Point after = v().ScreenToMapEx(GisPoint(S.X, S.Y));
  EXPECT_LT(std::hypot(after.X - under.X, after.Y - under.Y) * v().Zoom, 2.0)
      << "the point under the pointer stays";
  // The same distance up divides.
  press(QPoint(200, 250));
  move(QPoint(200, 100));
  release(QPoint(200, 100));
  EXPECT_NEAR(v().Zoom, 1.0, 1e-9);
}

TEST_F(Window, ADragMovesTheViewAndTellsOnceAtItsEnd) {
  v().setZoom(4);
  QApplication::processEvents();
  w->setMode(gisDrag);
  int told = 0;
  w->OnAfterVisibleExtentChanged = [&](TObject*) { ++told; };
  const TGIS_Extent e0 = v().getVisibleExtent();
  press(QPoint(200, 150));
  move(QPoint(180, 150));
  EXPECT_EQ(w->IncrementalTick, host.tick + TGIS_ViewerWnd::DRAG_HOLD_MS);
  QApplication::processEvents();
  move(QPoint(150, 150));
  QApplication::processEvents();
  EXPECT_EQ(told, 0) << "held during the drag";
  release(QPoint(150, 150));
  QApplication::processEvents();
  EXPECT_EQ(told, 1);
  const TGIS_Extent e1 = v().getVisibleExtent();
  EXPECT_NEAR(e1.XMin - e0.XMin, 50 / 4.0, 1e-9);
  EXPECT_NEAR(e1.YMin - e0.YMin, 0, 1e-9);
  // A drag that ends where it began: nothing.
  press(QPoint(100, 100));
  move(QPoint(100, 100));
  release(QPoint(100, 100));
  QApplication::processEvents();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(GisIsSameExtent(v().getVisibleExtent(), e1));
}

TEST_F(Window, ScrollBarsFollowTheViewWithTheirRanges) {
  w->setScrollBars(ssBoth);
  QApplication::processEvents();
  QScrollBar* h = w->horizontalScrollBar();
  QScrollBar* vb = w->verticalScrollBar();
  // The layers fit: both bars shown but disabled.
  EXPECT_TRUE(h->isVisible());
  EXPECT_FALSE(h->isEnabled());
  EXPECT_FALSE(vb->isEnabled());
  w->setScrollBars(ssNone);
  QApplication::processEvents();
  ASSERT_EQ(w->viewport()->width(), 400);

  // Scroll positions computed for a 400 x 300 window, bars beside it.
  w->setScrollBars(ssBoth);
  v().RestrictedDrag = true;
  const int32_t W = w->viewport()->width();
  v().setZoom(4);
  w->updateScrollBars();
  ASSERT_TRUE(h->isEnabled());
  EXPECT_EQ(h->minimum(), 0);
  EXPECT_EQ(h->maximum(), 15000 - 600 + 1);
  EXPECT_EQ(h->pageStep(), 600);
  const double s = std::trunc(4 * (400 - W / 4.0));
  EXPECT_EQ(h->value(), GisScreenRound(v().Viewport.X * 4 / (s / 15000)));
  // A thumb released within 4.2 % of the end lands on the end.
  w->msgScroll(14500, SB_THUMBPOSITION, false);
  EXPECT_NEAR(v().getVisibleExtent().XMax, 400, 1e-9);
  EXPECT_EQ(h->value(), 15000 - 600 + 1);
  w->msgScroll(400, SB_THUMBPOSITION, false);
  EXPECT_NEAR(v().getVisibleExtent().XMin, 0, 1e-9);
  EXPECT_EQ(h->value(), 0);
  // A line moves a tenth of the window.
  const double x0 = v().getVisibleExtent().XMin;
  w->msgScroll(0, SB_LINEDOWN, false);
  EXPECT_NEAR(v().getVisibleExtent().XMin - x0, GisScreenRound(W / 10.0) / 4.0, 1e-9);
  // Without restricted dragging the bars are disabled.
  v().RestrictedDrag = false;
  w->updateScrollBars();
  EXPECT_FALSE(h->isEnabled());
  EXPECT_FALSE(vb->isEnabled());
}

TEST_F(Window, TimersRunOnTheViewersClock) {
  v().setZoom(4);
  QApplication::processEvents();
  w->setMode(gisDrag);
  press(QPoint(200, 150));
  move(QPoint(170, 150));
  QApplication::processEvents();  // a pure pan: a minimum paint, the timer starts
  EXPECT_TRUE(w->TimerIncremental().isActive());
  EXPECT_EQ(w->TimerIncremental().interval(), 600);
  const int paints = base->paints;
  w->eventTimerIncremental();
  EXPECT_TRUE(w->TimerIncremental().isActive()) << "held 5000 ms ahead during a drag";
  host.tick += 5600;
  w->eventTimerIncremental();
  EXPECT_FALSE(w->TimerIncremental().isActive());
  EXPECT_EQ(w->IncrementalTick, host.tick);
  EXPECT_EQ(base->paints, paints + 1) << "the full repaint";
  release(QPoint(170, 150));

  // The animated zoom: previews now, the zoom 600 ms later; a second call
  // keeps the first anchor and multiplies.
  const double z0 = v().Zoom;
  v().RestrictedDrag = false;
  const TGIS_Point under = v().ScreenToMapEx(GisPoint(100, 100));
  w->ZoomBy(2, 100, 100, 4);
  EXPECT_TRUE(w->TimerZoomBy().isActive());
  EXPECT_EQ(w->TimerZoomBy().interval(), 600);
  EXPECT_DOUBLE_EQ(v().Zoom, z0);
  EXPECT_DOUBLE_EQ(w->ZoomFactor, 1.00001 * 2);
  w->ZoomBy(2, 300, 200, 4);
  EXPECT_DOUBLE_EQ(w->ZoomFactor, 1.00001 * 4);
  EXPECT_EQ(w->GestureStart.X, 100);
  w->eventTimerZoomBy();
  EXPECT_FALSE(w->TimerZoomBy().isActive());
  EXPECT_DOUBLE_EQ(w->ZoomFactor, 1.0);
  EXPECT_NEAR(v().Zoom, z0 * 4 * 1.00001, 1e-9);
  const TGIS_Point after = v().ScreenToMapEx(GisPoint(100, 100));
  EXPECT_LT(std::hypot(after.X - under.X, after.Y - under.Y) * v().Zoom, 3.0);
  EXPECT_EQ(v().HourglassCount, 0);
}

TEST_F(Window, AResizeKeepsTheVisibleExtent) {
  v().setZoom(2);
  QApplication::processEvents();
  const TGIS_Extent e = v().getVisibleExtent();
  w->resize(600, 300);
  QApplication::processEvents();
  const TGIS_Extent f = v().getVisibleExtent();
  EXPECT_NEAR(GisCenterPoint(f).X, GisCenterPoint(e).X, 1e-9);
  EXPECT_NEAR(f.YMax - f.YMin, e.YMax - e.YMin, 1e-9) << "the same map height fitted";
  EXPECT_EQ(w->FrontImage().width(), 600);
  // A window of 3 x 3 pixels or less paints nothing.
  w->resize(3, 3);
  QApplication::processEvents();
  const int paints = base->paints;
  w->Paint();
  EXPECT_EQ(base->paints, paints);
}

namespace {

class MouseEditor : public IGIS_ViewerEditor, public IGIS_EditorMouse {
public:
  void MouseBegin(const TPoint& p, bool exclusive) override {
    calls += "begin(" + std::to_string(p.X) + (exclusive ? ",x) " : ") ");
  }
  void MouseMove(const TPoint& p) override { calls += "move(" + std::to_string(p.X) + ") "; }
  void MouseEnd(const TPoint& p) override { calls += "end(" + std::to_string(p.X) + ")"; }
  std::string calls;
};

}  // namespace

TEST_F(Window, EditLinesAreDrawnWithExclusiveOrAndErased) {
  auto editor = std::make_unique<MouseEditor>();
  MouseEditor* ed = editor.get();
  v().Editor = std::move(editor);
  w->setMode(gisEdit);
  const QImage before = w->FrontImage().copy();
  press(QPoint(100, 100));
  move(QPoint(160, 100));
  const QImage lined = w->FrontImage().copy();
  int changed = 0;
  for (int x = 100; x < 160; ++x) changed += lined.pixel(x, 100) != before.pixel(x, 100);
  EXPECT_GT(changed, 10) << "a dotted line";
  move(QPoint(200, 100));
  release(QPoint(200, 100));
  EXPECT_EQ(w->FrontImage(), before) << "every line drawn twice: gone";
  EXPECT_EQ(ed->calls, "begin(100,x) move(160) move(200) end(200)");
  EXPECT_FALSE(w->Editing);
}

TEST_F(Window, ATrackedThumbTellsTheNewExtentOnceAtTheRelease) {
  w->setScrollBars(ssBoth);
  v().setZoom(4);
  QApplication::processEvents();
  int told = 0;
  w->OnAfterVisibleExtentChanged = [&](TObject*) { ++told; };
  const double x0 = v().getVisibleExtent().XMin;
  w->msgScroll(3000, SB_THUMBTRACK, false);
  QApplication::processEvents();
  w->msgScroll(2000, SB_THUMBTRACK, false);
  QApplication::processEvents();
  EXPECT_EQ(told, 0);
  EXPECT_LT(v().getVisibleExtent().XMin, x0);
  w->msgScroll(2000, SB_THUMBPOSITION, false);
  QApplication::processEvents();
  EXPECT_EQ(told, 1);
  EXPECT_NEAR(w->horizontalScrollBar()->value(), 2000, 13) << "to the pixel the thumb names";
  // Scrolls of an empty viewer do nothing.
  v().Close();
  w->msgScroll(0, SB_PAGEDOWN, false);
  EXPECT_TRUE(v().getIsEmpty());
}

TEST(WindowHost, AWindowWithoutAProgramHostTakesTheQtOne) {
  TGIS_ViewerWnd w;
  w.setFrameShape(QFrame::NoFrame);
  w.resize(120, 80);
  w.show();
  EXPECT_NE(dynamic_cast<TGIS_ViewerHostQt*>(w.Viewer().Host), nullptr);
  auto* l = new PatternLayer("a", GisExtent(0, 0, 120, 80), 0x0000FF);
  w.Viewer().Add(l);
  w.FullExtent();
  QApplication::processEvents();
  EXPECT_GE(l->paints, 1);
  EXPECT_EQ(w.Viewer().HourglassCount, 0);
  EXPECT_EQ(busyqt::HeldCount(), 0);
  EXPECT_EQ(w.FrontImage().pixel(60, 40) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(Window, ErrorsEndAtTheWindowAndBarsTakeTheViewersPosition) {
  std::string told;
  w->OnError = [&](TObject*, const std::string& m) { told = m; };
  spot->throwInPaint = true;
  v().InvalidateExtent(v().getVisibleExtent(), true);
  EXPECT_NO_THROW(QApplication::processEvents());
  EXPECT_EQ(told, "paint failed");
  EXPECT_EQ(v().InPaintCount, 0);
  EXPECT_EQ(v().HourglassCount, 0);
  spot->throwInPaint = false;

  // A page step of the bar itself moves the view by 0.9 of the window.
  w->setScrollBars(ssHorizontal);
  v().setZoom(4);
  QApplication::processEvents();
  QScrollBar* h = w->horizontalScrollBar();
  const double x0 = v().getVisibleExtent().XMin;
  h->triggerAction(QAbstractSlider::SliderPageStepSub);
  const int32_t W = w->viewport()->width();
  EXPECT_NEAR(x0 - v().getVisibleExtent().XMin, GisScreenRound(W * 0.9) / 4.0, 1e-9);
  // The bar shows the view's position, not its own step's.
  for (auto action : {QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderSingleStepAdd,
                      QAbstractSlider::SliderPageStepSub}) {
    h->triggerAction(action);
    const int shown = h->value();
    w->updateScrollBars();
    EXPECT_EQ(h->value(), shown) << action;
  }
}

TEST_F(Window, AutoCenterAndTheGestureButton) {
  v().setZoom(4);
  QApplication::processEvents();
  w->AutoCenter = true;
  const TGIS_Point target = v().ScreenToMap(TPoint{250, 170});
  press(QPoint(250, 170));
  release(QPoint(250, 170));
  EXPECT_NEAR(center().X, target.X, 0.5);
  EXPECT_NEAR(center().Y, target.Y, 0.5);

  // Gestures follow the chosen button only.
  w->setMode(gisDrag);
  w->ModeMouseButton = mbRight;
  const TGIS_Extent e0 = v().getVisibleExtent();
  press(QPoint(200, 150));
  move(QPoint(150, 150));
  release(QPoint(150, 150));
  EXPECT_TRUE(GisIsSameExtent(v().getVisibleExtent(), e0)) << "the left button does nothing";
  mouse(QEvent::MouseButtonPress, QPoint(200, 150), Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseMove, QPoint(150, 150), Qt::NoButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, QPoint(150, 150), Qt::RightButton, Qt::NoButton);
  EXPECT_NEAR(v().getVisibleExtent().XMin - e0.XMin, 50 / 4.0, 1e-9);
}

namespace {

constexpr QRgb RED_PX = 0xFF0000, BLUE_PX = 0x0000FF, WHITE_PX = 0xFFFFFF;

// The colour of the two test layers at a map point.
QRgb mapColour(const TGIS_Point& p) {
  if (p.X > 100 && p.X < 200 && p.Y > 100 && p.Y < 200) return RED_PX;
  if (p.X > 0 && p.X < 400 && p.Y > 0 && p.Y < 300) return BLUE_PX;
  return WHITE_PX;
}

}  // namespace

// While the view moves, the picture moves with it and only the strip it
// uncovers is drawn (by the layers that draw in minimum paints); the rest
// of the window keeps the map, read here from the window's own pixels.
TEST_F(Window, APanRepaintsOnlyTheUncoveredStrip) {
  base->IncrementalPaint = true;  // drawn in minimum paints; the spot is not
  struct Case {
    const char* what;
    std::function<void()> move;
    QRect kept;  // where the picture before the pan still shows
  };
  const Case cases[] = {
      {"drag left",
       [this] {
         w->setMode(gisDrag);
         press(QPoint(200, 150));
         move(QPoint(150, 150));
       },
       QRect(0, 0, 350, 300)},
      {"two drag steps before a paint",
       [this] {
         w->setMode(gisDrag);
         press(QPoint(200, 150));
         move(QPoint(230, 170));
         move(QPoint(260, 120));
       },
       QRect(60, 0, 340, 250)},
      {"scroll up",
       [this] {
         int32_t dx = 0, dy = -40;
         w->moveViewport(dx, dy);
       },
       QRect(0, 40, 400, 260)},
  };
  // A layer may set a clip of its own and put back only the clip's box, as
  // a polygon with holes does: the picture outside the strip stays even so,
  // drawn through the cached picture or straight onto the window's.
  for (int variant = 0; variant < 4; ++variant)
  for (const Case& c : cases) {
    const bool ownClip = variant & 1;
    v().CachedPaint = !(variant & 2);
    base->beforePaint = [this, ownClip] {
      if (!ownClip) return;
      TGIS_GDI* g = v().getCanvas();
      const TRect box = g->getClipRect();
      g->SelectClipRgn(TGIS_GDI::CreateRectRgn(10, 10, 20, 20));
      g->SelectClipRgn(HRGN());
      g->IntersectClipRect(box.Left, box.Top, box.Right, box.Bottom);
    };
    v().setZoom(2);
    v().setCenter(GisPoint(200, 150));
    v().Update();
    QApplication::processEvents();
    const TGIS_Extent before = v().getVisibleExtent();
    const int spotPaints = spot->paints;
    c.move();
    QApplication::processEvents();  // the minimum paint of the pan
    ASSERT_FALSE(GisIsSameExtent(v().getVisibleExtent(), before)) << c.what;
    EXPECT_EQ(spot->paints, spotPaints) << c.what << ": no full paint yet";
    const QImage shown = w->viewport()->grab().toImage();
    const QRect& moved = c.kept;
    int checked = 0;
    for (int y = 5; y < 300; y += 10)
      for (int x = 5; x < 400; x += 10) {
        const TGIS_Point p = v().ScreenToMapEx(GisPoint(x + 0.5, y + 0.5));
        // Points near an edge of the spot or of the strip are left out.
        const QRect near(x - 3, y - 3, 7, 7);
        if (moved.contains(near) != moved.intersects(near)) continue;
        if (mapColour(v().ScreenToMapEx(GisPoint(x - 3, y - 3))) !=
            mapColour(v().ScreenToMapEx(GisPoint(x + 4, y + 4))))
          continue;
        const QRgb want = moved.contains(x, y) ? mapColour(p) : BLUE_PX;
        ASSERT_EQ(shown.pixel(x, y) & 0xFFFFFF, want)
            << c.what << " (variant " << variant << ") at " << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 900) << c.what;
    release(QPoint(260, 120));
    QApplication::processEvents();
  }
}

// A resize keeps the visible map extent; at the same zoom the picture moves
// to where its map now lies and only the new margins are drawn.
TEST_F(Window, AResizeKeepsThePictureAndDrawsTheNewMargins) {
  base->IncrementalPaint = true;
  v().setZoom(2);
  QApplication::processEvents();
  const int spotPaints = spot->paints;
  w->resize(600, 300);
  QApplication::processEvents();
  ASSERT_DOUBLE_EQ(v().Zoom, 2);
  EXPECT_EQ(spot->paints, spotPaints) << "a minimum paint";
  const QImage shown = w->viewport()->grab().toImage();
  ASSERT_EQ(shown.width(), 600);
  // The map now runs from x = 50: the old picture sits at 100..500.
  EXPECT_EQ(shown.pixel(150, 150) & 0xFFFFFF, RED_PX) << "the spot, kept from before";
  EXPECT_EQ(shown.pixel(50, 150) & 0xFFFFFF, BLUE_PX) << "the new left margin, drawn";
  EXPECT_EQ(shown.pixel(550, 150) & 0xFFFFFF, BLUE_PX) << "the new right margin, drawn";
  EXPECT_EQ(shown.pixel(450, 150) & 0xFFFFFF, BLUE_PX);

  // Smaller, so that the fit halves the zoom: the picture shows at half
  // size until the full repaint; nothing is left blank.
  const int paints = spot->paints;
  w->resize(300, 150);
  QApplication::processEvents();
  ASSERT_DOUBLE_EQ(v().Zoom, 1);
  EXPECT_EQ(spot->paints, paints) << "no full paint yet";
  const QImage half = w->viewport()->grab().toImage();
  // The map runs from x = 50 to 350 and y = 225 down to 75: the spot
  // (100..200 both ways) lies at 50..150 across and 25..125 down.
  EXPECT_EQ(half.pixel(100, 75) & 0xFFFFFF, RED_PX);
  EXPECT_EQ(half.pixel(200, 75) & 0xFFFFFF, BLUE_PX);
  EXPECT_EQ(half.pixel(20, 140) & 0xFFFFFF, BLUE_PX);
}

// Tick counts past 2^31 ms of uptime and across the clock's wrap at 2^32:
// the incremental repaint waits while a drag goes on and still runs, at a
// release and from its timer.
TEST_F(Window, TheIncrementalRepaintRunsAfterLongUptime) {
  for (uint32_t start : {0x7FFFFF00u, 0x80000100u, 0xC0000000u, 0xFFFFFE00u, 0xFFFFF000u}) {
    host.tick = start;
    v().setZoom(4);
    QApplication::processEvents();
    w->setMode(gisDrag);
    press(QPoint(200, 150));
    move(QPoint(170, 150));
    QApplication::processEvents();
    int paints = base->paints;
    host.tick += 4000;  // within the hold a drag gives
    w->eventTimerIncremental();
    EXPECT_EQ(base->paints, paints) << std::hex << start << ": no full repaint during the drag";
    release(QPoint(170, 150));
    EXPECT_EQ(base->paints, paints + 1) << std::hex << start << ": the release repaints at once";
    EXPECT_FALSE(w->TimerIncremental().isActive()) << std::hex << start;

    // A pan without a drag: the timer's full repaint 600 ms later.
    int32_t dx = 20, dy = 0;
    w->moveViewport(dx, dy);
    QApplication::processEvents();
    ASSERT_TRUE(w->TimerIncremental().isActive()) << std::hex << start;
    paints = base->paints;
    host.tick += 600;
    w->eventTimerIncremental();
    EXPECT_EQ(base->paints, paints + 1) << std::hex << start << ": the timer's repaint";
    EXPECT_FALSE(w->TimerIncremental().isActive()) << std::hex << start;
  }
}

// The cursor of the current mode shows as soon as it is set; the cursor of
// another mode waits for its mode; 0 gives the mode's own cursor back.
TEST_F(Window, SettingTheCurrentModesCursorShowsIt) {
  w->setMode(gisDrag);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::OpenHandCursor);
  w->setCursorForDrag(-3);  // the cross
  EXPECT_EQ(w->getCursorForDrag(), -3);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::CrossCursor);
  w->setCursorForZoom(-21);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::CrossCursor) << "not the current mode";
  w->setMode(gisZoom);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::PointingHandCursor);
  w->setCursorForZoom(0);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::CrossCursor) << "the zoom's own";
  w->setMode(gisDrag);
  w->setCursorForDrag(0);
  EXPECT_EQ(w->viewport()->cursor().shape(), Qt::OpenHandCursor);
}

// The border: a single frame by default, none on request; the map keeps
// its extent across the change.
TEST(WindowBorder, TheBorderStyleSetsTheFrame) {
  TGIS_ViewerWnd w;
  w.resize(200, 100);
  EXPECT_EQ(w.getBorderStyle(), bsSingle);
  EXPECT_EQ(w.frameShape(), QFrame::StyledPanel);
  w.setBorderStyle(bsNone);
  EXPECT_EQ(w.frameShape(), QFrame::NoFrame);
  w.setScrollBars(ssBoth);
  EXPECT_EQ(w.frameShape(), QFrame::NoFrame) << "the bars leave the border alone";
  w.setBorderStyle(bsSingle);
  EXPECT_EQ(w.frameShape(), QFrame::StyledPanel);
  EXPECT_EQ(w.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}
