#include "engine/formats/exchange/mapinfo/GisLayerTAB.h"

#include <cerrno>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeFormats.h"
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
class TabFieldSink : public IGIS_TabFieldSink {
public:
  TabFieldSink(TGIS_DbfFieldList& table, TGIS_LayerVector& layer) : table_(table), layer_(layer) {}
  void ClearFields() override {
    table_.ClearFields();
    layer_.ClearFields();
  }
  void AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width, int32_t decimals,
                        int32_t binaryWidth) override {
    TGIS_DbfFieldInfo f;
    f.Name = f.NewName = f.ExportName = name;
    f.FieldType = type;
    f.Width = f.NewWidth = width;
    f.Decimal = f.NewDecimal = decimals;
    f.BinaryWidth = binaryWidth;
    f.Saved = true;
    if (!table_.AddFieldInternal(f)) throw EGIS_Exception(GIS_RS_ERR_FIELDEXIST, name, 0);
    layer_.AddFieldInternal(name, type, width, decimals, true, binaryWidth);
  }

private:
  TGIS_DbfFieldList& table_;
  TGIS_LayerVector& layer_;
};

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
  std::string path;
  dbfFields_ = std::make_unique<TGIS_DbfFieldList>();
  if (tab.getCodePage() > 0) dbfFields_->CodePage = tab.getCodePage();
  dbfFields_->OutCodePage = 65001;
  // The table's own descriptors are read into a list of its own, then
  // replaced by the .tab definitions (with their binary widths).
  cc::files::InputFile table = needSibling(*info, kind == 1 ? ".dat" : ".dbf", path);
  dbf_ = std::make_unique<TGIS_FileDBF>(path, std::move(table), dbfFields_.get());
  TabFieldSink sink(*dbfFields_, *this);
  tab.ReadFieldsStructure(sink);
  dbf_->CheckFieldsFitRecord();

  cc::files::InputFile map = needSibling(*info, ".map", path);
  map_ = std::make_unique<TGIS_FileTAB_MAP>(path, std::move(map));
  map_->ReadHeader();
  setExtent(map_->Extent);
  cc::files::InputFile id = needSibling(*info, ".id", path);
  id_ = std::make_unique<TGIS_FileTAB_ID>(path, std::move(id));
  id_->ReadHeader();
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

TGIS_Shape* TGIS_LayerTAB::readObject() {
  TGIS_FileTAB_MAP& m = *map_;
  m.ReadRecord();
  const uint8_t type = m.ObjectType;
  const bool compressed = TGIS_FileTAB_MAP::IsCompressed(type);
  const int32_t uid = m.RowId;
  std::vector<std::vector<TGIS_Point>> parts;
  TGIS_Shape* s = nullptr;
  auto blockCentre = [&] {
    if (compressed) m.ReadCenterFromBlock();
  };
  switch (type) {
    case 1: case 2: {  // symbol
      blockCentre();
      parts.push_back({m.ReadCoordinate(compressed)});
      s = point_.get();
      break;
    }
    case 4: case 5: {  // line
      blockCentre();
      const TGIS_Point a = m.ReadCoordinate(compressed);
      const TGIS_Point b = m.ReadCoordinate(compressed);
      parts.push_back({a, b});
      s = arc_.get();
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
      const int64_t n = type == 7 ? size / 4 : size / 8;
      m.Seek(offset, soBeginning);
      m.StartChain();
      parts.push_back(m.ReadVertices(n, compressed));
      s = arc_.get();
      break;
    }
    case 13: case 14: case 46: case 47:  // region
    case 37: case 38: case 49: case 50: {  // multiple polyline
      const int32_t offset = m.ReadLongint();
      m.ReadLongint();
      const int32_t count = m.ReadWord();
      if (compressed && type != 46 && type != 49) {
        m.ReadSmallint();
        m.ReadSmallint();
      }
      m.ReadCenter();
      m.Seek(offset, soBeginning);
      m.StartChain();
      const std::vector<TGIS_MapSection> sections = m.ReadSections(type, count);
      const int64_t after = m.getPosition();
      for (const TGIS_MapSection& sec : sections) parts.push_back(m.ReadSectionVertices(type, sec, after));
      const bool region = type == 13 || type == 14 || type == 46 || type == 47;
      s = region ? polygon_.get() : arc_.get();
      break;
    }
    case 16: case 17: {  // text: the point of the text
      blockCentre();
      m.ReadLongint();
      for (int i = 0; i < 4; ++i) m.ReadWord();
      m.ReadColor();
      m.ReadColor();
      parts.push_back({m.ReadCoordinate(compressed)});
      s = point_.get();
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
      parts.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
      s = polygon_.get();
      break;
    }
    case 40: case 41: {  // font symbol
      blockCentre();
      m.ReadByte();
      m.ReadByte();
      m.ReadWord();
      m.ReadColor();
      m.ReadByte();
      m.ReadByte();
      m.ReadByte();
      m.ReadWord();
      parts.push_back({m.ReadCoordinate(compressed)});
      s = point_.get();
      break;
    }
    case 43: case 44: {  // custom symbol
      blockCentre();
      m.ReadByte();
      m.ReadByte();
      parts.push_back({m.ReadCoordinate(compressed)});
      s = point_.get();
      break;
    }
    default: return nullptr;  // arcs, ellipses and kinds not read
  }
  s->Recreate(nullptr, {}, false, uid, this);
  s->Lock(gisLockInternal);
  for (const auto& part : parts) {
    s->AddPart();
    for (const TGIS_Point& p : part) s->AddPoint(p);
  }
  s->Unlock();
  return s;
}

void TGIS_LayerTAB::rawRewind() {
  record_ = 1;
  if (map_) {
    map_->FlushBuffer();
    map_->ReadHeader();
  }
  if (dbf_) dbf_->FlushBuffer();
}

bool TGIS_LayerTAB::rawNext(TGIS_Shape*& shape) {
  shape = nullptr;
  if (!map_ || !id_ || record_ > id_->getRecordCount()) return false;
  const uint32_t offset = id_->ReadRecord(record_);
  ++record_;
  if (offset > 0) {
    map_->Seek(offset, soBeginning);
    shape = readObject();
  }
  return true;
}

bool TGIS_LayerTAB::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  if (!map_ || !id_) return true;
  const uint32_t offset = id_->ReadRecord(uid);
  if (offset == 0) return true;
  map_->Seek(offset, soBeginning);
  shape = readObject();
  return true;
}

TGIS_Variant TGIS_LayerTAB::getFieldInternal(int32_t uid, const std::string& storedName) {
  if (!dbf_) return {};
  return dbf_->GetField(uid, storedName, -1);
}

TGIS_Variant TGIS_LayerTAB::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape || !dbf_) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  if (!f || !f->Saved) return {};
  return dbf_->GetField(shape->getUid(), f->NewName, -1);
}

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
      std::string text;
      if (info.File().ReadAll(text)) {
        try {
          TGIS_FileTAB tab(info.Path(), std::move(text));
          const int32_t kind = tab.Prerecognize();
          if (kind == 3) return nullptr;
        } catch (const std::exception&) {
        }
      }
    }
    return std::make_unique<TGIS_LayerTAB>();
  };
  GisLayerFormats().Register(std::move(f));
}
