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

    // With the language's own LIKE as a function of the connection, every
    // LIKE goes, and '=' with a text of ASCII characters.
    const TGIS_SqlPushDownEngine withMatch = GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine::Sqlite, db.get());
    ASSERT_EQ(TGIS_SqlPushDownEngine::SqliteMatch, withMatch);
    const struct {
      const char* query;
      bool given;       // a condition goes to the database
      bool givenMatch;  // the same with the function
    } cases[] = {
        {"NOT S LIKE 'a%'", true, true},   {"NOT S LIKE '%B%'", true, true},    {"NOT S LIKE 'k'", true, true},
        {"NOT S LIKE '%'", true, true},    {"NOT S LIKE 'A\\%C'", true, true},  {"NOT S LIKE '%\\%'", true, true},
        {"NOT S LIKE 'I'", true, true},    {"NOT S = 'abc'", true, true},       {"NOT S = 'K'", true, true},
        {"NOT S = ''", true, true},        {"NOT S = 'a_b'", true, true},       {"NOT S = '50%'", true, true},
        {"NOT S = 'it''s'", true, true},   {"NOT S = 'I'", true, true},         {"NOT (S LIKE 'ab%')", true, true},
        {"S LIKE 'a%'", true, true},       {"S = 'abc'", true, true},           {"S = 'a_b'", true, true},
        {"NOT S = 'abc' AND N = 1", true, true},
        // Left to the layer without the function: '_' in a pattern, texts
        // beyond ASCII or with a blank at the end; with or without it, NOT
        // over a NOT or over an OR of such parts, and '=' with such texts.
        {"NOT S LIKE 'a_b'", false, true}, {"NOT S LIKE '_'", false, true},  // '_' counts an overlong form once
        {"NOT S LIKE '\xC3\xA4%'", false, true}, {"NOT S LIKE '%\xE2\x84\xAA'", false, true},
        {"NOT S LIKE '\xC5\xBF'", false, true},  {"NOT S LIKE '%c '", false, true},
        {"NOT S = 'abc '", false, false},  {"NOT S = '\xC3\x84RGER'", false, false},
        {"NOT NOT S LIKE 'a%'", false, false}, {"NOT (S LIKE 'a%' OR S = 'k')", false, false},
    };
    for (const TGIS_SqlPushDownEngine engine : {TGIS_SqlPushDownEngine::Sqlite, withMatch})
      for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (engine == withMatch ? " with the language's LIKE" : ""));
      const bool given = engine == withMatch ? c.givenMatch : c.given;
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(c.query, Column, engine);
      EXPECT_EQ(given, !push.Sql.empty()) << push.Sql;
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
        } else if (given) {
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
    const TGIS_SqlPushDownEngine withMatch = GisSqlPushDownEngineOn(TGIS_SqlPushDownEngine::Sqlite, db.get());
    ASSERT_EQ(TGIS_SqlPushDownEngine::SqliteMatch, withMatch);
    std::vector<std::pair<int32_t, TGIS_Variant>> rows;
    for (const auto& r : db->Query("SELECT ID, S FROM T ORDER BY ID", {}).Rows)
      rows.emplace_back(int32_t(r[0].Int), GisSqlValues::ToVariant(r[1]));
    for (const char* query :
         {"S LIKE '%'", "S LIKE 'a%'", "S LIKE '%c'", "S LIKE '%b%'", "S = 'a'", "S = ''", "S = 'abc'",
          "NOT S LIKE '%'", "NOT S LIKE 'a%'", "NOT S LIKE 'a'", "NOT S LIKE '%c'", "NOT S = 'a'",
          "NOT S = ''", "NOT S = 'abc'", "S IN ('abc', 'a')", "NOT S IN ('abc', 'a')", "S <> 'abc'",
          "S > 'a'", "S >= 'ABC'", "S < 'b'", "S BETWEEN 'a' AND 'b'"}) {
      for (const TGIS_SqlPushDownEngine engine : {TGIS_SqlPushDownEngine::Sqlite, withMatch}) {
      SCOPED_TRACE(std::string(query) + (engine == withMatch ? " with the language's LIKE" : ""));
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(query, Column, engine);
      // The language's LIKE decides every text here as the layer does
      // (blanks, collations and zero bytes make no difference to it).
      const bool exact = engine == withMatch && std::string(query).find("LIKE") != std::string::npos;
      EXPECT_TRUE(!exact || !push.Sql.empty());
      std::set<int32_t> selected;
      for (const auto& r : db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql),
                                     push.Params).Rows)
        selected.insert(int32_t(r[0].Int));
      TGIS_SqlQuery q;
      q.Prepare(query);
      for (const auto& [rid, s] : rows) {
        auto field = [&](int32_t, const std::string&) -> TGIS_Variant { return s; };
        const bool accepted = q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, rid);
        if (accepted) {
          EXPECT_TRUE(selected.count(rid)) << "row " << rid << " lost: " << push.Sql;
        }
        if (exact) {
          EXPECT_EQ(accepted, selected.count(rid) == 1) << "row " << rid << ": " << push.Sql;
        }
      }
      }
    }
  }
}

}  // namespace

namespace {

// Numbers compared in SQLite, whose number columns keep texts and blobs as
// they are given (the layer reads a text as the number it spells): no row
// the language accepts is lost, whatever the column's affinity or
// collation, and the database still narrows the rows.
TEST(SqlPushDownSqliteTexts, NumberColumnsHoldingTextsLoseNoRow) {
  for (const char* type : {"DOUBLE", "INTEGER", "NUMERIC", "BLOB", "", "DOUBLE COLLATE NOCASE", "REAL COLLATE RTRIM"}) {
    SCOPED_TRACE(std::string("N ") + type);
    auto db = cc::db::OpenSqliteSession(":memory:");
    db->Execute(std::string("CREATE TABLE T (ID INTEGER, N ") + type + ")");
    const char* const values[] = {"5",     "5.0",  "7",      "-2",   "1e300", "NULL",  "'5'",     "' 7'", "'abc'",
                                  "''",    "' '",  "'-2.5'", "'1e3'", "x'35'", "x''",  "'5 '",    "0",    "4.9999999",
                                  "'TRUE'", "'False'"};
    int32_t id = 0;
    for (const char* v : values)
      db->Execute("INSERT INTO T VALUES (" + std::to_string(++id) + ", " + v + ")");
    std::vector<std::pair<int32_t, TGIS_Variant>> rows;
    for (const auto& r : db->Query("SELECT ID, N FROM T ORDER BY ID", {}).Rows)
      rows.emplace_back(int32_t(r[0].Int), GisSqlValues::ToVariant(r[1]));
    for (const char* query : {"N = 5", "N <> 5", "N < 0", "N <= 5", "N > 6", "N >= 5", "N IN (5, 7)",
                              "N IN (NULL, -2)", "N BETWEEN 1 AND 6", "NOT N = NULL", "N = 5 OR N = 7"}) {
      SCOPED_TRACE(query);
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(query, Column, TGIS_SqlPushDownEngine::Sqlite);
      EXPECT_FALSE(push.Sql.empty());
      std::set<int32_t> selected;
      for (const auto& r : db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql),
                                     push.Params).Rows)
        selected.insert(int32_t(r[0].Int));
      EXPECT_LT(selected.size(), rows.size()) << push.Sql;
      TGIS_SqlQuery q;
      q.Prepare(query);
      for (const auto& [rid, n] : rows) {
        auto field = [&](int32_t, const std::string&) -> TGIS_Variant { return n; };
        if (q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, rid)) {
          EXPECT_TRUE(selected.count(rid)) << "row " << rid << " lost: " << push.Sql;
        }
      }
    }
  }
}

}  // namespace
