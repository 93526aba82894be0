// The own-schema layer over an ADO connection string: a new connection
// file and its database.
#include "engine/database/GisLayerSql.h"

void TGIS_LayerSqlAdo::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  makeConnectionFile(path, "Native", "SQLITE", "Layers.sqlite");
  TGIS_LayerSqlAbstract::Build(path, extent, type);
}

void TGIS_LayerSqlAdo::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                   TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (source) makeConnectionFile(Path, "Native", "SQLITE", "Layers.sqlite");
  TGIS_LayerSqlAbstract::ImportLayer(source, extent, type, scope, clip);
}
