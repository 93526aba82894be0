// Splitting texts at separators, and delimited (CSV) lines.
#include "engine/core/GisTokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using Tokens = std::vector<std::string>;

// Each case splits its text and compares the whole token list. Runs of separators give no empty
// tokens between them: "a,b,,c" gives three tokens. A leading separator does give one: ",a" gives
// "", "a". A trailing one adds nothing, and ",,," gives a single empty token. Tokens lose
// surrounding blanks and matching quotes even when quotes is false. With quotes true, a quoted
// separator stays inside its token. An unclosed quote keeps the rest of the text whole, quote
// included.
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
  // One tokenizer serves every case, so each Execute must replace Result entirely rather than add
  // to it.
  TGIS_Tokenizer t;
  for (auto& c : cases) {
    t.Execute(c.text, c.seps, c.quotes);
    EXPECT_EQ(t.Result, c.out) << "'" << c.text << "'";
  }
}

// One tokenizer splitting line after line (its results' room reused) gives
// each line's tokens as a new one does, whatever it split before: more or
// fewer tokens, longer or shorter ones; and a split of one of its own
// results splits that text as it was.
TEST(Tokenizer, ExecuteAgainGivesWhatAFreshOneGives) {
  // Tokens of 40 and 70 bytes sit beside one-byte ones, so consecutive lines differ widely in
  // token count and length.
  const std::string longA(40, 'a'), longB(70, 'b');
  struct Case { std::string text, seps; bool quotes; };
  const std::vector<Case> lines = {
      {longA + " " + longB + " 'quoted " + longA + "' x", " ", false},
      {"1 2", " ", false},
      {"", " ", false},
      {"  \"" + longB + "\" ,  '' , " + longA + "  ", ",", false},
      {"\"" + longA + " , " + longB + "\" , tail", ",", true},
      {",,,", ",", false},
      {longB, " ", false},
  };
  auto fresh = [](const Case& c) {
    TGIS_Tokenizer t;
    t.Execute(c.text, c.seps, c.quotes);
    return t.Result;
  };
  TGIS_Tokenizer t;
  for (int round = 0; round < 2; ++round)
    for (size_t n = 0; n < lines.size(); ++n) {
      // The second round walks the lines backwards, so each line follows a different predecessor
      // than in the first round.
      const Case& c = lines[round == 0 ? n : lines.size() - 1 - n];
      t.Execute(c.text, c.seps, c.quotes);
      EXPECT_EQ(t.Result, fresh(c)) << "'" << c.text << "'";
    }
  // Quotes is left to its default argument here.
  t.Execute(longA + "," + longB + " " + longA, ",");
  ASSERT_EQ(t.Result.size(), 2u);
  // The text passed in is an element of Result itself. Execute must split it as it was before
  // Result is overwritten, giving longB then longA.
  t.Execute(t.Result[1], " ");
  EXPECT_EQ(t.Result, (Tokens{longB, longA}));
}

// The first token alone is the first of a whole split, whatever follows
// it: blanks and control bytes after the text, quotes, a leading separator.
TEST(Tokenizer, FirstTokenIsTheSplitsFirst) {
  struct Case { std::string text; char sep; };
  const Case cases[] = {
      {"EOS", ' '},
      {"  ARC  2   ", ' '},
      {"ARC\t \r\n", ' '},
      {"ARC\t2 x", ' '},
      {"'q r' s", ' '},
      {"\"PAL\"  3", ' '},
      {"'\"", ' '},
      {",a,b", ','},
      {"a;b", ','},
      {std::string("x\0y z", 5), ' '},
      {std::string("x\0y z", 5), '\0'},
      {"", ' '},
      {" \t\r\n ", ' '},
  };
  for (const Case& c : cases) {
    TGIS_Tokenizer t;
    // The whole split uses a one-byte separator string so that it matches FirstToken's single
    // char.
    t.Execute(c.text, std::string(1, c.sep));
    std::string_view first;
    const bool any = TGIS_Tokenizer::FirstToken(c.text, c.sep, first);
    // FirstToken must report a token exactly when the full split has at least one. Empty and
    // all-blank texts must report none.
    EXPECT_EQ(any, !t.Result.empty()) << "'" << c.text << "'";
    if (any && !t.Result.empty()) {
      EXPECT_EQ(std::string(first), t.Result[0]) << "'" << c.text << "'";
    }
  }
}

// Blanks around the text go, then one matching pair of quotes, and an inner pair of the other kind
// as well. A lone quote leaves nothing. Mismatched quotes ('a") leave the text untouched.
TEST(Tokenizer, TrimQuotes) {
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes(" 'abc' "), "abc");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("\"abc\""), "abc");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("\""), "");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("'"), "");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes(" ' "), "");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("'\"x\"'"), "x");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("'a\""), "'a\"");
  EXPECT_EQ(TGIS_Tokenizer::trimQuotes("xax"), "xax");
}

// Delimited lines, checked where they agree with Python's csv module.
TEST(Tokenizer, ExecuteExCsv) {
  // Unlike Execute, empty fields are kept: "a,," style gaps and a trailing separator each yield
  // "". Leading blanks of a field are dropped but trailing ones stay ("trail  "). Text after a
  // closing quote becomes a field of its own ("q", "tail"), blanks before it dropped. "," gives
  // two empty fields, "" gives none, and "\"\"" gives one empty field.
  struct Case { std::string text; char sep; Tokens out; };
  const Case cases[] = {
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a", ""}},
      {"\"x,y\",z", ',', {"x,y", "z"}},
      {"  lead, trail  ,x", ',', {"lead", "trail  ", "x"}},
      {"1\t\t3", '\t', {"1", "", "3"}},
      {"\"unclosed,x", ',', {"unclosed,x"}},
      {"\"q\"tail,next", ',', {"q", "tail", "next"}},
      {"\"q\" tail,next", ',', {"q", "tail", "next"}},
      {"\"q\" ,next", ',', {"q", "next"}},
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
  // Every 7th byte is a quote and every other 5th a comma, so prefixes end inside quotes, on
  // commas and on letters alike.
  for (int i = 0; i < 2000; ++i) s += (i % 7 == 0) ? '"' : (i % 5 == 0) ? ',' : char('a' + i % 26);
  for (size_t n = 0; n < s.size(); n += 37) {
    t.ExecuteEx(s.substr(0, n), ',', '"');
    t.Execute(s.substr(0, n), ",", true);
  }
  // The test passes by running to here: both splitters must survive every prefix without faulting.
  SUCCEED();
}

// Lines on which the delimited-line reader and Python's csv module agree
// (no blanks after separators, no doubled quotes) give the same fields.
TEST(Tokenizer, ExecuteExAgreesWithPythonCsv) {
  const std::vector<std::string> lines{"a,,b", "a,", "\"x,y\",z", ",", "1,2,3", "\"q\",\"r s\",t",
                                       "name,\"Rua A, 12\",,end"};
  // The script drops the piece after the final newline. It prints each row's fields joined by
  // tabs, with a '|' end mark so that trailing empty fields survive line reading.
  std::string script =
      "import csv,sys\n"
      "for row in csv.reader(sys.stdin.read().split('\\n')[:-1]):\n"
      "    print('\\t'.join(row) + '|')\n";
  auto dir = std::filesystem::path(CC_BINARY_DIR) / "test-tmp" / "core2" / "csv";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "csv_rows.py") << script;
    std::ofstream in(dir / "csv-in.txt", std::ios::binary);
    for (auto& l : lines) in << l << "\n";
  }
  // The interpreter path is fixed; both paths are single-quoted for the shell.
  std::string cmd = "/usr/bin/python3 '" + (dir / "csv_rows.py").string() + "' < '" +
                    (dir / "csv-in.txt").string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A nonzero exit status from the pipe fails the test before any comparison.
  ASSERT_EQ(pclose(p), 0) << "python3 failed";
  std::istringstream rows(out);
  TGIS_Tokenizer t;
  for (auto& l : lines) {
    std::string row;
    ASSERT_TRUE(std::getline(rows, row));
    row.pop_back();  // the '|' end mark
    Tokens want;
    std::istringstream fields(row);
    std::string f;
    while (std::getline(fields, f, '\t')) want.push_back(f);
    // getline drops a field left empty after the last tab, so it is added back. For example "a,"
    // prints "a\t|" and must give "a", "".
    if (!row.empty() && row.back() == '\t') want.emplace_back();
    // A row of one empty field prints only the mark, and getline would then yield no field at all.
    if (row.empty()) want = {""};
    t.ExecuteEx(l, ',', '"');
    EXPECT_EQ(t.Result, want) << l;
  }
}
