// The shared connection pool.
#include "engine/database/GisSharedConnections.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"

namespace {

using cc::db::detail::EqualNoCase;

// Trim and Upper give keys the same blank trimming and case folding the rest of the engine uses.
std::string Trim(const std::string& s) { return GisTrimBlanks(s); }
std::string Upper(const std::string& s) { return GisUpperCase(s); }

// Items whose values the system compares by case (user names too: a
// PostgreSQL role name keeps its case, and two roles have their own rights).
bool CaseKept(const std::string& name) {
  // The names match without regard to case, so "uid" or "user id" count too. A name outside the
  // list has its value upper-cased in the key, so "Provider=sqlite" and "Provider=SQLite" share
  // one entry.
  for (const char* n : {"Data Source", "Database", "DBQ", "Driver", "FILEDSN", "Password", "PWD",
                        "User ID", "UID", "User_Name", "User"})
    if (EqualNoCase(name, n)) return true;
  return false;
}

// Only these items carry a file name to make absolute, and ADOKey rewrites them only for a
// file-based provider.
bool IsPathItem(const std::string& name) {
  return EqualNoCase(name, "Data Source") || EqualNoCase(name, "Database") ||
         EqualNoCase(name, "DBQ");
}

// A connection-string value, quoted when it holds a ';' or a quote.
std::string ItemValue(const std::string& v) { return cc::ado::QuoteItemValue(v, ";\"'", '"', '"'); }

}  // namespace

TGIS_SharedConnections::~TGIS_SharedConnections() = default;

// Builds the key and, when asked, the string to open with, in one pass over the items in their
// given order. Two strings that list the same items in another order therefore get different keys.
std::string TGIS_SharedConnections::ADOKey(const std::string& _connection,
                                           const std::string& _baseFolder,
                                           std::string* _normalised) {
  const std::string cs = Trim(_connection);
  auto items = cc::ado::SplitConnectionString(cs);
  std::string provider;
  for (auto& [k, v] : items)
    if (EqualNoCase(k, "Provider")) provider = v;
  // SQLite is recognised by its Provider value and Jet by its name anywhere in the string. For any
  // other provider no path is rewritten, and the caller opens with the trimmed original string.
  const bool fileProvider = EqualNoCase(provider, "SQLite") ||
                            cs.find("Microsoft.Jet.OLEDB") != std::string::npos;
  std::string normalised;
  std::string key;
  for (auto& [k, v] : items) {
    std::string value = v;
    // For Provider=SQLite;Data Source=a.db with base folder /gis, Data Source becomes the absolute
    // name GetPathAbsolute gives for a.db under /gis. It changes in both the opening string and
    // the key, so a.db and its absolute name land on one entry.
    if (fileProvider && IsPathItem(k) && !value.empty()) value = GetPathAbsolute(_baseFolder, value);
    // A separator goes before every item but the first, which keeps the opening string and the key
    // in step.
    if (!normalised.empty()) {
      normalised += ';';
      key += ';';
    }
    normalised += k + "=" + ItemValue(value);
    // Values are quoted in the key as in the string, so that a ';' inside a
    // quoted value cannot pass for the start of another item.
    key += Upper(Trim(k)) + "=" + ItemValue(CaseKept(k) ? value : Upper(value));
  }
  // Without a file provider nothing was rewritten, so the rebuilt string is not used.
  if (_normalised) *_normalised = fileProvider ? normalised : cs;
  return key;
}

// Rewrites a SQLite Database line of *_params in place, so the list the caller opens with names
// the same absolute file as the key. _params must not be null.
std::string TGIS_SharedConnections::DBXKey(const std::string& _driverName,
                                           const std::string& _getDriverFunc,
                                           const std::string& _vendorLib,
                                           const std::string& _libraryName, bool _loginPrompt,
                                           std::vector<std::string>* _params,
                                           const std::string& _baseFolder) {
  const bool sqlite = EqualNoCase(Trim(_driverName), "Sqlite");
  std::string lines;
  for (auto& line : *_params) {
    const size_t eq = line.find('=');
    std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (sqlite && EqualNoCase(Trim(name), "Database") && !Trim(value).empty()) {
      value = GetPathAbsolute(_baseFolder, Trim(value));
      line = name + "=" + value;
    }
    if (!lines.empty()) lines += "\r\n";
    lines += Upper(name);
    // A line without '=' adds only its upper-cased name, so "X" and "X=" give different keys.
    if (eq != std::string::npos) lines += "=" + (CaseKept(Trim(name)) ? value : Upper(value));
  }
  // The result for driver "sqlite", no entry point or libraries, no prompt and one line
  // HostName=srv is SQLITE;;;;0;HOSTNAME=SRV.
  return Upper(Trim(_driverName)) + ";" + Upper(Trim(_getDriverFunc)) + ";" +
         Upper(Trim(_vendorLib)) + ";" + Upper(Trim(_libraryName)) + ";" +
         (_loginPrompt ? "-1" : "0") + ";" + Trim(lines);
}

std::shared_ptr<cc::ado::Connection> TGIS_SharedConnections::OpenADO(
    const std::string& _connection, const std::string& _user, const std::string& _password,
    int32_t, const std::string& _baseFolder) {
  std::string normalised;
  // The key touches no shared state, so it is built before taking the lock. _user and _password
  // are not part of it: a later call with the same string reuses the entry whatever credentials it
  // passes.
  const std::string key = ADOKey(_connection, _baseFolder, &normalised);
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  // Only ADO entries are compared, so a dbExpress entry with an equal key never matches.
  for (auto& e : list_)
    if (e->ado && e->key == key) {
      ++e->count;
      return e->ado;
    }
  auto conn = std::make_shared<cc::ado::Connection>();
  conn->BaseFolder = _baseFolder;
  conn->Open(normalised, _user, _password, 0);  // raises; the pool stays as it was
  auto entry = std::make_unique<T_sharedConnection>();
  entry->key = key;
  entry->count = 1;
  entry->ado = conn;
  list_.push_back(std::move(entry));
  return conn;
}

// The entry is found by pointer identity, not by key. Each successful OpenADO is undone by one
// call here.
void TGIS_SharedConnections::CloseADO(const std::shared_ptr<cc::ado::Connection>& _connection) {
  if (!_connection) return;
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i]->ado == _connection) {
      if (--list_[i]->count < 1) {
        // Erasing the entry drops the pool's reference. Callers still holding a copy keep the
        // object alive, though it is closed.
        if (list_[i]->ado->State() == cc::ado::adStateOpen) list_[i]->ado->Close();
        list_.erase(list_.begin() + std::ptrdiff_t(i));
      }
      return;
    }
}

// The parameters are copied because DBXKey rewrites a SQLite Database line. That rewritten list is
// what the new connection opens with.
cc::dbx::TSQLConnection* TGIS_SharedConnections::OpenDBX(
    const std::string& _driverName, const std::string& _getDriverFunc,
    const std::string& _vendorLib, const std::string& _libraryName, bool _loginPrompt,
    const std::vector<std::string>& _params, const std::string& _baseFolder) {
  std::vector<std::string> params = _params;
  const std::string key = DBXKey(_driverName, _getDriverFunc, _vendorLib, _libraryName,
                                 _loginPrompt, &params, _baseFolder);
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  for (auto& e : list_)
    if (e->dbx && e->key == key) {
      ++e->count;
      return e->dbx.get();
    }
  auto conn = std::make_unique<cc::dbx::TSQLConnection>();
  conn->DriverName = _driverName;
  conn->GetDriverFunc = _getDriverFunc;
  conn->VendorLib = _vendorLib;
  conn->LibraryName = _libraryName;
  conn->LoginPrompt = _loginPrompt;
  // The handler is copied when the connection is created, so a later change to OnLogin does not
  // reach connections already pooled.
  conn->OnLogin = OnLogin;
  conn->Params = params;
  conn->Open();
  auto entry = std::make_unique<T_sharedConnection>();
  entry->key = key;
  entry->count = 1;
  entry->dbx = std::move(conn);
  list_.push_back(std::move(entry));
  // The entry owns the connection. The raw pointer stays valid until CloseDBX erases the entry,
  // even as list_ grows, because the vector moves only the unique_ptrs.
  return list_.back()->dbx.get();
}

// At zero users the connection is closed without a state check, then destroyed with its entry.
void TGIS_SharedConnections::CloseDBX(cc::dbx::TSQLConnection* _connection) {
  if (!_connection) return;
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i]->dbx.get() == _connection) {
      if (--list_[i]->count < 1) {
        list_[i]->dbx->Close();
        list_.erase(list_.begin() + std::ptrdiff_t(i));
      }
      return;
    }
}

// Counts entries, not users: three layers sharing one connection count as 1.
int32_t TGIS_SharedConnections::Count() const {
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  return int32_t(list_.size());
}

// The address is compared with both kinds of connection, so one call serves ADO and dbExpress
// pointers alike.
int32_t TGIS_SharedConnections::UseCount(const void* _connection) const {
  std::lock_guard<cc::TCriticalSection> hold(lock_);
  for (auto& e : list_)
    if (e->ado.get() == _connection || e->dbx.get() == _connection) return e->count;
  return 0;
}

// A function-local static is built on the first call (thread-safe in C++11) and destroyed at
// program exit.
TGIS_SharedConnections& SharedConnections() {
  static TGIS_SharedConnections pool;
  return pool;
}
