#include "engine/database/GisLayerSqlFamily.h"

#include <algorithm>
#include <atomic>

#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/viewer/GisViewer.h"

namespace {
std::atomic<uint64_t> gSqlWrites{0};
}

void TGIS_LayerSqlFamily::noteSqlWrite() { gSqlWrites.fetch_add(1, std::memory_order_relaxed); }
uint64_t TGIS_LayerSqlFamily::sqlWrites() { return gSqlWrites.load(std::memory_order_relaxed); }

std::vector<int32_t> TGIS_LayerSqlFamily::editedStoredUids() const {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < getStoreCount(); ++i)
    if (const TGIS_Shape* s = getStoreItem(i); s && !s->getAdded()) out.push_back(s->getUid());
  return out;
}

TGIS_SqlPushDownEngine TGIS_LayerSqlFamily::pushDownEngine(const std::string& engine) {
  if (engine == "SQLITE") return TGIS_SqlPushDownEngine::Sqlite;
  if (engine == "POSTGRESQL") return TGIS_SqlPushDownEngine::Postgres;
  return TGIS_SqlPushDownEngine::Other;
}

bool TGIS_LayerSqlFamily::writesValue(const TGIS_Shape& shape, const TGIS_FieldInfo& field, bool fresh) const {
  if (field.Deleted || field.Excluded || field.ReadOnly) return false;
  return fresh || IsFieldTouched(&shape, field.Name);
}

void TGIS_LayerSqlFamily::keepUnsafeColumnReadOnly(const std::string& column) {
  if (IsSafeSqlName(column)) return;
  if (TGIS_FieldInfo* f = FieldInfo(FindFieldInternal(column))) f->ReadOnly = true;
}

TGIS_LayerSqlFamily::Busy::Busy(TGIS_LayerSqlFamily& layer, const std::string& name)
    : layer_(layer), viewer_(layer.Viewer) {
  if (!viewer_) return;
  try {
    viewer_->BusyPrepare(&layer_, GisFormat(GIS_RS_BUSY_SAVE, {name}));
  } catch (...) {
    // A handler that throws while the state starts still gets it ended.
    try {
      viewer_->BusyRelease(&layer_);
    } catch (...) {
    }
    throw;
  }
}

TGIS_LayerSqlFamily::Busy::~Busy() {
  if (!viewer_) return;
  // Nothing may leave a destructor: whatever the busy handler throws here
  // is dropped (the save's own outcome stands).
  try {
    viewer_->BusyRelease(&layer_);
  } catch (...) {
  }
}

bool TGIS_LayerSqlFamily::saveInterrupted(int32_t pos, int32_t end) {
  bool abort = OnImportProgress && OnImportProgress(pos, end);
  if (Viewer) {
    bool asked = false;
    Viewer->BusyShake(this, pos, end, asked);
    abort = abort || asked;
  }
  return abort;
}

void TGIS_LayerSqlFamily::rethrowNamingTheLayer() const {
  try {
    throw;
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, errorPlace() + "; " + e.what(), 0);
  }
}

std::string TGIS_LayerSqlFamily::errorPlace() const {
  if (Path.empty()) return Name;
  return IsServerPath(Path) ? GetSafeSQLPath(Path) : Path;
}

int32_t TGIS_LayerSqlFamily::reserveUid(TGIS_SqlBackEnd& backEnd, const std::function<int32_t()>& lastOrError,
                                        const std::function<void(int32_t)>& post) {
  int32_t uid = -1;
  for (int32_t tries = kUidTries;; --tries) {
    try {
      if (uid < 0) uid = std::max(lastOrError(), GisSqlStoreLastUid(*this)) + 1;
      backEnd.Attempt([&] { post(uid); });
      return uid;
    } catch (const std::exception&) {
      if (tries <= 1) throw;
      GisSqlUidRetryPause(kUidPauseMs, OnUidRetrySleep);
      if (uid >= 0) {
        try {
          uid = std::max(uid + 1, lastOrError() + 1);
        } catch (const std::exception&) {
          ++uid;
        }
      }
    }
  }
}

void GisSqlUseExternalConnection(TGIS_SqlBackEnd& backEnd, cc::dbx::TSQLConnection* connection) {
  if (auto* d = dynamic_cast<TGIS_SqlBackEndDbx*>(&backEnd)) d->ExternalConnection = connection;
}
