#include "engine/formats/exchange/gdf/GisLayerGDF.h"

#include <algorithm>
#include <functional>

#include "engine/core/GisPaths.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/GisExchangeLines.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

TGIS_LayerGDF::TGIS_LayerGDF() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeInMemory);
}

TGIS_LayerGDF::~TGIS_LayerGDF() = default;

void TGIS_LayerGDF::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  if (Path.empty()) return;
  // The file as the factory opened it, kept for the attribute reads.
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // A file that does not start with a volume header (or a comment) record
  // is no data file at all: bad format, before any parsing.
  if (info->HasFile() && GisIdentifyGDF(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  LoadStream(std::make_unique<TGIS_BufferedFileStream>(info->Path(), GisTakeMainFile(*info)));
  // The file's date and the last uid read, for a later revert.
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

void TGIS_LayerGDF::RevertAll() {
  GisReadLayerAgain(*this, std::make_unique<TGIS_LayerGDF>());
  // That reading went to the bytes kept for it, a whole copy of the file
  // which the attribute reads would hold on to: they go to the layer's own
  // file again, as after the first open, and the copy is let go.
  readOwnFile();
}

void TGIS_LayerGDF::readOwnFile() {
  if (!stream_ || !file_ || Path.empty()) return;
  cc::files::OpenInfo info(Path, cc::limits::MaxLayerFileBytes, cc::files::Access::Read, FileSource);
  if (!info.HasFile()) return;
  // A file of the disk must still be the one read (opened first, so that
  // what is compared is what will be read); otherwise the copy stays.
  if (!FileSource || FileSource == cc::files::DiskFiles()) {
    try {
      if (!fileToRevertFrom()) return;
    } catch (const EGIS_Exception&) {
      return;
    }
  }
  auto own = std::make_unique<TGIS_BufferedFileStream>(Path, GisTakeMainFile(info));
  if (!file_->SetStream(*own)) return;
  stream_ = std::move(own);
}

void TGIS_LayerGDF::revertShape(int32_t uid) {
  TGIS_LayerGDF file;
  revertFromFile(uid, uid <= readLastUid_, file);
}

void TGIS_LayerGDF::LoadStream(std::unique_ptr<TStream> stream) {
  stream_ = std::move(stream);
  file_ = std::make_unique<TGIS_GdfFile>(*stream_, Path);
  attributes_.clear();
  std::vector<TGIS_GdfShape> shapes;
  // Busy while the file is read (the reading cannot be cancelled).
  TGIS_LayerBusy busy(*this, GisFormat(GIS_RS_BUSY_READ, {Name}));
  // The file outlives the reading: its progress is unhooked whatever happens.
  struct Unhook {
    TGIS_GdfFile& f;
    ~Unhook() { f.SetProgress({}); }
  } unhook{*file_};
  if (busy.Active())
    file_->SetProgress([&busy](int64_t position, int64_t size) { busy.Shake(position, size); });
  file_->Read(shapes);
  if (FindField("FEATURE") < 0) AddFieldInternal("FEATURE", gisFieldTypeString, 1, 0, false, 0);
  for (const std::string& t : file_->AttributeTypes())
    if (FindField(t) < 0) AddFieldInternal(t, gisFieldTypeString, 1, 0, true, 0);
  TGIS_Extent extent = GisNoWorld();
  bool first = true;
  for (const TGIS_GdfShape& g : shapes) {
    TGIS_Shape* s = CreateShape(g.Type);
    s->Lock(gisLockProjection);
    // A file with heights gives 3-D shapes.
    if (file_->HasZ()) s->setIs3D(true);
    s->AddPart();
    for (const TGIS_Point3D& p : g.Points) s->AddPoint3D(p);
    s->Unlock();
    SetField(s, "FEATURE", TGIS_Variant(text(g.Feature)));
    if (!g.Attributes.empty()) attributes_[s->getUid()] = g.Attributes;
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  }
  setExtent(extent);
  FileInfo = "Geographic Data File " + text(file_->Header());
  IsModified = false;
}

TGIS_Variant TGIS_LayerGDF::getFieldInternal(int32_t uid, const std::string& storedName) {
  const auto it = attributes_.find(uid);
  if (it == attributes_.end() || !file_) return {};
  const std::string v = file_->AttributeValue(it->second, storedName);
  if (v.empty()) return {};
  return TGIS_Variant(text(v));
}

std::string TGIS_LayerGDF::text(const std::string& value) const {
  return GisExchangeText(value, getCodePage(), getOutCodePage());
}

std::string TGIS_LayerGDF::getDefaultAttributeValue(const std::string& type) const {
  return file_ ? text(file_->DefaultValue(type)) : std::string();
}

std::string TGIS_LayerGDF::getAttrNameByType(const std::string& type) const {
  return file_ ? text(file_->AttributeTypeName(type)) : std::string();
}

cc::FormatMatch GisIdentifyGDF(cc::ByteView head) {
  // The first record: type 01 (the volume header) or 00 (a comment), in
  // printable text.
  if (head.size() < 2 || head[0] != '0' || (head[1] != '0' && head[1] != '1')) return cc::FormatMatch::No;
  const size_t n = std::min<size_t>(head.size(), 80);
  for (size_t i = 2; i < n; ++i)
    if (head[i] == '\r' || head[i] == '\n') break;
    else if (head[i] < 0x20 || head[i] > 0x7e) return cc::FormatMatch::No;
  return head[1] == '1' ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
}

void GisRegisterLayerGDF() {
  TGIS_LayerFormat f;
  f.name = "GDF";
  f.description = "Geographic Data Files";
  f.extensions = {"GDF"};
  f.identify = [](cc::ByteView head) { return GisIdentifyGDF(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerGDF>();
  };
  GisLayerFormats().Register(std::move(f));
}
