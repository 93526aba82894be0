// The engine's variant: conversions, comparisons and arithmetic.
#include <gtest/gtest.h>

#include "engine/core/GisDateText.h"
#include "engine/core/GisVariant.h"

namespace {

using V = TGIS_Variant;

// Each row fixes the text, number and boolean that one variant gives: a boolean True reads as -1
// and any nonzero number as true, the empty variant gives "", 0 and false, and a date is a day
// count, so 2.0 prints as 1900-01-01 and a fraction of .5 adds 12:00:00.
TEST(Variant, ConversionTable) {
  struct Case {
    V value;
    const char* text;
    double number;
    bool boolean;
  } cases[] = {
      {V(), "", 0, false},
      {V(true), "True", -1, true},
      {V(false), "False", 0, false},
      {V(int32_t(-42)), "-42", -42, true},
      {V(int64_t(9000000000)), "9000000000", 9e9, true},
      {V(0.1), "0.1", 0.1, true},
      {V(1e20), "1E20", 1e20, true},
      {V::Currency(12.3456), "12.3456", 12.3456, true},
      {V(" 2.5 "), " 2.5 ", 2.5, true},
      {V("true"), "true", -1, true},
      {V("FALSE"), "FALSE", 0, false},
      {V::Date(2.0), "1900-01-01", 2.0, true},
      {V::Date(45000.5), "2023-03-15 12:00:00", 45000.5, true},
  };
  // The row's text is streamed with the number and boolean checks so that a failing row can be
  // told apart from the others.
  for (const Case& c : cases) {
    EXPECT_EQ(VarToStr(c.value), c.text);
    EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.number) << c.text;
    EXPECT_EQ(c.value.AsBoolean(), c.boolean) << c.text;
  }
  // AsInteger rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4, so neither
  // truncation nor rounding half up would pass.
  EXPECT_EQ(V(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(V(3.5).AsInteger(), 4);
  EXPECT_EQ(V("17").AsInt64(), 17);
  EXPECT_EQ(V(true).AsInteger(), -1);
}

// A conversion that cannot hold raises EVariantError, while VarToStr of null and TryAsDouble
// report without an exception.
TEST(Variant, BadConversionsRaise) {
  EXPECT_THROW(V("abc").AsDouble(), EVariantError);
  EXPECT_THROW(V("1,5").AsDouble(), EVariantError);  // variants read '.' only
  EXPECT_THROW(V("maybe").AsBoolean(), EVariantError);
  // Null, unlike the empty variant V(), has no number or boolean at all.
  EXPECT_THROW(V::Null().AsDouble(), EVariantError);
  EXPECT_THROW(V::Null().AsBoolean(), EVariantError);
  // 1e30 lies beyond the int64 range, and 2^40 lies beyond the int32 range that AsInteger returns.
  EXPECT_THROW(V(1e30).AsInt64(), EVariantError);
  EXPECT_THROW(V(int64_t(1) << 40).AsInteger(), EVariantError);
  EXPECT_EQ(VarToStr(V::Null()), "");
  // d starts at 7 so that the call's failure is judged by its result alone.
  double d = 7;
  EXPECT_FALSE(V("x").TryAsDouble(d));
}

// Each row is also checked with its operands swapped, so swapping must negate the result. Null
// sorts below everything, even -1e300 and an empty text, while the empty variant equals both 0 and
// "". The int64 pair differs only past a double's 53-bit mantissa, so its result of 1 shows that
// two int64 values compare as integers.
TEST(Variant, Comparison) {
  struct Case {
    V a, b;
    int result;
  } cases[] = {
      {V::Null(), V::Null(), 0},
      {V::Null(), V(-1e300), -1},
      {V(""), V::Null(), 1},
      {V(), V(0), 0},
      {V(), V(""), 0},
      {V(1), V("1"), 0},
      {V(2), V("10"), -1},       // numbers when the text is one
      {V("2"), V("10"), 1},      // two texts compare as texts
      {V("abc"), V(5), 1},       // "abc" against "5"
      {V(true), V(-1), 0},
      {V(int64_t(9007199254740993)), V(int64_t(9007199254740992)), 1},
      {V(1.5), V(int32_t(1)), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VarCompare(c.a, c.b), c.result) << VarToStr(c.a) << " ? " << VarToStr(c.b);
    EXPECT_EQ(VarCompare(c.b, c.a), -c.result);
  }
  // operator== compares values across types, yet Null and the empty variant stay unequal.
  EXPECT_TRUE(V(1) == V(1.0));
  EXPECT_FALSE(V::Null() == V());
}

// Two texts concatenate, while a text against a number is read as a number. Integer results widen
// on overflow: 2147483647 + 1 becomes Int64 2147483648, and 2^62 × 4 = 2^64 no longer fits int64,
// so it becomes Double.
TEST(Variant, Arithmetic) {
  EXPECT_EQ(VarToStr(VarAdd(V("ab"), V("cd"))), "abcd");
  EXPECT_EQ(VarAdd(V("2"), V(3)).AsDouble(), 5);
  EXPECT_EQ(VarAdd(V(2), V(3)).VarType(), TGIS_VariantType::Integer);
  EXPECT_EQ(VarAdd(V(int32_t(2147483647)), V(1)).VarType(), TGIS_VariantType::Int64);
  EXPECT_EQ(VarAdd(V(int32_t(2147483647)), V(1)).AsInt64(), 2147483648LL);
  EXPECT_EQ(VarMul(V(int64_t(1) << 62), V(4)).VarType(), TGIS_VariantType::Double);
  EXPECT_EQ(VarDiv(V(7), V(2)).AsDouble(), 3.5);
  // True counts as -1 here, so 1.5 - (-1) = 2.5.
  EXPECT_EQ(VarSub(V(1.5), V(true)).AsDouble(), 2.5);
  // Null makes the whole result null, and a date minus a number stays a date.
  EXPECT_TRUE(VarAdd(V::Null(), V(1)).IsNull());
  EXPECT_EQ(VarSub(V::Date(10), V(2)).VarType(), TGIS_VariantType::Date);
  EXPECT_THROW(VarAdd(V("x"), V(1)), EVariantError);
  EXPECT_EQ(VarNeg(V(5)).AsInteger(), -5);
  EXPECT_EQ(VarNeg(V(-2.5)).AsDouble(), 2.5);
}

TEST(Variant, LogicalAndBitwise) {
  EXPECT_TRUE(VarAnd(V(true), V(true)).AsBoolean());
  EXPECT_FALSE(VarAnd(V(true), V("False")).AsBoolean());
  EXPECT_TRUE(VarOr(V(false), V(true)).AsBoolean());
  EXPECT_TRUE(VarXor(V(true), V(false)).AsBoolean());
  // Two integers combine bit by bit: 12 & 10 is 1100 & 1010 = 1000 = 8, 12 | 3 = 15, 6 ^ 3 = 5,
  // and NOT 0 sets all bits, giving -1.
  EXPECT_EQ(VarAnd(V(12), V(10)).AsInteger(), 8);
  EXPECT_EQ(VarOr(V(12), V(3)).AsInteger(), 15);
  EXPECT_EQ(VarXor(V(6), V(3)).AsInteger(), 5);
  EXPECT_EQ(VarNot(V(0)).AsInteger(), -1);
  EXPECT_EQ(VarNot(V(true)).VarType(), TGIS_VariantType::Boolean);
  EXPECT_FALSE(VarNot(V(true)).AsBoolean());
  // A boolean against an integer works on bits: True is -1.
  EXPECT_EQ(VarAnd(V(true), V(6)).AsInteger(), 6);
  // Null wins in a logical operation even when the other side is true.
  EXPECT_TRUE(VarOr(V::Null(), V(true)).IsNull());
}

}  // namespace

// A date-time keeps its milliseconds through its text, both ways; whole
// seconds are written as before, and a text that is no date-time is none.
TEST(Variant, DateTimesKeepTheirMillisecondsThroughText) {
  // Only three fraction digits are written, so .123456 comes back as .123. A "T" separator and a
  // two-digit fraction are accepted and written with a blank and three digits. A trailing dot,
  // stray letters or a zone suffix make the text refused.
  struct Case {
    const char* text;
    const char* written;  // "" when the text is refused
  } cases[] = {
      {"2024-02-29 13:45:30.250", "2024-02-29 13:45:30.250"},
      {"2024-02-29T13:45:30.25", "2024-02-29 13:45:30.250"},
      {"2024-02-29 13:45:30.001", "2024-02-29 13:45:30.001"},
      {"2024-02-29 13:45:30.999", "2024-02-29 13:45:30.999"},
      {"2024-02-29 13:45:30.123456", "2024-02-29 13:45:30.123"},
      {"2024-02-29 13:45:30", "2024-02-29 13:45:30"},
      {"2024-02-29 13:45", "2024-02-29 13:45:00"},
      {"2024-02-29", "2024-02-29"},
      {"2024-02-29 13:45:30.", ""},
      {"2024-02-29 13:45:30.2x", ""},
      {"2024-02-29 13:45:30Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double days = 0;
    // GisIsoStrToDateTime returns whether the text was read and leaves the day count in days.
    const bool read = GisIsoStrToDateTime(c.text, days);
    // A row expects a refusal exactly when its written text is empty, which its first character
    // tells.
    EXPECT_EQ(read, *c.written != '\0');
    if (read) {
      // The text goes back out through the variant's date form: a missing seconds part is written
      // as ":00", and a date alone is written without any time.
      EXPECT_EQ(VarToStr(TGIS_Variant::Date(days)), c.written);
    }
  }
}
