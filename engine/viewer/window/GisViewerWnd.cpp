/*
 * The Qt window control around a TGIS_WindowViewer. The viewer draws into front_, a QImage wrapped
 * by backend_, and paintEvent only copies that image to the screen. Repaints are requested through
 * requestRender and run from a zero-delay single-shot timer as renderNow, then Paint, then
 * showFront. A pan scrolls front_ and paints only the uncovered region, and the incremental timer
 * later completes it with a full paint. Mouse gestures (drag, zoom frame, zoom-ex stretch, edit)
 * pass through msgButtonDown, msgMouseMove and msgButtonUp; scroll bars map to msgScroll;
 * KeptExtent holds the view a resize restores. Every slot runs through guarded.
 */
#include "engine/viewer/window/GisViewerWnd.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <random>

#include "platform/qt/GdiQt.h"

namespace {

// Marks that a gesture has no last point yet.
constexpr int32_t NONE = INT32_MIN;
// A thumb within 4.2 percent of the range from either end snaps to that end.
constexpr double SCROLL_SNAP = 0.042;
// Scrollable lengths at or above this many pixels disable the bar.
constexpr double SCROLL_LIMIT = 1073741824.0;  // 2^30
// Exponent of the zoom-ex factor: dragging the full window height gives 2^10 = 1024.
constexpr double ZOOMEX_POWER = 10;

// Built-in cursors of the modes, by the numbers the viewer stores.
constexpr int16_t CURSOR_GRAB = 15, CURSOR_POINT = 16, CURSOR_ZOOM = 18, CURSOR_EDIT = 19;

Qt::CursorShape cursorShape(int16_t n) {
  // Unknown numbers, including 0, fall back to the arrow cursor.
  switch (n) {
    case CURSOR_GRAB: return Qt::OpenHandCursor;
    case CURSOR_POINT: return Qt::PointingHandCursor;
    case CURSOR_ZOOM: return Qt::CrossCursor;
    case CURSOR_EDIT: return Qt::IBeamCursor;
    // The window library's standard cursor numbers.
    case -1: return Qt::BlankCursor;
    case -3: return Qt::CrossCursor;
    case -4: return Qt::IBeamCursor;
    case -6: return Qt::SizeBDiagCursor;
    case -7: return Qt::SizeVerCursor;
    case -8: return Qt::SizeFDiagCursor;
    case -9: return Qt::SizeHorCursor;
    case -10: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case -12: return Qt::DragMoveCursor;
    case -13: case -18: return Qt::ForbiddenCursor;
    case -14: return Qt::SplitHCursor;
    case -15: return Qt::SplitVCursor;
    case -16: return Qt::DragCopyCursor;
    case -17: return Qt::WaitCursor;
    case -19: return Qt::BusyCursor;
    case -20: return Qt::WhatsThisCursor;
    case -21: return Qt::PointingHandCursor;
    case -22: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

TColor randomColor() {
  // The fixed seed makes the sequence of frame colours repeatable; each colour is kept to 24 bits.
  static std::minstd_rand gen(12345);
  return TColor(gen() % 0x1000000u);
}

struct HourglassScope {
  TGIS_Viewer& v;
  explicit HourglassScope(TGIS_Viewer& viewer) : v(viewer) { v.HourglassPrepare(); }
  // Release may run during unwinding, so its errors are swallowed rather than thrown again.
  ~HourglassScope() {
    try {
      v.HourglassRelease();
    } catch (...) {
    }
  }
};

struct LockScope {
  TGIS_Viewer& v;
  // While the lock is held Paint returns at once, so view changes made under it show only once the
  // lock is released.
  explicit LockScope(TGIS_Viewer& viewer) : v(viewer) { v.Lock(); }
  ~LockScope() { v.Unlock(); }
};

}  // namespace

// ------------------------------------------------------------ viewer side

void TGIS_WindowViewer::invalidateWindow(const TRect* rect, bool erase) {
  // The base marks the window dirty and fires OnInvalidate; the render itself is queued on the
  // window's timer.
  TGIS_Viewer::invalidateWindow(rect, erase);
  wnd_.requestRender();
}

void TGIS_WindowViewer::updateWindow() { wnd_.renderNow(); }

void TGIS_WindowViewer::presentWindow() { wnd_.showFrontNow(); }

void TGIS_WindowViewer::Reposition() {
  // After each reposition or rotation the window records the new visible extent, so a later resize
  // restores this view.
  TGIS_Viewer::Reposition();
  wnd_.keepExtent();
}

void TGIS_WindowViewer::setRotationAngle(double a) {
  TGIS_Viewer::setRotationAngle(a);
  wnd_.keepExtent();
}

// ------------------------------------------------------------ construction

TGIS_ViewerWnd::TGIS_ViewerWnd(QWidget* parent) : QAbstractScrollArea(parent) {
  viewer_ = std::make_unique<TGIS_WindowViewer>(*this);
  // Only the null host is replaced; a default host the program installed is kept.
  if (dynamic_cast<TGIS_ViewerHostNull*>(viewer_->Host)) viewer_->setHost(&qtHost_);
  CreateParams();
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  resize(100, 100);
  viewer_->OnExtentChange = [this](TObject*) { doOnExtentChange(); };
  // The editor's changes come out as the window's OnEditorChange; on each
  // release it asks whether the window centres on the edited point.
  if (auto* m = dynamic_cast<IGIS_EditorMouse*>(viewer_->Editor.get()))
    m->attachWindow([this] { return AutoCenter; }, [this](TObject*) { doOnEditorChange(); });
  viewer_->CachedPaint = true;
  // Turning incremental paint on also turns full paint on.
  viewer_->setIncrementalPaint(true);
  viewer_->Color = 0xFFFFFF;
  // Both gesture timers repeat every TIMER_MS until their handler stops them.
  for (QTimer* t : {&timerIncremental_, &timerZoomBy_}) {
    t->setInterval(TIMER_MS);
    t->setSingleShot(false);
  }
  connect(&timerIncremental_, &QTimer::timeout, this,
          [this] { guarded([this] { eventTimerIncremental(); }); });
  connect(&timerZoomBy_, &QTimer::timeout, this,
          [this] { guarded([this] { eventTimerZoomBy(); }); });
  // The zero-delay single-shot timer merges all render requests made in one event-loop pass into
  // one render.
  renderTimer_.setSingleShot(true);
  renderTimer_.setInterval(0);
  connect(&renderTimer_, &QTimer::timeout, this, [this] { guarded([this] { renderNow(); }); });
  for (bool vertical : {false, true}) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, [this, bar, vertical](int action) {
      guarded([&] { scrollAction(bar, vertical, action); });
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this, bar, vertical] {
      guarded([&] { msgScroll(bar->sliderPosition(), SB_THUMBPOSITION, vertical); });
    });
  }
  setMode(gisSelect);
  makeSurface(viewport()->width(), viewport()->height());
}

void TGIS_ViewerWnd::scrollAction(QScrollBar* bar, bool vertical, int action) {
  // Qt's slider actions map onto the scroll codes msgScroll understands; other actions are
  // ignored.
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: msgScroll(0, SB_LINEDOWN, vertical); break;
    case QAbstractSlider::SliderSingleStepSub: msgScroll(0, SB_LINEUP, vertical); break;
    case QAbstractSlider::SliderPageStepAdd: msgScroll(0, SB_PAGEDOWN, vertical); break;
    case QAbstractSlider::SliderPageStepSub: msgScroll(0, SB_PAGEUP, vertical); break;
    case QAbstractSlider::SliderToMinimum: msgScroll(0, SB_TOP, vertical); break;
    case QAbstractSlider::SliderToMaximum: msgScroll(0, SB_BOTTOM, vertical); break;
    case QAbstractSlider::SliderMove:
      msgScroll(bar->sliderPosition(), SB_THUMBTRACK, vertical);
      return;  // the thumb stays under the pointer
    default: return;
  }
  // The bar's own step would follow this signal: it takes our position.
  bar->setSliderPosition(bar->value());
}

void TGIS_ViewerWnd::guarded(const std::function<void()>& f) {
  // Errors of the viewer end at the window: told to the host, never thrown
  // through Qt's event loop.
  try {
    // Only std::exception is caught; any other throw still propagates.
    f();
  } catch (const std::exception& e) {
    if (OnError)
      OnError(viewer_.get(), e.what());
    else
      qWarning("%s", e.what());
  }
}

TGIS_ViewerWnd::~TGIS_ViewerWnd() {
  // TornDown makes requestRender, renderNow and showFrontNow do nothing. The timers are stopped
  // and disconnected, and the editor's callbacks, which capture this, are detached.
  TornDown = true;
  timerIncremental_.stop();
  timerZoomBy_.stop();
  renderTimer_.stop();
  timerIncremental_.disconnect();
  timerZoomBy_.disconnect();
  renderTimer_.disconnect();
  viewer_->OnExtentChange = nullptr;
  if (auto* m = dynamic_cast<IGIS_EditorMouse*>(viewer_->Editor.get())) m->attachWindow({}, {});
  // The viewer goes before its surface.
  viewer_.reset();
  backend_.reset();
}

void TGIS_ViewerWnd::makeSurface(int32_t w, int32_t h) {
  // Sizes are kept at least 1. A surface of the same size is kept as it is.
  w = std::max(1, w);
  h = std::max(1, h);
  if (!front_.isNull() && front_.width() == w && front_.height() == h) return;
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(gdi::QtBackend::ToQColor(ColorToRGB(viewer_->Color)));
  auto backend = std::make_unique<gdi::QtBackend>(&img);
  if (backend_) backend_->Flush();
  // The surface wraps the front image: swap both together.
  viewer_->setWindowSurface(nullptr);
  backend_.reset();
  front_ = std::move(img);
  backend_ = std::make_unique<gdi::QtBackend>(&front_);
  viewer_->setWindowSurface(backend_.get());
  // Bounds take the viewport's own size, not the clamped one.
  viewer_->SetBounds(viewport()->width(), viewport()->height());
}

const QImage& TGIS_ViewerWnd::FrontImage() {
  // Pending drawing is flushed so the caller sees it in the image.
  if (backend_) backend_->Flush();
  return front_;
}

void TGIS_ViewerWnd::showFront() {
  if (backend_) backend_->Flush();
  // shownByUs_ tells paintEvent that the coming paint was asked for here, not by the window
  // system. showFront queues it; showFrontNow paints at once.
  shownByUs_ = true;
  viewport()->update();
}

void TGIS_ViewerWnd::showFrontNow() {
  if (TornDown) return;
  if (backend_) backend_->Flush();
  shownByUs_ = true;
  viewport()->repaint();
}

// ------------------------------------------------------------ properties

void TGIS_ViewerWnd::setMode(TGIS_ViewerMode m) {
  mode_ = m;
  applyCursor();
}

void TGIS_ViewerWnd::applyCursor() {
  int16_t builtIn = CURSOR_POINT;
  switch (mode_) {
    case gisSelect: builtIn = CURSOR_POINT; break;
    case gisDrag: builtIn = CURSOR_GRAB; break;
    case gisZoom: builtIn = CURSOR_ZOOM; break;
    case gisEdit: builtIn = CURSOR_EDIT; break;
    case gisZoomEx: builtIn = CURSOR_ZOOM; break;
    case gisUserDefined: builtIn = CURSOR_ZOOM; break;
  }
  // A nonzero per-mode cursor set through setCursorFor overrides the built-in one.
  const int16_t own = cursorFor_[mode_];
  viewport()->setCursor(cursorShape(own != 0 ? own : builtIn));
}

void TGIS_ViewerWnd::setCursorFor(TGIS_ViewerMode m, int16_t c) {
  cursorFor_[m] = c;
  // The new cursor shows at once only when it is for the current mode.
  if (m == mode_) setMode(mode_);
}

void TGIS_ViewerWnd::CreateParams() {
  setFrameShape(borderStyle_ == bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
  applyScrollBars();
}

void TGIS_ViewerWnd::applyScrollBars() {
  const bool h = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
  const bool v = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TGIS_ViewerWnd::setScrollBars(TScrollStyle s) {
  scrollBars_ = s;
  applyScrollBars();
  updateScrollBars();
}

void TGIS_ViewerWnd::setBorderStyle(TBorderStyle b) {
  borderStyle_ = b;
  CreateParams();
}

void TGIS_ViewerWnd::doOnExtentChange() {
  updateScrollBars();
  if (OnExtentChange) OnExtentChange(viewer_.get());
}

void TGIS_ViewerWnd::msgEraseBkgnd() {
  // Arms incremental paint when the viewer paints incrementally.
  if (viewer_) IncrementalPending = viewer_->IncrementalPaint;
}

void TGIS_ViewerWnd::setTilePicture(const TGIS_Bitmap& b) {
  viewer_->setTilePicture(b);
  viewer_->Update();
}

void TGIS_ViewerWnd::keepExtent() {
  // An empty viewer leaves KeptExtent as the last real view.
  if (viewer_ && !viewer_->getIsEmpty()) KeptExtent = viewer_->getVisibleExtent();
}

void TGIS_ViewerWnd::FullExtent() {
  viewer_->FullExtent();
  // KeptExtent is updated only when the zoom is positive.
  if (viewer_->Zoom > 0) KeptExtent = viewer_->getVisibleExtent();
  requestRender();
}

// ------------------------------------------------------------ painting

void TGIS_ViewerWnd::requestRender() {
  if (TornDown) return;
  renderPending_ = true;
  // A running timer is left alone, so repeated requests become one render.
  if (!renderTimer_.isActive()) renderTimer_.start();
}

void TGIS_ViewerWnd::renderNow() {
  if (TornDown || !renderPending_) return;
  // During a paint or a lock renderPending_ stays set; paintEvent restarts the timer later and the
  // render is retried.
  if (viewer_->getInPaint() || viewer_->getIsLocked()) return;
  // A size deferred during a paint is taken before drawing.
  if (sizePending_) {
    sizePending_ = false;
    takeSize();
  }
  renderPending_ = false;
  renderTimer_.stop();
  Paint();
  showFront();
}

void TGIS_ViewerWnd::Paint() {
  TGIS_Viewer& v = *viewer_;
  // A DC device, a lock, or a viewport of 3 pixels or less skips painting.
  if (v.getIsLocked() || v.Device == gisDeviceDC) return;
  if (viewport()->width() <= 3 || viewport()->height() <= 3) return;
  updateScrollBars();
  const TGIS_Extent ve = v.getVisibleExtent();
  // The incremental branch runs only for a pure pan: it must be armed, the extent must have moved,
  // and the zoom must be unchanged. Anything else is a full paint.
  if (IncrementalPending && !GisIsSameExtent(ve, LastPaintedExtent) && v.Zoom == LastPaintedZoom) {
    {
      // Only what the pan uncovered is drawn; the moved picture stays.
      // Nothing recorded (a move the window did not see): all of it.
      const QRect all(0, 0, front_.width(), front_.height());
      const QRegion area = uncoveredKnown_ ? uncovered_ & all : QRegion(all);
      uncovered_ = QRegion();
      uncoveredKnown_ = false;
      std::vector<gdi::Rect> rects;
      // QRect right() and bottom() are inclusive, hence +1. For example, QRect(0,0,10,10) becomes
      // {0,0,10,10} with exclusive ends.
      for (const QRect& r : area) rects.push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
      const gdi::Region clip = gdi::Region::FromRects(rects);
      // The clip is removed on every exit, including a throw from PaintMinimum.
      struct Unclip {
        gdi::QtBackend* b;
        ~Unclip() {
          if (b) b->SelectClipRgn(nullptr);
        }
      } unclip{backend_.get()};
      if (backend_) backend_->SelectClipRgn(&clip);
      // Layers drawing straight onto the window may set a clip of their own
      // and put back only its box (a polygon with holes does); the picture
      // outside the uncovered part is then put back after the paint. Through
      // the cached picture the copy to the window keeps to the clip itself.
      const QRegion keep = QRegion(all) - area;
      QImage before;
      // The snapshot is taken only when painting goes straight to the window and both the painted
      // and the kept parts are non-empty.
      if (!v.CachedPaint && !area.isEmpty() && !keep.isEmpty()) {
        if (backend_) backend_->Flush();
        before = front_.copy();
      }
      {
        HourglassScope h(v);
        if (!area.isEmpty()) v.PaintMinimum();
      }
      if (!before.isNull()) {
        if (backend_) backend_->Flush();
        QPainter p(&front_);
        p.setClipRegion(keep);
        p.drawImage(0, 0, before);
      }
    }
    const uint32_t t = now();
    // A tick already set ahead, as a drag does, is kept; otherwise the timer counts from now.
    if (tickAfter(t, IncrementalTick)) IncrementalTick = t;
    timerIncremental_.start();
    IncrementalPending = false;
  } else {
    uncovered_ = QRegion();
    uncoveredKnown_ = false;
    {
      HourglassScope h(v);
      v.PaintFull();
    }
    IncrementalPending = false;
  }
  // The event compares against the extent painted last time, and afterwards the current extent and
  // zoom become the new reference.
  fireOnAfterVisibleExtentChanged(LastPaintedExtent);
  LastPaintedExtent = v.getVisibleExtent();
  LastPaintedZoom = v.Zoom;
}

void TGIS_ViewerWnd::paintEvent(QPaintEvent* e) {
  // Only the finished picture is shown here; a due repaint runs from the
  // event loop.
  if (backend_) backend_->Flush();
  QPainter p(viewport());
  // Only the exposed rectangle is copied.
  p.drawImage(e->rect(), front_, e->rect());
  // The window system asks for the window's content (shown, uncovered):
  // the picture is made again from the event loop, as a window paint.
  if (!shownByUs_) {
    msgEraseBkgnd();
    requestRender();
  }
  shownByUs_ = false;
  // Picks up a render that renderNow had to leave pending.
  if (renderPending_ && !renderTimer_.isActive()) renderTimer_.start();
}

bool TGIS_ViewerWnd::viewportEvent(QEvent* e) {
  // Mouse events reach the control's own handlers; the paint goes to
  // paintEvent (QAbstractScrollArea routes viewport events here).
  return QAbstractScrollArea::viewportEvent(e);
}

bool TGIS_ViewerWnd::tickAfter(uint32_t t, uint32_t tick, uint32_t by) {
  // The tick 0 that a release or a thumb leaves is always past. Other ticks
  // compare by their difference, which survives the clock's wrap after
  // 2^32 ms; a tick set ahead (a drag holds the repaint back) stays ahead
  // across the wrap too. Neither a plain unsigned nor a plain signed
  // comparison does both: the first stops the timer for good once the
  // clock wraps, the second against the tick 0 after 2^31 ms of uptime.
  if (tick == 0) return true;
  // For example, a tick of 0xFFFFFFF0 and t=0x10 give d=32, which is past. A tick 500 ms ahead
  // gives d=-500, which is not. With by > 0, at least by milliseconds must have passed.
  const int32_t d = int32_t(t - tick);
  return by == 0 ? d > 0 : d >= 0 && uint32_t(d) >= by;
}

void TGIS_ViewerWnd::eventTimerIncremental() {
  TGIS_Viewer& v = *viewer_;
  const uint32_t t = now();
  // Runs only with full paint, not on a DC, and at least TIMER_MS after IncrementalTick. The
  // earlier incremental Paint cleared IncrementalPending, so this Paint takes the full branch.
  if (!v.FullPaint || !tickAfter(t, IncrementalTick, TIMER_MS) || v.Device == gisDeviceDC)
    return;
  timerIncremental_.stop();
  IncrementalTick = t;
  // Labels are reset so the full paint places them from scratch.
  v.LabelsArea->Reset();
  Paint();
  // The full paint covers any render still queued.
  renderPending_ = false;
  renderTimer_.stop();
  showFront();
}

// ------------------------------------------------------------ the view

void TGIS_ViewerWnd::moveViewport(int32_t& dx, int32_t& dy) {
  TGIS_Viewer& v = *viewer_;
  // The picture moves by dx and dy as they stand after MoveViewport, and nothing happens if both
  // are zero.
  v.MoveViewport(dx, dy);
  if (dx == 0 && dy == 0) return;
  IncrementalPending = v.IncrementalPaint;
  // When locked, or with full paint but no incremental pass, the viewer is simply updated.
  // Otherwise the picture is scrolled the opposite way and a render is queued, which Paint takes
  // as incremental.
  if (v.getIsLocked() || (v.FullPaint && !IncrementalPending)) {
    v.Update();
  } else {
    scrollFront(-dx, -dy);
    requestRender();
  }
  v.Center = GisCenterPoint(v.getVisibleExtent());
  KeptExtent = v.getVisibleExtent();
}

void TGIS_ViewerWnd::scrollFront(int32_t dx, int32_t dy) {
  if (front_.isNull()) return;
  if (backend_) backend_->Flush();
  const QImage copy = front_.copy();
  const QRect all = front_.rect();
  // The strip the move uncovers shows the background until it is painted;
  // an area still waiting moves with the picture.
  const QRegion strip = QRegion(all) - all.translated(dx, dy);
  QPainter p(&front_);
  p.drawImage(dx, dy, copy);
  const QColor background = gdi::QtBackend::ToQColor(ColorToRGB(viewer_->Color));
  for (const QRect& r : strip) p.fillRect(r, background);
  p.end();
  // Uncovered areas add up across several moves and travel with the picture until Paint draws
  // them.
  uncovered_ = (uncovered_.translated(dx, dy) | strip) & all;
  uncoveredKnown_ = true;
  shownByUs_ = true;
  viewport()->update();
}

void TGIS_ViewerWnd::keepPicture(const QImage& before, const TGIS_Point& corner, double zoom) {
  TGIS_Viewer& v = *viewer_;
  const QRect all = front_.rect();
  // After a resize everything counts as uncovered unless the old picture can be placed.
  uncovered_ = all;
  uncoveredKnown_ = true;
  if (before.isNull() || v.getIsEmpty() || !(v.Zoom > 0) || !(zoom > 0)) return;
  // A new zoom (the window's shape changed the fit) shows the picture
  // scaled until the full repaint; far off scales are not worth it.
  const double f = v.Zoom / zoom;
  if (!(f > 1.0 / 64 && f < 64)) return;
  const TGIS_Point at = v.MapToScreenEx(corner);
  const double w = before.width() * f, h = before.height() * f;
  if (!(std::fabs(at.X) < all.width() + w) || !(std::fabs(at.Y) < all.height() + h)) return;
  const QRect placed(int(std::lround(at.X)), int(std::lround(at.Y)), int(std::lround(w)),
                     int(std::lround(h)));
  if (backend_) backend_->Flush();
  QPainter p(&front_);
  if (placed.size() == before.size())
    p.drawImage(placed.topLeft(), before);
  else
    p.drawImage(placed, before);
  p.end();
  // Only what the placed picture does not cover is left to be painted.
  uncovered_ = QRegion(all) - placed;
}

void TGIS_ViewerWnd::updateBar(bool vertical) {
  TGIS_Viewer& v = *viewer_;
  QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
  const double size = vertical ? viewport()->height() : viewport()->width();
  // s is the scrollable length in pixels: the extent span in pixels minus the window. For example,
  // a span of 1000 at zoom 2 in 800 pixels gives 2×(1000−400)=1200. Without layers, zoom or
  // RestrictedDrag, the bar is disabled.
  double s = -1;
  if (!v.Layers.empty() && v.Zoom != 0 && v.RestrictedDrag) {
    const double span = vertical ? v.Extent.YMax - v.Extent.YMin : v.Extent.XMax - v.Extent.XMin;
    const double t = std::trunc(v.Zoom * (span - size / v.Zoom));
    if (t >= 0 && t < SCROLL_LIMIT) s = t;
  }
  // Blocking signals keeps the range and value changes from coming back into msgScroll.
  const QSignalBlocker block(bar);
  auto disable = [&] {
    bar->setRange(0, 0);
    bar->setPageStep(1);
    bar->setValue(0);
    bar->setEnabled(false);
  };
  if (s <= 0) {
    disable();
    return;
  }
  // u is pixels per bar unit, and p is the viewport's pixel offset in bar units, held at -1 or
  // above. An offset past twice the range disables the bar.
  const double u = std::fabs(s / SCROLL_RANGE);
  double p = (vertical ? v.Viewport.Y : v.Viewport.X) * v.Zoom / u;
  if (p < -1) p = -1;
  if (p > 2 * SCROLL_RANGE) {
    disable();
    return;
  }
  // The window system's range 0..15000 with a page of 600 ends its thumb at
  // 15000 - 600 + 1; the Qt bar's maximum is that last position.
  bar->setRange(0, SCROLL_RANGE - SCROLL_PAGE + 1);
  bar->setPageStep(SCROLL_PAGE);
  bar->setValue(GisScreenRound(p));
  bar->setEnabled(true);
}

void TGIS_ViewerWnd::updateScrollBars() {
  if (!viewer_) return;
  if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) updateBar(false);
  if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) updateBar(true);
}

void TGIS_ViewerWnd::msgScroll(int32_t pos, int32_t code, bool vertical) {
  TGIS_Viewer& v = *viewer_;
  if (v.getIsEmpty()) return;
  QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
  const int32_t cur = bar->value();
  double P = pos;
  // Positions close to either end snap to it first.
  if (std::fabs(P - SCROLL_RANGE) / SCROLL_RANGE < SCROLL_SNAP) P = SCROLL_RANGE;
  if (std::fabs(P) / SCROLL_RANGE < SCROLL_SNAP) P = 0;
  const double size = vertical ? viewport()->height() : viewport()->width();
  double d = 0;
  bool absolute = false;
  switch (code) {
    // Lines step a tenth of the window and pages nine tenths of it; movements of half a pixel or
    // less are dropped.
    case SB_LINEUP: d = -size / 10; break;
    case SB_LINEDOWN: d = size / 10; break;
    case SB_PAGEUP: d = -size * 0.9; break;
    case SB_PAGEDOWN: d = size * 0.9; break;
    // Dragging the thumb suspends OnAfterVisibleExtentChanged until the thumb is released.
    case SB_THUMBTRACK: unwireOnAfterVisibleExtentChanged(); [[fallthrough]];
    case SB_THUMBPOSITION:
      d = P - cur;
      absolute = true;
      break;
    // Top and bottom go to the ends of the bar.
    case SB_TOP:
      P = 0;
      d = P - cur;
      absolute = true;
      break;
    case SB_BOTTOM:
      P = SCROLL_RANGE;
      d = P - cur;
      absolute = true;
      break;
    default: return;
  }
  if (std::fabs(d) > 0.5) {
    int32_t m = 0;
    if (absolute) {
      const double span = vertical ? v.Extent.YMax - v.Extent.YMin : v.Extent.XMax - v.Extent.XMin;
      const double u = std::fabs(v.Zoom * (span - size / v.Zoom)) / SCROLL_RANGE;
      // Absolute codes move the viewport so that its pixel offset lands on P bar units.
      m = -GisScreenRound((vertical ? v.Viewport.Y : v.Viewport.X) * v.Zoom - P * u);
    } else {
      m = GisScreenRound(d);
    }
    if (m != 0) {
      int32_t dx = vertical ? 0 : m, dy = vertical ? m : 0;
      moveViewport(dx, dy);
    }
  }
  if (code == SB_THUMBPOSITION) {
    if (v.IncrementalPaint) {
      IncrementalPending = false;
      // A zero tick counts as past in tickAfter, so the full incremental pass runs now rather than
      // after the timer.
      IncrementalTick = 0;
      eventTimerIncremental();
    }
    rewireOnAfterVisibleExtentChanged();
  }
  updateScrollBars();
}

// ------------------------------------------------------------ extent events

void TGIS_ViewerWnd::fireOnAfterVisibleExtentChanged(const TGIS_Extent& e) {
  // Fires only while wired and only when the visible extent differs from e.
  if (!AfterExtentWired || !OnAfterVisibleExtentChanged) return;
  if (GisIsSameExtent(viewer_->getVisibleExtent(), e)) return;
  // The incremental timer is stopped while the handler runs and restarted after it, even on a
  // throw, so its repaint cannot run inside the handler.
  const bool was = timerIncremental_.isActive();
  timerIncremental_.stop();
  struct Restore {
    QTimer& t;
    bool was;
    ~Restore() {
      if (was) t.start();
    }
  } restore{timerIncremental_, was};
  OnAfterVisibleExtentChanged(viewer_.get());
}

void TGIS_ViewerWnd::unwireOnAfterVisibleExtentChanged() {
  if (!AfterExtentWired) return;
  // The extent at the start of a drag or thumb track is saved; rewiring fires once against it, so
  // a whole gesture produces one event.
  AfterExtentSaved = viewer_->getVisibleExtent();
  AfterExtentWired = false;
}

void TGIS_ViewerWnd::rewireOnAfterVisibleExtentChanged() {
  AfterExtentWired = true;
  fireOnAfterVisibleExtentChanged(AfterExtentSaved);
}

// ------------------------------------------------------------ zooming

void TGIS_ViewerWnd::stretchPreview(double f) {
  const gdi::Image* ghost = viewer_->getDeviceGhostBitmap();
  if (!ghost || ghost->Empty() || front_.isNull()) return;
  const double W = viewport()->width(), H = viewport()->height();
  // hx and hy are half the growth, and sx and sy shift the image so the gesture point stays put.
  // For example, W=800, f=2 and a start at x=600 give hx=400 and sx=200, so the target spans -600
  // to 999, and ghost x=600 lands at -600+1200=600.
  const double hx = (W * f - W) / 2, hy = (H * f - H) / 2;
  const double sx = 2.0 * GisScreenRound((GestureStart.X - W / 2) * hx / W);
  const double sy = 2.0 * GisScreenRound((GestureStart.Y - H / 2) * hy / H);
  const QRect target(QPoint(GisScreenRound(-hx - sx), GisScreenRound(-hy - sy)),
                     QPoint(GisScreenRound(W + hx - sx) - 1, GisScreenRound(H + hy - sy) - 1));
  if (backend_) backend_->Flush();
  QImage temp(front_.size(), QImage::Format_RGB32);
  QPainter p(&temp);
  p.fillRect(temp.rect(), gdi::QtBackend::ToQColor(ColorToRGB(viewer_->Color)));
  p.drawImage(target, gdi::WrapImage(*ghost));
  p.end();
  QPainter q(&front_);
  q.drawImage(0, 0, temp);
  q.end();
  showFront();
}

void TGIS_ViewerWnd::eventTimerZoomBy() {
  // zoomByTag_ blocks re-entry while a zoom is being applied.
  if (zoomByTag_ == 1) return;
  TGIS_Viewer& v = *viewer_;
  HourglassScope h(v);
  zoomByTag_ = 1;
  struct Untag {
    int& tag;
    ~Untag() { tag = 0; }
  } untag{zoomByTag_};
  timerZoomBy_.stop();
  const double angle = v.RotationAngle;
  // Rotation is set to 0 while the screen rectangle is measured and the zoom applied, so the
  // arithmetic is axis-aligned. The base setter is called so that the window's keepExtent does not
  // run meanwhile. Rotate restores the angle under the lock.
  v.TGIS_Viewer::setRotationAngle(0);
  const double F = ZoomFactor;
  const TRect R = v.MapToScreenRect(v.getVisibleExtent());
  const double W = viewport()->width(), H = viewport()->height();
  const double hx = (R.Right * F - R.Right) / 2, hy = (R.Bottom * F - R.Bottom) / 2;
  int32_t sx = 2 * GisScreenRound((GestureStart.X - W / 2) * hx / W);
  int32_t sy = 2 * GisScreenRound((GestureStart.Y - H / 2) * hy / H);
  {
    LockScope lock(v);
    struct Rotate {
      TGIS_Viewer& v;
      double a;
      ~Rotate() { v.TGIS_Viewer::setRotationAngle(a); }
    } rotate{v, angle};
    v.setZoom(v.Zoom * F);
    // Resetting ZoomFactor to 1.0 makes the next ZoomBy start a new gesture with a new
    // GestureStart.
    ZoomFactor = 1.0;
    moveViewport(sx, sy);
    v.Center = GisCenterPoint(v.getVisibleExtent());
  }
  KeptExtent = v.getVisibleExtent();
}

void TGIS_ViewerWnd::ZoomBy(double zoom, int32_t x, int32_t y, int32_t steps) {
  TGIS_Viewer& v = *viewer_;
  HourglassScope h(v);
  timerZoomBy_.stop();
  if (ZoomFactor == 1.0) {
    GestureStart = TPoint{x, y};
    // A factor just off 1.0 marks a gesture under way, so later calls in it keep the first point.
    ZoomFactor = 1.00001;
  }
  const double z = std::max(zoom, 0.0);
  // Without a cached picture there is no preview, and the zoom is applied at once.
  if (!v.CachedPaint) {
    ZoomFactor = ZoomFactor * zoom;
    eventTimerZoomBy();
    return;
  }
  const double base = ZoomFactor;
  const int32_t n = std::max(1, steps);
  // The previews step from base to base×z. For example, a base of about 1, z=2 and 4 steps give
  // about 1.25, 1.5, 1.75 and 2. Factors outside 0.001 to 100 are not previewed.
  const double step = (z - 1) / n;
  for (int32_t i = 1; i <= n; ++i) {
    ZoomFactor = base * (1 + i * step);
    if (ZoomFactor > 0.001 && ZoomFactor < 100) stretchPreview(ZoomFactor);
  }
  // The real zoom waits for the timer, which each call restarts, so it follows the last call of a
  // series.
  timerZoomBy_.start();
}

// ------------------------------------------------------------ gestures

bool TGIS_ViewerWnd::gestureButton(Qt::MouseButton b) const {
  // Only the configured mode button drives gestures.
  switch (ModeMouseButton) {
    case mbLeft: return b == Qt::LeftButton;
    case mbRight: return b == Qt::RightButton;
    case mbMiddle: return b == Qt::MiddleButton;
  }
  return false;
}

void TGIS_ViewerWnd::mousePressEvent(QMouseEvent* e) {
  QAbstractScrollArea::mousePressEvent(e);
  if (gestureButton(e->button())) {
    const QPoint p = e->position().toPoint();
    guarded([&] { msgButtonDown(TPoint{p.x(), p.y()}, e->modifiers()); });
  }
}

void TGIS_ViewerWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (gestureButton(e->button())) {
    const QPoint p = e->position().toPoint();
    guarded([&] { msgButtonUp(TPoint{p.x(), p.y()}); });
  }
  QAbstractScrollArea::mouseReleaseEvent(e);
}

void TGIS_ViewerWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click starts no gesture.
  QAbstractScrollArea::mouseDoubleClickEvent(e);
}

void TGIS_ViewerWnd::contextMenuEvent(QContextMenuEvent* e) {
  // The right button drives the gestures: no popup on its release.
  if (ModeMouseButton == mbRight) {
    e->accept();
    return;
  }
  QAbstractScrollArea::contextMenuEvent(e);
}

void TGIS_ViewerWnd::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  struct Ordinary {
    TGIS_ViewerWnd* w;
    QMouseEvent* e;
    // The base handler runs after our handling on every exit.
    ~Ordinary() { w->QAbstractScrollArea::mouseMoveEvent(e); }
  } ordinary{this, e};
  guarded([&] { msgMouseMove(TPoint{p.x(), p.y()}, e->buttons(), e->modifiers()); });
}

void TGIS_ViewerWnd::wheelEvent(QWheelEvent* e) {
  const int d = e->angleDelta().y();
  guarded([&] {
    // The wheel only fires the events, and it is always accepted so it does not scroll a parent.
    if (d > 0 && OnMouseWheelUp) OnMouseWheelUp(viewer_.get());
    if (d < 0 && OnMouseWheelDown) OnMouseWheelDown(viewer_.get());
  });
  e->accept();
}

void TGIS_ViewerWnd::msgButtonDown(const TPoint& p, Qt::KeyboardModifiers k) {
  TGIS_Viewer& v = *viewer_;
  if (v.getIsEmpty()) return;
  // A running paint is interrupted first; if the viewer is still busy, no gesture starts.
  v.Interrupt();
  if (v.getIsBusy()) return;
  switch (mode_) {
    case gisDrag:
      Dragging = true;
      unwireOnAfterVisibleExtentChanged();
      GestureStart = p;
      GestureLast = TPoint{NONE, NONE};
      DragViewport = v.Viewport;
      break;
    case gisZoom:
    case gisZoomEx:
      Zooming = true;
      GestureStart = p;
      GestureLast = TPoint{NONE, NONE};
      break;
    case gisEdit:
      Editing = true;
      GestureStart = p;
      GestureLast = TPoint{NONE, NONE};
      if (auto* m = dynamic_cast<IGIS_EditorMouse*>(v.Editor.get()))
        m->MouseBegin(p, !(k & Qt::ControlModifier));
      break;
    default: break;
  }
}

void TGIS_ViewerWnd::msgMouseMove(const TPoint& p, Qt::MouseButtons buttons, Qt::KeyboardModifiers) {
  TGIS_Viewer& v = *viewer_;
  // With no button held the gesture flags clear, which covers a release outside the window.
  if (!(buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton)))
    Dragging = Zooming = Editing = false;
  const int32_t W = viewport()->width(), H = viewport()->height();
  if (Dragging) {
    // Moves outside the window are ignored. The repaint tick is held DRAG_HOLD_MS ahead, so the
    // full pass waits until the drag pauses.
    if (p.X < 0 || p.X > W || p.Y < 0 || p.Y > H) return;
    int32_t dx = GestureStart.X - p.X, dy = GestureStart.Y - p.Y;
    moveViewport(dx, dy);
    GestureStart = p;
    IncrementalPending = v.IncrementalPaint;
    IncrementalTick = now() + DRAG_HOLD_MS;
    return;
  }
  TGIS_GDI* c = canvas();
  if (Zooming && (mode_ == gisZoom || (mode_ == gisZoomEx && !v.CachedPaint))) {
    if (!c) return;
    c->StartZooming();
    TPoint q = p;
    if (q.X < 0) q.X = 0;
    if (q.Y < 0) q.Y = 0;
    if (q.X > W) q.X = W - 1;
    if (q.Y > H) q.Y = H - 1;
    // The previous frame is drawn again at its corner before the next one; a frame appears only
    // once both sides reach MinZoomSize, converted to pixels with TwipsToPixels.
    if (GestureLast.X != NONE) {
      c->DrawZoomingFrame(GestureLast.X, GestureLast.Y, GestureStart.X, GestureStart.Y);
      GestureLast = TPoint{NONE, NONE};
    }
    const int32_t m = v.TwipsToPixels(MinZoomSize);
    if (std::abs(GestureStart.X - q.X) >= m && std::abs(GestureStart.Y - q.Y) >= m) {
      c->ZoomingColor = randomColor();
      c->DrawZoomingFrame(q.X, q.Y, GestureStart.X, GestureStart.Y);
      GestureLast = q;
    }
    showFront();
    return;
  }
  if (Zooming && mode_ == gisZoomEx && v.CachedPaint) {
    GestureLast = p;
    // For example, H=600 and a drag 60 pixels down give 1.1^10 ≈ 2.594; 60 pixels up gives about
    // 0.386.
    double f = std::pow(1.0 + std::fabs(double(p.Y - GestureStart.Y)) / H, ZOOMEX_POWER);
    if (p.Y < GestureStart.Y) f = 1 / f;
    if (f != 1) stretchPreview(f);
    return;
  }
  if (Editing && c) {
    if (GestureLast.X != NONE) {
      c->DrawZoomingLine(GestureLast.X, GestureLast.Y, GestureStart.X, GestureStart.Y);
      GestureLast = TPoint{NONE, NONE};
    }
    c->ZoomingColor = randomColor();
    c->DrawZoomingLine(p.X, p.Y, GestureStart.X, GestureStart.Y);
    GestureLast = p;
    showFront();
    if (auto* m = dynamic_cast<IGIS_EditorMouse*>(v.Editor.get())) m->MouseMove(p);
  }
}

void TGIS_ViewerWnd::msgButtonUp(const TPoint& p) {
  TGIS_Viewer& v = *viewer_;
  if (v.getIsEmpty() || v.getIsBusy()) return;
  const double W = viewport()->width(), H = viewport()->height();
  switch (mode_) {
    case gisSelect:
      // In select mode, a click centres the view on the clicked point only when AutoCenter is set.
      if (AutoCenter) v.CenterViewport(v.ScreenToMap(p));
      break;
    case gisDrag: {
      if (!Dragging) break;
      Dragging = false;
      // The extent event is rewired on every exit, whether or not the view moved.
      struct Rewire {
        TGIS_ViewerWnd* w;
        ~Rewire() { w->rewireOnAfterVisibleExtentChanged(); }
      } rewire{this};
      if (v.Viewport.X != DragViewport.X || v.Viewport.Y != DragViewport.Y) {
        {
          LockScope lock(v);
          v.CenterViewport(v.ScreenToMapEx(GisPoint(W / 2, H / 2)));
        }
        if (v.FullPaint) v.Update();
        if (v.IncrementalPaint) {
          IncrementalPending = false;
          IncrementalTick = 0;
          eventTimerIncremental();
        }
        DragViewport = v.Viewport;
      }
      break;
    }
    case gisZoom:
    case gisZoomEx:
      if (!Zooming) break;
      Zooming = false;
      if (mode_ == gisZoom || !v.CachedPaint) {
        if (GestureLast.X == NONE) break;
        const TPoint S = GestureStart, L = GestureLast;
        if (TGIS_GDI* c = canvas()) {
          c->HideZoomingFrame(L.X, L.Y, S.X, S.Y);
          showFront();
        }
        GestureLast = TPoint{NONE, NONE};
        // A frame drawn from top-left to bottom-right zooms into it.
        if (L.X >= S.X && L.Y >= S.Y) {
          v.setVisibleExtent(v.ScreenToMapRect(TRect{S.X, S.Y, L.X, L.Y}));
        } else {
          // Any other direction zooms out by the frame diagonal over the window diagonal, centred
          // on the frame mirrored through the window centre. For example, with W=800 and H=600 the
          // diagonal is 1000, so a 250-pixel frame gives ×0.25; S=(700,500) and L=(600,450) mirror
          // to x 100..200, y 100..150.
          const double b = std::hypot(double(L.X - S.X), double(L.Y - S.Y));
          const double w = std::hypot(W, H);
          const int32_t left = int32_t(W) - std::max(S.X, L.X);
          const int32_t top = int32_t(H) - std::max(S.Y, L.Y);
          const TRect r{left, top, left + std::abs(L.X - S.X), top + std::abs(L.Y - S.Y)};
          v.Center = GisCenterPoint(v.ScreenToMapRect(r));
          v.setZoom(v.Zoom * b / w);
        }
        KeptExtent = v.getVisibleExtent();
      } else {
        // The last point sets the final factor, which eventTimerZoomBy then applies.
        if (GestureLast.X == NONE) break;
        double f = std::pow(1.0 + std::fabs(double(GestureLast.Y - GestureStart.Y)) / H,
                            ZOOMEX_POWER);
        if (GestureLast.Y < GestureStart.Y) f = 1 / f;
        ZoomFactor = f;
        eventTimerZoomBy();
      }
      break;
    case gisEdit:
      if (!Editing) break;
      // The line still shown is drawn again once before MouseEnd.
      if (GestureLast.X != NONE) {
        if (TGIS_GDI* c = canvas()) {
          c->DrawZoomingLine(GestureLast.X, GestureLast.Y, GestureStart.X, GestureStart.Y);
          showFront();
        }
        GestureLast = TPoint{NONE, NONE};
      }
      if (auto* m = dynamic_cast<IGIS_EditorMouse*>(v.Editor.get())) m->MouseEnd(p);
      Editing = false;
      break;
    default: break;
  }
}

// ------------------------------------------------------------ size

void TGIS_ViewerWnd::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (!viewer_) return;
  // A resize during a viewer paint is deferred to the next render.
  if (viewer_->getInPaint()) {
    // The paint draws on the picture of the old size: the new size is
    // taken up from the event loop once the paint is over.
    sizePending_ = true;
    requestRender();
    return;
  }
  sizePending_ = false;
  guarded([this] { takeSize(); });
}

void TGIS_ViewerWnd::takeSize() {
  TGIS_Viewer& v = *viewer_;
  // The picture shown so far and the map point at its top-left corner.
  const bool placed = !front_.isNull() && !v.getIsEmpty() && v.Zoom > 0;
  if (backend_) backend_->Flush();
  const QImage before = placed ? front_.copy() : QImage();
  const TGIS_Point corner = placed ? v.ScreenToMapEx(GisPoint(0, 0)) : TGIS_Point{};
  const double zoom = v.Zoom;
  makeSurface(viewport()->width(), viewport()->height());
  msgSize();
  keepPicture(before, corner, zoom);
}

void TGIS_ViewerWnd::msgSize() {
  TGIS_Viewer& v = *viewer_;
  IncrementalPending = v.IncrementalPaint;
  if (OnResize) OnResize(viewer_.get());
  // setVisibleExtent can rewrite KeptExtent, since the window viewer's Reposition records the
  // view. The copy is written back, so repeated resizes aim at the same extent instead of
  // drifting.
  const TGIS_Extent kept = KeptExtent;
  {
    LockScope lock(v);
    // LastPaintedExtent is the view before the resize and LastPaintedZoom the view after it, so
    // Paint takes the incremental branch only when the zoom did not change.
    LastPaintedExtent = v.getVisibleExtent();
    v.setVisibleExtent(kept);
    LastPaintedZoom = v.Zoom;
    IncrementalPending = v.IncrementalPaint;
  }
  KeptExtent = kept;
  requestRender();
}
