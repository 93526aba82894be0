#include "engine/formats/exchange/mapinfo/GisLayerTAB.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <span>
#include <string_view>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoShapes.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// A file beside the table that it needs: found without regard to case, or
// the open error naming it.
cc::files::InputFile needSibling(const cc::files::OpenInfo& info, const std::string& ext,
                                 std::string& path) {
  cc::files::InputFile file;
  if (!GisOpenSibling(info, ext, cc::limits::MaxLayerFileBytes, path, file)) {
    path = GetPathNoExt(info.Path()) + ext;
    file = GisOpenThrough(info, path, cc::limits::MaxLayerFileBytes);
  }
  return file;
}

// The text of a .tab file, read whole from the record's main file.
std::string tabText(cc::files::OpenInfo& info) {
  cc::files::InputFile f = GisTakeMainFile(info);
  if (f.Size() > cc::limits::MaxLayerHeaderBytes)
    GisRaiseFileMapping(info.Path(), 0, cc::files::ReadOutcome{cc::files::ReadStatus::TooLarge, EFBIG}.Reason());
  std::string text;
  if (const cc::files::ReadOutcome r = f.ReadAll(text); !r)
    GisRaiseFileMapping(info.Path(), 0, r.Reason());
  return text;
}

// The table's fields as the .tab file defines them, into the table's list
// and the layer's.
// A date-time is read from the table as two values: its date, and the
// milliseconds of the day under this name (which no MapInfo field can have).
std::string timeOfDayName(const std::string& field) { return field + "\x01ms"; }

class TabFieldSink : public IGIS_TabFieldSink {
public:
  TabFieldSink(TGIS_DbfFieldList& table, TGIS_LayerVector& layer, std::set<std::string>& times,
               std::set<std::string>& dateTimes)
      : table_(table), layer_(layer), times_(times), dateTimes_(dateTimes) {}
  // The data file's own descriptors (read from its header), which place
  // every column; checked: a native table's definitions must take the bytes
  // its descriptors give them, else the table is damaged (misfit).
  void placeBy(bool checked) {
    checked_ = checked;
    descriptors_.clear();
    for (int32_t i = 0; i < table_.FieldCount(); ++i) descriptors_.push_back(table_.FieldInfo(i).Width);
  }
  bool misfit() const { return misfit_; }
  void ClearFields() override {
    table_.ClearFields();
    next_ = 0;
    misfit_ = false;
    layer_.ClearFields();
    times_.clear();
    dateTimes_.clear();
  }
  void AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimals,
                        int32_t binaryWidth) override {
    const size_t column = next_++;
    if (checked_ && (column >= descriptors_.size() || descriptors_[column] != (binaryWidth ? binaryWidth : width)))
      misfit_ = true;
    if (type == gisFieldTypeDate && binaryWidth == 8) {
      // A date-time: the date (4 bytes), then the milliseconds (4 bytes).
      addToTable(name, gisFieldTypeDate, width, 0, 4);
      addToTable(timeOfDayName(name), gisFieldTypeNumber, 10, 0, 4);
      dateTimes_.insert(name);
    } else if (type == gisFieldTypeString && binaryWidth == 4) {
      // A time of day: milliseconds in the table, a text in the layer.
      addToTable(name, gisFieldTypeNumber, 10, 0, 4);
      times_.insert(name);
    } else {
      addToTable(name, type, width, decimals, binaryWidth);
    }
    layer_.AddFieldInternal(name, type, width, decimals, true, binaryWidth);
  }
  // A column of a type this reader does not know keeps its bytes, as text
  // of the descriptor's width, so that the columns after it stay in place.
  void AddUnknownField(const std::string& name, const std::string&) override {
    const size_t column = next_;
    if (column >= descriptors_.size()) {
      // No descriptor to place it by: the definitions run past the record.
      misfit_ = true;
      ++next_;
      return;
    }
    AddFieldInternal(name, gisFieldTypeString, descriptors_[column], 0, 0);
  }

private:
  void addToTable(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimals,
                  int32_t binaryWidth) {
    TGIS_DbfFieldInfo f;
    f.Name = f.NewName = f.ExportName = name;
    f.FieldType = type;
    f.Width = f.NewWidth = width;
    f.Decimal = f.NewDecimal = decimals;
    f.BinaryWidth = binaryWidth;
    f.Saved = true;
    if (!table_.AddFieldInternal(f)) throw EGIS_Exception(GIS_RS_ERR_FIELDEXIST, name, 0);
  }

  TGIS_DbfFieldList& table_;
  TGIS_LayerVector& layer_;
  std::set<std::string>& times_;
  std::set<std::string>& dateTimes_;
  std::vector<int32_t> descriptors_;
  size_t next_ = 0;
  bool checked_ = false;
  bool misfit_ = false;
};

// Milliseconds of the day as a value: none outside the day (MapInfo's
// empty time is -1).
bool dayMilliseconds(const TGIS_Variant& v, int64_t& ms) {
  if (!v.IsOrdinal()) return false;
  ms = v.AsInt64();
  return ms >= 0 && ms < 86400000;
}

// The picture a raster table names in its File line (beside the table when
// the name is relative), as the layer its format opens, registered by the
// table (TabPath); none when the picture is no raster the factory knows.
std::unique_ptr<TGIS_LayerAbstract> openRasterTable(const cc::files::OpenInfo& info, const TGIS_FileTAB& tab) {
  const std::string file = tab.getDataFileName();
  if (file.empty()) return nullptr;
  const std::string& table = info.Path();
  const std::string raster = GetPathAbsolute(table.substr(0, table.find_last_of('/') + 1), file);
  // Another table would open this one again.
  if (GisSameText(ExtractFileExt(raster), ".tab")) return nullptr;
  // A picture is a file: a web address in a table is not contacted.
  if (GisIsServerPath(raster)) return nullptr;
  std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("", raster, info.Source());
  auto* pixel = dynamic_cast<TGIS_LayerPixel*>(layer.get());
  if (!pixel) return nullptr;
  pixel->TabPath = info.Path();
  return layer;
}

}  // namespace

TGIS_LayerTAB::TGIS_LayerTAB() {
  SubType.insert(gisLayerSubTypePersistent);
  point_ = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
  arc_ = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
  polygon_ = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, -1, nullptr);
}

TGIS_LayerTAB::~TGIS_LayerTAB() { closeFiles(); }

void TGIS_LayerTAB::closeFiles() {
  dbf_.reset();
  dbfFields_.reset();
  id_.reset();
  map_.reset();
}

std::string TGIS_LayerTAB::getPathMAP() const { return GisSiblingPath(Path, ".map"); }
std::string TGIS_LayerTAB::getPathDAT() const { return GisSiblingPath(Path, ".dat"); }
std::string TGIS_LayerTAB::getPathDBF() const { return GisSiblingPath(Path, ".dbf"); }
std::string TGIS_LayerTAB::getPathID() const { return GisSiblingPath(Path, ".id"); }

void TGIS_LayerTAB::setUp() {
  TGIS_LayerVector::setUp();
  closeFiles();
  record_ = 1;

  // Every file through the open-info record: the .tab as the factory opened
  // it (read whole, within the header cap), the others found beside it.
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerHeaderBytes);
  // A MapInfo table starts with "!table"; other bytes are another file.
  if (info->HasFile() && GisIdentifyTAB(info->Head()) != cc::FormatMatch::Yes)
    GisRaiseBadFormat(info->Path());
  TGIS_FileTAB tab(info->Path(), tabText(*info));
  const int32_t kind = tab.Prerecognize();
  if (kind != 1 && kind != 2) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  // A native table's columns are named only by its definition: a .tab that
  // ends before its Fields line (or inside it) was cut, and the table would
  // open with every column gone.
  if (kind == 1 && !tab.getFieldsCounted()) GisRaiseBadFormat(info->Path());
  std::string path;
  dbfFields_ = std::make_unique<TGIS_DbfFieldList>();
  // Texts in the character set the table names (the same names as a MIF
  // pair's Charset), else in the code page the table reader gives.
  if (const int32_t cp = GisMifCharsetCodePage(tab.getCharset(), tab.getCodePage()); cp > 0)
    dbfFields_->CodePage = cp;
  dbfFields_->OutCodePage = 65001;
  // The table's own descriptors are read into a list of its own, then
  // replaced by the .tab definitions (with their binary widths), each in
  // the place and width of its descriptor.
  cc::files::InputFile table = needSibling(*info, kind == 1 ? ".dat" : ".dbf", path);
  dbf_ = std::make_unique<TGIS_FileDBF>(path, std::move(table), dbfFields_.get());
  TabFieldSink sink(*dbfFields_, *this, timeFields_, dateTimeFields_);
  sink.placeBy(kind == 1);
  tab.ReadFieldsStructure(sink);
  if (sink.misfit()) GisRaiseBadFormat(path);
  dbf_->CheckFieldsFitRecord();

  cc::files::InputFile map = needSibling(*info, ".map", path);
  map_ = std::make_unique<TGIS_FileTAB_MAP>(path, std::move(map));
  map_->ReadHeader();
  setExtent(map_->Extent);
  cc::files::InputFile id = needSibling(*info, ".id", path);
  id_ = std::make_unique<TGIS_FileTAB_ID>(path, std::move(id));
  id_->ReadHeader();
  // Every row of the table has its entry (0 for a row without an object):
  // an index with fewer entries than the table's header counts rows was
  // cut, and the last rows would lose their objects.
  if (id_->getRecordCount() < dbf_->getRecordCount()) GisRaiseBadFormat(path);
  current_ = TGIS_TabObject();
  // The text of text objects, the pen pattern of lines and the symbol
  // number of symbols, read from the objects themselves.
  if (FindField("TAB_LABEL") < 0) AddFieldInternal("TAB_LABEL", gisFieldTypeString, 5, 0, true, 0);
  if (FindField("TAB_LINE") < 0) AddFieldInternal("TAB_LINE", gisFieldTypeNumber, 5, 0, true, 0);
  if (FindField("TAB_SYMBOL") < 0) AddFieldInternal("TAB_SYMBOL", gisFieldTypeNumber, 5, 0, true, 0);
  getParamsVector()->getLabels()->setField("TAB_LABEL");
  setUnitsByCode(map_->UnitsCode);
  // The layer's date is the .tab file's.
  if (const double age = fileAge(info->Path()); age >= 0) OpenTime = age;
  // Only the file's objects: nothing can be created.
  SupportedShapes.clear();
  FileInfo = "MapInfo Native Format (TAB/MAP)";
}

void TGIS_LayerTAB::SaveData() {
  if (IsModified) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, Path, 0);
}

TGIS_Shape* TGIS_LayerTAB::storeEditable(std::unique_ptr<TGIS_Shape>, const TGIS_Shape*) {
  throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, Path, 0);
}

void TGIS_LayerTAB::parseObject(TGIS_TabObject& o) {
  TGIS_FileTAB_MAP& m = *map_;
  m.ReadRecord();
  const uint8_t type = m.ObjectType;
  const bool compressed = TGIS_FileTAB_MAP::IsCompressed(type);
  o = TGIS_TabObject();
  o.Type = type;
  o.Uid = m.RowId;
  auto blockCentre = [&] {
    if (compressed) m.ReadCenterFromBlock();
  };
  switch (type) {
    case 1: case 2: {  // symbol
      blockCentre();
      o.Parts.push_back({m.ReadCoordinate(compressed)});
      o.Symbol = m.ReadByte();
      o.Kind = gisShapeTypePoint;
      break;
    }
    case 4: case 5: {  // line
      blockCentre();
      const TGIS_Point a = m.ReadCoordinate(compressed);
      const TGIS_Point b = m.ReadCoordinate(compressed);
      o.Parts.push_back({a, b});
      o.Pen = m.ReadByte();
      o.Kind = gisShapeTypeArc;
      break;
    }
    case 7: case 8: {  // polyline
      const int32_t offset = m.ReadLongint();
      const uint32_t size = m.ReadLongword() & 0x7FFFFFFFu;
      if (type == 7) {
        m.ReadSmallint();
        m.ReadSmallint();
      }
      m.ReadCenter();
      m.ReadExtent(compressed);
      o.Pen = m.ReadByte();
      const int64_t n = type == 7 ? size / 4 : size / 8;
      m.Seek(offset, soBeginning);
      m.StartChain();
      o.Parts.push_back(m.ReadVertices(n, compressed));
      o.Kind = gisShapeTypeArc;
      break;
    }
    case 13: case 14: case 46: case 47:  // region
    case 37: case 38: case 49: case 50: {  // multiple polyline
      const int32_t offset = m.ReadLongint();
      m.ReadLongint();
      const int32_t count = m.ReadWord();
      // Compressed objects of every kind, the newer ones (46, 49) included,
      // hold two 16-bit values before their centre.
      if (compressed) {
        m.ReadSmallint();
        m.ReadSmallint();
      }
      m.ReadCenter();
      m.ReadExtent(compressed);
      const uint8_t pen = m.ReadByte();
      const uint8_t brush = m.ReadByte();
      const bool region = type == 13 || type == 14 || type == 46 || type == 47;
      if (region) {
        o.Pen = pen;
        o.Brush = brush;
      }
      m.Seek(offset, soBeginning);
      m.StartChain();
      const std::vector<TGIS_MapSection> sections = m.ReadSections(type, count);
      const int64_t after = m.getPosition();
      for (const TGIS_MapSection& sec : sections) o.Parts.push_back(m.ReadSectionVertices(type, sec, after));
      o.Kind = region ? gisShapeTypePolygon : gisShapeTypeArc;
      break;
    }
    case 16: case 17: {  // text
      blockCentre();
      const int32_t textOffset = m.ReadLongint();
      const uint16_t textLength = m.ReadWord();
      o.Justification = m.ReadWord();
      o.Angle = m.ReadSmallint();
      o.FontStyle = m.ReadWord();
      o.ForeColor = m.ReadColor();
      o.BackColor = m.ReadColor();
      o.Parts.push_back({m.ReadCoordinate(compressed)});
      o.TextHeight = type == 16 ? double(m.ReadWord()) : double(m.ReadLongint());
      m.ReadByte();  // font index
      m.ReadExtent(compressed);
      o.Pen = m.ReadByte();
      o.IsText = true;
      o.TextLength = textLength;
      // The text: its bytes in the coordinate blocks, in the table's code page.
      std::string text;
      m.Seek(textOffset, soBeginning);
      m.StartChain();
      m.CheckCount(textLength, 1);
      text.reserve(textLength);
      for (uint16_t i = 0; i < textLength; ++i) text += char(m.ReadByte());
      const int32_t cp = dbfFields_ ? dbfFields_->CodePage : 1252;
      o.Label = cp == 65001 || cp <= 0 ? text : ConvertStr2StrCP(text, cp, 65001);
      o.Kind = gisShapeTypePoint;
      break;
    }
    case 19: case 20: case 22: case 23: {  // rectangles
      blockCentre();
      if (type == 22 || type == 23) {
        m.ReadLongint();
        m.ReadLongint();
      }
      const TGIS_Extent e = m.ReadExtent(compressed);
      const double x0 = std::min(e.XMin, e.XMax), x1 = std::max(e.XMin, e.XMax);
      const double y0 = std::min(e.YMin, e.YMax), y1 = std::max(e.YMin, e.YMax);
      o.Parts.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
      o.Pen = m.ReadByte();
      o.Brush = m.ReadByte();
      o.Kind = gisShapeTypePolygon;
      break;
    }
    case 40: case 41: {  // font symbol
      blockCentre();
      o.Symbol = m.ReadByte();
      m.ReadByte();
      m.ReadWord();
      o.FontColor = m.ReadColor();
      o.HasFontColor = true;
      m.ReadByte();
      m.ReadByte();
      m.ReadByte();
      m.ReadWord();
      o.Parts.push_back({m.ReadCoordinate(compressed)});
      o.Kind = gisShapeTypePoint;
      break;
    }
    case 43: case 44: {  // custom symbol
      blockCentre();
      m.ReadByte();
      m.ReadByte();
      o.Parts.push_back({m.ReadCoordinate(compressed)});
      o.Symbol = m.ReadByte();
      o.Kind = gisShapeTypePoint;
      break;
    }
    default: break;  // arcs, ellipses and kinds not read
  }
}

TGIS_Shape* TGIS_LayerTAB::readObject() {
  parseObject(current_);
  TGIS_Shape* s = nullptr;
  switch (current_.Kind) {
    case gisShapeTypePoint: s = point_.get(); break;
    case gisShapeTypeArc: s = arc_.get(); break;
    case gisShapeTypePolygon: s = polygon_.get(); break;
    default: return nullptr;
  }
  // Every vertex as the file holds it.
  GisMapInfoSetGeometry(*s, current_.Parts, current_.Uid, this, scratch_);
  current_.Parts.clear();
  if (current_.HasFontColor) GisMapInfoOwnParams(*s).getMarker()->setColor(TColor(current_.FontColor));
  if (current_.IsText && !IgnoreShapeParams) setTextParams(*s, current_);
  setShapeParams(*s, current_);
  return s;
}

void TGIS_LayerTAB::setTextParams(TGIS_Shape& s, const TGIS_TabObject& o) {
  TGIS_ParamsLabel* label = GisMapInfoOwnParams(s).getLabels();
  label->Rotate = -(o.Angle / 10.0) * M_PI / 180.0;
  label->setColor(TColor(o.BackColor));
  TGIS_ParamsFont font = label->getFont();
  font.Color = TColor(o.ForeColor);
  font.Style = o.FontStyle == 2 ? GisFontStyleBit(fsItalic) : TFontStyles(0);
  const double scale = map_ && map_->YScale != 0 ? map_->YScale : 1;
  const double raw = o.TextHeight / scale / 8;
  const int32_t size = std::isfinite(raw) ? int32_t(std::clamp<double>(std::round(raw), 8, 24)) : 8;
  font.Size = size;
  label->setFont(font);
  label->setAllocator(false);
  label->setAlignment(gisLabelAlignmentLeftJustify);
  TGIS_LabelPosition position = gisLabelPositionMiddleCenter;
  switch (o.Justification) {
    case 0: position = gisLabelPositionUpLeft; break;
    case 1: position = gisLabelPositionMiddleLeft; break;
    case 2: position = gisLabelPositionDownLeft; break;
    case 6: position = gisLabelPositionUpCenter; break;
    case 8: position = gisLabelPositionDownCenter; break;
    case 12: position = gisLabelPositionUpRight; break;
    case 13: position = gisLabelPositionMiddleRight; break;
    case 14: position = gisLabelPositionDownRight; break;
    default: break;
  }
  label->setPosition(GisLabelPositionBit(position));
  label->setWidth(int32_t(std::lround(size * 12.5 * o.TextLength)));
}

// Colours of the .map file, read as the three bytes red, green, blue in that
// order, are TColor values as they stand.
void TGIS_LayerTAB::setShapeParams(TGIS_Shape& s, const TGIS_TabObject& o) {
  if (IgnoreShapeParams || !map_) return;
  const TGIS_FileTAB_MAP& m = *map_;
  const TGIS_MapPenDef* pen = o.Pen >= 1 && size_t(o.Pen) <= m.Pens.size() ? &m.Pens[o.Pen - 1] : nullptr;
  const TGIS_MapBrushDef* brush =
      o.Brush >= 1 && size_t(o.Brush) <= m.Brushes.size() ? &m.Brushes[o.Brush - 1] : nullptr;
  const TGIS_MapSymbolDef* symbol =
      o.Symbol >= 1 && size_t(o.Symbol) <= m.Symbols.size() ? &m.Symbols[o.Symbol - 1] : nullptr;
  // A pen's width: in pixels, or (a point width) in tenths of a point.
  auto penWidth = [](const TGIS_MapPenDef& p) {
    return p.PointWidth == 0 ? GisMapInfoPenWidthPixels(p.PixelWidth) : GisMapInfoPenWidthPoints(p.PointWidth);
  };
  switch (s.getShapeType()) {
    case gisShapeTypePoint: {
      TGIS_ParamsMarker* marker = GisMapInfoOwnParams(s).getMarker();
      if (pen) marker->setColor(TColor(pen->Color));
      else if (!symbol) marker->setSize(0);
      else marker->setColor(TColor(symbol->Color));
      break;
    }
    case gisShapeTypeArc:
      if (pen) {
        TGIS_ParamsLine* line = GisMapInfoOwnParams(s).getLine();
        line->setColor(TColor(pen->Color));
        line->setWidth(penWidth(*pen));
        GisMapInfoApplyPenPattern(*line, pen->Pattern);
      }
      break;
    case gisShapeTypePolygon: {
      TGIS_ParamsArea* area = GisMapInfoOwnParams(s).getArea();
      if (brush) {
        area->setColor(TColor(brush->ForeColor));
        TBrushStyle style;
        if (GisMapInfoBrushPattern(brush->Pattern, style)) area->setPattern(style);
        if (pen) {
          area->setOutlineColor(TColor(pen->Color));
          area->setOutlineWidth(penWidth(*pen));
        }
      } else {
        area->setPattern(bsClear);
        if (pen) area->setOutlineColor(TColor(pen->Color));
      }
      break;
    }
    default: break;
  }
}

// The pen pattern of a line and the symbol number of a symbol are set with
// the shape's style: none while the layer ignores shape parameters.
int32_t TGIS_LayerTAB::linePattern(const TGIS_TabObject& o) const {
  if (IgnoreShapeParams || !map_ || o.Kind != gisShapeTypeArc) return -1;
  if (o.Pen < 1 || size_t(o.Pen) > map_->Pens.size()) return -1;
  return map_->Pens[o.Pen - 1].Pattern;
}

int32_t TGIS_LayerTAB::symbolNumber(const TGIS_TabObject& o) const {
  if (IgnoreShapeParams || !map_ || o.Kind != gisShapeTypePoint) return -1;
  // A point with a usable pen takes the pen's colour and no symbol.
  if (o.Pen >= 1 && size_t(o.Pen) <= map_->Pens.size()) return -1;
  if (o.Symbol < 1 || size_t(o.Symbol) > map_->Symbols.size()) return -1;
  return map_->Symbols[o.Symbol - 1].Symbol;
}

TGIS_Variant TGIS_LayerTAB::styleField(int32_t uid, const std::string& name) {
  // The values of the last object read, or of the object read again.
  if (current_.Uid != uid || current_.Type == 0) {
    if (!map_ || !id_ || uid < 1) return {};
    const uint32_t offset = id_->ReadRecord(uid);
    if (offset == 0) return {};
    map_->Seek(offset, soBeginning);
    parseObject(current_);
    current_.Parts.clear();
  }
  if (name == "TAB_LABEL") return current_.IsText ? TGIS_Variant(current_.Label) : TGIS_Variant();
  const int32_t v = name == "TAB_LINE" ? linePattern(current_) : symbolNumber(current_);
  return v < 0 ? TGIS_Variant() : TGIS_Variant(v);
}

bool TGIS_LayerTAB::isStyleField(const std::string& name) {
  return name == "TAB_LABEL" || name == "TAB_LINE" || name == "TAB_SYMBOL";
}

void TGIS_LayerTAB::setUnitsByCode(int32_t code) {
  switch (code) {
    case 0: Units.SetUp(gisUnitsTypeLinear, 1609.344L); break;
    case 1: Units.setUnits(gisUnitsTypeKilometer); break;
    case 2: Units.SetUp(gisUnitsTypeLinear, 0.0254L); break;
    case 3: Units.setUnits(gisUnitsTypeFoot); break;
    case 4: Units.setUnits(gisUnitsTypeYardIndian); break;
    case 5: Units.SetUp(gisUnitsTypeLinear, 0.001L); break;
    case 6: Units.SetUp(gisUnitsTypeLinear, 0.01L); break;
    case 7: Units.setUnits(gisUnitsTypeMeter); break;
    case 8: Units.setUnits(gisUnitsTypeFootUS); break;
    case 9: Units.setUnits(gisUnitsTypeMileNautical); break;
    case 10: Units.SetUp(gisUnitsTypeLinear, 0.0254L / 1440); break;
    case 11: Units.SetUp(gisUnitsTypeLinear, 0.0254L / 72.27L); break;
    case 12: Units.SetUp(gisUnitsTypeLinear, 12 * 0.0254L / 72.27L); break;
    case 13: Units.setUnits(gisUnitsTypeDegreeDecimal); break;
    case 30: Units.SetUp(gisUnitsTypeLinear, 0.201166840233680L); break;
    case 31: Units.SetUp(gisUnitsTypeLinear, 2.01166840233680L); break;
    case 32: Units.SetUp(gisUnitsTypeLinear, 5.02921005842012L); break;
    default: break;
  }
}

void TGIS_LayerTAB::rawRewind() {
  record_ = 1;
  if (map_) {
    map_->FlushBuffer();
    map_->ReadHeader();
  }
  if (id_) id_->FlushBuffer();
  if (dbf_) dbf_->FlushBuffer();
}

bool TGIS_LayerTAB::rawNext(TGIS_Shape*& shape) {
  shape = nullptr;
  if (!map_ || !id_ || record_ > id_->getRecordCount()) return false;
  const int32_t record = record_++;
  const uint32_t offset = id_->ReadRecord(record);
  if (offset > 0) {
    map_->Seek(offset, soBeginning);
    shape = readObject();
  }
  if (!shape) shape = rowWithoutObject(record);
  return true;
}

bool TGIS_LayerTAB::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  if (!map_ || !id_ || uid < 1 || uid > id_->getRecordCount()) return true;
  const uint32_t offset = id_->ReadRecord(uid);
  if (offset > 0) {
    map_->Seek(offset, soBeginning);
    shape = readObject();
  }
  if (!shape) shape = rowWithoutObject(uid);
  return true;
}

TGIS_Shape* TGIS_LayerTAB::rowWithoutObject(int32_t record) {
  // A row of the table that is deleted (marked '*') is no row.
  if (!dbf_ || record < 1 || record > dbf_->getRecordCount() || dbf_->IsDeleted(record)) return nullptr;
  current_ = TGIS_TabObject();
  current_.Uid = record;
  point_->Recreate(nullptr, {}, false, record, this);
  return point_.get();
}

TGIS_Variant TGIS_LayerTAB::tableValue(int32_t uid, const std::string& name) {
  TGIS_Variant v = dbf_->GetField(uid, name, -1);
  if (timeFields_.count(name)) {
    // Milliseconds of the day as "HH:MM:SS", with ".mmm" when not 0.
    int64_t ms = 0;
    if (!dayMilliseconds(v, ms)) return v.IsEmpty() ? v : TGIS_Variant::Null();
    std::string text = fmt::format("{:02}:{:02}:{:02}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    if (ms % 1000) text += fmt::format(".{:03}", ms % 1000);
    return TGIS_Variant(text);
  }
  if (dateTimeFields_.count(name) && v.VarType() == TGIS_VariantType::Date) {
    int64_t ms = 0;
    if (dayMilliseconds(dbf_->GetField(uid, timeOfDayName(name), -1), ms))
      v = TGIS_Variant::Date(v.AsDouble() + double(ms) / 86400000.0);
  }
  return v;
}

TGIS_Variant TGIS_LayerTAB::getFieldInternal(int32_t uid, const std::string& storedName) {
  if (isStyleField(storedName)) return styleField(uid, storedName);
  if (!dbf_) return {};
  return tableValue(uid, storedName);
}

TGIS_Variant TGIS_LayerTAB::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape || !dbf_) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  if (!f) return {};
  if (isStyleField(f->Name)) return styleField(shape->getUid(), f->Name);
  if (!f->Saved) return {};
  return tableValue(shape->getUid(), f->NewName);
}

namespace {

// Whether a table's text may say "Type RASTER": the word in any case, with
// nothing but double quotes between its letters (the quotes go when the
// line is split). Only such a table is a raster's registration file.
bool mayNameRaster(std::string_view text) {
  static constexpr std::string_view kWord = "RASTER";
  for (size_t at = 0; at < text.size(); ++at) {
    size_t i = at, k = 0;
    while (k < kWord.size() && i < text.size()) {
      const char c = text[i];
      if (c == '"' && k > 0) {
        ++i;
        continue;
      }
      if ((c >= 'a' && c <= 'z' ? char(c - 32) : c) != kWord[k]) break;
      ++i;
      ++k;
    }
    if (k == kWord.size()) return true;
  }
  return false;
}

}  // namespace

void GisRegisterLayerTAB() {
  TGIS_LayerFormat f;
  f.name = "TAB";
  f.description = "MapInfo Native Format";
  f.extensions = {"TAB"};
  f.identify = [](cc::ByteView head) { return GisIdentifyTAB(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    // A raster's registration file is not a table. A file that cannot be
    // read or parsed is the table layer's to report when it opens.
    if (info.HasFile() && info.File().Size() <= cc::limits::MaxLayerHeaderBytes) {
      // Bytes held in memory without the word are a table's: not parsed
      // twice (here and again when the table opens).
      if (const std::span<const uint8_t> bytes = info.File().Bytes(); info.File().InMemory() &&
          !mayNameRaster(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return std::make_unique<TGIS_LayerTAB>();
      std::string text;
      if (info.File().ReadAll(text)) {
        try {
          TGIS_FileTAB tab(info.Path(), std::move(text));
          const int32_t kind = tab.Prerecognize();
          if (kind == 3) return openRasterTable(info, tab);
        } catch (const std::exception&) {
        }
      }
    }
    return std::make_unique<TGIS_LayerTAB>();
  };
  GisLayerFormats().Register(std::move(f));
}
