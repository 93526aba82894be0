// A save of a document another program wrote (a current ogr2ogr document:
// GML 2, GML 3 or GML 3.2, with its schema or without one) keeps how it
// names its collection, members, features, identifiers, geometry property,
// coordinate system and GML version, and adds no schema where there was
// none: OGR reads the saved document as before but for the edited value.
// The schema of our own documents declares reals as doubles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../gpx/GpxTestSupport.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

using gml_test::OpenGml;
using gml_test::RunQuiet;

// Two polygons and their values in geographic degrees.
const char* const kSource =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[10,50],[11,50],[11,51],[10,50]]]},)"
    R"("properties":{"name":"a","v":1.25,"n":3}},)"
    R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[12,50],[13,50],[13,51],[12,50]]]},)"
    R"("properties":{"name":"b","v":2.5,"n":4}}]})";

// The document at path with the "name" of its shape uid edited and saved:
// the layer's facts after the edit, which the saved document gives again.
std::string editNameAndSave(const std::string& path, int32_t uid) {
  std::string edited;
  {
    auto l = OpenGml(path);
    EXPECT_GE(l->FindField("name"), 0);
    if (l->FindField("name") < 0) return edited;
    l->SetField(l->GetShape(uid)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
    edited = gpx_test::LayerFacts(*l);
    l->SaveData();
    EXPECT_EQ(gpx_test::LayerFacts(*l), edited) << "the live layer after the save";
  }
  EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited) << "the saved document read again";
  return edited;
}

// OGR reads the saved document as it read it before but for the edit.
void expectOgrSeesTheEditAlone(const std::vector<std::string>& before, const std::string& path) {
  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, gpx_test::OgrFacts(path), "edited", changed), "");
  EXPECT_EQ(changed, 1);
}

}  // namespace

TEST(GmlForeignKept, AnEditKeepsAnotherProgramsDocumentAsItWas) {
  if (!RunQuiet("ogr2ogr --version")) GTEST_SKIP() << "ogr2ogr not available";
  struct Case {
    const char* name;
    const char* options;
    bool schema;  // the .xsd left beside the document
    // Texts the saved document holds as the old one did.
    std::vector<std::string> kept;
  };
  const std::vector<std::string> common = {"<ogr:FeatureCollection", "<ogr:s ", "<ogr:geometryProperty>"};
  const std::string gml2 = "xmlns:gml=\"http://www.opengis.net/gml\"", id2 = "fid=\"s.1\"",
                    srs2 = "srsName=\"EPSG:4326\"";
  const std::string gml32 = "xmlns:gml=\"http://www.opengis.net/gml/3.2\"", id3 = "gml:id=\"s.1\"",
                    srs3 = "srsName=\"urn:ogc:def:crs:EPSG::4326\"";
  const Case cases[] = {
      {"gml2", "-dsco FORMAT=GML2", true, {"<gml:featureMember>", gml2, id2, srs2, "<gml:outerBoundaryIs>"}},
      {"gml2_alone", "-dsco FORMAT=GML2", false, {"<gml:featureMember>", gml2, id2, srs2}},
      {"gml3", "-dsco FORMAT=GML3", true, {"<ogr:featureMember>", gml2, id3, srs3, "<gml:posList>", "<gml:exterior>"}},
      {"gml3_alone", "-dsco FORMAT=GML3", false, {"<ogr:featureMember>", gml2, id3, srs3, "<gml:posList>"}},
      // Multi-surfaces of one polygon each stay multi-surfaces.
      {"gml3_multi", "-dsco FORMAT=GML3 -nlt MULTIPOLYGON", true, {"<gml:MultiSurface", "<gml:surfaceMember>"}},
      {"gml2_multi", "-dsco FORMAT=GML2 -nlt MULTIPOLYGON", false, {"<gml:MultiPolygon", "<gml:polygonMember>"}},
      {"gml32_multi", "-dsco FORMAT=GML3.2 -nlt MULTIPOLYGON", false,
       {"<gml:MultiSurface", "gml:id=\"s.geom.1\"", "<gml:Polygon gml:id=\"s.geom.1.0\">"}},
      // (GML 3.2 identifies every geometry: the identifiers the document
      // gave stay.)
      {"gml32", "-dsco FORMAT=GML3.2", true,
       {"<ogr:featureMember>", gml32, id3, srs3, "<gml:posList>", "gml:id=\"s.geom.1\""}},
      {"gml32_alone", "-dsco FORMAT=GML3.2", false, {"<ogr:featureMember>", gml32, id3, srs3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_foreign_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream((dir / "s.geojson").string()) << kSource;
    const std::string path = (dir / "s.gml").string(), xsd = (dir / "s.xsd").string();
    ASSERT_TRUE(RunQuiet(std::string("ogr2ogr -f GML -a_srs EPSG:4326 ") + c.options + " '" + path + "' '" +
                    (dir / "s.geojson").string() + "'"));
    if (!c.schema) fs::remove(xsd);
    const std::string xsdBefore = c.schema ? exchange_test::ReadText(xsd) : std::string();
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty()) << "OGR cannot read " << path;

    editNameAndSave(path, 2);

    const std::string text = exchange_test::ReadText(path);
    std::vector<std::string> kept = common;
    kept.insert(kept.end(), c.kept.begin(), c.kept.end());
    for (const std::string& k : kept) EXPECT_NE(text.find(k), std::string::npos) << k << " in\n" << text;
    for (const char* ours : {"PROPERTIES", "UID.", "RODADUVO"})
      EXPECT_EQ(text.find(ours), std::string::npos) << ours << " in\n" << text;
    EXPECT_EQ(fs::exists(xsd), c.schema) << "a schema only where there was one";
    if (c.schema) {
      EXPECT_EQ(exchange_test::ReadText(xsd), xsdBefore);
    }

    expectOgrSeesTheEditAlone(before, path);
  }
}

// A feature's attribute is saved from the field the reader put it in,
// also when a property of the feature has the attribute's pair name
// ("roads_id" beside gml:id on "roads"): each identifier stays with its
// feature, and the property keeps its name and values (two features may
// share it). A hand-written document has the clash only in a later
// feature, and a property of the rename's name too.
TEST(GmlForeignKept, AnEditKeepsIdentifiersBesideAPropertyOfTheirName) {
  if (!RunQuiet("ogr2ogr --version")) GTEST_SKIP() << "ogr2ogr not available";
  auto points = [](const char* property, const char* first, const char* second) {
    return std::string(R"({"type":"FeatureCollection","features":[)") +
           R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{")" + property +
           R"(":)" + first + R"(,"name":"Main"}},)" +
           R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{")" + property +
           R"(":)" + second + R"(,"name":"Side"}}]})";
  };
  const std::string handWritten =
      "<?xml version=\"1.0\"?>\n<g:C xmlns:g=\"http://x\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
      "<gml:featureMember><g:Road gml:id=\"r1\"><g:name>a</g:name><g:geom><gml:Point><gml:pos>1 2</gml:pos>"
      "</gml:Point></g:geom></g:Road></gml:featureMember>\n"
      "<gml:featureMember><g:Road gml:id=\"r2\"><g:Road_id>5</g:Road_id><g:geom><gml:Point><gml:pos>3 4</gml:pos>"
      "</gml:Point></g:geom></g:Road></gml:featureMember>\n"
      "<gml:featureMember><g:Road gml:id=\"r3\"><g:Road_id_1>x</g:Road_id_1><g:geom><gml:Point><gml:pos>5 6"
      "</gml:pos></gml:Point></g:geom></g:Road></gml:featureMember>\n</g:C>\n";
  const struct {
    const char* name;
    const char* options;  // ogr2ogr's ("": the document is written by hand)
    std::string source;
    bool schema;
    std::vector<std::string> ids;  // in the saved document
  } cases[] = {
      {"gml3", "-dsco FORMAT=GML3 -dsco XSISCHEMA=OFF", points("roads_id", "17", "18"), false,
       {"gml:id=\"roads.0\"", "gml:id=\"roads.1\""}},
      {"gml2", "-dsco FORMAT=GML2 -dsco XSISCHEMA=OFF", points("roads_fid", "23", "24"), false,
       {"fid=\"roads.0\"", "fid=\"roads.1\""}},
      {"gml32_shared", "-dsco FORMAT=GML3.2", points("roads_id", "17", "17"), false,
       {"gml:id=\"roads.0\"", "gml:id=\"roads.1\""}},
      {"gml32_schema", "-dsco FORMAT=GML3.2", points("roads_id", "17", "17"), true,
       {"gml:id=\"roads.0\"", "gml:id=\"roads.1\""}},
      {"gml3_schema", "-dsco FORMAT=GML3", points("roads_id", "17", "18"), true,
       {"gml:id=\"roads.0\"", "gml:id=\"roads.1\""}},
      {"hand_written", "", handWritten, false, {"gml:id=\"r1\"", "gml:id=\"r2\"", "gml:id=\"r3\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_clash_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "roads.gml").string(), xsd = (dir / "roads.xsd").string();
    if (*c.options) {
      std::ofstream((dir / "roads.geojson").string()) << c.source;
      ASSERT_TRUE(RunQuiet(std::string("ogr2ogr -f GML ") + c.options + " '" + path + "' '" +
                      (dir / "roads.geojson").string() + "'"));
      if (!c.schema) fs::remove(xsd);
    } else {
      std::ofstream(path) << c.source;
    }
    const std::string xsdBefore = c.schema ? exchange_test::ReadText(xsd) : std::string();
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty()) << "OGR cannot read " << path;
    editNameAndSave(path, 1);
    const std::string text = exchange_test::ReadText(path);
    for (const std::string& id : c.ids) EXPECT_NE(text.find(id), std::string::npos) << id << " in\n" << text;
    for (const char* ours : {"PROPERTIES", "UID.", "roads_id_1", "roads_fid_1", "Road_id_2"})
      EXPECT_EQ(text.find(ours), std::string::npos) << ours << " in\n" << text;
    if (c.schema) {
      EXPECT_EQ(exchange_test::ReadText(xsd), xsdBefore);
    }
    expectOgrSeesTheEditAlone(before, path);
  }
}

// A real field of our own document is declared a double: OGR reads it as
// a 64-bit real, every digit of the value kept.
TEST(GmlForeignKept, OurSchemaDeclaresRealsAsDoubles) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_double";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "d.gml").string();
  {
    TGIS_LayerVector src;
    src.Open();
    src.AddField("R", gisFieldTypeFloat, 20, 10);
    TGIS_Shape* s = src.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({1, 2});
    src.SetField(s, "R", TGIS_Variant(0.1));
    TGIS_LayerGML l;
    l.Path = path;
    l.UseConfig = false;
    l.ImportLayer(&src, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  const std::string xsd = exchange_test::ReadText((dir / "d.xsd").string());
  EXPECT_NE(xsd.find("name=\"R\" type=\"xsd:double\""), std::string::npos) << xsd;
  auto back = OpenGml(path);
  back->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(back->Eof());
  EXPECT_EQ(back->FindField("R") >= 0 ? back->FieldInfo(back->FindField("R"))->FieldType : gisFieldTypeString,
            gisFieldTypeFloat);
  EXPECT_EQ(back->GetFieldEx(back->Shape(), "R").AsDouble(), 0.1);

  const std::string out = (dir / "subtype.txt").string();
  const std::string cmd =
      "GML_SAVE_RESOLVED_TO= /usr/bin/python3 -c \"import sys; from osgeo import ogr; d = ogr.Open(sys.argv[1]); "
      "l = d.GetLayer(0); fd = l.GetLayerDefn().GetFieldDefn(l.GetLayerDefn().GetFieldIndex('R')); "
      "f = l.GetNextFeature(); print(ogr.GetFieldSubTypeName(fd.GetSubType()), repr(f.GetField('R')))\" '" +
      path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::cout << "[ skipped ] the reading by OGR (/usr/bin/python3 osgeo not available)\n";
    return;
  }
  EXPECT_EQ(exchange_test::ReadText(out), "None 0.1\n");
}
