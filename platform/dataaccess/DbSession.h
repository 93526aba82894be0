#pragma once
// One open database connection behind the two data-access faces (the
// ADO-like connection and recordset, the dbExpress-like connection and
// query) and the join cursor. Three drivers fill it in: SQLite (embedded),
// PostgreSQL (libpq) and ODBC (unixODBC).
//
// Statements take their values as parameters, marked '?' in the text
// (outside quoted literals and names); a driver that wants another mark
// rewrites them. No value is ever pasted into SQL text here. A statement
// text holds one statement: a second one after a ';' is refused.
//
// Results are read whole into memory (rows of values), so a cursor can move
// back to its first row without asking the server again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DbCursor.h"

namespace cc::db {

enum class DbDriver : uint8_t { Sqlite, Postgres, Odbc };

// What a column holds, as far as the faces need to tell.
enum class DbColumnKind : uint8_t {
  Unknown,
  SmallInt,
  Integer,
  BigInt,
  Float,
  Numeric,  // exact decimal; Scale gives the digits after the point
  Boolean,
  Char,     // fixed width text
  VarChar,  // text with a declared width
  LongText, // text without a width (memo)
  Blob,
  Date,
  Time,
  DateTime
};

struct DbColumn {
  std::string Name;
  DbColumnKind Kind = DbColumnKind::Unknown;
  int32_t Size = 0;   // declared width of text/binary columns, 0 when none
  int32_t Scale = 0;  // digits after the point of a numeric column
};

struct DbResult {
  std::vector<DbColumn> Columns;
  std::vector<std::vector<DbValue>> Rows;
  // Column of a name, compared without regard to ASCII case; -1 when none.
  int32_t ColumnIndex(std::string_view name) const;
};

class DbSession {
public:
  virtual ~DbSession() = default;
  virtual DbDriver Driver() const = 0;
  // Runs a statement that returns no rows; answers the rows it changed.
  virtual int64_t Execute(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
  // Runs a query and reads its whole result.
  virtual DbResult Query(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Columns of the primary key of a table (empty when it has none).
  virtual std::vector<std::string> PrimaryKey(const std::string& table) = 0;
};

// Opens a SQLite database file (created when create is set).
std::unique_ptr<DbSession> OpenSqliteSession(const std::string& path, bool create = true,
                                             bool readOnly = false);
// Opens a PostgreSQL connection from keyword/value pairs handed to libpq as
// they are (host, port, dbname, user, password, ...).
std::unique_ptr<DbSession> OpenPostgresSession(
    const std::vector<std::pair<std::string, std::string>>& keywords);
// Opens an ODBC connection from a connection string ("Driver=...;...").
std::unique_ptr<DbSession> OpenOdbcSession(const std::string& connectionString);

// Helpers the drivers share.
namespace detail {
// Offsets of the '?' marks of a statement outside quoted literals, quoted
// names and comments. Throws DbError when the text holds a second statement
// after a ';'. end (when given) receives the length of the statement
// without its closing ';' and what follows it.
std::vector<size_t> ParameterMarks(std::string_view sql, size_t* end = nullptr);
// The same for an engine that finds the end of the statement itself
// (SQLite's prepare, PostgreSQL's one-statement protocol): ';' does not end
// the scan, so a trigger body's statements stay inside.
std::vector<size_t> ParameterMarksWhole(std::string_view sql);
// True when the text holds nothing but blanks, ';' and comments.
bool OnlyBlanks(std::string_view text);
// The column kind of a declared SQL type name (SQLite's declared types,
// which any of the dialects' type words may be), with its width and scale.
DbColumn ColumnFromDeclared(std::string name, std::string_view declared);
bool EqualNoCase(std::string_view a, std::string_view b);
// Quotes an identifier with double quotes, doubling those inside; refuses
// names holding NUL.
std::string QuoteName(std::string_view name);
}  // namespace detail

}  // namespace cc::db
