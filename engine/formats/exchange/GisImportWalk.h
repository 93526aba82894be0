#pragma once
// What the exchange layers' imports share while they walk a source layer:
// the viewer shown busy, the source's scope put back, and the progress that
// may cancel the walk.

#include <cstdint>
#include <string>

#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisViewer.h"

// Shows the source's viewer (when it has one) busy with `target` for the
// life of the object.
class TGIS_ImportBusy {
public:
  TGIS_ImportBusy(TGIS_LayerVector* source, TObject* target, const std::string& text)
      : source_(source), target_(target), on_(source->Viewer != nullptr) {
    if (on_) source_->Viewer->BusyPrepare(target_, text);
  }
  ~TGIS_ImportBusy() {
    if (on_ && source_->Viewer) source_->Viewer->BusyRelease(target_);
  }
  TGIS_ImportBusy(const TGIS_ImportBusy&) = delete;
  TGIS_ImportBusy& operator=(const TGIS_ImportBusy&) = delete;

private:
  TGIS_LayerVector* source_;
  TObject* target_;
  bool on_;
};

// Puts the source's scope back as it was when the object ends.
class TGIS_ImportScope {
public:
  explicit TGIS_ImportScope(TGIS_LayerVector* source) : source_(source), scope_(source->Scope) {}
  ~TGIS_ImportScope() { source_->Scope = scope_; }
  TGIS_ImportScope(const TGIS_ImportScope&) = delete;
  TGIS_ImportScope& operator=(const TGIS_ImportScope&) = delete;

private:
  TGIS_LayerVector* source_;
  std::string scope_;
};

// Counts one more shape passed; on every hundredth (from the first) asks the
// target's OnImportProgress and the source's viewer. True: cancel the walk.
inline bool GisImportCancelled(TGIS_LayerVector* target, TGIS_LayerVector* source,
                               const TGIS_Shape* s, int32_t total, int32_t& passed) {
  ++passed;
  if (passed % 100 != 1) return false;
  bool abort = false;
  if (target->OnImportProgress && target->OnImportProgress(s->getUid(), total)) abort = true;
  if (source->Viewer) source->Viewer->BusyShake(target, s->getUid(), total, abort);
  return abort;
}
