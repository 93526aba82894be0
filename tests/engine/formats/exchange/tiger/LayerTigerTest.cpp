// The TIGER/Line layer: sets of our own making (tests/data/exchange/tiger/
// make_tiger.py) in three layouts read as OGR reads their chains, the joins
// of places and add-ons, version codes, and damaged or incomplete sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "../ExchangeDump.h"
#include "../FormatTestHelpers.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// The layers of these files, with the layer factory for every test here.
const bool kRegistered = (format_test::RegisterFormats(), true);

std::string TigerDir() { return DataDir() + "/tiger"; }

std::string unquote(const std::string& v) {
  if (v == "null") return "";
  if (v.size() >= 2 && v.front() == '"') {
    std::string t = v.substr(1, v.size() - 2);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    return t;
  }
  return v;
}

// One value of ours against OGR's for the same field, by meaning: OGR keeps
// the blanks of address texts and reads the chain id, ZIP codes and place
// codes as integers where the layer keeps texts ("01234" and 1234); OGR
// keeps the address flags as their digits, the layer as booleans (true for
// any digit but 0); OGR has no value for a blank one-character field, the
// layer keeps the blank.
bool sameValue(const std::string& ours, const std::string& ogr) {
  const std::string a = unquote(ours), b = unquote(ogr);
  if (a == b) return true;
  if (ours == "true" || ours == "false") return (ours == "true") == (!b.empty() && b != "0");
  char* e1 = nullptr;
  char* e2 = nullptr;
  const double x = std::strtod(a.c_str(), &e1), y = std::strtod(b.c_str(), &e2);
  return !a.empty() && !b.empty() && !*e1 && !*e2 && x == y;
}

// Our layer against OGR's CompleteChain layer: the same chains with the
// same points in the same order; every field both have, by name, by
// meaning. OGR's MODULE field is its own; NAMEL, NAMER, ZIP4L and ZIP4R are
// joined here, which OGR leaves in other layers. OGR reads the older
// version texts ("0501", "1000") with the 1990s record layouts, whose
// fields after ZIPR are others: there only the first 18 fields are
// compared (positions 1-116 are the same in every layout).
void expectLikeOgr(const std::string& ours, const std::string& ogr, bool allFields) {
  const auto [of, ofeat] = format_test::Parse(ours);
  const auto [gf, gfeat] = format_test::Parse(ogr);
  ASSERT_EQ(ofeat.size(), gfeat.size());
  size_t compared = 0;
  for (size_t i = 0; i < (allFields ? of.size() : 18); ++i) {
    const auto at = std::find(gf.begin(), gf.end(), of[i]);
    if (at == gf.end()) {
      EXPECT_TRUE(of[i] == "\"NAMEL\"" || of[i] == "\"NAMER\"" || of[i] == "\"ZIP4L\"" || of[i] == "\"ZIP4R\"")
          << of[i];
      continue;
    }
    ++compared;
    const size_t j = size_t(at - gf.begin());
    for (size_t k = 0; k < ofeat.size(); ++k)
      EXPECT_TRUE(sameValue(ofeat[k].values[i], gfeat[k].values[j]))
          << of[i] << " of chain " << k << ": " << ofeat[k].values[i] << " vs " << gfeat[k].values[j];
  }
  EXPECT_EQ(compared, allFields ? 38u : 18u);
  for (size_t k = 0; k < ofeat.size(); ++k) {
    // Chain 1004: its first shape-point record ends at a zero longitude;
    // the layer goes on with the chain's next record (sequence 2), OGR
    // drops that record's point.
    if (unquote(ofeat[k].values[0]) == "1004") {
      EXPECT_EQ(gfeat[k].geometry, "\"MULTILINESTRING ((-83.3 35.3, -83.35 35.28, -83.4 35.25, -83.5 35.1))\"");
      continue;
    }
    EXPECT_EQ(ofeat[k].geometry, gfeat[k].geometry) << k;
  }
}


std::string copySet(const std::string& name, const std::string& as) {
  for (const char* ext : {".RT1", ".RT2", ".RTC", ".RTZ"})
    fs::copy_file(TigerDir() + "/" + name + ext, TempDir() + "/" + as + ext, fs::copy_options::overwrite_existing);
  return TempDir() + "/" + as;
}

}  // namespace

TEST(LayerTiger, VersionTextsGiveTheirLayoutCodes) {
  struct Case {
    const char* text;
    int32_t code;
  } cases[] = {{"1002", 3}, {"0303", 4}, {"0403", -1}, {"0503", 3}, {"0501", 1}, {"1000", 0}, {"1100", 0},
               {"0402", 2}, {"0703", 5}, {"0000", -1}, {"x302", -1}, {"030", -1}, {"0702", -1}, {"0103", 3}, {"0900", -1}, {"0105", 5}};
  for (const Case& c : cases) EXPECT_EQ(GisTigerVersionCode(c.text), c.code) << c.text;
}

TEST(LayerTiger, OwnSetsReadLikeOgr) {
  for (const char* name : {"TGR99001", "TGR99002", "TGR99003"}) {
    SCOPED_TRACE(name);
    const std::string base = TigerDir() + "/" + name;
    auto layer = exchange_dump::OpenLayer(base + ".RT1");
    ASSERT_NE(dynamic_cast<TGIS_LayerTiger*>(layer.get()), nullptr);
    EXPECT_FALSE(layer->IsModified);
    EXPECT_EQ(layer->FileInfo, "Census 2000 TIGER/Line (RT1)");
    expectLikeOgr(exchange_dump::Layer(*layer), ReadText(base + ".ogr.json"), std::string(name) == "TGR99001");
  }
}

TEST(LayerTiger, PlacesAndAddOnsAreJoined) {
  struct Case {
    const char* set;
    int32_t uid;
    const char* field;
    const char* value;
  } cases[] = {
      // Two records of place 01234 (data years 1990 and 2000): the later
      // year is kept whatever the order; 99999 is no place (entity M).
      {"TGR99001", 1, "NAMEL", "Newtown"},
      {"TGR99001", 2, "NAMEL", "Riverside"},
      {"TGR99001", 3, "NAMER", "Riverside"},
      {"TGR99001", 5, "NAMEL", ""},
      {"TGR99002", 1, "NAMEL", "Newtown"},
      // Layout code 0 reads no place names.
      {"TGR99003", 1, "NAMEL", ""},
      {"TGR99003", 2, "NAMEL", ""},
      // Add-ons: leading zeros dropped, 0000 and blanks are none, the first
      // record of a chain wins, a chain without a record has none.
      {"TGR99001", 1, "ZIP4L", "123"},
      {"TGR99001", 1, "ZIP4R", "4567"},
      {"TGR99001", 2, "ZIP4L", ""},
      {"TGR99001", 2, "ZIP4R", ""},
      {"TGR99001", 3, "ZIP4R", "42"},
      {"TGR99001", 4, "ZIP4L", ""},
      // Place codes are texts in layouts 3 and 5, numbers in the others.
      {"TGR99001", 1, "PLACEL", "01234"},
      {"TGR99002", 1, "PLACEL", "1234"},
      {"TGR99001", 1, "AIANHHFPR", "1234"},
      {"TGR99002", 1, "AIANHHR", "1234"},
  };
  for (const Case& c : cases) {
    auto layer = exchange_dump::OpenLayer(TigerDir() + "/" + c.set + ".RT1");
    EXPECT_EQ(format_test::FieldText(*layer, c.uid, c.field), c.value) << c.set << " " << c.uid << " " << c.field;
  }
}

TEST(LayerTiger, ChainsRunFromPointShapePointsToPoint) {
  auto layer = exchange_dump::OpenLayer(TigerDir() + "/TGR99001.RT1");
  const std::string dump = exchange_dump::Layer(*layer);
  // Chain 1004: its first RT2 record ends at a zero longitude after two
  // points, its second record (sequence 2) adds its point after them.
  EXPECT_NE(dump.find("\"MULTILINESTRING ((-83.3 35.3, -83.35 35.28, -83.4 35.25, -83.45 35.2, -83.5 35.1))\""),
            std::string::npos)
      << dump;
  // A chain without RT2 records keeps its two end points.
  EXPECT_NE(dump.find("\"MULTILINESTRING ((-83.4 35.2, -83.3 35.2))\""), std::string::npos);
}

TEST(LayerTiger, IncompleteAndDamagedSetsRaise) {
  // A missing .rtz fails naming it, although the other three are there.
  {
    const std::string base = copySet("TGR99001", "missing_z");
    fs::remove(base + ".RTZ");
    const std::string err = ErrorOf([&] { exchange_dump::OpenLayer(base + ".RT1"); });
    EXPECT_EQ(err.substr(0, 4), "0030") << err;
    EXPECT_NE(err.find("missing_z.rtz"), std::string::npos) << err;
  }
  // A shape-point record of its first pair, the other nine zero.
  auto rt2 = [](const std::string& head) {
    std::string r = head;
    for (int k = 0; k < 9; ++k) r += "+000000000+00000000";
    return r + "\r\n";
  };
  struct Case {
    const char* what;
    const char* ext;
    std::string text;
    const char* error;
    const char* file;
  } cases[] = {
      {"an unsupported version", ".RT1", "10403" + std::string(223, ' ') + "\r\n", "0090", ".RTC"},
      // A line with its line end shorter than its record reads the columns
      // past its end as empty: here coordinates that are no numbers.
      {"a chain line without coordinates", ".RT1", ReadText(TigerDir() + "/TGR99001.RT1").substr(0, 150) + "\r\n",
       "0090", ".RT1"},
      {"a side that is no digit", ".RT1",
       [] {
         std::string t = ReadText(TigerDir() + "/TGR99001.RT1");
         t[15] = 'x';
         return t;
       }(),
       "0090", ".RT1"},
      {"shape points of an unknown chain", ".RT2", rt2("21002      7777  1-083000000+35000000"), "0090", ".RT2"},
      {"shape points before their first record", ".RT2", rt2("21002      1001  2-083000000+35000000"), "0090",
       ".RT2"},
      {"a coordinate that is no number", ".RT2", rt2("21002      1001  1-08300x000+35000000"), "0090", ".RT2"},
      {"a truncated shape-point record", ".RT2", "21002      1001  1-0830000\r\n", "0090", ".RT2"},
      {"an add-on that is no number", ".RTZ", "Z1002      1001  1ab12    \r\n", "0090", ".RTZ"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = copySet("TGR99001", "bad" + std::to_string(n++));
    WriteBytes(base + c.ext, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    TGIS_LayerTiger layer;
    layer.Path = base + ".RT1";
    const std::string err = ErrorOf([&] { layer.Open(); });
    EXPECT_EQ(err.substr(0, 4), c.error) << err;
    EXPECT_NE(err.find(fs::path(base).filename().string() + c.file), std::string::npos) << err;
  }
}

TEST(LayerTiger, RecordsCutShortAreRefused) {
  // Records are fixed-length (RT1 228 characters, RT2 208, RTZ 26, RTC 122
  // or 112 by layout): a file that ends inside a record (its last line,
  // without line end, shorter than its length) is refused naming that
  // file, never read with
  // the missing columns empty or a coordinate cut to fewer digits. A file
  // cut at a record boundary declares nothing more and opens (the chain
  // without its shape-point record keeps its end points). RTC records of
  // the layouts whose names are not read are not checked. We differ from
  // OGR (ogrinfo), which drops the part of a record: four chains of an RT1
  // cut inside its fifth, the chain whose RT2 record was cut without its
  // shape points.
  struct Case {
    const char* what;
    const char* set;
    const char* ext;
    size_t keep;  // bytes kept of the file (records end in CR LF)
    const char* error;  // "" opens
    bool trimmed = false;  // every line's trailing blanks dropped first
  } cases[] = {
      {"whole", "TGR99001", ".RT1", 5 * 230, ""},
      {"RT1 inside its last record", "TGR99001", ".RT1", 4 * 230 + 170, "0034"},
      {"RT1 inside the last to point's latitude", "TGR99001", ".RT1", 5 * 230 - 6, "0034"},
      {"RT1 without its last line end", "TGR99001", ".RT1", 5 * 230 - 2, ""},
      {"RT2 inside the last record's first latitude", "TGR99001", ".RT2", 5 * 210 + 32, "0034"},
      {"RT2 inside the last record's tenth pair", "TGR99001", ".RT2", 6 * 210 - 7, "0034"},
      {"RT2 at a record boundary", "TGR99001", ".RT2", 5 * 210, ""},
      {"RTC inside a place name", "TGR99001", ".RTC", 2 * 124 + 70, "0034"},
      {"RTC of the short layout inside a place name", "TGR99002", ".RTC", 2 * 114 + 70, "0034"},
      {"RTC of a layout whose names are not read", "TGR99003", ".RTC", 2 * 124 + 70, ""},
      {"RTZ inside a record", "TGR99001", ".RTZ", 3 * 28 + 20, "0034"},
      // Lines whose trailing blanks were dropped are not cut: the columns
      // past their end read as empty. Only a last line without its line
      // end can be a record cut short.
      {"RTC with its lines' trailing blanks dropped", "TGR99001", ".RTC", std::string::npos, "", true},
      {"RTC of such lines inside the last place name", "TGR99001", ".RTC", std::string::npos - 4, "0034", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = copySet(c.set, "cut" + std::to_string(n++));
    std::string text = ReadText(base + c.ext);
    if (c.trimmed) text = std::regex_replace(text, std::regex(" +\r\n"), "\r\n");
    // A keep counted back from npos drops that many bytes from the end.
    const size_t keep = c.keep > text.size() ? text.size() - (std::string::npos - c.keep) : c.keep;
    ASSERT_LE(keep, text.size());
    WriteBytes(base + c.ext, std::vector<uint8_t>(text.begin(), text.begin() + int64_t(keep)));
    TGIS_LayerTiger layer;
    layer.Path = base + ".RT1";
    const std::string err = ErrorOf([&] {
      layer.Open();
      EXPECT_EQ(layer.GetLastUid(), 5);
    });
    if (!*c.error) {
      EXPECT_EQ(err, "");
      if (c.trimmed) {
        // The place names as the whole set gives them.
        TGIS_LayerTiger whole;
        whole.Path = TigerDir() + "/" + c.set + ".RT1";
        whole.Open();
        for (int32_t uid = 1; uid <= 5; ++uid)
          for (const char* f : {"NAMEL", "NAMER"})
            EXPECT_EQ(format_test::FieldText(layer, uid, f), format_test::FieldText(whole, uid, f)) << uid << f;
      }
      continue;
    }
    EXPECT_EQ(err.substr(0, 4), c.error) << err;
    EXPECT_NE(err.find(fs::path(base).filename().string() + c.ext), std::string::npos) << err;
  }
}

namespace {

// The set read from four texts held in memory.
TGIS_TigerSet readSet(const std::string& rt1, const std::string& rt2, const std::string& rtc,
                      const std::string& rtz) {
  TMemoryStream s[4];
  const std::string* texts[] = {&rt1, &rt2, &rtc, &rtz};
  for (int k = 0; k < 4; ++k) {
    if (!texts[k]->empty()) s[k].WriteBuffer(texts[k]->data(), int64_t(texts[k]->size()));
    s[k].setPosition(0);
  }
  TGIS_TigerFiles files;
  files.rt1 = &s[0];
  files.rt2 = &s[1];
  files.rtc = &s[2];
  files.rtz = &s[3];
  return GisReadTiger(files);
}

std::vector<TGIS_Point> pointsOf(const TGIS_TigerSet& set, size_t chain) {
  std::vector<TGIS_Point> p;
  for (size_t k = 0; k < set.PointCount(chain); ++k) p.push_back(set.Point(chain, k));
  return p;
}

}  // namespace

TEST(LayerTiger, RepeatedChainsRunsAndAddOnsJoinTheFirst) {
  // Chains 1001 (twice: the first keeps the shape points and the add-ons)
  // and 1002; chain 1001's shape points come in two runs, the second of
  // which replaces the first; the add-ons of 1001 come twice.
  std::string rt1 = ReadText(TigerDir() + "/TGR99001.RT1");
  rt1 = rt1.substr(0, rt1.find('\n') + 1);
  std::string again = rt1;
  again.replace(again.find("Main   "), 7, "Second ");
  std::string other = rt1;
  other.replace(5, 10, "      1002");
  auto rt2Line = [](const char* tlid, int seq, const std::string& pairs) {
    std::string l = "21002" + std::string(tlid) + (seq == 1 ? "  1" : "  2") + pairs;
    while (l.size() < 208) l += "+000000000+00000000";  // no further point
    return l + "\r\n";
  };
  const std::string rt2 = rt2Line("      1001", 1, "-083000000+35000000") +
                          rt2Line("      1002", 1, "-084000000+36000000") +
                          rt2Line("      1001", 1, "-085000000+37000000-085100000+37100000") +
                          rt2Line("      1001", 2, "-085200000+37200000");
  const std::string rtz = "Z1002      1001  100070008\r\nZ1002      1001  199999999\r\n";
  const TGIS_TigerSet set = readSet(rt1 + again + other, rt2, "", rtz);
  ASSERT_EQ(set.Count(), 3u);
  EXPECT_EQ(set.Value(0, 0), "1001");
  EXPECT_EQ(set.Value(1, 4), "Second");
  EXPECT_EQ(set.Value(0, 4), "Main");
  EXPECT_EQ(set.Value(2, 0), "1002");
  // ZIP4L, ZIP4R of both copies of 1001: the first add-on record; none for 1002.
  for (size_t c : {0, 1}) {
    EXPECT_EQ(set.Value(c, 40), "7") << c;
    EXPECT_EQ(set.Value(c, 41), "8") << c;
  }
  EXPECT_EQ(set.Value(2, 40), "");
  EXPECT_EQ(set.Value(0, 42), "");  // past the last field
  const std::vector<TGIS_Point> first = pointsOf(set, 0);
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].X, -83.5);
  EXPECT_EQ(first[1].X, -85.0);
  EXPECT_EQ(first[2].X, -85.1);
  EXPECT_EQ(first[3].X, -85.2);
  EXPECT_EQ(first[4].X, -83.4);
  EXPECT_EQ(pointsOf(set, 1).size(), 2u);  // the repeated chain gets no shape points
  ASSERT_EQ(pointsOf(set, 2).size(), 3u);
  EXPECT_EQ(pointsOf(set, 2)[1].Y, 36.0);

  // The layer, whose arcs take their shape points as the files are read,
  // holds the same points.
  const std::string base = TempDir() + "/runs";
  const std::pair<const char*, std::string> files[] = {
      {".RT1", rt1 + again + other}, {".RT2", rt2}, {".RTC", ""}, {".RTZ", rtz}};
  for (const auto& [ext, text] : files) WriteBytes(base + ext, std::vector<uint8_t>(text.begin(), text.end()));
  auto layer = exchange_dump::OpenLayer(base + ".RT1");
  ASSERT_NE(layer, nullptr);
  for (int32_t uid = 1; uid <= 3; ++uid) {
    const TGIS_Shape* s = layer->GetShape(uid);
    ASSERT_NE(s, nullptr);
    const std::vector<TGIS_Point> want = pointsOf(set, size_t(uid - 1));
    ASSERT_EQ(s->GetPartSize(0), int32_t(want.size())) << uid;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(s->GetPoint(0, int32_t(k)).X, want[k].X) << uid << " " << k;
      EXPECT_EQ(s->GetPoint(0, int32_t(k)).Y, want[k].Y) << uid << " " << k;
    }
  }
  EXPECT_EQ(format_test::FieldText(*layer, 2, "FENAME"), "Second");
  EXPECT_FALSE(layer->IsModified);
}

TEST(LayerTiger, ManyChainsKeepTheirValuesAndPointsAcrossBlocks) {
  // 12,000 chains of names of every length: their texts fill the first
  // block of a set (grown step by step) and go on in a second; the files
  // are read through many refills of the line reader's growing buffer, with
  // records that straddle them. Every chain keeps its id, name and points.
  const std::string line = ReadText(TigerDir() + "/TGR99001.RT1").substr(0, 228);
  constexpr size_t kChains = 12000;
  std::string rt1, rt2;
  auto name = [](size_t k) { return "N" + std::to_string(k) + std::string(k % 23, 'x'); };
  for (size_t k = 0; k < kChains; ++k) {
    std::string l = line;
    const std::string id = std::to_string(100000 + k);
    l.replace(5, 10, std::string(10 - id.size(), ' ') + id);
    const std::string n = name(k);
    l.replace(19, 30, n + std::string(30 - n.size(), ' '));
    rt1 += l + (k % 3 == 0 ? "\r\n" : "\n");
    if (k % 5 == 0) {
      std::string p = "21002" + std::string(10 - id.size(), ' ') + id + "  1";
      p += "-0" + std::to_string(80000000 + k) + "+" + std::to_string(30000000 + k);
      while (p.size() < 208) p += "+000000000+00000000";
      rt2 += p + "\n";
    }
  }
  const TGIS_TigerSet set = readSet(rt1, rt2, "", "");
  ASSERT_EQ(set.Count(), kChains);
  for (size_t k = 0; k < kChains; ++k) {
    ASSERT_EQ(set.Value(k, 0), std::to_string(100000 + k)) << k;
    ASSERT_EQ(set.Value(k, 4), name(k)) << k;
    ASSERT_EQ(set.Value(k, 7), "A41") << k;
    const std::vector<TGIS_Point> p = pointsOf(set, k);
    ASSERT_EQ(p.size(), k % 5 == 0 ? 3u : 2u) << k;
    if (k % 5 == 0) {
      EXPECT_DOUBLE_EQ(p[1].X, -(80000000.0 + double(k)) / 1e6) << k;
      EXPECT_DOUBLE_EQ(p[1].Y, (30000000.0 + double(k)) / 1e6) << k;
    }
  }
}

TEST(LayerTiger, VersionComesFromTheFirstLineWhateverItsLineEnds) {
  // The version is characters 2-5 of the first line once its CRs are
  // dropped, however many there are; a first line shorter than five
  // characters has none, whatever the lines after it hold.
  const std::string rt1 = ReadText(TigerDir() + "/TGR99001.RT1");
  const std::string first = rt1.substr(0, rt1.find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
    int32_t code;  // -1: refused as unsupported
  } cases[] = {
      {"the file as it is", rt1, 3},
      {"CRs inside the version, past the first bytes read", "1" + std::string(150, '\r') + "10\r02" + first.substr(5), 3},
      {"CRs only before the line end", "1100" + std::string(70, '\r') + "\n" + first, -1},
      {"a short first line", "1100\n" + first, -1},
      {"an empty first line", "\r\n" + first, -1},
      {"no line at all", "", -1},
  };
  for (const Case& c : cases) {
    if (c.code < 0) {
      EXPECT_THROW(readSet(c.text, "", "", ""), EGIS_Exception) << c.what;
      continue;
    }
    const TGIS_TigerSet set = readSet(c.text, "", "", "");
    EXPECT_EQ(set.VersionCode, c.code) << c.what;
    EXPECT_EQ(set.Value(0, 0), "1001") << c.what;
  }
}

TEST(LayerTiger, ChunkedListsKeepEveryElementWhereItWasPut) {
  // Past the doubling chunks and across several full ones: every element
  // is found at its place, also after growing by resize and after a copy;
  // an emptied list starts again from nothing.
  TGIS_TigerChunks<uint64_t> list;
  EXPECT_EQ(list.size(), 0u);
  constexpr size_t kPushed = 30000, kResized = 41000;
  for (size_t i = 0; i < kPushed; ++i) list.push_back(i * 7 + 1);
  const uint64_t* first = &list[0];
  list.resize(kResized);
  EXPECT_EQ(first, &list[0]) << "growing moved what the list held";
  ASSERT_EQ(list.size(), kResized);
  const TGIS_TigerChunks<uint64_t> copy = list;
  for (size_t i = 0; i < kResized; ++i) {
    const uint64_t want = i < kPushed ? i * 7 + 1 : 0;
    ASSERT_EQ(list[i], want) << i;
    ASSERT_EQ(copy[i], want) << i;
  }
  list.clear();
  EXPECT_EQ(list.size(), 0u);
  list.push_back(5);
  EXPECT_EQ(list[0], 5u);
  EXPECT_EQ(copy.size(), kResized);
}
