// The own-schema layer over an ADO connection string: a new connection
// file and its database.
#include <filesystem>
#include <system_error>

#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSql.h"
#include "platform/dataaccess/DbSession.h"

void TGIS_LayerSqlAdo::makeConnectionFile(const std::string& path) {
  const std::string trimmed = GisTrimBlanks(path);
  if (trimmed.empty() || IsServerPath(trimmed) || !GisSameText(ExtractFileExt(trimmed), ".kvzls")) return;
  TGIS_Strings lines;
  if (ReadSQLParamsFromPath(trimmed, &lines) != GIS_SQL_ADO) return;
  if (!GisTrimBlanks(GisLinesValue(lines, "Layer")).empty()) return;
  const std::string abs = GetPathAbsolute("", trimmed);
  std::error_code ec;
  if (std::filesystem::symlink_status(abs, ec).type() != std::filesystem::file_type::not_found) return;
  std::string name = Name;
  if (name.empty()) name = std::filesystem::path(abs).stem().string();
  const std::string layer = CanonicalSQLName(name, "NAME");
  // The database beside the file, created empty when it is not there.
  const std::string database = (std::filesystem::path(abs).parent_path() / "Layers.sqlite").string();
  try {
    cc::db::OpenSqliteSession(database, true);
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, database + ": " + e.what(), 0);
  }
  TGIS_IniFile ini(abs);
  ini.WriteString("RodadUVO Layer", "Storage", "Native");
  ini.WriteString("RodadUVO Layer", "Layer", layer);
  ini.WriteString("RodadUVO Layer", "Dialect", "SQLITE");
  ini.WriteString("RodadUVO Layer", "ADO", "Provider=SQLite;Data Source=Layers.sqlite");
  ini.UpdateFile();
}

void TGIS_LayerSqlAdo::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  makeConnectionFile(path);
  TGIS_LayerSqlAbstract::Build(path, extent, type);
}

void TGIS_LayerSqlAdo::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                   TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (source) makeConnectionFile(Path);
  TGIS_LayerSqlAbstract::ImportLayer(source, extent, type, scope, clip);
}
