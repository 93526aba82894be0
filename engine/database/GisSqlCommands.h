// The statements of the own-schema SQL layer: 60 templates, expanded once
// per layer against its connection parameters and its engine's dialect,
// then filled at each use, and the builders of its parametrized and literal
// INSERT and UPDATE statements.
//
// Tables of one database: the master table (one row per layer: NAME,
// extent, SHAPETYPE), per layer a geometry table <layer>_GEO (UID, extent,
// SHAPETYPE, GEOMETRY) and a feature table <layer>_FEA (UID and one column
// per attribute field); every name is a dialect token.
//
// Values that the templates put between single quotes (layer names) go
// through SqlText, which doubles the quotes inside; names put into SQL text
// unquoted (layer, table and column names) must pass IsSafeSqlName, and
// Check raises for one that does not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/GisFormat.h"
#include "engine/core/GisIniFiles.h"

class TGIS_SqlCommandList {
public:
  static constexpr int32_t COMMAND_COUNT = 60;
  // The template of an entry as stored, before expansion.
  static const char* Template(int32_t _index);

  // Name of the layer (the Layer parameter) and the optional view of its
  // features (the Features parameter).
  std::string LayerName;
  std::string Features;
  // Export names of the layer's fields in order, without deleted or
  // excluded ones; Excluded names fields left out of a literal UPDATE.
  std::vector<std::string> FieldNames;
  std::vector<std::string> Excluded;

  // Expands every template against the NAME=VALUE lines of the connection
  // parameters followed by those of the dialect (a parameter wins).
  void prepareCommandList(const TGIS_Strings& _params, const std::string& _dialect);

  // An expanded entry; raises for an index outside 0..59.
  const std::string& getCmd(int32_t _index) const;
  // Entry _index filled with the values, in the order of the template.
  std::string fill(int32_t _index, std::initializer_list<TGIS_FormatArg> _args) const;
  bool IsOracle() const { return oracle_; }
  const std::string& Engine() const { return engine_; }
  // Longest column name (entry 46); 16 when that is not a decimal number.
  int32_t MaxNameLength() const;

  std::string getCmdGEOUID(int32_t _mode) const;
  std::string getCmdSHAPETYPE() const { return getCmd(53); }
  std::string getCmdXMIN() const { return getCmd(49); }
  std::string getCmdYMIN() const { return getCmd(51); }
  std::string getCmdGEOMETRY() const { return getCmd(55); }
  std::string getCmdGEOMETRY_DECODE() const { return getCmd(56); }
  // Name (without the colon) of the parameter the geometry INSERT binds the
  // geometry record to; it need not be the column's name. Empty where the
  // statement binds no such parameter.
  const std::string& getGeometryParam() const { return geometryParam_; }
  std::string getTableMaster() const { return getCmd(47); }
  std::string getTableGeometry() const { return LayerName + "_" + getCmd(58); }
  std::string getTableFeatures() const { return LayerName + "_" + getCmd(59); }
  std::string getViewFeatures() const { return Features.empty() ? getTableFeatures() : Features; }

  std::string prepareSelectCommand(const std::string& _table, const std::string& _filter) const;
  std::string prepareFilterUid(int32_t _uid) const;
  // Parametrized INSERT and UPDATE (":NAME" parameters).
  std::string prepareAppendCommand(const std::string& _table) const;
  std::string prepareUpdateCommand(const std::string& _table, const std::string& _uidName) const;
  // NAME=VALUE list of the literal path, and the literal INSERT and UPDATE
  // made from such a list (values are SQL literals already).
  void prepareParamsCommand(const std::string& _table, TGIS_Strings& _list) const;
  std::string prepareAppendCommandEx(const std::string& _table, const TGIS_Strings& _list) const;
  std::string prepareUpdateCommandEx(const std::string& _table, const TGIS_Strings& _list) const;

private:
  std::vector<std::string> cmd_;
  std::string engine_;
  std::string geometryParam_;
  bool oracle_ = false;
};

// Pieces every SQL layer's command list shares: the entry `_index` of a
// list (GIS_RS_ERR_BADPARAM "command N" when there is none), a template
// filled with arguments (the same error when they do not fit it), and the
// longest name a list's entry allows (16 unless it holds a positive number).
const std::string& GisSqlCommandAt(const std::vector<std::string>& _cmds, int32_t _index);
std::string GisSqlCommandFill(const std::string& _template, int32_t _index,
                              std::initializer_list<TGIS_FormatArg> _args);
int32_t GisSqlCommandNameLength(const std::string& _text);
// An INSERT's column list and its parameter list, each with ",NAME" and
// ",:NAME" for every name appended.
void GisSqlAppendParamColumns(const std::vector<std::string>& _names, std::string& _columns, std::string& _params);
// The lines of a text that are not empty (line breaks LF or CR LF): the
// NAME=VALUE lines of a dialect table, a list of names.
TGIS_Strings GisSqlTextLines(const std::string& _dialect);
// A command list: each of `_count` templates (`_template` of its index)
// expanded against the lines (the first line of a name wins; an undefined
// <#NAME#> becomes NAME). Answers the lines' ENGINE value, upper-cased.
std::string GisSqlExpandCommands(const TGIS_Strings& _lines, int32_t _count,
                                 const std::function<const char*(int32_t)>& _template, std::vector<std::string>& _cmds);

// The text with every single quote doubled, for a value between quotes.
std::string SqlText(const std::string& _text);
// A name that may stand in SQL text unquoted: not empty, made of letters,
// digits, '_', '$', '.' and non-ASCII bytes only (no quotes, brackets,
// semicolons, blanks, control characters, operators or comment marks).
bool IsSafeSqlName(const std::string& _name);
// Whether a column name read from a table can stand unquoted in a statement
// for the engine (an ENGINE value; "" for any): a safe name, one part (no
// '.'), no reserved word, and on PostgreSQL no capital letter (an unquoted
// name is folded to lower case there, so "Name" made by another program
// would not be found).
bool IsPlainSqlColumn(const std::string& _name, const std::string& _engine);
// Raises EGIS_Exception GIS_RS_ERR_BADPARAM ("Layer") for a name that is
// not safe.
void CheckSqlName(const std::string& _name);
