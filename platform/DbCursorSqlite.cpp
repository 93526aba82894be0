// The database cursor over SQLite: one prepared statement, reset to rewind.
#include <sqlite3.h>

#include "platform/DbCursor.h"

namespace cc::db {

int32_t DbCursor::FieldIndex(const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  };
  const std::string want = lower(name);
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (lower(FieldName(i)) == want) return i;
  return -1;
}

namespace {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtClose {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class SqliteCursor final : public DbCursor {
public:
  SqliteCursor(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) fail("open");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), int(sql.size()), &st, nullptr) != SQLITE_OK)
      fail("prepare");
    st_.reset(st);
    if (!st_) throw DbError("empty query");
    step();
  }

  bool Eof() const override { return eof_; }
  void MoveNext() override {
    if (!eof_) step();
  }
  void MoveFirst() override {
    sqlite3_reset(st_.get());
    step();
  }
  int32_t FieldCount() const override { return sqlite3_column_count(st_.get()); }
  std::string FieldName(int32_t i) const override {
    const char* n = sqlite3_column_name(st_.get(), i);
    return n ? n : "";
  }
  DbValue Value(int32_t i) const override {
    DbValue v;
    if (eof_ || i < 0 || i >= FieldCount()) return v;
    switch (sqlite3_column_type(st_.get(), i)) {
      case SQLITE_INTEGER:
        v.Type = DbType::Integer;
        v.Int = sqlite3_column_int64(st_.get(), i);
        break;
      case SQLITE_FLOAT:
        v.Type = DbType::Float;
        v.Float = sqlite3_column_double(st_.get(), i);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        v.Type = sqlite3_column_type(st_.get(), i) == SQLITE_TEXT ? DbType::Text : DbType::Blob;
        const void* p = sqlite3_column_blob(st_.get(), i);
        const int n = sqlite3_column_bytes(st_.get(), i);
        if (p && n > 0) v.Text.assign(static_cast<const char*>(p), size_t(n));
        break;
      }
      default:
        break;
    }
    return v;
  }

private:
  [[noreturn]] void fail(const char* what) {
    throw DbError(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
  }
  void step() {
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) {
      eof_ = false;
    } else if (rc == SQLITE_DONE) {
      eof_ = true;
    } else {
      eof_ = true;
      fail("step");
    }
  }

  std::unique_ptr<sqlite3, DbClose> db_;
  std::unique_ptr<sqlite3_stmt, StmtClose> st_;
  bool eof_ = true;
};

}  // namespace

std::unique_ptr<DbCursor> OpenSqliteCursor(const std::string& path, const std::string& sql) {
  return std::make_unique<SqliteCursor>(path, sql);
}

}  // namespace cc::db
