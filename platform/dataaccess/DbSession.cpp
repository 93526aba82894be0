// Helpers the database drivers share: parameter marks, declared types,
// names compared without case.
#include <algorithm>
#include "platform/dataaccess/DbSession.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
std::vector<size_t> Marks(std::string_view sql, size_t* end, bool whole, SqlSyntax syntax);
}

std::vector<size_t> ParameterMarks(std::string_view sql, size_t* end, SqlSyntax syntax) {
  return Marks(sql, end, false, syntax);
}
std::vector<size_t> ParameterMarksWhole(std::string_view sql, SqlSyntax syntax) {
  return Marks(sql, nullptr, true, syntax);
}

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

// Characters that continue a PostgreSQL word (a name, a key word, a
// number): a '$' there is part of the word, not a dollar quote, and an E
// right before a quote makes an escape string only when it is a word of
// its own.
bool PgWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool PgTagStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Walks a statement once: onCode(i) for each character outside quotes and
// comments, onComment(begin, end) for each comment, onQuoted(begin, end)
// for each quoted text or name. Throws DbError on a NUL or an unterminated
// quote or comment (unless lenient, when the piece runs to the end).
template <class Code, class Comment, class Quoted>
void ScanSql(std::string_view sql, SqlSyntax syntax, bool lenient, Code onCode, Comment onComment,
             Quoted onQuoted) {
  const size_t n = sql.size();
  const bool pg = syntax == SqlSyntax::Postgres;
  auto unterminated = [&](const char* what) {
    if (!lenient) throw DbError(std::string("unterminated ") + what + " in statement");
    return n;
  };
  // End of a quoted piece whose opening quote is at i; a doubled closing
  // quote stays inside, and with backslashes a backslash keeps the next
  // character inside.
  auto quoteEnd = [&](size_t i, char close, bool backslashes) -> size_t {
    for (size_t j = i + 1; j < n; ++j) {
      if (backslashes && sql[j] == '\\') {
        ++j;
        continue;
      }
      if (sql[j] == close) {
        if (close != ']' && j + 1 < n && sql[j + 1] == close) {
          ++j;
          continue;
        }
        return j + 1;
      }
    }
    return unterminated("quote");
  };
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\0') throw DbError("statement holds a NUL character");
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t e = sql.find('\n', i);
      if (e == std::string_view::npos) e = n;
      onComment(i, e);
      i = e;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t e;
      if (pg) {
        // PostgreSQL's block comments nest.
        int depth = 1;
        size_t j = i + 2;
        while (j < n && depth > 0) {
          if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
            ++depth;
            j += 2;
          } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
            --depth;
            j += 2;
          } else {
            ++j;
          }
        }
        e = depth == 0 ? j : unterminated("comment");
      } else {
        const size_t f = sql.find("*/", i + 2);
        e = f == std::string_view::npos ? unterminated("comment") : f + 2;
      }
      onComment(i, e);
      i = e;
      continue;
    }
    if (pg) {
      if (PgTagStart(c) || (c >= '0' && c <= '9')) {
        size_t e = i + 1;
        while (e < n && PgWordChar(sql[e])) ++e;
        if (e == i + 1 && (c == 'E' || c == 'e') && e < n && sql[e] == '\'') {
          const size_t q = quoteEnd(e, '\'', true);
          onQuoted(i, q);
          i = q;
          continue;
        }
        for (size_t k = i; k < e; ++k) onCode(k);
        i = e;
        continue;
      }
      if (c == '$') {
        // $tag$ ... $tag$ (the tag may be empty); $1 is a parameter.
        size_t t = i + 1;
        if (t < n && PgTagStart(sql[t]))
          while (t < n && PgWordChar(sql[t]) && sql[t] != '$') ++t;
        if (t < n && sql[t] == '$') {
          const std::string_view tag = sql.substr(i, t - i + 1);
          const size_t close = sql.find(tag, t + 1);
          const size_t e = close == std::string_view::npos ? unterminated("dollar quote") : close + tag.size();
          onQuoted(i, e);
          i = e;
          continue;
        }
      }
      if (c == '\'' || c == '"') {
        const size_t e = quoteEnd(i, c, false);
        onQuoted(i, e);
        i = e;
        continue;
      }
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const size_t e = quoteEnd(i, c == '[' ? ']' : c, false);
      onQuoted(i, e);
      i = e;
      continue;
    }
    onCode(i);
    ++i;
  }
}

std::vector<size_t> Marks(std::string_view sql, size_t* end, bool whole, SqlSyntax syntax) {
  std::vector<size_t> marks;
  bool ended = false;  // a ';' was seen outside quotes
  if (end) *end = sql.size();
  auto code = [&](size_t i) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
    if (ended && c != ';' && !whole) throw DbError("more than one statement in one call");
    if (c == ';' && !ended) {
      ended = true;
      if (end) *end = i;
    }
    if (c == '?') marks.push_back(i);
  };
  auto quoted = [&](size_t, size_t) {
    if (ended && !whole) throw DbError("more than one statement in one call");
  };
  ScanSql(sql, syntax, false, code, [](size_t, size_t) {}, quoted);
  return marks;
}

}  // namespace

std::string WithoutComments(std::string_view sql, SqlSyntax syntax) {
  std::string out;
  out.reserve(sql.size());
  ScanSql(
      sql, syntax, true, [&](size_t i) { out += sql[i]; }, [&](size_t, size_t) { out += ' '; },
      [&](size_t b, size_t e) { out.append(sql.substr(b, e - b)); });
  return out;
}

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

bool DbRows::NextInto(std::vector<DbValue>& row, size_t at) {
  if (!Next()) return false;
  if (row.size() < at + row_.size()) row.resize(at + row_.size());
  std::copy(row_.begin(), row_.end(), row.begin() + std::ptrdiff_t(at));
  return true;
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

// Rows held ahead of the rows they came from (RowsAhead), packed: each
// row its count of values, then each value a byte of its kind and of which
// of its parts it holds, then those parts (8 bytes of an integer, 8 of a
// double, 8 of a length and the bytes of a text or blob). A row given is
// unpacked into the rows' current one, whose buffers (its texts and blobs
// too) serve every row. The memory goes to the caller's spare (where
// given) once every row held was given, which the next rows read ahead
// take: a walk of many pages neither makes nor frees memory for each of
// its rows.
class AheadRows final : public DbRows {
public:
  AheadRows(std::unique_ptr<DbRows> rows, uint64_t most, std::shared_ptr<DbRowBlocks> spare)
      : rows_(std::move(rows)), spare_(std::move(spare)) {
    columns_ = rows_->Columns();
    if (spare_) {
      held_.bytes.swap(spare_->bytes);
      held_.starts.swap(spare_->starts);
    }
    held_.bytes.clear();
    held_.starts.clear();
    uint64_t bytes = 0;  // as the rows would take unpacked
    while (bytes <= most) {
      if (!rows_->NextInto(read_, 0)) {
        rows_.reset();
        break;
      }
      // The columns as the first row has them (an engine may learn of
      // another program's change to the table only as it steps).
      if (held_.starts.empty()) columns_ = rows_->Columns();
      if (read_.size() > columns_.size()) read_.resize(columns_.size());
      held_.starts.push_back(held_.bytes.size());
      put(uint64_t(read_.size()));
      for (const DbValue& v : read_) {
        bytes += sizeof v + v.Text.size();
        pack(v);
      }
    }
    whole_ = !rows_;
  }
  ~AheadRows() override { giveBack(); }
  bool Next() override {
    if (next_ < held_.starts.size()) {
      unpack(next_++, row_);
      if (next_ == held_.starts.size()) giveBack();  // all given: let them go
      return true;
    }
    if (rows_ && rows_->NextInto(row_, 0)) return true;
    rows_.reset();
    row_.clear();
    return false;
  }
  int64_t Size() const override { return whole_ && next_ == 0 ? int64_t(held_.starts.size()) : -1; }
  bool LastValue(int32_t column, DbValue& out) const override {
    if (!whole_ || next_ != 0 || held_.starts.empty() || column < 0) return false;
    size_t at = held_.starts.back();
    const uint64_t count = get(at);
    if (uint64_t(column) >= count) return false;
    for (int32_t c = 0; c < column; ++c) skip(at);
    read(at, out);
    return true;
  }

private:
  enum : uint8_t { kInt = 0x10, kFloat = 0x20, kText = 0x40 };
  void put(uint64_t v) { held_.bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void pack(const DbValue& v) {
    const uint8_t parts = uint8_t(uint8_t(v.Type) | (v.Int ? kInt : 0) | (v.Float != 0 || std::signbit(v.Float) ? kFloat : 0) |
                                  (v.Text.empty() ? 0 : kText));
    held_.bytes.push_back(char(parts));
    if (parts & kInt) put(uint64_t(v.Int));
    if (parts & kFloat) held_.bytes.append(reinterpret_cast<const char*>(&v.Float), sizeof v.Float);
    if (parts & kText) {
      put(uint64_t(v.Text.size()));
      held_.bytes.append(v.Text);
    }
  }
  uint64_t get(size_t& at) const {
    uint64_t v;
    std::memcpy(&v, held_.bytes.data() + at, sizeof v);
    at += sizeof v;
    return v;
  }
  void skip(size_t& at) const {
    const uint8_t parts = uint8_t(held_.bytes[at++]);
    if (parts & kInt) at += 8;
    if (parts & kFloat) at += 8;
    if (parts & kText) at += get(at);
  }
  void read(size_t& at, DbValue& v) const {
    const uint8_t parts = uint8_t(held_.bytes[at++]);
    v.Type = DbType(parts & 0x0f);
    v.Int = parts & kInt ? int64_t(get(at)) : 0;
    v.Float = 0;
    if (parts & kFloat) {
      std::memcpy(&v.Float, held_.bytes.data() + at, sizeof v.Float);
      at += sizeof v.Float;
    }
    if (parts & kText) {
      const size_t n = size_t(get(at));
      v.Text.assign(held_.bytes.data() + at, n);
      at += n;
    } else {
      v.Text.clear();
    }
  }
  void unpack(size_t i, std::vector<DbValue>& row) const {
    size_t at = held_.starts[i];
    const size_t count = size_t(get(at));
    row.resize(count);
    for (DbValue& v : row) read(at, v);
  }
  void giveBack() {
    held_.bytes.clear();
    held_.starts.clear();
    if (spare_) {
      spare_->bytes.swap(held_.bytes);
      spare_->starts.swap(held_.starts);
    }
  }
  std::unique_ptr<DbRows> rows_;  // none once their end was read
  std::shared_ptr<DbRowBlocks> spare_;
  DbRowBlocks held_;
  std::vector<DbValue> read_;  // a row as the rows give it, before it is packed
  size_t next_ = 0;
  bool whole_ = false;  // the rows' end was read ahead
};

}  // namespace

std::unique_ptr<DbRows> RowsOf(DbResult result) { return std::make_unique<ResultRows>(std::move(result)); }

std::unique_ptr<DbRows> RowsAhead(std::unique_ptr<DbRows> rows, uint64_t most, std::shared_ptr<DbRowBlocks> spare) {
  return std::make_unique<AheadRows>(std::move(rows), most, std::move(spare));
}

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
