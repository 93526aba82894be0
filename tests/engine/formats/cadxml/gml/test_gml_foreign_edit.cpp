// One edit and save of a document another program wrote changes nothing
// else its readers see: every feature the user did not touch is written as
// it was (its identifiers and attributes, its single or multi geometry, its
// dates' zones, its repeated properties and the attributes of its property
// elements, its gml:name's codeSpace, its records of several geometries),
// whatever its first feature holds; the document's own form (a list of
// features in one member, several feature types, the coordinate system
// given only on the document's bounds) and its schema stay. OGR reads the
// saved document as it read it before but for the edited value.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
using gml_test::Replaced;
using gml_test::RunQuiet;

// A feature collection of the given features (GeoJSON texts).
std::string collection(const std::vector<std::string>& features) {
  std::string s = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < features.size(); ++i) s += (i ? "," : "") + features[i];
  return s + "]}";
}

std::string feature(const std::string& geometry, const std::string& properties) {
  return R"({"type":"Feature","geometry":)" + geometry + R"(,"properties":{)" + properties + "}}";
}

const char* const kPolygon = R"({"type":"Polygon","coordinates":[[[10,50],[11,50],[11,51],[10,50]]]})";
const char* const kPolygon2 = R"({"type":"Polygon","coordinates":[[[12,50],[13,50],[13,51],[12,50]]]})";
const char* const kLine = R"({"type":"LineString","coordinates":[[0,0],[1,1]]})";
const char* const kMultiPolygon =
    R"({"type":"MultiPolygon","coordinates":[[[[12,50],[13,50],[13,51],[12,50]]],[[[20,50],[21,50],[21,51],[20,50]]]]})";
const char* const kOnePartMultiPolygon =
    R"({"type":"MultiPolygon","coordinates":[[[[14,50],[15,50],[15,51],[14,50]]]]})";
const char* const kOnePartMultiLine = R"({"type":"MultiLineString","coordinates":[[[3,3],[4,4]]]})";

// Values of the three features of most cases: dates with zones, a text
// field, an integer.
const char* const kValues[] = {
    R"("label":"a","t":"2024-01-02T03:04:05Z","n":1)",
    R"("label":"b","t":"1999-12-31T23:59:59.5+02:00","n":2)",
    R"("label":"c","t":"2020-06-01T12:00:00-05:30","n":3)",
};

struct Case {
  const char* name;
  // The document written by hand, else made by ogr2ogr from source with
  // options (and the schema beside it kept or removed).
  std::string text;
  std::string source;
  std::string options;
  bool schema = true;
  // A change of the made document (nothing: none).
  std::function<std::string(std::string)> post;
  int32_t uid = 2;
  // Texts the saved document holds, and texts it must not hold.
  std::vector<std::string> kept, absent;
};

void checkCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_foreign_edit_") + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string(), xsd = (dir / "s.xsd").string();
  if (!c.text.empty()) {
    std::ofstream(path) << c.text;
  } else {
    std::string source = (dir / "s.geojson").string();
    if (c.source.rfind("gpkg:", 0) == 0) {
      source = c.source.substr(5);
    } else {
      std::ofstream(source) << c.source;
    }
    ASSERT_TRUE(RunQuiet("ogr2ogr -f GML " + c.options + " '" + path + "' '" + source + "'")) << c.options;
    if (!c.schema) fs::remove(xsd);
  }
  if (c.post) {
    const std::string text = c.post(exchange_test::ReadText(path));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  const bool schema = fs::exists(xsd);
  const std::string xsdBefore = schema ? exchange_test::ReadText(xsd) : std::string();
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  ASSERT_FALSE(before.empty()) << "OGR cannot read " << path;

  std::string edited;
  {
    std::unique_ptr<TGIS_LayerGML> l;
    ASSERT_NO_THROW(l = OpenGml(path)) << exchange_test::ReadText(path);
    ASSERT_GE(l->FindField("label"), 0);
    ASSERT_NE(l->GetShape(c.uid), nullptr);
    l->SetField(l->GetShape(c.uid)->MakeEditable(), "label", TGIS_Variant(std::string("edited")));
    edited = gpx_test::LayerFacts(*l);
    l->SaveData();
    EXPECT_EQ(gpx_test::LayerFacts(*l), edited) << "the live layer after the save";
  }
  EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited) << "the saved document read again";

  const std::string text = exchange_test::ReadText(path);
  for (const std::string& k : c.kept) EXPECT_NE(text.find(k), std::string::npos) << k << " in\n" << text;
  for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << " in\n" << text;
  for (const char* ours : {"PROPERTIES", "UID.", "RODADUVO"})
    EXPECT_EQ(text.find(ours), std::string::npos) << ours << " in\n" << text;
  EXPECT_EQ(fs::exists(xsd), schema) << "a schema only where there was one";
  if (schema) {
    EXPECT_EQ(exchange_test::ReadText(xsd), xsdBefore);
  }

  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, gpx_test::OgrFacts(path), "edited", changed), "") << text;
  EXPECT_EQ(changed, 1) << text;
}

bool haveOgr() { return RunQuiet("ogr2ogr --version"); }

}  // namespace

// A feature's own identifier and attributes are saved as they were on
// every feature, also when the first one lacks them; an attribute of a
// property element (a reference) stays on its element.
TEST(GmlForeignEdit, EachFeatureKeepsItsOwnAttributes) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string hand =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<app:Coll xmlns:gml=\"http://www.opengis.net/gml\" xmlns:app=\"http://app\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
      "<gml:featureMember><app:R gml:id=\"r1\" status=\"open\"><app:label>a</app:label><app:geom><gml:Point "
      "srsName=\"EPSG:4326\"><gml:coordinates>1,2</gml:coordinates></gml:Point></app:geom></app:R></gml:featureMember>\n"
      "<gml:featureMember><app:R gml:id=\"r2\" status=\"closed\" kind=\"k2\"><app:label>b</app:label><app:geom>"
      "<gml:Point srsName=\"EPSG:4326\"><gml:coordinates>3,4</gml:coordinates></gml:Point></app:geom></app:R>"
      "</gml:featureMember>\n"
      "<gml:featureMember><app:R gml:id=\"r3\" kind=\"k3\"><app:label>c</app:label><app:owner xlink:href=\"#r1\"/>"
      "<app:geom><gml:Point srsName=\"EPSG:4326\"><gml:coordinates>5,6</gml:coordinates></gml:Point></app:geom>"
      "</app:R></gml:featureMember>\n</app:Coll>\n";
  const std::string source = collection({feature(kPolygon, kValues[0]), feature(kPolygon2, kValues[1]),
                                         feature(kPolygon, kValues[2])});
  const Case cases[] = {
      {"later_attributes", hand, "", "", false, nullptr, 1,
       {"kind=\"k2\"", "kind=\"k3\"", "status=\"closed\"", "<app:owner xlink:href=\"#r1\"", "gml:id=\"r3\""},
       {"R_kind", "owner_href"}},
      // (The first feature's identifier removed.)
      {"first_without_id", "", source, "-dsco FORMAT=GML3", false,
       [](std::string t) { return Replaced(t, "<ogr:s gml:id=\"s.0\">", "<ogr:s>"); }, 2,
       {"gml:id=\"s.1\"", "gml:id=\"s.2\""}, {"s_id"}},
      {"first_without_id_gml2", "", source, "-dsco FORMAT=GML2", false,
       [](std::string t) { return Replaced(t, "<ogr:s fid=\"s.0\">", "<ogr:s>"); }, 3,
       {"fid=\"s.1\"", "fid=\"s.2\""}, {"s_fid"}},
  };
  for (const Case& c : cases) checkCase(c);
}

// A document whose first feature has no geometry, a list of features in
// one "featureMembers", and a document of two feature types keep their
// form and their schema.
TEST(GmlForeignEdit, TheDocumentsFormStaysWhateverItsFirstFeature) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string nullFirst =
      collection({feature("null", kValues[0]), feature(kPolygon2, kValues[1]), feature(kPolygon, kValues[2])});
  const std::string members =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www.opengis.net/gml\" "
      "xmlns:app=\"http://app\" numberOfFeatures=\"3\">\n<gml:featureMembers>\n"
      "<app:Road gml:id=\"r1\"><app:label>a</app:label><app:Road_id>999</app:Road_id><app:n>1234567890123456789</app:n>"
      "<app:geom><gml:LineString srsName=\"EPSG:4326\"><gml:posList>1 2 3 4</gml:posList></gml:LineString></app:geom>"
      "</app:Road>\n"
      "<app:Road gml:id=\"r2\"><app:label>b</app:label><app:Road_id>998</app:Road_id><app:n>-5</app:n><app:geom>"
      "<gml:LineString srsName=\"EPSG:4326\"><gml:posList>5 6 7 8</gml:posList></gml:LineString></app:geom></app:Road>\n"
      "<app:Road gml:id=\"r3\"><app:label>c</app:label><app:n>0</app:n><app:geom><gml:LineString "
      "srsName=\"EPSG:4326\"><gml:posList>9 10 11 12</gml:posList></gml:LineString></app:geom></app:Road>\n"
      "</gml:featureMembers>\n</wfs:FeatureCollection>\n";

  // Two feature types of one GeoPackage, one with a field "s_id".
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_gpkg";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string gpkg = (dir / "two.gpkg").string();
  std::ofstream((dir / "roads.geojson").string())
      << collection({feature(kLine, R"("label":"r1","s_id":7)"), feature(kLine, R"("label":"r2","s_id":8)")});
  std::ofstream((dir / "rivers.geojson").string())
      << collection({feature(kPolygon, R"("label":"w1","depth":1.5)"), feature(kPolygon2, R"("label":"w2","depth":2)")});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GPKG -nln roads '" + gpkg + "' '" + (dir / "roads.geojson").string() + "'"));
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GPKG -update -nln rivers '" + gpkg + "' '" + (dir / "rivers.geojson").string() + "'"));

  const Case cases[] = {
      {"null_first_gml3", "", nullFirst, "-dsco FORMAT=GML3", true, nullptr, 2, {"<ogr:s ", "<ogr:featureMember>"}, {}},
      {"null_first_gml2", "", nullFirst, "-dsco FORMAT=GML2", true, nullptr, 3, {"<ogr:s ", "<gml:featureMember>"}, {}},
      {"null_first_gml32", "", nullFirst, "-dsco FORMAT=GML3.2", true, nullptr, 1, {"<ogr:s ", "<ogr:featureMember>"}, {}},
      {"feature_members", members, "", "", false, nullptr, 2,
       {"<gml:featureMembers>", "<app:Road gml:id=\"r2\">", "<app:Road_id>998</app:Road_id>"}, {"Road_id_1"}},
      {"two_types", "", "gpkg:" + gpkg, "-dsco FORMAT=GML3", true, nullptr, 3,
       {"<ogr:roads ", "<ogr:rivers ", "<ogr:s_id>7</ogr:s_id>"}, {"NAME_"}},
  };
  for (const Case& c : cases) checkCase(c);
}

// Each feature's geometry stays single or multi as it was, whatever the
// first feature's.
TEST(GmlForeignEdit, EachFeatureKeepsItsSingleOrMultiGeometry) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string multiFirst = collection({feature(kMultiPolygon, kValues[0]), feature(kPolygon, kValues[1]),
                                             feature(kLine, kValues[2])});
  const std::string singleFirst =
      collection({feature(kPolygon, kValues[0]), feature(kOnePartMultiPolygon, kValues[1]),
                  feature(kOnePartMultiLine, kValues[2])});
  const Case cases[] = {
      {"multi_first_gml3", "", multiFirst, "-dsco FORMAT=GML3", true, nullptr, 1, {}, {}},
      {"multi_first_gml2", "", multiFirst, "-dsco FORMAT=GML2", false, nullptr, 3, {}, {}},
      {"multi_first_gml32", "", multiFirst, "-dsco FORMAT=GML3.2", true, nullptr, 2, {}, {}},
      {"single_first_gml3", "", singleFirst, "-dsco FORMAT=GML3", true, nullptr, 1, {}, {}},
      {"single_first_gml2", "", singleFirst, "-dsco FORMAT=GML2", false, nullptr, 1, {}, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// A date-time read with a zone is saved with it, on the edited feature and
// on the others alike.
TEST(GmlForeignEdit, DatesKeepTheirZones) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string source = collection({feature(kPolygon, kValues[0]), feature(kPolygon2, kValues[1]),
                                         feature(kPolygon, kValues[2])});
  const std::vector<std::string> zones = {"2024-01-02T03:04:05Z", "+02:00", "-05:30"};
  const Case cases[] = {
      {"zones_gml3", "", source, "-dsco FORMAT=GML3", true, nullptr, 2, zones, {}},
      {"zones_gml2", "", source, "-dsco FORMAT=GML2", true, nullptr, 1, zones, {}},
      {"zones_gml32", "", source, "-dsco FORMAT=GML3.2", true, nullptr, 3, zones, {}},
      {"zones_gml32_alone", "", source, "-dsco FORMAT=GML3.2", false, nullptr, 2, zones, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// The coordinate system given only on the document's bounds is saved, in
// the bounds' own element.
TEST(GmlForeignEdit, TheBoundsCoordinateSystemStays) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  auto document = [](const std::string& bounds) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
           "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:app=\"http://app\" numberMatched=\"2\" "
           "numberReturned=\"2\">\n<" +
           bounds +
           "><gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:lowerCorner>50 10</gml:lowerCorner>"
           "<gml:upperCorner>51 11</gml:upperCorner></gml:Envelope></" +
           bounds +
           ">\n<wfs:member><app:P gml:id=\"p.1\"><app:label>a</app:label><app:geom><gml:Point gml:id=\"g1\">"
           "<gml:pos>50 10</gml:pos></gml:Point></app:geom></app:P></wfs:member>\n"
           "<wfs:member><app:P gml:id=\"p.2\"><app:label>b</app:label><app:geom><gml:Point gml:id=\"g2\">"
           "<gml:pos>51 11</gml:pos></gml:Point></app:geom></app:P></wfs:member>\n</wfs:FeatureCollection>\n";
  };
  const Case cases[] = {
      {"wfs_bounds", document("wfs:boundedBy"), "", "", false, nullptr, 2,
       {"<wfs:boundedBy><gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\">"}, {"<gml:boundedBy>"}},
      {"gml_bounds", document("gml:boundedBy"), "", "", false, nullptr, 1,
       {"<gml:boundedBy><gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\">"}, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// A schema-typed number beyond the 64-bit integers, or past any integer in
// a decimal column, opens and is kept: every digit of an integer, the
// value of a real.
TEST(GmlForeignEdit, NumbersBeyondIntegersOpenAndStay) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string source = collection({feature(kPolygon, R"("label":"a","s_id":17,"r":1.5)"),
                                         feature(kPolygon2, R"("label":"b","s_id":18,"r":2.5)"),
                                         feature(kPolygon, R"("label":"c","s_id":19,"r":-0.5)")});
  auto huge = [](std::string t) {
    t = Replaced(t, "<ogr:s_id>17</ogr:s_id>", "<ogr:s_id>123456789012345678901</ogr:s_id>");
    t = Replaced(t, "<ogr:s_id>18</ogr:s_id>", "<ogr:s_id>9223372036854775808</ogr:s_id>");
    return Replaced(t, "<ogr:r>1.5</ogr:r>", "<ogr:r>1e300</ogr:r>");
  };
  const Case cases[] = {
      {"huge_gml3", "", source, "-dsco FORMAT=GML3", true, huge, 3,
       {"123456789012345678901", "9223372036854775808", ">1e300<"}, {}},
      {"huge_gml2", "", source, "-dsco FORMAT=GML2", true, huge, 1,
       {"123456789012345678901", "9223372036854775808"}, {}},
  };
  for (const Case& c : cases) checkCase(c);
  // The values as the layer holds them: the integers' every digit, the
  // real's value.
  const fs::path path = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_huge_gml3" / "s.gml";
  auto l = OpenGml(path.string());
  EXPECT_EQ(l->GetFieldEx(l->GetShape(1), "s_id").AsString(), "123456789012345678901");
  EXPECT_EQ(l->GetFieldEx(l->GetShape(2), "s_id").AsString(), "9223372036854775808");
  EXPECT_EQ(l->GetFieldEx(l->GetShape(1), "r").AsDouble(), 1e300);
  EXPECT_EQ(l->GetFieldEx(l->GetShape(3), "r").AsDouble(), -0.5);
}

// Repeated properties, a property's attribute (a unit), a nested property
// and each feature's codeSpace of gml:name and gml:identifier are saved as
// they were; so are features of two geometry properties or of a collection
// of a point and a line, which give several records.
TEST(GmlForeignEdit, PropertiesAsWrittenStay) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string repeated =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<app:Coll xmlns:gml=\"http://www.opengis.net/gml\" xmlns:app=\"http://app\">\n"
      "<gml:featureMember><app:Road gml:id=\"r1\"><app:label>a</app:label><app:tag>x</app:tag><app:tag>y</app:tag>"
      "<app:address><app:street>Main St</app:street><app:city>K\xC3\xB6ln</app:city></app:address>"
      "<app:len uom=\"m\">12.5</app:len><app:geom><gml:Point srsName=\"EPSG:4326\"><gml:coordinates>1,2"
      "</gml:coordinates></gml:Point></app:geom></app:Road></gml:featureMember>\n"
      "<gml:featureMember><app:Road gml:id=\"r2\"><app:label>b</app:label><app:tag>z</app:tag><app:address>"
      "<app:street>Side St</app:street><app:city>L</app:city></app:address><app:len uom=\"m\">3</app:len><app:geom>"
      "<gml:Point srsName=\"EPSG:4326\"><gml:coordinates>3,4</gml:coordinates></gml:Point></app:geom></app:Road>"
      "</gml:featureMember>\n"
      "<gml:featureMember><app:Road gml:id=\"r3\"><app:label>c</app:label><app:tag>w</app:tag><app:tag>v</app:tag>"
      "<app:address><app:street>Third</app:street><app:city>Z</app:city></app:address><app:len uom=\"m\">7</app:len>"
      "<app:geom><gml:Point srsName=\"EPSG:4326\"><gml:coordinates>5,6</gml:coordinates></gml:Point></app:geom>"
      "</app:Road></gml:featureMember>\n</app:Coll>\n";
  const std::string names =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" xmlns:gml=\"http://www.opengis.net/gml/3.2\" "
      "xmlns:app=\"http://app\">\n"
      "<wfs:member><app:Road gml:id=\"r1\"><gml:identifier codeSpace=\"http://a\">ID-1</gml:identifier>"
      "<gml:name codeSpace=\"urn:x\">Alpha</gml:name><app:label>a</app:label><app:geom><gml:Point gml:id=\"p1\" "
      "srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>50 10</gml:pos></gml:Point></app:geom></app:Road></wfs:member>\n"
      "<wfs:member><app:Road gml:id=\"r2\"><gml:identifier codeSpace=\"http://b\">ID-2</gml:identifier>"
      "<gml:name codeSpace=\"urn:y\">Beta</gml:name><app:label>b</app:label><app:geom><gml:Point gml:id=\"p2\" "
      "srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>51 11</gml:pos></gml:Point></app:geom></app:Road></wfs:member>\n"
      "<wfs:member><app:Road gml:id=\"r3\"><gml:name>Gamma</gml:name><app:label>c</app:label><app:geom><gml:Point "
      "gml:id=\"p3\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>52 12</gml:pos></gml:Point></app:geom></app:Road>"
      "</wfs:member>\n</wfs:FeatureCollection>\n";
  const std::string twoGeometries =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www.opengis.net/gml\" "
      "xmlns:app=\"http://app\">\n"
      "<gml:featureMember><app:Road gml:id=\"r1\"><app:label>a</app:label><app:geom><gml:LineString "
      "srsName=\"EPSG:4326\"><gml:posList>1 2 3 4</gml:posList></gml:LineString></app:geom><app:centre><gml:Point "
      "srsName=\"EPSG:4326\"><gml:pos>9 9</gml:pos></gml:Point></app:centre></app:Road></gml:featureMember>\n"
      "<gml:featureMember><app:Road gml:id=\"r2\"><app:label>b</app:label><app:geom><gml:LineString "
      "srsName=\"EPSG:4326\"><gml:posList>5 6 7 8</gml:posList></gml:LineString></app:geom><app:centre><gml:Point "
      "srsName=\"EPSG:4326\"><gml:pos>8 8</gml:pos></gml:Point></app:centre></app:Road></gml:featureMember>\n"
      "<gml:featureMember><app:Road gml:id=\"r3\"><app:label>c</app:label><app:geom><gml:LineString "
      "srsName=\"EPSG:4326\"><gml:posList>9 10 11 12</gml:posList></gml:LineString></app:geom></app:Road>"
      "</gml:featureMember>\n</wfs:FeatureCollection>\n";
  const std::string collectionMembers =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<app:Coll xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:app=\"http://app\">\n"
      "<gml:featureMember><app:F gml:id=\"f1\"><app:label>a</app:label><app:geom><gml:LineString gml:id=\"c1\" "
      "srsName=\"urn:ogc:def:crs:EPSG::3857\"><gml:posList>0 0 1 1</gml:posList></gml:LineString></app:geom></app:F>"
      "</gml:featureMember>\n"
      "<gml:featureMember><app:F gml:id=\"f4\"><app:label>d</app:label><app:geom><gml:MultiGeometry gml:id=\"m4\" "
      "srsName=\"urn:ogc:def:crs:EPSG::3857\"><gml:geometryMember><gml:Point gml:id=\"p4\"><gml:pos>1 1</gml:pos>"
      "</gml:Point></gml:geometryMember><gml:geometryMember><gml:LineString gml:id=\"l4\"><gml:posList>0 0 5 5"
      "</gml:posList></gml:LineString></gml:geometryMember></gml:MultiGeometry></app:geom></app:F></gml:featureMember>\n"
      "<gml:featureMember><app:F gml:id=\"f5\"><app:label>e</app:label><app:geom><gml:Point gml:id=\"p5\" "
      "srsName=\"urn:ogc:def:crs:EPSG::3857\"><gml:pos>2 2</gml:pos></gml:Point></app:geom></app:F>"
      "</gml:featureMember>\n</app:Coll>\n";
  const Case cases[] = {
      {"repeated", repeated, "", "", false, nullptr, 2,
       {"<app:tag>x</app:tag><app:tag>y</app:tag>", "<app:tag>w</app:tag><app:tag>v</app:tag>",
        "<app:len uom=\"m\">12.5</app:len>", "<app:address><app:street>Main St</app:street>"},
       {"len_uom", "<app:tag>xy</app:tag>"}},
      {"code_spaces", names, "", "", false, nullptr, 3,
       {"codeSpace=\"urn:x\">Alpha", "codeSpace=\"urn:y\">Beta", "<gml:name>Gamma</gml:name>",
        "codeSpace=\"http://b\">ID-2"}, {}},
      {"two_geometries", twoGeometries, "", "", false, nullptr, 5, {"<app:centre>"}, {}},
      {"collection_members", collectionMembers, "", "", false, nullptr, 4, {"gml:id=\"f4\"", "<gml:MultiGeometry"}, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// Edits of another program's feature put in what changed and keep the
// rest of it as it was: a repeated property edited becomes one element, an
// attribute of the feature stays one, a moved point keeps its srsName, a
// gml:name keeps its codeSpace, a feature of two geometries stays one
// feature; a deleted feature goes whole; an added feature takes the
// document's names for its attributes. OGR sees the edit alone.
TEST(GmlForeignEdit, EditsPutInWhatChanged) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<app:Coll xmlns:gml=\"http://www.opengis.net/gml\" "
                           "xmlns:app=\"http://app\">\n";
  auto member = [](const std::string& id, const std::string& atts, const std::string& values, const std::string& xy,
                   const std::string& more = "") {
    return "<gml:featureMember><app:R gml:id=\"" + id + "\"" + atts + ">" + values +
           "<app:geom><gml:Point srsName=\"EPSG:4326\"><gml:coordinates>" + xy +
           "</gml:coordinates></gml:Point></app:geom>" + more + "</app:R></gml:featureMember>\n";
  };
  const std::string doc =
      head + member("r1", " kind=\"k1\"", "<gml:name codeSpace=\"urn:x\">A</gml:name><app:label>a</app:label><app:tag>x</app:tag><app:tag>y</app:tag>", "1,2") +
      member("r2", "", "<gml:name codeSpace=\"urn:y\">B</gml:name><app:label>b</app:label><app:tag>z</app:tag>", "3,4",
             "<app:centre><gml:Point srsName=\"EPSG:4326\"><gml:coordinates>9,9</gml:coordinates></gml:Point>"
             "</app:centre>") +
      member("r3", " kind=\"k3\"", "<app:label>c</app:label><app:tag>w</app:tag><app:tag>v</app:tag>", "5,6") +
      "</app:Coll>\n";
  // The uids: r1 1, r2 2 and 3 (its first geometry, without values, and
  // its second with them), r3 4.
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> edit;
    std::string marker;  // in every fact OGR reads otherwise after the edit
    int changes;         // facts OGR reads otherwise
    std::vector<std::string> kept, absent;
  } cases[] = {
      {"repeated_edited", [](TGIS_LayerGML& l) { l.SetField(l.GetShape(1)->MakeEditable(), "tag", TGIS_Variant("edited")); },
       "edited", 1, {"<app:tag>edited</app:tag><app:geom>", "<app:tag>w</app:tag><app:tag>v</app:tag>"}, {"<app:tag>x</app:tag>", "<app:tag>y</app:tag>"}},
      {"attribute_edited", [](TGIS_LayerGML& l) { l.SetField(l.GetShape(4)->MakeEditable(), "R_kind", TGIS_Variant("edited")); },
       "edited", 0, {"<app:R gml:id=\"r3\" kind=\"edited\">", "kind=\"k1\""}, {"R_kind"}},
      {"point_moved",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.GetShape(1)->MakeEditable();
         s->Reset();
         s->AddPart();
         s->AddPoint({7, 8});
       },
       "POINT (7 8)", 1, {"<gml:Point srsName=\"EPSG:4326\"><gml:coordinates>7,8</gml:coordinates>", "<app:tag>x</app:tag><app:tag>y</app:tag>"}, {}},
      {"name_edited", [](TGIS_LayerGML& l) { l.SetField(l.GetShape(3)->MakeEditable(), "name", TGIS_Variant("edited")); },
       "edited", 1, {"<gml:name codeSpace=\"urn:y\">edited</gml:name>", "<gml:name codeSpace=\"urn:x\">A</gml:name>", "<app:centre>"}, {}},
      {"two_geometries_edited", [](TGIS_LayerGML& l) { l.SetField(l.GetShape(3)->MakeEditable(), "label", TGIS_Variant("edited")); },
       "edited", 1, {"<app:label>edited</app:label><app:tag>z</app:tag><app:geom>", "<app:centre>"}, {}},
      {"deleted", [](TGIS_LayerGML& l) { l.GetShape(4)->MakeEditable()->Delete(); }, "", -1, {"gml:id=\"r2\""}, {"gml:id=\"r3\"", "kind=\"k3\""}},
      {"added",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
         s->AddPart();
         s->AddPoint({11, 12});
         l.SetField(s, "label", TGIS_Variant("edited"));
         l.SetField(s, "R_kind", TGIS_Variant("k9"));
       },
       "", -1, {"<app:R kind=\"k9\"><app:label>edited</app:label>", "<app:tag>x</app:tag><app:tag>y</app:tag>"}, {"R_kind", "UID."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_foreign_edits_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "s.gml").string();
    std::ofstream(path) << doc;
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty());
    std::string edited;
    {
      auto l = OpenGml(path);
      c.edit(*l);
      edited = gpx_test::LayerFacts(*l);
      l->SaveData();
    }
    // (A deleted or added feature renumbers the shapes.)
    if (c.changes >= 0) {
      EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited);
    }
    const std::string text = exchange_test::ReadText(path);
    for (const std::string& k : c.kept) EXPECT_NE(text.find(k), std::string::npos) << k << " in\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << " in\n" << text;
    const std::vector<std::string> after = gpx_test::OgrFacts(path);
    if (c.changes >= 0) {
      int changed = 0;
      EXPECT_EQ(gpx_test::OtherFactChanges(before, after, c.marker, changed), "") << text;
      EXPECT_EQ(changed, c.changes) << text;
    } else {
      // OGR reads one feature more or less, the others as before.
      for (const std::string& fact : after)
        if (fact.find("field label") != std::string::npos && fact.find("edited") == std::string::npos) {
          EXPECT_NE(std::find(before.begin(), before.end(), fact), before.end()) << fact;
        }
    }
  }
}

// The writer's element names keep a field's "_" ("s_id" is S_ID, not a
// name made of its place).
TEST(GmlForeignEdit, ElementNamesKeepUnderscores) {
  std::vector<TGIS_FieldInfo> fields(3);
  fields[0].Name = "s_id";
  fields[1].Name = "road_name_2";
  fields[2].Name = "a-b";
  EXPECT_EQ(TGIS_LayerGML::ElementNames(fields), (std::vector<std::string>{"S_ID", "ROAD_NAME_2", "NAME_3"}));
}

// The features the user did not touch keep their every byte: a byte order
// mark and CRLF line ends, CDATA, character references, comments and
// processing instructions, attribute values holding a tab or a carriage
// return as references.
TEST(GmlForeignEdit, UntouchedFeaturesKeepTheirBytes) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string f1 =
      "<app:R gml:id=\"r&#9;1&#13;\"><!-- inner comment --><app:label><![CDATA[a <&> b]]></app:label>\r\n"
      "  <?inner pi?><app:note>O'Brien &#233; &amp; \"q\"</app:note><app:geom><gml:Point srsName=\"EPSG:4326\">"
      "<gml:coordinates>1,2</gml:coordinates></gml:Point></app:geom></app:R>";
  const std::string f3 =
      "<app:R gml:id='r3'><app:label>c</app:label><app:note/><app:geom><gml:Point srsName=\"EPSG:4326\">"
      "<gml:coordinates>5,6</gml:coordinates></gml:Point></app:geom></app:R>";
  const std::string hand =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<app:Coll xmlns:gml=\"http://www.opengis.net/gml\" xmlns:app=\"http://app\">\r\n"
      "<gml:featureMember>" + f1 + "</gml:featureMember>\r\n"
      "<gml:featureMember><app:R gml:id=\"r2\"><app:label>b</app:label><app:note>n</app:note><app:geom>"
      "<gml:Point srsName=\"EPSG:4326\"><gml:coordinates>3,4</gml:coordinates></gml:Point></app:geom></app:R>"
      "</gml:featureMember>\r\n"
      "<gml:featureMember>" + f3 + "</gml:featureMember>\r\n</app:Coll>\r\n";
  const std::string source = collection({feature(kPolygon, kValues[0]), feature(kPolygon2, kValues[1]),
                                         feature(kPolygon, kValues[2])});
  auto crlf = [](std::string t) {
    t = Replaced(t, "<ogr:label>a</ogr:label>", "<ogr:label><![CDATA[a]]></ogr:label>");
    std::string out;
    for (char ch : t) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  const Case cases[] = {
      {"bytes_hand", hand, "", "", false, nullptr, 2, {f1, f3}, {}},
      {"bytes_gml3", "", source, "-dsco FORMAT=GML3", true, crlf, 2,
       {"<ogr:label><![CDATA[a]]></ogr:label>\r\n", "<ogr:label>c</ogr:label>\r\n"}, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// A value that was none (xsi:nil) and is given one is written without the
// nil mark, which would make every reader take it for none again.
TEST(GmlForeignEdit, AValueGivenToANilElementIsNoLongerNil) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string source =
      collection({feature(kPolygon, kValues[0]), feature(kPolygon2, R"("label":null,"t":null,"n":2)"),
                  feature(kPolygon, kValues[2])});
  const Case cases[] = {
      {"nil_gml32", "", source, "-dsco FORMAT=GML3.2", true, nullptr, 2, {"<ogr:label>edited</ogr:label>"}, {}},
      {"nil_gml2", "", source, "-dsco FORMAT=GML2", true, nullptr, 2, {"<ogr:label>edited</ogr:label>"}, {}},
  };
  for (const Case& c : cases) checkCase(c);
}

// A document changed on disk since the open (another program saved it) is
// not saved over: the save raises, naming the change, and the file stays
// as the other program wrote it (no mix of its features and the layer's).
TEST(GmlForeignEdit, ADocumentChangedSinceTheOpenIsNotSavedOver) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_changed";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string(), src = (dir / "s.geojson").string();
  std::ofstream(src) << collection({feature(kPolygon, kValues[0]), feature(kPolygon2, kValues[1]),
                                    feature(kPolygon, kValues[2])});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=GML3.2 '" + path + "' '" + src + "'"));
  const std::string read = exchange_test::ReadText(path);
  // Another program's save (a value of the first feature, and one byte
  // more), and a document cut short (it no longer shows whose form it
  // has: it must not be written over in ours either).
  // Also one of the same size whose time is kept (as a copy that keeps it
  // makes): the first two features' labels swapped, the edit of the
  // second would land on the first.
  const std::string swapped =
      Replaced(Replaced(read, "<ogr:label>a</ogr:label>", "<ogr:label>@</ogr:label>"), "<ogr:label>b</ogr:label>",
               "<ogr:label>a</ogr:label>");
  const struct {
    const char* name;
    std::string other;
    bool keepTime;
  } changes[] = {
      {"another save", Replaced(read, "<ogr:label>a</ogr:label>", "<ogr:label>theirs</ogr:label> "), false},
      {"cut short", read.substr(0, 300), false},
      {"same size, time kept", Replaced(swapped, "<ogr:label>@</ogr:label>", "<ogr:label>b</ogr:label>"), true},
  };
  for (const auto& [name, other, keepTime] : changes) {
    SCOPED_TRACE(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << read;
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    l->SetField(l->GetShape(2)->MakeEditable(), "label", TGIS_Variant(std::string("mine")));
    const fs::file_time_type time = fs::last_write_time(path);
    ASSERT_EQ(other.size() == read.size(), keepTime);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
    if (keepTime) fs::last_write_time(path, time);
    try {
      l->SaveData();
      ADD_FAILURE() << "the save went on:\n" << exchange_test::ReadText(path);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("changed since it was read"), std::string::npos) << e.what();
    }
    EXPECT_EQ(exchange_test::ReadText(path), other);
  }
  // A document that held no feature when read is no different.
  const std::string empty =
      "<?xml version=\"1.0\"?>\n<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
      "xmlns:gml=\"http://www.opengis.net/gml/3.2\" numberMatched=\"0\" numberReturned=\"0\">\n"
      "</wfs:FeatureCollection>\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << empty;
  {
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    TGIS_Shape* s = l->CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({5, 5});
    std::ofstream(path, std::ios::binary | std::ios::trunc) << read;
    try {
      l->SaveData();
      ADD_FAILURE() << "the save went on:\n" << exchange_test::ReadText(path);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("changed since it was read"), std::string::npos) << e.what();
    }
    EXPECT_EQ(exchange_test::ReadText(path), read);
  }
}

// A document whose schemaLocation names a schema of another name beside it
// keeps that schema and its own form; no schema of ours is added.
TEST(GmlForeignEdit, ASchemaOfAnotherNameStays) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_types";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string(), src = (dir / "s.geojson").string();
  std::ofstream(src) << collection({feature(kPolygon, kValues[0]), feature(kPolygon2, kValues[1]),
                                    feature(kPolygon, kValues[2])});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=GML3.2 '" + path + "' '" + src + "'"));
  fs::rename(dir / "s.xsd", dir / "types.xsd");
  const std::string text = Replaced(exchange_test::ReadText(path), " s.xsd", " types.xsd");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const std::string types = exchange_test::ReadText((dir / "types.xsd").string());
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  ASSERT_FALSE(before.empty());
  {
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    ASSERT_FALSE(l->getSchemaFields().empty()) << "the schema the location names is read";
    l->SetField(l->GetShape(2)->MakeEditable(), "label", TGIS_Variant(std::string("edited")));
    l->SaveData();
  }
  const std::string saved = exchange_test::ReadText(path);
  EXPECT_FALSE(fs::exists(dir / "s.xsd")) << saved;
  EXPECT_EQ(exchange_test::ReadText((dir / "types.xsd").string()), types);
  EXPECT_NE(saved.find(" types.xsd"), std::string::npos) << saved;
  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, gpx_test::OgrFacts(path), "edited", changed), "") << saved;
  EXPECT_EQ(changed, 1) << saved;
}

// An edited feature holding a property nested very deep saves (its
// elements are written in one pass, not one call per level).
TEST(GmlForeignEdit, AFeatureNestedDeepSaves) {
  const int depth = 150000;
  std::string nest;
  for (int i = 0; i < depth; ++i) nest += "<my:x>";
  nest += "v";
  for (int i = 0; i < depth; ++i) nest += "</my:x>";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www.opengis.net/gml\" "
      "xmlns:my=\"http://my\">\n"
      "<gml:featureMember><my:r fid=\"r1\"><my:name>a</my:name><my:geom><gml:Point><gml:coordinates>1,2"
      "</gml:coordinates></gml:Point></my:geom></my:r></gml:featureMember>\n"
      "<gml:featureMember><my:r fid=\"r2\"><my:name>b</my:name><my:nest>" + nest + "</my:nest><my:geom><gml:Point>"
      "<gml:coordinates>3,4</gml:coordinates></gml:Point></my:geom></my:r></gml:featureMember>\n"
      "</wfs:FeatureCollection>\n";
  const std::string path = gml_test::Write("deep_nest.gml", text);
  {
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    ASSERT_NE(l->GetShape(2), nullptr);
    l->SetField(l->GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
    ASSERT_NO_THROW(l->SaveData());
  }
  const std::string saved = exchange_test::ReadText(path);
  EXPECT_NE(saved.find("<my:name>edited</my:name><my:nest>" + nest + "</my:nest>"), std::string::npos);
  EXPECT_EQ(OpenGml(path)->GetField(2, "name").AsString(), "edited");
}

// A feature added to a document whose features declare their namespace
// themselves (the root does not) declares it too: the save goes through
// and every reader counts the new feature.
TEST(GmlForeignEdit, AnAddedFeatureDeclaresItsNamespace) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
      "<gml:featureMember><ns1:road xmlns:ns1=\"http://ns1\" fid=\"road.1\"><ns1:name>a</ns1:name><ns1:geom>"
      "<gml:LineString><gml:coordinates>1,2 3,4</gml:coordinates></gml:LineString></ns1:geom></ns1:road>"
      "</gml:featureMember>\n"
      "<gml:featureMember><ns1:road xmlns:ns1=\"http://ns1\" fid=\"road.2\"><ns1:name>b</ns1:name><ns1:geom>"
      "<gml:LineString><gml:coordinates>5,6 7,8</gml:coordinates></gml:LineString></ns1:geom></ns1:road>"
      "</gml:featureMember>\n"
      "</wfs:FeatureCollection>\n";
  const std::string path = gml_test::Write("ns_on_features.gml", text);
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  ASSERT_FALSE(before.empty());
  {
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    TGIS_Shape* added = l->AddShape(l->GetShape(1), true);
    ASSERT_NE(added, nullptr);
    l->SetField(added, "name", TGIS_Variant(std::string("added")));
    ASSERT_NO_THROW(l->SaveData());
  }
  const std::string saved = exchange_test::ReadText(path);
  std::unique_ptr<TGIS_LayerGML> again = OpenGml(path);
  EXPECT_EQ(again->GetField(3, "name").AsString(), "added") << saved;
  const std::string after = gpx_test::Joined(gpx_test::OgrFacts(path));
  EXPECT_NE(after.find("added"), std::string::npos) << after << saved;
}

// The undo of a feature gives back its values as the document holds them:
// a zero stays a zero (not none), a value that is none stays none; a save
// after it writes the feature as it was.
TEST(GmlForeignEdit, ARevertGivesBackZerosAndNones) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_revert";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string(), src = (dir / "s.geojson").string();
  std::ofstream(src) << collection({feature(kPolygon, R"("label":"a","n":0,"v":0.0)"),
                                    feature(kPolygon2, R"("label":"b","n":null,"v":-0.0)"),
                                    feature(kPolygon, R"("label":"c","n":3,"v":1.5)")});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=GML3.2 '" + path + "' '" + src + "'"));
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  ASSERT_FALSE(before.empty());
  std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
  const std::string read = gpx_test::LayerFacts(*l);
  for (int32_t uid : {1, 2}) {
    l->SetField(l->GetShape(uid)->MakeEditable(), "label", TGIS_Variant(std::string("z")));
    l->SetField(l->GetShape(uid)->MakeEditable(), "n", TGIS_Variant(7));
    l->Revert(uid);
  }
  EXPECT_EQ(gpx_test::LayerFacts(*l), read);
  l->SetField(l->GetShape(3)->MakeEditable(), "label", TGIS_Variant(std::string("edited")));
  l->SaveData();
  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, gpx_test::OgrFacts(path), "edited", changed), "")
      << exchange_test::ReadText(path);
  EXPECT_EQ(changed, 1);
}

// A feature whose geometry moved does not keep its own bounds of where it
// was (the collection's bounds, which still hold every feature, may stay);
// the bounds of the features that did not move stay (latitude first,
// as the coordinate system orders them).
TEST(GmlForeignEdit, AMovedFeatureLosesItsStaleBounds) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_edit_moved";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string(), src = (dir / "s.geojson").string();
  std::ofstream(src) << collection({feature(R"({"type":"Point","coordinates":[50.25,10.5]})", R"("label":"a")"),
                                    feature(R"({"type":"Point","coordinates":[60.25,20.5]})", R"("label":"b")")});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=GML3.2 '" + path + "' '" + src + "'"));
  const std::string text = exchange_test::ReadText(path);
  ASSERT_NE(text.find("<gml:lowerCorner>10.5 50.25</gml:lowerCorner>"), std::string::npos) << text;
  ASSERT_NE(text.find("<gml:lowerCorner>20.5 60.25</gml:lowerCorner>"), std::string::npos) << text;
  {
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    TGIS_Shape* s = l->GetShape(1)->MakeEditable();
    s->Reset();
    s->AddPart();
    s->AddPoint({150.25, 110.5});
    l->SaveData();
  }
  const std::string saved = exchange_test::ReadText(path);
  EXPECT_EQ(saved.find(">10.5 50.25<", saved.find("featureMember")), std::string::npos) << saved;
  EXPECT_NE(saved.find("<gml:lowerCorner>20.5 60.25</gml:lowerCorner>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("110.5 150.25"), std::string::npos) << saved;
}

namespace {

// Moves every vertex of the shape of uid by (dx, dy).
void moveShape(TGIS_LayerGML& l, int32_t uid, double dx, double dy) {
  TGIS_Shape* s = l.GetShape(uid)->MakeEditable();
  std::vector<std::vector<TGIS_Point3D>> parts(size_t(s->GetNumParts()));
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) parts[size_t(p)].push_back(s->GetPoint3D(p, i));
  s->Reset();
  for (const auto& part : parts) {
    s->AddPart();
    for (const TGIS_Point3D& q : part) s->AddPoint({q.X + dx, q.Y + dy});
  }
}

std::vector<std::string> withoutIds(const std::vector<std::string>& facts) {
  std::vector<std::string> out;
  for (const std::string& f : facts)
    if (f.find("field gml_id ") == std::string::npos) out.push_back(f);
  return out;
}

}  // namespace

// A document that names the GML namespace otherwise than "gml" (another
// prefix in the root, the default namespace on each geometry) reads as the
// same document with "gml:" names, and a save of a value edit, a moved
// shape and an added feature gives other readers the edits and every
// geometry, the document's GML names written with its own prefix.
TEST(GmlForeignEdit, TheGmlNamespaceUnderAnyPrefix) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string source =
      collection({feature(R"({"type":"Point","coordinates":[10,50]})", kValues[0]), feature(kLine, kValues[1]),
                  feature(R"({"type":"Polygon","coordinates":[[[10,50],[11,50],[11,51],[10,50]],)"
                          R"([[10.2,50.1],[10.5,50.1],[10.5,50.4],[10.2,50.1]]]})",
                          kValues[2]),
                  feature(kMultiPolygon, R"("label":"d","n":4)")});
  // The geometry property's content, its GML names unprefixed, in the
  // default namespace its first element declares.
  auto defaultNamespace = [](std::string t, const std::string& uri) {
    const std::string open = "<ogr:geometryProperty>", close = "</ogr:geometryProperty>";
    for (size_t at = t.find(open); at != std::string::npos; at = t.find(open, at + 1)) {
      const size_t from = at + open.size(), to = t.find(close, from);
      std::string inner = t.substr(from, to - from);
      for (size_t k = inner.find("<gml:"); k != std::string::npos; k = inner.find("<gml:")) inner.erase(k + 1, 4);
      for (size_t k = inner.find("</gml:"); k != std::string::npos; k = inner.find("</gml:")) inner.erase(k + 2, 4);
      inner.insert(inner.find_first_of(" >"), " xmlns=\"" + uri + "\"");
      t.replace(from, to - from, inner);
    }
    return t;
  };
  auto renamed = [](std::string t) {
    for (size_t k = t.find("gml:"); k != std::string::npos; k = t.find("gml:", k + 6)) t.replace(k, 4, "gml32:");
    return Replaced(t, "xmlns:gml=", "xmlns:gml32=");
  };
  const struct {
    const char* name;
    const char* format;
    std::function<std::string(std::string)> post;
    std::string prefix;  // of the GML names the save writes
    bool schemaToo = false;  // the schema's names given the prefix too
  } cases[] = {
      {"gml32_prefix", "GML3.2", renamed, "gml32:"},
      {"gml32_prefix_gml3", "GML3", renamed, "gml32:"},
      {"gml32_prefix_schema_too", "GML3.2", renamed, "gml32:", true},
      {"gml32_prefix_gml2_schema_too", "GML2", renamed, "gml32:", true},
      {"default_namespace", "GML3.2",
       [&](std::string t) { return defaultNamespace(t, "http://www.opengis.net/gml/3.2"); }, "gml:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_foreign_prefix_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The document with "gml:" names and the one named otherwise, each
    // with its schema.
    const std::string src = (dir / "s.geojson").string(), plain = (dir / "plain.gml").string(),
                      other = (dir / "other.gml").string();
    std::ofstream(src) << source;
    ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=" + std::string(c.format) + " '" + plain + "' '" + src + "'"));
    const std::string text = c.post(exchange_test::ReadText(plain));
    ASSERT_EQ(text.find("<gml:Point"), std::string::npos) << text;
    std::ofstream(other, std::ios::binary) << Replaced(text, "plain.xsd", "other.xsd");
    if (c.schemaToo) {
      const std::string xsd = renamed(exchange_test::ReadText((dir / "plain.xsd").string()));
      ASSERT_NE(xsd.find("gml32:"), std::string::npos) << xsd;
      std::ofstream(dir / "other.xsd", std::ios::binary) << xsd;
    } else {
      fs::copy_file(dir / "plain.xsd", dir / "other.xsd");
    }
    EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(other)), gpx_test::LayerFacts(*OpenGml(plain)));
    // (OGR reads the dates of a schema whose GML names have another prefix
    // as texts, before our save as after it: with such a schema only the
    // count of what it reads is compared.)
    const auto ogrAlike = [&](const std::vector<std::string>& a, const std::vector<std::string>& b) {
      if (c.schemaToo) return withoutIds(a).size() == withoutIds(b).size();
      return withoutIds(a) == withoutIds(b);
    };
    EXPECT_TRUE(ogrAlike(gpx_test::OgrFacts(other), gpx_test::OgrFacts(plain)));

    for (const std::string& path : {plain, other}) {
      auto l = OpenGml(path);
      l->SetField(l->GetShape(2)->MakeEditable(), "label", TGIS_Variant(std::string("edited")));
      moveShape(*l, 3, 1, 1);
      TGIS_Shape* added = l->AddShape(l->GetShape(4), true);
      ASSERT_NE(added, nullptr);
      l->SetField(added, "label", TGIS_Variant(std::string("added")));
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(other);
    const std::vector<std::string> facts = gpx_test::OgrFacts(other);
    const std::string joined = gpx_test::Joined(facts);
    for (const char* k : {"field label (String) = 'edited'", "field label (String) = 'added'", "count 5",
                          "POLYGON ((11 51,12 51,12 52,11 51),(11.2 51.1,11.5 51.1,11.5 51.4,11.2 51.1))"})
      EXPECT_NE(joined.find(k), std::string::npos) << k << "\n" << joined << saved;
    EXPECT_TRUE(ogrAlike(facts, gpx_test::OgrFacts(plain))) << joined << saved;
    EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(other)), gpx_test::LayerFacts(*OpenGml(plain)));
    // The document's own form and prefix.
    for (const char* ours : {"PROPERTIES", "UID.", "RODADUVO"})
      EXPECT_EQ(saved.find(ours), std::string::npos) << ours << " in\n" << saved;
    EXPECT_NE(saved.find("<" + c.prefix + "Polygon"), std::string::npos) << saved;
    if (c.prefix != "gml:") {
      EXPECT_EQ(saved.find("<gml:"), std::string::npos) << saved;
      EXPECT_EQ(saved.find(" gml:"), std::string::npos) << saved;
    }
  }
}

// A copy's identifier is none other of the document's, a geometry's
// identifier included (every gml:id of a document is one of a kind).
TEST(GmlForeignEdit, ACopysIdentifierIsNoneOtherOfTheDocument) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_copy_id";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "s.gml").string();
  std::ofstream(path, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
         "<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" "
         "xmlns:gml=\"http://www.opengis.net/gml/3.2\">\n"
         "  <ogr:featureMember>\n"
         "    <ogr:road gml:id=\"r.1\">\n"
         "      <ogr:geometryProperty><gml:Point gml:id=\"r.2\"><gml:pos>1 1</gml:pos></gml:Point>"
         "</ogr:geometryProperty>\n"
         "      <ogr:name>one</ogr:name>\n"
         "    </ogr:road>\n"
         "  </ogr:featureMember>\n"
         "</ogr:FeatureCollection>\n";
  {
    auto l = OpenGml(path);
    ASSERT_NE(l->AddShape(l->GetShape(1), true), nullptr);
    ASSERT_NO_THROW(l->SaveData());
  }
  const std::string saved = exchange_test::ReadText(path);
  std::vector<std::string> ids;
  for (size_t at = saved.find("gml:id=\""); at != std::string::npos; at = saved.find("gml:id=\"", at + 1)) {
    const size_t from = at + 8;
    ids.push_back(saved.substr(from, saved.find('"', from) - from));
  }
  EXPECT_GE(ids.size(), 3u) << saved;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << saved;
}

// A feature copied from a feature type of a document of several, or
// added with values of one type only, is saved as a feature of that type
// (its element, its properties, its member), with an identifier of its
// own: other readers count it in that type with its values.
TEST(GmlForeignEdit, AnAddedFeatureIsOfTheTypeItsValuesTell) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const fs::path dir = fs::path(exchange_test::TempDir()) / "gml_foreign_types";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string gpkg = (dir / "two.gpkg").string();
  std::ofstream((dir / "src.geojson").string())
      << collection({feature(R"({"type":"Point","coordinates":[10,50]})", kValues[0]), feature(kLine, kValues[1]),
                     feature(kPolygon, kValues[2])});
  std::ofstream((dir / "pts.geojson").string())
      << collection({feature(R"({"type":"Point","coordinates":[5,5]})", R"("code":"p1","k":1)"),
                     feature(R"({"type":"Point","coordinates":[6,6]})", R"("code":"p2","k":2)")});
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GPKG '" + gpkg + "' '" + (dir / "src.geojson").string() + "' -nln src"));
  ASSERT_TRUE(RunQuiet("ogr2ogr -f GPKG -update '" + gpkg + "' '" + (dir / "pts.geojson").string() + "' -nln pts"));
  // The uids: src 1-3, pts 4-5.
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> add;
    std::string layer;           // OGR's layer the feature is counted in
    std::vector<std::string> values;  // what OGR reads of it
  } adds[] = {
      {"copy_of_second_type", [](TGIS_LayerGML& l) { l.AddShape(l.GetShape(4), true); }, "pts",
       {"field code (String) = 'p1'", "field k (Integer) = 1"}},
      {"copy_of_first_type",
       [](TGIS_LayerGML& l) { l.SetField(l.AddShape(l.GetShape(2), true), "label", TGIS_Variant("copied")); }, "src",
       {"field label (String) = 'copied'", "field n (Integer) = 2"}},
      {"copy_without_identifier",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.AddShape(l.GetShape(5), true);
         for (const char* id : {"pts_id", "pts_fid"})
           if (l.FindField(id) >= 0) l.SetField(s, id, TGIS_Variant::Null());
       },
       "pts", {"field code (String) = 'p2'", "field k (Integer) = 2"}},
      {"new_with_values_of_second_type",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
         s->AddPart();
         s->AddPoint({7, 7});
         l.SetField(s, "code", TGIS_Variant("p9"));
         l.SetField(s, "k", TGIS_Variant(int64_t(9)));
       },
       "pts", {"field code (String) = 'p9'", "field k (Integer) = 9"}},
  };
  for (const char* format : {"GML2", "GML3", "GML3.2"})
    for (const auto& a : adds) {
      SCOPED_TRACE(std::string(format) + " " + a.name);
      const std::string path = (dir / (std::string(format) + a.name + ".gml")).string();
      ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=" + std::string(format) + " '" + path + "' '" + gpkg + "'"));
      const std::vector<std::string> before = gpx_test::OgrFacts(path);
      ASSERT_FALSE(before.empty());
      {
        auto l = OpenGml(path);
        a.add(*l);
        ASSERT_NO_THROW(l->SaveData());
      }
      const std::string saved = exchange_test::ReadText(path);
      const std::vector<std::string> after = gpx_test::OgrFacts(path);
      const std::string joined = gpx_test::Joined(after);
      const std::string other = a.layer == "src" ? "pts" : "src";
      const size_t count = a.layer == "src" ? 3 : 2;
      EXPECT_NE(joined.find("layer " + a.layer + " count " + std::to_string(count + 1)), std::string::npos)
          << joined << saved;
      EXPECT_NE(joined.find("layer " + other + " count " + std::to_string(a.layer == "src" ? 2 : 3)),
                std::string::npos)
          << joined << saved;
      // The added feature is the type's last, with its values; every
      // feature read before reads as it did.
      const std::string last = a.layer + " " + std::to_string(count) + " ";
      for (const std::string& v : a.values)
        EXPECT_NE(joined.find(last + v), std::string::npos) << last + v << "\n" << joined << saved;
      for (const std::string& fact : before)
        if (fact.rfind("layer ", 0) != 0) {
          EXPECT_NE(joined.find(fact + "\n"), std::string::npos) << fact << "\n" << joined;
        }
      // Each feature has an identifier of its own.
      std::vector<std::string> ids;
      for (const std::string& fact : after)
        if (fact.find(" field gml_id ") != std::string::npos || fact.find(" field fid ") != std::string::npos)
          ids.push_back(fact.substr(fact.find(" = ")));
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << joined;
      EXPECT_EQ(saved.find("<ogr:code/>"), std::string::npos) << saved;
      EXPECT_EQ(saved.find("<ogr:label/>"), std::string::npos) << saved;
    }
}

// Every way to change a feature shows in the save of another program's
// document (the save copies the features that did not change as bytes):
// a value set by place, a point put elsewhere, a vertex added, a shape
// moved, a value of a field added since the open. An edit undone (a value
// set back, a revert) leaves OGR reading what it read before.
TEST(GmlForeignEdit, EveryKindOfEditIsSaved) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const std::string source =
      collection({feature(R"({"type":"Point","coordinates":[1,2]})", R"("label":"a","n":1)"),
                  feature(kLine, R"("label":"b","n":2)"), feature(kPolygon, R"("label":"c","n":3)")});
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> edit;
    std::string marker;  // in every fact OGR reads otherwise after the edit
    int changes;         // facts OGR reads otherwise (-1: only that some fact holds the marker)
  } cases[] = {
      {"value_by_place",
       [](TGIS_LayerGML& l) { l.SetFieldAt(l.GetShape(2)->MakeEditable(), l.FindField("label"), TGIS_Variant("edited")); },
       "edited", 1},
      {"number", [](TGIS_LayerGML& l) { l.SetField(l.GetShape(3)->MakeEditable(), "n", TGIS_Variant(42)); }, "42", 1},
      {"point_put_elsewhere", [](TGIS_LayerGML& l) { l.GetShape(1)->MakeEditable()->AddPoint({77, 88}); }, "77 88", 1},
      {"point_set_position", [](TGIS_LayerGML& l) { l.GetShape(1)->SetPosition({77, 88}, nullptr, 0); }, "77 88", 1},
      {"vertex_added", [](TGIS_LayerGML& l) { l.GetShape(2)->MakeEditable()->AddPoint({77, 88}); }, "77 88", 1},
      {"line_moved", [](TGIS_LayerGML& l) { l.GetShape(2)->SetPosition({77.5, 88.5}, nullptr, 0); }, "77 88", 1},
      {"value_set_back",
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "label", TGIS_Variant("edited"));
         l.SetField(l.GetShape(2)->MakeEditable(), "label", TGIS_Variant("b"));
       },
       "edited", 0},
      {"value_reverted",
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "label", TGIS_Variant("edited"));
         l.Revert(2);
       },
       "edited", 0},
      {"move_reverted",
       [](TGIS_LayerGML& l) {
         l.GetShape(1)->MakeEditable()->AddPoint({77, 88});
         l.Revert(1);
       },
       "77 88", 0},
      {"field_added",
       [](TGIS_LayerGML& l) {
         l.AddField("extra", gisFieldTypeString, 10, 0);
         l.SetField(l.GetShape(2)->MakeEditable(), "extra", TGIS_Variant("edited"));
       },
       "edited", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_foreign_kinds_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "s.gml").string(), src = (dir / "s.geojson").string();
    std::ofstream(src) << source;
    ASSERT_TRUE(RunQuiet("ogr2ogr -f GML -dsco FORMAT=GML3.2 '" + path + "' '" + src + "'"));
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty());
    std::string edited;
    {
      auto l = OpenGml(path);
      c.edit(*l);
      edited = gpx_test::LayerFacts(*l);
      l->SaveData();
    }
    // (A field added is read again after the fields the document had,
    // the identifier's among them: each feature's values are compared
    // whatever their order, and whatever the case of their names.)
    auto lower = [](std::string t) {
      for (char& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      std::istringstream lines(t);
      std::string out, line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> head, values;
        for (std::string w; words >> w;) (w.find('=') == std::string::npos ? head : values).push_back(w);
        std::sort(values.begin(), values.end());
        for (const auto& w : head) out += w + " ";
        for (const auto& w : values) out += w + " ";
        out += "\n";
      }
      return out;
    };
    EXPECT_EQ(lower(gpx_test::LayerFacts(*OpenGml(path))), lower(edited)) << "the saved document read again";
    const std::string text = exchange_test::ReadText(path);
    const std::vector<std::string> after = gpx_test::OgrFacts(path);
    if (c.changes >= 0) {
      int changed = 0;
      EXPECT_EQ(gpx_test::OtherFactChanges(before, after, c.marker, changed), "") << text;
      EXPECT_EQ(changed, c.changes) << text;
    } else {
      EXPECT_NE(std::find_if(after.begin(), after.end(),
                             [&](const std::string& f) { return f.find(c.marker) != std::string::npos; }),
                after.end())
          << text;
    }
  }
}
