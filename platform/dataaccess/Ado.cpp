// The ADO-like connection, recordset and field over the database drivers.
#include "platform/dataaccess/Ado.h"

#include <cctype>
#include <filesystem>

namespace cc::ado {

using cc::db::DbColumn;
using cc::db::DbColumnKind;
using cc::db::DbDriver;
using cc::db::detail::EqualNoCase;

namespace {

// Strips only spaces, tabs, carriage returns and line feeds from both ends; other whitespace stays
// part of the value.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// An ODBC attribute value, braced when it holds a character that would
// end or change the item.
std::string OdbcValue(const std::string& v) { return QuoteItemValue(v, ";{}= ", '{', '}'); }

}  // namespace

// Returns the value unchanged when it holds none of the specials; otherwise wraps it in open/close
// and doubles every close character inside. With ODBC's set, "a;b" becomes "{a;b}" and "x}y;"
// becomes "{x}}y;}".
std::string QuoteItemValue(const std::string& value, const char* specials, char open, char close) {
  if (value.find_first_of(specials) == std::string::npos) return value;
  std::string out(1, open);
  for (char c : value) {
    if (c == close) out += close;
    out += c;
  }
  return out + close;
}

// Items are separated by ';' and split at the first '='. Names are trimmed, and an item with an
// empty name is dropped. A name without '=' gets an empty value. Later items with the same name
// are kept, for the caller to judge.
std::vector<std::pair<std::string, std::string>> SplitConnectionString(const std::string& cs) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t i = 0;
  const size_t n = cs.size();
  while (i < n) {
    size_t eq = i;
    while (eq < n && cs[eq] != '=' && cs[eq] != ';') ++eq;
    std::string name = Trim(cs.substr(i, eq - i));
    std::string value;
    i = eq;
    if (i < n && cs[i] == '=') {
      ++i;
      while (i < n && cs[i] == ' ') ++i;
      // A value opened by a double quote, an apostrophe or '{' runs to the matching close
      // character, and a doubled close stands for one. Password='it''s;x' yields it's;x, with the
      // ';' kept inside.
      if (i < n && (cs[i] == '"' || cs[i] == '\'' || cs[i] == '{')) {
        const char close = cs[i] == '{' ? '}' : cs[i];
        ++i;
        while (i < n) {
          if (cs[i] == close) {
            if (i + 1 < n && cs[i + 1] == close) {
              value += close;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          value += cs[i++];
        }
        while (i < n && cs[i] != ';') ++i;
      } else {
        // An unquoted value ends at the next ';' or the string's end and is trimmed.
        const size_t semi = cs.find(';', i);
        const size_t end = semi == std::string::npos ? n : semi;
        value = Trim(cs.substr(i, end - i));
        i = end;
      }
    }
    if (i < n && cs[i] == ';') ++i;
    if (!name.empty()) items.emplace_back(std::move(name), std::move(value));
  }
  return items;
}

ConnectionTarget RouteConnectionString(const std::string& cs, const std::string& user,
                                       const std::string& password,
                                       const std::string& baseFolder) {
  const auto items = SplitConnectionString(cs);
  // An item named twice (or under two names that mean the same) would be
  // read one way here and another way by whoever checks the string: it is
  // refused.
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (EqualNoCase(items[i].first, items[j].first))
        throw DbError("the connection string names " + items[i].first + " twice");
  // Looks up an item under any of its synonyms. Finding two of them, e.g. both "UID" and "User
  // ID", throws rather than choosing one. The pointer points into items, so it stays valid only
  // while items lives.
  auto find = [&](std::initializer_list<const char*> names) -> const std::string* {
    const std::string* found = nullptr;
    const char* foundName = nullptr;
    for (auto& [k, v] : items)
      for (const char* n : names)
        if (EqualNoCase(k, n)) {
          if (found)
            throw DbError(std::string("the connection string names both ") + foundName + " and " + n);
          found = &v;
          foundName = n;
        }
    return found;
  };
  ConnectionTarget t;
  const std::string* provider = find({"Provider"});
  const std::string prov = provider ? *provider : std::string();
  // Provider names compare without regard to case, so "sqlite" also selects this branch.
  if (EqualNoCase(prov, "SQLite")) {
    const std::string* src = find({"Data Source", "Database"});
    if (!src || src->empty()) throw DbError("the connection string names no Data Source");
    t.Driver = DbDriver::Sqlite;
    t.SqliteFile = *src;
    // SqliteFile keeps the name as written, while Path is the file actually opened: "data/a.db"
    // with baseFolder "/srv" opens "/srv/data/a.db". An absolute name, or an empty baseFolder,
    // leaves the name unchanged.
    std::filesystem::path p(*src);
    if (p.is_relative() && !baseFolder.empty()) p = std::filesystem::path(baseFolder) / p;
    t.Path = p.string();
    return t;
  }
  if (EqualNoCase(prov, "PostgreSQL")) {
    t.Driver = DbDriver::Postgres;
    static const std::pair<const char*, const char*> map[] = {
        {"Host", "host"},           {"Data Source", "host"}, {"Server", "host"},
        {"Port", "port"},           {"Database", "dbname"},  {"Initial Catalog", "dbname"},
        {"User ID", "user"},        {"UID", "user"},         {"Password", "password"},
        {"PWD", "password"},        {"SSL Mode", "sslmode"}, {"Connect Timeout", "connect_timeout"}};
    (void)find({"Host", "Data Source", "Server"});
    (void)find({"Database", "Initial Catalog"});
    (void)find({"User ID", "UID"});
    (void)find({"Password", "PWD"});
    // Items are translated in the string's own order, and names not in the map are dropped. The
    // user and password passed as arguments follow, after any taken from the string.
    for (auto& [k, v] : items)
      for (auto& [from, to] : map)
        if (EqualNoCase(k, from)) t.PgKeywords.emplace_back(to, v);
    if (!user.empty()) t.PgKeywords.emplace_back("user", user);
    if (!password.empty()) t.PgKeywords.emplace_back("password", password);
    return t;
  }
  // An empty or MSDASQL provider means ODBC. At least one of DSN, Driver or FILEDSN must be
  // present, so a string with nothing routable is refused here and not by the driver.
  if (prov.empty() || EqualNoCase(prov, "MSDASQL") || EqualNoCase(prov, "MSDASQL.1")) {
    if (!find({"DSN", "Driver", "FILEDSN"}))
      throw DbError("the connection string names no provider, DSN or driver");
    t.Driver = DbDriver::Odbc;
    // The SQLite ODBC driver opens the file its Database item names.
    if (const std::string* driver = find({"Driver"})) {
      // The driver name is lowered byte by byte, so any driver whose name contains "sqlite" in any
      // case counts.
      std::string lower = *driver;
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("sqlite") != std::string::npos)
        if (const std::string* db = find({"Database"})) t.SqliteFile = Trim(*db);
    }
    // Each item except Provider is written back in its original order, with its value re-quoted by
    // ODBC's rules. Values that were quoted in the input therefore reach the driver braced rather
    // than in their first quoting.
    for (auto& [k, v] : items) {
      if (EqualNoCase(k, "Provider")) continue;
      t.OdbcString += k + "=" + OdbcValue(v) + ";";
    }
    if (!user.empty()) t.OdbcString += "UID=" + OdbcValue(user) + ";";
    if (!password.empty()) t.OdbcString += "PWD=" + OdbcValue(password) + ";";
    return t;
  }
  // Any other provider name is refused, including one that is recognised by name but has no branch
  // here.
  throw DbError("provider not available: " + prov);
}

std::unique_ptr<cc::db::DbSession> OpenConnectionString(const std::string& cs,
                                                        const std::string& user,
                                                        const std::string& password,
                                                        const std::string& baseFolder) {
  const ConnectionTarget t = RouteConnectionString(cs, user, password, baseFolder);
  switch (t.Driver) {
    case DbDriver::Sqlite: return cc::db::OpenSqliteSession(t.Path);
    case DbDriver::Postgres: return cc::db::OpenPostgresSession(t.PgKeywords);
    case DbDriver::Odbc: return cc::db::OpenOdbcSession(t.OdbcString);
  }
  // Reached only if Driver holds a value outside the three handled above.
  throw DbError("no driver");
}

// --- Connection -----------------------------------------------------------

void Connection::Open(const std::string& cs, const std::string& userId,
                      const std::string& password, int32_t) {
  // A non-null session_ is what makes the connection open; Close resets it, after which Open may
  // be called again. The trailing int32_t option is ignored.
  if (session_) throw DbError("the connection is already open");
  session_ = OpenConnectionString(cs, userId, password, BaseFolder);
  // The string is stored only after the session opened, so a failed Open leaves the connection
  // closed with its earlier string.
  connectionString_ = cs;
}

void Connection::Close() { session_.reset(); }

// Every database call goes through here, so any use after Close throws the same "closed" error.
cc::db::DbSession& Connection::Session() {
  if (!session_) throw DbError("the connection is closed");
  return *session_;
}

// The options argument is ignored and the statement runs without parameters. The return value is
// the row count the session reports.
int64_t Connection::Execute(const std::string& sql, int32_t) { return Session().Execute(sql, {}); }
int64_t Connection::Execute(const std::string& sql, const std::vector<DbValue>& params) {
  return Session().Execute(sql, params);
}
void Connection::BeginTrans() { Session().Begin(); }
void Connection::CommitTrans() { Session().Commit(); }
void Connection::RollbackTrans() { Session().Rollback(); }

// --- Recordset ------------------------------------------------------------

namespace {

// The table of "SELECT * FROM <table> [WHERE ...] [ORDER BY ...]" or of a bare table
// name, as written (quotes kept); empty for anything else.
std::string UpdatableTable(const std::string& source) {
  // Identifiers are returned as written with their quoting kept: "SELECT * FROM [Order Lines]
  // WHERE x = 1" yields "[Order Lines]". "SELECT a FROM t" yields empty because the column list is
  // not "*".
  std::string s = Trim(source);
  auto word = [&](size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t b = i;
    // A word opened by '"', '[' or '`' runs to its closing character, so spaces inside a quoted
    // name do not split it.
    if (i < s.size() && (s[i] == '"' || s[i] == '[' || s[i] == '`')) {
      const char close = s[i] == '[' ? ']' : s[i];
      ++i;
      while (i < s.size() && s[i] != close) ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != ';') ++i;
    }
    return s.substr(b, i - b);
  };
  size_t i = 0;
  const std::string first = word(i);
  if (!EqualNoCase(first, "SELECT")) {
    while (i < s.size() && s[i] == ' ') ++i;
    // A source that is not a SELECT counts as a bare table name only when it is one word;
    // "Clients" yields "Clients", "EXEC p 1" yields empty.
    return i == s.size() ? first : std::string();
  }
  if (word(i) != "*") return {};
  if (!EqualNoCase(word(i), "FROM")) return {};
  std::string table = word(i);
  while (i < s.size() && s[i] == ' ') ++i;
  if (i == s.size()) return table;
  const std::string next = word(i);
  // Only WHERE or ORDER may follow the table name; a join, an alias or any other word makes the
  // source read-only.
  if (EqualNoCase(next, "WHERE") || EqualNoCase(next, "ORDER")) return table;
  return {};
}

}  // namespace

// The cursor type and options arguments are ignored. Only a lock type other than adLockReadOnly,
// together with a source that names one table, allows AddNew and edits.
void Recordset::Open(const std::string& source, Connection* activeConnection, int32_t,
                     int32_t lockType, int32_t) {
  if (open_) throw DbError("the recordset is already open");
  if (!activeConnection || activeConnection->State() != adStateOpen)
    throw DbError("the recordset has no open connection");
  conn_ = activeConnection;
  source_ = source;
  lockType_ = lockType;
  table_ = lockType == adLockReadOnly ? std::string() : UpdatableTable(source);
  // open_ is set only after load succeeds, so a failing query leaves the recordset closed and Open
  // may be retried.
  load();
  open_ = true;
}

void Recordset::load() {
  std::string sql = source_;
  const std::string bare = UpdatableTable(source_);
  // A bare table name is queried as "SELECT * FROM name", while a SELECT source runs as given.
  if (!bare.empty() && !EqualNoCase(Trim(source_).substr(0, 6), "SELECT"))
    sql = "SELECT * FROM " + bare;
  // The whole result is fetched at once. Navigation, edits and chunk reads all work on this copy,
  // and pending changes are dropped.
  data_ = conn_->Session().Query(sql, {});
  pos_ = 0;
  mode_ = Mode::None;
  pending_.clear();
  chunkOffset_.assign(data_.Columns.size(), 0);
  chunkStarted_.assign(data_.Columns.size(), false);
}

void Recordset::Close() {
  open_ = false;
  data_ = {};
  mode_ = Mode::None;
  pending_.clear();
}

void Recordset::requireOpen() const {
  if (!open_) throw DbError("the recordset is closed");
}

// While adding, there is no current row to check: field reads and writes go to the pending row.
void Recordset::requireRow() const {
  requireOpen();
  if (mode_ == Mode::Add) return;
  if (pos_ < 0 || pos_ >= int64_t(data_.Rows.size()))
    throw DbError("either BOF or EOF is true, or the current record has been deleted");
}

// An empty result reports both Bof and Eof.
bool Recordset::Bof() const {
  requireOpen();
  return data_.Rows.empty() || pos_ < 0;
}

bool Recordset::Eof() const {
  requireOpen();
  // Eof stays false during AddNew even when the position is past the last row.
  return mode_ != Mode::Add && pos_ >= int64_t(data_.Rows.size());
}

void Recordset::MoveFirst() {
  requireOpen();
  // Moving saves a pending add or edit first, so an Update failure throws before the position
  // changes.
  if (mode_ != Mode::None) Update();
  pos_ = 0;
  chunkOffset_.assign(data_.Columns.size(), 0);
}

void Recordset::MoveNext() {
  requireOpen();
  if (mode_ != Mode::None) Update();
  // Stepping from the last row lands on EOF (pos_ equal to the row count); a further MoveNext
  // throws.
  if (pos_ >= int64_t(data_.Rows.size())) throw DbError("the recordset is at its end");
  ++pos_;
  // Chunk offsets restart, so GetChunk reads the new row's values from their first byte.
  chunkOffset_.assign(data_.Columns.size(), 0);
}

void Recordset::Requery(int32_t) {
  requireOpen();
  load();
}

void Recordset::AddNew() {
  requireOpen();
  if (table_.empty()) throw DbError("the recordset cannot be updated");
  if (mode_ != Mode::None) Update();
  mode_ = Mode::Add;
  // The new row starts as all default DbValues, with no column marked changed; only columns later
  // assigned are sent to the database.
  pending_.assign(data_.Columns.size(), DbValue{});
  changed_.assign(data_.Columns.size(), false);
  chunkStarted_.assign(data_.Columns.size(), false);
}

void Recordset::beginEdit() {
  // Called on the first field write of an edit: it copies the current row into pending_. Later
  // writes in the same edit reuse that copy.
  if (mode_ != Mode::None) return;
  requireRow();
  if (table_.empty()) throw DbError("the recordset cannot be updated");
  mode_ = Mode::Edit;
  pending_ = data_.Rows[size_t(pos_)];
  changed_.assign(data_.Columns.size(), false);
  chunkStarted_.assign(data_.Columns.size(), false);
}

// Only the pending copy is dropped; data_ was never changed by the edit, so the row reads as
// before.
void Recordset::CancelUpdate() {
  requireOpen();
  mode_ = Mode::None;
  pending_.clear();
}

void Recordset::Update() {
  requireOpen();
  if (mode_ == Mode::None) return;
  auto& session = conn_->Session();
  std::vector<DbValue> params;
  std::string sql;
  if (mode_ == Mode::Add) {
    std::string names, marks;
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!changed_[i]) continue;
      if (!names.empty()) {
        names += ", ";
        marks += ", ";
      }
      names += cc::db::detail::QuoteName(data_.Columns[i].Name);
      marks += "?";
      params.push_back(pending_[i]);
    }
    // With no column assigned, the row is inserted with the table's defaults.
    sql = names.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                        : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
    session.Execute(sql, params);  // a failure leaves the pending row as it is
    // The local copy gets the pending values as sent and becomes the current row.
    data_.Rows.push_back(pending_);
    pos_ = int64_t(data_.Rows.size()) - 1;
  } else {
    // The row is located by the table's primary key, using the values read from the database
    // rather than the edited ones. Changing a key column therefore still finds the row.
    const auto keys = session.PrimaryKey(table_);
    if (keys.empty()) throw DbError("the table has no primary key to update a row by");
    std::string sets;
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!changed_[i]) continue;
      if (!sets.empty()) sets += ", ";
      sets += cc::db::detail::QuoteName(data_.Columns[i].Name) + " = ?";
      params.push_back(pending_[i]);
    }
    // An edit that changed nothing sends no statement.
    if (sets.empty()) {
      mode_ = Mode::None;
      return;
    }
    std::string where;
    const auto& old = data_.Rows[size_t(pos_)];
    for (const auto& k : keys) {
      const int32_t c = data_.ColumnIndex(k);
      if (c < 0) throw DbError("the recordset does not hold the key column " + k);
      if (!where.empty()) where += " AND ";
      where += cc::db::detail::QuoteName(data_.Columns[size_t(c)].Name) + " = ?";
      params.push_back(old[size_t(c)]);
    }
    sql = "UPDATE " + table_ + " SET " + sets + " WHERE " + where;
    const int64_t n = session.Execute(sql, params);
    // Zero or several rows matched: the edit stays pending with its values, so the caller may
    // retry or call CancelUpdate.
    if (n != 1) throw DbError("the row to update was not found");
    data_.Rows[size_t(pos_)] = pending_;
  }
  mode_ = Mode::None;
  pending_.clear();
  // After a save, chunk reads restart from the first byte.
  chunkOffset_.assign(data_.Columns.size(), 0);
}

// Every field access checks the recordset is open and the index is in range here, before touching
// data_ or pending_.
const DbColumn& Recordset::column(int32_t i) const {
  requireOpen();
  if (i < 0 || size_t(i) >= data_.Columns.size())
    throw DbError("item cannot be found in the collection: " + std::to_string(i));
  return data_.Columns[size_t(i)];
}

// --- Fields ---------------------------------------------------------------

int32_t Fields::Count() const {
  owner_->requireOpen();
  return int32_t(owner_->data_.Columns.size());
}

Field Fields::Item(int32_t index) const {
  owner_->column(index);
  return Field(owner_, index);
}

Field Fields::Item(const std::string& name) const {
  owner_->requireOpen();
  const int32_t i = owner_->data_.ColumnIndex(name);
  if (i < 0) throw DbError("item cannot be found in the collection: " + name);
  return Field(owner_, i);
}

// --- Field ----------------------------------------------------------------

std::string Field::Name() const { return owner_->column(index_).Name; }

int32_t Field::Type() const {
  const DbColumn& c = owner_->column(index_);
  switch (c.Kind) {
    case DbColumnKind::SmallInt: return adSmallInt;
    case DbColumnKind::Integer: return adInteger;
    case DbColumnKind::BigInt: return adBigInt;
    case DbColumnKind::Float: return adDouble;
    case DbColumnKind::Numeric: return adNumeric;
    case DbColumnKind::Boolean: return adBoolean;
    case DbColumnKind::Char: return adChar;
    case DbColumnKind::VarChar: return adVarChar;
    case DbColumnKind::LongText: return adLongVarChar;
    // A binary column with a declared size reports a variable binary type, and one without a size
    // a long binary type.
    case DbColumnKind::Blob: return c.Size > 0 ? adVarBinary : adLongVarBinary;
    case DbColumnKind::Date: return adDBDate;
    case DbColumnKind::Time: return adDBTime;
    case DbColumnKind::DateTime: return adDBTimeStamp;
    case DbColumnKind::Unknown: return adVarChar;
  }
  // Reached only for a Kind outside the enumeration.
  return adEmpty;
}

// Fixed-width kinds report a constant. Sized text reports its declared size, and long text or
// blobs without a size report the largest int32_t. Date, time, datetime and unknown columns fall
// to the default of 16.
int32_t Field::DefinedSize() const {
  const DbColumn& c = owner_->column(index_);
  switch (c.Kind) {
    case DbColumnKind::SmallInt: return 2;
    case DbColumnKind::Integer: return 4;
    case DbColumnKind::BigInt:
    case DbColumnKind::Float: return 8;
    case DbColumnKind::Boolean: return 2;
    case DbColumnKind::Numeric: return 19;
    case DbColumnKind::Char:
    case DbColumnKind::VarChar: return c.Size;
    case DbColumnKind::LongText:
    case DbColumnKind::Blob: return c.Size > 0 ? c.Size : 0x7fffffff;
    default: return 16;
  }
}

int32_t Field::NumericScale() const {
  const DbColumn& c = owner_->column(index_);
  return c.Kind == DbColumnKind::Numeric ? c.Scale : 0;
}

int32_t Field::Precision() const {
  const DbColumn& c = owner_->column(index_);
  return c.Kind == DbColumnKind::Numeric ? c.Size : 0;
}

// During an add or edit, the pending value is read, so a value just assigned reads back before
// Update.
DbValue Field::Value() const {
  owner_->column(index_);
  if (owner_->mode_ != Recordset::Mode::None) return owner_->pending_[size_t(index_)];
  owner_->requireRow();
  return owner_->data_.Rows[size_t(owner_->pos_)][size_t(index_)];
}

// For text and blobs this is the byte length of the value, not its character count; other non-null
// kinds report their defined size.
int32_t Field::ActualSize() const {
  const DbValue v = Value();
  if (v.Type == DbType::Text || v.Type == DbType::Blob) return int32_t(v.Text.size());
  return v.Type == DbType::Null ? 0 : DefinedSize();
}

// Assigning a value starts an edit when none is pending. It requires a current row and an
// updatable recordset, and throws otherwise.
void Field::setValue(const DbValue& v) {
  owner_->column(index_);
  owner_->beginEdit();
  DbValue& slot = owner_->pending_[size_t(index_)];
  slot = v;
  // Bytes given to a binary column travel as binary, whatever their form.
  if (slot.Type == DbType::Text && owner_->data_.Columns[size_t(index_)].Kind == DbColumnKind::Blob)
    slot.Type = DbType::Blob;
  owner_->changed_[size_t(index_)] = true;
}

// Successive calls return consecutive pieces of the same value. With a 10-byte value, GetChunk(4)
// returns bytes 0–3, then 4–7, then 8–9, then empty. The offset is kept per column.
std::string Field::GetChunk(int32_t size) {
  const DbValue v = Value();
  if (v.Type == DbType::Null || size <= 0) return {};
  size_t& off = owner_->chunkOffset_[size_t(index_)];
  if (off >= v.Text.size()) return {};
  std::string part = v.Text.substr(off, size_t(size));
  off += part.size();
  return part;
}

void Field::AppendChunk(const std::string& bytes) {
  owner_->column(index_);
  owner_->beginEdit();
  DbValue& v = owner_->pending_[size_t(index_)];
  // The first AppendChunk of an add or edit replaces the value with an empty one of the column's
  // type; later calls append. AppendChunk("ab") then AppendChunk("cd") gives "abcd", whatever the
  // column held.
  if (!owner_->chunkStarted_[size_t(index_)]) {
    v = DbValue{};
    v.Type = owner_->data_.Columns[size_t(index_)].Kind == DbColumnKind::Blob ? DbType::Blob
                                                                              : DbType::Text;
    owner_->chunkStarted_[size_t(index_)] = true;
  }
  v.Text += bytes;
  owner_->changed_[size_t(index_)] = true;
}

namespace {

// Presents a Recordset as a DbCursor, sharing ownership so the recordset outlives the cursor's
// users. A closed or missing recordset reads as an empty cursor with no fields.
class RecordsetJoinCursor final : public cc::db::DbCursor {
public:
  explicit RecordsetJoinCursor(std::shared_ptr<Recordset> rs) : rs_(std::move(rs)) {}

  bool Eof() const override { return !open() || rs_->Eof(); }
  void MoveNext() override {
    // Guarded so that stepping at the end is a no-op instead of the Recordset's throw.
    if (!Eof()) rs_->MoveNext();
  }
  // Rewinding re-runs the recordset's query, so rows changed in the database since the last load
  // are seen.
  void MoveFirst() override { rs_->Requery(); }
  int32_t FieldCount() const override { return open() ? rs_->GetFields().Count() : 0; }
  std::string FieldName(int32_t i) const override {
    return i >= 0 && i < FieldCount() ? rs_->GetFields().Item(i).Name() : std::string();
  }
  DbValue Value(int32_t i) const override {
    // Past the end or for an out-of-range index, a default DbValue is returned instead of
    // throwing.
    if (Eof() || i < 0 || i >= FieldCount()) return {};
    return rs_->GetFields().Item(i).Value();
  }

private:
  bool open() const { return rs_ && rs_->State() == adStateOpen; }
  std::shared_ptr<Recordset> rs_;
};

}  // namespace

std::unique_ptr<cc::db::DbCursor> RecordsetCursor(std::shared_ptr<Recordset> recordset) {
  return std::make_unique<RecordsetJoinCursor>(std::move(recordset));
}

}  // namespace cc::ado
