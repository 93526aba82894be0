/*
 * Checks the conversions between numbers and text against fixed tables: which integer and
 * floating-point texts parse, and to what value; which are refused; and what the general float
 * form and the pattern-driven form print. Each refused text goes through every parser form shown.
 * The Try form must return false and leave its output as it was, the Def form must return the
 * default, and the throwing form must raise EConvertError. The last test moves LC_NUMERIC to a
 * decimal-comma locale, expects the same output, then sets it back to C.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "platform/NumText.h"

// Hex comes after $, x or 0x, with any sign before the prefix. Hex wraps into 32 bits, so
// $FFFFFFFF is -1, $80000000 is INT32_MIN, and -$FFFFFFFF negates -1 to give 1. Leading spaces are
// skipped.
TEST(NumText, StrToIntAcceptsWhatTheRuntimeAccepts) {
  const struct { const char* text; int32_t value; } cases[] = {
      {"0", 0}, {"123", 123}, {"   42", 42}, {"-17", -17}, {"+5", 5}, {"007", 7},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"$FF", 255}, {"$ff", 255}, {"x1A", 26}, {"X1a", 26}, {"0x10", 16}, {"0X10", 16},
      {"-$10", -16}, {" $7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"-$FFFFFFFF", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    EXPECT_EQ(StrToIntDef(c.text, 99), c.value) << c.text;
  }
}

TEST(NumText, StrToIntRefusesEverythingElse) {
  // "12 " and "\t1" show that only leading spaces are skipped. "2147483648" is one past INT32_MAX
  // and "$100000000" needs more than 32 bits, so both are refused, not wrapped.
  for (const char* text : {"", " ", "12 ", "1 2", "\t1", "- 1", "--1", "+-1", "-", "+", "$", "0x",
                           "x", "$G", "12a", "1.5", "1e3", "1,000", "2147483648", "-2147483649",
                           "99999999999999999999", "$100000000", "0x1FFFFFFFF", "\xd9\xa1"}) {
    // v starts at 5 so that a failing Try that wrote to it would show.
    int32_t v = 5;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    EXPECT_EQ(v, 5) << "untouched on failure: " << text;
    EXPECT_EQ(StrToIntDef(text, -3), -3) << text;
    EXPECT_THROW(StrToInt(text), EConvertError) << text;
  }
  // The message quotes the text as given, trailing space included.
  try {
    StrToInt("12 ");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12 ' is not a valid integer value");
  }
}

TEST(NumText, Int64AndIntToStr) {
  // The 64-bit parser follows the 32-bit rules: hex $FFFFFFFFFFFFFFFF wraps to -1, and one past
  // INT64_MAX throws.
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64(" 4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

// sep is the decimal separator. Underflow is accepted as 0 ("1e-999"), and the smallest denormal
// reads back exactly.
TEST(NumText, StrToFloatWithEitherSeparator) {
  const struct { const char* text; char sep; double value; } cases[] = {
      {"1.5", '.', 1.5}, {" -2.25 ", '.', -2.25}, {"1e3", '.', 1000}, {"1E-2", '.', 0.01},
      {".5", '.', 0.5}, {"5.", '.', 5}, {"+0", '.', 0}, {"1,5", ',', 1.5}, {"-0,125e1", ',', -1.25},
      {"0.1", '.', 0.1}, {"1.7976931348623157e308", '.', 1.7976931348623157e308},
      {"1e-999", '.', 0}, {"0.000000000000000000000000001e-400", '.', 0}, {"0e99999", '.', 0},
      {"123456789012345678901234567890", '.', 1.2345678901234568e29},
      {"4.9406564584124654e-324", '.', 4.9406564584124654e-324},
  };
  for (const auto& c : cases) {
    double v = -7;
    EXPECT_TRUE(TryStrToFloat(c.text, v, c.sep)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// Only the given separator is accepted, so "1,5" fails with '.' and "1.5" fails with ','. Overflow
// ("1e999", "2e308") and the words inf and nan are refused. A tab is refused even though spaces
// around " -2.25 " are accepted.
TEST(NumText, StrToFloatRefusesEverythingElse) {
  const struct { const char* text; char sep; } cases[] = {
      {"", '.'}, {" ", '.'}, {".", '.'}, {"-", '.'}, {"e5", '.'}, {"1e", '.'}, {"1e+", '.'},
      {"inf", '.'}, {"INF", '.'}, {"nan", '.'}, {"1,5", '.'}, {"1.5", ','}, {"1,000.5", '.'},
      {"1.000,5", ','}, {"0x10", '.'}, {"1e999", '.'}, {"2e308", '.'}, {"-1e400", '.'},
      {"1.5.", '.'}, {"1 5", '.'}, {"\t1", '.'}, {"1d5", '.'},
  };
  for (const auto& c : cases) {
    double v = -7;
    EXPECT_FALSE(TryStrToFloat(c.text, v, c.sep)) << c.text;
    EXPECT_EQ(v, -7) << c.text;
    EXPECT_THROW(StrToFloat(c.text, c.sep), EConvertError) << c.text;
  }
  try {
    StrToFloat("abc");
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
}

// The general form keeps 15 significant digits, so 1/3 gives 0.333333333333333 and
// 999999999999999.9 rounds up to 1E15. The exponent form is used from 1E15 upward and below 1E-4:
// 0.0001 prints plain, 0.00001 prints 1E-5.
TEST(NumText, FloatToStrGeneralForm) {
  const struct { double value; const char* text; } cases[] = {
      {0, "0"}, {-0.0, "0"}, {1, "1"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {0.1 + 0.2, "0.3"},
      {1 / 3.0, "0.333333333333333"}, {2 / 3.0, "0.666666666666667"}, {100, "100"},
      {1234567.125, "1234567.125"}, {std::log10(2500.0), "3.39794000867204"},
      {999999999999999, "999999999999999"}, {1e15, "1E15"}, {1.5e20, "1.5E20"},
      {123456789012345678.0, "1.23456789012346E17"}, {999999999999999.9, "1E15"},
      // 16 digits ending in 5: the runtime rounds half up, not to even.
      {1234567890123445.0, "1.23456789012345E15"},
      {0.0001, "0.0001"}, {0.00015, "0.00015"}, {0.00001, "1E-5"}, {5e-5, "5E-5"},
      {1.5e-7, "1.5E-7"}, {-1e-10, "-1E-10"}, {1e100, "1E100"}, {1e-300, "1E-300"},
      {1.7976931348623157e308, "1.79769313486232E308"}, {4.9406564584124654e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
  // The second argument replaces the decimal point, and it does so in the exponent form too.
  EXPECT_EQ(FloatToStr(1.5, ','), "1,5");
  EXPECT_EQ(FloatToStr(1.5e20, ','), "1,5E20");
  // What FloatToStr prints reads back to the same text.
  for (double v : {0.1, 1 / 3.0, 123.456, 1e-7, 6.02214076e23})
    EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(v))), FloatToStr(v));
}

// "0" rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Digits follow the stored
// double, so 2.675 gives 2.67. Sections split by ';' are positive, negative and zero; 0.04 rounds
// to 0.0 and takes the zero section. Quoted and unquoted letters pass through unchanged.
TEST(NumText, FormatFloatPatterns) {
  const struct { const char* format; double value; const char* text; } cases[] = {
      {"0", 2.5, "3"}, {"0", 3.5, "4"}, {"0", 0.5, "1"}, {"0", 1.5, "2"}, {"0", 0.49, "0"},
      {"0", -2.5, "-3"}, {"0", -0.4, "0"}, {"0", 0, "0"}, {"0", 245.0, "245"},
      {"0", 1536 / 1024.0, "2"}, {"0", 2560 / 1024.0, "3"}, {"0", 1023.6, "1024"},
      {"0", 0.49999999999999994, "0"}, {"0", 1e17, "100000000000000000"}, {"0", 1e18, "1E18"},
      {"0", 1e20, "1E20"},
      {"0.00", 1.005, "1.00"}, {"0.00", 2.675, "2.67"}, {"0.00", 0.125, "0.13"}, {"0.00", 0.05, "0.05"},
      {"0.00", -0.001, "0.00"}, {"0.00", 9.999, "10.00"}, {"0.0", 0.96, "1.0"},
      {"0.0", 0.95, "0.9"},  // the double is 0.9499999999999999555...
      {"0.##", 1.5, "1.5"}, {"0.##", 1, "1"}, {"0.0#", 1, "1.0"}, {"0.0#", 1.234, "1.23"},
      {"#.##", 0.5, ".5"}, {"#", 0, ""}, {"000", 7, "007"}, {"00.0", 3.14159, "03.1"},
      {"#,##0.00", 1234567.891, "1,234,567.89"}, {"#,##0", 999, "999"}, {"#,##0", -1000, "-1,000"},
      {"0.0;(0.0);zero", -1.25, "(1.3)"}, {"0.0;(0.0);zero", 0, "zero"}, {"0.0;(0.0);zero", 0.04, "zero"},
      {"0.0;(0.0)", 2, "2.0"}, {"0.0;;zero", -2, "-2.0"},
      {"\"$\"0.00", 3, "$3.00"}, {"0 'KB'", 12.3, "12 KB"}, {"0 KB", 12.7, "13 KB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;
  // The last two arguments are the decimal and thousands separators, swapped here from their usual
  // roles.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, ',', '.'), "1.234,50");
  EXPECT_EQ(FormatFloat("0", std::numeric_limits<double>::quiet_NaN()), "NAN");
  // An exponent in the pattern is rejected with std::invalid_argument, not formatted.
  EXPECT_THROW(FormatFloat("0.00E+00", 1), std::invalid_argument);
}

TEST(NumText, NoneOfItDependsOnTheCLocale) {
  // Qt sets the process locale from the environment; a decimal comma there
  // must change nothing.
  const char* set = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8");
  // Either locale is enough; if neither is installed, the test skips rather than passes.
  if (!set) set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!set) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FormatFloat("0.00", 1.5), "1.50");
  EXPECT_EQ(StrToFloat("2.25"), 2.25);
  EXPECT_THROW(StrToFloat("2,25"), EConvertError);
  // Restores C so that later tests in the same process start from the default.
  std::setlocale(LC_NUMERIC, "C");
}
