#pragma once
// The dbExpress-like face of the data access: a connection chosen by driver
// name and configured by NAME=VALUE parameters, and a query whose text marks
// its parameters as :NAME.
//
// Drivers (DriverName, compared without case):
//   Sqlite                       Database=<file>
//   PostgreSQL, DevartPostgreSQL HostName (host or host:port), Port,
//                                Database, User_Name, Password
//   ODBC                         Database=<ODBC connection string or DSN>
// Any other driver raises "driver not available". GetDriverFunc, VendorLib
// and LibraryName choose nothing here; they are kept (the connection pool
// keys on them).
//
// A query reads its whole result when it opens. The cursor is forward
// only, as the drivers it stands for: First when the cursor is not at its
// first row runs the query again.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DbCursor.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::dbx {

using cc::db::DbError;
using cc::db::DbType;
using cc::db::DbValue;

enum TFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftTimeStamp = 36,
  ftFMTBcd = 37
};

struct TTransactionDesc {
  uint32_t TransactionID = 1;
  uint32_t GlobalID = 0;
  int32_t IsolationLevel = 0;
};

// The statement with every :NAME mark outside quotes and comments turned
// into '?' ("::", a PostgreSQL cast, stays); names receives the name of each
// mark in order.
std::string NamedToPositional(const std::string& sql, std::vector<std::string>& names);

class TSQLConnection {
public:
  std::string DriverName;
  std::string GetDriverFunc;
  std::string VendorLib;
  std::string LibraryName;
  bool LoginPrompt = false;
  std::vector<std::string> Params;  // NAME=VALUE lines
  // Asked for the login parameters before connecting when LoginPrompt is
  // set; no dialog is shown otherwise.
  std::function<void(TSQLConnection*, std::vector<std::string>&)> OnLogin;

  // Value of a NAME=VALUE line, name compared without case; empty if none.
  std::string ParamValue(const std::string& name) const;
  void Open();
  void Close();
  bool Connected() const { return session_ != nullptr; }
  int64_t ExecuteDirect(const std::string& sql);
  void StartTransaction(const TTransactionDesc& desc);
  void Commit(const TTransactionDesc& desc);
  void Rollback(const TTransactionDesc& desc);
  cc::db::DbSession& Session();

private:
  std::unique_ptr<cc::db::DbSession> session_;
};

class TField {
public:
  std::string FieldName;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;      // text width; digits after the point of a BCD field
  int32_t DataSize = 0;  // bytes of the stored value; digits of a BCD field
  DbValue AsVariant() const;
  bool IsNull() const { return AsVariant().Type == DbType::Null; }

private:
  friend class TSQLQuery;
  const class TSQLQuery* owner_ = nullptr;
  int32_t index_ = 0;
};

class TParam {
public:
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  int32_t NumericScale = 0;
  bool Bound = false;
  DbValue Value;

  void setValue(const DbValue& v) {
    Value = v;
    Bound = true;
  }
  void Assign(const TParam& other);
  // Takes over a field's name, data type and current value.
  void AssignField(const TField& field);
  void Clear() {
    Value = {};
    Bound = false;
  }
  // Takes the whole stream as a binary value of the given type.
  void LoadFromStream(std::istream& in, TFieldType type);
};

class TParams {
public:
  int32_t Count() const { return int32_t(items_.size()); }
  TParam& Items(int32_t i);
  // Raises for a missing name (compared without case).
  TParam& ParamByName(const std::string& name);
  TParam* FindParam(const std::string& name);
  TParam& CreateParam(TFieldType type, const std::string& name);
  void Clear() {
    items_.clear();
    index_.clear();
  }

private:
  std::vector<std::unique_ptr<TParam>> items_;
  // Upper-cased name -> place in items_: statements of many rows carry
  // thousands of parameters, looked up by name for every value.
  std::unordered_map<std::string, size_t> index_;
};

class TSQLQuery {
public:
  TSQLConnection* SQLConnection = nullptr;
  TParams Params;

  // Sets the statement text; the parameters are made anew from its :NAME
  // marks (a name that was there keeps its value).
  void setSQL(const std::string& text);
  const std::string& SQL() const { return sql_; }
  void Open();
  void Close();
  bool Active() const { return active_; }
  void First();
  void Next();
  bool Eof() const;
  bool Bof() const;
  int32_t FieldCount() const { return int32_t(fields_.size()); }
  TField& Fields(int32_t index);
  // Raises for a missing name (compared without case).
  TField& FieldByName(const std::string& name);
  TField* FindField(const std::string& name);
  DbValue FieldValues(const std::string& name) { return FieldByName(name).AsVariant(); }
  // A stream over the current value of a field.
  std::unique_ptr<std::istream> CreateBlobStream(const TField& field) const;
  // Runs a statement that returns no rows; answers the rows it changed.
  int64_t ExecSQL();

private:
  friend class TField;
  std::vector<DbValue> boundValues() const;
  void run();

  std::string sql_;
  std::string native_;             // the text with '?' marks
  std::vector<std::string> order_; // parameter name of each mark
  bool active_ = false;
  cc::db::DbResult data_;
  size_t pos_ = 0;
  std::vector<TField> fields_;
};

// A query as the cursor a vector layer joins through (borrowed: the query
// must outlive the cursor). MoveFirst runs the query again with its current
// parameters; an inactive query reads as an empty table without columns,
// and moving on it raises.
std::unique_ptr<cc::db::DbCursor> QueryCursor(TSQLQuery* query);

// The dataset a layer joins to (its JoinDB): a query of this data access.
using TDataSet = TSQLQuery;

}  // namespace cc::dbx
