// MapInfo pairs and tables as users meet them: values of every kind written
// by the MIF writer come back, through this layer and through OGR; files
// ogr2ogr writes with date-time and time columns keep every field in its
// place; a pair of another program edited in one place and saved keeps
// everything else byte for byte; a table's rows without objects stay rows.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kStyleFields = {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL",
                                               "TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"};

std::string FreshDir(const std::string& name) {
  const std::string dir = TempDir() + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double Day(int32_t y, int32_t m, int32_t d, int32_t ms = 0) {
  double days = 0;
  EXPECT_TRUE(GisDbfEncodeDate(y, m, d, days));
  return days + ms / 86400000.0;
}

// Half a millisecond, in days: date-times are stored to the millisecond.
constexpr double kMillisecond = 0.5 / 86400000.0;

bool HaveOgr2ogr() {
  static const bool have = std::system("command -v ogr2ogr >/dev/null 2>&1") == 0;
  return have;
}

// The feature lines of an OGR dump, in order.
std::vector<std::string> FeatureLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("{\"geometry\"", 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(MapInfoValues, ComeBackThroughTheMifWriterForUsAndOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of the written pair: no python3-gdal\n");
  // Texts that break a line-based or quoted row, letters beyond any
  // single-byte code page, a backslash before an n (which stays two
  // characters), no value; an integer beyond 2^53 in a NUMERIC(20,0)
  // column; dates and date-times to the millisecond.
  const struct Row {
    const char* text;  // nullptr: no value
    int64_t big;
    double day, when;
  } kRows[] = {
      {"line one\nline two", 9007199254740993LL, Day(2024, 1, 2), Day(2024, 1, 2, 3 * 3600000 + 4 * 60000 + 5678)},
      {"tab\there", -9007199254740993LL, Day(1999, 12, 31), Day(1999, 12, 31, 86399999)},
      {"say \"hi\", then ]]> and <BR>", 1, Day(1900, 1, 1), Day(2000, 2, 29, 1)},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC", 0, Day(2024, 2, 29), Day(2024, 2, 29)},
      {"C:\\new\\table", 42, Day(2024, 3, 1), Day(2024, 3, 1, 500)},
      {"crlf\r\ninside", 7, Day(2024, 3, 2), Day(2024, 3, 2, 1000)},
      {nullptr, 3, Day(2024, 3, 3), Day(2024, 3, 3, 60000)},
      {"", 5, Day(2024, 3, 5), Day(2024, 3, 5, 123)},
      {"last row", 4, Day(2024, 3, 4), Day(2024, 3, 4, 7)},
  };
  TGIS_LayerVector source;
  source.AddField("TEXT", gisFieldTypeString, 254, 0);
  source.AddField("BIG", gisFieldTypeNumber, 20, 0);
  source.AddField("DAY", gisFieldTypeDate, 8, 0);
  source.AddField("WHEN", gisFieldTypeDate, 8, 0);
  double x = 0;
  for (const Row& r : kRows) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({x, x + 1});
    x += 1;
    if (r.text) source.SetField(s, "TEXT", TGIS_Variant(std::string(r.text)));
    source.SetField(s, "BIG", TGIS_Variant(r.big));
    source.SetField(s, "DAY", TGIS_Variant::Date(r.day));
    source.SetField(s, "WHEN", TGIS_Variant::Date(r.when));
  }
  const std::string path = FreshDir("mif_values") + "/values.mif";
  TGIS_LayerMIF target;
  target.Path = path;
  target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  // A new pair is written in UTF-8 under "Neutral", which holds every letter.
  EXPECT_NE(ReadText(path).find("Charset \"Neutral\""), std::string::npos);

  auto back = exchange_dump::OpenLayer(path);
  ASSERT_EQ(back->GetLastUid(), int32_t(std::size(kRows)));
  for (int32_t uid = 1; uid <= int32_t(std::size(kRows)); ++uid) {
    SCOPED_TRACE(uid);
    const Row& r = kRows[uid - 1];
    const TGIS_Variant text = back->GetFieldEx(back->GetShape(uid), "TEXT");
    // An empty text is no value in the vector layer's store (it keeps an
    // empty text as Null), so it comes back as no value.
    if (r.text && *r.text) EXPECT_EQ(text.AsString(), r.text);
    else EXPECT_TRUE(text.IsEmptyOrNull());
    EXPECT_EQ(back->GetField(uid, "BIG").AsInt64(), r.big);
    EXPECT_EQ(back->GetField(uid, "DAY").AsDouble(), r.day);
    EXPECT_NEAR(back->GetField(uid, "WHEN").AsDouble(), r.when, kMillisecond);
  }
  if (!HaveOgr()) return;
  // OGR reads every text the same, in its row (its dump prints the text
  // first). OGR keeps CR LF inside a value as LF, so that row is compared
  // with it; the big integers are reals to OGR and are checked above only.
  const std::vector<std::string> lines = FeatureLines(OgrDump(path));
  ASSERT_EQ(lines.size(), std::size(kRows));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string expected = kRows[i].text ? kRows[i].text : "";
    if (const size_t at = expected.find("\r\n"); at != std::string::npos) expected.erase(at, 1);
    const std::string json = expected.empty() ? "null" : exchange_dump::JsonString(expected);
    EXPECT_NE(lines[i].find("\"attributes\": [" + json + ","), std::string::npos) << lines[i];
  }
}

TEST(MapInfoValues, PairWithoutCharsetReadsUtf8TextsAsUtf8) {
  // Without a Charset statement, texts that are all well-formed UTF-8 are
  // UTF-8 (as OGR, which passes the bytes on, shows them); others are read
  // in WindowsLatin1.
  const struct {
    std::string mid;
    std::string name;
  } kCases[] = {
      {"\"caf\xC3\xA9\",1\n\"\xD0\x9F\",2\n", "caf\xC3\xA9"},
      {"\"caf\xE9\",1\n\"\xC3\",2\n", "caf\xC3\xA9"},
  };
  const std::string dir = FreshDir("mif_nocharset");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string mif = "Version 300\nColumns 2\n  NAME Char(10)\n  N Integer\nData\n\nPoint 1 2\nPoint 3 4\n";
    WriteBytes(dir + "/t.mif", std::vector<uint8_t>(mif.begin(), mif.end()));
    WriteBytes(dir + "/t.mid", std::vector<uint8_t>(c.mid.begin(), c.mid.end()));
    auto layer = exchange_dump::OpenLayer(dir + "/t.mif");
    EXPECT_EQ(layer->GetField(1, "NAME").AsString(), c.name);
    EXPECT_EQ(layer->GetField(2, "N").AsInteger(), 2);
  }
}

TEST(MapInfoValues, OgrDateTimeAndTimeColumnsKeepEveryFieldInItsPlace) {
  if (!HaveOgr2ogr()) {
    std::printf("[  SKIPPED ] MapInfo files with date-time columns: no ogr2ogr\n");
    return;
  }
  // ogr2ogr writes a date-time column as DateTime and a time as Time (a
  // .dat field of 8 and of 4 bytes); the fields after them must be read at
  // their own places. OGR writes a line break in a MIF value as the two
  // characters backslash and n and reads them back as two characters; so
  // does this layer.
  const std::string dir = FreshDir("mapinfo_ogr_datetime");
  const std::string csv =
      "WKT,dt,t,name,n,d\n"
      "\"POINT (1 2)\",2024/01/02 03:04:05.678,12:34:56,alpha,7,2024/05/06\n"
      "\"POINT (3 4)\",1999/12/31 23:59:59,01:02:03.250,\"two\nlines\",8,1999/12/31\n"
      "\"POINT (5 6)\",,,gamma,9,\n";
  WriteBytes(dir + "/s.csv", std::vector<uint8_t>(csv.begin(), csv.end()));
  const std::string types = "\"WKT\",\"DateTime\",\"Time\",\"String\",\"Integer\",\"Date\"\n";
  WriteBytes(dir + "/s.csvt", std::vector<uint8_t>(types.begin(), types.end()));
  const struct {
    const char* file;
    const char* options;
    const char* twoLines;  // the text of row 2 as read
  } kFiles[] = {{"t.tab", "", "two\nlines"}, {"t.mif", "-dsco FORMAT=MIF", "two\\nlines"}};
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    const std::string cmd = "ogr2ogr -f \"MapInfo File\" " + std::string(f.options) + " '" + dir + "/" + f.file +
                            "' '" + dir + "/s.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::unique_ptr<TGIS_LayerVector> layer;
    ASSERT_NO_THROW(layer = exchange_dump::OpenLayer(dir + "/" + f.file));
    ASSERT_EQ(layer->GetLastUid(), 3);
    // The date-time as a date with its time of day; the time as its text.
    EXPECT_NEAR(layer->GetField(1, "dt").AsDouble(), Day(2024, 1, 2, 11045678), kMillisecond);
    EXPECT_NEAR(layer->GetField(2, "dt").AsDouble(), Day(1999, 12, 31, 86399000), kMillisecond);
    EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(3), "dt").IsEmptyOrNull());
    EXPECT_EQ(layer->GetField(1, "t").AsString(), "12:34:56");
    EXPECT_EQ(layer->GetField(2, "t").AsString(), "01:02:03.250");
    EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(3), "t").IsEmptyOrNull());
    const std::vector<std::string> names = {"alpha", f.twoLines, "gamma"};
    for (int32_t uid = 1; uid <= 3; ++uid) {
      EXPECT_EQ(layer->GetField(uid, "name").AsString(), names[size_t(uid - 1)]) << uid;
      EXPECT_EQ(layer->GetField(uid, "n").AsInteger(), 6 + uid) << uid;
    }
    EXPECT_EQ(layer->GetField(1, "d").AsDouble(), Day(2024, 5, 6));
    EXPECT_EQ(layer->GetField(2, "d").AsDouble(), Day(1999, 12, 31));
    EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(3), "d").IsEmptyOrNull());
  }
}

TEST(MapInfoValues, TableRowsWithoutObjectsAreFeaturesWithoutGeometryAsInOgr) {
  if (!HaveOgr2ogr()) {
    std::printf("[  SKIPPED ] MapInfo table with a row without an object: no ogr2ogr\n");
    return;
  }
  // ogr2ogr gives a feature without geometry the .id entry 0.
  const std::string dir = FreshDir("tab_no_object");
  const std::string csv = "WKT,name,n\n\"POINT (1 2)\",a,1\n,b,2\n\"POINT (3 4)\",c,3\n";
  WriteBytes(dir + "/s.csv", std::vector<uint8_t>(csv.begin(), csv.end()));
  const std::string cmd = "ogr2ogr -f \"MapInfo File\" '" + dir + "/t.tab' '" + dir +
                          "/s.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
  ASSERT_EQ(layer->GetLastUid(), 3);
  ASSERT_NE(layer->GetShape(2), nullptr);
  EXPECT_TRUE(layer->GetShape(2)->getIsEmpty());
  EXPECT_EQ(layer->GetField(2, "name").AsString(), "b");
  EXPECT_EQ(layer->GetField(3, "name").AsString(), "c");
  if (HaveOgr()) {
    // Coordinates within the table's stored resolution (OGR's default
    // bounds give 1 cm).
    ExpectSameDump(exchange_dump::Layer(*layer, kStyleFields), OgrDump(dir + "/t.tab"), 0.02);
  }
}

namespace {

// A pair as another program writes it: a coordinate system, style clauses,
// objects this layer does not draw (Arc, Rect, Ellipse, None) with their
// rows, a text, a value with a line break inside its quotes, WindowsLatin1
// texts and CR LF line ends.
const std::string kForeignMif =
    "Version 450\r\n"
    "Charset \"WindowsLatin1\"\r\n"
    "Delimiter \",\"\r\n"
    "CoordSys Earth Projection 1, 104\r\n"
    "Columns 3\r\n"
    "  ID Integer\r\n"
    "  NAME Char(40)\r\n"
    "  DAY Date\r\n"
    "Data\r\n"
    "\r\n"
    "Point 10.5 50.25\r\n"
    "    Symbol (35,16711680,12)\r\n"
    "Pline 3\r\n"
    "10 50\r\n"
    "11 51\r\n"
    "12 50\r\n"
    "    Pen (2,2,255)\r\n"
    "Region  1\r\n"
    "  4\r\n"
    "10 50\r\n"
    "10 51\r\n"
    "11 51\r\n"
    "10 50\r\n"
    "    Pen (1,2,0)\r\n"
    "    Brush (2,65280,16777215)\r\n"
    "    Center 10.3 50.6\r\n"
    "Arc 10 50 12 52\r\n"
    "  0 90\r\n"
    "    Pen (1,2,0)\r\n"
    "Rect 10 50 11 51\r\n"
    "    Pen (1,2,0)\r\n"
    "    Brush (1,0,16777215)\r\n"
    "Ellipse 10 50 12 51\r\n"
    "    Pen (1,2,0)\r\n"
    "Text \"Label\"\r\n"
    "    10 50 11 50.5\r\n"
    "    Font (\"Arial\",0,0,0)\r\n"
    "    Justify Center\r\n"
    "None\r\n"
    "Point 13 53\r\n"
    "    Symbol (34,0,10)\r\n";
const std::string kForeignMid =
    "1,\"caf\xE9\",20240102\r\n"
    "2,\"line one\r\nline two\",20240103\r\n"
    "3,\"tab\there\",\r\n"
    "4,\"arc\",20240105\r\n"
    "5,\"rect\",\r\n"
    "6,\"ellipse\",\r\n"
    "7,\"text\",\r\n"
    "8,\"none row\",20240109\r\n"
    "9,\"last\",20240110\r\n";

std::string Without(std::string text, const std::string& part) {
  const size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

TEST(MapInfoEdits, OneChangeSavedKeepsEverythingElseOfAForeignPair) {
  // Objects in order, uids 1 to 9: point, pline, region, arc, rect,
  // ellipse, text, none, point; arc, rect, ellipse and none are rows
  // without geometry here.
  const struct {
    const char* what;
    std::function<void(TGIS_LayerVector&)> edit;
    std::string mif, mid;  // the files expected after the save
    int32_t count;
  } kCases[] = {
      {"a value of the last point",
       [](TGIS_LayerVector& l) { l.SetField(l.GetShape(9), "NAME", TGIS_Variant(std::string("changed"))); },
       kForeignMif, Replaced(kForeignMid, "9,\"last\",20240110", "9,\"changed\",\"20240110\""), 9},
      {"the first point moved",
       [](TGIS_LayerVector& l) {
         TGIS_Shape* s = l.GetShape(1)->MakeEditable();
         s->Reset();
         s->AddPart();
         s->AddPoint({20, 60});
       },
       Replaced(kForeignMif, "Point 10.5 50.25\r\n", "Point 20 60\r\n"), kForeignMid, 9},
      {"the polyline deleted", [](TGIS_LayerVector& l) { l.Delete(2); },
       Without(kForeignMif, "Pline 3\r\n10 50\r\n11 51\r\n12 50\r\n    Pen (2,2,255)\r\n"),
       Without(kForeignMid, "2,\"line one\r\nline two\",20240103\r\n"), 8},
      {"a text WindowsLatin1 cannot hold: the pair turns to UTF-8",
       [](TGIS_LayerVector& l) {
         l.SetField(l.GetShape(9), "NAME", TGIS_Variant(std::string("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")));
       },
       Replaced(kForeignMif, "Charset \"WindowsLatin1\"", "Charset \"Neutral\""),
       Replaced(Replaced(kForeignMid, "9,\"last\",20240110",
                         "9,\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\",\"20240110\""),
                "caf\xE9", "caf\xC3\xA9"),
       9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = FreshDir("mif_foreign");
    WriteBytes(dir + "/t.mif", std::vector<uint8_t>(kForeignMif.begin(), kForeignMif.end()));
    WriteBytes(dir + "/t.mid", std::vector<uint8_t>(kForeignMid.begin(), kForeignMid.end()));
    auto layer = exchange_dump::OpenLayer(dir + "/t.mif");
    ASSERT_EQ(layer->GetLastUid(), 9);
    EXPECT_EQ(layer->GetField(2, "NAME").AsString(), "line one\r\nline two");
    EXPECT_EQ(layer->GetField(8, "NAME").AsString(), "none row");
    const std::string before = exchange_dump::Layer(*layer);
    c.edit(*layer);
    layer->SaveData();
    EXPECT_EQ(ReadText(dir + "/t.mif"), c.mif);
    EXPECT_EQ(ReadText(dir + "/t.mid"), c.mid);
    // The live layer holds what the files hold, as a fresh reading does.
    const std::string after = exchange_dump::Layer(*layer);
    EXPECT_EQ(exchange_dump::Layer(*exchange_dump::OpenLayer(dir + "/t.mif")), after);
    EXPECT_NE(after.find(std::string("\"count\": ") + std::to_string(c.count)), std::string::npos) << after;
    EXPECT_EQ(layer->GetField(1, "NAME").AsString(), "caf\xC3\xA9");
  }
}

TEST(MapInfoValues, AQuoteThatNeverClosesRunsToItsLineEnd) {
  // A value may span lines only up to its closing quote; a quote that never
  // closes takes the rest of its line, and the rows before it keep theirs.
  const std::string dir = FreshDir("mif_open_quote");
  const std::string mif = "Version 300\nColumns 2\n  NAME Char(20)\n  N Integer\nData\n\nPoint 1 2\nPoint 3 4\n";
  const std::string mid = "\"a\nb\",1\n\"open,2\n";
  WriteBytes(dir + "/t.mif", std::vector<uint8_t>(mif.begin(), mif.end()));
  WriteBytes(dir + "/t.mid", std::vector<uint8_t>(mid.begin(), mid.end()));
  auto layer = exchange_dump::OpenLayer(dir + "/t.mif");
  ASSERT_EQ(layer->GetLastUid(), 2);
  EXPECT_EQ(layer->GetField(1, "NAME").AsString(), "a\nb");
  EXPECT_EQ(layer->GetField(1, "N").AsInteger(), 1);
  EXPECT_EQ(layer->GetField(2, "NAME").AsString(), "open,2");
  EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(2), "N").IsEmptyOrNull());
}

TEST(MapInfoValues, AQuoteClosedInsideAValueRefusesTheRows) {
  // A quote left open on one row would close on a later one and every row
  // after it would belong to the wrong object; rows missing at the end
  // leave objects without their values: the pair is refused, naming the
  // .mid and the row's line (OGR refuses these too).
  struct Case {
    const char* mid;
    const char* line;
  };
  const Case cases[] = {
      {"\"first\",1\n\"open,2\n\"third\",3\n\"last\",4\n", "2"},
      // Two quotes left open: the second closes the first at a line end.
      {"\"abc,1\n5,\"\n\"x\",3\n\"y\",4\n", "1"},
      {"\"first\",1\n\"second\",2\n", "3"},
  };
  const std::string mif =
      "Version 300\nColumns 2\n  NAME Char(20)\n  N Integer\nData\n\nPoint 1 2\nPoint 3 4\nPoint 5 6\nPoint 7 8\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mid);
    const std::string dir = FreshDir("mif_open_quote_shift");
    const std::string mid = c.mid;
    WriteBytes(dir + "/t.mif", std::vector<uint8_t>(mif.begin(), mif.end()));
    WriteBytes(dir + "/t.mid", std::vector<uint8_t>(mid.begin(), mid.end()));
    try {
      exchange_dump::OpenLayer(dir + "/t.mif");
      ADD_FAILURE() << "the rows were read shifted or short";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(std::string(e.what()).find(dir + "/t.mid\" as line " + c.line), std::string::npos) << e.what();
    }
  }
}
