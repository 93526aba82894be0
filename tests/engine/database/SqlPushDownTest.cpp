// Attribute filters handed to the database: whatever the translation
// gives keeps every row the expression language itself accepts (checked
// row by row against the language's evaluator on SQLite), narrows where it
// can, and carries values as parameters only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/database/GisSqlPushDown.h"
#include "engine/database/GisSqlValues.h"
#include "platform/dataaccess/DbSession.h"

namespace {

using cc::db::DbValue;

struct Row {
  int32_t id;
  std::optional<double> a;
  std::optional<int64_t> b;
};

std::string ColumnOf(const std::string& n) {
  if (n == "A" || n == "a") return "T.A";
  if (n == "B" || n == "\xC3\xA4") return "T.B";  // a quoted name and a non-ASCII one
  if (n == "GIS_UID") return "T.ID";
  return {};  // S, a text field, and every other name
}

TEST(SqlPushDown, KeepsEveryRowTheLanguageAcceptsAndNarrowsWhereItCan) {
  const std::vector<Row> rows = {
      {1, 5.0, 1},          {2, 5.0 + 1e-13, 2},  {3, 5.0 - 1e-13, 3}, {4, 5.0000001, 2},
      {5, std::nullopt, 2}, {6, -3.0, std::nullopt}, {7, 1e300, 1},    {8, -1e300, 0},
      {9, 10.0, 2},         {10, 0.0, 1},         {11, 4.9, 7},       {12, 5.1, 1}};
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE T (ID INTEGER, A DOUBLE, B INTEGER, S VARCHAR(10))");
  for (const Row& r : rows)
    db->Execute("INSERT INTO T VALUES (?, ?, ?, 'x')",
                {cc::db::DbInt(r.id), r.a ? cc::db::DbFloat(*r.a) : DbValue{},
                 r.b ? cc::db::DbInt(*r.b) : DbValue{}});

  enum Kind { Exact, Wider, None };  // rows the SQL keeps: those accepted, more, or no SQL
  const struct {
    const char* query;
    Kind kind;
  } cases[] = {
      {"A = 5", Exact},
      {"5 = A", Exact},
      {"A <> 5", Wider},  // exact 5 only is left out; near 5 is the language's
      {"A > 5", Wider},
      {"A >= 5.05", Exact},
      {"A < -1", Exact},  // Null orders below everything: kept
      {"10 <= A", Exact},
      {"A > -3", Wider},
      {"A = NULL", Exact},
      {"A <> NULL", Exact},
      {"GIS_UID >= 11", Exact},
      {"B = 2 AND A < 6", Exact},
      // The language binds OR tighter than AND: B = 1 AND (A = 5 OR A = 10).
      {"B = 1 AND A = 5 OR A = 10", Exact},
      {"A = 10 OR A = 5 AND B = 1", Exact},  // (A = 10 OR A = 5) AND B = 1
      {"(A > 4) AND (S = 'x')", Wider},      // the text side is left to the layer
      {"A > 4 AND S LIKE 'x%'", Wider},
      {"A > 4 AND S = 'it''s'", Wider},
      {"\"B\" = 2 AND [\xC3\xA4] <> 7", Exact},
      {"A > 1 OR S = 'x'", None},
      {"NOT A = 5", None},
      {"A + 1 > 5", None},
      {"A - 1 > 5", None},
      {"A = 5 AND B", None},  // AND on a number is bitwise
      {"A IN (5, 10)", Wider},  // exact in the language, within the tolerance here
      {"A BETWEEN 1 AND 5", Wider},
      {"S LIKE 'x%'", None},
      {"A = 'x", None},
      {"A > 1E-5", None},  // does not compile in the language
      {"A 5", None},
      {"", None},
      {"A = 5 AND GIS_AREA > 0", Exact},  // a virtual field is left to the layer
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(k.query, ColumnOf);
    EXPECT_EQ(k.kind == None, push.Sql.empty()) << push.Sql;
    EXPECT_EQ(std::count(push.Sql.begin(), push.Sql.end(), '?'), std::ptrdiff_t(push.Params.size()));
    for (const char* digits : {"5", "10", "0", "3"})
      EXPECT_EQ(std::string::npos, push.Sql.find(digits)) << push.Sql;  // values are parameters
    std::set<int32_t> selected;
    const auto r = db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql), push.Params);
    for (const auto& v : r.Rows) selected.insert(int32_t(v[0].Int));
    std::set<int32_t> accepted;
    TGIS_SqlQuery q;
    bool compiles = true;
    try {
      q.Prepare(k.query);
    } catch (const EGIS_Exception&) {
      compiles = false;  // the layer accepts no row then
    }
    for (const Row& row : rows) {
      if (!compiles) break;
      auto field = [&](int32_t, const std::string& n) -> TGIS_Variant {
        const std::string c = ColumnOf(n);
        if (c == "T.A") return row.a ? TGIS_Variant(*row.a) : TGIS_Variant::Null();
        if (c == "T.B") return row.b ? TGIS_Variant(int32_t(*row.b)) : TGIS_Variant::Null();
        if (c == "T.ID") return TGIS_Variant(row.id);
        if (n == "S") return TGIS_Variant(std::string("x"));
        return TGIS_Variant(1.0);  // GIS_AREA
      };
      if (q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, row.id)) accepted.insert(row.id);
    }
    for (int32_t id : accepted) EXPECT_TRUE(selected.count(id)) << "row " << id << " lost";
    if (k.kind == Exact) {
      EXPECT_EQ(accepted, selected);
    }
    if (k.kind == Wider) {
      EXPECT_LT(selected.size(), rows.size());
    }
  }
}

// Hostile query texts give no SQL of their own: only the fixed column
// names and marks reach the statement.
TEST(SqlPushDown, HostileTextsNeverReachTheStatement) {
  for (const char* q : {"A = 1; DROP TABLE T", "A = 1 -- x", "A = 1 /* x */", "[A]]; DELETE FROM T] = 1",
                        "\"A\"\" OR 1=1 --\" = 1", "A = '1'' OR ''1''=''1'", "A\t= 1", "A = 1\n"}) {
    SCOPED_TRACE(q);
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(q, ColumnOf);
    for (const char* bad : {";", "--", "/*", "DROP", "DELETE", "'", "OR 1"})
      EXPECT_EQ(std::string::npos, push.Sql.find(bad)) << push.Sql;
  }
  // Deep nesting is given up on, not followed until the stack runs out.
  std::string deep(100000, '(');
  deep += "A = 1" + std::string(100000, ')');
  EXPECT_TRUE(GisSqlPushDownQuery(deep, ColumnOf).Sql.empty());
}

TGIS_SqlColumn TextColumnOf(const std::string& n) {
  if (n == "S" || n == "s") return {"T.S", true};
  if (n == "N") return {"T.N", false};
  return {};
}

// Texts, LIKE, IN, BETWEEN and NOT on SQLite, whose columns keep values of
// any kind: rows the language accepts are all kept, with quotes, wildcards,
// backslashes, several scripts, texts that look like numbers, numbers and
// blobs in the text column and Nulls; what cannot be decided is left to
// the layer.
TEST(SqlPushDown, TextsListsRangesAndNegationsOnSqlite) {
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(20), N DOUBLE)");
  const char* const inserts[] = {
      "(1, 'abc', 1)",         "(2, 'ABC', 2)",          "(3, 'aBc ', 3)",      "(4, 'it''s', 4)",
      "(5, '50%', 5)",         "(6, '50x', 5.0000000000001)", "(7, 'a_b', 7)",  "(8, 'axb', NULL)",
      "(9, 'back\\slash', 9)", "(10, 'Ärger', 10)",      "(11, 'ärger', 11)",   "(12, 'Ωmega', 12)",
      "(13, 'ωmega', 13)",     "(14, 'Жук', 14)",        "(15, 'жук', 15)",     "(16, '日本', 16)",
      "(17, '10', 17)",        "(18, 9, 18)",            "(19, 10.5, 19)",      "(20, x'616263', 20)",
      "(21, '', 21)",          "(22, NULL, 22)",         "(23, 'K', 23)",        "(24, 'zeta', 24)",
      "(25, 'Zeta', 25)",      "(26, 'a\\%', 26)",       "(27, '_', 27)"};
  for (const char* v : inserts) db->Execute(std::string("INSERT INTO T VALUES ") + v);
  std::vector<std::pair<int32_t, std::pair<TGIS_Variant, TGIS_Variant>>> rows;
  for (const auto& r : db->Query("SELECT ID, S, N FROM T ORDER BY ID", {}).Rows)
    rows.push_back({int32_t(r[0].Int), {GisSqlValues::ToVariant(r[1]), GisSqlValues::ToVariant(r[2])}});

  enum Kind { Narrows, None };
  const struct {
    std::string query;
    Kind kind;
  } cases[] = {
      {"S = 'abc'", Narrows},
      {"S = 'ABC '", Narrows},  // a blank at the end: CHAR(n) columns
      {"S = 'ÄRGER'", Narrows},
      {"S = 'ЖУК'", Narrows},
      {"S = 'it''s'", Narrows},
      {"S = '50%'", Narrows},
      {"S = 'a_b'", Narrows},
      {"S = 'back\\slash'", Narrows},
      {"S = '9'", Narrows},
      {"S = 'abc' OR N = 16", Narrows},
      {"S LIKE 'a%'", Narrows},
      {"S LIKE '%'", Narrows},
      {"S LIKE '_rger'", Narrows},
      {"S LIKE '50%'", Narrows},
      {"S LIKE 'a\\%'", Narrows},
      {"S LIKE '\\%'", Narrows},
      {"S LIKE 'ω%'", Narrows},
      {"S LIKE 'k'", Narrows},
      {"S LIKE '1%'", Narrows},
      {"S < 'b'", Narrows},
      {"S <= 'abc'", Narrows},
      {"S > 'zeta'", Narrows},
      {"S >= 'Zeta'", Narrows},
      {"S > '10'", Narrows},
      {"S IN ('abc', 'it''s', NULL)", Narrows},
      {"S IN ('ABC')", Narrows},
      {"N IN (1, 5, NULL)", Narrows},
      {"N IN (-1)", Narrows},
      {"N BETWEEN 2 AND 5", Narrows},
      {"N BETWEEN -1 AND 1", Narrows},
      {"(N BETWEEN 2 AND 5) OR S LIKE 'z%'", Narrows},
      {"S LIKE 'z%' AND (N BETWEEN 2 AND 30)", Narrows},
      {"NOT S = NULL", Narrows},        // exact: Null tests
      {"NOT (S <> NULL OR N = NULL)", Narrows},
      {"NOT NOT N = NULL", Narrows},
      {"S LIKE 'a%' AND NOT S = 'x'", Narrows},  // the NOT is left out, the AND keeps its other side
      {"NOT S LIKE 'a%'", Narrows},     // exact on texts; numbers and blobs kept
      {"NOT S = 'abc'", Narrows},
      {"NOT N = 5", None},              // within the tolerance: a superset
      {"NOT N IN (1, 2)", None},
      {"NOT (N BETWEEN 1 AND 2)", None},
      {"S <> 'abc'", None},             // nearly every row
      {"S > 'é'", None},                // the order beyond ASCII is the language's own
      {"S < 'a\x01'", None},
      {"S = 10", None},                 // converted by the language
      {"N IN ('5')", None},
      {"S IN ('x', 1)", None},
      {"N BETWEEN 'a' AND 5", None},
      {"N = 1 AND N BETWEEN 1 AND 5", None},  // (N = 1 AND N) BETWEEN 1 AND 5
      {"N BETWEEN 1 AND 5 OR N = 1", None},
      {"S LIKE N", None},
      {std::string("S = 'a\0b'", 10), None},  // a NUL is refused
      {"S = 'abc", None},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(k.query, TextColumnOf, TGIS_SqlPushDownEngine::Sqlite);
    EXPECT_EQ(k.kind == None, push.Sql.empty()) << push.Sql;
    EXPECT_EQ(std::count(push.Sql.begin(), push.Sql.end(), '?'), std::ptrdiff_t(push.Params.size())) << push.Sql;
    std::set<int32_t> selected;
    const auto r = db->Query("SELECT T.ID FROM T" + (push.Sql.empty() ? "" : " WHERE " + push.Sql), push.Params);
    for (const auto& v : r.Rows) selected.insert(int32_t(v[0].Int));
    std::set<int32_t> accepted;
    TGIS_SqlQuery q;
    try {
      q.Prepare(k.query);
    } catch (const EGIS_Exception&) {
      continue;  // the layer accepts no row
    }
    for (const auto& row : rows) {
      auto field = [&](int32_t, const std::string& n) -> TGIS_Variant {
        return n == "N" ? row.second.second : row.second.first;
      };
      if (q.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, row.first)) accepted.insert(row.first);
    }
    for (int32_t id : accepted) EXPECT_TRUE(selected.count(id)) << "row " << id << " lost: " << push.Sql;
    if (k.kind == Narrows) {
      EXPECT_LT(selected.size(), rows.size());
    }
  }
}

// PostgreSQL's columns hold texts only and its ILIKE in the "C" collation
// folds ASCII alone: LIKE, '=' and text lists of ASCII are exact there, so
// NOT over them is given to the database; texts beyond ASCII, blanks at
// the end and orders stay supersets, which are never negated. (The rows
// are checked on a server by the layer's tests.)
TEST(SqlPushDown, NegationOnPostgresOnlyOverExactParts) {
  const struct {
    const char* query;
    bool given;
  } cases[] = {
      {"NOT S LIKE 'a%'", true},      {"NOT S = 'abc'", true},       {"NOT S IN ('x', 'ä', NULL)", true},
      {"NOT (S LIKE 'a_' OR S = NULL)", true},
      {"NOT S LIKE 'ä%'", false},     {"NOT S = 'abc '", false},     {"NOT S > 'a'", false},
      {"NOT N = 5", false},           {"NOT (S LIKE 'a%' OR N = 1)", false},
      {"S <> 'abc'", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(k.query, TextColumnOf, TGIS_SqlPushDownEngine::Postgres);
    EXPECT_EQ(k.given, !push.Sql.empty()) << push.Sql;
    EXPECT_EQ(std::count(push.Sql.begin(), push.Sql.end(), '?'), std::ptrdiff_t(push.Params.size()));
  }
  // Other engines get no text conditions; numbers and Null tests they do.
  EXPECT_TRUE(GisSqlPushDownQuery("S LIKE 'a%'", TextColumnOf, TGIS_SqlPushDownEngine::Other).Sql.empty());
  EXPECT_FALSE(GisSqlPushDownQuery("NOT S = NULL", TextColumnOf, TGIS_SqlPushDownEngine::Other).Sql.empty());
}

// PostgreSQL: an ASCII pattern is one test of the text, ILIKE where it
// holds letters, LIKE where case cannot matter; only a pattern that could
// match the empty text adds a test of it.
TEST(SqlPushDown, PostgresTestsATextOncePerPattern) {
  const struct {
    const char* query;
    int32_t ilike, like;  // the operators the condition holds
  } cases[] = {
      {"S LIKE 'a%'", 1, 0},    {"NOT S LIKE 'feature 1%'", 1, 0}, {"S LIKE '%0'", 0, 1},
      {"S LIKE '_'", 0, 1},     {"S = 'Ab'", 1, 0},                {"S = '12'", 0, 1},
      {"S LIKE '%'", 0, 1},     {"S LIKE ''", 0, 2},
  };
  const auto count = [](const std::string& sql, const std::string& word) {
    int32_t n = 0;
    for (size_t at = sql.find(word); at != std::string::npos; at = sql.find(word, at + 1))
      if (at == 0 || sql[at - 1] == ' ') ++n;
    return n;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(k.query, TextColumnOf, TGIS_SqlPushDownEngine::Postgres);
    EXPECT_EQ(k.ilike, count(push.Sql, "ILIKE ")) << push.Sql;
    EXPECT_EQ(k.like, count(push.Sql, "LIKE ")) << push.Sql;
    EXPECT_EQ(std::count(push.Sql.begin(), push.Sql.end(), '?'), std::ptrdiff_t(push.Params.size()));
  }
}

// Hostile texts travel as parameters: quotes, comment marks and
// statement ends never reach the statement's text.
TEST(SqlPushDown, HostileTextValuesAreParameters) {
  for (const char* q : {"S = 'x'' OR 1=1 --'", "S LIKE '%''; DROP TABLE T; --'", "S IN ('a'', ''b', '/*')",
                        "S > 'a'' OR ''1''=''1'"}) {
    for (auto engine : {TGIS_SqlPushDownEngine::Sqlite, TGIS_SqlPushDownEngine::Postgres}) {
      SCOPED_TRACE(q);
      const TGIS_SqlPushDown push = GisSqlPushDownQuery(q, TextColumnOf, engine);
      EXPECT_FALSE(push.Sql.empty());
      for (const char* bad : {";", "--", "/*", "DROP", "OR 1", "'"})
        EXPECT_EQ(std::string::npos, push.Sql.find(bad)) << push.Sql;
    }
  }
}

std::string OrChain(int32_t n, const std::string& column) {
  std::string q;
  for (int32_t i = 0; i < n; ++i) q += (i ? " OR " : "") + column + " = " + std::to_string(i % 13);
  return q;
}

// Long chains of ORs and ANDs: a chain SQLite parses (its parser gives up
// on deep nesting) keeping every row the language accepts, and chains of
// any length translated without following them term by term down the
// stack, with values bounded well under what the engines take.
TEST(SqlPushDown, LongChainsStayFlatAndBounded) {
  auto db = cc::db::OpenSqliteSession(":memory:");
  db->Execute("CREATE TABLE T (ID INTEGER, A DOUBLE, B INTEGER, S VARCHAR(10))");
  for (int32_t i = 0; i < 30; ++i)
    db->Execute("INSERT INTO T VALUES (?, ?, ?, 'x')", {cc::db::DbInt(i), cc::db::DbFloat(i * 0.5), cc::db::DbInt(i)});
  // B of 0 to 12; A of 0 to 12 (rows 0, 2, ... 24); both (rows 0, 2, ... 12).
  const std::pair<std::string, size_t> chains[] = {
      {OrChain(90, "B"), 13},
      {OrChain(200, "A"), 13},
      {"A > 1.2 AND (" + OrChain(150, "B") + ")", 10},
      {"(" + OrChain(100, "B") + ") AND (" + OrChain(100, "A") + ")", 7}};
  for (const auto& [q, rows] : chains) {
    SCOPED_TRACE(q.substr(0, 40));
    for (auto engine : {TGIS_SqlPushDownEngine::Other, TGIS_SqlPushDownEngine::Sqlite}) {
      const TGIS_SqlPushDown push =
          GisSqlPushDownQuery(q, [](const std::string& n) { return TGIS_SqlColumn{ColumnOf(n), false}; }, engine);
      ASSERT_FALSE(push.Sql.empty());
      const auto r = db->Query("SELECT T.ID FROM T WHERE " + push.Sql, push.Params);
      EXPECT_EQ(rows, r.Rows.size());
    }
  }
  for (int32_t n : {2000, 30000}) {
    const TGIS_SqlPushDown push = GisSqlPushDownQuery(OrChain(n, "B"), ColumnOf);
    EXPECT_TRUE(push.Sql.empty()) << n;
    const TGIS_SqlPushDown both = GisSqlPushDownQuery("B > 3 AND (" + OrChain(n, "A") + ")", ColumnOf);
    EXPECT_EQ("T.B >= ?", both.Sql);  // the AND keeps its other side
    std::string ands;
    for (int32_t i = 0; i < n; ++i) ands += (i ? " AND " : "") + std::string("B <> ") + std::to_string(i);
    const TGIS_SqlPushDown part = GisSqlPushDownQuery(ands, ColumnOf);
    EXPECT_FALSE(part.Sql.empty());  // as many terms as the bounds take
    EXPECT_LT(part.Params.size(), 2000u);
  }
  std::string texts = "S IN (";
  for (int32_t i = 0; i < 3800; ++i) texts += (i ? ", '" : "'") + std::to_string(i) + "'";
  EXPECT_TRUE(GisSqlPushDownQuery(texts + ")", TextColumnOf, TGIS_SqlPushDownEngine::Postgres).Sql.empty());
}

// A single-precision column (PostgreSQL's real) holds 0.1 as
// 0.10000000149, which the layer reads as 0.1: the bounds given take it.
TEST(SqlPushDown, SinglePrecisionColumnsKeepWhatTheLayerReadsAsTheValue) {
  const auto real = [](const std::string& n) { return TGIS_SqlColumn{n == "R" ? "T.R" : "", false, true}; };
  const double single = double(0.1f);
  for (auto engine : {TGIS_SqlPushDownEngine::Postgres, TGIS_SqlPushDownEngine::Other}) {
    const TGIS_SqlPushDown eq = GisSqlPushDownQuery("R = 0.1", real, engine);
    ASSERT_EQ(2u, eq.Params.size()) << eq.Sql;
    EXPECT_LE(eq.Params[0].Float, single);
    EXPECT_GE(eq.Params[1].Float, single);
    const TGIS_SqlPushDown le = GisSqlPushDownQuery("R <= 0.1", real, engine);
    ASSERT_EQ(1u, le.Params.size()) << le.Sql;
    EXPECT_GE(le.Params[0].Float, single);
    const TGIS_SqlPushDown between = GisSqlPushDownQuery("R BETWEEN 0.1 AND 0.1", real, engine);
    ASSERT_EQ(2u, between.Params.size()) << between.Sql;
    EXPECT_LE(between.Params[0].Float, single);
    EXPECT_GE(between.Params[1].Float, single);
    // The single 0.10000000149 is read as 0.1, unequal to it in the language.
    EXPECT_TRUE(GisSqlPushDownQuery("R <> 0.10000000149011612", real, engine).Sql.empty());
  }
}

}  // namespace
