// The GML layer's reading: documents made by OGR (GML 2 and GML 3, with
// and without schema, make_gml_fixtures.py) and the real ones under
// ../shared/geodata/gml against OGR's reading of them; the reader's rules
// on small documents; and hostile documents (entities, DTDs, bad text).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/GisResource.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"

using gml_test::Dump;
using gml_test::Open;
using gml_test::Write;

namespace {

const std::string kShared = std::string(CC_SHARED_DIR) + "/geodata/gml";

// The documents made by OGR, once per run ("" when OGR cannot run).
const std::string& fixtures() {
  static const std::string dir = [] {
    const std::string d = gml_test::Dir() + "/ogr";
    const std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) +
                            "/tests/engine/formats/cadxml/gml/make_gml_fixtures.py' '" + d + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? d : std::string();
  }();
  return dir;
}

}  // namespace

// OGR's own documents read to OGR's dump. Without a schema OGR guesses
// field types from the values while the layer reads texts, so OGR is told
// to read texts too; OGR names the identifier attribute "fid" (GML 2) or
// "gml_id" (GML 3), the layer the element's name joined to the attribute's.
TEST(GmlRead, OgrDocumentsReadAsOgrReadsThem) {
  if (!exchange_test::HaveOgr() || fixtures().empty()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  const struct {
    const char* file;
    bool strings;
    std::map<std::string, std::string> renames;
  } cases[] = {
      {"gml2_xsd.gml", false, {{"things_fid", "fid"}}},
      {"gml2_plain.gml", true, {{"things_fid", "fid"}}},
      {"gml3_xsd.gml", false, {{"things_id", "gml_id"}}},
      {"gml3_plain.gml", true, {{"things_id", "gml_id"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    gml_test::ExpectSameAsOgr(fixtures() + "/" + c.file, c.strings, c.renames);
  }
  // The schema types the fields; without it every field is text.
  auto typed = Open(fixtures() + "/gml2_xsd.gml");
  EXPECT_EQ(typed->FieldInfo(typed->FindField("pop"))->FieldType, gisFieldTypeNumber);
  EXPECT_EQ(typed->FieldInfo(typed->FindField("area"))->FieldType, gisFieldTypeNumber);
  EXPECT_EQ(typed->FieldInfo(typed->FindField("day"))->FieldType, gisFieldTypeDate);
  EXPECT_EQ(typed->FieldInfo(typed->FindField("name"))->FieldType, gisFieldTypeString);
  auto plain = Open(fixtures() + "/gml2_plain.gml");
  EXPECT_EQ(plain->FieldInfo(plain->FindField("pop"))->FieldType, gisFieldTypeString);
}

TEST(GmlRead, SharedSamplesReadAsOgrReadsThem) {
  if (!std::filesystem::exists(kShared)) GTEST_SKIP() << "../shared/geodata/gml is absent";
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  // Copies of the samples: a class file (.gfs) another run of OGR left
  // beside a sample would type OGR's fields.
  const std::string copies = gml_test::Dir() + "/shared";
  std::filesystem::create_directories(copies);
  for (const char* f : {"airports.gml", "polys_2.gml", "polys_2.xsd"})
    gml_test::Write(std::string("shared/") + f, exchange_test::ReadText(kShared + "/" + f));
  // airports.gml names a schema that is not there: texts, as OGR is told.
  gml_test::ExpectSameAsOgr(copies + "/airports.gml", true, {{"airports_fid", "fid"}});
  // polys_2.gml has its schema; one feature has no geometry.
  gml_test::ExpectSameAsOgr(copies + "/polys_2.gml", false, {{"polys_2_fid", "fid"}});
}

namespace {

const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<g:RODADUVO xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\">\n";
const char* const kTail = "</g:RODADUVO>\n";

std::string doc(const std::string& body) { return kHead + body + kTail; }

}  // namespace

// The reader's rules, each on a small document: the dump it gives.
TEST(GmlRead, ReaderRules) {
  const struct {
    const char* name;
    std::string xml;
    std::string xsd;  // written beside when not empty
    std::string dump;
  } cases[] = {
      {"properties_point",
       doc("<gml:featureMember><g:PROPERTIES fid=\"UID.1\"><g:NAME>Town</g:NAME>"
           "<g:GEOMETRY><gml:Point><gml:coordinates>10,20</gml:coordinates></gml:Point></g:GEOMETRY>"
           "</g:PROPERTIES></gml:featureMember>"),
       "",
       "{\"count\": 1, \"fields\": [\"NAME\"], \"features\": [\n"
       "{\"geometry\": \"POINT (10 20)\", \"attributes\": [\"Town\"]}\n]}\n"},
      // Two values of a number field: the second wins; of a text field:
      // joined.
      {"repeated_values",
       doc("<gml:featureMember><g:PROPERTIES><g:POP>5</g:POP><g:POP>7</g:POP><g:NAME>a</g:NAME><g:NAME>b</g:NAME>"
           "<g:GEOMETRY><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></g:GEOMETRY>"
           "</g:PROPERTIES></gml:featureMember>"),
       "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:complexType name=\"T\"><xsd:sequence>"
       "<xsd:element name=\"POP\" type=\"xsd:integer\"/></xsd:sequence></xsd:complexType></xsd:schema>",
       "{\"count\": 1, \"fields\": [\"POP\", \"NAME\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [7, \"ab\"]}\n]}\n"},
      // srsDimension 3 takes triples (their heights kept); without it the same
      // text is pairs.
      {"poslist_3d",
       doc("<gml:featureMember><g:F><g:GEOMETRY><gml:LineString><gml:posList srsDimension=\"3\">1 2 3 4 5 6"
           "</gml:posList></gml:LineString></g:GEOMETRY></g:F></gml:featureMember>"
           "<gml:featureMember><g:F><g:GEOMETRY><gml:LineString><gml:posList>1 2 3 4 5 6"
           "</gml:posList></gml:LineString></g:GEOMETRY></g:F></gml:featureMember>"),
       "",
       "{\"count\": 2, \"fields\": [], \"features\": [\n"
       "{\"geometry\": \"MULTILINESTRING ((1 2 3, 4 5 6))\", \"attributes\": []},\n"
       "{\"geometry\": \"MULTILINESTRING ((1 2, 3 4, 5 6))\", \"attributes\": []}\n]}\n"},
      // srsDimension holds for its element and the elements inside it, not
      // for a sibling: a member or ring without one is read in pairs, at
      // height 0 in a geometry with heights.
      {"srs_dimension_of_a_sibling",
       doc("<gml:featureMember><g:F><g:G><gml:MultiCurve><gml:curveMember><gml:LineString>"
           "<gml:posList srsDimension=\"3\">1 2 3 4 5 6</gml:posList></gml:LineString></gml:curveMember>"
           "<gml:curveMember><gml:LineString><gml:posList>7 8 9 10</gml:posList></gml:LineString>"
           "</gml:curveMember></gml:MultiCurve></g:G></g:F></gml:featureMember>"
           "<gml:featureMember><g:F><g:G><gml:Polygon><gml:exterior><gml:LinearRing>"
           "<gml:posList srsDimension=\"3\">0 0 1 0 4 2 4 4 3 0 0 1</gml:posList></gml:LinearRing></gml:exterior>"
           "<gml:interior><gml:LinearRing><gml:posList>1 1 1 2 2 2 1 1</gml:posList></gml:LinearRing>"
           "</gml:interior></gml:Polygon></g:G></g:F></gml:featureMember>"
           "<gml:featureMember><g:F><g:G><gml:LineString srsDimension=\"3\"><gml:posList>1 2 3 4 5 6"
           "</gml:posList></gml:LineString></g:G></g:F></gml:featureMember>"),
       "",
       "{\"count\": 3, \"fields\": [], \"features\": [\n"
       "{\"geometry\": \"MULTILINESTRING ((1 2 3, 4 5 6), (7 8 0, 9 10 0))\", \"attributes\": []},\n"
       "{\"geometry\": \"POLYGON ((0 0 1, 0 4 2, 4 4 3, 0 0 1), (1 1 0, 1 2 0, 2 2 0, 1 1 0))\", \"attributes\": []},\n"
       "{\"geometry\": \"MULTILINESTRING ((1 2 3, 4 5 6))\", \"attributes\": []}\n]}\n"},
      {"polygon_two_holes",
       doc("<gml:featureMember><g:F><gml:Polygon>"
           "<gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 0,10 10,10 10,0 0,0</gml:coordinates>"
           "</gml:LinearRing></gml:outerBoundaryIs>"
           "<gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>1,1 2,1 2,2 1,1</gml:coordinates>"
           "</gml:LinearRing></gml:innerBoundaryIs>"
           "<gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>5,5 6,5 6,6 5,5</gml:coordinates>"
           "</gml:LinearRing></gml:innerBoundaryIs></gml:Polygon></g:F></gml:featureMember>"),
       "",
       "{\"count\": 1, \"fields\": [], \"features\": [\n"
       "{\"geometry\": \"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (1 1, 2 1, 2 2, 1 1), (5 5, 6 5, 6 6, 5 5))\", "
       "\"attributes\": []}\n]}\n"},
      // Geometry outside any feature member is a shape of its own.
      {"standalone_line",
       doc("<gml:LineString><gml:coordinates>0,0 1,1</gml:coordinates></gml:LineString>"),
       "",
       "{\"count\": 1, \"fields\": [], \"features\": [\n"
       "{\"geometry\": \"MULTILINESTRING ((0 0, 1 1))\", \"attributes\": []}\n]}\n"},
      // Any element named "...Member" opens a feature; values with gml:coord.
      {"member_suffix_and_coord",
       doc("<g:cityMember><g:TOWN>X</g:TOWN><gml:Point><gml:coord><gml:X>3</gml:X><gml:Y>4</gml:Y>"
           "</gml:coord></gml:Point></g:cityMember>"),
       "",
       "{\"count\": 1, \"fields\": [\"TOWN\"], \"features\": [\n"
       "{\"geometry\": \"POINT (3 4)\", \"attributes\": [\"X\"]}\n]}\n"},
      // Attributes of value elements become fields of their own; markup
      // and blanks inside a value are kept as the document holds them.
      {"attributes_and_markup",
       doc("<gml:featureMember><g:F><g:ROAD kind=\"main\">A &amp; B</g:ROAD><g:NOTE> two  words </g:NOTE>"
           "<gml:Point><gml:pos>1 1</gml:pos></gml:Point></g:F></gml:featureMember>"),
       "",
       "{\"count\": 1, \"fields\": [\"ROAD_kind\", \"ROAD\", \"NOTE\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 1)\", \"attributes\": [\"main\", \"A & B\", \" two  words \"]}\n]}\n"},
      // Layout blanks around a geometry property are no value.
      {"indented",
       doc("<gml:featureMember>\n  <g:F>\n    <g:GEOM>\n      <gml:Point>\n        <gml:pos>1 2</gml:pos>\n"
           "      </gml:Point>\n    </g:GEOM>\n    <g:N>v</g:N>\n  </g:F>\n</gml:featureMember>\n"),
       "",
       "{\"count\": 1, \"fields\": [\"N\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"v\"]}\n]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(std::string(c.name) + ".gml", c.xml);
    if (!c.xsd.empty()) Write(std::string(c.name) + ".xsd", c.xsd);
    EXPECT_EQ(Dump(path), c.dump);
  }
}

// A feature member without geometry keeps its own values on a shape
// without geometry, which a walk without window (a dump, a save) returns
// and a window passes over; they never land on the shape read before it.
TEST(GmlRead, FeatureWithoutGeometryKeepsItsValues) {
  const std::string path = Write(
      "no_geometry.gml",
      doc("<gml:featureMember><g:F><g:N>first</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F>"
          "</gml:featureMember>"
          "<gml:featureMember><g:F><g:N>second</g:N><g:M>only here</g:M></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:N>third</g:N><gml:Point><gml:pos>3 4</gml:pos></gml:Point></g:F>"
          "</gml:featureMember>"));
  auto l = Open(path);
  EXPECT_EQ(exchange_dump::Layer(*l),
            "{\"count\": 3, \"fields\": [\"N\", \"M\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"first\", null]},\n"
            "{\"geometry\": null, \"attributes\": [\"second\", \"only here\"]},\n"
            "{\"geometry\": \"POINT (3 4)\", \"attributes\": [\"third\", null]}\n]}\n");
  TGIS_Shape* second = l->GetShape(2);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->getIsEmpty());
  EXPECT_EQ(l->GetFieldEx(second, "N").AsString(), "second");
  EXPECT_EQ(l->GetFieldEx(second, "M").AsString(), "only here");
  // A window meets no shape without geometry.
  int32_t inWindow = 0;
  for (l->MoveFirst({0, 0, 10, 10}); !l->Eof(); l->MoveNext()) ++inWindow;
  EXPECT_EQ(inWindow, 2);
}

// The schema: the one the document's location names in its folder, else
// the one beside the document; read with or without a viewer alike.
TEST(GmlRead, SchemaLocation) {
  const std::string integer =
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:complexType name=\"T\"><xs:sequence>"
      "<xs:element name=\"POP\" type=\"xs:integer\"/></xs:sequence></xs:complexType></xs:schema>";
  const std::string body =
      "<gml:featureMember><g:F><g:POP>12</g:POP><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F>"
      "</gml:featureMember>";
  auto withLocation = [&](const std::string& location) {
    return std::string("<?xml version=\"1.0\"?>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" "
                       "xmlns:g=\"http://www.rodaduvo.com/gml\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"") +
           location + "\">" + body + "</g:C>";
  };
  Write("named_elsewhere.xsd", integer);
  const std::string named = Write("named.gml", withLocation("http://www.rodaduvo.com/gml named_elsewhere.xsd"));
  auto a = Open(named);
  EXPECT_EQ(dynamic_cast<TGIS_LayerGML&>(*a).getSchemaLocation(), "http://www.rodaduvo.com/gml named_elsewhere.xsd");
  EXPECT_EQ(a->FieldInfo(a->FindField("POP"))->FieldType, gisFieldTypeNumber);
  // A location naming a missing schema falls back to the one beside.
  Write("fallback.xsd", integer);
  const std::string fallback = Write("fallback.gml", withLocation("x missing.xsd"));
  auto b = Open(fallback);
  EXPECT_EQ(b->FieldInfo(b->FindField("POP"))->FieldType, gisFieldTypeNumber);
  // A location outside the folder is not followed.
  const std::string outside = Write("outside.gml", withLocation("x ../named_elsewhere.xsd"));
  auto c = Open(outside);
  EXPECT_EQ(c->FieldInfo(c->FindField("POP"))->FieldType, gisFieldTypeString);
}

// Nothing outside the document is read: neither an external DTD nor an
// external entity; an entity bomb fails at once with the parser's error.
TEST(GmlRead, HostileDocuments) {
  Write("secret.txt", "TOPSECRET");
  const std::string external = Write(
      "external.gml",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE g:C SYSTEM \"secret.dtd\" [\n<!ENTITY s SYSTEM \"secret.txt\">\n]>\n"
      "<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\">"
      "<gml:featureMember><g:F><g:N>[&s;]</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F>"
      "</gml:featureMember></g:C>");
  Write("secret.dtd", "<!ENTITY leak \"LEAKED\">");
  std::string dump;
  try {
    dump = Dump(external);
  } catch (const EGIS_Exception&) {
    // Refusing the document is as good as not reading the entity.
  }
  EXPECT_EQ(dump.find("TOPSECRET"), std::string::npos) << dump;

  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE g:C [\n<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">\n";
  for (int i = 1; i < 12; ++i)
    bomb += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
      std::string r;
      for (int k = 0; k < 10; ++k) r += "&a" + std::to_string(i - 1) + ";";
      return r;
    }() + "\">\n";
  bomb += "]>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\">"
          "<gml:featureMember><g:F><g:N>&a11;</g:N></g:F></gml:featureMember></g:C>";
  const std::string bombPath = Write("bomb.gml", bomb);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string error = exchange_test::ErrorOf([&] { Dump(bombPath); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(error.find("bomb.gml"), std::string::npos) << error;
  EXPECT_LT(seconds, 2.0);
}

// Bad documents raise the structure error naming the file (and the
// parser's line), and so does a missing document.
TEST(GmlRead, BadDocuments) {
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"not_closed.gml", doc("<gml:featureMember><g:F>")},
      {"bad_number.gml", doc("<gml:LineString><gml:coordinates>0,0 1,x</gml:coordinates></gml:LineString>")},
      {"short_triple.gml",
       doc("<gml:LineString><gml:posList srsDimension=\"3\">1 2 3 4 5</gml:posList></gml:LineString>")},
      {"unbound_prefix.gml", doc("<gml:featureMember><g:F><g:N q:nil=\"true\"/></g:F></gml:featureMember>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.xml);
    const std::string error = exchange_test::ErrorOf([&] { Dump(path); });
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
  }
  // A missing document is reported by name, as by every format.
  const std::string gone = gml_test::Dir() + "/nothing_here.gml";
  std::string error;
  try {
    Open(gone);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(gone), std::string::npos) << error;
}

// The member event fires at the end of every element named in the list,
// with the values gathered so far for the feature.
TEST(GmlRead, MemberEvent) {
  const std::string path = Write(
      "member_event.gml",
      doc("<gml:featureMember><g:F><g:N>one</g:N><g:M>x</g:M><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F>"
          "</gml:featureMember><gml:featureMember><g:F><g:N>two</g:N></g:F></gml:featureMember>"));
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* gml = dynamic_cast<TGIS_LayerGML*>(l.get());
  ASSERT_NE(gml, nullptr);
  std::vector<std::string> seen;
  gml->AddingMemberNames = {"N"};
  gml->OnAfterAddingMember = [&](TObject*, const std::string& member,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string s = member + ":";
    for (const auto& [n, v] : pairs) s += " " + n + "=" + v;
    seen.push_back(s);
  };
  gml->Open();
  EXPECT_EQ(seen, (std::vector<std::string>{"N: N=one", "N: N=two"}));
}

// Geometries the reader builds beyond plain coordinates: the members of a
// multi-geometry (each with the feature's values), arcs through three
// points (the way that passes the middle one), a circle by centre and radius, and an empty geometry element.
TEST(GmlRead, CurvesAndCollections) {
  const std::string path = Write(
      "curves.gml",
      doc("<gml:featureMember><g:F><g:N>multi</g:N><gml:MultiGeometry>"
          "<gml:geometryMember><gml:Point><gml:coordinates>1,1</gml:coordinates></gml:Point></gml:geometryMember>"
          "<gml:geometryMember><gml:LineString><gml:coordinates>0,0 5,5</gml:coordinates></gml:LineString>"
          "</gml:geometryMember></gml:MultiGeometry></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:N>arc</g:N><gml:Curve><gml:segments><gml:Arc>"
          "<gml:posList>1 0 0 1 -1 0</gml:posList></gml:Arc></gml:segments></gml:Curve></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:N>arc</g:N><gml:Curve><gml:segments><gml:Arc>"
          "<gml:posList>-1 0 0 1 1 0</gml:posList></gml:Arc></gml:segments></gml:Curve></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:N>circle</g:N><gml:Curve><gml:segments><gml:CircleByCenterPoint>"
          "<gml:pos>10 10</gml:pos><gml:radius>2</gml:radius></gml:CircleByCenterPoint></gml:segments></gml:Curve>"
          "</g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:N>empty</g:N><gml:Point/></g:F></gml:featureMember>"));
  auto l = Open(path);
  std::vector<std::string> names;
  std::vector<TGIS_Shape*> shapes;
  for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext()) {
    names.push_back(l->GetFieldEx(l->Shape(), "N").AsString());
    shapes.push_back(l->Shape());
  }
  ASSERT_EQ(names, (std::vector<std::string>{"multi", "multi", "arc", "arc", "circle", "empty"}));
  EXPECT_EQ(shapes[0]->getShapeType(), gisShapeTypePoint);
  EXPECT_EQ(shapes[1]->getShapeType(), gisShapeTypeArc);
  // The arcs run from their first point over (0 1) to their last, either
  // way round: every vertex on the unit circle, none below the axis.
  for (int32_t k : {2, 3}) {
    const int32_t n = shapes[k]->GetPartSize(0);
    ASSERT_GT(n, 3);
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point p = shapes[k]->GetPoint(0, i);
      EXPECT_NEAR(std::hypot(p.X, p.Y), 1, 1e-9);
      EXPECT_GE(p.Y, -1e-9);
    }
    EXPECT_NEAR(shapes[k]->GetPoint(0, 0).X, k == 2 ? 1 : -1, 1e-9);
    EXPECT_NEAR(shapes[k]->GetPoint(0, n - 1).X, k == 2 ? -1 : 1, 1e-9);
  }
  // The circle: radius 2 around (10 10).
  ASSERT_GT(shapes[4]->GetPartSize(0), 3);
  for (int32_t i = 0; i < shapes[4]->GetPartSize(0); ++i) {
    const TGIS_Point p = shapes[4]->GetPoint(0, i);
    EXPECT_NEAR(std::hypot(p.X - 10, p.Y - 10), 2, 1e-9);
  }
  EXPECT_TRUE(shapes[5]->getIsEmpty());
}

// Coordinates are read as the engine's number reading reads them, to the
// last bit, whichever way the reader takes (short numbers, long ones,
// large and small powers, the edges of exact integers); texts that are no
// number fail the open; tab, line feed and a carriage return (dropped) in
// the character data, and numbers split across many text pieces.
TEST(GmlRead, CoordinateNumbers) {
  const std::vector<std::string> numbers = {
      "0", "-0", "+1.5", "123.456789", ".5", "5.", "0.1", "-0.30000000000000004", "9007199254740992",
      "9007199254740993", "18014398509481985", "12345678901234567890", "1234567890.123456789",
      "1234567890.1234567891", "1e22", "1e23", "7E+3", "-7.25e-3", "1.5e-22", "1.5e-23", "123456.789e-20",
      "4.9e-324", "1e-400", "2.2250738585072014e-308",
      "0000000000000000000000001.5", "3.14159265358979323846264338327950288", "0.000001", "99999999999999999999e-5",
      // Past 19 digits an integer of 64 bits wraps (2^64 is 0 again): such
      // numbers are read whole, never from the wrapped digits.
      "18446744073709551616", "18446744073709551617.25", "-36893488147419103232.5", "1.8446744073709551616",
      // Runs of digits about eight long, on both sides of the point.
      "1234567", "12345678", "123456789", "1234567812345678", "12345678123456789", "1234567.7654321",
      "12345678.87654321", "123456789.987654321", "0.12345678", "0.123456789", "9999999999999999999",
      "99999999.99999999999", "18446744073709551615", "00000000000000000009.5"};
  // Each number twice: before a blank and at the very end of the text.
  std::string body;
  for (const std::string& n : numbers)
    body += "<gml:featureMember><g:F><gml:Point><gml:pos>" + n + " " + n +
            "</gml:pos></gml:Point></g:F></gml:featureMember>";
  auto l = Open(Write("numbers.gml", doc(body)));
  size_t k = 0;
  for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext(), ++k) {
    ASSERT_LT(k, numbers.size());
    SCOPED_TRACE(numbers[k]);
    double want = 0;
    ASSERT_TRUE(GisTryStrToFloat(numbers[k], '.', want));
    const TGIS_Point got = l->Shape()->GetPoint(0, 0);
    EXPECT_EQ(std::memcmp(&got.X, &want, sizeof want), 0) << got.X << " " << want;
    EXPECT_EQ(std::memcmp(&got.Y, &want, sizeof want), 0) << got.Y << " " << want;
  }
  EXPECT_EQ(k, numbers.size());

  // Characters next to the digits ('/' and ':'), and bytes past ASCII,
  // end no number.
  for (const std::string bad : {"1e400", "1.2.3", "e5", "1e", "--1", "0x10", "inf", "nan", "1e+", ".", "1/2",
                                "12345678:9", "123456789/", "1234567\xC3\xA9", "0.12345678\xC2\xB5"}) {
    SCOPED_TRACE(bad);
    const std::string path = Write("bad_coordinate.gml", doc("<gml:LineString><gml:coordinates>0,0 " + bad +
                                                             ",1</gml:coordinates></gml:LineString>"));
    const std::string error = exchange_test::ErrorOf([&] { Dump(path); });
    EXPECT_NE(error.find("bad_coordinate.gml"), std::string::npos) << error;
  }

  // Separators of every kind; a carriage return is dropped, not a blank.
  std::string many = "<gml:LineString><gml:coordinates>";
  for (int i = 0; i < 3000; ++i) many += std::to_string(i) + ".25,&#9;" + std::to_string(-i) + "\n";
  many += "</gml:coordinates></gml:LineString>";
  const struct {
    const char* name;
    std::string body;
    std::string geometry;
  } texts[] = {
      {"tabs", "<gml:LineString><gml:coordinates>\t1,2\t3,4\n5,6\n</gml:coordinates></gml:LineString>",
       "MULTILINESTRING ((1 2, 3 4, 5 6))"},
      {"carriage_return", "<gml:LineString><gml:coordinates>1&#13;5,2 3,4&#13;</gml:coordinates></gml:LineString>",
       "MULTILINESTRING ((15 2, 3 4))"},
      {"entity_pieces", "<gml:LineString><gml:coordinates>1&#46;5,2 3,&#52;</gml:coordinates></gml:LineString>",
       "MULTILINESTRING ((1.5 2, 3 4))"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    const std::string dump = Dump(Write(std::string(t.name) + ".gml", doc(t.body)));
    EXPECT_NE(dump.find(t.geometry), std::string::npos) << dump;
  }
  auto m = Open(Write("many.gml", doc(many)));
  m->MoveFirst(GisWholeWorld());
  ASSERT_FALSE(m->Eof());
  ASSERT_EQ(m->Shape()->GetPartSize(0), 3000);
  for (int32_t i = 0; i < 3000; i += 999) {
    EXPECT_EQ(m->Shape()->GetPoint(0, i).X, i + 0.25);
    EXPECT_EQ(m->Shape()->GetPoint(0, i).Y, -i);
  }
}

// The layer's extent after the open is that of the shapes read with
// geometry: a shape cut short by the next geometry, shapes outside any
// feature and the last shape of the document count; empty geometry and
// features without any do not.
TEST(GmlRead, ExtentOfTheShapesRead) {
  const struct {
    const char* name;
    std::string body;
    TGIS_Extent extent;
  } cases[] = {
      {"extent_mixed",
       "<gml:featureMember><g:F><g:N>a</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F></gml:featureMember>"
       "<gml:featureMember><g:F><g:N>no geometry</g:N></g:F></gml:featureMember>"
       "<gml:featureMember><g:F><gml:Point/></g:F></gml:featureMember>"
       "<gml:featureMember><g:F><gml:LineString><gml:coordinates>-5,0 3,4</gml:coordinates></gml:LineString>"
       "<gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 0,10 10,10 10,0 0,0"
       "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></g:F></gml:featureMember>"
       "<gml:LineString><gml:coordinates>20,-3 21,0</gml:coordinates></gml:LineString>",
       {-5, -3, 21, 10}},
      // The document ends inside a geometry of the last feature.
      {"extent_last_open",
       "<gml:featureMember><g:F><gml:Point><gml:pos>7 8</gml:pos></gml:Point></g:F></gml:featureMember>"
       "<gml:featureMember><g:F><gml:LineString><gml:coordinates>-1,-2 30,40</gml:coordinates>"
       "</gml:LineString><gml:Point><gml:pos>0 50</gml:pos></gml:Point></g:F></gml:featureMember>",
       {-1, -2, 30, 50}},
      {"extent_single_point",
       "<gml:featureMember><g:F><gml:Point><gml:pos>3 4</gml:pos></gml:Point></g:F></gml:featureMember>",
       {3, 4, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(Write(std::string(c.name) + ".gml", doc(c.body)));
    const TGIS_Extent e = l->getExtent();
    EXPECT_EQ(e.XMin, c.extent.XMin);
    EXPECT_EQ(e.YMin, c.extent.YMin);
    EXPECT_EQ(e.XMax, c.extent.XMax);
    EXPECT_EQ(e.YMax, c.extent.YMax);
  }
  // Values without any geometry: the layer has no extent.
  auto none = Open(Write("extent_none.gml", doc("<gml:featureMember><g:F><g:N>v</g:N></g:F></gml:featureMember>")));
  EXPECT_TRUE(GisIsNoWorld(none->getExtent()));
}

// Documents of at least this many bytes are parsed on a thread of their own.
extern int64_t GisGmlParseAheadBytes;

namespace {

struct AheadCase {
  const char* name;
  std::string xml;
  bool fails;
};

// c's document read on the reading thread and parsed ahead: the same dump
// (dumpOf) and the same error, an error exactly when c fails; the dump and
// error read on the reading thread.
std::pair<std::string, std::string> ExpectParsedAheadAlike(
    const AheadCase& c, const std::function<std::string(const std::string&)>& dumpOf) {
  const std::string path = Write(std::string(c.name) + ".gml", c.xml);
  const int64_t kept = GisGmlParseAheadBytes;
  auto read = [&](int64_t aheadFrom) {
    GisGmlParseAheadBytes = aheadFrom;
    std::string dump;
    const std::string error = exchange_test::ErrorOf([&] { dump = dumpOf(path); });
    return std::make_pair(dump, error);
  };
  const auto alone = read(INT64_MAX);
  const auto ahead = read(0);
  GisGmlParseAheadBytes = kept;
  EXPECT_EQ(ahead.first, alone.first);
  EXPECT_EQ(ahead.second, alone.second);
  EXPECT_EQ(alone.second.empty(), !c.fails) << alone.second;
  return alone;
}

}  // namespace

// A document parsed on a thread of its own, ahead of the reading, reads as
// one parsed on the reading thread: the same shapes, values, fields and
// extent; and a bad coordinate (found by the reader) or a document cut
// short (found by the parse), early or late in a document of many blocks
// of events, gives the same error.
TEST(GmlRead, ParsedAheadReadsAlike) {
  // Every kind of feature, many times over, with names and texts of every
  // sort: the events of many blocks.
  std::string body;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        body += "<gml:featureMember><g:F fid=\"F." + n + "\"><g:N>p" + n + " &amp; <![CDATA[<x>]]></g:N><g:B> </g:B>" +
                "<gml:Point><gml:coordinates>" + n + ".5," + n + "</gml:coordinates></gml:Point></g:F>" +
                "</gml:featureMember>\n";
        break;
      case 1:
        body += "<gml:featureMember><g:R><g:N>r\xC3\xA9</g:N><g:N>" + n + "</g:N><gml:LineString>" +
                "<gml:posList srsDimension=\"3\">0 0 1 " + n + " 1 2</gml:posList></gml:LineString></g:R>" +
                "</gml:featureMember>\n";
        break;
      case 2:
        body += "<gml:featureMember><g:F><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>"
                "0,0 0,10 10,10 10,0 0,0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
                "<gml:innerBoundaryIs><gml:LinearRing><gml:coord><gml:X>1</gml:X><gml:Y>1</gml:Y></gml:coord>"
                "<gml:coord><gml:X>2</gml:X><gml:Y>" + n + "</gml:Y></gml:coord><gml:coord><gml:X>1</gml:X>"
                "<gml:Y>1</gml:Y></gml:coord></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon>"
                "<g:AREA>" + n + ".25</g:AREA></g:F></gml:featureMember>\n";
        break;
      case 3:
        body += "<g:townMember><g:F><g:NOTE>" + std::string(size_t(i % 300), 'w') + "</g:NOTE><gml:MultiPoint>"
                "<gml:pointMember><gml:Point><gml:pos>" + n + " 1</gml:pos></gml:Point></gml:pointMember>"
                "<gml:pointMember><gml:Point><gml:pos>2 " + n + "</gml:pos></gml:Point></gml:pointMember>"
                "</gml:MultiPoint></g:F></g:townMember>\n";
        break;
      default:
        body += "<gml:LineString><gml:coordinates>-" + n + ",0 3,4</gml:coordinates></gml:LineString>\n"
                "<gml:featureMember><g:F><g:N>no geometry " + n + "</g:N></g:F></gml:featureMember>\n";
    }
  }
  // One text longer than a block.
  body += "<gml:featureMember><g:F><g:NOTE>" + std::string(300000, 'l') +
          "</g:NOTE><gml:Point><gml:pos>9 9</gml:pos></gml:Point></g:F></gml:featureMember>\n";
  const std::string bad =
      "<gml:featureMember><g:F><gml:LineString><gml:coordinates>0,0 1,x</gml:coordinates></gml:LineString>"
      "</g:F></gml:featureMember>\n";
  const AheadCase cases[] = {
      {"ahead_whole", doc(body), false},
      {"ahead_bad_early", doc(bad + body), true},
      {"ahead_bad_late", doc(body + bad), true},
      {"ahead_cut", kHead + body + "<gml:featureMember><g:F><g:N>open", true},
      {"ahead_small", doc("<gml:featureMember><g:F><g:N>v</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F>"
                          "</gml:featureMember>"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto alone = ExpectParsedAheadAlike(c, [](const std::string& path) {
      auto l = Open(path);
      const TGIS_Extent e = l->getExtent();
      char extent[160];
      std::snprintf(extent, sizeof extent, "extent %.17g %.17g %.17g %.17g\n", e.XMin, e.YMin, e.XMax, e.YMax);
      return exchange_dump::Layer(*l) + extent;
    });
    EXPECT_EQ(alone.first.empty(), c.fails);
  }
}

// A coordinate the reader refuses (not a number; a last position short of
// its dimension) is reported with the line it is on, whether the document
// is parsed on the reading thread or ahead.
TEST(GmlRead, CoordinateErrorsGiveTheirLine) {
  const std::string point =
      "<gml:featureMember><g:F><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></g:F>"
      "</gml:featureMember>\n";
  const struct {
    const char* name;
    std::string bad;
    const char* reason;
  } cases[] = {
      {"line_bad_coordinate",
       "<gml:featureMember><g:F><gml:LineString><gml:coordinates>0,0 1,x</gml:coordinates></gml:LineString></g:F>"
       "</gml:featureMember>\n",
       "; bad coordinate"},
      {"line_incomplete",
       "<gml:featureMember><g:F><gml:LineString><gml:posList srsDimension=\"3\">0 0 1 2 2</gml:posList>"
       "</gml:LineString></g:F></gml:featureMember>\n",
       "; incomplete coordinates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // (The head is two lines: the bad feature is on line 6.)
    const AheadCase one{c.name, doc(point + point + point + c.bad + point), true};
    const auto alone = ExpectParsedAheadAlike(one, [](const std::string& path) {
      auto l = Open(path);
      return exchange_dump::Layer(*l);
    });
    EXPECT_NE(alone.second.find(c.reason), std::string::npos) << alone.second;
    EXPECT_NE(alone.second.find("line 6;"), std::string::npos) << alone.second;
  }
}

// The edges of the parse ahead, each read once on the reading thread and
// once through the second thread: failures at the very start and the very
// end of the document, names and attribute values longer than a block of
// events, the same local names in other namespaces, a default namespace,
// attributes of their own namespace, texts of entities and CDATA met at
// the edges of blocks, and refused entities.
TEST(GmlRead, ParsedAheadEdgesReadAlike) {
  std::string body;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    body += "<gml:featureMember><g:F g:kind=\"k" + n + "\" h:kind=\"h&lt;" + n + "\"><g:N>a&#x41;" + n +
            "<![CDATA[&]]>&amp;</g:N><h:N xmlns:h=\"http://other/" + std::to_string(i % 3) + "\">" + n +
            "</h:N><N xmlns=\"http://plain\">d" + n + "</N><gml:Point><gml:pos>" + n + " 2</gml:pos></gml:Point>"
            "</g:F></gml:featureMember>\n";
    // "member" is a feature in the WFS namespace only, whatever the prefix;
    // its namesake in another namespace at the same depth just before it
    // is not (nor does it make the WFS one less of a feature).
    body += "<w:member xmlns:w=\"http://other/w\"><g:F><gml:Point><gml:pos>4 " + n +
            "</gml:pos></gml:Point></g:F></w:member>\n";
    body += "<w:member xmlns:w=\"http://www.opengis.net/wfs/2.0\"><g:F><w:member xmlns:w=\"http://other/w\">m" + n +
            "</w:member><gml:Point><gml:pos>3 " + n + "</gml:pos></gml:Point></g:F></w:member>\n";
  }
  const std::string longName(70000, 'n');
  const std::string longValue(200000, 'v');
  const std::string big =
      "<gml:featureMember><g:F g:" + longName + "=\"" + longValue + "\"><g:" + longName + ">x</g:" + longName +
      "><g:M>" + longValue + "</g:M><gml:Point><gml:pos>7 7</gml:pos></gml:Point></g:F></gml:featureMember>\n";
  const std::string head = std::string(kHead).insert(std::string(kHead).find('>', 40),
                                                     " xmlns:h=\"http://other/h\"");
  auto docH = [&](const std::string& b) { return head + b + kTail; };
  const std::string entityHead =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE g:C [\n<!ENTITY e \"ent\">\n]>\n"
      "<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\" xmlns:h=\"http://other/h\">";
  const AheadCase cases[] = {
      {"edge_whole", docH(body + big + body), false},
      {"edge_bad_start", head + "<<" + body + kTail, true},
      {"edge_bad_first_tag", head + "<gml:featureMember></g:F>" + body + kTail, true},
      {"edge_junk_after_root", docH(body) + "<g:after/>", true},
      {"edge_no_root_end", head + body, true},
      {"edge_undefined_entity", docH(body + "<gml:featureMember><g:F><g:N>&nothing;</g:N></g:F></gml:featureMember>"),
       true},
      {"edge_declared_entity",
       entityHead + body + "<gml:featureMember><g:F><g:N>&e;</g:N></g:F></gml:featureMember></g:C>", false},
      {"edge_only_root", docH(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectParsedAheadAlike(c, [](const std::string& path) { return Dump(path); });
  }
}

// A failure of the reading side (here the member event) while the parse
// is far ahead and waits on its full queue: the failure reaches the caller
// as it is, the parse stops and the layer can be opened again.
TEST(GmlRead, ParsedAheadStopsWhenTheReaderFails) {
  std::string body;
  for (int i = 0; i < 20000; ++i)
    body += "<gml:featureMember><g:F><g:N>" + std::to_string(i) +
            "</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point></g:F></gml:featureMember>\n";
  const std::string path = Write("ahead_reader_fails.gml", doc(body));
  const int64_t kept = GisGmlParseAheadBytes;
  GisGmlParseAheadBytes = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    GisRegisterLayerFormats();
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
    auto* gml = dynamic_cast<TGIS_LayerGML*>(l.get());
    ASSERT_NE(gml, nullptr);
    int members = 0;
    gml->AddingMemberNames = {"N"};
    gml->OnAfterAddingMember = [&](TObject*, const std::string&,
                                   const std::vector<std::pair<std::string, std::string>>&) {
      // Long enough for the parse to fill every block it may keep waiting.
      if (++members == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 300 : 0));
        throw std::runtime_error("stopped by the member event");
      }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    try {
      gml->Open();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "stopped by the member event");
    EXPECT_EQ(members, 3);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  }
  GisGmlParseAheadBytes = kept;
  EXPECT_NE(Dump(path).find("19999"), std::string::npos);
}

// A feature whose geometry is a multigeometry: every shape made of one of
// its members carries all of the feature's values, those before the
// geometry and those after it (as writers that put the geometry first
// write them), a field that only the values after it name included; the
// values never reach the shapes of the features around it. The same with
// the document parsed ahead.
TEST(GmlRead, MultiGeometryMembersCarryEveryValue) {
  const std::string xml =
      doc("<gml:featureMember><g:F><g:A>before</g:A><gml:MultiGeometry>"
          "<gml:geometryMember><gml:Point><gml:pos>1 1</gml:pos></gml:Point></gml:geometryMember>"
          "<gml:geometryMember><gml:LineString><gml:posList>0 0 5 5</gml:posList></gml:LineString>"
          "</gml:geometryMember></gml:MultiGeometry><g:B>after</g:B><g:A>, again</g:A></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:geom><gml:MultiGeometry><gml:geometryMember><gml:Polygon><gml:exterior>"
          "<gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"
          "</gml:geometryMember><gml:geometryMember><gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>7 8"
          "</gml:pos></gml:Point></gml:pointMember></gml:MultiPoint></gml:geometryMember></gml:MultiGeometry>"
          "</g:geom><g:C>only after</g:C></g:F></gml:featureMember>"
          "<gml:featureMember><g:F><g:A>plain</g:A><gml:Point><gml:pos>2 3</gml:pos></gml:Point></g:F>"
          "</gml:featureMember>");
  EXPECT_EQ(Dump(Write("multi_values.gml", xml)),
            "{\"count\": 5, \"fields\": [\"A\", \"B\", \"C\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 1)\", \"attributes\": [\"before, again\", \"after\", null]},\n"
            "{\"geometry\": \"MULTILINESTRING ((0 0, 5 5))\", \"attributes\": [\"before, again\", \"after\", null]},\n"
            "{\"geometry\": \"POLYGON ((0 0, 1 0, 1 1, 0 0))\", \"attributes\": [null, null, \"only after\"]},\n"
            "{\"geometry\": \"MULTIPOINT (7 8)\", \"attributes\": [null, null, \"only after\"]},\n"
            "{\"geometry\": \"POINT (2 3)\", \"attributes\": [\"plain\", null, null]}\n]}\n");
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    body += "<gml:featureMember><g:F><g:A>a" + n + "</g:A><gml:MultiGeometry><gml:geometryMember><gml:Point>"
            "<gml:pos>" + n + " 1</gml:pos></gml:Point></gml:geometryMember><gml:geometryMember><gml:LineString>"
            "<gml:posList>0 0 " + n + " 5</gml:posList></gml:LineString></gml:geometryMember></gml:MultiGeometry>"
            "<g:B>b" + n + "</g:B></g:F></gml:featureMember>\n";
  }
  ExpectParsedAheadAlike({"multi_values_ahead", doc(body), false}, [](const std::string& path) {
    const std::string dump = Dump(path);
    EXPECT_NE(dump.find("{\"geometry\": \"MULTILINESTRING ((0 0, 1999 5))\", \"attributes\": [\"a1999\", \"b1999\"]}"),
              std::string::npos);
    return dump;
  });
}

// Curve polygons: a curve standing alone for a ring (an arc string, a
// circle, a composite of a line and an arc) is that ring of the polygon,
// stroked as the same curve given as the member of a ring is: one shape
// per feature with its values, read as the document that wraps each such
// curve in a ring reads.
TEST(GmlRead, CurveStandingForARing) {
  const struct {
    const char* name;
    std::string geometry;  // with "{" and "}" around each curve standing for a ring
    int32_t parts;
    int32_t curvePart;  // the part the curve makes
  } cases[] = {
      {"arc_string_exterior",
       "<gml:Polygon><gml:exterior>{<gml:Curve><gml:segments><gml:ArcString><gml:posList>0 0 1 1 2 0 1 -1 0 0"
       "</gml:posList></gml:ArcString></gml:segments></gml:Curve>}</gml:exterior></gml:Polygon>",
       1, 0},
      {"arc_string_interior",
       "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 10 0 10 10 0 10 0 0</gml:posList></gml:LinearRing>"
       "</gml:exterior><gml:interior>{<gml:Curve><gml:segments><gml:ArcString><gml:posList>2 2 3 3 4 2 3 1 2 2"
       "</gml:posList></gml:ArcString></gml:segments></gml:Curve>}</gml:interior></gml:Polygon>",
       2, 1},
      {"composite_exterior",
       "<gml:Polygon><gml:exterior>{<gml:CompositeCurve><gml:curveMember><gml:LineString><gml:posList>0 0 1 0"
       "</gml:posList></gml:LineString></gml:curveMember><gml:curveMember><gml:Curve><gml:segments><gml:ArcString>"
       "<gml:posList>1 0 2 1 0 0</gml:posList></gml:ArcString></gml:segments></gml:Curve></gml:curveMember>"
       "</gml:CompositeCurve>}</gml:exterior></gml:Polygon>",
       1, 0},
      {"circle_in_surfaces",
       "<gml:MultiSurface><gml:surfaceMember><gml:Polygon><gml:exterior>{<gml:Curve><gml:segments><gml:Circle>"
       "<gml:posList>0 0 1 1 2 0</gml:posList></gml:Circle></gml:segments></gml:Curve>}</gml:exterior></gml:Polygon>"
       "</gml:surfaceMember><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>"
       "5 5 6 5 6 6 5 5</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember>"
       "</gml:MultiSurface>",
       2, 0},
  };
  auto spelled = [](std::string g, bool wrapped) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{", "<gml:Ring><gml:curveMember>"},
                                   std::pair<std::string, std::string>{"}", "</gml:curveMember></gml:Ring>"}})
      for (size_t at = g.find(from); at != std::string::npos; at = g.find(from, at))
        g.replace(at, 1, wrapped ? to : ""), at += wrapped ? to.size() : 0;
    return g;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = [&](bool wrapped) {
      return doc("<gml:featureMember><g:F><g:A>first</g:A><g:geom>" + spelled(c.geometry, wrapped) +
                 "</g:geom><g:B>1</g:B></g:F></gml:featureMember>"
                 "<gml:featureMember><g:F><g:geom>" + spelled(c.geometry, wrapped) +
                 "</g:geom><g:B>2</g:B></g:F></gml:featureMember>");
    };
    const std::string path = Write(std::string(c.name) + ".gml", body(false));
    auto l = Open(path);
    std::vector<TGIS_Shape*> shapes;
    for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext()) shapes.push_back(l->Shape());
    EXPECT_EQ(shapes.size(), 2u);
    for (size_t k = 0; k < shapes.size(); ++k) {
      EXPECT_EQ(shapes[k]->getShapeType(), gisShapeTypePolygon);
      EXPECT_EQ(shapes[k]->GetNumParts(), c.parts);
      if (k == 0) {
        EXPECT_EQ(l->GetFieldEx(shapes[k], "A").AsString(), "first");
      }
      EXPECT_EQ(l->GetFieldEx(shapes[k], "B").AsString(), std::to_string(k + 1));
      // The stroked ring: many vertices, not its control points alone.
      EXPECT_GT(shapes[k]->GetPartSize(c.curvePart), 20);
    }
    const std::string dump = exchange_dump::Layer(*l);
    EXPECT_NE(dump.find("\"attributes\": [null, \"2\"]}"), std::string::npos) << dump;
    EXPECT_EQ(dump, Dump(Write(std::string(c.name) + "_ring.gml", body(true))));
    // The same with the document parsed ahead.
    ExpectParsedAheadAlike({c.name, body(false), false}, [](const std::string& p) { return Dump(p); });
  }
}

namespace {

// A document ogr2ogr writes from a CSV of WKT geometries with a name each
// (options: its layer creation and dataset options); "" when it cannot run.
std::string ogrDocument(const std::string& name, const std::vector<std::string>& wkts, const std::string& options) {
  const std::string csv = gml_test::Dir() + "/" + name + ".csv", path = gml_test::Dir() + "/" + name + ".gml";
  std::string text = "name,WKT\n";
  for (size_t i = 0; i < wkts.size(); ++i) text += "n" + std::to_string(i + 1) + ",\"" + wkts[i] + "\"\n";
  Write(name + ".csv", text);
  std::filesystem::remove(path);
  const std::string cmd = "ogr2ogr -f GML " + options + " '" + path + "' '" + csv + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// One line per shape of the layer at path: its geometry and its values by
// field name ("name=value" in field order), 3-D points with their heights.
std::vector<std::string> records(const std::string& path) {
  auto l = Open(path);
  std::vector<std::string> out;
  for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext()) {
    TGIS_Shape* s = l->Shape();
    std::string row = gml_test::Unquoted(exchange_dump::Geometry(s)) + " |";
    for (const TGIS_FieldInfo& f : l->getFields())
      if (!f.Deleted) row += " " + f.Name + "=" + exchange_dump::Value(l->GetFieldEx(s, f.Name));
    out.push_back(row);
  }
  return out;
}

}  // namespace

// Collections inside collections: every member, the ones after an inner
// collection too, is finished at its own end and carries every value of
// its feature, those written before the geometry and those after it.
TEST(GmlRead, NestedCollectionsKeepEveryValue) {
  auto member = [](const std::string& g) { return "<gml:geometryMember>" + g + "</gml:geometryMember>"; };
  auto multi = [&](const std::string& members) { return "<gml:MultiGeometry>" + members + "</gml:MultiGeometry>"; };
  const std::string p1 = "<gml:Point><gml:pos>1 2</gml:pos></gml:Point>",
                    p2 = "<gml:Point><gml:pos>3 4</gml:pos></gml:Point>",
                    line = "<gml:LineString><gml:posList>10 20 11 22</gml:posList></gml:LineString>",
                    poly = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 3 0 3 1 0 0"
                           "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  const std::string P1 = "\"POINT (1 2)\"", P2 = "\"POINT (3 4)\"", L = "\"MULTILINESTRING ((10 20, 11 22))\"",
                    Y = "\"POLYGON ((0 0, 3 0, 3 1, 0 0))\"";
  const struct {
    const char* name;
    std::string geometry;
    std::vector<std::string> shapes;  // the geometry of each record, in order
  } cases[] = {
      {"inner_first", multi(member(multi(member(p1))) + member(line) + member(poly)), {P1, L, Y}},
      {"inner_middle", multi(member(p1) + member(multi(member(p2) + member(line))) + member(poly)), {P1, P2, L, Y}},
      {"inner_last", multi(member(line) + member(multi(member(p1) + member(p2)))), {L, P1, P2}},
      {"twice_nested", multi(member(multi(member(multi(member(p1))) + member(line))) + member(poly) + member(p2)),
       {P1, L, Y, P2}},
      {"two_inner", multi(member(multi(member(p1))) + member(multi(member(p2))) + member(line)), {P1, P2, L}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = doc("<gml:featureMember><g:F><g:A>before</g:A><g:geom>" + c.geometry +
                                "</g:geom><g:B>after</g:B></g:F></gml:featureMember>"
                                "<gml:featureMember><g:F><g:geom>" + p2 + "</g:geom><g:B>next</g:B></g:F>"
                                "</gml:featureMember>");
    std::string expected = "{\"count\": " + std::to_string(c.shapes.size() + 1) + ", \"fields\": [\"A\", \"B\"], "
                           "\"features\": [\n";
    for (const std::string& g : c.shapes)
      expected += "{\"geometry\": " + g + ", \"attributes\": [\"before\", \"after\"]},\n";
    expected += "{\"geometry\": \"POINT (3 4)\", \"attributes\": [null, \"next\"]}\n]}\n";
    EXPECT_EQ(Dump(Write(std::string("nested_") + c.name + ".gml", xml)), expected);
  }
  // As ogr2ogr writes a collection holding a collection (GML 2 and 3).
  for (const char* format : {"GML2", "GML3", "GML3.2"}) {
    SCOPED_TRACE(format);
    const std::string path =
        ogrDocument(std::string("nested_ogr_") + format,
                    {"GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT (1 2)),LINESTRING (10 20,11 22),"
                     "POLYGON ((0 0,3 0,3 1,0 0)))"},
                    std::string("-dsco FORMAT=") + format);
    if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    const std::vector<std::string> got = records(path);
    ASSERT_EQ(got.size(), 3u);
    for (const std::string& r : got) EXPECT_NE(r.find("name=\"n1\""), std::string::npos) << r;
    EXPECT_EQ(got[1].substr(0, got[1].find(" |")), "MULTILINESTRING ((10 20, 11 22))");
  }
}

// The srsName of a collection tells the axis order of its members: one
// naming latitude first reads each member's positions swapped; a member's
// own srsName holds for that member alone; an inner collection without one
// takes the order of the collection around it.
TEST(GmlRead, CollectionSrsNameOrdersItsMembers) {
  const std::string urn = "urn:ogc:def:crs:EPSG::4326", plain = "EPSG:4326", web = "EPSG:3857";
  auto point = [](const std::string& pos, const std::string& srs = "") {
    return "<gml:geometryMember><gml:Point" + (srs.empty() ? "" : " srsName=\"" + srs + "\"") + "><gml:pos>" + pos +
           "</gml:pos></gml:Point></gml:geometryMember>";
  };
  auto multi = [](const std::string& srs, const std::string& members) {
    return "<gml:MultiGeometry" + (srs.empty() ? "" : " srsName=\"" + srs + "\"") + ">" + members +
           "</gml:MultiGeometry>";
  };
  const std::string line = "<gml:geometryMember><gml:LineString><gml:posList>20 10 21 11</gml:posList></gml:LineString>"
                           "</gml:geometryMember>";
  const struct {
    const char* name;
    std::string geometry;
    std::vector<std::string> shapes;
  } cases[] = {
      {"latitude_first", multi(urn, point("2 1") + line + point("4 3")),
       {"POINT (1 2)", "MULTILINESTRING ((10 20, 11 21))", "POINT (3 4)"}},
      {"longitude_first", multi(plain, point("2 1") + line), {"POINT (2 1)", "MULTILINESTRING ((20 10, 21 11))"}},
      {"member_overrides", multi(urn, point("2 1", web) + point("4 3") + point("6 5", urn)),
       {"POINT (2 1)", "POINT (3 4)", "POINT (5 6)"}},
      {"member_swaps_alone", multi("", point("2 1", urn) + point("4 3")), {"POINT (1 2)", "POINT (4 3)"}},
      {"inner_inherits", multi(urn, "<gml:geometryMember>" + multi("", point("2 1")) + "</gml:geometryMember>" + line),
       {"POINT (1 2)", "MULTILINESTRING ((10 20, 11 21))"}},
      {"inner_own",
       multi(urn, "<gml:geometryMember>" + multi(web, point("2 1")) + "</gml:geometryMember>" + point("4 3")),
       {"POINT (2 1)", "POINT (3 4)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(std::string("srs_") + c.name + ".gml",
                                   doc("<gml:featureMember><g:F><g:geom>" + c.geometry +
                                       "</g:geom><g:A>a</g:A></g:F></gml:featureMember>"
                                       "<gml:featureMember><g:F><g:geom><gml:Point><gml:pos>8 9</gml:pos></gml:Point>"
                                       "</g:geom></g:F></gml:featureMember>"));
    std::vector<std::string> expected;
    for (const std::string& g : c.shapes) expected.push_back(g + " | A=\"a\"");
    expected.push_back("POINT (8 9) | A=null");
    EXPECT_EQ(records(path), expected);
  }
  // A lat/long collection as ogr2ogr writes it under each of its forms.
  const std::vector<std::string> source = {"GEOMETRYCOLLECTION (POINT (1 2),LINESTRING (0 0,1 1,2 0),"
                                           "POLYGON ((0 0,1 0,1 1,0 0)))"};
  const std::vector<std::string> geometries = {"POINT (1 2)", "MULTILINESTRING ((0 0, 1 1, 2 0))",
                                               "POLYGON ((0 0, 1 0, 1 1, 0 0))"};
  for (const char* options :
       {"", "-dsco FORMAT=GML3", "-dsco FORMAT=GML3.2", "-dsco FORMAT=GML3Deegree",
        "-dsco FORMAT=GML3 -dsco SRSNAME_FORMAT=OGC_URN", "-dsco FORMAT=GML3.2 -dsco SRSNAME_FORMAT=OGC_URL",
        "-dsco FORMAT=GML3 -dsco SRSNAME_FORMAT=SHORT"}) {
    SCOPED_TRACE(options);
    const std::string path = ogrDocument("srs_ogr", source, std::string("-a_srs EPSG:4326 ") + options);
    if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    const std::vector<std::string> got = records(path);
    ASSERT_EQ(got.size(), geometries.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].substr(0, got[i].find(" |")), geometries[i]);
  }
}

// Arcs of a 3-D geometry keep the heights of their control points: those
// points hold their own heights, and the points stroked between two of
// them a height between theirs (a level arc stays at its level).
TEST(GmlRead, ArcsKeepTheirHeights) {
  const struct {
    const char* name;
    std::string geometry;
    std::vector<double> controls;  // the heights the stroked part passes, in order
  } cases[] = {
      {"arc_string", "<gml:Curve><gml:segments><gml:ArcString><gml:posList srsDimension=\"3\">0 0 7 1 1 7 2 0 7"
       "</gml:posList></gml:ArcString></gml:segments></gml:Curve>", {7, 7, 7}},
      {"rising_arc", "<gml:Curve><gml:segments><gml:Arc><gml:posList srsDimension=\"3\">0 0 0 1 1 5 2 0 10"
       "</gml:posList></gml:Arc></gml:segments></gml:Curve>", {0, 5, 10}},
      {"arc_then_line", "<gml:Curve srsDimension=\"3\"><gml:segments><gml:ArcString><gml:posList>0 0 1 1 1 2 2 0 3"
       "</gml:posList></gml:ArcString><gml:LineStringSegment><gml:posList>2 0 3 5 0 4</gml:posList>"
       "</gml:LineStringSegment></gml:segments></gml:Curve>", {1, 2, 3, 4}},
      {"curve_ring", "<gml:Polygon><gml:exterior><gml:Curve><gml:segments><gml:ArcString>"
       "<gml:posList srsDimension=\"3\">0 0 1 1 1 1 2 0 1 1 -1 1 0 0 1</gml:posList></gml:ArcString></gml:segments>"
       "</gml:Curve></gml:exterior></gml:Polygon>", {1, 1, 1, 1, 1}},
      {"circle", "<gml:Polygon><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments><gml:Circle>"
       "<gml:posList srsDimension=\"3\">0 0 2 1 1 4 2 0 6</gml:posList></gml:Circle></gml:segments></gml:Curve>"
       "</gml:curveMember></gml:Ring></gml:exterior></gml:Polygon>", {2, 4, 6, 2}},
      {"circle_by_centre", "<gml:Curve><gml:segments><gml:CircleByCenterPoint numArc=\"1\"><gml:pos>5 5 9</gml:pos>"
       "<gml:radius uom=\"m\">2</gml:radius></gml:CircleByCenterPoint></gml:segments></gml:Curve>", {9, 9}},
      {"arc_by_centre", "<gml:Curve><gml:segments><gml:ArcByCenterPoint numArc=\"1\"><gml:pos>5 5 4</gml:pos>"
       "<gml:radius uom=\"m\">2</gml:radius><gml:startAngle uom=\"deg\">0</gml:startAngle>"
       "<gml:endAngle uom=\"deg\">270</gml:endAngle></gml:ArcByCenterPoint></gml:segments></gml:Curve>", {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Open(Write(std::string("arcz_") + c.name + ".gml",
                        doc("<gml:featureMember><g:F><g:geom>" + c.geometry + "</g:geom></g:F></gml:featureMember>")));
    l->MoveFirst(GisWholeWorld());
    ASSERT_FALSE(l->Eof());
    TGIS_Shape* s = l->Shape();
    ASSERT_TRUE(s->getIs3D());
    ASSERT_EQ(s->GetNumParts(), 1);
    const int32_t n = s->GetPartSize(0);
    EXPECT_GT(n, 20);  // stroked, not the control points alone
    // The heights go from control height to control height, each stroked
    // height between the two it lies between.
    size_t next = 0;
    double low = c.controls[0], high = c.controls[0];
    for (int32_t i = 0; i < n; ++i) {
      const double z = s->GetPoint3D(0, i).Z;
      if (next < c.controls.size() && std::fabs(z - c.controls[next]) < 1e-9) {
        low = std::min(c.controls[next], next + 1 < c.controls.size() ? c.controls[next + 1] : c.controls[next]);
        high = std::max(c.controls[next], next + 1 < c.controls.size() ? c.controls[next + 1] : c.controls[next]);
        ++next;
        continue;
      }
      EXPECT_GE(z, low) << "vertex " << i;
      EXPECT_LE(z, high) << "vertex " << i;
    }
    EXPECT_EQ(next, c.controls.size());
    EXPECT_NEAR(s->GetPoint3D(0, n - 1).Z, c.controls.back(), 1e-9);
  }
  // ogr2ogr's curve polygons and lines with heights.
  const std::vector<std::string> source = {
      "CURVEPOLYGON Z (CIRCULARSTRING Z (0 0 5,1 1 5,2 0 5,1 -1 5,0 0 5))",
      "CIRCULARSTRING Z (0 0 1,1 1 2,2 0 3)",
      "COMPOUNDCURVE Z (CIRCULARSTRING Z (0 0 1,1 1 1,2 0 1),(2 0 1,4 0 2))"};
  for (const char* format : {"GML3", "GML3.2"}) {
    SCOPED_TRACE(format);
    const std::string path = ogrDocument(std::string("arcz_ogr_") + format, source,
                                         std::string("-nlt GEOMETRY -dsco FORMAT=") + format);
    if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    auto l = Open(path);
    std::vector<std::pair<double, double>> ranges;  // the least and the most height of each shape
    for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext()) {
      TGIS_Shape* s = l->Shape();
      EXPECT_TRUE(s->getIs3D());
      double lo = 1e300, hi = -1e300;
      for (int32_t p = 0; p < s->GetNumParts(); ++p)
        for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
          lo = std::min(lo, s->GetPoint3D(p, i).Z);
          hi = std::max(hi, s->GetPoint3D(p, i).Z);
        }
      ranges.emplace_back(lo, hi);
    }
    const std::vector<std::pair<double, double>> expected = {{5, 5}, {1, 3}, {1, 2}};
    EXPECT_EQ(ranges, expected);
  }
}

// What a geometry holds is geometry: an element of another namespace met
// inside it (in a collection's member, in a point) gives the feature no
// value and no field, while the values around the geometry reach every
// member. Thousands of members, each with such an element, read at once.
TEST(GmlRead, ElementsInsideAGeometryAreNoValues) {
  const struct {
    const char* name;
    std::string feature;
    std::string expected;
  } cases[] = {
      {"in_member",
       "<g:A>a</g:A><g:geom><gml:MultiGeometry><gml:geometryMember><g:X>in</g:X><gml:Point><gml:pos>1 2</gml:pos>"
       "</gml:Point></gml:geometryMember><gml:geometryMember><gml:Point><gml:pos>3 4</gml:pos></gml:Point>"
       "</gml:geometryMember></gml:MultiGeometry></g:geom><g:B>b</g:B>",
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"a\", \"b\"]},\n"
       "{\"geometry\": \"POINT (3 4)\", \"attributes\": [\"a\", \"b\"]},\n"},
      {"in_point",
       "<g:geom><gml:Point><g:X u=\"1\">in</g:X><gml:pos>1 2</gml:pos></gml:Point></g:geom><g:A>a</g:A><g:B>b</g:B>",
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"a\", \"b\"]},\n"},
      {"between_members",
       "<g:A>a</g:A><gml:MultiGeometry><g:X>in</g:X><gml:geometryMember><gml:Point><gml:pos>1 2</gml:pos></gml:Point>"
       "</gml:geometryMember><g:X/><gml:geometryMember><gml:LineString><g:Y>in</g:Y><gml:posList>0 0 1 1</gml:posList>"
       "</gml:LineString></gml:geometryMember></gml:MultiGeometry><g:B>b</g:B>",
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"a\", \"b\"]},\n"
       "{\"geometry\": \"MULTILINESTRING ((0 0, 1 1))\", \"attributes\": [\"a\", \"b\"]},\n"},
      {"in_polygon",
       "<g:A>a</g:A><g:geom><gml:Polygon><gml:exterior><gml:LinearRing><g:X>in</g:X><gml:posList>0 0 1 0 1 1 0 0"
       "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></g:geom><g:B>b</g:B>",
       "{\"geometry\": \"POLYGON ((0 0, 1 0, 1 1, 0 0))\", \"attributes\": [\"a\", \"b\"]},\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = doc("<gml:featureMember><g:F>" + c.feature + "</g:F></gml:featureMember>"
                                "<gml:featureMember><g:F><g:A>next</g:A><gml:Point><gml:pos>5 6</gml:pos></gml:Point>"
                                "</g:F></gml:featureMember>");
    const size_t shapes = size_t(std::count(c.expected.begin(), c.expected.end(), '\n')) + 1;
    EXPECT_EQ(Dump(Write(std::string("inside_") + c.name + ".gml", xml)),
              "{\"count\": " + std::to_string(shapes) + ", \"fields\": [\"A\", \"B\"], \"features\": [\n" +
                  c.expected + "{\"geometry\": \"POINT (5 6)\", \"attributes\": [\"next\", null]}\n]}\n");
  }
  // Many members, each with an element of its own and values around the
  // collection: every member with the feature's values, read alike ahead.
  std::string members;
  for (int i = 0; i < 5000; ++i)
    members += "<gml:geometryMember><g:X>ab</g:X><gml:Point><gml:pos>" + std::to_string(i) +
               " 1</gml:pos></gml:Point></gml:geometryMember>";
  const std::string xml = doc("<gml:featureMember><g:F><g:A>a</g:A><g:geom><gml:MultiGeometry>" + members +
                              "</gml:MultiGeometry></g:geom><g:B>b</g:B></g:F></gml:featureMember>");
  const auto started = std::chrono::steady_clock::now();
  ExpectParsedAheadAlike({"inside_many", xml, false}, [](const std::string& path) {
    auto l = Open(path);
    EXPECT_LT(l->FindField("X"), 0);
    int32_t count = 0;
    for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext(), ++count) {
      EXPECT_EQ(l->GetFieldEx(l->Shape(), "A").AsString(), "a");
      EXPECT_EQ(l->GetFieldEx(l->Shape(), "B").AsString(), "b");
    }
    EXPECT_EQ(count, 5000);
    return exchange_dump::Layer(*l);
  });
  // Twice 5000 members in well under the seconds a read that grew with the
  // square of the members took.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
}

// A line string, or a curve, standing directly in a polygon's boundary
// (GML 3 exterior and interior, GML 2 outer and inner boundary) is that
// ring: one polygon with its values, read as the same polygon of linear
// rings.
TEST(GmlRead, LineStandingForARing) {
  const std::string outer = "0 0 10 0 10 10 0 10 0 0", inner = "2 2 3 2 3 3 2 2";
  auto ring = [](const std::string& kind, const std::string& pos) {
    if (kind == "Curve")
      return "<gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>" + pos +
             "</gml:posList></gml:LineStringSegment></gml:segments></gml:Curve>";
    return "<gml:" + kind + "><gml:posList>" + pos + "</gml:posList></gml:" + kind + ">";
  };
  const struct {
    const char* name;
    const char* exterior;
    const char* interior;
    const char* outerKind;
    const char* innerKind;
  } cases[] = {
      {"line_exterior", "exterior", "interior", "LineString", "LinearRing"},
      {"line_interior", "exterior", "interior", "LinearRing", "LineString"},
      {"line_outer_boundary", "outerBoundaryIs", "innerBoundaryIs", "LineString", "LineString"},
      {"curve_outer_boundary", "outerBoundaryIs", "innerBoundaryIs", "Curve", "LinearRing"},
      {"curve_inner_boundary", "outerBoundaryIs", "innerBoundaryIs", "LinearRing", "Curve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto polygon = [&](const std::string& outerKind, const std::string& innerKind) {
      const std::string e = c.exterior, i = c.interior;
      return doc("<gml:featureMember><g:F><g:geom><gml:Polygon><gml:" + e + ">" + ring(outerKind, outer) + "</gml:" +
                 e + "><gml:" + i + ">" + ring(innerKind, inner) + "</gml:" + i +
                 "></gml:Polygon></g:geom><g:A>a</g:A></g:F></gml:featureMember>"
                 "<gml:featureMember><g:F><g:geom><gml:Point><gml:pos>5 6</gml:pos></gml:Point></g:geom><g:A>b</g:A>"
                 "</g:F></gml:featureMember>");
    };
    const std::string dump = Dump(Write(std::string("ring_") + c.name + ".gml", polygon(c.outerKind, c.innerKind)));
    EXPECT_EQ(dump,
              "{\"count\": 2, \"fields\": [\"A\"], \"features\": [\n"
              "{\"geometry\": \"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 3 2, 3 3, 2 2))\", "
              "\"attributes\": [\"a\"]},\n"
              "{\"geometry\": \"POINT (5 6)\", \"attributes\": [\"b\"]}\n]}\n");
    EXPECT_EQ(dump, Dump(Write(std::string("ring_") + c.name + "_linear.gml", polygon("LinearRing", "LinearRing"))));
  }
}

namespace {

// ogr2ogr's GML of a CSV source (its layer named as the file), "" when
// ogr2ogr cannot run.
std::string ogrFromCsv(const std::string& name, const std::string& csv, const std::string& options) {
  const std::string source = Write(name + ".csv", csv), path = gml_test::Dir() + "/" + name + ".gml";
  std::filesystem::remove(path);
  const std::string cmd = "ogr2ogr -f GML " + options + " '" + path + "' '" + source + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

std::vector<std::string> geometries(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& r : records(path)) out.push_back(r.substr(0, r.find(" |")));
  return out;
}

}  // namespace

// A member of a collection is a shape of its own, also when it follows a
// multigeometry of its own family (a point after a multipoint, a line
// after a multiline, a polygon after a multipolygon); the kind of a
// collection's member, or of a collection standing alone, ends with it and
// never reaches the next feature's geometry.
TEST(GmlRead, MembersAfterAMultiOfTheirFamily) {
  const std::vector<std::string> wkts = {
      "GEOMETRYCOLLECTION (MULTIPOINT ((1 2),(3 4)),POINT (5 6))",
      "GEOMETRYCOLLECTION (MULTILINESTRING ((0 0,1 1),(2 2,3 3)),LINESTRING (5 5,6 6))",
      "GEOMETRYCOLLECTION (MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5))),POLYGON ((10 10,11 10,11 11,10 10)))",
      "GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (MULTIPOINT ((1 2))),POINT (5 6),MULTILINESTRING ((0 0,1 1)),"
      "LINESTRING (7 7,8 8))",
      "POINT (9 9)"};
  const std::vector<std::string> members = {
      "MULTIPOINT (1 2, 3 4)", "POINT (5 6)",
      "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", "MULTILINESTRING ((5 5, 6 6))",
      "POLYGON ((0 0, 1 0, 1 1, 0 0), (5 5, 6 5, 6 6, 5 5))", "POLYGON ((10 10, 11 10, 11 11, 10 10))",
      "MULTIPOINT (1 2)", "POINT (5 6)", "MULTILINESTRING ((0 0, 1 1))", "MULTILINESTRING ((7 7, 8 8))",
      "POINT (9 9)"};
  for (const char* format : {"GML2", "GML3", "GML3.2"}) {
    SCOPED_TRACE(format);
    const std::string path =
        ogrDocument(std::string("family_ogr_") + format, wkts, std::string("-dsco FORMAT=") + format);
    if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    EXPECT_EQ(geometries(path), members);
  }
  // Written by hand: GML 3 curves and surfaces, and a collection standing
  // alone before a feature.
  auto member = [](const std::string& g) { return "<gml:geometryMember>" + g + "</gml:geometryMember>"; };
  const std::string curve = "<gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>7 7 8 8</gml:posList>"
                            "</gml:LineStringSegment></gml:segments></gml:Curve>",
                    multiCurve = "<gml:MultiCurve><gml:curveMember><gml:LineString><gml:posList>0 0 1 1</gml:posList>"
                                 "</gml:LineString></gml:curveMember></gml:MultiCurve>",
                    surface = "<gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing><gml:posList>"
                              "4 4 5 4 5 5 4 4</gml:posList></gml:LinearRing></gml:exterior></gml:PolygonPatch>"
                              "</gml:patches></gml:Surface>",
                    multiSurface = "<gml:MultiSurface><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing>"
                                   "<gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior>"
                                   "</gml:Polygon></gml:surfaceMember></gml:MultiSurface>",
                    multiPoint = "<gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>1 1</gml:pos></gml:Point>"
                                 "</gml:pointMember></gml:MultiPoint>",
                    point = "<gml:Point><gml:pos>1 2</gml:pos></gml:Point>";
  auto feature = [](const std::string& g, const std::string& v) {
    return "<gml:featureMember><g:F><g:v>" + v + "</g:v><g:g>" + g + "</g:g></g:F></gml:featureMember>";
  };
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> shapes;
  } cases[] = {
      {"curve_after_multicurve",
       feature("<gml:MultiGeometry>" + member(multiCurve) + member(curve) + "</gml:MultiGeometry>", "a"),
       {"MULTILINESTRING ((0 0, 1 1))", "MULTILINESTRING ((7 7, 8 8))"}},
      {"surface_after_multisurface",
       feature("<gml:MultiGeometry>" + member(multiSurface) + member(surface) + "</gml:MultiGeometry>", "a"),
       {"POLYGON ((0 0, 1 0, 1 1, 0 0))", "POLYGON ((4 4, 5 4, 5 5, 4 4))"}},
      {"point_after_standalone_multipoint",
       "<gml:MultiGeometry>" + member(multiPoint) + "</gml:MultiGeometry>" + feature(point, "x"),
       {"MULTIPOINT (1 1)", "POINT (1 2)"}},
      {"curve_after_standalone_multicurve",
       "<gml:MultiGeometry>" + member(multiCurve) + "</gml:MultiGeometry>" + feature(curve, "x"),
       {"MULTILINESTRING ((0 0, 1 1))", "MULTILINESTRING ((7 7, 8 8))"}},
      {"point_after_feature_multipoint",
       feature("<gml:MultiGeometry>" + member(multiPoint) + "</gml:MultiGeometry>", "a") + feature(point, "x"),
       {"MULTIPOINT (1 1)", "POINT (1 2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(geometries(Write(std::string("family_") + c.name + ".gml", doc(c.body))), c.shapes);
  }
}

// An attribute of an element gives a value named as the element and the
// attribute ("roads_id" from gml:id on "roads"). A property of the feature
// with that name keeps it, and its value alone; the attribute's value
// goes to the name followed by "_1".
TEST(GmlRead, AttributeValuesKeepOffPropertiesOfTheirName) {
  const std::string csv = "roads_id,roads_fid,name\n17,23,Main\n18,24,Side\n";
  const struct {
    const char* options;
    const char* idField;  // the attribute's field
  } formats[] = {
      {"-dsco FORMAT=GML2", "roads_fid_1"},
      {"-dsco FORMAT=GML2 -dsco XSISCHEMA=OFF", "roads_fid_1"},
      {"-dsco FORMAT=GML3", "roads_id_1"},
      {"-dsco FORMAT=GML3 -dsco XSISCHEMA=OFF", "roads_id_1"},
      {"-dsco FORMAT=GML3.2", "roads_id_1"},
      {"-dsco FORMAT=GML3.2 -dsco XSISCHEMA=OFF", "roads_id_1"},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.options);
    const std::string path = ogrFromCsv("roads", csv, f.options);
    if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
    auto l = Open(path);
    l->MoveFirst(GisWholeWorld());
    ASSERT_FALSE(l->Eof());
    TGIS_Shape* s = l->Shape();
    auto value = [&](const char* field) { return gml_test::Unquoted(exchange_dump::Value(l->GetFieldEx(s, field))); };
    EXPECT_EQ(value("roads_id"), "17");
    EXPECT_EQ(value("roads_fid"), "23");
    EXPECT_EQ(value("name"), "Main");
    EXPECT_EQ(value(f.idField), "roads.0");
  }
  // Written by hand: the property before or after the attribute, in the
  // first feature or only in a later one, in other letter case; a feature
  // without the property; an attribute of a property element.
  const struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"property_after",
       "<gml:featureMember><g:Zone gml:id=\"z1\"><g:Zone_id>7</g:Zone_id></g:Zone></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"Zone_id_1\", \"Zone_id\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"z1\", \"7\"]}\n]}\n"},
      {"other_case",
       "<gml:featureMember><g:Zone gml:id=\"z1\"><g:zone_ID>7</g:zone_ID></g:Zone></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"Zone_id_1\", \"zone_ID\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"z1\", \"7\"]}\n]}\n"},
      {"later_feature",
       "<gml:featureMember><g:Zone gml:id=\"z1\"><g:k>a</g:k></g:Zone></gml:featureMember>"
       "<gml:featureMember><g:Zone gml:id=\"z2\"><g:Zone_id>8</g:Zone_id></g:Zone></gml:featureMember>"
       "<gml:featureMember><g:Zone gml:id=\"z3\"><g:k>c</g:k></g:Zone></gml:featureMember>",
       "{\"count\": 3, \"fields\": [\"Zone_id_1\", \"k\", \"Zone_id\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"z1\", \"a\", null]},\n"
       "{\"geometry\": null, \"attributes\": [\"z2\", null, \"8\"]},\n"
       "{\"geometry\": null, \"attributes\": [\"z3\", \"c\", null]}\n]}\n"},
      {"name_taken_too",
       "<gml:featureMember><g:Zone gml:id=\"z1\"><g:Zone_id>7</g:Zone_id><g:Zone_id_1>x</g:Zone_id_1></g:Zone>"
       "</gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"Zone_id_2\", \"Zone_id\", \"Zone_id_1\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"z1\", \"7\", \"x\"]}\n]}\n"},
      {"no_clash",
       "<gml:featureMember><g:Zone gml:id=\"z1\"><g:h uom=\"m\">3</g:h></g:Zone></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"Zone_id\", \"h_uom\", \"h\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"z1\", \"m\", \"3\"]}\n]}\n"},
      {"property_attribute",
       "<gml:featureMember><g:Zone><g:h uom=\"m\">3</g:h><g:h_uom>ft</g:h_uom></g:Zone></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"h_uom_1\", \"h\", \"h_uom\"], \"features\": [\n"
       "{\"geometry\": null, \"attributes\": [\"m\", \"3\", \"ft\"]}\n]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dump(Write(std::string("attr_") + c.name + ".gml", doc(c.body))), c.expected);
  }
}

// A feature's gml:name, gml:description and gml:identifier are values
// "name", "description" and "identifier" (the feature's own property of
// such a name keeps it; the GML one takes the name followed by "_1").
// Those of the document (on its root) and those inside a geometry or a
// nested object are none.
TEST(GmlRead, GmlNameDescriptionAndIdentifierAreValues) {
  const std::string point = "<g:geom><gml:Point gml:id=\"p1\"><gml:name>pt</gml:name><gml:pos>1 2</gml:pos>"
                            "</gml:Point></g:geom>";
  const struct {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"all_three",
       "<gml:featureMember><g:Site gml:id=\"s1\"><gml:description>A church</gml:description>"
       "<gml:identifier codeSpace=\"http://example.com\">urn:x:1</gml:identifier><gml:name>St. Peter</gml:name>" +
           point + "<g:kind>church</g:kind></g:Site></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"Site_id\", \"description\", \"identifier\", \"name\", \"kind\"], "
       "\"features\": [\n{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"s1\", \"A church\", \"urn:x:1\", "
       "\"St. Peter\", \"church\"]}\n]}\n"},
      {"own_name_too",
       "<gml:featureMember><g:Site><gml:name>St. Peter</gml:name><g:name>Peterskirche</g:name>" + point +
           "</g:Site></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"name_1\", \"name\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"St. Peter\", \"Peterskirche\"]}\n]}\n"},
      {"nested_object",
       "<gml:featureMember><g:Site><g:address><g:Address><gml:name>Main</gml:name><g:street>Main</g:street>"
       "</g:Address></g:address>" + point + "</g:Site></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"street\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"Main\"]}\n]}\n"},
      {"document_name",
       "<gml:name>all</gml:name><gml:description>every site</gml:description>"
       "<gml:featureMember><g:Site><g:kind>a</g:kind>" + point + "</g:Site></gml:featureMember>",
       "{\"count\": 1, \"fields\": [\"kind\"], \"features\": [\n"
       "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"a\"]}\n]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Dump(Write(std::string("gmlvalues_") + c.name + ".gml", doc(c.body))), c.expected);
  }
  // ogr2ogr's name and description of the document, on a root its schema
  // names a feature: no values.
  const std::string path = ogrFromCsv("named_doc", "name,k\nn1,a\n",
                                      "-dsco FORMAT=GML3.2 -dsco GML_ID=doc1 -dsco NAME=coll -dsco DESCRIPTION=desc");
  if (path.empty()) GTEST_SKIP() << "ogr2ogr is not installed";
  EXPECT_EQ(records(path), std::vector<std::string>{"null | name=\"n1\" k=\"a\" named_doc_id=\"named_doc.0\""});
  // Every feature's own, the first too, also where the schema names the
  // collection a feature (ogr2ogr's GML 3.2 schema); the document's name
  // and description stay none.
  const char* const options[] = {"-dsco FORMAT=GML3.2", "-dsco FORMAT=GML3.2 -dsco XSISCHEMA=OFF", "-dsco FORMAT=GML3"};
  for (size_t k = 0; k < std::size(options); ++k) {
    SCOPED_TRACE(options[k]);
    // (A layer name of its own: no schema of another case beside it.)
    const std::string layer = "described" + std::to_string(k);
    const std::string path = ogrFromCsv(layer, "name,k\nn1,a\nn2,b\n",
                                        std::string(options[k]) + " -dsco NAME=coll -dsco DESCRIPTION=all");
    ASSERT_FALSE(path.empty());
    std::string text = exchange_test::ReadText(path);
    int n = 0;
    const std::string start = "<ogr:" + layer + " ";
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at)) {
      at = text.find('>', at) + 1;
      const std::string own = "<gml:description>desc " + std::to_string(n) + "</gml:description><gml:name>nm " +
                              std::to_string(n) + "</gml:name>";
      text.insert(at, own);
      ++n;
    }
    ASSERT_EQ(n, 2);
    Write(layer + ".gml", text);
    auto l = Open(path);
    std::vector<std::string> values;
    for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext())
      for (const char* field : {"description", "name_1", "name"})
        values.push_back(gml_test::Unquoted(exchange_dump::Value(l->GetFieldEx(l->Shape(), field))));
    EXPECT_EQ(values, (std::vector<std::string>{"desc 0", "nm 0", "n1", "desc 1", "nm 1", "n2"}));
  }
}

// The srsName of the document's bounds (the Envelope of the root's
// gml:boundedBy) holds for every geometry without one of its own or of its
// collection; that of a feature's bounds holds for no other feature.
TEST(GmlRead, DocumentBoundsSrsNameOrdersGeometries) {
  auto bounds = [](const std::string& srs) {
    return "<gml:boundedBy><gml:Envelope" + srs + "><gml:lowerCorner>47 8</gml:lowerCorner>"
           "<gml:upperCorner>48 9</gml:upperCorner></gml:Envelope></gml:boundedBy>";
  };
  const std::string latFirst = " srsName=\"urn:ogc:def:crs:EPSG::4326\"";
  auto feature = [](const std::string& geometry) {
    return "<gml:featureMember><g:F><g:g>" + geometry + "</g:g></g:F></gml:featureMember>";
  };
  const std::string point = "<gml:Point><gml:pos>47 8</gml:pos></gml:Point>",
                    ownShort = "<gml:Point srsName=\"EPSG:4326\"><gml:pos>47 8</gml:pos></gml:Point>",
                    collection = "<gml:MultiGeometry><gml:geometryMember>" + point +
                                 "</gml:geometryMember></gml:MultiGeometry>";
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> shapes;
  } cases[] = {
      {"no_srs_of_its_own", bounds(latFirst) + feature(point), {"POINT (8 47)"}},
      {"own_srs", bounds(latFirst) + feature(ownShort), {"POINT (47 8)"}},
      {"collection_member", bounds(latFirst) + feature(collection), {"POINT (8 47)"}},
      {"bounds_without_srs", bounds("") + feature(point), {"POINT (47 8)"}},
      {"bounds_of_a_feature",
       "<gml:featureMember><g:F>" + bounds(latFirst) + "<g:g>" + ownShort + "</g:g></g:F></gml:featureMember>" +
           feature(point),
       {"POINT (47 8)", "POINT (47 8)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(geometries(Write(std::string("bounds_srs_") + c.name + ".gml", doc(c.body))), c.shapes);
  }
  // A WFS 2.0 response gives the document's bounds as wfs:boundedBy.
  const std::string wfs2 =
      "<?xml version=\"1.0\"?>\n<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
      "xmlns:g=\"http://x\" xmlns:gml=\"http://www.opengis.net/gml/3.2\"><wfs:boundedBy>"
      "<gml:Envelope srsName=\"http://www.opengis.net/def/crs/EPSG/0/4326\"><gml:lowerCorner>47 8</gml:lowerCorner>"
      "<gml:upperCorner>48 9</gml:upperCorner></gml:Envelope></wfs:boundedBy><wfs:member><g:F gml:id=\"f1\"><g:g>"
      "<gml:Point gml:id=\"p1\"><gml:pos>47 8</gml:pos></gml:Point></g:g></g:F></wfs:member></wfs:FeatureCollection>";
  EXPECT_EQ(geometries(Write("bounds_srs_wfs2.gml", wfs2)), std::vector<std::string>{"POINT (8 47)"});
}
