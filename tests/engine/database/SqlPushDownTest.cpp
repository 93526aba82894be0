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

}  // namespace
