#include "engine/formats/exchange/tiger/GisLayerTiger.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeLines.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

TGIS_LayerTiger::TGIS_LayerTiger() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeInMemory);
}

void TGIS_LayerTiger::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  if (Path.empty()) return;
  // The four files of the set through the open-info record, all required,
  // checked in this order before any is read; the siblings are found
  // whatever the case of their names.
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // A main file that does not start with a chain record is no chain file at
  // all: bad format, before the siblings are looked for.
  if (info->HasFile() && GisIdentifyTiger(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  const std::string base = GetPathNoExt(info->Path());
  std::string paths[4] = {info->Path(), base + ".rt2", base + ".rtc", base + ".rtz"};
  cc::files::InputFile inputs[4];
  inputs[0] = GisTakeMainFile(*info);
  const char* exts[] = {".rt1", ".rt2", ".rtc", ".rtz"};
  for (int k = 1; k < 4; ++k)
    if (!GisOpenSibling(*info, exts[k], cc::limits::MaxLayerFileBytes, paths[k], inputs[k]))
      throw EGIS_Exception(GIS_RS_ERR_FILEMAPPING, base + exts[k], ENOENT);
  TGIS_BufferedFileStream rt1(paths[0], std::move(inputs[0])), rt2(paths[1], std::move(inputs[1])),
      rtc(paths[2], std::move(inputs[2])), rtz(paths[3], std::move(inputs[3]));
  TGIS_TigerFiles files;
  files.rt1 = &rt1;
  files.rt2 = &rt2;
  files.rtc = &rtc;
  files.rtz = &rtz;
  files.path1 = paths[0];
  files.path2 = paths[1];
  files.pathC = paths[2];
  files.pathZ = paths[3];
  // The arcs are made as the chains are read and their shape points go
  // straight into them: the set keeps the values, and the end points until
  // the arcs are complete.
  SupportedShapes = {gisShapeTypeArc};
  Arcs arcs(*this);
  TGIS_TigerSet set;
  try {
    set = GisReadTiger(files, &arcs);
    arcs.Finish(set);
  } catch (...) {
    RevertShapes();
    throw;
  }
  set_ = std::move(set);
  firstUid_ = arcs.FirstUid;
  finishLoad();
  // The file's date and the last uid read, for a later revert.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerTiger::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerTiger>());
}

void TGIS_LayerTiger::revertShape(int32_t uid) {
  TGIS_LayerTiger file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

// An arc made for each chain stays empty until its points come: those of
// its run, or its two end points when it has none (Finish). A second run
// of a chain empties the arc again.
void TGIS_LayerTiger::Arcs::Chain(size_t, const TGIS_Point&, const TGIS_Point&) {
  TGIS_Shape* s = layer_.CreateShape(gisShapeTypeArc);
  if (!FirstUid) FirstUid = s->getUid();
}

TGIS_Shape* TGIS_LayerTiger::Arcs::arc(size_t chain) const {
  bool found = false;
  const int32_t pos = layer_.findStorePos(FirstUid + int32_t(chain), found);
  return found ? layer_.getStoreItem(pos) : nullptr;
}

void TGIS_LayerTiger::Arcs::BeginRun(size_t chain, const TGIS_Point& from) {
  current_ = arc(chain);
  if (!current_) return;
  current_->Lock(gisLockProjection);
  current_->Reset();
  current_->AddPart();
  current_->AddPoint(from);
}

void TGIS_LayerTiger::Arcs::Finish(const TGIS_TigerSet& set) {
  for (size_t c = 0; c < set.Count(); ++c) {
    TGIS_Shape* s = arc(c);
    if (!s || !s->getIsEmpty()) continue;
    s->Lock(gisLockProjection);
    s->AddPart();
    s->AddPoint(set.Point(c, 0));
    s->AddPoint(set.Point(c, 1));
    s->Unlock();
    s->ReleaseSlack();
  }
}

void TGIS_LayerTiger::Arcs::ShapePoint(const TGIS_Point& p) {
  if (current_) current_->AddPoint(p);
}

void TGIS_LayerTiger::Arcs::EndRun(const TGIS_Point& to) {
  if (!current_) return;
  current_->AddPoint(to);
  current_->Unlock();
  // Complete: packed, and the blocks it grew through serve the next arc.
  current_->ReleaseSlack();
  current_ = nullptr;
}

void TGIS_LayerTiger::LoadSet(TGIS_TigerSet set) {
  set_ = std::move(set);
  SupportedShapes = {gisShapeTypeArc};
  firstUid_ = 0;
  for (size_t c = 0; c < set_.Count(); ++c) {
    TGIS_Shape* s = CreateShape(gisShapeTypeArc);
    if (!firstUid_) firstUid_ = s->getUid();
    s->Lock(gisLockProjection);
    s->AddPart();
    for (size_t k = 0, n = set_.PointCount(c); k < n; ++k) s->AddPoint(set_.Point(c, k));
    s->Unlock();
    s->ReleaseSlack();
  }
  finishLoad();
}

void TGIS_LayerTiger::AddFields() {
  fields_ = GisTigerFields(set_.VersionCode);
  fieldIndex_.resize(fields_.size());
  for (size_t k = 0; k < fields_.size(); ++k) fieldIndex_[k] = uint8_t(k);
  std::sort(fieldIndex_.begin(), fieldIndex_.end(),
            [&](uint8_t a, uint8_t b) { return fields_[a].Name < fields_[b].Name; });
  ReserveFields(fields_.size());
  for (const TGIS_TigerField& f : fields_) {
    const TGIS_FieldType type = f.Type == 'S' ? gisFieldTypeString
                                : f.Type == 'N' ? gisFieldTypeNumber
                                                : gisFieldTypeBoolean;
    if (FindField(f.Name) < 0) AddFieldInternal(f.Name, type, f.Width, 0, true, 0);
  }
}

void TGIS_LayerTiger::finishLoad() {
  set_.DropPoints();  // the arcs hold them now
  AddFields();
  TGIS_Extent extent = GisNoWorld();
  for (int32_t i = 0; i < getStoreCount(); ++i) {
    const TGIS_Shape* s = getStoreItem(i);
    extent = i == 0 ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
  }
  setExtent(extent);
  FileInfo = "Census 2000 TIGER/Line (RT1)";
  IsModified = false;
}

TGIS_Variant TGIS_LayerTiger::getFieldInternal(int32_t uid, const std::string& storedName) {
  const int64_t i = int64_t(uid) - firstUid_;
  if (i < 0 || i >= int64_t(set_.Count())) return {};
  const auto at = std::lower_bound(fieldIndex_.begin(), fieldIndex_.end(), storedName,
                                   [&](uint8_t k, const std::string& name) { return fields_[k].Name < name; });
  if (at == fieldIndex_.end() || fields_[*at].Name != storedName) return {};
  const size_t k = *at;
  const std::string_view v = set_.Value(size_t(i), k);
  switch (fields_[k].Type) {
    case 'B': return TGIS_Variant(v == "1");
    case 'N': {
      int64_t n = 0;
      if (v.empty() || !GisExchangeInt(v, n)) return TGIS_Variant::Null();
      if (n > 2147483647 || n < -2147483647) return TGIS_Variant(n);
      return TGIS_Variant(int32_t(n));
    }
    default: return v.empty() ? TGIS_Variant::Null() : TGIS_Variant(std::string(v));
  }
}

cc::FormatMatch GisIdentifyTiger(cc::ByteView head) {
  if (head.size() < 5 || head[0] != '1') return cc::FormatMatch::No;
  for (size_t i = 1; i < 5; ++i)
    if (head[i] < '0' || head[i] > '9') return cc::FormatMatch::No;
  return cc::FormatMatch::Maybe;
}

void GisRegisterLayerTiger() {
  TGIS_LayerFormat f;
  f.name = "TIGER";
  f.description = "Census 2000 TIGER/Line";
  f.extensions = {"RT1"};
  f.identify = [](cc::ByteView head) { return GisIdentifyTiger(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerTiger>();
  };
  GisLayerFormats().Register(std::move(f));
}
