// The GML layer's writing: the document and its schema as OGR, xmllint and
// the layer itself read them, the writer's switches, saves that repeat
// byte for byte, and failures that leave the old document and schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "tests/engine/formats/cadxml/BreakingSource.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"
#include "tests/platform/ReplaceInjector.h"

namespace fs = std::filesystem;
using exchange_test::ReadText;
using gml_test::Dump;
using gml_test::Open;

namespace {

// A layer of every kind of shape, with a text, a number, a float, a
// boolean and a date field, and a field whose name is mostly characters
// an element name cannot hold.
void fill(TGIS_LayerVector& mem) {
  mem.Name = "things";
  mem.AddField("NAME", gisFieldTypeString, 20, 0);
  mem.AddField("POP", gisFieldTypeNumber, 10, 0);
  mem.AddField("AREA", gisFieldTypeFloat, 12, 4);
  mem.AddField("OK", gisFieldTypeBoolean, 1, 0);
  mem.AddField("DAY", gisFieldTypeDate, 8, 0);
  mem.AddField("a-b", gisFieldTypeString, 10, 0);
  auto point = mem.CreateShape(gisShapeTypePoint);
  point->AddPart();
  point->AddPoint({1.5, 2.25});
  mem.SetField(point, "NAME", TGIS_Variant("a <b> & \"c\" 'd'"));
  mem.SetField(point, "POP", TGIS_Variant(120.0));
  mem.SetField(point, "AREA", TGIS_Variant(0.125));
  mem.SetField(point, "OK", TGIS_Variant(true));
  mem.SetField(point, "DAY", TGIS_Variant::Date(44000));
  mem.SetField(point, "a-b", TGIS_Variant("x"));
  auto line = mem.CreateShape(gisShapeTypeArc);
  line->AddPart();
  for (TGIS_Point p : {TGIS_Point{0, 0}, TGIS_Point{10, 0}, TGIS_Point{10, 10}}) line->AddPoint(p);
  line->AddPart();
  for (TGIS_Point p : {TGIS_Point{20, 20}, TGIS_Point{30, 25}}) line->AddPoint(p);
  mem.SetField(line, "NAME", TGIS_Variant("two parts"));
  auto poly = mem.CreateShape(gisShapeTypePolygon);
  poly->AddPart();
  for (TGIS_Point p : {TGIS_Point{0, 0}, TGIS_Point{0, 10}, TGIS_Point{10, 10}, TGIS_Point{10, 0}, TGIS_Point{0, 0}})
    poly->AddPoint(p);
  poly->AddPart();
  for (TGIS_Point p : {TGIS_Point{2, 2}, TGIS_Point{4, 2}, TGIS_Point{4, 4}, TGIS_Point{2, 4}, TGIS_Point{2, 2}})
    poly->AddPoint(p);
  mem.SetField(poly, "NAME", TGIS_Variant("holed"));
  mem.SetField(poly, "POP", TGIS_Variant(3.0));
  auto two = mem.CreateShape(gisShapeTypePolygon);
  two->AddPart();
  for (TGIS_Point p : {TGIS_Point{20, 0}, TGIS_Point{20, 5}, TGIS_Point{25, 5}, TGIS_Point{25, 0}, TGIS_Point{20, 0}})
    two->AddPoint(p);
  two->AddPart();
  for (TGIS_Point p : {TGIS_Point{30, 0}, TGIS_Point{30, 5}, TGIS_Point{35, 5}, TGIS_Point{35, 0}, TGIS_Point{30, 0}})
    two->AddPoint(p);
  auto dots = mem.CreateShape(gisShapeTypeMultiPoint);
  dots->AddPart();
  for (TGIS_Point p : {TGIS_Point{1, 1}, TGIS_Point{2, 2}}) dots->AddPoint(p);
}

std::string writeFrom(TGIS_LayerVector& source, const std::string& name, bool asText = true, bool tag = true,
                      bool attributes = true) {
  const std::string path = gml_test::Dir() + "/" + name;
  fs::remove(path);
  fs::remove(TGIS_LayerGML::getSchemaPath(path));
  TGIS_LayerGML out;
  out.Path = path;
  out.UseConfig = false;
  out.CoordinatesAsText = asText;
  out.UseCoordinatesTag = tag;
  out.ExportAttributes = attributes;
  out.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  return path;
}

// A reduced stand-in for the OGC GML 2.1.2 feature schema (not installed
// here and not to be fetched): the elements and types the writer uses,
// with their content models.
const char* const kFeatureXsd = R"(<?xml version="1.0" encoding="UTF-8"?>
<schema targetNamespace="http://www.opengis.net/gml" xmlns="http://www.w3.org/2001/XMLSchema"
  xmlns:gml="http://www.opengis.net/gml" elementFormDefault="qualified">
<element name="_Feature" type="gml:AbstractFeatureType" abstract="true"/>
<element name="_FeatureCollection" type="gml:AbstractFeatureCollectionType" abstract="true" substitutionGroup="gml:_Feature"/>
<element name="featureMember" type="gml:FeatureAssociationType"/>
<element name="description" type="string"/>
<element name="name" type="string"/>
<element name="boundedBy" type="gml:BoundingShapeType"/>
<complexType name="AbstractFeatureType" abstract="true">
  <sequence><element ref="gml:description" minOccurs="0"/><element ref="gml:name" minOccurs="0"/>
  <element ref="gml:boundedBy" minOccurs="0"/></sequence>
  <attribute name="fid" type="ID" use="optional"/>
</complexType>
<complexType name="AbstractFeatureCollectionType" abstract="true">
  <complexContent><extension base="gml:AbstractFeatureType">
    <sequence><element ref="gml:featureMember" minOccurs="0" maxOccurs="unbounded"/></sequence>
  </extension></complexContent>
</complexType>
<complexType name="FeatureAssociationType"><sequence><element ref="gml:_Feature"/></sequence></complexType>
<complexType name="BoundingShapeType"><sequence><element ref="gml:Box"/></sequence></complexType>
<element name="Box" type="gml:CoordsType"/>
<complexType name="CoordsType">
  <choice><element ref="gml:coord" minOccurs="1" maxOccurs="unbounded"/><element ref="gml:coordinates"/>
  <element ref="gml:posList"/></choice>
</complexType>
<element name="coordinates" type="string"/>
<element name="posList"><complexType><simpleContent><extension base="string">
  <attribute name="srsDimension" type="positiveInteger" use="optional"/></extension></simpleContent></complexType></element>
<element name="coord"><complexType><sequence><element name="X" type="decimal"/><element name="Y" type="decimal"/>
<element name="Z" type="decimal" minOccurs="0"/></sequence></complexType></element>
<element name="_Geometry" abstract="true" type="gml:AbstractGeometryType"/>
<complexType name="AbstractGeometryType" abstract="true"/>
<complexType name="GeometryPropertyType"><sequence><element ref="gml:_Geometry"/></sequence></complexType>
<complexType name="CoordGeometryType"><complexContent><extension base="gml:AbstractGeometryType">
  <choice><element ref="gml:coord" maxOccurs="unbounded"/><element ref="gml:coordinates"/><element ref="gml:posList"/></choice>
</extension></complexContent></complexType>
<element name="Point" type="gml:CoordGeometryType" substitutionGroup="gml:_Geometry"/>
<element name="LineString" type="gml:CoordGeometryType" substitutionGroup="gml:_Geometry"/>
<element name="LinearRing" type="gml:CoordGeometryType" substitutionGroup="gml:_Geometry"/>
<complexType name="RingPropertyType"><sequence><element ref="gml:LinearRing"/></sequence></complexType>
<element name="outerBoundaryIs" type="gml:RingPropertyType"/>
<element name="innerBoundaryIs" type="gml:RingPropertyType"/>
<complexType name="PolygonType"><complexContent><extension base="gml:AbstractGeometryType">
  <sequence><element ref="gml:outerBoundaryIs"/><element ref="gml:innerBoundaryIs" minOccurs="0" maxOccurs="unbounded"/></sequence>
</extension></complexContent></complexType>
<element name="Polygon" type="gml:PolygonType" substitutionGroup="gml:_Geometry"/>
<complexType name="PointMemberType"><sequence><element ref="gml:Point"/></sequence></complexType>
<complexType name="LineStringMemberType"><sequence><element ref="gml:LineString"/></sequence></complexType>
<complexType name="PolygonMemberType"><sequence><element ref="gml:Polygon"/></sequence></complexType>
<element name="pointMember" type="gml:PointMemberType"/>
<element name="lineStringMember" type="gml:LineStringMemberType"/>
<element name="polygonMember" type="gml:PolygonMemberType"/>
<complexType name="MultiPointType"><complexContent><extension base="gml:AbstractGeometryType">
  <sequence><element ref="gml:pointMember" maxOccurs="unbounded"/></sequence></extension></complexContent></complexType>
<complexType name="MultiLineStringType"><complexContent><extension base="gml:AbstractGeometryType">
  <sequence><element ref="gml:lineStringMember" maxOccurs="unbounded"/></sequence></extension></complexContent></complexType>
<complexType name="MultiPolygonType"><complexContent><extension base="gml:AbstractGeometryType">
  <sequence><element ref="gml:polygonMember" maxOccurs="unbounded"/></sequence></extension></complexContent></complexType>
<element name="MultiPoint" type="gml:MultiPointType" substitutionGroup="gml:_Geometry"/>
<element name="MultiLineString" type="gml:MultiLineStringType" substitutionGroup="gml:_Geometry"/>
<element name="MultiPolygon" type="gml:MultiPolygonType" substitutionGroup="gml:_Geometry"/>
</schema>
)";

bool haveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// xmllint's verdict on path against its schema ("" when valid).
std::string validate(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  std::ofstream(folder + "/feature.xsd") << kFeatureXsd;
  const std::string out = gml_test::Dir() + "/xmllint.out";
  const std::string cmd = "cd '" + folder + "' && xmllint --noout --schema '" +
                          TGIS_LayerGML::getSchemaPath(path) + "' '" + path + "' > '" + out + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  return rc == 0 ? std::string() : ReadText(out);
}

}  // namespace

// The document: one feature member per shape with its values (escaped)
// and geometry; the schema: the fields with their types. Read back by the
// layer to the source's values, and by OGR to the same dump.
TEST(GmlWrite, DocumentAndSchema) {
  TGIS_LayerVector mem;
  fill(mem);
  const std::string path = writeFrom(mem, "written.gml");
  const std::string text = ReadText(path);
  const std::string xsd = ReadText(TGIS_LayerGML::getSchemaPath(path));
  EXPECT_NE(text.find("<g:PROPERTIES fid=\"UID.1\"><g:NAME>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</g:NAME>"
                      "<g:POP>120</g:POP><g:AREA>0.125</g:AREA><g:OK>true</g:OK><g:DAY>2020-06-18</g:DAY>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<g:GEOMETRY><gml:Point><gml:coordinates>1.5,2.25</gml:coordinates></gml:Point></g:GEOMETRY>"),
            std::string::npos);
  // Empty values: an empty text, a nil number.
  EXPECT_NE(text.find("<g:POP xsi:nil=\"true\"/>"), std::string::npos);
  EXPECT_NE(text.find("<gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>2,2 4,2 4,4 2,4 2,2"), std::string::npos);
  EXPECT_NE(text.find("<gml:MultiLineString><gml:lineStringMember>"), std::string::npos);
  // Two outer rings: two polygons.
  EXPECT_NE(text.find("<gml:MultiPolygon><gml:polygonMember><gml:Polygon><gml:outerBoundaryIs>"), std::string::npos);
  EXPECT_NE(text.find("xsi:schemaLocation=\"http://www.opengis.net/gml feature.xsd http://www.rodaduvo.com/gml "
                      "written.xsd\""),
            std::string::npos);
  for (const char* decl : {"name=\"NAME\" type=\"xsd:string\"", "name=\"POP\" type=\"xsd:decimal\"",
                           "name=\"AREA\" type=\"xsd:double\"", "name=\"OK\" type=\"xsd:boolean\"",
                           "name=\"DAY\" type=\"xsd:date\"", "name=\"NAME_6\" type=\"xsd:string\"",
                           "name=\"GEOMETRY\" type=\"gml:GeometryPropertyType\""})
    EXPECT_NE(xsd.find(decl), std::string::npos) << decl << "\n" << xsd;

  // Read back: the schema types the fields again.
  const std::string ours = Dump(path);
  EXPECT_EQ(ours,
            "{\"count\": 5, \"fields\": [\"NAME\", \"POP\", \"AREA\", \"OK\", \"DAY\", \"NAME_6\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1.5 2.25)\", \"attributes\": [\"a <b> & \\\"c\\\" 'd'\", 120, 0.125, true, "
            "\"2020-06-18\", \"x\"]},\n"
            "{\"geometry\": \"MULTILINESTRING ((0 0, 10 0, 10 10), (20 20, 30 25))\", \"attributes\": [\"two parts\", "
            "null, null, null, null, null]},\n"
            "{\"geometry\": \"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))\", \"attributes\": "
            "[\"holed\", 3, null, null, null, null]},\n"
            "{\"geometry\": \"POLYGON ((20 0, 20 5, 25 5, 25 0, 20 0), (30 0, 30 5, 35 5, 35 0, 30 0))\", "
            "\"attributes\": [null, null, null, null, null, null]},\n"
            "{\"geometry\": \"MULTIPOINT (1 1, 2 2)\", \"attributes\": [null, null, null, null, null, null]}\n]}\n");

  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  // OGR reads the identifier attribute as a field "fid" of its own (the
  // layer passes it over); every other field and value as we do.
  const std::string theirs = gml_test::OgrDump(path, false);
  ASSERT_FALSE(theirs.empty());
  std::vector<std::string> names = {"NAME", "POP", "AREA", "OK", "DAY", "NAME_6"};
  EXPECT_EQ(gml_test::Rows(ours, names, {}, false), gml_test::Rows(theirs, names, {}, false)) << theirs;
}

// The schema we write validates the document we write.
TEST(GmlWrite, SchemaValidatesDocument) {
  if (!haveXmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  TGIS_LayerVector mem;
  fill(mem);
  for (bool asText : {true, false}) {
    SCOPED_TRACE(asText);
    const std::string path = writeFrom(mem, asText ? "valid_text.gml" : "valid_coord.gml", asText);
    EXPECT_EQ(validate(path), "");
  }
  // An empty layer (Build) too.
  const std::string empty = gml_test::Dir() + "/built.gml";
  fs::remove(empty);
  fs::remove(TGIS_LayerGML::getSchemaPath(empty));
  TGIS_LayerGML built;
  built.UseConfig = false;
  built.Build(empty, GisWholeWorld(), gisShapeTypeUnknown);
  EXPECT_EQ(validate(empty), "");
  EXPECT_NE(exchange_test::ErrorOf([&] {
              TGIS_LayerGML again;
              again.Build(empty, GisWholeWorld(), gisShapeTypeUnknown);
            }),
            "");
}

// The writer's switches: one coord per vertex, position lists, no
// attributes; the layer reads each back to the same geometry.
TEST(GmlWrite, Switches) {
  TGIS_LayerVector mem;
  fill(mem);
  const std::string reference = Dump(writeFrom(mem, "switch_ref.gml"));
  const std::string coord = writeFrom(mem, "switch_coord.gml", false);
  EXPECT_NE(ReadText(coord).find("<gml:coord><gml:X>1.5</gml:X><gml:Y>2.25</gml:Y></gml:coord>"), std::string::npos);
  EXPECT_EQ(Dump(coord), reference);
  const std::string pos = writeFrom(mem, "switch_pos.gml", true, false);
  EXPECT_NE(ReadText(pos).find("<gml:posList>0 0 10 0 10 10</gml:posList>"), std::string::npos);
  EXPECT_EQ(Dump(pos), reference);
  const std::string bare = writeFrom(mem, "switch_bare.gml", true, true, false);
  EXPECT_EQ(ReadText(bare).find("<g:NAME>"), std::string::npos);
  const std::string xsd = ReadText(TGIS_LayerGML::getSchemaPath(bare));
  EXPECT_EQ(xsd.find("name=\"NAME\""), std::string::npos);
  EXPECT_NE(xsd.find("name=\"GEOMETRY\""), std::string::npos);
  auto l = Open(bare);
  EXPECT_EQ(l->getFields().size(), 0u);
}

// Saving an edited layer twice gives the same bytes: element names do not
// depend on the time of the save, and the document and schema agree.
TEST(GmlWrite, SavesRepeat) {
  TGIS_LayerVector mem;
  fill(mem);
  const std::string path = writeFrom(mem, "resave.gml");
  auto l = Open(path);
  std::string doc[2], xsd[2];
  for (int i = 0; i < 2; ++i) {
    l->IsModified = true;
    l->SaveData();
    doc[i] = ReadText(path);
    xsd[i] = ReadText(TGIS_LayerGML::getSchemaPath(path));
  }
  EXPECT_EQ(doc[0], doc[1]);
  EXPECT_EQ(xsd[0], xsd[1]);
  EXPECT_EQ(Dump(path), Dump(writeFrom(mem, "resave_ref.gml")));
  // The odd name: the same in both files and in every save (the SQL-safe
  // name helper would add a suffix from the clock to it, different on
  // each call).
  EXPECT_NE(CanonicalSQLName("a-b", "NAME"), CanonicalSQLName("a-b", "NAME"));
  EXPECT_EQ(TGIS_LayerGML::ElementNames(mem.getFields()), TGIS_LayerGML::ElementNames(mem.getFields()));
  EXPECT_NE(doc[0].find("<g:NAME_6>x</g:NAME_6>"), std::string::npos);
}

// A write that fails anywhere (inside the document or at any step of the
// replacement) raises and leaves the old document and schema in place,
// with no temporary file left.
TEST(GmlWrite, FailedWriteKeepsOldFiles) {
  TGIS_LayerVector mem;
  fill(mem);
  const std::string path = writeFrom(mem, "kept.gml");
  const std::string schema = TGIS_LayerGML::getSchemaPath(path);
  const std::string oldDoc = ReadText(path), oldXsd = ReadText(schema);
  auto leftovers = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(gml_test::Dir()))
      if (e.path().filename().string().find("kept.") == 0 &&
          e.path().filename().string().find("~tmp") != std::string::npos)
        ++n;
    return n;
  };

  BreakingSource broken;
  fill(broken);
  TGIS_LayerGML out;
  out.Path = path;
  out.UseConfig = false;
  EXPECT_NE(exchange_test::ErrorOf([&] { out.ImportLayer(&broken, GisWholeWorld(), gisShapeTypeUnknown, "", false); }),
            "");
  EXPECT_EQ(ReadText(path), oldDoc);
  EXPECT_EQ(ReadText(schema), oldXsd);
  EXPECT_EQ(leftovers(), 0);

  // Every system call of the replacement, failing in turn: the save
  // raises and leaves the old pair, or (a call whose failure does no harm)
  // completes the new pair.
  TGIS_LayerVector other;
  fill(other);
  other.SetField(other.GetShape(1), "NAME", TGIS_Variant("changed"));
  auto save = [&] {
    TGIS_LayerGML w;
    w.Path = path;
    w.UseConfig = false;
    w.ImportLayer(&other, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  };
  auto restoreOld = [&] {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << oldDoc;
    std::ofstream(schema, std::ios::binary | std::ios::trunc) << oldXsd;
  };
  replace_injector::Inject(0, false, false);
  save();
  const int calls = replace_injector::Injector::count;
  replace_injector::Restore();
  const std::string newDoc = ReadText(path), newXsd = ReadText(schema);
  ASSERT_NE(newDoc.find("changed"), std::string::npos);
  ASSERT_GT(calls, 4);
  for (int at = 1; at <= calls; ++at) {
    SCOPED_TRACE(at);
    restoreOld();
    replace_injector::Inject(at, false, false);
    bool failed = false;
    try {
      save();
    } catch (const std::exception&) {
      failed = true;
    }
    replace_injector::Restore();
    const std::string doc = ReadText(path), xsd = ReadText(schema);
    if (failed) {
      EXPECT_EQ(doc, oldDoc);
      EXPECT_EQ(xsd, oldXsd);
    } else {
      EXPECT_EQ(doc, newDoc);
      EXPECT_EQ(xsd, newXsd);
    }
    EXPECT_EQ(leftovers(), 0);
  }
}

// Features without geometry (values only) survive a save of the layer
// itself, an export to GML and an export to a shapefile, where they are
// null shapes: reopened, their values are there, and OGR reads them too.
// The first of them fixes no kind for the shapefile.
TEST(GmlWrite, FeaturesWithoutGeometrySurviveSaves) {
  const std::string body =
      "<gml:featureMember><g:F><g:N>alone</g:N><g:M>only here</g:M></g:F></gml:featureMember>"
      "<gml:featureMember><g:F><g:N>square</g:N><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing>"
      "<gml:coordinates>0,0 0,1 1,1 1,0 0,0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
      "</gml:Polygon></g:F></gml:featureMember>"
      "<gml:featureMember><g:F><g:N>last</g:N></g:F></gml:featureMember>";
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://www.rodaduvo.com/gml\">" +
                           body + "</g:C>\n";
  const std::string expected =
      "{\"count\": 3, \"fields\": [\"N\", \"M\"], \"features\": [\n"
      "{\"geometry\": null, \"attributes\": [\"alone\", \"only here\"]},\n"
      "{\"geometry\": \"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))\", \"attributes\": [\"square\", null]},\n"
      "{\"geometry\": null, \"attributes\": [\"last\", null]}\n]}\n";
  const std::string src = gml_test::Write("no_geometry_src.gml", text);
  auto source = Open(src);
  ASSERT_EQ(exchange_dump::Layer(*source), expected);

  // The layer saved after an edit of another feature.
  const std::string own = gml_test::Write("no_geometry_own.gml", text);
  {
    auto l = Open(own);
    l->SetField(l->GetShape(2), "N", TGIS_Variant("edited"));
    l->SaveData();
  }
  std::string edited = expected;
  edited.replace(edited.find("square"), 6, "edited");
  EXPECT_EQ(Dump(own), edited);

  // Exported to GML and to a shapefile.
  const std::string gml = writeFrom(*source, "no_geometry_out.gml");
  EXPECT_EQ(Dump(gml), expected);
  const std::string shp = gml_test::Dir() + "/no_geometry_out.shp";
  for (const char* ext : {".shp", ".shx", ".dbf"}) fs::remove(gml_test::Dir() + "/no_geometry_out" + ext);
  {
    TGIS_LayerSHP out;
    out.Path = shp;
    out.UseConfig = false;
    out.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  EXPECT_EQ(Dump(shp), expected);
  if (exchange_test::HaveOgr()) {
    const std::string theirs = exchange_test::OgrDump(shp);
    EXPECT_NE(theirs.find("\"count\": 3"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find("{\"geometry\": null, \"attributes\": [\"alone\", \"only here\"]}"), std::string::npos)
        << theirs;
    EXPECT_NE(theirs.find("POLYGON"), std::string::npos) << theirs;
  }
}

// Date values keep their time of day: a field holding one is written as
// xsd:dateTime (and so declared), all its values, a field of whole days
// stays xsd:date; both read back to the same values, and the schema
// validates them.
TEST(GmlWrite, DateTimesKeepTheirTimeOfDay) {
  TGIS_LayerVector mem;
  mem.AddField("DAY", gisFieldTypeDate, 8, 0);
  mem.AddField("WHEN", gisFieldTypeDate, 8, 0);
  const struct {
    double day, when;
    const char* text;
  } cases[] = {
      {44000, 43831.75, "<g:DAY>2020-06-18</g:DAY><g:WHEN>2020-01-01T18:00:00</g:WHEN>"},
      {44001, 43831 + 1.0 / 86400, "<g:DAY>2020-06-19</g:DAY><g:WHEN>2020-01-01T00:00:01</g:WHEN>"},
      {44002, 43832, "<g:DAY>2020-06-20</g:DAY><g:WHEN>2020-01-02T00:00:00</g:WHEN>"},
  };
  for (const auto& c : cases) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({c.day, 1});
    mem.SetField(s, "DAY", TGIS_Variant::Date(c.day));
    mem.SetField(s, "WHEN", TGIS_Variant::Date(c.when));
  }
  const std::string path = writeFrom(mem, "datetimes.gml");
  const std::string text = ReadText(path);
  const std::string xsd = ReadText(TGIS_LayerGML::getSchemaPath(path));
  for (const auto& c : cases) EXPECT_NE(text.find(c.text), std::string::npos) << c.text << "\n" << text;
  EXPECT_NE(xsd.find("name=\"DAY\" type=\"xsd:date\""), std::string::npos) << xsd;
  EXPECT_NE(xsd.find("name=\"WHEN\" type=\"xsd:dateTime\""), std::string::npos) << xsd;

  auto back = gml_test::Open(path);
  ASSERT_EQ(back->FieldInfo(back->FindField("WHEN"))->FieldType, gisFieldTypeDate);
  size_t k = 0;
  for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext(), ++k) {
    ASSERT_LT(k, std::size(cases));
    EXPECT_NEAR(back->GetFieldEx(back->Shape(), "WHEN").AsDouble(), cases[k].when, 1e-9) << k;
    EXPECT_EQ(back->GetFieldEx(back->Shape(), "DAY").AsDouble(), cases[k].day) << k;
  }
  EXPECT_EQ(k, std::size(cases));
  if (haveXmllint()) {
    EXPECT_EQ(validate(path), "");
  }
}

// Fields named like the writer's own elements (the feature, the root, the
// geometry) are renamed, so each shape stays one feature with its values.
TEST(GmlWrite, FieldsNamedLikeTheWritersElementsKeepTheirFeature) {
  TGIS_LayerVector mem;
  for (const char* name : {"PROPERTIES", "RODADUVO", "GEOMETRY", "NAME"}) mem.AddField(name, gisFieldTypeString, 10, 0);
  TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({1, 2});
  for (const char* name : {"PROPERTIES", "RODADUVO", "GEOMETRY", "NAME"})
    mem.SetField(s, name, TGIS_Variant(std::string("v") + name));
  const std::string path = writeFrom(mem, "reserved.gml");
  EXPECT_EQ(Dump(path),
            "{\"count\": 1, \"fields\": [\"PROPERTIES_2\", \"RODADUVO_2\", \"GEOMETRY_2\", \"NAME\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"vPROPERTIES\", \"vRODADUVO\", \"vGEOMETRY\", "
            "\"vNAME\"]}\n]}\n");
  if (haveXmllint()) {
    EXPECT_EQ(validate(path), "");
  }
}

namespace {

// The geometries of a dump, in feature order.
std::vector<std::string> geometries(const std::string& dump) {
  std::vector<std::string> out;
  for (const format_test::Feature& f : format_test::Parse(dump).second) out.push_back(f.geometry);
  return out;
}

}  // namespace

// Heights: documents of ogr2ogr (GML 2 and GML 3) from a 3-D source and
// documents of our own (tuples of two and three numbers in one geometry,
// srsDimension on the geometry or on the position list) read as OGR reads
// them; our documents of 3-D shapes in every form of the writer keep the
// heights, read back by the layer and by OGR, and valid against the schema.
TEST(GmlWrite, HeightsReadAsOgrReadsThemAndWrittenBack) {
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  const std::string json = gml_test::Write("heights.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "p"}, "geometry": {"type": "Point", "coordinates": [1.5, 2.5, 30.25]}},
{"type": "Feature", "properties": {"name": "l"}, "geometry": {"type": "LineString", "coordinates": [[0, 0, -5], [3, 4, 12.5], [6, 0, 0]]}},
{"type": "Feature", "properties": {"name": "a"}, "geometry": {"type": "Polygon", "coordinates": [
  [[0, 0, 1], [0, 10, 2], [10, 10, 3], [10, 0, 4], [0, 0, 1]], [[2, 2, 7], [2, 4, 8], [4, 4, 9], [2, 2, 7]]]}},
{"type": "Feature", "properties": {"name": "m"}, "geometry": {"type": "MultiPoint", "coordinates": [[1, 1, 1], [2, 2, 2]]}}
]})");
  std::vector<std::string> docs;
  for (const char* format : {"GML2", "GML3"}) {
    const std::string path = gml_test::Dir() + "/heights_" + format + ".gml";
    fs::remove(path);
    fs::remove(fs::path(path).replace_extension(".xsd"));
    const std::string cmd = "ogr2ogr -f GML -dsco FORMAT=" + std::string(format) + " '" + path + "' '" + json +
                            "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    docs.push_back(path);
  }
  docs.push_back(gml_test::Write("heights_own.gml", R"(<?xml version="1.0" encoding="UTF-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:t fid="t.0"><ogr:geometryProperty><gml:LineString><gml:coordinates>1,2 3,4,5 6,7</gml:coordinates></gml:LineString></ogr:geometryProperty><ogr:name>mixed</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.1"><ogr:geometryProperty><gml:LineString srsDimension="3"><gml:posList>1 2 3 4 5 6</gml:posList></gml:LineString></ogr:geometryProperty><ogr:name>ancestor</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.2"><ogr:geometryProperty><gml:Point><gml:pos srsDimension="3">1 2 3</gml:pos></gml:Point></ogr:geometryProperty><ogr:name>pos</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.3"><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>flat</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.4"><ogr:geometryProperty><gml:LineString><gml:coordinates>1,2,3 4,5,6</gml:coordinates></gml:LineString></ogr:geometryProperty><ogr:name>two</ogr:name></ogr:t></gml:featureMember>
</ogr:FeatureCollection>
)"));
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const std::vector<std::string> ours = geometries(Dump(doc));
    EXPECT_EQ(ours, geometries(gml_test::OgrDump(doc, true)));
    ASSERT_FALSE(ours.empty());
    // Written back in every form: the same heights, to us and to OGR.
    auto source = Open(doc);
    struct Form {
      const char* name;
      bool asText, tag;
    } const forms[] = {{"coordinates", true, true}, {"poslist", true, false}, {"coord", false, true}};
    for (const Form& f : forms) {
      SCOPED_TRACE(f.name);
      const std::string out = writeFrom(*source, std::string("heights_out_") + f.name + ".gml", f.asText, f.tag);
      EXPECT_EQ(geometries(Dump(out)), ours);
      EXPECT_EQ(geometries(gml_test::OgrDump(out, true)), ours);
      if (haveXmllint()) {
        EXPECT_EQ(validate(out), "");
      }
      // A second save writes the same document (but for its schema's name).
      auto again = Open(out);
      std::string twice = ReadText(writeFrom(*again, std::string("heights_twice_") + f.name + ".gml", f.asText, f.tag));
      for (size_t at; (at = twice.find("heights_twice_")) != std::string::npos;) twice.replace(at, 14, "heights_out_");
      EXPECT_EQ(twice, ReadText(out));
    }
  }
  // The forms as written for a 3-D line.
  auto own = Open(docs.back());
  EXPECT_NE(ReadText(writeFrom(*own, "heights_form_a.gml")).find("<gml:coordinates>1,2,3 4,5,6</gml:coordinates>"),
            std::string::npos);
  EXPECT_NE(ReadText(writeFrom(*own, "heights_form_b.gml", true, false))
                .find("<gml:posList srsDimension=\"3\">1 2 3 4 5 6</gml:posList>"),
            std::string::npos);
  EXPECT_NE(ReadText(writeFrom(*own, "heights_form_c.gml", false)).find("<gml:Z>3</gml:Z>"), std::string::npos);
}

namespace {

// OGR's reading of one field of every feature of a document, one repr a
// line ("" when OGR cannot run).
std::string ogrValues(const std::string& path, const std::string& field) {
  const std::string out = path + ".values";
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from osgeo import gdal, ogr; gdal.UseExceptions(); "
      "d = gdal.OpenEx(sys.argv[1], open_options=['WRITE_GFS=NO']); l = d.GetLayer(0); "
      "[print(repr(f.GetField(sys.argv[2]) if f.IsFieldSetAndNotNull(sys.argv[2]) else None)) for f in l]\" '" +
      path + "' '" + field + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  return ReadText(out);
}

}  // namespace

// Texts keep their line breaks, tabs and carriage returns, whole numbers
// beyond 2^53 every digit, and no value reads back as no value (not 0),
// for the layer and for OGR (blanks that lead a text it drops). OGR types an xsd:decimal field as a real, so
// its reading of the large numbers is the nearest double.
TEST(GmlWrite, ValuesComeBackAsWritten) {
  TGIS_LayerVector mem;
  mem.AddField("TXT", gisFieldTypeString, 40, 0);
  mem.AddField("BIG", gisFieldTypeNumber, 20, 0);
  mem.AddField("DAY", gisFieldTypeDate, 8, 0);
  const struct {
    const char* text;
    std::optional<int64_t> big;
    bool day;
  } rows[] = {
      {"line\nbreak", 9007199254740993LL, true},
      {"tab\there", -9007199254740993LL, false},
      {"cr\rhere", std::nullopt, true},
      {"  two  blanks ", 5, false},
  };
  for (const auto& r : rows) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({1, 2});
    mem.SetField(s, "TXT", TGIS_Variant(r.text));
    mem.SetField(s, "BIG", r.big ? TGIS_Variant(*r.big) : TGIS_Variant::Null());
    mem.SetField(s, "DAY", r.day ? TGIS_Variant::Date(44000) : TGIS_Variant::Null());
  }
  const std::string path = writeFrom(mem, "values.gml");
  auto back = Open(path);
  size_t k = 0;
  for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext(), ++k) {
    ASSERT_LT(k, std::size(rows));
    TGIS_Shape* s = back->Shape();
    EXPECT_EQ(back->GetFieldEx(s, "TXT").AsString(), rows[k].text) << k;
    const TGIS_Variant big = back->GetFieldEx(s, "BIG");
    if (rows[k].big) EXPECT_EQ(big.IsEmptyOrNull() ? -1 : big.AsInt64(), *rows[k].big) << k;
    else EXPECT_TRUE(big.IsEmptyOrNull()) << k << ": " << big.AsString();
    EXPECT_EQ(back->GetFieldEx(s, "DAY").IsEmptyOrNull(), !rows[k].day) << k;
  }
  EXPECT_EQ(k, std::size(rows));

  const std::string texts = ogrValues(path, "TXT");
  if (texts.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  // (OGR drops the blanks that lead a text.)
  EXPECT_EQ(texts, "'line\\nbreak'\n'tab\\there'\n'cr\\rhere'\n'two  blanks '\n");
  EXPECT_EQ(ogrValues(path, "BIG"), "9007199254740992.0\n-9007199254740992.0\nNone\n5.0\n");
  EXPECT_EQ(ogrValues(path, "DAY"), "'2020/06/18'\nNone\n'2020/06/18'\nNone\n");
}

// A save of another program's document keeps what its readers see: the
// collection's and the features' element names, each feature's
// identifier, the geometry's property element and srsName, the order of
// geometry and values, and its schema as it was.
TEST(GmlWrite, AnotherProgramsDocumentKeepsItsNamesIdentifiersAndSrs) {
  const std::string xsd =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<xs:schema targetNamespace=\"http://o.example/\" xmlns:o=\"http://o.example/\" "
      "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:gml=\"http://www.opengis.net/gml\" "
      "elementFormDefault=\"qualified\" version=\"1.0\">\n"
      "<xs:import namespace=\"http://www.opengis.net/gml\" schemaLocation=\"http://schemas.opengis.net/gml/2.1.2/feature.xsd\"/>\n"
      "<xs:element name=\"FeatureCollection\" type=\"o:FeatureCollectionType\" substitutionGroup=\"gml:_FeatureCollection\"/>\n"
      "<xs:complexType name=\"FeatureCollectionType\"><xs:complexContent><xs:extension base=\"gml:AbstractFeatureCollectionType\"/>"
      "</xs:complexContent></xs:complexType>\n"
      "<xs:element name=\"wells\" type=\"o:wells_Type\" substitutionGroup=\"gml:_Feature\"/>\n"
      "<xs:complexType name=\"wells_Type\"><xs:complexContent><xs:extension base=\"gml:AbstractFeatureType\"><xs:sequence>\n"
      "<xs:element name=\"geometryProperty\" type=\"gml:PointPropertyType\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>\n"
      "<xs:element name=\"name\" type=\"xs:string\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>\n"
      "<xs:element name=\"depth\" type=\"xs:integer\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>\n"
      "</xs:sequence></xs:extension></xs:complexContent></xs:complexType>\n</xs:schema>\n";
  auto feature = [](int i, const char* name, const char* depth) {
    return std::string("<gml:featureMember><o:wells fid=\"wells.") + std::to_string(i) +
           "\"><o:geometryProperty><gml:Point srsName=\"EPSG:32633\"><gml:coordinates>" + std::to_string(500000 + i) +
           ",4000000</gml:coordinates></gml:Point></o:geometryProperty><o:name>" + name + "</o:name>" + depth +
           "</o:wells></gml:featureMember>\n";
  };
  const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n") +
                          "<o:FeatureCollection xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xsi:schemaLocation=\"http://o.example/ styled.xsd\" xmlns:o=\"http://o.example/\" "
                          "xmlns:gml=\"http://www.opengis.net/gml\">\n" +
                          feature(0, "north", "<o:depth>12</o:depth>") + feature(1, "south", "<o:depth xsi:nil=\"true\"/>") +
                          "</o:FeatureCollection>\n";
  gml_test::Write("styled.xsd", xsd);
  const std::string path = gml_test::Write("styled.gml", doc);
  const std::string ogrBefore = gml_test::OgrDump(path, false);

  auto l = Open(path);
  l->SetField(l->GetShape(1)->MakeEditable(), "name", TGIS_Variant("edited"));
  l->SaveData();
  const std::string saved = ReadText(path);
  for (const char* kept : {"<o:FeatureCollection ", "xsi:schemaLocation=\"http://o.example/ styled.xsd\"",
                           "<o:wells fid=\"wells.0\">", "<o:wells fid=\"wells.1\">", "<o:geometryProperty>",
                           "<gml:Point srsName=\"EPSG:32633\">", "<o:name>edited</o:name>", "<o:depth>12</o:depth>",
                           "<o:depth xsi:nil=\"true\"", "</o:FeatureCollection>"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
  EXPECT_EQ(saved.find("PROPERTIES"), std::string::npos) << saved;
  EXPECT_LT(saved.find("<o:geometryProperty>"), saved.find("<o:name>")) << "geometry first, as it was";
  EXPECT_EQ(ReadText(TGIS_LayerGML::getSchemaPath(path)), xsd);
  // Read again: the same fields and values.
  auto again = Open(path);
  EXPECT_EQ(Dump(path), exchange_dump::Layer(*l));
  if (ogrBefore.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  std::string ogrAfter = gml_test::OgrDump(path, false);
  const size_t at = ogrBefore.find("\"north\"");
  ASSERT_NE(at, std::string::npos) << ogrBefore;
  std::string want = ogrBefore;
  want.replace(at, 7, "\"edited\"");
  EXPECT_EQ(ogrAfter, want);
}
