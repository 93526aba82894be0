#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"

#include <array>
#include <map>
#include <optional>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoCoordSys.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoShapes.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"

namespace {

// Texts of MIF pairs without a Charset statement that are not UTF-8 are
// read in this code page.
constexpr int32_t kMifCodePage = 1252;
// New pairs are written in the engine's code page, under "Neutral".
constexpr int32_t kMifWriteCodePage = 65001;

bool isStyleField(const std::string& name) {
  return name == "MIF_LINE" || name == "MIF_SYMBOL" || name == "MIF_LABEL";
}

// Two values are the same when both are none, or equal as integers, as
// numbers or as texts.
bool sameValue(const TGIS_Variant& a, const TGIS_Variant& b) {
  if (a.IsEmptyOrNull() || b.IsEmptyOrNull()) return a.IsEmptyOrNull() == b.IsEmptyOrNull();
  if (a.IsString() != b.IsString()) return false;
  if (a.IsString()) return a.AsString() == b.AsString();
  if (a.IsOrdinal() && b.IsOrdinal()) return a.AsInt64() == b.AsInt64();
  double x = 0, y = 0;
  if (a.TryAsDouble(x) && b.TryAsDouble(y)) return x == y;
  return a.AsString() == b.AsString();
}

// The shape's geometry as parts of points.
std::vector<std::vector<TGIS_Point>> partsOf(const TGIS_Shape& s) {
  std::vector<std::vector<TGIS_Point>> parts;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    std::vector<TGIS_Point> part;
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) part.push_back(s.GetPoint(p, i));
    parts.push_back(std::move(part));
  }
  return parts;
}

bool sameParts(const std::vector<std::vector<TGIS_Point>>& a, const std::vector<std::vector<TGIS_Point>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p].size() != b[p].size()) return false;
    for (size_t i = 0; i < a[p].size(); ++i)
      if (a[p][i].X != b[p][i].X || a[p][i].Y != b[p][i].Y) return false;
  }
  return true;
}

}  // namespace

// The pair a save or an export builds, and where the values come from.
struct TGIS_LayerMIF::Writer {
  TGIS_FileMIF file;
  TGIS_LayerVector* source = nullptr;
  std::vector<std::string> names;  // the layer's name of each column
};

TGIS_LayerMIF::~TGIS_LayerMIF() = default;

TGIS_LayerMIF::TGIS_LayerMIF() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  SubType.insert(gisLayerSubTypeInMemory);
}

std::string TGIS_LayerMIF::getPathMID() const { return GisSiblingPath(Path, getFileExtMID()); }

void TGIS_LayerMIF::setUp() {
  TGIS_LayerVector::setUp();
  FileInfo = "MapInfo Interchange Format (MIF/MID)";
  readLastUid_ = 0;
  coordSys_.clear();
  readMidPath_.clear();
  readMidAge_ = -1;
  readPair_ = false;
  readUids_.clear();
  if (Path.empty()) return;
  // A save killed half way: the old pair is put back first, and what was
  // opened before that is opened afresh.
  recoverFileSet([this] { return std::vector<std::string>{Path, getPathMID()}; });
  TGIS_FileMIF f;
  // Objects go into the store as they are read: the pair's texts are not
  // held (a save reads the pair again).
  f.KeepTexts = false;
  bool fieldsMade = false;
  // The style fields' places, looked up once for every object.
  int32_t lineField = -1, symbolField = -1, labelField = -1;
  auto makeFields = [&]() {
    // The pair's columns and the three style fields: room for all of them
    // at once, where a first field otherwise takes room for many more.
    if (!fieldsMade) ReserveFields(f.Columns.size() + 3);
    fieldsMade = true;
    for (const TGIS_MifColumn& c : f.Columns)
      if (FindField(c.Name) < 0) AddFieldInternal(c.Name, c.FieldType, c.Width, c.Decimals, false, 0);
    if (FindField("MIF_LINE") < 0) AddFieldInternal("MIF_LINE", gisFieldTypeNumber, 5, 0, false, 0);
    if (FindField("MIF_SYMBOL") < 0) AddFieldInternal("MIF_SYMBOL", gisFieldTypeNumber, 5, 0, false, 0);
    if (FindField("MIF_LABEL") < 0) AddFieldInternal("MIF_LABEL", gisFieldTypeString, 5, 0, false, 0);
    lineField = FindField("MIF_LINE");
    symbolField = FindField("MIF_SYMBOL");
    labelField = FindField("MIF_LABEL");
    // The texts of the pair are in the code page its Charset names.
    CodePage = f.CodePage;
  };
  bool first = true;
  TGIS_Extent extent = GisNoWorld();
  std::vector<uint8_t> scratch;
  std::vector<int32_t> columnFields;
  std::map<std::array<int64_t, 11>, TGIS_Shape*> styles;
  std::unique_ptr<TGIS_Shape> readPoint, readArc, readPolygon;
  auto onObject = [&](TGIS_MifObject& o, size_t k) {
    // A Columns statement among the objects adds columns to those read
    // before: the later objects' rows hold their values too.
    if (!fieldsMade || columnFields.size() < f.Columns.size()) {
      makeFields();
      for (size_t i = columnFields.size(); i < f.Columns.size(); ++i)
        columnFields.push_back(FindField(f.Columns[i].Name));
    }
    readUids_.resize(k + 1, 0);
    // An object without geometry (None) or of a kind that is not read
    // (Arc, Rect, Ellipse ...) is a shape without geometry that carries its
    // row, as a table's row without an object.
    const bool drawn = o.Kind == gisShapeTypePoint || o.Kind == gisShapeTypeArc || o.Kind == gisShapeTypePolygon;
    const TGIS_ShapeType kind = drawn ? o.Kind : gisShapeTypePoint;
    if (!SupportedShapes.count(kind)) return;
    // Every vertex as the file holds it, then the shape into the store
    // (the shape the geometry is set on serves every object of its kind:
    // setting the geometry makes it anew).
    std::unique_ptr<TGIS_Shape>& read = kind == gisShapeTypePoint ? readPoint
                                        : kind == gisShapeTypeArc ? readArc
                                                                  : readPolygon;
    if (!read) read = GisCreateShape(kind, nullptr, {}, false, -1, nullptr);
    GisMapInfoSetGeometry(*read, o.Parts, -1, nullptr, scratch);
    TGIS_Shape* s = AddShape(read.get(), false);
    if (!s) return;
    readUids_[k] = s->getUid();
    for (size_t i = 0; i < o.Values.size() && i < f.Columns.size(); ++i)
      if (!o.Values[i].IsEmptyOrNull()) SetFieldAt(s, columnFields[i], o.Values[i]);
    auto setStyle = [&](int32_t at, const char* name, const TGIS_Variant& value) {
      if (at >= 0) SetFieldAt(s, at, value);
      else SetField(s, name, value);
    };
    if (o.HasPen) setStyle(lineField, "MIF_LINE", TGIS_Variant(o.PenPattern));
    if (o.HasSymbol) setStyle(symbolField, "MIF_SYMBOL", TGIS_Variant(o.SymbolShape));
    if (o.IsText) setStyle(labelField, "MIF_LABEL", TGIS_Variant(o.Label));
    // Objects whose clauses are alike share one drawing section.
    if (o.HasPen || o.HasBrush || o.HasSymbol || o.IsText) {
      const std::array<int64_t, 11> key = {o.IsText,       o.HasPen,    o.PenWidth,       o.PenPattern,
                                           o.PenColor,     o.HasBrush,  o.BrushPattern,   o.BrushForeColor,
                                           o.HasSymbol ? o.SymbolShape : -1, o.HasSymbol ? int64_t(o.SymbolColor) : -1,
                                           o.HasSymbol ? o.SymbolSize : -1};
      const auto [style, fresh] = styles.try_emplace(key, s);
      if (fresh) setShapeParams(*s, o);
      else s->ShareParams(*style->second);
    }
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  };
  // (Handed over by reference: a copy of the lambda's many references
  // took an allocation for every layer.)
  f.OnObject = std::ref(onObject);
  std::string mifPath, midPath;
  readPair(f, mifPath, midPath);
  if (!fieldsMade) makeFields();
  coordSys_ = f.CoordSys;
  setExtent(extent);
  // The layer's date is its .mif file's.
  if (const double age = fileAge(mifPath); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  readMidPath_ = midPath;
  readMidAge_ = fileAge(midPath);
  readPair_ = true;
  // What was read is the layer's content, not an edit.
  IsModified = false;
}

void TGIS_LayerMIF::readPair(TGIS_FileMIF& f, std::string& mifPath, std::string& midPath) {
  // Both files through the open-info record: the .mif as the factory opened
  // it, the .mid found beside it without regard to case (none: no values).
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  cc::files::InputFile mif = GisTakeMainFile(*info);
  midPath = GetPathNoExt(info->Path()) + getFileExtMID();
  cc::files::InputFile mid;
  GisOpenSibling(*info, getFileExtMID(), cc::limits::MaxLayerFileBytes, midPath, mid);
  mifPath = info->Path();
  f.Read(mifPath, std::move(mif), midPath, std::move(mid), kMifCodePage);
}

void TGIS_LayerMIF::setShapeParams(TGIS_Shape& s, const TGIS_MifObject& o) {
  if (!o.HasPen && !o.HasBrush && !o.HasSymbol && !o.IsText) return;
  TGIS_ParamsSectionVector* p = &GisMapInfoOwnParams(s);
  if (o.IsText) {
    p->getMarker()->setSize(0);
    TGIS_ParamsLabel* label = p->getLabels();
    label->setField("MIF_LABEL");
    label->setAlignment(gisLabelAlignmentLeftJustify);
    label->setColor(label->getFont().Color);
    label->setPosition(GisLabelPositionBit(gisLabelPositionDownRight));
  }
  // On a viewer an object without a Brush clause is not filled in a colour
  // of its own: its area takes the viewer's background.
  const std::optional<TColor> background = Viewer ? std::optional<TColor>(Viewer->Color) : background_;
  if (background && !o.HasBrush) p->getArea()->setColor(*background);
  if (o.HasBrush) {
    p->getArea()->setColor(GisMapInfoColor(o.BrushForeColor));
    TBrushStyle style;
    if (GisMapInfoBrushPattern(o.BrushPattern, style)) p->getArea()->setPattern(style);
  }
  if (o.HasPen) {
    const TColor c = GisMapInfoColor(o.PenColor);
    p->getArea()->setOutlineColor(c);
    TGIS_ParamsLine* line = p->getLine();
    line->setColor(c);
    // Up to 10 a width in pixels; above, 10 more than tenths of a point.
    line->setWidth(o.PenWidth <= 10 ? GisMapInfoPenWidthPixels(o.PenWidth)
                                    : GisMapInfoPenWidthPoints(o.PenWidth - 10));
    GisMapInfoApplyPenPattern(*line, o.PenPattern);
  }
  if (o.HasSymbol) {
    p->getMarker()->setColor(GisMapInfoColor(o.SymbolColor));
    p->getMarker()->setSize(o.SymbolSize * 20);  // points to twips
  }
}

void TGIS_LayerMIF::RevertAll() {
  // The store is dropped only when the pair can give every object back
  // (see GisReadLayerAgain); the .mid is watched here.
  checkMidUnchanged();
  const std::string midPath = readMidPath_;
  const double midAge = readMidAge_;
  auto file = std::make_unique<TGIS_LayerMIF>();
  if (Viewer) file->background_ = Viewer->Color;
  GisReadLayerAgain(*this, std::move(file));
  // The .mid keeps the date compared above, as the .mif does: the pair
  // read is no newer than that.
  if (!midPath.empty() && readMidPath_ == midPath) readMidAge_ = midAge;
}

void TGIS_LayerMIF::checkMidUnchanged() const {
  // A layer given the disk as its source is a layer of the disk.
  if ((FileSource && FileSource != cc::files::DiskFiles()) || readMidPath_.empty()) return;
  if (GisFileAge(readMidPath_) != readMidAge_)
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, readMidPath_, 0, "; the file changed since it was read");
}

void TGIS_LayerMIF::revertShape(int32_t uid) {
  if (uid >= 1 && uid <= readLastUid_) checkMidUnchanged();
  TGIS_LayerMIF file;
  // Styles are read against the viewer's background, as at the open.
  if (Viewer) file.background_ = Viewer->Color;
  revertFromFile(uid, uid <= readLastUid_, file);
  // The object's Pen, Brush and Symbol are its own drawing parameters,
  // not values: they come back from the file's shape.
  const TGIS_Shape* read = file.IsOpened ? file.GetShape(uid) : nullptr;
  TGIS_Shape* kept = read ? GetShape(uid) : nullptr;
  if (kept && read->getLocalParams()) kept->setParams(*read->getParamsEx());
}

void TGIS_LayerMIF::SaveData() {
  // Only edits make a rewrite.
  if (!IsModified) return;
  if (readPair_) saveOverRead();
  else ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerMIF::saveOverRead() {
  // The pair is read again, whole, for what the save keeps of it; a pair
  // that changed since it was read no longer holds what the layer read
  // (read error, the edits stay), and one that went is written anew.
  const bool fromSource = FileSource && FileSource != cc::files::DiskFiles();
  if (!fromSource) {
    checkMidUnchanged();
    if (!fileToRevertFrom()) return ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  TGIS_FileMIF base;
  std::string mifPath, midPath;
  readPair(base, mifPath, midPath);
  if (base.Objects.size() != readUids_.size())
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, mifPath, 0, "; the file changed since it was read");
  TGIS_FileMIF out;
  // The columns: the layer's fields, but for the style fields the pair
  // holds no column of.
  auto baseColumn = [&](const std::string& name) -> const TGIS_MifColumn* {
    for (const TGIS_MifColumn& c : base.Columns)
      if (c.Name == name) return &c;
    return nullptr;
  };
  for (const TGIS_FieldInfo& fi : getFields()) {
    if (fi.Deleted || fi.Excluded) continue;
    const TGIS_MifColumn* was = baseColumn(fi.Name);
    if (isStyleField(fi.Name) && !was) continue;
    TGIS_MifColumn c;
    c.Name = fi.Name;
    c.FieldType = fi.FieldType;
    c.Width = fi.Width;
    c.Decimals = fi.Decimal;
    if (was && was->FieldType == c.FieldType) c.TypeName = was->TypeName;
    out.Columns.push_back(c);
  }
  // Rows go as read while the columns are those read (names, kinds and
  // order); the Columns section while their widths are too.
  bool sameColumns = out.Columns.size() == base.Columns.size();
  bool keepColumns = sameColumns;
  for (size_t i = 0; sameColumns && i < out.Columns.size(); ++i) {
    const TGIS_MifColumn &a = out.Columns[i], &b = base.Columns[i];
    sameColumns = a.Name == b.Name && a.FieldType == b.FieldType && a.TypeName == b.TypeName;
    keepColumns = sameColumns && keepColumns && a.Width == b.Width && a.Decimals == b.Decimals;
  }
  auto valuesOf = [&](TGIS_MifObject& o, TGIS_Shape* shape, const TGIS_MifObject* read) {
    for (const TGIS_MifColumn& c : out.Columns) {
      if (shape) {
        const TGIS_Variant v = GetFieldEx(shape, c.Name);
        o.Values.push_back(v.IsEmpty() ? TGIS_Variant::Null() : v);
        continue;
      }
      // An object the layer does not read: its values as read.
      TGIS_Variant v = TGIS_Variant::Null();
      for (size_t i = 0; read && i < base.Columns.size() && i < read->Values.size(); ++i)
        if (base.Columns[i].Name == c.Name) v = read->Values[i];
      o.Values.push_back(v);
    }
  };
  for (size_t k = 0; k < base.Objects.size(); ++k) {
    const TGIS_MifObject& read = base.Objects[k];
    const int32_t uid = k < readUids_.size() ? readUids_[k] : 0;
    TGIS_MifObject o;
    o.From = int32_t(k);
    if (uid <= 0) {
      o.KeepGeometry = true;
      o.KeepRow = sameColumns;
      valuesOf(o, nullptr, &read);
      out.Objects.push_back(std::move(o));
      continue;
    }
    // A shape deleted goes with its row.
    TGIS_Shape* s = GetShape(uid);
    if (!s || s->getDeleted()) continue;
    o.Kind = s->getShapeType();
    o.Parts = partsOf(*s);
    // An object the layer does not draw stays as it is while its shape has
    // no geometry; given one, it is written as that shape (its own lines
    // are no clauses to keep).
    const bool drawn = read.Kind == gisShapeTypePoint || read.Kind == gisShapeTypeArc ||
                       read.Kind == gisShapeTypePolygon;
    if (drawn) o.KeepGeometry = o.Kind == read.Kind && sameParts(o.Parts, read.Parts);
    else if (o.Parts.empty() || o.Parts[0].empty()) o.KeepGeometry = true;
    else o.From = -1;
    valuesOf(o, s, &read);
    o.KeepRow = sameColumns;
    for (size_t i = 0; o.KeepRow && i < o.Values.size(); ++i)
      o.KeepRow = i < read.Values.size() && sameValue(o.Values[i], read.Values[i]);
    out.Objects.push_back(std::move(o));
  }
  // The shapes added since, after the objects read.
  const int32_t last = GetLastUid();
  for (int32_t uid = readLastUid_ + 1; uid <= last; ++uid) {
    TGIS_Shape* s = GetShape(uid);
    if (!s || s->getDeleted()) continue;
    TGIS_MifObject o;
    o.Kind = s->getShapeType();
    o.Parts = partsOf(*s);
    valuesOf(o, s, nullptr);
    out.Objects.push_back(std::move(o));
  }
  out.Write(Path, getPathMID(), Extent, base.CodePage, &base, keepColumns);

  RevertShapes();
  ClearFields();
  IsModified = false;
  IsOpened = false;
  Open();
}

void TGIS_LayerMIF::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  if (GisFileExists(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  if (GisFileExists(getPathMID())) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, getPathMID(), 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

bool TGIS_LayerMIF::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc &&
      kind != gisShapeTypePolygon)
    return false;
  TGIS_MifObject o;
  o.Kind = kind;
  o.Parts = partsOf(piece);
  for (const std::string& n : writer_->names) {
    TGIS_Variant v = writer_->source->GetFieldEx(&source, n);
    o.Values.push_back(v.IsEmpty() ? TGIS_Variant::Null() : v);
  }
  writer_->file.Objects.push_back(std::move(o));
  return true;
}

void TGIS_LayerMIF::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (!source) return;
  ImportStructure(source);
  PrepareExportFieldNames(32, false);

  // The source's coordinate system, as MapInfo names it (read before the
  // source, which may be this layer, is read again).
  const std::string coordSys = GisMapInfoCoordSysOf(*source);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  w.file.CoordSys = coordSys;
  for (const TGIS_FieldInfo& fi : getFields()) {
    if (fi.Deleted || fi.Excluded) continue;
    TGIS_MifColumn c;
    c.Name = fi.ExportName.empty() ? fi.Name : fi.ExportName;
    c.FieldType = fi.FieldType;
    c.Width = fi.Width;
    c.Decimals = fi.Decimal;
    w.file.Columns.push_back(c);
    w.names.push_back(fi.Name);
  }

  // A cancelled walk leaves the pair and the layer as they were.
  if (!importWalk(source, extent, type, scope, clip, false, "Reading \"" + Name + "\"")) return;

  TGIS_Extent bounds = GisCommonExtent(source->Extent, extent);
  if (bounds.XMin > bounds.XMax || bounds.YMin > bounds.YMax) bounds = {0, 0, 1, 1};
  // A new pair: its texts in the engine's code page, which holds them all.
  w.file.Write(Path, getPathMID(), bounds, kMifWriteCodePage);

  RevertShapes();
  ClearFields();
  IsModified = false;
  IsOpened = false;
  Open();
}

void GisRegisterLayerMIF() {
  TGIS_LayerFormat f;
  f.name = "MIF";
  f.description = "MapInfo Interchange";
  f.extensions = {"MIF"};
  f.identify = [](cc::ByteView head) { return GisIdentifyMIF(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerMIF>(); };
  GisLayerFormats().Register(std::move(f));
}
