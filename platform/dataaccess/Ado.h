#pragma once
// The ADO-like face of the data access: a connection opened by connection
// string, recordsets over a query with their fields, and updatable
// recordsets that store a pending row with a parametrized INSERT or UPDATE.
//
// Connection strings are routed by their items:
//   Provider=SQLite;Data Source=<file>           -> SQLite
//   Provider=PostgreSQL;Host=..;Port=..;Database=..;User ID=..;Password=..
//                                                 -> PostgreSQL (libpq)
//   Provider=MSDASQL;..., DSN=..., Driver=...     -> ODBC (the items minus
//                                                    Provider)
// Any other provider raises "provider not available".
//
// A recordset reads its whole result when it opens. An updatable recordset
// (lock type optimistic) must come from "SELECT * FROM <table> [WHERE ...]"
// or a bare table name; Update stores the pending row keyed by the table's
// primary key. A failed Update raises and keeps the pending row, so the
// caller can change a value and post it again, or drop it by CancelUpdate.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DbCursor.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::ado {

using cc::db::DbError;
using cc::db::DbType;
using cc::db::DbValue;

// Data type codes of fields.
enum DataTypeEnum : int32_t {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adDate = 7,
  adBoolean = 11,
  adTinyInt = 16,
  adBigInt = 20,
  adBinary = 128,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
  adLongVarBinary = 205
};

enum : int32_t { adStateClosed = 0, adStateOpen = 1 };
enum : int32_t { adUseServer = 2, adUseClient = 3 };
enum : int32_t { adOpenDynamic = 2, adOpenStatic = 3 };
enum : int32_t { adLockReadOnly = 1, adLockOptimistic = 3 };

// Where a connection string leads.
struct ConnectionTarget {
  cc::db::DbDriver Driver = cc::db::DbDriver::Sqlite;
  std::string Path;                                              // SQLite file
  std::vector<std::pair<std::string, std::string>> PgKeywords;  // libpq
  std::string OdbcString;                                        // ODBC
  // The SQLite database file the connection opens, as the string names it
  // (SQLite, or ODBC through a SQLite driver); empty for other engines.
  std::string SqliteFile;
};

// A connection-string value as an item takes it: unchanged unless it holds
// one of the special characters, else enclosed in open/close with the
// closing character doubled inside.
std::string QuoteItemValue(const std::string& value, const char* specials, char open, char close);

// NAME=VALUE items of a connection string split at ';' (values may be
// quoted with "..", '..' or {..}, which keeps a ';' inside). Names are
// trimmed; values keep their text without the quotes.
std::vector<std::pair<std::string, std::string>> SplitConnectionString(const std::string& cs);
// Routes a connection string (above). A relative SQLite Data Source is
// taken from baseFolder when one is given. Raises for an unknown provider,
// and for an item named twice or under two names of the same meaning
// ("Data Source" and "Database" of SQLite): this is the one reading of a
// connection string, for opening it and for checking it alike.
ConnectionTarget RouteConnectionString(const std::string& cs, const std::string& user,
                                       const std::string& password,
                                       const std::string& baseFolder = {});
// Opens the database a connection string names.
std::unique_ptr<cc::db::DbSession> OpenConnectionString(const std::string& cs,
                                                        const std::string& user = {},
                                                        const std::string& password = {},
                                                        const std::string& baseFolder = {});

class Connection {
public:
  // Folder that a relative Data Source is resolved against (the folder of
  // the connection file); empty for the process's current folder.
  std::string BaseFolder;
  int32_t CursorLocation = adUseServer;

  void Open(const std::string& connectionString, const std::string& userId = {},
            const std::string& password = {}, int32_t options = 0);
  void Close();
  int32_t State() const { return session_ ? adStateOpen : adStateClosed; }
  const std::string& ConnectionString() const { return connectionString_; }
  // Runs a statement that returns no rows; answers the rows it changed.
  int64_t Execute(const std::string& sql, int32_t options = 0);
  int64_t Execute(const std::string& sql, const std::vector<DbValue>& params);
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  cc::db::DbSession& Session();

private:
  std::unique_ptr<cc::db::DbSession> session_;
  std::string connectionString_;
};

class Recordset;

class Field {
public:
  Field(Recordset* owner, int32_t index) : owner_(owner), index_(index) {}
  std::string Name() const;
  int32_t Type() const;
  int32_t DefinedSize() const;
  // Byte size of the current value (text and binary columns).
  int32_t ActualSize() const;
  int32_t NumericScale() const;
  int32_t Precision() const;
  DbValue Value() const;
  void setValue(const DbValue& v);
  // The next size bytes of the current value, from where the last call
  // stopped (the start after every move).
  std::string GetChunk(int32_t size);
  // Adds bytes to the pending value (the first call after a move or AddNew
  // starts the value afresh).
  void AppendChunk(const std::string& bytes);

private:
  Recordset* owner_;
  int32_t index_;
};

class Fields {
public:
  explicit Fields(Recordset* owner) : owner_(owner) {}
  int32_t Count() const;
  // By position; raises when out of range.
  Field Item(int32_t index) const;
  // By name, compared without regard to case; raises when absent.
  Field Item(const std::string& name) const;

private:
  Recordset* owner_;
};

class Recordset {
public:
  Recordset() : fields_(this) {}
  void Open(const std::string& source, Connection* activeConnection,
            int32_t cursorType = adOpenStatic, int32_t lockType = adLockReadOnly,
            int32_t options = 0);
  void Close();
  int32_t State() const { return open_ ? adStateOpen : adStateClosed; }
  // BOF and EOF of the recordset (EOF is a C macro, hence the spelling).
  bool Bof() const;
  bool Eof() const;
  void MoveFirst();
  void MoveNext();
  void AddNew();
  void Update();
  void CancelUpdate();
  // Runs the query again; the cursor is at the first row.
  void Requery(int32_t options = -1);
  Fields& GetFields() { return fields_; }
  // True while a row is pending (AddNew or a changed value).
  bool EditPending() const { return mode_ != Mode::None; }
  const std::string& Source() const { return source_; }

private:
  friend class Field;
  friend class Fields;
  enum class Mode { None, Edit, Add };

  void requireOpen() const;
  void requireRow() const;
  void load();
  void beginEdit();
  const cc::db::DbColumn& column(int32_t i) const;

  Connection* conn_ = nullptr;
  std::string source_;
  std::string table_;  // for updates; empty when not updatable
  int32_t lockType_ = adLockReadOnly;
  bool open_ = false;
  cc::db::DbResult data_;
  int64_t pos_ = 0;
  Mode mode_ = Mode::None;
  std::vector<DbValue> pending_;
  std::vector<bool> changed_;
  std::vector<bool> chunkStarted_;
  std::vector<size_t> chunkOffset_;
  Fields fields_;
};

// A recordset as the cursor a vector layer joins through: its rows, its
// fields by position and name; MoveFirst runs the query again (Requery), so
// a rewound join sees the table as it is now. The cursor shares the
// recordset with its other holders; the recordset's connection must stay
// open while the cursor is used. A closed recordset reads as an empty
// table without columns; moving on it raises.
std::unique_ptr<cc::db::DbCursor> RecordsetCursor(std::shared_ptr<Recordset> recordset);

}  // namespace cc::ado
