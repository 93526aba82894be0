// Steps the SQL layers take alike: asking for a password a connection
// needs, and the random pause between two tries of reserving a uid.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/GisTypes.h"

class TGIS_LayerAbstract;
class TGIS_LayerVector;

// The password list's value for the layer's name and `_token`; else the
// layer's OnPassword answer (stored for the next time); else the token as
// it stands (a later event is asked again).
std::string GisSqlLayerPassword(TGIS_LayerAbstract& _layer, const std::string& _token);

// A pause of 0 to `_limitMs` - 1 milliseconds, chosen at random: handed to
// `_onSleep` when set (tests replace the sleep), else slept.
void GisSqlUidRetryPause(int32_t _limitMs, const std::function<void(int32_t)>& _onSleep);

// The highest uid of the shapes the layer holds in memory (edited or
// added ones); 0 when it holds none.
int32_t GisSqlStoreLastUid(const TGIS_LayerVector& _layer);

// A layer opened from a parameter text in place of a path names no file:
// its configuration, named after the path by default, would be a file
// named after the text, which may hold a password. Called before the
// layer's set-up, it makes such a configuration one kept in memory (or in
// the project); a configuration named on purpose stays.
void GisSqlLayerConfigOfText(TGIS_LayerAbstract& _layer);

// Bits of a layer's engine options: the dialect's ENGINEOPTIONS (0 when it
// has none), replaced by the connection's ENGINEOPTIONS when that is set.
constexpr int32_t GIS_SQL_OPTION_SHAPE_TRANSACTION = 1;  // every shape write is one transaction
constexpr int32_t GIS_SQL_OPTION_REQUERY = 2;            // table cursors re-read before an append
constexpr int32_t GIS_SQL_OPTION_SCHEMA_TRANSACTION = 4; // every schema step is one transaction
constexpr int32_t GIS_SQL_OPTION_SERVER_CURSORS = 8;     // cursors kept on the server
int32_t GisSqlEngineOptions(const std::string& _dialect, const std::vector<std::string>& _params);

// Refuses to open a layer whose connection names a SQLite database file
// that is not there (relative names from `_folder`): the engine would make
// an empty file. Connections of other engines, and in-memory or URI
// databases, pass. Raises GIS_RS_ERR_LAYERSQLERROR naming `_place` and the
// file.
void GisSqlRequireDatabaseFile(const std::vector<std::string>& _params, int32_t _backEnd,
                               const std::string& _folder, const std::string& _place);

// An extent read from a database: finite numbers in order, else
// GisNoWorld (a layer extent of NaN or infinity breaks every later
// comparison and zoom).
TGIS_Extent GisSqlFiniteExtent(double _xmin, double _ymin, double _xmax, double _ymax);
