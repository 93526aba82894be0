// The text syntax of configuration values: every kind parses from and
// prints to its text, and print(parse(x)) gives x back.
#include "engine/core/GisParamsSyntax.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <cctype>

#include <QImage>

#include <filesystem>

// Hex is accepted after $, 0x, 0X or x. "0XFFFFFFFF" wraps to -1, but nine hex digits fail.
// Decimal must fit int32, so 2147483648 fails. A leading blank is allowed but a trailing one is
// not. A sign may not precede $.
TEST(ValueSyntax, IntegerConversion) {
  struct Case { const char* text; bool ok; int32_t value; };
  const Case cases[] = {
      {"12", true, 12},       {"  -7", true, -7},         {"+3", true, 3},
      {"$FF", true, 255},     {"0x10", true, 16},         {"x1f", true, 31},
      {"0XFFFFFFFF", true, -1}, {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"$123456789", false, 0}, {"$", false, 0},
      {"0x", false, 0},       {"12 ", false, 0},          {"", false, 0},
      {"-", false, 0},        {"1e3", false, 0},          {"-$5", false, 0},
  };
  for (auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(GisTryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // ParamInteger falls back to its default for "nil", empty and unreadable texts. "render" instead
  // gives GIS_RENDER_SIZE.
  EXPECT_EQ(ParamInteger("nil", 5), 5);
  EXPECT_EQ(ParamInteger("", 5), 5);
  EXPECT_EQ(ParamInteger("junk", 5), 5);
  EXPECT_EQ(ParamInteger("render", 5), GIS_RENDER_SIZE);
  std::string t;
  // The render size is printed as plain decimal, which ParamInteger reads back to the same value.
  ConstructParamInteger(GIS_RENDER_SIZE, t);
  EXPECT_EQ(t, "-268435455");
  EXPECT_EQ(ParamInteger(t, 0), GIS_RENDER_SIZE);
}

TEST(ValueSyntax, Colors) {
  struct Case { const char* text; TColor value; };
  // Triples are red:green:blue packed with red in the low byte: "255:128:0" gives 0x0080FF. Only
  // the first three of four parts are used. Two parts, empty parts, "nil" and a leading blank
  // before a name give the default, while blanks around a $ number are accepted. BLACK and "0"
  // both read as 0x010101.
  const Case cases[] = {
      {"BLACK", 0x010101}, {"red", 0xFF},         {"Render", GIS_RENDER_COLOR},
      {"255:128:0", 0x0080FF}, {"256:0:0", 0x010101}, {"255:0", 0x123456},
      {"12", 12},          {"$0500000D", GIS_RENDER_COLOR}, {"$FF0000", 0xFF0000},
      {" $FF ", 0xFF},     {"1:2:3:4", 0x030201}, {"::", 0x123456},
      {"nil", 0x123456},   {" RED", 0x123456},    {"0", 0x010101},
  };
  for (auto& c : cases) EXPECT_EQ(ParamColor(c.text, 0x123456), c.value) << c.text;
  EXPECT_EQ(ParamColor("x:y:z", 0), 0x010101u);  // the default passes the safe-colour rule too
  struct Out { TColor value; const char* text; };
  // Colours with a name print that name, others print as $ plus hex without leading zeros.
  // 0x010101 therefore prints "$10101", not BLACK.
  const Out outs[] = {{0, "BLACK"}, {0x010101, "$10101"}, {0x8000000F, "$8000000F"},
                      {GIS_RENDER_COLOR, "RENDER"}, {0xFFFF, "YELLOW"}, {0xABCDEF, "$ABCDEF"}};
  for (auto& o : outs) {
    std::string t;
    ConstructParamColor(o.value, t);
    EXPECT_EQ(t, o.text);
  }
}

TEST(ValueSyntax, KeywordKinds) {
  // Yes, true, 1 and Y read as true in any case, but the text is not trimmed, so " YES" gives the
  // default.
  EXPECT_TRUE(ParamBoolean("Yes", false));
  EXPECT_TRUE(ParamBoolean("true", false));
  EXPECT_TRUE(ParamBoolean("1", false));
  EXPECT_FALSE(ParamBoolean("no", true));
  EXPECT_TRUE(ParamBoolean("Y", true));
  EXPECT_FALSE(ParamBoolean(" YES", false));  // not trimmed
  EXPECT_EQ(ParamPattern("transparent", bsSolid), bsClear);
  EXPECT_EQ(ParamPattern("BDIAGONAL", bsSolid), bsBDiagonal);
  EXPECT_EQ(ParamPen("DashDot", psSolid), psDashDot);
  EXPECT_EQ(ParamMarker("triangleleft", gisMarkerStyleBox), gisMarkerStyleTriangleLeft);
  EXPECT_EQ(ParamAlignment("follow", gisLabelAlignmentSingle), gisLabelAlignmentFollow);
  EXPECT_EQ(ParamChart("bar", gisChartStylePie), gisChartStyleBar);
  EXPECT_EQ(ParamDormant("agressive", gisLayerDormantOff), gisLayerDormantAgressive);
  std::string t = "unchanged";
  // A pen style with no keyword leaves the output text as it was.
  ConstructParamPen(psInsideFrame, t);
  EXPECT_EQ(t, "unchanged");
}

TEST(ValueSyntax, SetsAndCharsets) {
  const TFontStyles bold = GisFontStyleBit(fsBold), italic = GisFontStyleBit(fsItalic);
  const TFontStyles def = GisFontStyleBit(fsUnderline);
  // Styles are colon lists. Per the expected values, a junk item after BOLD gives the default
  // alone, a junk item before BOLD gives the default plus bold, and NORMAL clears everything to 0.
  EXPECT_EQ(ParamFontStyle("BOLD:ITALIC", def), bold | italic);
  EXPECT_EQ(ParamFontStyle("BOLD:junk", def), def);
  EXPECT_EQ(ParamFontStyle("junk:BOLD", def), def | bold);
  EXPECT_EQ(ParamFontStyle("BOLD:NORMAL", def), 0);
  // UPLEFT is 0x1 and FLOW adds 0x200. ANY sets the eight other positions (0x1FE), so ANY:UPLEFT
  // gives 0x1FF. A trailing colon or empty text gives the default.
  EXPECT_EQ(ParamPosition("UPLEFT:FLOW", 0x10), 0x201);
  EXPECT_EQ(ParamPosition("ANY", 0x10), 0x1FE);
  EXPECT_EQ(ParamPosition("ANY:UPLEFT", 0x10), 0x1FF);
  EXPECT_EQ(ParamPosition("UPLEFT:", 0x10), 0x10);
  EXPECT_EQ(ParamPosition("", 0x10), 0x10);
  std::string t = "x";
  // An empty set prints as an empty text, replacing "x".
  ConstructParamPosition(0, t);
  EXPECT_EQ(t, "");
  // Charsets read by name or plain number; a leading zero makes "077" unreadable.
  EXPECT_EQ(ParamFontCharset("077", 9), 9);
  EXPECT_EQ(ParamFontCharset("77", 9), 77);
  EXPECT_EQ(ParamFontCharset("mac", 9), 77);
  EXPECT_EQ(ParamFontCharset("nil", 9), 9);
  // Both charset 1 and the unknown 99 print as DEFAULT.
  ConstructParamFontCharset(1, t);
  EXPECT_EQ(t, "DEFAULT");
  ConstructParamFontCharset(99, t);
  EXPECT_EQ(t, "DEFAULT");
}

// Every kind of keyword reads in any case, and only whole: a text one
// byte short or long, or of the keyword's length with another last byte,
// reads as the default (or as a number, where the kind takes numbers).
TEST(ValueSyntax, KeywordsReadOnlyWhole) {
  struct Case {
    const char* keyword;
    // read returns -1 when the text fell back to the default, otherwise the value read.
    std::function<int(const std::string&)> read;  // -1: the default
    int value;
  };
  const TFontStyles italic = GisFontStyleBit(fsItalic);
  const std::vector<Case> cases = {
      {"FUCHSIA", [](const std::string& t) { return int(ParamColor(t, 0x123456) == 0x123456 ? -1 : ParamColor(t, 0x123456)); }, 0xFF00FF},
      {"RENDER", [](const std::string& t) { return ParamInteger(t, -1); }, GIS_RENDER_SIZE},
      {"TRUE", [](const std::string& t) { return ParamBoolean(t, false) == ParamBoolean(t, true) ? int(ParamBoolean(t, false)) : -1; }, 1},
      {"FALSE", [](const std::string& t) { return ParamBoolean(t, false) == ParamBoolean(t, true) ? int(ParamBoolean(t, false)) : -1; }, 0},
      {"TRANSPARENT", [](const std::string& t) { return ParamPattern(t, TBrushStyle(99)) == TBrushStyle(99) ? -1 : int(ParamPattern(t, bsSolid)); }, int(bsClear)},
      {"DASHDOTDOT", [](const std::string& t) { return ParamPen(t, TPenStyle(99)) == TPenStyle(99) ? -1 : int(ParamPen(t, psSolid)); }, int(psDashDotDot)},
      {"TRIANGLERIGHT", [](const std::string& t) { return ParamMarker(t, TGIS_MarkerStyle(99)) == TGIS_MarkerStyle(99) ? -1 : int(ParamMarker(t, gisMarkerStyleBox)); }, int(gisMarkerStyleTriangleRight)},
      {"RIGHTJUSTIFY", [](const std::string& t) { return ParamAlignment(t, TGIS_LabelAlignment(99)) == TGIS_LabelAlignment(99) ? -1 : int(ParamAlignment(t, gisLabelAlignmentSingle)); }, int(gisLabelAlignmentRightJustify)},
      {"EASTEUROPE", [](const std::string& t) { return ParamFontCharset(t, 99) == 99 ? -1 : int(ParamFontCharset(t, 99)); }, 238},
      {"ITALIC", [&](const std::string& t) { return ParamFontStyle(t, 0x40) == 0x40 ? -1 : int(ParamFontStyle(t, 0x40)); }, int(italic)},
      {"MIDDLERIGHT", [](const std::string& t) { return ParamPosition(t, 0x400) == 0x400 ? -1 : int(ParamPosition(t, 0x400)); }, 0x20},
      {"MINUTEDECIMAL", [](const std::string& t) {
         // Meter is both the start and the marker: units still meter means the keyword was not
         // taken.
         TGIS_Units u(gisUnitsTypeMeter);
         ParamUnits(t, u);
         return u.getUnits() == gisUnitsTypeMeter ? -1 : int(u.getUnits());
       }, int(gisUnitsTypeMinuteDecimal)},
  };
  for (const Case& c : cases) {
    const std::string k = c.keyword;
    std::string lower = k;
    for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    std::string otherLast = k;
    // The last byte becomes X, or Y where it already is X, so the text keeps the keyword's length
    // but differs.
    otherLast.back() = otherLast.back() == 'X' ? 'Y' : 'X';
    EXPECT_EQ(c.read(k), c.value) << k;
    EXPECT_EQ(c.read(lower), c.value) << lower;
    // One byte short and one byte long must both fail, so a prefix or an overlong word never
    // matches.
    EXPECT_EQ(c.read(k.substr(0, k.size() - 1)), -1) << k;
    EXPECT_EQ(c.read(k + "S"), -1) << k;
    EXPECT_EQ(c.read(otherLast), -1) << otherLast;
  }
  // Charsets read their numbers too, as written, every one.
  for (const int n : {0, 1, 2, 77, 128, 129, 130, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238, 255}) {
    // Each listed charset number reads as written. A leading zero or a trailing blank gives the
    // default, and "3", not in the list, does too.
    EXPECT_EQ(ParamFontCharset(std::to_string(n), 99), n);
    EXPECT_EQ(ParamFontCharset("0" + std::to_string(n), 99), 99);
    EXPECT_EQ(ParamFontCharset(std::to_string(n) + " ", 99), 99);
  }
  EXPECT_EQ(ParamFontCharset("3", 99), 99);
}

TEST(ValueSyntax, FloatsUnitsAndStrings) {
  EXPECT_EQ(ParamFloat("1.5", 0), 1.5);
  // A comma is accepted as the decimal mark.
  EXPECT_EQ(ParamFloat("1,5", 0), 1.5);
  EXPECT_EQ(ParamFloat("x", 7), 7);
  EXPECT_EQ(ParamFloat("", 7), 7);
  TGIS_Units u(gisUnitsTypeMeter);
  // A positive number makes generic linear units with that factor. A negative one makes angular
  // units with its absolute value, so -0.5 gives factor 0.5.
  ParamUnits("0.3048", u);
  EXPECT_EQ(u.getUnits(), gisUnitsTypeLinear);
  EXPECT_DOUBLE_EQ(double(u.getFactor()), 0.3048);
  ParamUnits("-0.5", u);
  EXPECT_EQ(u.getUnits(), gisUnitsTypeAngular);
  EXPECT_DOUBLE_EQ(double(u.getFactor()), 0.5);
  ParamUnits("0", u);
  // "0" and unreadable texts leave the units as they were, still angular.
  ParamUnits("junk", u);
  EXPECT_EQ(u.getUnits(), gisUnitsTypeAngular);
  ParamUnits("linkseras", u);
  EXPECT_EQ(u.getUnits(), gisUnitsTypeLinkSears);
  // Factors keep every digit of extended precision.
  ParamUnits("0.1", u);
  // The text is parsed in extended precision, so the factor equals the long double literal 0.1L
  // exactly, not a widened double.
  EXPECT_EQ(u.getFactor(), 0.1L);
  EXPECT_EQ(u.getFactor(), TGIS_Units(gisUnitsTypeLinear, 0.1L).getFactor());
  ParamUnits("0,3048", u);
  // A comma decimal mark also holds here, giving exactly the built-in foot factor.
  EXPECT_EQ(u.getFactor(), TGIS_Units::BuiltInFactor(gisUnitsTypeFoot));
  ParamUnits("-0.20116619497596572", u);
  EXPECT_EQ(u.getUnits(), gisUnitsTypeAngular);
  EXPECT_EQ(u.getFactor(), 0.20116619497596572L);

  // Only lowercase "nil" selects the default; "NIL" is kept as text.
  EXPECT_EQ(ParamString("nil", "d"), "d");
  EXPECT_EQ(ParamString("NIL", "d"), "NIL");
  EXPECT_EQ(ParamString("a\\nb", ""), "a\r\nb");
  EXPECT_EQ(ParamString("\\b", ""), "\\b");
  EXPECT_EQ(ParamString("\\\\b", ""), "\\b");
  EXPECT_EQ(ParamString("end\\", ""), "end\\");
  // Printing turns CR LF into \n and doubles each backslash, while a bare LF is dropped: "c\nd"
  // prints as "cd".
  EXPECT_EQ(ConstructParamString("a\r\nb\\c\nd"), "a\\nb\\\\cd");
}

// Every kind: print(parse(x)) == x for the texts the writers make.
TEST(ValueSyntax, PrintOfParseRoundTrips) {
  // rt checks that printing the parsed value returns the text exactly, so each listed text must be
  // the writer's canonical form.
  auto rt = [](auto parse, auto print, const std::string& text) {
    std::string out;
    print(parse(text), out);
    EXPECT_EQ(out, text);
  };
  for (std::string s : {"SINGLE", "LEFTJUSTIFY", "CENTER", "RIGHTJUSTIFY", "FOLLOW"})
    rt([](auto& t) { return ParamAlignment(t, gisLabelAlignmentSingle); }, ConstructParamAlignment, s);
  for (std::string s : {"YES", "NO"})
    rt([](auto& t) { return ParamBoolean(t, false); }, ConstructParamBoolean, s);
  for (std::string s : {"PIE", "BAR"})
    rt([](auto& t) { return ParamChart(t, gisChartStylePie); }, ConstructParamChart, s);
  for (std::string s : {"AQUA", "RENDER", "$10101", "$ABCDEF", "$8000000F", "WHITE"})
    rt([](auto& t) { return ParamColor(t, 0); }, ConstructParamColor, s);
  for (std::string s : {"OFF", "STANDARD", "AGRESSIVE"})
    rt([](auto& t) { return ParamDormant(t, gisLayerDormantOff); }, ConstructParamDormant, s);
  for (std::string s : {"NORMAL", "BOLD", "BOLD:ITALIC:UNDERLINE:STRIKEOUT", "ITALIC:STRIKEOUT"})
    rt([](auto& t) { return ParamFontStyle(t, 0); }, ConstructParamFontStyle, s);
  for (std::string s : {"ANSI", "DEFAULT", "SYMBOL", "MAC", "SHIFTJIS", "EASTEUROPE", "OEM", "THAI"})
    rt([](auto& t) { return ParamFontCharset(t, 1); }, ConstructParamFontCharset, s);
  for (std::string s : {"0", "-1", "2147483647", "-2147483648", "-268435455"})
    rt([](auto& t) { return ParamInteger(t, 0); }, ConstructParamInteger, s);
  for (std::string s : {"BOX", "CIRCLE", "CROSS", "DIAGCROSS", "TRIANGLEUP", "TRIANGLEDOWN",
                        "TRIANGLELEFT", "TRIANGLERIGHT"})
    rt([](auto& t) { return ParamMarker(t, gisMarkerStyleBox); }, ConstructParamMarker, s);
  for (std::string s : {"SOLID", "TRANSPARENT", "HORIZONTAL", "VERTICAL", "FDIAGONAL", "BDIAGONAL",
                        "CROSS", "DIAGCROSS"})
    rt([](auto& t) { return ParamPattern(t, bsSolid); }, ConstructParamPattern, s);
  for (std::string s : {"SOLID", "DASH", "DOT", "DASHDOT", "DASHDOTDOT", "CLEAR"})
    rt([](auto& t) { return ParamPen(t, psSolid); }, ConstructParamPen, s);
  // Floats must print in the same form they were given, exponent and all, such as "1E20" and
  // "123456789012345".
  for (std::string s : {"0", "1.5", "-0.001", "1E20", "1.7E308", "0.1", "123456789012345"})
    rt([](auto& t) { return ParamFloat(t, 0); }, ConstructParamFloat, s);
  for (std::string s : {"UPLEFT", "UPCENTER:UPRIGHT:MIDDLELEFT:MIDDLECENTER:MIDDLERIGHT",
                        "DOWNLEFT:DOWNCENTER:DOWNRIGHT:FLOW"})
    rt([](auto& t) { return ParamPosition(t, 0); }, ConstructParamPosition, s);
  for (std::string s : {"a\\nb", "c:\\\\dir\\\\x", "plain text", "\\\\n"})
    rt([](auto& t) { return ParamString(t, ""); },
       [](const std::string& v, std::string& o) { ConstructParamString(v, o); }, s);
  for (std::string s : {"METER", "KILOMETER", "FOOT", "FOOTUS", "FOOTMODIFIEDAMERICAN", "FOOTCLARKES",
                        "FOOTINDIAN", "LINK", "LINKBENOIT", "LINKSERAS", "CHAINBENOIT", "CHAINSEARS",
                        "YARDINDIAN", "YARDSEARS", "FATHOM", "MILENAUTICAL", "RADIAN",
                        "DEGREEDECIMAL", "MINUTEDECIMAL", "SECONDDECIMAL", "GON", "GRAD", "0.3048",
                        "-0.0174532925199433"}) {
    TGIS_Units u;
    std::string out;
    // ParamUnits' result feeds the printer directly. Named units print their keyword, generic ones
    // their factor, with a minus for angular.
    ConstructParamUnits(ParamUnits(s, u), out);
    EXPECT_EQ(out, s);
  }
}

TEST(ValueSyntax, BitmapsAndSymbols) {
  // A picture loads from its path; a missing one gives a copy of the default.
  std::filesystem::path dir = std::filesystem::path(CC_BINARY_DIR) / "test-tmp" / "core2" / "bmp";
  std::filesystem::create_directories(dir);
  QImage img(3, 2, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString((dir / "p.png").string())));
  // A loaded picture keeps the path it came from.
  auto b = ParamBitmap((dir / "p.png").string(), nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->getWidth(), 3);
  EXPECT_EQ(b->getPath(), (dir / "p.png").string());
  // A missing file with no default gives nullptr.
  EXPECT_EQ(ParamBitmap((dir / "none.png").string(), nullptr), nullptr);
  // "nil" with a default gives a picture of the default's size.
  auto copy = ParamBitmap("nil", b.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getHeight(), 2);
  EXPECT_EQ(ParamBitmap(dir.string(), nullptr), nullptr);  // a folder is no picture
  // Texts that name no picture give a copy of the default (none without
  // one); a picture named relative to the current folder, through a run of
  // separators or a "." loads.
  { std::ofstream(dir / "text.png") << "not a picture"; }
  const std::string rel = std::filesystem::relative(dir / "p.png").string();
  struct Case {
    std::string text;
    bool loads;
  };
  // Missing files, non-pictures, folders, empty text and a name cut by a NUL byte all fail to
  // load. A relative path and a path with "//./" both load.
  const Case cases[] = {
      {(dir / "none.png").string(), false}, {(dir / "text.png").string(), false},
      {dir.string() + "/", false},          {dir.string() + "/missing/p.png", false},
      {"", false},                          {std::string("p\0.png"), false},
      {rel, true},                          {dir.string() + "//./p.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto loaded = ParamBitmap(c.text, nullptr);
    EXPECT_EQ(loaded != nullptr, c.loads);
    if (loaded) EXPECT_EQ(loaded->getWidth(), 3);
    auto withDefault = ParamBitmap(c.text, b.get());
    ASSERT_TRUE(withDefault);
    // The fallback is a separate object with the default's size, not the default pointer itself.
    EXPECT_NE(withDefault.get(), b.get());
    EXPECT_EQ(withDefault->getWidth(), 3);
  }

  // The sentinel is only passed along and compared in this test.
  auto* sentinel = reinterpret_cast<TGIS_SymbolAbstract*>(0x1000);
  EXPECT_EQ(ParamSymbol("nil", sentinel), sentinel);
  // The resolver is process-wide, so it is cleared first; with none registered, a name resolves to
  // nullptr.
  GisSetSymbolResolver(nullptr);  // another test may have left the symbol list's
  EXPECT_EQ(ParamSymbol("x", sentinel), nullptr);  // no symbol list registered
  GisSetSymbolResolver([&](const std::string& n) { return n == "Arial:65" ? sentinel : nullptr; });
  EXPECT_EQ(ParamSymbol("Arial:65", nullptr), sentinel);
  // An empty name gives nullptr even with a default, unlike "nil".
  EXPECT_EQ(ParamSymbol("", sentinel), nullptr);
  // Clearing the resolver again keeps this lambda, which captures locals, from reaching later
  // tests.
  GisSetSymbolResolver(nullptr);
}
