// The KML layer against OGR's KML driver on the same documents (written by
// ogr2ogr, tests/data/cadxml/gpx/make_gpx_fixtures.py, and the samples under
// ../shared/geodata/kml), its own documents read back by OGR and by itself,
// the description pairs and their CDATA section, and the reading rules of
// placemarks.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/kml/KmlTestSupport.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace fs = std::filesystem;

namespace {

// Fixtures made for these tests; every test that uses them expects them to be present, unlike the
// samples under kShared.
const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/kml";
// The folder that holds ogr_kml_dump.py, reached from the test data folder; ogrLines runs the
// script from here.
const std::string kHere = std::string(CC_TEST_DATA) + "/../engine/formats/cadxml/kml";
// Samples that may be absent: each test that reads them first checks fs::exists and then skips
// them or compares fewer files.
const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/kml";

// The static lambda runs once per process, so the folder is made once and every test writes its
// own file names into it.
std::string tempDir() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/kml";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Binary mode writes the text's line breaks as given, and trunc replaces whatever an earlier test
// or loop pass left at the path.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}


// Gives "" both for a field the layer lacks and for an empty or null value, so expectations cannot
// tell the two apart; checking FindField first keeps GetFieldEx from being asked for an unknown
// field.
std::string field(TGIS_LayerVector& l, TGIS_Shape* s, const std::string& name) {
  if (l.FindField(name) < 0) return "";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

// The layer's shapes in the form of ogr_kml_dump.py.
std::string ourLines(TGIS_LayerVector& l) {
  std::string out;
  // Walks every shape of the layer in its own order, so the lines come out in the order the
  // comparison with OGR's dump expects.
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    std::string geometry = exchange_dump::Geometry(s);
    // A shape without a geometry gives no line at all, so only shapes with a geometry take part in
    // the comparison.
    if (geometry == "null") continue;
    // Geometry gives WKT in quotes, as the expected rows of PlacemarkReadingRules show; dropping
    // the first and last character turns "\"POINT (7 8)\"" into "POINT (7 8)".
    geometry = geometry.substr(1, geometry.size() - 2);
    // OGR's KML driver reads a line break in a text as a blank (its LIBKML
    // driver keeps it, as the layer does).
    std::string description = field(l, s, "description");
    std::replace(description.begin(), description.end(), '\n', ' ');
    // One line per shape, geometry|name|description, so geometryAndName further down can cut the
    // description at the last '|'.
    out += geometry + "|" + field(l, s, "name") + "|" + description + "\n";
  }
  return out;
}

// OGR's geometries of a document (ogr_kml_dump.py); "" when OGR cannot
// read it.
std::string ogrLines(const std::string& path) {
  // Every call writes to this same file, and the shell's > replaces the previous contents, so a
  // result is only good until the next call.
  const std::string out = tempDir() + "/ogr.out";
  const std::string cmd =
      "/usr/bin/python3 '" + kHere + "/ogr_kml_dump.py' '" + path + "' > '" + out + "' 2>/dev/null";
  // A non-zero exit gives "", whether Python or osgeo is missing or OGR refuses the document; the
  // Testing.kml check relies on the latter.
  if (std::system(cmd.c_str()) != 0) return "";
  return exchange_test::ReadText(out);
}

// Removes the target first, because an existing file would not give a fresh document, then imports
// the source into a new KML layer and returns the written bytes so callers can compare two saves
// byte for byte.
std::string saveAs(TGIS_LayerVector& source, const std::string& path) {
  fs::remove(path);
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> t = GisCreateLayer("", path);
  // GisCreateLayer may give a layer of another kind for the path; the cast turns that case into an
  // error instead of a null dereference.
  auto* target = dynamic_cast<TGIS_LayerKML*>(t.get());
  if (!target) throw std::runtime_error("no KML layer for " + path);
  target->UseConfig = false;
  target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  return exchange_test::ReadText(path);
}

// Gives the message of the exception that opening throws, or "opened"; the layer made by a
// successful open is dropped at once.
std::string openError(const std::string& path) {
  try {
    kml_test::OpenKml(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "opened";
}

}  // namespace

TEST(KmlLayer, ReadsDocumentsOfOtherProgramsAsOgrDoes) {
  // Every comparison in this test needs OGR's dump, so without OGR nothing at all is checked.
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  std::vector<std::string> files = {kData + "/ogr_sample.kml"};
  if (fs::exists(kShared)) {
    for (const char* n : {"polygons2d.kml", "time.kml", "altitudemode.kml"}) files.push_back(kShared + "/" + n);
  } else {
    // The test goes on with only ogr_sample.kml and records on standard output that the shared
    // samples were left out.
    std::cout << "[  SKIPPED ] ../shared/geodata/kml is absent: only our fixtures are compared\n";
  }
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto l = kml_test::OpenKml(path);
    // A multi-geometry placemark is one OGR feature and one shape per
    // member here, each with the placemark's name and description.
    EXPECT_EQ(ourLines(*l), ogrLines(path));
  }
  // A document that is not well-formed: OGR refuses it, and so do we, with
  // the parser's line.
  if (fs::exists(kShared + "/Testing.kml")) {
    // "" from ogrLines means the script failed, here because OGR could not open the document.
    EXPECT_EQ(ogrLines(kShared + "/Testing.kml"), "");
    const std::string err = openError(kShared + "/Testing.kml");
    // The error text starts with a four-digit code and a blank; "0090 " is the code the open gives
    // for this document.
    EXPECT_EQ(err.substr(0, 5), "0090 ") << err;
  }
}

// One entry per shape in layer order; the second placemark has no POP value and gives "", since
// field maps an empty value to "".
TEST(KmlLayer, ExtendedDataValuesBecomeTheirFields) {
  auto l = kml_test::OpenKml(kData + "/ogr_sample.kml");
  std::vector<std::string> pop;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) pop.push_back(field(*l, l->Shape(), "POP"));
  EXPECT_EQ(pop, (std::vector<std::string>{"1200", "", "7"}));
}

TEST(KmlLayer, OurDocumentsReadBackAlikeByOgrAndByUs) {
  auto source = kml_test::OpenKml(kData + "/ogr_sample.kml");
  const std::string path = tempDir() + "/ours.kml";
  const std::string text = saveAs(*source, path);
  auto again = kml_test::OpenKml(path);
  // The description now carries the other attributes as pairs; names and
  // geometries are those of the source.
  std::string expected;
  std::vector<std::string> names;
  for (source->MoveFirst(GisWholeWorld(), "", true); !source->Eof(); source->MoveNext())
    names.push_back(field(*source, source->Shape(), "name"));
  std::vector<std::string> back;
  for (again->MoveFirst(GisWholeWorld(), "", true); !again->Eof(); again->MoveNext()) {
    back.push_back(field(*again, again->Shape(), "name"));
    // back.size() is the index of the current shape plus one: the first shape must read "1200",
    // the second "" and the third "7", the same as the source.
    EXPECT_EQ(field(*again, again->Shape(), "POP"), back.size() == 2 ? "" : back.size() == 1 ? "1200" : "7");
  }
  EXPECT_EQ(back, names);
  // The skip comes after the checks that need no OGR, so those still run on machines without it.
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(ogrLines(path), ourLines(*again)) << text;
}

TEST(KmlLayer, ValuesGoIntoCdataAsTheyAreAndTwoSavesAgree) {
  TGIS_LayerVector mem;
  mem.AddField("name", gisFieldTypeString, 20, 0);
  mem.AddField("NOTE", gisFieldTypeString, 40, 0);
  mem.AddField("EXPR", gisFieldTypeString, 40, 0);
  TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({1, 2});
  mem.SetField(s, "name", TGIS_Variant(std::string("Fish & Chips")));
  // The value holds "]]>", which cannot stand inside one CDATA section; the expected text splits
  // it as "x]]" ending one section and ">y" opening the next, which reads back joined as "x]]>y".
  mem.SetField(s, "NOTE", TGIS_Variant(std::string("a & b <c> x]]>y")));
  // A value containing '=' is written in quotes (EXPR="a=b" in the expected text), while NOTE has
  // no '=' and goes out bare.
  mem.SetField(s, "EXPR", TGIS_Variant(std::string("a=b")));
  const std::string a = tempDir() + "/cdata_a.kml", b = tempDir() + "/cdata_b.kml";
  const std::string first = saveAs(mem, a);
  // The name goes out as an element with &amp;, not as CDATA; only the pairs of the description
  // use CDATA.
  EXPECT_NE(first.find("<name>Fish &amp; Chips</name>"), std::string::npos) << first;
  EXPECT_NE(first.find("<![CDATA[NOTE=a & b <c> x]]]]><![CDATA[>y<BR>EXPR=\"a=b\"<BR>]]>"), std::string::npos)
      << first;
  auto l = kml_test::OpenKml(a);
  l->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(l->Eof());
  EXPECT_EQ(field(*l, l->Shape(), "name"), "Fish & Chips");
  EXPECT_EQ(field(*l, l->Shape(), "NOTE"), "a & b <c> x]]>y");
  EXPECT_EQ(field(*l, l->Shape(), "EXPR"), "a=b");
  if (exchange_test::HaveOgr()) {
    // A 2-D point is written with height 0: OGR reads it as 3-D.
    EXPECT_EQ(ogrLines(a), "POINT (1 2 0)|Fish & Chips|NOTE=a & b <c> x]]>y<BR>EXPR=\"a=b\"<BR>\n");
  }
  // A KML layer's save keeps the values (as extended data, beside its
  // description as read), and saves of it agree.
  const std::string second = saveAs(*l, b);
  auto back = kml_test::OpenKml(b);
  back->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(back->Eof());
  EXPECT_EQ(field(*back, back->Shape(), "NOTE"), "a & b <c> x]]>y");
  EXPECT_EQ(field(*back, back->Shape(), "EXPR"), "a=b");
  // Setting IsModified makes SaveData write the file even though nothing was edited; the in-place
  // save of a must then equal the save-as into b byte for byte.
  l->IsModified = true;
  l->SaveData();
  EXPECT_EQ(exchange_test::ReadText(a), second);
}

TEST(KmlLayer, PlacemarkReadingRules) {
  const std::string path = tempDir() + "/rules.kml";
  writeText(path,
            "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>\n"
            "<Placemark><name>first</name><LineString><coordinates>1,2,3 4,5,6</coordinates></LineString></Placemark>\n"
            // Coordinates outside any geometry element join nothing.
            "<Placemark><name>stray</name><coordinates>90,90</coordinates>"
            "<Point><coordinates>7,8</coordinates></Point></Placemark>\n"
            "<Placemark><name>pairs</name><description>A=1&lt;BR&gt;B=2&lt;BR&gt;tail=3</description>"
            "<Style><LineStyle><color>ff0000ff</color></LineStyle></Style>"
            "<Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 10,0 10,10 0,10 0,0</coordinates></LinearRing>"
            "</outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates>2,2 3,2 3,3 2,3 2,2</coordinates>"
            "</LinearRing></innerBoundaryIs></Polygon></Placemark>\n"
            "<Placemark><name>multi</name><MultiGeometry><Point><coordinates>1,1</coordinates></Point>"
            "<LineString><coordinates>1,2 3,4</coordinates></LineString></MultiGeometry></Placemark>\n"
            "</Document></kml>\n");
  auto l = kml_test::OpenKml(path);
  // The 2.0 namespace of this document is still read as the same format, under the same FileInfo.
  EXPECT_EQ(l->FileInfo, "Google Earth KML");
  // A style's color does not become a field, and neither does tail=3: only A and B, each followed
  // by <BR> in the description, become fields.
  EXPECT_LT(l->FindField("color"), 0);
  EXPECT_LT(l->FindField("tail"), 0);
  std::vector<std::string> rows;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
    TGIS_Shape* s = l->Shape();
    std::string g = exchange_dump::Geometry(s);
    rows.push_back(g + " " + field(*l, s, "name") + " A=" + field(*l, s, "A") + " B=" + field(*l, s, "B") +
                   " parts=" + std::to_string(s->GetNumParts()));
  }
  // A single LineString reads as a one-part MULTILINESTRING with its heights; the stray
  // coordinates are ignored, and the multi placemark gives one shape per member, both named multi.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "\"MULTILINESTRING ((1 2 3, 4 5 6))\" first A= B= parts=1",
                      "\"POINT (7 8)\" stray A= B= parts=1",
                      "\"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 3 2, 3 3, 2 3, 2 2))\" pairs A=1 B=2 parts=2",
                      "\"POINT (1 1)\" multi A= B= parts=1",
                      "\"MULTILINESTRING ((1 2, 3 4))\" multi A= B= parts=1",
                  }));
}

TEST(KmlLayer, WriterPlacemarksStylesAndHoles) {
  TGIS_LayerVector mem;
  mem.AddField("name", gisFieldTypeString, 20, 0);
  mem.AddField("POP", gisFieldTypeNumber, 10, 0);
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->AddPart();
  p->AddPoint({1, 2});
  mem.SetField(p, "name", TGIS_Variant(std::string("Town")));
  mem.SetField(p, "POP", TGIS_Variant(int32_t(1200)));
  TGIS_Shape* line = mem.CreateShape(gisShapeTypeArc);
  line->AddPart();
  line->AddPoint({0, 0});
  line->AddPoint({1, 1});
  line->AddPart();
  line->AddPoint({5, 5});
  line->AddPoint({6, 6});
  mem.SetField(line, "name", TGIS_Variant(std::string("Two")));
  TGIS_Shape* poly = mem.CreateShape(gisShapeTypePolygon);
  poly->AddPart();
  for (TGIS_Point q : {TGIS_Point{0, 0}, TGIS_Point{10, 0}, TGIS_Point{10, 10}, TGIS_Point{0, 10}}) poly->AddPoint(q);
  poly->AddPart();
  for (TGIS_Point q : {TGIS_Point{2, 2}, TGIS_Point{2, 3}, TGIS_Point{3, 3}, TGIS_Point{3, 2}}) poly->AddPoint(q);
  mem.Transparency = 100;
  const std::string text = saveAs(mem, tempDir() + "/writer.kml");
  // A field other than name goes into the description as a POP=1200<BR> pair inside CDATA, and the
  // style follows the description.
  EXPECT_NE(text.find("<Placemark><name>Town</name><description><![CDATA[POP=1200<BR>]]></description>"
                      "<Style><LabelStyle><color>FF"),
            std::string::npos)
      << text;
  // A line of two parts is one feature: one placemark, its parts in one
  // multi-geometry.
  size_t twos = 0;
  // Counts each occurrence of the name, searching again from one character past the last hit so
  // the loop ends; more than one hit would mean the parts were split into separate placemarks.
  for (size_t at = text.find("<name>Two</name>"); at != std::string::npos; at = text.find("<name>Two</name>", at + 1))
    ++twos;
  EXPECT_EQ(twos, 1u);
  // Each part becomes its own LineString inside one MultiGeometry, and each 2-D point is written
  // with a third number, 0.
  EXPECT_NE(text.find("<MultiGeometry><LineString><coordinates>0,0,0 1,1,0</coordinates></LineString>"
                      "<LineString><coordinates>5,5,0 6,6,0</coordinates></LineString></MultiGeometry>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<outerBoundaryIs><LinearRing><coordinates>0,0,0 10,0,0"), std::string::npos) << text;
  // The second part of the polygon is written as an inner boundary, as a hole of the first ring.
  EXPECT_NE(text.find("<innerBoundaryIs><LinearRing><coordinates>2,2,0"), std::string::npos) << text;
}

TEST(KmlLayer, TwoSavesInARowGiveTheSameDocument) {
  for (const std::string& from : {kData + "/ogr_sample.kml", kShared + "/polygons2d.kml"}) {
    // polygons2d.kml lives under the optional shared samples; when it is absent, only the fixture
    // is checked.
    if (!fs::exists(from)) continue;
    SCOPED_TRACE(from);
    auto source = kml_test::OpenKml(from);
    const std::string a = tempDir() + "/twice_a.kml", b = tempDir() + "/twice_b.kml";
    const std::string first = saveAs(*source, a);
    auto reread = kml_test::OpenKml(a);
    EXPECT_EQ(saveAs(*reread, b), first);
    // Forces the in-place save to write, so the layer read from a must write back exactly the
    // bytes that were first saved into a.
    reread->IsModified = true;
    reread->SaveData();
    EXPECT_EQ(exchange_test::ReadText(a), first);
  }
}

TEST(KmlLayer, BuildWritesAnEmptyDocumentAndRefusesAnExistingOne) {
  const std::string path = tempDir() + "/built.kml";
  fs::remove(path);
  TGIS_LayerKML l;
  l.UseConfig = false;
  // Build on a path with no file must leave a document holding an empty Document, which then opens
  // with no shapes.
  l.Build(path, GisWholeWorld(), gisShapeTypeUnknown);
  EXPECT_NE(exchange_test::ReadText(path).find("<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document/></kml>"),
            std::string::npos)
      << exchange_test::ReadText(path);
  auto again = kml_test::OpenKml(path);
  again->MoveFirst(GisWholeWorld(), "", true);
  EXPECT_TRUE(again->Eof());
  TGIS_LayerKML second;
  second.UseConfig = false;
  try {
    // A second Build on the now existing file must throw; the code "0033 " at the start of the
    // message tells this error apart from others.
    second.Build(path, GisWholeWorld(), gisShapeTypeUnknown);
    // Reached only when Build returned normally, which counts as a failure.
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0033 ") << e.what();
  }
}

// Values of different elements of one name are not joined into one field:
// the first parent an element name is met under gives the field its name,
// other parents give name2, name3...; every placemark uses the same fields,
// and repeated elements under one parent are still joined.
TEST(KmlLayer, ElementsOfOneNameUnderDifferentParentsKeepApart) {
  const std::string path = tempDir() + "/same_names.kml";
  writeText(path,
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><name>Doc</name>\n"
            "<Placemark><name>A</name><Style><LabelStyle><scale>1.1</scale></LabelStyle>"
            "<IconStyle><scale>0.5</scale></IconStyle></Style><LookAt><altitudeMode>relativeToGround</altitudeMode>"
            "</LookAt><Point><altitudeMode>clampToGround</altitudeMode><coordinates>1,2</coordinates></Point>"
            "<address>1 Main St</address><address>, Town</address></Placemark>\n"
            "<Placemark><name>B</name><Style><IconStyle><scale>2</scale></IconStyle></Style>"
            "<MultiGeometry><Point><altitudeMode>absolute</altitudeMode><coordinates>3,4</coordinates></Point>"
            "</MultiGeometry></Placemark>\n"
            "</Document></kml>\n");
  auto l = kml_test::OpenKml(path);
  std::vector<std::string> rows;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
    TGIS_Shape* s = l->Shape();
    std::string row;
    for (const char* f : {"name", "scale", "scale2", "altitudeMode", "altitudeMode2", "address"})
      row += std::string(f) + "=" + field(*l, s, f) + " ";
    rows.push_back(row);
  }
  // Under A, LabelStyle is the first parent of scale and names the field scale, so IconStyle's
  // scale goes to scale2; B's IconStyle scale reuses scale2 instead of making a new field, and A's
  // two address elements join into "1 Main St, Town".
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "name=A scale=1.1 scale2=0.5 altitudeMode=relativeToGround altitudeMode2=clampToGround "
                      "address=1 Main St, Town ",
                      "name=B scale= scale2=2 altitudeMode= altitudeMode2=absolute address= ",
                  }));
  // Two parents of scale give exactly two fields, so no third is made.
  EXPECT_LT(l->FindField("scale3"), 0);
}

TEST(KmlLayer, HeightsReadAsOgrReadsThemAndSurviveSaves) {
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  // A 3-D source written as KML by ogr2ogr, and a document of our own with
  // tuples of two and three numbers in one geometry (OGR: any tuple with a
  // height makes the geometry 3-D, the others at height 0) and a
  // multi-geometry with one member with heights.
  const std::string json = tempDir() + "/heights.geojson", made = tempDir() + "/heights_ogr.kml";
  // Four features with heights, including a point at height 0, so ogr2ogr writes three numbers in
  // each tuple.
  writeText(json, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "p"}, "geometry": {"type": "Point", "coordinates": [1.5, 2.5, 30.25]}},
{"type": "Feature", "properties": {"name": "l"}, "geometry": {"type": "LineString", "coordinates": [[0, 0, -5], [3, 4, 12.5], [6, 0, 0]]}},
{"type": "Feature", "properties": {"name": "a"}, "geometry": {"type": "Polygon", "coordinates": [
  [[0, 0, 1], [0, 10, 2], [10, 10, 3], [10, 0, 4], [0, 0, 1]], [[2, 2, 7], [2, 4, 8], [4, 4, 9], [2, 2, 7]]]}},
{"type": "Feature", "properties": {"name": "z0"}, "geometry": {"type": "Point", "coordinates": [7, 8, 0]}}
]})");
  fs::remove(made);
  // A failed ogr2ogr would leave no document to compare, so this stops the test instead of
  // comparing against nothing.
  ASSERT_EQ(std::system(("ogr2ogr -f KML '" + made + "' '" + json + "' 2>/dev/null").c_str()), 0);
  const std::string mixed = tempDir() + "/heights_mixed.kml";
  writeText(mixed, R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Folder><name>t</name>
<Placemark><name>mixed</name><LineString><coordinates>1,2 3,4,5 6,7</coordinates></LineString></Placemark>
<Placemark><name>flat</name><LineString><coordinates>1,2 3,4 6,7</coordinates></LineString></Placemark>
<Placemark><name>ring</name><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 0,1 1,1,9 0,0</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
<Placemark><name>multi</name><MultiGeometry><Point><coordinates>1,1</coordinates></Point><Point><coordinates>2,2,3</coordinates></Point></MultiGeometry></Placemark>
</Folder></Document></kml>
)");
  // Geometries and names (a save adds the style pairs to descriptions).
  auto geometryAndName = [](const std::string& lines) {
    std::string out;
    // Keeps each line up to its last '|', dropping the description: "POINT (1 2 0)|p|x" becomes
    // "POINT (1 2 0)|p"; a last line without '\n' is taken up to the end of the text.
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      out += line.substr(0, line.rfind('|')) + "\n";
      at = end == std::string::npos ? lines.size() : end + 1;
    }
    return out;
  };
  for (const std::string& path : {made, mixed}) {
    SCOPED_TRACE(path);
    auto l = kml_test::OpenKml(path);
    const std::string ours = ourLines(*l);
    // Our reading must match OGR's on both documents, heights and 0 for tuples of two numbers
    // included.
    EXPECT_EQ(ours, ogrLines(path));
    // Our save keeps the heights: OGR reads them back, and a second save
    // writes the same document.
    const std::string a = tempDir() + "/heights_a.kml", b = tempDir() + "/heights_b.kml";
    const std::string first = saveAs(*l, a);
    auto reread = kml_test::OpenKml(a);
    // A 2-D geometry goes back without heights and reads back 2-D; the
    // others with theirs.
    const std::string flat = ours;
    EXPECT_EQ(geometryAndName(ourLines(*reread)), geometryAndName(flat));
    EXPECT_EQ(geometryAndName(ogrLines(a)), geometryAndName(flat));
    // A save of what was read back gives the same bytes as the first save.
    EXPECT_EQ(saveAs(*reread, b), first);
  }
  // Opened, one name edited and saved in place: the heights stay.
  const std::string edited = tempDir() + "/heights_edited.kml";
  fs::copy_file(made, edited, fs::copy_options::overwrite_existing);
  auto l = kml_test::OpenKml(edited);
  const std::string before = ourLines(*l);
  // The line feature p carries its heights (-5 and 12.5), so losing them in the save below would
  // show in the comparison.
  ASSERT_NE(before.find("0 0 -5, 3 4 12.5"), std::string::npos) << before;
  l->MoveFirst(GisWholeWorld(), "", true);
  // The first shape is made editable before its name changes, so the edit belongs to the layer and
  // SaveData writes it in place.
  TGIS_Shape* first = l->Shape()->MakeEditable();
  l->SetField(first, "name", TGIS_Variant(std::string("renamed")));
  l->SaveData();
  std::string want = geometryAndName(before);
  // Only the first line, the point named p, changes its name; every geometry, heights included,
  // must read back the same from OGR and from us.
  want.replace(want.find("|p\n"), 3, "|renamed\n");
  EXPECT_EQ(geometryAndName(ogrLines(edited)), want);
  EXPECT_EQ(geometryAndName(ourLines(*kml_test::OpenKml(edited))), want);
}
