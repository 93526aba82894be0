#pragma once
// A forward cursor over the rows of a query that can rewind to its first
// row: what a layer needs of an outside table it joins to. It is one face of
// the data access (platform/dataaccess/): any database session serves it.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace cc::db {

// A failure of the database (open, prepare, step); its text is the
// database's own message.
class DbError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class DbType : uint8_t { Null, Integer, Float, Text, Blob };

struct DbValue {
  DbType Type = DbType::Null;
  int64_t Int = 0;
  double Float = 0;
  std::string Text;  // text, or the bytes of a blob
};

inline DbValue DbInt(int64_t v) { return {DbType::Integer, v, 0, {}}; }
inline DbValue DbFloat(double v) { return {DbType::Float, 0, v, {}}; }
inline DbValue DbText(std::string v) { return {DbType::Text, 0, 0, std::move(v)}; }
inline DbValue DbBlob(std::string v) { return {DbType::Blob, 0, 0, std::move(v)}; }

class DbCursor {
public:
  virtual ~DbCursor() = default;
  // Past the last row (also for a query without rows).
  virtual bool Eof() const = 0;
  virtual void MoveNext() = 0;
  // Back to the first row (the query runs again).
  virtual void MoveFirst() = 0;
  virtual int32_t FieldCount() const = 0;
  virtual std::string FieldName(int32_t index) const = 0;
  // Column of a name, compared without regard to ASCII case; -1 when none.
  int32_t FieldIndex(const std::string& name) const;
  // Value of a column of the current row; Null at the end.
  virtual DbValue Value(int32_t index) const = 0;
};

class DbSession;
// Runs the query on an open database session, which the cursor keeps.
std::unique_ptr<DbCursor> OpenSessionCursor(std::unique_ptr<DbSession> session,
                                            const std::string& sql);
// Opens the SQLite database at path read-only and runs the query.
std::unique_ptr<DbCursor> OpenSqliteCursor(const std::string& path, const std::string& sql);

}  // namespace cc::db
