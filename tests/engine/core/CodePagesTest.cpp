// Code-page conversions against the iconv command.
#include "engine/core/GisCodePages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The bytes that `iconv -c -f from -t to` makes of the input (sequences
// that do not convert are left out).
std::string iconvTool(const std::string& in, const std::string& from, const std::string& to) {
  auto dir = std::filesystem::path(CC_BINARY_DIR) / "test-tmp" / "core2";
  std::filesystem::create_directories(dir);
  auto f = dir / "iconv-in.bin";
  std::ofstream(f, std::ios::binary) << in;
  std::string cmd = "iconv -c -f " + from + " -t " + to + " '" + f.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<no iconv>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

TEST(CodePages, RoundTripsAgainstIconv) {
  struct Case { int cp; const char* name; };
  const Case cases[] = {{1250, "CP1250"}, {1252, "CP1252"}, {437, "CP437"}, {850, "CP850"}};
  for (auto& c : cases) {
    // Every byte 0x20..0xFF, one per line: a byte the code page leaves
    // undefined gives an empty line from the tool and U+FFFD here.
    std::string lines;
    for (int b = 0x20; b < 0x100; ++b) lines += std::string(1, char(b)) + "\n";
    std::istringstream tool(iconvTool(lines, c.name, "UTF-8"));
    int defined = 0;
    for (int b = 0x20; b < 0x100; ++b) {
      std::string theirs;
      ASSERT_TRUE(std::getline(tool, theirs)) << c.name;
      std::string one(1, char(b));
      std::string mine = ConvertStr2StrCP(one, c.cp, 65001);
      if (theirs.empty()) {
        EXPECT_EQ(mine, "\xEF\xBF\xBD") << c.name << " byte " << b;
      } else {
        ++defined;
        EXPECT_EQ(mine, theirs) << c.name << " byte " << b;
        EXPECT_EQ(ConvertStr2StrCP(mine, 65001, c.cp), one) << c.name << " byte " << b;
      }
    }
    EXPECT_GE(defined, 0xE0 - 5) << c.name;
  }
}

TEST(CodePages, WideAndSpecialCases) {
  EXPECT_EQ(ConvertStr2WStrCP("\xE9t\xE9", 1252), u"\u00E9t\u00E9");
  EXPECT_EQ(ConvertWStr2StrCP(u"\u0141\u00F3d\u017A", 1250), "\xA3\xF3" "d\x9F");
  // Characters the target lacks become '?'.
  EXPECT_EQ(ConvertWStr2StrCP(u"a\u4E2Db", 1252), "a?b");
  // Equal code pages give the very same bytes, defined or not.
  std::string odd("\x81\x8D\xFF", 3);
  EXPECT_EQ(ConvertStr2StrCP(odd, 1252, 1252), odd);
  // Invalid UTF-8 does not stop the conversion.
  EXPECT_EQ(ConvertStr2StrCP("a\xFF" "b", 65001, 1252), "a?b");
  // GB18030 needs up to four bytes per character: the result is measured.
  std::string gb = ConvertWStr2StrCP(u"\U0001F600\U0001F600", 54936);
  EXPECT_EQ(gb.size(), 8u);
  EXPECT_EQ(ConvertStr2WStrCP(gb, 54936), u"\U0001F600\U0001F600");
  // An unknown code page still gives text.
  EXPECT_EQ(ConvertStr2WStrCP("ab", 99999), u"ab");
  EXPECT_EQ(VarToStr(ConvertVar2StrCP(TGIS_Variant("\xE9"), 1252, 65001)), "\xC3\xA9");
  EXPECT_EQ(ConvertVar2StrCP(TGIS_Variant(int32_t(5)), 1252, 65001).AsInteger(), 5);
  EXPECT_EQ(VarToStr(ConvertVar2WStrCP(TGIS_Variant("\x80"), 1252)), "\xE2\x82\xAC");
}

TEST(CodePages, KnownCodePagesAndWellFormedUtf8) {
  for (int32_t cp : {65001, 1252, 1250, 437, 850, 932, 28591, 28605, 20866})
    EXPECT_TRUE(GisCodePageIsKnown(cp)) << cp;
  for (int32_t cp : {0, -1, 5, 99999, 12345})
    EXPECT_FALSE(GisCodePageIsKnown(cp)) << cp;

  const std::pair<std::string, bool> texts[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"caf\xE9", false},             // a Latin-1 byte
      {"\xC3", false},                 // cut short
      {"\xC0\xAF", false},             // overlong
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\x80 start", false},           // a continuation byte alone
  };
  for (const auto& [text, valid] : texts) EXPECT_EQ(GisIsValidUtf8(text), valid) << text;
}
