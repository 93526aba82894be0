// SQLite streams beside other work: the connection they were opened
// beside written from other threads while streams come and go, another
// connection's write waiting for their read locks, values a stream must
// hand over whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbBlob;
using cc::db::DbInt;
using cc::db::DbText;
using cc::db::DbValue;

class SqliteStreamsBeside : public testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cc_sqlite_beside_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "b.sqlite").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Rows enough that a stream's thread fills its batches and waits,
  // holding its read lock.
  static void Fill(cc::db::DbSession& s, int n) {
    s.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    s.Execute("CREATE TABLE w (id INTEGER PRIMARY KEY, v INTEGER)");
    s.Begin();
    for (int k = 1; k <= n; ++k)
      s.Execute("INSERT INTO t VALUES (?, ?)", {DbInt(k), DbText(std::string(200, char('a' + k % 26)))});
    s.Execute("INSERT INTO w VALUES (1, 0)");
    s.Commit();
  }
  std::filesystem::path dir_;
  std::string path_;
};

// The pooled connection serves layers of several threads: one writes while
// another opens streams beside it and drops them. A write stops the
// streams it finds; a stream going at that moment must neither be stopped
// after it is gone nor have its thread joined twice.
TEST_F(SqliteStreamsBeside, WritesFromAnotherThreadWhileStreamsComeAndGo) {
  auto s = cc::db::OpenSqliteSession(path_);
  Fill(*s, 20000);
  std::atomic<bool> done{false};
  std::atomic<int64_t> writes{0};
  std::thread writer([&] {
    while (!done.load()) {
      s->Execute("UPDATE w SET v = v + 1 WHERE id = 1");
      ++writes;
    }
  });
  int64_t streams = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    auto sibling = s->OpenSibling();
    ASSERT_TRUE(sibling);
    std::unique_ptr<cc::db::DbRows> rows;
    try {
      rows = sibling->Stream("SELECT * FROM t ORDER BY id");
      rows->Next();
    } catch (const cc::db::DbError&) {  // stopped, or the write held the file
    }
    rows.reset();
    ++streams;
  }
  done = true;
  writer.join();
  EXPECT_GT(writes.load(), 0);
  EXPECT_GT(streams, 0);
  EXPECT_EQ(writes.load(), s->Query("SELECT v FROM w", {}).Rows.at(0).at(0).Int);
}

// Another connection's write that waits for a stream's read lock keeps
// new readers out; a second stream started meanwhile (the other table of
// a walk) must not wait for it, since the write waits in turn for the
// first stream, whose caller is the one starting the second. It fails at
// once, and once the first stream goes the write commits.
TEST_F(SqliteStreamsBeside, ASecondStreamDoesNotWaitForAWriteWaitingOnTheFirst) {
  {
    auto s = cc::db::OpenSqliteSession(path_);
    Fill(*s, 20000);
  }
  auto s = cc::db::OpenSqliteSession(path_);
  auto first = s->OpenSibling();
  auto second = s->OpenSibling();
  ASSERT_TRUE(first && second);
  auto rows = first->Stream("SELECT * FROM t ORDER BY id");
  ASSERT_TRUE(rows && rows->Next());

  auto other = cc::db::OpenSqliteSession(path_);
  std::atomic<bool> committed{false};
  std::string failure;
  std::thread writer([&] {
    try {
      other->Begin();
      other->Execute("UPDATE w SET v = 7 WHERE id = 1");
      other->Commit();  // waits for the first stream's lock, keeping new readers out
      committed = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<cc::db::DbRows> rows2;
  try {
    rows2 = second->Stream("SELECT * FROM w ORDER BY id");
  } catch (const cc::db::DbError&) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  rows2.reset();
  rows.reset();  // the first stream goes: the write goes through
  const auto t1 = std::chrono::steady_clock::now();
  writer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
  EXPECT_TRUE(committed.load()) << failure;
  EXPECT_EQ(7, s->Query("SELECT v FROM w", {}).Rows.at(0).at(0).Int);
}

// Values a stream hands over as the connection reads them: texts with
// zero bytes inside, a blob of several megabytes (far beyond a batch),
// Null, empty text and empty blob.
TEST_F(SqliteStreamsBeside, ValuesComeWhole) {
  auto s = cc::db::OpenSqliteSession(path_);
  s->Execute("CREATE TABLE v (id INTEGER PRIMARY KEY, x)");
  std::string big(5u << 20, '\0');
  for (size_t j = 0; j < big.size(); ++j) big[j] = char((j * 131) >> 3);
  const DbValue values[] = {DbText(std::string("a\0b\0", 4)), DbBlob(big), DbValue{}, DbText(""),
                            DbBlob(""), DbText(std::string(1, '\0'))};
  int64_t id = 0;
  for (const DbValue& v : values) s->Execute("INSERT INTO v VALUES (?, ?)", {DbInt(++id), v});
  const cc::db::DbResult want = s->Query("SELECT * FROM v ORDER BY id", {});
  auto sibling = s->OpenSibling();
  ASSERT_TRUE(sibling);
  auto rows = sibling->Stream("SELECT * FROM v ORDER BY id");
  ASSERT_TRUE(rows);
  size_t n = 0;
  while (rows->Next()) {
    ASSERT_LT(n, want.Rows.size());
    SCOPED_TRACE(n);
    EXPECT_EQ(want.Rows[n][1].Type, rows->Row()[1].Type);
    EXPECT_EQ(want.Rows[n][1].Text, rows->Row()[1].Text);
    ++n;
  }
  EXPECT_EQ(want.Rows.size(), n);
  EXPECT_EQ(std::string("a\0b\0", 4), want.Rows[0][1].Text);
}

// A file put in the database's place on disk (saved by another program
// through a new file renamed over it) is not the database the connection
// reads: no sibling is opened on it, or a walk would read its first page
// from one file and the rest from the other.
TEST_F(SqliteStreamsBeside, NoSiblingOnAFileThatReplacedTheDatabase) {
  auto s = cc::db::OpenSqliteSession(path_);
  Fill(*s, 10);
  const std::string other = (dir_ / "other.sqlite").string();
  {
    auto o = cc::db::OpenSqliteSession(other);
    Fill(*o, 3);
  }
  std::filesystem::rename(other, path_);
  EXPECT_EQ(10, s->Query("SELECT COUNT(*) FROM t", {}).Rows.at(0).at(0).Int);
  auto sibling = s->OpenSibling();
  if (sibling) {
    auto rows = sibling->Stream("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(rows && rows->Next());
    EXPECT_EQ(10, rows->Row().at(0).Int) << "the sibling reads another file";
  }
}

}  // namespace
