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
// Query reads a result whole into memory (rows of values), so a cursor can
// move back to its first row without asking the server again. Rows reads
// one row at a time as the caller moves, for walks over large results.
#include <cstdint>
#include <functional>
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

// The rows of a query, read one at a time as the caller moves: a walk holds
// one row (SQLite steps its statement as the caller moves; PostgreSQL reads
// the result it received in place, without a copy of every value). The
// rows belong to their session and must go before it. On SQLite the
// statement stays open until the rows go or reach their end: statements
// of the same session may run meanwhile; one that drops or alters a table
// being read first reads the rest of the open rows into memory.
class DbRows {
public:
  virtual ~DbRows() = default;
  const std::vector<DbColumn>& Columns() const { return columns_; }
  // Column of a name, compared without regard to ASCII case; -1 when none.
  int32_t ColumnIndex(std::string_view name) const;
  // Moves to the next row (the first at the first call); false past the
  // last, and from then on.
  virtual bool Next() = 0;
  // The values of the current row (empty before the first Next and after
  // the last).
  const std::vector<DbValue>& Row() const { return row_; }
  // Moves to the next row as Next does and writes its values into row from
  // at on (row is made long enough; what lies outside stays), for a caller
  // that builds rows of its own. Row() is then left as it stands where a
  // driver writes there directly.
  virtual bool NextInto(std::vector<DbValue>& row, size_t at);
  // The number of rows, when the whole result is at hand; -1 otherwise.
  virtual int64_t Size() const { return -1; }
  // The value of a column in the last row, when the whole result is at
  // hand (so that a caller can ask for what follows it early); false
  // otherwise or when there are no rows.
  virtual bool LastValue(int32_t /*column*/, DbValue& /*out*/) const { return false; }
  // Whether every Next makes Row() anew whole (its values and their
  // count), whatever it held before: the current row may then be taken
  // (TakeRow) rather than copied.
  virtual bool MakesRowWhole() const { return false; }
  // Swaps the current row with the caller's values (rows that make their
  // row whole only): Row() holds what the caller gave until the next Next.
  void TakeRow(std::vector<DbValue>& into) { row_.swap(into); }

protected:
  std::vector<DbColumn> columns_;
  std::vector<DbValue> row_;
};

// Rows added to one table, written in batches the fastest way the engine
// has (PostgreSQL: binary COPY; SQLite: one prepared statement reused; else
// INSERT statements of many rows). What is stored is what Execute of
// "INSERT INTO table (columns) VALUES (?, ...)" with the same values would
// store. Rows go to the database at the latest at Finish; dropping the
// object without Finish writes nothing more.
class DbBulkInsert {
public:
  virtual ~DbBulkInsert() = default;
  // A row of values, one per column in order.
  virtual void Add(std::vector<DbValue>&& row) = 0;
  // Writes the rows not written yet.
  virtual void Finish() = 0;
};

class DbSession {
public:
  virtual ~DbSession() = default;
  virtual DbDriver Driver() const = 0;
  // Runs a statement that returns no rows; answers the rows it changed.
  virtual int64_t Execute(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
  // Runs a query and reads its whole result.
  virtual DbResult Query(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
  // Runs a query and answers its rows one at a time (the base reads the
  // whole result first).
  virtual std::unique_ptr<DbRows> Rows(const std::string& sql,
                                       const std::vector<DbValue>& params = {});
  // Sends a query whose result the caller will ask for next (by Rows or
  // Query with the same text and values), so that the engine works on it
  // while the caller reads what it has. Any other statement comes first:
  // the early result is then dropped. Engines that cannot send early do
  // nothing.
  virtual void Prefetch(const std::string& /*sql*/, const std::vector<DbValue>& /*params*/ = {}) {}
  // Rows for a table's columns (names as they stand in SQL, quoted where
  // needed), written in batches; see DbBulkInsert.
  virtual std::unique_ptr<DbBulkInsert> BulkInsert(const std::string& table,
                                                   const std::vector<std::string>& columns);
  // Another connection to the same database with this one's settings, for
  // work beside it (none where the engine has none to offer: ODBC). On
  // SQLite it reads only, and there is none for a database without a file
  // of its own or a connection with temporary objects or other databases
  // attached. A statement that writes on this session first stops the
  // streams of its siblings (their next read throws).
  virtual std::unique_ptr<DbSession> OpenSibling() { return nullptr; }
  // Whether a transaction is open on the connection; true also while an
  // early query (Prefetch) is under way. False where the engine cannot
  // tell (ODBC: the caller keeps its own account there).
  virtual bool InTransaction() { return false; }
  // Whether a transaction block is open on the connection (whoever began
  // it: the owner of a connection shared with an application too), where
  // a failed statement aborts the whole block until it is rolled back
  // (PostgreSQL); unlike InTransaction, an early query or a COPY under way
  // does not count as one. False where a failure leaves the transaction
  // going on, or the engine cannot tell.
  virtual bool InTransactionBlock() { return false; }
  // The rows of a query without parameters as the engine makes them, in
  // the order it makes them, a row at a time without holding the result
  // (PostgreSQL: COPY of the query in binary form; SQLite: read ahead on a
  // thread of their own, inside a read transaction begun here). None where
  // the engine cannot (and on PostgreSQL where a column's type has no
  // binary form read here). Until the rows reach their end or go, the
  // session serves nothing else; rows dropped before their end stop the
  // engine's work.
  virtual std::unique_ptr<DbRows> Stream(const std::string& /*sql*/) { return nullptr; }
  // As Stream, with values for the statement's '?' marks; none where the
  // engine cannot take values there (PostgreSQL's COPY of a query).
  virtual std::unique_ptr<DbRows> StreamWith(const std::string& sql, const std::vector<DbValue>& params) {
    return params.empty() ? Stream(sql) : nullptr;
  }
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Columns of the primary key of a table (empty when it has none).
  virtual std::vector<std::string> PrimaryKey(const std::string& table) = 0;

  // A test of texts, made once per statement from a pattern.
  using TextTest = std::function<bool(std::string_view text)>;
  using TextTestOf = TextTest (*)(std::string_view pattern);
  // Defines the SQL function kTextMatchFunction(value, pattern, negated)
  // on this connection and on the siblings it opens from now on: for a
  // text value the test made from the pattern (its opposite where negated
  // is not 0), for Null the value of negated, and 1 for a value of any
  // other kind (the caller decides those rows itself). The text is given
  // whole, bytes as stored (zero bytes included). False where the engine
  // runs no functions of the caller's (the function is then unknown to
  // its statements), and for a second, different test.
  virtual bool DefineTextMatch(TextTestOf /*of*/) { return false; }

  // A fold of a query's rows where the engine reads them: fold sees the
  // values the statement names as kFoldFunction(v1, ..., vn), an aggregate
  // (the rows in any order the engine takes them), or as
  // kFoldEachFunction(v1, ..., vn) in its select list (each row of the
  // result as the engine gives it: in order after its ORDER BY where the
  // engine reads them in that order without sorting them, and within its
  // LIMIT), and answers false to end the statement there. It may take the row's values (swap the row with one of its
  // own: the next row is read into what it leaves). The rows come without
  // the calls and copies of reading them one at a time.
  using RowFold = std::function<bool(std::vector<DbValue>& row)>;
  enum class Folded {
    Whole,     // every row folded
    Ended,     // fold ended the statement
    Sorted,    // the engine sorted the rows: each row was seen before their order was
    Unsupported  // the engine runs no functions of the caller's: nothing ran
  };
  // Throws as Query does where the statement fails (and rethrows what fold
  // threw).
  virtual Folded FoldRows(const std::string& /*sql*/, const std::vector<DbValue>& /*params*/,
                          const RowFold& /*fold*/) {
    return Folded::Unsupported;
  }
};

// The functions of FoldRows' statements: an aggregate, and one of each
// row of the result.
inline constexpr const char* kFoldFunction = "cc_fold";
inline constexpr const char* kFoldEachFunction = "cc_fold_each";

// The name of the function DefineTextMatch defines.
inline constexpr const char* kTextMatchFunction = "cc_text_match";

// The rows of a result read whole, one at a time.
std::unique_ptr<DbRows> RowsOf(DbResult result);
// Rows read ahead into memory up to about most bytes. Where they end
// within them, the rows given are let go at once (on SQLite their
// statement ends, and writers of other programs are no longer kept out
// while the caller stands still); else the rows read on from them after
// those held. Size and LastValue answer where the whole result is held.
// The rows are held packed one after another (a value takes its kind and
// what it holds, not a DbValue of its own); a row given is unpacked into
// the one row the caller reads, whose buffers serve every row. spare (where
// given) lends the memory the rows are held in and takes it back when they
// go, for the next rows read ahead with it.
struct DbRowBlocks {
  std::string bytes;           // the values packed one after another
  std::vector<size_t> starts;  // where each row's values begin
};
std::unique_ptr<DbRows> RowsAhead(std::unique_ptr<DbRows> rows, uint64_t most,
                                  std::shared_ptr<DbRowBlocks> spare = nullptr);

// Whether the caller wants the statements of its thread stopped (Esc in a
// busy viewer): asked now and then while a SQLite statement works; a true
// answer ends the statement with an error. One test per thread, set while
// the caller is busy; answers the test it replaces (restore it after).
using StopTest = std::function<bool()>;
// The error of a statement the thread's stop test ended (the user's Esc):
// no fault of the database's.
class DbStopped : public DbError {
public:
  using DbError::DbError;
};
// The error of a statement stopped at a bound of its time or work (the
// time a statement may take, the wait for another session's lock, the work
// before its next row): the same statement run again meets it again.
class DbOverBound : public DbError {
public:
  using DbError::DbError;
};
// The error of a statement that failed through no fault of its text:
// another session stopped it, the server shut down or the connection was
// lost, it met another session's work (a deadlock, a serialization
// conflict), or the server ran short of room. The same statement may well
// run another time; another statement run in its place tells nothing of
// it.
class DbInterrupted : public DbError {
public:
  using DbError::DbError;
};
StopTest SetThreadStopTest(StopTest test);
// The most virtual-machine instructions one SQLite statement may run before
// its next row (cc::limits::MaxSqlStepInstructions unless set); answers the
// bound it replaces. For tests and for hosts that want a tighter bound.
int64_t SetSqliteStepBound(int64_t instructions);
// The most bytes one temporary file of a SQLite statement may hold
// (cc::limits::MaxSqlTempBytes unless set); answers the bound it replaces.
int64_t SetSqliteTempBound(int64_t bytes);
// The most milliseconds the server may work on one PostgreSQL statement
// (cc::limits::MaxSqlStatementMs unless set), for sessions opened from now
// on; answers the bound it replaces.
int64_t SetPostgresStatementBound(int64_t milliseconds);
// The most milliseconds a PostgreSQL statement may wait for another
// session's lock (cc::limits::MaxSqlLockWaitMs unless set), for sessions
// opened from now on; answers the bound it replaces.
int64_t SetPostgresLockWaitBound(int64_t milliseconds);

// Opens a SQLite database file (created when create is set). Values and
// rows longer than cc::limits::MaxSqlValueBytes are refused with an error,
// and a statement that works past the step bound, that spills past the
// temporary storage bound, or that the thread's stop test stops, ends with
// an error.
std::unique_ptr<DbSession> OpenSqliteSession(const std::string& path, bool create = true,
                                             bool readOnly = false);
// Opens a PostgreSQL connection from keyword/value pairs handed to libpq as
// they are (host, port, dbname, user, password, ...). A value or row
// longer than cc::limits::MaxSqlValueBytes is refused with an error (rows
// come one at a time, each checked before it is kept); a statement that
// works past the statement bound ends with an error; a statement that
// reads is stopped when the thread's stop test asks (the server is told
// to cancel it).
std::unique_ptr<DbSession> OpenPostgresSession(
    const std::vector<std::pair<std::string, std::string>>& keywords);
// Opens an ODBC connection from a connection string ("Driver=...;...").
std::unique_ptr<DbSession> OpenOdbcSession(const std::string& connectionString);

// Helpers the drivers share.
namespace detail {
// Whether the thread's stop test (SetThreadStopTest) asks to stop now; a
// test that throws asks to.
bool ThreadStopAsked();
// How an engine quotes. Generic: '...' texts, "...", `...` and [...]
// names, -- and /* */ comments. Postgres: '...' texts (a backslash is an
// ordinary character), E'...' texts with backslash escapes, "..." names,
// dollar-quoted bodies $$...$$ and $tag$...$tag$, nested /* */ comments;
// '[' and '`' are ordinary characters there (array subscripts, operators).
enum class SqlSyntax : uint8_t { Generic, Postgres };
// Offsets of the '?' marks of a statement outside quoted literals, quoted
// names and comments. Throws DbError when the text holds a second statement
// after a ';' or an unterminated quote or comment. end (when given)
// receives the length of the statement without its closing ';' and what
// follows it.
std::vector<size_t> ParameterMarks(std::string_view sql, size_t* end = nullptr,
                                   SqlSyntax syntax = SqlSyntax::Generic);
// The same for an engine that finds the end of the statement itself
// (SQLite's prepare, PostgreSQL's one-statement protocol): ';' does not end
// the scan, so a trigger body's statements stay inside.
std::vector<size_t> ParameterMarksWhole(std::string_view sql, SqlSyntax syntax = SqlSyntax::Generic);
// The statement with each comment made one blank, quoted texts and names
// kept as they are (for drivers that find the '?' marks themselves and
// count those inside comments too).
std::string WithoutComments(std::string_view sql, SqlSyntax syntax = SqlSyntax::Generic);
// True when the text holds nothing but blanks, ';' and comments.
bool OnlyBlanks(std::string_view text);
// The column kind of a declared SQL type name (SQLite's declared types,
// which any of the dialects' type words may be), with its width and scale.
DbColumn ColumnFromDeclared(std::string name, std::string_view declared);
bool EqualNoCase(std::string_view a, std::string_view b);
// "INSERT INTO table (c1,c2,...) VALUES (?,?,...)".
std::string InsertStatement(const std::string& table, const std::vector<std::string>& columns);
// Quotes an identifier with double quotes, doubling those inside; refuses
// names holding NUL.
std::string QuoteName(std::string_view name);
}  // namespace detail

}  // namespace cc::db
