#include "engine/database/GisLayerSqlFamily.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <bit>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "engine/core/GisFormat.h"
#include "engine/core/GisDateText.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"
#include "engine/database/GisSqlLayerShared.h"
#include "engine/database/GisSqlValues.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "platform/DecimalText.h"
#include "platform/Limits.h"
#include "platform/dataaccess/DbSession.h"

namespace {
// The rest of a walk read by its page's statement on a connection of its
// own (one statement reads the tables as of one moment). An error of the
// stream (a write on the layer's connection stops it) ends the rows with
// FellBack set, and the walk reads on in pages from the last row given.
class StatementStream final : public cc::db::DbRows {
public:
  StatementStream(std::unique_ptr<cc::db::DbSession> session, std::unique_ptr<cc::db::DbRows> rows)
      : session_(std::move(session)), rows_(std::move(rows)) {
    columns_ = rows_->Columns();
  }
  ~StatementStream() override { close(); }
  bool FellBack() const { return fellBack_; }
  bool Next() override {
    if (!rows_) return false;
    try {
      if (rows_->NextInto(row_, 0)) return true;
    } catch (const std::exception&) {
      fellBack_ = true;
    }
    row_.clear();
    close();
    return false;
  }

private:
  void close() {
    try {
      rows_.reset();
    } catch (...) {
    }
    session_.reset();
  }
  std::unique_ptr<cc::db::DbSession> session_;
  std::unique_ptr<cc::db::DbRows> rows_;
  bool fellBack_ = false;
};
}  // namespace

namespace {
std::atomic<uint64_t> gSqlWrites{0};

// Decimal digits every 64-bit integer value of that many digits has
// (19 digits reach past 2^63).
constexpr int32_t kWholeDecimalDigits = 18;

using GisSqlValues::AsInt;
using GisSqlValues::AsText;
using GisSqlValues::ColumnIndexFromEnd;
using GisSqlValues::TryInt;

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

// The start of a process in clock ticks since boot (field 22 of its stat
// line), which tells it from a later process of the same number; empty
// when there is no such process.
std::string ProcessStart(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return {};
  // The name in parentheses may hold blanks: the fields count after it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) return field;
  return {};
}

std::vector<std::string> SplitColons(const std::string& text, size_t most) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < most) {
    const size_t at = text.find(':', from);
    if (at == std::string::npos) break;
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

// The time of a record, as UTC ISO text.
std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}
}  // namespace

TGIS_LayerSqlFamily::TGIS_LayerSqlFamily() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  point_ = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
  multiPoint_ = GisCreateShape(gisShapeTypeMultiPoint, nullptr, {}, false, -1, nullptr);
  arc_ = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
  polygon_ = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, -1, nullptr);
}

TGIS_LayerSqlFamily::~TGIS_LayerSqlFamily() = default;

std::string TGIS_LayerSqlFamily::getSQLParameter(const std::string& _name) const {
  return GisLinesValue(params_, _name);
}

void TGIS_LayerSqlFamily::setSQLParameter(const std::string& _name, const std::string& _value) {
  GisSetLinesValue(params_, _name, _value);
}

std::string TGIS_LayerSqlFamily::passwordCallBack(const std::string& _token) {
  return GisSqlLayerPassword(*this, _token);
}

TGIS_Shape* TGIS_LayerSqlFamily::reuseShape(const TGIS_Shape& decoded, int32_t uid) {
  TGIS_Shape* s = nullptr;
  switch (decoded.getShapeType()) {
    case gisShapeTypePoint: s = point_.get(); break;
    case gisShapeTypeMultiPoint: s = multiPoint_.get(); break;
    case gisShapeTypeArc: s = arc_.get(); break;
    case gisShapeTypePolygon: s = polygon_.get(); break;
    default: return nullptr;
  }
  try {
    s->Recreate(&decoded, {}, false, uid, this);
  } catch (const std::exception&) {
    return nullptr;
  }
  return s;
}

TGIS_Shape* TGIS_LayerSqlFamily::reuseWkbPoint(std::span<const uint8_t> wkb, int32_t uid) {
  // A 2-D point in little-endian WKB of type 1 holds its X and Y as the
  // point's record does: read straight into the reusable point, as
  // reuseShape would make it from the shape the WKB reader gives.
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  if (wkb.size() < 21 || wkb[0] != 1 || wkb[1] != 1 || wkb[2] != 0 || wkb[3] != 0 || wkb[4] != 0) return nullptr;
  double xy[2];
  std::memcpy(xy, wkb.data() + 5, sizeof xy);
  if (std::isnan(xy[0]) || std::isnan(xy[1])) return nullptr;  // an empty point: the reader's way
  return reusePoint(xy, uid);
}

TGIS_Shape* TGIS_LayerSqlFamily::reusePoint(const double xy[2], int32_t uid) {
  static_assert(GIS_SHAPE_POINT_SIZE == 2 * sizeof(double));
  TGIS_Shape* s = point_.get();
  try {
    // The words a shape made anew has (reuseShape copies them from it).
    s->AbstractWords[0] = s->AbstractWords[1] = 0;
    s->Recreate(nullptr, {reinterpret_cast<const uint8_t*>(xy), GIS_SHAPE_POINT_SIZE, false}, false, uid, this);
  } catch (const std::exception&) {
    return nullptr;
  }
  return s;
}

bool TGIS_LayerSqlFamily::dateOfText(int32_t column, const std::string& text, double& days) const {
  // A date's text is parsed once: read again (a field asked for twice, or
  // the same date in the next row) it gives what it gave.
  if (column < 0) return GisIsoStrToDateTime(text, days);
  if (dateSeen_.size() <= size_t(column)) dateSeen_.resize(size_t(column) + 1);
  DateSeen& seen = dateSeen_[size_t(column)];
  if (!seen.known || seen.text != text) {
    seen.text = text;
    seen.known = true;
    seen.parsed = GisIsoStrToDateTime(text, seen.days);
  }
  days = seen.days;
  return seen.parsed;
}

int32_t TGIS_LayerSqlFamily::macroUidLast() {
  try {
    return uidLastOrError();
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t TGIS_LayerSqlFamily::GetLastUid() {
  const int32_t db = Connected() ? macroUidLast() : 0;
  return std::max(db, GisSqlStoreLastUid(*this));
}

int32_t TGIS_LayerSqlFamily::nextUid(int32_t uid) const {
  if (uid == INT32_MAX)
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, Name + "; no uid is left after 2147483647", 0);
  return uid + 1;
}

void TGIS_LayerSqlFamily::expandParameterTokens() {
  bool tokens = false;
  for (const auto& line : params_) tokens |= line.find("<#") != std::string::npos;
  if (!tokens) return;
  for (auto& line : params_)
    line = TemplateProducer(line, nullptr, [this](const std::string& t) { return passwordCallBack(t); });
}

void TGIS_LayerSqlFamily::noteSqlWrite() { gSqlWrites.fetch_add(1, std::memory_order_relaxed); }
uint64_t TGIS_LayerSqlFamily::sqlWrites() { return gSqlWrites.load(std::memory_order_relaxed); }

std::vector<int32_t> TGIS_LayerSqlFamily::editedStoredUids() const {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < getStoreCount(); ++i)
    if (const TGIS_Shape* s = getStoreItem(i); s && !s->getAdded()) out.push_back(s->getUid());
  return out;
}

// ------------------------------------------------------------------ reading

void TGIS_LayerSqlFamily::dropWalk() {
  ++walkMoves_;
  walk_.reset();  // before the streams' sessions and the layer's
  nextStream_.reset();
  nextStreamFrom_ = -1;
  walkStreaming_ = false;
  walkPaged_ = walkWhole_ = false;
  walkPageRows_ = 0;
  walkSpan_.clear();
  walkSpanRows_ = 0;
  walkSpanColumns_.clear();
  walkSpanPage_ = -1;
  walkAhead_ = false;
  walkReread_ = false;
  walkWeighTo_ = 0;
  walkKey_ = -1;
  walkFields_.clear();
  walkNames_.clear();
  walkBlocks_.reset();
}

void TGIS_LayerSqlFamily::dropReadCaches() {
  if (walkWhole_) dropWalk();
  dropWindow();
}

void TGIS_LayerSqlFamily::macroDisconnect() {
  dropWalk();
  dropReadCaches();
  if (backEnd_) backEnd_->Disconnect();
  backEnd_.reset();
}

void TGIS_LayerSqlFamily::Dormant() {
  TGIS_LayerVector::Dormant();
  dropWalk();
  dropReadCaches();
}

void TGIS_LayerSqlFamily::rawRewind() {
  dropWalk();
  walkLastUid_ = 0;
  walkStreamedRows_ = 0;
  walkPagesRead_ = walkRowsHeld_ = 0;
  walkQueryLeft_ = walkQueryWeighed_ = false;
  cursorError_.clear();
  walkStopped_ = false;
  if (!Connected()) return;
  walkMeetsNoRow_ = false;
  try {
    walkPrepare();
  } catch (const std::exception& ex) {
    walkFailed(ex);
    return;
  }
  if (walkMeetsNoRow_) return;
  fetchPage(0, pageRows());
}

bool TGIS_LayerSqlFamily::walkStreamsFellBack(const cc::db::DbRows& streams) const {
  const auto* beside = dynamic_cast<const StatementStream*>(&streams);
  return beside && beside->FellBack();
}

std::unique_ptr<cc::db::DbRows> TGIS_LayerSqlFamily::walkStreamBeside(int64_t afterUid) {
  if (!CursorStreams || !Connected()) return nullptr;
  cc::db::DbSession* main = session();
  if (!main || (main->Driver() != cc::db::DbDriver::Sqlite && main->Driver() != cc::db::DbDriver::Postgres))
    return nullptr;
  try {
    if (backEnd_->InTransaction() || main->InTransaction()) return nullptr;
    // The page's statement after the uid, without its bound of rows.
    WalkPage page = walkPage(afterUid);
    const std::string limit = pageLimit(page);
    if (!page.paged || limit.empty() || page.sql.size() < limit.size() ||
        page.sql.compare(page.sql.size() - limit.size(), limit.size(), limit) != 0)
      return nullptr;
    page.sql.resize(page.sql.size() - limit.size());
    std::unique_ptr<cc::db::DbSession> side = main->OpenSibling();
    if (!side) return nullptr;
    std::unique_ptr<cc::db::DbRows> rows = side->StreamWith(page.sql, page.params);
    if (!rows) return nullptr;
    return std::make_unique<StatementStream>(std::move(side), std::move(rows));
  } catch (const std::exception&) {
    return nullptr;  // the pages, then
  }
}

cc::db::DbResult TGIS_LayerSqlFamily::aggregateUnder(const std::string& sql,
                                                    const std::vector<std::pair<std::string, std::string>>& pgSettings) {
  using cc::db::DbType;
  using cc::db::DbValue;
  cc::db::DbSession* main = session();
  // Settings only on PostgreSQL and outside a transaction (a statement
  // that fails in one leaves it unable to give the values back).
  if (pgSettings.empty() || !main || main->Driver() != cc::db::DbDriver::Postgres || backEnd_->InTransaction() ||
      main->InTransaction())
    return backEnd_->Query(sql);
  // The settings in one statement: each name and value as a pair of
  // parameters.
  std::string setConfig, getConfig;
  std::vector<DbValue> setValues, names;
  for (const auto& [name, value] : pgSettings) {
    setConfig += std::string(setConfig.empty() ? "SELECT " : ", ") + "set_config(?, ?, false)";
    getConfig += std::string(getConfig.empty() ? "SELECT " : ", ") + "current_setting(?)";
    setValues.push_back(cc::db::DbText(name));
    setValues.push_back(cc::db::DbText(value));
    names.push_back(cc::db::DbText(name));
  }
  // The connection's own values back after the statement, whatever happens.
  const cc::db::DbResult was = backEnd_->Query(getConfig, names);
  std::vector<DbValue> own;
  for (size_t i = 0; i < pgSettings.size(); ++i) {
    if (was.Rows.size() != 1 || was.Rows[0].size() != pgSettings.size() || was.Rows[0][i].Type != DbType::Text)
      throw cc::db::DbError("the server did not tell " + pgSettings[i].first);
    own.push_back(cc::db::DbText(pgSettings[i].first));
    own.push_back(was.Rows[0][i]);
  }
  backEnd_->Query(setConfig, setValues);
  cc::db::DbResult out;
  try {
    out = backEnd_->Query(sql);
  } catch (...) {
    try {
      backEnd_->Query(setConfig, own);
    } catch (const std::exception&) {
      // (the statement's own error is the one that counts)
    }
    throw;
  }
  backEnd_->Query(setConfig, own);
  return out;
}

bool TGIS_LayerSqlFamily::refusalBy(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const cc::db::DbStopped&) {
    return false;
  } catch (const EAbort&) {
    return false;
  } catch (const cc::db::DbOverBound&) {
    return false;
  } catch (const cc::db::DbInterrupted&) {
    return false;
  } catch (...) {
    return true;
  }
}

void TGIS_LayerSqlFamily::walkFailed(const std::exception& ex) {
  dropWalk();
  cursorError_ = ex.what();
  // The user's Esc ends the walk quietly (a paint stops); a copy of the
  // layer asks walkStoppedByUser and is cancelled.
  if (dynamic_cast<const cc::db::DbStopped*>(&ex) || dynamic_cast<const EAbort*>(&ex)) {
    walkStopped_ = true;
    return;
  }
  if (dynamic_cast<const EGIS_Exception*>(&ex)) throw EGIS_Exception(*static_cast<const EGIS_Exception*>(&ex));
  throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, errorPlace() + "; " + ex.what(), 0);
}

bool TGIS_LayerSqlFamily::EngineReadsPages(const std::string& engine) {
  return engine == "SQLITE" || engine == "POSTGRESQL" || engine == "MYSQL";
}

std::string TGIS_LayerSqlFamily::pageAfter(WalkPage& page, bool paged, int64_t afterUid,
                                           std::initializer_list<std::string> uidColumns) const {
  page.paged = paged;
  if (!paged) return {};
  // PostgreSQL, a join of two tables: each table's bound is a value the
  // planner does not see. Seen, it counts both bounds against the rows of
  // the join (as if they did not go together), and near the last uids it
  // finds fewer rows than a page: it then joins and sorts all the rest for
  // every page (the last pages of a walk took two to four times the others'
  // work). Unseen, a page is the same merge of the two keys' indexes
  // wherever it starts, which stops at the page's last row.
  const cc::db::DbSession* s = uidColumns.size() > 1 ? session() : nullptr;
  const std::string after = s && s->Driver() == cc::db::DbDriver::Postgres ? " > (SELECT ?)" : " > ?";
  std::string condition;
  std::vector<cc::db::DbValue> values;
  for (const std::string& column : uidColumns) {
    condition += (condition.empty() ? "" : " AND ") + column + after;
    values.push_back(cc::db::DbInt(afterUid));
    if (walkBefore_ > 0) {
      condition += " AND " + column + " <= ?";
      values.push_back(cc::db::DbInt(walkBefore_));
    }
  }
  page.params.insert(page.params.begin(), values.begin(), values.end());
  return condition;
}

std::string TGIS_LayerSqlFamily::pageLimit(const WalkPage& page) const {
  return page.paged ? " LIMIT " + std::to_string(walkLimit_ > 0 ? walkLimit_ : pageRows()) : std::string();
}

void TGIS_LayerSqlFamily::pageAfterFull(int64_t first, int64_t last, int64_t& afterUid, int64_t& limit) const {
  afterUid = last;
  limit = pageRows();
  if (!shapeSpansRows()) return;
  afterUid = last - 1;
  if (first == last) limit = std::min<int64_t>(walkPageLimit_, INT32_MAX / 2) * 2;
}

void TGIS_LayerSqlFamily::fetchPage(int64_t afterUid, int64_t limit) {
  ++walkMoves_;
  // The first page read through and full (where the engine steps its rows,
  // its size is known only now): the query is weighed before the rest is
  // asked for.
  if (walkPagesRead_ == 1 && walk_ && walkPaged_ && !walkStreaming_ && walkWeighTo_ > 0)
    weighQuery(walkPageRows_, walkPageRows_ == walkPageLimit_ ? walkLastUid_ : walkWeighTo_, true);
  else if (walkPagesRead_ == 1 && walk_ && walkPaged_ && !walkStreaming_ && walkPageRows_ == walkPageLimit_)
    weighQuery(walkPageRows_, walkLastUid_);
  walkWeighTo_ = 0;
  walkPageRows_ = 0;
  walkPageFirstUid_ = -1;
  walkWrites_ = sqlWrites();
  walkStreaming_ = false;
  walkFields_.assign(size_t(fieldCount()), -2);
  walkNames_.clear();
  if (!nextStream_ && nextStreamFrom_ < 0 && walk_ && CursorStreams) {
    // The first page came full (its size known only now where the engine
    // steps its rows as the walk moves); afterUid is where the next page
    // starts (for a shape of several rows, at the first row of the page's
    // last uid).
    nextStreamFrom_ = afterUid;
    nextStream_ = walkStreams(nextStreamFrom_);
  }
  if (nextStream_ && nextStreamFrom_ == afterUid) {
    walk_ = std::move(nextStream_);
    ++rowColumnsSerial_;
    walkStreaming_ = true;
    ++walkPagesRead_;
    walkRowsHeld_ = std::max<int64_t>(walkRowsHeld_, 1);
    walkKey_ = ColumnIndexFromEnd(walk_->Columns(), rowKeyColumn());
    walkPageOpened();
    return;
  }
  nextStream_.reset();  // the walk reads on in pages
  std::unique_ptr<cc::db::DbRows> rows;
  std::exception_ptr failure;
  const auto readPage = [&] {
    try {
      walkLimit_ = walkPageLimit_ = limit;
      walkBefore_ = weighingBound(afterUid, limit);
      WalkPage page;
      try {
        page = walkPage(afterUid);
      } catch (...) {
        walkBefore_ = 0;
        throw;
      }
      walkWeighTo_ = page.paged ? walkBefore_ : 0;
      walkBefore_ = 0;
      walkPaged_ = page.paged;
      walkWhole_ = page.whole;
      bool read = false;
      const auto work = [&] {
        rows = walkReadPage(page);
        read = rows != nullptr;
        if (!read)
          rows = page.whole ? cc::db::RowsOf(backEnd_->Query(page.sql, page.params))
                            : backEnd_->Rows(page.sql, page.params);
      };
      // A condition the database may refuse: under a savepoint within
      // any transaction, so that the page is read again without it.
      if (pageUnderSavepoint()) backEnd_->AttemptInAny(work);
      else backEnd_->Attempt(work);
      const cc::db::DbSession* s = session();
      if (rows && !read && !page.whole && s && s->Driver() == cc::db::DbDriver::Sqlite)
        rows = cc::db::RowsAhead(std::move(rows), cc::limits::MaxSqlPageAheadBytes, walkBlocks());
    } catch (const std::exception&) {
      rows.reset();
      failure = std::current_exception();
    }
  };
  readPage();
  // Refused with the part of the query sent along: again without it. A
  // stop (the user's or another session's), a bound on time or a lost
  // connection is no refusal: it is the walk's error (or its quiet end),
  // whether or not a condition went along.
  if (failure && refusalBy(failure) && walkWithoutQuery()) {
    failure = nullptr;
    readPage();
  }
  // The page before goes only now that this one is here.
  walk_ = std::move(rows);
  ++rowColumnsSerial_;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& ex) {
      walkFailed(ex);  // the walk ends; the error goes to the caller
    }
  }
  if (!walk_) return;
  ++walkPagesRead_;
  walkRowsHeld_ = std::max<int64_t>(walkRowsHeld_, std::max<int64_t>(walk_->Size(), 1));
  walkKey_ = ColumnIndexFromEnd(walk_->Columns(), rowKeyColumn());
  walkPageOpened();
  // A full page answered whole: the next one is asked for now.
  cc::db::DbValue last;
  // A page bounded for its weighing that came short of its rows ended at
  // its bound: the walk goes on after it.
  const bool boundedShort = walkPaged_ && walkWeighTo_ > 0 && walk_->Size() >= 0 &&
                            walk_->Size() < walkPageLimit_;
  if (boundedShort || (walkPaged_ && walkKey_ >= 0 && walk_->Size() == walkPageLimit_ && walk_->LastValue(walkKey_, last))) {
    // Where a shape spans rows, the next page depends on the uid of the
    // page's first row, not read yet: the uid after afterUid stands for it
    // (an early query that turns out another is dropped unused). Where the
    // next page starts does not depend on it.
    int64_t nextAfter = 0, nextLimit = 0;
    if (boundedShort) {
      if (walkPagesRead_ == 1) weighQuery(walk_->Size(), walkWeighTo_, true);
      nextAfter = walkWeighTo_;
      nextLimit = pageRows();
    } else {
      if (walkPagesRead_ == 1) weighQuery(walk_->Size(), AsInt(last, afterUid), walkWeighTo_ > 0);
      pageAfterFull(afterUid + 1, AsInt(last, afterUid), nextAfter, nextLimit);
    }
    // The first full page: the rest may come by streams, which start now,
    // so the server works on them while the walk reads this page.
    if (nextStreamFrom_ < 0 && CursorStreams) {
      nextStreamFrom_ = nextAfter;
      nextStream_ = walkStreams(nextStreamFrom_);
      if (nextStream_) return;
    }
    // A page read under a savepoint would find the connection busy with
    // an early one, which the savepoint drops unread: none is asked for.
    if (pageUnderSavepoint()) return;
    walkLimit_ = nextLimit;
    const WalkPage next = walkPage(nextAfter);
    walkLimit_ = walkPageLimit_;
    walkPrefetch(next);
  }
}

void TGIS_LayerSqlFamily::weighQuery(int64_t rows, int64_t lastUid, bool ranged) {
  // Fewer rows tell too little of the share (a page bounded by its uids:
  // fewer uids). Where a shape stands in several rows, the rows do not
  // count the uids: the query stays.
  constexpr int64_t kLeastRows = 50;
  if (walkQueryWeighed_) return;
  walkQueryWeighed_ = true;
  if (shapeSpansRows() || (ranged ? lastUid : rows) < kLeastRows || lastUid <= 0 || !walkQuerySent()) return;
  // Uids no row bears (shapes deleted) count as rejected: the share only
  // seems lower, and the query stays, as without the weighing.
  double kept = double(rows) / double(lastUid);
  // The first page alone may not be like the rest (values that grow along
  // the uids): where it would keep the query, the rest is weighed where it
  // can be, and decides. A page read by its rows that would leave the query
  // to the layer is never slower than the layer alone: the rest is not
  // weighed for it. A page bounded by its uids is weighed either way: a
  // query keeping the first uids and none after (I < 3001) would
  // otherwise read every row of the table where the walk sending it ends
  // after a page.
  double rest = 0;
  if ((kept <= CursorQueryKeptAtMost || ranged) && weighRest(lastUid, rest)) kept = rest;
  if (kept > CursorQueryKeptAtMost && walkWithoutQuery()) walkQueryLeft_ = true;
}

int64_t TGIS_LayerSqlFamily::weighingBound(int64_t afterUid, int64_t limit) const {
  // PostgreSQL: the first page that sends part of the query ranges over
  // the uids the page without it would (the same merge of the two keys'
  // indexes, the condition tested on each of its rows), not over as many
  // more as it rejects: those were read by index, where the rest of the
  // walk left to the layer reads them by the streams' plain scans (a
  // query keeping half the rows doubled the page's rows and about its
  // time). What the page keeps of its uids is then the share it is weighed
  // by; the rest is weighed on its own where that share would keep the
  // query (weighRest), so a page unlike the rest does not decide alone.
  // Uids that no row bears (shapes deleted) count as rejected, as in any
  // weighing: the query then rather stays. Where the page keeps every uid
  // it ranges over it is full, as before. SQLite reads such a page in the
  // process by the rows' numbers, the rejected rows costing the test
  // alone, and weighs by the page (its rest is not counted): its first
  // page is bounded by its rows only.
  if (walkPagesRead_ != 0 || walkQueryWeighed_ || walkBefore_ > 0 || CursorQueryKeptAtMost >= 1 ||
      shapeSpansRows() || limit <= 0 || afterUid < 0 || afterUid > INT32_MAX)
    return 0;
  const cc::db::DbSession* s = session();
  if (!s || s->Driver() != cc::db::DbDriver::Postgres || !walkQuerySent()) return 0;
  return afterUid + limit;
}

bool TGIS_LayerSqlFamily::weighRest(int64_t lastUid, double& kept) {
  // kRuns runs of uids, each at the middle of its part of the uids after
  // the first page, counted in one statement (each run read by the uids'
  // index, a count of the rows the query keeps: no row is sent). Together
  // they cover an eighth of a page of uids, 0.6 % of a walk of 200,000
  // points. A rest misjudged costs more: the query sent where it keeps most rows
  // made such a walk 13 % slower than the layer alone (PostgreSQL, names
  // growing along the uids). The break-even: the statement pays where
  // about one walk in two whose first page would keep the query misjudges
  // its rest, so it is made only for those. A walk of fewer uids than
  // twice the runs after its first page weighs by that page alone.
  constexpr int64_t kRuns = 8;
  // On PostgreSQL alone: on SQLite the runs' pages are read cold (about
  // 0.1 s for the statement below on 200,000 points, a loaded machine),
  // while the query sent there still paid where it kept 56 % of the rows.
  const cc::db::DbSession* s = session();
  if (!s || s->Driver() != cc::db::DbDriver::Postgres) return false;
  const int64_t width = std::max<int64_t>(pageRows() / (8 * kRuns), 16);
  int64_t last = 0;
  try {
    last = uidLastOrError();
  } catch (const std::exception&) {
    return false;
  }
  // A rest no larger than twice the runs is read about as soon as they
  // are counted.
  if (last - lastUid < 2 * kRuns * width) return false;
  struct Bound {
    TGIS_LayerSqlFamily& l;
    int64_t limit;
    ~Bound() {
      l.walkBefore_ = 0;
      l.walkLimit_ = limit;
    }
  } bound{*this, walkLimit_};
  std::string sql;
  std::vector<cc::db::DbValue> params;
  const int64_t span = last - lastUid;
  for (int64_t k = 0; k < kRuns; ++k) {
    const int64_t after = lastUid + span * (2 * k + 1) / (2 * kRuns) - width / 2;
    walkBefore_ = after + width;
    walkLimit_ = width;
    const WalkPage page = walkPage(after);
    if (!page.paged) return false;
    sql += std::string(k ? " + " : "SELECT ") + "(SELECT COUNT(*) FROM (" + page.sql + ") AS cc_run" +
           std::to_string(k) + ")";
    params.insert(params.end(), page.params.begin(), page.params.end());
  }
  walkBefore_ = 0;
  walkLimit_ = bound.limit;
  cc::db::DbResult r;
  try {
    backEnd_->AttemptInAny([&] { r = backEnd_->Query(sql, params); });
  } catch (const std::exception&) {
    return false;  // the page after tells whether the query is refused
  }
  if (r.Rows.size() != 1 || r.Rows[0].empty() || r.Rows[0][0].Type != cc::db::DbType::Integer) return false;
  kept = double(r.Rows[0][0].Int) / double(kRuns * width);
  return true;
}

bool TGIS_LayerSqlFamily::pageUnderSavepoint() const {
  return backEnd_->InTransaction() || (backEnd_->InAnyTransaction() && walkQuerySent());
}

void TGIS_LayerSqlFamily::walkPrefetch(const WalkPage& next) { backEnd_->Prefetch(next.sql, next.params); }

bool TGIS_LayerSqlFamily::walkStep() {
  ++walkMoves_;
  for (;;) {
    if (!walk_) return false;
    bool row = false;
    try {
      row = walk_->Next();
    } catch (const std::exception& ex) {
      walkFailed(ex);  // the walk ends; the error goes to the caller
      return false;
    }
    if (row) break;
    if (walkStreaming_) {
      // The streams' end, or a row they cannot vouch for: from there on
      // the walk reads in pages.
      if (!walkStreamsFellBack(*walk_)) {
        walk_.reset();
        walkStreaming_ = false;
        return false;
      }
      // Where a shape stands in several rows, the streams may have
      // stopped inside the last uid's: its rows are read again from its
      // first.
      if (shapeSpansRows()) {
        walkReread_ = true;
        fetchPage(walkLastUid_ - 1, pageRows());
      } else {
        fetchPage(walkLastUid_, pageRows());
      }
      continue;
    }
    // A page bounded for its weighing goes on after its bound; a full page
    // may have more after it (found by the uid of its rows).
    if (walkPaged_ && walkWeighTo_ > 0 && walkPageRows_ < walkPageLimit_) {
      fetchPage(walkWeighTo_, pageRows());
      continue;
    }
    if (!walkPaged_ || walkPageRows_ != walkPageLimit_ || walkKey_ < 0) {
      walk_.reset();
      return false;
    }
    int64_t afterUid = 0, limit = 0;
    pageAfterFull(walkPageFirstUid_, walkLastUid_, afterUid, limit);
    walkReread_ = afterUid < walkLastUid_;
    fetchPage(afterUid, limit);
  }
  ++walkPageRows_;
  if (walkStreaming_) ++walkStreamedRows_;
  // The page's columns as its first row has them (another program may
  // have added, dropped or renamed one since the page before): the uid's
  // position is found again; a row that does not match its columns ends
  // the walk with an error rather than being read by the wrong positions.
  if (walkPageRows_ == 1) walkKey_ = ColumnIndexFromEnd(walk_->Columns(), rowKeyColumn());
  if (walk_->Row().size() < walk_->Columns().size()) {
    walkFailed(cc::db::DbError("the row has " + std::to_string(walk_->Row().size()) + " values for " +
                               std::to_string(walk_->Columns().size()) + " columns"));
    return false;
  }
  if (walkKey_ >= 0) {
    const int64_t uid = AsInt(walk_->Row()[size_t(walkKey_)], int64_t(-1));
    if (uid >= 0) walkLastUid_ = uid;
    if (walkPageRows_ == 1) walkPageFirstUid_ = uid;
  }
  return true;
}

void TGIS_LayerSqlFamily::spanPush() {
  if (walkSpanRows_ == walkSpan_.size()) walkSpan_.emplace_back();
  // Rows that make each row anew give theirs up (the walk reads no row of
  // theirs again before the next): the span's old values go to them.
  std::vector<cc::db::DbValue>& slot = walkSpan_[walkSpanRows_];
  if (walk_->MakesRowWhole()) walk_->TakeRow(slot);
  else slot = walk_->Row();
  ++walkSpanRows_;
}

void TGIS_LayerSqlFamily::spanColumns() {
  if (!walk_ || walkSpanPage_ == walkPagesRead_) return;
  walkSpanColumns_ = walk_->Columns();
  ++rowColumnsSerial_;
  walkSpanPage_ = walkPagesRead_;
}

bool TGIS_LayerSqlFamily::rawNext(TGIS_Shape*& shape) {
  ++walkMoves_;
  shape = nullptr;
  if (!shapeSpansRows()) {
    if (!walkStep()) return false;
    const std::vector<cc::db::DbValue>* row = &walk_->Row();
    shape = decodeRows(walk_->Columns(), &row, 1);
    return true;
  }
  // The rows of one uid: the first (read ahead with the shape before, or
  // now), then the rows after it of the same uid. A page read from the
  // uid being gathered gives its rows again from its first: those
  // gathered before go.
  // The rows are copied into those of the shape before (their buffers
  // reused), not made anew for every row.
  if (walkAhead_) {
    std::swap(walkSpan_.front(), walkSpan_[walkSpanRows_ - 1]);
    walkSpanRows_ = 1;
  } else {
    walkSpanRows_ = 0;
    if (!walkStep()) return false;
    spanPush();
  }
  walkReread_ = false;
  walkAhead_ = false;
  spanColumns();
  // The uid's column is the page's: a page read on may have it elsewhere.
  int64_t uid = walkKey_ < 0 ? -1 : AsInt(walkSpan_.front()[size_t(walkKey_)], int64_t(-1));
  while (walkKey_ >= 0 && walkStep()) {
    if (walkKey_ < 0) break;
    const int64_t rowUid = AsInt(walk_->Row()[size_t(walkKey_)], int64_t(-1));
    if (walkReread_) {
      walkReread_ = false;
      walkSpanRows_ = 0;
      spanColumns();
      uid = rowUid;
    }
    spanPush();
    if (rowUid != uid) {
      walkAhead_ = true;
      break;
    }
  }
  const size_t count = walkSpanRows_ - (walkAhead_ ? 1 : 0);
  walkSpanPointers_.resize(count);
  for (size_t i = 0; i < count; ++i) walkSpanPointers_[i] = &walkSpan_[i];
  shape = decodeRows(walkSpanColumns_, walkSpanPointers_.data(), count);
  return true;
}

const TGIS_LayerSqlFamily::WindowSpan* TGIS_LayerSqlFamily::windowSpan(int32_t uid) {
  if (!windowHolds(uid)) {
    int64_t from = uid, to = int64_t(uid) + kWindowSpan;
    if (window_.to >= window_.from && uid < window_.from && uid >= window_.from - kWindowSpan - 1) {
      from = std::max<int64_t>(int64_t(uid) - kWindowSpan, 1);
      to = uid;
    }
    to = std::min<int64_t>(to, INT32_MAX);
    dropWindow();
    UidWindow w;
    w.writes = sqlWrites();
    w.rows = windowRows(from, to);
    const int32_t k = ColumnIndexFromEnd(w.rows, rowKeyColumn());
    const bool spans = shapeSpansRows();
    for (size_t first = 0; k >= 0 && first < w.rows.Rows.size();) {
      const int64_t v = AsInt(w.rows.Rows[first][size_t(k)], -1);
      size_t end = first + 1;
      while (spans && end < w.rows.Rows.size() && AsInt(w.rows.Rows[end][size_t(k)], int64_t(-1)) == v) ++end;
      if (v > 0) w.spans.push_back({v, first, end});
      first = end;
    }
    std::stable_sort(w.spans.begin(), w.spans.end(),
                     [](const WindowSpan& a, const WindowSpan& b) { return a.uid < b.uid; });
    w.from = from;
    w.to = to;
    window_ = std::move(w);
    ++rowColumnsSerial_;
  }
  const auto it = std::lower_bound(window_.spans.begin(), window_.spans.end(), int64_t(uid),
                                   [](const WindowSpan& a, int64_t u) { return a.uid < u; });
  return it != window_.spans.end() && it->uid == uid ? &*it : nullptr;
}

bool TGIS_LayerSqlFamily::rawRead(int32_t uid, TGIS_Shape*& shape) {
  shape = nullptr;
  if (!Connected()) return true;
  try {
    if (const WindowSpan* s = windowSpan(uid)) {
      std::vector<const std::vector<cc::db::DbValue>*> rows;
      for (size_t r = s->first; r < s->end; ++r) rows.push_back(&window_.rows.Rows[r]);
      shape = decodeRows(window_.rows.Columns, rows.data(), rows.size());
    }
  } catch (const std::exception&) {
    shape = nullptr;  // a window that cannot be read holds no shape
  }
  return true;
}

cc::db::DbValue TGIS_LayerSqlFamily::fieldColumnValue(const TGIS_Variant& v, TGIS_FieldType type, int32_t width,
                                                      const char* trueText, const char* falseText, bool* ok) {
  if (ok) *ok = true;
  if (v.IsEmptyOrNull()) return {};
  switch (type) {
    case gisFieldTypeBoolean: return cc::db::DbText(v.AsBoolean() ? trueText : falseText);
    case gisFieldTypeDate: return cc::db::DbText(GisDateTimeToIsoStr(v.AsDate()));
    case gisFieldTypeNumber:
    case gisFieldTypeFloat: {
      if (type == gisFieldTypeNumber && v.IsOrdinal()) return cc::db::DbInt(v.AsInt64());
      // A decimal of more digits than a double keeps goes as its text: an
      // exact decimal column takes it whole.
      std::string canonical;
      if (v.IsString() && cc::DecimalNeedsText(v.AsString(), canonical)) return cc::db::DbText(canonical);
      return cc::db::DbFloat(v.AsDouble());
    }
    case gisFieldTypeString: return cc::db::DbText(GisSqlValues::safeString(v.AsString(), width));
  }
  if (ok) *ok = false;
  return {};
}

std::string TGIS_LayerSqlFamily::readFeaturesAndReadOnly() {
  const std::string features = GisTrimBlanks(getSQLParameter("Features"));
  if (!features.empty()) CheckSqlName(features);
  readOnly_ = ParamBoolean(getSQLParameter("ReadOnly"), false);
  if (readOnly_) SubType.erase(gisLayerSubTypePersistent);
  return features;
}

std::vector<cc::db::DbValue> TGIS_LayerSqlFamily::importFeatureRow(
    int32_t uid, size_t columns, size_t fields, const std::function<cc::db::DbValue(size_t)>& value) {
  std::vector<cc::db::DbValue> row;
  row.reserve(columns);
  if (columns > 0) row.push_back(cc::db::DbInt(uid));
  for (size_t k = 0; k + 1 < columns; ++k) row.push_back(k < fields ? value(k) : cc::db::DbValue{});
  return row;
}

int32_t TGIS_LayerSqlFamily::columnIndex(const std::vector<cc::db::DbColumn>& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (GisSameText(columns[i].Name, name)) return int32_t(i);
  return -1;
}

TGIS_Variant TGIS_LayerSqlFamily::rowValue(const std::vector<cc::db::DbColumn>& /*columns*/,
                                           const std::vector<cc::db::DbValue>& row, int32_t i) const {
  return GisSqlValues::ToVariant(row[size_t(i)]);
}

TGIS_Variant TGIS_LayerSqlFamily::getFieldInternal(int32_t uid, const std::string& storedName) {
  if (!Connected()) return {};
  try {
    // The walk's own row when it stands on the uid (no statement then).
    if (const std::vector<cc::db::DbValue>* row = walkRowOf(uid)) {
      auto found = walkNames_.find(storedName);
      if (found == walkNames_.end()) found = walkNames_.emplace(storedName, columnIndex(walkColumns(), storedName)).first;
      // A saved field whose column the page lacks (another program
      // dropped or renamed it since) has no value: Null, as a stored Null.
      return found->second < 0 ? TGIS_Variant::Null() : rowValue(walkColumns(), *row, found->second);
    }
    // Else the uid's row of GetShape's window.
    const WindowSpan* s = windowSpan(uid);
    if (!s) return {};
    const int32_t i = window_.rows.ColumnIndex(storedName);
    return i < 0 ? TGIS_Variant::Null() : rowValue(window_.rows.Columns, window_.rows.Rows[s->first], i);
  } catch (const std::exception&) {
    return {};
  }
}

const std::vector<cc::db::DbValue>* TGIS_LayerSqlFamily::walkRowOf(int32_t uid) {
  if (!walkValuesHold()) return nullptr;
  // Found before, and the walk has not moved since.
  if (walkRowFoundAt_ == walkMoves_ && walkRowFoundUid_ == uid) return walkRowFound_;
  const std::vector<cc::db::DbValue>* row = walkRow();
  if (!row || walkKey_ < 0 || AsInt((*row)[size_t(walkKey_)], int64_t(-1)) != uid) return nullptr;
  walkRowFoundAt_ = walkMoves_;
  walkRowFoundUid_ = uid;
  walkRowFound_ = row;
  return row;
}

TGIS_Variant TGIS_LayerSqlFamily::getFieldInternalAt(int32_t uid, int32_t index) {
  if (!Connected() || index < 0 || index >= fieldCount()) return {};
  const std::vector<cc::db::DbValue>* row = walkRowOf(uid);
  if (!row) return getFieldInternal(uid, FieldInfo(index)->NewName);
  // The walk's row: the field's column, found once per page.
  try {
    if (walkFields_.size() != size_t(fieldCount())) walkFields_.assign(size_t(fieldCount()), -2);
    int32_t& column = walkFields_[size_t(index)];
    if (column == -2) column = columnIndex(walkColumns(), FieldInfo(index)->NewName);
    return column < 0 || size_t(column) >= row->size() ? TGIS_Variant::Null()
                                                       : rowValue(walkColumns(), *row, column);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TGIS_LayerSqlFamily::joinOrderTerm(const std::string& qualifier, const std::string& engine) const {
  const std::string& name = getJoinPrimary();
  if (name.empty() || GisSameText(name, "GIS_UID")) return {};
  auto* self = const_cast<TGIS_LayerSqlFamily*>(this);
  const int32_t i = FindFieldInternal(name);
  const TGIS_FieldInfo* f = i < 0 ? nullptr : self->FieldInfo(i);
  if (!f || f->Deleted || !f->Saved || GisSameText(f->NewName, rowKeyColumn()) || !columnNameWritable(f->NewName) ||
      !IsPlainSqlColumn(f->NewName, engine))
    return {};
  const std::string column = qualifier + "." + f->NewName;
  // PostgreSQL orders texts by the database's collation; the join reads
  // its table along comparing bytes, and would go back for every row the
  // two orders put apart.
  if (engine == "POSTGRESQL" && f->FieldType == gisFieldTypeString) return "CAST(" + column + " AS TEXT) COLLATE \"C\"";
  return column;
}

TGIS_Variant TGIS_LayerSqlFamily::getBindedFieldInternal(const TGIS_Shape* shape, int32_t id) {
  if (!shape) return {};
  const TGIS_FieldInfo* f = FieldInfo(id);
  if (!f || !f->Saved) return {};
  // By position: the field's stored column, found once per page of the walk
  // (a field renamed in memory keeps its column's name until saved). The
  // walk's row of the shape, with the field's column known for the page:
  // its value at once.
  const int32_t uid = shape->getUid();
  if (walkFields_.size() == size_t(fieldCount()) && walkFields_[size_t(id)] >= 0 && Connected()) {
    const size_t column = size_t(walkFields_[size_t(id)]);
    const std::vector<cc::db::DbValue>* row =
        walkRowFoundAt_ == walkMoves_ && walkRowFoundUid_ == uid && walkValuesHold() ? walkRowFound_ : walkRowOf(uid);
    if (row && column < row->size()) {
      try {
        return rowValue(walkColumns(), *row, int32_t(column));
      } catch (const std::exception&) {
        return {};
      }
    }
  }
  return getFieldInternalAt(uid, id);
}

TGIS_SqlPushDownEngine TGIS_LayerSqlFamily::pushDownEngine(const std::string& engine) const {
  TGIS_SqlPushDownEngine kind = TGIS_SqlPushDownEngine::Other;
  if (engine == "SQLITE") kind = TGIS_SqlPushDownEngine::Sqlite;
  if (engine == "POSTGRESQL") kind = TGIS_SqlPushDownEngine::Postgres;
  return GisSqlPushDownEngineOn(kind, session());
}

cc::db::DbSession* TGIS_LayerSqlFamily::session() const {
  if (auto* a = dynamic_cast<TGIS_SqlBackEndAdo*>(backEnd_.get()))
    return a->Connection() ? &a->Connection()->Session() : nullptr;
  if (auto* d = dynamic_cast<TGIS_SqlBackEndDbx*>(backEnd_.get()))
    return d->Connection() ? &d->Connection()->Session() : nullptr;
  return nullptr;
}

bool TGIS_LayerSqlFamily::writesValue(const TGIS_Shape& shape, const TGIS_FieldInfo& field, bool fresh) const {
  if (field.Deleted || field.Excluded || field.ReadOnly) return false;
  return fresh || IsFieldTouched(&shape, field.Name);
}

void TGIS_LayerSqlFamily::keepUnsafeColumnReadOnly(const std::string& column) {
  if (columnNameWritable(column)) return;
  if (TGIS_FieldInfo* f = FieldInfo(FindFieldInternal(column))) f->ReadOnly = true;
}

TGIS_LayerSqlFamily::Busy::Busy(TGIS_LayerSqlFamily& layer, const std::string& name)
    : layer_(layer), viewer_(layer.Viewer) {
  if (!viewer_) return;
  try {
    viewer_->BusyPrepare(&layer_, GisFormat(GIS_RS_BUSY_SAVE, {name}));
  } catch (...) {
    // A handler that throws while the state starts still gets it ended.
    try {
      viewer_->BusyRelease(&layer_);
    } catch (...) {
    }
    throw;
  }
}

TGIS_LayerSqlFamily::Busy::~Busy() {
  if (!viewer_) return;
  // Nothing may leave a destructor: whatever the busy handler throws here
  // is dropped (the save's own outcome stands).
  try {
    viewer_->BusyRelease(&layer_);
  } catch (...) {
  }
}

bool TGIS_LayerSqlFamily::saveInterrupted(int32_t pos, int32_t end) {
  bool abort = OnImportProgress && OnImportProgress(pos, end);
  if (Viewer) {
    bool asked = false;
    Viewer->BusyShake(this, pos, end, asked);
    abort = abort || asked;
  }
  return abort;
}

void TGIS_LayerSqlFamily::rethrowNamingTheLayer() const {
  try {
    throw;
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_LAYERSQLERROR, errorPlace() + "; " + e.what(), 0);
  }
}

std::string TGIS_LayerSqlFamily::errorPlace() const {
  if (Path.empty()) return Name;
  return IsServerPath(Path) ? GetSafeSQLPath(Path) : Path;
}

int32_t TGIS_LayerSqlFamily::reserveUid(TGIS_SqlBackEnd& backEnd, const std::function<int32_t()>& lastOrError,
                                        const std::function<void(int32_t)>& post) {
  if (!reservationsCleared_) {
    reservationsCleared_ = true;
    clearDeadReservations();
  }
  const std::string owner = reservationOwner();
  const bool recorded = !owner.empty() && reservationRecordsKept();
  const std::string insert = std::string("INSERT INTO ") + kReservationTable +
                             " (TABLE_NAME, UID, OWNER, MADE) VALUES (?,?,?,?)";
  int32_t uid = -1;
  for (int32_t tries = kUidTries;; --tries) {
    try {
      if (uid < 0) uid = nextUid(std::max(lastOrError(), GisSqlStoreLastUid(*this)));
      // The placeholder and who made it: one unit (a record refused takes
      // the placeholder back with it, and the uid is tried again).
      backEnd.Unit(true, [&] {
        post(uid);
        if (recorded)
          backEnd.Exec(insert, {cc::db::DbText(reservationTable()), cc::db::DbInt(uid), cc::db::DbText(owner),
                                cc::db::DbText(NowText())});
      });
      return uid;
    } catch (const std::exception&) {
      if (tries <= 1) rethrowNamingTheLayer();
      GisSqlUidRetryPause(kUidPauseMs, OnUidRetrySleep);
      if (uid >= 0) {
        int32_t last = uid;
        try {
          last = std::max(uid, lastOrError());
        } catch (const std::exception&) {
        }
        uid = nextUid(last);
      }
    }
  }
}

bool TGIS_LayerSqlFamily::reservationRecordsKept() {
  if (!backEnd_) return false;
  if (recordsOf_ == backEnd_.get()) return recordsKept_;
  recordsOf_ = backEnd_.get();
  // Made before any reservation (never between a placeholder and its
  // record); a table another writer made meanwhile is as good.
  backEnd_->TryExec(std::string("CREATE TABLE ") + kReservationTable +
                    " (TABLE_NAME VARCHAR(255), UID INTEGER, OWNER VARCHAR(255), MADE VARCHAR(40))");
  try {
    backEnd_->Attempt([&] { backEnd_->Query(std::string("SELECT COUNT(*) FROM ") + kReservationTable + " WHERE 1 = 0"); });
    recordsKept_ = true;
  } catch (const std::exception&) {
    recordsKept_ = false;
  }
  return recordsKept_;
}

void TGIS_LayerSqlFamily::saveStore(const std::string& busyName, const SaveSteps& steps) {
  // The viewer shows the layer busy until the save ends, whatever happens.
  const Busy busy(*this, busyName);
  // The field list as it was: the columns added for new fields go with a
  // rolled back save where the engine takes schema changes back.
  const std::vector<TGIS_FieldInfo> fieldsBefore = getFields();
  // Whether the save runs as one transaction: a commit refused at its end
  // takes the schema changes back as a rollback does.
  bool transaction = false;
  // New shapes whose reservations were given up while the layer was
  // disconnected take new ones first: never saved, nothing refers to the
  // old uids, which may be another writer's by now.
  reserveLostUidsAgain();
  try {
    backEnd_->TransactStart();
    transaction = backEnd_->InTransaction();
    dropReadCaches();
    clearDeadReservations();
    if (steps.prepare) steps.prepare();
    TGIS_Extent box = GisNoWorld();
    bool any = false;
    int32_t written = 0;
    std::vector<int32_t> added;
    for (int32_t i = 0; i < getStoreCount(); ++i) {
      TGIS_Shape* s = getStoreItem(i);
      if (!s) continue;
      if (s->getAdded()) added.push_back(s->getUid());
      if (s->getDeleted()) {
        steps.erase(s->getUid());
        continue;
      }
      steps.write(*s);
      if (!s->getIsEmpty()) box = GisIsNoWorld(box) ? s->getExtent() : GisMaxExtent(box, s->getExtent());
      any = true;
      // An interrupted save is not done: rolled back below, the edits kept.
      if (written++ % kSaveProgressStep == 0 && saveInterrupted(i + 1, getStoreCount())) throw EAbort();
    }
    if (steps.finish) steps.finish(any, box);
    dropReservationRecords(added);
    noteSqlWrite();
    backEnd_->TransactCommit();
  } catch (...) {
    noteSqlWrite();
    const bool schemaBack = transaction && importTransactional();
    try {
      backEnd_->TransactRollback();
    } catch (const std::exception&) {
      // The save's own error is the one reported.
    }
    if (steps.failed) steps.failed();
    if (schemaBack) restoreFields(fieldsBefore);
    dropReadCaches();
    rethrowNamingTheLayer();
  }
  dropReadCaches();
  RevertShapes();
  lostUids_.clear();
  IsModified = false;
}

bool TGIS_LayerSqlFamily::importTransactional() const {
  // SQLite and PostgreSQL take the drop, the new tables and the rows back
  // as one unit; other engines keep what was done up to the error.
  return backEnd_->Driver() != cc::db::DbDriver::Odbc || dialect_ == "SQLITE" || dialect_ == "POSTGRESQL";
}

void TGIS_LayerSqlFamily::importReplacing(TGIS_LayerVector* source,
                                          const std::function<bool(bool transactional)>& fill,
                                          const std::function<void(bool done)>& cleanup) {
  const std::vector<TGIS_FieldInfo> fieldsBefore = getFields();
  const bool wasOpened = IsOpened;
  const bool wasModified = IsModified;
  ClearFields();
  ImportStructure(source);
  const bool transactional = importTransactional();
  try {
    if (transactional) backEnd_->TransactStart();
    if (!fill(transactional))
      throw EGIS_Exception("Import into the SQL based layer %s cancelled", errorPlace(), 0);
    noteSqlWrite();
    if (transactional) backEnd_->TransactCommit();
  } catch (...) {
    // A walk of the source the user stopped cancels the import, whatever
    // a later statement then said (on a session the source shares, the
    // stop aborted the import's transaction too).
    const bool stopped = source && source->walkStoppedByUser();
    // The old tables and rows come back; the layer is as it was.
    noteSqlWrite();
    try {
      backEnd_->TransactRollback();
    } catch (const std::exception&) {
    }
    if (cleanup) cleanup(false);
    macroDisconnect();
    bool reopened = false;
    if (wasOpened) {
      // Read again from the database: the fields, extent and shapes it
      // holds after the rollback.
      IsOpened = false;
      try {
        Open();
        reopened = true;
      } catch (const std::exception&) {
        IsOpened = true;  // the import's own error is the one reported
      }
    }
    if (reopened) {
      IsModified = false;  // as the database holds it
    } else {
      restoreFields(fieldsBefore);
      IsModified = wasModified;
    }
    if (stopped) throw EGIS_Exception("Import into the SQL based layer %s cancelled", errorPlace(), 0);
    rethrowNamingTheLayer();
  }
  if (cleanup) cleanup(true);
  macroDisconnect();
  IsModified = false;
  // Opened again on its new content.
  IsOpened = false;
  Open();
}

void TGIS_LayerSqlFamily::buildTables(bool named, const std::function<void()>& connect,
                                      const std::function<void()>& masterCreate, const std::function<void()>& drop,
                                      const std::function<void()>& create) {
  // A database that refuses (a full disk, a read-only file) is reported
  // naming the connection file, like a save.
  try {
    connect();
  } catch (...) {
    rethrowNamingTheLayer();
  }
  if (!readOnly_) {
    // With option bit 4 each schema step is one transaction: a step that
    // fails leaves nothing of itself behind.
    const bool unit = (engineOptions_ & GIS_SQL_OPTION_SCHEMA_TRANSACTION) != 0;
    try {
      try {
        backEnd_->Unit(unit, masterCreate);
      } catch (const std::exception&) {
      }
      if (named) backEnd_->Unit(unit, drop);
      backEnd_->Unit(unit, create);
    } catch (...) {
      macroDisconnect();
      rethrowNamingTheLayer();
    }
  }
  macroDisconnect();
}

bool TGIS_LayerSqlFamily::makeConnectionFile(const std::string& path, const std::string& storage,
                                             const std::string& dialect, const std::string& database) {
  const std::string trimmed = GisTrimBlanks(path);
  if (backEndKind_ == GIS_SQL_DBX || trimmed.empty() || IsServerPath(trimmed) ||
      !GisSameText(ExtractFileExt(trimmed), ".kvzls"))
    return false;
  TGIS_Strings lines;
  if (ReadSQLParamsFromPath(trimmed, &lines) != GIS_SQL_ADO) return false;
  if (!GisTrimBlanks(GisLinesValue(lines, "Layer")).empty()) return false;
  const std::string abs = GetPathAbsolute("", trimmed);
  std::error_code ec;
  if (std::filesystem::symlink_status(abs, ec).type() != std::filesystem::file_type::not_found) return false;
  std::string name = Name;
  if (name.empty()) name = std::filesystem::path(abs).stem().string();
  // The database beside the file, created empty when it is not there.
  const std::string file = (std::filesystem::path(abs).parent_path() / database).string();
  try {
    cc::db::OpenSqliteSession(file, true);
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, file + ": " + e.what(), 0);
  }
  TGIS_IniFile ini(abs);
  ini.WriteString("RodadUVO Layer", "Storage", storage);
  ini.WriteString("RodadUVO Layer", "Layer", CanonicalSQLName(name, "NAME"));
  ini.WriteString("RodadUVO Layer", "Dialect", dialect);
  ini.WriteString("RodadUVO Layer", "ADO", "Provider=SQLite;Data Source=" + database);
  ini.UpdateFile();
  return true;
}

bool TGIS_LayerSqlFamily::fieldOfColumn(const cc::db::DbColumn& c, TGIS_FieldType& type, int32_t& width) {
  using cc::db::DbColumnKind;
  width = 0;
  switch (c.Kind) {
    case DbColumnKind::SmallInt: type = gisFieldTypeNumber; width = 5; break;
    case DbColumnKind::Integer: type = gisFieldTypeNumber; width = 10; break;
    case DbColumnKind::BigInt: type = gisFieldTypeNumber; width = 20; break;
    case DbColumnKind::Float: type = gisFieldTypeFloat; break;
    case DbColumnKind::Numeric:
      // An exact decimal of a declared precision without digits after the
      // point, of no more digits than a 64-bit integer holds, is an integer
      // of that many digits: kept whole (a double keeps about 15 of them).
      // Wider ones hold values past that integer's range, and others, or
      // one without a declared precision, may hold fractions: number fields
      // whose long digits travel as their text.
      if (c.Size > 0 && c.Size <= kWholeDecimalDigits && c.Scale == 0) {
        type = gisFieldTypeNumber;
        width = c.Size;
      } else {
        type = gisFieldTypeFloat;
      }
      break;
    case DbColumnKind::Boolean: type = gisFieldTypeBoolean; break;
    case DbColumnKind::Date:
    case DbColumnKind::Time:
    case DbColumnKind::DateTime: type = gisFieldTypeDate; break;
    case DbColumnKind::Char:
    case DbColumnKind::VarChar: type = gisFieldTypeString; width = c.Size; break;
    case DbColumnKind::LongText: type = gisFieldTypeString; width = kMemoWidth; break;
    default: return false;
  }
  return true;
}

bool TGIS_LayerSqlFamily::addColumnField(const cc::db::DbColumn& c, const std::string& key) {
  TGIS_FieldType type;
  int32_t width = 0;
  if (!fieldOfColumn(c, type, width) || FindFieldInternal(c.Name) >= 0) return false;
  AddFieldInternal(c.Name, type, width, 0, true, 0);
  TGIS_FieldInfo* f = FieldInfo(FindFieldInternal(c.Name));
  if (f && GisSameText(c.Name, key)) f->Hidden = f->ReadOnly = f->Excluded = true;
  else keepUnsafeColumnReadOnly(c.Name);
  return true;
}

int32_t TGIS_LayerSqlFamily::addColumnCommand(const TGIS_FieldInfo& f, int32_t dropCmd, int32_t bigWidth) {
  switch (f.FieldType) {
    case gisFieldTypeString: return dropCmd + 1;
    case gisFieldTypeDate: return dropCmd + 3;
    case gisFieldTypeBoolean: return dropCmd + 4;
    case gisFieldTypeNumber:
      if (f.NewDecimal != 0) return dropCmd + 7;
      return f.NewWidth > bigWidth ? dropCmd + 6 : dropCmd + 5;
    case gisFieldTypeFloat: return dropCmd + 7;
  }
  throw EGIS_Exception(GIS_RS_ERR_WRONGFIELD, "", 0);
}

void TGIS_LayerSqlFamily::alterColumns(int32_t maxlen, const AlterSteps& steps) {
  PrepareExportFieldNames(maxlen, false);
  for (int32_t k = 0; k < int32_t(getFields().size()); ++k) {
    TGIS_FieldInfo* f = FieldInfo(k);
    if (!f || f->Excluded) continue;
    const std::string name = f->ExportName.empty() ? f->Name : f->ExportName;
    if (f->Deleted) {
      if (f->Saved && IsSafeSqlName(name)) steps.drop(name);
      continue;
    }
    if (f->Saved) {
      f->NewName = f->ExportName = f->Name;
      if (steps.kept) steps.kept(*f);
      continue;
    }
    CheckSqlName(name);
    const int32_t add = addColumnCommand(*f, steps.dropCmd);
    const std::string tried = addColumnUnderFreeName(name, maxlen, false, [&](const std::string& n) {
      steps.add(add, n, std::max(f->NewWidth, int32_t(1)));
    });
    f->Saved = true;
    f->ExportName = f->NewName = tried;
    f->Width = f->NewWidth;
    f->Decimal = f->NewDecimal;
  }
}

void TGIS_LayerSqlFamily::restoreFields(const std::vector<TGIS_FieldInfo>& fields) {
  if (fields.size() == getFields().size()) {
    // The same fields (a save's): put back in place, the values set on the
    // shapes kept.
    for (size_t k = 0; k < fields.size(); ++k)
      if (TGIS_FieldInfo* f = FieldInfo(int32_t(k))) *f = fields[k];
    fieldsChangedInPlace();
  } else {
    ClearFields();
    for (const TGIS_FieldInfo& before : fields) {
      try {
        AddFieldInternal(before.Name, before.FieldType, before.Width, before.Decimal, before.Saved, before.Binary);
      } catch (const std::exception&) {
        continue;  // a name twice (never made so by the layer)
      }
      if (TGIS_FieldInfo* f = FieldInfo(int32_t(getFields().size()) - 1)) *f = before;
    }
    fieldsChangedInPlace();
  }
  forgetWalkFields();
}

std::string TGIS_LayerSqlFamily::addColumnUnderFreeName(const std::string& name, int32_t maxlen, bool lowerHex,
                                                        const std::function<void(const std::string&)>& add) {
  const int32_t cut = std::min(int32_t(name.size()) + 2, maxlen);
  const std::string stem = name.substr(0, size_t(std::max(cut - 2, 0)));
  const char* digits = lowerHex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string tried = name;
  for (int32_t attempt = -1;; ++attempt) {
    if (attempt >= 0) tried = stem + digits[(attempt >> 4) & 15] + digits[attempt & 15];
    try {
      backEnd_->Attempt([&] { add(tried); });
      return tried;
    } catch (const EGIS_Exception&) {
      throw;
    } catch (const std::exception&) {
      if (attempt >= kColumnNameTries - 2) throw;
    }
  }
}

std::string TGIS_LayerSqlFamily::reservationOwner() {
  if (!backEnd_) return {};
  if (ownerOf_ == backEnd_.get()) return owner_;
  ownerOf_ = backEnd_.get();
  owner_.clear();
  try {
    if (backEnd_->Driver() == cc::db::DbDriver::Postgres) {
      // The session's lock: the one it holds already (layers share their
      // connection), else one it takes now and keeps while it lives.
      const std::string cls = std::to_string(kReservationLockClass);
      const cc::db::DbResult held = backEnd_->Query(
          "SELECT CAST(objid AS BIGINT) FROM pg_locks WHERE locktype = 'advisory' AND classid = " + cls +
          " AND objsubid = 2 AND granted AND pid = pg_backend_pid() ORDER BY 1");
      int64_t key = held.Rows.empty() || held.Rows[0].empty() ? 0 : AsInt(held.Rows[0][0], int64_t(0));
      // After a reconnection, the key of the connection before, where no
      // session holds it (its reservations then stay judged alive).
      if (key <= 0 && preferKey_ > 0 && preferKey_ <= INT32_MAX) {
        const cc::db::DbResult r = backEnd_->Query(
            "SELECT CASE WHEN pg_try_advisory_lock(" + cls + ", CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
            {cc::db::DbInt(preferKey_)});
        if (!r.Rows.empty() && !r.Rows[0].empty() && AsInt(r.Rows[0][0], int64_t(0)) == 1) key = preferKey_;
      }
      std::random_device random;
      for (int32_t attempt = 0; key <= 0 && attempt < 16; ++attempt) {
        const int64_t candidate = int64_t(random() % uint32_t(INT32_MAX)) + 1;
        const cc::db::DbResult r = backEnd_->Query(
            "SELECT CASE WHEN pg_try_advisory_lock(" + cls + ", CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
            {cc::db::DbInt(candidate)});
        if (!r.Rows.empty() && !r.Rows[0].empty() && AsInt(r.Rows[0][0], int64_t(0)) == 1) key = candidate;
      }
      if (key > 0) owner_ = "pglock:" + std::to_string(key);
    } else {
      owner_ = "proc:" + HostName() + ":" + std::to_string(::getpid()) + ":" + ProcessStart(::getpid());
    }
  } catch (const std::exception&) {
    owner_.clear();
  }
  return owner_;
}

bool TGIS_LayerSqlFamily::reservationOwnerAlive(const std::string& owner) {
  if (owner == reservationOwner()) return true;
  try {
    const bool postgres = backEnd_->Driver() == cc::db::DbDriver::Postgres;
    if (owner.rfind("pglock:", 0) == 0) {
      int64_t key = -1;
      if (!postgres || !TryInt(cc::db::DbText(owner.substr(7)), key) || key <= 0 || key > INT32_MAX) return true;
      // Had only when no session holds it: the writer is gone (a lock of
      // the transaction, let go at its end).
      const cc::db::DbResult r = backEnd_->Query("SELECT CASE WHEN pg_try_advisory_xact_lock(" +
                                                     std::to_string(kReservationLockClass) +
                                                     ", CAST(? AS INTEGER)) THEN 1 ELSE 0 END",
                                                 {cc::db::DbInt(key)});
      return r.Rows.empty() || r.Rows[0].empty() || AsInt(r.Rows[0][0], int64_t(0)) != 1;
    }
    const std::vector<std::string> part = SplitColons(owner, owner.rfind("pg:", 0) == 0 ? 3 : 4);
    if (part.size() == 3 && part[0] == "pg" && postgres) {
      // An older token: its server process named by number, seen by every
      // role. Gone only when no process of that number is there (a later
      // one of the same number keeps it).
      int64_t pid = -1;
      if (!TryInt(cc::db::DbText(part[1]), pid) || pid <= 0 || pid > INT32_MAX) return true;
      const cc::db::DbResult r =
          backEnd_->Query("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?", {cc::db::DbInt(pid)});
      return r.Rows.empty() || r.Rows[0].empty() || AsInt(r.Rows[0][0], int64_t(1)) > 0;
    }
    if (part.size() == 4 && part[0] == "proc" && part[1] == HostName()) {
      int64_t pid = -1;
      if (!TryInt(cc::db::DbText(part[2]), pid) || pid <= 0 || pid > INT32_MAX) return true;
      return ProcessStart(pid_t(pid)) == part[3];
    }
  } catch (const std::exception&) {
  }
  return true;  // a writer this one cannot judge is taken as live
}

void TGIS_LayerSqlFamily::clearDeadReservations() {
  if (!backEnd_ || readOnly_) return;
  try {
    backEnd_->Attempt([&] {
      const cc::db::DbResult r =
          backEnd_->Query(std::string("SELECT UID, OWNER FROM ") + kReservationTable + " WHERE TABLE_NAME = ?",
                          {cc::db::DbText(reservationTable())});
      std::map<std::string, bool> alive;
      for (const auto& row : r.Rows) {
        if (row.size() != 2) continue;
        const std::string owner = AsText(row[1]);
        auto it = alive.find(owner);
        if (it == alive.end()) it = alive.emplace(owner, reservationOwnerAlive(owner)).first;
        if (it->second) continue;
        int64_t uid = 0;
        if (!TryInt(row[0], uid) || uid <= 0 || uid > INT32_MAX) continue;
        dropPlaceholder(int32_t(uid));
        noteSqlWrite();
        backEnd_->Exec(std::string("DELETE FROM ") + kReservationTable +
                           " WHERE TABLE_NAME = ? AND UID = ? AND OWNER = ?",
                       {cc::db::DbText(reservationTable()), cc::db::DbInt(uid), cc::db::DbText(owner)});
      }
    });
  } catch (const std::exception&) {
    // No records (a database of an older program, or no right to read
    // them): nothing is cleared.
  }
}

void TGIS_LayerSqlFamily::keepReservations() {
  const std::string before = owner_;
  // A back-end may stand where the one before stood: the token and the
  // records' table are found again for this connection.
  ownerOf_ = nullptr;
  recordsOf_ = nullptr;
  owner_.clear();
  preferKey_ = 0;
  if (before.rfind("pglock:", 0) == 0) (void)TryInt(cc::db::DbText(before.substr(7)), preferKey_);
  std::vector<int32_t> added;
  for (int32_t i = 0; i < getStoreCount(); ++i)
    if (const TGIS_Shape* s = getStoreItem(i); s && s->getAdded() && !lostUids_.count(s->getUid()))
      added.push_back(s->getUid());
  if (added.empty() || before.empty() || !backEnd_ || readOnly_) return;
  try {
    const std::string now = reservationOwner();
    preferKey_ = 0;
    if (now.empty() || !reservationRecordsKept()) return;
    const std::string table = reservationTable();
    backEnd_->Attempt([&] {
      for (const int32_t uid : added) {
        if (now != before) {
          noteSqlWrite();
          backEnd_->Exec(std::string("UPDATE ") + kReservationTable +
                             " SET OWNER = ? WHERE TABLE_NAME = ? AND UID = ? AND OWNER = ?",
                         {cc::db::DbText(now), cc::db::DbText(table), cc::db::DbInt(uid), cc::db::DbText(before)});
        }
        const cc::db::DbResult r = backEnd_->Query(std::string("SELECT COUNT(*) FROM ") + kReservationTable +
                                                       " WHERE TABLE_NAME = ? AND UID = ? AND OWNER = ?",
                                                   {cc::db::DbText(table), cc::db::DbInt(uid), cc::db::DbText(now)});
        if (!r.Rows.empty() && !r.Rows[0].empty() && AsInt(r.Rows[0][0], int64_t(0)) == 0) lostUids_.insert(uid);
      }
    });
  } catch (const std::exception&) {
    // Records that cannot be read or written: the reservations stand as
    // they were (a database without records judges none gone).
  }
  preferKey_ = 0;
}

void TGIS_LayerSqlFamily::reserveLostUidsAgain() {
  std::vector<int32_t> lost;
  for (int32_t i = 0; i < getStoreCount(); ++i)
    if (const TGIS_Shape* s = getStoreItem(i); s && s->getAdded() && lostUids_.count(s->getUid()))
      lost.push_back(s->getUid());
  for (const int32_t uid : lost) {
    TGIS_Shape* old = GetShape(uid);
    if (!old || !old->getAdded()) continue;
    // A copy under a newly reserved uid (geometry and values); the shape of
    // the given-up uid leaves the store unsaved.
    if (!old->getDeleted()) {
      TGIS_Shape* copy = AddShape(old, false);
      if (copy)
        for (const TGIS_FieldInfo& f : getFields()) {
          if (f.Deleted || f.Excluded) continue;
          const TGIS_Variant v = GetFieldEx(old, f.Name);
          if (!v.IsEmpty()) SetField(copy, f.Name, v);
        }
    }
    Revert(uid);
    lostUids_.erase(uid);
  }
}

void TGIS_LayerSqlFamily::dropReservationRecords(const std::vector<int32_t>& uids) {
  if (uids.empty() || !backEnd_) return;
  const std::string sql = std::string("DELETE FROM ") + kReservationTable + " WHERE TABLE_NAME = ? AND UID = ?";
  try {
    backEnd_->Attempt([&] {
      for (const int32_t uid : uids) backEnd_->Exec(sql, {cc::db::DbText(reservationTable()), cc::db::DbInt(uid)});
    });
  } catch (const std::exception&) {
    // No records to drop.
  }
}

void GisSqlUseExternalConnection(TGIS_SqlBackEnd& backEnd, cc::dbx::TSQLConnection* connection) {
  if (auto* d = dynamic_cast<TGIS_SqlBackEndDbx*>(&backEnd)) d->ExternalConnection = connection;
}

void GisSqlClaimConnectionFiles(std::function<bool(const TGIS_Strings&)> claims,
                                std::function<std::unique_ptr<TGIS_LayerAbstract>(int32_t kind)> make) {
  const TGIS_LayerFormat* kvzls = GisLayerFormats().Find("KVZLS");
  if (!kvzls) return;
  TGIS_LayerFormat f = *kvzls;
  auto inner = f.create;
  f.create = [inner, claims, make](const cc::files::OpenInfo& info,
                                   const std::string& sub) -> std::unique_ptr<TGIS_LayerAbstract> {
    TGIS_Strings params;
    const int32_t kind = ReadSQLParamsFromPath(info.Path(), &params);
    if (claims(params)) return make(kind);
    return inner ? inner(info, sub) : nullptr;
  };
  GisLayerFormats().Register(std::move(f));
}
