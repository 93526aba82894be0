// The warehouse layer.
#include "engine/database/GisLayerSqlGm.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "engine/database/GisSqlValues.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisGeometryFactory.h"
#include "platform/dataaccess/Ado.h"

namespace {

using cc::db::DbColumn;
using cc::db::DbColumnKind;
using cc::db::DbResult;
using cc::db::DbType;
using cc::db::DbValue;
using namespace GisSqlValues;  // the value conversions every family shares

constexpr double kExtentLimit = 1e37;   // extents sent to the database are clipped to this
constexpr int32_t kBigNumberWidth = 6;  // numbers wider than this are BIGINT columns

std::string Upper(std::string s) { return GisUpperCase(s); }

// The items NAME=VALUE of a connection text split at ';'.
std::string ConnectionItem(const std::vector<std::string>& items, const std::string& name) {
  for (const auto& item : items) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (GisSameText(GisTrimBlanks(item.substr(0, eq)), name)) return GisTrimBlanks(item.substr(eq + 1));
  }
  return {};
}

}  // namespace

TGIS_Strings GisGmEngineLines(cc::db::DbDriver _driver) {
  switch (_driver) {
    case cc::db::DbDriver::Sqlite:
      // An INTEGER key is the row id: counters count.
      return {"COUNTER=INTEGER"};
    case cc::db::DbDriver::Postgres:
      return {"COUNTER=SERIAL", "VARCHAR=VARCHAR", "BLOB=BYTEA",       "BYTE=SMALLINT",
              "BIT=SMALLINT",   "DOUBLE=DOUBLE PRECISION", "DATE=TIMESTAMP", "VARCHAR_LEN=TYPE",
              "BIGINT=BIGINT"};
    default: return {};
  }
}

namespace {

// Command 28 (MIN and MAX of the box columns over the feature table, one
// pass over every row) as one statement of a look-up each:
// "SELECT MIN(a) AS a, ... FROM %s" becomes "SELECT (SELECT MIN(a) FROM
// t) AS a, ...", which the index of each box column answers, with the
// same values. The command filled as it stands where it is not of that
// form.
std::string boxLookups(const std::string& command, const std::string& table) {
  const std::string from = " FROM %s";
  const size_t end = command.rfind(from);
  const auto asIs = [&] { return GisFormat(command, {table}); };
  if (command.rfind("SELECT ", 0) != 0 || end == std::string::npos || end + from.size() != command.size() ||
      command.find("%s") != end + 6)
    return asIs();
  std::string out = "SELECT ";
  size_t at = 7;
  while (at < end) {
    // An item: an aggregate's call, then its name after it.
    const size_t open = command.find('(', at), close = command.find(')', at);
    if (open == std::string::npos || close == std::string::npos || open > close || close > end) return asIs();
    if (command.find('(', open + 1) < close) return asIs();
    size_t next = command.find(',', close);
    if (next == std::string::npos || next > end) next = end;
    out += "(SELECT " + command.substr(at, close + 1 - at) + " FROM " + table + ")" + command.substr(close + 1, next - close - 1);
    if (next < end) out += ",";
    at = next + 1;
  }
  return out;
}

}  // namespace

std::string GisGmPostgresSql(const std::string& _sql) {
  std::string out;
  out.reserve(_sql.size());
  for (size_t i = 0; i < _sql.size(); ++i) {
    const char c = _sql[i];
    if (c == '\'') {
      const size_t end = _sql.find('\'', i + 1);
      const size_t stop = end == std::string::npos ? _sql.size() : end + 1;
      out.append(_sql, i, stop - i);
      i = stop - 1;
      continue;
    }
    if (c == '[') {
      const size_t end = _sql.find(']', i + 1);
      if (end != std::string::npos) {
        std::string name = _sql.substr(i + 1, end - i - 1);
        for (char& ch : name)
          if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        out += "\"" + name + "\"";
        i = end;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool GisIsGmSqlParams(const TGIS_Strings& _params) {
  const std::string storage = GisTrimBlanks(GisLinesValue(_params, "Storage"));
  if (!storage.empty()) return GisSameText(storage, "Geomedia");
  return GisTrimBlanks(GisLinesValue(_params, "OpenGIS")) == "3";
}

struct TGIS_LayerSqlGmAbstract::Writer {
  TGIS_LayerVector* source = nullptr;
  int32_t uid = 0;
  // The source's name of each field, by field index: the warehouse may
  // rename a field it cannot take as it is (a reserved column, a name too
  // long), and its values must still come from the source's field.
  std::vector<std::string> sourceNames;
};

TGIS_LayerSqlGmAbstract::TGIS_LayerSqlGmAbstract() = default;

TGIS_LayerSqlGmAbstract::~TGIS_LayerSqlGmAbstract() { macroDisconnect(); }

std::string TGIS_LayerSqlGmAbstract::prepareCommand(const std::string& _template) const {
  return TemplateProducer(_template, &dialectList_, nullptr);
}

void TGIS_LayerSqlGmAbstract::prepareCommandList() {
  fireBeforeCommandList();
  cmds_.prepareCommandList(params_, dialectList_);
  fireAfterCommandList();
}

void TGIS_LayerSqlGmAbstract::loadDialect(bool _mssqlTable) {
  dialectList_.clear();
  if (Connected()) dialectList_ = GisGmEngineLines(backEnd_->Driver());
  const TGIS_Strings d = GisGmDialectLines(GetSQLDialect(_mssqlTable ? "MSSQL" : "MSJET"));
  dialectList_.insert(dialectList_.end(), d.begin(), d.end());
  const TGIS_Strings n = GisGmNamingLines(currentNaming_);
  dialectList_.insert(dialectList_.end(), n.begin(), n.end());
}

void TGIS_LayerSqlGmAbstract::findDatabaseFile() {
  databaseFile_.clear();
  const std::string ado = GisTrimBlanks(getSQLParameter("ADO"));
  if (ado.empty() && !GisTrimBlanks(getSQLParameter("DriverName")).empty()) {
    // A dbExpress-like connection names its file itself.
    databaseFile_ = GisTrimBlanks(getSQLParameter("Database"));
    if (databaseFile_.empty()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "ADO", 0);
    return;
  }
  std::vector<std::string> items;
  size_t from = 0;
  while (from <= ado.size()) {
    size_t end = ado.find(';', from);
    if (end == std::string::npos) end = ado.size();
    items.push_back(GisTrimBlanks(ado.substr(from, end - from)));
    from = end + 1;
  }
  if (ado.empty() || items.empty() || items[0].empty()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Layer", 0);
  databaseFile_ = ConnectionItem(items, "Data Source");
  if (!databaseFile_.empty()) databaseFile_ = GetPathAbsolute(GetFileDir(Path), databaseFile_);
  if (databaseFile_.empty()) databaseFile_ = ConnectionItem(items, "DBQ");
  if (databaseFile_.empty()) {
    // A data source of the ODBC set-up: the system's, then the user's.
    const std::string dsn = ConnectionItem(items, "DSN");
    if (!dsn.empty()) {
      std::vector<std::string> files = {"/etc/odbc.ini"};
      if (const char* home = std::getenv("HOME")) files.push_back(std::string(home) + "/.odbc.ini");
      for (const auto& f : files) {
        std::error_code ec;
        if (!std::filesystem::exists(f, ec)) continue;
        TGIS_IniFile ini(f);
        std::string v = ini.ReadString(dsn, "DBQ", "");
        if (v.empty()) v = ini.ReadString(dsn, "Database", "");
        if (!v.empty()) databaseFile_ = v;
      }
    }
  }
  if (databaseFile_.empty()) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "ADO", 0);
}

void TGIS_LayerSqlGmAbstract::requireDatabaseFile() const {
  GisSqlRequireDatabaseFile(params_, backEndKind_, GetFileDir(Path), Path.empty() ? layerTable_ : Path);
}

void TGIS_LayerSqlGmAbstract::macroConnect() {
  TGIS_Strings file;
  ReadSQLParamsFromPath(Path, &file);
  if (!file.empty()) params_ = file;
  expandParameterTokens();
  layerTable_ = GisTrimBlanks(getSQLParameter("Layer"));
  if (!layerTable_.empty()) CheckSqlName(layerTable_);
  if (featureTable_.empty() || !Connected()) featureTable_ = layerTable_;
  readOnly_ = ParamBoolean(getSQLParameter("ReadOnly"), false);
  if (readOnly_) SubType.erase(gisLayerSubTypePersistent);
  dialect_ = Upper(GisTrimBlanks(getSQLParameter("Dialect")));
  mssql_ = dialect_ == "MSSQL";
  msjet_ = dialect_ == "MSJET";
  if (!mssql_ && !msjet_) throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDDIALECT, dialect_, 0);
  if (msjet_) {
    if (!Connected()) currentNaming_ = Upper(GisTrimBlanks(getSQLParameter("Version"))) != "OLD";
    findDatabaseFile();
  } else {
    currentNaming_ = true;
  }
  const TGIS_Strings dialect = GisGmDialectLines(GetSQLDialect(mssql_ ? "MSSQL" : "MSJET"));
  const int32_t def = int32_t(ParamInteger(GisLinesValue(dialect, "ENGINEOPTIONS"), 0));
  engineOptions_ = int32_t(ParamInteger(getSQLParameter("ENGINEOPTIONS"), def));
  if (!Connected()) {
    if (opening_) requireDatabaseFile();
    try {
      backEnd_ = GisCreateSqlBackEnd(backEndKind_, params_);
      prepareBackEnd(*backEnd_);
      backEnd_->Connect(params_, GetFileDir(Path));
      postgres_ = backEnd_->Driver() == cc::db::DbDriver::Postgres;
    } catch (const std::exception& e) {
      macroDisconnect();
      std::string place = Path.empty() ? layerTable_ : Path;
      if (IsServerPath(Path)) place = GetSafeSQLPath(Path);
      throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, place + "; " + e.what(), 0);
    }
    loadDialect(mssql_);
    if (!keyColumn_.empty()) updateDialectList("GDO_ID", keyColumn_);
    keepReservations();
    if (!geometryColumn_.empty()) updateDialectList("GEOMETRY", geometryColumn_);
    prepareCommandList();
  }
}

int64_t TGIS_LayerSqlGmAbstract::exec(const std::string& _sql, const std::vector<DbValue>& _params) {
  noteSqlWrite();
  return backEnd_->Exec(postgres_ ? GisGmPostgresSql(_sql) : _sql, _params);
}

DbResult TGIS_LayerSqlGmAbstract::query(const std::string& _sql, const std::vector<DbValue>& _params) {
  return backEnd_->Query(postgres_ ? GisGmPostgresSql(_sql) : _sql, _params);
}

bool TGIS_LayerSqlGmAbstract::tryExec(const std::string& _sql) {
  return scope([&] { exec(_sql); });
}

bool TGIS_LayerSqlGmAbstract::scope(const std::function<void()>& _work) {
  try {
    backEnd_->Attempt(_work);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TGIS_LayerSqlGmAbstract::nativeMssql() const {
  return mssql_ && backEnd_ && backEnd_->Driver() == cc::db::DbDriver::Odbc;
}

// ------------------------------------------------------------------ opening

void TGIS_LayerSqlGmAbstract::setUp() {
  // A parameter text in place of a path names no file to configure.
  GisSqlLayerConfigOfText(*this);
  TGIS_LayerVector::setUp();
  // What the database answers while the layer opens (a table that is
  // not there, a file that is no database) is reported naming the layer.
  try {
    keyColumn_.clear();
    geometryColumn_.clear();
    connectToOpen([this] { macroConnect(); });
    DbResult meta;
    try {
      meta = query(cmds_.fill(23, {SqlText(layerTable_)}));
    } catch (const std::exception&) {
      // The other naming of the metadata columns, once.
      currentNaming_ = !currentNaming_;
      loadDialect(false);
      prepareCommandList();
      meta = query(cmds_.fill(23, {SqlText(layerTable_)}));
    }
    if (meta.Rows.empty()) throw EGIS_Exception(GIS_RS_ERR_LAYERNOEXIST, errorPlace() + "; " + layerTable_, 0);
    {
      const int32_t gt = ColumnIndexFromEnd(meta, getCmd(80));
      int64_t code = -1;
      const bool known = gt >= 0 && TryInt(meta.Rows[0][size_t(gt)], code);
      SupportedShapes.clear();
      switch (known ? code : -1) {
        case 1:
          setDefaultShapeType(gisShapeTypeArc);
          SupportedShapes = {gisShapeTypeArc};
          break;
        case 2:
          setDefaultShapeType(gisShapeTypePolygon);
          SupportedShapes = {gisShapeTypePolygon};
          break;
        case 3:
          setDefaultShapeType(gisShapeTypeUnknown);
          SupportedShapes = {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc, gisShapeTypePolygon};
          break;
        case 5:
        case 10:
        case 33:
          setDefaultShapeType(gisShapeTypePoint);
          SupportedShapes = {gisShapeTypePoint};
          break;
        default:
          setDefaultShapeType(gisShapeTypeUnknown);
          throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDFEATURE, "", int32_t(code));
      }
    }
    {
      const int32_t t = ColumnIndexFromEnd(meta, getCmd(82));
      const std::string ft = t >= 0 ? GisTrimBlanks(AsText(meta.Rows[0][size_t(t)])) : std::string();
      featureTable_ = IsSafeSqlName(ft) ? ft : layerTable_;
    }
    // The key column: the key field of the class, else the token's column.
    {
      const DbResult k = query(GisFormat(prepareCommand(cmds_.Template(26)), {SqlText(layerTable_), metaTrue()}));
      std::string name;
      if (!k.Rows.empty()) name = GisTrimBlanks(AsText(k.Rows[0][0]));
      keyColumn_ = IsSafeSqlName(name) ? name : prepareCommand("<#GDO_ID#>");
    }
    {
      const DbResult g = query(GisFormat(prepareCommand(cmds_.Template(27)), {SqlText(layerTable_)}));
      std::string name;
      if (!g.Rows.empty()) name = GisTrimBlanks(AsText(g.Rows[0][0]));
      geometryColumn_ = IsSafeSqlName(name) ? name : prepareCommand("<#GEOMETRY#>");
    }
    updateDialectList("GDO_ID", keyColumn_);
    updateDialectList("GEOMETRY", geometryColumn_);
    prepareCommandList();
    TGIS_Extent box = GisNoWorld();
    if (mssql_) {
      try {
        const DbResult r = query(boxLookups(cmds_.getCmd(28), featureTable_));
        double v[4];
        bool ok = !r.Rows.empty();
        const int32_t cmd[4] = {75, 77, 76, 78};
        for (int32_t k = 0; k < 4 && ok; ++k) {
          const int32_t i = ColumnIndexFromEnd(r, getCmd(cmd[k]));
          ok = i >= 0 && AsDouble(r.Rows[0][size_t(i)], v[k]);
        }
        if (ok) box = GisSqlFiniteExtent(v[0], v[1], v[2], v[3]);
      } catch (const std::exception&) {
        box = GisNoWorld();
      }
    }
    setExtent(box);
    macroQueryStructure();
    FileInfo = mssql_ ? "GeoMedia MS SQL Server Warehouse (KVZLS)" : "GeoMedia Access Warehouse (KVZLS)";
    if (!mssql_) {
      RecalcExtent();
      IsModified = false;
    }
  } catch (...) {
    rethrowNamingTheLayer();
  }
}

void TGIS_LayerSqlGmAbstract::macroQueryStructure() {
  ClearFields();
  forgetWalkFields();
  storedNames_.clear();
  storedWidths_.clear();
  booleanColumns_.clear();
  dateColumns_.clear();
  // Names as the metadata spells them (PostgreSQL gives its columns in
  // lower case), by their upper-case form.
  std::map<std::string, std::string> spelled;
  // What the metadata says of the attributes (booleans and dates are
  // integers and texts to some engines).
  try {
    const DbResult m = query(cmds_.fill(24, {SqlText(layerTable_)}));
    const int32_t n = ColumnIndexFromEnd(m, getCmd(81));
    const int32_t t = ColumnIndexFromEnd(m, prepareCommand("<#FieldType#>"));
    if (n >= 0)
      for (const auto& row : m.Rows) spelled[Upper(AsText(row[size_t(n)]))] = AsText(row[size_t(n)]);
    if (n >= 0 && t >= 0)
      for (const auto& row : m.Rows) {
        const int64_t type = AsInt(row[size_t(t)], int64_t(0));
        if (type == 1) booleanColumns_.insert(Upper(AsText(row[size_t(n)])));
        if (type == 8) dateColumns_.insert(Upper(AsText(row[size_t(n)])));
      }
  } catch (const std::exception&) {
  }
  const std::vector<std::string> reserved = GisSqlTextLines(getCmd(mssql_ ? 102 : 103));
  const DbResult r = query(cmds_.fill(30, {featureTable_, key() + "=0"}));
  for (const auto& c : r.Columns) {
    TGIS_FieldType type;
    int32_t width = 0, decimal = 0;
    const bool isReserved =
        std::any_of(reserved.begin(), reserved.end(), [&](const std::string& n) { return GisSameText(n, c.Name); });
    if (!fieldOfColumn(c, type, width)) {
      if (!isReserved) continue;
      type = gisFieldTypeString;
      width = 255;
    }
    if (booleanColumns_.count(Upper(c.Name))) {
      type = gisFieldTypeBoolean;
      width = 0;
    } else if (dateColumns_.count(Upper(c.Name))) {
      type = gisFieldTypeDate;
      width = 0;
    }
    const auto named = spelled.find(Upper(c.Name));
    const std::string name = named != spelled.end() && GisSameText(named->second, c.Name) ? named->second : c.Name;
    AddFieldInternal(name, type, width, decimal, true, 0);
    storedNames_.push_back(name);
    storedWidths_.push_back(width);
    if (isReserved) {
      TGIS_FieldInfo* f = FieldInfo(FindFieldInternal(name));
      if (f) f->Hidden = f->ReadOnly = f->Excluded = true;
    } else {
      keepUnsafeColumnReadOnly(c.Name);
    }
  }
}

// ------------------------------------------------------------------ reading

const TGIS_LayerSqlGmAbstract::ColumnRoles& TGIS_LayerSqlGmAbstract::columnRoles(
    const std::vector<DbColumn>& columns) const {
  ColumnRoles& r = roles_;
  // The family changes the serial whenever the rows' columns or the
  // fields (and with them the metadata's booleans and dates) change.
  if (r.serial == rowColumnsSerial() && r.at == &columns && r.count == columns.size()) return r;
  r.serial = rowColumnsSerial();
  r.at = &columns;
  r.count = columns.size();
  r.key = ColumnIndexFromEnd(columns, key());
  r.geometry = ColumnIndexFromEnd(columns, geometry());
  r.kinds.assign(columns.size(), ValueKind::Plain);
  for (size_t i = 0; i < columns.size(); ++i) {
    const DbColumnKind kind = columns[i].Kind;
    const std::string name = Upper(columns[i].Name);
    if (kind == DbColumnKind::Boolean || booleanColumns_.count(name))
      r.kinds[i] = ValueKind::Boolean;
    else if (kind == DbColumnKind::Date || kind == DbColumnKind::DateTime || dateColumns_.count(name))
      r.kinds[i] = ValueKind::Date;
  }
  return r;
}

TGIS_Variant TGIS_LayerSqlGmAbstract::rowValue(const std::vector<DbColumn>& columns, const std::vector<DbValue>& row,
                                               int32_t i) const {
  const DbValue& v = row[size_t(i)];
  if (v.Type == DbType::Null) return TGIS_Variant::Null();
  const ValueKind kind = columnRoles(columns).kinds[size_t(i)];
  if (kind == ValueKind::Boolean) {
    if (v.Type == DbType::Integer) return TGIS_Variant(v.Int != 0);
    if (v.Type == DbType::Float) return TGIS_Variant(v.Float != 0);
    const char c = v.Text.empty() ? 'N' : v.Text[0];
    return TGIS_Variant(c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1' || c == '-');
  }
  if (v.Type == DbType::Text && kind == ValueKind::Date) {
    double days = 0;
    if (dateOfText(i, v.Text, days)) return TGIS_Variant::Date(days);
  }
  return ToVariant(v);
}

void TGIS_LayerSqlGmAbstract::walkPrepare() {
  // The window is in the viewer's units: the rows are bounded in the
  // layer's.
  walkBox_ = cursorLayerExtent();
  if (!mssql_ || GisIsWholeWorld(walkBox_) || GisIsNoWorld(walkBox_)) {
    walkBox_ = GisWholeWorld();
    return;
  }
  // A window that is not a number meets no row (its comparisons are
  // false); it never reaches the statement, whose bounds are bound as
  // values, never written into its text.
  if (std::isnan(walkBox_.XMin) || std::isnan(walkBox_.XMax) || std::isnan(walkBox_.YMin) || std::isnan(walkBox_.YMax)) {
    walkMeetsNoRow_ = true;
    return;
  }
  walkBox_ = GisCommonExtent(walkBox_, GisExtent(-kExtentLimit, -kExtentLimit, kExtentLimit, kExtentLimit));
}

TGIS_LayerSqlFamily::WalkPage TGIS_LayerSqlGmAbstract::walkPage(int64_t afterUid) const {
  const std::string uid = getCmd(88) + "." + key();
  // A configured join: its column first, the uid after it.
  // (Not on PostgreSQL: names reach it folded there.)
  const std::string join = postgres_ ? std::string() : joinOrderTerm(getCmd(88), "");
  const std::string order = join.empty() ? uid : join + ", " + uid;
  WalkPage p;
  // In pages of uids where the engine under the warehouse knows LIMIT,
  // else read whole.
  const bool paged = join.empty() && backEnd_ &&
                     (backEnd_->Driver() == cc::db::DbDriver::Sqlite || backEnd_->Driver() == cc::db::DbDriver::Postgres);
  const std::string after = pageAfter(p, paged, afterUid, {uid});
  p.whole = !p.paged;
  if (GisIsWholeWorld(walkBox_)) {
    p.sql = after.empty() ? cmds_.fill(34, {featureTable_, order}) : cmds_.fill(35, {featureTable_, after, order});
  } else {
    const TGIS_Extent& c = walkBox_;
    p.sql = after.empty() ? cmds_.fill(32, {featureTable_, "?", "?", "?", "?", order})
                          : cmds_.fill(33, {featureTable_, after, "?", "?", "?", "?", order});
    for (double v : {c.XMin, c.XMax, c.YMin, c.YMax}) p.params.push_back(cc::db::DbFloat(v));
  }
  p.sql += pageLimit(p);
  if (postgres_) p.sql = GisGmPostgresSql(p.sql);
  return p;
}

TGIS_Shape* TGIS_LayerSqlGmAbstract::decodeRows(const std::vector<DbColumn>& columns, const std::vector<DbValue>* const* rows,
                                                 size_t count) {
  if (count == 0) return nullptr;
  const ColumnRoles& roles = columnRoles(columns);
  const int32_t k = roles.key;
  const int32_t g = roles.geometry;
  if (k < 0 || g < 0) return nullptr;
  const int64_t uid = AsInt((*rows[0])[size_t(k)], int64_t(-1));
  if (uid <= 0 || uid > INT32_MAX) return nullptr;
  const DbValue& blob = (*rows[0])[size_t(g)];
  if ((blob.Type != DbType::Blob && blob.Type != DbType::Text) || blob.Text.empty()) return nullptr;
  // A point or an oriented point (most rows of a point class): its X and Y
  // follow the 16 bytes of its type, as the reader takes them, straight
  // into the walk's point. A text point (its label), one cut short and one
  // of NaN go the reader's way.
  if (std::endian::native == std::endian::little && CursorGdoPoints && blob.Text.size() >= 32) {
    const auto* b = reinterpret_cast<const uint8_t*>(blob.Text.data());
    const uint16_t word = uint16_t(b[0] | b[1] << 8);
    if (word == 0xFFC0 || word == 0xFFC8) {
      double xy[2];
      std::memcpy(xy, b + 16, sizeof xy);
      if (!std::isnan(xy[0]) && !std::isnan(xy[1]))
        if (TGIS_Shape* p = reusePoint(xy, int32_t(uid))) return p;
    }
  }
  std::unique_ptr<TGIS_Shape> decoded;
  try {
    decoded = GisCreateShapeFromGDO(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.Text.data()), blob.Text.size()),
        TGIS_ShapeOrigin{nullptr, {}, false, -1, nullptr});  // no layer: building it must not touch ours
  } catch (const std::exception&) {
    return nullptr;  // a blob that does not decode: no shape
  }
  // A collection of points in a class of any kind (multipoints are
  // written so) reads as a polygon of one-point rings: its points are the
  // multipoint's.
  const auto* b = reinterpret_cast<const uint8_t*>(blob.Text.data());
  if (decoded && decoded->getShapeType() == gisShapeTypePolygon && blob.Text.size() >= 26 &&
      uint16_t(b[0] | b[1] << 8) == 0xFFC6) {
    const uint16_t member = uint16_t(b[24] | b[25] << 8);
    if (member == 0xFFC0 || member == 0xFFC8 || member == 0xFFC9) {
      auto mp = GisCreateShape(gisShapeTypeMultiPoint, nullptr, {}, false, -1, nullptr);
      mp->Lock(gisLockInternal);
      mp->AddPart();
      for (int32_t p = 0; p < decoded->GetNumParts(); ++p)
        if (decoded->GetPartSize(p) > 0) mp->AddPoint(decoded->GetPoint(p, 0));
      mp->Unlock();
      decoded = std::move(mp);
    }
  }
  if (!decoded) return nullptr;
  return reuseShape(*decoded, int32_t(uid));
}

DbResult TGIS_LayerSqlGmAbstract::windowRows(int64_t from, int64_t to) {
  const std::string geoKey = getCmd(88) + "." + key();
  return query(cmds_.fill(35, {featureTable_, cmds_.fill(72, {geoKey, from, geoKey, to}), geoKey}));
}

// ------------------------------------------------------------------ uids

int32_t TGIS_LayerSqlGmAbstract::uidLastOrError() {
  const DbResult r = query(cmds_.fill(25, {featureTable_}));
  const int32_t i = r.ColumnIndex(getCmd(83));
  if (r.Rows.empty() || i < 0) return 0;
  return int32_t(std::clamp<int64_t>(AsInt(r.Rows[0][size_t(i)], int64_t(0)), 0, INT32_MAX - 1));
}

void TGIS_LayerSqlGmAbstract::dropPlaceholder(int32_t uid) {
  // The reserved row holds a key and nothing else: no geometry.
  exec("DELETE FROM " + layerTable_ + " WHERE [" + key() + "] = ? AND [" + geometry() + "] IS NULL",
       {cc::db::DbInt(uid)});
}

int32_t TGIS_LayerSqlGmAbstract::macroUidReserve() {
  if (!Connected()) macroConnect();
  if (readOnly_) return -1;
  // The reserved uid is a real, empty row: the key refuses a uid another
  // writer holds.
  return reserveUid(*backEnd_, [this] { return uidLastOrError(); }, [this](int32_t uid) {
    if (nativeMssql()) exec(cmds_.fill(60, {layerTable_, layerTable_, uid, layerTable_}));
    else exec("INSERT INTO " + layerTable_ + " ([" + key() + "]) VALUES (?)", {cc::db::DbInt(uid)});
  });
}

// ------------------------------------------------------------------ schema

void TGIS_LayerSqlGmAbstract::macroMasterCreate() {
  if (readOnly_) return;
  // Option bit 4: one transaction of its own, or a savepoint of the one
  // open (an import's).
  const bool transact = (engineOptions_ & GIS_SQL_OPTION_SCHEMA_TRANSACTION) != 0;
  backEnd_->Unit(transact, [&] {
    auto rows = [&](const std::vector<TGIS_GmFixedRow>& list) {
      for (const auto& r : list) exec(cmds_.fill(61, {r.Table, r.Columns, r.Values, ""}));
    };
    scope([&] { exec(getCmd(0)); });
    scope([&] { exec(getCmd(1)); });
    scope([&] { exec(getCmd(2)); });
    scope([&] { exec(getCmd(3)); });
    scope([&] {
      exec(getCmd(4));
      // Engines that add one column per ALTER TABLE get one statement per
      // column.
      if (!scope([&] { exec(getCmd(5)); })) {
        const std::string head = "ALTER TABLE [GCoordSystem] ADD ";
        std::string list = getCmd(5).substr(head.size());
        size_t from = 0;
        while (from < list.size()) {
          size_t end = list.find(", [", from);
          if (end == std::string::npos) end = list.size();
          exec(head + list.substr(from, end - from));
          from = end + 2;
        }
      }
    });
    scope([&] {
      exec(getCmd(6));
      rows(GisGmAliasRows(mssql_));
    });
    scope([&] { exec(getCmd(9)); });
    scope([&] { exec(getCmd(10)); });
    if (mssql_) {
      scope([&] {
        exec(getCmd(7));
        rows(GisGmParameterRows());
      });
      scope([&] { exec(getCmd(8)); });
      scope([&] {
        exec(getCmd(12));
        exec(getCmd(13));
      });
    } else {
      scope([&] {
        exec(getCmd(11));
        rows(GisGmOperatorRows());
      });
      scope([&] { exec(GmFieldPropertiesCreate()); });
    }
  });
}

void TGIS_LayerSqlGmAbstract::macroTableCreate(const TGIS_Extent& _extent, TGIS_ShapeType _type) {
  (void)_extent;
  if (readOnly_) return;
  const std::string t = layerTable_;
  const std::string k = getCmd(84), g = getCmd(85), sk = getCmd(86);
  const std::string cs = TGIS_GmCommandList::CSGUID;
  // A class of no one kind (an import of a mixed source) holds any kind.
  const int32_t gt = _type == gisShapeTypeUnknown ? 3 : GisGmGeometryType(_type);
  keyColumn_ = k;
  geometryColumn_ = g;
  featureTable_ = t;
  const std::string qt = SqlText(t), qk = SqlText(k), qg = SqlText(g), qsk = SqlText(sk);
  // Option bit 4: one transaction of its own, or a savepoint of the one
  // open (an import's).
  const bool transact = (engineOptions_ & GIS_SQL_OPTION_SCHEMA_TRANSACTION) != 0;
  backEnd_->Unit(transact, [&] {
    if (mssql_) {
      exec(cmds_.fill(14, {t, t}));
      for (int32_t c : {15, 17, 16, 18}) exec(cmds_.fill(c, {t, t}));
      scope([&] {
        exec(cmds_.fill(56, {qt, qk}));
        exec(cmds_.fill(55, {1, "General Number", 4, 1, 0, qt, qk}));
        exec(cmds_.fill(59, {qt, qk, "NULL", "NULL", "NULL", "1"}));
        exec(cmds_.fill(56, {qt, qg}));
        exec(cmds_.fill(54, {1, gt, SqlText(cs), qt, qg}));
        exec(cmds_.fill(57, {qt, gt, qg}));
        exec(cmds_.fill(59, {qt, qg, "32", std::to_string(gt), "'" + SqlText(cs) + "'", "NULL"}));
      });
    } else {
      // A feature table that cannot be made is an error, not a class
      // without a table.
      exec(cmds_.fill(19, {t, t}));
      exec(cmds_.fill(91, {t, t}));
      // The field properties Access keeps on the fields: in the
      // warehouse's own table here.
      scope([&] {
        for (const auto& p : GmFieldPropertyRows(g, sk, gt)) exec(GmFieldPropertyInsert(t, p));
      });
      scope([&] {
        exec(cmds_.fill(56, {qt, qk}));
        exec(cmds_.fill(55, {-1, "General Number", 4, -1, 0, qt, qk}));
        exec(cmds_.fill(56, {qt, qg}));
        exec(cmds_.fill(54, {-1, gt, SqlText(cs), qt, qg}));
        exec(cmds_.fill(57, {qt, gt, qg}));
        exec(cmds_.fill(56, {qt, qsk}));
        exec(cmds_.fill(55, {0, "", 10, 0, 0, qt, qsk}));
      });
    }
  });
  scope([&] {
    const DbResult r = query(cmds_.fill(36, {SqlText(cs)}));
    if (r.Rows.empty()) exec(cmds_.fill(58, {SqlText(cs)}));
  });
  updateDialectList("GDO_ID", keyColumn_);
  updateDialectList("GEOMETRY", geometryColumn_);
}

void TGIS_LayerSqlGmAbstract::macroTableAlter(TGIS_LayerVector* _layer) {
  if (readOnly_ || !_layer) return;
  const int32_t maxlen = cmds_.MaxNameLength();
  _layer->PrepareExportFieldNames(maxlen, _layer != this);
  const std::string table = featureTable_.empty() ? layerTable_ : featureTable_;
  const std::string qlt = SqlText(layerTable_);
  const int32_t shown = metaTrue();
  for (int32_t i = 0; i < int32_t(_layer->getFields().size()); ++i) {
    TGIS_FieldInfo* f = _layer->FieldInfo(i);
    if (!f || f->Excluded) continue;
    std::string name = f->ExportName.empty() ? f->Name : f->ExportName;
    const bool own = _layer == this;
    if (f->Deleted) {
      if (!own || !f->Saved) continue;
      tryExec(cmds_.fill(63, {table, name}));
      exec(cmds_.fill(43, {qlt, SqlText(name)}));
      exec(cmds_.fill(44, {qlt, SqlText(name)}));
      continue;
    }
    if (own && f->Saved) {
      // A stored column keeps its name: a new name is set back.
      const bool known = size_t(i) < storedNames_.size();
      const std::string stored = known ? storedNames_[size_t(i)] : f->Name;
      if (f->Name != stored) RenameField(f->Name, stored, f->Width, f->Decimal);
      f->NewName = f->ExportName = stored;
      // A text column is widened to a greater width (never cut: an engine
      // may cut the stored texts); a memo is left as it is.
      const int32_t storedWidth = known ? storedWidths_[size_t(i)] : f->Width;
      const int32_t wanted = std::max(f->Width, f->NewWidth);
      if (f->FieldType == gisFieldTypeString && storedWidth > 0 && storedWidth != kMemoWidth) {
        if (wanted > storedWidth && tryExec(cmds_.fill(65, {table, stored, wanted}))) {
          f->Width = f->NewWidth = wanted;
          if (known) storedWidths_[size_t(i)] = wanted;
        } else {
          f->Width = f->NewWidth = storedWidth;
        }
      }
      continue;
    }
    CheckSqlName(name);
    const int32_t add = addColumnCommand(*f, 63, kBigNumberWidth);
    const std::string tried = addColumnUnderFreeName(name, maxlen, true, [&](const std::string& n) {
      if (add == 64) exec(cmds_.fill(add, {table, n, std::max(f->NewWidth, int32_t(1))}));
      else exec(cmds_.fill(add, {table, n}));
      // The field's metadata as a column of that statement's type holds it.
      const TGIS_FieldType kind = add == 64 ? gisFieldTypeString
                                  : add == 66 ? gisFieldTypeDate
                                  : add == 67 ? gisFieldTypeBoolean
                                  : add == 70 ? gisFieldTypeFloat
                                              : gisFieldTypeNumber;
      const TGIS_GmFieldMeta meta = GisGmFieldMeta(kind, 0);
      exec(cmds_.fill(56, {qlt, SqlText(n)}));
      exec(cmds_.fill(55, {0, meta.Format, meta.Type, shown, meta.Precision, qlt, SqlText(n)}));
    });
    f->Saved = true;
    // Through the layer, so that its look-up of fields by name follows.
    if (own && f->Name != tried) RenameField(f->Name, tried, f->Width, f->Decimal);
    f->ExportName = f->NewName = tried;
    if (own) f->Name = tried;
    f->Width = f->NewWidth;
    f->Decimal = f->NewDecimal;
  }
}

void TGIS_LayerSqlGmAbstract::macroTableDrop() {
  if (readOnly_) return;
  const std::string t = layerTable_, qt = SqlText(layerTable_);
  tryExec(cmds_.fill(21, {t}));
  for (int32_t c : {38, 39, 40, 41}) tryExec(cmds_.fill(c, {qt}));
  if (mssql_) tryExec(cmds_.fill(45, {qt}));
  else tryExec("DELETE FROM [GFieldProperties] WHERE [FeatureName]='" + qt + "'");
}

// ------------------------------------------------------------------ writing

DbValue TGIS_LayerSqlGmAbstract::columnValue(const TGIS_FieldInfo& f, const TGIS_Variant& v) const {
  const int32_t width = f.NewWidth > 0 ? f.NewWidth : f.Width;
  bool ok = true;
  DbValue out = fieldColumnValue(v, f.FieldType, width >= kMemoWidth ? 0 : width, "1", "0", &ok);
  if (!ok) throw EGIS_Exception(GIS_RS_ERR_WRONGFIELD, f.Name, 0);
  return out;
}

void TGIS_LayerSqlGmAbstract::writeRow(int32_t uid, const TGIS_Shape& shape, TGIS_LayerVector* source,
                                       const TGIS_Shape* sourceShape, bool update) {
  std::vector<std::string> columns;
  std::vector<DbValue> values;
  // The geometry and its box (MSSQL); an edit of values alone leaves them
  // as the database holds them.
  auto addGeometry = [&] {
    const std::vector<uint8_t> gdo = GisExportToGDO(shape);
    columns.push_back(geometry());
    values.push_back(gdo.empty() ? DbValue{} : Blob(gdo));
    if (mssql_) {
      const TGIS_Extent e = shape.getExtent();
      const bool empty = gdo.empty() || GisIsNoWorld(e);
      const int32_t cmd[4] = {75, 76, 77, 78};
      const double v[4] = {e.XMin, e.XMax, e.YMin, e.YMax};
      for (int32_t i = 0; i < 4; ++i) {
        columns.push_back(getCmd(cmd[i]));
        values.push_back(empty ? DbValue{} : cc::db::DbFloat(v[i]));
      }
    }
  };
  const bool withGeometry = !update || writesGeometry(shape);
  if (withGeometry) addGeometry();
  for (size_t index = 0; index < getFields().size(); ++index) {
    const TGIS_FieldInfo& f = getFields()[index];
    if (f.Deleted || f.Excluded) continue;
    // A saved shape writes only the values set on it (a stored text may
    // also be longer than the declared width); an imported one all.
    if (!source && !writesValue(shape, f, !update)) continue;
    const std::string name = f.ExportName.empty() ? f.Name : f.ExportName;
    columns.push_back(name);
    if (source && sourceShape) {
      const bool known = writer_ && index < writer_->sourceNames.size();
      const int32_t at = source->FindField(known ? writer_->sourceNames[index] : f.Name);
      values.push_back(at < 0 ? DbValue{}
                              : columnValue(f, source->GetFieldEx(sourceShape, source->getFields()[size_t(at)].Name)));
    } else {
      values.push_back(columnValue(f, GetFieldEx(&shape, f.Name)));
    }
  }
  // Names in brackets: a field may be named by a reserved word.
  for (auto& c : columns) c = "[" + c + "]";
  if (update) {
    std::string sets;
    for (const auto& c : columns) sets += (sets.empty() ? "" : ",") + c + "=?";
    std::vector<DbValue> params = values;
    params.push_back(cc::db::DbInt(uid));
    const std::string where = " WHERE [" + key() + "]=?";
    // The uid is ours: a row that is not there (removed by another
    // program) is inserted rather than the shape being dropped.
    if (sets.empty()) {
      if (!query("SELECT 1 FROM " + layerTable_ + where, {cc::db::DbInt(uid)}).Rows.empty()) return;
    } else if (exec("UPDATE " + layerTable_ + " SET " + sets + where, params) > 0) {
      return;
    }
    if (!withGeometry) {
      // Inserted whole: the geometry goes first, as above.
      std::vector<std::string> fieldColumns = std::move(columns);
      std::vector<DbValue> fieldValues = std::move(values);
      columns.clear();
      values.clear();
      addGeometry();
      for (auto& c : columns) c = "[" + c + "]";
      columns.insert(columns.end(), fieldColumns.begin(), fieldColumns.end());
      values.insert(values.end(), fieldValues.begin(), fieldValues.end());
    }
  }
  std::string names = "[" + key() + "]", marks = "?";
  for (const auto& c : columns) {
    names += "," + c;
    marks += ",?";
  }
  values.insert(values.begin(), cc::db::DbInt(uid));
  exec(cmds_.fill(61, {layerTable_, names, marks, ""}), values);
}

void TGIS_LayerSqlGmAbstract::macroShapeDelete(int32_t _uid) {
  if (readOnly_) return;
  exec(cmds_.fill(37, {layerTable_, key(), _uid}));
}

void TGIS_LayerSqlGmAbstract::SaveData() {
  if (!IsModified) return;
  macroConnect();
  if (readOnly_) return;
  // The layer extent grows by every shape written.
  TGIS_Extent grown = GisNoWorld();
  SaveSteps steps;
  steps.prepare = [&] { macroTableAlter(this); };
  steps.erase = [&](int32_t uid) { macroShapeDelete(uid); };
  steps.write = [&](TGIS_Shape& shape) { writeRow(shape.getUid(), shape, nullptr, nullptr, true); };
  steps.finish = [&](bool, const TGIS_Extent& box) { grown = box; };
  saveStore(Name, steps);
  if (!GisIsNoWorld(grown)) setExtent(GisIsNoWorld(Extent) ? grown : GisMaxExtent(Extent, grown));
  IsModified = false;
  // (Without box columns too the extent only grows by the shapes written:
  // reading it again from the shapes would end a walk under way, which
  // reads on past a save.)
  macroQueryStructure();
}

void TGIS_LayerSqlGmAbstract::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                          const std::string& scope_, bool clip) {
  if (!source) return;
  params_.clear();
  macroConnect();
  if (readOnly_) return;
  importReplacing(source, [&](bool) {
    std::vector<std::string> sourceNames;
    for (const TGIS_FieldInfo& f : getFields()) sourceNames.push_back(f.Name);
    macroMasterCreate();
    macroTableDrop();
    // The class takes the kind of the source's shapes when the caller
    // names none.
    TGIS_ShapeType kind = type;
    if (kind == gisShapeTypeUnknown) kind = source->getDefaultShapeType();
    macroTableCreate(extent, kind);
    macroTableAlter(this);
    bool done = false;
    {
      const ImportState<Writer> state(writer_);
      (*state).source = source;
      (*state).sourceNames = sourceNames;
      done = importWalk(source, extent, type, scope_, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}));
    }
    if (done && mssql_) tryExec(cmds_.fill(49, {layerTable_}));
    return done;
  });
}

bool TGIS_LayerSqlGmAbstract::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  const TGIS_ShapeType type = piece.getShapeType();
  if (!storedKind(type)) return false;
  Writer& w = *writer_;
  writeRow(++w.uid, piece, w.source, &source, false);
  return true;
}

void TGIS_LayerSqlGmAbstract::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  std::exception_ptr written;
  try {
    makeConnectionFile(path, "Geomedia", "MSJET", "Layers.mdb");
  } catch (...) {
    written = std::current_exception();
  }
  // Without a path the layer builds from the parameters it holds, and a
  // class already there is kept (its table cannot be made again).
  const bool named = !path.empty();
  if (named) {
    Path = path;
    params_.clear();
  }
  buildTables(
      named, [&] { macroConnect(); }, [&] { macroMasterCreate(); }, [&] { macroTableDrop(); }, [&] { macroTableCreate(extent, type); });
  if (written) std::rethrow_exception(written);
}

// ------------------------------------------------------------------ factory

void GisRegisterLayerSqlGm() {
  // The connection file's entry decides by the file's Storage: these
  // storages make this layer, any other goes on to the entry's own layer.
  GisSqlClaimConnectionFiles(GisIsGmSqlParams, [](int32_t kind) -> std::unique_ptr<TGIS_LayerAbstract> {
    if (kind == GIS_SQL_DBX) return std::make_unique<TGIS_LayerSqlGmDbx>();
    return std::make_unique<TGIS_LayerSqlGmAdo>();
  });
}
