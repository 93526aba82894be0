// The busy protocol: hourglass after 500 ms, refresh and key poll every
// 2500 ms with a clock the test moves, nesting, unbalanced calls, and Esc
// through the toolkit's event loop: it stops a paint between layers while
// every other key waits until the busy period ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <thread>

#include "ViewerSupport.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewerHostQt.h"
#include "engine/viewer/window/GisViewerWnd.h"

using namespace viewer_test;

TEST(ViewerBusy, HourglassAndPollFollowTheClock) {
  FakeHost host;
  TGIS_Viewer v;
  v.setHost(&host);
  host.tick = 0xFFFFFF00u;  // the count wraps during the test
  v.HourglassPrepare();
  EXPECT_EQ(host.holds, 1);
  struct Step {
    uint32_t advance;
    size_t cursorSets;
    int polls;
  } steps[] = {
      {400, 0, 0},   // 400 ms: nothing yet
      {100, 0, 0},   // 500 ms: not above 500
      {1, 1, 0},     // 501 ms: the hourglass
      {400, 1, 0},   // 901: 400 since the cursor was set
      {101, 2, 0},   // 1002: set again
      {1499, 3, 1},  // 2501: refresh and poll
      {2500, 4, 1},  // 5001: 2500 since the poll: not above
      {1, 4, 2},     // 5002: polls again
  };
  for (const auto& s : steps) {
    host.tick += s.advance;
    EXPECT_FALSE(v.HourglassShake());
    EXPECT_EQ(host.cursorSets.size(), s.cursorSets) << host.tick;
    EXPECT_EQ(host.polls, s.polls) << host.tick;
  }
  EXPECT_EQ(host.cursor, crHourGlass);
  host.esc = true;
  host.tick += 2501;
  EXPECT_TRUE(v.HourglassShake());
  EXPECT_TRUE(v.HourglassShake());  // stays interrupted
  v.HourglassRelease();
  EXPECT_EQ(host.cursor, crDefault);
  EXPECT_EQ(host.releases, 1);
  EXPECT_FALSE(v.Interrupted);
  // Outside a busy period nothing is touched.
  host.tick += 10000;
  const size_t sets = host.cursorSets.size();
  EXPECT_FALSE(v.HourglassShake());
  EXPECT_EQ(host.cursorSets.size(), sets);
}

TEST(ViewerBusy, EscIsNotPolledWhenSwitchedOff) {
  FakeHost host;
  TGIS_Viewer v;
  v.setHost(&host);
  v.InterruptByEsc = false;
  v.HourglassPrepare();
  host.esc = true;
  host.tick += 3000;
  EXPECT_FALSE(v.HourglassShake());
  EXPECT_EQ(host.polls, 0);
  v.HourglassRelease();
}

TEST(ViewerBusy, NestedBusyTextsAndUnbalancedCalls) {
  FakeHost host;
  TGIS_Viewer v;
  v.setHost(&host);
  std::vector<std::pair<int, int>> events;
  v.BusyPrepare(&v, "Reading");
  v.BusyPrepare(&v, "");
  EXPECT_EQ(v.getBusyText(), GIS_RS_BUSY_DEFAULT);
  EXPECT_TRUE(v.getIsBusy());
  host.tick += 600;
  v.HourglassShake();
  v.BusyRelease(&v);
  EXPECT_EQ(v.getBusyText(), "Reading");
  EXPECT_EQ(host.cursor, crHourGlass);  // restored only at the outer release
  v.BusyRelease(&v);
  EXPECT_EQ(host.cursor, crDefault);
  EXPECT_FALSE(v.getIsBusy());
  EXPECT_EQ(host.holds, 1);
  EXPECT_EQ(host.releases, 1);

  auto expectBadCall = [](auto f, const char* detail) {
    try {
      f();
      FAIL() << detail;
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, 4), "0006");
      EXPECT_EQ(e.ErrorDetail, detail);
    }
  };
  expectBadCall([&] { v.BusyRelease(&v); }, "BusyRelease");
  expectBadCall([&] { v.HourglassRelease(); }, "HourglassRelease");
  bool abort = false;
  expectBadCall([&] { v.BusyShake(&v, 1, 2, abort); }, "BusyShake");
  EXPECT_EQ(v.HourglassCount, 0);

  // A busy handler decides abort, even over Esc.
  v.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& a) {
    events.push_back({pos, end});
    if (pos > 0) a = false;
  };
  v.BusyPrepare(&v, "x");
  host.esc = true;
  host.tick += 3000;
  abort = true;
  v.BusyShake(&v, 5, 10, abort);
  EXPECT_FALSE(abort);
  v.BusyRelease(&v);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 100}, {5, 10}, {-1, -1}}));
  // Without a handler Esc aborts.
  v.OnBusy = nullptr;
  v.BusyPrepare(&v, "x");
  host.esc = true;
  host.tick += 3000;
  abort = false;
  v.BusyShake(&v, 1, 2, abort);
  EXPECT_TRUE(abort);
  v.BusyRelease(&v);
}

namespace {

class KeyRecorder : public QWidget {
public:
  void keyPressEvent(QKeyEvent* e) override { keys.push_back(e->key()); }
  std::vector<int> keys;
};

// The toolkit's host with the test's clock.
class QtHostWithClock : public TGIS_ViewerHostQt {
public:
  uint32_t TickCount() override { return tick; }
  uint32_t tick = 5000;
};

// A 40 x 40 bitmap viewer on the test's clock with three layers: the
// whole, its lower left and its upper right quarter.
struct ThreeLayers {
  QtHostWithClock host;
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> viewer;
  PatternLayer* first = new PatternLayer("first", GisExtent(0, 0, 40, 40), 0xFF0000);
  PatternLayer* second = new PatternLayer("second", GisExtent(0, 0, 20, 20), 0x0000FF);
  PatternLayer* third = new PatternLayer("third", GisExtent(20, 20, 40, 40), 0x00FF00);
  ThreeLayers() {
    bmp.setImage(gdi::Image(40, 40));
    viewer = std::make_unique<TGIS_Viewer>(bmp);
    viewer->setHost(&host);
    viewer->BigExtentMargin = 0;
    viewer->Add(first);
    viewer->Add(second);
    viewer->Add(third);
    viewer->FullExtent();
  }
};

void postKey(QWidget& w, int key) {
  QCoreApplication::postEvent(&w, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
}

}  // namespace

TEST(ViewerBusy, EscStopsThePaintBetweenLayersAndOtherKeysWait) {
  KeyRecorder window;
  window.show();
  ThreeLayers t;
  TGIS_Viewer& v = *t.viewer;
  QtHostWithClock& host = t.host;
  PatternLayer *first = t.first, *second = t.second, *third = t.third;
  std::vector<int> seenDuringPaint;
  first->beforePaint = [&] {
    // The user types "a", Esc, "b" while the first layer draws; then the
    // paint takes long enough for the next poll.
    postKey(window, Qt::Key_A);
    postKey(window, Qt::Key_Escape);
    postKey(window, Qt::Key_B);
    host.tick += 2600;
  };
  second->beforePaint = [&] { seenDuringPaint = window.keys; };

  v.HourglassPrepare();  // as the window control wraps its paints
  v.PaintFull();
  // Esc was seen after the first layer: the others were not drawn, and
  // no key reached the window while the viewer was busy.
  EXPECT_EQ(first->paints, 1);
  EXPECT_EQ(second->paints, 0);
  EXPECT_EQ(third->paints, 0);
  EXPECT_TRUE(v.Interrupted);
  EXPECT_TRUE(window.keys.empty());
  EXPECT_EQ(busyqt::HeldCount(), 2);
  v.HourglassRelease();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_A, Qt::Key_B}));
  EXPECT_TRUE(seenDuringPaint.empty());
  EXPECT_FALSE(busyqt::WaitCursorShown());

  // A later paint runs whole.
  first->beforePaint = nullptr;
  v.HourglassPrepare();
  v.PaintFull();
  v.HourglassRelease();
  EXPECT_EQ(third->paints, 1);
}

TEST(ViewerBusy, ShortcutsDoNotFireWhileBusy) {
  KeyRecorder window;
  QAction close(&window);
  close.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  close.setShortcutContext(Qt::ApplicationShortcut);
  window.addAction(&close);
  int closes = 0;
  QObject::connect(&close, &QAction::triggered, [&] { ++closes; });
  window.show();
  QApplication::setActiveWindow(&window);
  window.setFocus();
  // Outside a busy period the shortcut works.
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
  ASSERT_EQ(closes, 1);

  QtHostWithClock host;
  TGIS_Viewer v;
  v.setHost(&host);
  v.HourglassPrepare();
  window.keys.clear();
  QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(window.keys.empty());
  v.HourglassRelease();
  QCoreApplication::processEvents();
  // The shortcut runs after the busy operation, not under it.
  EXPECT_EQ(closes, 2);
}

TEST(ViewerBusy, WaitCursorOncePerBusyPeriod) {
  QtHostWithClock host;
  TGIS_Viewer v;
  v.setHost(&host);
  v.HourglassPrepare();
  v.HourglassPrepare();
  host.tick += 600;
  v.HourglassShake();
  EXPECT_TRUE(busyqt::WaitCursorShown());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  host.tick += 600;
  v.HourglassShake();  // set again: Qt keeps one override only
  v.HourglassRelease();
  EXPECT_TRUE(busyqt::WaitCursorShown());
  v.HourglassRelease();
  EXPECT_FALSE(busyqt::WaitCursorShown());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The key poll during a paint takes input only: a timer due in the middle
// of the paint fires after it, from the event loop.
TEST(ViewerBusy, TimersWaitForTheEndOfThePaint) {
  ThreeLayers t;
  TGIS_Viewer& v = *t.viewer;
  PatternLayer *first = t.first, *second = t.second;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(0);
  bool fired = false, firedDuringPaint = false;
  QObject::connect(&timer, &QTimer::timeout, [&] { fired = true; });
  first->beforePaint = [&] {
    timer.start();
    t.host.tick += 2600;  // the next shake polls
  };
  second->beforePaint = [&] { firedDuringPaint = fired; };
  v.HourglassPrepare();
  v.PaintFull();
  v.HourglassRelease();
  EXPECT_EQ(second->paints, 1);
  EXPECT_FALSE(firedDuringPaint);
  QCoreApplication::processEvents();
  EXPECT_TRUE(fired);
}

// A shown window without a frame on the test's clock.
struct ClockWindow {
  ClockWindow(int width, int height) {
    w.setFrameShape(QFrame::NoFrame);
    w.resize(width, height);
    w.show();
    QApplication::processEvents();
    w.Viewer().setHost(&host);
    w.Viewer().BigExtentMargin = 0;
  }
  PatternLayer* add(const char* name, const TGIS_Extent& extent, TColor colour) {
    auto* layer = new PatternLayer(name, extent, colour);
    w.Viewer().Add(layer);
    return layer;
  }
  QtHostWithClock host;  // outlives the window
  TGIS_ViewerWnd w;
};

// The window's animated zoom: its timer comes due while a layer draws; the
// zoom stays the same for the whole paint and is applied afterwards.
TEST(ViewerBusy, TheAnimatedZoomWaitsForThePaint) {
  ClockWindow cw(400, 300);
  QtHostWithClock& host = cw.host;
  TGIS_ViewerWnd& w = cw.w;
  TGIS_Viewer& v = w.Viewer();
  auto* base = cw.add("base", GisExtent(0, 0, 400, 300), 0xFF0000);
  auto* spot = cw.add("spot", GisExtent(100, 100, 200, 200), 0x0000FF);
  w.FullExtent();
  QApplication::processEvents();
  const double z0 = v.Zoom;
  w.ZoomBy(2, 100, 100, 1);
  ASSERT_TRUE(w.TimerZoomBy().isActive());
  std::this_thread::sleep_for(std::chrono::milliseconds(TGIS_ViewerWnd::TIMER_MS + 100));
  std::vector<double> zooms;
  base->beforePaint = [&] {
    zooms.push_back(v.Zoom);
    host.tick += 2600;
  };
  spot->beforePaint = [&] { zooms.push_back(v.Zoom); };
  v.Update();
  EXPECT_EQ(zooms, (std::vector<double>{z0, z0}));
  base->beforePaint = nullptr;
  spot->beforePaint = nullptr;
  QApplication::processEvents();
  EXPECT_NEAR(v.Zoom, z0 * 2 * 1.00001, 1e-9);
  EXPECT_EQ(v.HourglassCount, 0);
}

namespace {

// Keeps what each paint of the window shows: its front picture.
class ScreenWatch : public QObject {
public:
  explicit ScreenWatch(TGIS_ViewerWnd& w) : wnd_(w) { w.viewport()->installEventFilter(this); }
  ~ScreenWatch() override { wnd_.viewport()->removeEventFilter(this); }
  QRgb at(int x, int y) const { return screen_.isNull() ? 0 : screen_.pixel(x, y) & 0xFFFFFF; }

protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == wnd_.viewport() && e->type() == QEvent::Paint) screen_ = wnd_.FrontImage().copy();
    return false;
  }

private:
  TGIS_ViewerWnd& wnd_;
  QImage screen_;
};

}  // namespace

// A long paint of the window shows what it has drawn so far at each
// refresh of the busy protocol: while a layer draws, the window shows the
// layers drawn before it, not the picture from before the paint.
TEST(ViewerBusy, EachRefreshShowsThePaintSoFarOnTheWindow) {
  ClockWindow cw(200, 100);
  QtHostWithClock& host = cw.host;
  TGIS_ViewerWnd& w = cw.w;
  TGIS_Viewer& v = w.Viewer();
  auto* base = cw.add("base", GisExtent(0, 0, 200, 100), 0xFF0000);
  auto* spot = cw.add("spot", GisExtent(50, 25, 150, 75), 0x0000FF);
  auto* last = cw.add("last", GisExtent(0, 0, 10, 10), 0xFFFFFF);
  w.FullExtent();
  QApplication::processEvents();
  ASSERT_EQ(w.FrontImage().pixel(20, 20) & 0xFFFFFF, 0x0000FFu);
  // New colours; each layer takes longer than the refresh interval.
  base->color = 0x00FF00;
  spot->color = 0x00FFFF;
  QRgb baseSeen = 0, spotSeen = 0;
  ScreenWatch screen(w);
  base->beforePaint = [&host] { host.tick += 2600; };
  spot->beforePaint = [&] {
    baseSeen = screen.at(20, 20);
    host.tick += 2600;
  };
  last->beforePaint = [&] { spotSeen = screen.at(100, 50); };
  v.Update();
  EXPECT_EQ(baseSeen, 0x00FF00u) << "the new base, drawn so far";
  EXPECT_EQ(spotSeen, 0xFFFF00u) << "the new spot, drawn so far";
}

// A resize that comes while the map paints (the window system's events run
// in the key poll) is taken up once the paint is over: the picture then has
// the window's new size, and shows the map kept in view.
TEST(ViewerBusy, AResizeDuringAPaintIsTakenUpAfterIt) {
  ClockWindow cw(200, 100);
  TGIS_ViewerWnd& w = cw.w;
  TGIS_Viewer& v = w.Viewer();
  auto* base = cw.add("base", GisExtent(0, 0, 200, 100), 0xFF0000);
  w.FullExtent();
  QApplication::processEvents();
  const TGIS_Extent kept = v.getVisibleExtent();
  base->beforePaint = [&] {
    base->beforePaint = nullptr;
    w.resize(300, 150);
  };
  v.Update();
  QApplication::processEvents();
  EXPECT_EQ(w.viewport()->width(), 300);
  EXPECT_EQ(w.FrontImage().width(), 300);
  EXPECT_EQ(w.FrontImage().height(), 150);
  const TGIS_Extent now = v.getVisibleExtent();
  EXPECT_NEAR(now.XMin, kept.XMin, 1e-6);
  EXPECT_NEAR(now.XMax, kept.XMax, 1e-6);
  EXPECT_EQ(w.FrontImage().pixel(290, 140) & 0xFFFFFF, 0x0000FFu);
}
