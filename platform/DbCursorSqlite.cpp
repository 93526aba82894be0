// The join cursor as a face of the data access: a query run on a database
// session, its rows read whole; MoveFirst runs the query again.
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

  bool Eof() const override { return pos_ >= data_.Rows.size(); }
  void MoveNext() override {
    if (!Eof()) ++pos_;
  }
  void MoveFirst() override { run(); }
  int32_t FieldCount() const override { return int32_t(data_.Columns.size()); }
  std::string FieldName(int32_t i) const override {
    return i >= 0 && i < FieldCount() ? data_.Columns[size_t(i)].Name : std::string();
  }
  DbValue Value(int32_t i) const override {
    if (Eof() || i < 0 || i >= FieldCount()) return {};
    return data_.Rows[pos_][size_t(i)];
  }

private:
  void run() {
    data_ = session_->Query(sql_, {});
    pos_ = 0;
  }

  std::unique_ptr<DbSession> session_;
  std::string sql_;
  DbResult data_;
  size_t pos_ = 0;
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
