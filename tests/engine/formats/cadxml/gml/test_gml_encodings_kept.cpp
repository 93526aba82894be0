// A save of another program's document after an edit keeps every byte the
// edit does not change whatever the document's encoding (single-byte ones,
// UTF-16 of either byte order) and with a document type declaration: the
// edited feature's new text is written in the document's own encoding (a
// character it cannot hold as a character reference), the rest stays as
// it was.
#include <gtest/gtest.h>

#include <iconv.h>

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

// text (in from) in the encoding to ("" where a character does not fit).
std::string converted(const std::string& text, const char* to, const char* from = "UTF-8") {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return "";
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1) || inLeft != 0) return "";
  out.resize(out.size() - outLeft);
  return out;
}

std::string pts(const std::string& fid, const std::string& name, const std::string& xy,
                const std::string& more = "") {
  return "<ogr:pts fid=\"" + fid + "\"><ogr:geometryProperty><gml:Point><gml:coordinates>" + xy +
         "</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>" + name + "</ogr:name>" + more +
         "</ogr:pts>";
}

// A GML 2 document in the form OGR writes (declaring encoding, after
// prolog), with metadata before the members, a comment and an element of
// another namespace between them, and letters beyond ASCII around the
// feature edited.
std::string document(const std::string& encoding, const std::string& prolog = "",
                     const std::string& secondMore = "") {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" ?>\n" + prolog +
         "<ogr:FeatureCollection xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ogr=\"http://ogr.maptools.org/\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
         "  <gml:boundedBy><gml:Box><gml:coord><gml:X>1</gml:X><gml:Y>1</gml:Y></gml:coord>"
         "<gml:coord><gml:X>3</gml:X><gml:Y>3</gml:Y></gml:coord></gml:Box></gml:boundedBy>\n"
         "  <ogr:metaData><ogr:note>made by hand in Zürich</ogr:note></ogr:metaData>\n"
         "  <gml:featureMember>\n    " +
         pts("pts.0", "Genève", "1,1") +
         "\n  </gml:featureMember>\n"
         "  <!-- kept: à côté -->\n"
         "  <gml:featureMember>\n    " +
         pts("pts.1", "two", "2,2", secondMore) +
         "\n  </gml:featureMember>\n"
         "  <x:extra xmlns:x=\"urn:x\"><x:inner>between ü</x:inner></x:extra>\n"
         "  <gml:featureMember>\n    " +
         pts("pts.2", "Ålesund", "3,3") +
         "\n  </gml:featureMember>\n"
         "</ogr:FeatureCollection>\n";
}

std::string dirFor(const std::string& name) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / ("gml_encodings_kept_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return (dir / "s.gml").string();
}

// What OGR reads of the document at path (bytes in the encoding named):
// OGR does not read UTF-16 documents, so of those a copy in UTF-8.
std::vector<std::string> ogrFacts(const std::string& path, const std::string& encoding, size_t bom) {
  if (encoding.compare(0, 6, "UTF-16") != 0) return gpx_test::OgrFacts(path);
  std::string text = converted(exchange_test::ReadText(path).substr(bom), "UTF-8", encoding.c_str());
  const size_t at = text.find("encoding=\"UTF-16");
  if (at == std::string::npos) return {};
  text.replace(at, text.find('"', at + 10) + 1 - at, "encoding=\"UTF-8\"");
  const std::string copy = path + ".utf8.gml";
  std::ofstream(copy, std::ios::binary) << text;
  return gpx_test::OgrFacts(copy);
}

const std::string kBom16le = "\xFF\xFE", kBom16be = "\xFE\xFF";

// The document without its XML declaration (its first line).
std::string undeclared(const std::string& doc) { return doc.substr(doc.find('\n') + 1); }

// A schema of the documents above in the form OGR writes (declaring
// encoding), with a comment of letters beyond ASCII.
std::string schema(const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding +
         "\"?>\n"
         "<xs:schema targetNamespace=\"http://ogr.maptools.org/\" xmlns:ogr=\"http://ogr.maptools.org/\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:gml=\"http://www.opengis.net/gml\" "
         "elementFormDefault=\"qualified\" version=\"1.0\">\n"
         "<!-- schéma écrit à la main -->\n"
         "<xs:import namespace=\"http://www.opengis.net/gml\" "
         "schemaLocation=\"http://schemas.opengis.net/gml/2.1.2/feature.xsd\"/>\n"
         "<xs:element name=\"FeatureCollection\" type=\"ogr:FeatureCollectionType\" "
         "substitutionGroup=\"gml:_FeatureCollection\"/>\n"
         "<xs:complexType name=\"FeatureCollectionType\">\n"
         "  <xs:complexContent>\n"
         "    <xs:extension base=\"gml:AbstractFeatureCollectionType\">\n"
         "      <xs:attribute name=\"lockId\" type=\"xs:string\" use=\"optional\"/>\n"
         "      <xs:attribute name=\"scope\" type=\"xs:string\" use=\"optional\"/>\n"
         "    </xs:extension>\n"
         "  </xs:complexContent>\n"
         "</xs:complexType>\n"
         "<xs:element name=\"pts\" type=\"ogr:pts_Type\" substitutionGroup=\"gml:_Feature\"/>\n"
         "<xs:complexType name=\"pts_Type\">\n"
         "  <xs:complexContent>\n"
         "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
         "      <xs:sequence>\n"
         "        <xs:element name=\"geometryProperty\" type=\"gml:PointPropertyType\" nillable=\"true\" "
         "minOccurs=\"0\" maxOccurs=\"1\"/>\n"
         "        <xs:element name=\"name\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\">\n"
         "          <xs:simpleType><xs:restriction base=\"xs:string\"></xs:restriction></xs:simpleType>\n"
         "        </xs:element>\n"
         "      </xs:sequence>\n"
         "    </xs:extension>\n"
         "  </xs:complexContent>\n"
         "</xs:complexType>\n"
         "</xs:schema>\n";
}

}  // namespace

// One value of the second feature edited and saved: the document is the
// one read with that value alone changed, in its own encoding, byte for
// byte; our reader and OGR read the new value and all else as before.
TEST(GmlEncodingsKept, EverythingButTheEditStaysInItsEncoding) {
  const std::string entity = "<!DOCTYPE ogr:FeatureCollection [\n  <!ENTITY city \"Zürich\">\n]>\n";
  const struct {
    const char* name;
    // The document (UTF-8 text) and the encoding its bytes are in.
    std::string doc;
    const char* iconvName;
    std::string bom;
    // The value given, and as the saved document holds it (UTF-8 text).
    std::string value;
    std::string written;
    // What else in the edited feature is written otherwise (UTF-8 text).
    std::string was, now;
  } cases[] = {
      {"latin1", document("ISO-8859-1"), "ISO-8859-1", "", "Größe", "Größe", "", ""},
      {"latin1_reference", document("ISO-8859-1"), "ISO-8859-1", "", "Łódź", "&#321;ód&#378;", "", ""},
      {"ascii", document("US-ASCII"), "US-ASCII//TRANSLIT", "", "Größe", "Gr&#246;&#223;e", "", ""},
      {"cp1252", document("windows-1252"), "WINDOWS-1252", "", "5 € œuvre Ω", "5 € œuvre &#937;", "", ""},
      {"utf16le_bom", document("UTF-16"), "UTF-16LE", kBom16le, "日本 𝄞", "日本 𝄞", "", ""},
      {"utf16be_bom", document("UTF-16"), "UTF-16BE", kBom16be, "Größe", "Größe", "", ""},
      {"utf16le", document("UTF-16LE"), "UTF-16LE", "", "Größe", "Größe", "", ""},
      {"utf16le_bom_undeclared", undeclared(document("UTF-16")), "UTF-16LE", kBom16le, "Größe", "Größe", "", ""},
      {"doctype", document("UTF-8", "<!DOCTYPE ogr:FeatureCollection>\n"), "UTF-8", "", "edited", "edited", "", ""},
      {"doctype_entity", document("UTF-8", entity, "<ogr:place>&city;</ogr:place>"), "UTF-8", "", "edited",
       "edited", "<ogr:place>&city;</ogr:place>", "<ogr:place>Zürich</ogr:place>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.bom + converted(c.doc, c.iconvName);
    ASSERT_GT(bytes.size(), c.bom.size());
    const std::string path = dirFor(c.name);
    std::ofstream(path, std::ios::binary) << bytes;
    const std::vector<std::string> before = haveOgr() ? ogrFacts(path, c.iconvName, c.bom.size()) : std::vector<std::string>();
    // (OGR reads none of UTF-16 but through a copy made from its
    // declaration.)
    if (haveOgr() && c.doc.compare(0, 5, "<?xml") == 0) {
      EXPECT_FALSE(before.empty()) << "OGR did not read the document";
    }
    std::string edited;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      ASSERT_TRUE(l->GetShape(2));
      ASSERT_EQ(l->GetFieldEx(l->GetShape(2), "name").AsString(), "two");
      l->SetField(l->GetShape(2)->MakeEditable(), "name", TGIS_Variant(c.value));
      edited = gpx_test::LayerFacts(*l);
      ASSERT_NO_THROW(l->SaveData());
    }
    std::string expected =
        gml_test::Replaced(c.doc, "<ogr:name>two</ogr:name>" + c.was, "<ogr:name>" + c.written + "</ogr:name>" + c.now);
    expected = c.bom + converted(expected, c.iconvName);
    const std::string saved = exchange_test::ReadText(path);
    // (Where they differ: the bytes before and after.)
    size_t head = 0;
    while (head < saved.size() && head < expected.size() && saved[head] == expected[head]) ++head;
    EXPECT_EQ(saved, expected) << "first difference at byte " << head;
    EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited);
    // The value given back in a second save: the document read, byte for
    // byte (where the edit wrote nothing else anew).
    if (c.was.empty()) {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      l->SetField(l->GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("two")));
      ASSERT_NO_THROW(l->SaveData());
      EXPECT_EQ(exchange_test::ReadText(path), bytes);
      l.reset();
      std::ofstream(path, std::ios::binary) << saved;
    }
    if (before.empty()) continue;
    int changed = 0;
    EXPECT_EQ(gpx_test::OtherFactChanges(before, ogrFacts(path, c.iconvName, c.bom.size()), c.value, changed), "") << saved;
    EXPECT_EQ(changed, 1) << saved;
  }
}

// What cannot be saved in the document's own form is refused, naming why,
// and the document stays as it was: a new field's name the encoding cannot
// hold (an element's name cannot be a reference), an entity of the
// document type declaration that stands for elements.
TEST(GmlEncodingsKept, WhatCannotBeWrittenAsItIsIsRefused) {
  const struct {
    const char* name;
    std::string bytes;
    std::function<void(TGIS_LayerGML&)> edit;
    std::string reason;
    // The schema beside it (s.xsd; "" none).
    std::string schema;
  } cases[] = {
      {"latin1_field_name", converted(document("ISO-8859-1"), "ISO-8859-1"),
       [](TGIS_LayerGML& l) {
         l.AddField("Łąka", gisFieldTypeString, 10, 0);
         l.SetField(l.GetShape(2)->MakeEditable(), "Łąka", TGIS_Variant(std::string("x")));
       },
       "cannot be written in the document's encoding ISO-8859-1", ""},
      {"entity_elements",
       document("UTF-8", "<!DOCTYPE ogr:FeatureCollection [\n  <!ENTITY m \"<ogr:place>here</ogr:place>\">\n]>\n",
                "&m;"),
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
       },
       "entities that hold elements", ""},
      // (With the schema beside it, as OGR writes one: the element the
      // entity brings in is a field the schema does not list.)
      {"entity_elements_schema",
       document("UTF-8", "<!DOCTYPE ogr:FeatureCollection [\n  <!ENTITY m \"<ogr:place>here</ogr:place>\">\n]>\n",
                "&m;"),
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
       },
       "document type declaration", schema("UTF-8")},
      // An entity the reader passes over (declared in a subset it does not
      // read, or outside the document) in the feature written again.
      {"entity_external_subset",
       document("UTF-8", "<!DOCTYPE ogr:FeatureCollection SYSTEM \"x.dtd\">\n",
                "<ogr:note>plain &ext; end</ogr:note>"),
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
       },
       "&ext;", ""},
      {"entity_system",
       converted(document("ISO-8859-1",
                          "<!DOCTYPE ogr:FeatureCollection [\n  <!ENTITY f \"fine\">\n"
                          "  <!ENTITY e SYSTEM \"secret.txt\">\n]>\n",
                          "<ogr:note>plain &f;|&e; end</ogr:note>"),
                 "ISO-8859-1"),
       [](TGIS_LayerGML& l) {
         l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
       },
       "&e;", ""},
      // A new field's name the schema's encoding cannot hold.
      {"schema_field_name", document("UTF-8"),
       [](TGIS_LayerGML& l) {
         l.AddField("Łąka", gisFieldTypeString, 10, 0);
         l.SetField(l.GetShape(2)->MakeEditable(), "Łąka", TGIS_Variant(std::string("x")));
       },
       "cannot be written in the encoding ISO-8859-1 of its schema", converted(schema("ISO-8859-1"), "ISO-8859-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = dirFor(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::string xsd = (fs::path(path).parent_path() / "s.xsd").string();
    if (!c.schema.empty()) std::ofstream(xsd, std::ios::binary) << c.schema;
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    ASSERT_TRUE(l->GetShape(2));
    c.edit(*l);
    std::string message;
    try {
      l->SaveData();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(exchange_test::ReadText(path), c.bytes);
    if (!c.schema.empty()) {
      EXPECT_EQ(exchange_test::ReadText(xsd), c.schema);
    }
    // (Nothing written beside it.)
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        c.schema.empty() ? std::vector<std::string>{"s.gml"} : std::vector<std::string>{"s.gml", "s.xsd"};
    EXPECT_EQ(names, expected);
  }
}

// A field added to a document whose schema is in another encoding: the
// schema lists it in its own encoding (the name as that encoding writes
// it), all else in it as it was; the document read again has the field
// once, with its value.
TEST(GmlEncodingsKept, ANewFieldGoesIntoTheSchemaInItsEncoding) {
  const struct {
    const char* name;
    std::string doc;
    const char* docIconvName;
    std::string schema;
    const char* schemaIconvName;
    std::string bom;
  } cases[] = {
      {"latin1", document("ISO-8859-1"), "ISO-8859-1", schema("ISO-8859-1"), "ISO-8859-1", ""},
      {"utf16", document("UTF-8"), "UTF-8", schema("UTF-16"), "UTF-16LE", kBom16le},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(c.name);
    const std::string xsd = (fs::path(path).parent_path() / "s.xsd").string();
    std::ofstream(path, std::ios::binary) << converted(c.doc, c.docIconvName);
    std::ofstream(xsd, std::ios::binary) << c.bom + converted(c.schema, c.schemaIconvName);
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      ASSERT_TRUE(l->GetShape(2));
      l->AddField("Größe", gisFieldTypeString, 10, 0);
      l->SetField(l->GetShape(2)->MakeEditable(), "Größe", TGIS_Variant(std::string("weiß")));
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(xsd);
    ASSERT_EQ(saved.substr(0, c.bom.size()), c.bom);
    const std::string text = converted(saved.substr(c.bom.size()), "UTF-8", c.schemaIconvName);
    ASSERT_FALSE(text.empty()) << "the schema is not in its encoding any more";
    // (Its own text with the new element among the feature's.)
    size_t at = text.find("<xs:element name=\"Größe\"");
    ASSERT_NE(at, std::string::npos) << text;
    at = text.rfind('\n', at);
    EXPECT_EQ(text.substr(0, at), c.schema.substr(0, at));
    const std::string tail = "      </xs:sequence>";
    EXPECT_EQ(text.substr(text.find(tail)), c.schema.substr(c.schema.find(tail)));
    std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
    std::vector<std::string> names;
    for (const TGIS_FieldInfo& f : l->getFields())
      if (!f.Deleted) names.push_back(f.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "Größe", "pts_fid"}));
    EXPECT_EQ(l->GetFieldEx(l->GetShape(2), "Größe").AsString(), "weiß");
  }
}
