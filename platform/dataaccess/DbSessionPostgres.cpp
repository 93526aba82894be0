// The PostgreSQL driver over libpq. Parameters go with PQexecParams ('?'
// marks become $1, $2, ...); numbers and blobs travel in the server's
// binary forms. The connection speaks UTF-8. Rows read one at a time come
// in the binary forms too where every column's type has one read here
// (numbers, texts, blobs, booleans, dates and times without a zone): the
// values are the ones the text forms give, without printing and parsing
// them.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/DecimalText.h"
#include "platform/Limits.h"
#include "platform/dataaccess/DbLimits.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::db {

namespace {

// Type numbers of the built-in types (pg_type.oid).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700
};

class PgBulkInsert;

// The time the server may work on one statement of a session opened from
// now on (its statement_timeout), in milliseconds.
std::atomic<int64_t> gStatementMs{cc::limits::MaxSqlStatementMs};
std::atomic<int64_t> gLockWaitMs{cc::limits::MaxSqlLockWaitMs};
// Milliseconds between two looks at the thread's stop test while a
// statement that reads is under way.
constexpr int kStopLookMs = 100;

struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

class PostgresSession final : public DbSession {
public:
  // sibling: a connection beside another, for streams that read as long
  // as their walk goes on: no bound on a statement's time there.
  explicit PostgresSession(const std::vector<std::pair<std::string, std::string>>& kw, bool sibling = false)
      : keywords_(kw) {
    std::vector<const char*> keys, values;
    bool encoding = false;
    for (auto& [k, v] : kw) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
      if (detail::EqualNoCase(k, "client_encoding")) encoding = true;
    }
    if (!encoding) {
      keys.push_back("client_encoding");
      values.push_back("UTF8");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      conn_ = nullptr;
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw DbError(msg);
    }
    // Notices (a table that DROP IF EXISTS did not find) are not errors.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // A database is input like any file: no statement that reads working
    // without end (receive stops it at the bound). Writes are not bound: one
    // waiting on another writer's row, or building a large import's index,
    // takes the time it needs.
    if (!sibling) statementMs_ = gStatementMs.load(std::memory_order_relaxed);
    // A write is not bound, but one waiting behind another session's lock
    // (a login with an open transaction on the row) fails after a while.
    lockWaitMs_ = gLockWaitMs.load(std::memory_order_relaxed);
    // With it, the server's own bound on a statement's time (a setting of
    // the server, the database, the role or the connection's options),
    // which a statement it stops at that bound is told by.
    const std::string wait = "SET lock_timeout = " + std::to_string(lockWaitMs_) + "; " + kServerBound;
    Result set(PQexec(conn_, wait.c_str()));
    serverBoundFrom(set);
    if (!set || PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
      const std::string msg = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw DbError(msg);
    }
  }
  ~PostgresSession() override {
    stopPump();
    PQfinish(conn_);
  }

  DbDriver Driver() const override { return DbDriver::Postgres; }

  int64_t Execute(const std::string& sql, const std::vector<DbValue>& params) override {
    stopBeside();
    Result r = run(sql, params);
    const char* n = PQcmdTuples(r.get());
    int64_t count = 0;
    if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), count);
    return count;
  }

  DbResult Query(const std::string& sql, const std::vector<DbValue>& params) override {
    Result r = run(sql, params, true);
    DbResult res;
    const int cols = PQnfields(r.get());
    const int rows = PQntuples(r.get());
    for (int c = 0; c < cols; ++c) res.Columns.push_back(column(r.get(), c));
    res.Rows.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
      std::vector<DbValue> row(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) row[size_t(c)] = value(r.get(), i, c);
      res.Rows.push_back(std::move(row));
    }
    return res;
  }

  // The rows of a statement that reads, held as they arrived: each value
  // as the server sent it (its length, -1 for Null, then its bytes), one
  // after another, read in place when the walk reaches its row. No result
  // of libpq's is grown value by value (which allocates for every value).
  struct HeldRows {
    std::string bytes;
    std::vector<size_t> starts;  // where each row begins
  };
  class PgHeldRows final : public DbRows {
  public:
    // last: the statement's closing result (its columns, no row).
    PgHeldRows(Result last, HeldRows held, PostgresSession* session)
        : last_(std::move(last)), held_(std::move(held)), session_(session) {
      const int cols = PQnfields(last_.get());
      for (int c = 0; c < cols; ++c) {
        columns_.push_back(column(last_.get(), c));
        types_.push_back(PQftype(last_.get(), c));
        binary_.push_back(PQfformat(last_.get(), c) == 1);
      }
    }
    // Their memory goes back to the session for the rows after them (a
    // walk's pages neither make nor free it page by page).
    ~PgHeldRows() override {
      if (session_) session_->spareHeld(std::move(held_));
    }
    bool Next() override {
      if (next_ >= held_.starts.size()) {
        row_.clear();
        return false;
      }
      read(next_, row_);
      if (session_ && next_ % kReceiveEvery == 0) session_->receivePending();
      ++next_;
      return true;
    }
    // Straight into the caller's row (no copy through Row()).
    bool NextInto(std::vector<DbValue>& row, size_t at) override {
      if (next_ >= held_.starts.size()) {
        row_.clear();
        return false;
      }
      if (row.size() < at + columns_.size()) row.resize(at + columns_.size());
      size_t pos = held_.starts[next_];
      for (size_t c = 0; c < columns_.size(); ++c) valueAt(c, pos, row[at + c]);
      if (session_ && next_ % kReceiveEvery == 0) session_->receivePending();
      ++next_;
      return true;
    }
    int64_t Size() const override { return int64_t(held_.starts.size()); }
    bool LastValue(int32_t c, DbValue& out) const override {
      if (held_.starts.empty() || c < 0 || size_t(c) >= columns_.size()) return false;
      size_t at = held_.starts.back();
      for (int32_t k = 0; k < c; ++k) {
        const int32_t len = length(at);
        if (len >= 0) at += size_t(len) + 1;
      }
      valueAt(size_t(c), at, out);
      return true;
    }

  private:
    static constexpr size_t kReceiveEvery = 256;
    int32_t length(size_t& at) const {
      int32_t len;
      std::memcpy(&len, held_.bytes.data() + at, sizeof len);
      at += sizeof len;
      return len;
    }
    void valueAt(size_t c, size_t& at, DbValue& v) const {
      const int32_t len = length(at);
      const char* p = held_.bytes.data() + at;
      if (len >= 0) at += size_t(len) + 1;
      if (len < 0) {
        v.Type = DbType::Null;
        v.Int = 0;
        v.Float = 0;
        v.Text.clear();
        return;
      }
      if (binary_[c]) {
        v.Type = DbType::Null;
        v.Int = 0;
        v.Float = 0;
        v.Text.clear();
        binaryValue(types_[c], p, size_t(len), v);
      } else {
        textValue(types_[c], p, size_t(len), v);
      }
    }
    void read(size_t i, std::vector<DbValue>& row) const {
      row.resize(columns_.size());
      size_t at = held_.starts[i];
      for (size_t c = 0; c < columns_.size(); ++c) valueAt(c, at, row[c]);
    }
    Result last_;
    HeldRows held_;
    PostgresSession* session_ = nullptr;
    std::vector<Oid> types_;
    std::vector<bool> binary_;
    size_t next_ = 0;
  };

  // The memory of rows let go, for the next rows held: kept up to a
  // bound, so one page of huge values does not stay with the connection
  // (and its pool) for the rest of its life.
  static constexpr size_t kSpareHeldBytes = size_t(16) << 20;
  HeldRows spareHeld_;
  void spareHeld(HeldRows&& held) {
    if (held.bytes.capacity() > kSpareHeldBytes) return;
    if (held.bytes.capacity() > spareHeld_.bytes.capacity()) spareHeld_ = std::move(held);
  }
  HeldRows takeHeld() {
    HeldRows held = std::move(spareHeld_);
    spareHeld_ = {};
    held.bytes.clear();
    held.starts.clear();
    return held;
  }

  // Takes in what the server has sent of an early query's answer, without
  // waiting: the server writes on instead of waiting for room on the
  // connection while the caller walks the rows before it.
  void receivePending() {
    if (pending_ && PQconsumeInput(conn_)) PQisBusy(conn_);
  }

  std::unique_ptr<DbRows> Rows(const std::string& sql, const std::vector<DbValue>& params) override {
    if (pending_) {
      const std::string key = callKey(sql, params);
      HeldRows held = takeHeld();
      if (Result early = settle(&key, &held)) {
        // An early answer that failed (the server may have given up
        // waiting for the caller to take it) is asked for again.
        const ExecStatusType st = PQresultStatus(early.get());
        if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
          if (formsRead(early.get())) return std::make_unique<PgHeldRows>(std::move(early), std::move(held), this);
          forgetForms(pendingForms_);  // the tables changed: asked for again
        } else if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
          // It ended the caller's transaction (the user's stop among
          // others): asked again it would only meet the aborted
          // transaction; its own error is the one told.
          checkHere(early);
        }
      }
    }
    Call c = prepareCall(sql, params);
    bool binary = false;
    const bool known = readForms(c, binary);
    HeldRows held = takeHeld();
    Result r = sendAndReceive(c, known && binary ? 1 : 0, &held);
    if (!formsRead(r.get())) {
      // Tables made again with other columns since the forms were taken:
      // the text forms, and the forms taken again next time.
      forgetForms(formsKey(c));
      held = {};
      r = sendAndReceive(c, 0, &held);
    }
    return std::make_unique<PgHeldRows>(std::move(r), std::move(held), this);
  }

  void Prefetch(const std::string& sql, const std::vector<DbValue>& params) override {
    settle();
    Call c = prepareCall(sql, params);
    bool binary = false;
    try {
      if (!readForms(c, binary)) return;  // asked for again when wanted, the plain way
    } catch (const DbError&) {
      return;  // asked for again when wanted, and its error reported then
    }
    const PGTransactionStatusType st = PQtransactionStatus(conn_);
    pendingSentAt_ = std::chrono::steady_clock::now();
    if (!PQsendQueryParams(conn_, c.text.c_str(), int(params.size()), c.types.data(), c.values.data(),
                           c.lengths.data(), c.formats.data(), binary ? 1 : 0))
      return;  // asked for again when wanted, the plain way
    PQsetSingleRowMode(conn_);
    pending_ = true;
    pendingInBlock_ = st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
    pendingKey_ = callKey(sql, params);
    pendingForms_ = formsKey(c);
  }

  std::unique_ptr<DbBulkInsert> BulkInsert(const std::string& table,
                                           const std::vector<std::string>& columns) override;

  // A sibling's streams are stopped by any statement this session runs
  // (Execute): a walk stopped midway must not keep this connection's DROP
  // or ALTER of the tables it reads waiting on their locks for ever, and
  // its changes would not be seen by them. The walk then reads in pages.
  std::unique_ptr<DbSession> OpenSibling() override {
    auto s = std::make_unique<PostgresSession>(keywords_, true);
    s->opener_ = beside_;
    return s;
  }

  bool InTransaction() override {
    if (pending_) return true;
    if (pumpThread_.joinable()) {
      std::lock_guard lock(pumpMutex_);
      if (!pumpJobs_.empty() || pumpBusy_) return true;  // a COPY under way
    }
    return PQtransactionStatus(conn_) != PQTRANS_IDLE;
  }
  bool InTransactionBlock() override {
    // While an early query is under way the connection tells only that it
    // is busy: the state it was sent in stands (a query that reads neither
    // begins nor ends a block).
    if (pending_) return pendingInBlock_;
    if (pumpThread_.joinable()) {
      std::lock_guard lock(pumpMutex_);
      if (!pumpJobs_.empty() || pumpBusy_) return true;  // a COPY writes only within one
    }
    const PGTransactionStatusType st = PQtransactionStatus(conn_);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
  }

  // The open streams of the siblings a session opened (the same thread's).
  class PgStream;
  struct Beside {
    std::mutex lock;
    std::vector<PgStream*> streams;
  };
  std::shared_ptr<Beside> beside_ = std::make_shared<Beside>();
  std::shared_ptr<Beside> opener_;  // a sibling's: its opener's

  // The rows of COPY (query) TO STDOUT in binary form, one message of the
  // server per row.
  class PgStream final : public DbRows {
  public:
    PgStream(PostgresSession& s, std::vector<DbColumn> columns, std::vector<Oid> types)
        : session_(s), types_(std::move(types)), opener_(s.opener_), sent_(std::chrono::steady_clock::now()) {
      columns_ = std::move(columns);
      if (opener_) {
        std::lock_guard hold(opener_->lock);
        opener_->streams.push_back(this);
      }
    }
    ~PgStream() override {
      if (opener_) {
        std::lock_guard hold(opener_->lock);
        auto& v = opener_->streams;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
      }
      stop();
    }
    // Stopped for a statement of the session it was opened beside: the
    // next read fails.
    void interrupt() {
      stop();
      interrupted_ = true;
    }
    bool Next() override {
      if (interrupted_) throw DbError("the rows were stopped by a statement of the connection beside them");
      if (done_) {
        row_.clear();
        return false;
      }
      for (;;) {
        char* buf = nullptr;
        const int n = PQgetCopyData(session_.conn_, &buf, 0);
        if (n < 0) {
          if (buf) PQfreemem(buf);
          finish();  // throws the server's error
          row_.clear();
          return false;
        }
        std::unique_ptr<char, void (*)(void*)> hold(buf, PQfreemem);
        if (n > cc::limits::MaxSqlValueBytes) {
          hold.reset();
          stop();
          throw DbError("a row of the result is too big (a value or row may have at most " +
                        std::to_string(cc::limits::MaxSqlValueBytes >> 20) + " MB)");
        }
        if (parse(buf, size_t(n))) return true;
      }
    }

  private:
    static constexpr char kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', '\0'};
    // One message: the header first in the first one, then a row or the
    // end mark. True for a row.
    bool parse(const char* p, size_t n) {
      size_t at = 0;
      auto take = [&](size_t k) {
        if (n - at < k) throw DbError("a row of the server's COPY is cut short");
        const char* q = p + at;
        at += k;
        return q;
      };
      if (!header_) {
        if (std::memcmp(take(11), kSignature, 11) != 0) throw DbError("the server's COPY has no binary header");
        take(4);  // flags
        take(size_t(uint32_t(BigEndian(take(4), 4))));
        header_ = true;
        if (at == n) return false;
      }
      const int16_t count = int16_t(uint16_t(BigEndian(take(2), 2)));
      if (count == -1) return false;  // the end: the next read answers it
      if (size_t(count) != types_.size()) throw DbError("a row of the server's COPY has another column count");
      row_.resize(types_.size());
      for (size_t c = 0; c < types_.size(); ++c) {
        const int32_t len = int32_t(uint32_t(BigEndian(take(4), 4)));
        DbValue& v = row_[c];
        v.Type = DbType::Null;
        v.Int = 0;
        v.Float = 0;
        v.Text.clear();
        if (len < 0) continue;
        binaryValue(types_[c], take(size_t(len)), size_t(len), v);
      }
      if (at != n) throw DbError("a row of the server's COPY is longer than its columns");
      return true;
    }
    // The COPY's own end: its result, an error thrown.
    void finish() {
      done_ = true;
      Result end(PQgetResult(session_.conn_));
      while (PGresult* more = PQgetResult(session_.conn_)) PQclear(more);
      check(end, session_.conn_, false, stateOf(end) == "57014" ? session_.boundPassed(sent_, true) : 0);
    }
    // Rows dropped before their end: the server is asked to stop and what
    // it sent meanwhile is read and dropped, so that the session is free.
    void stop() {
      if (done_) return;
      done_ = true;
      if (PGcancel* c = PQgetCancel(session_.conn_)) {
        char error[256];
        PQcancel(c, error, int(sizeof error));
        PQfreeCancel(c);
      }
      char* buf = nullptr;
      while (PQgetCopyData(session_.conn_, &buf, 0) >= 0) {
        PQfreemem(buf);
        buf = nullptr;
      }
      if (buf) PQfreemem(buf);
      while (PGresult* r = PQgetResult(session_.conn_)) PQclear(r);
    }

    PostgresSession& session_;
    std::vector<Oid> types_;
    std::shared_ptr<Beside> opener_;
    bool header_ = false, done_ = false, interrupted_ = false;
    std::chrono::steady_clock::time_point sent_;  // when the COPY was sent
  };

  void stopBeside() {
    std::vector<PgStream*> streams;
    {
      std::lock_guard hold(beside_->lock);
      streams.swap(beside_->streams);
    }
    for (PgStream* s : streams) s->interrupt();
  }

  std::unique_ptr<DbRows> Stream(const std::string& sql) override { return streamOf(sql, sql, {}); }

  // The rows of sql by COPY; its columns found from parsed, the same
  // statement with the values' marks ($n) of the given types.
  std::unique_ptr<DbRows> streamOf(const std::string& sql, const std::string& parsed, const std::vector<Oid>& marks) {
    drain();
    settle();
    Result p(PQprepare(conn_, "", parsed.c_str(), int(marks.size()), marks.empty() ? nullptr : marks.data()));
    check(p, conn_);
    Result d(PQdescribePrepared(conn_, ""));
    check(d, conn_);
    const bool iso = isoTimes();
    std::vector<DbColumn> columns;
    std::vector<Oid> types;
    for (int i = 0; i < PQnfields(d.get()); ++i) {
      if (!binaryRead(PQftype(d.get(), i), iso)) return nullptr;
      columns.push_back(column(d.get(), i));
      types.push_back(PQftype(d.get(), i));
    }
    if (columns.empty()) return nullptr;
    const std::string copy = "COPY (" + sql + ") TO STDOUT (FORMAT binary)";
    const auto sent = std::chrono::steady_clock::now();
    Result r(PQexec(conn_, copy.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_OUT) {
      check(r, conn_, false, stateOf(r) == "57014" ? boundPassed(sent, true) : 0);
      throw DbError("the server did not start the COPY");
    }
    return std::make_unique<PgStream>(*this, std::move(columns), std::move(types));
  }

  // COPY takes no parameters: the values go into its statement as
  // literals, texts quoted by libpq for this connection, numbers cast to
  // the types they are bound as. The statement with marks is parsed first
  // with the same types, so the columns and the values' types are the ones
  // the bound statement has. None where a value is a blob.
  std::unique_ptr<DbRows> StreamWith(const std::string& sql, const std::vector<DbValue>& params) override {
    if (params.empty()) return Stream(sql);
    for (const DbValue& v : params)
      if (v.Type == DbType::Blob) return nullptr;
    const Call c = prepareCall(sql, params);  // refuses a NUL in a text
    const auto marks = detail::ParameterMarksWhole(sql, detail::SqlSyntax::Postgres);
    std::string text;
    size_t from = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
      text.append(sql, from, marks[i] - from);
      from = marks[i] + 1;
      const DbValue& v = params[i];
      text += " (";
      switch (v.Type) {
        case DbType::Null: text += "NULL"; break;
        case DbType::Integer: text += "CAST(" + std::to_string(v.Int) + " AS int8)"; break;
        case DbType::Float: {
          std::string f;
          if (std::isnan(v.Float)) f = "NaN";
          else if (std::isinf(v.Float)) f = v.Float < 0 ? "-Infinity" : "Infinity";
          else {
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, v.Float);
            f.assign(buf, r.ptr);
          }
          text += "CAST('" + f + "' AS float8)";
          break;
        }
        case DbType::Text: {
          std::unique_ptr<char, void (*)(void*)> quoted(PQescapeLiteral(conn_, v.Text.data(), v.Text.size()),
                                                         PQfreemem);
          if (!quoted) throw DbError(PQerrorMessage(conn_));
          text += quoted.get();
          break;
        }
        case DbType::Blob: return nullptr;
      }
      text += ") ";
    }
    text.append(sql, from, sql.size() - from);
    return streamOf(text, c.text, c.types);
  }

  void Begin() override { Execute("BEGIN", {}); }
  void Commit() override {
    settle();
    // COMMIT of a failed transaction rolls it back and answers ROLLBACK:
    // report that, so a caller never takes it for a stored change.
    const bool failed = PQtransactionStatus(conn_) == PQTRANS_INERROR;
    Execute("COMMIT", {});
    if (failed) throw DbError("the transaction failed and was rolled back");
  }
  void Rollback() override {
    drain(false);  // the rows of a failed COPY are rolled back with the rest
    settle();
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Execute("ROLLBACK", {});
  }

  std::vector<std::string> PrimaryKey(const std::string& table) override {
    DbValue v;
    v.Type = DbType::Text;
    v.Text = table;
    DbResult r = Query(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
        "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = to_regclass(?) AND i.indisprimary",
        {v});
    std::vector<std::string> out;
    for (auto& row : r.Rows) out.push_back(row[0].Text);
    return out;
  }

private:
  static std::string BigEndian8(uint64_t u) {
    std::string out(8, '\0');
    for (int b = 7; b >= 0; --b, u >>= 8) out[size_t(b)] = char(u & 0xff);
    return out;
  }

  // Inserts of many rows at once (imports send the same statement of
  // hundreds of rows again and again) are parsed and planned once: the
  // server keeps them for the session under a name of ours. Other
  // statements go as they are.
  static constexpr size_t kPrepareFrom = 64;    // parameters of a statement worth keeping
  static constexpr size_t kPreparedMax = 32;    // statements kept per session
  std::map<std::string, std::string> prepared_; // text and types -> name on the server


  const std::string* preparedFor(const std::string& text, const std::vector<Oid>& types) {
    if (types.size() < kPrepareFrom) return nullptr;
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || !detail::EqualNoCase(std::string_view(text).substr(at, 6), "INSERT"))
      return nullptr;
    std::string key = text;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
    auto found = prepared_.find(key);
    if (found != prepared_.end()) return &found->second;
    if (prepared_.size() >= kPreparedMax) return nullptr;
    std::string name = "cc_insert_" + std::to_string(prepared_.size() + 1);
    Result p(PQprepare(conn_, name.c_str(), text.c_str(), int(types.size()), types.data()));
    // A statement the server refuses is reported as the plain way would
    // (sending it again would only meet an aborted transaction).
    if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) {
      std::string msg = p ? PQresultErrorMessage(p.get()) : PQerrorMessage(conn_);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw DbError(msg);
    }
    return &prepared_.emplace(std::move(key), std::move(name)).first->second;
  }

  // A statement made ready for libpq: '?' marks as $n, values in the
  // server's forms. values point into held and into the caller's values.
  struct Call {
    std::string text;
    std::vector<Oid> types;
    std::vector<std::string> held;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
  };

  static Call prepareCall(const std::string& sql, const std::vector<DbValue>& params) {
    // The server takes one statement per call with parameters (the
    // extended protocol refuses a second one).
    const auto marks = detail::ParameterMarksWhole(sql, detail::SqlSyntax::Postgres);
    const size_t end = sql.size();
    if (marks.size() != params.size())
      throw DbError("the statement has " + std::to_string(marks.size()) + " parameters, " +
                    std::to_string(params.size()) + " values were given");
    Call c;
    size_t from = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
      c.text.append(sql, from, marks[i] - from);
      c.text += '$' + std::to_string(i + 1);
      from = marks[i] + 1;
    }
    c.text.append(sql, from, end - from);

    const size_t n = params.size();
    c.types.assign(n, 0);
    c.held.resize(n);
    c.values.assign(n, nullptr);
    c.lengths.assign(n, 0);
    c.formats.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const DbValue& v = params[i];
      switch (v.Type) {
        case DbType::Null: break;
        // Numbers go in the server's binary form (eight bytes, most
        // significant first): exact, and nothing to parse.
        case DbType::Integer:
          c.types[i] = kInt8;
          c.held[i] = BigEndian8(uint64_t(v.Int));
          break;
        case DbType::Float: {
          c.types[i] = kFloat8;
          uint64_t bits;
          static_assert(sizeof bits == sizeof v.Float);
          std::memcpy(&bits, &v.Float, sizeof bits);
          c.held[i] = BigEndian8(bits);
          break;
        }
        case DbType::Text:
          // PostgreSQL text cannot hold a NUL; libpq would cut the value
          // there without a word.
          if (v.Text.find('\0') != std::string::npos)
            throw DbError("a text value holds a NUL character, which PostgreSQL text cannot store");
          c.values[i] = v.Text.c_str();
          break;
        case DbType::Blob:
          c.types[i] = kBytea;
          c.values[i] = v.Text.data();
          c.lengths[i] = int(v.Text.size());
          c.formats[i] = 1;
          break;
      }
      if (v.Type == DbType::Integer || v.Type == DbType::Float) {
        c.values[i] = c.held[i].data();
        c.lengths[i] = 8;
        c.formats[i] = 1;
      }
    }
    return c;
  }

  // Whether the rows of a query come in the binary forms: when every
  // column's type has a binary form read here. Found once per statement
  // text (parsed as the session's unnamed statement and its columns asked
  // for) and kept; a result whose columns no longer allow it (tables made
  // again) is asked for again in the text forms (formsRead). False when
  // it cannot be found (an aborted transaction): the plain way then
  // reports the error.
  static constexpr size_t kFormsKept = 64;
  std::map<std::string, bool> forms_;  // text and types -> binary forms
  std::string pendingForms_;           // the key of the early query's

  static std::string formsKey(const Call& c) {
    std::string key = c.text;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(c.types.data()), c.types.size() * sizeof(Oid));
    return key;
  }
  void forgetForms(const std::string& key) { forms_.erase(key); }
  bool isoTimes() const {
    // Dates and times come as the text of the ISO style; in another style
    // they keep their text form.
    const char* style = PQparameterStatus(conn_, "DateStyle");
    const char* integerTimes = PQparameterStatus(conn_, "integer_datetimes");
    return style && std::string_view(style).substr(0, 3) == "ISO" && integerTimes &&
           std::string_view(integerTimes) == "on";
  }
  bool readForms(const Call& c, bool& binary) {
    std::string key = formsKey(c);
    if (auto found = forms_.find(key); found != forms_.end()) {
      binary = found->second;
      return true;
    }
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return false;
    Result p(PQprepare(conn_, "", c.text.c_str(), int(c.types.size()), c.types.data()));
    check(p, conn_);
    Result d(PQdescribePrepared(conn_, ""));
    check(d, conn_);
    const bool iso = isoTimes();
    binary = PQnfields(d.get()) > 0;
    for (int i = 0; i < PQnfields(d.get()) && binary; ++i) binary = binaryRead(PQftype(d.get(), i), iso);
    if (forms_.size() >= kFormsKept) forms_.clear();
    forms_.emplace(std::move(key), binary);
    return true;
  }
  // False when a result in the binary forms has a column without one read
  // here.
  bool formsRead(const PGresult* r) const {
    const int n = PQnfields(r);
    bool iso = true, asked = false;
    for (int i = 0; i < n; ++i) {
      if (PQfformat(r, i) != 1) continue;
      const Oid t = PQftype(r, i);
      if (t == kDate || t == kTime || t == kTimestamp) {
        if (!asked) iso = isoTimes(), asked = true;
      }
      if (!binaryRead(t, iso)) return false;
    }
    return true;
  }
  static bool binaryRead(Oid type, bool iso) {
    switch (type) {
      case kBool: case kBytea: case kInt2: case kInt4: case kInt8: case kText:
      case kFloat4: case kFloat8: case kBpchar: case kVarchar:
        return true;
      case kDate: case kTime: case kTimestamp:
        return iso;
      default:
        return false;
    }
  }

  static std::string callKey(const std::string& sql, const std::vector<DbValue>& params) {
    std::string key = sql;
    for (const DbValue& v : params) {
      key.push_back('\0');
      key.push_back(char('0' + int(v.Type)));
      if (v.Type == DbType::Integer) key += std::to_string(v.Int);
      else if (v.Type == DbType::Float) key.append(reinterpret_cast<const char*>(&v.Float), sizeof v.Float);
      else key += v.Text;
    }
    return key;
  }

  // How a statement that failed came to fail is told by its SQLSTATE and
  // by what this session knows of it, never by the text of the message,
  // which follows the server's language (lc_messages) and version.
  // ours: the session itself asked the server to stop the statement (on
  // the thread's stop test); boundMs: the server's bound on a statement's
  // time (its statement_timeout) where the statement ran at least that
  // long, else 0. A statement stopped (query_canceled) neither on our word
  // nor at the bound was stopped by another session (pg_cancel_backend):
  // an error like any other for the caller, but no refusal of the
  // statement's text (DbInterrupted), nor is a lost connection, a server
  // shutting down, a conflict with another session or a server short of
  // room.
  static void check(const Result& r, PGconn* conn, bool ours = false, int64_t boundMs = 0) {
    const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg = r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn);
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      const std::string_view state = stateOf(r);
      if (state == "57014") {  // query_canceled
        if (ours) throw DbStopped(msg + ": the statement was stopped by the user");
        if (boundMs > 0)
          throw DbOverBound(msg + ": the statement ran past the time a statement may take (" + TimeText(boundMs) +
                            ")");
        throw DbInterrupted(msg + ": another session stopped the statement");
      }
      if (Interrupted(state) || PQstatus(conn) == CONNECTION_BAD) throw DbInterrupted(msg);
      throw DbError(msg);
    }
  }
  // The SQLSTATE of a failed result; empty for none.
  static std::string_view stateOf(const Result& r) {
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state ? std::string_view(state) : std::string_view();
  }
  // Whether a SQLSTATE tells a failure that is no fault of the statement's
  // text: a connection lost (class 08), a session ended for idling in its
  // transaction (25P03), a conflict with another session (class 40), a
  // server short of room (class 53), an operator's or the server's
  // intervention (class 57), a failure of the server's system (class 58).
  // Not a transaction an earlier error aborted (25P02): that error may be
  // a refusal of the same unit's statement (rolled back to its savepoint,
  // the unit may run again without it); the user's stop is told apart by
  // checkHere.
  static bool Interrupted(std::string_view state) {
    if (state.size() != 5) return false;
    const std::string_view cls = state.substr(0, 2);
    return cls == "08" || state == "25P03" || cls == "40" || cls == "53" || cls == "57" || cls == "58";
  }
  // The milliseconds of a time setting as SHOW gives it ("0", "300ms",
  // "10s", "2min", "1h", "1d": a whole number of its largest unit); -1
  // for anything else.
  static int64_t BoundMs(std::string_view text) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || n < 0) return -1;
    const std::string_view unit(end, size_t(text.data() + text.size() - end));
    static constexpr std::pair<std::string_view, int64_t> units[] = {
        {"", 1}, {"ms", 1}, {"s", 1000}, {"min", 60000}, {"h", 3600000}, {"d", 86400000}};
    for (const auto& [name, ms] : units)
      if (unit == name) return n > INT64_MAX / ms ? -1 : n * ms;
    return -1;
  }
  // A bound in milliseconds as the user reads it: whole seconds as such.
  static std::string TimeText(int64_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
  }

  // The server's bound on a statement's time where a statement sent at
  // sent has run at least that long, else 0. ask: the server is asked for
  // the bound in force first (the session may have set another since it
  // opened), where it can answer (not within a transaction it refuses
  // statements in).
  int64_t boundPassed(std::chrono::steady_clock::time_point sent, bool ask) {
    const PGTransactionStatusType st = PQtransactionStatus(conn_);
    if (ask && (st == PQTRANS_IDLE || st == PQTRANS_INTRANS)) readServerBound();
    if (serverStatementMs_ <= 0) return 0;
    return std::chrono::steady_clock::now() - sent >= std::chrono::milliseconds(serverStatementMs_)
               ? serverStatementMs_
               : 0;
  }
  // Whether a statement may change the server's bound on a statement's
  // time: it names the setting, sets one by function, or resets or discards
  // settings. A cheap test of its text: a false alarm costs one read.
  static bool mayChangeBound(std::string_view text) {
    auto has = [text](std::string_view word) {
      return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             }) != text.end();
    };
    // (A rollback to a savepoint takes back what was set since it.)
    return has("statement_timeout") || has("set_config") || has("reset") || has("discard") || has("rollback");
  }
  // After a statement of this session that may have changed the bound: the
  // bound in force is read while the transaction still answers, so that a
  // statement the bound stops later in the same transaction (which then
  // refuses every statement) is told by it. Read within a transaction
  // block, it holds until the block ends (a rollback takes back SET and
  // SET LOCAL alike, a commit SET LOCAL): it is then read again.
  void noteBound(std::string_view text) {
    if (!mayChangeBound(text)) return;
    const PGTransactionStatusType st = PQtransactionStatus(conn_);
    if (st != PQTRANS_IDLE && st != PQTRANS_INTRANS) return;
    readServerBound();
    if (st == PQTRANS_INTRANS) boundInBlock_ = true;
  }
  // The bound read within a transaction block, once the block has ended.
  void boundAfterBlock() {
    if (!boundInBlock_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    boundInBlock_ = false;
    readServerBound();
  }
  // The server's statement_timeout in force, in milliseconds (0: none).
  // Asked by SHOW, which takes no snapshot: a query would fix the snapshot
  // of a repeatable-read block at the statement that set the bound, hiding
  // from the user's next statement what others committed meanwhile.
  static constexpr const char* kServerBound = "SHOW statement_timeout";
  void readServerBound() {
    Result r(PQexec(conn_, kServerBound));
    serverBoundFrom(r);
  }
  void serverBoundFrom(const Result& r) {
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1 || PQgetisnull(r.get(), 0, 0))
      return;
    const char* v = PQgetvalue(r.get(), 0, 0);
    if (const int64_t ms = BoundMs(v); ms >= 0) serverStatementMs_ = ms;
  }

  // check for a statement of this session: a transaction the user's stop
  // aborted answers every later statement in it (until the rollback) as
  // stopped by the user too, not as "current transaction is aborted", so
  // that the walk, save or import it served ends as stopped.
  void checkHere(const Result& r) {
    if (PQtransactionStatus(conn_) != PQTRANS_INERROR) stoppedTransaction_ = false;
    boundAfterBlock();
    const bool ours = stopSentHere_;
    stopSentHere_ = false;
    try {
      check(r, conn_, ours, !ours && stateOf(r) == "57014" ? boundPassed(sentAt_, true) : 0);
    } catch (const DbStopped&) {
      if (PQtransactionStatus(conn_) == PQTRANS_INERROR) stoppedTransaction_ = true;
      throw;
    } catch (const DbError& e) {
      const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
      if (stoppedTransaction_ && state && std::string_view(state) == "25P02")
        throw DbStopped(std::string(e.what()) + ": the statement was stopped by the user");
      throw;
    }
  }

  // Receives what an early query sent by Prefetch answers, so that the
  // connection is free again; answers the result when it is the one of
  // key, else drops it.
  Result settle(const std::string* key = nullptr, HeldRows* held = nullptr) {
    drain();
    if (!pending_) return nullptr;
    pending_ = false;
    sentAt_ = pendingSentAt_;
    const bool wanted = key && *key == pendingKey_;
    std::string refused;
    Result first = receive(wanted, &refused, wanted, wanted ? held : nullptr);
    if (!wanted) return nullptr;
    if (!refused.empty()) throw DbError(refused);
    return first;
  }

  // The answer of the statement sent last, taken in as it comes. A
  // statement that reads (reading) comes a row at a time where it has
  // rows: a row past the bound on a value (cc::limits::MaxSqlValueBytes)
  // is refused before any copy of it, the server is told to stop and
  // refused says why; the rows are gathered into one result. While it
  // waits, a statement that reads asks the thread's stop test now and
  // then, and on its word the server is told to stop (the answer is then
  // the server's error); one that reads past the session's bound on a
  // statement's time is stopped likewise and refused saying so. The result
  // is the statement's last (its error where it failed).
  // held (where given) takes the rows as they come instead, and the
  // result is then the statement's closing one (its columns, no row).
  Result receive(bool reading, std::string* refused, bool keep = true, HeldRows* held = nullptr) {
    if (reading) PQsetSingleRowMode(conn_);  // (already so for an early query)
    Result merged, last;
    bool cancelled = false, tooBig = false, late = false;
    stopSentHere_ = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      while (PQisBusy(conn_)) {
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (p.fd < 0) break;
        const int rc = ::poll(&p, 1, reading ? kStopLookMs : -1);
        if (rc < 0 && errno != EINTR) break;
        if (!PQconsumeInput(conn_)) break;
        if (reading && !cancelled && !tooBig && detail::ThreadStopAsked()) {
          cancel();
          cancelled = stopSentHere_ = true;
        }
        if (reading && !cancelled && !tooBig && statementMs_ > 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::milliseconds(statementMs_)) {
          cancel();
          cancelled = late = true;
        }
      }
      PGresult* got = PQgetResult(conn_);
      if (!got) break;
      Result r(got);
      if (PQresultStatus(got) != PGRES_SINGLE_TUPLE) {
        if (!last || PQresultStatus(got) == PGRES_FATAL_ERROR) last = std::move(r);
        continue;
      }
      if (tooBig || !keep) continue;
      int64_t bytes = 0;
      const int cols = PQnfields(got);
      for (int c = 0; c < cols; ++c)
        if (!PQgetisnull(got, 0, c)) bytes += PQgetlength(got, 0, c);
      if (bytes > cc::limits::MaxSqlValueBytes) {
        tooBig = true;
        cancel();
        merged.reset();
        if (held) *held = {};
        continue;
      }
      if (held) {
        held->starts.push_back(held->bytes.size());
        for (int c = 0; c < cols; ++c) {
          const int32_t len = PQgetisnull(got, 0, c) ? -1 : int32_t(PQgetlength(got, 0, c));
          held->bytes.append(reinterpret_cast<const char*>(&len), sizeof len);
          // Each value ends in a NUL, as in libpq's results (a text form
          // read as a C string, a bytea's escapes).
          if (len >= 0) held->bytes.append(PQgetvalue(got, 0, c), size_t(len) + 1);
        }
        continue;
      }
      if (!merged) {
        merged.reset(PQcopyResult(got, PG_COPYRES_ATTRS));
        if (!merged) throw DbError("out of memory gathering rows");
      }
      const int t = PQntuples(merged.get());
      for (int c = 0; c < cols; ++c) {
        const bool null = PQgetisnull(got, 0, c) != 0;
        if (!PQsetvalue(merged.get(), t, c, null ? nullptr : PQgetvalue(got, 0, c), null ? -1 : PQgetlength(got, 0, c)))
          throw DbError("out of memory gathering rows");
      }
    }
    if (late && last && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
      const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
      if (state && std::string_view(state) == "57014")
        throw DbOverBound("canceling statement: the statement ran past the time a statement may take (" +
                          TimeText(statementMs_) + ")");
    }
    if (last && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
      const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
      if (state && std::string_view(state) == "55P03")
        throw DbOverBound("canceling statement: the statement waited past the time it may wait for another "
                          "session's lock (" + TimeText(lockWaitMs_) + ")");
    }
    if (tooBig) {
      if (refused)
        *refused = "a value or row of the result is too big (a value or row may have at most " +
                   std::to_string(cc::limits::MaxSqlValueBytes >> 20) + " MB)";
      return nullptr;
    }
    if (merged && last && PQresultStatus(last.get()) == PGRES_TUPLES_OK) return merged;
    return last;
  }
  // Asks the server to stop the statement under way.
  void cancel() {
    if (PGcancel* c = PQgetCancel(conn_)) {
      char error[256];
      PQcancel(c, error, int(sizeof error));
      PQfreeCancel(c);
    }
  }
  // Sends a statement that reads and takes in its answer (receive); an
  // error thrown.
  Result sendAndReceive(const Call& c, int resultFormat, HeldRows* held = nullptr) {
    sentAt_ = std::chrono::steady_clock::now();
    if (!PQsendQueryParams(conn_, c.text.c_str(), int(c.types.size()), c.types.data(), c.values.data(),
                           c.lengths.data(), c.formats.data(), resultFormat))
      throw DbError(PQerrorMessage(conn_));
    std::string refused;
    Result r = receive(true, &refused, true, held);
    if (!refused.empty()) throw DbError(refused);
    checkHere(r);
    noteBound(c.text);
    return r;
  }

  Result run(const std::string& sql, const std::vector<DbValue>& params, bool reading = false) {
    drain();
    if (pending_) {
      const std::string key = callKey(sql, params);
      if (Result early = settle(&key)) {
        checkHere(early);
        return early;
      }
    }
    Call c = prepareCall(sql, params);
    const size_t n = params.size();
    const std::string* name = preparedFor(c.text, c.types);
    sentAt_ = std::chrono::steady_clock::now();
    const int sent = name ? PQsendQueryPrepared(conn_, name->c_str(), int(n), c.values.data(), c.lengths.data(),
                                                c.formats.data(), 0)
                          : PQsendQueryParams(conn_, c.text.c_str(), int(n), c.types.data(), c.values.data(),
                                              c.lengths.data(), c.formats.data(), 0);
    if (!sent) throw DbError(PQerrorMessage(conn_));
    std::string refused;
    Result r = receive(reading, &refused);
    if (!refused.empty()) throw DbError(refused);
    checkHere(r);
    noteBound(c.text);
    return r;
  }

  static DbColumn column(PGresult* r, int c) {
    DbColumn col;
    col.Name = PQfname(r, c);
    const int mod = PQfmod(r, c);
    switch (PQftype(r, c)) {
      case kBool: col.Kind = DbColumnKind::Boolean; break;
      case kInt2: col.Kind = DbColumnKind::SmallInt; break;
      case kInt4: col.Kind = DbColumnKind::Integer; break;
      case kInt8: col.Kind = DbColumnKind::BigInt; break;
      case kFloat4:
      case kFloat8: col.Kind = DbColumnKind::Float; break;
      case kNumeric:
        col.Kind = DbColumnKind::Numeric;
        if (mod >= 4) {
          col.Size = ((mod - 4) >> 16) & 0xffff;
          col.Scale = (mod - 4) & 0xffff;
        }
        break;
      case kBpchar:
        col.Kind = DbColumnKind::Char;
        col.Size = mod >= 4 ? mod - 4 : 1;
        break;
      case kVarchar:
        col.Kind = mod >= 4 ? DbColumnKind::VarChar : DbColumnKind::LongText;
        col.Size = mod >= 4 ? mod - 4 : 0;
        break;
      case kText: col.Kind = DbColumnKind::LongText; break;
      case kBytea: col.Kind = DbColumnKind::Blob; break;
      case kDate: col.Kind = DbColumnKind::Date; break;
      case kTime: col.Kind = DbColumnKind::Time; break;
      case kTimestamp:
      case kTimestampTz: col.Kind = DbColumnKind::DateTime; break;
      default: col.Kind = DbColumnKind::LongText; break;
    }
    return col;
  }

  static DbValue value(PGresult* r, int row, int c) {
    DbValue v;
    value(r, row, c, v);
    return v;
  }
  // Into a value already there: a walk reuses its row's buffers.
  static void value(PGresult* r, int row, int c, DbValue& v) {
    v.Type = DbType::Null;
    v.Int = 0;
    v.Float = 0;
    v.Text.clear();
    if (PQgetisnull(r, row, c)) return;
    const char* p = PQgetvalue(r, row, c);
    const size_t len = size_t(PQgetlength(r, row, c));
    if (PQfformat(r, c) == 1) return binaryValue(PQftype(r, c), p, len, v);
    textValue(PQftype(r, c), p, len, v);
  }
  // A value in the text form of its type (not Null).
  static void textValue(Oid type, const char* p, size_t len, DbValue& v) {
    v.Type = DbType::Null;
    v.Int = 0;
    v.Float = 0;
    v.Text.clear();
    switch (type) {
      case kBool:
        v.Type = DbType::Integer;
        v.Int = (len > 0 && p[0] == 't') ? 1 : 0;
        return;
      case kInt2:
      case kInt4:
      case kInt8:
        v.Type = DbType::Integer;
        std::from_chars(p, p + len, v.Int);
        return;
      case kFloat4:
      case kFloat8:
        v.Type = DbType::Float;
        std::from_chars(p, p + len, v.Float);
        return;
      case kNumeric: {
        if (std::string_view(p, len).find_first_of(".eEN") == std::string_view::npos) {
          v.Type = DbType::Integer;
          if (std::from_chars(p, p + len, v.Int).ec == std::errc()) return;
        }
        // More digits than a double keeps: the exact text.
        std::string canonical;
        if (cc::DecimalNeedsText(std::string_view(p, len), canonical)) {
          v.Type = DbType::Text;
          v.Text = std::move(canonical);
          return;
        }
        v.Type = DbType::Float;
        std::from_chars(p, p + len, v.Float);
        return;
      }
      case kBytea: {
        v.Type = DbType::Blob;
        size_t out = 0;
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &out);
        if (!raw) throw DbError("out of memory reading a binary value");
        v.Text.assign(reinterpret_cast<const char*>(raw), out);
        PQfreemem(raw);
        return;
      }
      default:
        v.Type = DbType::Text;
        v.Text.assign(p, len);
        return;
    }
  }

  // A value in the binary form of its type (binaryRead), as the text form
  // would have given it.
  static uint64_t BigEndian(const char* p, size_t n) {
    uint64_t u = 0;
    for (size_t i = 0; i < n; ++i) u = u << 8 | static_cast<unsigned char>(p[i]);
    return u;
  }
  static void need(size_t len, size_t want) {
    if (len != want) throw DbError("a value of the server has an unexpected size");
  }
  static void binaryValue(Oid type, const char* p, size_t len, DbValue& v) {
    switch (type) {
      case kBool:
        need(len, 1);
        v.Type = DbType::Integer;
        v.Int = p[0] != 0 ? 1 : 0;
        return;
      case kInt2:
        need(len, 2);
        v.Type = DbType::Integer;
        v.Int = int16_t(uint16_t(BigEndian(p, 2)));
        return;
      case kInt4:
        need(len, 4);
        v.Type = DbType::Integer;
        v.Int = int32_t(uint32_t(BigEndian(p, 4)));
        return;
      case kInt8:
        need(len, 8);
        v.Type = DbType::Integer;
        v.Int = int64_t(BigEndian(p, 8));
        return;
      case kFloat4: {
        need(len, 4);
        const uint32_t bits = uint32_t(BigEndian(p, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v.Type = DbType::Float;
        if (!std::isfinite(f)) {
          v.Float = double(f);
          return;
        }
        // The text form is the shortest that reads back as the same
        // float, read as a double.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, f).ptr;
        std::from_chars(text, end, v.Float);
        return;
      }
      case kFloat8: {
        need(len, 8);
        const uint64_t bits = BigEndian(p, 8);
        v.Type = DbType::Float;
        std::memcpy(&v.Float, &bits, sizeof bits);
        return;
      }
      case kBytea:
        v.Type = DbType::Blob;
        v.Text.assign(p, len);
        return;
      case kDate: {
        need(len, 4);
        v.Type = DbType::Text;
        const int32_t days = int32_t(uint32_t(BigEndian(p, 4)));
        if (days == INT32_MIN) v.Text = "-infinity";
        else if (days == INT32_MAX) v.Text = "infinity";
        else IsoDate(days, v.Text);
        return;
      }
      case kTime: {
        need(len, 8);
        v.Type = DbType::Text;
        IsoTime(int64_t(BigEndian(p, 8)), v.Text);
        return;
      }
      case kTimestamp: {
        need(len, 8);
        v.Type = DbType::Text;
        const int64_t us = int64_t(BigEndian(p, 8));
        if (us == INT64_MIN) v.Text = "-infinity";
        else if (us == INT64_MAX) v.Text = "infinity";
        else {
          constexpr int64_t kDay = int64_t(86400) * 1000000;
          int64_t days = us / kDay, rest = us % kDay;
          if (rest < 0) {
            rest += kDay;
            --days;
          }
          const bool bc = IsoDate(days, v.Text, false);
          v.Text.push_back(' ');
          IsoTime(rest, v.Text);
          if (bc) v.Text += " BC";
        }
        return;
      }
      default:  // texts: the bytes in the connection's encoding
        v.Type = DbType::Text;
        v.Text.assign(p, len);
        return;
    }
  }
  // Appends the date of a day count from 2000-01-01 (proleptic Gregorian)
  // as YYYY-MM-DD, years before 1 as their BC number; the " BC" goes
  // after it when era is set. Answers whether the year is BC.
  static bool IsoDate(int64_t days, std::string& out, bool era = true) {
    // Days from 1970-01-01, then the civil date of a day number.
    int64_t z = days + 10957 + 719468;
    const int64_t e = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - e * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + e * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    const bool bc = y <= 0;
    Digits(bc ? 1 - y : y, 4, out);
    out.push_back('-');
    Digits(m, 2, out);
    out.push_back('-');
    Digits(d, 2, out);
    if (bc && era) out += " BC";
    return bc;
  }
  // Appends HH:MM:SS of microseconds from midnight, with the fraction of
  // a second when there is one, without its trailing zeros.
  static void IsoTime(int64_t us, std::string& out) {
    if (us < 0) us = 0;
    const int64_t s = us / 1000000, frac = us % 1000000;
    Digits(s / 3600, 2, out);
    out.push_back(':');
    Digits(s / 60 % 60, 2, out);
    out.push_back(':');
    Digits(s % 60, 2, out);
    if (frac == 0) return;
    std::string f;
    Digits(frac, 6, f);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out.push_back('.');
    out += f;
  }
  static void Digits(int64_t n, int width, std::string& out) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, n).ptr;
    for (int i = int(end - text); i < width; ++i) out.push_back('0');
    out.append(text, end);
  }

  // Sends one COPY ... FROM STDIN whole: the statement, the data, the end;
  // throws the server's error.
  void copyNow(const std::string& copy, const std::string& data) {
    Result start(PQexec(conn_, copy.c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) check(start, conn_);
    bool sent = PQputCopyData(conn_, data.data(), int(data.size())) == 1;
    sent = PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") == 1 && sent;
    Result end(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    check(end, conn_);
    if (!sent) throw DbError(PQerrorMessage(conn_));
  }

  // Batches of COPY rows go to the server from a thread of their own, so
  // that the next batch is made while the server stores this one. Only
  // the pump uses the connection while it has work: every other call
  // waits for it first (drain), and then meets the first error it had.
  static constexpr size_t kPumpQueue = 2;  // batches waiting at most
  struct CopyJob {
    std::string copy, data;
  };
  void enqueueCopy(std::string copy, std::string data) {
    if (pending_) settle();
    std::unique_lock lock(pumpMutex_);
    if (!pumpThread_.joinable()) pumpThread_ = std::thread([this] { pumpLoop(); });
    pumpIdle_.wait(lock, [&] { return pumpJobs_.size() < kPumpQueue || !pumpError_.empty(); });
    if (!pumpError_.empty()) {
      lock.unlock();
      drain();  // throws
    }
    pumpJobs_.push_back({std::move(copy), std::move(data)});
    pumpWake_.notify_one();
  }
  // report: throw the pump's first error (else it is dropped).
  void drain(bool report = true) {
    if (!pumpThread_.joinable()) return;
    std::unique_lock lock(pumpMutex_);
    pumpIdle_.wait(lock, [&] { return pumpJobs_.empty() && !pumpBusy_; });
    if (!pumpError_.empty()) {
      if (!report) {
        pumpError_.clear();
        return;
      }
      std::string msg = std::move(pumpError_);
      pumpError_.clear();
      throw DbError(msg);
    }
  }
  void pumpLoop() {
    std::unique_lock lock(pumpMutex_);
    for (;;) {
      pumpWake_.wait(lock, [&] { return !pumpJobs_.empty() || pumpStop_; });
      if (pumpJobs_.empty()) return;
      CopyJob job = std::move(pumpJobs_.front());
      pumpJobs_.pop_front();
      // After a failure the rest is dropped: the transaction is aborted.
      if (!pumpError_.empty()) {
        pumpIdle_.notify_all();
        continue;
      }
      pumpBusy_ = true;
      lock.unlock();
      std::string error;
      try {
        copyNow(job.copy, job.data);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "COPY failed";
      }
      job.copy.clear();
      lock.lock();
      // The sent batch's buffer is used again for a later one (no fresh
      // memory to fault in for every batch).
      job.data.clear();
      if (pumpSpare_.size() < kPumpQueue + 1) pumpSpare_.push_back(std::move(job.data));
      pumpBusy_ = false;
      if (!error.empty() && pumpError_.empty()) pumpError_ = std::move(error);
      pumpIdle_.notify_all();
    }
  }
  // An empty buffer for the next batch, one the pump sent before if any.
  std::string spareBuffer() {
    std::lock_guard lock(pumpMutex_);
    if (pumpSpare_.empty()) return {};
    std::string b = std::move(pumpSpare_.back());
    pumpSpare_.pop_back();
    return b;
  }
  void stopPump() {
    if (!pumpThread_.joinable()) return;
    {
      std::lock_guard lock(pumpMutex_);
      pumpStop_ = true;
      pumpJobs_.clear();
    }
    pumpWake_.notify_one();
    pumpThread_.join();
  }

  std::vector<std::pair<std::string, std::string>> keywords_;  // for a sibling
  PGconn* conn_ = nullptr;
  bool stoppedTransaction_ = false;  // the open transaction ended by the user's stop
  int64_t statementMs_ = 0;  // the session's bound on a statement's time (0: none)
  int64_t lockWaitMs_ = 0;   // the session's bound on waiting for a lock
  bool pending_ = false;    // a query sent by Prefetch, its result not yet received
  // When the statement whose answer is taken in last, and the early query,
  // were sent (a statement the server stopped at its bound has run so long).
  std::chrono::steady_clock::time_point sentAt_{}, pendingSentAt_{};
  int64_t serverStatementMs_ = 0;  // the server's statement_timeout as last read (0: none)
  bool boundInBlock_ = false;      // that was read within a transaction block still open
  bool pendingInBlock_ = false;  // sent within a transaction block
  bool stopSentHere_ = false;    // the last answer received was stopped on the thread's stop test
  std::string pendingKey_;  // its text and values
  std::mutex pumpMutex_;
  std::condition_variable pumpWake_, pumpIdle_;
  std::deque<CopyJob> pumpJobs_;
  std::vector<std::string> pumpSpare_;  // sent batches' buffers, emptied
  bool pumpBusy_ = false, pumpStop_ = false;
  std::string pumpError_;
  std::thread pumpThread_;

  friend class PgBulkInsert;
};

// Rows written with binary COPY, a batch at a time (the rows of a batch are
// encoded first: one COPY per table at a time, and the layer fills two
// tables row by row). A full batch goes to the session's pump, which sends
// it while the next one is made; Finish waits for all and reports the
// first refusal. A value whose binary form for its column is not
// certain to store what INSERT would store (a type not handled here, a
// number of another kind than the column) sends the rows before it by
// COPY and its own row by INSERT, so every row is stored as INSERT stores
// it and in order.
class PgBulkInsert final : public DbBulkInsert {
public:
  static constexpr size_t kBatchBytes = size_t(2) << 20;

  PgBulkInsert(PostgresSession& s, const std::string& table, const std::vector<std::string>& columns)
      : session_(s), insert_(detail::InsertStatement(table, columns)) {
    copy_ = "COPY " + table + " (";
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i) list += (i ? "," : "") + columns[i];
    copy_ += list + ") FROM STDIN (FORMAT binary)";
    Result r = s.run("SELECT " + list + " FROM " + table + " LIMIT 0", {});
    for (int c = 0; c < PQnfields(r.get()); ++c) types_.push_back(PQftype(r.get(), c));
  }
  void Add(std::vector<DbValue>&& row) override {
    if (row.size() != types_.size())
      throw DbError("the statement has " + std::to_string(types_.size()) + " parameters, " +
                    std::to_string(row.size()) + " values were given");
    // A batch's buffer begins with the header of binary COPY.
    if (buf_.empty()) {
      buf_ = session_.spareBuffer();
      buf_.reserve(kBatchBytes + (size_t(64) << 10));
      buf_.append("PGCOPY\n\377\r\n\0", 11);
      buf_.append(8, '\0');  // flags, header extension length
    }
    const size_t mark = buf_.size();
    put16(int16_t(row.size()));
    for (size_t i = 0; i < row.size(); ++i) {
      if (!encode(row[i], types_[i])) {
        buf_.resize(mark);
        flush();
        session_.Execute(insert_, row);
        return;
      }
    }
    if (buf_.size() >= kBatchBytes) flush();
  }
  void Finish() override {
    flush();
    session_.drain();
  }

private:
  // Hands the rows made so far to the session's pump as one COPY.
  void flush() {
    if (buf_.size() <= kHeaderBytes) return;  // no row (or none yet)
    buf_.append("\377\377", 2);  // the end of the rows
    std::string data = std::move(buf_);
    buf_.clear();
    session_.enqueueCopy(copy_, std::move(data));
  }

  static constexpr size_t kHeaderBytes = 19;
  void put16(int16_t v) {
    const char b[2] = {char((uint16_t(v) >> 8) & 0xff), char(uint16_t(v) & 0xff)};
    buf_.append(b, 2);
  }
  void put32(int32_t v) {
    const uint32_t u = uint32_t(v);
    const char b[4] = {char(u >> 24), char((u >> 16) & 0xff), char((u >> 8) & 0xff), char(u & 0xff)};
    buf_.append(b, 4);
  }
  void put64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = char((v >> (56 - 8 * i)) & 0xff);
    buf_.append(b, 8);
  }
  // Appends a value in its column's binary form; false when that form is
  // not certain to store what INSERT would.
  bool encode(const DbValue& v, Oid type) {
    if (v.Type == DbType::Null) {
      put32(-1);
      return true;
    }
    switch (type) {
      case kInt2:
      case kInt4:
      case kInt8: {
        if (v.Type != DbType::Integer) return false;
        if (type == kInt2 && (v.Int < INT16_MIN || v.Int > INT16_MAX)) return false;
        if (type == kInt4 && (v.Int < INT32_MIN || v.Int > INT32_MAX)) return false;
        if (type == kInt2) put32(2), put16(int16_t(v.Int));
        else if (type == kInt4) put32(4), put32(int32_t(v.Int));
        else put32(8), put64(uint64_t(v.Int));
        return true;
      }
      case kFloat8: {
        // An integer is cast to the column's type as INSERT does.
        double d;
        if (v.Type == DbType::Float) d = v.Float;
        else if (v.Type == DbType::Integer) d = double(v.Int);
        else return false;
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        put32(8);
        put64(bits);
        return true;
      }
      case kText:
      case kVarchar:
      case kBpchar:
        // The server checks the width and the encoding as for INSERT; a
        // NUL is refused by INSERT with our own message.
        if (v.Type != DbType::Text || v.Text.size() > size_t(INT32_MAX) ||
            v.Text.find('\0') != std::string::npos)
          return false;
        put32(int32_t(v.Text.size()));
        buf_ += v.Text;
        return true;
      case kBytea:
        if (v.Type != DbType::Blob || v.Text.size() > size_t(INT32_MAX)) return false;
        put32(int32_t(v.Text.size()));
        buf_ += v.Text;
        return true;
      case kTimestamp: {
        int64_t micros;
        if (v.Type != DbType::Text || !TimestampMicros(v.Text, micros)) return false;
        put32(8);
        put64(uint64_t(micros));
        return true;
      }
      default:
        return false;
    }
  }

  // Microseconds from 2000-01-01 of "YYYY-MM-DD", optionally followed by
  // " HH:MM:SS" or "THH:MM:SS" and up to six digits of a fraction; false
  // for any other text (INSERT then reads it as the server does).
  static bool TimestampMicros(std::string_view t, int64_t& out) {
    auto num = [&](size_t at, size_t n, int64_t& v) {
      if (at + n > t.size()) return false;
      v = 0;
      for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
      }
      return true;
    };
    int64_t y, m, d, hh = 0, mm = 0, ss = 0, frac = 0;
    if (!num(0, 4, y) || t.size() < 10 || t[4] != '-' || !num(5, 2, m) || t[7] != '-' || !num(8, 2, d))
      return false;
    size_t at = 10;
    if (at < t.size()) {
      if ((t[at] != ' ' && t[at] != 'T') || !num(at + 1, 2, hh) || at + 3 >= t.size() || t[at + 3] != ':' ||
          !num(at + 4, 2, mm) || at + 6 >= t.size() || t[at + 6] != ':' || !num(at + 7, 2, ss))
        return false;
      at += 9;
      if (at < t.size()) {
        if (t[at] != '.') return false;
        const size_t digits = t.size() - at - 1;
        if (digits == 0 || digits > 6 || !num(at + 1, digits, frac)) return false;
        for (size_t i = digits; i < 6; ++i) frac *= 10;
      }
    }
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap) ||
        hh > 23 || mm > 59 || ss > 59)
      return false;
    // Days from the civil date (proleptic Gregorian), 1970-01-01 = 0.
    const int64_t yy = y - (m <= 2);
    const int64_t era = yy / 400;
    const int64_t yoe = yy - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468 - 10957;  // from 2000-01-01
    out = ((days * 24 + hh) * 60 + mm) * 60 * 1000000 + ss * 1000000 + frac;
    return true;
  }

  PostgresSession& session_;
  std::string insert_, copy_;
  std::vector<Oid> types_;
  std::string buf_;
};

std::unique_ptr<DbBulkInsert> PostgresSession::BulkInsert(const std::string& table,
                                                          const std::vector<std::string>& columns) {
  return std::make_unique<PgBulkInsert>(*this, table, columns);
}

}  // namespace

int64_t SetPostgresStatementBound(int64_t milliseconds) {
  return gStatementMs.exchange(milliseconds > 0 ? milliseconds : cc::limits::MaxSqlStatementMs);
}

int64_t SetPostgresLockWaitBound(int64_t milliseconds) {
  return gLockWaitMs.exchange(milliseconds > 0 ? milliseconds : cc::limits::MaxSqlLockWaitMs);
}

std::unique_ptr<DbSession> OpenPostgresSession(
    const std::vector<std::pair<std::string, std::string>>& keywords) {
  return std::make_unique<PostgresSession>(keywords);
}

}  // namespace cc::db
