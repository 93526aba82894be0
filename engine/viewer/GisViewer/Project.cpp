// Project files (".kvzgp") and the viewer's configuration: open, read,
// write and save. A project names the layers with their paths and keeps
// their settings; saving rebuilds its sections from the current layers and
// replaces the file as a whole (a temporary file renamed into place, the old
// file kept as the backup), so a failure never leaves a half-written project.
#include <filesystem>

#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"

namespace {

// Resolves the path to an absolute one and returns its folder with the trailing slash, or an empty
// string when the absolute path holds no '/'. For example, "/data/maps/city.kvzgp" gives
// "/data/maps/". Open resolves each layer's relative paths against this folder.
std::string folderOf(const std::string& path) {
  const std::string abs = GetPathAbsolute("", path);
  const size_t sep = abs.find_last_of('/');
  return sep == std::string::npos ? std::string() : abs.substr(0, sep + 1);
}

}  // namespace

// Closes the current content, then takes one of three routes: the importer for a foreign project,
// a .kvzgp project with its layers, or the path opened as a single layer. Errors from individual
// layers are collected and thrown together only after the remaining layers are added and the view
// extent is set.
void TGIS_Viewer::Open(const std::string& path, bool strict) {
  std::string errors;
  Close();
  SavedColor = int32_t(Color);
  // The guard clears Modified on every exit, including the early returns and the thrown error, so
  // freshly opened content never counts as unsaved.
  struct Finally {
    TGIS_Viewer& v;
    ~Finally() { v.Modified = false; }
  } finally{*this};
  // An empty path leaves the viewer closed and empty.
  if (path.empty()) return;

  // Foreign projects (.WOR, .APR, .AEP) are built by the importer.
  {
    TGIS_ImportProject importer(this);
    // A successful import builds the layers itself, so the rest of Open is skipped.
    if (importer.IsSupported(path)) {
      importer.Import(path);
      return;
    }
  }
  if (GisSameText(ExtractFileExt(path), ".kvzgp")) {
    ProjectFile = std::make_unique<TGIS_IniProject>(nullptr, path);
    // The configuration is read before any layer is added, so the background, code pages,
    // projection and units are already set when the layers arrive.
    ReadConfig();
  }

  if (ProjectFile) {
    ProjectPath = path;
    const std::string folder = folderOf(path);
    const int32_t n = ProjectFile->getPrjLayersCount();
    // Project layers are numbered from 1 through n inclusive.
    for (int32_t i = 1; i <= n; ++i) {
      const std::string p = GetPathAbsolute(folder, ProjectFile->getPrjLayerPath(i));
      const std::string name = ProjectFile->getPrjLayerName(i);
      std::unique_ptr<TGIS_LayerAbstract> layer;
      // A layer that fails to be created, or that Add rejects, is skipped and its message is
      // appended on its own line, so one bad layer does not stop the rest.
      try {
        layer = GisCreateLayer(name, p);
      } catch (const std::exception& e) {
        errors += std::string("\r\n") + e.what();
        continue;
      }
      // A null layer is skipped silently, without adding an error message.
      if (!layer) continue;
      // Whether the layer's path names something that is there: a file, a
      // server address or a connection's parameter text (the one decision
      // of what a path names).
      if (!strict && !IsFileOrServerPath(GetPathAbsolute(folder, layer->Path))) continue;
      // The raw pointer is taken before ownership moves into Add, so the config name can still be
      // set afterwards. Under strict, the existence check above is skipped and the layer is added
      // even if its path is absent.
      TGIS_LayerAbstract* l = layer.get();
      try {
        Add(std::move(layer));
      } catch (const std::exception& e) {
        errors += std::string("\r\n") + e.what();
        continue;
      }
      // The config name is set only after Add succeeded; a relative config path resolves against
      // the project folder.
      l->setConfigName(GetPathAbsolute(folder, ProjectFile->getPrjLayerConfig(i)));
    }
    // The guard pairs Lock with Unlock on every exit from this block, including exceptions.
    Lock();
    struct Unlocker {
      TGIS_Viewer& v;
      ~Unlocker() { v.Unlock(); }
    } unlocker{*this};
    // FullExtent supplies the defaults, so any VisibleExtent key missing from the file falls back
    // to the full-extent value.
    FullExtent();
    // The VisibleExtent keys are read from the project-wide section (no layer), the same section
    // WriteConfig stores them in.
    ProjectFile->SetLayer(nullptr);
    const TGIS_Extent ve = getVisibleExtent();
    TGIS_Extent e;
    e.XMin = ProjectFile->ReadFloat("VisibleExtent.XMin", ve.XMin);
    e.XMax = ProjectFile->ReadFloat("VisibleExtent.XMax", ve.XMax);
    e.YMin = ProjectFile->ReadFloat("VisibleExtent.YMin", ve.YMin);
    e.YMax = ProjectFile->ReadFloat("VisibleExtent.YMax", ve.YMax);
    setVisibleExtent(e);
  } else {
    // The path is opened as a single layer with an empty name; here an exception from
    // GisCreateLayer propagates directly instead of being collected.
    std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("", path);
    if (layer) {
      Add(std::move(layer));
      FullExtent();
    }
  }
  // The layers that did load stay in the viewer; the error lists each collected message after a
  // CRLF.
  if (!errors.empty()) {
    Modified = false;
    throw EGIS_Exception(GIS_RS_ERR_LAYERMISSED, errors, 0);
  }
}

// Before applying the project's values, stores the current colour, incremental paint and code
// pages in the ConfigSaved fields. A missing key keeps the current colour and paint setting, but a
// missing code page falls back to the system code page rather than the current one.
void TGIS_Viewer::ReadConfig() {
  if (!ProjectFile) return;
  TGIS_IniProject& p = *ProjectFile;
  p.SetLayer(nullptr);
  ConfigSaved = true;
  ConfigSavedColor = int32_t(Color);
  ConfigSavedIncrementalPaint = IncrementalPaint;
  ConfigSavedCodePage = CodePage;
  ConfigSavedOutCodePage = OutCodePage;
  setColor(p.ReadColor("BackgroundColor", Color));
  setIncrementalPaint(p.ReadBoolean("IncrementalPaint", IncrementalPaint));
  CodePage = p.ReadInteger("CodePage", GisSystemCodePage());
  setOutCodePage(p.ReadInteger("OutCodePage", GisSystemCodePage()));
  if (EllipsoidList) EllipsoidList->LoadFromIni(p);
  if (DatumList) DatumList->LoadFromIni(p);
  // Ellipsoids and datums are read before the projection list; the projection the list loads
  // becomes the viewer's projection.
  if (ProjectionList) setProjection(ProjectionList->LoadFromIni(p));
  p.ReadUnits("Units", Units);
}

void TGIS_Viewer::WriteConfig() {
  if (!ProjectFile) return;
  // A zero code page is replaced by the system code page before writing, which changes the
  // viewer's own value too, so 0 is never written.
  if (CodePage == 0) CodePage = GisSystemCodePage();
  if (OutCodePage == 0) setOutCodePage(GisSystemCodePage());
  TGIS_IniProject& p = *ProjectFile;
  p.SetLayer(nullptr);
  p.WriteColor("BackgroundColor", Color);
  p.WriteBoolean("IncrementalPaint", IncrementalPaint);
  p.WriteInteger("CodePage", CodePage);
  p.WriteInteger("OutCodePage", OutCodePage);
  const TGIS_Extent ve = getVisibleExtent();
  p.WriteFloat("VisibleExtent.XMin", ve.XMin);
  p.WriteFloat("VisibleExtent.XMax", ve.XMax);
  p.WriteFloat("VisibleExtent.YMin", ve.YMin);
  p.WriteFloat("VisibleExtent.YMax", ve.YMax);
  // Only the ellipsoid and datum of the current projection are written, by their codes; with no
  // projection neither list is written, while the projection list still saves, given a null
  // projection.
  if (Projection) {
    if (EllipsoidList && Projection->getEllipsoid())
      EllipsoidList->SaveToIni(p, Projection->getEllipsoid()->Code);
    if (DatumList && Projection->getDatum()) DatumList->SaveToIni(p, Projection->getDatum()->Code);
  }
  if (ProjectionList) ProjectionList->SaveToIni(p, Projection.get());
  p.WriteUnits("Units", Units);
}

void TGIS_Viewer::RereadConfig() {
  if (ProjectFile) ReadConfig();
  // The project configuration is reread first, then the layers from last to first.
  for (size_t i = Layers.size(); i-- > 0;) Layers[i]->RereadConfig();
}

// Without a ProjectPath the layer sections are not rebuilt and nothing is written to disk; the
// configuration is refreshed only in memory, and Modified is left as it was.
void TGIS_Viewer::SaveProject(bool relativePaths) {
  if (ProjectFile) ProjectFile->setRelativePaths(relativePaths);
  if (ProjectFile && !ProjectPath.empty()) ProjectFile->BuildProject(*this);
  WriteConfig();
  for (TGIS_LayerAbstract* l : Layers) l->WriteConfig();
  if (ProjectFile && !ProjectPath.empty()) {
    ProjectFile->Save();
    Modified = false;
  }
}

void TGIS_Viewer::SaveProjectAs(const std::string& path, bool relativePaths) {
  // The fresh project starts as a copy of the current project's lines, so keys that BuildProject
  // does not rebuild carry over to the new file.
  auto fresh = std::make_unique<TGIS_IniProject>(nullptr, path);
  if (ProjectFile) {
    TGIS_Strings lines;
    ProjectFile->getIniFile().GetStrings(lines);
    fresh->getIniFile().SetStrings(lines);
  }
  fresh->setRelativePaths(relativePaths);
  std::unique_ptr<TGIS_IniProject> old = std::move(ProjectFile);
  const std::string oldPath = ProjectPath;
  // The fresh project is swapped in before building because BuildProject and WriteConfig work
  // through ProjectFile.
  ProjectFile = std::move(fresh);
  try {
    ProjectFile->BuildProject(*this);
    WriteConfig();
    for (TGIS_LayerAbstract* l : Layers) l->WriteConfig();
    // Written even when nothing changed: the new name must hold the project.
    ProjectFile->setModified(true);
    ProjectFile->Save();
  } catch (...) {
    // The previous project stays in use, and so do its unsaved changes.
    ProjectFile = std::move(old);
    ProjectPath = oldPath;
    throw;
  }
  // The path and the Modified flag change only after Save succeeded.
  ProjectPath = path;
  Modified = false;
}

void TGIS_Viewer::SaveData() {
  // Ending the edit in progress first lets its changes reach the layers before each layer saves
  // its data; the project file is not written.
  Editor->EndEdit();
  for (TGIS_LayerAbstract* l : Layers) l->SaveData();
  Modified = false;
}

void TGIS_Viewer::SaveAll() {
  Editor->EndEdit();
  // The project is saved with relative paths before each layer saves its own content.
  SaveProject(true);
  for (TGIS_LayerAbstract* l : Layers) l->SaveAll();
  Modified = false;
}

// Returns true on the viewer's own flag, on project changes (counted only when the project has a
// path), or on any layer that needs saving; the first true answer ends the search.
bool TGIS_Viewer::MustSave() {
  if (Modified) return true;
  if (ProjectFile && !ProjectPath.empty() && ProjectFile->getModified()) return true;
  for (TGIS_LayerAbstract* l : Layers)
    if (l->MustSave()) return true;
  return false;
}

void TGIS_Viewer::RevertAll() {
  // Only the layers are reverted; the project file and the viewer's configuration keep their
  // current state.
  for (TGIS_LayerAbstract* l : Layers) l->RevertAll();
}
