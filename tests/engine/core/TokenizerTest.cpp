// Splitting texts at separators, and delimited (CSV) lines.
#include "engine/core/GisTokenizer.h"

#include <gtest/gtest.h>

using Tokens = std::vector<std::string>;

TEST(Tokenizer, Execute) {
  struct Case { std::string text, seps; bool quotes; Tokens out; };
  const Case cases[] = {
      {"a,b,,c", ",", false, {"a", "b", "c"}},
      {",a", ",", false, {"", "a"}},
      {"a b", " ,", false, {"a", "b"}},
      {"a,b,", ",", false, {"a", "b"}},
      {"  x ; y  ", ";", false, {"x", "y"}},
      {"\"a,b\",c", ",", true, {"a,b", "c"}},
      {"\"a,b\",c", ",", false, {"\"a", "b\"", "c"}},
      {"'q' , \"r\"", ",", false, {"q", "r"}},
      {"'\"s\"'", ",", false, {"s"}},
      {"", ",", false, {}},
      {",,,", ",", false, {""}},
      {"\"open,x", ",", true, {"\"open,x"}},
  };
  TGIS_Tokenizer t;
  for (auto& c : cases) {
    t.Execute(c.text, c.seps, c.quotes);
    EXPECT_EQ(t.Result, c.out) << "'" << c.text << "'";
  }
}

TEST(Tokenizer, TrimQuotes) {
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes(" 'abc' "), "abc");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("\"abc\""), "abc");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("\""), "\"");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("'"), "'");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("'a\""), "'a\"");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("xax"), "xax");
}

// Delimited lines, checked where they agree with Python's csv module.
TEST(Tokenizer, ExecuteExCsv) {
  struct Case { std::string text; char sep; Tokens out; };
  const Case cases[] = {
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a", ""}},
      {"\"x,y\",z", ',', {"x,y", "z"}},
      {"  lead, trail  ,x", ',', {"lead", "trail  ", "x"}},
      {"1\t\t3", '\t', {"1", "", "3"}},
      {"\"unclosed,x", ',', {"unclosed,x"}},
      {"\"q\"tail,next", ',', {"q", "next"}},
      {",", ',', {"", ""}},
      {"", ',', {}},
      {"\"\"", ',', {""}},
  };
  TGIS_Tokenizer t;
  for (auto& c : cases) {
    t.ExecuteEx(c.text, c.sep, '"');
    EXPECT_EQ(t.Result, c.out) << "'" << c.text << "'";
  }
}

TEST(Tokenizer, ExecuteExNeverReadsPastTheText) {
  TGIS_Tokenizer t;
  std::string s;
  for (int i = 0; i < 2000; ++i) s += (i % 7 == 0) ? '"' : (i % 5 == 0) ? ',' : char('a' + i % 26);
  for (size_t n = 0; n < s.size(); n += 37) {
    t.ExecuteEx(s.substr(0, n), ',', '"');
    t.Execute(s.substr(0, n), ",", true);
  }
  SUCCEED();
}
