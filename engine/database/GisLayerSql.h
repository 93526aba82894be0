// The own-schema SQL layer: a vector layer whose shapes and attributes live
// in tables of a database (a master table listing the layers, and per
// layer a geometry table and a feature table; GisSqlCommands.h has the
// statements). The connection comes from the layer's ".kvzls" file (or an
// embedded parameter text): ADO= names a connection string, DriverName= a
// dbExpress-like driver; both reach the same data access through the
// shared connection pool. Dialect= names the engine's dialect, Layer= the
// layer's name.
//
// Reading: the layer supplies its rows as raw records; the database selects
// the rows whose bounding box meets the cursor's extent (in pages of uids
// where the engine knows LIMIT) and the vector layer applies the other
// filters and merges its in-memory edits, which win over the stored rows
// until they are saved. A row that yields no shape (a placeholder of a
// reserved uid, a geometry record that does not fit its size) is passed
// over, and the walk goes on. A cursor's page is read when the walk reaches
// it: rows written meanwhile by others show up only in later pages.
//
// Writing: ImportLayer replaces the layer's tables by the shapes of another
// layer. On engines with transactional DDL (SQLite, PostgreSQL) the drop of
// the old tables, the new tables and every row go in one transaction: a
// failure or a cancel rolls back to the old layer, which stays as it was,
// and the error propagates. SaveData writes the edits in one transaction;
// a failed save leaves the database as it was and the edits in memory,
// the layer still modified. Build makes an empty layer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSharedConnections.h"
#include "engine/database/GisSqlBackEnd.h"
#include "engine/database/GisLayerSqlFamily.h"
#include "engine/database/GisSqliteRTree.h"
#include "engine/vector/GisLayerVector.h"

class TGIS_LayerSqlAbstract : public TGIS_LayerSqlFamily {
public:
  TGIS_LayerSqlAbstract();
  ~TGIS_LayerSqlAbstract() override;

  void setUp() override;
  using TGIS_LayerSqlFamily::getFieldInternal;
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;
  // GetNewUid: a new uid, secured by a placeholder row in the geometry
  // table (empty extent, shape type 0): MAX + 1, and on a clash the next
  // uid after a pause of 0 to 9 ms, 999 tries at most; -1 when read only.
  // Writes the edits of the in-memory store (changed, added and deleted
  // shapes and their values) in one transaction. A failure rolls the
  // transaction back, keeps the store and the modified mark, and
  // propagates, so the edits are not lost at close. The layer's viewer
  // shows it busy meanwhile ("Saving" and the layer's name); at the 1st,
  // 101st, 201st ... shape written, OnImportProgress and the viewer's busy
  // state hear of the progress (the store's position, its size), and
  // either may interrupt: the transaction is then rolled back as on a
  // failure and EAbort propagates (the save is not done).
  void SaveData() override;
  // Closes the walk's query and both table cursors, so that the database
  // is not held by a read left open; the connection stays. The next walk
  // or read opens them again.
  void Dormant() override;
  // On PostgreSQL over libpq, an import of ImportBesideRows shapes or more
  // (by the source's last uid) loads its two tables on connections of its
  // own into staging tables, builds their indexes side by side, and gives
  // them the tables' places in its transaction: the same tables, made in
  // about half the time. Off: the import's connection loads and indexes
  // them itself.
  bool ImportBeside = true;
  int32_t ImportBesideRows = 20000;
  // True when the last import loaded its tables beside its connection.
  bool ImportedBeside() const { return importedBeside_; }

  const TGIS_SqlCommandList& Commands() const { return cmds_; }
  // Re-reads the field list from the database.
  void ReStructure();

  // ---- connection and schema operations
  void macroConnect();
  void macroDisconnect() override;
  // Opens the connection through the pool (a relative Data Source or
  // Database from the folder given) and closes it.
  void sqlConnect(const std::string& _folder);
  void sqlDisconnect();
  void sqlTransactStart();
  void sqlTransactCommit();
  // Deletes a shape's rows from both tables.
  void macroShapeDelete(int32_t _uid);
  int32_t macroUidReserve() override;
  void macroMasterCreate();
  void macroMasterUpdate(const TGIS_Extent& _extent, TGIS_ShapeType _type, const std::string& _name);
  // _indexesLater: the geometry table's extent and uid indexes are left to
  // macroTableIndex, so that an import fills the tables first and the
  // engine builds each index once from the rows.
  void macroTableCreate(const TGIS_Extent& _extent, TGIS_ShapeType _type, bool _indexesLater = false);
  void macroTableIndex();
  // An index statement (templates 5 to 9) on a table of the layer.
  std::string indexSql(int32_t cmd, const std::string& table) const;
  void macroTableDrop();
  // Adds the columns of fields not stored yet; a name the database refuses
  // is tried with a two-digit hexadecimal suffix, 256 names at most.
  void macroTableAlter();
  void macroQueryStructure();
  // A uid proposed for a new row: MAX + 1. reserved tells that the uid is
  // already secured in the database (never here), so that a failed write
  // of it is not retried with another.
  int32_t macroUidNew(bool& _reserved);
  // Starts and ends a run of row writes: the last uid is forgotten at the
  // start, both table cursors are closed (their unwritten rows dropped) at
  // the end.
  void macroUpdateStart();
  void macroUpdateEnd();

  // ---- table cursors of the writing path: 0 the geometry table, 1 the
  // feature table. A cursor holds one pending row; Post writes it and
  // keeps it when the write fails, so that a retry posts it again.
  // Prepares a new row of the table.
  void sqlTableAppend(int32_t _table, const std::string& _tableName);
  // Prepares the row whose uid column holds the uid; when there is no such
  // row, Post inserts it (the uid is the layer's).
  void sqlTableOpenWrite(int32_t _table, const std::string& _tableName, const std::string& _uidName,
                         int32_t _uid);
  // Reads the table's rows (all columns; only those meeting the filter, a
  // condition of the caller's, when it is not empty).
  void sqlTableOpenRead(int32_t _table, const std::string& _tableName, const std::string& _filter);
  // A column of the current row read (an unset value when the cursor has
  // no row or the table no such column; names compare without case).
  TGIS_Variant sqlTableGetField(int32_t _table, const std::string& _name) const;
  // True when the cursor has no row to read; at the end it is closed.
  bool sqlTableEof(int32_t _table);
  // Moves a read cursor to its next row.
  void sqlTableMoveNext(int32_t _table);
  // Stores a value in a column of the pending row.
  void sqlTableSetField(int32_t _table, const std::string& _name, const cc::db::DbValue& _value);
  // Stores the shape's geometry record in a column of the pending row.
  void sqlTableSetGeometry(int32_t _table, const std::string& _column, const TGIS_Shape& _shape);
  // Writes the pending row.
  void sqlTablePost(int32_t _table);
  // Drops the pending row and closes the cursor.
  void sqlTableClose(int32_t _table);
  // Sets a column of the pending row by field name: the field's export
  // name when the layer has the field (not excluded), else the name
  // itself. Nothing when read only. A value the column refuses makes the
  // post fail: it is reported, not dropped.
  void macroTableSetField(int32_t _table, const std::string& _name, const cc::db::DbValue& _value);
  // The condition the last cursor gave the database beside its uid order
  // ('?' marks) and its values; empty when it reads every row.
  const std::string& CursorFilter() const { return cursorFilter_; }
  const std::vector<cc::db::DbValue>& CursorFilterParams() const { return cursorParams_; }
  // The data access the layer stands on while connected (else none).
  TGIS_SqlBackEnd* BackEnd() const { return backEnd_.get(); }
  // On SQLite, a layer built or imported here has a spatial index beside
  // its geometry table (GisSqliteRTree.h); a database made elsewhere or
  // earlier is read as it is and never given one at open. A walk over a
  // window then reads the uids of the boxes meeting it from the index once
  // and the rows of those uids by their key, unless the window holds more
  // than about a sixteenth of the layer, where reading the table in uid
  // order is faster. Off: the walk never asks the index.
  bool CursorSpatialIndex = true;
  // Whether the layer had its spatial index when it opened.
  bool HasSpatialIndex() const { return rtree_; }
  // The statements the last walk ran and their values: the index search
  // when it asked the index, then the statement of its rows.
  struct CursorStatement {
    std::string sql;
    std::vector<cc::db::DbValue> params;
  };
  std::vector<CursorStatement> CursorStatements() const;

protected:
  // Fields bound by name for expressions and fast reads: the position is
  // the field's, its value the stored one (the cursor's row when it stands
  // on the shape); a field not stored yet gives no value here.
  int32_t bindFieldInternal(const std::string& name) override;
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t index) override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;

private:
  struct Writer;
  void sqlExec(const std::string& _sql, const std::vector<cc::db::DbValue>& _params = {});
  // Runs a statement whose failure the caller ignores; inside a
  // transaction the failure is rolled back to a savepoint, so that the
  // transaction goes on (PostgreSQL aborts it otherwise).
  bool sqlTryExec(const std::string& _sql, const std::vector<cc::db::DbValue>& _params = {});
  cc::db::DbResult sqlQuery(const std::string& _sql);
  // Ends an open transaction by rolling it back; its own error is dropped.
  void rollbackQuietly();
  // The connection parameters of the layer's connection file, read through
  // the factory's record of it (an embedded parameter text needs none).
  void readConnectionFile(TGIS_Strings& lines);
  // Positions of XMIN, (XMAX), YMIN, (YMAX), SHAPETYPE, UID and GEOMETRY
  // (command entries 49 to 55) in a result; -1 when absent.
  struct ColumnMap {
    int32_t index[7] = {-1, -1, -1, -1, -1, -1, -1};
  };
  ColumnMap columnsOf(const cc::db::DbResult& rows) const;
  ColumnMap columnsOf(const std::vector<cc::db::DbColumn>& columns) const;
  // Writes one shape's geometry row and feature row (update, or insert
  // when the row is not there: the uid is ours).
  void macroShapeUpdate(TGIS_Shape* shape);
  // The two rows of a shape a save writes: its geometry row (extent, type
  // and record) and its feature row (the values set on it; all of a new
  // shape's).
  void writeGeometryRow(const TGIS_Shape& shape);
  void writeFeatureRow(const TGIS_Shape& shape);
  void readParams();

protected:
  // ---- the read query: the row shapes and values are read from. It is
  // the walk's current row, or the one row macroFetchRecord read for a
  // uid (a walk's next step makes the walk's row current again).
  // Geometry of the current row: the reusable shape of the type (2 point,
  // 3 multipoint, 4 arc, 5 polygon) re-created over the row's geometry
  // record with the uid and this layer; none for another type, a record
  // that is empty or does not fit its size, or no row.
  virtual TGIS_Shape* sqlQueryGetGeometry(int32_t uid, TGIS_ShapeType type);
  // A column of the current row by name (without regard to case) or by
  // position; Unassigned when there is no such column or no row. Date
  // columns give dates.
  virtual TGIS_Variant sqlQueryGetField(const std::string& name);
  virtual TGIS_Variant sqlQueryGetFieldById(int32_t index);
  // The name the geometry table's uid column shows under in the query,
  // decided once per opening: the plain name when a column has it, else
  // the one qualified with the geometry table's alias.
  virtual std::string sqlQueryNameGEOUID();
  // The current row's uid (the geometry table's); -1 when there is no row
  // or its value gives no integer.
  int64_t sqlQueryGetGEOUID() const {
    const std::vector<cc::db::DbValue>* row = queryRow();
    const int32_t i = queryMap().index[54 - 49];
    return row && i >= 0 ? uidOf((*row)[size_t(i)]) : -1;
  }
  // A uid value as an integer; -1 when it gives none.
  static int64_t uidOf(const cc::db::DbValue& v) {
    if (v.Type == cc::db::DbType::Integer) return v.Int;
    if (v.Type == cc::db::DbType::Float && v.Float > -9e18 && v.Float < 9e18) return int64_t(v.Float);
    return -1;
  }
  // SHAPETYPE, XMIN and YMIN of the current row (Null when absent).
  const cc::db::DbValue& sqlQueryGetSHAPETYPE() const { return queryValue(53); }
  const cc::db::DbValue& sqlQueryGetXMIN() const { return queryValue(49); }
  const cc::db::DbValue& sqlQueryGetYMIN() const { return queryValue(51); }
  // Adds a stored field for every column of the open query of a type the
  // layer maps; the column named uidName (without regard to case) is the
  // key: hidden, read only and excluded.
  virtual void sqlQueryStructure(const std::string& uidName);
  // The columns of the open query (none when no query is open).
  const std::vector<cc::db::DbColumn>* queryColumns() const {
    if (query_ == QuerySource::Cursor) return walk_ ? &walk_->Columns() : nullptr;
    if (query_ == QuerySource::FieldRow) return &fieldRow_.Columns;
    return nullptr;
  }
  // Makes the query stand on a uid's row: false when it stands there
  // already, true when it moved there (to the walk's row, to the row read
  // for the uid last, or to the row read now; the query is at its end
  // when there is no such row): values bound to its columns are bound
  // again then.
  bool macroFetchRecord(int32_t uid);
  // The current row of the query as a shape (none when it yields none):
  // points from XMIN and YMIN, other types from the geometry record.
  TGIS_Shape* readShape();

  int32_t uidLastOrError() override;
  std::string reservationTable() const override { return cmds_.getTableGeometry(); }
  void dropPlaceholder(int32_t uid) override;
  // The walk: the joined rows whose box meets the cursor's window, of the
  // query what the database can apply, in uid order; in pages of uids
  // where the engine knows LIMIT.
  void walkPrepare() override;
  bool walkWithoutQuery() override;
  bool walkQuerySent() const override;
  // The cursor's filter for the database with _query.
  TGIS_SqlPushDown cursorFilterOf(const std::string& _query, const std::vector<int32_t>& _edited) const;
  bool columnNameWritable(const std::string& column) const override {
    return IsPlainSqlColumn(column, cmds_.Engine());
  }
  WalkPage walkPage(int64_t afterUid) const override;
  // On PostgreSQL and SQLite, a walk with no filter for the database and
  // no transaction open, over a layer larger than a page whose two tables
  // are keyed by the uid, reads the rest of the two tables on two
  // connections of its own and joins them here (the ordered join of the
  // pages costs the engine about three times a plain read of the tables).
  // PostgreSQL reads each table in the order its rows lie; SQLite in uid
  // order, each table on a thread of its own, and only with a rollback
  // journal (there no one commits while the streams read, so both tables
  // are read as of one moment; with a write-ahead log each connection
  // would read its own moment) and not on a database in memory. Each
  // table's rows must come in rising uids with none left out (a uid not
  // one above the one before is checked with the database): from the
  // first that does not, the walk reads on in pages from the last uid it
  // gave, so it gives what the pages give. Any statement that writes on
  // the layer's connection (a save, a DROP) first stops them, and the walk
  // reads on in pages; another connection's write (SQLite) or DROP or
  // ALTER of the tables (PostgreSQL) waits for the walk's end or Dormant,
  // as a page left open does on SQLite. On SQLite a walk the database
  // filters reads its rest by its own statement on one connection beside,
  // on the same terms (walkStreamBeside).
  std::unique_ptr<cc::db::DbRows> walkStreams(int64_t afterUid) override;
  bool walkStreamsFellBack(const cc::db::DbRows& streams) const override;
  void walkPageOpened() override;
  // Points from XMIN and YMIN, other types from the geometry record.
  TGIS_Shape* decodeRows(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>* const* rows,
                         size_t count) override;
  TGIS_Variant rowValue(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>& row,
                        int32_t i) const override;
  // The joined rows of the uids, in uid order.
  cc::db::DbResult windowRows(int64_t from, int64_t to) override;
  std::string rowKeyColumn() const override { return cmds_.getCmd(54); }
  // The window and the row read for a uid; the walk's page stays (a walk
  // reads on past a save).
  void dropReadCaches() override;

private:
  TGIS_SqlCommandList cmds_;
  // Declared widths of the feature table's text columns (upper-cased
  // names); a text is cut to its column's width when written.
  std::map<std::string, int32_t> columnWidths_;
  int32_t columnWidth(const std::string& name) const;
  // Feature columns of the engine's own BOOLEAN type (upper-cased names):
  // they take 1 or 0, the schema's LOGICAL columns Y or N.
  std::set<std::string> booleanColumns_;

  // The cursor's filter for the database (walkPrepare): its extent and
  // what can be given of its query, with the uids of the shapes edited in
  // memory.
  std::string cursorFilter_;
  std::vector<cc::db::DbValue> cursorParams_;
  std::set<std::string> numericColumns_;  // upper-cased names of number columns
  std::set<std::string> plainTextColumns_;  // PostgreSQL: upper-cased names of text and varchar columns
  std::set<std::string> memoColumns_;     // upper-cased names of text columns without a width
  // Positions of the walk's columns in its page.
  ColumnMap cursorColumns_;
  // The shape of a row whose columns are at m.
  TGIS_Shape* readShapeOf(const ColumnMap& m, const std::vector<cc::db::DbValue>& row);
  // The reusable shape of the type re-created over a geometry record.
  TGIS_Shape* geometryOf(const cc::db::DbValue& g, int32_t uid, TGIS_ShapeType type);
  // The one row read for a uid (fieldRowUid_; -1 when it holds none: the
  // field list's query has columns only), with its columns: the uid's row
  // of GetShape's window.
  cc::db::DbResult fieldRow_;
  int32_t fieldRowUid_ = -1;
  ColumnMap fieldColumns_;
  // Which of the two the query stands on.
  enum class QuerySource : uint8_t { None, Cursor, FieldRow };
  QuerySource query_ = QuerySource::None;
  int32_t uidColumnMode_ = -1;  // -1 not decided, 0 plain name, 1 qualified
  // Column of a name in the query (without regard to case); -1 when none.
  int32_t queryColumnIndex(const std::string& name) const;
  const std::vector<cc::db::DbValue>* queryRow() const {
    const std::vector<cc::db::DbValue>* row = nullptr;
    if (query_ == QuerySource::Cursor) {
      row = walkRow();
    } else if (query_ == QuerySource::FieldRow) {
      if (!fieldRow_.Rows.empty()) row = &fieldRow_.Rows[0];
    }
    return row && !row->empty() ? row : nullptr;
  }
  const ColumnMap& queryMap() const {
    static const ColumnMap none;
    return query_ == QuerySource::Cursor ? cursorColumns_ : query_ == QuerySource::FieldRow ? fieldColumns_ : none;
  }
  const cc::db::DbValue& queryValue(int32_t cmd) const {
    static const cc::db::DbValue null;
    const std::vector<cc::db::DbValue>* row = queryRow();
    const int32_t i = queryMap().index[size_t(cmd - 49)];
    return row && i >= 0 ? (*row)[size_t(i)] : null;
  }
  std::unique_ptr<Writer> writer_;
  bool importedBeside_ = false;
  // The spatial index (SQLite): whether the layer has it (looked up at
  // open), whether the table being made gets it only after its rows (an
  // import), and the walk's uids from it (rising; rtreeWalk_ false: the
  // walk reads the table) with the search that gave them.
  bool rtree_ = false, rtreeLater_ = false, rtreeWalk_ = false;
  std::vector<int64_t> rtreeUids_;
  // What the database had seen when the uids were read: the writes of
  // this process's SQL layers, SQLite's count of other connections'
  // commits and of the rows changed through the layer's connection (also
  // an application's, lent to the layer). Once any moves, the uids may
  // miss a shape moved or added into the window, and the walk's later
  // pages read the table instead.
  uint64_t rtreeWrites_ = 0;
  int64_t rtreeDataVersion_ = -1;
  bool rtreeCurrent() const;
  CursorStatement rtreeSearch_;
  bool sqliteSession() const;
  TGIS_SqliteRTreeNames rtreeNames() const;
  void rtreeCreate();
  // Reads the uids of the boxes meeting the cursor's window from the index,
  // where that is the faster way (rtreeWalk_).
  void rtreePrepare(const std::vector<int32_t>& edited);
  struct TableCursor {
    enum class Mode : uint8_t { Closed, Append, Write, Read } mode = Mode::Closed;
    std::string table, uidName;
    int32_t uid = 0;
    std::vector<std::pair<std::string, cc::db::DbValue>> pending;
    cc::db::DbResult rows;
    size_t row = 0;
  };
  TableCursor tables_[2];
  TableCursor& tableCursor(int32_t _table);
  const TableCursor& tableCursor(int32_t _table) const;
  int32_t lastUid_ = -1;  // the last uid a run of writes gave (-1: none)

  // Makes the query stand on the uid's row of GetShape's window (read
  // around the uid first when it does not hold it; any write of the
  // layer's drops it); the query is at its end when there is no such row.
  void readWindowRow(int32_t uid);
};

// The layer over an ADO connection string (the ADO parameter) and over a
// dbExpress driver (DriverName and its parameters): the same layer over
// the one back-end interface (GisSqlBackEnd.h), each class fixing which of
// its two implementations it connects through.
class TGIS_LayerSqlAdo : public TGIS_LayerSqlAdoOf<TGIS_LayerSqlAbstract> {
public:
  // A connection file that does not exist yet (and parameters that name no
  // layer) is made first: a SQLite database "Layers.sqlite" beside it, and
  // the file naming it, the layer (the layer's name or the file's, made a
  // valid SQL name) and the SQLITE dialect. Then the layer is built or
  // imported as always.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;
};

class TGIS_LayerSqlDbx : public TGIS_LayerSqlDbxOf<TGIS_LayerSqlAbstract> {};

// Registers the layer for ".kvzls" connection files whose Storage is
// Native (or empty, without a legacy OpenGIS key).
void GisRegisterLayerSql();
