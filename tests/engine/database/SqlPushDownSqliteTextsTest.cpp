// LIKE and '=' with texts handed to SQLite, also under NOT: on the rows
// whose value is a text or Null the database gives exactly the rows the
// expression language accepts (mixed case, Nulls, empty texts, several
// scripts, bytes that are no valid UTF-8, wildcards and escapes in the
// values); rows of other kinds (numbers and blobs the column keeps) always
// come, for the layer to decide.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/database/GisSqlValues.h"
#include "platform/dataaccess/DbSession.h"

namespace {

TGIS_SqlColumn Column(const std::string& n) {
  if (n == "S") return {"T.S", true};
  if (n == "N") return {"T.N", false};
  return {};
}

TEST(SqlPushDownSqliteTexts, NegatedLikeAndEqualAreExactOnTextsAndKeepOtherKinds) {
  // A VARCHAR column turns numbers into texts; a column of no known type
  // keeps them as numbers.
  for (const char* type : {"VARCHAR(20)", "STRING"}) {
    SCOPED_TRACE(type);
    auto db = cc::db::OpenSqliteSession(":memory:");
    db->Execute(std::string("CREATE TABLE T (ID INTEGER, S ") + type + ", N DOUBLE)");
    const char* const values[] = {
        "'abc'", "'ABC'", "'aBc '", "'Abc'", "'xabc'", "'abcd'", "'a_b'", "'axb'", "'A%C'", "'50%'",
        "'back\\slash'", "'it''s'", "''", "NULL", "'\xC3\x84rger'", "'\xC3\xA4rger'", "'\xCE\xA9mega'",
        "'\xD0\x96\xD1\x83\xD0\xBA'", "'\xE6\x97\xA5\xE6\x9C\xAC'", "'\xE2\x84\xAA'", "'k'", "'K'",
        "'\xC5\xBF'", "'\xC4\xB1'", "'I'",
        "CAST(x'61C3' AS TEXT)",          // 'a' and a lead byte alone
        "CAST(x'E08080' AS TEXT)",        // an overlong form
        "CAST(x'61FF62' AS TEXT)",        // a byte that is never UTF-8
        "9", "10.5", "x'616263'", "'_'", "'%'"};
    int32_t id = 0;
    for (const char* v : values)
      db->Execute("INSERT INTO T VALUES (" + std::to_string(++id) + ", " + v + ", 1)");
    struct Stored {
      int32_t id;
      TGIS_Variant s;
      bool textOrNull;
    };
    std::vector<Stored> rows;
    for (const auto& r : db->Query("SELECT ID, S, typeof(S) FROM T ORDER BY ID", {}).Rows)
      rows.push_back({int32_t(r[0].Int), GisSqlValues::ToVariant(r[1]),
                      r[2].Text == "text" || r[2].Text == "null"});

    const struct {
      const char* query;
      bool given;  // a condition goes to the database
    } cases[] = {
        {"NOT S LIKE 'a%'", true},     {"NOT S LIKE '%B%'", true},  {"NOT S LIKE 'k'", true},
        {"NOT S LIKE '%'", true},      {"NOT S LIKE 'A\\%C'", true}, {"NOT S LIKE '%\\%'", true},
        {"NOT S LIKE 'I'", true},      {"NOT S = 'abc'", true},      {"NOT S = 'K'", true},
        {"NOT S = ''", true},          {"NOT S = 'a_b'", true},      {"NOT S = '50%'", true},
        {"NOT S = 'it''s'", true},     {"NOT S = 'I'", true},        {"NOT (S LIKE 'ab%')", true},
        {"S LIKE 'a%'", true},         {"S = 'abc'", true},          {"S = 'a_b'", true},
        {"NOT S = 'abc' AND N = 1", true},
        // Left to the layer: '_' in a pattern, texts beyond ASCII or with
        // a blank at the end, NOT over a NOT or over an OR of such parts.
        {"NOT S LIKE 'a_b'", false},   {"NOT S LIKE '_'", false},   // '_' counts an overlong form once
        {"NOT S LIKE '\xC3\xA4%'", false}, {"NOT S = 'abc '", false},
        {"NOT S = '\xC3\x84RGER'", false}, {"NOT NOT S LIKE 'a%'", false},
        {"NOT (S LIKE 'a%' OR S = 'k')", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.query);
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(c.query, Column, TGIS_SqlPushDownEngine::Sqlite);
      EXPECT_EQ(c.given, !push.Sql.empty()) << push.Sql;
      std::set<int32_t> selected;
      for (const auto& r : db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql),
                                     push.Params).Rows)
        selected.insert(int32_t(r[0].Int));
      TGIS_SqlQuery q;
      q.Prepare(c.query);
      for (const Stored& row : rows) {
        auto field = [&](int32_t, const std::string& n) -> TGIS_Variant {
          return n == "N" ? TGIS_Variant(1.0) : row.s;
        };
        const bool accepted = q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, row.id);
        if (accepted) {
          EXPECT_TRUE(selected.count(row.id)) << "row " << row.id << " lost: " << push.Sql;
        }
        // Texts and Nulls: exactly the language's rows when a condition
        // was given; other kinds always come.
        if (!row.textOrNull) {
          EXPECT_TRUE(selected.count(row.id)) << "row " << row.id;
        } else if (c.given) {
          EXPECT_EQ(accepted, selected.count(row.id) == 1) << "row " << row.id << ": " << push.Sql;
        }
      }
    }
  }
}


// What the column's declaration or a text's bytes change in SQLite must not
// cost a row the language keeps: a collation declared on the column (which
// '=' and '<>' follow, LIKE does not), texts of blanks alone, and texts
// holding a zero byte (which SQLite's LIKE takes as their end).
TEST(SqlPushDownSqliteTexts, DeclaredCollationsAndZeroBytesLoseNoRow) {
  for (const char* type : {"VARCHAR(20)", "TEXT COLLATE NOCASE", "TEXT COLLATE RTRIM"}) {
    SCOPED_TRACE(type);
    auto db = cc::db::OpenSqliteSession(":memory:");
    db->Execute(std::string("CREATE TABLE T (ID INTEGER, S ") + type + ")");
    const char* const values[] = {"' '", "'   '", "''", "'abc'", "'abc  '", "'ABC'", "'B'", "'b '", "NULL",
                                  "CAST(x'61006263' AS TEXT)",  // "a", a zero byte, "bc"
                                  "CAST(x'00' AS TEXT)", "CAST(x'6100' AS TEXT)"};
    int32_t id = 0;
    for (const char* v : values)
      db->Execute("INSERT INTO T VALUES (" + std::to_string(++id) + ", " + v + ")");
    std::vector<std::pair<int32_t, TGIS_Variant>> rows;
    for (const auto& r : db->Query("SELECT ID, S FROM T ORDER BY ID", {}).Rows)
      rows.emplace_back(int32_t(r[0].Int), GisSqlValues::ToVariant(r[1]));
    for (const char* query :
         {"S LIKE '%'", "S LIKE 'a%'", "S LIKE '%c'", "S LIKE '%b%'", "S = 'a'", "S = ''", "S = 'abc'",
          "NOT S LIKE '%'", "NOT S LIKE 'a%'", "NOT S LIKE 'a'", "NOT S LIKE '%c'", "NOT S = 'a'",
          "NOT S = ''", "NOT S = 'abc'", "S IN ('abc', 'a')", "NOT S IN ('abc', 'a')", "S <> 'abc'",
          "S > 'a'", "S >= 'ABC'", "S < 'b'", "S BETWEEN 'a' AND 'b'"}) {
      SCOPED_TRACE(query);
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(query, Column, TGIS_SqlPushDownEngine::Sqlite);
      std::set<int32_t> selected;
      for (const auto& r : db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql),
                                     push.Params).Rows)
        selected.insert(int32_t(r[0].Int));
      TGIS_SqlQuery q;
      q.Prepare(query);
      for (const auto& [rid, s] : rows) {
        auto field = [&](int32_t, const std::string&) -> TGIS_Variant { return s; };
        if (q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, rid)) {
          EXPECT_TRUE(selected.count(rid)) << "row " << rid << " lost: " << push.Sql;
        }
      }
    }
  }
}

}  // namespace
