// The PostgreSQL driver over libpq. Parameters go with PQexecParams ('?'
// marks become $1, $2, ...); numbers travel as text made without the C
// locale, blobs as binary bytea. The connection speaks UTF-8.
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "platform/dataaccess/DbSession.h"

namespace cc::db {

namespace {

// Type numbers of the built-in types (pg_type.oid).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700
};

struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

class PostgresSession final : public DbSession {
public:
  explicit PostgresSession(const std::vector<std::pair<std::string, std::string>>& kw) {
    std::vector<const char*> keys, values;
    bool encoding = false;
    for (auto& [k, v] : kw) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
      if (detail::EqualNoCase(k, "client_encoding")) encoding = true;
    }
    if (!encoding) {
      keys.push_back("client_encoding");
      values.push_back("UTF8");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw DbError(msg);
    }
    // Notices (a table that DROP IF EXISTS did not find) are not errors.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresSession() override { PQfinish(conn_); }

  DbDriver Driver() const override { return DbDriver::Postgres; }

  int64_t Execute(const std::string& sql, const std::vector<DbValue>& params) override {
    Result r = run(sql, params);
    const char* n = PQcmdTuples(r.get());
    int64_t count = 0;
    if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), count);
    return count;
  }

  DbResult Query(const std::string& sql, const std::vector<DbValue>& params) override {
    Result r = run(sql, params);
    DbResult res;
    const int cols = PQnfields(r.get());
    const int rows = PQntuples(r.get());
    for (int c = 0; c < cols; ++c) res.Columns.push_back(column(r.get(), c));
    res.Rows.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
      std::vector<DbValue> row(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) row[size_t(c)] = value(r.get(), i, c);
      res.Rows.push_back(std::move(row));
    }
    return res;
  }

  void Begin() override { Execute("BEGIN", {}); }
  void Commit() override {
    // COMMIT of a failed transaction rolls it back and answers ROLLBACK:
    // report that, so a caller never takes it for a stored change.
    const bool failed = PQtransactionStatus(conn_) == PQTRANS_INERROR;
    Execute("COMMIT", {});
    if (failed) throw DbError("the transaction failed and was rolled back");
  }
  void Rollback() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Execute("ROLLBACK", {});
  }

  std::vector<std::string> PrimaryKey(const std::string& table) override {
    DbValue v;
    v.Type = DbType::Text;
    v.Text = table;
    DbResult r = Query(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
        "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = to_regclass(?) AND i.indisprimary",
        {v});
    std::vector<std::string> out;
    for (auto& row : r.Rows) out.push_back(row[0].Text);
    return out;
  }

private:
  static std::string BigEndian8(uint64_t u) {
    std::string out(8, '\0');
    for (int b = 7; b >= 0; --b, u >>= 8) out[size_t(b)] = char(u & 0xff);
    return out;
  }

  // Inserts of many rows at once (imports send the same statement of
  // hundreds of rows again and again) are parsed and planned once: the
  // server keeps them for the session under a name of ours. Other
  // statements go as they are.
  static constexpr size_t kPrepareFrom = 64;    // parameters of a statement worth keeping
  static constexpr size_t kPreparedMax = 32;    // statements kept per session
  std::map<std::string, std::string> prepared_; // text and types -> name on the server

  const std::string* preparedFor(const std::string& text, const std::vector<Oid>& types) {
    if (types.size() < kPrepareFrom) return nullptr;
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || !detail::EqualNoCase(std::string_view(text).substr(at, 6), "INSERT"))
      return nullptr;
    std::string key = text;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
    auto found = prepared_.find(key);
    if (found != prepared_.end()) return &found->second;
    if (prepared_.size() >= kPreparedMax) return nullptr;
    std::string name = "cc_insert_" + std::to_string(prepared_.size() + 1);
    Result p(PQprepare(conn_, name.c_str(), text.c_str(), int(types.size()), types.data()));
    // A statement the server refuses is reported as the plain way would
    // (sending it again would only meet an aborted transaction).
    if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) {
      std::string msg = p ? PQresultErrorMessage(p.get()) : PQerrorMessage(conn_);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw DbError(msg);
    }
    return &prepared_.emplace(std::move(key), std::move(name)).first->second;
  }

  Result run(const std::string& sql, const std::vector<DbValue>& params) {
    // The server takes one statement per call with parameters (the
    // extended protocol refuses a second one).
    const auto marks = detail::ParameterMarksWhole(sql);
    const size_t end = sql.size();
    if (marks.size() != params.size())
      throw DbError("the statement has " + std::to_string(marks.size()) + " parameters, " +
                    std::to_string(params.size()) + " values were given");
    std::string text;
    size_t from = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
      text.append(sql, from, marks[i] - from);
      text += '$' + std::to_string(i + 1);
      from = marks[i] + 1;
    }
    text.append(sql, from, end - from);

    const size_t n = params.size();
    std::vector<Oid> types(n, 0);
    std::vector<std::string> held(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const DbValue& v = params[i];
      switch (v.Type) {
        case DbType::Null: break;
        // Numbers go in the server's binary form (eight bytes, most
        // significant first): exact, and nothing to parse.
        case DbType::Integer:
          types[i] = kInt8;
          held[i] = BigEndian8(uint64_t(v.Int));
          break;
        case DbType::Float: {
          types[i] = kFloat8;
          uint64_t bits;
          static_assert(sizeof bits == sizeof v.Float);
          std::memcpy(&bits, &v.Float, sizeof bits);
          held[i] = BigEndian8(bits);
          break;
        }
        case DbType::Text:
          // PostgreSQL text cannot hold a NUL; libpq would cut the value
          // there without a word.
          if (v.Text.find('\0') != std::string::npos)
            throw DbError("a text value holds a NUL character, which PostgreSQL text cannot store");
          values[i] = v.Text.c_str();
          break;
        case DbType::Blob:
          types[i] = kBytea;
          values[i] = v.Text.data();
          lengths[i] = int(v.Text.size());
          formats[i] = 1;
          break;
      }
      if (v.Type == DbType::Integer || v.Type == DbType::Float) {
        values[i] = held[i].data();
        lengths[i] = 8;
        formats[i] = 1;
      }
    }
    const std::string* name = preparedFor(text, types);
    Result r(name ? PQexecPrepared(conn_, name->c_str(), int(n), values.data(), lengths.data(),
                                   formats.data(), 0)
                  : PQexecParams(conn_, text.c_str(), int(n), types.data(), values.data(),
                                 lengths.data(), formats.data(), 0));
    const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw DbError(msg);
    }
    return r;
  }

  static DbColumn column(PGresult* r, int c) {
    DbColumn col;
    col.Name = PQfname(r, c);
    const int mod = PQfmod(r, c);
    switch (PQftype(r, c)) {
      case kBool: col.Kind = DbColumnKind::Boolean; break;
      case kInt2: col.Kind = DbColumnKind::SmallInt; break;
      case kInt4: col.Kind = DbColumnKind::Integer; break;
      case kInt8: col.Kind = DbColumnKind::BigInt; break;
      case kFloat4:
      case kFloat8: col.Kind = DbColumnKind::Float; break;
      case kNumeric:
        col.Kind = DbColumnKind::Numeric;
        if (mod >= 4) {
          col.Size = ((mod - 4) >> 16) & 0xffff;
          col.Scale = (mod - 4) & 0xffff;
        }
        break;
      case kBpchar:
        col.Kind = DbColumnKind::Char;
        col.Size = mod >= 4 ? mod - 4 : 1;
        break;
      case kVarchar:
        col.Kind = mod >= 4 ? DbColumnKind::VarChar : DbColumnKind::LongText;
        col.Size = mod >= 4 ? mod - 4 : 0;
        break;
      case kText: col.Kind = DbColumnKind::LongText; break;
      case kBytea: col.Kind = DbColumnKind::Blob; break;
      case kDate: col.Kind = DbColumnKind::Date; break;
      case kTime: col.Kind = DbColumnKind::Time; break;
      case kTimestamp:
      case kTimestampTz: col.Kind = DbColumnKind::DateTime; break;
      default: col.Kind = DbColumnKind::LongText; break;
    }
    return col;
  }

  static DbValue value(PGresult* r, int row, int c) {
    DbValue v;
    if (PQgetisnull(r, row, c)) return v;
    const char* p = PQgetvalue(r, row, c);
    const size_t len = size_t(PQgetlength(r, row, c));
    switch (PQftype(r, c)) {
      case kBool:
        v.Type = DbType::Integer;
        v.Int = (len > 0 && p[0] == 't') ? 1 : 0;
        return v;
      case kInt2:
      case kInt4:
      case kInt8:
        v.Type = DbType::Integer;
        std::from_chars(p, p + len, v.Int);
        return v;
      case kFloat4:
      case kFloat8:
        v.Type = DbType::Float;
        std::from_chars(p, p + len, v.Float);
        return v;
      case kNumeric: {
        if (std::string_view(p, len).find_first_of(".eEN") == std::string_view::npos) {
          v.Type = DbType::Integer;
          if (std::from_chars(p, p + len, v.Int).ec == std::errc()) return v;
        }
        v.Type = DbType::Float;
        std::from_chars(p, p + len, v.Float);
        return v;
      }
      case kBytea: {
        v.Type = DbType::Blob;
        size_t out = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &out);
        if (!raw) throw DbError("out of memory reading a binary value");
        v.Text.assign(reinterpret_cast<const char*>(raw), out);
        PQfreemem(raw);
        return v;
      }
      default:
        v.Type = DbType::Text;
        v.Text.assign(p, len);
        return v;
    }
  }

  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<DbSession> OpenPostgresSession(
    const std::vector<std::pair<std::string, std::string>>& keywords) {
  return std::make_unique<PostgresSession>(keywords);
}

}  // namespace cc::db
