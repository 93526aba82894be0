// The SQLite driver: one database handle, statements prepared per call with
// their values bound as parameters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <filesystem>
#include <thread>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Limits.h"
#include "platform/dataaccess/DbLimits.h"
#include "platform/dataaccess/DbSession.h"

namespace cc::db {

namespace {

// How long to wait for another process holding the database before
// SQLITE_BUSY: writers of one file take turns, and a busy machine can keep
// one waiting for seconds.
constexpr int kBusyTimeoutMs = 30000;

// Virtual-machine instructions between two looks at the stop test and the
// bound.
constexpr int kProgressInstructions = 4096;

thread_local StopTest tStopTest;
std::atomic<int64_t> gStepBound{cc::limits::MaxSqlStepInstructions};

// ---- temporary storage within a bound. Every connection opens its files
// through a VFS over the system's: its temporary files (the sorter's, a
// temporary table's, a materialised view's) refuse a write past
// gTempBound with SQLITE_FULL, and the thread is told so that the error
// says why. Other files go through unchanged.
std::atomic<int64_t> gTempBound{cc::limits::MaxSqlTempBytes};
thread_local bool tTempBoundHit = false;
constexpr int kBoundedTempFlags = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB;

struct BoundedFile {
  sqlite3_file base;
  sqlite3_file* real;  // the system's file, stored right after this
  bool bounded;
};

sqlite3_file* RealOf(sqlite3_file* f) { return reinterpret_cast<BoundedFile*>(f)->real; }

int BfClose(sqlite3_file* f) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int BfRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xRead(r, p, n, off);
}
int BfWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  auto* b = reinterpret_cast<BoundedFile*>(f);
  if (b->bounded && off + n > gTempBound.load(std::memory_order_relaxed)) {
    tTempBoundHit = true;
    return SQLITE_FULL;
  }
  return b->real->pMethods->xWrite(b->real, p, n, off);
}
int BfTruncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xTruncate(r, size);
}
int BfSync(sqlite3_file* f, int flags) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xSync(r, flags);
}
int BfFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xFileSize(r, size);
}
int BfLock(sqlite3_file* f, int level) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xLock(r, level);
}
int BfUnlock(sqlite3_file* f, int level) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xUnlock(r, level);
}
int BfCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int BfFileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int BfSectorSize(sqlite3_file* f) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xSectorSize(r);
}
int BfDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* r = RealOf(f);
  return r->pMethods->xDeviceCharacteristics(r);
}
int BfShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** pp) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion < 2 || !r->pMethods->xShmMap) return SQLITE_IOERR;
  return r->pMethods->xShmMap(r, page, size, extend, pp);
}
int BfShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion < 2 || !r->pMethods->xShmLock) return SQLITE_IOERR;
  return r->pMethods->xShmLock(r, offset, n, flags);
}
void BfShmBarrier(sqlite3_file* f) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion >= 2 && r->pMethods->xShmBarrier) r->pMethods->xShmBarrier(r);
}
int BfShmUnmap(sqlite3_file* f, int drop) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion < 2 || !r->pMethods->xShmUnmap) return SQLITE_OK;
  return r->pMethods->xShmUnmap(r, drop);
}
int BfFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion < 3 || !r->pMethods->xFetch) {
    *pp = nullptr;
    return SQLITE_OK;
  }
  return r->pMethods->xFetch(r, off, n, pp);
}
int BfUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  sqlite3_file* r = RealOf(f);
  if (r->pMethods->iVersion < 3 || !r->pMethods->xUnfetch) return SQLITE_OK;
  return r->pMethods->xUnfetch(r, off, p);
}

const sqlite3_io_methods kBoundedMethods = {
    3,           BfClose,          BfRead,         BfWrite,      BfTruncate,  BfSync,
    BfFileSize,  BfLock,           BfUnlock,       BfCheckReservedLock,       BfFileControl,
    BfSectorSize, BfDeviceCharacteristics, BfShmMap, BfShmLock, BfShmBarrier, BfShmUnmap,
    BfFetch,     BfUnfetch};

sqlite3_vfs* gRealVfs = nullptr;
sqlite3_vfs gBoundedVfs;

int BvOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* b = reinterpret_cast<BoundedFile*>(f);
  b->real = reinterpret_cast<sqlite3_file*>(b + 1);
  b->bounded = (flags & kBoundedTempFlags) != 0;
  b->base.pMethods = nullptr;
  const int rc = gRealVfs->xOpen(gRealVfs, name, b->real, flags, outFlags);
  // Closed through these methods whenever the system's file has methods
  // (SQLite closes a file it failed to open only then).
  if (b->real->pMethods) b->base.pMethods = &kBoundedMethods;
  return rc;
}
int BvDelete(sqlite3_vfs*, const char* name, int sync) { return gRealVfs->xDelete(gRealVfs, name, sync); }
int BvAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return gRealVfs->xAccess(gRealVfs, name, flags, out);
}
int BvFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gRealVfs->xFullPathname(gRealVfs, name, n, out);
}
void* BvDlOpen(sqlite3_vfs*, const char* name) { return gRealVfs->xDlOpen(gRealVfs, name); }
void BvDlError(sqlite3_vfs*, int n, char* out) { gRealVfs->xDlError(gRealVfs, n, out); }
void (*BvDlSym(sqlite3_vfs*, void* h, const char* name))(void) { return gRealVfs->xDlSym(gRealVfs, h, name); }
void BvDlClose(sqlite3_vfs*, void* h) { gRealVfs->xDlClose(gRealVfs, h); }
int BvRandomness(sqlite3_vfs*, int n, char* out) { return gRealVfs->xRandomness(gRealVfs, n, out); }
int BvSleep(sqlite3_vfs*, int us) { return gRealVfs->xSleep(gRealVfs, us); }
int BvCurrentTime(sqlite3_vfs*, double* t) { return gRealVfs->xCurrentTime(gRealVfs, t); }
int BvGetLastError(sqlite3_vfs*, int n, char* out) {
  return gRealVfs->xGetLastError ? gRealVfs->xGetLastError(gRealVfs, n, out) : 0;
}
int BvCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  if (gRealVfs->iVersion >= 2 && gRealVfs->xCurrentTimeInt64) return gRealVfs->xCurrentTimeInt64(gRealVfs, t);
  double d = 0;
  const int rc = gRealVfs->xCurrentTime(gRealVfs, &d);
  *t = sqlite3_int64(d * 86400000.0);
  return rc;
}

// The name of the bounded VFS, registered on first use (not as the
// default: other users of SQLite in the process keep theirs).
const char* BoundedVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    gRealVfs = sqlite3_vfs_find(nullptr);
    if (!gRealVfs) return;
    std::memset(&gBoundedVfs, 0, sizeof gBoundedVfs);
    gBoundedVfs.iVersion = 2;
    gBoundedVfs.szOsFile = int(sizeof(BoundedFile)) + gRealVfs->szOsFile;
    gBoundedVfs.mxPathname = gRealVfs->mxPathname;
    gBoundedVfs.zName = "cc-bounded-temp";
    gBoundedVfs.xOpen = BvOpen;
    gBoundedVfs.xDelete = BvDelete;
    gBoundedVfs.xAccess = BvAccess;
    gBoundedVfs.xFullPathname = BvFullPathname;
    gBoundedVfs.xDlOpen = BvDlOpen;
    gBoundedVfs.xDlError = BvDlError;
    gBoundedVfs.xDlSym = BvDlSym;
    gBoundedVfs.xDlClose = BvDlClose;
    gBoundedVfs.xRandomness = BvRandomness;
    gBoundedVfs.xSleep = BvSleep;
    gBoundedVfs.xCurrentTime = BvCurrentTime;
    gBoundedVfs.xGetLastError = BvGetLastError;
    gBoundedVfs.xCurrentTimeInt64 = BvCurrentTimeInt64;
    if (sqlite3_vfs_register(&gBoundedVfs, 0) != SQLITE_OK) gRealVfs = nullptr;
  });
  return gRealVfs ? gBoundedVfs.zName : nullptr;
}

struct StmtClose {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtClose>;

class SqliteStream;

class SqliteSession final : public DbSession {
public:
  // sibling: a read-only connection beside another, used by one thread at
  // a time (the caller's, then its stream's reading thread): no lock of
  // SQLite's own on each call.
  SqliteSession(const std::string& path, bool create, bool readOnly, bool sibling = false) {
    // The pool shares one connection among the layers of every thread
    // that names the same file: SQLite keeps its own lock on each call
    // (serialized), so their statements never run in one another. That
    // lock stays: statements are prepared, run and ended on this
    // connection outside our own lock (Execute, prepare, a statement's
    // end), by whichever thread holds the layer.
    const int flags = (sibling ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX) |
                      (readOnly ? SQLITE_OPEN_READONLY
                                : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0));
    // Only a regular file (or none, to be made) is a database: the engine
    // would wait forever on a FIFO and read endless zeros from a device.
    if (!path.empty() && path != ":memory:") {
      std::error_code ec;
      const auto st = std::filesystem::status(path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        throw DbError("cannot open " + path + ": " + ec.message());
      if (!ec && st.type() != std::filesystem::file_type::not_found &&
          st.type() != std::filesystem::file_type::regular)
        throw DbError("cannot open " + path + ": not a regular file");
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, BoundedVfs());
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot open " + path + ": " + msg);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A database is input like any file: no value past the cap, no
    // statement working without end.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, int(cc::limits::MaxSqlValueBytes));
    sqlite3_progress_handler(db_, kProgressInstructions, &Progress, this);
    file_ = FileOf(db_);
  }
  // Asked every kProgressInstructions instructions: a non-zero answer ends
  // the statement (SQLITE_INTERRUPT).
  static int Progress(void* p) {
    auto* s = static_cast<SqliteSession*>(p);
    const int64_t work = s->work_.fetch_add(kProgressInstructions, std::memory_order_relaxed) + kProgressInstructions;
    if (work > gStepBound.load(std::memory_order_relaxed)) {
      s->setStop("the statement ran past the work a statement may do (" + std::to_string(work) +
                     " instructions) before its next row",
                 false);
      return 1;
    }
    if (tStopTest && s->stoppable_.load(std::memory_order_relaxed)) {
      bool stop = false;
      try {
        stop = tStopTest();
      } catch (...) {
        stop = true;
      }
      if (stop) {
        s->setStop("the statement was stopped by the user", true);
        return 1;
      }
    }
    return 0;
  }
  // A statement's work starts afresh (a statement, or a step of rows).
  // Only a statement that reads is stopped on the user's word: one that
  // writes runs to its end (an interrupted write inside a transaction
  // would roll the whole transaction back), bounded like every other.
  void beginWork(sqlite3_stmt* st) {
    work_.store(0, std::memory_order_relaxed);
    tTempBoundHit = false;
    txnBefore_ = !sqlite3_get_autocommit(db_);
    stoppable_.store(st && sqlite3_stmt_readonly(st), std::memory_order_relaxed);
  }
  void setStop(std::string why, bool byUser) {
    std::lock_guard<std::mutex> hold(stopLock_);
    stopReason_ = std::move(why);
    stopByUser_ = byUser;
  }
  // The reason of an interrupted statement, given once; byUser tells a
  // stop of the thread's stop test.
  std::string takeStop(bool* byUser = nullptr) {
    std::lock_guard<std::mutex> hold(stopLock_);
    std::string why = std::move(stopReason_);
    stopReason_.clear();
    if (byUser) *byUser = stopByUser_ && !why.empty();
    stopByUser_ = false;
    return why;
  }
  // The engine's message of a failed call, with the cause where ours.
  std::string errorText(int code, bool* byUser = nullptr) {
    std::string msg = sqlite3_errmsg(db_);
    if (byUser) *byUser = false;
    if (code == SQLITE_INTERRUPT) {
      const std::string why = takeStop(byUser);
      if (!why.empty()) msg += ": " + why;
    } else if ((code & 0xFF) == SQLITE_FULL && tTempBoundHit) {
      tTempBoundHit = false;
      msg += ": the statement's temporary storage reached its bound (" +
             std::to_string(gTempBound.load(std::memory_order_relaxed) >> 20) + " MB a file)";
    } else if (code == SQLITE_TOOBIG) {
      msg += " (a value or row may have at most " + std::to_string(cc::limits::MaxSqlValueBytes >> 20) + " MB)";
    } else {
      const std::string why = systemReason(code & 0xFF);
      if (!why.empty()) msg += ": " + why;
    }
    return msg;
  }
  // For a failure of the file (full, read-only, not to be opened or
  // written): the system's reason and the database file; empty otherwise.
  std::string systemReason(int primary) const {
    if (primary != SQLITE_FULL && primary != SQLITE_IOERR && primary != SQLITE_READONLY &&
        primary != SQLITE_CANTOPEN && primary != SQLITE_PERM)
      return std::string();
    const char* name = sqlite3_db_filename(db_, "main");
    const std::string file = name ? name : "";
    int error = sqlite3_system_errno(db_);
    if (primary == SQLITE_FULL && error == 0) error = ENOSPC;
    if (error == 0 && !file.empty()) {
      // Refused by the engine itself (a file it opened read-only): why the
      // file or its folder, where the journal goes, cannot be written.
      const size_t sep = file.find_last_of('/');
      const std::string folder = sep == std::string::npos ? std::string(".") : file.substr(0, sep + 1);
      struct statvfs fs;
      if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) error = EROFS;
      else if (::access(file.c_str(), W_OK) != 0) error = errno;
      else if (::access(folder.c_str(), W_OK) != 0) error = errno;
    }
    std::string out = error ? std::generic_category().message(error) : std::string();
    if (!file.empty()) out += std::string(out.empty() ? "" : " ") + "(database \"" + file + "\")";
    return out;
  }
  ~SqliteSession() override {
    stopBeside();
    sqlite3_close(db_);
  }

  DbDriver Driver() const override { return DbDriver::Sqlite; }

  int64_t Execute(const std::string& sql, const std::vector<DbValue>& params) override {
    // A write, a transaction or a change of the schema: the streams of the
    // siblings stop first (their read locks would keep it waiting, and
    // they would not see it).
    stopBeside();
    refuseAfterLostTransaction(sql);
    Stmt st = prepare(sql, params);
    beginWork(st.get());
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc == SQLITE_LOCKED && settleRows()) {
      // A table read by rows still open (a walk stopped midway) cannot be
      // dropped or altered: their rest is read into memory, their
      // statements end, and the statement runs again.
      sqlite3_reset(st.get());
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      }
    }
    if (rc != SQLITE_DONE) fail();
    return sqlite3_changes(db_);
  }

  // Rows of this session whose statements are open.
  void attach(class SqliteRows* r) {
    std::lock_guard<std::mutex> hold(openLock_);
    open_.push_back(r);
  }
  void detach(class SqliteRows* r) {
    std::lock_guard<std::mutex> hold(openLock_);
    open_.erase(std::remove(open_.begin(), open_.end(), r), open_.end());
  }
  // Reads the rest of every open rows into memory and ends their
  // statements; false when there were none.
  bool settleRows();

  DbResult Query(const std::string& sql, const std::vector<DbValue>& params) override {
    Stmt st = prepare(sql, params);
    DbResult res;
    const int n = sqlite3_column_count(st.get());
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st.get(), i);
      const char* decl = sqlite3_column_decltype(st.get(), i);
      res.Columns.push_back(detail::ColumnFromDeclared(name ? name : "", decl ? decl : ""));
    }
    RowLock lock(db_);
    beginWork(st.get());
    int rc;
    int count = n;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      if (res.Rows.empty() && ColumnsAgain(st.get(), res.Columns)) count = int(res.Columns.size());
      std::vector<DbValue> row(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) row[size_t(i)] = value(st.get(), i);
      res.Rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail();
    // No row: the statement was still prepared again at its step, and a
    // query of a table's structure (one that selects no row) must see the
    // columns it has now.
    if (res.Rows.empty()) ColumnsAgain(st.get(), res.Columns);
    if (!res.Rows.empty()) KindsFromValues(res.Columns, res.Rows[0]);
    return res;
  }

  std::unique_ptr<DbRows> Rows(const std::string& sql, const std::vector<DbValue>& params) override;
  std::unique_ptr<DbBulkInsert> BulkInsert(const std::string& table,
                                           const std::vector<std::string>& columns) override;

  // A read-only connection to the same database file, for streams beside
  // this one. None for a database without a file of its own (in memory,
  // temporary) and for a connection that holds temporary objects or other
  // attached databases (a name could mean another table beside it).
  std::unique_ptr<DbSession> OpenSibling() override;
  // A transaction open on the connection (its changes are not seen beside
  // it until committed).
  bool InTransaction() override { return !sqlite3_get_autocommit(db_); }
  // The rows of a query read ahead on a thread of their own, inside a read
  // transaction of the connection begun here (the first row is read
  // before the answer, so the transaction holds from now on: with a
  // rollback journal, no other connection commits until the rows end or
  // go). Stopped, with their transaction ended, by any statement that
  // writes on the session that opened this sibling; the next read throws.
  std::unique_ptr<DbRows> Stream(const std::string& sql) override { return StreamWith(sql, {}); }
  std::unique_ptr<DbRows> StreamWith(const std::string& sql, const std::vector<DbValue>& params) override;

  bool DefineTextMatch(TextTestOf of) override {
    if (!of) return false;
    // Layers of several threads may share the connection.
    std::lock_guard<std::mutex> hold(matchLock_);
    if (textMatch_) return textMatch_ == of;
    // Direct use only: a view or trigger of the file cannot call it.
    if (sqlite3_create_function_v2(db_, kTextMatchFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                   new TextTestOf(of), &TextMatch, nullptr, nullptr,
                                   [](void* p) { delete static_cast<TextTestOf*>(p); }) != SQLITE_OK)
      return false;
    textMatch_ = of;
    return true;
  }
  // The function DefineTextMatch defines. The test made from the pattern
  // is kept with the statement while the pattern stays the same.
  static void TextMatch(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 3) return sqlite3_result_error(ctx, "cc_text_match takes three values", -1);
    const bool negated = sqlite3_value_int(argv[2]) != 0;
    switch (sqlite3_value_type(argv[0])) {
      case SQLITE_NULL: return sqlite3_result_int(ctx, negated ? 1 : 0);
      case SQLITE_TEXT: break;
      default: return sqlite3_result_int(ctx, 1);
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) return sqlite3_result_error(ctx, "cc_text_match: no pattern", -1);
    try {
      auto* test = static_cast<TextTest*>(sqlite3_get_auxdata(ctx, 1));
      std::unique_ptr<TextTest> made;
      if (!test) {
        const auto* of = static_cast<const TextTestOf*>(sqlite3_user_data(ctx));
        const void* p = sqlite3_value_blob(argv[1]);
        const int n = sqlite3_value_bytes(argv[1]);
        made = std::make_unique<TextTest>((*of)(std::string_view(static_cast<const char*>(p), p ? size_t(n) : 0)));
        test = made.get();
      }
      // The text as the rows give it: its bytes, whole.
      const void* p = sqlite3_value_blob(argv[0]);
      const int n = sqlite3_value_bytes(argv[0]);
      const bool passes = (*test)(std::string_view(static_cast<const char*>(p), p ? size_t(n) : 0));
      sqlite3_result_int(ctx, passes != negated ? 1 : 0);
      // Handed over last: SQLite may drop it at once.
      if (made) sqlite3_set_auxdata(ctx, 1, made.release(), [](void* t) { delete static_cast<TextTest*>(t); });
    } catch (const std::exception& e) {
      sqlite3_result_error(ctx, e.what(), -1);
    }
  }
  std::mutex matchLock_;
  TextTestOf textMatch_ = nullptr;

  Folded FoldRows(const std::string& sql, const std::vector<DbValue>& params, const RowFold& fold) override;
  // The fold under way on this thread: a statement is stepped on the
  // thread that steps it, so the function finds its own.
  struct FoldState {
    SqliteSession* session = nullptr;
    const RowFold* fold = nullptr;
    std::vector<DbValue> row;
    bool ended = false;
    std::exception_ptr error;
  };
  static thread_local FoldState* tFold;
  static void FoldStep(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    FoldState* f = tFold;
    if (!f) return sqlite3_result_error(ctx, "cc_fold outside a fold", -1);
    if (f->ended) return;
    // A row's work starts afresh, as a step of rows read one at a time
    // does (the statement's bound holds for the work between two rows).
    f->session->work_.store(0, std::memory_order_relaxed);
    try {
      if (f->row.size() != size_t(argc)) f->row.resize(size_t(argc));
      DbValue* row = f->row.data();
      for (int i = 0; i < argc; ++i) {
        DbValue& v = row[i];
        sqlite3_value* cv = argv[i];
        // A value as a row read one at a time has it (its text's room kept
        // for the next row's).
        const int type = sqlite3_value_type(cv);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
          v.Type = type == SQLITE_TEXT ? DbType::Text : DbType::Blob;
          v.Int = 0;
          v.Float = 0;
          const void* p = sqlite3_value_blob(cv);
          const int n = sqlite3_value_bytes(cv);
          if (p && n > 0) v.Text.assign(static_cast<const char*>(p), size_t(n));
          else v.Text.clear();
          continue;
        }
        if (!v.Text.empty()) v.Text.clear();
        if (type == SQLITE_INTEGER) {
          v.Type = DbType::Integer;
          v.Int = sqlite3_value_int64(cv);
          v.Float = 0;
        } else if (type == SQLITE_FLOAT) {
          v.Type = DbType::Float;
          v.Int = 0;
          v.Float = sqlite3_value_double(cv);
        } else {
          v.Type = DbType::Null;
          v.Int = 0;
          v.Float = 0;
        }
      }
      if (!(*f->fold)(f->row)) f->ended = true;
    } catch (...) {
      f->error = std::current_exception();
      f->ended = true;
    }
    // The statement ends at once.
    if (f->ended) sqlite3_result_error(ctx, "cc_fold ended", -1);
  }
  static void FoldFinal(sqlite3_context* ctx) { sqlite3_result_null(ctx); }
  static void FoldEach(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    FoldStep(ctx, argc, argv);
    if (tFold && !tFold->ended) sqlite3_result_null(ctx);
  }
  bool foldDefined_ = false;

  // The open streams of the siblings a session opened.
  struct Beside {
    std::mutex lock;
    std::vector<SqliteStream*> streams;
  };
  std::shared_ptr<Beside> beside_ = std::make_shared<Beside>();
  std::shared_ptr<Beside> opener_;  // a sibling's: its opener's
  void stopBeside();

  // A column without a declared type (an expression) takes the kind of
  // its first value.
  static void KindsFromValues(std::vector<DbColumn>& columns, const std::vector<DbValue>& row) {
    for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
      DbColumn& c = columns[i];
      if (c.Kind != DbColumnKind::Unknown) continue;
      switch (row[i].Type) {
        case DbType::Integer: c.Kind = DbColumnKind::BigInt; break;
        case DbType::Float: c.Kind = DbColumnKind::Float; break;
        case DbType::Text: c.Kind = DbColumnKind::LongText; break;
        case DbType::Blob: c.Kind = DbColumnKind::Blob; break;
        default: break;
      }
    }
  }

  static std::vector<DbColumn> ColumnsOf(sqlite3_stmt* st) {
    std::vector<DbColumn> out;
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      const char* decl = sqlite3_column_decltype(st, i);
      out.push_back(detail::ColumnFromDeclared(name ? name : "", decl ? decl : ""));
    }
    return out;
  }

  // The engine prepares against the schema it last read and, when another
  // connection changed it since, prepares the statement again at its first
  // step: a "SELECT *" may then have other columns than it had before the
  // step. After the first step (a row or none), the columns are taken
  // again where they differ (count or names); true then.
  static bool ColumnsAgain(sqlite3_stmt* st, std::vector<DbColumn>& columns) {
    const int n = sqlite3_column_count(st);
    bool same = size_t(n) == columns.size();
    for (int i = 0; same && i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      same = columns[size_t(i)].Name == (name ? name : "");
    }
    if (same) return false;
    columns = ColumnsOf(st);
    return true;
  }

  [[noreturn]] void fail() {
    bool byUser = false;
    std::string text = errorText(sqlite3_errcode(db_), &byUser);
    // The engine rolled the caller's transaction back by itself (a full
    // disk, an I/O error, an interrupted write): remembered, so that the
    // commit and the writes the caller goes on with say so instead of
    // running outside any transaction.
    if (txnBefore_ && sqlite3_get_autocommit(db_)) lostTransaction_ = text;
    if (byUser) throw DbStopped(text);
    if (sqlite3_errcode(db_) == SQLITE_INTERRUPT) throw DbOverBound(text);
    throw DbError(text);
  }
  sqlite3* handle() const { return db_; }

  Stmt prepare(const std::string& sql, const std::vector<DbValue>& params) {
    txnBefore_ = false;
    const auto marks = detail::ParameterMarksWhole(sql);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &raw, &tail) != SQLITE_OK) fail();
    Stmt st(raw);
    if (!st) throw DbError("empty statement");
    // One statement per call: what SQLite left after the first must be
    // blanks, ';' or comments.
    if (tail && !detail::OnlyBlanks(std::string_view(tail, size_t(sql.c_str() + sql.size() - tail))))
      throw DbError("more than one statement in one call");
    if (marks.size() != params.size() || sqlite3_bind_parameter_count(raw) != int(params.size()))
      throw DbError("the statement has " + std::to_string(marks.size()) + " parameters, " +
                    std::to_string(params.size()) + " values were given");
    if (!sqlite3_stmt_readonly(raw)) stopBeside();  // a write through Query or Rows too
    bind(raw, params);
    return st;
  }

  void bind(sqlite3_stmt* raw, const std::vector<DbValue>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      const DbValue& v = params[i];
      const int k = int(i) + 1;
      int rc = SQLITE_OK;
      switch (v.Type) {
        case DbType::Null: rc = sqlite3_bind_null(raw, k); break;
        case DbType::Integer: rc = sqlite3_bind_int64(raw, k, v.Int); break;
        case DbType::Float: rc = sqlite3_bind_double(raw, k, v.Float); break;
        case DbType::Text:
          rc = sqlite3_bind_text64(raw, k, v.Text.data(), v.Text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
          break;
        case DbType::Blob:
          rc = sqlite3_bind_blob64(raw, k, v.Text.data(), v.Text.size(), SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) fail();
    }
  }

  static DbValue value(sqlite3_stmt* st, int i) {
    DbValue v;
    value(st, i, v);
    return v;
  }
  // Into a value already there: a walk reuses its row's buffers. The
  // column's value is read through one call to the statement; the caller
  // holds the connection's lock (RowLock), so the value stays as it is
  // while it is read. Every column call of the statement takes that lock
  // again (the sqlite3_value_* calls do not): the type and a typed getter
  // would be two or three such calls a value instead of one.
  static void value(sqlite3_stmt* st, int i, DbValue& v) {
    v.Int = 0;
    v.Float = 0;
    v.Text.clear();
    sqlite3_value* cv = sqlite3_column_value(st, i);
    switch (sqlite3_value_type(cv)) {
      case SQLITE_INTEGER:
        v.Type = DbType::Integer;
        v.Int = sqlite3_value_int64(cv);
        break;
      case SQLITE_FLOAT:
        v.Type = DbType::Float;
        v.Float = sqlite3_value_double(cv);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        v.Type = sqlite3_value_type(cv) == SQLITE_TEXT ? DbType::Text : DbType::Blob;
        const void* p = sqlite3_value_blob(cv);
        const int n = sqlite3_value_bytes(cv);
        if (p && n > 0) v.Text.assign(static_cast<const char*>(p), size_t(n));
        break;
      }
      default:
        v.Type = DbType::Null;
        break;
    }
  }
  // The connection's lock held over a step and the reading of its row:
  // the calls inside take it again at no cost, and no other thread's
  // statement runs in between.
  class RowLock {
  public:
    explicit RowLock(sqlite3* db) : m_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_); }
    ~RowLock() { sqlite3_mutex_leave(m_); }
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;

  private:
    sqlite3_mutex* m_;
  };

  // The write lock is taken at the start, waiting for other writers as
  // long as the busy time-out allows: a transaction that read first and
  // then asks for it while another process writes would be refused at
  // once (SQLite does not wait where waiting could deadlock).
  void Begin() override {
    lostTransaction_.clear();
    Execute("BEGIN IMMEDIATE", {});
  }
  void Commit() override { Execute("COMMIT", {}); }
  void Rollback() override {
    lostTransaction_.clear();
    if (!sqlite3_get_autocommit(db_)) Execute("ROLLBACK", {});
  }
  // After the engine rolled the caller's transaction back, a write (the
  // commit included) would run on its own, outside any transaction: it
  // is refused with the error that ended the transaction, until the
  // caller rolls back or begins anew.
  void refuseAfterLostTransaction(const std::string& sql) {
    if (lostTransaction_.empty()) return;
    if (!sqlite3_get_autocommit(db_)) {
      lostTransaction_.clear();  // a transaction begun since
      return;
    }
    const size_t at = sql.find_first_not_of(" \t\r\n");
    const std::string_view head = at == std::string::npos ? std::string_view() : std::string_view(sql).substr(at);
    auto starts = [&](std::string_view word) {
      return head.size() >= word.size() && detail::EqualNoCase(head.substr(0, word.size()), word);
    };
    if ((starts("ROLLBACK") && !starts("ROLLBACK TO")) || starts("BEGIN")) {
      lostTransaction_.clear();  // the caller ends it, or begins anew
      return;
    }
    throw DbError("the transaction was rolled back after an error: " + lostTransaction_);
  }

  std::vector<std::string> PrimaryKey(const std::string& table) override {
    std::string bare = table;
    if (bare.size() >= 2 && (bare.front() == '"' || bare.front() == '[' || bare.front() == '`'))
      bare = bare.substr(1, bare.size() - 2);
    DbValue v;
    v.Type = DbType::Text;
    v.Text = bare;
    DbResult r = Query("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk", {v});
    std::vector<std::string> out;
    for (auto& row : r.Rows) out.push_back(row[0].Text);
    return out;
  }

private:
  sqlite3* db_ = nullptr;
  // The file the connection opened (device and inode; none for a database
  // without a file): a sibling opened by name must find the same one.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
    bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
  };
  FileId file_;
  static FileId FileOf(sqlite3* db) {
    FileId id;
    const char* name = sqlite3_db_filename(db, "main");
    struct stat st;
    if (name && *name && ::stat(name, &st) == 0) {
      id.dev = st.st_dev;
      id.ino = st.st_ino;
      id.known = true;
    }
    return id;
  }
  std::mutex openLock_;
  std::vector<class SqliteRows*> open_;
  // Instructions run since the statement (or its last row) began.
  std::atomic<int64_t> work_{0};
  std::atomic<bool> stoppable_{false};
  std::mutex stopLock_;
  std::string stopReason_;
  bool stopByUser_ = false;
  // Whether the statement being stepped began inside a transaction, and
  // the error after which the engine rolled that transaction back.
  bool txnBefore_ = false;
  std::string lostTransaction_;
};

// A statement stepped as the caller moves; its rest read into memory when
// the session needs the statement to end (settleRows).
class SqliteRows final : public DbRows {
public:
  SqliteRows(SqliteSession& s, Stmt st) : session_(s), st_(std::move(st)) {
    columns_ = SqliteSession::ColumnsOf(st_.get());
    session_.attach(this);
  }
  ~SqliteRows() override {
    if (st_) session_.detach(this);
  }
  bool Next() override { return NextInto(row_, 0); }
  // Read straight into the caller's row (its values' buffers reused).
  bool NextInto(std::vector<DbValue>& row, size_t at) override {
    size_t n = columns_.size();
    if (buffered_) {
      if (rest_.empty()) {
        if (&row == &row_) row_.clear();
        if (!error_.empty()) {
          const std::string e = std::move(error_);
          error_.clear();
          throw DbError(e);
        }
        return false;
      }
      if (row.size() < at + n) row.resize(at + n);
      std::move(rest_.front().begin(), rest_.front().end(), row.begin() + std::ptrdiff_t(at));
      rest_.pop_front();
      kindsOfFirst(row, at);
      return true;
    }
    if (!st_) return false;
    int rc;
    {
      SqliteSession::RowLock lock(session_.handle());
      session_.beginWork(st_.get());
      rc = sqlite3_step(st_.get());
      if (rc == SQLITE_ROW) {
        if (first_ && SqliteSession::ColumnsAgain(st_.get(), columns_)) n = columns_.size();
        if (row.size() < at + n) row.resize(at + n);
        for (size_t i = 0; i < n; ++i) SqliteSession::value(st_.get(), int(i), row[at + i]);
      }
    }
    if (rc == SQLITE_ROW) {
      kindsOfFirst(row, at);
      return true;
    }
    if (first_ && rc == SQLITE_DONE) SqliteSession::ColumnsAgain(st_.get(), columns_);
    session_.detach(this);
    st_.reset();  // the statement ends here: its read lock goes
    if (&row == &row_) row_.clear();
    if (rc != SQLITE_DONE) session_.fail();
    return false;
  }
  // Reads the rows still to come into memory and ends the statement (the
  // session holds its lock of the open rows).
  void bufferRest() {
    if (!st_) return;
    SqliteSession::RowLock lock(session_.handle());
    session_.beginWork(st_.get());
    int rc;
    while ((rc = sqlite3_step(st_.get())) == SQLITE_ROW) {
      if (first_ && rest_.empty()) SqliteSession::ColumnsAgain(st_.get(), columns_);
      std::vector<DbValue> row(columns_.size());
      for (size_t i = 0; i < row.size(); ++i) SqliteSession::value(st_.get(), int(i), row[i]);
      rest_.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) error_ = session_.errorText(rc);
    else if (first_ && rest_.empty()) SqliteSession::ColumnsAgain(st_.get(), columns_);
    st_.reset();
    buffered_ = true;
  }

private:
  // The kinds of columns without a declared type come from the first row.
  void kindsOfFirst(const std::vector<DbValue>& row, size_t at) {
    if (!first_) return;
    first_ = false;
    if (at == 0 && row.size() == columns_.size()) {
      SqliteSession::KindsFromValues(columns_, row);
      return;
    }
    const std::vector<DbValue> own(row.begin() + std::ptrdiff_t(at), row.begin() + std::ptrdiff_t(at + columns_.size()));
    SqliteSession::KindsFromValues(columns_, own);
  }
  SqliteSession& session_;
  Stmt st_;
  bool first_ = true;
  bool buffered_ = false;
  std::deque<std::vector<DbValue>> rest_;
  std::string error_;
};

bool SqliteSession::settleRows() {
  std::vector<SqliteRows*> open;
  {
    std::lock_guard<std::mutex> hold(openLock_);
    open.swap(open_);
  }
  for (SqliteRows* r : open) r->bufferRest();
  return !open.empty();
}

// A query's rows read ahead by a thread of their own on a sibling
// connection and handed to the caller in batches. A batch holds its rows'
// values packed one after another (a kind byte, then 8 bytes of a number
// or a length and the bytes of a text or blob), so that little memory goes
// from one thread to the other; the caller unpacks a row into its own.
// The thread owns the statement from the second row on; it ends the
// statement and the read transaction itself when the rows end or it is
// stopped.
class SqliteStream final : public DbRows {
public:
  SqliteStream(SqliteSession& s, Stmt st) : session_(s), st_(std::move(st)), opener_(s.opener_) {
    columns_ = SqliteSession::ColumnsOf(st_.get());
    // The first row here: the read transaction holds from now on, and a
    // failure to start is the caller's.
    session_.beginWork(st_.get());
    const int rc = sqlite3_step(st_.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      const std::string e = session_.errorText(rc);
      endRead();
      throw DbError(e);
    }
    if (rc == SQLITE_ROW) {
      SqliteSession::ColumnsAgain(st_.get(), columns_);
      std::vector<DbValue> first(columns_.size());
      for (size_t i = 0; i < first.size(); ++i) SqliteSession::value(st_.get(), int(i), first[i]);
      SqliteSession::KindsFromValues(columns_, first);
      Batch b;
      pack(b);
      full_.push_back(std::move(b));
      worker_ = std::thread([this] { run(); });
    } else {
      endRead();
      ended_ = true;
    }
    if (opener_) {
      std::lock_guard<std::mutex> hold(opener_->lock);
      opener_->streams.push_back(this);
    }
  }
  ~SqliteStream() override {
    if (opener_) {
      std::lock_guard<std::mutex> hold(opener_->lock);
      auto& v = opener_->streams;
      v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    stop();
  }
  bool Next() override { return NextInto(row_, 0); }
  // Unpacked straight into the caller's row.
  bool NextInto(std::vector<DbValue>& row, size_t to) override {
    if (current_.count && !interrupted_.load(std::memory_order_acquire)) return unpack(row, to);
    std::unique_lock<std::mutex> hold(lock_);
    if (!current_.bytes.empty()) {
      current_.bytes.clear();
      at_ = 0;
      spare_.push_back(std::move(current_));
      current_ = Batch{};
    }
    moved_.wait(hold, [this] { return interrupted_ || !full_.empty() || ended_; });
    if (interrupted_) throw DbError("the rows were stopped by a statement of the connection beside them");
    if (full_.empty()) {
      if (&row == &row_) row_.clear();
      if (!error_.empty()) {
        const std::string e = std::move(error_);
        error_.clear();
        throw DbError(e);
      }
      return false;
    }
    current_ = std::move(full_.front());
    full_.pop_front();
    moved_.notify_all();
    at_ = 0;
    return unpack(row, to);
  }
  // Stopped for a statement that writes on the session this one was
  // opened beside: its read transaction ends, the next read throws.
  void interrupt() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      interrupted_ = true;
    }
    moved_.notify_all();
    stop();
  }

private:
  static constexpr size_t kBatchRows = 1024;       // rows handed over at once at most
  static constexpr size_t kBatchBytes = 64 << 10;  // bytes after which a batch goes
  static constexpr size_t kBatches = 8;            // batches read ahead at most
  // A reader that takes no rows for this long while the batches wait (a
  // walk stopped halfway, or one drawing slowly) lets the read transaction
  // go, so that writers of other connections and programs do not wait on
  // it for the rest of the walk: its rows end, after those already read,
  // with an error, and a walk reads on in pages from there.
  static constexpr auto kUntakenHold = std::chrono::milliseconds(500);
  struct Batch {
    std::string bytes;
    size_t count = 0;  // rows not handed over yet
  };
  // The statement's current row at the end of a batch.
  void pack(Batch& b) {
    sqlite3_stmt* st = st_.get();
    const int n = int(columns_.size());
    for (int i = 0; i < n; ++i) {
      sqlite3_value* cv = sqlite3_column_value(st, i);
      const int type = sqlite3_value_type(cv);
      char head[9];
      switch (type) {
        case SQLITE_INTEGER: {
          head[0] = char(DbType::Integer);
          const int64_t v = sqlite3_value_int64(cv);
          std::memcpy(head + 1, &v, 8);
          b.bytes.append(head, 9);
          break;
        }
        case SQLITE_FLOAT: {
          head[0] = char(DbType::Float);
          const double v = sqlite3_value_double(cv);
          std::memcpy(head + 1, &v, 8);
          b.bytes.append(head, 9);
          break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          head[0] = char(type == SQLITE_TEXT ? DbType::Text : DbType::Blob);
          const void* p = sqlite3_value_blob(cv);
          const uint64_t len = p ? uint64_t(std::max(sqlite3_value_bytes(cv), 0)) : 0;
          std::memcpy(head + 1, &len, 8);
          b.bytes.append(head, 9);
          if (len) b.bytes.append(static_cast<const char*>(p), size_t(len));
          break;
        }
        default:
          b.bytes.push_back(char(DbType::Null));
          break;
      }
    }
    ++b.count;
  }
  // The next row of the caller's batch into a row from to on, its
  // buffers kept.
  bool unpack(std::vector<DbValue>& row, size_t to) {
    const size_t n = columns_.size();
    if (row.size() < to + n) row.resize(to + n);
    const char* p = current_.bytes.data() + at_;
    for (size_t i = 0; i < n; ++i) {
      DbValue& v = row[to + i];
      v.Type = DbType(*p++);
      v.Int = 0;
      v.Float = 0;
      switch (v.Type) {
        case DbType::Integer:
          std::memcpy(&v.Int, p, 8);
          p += 8;
          v.Text.clear();
          break;
        case DbType::Float:
          std::memcpy(&v.Float, p, 8);
          p += 8;
          v.Text.clear();
          break;
        case DbType::Text:
        case DbType::Blob: {
          uint64_t len;
          std::memcpy(&len, p, 8);
          p += 8;
          v.Text.assign(p, size_t(len));
          p += len;
          break;
        }
        default:
          v.Text.clear();
          break;
      }
    }
    at_ = size_t(p - current_.bytes.data());
    --current_.count;
    return true;
  }
  void run() {
    int rc = SQLITE_ROW;
    std::string error;
    for (;;) {
      Batch b;
      {
        std::unique_lock<std::mutex> hold(lock_);
        if (!moved_.wait_for(hold, kUntakenHold, [this] { return stop_ || full_.size() < kBatches; })) {
          rc = SQLITE_ABORT;
          error = "the rows were not taken for a while, and their read was ended for other writers";
          break;
        }
        if (stop_) break;
        if (!spare_.empty()) {
          b = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      b.bytes.clear();
      b.count = 0;
      try {
        if (b.bytes.capacity() < kBatchBytes + 4096) b.bytes.reserve(kBatchBytes + 4096);
        while (b.count < kBatchRows && b.bytes.size() < kBatchBytes) {
          session_.beginWork(st_.get());
          if ((rc = sqlite3_step(st_.get())) != SQLITE_ROW) break;
          pack(b);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) error = session_.errorText(rc);
      } catch (const std::exception& e) {  // out of memory: the rows end with it
        rc = SQLITE_NOMEM;
        error = e.what();
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (b.count) full_.push_back(std::move(b));
      moved_.notify_all();
      if (rc != SQLITE_ROW) break;
    }
    endRead();
    std::lock_guard<std::mutex> hold(lock_);
    if (!stop_) error_ = error;
    ended_ = true;
    moved_.notify_all();
  }
  // The statement ends and with it the read transaction.
  void endRead() {
    st_.reset();
    sqlite3* db = session_.handle();
    for (int tries = 0; tries < 3 && !sqlite3_get_autocommit(db); ++tries)
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    moved_.notify_all();
    worker_.join();
  }

  SqliteSession& session_;
  Stmt st_;
  std::shared_ptr<SqliteSession::Beside> opener_;
  std::thread worker_;
  std::mutex lock_;
  std::condition_variable moved_;
  std::deque<Batch> full_;    // read, not handed over yet
  std::vector<Batch> spare_;  // handed over and done with
  Batch current_;             // the caller's
  size_t at_ = 0;             // where the caller's next row starts in it
  bool stop_ = false, ended_ = false;
  std::atomic<bool> interrupted_{false};
  std::string error_;
};

void SqliteSession::stopBeside() {
  // Under the list's lock: a stream going on another thread meanwhile
  // waits in its destructor until it is stopped here, instead of being
  // stopped (and its thread joined) after or while it goes.
  std::lock_guard<std::mutex> hold(beside_->lock);
  std::vector<SqliteStream*> streams;
  streams.swap(beside_->streams);
  for (SqliteStream* s : streams) s->interrupt();
}

thread_local SqliteSession::FoldState* SqliteSession::tFold = nullptr;

DbSession::Folded SqliteSession::FoldRows(const std::string& sql, const std::vector<DbValue>& params,
                                          const RowFold& fold) {
  {
    // Defined once per connection (direct use only: a view or trigger of
    // the file cannot call it).
    std::lock_guard<std::mutex> hold(matchLock_);
    if (!foldDefined_) {
      if (sqlite3_create_function_v2(db_, kFoldFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                                     &FoldStep, &FoldFinal, nullptr) != SQLITE_OK ||
          sqlite3_create_function_v2(db_, kFoldEachFunction, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, &FoldEach,
                                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return Folded::Unsupported;
      foldDefined_ = true;
    }
  }
  Stmt st = prepare(sql, params);
  FoldState state;
  state.session = this;
  state.fold = &fold;
  FoldState* const before = tFold;
  tFold = &state;
  int rc;
  {
    RowLock lock(db_);
    beginWork(st.get());
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
  }
  tFold = before;
  if (state.error) std::rethrow_exception(state.error);
  // A statement stopped (by the user, or past its bound of work) is that
  // stop, sorted or not: a page read again would wait it out twice.
  if (!state.ended && rc != SQLITE_DONE) fail();
  if (sqlite3_stmt_status(st.get(), SQLITE_STMTSTATUS_SORT, 0) > 0) return Folded::Sorted;
  if (state.ended) return Folded::Ended;
  return Folded::Whole;
}

std::unique_ptr<DbSession> SqliteSession::OpenSibling() {
  const char* file = sqlite3_db_filename(db_, "main");
  if (!file || !*file) return nullptr;
  // Only the main database, with nothing of the temporary one's.
  const DbResult lists = Query(
      "SELECT (SELECT COUNT(*) FROM pragma_database_list WHERE name NOT IN ('main', 'temp')) + "
      "(SELECT COUNT(*) FROM temp.sqlite_master)", {});
  if (lists.Rows.size() != 1 || lists.Rows[0].empty() || lists.Rows[0][0].Type != DbType::Integer ||
      lists.Rows[0][0].Int != 0)
    return nullptr;
  auto s = std::make_unique<SqliteSession>(file, false, true, true);
  // The name may lead to another file by now (one renamed over it).
  if (!(s->file_ == file_)) return nullptr;
  // Its reads go through a table once, in order: a small page cache does.
  sqlite3_exec(s->db_, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
  // A stream's read begins without waiting: a write of another connection
  // that waits for the read lock of a stream beside (the other table of a
  // walk) keeps new readers out, and the walk would wait on it in turn
  // until one of the two gave up. The caller reads in pages instead.
  sqlite3_busy_timeout(s->db_, 0);
  s->opener_ = beside_;
  TextTestOf match = nullptr;
  {
    std::lock_guard<std::mutex> hold(matchLock_);
    match = textMatch_;
  }
  if (match && !s->DefineTextMatch(match)) return nullptr;
  return s;
}

std::unique_ptr<DbRows> SqliteSession::StreamWith(const std::string& sql, const std::vector<DbValue>& params) {
  // The read transaction, begun by the first row.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  Stmt st;
  try {
    st = prepare(sql, params);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return std::make_unique<SqliteStream>(*this, std::move(st));
}

// One prepared INSERT, bound and stepped per row, inside one transaction
// (the caller's, or one of its own from the first row to Finish).
class SqliteBulkInsert final : public DbBulkInsert {
public:
  SqliteBulkInsert(SqliteSession& s, const std::string& sql, size_t columns)
      : session_(s), columns_(columns) {
    st_ = s.prepare(sql, std::vector<DbValue>(columns));
  }
  ~SqliteBulkInsert() override {
    st_.reset();
    if (own_) {
      try {
        session_.Rollback();
      } catch (...) {
      }
    }
  }
  void Add(std::vector<DbValue>&& row) override {
    if (row.size() != columns_)
      throw DbError("the statement has " + std::to_string(columns_) + " parameters, " +
                    std::to_string(row.size()) + " values were given");
    if (!own_ && sqlite3_get_autocommit(session_.handle())) {
      // After the engine rolled the caller's transaction back, rows are
      // refused as other writes are (a transaction of our own would hide
      // the loss).
      session_.refuseAfterLostTransaction("INSERT");
      session_.Begin();
      own_ = true;
    }
    sqlite3_stmt* st = st_.get();
    session_.bind(st, row);
    session_.beginWork(st);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) session_.fail();
  }
  void Finish() override {
    if (!own_) return;
    own_ = false;
    session_.Commit();
  }

private:
  SqliteSession& session_;
  Stmt st_;
  size_t columns_;
  bool own_ = false;  // the transaction is ours
};

std::unique_ptr<DbRows> SqliteSession::Rows(const std::string& sql, const std::vector<DbValue>& params) {
  return std::make_unique<SqliteRows>(*this, prepare(sql, params));
}

std::unique_ptr<DbBulkInsert> SqliteSession::BulkInsert(const std::string& table,
                                                        const std::vector<std::string>& columns) {
  return std::make_unique<SqliteBulkInsert>(*this, detail::InsertStatement(table, columns),
                                            columns.size());
}

}  // namespace

StopTest SetThreadStopTest(StopTest test) {
  StopTest old = std::move(tStopTest);
  tStopTest = std::move(test);
  return old;
}

int64_t SetSqliteStepBound(int64_t instructions) {
  return gStepBound.exchange(instructions > 0 ? instructions : cc::limits::MaxSqlStepInstructions);
}

bool detail::ThreadStopAsked() {
  if (!tStopTest) return false;
  try {
    return tStopTest();
  } catch (...) {
    return true;
  }
}

int64_t SetSqliteTempBound(int64_t bytes) {
  return gTempBound.exchange(bytes > 0 ? bytes : cc::limits::MaxSqlTempBytes);
}

std::unique_ptr<DbSession> OpenSqliteSession(const std::string& path, bool create, bool readOnly) {
  return std::make_unique<SqliteSession>(path, create, readOnly);
}

}  // namespace cc::db
