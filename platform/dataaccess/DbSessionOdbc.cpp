// The ODBC driver over unixODBC. The connection string may name the driver
// library itself (Driver=/path/lib.so), so no odbcinst.ini entry is needed.
// Values are bound with SQLBindParameter; results are fetched with
// SQLGetData, text and binary columns as raw bytes (the SQLite driver
// reports some binary columns as text), in pieces of any length.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/DecimalText.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::db {

namespace {

constexpr SQLLEN kChunk = 64 * 1024;  // bytes fetched per SQLGetData call

// Collects the diagnostic records of a handle, numbers 1 to 7, joined with "; ", and stops at the
// first number the driver cannot return. If not even record 1 can be read, it falls back to a
// fixed message, so a thrown DbError always has some text.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  SQLCHAR state[8];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; i < 8; ++i) {
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len))) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<char*>(text);
  }
  return out.empty() ? "ODBC call failed" : out;
}

// Owns one environment and one connection handle for its whole life. Each Execute, Query or key
// lookup opens its own statement handle through Statement and frees it before returning.
class OdbcSession final : public DbSession {
public:
  // The ODBC version must be set on the environment before the connection handle is allocated. If
  // connect fails, it frees both handles itself, because a constructor that throws never runs the
  // destructor.
  explicit OdbcSession(const std::string& cs) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)))
      throw DbError("cannot start ODBC");
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
      throw DbError("cannot start ODBC");
    }
    // The first connection exists only so that postgresOptions can ask the driver for its name;
    // only then is it known whether options must be added.
    connect(cs);
    // The PostgreSQL driver is told, unless the connection string says
    // otherwise, to leave an error inside a transaction to the caller's
    // savepoints (its own choice rolls the whole transaction back under
    // them), to put the values into the statement itself with their types
    // (so that a value's type never has to be guessed by the server), and
    // to take binary values as bytea (not as large objects).
    const std::string extra = postgresOptions(cs);
    if (postgres_) syntax_ = detail::SqlSyntax::Postgres;
    // Reconnects on the same handle with the added settings. A failure here again frees both
    // handles inside connect before throwing.
    if (!extra.empty()) {
      SQLDisconnect(dbc_);
      connect(cs + extra);
    }
  }
  ~OdbcSession() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  DbDriver Driver() const override { return DbDriver::Odbc; }

  // SQLRowCount may report -1 when the driver cannot tell the count; any negative count is
  // returned as 0.
  int64_t Execute(const std::string& sql, const std::vector<DbValue>& params) override {
    Statement st(this);
    st.run(sql, params);
    SQLLEN n = 0;
    SQLRowCount(st.h, &n);
    return n < 0 ? 0 : int64_t(n);
  }

  // Describes every column first, then reads all rows into memory. Each cell's kind, as mapped by
  // kindOf, decides how Statement::get reads it.
  DbResult Query(const std::string& sql, const std::vector<DbValue>& params) override {
    Statement st(this);
    st.run(sql, params);
    DbResult res;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st.h, &cols);
    std::vector<SQLSMALLINT> sqlTypes;
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLCHAR name[512];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      st.check(SQLDescribeCol(st.h, c, name, sizeof name, &nameLen, &type, &size, &digits,
                              &nullable));
      DbColumn col;
      col.Name = reinterpret_cast<char*>(name);
      col.Kind = kindOf(type);
      // Only these kinds carry a size. A reported size above the int32 range, as for unbounded
      // text, is stored as 0.
      if (col.Kind == DbColumnKind::Char || col.Kind == DbColumnKind::VarChar ||
          col.Kind == DbColumnKind::Blob || col.Kind == DbColumnKind::Numeric)
        col.Size = size > 0x7fffffff ? 0 : int32_t(size);
      if (col.Kind == DbColumnKind::Numeric) col.Scale = digits;
      res.Columns.push_back(std::move(col));
      sqlTypes.push_back(type);
    }
    while (true) {
      // SQL_NO_DATA ends the rows. An error throws, and SQL_SUCCESS_WITH_INFO is accepted as a
      // row.
      const SQLRETURN rc = SQLFetch(st.h);
      if (rc == SQL_NO_DATA) break;
      st.check(rc);
      std::vector<DbValue> row(static_cast<size_t>(cols));
      // Cells are read in ascending column order, which SQLGetData requires of drivers by default.
      for (SQLSMALLINT c = 1; c <= cols; ++c) row[size_t(c - 1)] = st.get(c, res.Columns[size_t(c - 1)].Kind);
      res.Rows.push_back(std::move(row));
    }
    return res;
  }

  // With autocommit off, the next statement opens the transaction implicitly. It stays open until
  // Commit or Rollback, which call end.
  void Begin() override {
    check(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    inTransaction_ = true;
  }
  void Commit() override { end(SQL_COMMIT); }
  // A Rollback without a prior Begin does nothing.
  void Rollback() override {
    if (inTransaction_) end(SQL_ROLLBACK);
  }

  // If the name starts with a quote, bracket or backtick, its first and last characters are
  // dropped: "[Orders]" becomes "Orders". If no key is found, the name is retried in lowercase
  // ("Orders" to "orders") for servers that fold unquoted names.
  std::vector<std::string> PrimaryKey(const std::string& table) override {
    std::string bare = table;
    if (bare.size() >= 2 && (bare.front() == '"' || bare.front() == '[' || bare.front() == '`'))
      bare = bare.substr(1, bare.size() - 2);
    auto keys = primaryKeys(bare);
    if (keys.empty()) {
      std::string lower = bare;
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      if (lower != bare) keys = primaryKeys(lower);
    }
    return keys;
  }

private:
  // A statement handle tied to the session's connection. The prepared text and the length
  // indicators live here because the driver keeps their addresses until SQLExecute.
  struct Statement {
    explicit Statement(OdbcSession* s) : owner(s) {
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s->dbc_, &h)))
        throw DbError(Diagnostics(SQL_HANDLE_DBC, s->dbc_));
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    // SQL_NO_DATA is not an error here. SQLExecute returns it, for example, for an UPDATE or
    // DELETE that matches no rows.
    void check(SQLRETURN rc) {
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw DbError(Diagnostics(SQL_HANDLE_STMT, h));
    }
    void run(const std::string& sql, const std::vector<DbValue>& params) {
      size_t end = 0;
      // The number of marks must match the values exactly, or nothing is prepared. The statement
      // is cut at the offset that ParameterMarks reports through end, and its comments are removed
      // before preparing.
      const auto marks = detail::ParameterMarks(sql, &end, owner->syntax_);
      if (marks.size() != params.size())
        throw DbError("the statement has " + std::to_string(marks.size()) + " parameters, " +
                      std::to_string(params.size()) + " values were given");
      text = detail::WithoutComments(std::string_view(sql).substr(0, end), owner->syntax_);
      check(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size())));
      // Sized once, before any binding, so the address of each element stays valid. Growing the
      // vector later would move the indicators the driver holds.
      lengths.assign(params.size(), 0);
      for (size_t i = 0; i < params.size(); ++i) {
        const DbValue& v = params[i];
        const SQLUSMALLINT k = SQLUSMALLINT(i + 1);
        SQLLEN& len = lengths[i];
        SQLRETURN rc = SQL_SUCCESS;
        switch (v.Type) {
          case DbType::Null:
            // A null is bound as a one-character VARCHAR with no buffer. Only the SQL_NULL_DATA
            // indicator carries the value.
            len = SQL_NULL_DATA;
            rc = SQLBindParameter(h, k, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &len);
            break;
          case DbType::Integer:
            // Fixed-size C types need no length. The driver reads straight from the caller's
            // DbValue, which outlives SQLExecute inside this call.
            rc = SQLBindParameter(h, k, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  const_cast<int64_t*>(&v.Int), 0, nullptr);
            break;
          case DbType::Float:
            rc = SQLBindParameter(h, k, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                  const_cast<double*>(&v.Float), 0, nullptr);
            break;
          case DbType::Text:
            // The SQLite ODBC driver stores the bytes after a NUL but reads
            // the text back cut at it: refuse the value rather than lose
            // its end without a word (a blob keeps any byte).
            if (v.Text.find('\0') != std::string::npos)
              throw DbError("a text value holds a NUL character, which ODBC text cannot carry");
            len = SQLLEN(v.Text.size());
            // Text longer than 4000 bytes is declared LONGVARCHAR, so 4001 bytes goes as
            // LONGVARCHAR. An empty text still declares a column size of 1.
            rc = SQLBindParameter(h, k, SQL_PARAM_INPUT, SQL_C_CHAR,
                                  v.Text.size() > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR,
                                  v.Text.empty() ? 1 : v.Text.size(), 0,
                                  const_cast<char*>(v.Text.data()), len, &len);
            break;
          case DbType::Blob:
            // The length is both the buffer length and the indicator. An empty blob binds with
            // length 0 but declares a column size of 1.
            len = SQLLEN(v.Text.size());
            rc = SQLBindParameter(h, k, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                  v.Text.empty() ? 1 : v.Text.size(), 0,
                                  const_cast<char*>(v.Text.data()), len, &len);
            break;
        }
        check(rc);
      }
      check(SQLExecute(h));
    }
    // Numbers and dates are converted by the driver into C values or text. All other kinds go
    // through the raw-byte path and then finish.
    DbValue get(SQLUSMALLINT c, DbColumnKind kind) {
      DbValue v;
      SQLLEN ind = 0;
      switch (kind) {
        case DbColumnKind::SmallInt:
        case DbColumnKind::Integer:
        case DbColumnKind::BigInt:
        case DbColumnKind::Boolean: {
          int64_t x = 0;
          check(SQLGetData(h, c, SQL_C_SBIGINT, &x, 0, &ind));
          if (ind == SQL_NULL_DATA) return v;
          v.Type = DbType::Integer;
          v.Int = x;
          return v;
        }
        case DbColumnKind::Float: {
          double x = 0;
          check(SQLGetData(h, c, SQL_C_DOUBLE, &x, 0, &ind));
          if (ind == SQL_NULL_DATA) return v;
          v.Type = DbType::Float;
          v.Float = x;
          return v;
        }
        case DbColumnKind::Date:
        case DbColumnKind::Time:
        case DbColumnKind::DateTime: {
          // As text: not every driver gives these as bytes (PostgreSQL's
          // refuses).
          char text[128] = {};
          // The value is taken as NUL-terminated text, limited to the 128-byte buffer.
          check(SQLGetData(h, c, SQL_C_CHAR, text, sizeof text, &ind));
          if (ind == SQL_NULL_DATA) return v;
          v.Type = DbType::Text;
          v.Text = text;
          return v;
        }
        default:
          break;
      }
      // Everything else as raw bytes: the whole value at once when the
      // driver tells its length (the PostgreSQL driver cuts the last byte
      // of a long text read in pieces), else in pieces.
      std::string bytes;
      char buf[kChunk];
      {
        // A call with a zero-length buffer only asks for the length: ind receives the byte count,
        // SQL_NO_TOTAL, or SQL_NULL_DATA.
        const SQLRETURN rc = SQLGetData(h, c, SQL_C_BINARY, buf, 0, &ind);
        if (rc == SQL_NO_DATA) return v;
        check(rc);
        if (ind == SQL_NULL_DATA) return v;
        // Known length: a 10-byte value is read in a single call into a 10-byte string. If the
        // driver delivers fewer bytes, the string is shortened to match.
        if (ind >= 0) {
          bytes.resize(size_t(ind));
          if (ind > 0) {
            SQLLEN got = 0;
            check(SQLGetData(h, c, SQL_C_BINARY, bytes.data(), ind, &got));
            if (got >= 0 && got < ind) bytes.resize(size_t(got));
          }
          return finish(std::move(bytes), kind);
        }
      }
      // Unknown length: each SQL_SUCCESS_WITH_INFO piece fills the whole buffer, and SQL_SUCCESS
      // marks the last one. A 100000-byte value arrives as 65536 bytes, then 34464.
      while (true) {
        const SQLRETURN rc = SQLGetData(h, c, SQL_C_BINARY, buf, kChunk, &ind);
        if (rc == SQL_NO_DATA) break;
        check(rc);
        if (ind == SQL_NULL_DATA) return v;
        // In a truncated piece, ind is SQL_NO_TOTAL or the remaining total, which is larger than
        // the buffer, so the whole buffer counts.
        const size_t got = (ind == SQL_NO_TOTAL || ind > kChunk) ? size_t(kChunk) : size_t(ind);
        bytes.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      return finish(std::move(bytes), kind);
    }
    // Text from a Numeric column without '.', 'e' or 'E' becomes an int64: "12345" becomes Integer
    // 12345. "99999999999999999999" overflows from_chars and falls through to DecimalNeedsText.
    static DbValue finish(std::string bytes, DbColumnKind kind) {
      DbValue v;
      if (kind == DbColumnKind::Numeric) {
        v = DbValue{};
        const bool integral = bytes.find_first_of(".eE") == std::string::npos;
        if (integral) {
          v.Type = DbType::Integer;
          if (std::from_chars(bytes.data(), bytes.data() + bytes.size(), v.Int).ec == std::errc()) return v;
        }
        // More digits than a double keeps: the exact text.
        std::string canonical;
        if (cc::DecimalNeedsText(bytes, canonical)) {
          v.Type = DbType::Text;
          v.Text = std::move(canonical);
          return v;
        }
        // Reached when DecimalNeedsText returns false, so the digits are kept as a double: "1.5"
        // becomes Float 1.5.
        v.Type = DbType::Float;
        std::from_chars(bytes.data(), bytes.data() + bytes.size(), v.Float);
        return v;
      }
      // Every kind except Blob comes back as Text, including LongText and the wide character
      // kinds.
      v.Type = kind == DbColumnKind::Blob ? DbType::Blob : DbType::Text;
      v.Text = std::move(bytes);
      return v;
    }
    OdbcSession* owner;
    std::string text;  // the prepared text: the driver may keep its address
    SQLHSTMT h = SQL_NULL_HSTMT;
    // One indicator per parameter. The driver holds their addresses from SQLBindParameter until
    // SQLExecute.
    std::vector<SQLLEN> lengths;
  };

  // Errors on the connection itself, such as transaction calls, report the connection's
  // diagnostics.
  void check(SQLRETURN rc) {
    if (!SQL_SUCCEEDED(rc)) throw DbError(Diagnostics(SQL_HANDLE_DBC, dbc_));
  }
  // The driver never prompts. The completed connection string written to out is not used.
  void connect(const std::string& cs) {
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())), SQL_NTS, out,
        sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::string msg = Diagnostics(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
      SQLFreeHandle(SQL_HANDLE_ENV, env_);
      throw DbError(msg);
    }
  }
  // The settings to add to the connection string of the connected driver
  // ("" for other drivers, or when the string sets them all).
  std::string postgresOptions(const std::string& cs) {
    char name[256] = {};
    SQLSMALLINT len = 0;
    // The connection must already be open to ask for the driver's name. A driver whose lowercased
    // name lacks "psqlodbc" gets no options. postgres_ is set here, before the constructor chooses
    // syntax_.
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_DRIVER_NAME, name, sizeof name, &len))) return {};
    std::string driver = name;
    for (char& c : driver) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (driver.find("psqlodbc") == std::string::npos) return {};
    postgres_ = true;
    std::string lower = cs;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // A key counts only as a whole key: spaces may surround it, it must start the string or follow
    // ';', and '=' must follow it. "Server=x; Protocol =7.4" matches "protocol", but
    // "MyProtocol=1" does not.
    auto has = [&](const char* key) {
      const std::string k = key;
      for (size_t at = lower.find(k); at != std::string::npos; at = lower.find(k, at + 1)) {
        size_t b = at;
        while (b > 0 && lower[b - 1] == ' ') --b;
        size_t e = at + k.size();
        while (e < lower.size() && lower[e] == ' ') ++e;
        if ((b == 0 || lower[b - 1] == ';') && e < lower.size() && lower[e] == '=') return true;
      }
      return false;
    };
    std::string extra;
    if (!has("protocol")) extra += ";Protocol=7.4-0";
    if (!has("useserversideprepare")) extra += ";UseServerSidePrepare=0";
    if (!has("byteaaslongvarbinary")) extra += ";ByteaAsLongVarBinary=1";
    return extra;
  }
  // Autocommit is restored and the flag cleared even when SQLEndTran fails. Only then is the
  // failure thrown, so the session is never left with autocommit off.
  void end(SQLSMALLINT how) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, how);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction_ = false;
    check(rc);
  }
  // Catalog and schema are passed as null. Result columns 4 and 5 are COLUMN_NAME and KEY_SEQ, and
  // sorting by KEY_SEQ puts a composite key's columns in key order.
  std::vector<std::string> primaryKeys(const std::string& table) {
    Statement st(this);
    std::string t = table;
    st.check(SQLPrimaryKeys(st.h, nullptr, 0, nullptr, 0,
                            reinterpret_cast<SQLCHAR*>(t.data()), SQLSMALLINT(t.size())));
    std::vector<std::pair<int64_t, std::string>> keys;
    while (true) {
      const SQLRETURN rc = SQLFetch(st.h);
      if (rc == SQL_NO_DATA) break;
      st.check(rc);
      DbValue name = st.get(4, DbColumnKind::VarChar);
      DbValue seq = st.get(5, DbColumnKind::Integer);
      keys.emplace_back(seq.Int, name.Text);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (auto& k : keys) out.push_back(k.second);
    return out;
  }
  // SQL types not listed below become LongText, so they are read as raw bytes and returned as
  // text.
  static DbColumnKind kindOf(SQLSMALLINT type) {
    switch (type) {
      case SQL_SMALLINT:
      case SQL_TINYINT: return DbColumnKind::SmallInt;
      case SQL_INTEGER: return DbColumnKind::Integer;
      case SQL_BIGINT: return DbColumnKind::BigInt;
      case SQL_BIT: return DbColumnKind::Boolean;
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: return DbColumnKind::Float;
      case SQL_NUMERIC:
      case SQL_DECIMAL: return DbColumnKind::Numeric;
      case SQL_CHAR:
      case SQL_WCHAR: return DbColumnKind::Char;
      case SQL_VARCHAR:
      case SQL_WVARCHAR: return DbColumnKind::VarChar;
      case SQL_LONGVARCHAR:
      case SQL_WLONGVARCHAR: return DbColumnKind::LongText;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: return DbColumnKind::Blob;
      case SQL_TYPE_DATE:
      case SQL_DATE: return DbColumnKind::Date;
      case SQL_TYPE_TIME:
      case SQL_TIME: return DbColumnKind::Time;
      case SQL_TYPE_TIMESTAMP:
      case SQL_TIMESTAMP: return DbColumnKind::DateTime;
      default: return DbColumnKind::LongText;
    }
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool inTransaction_ = false;
  // The connected driver's server is PostgreSQL: statements are scanned
  // with its quoting (escape strings, dollar quotes).
  bool postgres_ = false;
  // Passed to ParameterMarks and WithoutComments. It becomes Postgres in the constructor once
  // postgresOptions has recognized the driver.
  detail::SqlSyntax syntax_ = detail::SqlSyntax::Generic;
};

}  // namespace

// The session is connected on return. Any failure to start ODBC or to connect throws DbError
// instead.
std::unique_ptr<DbSession> OpenOdbcSession(const std::string& connectionString) {
  return std::make_unique<OdbcSession>(connectionString);
}

}  // namespace cc::db
