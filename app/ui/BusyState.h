// The busy state of the application's windows, after the map viewer's busy
// protocol: long work (a filter's preview, a circle count) calls
// BusyPrepare(sender, text), then BusyShake(sender, pos, end, abort) as
// often as it likes, then BusyRelease(sender), always in matched pairs.
//
// While busy, the wait cursor shows and the input of every window is held
// back (it arrives when the outermost period ends), so no handler changes a
// window under the work. At the first shake and then at most every
// kBusyRefreshMs the sender's window shows the text and how far the work
// is, and Esc is looked for: Esc makes the shake answer abort, and the work
// stops, leaving what it worked on as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QPointer>

#include "app/effects/Teffects.h"

class QProgressBar;
class QWidget;

// The shortest time between two refreshes of the shown progress (and
// looks for Esc).
inline constexpr int64_t kBusyRefreshMs = 200;

class TBusyState {
public:
  void BusyPrepare(QWidget* sender, const std::string& text);
  // Raises std::logic_error without a matching BusyPrepare.
  void BusyRelease(QWidget* sender);
  // abort: Esc was pressed (or the OnBusy handler's answer, when there is
  // one). Raises std::logic_error outside a busy period.
  void BusyShake(QWidget* sender, int64_t pos, int64_t end, bool& abort);

  bool getIsBusy() const { return !texts_.empty(); }
  std::string getBusyText() const { return texts_.empty() ? std::string() : texts_.back(); }

  // (sender, 0, 100) at BusyPrepare, (sender, -1, -1) at BusyRelease (abort
  // ignored both times); at a shake (sender, pos, end) and the handler
  // decides abort.
  std::function<void(QWidget*, int64_t pos, int64_t end, bool& abort)> OnBusy;

private:
  void show(QWidget* sender, int64_t pos, int64_t end);
  std::vector<std::string> texts_;
  int64_t lastRefresh_ = 0;
  bool refreshed_ = false;
  bool interrupted_ = false;
  QPointer<QProgressBar> bar_;
};

// The program's one busy state.
TBusyState& AppBusy();

// A busy period for the length of a scope, with a progress callback for the
// image operations that stops them on Esc.
class TBusyScope {
public:
  TBusyScope(QWidget* sender, const std::string& text);
  ~TBusyScope();
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
  // True when the work is to stop.
  bool Shake(int64_t pos, int64_t end);
  bool Stopped() const { return stopped_; }
  TEffects::TProgress Progress() {
    return [this](int64_t done, int64_t total) { return Shake(done, total); };
  }

private:
  QWidget* sender_;
  bool stopped_ = false;
};
