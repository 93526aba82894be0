// The simple-features statements, builders and normalized rows.
#include "engine/database/GisLayerSqlOgisCommands.h"

#include <charconv>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"

namespace {

// The sixteen pair items of the normalized statements, joined by ","
// ("@" stands for the pair's number).
std::string Pairs(const char* x, const char* y) {
  // Builds the text by writing x then y once per pair number 1 to PAIRS_PER_ROW, with every '@' in
  // each replaced by that number's decimal text and a "," between rounds. For example, Pairs("X@",
  // ",Y@") gives "X1,Y1,X2,Y2,...,X16,Y16".
  std::string out;
  for (int32_t n = 1; n <= TGIS_OgisCommandList::PAIRS_PER_ROW; ++n) {
    if (n > 1) out += ",";
    // Fresh copies each round, because the replacement loop below overwrites the '@' marks in
    // place.
    std::string a = x, b = y;
    for (auto* s : {&a, &b})
      for (size_t p; (p = s->find('@')) != std::string::npos;) s->replace(p, 1, std::to_string(n));
    out += a + b;
  }
  return out;
}

// Builds the templates in command-number order, so the position in the vector is the index that
// getCmd, fill and Template use. The count must stay equal to COMMAND_COUNT (83), because Template
// and prepareCommandList index by number without checking the vector's size. Entries 3, 33, 38 and
// 40 grow through Pairs into the sixteen X/Y columns, parameters or assignments.
std::vector<std::string> MakeTemplates() {
  // "<#NAME#>" tokens go through GisSqlExpandCommands in prepareCommandList, while the "%s" and
  // "%d" slots stay for fill to supply per call.
  std::vector<std::string> t = {
      /* 0 */ "CREATE TABLE <#GEOMETRY_COLUMNS#>( F_TABLE_CATALOG <#VARCHAR#>(255),F_TABLE_SCHEMA "
              "<#VARCHAR#>(255),F_TABLE_NAME <#VARCHAR#>(255),F_GEOMETRY_COLUMN <#VARCHAR#>(255),"
              "G_TABLE_CATALOG <#VARCHAR#>(255),G_TABLE_SCHEMA <#VARCHAR#>(255),G_TABLE_NAME "
              "<#VARCHAR#>(255),STORAGE_TYPE <#INTEGER#>,GEOMETRY_TYPE <#INTEGER#>,COORD_DIMENSION "
              "<#INTEGER#>,MAX_PPR <#INTEGER#>,SRID <#INTEGER#> )",
      /* 1 */ "CREATE TABLE %s( SRID <#INTEGER#> NOT NULL,AUTH_NAME <#VARCHAR#>(255),AUTH_SRID "
              "<#INTEGER#>,SRTEXT <#VARCHAR(2048)#>)",
      /* 2 */ "CREATE TABLE %s ( <#GID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#>,<#XMIN#> <#DOUBLE#>, "
              "<#YMIN#> <#DOUBLE#>,<#XMAX#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#WKB_GEOMETRY#> <#BLOB#> )",
      /* 3 */ "CREATE TABLE %s ( <#GID#> <#INTEGER#>, ESEQ <#INTEGER#>,ETYPE <#INTEGER#>,SEQ <#INTEGER#>," +
                  Pairs("X@ <#DOUBLE#>", ", Y@ <#DOUBLE#>") + " )",
      /* 4 */ "CREATE TABLE %s ( <#GID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#> )",
      /* 5 */ "DROP TABLE %s",
      /* 6 */ "SELECT * FROM <#GEOMETRY_COLUMNS#> <#GC#>, %s <#SRS#> WHERE %s  AND <#GC#>.<#SRID#>=<#SRS#>.<#SRID#>",
      /* 7 */ "<#G_TABLE_CATALOG#>",
      /* 8 */ "<#G_TABLE_SCHEMA#>",
      /* 9 */ "<#G_TABLE_NAME#>",
      /* 10 */ "SELECT <#MAX#>(<#GID#>) <#AS#> <#MAX_GID#> FROM %s",
      /* 11 */ "<#MAX_GID#>",
      /* 12 */ "SELECT <#MIN#>(<#XMIN#>) <#AS#> <#MIN_XMIN#> FROM %s WHERE <#XMIN#> <= <#XMAX#>",
      /* 13 */ "<#MIN_XMIN#>",
      /* 14 */ "SELECT <#MIN#>(<#YMIN#>) <#AS#> <#MIN_YMIN#> FROM %s WHERE <#YMIN#> <= <#YMAX#>",
      /* 15 */ "<#MIN_YMIN#>",
      /* 16 */ "SELECT <#MAX#>(<#XMAX#>) <#AS#> <#MAX_XMAX#> FROM %s WHERE <#XMAX#> >= <#XMIN#>",
      /* 17 */ "<#MAX_XMAX#>",
      /* 18 */ "SELECT <#MAX#>(<#YMAX#>) <#AS#> <#MAX_YMAX#> FROM %s WHERE <#YMAX#> >= <#YMIN#>",
      /* 19 */ "<#MAX_YMAX#>",
      /* 20 */ "SELECT * FROM %s",
      /* 21 */ "SELECT * FROM %s WHERE %s",
      /* 22 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE (<#GEO#>.%s=%d) AND (<#GEO#>.%s=<#FEA#>.%s)",
      /* 23 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE  <#XMAX#>>%s AND <#XMIN#><%s AND  "
               "<#YMAX#>>%s AND <#YMIN#><%s AND (<#GEO#>.%s=<#FEA#>.%s) ORDER BY %s",
      /* 24 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE (%s) AND <#XMAX#>>%s AND <#XMIN#><%s AND     "
               "<#YMAX#>>%s AND <#YMIN#><%s AND (<#GEO#>.%s=<#FEA#>.%s) ORDER BY %s",
      /* 25 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE   (<#GEO#>.%s=<#FEA#>.%s) ORDER BY %s",
      /* 26 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE  (<#GEO#>.%s=<#FEA#>.%s) AND (%s) ORDER BY %s",
      /* 27 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE   (<#GEO#>.%s=<#FEA#>.%s) ORDER BY "
               "<#GEO#>.%s, <#GEO#>.ESEQ, <#GEO#>.SEQ",
      /* 28 */ "SELECT * FROM %s <#FEA#>, %s <#GEO#> WHERE  (<#GEO#>.%s=<#FEA#>.%s) AND (%s) ORDER BY "
               "<#GEO#>.%s, <#GEO#>.ESEQ, <#GEO#>.SEQ",
      /* 29 */ "DELETE FROM %s WHERE %s=%d",
      /* 30 */ "DELETE FROM <#GEOMETRY_COLUMNS#> WHERE %s",
      /* 31 */ "UPDATE <#GEOMETRY_COLUMNS#>  SET GEOMETRY_TYPE=%d WHERE %s",
      /* 32 */ "<#XMIN#>=:<#XMIN#>,<#YMIN#>=:<#YMIN#>,<#XMAX#>=:<#XMAX#>,<#YMAX#>=:<#YMAX#>,"
               "<#WKB_GEOMETRY#>=<#:WKB_GEOMETRY#>",
      /* 33 */ "ESEQ=:ESEQ,ETYPE=:ETYPE,SEQ=:SEQ," + Pairs("X@=:X@", ",Y@=:Y@"),
      /* 34 */ "UPDATE %s SET %s WHERE %s=:%s %s",
      /* 35 */ "INSERT INTO <#GEOMETRY_COLUMNS#> VALUES('%s','%s','%s','%s','%s','%s','%s',%d,%d,%d,%d,%d)",
      /* 36 */ "INSERT INTO %s VALUES(%d,'%s',%d,'%s')",
      /* 37 */ "<#GID#>,<#XMIN#>,<#YMIN#>,<#XMAX#>,<#YMAX#>,<#WKB_GEOMETRY#>",
      /* 38 */ "<#GID#>,ESEQ,ETYPE,SEQ," + Pairs("X@", ",Y@"),
      /* 39 */ ":<#GID#>,:<#XMIN#>,:<#YMIN#>,:<#XMAX#>,:<#YMAX#>,<#:WKB_GEOMETRY#>",
      /* 40 */ ":<#GID#>,:ESEQ,:ETYPE,:SEQ," + Pairs(":X@", ",:Y@"),
      /* 41 */ "INSERT INTO %s ( %s ) VALUES ( %s ) %s",
      /* 42 */ "returning <#WKB_GEOMETRY#> into :<#WKB_GEOMETRY#>",
      /* 43 */ "ALTER TABLE %s <#DROP COLUMN#> %s",
      /* 44 */ "ALTER TABLE %s ADD %s <#VARCHAR#>(%d)",
      /* 45 */ "ALTER TABLE %s <#ALTER#> %s <#VARCHAR_LEN#> <#VARCHAR#>(%d)",
      /* 46 */ "ALTER TABLE %s ADD %s <#DATE#>",
      /* 47 */ "ALTER TABLE %s ADD %s <#LOGICAL#>",
      /* 48 */ "ALTER TABLE %s ADD %s <#INTEGER#>",
      /* 49 */ "ALTER TABLE %s ADD %s <#BIGINT#>",
      /* 50 */ "ALTER TABLE %s ADD %s <#DOUBLE#>",
      /* 51 */ "%s=%d",
      /* 52 */ "(%s>=%d) and (%s<=%d)",
      /* 53 */ "      <#G_TABLE_CATALOG#>='%s'  AND <#G_TABLE_SCHEMA#>='%s'  AND <#G_TABLE_NAME#>='%s'",
      /* 54 */ "<#MAX_NAMELENGTH#>",
      /* 55 */ "<#GEOMETRY_COLUMNS#>",
      /* 56 */ "<#SPATIAL_REFERENCE_SYSTEMS#>",
      /* 57 */ "<#SPATIAL_REFERENCE_SYS#>",
      /* 58 */ "<#XMIN#>",
      /* 59 */ "<#XMAX#>",
      /* 60 */ "<#YMIN#>",
      /* 61 */ "<#YMAX#>",
      /* 62 */ "<#GEOMETRY_TYPE#>",
      /* 63 */ "<#F_GEOMETRY_COLUMN#>",
      /* 64 */ "<#G_TABLE_NAME#>",
      /* 65 */ "<#F_TABLE_NAME#>",
      /* 66 */ "<#STORAGE_TYPE#>",
      /* 67 */ "<#MAX_PPR#>",
      /* 68 */ "<#GID#>",
      /* 69 */ "<#WKB_GEOMETRY#>",
      /* 70 */ "<#GEO#>",
      /* 71 */ "_FEA",
      /* 72 */ "<#COORD_DIMENSION#>",
      /* 73 */ "CREATE <#UNIQUE INDEX#> %s<#_IDX_#><#UID#> ON %s (GID)",
      /* 74 */ "CREATE INDEX %s<#_IDX_#><#XMIN#> ON %s (<#XMIN#>)",
      /* 75 */ "CREATE <#DESC_IB#> INDEX %s<#_IDX_#><#XMAX#> ON %s (<#XMAX#> <#DESC#>)",
      /* 76 */ "CREATE INDEX %s<#_IDX_#><#YMIN#> ON %s (<#YMIN#>)",
      /* 77 */ "CREATE <#DESC_IB#> INDEX %s<#_IDX_#><#YMAX#> ON %s (<#YMAX#> <#DESC#>)",
      // Unique: the placeholder row (ESEQ 0, SEQ 0) of a reserved uid is
      // refused when another writer holds the uid, as the key of a blob
      // table refuses it. Real rows are unique on these three anyway.
      /* 78 */ "CREATE <#UNIQUE INDEX#> %s<#_IDX_#><#NRM#> ON %s (<#GID#>, ESEQ, SEQ)",
      /* 79 */ "CREATE <#UNIQUE#> INDEX <#GEOMETRY_COLUMNS#><#_IDX#> ON "
               "<#GEOMETRY_COLUMNS#>(G_TABLE_CATALOG, G_TABLE_SCHEMA, G_TABLE_NAME)",
      /* 80 */ "ESEQ",
      /* 81 */ "ETYPE",
      /* 82 */ "SEQ",
  };
  return t;
}

// Built on first use as a function-local static and kept for the whole program. The c_str pointers
// handed out by Template and the expansion lambda therefore stay valid.
const std::vector<std::string>& Templates() {
  static const std::vector<std::string> t = MakeTemplates();
  return t;
}

}  // namespace

const char* TGIS_OgisCommandList::Template(int32_t _index) {
  // An index outside 0..82, such as -1 or 83, yields an empty string rather than an error.
  if (_index < 0 || _index >= COMMAND_COUNT) return "";
  return Templates()[size_t(_index)].c_str();
}

// Must run before getCmd, fill or any builder, since they all read cmd_ and engine_ as filled
// here.
void TGIS_OgisCommandList::prepareCommandList(const TGIS_Strings& _params,
                                              const std::string& _dialect) {
  // The dialect's lines are appended after the caller's parameters, so the expansion sees both in
  // one list.
  TGIS_Strings list = _params;
  const TGIS_Strings dialect = GisSqlTextLines(_dialect);
  list.insert(list.end(), dialect.begin(), dialect.end());
  // Expands all 83 templates into cmd_ and keeps the engine name that IsOracle and IsMySql compare
  // against.
  engine_ = GisSqlExpandCommands(list, COMMAND_COUNT, [](int32_t i) { return Templates()[size_t(i)].c_str(); }, cmd_);
  // Replaces the default "FEA" alias with the FEA token as the parameters and dialect define it,
  // with blanks trimmed.
  featureAlias_ = GisTrimBlanks(TemplateProducer("<#FEA#>", &list, nullptr));
}

const std::string& TGIS_OgisCommandList::getCmd(int32_t _index) const { return GisSqlCommandAt(cmd_, _index); }

std::string TGIS_OgisCommandList::fill(int32_t _index, std::initializer_list<TGIS_FormatArg> _args) const {
  return GisSqlCommandFill(getCmd(_index), _index, _args);
}

int32_t TGIS_OgisCommandList::MaxNameLength() const { return GisSqlCommandNameLength(getCmd(54)); }

// For example, with a GEO alias of "G" and key column "UID", mode 1 gives "G.UID". Modes other
// than 0 and 1 give an empty string.
std::string TGIS_OgisCommandList::getCmdGEOUID(int32_t _mode) const {
  if (_mode == 0) return Key();
  if (_mode == 1) return getCmd(70) + "." + Key();
  return {};
}

std::string TGIS_OgisCommandList::prepareMasterQuery(const std::string& _catalog,
                                                     const std::string& _schema,
                                                     const std::string& _table, bool _prefix) const {
  // With _prefix, every column is written as "GC.<column>" for use inside the joined query on the
  // metadata table.
  const std::string pre = _prefix ? "GC." : "";
  // A non-empty value becomes an equality test with SqlText applied to its text. An empty catalog
  // or schema matches either '' or NULL. The table name is always tested for equality, even when
  // empty.
  auto cond = [&](int32_t cmd, const std::string& value) {
    const std::string col = pre + getCmd(cmd);
    if (!value.empty()) return "(" + col + "='" + SqlText(value) + "')";
    return "((" + col + "='') OR (" + col + " IS NULL)) ";
  };
  return cond(7, _catalog) + " AND " + cond(8, _schema) + " AND (" + pre + getCmd(9) + "='" +
         SqlText(_table) + "')";
}

// Appends to _params without clearing it and pushes only the non-empty texts, so one to three
// values are added. For example, catalog "", schema "s" and table "t" add "s" and "t", and the
// text carries two '?' marks in the same order.
std::string TGIS_OgisCommandList::prepareMasterQuery(const std::string& _catalog,
                                                     const std::string& _schema,
                                                     const std::string& _table, bool _prefix,
                                                     std::vector<cc::db::DbValue>& _params) const {
  const std::string pre = _prefix ? "GC." : "";
  auto cond = [&](int32_t cmd, const std::string& value) {
    const std::string col = pre + getCmd(cmd);
    if (value.empty()) return "((" + col + "='') OR (" + col + " IS NULL)) ";
    _params.push_back(cc::db::DbText(value));
    return "(" + col + "=?)";
  };
  // The catalog condition is built, and its value pushed, before the schema's. The table value is
  // pushed last, which keeps _params aligned with the left-to-right order of the '?' marks.
  std::string out = cond(7, _catalog) + " AND ";
  out += cond(8, _schema) + " AND (" + pre + getCmd(9) + "=?)";
  _params.push_back(cc::db::DbText(_table));
  return out;
}

// The seven quoted slots receive a marker, which is then swapped for a bare '?'. The numbers fill
// STORAGE_TYPE, GEOMETRY_TYPE, COORD_DIMENSION (2), MAX_PPR and SRID (1), following the column
// order of template 0.
std::string TGIS_OgisCommandList::prepareMasterInsert(int32_t _storage, int32_t _type, int32_t _maxPpr) const {
  // Each '%s' of the template stands between quotes: filled with a mark of
  // its own, the quoted mark becomes '?'.
  const std::string mark = "\x1b?\x1b";
  std::string sql = fill(35, {mark, mark, mark, mark, mark, mark, mark, _storage, _type, 2, _maxPpr, 1});
  const std::string quoted = "'" + mark + "'";
  // After each replacement, the search resumes just past the inserted '?'.
  for (size_t at = sql.find(quoted); at != std::string::npos; at = sql.find(quoted, at + 1))
    sql.replace(at, quoted.size(), "?");
  return sql;
}

// For example, key column "GID" and uid 42 give "GID=42".
std::string TGIS_OgisCommandList::prepareFilterUid(int32_t _uid) const {
  return fill(51, {Key(), _uid});
}

std::string TGIS_OgisCommandList::prepareSelectCommand(const std::string& _table,
                                                       const std::string& _filter) const {
  // An empty filter selects from the plain template 20, with no WHERE clause.
  if (!_filter.empty()) return fill(21, {_table, _filter});
  return fill(20, {_table});
}

// The table is matched by exact string comparison with GeometryTable. Blob geometry uses columns
// 37 and parameters 39, plus the RETURNING clause 42 on Oracle. Normalized geometry uses 38 and
// 40. Any other table gets the key column followed by FieldNames through GisSqlAppendParamColumns.
std::string TGIS_OgisCommandList::prepareAppendCommand(const std::string& _table) const {
  std::string columns = Key(), values = ":" + Key(), tail;
  // For the geometry table, the key-based starting values are overwritten. Its key is the GID
  // token written into templates 37 to 40, not KeyColumn.
  if (_table == GeometryTable) {
    if (BlobStorage) {
      columns = getCmd(37);
      values = getCmd(39);
      if (IsOracle()) tail = getCmd(42);
    } else {
      columns = getCmd(38);
      values = getCmd(40);
    }
  } else {
    GisSqlAppendParamColumns(FieldNames, columns, values);
  }
  return fill(41, {_table, columns, values, tail});
}

std::string TGIS_OgisCommandList::prepareUpdateCommand(const std::string& _table,
                                                       const std::string& _keyName) const {
  // tail stays empty except for blob geometry on Oracle.
  std::string sets, tail;
  if (_table == GeometryTable) {
    if (BlobStorage) {
      sets = getCmd(32);
      if (IsOracle()) tail = getCmd(42);
    } else {
      sets = getCmd(33);
    }
  } else {
    // Produces "A=:A,B=:B" in the order of FieldNames, so each parameter is named after its
    // column.
    for (const auto& f : FieldNames) {
      if (!sets.empty()) sets += ",";
      sets += f + "=:" + f;
    }
  }
  // The key name fills both the WHERE column and its parameter name, giving "... WHERE K=:K".
  return fill(34, {_table, sets, _keyName, _keyName, tail});
}

int32_t GisOgisTypeCode(TGIS_ShapeType _type) {
  switch (_type) {
    case gisShapeTypePoint: return 1;
    case gisShapeTypeMultiPoint: return 7;
    case gisShapeTypeArc: return 9;
    case gisShapeTypePolygon: return 11;
    default: return 0;
  }
}

// Also accepts 3 as an arc and 5 as a polygon. Every other code, including 1 and 0, comes back as
// a point.
TGIS_ShapeType GisOgisShapeType(int64_t _code) {
  switch (_code) {
    case 7: return gisShapeTypeMultiPoint;
    case 3:
    case 9: return gisShapeTypeArc;
    case 5:
    case 11: return gisShapeTypePolygon;
    default: return gisShapeTypePoint;
  }
}

int32_t GisOgisElementType(TGIS_ShapeType _type) {
  switch (_type) {
    case gisShapeTypePoint:
    case gisShapeTypeMultiPoint: return 1;
    case gisShapeTypeArc: return 2;
    case gisShapeTypePolygon: return 3;
    default: return 0;
  }
}

// Element numbers (Eseq) start at 1 per part. Seq restarts at 1 for each part, and a new row
// begins every PAIRS_PER_ROW points. For example, a part of 40 points gives rows Seq 1, 2 and 3
// holding 16, 16 and 8 points.
std::vector<TGIS_OgisNormalizedRow> GisOgisEncodeNormalized(const TGIS_Shape& _shape) {
  std::vector<TGIS_OgisNormalizedRow> rows;
  const int32_t etype = GisOgisElementType(_shape.getShapeType());
  const int32_t parts = _shape.GetNumParts();
  for (int32_t p = 0; p < parts; ++p) {
    const int32_t n = _shape.GetPartSize(p);
    int32_t seq = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i % TGIS_OgisCommandList::PAIRS_PER_ROW == 0) {
        TGIS_OgisNormalizedRow r;
        r.Eseq = p + 1;
        r.Etype = etype;
        r.Seq = ++seq;
        rows.push_back(std::move(r));
      }
      // At i == 0 a row has always just been pushed, so back() always refers to this part's
      // current row.
      rows.back().Points.push_back(_shape.GetPoint(p, i));
    }
  }
  // A shape without points keeps one row of its kind and no pairs, so that
  // its uid (and its attributes) stay; a placeholder has kind 0.
  if (rows.empty() && etype >= 1 && etype <= 3) {
    TGIS_OgisNormalizedRow r;
    r.Eseq = 1;
    r.Etype = etype;
    r.Seq = 1;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Only the first row's Etype decides the kind. Rows of one element must be adjacent, since a part
// starts wherever Eseq differs from the previous row's. Eseq values 1, 1, 2 give two parts, while
// 1, 2, 1 give three.
std::unique_ptr<TGIS_Shape> GisOgisDecodeNormalized(const std::vector<TGIS_OgisNormalizedRow>& _rows) {
  if (_rows.empty()) return nullptr;
  const int32_t etype = _rows.front().Etype;
  TGIS_ShapeType type;
  switch (etype) {
    case 1: type = gisShapeTypePoint; break;
    case 2: type = gisShapeTypeArc; break;
    case 3: type = gisShapeTypePolygon; break;
    default: return nullptr;  // a placeholder row of a reserved uid, or an unknown kind
  }
  // First pass: counts points, and counts elements as changes of Eseq. The i == 0 test makes the
  // first row count even when its Eseq is 0.
  size_t points = 0, elements = 0;
  int32_t last = 0;
  for (size_t i = 0; i < _rows.size(); ++i) {
    points += _rows[i].Points.size();
    if (i == 0 || _rows[i].Eseq != last) ++elements;
    last = _rows[i].Eseq;
  }
  // Rows of a kind without pairs: a shape without points.
  if (points == 0) return GisCreateShape(type, nullptr, {}, false, -1, nullptr);
  // The writer stores a multipoint as kind 1 too: more than one point (or
  // element) cannot be a point.
  if (type == gisShapeTypePoint && (points > 1 || elements > 1)) type = gisShapeTypeMultiPoint;
  auto shape = GisCreateShape(type, nullptr, {}, false, -1, nullptr);
  // Points are added only between Lock and Unlock, and the shape is returned after Unlock.
  shape->Lock(gisLockInternal);
  last = 0;
  for (size_t i = 0; i < _rows.size(); ++i) {
    const auto& r = _rows[i];
    // Follows the same Eseq-change rule as the counting pass, so the number of parts equals the
    // counted elements.
    if (i == 0 || r.Eseq != last) shape->AddPart();
    last = r.Eseq;
    for (const auto& pt : r.Points) shape->AddPoint(pt);
  }
  shape->Unlock();
  return shape;
}
