// The statements of the warehouse layer: 104 commands expanded once per
// layer against its connection parameters, its dialect (MSSQL or MSJET)
// and the naming of its metadata columns; the fixed rows the metadata
// tables start with; the type codes the metadata records.
//
// A warehouse is one database: per feature class one table (an integer
// key, the geometry blob, and either four box columns (MSSQL) or a
// spatial-key text column (MSJET), then the attribute columns) and the
// metadata tables GFeatures, FieldLookup, AttributeProperties,
// GeometryProperties, GCoordSystem, GAliasTable, ModificationLog,
// ModifiedTables (and GParameters, GFieldMapping, GADOIndexColumns on
// MSSQL, GSQLOperatorTable on MSJET). Names in brackets are names; texts
// between single quotes are filled through SqlText, so a quote inside a
// name is doubled, never ending the literal.
//
// Access keeps some field properties (coordinate system, extended type,
// spatial-key name, subtype, spatial-key version) on the table's fields
// through its database engine object. No such object exists here: the
// warehouse keeps them in a metadata table of its own, GFieldProperties
// (FeatureName, FieldName, PropertyName, PropertyType, PropertyValue),
// written for MSJET feature classes with the same names, types and values
// (see GmFieldPropertyRows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/GisFormat.h"
#include "engine/core/GisIniFiles.h"
#include "engine/vector/GisShape.h"

class TGIS_GmCommandList {
public:
  static constexpr int32_t COMMAND_COUNT = 104;
  // The coordinate system every geometry column of a new class names.
  static constexpr const char* CSGUID = "{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}";
  static const std::string& Template(int32_t _index);

  // Expands every template against the parameter lines followed by the
  // dialect lines (the first line of a name wins; an unknown name stands
  // for itself).
  void prepareCommandList(const TGIS_Strings& _params, const TGIS_Strings& _dialect);
  const std::string& getCmd(int32_t _index) const;
  bool Prepared() const { return !cmd_.empty(); }
  // The command formatted with the arguments ('%s', '%d' ...).
  std::string fill(int32_t _index, std::initializer_list<TGIS_FormatArg> _args) const;
  // The longest column name (command 74); 16 when it is not a number.
  int32_t MaxNameLength() const;

private:
  std::vector<std::string> cmd_;
};

// Dialect lines of a dialect table text (CR LF separated).
TGIS_Strings GisGmDialectLines(const std::string& _table);
// The alias lines of a metadata naming: current ("Table=FeatureName") or
// the old Access naming (nine lines).
TGIS_Strings GisGmNamingLines(bool _current);
// In a dialect list: the line of the name set to value, removed when the
// value equals the name, appended when missing and different.
void GisGmUpdateDialectList(TGIS_Strings& _list, const std::string& _name, const std::string& _value);

// GeometryType of a class by its shape type: point 10, multipoint 3, arc
// 1, polygon 2, other 2.
int32_t GisGmGeometryType(TGIS_ShapeType _type);
// Metadata of an attribute of a field type: FieldType, FieldFormat and
// FieldPrecision.
struct TGIS_GmFieldMeta {
  int32_t Type = 10;
  std::string Format;
  int32_t Precision = 0;
};
TGIS_GmFieldMeta GisGmFieldMeta(TGIS_FieldType _type, int32_t _decimal);

// The fixed rows: (table, column list, VALUES text) in the order they are
// written, for MSSQL or MSJET.
struct TGIS_GmFixedRow {
  std::string Table, Columns, Values;
};
std::vector<TGIS_GmFixedRow> GisGmAliasRows(bool _mssql);
std::vector<TGIS_GmFixedRow> GisGmParameterRows();
std::vector<TGIS_GmFixedRow> GisGmOperatorRows();

// The Access field properties of an MSJET feature class, as rows of the
// warehouse's GFieldProperties table: field, property name, property type
// (10 text, 3 integer) and value.
struct TGIS_GmFieldProperty {
  std::string Field, Name;
  int32_t Type;
  std::string Value;
};
std::vector<TGIS_GmFieldProperty> GmFieldPropertyRows(const std::string& _geometry,
                                                      const std::string& _spatialKey, int32_t _geometryType);
// The table that keeps them, and its rows' INSERT (literals quoted).
std::string GmFieldPropertiesCreate();
std::string GmFieldPropertyInsert(const std::string& _table, const TGIS_GmFieldProperty& _p);
