// The layer base: opening, configuration, z-order, and the conversion
// between layer and viewer coordinates.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <span>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisViewer.h"
#include "platform/FileSetReplace.h"
#include "platform/Limits.h"

namespace {

// Open checks each coordinate of a layer's extent against this bound. A NaN coordinate fails the
// same test, because every comparison with NaN is false.
constexpr double EXTENT_LIMIT = 1e100;
// Steps per edge that RecalcProjectedExtent samples, on top of the eight edge points. For an
// extent 720 units wide, each step is 10.
constexpr int EXTENT_SAMPLES = 72;

// NaN and both infinities fail, so widenThrough drops such transform results instead of letting
// them stretch the extent.
bool finitePoint(const TGIS_Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

// Grows r just enough to hold p. The empty-world marker is not a real box, so the first point
// replaces it with a zero-size extent at p instead of being compared with it.
void widen(TGIS_Extent& r, const TGIS_Point& p) {
  if (GisIsNoWorld(r)) {
    r = GisExtent(p.X, p.Y, p.X, p.Y);
    return;
  }
  // Once r holds a point, XMin <= XMax, so a coordinate cannot be both below the minimum and above
  // the maximum; else-if is enough. For r = (0,0,10,10) and p = (12,-3), XMax becomes 12 and YMin
  // becomes -3.
  if (p.X < r.XMin) r.XMin = p.X;
  else if (p.X > r.XMax) r.XMax = p.X;
  if (p.Y < r.YMin) r.YMin = p.Y;
  else if (p.Y > r.YMax) r.YMax = p.Y;
}

// Widens r by the points taken through a transform (tryIt(p, q)); points
// it refuses, and results that are not finite, are left out.
template <class Try>
void widenThrough(TGIS_Extent& r, std::span<const TGIS_Point> pts, Try tryIt) {
  // If every point is refused, r is left as it came in. Callers start from GisNoWorld, so for them
  // the result stays the empty world.
  for (const TGIS_Point& p : pts) {
    TGIS_Point q;
    if (tryIt(p, q) && finitePoint(q)) widen(r, q);
  }
}

// The corners and edge midpoints of an extent.
std::array<TGIS_Point, 8> edgePoints(const TGIS_Extent& e) {
  // The eight points go once around the box: the four corners and the middle of each side. For
  // (0,0,10,4) the midpoints lie at x = 5 and y = 2.
  const double mx = (e.XMin + e.XMax) / 2, my = (e.YMin + e.YMax) / 2;
  return {{{e.XMin, e.YMin}, {mx, e.YMin}, {e.XMax, e.YMin}, {e.XMax, my},
           {e.XMax, e.YMax}, {mx, e.YMax}, {e.XMin, e.YMax}, {e.XMin, my}}};
}

// Exact equality on every field, with no tolerance: two values that differ in the last bit make
// the projections count as different.
bool sameParams(const TGIS_ProjectionParams& a, const TGIS_ProjectionParams& b) {
  return a.CentralMeridian == b.CentralMeridian && a.OriginLatitude == b.OriginLatitude &&
         a.FalseEasting == b.FalseEasting && a.FalseNorthing == b.FalseNorthing &&
         a.StandardParallel_1 == b.StandardParallel_1 &&
         a.StandardParallel_2 == b.StandardParallel_2 && a.Zone == b.Zone &&
         a.ScaleFactor == b.ScaleFactor && a.LongitudeOfCenter == b.LongitudeOfCenter &&
         a.LatitudeOfCenter == b.LatitudeOfCenter && a.Azimuth == b.Azimuth &&
         a.LongitudeOfPoint_1 == b.LongitudeOfPoint_1 &&
         a.LatitudeOfPoint_1 == b.LatitudeOfPoint_1 &&
         a.LongitudeOfPoint_2 == b.LongitudeOfPoint_2 &&
         a.LatitudeOfPoint_2 == b.LatitudeOfPoint_2;
}

// Two projections that convert alike: same class, parameters and datum.
bool sameProjection(const TGIS_ProjectionAbstract& a, const TGIS_ProjectionAbstract& b) {
  // The class codes must match first; the datum and the parameters are only compared when they do.
  if (!GisSameText(a.getCode(), b.getCode())) return false;
  const TGIS_Datum* da = a.getDatum();
  const TGIS_Datum* db = b.getDatum();
  // Datums agree when they are the same pointer (both null included) or both exist with matching
  // codes. If only one side has a datum, the projections differ.
  if (da != db && (!da || !db || !GisSameText(da->Code, db->Code))) return false;
  return sameParams(a.getParams(), b.getParams());
}

// The nine-point chain through geographic WGS84 between two projections.
TGIS_Coordinate chain(TGIS_ProjectionAbstract& from, TGIS_ProjectionAbstract& to,
                      TGIS_Coordinate c) {
  // Undoes the source projection, moves through WGS84 using each side's datum, then applies the
  // target projection. A side with no datum skips its datum step. Exceptions are not caught here;
  // TryProject3D and TryUnproject3D turn them into a false result.
  c = from.Unprojected(c);
  if (const TGIS_Datum* d = from.getDatum()) c = d->GeodeticToWGS84(c);
  if (const TGIS_Datum* d = to.getDatum()) c = d->GeodeticFromWGS84(c);
  return to.Projected(c);
}

// True when loading the parameters from ini would leave them as they are:
// the layer has no key there (every value read is the one held), and the
// section's limits are in order (the load swaps them otherwise). Most
// layers have no configuration file, and reading some 130 keys that are
// not there made most of a small layer's opening.
bool loadKeepsParams(TGIS_Ini& ini, const TGIS_ParamsSection* section) {
  // Example: MinZoom -5 and MaxZoom 2 give 5 > 2, so this returns false and the params are loaded,
  // even when the ini has no sections.
  return ini.getSectionsCount() == 0 && section &&
         std::fabs(section->getMinZoom()) <= std::fabs(section->getMaxZoom()) &&
         std::fabs(section->getMinScale()) <= std::fabs(section->getMaxScale());
}

}  // namespace

// ParamsList is given the address of the Params member, so the list can point the layer at a
// section. The out code page goes through its setter so that Charset follows it.
TGIS_LayerAbstract::TGIS_LayerAbstract() {
  ParamsList = std::make_unique<TGIS_ParamsList>(&Params);
  setOutCodePage(0);
}

// Removes every entry for this layer from the viewer's list, so the viewer does not keep a pointer
// to a destroyed layer.
TGIS_LayerAbstract::~TGIS_LayerAbstract() {
  if (Viewer) {
    auto& ls = Viewer->Layers;
    ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
  }
}

// ------------------------------------------------------------ virtuals

void TGIS_LayerAbstract::setExtent(const TGIS_Extent& extent) {
  // Setting the same extent again does nothing, so it causes no viewer recalculation.
  // ProjectedExtent starts as the raw extent; only RecalcProjectedExtent maps it into viewer
  // coordinates.
  if (GisIsSameExtent(extent, Extent)) return;
  Extent = extent;
  ProjectedExtent = extent;
  // While the layer is locked, the viewer's recalculation waits until Unlock, which runs it.
  if (Viewer && !IsLocked) Viewer->RecalcExtent();
}

void TGIS_LayerAbstract::setUp() {
  using namespace std::chrono;
  // Days since 30 December 1899, the date-time origin of stored values.
  const double days =
      duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
  // Example: at the Unix epoch the result is 25569.0, and one day later it is 25570.0.
  OpenTime = days;
  // Rebuilds the configuration file object from the current name, when the layer uses a
  // configuration.
  if (UseConfig) setConfigName(ConfigName);
}

void TGIS_LayerAbstract::applyConfigProjection(TGIS_Ini& ini) {
  // Ellipsoids and datums are read from the ini before the projection list reads it.
  if (EllipsoidList) EllipsoidList->LoadFromIni(ini);
  if (DatumList) DatumList->LoadFromIni(ini);
  // The list hands over a new projection; the layer keeps it.
  if (ProjectionList) setProjection(ProjectionList->LoadFromIni(ini));
  // Units are read with the current value passed in, so a missing key leaves them unchanged.
  ini.ReadUnits("Units", Units);
}

void TGIS_LayerAbstract::applyConfigOptions(TGIS_Ini& ini) {
  // Each read passes the current value as the default, so a key that is missing keeps what the
  // layer already has.
  Caption = ini.ReadString("Caption", Caption);
  Comments = ini.ReadString("Comments", Comments);
  Active = ini.ReadBoolean("Active", Active);
  LabelsOnTop = ini.ReadBoolean("LabelsOnTop", LabelsOnTop);
  HideFromLegend = ini.ReadBoolean("HideFromLegend", HideFromLegend);
  CachedPaint = ini.ReadBoolean("CachedPaint", CachedPaint);
  IncrementalPaint = ini.ReadBoolean("IncrementalPaint", IncrementalPaint);
  // Transparency and Addition go through their setters, which clamp any stored number to 0..100.
  setTransparency(ini.ReadInteger("Transparency", Transparency));
  setAddition(ini.ReadInteger("Addition", Addition));
  DormantMode = ini.ReadDormant("DormantMode", DormantMode);
  // When the key is missing, the default is the effective code page (the layer's own, the viewer's
  // or the system's). CodePage is therefore fixed to a nonzero value even if it was 0 before.
  CodePage = ini.ReadInteger("CodePage", getCodePage());
  setOutCodePage(ini.ReadInteger("OutCodePage", getOutCodePage()));
}

// Writes the same keys that applyConfigOptions and applyConfigProjection read. The code pages
// written are the effective ones, not the raw fields.
void TGIS_LayerAbstract::storeConfigOptions(TGIS_Ini& ini) {
  ini.WriteString("Caption", Caption);
  ini.WriteString("Comments", Comments);
  ini.WriteBoolean("Active", Active);
  ini.WriteBoolean("LabelsOnTop", LabelsOnTop);
  ini.WriteBoolean("HideFromLegend", HideFromLegend);
  ini.WriteBoolean("CachedPaint", CachedPaint);
  ini.WriteBoolean("IncrementalPaint", IncrementalPaint);
  ini.WriteInteger("Transparency", Transparency);
  ini.WriteInteger("Addition", Addition);
  ini.WriteDormant("DormantMode", DormantMode);
  ini.WriteInteger("CodePage", getCodePage());
  ini.WriteInteger("OutCodePage", getOutCodePage());
  ini.WriteUnits("Units", Units);
  // An ellipsoid or datum is written, by its code, only when the projection has one and the
  // matching list exists.
  if (Projection) {
    if (EllipsoidList && Projection->getEllipsoid())
      EllipsoidList->SaveToIni(ini, Projection->getEllipsoid()->Code);
    if (DatumList && Projection->getDatum())
      DatumList->SaveToIni(ini, Projection->getDatum()->Code);
  }
  // The projection list is also called when the layer has no projection; it then receives a null
  // pointer.
  if (ProjectionList) ProjectionList->SaveToIni(ini, Projection.get());
}

// Without a configuration file nothing is read, not even the project file's options for this
// layer.
void TGIS_LayerAbstract::ReadConfig() {
  if (!ConfigFile) return;
  if (ParamsList->getCount() > 0) ParamsList->Clear();
  ConfigFile->SetLayer(this);
  // Selects the first section before any read.
  ConfigFile->SetSection(0);
  applyConfigOptions(*ConfigFile);
  // The params are loaded from the layer's file unless loadKeepsParams shows the load would change
  // nothing.
  if (ParamsList->getCount() > 0 && !loadKeepsParams(*ConfigFile, Params))
    ParamsList->LoadFromIni(*ConfigFile);
  if (Viewer && Viewer->ProjectFile) {
    TGIS_IniProject& p = *Viewer->ProjectFile;
    p.SetLayer(this);
    p.SetSection(0);
    // The project file is read after the layer's own file, so its values win for every key it
    // holds.
    applyConfigOptions(p);
    if (ParamsList->getCount() > 0) ParamsList->LoadFromIni(p);
  }
  // After new settings are applied, the whole visible extent is invalidated deeply, but only when
  // the viewer has content.
  if (Viewer && !Viewer->getIsEmpty()) Viewer->InvalidateExtent(Viewer->getVisibleExtent(), true);
}

void TGIS_LayerAbstract::RereadConfig() {
  // Reloads the file's contents from storage first, so ReadConfig sees the current file.
  if (ConfigFile) ConfigFile->Reread();
  ReadConfig();
}

void TGIS_LayerAbstract::WriteConfig() {
  // The target is the project file when ConfigInProject is set, and the layer's own file
  // otherwise. If that target does not exist, nothing is written.
  TGIS_Ini* target = nullptr;
  if (ConfigInProject) {
    if (!Viewer || !Viewer->ProjectFile) return;
    target = Viewer->ProjectFile.get();
  } else {
    if (!ConfigFile) return;
    target = ConfigFile.get();
  }
  target->SetLayer(this);
  // Clearing first stops sections left from an earlier write from surviving next to the new ones.
  target->ClearSections();
  target->SetSection(0);
  storeConfigOptions(*target);
  if (ParamsList->getCount() > 0) ParamsList->SaveToIni(*target);
}

// The configuration is saved only when it has a path and has changed. The data is saved only when
// the layer is modified.
void TGIS_LayerAbstract::SaveAll() {
  if (ConfigFile && !ConfigFile->getPath().empty() && ConfigFile->getModified())
    ConfigFile->Save();
  if (IsModified) SaveData();
}

// Uses the same two tests as SaveAll, so it is true exactly when SaveAll would write something.
bool TGIS_LayerAbstract::MustSave() {
  return IsModified || (ConfigFile && !ConfigFile->getPath().empty() && ConfigFile->getModified());
}

// Runs the viewer's extent recalculation that setExtent skipped while the layer was locked.
void TGIS_LayerAbstract::Unlock() {
  if (Viewer) Viewer->RecalcExtent();
  IsLocked = false;
}

// ------------------------------------------------------------ open

std::shared_ptr<cc::files::OpenInfo> TGIS_LayerAbstract::takeOpenInfo(uint64_t maxBytes) {
  // Takes the pending open record; a second call finds the member empty.
  std::shared_ptr<cc::files::OpenInfo> info = std::move(OpenInfo);
  OpenInfo.reset();
  const std::shared_ptr<const cc::files::FileSource> was = FileSource;
  // This may replace FileSource with one that includes this layer's own saved files. In that case
  // the record, read before the save, is dropped.
  takeFilesWritten();
  // The factory's record read the bytes held before the save.
  if (FileSource != was) info.reset();
  // The factory's record is taken when it holds the file of this path; one
  // made before the file existed (a target being written) is read afresh.
  // (The same text is the same path: made absolute only when they differ.)
  if (info && info->HasFile() &&
      (info->Path() == Path || GetPathAbsolute("", info->Path()) == GetPathAbsolute("", Path)))
    return info;
  // A new record with the given read limit and read access. Its source is the layer's FileSource,
  // or else the dropped record's source, or none.
  return std::make_shared<cc::files::OpenInfo>(Path, maxBytes, cc::files::Access::Read,
                                               FileSource ? FileSource : info ? info->Source() : nullptr);
}

bool TGIS_LayerAbstract::filesInMemory() const { return FileSource && FileSource->InMemory(); }

// Only layers whose files live in memory keep a mark. FilesWrittenMark holds the global
// written-files mark plus one, so 0 means the layer has not read yet.
void TGIS_LayerAbstract::takeFilesWritten() {
  if (!filesInMemory()) return;
  const uint64_t mark = FilesWrittenMark;
  // Example: at the first read the global mark is 7, so 8 is stored and nothing is taken. At a
  // later read with global mark 10, files written since 7 are taken and 11 is stored.
  FilesWrittenMark = cc::files::WrittenFilesMark() + 1;
  // The first read takes nothing: what was written before the layer read
  // its files is no save of its own.
  if (mark == 0) return;
  // A written file belongs to this layer when it is in the same folder and shares the name without
  // its extension, for example roads.dat and roads.idx.
  const std::string path = GetPathAbsolute("", Path);
  const std::string folder = cc::files::FolderOf(path);
  const std::string stem = GetPathNoExt(cc::files::NameOf(path));
  std::shared_ptr<cc::files::WrittenOver> over;
  for (const std::string& written : cc::files::FilesWrittenSince(mark - 1)) {
    if (cc::files::FolderOf(written) != folder || !cc::SameName(GetPathNoExt(cc::files::NameOf(written)), stem))
      continue;
    // One overlay is made, lazily, on top of the current source; each matching file is taken into
    // it up to MaxWholeFileBytes.
    if (!over) over = std::make_shared<cc::files::WrittenOver>(FileSource);
    over->Take(written, cc::limits::MaxWholeFileBytes);
  }
  // The source changes only if at least one file matched.
  if (over) FileSource = std::move(over);
}

// Moves the mark past everything written so far without taking it, so those files are never taken
// later. A layer that has not read yet keeps 0.
void TGIS_LayerAbstract::passFilesWritten() {
  if (FilesWrittenMark != 0) FilesWrittenMark = cc::files::WrittenFilesMark() + 1;
}

bool TGIS_LayerAbstract::recoverFileSet(const std::function<std::vector<std::string>()>& paths) {
  // Recovery runs only for disk files that have a journal; paths() is not called otherwise. A
  // successful recovery changes the files, so the stale open record is dropped.
  if (filesInMemory() || !cc::files::FileSetJournalPresent(Path) || !GisRecoverFileSet(paths())) return false;
  OpenInfo.reset();
  return true;
}

// Files held in memory have no age on the disk; -1 marks that.
double TGIS_LayerAbstract::fileAge(const std::string& path) const {
  return filesInMemory() ? -1 : GisFileAge(path);
}

void TGIS_LayerAbstract::Open() {
  // Opening an open layer does nothing.
  if (IsOpened) return;
  // An open that fails is no read of the layer's files: the next open is
  // again the first, and takes no file written in between (by another
  // layer of the same path) as the bytes of its own save.
  struct FirstReadKept {
    // The guard restores the mark only when an exception is unwinding out of Open. It compares
    // with the count taken at construction, so an Open run during another unwinding still behaves
    // correctly.
    TGIS_LayerAbstract& layer;
    uint64_t mark;
    int exceptions = std::uncaught_exceptions();
    ~FirstReadKept() {
      if (std::uncaught_exceptions() > exceptions) layer.FilesWrittenMark = mark;
    }
  } firstRead{*this, FilesWrittenMark};
  // The path is made absolute before ConfigName defaults to it, so the configuration is looked up
  // beside the absolute path.
  Path = GetPathAbsolute("", Path);
  if (ConfigName.empty()) ConfigName = Path;
  if (UseConfig) setConfigName(ConfigName);
  if (ConfigFile) {
    ConfigFile->SetLayer(this);
    ConfigFile->SetSection(0);
    // The projection settings are read before ReadConfig, from the layer's own file only.
    applyConfigProjection(*ConfigFile);
  }
  // The order is: configuration, then setUp (open time, configuration name), then setUp2. The
  // extent checks below see the extent these steps produced.
  ReadConfig();
  setUp();
  setUp2();
  // Any extent but the empty world must be made of sane numbers.
  if (!GisIsSameExtent(Extent, GisNoWorld())) {
    const double v[4] = {Extent.XMin, Extent.YMin, Extent.XMax, Extent.YMax};
    // A NaN fails both comparisons, so a NaN coordinate throws just as an out-of-range one does.
    for (double c : v)
      if (!(c >= -EXTENT_LIMIT && c <= EXTENT_LIMIT))
        throw EGIS_Exception(GIS_RS_ERR_LAYERBADEXTENT, Name, 0);
  }
  // An inverted extent left after setup is recalculated from the layer's content.
  if (Extent.XMin > Extent.XMax || Extent.YMin > Extent.YMax) RecalcExtent();
  // Passes the current R-tree setting back to its own setter, so the setter runs now for the
  // set-up layer.
  if (IGIS_LayerVectorHooks* v = asVector()) v->setUseRTree(v->getUseRTree());
  // Only a layer that went through every step counts as opened.
  IsOpened = true;
}

// Does nothing when a configuration file already exists for the same trimmed name. Otherwise the
// old file object is dropped before a new one is made.
void TGIS_LayerAbstract::setConfigName(const std::string& name) {
  const std::string trimmed = GisTrimBlanks(name);
  if (ConfigFile && GisSameText(trimmed, GisTrimBlanks(ConfigName))) return;
  ConfigFile.reset();
  ConfigName = trimmed;
  // A persistent layer with no name gets the name "_DUMMY" instead of an empty one.
  if (ConfigName.empty() && IsPersistent()) ConfigName = "_DUMMY";
  // A layer whose files are held in memory has no configuration file
  // beside them on the disk: the one named after its own path is not read
  // there. One named apart (a shared style file) is a file of the disk.
  const bool besideMemoryFiles = filesInMemory() && ConfigName == GisTrimBlanks(Path);
  // For an in-memory layer whose configuration is named after its own path, the last argument is
  // false.
  if (!ConfigName.empty())
    ConfigFile = std::make_unique<TGIS_Ini>(this, ConfigName + ".ini", !besideMemoryFiles);
  else
    ConfigFile = std::make_unique<TGIS_Ini>(this, std::string());
}

// Renaming to the current name returns before the lookup, so it never throws. Any other name the
// viewer already finds raises GIS_RS_ERR_LAYEREXIST.
void TGIS_LayerAbstract::setName(const std::string& name) {
  if (name == Name) return;
  if (Viewer && Viewer->Get(name)) throw EGIS_Exception(GIS_RS_ERR_LAYEREXIST, name, 0);
  Name = name;
}

bool TGIS_LayerAbstract::getDirectMode() const {
  // Z-order 0 is the last entry in the viewer's list.
  return Active && Viewer && Viewer->CachedPaint && !CachedPaint && getZOrder() == 0;
}

// ------------------------------------------------------------ z-order

int32_t TGIS_LayerAbstract::getZOrder() const {
  if (!Viewer) return -1;
  const auto& ls = Viewer->Layers;
  auto it = std::find(ls.begin(), ls.end(), this);
  if (it == ls.end()) return -1;
  // The list index is reversed: the last entry is 0. Example: with 5 layers and this one at index
  // 1, the result is 5 - 1 - 1 = 3. With no viewer, or when not listed, the result is -1.
  return int32_t(ls.size()) - int32_t(it - ls.begin()) - 1;
}

void TGIS_LayerAbstract::setZOrder(int32_t z) {
  if (!Viewer) return;
  const int32_t cur = getZOrder();
  if (cur < 0 || z == cur) return;
  auto& ls = Viewer->Layers;
  const int32_t count = int32_t(ls.size());
  ls.erase(std::find(ls.begin(), ls.end(), this));
  // The index is computed from the count before the erase. Example: 5 layers, z = 0 gives i = 4;
  // the shortened list has size 4, so the layer is pushed to the end. z = 4 gives i = 0, the
  // front. A z above the range clamps to the front, and a negative z goes to the end.
  int64_t i = int64_t(count) - z - 1;
  if (i < 0) i = 0;
  if (i > count - 1 || i >= int64_t(ls.size()))
    ls.push_back(this);
  else
    ls.insert(ls.begin() + i, this);
  Viewer->Modified = true;
}

// Counts only the layers after this one that are shown in the legend. Example: in [A, B(hidden),
// C], A gets 1.
int32_t TGIS_LayerAbstract::getZOrderEx() const {
  if (!Viewer) return -1;
  const auto& ls = Viewer->Layers;
  auto it = std::find(ls.begin(), ls.end(), this);
  if (it == ls.end()) return -1;
  int32_t n = 0;
  for (auto j = it + 1; j != ls.end(); ++j)
    if (!(*j)->HideFromLegend) ++n;
  return n;
}

void TGIS_LayerAbstract::setZOrderEx(int32_t z) {
  if (!Viewer || z == getZOrderEx()) return;
  auto& ls = Viewer->Layers;
  int32_t legendCount = 0;
  for (auto* l : ls)
    if (!l->HideFromLegend) ++legendCount;
  if (legendCount == 0) return;
  // The target is limited to the range of legend positions.
  z = std::clamp(z, 0, legendCount - 1);
  // Each pass moves the group past one legend layer. The loop ends when the target is reached,
  // when the group cannot move, or after size+1 passes.
  for (int guard = 0; guard <= int(ls.size()) && getZOrderEx() != z; ++guard) {
    // The group: this layer and the legend-hidden layers directly above it.
    size_t first = size_t(std::find(ls.begin(), ls.end(), this) - ls.begin());
    size_t last = first;
    while (last + 1 < ls.size() && ls[last + 1]->HideFromLegend) ++last;
    const bool up = z < getZOrderEx();  // smaller z-order = nearer the top
    if (up) {
      // Step past the next legend layer above the group.
      size_t j = last + 1;
      while (j < ls.size() && ls[j]->HideFromLegend) ++j;
      if (j >= ls.size()) break;
      // Example: [X, G, h, L, Y], where G is this layer, h is hidden and L is a legend layer:
      // first=1, last=2, j=3, giving [X, L, G, h, Y]. G's legend z-order drops from 2 to 1.
      std::rotate(ls.begin() + first, ls.begin() + last + 1, ls.begin() + j + 1);
    } else {
      if (first == 0) break;
      // j walks down over hidden layers to the nearest legend layer. The rotate puts the group at
      // j, so those hidden layers end up above the group.
      size_t j = first - 1;
      while (j > 0 && ls[j]->HideFromLegend) --j;
      // Only hidden layers lie below the group, so there is no legend layer to pass.
      if (ls[j]->HideFromLegend) break;
      std::rotate(ls.begin() + j, ls.begin() + first, ls.begin() + last + 1);
    }
    Viewer->Modified = true;
  }
}

// ------------------------------------------------------------ settings

void TGIS_LayerAbstract::setTransparency(int32_t v) { Transparency = std::clamp(v, 0, 100); }
// Like Transparency, the value is clamped to 0..100.
void TGIS_LayerAbstract::setAddition(int32_t v) { Addition = std::clamp(v, 0, 100); }

// The layer's own value is used when positive, then the viewer's when nonzero, then the system
// code page.
int32_t TGIS_LayerAbstract::getCodePage() const {
  if (CodePage > 0) return CodePage;
  int32_t cp = Viewer ? Viewer->CodePage : 0;
  return cp != 0 ? cp : GisSystemCodePage();
}

int32_t TGIS_LayerAbstract::getOutCodePage() const {
  if (OutCodePage > 0) return OutCodePage;
  int32_t cp = Viewer ? Viewer->OutCodePage : 0;
  return cp != 0 ? cp : GisSystemCodePage();
}

// Charset is recomputed only when the value actually changes.
void TGIS_LayerAbstract::setOutCodePage(int32_t cp) {
  if (cp == OutCodePage) return;
  OutCodePage = cp;
  Charset = GisCharset(cp);
}

void TGIS_LayerAbstract::setProjection(const TGIS_ProjectionAbstract* projection) {
  // Stores a copy made by CreateCopy; a null argument clears the projection.
  Projection = projection ? projection->CreateCopy() : nullptr;
}

void TGIS_LayerAbstract::setProjection(std::unique_ptr<TGIS_ProjectionAbstract> projection) {
  // Takes ownership of the projection it is given, without copying.
  Projection = std::move(projection);
}

TGIS_ParamsSection* TGIS_LayerAbstract::getParams() {
  // The section is handed out with Shape cleared, so it stands for the layer rather than a shape.
  if (Params) Params->Shape = nullptr;
  return Params;
}

void TGIS_LayerAbstract::setParams(const TGIS_ParamsSection& section) {
  if (!Params) return;
  // Assign copies into the layer's existing section. Without a section, nothing happens.
  Params->Shape = nullptr;  // the layer's own section, not a shape's
  Params->Assign(section);
}

// Without a viewer there is no interrupt, so the result is false.
bool TGIS_LayerAbstract::hourglassShake() { return Viewer ? Viewer->HourglassShake() : false; }

// ------------------------------------------------------------ conversion

bool TGIS_LayerAbstract::projectionApplies() const {
  // Only a real change of projection counts; two equivalent projections skip the chain.
  return Viewer && Projection && Viewer->Projection &&
         !sameProjection(*Projection, *Viewer->Projection);
}

bool TGIS_LayerAbstract::transformApplies() const {
  if (!Viewer) return false;
  // True also when both sides hold equivalent projections. Each branch here makes TryProject3D
  // take the full path instead of returning the point unchanged.
  return (Projection && Viewer->Projection) || Viewer->RotationAngle != 0 ||
         (Units.getUnits() != gisUnitsTypeUndefined &&
          Viewer->Units.getUnits() != gisUnitsTypeUndefined);
}

bool TGIS_LayerAbstract::TryProject3D(const TGIS_Point3D& ptg, TGIS_Point3D& out) const {
  if (!transformApplies()) {
    out = ptg;
    return true;
  }
  // A side without units takes the other's coordinates as they are (a
  // turned viewer must not scale them), unless a projection step needs both.
  const bool scaled = projectionApplies() || (Units.getUnits() != gisUnitsTypeUndefined &&
                                              Viewer->Units.getUnits() != gisUnitsTypeUndefined);
  // Example: lf = 1000 and vf = 1 map (2, 3) to (2000, 3000). With only a rotation both factors
  // are 1.
  const double lf = scaled ? double(Units.getFactor()) : 1.0;
  const double vf = scaled ? double(Viewer->Units.getFactor()) : 1.0;
  TGIS_Coordinate c{ptg.X * lf, ptg.Y * lf, ptg.Z};
  if (projectionApplies()) {
    try {
      // Any exception from the chain makes the conversion fail without changing out.
      c = chain(*Projection, *Viewer->Projection, c);
    } catch (...) {
      return false;
    }
  }
  // M is passed through unchanged; Z comes from the chain.
  TGIS_Point3D r = GisPoint3D(c.X / vf, c.Y / vf, c.Z, ptg.M);
  if (Viewer->RotationAngle != 0) r = Viewer->rotatePtg3D(r);
  if (!std::isfinite(r.X) || !std::isfinite(r.Y)) return false;
  out = r;
  return true;
}

bool TGIS_LayerAbstract::TryUnproject3D(const TGIS_Point3D& ptg, TGIS_Point3D& out) const {
  if (!transformApplies()) {
    out = ptg;
    return true;
  }
  TGIS_Point3D p = ptg;
  // This is the inverse of TryProject3D, so the rotation is undone first, before scaling.
  if (Viewer->RotationAngle != 0) p = Viewer->unrotatePtg3D(p);
  // A side without units takes the other's coordinates as they are (a
  // turned viewer must not scale them), unless a projection step needs both.
  const bool scaled = projectionApplies() || (Units.getUnits() != gisUnitsTypeUndefined &&
                                              Viewer->Units.getUnits() != gisUnitsTypeUndefined);
  const double lf = scaled ? double(Units.getFactor()) : 1.0;
  const double vf = scaled ? double(Viewer->Units.getFactor()) : 1.0;
  TGIS_Coordinate c{p.X * vf, p.Y * vf, p.Z};
  if (projectionApplies()) {
    try {
      c = chain(*Viewer->Projection, *Projection, c);
    } catch (...) {
      return false;
    }
  }
  TGIS_Point3D r = GisPoint3D(c.X / lf, c.Y / lf, c.Z, ptg.M);
  if (!std::isfinite(r.X) || !std::isfinite(r.Y)) return false;
  out = r;
  return true;
}

bool TGIS_LayerAbstract::TryProject(const TGIS_Point& ptg, TGIS_Point& out) const {
  TGIS_Point3D r;
  // Z and M are 0 for the 3D step; only X and Y come back.
  if (!TryProject3D(GisPoint3D(ptg.X, ptg.Y, 0, 0), r)) return false;
  out = GisPoint(r.X, r.Y);
  return true;
}

bool TGIS_LayerAbstract::TryUnproject(const TGIS_Point& ptg, TGIS_Point& out) const {
  TGIS_Point3D r;
  if (!TryUnproject3D(GisPoint3D(ptg.X, ptg.Y, 0, 0), r)) return false;
  out = GisPoint(r.X, r.Y);
  return true;
}

namespace {
const double NaN = std::nan("");
}

TGIS_Point TGIS_LayerAbstract::Project(const TGIS_Point& ptg) const {
  TGIS_Point r;
  // On failure the result is a NaN point, so callers can detect it with isfinite.
  return TryProject(ptg, r) ? r : GisPoint(NaN, NaN);
}

TGIS_Point TGIS_LayerAbstract::Unproject(const TGIS_Point& ptg) const {
  TGIS_Point r;
  return TryUnproject(ptg, r) ? r : GisPoint(NaN, NaN);
}

TGIS_Point3D TGIS_LayerAbstract::Project3D(const TGIS_Point3D& ptg) const {
  TGIS_Point3D r;
  // M survives even a failed conversion.
  return TryProject3D(ptg, r) ? r : GisPoint3D(NaN, NaN, NaN, ptg.M);
}

TGIS_Point3D TGIS_LayerAbstract::Unproject3D(const TGIS_Point3D& ptg) const {
  TGIS_Point3D r;
  return TryUnproject3D(ptg, r) ? r : GisPoint3D(NaN, NaN, NaN, ptg.M);
}

TGIS_Extent TGIS_LayerAbstract::projectExtent(const TGIS_Extent& e) const {
  if (!transformApplies()) return e;
  // If every edge point fails, the result is the empty world.
  TGIS_Extent r = GisNoWorld();
  widenThrough(r, edgePoints(e),
               [this](const TGIS_Point& p, TGIS_Point& q) { return TryProject(p, q); });
  return r;
}

TGIS_Extent TGIS_LayerAbstract::unprojectExtent(const TGIS_Extent& e) const {
  // The whole-world and empty-world markers are not real boxes, so they pass through unconverted.
  if (GisIsWholeWorld(e) || GisIsNoWorld(e) || !transformApplies()) return e;
  TGIS_Extent r = GisNoWorld();
  widenThrough(r, edgePoints(e),
               [this](const TGIS_Point& p, TGIS_Point& q) { return TryUnproject(p, q); });
  return r;
}

void TGIS_LayerAbstract::RecalcProjectedExtent() {
  // Without a viewer, or for an empty extent, the projected extent is simply the raw one.
  if (!Viewer || GisIsNoWorld(Extent)) {
    ProjectedExtent = Extent;
    return;
  }
  TGIS_Extent r = projectExtent(Extent);
  if (transformApplies()) {
    // i runs from 0 to 71, so the far corner comes only from edgePoints. A zero-width or inverted
    // extent fails the sx, sy > 0 test and gets just the eight edge points.
    const double sx = (Extent.XMax - Extent.XMin) / EXTENT_SAMPLES;
    const double sy = (Extent.YMax - Extent.YMin) / EXTENT_SAMPLES;
    if (sx > 0 && sy > 0) {
      for (int i = 0; i < EXTENT_SAMPLES; ++i) {
        const TGIS_Point s[4] = {{Extent.XMin + i * sx, Extent.YMin},
                                 {Extent.XMin + i * sx, Extent.YMax},
                                 {Extent.XMin, Extent.YMin + i * sy},
                                 {Extent.XMax, Extent.YMin + i * sy}};
        widenThrough(r, s,
                     [this](const TGIS_Point& p, TGIS_Point& q) { return TryProject(p, q); });
      }
    }
  }
  ProjectedExtent = r;
}

// ------------------------------------------------------------ drawing help

TGIS_Extent TGIS_LayerAbstract::clipToMap(const TRect& r) const {
  // The viewer must be set. Example: XMin 100, Viewport.X 0, PrintOffset 0, Zoom 2 and r.Left 50
  // give x = 125. Y is flipped, so the bottom pixel row gives YMin.
  const TGIS_Viewer& v = *Viewer;
  const double z = v.Zoom;
  return GisExtent(v.Extent.XMin + v.Viewport.X + (r.Left - v.PrintOffset.X) / z,
                   v.Extent.YMax - v.Viewport.Y - (r.Bottom - v.PrintOffset.Y) / z,
                   v.Extent.XMin + v.Viewport.X + (r.Right - v.PrintOffset.X) / z,
                   v.Extent.YMax - v.Viewport.Y - (r.Top - v.PrintOffset.Y) / z);
}

TGIS_Extent TGIS_LayerAbstract::drawExtent() const {
  if (!Viewer) return GisNoWorld();
  return clipToMap(Viewer->getClipRect(true));
}

TGIS_Extent TGIS_LayerAbstract::drawExtentEx() const {
  if (!Viewer) return GisNoWorld();
  TGIS_Viewer& v = *Viewer;
  // When the previous device was the DC and the target is the ghost or transparent surface, the
  // extent recorded for the paint is used.
  if (v.PreviousDevice == gisDeviceDC &&
      (v.Device == gisDeviceGhost || v.Device == gisDeviceTransparent))
    return v.PaintVisibleExtent;
  TRect r = v.getClipRect(true);
  // Unless the paint is full, the rectangle grows by 512 pixels on every side. A big-image paint
  // widens it again by the image's size.
  if (!v.FullPaint) {
    r.Left -= 512;
    r.Top -= 512;
    r.Right += 512;
    r.Bottom += 512;
  }
  if (v.PreviousDevice == gisDeviceBigImage && v.BigImage) {
    r.Left -= v.BigImage->getWidth();
    r.Right += v.BigImage->getWidth();
    r.Top -= v.BigImage->getHeight();
    r.Bottom += v.BigImage->getHeight();
  }
  TGIS_Extent e = clipToMap(r);
  // A full paint is limited to the viewer's extent.
  if (v.FullPaint) e = GisCommonExtent(e, v.Extent);
  return e;
}

void TGIS_LayerAbstract::prepareParamsCache(const std::string& style) {
  if (!Viewer) return;
  // Only sections of the given style that fit the current scale or zoom are kept.
  ParamsCache.clear();
  const double scale = Viewer->getScale();
  const double zoomEx = Viewer->getZoomEx();
  const double zoom = Viewer->Zoom;
  for (int32_t i = 0; i < ParamsList->getCount(); ++i) {
    TGIS_ParamsSection* s = ParamsList->getItem(i);
    if (!GisSameText(s->getStyle(), style)) continue;
    // The scale range is used when MinScale is nonzero or MaxScale is at most 8.5e307; otherwise
    // the zoom range is used.
    if (s->getMinScale() != 0 || s->getMaxScale() <= 8.5e307) {
      if (!(s->getMinScale() <= scale && scale <= s->getMaxScale())) continue;
    } else {
      const double mn = s->getMinZoom(), mx = s->getMaxZoom();
      // A nonnegative limit is compared with ZoomEx, a negative one by its absolute value with
      // Zoom. Example: MinZoom -3 at Zoom 2 gives 3 > 2, so the section is skipped.
      if (mn >= 0 ? zoomEx < mn : std::fabs(mn) > zoom) continue;
      if (mx >= 0 ? zoomEx > mx : std::fabs(mx) < zoom) continue;
    }
    if (auto* sv = dynamic_cast<TGIS_ParamsSectionVector*>(s)) {
      // Field indexes may have changed since the queries were compiled.
      if (TGIS_SqlQuery* q = sv->getQueryObject()) q->RePrepare();
      if (sv->hasRender()) {
        TGIS_ParamsRender* r = sv->getRender();
        if (TGIS_SqlQuery* q = r->getExpressionQuery()) q->RePrepare();
        for (const TGIS_ParamsExpression& e : r->getChartExpressions())
          if (e.Query) e.Query->RePrepare();
      }
    }
    ParamsCache.push_back(s);
  }
  // After the cache is built, the first section of the list is the selected one.
  if (ParamsList->getCount() > 0) ParamsList->setSelected(0);
}

void TGIS_LayerAbstract::touchParamsCache(int32_t i, bool toEnd) {
  // An index outside the cache is ignored.
  if (i < 0 || size_t(i) >= ParamsCache.size()) return;
  TGIS_ParamsSection* s = ParamsCache[size_t(i)];
  // Moves entry i to the end of the cache. Entry 0 is never moved.
  if (toEnd && i > 0) {
    ParamsCache.erase(ParamsCache.begin() + i);
    ParamsCache.push_back(s);
  }
  // Selects the list item that matches the touched section, calling setSelected only when it
  // changes.
  for (int32_t k = 0; k < ParamsList->getCount(); ++k)
    if (ParamsList->getItem(k) == s) {
      if (ParamsList->getSelected() != k) ParamsList->setSelected(k);
      break;
    }
}
