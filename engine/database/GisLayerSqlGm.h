// The warehouse layer: one feature class of a warehouse database (the
// dialects MSSQL and MSJET), its shapes stored as GDO geometry blobs in a
// table of their own (key, blob, and box columns on MSSQL or a spatial-key
// column on MSJET, then the attributes), described by the metadata tables
// of GisLayerSqlGmCommands.h.
//
// The connection comes from the layer's ".kvzls" file: Storage=Geomedia
// (or, without Storage, OpenGIS=3), Layer= the feature table, Dialect=
// MSSQL or MSJET, Version=Old for the old Access naming of the metadata
// columns, and ADO= a connection string or DriverName= a dbExpress-like
// driver with its parameters. Any other line renames a statement token.
// On SQLite and PostgreSQL the type words the two dialects use that the
// engine lacks are mapped to its own (GisGmEngineLines), and on PostgreSQL
// names in brackets become quoted names in lower case (what an unquoted
// name folds to).
//
// Reading: on MSSQL the database selects the rows whose box meets the
// cursor's extent, on MSJET every row comes; the vector layer applies the
// expression and merges its in-memory edits. A row that yields no shape
// (a reserved uid, a blob that does not decode) is passed over.
// Writing: SaveData writes the edits in one transaction; a failure rolls
// it back and keeps the edits and the modified mark. ImportLayer replaces
// the feature class in one transaction. New uids are reserved with an
// empty row; on a clash with another writer the next uid is tried.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSqlGmCommands.h"
#include "engine/database/GisLayerSqlFamily.h"
#include "engine/database/GisSqlBackEnd.h"
#include "engine/vector/GisLayerVector.h"

// Type words of the engine under a warehouse that the two dialects name
// otherwise (placed before the dialect's own lines).
TGIS_Strings GisGmEngineLines(cc::db::DbDriver _driver);
// A statement as PostgreSQL takes it: [Name] becomes "name" (outside
// literals).
std::string GisGmPostgresSql(const std::string& _sql);

class TGIS_LayerSqlGmAbstract : public TGIS_LayerSqlFamily {
public:
  TGIS_LayerSqlGmAbstract();
  ~TGIS_LayerSqlGmAbstract() override;

  void setUp() override;
  // Creates the metadata tables when missing, then the feature class
  // (dropping an old one). For a connection file that does not exist yet
  // the ADO form is written first: a SQLite file "Layers.mdb" beside it in
  // the MSJET dialect.
  void Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) override;
  void ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                   const std::string& scope, bool clip) override;
  void SaveData() override;

  const std::string& getCmd(int32_t _index) const { return cmds_.getCmd(_index); }
  // One template expanded through the dialect list alone.
  std::string prepareCommand(const std::string& _template) const;
  void prepareCommandList();
  const TGIS_Strings& DialectList() const { return dialectList_; }
  // Sets a token of the dialect list (GisGmUpdateDialectList): the line of
  // the name takes the value, or goes when the value is the name itself.
  void updateDialectList(const std::string& _name, const std::string& _value) {
    GisGmUpdateDialectList(dialectList_, _name, _value);
  }
  void ReStructure() { macroQueryStructure(); }
  // Whether a point's blob (a point, oriented or not) is read straight
  // into the walk's point; off: every blob through the geometry reader.
  bool CursorGdoPoints = true;

  bool IsMSSQL() const { return mssql_; }
  bool IsMSJET() const { return msjet_; }
  bool CurrentNaming() const { return currentNaming_; }
  const std::string& LayerTable() const { return layerTable_; }
  const std::string& FeatureTable() const { return featureTable_; }
  const std::string& KeyColumn() const { return keyColumn_; }
  const std::string& GeometryColumn() const { return geometryColumn_; }
  const std::string& DatabaseFile() const { return databaseFile_; }

  void macroConnect();
  void macroMasterCreate();
  void macroTableCreate(const TGIS_Extent& _extent, TGIS_ShapeType _type);
  void macroTableAlter(TGIS_LayerVector* _layer);
  void macroTableDrop();
  void macroQueryStructure();
  void macroShapeDelete(int32_t _uid);
  int32_t macroUidReserve() override;

protected:
  // On MSSQL the rows whose box meets the cursor's window, else every
  // row; in pages of uids on SQLite and PostgreSQL, else read whole.
  void walkPrepare() override;
  WalkPage walkPage(int64_t afterUid) const override;
  cc::db::DbResult windowRows(int64_t from, int64_t to) override;
  std::string rowKeyColumn() const override { return key(); }
  TGIS_Shape* decodeRows(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>* const* rows,
                         size_t count) override;
  // Booleans and dates as the metadata describes them.
  TGIS_Variant rowValue(const std::vector<cc::db::DbColumn>& columns, const std::vector<cc::db::DbValue>& row,
                        int32_t i) const override;
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override;

  int32_t uidLastOrError() override;
  std::string reservationTable() const override { return layerTable_; }
  void dropPlaceholder(int32_t uid) override;
  // The warehouse's import is one transaction on every engine.
  bool importTransactional() const override { return true; }

private:
  struct Writer;
  void loadDialect(bool _mssqlTable);
  // Opening never makes a database: the SQLite file a connection names
  // must be there (the engine would create an empty one).
  void requireDatabaseFile() const;
  void findDatabaseFile();
  // Runs statements on the engine (PostgreSQL: brackets turned into its
  // quoting).
  int64_t exec(const std::string& _sql, const std::vector<cc::db::DbValue>& _params = {});
  cc::db::DbResult query(const std::string& _sql, const std::vector<cc::db::DbValue>& _params = {});
  bool tryExec(const std::string& _sql);
  // One error scope: work under a savepoint; its error is dropped.
  bool scope(const std::function<void()>& _work);
  int32_t metaTrue() const { return mssql_ ? 1 : -1; }
  std::string key() const { return keyColumn_.empty() ? getCmd(84) : keyColumn_; }
  std::string geometry() const { return geometryColumn_.empty() ? getCmd(85) : geometryColumn_; }
  bool nativeMssql() const;
  // Statement and values of one row of a shape (INSERT or UPDATE).
  void writeRow(int32_t uid, const TGIS_Shape& shape, TGIS_LayerVector* source, const TGIS_Shape* sourceShape,
                bool update);
  cc::db::DbValue columnValue(const TGIS_FieldInfo& f, const TGIS_Variant& v) const;

  TGIS_Strings dialectList_;
  TGIS_GmCommandList cmds_;
  bool mssql_ = false, msjet_ = false, currentNaming_ = true;
  std::string layerTable_, featureTable_, keyColumn_, geometryColumn_, databaseFile_;
  bool postgres_ = false;
  // Names in brackets reach PostgreSQL folded to lower case: a column with
  // capitals, made there by another program, cannot be written.
  bool columnNameWritable(const std::string& column) const override {
    if (!IsSafeSqlName(column)) return false;
    if (postgres_)
      for (char c : column)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
  }
  TGIS_Extent walkBox_;  // the walk's box in the layer's units (whole world: every row)

  // The column name and width of each field as read (by field index): a
  // stored field keeps its column under any new name.
  std::vector<std::string> storedNames_;
  std::vector<int32_t> storedWidths_;
  // Columns the metadata describes as booleans or dates.
  std::set<std::string> booleanColumns_, dateColumns_;
  // What decodeRows and rowValue look for in the rows' columns, found once
  // for a statement's columns (rowColumnsSerial and their place): the key
  // and geometry columns, and how each column's values read.
  enum class ValueKind : uint8_t { Plain, Boolean, Date };
  struct ColumnRoles {
    uint64_t serial = 0;
    const void* at = nullptr;
    size_t count = 0;
    int32_t key = -1, geometry = -1;
    std::vector<ValueKind> kinds;
  };
  mutable ColumnRoles roles_;
  const ColumnRoles& columnRoles(const std::vector<cc::db::DbColumn>& columns) const;
  std::unique_ptr<Writer> writer_;
};

// The layer over an ADO-like connection string and over a dbExpress-like
// driver.
class TGIS_LayerSqlGmAdo : public TGIS_LayerSqlAdoOf<TGIS_LayerSqlGmAbstract> {};
class TGIS_LayerSqlGmDbx : public TGIS_LayerSqlDbxOf<TGIS_LayerSqlGmAbstract> {};

// True for connection parameters of this layer: Storage Geomedia (any
// case), or no Storage and OpenGIS 3.
bool GisIsGmSqlParams(const TGIS_Strings& _params);
// Makes the ".kvzls" entry of the layer registry create this layer for
// such connection files; other files go on to the entry's own layer.
void GisRegisterLayerSqlGm();
