// The MIF/MID layer: OGR-made pairs opened through the layer factory read to
// OGR's dump; pairs the layer writes (save, export) read back through OGR
// to the layer's own dump; an unmodified pair is never rewritten.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoCoordSys.h"
#include "engine/formats/exchange/mapinfo/GisMapInfoShapes.h"
#include "platform/FileSetReplace.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// The style fields the layer adds to every MIF layer (OGR has none).
const std::vector<std::string> kStyleFields = {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL"};

std::string CopyPair(const std::string& name, const std::string& as) {
  const std::string dst = TempDir() + "/" + as;
  for (const char* ext : {".mif", ".mid"})
    fs::copy_file(DataDir() + "/mif_" + name + ext, dst + ext, fs::copy_options::overwrite_existing);
  return dst;
}

}  // namespace

TEST(LayerMIF, OgrPairsReadThroughTheFactoryLikeOgr) {
  // Multipoints: ogr2ogr writes one Point object per point.
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/mif_" + name;
    auto layer = exchange_dump::OpenLayer(base + ".mif");
    ASSERT_NE(dynamic_cast<TGIS_LayerMIF*>(layer.get()), nullptr);
    EXPECT_FALSE(layer->IsModified);
    for (const std::string& f : kStyleFields) EXPECT_GE(layer->FindField(f), 0) << f;
    // A "None" object is a row without geometry, as OGR reads it.
    EXPECT_EQ(exchange_dump::Layer(*layer, kStyleFields, true), ReadText(base + ".ogr.json"));
  }
}

TEST(LayerMIF, UnmodifiedPairIsNotRewritten) {
  // The writer keeps no CoordSys, styles or unread objects: an untouched
  // pair must keep its bytes.
  const std::string base = CopyPair("polygons", "mif_unmodified");
  const std::vector<uint8_t> mif = ReadBytes(base + ".mif"), mid = ReadBytes(base + ".mid");
  const auto time = fs::last_write_time(base + ".mif");
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  layer->SaveData();
  EXPECT_EQ(ReadBytes(base + ".mif"), mif);
  EXPECT_EQ(ReadBytes(base + ".mid"), mid);
  EXPECT_EQ(fs::last_write_time(base + ".mif"), time);
}

TEST(LayerMIF, EditedPairIsRewrittenAndReadsBackThroughOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of a saved MIF pair: no python3-gdal\n");
  for (const char* name : {"points", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = CopyPair(name, std::string("mif_edited_") + name);
    std::string ours;
    {
      auto layer = exchange_dump::OpenLayer(base + ".mif");
      layer->Delete(1);
      layer->SetField(layer->GetShape(2), "NAME", TGIS_Variant(std::string("changé")));
      layer->SaveData();
      EXPECT_FALSE(layer->IsModified);
      // The pair keeps its columns: the style fields are the layer's, not
      // columns of the file.
      ours = exchange_dump::Layer(*layer, kStyleFields, true);
    }
    EXPECT_NE(ours.find("\"changé\""), std::string::npos);
    EXPECT_EQ(ours.find("Zürich"), std::string::npos);
    EXPECT_EQ(exchange_dump::Layer(*exchange_dump::OpenLayer(base + ".mif"), kStyleFields, true), ours);
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(base + ".mif"), ours);
    }
  }
}

TEST(LayerMIF, ShapefileExportsToMifReadBackThroughOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of an exported MIF pair: no python3-gdal\n");
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    auto src = exchange_dump::OpenLayer(DataDir() + "/" + name + ".shp");
    TGIS_LayerMIF target;
    target.Path = TempDir() + "/from_shp_" + name + ".mif";
    target.ImportLayer(src.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_TRUE(target.IsOpened);
    // The style fields come with the reopened layer, not from the source.
    std::string ours = exchange_dump::Layer(target, kStyleFields, true);
    // The null record is a None object with its row.
    if (std::string(name) == "multipoints") {
      // One Point object per point: 3 + 1 + 2 + 2 points.
      EXPECT_NE(ours.find("\"count\": 9"), std::string::npos) << ours;
    } else {
      EXPECT_NE(ours.find("\"count\": 5"), std::string::npos) << ours;
    }
    // OGR reads a Logical column as the text "1" or "0".
    for (const auto& [from, to] : {std::pair<std::string, std::string>{", true,", ", \"1\","},
                                   {", false,", ", \"0\","}})
      for (size_t at; (at = ours.find(from)) != std::string::npos;) ours.replace(at, from.size(), to);
    // The shapefile's null record is written as a "None" object with its
    // row; OGR and this layer read it as a feature without geometry.
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(target.Path), ours);
    }
  }
}

TEST(LayerMIF, BuildWritesAnEmptyPairAndRefusesExistingOnes) {
  const std::string base = CopyPair("points", "mif_build_exists");
  TGIS_LayerMIF layer;
  const std::string e = ErrorOf([&] { layer.Build(base + ".mif", GisNoWorld(), gisShapeTypePoint); });
  EXPECT_NE(e.find("0033"), std::string::npos) << e;
  TGIS_LayerMIF fresh;
  fresh.AddField("NAME", gisFieldTypeString, 10, 0);
  fresh.Build(TempDir() + "/mif_built.mif", {0, 0, 10, 10}, gisShapeTypePoint);
  EXPECT_TRUE(fs::exists(TempDir() + "/mif_built.mid"));
  auto opened = exchange_dump::OpenLayer(TempDir() + "/mif_built.mif");
  EXPECT_GE(opened->FindField("NAME"), 0);
  EXPECT_EQ(opened->GetLastUid(), 0);
}

// A MID holds no null: nothing between separators is no value for every
// type, as OGR reads an empty date, logical or text. An empty number is no
// value too, and GetField answers 0 for it, which is what OGR reads.
TEST(LayerMIF, EmptyTokensAreNoValueAsOgrReadsThem) {
  const std::string base = TempDir() + "/empty_tokens";
  WriteBytes(base + ".mif", [] {
    const std::string t =
        "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 6\n  n Integer\n  r Decimal(10,2)\n"
        "  f Float\n  d Date\n  b Logical\n  c Char(10)\nData\n\nPoint 1 2\nPoint 3 4\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  WriteBytes(base + ".mid", [] {
    const std::string t = ",,,,,\n1,2.5,0.25,\"20240229\",\"T\",\"x\"\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  TGIS_Shape* empty = layer->GetShape(1);
  ASSERT_NE(empty, nullptr);
  for (const char* field : {"n", "r", "f", "d", "b", "c"})
    EXPECT_TRUE(layer->GetFieldEx(empty, field).IsEmptyOrNull()) << field;
  EXPECT_EQ(layer->GetField(empty, "n").AsInteger(), 0);
  EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(2), "b").AsBoolean());
  const std::string ours = exchange_dump::Layer(*layer, kStyleFields, true);
  EXPECT_EQ(ours,
            "{\"count\": 2, \"fields\": [\"n\", \"r\", \"f\", \"d\", \"b\", \"c\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [0, 0, 0, null, null, null]},\n"
            "{\"geometry\": \"POINT (3 4)\", \"attributes\": [1, 2.5, 0.25, \"2024-02-29\", true, \"x\"]}\n]}\n");
  if (!HaveOgr()) {
    std::printf("[  SKIPPED ] OGR reading of empty MID tokens: no python3-gdal\n");
    return;
  }
  // OGR reads a logical column as a text ("T"): the same value, another type.
  std::string ogr = OgrDump(base + ".mif");
  if (const size_t at = ogr.find("\"T\", \"x\""); at != std::string::npos) ogr.replace(at, 3, "true");
  EXPECT_EQ(ogr, ours);
}

namespace {

// OGR's reading of the coordinate systems of pairs of files, one line a
// pair: "same" when the two are the same system, else both as PROJ texts.
std::vector<std::string> OgrSameSystems(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const std::string out = TempDir() + "/ogr_srs.out";
  std::string cmd =
      "/usr/bin/python3 -c 'import sys\nfrom osgeo import ogr\n"
      "for a, b in zip(sys.argv[1::2], sys.argv[2::2]):\n"
      "  d = [ogr.Open(a), ogr.Open(b)]\n  s = [x.GetLayer(0).GetSpatialRef() for x in d]\n"
      "  print(\"same\" if s[0] and s[1] and s[0].IsSame(s[1]) else \" | \".join(x.ExportToProj4() if x else "
      "\"none\" for x in s))'";
  for (const auto& [a, b] : pairs) cmd += " '" + a + "' '" + b + "'";
  std::vector<std::string> lines;
  if (std::system((cmd + " > '" + out + "' 2>/dev/null").c_str()) != 0) return lines;
  std::istringstream in(ReadText(out));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

// An export names the source's coordinate system in its CoordSys
// statement: a shapefile's .prj (geographic, UTM north and south, another
// datum, a conic projection), and a pair's own statement when a pair is
// exported again. OGR reads the same system from the pair as from the
// shapefile; this layer reads the statement back.
TEST(LayerMIF, AnExportNamesTheSourcesCoordinateSystem) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0 || !HaveOgr()) {
    std::printf("[  SKIPPED ] coordinate systems of exported pairs: no ogr2ogr or python3-gdal\n");
    return;
  }
  const struct {
    int epsg;
    const char* coordSys;
  } cases[] = {
      {4326, "CoordSys Earth Projection 1, 104"},
      {32633, "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0"},
      {32733, "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 10000000"},
      {26917, "CoordSys Earth Projection 8, 74, \"m\", -81, 0, 0.9996, 500000, 0"},
      {4269, "CoordSys Earth Projection 1, 74"},
      {2154, "CoordSys Earth Projection 3, 33, \"m\", 3, 46.5, 49, 44, 700000, 6600000"},
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epsg);
    const std::string dir = TempDir() + "/srs_" + std::to_string(c.epsg);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(std::system(("ogr2ogr '" + dir + "/src.shp' '" + DataDir() + "/points.shp' -a_srs EPSG:" +
                           std::to_string(c.epsg) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(fs::exists(dir + "/src.prj"));
    auto src = exchange_dump::OpenLayer(dir + "/src.shp");
    {
      TGIS_LayerMIF out;
      out.Path = dir + "/out.mif";
      out.ImportLayer(src.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
      EXPECT_EQ(out.getCoordSys(), c.coordSys);
    }
    pairs.emplace_back(dir + "/src.shp", dir + "/out.mif");
    // The pair exported again keeps the statement.
    auto pair = exchange_dump::OpenLayer(dir + "/out.mif");
    EXPECT_EQ(dynamic_cast<TGIS_LayerMIF&>(*pair).getCoordSys(), c.coordSys);
    TGIS_LayerMIF again;
    again.Path = dir + "/again.mif";
    again.ImportLayer(pair.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_EQ(again.getCoordSys(), c.coordSys);
    pairs.emplace_back(dir + "/src.shp", dir + "/again.mif");
  }
  const std::vector<std::string> same = OgrSameSystems(pairs);
  ASSERT_EQ(same.size(), pairs.size()) << "OGR cannot read the files";
  for (size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(same[i], "same") << pairs[i].second;
  // A source without a system MapInfo names stays a plane in metres.
  auto plain = exchange_dump::OpenLayer(DataDir() + "/points.shp");
  TGIS_LayerMIF out;
  out.Path = TempDir() + "/srs_none.mif";
  out.ImportLayer(plain.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_EQ(out.getCoordSys().rfind("CoordSys NonEarth Units \"m\" Bounds", 0), 0u) << out.getCoordSys();
}

// Texts that name no system a CoordSys statement can carry give none (the
// writer then writes a plane).
TEST(LayerMIF, CoordinateSystemsWithoutAStatementGiveNone) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "A[";
  deep += std::string(40, ']');
  const char* texts[] = {
      "",
      "not a coordinate system",
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]",
      // Longitudes from Paris.
      "GEOGCS[\"GCS_NTF_Paris\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
      "PRIMEM[\"Paris\",2.33722917],UNIT[\"Grad\",0.0157079632679489]]",
      "GEOGCS[\"unknown\",DATUM[\"D_Somewhere\",SPHEROID[\"x\",6378137,298.25]],PRIMEM[\"Greenwich\",0]]",
      // A projection the statement is not written for here, and odd units.
      "PROJCS[\"x\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]]],"
      "PROJECTION[\"Orthographic\"],UNIT[\"Meter\",1]]",
      "PROJCS[\"x\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]]],"
      "PROJECTION[\"Transverse_Mercator\"],UNIT[\"Chain\",20.1168]]",
  };
  for (const char* t : texts) EXPECT_EQ(GisMapInfoCoordSysFromWkt(t), "") << t;
  EXPECT_EQ(GisMapInfoCoordSysFromWkt(deep), "");
}

namespace {

std::string WritePair(const std::string& name, const std::string& mif, const std::string& mid) {
  const std::string base = TempDir() + "/" + name;
  WriteBytes(base + ".mif", std::vector<uint8_t>(mif.begin(), mif.end()));
  WriteBytes(base + ".mid", std::vector<uint8_t>(mid.begin(), mid.end()));
  return base;
}

const char* const kThreeRegions =
    "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n  n Integer\nData\n\n"
    "Region 1\n  4\n0 0\n1 0\n1 1\n0 0\n    Pen (1,2,0)\n    Brush (2,255,0)\n"
    "Region 1\n  4\n2 0\n3 0\n3 1\n2 0\n    Pen (1,2,0)\n    Brush (2,255,0)\n"
    "Region 1\n  4\n4 0\n5 0\n5 1\n4 0\n    Pen (1,2,0)\n    Brush (2,65280,0)\n";

}  // namespace

// Objects with alike clauses draw through one shared section; a change
// made to one shape's parameters stays that shape's.
TEST(LayerMIF, AlikeClausesShareOneSectionAndAChangeStaysWithItsShape) {
  const std::string base = WritePair("shared_styles", kThreeRegions, "1\n2\n3\n");
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  TGIS_Shape *a = layer->GetShape(1), *b = layer->GetShape(2), *c = layer->GetShape(3);
  ASSERT_TRUE(a && b && c);
  for (TGIS_Shape* s : {a, b, c}) EXPECT_TRUE(s->getLocalParams());
  EXPECT_EQ(a->getParamsEx(), b->getParamsEx());
  EXPECT_NE(a->getParamsEx(), c->getParamsEx());
  EXPECT_EQ(a->getParamsEx()->getArea()->getColor(), GisMapInfoColor(255));
  EXPECT_EQ(c->getParamsEx()->getArea()->getColor(), GisMapInfoColor(65280));
  b->getParams()->getArea()->setColor(GisMapInfoColor(0xFF0000));
  EXPECT_NE(a->getParamsEx(), b->getParamsEx());
  EXPECT_EQ(a->getParamsEx()->getArea()->getColor(), GisMapInfoColor(255));
  EXPECT_EQ(b->getParamsEx()->getArea()->getColor(), GisMapInfoColor(0xFF0000));
  EXPECT_EQ(b->getParamsEx()->getLine()->getColor(), a->getParamsEx()->getLine()->getColor());
}

// Coordinate lines split at blanks and tabs, each token without the quotes
// around it; a line of any other number of tokens ends the object's points.
TEST(LayerMIF, CoordinateLinesAreSplitAtBlanks) {
  const struct {
    const char* line;
    bool point;  // read as the region's third vertex
    double x, y;
  } cases[] = {
      {"2 3", true, 2, 3},
      {"  2\t\t3  ", true, 2, 3},
      {"\"2\" '3'", true, 2, 3},
      {"'\"2\"' 3", true, 2, 3},
      {"2.5e1 -3", true, 25, -3},
      {"2 3 4", false, 0, 0},
      {"2", false, 0, 0},
      {"\"2 3\"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string mif = std::string("Version 300\nColumns 1\n  n Integer\nData\n"
                                        "Pline 3\n0 0\n1 1\n") + c.line + "\nPoint 7 7\n";
    const std::string base = WritePair("coordinate_line", mif, "1\n2\n");
    auto layer = exchange_dump::OpenLayer(base + ".mif");
    // A line that is no point ends the line early, which keeps what it read.
    TGIS_Shape* s = layer->GetShape(1);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetPartSize(0), c.point ? 3 : 2);
    if (c.point) {
      EXPECT_EQ(s->GetPoint(0, 2).X, c.x);
      EXPECT_EQ(s->GetPoint(0, 2).Y, c.y);
    }
    TGIS_Shape* after = layer->GetShape(2);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->getShapeType(), gisShapeTypePoint);
    EXPECT_EQ(after->GetPoint(0, 0).X, 7);
  }
}

// A save reads the pair again for what it keeps; a pair another program
// changed since it was read is not written over: the read error names it,
// and the edits stay in the layer.
TEST(LayerMIF, ASaveOverAPairChangedSinceItWasReadRefuses) {
  const std::string base = WritePair("changed_since", kThreeRegions, "1\n2\n3\n");
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  layer->SetField(layer->GetShape(2)->MakeEditable(), "n", TGIS_Variant(int32_t(20)));
  const std::string other = std::string(kThreeRegions) + "Point 9 9\n";
  WriteBytes(base + ".mif", std::vector<uint8_t>(other.begin(), other.end()));
  fs::last_write_time(base + ".mif", fs::last_write_time(base + ".mif") + std::chrono::seconds(5));
  try {
    layer->SaveData();
    ADD_FAILURE() << "the save wrote over a changed pair";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find(base + ".mif"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(layer->GetField(2, "n").AsInteger(), 20);
  EXPECT_EQ(ReadText(base + ".mif"), other);
}

TEST(LayerMIF, ATextWrittenOverLinesReadsItsTextAndPlace) {
  // The text on the line after the word Text, then its box: a point at the
  // box's left and top holding the text, as for a text on one line; the
  // rows after it keep their objects. Moved and saved, the text keeps its
  // lines and clauses, with the box moved.
  const std::string base = WritePair("text_lines",
                                     "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n  n Integer\n"
                                     "Data\n\n"
                                     "Text\n    \"Two\\nlines\"\n    10 20 30 25\n    Font (\"Arial\",0,0,0)\n"
                                     "Text \"one line\"\n    1 2 3 4\n"
                                     "Point 5 6\n",
                                     "1\n2\n3\n");
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  ASSERT_EQ(layer->GetLastUid(), 3);
  const struct {
    const char* label;
    TGIS_Point at;
  } kWant[] = {{"Two\rlines", {10, 25}}, {"one line", {1, 4}}, {nullptr, {5, 6}}};
  for (int32_t uid = 1; uid <= 3; ++uid) {
    SCOPED_TRACE(uid);
    TGIS_Shape* s = layer->GetShape(uid);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetNumPoints(), 1);
    EXPECT_EQ(s->GetPoint(0, 0).X, kWant[uid - 1].at.X);
    EXPECT_EQ(s->GetPoint(0, 0).Y, kWant[uid - 1].at.Y);
    if (kWant[uid - 1].label) {
      EXPECT_EQ(layer->GetFieldEx(s, "MIF_LABEL").AsString(), kWant[uid - 1].label);
    }
    EXPECT_EQ(layer->GetField(uid, "n").AsInteger(), uid);
  }
  TGIS_Shape* moved = layer->GetShape(1)->MakeEditable();
  moved->SetPosition({11, 26}, nullptr, 0);
  layer->SaveData();
  EXPECT_NE(ReadText(base + ".mif").find("Text\n    \"Two\\nlines\"\n    11 21 31 26\n    Font (\"Arial\",0,0,0)\n"),
            std::string::npos)
      << ReadText(base + ".mif");
}

// The Delimiter statement's quoted character is the rows' delimiter,
// whatever it is (a tab included, which a split of the statement at blanks
// loses); a save writes the rows with it, so the pair reads as before, by
// OGR too.
TEST(LayerMIF, TheQuotedDelimiterIsReadAndWritten) {
  for (const std::string delimiter : {"\t", ";", "|"}) {
    SCOPED_TRACE(delimiter == "\t" ? "tab" : delimiter);
    const std::string base = WritePair(
        "delimiter", "Version 300\nCharset \"Neutral\"\nDelimiter \"" + delimiter +
                         "\"\nColumns 2\n  a Char(10)\n  b Integer\nData\n\nPoint 1 2\nPoint 3 4\n",
        "x y" + delimiter + "5\n\"q\"" + delimiter + "6\n");
    {
      auto layer = exchange_dump::OpenLayer(base + ".mif");
      EXPECT_EQ(layer->GetField(1, "a").AsString(), "x y");
      EXPECT_EQ(layer->GetField(1, "b").AsInteger(), 5);
      EXPECT_EQ(layer->GetField(2, "a").AsString(), "q");
      EXPECT_EQ(layer->GetField(2, "b").AsInteger(), 6);
      if (HaveOgr()) {
        EXPECT_EQ(OgrDump(base + ".mif"), exchange_dump::Layer(*layer, kStyleFields, true));
      }
      layer->SetField(layer->GetShape(2), "a", TGIS_Variant(std::string("edited")));
      layer->SaveData();
    }
    const std::string mid = ReadText(base + ".mid");
    EXPECT_EQ(mid.find(delimiter == "," ? ";" : ","), std::string::npos) << mid;
    auto back = exchange_dump::OpenLayer(base + ".mif");
    EXPECT_EQ(back->GetField(1, "a").AsString(), "x y");
    EXPECT_EQ(back->GetField(1, "b").AsInteger(), 5);
    EXPECT_EQ(back->GetField(2, "a").AsString(), "edited");
    EXPECT_EQ(back->GetField(2, "b").AsInteger(), 6);
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(base + ".mif"), exchange_dump::Layer(*back, kStyleFields, true));
    }
  }
}

// A Columns statement after objects adds its columns to those read before
// (the objects before it were given to the layer already): the objects
// after it carry their values in the added fields, the objects before it
// none, and the earlier columns keep theirs.
TEST(LayerMIF, ColumnsStatedAmongTheObjectsAreFieldsOfTheLaterObjects) {
  const std::string base =
      WritePair("late_columns",
                "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n  a Char(10)\nData\n\n"
                "Point 1 2\nPoint 3 4\nColumns 2\n  b Integer\n  c Char(5)\nPoint 5 6\nPoint 7 8\n",
                "\"w\"\n\"x\"\n\"y\",7,\"p\"\n\"z\",8,\"q\"\n");
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  ASSERT_GE(layer->FindField("b"), 0);
  ASSERT_GE(layer->FindField("c"), 0);
  EXPECT_EQ(layer->GetField(1, "a").AsString(), "w");
  EXPECT_EQ(layer->GetField(2, "a").AsString(), "x");
  EXPECT_TRUE(layer->GetFieldEx(layer->GetShape(2), "b").IsEmptyOrNull());
  EXPECT_EQ(layer->GetField(3, "a").AsString(), "y");
  EXPECT_EQ(layer->GetField(3, "b").AsInteger(), 7);
  EXPECT_EQ(layer->GetField(3, "c").AsString(), "p");
  EXPECT_EQ(layer->GetField(4, "a").AsString(), "z");
  EXPECT_EQ(layer->GetField(4, "b").AsInteger(), 8);
  EXPECT_EQ(layer->GetField(4, "c").AsString(), "q");
}

// A pair whose Columns statement comes again among the objects, edited and
// saved: the saved pair reads back with every value the layer held, in
// every field (the style fields among them, one of them named again by the
// later statement), whether the edited object comes before the later
// statement or after it.
TEST(LayerMIF, ASavedPairWithColumnsAmongTheObjectsReadsBackWhole) {
  const struct {
    const char* name;
    const char* mif;
    const char* mid;
    int32_t uid;
    const char* field;
    TGIS_Variant value;
  } kCases[] = {
      {"late_cols_style", "Version 300\nColumns 1\n a Integer\nData\nPoint 1 1\n Pen (1,2,3)\nColumns 2\n"
                          " MIF_LINE Char(3)\n c Integer\nPoint 2 2\n Pen (4,5,6)\nText\n \"x\"\n 1 1 2 2\n",
       "1\n2,\"q\",3\n3,\"r\",4\n", 1, "a", TGIS_Variant(int32_t(7))},
      {"late_cols_first", "Version 300\nCharset \"Neutral\"\nColumns 1\n  a Char(10)\nData\n\n"
                          "Point 1 2\nPoint 3 4\nColumns 2\n  b Integer\n  c Char(5)\nPoint 5 6\nPoint 7 8\n",
       "\"w\"\n\"x\"\n\"y\",7,\"p\"\n\"z\",8,\"q\"\n", 1, "a", TGIS_Variant(std::string("v"))},
      {"late_cols_last", "Version 300\nCharset \"Neutral\"\nColumns 1\n  a Char(10)\nData\n\n"
                         "Point 1 2\nPoint 3 4\nColumns 2\n  b Integer\n  c Char(5)\nPoint 5 6\nPoint 7 8\n",
       "\"w\"\n\"x\"\n\"y\",7,\"p\"\n\"z\",8,\"q\"\n", 4, "b", TGIS_Variant(int32_t(9))},
      {"late_cols_only", "Version 300\nData\nPoint 1 2\nColumns 1\n  b Integer\nPoint 3 4\n", "\n5\n", 2, "b",
       TGIS_Variant(int32_t(6))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string base = WritePair(c.name, c.mif, c.mid);
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> want;
    {
      auto layer = exchange_dump::OpenLayer(base + ".mif");
      ASSERT_GE(layer->FindField(c.field), 0);
      layer->SetField(layer->GetShape(c.uid)->MakeEditable(), c.field, c.value);
      for (const TGIS_FieldInfo& f : layer->getFields()) fields.push_back(f.Name);
      for (int32_t uid = 1; uid <= layer->GetLastUid(); ++uid) {
        want.emplace_back();
        for (const std::string& f : fields) {
          const TGIS_Variant v = layer->GetFieldEx(layer->GetShape(uid), f);
          want.back().push_back(v.IsEmptyOrNull() ? "<null>" : v.AsString());
        }
      }
      EXPECT_EQ(want[size_t(c.uid - 1)][size_t(layer->FindField(c.field))], c.value.AsString());
      try {
        layer->SaveData();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "save refused: " << e.what();
      }
    }
    std::unique_ptr<TGIS_LayerVector> back;
    try {
      back = exchange_dump::OpenLayer(base + ".mif");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the saved pair does not open: " << e.what() << "\n" << ReadText(base + ".mif");
      continue;
    }
    ASSERT_EQ(back->GetLastUid(), int32_t(want.size())) << ReadText(base + ".mif") << ReadText(base + ".mid");
    for (int32_t uid = 1; uid <= back->GetLastUid(); ++uid)
      for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i] + " of " + std::to_string(uid));
        ASSERT_GE(back->FindField(fields[i]), 0);
        const TGIS_Variant v = back->GetFieldEx(back->GetShape(uid), fields[i]);
        EXPECT_EQ(v.IsEmptyOrNull() ? "<null>" : v.AsString(), want[size_t(uid - 1)][i]);
      }
  }
}

// A save whose new pair would not read back (here a Delimiter statement
// among the objects: rows before it and after it split differently) is
// refused with the write error naming the .mif, before anything is
// replaced: both files keep their bytes, no temporary, journal or backup is
// left beside them, the layer keeps its edit, and the pair opens as before.
TEST(LayerMIF, ASaveThatWouldNotReadBackLeavesThePairAsItWas) {
  const std::string mifText = "Version 300\nDelimiter \",\"\nColumns 2\n  a Integer\n  b Integer\nData\n\n"
                              "Point 1 2\nDelimiter \";\"\nPoint 3 4\n";
  const std::string midText = "1,2\n3;4\n";
  const std::string base = WritePair("refused_save", mifText, midText);
  auto layer = exchange_dump::OpenLayer(base + ".mif");
  ASSERT_EQ(layer->GetField(2, "b").AsInteger(), 4);
  layer->SetField(layer->GetShape(1)->MakeEditable(), "a", TGIS_Variant(int32_t(9)));
  try {
    layer->SaveData();
    ADD_FAILURE() << "the save went through:\n" << ReadText(base + ".mif") << ReadText(base + ".mid");
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("0032 ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(base + ".mif"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadText(base + ".mif"), mifText);
  EXPECT_EQ(ReadText(base + ".mid"), midText);
  for (const std::string& left : {base + ".mif~tmp", base + ".mid~tmp", cc::files::FileSetJournalName(base + ".mif"),
                                   GetBackupName(base + ".mif"), GetBackupName(base + ".mid")})
    EXPECT_FALSE(fs::exists(left)) << left;
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(layer->GetField(1, "a").AsInteger(), 9);
  auto again = exchange_dump::OpenLayer(base + ".mif");
  EXPECT_EQ(again->GetField(1, "a").AsInteger(), 1);
  EXPECT_EQ(again->GetField(2, "b").AsInteger(), 4);
}

namespace {

// What an open MIF layer holds: the dump, the fields in their order with
// their kinds, the code page, the extent, the coordinate system and each
// shape's own drawing parameters.
std::string Described(TGIS_LayerMIF& layer) {
  std::string out = exchange_dump::Layer(layer);
  for (const TGIS_FieldInfo& f : layer.getFields())
    out += fmt::format("field {} {} {} {}\n", f.Name, int(f.FieldType), f.Width, f.Decimal);
  const TGIS_Extent& e = layer.Extent;
  out += fmt::format("cp {} extent {} {} {} {} coordsys {}\n", layer.CodePage, e.XMin, e.YMin, e.XMax, e.YMax,
                     layer.getCoordSys());
  for (int32_t uid = 1; uid <= layer.GetLastUid(); ++uid) {
    const TGIS_Shape* s = layer.GetShape(uid);
    if (!s || !s->getLocalParams()) continue;
    TGIS_ParamsSectionVector* p = s->getParamsEx();
    out += fmt::format("shape {} area {} line {} {} marker {} {}\n", uid, p->getArea()->getColor(),
                       p->getLine()->getColor(), p->getLine()->getWidth(), p->getMarker()->getColor(),
                       p->getMarker()->getSize());
  }
  return out;
}

// The layer of path read through source, or the message of the error its
// open raises.
std::string OpenedThrough(const std::string& path, std::shared_ptr<const cc::files::FileSource> source,
                          std::unique_ptr<TGIS_LayerMIF>* kept = nullptr) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(source));
  auto* mif = dynamic_cast<TGIS_LayerMIF*>(l.get());
  if (!mif) return "no MIF layer";
  std::unique_ptr<TGIS_LayerMIF> layer(mif);
  l.release();
  try {
    layer->Open();
  } catch (const EGIS_Exception& e) {
    return std::string("error: ") + e.what();
  }
  std::string out = Described(*layer);
  if (kept) *kept = std::move(layer);
  return out;
}

}  // namespace

// A pair held in memory, opened again and again (as a workspace naming one
// table under several layers does), reads each time as the same bytes read
// from the disk: values, fields in their order (a Columns statement among
// the objects, a pair without Charset), styles, and errors with their
// texts; an edit of one layer read so is not seen by the next one.
TEST(LayerMIF, APairInMemoryOpenedAgainReadsAsOnTheDisk) {
  // The later columns come after the style fields where the objects are
  // handed over as read (a Charset statement), with the others without one.
  const std::string late =
      "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 1\n  a Char(10)\nData\n\n"
      "Point 1 2\n    Symbol (35,255,12)\nPoint 3 4\nColumns 2\n  b Integer\n  c Char(5)\n"
      "Pline 2\n5 6\n7 8\n    Pen (2,2,65280)\nRegion 1\n  4\n0 0\n1 0\n1 1\n0 0\n    Brush (2,255,0)\n";
  const struct {
    const char* name;
    std::string mif, mid;
  } cases[] = {
      {"late_columns", late, "\"w\"\n\"x\"\n\"y\",7,\"p\"\n\"z\",8,\"q\"\n"},
      {"latin1_texts", "Version 300\n" + late.substr(late.find("Delimiter")), "\"\xe9t\xe9\"\n\"x\"\n\"y\",7,\"\xfc\"\n\"z\",8,\"q\"\n"},
      {"three_regions", kThreeRegions, "1\n2\n3\n"},
      // A row that is no number, a cut row and a cut object: the open fails
      // after some objects were read.
      {"bad_row", kThreeRegions, "1\nx\n3\n"},
      {"cut_row", late, "\"w\"\n\"x\"\n\"y\",7"},
      {"cut_object", std::string(kThreeRegions).substr(0, 150), "1\n2\n3\n"},
      // CR LF line ends and a Ctrl-Z after the last line of both files; a
      // text with its box, a line, points one after another and a polyline
      // of two parts, and columns whose widths stand in parentheses.
      {"crlf_kinds",
       "Version 300\r\nCharset \"Neutral\"\r\nDelimiter \",\"\r\nColumns 2\r\n  n Decimal(8,2)\r\n"
       "  s Char(4)\r\nData\r\n\r\nText\r\n  \"two\\nlines\"\r\n  1 2 3 4\r\n    Font (\"Arial\",0,0,0)\r\n"
       "Line 0 0 5 5\r\n    Pen (1,2,0)\r\nPoint 1 1\r\nPoint 2 2\r\n    Symbol (35,0,12)\r\nPoint 3 3\r\n"
       "Pline Multiple 2\r\n  2\r\n0 0\r\n1 1\r\n  3\r\n2 2\r\n3 3\r\n4 4\r\n\x1a Point 9 9\r\n",
       "1.5,\"a\"\r\n2,\"b\"\r\n3,\"c\"\r\n4,\"d\"\r\n5,\"e\"\r\n6,\"f\"\r\n\x1a" "7,\"g\"\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = WritePair(std::string("memory_") + c.name, c.mif, c.mid);
    const std::string onDisk = OpenedThrough(base + ".mif", nullptr);
    auto files = std::make_shared<cc::files::MemoryFiles>();
    files->Add(base + ".mif", std::vector<uint8_t>(c.mif.begin(), c.mif.end()));
    files->Add(base + ".mid", std::vector<uint8_t>(c.mid.begin(), c.mid.end()));
    std::unique_ptr<TGIS_LayerMIF> first;
    EXPECT_EQ(OpenedThrough(base + ".mif", files, &first), onDisk);
    if (first && first->GetShape(1)) {
      first->SetField(first->GetShape(1), first->getFields()[0].Name, TGIS_Variant(std::string("77")));
      first->GetShape(1)->getParamsEx()->getArea()->setColor(0x123456);
      first->Delete(2);
    }
    EXPECT_EQ(OpenedThrough(base + ".mif", files), onDisk);
    EXPECT_EQ(OpenedThrough(base + ".mif", files), onDisk);
  }
}

// A pair held in memory takes nothing from the disk at its paths: neither
// the date of a file there nor the configuration file beside it.
TEST(LayerMIF, APairInMemoryTakesNothingFromTheDisk) {
  const std::string base = WritePair("memory_dated", kThreeRegions, "1\n2\n3\n");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(base + ".mif", old);
  const std::string ini = "[RodadUVO Layer]\nArea.Color=RGB(1:2:3)\n";
  WriteBytes(base + ".mif.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  auto onDisk = exchange_dump::OpenLayer(base + ".mif");
  auto files = std::make_shared<cc::files::MemoryFiles>();
  files->Add(base + ".mif", std::vector<uint8_t>(kThreeRegions, kThreeRegions + strlen(kThreeRegions)));
  std::unique_ptr<TGIS_LayerMIF> inMemory;
  OpenedThrough(base + ".mif", files, &inMemory);
  ASSERT_TRUE(inMemory);
  EXPECT_GT(inMemory->OpenTime, onDisk->OpenTime + 300);
  // The configuration each layer holds.
  auto configured = [](TGIS_LayerMIF& l) { return l.ConfigFile ? l.ConfigFile->getIniFile().GetText() : ""; };
  EXPECT_NE(configured(*static_cast<TGIS_LayerMIF*>(onDisk.get())).find("RGB(1:2:3)"), std::string::npos);
  EXPECT_EQ(configured(*inMemory).find("RGB(1:2:3)"), std::string::npos);
  // A settings file named apart from the layer's path (a shared style) is a
  // file of the disk: the layer in memory reads it.
  const std::string style = "[RodadUVO Layer]\nArea.Color=RGB(4:5:6)\n";
  WriteBytes(base + "_style.ini", std::vector<uint8_t>(style.begin(), style.end()));
  inMemory->setConfigName(base + "_style");
  EXPECT_NE(configured(*inMemory).find("RGB(4:5:6)"), std::string::npos);
  fs::remove(base + ".mif.ini");
  fs::remove(base + "_style.ini");
}
