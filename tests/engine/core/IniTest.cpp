// The in-memory ini file: loading, lookups, the normalised written form and
// bad input.
#include "engine/core/GisDefs.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

TEST(IniFile, LoadNormalisesAsDocumented) {
  TGIS_IniFile ini;
  ini.SetStrings({"  [Main] ", "b = 2", "A=1", "; note", "", "a=3", "[Other]", "x"});
  TGIS_Strings out;
  ini.GetStrings(out);
  EXPECT_EQ(out, (TGIS_Strings{"[Main]", "A=3", "b=2", "", "[Other]", ""}));
  EXPECT_EQ(ini.ReadString("main", "a", "d"), "3");
}

TEST(IniFile, ValuesAndLookups) {
  TGIS_IniFile ini;
  ini.SetStrings({"junk before=1", "[S]", "Key=", "k = a = b", "noequals", "=x", "[T]", "z=1"});
  EXPECT_EQ(ini.ReadString("S", "Key", "def"), "");  // existing empty value
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "a = b");
  EXPECT_EQ(ini.ReadString("S", "", "def"), "x");  // "=x" is an empty key
  EXPECT_EQ(ini.ReadString("S", "junk before", "def"), "def");
  EXPECT_EQ(ini.ReadString("S", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("Nope", "k", "def"), "def");
  // The read cache follows the section, whatever its case.
  EXPECT_EQ(ini.ReadString("S", "k", ""), "a = b");
  EXPECT_EQ(ini.ReadString("s", "K", ""), "a = b");
  EXPECT_EQ(ini.ReadString("T", "z", ""), "1");
  ini.EraseSection("s");
  EXPECT_EQ(ini.ReadString("S", "k", "gone"), "gone");
  EXPECT_EQ(ini.ReadString("s", "k", "gone"), "gone");
  // Writing to an erased section recreates it at the end.
  ini.WriteString("S", "k", "v");
  TGIS_Strings sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (TGIS_Strings{"T", "S"}));
  ini.DeleteKey("S", "K");
  EXPECT_FALSE(ini.ValueExists("S", "k"));
  EXPECT_TRUE(ini.SectionExists("s"));
  ini.WriteInteger("S", "n", -12);
  EXPECT_EQ(ini.ReadInteger("S", "n", 0), -12);
  EXPECT_EQ(ini.ReadInteger("T", "z", 5), 1);
  ini.WriteString("S", "bad", "12x");
  EXPECT_EQ(ini.ReadInteger("S", "bad", 5), 5);
}

TEST(IniFile, KeysKeepFirstCaseAndLastValue) {
  TGIS_IniFile ini;
  ini.WriteString("Sec", "Width", "1");
  ini.WriteString("SEC", "WIDTH", "2");
  TGIS_Strings keys;
  ini.ReadSection("sec", keys);
  EXPECT_EQ(keys, (TGIS_Strings{"Width"}));
  ini.ReadSectionValues("sec", keys);
  EXPECT_EQ(keys, (TGIS_Strings{"Width=2"}));
}

TEST(IniFile, LoadChangeSaveByteForByte) {
  fs::path d = freshDir("inifile");
  fs::path f = d / "layer.ini";
  // LF line ends, unsorted keys, no blank lines, comments: the written form
  // is CR LF, sorted, with an empty line after each section.
  writeFile(f, "[RodadUVO Layer]\nZeta=1\nalpha=2\n;comment\nBeta=3\n[RodadUVO Layer 1]\rq=1\r\n[Empty]");
  {
    TGIS_IniFile ini(f.string());
    ini.WriteString("RodadUVO Layer", "Gamma", "x y");
    ini.UpdateFile();
  }
  EXPECT_EQ(readFile(f),
            "[RodadUVO Layer]\r\nalpha=2\r\nBeta=3\r\nGamma=x y\r\nZeta=1\r\n\r\n"
            "[RodadUVO Layer 1]\r\nq=1\r\n\r\n"
            "[Empty]\r\n\r\n");
  EXPECT_FALSE(fs::exists(d / "layer.ini~tmp"));
  // Loading and saving the written form changes nothing.
  std::string first = readFile(f);
  TGIS_IniFile(f.string()).UpdateFile();
  EXPECT_EQ(readFile(f), first);
  // An empty content writes an empty file.
  TGIS_IniFile empty((d / "empty.ini").string());
  empty.UpdateFile();
  EXPECT_EQ(readFile(d / "empty.ini"), "");
}

TEST(IniFile, FailedUpdateKeepsOldFileAndContent) {
  fs::path d = freshDir("inifail");
  fs::path f = d / "x.ini";
  writeFile(f, "[A]\r\nk=1\r\n\r\n");
  TGIS_IniFile ini(f.string());
  ini.WriteString("A", "k", "2");
  // The temporary name is taken by a folder: the write fails.
  fs::create_directory(d / "x.ini~tmp");
  EXPECT_THROW(ini.UpdateFile(), EStreamError);
  EXPECT_EQ(readFile(f), "[A]\r\nk=1\r\n\r\n");
  EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
}

TEST(IniFile, DuplicateSectionIsReportedWithFileAndLine) {
  fs::path d = freshDir("inidup");
  fs::path f = d / "dup.ini";
  writeFile(f, "[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n");
  try {
    TGIS_IniFile ini(f.string());
    FAIL() << "a duplicate section must not load silently";
  } catch (const EGIS_Exception& e) {
    std::string m = e.what();
    EXPECT_NE(m.find(f.string()), std::string::npos) << m;
    EXPECT_NE(m.find("line 4"), std::string::npos) << m;
    EXPECT_EQ(e.ErrorNumber, 9);
  }
  // Sections read before the second header stay when loading from lines.
  TGIS_IniFile ini;
  EXPECT_THROW(ini.SetStrings({"[A]", "k=1", "[a]", "k=2"}), EGIS_Exception);
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
}

TEST(IniFile, BadInputNeverCrashes) {
  fs::path d = freshDir("inibad");
  // Binary garbage with NUL bytes and lone CRs, a huge line, missing '='.
  std::mt19937 rng(7);
  std::string garbage;
  for (int i = 0; i < 200000; ++i) garbage += char(rng() & 0xFF);
  garbage += "\n[Ok]\nkey=value\n";
  std::string huge = "[Big]\nk=" + std::string(4 << 20, 'v') + "\nno equals here\n[\n]\n[x]]\n=\n";
  for (const std::string& text : {garbage, huge}) {
    writeFile(d / "bad.ini", text);
    try {
      TGIS_IniFile ini((d / "bad.ini").string());
      std::string once = ini.GetText();
      TGIS_IniFile again;
      TGIS_Strings lines;
      ini.GetStrings(lines);
      again.SetStrings(lines);
      EXPECT_EQ(again.GetText(), once);  // the written form is stable
    } catch (const EGIS_Exception&) {
      // garbage may hold a section twice: a clear error is fine
    }
  }
  TGIS_IniFile big((d / "bad.ini").string());
  EXPECT_EQ(big.ReadString("Big", "k", "").size(), size_t(4 << 20));
  EXPECT_EQ(big.ReadString("x]", "", "none"), "");
  // A folder is no ini file.
  EXPECT_THROW(TGIS_IniFile ini(d.string()), EStreamError);
}

// Many writes and deletions in one section, against a plain model: every
// key is found (in any case) after others were deleted around it, the
// numbered lists go whole, and the written form stays sorted as whole
// "key=value" lines.
TEST(IniFile, KeysStayFoundThroughWritesAndDeletions) {
  std::mt19937 rng(11);
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> model;  // in any order
  auto at = [&](const std::string& k) {
    for (size_t i = 0; i < model.size(); ++i)
      if (upper(model[i].first) == upper(k)) return i;
    return model.size();
  };
  // Few distinct names, so that writes meet existing keys and deletions
  // hit; some keys are prefixes of others, some differ only by case.
  const std::vector<std::string> stems = {"a", "A.b", "ab", "Zone", "zone", "Zone1x", "k_", "k"};
  auto anyKey = [&] { return stems[rng() % stems.size()] + std::to_string(rng() % 40); };
  TGIS_IniFile ini;
  for (int step = 0; step < 20000; ++step) {
    const unsigned what = rng() % 10;
    if (what < 6) {
      const std::string k = anyKey(), v = std::string(rng() % 3, char('a' + rng() % 3));
      ini.WriteString("S", k, v);
      if (size_t i = at(k); i < model.size()) model[i].second = v;
      else model.emplace_back(k, v);
    } else if (what < 9) {
      const std::string k = anyKey();
      ini.DeleteKey("S", k);
      if (size_t i = at(k); i < model.size()) model.erase(model.begin() + long(i));
    } else {
      ini.DeleteNumberedKeys("S", "zone");
      std::erase_if(model, [&](const auto& kv) {
        const std::string u = upper(kv.first);
        return u.size() > 4 && u.compare(0, 4, "ZONE") == 0 && u[4] >= '1' && u[4] <= '9';
      });
    }
    if (step % 500 == 0 || step == 19999) {
      for (const std::string& s : stems)
        for (int n = 0; n < 40; ++n) {
          const std::string k = upper(s) + std::to_string(n);
          const size_t i = at(k);
          ASSERT_EQ(ini.ReadString("s", k, "<none>"), i < model.size() ? model[i].second : "<none>")
              << "step " << step << " key " << k;
        }
      TGIS_Strings expected = {"[S]"};
      for (auto& [k, v] : model) expected.push_back(k + "=" + v);
      std::sort(expected.begin() + 1, expected.end(), [&](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
          return uint8_t(upper(std::string(1, x))[0]) < uint8_t(upper(std::string(1, y))[0]);
        });
      });
      expected.emplace_back();
      TGIS_Strings lines;
      ini.GetStrings(lines);
      ASSERT_EQ(lines, expected) << "step " << step;
    }
  }
}

// Values rewritten longer and shorter, keys deleted and written again, and
// values copied from the file's own content: every key keeps its own value
// while the section's text is reused, grown and packed.
TEST(IniFile, ValuesOfEveryLengthStayWholeThroughRewrites) {
  std::mt19937 rng(5);
  std::map<std::string, std::string> model;  // keys written in upper case only
  TGIS_IniFile ini;
  auto value = [&] {
    const size_t n = rng() % 4 == 0 ? rng() % 3000 : rng() % 20;
    std::string v(n, ' ');
    for (char& c : v) c = char('a' + rng() % 26);
    return v;
  };
  for (int step = 0; step < 6000; ++step) {
    const std::string k = "K" + std::to_string(rng() % 60);
    const unsigned what = rng() % 10;
    if (what < 6) {
      const std::string v = value();
      ini.WriteString("S", k, v);
      model[k] = v;
    } else if (what < 8) {
      // A value handed over straight from the content itself.
      const std::string from = "K" + std::to_string(rng() % 60);
      std::string_view v;
      if (ini.FindValue("S", from, v)) {
        ini.WriteString("S", k, v);
        model[k] = model[from];
      }
    } else {
      ini.DeleteKey("S", k);
      model.erase(k);
    }
    if (step % 300 == 0 || step == 5999) {
      for (int n = 0; n < 60; ++n) {
        const std::string key = "K" + std::to_string(n);
        auto it = model.find(key);
        ASSERT_EQ(ini.ReadString("S", key, "<none>"), it == model.end() ? "<none>" : it->second)
            << "step " << step << " key " << key;
      }
      TGIS_Strings values;
      ini.ReadSectionValues("S", values);
      ASSERT_EQ(values.size(), model.size()) << "step " << step;
    }
  }
}

// The written form sorts by the lines' first bytes taken as numbers and
// falls back to the whole lines: the same order as the plain sort by whole
// lines, for keys that share long heads, differ only by case, end inside
// another key, hold '=' or bytes above 127 or below '=', and for values that
// decide between equal heads.
TEST(IniFile, SortByHeadsGivesThePlainOrder) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Marker.OutlineColor", "1"}, {"Marker.OutlineWidth", "2"}, {"marker.outlinE.", "x"},
      {"Marker.Outline", "y"},      {"Marker.OutlineColorX", ""},  {"Marker.OutlineColo", "zz"},
      {"Marker.Outline=Width", "3"}, {"Marker.Outline-", "4"},      {"Marker.Outline\x01", "5"},
      {"Marker.Outline\xc3\xa9", "6"}, {"Marker.OutlineW", "\xff"}, {"Marker.OutlineW=", "7"},
      {"Marker.Outlin", "Color"},   {"A", "="},                    {"a=", ""},
      {"A=B", "C"},                 {"Label.Font.Style", "1"},     {"Label.Font.Color", "2"},
      {"Label.Font.Colo", "r=3"},    {"Label.Font.Col", "or=4"},    {"Label.Font.Co", "lor=1"},
      {"Label.Font.Size", ""},      {"Label.Font.Sizes", "nil"},   {"Label.Font.Size0", "\x7f"},
      {"Pixel.AltitudeMapZone1", "1,2,3"}, {"Pixel.AltitudeMapZone10", "a"},
      {"Pixel.AltitudeMapZone1 ", "b"}, {"Pixel.AltitudeMapZone2", ""}, {"1234567890123456", "x"},
      {"123456789012345", "6x"},    {"12345678", "90123456y"},     {"1234567", "890123456z"},
  };
  TGIS_IniFile ini;
  for (auto& [k, v] : table) ini.WriteString("S", k, v);
  TGIS_Strings fast, plain;
  ini.GetStrings(fast);
  GisIniSortByKeyHeads(false);
  ini.GetStrings(plain);
  GisIniSortByKeyHeads(true);
  EXPECT_EQ(fast, plain);
  // Both are the whole lines' order without regard to ASCII case.
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
  };
  TGIS_Strings expected = {"[S]"};
  for (auto& [k, v] : table) expected.push_back(k + "=" + v);
  std::stable_sort(expected.begin() + 1, expected.end(), [&](const std::string& a, const std::string& b) {
    const std::string x = fold(a), y = fold(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return uint8_t(p) < uint8_t(q); });
  });
  expected.emplace_back();
  EXPECT_EQ(fast, expected);
}

// A numbered key (a digit from 1 to 9 after the prefix) is deleted from the
// written lines as from the file, whatever the length of the prefix and
// wherever the digits or bytes near them ('0', ':', 0xB1) lie among the
// keys written before it.
TEST(IniLines, NumberedKeysGoAtEveryPlace) {
  for (size_t length = 0; length <= 19; ++length)
    for (const char digit : {'1', '5', '9', '0', ':', '/', '\xb1'}) {
      SCOPED_TRACE(std::to_string(length) + " " + std::string(1, digit));
      const std::string prefix = std::string(length, 'k');
      // A key written before it, one byte longer, with the byte tested at
      // its own place: a section only some of whose keys hold digits.
      const std::string other = std::string(length + 1, 'o') + std::string(1, digit == '5' ? 'x' : digit);
      TGIS_IniFile file;
      TGIS_IniLines lines;
      for (const std::string& key : {other, prefix + std::string(1, digit), prefix + "y"}) {
        file.WriteString("S", key, "v");
        lines.Write("S", key, "v");
      }
      file.DeleteNumberedKeys("S", prefix);
      lines.DeleteNumberedKeys("S", prefix);
      TGIS_Strings expected, got;
      file.GetStrings(expected);
      ASSERT_TRUE(lines.GetStrings(got));
      EXPECT_EQ(got, expected);
      EXPECT_EQ(file.ValueExists("S", prefix + std::string(1, digit)), !(digit >= '1' && digit <= '9'));
    }
}

// Blocks of writes (captured once, appended as a whole) give the text the
// same writes one by one give the file, wherever they land: alone, after
// other writes and blocks (their places moved past the bytes before), in a
// second section, and with numbered keys deleted after them.
TEST(IniLines, AppendedBlocksGiveTheFilesText) {
  struct Op {
    std::string section;
    int block;  // the block of that number, or a single write when -1
    std::string key, value;  // of a single write; "erase" deletes numbered keys
  };
  const std::vector<std::vector<std::pair<std::string, std::string>>> blocks = {
      {{"Line.Width", "1"}, {"Line.Color", "RED"}, {"Area.Zone2", ""}, {"b", " 7 "}},
      {{"Label.Font", "Arial"}, {"a", "xyz"}, {"Zone1", "q"}},
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"one block", {{"S", 0, "", ""}}},
      {"a write, then a block", {{"S", -1, "Pixel.Red", "12"}, {"S", 0, "", ""}}},
      {"a block, then a write", {{"S", 1, "", ""}, {"S", -1, "Pixel.Red", "12"}}},
      {"two blocks and writes between", {{"S", -1, "c", "3"}, {"S", 0, "", ""}, {"S", -1, "d", "44"}, {"S", 1, "", ""}}},
      {"blocks in two sections", {{"S", 0, "", ""}, {"T", -1, "e", "5"}, {"T", 1, "", ""}, {"S", -1, "f", ""}}},
      {"numbered keys deleted after blocks",
       {{"S", -1, "Zone3", "w"}, {"S", 1, "", ""}, {"S", 0, "", ""}, {"S", -1, "Zone", "erase"}, {"S", -1, "g", "1"}}},
  };
  std::vector<TGIS_IniBlock> made(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    TGIS_IniLines capture;
    for (const auto& [key, value] : blocks[b]) capture.Write("Any", key, value);
    capture.Capture(made[b]);
    ASSERT_EQ(made[b].size(), blocks[b].size());
  }
  for (const Case& c : cases)
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
      TGIS_IniFile file;
      TGIS_IniLines lines;
      for (const Op& op : c.ops) {
        if (op.value == "erase") {
          file.DeleteNumberedKeys(op.section, op.key);
          lines.DeleteNumberedKeys(op.section, op.key);
        } else if (op.block < 0) {
          file.WriteString(op.section, op.key, op.value);
          lines.Write(op.section, op.key, op.value);
        } else {
          for (const auto& [key, value] : blocks[size_t(op.block)]) file.WriteString(op.section, key, value);
          lines.Append(op.section, made[size_t(op.block)]);
        }
      }
      TGIS_Strings expected, got;
      file.GetStrings(expected);
      ASSERT_TRUE(lines.GetStrings(got));
      EXPECT_EQ(got, expected);
      std::string text, joined;
      for (const std::string& l : expected) joined += l + "\r\n";
      ASSERT_TRUE(lines.GetText(text));
      EXPECT_EQ(text, joined);
    }
}

// Lines written without the file's tables give the file's own text for the
// same writes, and refuse the writes whose text needs the file's rules. Each
// case runs three times: the last two take the key order the thread kept
// from the first, the third with other values.
TEST(IniFile, WrittenLinesGiveTheFilesText) {
  struct Op {
    std::string section, key, value;
    bool erase = false;  // DeleteNumberedKeys(section, key)
  };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    bool plain;  // the lines take these writes
  };
  const std::vector<Case> cases = {
      {"nothing written", {}, true},
      {"keys in odd case",
       {{"RodadUVO Layer", "Line.Width", "1"}, {"RodadUVO Layer", "line.color", "RED"},
        {"RodadUVO Layer", "LINE.STYLE", ""}, {"RodadUVO Layer", "Line.Style.X", "x"},
        {"RodadUVO Layer", "lINE.sTYLEx", "y"}},
       true},
      {"empty values and an empty key",
       {{"S", "b", ""}, {"S", "a", ""}, {"S", "", "v"}, {"S", "B1", ""}},
       true},
      {"keys that start others and bytes around '='",
       {{"S", "Marker.Outline", "y"}, {"S", "Marker.OutlineColor", "1"}, {"S", "Marker.Outline-", "4"},
        {"S", "Marker.Outline\x01", "5"}, {"S", "Marker.Outline\xc3\xa9", "6"}, {"S", "Marker.OutlineW", "\xff"},
        {"S", "Pixel.AltitudeMapZone1", "1,2"}, {"S", "Pixel.AltitudeMapZone10", "a=b"},
        {"S", "Pixel.AltitudeMapZone1 ", "b"}, {"S", "Pixel.AltitudeMapZone2", "="}, {"S", "1234567890123456", "x"},
        {"S", "123456789012345", "6x"}, {"S", "12345678", "90123456y"}, {"S", "1234567", "890123456z"},
        {"S", "Label.Font.Col", "or=4"}, {"S", "Label.Font.Colo", "r=3"}, {"S", "label.font.color", "2"}},
       true},
      {"keys of another kind of section",
       {{"RodadUVO Layer", "Pixel.Red", "3"}, {"RodadUVO Layer", "Line.Width", "2"},
        {"RodadUVO Layer", "Style", "s"}, {"RodadUVO Layer", "Pixel.TransparentZone1", "1,2,3"}},
       true},
      {"two sections, met again in another case",
       {{"A", "k2", "1"}, {"B", "k1", "2"}, {"a", "k1", "3"}, {"b", "K0", "4"}, {"A ", "x", "5"}},
       true},
      {"numbered keys deleted and written again",
       {{"S", "Zone1", "a"}, {"S", "zone2", "b"}, {"S", "Zone", "c"}, {"S", "Zone0", "d"}, {"S", "ZoneX1", "e"},
        {"S", "ZONE", "", true}, {"S", "Zone1", "f"}, {"T", "Zone", "", true}, {"S", "Zone10", "g"}},
       true},
      // Two key lists of the same bytes split at another place: the order
      // kept for the first is not the second's.
      {"keys b, ca", {{"S", "b", "1"}, {"S", "ca", "2"}}, true},
      {"keys bc, a", {{"S", "bc", "1"}, {"S", "a", "2"}}, true},
      {"a key written twice", {{"S", "a", "1"}, {"S", "b", "2"}, {"S", "a", "3"}}, false},
      {"a key written twice in another case", {{"S", "Line.Width", "1"}, {"S", "LINE.WIDTH", "3"}}, false},
      {"a key holding '='", {{"S", "a=b", "1"}, {"S", "a", "2"}}, false},
      {"a repeat in the second section only", {{"S", "a", "1"}, {"T", "a", "2"}, {"T", "A", "3"}}, false},
  };
  for (const Case& c : cases)
    for (int run = 0; run < 3; ++run) {
      TGIS_IniFile file;
      TGIS_IniLines lines;
      for (const Op& op : c.ops) {
        const std::string value = run == 2 ? op.value + "~" + std::to_string(op.key.size()) : op.value;
        if (op.erase) {
          file.DeleteNumberedKeys(op.section, op.key);
          lines.DeleteNumberedKeys(op.section, op.key);
        } else {
          file.WriteString(op.section, op.key, value);
          lines.Write(op.section, op.key, value);
        }
      }
      TGIS_Strings expected = {"before"}, got = {"before"};
      file.GetStrings(expected);
      const bool taken = lines.GetStrings(got);
      EXPECT_EQ(taken, c.plain) << c.what << ", run " << run;
      // In place of the lines after the first: none, fewer and more than
      // the written form, short and long (their room reused); the first
      // line stays, and on false nothing follows it.
      for (const size_t extra : {size_t(0), size_t(2), expected.size() + 3}) {
        TGIS_Strings over = {"before"};
        for (size_t i = 0; i < extra; ++i) over.push_back(std::string(i * 13 % 40, char('a' + i % 26)));
        EXPECT_EQ(lines.GetStrings(over, true, 1), c.plain) << c.what;
        EXPECT_EQ(over, c.plain ? expected : TGIS_Strings{"before"}) << c.what << ", over " << extra << " lines";
      }
      if (!taken) {
        EXPECT_EQ(got, TGIS_Strings{"before"}) << c.what;
        continue;
      }
      EXPECT_EQ(got, expected) << c.what << ", run " << run;
      // The same lines as one text, and again from lines cleared and
      // written anew (their room kept from the writes before).
      std::string text = "before\r\n", joined;
      for (const std::string& l : expected) joined += l + "\r\n";
      ASSERT_TRUE(lines.GetText(text));
      EXPECT_EQ(text, joined) << c.what;
      lines.Clear();
      TGIS_Strings cleared = {"before"};
      EXPECT_TRUE(lines.GetStrings(cleared));
      EXPECT_EQ(cleared, TGIS_Strings{"before"}) << c.what;
      for (const Op& op : c.ops) {
        const std::string value = run == 2 ? op.value + "~" + std::to_string(op.key.size()) : op.value;
        if (op.erase)
          lines.DeleteNumberedKeys(op.section, op.key);
        else
          lines.Write(op.section, op.key, value);
      }
      TGIS_Strings again = {"before"};
      ASSERT_TRUE(lines.GetStrings(again));
      EXPECT_EQ(again, expected) << c.what << ", written again";
      // Without the first header, as a group's text is given.
      TGIS_Strings bare;
      ASSERT_TRUE(lines.GetStrings(bare, false));
      TGIS_Strings want(expected.begin() + (expected.size() > 1 ? 2 : 1), expected.end());
      EXPECT_EQ(bare, want) << c.what;
    }
}

// Files made one after another, each dropping its sections (cleared,
// erased, reloaded or destroyed) before the next makes its own: every file
// holds its own keys only, in its own order, whatever sections made before
// it held (more keys, longer texts, other names).
TEST(IniFile, SectionsMadeAfterOthersHoldOnlyTheirOwnKeys) {
  auto sectionText = [](int section, int keys, int width) {
    std::string t = "[S" + std::to_string(section) + "]\n";
    for (int k = 0; k < keys; ++k)
      t += "Key" + std::to_string(k) + "=" + std::string(size_t(width), char('a' + (k + section) % 26)) + "\n";
    return t;
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Many sections with many keys, then dropped in the ways a file drops
    // them.
    {
      TGIS_IniFile big;
      TGIS_Strings lines;
      for (int sec = 0; sec < 20; ++sec) {
        std::istringstream in(sectionText(sec, 40 + sec * 10, 30));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
      }
      big.SetStrings(lines);
      ASSERT_EQ(big.ReadString("S19", "Key229", "d"), std::string(30, char('a' + (229 + 19) % 26)));
      if (round % 3 == 0) big.EraseSection("S3");
      if (round % 3 == 1) big.Clear();
      if (round % 3 == 2) big.SetStrings({"[Other]", "x=1"});
    }
    TGIS_IniFile small;
    small.SetStrings({"[S1]", "Key5=v", "[S2]", "b=2", "A=1"});
    small.WriteString("New", "k", "w");
    TGIS_Strings keys;
    small.ReadSection("S1", keys);
    EXPECT_EQ(keys, TGIS_Strings{"Key5"});
    EXPECT_EQ(small.ReadString("S1", "Key5", "d"), "v");
    EXPECT_EQ(small.ReadString("S1", "Key0", "d"), "d");
    EXPECT_FALSE(small.ValueExists("S2", "Key1"));
    EXPECT_FALSE(small.SectionExists("S19"));
    TGIS_Strings sections;
    small.ReadSections(sections);
    EXPECT_EQ(sections, (TGIS_Strings{"S1", "S2", "New"}));
    EXPECT_EQ(small.GetText(), "[S1]\r\nKey5=v\r\n\r\n[S2]\r\nA=1\r\nb=2\r\n\r\n[New]\r\nk=w\r\n\r\n");
    // Written key by key past its first room, and erased.
    for (int k = 0; k < 300; ++k) small.WriteString("New", "n" + std::to_string(k), std::to_string(k));
    EXPECT_EQ(small.ReadString("new", "N299", "d"), "299");
    small.EraseSection("New");
    EXPECT_FALSE(small.ValueExists("New", "n5"));
    small.WriteString("New", "z", "1");
    small.ReadSection("New", keys);
    EXPECT_EQ(keys, TGIS_Strings{"z"});
  }
}

// Keys and sections match as GisSameText says, whatever their length and
// bytes: letters in either case match, the bytes 0x20 away from a letter
// that are no letter ('@' and '`', '[' and '{', 0xC1 and 0xE1) do not.
TEST(IniFile, NamesMatchWithoutCaseAtEveryLength) {
  const std::string bytes = std::string("@AZ[`az{\x7f\xc1\xe1.0=_ ") + std::string(1, '\0');
  std::mt19937 g(5);
  auto pick = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += bytes[g() % bytes.size()];
    return s;
  };
  // A text changed at a few places: the case of letters turned, or a byte
  // replaced by the one 0x20 away.
  auto variant = [&](std::string s) {
    for (int k = 0; k < 3 && !s.empty(); ++k) {
      char& c = s[g() % s.size()];
      c = char(uint8_t(c) ^ 0x20);
    }
    return s;
  };
  int matched = 0, missed = 0;
  for (size_t n = 1; n <= 26; ++n)
    for (int round = 0; round < 40; ++round) {
      const std::string key = pick(n), other = round % 4 == 0 ? key : variant(key);
      TGIS_IniFile ini;
      ini.WriteString("Sec" + key, key, "v");
      ini.WriteString("Sec" + key, other, "w");
      const bool same = GisSameText(key, other);
      (same ? matched : missed)++;
      EXPECT_EQ(ini.ValueExists("Sec" + key, other), true);
      EXPECT_EQ(ini.SectionExists("SEC" + other), same) << n;
      TGIS_Strings keys;
      ini.ReadSection("sec" + key, keys);
      EXPECT_EQ(keys.size(), same ? 1u : 2u) << n << " " << round;
      EXPECT_EQ(ini.ReadString("Sec" + key, key, "d"), same ? "w" : "v");
      // The written lines refuse the same pairs the file merges.
      TGIS_IniLines lines;
      lines.Write("S", key, "v");
      lines.Write("s", other, "w");
      TGIS_Strings out;
      EXPECT_EQ(lines.GetStrings(out), !same && key.find('=') == std::string::npos &&
                                           other.find('=') == std::string::npos);
    }
  EXPECT_GT(matched, 100);
  EXPECT_GT(missed, 100);
}

// Sections are found whatever their number (a scan for a few, a table past
// them), through erasures, new sections and the case of their names, and a
// second header of any of them is refused.
TEST(IniFile, SectionsStayFoundThroughErasesAtEveryCount) {
  const int counts[] = {1, 7, 8, 9, 16, 17, 40, 130};
  for (const int n : counts) {
    SCOPED_TRACE(n);
    auto name = [](int i) { return "Sec" + std::string(size_t(i % 5), 'x') + std::to_string(i); };
    TGIS_Strings lines;
    for (int i = 0; i < n; ++i) {
      lines.push_back("[" + name(i) + "]");
      lines.push_back("k=" + std::to_string(i));
    }
    TGIS_IniFile ini;
    ini.SetStrings(lines);
    for (int i = 0; i < n; ++i) ASSERT_EQ(ini.ReadString(GisUpperCase(name(i)), "K", "d"), std::to_string(i));
    EXPECT_FALSE(ini.SectionExists(name(n)));
    // Every third section erased: the others keep their keys and order.
    for (int i = 0; i < n; i += 3) ini.EraseSection(GisLowerCase(name(i)));
    TGIS_Strings expected;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(ini.SectionExists(name(i)), i % 3 != 0) << i;
      EXPECT_EQ(ini.ReadString(name(i), "k", "d"), i % 3 != 0 ? std::to_string(i) : "d") << i;
      if (i % 3 != 0) expected.push_back(name(i));
    }
    // New sections, one of them a name erased before, are found with the rest.
    ini.WriteString(name(0), "k", "again");
    expected.push_back(name(0));
    for (int i = n; i < 2 * n; ++i) {
      ini.WriteString(name(i), "k", std::to_string(i));
      expected.push_back(name(i));
    }
    TGIS_Strings sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, expected);
    for (int i = 0; i < 2 * n; ++i)
      EXPECT_EQ(ini.ReadString(name(i), "k", "d"), i == 0 ? "again" : i < n && i % 3 == 0 ? "d" : std::to_string(i)) << i;
    // Any section given a second time stops the load at that line.
    for (const int dup : {0, n / 2, n - 1}) {
      TGIS_Strings twice = lines;
      twice.push_back("[" + GisLowerCase(name(dup)) + "]");
      TGIS_IniFile again;
      try {
        again.SetStrings(twice);
        ADD_FAILURE() << "section " << dup << " given twice loaded";
      } catch (const EGIS_Exception& e) {
        EXPECT_NE(std::string(e.what()).find("line " + std::to_string(2 * n + 1)), std::string::npos) << e.what();
      }
    }
  }
}

// A table of known keys finds every key of a section as a lookup would
// (any case, the last value of a key given twice, empty values there),
// keys given twice in the table share one row, keys the section lacks have
// no value, and only the table's own views of its keys have rows.
TEST(IniFile, KeyTableFindsWhatLookupsFind) {
  const TGIS_IniFile::KeyTable table({"Line.Width", "line.WIDTH", "A", "Label.Font.Name", "", "Zone1", "Missing"});
  ASSERT_EQ(table.size(), 7u);
  for (size_t row = 0; row < table.size(); ++row) {
    EXPECT_EQ(table.RowOf(table.Key(row)), row);
    const std::string copy(table.Key(row));
    if (!copy.empty()) EXPECT_EQ(table.RowOf(copy), std::string_view::npos);
  }
  EXPECT_EQ(table.RowOf(table.Key(0).substr(0, 4)), std::string_view::npos);
  struct Case {
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"[S]", "LINE.width=3", "a=", "label.font.name = Arial ", "zone1=x", "Other=1", "line.Width=4"}},
      {{"[S]", "Zone10=y", "Zone1 =z", "=v", "A=1", "a=2"}},
      {{"[S]"}},
      {{"[T]", "A=1"}},
      {{"[s]", "MISSING", "Missing=nil", "Label.Font.Name=", "[T]", "A=9"}},
  };
  for (const Case& c : cases) {
    TGIS_IniFile ini;
    ini.SetStrings(c.lines);
    std::vector<std::string_view> values;
    const bool there = ini.FindValues("S", table, values);
    EXPECT_EQ(there, ini.SectionExists("S"));
    ASSERT_EQ(values.size(), table.size());
    for (size_t row = 0; row < table.size(); ++row) {
      std::string_view want;
      const bool found = ini.FindValue("S", table.Key(row), want);
      EXPECT_EQ(values[row].data() != nullptr, found) << table.Key(row);
      EXPECT_EQ(values[row], want) << table.Key(row);
    }
  }
}

// Sections with the same count of keys but other keys, or the same keys in
// another order, read in turn over one table (as the texts of several kinds
// of layer are), each find every key as a lookup would, the first time and
// every time after.
TEST(IniFile, KeyTableWalksOfSectionsAlikeInCount) {
  const TGIS_IniFile::KeyTable table({"A", "B", "C", "D", "Zone1", "Zone2"});
  const std::vector<std::vector<std::string>> texts = {
      {"[S]", "A=1", "B=2", "C=3"},
      {"[S]", "A=4", "C=5", "B=6"},
      {"[S]", "C=7", "B=8", "A=9"},
      {"[S]", "a=10", "d=11", "c=12"},
      {"[S]", "A=13", "x=14", "C=15"},
      {"[S]", "Zone2=16", "Zone1=17", "D=18"},
      {"[S]", "A=19", "B=20", "C=21", "D=22"},
  };
  for (int round = 0; round < 3; ++round)
    for (size_t t = 0; t < texts.size(); ++t) {
      SCOPED_TRACE(std::to_string(round) + " " + std::to_string(t));
      TGIS_IniFile ini;
      ini.SetStrings(texts[t]);
      std::vector<std::string_view> values;
      ASSERT_TRUE(ini.FindValues("S", table, values));
      for (size_t row = 0; row < table.size(); ++row) {
        std::string_view want;
        const bool found = ini.FindValue("S", table.Key(row), want);
        EXPECT_EQ(values[row].data() != nullptr, found) << table.Key(row);
        EXPECT_EQ(values[row], want) << table.Key(row);
      }
    }
}

// A value with a blank at either end (which reading trims) is written in
// double quotes and read back without them, as is a value that would read
// as such a quoted one; the lines, the text, the file and the written lines
// of a saver give the same bytes, and a second load and save changes
// nothing.
TEST(IniFile, ValuesWithOuterBlanksComeBackWhole) {
  struct Case {
    const char* value;
    const char* line;  // as written
  };
  const Case cases[] = {
      {"  pad  ", "k=\"  pad  \""},
      {" a", "k=\" a\""},
      {"a ", "k=\"a \""},
      {"\t", "k=\"\t\""},
      {" ", "k=\" \""},
      {"\"  x  \"", "k=\"\"  x  \"\""},
      {"' y '", "k=\"' y '\""},
      {"\" \"", "k=\"\" \"\""},
      {"\"' z '\"", "k=\"\"' z '\"\""},
      // Nothing to keep: written as they stand.
      {"plain", "k=plain"},
      {"in side", "k=in side"},
      {"\"quoted\"", "k=\"quoted\""},
      {"'single'", "k='single'"},
      {"\"", "k=\""},
      {"\"\"", "k=\"\""},
      {"\" a", "k=\" a"},
      {"a \"", "k=a \""},
      {"", "k="},
  };
  fs::path d = freshDir("iniblanks");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TGIS_IniFile ini;
    ini.WriteString("S", "k", c.value);
    TGIS_Strings lines;
    ini.GetStrings(lines);
    ASSERT_EQ(lines, (TGIS_Strings{"[S]", c.line, ""}));
    EXPECT_EQ(ini.GetText(), std::string("[S]\r\n") + c.line + "\r\n\r\n");
    // The lines a saver writes without an ini file are the same.
    TGIS_IniLines direct;
    direct.Write("S", "k", c.value);
    TGIS_Strings directLines;
    ASSERT_TRUE(direct.GetStrings(directLines));
    EXPECT_EQ(directLines, lines);
    std::string directText;
    ASSERT_TRUE(direct.GetText(directText));
    EXPECT_EQ(directText, ini.GetText());
    // Read back from the lines and from the file.
    TGIS_IniFile again;
    again.SetStrings(lines);
    EXPECT_EQ(again.ReadString("S", "k", "missing"), c.value);
    const fs::path f = d / "blanks.ini";
    TGIS_IniFile onDisk(f.string());
    onDisk.WriteString("S", "k", c.value);
    onDisk.UpdateFile();
    TGIS_IniFile loaded(f.string());
    EXPECT_EQ(loaded.ReadString("S", "k", "missing"), c.value);
    loaded.UpdateFile();
    EXPECT_EQ(readFile(f), ini.GetText());
  }
}

// Files written before values were quoted read as they did: quotes that
// enclose no blank at either end, unmatched or unlike quotes and blanks
// outside the quotes stay part of the value (outer blanks still trimmed).
TEST(IniFile, QuotedValuesOfEarlierFilesReadAsBefore) {
  TGIS_IniFile ini;
  ini.SetStrings({"[S]", "a=\"abc\"", "b='x'", "c=\"\"", "d=\"", "e=\"a\" \"b\"", "f=  \"q\"  ", "g='\"",
                  "h=\"x y\"", "i=\" pad \"", "j=' pad '", "k=\"\" pad \"\""});
  EXPECT_EQ(ini.ReadString("S", "a", ""), "\"abc\"");
  EXPECT_EQ(ini.ReadString("S", "b", ""), "'x'");
  EXPECT_EQ(ini.ReadString("S", "c", ""), "\"\"");
  EXPECT_EQ(ini.ReadString("S", "d", ""), "\"");
  EXPECT_EQ(ini.ReadString("S", "e", ""), "\"a\" \"b\"");
  EXPECT_EQ(ini.ReadString("S", "f", ""), "\"q\"");
  EXPECT_EQ(ini.ReadString("S", "g", ""), "'\"");
  EXPECT_EQ(ini.ReadString("S", "h", ""), "\"x y\"");
  // Blanks kept inside quotes, as other programs writing ini files keep
  // them (double or single quotes).
  EXPECT_EQ(ini.ReadString("S", "i", ""), " pad ");
  EXPECT_EQ(ini.ReadString("S", "j", ""), " pad ");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "\" pad \"");
}

// A lone section written with the keys and values of the section written
// before gives that text again; any other write of the same keys (values
// split at another place, another section name, without the header, a value
// in quotes) gives its own. Every write is checked against the file's text,
// as one text after others and then as lines.
TEST(IniFile, LoneSectionWrittenAgainGivesItsOwnText) {
  struct Write {
    const char* what;
    std::string section;
    std::vector<std::string> values;  // of keys Line.Width, a, B
    bool header;
  };
  const std::vector<Write> writes = {
      {"first", "S", {"1", "2", "3"}, true},
      {"the same", "S", {"1", "2", "3"}, true},
      {"the same bytes split elsewhere", "S", {"12", "", "3"}, true},
      {"the first again", "S", {"1", "2", "3"}, true},
      {"another section name", "T", {"1", "2", "3"}, true},
      {"the section in another case", "s", {"1", "2", "3"}, true},
      {"without the header", "S", {"1", "2", "3"}, false},
      {"a value in quotes", "S", {"1", " 2", "3"}, true},
      {"the first once more", "S", {"1", "2", "3"}, true},
      {"a value breaking its line", "S", {"1", "2\r\n3", "3"}, true},
      {"the same again", "S", {"1", "2\r\n3", "3"}, true},
      {"a value ending in a CR", "S", {"1", "2\r", "3"}, true},
      {"the same again", "S", {"1", "2\r", "3"}, true},
      {"a CR inside a value, an LF in another", "S", {"1\r", "\n2", "\r3"}, true},
      {"the same again", "S", {"1\r", "\n2", "\r3"}, true},
      {"a value longer than a kept section", "S", {"1", std::string(100000, 'x'), "3"}, true},
      {"the same once more", "S", {"1", std::string(100000, 'x'), "3"}, true},
  };
  const std::vector<std::string> keys = {"Line.Width", "a", "B"};
  for (const Write& w : writes)
    for (const bool text : {true, false}) {
      SCOPED_TRACE(std::string(w.what) + (text ? ", as text" : ", as lines"));
      TGIS_IniFile file;
      TGIS_IniLines lines;
      for (size_t i = 0; i < keys.size(); ++i) {
        file.WriteString(w.section, keys[i], w.values[i]);
        lines.Write(w.section, keys[i], w.values[i]);
      }
      TGIS_Strings expected;
      file.GetStrings(expected);
      if (!w.header) expected.erase(expected.begin());
      if (text) {
        std::string joined = "before\r\n", got = "before\r\n";
        for (const std::string& l : expected) joined += l + "\r\n";
        ASSERT_TRUE(lines.GetText(got, w.header));
        EXPECT_EQ(got, joined);
      } else {
        TGIS_Strings got = {"before"};
        ASSERT_TRUE(lines.GetStrings(got, w.header));
        expected.insert(expected.begin(), "before");
        EXPECT_EQ(got, expected);
      }
    }
}

// A line read keeps its key and value, whatever lies around the '=' (blanks,
// quotes the read takes off), through later writes over the values (longer,
// shorter, taken from the content itself) and deletions, also once wide
// blanks between keys and values have made most of the section's text
// unused and a write packs it.
TEST(IniFile, LinesReadKeepKeysAndValuesThroughRewrites) {
  struct Case {
    std::string line, key, value;
  };
  const std::string wide(700, ' ');
  const Case cases[] = {
      {"a=1", "a", "1"},
      {"b = two", "b", "two"},
      {"c\t=\tthree  ", "c", "three"},
      {"d" + wide + "=" + wide + "four", "d", "four"},
      {"e=\"  five  \"", "e", "  five  "},
      {"f" + wide + "= ' six '", "f", " six "},
      {"g=", "g", ""},
      {"h" + wide + "=" + wide, "h", ""},
      {"Long.Key.Name" + wide + "=" + wide + "a value with blanks inside", "Long.Key.Name",
       "a value with blanks inside"},
      {"i=x=y", "i", "x=y"},
      {"j" + wide + "=\"\"", "j", "\"\""},
  };
  TGIS_Strings lines{"[S]"};
  std::map<std::string, std::string> model;
  for (const Case& c : cases) {
    lines.push_back(c.line);
    model[c.key] = c.value;
  }
  // The same keys again in a second section, after a line without '='.
  lines.push_back("[T]");
  lines.push_back("no equals sign");
  for (const Case& c : cases) lines.push_back(c.line);
  TGIS_IniFile ini;
  ini.SetStrings(lines);
  auto check = [&](const std::string& when) {
    for (const char* section : {"S", "T"})
      for (const Case& c : cases) {
        const auto it = model.find(c.key);
        const std::string want = std::string(section) == "T" ? c.value : it == model.end() ? "<none>" : it->second;
        ASSERT_EQ(ini.ReadString(section, c.key, "<none>"), want) << when << " [" << section << "] " << c.key;
      }
    // The written form reads back to the same content.
    TGIS_Strings written;
    ini.GetStrings(written);
    TGIS_IniFile again;
    again.SetStrings(written);
    ASSERT_EQ(again.GetText(), ini.GetText()) << when;
  };
  check("as read");
  // Writes over each value: shorter, longer, and one taken from the
  // section's own text; deletions; each checked against the model.
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string& key = cases[k].key;
    ini.WriteString("S", key, "s");
    model[key] = "s";
    check("shorter " + key);
    ini.WriteString("S", key, key + std::string(300, 'v'));
    model[key] = key + std::string(300, 'v');
    check("longer " + key);
    const std::string& other = cases[(k + 1) % std::size(cases)].key;
    std::string_view from;
    if (ini.FindValue("S", other, from)) {
      ini.WriteString("S", key, from);
      model[key] = model[other];
      check("from " + other + " to " + key);
    }
    if (k % 3 == 0) {
      ini.DeleteKey("S", key);
      model.erase(key);
      check("deleted " + key);
    }
  }
}
