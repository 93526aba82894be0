#include "engine/formats/exchange/sdts/GisLayerSDTS.h"

#include <cmath>

#include "engine/core/GisPaths.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

TGIS_FieldType fieldType(const std::string& format) {
  if (format == "B" || format == "I") return gisFieldTypeNumber;
  if (format == "R") return gisFieldTypeFloat;
  return gisFieldTypeString;
}

}  // namespace

// ---------------------------------------------------------------- vector

TGIS_LayerSDTS_TVP::TGIS_LayerSDTS_TVP() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeInMemory);
}

void TGIS_LayerSDTS_TVP::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  if (Path.empty()) return;
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxWholeFileBytes);
  if (!info->HasFile()) GisTakeMainFile(*info);  // raises the open error naming the file
  TGIS_FileSDTS sd;
  sd.Open(*info);
  TGIS_FileSDTS_TVP tvp(sd);
  // Progress through the viewer while the modules are read (a cancel is
  // not acted on: the transfer is read whole or not at all).
  struct Busy {
    TGIS_LayerSDTS_TVP* l;
    ~Busy() {
      if (l->Viewer) l->Viewer->BusyRelease(l);
    }
  } busy{this};
  if (Viewer) {
    Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_READ, {Name}));
    tvp.OnBusy = [this](int32_t position, int32_t total) {
      bool abort = false;
      if (Viewer) Viewer->BusyShake(this, position, total, abort);
    };
  }
  tvp.InitializeBusy();
  tvp.LoadVectorData();
  tvp.LoadVectorAttr();

  SupportedShapes = {gisShapeTypePoint, gisShapeTypeArc};
  anyShape_ = false;
  BuildPoints(tvp);
  BuildLines(tvp);
  BuildPolygons(tvp);
  if (anyShape_) setExtent(built_);
  FileInfo = sd.GetFullInfo();
  // The file's date and the last uid read, for a later revert.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerSDTS_TVP::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerSDTS_TVP>());
}

void TGIS_LayerSDTS_TVP::revertShape(int32_t uid) {
  TGIS_LayerSDTS_TVP file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerSDTS_TVP::addAttribute(const TGIS_FileSDTS_AttribDef& a) {
  if (FindField(a.Name) < 0) AddField(a.Name, fieldType(a.Format), std::max(a.Width, 1), 0);
}

void TGIS_LayerSDTS_TVP::BuildAttributes(const std::vector<TGIS_FileSDTS_AttribDef>* list) {
  fieldsCreated_ = true;
  if (!list) return;
  for (const TGIS_FileSDTS_AttribDef& a : *list) addAttribute(a);
}

void TGIS_LayerSDTS_TVP::addAttrubutes(TGIS_Shape* shape, const std::vector<TGIS_FileSDTS_AttribDef>* list) {
  if (!list) return;
  if (!fieldsCreated_) BuildAttributes(list);
  for (const TGIS_FileSDTS_AttribDef& a : *list) {
    addAttribute(a);
    const std::string v = GisTrimBlanks(a.Value);
    if (v.empty()) continue;
    try {
      SetField(shape, a.Name, TGIS_Variant(v));
    } catch (const EGIS_Exception&) {
      // A value the field cannot hold is no value.
    }
  }
}

void TGIS_LayerSDTS_TVP::growExtent(TGIS_Shape* shape) {
  if (shape->getIsEmpty()) return;
  built_ = anyShape_ ? GisMaxExtent(built_, shape->getExtent()) : shape->getExtent();
  anyShape_ = true;
}

void TGIS_LayerSDTS_TVP::BuildPoints(const TGIS_FileSDTS_TVP& tvp) {
  fieldsCreated_ = false;
  for (const TGIS_FileSDTS_Point& p : tvp.Points) {
    TGIS_Shape* s = CreateShape(gisShapeTypePoint);
    s->Lock(gisLockProjection);
    s->AddPart();
    s->AddPoint(TGIS_Point{p.X, p.Y});
    s->Unlock();
    for (const TGIS_FileSDTS_ExtRef& ref : p.ATID) addAttrubutes(s, tvp.getPointAttr(ref.MODN, ref.RCID));
    growExtent(s);
  }
}

void TGIS_LayerSDTS_TVP::BuildLines(const TGIS_FileSDTS_TVP& tvp) {
  // The fields of the first line's attributes come first.
  fieldsCreated_ = false;
  BuildAttributes(tvp.GetLineAttributesList());
  for (int32_t i = 0; i < tvp.getLinesCount(); ++i) {
    TGIS_Shape* s = CreateShape(gisShapeTypeArc);
    s->Lock(gisLockProjection);
    s->AddPart();
    for (int32_t k = 0; k < tvp.getLinePointCount(i); ++k) s->AddPoint(tvp.getLinePoint(i, k));
    s->Unlock();
    for (const auto* list : tvp.GetLineAttr(i)) addAttrubutes(s, list);
    growExtent(s);
  }
}

void TGIS_LayerSDTS_TVP::BuildPolygons(const TGIS_FileSDTS_TVP&) {
  // Polygons are read but give no shapes.
}

// ---------------------------------------------------------------- raster

TGIS_LayerSDTS_RPE::TGIS_LayerSDTS_RPE() = default;
TGIS_LayerSDTS_RPE::~TGIS_LayerSDTS_RPE() { Dormant(); }

void TGIS_LayerSDTS_RPE::readRow(int32_t row, float* out) {
  std::copy_n(Grid.begin() + int64_t(row) * BitWidth, BitWidth, out);
}

namespace {

// Cells to values, not-a-number cells as the no-data value (vectorised).
[[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]] void copyValues(const float* from, int32_t n,
                                                                               float none, float* to) {
  for (int32_t i = 0; i < n; ++i) to[i] = from[i] != from[i] ? none : from[i];
}

}  // namespace

int32_t TGIS_LayerSDTS_RPE::getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                                          int32_t count) {
  if (!IsGridImage) return T_GridRowsLayer::getNativeLine(values, row, first, count);
  if (first < 0 || count <= 0 || first >= BitWidth || row < 0 || row >= BitHeight) return 0;
  count = std::min<int32_t>({count, BitWidth - first, int32_t(values.size())});
  if (count <= 0 || Grid.size() < size_t(BitWidth) * size_t(BitHeight)) return 0;
  // As the held rows give them: not-a-number cells as the no-data value.
  const float* r = Grid.data() + size_t(row) * size_t(BitWidth) + size_t(first);
  copyValues(r, count, NoDataValue, values.data());
  return count;
}

void TGIS_LayerSDTS_RPE::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxWholeFileBytes);
  struct Release {
    TGIS_LayerSDTS_RPE* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  if (!FilesInfo->HasFile()) GisTakeMainFile(*FilesInfo);  // raises the open error
  TGIS_FileSDTS sd;
  sd.Open(*FilesInfo);
  TGIS_FileSDTS_RPE rpe(sd);
  rpe.LoadRasterData();
  const double xs = rpe.getXSize(), ys = rpe.getYSize();
  double ox, oy;
  if (!(xs > 0) || !(ys > 0) || !std::isfinite(xs) || !std::isfinite(ys) || !rpe.getOrigin(ox, oy) ||
      !std::isfinite(ox) || !std::isfinite(oy))
    GisRaiseBadFormat(Path);
  BitWidth = rpe.getNumColumns();
  BitHeight = rpe.getNumRows();
  Grid = std::move(rpe.Cells);
  // The origin is the centre of the upper-left cell.
  placeByCentre(ox, oy, xs, ys);
  Units.setUnits(sd.getUnitType());
  MinZ = 1, MaxZ = 0;
  double mn, mx;
  if (rpe.domainValue("MIN", mn) && rpe.domainValue("MAX", mx) && mn <= mx) MinZ = mn, MaxZ = mx;
  // finishGrid adds the size line.
  finishGrid(rpe.VoidValue, "SDTS (The Spatial Data Transfer Standard ) DEM Layer");
}

// ---------------------------------------------------------------- registry

cc::FormatMatch GisIdentifyISO8211(cc::ByteView head) {
  // The leader of a data descriptive record: record length and base
  // address in digits, interchange level 1 to 3, leader identifier "L",
  // one-digit entry map widths.
  if (head.size() < 24) return cc::FormatMatch::No;
  for (size_t i : {0, 1, 2, 3, 4, 12, 13, 14, 15, 16})
    if (head[i] < '0' || head[i] > '9') return cc::FormatMatch::No;
  if (head[5] < '1' || head[5] > '3' || head[6] != 'L') return cc::FormatMatch::No;
  for (size_t i : {20, 21, 23})
    if (head[i] < '1' || head[i] > '9') return cc::FormatMatch::No;
  return cc::FormatMatch::Yes;
}

void GisRegisterLayerSDTS() {
  // One entry opens every transfer: the identification decides the layer.
  TGIS_LayerFormat v;
  v.name = "SDTS";
  v.description = "SDTS Topological Vector Profile";
  v.extensions = {"DDF"};
  v.identify = GisIdentifyISO8211;
  v.capabilities = cc::kFormatReads | cc::kFormatVector;
  v.kind = gisFileTypeVector;
  v.commonMask = "";
  v.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    TGIS_FileSDTS sd;
    try {
      sd.OpenIdentification(info);
    } catch (const std::exception&) {
      // The vector layer's open reports what is wrong with the transfer.
      return std::make_unique<TGIS_LayerSDTS_TVP>();
    }
    if (sd.IsSTVP()) return std::make_unique<TGIS_LayerSDTS_TVP>();
    if (sd.IsSRPE()) return std::make_unique<TGIS_LayerSDTS_RPE>();
    return nullptr;
  };
  GisLayerFormats().Register(std::move(v));

  // The raster profile's entry lists the files in the pixel dialogs; the
  // entry above opens them.
  TGIS_LayerFormat r;
  r.name = "SDTSRASTER";
  r.description = "SDTS Raster Profile and Extensions";
  r.extensions = {"DDF"};
  r.capabilities = cc::kFormatReads | cc::kFormatRaster;
  r.kind = gisFileTypePixel;
  r.commonMask = "";
  GisLayerFormats().Register(std::move(r));
}
