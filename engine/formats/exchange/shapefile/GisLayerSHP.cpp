#include "engine/formats/exchange/shapefile/GisLayerSHP.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"

namespace {

// A table column for a layer field, under its export name. A field read
// from the layer's table keeps its name as the file has it: renaming
// another program's fields would break whatever refers to them.
TGIS_DbfFieldInfo dbfFieldOf(const TGIS_FieldInfo& f) {
  TGIS_DbfFieldInfo g;
  g.Name = g.NewName = g.ExportName = f.ExportName.empty() ? f.Name : f.ExportName;
  g.KeepName = f.Saved && g.ExportName == f.Name;
  g.FieldType = f.FieldType;
  g.Width = g.NewWidth = f.Width;
  g.Decimal = g.NewDecimal = f.Decimal;
  return g;
}

// Names of the shapefile record kinds the layer does not read.
std::string kindName(int32_t code) {
  switch (code) {
    case 31: return "MultiPatch";
    default: return "";
  }
}

}  // namespace

// ============================================================ fields

bool TGIS_LayerDbfFields::AddFieldInternal(const TGIS_DbfFieldInfo& field) {
  if (field.Deleted) {
    // A name still taken after every renaming: the field keeps its place in
    // the record, the layer does not show it.
    return TGIS_DbfFieldList::AddFieldInternal(field);
  }
  if (FindFieldInternal(field.Name) >= 0 || layer_->FindField(field.Name) >= 0) return false;
  if (!TGIS_DbfFieldList::AddFieldInternal(field)) return false;
  layer_->AddFieldInternal(field.Name, field.FieldType, field.Width, field.Decimal, true, 0);
  return true;
}

int32_t GisDbfCodePageFor(const cc::files::OpenInfo& info, uint8_t languageDriver,
                          int32_t layerCodePage, bool* named) {
  if (named) *named = false;
  std::string path, text;
  if (GisReadSibling(info, ".cpg", cc::limits::MaxSidecarBytes, path, text))
    if (const int32_t cp = GisDbfCodePageNamed(text); cp > 0) {
      if (named) *named = true;
      return cp;
    }
  if (const int32_t cp = GisDbfCodePageOfLanguageDriver(languageDriver); cp > 0) return cp;
  return layerCodePage > 0 ? layerCodePage : 1252;
}

// ============================================================ layer

TGIS_LayerSHP::TGIS_LayerSHP() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  point_ = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
  multiPoint_ = GisCreateShape(gisShapeTypeMultiPoint, nullptr, {}, false, -1, nullptr);
  arc_ = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
  polygon_ = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, -1, nullptr);
}

// The files a save or an export writes, under their temporary names, and
// where the records' values come from.
struct TGIS_LayerSHP::Writer {
  Writer(const std::string& shpPath, const std::string& shxPath, const std::string& dbfPath,
         TGIS_DbfFieldList& fields)
      : shp(shpPath, true), shx(shxPath, true), dbf(dbfPath, &fields, true) {}
  TGIS_FileSHP shp;
  TGIS_FileSHX shx;
  TGIS_FileDBF dbf;
  TGIS_LayerVector* source = nullptr;
  std::vector<std::string> names;  // the layer's name of each table column
  TGIS_ShapeType type = gisShapeTypeUnknown;  // of the first record written
  TGIS_Extent box = GisNoWorld();
  int32_t record = 1;
};

TGIS_LayerSHP::~TGIS_LayerSHP() { closeFiles(); }

void TGIS_LayerSHP::closeFiles() {
  dbf_.reset();
  dbfFields_.reset();
  shx_.reset();
  shp_.reset();
}

std::string TGIS_LayerSHP::getPathDBF() const { return GisSiblingPath(Path, getFileExtDBF()); }
std::string TGIS_LayerSHP::getPathSHX() const { return GisSiblingPath(Path, getFileExtSHX()); }

void TGIS_LayerSHP::setUp() {
  TGIS_LayerVector::setUp();
  closeFiles();
  fileUid_ = 0;
  cpgNamed_ = false;
  tableIndex_.clear();
  // A save killed half way: the old files are put back first, and what was
  // opened before that is opened afresh.
  recoverFileSet([this] { return std::vector<std::string>{Path, getPathSHX(), getPathDBF()}; });

  // Every file through the open-info record: the main file as the factory
  // opened it, the others found beside it without regard to case.
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  shp_ = std::make_unique<TGIS_FileSHP>(info->Path(), GisTakeMainFile(*info));
  shp_->ReadHeader();
  if (shp_->FileCode != 9994) GisRaiseBadFormat(info->Path());
  const TGIS_ShapeType type = GisShpCodeToShapeType(shp_->ShapeTypeCode);
  SupportedShapes.clear();
  if (type != gisShapeTypeUnknown) SupportedShapes.insert(type);
  setExtent(shp_->Extent);

  std::string path;
  cc::files::InputFile file;
  if (GisOpenSibling(*info, getFileExtSHX(), cc::limits::MaxLayerFileBytes, path, file)) {
    shx_ = std::make_unique<TGIS_FileSHX>(path, std::move(file));
    shx_->ReadHeader();
  }

  // Without a table the layer has its shapes and no fields (a save writes
  // a table beside them).
  dbfFields_ = std::make_unique<TGIS_LayerDbfFields>(this);
  if (GisOpenSibling(*info, getFileExtDBF(), cc::limits::MaxLayerFileBytes, path, file)) {
    dbf_ = std::make_unique<TGIS_FileDBF>(path, std::move(file), dbfFields_.get());
    // Texts in the code page the .cpg names, else the one the table's
    // language driver mark names, else the layer's; they reach the engine
    // in UTF-8.
    dbfFields_->CodePage =
        GisDbfCodePageFor(*info, dbf_->getLanguageDriver(), getCodePage(), &cpgNamed_);
    dbfFields_->OutCodePage = 65001;
  }
  // The table's placeholder field of a table without fields stays hidden.
  for (int32_t i = 0; i < dbfFields_->FieldCount(); ++i) {
    const TGIS_DbfFieldInfo& f = dbfFields_->FieldInfo(i);
    if (!f.Deleted || f.Name != "_DUMMY") continue;
    const int32_t k = FindFieldInternal(f.Name);
    if (k >= 0) FieldInfo(k)->Deleted = true;
  }
  prjText_.clear();
  GisReadSibling(*info, ".prj", cc::limits::MaxSidecarBytes, path, prjText_);
  // The layer's date is its main file's: an older index beside it is stale.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  FileInfo = "ArcView Shape Files (SHP)";
  // A file of a kind the layer does not read says so (its records are
  // passed over); null shapes are no kind.
  skippedKinds_.clear();
  if (type == gisShapeTypeUnknown && shp_->ShapeTypeCode != 0) noteSkipped(shp_->ShapeTypeCode);
}

void TGIS_LayerSHP::noteSkipped(int32_t code) {
  if (!skippedKinds_.insert(code).second) return;
  FileInfo = "ArcView Shape Files (SHP)\n" + getSkippedRecords();
}

std::string TGIS_LayerSHP::getSkippedRecords() const {
  std::string text;
  for (const int32_t code : skippedKinds_) {
    const std::string name = kindName(code);
    text += (text.empty() ? "" : ", ") + std::to_string(code) + (name.empty() ? "" : " (" + name + ")");
  }
  return text.empty() ? text : "Records of shape type " + text + " are not read";
}

TGIS_Shape* TGIS_LayerSHP::readShape(int32_t uid) {
  const TGIS_RecordSHP r = shp_->ReadRecord();
  const TGIS_ShpBody body = shp_->ReadOffset();
  TGIS_Shape* s = nullptr;
  switch (r.ShapeType) {
    case gisShapeTypePoint: s = point_.get(); break;
    case gisShapeTypeMultiPoint: s = multiPoint_.get(); break;
    case gisShapeTypeArc: s = arc_.get(); break;
    case gisShapeTypePolygon: s = polygon_.get(); break;
    default: {
      if (shp_->getRecordCode() != 0) {
        noteSkipped(shp_->getRecordCode());
        return nullptr;
      }
      // A null shape: a record of values only, an empty shape of the
      // file's kind (so its values are read, saved and exported).
      switch (GisShpCodeToShapeType(shp_->ShapeTypeCode)) {
        case gisShapeTypeMultiPoint: s = multiPoint_.get(); break;
        case gisShapeTypeArc: s = arc_.get(); break;
        case gisShapeTypePolygon: s = polygon_.get(); break;
        default: s = point_.get();
      }
      s->Recreate(nullptr, {}, true, uid, this);
      return s;
    }
  }
  if (!body) return nullptr;
  s->Recreate(nullptr, {body.Data, body.Size}, true, uid, this);
  return s;
}

void TGIS_LayerSHP::rawRewind() {
  fileUid_ = 0;
  // The files are read afresh.
  if (shp_) {
    shp_->FlushBuffer();
    shp_->ReadHeader();
    shp_->Seek(GIS_SHP_HEADER_SIZE, soBeginning);
  }
  if (shx_) shx_->FlushBuffer();
  if (dbf_) dbf_->FlushBuffer();
}

bool TGIS_LayerSHP::rawNext(TGIS_Shape*& shape) {
  shape = nullptr;
  if (!shp_) return false;
  const int32_t candidate = fileUid_ + 1;
  if (shx_) {
    // The index seeks for every record, so GetShape between two steps does
    // not disturb the walk.
    if (candidate > shx_->getCount()) return false;
    shx_->ReadRecord(candidate);
    shp_->Seek(shx_->getOffset(), soBeginning);
  } else if (shp_->getPosition() + 8 > shp_->getSize()) {
    return false;
  }
  fileUid_ = candidate;
  shape = readShape(candidate);
  // A row marked deleted in the table hides its shape (the walk still
  // steps over the record, so later records keep their uids).
  if (dbf_ && dbf_->IsDeleted(candidate)) shape = nullptr;
  return true;
}

bool TGIS_LayerSHP::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  if (!shp_) return true;
  if (!shx_) return false;
  if (uid > shx_->getCount()) return true;
  if (dbf_ && dbf_->IsDeleted(uid)) return true;
  shx_->ReadRecord(uid);
  shp_->Seek(shx_->getOffset(), soBeginning);
  shape = readShape(uid);
  return true;
}

TGIS_Variant TGIS_LayerSHP::getFieldInternal(int32_t uid, const std::string& storedName) {
  if (!dbf_) return {};
  return dbf_->GetField(uid, storedName, -1);
}

int32_t TGIS_LayerSHP::tableIndexOf(int32_t index) {
  const TGIS_FieldInfo* f = FieldInfo(index);
  if (!f || !dbfFields_) return -1;
  if (size_t(index) >= tableIndex_.size()) tableIndex_.resize(size_t(index) + 1, {std::string(), -1});
  std::pair<std::string, int32_t>& slot = tableIndex_[size_t(index)];
  if (slot.second < 0 || slot.first != f->NewName) {
    slot.first = f->NewName;
    slot.second = dbfFields_->FindFieldInternal(f->NewName);
  }
  return slot.second;
}

TGIS_Variant TGIS_LayerSHP::getFieldInternalAt(int32_t uid, int32_t index) {
  if (!dbf_) return {};
  const int32_t k = tableIndexOf(index);
  return k < 0 ? TGIS_Variant() : dbf_->GetField(uid, "", k);
}

TGIS_Variant TGIS_LayerSHP::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape || !dbf_) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  if (!f || !f->Saved) return {};
  const int32_t k = tableIndexOf(id);
  return k < 0 ? TGIS_Variant() : dbf_->GetField(shape->getUid(), "", k);
}

void TGIS_LayerSHP::SaveData() {
  // Only edits make a rewrite: an unmodified layer keeps its files, bytes
  // and times.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerSHP::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  PrepareExportFieldNames(11, false);
  const std::string shpPath = Path;
  const std::string dbfPath = GetPathNoExt(Path) + getFileExtDBF();
  if (GisFileExists(shpPath)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, shpPath, 0);
  if (GisFileExists(dbfPath)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, dbfPath, 0);
  {
    TGIS_FileSHP shp(shpPath, true);
    shp.Extent = extent;
    shp.ShapeTypeCode = TGIS_FileSHPInternal::ShapeTypeToInt(type);
    shp.WriteHeader();
  }
  TGIS_DbfFieldList fields;
  for (const TGIS_FieldInfo& f : getFields()) {
    if (f.Deleted || f.Excluded) continue;
    fields.AddFieldInternal(dbfFieldOf(f));
  }
  TGIS_FileDBF dbf(dbfPath, &fields, true);
  dbf.WriteHeader();
  dbf.WriteStructure();
  dbf.WriteHeader();
}

bool TGIS_LayerSHP::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  if (TGIS_FileSHPInternal::ShapeTypeToInt(piece.getShapeType()) == 0) return false;
  Writer& w = *writer_;
  TGIS_RecordSHP r;
  r.RecordNumber = w.record;
  if (piece.getIsEmpty()) {
    // A shape without geometry is a null shape: its values are kept; it
    // neither sets the file's kind nor widens its box.
    r.ShapeType = gisShapeTypeNull;
    r.ContentLength = 2;
    w.shx.WriteRecord(w.shp.getPosition(), r);
    w.shp.WriteRecord(r);
  } else {
    const TGIS_Extent e = piece.getExtent();
    w.box = w.type == gisShapeTypeUnknown ? e : GisMaxExtent(w.box, e);
    if (w.type == gisShapeTypeUnknown) w.type = piece.getShapeType();
    r.ShapeType = piece.getShapeType();
    r.ContentLength = int32_t((piece.GeometrySize() + 4) / 2);
    w.shx.WriteRecord(w.shp.getPosition(), r);
    w.shp.WriteRecord(r);
    w.shp.WriteGeometry(piece);
  }
  // The whole source shape's values, also for a clipped piece.
  w.dbf.AddRecord([&](int32_t i) {
    TGIS_Variant v = w.source->GetFieldEx(&source, w.names.at(size_t(i)));
    return v.IsEmpty() ? TGIS_Variant::Null() : v;
  });
  ++w.record;
  return true;
}

void TGIS_LayerSHP::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (!source) return;
  ImportStructure(source);
  PrepareExportFieldNames(11, false);

  const std::string shpPath = Path;
  const std::string shxPath = shp_ ? getPathSHX() : GetPathNoExt(Path) + getFileExtSHX();
  const std::string dbfPath = shp_ ? getPathDBF() : GetPathNoExt(Path) + getFileExtDBF();
  const std::unique_ptr<cc::files::FileSetReplace> set = GisBeginFileSet({shpPath, shxPath, dbfPath});

  // The table's fields: the layer's visible fields under their export names;
  // values come from the source by the layer's names.
  TGIS_DbfFieldList outFields;
  bool cpgNamed = cpgNamed_;
  outFields.CodePage = dbf_ ? dbfFields_->CodePage
                            : GisDbfCodePageFor(cc::files::OpenInfo(Path, 0), 0, getCodePage(), &cpgNamed);
  outFields.OutCodePage = 65001;
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& f : getFields()) {
    if (f.Deleted || f.Excluded) continue;
    if (outFields.AddFieldInternal(dbfFieldOf(f))) names.push_back(f.Name);
  }

  // A text whose letters the table's code page does not hold turns the
  // whole table to UTF-8 (the walk is done again), so that no letter is
  // lost; a .cpg naming UTF-8 then tells other programs.
  bool done = false, toUtf8 = false;
  for (;;) {
    const ImportState<Writer> state(writer_, set->TemporaryPath(0), set->TemporaryPath(1),
                                    set->TemporaryPath(2), outFields);
    Writer& w = *state;
    w.source = source;
    w.names = names;
    w.shp.Extent = w.shx.Extent = GisNoWorld();
    w.shp.WriteHeader();
    w.shx.WriteHeader();
    if (dbf_) w.dbf.CopyHeaderTail(*dbf_);
    // Other programs learn the texts' code page from the language driver
    // mark where no .cpg names it. No mark names UTF-8: a table turned to
    // it carries none, as OGR writes it.
    if (toUtf8)
      w.dbf.setLanguageDriver(0);
    else if (!cpgNamed && w.dbf.getLanguageDriver() == 0)
      w.dbf.setLanguageDriver(GisDbfLanguageDriverOfCodePage(outFields.CodePage));
    w.dbf.WriteHeader();
    w.dbf.WriteStructure();

    // A shapefile holds one type: with none asked for, the first record's.
    done = importWalk(source, extent, type, scope, clip, true, "Saving \"" + Name + "\"");

    if (w.type == gisShapeTypeUnknown && shp_) {
      w.shp.ShapeTypeCode = shp_->ShapeTypeCode;
      w.box = shp_->Extent;
    } else {
      const TGIS_ShapeType wanted = type != gisShapeTypeUnknown ? type : w.type;
      w.shp.ShapeTypeCode =
          wanted == gisShapeTypeUnknown ? 1 : TGIS_FileSHPInternal::ShapeTypeToInt(wanted);
    }
    w.shp.Extent = w.shx.Extent = w.box;
    w.shx.ShapeTypeCode = w.shp.ShapeTypeCode;
    w.shp.WriteHeader();
    w.shx.WriteHeader();
    w.dbf.WriteHeader();
    if (!done || !w.dbf.LettersLost() || toUtf8) break;
    toUtf8 = true;
    outFields.CodePage = 65001;
  }
  // A cancelled walk leaves the files as they were (the set removes its
  // temporaries) and the edits in the layer.
  if (!done) return;

  // The .cpg of a table turned to UTF-8 is written first: should the save
  // stop between the two, the old table under it still reads (a text that
  // is no UTF-8 is read in Windows 1252); it is put back when the set
  // cannot be replaced.
  std::string cpgPath, oldCpg;
  bool hadCpg = false;
  if (toUtf8) {
    cpgPath = GisSiblingPath(Path, ".cpg");
    hadCpg = GisReadExistingFile(cpgPath, cc::limits::MaxSidecarBytes, oldCpg);
    GisReplaceFile(cpgPath, "UTF-8", 5);
  }
  auto restoreCpg = [&] {
    if (!toUtf8) return;
    try {
      if (hadCpg) GisReplaceFile(cpgPath, oldCpg.data(), oldCpg.size());
      else std::filesystem::remove(cpgPath);
    } catch (...) {
    }
  };

  const bool wasOpen = bool(shp_);
  closeFiles();
  try {
    GisCommitFileSet(*set);
  } catch (...) {
    // The old set was put back: read it again, edits kept.
    restoreCpg();
    if (wasOpen) setUp();
    throw;
  }
  // Spatial indexes other programs keep beside the set (.qix, .sbn/.sbx)
  // point at the old records: a reader trusting one would miss moved or
  // added shapes. We do not write them; without one, readers scan.
  for (const char* ext : {".qix", ".sbn", ".sbx"}) {
    std::error_code gone;
    std::filesystem::remove(GisSiblingPath(Path, ext), gone);
  }
  // The new files define the shapes and the fields now.
  RevertShapes();
  ClearFields();
  if (IsOpened) {
    setUp();
    if (Viewer) Viewer->InvalidateExtent(Extent, true);
  }
  // The records were renumbered: the old index goes.
  renewRTree();
  IsModified = false;
  Open();
}

// ============================================================ registration

void GisRegisterLayerSHP() {
  TGIS_LayerFormat f;
  f.name = "SHP";
  f.description = "ArcView Shape Files";
  f.extensions = {"SHP"};
  f.identify = [](cc::ByteView head) { return GisIdentifySHP(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerSHP>(); };
  GisLayerFormats().Register(std::move(f));
}
