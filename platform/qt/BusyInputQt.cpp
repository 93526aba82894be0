#include "platform/qt/BusyInputQt.h"

#include <QGuiApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

#include <memory>
#include <utility>
#include <vector>

namespace {

bool isInput(QEvent::Type t) {
  switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Close:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:  // a key that matched an action's shortcut
      return true;
    default:
      return false;
  }
}

class Filter : public QObject {
public:
  bool eventFilter(QObject* target, QEvent* e) override {
    if (releasing_ || !isInput(e->type())) return false;
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease ||
        e->type() == QEvent::ShortcutOverride) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (consumeEsc_ && k->key() == Qt::Key_Escape) {
        if (e->type() == QEvent::KeyPress) esc_ = true;
        return true;
      }
      // The override query is answered by nobody; a matching shortcut
      // comes as a shortcut event, which is held like the keys.
      if (e->type() == QEvent::ShortcutOverride) return true;
    }
    // Events sent straight to an object (not through the queue) are kept
    // the same way; every copy goes back through the queue later.
    held_.push_back({QPointer<QObject>(target), std::unique_ptr<QEvent>(e->clone())});
    return true;
  }

  void release() {
    releasing_ = true;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held;
    held.swap(held_);
    for (auto& [target, ev] : held)
      if (target) QCoreApplication::postEvent(target, ev.release());
    releasing_ = false;
  }

  bool takeEsc() { return std::exchange(esc_, false); }
  int32_t held() const { return int32_t(held_.size()); }
  bool consumeEsc_ = true;

private:
  bool esc_ = false;
  bool releasing_ = false;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

Filter* filter = nullptr;
int depth = 0;
bool polling = false;
bool cursorShown = false;

}  // namespace

namespace busyqt {

void Begin(bool consumeEsc) {
  if (!QCoreApplication::instance()) return;
  if (depth++ == 0) {
    if (!filter) filter = new Filter;
    filter->consumeEsc_ = consumeEsc;
    (void)filter->takeEsc();
    QCoreApplication::instance()->installEventFilter(filter);
  }
}

void End() {
  if (!QCoreApplication::instance() || depth == 0) return;
  if (--depth == 0) {
    QCoreApplication::instance()->removeEventFilter(filter);
    filter->release();
    (void)filter->takeEsc();
  }
}

bool Poll() {
  if (!QCoreApplication::instance() || !filter || depth == 0 || polling) return false;
  polling = true;
  // Input and paints only: no timer fires here, so no timer's handler
  // (an animated zoom, a deferred repaint) runs in the middle of the
  // operation that polls. Timers due now fire after it, from the loop.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
  polling = false;
  return filter->takeEsc();
}

int32_t HeldCount() { return filter ? filter->held() : 0; }

void SetWaitCursor(bool on) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (on && !cursorShown) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    cursorShown = true;
  } else if (!on && cursorShown) {
    QGuiApplication::restoreOverrideCursor();
    cursorShown = false;
  }
}

bool WaitCursorShown() { return cursorShown; }

}  // namespace busyqt
