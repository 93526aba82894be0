// The statements of the simple-features SQL layer: 83 commands expanded
// once per layer against its connection parameters and its engine's
// dialect, the builders of its parametrized statements, and the normalized
// geometry encoding (rows of up to 16 coordinate pairs per shape element).
//
// Tables of one database: the metadata table GEOMETRY_COLUMNS (one row per
// layer: feature table, key column, geometry table, storage, geometry type,
// coordinate dimension, points per row, spatial reference id), the spatial
// reference table (SPATIAL_REFERENCE_SYSTEMS, or SPATIAL_REFERENCE_SYS for
// the "2" storages), and per layer a geometry table T (GID, bounding box,
// WKB_GEOMETRY; or GID, ESEQ, ETYPE, SEQ, X1, Y1 .. X16, Y16) and a
// feature table T_FEA (GID and one column per attribute). Every name is a
// dialect token, so a connection file can rename any of them.
//
// Values of the metadata row (catalog, schema and table names) go as
// parameters; names put into SQL text unquoted must pass IsSafeSqlName.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisFormat.h"
#include "engine/core/GisIniFiles.h"
#include "engine/vector/GisShape.h"
#include "platform/dataaccess/DbSession.h"

class TGIS_OgisCommandList {
public:
  static constexpr int32_t COMMAND_COUNT = 83;
  // Pairs of coordinates a normalized row holds in tables this layer makes.
  static constexpr int32_t PAIRS_PER_ROW = 16;
  static const char* Template(int32_t _index);

  // The layer's names: key column, geometry table, feature table (from the
  // metadata row), the optional features view, and whether geometry is
  // stored as WKB blobs (else normalized rows).
  std::string KeyColumn;
  std::string GeometryTable;
  std::string FeatureTable;
  std::string Features;
  bool BlobStorage = true;
  // Export names of the layer's fields in order, without deleted or
  // excluded ones (the feature table's statements).
  std::vector<std::string> FieldNames;

  void prepareCommandList(const TGIS_Strings& _params, const std::string& _dialect);
  const std::string& getCmd(int32_t _index) const;
  std::string fill(int32_t _index, std::initializer_list<TGIS_FormatArg> _args) const;
  const std::string& Engine() const { return engine_; }
  bool IsOracle() const { return engine_ == "ORACLE"; }
  bool IsMySql() const { return engine_ == "MYSQL"; }
  // Longest column name (command 54); 16 when that is not a number.
  int32_t MaxNameLength() const;

  // The key column, or the key token (command 68) while none is known.
  std::string Key() const { return KeyColumn.empty() ? getCmd(68) : KeyColumn; }
  // 0: the key column; 1: qualified by the geometry table's alias.
  std::string getCmdGEOUID(int32_t _mode) const;
  std::string getCmdSHAPETYPE() const { return getCmd(62); }
  std::string getCmdXMIN() const { return getCmd(58); }
  std::string getCmdYMIN() const { return getCmd(60); }
  std::string getCmdGEOMETRY() const { return getCmd(69); }
  std::string getCmdSRSTable(bool _short) const { return getCmd(_short ? 57 : 56); }
  std::string getTableMaster() const { return getCmd(55); }
  std::string getTableGeometry() const { return GeometryTable; }
  std::string getTableFeatures() const { return FeatureTable; }
  std::string getViewFeatures() const { return Features.empty() ? FeatureTable : Features; }
  // The feature table's alias in the joined statements (the FEA token).
  const std::string& FeatureAlias() const { return featureAlias_; }

  // The condition that finds a layer's metadata row; an empty catalog or
  // schema matches an empty or NULL column. The texts are quoted here.
  std::string prepareMasterQuery(const std::string& _catalog, const std::string& _schema,
                                 const std::string& _table, bool _prefix) const;
  // The same with a '?' mark for each text, whose values are appended to
  // _params in order: what the layer runs (a name of any script, quotes
  // included, goes as a value, never into the statement's text).
  std::string prepareMasterQuery(const std::string& _catalog, const std::string& _schema,
                                 const std::string& _table, bool _prefix,
                                 std::vector<cc::db::DbValue>& _params) const;
  // Template 35 (the metadata row) with a '?' mark for each of its texts,
  // catalog, schema, feature table, key column, catalog, schema, geometry
  // table, in that order; the numbers stay in the text.
  std::string prepareMasterInsert(int32_t _storage, int32_t _type, int32_t _maxPpr) const;
  std::string prepareFilterUid(int32_t _uid) const;
  std::string prepareSelectCommand(const std::string& _table, const std::string& _filter) const;
  // Parametrized INSERT and UPDATE (":NAME" parameters).
  std::string prepareAppendCommand(const std::string& _table) const;
  std::string prepareUpdateCommand(const std::string& _table, const std::string& _keyName) const;

private:
  std::vector<std::string> cmd_;
  std::string engine_;
  std::string featureAlias_ = "FEA";
};

// One normalized geometry row: element number, kind, row number within
// the element and up to 16 pairs.
struct TGIS_OgisNormalizedRow {
  int32_t Eseq = 0;
  int32_t Etype = 0;
  int32_t Seq = 0;
  std::vector<TGIS_Point> Points;
};

// The OpenGIS code of a shape type (1 point, 7 multipoint, 9 arc, 11
// polygon, 0 other) and the shape type of a code read back.
int32_t GisOgisTypeCode(TGIS_ShapeType _type);
TGIS_ShapeType GisOgisShapeType(int64_t _code);
// The element kind of normalized rows: 1 point or multipoint, 2 arc, 3
// polygon, 0 other.
int32_t GisOgisElementType(TGIS_ShapeType _type);

// The rows of a shape: every element (part) starts a row with SEQ 1; a
// row holds up to 16 points. A shape without points gives no row.
std::vector<TGIS_OgisNormalizedRow> GisOgisEncodeNormalized(const TGIS_Shape& _shape);
// A shape from the rows of one uid (ordered by ESEQ, SEQ). Kind 1 with
// more than one point or element is a multipoint (the writer stores both
// as kind 1). Null when the rows hold no point or an unknown kind.
std::unique_ptr<TGIS_Shape> GisOgisDecodeNormalized(const std::vector<TGIS_OgisNormalizedRow>& _rows);
