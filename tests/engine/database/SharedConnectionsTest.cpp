// The shared connection pool: which descriptions share a connection, use
// counts, failed opens, and paths that differ only in case.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "engine/database/GisSharedConnections.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

class SharedConnectionsTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = test_support::TestTempRoot() / ("cc-pool-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Ado(const std::string& file) const {
    return "Provider=SQLite;Data Source=" + (dir_ / file).string();
  }
  fs::path dir_;
};

TEST_F(SharedConnectionsTest, DescriptionsThatShareAConnection) {
  TGIS_SharedConnections pool;
  const std::string base = dir_.string();
  struct Case {
    std::string a, b;
    bool shared;
  };
  const Case cases[] = {
      // Case of names and values other than paths, blanks around.
      {Ado("a.db"), "  provider=sqlite; data source=" + (dir_ / "a.db").string() + "  ", true},
      // A relative Data Source against the folder it is resolved from.
      {Ado("a.db"), "Provider=SQLite;Data Source=a.db", true},
      {Ado("a.db"), "Provider=SQLite;Data Source=./sub/../a.db", true},
      // Two files whose names differ only in case are two databases.
      {Ado("a.db"), Ado("A.db"), false},
      {Ado("a.db"), Ado("b.db"), false},
      // A quoted ';' stays inside its value: the file "a.db;EXTRA=1" is
      // not the file "a.db" with one more item.
      {"Provider=SQLite;Data Source=\"" + (dir_ / "a.db;EXTRA=1").string() + "\"",
       Ado("a.db") + ";Extra=1", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.a + " | " + k.b);
    auto c1 = pool.OpenADO(k.a, "", "", 0, base);
    auto c2 = pool.OpenADO(k.b, "", "", 0, base);
    EXPECT_EQ(k.shared, c1 == c2);
    EXPECT_EQ(k.shared ? 1 : 2, pool.Count());
    pool.CloseADO(c2);
    pool.CloseADO(c1);
    EXPECT_EQ(0, pool.Count());
  }
}

// Writes through the connection of "A.db" land in A.db, not in a.db.
TEST_F(SharedConnectionsTest, PathsDifferingInCaseKeepTheirOwnData) {
  TGIS_SharedConnections pool;
  auto lower = pool.OpenADO(Ado("a.db"), "", "", 0);
  auto upper = pool.OpenADO(Ado("A.db"), "", "", 0);
  lower->Execute("CREATE TABLE t (x INTEGER)");
  upper->Execute("CREATE TABLE t (x INTEGER)");
  upper->Execute("INSERT INTO t VALUES (1)");
  cc::ado::Recordset rs;
  rs.Open("SELECT COUNT(*) AS n FROM t", lower.get());
  EXPECT_EQ(0, rs.GetFields().Item("n").Value().Int);
  pool.CloseADO(lower);
  pool.CloseADO(upper);
}

TEST_F(SharedConnectionsTest, UseCountsAndFailedOpens) {
  TGIS_SharedConnections pool;
  auto c1 = pool.OpenADO(Ado("a.db"), "", "", 0);
  auto c2 = pool.OpenADO(Ado("a.db"), "", "", 0);
  EXPECT_EQ(2, pool.UseCount(c1.get()));
  pool.CloseADO(c1);
  EXPECT_EQ(cc::ado::adStateOpen, c2->State());
  EXPECT_EQ(1, pool.Count());
  pool.CloseADO(c2);
  EXPECT_EQ(cc::ado::adStateClosed, c2->State());
  EXPECT_EQ(0, pool.Count());
  pool.CloseADO(c2);       // no longer pooled: ignored
  pool.CloseADO(nullptr);  // nothing: ignored

  // A folder that is not there: the open fails, the pool stays empty, and
  // once the folder exists the same description opens.
  const std::string missing = "Provider=SQLite;Data Source=" + (dir_ / "no" / "x.db").string();
  EXPECT_THROW(pool.OpenADO(missing, "", "", 0), cc::db::DbError);
  EXPECT_EQ(0, pool.Count());
  fs::create_directories(dir_ / "no");
  auto c3 = pool.OpenADO(missing, "", "", 0);
  EXPECT_EQ(1, pool.Count());
  pool.CloseADO(c3);
  EXPECT_THROW(pool.OpenADO("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", "", "", 0),
               cc::db::DbError);
  EXPECT_EQ(0, pool.Count());
}

TEST_F(SharedConnectionsTest, DbExpressKeys) {
  TGIS_SharedConnections pool;
  const std::string db = "Database=" + (dir_ / "d.db").string();
  auto* a = pool.OpenDBX("Sqlite", "getSQLDriverSQLite", "sqlite3.dll", "dbxsqlite.dll", false, {db}, "");
  auto* same = pool.OpenDBX(" SQLITE ", "getSQLDriverSQLite", "sqlite3.dll", "dbxsqlite.dll", false, {db}, "");
  auto* prompt = pool.OpenDBX("Sqlite", "getSQLDriverSQLite", "sqlite3.dll", "dbxsqlite.dll", true, {db}, "");
  auto* params = pool.OpenDBX("Sqlite", "getSQLDriverSQLite", "sqlite3.dll", "dbxsqlite.dll", false,
                              {db, "BlobSize=-1"}, "");
  auto* relative = pool.OpenDBX("Sqlite", "getSQLDriverSQLite", "sqlite3.dll", "dbxsqlite.dll", false,
                                {"Database=d.db"}, dir_.string());
  EXPECT_EQ(a, same);
  EXPECT_NE(a, prompt);
  EXPECT_NE(a, params);
  EXPECT_EQ(a, relative);
  EXPECT_EQ(3, pool.Count());
  EXPECT_EQ(3, pool.UseCount(a));
  EXPECT_THROW(pool.OpenDBX("Informix", "", "", "", false, {}, ""), cc::db::DbError);
  for (auto* c : {a, same, prompt, params, relative}) pool.CloseDBX(c);
  EXPECT_EQ(0, pool.Count());
  // PostgreSQL role names keep their case: Bob and bob are two users, with
  // their own rights, and do not share a connection; a host name does not.
  std::vector<std::string> bob = {"HostName=db.example", "User_Name=Bob"};
  std::vector<std::string> lower = {"HostName=DB.EXAMPLE", "User_Name=bob"};
  std::vector<std::string> host = {"HostName=DB.EXAMPLE", "User_Name=Bob"};
  const std::string kBob = TGIS_SharedConnections::DBXKey("PostgreSQL", "", "", "", false, &bob, "");
  EXPECT_NE(kBob, TGIS_SharedConnections::DBXKey("PostgreSQL", "", "", "", false, &lower, ""));
  EXPECT_EQ(kBob, TGIS_SharedConnections::DBXKey("PostgreSQL", "", "", "", false, &host, ""));
  EXPECT_NE(TGIS_SharedConnections::ADOKey("Provider=PostgreSQL;Host=h;User ID=Bob", ""),
            TGIS_SharedConnections::ADOKey("Provider=PostgreSQL;Host=h;User ID=bob", ""));
  EXPECT_NE(TGIS_SharedConnections::ADOKey("DSN=maps;UID=Bob", ""),
            TGIS_SharedConnections::ADOKey("DSN=maps;UID=bob", ""));
}

// Threads asking for one description at once get one connection.
TEST_F(SharedConnectionsTest, ConcurrentOpensShareOneConnection) {
  TGIS_SharedConnections pool;
  std::vector<std::shared_ptr<cc::ado::Connection>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = pool.OpenADO(Ado("t.db"), "", "", 0); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, pool.Count());
  EXPECT_EQ(8, pool.UseCount(got[0].get()));
  for (auto& c : got) {
    EXPECT_EQ(got[0], c);
    pool.CloseADO(c);
  }
  EXPECT_EQ(0, pool.Count());
}

// Layers of several threads share the pool's connection to one SQLite
// file: queries of the threads at once each get their own answer.
TEST_F(SharedConnectionsTest, ThreadsQueryOneSharedConnectionAtOnce) {
  TGIS_SharedConnections pool;
  auto first = pool.OpenADO(Ado("q.db"), "", "", 0);
  first->Session().Execute("CREATE TABLE T (ID INTEGER PRIMARY KEY, V TEXT)");
  first->Session().Begin();
  for (int32_t i = 0; i < 200; ++i)
    first->Session().Execute("INSERT INTO T VALUES (?, ?)", {cc::db::DbInt(i), cc::db::DbText(std::to_string(i))});
  first->Session().Commit();
  constexpr int32_t kThreads = 4, kQueries = 3000;
  std::vector<int32_t> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      auto c = pool.OpenADO(Ado("q.db"), "", "", 0);
      for (int32_t n = 0; n < kQueries; ++n) {
        const int32_t id = (n * 7 + k) % 200;
        try {
          const cc::db::DbResult r = c->Session().Query("SELECT V FROM T WHERE ID = ?", {cc::db::DbInt(id)});
          if (r.Rows.size() != 1 || r.Rows[0][0].Text != std::to_string(id)) ++wrong[size_t(k)];
        } catch (const std::exception&) {
          ++wrong[size_t(k)];
        }
      }
      pool.CloseADO(c);
    });
  for (auto& t : threads) t.join();
  for (int32_t k = 0; k < kThreads; ++k) EXPECT_EQ(0, wrong[size_t(k)]) << "thread " << k;
  pool.CloseADO(first);
}

}  // namespace
