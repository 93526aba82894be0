// The dbExpress-like connection, query, parameters and fields over the
// database drivers.
#include "platform/dataaccess/Dbx.h"

#include <iterator>
#include <sstream>
#include <unordered_set>

#include "platform/dataaccess/Ado.h"

namespace cc::dbx {

using cc::db::DbColumnKind;
using cc::db::detail::EqualNoCase;

// --- TSQLConnection -------------------------------------------------------

std::string TSQLConnection::ParamValue(const std::string& name) const {
  // Params holds "key=value" lines; the part before the first '=' is matched to name without
  // regard to case and the first match wins, so "Database=a.db" gives "a.db". A missing key gives
  // an empty string.
  for (const auto& line : Params) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && EqualNoCase(line.substr(0, eq), name)) return line.substr(eq + 1);
  }
  return {};
}

void TSQLConnection::Open() {
  // An open session makes Open do nothing, so a second call neither reconnects nor runs OnLogin
  // again.
  if (session_) return;
  // OnLogin runs before any parameter is read, so a handler that edits Params, for example adding
  // a Password line, changes what this open sends.
  if (LoginPrompt && OnLogin) OnLogin(this, Params);
  const std::string db = ParamValue("Database");
  if (EqualNoCase(DriverName, "Sqlite")) {
    if (db.empty()) throw DbError("the connection names no Database");
    session_ = cc::db::OpenSqliteSession(db);
  } else if (EqualNoCase(DriverName, "PostgreSQL") || EqualNoCase(DriverName, "DevartPostgreSQL")) {
    std::vector<std::pair<std::string, std::string>> kw;
    std::string host = ParamValue("HostName");
    std::string port = ParamValue("Port");
    // A HostName with exactly one colon is split: "db:5433" gives host "db" and port "5433" unless
    // Port is already set. A host with two or more colons, such as an IPv6 address, stays whole
    // because find and rfind disagree.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
      if (port.empty()) port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    // Only nonempty values become keywords, so anything left out falls back to the driver's own
    // defaults.
    if (!host.empty()) kw.emplace_back("host", host);
    if (!port.empty()) kw.emplace_back("port", port);
    if (!db.empty()) kw.emplace_back("dbname", db);
    const std::string user = ParamValue("User_Name");
    if (!user.empty()) kw.emplace_back("user", user);
    const std::string pwd = ParamValue("Password");
    if (!pwd.empty()) kw.emplace_back("password", pwd);
    session_ = cc::db::OpenPostgresSession(kw);
  } else if (EqualNoCase(DriverName, "ODBC")) {
    if (db.empty()) throw DbError("the connection names no Database");
    // A Database with no '=' is taken as a data source name and sent as "DSN=name"; text with '='
    // is passed on as a full connection string.
    session_ = cc::db::OpenOdbcSession(db.find('=') == std::string::npos ? "DSN=" + db : db);
  } else {
    throw DbError("driver not available: " + DriverName);
  }
}

void TSQLConnection::Close() { session_.reset(); }

// Session opens on first use, so ExecuteDirect and the transaction calls connect lazily and can
// throw DbError from Open.
cc::db::DbSession& TSQLConnection::Session() {
  if (!session_) Open();
  return *session_;
}

int64_t TSQLConnection::ExecuteDirect(const std::string& sql) { return Session().Execute(sql, {}); }
// The transaction descriptor is not read; each of these calls maps straight onto the session.
void TSQLConnection::StartTransaction(const TTransactionDesc&) { Session().Begin(); }
void TSQLConnection::Commit(const TTransactionDesc&) { Session().Commit(); }
void TSQLConnection::Rollback(const TTransactionDesc&) { Session().Rollback(); }

// --- TField ---------------------------------------------------------------

DbValue TField::AsVariant() const {
  // The field reads its owner's current row at call time, so one TField yields new values after
  // each Next. With no owner, a closed query or the cursor past the last row, it returns an empty
  // DbValue.
  if (!owner_ || !owner_->active_ || owner_->pos_ >= owner_->data_.Rows.size()) return {};
  return owner_->data_.Rows[owner_->pos_][size_t(index_)];
}

// --- TParam ---------------------------------------------------------------

void TParam::Assign(const TParam& other) {
  // Name is copied too, so the target takes on the source's spelling of the name.
  Name = other.Name;
  DataType = other.DataType;
  Size = other.Size;
  NumericScale = other.NumericScale;
  Bound = other.Bound;
  Value = other.Value;
}

void TParam::AssignField(const TField& field) {
  Name = field.FieldName;
  DataType = field.DataType;
  Size = field.Size;
  // The value is taken from the field's row at this moment; a later Next leaves this parameter
  // unchanged.
  Value = field.AsVariant();
  Bound = true;
}

void TParam::LoadFromStream(std::istream& in, TFieldType type) {
  DataType = type;
  Value = DbValue{};
  Value.Type = DbType::Blob;
  // Everything left in the stream, up to its end, becomes the Blob's bytes.
  Value.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  Bound = true;
}

TParam& TParams::Items(int32_t i) {
  if (i < 0 || i >= Count()) throw DbError("parameter index out of range");
  return *items_[size_t(i)];
}

namespace {
// Only ASCII a-z are raised to upper case, so "id" and "ID" share one index key.
std::string ParamKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return key;
}
}  // namespace

TParam* TParams::FindParam(const std::string& name) {
  const auto at = index_.find(ParamKey(name));
  // A hit is checked against the stored name and the item count because a parameter's Name can
  // change after it is made, leaving its key stale.
  if (at != index_.end() && at->second < items_.size() && EqualNoCase(items_[at->second]->Name, name))
    return items_[at->second].get();
  // A parameter renamed after it was made is found the slow way.
  for (auto& p : items_)
    if (EqualNoCase(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
  if (TParam* p = FindParam(name)) return *p;
  throw DbError("parameter '" + name + "' not found");
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name) {
  // emplace leaves an existing key alone, so a duplicate name keeps pointing at the earlier item.
  index_.emplace(ParamKey(name), items_.size());  // the first of a name wins, as the scan did
  items_.push_back(std::make_unique<TParam>());
  items_.back()->Name = name;
  items_.back()->DataType = type;
  return *items_.back();
}

// --- TSQLQuery ------------------------------------------------------------

namespace {

// Bytes at or above 0x80 count as name characters, so a multibyte UTF-8 name after a colon is kept
// whole.
bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}

}  // namespace

// Names are pushed once per use, duplicates included: "a=:x and b=:x::int" gives "a=? and
// b=?::int" with names {"x","x"}, one per '?'.
std::string NamedToPositional(const std::string& text, std::vector<std::string>& names) {
  std::string out;
  names.clear();
  // :NAME outside quotes and comments becomes '?'; "::" (a PostgreSQL
  // cast) stays.
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Literals and quoted names, as the drivers' own scan skips them.
      const char close = c == '[' ? ']' : c;
      const size_t b = i++;
      while (i < n) {
        if (text[i] == close) {
          // A doubled closing quote, as in 'it''s', is an escape and does not end the literal;
          // brackets have no such escape. An unclosed quote runs to the end of the text.
          if (close != ']' && i + 1 < n && text[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.append(text, b, i - b);
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const size_t b = i;
      while (i < n && text[i] != '\n') ++i;
      out.append(text, b, i - b);
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t e = text.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text.
      const size_t stop = e == std::string::npos ? n : e + 2;
      out.append(text, i, stop - i);
      i = stop;
      continue;
    }
    // Both colons are consumed together, so in "x::text" the second colon is never read as the
    // start of a parameter ":text".
    if (c == ':' && i + 1 < n && text[i + 1] == ':') {
      out += "::";
      i += 2;
      continue;
    }
    // A ':' followed by anything else, such as a space, falls through and is copied as is.
    if (c == ':' && i + 1 < n && NameChar(text[i + 1])) {
      size_t e = i + 1;
      while (e < n && NameChar(text[e])) ++e;
      names.push_back(text.substr(i + 1, e - i - 1));
      out += '?';
      i = e;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

void TSQLQuery::setSQL(const std::string& text) {
  // Changing the text drops the rows and fields of the old statement.
  Close();
  sql_ = text;
  native_ = NamedToPositional(text, order_);
  // The old parameters are swapped out so each name in the new text gets one fresh parameter;
  // settings of a parameter whose name survives are copied across, and parameters whose names
  // vanished are dropped.
  TParams old;
  std::swap(old, Params);
  std::unordered_set<std::string> made;
  for (const auto& name : order_) {
    // The first spelling of a name makes the parameter; ":id" and ":ID" later share it.
    if (!made.insert(ParamKey(name)).second) continue;
    TParam& p = Params.CreateParam(ftUnknown, name);
    if (TParam* was = old.FindParam(name)) p.Assign(*was);
  }
}

std::vector<DbValue> TSQLQuery::boundValues() const {
  std::vector<DbValue> out;
  // ParamByName is not const; the lookup here only reads.
  auto& params = const_cast<TParams&>(Params);
  // One value is produced per entry in order_, so a name used twice is sent twice, matching the
  // two '?' marks.
  for (const auto& name : order_) {
    const TParam& p = params.ParamByName(name);
    DbValue v = p.Value;
    switch (p.DataType) {
      case ftBlob:
      case ftOraBlob:
      case ftBytes:
      case ftVarBytes:
      case ftGraphic:
        // For binary field types a Text value is sent as Blob so the driver binds bytes; other
        // types pass unchanged.
        if (v.Type == DbType::Text) v.Type = DbType::Blob;
        break;
      default:
        break;
    }
    out.push_back(std::move(v));
  }
  return out;
}

void TSQLQuery::run() {
  if (!SQLConnection) throw DbError("the query has no connection");
  // The whole result is fetched into data_ at once; pos_ 0 is the first row.
  data_ = SQLConnection->Session().Query(native_, boundValues());
  pos_ = 0;
  fields_.clear();
  for (size_t i = 0; i < data_.Columns.size(); ++i) {
    const auto& c = data_.Columns[i];
    TField f;
    f.FieldName = c.Name;
    f.owner_ = this;
    f.index_ = int32_t(i);
    // Sized kinds get DataSize from the column; for character kinds one byte is added, so
    // VarChar(20) gives Size 20 and DataSize 21. Unknown columns are treated as strings.
    switch (c.Kind) {
      case DbColumnKind::SmallInt: f.DataType = ftSmallint; f.DataSize = 2; break;
      case DbColumnKind::Integer: f.DataType = ftInteger; f.DataSize = 4; break;
      case DbColumnKind::BigInt: f.DataType = ftLargeint; f.DataSize = 8; break;
      case DbColumnKind::Float: f.DataType = ftFloat; f.DataSize = 8; break;
      case DbColumnKind::Numeric:
        f.DataType = ftFMTBcd;
        f.Size = c.Scale;
        f.DataSize = c.Size;
        break;
      case DbColumnKind::Boolean: f.DataType = ftBoolean; f.DataSize = 2; break;
      case DbColumnKind::Char:
        f.DataType = ftFixedChar;
        f.Size = c.Size;
        f.DataSize = c.Size + 1;
        break;
      case DbColumnKind::VarChar:
      case DbColumnKind::Unknown:
        f.DataType = ftString;
        f.Size = c.Size;
        f.DataSize = c.Size + 1;
        break;
      case DbColumnKind::LongText: f.DataType = ftMemo; break;
      case DbColumnKind::Blob: f.DataType = ftBlob; f.Size = c.Size; break;
      case DbColumnKind::Date: f.DataType = ftDate; f.DataSize = 4; break;
      case DbColumnKind::Time: f.DataType = ftTime; f.DataSize = 4; break;
      case DbColumnKind::DateTime: f.DataType = ftTimeStamp; f.DataSize = 16; break;
    }
    fields_.push_back(std::move(f));
  }
  active_ = true;
}

void TSQLQuery::Open() {
  if (active_) return;
  run();
}

void TSQLQuery::Close() {
  active_ = false;
  data_ = {};
  fields_.clear();
  pos_ = 0;
}

void TSQLQuery::First() {
  if (!active_) throw DbError("the query is not open");
  // Refetching by running again is the only way back; at row 0 nothing is rerun.
  if (pos_ != 0) run();  // the cursor runs one way: start over
}

void TSQLQuery::Next() {
  if (!active_) throw DbError("the query is not open");
  // The position stops one past the last row, where Eof turns true.
  if (pos_ < data_.Rows.size()) ++pos_;
}

// A closed query reports both Eof and Bof.
bool TSQLQuery::Eof() const { return !active_ || pos_ >= data_.Rows.size(); }
bool TSQLQuery::Bof() const { return !active_ || pos_ == 0; }

TField& TSQLQuery::Fields(int32_t index) {
  if (index < 0 || index >= FieldCount()) throw DbError("field index out of range");
  return fields_[size_t(index)];
}

TField* TSQLQuery::FindField(const std::string& name) {
  for (auto& f : fields_)
    if (EqualNoCase(f.FieldName, name)) return &f;
  return nullptr;
}

TField& TSQLQuery::FieldByName(const std::string& name) {
  if (TField* f = FindField(name)) return *f;
  throw DbError("field '" + name + "' not found");
}

std::unique_ptr<std::istream> TSQLQuery::CreateBlobStream(const TField& field) const {
  // The field's own owner and current row decide the bytes, which are copied into a new stream.
  return std::make_unique<std::istringstream>(field.AsVariant().Text);
}

int64_t TSQLQuery::ExecSQL() {
  if (!SQLConnection) throw DbError("the query has no connection");
  // Executing leaves the open state, rows and position untouched.
  return SQLConnection->Session().Execute(native_, boundValues());
}

namespace {

// Adapts a TSQLQuery to DbCursor without owning it; a null query acts as an empty, finished
// cursor.
class QueryJoinCursor final : public cc::db::DbCursor {
public:
  explicit QueryJoinCursor(TSQLQuery* q) : q_(q) {}

  bool Eof() const override { return !q_ || q_->Eof(); }
  void MoveNext() override {
    if (!Eof()) q_->Next();
  }
  // The dataset runs one way; its First would keep the rows read at the
  // first row, so the query is run again whatever its place.
  void MoveFirst() override {
    if (!q_ || !q_->Active()) throw DbError("the query is not open");
    // Close then Open reruns the statement with the parameters' current values.
    q_->Close();
    q_->Open();
  }
  // A closed query reports no fields, so FieldName and Value return empty results.
  int32_t FieldCount() const override { return q_ && q_->Active() ? q_->FieldCount() : 0; }
  std::string FieldName(int32_t i) const override {
    return i >= 0 && i < FieldCount() ? q_->Fields(i).FieldName : std::string();
  }
  DbValue Value(int32_t i) const override {
    if (Eof() || i < 0 || i >= FieldCount()) return {};
    return q_->Fields(i).AsVariant();
  }

private:
  TSQLQuery* q_;
};

}  // namespace

// The cursor keeps only the raw pointer, so the query must outlive it.
std::unique_ptr<cc::db::DbCursor> QueryCursor(TSQLQuery* query) {
  return std::make_unique<QueryJoinCursor>(query);
}

}  // namespace cc::dbx
