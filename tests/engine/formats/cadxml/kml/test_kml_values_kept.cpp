// Values that the "name=value<BR>" pairs of a description cannot carry
// (one holding "<BR>", one starting with a double quote, one holding both
// "=" and a double quote) survive a save and a reopen whole; the others
// still go into the description, so a document without them is unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/kml/KmlTestSupport.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Writes a document of the tests' folder; answers its path.
std::string writeDocument(const char* name, const std::string& text) {
  const std::string dir = exchange_test::TempDir() + "/kml_awkward";
  fs::create_directories(dir);
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}


// A value of a shape as text, "<none>" for no value.
std::string value(TGIS_LayerVector& l, int32_t uid, const char* f) {
  const TGIS_Variant v = l.GetFieldEx(l.GetShape(uid), f);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

}  // namespace

TEST(KmlAwkwardValues, ValuesThePairsCannotCarryReadBackWhole) {
  const std::string dir = exchange_test::TempDir() + "/kml_awkward";
  fs::create_directories(dir);
  struct Case {
    const char* value;
    bool inDescription;
  };
  const Case cases[] = {
      {"a<BR>b", false},   {"\"hi\" there", false}, {"x=\"y\"", false}, {"\"q\"", false},
      {"p&q <x> ]]>", true}, {"k=v", true},           {"say \"hi\"", true}, {"plain", true},
  };
  TGIS_LayerVector mem;
  mem.AddField("name", gisFieldTypeString, 10, 0);
  mem.AddField("A", gisFieldTypeString, 40, 0);
  int32_t i = 0;
  for (const Case& c : cases) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint(TGIS_Point{double(i), double(i)});
    mem.SetField(s, "name", TGIS_Variant("n" + std::to_string(i++)));
    mem.SetField(s, "A", TGIS_Variant(std::string(c.value)));
  }
  const std::string path = dir + "/values.kml";
  fs::remove(path);
  {
    TGIS_LayerKML k;
    k.Path = path;
    k.UseConfig = false;
    k.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  const std::string first = exchange_test::ReadText(path);
  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  for (int32_t uid = 1; uid <= int32_t(std::size(cases)); ++uid) {
    const Case& c = cases[uid - 1];
    SCOPED_TRACE(c.value);
    const TGIS_Variant v = l.GetFieldEx(l.GetShape(uid), "A");
    EXPECT_EQ(v.IsEmptyOrNull() ? std::string("<none>") : v.AsString(), c.value);
    // The placemark's description holds the pair exactly when it can.
    const TGIS_Variant d = l.GetFieldEx(l.GetShape(uid), "description");
    const std::string desc = d.IsEmptyOrNull() ? std::string() : d.AsString();
    EXPECT_EQ(desc.rfind("A=", 0) == 0, c.inDescription) << desc;
  }
  // A save of the reopened layer writes the same placemarks; it adds the
  // schema of the layer's fields.
  l.SetField(l.GetShape(1), "name", TGIS_Variant("n0"));
  l.SaveData();
  const std::string saved = exchange_test::ReadText(path);
  const size_t schema = saved.find("<Schema "), schemaEnd = saved.find("</Schema>");
  ASSERT_NE(schemaEnd, std::string::npos) << saved;
  EXPECT_EQ(saved.substr(0, schema) + saved.substr(schemaEnd + 9), first);
}

// A placemark's view read from a document is written back on a save of
// the layer (without ExportLookAt), so its values are not lost.
TEST(KmlAwkwardValues, AViewReadIsWrittenBack) {
  const std::string path = writeDocument("view.kml",
      "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>"
      "<Placemark><name>P</name><LookAt><longitude>10.5</longitude><latitude>50.25</latitude>"
      "<range>1200</range><tilt>30</tilt><heading>90</heading></LookAt>"
      "<Point><coordinates>10.5,50.25</coordinates></Point></Placemark>"
      "<Placemark><name>Q</name><Point><coordinates>1,2</coordinates></Point></Placemark>"
      "</Document></kml>\n");
  {
    TGIS_LayerKML l;
    l.Path = path;
    l.UseConfig = false;
    l.Open();
    ASSERT_EQ(value(l, 1, "range"), "1200");
    l.SetField(l.GetShape(2), "name", TGIS_Variant("R"));
    l.SaveData();
  }
  const std::string saved = exchange_test::ReadText(path);
  // Only the placemark that had a view gets one.
  EXPECT_EQ(saved.find("<LookAt>"), saved.rfind("<LookAt>"));
  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  const char* const want[][2] = {
      {"longitude", "10.5"}, {"latitude", "50.25"}, {"range", "1200"}, {"tilt", "30"}, {"heading", "90"}};
  for (const auto& [f, v] : want) EXPECT_EQ(value(l, 1, f), v) << f;
  EXPECT_EQ(value(l, 2, "range"), "<none>");
  EXPECT_EQ(value(l, 2, "name"), "R");
}

// A description's text stays as read when the placemark has other
// values, which go to the extended data; a second save writes the same.
TEST(KmlAwkwardValues, ADescriptionsOwnTextStaysBesideThePairs) {
  const std::string path = writeDocument("description.kml",
      "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>"
      "<Placemark><name>P</name><description>Nice place</description><Snippet>short</Snippet>"
      "<Point><coordinates>1,2</coordinates></Point></Placemark>"
      "<Placemark><name>Q</name><description><![CDATA[A=1<BR>intro<BR>B=2<BR>tail]]></description>"
      "<Point><coordinates>3,4</coordinates></Point></Placemark>"
      "</Document></kml>\n");
  std::string saved[2];
  for (std::string& s : saved) {
    TGIS_LayerKML l;
    l.Path = path;
    l.UseConfig = false;
    l.Open();
    l.IsModified = true;
    l.SaveData();
    s = exchange_test::ReadText(path);
  }
  EXPECT_EQ(saved[0], saved[1]);
  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  EXPECT_EQ(value(l, 1, "Snippet"), "short");
  EXPECT_EQ(value(l, 1, "description"), "Nice place");
  EXPECT_EQ(value(l, 2, "A"), "1");
  EXPECT_EQ(value(l, 2, "B"), "2");
  EXPECT_EQ(value(l, 2, "description"), "A=1<BR>intro<BR>B=2<BR>tail");
}

// A save of a KML layer keeps its fields in their order (the placemark's
// identifier first, its name, a snippet, the description, the view's
// altitude mode, extended data), each value in its field.
TEST(KmlAwkwardValues, ASaveKeepsTheFieldsInTheirOrder) {
  const std::string path = writeDocument("order.kml",
      "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>"
      "<Placemark id=\"pm1\"><name>P</name><Snippet maxLines=\"0\">s</Snippet><description>d</description>"
      "<ExtendedData><Data name=\"POP\"><value>12</value></Data></ExtendedData>"
      "<Point><altitudeMode>absolute</altitudeMode><coordinates>1,2</coordinates></Point></Placemark>"
      "<Placemark><name>Q</name><Point><coordinates>3,4</coordinates></Point></Placemark>"
      "</Document></kml>\n");
  auto fields = [&](TGIS_LayerKML& l) {
    std::string out;
    for (const TGIS_FieldInfo& f : l.getFields())
      out += f.Name + "=" + value(l, 1, f.Name.c_str()) + "," + value(l, 2, f.Name.c_str()) + " ";
    return out;
  };
  std::string before, after;
  {
    auto l = kml_test::OpenKml(path);
    before = fields(*l);
    after = std::regex_replace(before, std::regex("name=P,Q"), "name=P,R");
    l->SetField(l->GetShape(2), "name", TGIS_Variant("R"));
    l->SaveData();
    EXPECT_EQ(fields(*l), after);
  }
  EXPECT_EQ(fields(*kml_test::OpenKml(path)), after);
}
