// The Digital Line Graph layer: optional-format files of our own making read
// by fixed columns; what the layer writes (every point of a multipoint and
// every part of an arc an element of its own, counted and numbered so) reads
// back whole; an unmodified file is never rewritten.
#include <gtest/gtest.h>

#include <filesystem>

#include "../ExchangeDump.h"
#include "../FormatTestHelpers.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// The layers of these files, with the layer factory for every test here.
const bool kRegistered = (format_test::RegisterFormats(), true);

std::string rec(const std::string& s) {
  std::string t = s;
  t.resize(80, ' ');
  return t;
}

// An optional-format file: the 14 header records, the category record and
// the given element records, each padded to 80 characters, without line
// ends.
std::string optionalFile(int nodes, int areas, int lines, const std::vector<std::string>& records) {
  std::string out;
  for (int i = 0; i < 14; ++i) out += rec("HEADER " + std::to_string(i));
  char cat[96];
  std::snprintf(cat, sizeof cat, "%-24s%6d%6d 01 %6d%6d 010%6d%6d 000%6d%2d", "ROADS AND TRAILS", nodes, nodes, areas,
                areas, lines, lines, 0, 0);
  out += rec(cat);
  for (const std::string& r : records) out += rec(r);
  return out;
}

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = TempDir() + "/" + name;
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}


}  // namespace

TEST(LayerDLG, CodesHaveTheirDescriptions) {
  struct Case {
    int32_t major, minor;
    const char* text;
  } cases[] = {{50, 412, "Stream"},
               {50, 421, "Lake or Pond"},
               {50, 1, "Upper Origin"},
               {20, 7, "Contour"},
               {20, -1, "Contour"},
               {999, 1, ""},
               {50, 9999, ""},
               {90, 101, "Incorporated City;Village;Town;Borough;Hamlet"},
               {170, 201, "Primary Route; Class 1"},
               {170, 204, "Primary Route; Class 1"},
               {170, 650, "Road Width 0.025 Inch"},
               {180, 201, "Railroad"},
               {190, 202, "Power Transmission Line"},
               {190, 607, "Nuclear "},
               {181, 2, "Number of Tracks "},
               {300, 625, "Fraction One-Half for Land Grant Corner"}};
  for (const Case& c : cases) EXPECT_EQ(GisDlgDescription(c.major, c.minor), c.text) << c.major << "-" << c.minor;
  for (int32_t major : {50, 90, 170, 180, 190, 300}) EXPECT_EQ(GisDlgDescription(major, 299), "Processing Line");
}

TEST(LayerDLG, CodeTableHoldsEveryRowOfTheStandard) {
  // The rows by group as the standard lists them (minor codes; the general
  // group by major code, any minor).
  const struct {
    int32_t major;
    const char* ranges;
  } groups[] = {
      {50, "1-5,100-112,114-126,200-203,205-210,299-305,400,401,403-426,601-610,612,614,615,617,620-637,639"},
      {90, "0,1,100,101,103-108,110,111,129-136,150,151,197-199,201-204,299,301"},
      {170, "0-2,4,5,7,100,200-214,217-219,221-223,299,401-405,601-603,605-607,609,610,612,614-622,624,630-632,"
            "634-642,650-659"},
      {180, "0-2,7,100,201,202,204,205,207-209,299,400-402,601,602,605,606,609-613"},
      {190, "0,100,201-203,208,209,299,400-406,409,410,601-603,605-607"},
      {300, "1,4,7-10,12,14,101-106,108,110-114,198,201-203,299-301,600-610,612,625"},
      {-1, "20,51,52,54-57,91-96,172-177,179,181,301-308"},
  };
  std::vector<std::pair<int32_t, int32_t>> want;
  for (const auto& g : groups) {
    std::string list = g.ranges;
    size_t from = 0;
    while (from < list.size()) {
      size_t to = list.find(',', from);
      if (to == std::string::npos) to = list.size();
      const std::string item = list.substr(from, to - from);
      const size_t dash = item.find('-');
      const int32_t a = std::stoi(item.substr(0, dash)), b = dash == std::string::npos ? a : std::stoi(item.substr(dash + 1));
      for (int32_t v = a; v <= b; ++v) want.emplace_back(g.major < 0 ? v : g.major, g.major < 0 ? -1 : v);
      from = to + 1;
    }
  }
  EXPECT_EQ(want.size(), 330u);
  EXPECT_EQ(GisDlgCodes(), want);
  // Every row has a description, and rows of the blocks added last give
  // theirs through the lookup.
  for (const auto& [major, minor] : want) EXPECT_FALSE(GisDlgDescription(major, minor).empty()) << major << "-" << minor;
  const struct {
    int32_t major, minor;
    const char* text;
  } rows[] = {{50, 124, "Canal or Ditch Area"}, {50, 206, "Exposed Wreck"}, {50, 302, "Flowing Well"},
              {50, 610, "Intermittent"},         {170, 200, "Road or Street"},  {170, 609, "Toll Road"},
              {170, 659, "Road Width 0.070 Inch"}, {180, 601, "In Tunnel"},   {300, 110, "Mineral Survey"},
              {300, 300, "Special Survey Line"},  {300, 612, "Corner Obliterated"}, {54, 3, "River Mile"},
              {93, -1, "Civil Township FIPS Code"}, {172, 8, "Route Number"}, {308, 1, "Land Grant Number Suffix"}};
  for (const auto& r : rows) EXPECT_EQ(GisDlgDescription(r.major, r.minor), r.text) << r.major << "-" << r.minor;
}

TEST(LayerDLG, FixedColumnsReadGluedFields) {
  // Element numbers of five digits and coordinates that fill their twelve
  // characters touch the fields beside them: read by columns, not at blanks.
  const std::string path = writeTemp(
      "glued.opt",
      optionalFile(2, 1, 1,
                   {"N12345-12345678.90123456789.12     0     1     0     3     0     0",
                    "    50   412    20    15     0     0",
                    "N    2       10.50       20.25     0     1     0     3     0     0",
                    "   -50   421",
                    "A    1      100.00      200.00     0     0     0     3     0     0",
                    "    20",
                    "L10000     1     2     0     0                 4     3     0",
                    "123456789.12-1234567.89        1.00        2.00        3.00        4.00",
                    "        5.00        6.00",
                    "   170   201   180   201   190   202"}));
  auto layer = exchange_dump::OpenLayer(path);
  ASSERT_NE(dynamic_cast<TGIS_LayerDLG*>(layer.get()), nullptr);
  EXPECT_EQ(layer->FileInfo, "DLG Optional Format - ROADS AND TRAILS");
  EXPECT_EQ(exchange_dump::Layer(*layer),
            "{\"count\": 4, \"fields\": [\"DLG_TYPE\", \"DLG_DESC\", \"DLG_MAJOR1\", \"DLG_MINOR1\", \"DLG_MAJOR2\", "
            "\"DLG_MINOR2\", \"DLG_MAJOR3\", \"DLG_MINOR3\"], \"features\": [\n"
            "{\"geometry\": \"POINT (-12345678.9 123456789.12)\", \"attributes\": [\"N\", \"Stream\", 50, 412, 20, 15, 0, 0]},\n"
            "{\"geometry\": \"POINT (10.5 20.25)\", \"attributes\": [\"N\", \"Lake or Pond\", 50, 421, null, null, null, null]},\n"
            "{\"geometry\": \"POINT (100 200)\", \"attributes\": [\"A\", \"Contour\", 20, null, null, null, null, null]},\n"
            "{\"geometry\": \"MULTILINESTRING ((123456789.12 -1234567.89, 1 2, 3 4, 5 6))\", "
            "\"attributes\": [\"L\", \"Primary Route; Class 1\", 170, 201, 180, 201, 190, 202]}\n"
            "]}\n");
}

TEST(LayerDLG, FilesWithLineEndsAndAShortLastRecordRead) {
  std::string text;
  // The node declares one code pair (columns 49-54), which its last record
  // holds: short and without a line end, it lost only trailing blanks.
  const std::string body = optionalFile(1, 0, 0, {"N    1        1.00        2.00     0     1     0     1     0     0"});
  for (size_t i = 0; i < body.size(); i += 80) text += body.substr(i, 80) + "\r\n";
  text += "    50   412";  // the last record short and without a line end
  auto layer = exchange_dump::OpenLayer(writeTemp("lineends.opt", text));
  EXPECT_EQ(format_test::FieldText(*layer, 1, "DLG_DESC"), "Stream");
  EXPECT_EQ(format_test::FieldText(*layer, 1, "DLG_MINOR1"), "412");
}

// The same records with every kind of line end: fixed 80-character
// records, LF or CR LF after each, records without their trailing blanks,
// empty lines between them, a CR within each record (CRs are dropped
// wherever they lie). Each reads as the fixed form does.
TEST(LayerDLG, RecordsReadTheSameWhateverTheirLineEnds) {
  const std::string body =
      optionalFile(1, 0, 0, {"N    1        1.00        2.00     0     1     0     1     0     0", "    50   412"});
  auto trimmed = [](std::string r) {
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  };
  const std::string want = exchange_dump::Layer(*exchange_dump::OpenLayer(writeTemp("fixed.opt", body)));
  ASSERT_NE(want.find("412"), std::string::npos);
  const char* ends[] = {"\n", "\r\n", "\r\n\r\n", "\n\r\n", "\r\r\n"};
  for (const char* end : ends)
    for (const int form : {0, 1, 2}) {
      SCOPED_TRACE(::testing::PrintToString(std::string(end)) + " form " + std::to_string(form));
      std::string text;
      for (size_t i = 0; i < body.size(); i += 80) {
        std::string r = body.substr(i, 80);
        if (form == 1) r = trimmed(r);
        if (form == 2) r.insert(6, "\r");
        text += r + end;
      }
      EXPECT_EQ(exchange_dump::Layer(*exchange_dump::OpenLayer(writeTemp("ends.opt", text))), want);
    }
}

TEST(LayerDLG, DamagedElementsRaiseTheStructureError) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    int lines;
  } cases[] = {
      {"a coordinate that is no number", {"N    1        1.x0        2.00"}, 0},
      {"an element number that is no number", {"N   x1        1.00        2.00"}, 0},
      {"a point count that is no number", {"L    1     0     0     0     0                 x     3     0"}, 1},
      {"a negative point count", {"L    1     0     0     0     0                -4     3     0"}, 1},
      {"more points than the file holds", {"L    1     0     0     0     0              9999     3     0",
                                            "        1.00        2.00"}, 1},
      {"a code that is no number", {"N    1        1.00        2.00", "    5x   412"}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("bad" + std::to_string(n++) + ".opt", optionalFile(c.lines ? 0 : 1, 0, c.lines, c.records));
    const std::string err = ErrorOf([&] { exchange_dump::OpenLayer(path); });
    EXPECT_EQ(err.substr(0, 4), "0090") << err;
  }
  // A category record that is no number zeroes the counts: no element.
  std::string text = optionalFile(1, 0, 0, {"N    1        1.00        2.00"});
  text.replace(14 * 80 + 24, 6, "    x1");
  auto layer = exchange_dump::OpenLayer(writeTemp("badcategory.opt", text));
  EXPECT_EQ(layer->GetLastUid(), 0);
}

TEST(LayerDLG, WrittenElementsReadBackEveryPartAndPoint) {
  TGIS_LayerVector src;
  src.AddField("DLG_TYPE", gisFieldTypeString, 1, 0);
  for (const char* f : {"DLG_MAJOR1", "DLG_MINOR1", "DLG_MAJOR2", "DLG_MINOR2", "DLG_MAJOR3", "DLG_MINOR3"})
    src.AddField(f, gisFieldTypeNumber, 10, 0);
  auto add = [&](TGIS_ShapeType t, std::vector<std::vector<TGIS_Point>> parts, const char* letter, int32_t major,
                 int32_t minor) {
    TGIS_Shape* s = src.CreateShape(t);
    s->Lock(gisLockProjection);
    for (const auto& part : parts) {
      s->AddPart();
      for (const TGIS_Point& p : part) s->AddPoint(p);
    }
    s->Unlock();
    if (*letter) src.SetField(s, "DLG_TYPE", TGIS_Variant(std::string(letter)));
    src.SetField(s, "DLG_MAJOR1", TGIS_Variant(major));
    src.SetField(s, "DLG_MINOR1", TGIS_Variant(minor));
  };
  add(gisShapeTypePoint, {{{1, 2}}}, "N", 50, 4);
  add(gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}, {3, 1}}, {{10, 10}, {11, 12}}}, "", 170, 201);
  add(gisShapeTypeMultiPoint, {{{5, 5}, {6, 6}}}, "A", 90, 101);
  add(gisShapeTypePoint, {{{7.25, -8.5}}}, "", 20, 0);
  add(gisShapeTypeArc, {{{-1, -1}, {-2, -2}}}, "L", 180, 201);

  TGIS_LayerDLG dlg;
  dlg.Path = TempDir() + "/written.opt";
  dlg.ImportLayer(&src, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  // The category record counts every element: nodes 2, areas 2, lines 3.
  const std::string bytes = ReadText(dlg.Path);
  ASSERT_EQ(bytes.size() % 80, 0u);
  EXPECT_EQ(bytes.substr(14 * 80, 68), "VECTOR_DATA                  2     2 01      2     2 010     3     3");
  // Nodes and areas first (numbered in their kind), then the lines.
  EXPECT_EQ(bytes.substr(15 * 80, 30), "N    1        1.00        2.00");
  EXPECT_EQ(bytes.substr(17 * 80, 30), "A    1        5.00        5.00");
  EXPECT_EQ(bytes.substr(19 * 80, 30), "A    2        6.00        6.00");
  EXPECT_EQ(bytes.substr(21 * 80, 30), "N    2        7.25       -8.50");

  auto back = exchange_dump::OpenLayer(dlg.Path);
  EXPECT_EQ(exchange_dump::Layer(*back),
            "{\"count\": 7, \"fields\": [\"DLG_TYPE\", \"DLG_DESC\", \"DLG_MAJOR1\", \"DLG_MINOR1\", \"DLG_MAJOR2\", "
            "\"DLG_MINOR2\", \"DLG_MAJOR3\", \"DLG_MINOR3\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"N\", \"Spring\", 50, 4, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"POINT (5 5)\", \"attributes\": [\"A\", \"Incorporated City;Village;Town;Borough;Hamlet\", 90, 101, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"POINT (6 6)\", \"attributes\": [\"A\", \"Incorporated City;Village;Town;Borough;Hamlet\", 90, 101, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"POINT (7.25 -8.5)\", \"attributes\": [\"N\", \"Contour\", 20, 0, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"MULTILINESTRING ((0 0, 1 1, 2 0, 3 1))\", \"attributes\": [\"L\", \"Primary Route; Class 1\", 170, 201, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"MULTILINESTRING ((10 10, 11 12))\", \"attributes\": [\"L\", \"Primary Route; Class 1\", 170, 201, 0, 0, 0, 0]},\n"
            "{\"geometry\": \"MULTILINESTRING ((-1 -1, -2 -2))\", \"attributes\": [\"L\", \"Railroad\", 180, 201, 0, 0, 0, 0]}\n"
            "]}\n");
  // Written again, the file keeps its bytes, but for the multipoint's
  // points, which read back as points of their own (codes 0,1,0,3,0,0).
  TGIS_LayerDLG again;
  again.Path = TempDir() + "/written_again.opt";
  again.ImportLayer(back.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  std::string expected = bytes;
  for (int r : {17, 19}) {
    EXPECT_EQ(expected.substr(size_t(r) * 80 + 30, 36), "     0     0     0     3     0     0");
    expected.replace(size_t(r) * 80 + 30, 36, "     0     1     0     3     0     0");
  }
  EXPECT_EQ(ReadText(again.Path), expected);
}

TEST(LayerDLG, OnlyEditedOptionalFilesAreRewritten) {
  const std::string body = optionalFile(1, 0, 0, {"N    1        1.23        2.00", "    50   412"});
  // Unmodified: the bytes and the time stay, in both formats (a standard
  // file is not written at all).
  for (const char* name : {"keep.opt", "keep.dlg"}) {
    SCOPED_TRACE(name);
    const std::string text = std::string(name).ends_with(".dlg") ? "HEADER 0\n" + body : body;
    const std::string path = writeTemp(name, text);
    const auto time = fs::last_write_time(path);
    auto layer = exchange_dump::OpenLayer(path);
    EXPECT_EQ(layer->GetLastUid(), 1);
    layer->SaveData();
    EXPECT_EQ(ReadText(path), text);
    EXPECT_EQ(fs::last_write_time(path), time);
  }
  // Edited: an optional file is written again; a standard one cannot be.
  auto opt = exchange_dump::OpenLayer(TempDir() + "/keep.opt");
  opt->SetField(opt->GetShape(1), "DLG_MINOR1", TGIS_Variant(421));
  opt->SaveData();
  auto reread = exchange_dump::OpenLayer(TempDir() + "/keep.opt");
  EXPECT_EQ(format_test::FieldText(*reread, 1, "DLG_DESC"), "Lake or Pond");
  auto dlg = exchange_dump::OpenLayer(TempDir() + "/keep.dlg");
  dlg->SetField(dlg->GetShape(1), "DLG_MINOR1", TGIS_Variant(421));
  const std::string err = ErrorOf([&] { dlg->SaveData(); });
  EXPECT_EQ(err.substr(0, 4), "0036") << err;
  // Build refuses an existing file.
  TGIS_LayerDLG built;
  EXPECT_EQ(ErrorOf([&] { built.Build(TempDir() + "/keep.opt", GisNoWorld(), gisShapeTypePoint); }).substr(0, 4),
            "0033");
}

TEST(LayerDLG, OneValueCodeRecordSurvivesASave) {
  // An area whose code record holds one value (a contour's major code 20):
  // the value is its major code, its minors empty; any save writes the
  // record back as one value, not as six zeros.
  const std::string path = writeTemp(
      "onevalue.opt", optionalFile(1, 1, 0,
                                   {"N    1        1.00        2.00     0     1     0     3     0     0",
                                    "    50   412", "A    1      100.00      200.00     0     0     0     3     0     0",
                                    "    20"}));
  {
    auto layer = exchange_dump::OpenLayer(path);
    EXPECT_EQ(format_test::FieldText(*layer, 2, "DLG_MAJOR1"), "20");
    EXPECT_EQ(format_test::FieldText(*layer, 2, "DLG_DESC"), "Contour");
    // An edit of the other element makes the save rewrite the whole file.
    layer->SetField(layer->GetShape(1), "DLG_MINOR1", TGIS_Variant(421));
    layer->SaveData();
  }
  const std::string bytes = ReadText(path);
  EXPECT_EQ(bytes.substr(18 * 80, 80), rec("    20"));
  // The area declares the one pair it writes (columns 49-54); the file read
  // here, of our earlier writer, declared three over it.
  EXPECT_EQ(bytes.substr(17 * 80 + 48, 6), "     1");
  auto back = exchange_dump::OpenLayer(path);
  EXPECT_EQ(format_test::FieldText(*back, 1, "DLG_DESC"), "Lake or Pond");
  EXPECT_EQ(format_test::FieldText(*back, 2, "DLG_MAJOR1"), "20");
  EXPECT_EQ(format_test::FieldText(*back, 2, "DLG_MINOR1"), "");
  EXPECT_EQ(format_test::FieldText(*back, 2, "DLG_DESC"), "Contour");
}

TEST(LayerDLG, ACodeWiderThanItsColumnIsRefused) {
  // Codes sit in columns of six characters: a wider one would shift the
  // codes after it. The save raises the write error and the file stays.
  const std::string records = optionalFile(1, 0, 0, {"N    1        1.00        2.00     0     1     0     3     0     0",
                                                     "    50   412"});
  for (const int64_t wide : {int64_t(1234567), int64_t(-123456), int64_t(9007199254740993LL)}) {
    SCOPED_TRACE(wide);
    const std::string path = writeTemp("wide.opt", records);
    {
      auto layer = exchange_dump::OpenLayer(path);
      layer->SetField(layer->GetShape(1), "DLG_MINOR1", TGIS_Variant(wide));
      EXPECT_THROW(layer->SaveData(), EGIS_Exception);
    }
    EXPECT_EQ(ReadText(path), records);
  }
}

TEST(LayerDLG, TruncatedFilesRaiseTheBadFormatError) {
  const std::string whole = optionalFile(2, 0, 1,
                                         {"N    1        1.00        2.00", "    50   412", "N    2        3.00        4.00",
                                          "    50   421", "L    1     0     0     0     0                 2     3     0",
                                          "        1.00        2.00        3.00        4.00",
                                          "   170   201     0     0     0     0"});
  // A node declaring five pairs over two code records (ten values).
  const std::string five = optionalFile(1, 0, 0,
                                        {"N    1        1.00        2.00     0     1     0     5     0     0",
                                         "   180   201   190   202     0     0", "   300   100   310   200"});
  struct Case {
    const char* what;
    size_t keep;  // bytes kept of the whole file
    const std::string* file = nullptr;  // another file than the whole one
  } cases[] = {
      {"no byte", 0},
      {"part of the header", 5 * 80},
      {"the header without the category record", 14 * 80},
      {"the category record without its elements", 15 * 80},
      // The file ends inside the category record, before its counts end
      // (column 62).
      {"inside the category record's name", 14 * 80 + 10},
      {"inside the category record's node count", 14 * 80 + 28},
      {"inside the category record's line count", 14 * 80 + 60},
      {"one node of two", 17 * 80},
      {"the nodes without the line", 19 * 80},
      {"inside a node's record", 15 * 80 + 20},
      {"inside the line's record, before its point count", 19 * 80 + 44},
      {"inside the line's points", 20 * 80 + 30},
      // The line declares 3 code pairs (columns 49-54): its code record
      // must follow. (GDAL/OGR has no reader of this format to compare.)
      {"the line without its code record", whole.size() - 80},
      {"inside the line's minor code", whole.size() - 80 + 10},
      {"inside the line's major code", whole.size() - 80 + 4},
      // Its code record must hold the six values of its 3 pairs: a cut
      // between two values (each ends on a column boundary) loses the rest.
      {"after the line's first code value", whole.size() - 80 + 6},
      {"between the line's code values", whole.size() - 80 + 12},
      {"before the line's last code value", whole.size() - 80 + 30},
      // The node's first code record is full: the second one is missing.
      {"the five-pair node without its second code record", five.size() - 80, &five},
      {"between the five-pair node's last values", five.size() - 80 + 12, &five},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        writeTemp("cut" + std::to_string(n++) + ".opt", (c.file ? *c.file : whole).substr(0, c.keep));
    const std::string err = ErrorOf([&] { exchange_dump::OpenLayer(path); });
    EXPECT_EQ(err.substr(0, 4), "0034") << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
  // The whole file, and the file whose last record lost only its trailing
  // blanks, read.
  for (size_t keep : {whole.size(), whole.size() - 40, whole.size() - 80 + 36}) {
    auto layer = exchange_dump::OpenLayer(writeTemp("whole.opt", whole.substr(0, keep)));
    EXPECT_EQ(layer->GetLastUid(), 3);
    EXPECT_EQ(format_test::FieldText(*layer, 3, "DLG_MINOR1"), "201");
  }
  for (size_t keep : {five.size(), five.size() - 80 + 24}) {
    auto layer = exchange_dump::OpenLayer(writeTemp("five.opt", five.substr(0, keep)));
    EXPECT_EQ(layer->GetLastUid(), 1);
  }
  // A whole category record whose counts are no numbers counts nothing.
  std::string noNumbers = optionalFile(0, 0, 0, {});
  noNumbers.replace(14 * 80 + 24, 6, "  2x  ");
  noNumbers.replace(14 * 80 + 56, 6, "   ?  ");
  EXPECT_EQ(exchange_dump::OpenLayer(writeTemp("nonumbers.opt", noNumbers))->GetLastUid(), 0);
  // A last element that declares no code pairs needs no code record; one
  // that declares them does, a node as a line.
  const std::string noPairs = optionalFile(1, 0, 0, {"N    1        1.00        2.00     0     1     0     0     0     0"});
  EXPECT_EQ(exchange_dump::OpenLayer(writeTemp("nopairs.opt", noPairs))->GetLastUid(), 1);
  const std::string pairs = optionalFile(1, 0, 0, {"N    1        1.00        2.00     0     1     0     3     0     0"});
  const std::string path = writeTemp("pairs.opt", pairs);
  const std::string err = ErrorOf([&] { exchange_dump::OpenLayer(path); });
  EXPECT_EQ(err.substr(0, 4), "0034") << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
}

TEST(LayerDLG, ProgressEveryThousandRecords) {
  std::vector<std::string> records;
  for (int i = 0; i < 1250; ++i) {
    records.push_back("N" + std::string(4 - std::to_string(i + 1).size() + 1, ' ') + std::to_string(i + 1) +
                      "        1.00        2.00");
    records.push_back("    50   412");
  }
  const std::string text = optionalFile(1250, 0, 0, records);
  TMemoryStream stream;
  stream.Write(text.data(), int64_t(text.size()));
  stream.setPosition(0);
  std::vector<int64_t> calls;
  const TGIS_DlgFile f = GisReadDLG(stream, "progress.opt", true, [&](int64_t at) { calls.push_back(at); });
  EXPECT_EQ(f.Elements.size(), 1250u);
  // The 1st, 1001st and 2001st records, each reported when read.
  EXPECT_EQ(calls, (std::vector<int64_t>{80, 1001 * 80, 2001 * 80}));
}

TEST(LayerDLG, MultipointsAndTheSaveBusyText) {
  TGIS_LayerVector* src = new TGIS_LayerVector();
  src->Name = "source";
  src->AddField("DLG_TYPE", gisFieldTypeString, 1, 0);
  TGIS_Shape* s = src->CreateShape(gisShapeTypeMultiPoint);
  s->Lock(gisLockProjection);
  s->AddPart();
  s->AddPoint(TGIS_Point{1, 2});
  s->AddPoint(TGIS_Point{3, 4});
  s->Unlock();
  TGIS_Shape* p = src->CreateShape(gisShapeTypePoint);
  p->Lock(gisLockProjection);
  p->AddPart();
  p->AddPoint(TGIS_Point{5, 6});
  p->Unlock();

  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(20, 20));
  TGIS_ViewerHostNull host;
  TGIS_Viewer viewer(bmp);
  viewer.setHost(&host);
  viewer.Add(src);
  std::vector<std::string> texts;
  viewer.OnBusy = [&](TObject*, int32_t, int32_t, bool&) {
    if (texts.empty() || texts.back() != viewer.getBusyText()) texts.push_back(viewer.getBusyText());
  };
  TGIS_LayerDLG dlg;
  dlg.Name = "target";
  dlg.Path = TempDir() + "/multi.opt";
  std::filesystem::remove(dlg.Path);
  dlg.ImportLayer(src, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  viewer.OnBusy = nullptr;
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), GisFormat(GIS_RS_BUSY_SAVE, {std::string("target")}));
  // Each point of a multipoint: codes 0,0,0,3,0,0; a point: 0,1,0,3,0,0.
  const std::string bytes = ReadText(dlg.Path);
  EXPECT_EQ(bytes.substr(15 * 80, 66), "N    1        1.00        2.00     0     0     0     3     0     0");
  EXPECT_EQ(bytes.substr(17 * 80, 66), "N    2        3.00        4.00     0     0     0     3     0     0");
  EXPECT_EQ(bytes.substr(19 * 80, 66), "N    3        5.00        6.00     0     1     0     3     0     0");
}

TEST(LayerDLG, CodeRecordsBeyondTheSixFieldsSurviveASave) {
  // A node whose first code record holds five pairs and which has a second
  // code record, and a line with two code records: the six fields hold the
  // first three pairs; a save after an edit elsewhere writes every further
  // pair and record back as it stood, and counts the pairs.
  const std::string first = "    50   412    90   100   170   201   180   201   190   202";
  const std::string second = "   300     1   400    12";
  const std::string lineCodes = "    50   412", lineMore = "   170   209";
  const std::string path = writeTemp(
      "morecodes.opt",
      optionalFile(2, 0, 1,
                   {"N    1        1.00        2.00     0     1     0     7     0     0", first, second,
                    "N    2        3.00        4.00     0     1     0     3     0     0", "    50   421",
                    "L    1     1     2     0     0                 2     4     0", "        1.00        2.00        3.00        4.00",
                    lineCodes, lineMore}));
  {
    auto layer = exchange_dump::OpenLayer(path);
    EXPECT_EQ(format_test::FieldText(*layer, 1, "DLG_MAJOR3"), "170");
    EXPECT_EQ(format_test::FieldText(*layer, 1, "DLG_MINOR3"), "201");
    layer->SetField(layer->GetShape(2), "DLG_MINOR1", TGIS_Variant(412));
    layer->SaveData();
  }
  const std::string bytes = ReadText(path);
  auto at = [&](int record) { return bytes.substr(size_t(record) * 80, 80); };
  // Header (14 + category), then node 1 with its three code records.
  EXPECT_EQ(at(15).substr(0, 1), "N");
  EXPECT_EQ(at(15).substr(48, 6), "     7");  // pairs: 3 + 4 kept
  EXPECT_EQ(at(16), rec(first));
  EXPECT_EQ(at(17), rec(second));
  EXPECT_EQ(at(18).substr(0, 1), "N");
  EXPECT_EQ(at(19).substr(0, 12), "    50   412");
  EXPECT_EQ(at(20).substr(0, 1), "L");
  EXPECT_EQ(at(22).substr(0, 12), lineCodes);
  EXPECT_EQ(at(23), rec(lineMore));
  // Read again, and saved again, the same.
  auto back = exchange_dump::OpenLayer(path);
  EXPECT_EQ(format_test::FieldText(*back, 2, "DLG_MINOR1"), "412");
  back->SetField(back->GetShape(2), "DLG_MINOR1", TGIS_Variant(421));
  back->SaveData();
  const std::string again = ReadText(path);
  EXPECT_EQ(again.substr(16 * 80, 2 * 80), bytes.substr(16 * 80, 2 * 80));
  EXPECT_EQ(again.substr(23 * 80, 80), rec(lineMore));
}

// A save after one edit writes back what the file read held beyond the
// fields: its 14 header records (banner, projection, corners), its category
// name and its lines' node and area links, for the fixture and a file made
// here with a header of its own and a line from node 1 to node 2. A line
// added since has no links (zeros).
TEST(LayerDLG, HeaderCategoryAndLineLinksSurviveASave) {
  struct Case {
    const char* name;
    std::string text;
    int32_t editUid;   // a node whose minor code is edited
    int32_t lineRecord; // the first line's record
    const char* links;  // its columns 7 to 30
  };
  const std::vector<Case> cases = {
      {"roads.opt", ReadText(DataDir() + "/dlg/roads.opt"), 1, 21, "     0     0     0     0"},
      {"linked.opt",
       optionalFile(1, 0, 1,
                    {"N    1        1.00        2.00     0     1     0     3     0     0", "    50   412",
                     "L    1     1     2     3     4                 2     3     0",
                     "        1.00        2.00        3.00        4.00", "   170   201"}),
       1, 17, "     1     2     3     4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    const std::string path = writeTemp(c.name, c.text);
    const std::string before = ReadText(path);
    {
      auto layer = exchange_dump::OpenLayer(path);
      layer->SetField(layer->GetShape(c.editUid), "DLG_MINOR1", TGIS_Variant(413));
      layer->SaveData();
    }
    std::string bytes = ReadText(path);
    auto at = [&](const std::string& b, int record) { return b.substr(size_t(record) * 80, 80); };
    for (int r = 0; r < 15; ++r) EXPECT_EQ(at(bytes, r), at(before, r)) << "record " << r;
    EXPECT_EQ(at(bytes, c.lineRecord).substr(0, 30), std::string("L    1") + c.links);
    {
      auto back = exchange_dump::OpenLayer(path);
      EXPECT_EQ(format_test::FieldText(*back, c.editUid, "DLG_MINOR1"), "413");
      // A line of its own: no links.
      TGIS_Shape* s = back->CreateShape(gisShapeTypeArc);
      s->AddPart();
      s->AddPoint(TGIS_Point{7, 8});
      s->AddPoint(TGIS_Point{9, 10});
      back->SaveData();
    }
    bytes = ReadText(path);
    EXPECT_EQ(at(bytes, 0), at(before, 0));
    EXPECT_EQ(at(bytes, 14).substr(0, 24), at(before, 14).substr(0, 24));
    EXPECT_EQ(at(bytes, c.lineRecord).substr(0, 30), std::string("L    1") + c.links);
    const size_t added = bytes.find("        7.00        8.00        9.00       10.00");
    ASSERT_NE(added, std::string::npos);
    EXPECT_EQ(at(bytes, int(added / 80) - 1).substr(6, 24), "     0     0     0     0");
  }
}
