// The data access a SQL layer stands on, whatever its schema: one
// interface, two implementations. TGIS_SqlBackEndAdo reaches the database
// through an ADO-like connection string (the ADO parameter), and
// TGIS_SqlBackEndDbx through a dbExpress-like driver (DriverName and its
// parameters: Database, HostName, Port, User_Name, Password, ...). Both
// take their connection from the process's shared pool, so layers over one
// database share one connection.
//
// Statements mark their values with '?' (outside quoted literals and
// names) and take them as parameters, in order; no value is pasted into
// the text. A bare '?' outside quotes and comments is therefore always a
// mark, and a statement whose marks do not match its values is refused:
// the texts come from the layers' templates and column names alone (a
// name with a '?' in it is not safe and is never written unquoted), and
// the layers use no engine operator spelt '?' (PostgreSQL's jsonb ones). A statement text holds one statement. Query reads the whole
// result into memory, Rows one row at a time. Column names compare
// without regard to case (PostgreSQL folds them).
//
// Transactions: TransactStart, TransactCommit, TransactRollback. Inside a
// transaction TryExec and Attempt put the statement under a savepoint, so
// that a failure is undone alone and the transaction goes on (PostgreSQL
// aborts the whole transaction otherwise); AttemptInAny does so in a
// transaction the connection's owner began too.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSharedConnections.h"
#include "platform/dataaccess/Ado.h"
#include "platform/dataaccess/DbSession.h"
#include "platform/dataaccess/Dbx.h"

class TGIS_SqlBackEnd {
public:
  virtual ~TGIS_SqlBackEnd() = default;

  // GIS_SQL_ADO or GIS_SQL_DBX.
  virtual int32_t Kind() const = 0;
  // Opens the connection the parameters (NAME=VALUE lines) name, through
  // the pool; a relative file name resolves against folder. Raises with the
  // driver's message on failure and stays disconnected.
  virtual void Connect(const std::vector<std::string>& params, const std::string& folder) = 0;
  // Releases the pooled connection (the last user closes it); an open
  // transaction is rolled back first.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // The engine underneath: SQLite, PostgreSQL or ODBC.
  virtual cc::db::DbDriver Driver() const = 0;

  // Runs one statement that returns no rows; answers the rows it changed.
  virtual int64_t Exec(const std::string& sql, const std::vector<cc::db::DbValue>& params = {}) = 0;
  // Runs one query and reads its whole result.
  virtual cc::db::DbResult Query(const std::string& sql,
                                 const std::vector<cc::db::DbValue>& params = {}) = 0;

  // Runs one query and answers its rows one at a time (a walk over a large
  // result holds one row, or one page received from the server).
  virtual std::unique_ptr<cc::db::DbRows> Rows(const std::string& sql,
                                               const std::vector<cc::db::DbValue>& params = {}) {
    return cc::db::RowsOf(Query(sql, params));
  }
  // Sends a query the caller will ask for next, where the engine can work
  // on it meanwhile (DbSession::Prefetch); nothing elsewhere.
  virtual void Prefetch(const std::string& /*sql*/, const std::vector<cc::db::DbValue>& /*params*/ = {}) {}
  // Rows for a table written in batches the engine's fastest way, stored as
  // its INSERT stores them (DbSession::BulkInsert); none where the
  // back-end has no session of its own to offer.
  virtual std::unique_ptr<cc::db::DbBulkInsert> BulkInsert(const std::string& /*table*/,
                                                           const std::vector<std::string>& /*columns*/) {
    return nullptr;
  }

  // Starts a transaction (none where the back-end leaves transactions to
  // its owner: InTransaction stays false then).
  void TransactStart() { inTransaction_ = doBegin(); }
  // A commit the engine refuses ends the transaction rolled back (whatever
  // the engine left open of it is taken back); its error goes on.
  void TransactCommit() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    try {
      doCommit();
    } catch (...) {
      try {
        doRollback();
      } catch (...) {
      }
      throw;
    }
  }
  // Rolls an open transaction back; its own error is dropped (the error
  // that led here is the one to report).
  void TransactRollback() {
    if (!inTransaction_) return;
    inTransaction_ = false;
    try {
      doRollback();
    } catch (...) {
    }
  }
  bool InTransaction() const { return inTransaction_; }

  // Runs work (statements on this back-end); inside a transaction under a
  // savepoint, rolled back to when work throws. The exception propagates.
  void Attempt(const std::function<void()>& work) {
    if (!inTransaction_) {
      work();
      return;
    }
    underSavepoint(work);
  }
  // Whether a transaction is open on the connection, this back-end's own
  // or one its owner began (an application's on its own connection, or
  // another layer's on a shared one), where the engine tells (PostgreSQL).
  bool InAnyTransaction() const { return inTransaction_ || blockOpen(); }
  // Attempt within any transaction open on the connection: for a statement
  // the database may refuse where the caller goes on without it (a
  // condition on a column another user retyped), which must not abort the
  // transaction of whoever began it.
  void AttemptInAny(const std::function<void()>& work) {
    if (!InAnyTransaction()) {
      work();
      return;
    }
    underSavepoint(work);
  }

private:
  void underSavepoint(const std::function<void()>& work) {
    const std::string sp = "cc_sp" + std::to_string(++savepoint_);
    Exec("SAVEPOINT " + sp);
    try {
      work();
    } catch (...) {
      try {
        Exec("ROLLBACK TO SAVEPOINT " + sp);
        Exec("RELEASE SAVEPOINT " + sp);
      } catch (...) {
      }
      throw;
    }
    Exec("RELEASE SAVEPOINT " + sp);
  }

public:
  // Runs work as one unit of the engine options' transactions: with
  // transact set and no transaction open, in a transaction of its own that
  // commits at the end and rolls back when work throws (what the unit did
  // is undone, not kept half made); inside an open transaction under a
  // savepoint. Without transact, work runs as it is. The exception
  // propagates.
  void Unit(bool transact, const std::function<void()>& work) {
    if (!transact) {
      work();
      return;
    }
    if (inTransaction_) {
      Attempt(work);
      return;
    }
    TransactStart();
    try {
      work();
    } catch (...) {
      TransactRollback();
      throw;
    }
    TransactCommit();
  }
  // Runs a statement whose failure the caller ignores (under a savepoint
  // inside a transaction); false when it failed.
  bool TryExec(const std::string& sql, const std::vector<cc::db::DbValue>& params = {}) {
    try {
      Attempt([&] { Exec(sql, params); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

protected:
  // Whether the engine tells of a transaction block open on the
  // connection (DbSession::InTransactionBlock).
  virtual bool blockOpen() const { return false; }
  // Answers whether a transaction was started.
  virtual bool doBegin() = 0;
  virtual void doCommit() = 0;
  virtual void doRollback() = 0;
  static void requireConnected(bool connected) {
    if (!connected) throw cc::db::DbError("not connected");
  }
  bool inTransaction_ = false;
  int32_t savepoint_ = 0;
};

// The statements a back-end over a pooled connection sends straight to the
// connection's session.
class TGIS_SqlBackEndOnSession : public TGIS_SqlBackEnd {
public:
  cc::db::DbDriver Driver() const override { return session().Driver(); }
  cc::db::DbResult Query(const std::string& sql,
                         const std::vector<cc::db::DbValue>& params = {}) override {
    return session().Query(sql, params);
  }
  std::unique_ptr<cc::db::DbRows> Rows(const std::string& sql,
                                       const std::vector<cc::db::DbValue>& params = {}) override {
    return session().Rows(sql, params);
  }
  void Prefetch(const std::string& sql, const std::vector<cc::db::DbValue>& params = {}) override {
    if (Connected()) session().Prefetch(sql, params);
  }
  std::unique_ptr<cc::db::DbBulkInsert> BulkInsert(const std::string& table,
                                                   const std::vector<std::string>& columns) override {
    return session().BulkInsert(table, columns);
  }

protected:
  // The connection's session; DbError when not connected.
  virtual cc::db::DbSession& session() const = 0;
  bool blockOpen() const override { return Connected() && session().InTransactionBlock(); }
};

// Over an ADO-like connection string: ADO=<connection string>.
class TGIS_SqlBackEndAdo : public TGIS_SqlBackEndOnSession {
public:
  ~TGIS_SqlBackEndAdo() override { Disconnect(); }
  int32_t Kind() const override { return GIS_SQL_ADO; }
  void Connect(const std::vector<std::string>& params, const std::string& folder) override {
    Disconnect();
    conn_ = SharedConnections().OpenADO(GisTrimBlanks(GisLinesValue(params, "ADO")), "", "", 0, folder);
  }
  void Disconnect() override {
    if (!conn_) return;
    TransactRollback();
    SharedConnections().CloseADO(conn_);
    conn_.reset();
  }
  bool Connected() const override { return conn_ != nullptr; }
  int64_t Exec(const std::string& sql, const std::vector<cc::db::DbValue>& params = {}) override {
    requireConnected(Connected());
    if (sql.empty()) return 0;
    return conn_->Execute(sql, params);
  }
  // The pooled connection (shared with other layers).
  cc::ado::Connection* Connection() const { return conn_.get(); }

protected:
  cc::db::DbSession& session() const override {
    requireConnected(Connected());
    return conn_->Session();
  }
  bool doBegin() override {
    requireConnected(Connected());
    conn_->BeginTrans();
    return true;
  }
  void doCommit() override { conn_->CommitTrans(); }
  void doRollback() override {
    if (conn_) conn_->RollbackTrans();
  }

private:
  std::shared_ptr<cc::ado::Connection> conn_;
};

// Over a dbExpress-like driver: DriverName=<Sqlite|PostgreSQL|ODBC> and
// its parameters (GetDriverFunc, VendorLib, LibraryName and LoginPrompt
// are kept in the pool's key).
class TGIS_SqlBackEndDbx : public TGIS_SqlBackEndOnSession {
public:
  ~TGIS_SqlBackEndDbx() override { Disconnect(); }
  int32_t Kind() const override { return GIS_SQL_DBX; }
  // A connection of the application's, used instead of a pooled one when
  // set before Connect: never opened, closed or released here, and no
  // transaction is started or committed on it.
  cc::dbx::TSQLConnection* ExternalConnection = nullptr;

  // Every parameter but Layer goes to the connection, so that layers of
  // one database share one pooled connection.
  void Connect(const std::vector<std::string>& params, const std::string& folder) override {
    Disconnect();
    if (ExternalConnection) {
      conn_ = ExternalConnection;
      return;
    }
    std::vector<std::string> copy;
    for (const std::string& p : params) {
      const size_t eq = p.find('=');
      if (eq != std::string::npos && GisSameText(GisTrimBlanks(p.substr(0, eq)), "Layer")) continue;
      copy.push_back(p);
    }
    conn_ = SharedConnections().OpenDBX(
        GisTrimBlanks(GisLinesValue(params, "DriverName")), GisLinesValue(params, "GetDriverFunc"),
        GisLinesValue(params, "VendorLib"), GisLinesValue(params, "LibraryName"),
        LoginPromptOf(GisLinesValue(params, "LoginPrompt")), copy, folder);
  }
  void Disconnect() override {
    if (!conn_) return;
    TransactRollback();
    if (conn_ != ExternalConnection) SharedConnections().CloseDBX(conn_);
    conn_ = nullptr;
  }
  bool Connected() const override { return conn_ != nullptr; }
  // The values bind to the '?' marks in order, as a query's :P1, :P2, ...
  // parameters would; they go to the connection's session directly, since
  // an import sends statements of thousands of them.
  int64_t Exec(const std::string& sql, const std::vector<cc::db::DbValue>& params = {}) override {
    requireConnected(Connected());
    if (sql.empty()) return 0;
    if (params.empty()) return conn_->ExecuteDirect(sql);
    requireMarks(sql, params.size(), conn_->Session().Driver());
    return conn_->Session().Execute(sql, params);
  }
  // The pooled connection (shared with other layers).
  cc::dbx::TSQLConnection* Connection() const { return conn_; }

protected:
  cc::db::DbSession& session() const override {
    requireConnected(Connected());
    return conn_->Session();
  }
  // Transactions: id 1, isolation 0; none on an external connection.
  bool doBegin() override {
    requireConnected(Connected());
    if (conn_ == ExternalConnection) return false;
    conn_->StartTransaction(cc::dbx::TTransactionDesc{});
    return true;
  }
  void doCommit() override { conn_->Commit(cc::dbx::TTransactionDesc{}); }
  void doRollback() override {
    if (conn_) conn_->Rollback(cc::dbx::TTransactionDesc{});
  }

private:
  // A login is asked for when LoginPrompt is 1 or YES (any letter case),
  // for no other value.
  static bool LoginPromptOf(const std::string& value) {
    const std::string v = GisTrimBlanks(value);
    return v == "1" || GisSameText(v, "YES");
  }
  // The '?' marks are counted with the quoting rules of the engine the
  // statement goes to (PostgreSQL's E'...' texts, dollar quotes and nested
  // comments hide marks and quotes the generic rules would see). Over ODBC
  // the driver underneath decides the rules, and the session counts them
  // itself with those: the statement goes on to it unchecked here.
  static void requireMarks(const std::string& sql, size_t count, cc::db::DbDriver driver) {
    if (driver == cc::db::DbDriver::Odbc) return;
    const cc::db::detail::SqlSyntax syntax = driver == cc::db::DbDriver::Postgres
                                                 ? cc::db::detail::SqlSyntax::Postgres
                                                 : cc::db::detail::SqlSyntax::Generic;
    const size_t marks = cc::db::detail::ParameterMarksWhole(sql, syntax).size();
    if (marks != count)
      throw cc::db::DbError("the statement has " + std::to_string(marks) + " parameter marks for " +
                            std::to_string(count) + " values");
  }
  cc::dbx::TSQLConnection* conn_ = nullptr;
};

// The back-end a layer's parameters choose: ADO when the ADO parameter is
// set or kind says so, else dbExpress when kind or DriverName says so.
inline std::unique_ptr<TGIS_SqlBackEnd> GisCreateSqlBackEnd(int32_t kind,
                                                            const std::vector<std::string>& params) {
  const bool ado = kind == GIS_SQL_ADO ||
                   (kind != GIS_SQL_DBX && !GisTrimBlanks(GisLinesValue(params, "ADO")).empty());
  if (ado) return std::make_unique<TGIS_SqlBackEndAdo>();
  return std::make_unique<TGIS_SqlBackEndDbx>();
}
