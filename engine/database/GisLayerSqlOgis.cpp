// The simple-features SQL layer.
#include "engine/database/GisLayerSqlOgis.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/database/GisSqlPushDown.h"
#include "platform/Limits.h"
#include "engine/database/GisSqlValues.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

using cc::db::DbColumn;
using cc::db::DbColumnKind;
using cc::db::DbResult;
using cc::db::DbType;
using cc::db::DbValue;
using namespace GisSqlValues;  // the value conversions every family shares

constexpr size_t kEditedInFilter = 500;  // edited shapes a cursor's filter names by uid

// A field value as the column takes it: booleans as Y or N (LOGICAL is a
// one-character text in the dialects) unless the column is of a real
// boolean type, dates as ISO texts, texts cut to the column's width (0:
// a column without a width).
DbValue ToDb(const TGIS_Variant& v, TGIS_FieldType type, int32_t width = 0, bool booleanColumn = false) {
  // '1' and '0' are read as true and false by a boolean column of every
  // engine here, while a typed integer is refused by PostgreSQL's.
  return TGIS_LayerSqlFamily::fieldColumnValue(v, type, width, booleanColumn ? "1" : "Y", booleanColumn ? "0" : "N");
}

// WKB of a shape; a shape without points is an empty geometry of its kind
// (a point of NaN coordinates, as other writers have it), not a blob of no
// bytes, which reads back as no shape at all.
std::vector<uint8_t> ShapeWkb(const TGIS_Shape& shape) {
  std::vector<uint8_t> o = GisExportToWKB(shape);
  if (!o.empty()) return o;
  uint32_t code = 0;
  switch (shape.getShapeType()) {
    case gisShapeTypePoint: code = 1; break;
    case gisShapeTypeArc: code = 2; break;
    case gisShapeTypePolygon: code = 3; break;
    case gisShapeTypeMultiPoint: code = 4; break;
    default: return o;
  }
  auto put = [&o](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    o.insert(o.end(), b, b + n);
  };
  const uint8_t little = 1;
  put(&little, 1);
  const uint8_t type[4] = {uint8_t(code), 0, 0, 0};
  put(type, 4);
  if (code == 1) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint8_t bytes[8];
    std::memcpy(bytes, &nan, 8);  // IEEE doubles, stored little-endian here
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 8);
    put(bytes, 8);
    put(bytes, 8);
  } else {
    const uint8_t none[4] = {0, 0, 0, 0};
    put(none, 4);
  }
  return o;
}

TGIS_Variant ColumnValue(const std::vector<DbColumn>& columns, const std::vector<DbValue>& row, int32_t i) {
  const DbValue& v = row[size_t(i)];
  const DbColumnKind kind = columns[size_t(i)].Kind;
  if (kind == DbColumnKind::Boolean && v.Type != DbType::Null) {
    // Engines give 1/0 or a text (Y/N written by earlier versions, t/f).
    if (v.Type == DbType::Integer) return TGIS_Variant(v.Int != 0);
    if (v.Type == DbType::Float) return TGIS_Variant(v.Float != 0);
    const char c = v.Text.empty() ? 'N' : v.Text[0];
    return TGIS_Variant(c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1');
  }
  if (v.Type == DbType::Text && (kind == DbColumnKind::Date || kind == DbColumnKind::DateTime)) {
    double days = 0;
    if (GisIsoStrToDateTime(v.Text, days)) return TGIS_Variant::Date(days);
  }
  return ToVariant(v);
}

// Values of a statement's ":NAME" parameters in the order NamedToPositional
// gave; a name without a value is Null.
std::vector<DbValue> Bind(const std::vector<std::string>& names,
                          const std::vector<std::pair<std::string, DbValue>>& values) {
  std::vector<DbValue> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    DbValue v;
    for (const auto& [k, x] : values)
      if (GisSameText(k, n)) {
        v = x;
        break;
      }
    out.push_back(std::move(v));
  }
  return out;
}

std::string StorageOf(const TGIS_Strings& params) { return GisTrimBlanks(GisLinesValue(params, "Storage")); }

}  // namespace

bool GisIsOgisSqlParams(const TGIS_Strings& _params) {
  const std::string storage = StorageOf(_params);
  if (!storage.empty()) {
    for (const char* s : {"OpenGisBlob", "OpenGisBlob2", "OpenGisNormalized", "OpenGisNormalized2"})
      if (GisSameText(storage, s)) return true;
    return false;
  }
  const std::string legacy = GisTrimBlanks(GisLinesValue(_params, "OpenGIS"));
  return legacy == "1" || legacy == "2";
}

// The rows of one import.
struct TGIS_LayerSqlOgisAbstract::Writer {
  std::string feaSql;
  std::vector<std::string> feaNames;
  std::vector<std::string> fieldNames;  // the layer's names of the stored fields
  std::vector<TGIS_FieldInfo> fields;  // the target fields, as created
  TGIS_LayerVector* source = nullptr;
  int32_t uid = 0;
  TGIS_Extent box = GisNoWorld();
  bool any = false;
  TGIS_ShapeType type = gisShapeTypeUnknown;
  bool mixed = false;
  bool shapeUnit = false;  // each shape's rows in a transaction of their own
};

TGIS_LayerSqlOgisAbstract::TGIS_LayerSqlOgisAbstract() = default;

TGIS_LayerSqlOgisAbstract::~TGIS_LayerSqlOgisAbstract() { macroDisconnect(); }

void TGIS_LayerSqlOgisAbstract::readParams() {
  TGIS_Strings file;
  ReadSQLParamsFromPath(Path, &file);
  GisAddMissingLines(params_, file);
}

void TGIS_LayerSqlOgisAbstract::parseConfigLayerName() {
  const std::string storage = StorageOf(params_);
  if (!storage.empty()) {
    cmds_.BlobStorage =
        !GisSameText(storage, "OpenGisNormalized") && !GisSameText(storage, "OpenGisNormalized2");
    shortSrs_ = GisSameText(storage, "OpenGisBlob2") || GisSameText(storage, "OpenGisNormalized2");
  } else {
    cmds_.BlobStorage = getSQLParameter("OpenGIS") == "1";
    shortSrs_ = false;
  }
  layerParam_ = getSQLParameter("Layer");
  // Parts at ';', blanks and control characters before each skipped.
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    const size_t semi = layerParam_.find(';', from);
    std::string part = layerParam_.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    size_t lead = 0;
    while (lead < part.size() && static_cast<unsigned char>(part[lead]) <= ' ') ++lead;
    parts.push_back(part.substr(lead));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  if (layerParam_.empty()) parts.clear();
  if (parts.size() == 1) {
    tableName_ = parts[0];
    schema_.clear();
    catalog_.clear();
  } else if (parts.size() == 2) {
    tableName_ = parts[0];
    schema_ = parts[1];
    catalog_.clear();
  } else if (parts.size() == 3) {
    tableName_ = parts[0];
    schema_ = parts[1];
    catalog_ = parts[2];
  }
  if (parts.empty() || parts[0].empty()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Layer", 0);
}

void TGIS_LayerSqlOgisAbstract::macroConnect() {
  readParams();
  expandParameterTokens();
  dialect_ = GisUpperCase(GisTrimBlanks(getSQLParameter("Dialect")));
  const std::string dialect = GetSQLDialect(dialect_);  // raises for an unknown engine
  parseConfigLayerName();
  // A four-part Layer leaves the names as they were: a fresh layer then
  // has no table name and finds no metadata row.
  if (!tableName_.empty()) CheckSqlName(tableName_);
  cmds_.Features = readFeaturesAndReadOnly();
  expandCommands(cmds_, dialect);
  engineOptions_ = GisSqlEngineOptions(dialect, params_);
  if (cmds_.GeometryTable.empty() || !Connected()) {
    cmds_.GeometryTable = tableName_;
    cmds_.FeatureTable = tableName_.empty() ? std::string() : tableName_ + cmds_.getCmd(71);
  }
  if (Connected()) return;
  // An open does not make the database it names (Build does).
  if (opening_) GisSqlRequireDatabaseFile(params_, backEndKind_, GetFileDir(Path), Path.empty() ? Name : Path);
  try {
    backEnd_ = GisCreateSqlBackEnd(backEndKind_, params_);
    prepareBackEnd(*backEnd_);
    backEnd_->Connect(params_, GetFileDir(Path));
  } catch (const std::exception& e) {
    macroDisconnect();
    std::string place = Path.empty() ? Name : Path;
    if (IsServerPath(Path)) place = GetSafeSQLPath(Path);
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, place + "; " + e.what(), 0);
  }
  lookupMaster();
  keepReservations();
}

DbResult TGIS_LayerSqlOgisAbstract::masterRow() {
  std::vector<DbValue> params;
  const std::string where = cmds_.prepareMasterQuery(catalog_, schema_, tableName_, true, params);
  return backEnd_->Query(cmds_.fill(6, {cmds_.getCmdSRSTable(shortSrs_), where}), params);
}

void TGIS_LayerSqlOgisAbstract::lookupMaster() {
  // A database without the metadata tables still connects (Build needs it).
  try {
    DbResult m = masterRow();
    if (m.Rows.empty()) return;
    auto text = [&](int32_t cmd) {
      const int32_t i = m.ColumnIndex(cmds_.getCmd(cmd));
      return i < 0 ? std::string() : GisTrimBlanks(AsText(m.Rows[0][size_t(i)]));
    };
    cmds_.KeyColumn = text(63);
    cmds_.GeometryTable = text(64);
    cmds_.FeatureTable = text(65);
  } catch (const std::exception&) {
  }
}

void TGIS_LayerSqlOgisAbstract::checkNames() const {
  // Names read from the metadata row go into SQL text unquoted.
  for (const std::string* n : {&cmds_.KeyColumn, &cmds_.GeometryTable, &cmds_.FeatureTable})
    if (!n->empty()) CheckSqlName(*n);
}

void TGIS_LayerSqlOgisAbstract::setUp() {
  // A parameter text in place of a path names no file to configure.
  GisSqlLayerConfigOfText(*this);
  TGIS_LayerVector::setUp();
  // What the database answers while the layer opens (a table that is
  // not there, a file that is no database) is reported naming the layer.
  try {
    connectToOpen([this] { macroConnect(); });
    DbResult m = masterRow();  // an error of the query itself propagates
    if (m.Rows.empty()) throw EGIS_Exception(GIS_RS_ERR_LAYERNOEXIST, errorPlace() + "; " + layerParam_, 0);
    const auto& row = m.Rows[0];
    auto col = [&](int32_t cmd) {
      const int32_t i = m.ColumnIndex(cmds_.getCmd(cmd));
      return i < 0 ? DbValue{} : row[size_t(i)];
    };
    if (AsInt(col(72), int64_t(-1)) != 2) throw EGIS_Exception("Unsupported number of ordinates", "", 0);
    int64_t code = 0;
    setDefaultShapeType(TryInt(col(62), code) ? GisOgisShapeType(code) : gisShapeTypePoint);
    cmds_.KeyColumn = GisTrimBlanks(AsText(col(63)));
    cmds_.GeometryTable = GisTrimBlanks(AsText(col(64)));
    cmds_.FeatureTable = GisTrimBlanks(AsText(col(65)));
    checkNames();
    int64_t ppr = 0;
    if (!TryInt(col(67), ppr)) {
      // Blob storage does not read the pairs: only normalized rows need it.
      if (!cmds_.BlobStorage)
        throw EGIS_Exception(GIS_RS_ERR_BADPARAM, cmds_.getCmd(67) + "=" + AsText(col(67)), 0);
      ppr = 0;
    }
    pointsPerRow_ = int32_t(std::clamp<int64_t>(ppr, -1, 1 << 20));
    TGIS_Extent box = GisNoWorld();
    if (cmds_.BlobStorage) {
      try {
        double v[4];
        const int32_t q[4][2] = {{12, 13}, {14, 15}, {16, 17}, {18, 19}};  // XMin, YMin, XMax, YMax
        bool ok = true;
        for (int32_t k = 0; k < 4 && ok; ++k) {
          DbResult r = backEnd_->Query(cmds_.fill(q[k][0], {cmds_.getTableGeometry()}));
          const int32_t i = r.ColumnIndex(cmds_.getCmd(q[k][1]));
          ok = i >= 0 && !r.Rows.empty() && AsDouble(r.Rows[0][size_t(i)], v[k]);
        }
        if (ok) box = GisSqlFiniteExtent(v[0], v[1], v[2], v[3]);
      } catch (const std::exception&) {
        box = GisNoWorld();
      }
    } else if (Scope.empty() && GisIsNoWorld(ScopeExtent)) {
      box = normalizedExtent();
    }
    setExtent(box);
    macroQueryStructure();
    FileInfo = std::string("OpenGIS SQL Vector Coverage (KVZLS)\r\n") +
               (cmds_.BlobStorage ? "Binary Geometry" : "Normalized Geometry");
  } catch (...) {
    rethrowNamingTheLayer();
  }
}

bool TGIS_LayerSqlOgisAbstract::keysIndexed() {
  if (!backEnd_ || backEnd_->InTransaction()) return false;
  try {
    const cc::db::DbResult r = backEnd_->Query(
        "SELECT count(DISTINCT i.indrelid) FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND "
        "a.attnum = i.indkey[0] WHERE i.indrelid IN (to_regclass(?), to_regclass(?)) AND lower(a.attname) = lower(?)",
        {cc::db::DbText(cmds_.getTableFeatures()), cc::db::DbText(cmds_.getTableGeometry()),
         cc::db::DbText(cmds_.Key())});
    return r.Rows.size() == 1 && !r.Rows[0].empty() && AsInt(r.Rows[0][0], int64_t(0)) == 2;
  } catch (const cc::db::DbError&) {
    return false;
  }
}

std::vector<std::pair<std::string, std::string>> TGIS_LayerSqlOgisAbstract::extentSettings(bool postgres,
                                                                                             bool keysMerge) {
  std::vector<std::pair<std::string, std::string>> settings;
  if (!postgres) return settings;
  // Workers of the server's own: each worker of a merge reads the whole
  // of the side it does not share out, so the statement takes several
  // times its work (the processors it takes are others' on a busy server).
  settings.emplace_back("max_parallel_workers_per_gather", "0");
  // PostgreSQL would hash the feature keys where merging the two tables'
  // key indexes costs it less (about two thirds). Not for a view of the
  // features, whose own joins may need hashing, nor for tables without
  // both key indexes (a merge would sort them on disk): keysMerge says
  // the features are their table and both keys are indexed.
  if (keysMerge) settings.emplace_back("enable_hashjoin", "off");
  return settings;
}

TGIS_Extent TGIS_LayerSqlOgisAbstract::normalizedExtent() {
  // The walk (and so the extent the layer base would gather) reads the
  // rows of the geometry table joined to the features, a shape of each
  // uid: its kind from its first row, its points from each row's pairs up
  // to the first that is not two numbers. The minima and maxima of every
  // pair column over the same join give the same box where each row that
  // joins is plain: a uid from 1 to 2147483647 that is an integer, a kind
  // of 1, 2 or 3, and pairs that are whole up to the first Null one with
  // none after it; and where every value is a finite number (a text or a
  // blob in a column is what its MAX gives on SQLite; NaN is PostgreSQL's
  // largest) within what an opened layer's extent may hold. Anything else
  // is left to the walk, as is a failure of the statement.
  try {
    // The columns of the walk's statement (no row of it).
    const DbResult names = windowRows(0, -1);
    const auto& columns = names.Columns;
    const RowLayout l = findLayout(columns);
    if (l.key < 0 || l.x1 < 0 || l.eseq < 0 || l.etype < 0 || l.pairs < 1) return GisNoWorld();
    const std::string g = cmds_.getCmd(70) + ".";
    const std::string key = g + cmds_.Key();
    auto x = [&](int32_t p) { return g + columns[size_t(l.x1) + size_t(p) * 2].Name; };
    auto y = [&](int32_t p) { return g + columns[size_t(l.x1) + size_t(p) * 2 + 1].Name; };
    auto pairWhole = [&](int32_t p) {
      return "((" + x(p) + " IS NULL AND " + y(p) + " IS NULL) OR (" + x(p) + " IS NOT NULL AND " + y(p) +
             " IS NOT NULL))";
    };
    const std::string engine = cmds_.Engine();
    const bool sqlite = engine == "SQLITE", postgres = engine == "POSTGRESQL";
    std::string base = key + " BETWEEN 1 AND 2147483647 AND " + key + " = CAST(" + key + " AS INTEGER) AND " +
                       g + columns[size_t(l.etype)].Name + " IN (1,2,3) AND " + pairWhole(0);
    // Values the walk reads otherwise than an aggregate does: on SQLite a
    // uid held as a text (compared as a text above, refused by the walk
    // past 2147483647); on PostgreSQL coordinates not held as double
    // precision (a real the walk reads by its shortest text, a numeric of
    // more digits than a double keeps, which the walk takes as no number).
    if (sqlite) base += " AND typeof(" + key + ")='integer'";
    if (postgres) {
      // A column's type is the same in every row: asked once, of one row
      // (a table without rows has no extent either), not in every row.
      std::string types;
      for (int32_t p = 0; p < l.pairs; ++p)
        types += std::string(p ? " AND " : "") + "pg_typeof(" + x(p) + ")='double precision'::regtype AND pg_typeof(" +
                 y(p) + ")='double precision'::regtype";
      const DbResult t =
          backEnd_->Query("SELECT " + types + " FROM " + cmds_.getTableGeometry() + " " + cmds_.getCmd(70) + " LIMIT 1");
      if (t.Rows.size() != 1 || t.Rows[0].size() != 1 || AsInt(t.Rows[0][0], int64_t(0)) != 1) return GisNoWorld();
    }
    // The features joined by their key: on SQLite the walk's table of
    // features keyed by its rows' own number (INTEGER PRIMARY KEY) is
    // joined by that number rather than by the index on the key, which
    // the engine would otherwise prefer as it holds the key alone (each
    // look-up there compares records, not numbers: a third of the
    // statement).
    const std::string features = cmds_.getViewFeatures() + " " + cmds_.FeatureAlias();
    const std::string joined = " WHERE " + key + " = " + cmds_.FeatureAlias() + "." + cmds_.Key();
    std::string from = " FROM " + features + ", " + cmds_.getTableGeometry() + " " + cmds_.getCmd(70) + joined;
    std::string alone;
    if (sqlite && GisSameText(cmds_.getViewFeatures(), cmds_.getTableFeatures())) {
      const std::string byNumber =
          " FROM " + features + " NOT INDEXED, " + cmds_.getTableGeometry() + " " + cmds_.getCmd(70) + joined;
      if (joinsByRowNumber(byNumber)) {
        from = byNumber;
        alone = " FROM " + cmds_.getTableGeometry() + " " + cmds_.getCmd(70);
      }
    }
    // SQLite: a row of one pair (its second X Null: most rows of points)
    // is read as it is and gathered here, where the engine's aggregates
    // would cost it several calls a row; the statement below then reads
    // only the rows of more pairs, where any.
    TGIS_Extent gathered = GisNoWorld();
    std::string rest;
    if (sqlite && l.pairs > 1) {
      int64_t more = 0;
      if (!onePairRowsExtent(from, alone, key, g + columns[size_t(l.etype)].Name, x(0), y(0), x(1), gathered, more))
        return GisNoWorld();
      if (more == 0) return gathered;
      rest = " AND " + x(1) + " IS NOT NULL";
    }
    std::string plain = base;
    for (int32_t p = 1; p < l.pairs; ++p)
      plain += " AND " + pairWhole(p) + " AND NOT (" + x(p - 1) + " IS NULL AND " + x(p) + " IS NOT NULL)";
    // Where the engine has a smallest and a largest of several values, a
    // row's box is one value each; a row of one pair (most rows) is told
    // by its second X being Null: the reader stops there, whatever follows
    // it, so only the row's first pair and its uid and kind are checked.
    // Elsewhere every pair column has its aggregates.
    std::string select;
    int32_t groups = 0;  // values of four (XMin, YMin, XMax, YMax) the row gives
    if ((sqlite || postgres) && l.pairs > 1) {
      const std::string least = sqlite ? "min" : "LEAST", greatest = sqlite ? "max" : "GREATEST";
      auto of = [&](const std::string& f, const std::function<std::string(int32_t)>& c) {
        std::string e = f + "(" + c(0);
        for (int32_t p = 1; p < l.pairs; ++p) e += ",COALESCE(" + c(p) + "," + c(0) + ")";
        return "CASE WHEN " + x(1) + " IS NULL THEN " + c(0) + " ELSE " + e + ") END";
      };
      const std::string& onePair = base;
      select = "MIN(" + of(least, x) + "),MIN(" + of(least, y) + "),MAX(" + of(greatest, x) + "),MAX(" +
               of(greatest, y) + "),SUM(CASE WHEN " + x(1) + " IS NULL THEN (CASE WHEN " + onePair +
               " THEN 0 ELSE 1 END) ELSE (CASE WHEN " + plain + " THEN 0 ELSE 1 END) END)";
      groups = 1;
    } else {
      for (int32_t p = 0; p < l.pairs; ++p)
        select += "MIN(" + x(p) + "),MIN(" + y(p) + "),MAX(" + x(p) + "),MAX(" + y(p) + "),";
      select += "SUM(CASE WHEN " + plain + " THEN 0 ELSE 1 END)";
      groups = l.pairs;
    }
    const std::string sql = "SELECT " + select + from + rest;
    const bool keysMerge =
        postgres && GisSameText(cmds_.getViewFeatures(), cmds_.getTableFeatures()) && keysIndexed();
    const auto settings = extentSettings(postgres, keysMerge);
    DbResult r;
    bool readJoined = true;
    if (keysMerge) {
      // PostgreSQL, the features a table and both keys indexed: where
      // every row of the geometry table has a feature (no row the join
      // would leave out), the join's rows are the geometry table's rows,
      // each at least once, and their smallest, largest and count of rows
      // that are not plain are the geometry table's own. The table is then
      // read alone, in its stored order (the join reads it by its index, a
      // row at a time), after the rows without a feature are sought by
      // merging the two keys' indexes alone, in the same statement (one
      // snapshot): where one is found the table is not read at all, its
      // count of rows is 0, and the join decides (as it does for a table
      // without rows).
      const std::string alone = "cc_geo";
      const std::string whole = ",COUNT(*) FROM " + cmds_.getTableGeometry() + " " + cmds_.getCmd(70) +
                                " WHERE NOT EXISTS (SELECT 1 FROM " + cmds_.getTableGeometry() + " " + alone +
                                " WHERE NOT EXISTS (SELECT 1 FROM " + features + " WHERE " + cmds_.FeatureAlias() +
                                "." + cmds_.Key() + " = " + alone + "." + cmds_.Key() + "))";
      // A value only a row without a feature holds may fail a test of the
      // statement (a uid past what a cast takes): the join then decides.
      try {
        r = aggregateUnder("SELECT " + select + whole, settings);
      } catch (const cc::db::DbStopped&) {
        return GisNoWorld();
      } catch (const cc::db::DbOverBound&) {
        return GisNoWorld();
      } catch (const cc::db::DbInterrupted&) {
        return GisNoWorld();
      } catch (const cc::db::DbError&) {
        r = DbResult();
      }
      if (r.Rows.size() == 1 && r.Rows[0].size() == size_t(groups) * 4 + 2 &&
          r.Rows[0].back().Type == cc::db::DbType::Integer && r.Rows[0].back().Int > 0) {
        r.Rows[0].pop_back();
        readJoined = false;
      }
    }
    if (readJoined) r = aggregateUnder(sql, settings);
    if (r.Rows.size() != 1 || r.Rows[0].size() != size_t(groups) * 4 + 1) return GisNoWorld();
    const auto& row = r.Rows[0];
    // No row joins: SUM is Null, and the walk finds no shape either.
    if (row.back().Type != cc::db::DbType::Null && AsInt(row.back(), int64_t(1)) != 0) return GisNoWorld();
    constexpr double kLimit = 1e100;  // the most an opened layer's extent holds
    double v[4] = {0, 0, 0, 0};
    bool any = !GisIsNoWorld(gathered);
    if (any) {
      v[0] = gathered.XMin;
      v[1] = gathered.YMin;
      v[2] = gathered.XMax;
      v[3] = gathered.YMax;
    }
    for (int32_t p = 0; p < groups; ++p) {
      double c[4];
      bool present = true;
      for (int32_t k = 0; k < 4; ++k) {
        const DbValue& value = row[size_t(p) * 4 + size_t(k)];
        if (value.Type == cc::db::DbType::Null) {
          present = false;
          continue;
        }
        if (!AsDouble(value, c[k]) || !std::isfinite(c[k]) || std::fabs(c[k]) > kLimit) return GisNoWorld();
      }
      if (!present) continue;  // a pair no row fills (a Null X means a Null Y: the rows are plain)
      if (!any) std::copy(c, c + 4, v);
      v[0] = std::min(v[0], c[0]);
      v[1] = std::min(v[1], c[1]);
      v[2] = std::max(v[2], c[2]);
      v[3] = std::max(v[3], c[3]);
      any = true;
    }
    return any ? GisExtent(v[0], v[1], v[2], v[3]) : GisNoWorld();
  } catch (const std::exception&) {
    return GisNoWorld();
  }
}

bool TGIS_LayerSqlOgisAbstract::joinsByRowNumber(const std::string& from) {
  try {
    // The engine's plan of the join: the features looked up by their rows'
    // number, and not read whole for each row of the geometry table.
    const DbResult plan = backEnd_->Query("EXPLAIN QUERY PLAN SELECT 1" + from);
    const int32_t detail = plan.ColumnIndex("detail");
    if (detail < 0 || plan.Rows.empty()) return false;
    const std::string alias = GisUpperCase(cmds_.FeatureAlias());
    bool byNumber = false;
    for (const auto& row : plan.Rows) {
      const std::string d = GisUpperCase(AsText(row[size_t(detail)]));
      const size_t at = d.find(" " + alias + " ");
      if (at == std::string::npos) continue;
      if (d.compare(0, 7, "SEARCH ") != 0 || d.find("INTEGER PRIMARY KEY", at) == std::string::npos) return false;
      byNumber = true;
    }
    return byNumber;
  } catch (const std::exception&) {
    return false;
  }
}

bool TGIS_LayerSqlOgisAbstract::readsBeside(cc::db::DbSession* s) const {
  // SQLite, where neither the connection nor the application holds a
  // transaction (whose writes only the layer's connection sees).
  return s && s->Driver() == cc::db::DbDriver::Sqlite && !s->InTransaction() && !backEnd_->InTransaction();
}

std::unique_ptr<cc::db::DbSession> TGIS_LayerSqlOgisAbstract::openBeside(cc::db::DbSession* s) const {
  if (!readsBeside(s)) return nullptr;
  try {
    return s->OpenSibling();
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// The box of rows of one pair as the walk reads them (key, kind, X1, Y1,
// X2): a row of one pair holds a uid from 1 to 2147483647 stored as an
// integer, a kind of 1, 2 or 3 stored as an integer, and a pair of two
// numbers or of two Nulls; a number is finite and within what an opened
// layer's extent may hold. Any other row refuses the whole (add is false).
// Rows of more pairs are counted, not gathered.
struct OnePairBox {
  double v[4] = {0, 0, 0, 0};
  bool any = false;
  int64_t more = 0;
  // The uids a row may hold (a narrower range: those known to have a
  // feature).
  int64_t lo = 1, hi = INT32_MAX;
  bool add(const DbValue* row, size_t count) {
    constexpr double kLimit = 1e100;  // the most an opened layer's extent holds
    if (count < 5) return false;
    if (row[0].Type != DbType::Integer || row[0].Int < lo || row[0].Int > hi) return false;
    if (row[4].Type != DbType::Null) {
      ++more;  // a row of more pairs: the aggregates read it
      return true;
    }
    if (row[1].Type != DbType::Integer || row[1].Int < 1 || row[1].Int > 3) return false;
    const DbValue& x = row[2];
    const DbValue& y = row[3];
    if (x.Type == DbType::Null && y.Type == DbType::Null) return true;
    double c[2];
    for (int32_t k = 0; k < 2; ++k) {
      const DbValue& value = k ? y : x;
      if (value.Type == DbType::Integer) c[k] = double(value.Int);
      else if (value.Type == DbType::Float) c[k] = value.Float;
      else return false;
      if (!std::isfinite(c[k]) || std::fabs(c[k]) > kLimit) return false;
    }
    if (!any) {
      v[0] = v[2] = c[0];
      v[1] = v[3] = c[1];
      any = true;
      return true;
    }
    v[0] = std::min(v[0], c[0]);
    v[1] = std::min(v[1], c[1]);
    v[2] = std::max(v[2], c[0]);
    v[3] = std::max(v[3], c[1]);
    return true;
  }
  void give(TGIS_Extent& extent, int64_t& rows) const {
    extent = any ? GisExtent(v[0], v[1], v[2], v[3]) : GisNoWorld();
    rows = more;
  }
};

}  // namespace

bool TGIS_LayerSqlOgisAbstract::onePairRowsAlone(cc::db::DbSession& side, const std::string& columns,
                                                 const std::string& alone, TGIS_Extent& extent, int64_t& more) {
  // The features' rows' numbers (their key) and the geometry table's rows
  // read in one transaction, so that both are of the same moment.
  side.Execute("BEGIN");
  bool known = false;
  try {
    // Numbers without a gap: as many rows as the range holds (a count of
    // the key's index, the two ends sought).
    const std::string t = cmds_.getTableFeatures(), k = cmds_.Key();
    const DbResult r = side.Query("SELECT (SELECT count(*) FROM " + t + "),(SELECT min(" + k + ") FROM " + t +
                                  "),(SELECT max(" + k + ") FROM " + t + ")");
    if (r.Rows.size() == 1 && r.Rows[0].size() == 3 && r.Rows[0][0].Type == DbType::Integer &&
        r.Rows[0][1].Type == DbType::Integer && r.Rows[0][2].Type == DbType::Integer && r.Rows[0][0].Int > 0 &&
        r.Rows[0][1].Int <= r.Rows[0][2].Int && r.Rows[0][2].Int - r.Rows[0][1].Int == r.Rows[0][0].Int - 1) {
      OnePairBox box;
      box.lo = std::max<int64_t>(r.Rows[0][1].Int, 1);
      box.hi = std::min<int64_t>(r.Rows[0][2].Int, INT32_MAX);
      const auto folded =
          side.FoldRows(std::string("SELECT ") + cc::db::kFoldFunction + "(" + columns + ")" + alone, {},
                        [&box](std::vector<DbValue>& row) { return box.add(row.data(), row.size()); });
      if (folded == cc::db::DbSession::Folded::Whole) {
        box.give(extent, more);
        known = true;
      }
    }
  } catch (const std::exception&) {
    known = false;
  }
  side.Execute("COMMIT");
  return known;
}

bool TGIS_LayerSqlOgisAbstract::onePairRowsExtent(const std::string& from, const std::string& alone,
                                                  const std::string& key, const std::string& etype,
                                                  const std::string& x1, const std::string& y1,
                                                  const std::string& x2, TGIS_Extent& extent, int64_t& more) {
  // The rows as the walk reads them (OnePairBox); anything else is left to
  // the walk (false).
  const std::string columns = key + "," + etype + "," + x1 + "," + y1 + "," + x2;
  extent = GisNoWorld();
  more = 0;
  // Read on a connection of its own beside the layer's where the layer's
  // holds no transaction (whose writes only it sees): one thread uses it,
  // so the engine takes no lock of its own on each value read. There the
  // rows are gathered as the engine reads them (no row handed out and
  // copied). Where that connection cannot read (another writer holds the
  // file), the layer's reads.
  std::unique_ptr<cc::db::DbSession> side = openBeside(session());
  if (side) {
    try {
      // The geometry table alone where each of its rows joins one feature;
      // else (a row whose uid has none, or is not as the walk reads it)
      // the join.
      if (!alone.empty() && onePairRowsAlone(*side, columns, alone, extent, more)) return true;
      extent = GisNoWorld();
      more = 0;
      OnePairBox box;
      const auto folded =
          side->FoldRows(std::string("SELECT ") + cc::db::kFoldFunction + "(" + columns + ")" + from, {},
                         [&box](std::vector<DbValue>& row) { return box.add(row.data(), row.size()); });
      if (folded == cc::db::DbSession::Folded::Ended) return false;
      if (folded == cc::db::DbSession::Folded::Whole) {
        box.give(extent, more);
        return true;
      }
      return onePairRowsOf(side->Rows("SELECT " + columns + from), extent, more);
    } catch (const std::exception&) {
      // read again below
    }
    side.reset();
  }
  return onePairRowsOf(backEnd_->Rows("SELECT " + columns + from), extent, more);
}

bool TGIS_LayerSqlOgisAbstract::onePairRowsOf(std::unique_ptr<cc::db::DbRows> rows, TGIS_Extent& extent,
                                              int64_t& more) {
  extent = GisNoWorld();
  more = 0;
  if (!rows || rows->Columns().size() != 5) return false;
  OnePairBox box;
  std::vector<DbValue> row;
  while (rows->NextInto(row, 0))
    if (!box.add(row.data(), row.size())) return false;
  box.give(extent, more);
  return true;
}

TGIS_SqlColumn TGIS_LayerSqlOgisAbstract::queryColumn(const std::string& name) const {
  // GIS_UID is the key column of the geometry table.
  if (GisSameText(name, "GIS_UID")) return {cmds_.getCmdGEOUID(1), false};
  TGIS_SqlColumn column = GisSqlQueryColumn(*this, numericColumns_, name, cmds_.Engine(), plainTextColumns_);
  if (column.Name.empty()) return {};
  // The feature table's alias: the word after the first table of the
  // cursor's statement.
  const std::string t = cmds_.getCmd(25);
  const size_t from = t.find("%s ");
  const size_t end = from == std::string::npos ? from : t.find(',', from);
  if (end == std::string::npos) return {};
  const std::string alias = GisTrimBlanks(t.substr(from + 3, end - from - 3));
  if (!IsSafeSqlName(alias)) return {};
  column.Name = alias + "." + column.Name;
  return column;
}

void TGIS_LayerSqlOgisAbstract::macroQueryStructure() {
  ClearFields();
  forgetWalkFields();
  booleanColumns_.clear();
  memoColumns_.clear();
  numericColumns_.clear();
  const std::string key = cmds_.Key();
  DbResult r = backEnd_->Query(cmds_.fill(21, {cmds_.getTableFeatures(), key + "=0"}));
  for (const auto& c : r.Columns) {
    if (c.Kind == DbColumnKind::Boolean) booleanColumns_.push_back(c.Name);
    if (c.Kind == DbColumnKind::LongText) memoColumns_.push_back(c.Name);
    if (!addColumnField(c, key)) continue;
    const TGIS_FieldType type = FieldInfo(FindFieldInternal(c.Name))->FieldType;
    if (type == gisFieldTypeNumber || type == gisFieldTypeFloat) numericColumns_.insert(GisUpperCase(c.Name));
  }
  // Conditions are sent on the columns the walk reads: a view's where the
  // features come through one, which may type them otherwise.
  if (cmds_.Engine() == "SQLITE")
    GisSqliteDropTextComparing(*backEnd_, cmds_.getViewFeatures(), numericColumns_);
  plainTextColumns_.clear();
  if (cmds_.Engine() == "POSTGRESQL") plainTextColumns_ = GisPgTextColumns(*backEnd_, cmds_.getViewFeatures());
}

void TGIS_LayerSqlOgisAbstract::ReStructure() { macroQueryStructure(); }

DbValue TGIS_LayerSqlOgisAbstract::columnValue(const TGIS_FieldInfo& f, const TGIS_Variant& v) const {
  const std::string& column = f.ExportName.empty() ? f.Name : f.ExportName;
  auto listed = [&](const std::vector<std::string>& names) {
    for (const auto& n : names)
      if (GisSameText(n, column)) return true;
    return false;
  };
  // A column the layer made or widened has the new width; one whose
  // widening the engine refused is back at the old one.
  int32_t width = f.NewWidth > 0 ? f.NewWidth : f.Width;
  if (f.FieldType != gisFieldTypeString || listed(memoColumns_)) width = 0;
  return ToDb(v, f.FieldType, width, f.FieldType == gisFieldTypeBoolean && listed(booleanColumns_));
}

// ------------------------------------------------------------------ reading

void TGIS_LayerSqlOgisAbstract::walkPrepare() {
  // The rows whose box meets the extent (normalized rows have none) and
  // of the query what the database can apply ahead of the layer
  // (GisSqlPushDown.h), values as parameters; rows of shapes edited in
  // memory always come. A column another user has retyped since the
  // structure was read is compared as SQLite now would compare it.
  if (cmds_.Engine() == "SQLITE" && !getCursorQuery().empty())
    GisSqliteDropTextComparing(*backEnd_, cmds_.getViewFeatures(), numericColumns_);
  TGIS_SqlPushDown f = cursorFilterOf(getCursorQuery(), editedStoredUids());
  cursorFilter_ = std::move(f.Sql);
  cursorParams_ = std::move(f.Params);
  leanColumns_.clear();
  leanRefused_ = false;
  leanLastPg_ = false;
  leanPagesRead_ = 0;
  leanSpent_ = 0;
  leanSide_.reset();
  leanSideRefused_ = false;
  leanFoldSorted_ = false;
  rowOrderRefused_ = false;
  rowOrderPlanned_ = 0;
  rowOrderPagesRead_ = 0;
}

TGIS_SqlPushDown TGIS_LayerSqlOgisAbstract::cursorFilterOf(const std::string& _query,
                                                           const std::vector<int32_t>& _edited) const {
  const std::string g = cmds_.getCmd(70) + ".";
  const std::string box[4] = {cmds_.BlobStorage ? g + cmds_.getCmd(58) : std::string(), g + cmds_.getCmd(59),
                              g + cmds_.getCmd(60), g + cmds_.getCmd(61)};
  const TGIS_SqlPushDownEngine engine = pushDownEngine(cmds_.Engine());
  return GisSqlCursorFilter(
      cursorLayerExtent(), box, _query, [this](const std::string& n) { return queryColumn(n); },
      cmds_.getCmdGEOUID(1), _edited, kEditedInFilter, engine);
}

bool TGIS_LayerSqlOgisAbstract::walkQuerySent() const {
  return !cursorFilter_.empty() && cursorFilterOf(std::string(), editedStoredUids()).Sql != cursorFilter_;
}

bool TGIS_LayerSqlOgisAbstract::walkWithoutQuery() {
  if (cursorFilter_.empty()) return false;
  TGIS_SqlPushDown f = cursorFilterOf(std::string(), editedStoredUids());
  if (f.Sql == cursorFilter_) return false;
  cursorFilter_ = std::move(f.Sql);
  cursorParams_ = std::move(f.Params);
  return true;
}

namespace {

// What lean pages may keep between pages (their values and texts' room):
// more is given back once the page is read.
constexpr uint64_t kLeanKeptBytes = uint64_t(16) << 20;

// Lean rows let go with their memory (the texts' room too). Their texts
// were made one by one, so the allocator keeps the room they leave among
// its other blocks: it is handed back to the system at once.
void ReleaseLeanValues(TGIS_LayerSqlOgisAbstract::LeanRows& rows) {
  TGIS_LayerSqlOgisAbstract::LeanRows().swap(rows);
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// What lean rows hold between pages: their values and the room of their
// texts (a row keeps the room of the longest value read into it, on any
// page: long WKB in a few rows of every page would add up page by page).
uint64_t LeanHeld(const TGIS_LayerSqlOgisAbstract::LeanRows& rows, size_t rowSize) {
  static const size_t inPlace = std::string().capacity();
  uint64_t held = uint64_t(rows.capacity()) * (sizeof(std::vector<DbValue>) + rowSize * sizeof(DbValue));
  for (const std::vector<DbValue>& row : rows)
    for (const DbValue& v : row)
      if (v.Text.capacity() > inPlace) held += v.Text.capacity();
  return held;
}

// A page of rows read lean: the values the page's statement gives that
// the walk reads. Blob rows: the view's columns, the key and the WKB.
// Normalized rows: the view's columns, the key, ESEQ, ETYPE, SEQ and the
// first pair alone (the reader stops at the first pair that is not two
// numbers, and a lean page holds no row whose second pair is two
// numbers: the shapes are the same).
class LeanPageRows final : public cc::db::DbRows {
public:
  // The first count rows of rows (lent by the layer for the next pages),
  // each of the columns' values. bytes: what the rows take (as a page read
  // ahead counts them).
  LeanPageRows(std::vector<DbColumn> columns, std::shared_ptr<TGIS_LayerSqlOgisAbstract::LeanRows> rows, size_t count,
               uint64_t bytes)
      : rows_(std::move(rows)), count_(count), bytes_(bytes) {
    columns_ = std::move(columns);
  }
  ~LeanPageRows() override { giveBack(); }
  bool Next() override {
    if (next_ >= count_ || !rows_) {
      giveBack();  // read: the memory goes back for the next page
      row_.clear();
      return false;
    }
    // A row is read once: swapped in whole, not copied (the row before
    // leaves its room for the next page read into it).
    row_.swap((*rows_)[next_++]);
    return true;
  }
  bool MakesRowWhole() const override { return true; }
  int64_t Size() const override { return int64_t(count_); }
  bool LastValue(int32_t column, DbValue& out) const override {
    if (count_ == 0 || !rows_ || next_ >= count_ || column < 0) return false;
    const std::vector<DbValue>& last = (*rows_)[count_ - 1];
    if (size_t(column) >= last.size()) return false;
    out = last[size_t(column)];
    return true;
  }

private:
  // The memory stays with the layer for the next page only where it is
  // small; a page of long values gives it back whole (not kept after the
  // walk).
  void giveBack() {
    if (rows_ && (bytes_ > kLeanKeptBytes || LeanHeld(*rows_, columns_.size()) > kLeanKeptBytes))
      ReleaseLeanValues(*rows_);
    rows_.reset();
  }
  std::shared_ptr<TGIS_LayerSqlOgisAbstract::LeanRows> rows_;
  size_t count_;
  uint64_t bytes_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlOgisAbstract::walkReadPage(const WalkPage& page) {
  leanLastPg_ = false;
  if (!page.paged || !CursorLeanPages || leanRefused_ || !backEnd_) return nullptr;
  cc::db::DbSession* s = session();
  if (!s || (s->Driver() != cc::db::DbDriver::Sqlite && s->Driver() != cc::db::DbDriver::Postgres)) return nullptr;
  const bool sqlite = s->Driver() == cc::db::DbDriver::Sqlite;
  static const std::string star = "SELECT * FROM ";
  if (page.sql.compare(0, star.size(), star) != 0) return nullptr;
  // The statement's columns: the lean rows stand for them only where the
  // geometry table is as the layer makes it (its key, ESEQ, ETYPE, SEQ and
  // the pairs, nothing else), after the view's.
  try {
    if (leanColumns_.empty()) leanColumns_ = windowRows(0, -1).Columns;
  } catch (const cc::db::DbStopped&) {
    throw;
  } catch (const cc::db::DbOverBound&) {
    throw;  // the page's statement would wait it out again
  } catch (const cc::db::DbInterrupted&) {
    throw;  // another session's stop, a lost connection: the walk's error
  } catch (const std::exception&) {
    leanRefused_ = true;  // the page's statement tells what is wrong
    return nullptr;
  }
  const std::vector<DbColumn>& full = leanColumns_;
  const RowLayout l = findLayout(full);
  const size_t features = size_t(std::max(l.key, 0));
  const std::string g = cmds_.getCmd(70) + ".";
  auto col = [&](int32_t i) { return g + full[size_t(i)].Name; };
  if (cmds_.BlobStorage) {
    // The view's columns, the key and the WKB: the geometry table's key
    // first among its columns and the WKB after it, and no field read
    // from a column of the geometry table (the lean rows leave out its
    // box).
    bool plain = l.key >= 1 && l.wkb > l.key;
    for (int32_t i = 0; plain && i < fieldCount(); ++i)
      plain = columnIndex(full, FieldInfo(i)->NewName) < int32_t(features);
    if (!plain) {
      leanRefused_ = true;
      return nullptr;
    }
    leanSelect_ = "SELECT " + cmds_.FeatureAlias() + ".*," + col(l.key) + "," + col(l.wkb) + " FROM ";
    return readLean(page, s, full, features, features + 2, -1);
  }
  if (l.key < 1 || l.pairs < 2 || l.eseq != l.key + 1 || l.etype != l.key + 2 || l.seq != l.key + 3 ||
      l.x1 != l.key + 4 || full.size() != features + 4 + size_t(l.pairs) * 2) {
    leanRefused_ = true;
    return nullptr;
  }
  // On SQLite a column holds values of any kind: a number is told by its
  // kind. A PostgreSQL column holds one kind: a row is marked where the
  // values are there (a mark on values that are no numbers only sends the
  // page to its statement).
  auto number = [&](int32_t i) {
    return sqlite ? "typeof(" + col(i) + ") IN ('integer','real')" : "(" + col(i) + " IS NOT NULL)";
  };
  // The same rows in the same order, with the pairs after the first left
  // out and a mark on each row whose reader would go on to its second
  // pair (its first two pairs are numbers). The second X is looked at
  // first: Null in most rows of points, which ends the test there (on
  // SQLite before any of the kind tests, which cost a call each).
  const std::string secondX = sqlite ? "(" + col(l.x1 + 2) + " IS NOT NULL) AND " : std::string();
  const std::string geometryValues = col(l.key) + "," + col(l.eseq) + "," + col(l.etype) + "," + col(l.seq) + "," +
                                     col(l.x1) + "," + col(l.x1 + 1) + ",CASE WHEN " + secondX + number(l.x1 + 2) +
                                     " AND " + number(l.x1) + " AND " + number(l.x1 + 1) + " AND " +
                                     number(l.x1 + 3) + " THEN 1 END";
  leanSelect_ = "SELECT " + cmds_.FeatureAlias() + ".*," + geometryValues + " FROM ";
  // The view's columns named one by one (quoted), where no two of them
  // share a name (a name finds the first alone).
  leanFoldArgs_.clear();
  if (sqlite) {
    std::set<std::string> seen;
    std::string args;
    bool named = true;
    for (size_t i = 0; named && i < features; ++i) {
      const std::string& n = full[i].Name;
      named = !n.empty() && seen.insert(GisUpperCase(n)).second;
      std::string quoted = "\"";
      for (char c : n) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      args += cmds_.FeatureAlias() + "." + quoted + "\",";
    }
    if (named) leanFoldArgs_ = args + geometryValues;
  }
  return readLean(page, s, full, features, features + 7, int32_t(features) + 6);
}

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlOgisAbstract::readLean(const WalkPage& page, cc::db::DbSession* s,
                                                                    const std::vector<DbColumn>& full, size_t features,
                                                                    size_t width, int32_t mark) {
  // SQLite, from a walk's second lean page on: the pages are read on a
  // connection beside the layer's, used by this walk alone, where the
  // layer's holds no transaction (whose writes only it sees) when the page
  // is read. Without other threads on it, the engine takes no lock of its
  // own on each value read (the layer's connection, shared with the layers
  // of other threads, takes one per value). Where that connection cannot
  // read a page (another writer holds the file: it does not wait), the
  // layer's reads it, and the rest of the walk.
  if (leanPagesRead_ >= 1 && !leanSideRefused_ && readsBeside(s)) {
    if (!leanSide_) {
      leanSide_ = openBeside(s);
      if (!leanSide_) leanSideRefused_ = true;
    }
    if (leanSide_ && CursorRowOrder && !rowOrderRefused_ && mark >= 0) {
      bool stands = false;
      std::unique_ptr<cc::db::DbRows> rows = readRowOrder(page, full, features, width, mark, stands);
      if (stands) return rows;
    }
    if (leanSide_) {
      bool failed = false;
      std::unique_ptr<cc::db::DbRows> rows = readLeanPage(page, leanSide_.get(), full, features, width, mark, &failed);
      if (!failed) return rows;
      leanSide_.reset();
      leanSideRefused_ = true;
    }
  }
  return readLeanPage(page, s, full, features, width, mark, nullptr);
}

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlOgisAbstract::readLeanPage(const WalkPage& page, cc::db::DbSession* s,
                                                                        const std::vector<DbColumn>& full,
                                                                        size_t features, size_t width, int32_t mark,
                                                                        bool* failed, const LeanAccept& accept,
                                                                        bool* rejected) {
  static const std::string star = "SELECT * FROM ";
  const bool sqlite = s->Driver() == cc::db::DbDriver::Sqlite;
  const bool blob = mark < 0;
  const std::string lean = leanSelect_ + page.sql.substr(star.size());
  // The rows go into memory the layer keeps from page to page (their
  // texts' room with them); the page before may still be read meanwhile.
  std::shared_ptr<LeanRows>* spare = &leanValues_[0];
  if (*spare && spare->use_count() > 1) spare = &leanValues_[1];
  if (!*spare || spare->use_count() > 1) *spare = std::make_shared<LeanRows>();
  const std::shared_ptr<LeanRows> values = *spare;
  // Rows kept from pages of other columns are made anew.
  const size_t rowSize = width;
  std::pair<size_t, size_t>& shape = leanShape_[spare - leanValues_];
  if (shape != std::pair<size_t, size_t>(width, rowSize)) {
    values->clear();
    shape = {width, rowSize};
  }
  // Room for a page of rows at once (not grown row by row), within the
  // bound a page's rows are read ahead to.
  const uint64_t most = cc::limits::MaxSqlPageAheadBytes;
  const int64_t fit = int64_t(std::max<uint64_t>(1, most / (rowSize * sizeof(DbValue))));
  values->reserve(size_t(std::clamp<int64_t>(CursorPageSize, 1, std::min(kLeanReserveRows, fit))));
  std::vector<DbColumn> columns;
  size_t count = 0;
  uint64_t bytes = 0;  // as a page read ahead counts them
  // The page is given to its statement (none), the values read so far let
  // go: where they were many, the memory goes back too.
  auto giveUp = [&] {
    if (bytes > kLeanKeptBytes || LeanHeld(*values, rowSize) > kLeanKeptBytes) ReleaseLeanValues(*values);
    return nullptr;
  };
  bool marked = false;
  try {
    std::unique_ptr<cc::db::DbRows> rows = s->Rows(lean, page.params);
    // The lean columns as the walk's columns read: the view's, then (blob
    // rows) the key and the WKB under their names. A statement prepared
    // before another connection changed a table tells its columns anew at
    // its first row: asked again there.
    auto vouched = [&] {
      const std::vector<DbColumn>& c = rows->Columns();
      bool same = c.size() == width;
      for (size_t i = 0; same && i < features; ++i) same = c[i].Name == full[i].Name;
      if (same && blob)
        same = GisSameText(c[features].Name, cmds_.Key()) && GisSameText(c[features + 1].Name, cmds_.getCmdGEOMETRY());
      return same;
    };
    if (!vouched()) {
      leanRefused_ = true;
      return giveUp();
    }
    // A row read into the slot for it: counted where the page goes on
    // with it (Take), else why it ends there.
    enum class Taken { Take, Refused, Marked, OverBound };
    auto slotFor = [&]() -> std::vector<DbValue>& {
      if (values->size() <= count) values->emplace_back(rowSize);
      std::vector<DbValue>& slot = (*values)[count];
      // A row given to the walk before comes back empty (the walk's own
      // first row): its Nulls again.
      if (slot.size() != rowSize) slot.assign(rowSize, DbValue{});
      return slot;
    };
    auto take = [&](const std::vector<DbValue>& slot) {
      if (slot.size() != rowSize) return Taken::Refused;  // not the values the columns said
      const DbValue* row = slot.data();
      for (size_t i = 0; i < width; ++i) bytes += sizeof(DbValue) + row[i].Text.size();
      // A row of more than one pair: the page goes to its statement at
      // once (the rows read lean so far are spent for nothing).
      if (!blob && row[size_t(mark)].Type != DbType::Null) return Taken::Marked;
      ++count;
      // Past the bound a page's rows are held to: the page's statement
      // reads it (it reads ahead only to the bound).
      if (bytes > most) return Taken::OverBound;
      return Taken::Take;
    };
    Taken ended = Taken::Take;
    // SQLite: the first row read by the statement tells its columns; the
    // page's rows are then folded where the engine reads them (each value
    // taken as the engine has it, without a call to ask for it), from the
    // first row on, under the same condition, order and bound.
    bool folded = false;
    if (sqlite && !blob && !leanFoldArgs_.empty() && !leanFoldSorted_) {
      std::vector<DbValue>& first = slotFor();
      if (rows->NextInto(first, 0)) {
        if (!vouched()) {
          leanRefused_ = true;
          return giveUp();
        }
        const std::string sql =
            std::string("SELECT ") + cc::db::kFoldEachFunction + "(" + leanFoldArgs_ + ") FROM " +
            page.sql.substr(star.size());
        const auto how = s->FoldRows(sql, page.params, [&](std::vector<DbValue>& row) {
          std::vector<DbValue>& slot = slotFor();
          slot.swap(row);
          ended = take(slot);
          return ended == Taken::Take;
        });
        // Rows sorted by the engine were seen out of their order: read
        // again one at a time.
        folded = how == cc::db::DbSession::Folded::Whole || how == cc::db::DbSession::Folded::Ended;
        if (!folded) {
          leanFoldSorted_ = how == cc::db::DbSession::Folded::Sorted;
          count = 0;
          bytes = 0;
          ended = Taken::Take;
          rows = s->Rows(lean, page.params);
          if (!vouched()) {
            leanRefused_ = true;
            return giveUp();
          }
        }
      } else {
        folded = true;  // no row
      }
    }
    while (!folded && ended == Taken::Take) {
      std::vector<DbValue>& slot = slotFor();
      if (!rows->NextInto(slot, 0)) break;
      if (count == 0 && !vouched()) {
        leanRefused_ = true;
        return giveUp();
      }
      ended = take(slot);
    }
    if (ended == Taken::Refused) {
      leanRefused_ = true;
      return giveUp();
    }
    if (ended == Taken::OverBound) return giveUp();
    marked = ended == Taken::Marked;
    if (count == 0 && !marked && !vouched()) {
      leanRefused_ = true;
      return giveUp();
    }
    // The lean statement's own columns: the view's, then the key and the
    // WKB, or the key, ESEQ, ETYPE, SEQ and the first pair (the mark after
    // them stays in the row, beyond its columns).
    columns.assign(rows->Columns().begin(), rows->Columns().begin() + std::ptrdiff_t(blob ? width : width - 1));
  } catch (const cc::db::DbStopped&) {
    giveUp();
    throw;
  } catch (const cc::db::DbOverBound&) {
    giveUp();
    throw;  // the page's statement would wait it out again
  } catch (const cc::db::DbInterrupted&) {
    giveUp();
    throw;  // another session's stop, a lost connection: the walk's error
  } catch (const std::exception&) {
    if (failed) *failed = true;  // the layer's connection reads the page
    else leanRefused_ = true;    // the page's statement tells what is wrong
    return giveUp();
  }
  if (marked) {
    // A row of more than one pair: this page is read by its statement, and
    // so is the rest of the walk where such rows come early in the page
    // (lines and polygons fill their rows: their first row is marked) or
    // a second page had them.
    if (count + 1 < kLeanMarkedShare || ++leanSpent_ >= kLeanSpentPages)
      leanRefused_ = true;
    return giveUp();
  }
  if (accept && !accept(*values, count)) {
    if (rejected) *rejected = true;
    return giveUp();
  }
  ++leanPagesRead_;
  leanLastPg_ = !sqlite;
  return std::make_unique<LeanPageRows>(std::move(columns), values, count, bytes);
}

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlOgisAbstract::readRowOrder(const WalkPage& page,
                                                                        const std::vector<DbColumn>& full,
                                                                        size_t features, size_t width, int32_t mark,
                                                                        bool& stands) {
  stands = false;
  static const std::string star = "SELECT * FROM ";
  // The whole of both tables from a uid on: no condition sent but the
  // page's start (two values, the uid after which it starts), the features
  // their table.
  const size_t limitAt = page.sql.rfind(" LIMIT ");
  if (!cursorFilter_.empty() || page.params.size() != 2 || limitAt == std::string::npos ||
      !GisSameText(cmds_.getViewFeatures(), cmds_.getTableFeatures())) {
    rowOrderRefused_ = true;
    return nullptr;
  }
  int64_t limit = 0;
  {
    const std::string digits = page.sql.substr(limitAt + 7);
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || limit < 1) {
      rowOrderRefused_ = true;
      return nullptr;
    }
  }
  if (page.params[0].Type != DbType::Integer) {
    rowOrderRefused_ = true;
    return nullptr;
  }
  const int64_t after = page.params[0].Int;
  const std::string geo = cmds_.getTableGeometry(), fea = cmds_.getTableFeatures(), key = cmds_.Key();
  const std::string g = cmds_.getCmd(70), f = cmds_.FeatureAlias();
  const std::string eseq = cmds_.getCmd(80), seq = cmds_.getCmd(82);
  // The rows after the last of the uids up to the page's start (found by
  // the key's index), in their stored order, each joined to its feature by
  // its key. Where the stored order is the key's, these are the page's
  // rows; anything else the checks below find.
  WalkPage rows = page;
  rows.sql = star + geo + " " + g + " CROSS JOIN " + fea + " " + f + " WHERE (" + g + "." + key + "=" + f + "." +
             key + ") AND " + g + ".rowid>coalesce((SELECT rowid FROM " + geo + " WHERE " + key + "<=? ORDER BY " +
             key + " DESC," + eseq + " DESC," + seq + " DESC LIMIT 1),-9223372036854775807-1) ORDER BY " + g +
             ".rowid LIMIT " + std::to_string(limit);
  rows.params = {cc::db::DbInt(after)};
  const std::string count = "SELECT count(*) FROM " + geo + " WHERE " + key + ">? AND " + key + "<=?";
  cc::db::DbSession& side = *leanSide_;
  // Once a walk: the engine reads each statement by the tables' rows'
  // numbers and the key's index, and sorts nothing (else the stored order
  // costs more than the key's).
  if (rowOrderPlanned_ == 0) {
    rowOrderPlanned_ = -1;
    try {
      bool planned = true;
      for (const std::string& sql : {rows.sql, count}) {
        const DbResult plan =
            side.Query("EXPLAIN QUERY PLAN " + sql, sql == count ? std::vector<DbValue>{cc::db::DbInt(after),
                                                                                        cc::db::DbInt(after)}
                                                                 : rows.params);
        const int32_t detail = plan.ColumnIndex("detail");
        planned = planned && detail >= 0 && !plan.Rows.empty();
        for (const auto& row : plan.Rows) {
          if (!planned) break;
          const std::string d = GisUpperCase(AsText(row[size_t(detail)]));
          planned = d.compare(0, 5, "SCAN ") != 0 && d.find("TEMP B-TREE") == std::string::npos;
        }
      }
      if (planned) rowOrderPlanned_ = 1;
    } catch (const std::exception&) {
      rowOrderPlanned_ = -1;
    }
  }
  if (rowOrderPlanned_ < 0) {
    rowOrderRefused_ = true;
    return nullptr;
  }
  // The rows' keys (key, ESEQ, SEQ: integers) strictly rising from above
  // the page's start, and as many rows of the key's index among the uids
  // the page completes (all after its start where it is not full: the
  // walk ends with it; up to the one before its last uid where it is: the
  // walk reads that uid again from the next page) as the page holds.
  const size_t k = features;
  auto accept = [&](const LeanRows& values, size_t n) {
    int64_t before[3] = {after, INT64_MAX, INT64_MAX};
    for (size_t i = 0; i < n; ++i) {
      const std::vector<DbValue>& row = values[i];
      if (row.size() < k + 4) return false;
      const DbValue* v[3] = {&row[k], &row[k + 1], &row[k + 3]};
      for (const DbValue* x : v)
        if (x->Type != DbType::Integer) return false;
      const int64_t now[3] = {v[0]->Int, v[1]->Int, v[2]->Int};
      if (i == 0 ? now[0] <= after : !std::lexicographical_compare(before, before + 3, now, now + 3)) return false;
      std::copy(now, now + 3, before);
    }
    const bool fullPage = int64_t(n) == limit;
    const int64_t upTo = fullPage ? before[0] - 1 : INT64_MAX;
    int64_t held = 0;
    for (size_t i = 0; i < n && values[i][k].Int <= upTo; ++i) ++held;
    DbResult c;
    try {
      c = side.Query(count, {cc::db::DbInt(after), cc::db::DbInt(upTo)});
    } catch (const std::exception&) {
      return false;
    }
    return c.Rows.size() == 1 && !c.Rows[0].empty() && c.Rows[0][0].Type == DbType::Integer &&
           c.Rows[0][0].Int == held;
  };
  // The rows and the count in one read transaction: another program's
  // writes fall before or after both.
  bool rejected = false, failed = false;
  std::unique_ptr<cc::db::DbRows> read;
  try {
    side.Execute("BEGIN");  // deferred: a read transaction, no writer held off
  } catch (const std::exception&) {
    rowOrderRefused_ = true;
    return nullptr;
  }
  try {
    read = readLeanPage(rows, &side, full, features, width, mark, &failed, accept, &rejected);
  } catch (...) {
    try {
      if (side.InTransaction()) side.Execute("ROLLBACK");
    } catch (const std::exception&) {
    }
    throw;
  }
  try {
    side.Execute("COMMIT");
  } catch (const std::exception&) {
    read.reset();
    failed = true;
  }
  if (rejected || failed) {
    // Not the stored order, or a statement the engine refused: by the
    // key from here on.
    rowOrderRefused_ = true;
    return nullptr;
  }
  stands = true;  // read, or given to the page's statement as a lean read would be
  if (read) ++rowOrderPagesRead_;
  return read;
}

void TGIS_LayerSqlOgisAbstract::walkPrefetch(const WalkPage& next) {
  static const std::string star = "SELECT * FROM ";
  if (leanLastPg_ && !leanRefused_ && CursorLeanPages && next.paged && !leanSelect_.empty() &&
      next.sql.compare(0, star.size(), star) == 0)
    backEnd_->Prefetch(leanSelect_ + next.sql.substr(star.size()), next.params);
  else
    TGIS_LayerSqlFamily::walkPrefetch(next);
}

TGIS_LayerSqlFamily::WalkPage TGIS_LayerSqlOgisAbstract::walkPage(int64_t afterUid) const {
  const std::string view = cmds_.getViewFeatures(), geo = cmds_.getTableGeometry();
  const std::string key = cmds_.Key();
  // A configured join: its column first, the uid after it (normalized rows
  // keep the reader's order).
  const std::string join = cmds_.BlobStorage ? joinOrderTerm(cmds_.FeatureAlias(), cmds_.Engine()) : std::string();
  const std::string uid = cmds_.getCmdGEOUID(1);
  const std::string order = join.empty() ? uid : join + ", " + uid;
  WalkPage p;
  p.params = cursorParams_;
  // In pages of uids where the engine knows LIMIT (both tables bounded),
  // else read whole.
  std::string condition = pageAfter(p, join.empty() && EngineReadsPages(cmds_.Engine()), afterUid,
                                    {uid, cmds_.FeatureAlias() + "." + key});
  p.whole = !p.paged;
  if (!cursorFilter_.empty()) condition += (condition.empty() ? "(" : " AND (") + cursorFilter_ + ")";
  const bool all = condition.empty();
  // Normalized rows come in the reader's order.
  if (!cmds_.BlobStorage)
    p.sql = all ? cmds_.fill(27, {view, geo, key, key, key}) : cmds_.fill(28, {view, geo, key, key, condition, key});
  else
    p.sql = all ? cmds_.fill(25, {view, geo, key, key, order}) : cmds_.fill(26, {view, geo, key, key, condition, order});
  p.sql += pageLimit(p);
  return p;
}

const TGIS_LayerSqlOgisAbstract::RowLayout& TGIS_LayerSqlOgisAbstract::rowLayout(
    const std::vector<DbColumn>& columns) const {
  RowLayout& l = layout_;
  // Found once for the columns of a page (or of a shape's rows, or of a
  // window): they stay as they are until the family says they may change.
  const uint64_t serial = rowColumnsSerial();
  if (l.serial == serial && l.at == &columns && l.ppr == pointsPerRow_) return l;
  const auto named = [&](int32_t i, const std::string& name) {
    return i >= 0 && size_t(i) < columns.size() && GisSameText(columns[size_t(i)].Name, name);
  };
  if (!(l.count == columns.size() && l.ppr == pointsPerRow_ && named(l.key, cmds_.Key()) &&
        (cmds_.BlobStorage ? named(l.wkb, cmds_.getCmdGEOMETRY())
                           : named(l.x1, "X1") && named(l.etype, cmds_.getCmd(81)))))
    l = findLayout(columns);
  l.serial = serial;
  l.at = &columns;
  return l;
}

TGIS_LayerSqlOgisAbstract::RowLayout TGIS_LayerSqlOgisAbstract::findLayout(const std::vector<DbColumn>& columns) const {
  RowLayout l;
  l.count = columns.size();
  l.ppr = pointsPerRow_;
  l.key = ColumnIndexFromEnd(columns, cmds_.Key());
  l.wkb = ColumnIndexFromEnd(columns, cmds_.getCmdGEOMETRY());
  l.x1 = ColumnIndexFromEnd(columns, "X1");
  // The pairs a row holds: MAX_PPR, but no more than the X<n>, Y<n>
  // columns that follow X1.
  while (l.x1 >= 0 && l.pairs < pointsPerRow_) {
    const size_t xi = size_t(l.x1) + size_t(l.pairs) * 2;
    if (xi + 1 >= columns.size() || !GisSameText(columns[xi].Name, "X" + std::to_string(l.pairs + 1)) ||
        !GisSameText(columns[xi + 1].Name, "Y" + std::to_string(l.pairs + 1)))
      break;
    ++l.pairs;
  }
  l.eseq = ColumnIndexFromEnd(columns, cmds_.getCmd(80));
  l.etype = ColumnIndexFromEnd(columns, cmds_.getCmd(81));
  l.seq = ColumnIndexFromEnd(columns, cmds_.getCmd(82));
  return l;
}

TGIS_Shape* TGIS_LayerSqlOgisAbstract::decodeRows(const std::vector<DbColumn>& columns, const std::vector<DbValue>* const* rows,
                                                   size_t count) {
  if (count == 0) return nullptr;
  const RowLayout& l = rowLayout(columns);
  const int32_t k = l.key;
  if (k < 0) return nullptr;
  const int64_t uid = AsInt((*rows[0])[size_t(k)], int64_t(-1));
  if (uid <= 0 || uid > INT32_MAX) return nullptr;
  std::unique_ptr<TGIS_Shape> decoded;
  if (cmds_.BlobStorage) {
    const int32_t w = l.wkb;
    if (w < 0) return nullptr;
    const DbValue& g = (*rows[0])[size_t(w)];
    if ((g.Type != DbType::Blob && g.Type != DbType::Text) || g.Text.empty()) return nullptr;
    const std::span<const uint8_t> wkb(reinterpret_cast<const uint8_t*>(g.Text.data()), g.Text.size());
    // A 2-D point (most rows of a point layer): no shape made and copied.
    if (CursorWkbPoints)
      if (TGIS_Shape* p = reuseWkbPoint(wkb, int32_t(uid))) return p;
    decoded = GisCreateShapeFromWKB(wkb);
    // A point of NaN coordinates is an empty point.
    if (decoded && decoded->getShapeType() == gisShapeTypePoint && decoded->GetNumPoints() > 0 &&
        (std::isnan(decoded->GetPoint(0, 0).X) || std::isnan(decoded->GetPoint(0, 0).Y)))
      decoded->Reset();
  } else {
    if (pointsPerRow_ < 1) return nullptr;
    const int32_t x1 = l.x1, pairs = l.pairs, eseq = l.eseq, etype = l.etype, seq = l.seq;
    if (x1 < 0) return nullptr;
    if (eseq < 0 || etype < 0) return nullptr;
    // A shape of one row of kind 1 whose first pair alone is two numbers
    // (most shapes of a point layer): the reusable point takes the pair.
    if (count == 1 && CursorRowPoints && pairs >= 1 && getDefaultShapeType() != gisShapeTypeMultiPoint)
      if (TGIS_Shape* p = rowPoint(*rows[0], etype, x1, pairs, int32_t(uid))) return p;
    // The rows' lists are kept from shape to shape (their points' room
    // with them).
    std::vector<TGIS_OgisNormalizedRow>& list = normalizedRows_;
    list.resize(count);
    for (size_t r = 0; r < count; ++r) {
      const auto& row = *rows[r];
      TGIS_OgisNormalizedRow& n = list[r];
      n.Points.clear();
      int64_t t = 0;
      if (!TryInt(row[size_t(etype)], t)) return nullptr;  // a kind that is no number: no shape
      n.Etype = int32_t(t);
      n.Eseq = int32_t(AsInt(row[size_t(eseq)], int64_t(0)));
      n.Seq = seq < 0 ? 0 : int32_t(AsInt(row[size_t(seq)], int64_t(0)));
      for (int32_t p = 0; p < pairs; ++p) {
        double x, y;
        if (!AsDouble(row[size_t(x1) + size_t(p) * 2], x) || !AsDouble(row[size_t(x1) + size_t(p) * 2 + 1], y))
          break;  // the first Null pair ends the row
        n.Points.push_back({x, y});
      }
    }
    decoded = GisOgisDecodeNormalized(list);
    // One point of kind 1 is a multipoint in a layer of multipoints.
    if (decoded && decoded->getShapeType() == gisShapeTypePoint &&
        getDefaultShapeType() == gisShapeTypeMultiPoint)
      decoded = decoded->AsMultiPoint();
  }
  if (!decoded) return nullptr;
  return reuseShape(*decoded, int32_t(uid));
}

TGIS_Shape* TGIS_LayerSqlOgisAbstract::rowPoint(const std::vector<DbValue>& row, int32_t etype, int32_t x1,
                                                 int32_t pairs, int32_t uid) {
  // The row's kind as the rows' decoder takes it, and its pairs up to the
  // first that is not two numbers: one pair of kind 1 is a point.
  int64_t t = 0;
  double xy[2], other;
  if (!TryInt(row[size_t(etype)], t) || int32_t(t) != 1) return nullptr;
  if (!AsDouble(row[size_t(x1)], xy[0]) || !AsDouble(row[size_t(x1) + 1], xy[1])) return nullptr;
  if (pairs > 1 && AsDouble(row[size_t(x1) + 2], other) && AsDouble(row[size_t(x1) + 3], other)) return nullptr;
  // NaN (PostgreSQL keeps it) goes the decoder's way.
  if (std::isnan(xy[0]) || std::isnan(xy[1])) return nullptr;
  return reusePoint(xy, uid);
}

DbResult TGIS_LayerSqlOgisAbstract::windowRows(int64_t from, int64_t to) {
  const std::string view = cmds_.getViewFeatures(), geo = cmds_.getTableGeometry(), key = cmds_.Key();
  const std::string qualified = cmds_.getCmd(70) + "." + key;
  const std::string range = cmds_.fill(52, {qualified, from, qualified, to});
  return cmds_.BlobStorage ? backEnd_->Query(cmds_.fill(26, {view, geo, key, key, range, cmds_.getCmdGEOUID(1)}))
                           : backEnd_->Query(cmds_.fill(28, {view, geo, key, key, range, key}));
}

TGIS_Variant TGIS_LayerSqlOgisAbstract::rowValue(const std::vector<DbColumn>& columns, const std::vector<DbValue>& row,
                                                 int32_t i) const {
  const DbValue& v = row[size_t(i)];
  const DbColumnKind kind = columns[size_t(i)].Kind;
  if (v.Type != DbType::Text || (kind != DbColumnKind::Date && kind != DbColumnKind::DateTime))
    return ColumnValue(columns, row, i);
  double days = 0;
  return dateOfText(i, v.Text, days) ? TGIS_Variant::Date(days) : ToVariant(v);
}

// ------------------------------------------------------------------ uids

int32_t TGIS_LayerSqlOgisAbstract::uidLastOrError() {
  DbResult r = backEnd_->Query(cmds_.fill(10, {cmds_.getTableGeometry()}));
  const int32_t i = r.ColumnIndex(cmds_.getCmd(11));
  if (r.Rows.empty() || i < 0) return 0;
  return int32_t(std::clamp<int64_t>(AsInt(r.Rows[0][size_t(i)], int64_t(0)), 0, INT32_MAX - 1));
}

void TGIS_LayerSqlOgisAbstract::dropPlaceholder(int32_t uid) {
  // Blob rows: the empty box and no WKB; normalized rows: ESEQ, ETYPE and
  // SEQ 0 (a saved shape's rows are numbered from 1).
  const std::string geo = cmds_.getTableGeometry();
  if (cmds_.BlobStorage)
    backEnd_->Exec("DELETE FROM " + geo + " WHERE " + cmds_.getCmd(68) + " = ? AND " + cmds_.getCmd(58) + " > " +
                       cmds_.getCmd(59) + " AND " + cmds_.getCmd(69) + " IS NULL",
                   {cc::db::DbInt(uid)});
  else
    backEnd_->Exec("DELETE FROM " + geo + " WHERE " + cmds_.getCmd(68) + " = ? AND " + cmds_.getCmd(80) +
                       " = 0 AND " + cmds_.getCmd(81) + " = 0 AND " + cmds_.getCmd(82) + " = 0",
                   {cc::db::DbInt(uid)});
}

int32_t TGIS_LayerSqlOgisAbstract::macroUidReserve() {
  if (!Connected()) macroConnect();
  if (readOnly_) return -1;
  // The placeholder: blob rows with the empty box (1, -1, 1, -1) and no
  // WKB, which no extent aggregate counts and no cursor turns into a
  // shape; normalized rows with ESEQ, ETYPE and SEQ 0 and no pair. The
  // key (blob) or the unique (GID, ESEQ, SEQ) index (normalized) refuses a
  // uid another writer holds.
  std::string sql;
  std::vector<DbValue> fixed;
  const std::string geo = cmds_.getTableGeometry();
  if (cmds_.BlobStorage) {
    sql = "INSERT INTO " + geo + " (" + cmds_.getCmd(68) + "," + cmds_.getCmd(58) + "," + cmds_.getCmd(59) +
          "," + cmds_.getCmd(60) + "," + cmds_.getCmd(61) + ") VALUES (?,?,?,?,?)";
    fixed = {cc::db::DbFloat(1), cc::db::DbFloat(-1), cc::db::DbFloat(1), cc::db::DbFloat(-1)};
  } else {
    sql = "INSERT INTO " + geo + " (" + cmds_.getCmd(68) + "," + cmds_.getCmd(80) + "," + cmds_.getCmd(81) +
          "," + cmds_.getCmd(82) + ") VALUES (?,?,?,?)";
    fixed = {cc::db::DbInt(0), cc::db::DbInt(0), cc::db::DbInt(0)};
  }
  return reserveUid(*backEnd_, [this] { return uidLastOrError(); }, [&](int32_t uid) {
    std::vector<DbValue> values = {cc::db::DbInt(uid)};
    values.insert(values.end(), fixed.begin(), fixed.end());
    backEnd_->Exec(sql, values);
    if (cmds_.BlobStorage) return;
    // The unique index refuses a second placeholder, not the rows of a
    // shape another writer has saved under the uid meanwhile: with
    // such rows beside ours the uid is not ours.
    const DbResult n = backEnd_->Query("SELECT COUNT(*) FROM " + geo + " WHERE " + cmds_.getCmd(68) + "=?",
                                       {cc::db::DbInt(uid)});
    if (!n.Rows.empty() && !n.Rows[0].empty() && AsInt(n.Rows[0][0], int64_t(0)) > 1) {
      backEnd_->Exec("DELETE FROM " + geo + " WHERE " + cmds_.getCmd(68) + "=? AND " + cmds_.getCmd(80) +
                         "=0 AND " + cmds_.getCmd(82) + "=0",
                     {cc::db::DbInt(uid)});
      throw cc::db::DbError("uid " + std::to_string(uid) + " is taken");
    }
  });
}

// ------------------------------------------------------------------ schema

void TGIS_LayerSqlOgisAbstract::macroMasterCreate() {
  if (readOnly_) return;
  if (backEnd_->TryExec(cmds_.getCmd(0))) backEnd_->TryExec(cmds_.getCmd(79));
  const std::string srs = cmds_.getCmdSRSTable(shortSrs_);
  if (backEnd_->TryExec(cmds_.fill(1, {srs}))) backEnd_->TryExec(cmds_.fill(36, {srs, 1, "", 0, ""}));
}

void TGIS_LayerSqlOgisAbstract::macroMasterUpdate(TGIS_ShapeType _type) {
  if (readOnly_) return;
  std::vector<DbValue> params;
  const std::string where = cmds_.prepareMasterQuery(catalog_, schema_, tableName_, false, params);
  backEnd_->Exec(cmds_.fill(31, {GisOgisTypeCode(_type), where}), params);
}

void TGIS_LayerSqlOgisAbstract::macroTableCreate(TGIS_ShapeType _type) {
  if (readOnly_) return;
  const std::string t = tableName_;
  int32_t storage, maxPpr;
  if (cmds_.BlobStorage) {
    backEnd_->Exec(cmds_.fill(2, {t}));
    backEnd_->TryExec(cmds_.fill(73, {t, t}));
    for (int32_t i = 74; i <= 77; ++i) backEnd_->Exec(cmds_.fill(i, {t, t}));
    storage = 1;
    maxPpr = 0;
  } else {
    backEnd_->Exec(cmds_.fill(3, {t}));
    backEnd_->Exec(cmds_.fill(78, {t, t}));
    storage = 0;
    maxPpr = TGIS_OgisCommandList::PAIRS_PER_ROW;
  }
  const std::string f = t + cmds_.getCmd(71);
  backEnd_->Exec(cmds_.fill(4, {f}));
  backEnd_->TryExec(cmds_.fill(73, {f, f}));
  cmds_.GeometryTable = t;
  cmds_.FeatureTable = f;
  cmds_.KeyColumn = cmds_.getCmd(68);
  const std::vector<DbValue> row = {cc::db::DbText(catalog_), cc::db::DbText(schema_), cc::db::DbText(f),
                                    cc::db::DbText(cmds_.getCmd(68)), cc::db::DbText(catalog_),
                                    cc::db::DbText(schema_), cc::db::DbText(t)};
  if (!backEnd_->TryExec(cmds_.prepareMasterInsert(storage, GisOgisTypeCode(_type), maxPpr), row))
    macroMasterUpdate(_type);
}

void TGIS_LayerSqlOgisAbstract::macroTableDrop() {
  if (readOnly_) return;
  std::string geo, fea;
  try {
    DbResult m = masterRow();
    if (!m.Rows.empty()) {
      const int32_t g = m.ColumnIndex(cmds_.getCmd(64)), f = m.ColumnIndex(cmds_.getCmd(65));
      if (g >= 0) geo = GisTrimBlanks(AsText(m.Rows[0][size_t(g)]));
      if (f >= 0) fea = GisTrimBlanks(AsText(m.Rows[0][size_t(f)]));
    }
  } catch (const std::exception&) {
    geo.clear();
  }
  // Names from the metadata row go into the text unquoted: only safe ones.
  if (!geo.empty() && IsSafeSqlName(geo)) backEnd_->TryExec(cmds_.fill(5, {geo}));
  if (!fea.empty() && IsSafeSqlName(fea)) backEnd_->TryExec(cmds_.fill(5, {fea}));
  std::vector<DbValue> params;
  const std::string where = cmds_.prepareMasterQuery(catalog_, schema_, tableName_, false, params);
  backEnd_->TryExec(cmds_.fill(30, {where}), params);
}

void TGIS_LayerSqlOgisAbstract::macroTableAlter() {
  const std::string fea = cmds_.getTableFeatures();
  AlterSteps steps;
  steps.dropCmd = 43;
  steps.drop = [&](const std::string& column) { backEnd_->TryExec(cmds_.fill(43, {fea, column})); };
  steps.kept = [&](TGIS_FieldInfo& f) {
    if (f.FieldType == gisFieldTypeString && f.Width != kMemoWidth && f.NewWidth != f.Width &&
        !backEnd_->TryExec(cmds_.fill(45, {fea, f.Name, f.NewWidth})))
      f.NewWidth = f.Width;
  };
  steps.add = [&](int32_t cmd, const std::string& column, int32_t width) {
    if (cmd == 44) backEnd_->Exec(cmds_.fill(cmd, {fea, column, width}));
    else backEnd_->Exec(cmds_.fill(cmd, {fea, column}));
  };
  alterColumns(cmds_.MaxNameLength(), steps);
}

void TGIS_LayerSqlOgisAbstract::Build(const std::string& path, const TGIS_Extent& extent,
                                      TGIS_ShapeType type) {
  // The ADO form of a connection file that does not exist yet: written
  // first, naming a new SQLite database beside it.
  std::exception_ptr written;
  try {
    makeConnectionFile(path, "OpenGisBlob", "SQLITE", "Layers.sqlite");
  } catch (...) {
    written = std::current_exception();
  }
  TGIS_LayerVector::Build(path, extent, type);
  // A layer of that name is replaced only when a path names it; built from
  // the layer's own parameters, an existing one stays.
  buildTables(
      !path.empty(), [&] { macroConnect(); }, [&] { macroMasterCreate(); }, [&] { macroTableDrop(); }, [&] { macroTableCreate(type); });
  if (written) std::rethrow_exception(written);
}

// ------------------------------------------------------------------ writing

void TGIS_LayerSqlOgisAbstract::writeGeometry(int32_t uid, const TGIS_Shape& shape, bool fresh) {
  noteSqlWrite();
  const std::string geo = cmds_.getTableGeometry();
  const std::string key = cmds_.Key();
  std::vector<std::string> names;
  if (cmds_.BlobStorage) {
    const TGIS_Extent e = shape.getExtent();
    const std::vector<std::pair<std::string, DbValue>> values = {
        {cmds_.getCmd(68), cc::db::DbInt(uid)}, {key, cc::db::DbInt(uid)},
        {cmds_.getCmd(58), cc::db::DbFloat(e.XMin)}, {cmds_.getCmd(59), cc::db::DbFloat(e.XMax)},
        {cmds_.getCmd(60), cc::db::DbFloat(e.YMin)}, {cmds_.getCmd(61), cc::db::DbFloat(e.YMax)},
        {cmds_.getCmd(69), Blob(ShapeWkb(shape))}};
    if (!fresh) {
      const std::string update = cc::dbx::NamedToPositional(cmds_.prepareUpdateCommand(geo, key), names);
      // The uid is ours: a row that is not there is inserted rather than
      // the geometry being dropped.
      if (backEnd_->Exec(update, Bind(names, values)) > 0) return;
    }
    const std::string insert = cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(geo), names);
    backEnd_->Exec(insert, Bind(names, values));
    return;
  }
  // Normalized rows: the old rows of the uid go (a placeholder, or a
  // longer old geometry whose rows would otherwise survive), then one row
  // per 16 points of every element.
  if (!fresh) backEnd_->Exec(cmds_.fill(29, {geo, key, uid}));
  const std::string insert = cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(geo), names);
  for (const TGIS_OgisNormalizedRow& r : GisOgisEncodeNormalized(shape)) {
    std::vector<std::pair<std::string, DbValue>> values = {
        {cmds_.getCmd(68), cc::db::DbInt(uid)}, {key, cc::db::DbInt(uid)},
        {cmds_.getCmd(80), cc::db::DbInt(r.Eseq)}, {cmds_.getCmd(81), cc::db::DbInt(r.Etype)},
        {cmds_.getCmd(82), cc::db::DbInt(r.Seq)}};
    for (size_t i = 0; i < r.Points.size(); ++i) {
      values.push_back({"X" + std::to_string(i + 1), cc::db::DbFloat(r.Points[i].X)});
      values.push_back({"Y" + std::to_string(i + 1), cc::db::DbFloat(r.Points[i].Y)});
    }
    backEnd_->Exec(insert, Bind(names, values));
  }
}

void TGIS_LayerSqlOgisAbstract::macroShapeUpdate(TGIS_Shape* shape) {
  const int32_t uid = shape->getUid();
  // Values alone changed: the geometry rows stay as the database holds them.
  const bool geometryKept = !writesGeometry(*shape) &&
                            !backEnd_->Query("SELECT " + cmds_.Key() + " FROM " + cmds_.getTableGeometry() + " WHERE " + cmds_.Key() +
                                                 " = ?",
                                             {cc::db::DbInt(uid)})
                                 .Rows.empty();
  if (!geometryKept) writeGeometry(uid, *shape, false);
  if (!cmds_.Features.empty()) return;  // attributes of a view are never written
  const std::string fea = cmds_.getTableFeatures();
  const std::string key = cmds_.Key();
  const bool fresh = shape->getAdded();
  std::vector<DbValue> values;
  cmds_.FieldNames.clear();
  for (const auto& f : getFields()) {
    if (!writesValue(*shape, f, fresh)) continue;
    cmds_.FieldNames.push_back(f.ExportName.empty() ? f.Name : f.ExportName);
    values.push_back(columnValue(f, GetFieldEx(shape, f.Name)));
  }
  std::vector<std::string> names;
  if (!cmds_.FieldNames.empty()) {
    std::vector<DbValue> upd = values;
    upd.push_back(cc::db::DbInt(uid));
    const std::string sql = cc::dbx::NamedToPositional(cmds_.prepareUpdateCommand(fea, key), names);
    if (backEnd_->Exec(sql, upd) > 0) return;
  } else {
    DbResult r = backEnd_->Query("SELECT 1 FROM " + fea + " WHERE " + key + " = ?", {cc::db::DbInt(uid)});
    if (!r.Rows.empty()) return;
  }
  values.insert(values.begin(), cc::db::DbInt(uid));
  backEnd_->Exec(cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(fea), names), values);
}

void TGIS_LayerSqlOgisAbstract::macroShapeDelete(int32_t _uid) {
  if (readOnly_) return;
  noteSqlWrite();
  backEnd_->TryExec(cmds_.fill(29, {cmds_.getTableGeometry(), cmds_.Key(), _uid}));
  backEnd_->TryExec(cmds_.fill(29, {cmds_.getTableFeatures(), cmds_.Key(), _uid}));
}

void TGIS_LayerSqlOgisAbstract::SaveData() {
  if (!IsModified) return;
  macroConnect();
  if (readOnly_) return;
  // The extent grows by every shape written (not read again from the
  // shapes: that walk would end a walk the caller has under way, which
  // reads on past a save).
  TGIS_Extent grown = GisNoWorld();
  SaveSteps steps;
  steps.prepare = [&] { macroTableAlter(); };
  steps.erase = [&](int32_t uid) { macroShapeDelete(uid); };
  steps.write = [&](TGIS_Shape& shape) { macroShapeUpdate(&shape); };
  steps.finish = [&](bool, const TGIS_Extent& written) {
    grown = written;
    macroMasterUpdate(getDefaultShapeType());
  };
  steps.failed = [&] { cmds_.FieldNames.clear(); };
  saveStore(Name, steps);
  cmds_.FieldNames.clear();
  macroQueryStructure();
  if (!GisIsNoWorld(grown))
    setExtent(GisIsNoWorld(Extent) || GisIsWholeWorld(Extent) ? grown : GisMaxExtent(Extent, grown));
}

void TGIS_LayerSqlOgisAbstract::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                            TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (!source) return;
  macroConnect();
  if (readOnly_) return;
  booleanColumns_.clear();  // the tables are made anew, of our own types
  memoColumns_.clear();
  importReplacing(
      source,
      [&](bool transactional) {
        // Engines without one transaction for the whole import take each
        // schema step as one under option bit 4, and each shape's rows as
        // one under option bit 1.
        const bool schemaUnit = !transactional && (engineOptions_ & GIS_SQL_OPTION_SCHEMA_TRANSACTION);
        backEnd_->Unit(schemaUnit, [&] { macroMasterCreate(); });
        backEnd_->Unit(schemaUnit, [&] { macroTableDrop(); });
        backEnd_->Unit(schemaUnit, [&] { macroTableCreate(type); });
        backEnd_->Unit(schemaUnit, [&] { macroTableAlter(); });
        const ImportState<Writer> state(writer_);
        Writer& w = *state;
        w.source = source;
        w.shapeUnit = !transactional && (engineOptions_ & GIS_SQL_OPTION_SHAPE_TRANSACTION);
        cmds_.FieldNames.clear();
        for (const TGIS_FieldInfo& f : getFields()) {
          if (f.Deleted || f.Excluded) continue;
          cmds_.FieldNames.push_back(f.ExportName);
          w.fieldNames.push_back(f.Name);
          w.fields.push_back(f);
        }
        w.feaSql = cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(cmds_.getTableFeatures()), w.feaNames);
        const bool done = importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}));
        // A layer of one kind of shape says so in its metadata row.
        TGIS_ShapeType stored = type;
        if (stored == gisShapeTypeUnknown && !w.mixed) stored = w.type;
        macroMasterUpdate(stored);
        return done;
      },
      [&](bool) { cmds_.FieldNames.clear(); });
}

bool TGIS_LayerSqlOgisAbstract::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  const TGIS_ShapeType type = piece.getShapeType();
  if (!storedKind(type)) return false;
  Writer& w = *writer_;
  const int32_t uid = ++w.uid;
  if (!w.any) w.type = type;
  else if (w.type != type) w.mixed = true;
  w.any = true;
  std::vector<DbValue> values = importFeatureRow(uid, w.feaNames.size(), w.fieldNames.size(), [&](size_t k) {
    return columnValue(w.fields[k], w.source->GetFieldEx(&source, w.fieldNames[k]));
  });
  backEnd_->Unit(w.shapeUnit, [&] {
    writeGeometry(uid, piece, true);
    backEnd_->Exec(w.feaSql, values);
  });
  return true;
}

// ------------------------------------------------------------------ factory

void GisRegisterLayerSqlOgis() {
  // The connection file's entry decides by the file's Storage: these
  // storages make this layer, any other goes on to the entry's own layer.
  GisSqlClaimConnectionFiles(GisIsOgisSqlParams, [](int32_t kind) -> std::unique_ptr<TGIS_LayerAbstract> {
    if (kind == GIS_SQL_DBX) return std::make_unique<TGIS_LayerSqlOgisDbx>();
    return std::make_unique<TGIS_LayerSqlOgisAdo>();
  });
}
