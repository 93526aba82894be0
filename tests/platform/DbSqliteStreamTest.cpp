// A SQLite connection's siblings and their streams: the rows a stream
// reads on its own thread are those a query on the connection reads; a
// statement that writes on the connection stops them at once (it neither
// waits for their read locks nor goes unseen); no sibling is offered where
// a table's name could mean something else beside the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbBlob;
using cc::db::DbFloat;
using cc::db::DbInt;
using cc::db::DbText;
using cc::db::DbValue;

class SqliteStreams : public testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cc_sqlite_streams_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "s.sqlite").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // A table of n rows with every kind of value, Null and empty ones, and
  // blobs large enough to fill several of a stream's batches.
  static void Fill(cc::db::DbSession& s, int n) {
    s.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE, s VARCHAR(20), b BLOB, x)");
    s.Begin();
    for (int k = 1; k <= n; ++k) {
      std::string bytes(size_t(k % 7 == 0 ? 70000 : k % 40), '\0');
      for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = char((j * 31 + size_t(k)) & 0xff);
      s.Execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                {DbInt(k), k % 5 ? DbInt(int64_t(k) * 1000003) : DbValue{}, DbFloat(k / 3.0),
                 k % 4 ? DbText("r'" + std::to_string(k) + "\xc3\xa9") : DbText(""),
                 k % 3 ? DbBlob(bytes) : DbValue{}, k % 2 ? DbInt(k) : DbText("t" + std::to_string(k))});
    }
    s.Commit();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(SqliteStreams, AStreamReadsWhatTheConnectionReads) {
  auto s = cc::db::OpenSqliteSession(path_);
  Fill(*s, 3000);
  const struct {
    const char* sql;
  } cases[] = {
      {"SELECT * FROM t WHERE id > 10 ORDER BY id"},
      {"SELECT * FROM t WHERE id > 2990 ORDER BY id"},  // fewer rows than a batch
      {"SELECT * FROM t WHERE id > 5000"},              // none
      {"SELECT id, i * 2 AS twice, length(b) FROM t ORDER BY id DESC"},  // kinds from the first row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const cc::db::DbResult want = s->Query(c.sql, {});
    auto sibling = s->OpenSibling();
    ASSERT_TRUE(sibling);
    auto rows = sibling->Stream(c.sql);
    ASSERT_TRUE(rows);
    ASSERT_EQ(want.Columns.size(), rows->Columns().size());
    size_t n = 0;
    while (rows->Next()) {
      ASSERT_LT(n, want.Rows.size());
      const auto& got = rows->Row();
      ASSERT_EQ(want.Rows[n].size(), got.size());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(want.Rows[n][k].Type, got[k].Type) << n << " " << k;
        EXPECT_EQ(want.Rows[n][k].Int, got[k].Int) << n << " " << k;
        EXPECT_EQ(want.Rows[n][k].Float, got[k].Float) << n << " " << k;
        EXPECT_EQ(want.Rows[n][k].Text, got[k].Text) << n << " " << k;
      }
      ++n;
    }
    EXPECT_EQ(want.Rows.size(), n);
    EXPECT_FALSE(rows->Next());  // stays at the end
    for (size_t k = 0; k < want.Columns.size(); ++k) {
      EXPECT_EQ(want.Columns[k].Name, rows->Columns()[k].Name);
      EXPECT_EQ(want.Columns[k].Kind, rows->Columns()[k].Kind) << k;
    }
  }
  // A statement the engine refuses fails at once.
  auto sibling = s->OpenSibling();
  ASSERT_TRUE(sibling);
  EXPECT_THROW(sibling->Stream("SELECT * FROM none"), cc::db::DbError);
  // The sibling reads only: it writes nothing.
  EXPECT_THROW(sibling->Execute("DELETE FROM t"), cc::db::DbError);
  EXPECT_EQ(3000, s->Query("SELECT COUNT(*) FROM t", {}).Rows.at(0).at(0).Int);
}

// A stream left midway (its thread waiting for the caller) holds a read
// lock; a statement that writes on the connection it was opened beside
// stops it first: the write goes through at once and is seen by the
// connection, and the stream's next read fails. Whatever way the write
// comes (Execute, a transaction, a query that writes).
TEST_F(SqliteStreams, AWriteOnTheConnectionStopsTheStreamsBesideIt) {
  const struct {
    const char* what;
    std::function<void(cc::db::DbSession&)> write;
    int64_t count;  // rows of t after it
  } cases[] = {
      {"delete", [](cc::db::DbSession& s) { s.Execute("DELETE FROM t WHERE id <= 10"); }, 2990},
      {"transaction",
       [](cc::db::DbSession& s) {
         s.Begin();
         s.Execute("DELETE FROM t WHERE id > 100");
         s.Commit();
       },
       100},
      {"query that writes",
       [](cc::db::DbSession& s) { s.Query("DELETE FROM t WHERE id = 5 RETURNING id", {}); }, 2999},
      {"drop", [](cc::db::DbSession& s) { s.Execute("DROP TABLE t"); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    auto s = cc::db::OpenSqliteSession(path_);
    Fill(*s, 3000);
    auto sibling = s->OpenSibling();
    ASSERT_TRUE(sibling);
    auto rows = sibling->Stream("SELECT * FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(1, rows->Row().at(0).Int);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(c.write(*s));
    // Not after the busy time-out of a lock held beside it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_THROW(
        {
          while (rows->Next()) {
          }
        },
        cc::db::DbError);
    if (c.count >= 0) {
      EXPECT_EQ(c.count, s->Query("SELECT COUNT(*) FROM t", {}).Rows.at(0).at(0).Int);
    }
    // Reads on the connection leave the streams beside it alone.
    auto again = sibling->Stream("SELECT 1 AS one");
    EXPECT_TRUE(again);
  }
}

// Reads on the connection meanwhile do not stop the streams; its
// transaction is told.
TEST_F(SqliteStreams, ReadsOnTheConnectionLeaveTheStreamsAlone) {
  auto s = cc::db::OpenSqliteSession(path_);
  Fill(*s, 2000);
  auto sibling = s->OpenSibling();
  ASSERT_TRUE(sibling);
  auto rows = sibling->Stream("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  int64_t n = 0;
  while (rows->Next()) {
    ++n;
    ASSERT_EQ(n, rows->Row().at(0).Int);
    if (n % 500 == 0) {
      EXPECT_EQ(n, s->Query("SELECT MIN(id) FROM t WHERE id >= ?", {DbInt(n)}).Rows.at(0).at(0).Int);
    }
  }
  EXPECT_EQ(2000, n);
  EXPECT_FALSE(s->InTransaction());
  s->Begin();
  EXPECT_TRUE(s->InTransaction());
  s->Rollback();
  EXPECT_FALSE(s->InTransaction());
}

// No sibling where a name could mean another table beside the connection
// (a database in memory, temporary objects, other databases attached).
// A stream whose rows are not taken (a walk stopped halfway, or drawing
// slowly) ends its read after a while: another connection's write then
// goes through without waiting for the rest of the walk, and the stream
// gives the rows it had read, in order, then an error (a walk reads on in
// pages from there).
TEST_F(SqliteStreams, RowsNotTakenLetOtherWritersIn) {
  auto s = cc::db::OpenSqliteSession(path_);
  Fill(*s, 20000);
  auto sibling = s->OpenSibling();
  ASSERT_TRUE(sibling);
  auto rows = sibling->Stream("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->Next());
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  auto other = cc::db::OpenSqliteSession(path_);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(other->Execute("UPDATE t SET i = 7 WHERE id = 19999"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  int64_t last = 1;
  bool ended = false;
  try {
    while (rows->Next()) {
      EXPECT_EQ(last + 1, rows->Row().at(0).Int);
      last = rows->Row().at(0).Int;
    }
  } catch (const cc::db::DbError&) {
    ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_GT(last, 1);
  EXPECT_LT(last, 20000);
}

// Another connection adds, drops or renames a column after this one last
// read the table: a "SELECT *" read then (whole, stepped, read ahead, or
// streamed beside) names the columns the table has now, and each row holds
// a value for each of them, in their places.
TEST_F(SqliteStreams, ReadsAfterAnotherConnectionChangedTheTableHaveItsColumns) {
  const struct {
    const char* change;
    std::vector<std::string> columns;
    std::vector<std::string> values;  // of the row with id 2
  } cases[] = {
      {"ADD COLUMN e INTEGER", {"id", "a", "b", "e"}, {"2", "a2", "b2", "null"}},
      {"DROP COLUMN a", {"id", "b"}, {"2", "b2"}},
      {"RENAME COLUMN a TO c", {"id", "c", "b"}, {"2", "a2", "b2"}},
  };
  const auto text = [](const DbValue& v) {
    return v.Type == cc::db::DbType::Null ? std::string("null")
           : v.Type == cc::db::DbType::Integer ? std::to_string(v.Int)
                                                : v.Text;
  };
  for (const auto& c : cases) {
    for (int way = 0; way < 6; ++way) {
      SCOPED_TRACE(std::string(c.change) + ", way " + std::to_string(way));
      std::filesystem::remove(path_);
      auto s = cc::db::OpenSqliteSession(path_);
      s->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT)");
      for (int k = 1; k <= 3; ++k)
        s->Execute("INSERT INTO t VALUES (?, ?, ?)", {DbInt(k), DbText("a" + std::to_string(k)), DbText("b" + std::to_string(k))});
      ASSERT_EQ(3u, s->Query("SELECT * FROM t").Columns.size());  // the schema as this connection knows it
      cc::db::OpenSqliteSession(path_)->Execute(std::string("ALTER TABLE t ") + c.change);
      std::vector<cc::db::DbColumn> columns;
      std::vector<DbValue> row;
      const std::string sql = "SELECT * FROM t WHERE id > 1 ORDER BY id";
      if (way == 0) {
        cc::db::DbResult r = s->Query(sql);
        ASSERT_EQ(2u, r.Rows.size());
        columns = r.Columns;
        row = r.Rows[0];
      } else if (way == 4 || way == 5) {
        // A statement that selects no row (as a query of a table's
        // structure does) has the columns the table has now too.
        const std::string none = "SELECT * FROM t WHERE id = 0";
        if (way == 4) {
          columns = s->Query(none).Columns;
        } else {
          std::unique_ptr<cc::db::DbRows> rows = s->Rows(none, {});
          ASSERT_TRUE(rows);
          EXPECT_FALSE(rows->Next());
          columns = rows->Columns();
        }
        std::vector<std::string> names;
        for (const auto& col : columns) names.push_back(col.Name);
        EXPECT_EQ(c.columns, names);
        continue;
      } else {
        std::unique_ptr<cc::db::DbSession> side = way == 3 ? s->OpenSibling() : nullptr;
        std::unique_ptr<cc::db::DbRows> rows = way == 3 ? side->StreamWith(sql, {}) : s->Rows(sql, {});
        if (way == 2) rows = cc::db::RowsAhead(std::move(rows), 1 << 20, nullptr);
        ASSERT_TRUE(rows);
        ASSERT_TRUE(rows->Next());
        columns = rows->Columns();
        row = rows->Row();
      }
      std::vector<std::string> names, values;
      for (const auto& col : columns) names.push_back(col.Name);
      for (size_t i = 0; i < row.size() && i < columns.size(); ++i) values.push_back(text(row[i]));
      EXPECT_EQ(c.columns, names);
      EXPECT_EQ(c.values, values);
    }
  }
}

TEST_F(SqliteStreams, NoSiblingWhereANameMeansSomethingElse) {
  const struct {
    const char* what;
    bool memory;
    const char* statement;
  } cases[] = {
      {"in memory", true, nullptr},
      {"temporary table", false, "CREATE TEMP TABLE t (id INTEGER PRIMARY KEY)"},
      {"temporary view", false, "CREATE TEMP VIEW v AS SELECT 1"},
      {"attached", false, "ATTACH DATABASE ':memory:' AS other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = cc::db::OpenSqliteSession(c.memory ? ":memory:" : path_);
    if (c.statement) {
      EXPECT_TRUE(s->OpenSibling());  // before it
      s->Execute(c.statement);
    }
    EXPECT_FALSE(s->OpenSibling());
  }
}

}  // namespace
