// The expression evaluator: its own precedence, coercions, tolerance and
// LIKE, checked case by case and against SQLite on random expressions.
#include "engine/core/GisSqlQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "engine/core/GisDefs.h"

namespace {

using V = TGIS_Variant;

// One record: named values, found without regard to case.
struct Row : TObject {
  // A value's position in this vector is the field index that getBindedField reads, so the names
  // list must be built in the same order for bindField's answers to point at the matching value.
  std::vector<std::pair<std::string, V>> values;
};

// The vector layer's side of the callbacks: bindField gives an index (or
// -1), getBindedField the value of that index on a record (Empty for -1).
struct Fields {
  // Searched linearly with GisSameText and the first match wins, so a duplicate name always
  // resolves to the lower index.
  std::vector<std::string> names;
  // Counts every call to bindField, whether it finds the name or not; FieldCallbacks reads it to
  // see how often the query binds names.
  int binds = 0;
  int32_t bindField(const std::string& name) {
    ++binds;
    for (size_t i = 0; i < names.size(); ++i)
      if (GisSameText(names[i], name)) return int32_t(i);
    return -1;
  }
  // Static, so it can be passed as a plain function pointer. It returns Empty when obj is not a
  // Row (dynamic_cast gives null) or the index is out of range; for example, the -1 that bindField
  // gives for an unknown name comes back as Empty.
  static V getBindedField(TObject* obj, int32_t index) {
    auto* row = dynamic_cast<Row*>(obj);
    if (!row || index < 0 || size_t(index) >= row->values.size()) return V();
    return row->values[size_t(index)].second;
  }
};

// Pairs one record with a field list built from that record's own names, so every name in the row
// binds to its own position. parse(text) and asBool prepare a fresh query for each text, while
// parse(TGIS_SqlQuery&) reuses a query that is already prepared.
struct Eval {
  Fields fields;
  Row row;
  // Names are pushed in row order, so fields.names[i] and row.values[i] always describe the same
  // field.
  explicit Eval(std::vector<std::pair<std::string, V>> vals) {
    row.values = std::move(vals);
    for (auto& v : row.values) fields.names.push_back(v.first);
  }
  // The lambda captures this, so the callback it returns is valid only while this Eval lives.
  TGIS_SqlFindFieldEvent binder() {
    return [this](const std::string& n) { return fields.bindField(n); };
  }
  // The first callback slot is the uid getter (FieldCallbacks passes byUid there) and gets nullptr
  // here. The row is the object handed to getBindedField. Exceptions from Parse reach the caller.
  V parse(TGIS_SqlQuery& q) { return q.Parse(nullptr, binder(), &Fields::getBindedField, &row); }
  // A Prepare rejection and an evaluation failure both propagate as exceptions from here.
  V parse(const std::string& text) {
    TGIS_SqlQuery q;
    q.Prepare(text);
    return parse(q);
  }
  // This is the non-throwing path: the tests rely on ParseAsBoolean returning def when preparation
  // or evaluation fails.
  bool asBool(const std::string& text, bool def = false) {
    TGIS_SqlQuery q;
    q.Prepare(text);
    return q.ParseAsBoolean(&row, &Fields::getBindedField, binder(), def);
  }
};

// ------------------------------------------------------------ cases

TEST(SqlQuery, CasesOfTheLanguage) {
  // Each case runs against a fresh Eval built from its own row. An empty row means the text uses
  // only constants and unknown names.
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, V>> row;
    V expected;
  };
  // Shorthands for the boolean variants, used both as field values and as expected results.
  const V T(true), F(false);
  // The expected values pin down exact variant types. For example, "N + 1" with an integer N must
  // give the double 3, and "NOT -1" must give the integer 0.
  const Case cases[] = {
      // OR binds tighter than AND.
      {"A AND B OR C", {{"A", F}, {"B", T}, {"C", T}}, F},
      {"A AND B OR C", {{"A", T}, {"B", F}, {"C", T}}, T},
      {"A OR B AND C", {{"A", T}, {"B", F}, {"C", F}}, F},
      // Unary minus binds looser than arithmetic.
      {"-2 - 3", {}, V(1.0)},
      {"- -2", {}, V(2.0)},
      {"+2", {}, V(2.0)},
      {"-A + B", {{"A", V(1.0)}, {"B", V(2.0)}}, V(-3.0)},
      {"2 * -3", {}, V(-6.0)},
      {"2 - -3", {}, V(5.0)},
      {"NOT NOT TRUE", {}, T},
      {"NOT A = 1", {{"A", V(int32_t(2))}}, T},
      {"A AND -B < 0", {{"A", T}, {"B", V(1.0)}}, T},
      {"NOT -1", {}, V(int32_t(0))},
      // "/" binds tighter than "*", "-" tighter than "+".
      {"8 / 4 * 2", {}, V(4.0)},
      {"1E300 * 1E300 / 1E300", {}, V(1e300)},
      {"1E308 + 1E308 - 1E308", {}, V(1e308)},
      {"10 - 4 - 3", {}, V(3.0)},
      // Tolerance in comparisons, exact equality in IN.
      {"X = 0.1 + 0.2", {{"X", V(0.3)}}, T},
      {"X IN (0.1 + 0.2)", {{"X", V(0.3)}}, F},
      {"X <> 0.1 + 0.2", {{"X", V(0.3)}}, F},
      {"X < 1", {{"X", V(1 - 1e-13)}}, F},
      {"X = 1E300", {{"X", V(1.0000000000001e300)}}, T},
      {"1E5 = 100000", {}, T},
      // Texts compare without regard to case.
      {"NAME = 'abc'", {{"NAME", V("ABC")}}, T},
      {"name < 'b'", {{"NAME", V("Alpha")}}, T},
      {"'Ä' = NAME", {{"NAME", V("ä")}}, T},
      {"NAME LIKE 'a_c%'", {{"NAME", V("ABCD")}}, T},
      {"NAME LIKE 'a_c%'", {{"NAME", V("ABD")}}, F},
      {"NAME LIKE '%'", {{"NAME", V("")}}, F},
      {"NAME LIKE '%'", {{"NAME", V::Null()}}, F},
      {"NAME LIKE '_'", {{"NAME", V("é")}}, T},
      {"NAME LIKE 'É%'", {{"NAME", V("école")}}, T},
      {"NAME LIKE '%b'", {{"NAME", V("abab")}}, T},
      {"NAME LIKE 'a%b%c'", {{"NAME", V("axxbyyc")}}, T},
      {"NAME LIKE 'a%b%c'", {{"NAME", V("axxcyyb")}}, F},
      {"V LIKE '1%'", {{"V", V(int32_t(123))}}, T},
      // BETWEEN: inclusive, exact, text bounds converted.
      {"V BETWEEN 1 AND 5", {{"V", V(1.0)}}, T},
      {"V BETWEEN 1 AND 5", {{"V", V(5.0)}}, T},
      {"V BETWEEN 1 AND 5", {{"V", V(5.5)}}, F},
      {"V BETWEEN '1' AND '5'", {{"V", V(int32_t(3))}}, T},
      {"V BETWEEN 'a' AND '5'", {{"V", V(int32_t(3))}}, F},
      {"V BETWEEN 1 AND 5 AND W = 2", {{"V", V(3.0)}, {"W", V(2.0)}}, T},
      // IN.
      {"X IN (1, 2, 3)", {{"X", V(int32_t(2))}}, T},
      {"X IN (1, 2, 3)", {{"X", V("2")}}, T},
      {"X IN (1, 2, 3)", {{"X", V(int32_t(4))}}, F},
      {"X IN ('2', 'x')", {{"X", V(int32_t(2))}}, T},
      {"X IN ('a', 'b')", {{"X", V("b")}}, T},
      {"X IN ('a', 'b')", {{"X", V("B")}}, F},
      {"X IN (1, -2)", {{"X", V(-2.0)}}, T},
      // Short-cuts and their limits.
      {"FALSE AND A = 1", {{"A", V(int32_t(1))}}, F},
      {"(A = 1) AND B = 2", {{"A", V(int32_t(2))}, {"B", V(int32_t(2))}}, F},
      {"(A = 1) OR B = 2", {{"A", V(int32_t(1))}, {"B", V(int32_t(3))}}, T},
      {"TRUE OR FALSE AND FALSE", {}, F},
      {"(A = 1) OR B = 2 AND FALSE", {{"A", V(int32_t(1))}, {"B", V(int32_t(2))}}, F},
      // Variants: Null, strings and numbers.
      {"NULL = NULL", {}, T},
      {"A = NULL", {{"A", V(int32_t(1))}}, F},
      {"A > NULL", {{"A", V(int32_t(1))}}, T},
      {"A = '7'", {{"A", V(int32_t(7))}}, T},
      {"A = 'x'", {{"A", V(int32_t(7))}}, F},
      {"'a' + 'b'", {}, V("ab")},
      {"'2' + 3", {}, V(5.0)},
      {"N + 1", {{"N", V(int32_t(2))}}, V(3.0)},
      {"D > '2020-01-01'", {{"D", V::Date(45000)}}, T},
      {"1 2", {}, V(2.0)},
      // Names: quoted, bracketed, case-blind, with the extra name characters.
      {"[my field] = 1", {{"MY FIELD", V(int32_t(1))}}, T},
      {"\"AND\" = 1", {{"and", V(int32_t(1))}}, T},
      {"a.b#c$d@e_f = 2", {{"A.B#C$D@E_F", V(int32_t(2))}}, T},
      {"[unclosed", {{"UNCLOSED", V(int32_t(5))}}, V(int32_t(5))},
      {"'it''s' = S", {{"S", V("IT'S")}}, T},
  };
  for (const auto& c : cases) {
    Eval e(c.row);
    V got;
    // An exception ends only the current case: ADD_FAILURE records it and continue moves on, so
    // one throwing text does not hide the results of the rest.
    try {
      got = e.parse(c.text);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << c.text << ": " << ex.what();
      continue;
    }
    // The type is checked separately from the text, so a result whose printed form matches but
    // whose variant type differs, such as an integer 3 where a double 3 is expected, still fails.
    EXPECT_EQ(got.VarType(), c.expected.VarType()) << c.text << " gave " << VarToStr(got);
    EXPECT_EQ(VarToStr(got), VarToStr(c.expected)) << c.text;
  }
}

TEST(SqlQuery, PrepareRejects) {
  // Each of these must be refused by Prepare itself, not later by evaluation: tabs, newlines, ';',
  // '?', '\\', '^', backticks, '>>', malformed or out-of-range numbers, a negative exponent and a
  // name starting with '_'.
  const char* bad[] = {"A = 1 ; B", "A =\t1", "X > 1E-5", "1.2.3", "A >> 1", "2E", "_A = 1",
                       "A ? 1", "A = 1 \\", "A ^ 2", "A\n= 1", "A = `b`", "A = 1e999"};
  for (const char* t : bad) {
    TGIS_SqlQuery q;
    try {
      // Reaching this line means Prepare accepted the text.
      q.Prepare(t);
      ADD_FAILURE() << t << " compiled";
    } catch (const EGIS_Exception& e) {
      // The message is the fixed prefix followed by the rejected text in double quotes; for "A ^
      // 2" it reads 0020 Wrong expression "A ^ 2".
      EXPECT_EQ(e.Message(), std::string("0020 Wrong expression \"") + t + "\"") << t;
      EXPECT_EQ(e.ErrorCode, 0);
      // The rejected text stays stored in the query after the throw.
      EXPECT_EQ(q.getText(), t);
      // Evaluation fails afterwards: the default comes back.
      Row r;
      // The binder is nullptr here. After a rejection, ParseAsBoolean returns the default true
      // without binding any field.
      EXPECT_TRUE(q.ParseAsBoolean(&r, &Fields::getBindedField, nullptr, true));
    }
  }
}

TEST(SqlQuery, EvaluationFailures) {
  // All of these pass Prepare but fail at evaluation: unbalanced parentheses, missing operands,
  // blank text, an incomplete BETWEEN, LIKE with a field as its pattern, division by zero
  // (including A / (A - A) with A = 2) and text times a number.
  const char* bad[] = {"(A = 1", "A = 1)", ")", "A =", "= 1", "", "   ", "A BETWEEN 1", "NOT",
                       "A LIKE B", "1 / 0", "A / (A - A)", "'abc' * 2", "1 + (2"};
  for (const char* t : bad) {
    Eval e({{"A", V(2.0)}, {"B", V("x")}, {"X", V(1.0)}});
    TGIS_SqlQuery q;
    // Prepare is not wrapped in a try, so a throw here would abort the test; these texts must
    // compile.
    q.Prepare(t);
    EXPECT_THROW(e.parse(q), EGIS_Exception) << t;
    // The non-throwing forms fall back to their defaults: true for the boolean and 7.5 for the
    // float.
    EXPECT_TRUE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), true)) << t;
    EXPECT_EQ(q.ParseAsFloat(&e.row, 7.5, &Fields::getBindedField, e.binder()), 7.5) << t;
    // A second evaluation of the same query fails again. The exception carries the source text as
    // ErrorDetail and error number 2.
    try {
      e.parse(q);
    } catch (const EGIS_Exception& ex) {
      EXPECT_EQ(ex.ErrorDetail, t);
      EXPECT_EQ(ex.ErrorNumber, 2);
    }
  }
}

TEST(SqlQuery, StackLimit) {
  // within lists 1..500 and over lists 1..600; X is 500, so X is in within.
  std::string within = "X IN (1", over = "X IN (1";
  for (int i = 2; i <= 500; ++i) within += ", " + std::to_string(i);
  for (int i = 2; i <= 600; ++i) over += ", " + std::to_string(i);
  within += ")";
  over += ")";
  Eval e({{"X", V(500.0)}});
  EXPECT_TRUE(e.asBool(within));
  // The over-long list fails to evaluate, so asBool returns whichever default it is given: true
  // with true and false with false.
  EXPECT_TRUE(e.asBool(over, true));
  EXPECT_FALSE(e.asBool(over, false));
  // Deep nesting: 600 pending "(" fail, 400 do not.
  auto nested = [](int n) { return std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')'); };
  // Four hundred nested parentheses evaluate to the inner 1.
  EXPECT_EQ(e.parse(nested(400)).AsDouble(), 1.0);
  TGIS_SqlQuery q;
  // Prepare accepts 600 levels of nesting; only evaluation throws.
  q.Prepare(nested(600));
  EXPECT_THROW(e.parse(q), EGIS_Exception);
}

TEST(SqlQuery, EmptyAndNullResults) {
  // A is Empty, B is Null and C is 2.0, so each kind of missing value can be tested against a real
  // one.
  Eval e({{"A", V()}, {"B", V::Null()}, {"C", V(2.0)}});
  TGIS_SqlQuery q;
  q.Prepare("C = 2 AND A = 1");
  // C = 2 is true and A = 1 with an Empty A is Empty, so the AND of the two yields Empty as the
  // whole result.
  EXPECT_TRUE(e.parse(q).IsEmpty());
  // An Empty result gives false even with the default true, and 0 instead of the default 9.
  EXPECT_FALSE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), true));
  EXPECT_EQ(q.ParseAsFloat(&e.row, 9, &Fields::getBindedField, e.binder()), 0);
  q.Prepare("B + 1");
  // Null carries through the addition, and a Null result makes both callers return their defaults.
  EXPECT_TRUE(e.parse(q).IsNull());
  EXPECT_TRUE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), true));
  EXPECT_EQ(q.ParseAsFloat(&e.row, 9, &Fields::getBindedField, e.binder()), 9);
  // An unknown field: the binder answers -1 and the getter Empty.
  q.Prepare("NOSUCH = 1 OR C = 2");
  // NOSUCH binds to -1 and the getter returns Empty. The result stays Empty even though C = 2 on
  // the other side of the OR is true.
  EXPECT_TRUE(e.parse(q).IsEmpty());
  q.Prepare("C * 2");
  // C * 2 = 4 is a real number, so it is returned instead of the default 9.
  EXPECT_EQ(q.ParseAsFloat(&e.row, 9, &Fields::getBindedField, e.binder()), 4);
  q.Prepare("'abc'");
  // With the text result 'abc', the two calls return their given defaults: true and 9.
  EXPECT_TRUE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), true));
  EXPECT_EQ(q.ParseAsFloat(&e.row, 9, &Fields::getBindedField, e.binder()), 9);
}

// The operand and operator stacks hold 510 entries each: one more fails the
// evaluation, on both paths.
TEST(SqlQuery, StackLimitIsExact) {
  auto list = [](int n) {  // X, the IN marker and n values
    std::string t = "X IN (1";
    for (int i = 2; i <= n; ++i) t += ", " + std::to_string(i);
    return t + ")";
  };
  // Builds "1 1 1 ..." with a trailing space: n operands and no operator between them.
  auto bare = [](int n) {  // n operands without an operator
    std::string t;
    for (int i = 0; i < n; ++i) t += "1 ";
    return t;
  };
  auto nested = [](int n) {  // the start and n "(" pending
    return std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')');
  };
  struct Case {
    std::string text;
    bool fits;
  };
  // Each limit is probed on both sides. With 510 entries per stack, list(508) needs X, the marker
  // and 508 values, 510 in all, and fits; list(509) needs 511. bare(510) fits and bare(511) does
  // not. nested(509) is the start plus 509 entries, 510, and fits.
  const Case cases[] = {{list(508), true},   {list(509), false},   {bare(510), true},
                        {bare(511), false},  {nested(509), true},  {nested(510), false}};
  // Both evaluation modes, the compiled program and the plain item walk, must hit exactly the same
  // limits.
  for (bool plain : {false, true}) {
    for (const auto& c : cases) {
      Eval e({{"X", V(1.0)}});
      TGIS_SqlQuery q;
      q.setPlainEvaluation(plain);
      q.Prepare(c.text);
      // Only the first 40 characters go into the failure message, since these texts run to
      // hundreds of characters.
      if (c.fits)
        EXPECT_NO_THROW(e.parse(q)) << c.text.substr(0, 40) << " plain " << plain;
      else
        EXPECT_THROW(e.parse(q), EGIS_Exception) << c.text.substr(0, 40) << " plain " << plain;
    }
  }
}

// Field indices are bound once per name and kept until RePrepare; names are
// matched without regard to case; a uid callback serves every field.
TEST(SqlQuery, FieldCallbacks) {
  Eval e({{"Pop", V(5.0)}, {"Name", V("Oslo")}});
  TGIS_SqlQuery q;
  // The query refers to two distinct fields three times: POP and pop name the same field, and
  // [name] the other.
  q.Prepare("POP > 1 AND pop < 10 AND [name] LIKE 'o%'");
  // Three evaluations leave binds at 2: each name is bound on the first run and its index reused
  // afterwards, and POP and pop share one binding.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder()));
  EXPECT_EQ(e.fields.binds, 2);
  // RePrepare drops the bindings, so the next evaluation binds both names again and the counter
  // reaches 4.
  q.RePrepare();
  EXPECT_TRUE(q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder()));
  EXPECT_EQ(e.fields.binds, 4);

  std::vector<std::pair<int32_t, std::string>> asked;
  // Records each request and answers with the uid itself as a double.
  auto byUid = [&](int32_t uid, const std::string& name) {
    asked.emplace_back(uid, name);
    return V(double(uid));
  };
  q.Prepare("GIS_UID * 2 + gis_uid");
  // With uid 21, GIS_UID * 2 + gis_uid = 42 + 21 = 63. Only one request is recorded, so the value
  // is fetched once for both spellings, under the upper-case name.
  EXPECT_EQ(q.Parse(byUid, nullptr, nullptr, nullptr, 21).AsDouble(), 63);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(21, std::string("GIS_UID")));

  // A failing callback is an evaluation failure.
  auto throwing = [](TObject*, int32_t) -> V { throw std::runtime_error("lost connection"); };
  // The getter's runtime_error surfaces from Parse as EGIS_Exception, while ParseAsBoolean absorbs
  // it and returns the default true.
  EXPECT_THROW(q.Parse(nullptr, e.binder(), throwing, &e.row), EGIS_Exception);
  EXPECT_TRUE(q.ParseAsBoolean(&e.row, throwing, e.binder(), true));
}

// LIKE beyond the positions a 32-bit state holds, and underscores in values.
TEST(SqlQuery, LikeLongPatternsAndUnderscores) {
  // Twenty-six letters, ten digits and four capitals: 40 characters.
  const std::string text40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  Eval e({{"S", V(text40)}, {"U", V("A_AB")}, {"L", V(std::string(200, 'x') + "end")}});
  EXPECT_TRUE(e.asBool("S LIKE '" + text40 + "'"));
  // "abc" plus the last 10 characters leaves 27 characters for the '%' to absorb.
  EXPECT_TRUE(e.asBool("S LIKE 'abc%" + text40.substr(30) + "'"));
  // A 39-character pattern without '%' cannot match the 40-character value.
  EXPECT_FALSE(e.asBool("S LIKE '" + text40.substr(0, 39) + "'"));
  // Forty underscores take exactly 40 characters; 41 need one more than the value has.
  EXPECT_TRUE(e.asBool("S LIKE '" + std::string(40, '_') + "'"));
  EXPECT_FALSE(e.asBool("S LIKE '" + std::string(41, '_') + "'"));
  // L is 200 'x' followed by "end". The 70 'x' prefix matches, '%' absorbs the middle, and "x_n_"
  // matches the tail "xend".
  EXPECT_TRUE(e.asBool("L LIKE '" + std::string(70, 'x') + "%" + "x_n_'"));
  // Only 200 'x' precede "end", so a 201-'x' prefix cannot match.
  EXPECT_FALSE(e.asBool("L LIKE '" + std::string(201, 'x') + "%'"));
  // An underscore in the value is an ordinary character.
  EXPECT_FALSE(e.asBool("U LIKE 'AB'"));
  EXPECT_TRUE(e.asBool("U LIKE 'A_AB'"));
  EXPECT_TRUE(e.asBool("U LIKE '%AB'"));
  // Matching ignores case, and each '_' takes one character, including the literal underscore in
  // the value.
  EXPECT_TRUE(e.asBool("U LIKE 'a__b'"));
}

// ------------------------------------------------------------ against SQLite

// Random typed expression trees, printed fully parenthesised for SQLite and
// with the fewest parentheses the evaluator's own precedence allows for us.
// Left out, because the two knowingly differ: Null and empty values,
// booleans as values, text-number coercion, '_' in values, division by
// zero, values near a tolerance tie (all numbers are small halves and the
// divisors powers of two, so every result is exact).
struct Node {
  // kind decides which fields are read. Col and Str use text, and Num uses num. Like uses text as
  // the column and strs[0] as the pattern. InNum uses kids[0] and nums, InStr uses text and strs,
  // and all the others use kids.
  enum Kind { Col, Num, Str, Neg, Bin, Cmp, Like, Not, AndOr, Between, InNum, InStr } kind;
  uint8_t op = 0;             // T_SqlOperator of Bin, Cmp, AndOr
  std::string text;           // column name, literal or pattern
  // Never negative on Num leaves, since num() stores fabs(half()) and divisors are positive; signs
  // come only from Neg nodes.
  double num = 0;
  std::vector<std::unique_ptr<Node>> kids;
  // The IN list of an InNum; entries may be negative and print with a leading '-'.
  std::vector<double> nums;
  std::vector<std::string> strs;
};
using P = std::unique_ptr<Node>;

// Words of mixed case. word() flips letters at random, while rows and IN lists use them as stored.
const char* kWords[] = {"Alpha", "beta", "GAMMA", "Delta", "eps1", "Zeta9", "etA", "theta",
                        "Iota", "kappa", "lam", "MU"};
const char* kNumCols[] = {"a", "b", "c"};
const char* kStrCols[] = {"name", "code"};

// Builds random trees from a seeded mt19937, so every run produces the same expressions. num()
// builds numeric subtrees, and boolean() builds conditions that use num() for their operands.
class Gen {
public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Returns a value from 0 to n-1.
  int pick(int n) { return int(rng_() % uint32_t(n)); }
  // pick(41) - 20 ranges from -20 to 20, so the result runs from -10.0 to 10.0 in steps of 0.5,
  // and every value is exact in binary.
  double half() { return (pick(41) - 20) / 2.0; }

  P leaf(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
  }
  P num(int depth) {
    // At depth 0 only a column or a literal is possible (r is 0 or 1). Deeper, r = 2 gives Neg and
    // r from 3 to 8 gives Bin, so binary operators are the most frequent.
    int r = depth <= 0 ? pick(2) : pick(9);
    if (r == 0) {
      auto n = leaf(Node::Col);
      n->text = kNumCols[pick(3)];
      return n;
    }
    if (r == 1) {
      auto n = leaf(Node::Num);
      n->num = std::fabs(half());
      return n;
    }
    if (r == 2) {
      auto n = leaf(Node::Neg);
      n->kids.push_back(num(depth - 1));
      return n;
    }
    auto n = leaf(Node::Bin);
    // ADD and SUB each appear twice, making them twice as likely as MUL or DIV.
    static const uint8_t ops[] = {opADD, opSUB, opMUL, opADD, opSUB, opDIV};
    n->op = ops[pick(6)];
    n->kids.push_back(num(depth - 1));
    if (n->op == opDIV) {
      auto d = leaf(Node::Num);
      // The divisor is 1, 2 or 4, times 1 or 2, so it is one of 1, 2, 4 and 8. It is always a
      // positive power of two, so halves divide exactly and never by zero.
      d->num = double(1 << pick(3)) * (pick(2) ? 1 : 2);
      n->kids.push_back(std::move(d));
    } else {
      n->kids.push_back(num(depth - 1));
    }
    return n;
  }
  std::string word() {
    std::string w = kWords[pick(12)];
    for (auto& ch : w)
      if (pick(3) == 0) ch = char(std::isupper(uint8_t(ch)) ? std::tolower(uint8_t(ch)) : std::toupper(uint8_t(ch)));
    return w;
  }
  P boolean(int depth) {
    // At depth 0 only kinds 0 to 3 occur: comparisons and LIKE. Deeper, 4 and 5 give NOT, 6
    // BETWEEN, 7 and 8 IN, and 9 to 11 AND or OR.
    int r = depth <= 0 ? pick(4) : pick(12);
    switch (r) {
      case 0:
      case 1: {
        auto n = leaf(Node::Cmp);
        static const uint8_t ops[] = {opEQ, opNE, opLT, opLE, opGT, opGE};
        n->op = ops[pick(6)];
        // Clamped at 0, where num() returns only a column or a literal.
        n->kids.push_back(num(std::max(0, depth - 1)));
        n->kids.push_back(num(std::max(0, depth - 1)));
        return n;
      }
      case 2: {
        auto n = leaf(Node::Cmp);
        static const uint8_t ops[] = {opEQ, opNE, opLT, opLE, opGT, opGE};
        n->op = ops[pick(6)];
        auto c = leaf(Node::Col);
        c->text = kStrCols[pick(2)];
        auto s = leaf(Node::Str);
        s->text = word();
        if (pick(2)) {
          n->kids.push_back(std::move(c));
          n->kids.push_back(std::move(s));
        } else {
          n->kids.push_back(std::move(s));
          n->kids.push_back(std::move(c));
        }
        return n;
      }
      case 3: {
        auto n = leaf(Node::Like);
        n->text = kStrCols[pick(2)];
        std::string w = word(), p;
        // For each character of the word: '_' one time in six, '%' one time in six, and one time
        // in six (past the first position) '%' while possibly skipping the next character.
        // Otherwise the character itself is kept, which also covers k = 2 at position 0.
        for (size_t i = 0; i < w.size(); ++i) {
          int k = pick(6);
          if (k == 0) p += '_';
          else if (k == 1) p += '%';
          else if (k == 2 && i > 0) { p += '%'; i += size_t(pick(2)); }
          else p += w[i];
        }
        // One time in three, the first half of the pattern is wrapped in '%' so that matches
        // inside the value are tried too.
        if (pick(3) == 0) p = "%" + p.substr(0, p.size() / 2) + "%";
        n->strs.push_back(p);
        return n;
      }
      case 4:
      case 5: {
        auto n = leaf(Node::Not);
        n->kids.push_back(boolean(depth - 1));
        return n;
      }
      case 6: {
        auto n = leaf(Node::Between);
        for (int i = 0; i < 3; ++i) n->kids.push_back(num(depth - 1));
        return n;
      }
      case 7: {
        auto n = leaf(Node::InNum);
        n->kids.push_back(num(depth - 1));
        // One to four values; values that are whole or half numbers.
        int cnt = 1 + pick(4);
        for (int i = 0; i < cnt; ++i) n->nums.push_back(half());
        return n;
      }
      case 8: {
        auto n = leaf(Node::InStr);
        n->text = kStrCols[pick(2)];
        // One to three words, taken as stored without word()'s case flips.
        int cnt = 1 + pick(3);
        for (int i = 0; i < cnt; ++i) n->strs.push_back(kWords[pick(12)]);
        return n;
      }
      default: {
        auto n = leaf(Node::AndOr);
        n->op = pick(2) ? opAND : opOR;
        n->kids.push_back(boolean(depth - 1));
        n->kids.push_back(boolean(depth - 1));
        return n;
      }
    }
  }

private:
  std::mt19937 rng_;
};

// Prints only the magnitude; callers add a '-' for negative IN values. The SQLite form gets ".0"
// on whole numbers so SQLite reads a REAL and '/' divides in floating point rather than as
// integers.
std::string numText(double v, bool sql) {
  std::string s = DotFloatToStr(std::fabs(v));
  if (sql && s.find('.') == std::string::npos) s += ".0";
  return s;
}
// Adds no escaping; every generated word and pattern is free of quotes.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Every compound node is printed fully parenthesised, so SQLite's own precedence never affects the
// meaning.
std::string toSql(const Node& n) {
  auto k = [&](size_t i) { return toSql(*n.kids[i]); };
  static const std::map<uint8_t, const char*> sym = {
      {opADD, "+"}, {opSUB, "-"}, {opMUL, "*"}, {opDIV, "/"}, {opEQ, "="}, {opNE, "<>"},
      {opLT, "<"},  {opLE, "<="}, {opGT, ">"},  {opGE, ">="}, {opAND, "AND"}, {opOR, "OR"}};
  switch (n.kind) {
    case Node::Col: return n.text;
    case Node::Num: return numText(n.num, true);
    case Node::Str: return quoted(n.text);
    // A negated literal prints as (-x), so SQLite never sees a bare negative number.
    case Node::Neg: return "(-" + k(0) + ")";
    case Node::Not: return "(NOT " + k(0) + ")";
    case Node::Bin:
    case Node::Cmp:
    case Node::AndOr: return "(" + k(0) + " " + sym.at(n.op) + " " + k(1) + ")";
    case Node::Like: return "(" + n.text + " LIKE " + quoted(n.strs[0]) + ")";
    case Node::Between: return "(" + k(0) + " BETWEEN " + k(1) + " AND " + k(2) + ")";
    case Node::InNum: {
      std::string s = "(" + k(0) + " IN (";
      for (size_t i = 0; i < n.nums.size(); ++i)
        s += (i ? ", " : "") + std::string(n.nums[i] < 0 ? "-" : "") + numText(n.nums[i], true);
      return s + "))";
    }
    case Node::InStr: {
      std::string s = "(" + n.text + " IN (";
      for (size_t i = 0; i < n.strs.size(); ++i) s += (i ? ", " : "") + quoted(n.strs[i]);
      return s + "))";
    }
  }
  return {};
}

// Own precedence of a node's outermost operator; 100 for atoms.
int precOf(const Node& n) {
  switch (n.kind) {
    case Node::Neg: return opUSUB;
    case Node::Not: return opNOT;
    case Node::Bin:
    case Node::Cmp:
    case Node::AndOr: return n.op;
    case Node::Like: return opLIKE;
    default: return 100;  // atoms, and BETWEEN and IN, which print closed
  }
}

// `follow` is the precedence of the operator printed right after this
// node's text (0 when none): a prefix operator takes every following
// operator that binds tighter than itself.
std::string toOwn(const Node& n, int follow, std::mt19937& rng) {
  // Same symbols as toSql except OR, spelled in lower case, which checks that keywords are read
  // without regard to case.
  static const std::map<uint8_t, const char*> sym = {
      {opADD, "+"}, {opSUB, "-"}, {opMUL, "*"}, {opDIV, "/"}, {opEQ, "="}, {opNE, "<>"},
      {opLT, "<"},  {opLE, "<="}, {opGT, ">"},  {opGE, ">="}, {opAND, "AND"}, {opOR, "or"}};
  // A child put in parentheses is printed with follow 0, since nothing outside the parentheses can
  // reach into it; otherwise it inherits f.
  auto paren = [&](const Node& c, bool need, int f) {
    return need ? "(" + toOwn(c, 0, rng) + ")" : toOwn(c, f, rng);
  };
  switch (n.kind) {
    case Node::Col: {
      std::string name = n.text;
      // Upper-casing and brackets are chosen by the separate style generator, so these choices
      // never change which trees gen produces.
      if (rng() % 3 == 0) name = GisUpperCase(name);
      if (rng() % 5 == 0) name = "[" + name + "]";
      return name;
    }
    // Literals print as bare magnitudes; the evaluator needs no ".0".
    case Node::Num: return numText(n.num, false);
    case Node::Str: return quoted(n.text);
    case Node::Neg:
    case Node::Not: {
      // The operator takes every following operator that binds tighter.
      const int p = precOf(n);
      const Node& c = *n.kids[0];
      // If the next operator binds tighter, the prefix operator would swallow it, so the whole
      // prefix expression is closed in parentheses. Since '-2 - 3' gives 1, a Neg followed by '-'
      // prints as "(- a) - b".
      const bool closed = follow > p;
      std::string s = std::string(n.kind == Node::Neg ? "- " : "NOT ") +
                      paren(c, precOf(c) < p, closed ? 0 : follow);
      return closed ? "(" + s + ")" : s;
    }
    case Node::Bin:
    case Node::Cmp:
    case Node::AndOr: {
      const int p = n.op;
      const Node& l = *n.kids[0];
      const Node& r = *n.kids[1];
      // The left child is followed by this node's operator, so p is its follow, and it gets
      // parentheses only when it binds looser.
      std::string ls = paren(l, precOf(l) < p, p);
      // A prefix operator on the right needs no parentheses for its left.
      const bool prefix = r.kind == Node::Neg || r.kind == Node::Not;
      // On the right, equal precedence also gets parentheses, so left-to-right grouping survives,
      // as in a - (b - c). The right child inherits follow because its text ends the node.
      std::string rs = paren(r, !prefix && precOf(r) <= p, follow);
      return ls + " " + sym.at(n.op) + " " + rs;
    }
    // The lower-case keyword checks again that keywords are read without regard to case; the
    // column prints bare.
    case Node::Like: return n.text + " like " + quoted(n.strs[0]);
    case Node::Between:
      // Always enclosed. The first operand is printed knowing BETWEEN comes next, and the second
      // knowing AND does, so neither absorbs the keyword.
      return "(" + toOwn(*n.kids[0], opBETWEEN, rng) + " BETWEEN " + toOwn(*n.kids[1], opAND, rng) +
             " AND " + toOwn(*n.kids[2], 0, rng) + ")";
    case Node::InNum: {
      const Node& x = *n.kids[0];
      // Any operand that is not an atom is put in parentheses before IN, so "(N + 1) IN (...)" is
      // always the form used.
      std::string s = paren(x, precOf(x) < 100, opIN) + " IN (";
      for (size_t i = 0; i < n.nums.size(); ++i)
        s += (i ? ", " : "") + std::string(n.nums[i] < 0 ? "-" : "") + numText(n.nums[i], false);
      return s + ")";
    }
    case Node::InStr: {
      std::string s = n.text + " in (";
      // No space after the commas, to vary the spelling against toSql.
      for (size_t i = 0; i < n.strs.size(); ++i) s += (i ? "," : "") + quoted(n.strs[i]);
      return s + ")";
    }
  }
  return {};
}

struct Db {
  sqlite3* db = nullptr;
  // The in-memory database lives exactly as long as this object.
  Db() { sqlite3_open(":memory:", &db); }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    // On any result other than SQLITE_OK, fails with SQLite's error text and the statement.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
  }
  // Row ids for which the condition holds; false when SQLite rejects it.
  bool select(const std::string& where, std::set<int>& ids) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT rowid FROM t WHERE " + where;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    while (sqlite3_step(st) == SQLITE_ROW) ids.insert(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    return true;
  }
};

TEST(SqlQuery, AgreesWithSqliteOnRandomExpressions) {
  // Fixed seeds make every run generate the same rows and expressions.
  Gen gen(20261212);
  std::mt19937 style(7);
  Db db;
  // NOCASE makes SQLite's text comparisons and IN ignore case like the evaluator; SQLite's LIKE
  // already ignores ASCII case.
  db.exec("CREATE TABLE t(a REAL, b REAL, c REAL, name TEXT COLLATE NOCASE, code TEXT COLLATE NOCASE)");
  const int kRows = 200;
  std::vector<Row> rows(kRows);
  Fields fields;
  fields.names = {"a", "b", "c", "name", "code"};
  for (int i = 0; i < kRows; ++i) {
    // a and b are halves between -10 and 10, and c is a whole number from -4 to 4; code also gets
    // a digit 0, 1 or 2 appended.
    double a = gen.half(), b = gen.half(), c = gen.pick(9) - 4;
    std::string name = kWords[gen.pick(12)], code = kWords[gen.pick(12)];
    code += std::to_string(gen.pick(3));
    rows[size_t(i)].values = {{"a", V(a)}, {"b", V(b)}, {"c", V(c)}, {"name", V(name)}, {"code", V(code)}};
    // Rowids are i + 1, matching the ids the evaluator's loop inserts into got.
    db.exec("INSERT INTO t(rowid, a, b, c, name, code) VALUES(" + std::to_string(i + 1) + ", " +
            DotFloatToStr(a) + ", " + DotFloatToStr(b) + ", " + DotFloatToStr(c) + ", '" + name +
            "', '" + code + "')");
  }
  auto binder = [&](const std::string& n) { return fields.bindField(n); };
  const int kExpressions = 1500;
  int nonTrivial = 0;
  for (int e = 0; e < kExpressions; ++e) {
    // Trees of depth 1 to 4.
    P tree = gen.boolean(1 + gen.pick(4));
    const std::string sql = toSql(*tree);
    const std::string own = toOwn(*tree, 0, style);
    std::set<int> want;
    // SQLite must accept every generated statement; the rowids it selects become want.
    ASSERT_TRUE(db.select(sql, want)) << sql;
    TGIS_SqlQuery q;
    ASSERT_NO_THROW(q.Prepare(own)) << own;
    std::set<int> got;
    for (int i = 0; i < kRows; ++i) {
      TGIS_Variant v;
      try {
        // A generated expression should always evaluate, so any failure ends the test with both
        // spellings.
        v = q.Parse(nullptr, binder, &Fields::getBindedField, &rows[size_t(i)]);
      } catch (const EGIS_Exception&) {
        FAIL() << "evaluation failed: " << own << "\nSQLite: " << sql;
      }
      if (v.AsBoolean()) got.insert(i + 1);
    }
    // Counts conditions that select some rows but not all of them.
    if (!want.empty() && int(want.size()) != kRows) ++nonTrivial;
    ASSERT_EQ(got, want) << "ours:   " << own << "\nSQLite: " << sql;
  }
  // The generator must produce selective conditions, not only all or none.
  EXPECT_GT(nonTrivial, kExpressions / 3);
}

}  // namespace

// ------------------------------------------------------------ compiled program against the item walk

// What one evaluation gave: the value (type and text) or a failure, and the
// boolean and float answers with two different defaults each.
struct Outcome {
  bool failed = false;
  TGIS_VariantType type = TGIS_VariantType::Empty;
  std::string text;
  bool b1 = false, b2 = false;
  double f1 = 0, f2 = 0;
  bool operator==(const Outcome& o) const {
    // NaN compares unequal to itself, so two NaN floats are treated as equal here.
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return failed == o.failed && type == o.type && text == o.text && b1 == o.b1 && b2 == o.b2 &&
           same(f1, o.f1) && same(f2, o.f2);
  }
};

std::string describe(const Outcome& o) {
  if (o.failed) return "failure";
  return "type " + std::to_string(int(o.type)) + " '" + o.text + "' bool " + std::to_string(o.b1) +
         std::to_string(o.b2) + " float " + DotFloatToStr(o.f1) + "/" + DotFloatToStr(o.f2);
}

// The four non-throwing calls run even after Parse fails, so failure handling and defaults are
// compared as well.
Outcome outcome(TGIS_SqlQuery& q, Eval& e) {
  Outcome o;
  try {
    V v = e.parse(q);
    o.type = v.VarType();
    o.text = VarToStr(v);
  } catch (const EGIS_Exception&) {
    o.failed = true;
  }
  // Two different defaults per kind distinguish an answer taken from the value from one that is
  // the default: the two agree only when the value decided the answer.
  o.b1 = q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), false);
  o.b2 = q.ParseAsBoolean(&e.row, &Fields::getBindedField, e.binder(), true);
  o.f1 = q.ParseAsFloat(&e.row, -11.5, &Fields::getBindedField, e.binder());
  o.f2 = q.ParseAsFloat(&e.row, 13.25, &Fields::getBindedField, e.binder());
  return o;
}

// Rows of every kind of value a field can answer, under the same names.
std::vector<std::vector<std::pair<std::string, V>>> mixedRows() {
  // Every row uses these seven names, in this order.
  const char* names[] = {"N", "M", "S", "T", "B", "D", "I"};
  // Across the rows each name takes numbers, texts, booleans, dates, Null, Empty, NaN and
  // currency, so coercions meet every type pairing.
  const std::vector<std::vector<V>> values = {
      {V(2.0), V(-0.5), V("Abc"), V("2"), V(true), V::Date(45000.25), V(int32_t(7))},
      {V(0.0), V(0.0), V(""), V("abc"), V(false), V::Date(2), V(int64_t(-3))},
      {V::Null(), V(1e300), V("a_b%c"), V("TRUE"), V::Null(), V::Null(), V::Null()},
      {V(std::nan("")), V(0.1 + 0.2), V("ÄÖü"), V("2020-01-01"), V(int32_t(1)), V("2020-01-01"),
       V::Currency(1.5)},
      {V(int32_t(2)), V("3.5"), V(int32_t(0)), V(-1.0), V("false"), V(45000.0), V(0.3)},
      {V(5.0), V(), V("x"), V("x"), V(true), V::Date(1), V(int32_t(2))},
  };
  std::vector<std::vector<std::pair<std::string, V>>> rows;
  for (const auto& r : values) {
    std::vector<std::pair<std::string, V>> row;
    for (size_t k = 0; k < r.size(); ++k) row.emplace_back(names[k], r[k]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Compares the two ways of evaluating one text on every mixed row.
void expectSameOnBothPaths(const std::string& text) {
  // fast uses the default compiled program; plain is switched to the item walk.
  TGIS_SqlQuery fast, plain;
  plain.setPlainEvaluation(true);
  bool fastOk = true, plainOk = true;
  try {
    fast.Prepare(text);
  } catch (const EGIS_Exception&) {
    fastOk = false;
  }
  try {
    plain.Prepare(text);
  } catch (const EGIS_Exception&) {
    plainOk = false;
  }
  // Both paths must accept or reject the same text at Prepare. When both reject it, the rows below
  // still compare the failure and the defaults.
  ASSERT_EQ(fastOk, plainOk) << text;
  for (auto& row : mixedRows()) {
    Eval e(row);
    const Outcome a = outcome(fast, e), b = outcome(plain, e);
    // The row is identified in the failure message by its N value.
    EXPECT_TRUE(a == b) << text << "\n  row N=" << VarToStr(row[0].second)
                        << "\n  program:   " << describe(a) << "\n  item walk: " << describe(b);
  }
}

TEST(SqlQuery, ProgramAgreesWithItemWalk) {
  const char* texts[] = {
      // Numbers, tolerance, Null, strings against numbers.
      "N > 1", "N = 2", "N <> M", "M = 0.1 + 0.2", "N >= M AND M < 1", "N = NULL", "NULL = NULL",
      "N > NULL", "T = 2", "T > 1", "2 = T", "S = 'abc'", "S < 'b'", "S = T", "'ÄÖÜ' = S", "I = 7",
      "I > 1.5", "I = N", "D > '2020-01-01'", "D = T", "D < 3", "B = TRUE", "B = 'true'", "B",
      "NOT B", "B AND N > 1", "B OR N > 1", "I AND 3", "I OR 8", "NOT I", "NOT NOT B",
      "N + 1", "N - M * 2", "N / M", "N / 2", "1 / 0", "N / 0", "'a' + S", "S + 1", "T + 1",
      "T * 2", "D + 1", "D - D", "I + 1", "I * I", "-N", "- -N", "-I", "-S", "-T", "-D", "+N",
      "-2 - 3", "2 * -3", "8 / 4 * 2", "1E300 * 1E300", "N * 1E308 * 10",
      // LIKE.
      "S LIKE 'a%'", "S LIKE '%'", "S LIKE 'a_b%'", "S LIKE '%b%'", "S LIKE 'ä%'", "N LIKE '2%'",
      "B LIKE 't%'", "D LIKE '%'", "T LIKE 'a%' OR S LIKE 'x'", "S LIKE T", "S LIKE 'a' + 'b'",
      "NOT S LIKE 'a%'", "S LIKE",
      // BETWEEN and IN.
      "N BETWEEN 1 AND 5", "N BETWEEN M AND 5", "T BETWEEN '1' AND '3'", "N BETWEEN 'a' AND 5",
      "S BETWEEN 'a' AND 'z'", "D BETWEEN '2019-01-01' AND '2021-01-01'", "N BETWEEN 1",
      "N BETWEEN 1 AND 5 AND I = 7", "I = 7 AND N BETWEEN 1 AND 5", "(N BETWEEN 1 AND 5) OR B",
      "N IN (1, 2, 3)", "T IN (1, 2)", "I IN ('7', 'x')", "S IN ('abc', 'Abc')", "N IN (M, 2)",
      "N IN ()", "N IN (NULL, 2)", "M IN (0.1 + 0.2)", "N IN (1, -2, 1 + 1)", "S IN ('x', 1)",
      "T IN (2, 'abc')", "B IN (TRUE)", "N + 1 IN (3)", "(N + 1) IN (3)", "IN (1)", "N IN 1",
      // Short-cuts, parentheses, failures.
      "FALSE AND N = 1", "(N = 2) OR 1 / 0", "(N = 2) AND 1 / 0", "TRUE OR FALSE AND FALSE",
      "FALSE AND (N = 1", "TRUE OR 1 / 0", "FALSE AND 1 / 0", "(B) OR N / 0", "B OR N / 0",
      "(N = 1", "N = 1)", ")", "(", "()", "N =", "= 1", "NOT", "1 2", "N M", "'x'", "NULL",
      "TRUE", "N", "(((N)))", "N ,", ", N", "1, 2", "(1, 2)", "N = (1, 2)", "S LIKE 'a%' 'b'",
      "A ~ 1", "", "   ",
      // Constants alone, worked out once when compiled.
      "2 IN (1, 2)", "'2' IN (1, 2)", "2 IN (1, 'x')", "NULL IN (NULL)", "0.5 IN (0.5, 7) AND N > 1",
      "1 BETWEEN 0 AND 2", "'b' BETWEEN 'a' AND 'c'", "-(2) = -2", "'a' LIKE 'A%'", "'' LIKE '%'",
      "NOT TRUE", "1 + 1 = 2 AND N = 2", "(1 + 2) * 3", "'1' + 2", "'a' + 'b' = 'AB'", "1 / (1 - 1)",
      "N > 1 OR 1 / 0", "NOT 5", "-NULL", "NULL + 1", "TRUE AND NULL", "NULL OR TRUE", "1 < 'x'",
  };
  for (const char* t : texts) expectSameOnBothPaths(t);
}

// Random token strings, most of them not well formed: the program must fail
// and short-cut exactly where the item walk does.
TEST(SqlQuery, ProgramAgreesWithItemWalkOnRandomTokens) {
  // "(" and ")" are listed twice so they are drawn more often; some entries are whole fragments
  // such as "IN (1, 2)".
  const char* tokens[] = {"N", "M", "S", "T", "B", "D", "I", "1", "0", "2.5", "'abc'", "'2'",
                          "NULL", "TRUE", "FALSE", "AND", "OR", "NOT", "=", "<>", "<", ">=", "+",
                          "-", "*", "/", "(", ")", "(", ")", ",", "IN", "BETWEEN", "LIKE",
                          "'a%'", "N", "1E3", "IN (1, 2)", "IN (N, 'abc')", "BETWEEN 1 AND",
                          "LIKE '%b%'", "2 IN (2)"};
  std::mt19937 rng(53);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // One to twelve tokens, joined by spaces.
    const int len = 1 + int(rng() % 12);
    for (int k = 0; k < len; ++k) text += std::string(k ? " " : "") + tokens[rng() % std::size(tokens)];
    expectSameOnBothPaths(text);
    // Stops after the first disagreement so it does not flood the output.
    if (::testing::Test::HasFailure()) break;
  }
}

// The stack limits hold on both paths.
TEST(SqlQuery, ProgramAgreesWithItemWalkAtStackLimits) {
  // Sizes run around the 510-entry stack limit on both sides.
  for (int n : {100, 508, 509, 510, 511, 600}) {
    std::string list = "N IN (1";
    for (int i = 2; i <= n; ++i) list += ", " + std::to_string(i);
    expectSameOnBothPaths(list + ")");
    expectSameOnBothPaths(std::string(size_t(n), '(') + "N" + std::string(size_t(n), ')'));
    std::string sum = "N";
    // A chain of n subtractions: N - N - N ...
    for (int i = 0; i < n; ++i) sum += " - N";
    expectSameOnBothPaths(sum);
    std::string neg = "NOT";
    // Stacks a prefix NOT over n "- N /" groups, so pending operators pile up, ending in the final
    // 2.
    for (int i = 0; i < n; ++i) neg += " - N /";
    expectSameOnBothPaths(neg + " 2");
  }
}
