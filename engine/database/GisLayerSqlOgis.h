// The simple-features SQL layer: a vector layer whose shapes live in a
// database laid out after the OpenGIS simple features for SQL: a metadata
// table GEOMETRY_COLUMNS names, for each layer, its geometry table, its
// feature table (joined by an integer key column that carries the shape
// uid), how the geometry is stored, its geometry type and coordinate
// dimension; a spatial reference table; the geometry as one WKB blob per
// shape (with its bounding box in four columns) or as normalized rows of up
// to 16 coordinate pairs (GisLayerSqlOgisCommands.h has the tables and the
// statements).
//
// The connection comes from the layer's ".kvzls" file (or an embedded
// parameter text): Storage= OpenGisBlob, OpenGisBlob2, OpenGisNormalized
// or OpenGisNormalized2 (or, without Storage, the older OpenGIS=1 for blobs
// and another value for normalized rows), Layer= table[;schema[;catalog]],
// Dialect= the engine, and ADO= a connection string or DriverName= a
// dbExpress-like driver with its parameters. Any other line renames a
// statement token.
//
// Reading: the database selects the blob rows whose box meets the
// cursor's extent; the vector layer applies the expression and merges its
// in-memory edits. A row that yields no shape (the placeholder of a
// reserved uid, a WKB that does not decode) is passed over and the walk
// goes on. Writing: SaveData writes the edits in one transaction; a failure
// rolls it back and keeps the edits and the modified mark. ImportLayer
// replaces the layer's tables in one transaction on engines that roll DDL
// back (SQLite, PostgreSQL). New uids are reserved with a placeholder row;
// on a clash with another writer the next uid is tried.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSqlOgisCommands.h"
#include "engine/database/GisLayerSqlFamily.h"
#include "engine/database/GisSqlBackEnd.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/vector/GisLayerVector.h"

class TGIS_LayerSqlOgisAbstract : public TGIS_LayerSqlFamily {
public:
  TGIS_LayerSqlOgisAbstract();
  ~TGIS_LayerSqlOgisAbstract() override;

  void setUp() override;
  // Creates the metadata tables when missing, then the layer's geometry
  // and feature tables (dropping old ones) and its metadata row. The ADO
  // form of a connection file that does not exist yet is written first
  // (blob storage in a SQLite file "Layers.sqlite" beside it).
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;
  // GetNewUid: a new uid secured by a placeholder row in the geometry
  // table: MAX + 1, and on a clash the next one after a pause of 0 to 9
  // ms, 999 tries at most; -1 when read only.
  void SaveData() override;

  const TGIS_OgisCommandList& Commands() const { return cmds_; }
  void ReStructure();

  // Storage and names the parameters give (after parseConfigLayerName).
  bool BlobStorage() const { return cmds_.BlobStorage; }
  bool ShortReferenceTable() const { return shortSrs_; }
  const std::string& TableName() const { return tableName_; }
  const std::string& SchemaName() const { return schema_; }
  const std::string& CatalogName() const { return catalog_; }
  int32_t PointsPerRow() const { return pointsPerRow_; }

  // Splits the Layer parameter and reads the storage keys; raises
  // GIS_RS_ERR_BADPARAM ("Layer") when the table name is missing.
  void parseConfigLayerName();
  void macroConnect();
  void macroMasterCreate();
  void macroMasterUpdate(TGIS_ShapeType _type);
  void macroTableCreate(TGIS_ShapeType _type);
  void macroTableDrop();
  void macroTableAlter();
  void macroQueryStructure();
  void macroShapeDelete(int32_t _uid);
  int32_t macroUidReserve() override;
  // The condition the last cursor gave the database ('?' marks); empty
  // when it read every row.
  const std::string& CursorFilter() const { return cursorFilter_; }
  // Whether a walk over normalized rows on SQLite or PostgreSQL may read
  // its pages lean (walkReadPage); off: by the page's statement alone.
  bool CursorLeanPages = true;
  // Pages the last walk read lean.
  int64_t CursorLeanPagesRead() const { return leanPagesRead_; }
  // Whether a walk over normalized rows on SQLite may read its later lean
  // pages in the geometry table's stored order (readRowOrder); off: always
  // through the key's index.
  bool CursorRowOrder = true;
  // Pages the last walk read in stored order (and kept).
  int64_t CursorRowOrderPagesRead() const { return rowOrderPagesRead_; }
  // Rows read lean, kept from page to page with their values' room.
  using LeanRows = std::vector<std::vector<cc::db::DbValue>>;
  // Whether a blob row's 2-D point of little-endian WKB is read straight
  // into the walk's point; off: every WKB through the WKB reader.
  bool CursorWkbPoints = true;
  // Whether a normalized shape of one row of kind 1 holding one pair is
  // read straight into the walk's point; off: every shape through the
  // rows' decoder.
  bool CursorRowPoints = true;

protected:
  // The blob rows whose box meets the cursor's window, or the normalized
  // rows in the reader's order; in pages of uids where the engine knows
  // LIMIT (both tables bounded by the uid), else read whole.
  void walkPrepare() override;
  bool walkWithoutQuery() override;
  bool walkQuerySent() const override;
  // The cursor's filter for the database with _query.
  TGIS_SqlPushDown cursorFilterOf(const std::string& _query, const std::vector<int32_t>& _edited) const;
  bool columnNameWritable(const std::string& column) const override {
    return IsPlainSqlColumn(column, cmds_.Engine());
  }
  WalkPage walkPage(int64_t afterUid) const override;
  // Normalized rows on SQLite and PostgreSQL: a page whose rows each hold one pair (most
  // rows of points; reading the fifteen Null pairs of every row costs
  // more than the rest of the page) is read by the same statement without
  // the later pairs; none (the page's statement reads it) where a row of
  // the page holds more (the lean read stops at that row) or the page's
  // values pass the bound a page is read ahead to, and for the rest of the
  // walk where such a row is among a page's first kLeanMarkedShare, where
  // a second page has one, or where the tables are not as the layer makes
  // them.
  std::unique_ptr<cc::db::DbRows> walkReadPage(const WalkPage& page) override;
  // On PostgreSQL the page after one read lean is asked for early as it
  // will be read (lean), not by its statement.
  void walkPrefetch(const WalkPage& next) override;
  cc::db::DbResult windowRows(int64_t from, int64_t to) override;
  std::string rowKeyColumn() const override { return cmds_.Key(); }
  // Normalized storage: a shape stands in the rows of its uid.
  bool shapeSpansRows() const override { return !cmds_.BlobStorage; }
  TGIS_Shape* decodeRows(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>* const* rows,
                         size_t count) override;
  TGIS_Variant rowValue(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>& row,
                        int32_t i) const override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;

  // MAX of the key column; the error of the query propagates.
  int32_t uidLastOrError() override;
  std::string reservationTable() const override { return cmds_.getTableGeometry(); }
  void dropPlaceholder(int32_t uid) override;

private:
  struct Writer;
  void readParams();
  void lookupMaster();
  void checkNames() const;
  cc::db::DbResult masterRow();
  void macroShapeUpdate(TGIS_Shape* shape);
  // Normalized storage: the extent of the shapes a walk of every row
  // would read, as one aggregate the database computes over the same
  // joined rows; the empty world (the walk then decides) where the rows
  // hold anything the reader takes otherwise than the aggregate would.
  TGIS_Extent normalizedExtent();
  // SQLite: whether the engine joins the features by their rows' number
  // (an INTEGER PRIMARY KEY) in a statement of this FROM part.
  bool joinsByRowNumber(const std::string& from);
  // SQLite: the extent of the rows of one pair that the FROM part joins
  // (none: no such row with a pair), read row by row, and the count of
  // rows of more pairs (left out); false where a row is not as the walk
  // reads it the same way.
  // Reads may go to a connection of their own beside s (SQLite, no
  // transaction held), and that connection opened (none where they may
  // not or it cannot be opened).
  bool readsBeside(cc::db::DbSession* s) const;
  std::unique_ptr<cc::db::DbSession> openBeside(cc::db::DbSession* s) const;
  // alone (where not empty) is the FROM part of the geometry table by
  // itself, where the features are a table keyed by their rows' number:
  // read alone where those numbers run without a gap and every row's key
  // lies among them (each row then joins one feature).
  bool onePairRowsExtent(const std::string& from, const std::string& alone, const std::string& key,
                         const std::string& etype, const std::string& x1, const std::string& y1,
                         const std::string& x2, TGIS_Extent& extent, int64_t& more);
  // The same, of the geometry table alone where every row of it joins one
  // feature (false where that is not known: the join decides).
  bool onePairRowsAlone(cc::db::DbSession& side, const std::string& columns, const std::string& alone,
                        TGIS_Extent& extent, int64_t& more);
  // onePairRowsExtent's rows (key, kind, X1, Y1, X2) gathered.
  static bool onePairRowsOf(std::unique_ptr<cc::db::DbRows> rows, TGIS_Extent& extent, int64_t& more);
  // Whether the feature and the geometry table (PostgreSQL) each have an
  // index led by the key column; false where the catalog cannot tell.
  bool keysIndexed();
  // The server's settings the extent's statement is planned under (none but
  // on PostgreSQL); keysMerge: the features are their table and both
  // tables' keys are indexed (keysIndexed).
  static std::vector<std::pair<std::string, std::string>> extentSettings(bool postgres, bool keysMerge);
  void writeGeometry(int32_t uid, const TGIS_Shape& shape, bool fresh);

  TGIS_OgisCommandList cmds_;
  // The columns of the walk's statement, read once a walk for the lean
  // pages (empty: not read yet); whether the lean pages are refused for
  // this walk (a table they cannot read, a row they cannot vouch for).
  std::vector<cc::db::DbColumn> leanColumns_;
  bool leanRefused_ = false;
  static constexpr size_t kLeanMarkedShare = 8;
  static constexpr int32_t kLeanSpentPages = 2;
  int32_t leanSpent_ = 0;  // lean reads of the walk given up for the statement
  static constexpr int64_t kLeanReserveRows = 100000;
  int64_t leanPagesRead_ = 0;
  // The memory lean pages are read into, two pages' (the page before is
  // let go only once the next is read); kept between pages only while
  // small.
  std::shared_ptr<LeanRows> leanValues_[2];
  std::pair<size_t, size_t> leanShape_[2];  // the lean and whole widths of their rows
  // The lean statement's text before the page's tables (after "FROM "),
  // and whether the last page on PostgreSQL was read lean.
  std::string leanSelect_;
  // The same values as arguments of the session's fold (SQLite, normalized
  // rows; empty where the view's columns cannot be named one by one).
  std::string leanFoldArgs_;
  bool leanFoldSorted_ = false;  // the engine sorted a page's rows: this walk reads them one at a time
  bool leanLastPg_ = false;
  bool shortSrs_ = false;
  std::string layerParam_, tableName_, schema_, catalog_;
  int32_t pointsPerRow_ = 0;
  // Where decodeRows finds its columns in the rows' columns (found once
  // for a statement's columns, checked by their count and names).
  struct RowLayout {
    size_t count = 0;
    int32_t ppr = 0;  // the points per row it was found for
    int32_t key = -1, wkb = -1, x1 = -1, pairs = 0, eseq = -1, etype = -1, seq = -1;
    // The columns it was last given (rowColumnsSerial and their place).
    uint64_t serial = 0;
    const void* at = nullptr;
  };
  mutable RowLayout layout_;
  std::vector<TGIS_OgisNormalizedRow> normalizedRows_;  // decodeRows' lists, reused
  const RowLayout& rowLayout(const std::vector<cc::db::DbColumn>& columns) const;
  RowLayout findLayout(const std::vector<cc::db::DbColumn>& columns) const;
  // The point of a normalized shape of one row (columns of the row's
  // layout) in the reusable point, as the rows' decoder would give it;
  // none for any other row.
  TGIS_Shape* rowPoint(const std::vector<cc::db::DbValue>& row, int32_t etype, int32_t x1, int32_t pairs, int32_t uid);
  // A lean page's rows of width values read by leanSelect_ (the view's
  // features columns first, as in full, the page statement's columns); a
  // normalized row whose mark column is not Null ends the read (-1: blob
  // rows, none marked). None: the page's statement reads the page.
  // failed: where given, set instead of refusing the lean pages when the
  // statement fails (the caller reads the page again elsewhere).
  // accept, where given, sees the rows read before they are handed out:
  // false drops them (none, the lean pages not refused; *rejected set).
  using LeanAccept = std::function<bool(const LeanRows& rows, size_t count)>;
  std::unique_ptr<cc::db::DbRows> readLeanPage(const WalkPage& page, cc::db::DbSession* s,
                                               const std::vector<cc::db::DbColumn>& full, size_t features,
                                               size_t width, int32_t mark, bool* failed,
                                               const LeanAccept& accept = {}, bool* rejected = nullptr);
  // readLeanPage on the connection beside the layer's (leanSide_) where it
  // may read, else on s.
  std::unique_ptr<cc::db::DbRows> readLean(const WalkPage& page, cc::db::DbSession* s,
                                           const std::vector<cc::db::DbColumn>& full, size_t features, size_t width,
                                           int32_t mark);
  // SQLite: the connection beside the layer's the walk's later lean pages
  // are read on (opened at the second, let go at the next walk), and
  // whether the walk reads on without it.
  std::unique_ptr<cc::db::DbSession> leanSide_;
  bool leanSideRefused_ = false;
  // SQLite, on leanSide_: the page's rows read in the geometry table's
  // stored order (its rows' numbers, each joined to its feature), kept
  // only where the same read transaction shows them to be the rows the
  // page's statement gives in the same order (their keys strictly rising,
  // each above the page's start, and the key's index counting no other row
  // among the uids the page completes); none where they are not (the
  // page is then read by the key, and so is the rest of the walk), or
  // where the engine would not read the statement that way. stands: the
  // answer is the lean read's (rows, or none where that read gives the
  // page to its statement); else the page is to be read by the key.
  std::unique_ptr<cc::db::DbRows> readRowOrder(const WalkPage& page, const std::vector<cc::db::DbColumn>& full,
                                               size_t features, size_t width, int32_t mark, bool& stands);
  bool rowOrderRefused_ = false;
  int32_t rowOrderPlanned_ = 0;  // 1: the engine reads the statements as meant; -1: it does not; 0: not asked
  int64_t rowOrderPagesRead_ = 0;

  // Columns of the feature table of a real boolean type and of no width
  // (memo), as the last structure read found them.
  std::vector<std::string> booleanColumns_, memoColumns_;
  std::set<std::string> numericColumns_;  // upper-cased names of number columns
  std::set<std::string> plainTextColumns_;  // PostgreSQL: upper-cased names of text and varchar columns
  // The qualified column a name of a query stands for (no name when none):
  // GIS_UID the key column, a stored number or text field its column.
  TGIS_SqlColumn queryColumn(const std::string& name) const;
  std::string cursorFilter_;
  std::vector<cc::db::DbValue> cursorParams_;
  // The value of a field as its column takes it.
  cc::db::DbValue columnValue(const TGIS_FieldInfo& f, const TGIS_Variant& v) const;
  std::unique_ptr<Writer> writer_;
};

// The layer over an ADO-like connection string (the ADO parameter) and
// over a dbExpress-like driver (DriverName and its parameters).
class TGIS_LayerSqlOgisAdo : public TGIS_LayerSqlAdoOf<TGIS_LayerSqlOgisAbstract> {};
class TGIS_LayerSqlOgisDbx : public TGIS_LayerSqlDbxOf<TGIS_LayerSqlOgisAbstract> {};

// True for connection parameters of this layer: Storage OpenGisBlob[2] or
// OpenGisNormalized[2] (any case), or no Storage and OpenGIS 1 or 2.
bool GisIsOgisSqlParams(const TGIS_Strings& _params);
// Makes the ".kvzls" entry of the layer registry (when registered) create
// this layer for connection files of these storages; other files go on to
// the entry's own layer. Call after the entry is registered.
void GisRegisterLayerSqlOgis();
