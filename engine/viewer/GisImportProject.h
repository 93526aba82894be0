// The import of other map programs' project files into a viewer: MapInfo
// workspaces (".WOR"), ArcView 3 projects (".APR") and ArcExplorer projects
// (".AEP"). The viewer is closed, one layer is made per data file the
// project names (through the layer factory, never a format by hand), what
// is understood of the foreign styles goes into the layer's parameters, and
// the layers are added in the foreign program's drawing order.
//
// The project is read as hostile input: it is read whole through the file
// source within cc::limits::MaxImportProjectBytes, lines are cut at
// cc::limits::MaxImportLineChars, and a project naming more than
// cc::limits::MaxImportLayers layers is refused. Only the files the project
// names are opened, relative names against the project's folder; a name
// whose case differs from the file's on disk ("ROADS.SHP" for roads.shp, as
// projects written on other systems hold) finds the file of its folder.
// Server addresses, database texts and the SQL layer's connection files
// (".kvzls") are not taken from a foreign project:
// such a layer is reported as missed.
//
// Errors: a missing project raises GIS_RS_ERR_FILEREAD; another extension
// GIS_RS_ERR_FILEEXTENSION; a project whose structure is broken
// GIS_RS_ERR_TXTFILESTRUCT with its path and line. A layer that cannot be
// made or added stops nothing: the others open and, at the end, one
// GIS_RS_ERR_LAYERMISSED lists every missed layer's message, each after a
// "\r". The layers added stay in the viewer.
#pragma once

#include <memory>
#include <string>

#include "engine/core/GisBaseObject.h"
#include "engine/core/GisGraphics.h"
#include "platform/OpenInfo.h"

class TGIS_Viewer;
class TGIS_LayerAbstract;

class TGIS_ImportProject : public TGIS_BaseObject {
public:
  // The viewer receives the layers; none raises EGIS_Exception "x". Files
  // come from source (none: the disk).
  explicit TGIS_ImportProject(TGIS_Viewer* viewer,
                              std::shared_ptr<const cc::files::FileSource> source = nullptr);

  // True for the extensions ".WOR", ".APR" and ".AEP" in any case.
  bool IsSupported(const std::string& path) const;
  // Imports the project into the viewer (see above).
  void Import(const std::string& path);

  // Takes the next token off the line (the line's first character is taken
  // as the separator that ended the previous one and never examined).
  static std::string getToken(std::string& line);
  // Colours as the foreign programs store them, as the engine's colour.
  static TColor mapInfoToRGBColor(int64_t color);
  static TColor arcViewToRGBColor(int64_t color);

private:
  void importMapInfo_6x(const std::string& path);
  void importArcView_3x(const std::string& path);
  void importFromArcExplorer_2x(const std::string& path);

  TGIS_Viewer* viewer_;
  std::shared_ptr<const cc::files::FileSource> source_;
};
