// Steps the SQL layers share.
#include "engine/database/GisSqlLayerShared.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/core/GisDefs.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisViewer.h"
#include "platform/dataaccess/Ado.h"

// Gives a layer opened from a parameter text an in-memory configuration in place of one named
// after that text, but only while the configuration still bears the path's name; other layers are
// left as they are.
void GisSqlLayerConfigOfText(TGIS_LayerAbstract& _layer) {
  // Only a configuration still named after the path (both trimmed of blanks, compared by
  // GisSameText) is replaced; one named otherwise is kept.
  if (_layer.ConfigFile && IsServerPath(_layer.Path) &&
      GisSameText(GisTrimBlanks(_layer.ConfigName), GisTrimBlanks(_layer.Path))) {
    _layer.ConfigName.clear();
    _layer.ConfigFile = std::make_unique<TGIS_Ini>(&_layer, std::string());
  }
}

std::string GisSqlLayerPassword(TGIS_LayerAbstract& _layer, const std::string& _token) {
  const std::string stored = GisPasswordList()->Get(_layer.Name, _token);
  if (!stored.empty()) return stored;
  if (!_layer.OnPassword) return _token;  // not stored: a later event is asked
  std::string value;
  _layer.OnPassword(&_layer, _token, value);
  if (value.empty()) return _token;
  // Only a non-empty answer is stored, keyed by layer name and token, so the next call finds it in
  // the list and asks no event.
  GisPasswordList()->Add(_layer.Name, _token, value);
  return value;
}

void GisSqlUidRetryPause(int32_t _limitMs, const std::function<void(int32_t)>& _onSleep) {
  // One generator per thread, seeded once, so threads share no state; `_limitMs` must be above 0,
  // as the pause is the draw modulo it (50 gives 0 to 49).
  static thread_local std::minstd_rand rng(std::random_device{}());
  const int32_t pause = int32_t(rng() % uint32_t(_limitMs));
  if (_onSleep) _onSleep(pause);
  else std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

int32_t GisSqlStoreLastUid(const TGIS_LayerVector& _layer) {
  int32_t last = 0;
  // Null store items are skipped; with no items the result stays 0.
  for (int32_t i = 0; i < _layer.getStoreCount(); ++i)
    if (const TGIS_Shape* s = _layer.getStoreItem(i)) last = std::max(last, s->getUid());
  return last;
}

int32_t GisSqlEngineOptions(const std::string& _dialect, const std::vector<std::string>& _params) {
  const TGIS_Strings lines = GisSqlTextLines(_dialect);
  const int32_t def = ParamInteger(GisTrimBlanks(GisLinesValue(lines, "ENGINEOPTIONS")), 0);
  // The connection's value replaces the dialect's, not ORed with it: dialect 5 and connection 2
  // give 2, while a connection without the line keeps 5.
  return ParamInteger(GisTrimBlanks(GisLinesValue(_params, "ENGINEOPTIONS")), def);
}

void GisSqlRequireDatabaseFile(const std::vector<std::string>& _params, int32_t _backEnd,
                               const std::string& _folder, const std::string& _place) {
  std::string file;
  const std::string ado = GisTrimBlanks(GisLinesValue(_params, "ADO"));
  const std::string driver = GisTrimBlanks(GisLinesValue(_params, "DriverName"));
  // A DBX back end with a DriverName is judged by that driver even when an ADO string is present.
  if (!ado.empty() && !(_backEnd == GIS_SQL_DBX && !driver.empty())) {
    // Read as the connection reads it when it opens: one parser.
    cc::ado::ConnectionTarget target;
    try {
      target = cc::ado::RouteConnectionString(ado, std::string(), std::string());
    } catch (const cc::db::DbError& e) {
      throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, _place + "; " + e.what(), 0);
    }
    file = GisTrimBlanks(target.SqliteFile);
    // An ADO connection naming no SQLite file is another engine's: nothing to check.
    if (file.empty()) return;
  } else if (GisSameText(driver, "Sqlite")) {
    file = GisTrimBlanks(GisLinesValue(_params, "Database"));
  } else {
    return;
  }
  if (file.empty() || file == ":memory:") return;
  std::error_code ec;
  if (std::filesystem::exists(GetPathAbsolute(_folder, file), ec)) return;
  // A URI names its file after "file:" (and an authority, if any) up to
  // its query; a database in memory needs no file. Whether the engine
  // reads the name as a URI or as it stands, neither file may be made.
  if (file.rfind("file:", 0) == 0) {
    std::string path = file.substr(5);
    std::string query;
    // "file:data.db?mode=ro" gives path "data.db" and query "?mode=ro"; the query is lower-cased
    // so "MODE=MEMORY" is also seen.
    if (const size_t q = path.find_first_of("?#"); q != std::string::npos) {
      query = path.substr(q);
      path.erase(q);
    }
    for (char& c : query) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (path.empty() || path == ":memory:" || query.find("mode=memory") != std::string::npos) return;
    if (path.rfind("//", 0) == 0) {
      const size_t slash = path.find('/', 2);
      path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    if (!path.empty() && std::filesystem::exists(GetPathAbsolute(_folder, path), ec)) return;
  }
  // Reached when neither the name as written nor its URI path exists.
  throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, _place + "; no database file " + file, 0);
}

TGIS_Extent GisSqlFiniteExtent(double _xmin, double _ymin, double _xmax, double _ymax) {
  // Only finiteness is tested; finite corners go to GisExtent as given, in whatever order they
  // come.
  if (!std::isfinite(_xmin) || !std::isfinite(_ymin) || !std::isfinite(_xmax) || !std::isfinite(_ymax))
    return GisNoWorld();
  return GisExtent(_xmin, _ymin, _xmax, _ymax);
}
