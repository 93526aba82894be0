// The viewer's window control: a Qt widget that owns a viewer and turns the
// user's gestures into the viewer's operations. Modes select, drag,
// rubber-band zoom, stretch zoom ("zoomEx") and edit; scroll bars over the
// layers' extent; deferred ("incremental") repaints while the user pans and
// an animated zoom, each finished by a 600 ms timer.
//
// Rendering never happens inside Qt's paint handler. The viewer draws into
// a front image (32-bit, the window's size) whenever a repaint is due, and
// rubber bands and edit lines are drawn on that image with exclusive-or;
// the paint handler only copies the front image to the screen. A repaint
// the viewer asks for while no gesture runs is done from the event loop
// (a 0 ms timer); Update() paints at once.
//
// Times come from the viewer's host (IGIS_ViewerHost::TickCount), so tests
// replace the clock; the timers' handlers can be run directly.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QRegion>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHostQt.h"

namespace gdi {
class QtBackend;
}
class QScrollBar;

enum TGIS_ViewerMode : uint8_t { gisSelect, gisDrag, gisZoom, gisEdit, gisZoomEx, gisUserDefined };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBorderStyle : uint8_t { bsNone, bsSingle };
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Scroll commands of the bars (the values of the window system).
enum TScrollCode : int32_t {
  SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5, SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8
};

class TGIS_ViewerWnd;

// The viewer of a window: its repaint requests go to the window.
class TGIS_WindowViewer : public TGIS_Viewer {
public:
  explicit TGIS_WindowViewer(TGIS_ViewerWnd& wnd) : wnd_(wnd) {}
  void invalidateWindow(const TRect* rect, bool erase) override;
  void updateWindow() override;
  void presentWindow() override;
  void Reposition() override;
  void setRotationAngle(double a) override;

private:
  TGIS_ViewerWnd& wnd_;
};

class TGIS_ViewerWnd : public QAbstractScrollArea {
public:
  // Scroll range and page of the bars.
  static constexpr int32_t SCROLL_RANGE = 15000;
  static constexpr int32_t SCROLL_PAGE = 600;
  static constexpr int32_t TIMER_MS = 600;
  static constexpr uint32_t DRAG_HOLD_MS = 5000;

  explicit TGIS_ViewerWnd(QWidget* parent = nullptr);
  ~TGIS_ViewerWnd() override;

  TGIS_Viewer& Viewer() { return *viewer_; }

  // ---- properties
  TGIS_ViewerMode getMode() const { return mode_; }
  void setMode(TGIS_ViewerMode m);
  TMouseButton ModeMouseButton = mbLeft;
  TScrollStyle getScrollBars() const { return scrollBars_; }
  void setScrollBars(TScrollStyle s);
  // A single sunken frame (the default) or none.
  TBorderStyle getBorderStyle() const { return borderStyle_; }
  void setBorderStyle(TBorderStyle b);
  // 0: the mode's own cursor; otherwise a cursor number (the window
  // library's standard cursors, crArrow -2 to crSizeAll -22, or the
  // modes' own 15, 16, 18, 19). Setting the current mode's cursor shows it.
  int16_t getCursorForSelect() const { return cursorFor_[gisSelect]; }
  void setCursorForSelect(int16_t c) { setCursorFor(gisSelect, c); }
  int16_t getCursorForDrag() const { return cursorFor_[gisDrag]; }
  void setCursorForDrag(int16_t c) { setCursorFor(gisDrag, c); }
  int16_t getCursorForZoom() const { return cursorFor_[gisZoom]; }
  void setCursorForZoom(int16_t c) { setCursorFor(gisZoom, c); }
  int16_t getCursorForZoomEx() const { return cursorFor_[gisZoomEx]; }
  void setCursorForZoomEx(int16_t c) { setCursorFor(gisZoomEx, c); }
  int16_t getCursorForEdit() const { return cursorFor_[gisEdit]; }
  void setCursorForEdit(int16_t c) { setCursorFor(gisEdit, c); }
  int16_t getCursorForUserDefined() const { return cursorFor_[gisUserDefined]; }
  void setCursorForUserDefined(int16_t c) { setCursorFor(gisUserDefined, c); }
  int32_t MinZoomSize = -5;
  bool AutoCenter = false;
  TNotifyEvent OnResize, OnExtentChange, OnEditorChange, OnAfterVisibleExtentChanged;
  // An error of the viewer during a gesture, a timer or a repaint; without
  // a handler it is logged. Errors never pass through Qt's event loop.
  std::function<void(TObject* _sender, const std::string& _message)> OnError;
  // The wheel: turned up (away from the user) or down; the host decides.
  TNotifyEvent OnMouseWheelUp, OnMouseWheelDown;

  // ---- operations
  void FullExtent();
  void Print(TGIS_Printer* printer) { viewer_->Print(printer); }
  void ZoomBy(double zoom, int32_t x, int32_t y, int32_t steps);
  void moveViewport(int32_t& dx, int32_t& dy);
  void updateScrollBars();
  void setTilePicture(const TGIS_Bitmap& b);
  // The window's paint: a minimum paint for a pure pan, else a full one.
  void Paint();
  // Handlers of the two timers (also run directly).
  void eventTimerIncremental();
  void eventTimerZoomBy();
  // A scroll command of a bar; pos is the thumb position for the thumb codes.
  void msgScroll(int32_t pos, int32_t code, bool vertical);
  void doOnEditorChange() {
    if (OnEditorChange) OnEditorChange(viewer_.get());
  }
  // The viewer's extent changed: the bars follow, then the host is told.
  void doOnExtentChange();
  // The window system asks for the window's background: the next paint
  // may be a minimum one. Nothing is erased.
  void msgEraseBkgnd();

  // ---- state (read by tests and hosts)
  QTimer& TimerIncremental() { return timerIncremental_; }
  QTimer& TimerZoomBy() { return timerZoomBy_; }
  const QImage& FrontImage();
  TPoint GestureStart{0, 0};
  TPoint GestureLast{INT32_MIN, INT32_MIN};
  TGIS_Point DragViewport;
  TGIS_Extent LastPaintedExtent = GisNoWorld();
  double LastPaintedZoom = 0;
  double ZoomFactor = 1.0;
  TGIS_Extent KeptExtent = GisNoWorld();
  TGIS_Extent AfterExtentSaved = GisNoWorld();
  bool AfterExtentWired = true;
  uint32_t IncrementalTick = 0;
  bool IncrementalPending = false;
  bool Dragging = false, Zooming = false, Editing = false;
  // The window is being destroyed: no more paints or timers.
  bool TornDown = false;
  // Called by the viewer.
  void requestRender();
  void renderNow();
  // Shows the window's picture as it is, painted before it returns.
  void showFrontNow();
  void keepExtent();

protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void scrollContentsBy(int, int) override {}
  // The window's frame and scroll bars from BorderStyle and ScrollBars.
  void CreateParams();
  void applyScrollBars();
  bool viewportEvent(QEvent* e) override;

private:
  void guarded(const std::function<void()>& f);
  void scrollAction(QScrollBar* bar, bool vertical, int action);
  void msgButtonDown(const TPoint& p, Qt::KeyboardModifiers k);
  void msgButtonUp(const TPoint& p);
  void msgMouseMove(const TPoint& p, Qt::MouseButtons buttons, Qt::KeyboardModifiers k);
  void msgSize();
  void stretchPreview(double f);
  void fireOnAfterVisibleExtentChanged(const TGIS_Extent& e);
  void unwireOnAfterVisibleExtentChanged();
  void rewireOnAfterVisibleExtentChanged();
  void applyCursor();
  void setCursorFor(TGIS_ViewerMode m, int16_t c);
  void makeSurface(int32_t w, int32_t h);
  void scrollFront(int32_t dx, int32_t dy);
  // After a resize: the picture shown before, moved to where its map lies
  // now (scaled when the zoom changed); what it does not cover waits for
  // painting.
  void keepPicture(const QImage& before, const TGIS_Point& corner, double zoom);
  // The window's size taken up: a picture of the new size, the kept extent
  // fitted to it, the old picture placed where its map now lies.
  void takeSize();
  void updateBar(bool vertical);
  bool gestureButton(Qt::MouseButton b) const;
  uint32_t now() { return viewer_->Host->TickCount(); }
  // Whether the clock t stands at least by milliseconds after tick (later
  // than it when by is 0).
  static bool tickAfter(uint32_t t, uint32_t tick, uint32_t by = 0);
  TGIS_GDI* canvas() { return viewer_->WindowGdi.get(); }
  void showFront();

  // The busy protocol over Qt's event loop, unless the program set a host
  // of its own as the default.
  TGIS_ViewerHostQt qtHost_;
  std::unique_ptr<TGIS_WindowViewer> viewer_;
  QImage front_;
  // The part of the front image that a pan or a resize uncovered and no
  // paint has drawn since: the clip of the next minimum paint (as the
  // window system's update region is the clip of its paint).
  QRegion uncovered_;
  bool uncoveredKnown_ = false;
  std::unique_ptr<gdi::QtBackend> backend_;
  QTimer timerIncremental_, timerZoomBy_, renderTimer_;
  int zoomByTag_ = 0;
  bool renderPending_ = false;
  // A resize came while the map painted; taken up by the next render.
  bool sizePending_ = false;
  bool shownByUs_ = false;
  TGIS_ViewerMode mode_ = gisSelect;
  int16_t cursorFor_[gisUserDefined + 1] = {};
  TScrollStyle scrollBars_ = ssNone;
  TBorderStyle borderStyle_ = bsSingle;
};
