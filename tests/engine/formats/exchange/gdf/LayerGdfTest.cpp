// The GDF layer: files of our own making (tests/data/exchange/gdf/
// make_gdf.py) with and without line breaks and with coordinate widths to
// detect read to the same features; attribute values come from the file as
// names, descriptions or as written; damaged files raise the structure
// error.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "../ExchangeDump.h"
#include "../FormatTestHelpers.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"

using namespace exchange_test;

namespace {

// The layers of these files, with the layer factory for every test here.
const bool kRegistered = (format_test::RegisterFormats(), true);

std::string GdfDir() { return DataDir() + "/gdf"; }


}  // namespace

TEST(LayerGDF, FeaturesAreBuiltFromTheirRecords) {
  const std::string expected =
      "{\"count\": 6, \"fields\": [\"FEATURE\", \"NM\", \"SP\", \"FC\", \"LN\"], \"features\": [\n"
      // Point feature P1 at its node.
      "{\"geometry\": \"MULTIPOINT (1000 2000)\", \"attributes\": [\"Road Element\", \"Elm Street\", \"50\", \"Main Road\", null]},\n"
      // P2, whose node is in no section: a shape without geometry that
      // keeps its values.
      "{\"geometry\": null, \"attributes\": [\"9999\", null, null, null, null]},\n"
      // L1: edge E1 forwards (from node, points, to node), then E2 with
      // direction 1 backwards (to node, points reversed, from node).
      "{\"geometry\": \"MULTILINESTRING ((1000 2000, 1500 2100, 2000 2200, 2500 2100, 3000 2000, 3000 2000, 3200 4000, "
      "3100 3000, 3000 5000))\", \"attributes\": [\"Road Element\", \"Seventh Avenue\", \"Ninety\", \"Main Road\", \"2\"]},\n"
      // L2: an unknown attribute record gives no values.
      "{\"geometry\": \"MULTILINESTRING ((3000 5000, 3100 3000, 3200 4000, 3000 2000))\", \"attributes\": [\"Ferry\", "
      "null, null, null, null]},\n"
      // The complex feature: its line part (edges always forwards), its
      // point part; type 4 ends it.
      "{\"geometry\": \"MULTILINESTRING ((1000 2000, 1500 2100, 2000 2200, 2500 2100, 3000 2000, 3000 5000, 3100 3000, "
      "3200 4000, 3000 2000))\", \"attributes\": [\"Road Element\", null, null, null, null]},\n"
      "{\"geometry\": \"MULTIPOINT (1000 2000)\", \"attributes\": [\"Road Element\", null, null, null, null]}\n"
      "]}\n";
  for (const char* name : {"roads.gdf", "roads_nobreak.gdf"}) {
    SCOPED_TRACE(name);
    auto layer = exchange_dump::OpenLayer(GdfDir() + "/" + name);
    ASSERT_NE(dynamic_cast<TGIS_LayerGDF*>(layer.get()), nullptr);
    EXPECT_EQ(exchange_dump::Layer(*layer), expected);
    EXPECT_EQ(layer->FileInfo, "Geographic Data File GDF 3.0 ( 1999 TEST DATA )");
    // P2's node is in no section: a shape without points, feature class
    // code as its name (no record 07 names it).
    TGIS_Shape* p2 = layer->GetShape(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_TRUE(p2->getIsEmpty());
    EXPECT_EQ(format_test::FieldText(*layer, 2, "FEATURE"), "9999");
    EXPECT_FALSE(layer->IsModified);
  }
  // Without field widths: 12-character coordinates are found.
  auto wide = exchange_dump::OpenLayer(GdfDir() + "/roads_wide.gdf");
  std::string dump = exchange_dump::Layer(*wide);
  for (size_t at; (at = dump.find("12345678901 98765432109")) != std::string::npos;) dump.replace(at, 23, "1000 2000");
  EXPECT_EQ(dump, expected);
}

TEST(LayerGDF, AttributeValuesAsTheFileNamesThem) {
  auto layer = exchange_dump::OpenLayer(GdfDir() + "/roads.gdf");
  struct Case {
    int32_t uid;
    const char* field;
    const char* value;
  } cases[] = {
      {1, "NM", "Elm Street"},     // begins with a letter: as written
      {1, "SP", "50"},             // defined nowhere: as written
      {1, "FC", "Main Road"},      // a value definition of FC and 1
      {3, "NM", "Seventh Avenue"}, // name 7 of a record 41; the later record wins
      {3, "SP", "Ninety"},         // SP 90 has a value definition
      {3, "LN", "2"},
      {1, "LN", ""},               // no record of the shape has it
      {4, "NM", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_test::FieldText(*layer, c.uid, c.field), c.value) << c.uid << " " << c.field;
}

TEST(LayerGDF, DamagedFilesRaiseTheStructureError) {
  const std::string good = ReadText(GdfDir() + "/roads.gdf");
  auto replaced = [&](const std::string& from, const std::string& to) { return format_test::Replaced(good, from, to); };
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a point count that is no number", replaced("23X1                    1", "23X1                    x")},
      {"a coordinate that is no number", replaced("       1000       2000", "       1x00       2000")},
      {"a node count past the file", replaced("51P1            14110    1", "51P1            1411099999")},
      {"an edge direction that is no number", replaced("E1         0E2", "E1         xE2")},
      {"a record continued past the end of the file",
       good.substr(0, good.find("\r\n", good.find("54         9")) + 2)},
      {"a field width that is no number", replaced("03X_COORD   11", "03X_COORD   1x")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempDir() + "/bad" + std::to_string(n++) + ".gdf";
    WriteBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    const std::string err = ErrorOf([&] { exchange_dump::OpenLayer(path); });
    EXPECT_EQ(err.substr(0, 4), "0090") << err;
  }
}

TEST(LayerGDF, TruncatedFilesRaiseTheBadFormatError) {
  // A file shorter than its records, or ending inside a section (after its
  // record 16, before its 17), is refused naming the file: never opened as
  // if whole with the features it still holds.
  const std::string good = ReadText(GdfDir() + "/roads.gdf");
  const std::string nobreak = ReadText(GdfDir() + "/roads_nobreak.gdf");
  struct Case {
    const char* what;
    std::string text;
    bool whole;
  } cases[] = {
      {"cut inside a line feature's record", good.substr(0, good.find("52L2") + 20), false},
      {"cut inside a record, no line breaks", nobreak.substr(0, nobreak.size() - 100), false},
      {"cut after a whole record inside the section", good.substr(0, good.find("52L2")), false},
      {"without the section end", good.substr(0, good.rfind("17")), false},
      {"whole", good, true},
      {"whole without the last line break", good.substr(0, good.size() - 2), true},
      {"whole with an end-of-file mark", good + "\x1a", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempDir() + "/cut" + std::to_string(n++) + ".gdf";
    WriteBytes(path, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    const std::string err = ErrorOf([&] {
      auto layer = exchange_dump::OpenLayer(path);
      EXPECT_EQ(layer->GetLastUid(), 6);
    });
    if (c.whole) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.substr(0, 4), "0034") << err;
      EXPECT_NE(err.find(path), std::string::npos) << err;
    }
  }
}

TEST(LayerGDF, HeightsNamesDefaultsAndTheHeaderNumbers) {
  std::string text = ReadText(GdfDir() + "/roads.gdf");
  auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    text.replace(at, from.size(), to);
  };
  // The node X1 at height 15; a name in 8-bit text; the header's numbers.
  replace("       1000       2000     0", "       1000       2000    15");
  replace("Seventh Avenue", "S\xe9venth Avenue");
  replace("         0   0   0", "      1234  56  78");
  // A default value of SP after the attribute types.
  const size_t after = text.find("05LN");
  std::string def = "15SP50";
  def.resize(80, ' ');
  text.insert(text.find("\r\n", after) + 2, def + "\r\n");
  const std::string path = TempDir() + "/heights.gdf";
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));

  TGIS_LayerGDF l;
  l.Path = path;
  l.UseConfig = false;
  l.CodePage = 1252;
  l.setOutCodePage(65001);
  l.Open();
  // Heights make 3-D shapes; the point P1 stands on X1.
  TGIS_Shape* p1 = l.GetShape(1);
  ASSERT_NE(p1, nullptr);
  EXPECT_TRUE(p1->getIs3D());
  EXPECT_EQ(p1->GetPoint3D(0, 0).Z, 15);
  EXPECT_EQ(format_test::FieldText(l, 3, "NM"), "S\xc3\xa9venth Avenue");
  EXPECT_EQ(l.getAttrNameByType("SP"), "Speed");
  EXPECT_EQ(l.getAttrNameByType("FC"), "Functional Class");
  EXPECT_EQ(l.getAttrNameByType("XX"), "");
  EXPECT_EQ(l.getDefaultAttributeValue("SP"), "50");
  EXPECT_EQ(l.getDefaultAttributeValue("NM"), "");

  TGIS_BufferedFileStream stream(path);
  TGIS_GdfFile f(stream, path);
  std::vector<TGIS_GdfShape> shapes;
  f.Read(shapes);
  EXPECT_EQ(f.HeaderNumbers(), (std::array<int64_t, 3>{1234, 56, 78}));
  // Without heights the shapes stay 2-D.
  auto flat = exchange_dump::OpenLayer(GdfDir() + "/roads.gdf");
  EXPECT_FALSE(flat->GetShape(1)->getIs3D());
}

TEST(LayerGDF, ProgressEveryThousandRecords) {
  // A section of 2500 coordinate records: progress on the 1000th and
  // 2000th record, with the file's size.
  std::string text;
  auto rec = [&](std::string r) {
    r.resize(80, ' ');
    text += r + "\r\n";
  };
  rec("01TEST DATA           GDF       3.0 1999");
  rec("16");
  for (int i = 1; i <= 2500; ++i) {
    char r[81];
    std::snprintf(r, sizeof r, "23C%-7d                 1%11d%11d%6d", i, i, i, 0);
    rec(r);
  }
  rec("17");
  TMemoryStream stream;
  stream.Write(text.data(), int64_t(text.size()));
  stream.setPosition(0);
  TGIS_GdfFile f(stream, "progress.gdf");
  std::vector<std::pair<int64_t, int64_t>> calls;
  f.SetProgress([&](int64_t pos, int64_t size) { calls.emplace_back(pos, size); });
  std::vector<TGIS_GdfShape> shapes;
  f.Read(shapes);
  const int64_t size = int64_t(text.size());
  EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{999 * 82, size}, {1999 * 82, size}}));
}
