// Attribute filters handed to the database ahead of the layer.
//
// A cursor's query is written in the engine's own expression language
// (GisSqlQuery.h), whose precedence and comparison rules are not SQL's:
// text compares without case, doubles within a tolerance, Null orders
// below everything. The layer keeps evaluating the query itself on every
// row it reads; what goes to the database only narrows the rows read, so
// it must keep every row the layer's own evaluation would accept (a
// superset, never fewer rows).
//
// Translated: comparisons of a numeric column with a number (=, <>, <, <=,
// >, >=, widened by the tolerance, Null rows kept where Null passes), a
// column compared with NULL by = or <>, IN lists, BETWEEN, and, in SQLite
// and PostgreSQL, text columns compared with texts and LIKE; joined by AND
// and OR, with parentheses, and NOT over a part translated exactly.
// Anything else in an AND is left to the layer (the AND keeps its other
// side); anything else under an OR or a NOT leaves the whole OR or NOT to
// the layer. A query holding a construct outside this set (arithmetic,
// booleans) is not translated at all. Values travel as parameters ('?'
// marks), never in the text. A chain of ANDs or ORs is written flat; the
// values, comparisons and nested levels given are bounded well under what
// the engines take: an AND gives the terms that fit, an OR or NOT past the
// bounds is not given.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisTypes.h"
#include "platform/DbCursor.h"

struct TGIS_SqlPushDown {
  std::string Sql;  // empty: the database is given no condition
  std::vector<cc::db::DbValue> Params;
};

// A column a name of the query stands for: its qualified name ("" when
// none) and whether it holds texts (else numbers).
struct TGIS_SqlColumn {
  std::string Name;
  bool Text = false;
  // Numbers: the column may hold fractions in a type other than the
  // layer's double (single precision, read as its shortest decimal; exact
  // decimals, some beyond a double's range): compared more widely.
  bool Fraction = false;
  // Texts: the column has no declared width and may be of a type the layer
  // reads as its text (PostgreSQL: uuid, json, an enum...); only rows of
  // the character types are then decided by the database.
  bool AnyType = false;
};
using TGIS_SqlColumnOf = std::function<TGIS_SqlColumn(const std::string&)>;

// The database the condition is written for. Texts are compared there only
// in SQLite and PostgreSQL (their LIKE and collations are known); numbers
// and Null tests in any.
// SqliteMatch: SQLite where the connection runs the language's own LIKE
// as a function (GisSqlPushDownEngineOn), so that LIKE, and '=' with a
// text, are decided there exactly as the layer decides them on every text.
enum class TGIS_SqlPushDownEngine { Other, Sqlite, Postgres, SqliteMatch };

namespace cc::db {
class DbSession;
}

// The engine to write for on a session: SqliteMatch for Sqlite where the
// session takes the language's LIKE as a function (given to it here), else
// _engine.
TGIS_SqlPushDownEngine GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine _engine, cc::db::DbSession* _session);

// As below, with columns of numbers and of texts. Besides what the form
// below translates: text columns against a text (=, <, <=, >, >=: ASCII
// only for the order), LIKE on a text column, NAME IN (literals), NAME
// BETWEEN number AND number standing alone (whole or in parentheses), and
// NOT over a part that is translated exactly: Null tests everywhere, and in
// PostgreSQL LIKE and '=' with texts of ASCII characters without a blank at
// the end and IN lists of texts, and AND, OR and NOT of exact parts. In
// SQLite, NOT over LIKE with such a pattern without '_', and over '=' with
// such a text: exact on the rows holding a text or Null, while rows of
// other kinds (numbers, blobs in the column) are kept. With SqliteMatch,
// LIKE with any pattern and '=' with such a text (not empty, without '%'
// and '_') are so on every text and Null, under NOT too. Every other part
// keeps a superset, and NOT of a superset would be a subset.
TGIS_SqlPushDown GisSqlPushDownQuery(const std::string& _query, const TGIS_SqlColumnOf& _column,
                                     TGIS_SqlPushDownEngine _engine);

// _column maps a name of the query (as written, without quotes) to the
// qualified numeric column that holds it, or "" when the name has no such
// column (a text field, a virtual field such as GIS_AREA, an unknown name).
// _textsInNumbers: the engine keeps a text that is no number in a numeric
// column (SQLite); comparisons then keep the rows holding texts.
TGIS_SqlPushDown GisSqlPushDownQuery(const std::string& _query,
                                     const std::function<std::string(const std::string&)>& _column,
                                     bool _textsInNumbers = false);

// A cursor's condition for the database, in Sql with '?' marks and its
// values: the rows whose bounding box (_box: the XMIN, XMAX, YMIN, YMAX
// columns; empty names when the rows have none) meets _extent, edges
// included (a side beyond +-1e37 is not bounded), and of _query what GisSqlPushDownQuery gives; rows of the uids
// in _edited (shapes edited in memory, returned in their edited form
// whatever their stored rows hold) always come too, unless there are more
// than _editedLimit of them: then every row comes. Empty when the cursor
// reads every row.
TGIS_SqlPushDown GisSqlCursorFilter(const TGIS_Extent& _extent, const std::string (&_box)[4],
                                    const std::string& _query,
                                    const std::function<std::string(const std::string&)>& _column,
                                    const std::string& _uidColumn, const std::vector<int32_t>& _edited,
                                    size_t _editedLimit, bool _textsInNumbers = false);

TGIS_SqlPushDown GisSqlCursorFilter(const TGIS_Extent& _extent, const std::string (&_box)[4],
                                    const std::string& _query, const TGIS_SqlColumnOf& _column,
                                    const std::string& _uidColumn, const std::vector<int32_t>& _edited,
                                    size_t _editedLimit, TGIS_SqlPushDownEngine _engine);

class TGIS_LayerVector;

// The unqualified column of the stored number field a query's name stands
// for, one of numberColumns (upper-cased names) and able to stand unquoted
// in the engine's SQL (IsPlainSqlColumn); "" when none.
std::string GisSqlNumberColumn(const TGIS_LayerVector& _layer, const std::set<std::string>& _numberColumns,
                               const std::string& _name, const std::string& _engine = std::string());


// The unqualified column of the stored number or text field a query's name
// stands for (able to stand unquoted in the engine's SQL); no name when
// none, and the layer then tests that condition itself. The name is found
// among the stored names, and the column is the one the field is read
// from, whatever the field is called in memory since. _plainTexts: the
// upper-cased names of the columns known to be of a character type
// (GisPgTextColumns); a text column without a declared width is asked
// plainly when listed there.
TGIS_SqlColumn GisSqlQueryColumn(const TGIS_LayerVector& _layer, const std::set<std::string>& _numberColumns,
                                 const std::string& _name, const std::string& _engine = std::string(),
                                 const std::set<std::string>& _plainTexts = {});

class TGIS_SqlBackEnd;

// SQLite: the upper-cased names of the columns of _table (a table or a
// view) whose declared type gives them text affinity by SQLite's rules (it
// names CHAR, CLOB or TEXT, and not INT), or that declare none (a view's
// expression, whose affinity the catalog does not tell). SQLite may
// compare such a column with a number as texts, while the layer may read
// it as numbers: a comparison with a number is then not handed to the
// database. None when the database cannot tell.
std::set<std::string> GisSqliteTextAffinityColumns(TGIS_SqlBackEnd& _backEnd, const std::string& _table);

// SQLite: _numbers (upper-cased names of columns the layer reads as
// numbers) without those of _source that may compare a number as a text:
// the text-affinity columns of a table; every column of a view, or of a
// source the catalog does not name as a table.
void GisSqliteDropTextComparing(TGIS_SqlBackEnd& _backEnd, const std::string& _source,
                                std::set<std::string>& _numbers);

// PostgreSQL: the upper-cased names of the columns of _table (a table or a
// view) of the types text and character varying, read from the catalog.
// None when the database cannot tell.
std::set<std::string> GisPgTextColumns(TGIS_SqlBackEnd& _backEnd, const std::string& _table);
