// The condition a layer hands its database ahead of its own evaluation
// never changes a walk: every query gives, on SQLite and on PostgreSQL,
// the rows the same query gives evaluated by the layer alone, over
// columns of types of the database's own, fields renamed in memory and
// long chains of conditions; a query too long to hand over never costs the
// layer its connection. A walk whose first page shows its condition keeps
// most rows goes on without it, with the same rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlFamily.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamily;
using test_support::SqlFamilyTest;

using SqlPushDownLayers = SqlFamilyTest;

constexpr int32_t kRows = 40;

// The uids a walk of the whole layer gives, or the walk's error.
std::string Walk(TGIS_LayerVector& l, const std::string& query) {
  try {
    std::set<int32_t> uids;
    for (l.MoveFirst(GisWholeWorld(), query, true); !l.Eof(); l.MoveNext()) uids.insert(l.Shape()->getUid());
    std::string out = std::to_string(uids.size()) + ":";
    for (int32_t u : uids) out += " " + std::to_string(u);
    return out;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// The same query evaluated by the layer alone: arithmetic is never handed
// to the database.
std::string WalkAlone(TGIS_LayerVector& l, const std::string& query) {
  return Walk(l, "(" + query + ") AND (1 + 1 = 2)");
}

std::string Chain(const std::string& op, int32_t n, const std::function<std::string(int32_t)>& term) {
  std::string q;
  for (int32_t i = 0; i < n; ++i) q += (i ? " " + op + " " : "") + term(i);
  return q;
}

// Layers of the family under test made from points at (i, i % 7).
class PointsLayer : public SqlPushDownLayers {
protected:
  // kvzls's table made anew from n such points named name: I the row's
  // number, then a text field for each of texts, of the value it gives
  // for the row. False where the set-up cannot make it.
  bool ImportPoints(const std::string& kvzls, const std::string& name, int32_t n,
                    const std::vector<std::pair<std::string, std::function<std::string(int32_t)>>>& texts) {
    TGIS_LayerVector source;
    source.Name = name;
    source.SupportedShapes = {gisShapeTypePoint};
    source.AddField("I", gisFieldTypeNumber, 9, 0);
    for (const auto& t : texts) source.AddField(t.first, gisFieldTypeString, 20, 0);
    for (int32_t i = 0; i < n; ++i) {
      TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
      s->Lock(gisLockInternal);
      s->AddPart();
      s->AddPoint({double(i), double(i % 7)});
      s->Unlock();
      source.SetField(s, "I", TGIS_Variant(i));
      for (const auto& t : texts) source.SetField(s, t.first, TGIS_Variant(t.second(i)));
    }
    auto target = Make(kvzls);
    if (!target) return false;
    target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    return true;
  }
};

class PushDownLayer : public PointsLayer {
protected:
  // A layer of kRows points: I the row's number, S and T texts, then
  // columns another program added: R single precision (a double on
  // SQLite), N exact decimals (one beyond a double's range on
  // PostgreSQL), J json and U uuid (texts on SQLite), DM numbers of a
  // declared type SQLite compares as texts (one text no number), W texts
  // without a declared width, and columns named GIS_AREA, GIS_SELECTED,
  // GIS_HIDDEN and GIS_LENGTH.
  std::unique_ptr<TGIS_LayerVector> Made() {
    const std::string kvzls = Kvzls(Table("P"));
    if (!ImportPoints(kvzls, "push", kRows,
                      {{"S", [](int32_t i) { return std::string(i % 3 ? "a" : "b") + std::to_string(i); }},
                       {"T", [](int32_t i) { return "t" + std::to_string(i % 4); }}}))
      return nullptr;
    const auto [table, key] = TableAndKey(kvzls);
    if (table.empty()) return nullptr;
    auto other = Other();
    const bool pg = GetParam().engine == SqlEngine::Postgres;
    const char* const columns[] = {pg ? "R REAL" : "R REAL", pg ? "N NUMERIC" : "N NUMERIC", pg ? "J JSON" : "J TEXT",
                                   pg ? "U UUID" : "U TEXT", "GIS_AREA REAL", "GIS_SELECTED INTEGER",
                                   "GIS_HIDDEN INTEGER", "GIS_LENGTH REAL", pg ? "DM NUMERIC" : "DM DECIMALTEXT", "W TEXT"};
    for (const char* c : columns) other->Execute("ALTER TABLE " + table + " ADD COLUMN " + c, {});
    if (pg)
      other->Execute("UPDATE " + table +
                         " SET R = (I % 5) * 0.1, N = CASE WHEN I = 7 THEN 1e400 ELSE I * 0.1 END,"
                         " J = json_build_object('k', I), U = md5(CAST(I AS text))::uuid,"
                         " DM = CASE I WHEN 3 THEN 9.5 WHEN 5 THEN NULL ELSE I END",
                     {});
    else
      // DM: a type the layer reads as numbers where SQLite compares texts
      other->Execute("UPDATE " + table +
                         " SET R = (I % 5) * 0.1, N = I * 0.1, J = '{\"k\":' || I || '}',"
                         " U = printf('%08d-0000-0000-0000-000000000000', I),"
                         " DM = CASE I WHEN 3 THEN '9.5' WHEN 5 THEN 'abc' WHEN 6 THEN '10' ELSE CAST(I AS TEXT) END",
                     {});
    // stored columns named as the layer's virtual fields, which the layer
    // evaluates itself
    other->Execute("UPDATE " + table + " SET GIS_AREA = I, GIS_SELECTED = 1, GIS_HIDDEN = 1, GIS_LENGTH = I + 1,"
                   " W = CASE WHEN I = 9 THEN NULL ELSE 'w' || CAST(I AS TEXT) END", {});
    return Open(kvzls);
  }
};

// Each query walks to the rows the layer alone accepts.
TEST_P(PushDownLayer, AQueryHandedOnGivesTheRowsOfTheLayerAlone) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  ASSERT_EQ(WalkAlone(*layer, "I >= 0"), Walk(*layer, ""));
  const char* const queries[] = {
      // single precision: 0.1 is read where the database holds 0.10000000149
      "R = 0.1", "R <= 0.1", "R < 0.2", "R >= 0.3", "R > 0.2", "R BETWEEN 0 AND 0.1", "R IN (0.1, 0.2)",
      "R <> 0.1", "NOT R = 0.1", "0.1 >= R",
      // exact decimals, one beyond a double
      "N > 2", "N < 2", "N = 0.1", "N <> 0.1", "N BETWEEN 1 AND 3", "N IN (0.1, 0.5)",
      // columns of types of the database's own, read as their texts
      "J LIKE '%1%'", "NOT J LIKE '%1%'", "J = '{\"k\" : 3}'", "J < '{\"k\" : 3}'", "U LIKE '0%'",
      "NOT U LIKE '0%'", "U = '00000003-0000-0000-0000-000000000000'", "U IN ('a', 'b')", "U > 'a'",
      "NOT U IN ('x')", "U LIKE 'c%' OR I = 3", "U LIKE '%' AND S LIKE 'a%'",
      // text columns around them
      "S LIKE 'a%'", "NOT S LIKE 'a1%'", "S = 'b3'", "S IN ('b3', 'a4')", "T < 't2'",
      // names the layer evaluates itself, whatever stored column bears them
      "GIS_AREA = 0", "GIS_AREA < 1", "gis_area <= 0 AND I > 3", "GIS_SELECTED = 0", "NOT GIS_SELECTED = 1",
      "GIS_HIDDEN = 0", "GIS_HIDDEN IN (0)", "GIS_LENGTH = 0", "GIS_LENGTH BETWEEN 0 AND 0.5",
      // numbers held as texts where SQLite compares texts
      "DM >= 9", "DM > 9.4", "DM < 10", "DM = 10", "DM BETWEEN 9 AND 20", "DM IN (9.5, 10)", "NOT DM >= 9",
      // texts without a declared width
      "W LIKE 'w1%'", "NOT W LIKE 'w1%'", "W = 'w3'", "W > 'w2'", "W <= 'W2'", "W IN ('w4', 'w5')",
      "W LIKE 'W%' AND NOT W LIKE '%9'", "S > 'a'", "S < 'b2'", "NOT S = 'a1'"};
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    const std::string alone = WalkAlone(*layer, q);
    ASSERT_EQ(std::string::npos, alone.find("error")) << alone;
    EXPECT_EQ(alone, Walk(*layer, q));
  }
}

// A field renamed in memory is read from the column it was found by; the
// query names it by that stored name as the layer's own evaluation does.
TEST_P(PushDownLayer, FieldsRenamedInMemoryAreAskedOfTheirOwnColumns) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  auto rename = [&](const char* from, const char* to) {
    const TGIS_FieldInfo* f = layer->FieldInfo(layer->FindField(from));
    ASSERT_NE(nullptr, f);
    layer->RenameField(from, to, f->Width, f->Decimal);
  };
  const char* const queries[] = {"S LIKE 'a%'", "T = 't1'", "I > 30", "N = 0.1", "R = 0.2", "U LIKE '0%'",
                                 "S2 LIKE 'a%'", "T LIKE 't1%' OR S = 'b3'"};
  auto check = [&](const char* step) {
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(step) + ": " + q);
      EXPECT_EQ(WalkAlone(*layer, q), Walk(*layer, q));
    }
  };
  rename("S", "S2");
  check("S as S2");
  // T and S2 swapped through a name of neither, I and N likewise.
  rename("T", "X");
  rename("S2", "T");
  rename("X", "S2");
  rename("I", "Y");
  rename("N", "I");
  rename("Y", "N");
  check("swapped");
}

// Long chains of ANDed and ORed conditions: written flat for the engine's
// parser, bounded in values, and handed over whole or in part or not at
// all; the walk gives the layer's rows, and the connection stays whole for
// the walks after.
TEST_P(PushDownLayer, LongChainsWalkAndLeaveTheConnectionWhole) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  const auto eq = [](int32_t i) { return "I = " + std::to_string(i); };
  const std::vector<std::string> queries = {
      Chain("OR", 90, eq),
      Chain("OR", 100, [](int32_t i) { return "S = 'v" + std::to_string(i) + "'"; }) + " OR S = 'a1'",
      Chain("AND", 120, [](int32_t i) { return "I <> " + std::to_string(i + 3); }),
      Chain("OR", 6000, eq),
      "S IN (" + Chain(",", 3800, [](int32_t i) { return "'a" + std::to_string(i) + "'"; }) + ")",
      "(" + Chain("OR", 30, eq) + ") AND (" + Chain("OR", 30, [](int32_t i) { return "T = 't" + std::to_string(i) + "'"; }) + ")",
      std::string(60, '(') + "I > 3" + std::string(60, ')') + " AND S LIKE 'a%'",
  };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q.substr(0, 60));
    EXPECT_EQ(WalkAlone(*layer, q), Walk(*layer, q));
  }
  // A chain of 20,000 terms, too long for the language to take in memory
  // here: every row has its term.
  EXPECT_EQ(Walk(*layer, ""), Walk(*layer, Chain("OR", 20000, eq)));
  EXPECT_EQ(WalkAlone(*layer, "I = 3"), Walk(*layer, "I = 3"));
  EXPECT_EQ(WalkAlone(*layer, "S LIKE 'a%'"), Walk(*layer, "S LIKE 'a%'"));
}

// Columns another user retypes while the layer is open, so that the
// database refuses the condition handed to it (PostgreSQL), or would
// compare it otherwise (SQLite): the walk goes on without it and gives the
// layer's rows. A walk whose own statement fails still
// reports its error.
TEST_P(PushDownLayer, AConditionTheDatabaseRefusesLeavesTheRowsToTheLayer) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  const auto [table, key] = TableAndKey(Kvzls(Table("P")));
  ASSERT_FALSE(table.empty());
  auto other = Other();
  if (GetParam().engine == SqlEngine::Postgres) {
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN I TYPE text USING CAST(I AS text)", {});
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN DM TYPE text USING CAST(DM AS text)", {});
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN T TYPE bytea USING convert_to(T, 'UTF8')", {});
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN W TYPE json USING to_json(W)", {});
  } else {
    // SQLite refuses nothing here: a number column made anew as text
    // compares its values as texts ('10' < '9'), without an error.
    for (const char* c : {"R", "N"}) {
      other->Execute("ALTER TABLE " + table + " DROP COLUMN " + std::string(c), {});
      other->Execute("ALTER TABLE " + table + " ADD COLUMN " + std::string(c) + " TEXT", {});
    }
    other->Execute("UPDATE " + table + " SET R = CAST(I AS TEXT), N = CAST(I * 0.5 AS TEXT)", {});
  }
  const char* const queries[] = {"I > 30", "I = 3", "I BETWEEN 2 AND 5", "I IN (1, 2)", "NOT I = 4",
                                 "DM >= 9", "DM < 2", "T LIKE 't1%'", "T = 't2'", "NOT T LIKE 't%'",
                                 "W LIKE '%w1%'", "NOT W LIKE '%w%'", "W > 'a'",
                                 "I > 30 AND S LIKE 'a%'", "S = 'b3' OR I = 4", "R >= 9", "R > 4.5",
                                 "N >= 9.5", "N < 2 OR R = 30"};
  for (int32_t pass = 0; pass < 2; ++pass)
    for (const char* q : queries) {
      SCOPED_TRACE(q);
      const std::string alone = WalkAlone(*layer, q);
      ASSERT_EQ(std::string::npos, alone.find("error")) << alone;
      EXPECT_EQ(alone, Walk(*layer, q));
    }
  // Walks that send nothing of their query still read.
  EXPECT_EQ(Walk(*layer, ""), WalkAlone(*layer, "S <> ''"));
  other->Execute("DROP TABLE " + table + (GetParam().engine == SqlEngine::Postgres ? " CASCADE" : ""), {});
  for (const char* q : {"I > 30", "S LIKE 'a%'", ""}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(0u, Walk(*layer, q).rfind("error: ", 0)) << Walk(*layer, q);
  }
}

// Features read through a view: a condition is compared as the view's
// columns compare, not as the table's beneath them (a number column the
// view gives as text, a column of an expression without a declared type).
TEST_P(PushDownLayer, ConditionsOnAViewAreComparedAsTheViewsColumns) {
  auto made = Made();
  ASSERT_TRUE(made);
  made.reset();
  const std::string kvzls = Kvzls(Table("P"));
  const auto [table, key] = TableAndKey(kvzls);
  ASSERT_FALSE(table.empty());
  const bool pg = GetParam().engine == SqlEngine::Postgres;
  auto other = Other();
  other->Execute("ALTER TABLE " + table + " ADD COLUMN DN INTEGER", {});
  other->Execute("ALTER TABLE " + table + " ADD COLUMN DE INTEGER", {});
  other->Execute("UPDATE " + table + " SET DN = I % 13, DE = I % 11", {});
  const cc::db::DbResult columns = other->Query(
      pg ? "SELECT column_name FROM information_schema.columns WHERE table_name = lower('" + table +
               "') ORDER BY ordinal_position"
         : "SELECT name FROM pragma_table_info('" + table + "')",
      {});
  std::string list;
  for (const auto& row : columns.Rows) {
    const std::string n = GisUpperCase(row[0].Text);
    list += list.empty() ? "" : ", ";
    if (n == "DN") list += "CAST(DN AS TEXT) AS DN";
    else if (n == "DE") list += pg ? "CAST(DE AS TEXT) AS DE" : "DE || '' AS DE";
    else list += row[0].Text;
  }
  other->Execute("CREATE VIEW " + table + "_V AS SELECT " + list + " FROM " + table, {});
  // named with its schema; a union whose first part gives the number, its
  // second the text (SQLite keeps each part's own affinity)
  std::vector<std::string> views = {table + "_V", (pg ? "public." : "main.") + table + "_V"};
  if (!pg) {
    other->Execute("CREATE VIEW " + table + "_U AS SELECT * FROM " + table + " WHERE I <= 20 UNION ALL SELECT " +
                       list + " FROM " + table + " WHERE I > 20",
                   {});
    views.push_back(table + "_U");
  }
  for (const std::string& view : views) {
    SCOPED_TRACE(view);
    auto layer = Open(Kvzls(Table("P"), "Features=" + view + "\n"));
    ASSERT_TRUE(layer);
    for (const char* q : {"DN >= 9", "DN < 10", "DN = 10", "DN IN (5, 10)", "DN BETWEEN 5 AND 10", "NOT DN = 5",
                          "DE >= 9", "DE < 2", "DE = 10", "I > 30 AND DN >= 9"}) {
      SCOPED_TRACE(q);
      const std::string alone = WalkAlone(*layer, q);
      ASSERT_EQ(std::string::npos, alone.find("error")) << alone;
      EXPECT_EQ(alone, Walk(*layer, q));
    }
  }
}

// The uids a walk of the layer gives within an extent.
std::string WalkIn(TGIS_LayerVector& l, const TGIS_Extent& extent, const std::string& query) {
  try {
    std::set<int32_t> uids;
    for (l.MoveFirst(extent, query, true); !l.Eof(); l.MoveNext()) uids.insert(l.Shape()->getUid());
    std::string out = std::to_string(uids.size()) + ":";
    for (int32_t u : uids) out += " " + std::to_string(u);
    return out;
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// The condition the layer's last walk sent its database.
std::string SentFilter(TGIS_LayerVector& l) {
  if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) return n->CursorFilter();
  if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) return o->CursorFilter();
  return "(not a layer of a family)";
}

class WeighedLayer : public PointsLayer {
protected:
  static constexpr int32_t kMany = 1000;
  static constexpr int32_t kPage = 60;
  // kMany points at (i, i % 7): I the row's number, S "s<i>", upper case
  // where i % 10 is 3, empty where i % 50 is 7, Null where i % 50 is 8;
  // read in pages of kPage rows.
  std::unique_ptr<TGIS_LayerVector> Made() {
    const std::string kvzls = Kvzls(Table("W"));
    if (!ImportPoints(kvzls, "weigh", kMany, {{"S", [](int32_t i) { return "s" + std::to_string(i); }}})) return nullptr;
    const auto [table, key] = TableAndKey(kvzls);
    if (table.empty()) return nullptr;
    auto other = Other();
    other->Execute("UPDATE " + table + " SET S = upper(S) WHERE I % 10 = 3", {});
    other->Execute("UPDATE " + table + " SET S = '' WHERE I % 50 = 7", {});
    other->Execute("UPDATE " + table + " SET S = NULL WHERE I % 50 = 8", {});
    auto layer = Open(kvzls);
    if (auto* f = dynamic_cast<TGIS_LayerSqlFamily*>(layer.get())) f->CursorPageSize = kPage;
    return layer;
  }
  static TGIS_LayerSqlFamily& Family(TGIS_LayerVector& l) { return dynamic_cast<TGIS_LayerSqlFamily&>(l); }
};

// A condition that keeps most of the rows after the first page is sent for
// that page alone; a selective one all the walk long. Where the first page
// would keep it, the rest is weighed on its own: a selective first page
// unlike the rest does not decide.
TEST_P(WeighedLayer, AConditionKeepingMostRowsIsSentForTheFirstPageOnly) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  const struct {
    const char* query;
    bool sent;  // all the walk long
    bool sentOnSqlite = sent;
  } cases[] = {
      {"S LIKE '%7'", true},              // a tenth
      {"I BETWEEN 300 AND 400", true},    // a run far from the first uid
      {"NOT S LIKE '%7'", false},         // nine tenths
      {"I >= 5", false},
      {"S LIKE 's%'", false},             // both cases
      // the first page a tenth, the rest most or all (weighed on
      // PostgreSQL; on SQLite the first page decides)
      {"I > 700 OR S LIKE '%1'", false, true},
      {"I > 400 OR S LIKE '%1'", false, true},
      // the first page all, the rest a tenth or a fifth: on PostgreSQL the
      // rest is weighed (the first page bounded by its uids) and keeps it;
      // on SQLite left after the first page (never slower than the layer
      // alone), the rest unweighed
      {"I < 60 OR S LIKE '%1'", true, false},
      {"I < 150 OR I > 900", true, false},
      // the first uids only: kept, the walk ending without reading the rest
      {"I < 100", true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const bool sent = GetParam().engine == SqlEngine::Sqlite ? k.sentOnSqlite : k.sent;
    const std::string alone = WalkAlone(*layer, k.query);
    EXPECT_EQ(alone, Walk(*layer, k.query));
    EXPECT_EQ(sent, !SentFilter(*layer).empty()) << SentFilter(*layer);
    EXPECT_EQ(!sent, Family(*layer).CursorQueryLeftToLayer());
  }
  // Within an extent the box stays with the database: only the query goes.
  const TGIS_Extent box = GisExtent(0, 0, 950, 5);
  const std::string all = WalkIn(*layer, box, "");
  ASSERT_NE(std::string::npos, all.find(':'));
  EXPECT_EQ(all, WalkIn(*layer, box, "I >= 0"));
  EXPECT_TRUE(Family(*layer).CursorQueryLeftToLayer());
  EXPECT_FALSE(SentFilter(*layer).empty());
  const std::string few = WalkIn(*layer, box, "(S LIKE '%7') AND (1 + 1 = 2)");
  EXPECT_EQ(few, WalkIn(*layer, box, "S LIKE '%7'"));
  EXPECT_FALSE(Family(*layer).CursorQueryLeftToLayer());
}

// PostgreSQL: a condition that keeps most rows costs the walk no more than
// the database's test of it on the rows of the first page: that page ranges
// over the uids the walk without it reads first (not over as many more as
// the condition rejects), and the rest is read as that walk reads it, by
// the same streams or pages from the same uid on.
TEST_P(WeighedLayer, AConditionLeftAfterTheFirstPageReadsTheRestAsTheWalkWithoutIt) {
  if (GetParam().engine != SqlEngine::Postgres) GTEST_SKIP() << "SQLite bounds its first page by its rows";
  auto layer = Made();
  ASSERT_TRUE(layer);
  TGIS_LayerSqlFamily& f = Family(*layer);
  // The share kept: of the first page's uids, of all.
  const char* const queries[] = {
      "NOT S LIKE '%7'",          // nine tenths, nine tenths
      "I >= 5",                   // nearly all
      "S LIKE 's%'",              // both cases: all but the empty and Null
      "I > 400 OR S LIKE '%1'",   // a tenth, then most (the rest weighed)
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    const std::string alone = WalkAlone(*layer, q);
    const int64_t streamed = f.CursorStreamedRows(), pages = f.CursorPagesRead();
    EXPECT_EQ(alone, Walk(*layer, q));
    EXPECT_TRUE(f.CursorQueryLeftToLayer());
    EXPECT_EQ(streamed, f.CursorStreamedRows());
    EXPECT_EQ(pages, f.CursorPagesRead());
  }
}

// Few, half and most rows: the same rows whether the condition goes all
// the walk long, for the first page alone, or as the first page decides;
// texts of both cases, empty and Null, under NOT too.
TEST_P(WeighedLayer, TheRowsAreTheSameWhetherTheConditionIsSentOrNot) {
  auto layer = Made();
  ASSERT_TRUE(layer);
  const char* const queries[] = {
      "S LIKE '%7'", "NOT S LIKE '%7'", "S LIKE '%0' OR S LIKE '%2' OR S LIKE '%4' OR S LIKE '%6' OR S LIKE '%8'",
      "S LIKE 's1%'", "NOT S LIKE 'S1%'", "S LIKE '%'", "NOT S LIKE '%'", "S LIKE ''", "NOT S LIKE ''",
      "S LIKE '%%'", "S LIKE '_'", "NOT S LIKE '__%'", "S = 'S13'", "NOT S = 's13'", "S = ''", "NOT S = ''",
      "S IN ('s4', 'S13', '')", "NOT S IN ('s4', 'S13')", "I < 500", "I >= 5", "NOT I = 7", "S = NULL",
      "S <> NULL", "S LIKE '%3' AND I > 100", "NOT (S LIKE '%3' OR S LIKE '%5')"};
  for (double share : {TGIS_LayerSqlFamily::kQueryKeptAtMost, 0.0, 1.0}) {
    Family(*layer).CursorQueryKeptAtMost = share;
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(q) + " at " + std::to_string(share));
      const std::string alone = WalkAlone(*layer, q);
      ASSERT_EQ(std::string::npos, alone.find("error")) << alone;
      EXPECT_EQ(alone, Walk(*layer, q));
    }
  }
}

// A dbExpress layer over the application's own PostgreSQL connection, in a
// transaction the application began: a condition the database refuses (a
// column another user retyped) is undone alone, so that the walk reads
// again without it, gives the layer's rows, and the application's work
// stands at its commit.
class ApplicationsTransaction : public PointsLayer {};

TEST_P(ApplicationsTransaction, ARefusedConditionLeavesTheApplicationsWorkStanding) {
  const std::string kvzls = Kvzls(Table("A"));
  ASSERT_TRUE(ImportPoints(kvzls, "app", kRows,
                           {{"S", [](int32_t i) { return std::string(i % 3 ? "a" : "b") + std::to_string(i); }}}));
  const auto [table, key] = TableAndKey(kvzls);
  ASSERT_FALSE(table.empty());
  auto other = Other();
  const std::string mine = table + "_own";
  other->Execute("CREATE TABLE " + mine + " (v integer)", {});
  cc::dbx::TSQLConnection own;
  OpenOwnConnection(own, kvzls);
  {
    auto layer = Make(kvzls);
    ASSERT_TRUE(layer);
    ASSERT_TRUE(SetExternalConnection(*layer, &own));
    layer->Open();
    // Pages of a few rows: each page of a condition sent goes under a
    // savepoint of its own.
    if (auto* f = dynamic_cast<TGIS_LayerSqlFamily*>(layer.get())) f->CursorPageSize = 4;
    const char* const kept[] = {"S LIKE 'b%'", "S LIKE 'a1%'"};
    const char* const refused[] = {"I > 30", "I BETWEEN 2 AND 5", "I > 10 AND S LIKE 'a%'", "NOT I = 4"};
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN I TYPE text USING CAST(I AS text)", {});
    std::vector<std::string> keptAlone;
    for (const char* q : kept) keptAlone.push_back(WalkAlone(*layer, q));
    std::vector<std::string> refusedAlone;
    for (const char* q : refused) {
      refusedAlone.push_back(WalkAlone(*layer, q));
      ASSERT_EQ(std::string::npos, refusedAlone.back().find("error")) << refusedAlone.back();
    }
    cc::dbx::TTransactionDesc d;
    own.StartTransaction(d);
    own.ExecuteDirect("INSERT INTO " + mine + " VALUES (1)");
    for (size_t i = 0; i < std::size(refused); ++i) {
      SCOPED_TRACE(refused[i]);
      EXPECT_EQ(refusedAlone[i], Walk(*layer, refused[i]));
    }
    // Conditions the database takes, over several pages.
    for (size_t i = 0; i < std::size(kept); ++i) {
      SCOPED_TRACE(kept[i]);
      EXPECT_EQ(keptAlone[i], Walk(*layer, kept[i]));
      EXPECT_FALSE(SentFilter(*layer).empty());
    }
    own.ExecuteDirect("INSERT INTO " + mine + " VALUES (2)");
    EXPECT_NO_THROW(own.Commit(d));
  }
  const cc::db::DbResult r = other->Query("SELECT COUNT(*) FROM " + mine, {});
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ(2, r.Rows[0][0].Int);
  own.Close();
}

// A page another session stops (pg_cancel_backend) is the walk's error
// whether or not the walk sent a condition with it: a stop is no refusal
// of the condition, so the page is not read again without it. The walk's
// statement is held behind another session's lock until it is stopped;
// the lock goes soon after, so a page read again would give rows. With
// lean pages (the simple-features family) the first statement held is the
// lean read's own, whose stop is likewise the walk's error, not a reason
// to read the page by its statement.
class PageStoppedElsewhere : public PointsLayer {};

TEST_P(PageStoppedElsewhere, IsTheWalksErrorWithOrWithoutACondition) {
  const std::string kvzls = Kvzls(Table("X"));
  ASSERT_TRUE(ImportPoints(kvzls, "stopped", kRows,
                           {{"S", [](int32_t i) { return std::string(i % 3 ? "a" : "b") + std::to_string(i); }}}));
  const auto [table, key] = TableAndKey(kvzls);
  ASSERT_FALSE(table.empty());
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  auto& family = dynamic_cast<TGIS_LayerSqlFamily&>(*layer);
  family.CursorPageSize = 4;
  family.CursorStreams = false;
  auto* ogis = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer.get());
  for (const bool lean : {false, true}) {
    if (lean && !ogis) continue;
    if (ogis) ogis->CursorLeanPages = lean;
    for (const char* query : {"", "S LIKE 'a%'"}) {
      SCOPED_TRACE(std::string(lean ? "lean pages, " : "") + "query \"" + query + "\"");
      const std::string rows = Walk(*layer, query);
      ASSERT_EQ(std::string::npos, rows.find("error")) << rows;
      EXPECT_EQ(*query != 0, !SentFilter(*layer).empty());
      auto holder = Other();
      auto stopper = Other();
      holder->Begin();
      holder->Execute("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE", {});
      std::string stopped;  // the statement stopped
      std::thread stop([&] {
        // The walk's statement waiting on the lock, stopped once; the lock
        // goes soon after, found or not.
        for (int i = 0; i < 200 && stopped.empty(); ++i) {
          const cc::db::DbResult r = stopper->Query(
              "SELECT query, pg_cancel_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
              "pid <> pg_backend_pid() AND datname = current_database() AND query ILIKE ?",
              {cc::db::DbText("%" + Folded(table) + "%")});
          if (!r.Rows.empty()) stopped = r.Rows[0].at(0).Text;
          else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder->Rollback();
      });
      const std::string walked = Walk(*layer, query);
      stop.join();
      ASSERT_FALSE(stopped.empty()) << "no statement of the walk waited on the lock: the case shows nothing";
      // Without lean pages, the page's own statement (its size bound).
      if (!lean) {
        EXPECT_NE(std::string::npos, GisUpperCase(stopped).find("LIMIT")) << stopped;
      }
      EXPECT_EQ(0u, walked.rfind("error: ", 0)) << walked;
      EXPECT_NE(std::string::npos, walked.find("another session")) << walked;
      EXPECT_EQ(rows, Walk(*layer, query));  // the layer reads on afterwards
    }
  }
}

std::vector<test_support::SqlSetup> PushingPostgresSetups() {
  std::vector<test_support::SqlSetup> out;
  for (const auto& s : test_support::AllSqlSetups())
    if (!s.dbx && s.family != SqlFamily::Warehouse && s.engine == SqlEngine::Postgres) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Families, PageStoppedElsewhere, testing::ValuesIn(PushingPostgresSetups()),
                         test_support::SqlSetupName);

std::vector<test_support::SqlSetup> PushingSetups() {
  std::vector<test_support::SqlSetup> out;
  for (const auto& s : test_support::AllSqlSetups())
    if (!s.dbx && s.family != SqlFamily::Warehouse) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Families, PushDownLayer, testing::ValuesIn(PushingSetups()), test_support::SqlSetupName);
INSTANTIATE_TEST_SUITE_P(Families, WeighedLayer, testing::ValuesIn(PushingSetups()), test_support::SqlSetupName);

std::vector<test_support::SqlSetup> ExternalPostgresSetups() {
  std::vector<test_support::SqlSetup> out;
  for (const auto& s : test_support::AllSqlSetups())
    if (s.dbx && s.engine == SqlEngine::Postgres && s.family != SqlFamily::Warehouse) out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Families, ApplicationsTransaction, testing::ValuesIn(ExternalPostgresSetups()),
                         test_support::SqlSetupName);

}  // namespace
