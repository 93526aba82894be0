// The join cursor as a face of the data access: a query run on a database
// session, its rows read one at a time as the cursor moves; MoveFirst runs
// the query again.
#include "platform/DbCursor.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::db {

int32_t DbCursor::FieldIndex(const std::string& name) const {
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (detail::EqualNoCase(FieldName(i), name)) return i;
  return -1;
}

namespace {

class SessionCursor final : public DbCursor {
public:
  SessionCursor(std::unique_ptr<DbSession> session, std::string sql)
      : session_(std::move(session)), sql_(std::move(sql)) {
    run();
  }
  ~SessionCursor() override { rows_.reset(); }  // before the session

  bool Eof() const override { return !onRow_; }
  void MoveNext() override {
    if (onRow_) onRow_ = rows_->Next();
  }
  void MoveFirst() override { run(); }
  int32_t FieldCount() const override { return int32_t(rows_->Columns().size()); }
  std::string FieldName(int32_t i) const override {
    return i >= 0 && i < FieldCount() ? rows_->Columns()[size_t(i)].Name : std::string();
  }
  DbValue Value(int32_t i) const override {
    if (Eof() || i < 0 || i >= FieldCount()) return {};
    return rows_->Row()[size_t(i)];
  }

private:
  void run() {
    rows_.reset();
    onRow_ = false;
    rows_ = session_->Rows(sql_, {});
    onRow_ = rows_->Next();
  }

  std::unique_ptr<DbSession> session_;
  std::string sql_;
  std::unique_ptr<DbRows> rows_;
  bool onRow_ = false;
};

}  // namespace

std::unique_ptr<DbCursor> OpenSessionCursor(std::unique_ptr<DbSession> session,
                                            const std::string& sql) {
  return std::make_unique<SessionCursor>(std::move(session), sql);
}

std::unique_ptr<DbCursor> OpenSqliteCursor(const std::string& path, const std::string& sql) {
  return OpenSessionCursor(OpenSqliteSession(path, false, true), sql);
}

}  // namespace cc::db
