// A test of texts the caller gives a SQLite connection as a function: what
// it answers per kind of value, the text it is handed (whole, zero bytes
// included), that siblings have it too, that a failing test fails the
// statement, and that a file's own schema cannot call it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbInt;
using cc::db::DbSession;
using cc::db::DbText;

// Passes texts that hold the pattern; the pattern "fail" throws.
DbSession::TextTest Holds(std::string_view pattern) {
  if (pattern == "fail") throw std::runtime_error("no test of that");
  const std::string p(pattern);
  return [p](std::string_view t) { return t.find(p) != std::string_view::npos; };
}
DbSession::TextTest Never(std::string_view) {
  return [](std::string_view) { return false; };
}

int64_t Answer(DbSession& s, const std::string& value, const char* pattern, bool negated) {
  const auto r = s.Query("SELECT cc_text_match(" + value + ", ?, ?)", {DbText(pattern), DbInt(negated)});
  return r.Rows.at(0).at(0).Int;
}

TEST(SqliteTextMatch, AnswersPerKindOfValue) {
  auto db = cc::db::OpenSqliteSession(":memory:");
  ASSERT_TRUE(db->DefineTextMatch(&Holds));
  EXPECT_TRUE(db->DefineTextMatch(&Holds));   // the same again: kept
  EXPECT_FALSE(db->DefineTextMatch(&Never));  // another: refused
  const struct {
    const char* value;
    int64_t plain, negated;
  } cases[] = {
      {"'abc'", 1, 0}, {"'xyz'", 0, 1},
      {"''", 0, 1},    {"CAST(x'00626364' AS TEXT)", 1, 0},  // a zero byte before the match: the text whole
      {"NULL", 0, 1},  {"5", 1, 1},                          // other kinds: always kept
      {"2.5", 1, 1},   {"x'626364'", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.plain, Answer(*db, c.value, "bc", false));
    EXPECT_EQ(c.negated, Answer(*db, c.value, "bc", true));
  }
  // One test per statement, the pattern following its parameter.
  db->Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT)");
  for (const char* s : {"abc", "bcd", "cde", "xbc"}) db->Execute("INSERT INTO t (s) VALUES (?)", {DbText(s)});
  for (const auto& [pattern, count] : {std::pair{"bc", 3}, std::pair{"cd", 2}, std::pair{"q", 0}}) {
    const auto r = db->Query("SELECT COUNT(*) FROM t WHERE cc_text_match(s, ?, 0)", {DbText(pattern)});
    EXPECT_EQ(count, r.Rows.at(0).at(0).Int) << pattern;
  }
  EXPECT_THROW(Answer(*db, "'abc'", "fail", false), cc::db::DbError);
}

TEST(SqliteTextMatch, UnknownWithoutDefinitionAndToTheFileSchema) {
  const auto dir = std::filesystem::temp_directory_path() / ("cc_sqlite_match_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Gone {
    std::filesystem::path d;
    ~Gone() { std::filesystem::remove_all(d); }
  } gone{dir};
  const std::string path = (dir / "m.sqlite").string();
  {
    auto plain = cc::db::OpenSqliteSession(path);
    plain->Execute("CREATE TABLE t (s TEXT)");
    plain->Execute("INSERT INTO t VALUES ('abc')");
    EXPECT_THROW(plain->Query("SELECT cc_text_match(s, 'b', 0) FROM t"), cc::db::DbError);
    // A view of the file that calls it: stored, but never run.
    plain->Execute("CREATE VIEW v AS SELECT cc_text_match(s, 'b', 0) AS m FROM t");
  }
  auto db = cc::db::OpenSqliteSession(path);
  ASSERT_TRUE(db->DefineTextMatch(&Holds));
  EXPECT_EQ(1, db->Query("SELECT COUNT(*) FROM t WHERE cc_text_match(s, 'b', 0)").Rows.at(0).at(0).Int);
  EXPECT_THROW(db->Query("SELECT m FROM v"), cc::db::DbError);
  // A connection beside it has the function too.
  auto sibling = db->OpenSibling();
  ASSERT_TRUE(sibling);
  EXPECT_EQ(0, sibling->Query("SELECT COUNT(*) FROM t WHERE cc_text_match(s, 'q', 0)").Rows.at(0).at(0).Int);
  EXPECT_EQ(1, sibling->Query("SELECT COUNT(*) FROM t WHERE cc_text_match(s, 'q', 1)").Rows.at(0).at(0).Int);
}

}  // namespace
