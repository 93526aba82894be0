// The engine exception, the bounded formatter, number text in both decimal
// separators, colours and latitude/longitude texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"

namespace {

// kPi and rad turn degrees into the radians that the latitude and longitude functions take and
// return; for example, rad(45.5) is about 0.7941.
constexpr double kPi = std::numbers::pi;
double rad(double deg) { return deg * kPi / 180; }

// Every test leaves the remembered separator as it found it.
class Helpers : public ::testing::Test {
protected:
  // DotStrToFloat can change the remembered separator as a side effect of reading. Saving it here
  // and restoring it in TearDown stops one test from starting under another test's separator.
  void SetUp() override { saved_ = GisDotStrSeparator(); }
  void TearDown() override { GisSetDotStrSeparator(saved_); }
  char saved_ = '.';
};

// ------------------------------------------------------------ exception

TEST_F(Helpers, ExceptionFormatsTemplateWithDetailAndCode) {
  // The constructor takes a template, a detail text and an integer code. The expected text shows
  // the detail filling the first placeholder.
  EGIS_Exception e(GIS_RS_ERR_COORIDINATE_INVALID, "abc", 5);
  EXPECT_STREQ(e.what(), "0217 Coordinate \"abc\" invalid");
  EXPECT_EQ(e.ErrorNumber, 21);  // the first three characters only
  EXPECT_EQ(e.ErrorDetail, "abc");
  EXPECT_EQ(e.ErrorCode, 5);

  // Here the detail fills the string placeholder and 13 fills the integer placeholder, in that
  // order.
  EGIS_Exception both(GIS_RS_ERR_FILEMAPPING, "/tmp/a b.tif", 13);
  EXPECT_EQ(both.Message(), "0030 Error during mapping file \"/tmp/a b.tif\" (code 13)");
  // ErrorNumber comes from the leading characters "003", which gives 3.
  EXPECT_EQ(both.ErrorNumber, 3);

  // A template with no placeholders drops the detail and the code. Its leading "000" gives 0.
  EGIS_Exception none(GIS_RS_ERR_UNIMPLEMENTED, "ignored", 0);
  EXPECT_EQ(none.Message(), "0001 Unimplemented feature");
  EXPECT_EQ(none.ErrorNumber, 0);

  // Literal texts that are not catalogue entries stay as they are.
  EGIS_Exception literal("Unsupported number of ordinates", "", 0);
  EXPECT_EQ(literal.Message(), "Unsupported number of ordinates");
  EXPECT_EQ(literal.ErrorNumber, 0);
  // An empty template, shorter than three characters, gives an empty message rather than an error.
  EGIS_Exception empty("", "", 0);
  EXPECT_EQ(empty.Message(), "");
}

// Each template here either has a placeholder that cannot take a string followed by an integer, or
// has a specifier or width the bounded formatter rejects. In every case Message falls back to the
// template text instead of throwing.
TEST_F(Helpers, TemplatesThatDoNotFitGiveTheRawTemplate) {
  // The detail comes first, so a lone integer placeholder does not fit.
  const char* raw[] = {"0001 only %d here",    "%",          "50%",       "%*d",
                       "%999999999s",          "%0:s%5:d",   "%n",        "%p",
                       "%s %d %s",             "%.99999999f", "%-*s",     "%z",
                       "%1:d %0:d"};
  for (const char* t : raw) {
    EGIS_Exception e(t, "detail", 7);
    EXPECT_EQ(e.Message(), t);
  }
  // A translation that breaks a placeholder is used unchanged.
  EGIS_Exception tr("0031 Erro ao ler \"%d\" (%s)", "x.tif", 2);
  EXPECT_EQ(tr.Message(), "0031 Erro ao ler \"%d\" (%s)");
  EXPECT_EQ(tr.ErrorNumber, 3);
}

TEST_F(Helpers, OutsideTextIsAppendedNeverFormatted) {
  // A system or parser message may contain '%': it is appended after the
  // template is formatted, never read as a template itself.
  const std::string sys = ", No such file %s%n%d %999999999s";
  // The fourth argument carries text that is only concatenated. Its specifiers are never matched
  // against arguments, so the expected message is the formatted template followed by sys byte for
  // byte.
  EGIS_Exception e(GIS_RS_ERR_FILEMAPPING, "/data/x.shp", 2, sys);
  EXPECT_EQ(e.Message(),
            "0030 Error during mapping file \"/data/x.shp\" (code 2)" + sys);
  EXPECT_EQ(e.ErrorNumber, 3);
  EXPECT_EQ(e.ErrorDetail, "/data/x.shp");
  // The code 12 fills the integer placeholder. The appended text follows at once, with no
  // separator added.
  EGIS_Exception x(GIS_RS_ERR_TXTFILESTRUCT, "a.gml", 12, "; mismatched tag %s");
  EXPECT_EQ(x.Message(), "0090 File structure error in file \"a.gml\" as line 12; mismatched tag %s");
}

TEST_F(Helpers, BoundedFormatter) {
  // Each row holds a template, arguments built implicitly from int, int64_t, double or a string
  // literal, and the exact expected text.
  struct Case {
    const char* tmpl;
    std::vector<TGIS_FormatArg> args;
    const char* out;
  } cases[] = {
      {"%.1d|%.2f|%5s|%-5s|%x", {7, 2.345, "ab", "cd", 255}, "7|2.35|   ab|cd   |FF"},
      {"%.3d %d", {-5, int64_t(-9000000000)}, "-005 -9000000000"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%g|%g", {0.5, 1e20}, "0.5|1E20"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*d|", {4, 42, 3, 7}, "  42|7  |"},
      {"%.2s", {"abcdef"}, "ab"},
      {"100%% %s", {"sure"}, "100% sure"},
      {"%u", {int32_t(-1)}, "4294967295"},
      {"%S %D", {"up", 3}, "up 3"},
      {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
      {"extra args ignored", {"x", 1}, "extra args ignored"},
  };
  // Some worked rows: "%.3d" of -5 pads to three digits, giving "-005". "%x" of 255 gives
  // uppercase "FF". "%n" adds thousands separators and two decimals. In "%1:s %0:s %s", the plain
  // %s takes the index after the last one used, so it prints "b". "%*d" takes its width 4 from the
  // argument list before 42. "%u" of int32 -1 gives 2^32-1.
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(GisTryFormat(c.tmpl, c.args, out)) << c.tmpl;
    EXPECT_EQ(out, c.out) << c.tmpl;
  }
  std::string out;
  // An integer given where %f expects a float makes GisTryFormat return false instead of throwing.
  EXPECT_FALSE(GisTryFormat("%f", std::vector<TGIS_FormatArg>{TGIS_FormatArg(1)}, out));
  // The reverse also fails: a double given where %d expects an integer.
  EXPECT_FALSE(GisTryFormat("%d", std::vector<TGIS_FormatArg>{TGIS_FormatArg(1.0)}, out));
  // Too few arguments fail too.
  EXPECT_FALSE(GisTryFormat("%s", std::vector<TGIS_FormatArg>{}, out));
  // GisFormat keeps the template unchanged when the arguments do not fit.
  EXPECT_EQ(GisFormat("%s and %s", {"one"}), "%s and %s");
}

// ------------------------------------------------------------ numbers

TEST_F(Helpers, DotStrToFloatSwitchesSeparatorOnce) {
  // Starting from '.', "1,5" cannot be read, so the reader retries with ',' and remembers it as
  // the new separator.
  GisSetDotStrSeparator('.');
  EXPECT_EQ(DotStrToFloat("1,5"), 1.5);
  EXPECT_EQ(GisDotStrSeparator(), ',');
  EXPECT_EQ(DotStrToFloat("2.5"), 2.5);  // one switch back
  EXPECT_EQ(GisDotStrSeparator(), '.');
  // Text that fails under both separators throws EConvertError.
  EXPECT_THROW(DotStrToFloat("abc"), EConvertError);
  EXPECT_EQ(GisDotStrSeparator(), ',');  // left switched
  EXPECT_EQ(DotStrToFloat("3,25"), 3.25);  // read at once now
  EXPECT_EQ(GisDotStrSeparator(), ',');
}

// Accepted forms include surrounding spaces and tabs, a leading sign, a missing integer or
// fraction part, and exponents. Underflow such as "1e-400" reads as 0, while overflow ("1e400") is
// rejected.
TEST_F(Helpers, DotStrToFloatAcceptsNumbersOnly) {
  struct Good {
    const char* text;
    double value;
  } good[] = {{"0", 0},           {" 12 ", 12},        {"-0.5", -0.5},     {"+3", 3},
              {".5", 0.5},        {"5.", 5},           {"1e3", 1000},      {"1E-3", 0.001},
              {"2,5e+2", 250},    {"\t7\t", 7},        {"1e-400", 0},      {"-0", -0.0},
              {"123456789012345678901234567890", 1.2345678901234568e29},
              {"-1,5E-2", -0.015}, {"3,14159265358979323846264338", 3.14159265358979323846}};
  for (const Good& g : good) {
    // The separator is reset per row because a comma row leaves ',' remembered.
    GisSetDotStrSeparator('.');
    EXPECT_EQ(DotStrToFloat(g.text), g.value) << g.text;
  }
  const char* bad[] = {"",    " ",    ".",     "abc",  "1,2,3", "1.2.3", "+ 1",  "1e",
                       "1e+", "inf", "nan",   "0x1p3", "1e400", "--1",   "1 2",  "12abc",
                       "1,000.5", "e5", "١٢"};
  for (const char* b : bad) {
    GisSetDotStrSeparator('.');
    // v is preset to 42 to show that a failed read leaves the output untouched.
    double v = 42;
    EXPECT_FALSE(DotTryStrToFloat(b, v)) << b;
    EXPECT_EQ(v, 42) << b;
    // The throwing form must reject exactly the same texts as DotTryStrToFloat.
    EXPECT_THROW(DotStrToFloat(b), EConvertError) << b;
  }
}

TEST_F(Helpers, DotFloatToStrIsTheGeneralFormWithDot) {
  // The general float-to-text form at 15 significant digits: fixed unless
  // more than 15 integer digits or below 1E-4.
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {1e-5, "1E-5"},
               {0.0001, "0.0001"},
               {0.000012345, "1.2345E-5"},
               {1e20, "1E20"},
               {123456789012345678.0, "1.23456789012346E17"},
               {1e15, "1E15"},
               {999999999999999.0, "999999999999999"},
               {1.5, "1.5"},
               {-2.25, "-2.25"},
               {100, "100"},
               {1234567.125, "1234567.125"},
               {1.0 / 3, "0.333333333333333"},
               {2.0 / 3, "0.666666666666667"},
               {-1e-7, "-1E-7"},
               {12345678901234.5, "12345678901234.5"},
               {0.0, "0"},
               {-0.0, "0"},
               {9.9999999999999999e14, "1E15"},
               {std::numeric_limits<double>::infinity(), "INF"},
               {-std::numeric_limits<double>::infinity(), "-INF"},
               {std::numeric_limits<double>::quiet_NaN(), "NAN"}};
  GisSetDotStrSeparator(',');  // the reading separator does not matter
  for (const Case& c : cases) EXPECT_EQ(DotFloatToStr(c.value), c.text) << c.value;
  // Round trip of the digits that are written.
  for (double v : {0.1, 123.456, -7.25e-3, 6.02214076e23}) {
    GisSetDotStrSeparator('.');
    // EXPECT_DOUBLE_EQ allows a few units of last-place difference, because at most 15 written
    // digits may not reproduce every double exactly.
    EXPECT_DOUBLE_EQ(DotStrToFloat(DotFloatToStr(v)), v);
  }
}

// ------------------------------------------------------------ colours

TEST_F(Helpers, ColoursAndSafeColour) {
  // Red goes in the low byte: (1,2,3) packs to 0x030201.
  EXPECT_EQ(RGBToColor(1, 2, 3), 0x030201u);
  // Only 0 is changed, to 65793, which is 0x010101 or RGB(1,1,1). Other values, including 65793
  // itself and pure red 0xFF, pass through.
  EXPECT_EQ(GisSafeColor(0), 65793u);
  EXPECT_EQ(GisSafeColor(65793), 65793u);
  EXPECT_EQ(GisSafeColor(0xFF), 0xFFu);

  // Hue, saturation and lightness as Python's colorsys gives them.
  struct Hsl {
    uint8_t r, g, b;
    double h, s, l;
  } hsl[] = {{255, 0, 0, 0.0, 1.0, 0.5},
             {0, 128, 255, 0.5830065359477125, 1.0, 0.5},
             {10, 200, 30, 0.3508771929824562, 0.9047619047619049, 0.4117647058823529},
             {128, 128, 128, 0.0, 0.0, 0.5019607843137255},
             {250, 240, 5, 0.1598639455782313, 0.9607843137254901, 0.5},
             {1, 2, 3, 0.5833333333333334, 0.5, 0.00784313725490196}};
  // Besides matching the expected values within 1e-12, each HSL triple must convert back to
  // exactly the starting colour.
  for (const Hsl& c : hsl) {
    double h, s, l;
    ColorToHSL(RGBToColor(c.r, c.g, c.b), h, s, l);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(l, c.l, 1e-12);
    EXPECT_EQ(HSLToColor(h, s, l), RGBToColor(c.r, c.g, c.b));
  }
  // These rows check HSL to RGB alone. For example, hue 0.5 at full saturation and lightness 0.5
  // gives (0,255,255). Lightness 1.7, above 1, still gives white.
  struct Back {
    double h, s, l;
    uint8_t r, g, b;
  } back[] = {{0.3, 0.5, 0.4, 71, 153, 51},
              {0.9, 0.25, 0.75, 207, 175, 194},
              {0.5, 1, 0.5, 0, 255, 255},
              {0.1, 0.6, 0.33, 135, 94, 34},
              {0.0, 0.0, 1.7, 255, 255, 255}};
  for (const Back& c : back) EXPECT_EQ(HSLToColor(c.h, c.s, c.l), RGBToColor(c.r, c.g, c.b));
}

// GradientColor takes the two end colours, the bounds and the value. A value below the lower bound
// acts as the lower bound, and one above the upper bound gives the end colour.
TEST_F(Helpers, GradientColourClampsAndInterpolates) {
  const uint32_t red = RGBToColor(255, 0, 0), blue = RGBToColor(0, 0, 255);
  EXPECT_EQ(GradientColor(red, blue, 0, 10, -5), GradientColor(red, blue, 0, 10, 0));
  EXPECT_EQ(GradientColor(red, blue, 0, 10, 0), red);
  EXPECT_EQ(GradientColor(red, blue, 0, 10, 99), blue);
  // Hue runs straight from 0 to 2/3: half way is hue 1/3, pure green.
  EXPECT_EQ(GradientColor(red, blue, 0, 10, 5), RGBToColor(0, 255, 0));
  // Equal bounds do not divide by zero.
  EXPECT_EQ(GradientColor(red, blue, 3, 3, 3), red);
}

// ------------------------------------------------------------ latitude, longitude

TEST_F(Helpers, LatitudeAndLongitudeTexts) {
  // Parts may be separated by a degree sign, an apostrophe, spaces or colons. The hemisphere
  // letter may come before or after, in either case, and S or W negate. "N 10 15 36" is 10 + 15/60
  // + 36/3600 = 10.26. Longitude "270E" maps to 270 - 360 = -90.
  struct Case {
    const char* text;
    bool latitude;
    double degrees;
  } cases[] = {{"45°30'00N", true, 45.5},   {"45.5S", true, -45.5},
               {"-45 30", true, -45.5},     {"45,5", true, 45.5},
               {"N 10 15 36", true, 10.26}, {"s12:30", true, -12.5},
               {"12°", true, 12},           {"  7  ", true, 7},
               {"270E", false, -90},        {"90W", false, -90},
               {"W 120 30", false, -120.5}, {"179 59 59.5", false, 179.99986111111111},
               {"45\xB0" "30N", true, 45.5}};  // degree sign of a 1252 file
  for (const Case& c : cases) {
    // Both functions return radians, which is why the expected degrees go through rad.
    double v = c.latitude ? GisStrToLatitude(c.text) : GisStrToLongitude(c.text);
    EXPECT_NEAR(v, rad(c.degrees), 1e-12) << c.text;
  }
  // The rejected forms include fractional degrees followed by minutes, minutes or seconds of 60 or
  // more, a letter of the wrong kind, latitude beyond 90, a sign together with a hemisphere
  // letter, negative minutes, four parts, and longitude beyond its range.
  struct Bad {
    const char* text;
    bool latitude;
  } bad[] = {{"45.5 30", true},  {"45 60", true},     {"45 30.5 10", true}, {"45E", true},
             {"91N", true},      {"", true},          {"N", true},          {"1 2 3 4", true},
             {"-45 30 S", true}, {"45 -1", true},     {"abc", true},        {"45 30 60", true},
             {"370E", false},    {"45N", false},      {"270W", false},      {"1e400", true},
             {"nan", false},     {"::::", false}};
  // Every rejection must be an EGIS_Exception carrying ErrorNumber 21, as the coordinate template
  // gives in the first test, and the whole input as its detail.
  for (const Bad& b : bad) {
    try {
      if (b.latitude)
        GisStrToLatitude(b.text);
      else
        GisStrToLongitude(b.text);
      // This is reached only when the text was accepted without a throw.
      ADD_FAILURE() << "accepted " << b.text;
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.ErrorNumber, 21) << b.text;
      EXPECT_EQ(e.ErrorDetail, b.text);
    }
  }
  // Very long input is cut, never read past.
  std::string longText(5000, '1');
  // 5000 digits form no valid coordinate, so reading must end in the exception.
  EXPECT_THROW(GisStrToLatitude(longText), EGIS_Exception);
}

TEST_F(Helpers, LatitudeLongitudeToText) {
  // The second argument chooses the spaced or the compact form. The sign becomes a hemisphere
  // letter, and seconds keep two decimals.
  EXPECT_EQ(GisLatitudeToStr(rad(-0.5), true), "0\xC2\xB0 30' 0.00\" S");
  EXPECT_EQ(GisLatitudeToStr(rad(-0.5), false), "0\xC2\xB0" "30'0.00\"S");
  EXPECT_EQ(GisLongitudeToStr(rad(12.5125)), "12\xC2\xB0 30' 45.00\" E");
  EXPECT_EQ(GisLongitudeToStr(rad(-120.25)), "120\xC2\xB0 15' 0.00\" W");
  // A longitude of 270 degrees is written as 90 W.
  EXPECT_EQ(GisLongitudeToStr(rad(270)), "90\xC2\xB0 0' 0.00\" W");
  // Rounding just below a whole degree carries instead of showing 60'.
  EXPECT_EQ(GisLatitudeToStr(rad(10.9999999)), "11\xC2\xB0 0' 0.00\" N");
  // 10.99999999999 rounds up to a whole degree in the same way.
  EXPECT_EQ(GisLatitudeToStr(rad(10.99999999999)), "11\xC2\xB0 0' 0.00\" N");
  // Values beyond 90 degrees of latitude, or 360 of longitude, throw.
  EXPECT_THROW(GisLatitudeToStr(rad(91)), EGIS_Exception);
  EXPECT_THROW(GisLongitudeToStr(rad(361)), EGIS_Exception);
}

TEST_F(Helpers, EncodeAndDecode) {
  // The last argument is a sign. A negative degree value with sign 1 still gives a negative
  // result.
  EXPECT_NEAR(GisEncodeLatitude(45, 30, 0, 0), rad(45.5), 1e-15);
  EXPECT_NEAR(GisEncodeLatitude(-45, 30, 0, 1), rad(-45.5), 1e-15);
  EXPECT_NEAR(GisEncodeLongitude(270, 0, 0, 1), rad(-90), 1e-15);
  // For longitude 270, sign -1 is rejected even though sign 1 maps it to -90.
  EXPECT_THROW(GisEncodeLongitude(270, 0, 0, -1), EGIS_Exception);
  try {
    // The out-of-range degree value becomes the exception detail, with code 0.
    GisEncodeLatitude(95, 0, 0, 1);
    ADD_FAILURE();
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(e.ErrorDetail, "95");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  double d, m, s;
  int sign;
  // Each output holds the whole value in its own unit: d is all the degrees (12.5125), m the
  // minutes after whole degrees (30.75), and s the seconds after whole minutes (45). The last
  // argument is the number of decimals.
  GisDecodeLatitude(rad(-12.5125), d, m, s, sign, 2);
  EXPECT_EQ(sign, -1);
  EXPECT_NEAR(s, 45, 1e-9);
  EXPECT_NEAR(m, 30.75, 1e-9);
  EXPECT_NEAR(d, 12.5125, 1e-9);
  // 0.000001 degrees is 0.0036 seconds, which survives because precision 99 is limited to 15
  // decimals.
  GisDecodeLongitude(rad(0.000001), d, m, s, sign, 99);  // precision clamped to 15
  EXPECT_EQ(sign, 1);
  EXPECT_NEAR(s, 0.0036, 1e-9);
  // With no decimals, the seconds round up and carry through the minutes into the degrees.
  GisDecodeLatitude(rad(10.9999999), d, m, s, sign, 0);
  EXPECT_EQ(d, 11);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(s, 0);
  // NaN cannot be decoded and throws.
  EXPECT_THROW(GisDecodeLatitude(std::nan(""), d, m, s, sign, 2), EGIS_Exception);
}

TEST_F(Helpers, SystemQueries) {
  // 65001 is the UTF-8 code page, matching the test locale. GisCharset gives 1 for the unknown
  // page 12345.
  EXPECT_EQ(GisSystemCodePage(), 65001);
  EXPECT_EQ(GisCharset(1250), 238);
  EXPECT_EQ(GisCharset(12345), 1);
  EXPECT_EQ(GisSystemCharset(), 1);
  EXPECT_EQ(GisDefaultField(gisFieldTypeString).AsString(), "");
  EXPECT_EQ(GisDefaultField(gisFieldTypeNumber).AsDouble(), 0.0);
  EXPECT_FALSE(GisDefaultField(gisFieldTypeBoolean).AsBoolean());
  EXPECT_EQ(GisDefaultField(gisFieldTypeDate).VarType(), TGIS_VariantType::Date);
  // The default date field is a Date variant whose double value is 2.0.
  EXPECT_EQ(GisDefaultField(gisFieldTypeDate).AsDouble(), 2.0);
  // errno is set to ENOENT (2) so that the message shows both the system text and the number.
  errno = ENOENT;
  EXPECT_EQ(SystemErrorMessage(), "No such file or directory (errno 2)");
  const uint32_t t0 = SystemTickCount();
  // The unsigned subtraction keeps the elapsed time correct even if the tick counter wraps between
  // the two readings.
  EXPECT_LE(uint32_t(SystemTickCount() - t0), 1000u);
}

}  // namespace

#include "engine/core/GisCore.h"

namespace {

// GisCoreDone followed by GisCoreInit restores resource texts, takes the separator from the locale
// and creates a new password store. A repeated GisCoreInit leaves all three alone.
TEST(CoreInit, SetsDefaultsOnceAndTakesTheSystemSeparator) {
  const char saved = GisDotStrSeparator();
  // The resource text is changed first, so that restoring it shows that GisCoreInit ran.
  GIS_RS_BTN_OK = "changed";
  GisCoreDone();
  GisCoreInit();
  EXPECT_TRUE(GisCoreInitialized());
  EXPECT_EQ(GIS_RS_BTN_OK, "OK");
  EXPECT_EQ(GisDotStrSeparator(), '.');  // the tests run under C.UTF-8
  ASSERT_NE(GisPasswordList(), nullptr);
  GisPasswordList()->Add("s", "n", "v");
  GIS_RS_BTN_OK = "again";
  GisCoreInit();  // a second call does nothing
  EXPECT_EQ(GIS_RS_BTN_OK, "again");
  EXPECT_EQ(GisPasswordList()->Get("s", "n"), "v");
  GisCoreDone();
  // After GisCoreDone, the entry added earlier is gone.
  EXPECT_EQ(GisPasswordList()->Get("s", "n"), "");  // a fresh store after shut-down
  GisCoreInit();
  // This test does not use the fixture, so it restores the separator itself.
  GisSetDotStrSeparator(saved);
}

}  // namespace
