// Heights in GPX: a waypoint's, route point's or track point's "ele" is
// its height; a route or track with an "ele" on any point has heights (0
// where a point has none), as OGR reads them with its elevation-as-height
// switch. The "ele" values stay the fields they were. Saves write the
// heights back: a file read with heights and saved again is the file the
// writer wrote before it kept heights, byte for byte, and so is every
// save of shapes without heights.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "GpxTestSupport.h"
#include "engine/core/GisDefs.h"
#include "tests/engine/formats/cadxml/HeightsTestSupport.h"

namespace fs = std::filesystem;
using heights_test::Joined;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/gpx";
const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/gpx";

std::string folder() {
  static const std::string d = gpx_test::Folder("gpx_heights");
  return d;
}

constexpr auto field = gpx_test::FieldText;

// The layer's shapes in the form of ogr_heights_dump.py, in OGR's order:
// waypoints, routes, tracks, then the route and the track vertices.
std::vector<std::string> ourLines(TGIS_LayerVector& l) {
  return gpx_test::LinesInKindOrder(l, [](const std::string&, TGIS_Shape* s) { return heights_test::Line(s); });
}

std::vector<std::string> ogrLines(const std::string& path) { return heights_test::OgrLines(path, false, folder()); }

// The layer's objects in the form of ogr_gpx_dump.py --heights (a geometry
// with heights has a third number), in OGR's order.
std::vector<std::string> ourValueLines(TGIS_LayerVector& l) {
  return gpx_test::LinesInKindOrder(l, [&l](const std::string& kind, TGIS_Shape* s) {
    std::string geometry = s->getIs3D() ? heights_test::Line(s) : exchange_dump::Geometry(s);
    geometry = s->getIs3D() ? geometry.substr(geometry.find('|') + 1) : geometry.substr(1, geometry.size() - 2);
    return kind + "|" + geometry + "|" + gpx_test::ValueColumns(l, s);
  });
}

std::vector<std::string> ogrValueLines(const std::string& path) {
  return gpx_test::OgrGpxDump("--heights ", path, folder());
}

std::string saveAs(TGIS_LayerVector& source, const std::string& path) {
  return heights_test::SaveAs<TGIS_LayerGPX>(source, path);
}

// A layer of another format without heights: a point, a line, a line of
// two parts and a polygon.
void flatLayer(TGIS_LayerVector& mem) {
  mem.Name = "roads";
  mem.AddField("name", gisFieldTypeString, 20, 0);
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->AddPart();
  p->AddPoint({15.25, 47.125});
  mem.SetField(p, "name", TGIS_Variant(std::string("pole")));
  TGIS_Shape* a = mem.CreateShape(gisShapeTypeArc);
  a->AddPart();
  for (TGIS_Point q : {TGIS_Point{1, 2}, TGIS_Point{3, 4}, TGIS_Point{5, 6.5}}) a->AddPoint(q);
  TGIS_Shape* b = mem.CreateShape(gisShapeTypeArc);
  b->AddPart();
  for (TGIS_Point q : {TGIS_Point{10, 20}, TGIS_Point{11, 21}}) b->AddPoint(q);
  b->AddPart();
  for (TGIS_Point q : {TGIS_Point{12, 22}, TGIS_Point{12.5, 22.5}}) b->AddPoint(q);
  mem.SetField(b, "name", TGIS_Variant(std::string("two")));
  TGIS_Shape* g = mem.CreateShape(gisShapeTypePolygon);
  g->AddPart();
  for (TGIS_Point q : {TGIS_Point{0, 0}, TGIS_Point{0, 1}, TGIS_Point{1, 1}, TGIS_Point{0, 0}}) g->AddPoint(q);
}

}  // namespace

TEST(GpxHeights, ReadWithTheirValuesAsOgrReadsThem) {
  // Heights on every point (by OGR), on some points only, a file of OGR's
  // whose waypoints have heights and whose lines have none, and the files
  // of other programs.
  std::vector<std::string> files;
  for (const char* name : {"heights_ogr.gpx", "heights_some.gpx", "ogr_sample.gpx"}) files.push_back(kData + "/" + name);
  if (fs::exists(kShared)) {
    for (const auto& e : fs::directory_iterator(kShared))
      if (e.path().extension() == ".gpx") files.push_back(e.path().string());
  } else {
    std::cout << "[  SKIPPED ] ../shared/geodata/gpx is absent: only our fixtures are compared\n";
  }
  if (ogrValueLines(files[0]).empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto l = gpx_test::OpenGpx(path);
    EXPECT_EQ(Joined(ourValueLines(*l)), Joined(ogrValueLines(path)));
  }
}

TEST(GpxHeights, TheEleValueIsTheHeightWhenItIsANumber) {
  // The value of "ele" as the layer keeps it (trimmed; two elements joined)
  // is the height when it reads as a number; any other value is no height
  // and stays a value only.
  const struct {
    const char* ele;    // the element(s) inside the point
    const char* value;  // the "ele" value kept
    const char* z;      // the height; none: the point has no height
  } cases[] = {
      {"<ele>12.5</ele>", "12.5", "12.5"},
      {"<ele>\n  -7.25 </ele>", "-7.25", "-7.25"},
      {"<ele>0</ele>", "0", "0"},
      {"<ele>1</ele><ele>2</ele>", "12", "12"},
      {"<ele>11</ele><Ele>x</Ele>", "11x", nullptr},  // one field, whatever the case
      {"<ele>high</ele>", "high", nullptr},
      {"<ele>12 m</ele>", "12 m", nullptr},
      {"<ele></ele>", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ele);
    const std::string path = folder() + "/ele.gpx";
    std::ofstream(path, std::ios::trunc)
        << "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
        << "<wpt lat=\"1\" lon=\"2\">" << c.ele << "</wpt>"
        << "<trk><trkseg><trkpt lat=\"1\" lon=\"2\">" << c.ele << "</trkpt>"
        << "<trkpt lat=\"3\" lon=\"4\"></trkpt></trkseg></trk></gpx>";
    auto l = gpx_test::OpenGpx(path);
    const std::string z = c.z ? c.z : "";
    const std::string point = c.z ? "XYZ|POINT (2 1 " + z + ")" : "XY|POINT (2 1 0)";
    // The waypoint, the track (0 where a vertex has no height), the
    // track's two vertex points.
    const std::vector<std::string> want = {
        point, c.z ? "XYZ|MULTILINESTRING ((2 1 " + z + ", 4 3 0))" : "XY|MULTILINESTRING ((2 1 0, 4 3 0))", point,
        "XY|POINT (4 3 0)"};
    EXPECT_EQ(Joined(ourLines(*l)), Joined(want));
    std::vector<std::string> values;
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) values.push_back(field(*l, l->Shape(), "ele"));
    EXPECT_EQ(Joined(values), Joined({c.value, "", c.value, ""}));
  }
}

TEST(GpxHeights, SavesAreAsBeforeHeightsWereKept) {
  // The files the writer wrote before it kept heights (saved_*.gpx): a
  // file read with heights, saved, is the same file; so is every save of
  // shapes without heights.
  for (const char* name : {"ogr_sample", "heights_ogr", "heights_some"}) {
    SCOPED_TRACE(name);
    auto l = gpx_test::OpenGpx(kData + "/" + name + ".gpx");
    EXPECT_EQ(saveAs(*l, folder() + "/as_before.gpx"),
              exchange_test::ReadText(kData + "/saved_" + std::string(name) + ".gpx"));
  }
  TGIS_LayerVector mem;
  flatLayer(mem);
  EXPECT_EQ(saveAs(mem, folder() + "/as_before.gpx"), exchange_test::ReadText(kData + "/saved_flat_layer.gpx"));
}

TEST(GpxHeights, ASaveKeepsThemForOgrAndForUs) {
  const bool ogr = !ogrLines(kData + "/heights_ogr.gpx").empty();
  for (const char* name : {"heights_ogr.gpx", "heights_some.gpx"}) {
    SCOPED_TRACE(name);
    auto source = gpx_test::OpenGpx(kData + "/" + name);
    const std::vector<std::string> ours = ourLines(*source);
    const std::string a = folder() + "/a.gpx", b = folder() + "/b.gpx";
    const std::string first = saveAs(*source, a);
    auto again = gpx_test::OpenGpx(a);
    EXPECT_EQ(Joined(ourLines(*again)), Joined(ours));
    if (ogr) {
      EXPECT_EQ(Joined(ogrLines(a)), Joined(ours));
    }
    EXPECT_EQ(saveAs(*again, b), first);
    // A save of the layer itself after a name was edited.
    again->SetField(again->GetShape(1), "name", TGIS_Variant(std::string("renamed")));
    again->SaveData();
    auto edited = gpx_test::OpenGpx(a);
    EXPECT_EQ(Joined(ourLines(*edited)), Joined(ours));
    EXPECT_EQ(field(*edited, edited->GetShape(1), "name"), "renamed");
  }
}

TEST(GpxHeights, ShapesWithHeightsOfAnotherLayerAreWrittenWithThem) {
  // A point, a line and a line of two parts with heights, one of them 0,
  // in a layer without GPX fields: the point is a waypoint with its
  // height, the lines a route and a track whose every vertex has its
  // height, and the lines' vertices waypoints again, with theirs.
  TGIS_LayerVector mem;
  mem.Name = "hills";
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->setIs3D(true);
  p->AddPart();
  p->AddPoint3D({15.25, 47.125, 405.75, 0});
  TGIS_Shape* a = mem.CreateShape(gisShapeTypeArc);
  a->setIs3D(true);
  a->AddPart();
  for (TGIS_Point3D q : {TGIS_Point3D{1, 2, 0.1}, TGIS_Point3D{3, 4, 0}, TGIS_Point3D{5, 6.5, -12.5}}) a->AddPoint3D(q);
  TGIS_Shape* b = mem.CreateShape(gisShapeTypeArc);
  b->setIs3D(true);
  b->AddPart();
  for (TGIS_Point3D q : {TGIS_Point3D{10, 20, 1e-7}, TGIS_Point3D{11, 21, 2}}) b->AddPoint3D(q);
  b->AddPart();
  for (TGIS_Point3D q : {TGIS_Point3D{12, 22, 123456.75}, TGIS_Point3D{12.5, 22.5, 4}}) b->AddPoint3D(q);
  const std::string path = folder() + "/foreign.gpx";
  const std::string text = saveAs(mem, path);
  // Heights as plain decimals: the schema's decimal has no exponent.
  EXPECT_NE(text.find("<ele>0.0000001</ele>"), std::string::npos) << text;
  const std::vector<std::string> want = {
      // waypoints: the point, then the lines' vertices
      "XYZ|POINT (15.25 47.125 405.75)", "XYZ|POINT (1 2 0.1)", "XYZ|POINT (3 4 0)", "XYZ|POINT (5 6.5 -12.5)",
      "XYZ|POINT (10 20 0)", "XYZ|POINT (11 21 2)", "XYZ|POINT (12 22 123456.75)", "XYZ|POINT (12.5 22.5 4)",
      // the route, the track
      "XYZ|MULTILINESTRING ((1 2 0.1, 3 4 0, 5 6.5 -12.5))",
      "XYZ|MULTILINESTRING ((10 20 0, 11 21 2), (12 22 123456.75, 12.5 22.5 4))",
      // their vertices
      "XYZ|POINT (1 2 0.1)", "XYZ|POINT (3 4 0)", "XYZ|POINT (5 6.5 -12.5)", "XYZ|POINT (10 20 0)",
      "XYZ|POINT (11 21 2)", "XYZ|POINT (12 22 123456.75)", "XYZ|POINT (12.5 22.5 4)"};
  auto l = gpx_test::OpenGpx(path);
  EXPECT_EQ(Joined(ourLines(*l)), Joined(want));
  const std::vector<std::string> peer = ogrLines(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(Joined(peer), Joined(want));
}

TEST(GpxHeights, ValuesWinAndHeightsFillIn) {
  // A waypoint's "ele" value wins over its Z, and a vertex point's over
  // its line's Z; a waypoint without one, and a line without vertex
  // points, are written with their heights.
  const std::string path = folder() + "/edited.gpx";
  fs::copy_file(kData + "/heights_ogr.gpx", path, fs::copy_options::overwrite_existing);
  auto l = gpx_test::OpenGpx(path);
  // Uids in file order: the waypoints Top and Low, the route and its
  // three vertex points, the track and its five.
  ASSERT_EQ(field(*l, l->GetShape(3), "GPXTYPE"), "rte");
  ASSERT_EQ(field(*l, l->GetShape(5), "GPXTYPE"), "wptI");
  l->SetField(l->GetShape(1), "ele", TGIS_Variant(std::string("500.5")));
  l->GetShape(2)->MakeEditable()->setPoint3D(0, 0, {15.5, 47.5, 1, 0});
  l->SetField(l->GetShape(5), "ele", TGIS_Variant(std::string("50.25")));
  l->GetShape(3)->MakeEditable()->setPoint3D(0, 0, {15, 47, 77, 0});
  TGIS_Shape* post = l->CreateShape(gisShapeTypePoint);
  post->setIs3D(true);
  post->AddPart();
  post->AddPoint3D({1, 2, 8.5, 0});
  l->SetField(post, "name", TGIS_Variant(std::string("post")));
  TGIS_Shape* drawn = l->CreateShape(gisShapeTypeArc);
  drawn->setIs3D(true);
  drawn->AddPart();
  for (TGIS_Point3D q : {TGIS_Point3D{5, 6, 7.25}, TGIS_Point3D{6, 7, 0}}) drawn->AddPoint3D(q);
  l->SaveData();
  auto again = gpx_test::OpenGpx(path);
  const std::vector<std::string> want = {
      "XYZ|POINT (15.25 47.125 500.5)",
      "XYZ|POINT (15.5 47.5 -3.5)",
      "XYZ|POINT (1 2 8.5)",
      "XYZ|MULTILINESTRING ((15 47 10.5, 15.5 47.5 50.25, 16 47.25 0))",
      "XYZ|MULTILINESTRING ((10 20 100, 10.5 20.5 101.5, 11 21 99.25), (12 22 -2, 12.25 22.75 0.125))",
      "XYZ|MULTILINESTRING ((5 6 7.25, 6 7 0))",
      "XYZ|POINT (15 47 10.5)",
      "XYZ|POINT (15.5 47.5 50.25)",
      "XYZ|POINT (16 47.25 0)",
      "XYZ|POINT (10 20 100)",
      "XYZ|POINT (10.5 20.5 101.5)",
      "XYZ|POINT (11 21 99.25)",
      "XYZ|POINT (12 22 -2)",
      "XYZ|POINT (12.25 22.75 0.125)",
      "XYZ|POINT (5 6 7.25)",
      "XYZ|POINT (6 7 0)"};
  EXPECT_EQ(Joined(ourLines(*again)), Joined(want));
}

TEST(GpxHeights, ALayerReadWithoutVertexPointsKeepsThemOnSave) {
  const std::string path = folder() + "/no_vertex_points.gpx";
  fs::copy_file(kData + "/heights_ogr.gpx", path, fs::copy_options::overwrite_existing);
  const std::vector<std::string> read = ourLines(*gpx_test::OpenGpx(path));
  {
    TGIS_LayerGPX l;
    l.Path = path;
    l.UseConfig = false;
    l.AddVertexPoints = false;
    l.Open();
    l.IsModified = true;
    l.SaveData();
  }
  EXPECT_EQ(Joined(ourLines(*gpx_test::OpenGpx(path))), Joined(read));
}

TEST(GpxHeights, ARevertPutsBackTheHeightsOfTheFile) {
  const std::string path = folder() + "/revert.gpx";
  fs::copy_file(kData + "/heights_ogr.gpx", path, fs::copy_options::overwrite_existing);
  auto l = gpx_test::OpenGpx(path);
  const std::vector<std::string> read = ourLines(*l);
  // The route (uid 3) and the waypoint Top (uid 1) with other heights,
  // the track (uid 7) made flat.
  l->GetShape(3)->MakeEditable()->setPoint3D(0, 1, {15.5, 47.5, 77, 0});
  l->GetShape(1)->MakeEditable()->setPoint3D(0, 0, {15.25, 47.125, 1, 0});
  l->GetShape(7)->MakeEditable()->setIs3D(false);
  ASSERT_NE(Joined(ourLines(*l)), Joined(read));
  for (const int32_t uid : {1, 3, 7}) l->Revert(uid);
  EXPECT_EQ(Joined(ourLines(*l)), Joined(read));
  l->GetShape(3)->MakeEditable()->setPoint3D(0, 1, {15.5, 47.5, 77, 0});
  l->RevertAll();
  EXPECT_EQ(Joined(ourLines(*l)), Joined(read));
}

// A waypoint's "ele" value that is no decimal the schema allows keeps its
// place among the extensions, as before heights were kept; its height is
// not written beside it, where a reading joins the two into another value
// ("100" and "1e2" read back as "1001e2", height 100100, and so on with
// every save). Read back: the same values and heights; saved again: the
// same bytes.
TEST(GpxHeights, AnEleValueNotADecimalIsWrittenOnce) {
  const std::string path = folder() + "/not_decimal.gpx";
  const std::string text =
      "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"t\" "
                           "xmlns=\"http://www.topografix.com/GPX/1/1\">"
                           "<wpt lat=\"1\" lon=\"2\"><ele>1e2</ele><name>exponent</name></wpt>"
                           "<wpt lat=\"3\" lon=\"4\"><ele>high</ele><name>word</name></wpt>"
                           "<wpt lat=\"5\" lon=\"6\"><ele>12.5</ele><name>decimal</name></wpt></gpx>";
  exchange_test::WriteBytes(path, {text.begin(), text.end()});
  auto l = gpx_test::OpenGpx(path);
  // The word's waypoint given a height: its value wins.
  TGIS_Shape* word = l->GetShape(2)->MakeEditable();
  word->setIs3D(true);
  word->Reset();
  word->AddPart();
  word->AddPoint3D({4, 3, 9, 0});
  const std::vector<std::string> values = {"1e2", "high", "12.5"};
  const auto check = [&](TGIS_LayerVector& g) {
    std::vector<std::string> got;
    for (int32_t uid = 1; uid <= 3; ++uid) got.push_back(field(g, g.GetShape(uid), "ele"));
    EXPECT_EQ(Joined(got), Joined(values));
    EXPECT_EQ(heights_test::Line(g.GetShape(1)), "XYZ|POINT (2 1 100)");
    EXPECT_EQ(heights_test::Line(g.GetShape(3)), "XYZ|POINT (6 5 12.5)");
  };
  check(*l);
  const std::string a = folder() + "/not_decimal_a.gpx", b = folder() + "/not_decimal_b.gpx";
  const std::string first = heights_test::SaveAs<TGIS_LayerGPX>(*l, a);
  auto again = gpx_test::OpenGpx(a);
  check(*again);
  EXPECT_EQ(heights_test::SaveAs<TGIS_LayerGPX>(*again, b), first);
}
