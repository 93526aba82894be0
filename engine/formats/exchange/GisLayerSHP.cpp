/*
 * Reads and rewrites a shapefile layer. setUp opens the main file, the optional index and the
 * table through the open-info record, and every cursor call after it depends on those handles.
 * MoveFirst and MoveNext walk the main file's records first, by index or in file order, and then
 * the vector layer's own shapes. GetShape and GetLastUid reuse that same cursor. ImportLayer
 * writes the three files under temporary names through TGIS_FileSet, closes the open handles,
 * commits the set and then runs setUp again so the layer reads the new files.
 */
#include "engine/formats/exchange/GisLayerSHP.h"

#include <algorithm>
#include <charconv>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
#include "engine/formats/exchange/GisFileSet.h"
#include "engine/formats/exchange/GisImportWalk.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// A table column for a layer field, under its export name.
TGIS_DbfFieldInfo dbfFieldOf(const TGIS_FieldInfo& f) {
  TGIS_DbfFieldInfo g;
  // The export name, or the layer's name when the export name is empty, becomes the column's
  // current, new and export name at once.
  g.Name = g.NewName = g.ExportName = f.ExportName.empty() ? f.Name : f.ExportName;
  g.FieldType = f.FieldType;
  g.Width = g.NewWidth = f.Width;
  g.Decimal = g.NewDecimal = f.Decimal;
  return g;
}

// The code page a .cpg text names; 0 when it names none.
int32_t codePageNamed(const std::string& cpg) {
  // Only the text before the first line end counts; for example "windows-1250" becomes
  // "WINDOWS-1250", matches the "WINDOWS-" prefix and yields 1250.
  std::string text = GisUpperCase(cpg.substr(0, cpg.find('\n')));
  text = GisTrimBlanks(text);
  if (text == "UTF-8" || text == "UTF8" || text == "65001") return 65001;
  // The empty prefix comes last, so a bare number is also accepted. Each prefix must be followed
  // by at least one character.
  for (const char* prefix : {"CP", "WINDOWS-", "ANSI ", ""}) {
    const std::string p = prefix;
    if (text.compare(0, p.size(), p) != 0 || text.size() <= p.size()) continue;
    int32_t cp = 0;
    const char* first = text.data() + p.size();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, cp);
    // The rest must be digits only, at most five of them: "CP1252X" and "CP1234567" both fail
    // every prefix, so the result is 0.
    if (ec == std::errc() && end == last && last - first <= 5) return cp;
  }
  return 0;
}

}  // namespace

// ============================================================ fields

bool TGIS_LayerDbfFields::AddFieldInternal(const TGIS_DbfFieldInfo& field) {
  if (field.Deleted) {
    // A name still taken after every renaming: the field keeps its place in
    // the record, the layer does not show it.
    return TGIS_DbfFieldList::AddFieldInternal(field);
  }
  // A visible name must be new to both this list and the layer; when it is refused, neither is
  // changed.
  if (FindFieldInternal(field.Name) >= 0 || layer_->FindField(field.Name) >= 0) return false;
  if (!TGIS_DbfFieldList::AddFieldInternal(field)) return false;
  // The layer receives the field only after the table's list has accepted it.
  layer_->AddFieldInternal(field.Name, field.FieldType, field.Width, field.Decimal, true, 0);
  return true;
}

int32_t GisDbfCodePageFor(const cc::files::OpenInfo& info, int32_t layerCodePage) {
  std::string path, text;
  // A .cpg that is missing, too large or not recognised (result 0) falls back to the layer's code
  // page, and then to 1252.
  if (GisReadSibling(info, ".cpg", cc::limits::MaxSidecarBytes, path, text))
    if (const int32_t cp = codePageNamed(text); cp > 0) return cp;
  return layerCodePage > 0 ? layerCodePage : 1252;
}

// ============================================================ layer

TGIS_LayerSHP::TGIS_LayerSHP() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  // There is one reused shape per type. readShape recreates it for every record of that type, so a
  // pointer held by a caller then shows the most recent record of that type.
  point_ = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
  multiPoint_ = GisCreateShape(gisShapeTypeMultiPoint, nullptr, {}, false, -1, nullptr);
  arc_ = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
  polygon_ = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, -1, nullptr);
}

TGIS_LayerSHP::~TGIS_LayerSHP() { closeFiles(); }

void TGIS_LayerSHP::closeFiles() {
  // current_ may point at one of the reused shapes built from the files, so it is dropped together
  // with them.
  current_ = nullptr;
  // The table is released before its field list because it was given a raw pointer to that list in
  // setUp.
  dbf_.reset();
  dbfFields_.reset();
  shx_.reset();
  shp_.reset();
}

std::string TGIS_LayerSHP::getPathDBF() const { return GisSiblingPath(Path, getFileExtDBF()); }
std::string TGIS_LayerSHP::getPathSHX() const { return GisSiblingPath(Path, getFileExtSHX()); }

void TGIS_LayerSHP::setUp() {
  TGIS_LayerVector::setUp();
  // setUp also runs on a layer that is already open (after ImportLayer), so the old handles are
  // closed and the uid count is reset.
  closeFiles();
  lastUid_ = -1;
  fileDone_ = true;

  // Every file through the open-info record: the main file as the factory
  // opened it, the others found beside it without regard to case.
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  shp_ = std::make_unique<TGIS_FileSHP>(info->Path(), GisTakeMainFile(*info));
  shp_->ReadHeader();
  // A main file with a different header code is refused as a bad format before anything else is
  // read.
  if (shp_->FileCode != 9994) GisRaiseBadFormat(info->Path());
  const TGIS_ShapeType type = GisShpCodeToShapeType(shp_->ShapeTypeCode);
  SupportedShapes.clear();
  // An unknown type code leaves SupportedShapes empty.
  if (type != gisShapeTypeUnknown) SupportedShapes.insert(type);
  setExtent(shp_->Extent);

  std::string path;
  cc::files::InputFile file;
  // Without an index, MoveNext walks the main file record by record in order.
  if (GisOpenSibling(*info, getFileExtSHX(), cc::limits::MaxLayerFileBytes, path, file)) {
    shx_ = std::make_unique<TGIS_FileSHX>(path, std::move(file));
    shx_->ReadHeader();
  }

  // A missing table fails the open with the table's name.
  if (!GisOpenSibling(*info, getFileExtDBF(), cc::limits::MaxLayerFileBytes, path, file)) {
    path = GetPathNoExt(info->Path()) + getFileExtDBF();
    file = GisOpenThrough(*info, path, cc::limits::MaxLayerFileBytes);
  }
  dbfFields_ = std::make_unique<TGIS_LayerDbfFields>(this);
  dbfFields_->CodePage = GisDbfCodePageFor(*info, CodePage);
  // Texts reach the engine in UTF-8.
  dbfFields_->OutCodePage = 65001;
  dbf_ = std::make_unique<TGIS_FileDBF>(path, std::move(file), dbfFields_.get());
  // The table's placeholder field of a table without fields stays hidden.
  for (int32_t i = 0; i < dbfFields_->FieldCount(); ++i) {
    const TGIS_DbfFieldInfo& f = dbfFields_->FieldInfo(i);
    // A deleted table field named "_DUMMY" also hides any layer field of the same name.
    if (!f.Deleted || f.Name != "_DUMMY") continue;
    const int32_t k = FindFieldInternal(f.Name);
    if (k >= 0) FieldInfo(k)->Deleted = true;
  }
  // The layer's date is its main file's: an older index beside it is stale.
  if (const double age = GisFileAge(Path); age >= 0) OpenTime = age;
  FileInfo = "ArcView Shape Files (SHP)";
}

TGIS_Shape* TGIS_LayerSHP::readShape(int32_t uid) {
  // Reads the record header and then its body at the main file's current position, so the caller
  // must first seek there or be reading in sequence.
  const TGIS_RecordSHP r = shp_->ReadRecord();
  const TGIS_ShpBody body = shp_->ReadOffset();
  TGIS_Shape* s = nullptr;
  switch (r.ShapeType) {
    case gisShapeTypePoint: s = point_.get(); break;
    case gisShapeTypeMultiPoint: s = multiPoint_.get(); break;
    case gisShapeTypeArc: s = arc_.get(); break;
    case gisShapeTypePolygon: s = polygon_.get(); break;
    // Null records and any type other than these four give no shape.
    default: return nullptr;
  }
  if (!body) return nullptr;
  s->Recreate(nullptr, {body.Data, body.Size}, true, uid, this);
  return getEdited(s);
}

void TGIS_LayerSHP::MoveFirst(const TGIS_Extent& extent, const std::string& query,
                              const TGIS_Shape* relationShape, const std::string& pattern,
                              bool skipDeleted) {
  current_ = nullptr;
  moveFirstInternal(extent, query, relationShape, pattern, skipDeleted);
  skipDeleted_ = skipDeleted;
  fileUid_ = 0;
  // Without a main file only the layer's own shapes are walked.
  fileDone_ = !shp_;
  if (shp_) {
    shp_->FlushBuffer();
    shp_->ReadHeader();
    // The walk starts just past the fixed-size file header.
    shp_->Seek(GIS_SHP_HEADER_SIZE, soBeginning);
  }
  if (shx_) shx_->FlushBuffer();
  if (dbf_) dbf_->FlushBuffer();
  MoveNext();
}

void TGIS_LayerSHP::MoveNext() {
  current_ = nullptr;
  for (;;) {
    TGIS_Shape* s = nullptr;
    if (!fileDone_) {
      // Uids are record ordinals: the n-th record gets uid n. With records point, null, point, the
      // uids 1 and 3 are returned and uid 2 stays used.
      const int32_t candidate = fileUid_ + 1;
      bool read = false;
      if (shx_) {
        if (candidate <= shx_->getCount()) {
          shx_->ReadRecord(candidate);
          shp_->Seek(shx_->getOffset(), soBeginning);
          read = true;
        }
      } else {
        // A sequential record needs at least its 8 header bytes left in the file; otherwise the
        // file part ends.
        read = shp_->getPosition() + 8 <= shp_->getSize();
      }
      if (read) {
        fileUid_ = candidate;
        s = readShape(candidate);
        if (!s) continue;  // a null record: try the next one
      } else {
        fileDone_ = true;
      }
    }
    if (!s) {
      // After the file records, the vector layer's own shapes follow through its internal cursor,
      // until that cursor reaches its end.
      if (eofInternal()) return;
      s = shapeInternal();
      moveNextInternal();
    }
    if (skipDeleted_ && s->getDeleted()) continue;
    if (isInScope(s)) {
      current_ = s;
      return;
    }
  }
}

TGIS_Shape* TGIS_LayerSHP::GetShape(int32_t uid) {
  if (uid < 1) return nullptr;
  // The store's shape, such as an edited copy, comes before the file's record.
  if (TGIS_Shape* s = TGIS_LayerVector::GetShape(uid)) return s;
  if (!shp_) return nullptr;
  if (current_ && current_->getUid() == uid) return current_;
  if (shx_) {
    if (uid > shx_->getCount()) return nullptr;
    shx_->ReadRecord(uid);
    shp_->Seek(shx_->getOffset(), soBeginning);
    // The cursor over an index seeks for every record, so it goes on.
    current_ = readShape(uid);
    return current_;
  }
  // Without an index this walks the whole file and restarts the layer's cursor, so any walk a
  // caller had in progress is lost.
  for (MoveFirst(GisWholeWorld(), "", true); !Eof(); MoveNext())
    if (current_->getUid() == uid) return current_;
  return nullptr;
}

int32_t TGIS_LayerSHP::GetLastUid() {
  // Counted once, after the last setUp. The scope is cleared so that every record counts, and the
  // local guard puts it back even if the walk throws.
  if (lastUid_ < 0) {
    const std::string scope = Scope;
    Scope.clear();
    struct Restore {
      TGIS_LayerSHP* self;
      std::string scope;
      ~Restore() { self->Scope = scope; }
    } restore{this, scope};
    int32_t last = 0;
    for (MoveFirst(GisWholeWorld(), "", false); !Eof(); MoveNext()) last = current_->getUid();
    // The store's shapes may lie outside the world's box (empty ones).
    last = std::max(last, TGIS_LayerVector::GetLastUid());
    lastUid_ = last;
  }
  return lastUid_;
}

int32_t TGIS_LayerSHP::GetNewUid() {
  GetLastUid();
  // Each call hands out the next uid: with a last uid of 40, the calls return 41, then 42.
  return ++lastUid_;
}

TGIS_Variant TGIS_LayerSHP::getFieldInternal(int32_t uid, const std::string& storedName) {
  if (!dbf_) return {};
  return dbf_->GetField(uid, storedName, -1);
}

TGIS_Variant TGIS_LayerSHP::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape || !dbf_) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  // A field that has not yet been saved has no column in the table, so it reads as empty. The
  // column is looked up by the field's NewName.
  if (!f || !f->Saved) return {};
  return dbf_->GetField(shape->getUid(), f->NewName, -1);
}

void TGIS_LayerSHP::SaveData() {
  // Only edits make a rewrite: an unmodified layer keeps its files, bytes
  // and times.
  if (!IsModified) return;
  // Saving imports the layer into itself, and ImportLayer recognises that case as same.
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
    // The scope writes the main file's header and closes the file before the table is created.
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

void TGIS_LayerSHP::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (!source) return;
  // The total is taken before the walk and serves as the denominator for progress.
  const int32_t total = source->GetLastUid();
  const TGIS_ImportBusy busy(source, this, "Saving \"" + Name + "\"");

  ImportStructure(source);
  PrepareExportFieldNames(11, false);
  // Compares absolute paths without regard to case, so saving over the source's own files counts
  // as same.
  const bool same = source == this ||
                    (!source->Path.empty() && GisSameText(GetPathAbsolute("", source->Path),
                                                          GetPathAbsolute("", Path)));

  const std::string shpPath = Path;
  // When open, the sibling names actually found (their case may differ) are replaced; otherwise
  // the names are built from Path.
  const std::string shxPath = shp_ ? getPathSHX() : GetPathNoExt(Path) + getFileExtSHX();
  const std::string dbfPath = shp_ ? getPathDBF() : GetPathNoExt(Path) + getFileExtDBF();
  TGIS_FileSet set({shpPath, shxPath, dbfPath});

  // The table's fields: the layer's visible fields under their export names;
  // values come from the source by the layer's names.
  TGIS_DbfFieldList outFields;
  // An open table keeps its own code page, so the texts are rewritten in the encoding they were
  // read in.
  outFields.CodePage = dbfFields_ ? dbfFields_->CodePage
                                  : GisDbfCodePageFor(cc::files::OpenInfo(Path, 0), CodePage);
  outFields.OutCodePage = 65001;
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& f : getFields()) {
    if (f.Deleted || f.Excluded) continue;
    // Only accepted columns push a name, so names[i] is always the layer's name for column i. A
    // duplicate export name is dropped from both lists.
    if (outFields.AddFieldInternal(dbfFieldOf(f))) names.push_back(f.Name);
  }

  bool cancelled = false;
  {
    TGIS_FileSHP shp(set.TemporaryPath(0), true);
    TGIS_FileSHX shx(set.TemporaryPath(1), true);
    TGIS_FileDBF dbf(set.TemporaryPath(2), &outFields, true);
    shp.Extent = shx.Extent = GisNoWorld();
    shp.WriteHeader();
    shx.WriteHeader();
    if (dbf_) dbf.CopyHeaderTail(*dbf_);
    dbf.WriteHeader();
    dbf.WriteStructure();

    const TGIS_ImportScope keepScope(source);
    // When a layer reads itself, every shape is rewritten regardless of scope; keepScope restores
    // the scope afterwards.
    if (same) source->Scope.clear();

    // With an unknown type, the first shape written fixes the type: after a point, any polygon
    // that follows is skipped.
    TGIS_ShapeType wanted = type;
    TGIS_Extent box = GisNoWorld();
    int32_t record = 1;
    int32_t passed = 0;
    for (source->MoveFirst(extent, scope, true); !source->Eof(); source->MoveNext()) {
      TGIS_Shape* s = source->Shape();
      std::unique_ptr<TGIS_Shape> clipped;
      const TGIS_Shape* piece = s;
      if (clip) {
        // Clipping may leave no piece; the shape is then not written, but it still counts toward
        // progress.
        clipped = s->GetIntersect(extent);
        piece = clipped.get();
      }
      if (piece && !piece->getDeleted() &&
          (wanted == gisShapeTypeUnknown || piece->getShapeType() == wanted) &&
          TGIS_FileSHPInternal::ShapeTypeToInt(piece->getShapeType()) != 0) {
        if (wanted == gisShapeTypeUnknown) wanted = piece->getShapeType();
        const TGIS_Extent e = piece->getExtent();
        box = record == 1 ? e : GisMaxExtent(box, e);
        TGIS_RecordSHP w;
        w.RecordNumber = record;
        w.ShapeType = piece->getShapeType();
        // The length is counted in two-byte words and includes the 4-byte type: a GeometrySize of
        // 16 gives (16 + 4) / 2 = 10.
        w.ContentLength = int32_t((piece->GeometrySize() + 4) / 2);
        // The index entry takes the main file's position before the record is written, so it
        // points at the record's start.
        shx.WriteRecord(shp.getPosition(), w);
        shp.WriteRecord(w);
        shp.WriteGeometry(*piece);
        dbf.AddRecord([&](int32_t i) {
          // Values are read from the source shape s, not from the clipped piece; empty values are
          // written as null.
          TGIS_Variant v = source->GetFieldEx(s, names.at(size_t(i)));
          return v.IsEmpty() ? TGIS_Variant::Null() : v;
        });
        ++record;
      }
      if (GisImportCancelled(this, source, s, total, passed)) {
        cancelled = true;
        break;
      }
    }

    // An empty result keeps the old file's type code and extent. Otherwise the code of the type
    // written is used, or 1 when no type was chosen.
    if (record == 1 && shp_) {
      shp.ShapeTypeCode = shp_->ShapeTypeCode;
      box = shp_->Extent;
    } else {
      shp.ShapeTypeCode = wanted == gisShapeTypeUnknown ? 1 : TGIS_FileSHPInternal::ShapeTypeToInt(wanted);
    }
    shp.Extent = shx.Extent = box;
    shx.ShapeTypeCode = shp.ShapeTypeCode;
    // The headers are written again with the final type and extent, and the scope then closes all
    // three temporaries before the commit.
    shp.WriteHeader();
    shx.WriteHeader();
    dbf.WriteHeader();
  }
  // A cancelled walk leaves the files as they were (the set removes its
  // temporaries) and the edits in the layer.
  if (cancelled) return;

  const bool wasOpen = bool(shp_);
  // The open handles are closed before the renames replace their files. wasOpen decides whether a
  // failed commit reopens the old set.
  closeFiles();
  try {
    set.Commit();
  } catch (...) {
    // The old set was put back: read it again, edits kept.
    if (wasOpen) setUp();
    throw;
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
  // A file is recognised by its first bytes. create ignores the open info because setUp takes it
  // through takeOpenInfo.
  f.identify = [](cc::ByteView head) { return GisIdentifySHP(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerSHP>(); };
  GisLayerFormats().Register(std::move(f));
}
