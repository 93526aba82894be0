// Label templates and their bounded formatter.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/vector/GisLabelsFormat.h"

namespace {

TGIS_Variant fieldOf(const std::string& name) {
  static const std::map<std::string, TGIS_Variant> fields = {
      {"NAME", TGIS_Variant("Oslo")},
      {"POP", TGIS_Variant(int32_t(634293))},
      {"NEG", TGIS_Variant(int32_t(-42))},
      {"BIG", TGIS_Variant(int64_t(1234567890123))},
      {"AREA", TGIS_Variant(454.0375)},
      {"COST", TGIS_Variant::Currency(1234.5)},
      {"FLAG", TGIS_Variant(true)},
      {"DAY", TGIS_Variant::Date(45000.75)},  // 2023-03-15 18:00
      {"NUL", TGIS_Variant::Null()},
  };
  auto it = fields.find(name);
  return it == fields.end() ? TGIS_Variant() : it->second;
}

std::string apply(const std::string& t) { return GisLabelApplyTemplate(t, fieldOf); }

}  // namespace

TEST(LabelsFormat, TemplateTable) {
  struct Case {
    const char* tmpl;
    const char* text;
  };
  const Case cases[] = {
      // a text without ':' names a field
      {"NAME", "Oslo"},
      {"POP", "634293"},
      {"MISSING", ""},
      // templates
      {":", ""},
      {":plain text", "plain text"},
      {":<:NAME>", "Oslo"},
      {":City <:NAME> has <d:POP> people", "City Oslo has 634293 people"},
      {":<: N A M E >", "Oslo"},  // blanks in names are skipped
      {":a\\nb", "a\rb"},
      {":a\\<b\\\\c", "a<b\\c"},
      {":<.1f:AREA> ha", "454.0 ha"},
      {":<.3f:AREA>", "454.038"},
      {":<f:AREA>", "454.04"},
      {":<.1f:NAME>!", "!"},  // a format that does not suit the value
      {":<8d:POP>|", "  634293|"},
      {":<-8d:POP>|", "634293  |"},
      {":<.8d:POP>", "00634293"},
      {":<d:NEG>", "-42"},
      {":<u:NEG>", "4294967254"},
      {":<x:POP>", "9ADB5"},
      {":<.6x:POP>", "09ADB5"},
      {":<d:BIG>", "1234567890123"},
      {":<n:AREA>", "454.04"},
      {":<n:BIG>", ""},
      {":<.0n:POP>", ""},  // number formats do not suit integers
      {":<n:COST>", "1,234.50"},
      {":<m:COST>", "1,234.50"},
      {":<e:AREA>", "4.54037500000000E+002"},
      {":<.3e:AREA>", "4.54E+002"},
      {":<g:AREA>", "454.0375"},
      {":<.2s:NAME>", "Os"},
      {":<6s:NAME>|", "  Oslo|"},
      {":<s:POP>", ""},
      {":<d:FLAG>", "True"},  // booleans ignore the format
      {":<yyyy-mm-dd hh:nn:DAY>", ""},  // the first ':' ends a format: no field "nn:DAY"
      {":<yyyy-mm-dd:DAY>", "2023-03-15"},
      {":<dd.mm.yy:DAY>", "15.03.23"},
      {":<d:NUL>x", "x"},
      {":<:NUL>x", "x"},
      {":<d>after", "after"},  // '>' before ':' gives nothing
      {":<d:POP", ""},          // an unclosed reference gives nothing
      {":<%d:POP>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(apply(c.tmpl), c.text) << c.tmpl;
}

// Formats that once went to printf-style formatting: each appends nothing,
// and the rest of the template is kept.
TEST(LabelsFormat, HostileFormatsAppendNothing) {
  const char* const formats[] = {
      "n",  // fine for numbers, but not a C write-back: applied to a text
      "%n", "s%n", "*d", "-*.*f", "1$d", "0:d", "d%s", "d%d", "s%s%s%s",
      "999999999d", "2147483648f", ".99999999f", "256d", ".300f", "lld", "hhn", "p", "c", "",
  };
  for (const char* f : formats) {
    std::string t = std::string(":[<") + f + ":NAME>]";
    std::string got = apply(t);
    if (std::string(f).empty()) {
      EXPECT_EQ(got, "[Oslo]") << f;
    } else {
      EXPECT_EQ(got, "[]") << f;
    }
  }
  // The largest width allowed is honoured; one more is refused.
  EXPECT_EQ(apply(":<255d:POP>").size(), 255u);
  EXPECT_EQ(apply(":<256d:POP>"), "");
  EXPECT_EQ(apply(":<.255f:AREA>").size(), 4u + 255u);
}

TEST(LabelsFormat, DateTokens) {
  EXPECT_EQ(GisLabelFormatDate("yyyy-mm-dd hh:mm:ss", 45000.75), "2023-03-15 18:00:00");
  EXPECT_EQ(GisLabelFormatDate("d mmmm yyyy, dddd", 2.0), "1 January 1900, Monday");
  EXPECT_EQ(GisLabelFormatDate("'at' h am/pm", 0.25), "at 6 am");
  EXPECT_EQ(GisLabelFormatDate("yyyy", 1e300), "");
}

TEST(LabelsFormat, ValueBeforeField) {
  struct Case {
    const char* value;
    const char* field;
    const char* text;
  };
  const Case cases[] = {
      {"Harbour", "NAME", "Harbour"},     // a plain value is the text itself
      {"NAME", "", "NAME"},               // even when it names a field
      {":<:NAME> city", "POP", "Oslo city"},
      {"", "NAME", "Oslo"},
      {"", ":<d:POP> people", "634293 people"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GisLabelText(c.value, c.field, fieldOf), c.text) << c.value;
}
