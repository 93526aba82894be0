#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"

#include <optional>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoShapes.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"

namespace {

// Texts of MIF pairs without a Charset statement are read in this code
// page, and new pairs written in it.
constexpr int32_t kMifCodePage = 1252;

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
  readMidPath_.clear();
  readMidAge_ = -1;
  if (Path.empty()) return;
  // A save killed half way: the old pair is put back first, and what was
  // opened before that is opened afresh.
  if (cc::files::FileSetJournalPresent(Path) && GisRecoverFileSet({Path, getPathMID()}))
    OpenInfo.reset();
  // Both files through the open-info record: the .mif as the factory opened
  // it, the .mid found beside it without regard to case (none: no values).
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  cc::files::InputFile mif = GisTakeMainFile(*info);
  std::string midPath = GetPathNoExt(info->Path()) + getFileExtMID();
  cc::files::InputFile mid;
  GisOpenSibling(*info, getFileExtMID(), cc::limits::MaxLayerFileBytes, midPath, mid);
  TGIS_FileMIF f;
  f.Read(info->Path(), std::move(mif), midPath, std::move(mid), kMifCodePage);

  for (const TGIS_MifColumn& c : f.Columns)
    if (FindField(c.Name) < 0) AddFieldInternal(c.Name, c.FieldType, c.Width, c.Decimals, false, 0);
  if (FindField("MIF_LINE") < 0) AddFieldInternal("MIF_LINE", gisFieldTypeNumber, 5, 0, false, 0);
  if (FindField("MIF_SYMBOL") < 0) AddFieldInternal("MIF_SYMBOL", gisFieldTypeNumber, 5, 0, false, 0);
  if (FindField("MIF_LABEL") < 0) AddFieldInternal("MIF_LABEL", gisFieldTypeString, 5, 0, false, 0);

  bool first = true;
  TGIS_Extent extent = GisNoWorld();
  // The texts of the pair are in the code page its Charset names.
  CodePage = f.CodePage;
  std::vector<uint8_t> scratch;
  for (const TGIS_MifObject& o : f.Objects) {
    if (o.Kind != gisShapeTypePoint && o.Kind != gisShapeTypeArc && o.Kind != gisShapeTypePolygon)
      continue;  // a kind that is not read: its row was read and passed
    if (!SupportedShapes.count(o.Kind)) continue;
    // Every vertex as the file holds it, then the shape into the store.
    const std::unique_ptr<TGIS_Shape> read = GisCreateShape(o.Kind, nullptr, {}, false, -1, nullptr);
    GisMapInfoSetGeometry(*read, o.Parts, -1, nullptr, scratch);
    TGIS_Shape* s = AddShape(read.get(), false);
    if (!s) continue;
    for (size_t i = 0; i < o.Values.size() && i < f.Columns.size(); ++i)
      if (!o.Values[i].IsEmptyOrNull()) SetField(s, f.Columns[i].Name, o.Values[i]);
    if (o.HasPen) SetField(s, "MIF_LINE", TGIS_Variant(o.PenPattern));
    if (o.HasSymbol) SetField(s, "MIF_SYMBOL", TGIS_Variant(o.SymbolShape));
    if (o.IsText) SetField(s, "MIF_LABEL", TGIS_Variant(o.Label));
    setShapeParams(*s, o);
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  }
  setExtent(extent);
  // The layer's date is its .mif file's.
  if (const double age = GisFileAge(info->Path()); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  readMidPath_ = midPath;
  readMidAge_ = GisFileAge(midPath);
  // What was read is the layer's content, not an edit.
  IsModified = false;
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
  // Only edits make a rewrite: the writer keeps no styles, no coordinate
  // system and no objects it does not read.
  if (!IsModified) return;
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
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
  for (int32_t p = 0; p < piece.GetNumParts(); ++p) {
    std::vector<TGIS_Point> part;
    for (int32_t i = 0; i < piece.GetPartSize(p); ++i) part.push_back(piece.GetPoint(p, i));
    o.Parts.push_back(std::move(part));
  }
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

  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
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
  // The texts in the layer's code page (the one its pair was read in), so
  // that a pair read and saved keeps its Charset.
  w.file.Write(Path, getPathMID(), bounds, CodePage > 0 ? CodePage : kMifCodePage);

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
