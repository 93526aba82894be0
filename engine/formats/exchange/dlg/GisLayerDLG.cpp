#include "engine/formats/exchange/dlg/GisLayerDLG.h"

#include <cctype>
#include <filesystem>
#include <functional>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

const char* const kCodeFields[] = {"DLG_MAJOR1", "DLG_MINOR1", "DLG_MAJOR2",
                                   "DLG_MINOR2", "DLG_MAJOR3", "DLG_MINOR3"};

bool isOptional(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".OPT";
}

}  // namespace

struct TGIS_LayerDLG::Writer {
  TGIS_LayerVector* source = nullptr;
  std::vector<TGIS_DlgElement> elements;
};

TGIS_LayerDLG::TGIS_LayerDLG() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  SubType.insert(gisLayerSubTypeInMemory);
}

TGIS_LayerDLG::~TGIS_LayerDLG() = default;

void TGIS_LayerDLG::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  keptCodes_.clear();
  keptLinks_.clear();
  header_.clear();
  const bool optional = isOptional(Path);
  if (Path.empty()) {
    Category = "Unknown";
    FileInfo = "DLG Optional Format - " + Category;
    return;
  }
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Records are text with no signature of their own: a start that is not
  // text is no graph file at all (bad format); text that is not one reads
  // by the records' own rules.
  if (info->HasFile() && !GisIsDlgText(info->Head())) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  TGIS_BufferedFileStream stream(info->Path(), GisTakeMainFile(*info));
  // Busy while the records are read (the reading cannot be cancelled).
  TGIS_LayerBusy busy(*this, GisFormat(GIS_RS_BUSY_READ, {Name}));
  std::function<void(int64_t)> progress;
  if (busy.Active())
    progress = [&busy, size = stream.getSize()](int64_t position) { busy.Shake(position, size); };
  const TGIS_DlgFile f = GisReadDLG(stream, info->Path(), optional, progress);
  Category = f.Category;
  header_ = f.Header;
  if (FindField("DLG_TYPE") < 0) AddFieldInternal("DLG_TYPE", gisFieldTypeString, 1, 0, false, 0);
  if (FindField("DLG_DESC") < 0) AddFieldInternal("DLG_DESC", gisFieldTypeString, 1, 0, false, 0);
  for (const char* n : kCodeFields)
    if (FindField(n) < 0) AddFieldInternal(n, gisFieldTypeNumber, 10, 0, false, 0);

  TGIS_Extent extent = GisNoWorld();
  bool first = true;
  for (const TGIS_DlgElement& e : f.Elements) {
    TGIS_Shape* s = CreateShape(e.Letter == 'L' ? gisShapeTypeArc : gisShapeTypePoint);
    s->Lock(gisLockProjection);
    s->AddPart();
    for (const TGIS_Point& p : e.Points) s->AddPoint(p);
    s->Unlock();
    SetField(s, "DLG_TYPE", TGIS_Variant(std::string(1, e.Letter)));
    if (!e.CodeTail.empty() || !e.MoreCodes.empty()) keptCodes_[s->getUid()] = {e.CodeTail, e.MoreCodes};
    if (!e.Links.empty()) keptLinks_[s->getUid()] = e.Links;
    if (e.HasCodes) {
      const int32_t minor = e.CodeCount >= 2 ? e.Codes[1] : -1;
      SetField(s, "DLG_DESC", TGIS_Variant(GisDlgDescription(e.Codes[0], minor)));
      // A record of one value keeps it as the major code (so a save writes
      // it back), its minor codes empty.
      if (e.CodeCount == 1) SetField(s, kCodeFields[0], TGIS_Variant(e.Codes[0]));
      if (e.CodeCount >= 2)
        for (int32_t k = 0; k < e.CodeCount && k < 6; ++k) SetField(s, kCodeFields[k], TGIS_Variant(e.Codes[size_t(k)]));
    }
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  }
  setExtent(extent);
  FileInfo = std::string(optional ? "DLG Optional Format - " : "DLG Standard Format - ") + Category;
  // The file's date and the last uid read, for a later revert.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerDLG::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerDLG>());
}

void TGIS_LayerDLG::revertShape(int32_t uid) {
  TGIS_LayerDLG file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerDLG::SaveData() {
  // Only edits make a rewrite: the writer keeps two decimals.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerDLG::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  std::error_code ec;
  if (std::filesystem::exists(Path, ec)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

bool TGIS_LayerDLG::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc) return false;
  TGIS_DlgElement e;
  // The values up to the last one set (empty ones before it as 0): only
  // the major code set makes a record of one value.
  for (size_t k = 0; k < 6; ++k) {
    const TGIS_Variant v = writer_->source->FindField(kCodeFields[k]) >= 0
                               ? writer_->source->GetFieldEx(&source, kCodeFields[k])
                               : TGIS_Variant::Null();
    // (A code beyond 32 bits cannot be written: it keeps a value the
    // writer refuses.)
    const int64_t code = v.IsEmptyOrNull() ? 0 : v.AsInt64();
    e.Codes[k] = code > INT32_MAX || code < -INT32_MAX ? INT32_MAX : int32_t(code);
    if (!v.IsEmptyOrNull()) e.CodeCount = int32_t(k) + 1;
  }
  e.HasCodes = e.CodeCount > 0;
  // The code records an object read from a graph file kept beside its six
  // values go with it.
  const auto* dlg = dynamic_cast<const TGIS_LayerDLG*>(writer_->source);
  if (dlg) {
    if (const auto it = dlg->keptCodes_.find(source.getUid()); it != dlg->keptCodes_.end()) {
      e.CodeTail = it->second.Tail;
      e.MoreCodes = it->second.More;
    }
    // A line read keeps the nodes and areas it linked.
    if (const auto it = dlg->keptLinks_.find(source.getUid()); it != dlg->keptLinks_.end()) e.Links = it->second;
  }
  if (kind == gisShapeTypeArc) {
    e.Letter = 'L';
    // One line element per part.
    for (int32_t p = 0; p < piece.GetNumParts(); ++p) {
      TGIS_DlgElement line = e;
      for (int32_t i = 0; i < piece.GetPartSize(p); ++i) line.Points.push_back(piece.GetPoint(p, i));
      if (!line.Points.empty()) writer_->elements.push_back(std::move(line));
    }
    return true;
  }
  std::string letter;
  if (writer_->source->FindField("DLG_TYPE") >= 0) {
    const TGIS_Variant v = writer_->source->GetFieldEx(&source, "DLG_TYPE");
    if (!v.IsEmptyOrNull()) letter = v.AsString();
  }
  e.Letter = letter == "A" || letter == "a" ? 'A' : 'N';
  e.Multi = kind == gisShapeTypeMultiPoint;
  // One node or area element per point.
  for (int32_t p = 0; p < piece.GetNumParts(); ++p)
    for (int32_t i = 0; i < piece.GetPartSize(p); ++i) {
      TGIS_DlgElement point = e;
      point.Points.push_back(piece.GetPoint(p, i));
      writer_->elements.push_back(std::move(point));
    }
  return true;
}

void TGIS_LayerDLG::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                const std::string& scope, bool clip) {
  if (!source) return;
  if (!isOptional(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXTENSION, Path, 0);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  if (!importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}))) return;
  // A graph file's header and category name go with its objects.
  const auto* dlg = dynamic_cast<const TGIS_LayerDLG*>(source);
  const std::string bytes = dlg && !dlg->header_.empty()
                                ? GisWriteDLG(w.elements, Path, dlg->header_, dlg->Category)
                                : GisWriteDLG(w.elements, Path);
  GisReplaceFile(Path, bytes.data(), bytes.size(), GetBackupName(Path), true);

  RevertShapes();
  ClearFields();
  IsModified = false;
  IsOpened = false;
  Open();
}

bool GisIsDlgText(cc::ByteView head) {
  for (const uint8_t b : head)
    if (b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != '\f' && b != 0x1a) return false;
    else if (b == 0x7f) return false;
  return true;
}

void GisRegisterLayerDLG() {
  TGIS_LayerFormat f;
  f.name = "DLG";
  f.description = "Digital Line Graphs DLG";
  f.extensions = {"DLG", "OPT"};
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "";
  f.saveMasks = std::vector<std::string>{"*.OPT"};
  f.saveCaption = "Digital Line Graphs";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerDLG>();
  };
  GisLayerFormats().Register(std::move(f));
}
