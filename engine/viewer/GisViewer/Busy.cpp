// Busy, hourglass and lock protocols, and the saved paint state.
//
// Long operations call HourglassShake often; the viewer touches the cursor
// at most every 500 ms and refreshes the window and polls for Esc at most
// every 2500 ms. While an hourglass period lasts, the host holds the input
// of the program's windows: Esc is taken out and interrupts, every other
// key and click waits until the outermost period ends, so no handler can
// close or change the viewer under a paint.
#include <algorithm>

#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"
#include "platform/dataaccess/DbSession.h"

namespace {
constexpr uint32_t HOURGLASS_DELAY_MS = 500;
constexpr uint32_t SHAKE_INTERVAL_MS = 2500;
}  // namespace

void TGIS_Viewer::HourglassPrepare() {
  if (HourglassCount == 0) {
    const uint32_t t = Host->TickCount();
    SavedCursor = Host->GetScreenCursor();
    HourglassTick = t;
    ShakeTick = t;
    Interrupted = false;
    Host->HoldInput(true, InterruptByEsc);
    // A database statement that reads while the viewer is busy looks for
    // Esc as a long paint does, and ends when it comes.
    SavedStopTest = cc::db::SetThreadStopTest(
        [this, alive = std::weak_ptr<int>(StopToken)] { return !alive.expired() && HourglassShake(); });
  }
  ++HourglassCount;
}

void TGIS_Viewer::HourglassRelease() {
  if (HourglassCount == 0) throw EGIS_Exception(GIS_RS_ERR_BAD_CALL, "HourglassRelease", 0);
  --HourglassCount;
  if (HourglassCount == 0) {
    cc::db::SetThreadStopTest(std::move(SavedStopTest));
    SavedStopTest = nullptr;
    Host->SetScreenCursor(SavedCursor);
    Interrupted = false;
    // Held input arrives now, after the viewer is consistent again.
    Host->HoldInput(false, InterruptByEsc);
  }
}

bool TGIS_Viewer::HourglassShake() {
  const uint32_t t = Host->TickCount();
  if (HourglassCount > 0 && uint32_t(t - HourglassTick) > HOURGLASS_DELAY_MS) {
    Host->SetScreenCursor(crHourGlass);
    HourglassTick = t;
  }
  if (HourglassCount > 0 && uint32_t(t - ShakeTick) > SHAKE_INTERVAL_MS) {
    if (InPaintCount >= 1 && CachedPaint && !OldCachedPaint && PreviousDevice != gisDeviceDC &&
        PreviousDevice != gisDeviceBigImage && Device == gisDeviceGhost &&
        PreviousDevice != gisDeviceUnknown) {
      const TRect r = getClipRect(true);
      Device = PreviousDevice;
      if (TGIS_GDI* c = getCanvas()) c->CopyRect(r, *GhostGdi, r);
      Device = gisDeviceGhost;
      // The copy reaches the screen now, not when the paint is over.
      presentWindow();
    }
    ShakeTick = t;
    if (InterruptByEsc && Host->PollEsc()) Interrupt();
  }
  return Interrupted;
}

void TGIS_Viewer::BusyPrepare(TObject* sender, const std::string& text) {
  HourglassPrepare();
  BusyTexts.push_back(text.empty() ? GIS_RS_BUSY_DEFAULT : text);
  if (OnBusy) {
    bool abort = false;
    OnBusy(sender, 0, 100, abort);
  }
}

void TGIS_Viewer::BusyRelease(TObject* sender) {
  if (BusyTexts.empty()) throw EGIS_Exception(GIS_RS_ERR_BAD_CALL, "BusyRelease", 0);
  HourglassRelease();
  BusyTexts.pop_back();
  if (OnBusy) {
    bool abort = false;
    OnBusy(sender, -1, -1, abort);
  }
}

void TGIS_Viewer::BusyShake(TObject* sender, int32_t pos, int32_t end, bool& abort) {
  if (BusyTexts.empty()) throw EGIS_Exception(GIS_RS_ERR_BAD_CALL, "BusyShake", 0);
  const bool i = HourglassShake();
  if (OnBusy)
    OnBusy(sender, pos, end, abort);
  else
    abort = i;
}

void TGIS_Viewer::Unlock() {
  LockCount = std::max(LockCount - 1, 0);
  // An inner Unlock keeps what was collected: the outermost one replays it.
  if (LockCount == 0 && PendingValid) {
    PendingValid = false;
    InvalidateExtent(PendingExtent, PendingDeep);
    // The replay itself registers nothing (the viewer is unlocked).
  }
}

void TGIS_Viewer::unlockAndNotRedraw() {
  LockCount = std::max(LockCount - 1, 0);
  if (LockCount == 0) PendingValid = false;
}

void TGIS_Viewer::notifyLocked(const TGIS_Extent& extent, bool deep) {
  if (LockCount <= 0) return;
  if (!PendingValid) {
    PendingValid = true;
    PendingExtent = extent;
    PendingDeep = deep;
  } else {
    PendingExtent = GisMaxExtent(PendingExtent, extent);
    PendingDeep = PendingDeep || deep;
  }
}

void TGIS_Viewer::setDirectPaint() {
  notifyLocked(GisNoWorld(), true);
  CachedViewport.X = Viewport.X + 1;
}

std::unique_ptr<T_paintState> TGIS_Viewer::storePaintState() {
  auto s = std::make_unique<T_paintState>();
  s->Device = Device;
  s->DCGdi = DCGdi;
  s->VisibleExtent = getVisibleExtent();
  s->PixelsPerInch = getPPI();
  s->PrintOffset = PrintOffset;
  s->Center = Center;
  if (gdi::Image* g = GhostGdi->getImage(); g && !g->Empty()) {
    GhostGdi->getCanvas().Flush();
    s->Ghost = std::make_unique<gdi::Image>(*g);
  }
  return s;
}

void TGIS_Viewer::restorePaintState(std::unique_ptr<T_paintState>& state) {
  Lock();
  struct Unlocker {
    TGIS_Viewer* v;
    ~Unlocker() { v->unlockAndNotRedraw(); }
  } unlocker{this};
  if (!state) return;
  std::unique_ptr<T_paintState> s = std::move(state);
  Device = s->Device;
  DCGdi = s->DCGdi;
  if (TGIS_GDI* c = getCanvas()) c->Font.setPixelsPerInch(s->PixelsPerInch);
  // The offset first: the saved extent was taken with it.
  PrintOffset = s->PrintOffset;
  setVisibleExtent(s->VisibleExtent);
  Center = s->Center;
  LabelsArea->Reset();
  if (s->Ghost)
    GhostGdi = std::make_unique<TGIS_GDI>(s->Ghost->Width, s->Ghost->Height);
  else
    GhostGdi = std::make_unique<TGIS_GDI>(0, 0);
  // The surface wraps the picture's pixels: copy into them, never replace them.
  if (s->Ghost)
    std::copy(s->Ghost->Pixels.begin(), s->Ghost->Pixels.end(),
              GhostGdi->getImage()->Pixels.begin());
}

// ------------------------------------------------------------ layer busy

TGIS_LayerBusy::TGIS_LayerBusy(TGIS_LayerAbstract& layer, const std::string& text)
    : viewer_(layer.Viewer), layer_(&layer) {
  if (viewer_) viewer_->BusyPrepare(layer_, text);
}

TGIS_LayerBusy::~TGIS_LayerBusy() {
  if (viewer_) viewer_->BusyRelease(layer_);
}

bool TGIS_LayerBusy::Shake(int64_t position, int64_t size) {
  if (!viewer_) return false;
  size = std::max<int64_t>(size, 1);
  position = std::clamp<int64_t>(position, 0, size);
  const int64_t scale = size / INT32_MAX + 1;
  bool abort = false;
  viewer_->BusyShake(layer_, int32_t(position / scale), int32_t(size / scale), abort);
  return abort;
}
