// Rows folded where SQLite reads them: the aggregate sees every row and
// each value as the engine holds it; the fold of each row sees the result's
// rows in their order and within the LIMIT, and is told when the engine
// sorted them (seen before their order); a fold that ends the statement,
// one that throws, a failing statement, and a file's own schema, which
// cannot call the functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbSession;
using cc::db::DbType;
using cc::db::DbValue;

std::unique_ptr<DbSession> Numbers() {
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE t (k INTEGER, v)");
  // Keys out of the rows' order.
  for (int k : {5, 3, 9, 1, 7, 2, 8, 4, 6, 10}) db->Execute("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k) + ")");
  return db;
}

// The keys a fold of each row saw.
std::vector<int64_t> Keys(DbSession& db, const std::string& sql, DbSession::Folded& how) {
  std::vector<int64_t> seen;
  how = db.FoldRows(sql, {}, [&](std::vector<DbValue>& row) {
    seen.push_back(row.at(0).Int);
    return true;
  });
  return seen;
}

TEST(SqliteFold, TheAggregateSeesEveryRowAndItsValues) {
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE t (a, b)");
  db->Execute("INSERT INTO t VALUES (1, 2.5), (-7, NULL), ('x', X'00FF'), (4611686018427387904, 'a long text of more bytes')");
  std::vector<std::string> seen;
  std::vector<DbValue> kept;
  const auto how = db->FoldRows(std::string("SELECT ") + cc::db::kFoldFunction + "(a, b) FROM t", {},
                                [&](std::vector<DbValue>& row) {
                                  std::string o;
                                  for (const DbValue& v : row)
                                    o += std::to_string(int(v.Type)) + ":" + std::to_string(v.Int) + ":" +
                                         std::to_string(v.Float) + ":" + v.Text + " ";
                                  seen.push_back(o);
                                  // Taken away: the next row is read into what is left.
                                  kept.swap(row);
                                  return true;
                                });
  EXPECT_EQ(DbSession::Folded::Whole, how);
  const std::vector<std::string> want = {
      "1:1:0.000000: 2:0:2.500000: ",
      "1:-7:0.000000: 0:0:0.000000: ",
      "3:0:0.000000:x 4:0:0.000000:" + std::string("\0\xFF", 2) + " ",
      "1:4611686018427387904:0.000000: 3:0:0.000000:a long text of more bytes ",
  };
  EXPECT_EQ(want, seen);
  EXPECT_EQ(DbType::Integer, kept.at(0).Type);
  // No row: nothing seen, the whole folded.
  int calls = 0;
  EXPECT_EQ(DbSession::Folded::Whole,
            db->FoldRows(std::string("SELECT ") + cc::db::kFoldFunction + "(a) FROM t WHERE a = ?", {cc::db::DbInt(99)},
                         [&](std::vector<DbValue>&) { return ++calls > 0; }));
  EXPECT_EQ(0, calls);
}

TEST(SqliteFold, EachRowInTheResultsOrderOrToldSorted) {
  auto db = Numbers();
  DbSession::Folded how{};
  const std::string each = std::string("SELECT ") + cc::db::kFoldEachFunction + "(k) FROM t";
  // Without an index the engine sorts: the rows were seen before it.
  Keys(*db, each + " ORDER BY k LIMIT 4", how);
  EXPECT_EQ(DbSession::Folded::Sorted, how);
  // In the order of the index, and no row past the LIMIT.
  db->Execute("CREATE INDEX t_k ON t (k)");
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4}), Keys(*db, each + " ORDER BY k LIMIT 4", how));
  EXPECT_EQ(DbSession::Folded::Whole, how);
  EXPECT_EQ((std::vector<int64_t>{6, 7, 8, 9, 10}), Keys(*db, each + " WHERE k > 5 ORDER BY k", how));
  EXPECT_EQ(DbSession::Folded::Whole, how);
  // A fold that ends the statement sees no row after.
  std::vector<int64_t> seen;
  how = db->FoldRows(each + " ORDER BY k", {}, [&](std::vector<DbValue>& row) {
    seen.push_back(row.at(0).Int);
    return row.at(0).Int < 3;
  });
  EXPECT_EQ(DbSession::Folded::Ended, how);
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), seen);
  // The session reads on afterwards.
  EXPECT_EQ(10, db->Query("SELECT COUNT(*) FROM t").Rows.at(0).at(0).Int);
}

TEST(SqliteFold, FailuresAreTheCallers) {
  auto db = Numbers();
  const std::string each = std::string("SELECT ") + cc::db::kFoldEachFunction + "(k) FROM t";
  // What the fold throws comes through as it is.
  EXPECT_THROW(db->FoldRows(each, {}, [](std::vector<DbValue>&) -> bool { throw 42; }), int);
  EXPECT_THROW(db->FoldRows(each + " WHERE nothing = 1", {}, [](std::vector<DbValue>&) { return true; }),
               cc::db::DbError);
  // Called outside a fold, and from the file's own schema: refused.
  EXPECT_THROW(db->Query(each), cc::db::DbError);
  db->Execute(std::string("CREATE VIEW v AS SELECT ") + cc::db::kFoldEachFunction + "(k) AS f FROM t");
  int calls = 0;
  EXPECT_THROW(db->FoldRows("SELECT * FROM v", {}, [&](std::vector<DbValue>&) { return ++calls > 0; }),
               cc::db::DbError);
  EXPECT_EQ(0, calls);
}

// A stop that comes once the engine has the rows to sort (the fold saw
// them all) is the caller's stop, not a page told sorted and read again.
TEST(SqliteFold, AStopAfterTheSortStepIsAStop) {
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE t (k INTEGER, v)");
  db->Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
              "INSERT INTO t SELECT i, (i * 7919) % 50000 FROM n");
  const std::string each = std::string("SELECT ") + cc::db::kFoldEachFunction + "(k) FROM t ORDER BY v";
  int64_t seen = 0;
  const cc::db::StopTest before = cc::db::SetThreadStopTest([&] { return seen >= 50000; });
  bool stopped = false;
  try {
    (void)db->FoldRows(each, {}, [&](std::vector<DbValue>&) {
      ++seen;
      return true;
    });
  } catch (const cc::db::DbStopped&) {
    stopped = true;
  }
  cc::db::SetThreadStopTest(before);
  EXPECT_EQ(50000, seen);
  EXPECT_TRUE(stopped);
  // The session reads on afterwards.
  EXPECT_EQ(50000, db->Query("SELECT COUNT(*) FROM t").Rows.at(0).at(0).Int);
}

}  // namespace
