// A field added to another program's document and given a value in some
// features is saved in the document's own form: the untouched features
// keep their bytes (the new column is none for them), a feature given a
// value holds it as an element of its own namespace, named as the field
// (made a valid XML name), and the document's schema lists that element
// as optional, so OGR reads the new column beside the same layers,
// coordinate system and columns as before. A field deleted or renamed, or
// a schema that does not show where the new element goes, refuses the
// save (the document stays as it was) rather than rewrite it in our form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../gpx/GpxTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"

namespace fs = std::filesystem;

namespace {

using gml_test::OpenGml;
using gml_test::RunQuiet;

bool haveOgr() { return RunQuiet("ogr2ogr --version"); }

const char* const kPoints =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[10.5,50.25]},"properties":{"label":"a","n":1}},)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[11.5,51.25]},"properties":{"label":"b","n":2}},)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[12.5,52.25]},"properties":{"label":"c","n":3}}]})";

// The folder of a case with an ogr2ogr document s.gml (and its schema).
std::string made(const std::string& name, const std::string& options) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / ("gml_added_field_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream((dir / "s.geojson").string()) << kPoints;
  const std::string path = (dir / "s.gml").string();
  EXPECT_TRUE(RunQuiet("ogr2ogr -f GML " + options + " '" + path + "' '" + (dir / "s.geojson").string() + "'"));
  return path;
}

// A feature's bytes in the document (its start tag to its end tag).
std::string featureText(const std::string& doc, const std::string& start, const std::string& end) {
  const size_t a = doc.find(start);
  if (a == std::string::npos) return "";
  const size_t b = doc.find(end, a);
  return b == std::string::npos ? "" : doc.substr(a, b + end.size() - a);
}

}  // namespace

// ogr2ogr's documents of each GML version, with and without their schema:
// a field added and given a value in the second feature. OGR reads every
// fact as before, and the new column: the value in that feature, none in
// the others.
TEST(GmlAddedField, AnAddedFieldKeepsTheDocumentsForm) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const struct {
    const char* name;
    std::string options;
    bool schema;
    // The field's name, and the element the value is saved in.
    std::string field, element;
    std::string start, end;  // the first feature's element
  } cases[] = {
      {"gml32", "-dsco FORMAT=GML3.2", true, "note", "<ogr:note>new</ogr:note>", "<ogr:s ", "</ogr:s>"},
      {"gml3", "-dsco FORMAT=GML3", true, "note", "<ogr:note>new</ogr:note>", "<ogr:s ", "</ogr:s>"},
      {"gml2", "-dsco FORMAT=GML2", true, "note", "<ogr:note>new</ogr:note>", "<ogr:s ", "</ogr:s>"},
      {"deegree", "-dsco FORMAT=GML3Deegree", true, "note", "<ogr:note>new</ogr:note>", "<ogr:s ", "</ogr:s>"},
      {"gml32_no_schema", "-dsco FORMAT=GML3.2", false, "note", "<ogr:note>new</ogr:note>", "<ogr:s ", "</ogr:s>"},
      {"gml32_name_made_valid", "-dsco FORMAT=GML3.2", true, "my note", "<ogr:my_note>new</ogr:my_note>", "<ogr:s ",
       "</ogr:s>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = made(c.name, c.options);
    const std::string xsd = TGIS_LayerGML::getSchemaPath(path);
    if (!c.schema) fs::remove(xsd);
    const std::string read = exchange_test::ReadText(path);
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty());
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      l->AddField(c.field, gisFieldTypeString, 20, 0);
      l->SetField(l->GetShape(2)->MakeEditable(), c.field, TGIS_Variant(std::string("new")));
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(path);
    // The untouched first feature keeps its bytes; the edited one holds
    // the new element.
    const std::string first = featureText(read, c.start, c.end);
    ASSERT_FALSE(first.empty()) << read;
    EXPECT_NE(saved.find(first), std::string::npos) << saved;
    EXPECT_NE(saved.find(c.element), std::string::npos) << saved;
    for (const char* ours : {"PROPERTIES", "UID.", "RODADUVO"})
      EXPECT_EQ(saved.find(ours), std::string::npos) << ours << " in\n" << saved;
    EXPECT_EQ(fs::exists(xsd), c.schema);
    if (c.schema) {
      const std::string schema = exchange_test::ReadText(xsd);
      const std::string name = c.element.substr(5, c.element.find('>') - 5);
      EXPECT_NE(schema.find("name=\"" + name + "\" type=\"xs:string\" nillable=\"true\" minOccurs=\"0\""),
                std::string::npos)
          << schema;
    }
    // OGR: every fact as before (layer, coordinate system, columns,
    // values), and the new column.
    const std::vector<std::string> after = gpx_test::OgrFacts(path);
    std::vector<std::string> others, added;
    for (const std::string& fact : after)
      (fact.find(" field " + c.element.substr(5, c.element.find('>') - 5) + " ") != std::string::npos ? added : others)
          .push_back(fact);
    EXPECT_EQ(gpx_test::Joined(others), gpx_test::Joined(before)) << saved;
    const std::string name = c.element.substr(5, c.element.find('>') - 5);
    EXPECT_EQ(added, (std::vector<std::string>{"s 0 field " + name + " (String) = None",
                                                "s 1 field " + name + " (String) = 'new'",
                                                "s 2 field " + name + " (String) = None"}))
        << gpx_test::Joined(after);
    // Our reader reads the column too.
    std::unique_ptr<TGIS_LayerGML> again = OpenGml(path);
    EXPECT_EQ(again->GetField(2, name).AsString(), "new");
    EXPECT_TRUE(again->GetFieldEx(again->GetShape(1), name).IsEmptyOrNull());
  }
}

// Where the document's own form cannot be kept the save is refused with
// the reason, and the document and its schema stay as they were: a field
// deleted or renamed (every feature holding it would keep it), a schema
// whose feature type is declared without a named type.
TEST(GmlAddedField, WhatCannotKeepTheFormIsRefused) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> edit;
    std::function<std::string(std::string)> schema;  // a change of the schema before the open (none: none)
    std::string reason;
  } cases[] = {
      {"deleted", [](TGIS_LayerGML& l) { l.DeleteField("label"); }, nullptr, "label was deleted or renamed"},
      {"renamed", [](TGIS_LayerGML& l) { l.RenameField("label", "title", 0, 0); }, nullptr,
       "label was deleted or renamed"},
      {"anonymous_type",
       [](TGIS_LayerGML& l) {
         l.AddField("note", gisFieldTypeString, 20, 0);
         l.SetField(l.GetShape(2)->MakeEditable(), "note", TGIS_Variant(std::string("new")));
       },
       [](std::string xsd) {
         // (The feature type declared inside its element.)
         const std::string declared =
             "<xs:element name=\"s\" type=\"ogr:s_Type\" substitutionGroup=\"gml:AbstractFeature\"/>\n"
             "<xs:complexType name=\"s_Type\">";
         const size_t at = xsd.find(declared);
         EXPECT_NE(at, std::string::npos) << xsd;
         if (at == std::string::npos) return xsd;
         xsd.replace(at, declared.size(), "<xs:element name=\"s\" substitutionGroup=\"gml:AbstractFeature\">\n<xs:complexType>");
         const size_t end = xsd.find("</xs:complexType>", at) + std::string("</xs:complexType>").size();
         xsd.insert(end, "</xs:element>");
         return xsd;
       },
       "does not show where a new field's element goes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = made(std::string("refused_") + c.name, "-dsco FORMAT=GML3.2");
    const std::string xsd = TGIS_LayerGML::getSchemaPath(path);
    if (c.schema) {
      const std::string changed = c.schema(exchange_test::ReadText(xsd));
      std::ofstream(xsd, std::ios::trunc) << changed;
    }
    const std::string doc = exchange_test::ReadText(path), schema = exchange_test::ReadText(xsd);
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    c.edit(*l);
    try {
      l->SaveData();
      ADD_FAILURE() << "saved:\n" << exchange_test::ReadText(path);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("another name"), std::string::npos) << e.what();
    }
    EXPECT_EQ(exchange_test::ReadText(path), doc);
    EXPECT_EQ(exchange_test::ReadText(xsd), schema);
  }
}
