// The own-schema SQL layer.
#include "engine/database/GisLayerSql.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <random>
#include <thread>
#include <cstring>

#include "engine/core/GisDateText.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisStreams.h"
#include "engine/database/GisLayerSqlImportBeside.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/database/GisSqlValues.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

namespace {

using cc::db::DbColumnKind;
using cc::db::DbResult;
using cc::db::DbType;
using cc::db::DbValue;
using namespace GisSqlValues;  // the value conversions every family shares

constexpr size_t kBatchRows = 500;     // rows of one INSERT during an import
constexpr size_t kBatchParams = 30000; // parameters of one INSERT (engines allow 32766 or more)
constexpr int32_t kUidTries = 999;       // posts of a new uid before the error propagates
constexpr int32_t kUidPauseMs = 10;      // pauses between tries are 0 .. 9 ms
constexpr size_t kEditedInFilter = 500;  // edited shapes a cursor's filter names by uid
constexpr int32_t kStreamGapChecks = 1000;  // uids left out that a streamed walk asks the database about
// A window search reads its uids from the spatial index while they are at
// most a sixteenth of the layer's uids (and always up to this many); past
// that, reading the table in uid order costs less than a look-up per row.
constexpr int64_t kIndexShare = 16;
constexpr int64_t kIndexLeast = 1000;

// The rows of both tables of a layer, each read on a connection of its own
// in the order its rows lie, joined on the uid as the page's statement
// joins them (the feature table's columns first). The join holds only when
// each table's rows come in rising uids with none left out: a uid one
// above the one before is the next; one further above is asked for (the
// smallest uid after the one before, by the uid index); any other, a value
// that is no integer, a row too many or an error of a stream ends the rows
// with FellBack set, and the walk reads on in pages from the last row given.
class JoinedStreams final : public cc::db::DbRows {
public:
  // The smallest uid after a uid in a table (0 the features, 1 the
  // geometry); false when there is none or it cannot be told.
  using Successor = std::function<bool(int32_t side, int64_t after, int64_t& next)>;
  struct Side {
    std::unique_ptr<cc::db::DbSession> session;
    std::unique_ptr<cc::db::DbRows> rows;
    int32_t uid = -1;  // the uid column
  };
  JoinedStreams(Side features, Side geometry, int64_t after, Successor successor)
      : successor_(std::move(successor)) {
    sides_[0] = std::move(features);
    sides_[1] = std::move(geometry);
    for (int32_t i = 0; i < 2; ++i) {
      at_[i] = columns_.size();
      columns_.insert(columns_.end(), sides_[i].rows->Columns().begin(), sides_[i].rows->Columns().end());
    }
    row_.resize(columns_.size());
    last_[0] = last_[1] = after;
  }
  ~JoinedStreams() override { close(); }
  bool FellBack() const { return fellBack_; }
  bool Next() override {
    if (ended_) {
      row_.clear();
      return false;
    }
    for (;;) {
      for (int32_t i = 0; i < 2; ++i) {
        if (have_[i]) continue;
        const Step step = advance(i);
        if (step != Step::Row) return end(step == Step::FallBack);
      }
      if (last_[0] != last_[1]) {
        // A uid of one table only: the join leaves it out.
        have_[last_[0] < last_[1] ? 0 : 1] = false;
        continue;
      }
      // Each side wrote its row into its part of the row.
      have_[0] = have_[1] = false;
      return true;
    }
  }

private:
  enum class Step : uint8_t { Row, End, FallBack };
  Step advance(int32_t i) {
    Side& side = sides_[size_t(i)];
    const size_t at = at_[i];
    try {
      if (!side.rows->NextInto(row_, at)) return Step::End;
    } catch (const std::exception&) {
      return Step::FallBack;
    }
    const size_t u = at + size_t(side.uid);
    if (side.uid < 0 || u >= row_.size() || row_[u].Type != DbType::Integer) return Step::FallBack;
    const int64_t uid = row_[u].Int;
    if (uid <= last_[i]) return Step::FallBack;
    if (uid != last_[i] + 1) {
      int64_t next = 0;
      if (++gapChecks_ > kStreamGapChecks) return Step::FallBack;
      try {
        if (!successor_(i, last_[i], next) || next != uid) return Step::FallBack;
      } catch (const std::exception&) {
        return Step::FallBack;
      }
    }
    last_[i] = uid;
    have_[i] = true;
    return Step::Row;
  }
  bool end(bool fellBack) {
    ended_ = true;
    fellBack_ = fellBack;
    row_.clear();
    close();
    return false;
  }
  // The streams stop (the server is told) and their connections close.
  void close() {
    for (Side& side : sides_) {
      try {
        side.rows.reset();
      } catch (...) {
      }
      side.session.reset();
    }
  }
  Side sides_[2];
  Successor successor_;
  int64_t last_[2] = {0, 0};
  size_t at_[2] = {0, 0};  // where each side's columns start in the row
  bool have_[2] = {false, false};
  bool ended_ = false, fellBack_ = false;
  int32_t gapChecks_ = 0;
};

// A dotted name of one part up to the most (catalog, schema, name), none
// empty.
bool QualifiedNameParts(const std::string& name, int32_t most) {
  int32_t parts = 1;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '.') continue;
    if (i == 0 || i + 1 == name.size() || name[i + 1] == '.') return false;
    ++parts;
  }
  return parts <= most;
}



// Places of values in a filled template: the template is filled with
// these, and Marked makes each a '?' mark (a text's quotes go with it), so
// the values go as parameters, in the order of the template's places.
const std::string kMark = "\x1b?\x1b";
constexpr int32_t kMarkInt = -2147480011;
std::string Marked(std::string sql) {
  const std::string quoted = "'" + kMark + "'", number = std::to_string(kMarkInt);
  for (const std::string* m : {&quoted, &kMark, &number})
    for (size_t at = sql.find(*m); at != std::string::npos; at = sql.find(*m, at + 1)) sql.replace(at, m->size(), "?");
  return sql;
}

// A field value as the column takes it: booleans as Y or N (the schema's
// LOGICAL is a one-character text), dates as ISO texts.
DbValue ToDb(const TGIS_Variant& v, TGIS_FieldType type) {
  return TGIS_LayerSqlFamily::fieldColumnValue(v, type, 0, "Y", "N");
}

// A column's value of a row; date columns come as ISO texts from the
// drivers and become dates.
TGIS_Variant ColumnValue(const std::vector<cc::db::DbColumn>& columns, const std::vector<DbValue>& row,
                         int32_t i) {
  const DbValue& v = row[size_t(i)];
  const DbColumnKind kind = columns[size_t(i)].Kind;
  if (v.Type == DbType::Text && (kind == DbColumnKind::Date || kind == DbColumnKind::DateTime)) {
    double days = 0;
    if (GisIsoStrToDateTime(v.Text, days)) return TGIS_Variant::Date(days);
  }
  return ToVariant(v);
}

// Fields whose columns a save writes: not deleted, not excluded, and not
// read only (the uid, and columns whose names cannot stand unquoted).
bool FieldWritten(const TGIS_FieldInfo& f) { return !f.Deleted && !f.Excluded && !f.ReadOnly; }

// The NAME=VALUE lines of the "RodadUVO Layer" section of a connection
// file's text; false when the text is no connection file (bytes that are
// not text, no such section).
bool ParseConnectionText(const std::string& text, TGIS_Strings& lines) {
  lines.clear();
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) return false;
  TGIS_Strings raw;
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    raw.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  TGIS_IniFile ini;
  try {
    ini.SetStrings(raw);
  } catch (const std::exception&) {
    return false;
  }
  if (!ini.SectionExists("RodadUVO Layer")) return false;
  ini.ReadSectionValues("RodadUVO Layer", lines);
  return true;
}

}  // namespace

// The statements and state of one import.
// Rows of one table written a batch at a time where the engine takes
// several rows in one INSERT: the single-row statement's VALUES tuple is
// repeated, the values go as parameters in row order.
struct BatchInsert {
  std::string head, tuple, tail;  // "INSERT ... VALUES ", "( ?, ... )", the rest
  size_t rowsPerBatch = 1;
  size_t pending = 0;
  std::vector<DbValue> values;

  void prepare(const std::string& single, size_t columns, bool multiRow) {
    const size_t v = single.rfind("VALUES");
    const size_t open = v == std::string::npos ? v : single.find('(', v);
    const size_t close = open == std::string::npos ? open : single.find(')', open);
    if (!multiRow || close == std::string::npos || !GisTrimBlanks(single.substr(close + 1)).empty()) {
      head = single;
      rowsPerBatch = 1;
      return;
    }
    head = single.substr(0, open);
    tuple = single.substr(open, close - open + 1);
    tail = single.substr(close + 1);
    rowsPerBatch = std::clamp<size_t>(kBatchParams / std::max<size_t>(columns, 1), 1, kBatchRows);
  }
  template <class Exec>
  void add(std::vector<DbValue>&& row, Exec&& exec) {
    if (rowsPerBatch == 1) {
      exec(head, row);
      return;
    }
    for (auto& v : row) values.push_back(std::move(v));
    if (++pending == rowsPerBatch) flush(exec);
  }
  template <class Exec>
  void flush(Exec&& exec) {
    if (pending == 0) return;
    std::string sql = head;
    for (size_t i = 0; i < pending; ++i) sql += (i ? ", " : "") + tuple;
    exec(sql + tail, values);
    values.clear();
    pending = 0;
  }
};

namespace {
// The table and columns of "INSERT INTO table (c1, c2, ...) VALUES (?, ?,
// ...)" whose values are all plain parameters and that has nothing after
// them: such a statement's rows can go in bulk. False for any other text.
bool PlainInsert(const std::string& sql, std::string& table, std::vector<std::string>& columns) {
  const std::string t = GisTrimBlanks(sql);
  if (t.size() < 12 || !GisSameText(t.substr(0, 12), "INSERT INTO ")) return false;
  const size_t open = t.find('(');
  const size_t close = open == std::string::npos ? open : t.find(')', open);
  if (close == std::string::npos) return false;
  table = GisTrimBlanks(t.substr(12, open - 12));
  if (table.empty() || table.find_first_of(" \t\"'`[") != std::string::npos) return false;
  columns.clear();
  for (size_t from = open + 1;;) {
    const size_t comma = t.find(',', from);
    const size_t end = comma == std::string::npos || comma > close ? close : comma;
    const std::string c = GisTrimBlanks(t.substr(from, end - from));
    if (c.empty() || c.find_first_of(" \t\"'`[()?") != std::string::npos) return false;
    columns.push_back(c);
    if (end == close) break;
    from = end + 1;
  }
  std::string rest = GisTrimBlanks(t.substr(close + 1));
  if (rest.size() < 6 || !GisSameText(rest.substr(0, 6), "VALUES")) return false;
  rest = GisTrimBlanks(rest.substr(6));
  std::string marks;
  for (char c : rest)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') marks += c;
  std::string want = "(";
  for (size_t i = 0; i < columns.size(); ++i) want += i ? ",?" : "?";
  return marks == want + ")";
}
}  // namespace

struct TGIS_LayerSqlAbstract::Writer {
  BatchInsert geoBatch, feaBatch;
  // Where the engine writes rows in bulk (SQLite, PostgreSQL), the rows go
  // there instead of the batches.
  std::unique_ptr<cc::db::DbBulkInsert> geoBulk, feaBulk;
  std::string geoSql, feaSql;
  std::vector<std::string> geoNames, feaNames;
  std::vector<int32_t> geoRoles;  // what each geometry parameter takes (rawWrite)
  std::vector<std::string> fieldNames;  // the layer's names of the stored fields
  std::vector<TGIS_FieldType> fieldTypes;
  TGIS_LayerVector* source = nullptr;
  int32_t uid = 0;
  TGIS_Extent box = GisNoWorld();
  bool any = false;
  bool shapeUnit = false;  // each shape's two rows in a transaction of their own
};

TGIS_LayerSqlAbstract::TGIS_LayerSqlAbstract() = default;

TGIS_LayerSqlAbstract::~TGIS_LayerSqlAbstract() { macroDisconnect(); }

void TGIS_LayerSqlAbstract::readConnectionFile(TGIS_Strings& lines) {
  lines.clear();
  const std::string trimmed = GisTrimBlanks(Path);
  const bool file = !trimmed.empty() && !IsServerPath(Path) &&
                    GisSameText(ExtractFileExt(trimmed), ".kvzls");
  if (!file) {
    ReadSQLParamsFromPath(Path, &lines);
    return;
  }
  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxIniFileBytes);
  // A connection file that is not there yet is made by Build and import.
  if (!info->HasFile() && info->Outcome().status == cc::files::ReadStatus::Missing && !opening_) return;
  cc::files::InputFile in = GisTakeMainFile(*info);  // any other failure names the file
  std::string text;
  // A connection file is text with a section of its own: other bytes (or
  // a file that cannot be read whole) are no connection file.
  if (!in.ReadAll(text) || !ParseConnectionText(text, lines)) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
}

void TGIS_LayerSqlAbstract::readParams() {
  TGIS_Strings file;
  readConnectionFile(file);
  GisAddMissingLines(params_, file);
}

void TGIS_LayerSqlAbstract::macroConnect() {
  readParams();
  // Tokens written <#NAME#> in the values are asked for (passwords).
  expandParameterTokens();
  dialect_ = GisUpperCase(GisTrimBlanks(getSQLParameter("Dialect")));
  // A connection file names its engine and its connection.
  if (dialect_.empty() || (GisTrimBlanks(getSQLParameter("ADO")).empty() &&
                           GisTrimBlanks(getSQLParameter("DriverName")).empty()))
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, GetSafeSQLPath(Path), 0);
  // The engine's own schema only: a file naming another storage is not
  // one of this layer's.
  const std::string storage = GisTrimBlanks(getSQLParameter("Storage"));
  if ((!storage.empty() && !GisSameText(storage, "Native")) ||
      (storage.empty() && !GisTrimBlanks(getSQLParameter("OpenGIS")).empty() &&
       GisTrimBlanks(getSQLParameter("OpenGIS")) != "0"))
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, GetSafeSQLPath(Path), 0);
  const std::string dialect = GetSQLDialect(dialect_);  // raises for an unknown engine
  cmds_.LayerName = GisTrimBlanks(getSQLParameter("Layer"));
  CheckSqlName(cmds_.LayerName);
  cmds_.Features = readFeaturesAndReadOnly();
  expandCommands(cmds_, dialect);
  // The layer's name starts the names of its two tables and their indexes:
  // a name, optionally after its schema (SQLite: an attached database) and
  // catalog (SQLite has none). More parts, or an empty one, are refused
  // here, before any statement is run.
  if (!QualifiedNameParts(cmds_.LayerName, cmds_.Engine() == "SQLITE" ? 2 : 3))
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Layer", 0);
  engineOptions_ = GisSqlEngineOptions(dialect, params_);
  if (Connected()) return;
  // The database lies where the connection leads, never among files held
  // in memory: such a connection file is read, but no database opened.
  if (FileSource && FileSource != cc::files::DiskFiles())
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, Path + "; a database is not opened from files in memory", 0);
  // A relative Data Source or Database lies beside the connection file; a
  // parameter text has no folder of its own (the current directory).
  const bool text = IsServerPath(Path);
  const std::string folder = text ? std::string() : GetFileDir(Path);
  // An open does not make the database it names (Build does).
  if (opening_)
    GisSqlRequireDatabaseFile(params_, backEndKind_, folder, Path.empty() ? Name : text ? GetSafeSQLPath(Path) : Path);
  try {
    sqlConnect(folder);
  } catch (const std::exception& e) {
    macroDisconnect();
    std::string place = Path.empty() ? Name : Path;
    if (IsServerPath(Path)) {
      place.clear();
      for (const char* k : {"Storage", "Dialect", "Layer"}) {
        const std::string v = GisTrimBlanks(getSQLParameter(k));
        if (!v.empty()) place += ":" + v;
      }
      if (place.empty()) place = "SERVER";
    }
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, place + "; " + e.what(), 0);
  }
}

void TGIS_LayerSqlAbstract::sqlConnect(const std::string& _folder) {
  // The back-end of the class, or for the abstract layer the one the
  // parameters name (ADO wins).
  sqlDisconnect();
  std::unique_ptr<TGIS_SqlBackEnd> db = GisCreateSqlBackEnd(backEndKind_, params_);
  prepareBackEnd(*db);
  db->Connect(params_, _folder);
  backEnd_ = std::move(db);
  keepReservations();
}

void TGIS_LayerSqlAbstract::sqlTransactStart() {
  if (!Connected()) throw cc::db::DbError("not connected");
  backEnd_->TransactStart();
}

void TGIS_LayerSqlAbstract::sqlTransactCommit() {
  if (!Connected()) throw cc::db::DbError("not connected");
  noteSqlWrite();
  backEnd_->TransactCommit();
}

void TGIS_LayerSqlAbstract::macroShapeDelete(int32_t _uid) {
  sqlExec(Marked(cmds_.fill(23, {cmds_.getTableGeometry(), kMarkInt})), {cc::db::DbInt(_uid)});
  sqlExec(Marked(cmds_.fill(23, {cmds_.getTableFeatures(), kMarkInt})), {cc::db::DbInt(_uid)});
}

void TGIS_LayerSqlAbstract::macroDisconnect() { sqlDisconnect(); }

void TGIS_LayerSqlAbstract::sqlDisconnect() {
  dropWalk();  // before its session
  fieldRow_ = {};
  fieldRowUid_ = -1;
  query_ = QuerySource::None;
  dropWindow();
  backEnd_.reset();  // rolls back what is open and lets the pooled connection go
}

void TGIS_LayerSqlAbstract::sqlExec(const std::string& _sql, const std::vector<DbValue>& _params) {
  if (!Connected()) throw cc::db::DbError("not connected");
  if (_sql.empty()) return;
  dropWindow();
  noteSqlWrite();
  backEnd_->Exec(_sql, _params);
}

bool TGIS_LayerSqlAbstract::sqlTryExec(const std::string& _sql, const std::vector<DbValue>& _params) {
  if (!Connected()) return false;
  dropWindow();
  noteSqlWrite();
  return backEnd_->TryExec(_sql, _params);
}

void TGIS_LayerSqlAbstract::rollbackQuietly() {
  noteSqlWrite();
  if (backEnd_) backEnd_->TransactRollback();
}

DbResult TGIS_LayerSqlAbstract::sqlQuery(const std::string& _sql) {
  if (!Connected()) throw cc::db::DbError("not connected");
  return backEnd_->Query(_sql, {});
}

void TGIS_LayerSqlAbstract::setUp() {
  // A parameter text in place of a path names no file to configure.
  GisSqlLayerConfigOfText(*this);
  TGIS_LayerVector::setUp();
  // What the database answers while the layer opens (a table that is
  // not there, a file that is no database) is reported naming the layer.
  try {
    dropWindow();
    connectToOpen([this] { macroConnect(); });
    DbResult master = backEnd_->Query(Marked(cmds_.fill(13, {kMark})), {cc::db::DbText(cmds_.LayerName)});
    // A connection naming a layer the database does not hold is refused:
    // opened empty, it would read as a layer without shapes or fields.
    if (master.Rows.empty())
      throw EGIS_Exception(GIS_RS_ERR_LAYERNOEXIST, errorPlace() + "; " + cmds_.LayerName, 0);
    const auto& row = master.Rows[0];
    auto col = [&](int32_t cmd) {
      const int32_t i = master.ColumnIndex(cmds_.getCmd(cmd));
      return i < 0 ? DbValue{} : row[size_t(i)];
    };
    const int64_t type = AsInt(col(53), 0);
    setDefaultShapeType(type >= 2 && type <= 5 ? TGIS_ShapeType(type) : gisShapeTypeUnknown);
    double x0, x1, y0, y1;
    if (AsDouble(col(49), x0) && AsDouble(col(50), x1) && AsDouble(col(51), y0) && AsDouble(col(52), y1))
      setExtent(GisSqlFiniteExtent(x0, y0, x1, y1));
    else
      setExtent(GisNoWorld());
    macroQueryStructure();
    uidColumnMode_ = -1;
    rtree_ = false;
    if (sqliteSession()) {
      try {
        // The walk hands the index's uids over as a JSON array.
        rtree_ = GisSqliteRTreeExists(*backEnd_, rtreeNames()) &&
                 !backEnd_->Query("SELECT value FROM json_each('[1]')").Rows.empty();
      } catch (const std::exception&) {
        rtree_ = false;  // read as a layer without one
      }
    }
    FileInfo = "RodadUVO SQL Vector Coverage (KVZLS)";
  } catch (...) {
    rethrowNamingTheLayer();
  }
}

int32_t TGIS_LayerSqlAbstract::columnWidth(const std::string& name) const {
  const auto it = columnWidths_.find(GisUpperCase(name));
  return it == columnWidths_.end() ? 0 : it->second;
}

void TGIS_LayerSqlAbstract::macroQueryStructure() {
  ClearFields();
  columnWidths_.clear();
  booleanColumns_.clear();
  numericColumns_.clear();
  memoColumns_.clear();
  forgetWalkFields();
  const std::string uid = cmds_.getCmdGEOUID(0);
  // The features view's columns: a query that selects no row.
  fieldRowUid_ = -1;
  fieldRow_ = {};
  query_ = QuerySource::None;
  fieldRow_ = sqlQuery(cmds_.prepareSelectCommand(cmds_.getViewFeatures(), uid + "=0"));
  fieldColumns_ = columnsOf(fieldRow_.Columns);
  query_ = QuerySource::FieldRow;
  sqlQueryStructure(uid);
  if (cmds_.Engine() == "SQLITE")
    GisSqliteDropTextComparing(*backEnd_, cmds_.getViewFeatures(), numericColumns_);
  plainTextColumns_.clear();
  if (cmds_.Engine() == "POSTGRESQL") plainTextColumns_ = GisPgTextColumns(*backEnd_, cmds_.getViewFeatures());
  fieldRow_ = {};
  query_ = QuerySource::None;
}

void TGIS_LayerSqlAbstract::sqlQueryStructure(const std::string& uidName) {
  const std::vector<cc::db::DbColumn>* columns = queryColumns();
  if (!columns) return;
  for (const auto& c : *columns) {
    if (!addColumnField(c, uidName)) continue;
    if (c.Kind == DbColumnKind::Char || c.Kind == DbColumnKind::VarChar) columnWidths_[GisUpperCase(c.Name)] = c.Size;
    if (c.Kind == DbColumnKind::Boolean) booleanColumns_.insert(GisUpperCase(c.Name));
    if (c.Kind == DbColumnKind::LongText) memoColumns_.insert(GisUpperCase(c.Name));
    const TGIS_FieldType type = FieldInfo(FindFieldInternal(c.Name))->FieldType;
    if (type == gisFieldTypeNumber || type == gisFieldTypeFloat) numericColumns_.insert(GisUpperCase(c.Name));
  }
}

void TGIS_LayerSqlAbstract::ReStructure() { macroQueryStructure(); }

void TGIS_LayerSqlAbstract::walkPrepare() {
  // The rows whose bounding box meets the cursor's extent, and of the
  // query as much as the database can apply ahead of the layer
  // (GisSqlPushDown.h); the layer still applies the whole query to every
  // row. Values go as parameters.
  const std::vector<int32_t> edited = editedStoredUids();
  // A column another user has retyped since the structure was read is
  // compared as SQLite now would compare it.
  if (cmds_.Engine() == "SQLITE" && !getCursorQuery().empty())
    GisSqliteDropTextComparing(*backEnd_, cmds_.getViewFeatures(), numericColumns_);
  TGIS_SqlPushDown f = cursorFilterOf(getCursorQuery(), edited);
  cursorFilter_ = std::move(f.Sql);
  cursorParams_ = std::move(f.Params);
  rtreePrepare(edited);
}

TGIS_SqlPushDown TGIS_LayerSqlAbstract::cursorFilterOf(const std::string& _query,
                                                       const std::vector<int32_t>& _edited) const {
  const std::string geo = cmds_.getCmd(58) + ".";
  const std::string box[4] = {geo + cmds_.getCmd(49), geo + cmds_.getCmd(50), geo + cmds_.getCmd(51),
                              geo + cmds_.getCmd(52)};
  const auto column = [this](const std::string& n) -> TGIS_SqlColumn {
    if (GisSameText(n, "GIS_UID")) return {cmds_.getCmdGEOUID(1), false};
    TGIS_SqlColumn c = GisSqlQueryColumn(*this, numericColumns_, n, cmds_.Engine(), plainTextColumns_);
    if (!c.Name.empty()) c.Name = cmds_.getCmd(59) + "." + c.Name;
    return c;
  };
  const TGIS_SqlPushDownEngine engine = pushDownEngine(cmds_.Engine());
  return GisSqlCursorFilter(cursorLayerExtent(), box, _query, column, cmds_.getCmdGEOUID(1), _edited,
                            kEditedInFilter, engine);
}

bool TGIS_LayerSqlAbstract::walkQuerySent() const {
  return !cursorFilter_.empty() && cursorFilterOf(std::string(), editedStoredUids()).Sql != cursorFilter_;
}

bool TGIS_LayerSqlAbstract::walkWithoutQuery() {
  if (cursorFilter_.empty()) return false;
  TGIS_SqlPushDown f = cursorFilterOf(std::string(), editedStoredUids());
  if (f.Sql == cursorFilter_) return false;
  cursorFilter_ = std::move(f.Sql);
  cursorParams_ = std::move(f.Params);
  return true;
}

bool TGIS_LayerSqlAbstract::sqliteSession() const {
  return Connected() && cmds_.Engine() == "SQLITE" && backEnd_->Driver() == cc::db::DbDriver::Sqlite;
}

TGIS_SqliteRTreeNames TGIS_LayerSqlAbstract::rtreeNames() const {
  return {cmds_.getTableGeometry(), cmds_.getCmd(54), cmds_.getCmd(49), cmds_.getCmd(50), cmds_.getCmd(51),
          cmds_.getCmd(52)};
}

void TGIS_LayerSqlAbstract::rtreeCreate() {
  if (!sqliteSession()) return;
  dropWindow();
  noteSqlWrite();
  try {
    GisSqliteRTreeCreate(*backEnd_, rtreeNames());
  } catch (const std::exception&) {
    // A layer without its index reads as one made elsewhere: by the table.
  }
}

namespace {

// What SQLite counts of the database's writes: the commits of other
// connections (its data version) and the rows this connection changed
// (an application's own writes through the connection it lent the layer
// too), as one number that moves whenever either does; -1 where they
// cannot be read.
int64_t dataVersion(TGIS_SqlBackEnd& db) {
  try {
    const DbResult r = db.Query("SELECT (SELECT data_version FROM pragma_data_version), total_changes()", {});
    if (!r.Rows.empty() && r.Rows[0].size() == 2 && r.Rows[0][0].Type == DbType::Integer &&
        r.Rows[0][1].Type == DbType::Integer)
      return (r.Rows[0][0].Int << 32) ^ r.Rows[0][1].Int;
  } catch (const std::exception&) {
  }
  return -1;
}

}  // namespace

void TGIS_LayerSqlAbstract::rtreePrepare(const std::vector<int32_t>& edited) {
  rtreeWalk_ = false;
  rtreeUids_.clear();
  rtreeSearch_ = {};
  // Only where the filter bounds the box (not the whole world, not more
  // edited shapes than the filter names).
  const TGIS_Extent w = cursorLayerExtent();
  if (!rtree_ || !CursorSpatialIndex || cursorFilter_.empty() || !sqliteSession() || GisIsWholeWorld(w) ||
      GisIsNoWorld(w))
    return;
  const double window[4] = {w.XMin, w.XMax, w.YMin, w.YMax};
  const int64_t most = std::max<int64_t>(kIndexLeast, int64_t(uidLastOrError()) / kIndexShare);
  rtreeSearch_.sql = GisSqliteRTreeSearch(rtreeNames(), window, most, rtreeSearch_.params);
  if (rtreeSearch_.params.size() < 2) return;  // no side bounded
  // What the database had seen, taken before the uids are read: a commit
  // between the two then counts as one after them.
  const uint64_t writes = sqlWrites();
  const int64_t version = dataVersion(*backEnd_);
  std::vector<int64_t> uids;
  {
    auto rows = backEnd_->Rows(rtreeSearch_.sql, rtreeSearch_.params);
    while (rows->Next()) {
      if (int64_t(uids.size()) == most) return;  // a large window: the table
      const DbValue& v = rows->Row()[0];
      if (v.Type == DbType::Integer) uids.push_back(v.Int);
    }
  }
  // Shapes edited in memory come whatever their stored boxes (the filter
  // names them too).
  uids.insert(uids.end(), edited.begin(), edited.end());
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  rtreeUids_ = std::move(uids);
  rtreeWrites_ = writes;
  rtreeDataVersion_ = version;
  rtreeWalk_ = true;
}

bool TGIS_LayerSqlAbstract::rtreeCurrent() const {
  return rtreeWalk_ && rtreeWrites_ == sqlWrites() && rtreeDataVersion_ >= 0 &&
         dataVersion(*backEnd_) == rtreeDataVersion_;
}

std::vector<TGIS_LayerSqlAbstract::CursorStatement> TGIS_LayerSqlAbstract::CursorStatements() const {
  std::vector<CursorStatement> out;
  if (rtreeWalk_) out.push_back(rtreeSearch_);
  const WalkPage page = walkPage(0);
  out.push_back({page.sql, page.params});
  return out;
}

TGIS_LayerSqlFamily::WalkPage TGIS_LayerSqlAbstract::walkPage(int64_t afterUid) const {
  WalkPage page;
  std::string order = cmds_.getCmdGEOUID(1);
  // SQLite: a condition on fields alone is tested on the feature table's
  // rows as they are read, and only the rows that pass are joined to their
  // geometry (the same order: the two uids are equal).
  if (!cursorFilter_.empty() && cmds_.Engine() == "SQLITE" && GisIsWholeWorld(cursorLayerExtent()) &&
      cmds_.getViewFeatures() == cmds_.getTableFeatures())
    order = cmds_.getCmd(59) + "." + cmds_.getCmd(54);
  // Engines that know LIMIT read the rows in pages of uids, so a walk over
  // a large layer holds one page at a time.
  const std::string view = cmds_.getViewFeatures(), geo = cmds_.getTableGeometry();
  std::vector<DbValue>& params = page.params;
  // A configured join: its column first, the uid after it.
  const std::string join = joinOrderTerm(cmds_.getCmd(59), cmds_.Engine());
  if (!join.empty()) order = join + ", " + cmds_.getCmdGEOUID(1);
  std::string condition = pageAfter(page, join.empty() && EngineReadsPages(cmds_.Engine()), afterUid,
                                    {cmds_.getCmdGEOUID(1), cmds_.getCmd(59) + "." + cmds_.getCmd(54)});
  const std::string limit = pageLimit(page);
  if (rtreeCurrent()) {
    // The uids the index gave after the uid, each row found by its key,
    // in uid order, a page at a time (a page may hold fewer rows than
    // uids: the statement's own tests still apply).
    std::string list = "[";
    for (auto it = std::upper_bound(rtreeUids_.begin(), rtreeUids_.end(), afterUid); it != rtreeUids_.end(); ++it) {
      if (list.size() > 1) list += ',';
      list += std::to_string(*it);
    }
    list += "]";
    condition += (condition.empty() ? "" : " AND ") + cmds_.getCmdGEOUID(1) + " IN (SELECT value FROM json_each(?))";
    params.push_back(cc::db::DbText(std::move(list)));
  }
  if (!cursorFilter_.empty()) {
    condition += (condition.empty() ? "" : " AND ") + std::string("(") + cursorFilter_ + ")";
    params.insert(params.end(), cursorParams_.begin(), cursorParams_.end());
  }
  page.sql = (condition.empty() ? cmds_.fill(19, {view, geo, order}) : cmds_.fill(20, {view, geo, condition, order})) +
             limit;
  return page;
}

namespace {

// Whether a SQLite database keeps a write-ahead log. A read first: the
// connection learns of a switch made by another one only when it next
// reads the file.
bool walMode(cc::db::DbSession& s) {
  s.Query("SELECT COUNT(*) FROM sqlite_master", {});
  const DbResult mode = s.Query("SELECT journal_mode FROM pragma_journal_mode", {});
  return mode.Rows.empty() || mode.Rows[0].empty() || GisSameText(mode.Rows[0][0].Text, "wal");
}

}  // namespace

bool TGIS_LayerSqlAbstract::walkStreamsFellBack(const cc::db::DbRows& streams) const {
  const auto* joined = dynamic_cast<const JoinedStreams*>(&streams);
  return joined ? joined->FellBack() : TGIS_LayerSqlFamily::walkStreamsFellBack(streams);
}

void TGIS_LayerSqlAbstract::walkPageOpened() { cursorColumns_ = columnsOf(walk_->Columns()); }

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlAbstract::walkStreams(int64_t afterUid) {
  // Only where the pages would read the same rows: no filter for the
  // database, no transaction on the layer's connection (the connections
  // beside it would not see its changes), both tables keyed by the uid
  // alone (so a uid comes once).
  if (!CursorStreams || !Connected()) return nullptr;
  // A walk whose rows the database filters: its own statement, beside.
  if (!cursorFilter_.empty()) return walkStreamBeside(afterUid);
  cc::db::DbSession* main = session();
  if (!main) return nullptr;
  const std::string uid = cmds_.getCmd(54);
  const std::string tables[2] = {cmds_.getViewFeatures(), cmds_.getTableGeometry()};
  const bool postgres = cmds_.Engine() == "POSTGRESQL" && main->Driver() == cc::db::DbDriver::Postgres;
  const bool sqlite = cmds_.Engine() == "SQLITE" && main->Driver() == cc::db::DbDriver::Sqlite;
  if (!postgres && !sqlite) return nullptr;
  try {
    if (backEnd_->InTransaction() || main->InTransaction()) return nullptr;
    if (sqlite) {
      // With a write-ahead log each connection reads the database as it
      // stood when its read began, so the two tables could be read as of
      // two moments: a row updated in both between would join its old
      // half to its new one. With a rollback journal no one commits while
      // the first stream reads, so the second reads the same.
      if (walMode(*main)) return nullptr;
    }
    for (const std::string& t : tables) {
      const std::vector<std::string> key = main->PrimaryKey(t);
      if (key.size() != 1 || !GisSameText(key[0], uid)) return nullptr;
    }
    JoinedStreams::Side sides[2];
    for (int32_t i = 0; i < 2; ++i) {
      JoinedStreams::Side& side = sides[i];
      side.session = main->OpenSibling();
      if (!side.session) return nullptr;
      // PostgreSQL: a scan of its own from the table's start, not one
      // joined to another's in its middle, in the order the rows lie.
      // SQLite: in uid order (the table's own order when the uid is its
      // row id), each table on a thread of its own.
      if (postgres) side.session->Execute("SET synchronize_seqscans = off");
      side.rows = side.session->Stream("SELECT * FROM " + tables[i] + " WHERE " + uid + " > " +
                                       std::to_string(afterUid) + (sqlite ? " ORDER BY " + uid : std::string()));
      if (!side.rows) return nullptr;
      side.uid = side.rows->ColumnIndex(uid);
      if (side.uid < 0) return nullptr;
    }
    // Asked again now that the first stream reads: another program may
    // have switched the file to a write-ahead log after the question
    // above (with a rollback journal it cannot while a stream reads).
    if (sqlite && walMode(*main)) return nullptr;
    const std::string successor[2] = {"SELECT MIN(" + uid + ") FROM " + tables[0] + " WHERE " + uid + " > ?",
                                      "SELECT MIN(" + uid + ") FROM " + tables[1] + " WHERE " + uid + " > ?"};
    TGIS_SqlBackEnd* backEnd = backEnd_.get();
    return std::make_unique<JoinedStreams>(
        std::move(sides[0]), std::move(sides[1]), afterUid,
        [backEnd, successor](int32_t side, int64_t after, int64_t& next) {
          const DbResult r = backEnd->Query(successor[side], {cc::db::DbInt(after)});
          if (r.Rows.empty() || r.Rows[0].empty() || r.Rows[0][0].Type != DbType::Integer) return false;
          next = r.Rows[0][0].Int;
          return true;
        });
  } catch (const std::exception&) {
    return nullptr;  // the pages, then
  }
}

TGIS_LayerSqlAbstract::ColumnMap TGIS_LayerSqlAbstract::columnsOf(
    const std::vector<cc::db::DbColumn>& columns) const {
  DbResult r;
  r.Columns = columns;
  return columnsOf(r);
}

TGIS_LayerSqlAbstract::ColumnMap TGIS_LayerSqlAbstract::columnsOf(const DbResult& rows) const {
  ColumnMap m;
  for (int32_t cmd : {49, 51, 53, 54, 55})
    m.index[size_t(cmd - 49)] = ColumnIndexFromEnd(rows, cmds_.getCmd(cmd));
  return m;
}

std::string TGIS_LayerSqlAbstract::sqlQueryNameGEOUID() {
  if (uidColumnMode_ < 0) {
    const std::vector<cc::db::DbColumn>* columns = queryColumns();
    if (!columns) return cmds_.getCmdGEOUID(0);  // decided by a query that is open
    const std::string plain = cmds_.getCmdGEOUID(0);
    uidColumnMode_ = 1;
    for (const auto& c : *columns)
      if (GisSameText(c.Name, plain)) {
        uidColumnMode_ = 0;
        break;
      }
  }
  return cmds_.getCmdGEOUID(uidColumnMode_);
}

TGIS_Variant TGIS_LayerSqlAbstract::sqlQueryGetFieldById(int32_t index) {
  const std::vector<DbValue>* row = queryRow();
  const std::vector<cc::db::DbColumn>* columns = queryColumns();
  if (!row || !columns || index < 0 || size_t(index) >= row->size() || size_t(index) >= columns->size()) return {};
  try {
    return ColumnValue(*columns, *row, index);
  } catch (const std::exception&) {
    return {};
  }
}

TGIS_Variant TGIS_LayerSqlAbstract::sqlQueryGetField(const std::string& name) {
  return sqlQueryGetFieldById(queryColumnIndex(name));
}

int32_t TGIS_LayerSqlAbstract::queryColumnIndex(const std::string& name) const {
  if (query_ == QuerySource::Cursor) return walk_ ? walk_->ColumnIndex(name) : -1;
  if (query_ == QuerySource::FieldRow) return fieldRow_.ColumnIndex(name);
  return -1;
}

TGIS_Shape* TGIS_LayerSqlAbstract::sqlQueryGetGeometry(int32_t uid, TGIS_ShapeType type) {
  return geometryOf(queryValue(55), uid, type);
}

TGIS_Shape* TGIS_LayerSqlAbstract::geometryOf(const DbValue& g, int32_t uid, TGIS_ShapeType type) {
  TGIS_Shape* s = nullptr;
  switch (type) {
    case gisShapeTypePoint: s = point_.get(); break;
    case gisShapeTypeMultiPoint: s = multiPoint_.get(); break;
    case gisShapeTypeArc: s = arc_.get(); break;
    case gisShapeTypePolygon: s = polygon_.get(); break;
    default: return nullptr;  // a placeholder row or an unknown type
  }
  if (g.Type != DbType::Blob && g.Type != DbType::Text) return nullptr;
  if (g.Text.empty()) return nullptr;
  try {
    // The record is checked against its size before use.
    s->Recreate(nullptr, {reinterpret_cast<const uint8_t*>(g.Text.data()), g.Text.size()}, false, uid, this);
    return s;
  } catch (const std::exception&) {
    return nullptr;  // a record that does not fit its size gives no shape
  }
}

TGIS_Shape* TGIS_LayerSqlAbstract::readShape() {
  const std::vector<DbValue>* row = queryRow();
  return row ? readShapeOf(queryMap(), *row) : nullptr;
}

TGIS_Shape* TGIS_LayerSqlAbstract::decodeRows(const std::vector<cc::db::DbColumn>& columns,
                                              const std::vector<DbValue>* const* rows, size_t count) {
  if (count == 0 || rows[0]->empty()) return nullptr;
  if (walk_ && &columns == &walk_->Columns()) {
    query_ = QuerySource::Cursor;  // the walk's row is the query's
    return readShapeOf(cursorColumns_, *rows[0]);
  }
  return readShapeOf(columnsOf(columns), *rows[0]);
}

TGIS_Variant TGIS_LayerSqlAbstract::rowValue(const std::vector<cc::db::DbColumn>& columns,
                                             const std::vector<DbValue>& row, int32_t i) const {
  return ColumnValue(columns, row, i);
}

TGIS_Shape* TGIS_LayerSqlAbstract::readShapeOf(const ColumnMap& m, const std::vector<DbValue>& row) {
  static const DbValue null;
  const auto value = [&](int32_t cmd) -> const DbValue& {
    const int32_t i = m.index[size_t(cmd - 49)];
    return i >= 0 && size_t(i) < row.size() ? row[size_t(i)] : null;
  };
  const int64_t uid = uidOf(value(54));
  const int64_t type = AsInt(value(53), 0);
  if (uid <= 0 || uid > INT32_MAX) return nullptr;
  // A placeholder row (type 0) or an unknown type gives no shape.
  if (type < gisShapeTypePoint || type > gisShapeTypePolygon) return nullptr;
  if (type != gisShapeTypePoint) return geometryOf(value(55), int32_t(uid), TGIS_ShapeType(type));
  // Points keep no geometry record: rebuilt from XMIN, YMIN.
  double xy[2];
  if (!AsDouble(value(49), xy[0]) || !AsDouble(value(51), xy[1])) return nullptr;
  uint8_t bytes[16];
  std::memcpy(bytes, xy, sizeof bytes);
  try {
    point_->Recreate(nullptr, {bytes, sizeof bytes}, false, int32_t(uid), this);
  } catch (const std::exception&) {
    return nullptr;
  }
  return point_.get();
}

void TGIS_LayerSqlAbstract::dropReadCaches() {
  TGIS_LayerSqlFamily::dropReadCaches();
  fieldRow_ = {};
  fieldRowUid_ = -1;
  if (query_ == QuerySource::FieldRow) query_ = QuerySource::None;
}

void TGIS_LayerSqlAbstract::Dormant() {
  TGIS_LayerSqlFamily::Dormant();  // the walk's page too
  query_ = QuerySource::None;
  sqlTableClose(0);
  sqlTableClose(1);
}

bool TGIS_LayerSqlAbstract::macroFetchRecord(int32_t uid) {
  // The walk's row, when it stands on the uid, else the row read last
  // for it while the window it came from still holds, else the uid's row
  // of GetShape's window (read around the uid when it does not cover it,
  // or when a write came since): values asked for uid after uid cost one
  // statement per 101 uids, as GetShape does. The row read last for the
  // uid holds only while its window does (no write of the process since,
  // no Dormant), the walk's while its page does. Either way the query
  // moved: what was bound to its columns is bound again.
  const bool fieldRowHolds = windowHolds(uid);
  const bool walkHolds = walkValuesHold();
  if (queryRow() && sqlQueryGetGEOUID() == uid &&
      (query_ == QuerySource::FieldRow ? fieldRowHolds : walkHolds))
    return false;
  if (walkHolds && walkRow()) {
    const QuerySource before = query_;
    query_ = QuerySource::Cursor;
    if (sqlQueryGetGEOUID() == uid) return true;
    query_ = before;
  }
  if (fieldRowUid_ == uid && fieldRowHolds) {
    query_ = QuerySource::FieldRow;
    return true;
  }
  readWindowRow(uid);
  return true;
}

DbResult TGIS_LayerSqlAbstract::windowRows(int64_t from, int64_t to) {
  const std::string q = cmds_.getCmdGEOUID(1);
  const std::string sql = Marked(cmds_.fill(
      20, {cmds_.getViewFeatures(), cmds_.getTableGeometry(), cmds_.fill(44, {q, kMarkInt, q, kMarkInt}), q}));
  DbResult rows;
  backEnd_->Attempt([&] { rows = backEnd_->Query(sql, {cc::db::DbInt(from), cc::db::DbInt(to)}); });
  return rows;
}

void TGIS_LayerSqlAbstract::readWindowRow(int32_t uid) {
  const WindowSpan* span = windowSpan(uid);
  // The uid's row becomes the query's, as a read of that one row would.
  fieldRowUid_ = -1;
  fieldRow_ = {};
  query_ = QuerySource::FieldRow;
  fieldRow_.Columns = window_.rows.Columns;
  if (span) fieldRow_.Rows.push_back(window_.rows.Rows[span->first]);
  fieldColumns_ = columnsOf(window_.rows);
  fieldRowUid_ = uid;
}

int32_t TGIS_LayerSqlAbstract::bindFieldInternal(const std::string& name) {
  const int32_t i = FindFieldInternal(name);
  const TGIS_FieldInfo* f = i < 0 ? nullptr : FieldInfo(i);
  return f && !f->Deleted ? i : -1;
}

TGIS_Variant TGIS_LayerSqlAbstract::getBindedFieldInternal(const TGIS_Shape* shape, int32_t index) {
  if (!shape) return {};
  const TGIS_FieldInfo* f = FieldInfo(index);
  if (!f || f->Deleted || !f->Saved) return {};
  return getFieldInternalAt(shape->getUid(), index);
}

int32_t TGIS_LayerSqlAbstract::uidLastOrError() {
  DbResult r = sqlQuery(cmds_.fill(21, {cmds_.getTableGeometry()}));
  const int32_t i = r.ColumnIndex(cmds_.getCmd(22));
  if (r.Rows.empty() || i < 0) return 0;
  // A uid beyond the 32-bit range (written by another program) leaves no
  // uid after it: the last is the top of the range, never a cut value.
  const int64_t last = AsInt(r.Rows[0][size_t(i)], 0);
  return int32_t(std::clamp<int64_t>(last, INT32_MIN, INT32_MAX));
}

void TGIS_LayerSqlAbstract::macroMasterCreate() {
  sqlExec(cmds_.getCmd(0));
  sqlExec(cmds_.getCmd(4));
}

void TGIS_LayerSqlAbstract::macroMasterUpdate(const TGIS_Extent& _extent, TGIS_ShapeType _type,
                                              const std::string& _name) {
  sqlExec(Marked(cmds_.fill(12, {kMark, kMark, kMark, kMark, kMarkInt, kMark})),
          {cc::db::DbFloat(_extent.XMin), cc::db::DbFloat(_extent.XMax), cc::db::DbFloat(_extent.YMin),
           cc::db::DbFloat(_extent.YMax), cc::db::DbInt(int32_t(_type)), cc::db::DbText(_name)});
}

void TGIS_LayerSqlAbstract::macroTableCreate(const TGIS_Extent& _extent, TGIS_ShapeType _type,
                                             bool _indexesLater) {
  const std::string geo = cmds_.getTableGeometry();
  const std::string fea = cmds_.getTableFeatures();
  sqlExec(cmds_.fill(1, {geo}));
  if (!_indexesLater) {
    sqlTryExec(indexSql(5, geo));
    for (int32_t i = 6; i <= 9; ++i) sqlExec(indexSql(i, geo));
  }
  // An import makes the spatial index after its rows.
  if (!rtreeLater_) rtreeCreate();
  sqlExec(cmds_.fill(2, {fea}));
  if (!_indexesLater) sqlTryExec(indexSql(5, fea));
  const std::vector<DbValue> row = {cc::db::DbText(cmds_.LayerName), cc::db::DbFloat(_extent.XMin),
                                    cc::db::DbFloat(_extent.XMax),     cc::db::DbFloat(_extent.YMin),
                                    cc::db::DbFloat(_extent.YMax),     cc::db::DbInt(int32_t(_type))};
  if (sqlTryExec(Marked(cmds_.fill(10, {kMark, kMark, kMark, kMark, kMark, kMarkInt})), row)) return;
  if (sqlTryExec(Marked(cmds_.fill(11, {kMark, kMark, kMark, kMark, kMark, kMarkInt})), row)) return;
  macroMasterUpdate(_extent, _type, cmds_.LayerName);
}

void TGIS_LayerSqlAbstract::macroTableIndex() {
  const std::string geo = cmds_.getTableGeometry();
  const std::string fea = cmds_.getTableFeatures();
  sqlTryExec(indexSql(5, geo));
  for (int32_t i = 6; i <= 9; ++i) sqlExec(indexSql(i, geo));
  sqlTryExec(indexSql(5, fea));
}

std::string TGIS_LayerSqlAbstract::indexSql(int32_t cmd, const std::string& table) const {
  // The template names the index after its table, then the table. A table
  // after its schema: SQLite names the schema before the index and the
  // table bare; Oracle and DB2 put an unqualified index in the user's own
  // schema (where the same layer name in two schemas would clash), so the
  // index goes after the table's schema; the other engines make the index
  // in its table's schema and take its name bare.
  const size_t dot = table.rfind('.');
  if (dot == std::string::npos) return cmds_.fill(cmd, {table, table});
  const std::string bare = table.substr(dot + 1);
  if (cmds_.Engine() == "SQLITE") return cmds_.fill(cmd, {table, bare});
  if (cmds_.Engine() == "ORACLE" || cmds_.Engine() == "DB2") return cmds_.fill(cmd, {table, table});
  return cmds_.fill(cmd, {bare, table});
}

void TGIS_LayerSqlAbstract::macroTableDrop() {
  // The spatial index goes too, whichever driver reaches the file (one
  // reached over ODBC never makes one, but may drop a layer that has it).
  if (Connected() && cmds_.Engine() == "SQLITE") {
    dropWindow();
    noteSqlWrite();
    GisSqliteRTreeDrop(*backEnd_, rtreeNames());
  }
  sqlTryExec(cmds_.fill(3, {cmds_.getTableGeometry()}));
  sqlTryExec(cmds_.fill(3, {cmds_.getTableFeatures()}));
  sqlTryExec(Marked(cmds_.fill(24, {kMark})), {cc::db::DbText(cmds_.LayerName)});
}

void TGIS_LayerSqlAbstract::macroTableAlter() {
  const std::string fea = cmds_.getTableFeatures();
  AlterSteps steps;
  steps.dropCmd = 35;
  steps.drop = [&](const std::string& column) { sqlTryExec(cmds_.fill(35, {fea, column})); };
  steps.kept = [&](TGIS_FieldInfo& f) {
    // A column of text without a width (a memo) is never altered: a long
    // value set on it must not make it a VARCHAR of some width.
    if (memoColumns_.count(GisUpperCase(f.Name))) {
      f.NewWidth = f.Width;
      return;
    }
    if (f.FieldType == gisFieldTypeString && f.Width != kMemoWidth && f.NewWidth != f.Width &&
        !sqlTryExec(cmds_.fill(37, {fea, f.Name, f.NewWidth})))
      f.NewWidth = f.Width;
    // A text set longer than the column widens the column where the
    // engine can; elsewhere the text is cut to the column when saved.
    const int32_t stored = columnWidth(f.Name);
    const int32_t wanted = std::max(f.Width, f.NewWidth);
    if (f.FieldType == gisFieldTypeString && stored > 0 && wanted > stored &&
        sqlTryExec(cmds_.fill(37, {fea, f.Name, wanted})))
      columnWidths_[GisUpperCase(f.Name)] = wanted;
  };
  steps.add = [&](int32_t cmd, const std::string& column, int32_t width) {
    if (cmd == 36) sqlExec(cmds_.fill(cmd, {fea, column, width}));
    else sqlExec(cmds_.fill(cmd, {fea, column}));
  };
  alterColumns(cmds_.MaxNameLength(), steps);
}

void TGIS_LayerSqlAbstract::Build(const std::string& path, const TGIS_Extent& extent,
                                  TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  buildTables(
      !path.empty(), [&] { macroConnect(); },
      [&] {
        sqlTryExec(cmds_.getCmd(0));
        sqlTryExec(cmds_.getCmd(4));
      },
      [&] { macroTableDrop(); }, [&] { macroTableCreate(extent, type); });
}

void TGIS_LayerSqlAbstract::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent,
                                        TGIS_ShapeType type, const std::string& scope, bool clip) {
  if (!source) return;
  // A walk of the layer's own stops here: on SQLite its open statement
  // would keep the old tables from being dropped.
  dropWalk();
  macroConnect();
  if (readOnly_) return;
  const std::string geo = cmds_.getTableGeometry();
  const std::string fea = cmds_.getTableFeatures();
  importedBeside_ = false;
  // PostgreSQL: the two tables loaded and indexed beside the import's
  // connection (BesideLoad), for imports of ImportBesideRows shapes or more.
  std::unique_ptr<cc::sqlimport::BesideLoad> beside;
  importReplacing(
      source,
      [&](bool transactional) {
        bool done = false;
        // Engines without one transaction for the whole import take each
        // schema step as one under option bit 4, and each shape's rows as one
        // under option bit 1.
        const bool schemaUnit = !transactional && (engineOptions_ & GIS_SQL_OPTION_SCHEMA_TRANSACTION);
        try {
          backEnd_->Unit(schemaUnit, [&] {
            sqlTryExec(cmds_.getCmd(0));
            sqlTryExec(cmds_.getCmd(4));
          });
        } catch (const std::exception&) {
        }
        backEnd_->Unit(schemaUnit, [&] { macroTableDrop(); });
        // Inside the import's transaction the indexes are built after the rows
        // (the same tables in the end, far fewer index updates); elsewhere a
        // failed import must not leave tables without them.
        rtreeLater_ = true;
        try {
          backEnd_->Unit(schemaUnit, [&] { macroTableCreate(GisExtent(0, 0, 0, 0), type, transactional); });
        } catch (...) {
          rtreeLater_ = false;
          throw;
        }
        rtreeLater_ = false;
        backEnd_->Unit(schemaUnit, [&] { macroTableAlter(); });
        bool indexed = false;
        cc::db::DbSession* const session = this->session();
        if (transactional && ImportBeside && cmds_.Engine() == "POSTGRESQL" && session &&
            session->Driver() == cc::db::DbDriver::Postgres && source->GetLastUid() >= ImportBesideRows) {
          // The indexes on the empty tables: the staging tables are made as
          // the catalogue then shows them.
          macroTableIndex();
          indexed = true;
          try {
            beside = cc::sqlimport::BesideLoad::Prepare(*session, {geo, fea});
          } catch (const std::exception&) {
            beside.reset();  // loaded here, the indexes kept up row by row
          }
        }
        {
          const ImportState<Writer> state(writer_);
          Writer& w = *state;
          w.source = source;
          w.geoSql = cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(geo), w.geoNames);
          cmds_.FieldNames.clear();
          for (const TGIS_FieldInfo& f : getFields()) {
            if (f.Deleted || f.Excluded) continue;
            cmds_.FieldNames.push_back(f.ExportName);
            w.fieldNames.push_back(f.Name);
            w.fieldTypes.push_back(f.FieldType);
          }
          w.feaSql = cc::dbx::NamedToPositional(cmds_.prepareAppendCommand(fea), w.feaNames);
          w.shapeUnit = !transactional && (engineOptions_ & GIS_SQL_OPTION_SHAPE_TRANSACTION);
          const bool multiRow = !w.shapeUnit && (cmds_.Engine() == "SQLITE" || cmds_.Engine() == "POSTGRESQL" ||
                                                 cmds_.Engine() == "MYSQL");
          w.geoBatch.prepare(w.geoSql, w.geoNames.size(), multiRow);
          w.feaBatch.prepare(w.feaSql, w.feaNames.size(), multiRow);
          // Rows in bulk only where the shapes are not each a transaction of
          // their own.
          if (backEnd_->Driver() != cc::db::DbDriver::Odbc && !w.shapeUnit) {
            std::string geoTable, feaTable;
            std::vector<std::string> geoColumns, feaColumns;
            if (PlainInsert(w.geoSql, geoTable, geoColumns) && geoColumns.size() == w.geoNames.size() &&
                PlainInsert(w.feaSql, feaTable, feaColumns) && feaColumns.size() == w.feaNames.size()) {
              if (beside && GisSameText(geoTable, geo) && GisSameText(feaTable, fea)) {
                w.geoBulk = beside->Bulk(0, geoColumns);
                w.feaBulk = beside->Bulk(1, feaColumns);
              } else {
                beside.reset();
                w.geoBulk = backEnd_->BulkInsert(geoTable, geoColumns);
                if (w.geoBulk) w.feaBulk = backEnd_->BulkInsert(feaTable, feaColumns);
                if (!w.feaBulk) w.geoBulk.reset();
              }
            }
          }
          if (!w.geoBulk) beside.reset();
          macroUpdateStart();
          done = importWalk(source, extent, type, scope, clip, false, GisFormat(GIS_RS_BUSY_SAVE, {Name}));
          macroUpdateEnd();
          auto exec = [this](const std::string& sql, const std::vector<DbValue>& v) { sqlExec(sql, v); };
          w.geoBatch.flush(exec);
          w.feaBatch.flush(exec);
          if (w.geoBulk) {
            w.geoBulk->Finish();
            w.feaBulk->Finish();
          }
          importedBeside_ = beside != nullptr;
          if (beside) {
            // An interrupted import keeps none of it (rolled back below).
            if (done) {
              beside->Finish();
              beside->Swap();
            }
          } else if (transactional && !indexed) {
            // Each index is built once from the rows; PostgreSQL sorts them in
            // memory where it may use more of it for this transaction, and
            // with more helper processes where the server has them to spare
            // (the six builds take about half of a large import's time).
            if (cmds_.Engine() == "POSTGRESQL") {
              sqlTryExec("SET LOCAL maintenance_work_mem = '256MB'");
              sqlTryExec("SET LOCAL max_parallel_maintenance_workers = 4");
            }
            macroTableIndex();
          }
          // The spatial index from the rows, packed, then its triggers.
          if (done) rtreeCreate();
          const TGIS_Extent box = w.any ? w.box : GisExtent(0, 0, 0, 0);
          setExtent(box);
          macroMasterUpdate(box, type, cmds_.LayerName);
          // The planner's statistics of the new tables: without them
          // PostgreSQL guesses, and may join whole tables for a page or a
          // window that its indexes answer.
          if (done && cmds_.Engine() == "POSTGRESQL") {
            sqlTryExec("ANALYZE " + geo);
            sqlTryExec("ANALYZE " + fea);
          }
        }
        return done;
      },
      [&](bool committed) {
        if (committed && beside) beside->Kept();
        // The staging tables go, once the rollback released their names.
        beside.reset();
        cmds_.FieldNames.clear();
      });
}

bool TGIS_LayerSqlAbstract::rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) {
  if (!writer_) return false;
  // A shape without geometry has no extent for the geometry columns: it is
  // passed over.
  if (piece.getIsEmpty()) return false;
  const TGIS_ShapeType type = piece.getShapeType();
  if (!storedKind(type)) return false;
  Writer& w = *writer_;
  const int32_t uid = w.uid = nextUid(w.uid);
  const TGIS_Extent e = piece.getExtent();
  w.box = w.any ? GisMaxExtent(w.box, e) : e;
  w.any = true;
  std::vector<DbValue> values;
  values.reserve(std::max(w.geoNames.size(), w.feaNames.size()));
  // The geometry goes to the statement's geometry parameter, whatever the
  // column is called; a record with nowhere to go fails the write. What
  // each parameter takes is found once per import.
  if (w.geoRoles.size() != w.geoNames.size()) {
    const std::string& geoParam = cmds_.getGeometryParam();
    w.geoRoles.clear();
    for (const auto& n : w.geoNames) {
      int32_t role = 0;  // Null
      if (!geoParam.empty() && GisSameText(n, geoParam)) role = 1;
      else if (GisSameText(n, cmds_.getCmd(54))) role = 54;
      else
        for (int32_t c = 49; c <= 53 && role == 0; ++c)
          if (GisSameText(n, cmds_.getCmd(c))) role = c;
      w.geoRoles.push_back(role);
    }
  }
  bool geometryBound = type == gisShapeTypePoint;
  for (const int32_t role : w.geoRoles) {
    switch (role) {
      case 1: {
        if (type == gisShapeTypePoint) {
          values.push_back(DbValue{});
          break;
        }
        const std::vector<uint8_t> bytes = piece.getGeometry();
        DbValue b;
        b.Type = DbType::Blob;
        b.Text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        values.push_back(std::move(b));
        geometryBound = true;
        break;
      }
      case 54: values.push_back(cc::db::DbInt(uid)); break;
      case 49: values.push_back(cc::db::DbFloat(e.XMin)); break;
      case 50: values.push_back(cc::db::DbFloat(e.XMax)); break;
      case 51: values.push_back(cc::db::DbFloat(e.YMin)); break;
      case 52: values.push_back(cc::db::DbFloat(e.YMax)); break;
      case 53: values.push_back(cc::db::DbInt(int32_t(type))); break;
      default: values.push_back(DbValue{}); break;
    }
  }
  if (!geometryBound)
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, Name + "; the geometry INSERT binds no geometry parameter", 0);
  auto exec = [this](const std::string& sql, const std::vector<DbValue>& v) { sqlExec(sql, v); };
  std::vector<DbValue> geoValues = std::move(values);
  values = importFeatureRow(uid, w.feaNames.size(), w.fieldNames.size(), [&](size_t k) {
    return ToDb(w.source->GetFieldEx(&source, w.fieldNames[k]), w.fieldTypes[k]);
  });
  if (w.geoBulk) {
    w.geoBulk->Add(std::move(geoValues));
    w.feaBulk->Add(std::move(values));
  } else {
    backEnd_->Unit(w.shapeUnit, [&] {
      w.geoBatch.add(std::move(geoValues), exec);
      w.feaBatch.add(std::move(values), exec);
    });
  }
  return true;
}

int32_t TGIS_LayerSqlAbstract::macroUidNew(bool& _reserved) {
  _reserved = false;
  return nextUid(macroUidLast());
}

void TGIS_LayerSqlAbstract::macroUpdateStart() { lastUid_ = -1; }

void TGIS_LayerSqlAbstract::macroUpdateEnd() {
  sqlTableClose(0);
  sqlTableClose(1);
}

TGIS_LayerSqlAbstract::TableCursor& TGIS_LayerSqlAbstract::tableCursor(int32_t _table) {
  if (_table != 0 && _table != 1) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "table", _table);
  return tables_[_table];
}

const TGIS_LayerSqlAbstract::TableCursor& TGIS_LayerSqlAbstract::tableCursor(int32_t _table) const {
  if (_table != 0 && _table != 1) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "table", _table);
  return tables_[_table];
}

void TGIS_LayerSqlAbstract::sqlTableAppend(int32_t _table, const std::string& _tableName) {
  TableCursor& t = tableCursor(_table);
  t = TableCursor{};
  t.mode = TableCursor::Mode::Append;
  t.table = _tableName;
}

void TGIS_LayerSqlAbstract::sqlTableOpenWrite(int32_t _table, const std::string& _tableName,
                                              const std::string& _uidName, int32_t _uid) {
  TableCursor& t = tableCursor(_table);
  t = TableCursor{};
  t.mode = TableCursor::Mode::Write;
  t.table = _tableName;
  t.uidName = _uidName;
  t.uid = _uid;
}

void TGIS_LayerSqlAbstract::sqlTableOpenRead(int32_t _table, const std::string& _tableName,
                                             const std::string& _filter) {
  TableCursor& t = tableCursor(_table);
  t = TableCursor{};
  t.table = _tableName;
  t.rows = backEnd_->Query(GisTrimBlanks(_filter).empty() ? cmds_.fill(14, {_tableName})
                                                     : cmds_.fill(15, {_tableName, _filter}));
  t.mode = TableCursor::Mode::Read;
}

TGIS_Variant TGIS_LayerSqlAbstract::sqlTableGetField(int32_t _table, const std::string& _name) const {
  const TableCursor& t = tableCursor(_table);
  if (t.mode != TableCursor::Mode::Read || t.row >= t.rows.Rows.size()) return {};
  const int32_t i = t.rows.ColumnIndex(_name);
  if (i < 0) return {};
  return ColumnValue(t.rows.Columns, t.rows.Rows[t.row], i);
}

bool TGIS_LayerSqlAbstract::sqlTableEof(int32_t _table) {
  TableCursor& t = tableCursor(_table);
  if (t.mode == TableCursor::Mode::Read && t.row < t.rows.Rows.size()) return false;
  if (t.mode == TableCursor::Mode::Read) sqlTableClose(_table);
  return true;
}

void TGIS_LayerSqlAbstract::sqlTableMoveNext(int32_t _table) {
  TableCursor& t = tableCursor(_table);
  if (t.mode == TableCursor::Mode::Read && t.row < t.rows.Rows.size()) ++t.row;
}

void TGIS_LayerSqlAbstract::sqlTableSetField(int32_t _table, const std::string& _name, const DbValue& _value) {
  TableCursor& t = tableCursor(_table);
  if (t.mode != TableCursor::Mode::Append && t.mode != TableCursor::Mode::Write)
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, Name + "; no row to write", 0);
  for (auto& [n, v] : t.pending)
    if (GisSameText(n, _name)) {
      v = _value;
      return;
    }
  t.pending.emplace_back(_name, _value);
}

void TGIS_LayerSqlAbstract::sqlTableSetGeometry(int32_t _table, const std::string& _column,
                                                const TGIS_Shape& _shape) {
  const std::vector<uint8_t> bytes = _shape.getGeometry();
  DbValue b;
  b.Type = DbType::Blob;
  b.Text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  sqlTableSetField(_table, _column, b);
}

void TGIS_LayerSqlAbstract::sqlTablePost(int32_t _table) {
  TableCursor& t = tableCursor(_table);
  if (readOnly_) return;
  if (t.mode != TableCursor::Mode::Append && t.mode != TableCursor::Mode::Write)
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, Name + "; no row to write", 0);
  dropWindow();
  noteSqlWrite();
  const bool geometry = t.table == cmds_.getTableGeometry();
  const std::string tail = geometry && cmds_.Engine() == "ORACLE" ? cmds_.getCmd(34) : std::string();
  std::vector<std::string> names;
  std::vector<DbValue> values;
  auto insert = [&] {
    std::string columns, marks;
    values.clear();
    if (t.mode == TableCursor::Mode::Write) {
      columns = t.uidName;
      marks = "?";
      values.push_back(cc::db::DbInt(t.uid));
    }
    for (const auto& [n, v] : t.pending) {
      if (t.mode == TableCursor::Mode::Write && GisSameText(n, t.uidName)) continue;
      columns += (columns.empty() ? "" : ",") + n;
      marks += marks.empty() ? "?" : ",?";
      values.push_back(v);
    }
    sqlExec(cmds_.fill(33, {t.table, columns, marks, tail}), values);
  };
  if (t.mode == TableCursor::Mode::Append) {
    insert();
  } else {
    // The uid is the layer's: a row that is not there is inserted rather
    // than the write being dropped.
    bool found;
    if (t.pending.empty()) {
      found = !backEnd_->Query(cmds_.fill(15, {t.table, t.uidName + " = ?"}) , {cc::db::DbInt(t.uid)}).Rows.empty();
    } else {
      std::string sets;
      for (const auto& [n, v] : t.pending) {
        sets += (sets.empty() ? "" : ",") + n + "=?";
        values.push_back(v);
      }
      values.push_back(cc::db::DbInt(t.uid));
      found = backEnd_->Exec(cc::dbx::NamedToPositional(cmds_.fill(27, {t.table, sets, t.uidName, t.uidName, tail}),
                                                   names),
                        values) > 0;
    }
    if (!found) insert();
  }
  t.pending.clear();
}

void TGIS_LayerSqlAbstract::sqlTableClose(int32_t _table) { tableCursor(_table) = TableCursor{}; }

void TGIS_LayerSqlAbstract::macroTableSetField(int32_t _table, const std::string& _name, const DbValue& _value) {
  if (readOnly_) return;
  const TGIS_FieldInfo* f = nullptr;
  const int32_t k = FindField(_name);
  if (k >= 0) f = FieldInfo(k);
  if (!f || f->Excluded || f->ExportName.empty()) sqlTableSetField(_table, _name, _value);
  else sqlTableSetField(_table, f->ExportName, _value);
}

int32_t TGIS_LayerSqlAbstract::macroUidReserve() {
  if (!Connected()) macroConnect();
  if (readOnly_) return -1;
  macroUpdateStart();
  const std::string geo = cmds_.getTableGeometry();
  try {
    const int32_t uid = reserveUid(*backEnd_, [this] { return uidLastOrError(); }, [&](int32_t uid) {
      // GisNoWorld: an extent no query meets; shape type 0.
      sqlTableAppend(0, geo);
      sqlTableSetField(0, cmds_.getCmd(54), cc::db::DbInt(uid));
      sqlTableSetField(0, cmds_.getCmd(49), cc::db::DbFloat(1));
      sqlTableSetField(0, cmds_.getCmd(50), cc::db::DbFloat(-1));
      sqlTableSetField(0, cmds_.getCmd(51), cc::db::DbFloat(1));
      sqlTableSetField(0, cmds_.getCmd(52), cc::db::DbFloat(-1));
      sqlTableSetField(0, cmds_.getCmd(53), cc::db::DbInt(0));
      sqlTablePost(0);
    });
    macroUpdateEnd();
    return uid;
  } catch (...) {
    macroUpdateEnd();
    throw;
  }
}

void TGIS_LayerSqlAbstract::dropPlaceholder(int32_t uid) {
  // Shape type 0 and the empty box (1, -1, 1, -1): no shape was saved in it.
  sqlExec("DELETE FROM " + cmds_.getTableGeometry() + " WHERE " + cmds_.getCmd(54) + " = ? AND " +
              cmds_.getCmd(53) + " = 0 AND " + cmds_.getCmd(49) + " > " + cmds_.getCmd(50),
          {cc::db::DbInt(uid)});
}

void TGIS_LayerSqlAbstract::macroShapeUpdate(TGIS_Shape* shape) {
  const int32_t uid = shape->getUid();
  // Values alone changed: the geometry row stays as the database holds it.
  const bool geometryKept =
      !writesGeometry(*shape) &&
      !backEnd_->Query("SELECT " + cmds_.getCmd(54) + " FROM " + cmds_.getTableGeometry() + " WHERE " +
                           cmds_.getCmd(54) + " = ?",
                       {cc::db::DbInt(uid)})
           .Rows.empty();
  if (!geometryKept) writeGeometryRow(*shape);
  if (!cmds_.Features.empty()) return;  // attributes of a view are never written
  writeFeatureRow(*shape);
}

void TGIS_LayerSqlAbstract::writeGeometryRow(const TGIS_Shape& shapeRef) {
  const TGIS_Shape* shape = &shapeRef;
  const int32_t uid = shape->getUid();
  const TGIS_ShapeType type = shape->getShapeType();
  const TGIS_Extent e = shape->getExtent();
  // Its geometry row exists since GetNewUid reserved it; one that is not
  // there is inserted.
  sqlTableOpenWrite(0, cmds_.getTableGeometry(), cmds_.getCmd(54), uid);
  sqlTableSetField(0, cmds_.getCmd(49), cc::db::DbFloat(e.XMin));
  sqlTableSetField(0, cmds_.getCmd(50), cc::db::DbFloat(e.XMax));
  sqlTableSetField(0, cmds_.getCmd(51), cc::db::DbFloat(e.YMin));
  sqlTableSetField(0, cmds_.getCmd(52), cc::db::DbFloat(e.YMax));
  sqlTableSetField(0, cmds_.getCmd(53), cc::db::DbInt(int32_t(type)));
  // Points keep no geometry record (a record left from another type goes).
  if (type != gisShapeTypePoint) sqlTableSetGeometry(0, cmds_.getCmd(55), *shape);
  else sqlTableSetField(0, cmds_.getCmd(55), DbValue{});
  sqlTablePost(0);
}

void TGIS_LayerSqlAbstract::writeFeatureRow(const TGIS_Shape& shapeRef) {
  const TGIS_Shape* shape = &shapeRef;
  const int32_t uid = shape->getUid();
  // A shape added since the last save has no feature row yet.
  if (shape->getAdded()) {
    sqlTableAppend(1, cmds_.getTableFeatures());
    sqlTableSetField(1, cmds_.getCmd(54), cc::db::DbInt(uid));
  } else {
    sqlTableOpenWrite(1, cmds_.getTableFeatures(), cmds_.getCmd(54), uid);
  }
  const bool fresh = shape->getAdded();
  for (const auto& f : getFields()) {
    if (!writesValue(*shape, f, fresh)) continue;
    DbValue v = ToDb(GetFieldEx(shape, f.Name), f.FieldType);
    // A text longer than its column is cut to the column's width (a memo
    // column has none).
    if (f.FieldType == gisFieldTypeString && v.Type == DbType::Text)
      v.Text = safeString(v.Text, columnWidth(f.ExportName.empty() ? f.Name : f.ExportName));
    // A column of the engine's BOOLEAN type takes a boolean: 1 or 0, which
    // every engine here reads as one (SQLite would keep Y or N as text).
    if (f.FieldType == gisFieldTypeBoolean && v.Type == DbType::Text &&
        booleanColumns_.count(GisUpperCase(f.ExportName.empty() ? f.Name : f.ExportName)))
      v.Text = v.Text == "Y" ? "1" : "0";
    macroTableSetField(1, f.Name, v);
  }
  sqlTablePost(1);
}

void TGIS_LayerSqlAbstract::SaveData() {
  if (!IsModified) return;
  macroConnect();
  if (readOnly_) return;
  TGIS_Extent box = Extent;
  bool grown = false;
  SaveSteps steps;
  steps.prepare = [&] {
    macroTableAlter();
    macroUpdateStart();
    cmds_.FieldNames.clear();
    for (const TGIS_FieldInfo& f : getFields())
      if (FieldWritten(f)) cmds_.FieldNames.push_back(f.ExportName.empty() ? f.Name : f.ExportName);
  };
  steps.erase = [&](int32_t uid) { macroShapeDelete(uid); };
  steps.write = [&](TGIS_Shape& shape) { macroShapeUpdate(&shape); };
  steps.finish = [&](bool any, const TGIS_Extent& written) {
    if (any && !GisIsNoWorld(written)) {
      box = GisIsNoWorld(box) || GisIsWholeWorld(box) ? written : GisMaxExtent(box, written);
      grown = true;
    }
    if (any) macroMasterUpdate(box, getDefaultShapeType(), cmds_.LayerName);
    macroUpdateEnd();
  };
  steps.failed = [&] {
    macroUpdateEnd();
    cmds_.FieldNames.clear();
  };
  saveStore(cmds_.LayerName.empty() ? Name : cmds_.LayerName, steps);
  if (grown) setExtent(box);
  cmds_.FieldNames.clear();
  macroQueryStructure();
}

void GisRegisterLayerSql() {
  TGIS_LayerFormat f;
  f.name = "KVZLS";
  f.description = "RodadUVO SQL Layer";
  f.extensions = {"KVZLS"};
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo& info, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    // The parameters from the file the factory opened (or the embedded
    // text); a file that is not there yet, or is no connection file, gives
    // an ADO layer: Build makes the file, an open reports what is wrong.
    TGIS_Strings lines;
    if (IsServerPath(info.Path())) {
      ReadSQLParamsFromPath(info.Path(), &lines, true);
    } else if (info.HasFile()) {
      std::string text;
      if (info.File().ReadAll(text)) ParseConnectionText(text, lines);
    }
    // Storages of other layers (simple features, tile stores) are taken
    // by their own entries first; any the file names beyond those gives
    // this layer, whose open reports the file as of a wrong format.
    if (GisTrimBlanks(GisLinesValue(lines, "ADO")).empty() &&
        !GisTrimBlanks(GisLinesValue(lines, "DriverName")).empty())
      return std::make_unique<TGIS_LayerSqlDbx>();
    return std::make_unique<TGIS_LayerSqlAdo>();
  };
  GisLayerFormats().Register(std::move(f));
}
