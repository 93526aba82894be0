// The own-schema statement templates and builders.
#include "engine/database/GisSqlCommands.h"

#include <set>
#include <charconv>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"

namespace {

// The templates, index 0 to 59. "<#NAME#>" are dialect tokens; %s, %S and
// %d are filled at each use.
const char* const kTemplates[TGIS_SqlCommandList::COMMAND_COUNT] = {
    /* 0 */ "CREATE TABLE <#kvzGISLayerSQL#> ( <#NAME#> <#VARCHAR#>(64),<#XMIN#> <#DOUBLE#>, "
            "<#XMAX#> <#DOUBLE#>,<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#SHAPETYPE#> <#SMALLINT#>)",
    /* 1 */ "CREATE TABLE %s (<#UID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#>,<#XMIN#> <#DOUBLE#>, "
            "<#XMAX#> <#DOUBLE#>,<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#SHAPETYPE#> "
            "<#SMALLINT#>,<#GEOMETRY#> <#BLOB#>)",
    /* 2 */ "CREATE TABLE %s (<#UID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#>)",
    /* 3 */ "DROP TABLE %s",
    /* 4 */ "CREATE UNIQUE INDEX <#kvzGISLayerSQL#><#_IDX_#><#NAME#> ON <#kvzGISLayerSQL#> (<#NAME#>)",
    /* 5 */ "CREATE UNIQUE <#DESC_IB#> INDEX %s<#_IDX_#><#UID#> ON %s (<#UID#> <#DESC#>)",
    /* 6 */ "CREATE INDEX %s<#_IDX_#><#XMIN#> ON %s (<#XMIN#>)",
    /* 7 */ "CREATE INDEX %s<#_IDX_#><#XMAX#> ON %s (<#XMAX#>)",
    /* 8 */ "CREATE INDEX %s<#_IDX_#><#YMIN#> ON %s (<#YMIN#>)",
    /* 9 */ "CREATE INDEX %s<#_IDX_#><#YMAX#> ON %s (<#YMAX#>)",
    /* 10 */ "INSERT INTO <#kvzGISLayerSQL#> VALUES('%s',%s,%s,%s,%s,%d)",
    /* 11 */ "INSERT INTO <#kvzGISLayerSQL#> VALUES('%s',%s,%s,%s,%s,%d,0)",
    /* 12 */ "UPDATE <#kvzGISLayerSQL#> SET <#XMIN#>=%s,<#XMAX#>=%s,<#YMIN#>=%s,      "
             "<#YMAX#>=%s,<#SHAPETYPE#>=%d WHERE <#NAME#>='%s'",
    /* 13 */ "SELECT * FROM <#kvzGISLayerSQL#> WHERE <#NAME#>='%s'",
    /* 14 */ "SELECT * FROM %s",
    /* 15 */ "SELECT * FROM %s WHERE %s",
    /* 16 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE (<#GEO#>.<#UID#>=%d) AND "
             "(<#GEO#>.<#UID#>=<#FEA#>.<#UID#>)",
    /* 17 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE <#GEO#>.<#UID#>>0 AND  <#XMAX#>>%s AND "
             "<#XMIN#><%s AND  <#YMAX#>>%s AND <#YMIN#><%s AND (<#GEO#>.<#UID#>=<#FEA#>.<#UID#>) "
             "ORDER BY %s",
    /* 18 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE <#GEO#>.<#UID#>>0 AND (%s) AND "
             "<#XMAX#>>%s AND <#XMIN#><%s AND     <#YMAX#>>%s AND <#YMIN#><%s AND "
             "(<#GEO#>.<#UID#>=<#FEA#>.<#UID#>) ORDER BY %s",
    /* 19 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE <#GEO#>.<#UID#>>0 AND   "
             "(<#GEO#>.<#UID#>=<#FEA#>.<#UID#>) ORDER BY %s",
    /* 20 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE <#GEO#>.<#UID#>>0 AND  "
             "(<#GEO#>.<#UID#>=<#FEA#>.<#UID#>) AND (%s) ORDER BY %s",
    /* 21 */ "SELECT <#MAX#>(<#UID#>) <#AS#> <#MAX_UID#> FROM %s",
    /* 22 */ "<#MAX_UID#>",
    /* 23 */ "DELETE FROM %S WHERE <#UID#>=%d",
    /* 24 */ "DELETE FROM <#kvzGISLayerSQL#> WHERE <#NAME#>='%s'",
    /* 25 */ "<#XMIN#>=:<#XMIN#>,<#XMAX#>=:<#XMAX#>,<#YMIN#>=:<#YMIN#>,<#YMAX#>=:<#YMAX#>,"
             "<#SHAPETYPE#>=:<#SHAPETYPE#>,<#GEOMETRY#>=<#:GEOMETRY#> ",
    /* 26 */ "UPDATE %s SET %s WHERE %s=%s",
    /* 27 */ "UPDATE %s SET %s WHERE %s=:%s %s",
    /* 28 */ "<#UID#>",
    /* 29 */ ":<#UID#>",
    /* 30 */ "<#UID#>,<#XMIN#>,<#XMAX#>,<#YMIN#>,<#YMAX#>,<#SHAPETYPE#>,<#GEOMETRY#>",
    /* 31 */ ":<#UID#>,:<#XMIN#>,:<#XMAX#>,:<#YMIN#>,:<#YMAX#>,:<#SHAPETYPE#>,<#:GEOMETRY#>",
    /* 32 */ "INSERT INTO %s ( %s ) VALUES ( %s )",
    /* 33 */ "INSERT INTO %s ( %s ) VALUES ( %s ) %s",
    /* 34 */ "returning <#GEOMETRY#> into :<#GEOMETRY#>",
    /* 35 */ "ALTER TABLE %s <#DROP COLUMN#> %s",
    /* 36 */ "ALTER TABLE %s ADD %s <#VARCHAR#>(%d)",
    /* 37 */ "ALTER TABLE %s <#ALTER#> %s <#VARCHAR_LEN#> <#VARCHAR#>(%d)",
    /* 38 */ "ALTER TABLE %s ADD %s <#DATE#>",
    /* 39 */ "ALTER TABLE %s ADD %s <#LOGICAL#>",
    /* 40 */ "ALTER TABLE %s ADD %s <#INTEGER#>",
    /* 41 */ "ALTER TABLE %s ADD %s <#BIGINT#>",
    /* 42 */ "ALTER TABLE %s ADD %s <#DOUBLE#>",
    /* 43 */ "%s=%d",
    /* 44 */ "(%s>=%d) and (%s<=%d)",
    /* 45 */ "<#NAME#>='%s'",
    /* 46 */ "<#MAX_NAMELENGTH#>",
    /* 47 */ "<#kvzGISLayerSQL#>",
    /* 48 */ "<#NAME#>",
    /* 49 */ "<#XMIN#>",
    /* 50 */ "<#XMAX#>",
    /* 51 */ "<#YMIN#>",
    /* 52 */ "<#YMAX#>",
    /* 53 */ "<#SHAPETYPE#>",
    /* 54 */ "<#UID#>",
    /* 55 */ "<#GEOMETRY#>",
    /* 56 */ "DECODE('%s', 'hex')",
    /* 57 */ "<#UID#>=#13#10<#XMIN#>=#13#10<#XMAX#>=#13#10<#YMIN#>=#13#10<#YMAX#>=#13#10"
             "<#SHAPETYPE#>=#13#10<#GEOMETRY#>=#13#10",
    /* 58 */ "<#GEO#>",
    /* 59 */ "<#FEA#>",
};

// Folds ASCII letters only and passes other bytes through unchanged. It is used on the ENGINE
// value and for the name comparisons in prepareUpdateCommandEx.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

// An index outside 0 to COMMAND_COUNT-1 gives an empty text, whereas getCmd raises for a bad
// index.
const char* TGIS_SqlCommandList::Template(int32_t _index) {
  if (_index < 0 || _index >= COMMAND_COUNT) return "";
  return kTemplates[_index];
}

// Expands every template once and records the engine. The getCmd, fill and prepare methods then
// read the cmd_ entries it fills.
void TGIS_SqlCommandList::prepareCommandList(const TGIS_Strings& _params,
                                             const std::string& _dialect) {
  TGIS_Strings list = _params;
  const TGIS_Strings dialect = GisSqlTextLines(_dialect);
  // The dialect's lines come after the layer's own parameters in the one list the templates are
  // expanded with.
  list.insert(list.end(), dialect.begin(), dialect.end());
  // The lambda indexes kTemplates directly. GisSqlExpandCommands asks only for indexes below the
  // count it is given, which here is COMMAND_COUNT.
  engine_ = GisSqlExpandCommands(list, COMMAND_COUNT, [](int32_t i) { return kTemplates[i]; }, cmd_);
  // The engine name arrives already upper-cased, so ENGINE=oracle also sets oracle_.
  oracle_ = engine_ == "ORACLE";
  // The geometry value of entry 31 is the token <#:GEOMETRY#>: a parameter
  // of that name unless the dialect puts an expression there, in which case
  // the record is bound through entry 34 (":" and the column's name).
  const std::string value = GisTrimBlanks(TemplateProducer("<#:GEOMETRY#>", &list, nullptr));
  geometryParam_.clear();
  // ":GEOM" gives GEOM. A lone ":", or any value not starting with ':', gives the geometry
  // column's name (entry 55) on Oracle and an empty name on other engines.
  if (value.size() > 1 && value[0] == ':') geometryParam_ = value.substr(1);
  else if (oracle_) geometryParam_ = getCmd(55);
}

// Splits on '\n' and drops a '\r' before it, keeping only non-empty lines. "A=1\r\n\r\nB=2" gives
// {"A=1", "B=2"}, and an empty text gives no lines.
TGIS_Strings GisSqlTextLines(const std::string& _dialect) {
  TGIS_Strings lines;
  size_t from = 0;
  // The <= lets the text after the last '\n' form a line. When the text ends in '\n' that last
  // pass yields an empty line, which is dropped.
  while (from <= _dialect.size()) {
    size_t end = _dialect.find('\n', from);
    if (end == std::string::npos) end = _dialect.size();
    std::string line = _dialect.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// Entry i of _cmds is template i expanded with the same lines. A negative count leaves _cmds
// empty. The result is the ENGINE line's value, upper-cased.
std::string GisSqlExpandCommands(const TGIS_Strings& _lines, int32_t _count,
                                 const std::function<const char*(int32_t)>& _template, std::vector<std::string>& _cmds) {
  _cmds.assign(size_t(std::max(_count, int32_t(0))), std::string());
  for (int32_t i = 0; i < _count; ++i) _cmds[size_t(i)] = TemplateProducer(_template(i), &_lines, nullptr);
  return Upper(GisLinesValue(_lines, "ENGINE"));
}

// Each name is added with a leading comma, so both strings must already hold the UID column and
// its parameter. With names {A, B} they grow by ",A,B" and ",:A,:B".
void GisSqlAppendParamColumns(const std::vector<std::string>& _names, std::string& _columns, std::string& _params) {
  for (const auto& n : _names) {
    _columns += "," + n;
    _params += ",:" + n;
  }
}

// A bad index raises a bad-parameter error naming the command, never an out-of-range read.
const std::string& GisSqlCommandAt(const std::vector<std::string>& _cmds, int32_t _index) {
  if (_index < 0 || _index >= int32_t(_cmds.size()))
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "command " + std::to_string(_index), 0);
  return _cmds[size_t(_index)];
}

// A template whose placeholders do not match the arguments in number or kind makes GisTryFormat
// fail. That failure raises the same bad-parameter error as a bad index.
std::string GisSqlCommandFill(const std::string& _template, int32_t _index,
                              std::initializer_list<TGIS_FormatArg> _args) {
  std::string out;
  if (!GisTryFormat(_template, std::span<const TGIS_FormatArg>(_args.begin(), _args.size()), out))
    throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "command " + std::to_string(_index), 0);
  return out;
}

// The whole text must be a positive decimal number, or the length falls back to 16. "30" gives 30,
// while "30 ", " 30", "0", "-5" and "" give 16.
int32_t GisSqlCommandNameLength(const std::string& _text) {
  int32_t v = 0;
  auto r = std::from_chars(_text.data(), _text.data() + _text.size(), v);
  if (r.ec != std::errc() || r.ptr != _text.data() + _text.size() || v <= 0) return 16;
  return v;
}

const std::string& TGIS_SqlCommandList::getCmd(int32_t _index) const { return GisSqlCommandAt(cmd_, _index); }

std::string TGIS_SqlCommandList::fill(int32_t _index,
                                      std::initializer_list<TGIS_FormatArg> _args) const {
  // %S is filled like %s.
  std::string tmpl = getCmd(_index);
  // Only the letter after '%' changes, and the search goes on two characters later, so template
  // 23's "%S" is filled like every other %s.
  for (size_t p = 0; (p = tmpl.find("%S", p)) != std::string::npos; p += 2) tmpl[p + 1] = 's';
  return GisSqlCommandFill(tmpl, _index, _args);
}

// Entry 46 holds the dialect's maximum name length as text.
int32_t TGIS_SqlCommandList::MaxNameLength() const { return GisSqlCommandNameLength(getCmd(46)); }

// Mode 0 gives the bare UID column and mode 1 gives it qualified by the geometry alias (entry 58)
// for the joined queries. Any other mode gives an empty text.
std::string TGIS_SqlCommandList::getCmdGEOUID(int32_t _mode) const {
  if (_mode == 0) return getCmd(54);
  if (_mode == 1) return getCmd(58) + "." + getCmd(54);
  return {};
}

// An empty filter selects the whole table through template 14 instead of leaving an empty WHERE.
std::string TGIS_SqlCommandList::prepareSelectCommand(const std::string& _table,
                                                      const std::string& _filter) const {
  if (!_filter.empty()) return fill(15, {_table, _filter});
  return fill(14, {_table});
}

// Template 43 with the bare UID column gives, for uid 7, the UID column's name followed by =7.
std::string TGIS_SqlCommandList::prepareFilterUid(int32_t _uid) const {
  return fill(43, {getCmdGEOUID(0), _uid});
}

std::string TGIS_SqlCommandList::prepareAppendCommand(const std::string& _table) const {
  std::string columns, params, tail;
  // The table name must equal the geometry table's name exactly, case included, to get the
  // geometry columns.
  if (_table == getTableGeometry()) {
    columns = getCmd(30);
    params = getCmd(31);
    // Only Oracle binds the geometry through the returning clause of entry 34. Elsewhere the tail
    // stays empty, and template 33 then ends in a blank.
    if (oracle_) tail = getCmd(34);
  } else {
    columns = getCmd(28);
    params = getCmd(29);
    // A feature-table row is the UID column followed by FieldNames in order, each bound to a
    // parameter of its own name.
    GisSqlAppendParamColumns(FieldNames, columns, params);
  }
  return fill(33, {_table, columns, params, tail});
}

std::string TGIS_SqlCommandList::prepareUpdateCommand(const std::string& _table,
                                                      const std::string& _uidName) const {
  std::string sets, tail;
  if (_table == getTableGeometry()) {
    sets = getCmd(25);
    if (oracle_) tail = getCmd(34);
  } else {
    for (const auto& f : FieldNames) {
      if (!sets.empty()) sets += ",";
      sets += f + "=:" + f;
    }
  }
  // The UID name fills both the column and its parameter. For table T, FieldNames {A, B} and UID
  // this gives "UPDATE T SET A=:A,B=:B WHERE UID=:UID " with the trailing blank of an empty tail.
  return fill(27, {_table, sets, _uidName, _uidName, tail});
}

// Produces one "NAME=" entry per bound parameter, in the same order prepareAppendCommand lists the
// columns.
void TGIS_SqlCommandList::prepareParamsCommand(const std::string& _table,
                                               TGIS_Strings& _list) const {
  _list.clear();
  if (_table == getTableGeometry()) {
    // One entry: the text has no line breaks ("#13#10" are six characters).
    _list.push_back(getCmd(57));
    return;
  }
  _list.push_back(getCmdGEOUID(0) + "=");
  for (const auto& f : FieldNames) _list.push_back(f + "=");
}

namespace {

// Splits at the first '=' only: "A=B=C" gives A and "B=C", and an item without '=' is a name with
// an empty value.
void SplitItem(const std::string& item, std::string& name, std::string& value) {
  const size_t eq = item.find('=');
  name = eq == std::string::npos ? item : item.substr(0, eq);
  value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

}  // namespace

// The values go into the statement text as given, so each must already be SQL text such as a
// quoted literal or a parameter mark. {"UID=5", "NAME='x'"} on T gives "INSERT INTO T ( UID,NAME )
// VALUES ( 5,'x' )".
std::string TGIS_SqlCommandList::prepareAppendCommandEx(const std::string& _table,
                                                        const TGIS_Strings& _list) const {
  std::string names, values, n, v;
  for (const auto& item : _list) {
    SplitItem(item, n, v);
    if (!names.empty()) {
      names += ",";
      values += ",";
    }
    names += n;
    values += v;
  }
  return fill(32, {_table, names, values});
}

std::string TGIS_SqlCommandList::prepareUpdateCommandEx(const std::string& _table,
                                                        const TGIS_Strings& _list) const {
  std::string sets, n, v;
  const std::string uid = getCmdGEOUID(0);
  std::string uidValue;
  for (const auto& item : _list) {
    SplitItem(item, n, v);
    // Names compare with ASCII case folding. When several items name the UID the last one's value
    // wins, and without any the WHERE compares with an empty value.
    if (Upper(n) == Upper(uid)) uidValue = v;
    bool excluded = false;
    for (const auto& x : Excluded) excluded |= Upper(x) == Upper(n);
    // An excluded item leaves the SET list but still supplies the UID value above. The UID item
    // itself is set unless it is excluded too.
    if (excluded) continue;
    if (!sets.empty()) sets += ",";
    sets += n + "=" + v;
  }
  return fill(26, {_table, sets, uid, uidValue});
}

// Doubles each single quote and adds no outer quotes, for use inside the '...' literals of
// templates such as 10 and 13. O'Neil becomes O''Neil.
std::string SqlText(const std::string& _text) {
  std::string out;
  out.reserve(_text.size());
  for (char c : _text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

bool IsSafeSqlName(const std::string& _name) {
  if (_name.empty()) return false;
  // Identifier characters only: letters, digits, '_', '$', '.' (a schema
  // before the name) and the bytes of names in other scripts. Anything
  // else could end the name early, and "--" or "/*" would turn the rest of
  // a statement into a comment ("DROP TABLE x--_GEO" drops x).
  for (unsigned char c : _name) {
    // Every byte from 0x80 up passes, so each byte of a multi-byte UTF-8 name is accepted.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$' || c == '.' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

bool IsPlainSqlColumn(const std::string& _name, const std::string& _engine) {
  // A schema-qualified name is refused here, since a plain column name has no dot.
  if (!IsSafeSqlName(_name) || _name.find('.') != std::string::npos) return false;
  // A digit or '$' cannot begin a name without quotes ("$n" is a
  // parameter to SQLite, "1abc" a number followed by a word).
  if ((_name[0] >= '0' && _name[0] <= '9') || _name[0] == '$') return false;
  // Words the engines reserve (SQL, PostgreSQL and SQLite) that a column
  // name cannot be without quotes.
  static const std::set<std::string> reserved = {
      "ABORT", "ADD", "ALL", "ALTER", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC",
      "AUTHORIZATION", "AUTOINCREMENT", "BETWEEN", "BINARY", "BOTH", "CASE", "CAST", "CHECK", "COLLATE",
      "COLLATION", "COLUMN", "COMMIT", "CONCURRENTLY", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_CATALOG",
      "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
      "DEFAULT", "DEFERRABLE", "DELETE", "DESC", "DISTINCT", "DO", "DROP", "ELSE", "END", "ESCAPE", "EXCEPT",
      "EXISTS", "FALSE", "FETCH", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GRANT", "GROUP", "HAVING",
      "ILIKE", "IN", "INDEX", "INITIALLY", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN",
      "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "NATURAL", "NOT",
      "NOTNULL", "NULL", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OUTER", "OVERLAPS", "PLACING", "PRIMARY",
      "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SESSION_USER", "SET", "SIMILAR", "SOME", "SYMMETRIC",
      "TABLE", "TABLESAMPLE", "THEN", "TO", "TRAILING", "TRANSACTION", "TRUE", "UNION", "UNIQUE", "UPDATE",
      "USER", "USING", "VALUES", "VARIADIC", "VERBOSE", "WHEN", "WHERE", "WINDOW", "WITH"};
  // The check is made on the upper-cased name, so "select" and "Select" are refused like "SELECT".
  if (reserved.count(GisUpperCase(_name))) return false;
  // PostgreSQL folds an unquoted name to lower case, so any upper-case ASCII letter means the name
  // would not reach the column as written.
  if (_engine == "POSTGRESQL")
    for (char c : _name)
      if (c >= 'A' && c <= 'Z') return false;
  return true;
}

// A failure raises a bad-parameter error labelled "Layer".
void CheckSqlName(const std::string& _name) {
  if (!IsSafeSqlName(_name)) throw EGIS_Exception(GIS_RS_ERR_BADPARAM, "Layer", 0);
}
