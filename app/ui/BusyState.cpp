/*
 * Nested busy periods are kept as a stack of texts, and the top text is the one shown. The
 * outermost BusyPrepare starts holding input and shows the wait cursor. The matching outermost
 * BusyRelease hides the progress bar and lets the held input through. BusyShake refreshes a
 * progress bar in the sender's window at a limited rate and polls for an interruption. TBusyScope
 * pairs prepare and release through its constructor and destructor on the one shared AppBusy
 * state.
 */
#include "app/ui/BusyState.h"

#include <QDateTime>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

#include "platform/qt/BusyInputQt.h"

namespace {

int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Steps of the shown progress.
constexpr int kBusySteps = 1000;

}  // namespace

void TBusyState::BusyPrepare(QWidget* sender, const std::string& text) {
  // Only the outermost prepare resets the flags, so nested periods share one interruption flag and
  // one refresh timer.
  if (texts_.empty()) {
    busyqt::Begin(true);
    busyqt::SetWaitCursor(true);
    interrupted_ = false;
    refreshed_ = false;
  }
  texts_.push_back(text);
  if (OnBusy) {
    bool abort = false;
    OnBusy(sender, 0, 100, abort);
  }
}

void TBusyState::BusyRelease(QWidget* sender) {
  if (texts_.empty()) throw std::logic_error("BusyRelease");
  texts_.pop_back();
  if (texts_.empty()) {
    if (bar_) bar_->hide();
    busyqt::SetWaitCursor(false);
    interrupted_ = false;
    // Held input arrives now, after the work is over.
    busyqt::End();
  }
  if (OnBusy) {
    bool abort = false;
    OnBusy(sender, -1, -1, abort);
  }
}

void TBusyState::BusyShake(QWidget* sender, int64_t pos, int64_t end, bool& abort) {
  if (texts_.empty()) throw std::logic_error("BusyShake");
  const int64_t t = NowMs();
  // While refreshed_ is false, the first shake refreshes at once; with 200 ms, shakes at 0, 150
  // and 210 ms refresh at 0 and 210.
  if (!refreshed_ || t - lastRefresh_ >= kBusyRefreshMs) {
    refreshed_ = true;
    lastRefresh_ = t;
    show(sender, pos, end);
    if (busyqt::Poll()) interrupted_ = true;
  }
  // Once set, interrupted_ stays set until the outermost release, so later shakes keep aborting
  // unless OnBusy decides otherwise.
  if (OnBusy)
    OnBusy(sender, pos, end, abort);
  else
    abort = interrupted_;
}

void TBusyState::show(QWidget* sender, int64_t pos, int64_t end) {
  QWidget* window = sender ? sender->window() : nullptr;
  if (!window) return;
  // When the sender's window changes, a new bar is made for it and the old one is deleted later.
  if (!bar_ || bar_->window() != window) {
    if (bar_) bar_->deleteLater();
    bar_ = new QProgressBar(window);
    bar_->setObjectName("BusyProgress");
    bar_->setRange(0, kBusySteps);
  }
  const int w = window->width();
  bar_->setGeometry(8, window->height() - 30, std::max(w - 16, 10), 22);
  bar_->setFormat(QString::fromStdString(getBusyText()) + " %p%");
  // pos 3 of end 8 gives 375 of 1000 steps; an end of zero or below shows 0.
  bar_->setValue(end > 0 ? int(std::clamp<int64_t>(pos * kBusySteps / end, 0, kBusySteps)) : 0);
  bar_->show();
  bar_->raise();
  bar_->repaint();
}

TBusyState& AppBusy() {
  static TBusyState state;
  return state;
}

TBusyScope::TBusyScope(QWidget* sender, const std::string& text) : sender_(sender) {
  AppBusy().BusyPrepare(sender, text);
}

TBusyScope::~TBusyScope() { AppBusy().BusyRelease(sender_); }

bool TBusyScope::Shake(int64_t pos, int64_t end) {
  bool abort = false;
  AppBusy().BusyShake(sender_, pos, end, abort);
  // stopped_ never resets, so once aborted every later Shake returns true.
  if (abort) stopped_ = true;
  return stopped_;
}
