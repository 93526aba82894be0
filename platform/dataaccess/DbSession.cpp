// Helpers the database drivers share: parameter marks, declared types,
// names compared without case.
#include "platform/dataaccess/DbSession.h"

#include <charconv>

namespace cc::db {

namespace detail {

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0') throw DbError("a name holds a NUL character");
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {
std::vector<size_t> Marks(std::string_view sql, size_t* end, bool whole);
}

std::vector<size_t> ParameterMarks(std::string_view sql, size_t* end) { return Marks(sql, end, false); }
std::vector<size_t> ParameterMarksWhole(std::string_view sql) { return Marks(sql, nullptr, true); }

bool OnlyBlanks(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n' || t[i] == ';') {
      ++i;
    } else if (t.substr(i, 2) == "--") {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (t.substr(i, 2) == "/*") {
      const size_t e = t.find("*/", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else {
      return false;
    }
  }
  return true;
}

namespace {
std::vector<size_t> Marks(std::string_view sql, size_t* end, bool whole) {
  std::vector<size_t> marks;
  size_t i = 0;
  const size_t n = sql.size();
  auto skipQuoted = [&](char close) {
    // i is at the opening quote; a doubled closing quote stays inside.
    ++i;
    while (i < n) {
      if (sql[i] == close) {
        if (close != ']' && i + 1 < n && sql[i + 1] == close) {
          i += 2;
          continue;
        }
        ++i;
        return;
      }
      ++i;
    }
    throw DbError("unterminated quote in statement");
  };
  bool ended = false;  // a ';' was seen outside quotes
  if (end) *end = n;
  while (i < n) {
    const char c = sql[i];
    if (c == '\0') throw DbError("statement holds a NUL character");
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t e = sql.find("*/", i + 2);
      if (e == std::string_view::npos) throw DbError("unterminated comment in statement");
      i = e + 2;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (ended && c != ';' && !whole) throw DbError("more than one statement in one call");
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      skipQuoted(c == '[' ? ']' : c);
      continue;
    }
    if (c == ';' && !ended) {
      ended = true;
      if (end) *end = i;
    }
    if (c == '?') marks.push_back(i);
    ++i;
  }
  return marks;
}

}  // namespace

DbColumn ColumnFromDeclared(std::string name, std::string_view declared) {
  DbColumn col;
  col.Name = std::move(name);
  std::string word;
  size_t i = 0;
  while (i < declared.size() && declared[i] != '(') word += Upper(declared[i++]);
  while (!word.empty() && word.back() == ' ') word.pop_back();
  while (!word.empty() && word.front() == ' ') word.erase(word.begin());
  int32_t args[2] = {0, 0};
  int32_t argc = 0;
  if (i < declared.size()) {
    ++i;
    while (i < declared.size() && argc < 2) {
      while (i < declared.size() && declared[i] == ' ') ++i;
      const char* b = declared.data() + i;
      const char* e = declared.data() + declared.size();
      int32_t v = 0;
      auto r = std::from_chars(b, e, v);
      if (r.ec != std::errc()) break;
      args[argc++] = v;
      i = size_t(r.ptr - declared.data());
      while (i < declared.size() && declared[i] == ' ') ++i;
      if (i < declared.size() && declared[i] == ',') ++i;
      else break;
    }
  }
  auto has = [&](std::string_view s) { return word.find(s) != std::string::npos; };
  auto is = [&](std::string_view s) { return word == s; };
  if (is("SMALLINT") || is("INT2") || is("TINYINT")) col.Kind = DbColumnKind::SmallInt;
  else if (is("BIGINT") || is("INT8")) col.Kind = DbColumnKind::BigInt;
  else if (is("BOOLEAN") || is("BOOL") || is("BIT") || is("LOGICAL")) col.Kind = DbColumnKind::Boolean;
  else if (has("INT") || is("COUNTER") || is("AUTOINCREMENT") || is("SERIAL")) col.Kind = DbColumnKind::Integer;
  else if (has("NUMERIC") || has("DECIMAL") || is("NUMBER")) {
    col.Kind = DbColumnKind::Numeric;
    col.Size = args[0];
    col.Scale = args[1];
  } else if (has("DOUBLE") || has("FLOAT") || has("REAL")) col.Kind = DbColumnKind::Float;
  else if (has("TIMESTAMP") || has("DATETIME")) col.Kind = DbColumnKind::DateTime;
  else if (is("DATE")) col.Kind = DbColumnKind::Date;
  else if (is("TIME")) col.Kind = DbColumnKind::Time;
  else if (has("BLOB") || has("BINARY") || is("BYTEA") || is("IMAGE") || is("RAW") ||
           has("LONG RAW")) {
    col.Kind = DbColumnKind::Blob;
    col.Size = args[0];
  } else if (has("VARCHAR") || has("VARYING")) {
    col.Kind = argc ? DbColumnKind::VarChar : DbColumnKind::LongText;
    col.Size = args[0];
  } else if (has("CHAR")) {
    col.Kind = DbColumnKind::Char;
    col.Size = argc ? args[0] : 1;
  } else if (has("TEXT") || has("CLOB") || has("MEMO")) col.Kind = DbColumnKind::LongText;
  return col;
}

}  // namespace detail

int32_t DbResult::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (detail::EqualNoCase(Columns[i].Name, name)) return int32_t(i);
  return -1;
}

int32_t DbRows::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (detail::EqualNoCase(columns_[i].Name, name)) return int32_t(i);
  return -1;
}

namespace {

// The rows of a result read whole.
class ResultRows final : public DbRows {
public:
  explicit ResultRows(DbResult r) : result_(std::move(r)) { columns_ = result_.Columns; }
  bool Next() override {
    if (next_ >= result_.Rows.size()) {
      row_.clear();
      result_.Rows.clear();
      next_ = 0;
      return false;
    }
    row_ = std::move(result_.Rows[next_++]);
    return true;
  }
  int64_t Size() const override { return int64_t(result_.Rows.size()); }
  bool LastValue(int32_t column, DbValue& out) const override {
    if (result_.Rows.empty() || column < 0 || size_t(column) >= columns_.size()) return false;
    out = result_.Rows.back()[size_t(column)];
    return true;
  }

private:
  DbResult result_;
  size_t next_ = 0;
};

// One INSERT per row: what every engine takes.
class RowByRowInsert final : public DbBulkInsert {
public:
  RowByRowInsert(DbSession& s, std::string sql) : session_(s), sql_(std::move(sql)) {}
  void Add(std::vector<DbValue>&& row) override { session_.Execute(sql_, row); }
  void Finish() override {}

private:
  DbSession& session_;
  std::string sql_;
};

}  // namespace

std::unique_ptr<DbRows> RowsOf(DbResult result) { return std::make_unique<ResultRows>(std::move(result)); }

std::unique_ptr<DbRows> DbSession::Rows(const std::string& sql, const std::vector<DbValue>& params) {
  return RowsOf(Query(sql, params));
}

std::unique_ptr<DbBulkInsert> DbSession::BulkInsert(const std::string& table,
                                                    const std::vector<std::string>& columns) {
  return std::make_unique<RowByRowInsert>(*this, detail::InsertStatement(table, columns));
}

namespace detail {
std::string InsertStatement(const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "INSERT INTO " + table + " (";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? "," : "") + columns[i];
  sql += ") VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) sql += i ? ",?" : "?";
  return sql + ")";
}
}  // namespace detail

}  // namespace cc::db
