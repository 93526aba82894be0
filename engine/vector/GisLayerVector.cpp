// The vector layer: store, cursor, search, fields, join and the
// whole-layer operations.
#include "engine/vector/GisLayerVector.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisVirtualFields.h"
#include "platform/DecimalText.h"
#include "platform/dataaccess/Ado.h"
#include "platform/dataaccess/Dbx.h"

namespace {

// A join column's name without its "db." prefix.
std::string fromJoinFieldName(const std::string& name) {
  if (name.size() > 3 && GisUpperCase(name.substr(0, 3)) == "DB.") return name.substr(3);
  return name;
}

TGIS_Variant fromDb(const cc::db::DbValue& v) {
  switch (v.Type) {
    case cc::db::DbType::Integer:
      if (v.Int >= std::numeric_limits<int32_t>::min() && v.Int <= std::numeric_limits<int32_t>::max())
        return TGIS_Variant(int32_t(v.Int));
      return TGIS_Variant(v.Int);
    case cc::db::DbType::Float: return TGIS_Variant(v.Float);
    case cc::db::DbType::Text:
    case cc::db::DbType::Blob: return TGIS_Variant(v.Text);
    default: return TGIS_Variant::Null();
  }
}

// Variant order of the join keys: Empty equals Empty and sorts first.
int compareKeys(const TGIS_Variant& a, const TGIS_Variant& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty() ? 0 : (a.IsEmpty() ? -1 : 1);
  return VarCompare(a, b);
}

constexpr double NO_DISTANCE = 1.797693e308;

// Room the field list is first given (see AddFieldInternal).
constexpr size_t kFirstFieldsRoom = 16;

}  // namespace

// ============================================================ life

TGIS_LayerVector::TGIS_LayerVector() {
  ParamsList->SetUp(std::make_unique<TGIS_ParamsSectionVector>());
  SupportedShapes = {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc, gisShapeTypePolygon};
}

TGIS_LayerVector::~TGIS_LayerVector() {
  if (RTree_) {
    try {
      RTree_->Commit(!MustSave());
    } catch (...) {
    }
  }
  // The store's memory goes back to the system (beyond its reserve) once
  // the shapes and values are gone.
  Store_.clear();
  Values_.Clear();
  GisStoreTrim();
}

void TGIS_LayerVector::setUp() {
  TGIS_LayerAbstract::setUp();
  startReadFiles();
  rawReset();
  PackOnAppend_ = true;
  SupportedShapes = {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc, gisShapeTypePolygon};
  FileInfo = "Generic Vector Layer";
}

void TGIS_LayerVector::packLastStored() {
  if (!Store_.empty()) Store_.back()->ReleaseSlack();
}

void TGIS_LayerVector::setUp2() {
  if (PackOnAppend_) packLastStored();
  PackOnAppend_ = false;
  TGIS_LayerAbstract::setUp2();
  takeReadFiles();
  // An index file beside the layer is used; otherwise the viewer decides.
  const std::string rtree = rtreePath();
  if (!rtree.empty() && fileAge(rtree) >= 0) setUseRTree(true);
  else if (Viewer) setUseRTree(Viewer->UseRTree);
}

void TGIS_LayerVector::applyConfigOptions(TGIS_Ini& ini) {
  TGIS_LayerAbstract::applyConfigOptions(ini);
  IgnoreShapeParams = ini.ReadBoolean("IgnoreShapeParams", IgnoreShapeParams);
  Scope = ini.ReadString("Scope", Scope);
  ScopeExtent.XMin = ini.ReadFloat("ScopeExtent.XMin", ScopeExtent.XMin);
  ScopeExtent.XMax = ini.ReadFloat("ScopeExtent.XMax", ScopeExtent.XMax);
  ScopeExtent.YMin = ini.ReadFloat("ScopeExtent.YMin", ScopeExtent.YMin);
  ScopeExtent.YMax = ini.ReadFloat("ScopeExtent.YMax", ScopeExtent.YMax);
  setJoinPrimary(ini.ReadString("JoinPrimary", JoinPrimary_));
  setJoinForeign(ini.ReadString("JoinForeign", JoinForeign_));
}

void TGIS_LayerVector::storeConfigOptions(TGIS_Ini& ini) {
  TGIS_LayerAbstract::storeConfigOptions(ini);
  ini.WriteBoolean("IgnoreShapeParams", IgnoreShapeParams);
  ini.WriteString("Scope", Scope);
  ini.WriteFloat("ScopeExtent.XMin", ScopeExtent.XMin);
  ini.WriteFloat("ScopeExtent.XMax", ScopeExtent.XMax);
  ini.WriteFloat("ScopeExtent.YMin", ScopeExtent.YMin);
  ini.WriteFloat("ScopeExtent.YMax", ScopeExtent.YMax);
  ini.WriteString("JoinPrimary", JoinPrimary_);
  ini.WriteString("JoinForeign", JoinForeign_);
}

void TGIS_LayerVector::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType) {
  Path = path;
  setExtent(extent);
}

void TGIS_LayerVector::prepareCandidates() {
  Candidates_.clear();
  CandidateHead_ = 0;
  for (auto& s : Store_) Candidates_.push_back(s.get());
}

void TGIS_LayerVector::removeCandidate(const TGIS_Shape* shape) {
  if (!shape) return;
  auto at = std::lower_bound(Candidates_.begin() + std::ptrdiff_t(CandidateHead_), Candidates_.end(),
                             shape->getUid(), [](const TGIS_Shape* s, int32_t u) { return s->getUid() < u; });
  if (at != Candidates_.end() && (*at)->getUid() == shape->getUid()) Candidates_.erase(at);
}

TGIS_Shape* TGIS_LayerVector::nextCandidate() {
  if (CandidateHead_ >= Candidates_.size()) return nullptr;
  return Candidates_[CandidateHead_++];
}

bool TGIS_LayerVector::MustSave() { return TGIS_LayerAbstract::MustSave() || IsModified; }

// ============================================================ store

TGIS_ShapeType TGIS_LayerVector::getDefaultShapeType() const {
  if (DefaultShapeType_ != gisShapeTypeUnknown) return DefaultShapeType_;
  for (TGIS_ShapeType t : {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc, gisShapeTypePolygon})
    if (SupportedShapes.count(t)) return t;
  return gisShapeTypeUnknown;
}

void TGIS_LayerVector::setDefaultShapeType(TGIS_ShapeType type) {
  if (SupportedShapes.count(type)) DefaultShapeType_ = type;
}

int32_t TGIS_LayerVector::findStorePos(int32_t uid, bool& found) const {
  // A uid above the last one (every new feature) goes at the end.
  if (Store_.empty() || Store_.back()->getUid() < uid) {
    found = false;
    return int32_t(Store_.size());
  }
  auto at = std::lower_bound(Store_.begin(), Store_.end(), uid,
                             [](const auto& s, int32_t u) { return s->getUid() < u; });
  found = at != Store_.end() && (*at)->getUid() == uid;
  return int32_t(at - Store_.begin());
}

TGIS_Shape* TGIS_LayerVector::getShapePos(int32_t uid) {
  bool found;
  const int32_t i = findStorePos(uid, found);
  return found ? Store_[size_t(i)].get() : nullptr;
}

TGIS_Shape* TGIS_LayerVector::storeEditable(std::unique_ptr<TGIS_Shape> copy, const TGIS_Shape* source) {
  bool found;
  const int32_t pos = findStorePos(copy->getUid(), found);
  if (found) {
    // A copy for a uid already held replaces the old one in place.
    if (Current_ == Store_[size_t(pos)].get()) Current_ = copy.get();
    if (RawCurrent_ == Store_[size_t(pos)].get()) RawCurrent_ = copy.get();
    Store_[size_t(pos)] = std::move(copy);
    return Store_[size_t(pos)].get();
  }
  if (CursorPos_ >= pos) ++CursorPos_;
  TGIS_Shape* raw = copy.get();
  TGIS_StoreVectorRoom(Store_);
  Store_.insert(Store_.begin() + pos, std::move(copy));
  if (source && source == Current_) {
    Current_ = raw;
    CursorPos_ = pos;
  }
  // The record the cursor stands on, made editable: the cursor hands out
  // the editable copy from now on.
  if (source && source == RawCurrent_) RawCurrent_ = raw;
  return raw;
}

TGIS_Shape* TGIS_LayerVector::CreateShape(TGIS_ShapeType type) {
  if (type == gisShapeTypeUnknown) type = getDefaultShapeType();
  if (!SupportedShapes.count(type)) return nullptr;
  if (PackOnAppend_) packLastStored();
  // A shape of the layer made editable: the layer stores its editable copy.
  TGIS_Shape* s = TGIS_Shape::StoreAsEditable(GisCreateShape(type, nullptr, {}, false, GetNewUid(), this));
  if (!s) return nullptr;
  s->setAdded(true);
  s->AddToIndex();
  IsModified = true;
  return s;
}

TGIS_Shape* TGIS_LayerVector::AddShape(const TGIS_Shape* shape, bool copyFields) {
  if (!shape) return nullptr;
  if (PackOnAppend_) packLastStored();
  TGIS_Shape* s =
      TGIS_Shape::StoreAsEditable(GisCreateShape(shape->getShapeType(), shape, {}, false, GetNewUid(), this));
  if (!s) return nullptr;
  s->setAdded(true);
  s->AddToIndex();
  IsModified = true;
  shapeCopied(*s, *shape);
  if (!s->getIsEmpty()) {
    const TGIS_Extent e = s->getExtent();
    if (!GisIsSameExtent(e, Extent)) setExtent(GisIsNoWorld(Extent) ? e : GisMaxExtent(Extent, e));
  }
  auto* src = dynamic_cast<TGIS_LayerVector*>(shape->getLayer());
  if (copyFields && src) {
    ImportStructure(src);
    for (size_t i = 0; i < src->Fields_.size(); ++i) {
      const TGIS_FieldInfo& f = src->Fields_[i];
      if (f.Deleted || f.Excluded) continue;
      const TGIS_Variant v = src->GetFieldEx(shape, f.Name);
      if (!v.IsEmpty()) SetField(s, f.Name, v);
    }
  }
  return s;
}

TGIS_Shape* TGIS_LayerVector::getEdited(TGIS_Shape* shape) {
  if (!shape) return nullptr;
  TGIS_Shape* s = getShapePos(shape->getUid());
  return s ? s : shape;
}

TGIS_Shape* TGIS_LayerVector::GetShape(int32_t uid) {
  Current_ = getShapePos(uid);
  JoinLastUid_ = -1;
  if (!hasRawRecords() || Current_) return Current_;
  if (uid < 1) return nullptr;
  if (RawCurrent_ && RawCurrent_->getUid() == uid) return RawCurrent_;
  TGIS_Shape* s = nullptr;
  if (rawRead(uid, s)) {
    // The format went to the record: the cursor's shape is that record now
    // (its next step still follows the records in order).
    if (s) RawCurrent_ = s;
    return s;
  }
  // A format that cannot go to a record by uid: a walk over all of them,
  // hidden ones included, beside the search under way. The record found is
  // a copy: the format's reused shape holds the search's record again.
  std::unique_ptr<TGIS_Shape> found;
  rawWalkAside([&](TGIS_Shape& record) {
    if (record.getUid() != uid) return true;
    found = record.CreateCopy();
    return false;
  });
  if (!found) return nullptr;
  RawFound_ = std::move(found);
  RawCurrent_ = RawFound_.get();
  return RawCurrent_;
}

int32_t TGIS_LayerVector::GetLastUid() {
  const int32_t stored = Store_.empty() ? 0 : Store_.back()->getUid();
  if (!hasRawRecords()) return stored;
  if (RawLastUid_ < 0) {
    int32_t last = 0;
    rawWalkAside([&](TGIS_Shape& record) {
      last = std::max(last, record.getUid());
      return true;
    });
    // Shapes of the store may lie outside the world's box (empty ones).
    RawLastUid_ = std::max(last, stored);
  }
  return RawLastUid_;
}

void TGIS_LayerVector::rawWalkAside(const std::function<bool(TGIS_Shape&)>& visit) {
  const int32_t steps = RawSteps_;
  const bool inRecords = !RawDone_;
  TGIS_Shape* const current = RawCurrent_;
  const int32_t currentUid = current ? current->getUid() : 0;
  // A current shape of the store or found by an earlier walk is no
  // record the format overwrites.
  const bool currentKept = current && (getShapePos(currentUid) == current || current == RawFound_.get());
  {
    // Formats that filter while they read (by the cursor's extent or
    // query) read everything for the walk.
    struct KeepFilters {
      TGIS_LayerVector& self;
      TGIS_Extent extent;
      std::string query;
      ~KeepFilters() {
        self.CursorExtent_ = extent;
        self.CursorQuery_ = query;
      }
    } keep{*this, CursorExtent_, CursorQuery_};
    CursorExtent_ = GisWholeWorld();
    CursorQuery_.clear();
    rawRewind();
    TGIS_Shape* record = nullptr;
    while (rawNext(record))
      if (record && !visit(*record)) break;
  }
  // The format stands again on the search's last record.
  rawRewind();
  TGIS_Shape* last = nullptr;
  if (inRecords)
    for (int32_t i = 0; i < steps; ++i) {
      TGIS_Shape* record = nullptr;
      if (!rawNext(record)) break;
      last = record;
    }
  if (!current || currentKept) return;
  if (last && last->getUid() == currentUid) {
    RawCurrent_ = getEdited(last);
    return;
  }
  // A record the search had by uid (an index search) is read again.
  TGIS_Shape* again = nullptr;
  RawCurrent_ = rawRead(currentUid, again) && again ? again : nullptr;
}

int32_t TGIS_LayerVector::GetNewUid() {
  if (!hasRawRecords()) return GetLastUid() + 1;
  GetLastUid();
  return ++RawLastUid_;
}

void TGIS_LayerVector::Delete(int32_t uid) {
  if (TGIS_Shape* s = GetShape(uid)) s->MakeEditable()->Delete();
}

void TGIS_LayerVector::dropStoreCopy(int32_t uid) {
  bool found;
  const int32_t pos = findStorePos(uid, found);
  if (!found) return;
  TGIS_Shape* s = Store_[size_t(pos)].get();
  s->Delete();
  if (Current_ == s) Current_ = nullptr;
  if (RawCurrent_ == s) RawCurrent_ = nullptr;
  if (CursorPos_ > pos) --CursorPos_;
  removeCandidate(s);
  Store_.erase(Store_.begin() + pos);
  Values_.Erase(uid);
  if (TGIS_Shape* stored = GetShape(uid)) stored->AddToIndex();
}

TGIS_Shape* TGIS_LayerVector::restoreStoreCopy(int32_t uid, const TGIS_Shape& fileShape,
                                               TGIS_LayerVector& fileLayer) {
  dropStoreCopy(uid);
  TGIS_Shape* s =
      TGIS_Shape::StoreAsEditable(GisCreateShape(fileShape.getShapeType(), &fileShape, {}, false, uid, this));
  if (!s) return nullptr;
  s->setAdded(true);
  s->AddToIndex();
  // Values the layer keeps apart from the store (a format's own columns)
  // answer again by themselves; the others are set from the file.
  for (const TGIS_FieldInfo& f : fileLayer.getFields()) {
    if (f.Deleted) continue;
    const int32_t index = FindField(f.Name);
    if (index < 0 || Fields_[size_t(index)].Deleted) continue;
    // (The values as they are: a value that is none stays none, and a
    // zero is not taken for the default of one that is none.)
    const TGIS_Variant v = fileLayer.GetFieldEx(&fileShape, f.Name);
    if (v.IsEmptyOrNull()) continue;
    const TGIS_Variant present = GetFieldEx(s, f.Name);
    if (!present.IsEmptyOrNull() && present.AsString() == v.AsString()) continue;
    SetField(s, f.Name, v);
  }
  return s;
}

bool TGIS_LayerVector::fileToRevertFrom() const {
  const double age = Path.empty() ? -1 : GisFileAge(Path);
  if (age < 0 && OpenTime == 0) return false;
  if (age != OpenTime) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, "; the file changed since it was read");
  checkReadFiles();
  return true;
}

void TGIS_LayerVector::revertFromFile(int32_t uid, bool inFile, TGIS_LayerVector& file) {
  dropLeftReadFiles();
  // A layer read through a source of its own reads it again: the source
  // has no date to compare (files in memory), the disk may not hold the
  // file at all.
  const bool fromSource = FileSource && FileSource != cc::files::DiskFiles() && !Path.empty();
  if (uid < 1 || !inFile || (!fromSource && !fileToRevertFrom())) {
    dropStoreCopy(uid);
    return;
  }
  file.FileSource = FileSource;
  file.Path = Path;
  file.UseConfig = false;
  file.CodePage = CodePage;
  file.setOutCodePage(getOutCodePage());
  file.Open();
  if (const TGIS_Shape* s = file.GetShape(uid)) restoreStoreCopy(uid, *s, file);
  else dropStoreCopy(uid);
}

void TGIS_LayerVector::RevertShapes() {
  for (int32_t i = int32_t(Store_.size()) - 1; i >= 0; --i)
    if (i < int32_t(Store_.size())) dropStoreCopy(Store_[size_t(i)]->getUid());
  Store_.clear();
  Values_.Clear();
  Candidates_.clear();
  CandidateHead_ = 0;
  Current_ = nullptr;
  RawCurrent_ = nullptr;
  CursorPos_ = -1;
  GisStoreTrim();
}

void TGIS_LayerVector::RevertAll() {
  RevertShapes();
  for (int32_t i = int32_t(Fields_.size()) - 1; i >= 0; --i) {
    TGIS_FieldInfo& f = Fields_[size_t(i)];
    if (f.Saved) {
      f.Name = f.NewName;
      f.Width = f.NewWidth;
      f.Decimal = f.NewDecimal;
      f.Deleted = false;
    } else {
      Fields_.erase(Fields_.begin() + i);
    }
  }
  dropCaches();
  IsModified = false;
}

void TGIS_LayerVector::Deselect(int32_t uid) {
  TGIS_Shape* s = GetShape(uid);
  if (!s) return;
  s->setSelected(false);
  s->Invalidate(!getDirectMode());
}

void TGIS_LayerVector::DeselectAll() {
  for (size_t i = Store_.size(); i-- > 0;) {
    TGIS_Shape* s = Store_[i].get();
    if (!s->getSelected()) continue;
    s->setSelected(false);
    s->Invalidate(!getDirectMode());
  }
}

bool TGIS_LayerVector::HasSelectedShapes() const {
  return std::any_of(Store_.begin(), Store_.end(), [](const auto& s) { return s->getSelected(); });
}

// ============================================================ R-tree

void TGIS_LayerVector::setUseRTree(bool use) {
  if (use == bool(RTree_)) {
    UseRTree_ = use;
    return;
  }
  UseRTree_ = false;
  if (!use) {
    RTree_.reset();
    return;
  }
  // The scope, the modified flag and the busy state are put back whatever
  // happens.
  struct Restore {
    TGIS_LayerVector* l;
    std::string scope = l->Scope;
    TGIS_Extent scopeExtent = l->ScopeExtent;
    bool modified = l->IsModified;
    bool busy = l->Viewer != nullptr;
    ~Restore() {
      l->Scope = scope;
      l->ScopeExtent = scopeExtent;
      l->IsModified = modified;
      if (busy && l->Viewer) l->Viewer->BusyRelease(l);
    }
  } restore{this};
  if (restore.busy) Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_RTREE, {Name}));
  try {
    const std::string path = rtreePath();
    try {
      RTree_ = std::make_unique<TGIS_RTree>(path);
    } catch (const EGIS_Exception&) {
      // A file too short to hold the header and the root page, or one not
      // started by the index's magic, is no index (a crash between its
      // creation and its first commit leaves one): it would fail every
      // opening, so it is removed once and the index built again. Any
      // other file might be valid and is left alone.
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (ec) throw;
      bool unfinished = size < 2 * 512;
      if (!unfinished) {
        int32_t magic = 0;
        std::ifstream f(path, std::ios::binary);
        unfinished = f.read(reinterpret_cast<char*>(&magic), sizeof magic) && magic != GIS_RTREE_MAGIC;
      }
      if (!unfinished || !std::filesystem::remove(path, ec) || ec) throw;
      RTree_ = std::make_unique<TGIS_RTree>(path);
    }
    UseRTree_ = true;
    // An index older than the layer's file maps shapes that may have moved
    // or gone since: it is built again.
    if (!RTree_->getIsMemory() && !RTree_->IsEmpty() && OpenTime > RTree_->getDate()) {
      if (RTree_->getReadOnly()) throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, RTree_->getPath(), EACCES);
      RTree_->Clear();
    }
    bool complete = true;
    if (RTree_->IsEmpty()) {
      complete = buildRTree();
    } else {
      // Edits since the index was committed.
      const int32_t total = int32_t(Store_.size()) - 1;
      for (size_t i = 0; i < Store_.size() && complete; ++i) {
        Store_[i]->UpdateIndex();
        if (i % 100 == 0 && Viewer) {
          bool abort = false;
          Viewer->BusyShake(this, int32_t(i), total, abort);
          complete = !abort;
        }
      }
    }
    // A build that found the index read-only has let it go already.
    if (!complete || !RTree_) {
      // Left uncommitted: the file reads as unfinished and is built again
      // on the next use.
      UseRTree_ = false;
      RTree_.reset();
      return;
    }
    RTree_->Commit(true);
  } catch (...) {
    // A layer without a working index still works.
    UseRTree_ = false;
    RTree_.reset();
  }
}

bool TGIS_LayerVector::buildRTree() {
  // Every shape goes in: the scope filters searches, not the index.
  Scope.clear();
  ScopeExtent = GisNoWorld();
  const int32_t total = Viewer ? GetLastUid() : 1;
  int32_t count = 0;
  // Built in one go: the entries are packed when the walk ends.
  RTree_->BeginBulk();
  for (MoveFirst(GisWholeWorld(), "", true); !Eof(); MoveNext()) {
    TGIS_Shape* s = Shape();
    if (!s || s->getIsEmpty()) continue;
    s->AddToIndex();
    if (count++ % 100 == 0 && Viewer) {
      bool abort = false;
      Viewer->BusyShake(this, s->getUid(), total, abort);
      if (abort) return false;
    }
  }
  // A shape that found the index read-only let it go.
  if (RTree_) RTree_->EndBulk();
  return true;
}

std::string TGIS_LayerVector::rtreePath() const {
  // A layer whose files are held in memory has no place on the disk for
  // an index: the name beside its path may be anyone's file. Its index is
  // kept in memory.
  return filesInMemory() ? std::string() : getPathRTree();
}

void TGIS_LayerVector::renewRTree() {
  const bool use = UseRTree_;
  UseRTree_ = false;
  RTree_.reset();
  const std::string path = rtreePath();
  if (!path.empty()) ::unlink(path.c_str());
  if (use) setUseRTree(true);
}

// ============================================================ cursor

void TGIS_LayerVector::advanceStoreCursor() {
  for (;;) {
    if (eofInternal()) {
      Current_ = nullptr;
      return;
    }
    TGIS_Shape* s = Store_[size_t(CursorPos_)].get();
    if (s->getAdded()) {
      Current_ = s;
      return;
    }
    ++CursorPos_;
  }
}

void TGIS_LayerVector::moveFirstInternal(const TGIS_Extent& extent, const std::string& query,
                                         const TGIS_Shape* relationShape,
                                         const std::string& pattern, bool skipDeleted) {
  JoinLastUid_ = -1;
  JoinPrimaryId_ = -2;
  BindingBase_ = -1;

  TGIS_Extent e = extent;
  if (!GisIsNoWorld(ScopeExtent)) e = GisCommonExtent(e, ScopeExtent);
  double pad = std::max(e.XMax - e.XMin, e.YMax - e.YMin) / 1e10;
  if (!(pad > 0) || !std::isfinite(pad)) pad = 1e-10;
  if (!GisIsWholeWorld(e)) e = {e.XMin - pad, e.YMin - pad, e.XMax + pad, e.YMax + pad};
  CursorExtent_ = e;

  if (Scope.empty()) CursorQuery_ = query;
  else if (query.empty()) CursorQuery_ = Scope;
  else CursorQuery_ = "(" + Scope + ") AND (" + query + ")";
  SkipDeleted_ = skipDeleted;
  QueryOk_ = false;
  if (!CursorQuery_.empty()) {
    Query_.Prepare(CursorQuery_);
    QueryOk_ = true;
  }
  // The relation shape is copied before anything else moves: it may be this
  // layer's current shape, which the cursor reuses for other records.
  std::unique_ptr<TGIS_Shape> relation = relationShape ? relationShape->CreateCopy() : nullptr;
  RelationEngine_.reset();
  RelationShape_ = std::move(relation);
  RelationPattern_ = pattern;
  if (RelationShape_) {
    RelationEngine_ = std::make_unique<TGIS_Topology>();
    RelationEngine_->RelatePrepare(RelationShape_.get());
  }
  CursorPos_ = 0;
  advanceStoreCursor();
}

void TGIS_LayerVector::moveNextInternal() {
  ++CursorPos_;
  if (eofInternal()) Current_ = nullptr;
  else Current_ = Store_[size_t(CursorPos_)].get();
}

bool TGIS_LayerVector::eofInternal() const {
  return Store_.empty() || CursorPos_ >= int32_t(Store_.size());
}

TGIS_Shape* TGIS_LayerVector::shapeInternal() const {
  if (Current_) return Current_;
  if (CursorPos_ >= 0 && !eofInternal()) return Store_[size_t(CursorPos_)].get();
  return nullptr;
}

bool TGIS_LayerVector::isVisible(const TGIS_Shape* shape, const TGIS_Extent& extent) const {
  if (!shape) return false;
  // A shape without geometry (a record that holds only values) meets no
  // window; a walk without one (the whole world: a save, an export, a
  // dump) passes it, so its values are never dropped.
  if (shape->getIsEmpty()) return GisIsWholeWorld(extent);
  // The window applies with or without a viewer, so a batch search and the
  // index path agree.
  const TGIS_Extent b = shape->getProjectedExtent();
  if (extent.XMin > extent.XMax || extent.YMin > extent.YMax) return false;
  if (b.XMax < extent.XMin || b.XMin > extent.XMax || b.YMax < extent.YMin || b.YMin > extent.YMax)
    return false;
  // While the viewer paints, a shape smaller on screen than its smart size
  // is passed over; selected shapes and points always show.
  if (!Viewer || !Viewer->getInPaint() || shape->getSelected()) return true;
  if (shape->getShapeType() == gisShapeTypePoint) return true;
  const int32_t smart = shape->getSmartSize();
  if (smart == 0) return true;
  return ((b.XMax - b.XMin) + (b.YMax - b.YMin)) * Viewer->Zoom > Viewer->TwipsToPixels(smart);
}

bool TGIS_LayerVector::searchPasses(TGIS_Shape* shape) {
  if (SkipDeleted_ && shape->getDeleted()) return false;
  return isInScope(shape);
}

bool TGIS_LayerVector::isInRelation(const TGIS_Shape* shape) {
  if (!RelationShape_) return true;
  return shape && RelationEngine_->Relate(RelationShape_.get(), shape, RelationPattern_);
}

bool TGIS_LayerVector::isInScope(TGIS_Shape* shape) {
  if (!isVisible(shape, CursorExtent_)) return false;
  if (QueryOk_ &&
      !Query_.ParseAsBoolean(
          shape,
          [this](TObject* o, int32_t id) { return getBindedField(static_cast<TGIS_Shape*>(o), id); },
          [this](const std::string& n) { return bindField(n); }, false))
    return false;
  return isInRelation(shape);
}

void TGIS_LayerVector::MoveFirst(const TGIS_Extent& extent, const std::string& query,
                                 const TGIS_Shape* relationShape, const std::string& pattern,
                                 bool skipDeleted) {
  RawCurrent_ = nullptr;
  moveFirstInternal(extent, query, relationShape, pattern, skipDeleted);
  if (hasRawRecords()) {
    // The store cursor stands on the first Added shape, for after the
    // records.
    RawDone_ = false;
    RawSteps_ = 0;
    rawRewind();
  } else {
    CursorPos_ = -1;
    Current_ = nullptr;
  }
  MoveNext();
}

TGIS_Shape* TGIS_LayerVector::nextRawOrAdded() {
  while (!RawDone_) {
    TGIS_Shape* record = nullptr;
    if (!rawNext(record)) {
      RawDone_ = true;
      break;
    }
    ++RawSteps_;
    // A null record is passed over; an edited record is the store's copy.
    if (record) return getEdited(record);
  }
  // Only Added shapes: edited records came with the records.
  while (!eofInternal()) {
    TGIS_Shape* s = shapeInternal();
    moveNextInternal();
    if (s && s->getAdded()) return s;
  }
  return nullptr;
}

void TGIS_LayerVector::MoveNext() {
  if (hasRawRecords()) {
    RawCurrent_ = nullptr;
    for (TGIS_Shape* s = nextRawOrAdded(); s; s = nextRawOrAdded()) {
      if (searchPasses(s)) {
        RawCurrent_ = s;
        return;
      }
    }
    return;
  }
  for (;;) {
    moveNextInternal();
    if (Eof()) return;
    if (searchPasses(Shape())) return;
  }
}

TGIS_Shape* TGIS_LayerVector::FindFirst(const TGIS_Extent& extent, const std::string& query,
                                        const TGIS_Shape* relationShape,
                                        const std::string& pattern, bool skipDeleted) {
  moveFirstInternal(extent, query, relationShape, pattern, skipDeleted);
  IndexExtent_ = unprojectExtent(CursorExtent_);
  IndexSearch_ = false;
  if (!GisIsWholeWorld(extent) && !GisIsNoWorld(extent) && RTree_ && UseRTree_)
    // The window is in the viewer's units, the layer's extent in its own.
    IndexSearch_ = GisExtentArea(IndexExtent_) < GisExtentArea(Extent) / 16;
  if (IndexSearch_) {
    for (int32_t uid = RTree_->FindFirst(IndexExtent_); uid >= 0; uid = RTree_->FindNext()) {
      TGIS_Shape* s = GetShape(uid);
      if (!s || !searchPasses(s)) continue;
      Current_ = s;
      if (hasRawRecords()) RawCurrent_ = s;
      return s;
    }
    Current_ = RawCurrent_ = nullptr;
    return nullptr;
  }
  // The relation shape was copied above; the copy serves the scan too.
  MoveFirst(extent, query, RelationShape_.get(), pattern, skipDeleted);
  return Eof() ? nullptr : Shape();
}

TGIS_Shape* TGIS_LayerVector::FindNext() {
  if (IndexSearch_) {
    for (int32_t uid = RTree_->FindNext(); uid >= 0; uid = RTree_->FindNext()) {
      TGIS_Shape* s = GetShape(uid);
      if (!s || !searchPasses(s)) continue;
      Current_ = s;
      if (hasRawRecords()) RawCurrent_ = s;
      return s;
    }
    Current_ = RawCurrent_ = nullptr;
    return nullptr;
  }
  MoveNext();
  return Eof() ? nullptr : Shape();
}

// ============================================================ fields

namespace {

// Up to this many fields a name is looked for by comparing every field's
// (most formats' own fields: a layer that opens then builds no index).
constexpr int32_t kFieldsComparedInPlace = 16;

inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Equal once both are in upper case (GisUpperCase: the ASCII letters).
bool sameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

// Whether s is name itself, else the same text (a walk over getFields
// passes the field's own name: no need to compare its bytes).
inline bool sameName(const std::string& s, const std::string& name) { return &s == &name || s == name; }

}  // namespace

void TGIS_LayerVector::dropCaches() {
  NameCache_.clear();
  StoredNameCache_.clear();
  LastFound_ = LastFoundStored_ = -1;
  Query_.RePrepare();
}

TGIS_FieldInfo* TGIS_LayerVector::FieldInfo(int32_t index) {
  if (index < 0 || index >= int32_t(Fields_.size())) return nullptr;
  return &Fields_[size_t(index)];
}

int32_t TGIS_LayerVector::FindField(const std::string& name) const {
  if (Fields_.empty()) {
    NameCache_.clear();
    return -1;
  }
  const int32_t n = int32_t(Fields_.size());
  // A walk over the fields in order (a dump, an export, a record's values)
  // asks for the one after the last found: its exact name needs no lookup.
  if (LastFound_ >= 0 && LastFound_ + 1 < n && sameName(Fields_[size_t(LastFound_ + 1)].Name, name))
    return ++LastFound_;
  // The walk of the next shape starts again at the first field, the first
  // of its name whatever the case.
  if (LastFound_ + 1 == n && sameName(Fields_[0].Name, name)) return LastFound_ = 0;
  // A few fields are compared in place, the first of the name whatever
  // the case (as the cache finds it): a cache of nodes cost every layer
  // that opens an allocation a field.
  if (NameCache_.empty() && n <= kFieldsComparedInPlace) {
    for (int32_t i = 0; i < n; ++i)
      if (sameAsciiNoCase(Fields_[size_t(i)].Name, name)) return LastFound_ = i;
    return LastFound_ = -1;
  }
  // The first field of a name whatever the case wins (an emplace keeps
  // the one there).
  if (NameCache_.empty())
    for (int32_t i = 0; i < n; ++i) NameCache_.emplace(GisUpperCase(Fields_[size_t(i)].Name), i);
  // The keys are compared byte by byte: a name folded once (not at every
  // node of the search, which made wide layers' lookups several times
  // dearer), on the stack when it is short.
  std::map<std::string, int32_t, std::less<>>::const_iterator it;
  if (name.size() <= 64) {
    char upper[64];
    for (size_t i = 0; i < name.size(); ++i) upper[i] = asciiUpper(name[i]);
    it = NameCache_.find(std::string_view(upper, name.size()));
  } else {
    it = NameCache_.find(GisUpperCase(name));
  }
  LastFound_ = it == NameCache_.end() ? -1 : it->second;
  return LastFound_;
}

int32_t TGIS_LayerVector::FindFieldInternal(const std::string& name) const {
  if (Fields_.empty()) {
    StoredNameCache_.clear();
    return -1;
  }
  const int32_t n = int32_t(Fields_.size());
  if (LastFoundStored_ > 0 && LastFoundStored_ < n - 2 &&
      Fields_[size_t(LastFoundStored_ + 1)].NewName == name)
    return ++LastFoundStored_;
  if (StoredNameCache_.empty())
    for (int32_t i = n - 1; i >= 0; --i) StoredNameCache_[GisUpperCase(Fields_[size_t(i)].NewName)] = i;
  auto it = StoredNameCache_.find(GisUpperCase(name));
  LastFoundStored_ = it == StoredNameCache_.end() ? -1 : it->second;
  return LastFoundStored_;
}

void TGIS_LayerVector::AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                                        int32_t decimal, bool saved, int32_t binary) {
  if (FindField(name) >= 0) throw EGIS_Exception(GIS_RS_ERR_FIELDEXIST, name, 0);
  AddNewFieldInternal(name, type, width, decimal, saved, binary);
}

void TGIS_LayerVector::AddNewFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                                           int32_t decimal, bool saved, int32_t binary) {
  TGIS_FieldInfo f;
  f.Name = f.NewName = name;
  f.FieldType = type;
  f.Width = f.NewWidth = width;
  f.Decimal = f.NewDecimal = decimal;
  f.Saved = saved;
  f.Binary = binary;
  // The list starts with room for the fields a reader commonly adds on
  // opening, so that it does not grow (and move every field) several times.
  if (Fields_.capacity() == 0) Fields_.reserve(kFirstFieldsRoom);
  Fields_.push_back(std::move(f));
  // The name cache takes the new field (the first of a name wins, and the
  // new one is the last): rebuilding it per field made wide schemas
  // quadratic to open. The stored-name cache, which no add looks up, is
  // rebuilt when next asked (writers set stored names in place).
  if (!NameCache_.empty()) NameCache_.emplace(GisUpperCase(Fields_.back().Name), int32_t(Fields_.size()) - 1);
  StoredNameCache_.clear();
  LastFoundStored_ = -1;
  Query_.RePrepare();
}

void TGIS_LayerVector::AddField(const std::string& name, TGIS_FieldType type, int32_t width,
                                int32_t decimal) {
  AddFieldInternal(name, type, width, decimal, false, 0);
  IsModified = true;
}

void TGIS_LayerVector::RenameField(const std::string& name, const std::string& newName, int32_t width,
                                   int32_t decimal) {
  const int32_t i = FindField(name);
  if (i < 0) throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, name, 0);
  TGIS_FieldInfo& f = Fields_[size_t(i)];
  if (f.ReadOnly || f.Excluded) throw EGIS_Exception(GIS_RS_ERR_FIELDREADONLY, name, 0);
  if (GisUpperCase(newName) != GisUpperCase(f.Name) && FindField(newName) >= 0)
    throw EGIS_Exception(GIS_RS_ERR_FIELDEXIST, newName, 0);
  TGIS_FieldInfo& g = Fields_[size_t(i)];
  if (newName != g.Name) {
    g.Name = newName;
    IsModified = true;
  }
  if (width != g.Width) {
    g.Width = width;
    IsModified = true;
  }
  if (decimal != g.Decimal) {
    g.Decimal = decimal;
    IsModified = true;
  }
  dropCaches();
}

void TGIS_LayerVector::DeleteField(const std::string& name) {
  const int32_t i = FindField(name);
  if (i < 0) throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, name, 0);
  TGIS_FieldInfo& f = Fields_[size_t(i)];
  if (f.ReadOnly || f.Excluded) throw EGIS_Exception(GIS_RS_ERR_FIELDREADONLY, name, 0);
  f.Deleted = true;
  IsModified = true;
}

void TGIS_LayerVector::ClearFields() {
  Fields_.clear();
  Values_.Clear();
  dropCaches();
}

void TGIS_LayerVector::PrepareExportFieldNames(int32_t maxLength, bool force) {
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto taken = [this](const std::string& n, size_t self) {
    for (size_t j = 0; j < Fields_.size(); ++j)
      if (j != self && GisUpperCase(Fields_[j].ExportName) == GisUpperCase(n)) return true;
    return false;
  };
  for (size_t i = 0; i < Fields_.size(); ++i) {
    TGIS_FieldInfo& f = Fields_[i];
    std::string name;
    if (!force && f.Saved && f.Name == f.NewName) {
      name = f.Name;
    } else {
      const int32_t len = int32_t(f.Name.size());
      const int32_t c = maxLength < 5 ? std::min(len + 2, 4) : std::min(len + 2, maxLength);
      std::string cand = f.Name.substr(0, size_t(std::max(c, 0)));
      while (!cand.empty() && cand.back() == ' ') cand.pop_back();
      while (!cand.empty() && cand.front() == ' ') cand.erase(cand.begin());
      if (cand.empty()) cand = "FIELD";
      for (size_t k = 0; k < cand.size(); ++k) {
        const char ch = cand[k];
        if (k == 0 && !(isLetter(ch) || ch == '_')) cand[k] = 'F';
        else if (k > 0 && !(isLetter(ch) || (ch >= '0' && ch <= '9') || ch == '_')) cand[k] = '_';
      }
      static const char* hex = "0123456789ABCDEF";
      const std::string base2 = cand.substr(0, size_t(std::max(c - 2, 0)));
      const std::string base3 = cand.substr(0, size_t(std::max(c - 3, 0)));
      for (int32_t counter = 1; taken(cand, i); ++counter) {
        if (counter <= 254)
          cand = base2 + hex[(counter >> 4) & 15] + hex[counter & 15];
        else
          cand = base3 + hex[(counter >> 8) & 15] + hex[(counter >> 4) & 15] + hex[counter & 15];
      }
      name = cand;
    }
    if (name != f.ExportName) {
      f.ExportName = name;
      IsModified = true;
    }
  }
}

TGIS_Variant TGIS_LayerVector::getFieldInternal(int32_t, const std::string&) { return {}; }

TGIS_Variant TGIS_LayerVector::getFieldInternalAt(int32_t uid, int32_t index) {
  return getFieldInternal(uid, Fields_.at(size_t(index)).NewName);
}

TGIS_Variant TGIS_LayerVector::valueOf(const TGIS_Shape* shape, int32_t index) const {
  return Values_.Get(shape->getUid(), index);
}

TGIS_Variant TGIS_LayerVector::GetFieldEx(const TGIS_Shape* shape, const std::string& name) {
  if (!shape) return {};
  const int32_t i = FindField(name);
  if (i >= 0) {
    TGIS_Variant v = valueOf(shape, i);
    if (!v.IsEmpty()) return v;
    if (Fields_[size_t(i)].Saved) {
      try {
        return getFieldInternalAt(shape->getUid(), i);
      } catch (...) {
        return {};
      }
    }
    return {};
  }
  const std::string u = GisUpperCase(name);
  if (u == "GIS_UID") return TGIS_Variant(shape->getUid());
  if (u == "GIS_SELECTED") return TGIS_Variant(shape->getSelected());
  if (u == "GIS_HIDDEN") return TGIS_Variant(shape->getHidden());
  if (u == "GIS_AREA") return TGIS_Variant(shape->Area());
  if (u == "GIS_LENGTH") return TGIS_Variant(shape->Length());
  try {
    if (Join_ && syncJoin(shape)) return joinColumn(Join_->FieldIndex(fromJoinFieldName(name)));
  } catch (...) {
  }
  return {};
}

TGIS_Variant TGIS_LayerVector::GetField(const TGIS_Shape* shape, const std::string& name) {
  TGIS_Variant v = GetFieldEx(shape, name);
  if (v.IsEmptyOrNull()) {
    const int32_t i = FindField(name);
    if (i >= 0) return GisDefaultField(Fields_[size_t(i)].FieldType);
  }
  return v;
}

TGIS_Variant TGIS_LayerVector::GetField(int32_t uid, const std::string& name) {
  TGIS_Shape* s = (Current_ && Current_->getUid() == uid) ? Current_ : GetShape(uid);
  return s ? GetField(s, name) : TGIS_Variant();
}

bool TGIS_LayerVector::IsFieldTouched(const TGIS_Shape* shape, const std::string& name) const {
  return shape && !valueOf(shape, FindField(name)).IsEmpty();
}

void TGIS_LayerVector::SetField(TGIS_Shape* shape, const std::string& name, const TGIS_Variant& value) {
  if (!shape) throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, name, 0);
  const int32_t i = FindField(name);
  if (i < 0) {
    const std::string u = GisUpperCase(name);
    if (u == "GIS_SELECTED") return shape->setSelected(value.AsBoolean());
    if (u == "GIS_HIDDEN") return shape->setHidden(value.AsBoolean());
    throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, name, 0);
  }
  setFieldValue(*shape, i, name, value);
}

void TGIS_LayerVector::SetFieldAt(TGIS_Shape* shape, int32_t index, const TGIS_Variant& value) {
  if (index < 0 || size_t(index) >= Fields_.size())
    throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, std::to_string(index), 0);
  if (!shape) throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, Fields_[size_t(index)].Name, 0);
  setFieldValue(*shape, index, Fields_[size_t(index)].Name, value);
}

void TGIS_LayerVector::setFieldValue(TGIS_Shape& shape, int32_t i, const std::string& name,
                                     const TGIS_Variant& value) {
  TGIS_FieldInfo& f = Fields_[size_t(i)];
  if (f.Excluded || f.ReadOnly) throw EGIS_Exception(GIS_RS_ERR_FIELDREADONLY, name, 0);
  if (watchValues_) valueChanging(shape);

  // An empty value or text is stored as Null; a value kept as it came is
  // written from the caller's variant (no copy).
  const TGIS_Variant* out = &value;
  TGIS_Variant stored;
  if (value.IsEmpty() || (value.IsString() && value.StringView().empty())) {
    stored = TGIS_Variant::Null();
    out = &stored;
  } else if (!value.IsNull()) {
    const TGIS_Variant& v = value;
    out = &stored;
    switch (f.FieldType) {
      case gisFieldTypeString: {
        const size_t n = v.IsString() ? v.StringView().size() : v.AsString().size();
        if (int32_t(n) > f.Width) f.Width = int32_t(n);
        out = &v;
        break;
      }
      case gisFieldTypeNumber:
      case gisFieldTypeFloat: {
        // An integer text for a field without decimals keeps every digit
        // (a double holds about 15 of them).
        if (f.FieldType == gisFieldTypeNumber && f.Decimal <= 0 && v.IsString()) {
          std::string t = v.AsString();
          const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
          t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
          if (!t.empty() && t[0] == '+') t.erase(0, 1);
          int64_t n = 0;
          const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
          if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) {
            if (n > 2147483647 || n < -2147483647) stored = TGIS_Variant(n);
            else stored = TGIS_Variant(int32_t(n));
            break;
          }
        }
        // A decimal text of more digits than a double keeps stays the
        // text (an exact decimal column takes it whole); so does a 64-bit
        // integer of that many digits set on a field with decimals.
        if (v.IsString() || (f.FieldType == gisFieldTypeFloat && v.IsOrdinal())) {
          std::string canonical;
          if (cc::DecimalNeedsText(v.IsString() ? v.AsString() : std::to_string(v.AsInt64()), canonical)) {
            stored = TGIS_Variant(canonical);
            break;
          }
        }
        // An integer past 2^53 (which a double would round) on a number
        // field with decimals is kept as it is: the field is a decimal of
        // its width (a dbf N column, an exact NUMERIC), which holds it
        // whole, and the saves write an integer so (a column of doubles
        // takes it as it takes any integer). Nearer integers are the same
        // as doubles and stay doubles.
        if (f.FieldType == gisFieldTypeNumber && v.IsOrdinal()) {
          constexpr int64_t kExactInDouble = int64_t(1) << 53;
          const int64_t n = v.AsInt64();
          if (n > kExactInDouble || n < -kExactInDouble) {
            stored = TGIS_Variant(n);
            break;
          }
        }
        // A text that is no number fails as a value that cannot be read
        // as one does (one exception, not one caught and another raised).
        double d = 0;
        bool read = true;
        try {
          if (v.IsString()) read = GisTryStrToFloat(v.AsString(), '.', d);
          else d = v.AsDouble();
        } catch (...) {
          read = false;
        }
        if (!read) throw EGIS_Exception(GIS_RS_ERR_WRONGFLOAT, v.AsString(), 0);
        if (f.FieldType == gisFieldTypeFloat || f.Decimal > 0) {
          stored = TGIS_Variant(d);
        } else {
          // Range checked before converting: a double beyond int64 has no
          // integer value. An integer is taken as it is (the greatest
          // int64 rounds to 2^63 as a double).
          int64_t n = 0;
          if (v.IsOrdinal()) {
            n = v.AsInt64();
          } else {
            const double r = std::nearbyint(d);
            // -2^63 is an int64, 2^63 is not.
            if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
              throw EGIS_Exception(GIS_RS_ERR_WRONGFLOAT, v.AsString(), 0);
            n = int64_t(r);
          }
          if (n > 2147483647 || n < -2147483647) stored = TGIS_Variant(n);
          else stored = TGIS_Variant(int32_t(n));
        }
        break;
      }
      case gisFieldTypeBoolean: {
        if (v.IsString()) {
          const std::string s = v.AsString();
          const char c = s.empty() ? ' ' : GisUpperCase(s.substr(0, 1))[0];
          if (c == '0' || c == 'F' || c == 'N') stored = TGIS_Variant(false);
          else if (c == '1' || c == 'T' || c == 'Y') stored = TGIS_Variant(true);
          else throw EGIS_Exception(GIS_RS_ERR_WRONGBOOLEAN, s, 0);
        } else {
          try {
            stored = TGIS_Variant(v.AsBoolean());
          } catch (...) {
            throw EGIS_Exception(GIS_RS_ERR_WRONGBOOLEAN, v.AsString(), 0);
          }
        }
        break;
      }
      case gisFieldTypeDate: {
        if (v.IsString()) {
          // Date text as the engine writes it ("YYYY-MM-DD", with a time of
          // day "HH:MM[:SS]" after a blank or a 'T'), a time of day alone,
          // or the date-time number itself.
          const std::string text = v.AsString();
          double d = 0;
          if (!GisIsoStrToDateTime(text, d) && !GisIsoStrToTime(text, d) &&
              !GisTryStrToFloat(text, '.', d))
            throw EGIS_Exception(GIS_RS_ERR_WRONGDATE, text, 0);
          stored = TGIS_Variant::Date(d);
        } else {
          out = &v;
        }
        break;
      }
    }
  }
  Values_.Set(shape.getUid(), i, *out);
  IsModified = true;
}

// ============================================================ binding

int32_t GisVirtualFieldId(const std::string& _name) {
  // The names the layer binds to its shapes' own values ahead of any field.
  static const struct {
    const char* name;
    int32_t id;
  } kVirtual[] = {{"GIS_UID", GIS_FIELD_ID_UID},
                  {"GIS_SELECTED", GIS_FIELD_ID_SELECTED},
                  {"GIS_HIDDEN", GIS_FIELD_ID_HIDDEN},
                  {"GIS_AREA", GIS_FIELD_ID_AREA},
                  {"GIS_LENGTH", GIS_FIELD_ID_LENGTH}};
  const std::string u = GisUpperCase(_name);
  for (const auto& v : kVirtual)
    if (u == v.name) return v.id;
  return -1;
}

int32_t TGIS_LayerVector::bindField(const std::string& name) {
  if (BindingBase_ < 0)
    BindingBase_ = Fields_.empty() ? 0 : std::max(0, bindFieldInternal(Fields_[0].NewName));
  const int32_t virtualId = GisVirtualFieldId(name);
  if (virtualId >= 0) return virtualId;
  int32_t id = bindFieldInternal(name);
  if (id < 0) id = FindField(name);
  if (id >= 0) return id;
  if (Join_) {
    const int32_t c = Join_->FieldIndex(fromJoinFieldName(name));
    if (c >= 0) return GIS_FIELD_ID_JOIN + c;
  }
  return -1;
}

TGIS_Variant TGIS_LayerVector::getBindedField(const TGIS_Shape* shape, int32_t id) {
  if (id < 0 || !shape) return {};
  switch (id) {
    case GIS_FIELD_ID_UID: return TGIS_Variant(shape->getUid());
    case GIS_FIELD_ID_SELECTED: return TGIS_Variant(shape->getSelected());
    case GIS_FIELD_ID_HIDDEN: return TGIS_Variant(shape->getHidden());
    case GIS_FIELD_ID_AREA: return TGIS_Variant(shape->Area());
    case GIS_FIELD_ID_LENGTH: return TGIS_Variant(shape->Length());
    default: break;
  }
  if (id < GIS_FIELD_ID_JOIN) {
    // A value edited in memory wins (none to look for in a layer only read).
    if (!Values_.Empty()) {
      TGIS_Variant v = valueOf(shape, id - std::max(BindingBase_, 0));
      if (!v.IsEmpty()) return v;
    }
    try {
      return getBindedFieldInternal(shape, id);
    } catch (...) {
      return {};
    }
  }
  try {
    if (Join_ && syncJoin(shape)) return joinColumn(id - GIS_FIELD_ID_JOIN);
  } catch (...) {
  }
  return {};
}

// ============================================================ join

void TGIS_LayerVector::setJoin(std::unique_ptr<cc::db::DbCursor> table) {
  JoinADO_.reset();
  JoinDB_ = nullptr;
  Join_ = std::move(table);
  JoinActive_ = bool(Join_);
  JoinRestart_ = true;
  JoinLastUid_ = -1;
  JoinForeignColumn_ = -1;
}

void TGIS_LayerVector::setJoinADO(std::shared_ptr<cc::ado::Recordset> recordset) {
  auto dataset = JoinDB_;
  setJoin(dataset ? cc::dbx::QueryCursor(dataset) : recordset ? cc::ado::RecordsetCursor(recordset) : nullptr);
  JoinADO_ = std::move(recordset);
  JoinDB_ = dataset;
}

void TGIS_LayerVector::setJoinDB(cc::dbx::TSQLQuery* dataset) {
  auto recordset = JoinADO_;
  setJoin(dataset ? cc::dbx::QueryCursor(dataset) : recordset ? cc::ado::RecordsetCursor(recordset) : nullptr);
  JoinADO_ = std::move(recordset);
  JoinDB_ = dataset;
}

void TGIS_LayerVector::setJoinPrimary(const std::string& name) {
  JoinPrimary_ = name;
  JoinActive_ = bool(Join_);
  JoinRestart_ = true;
  JoinLastUid_ = -1;
  JoinPrimaryId_ = -2;
}

void TGIS_LayerVector::setJoinForeign(const std::string& name) {
  JoinForeign_ = name;
  JoinActive_ = bool(Join_);
  JoinRestart_ = true;
  JoinLastUid_ = -1;
  JoinForeignColumn_ = -1;
}

TGIS_Variant TGIS_LayerVector::joinColumn(int32_t column) const {
  if (!Join_ || column < 0 || Join_->Eof()) return {};
  return fromDb(Join_->Value(column));
}

bool TGIS_LayerVector::syncJoin(const TGIS_Shape* shape) {
  if (JoinLastUid_ == shape->getUid() && JoinLastUid_ >= 0)
    return !Join_->Eof() && compareKeys(JoinLastRowKey_, JoinLastKey_) == 0;
  JoinLastUid_ = shape->getUid();
  if (!JoinActive_ || !Join_) {
    JoinLastUid_ = -1;
    return false;
  }
  try {
    if (JoinForeignColumn_ < 0) JoinForeignColumn_ = Join_->FieldIndex(JoinForeign_);
    if (JoinForeignColumn_ < 0) throw EGIS_Exception(GIS_RS_ERR_ADOJOIN, JoinForeign_, 0);
    const int32_t pf = FindField(JoinPrimary_);
    const TGIS_Variant key = pf >= 0 ? GetFieldEx(shape, JoinPrimary_) : TGIS_Variant();
    auto rowKey = [&] { return fromDb(Join_->Value(JoinForeignColumn_)); };
    auto rewind = [&] {
      Join_->MoveFirst();
      JoinLastKey_ = TGIS_Variant();
      JoinLastRowKey_ = TGIS_Variant();
    };
    if (JoinRestart_) {
      JoinRestart_ = false;
      if (Join_->Eof() || compareKeys(rowKey(), key) > 0) rewind();
    }
    bool rewound = false;
    TGIS_Variant k;
    while (!Join_->Eof()) {
      k = rowKey();
      if (compareKeys(JoinLastKey_, key) > 0) {
        // The caller went back: rewind once when the table is past the key.
        if (compareKeys(k, key) > 0 && !rewound) {
          rewound = true;
          rewind();
          continue;
        }
      }
      if (compareKeys(k, key) >= 0) break;
      Join_->MoveNext();
    }
    JoinLastKey_ = key;
    JoinLastRowKey_ = Join_->Eof() ? TGIS_Variant() : k;
    return !Join_->Eof() && compareKeys(k, key) == 0;
  } catch (...) {
    JoinActive_ = false;
    return false;
  }
}

// ============================================================ whole layer

void TGIS_LayerVector::ImportStructure(TGIS_LayerVector* source) {
  if (!source || source == this) return;
  for (const TGIS_FieldInfo& f : source->Fields_) {
    if (f.Deleted || f.Excluded || FindField(f.Name) >= 0) continue;
    AddField(f.Name, f.FieldType, f.Width, f.Decimal);
  }
}

bool TGIS_LayerVector::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  TGIS_Shape* added = AddShape(&piece, false);
  if (!added) return false;
  auto* from = dynamic_cast<TGIS_LayerVector*>(source.getLayer());
  if (!from) return true;
  for (const TGIS_FieldInfo& f : from->Fields_) {
    if (f.Deleted || f.Excluded) continue;
    const TGIS_Variant v = from->GetFieldEx(&source, f.Name);
    if (!v.IsEmpty() && FindField(f.Name) >= 0) SetField(added, f.Name, v);
  }
  return true;
}

bool TGIS_LayerVector::importWalk(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                  TGIS_ShapeType shapeType, const std::string& scope, bool clip,
                                  bool lockType, const std::string& busyText) {
  const int32_t total = source->GetLastUid();
  // The source's viewer shows this layer busy. A copy from another layer
  // holds what that layer shows, so its Scope filters the walk; a layer
  // writing itself (its save) keeps every shape, so its own Scope is set
  // aside. Both are put back whatever happens.
  struct Guard {
    TGIS_LayerVector* source;
    TGIS_LayerVector* target;
    std::string scope;
    bool busy;
    ~Guard() {
      source->Scope = scope;
      if (busy && source->Viewer) source->Viewer->BusyRelease(target);
    }
  } guard{source, this, source->Scope, source->Viewer != nullptr};
  if (guard.busy) source->Viewer->BusyPrepare(this, busyText);
  if (source == this) source->Scope.clear();
  // A layer writing itself (its save) keeps every shape, also those its
  // scope extent hides from searches; a copy from another layer sees what
  // that layer's scope extent lets through.
  std::optional<TGIS_WholeScopeExtent> wholeExtent;
  if (source == this) wholeExtent.emplace(*source);

  const bool kindAsked = shapeType != gisShapeTypeUnknown;
  int32_t passed = 0;
  for (source->MoveFirst(extent, scope, true); !source->Eof(); source->MoveNext()) {
    TGIS_Shape* s = source->Shape();
    std::unique_ptr<TGIS_Shape> clipped;
    const TGIS_Shape* piece = s;
    if (clip) {
      clipped = s->GetIntersect(extent);
      // The part keeps the whole shape's uid and layer, so its values are
      // the shape's.
      if (clipped) clipped->Recreate(clipped.get(), {}, false, s->getUid(), source);
      piece = clipped.get();
    }
    // A shape without geometry has no kind: it goes wherever no kind was
    // asked for, and never fixes the kind of those that follow.
    const bool empty = piece && piece->getIsEmpty();
    const bool wanted = piece && !piece->getDeleted() &&
                        (shapeType == gisShapeTypeUnknown || piece->getShapeType() == shapeType ||
                         (empty && !kindAsked));
    if (wanted && rawWrite(*piece, *s) && lockType && shapeType == gisShapeTypeUnknown && !empty)
      shapeType = piece->getShapeType();
    if (++passed % 100 == 1) {
      bool abort = false;
      if (OnImportProgress && OnImportProgress(s->getUid(), total)) abort = true;
      if (source->Viewer) source->Viewer->BusyShake(this, s->getUid(), total, abort);
      if (abort) return false;
    }
  }
  // A walk the user stopped ended early: the copy is cancelled, not done.
  return !source->walkStoppedByUser();
}

void TGIS_LayerVector::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                   TGIS_ShapeType shapeType, const std::string& scope, bool clip) {
  if (!source) return;
  RevertAll();
  ImportStructure(source);
  struct Unmodified {
    TGIS_LayerVector* self;
    ~Unmodified() { self->IsModified = false; }
  } unmodified{this};
  if (!importWalk(source, extent, shapeType, scope, clip, false, "Saving \"" + Name + "\""))
    throw EAbort();
}

void TGIS_LayerVector::SaveData() {
  if (SubType.count(gisLayerSubTypePersistent)) return;
  // The rebuilt content (deleted shapes gone, edits become the shapes,
  // uids 1 .. n) is made aside and swapped in only when it is complete: an
  // error or an abort leaves this layer as it was, and is passed on.
  TGIS_LayerVector tmp;
  tmp.OnImportProgress = OnImportProgress;
  {
    // Every shape is saved, also those the scope and scope extent hide.
    const TGIS_WholeScopeExtent wholeExtent(*this);
    const TGIS_WholeScope wholeScope(*this);
    tmp.ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }

  TGIS_LayerVector fresh;
  fresh.ImportLayer(&tmp, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  // Both copies succeeded: take the new content; shapes now belong here.
  decltype(Store_) store;
  store.reserve(fresh.Store_.size());
  for (auto& s : fresh.Store_) {
    auto mine = GisCreateShape(s->getShapeType(), s.get(), {}, false, s->getUid(), this);
    TGIS_Shape* raw = mine.get();
    store.push_back(std::move(mine));
    raw->setAdded(true);
  }
  Store_.swap(store);
  Values_.Swap(fresh.Values_);
  Candidates_.clear();
  CandidateHead_ = 0;
  Fields_ = fresh.Fields_;
  for (auto& f : Fields_) {
    f.Saved = true;
    f.NewName = f.Name;
    f.NewWidth = f.Width;
    f.NewDecimal = f.Decimal;
  }
  dropCaches();
  Current_ = nullptr;
  CursorPos_ = -1;
  renewRTree();
  IsModified = false;
}

void TGIS_LayerVector::RecalcExtent() {
  Lock();
  struct Unlocker {
    TGIS_LayerVector* l;
    ~Unlocker() { l->Unlock(); }
  } unlocker{this};
  TGIS_Extent e = GisNoWorld();
  bool any = false;
  for (MoveFirst(GisWholeWorld(), "", true); !Eof(); MoveNext()) {
    const TGIS_Shape* s = Shape();
    if (!s || s->getIsEmpty()) continue;
    e = any ? GisMaxExtent(e, s->getExtent()) : s->getExtent();
    any = true;
  }
  if (any) setExtent(e);
}

TGIS_Shape* TGIS_LayerVector::Locate(const TGIS_Point& ptg, double precision, bool visibleOnly) {
  double distance = 0;
  int32_t part = 0;
  TGIS_Point projected;
  return LocateEx(ptg, precision, -1, distance, part, projected, visibleOnly);
}

TGIS_Shape* TGIS_LayerVector::LocateEx(const TGIS_Point& ptg, double precision, int32_t uid,
                                       double& distance, int32_t& part, TGIS_Point& projected,
                                       bool visibleOnly) {
  distance = NO_DISTANCE;
  projected = ptg;
  part = -1;
  int32_t best = -1;
  if (visibleOnly) {
    prepareParamsCache("");
    bool any = false;
    for (TGIS_ParamsSection* sec : ParamsCache) any = any || sec->getVisible();
    if (!any) return nullptr;
  }
  const double t = Viewer && Viewer->Zoom > 0 ? 3 / Viewer->Zoom : 0;
  const TGIS_Extent window{ptg.X - precision, ptg.Y - precision, ptg.X + precision, ptg.Y + precision};
  for (TGIS_Shape* s = FindFirst(window, "", true); s; s = FindNext()) {
    if (s->getUid() == uid) continue;
    if (visibleOnly && (s->getHidden() || !chooseSection(s) || !getParamsVector() ||
                        !getParamsVector()->getVisible()))
      continue;
    const bool inside = s->getShapeType() == gisShapeTypePolygon && GisIsPointInsidePolygon(ptg, s);
    const double prec = s->getShapeType() == gisShapeTypePolygon && !inside ? NO_DISTANCE : precision;
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      TGIS_Point nearest = ptg;
      const double d = s->Distance2Part(ptg, prec, p, nearest);
      double score = d;
      if (s->getShapeType() == gisShapeTypePoint || s->getShapeType() == gisShapeTypeMultiPoint)
        score = t != 0 ? d - t : d * 0.9;
      if (score <= distance) {
        distance = score;
        part = p;
        projected = nearest;
        best = s->getUid();
      }
    }
  }
  if (best >= 0 && std::fabs(precision) >= distance) return GetShape(best);
  return nullptr;
}
