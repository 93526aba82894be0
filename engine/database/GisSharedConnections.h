// The process-wide pool of database connections that layers share: one
// open connection per distinct connection description, counted by its
// users and closed when the last one lets go. One critical section guards
// the pool, held also while a new connection opens, so two threads asking
// for the same description never open two connections.
//
// The key of a connection string is its NAME=VALUE items, names upper-cased
// and trimmed. Values are upper-cased too, except file paths, driver
// libraries, user names and passwords, which the system compares by case
// (a value holding ';' or a quote is quoted, as in the string): two SQLite
// files whose names differ only in case are two databases here. A SQLite
// Data Source (and a Jet one) is made absolute first, against the given
// folder or the current one, so that a relative and an absolute name of
// the same file share one connection; the connection opens with that
// normalised string. A dbExpress key joins the driver name, entry point,
// vendor and driver libraries, the login-prompt flag and the parameter
// lines, in the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CriticalSection.h"
#include "platform/dataaccess/Ado.h"
#include "platform/dataaccess/Dbx.h"

struct T_sharedConnection {
  std::string key;
  int32_t count = 0;
  std::shared_ptr<cc::ado::Connection> ado;
  std::unique_ptr<cc::dbx::TSQLConnection> dbx;
};

class TGIS_SharedConnections {
public:
  ~TGIS_SharedConnections();

  // The shared connection for the string, opened when new; the error of a
  // failed open passes unchanged and leaves the pool as it was. options is
  // not passed on (connections always open with 0). baseFolder resolves a
  // relative Data Source; empty for the current folder.
  std::shared_ptr<cc::ado::Connection> OpenADO(const std::string& _connection,
                                               const std::string& _user,
                                               const std::string& _password, int32_t _options,
                                               const std::string& _baseFolder = {});
  // Releases one use; the last one closes the connection. A connection not
  // in the pool, or none, is ignored.
  void CloseADO(const std::shared_ptr<cc::ado::Connection>& _connection);

  cc::dbx::TSQLConnection* OpenDBX(const std::string& _driverName,
                                   const std::string& _getDriverFunc,
                                   const std::string& _vendorLib,
                                   const std::string& _libraryName, bool _loginPrompt,
                                   const std::vector<std::string>& _params,
                                   const std::string& _baseFolder = {});
  void CloseDBX(cc::dbx::TSQLConnection* _connection);
  // Asked for the login parameters (user name, password ...) of a new
  // dbExpress connection whose LoginPrompt is set, before it opens: the
  // application's login dialog. Without it no login is asked for.
  std::function<void(cc::dbx::TSQLConnection*, std::vector<std::string>&)> OnLogin;

  // Number of open entries (for tests and diagnostics).
  int32_t Count() const;
  // Users of the entry holding the connection; 0 when not pooled.
  int32_t UseCount(const void* _connection) const;

  // The key a connection string is pooled under and the string it opens
  // with (above).
  static std::string ADOKey(const std::string& _connection, const std::string& _baseFolder,
                            std::string* _normalised = nullptr);
  static std::string DBXKey(const std::string& _driverName, const std::string& _getDriverFunc,
                            const std::string& _vendorLib, const std::string& _libraryName,
                            bool _loginPrompt, std::vector<std::string>* _params,
                            const std::string& _baseFolder);

private:
  // Held for every operation, a new connection's open included; the
  // holding thread may enter again (an open that leads to another).
  mutable cc::TCriticalSection lock_;
  std::vector<std::unique_ptr<T_sharedConnection>> list_;
};

// The pool of the process.
TGIS_SharedConnections& SharedConnections();
