// Helpers of the tests that drive a viewer window headless: the application
// a window needs, a window shown without a frame, and mouse presses, moves
// and releases sent to its viewport at a pixel.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>

#include <memory>

#include "engine/viewer/window/GisViewerWnd.h"

namespace window_test {

// The application, made when there is none yet; the caller owns it then.
inline std::unique_ptr<QApplication> startApplication() {
  if (QApplication::instance()) return nullptr;
  static int argc = 1;
  static char name[] = "test_vector";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// A window of the size, without a frame, shown and with its events done.
inline std::unique_ptr<TGIS_ViewerWnd> shownWindow(int width, int height) {
  auto w = std::make_unique<TGIS_ViewerWnd>();
  w->setFrameShape(QFrame::NoFrame);
  w->resize(width, height);
  w->show();
  QApplication::processEvents();
  return w;
}

inline void mouse(TGIS_ViewerWnd& w, QEvent::Type type, QPoint p, Qt::MouseButton b,
                  Qt::MouseButtons held, Qt::KeyboardModifiers k) {
  QWidget* vp = w.viewport();
  QMouseEvent e(type, QPointF(p), vp->mapToGlobal(QPointF(p)), b, held, k);
  QApplication::sendEvent(vp, &e);
}

// A left press and release at the pixel.
inline void click(TGIS_ViewerWnd& w, QPoint p, Qt::KeyboardModifiers k = Qt::NoModifier) {
  mouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, k);
  mouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, k);
}

// A left press at a, one move to b with the button held, the release at b.
inline void drag(TGIS_ViewerWnd& w, QPoint a, QPoint b) {
  mouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  mouse(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  mouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
}

}  // namespace window_test
