// A value a placemark's kept markup gave (a time stamp, a snippet, an
// element of another namespace, an attribute) goes back, once edited, in
// place of its text there: the placemark keeps every other element and
// attribute, and OGR reads the saved document as before but for the
// edited value. Prefixed attributes keep their prefix; the layer's own
// field list and schema follow the document's leading children.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GpxTestSupport.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/kml/KmlTestSupport.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/kml";

std::string dirFor(const std::string& name) {
  const std::string d = exchange_test::TempDir() + "/kml_in_place_" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string value(TGIS_LayerVector& l, int32_t uid, const std::string& f) {
  if (l.FindField(f) < 0) return "<no field>";
  const TGIS_Variant v = l.GetFieldEx(l.GetShape(uid), f);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

// The field names of a layer, in order.
std::vector<std::string> fieldNames(TGIS_LayerVector& l) {
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& f : l.getFields())
    if (!f.Deleted) names.push_back(f.Name);
  return names;
}

// The markup of the placemark that holds what, as the file has it.
std::string placemarkOf(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t from = text.rfind("<Placemark", at);
  const size_t to = text.find("</Placemark>", at);
  if (from == std::string::npos || to == std::string::npos) return "";
  return text.substr(from, to + 12 - from);
}

}  // namespace

TEST(KmlEditInPlace, TimeStampOfAnotherProgramsDocument) {
  if (!fs::exists(kShared + "/time.kml")) GTEST_SKIP() << "no shared geodata";
  const std::string dir = dirFor("time");
  const std::string path = dir + "/time.kml";
  fs::copy_file(kShared + "/time.kml", path);
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  {
    auto l = kml_test::OpenKml(path);
    ASSERT_EQ(value(*l, 2, "Placemark_id"), "time-0");
    ASSERT_EQ(value(*l, 2, "when"), "2007-01-14T21:05:20Z");
    const std::vector<std::string> fields = fieldNames(*l);
    l->SetField(l->GetShape(2), "when", TGIS_Variant(std::string("2007-01-14T21:05:21Z")));
    l->SaveData();
    EXPECT_EQ(fieldNames(*l), fields);
  }
  const std::string text = exchange_test::ReadText(path);
  const std::string placemark = placemarkOf(text, "21:05:21Z");
  EXPECT_NE(placemark.find("<Placemark id=\"time-0\">"), std::string::npos) << placemark;
  EXPECT_NE(placemark.find("<TimeStamp>"), std::string::npos) << placemark;
  EXPECT_NE(placemark.find("<when>2007-01-14T21:05:21Z</when>"), std::string::npos) << placemark;
  EXPECT_EQ(text.find("<Data name="), std::string::npos) << placemark;
  auto l = kml_test::OpenKml(path);
  EXPECT_EQ(value(*l, 2, "when"), "2007-01-14T21:05:21Z");
  EXPECT_EQ(value(*l, 2, "Placemark_id"), "time-0");
  EXPECT_EQ(value(*l, 3, "when"), "2007-01-14T21:05:43Z");
  const std::vector<std::string> after = gpx_test::OgrFacts(path);
  if (before.empty()) GTEST_SKIP() << "OGR not available";
  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, after, "2007/01/14 21:05:21", changed), "");
  EXPECT_EQ(changed, 1);
}

// The kept values of one placemark, each edited on its own: a snippet, a
// text of another namespace, a geometry's element, the style reference, an
// attribute of the placemark, of a kept element and of a geometry.
TEST(KmlEditInPlace, EachKeptValueGoesInPlace) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
      "<Document>\n"
      "  <name>doc</name>\n"
      "  <Style id=\"s1\"><LineStyle><color>ff0000ff</color></LineStyle></Style>\n"
      "  <Style id=\"s2\"><LineStyle><color>ff00ff00</color></LineStyle></Style>\n"
      "  <Placemark id=\"p1\">\n"
      "    <name>one</name>\n"
      "    <Snippet maxLines=\"2\">short</Snippet>\n"
      "    <styleUrl>#s1</styleUrl>\n"
      "    <gx:balloonVisibility>1</gx:balloonVisibility>\n"
      "    <Point gx:id=\"pt\"><altitudeMode>absolute</altitudeMode><coordinates>1,2</coordinates></Point>\n"
      "  </Placemark>\n"
      "  <Placemark id=\"p2\" gx:id=\"g2\">\n"
      "    <name>two</name>\n"
      "    <Snippet maxLines=\"2\">other</Snippet>\n"
      "    <styleUrl>#s1</styleUrl>\n"
      "    <Point><coordinates>3,4</coordinates></Point>\n"
      "  </Placemark>\n"
      "</Document>\n"
      "</kml>\n";
  struct Case {
    const char* field;
    const char* now;
    const char* expected;  // in the saved placemark
  };
  const Case cases[] = {
      {"Snippet", "long & short", "<Snippet maxLines=\"2\">long &amp; short</Snippet>"},
      {"balloonVisibility", "0", "<gx:balloonVisibility>0</gx:balloonVisibility>"},
      {"altitudeMode", "relativeToGround", "<altitudeMode>relativeToGround</altitudeMode>"},
      {"styleUrl", "#s2", "<styleUrl>#s2</styleUrl>"},
      {"Placemark_id", "p9", "<Placemark id=\"p9\">"},
      {"Snippet_maxLines", "3", "<Snippet maxLines=\"3\">short</Snippet>"},
      {"Point_gx_id", "pt2", "<Point gx:id=\"pt2\">"},
  };
  const std::string dir = dirFor("each");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string path = dir + "/each.kml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    {
      auto l = kml_test::OpenKml(path);
      ASSERT_GE(l->FindField(c.field), 0);
      l->SetField(l->GetShape(1), c.field, TGIS_Variant(std::string(c.now)));
      l->SaveData();
    }
    const std::string text = exchange_test::ReadText(path);
    const std::string placemark = placemarkOf(text, "<name>one</name>");
    EXPECT_NE(placemark.find(c.expected), std::string::npos) << placemark;
    // Nothing of the placemark is lost, nothing is written twice.
    for (const char* kept : {"<Snippet", "<gx:balloonVisibility>", "<altitudeMode>", "<styleUrl>", "<Point gx:id="})
      EXPECT_NE(placemark.find(kept), std::string::npos) << kept << "\n" << placemark;
    EXPECT_EQ(placemark.find("<ExtendedData>"), std::string::npos) << placemark;
    EXPECT_EQ(placemark.find(" id=\"pt"), std::string::npos) << placemark;
    // The other placemark is as it was, its prefixed attribute too.
    EXPECT_NE(text.find("<Placemark id=\"p2\" gx:id=\"g2\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<Snippet maxLines=\"2\">other</Snippet>"), std::string::npos);
    auto l = kml_test::OpenKml(path);
    EXPECT_EQ(value(*l, 1, c.field), c.now);
    EXPECT_EQ(value(*l, 2, "Snippet"), "other");
    // id and gx:id of one element are fields of their own.
    EXPECT_EQ(value(*l, 2, "Placemark_id"), "p2");
    EXPECT_EQ(value(*l, 2, "Placemark_gx_id"), "g2");
    const std::vector<std::string> after = gpx_test::OgrFacts(path);
    if (before.empty()) continue;
    EXPECT_EQ(after.size(), before.size()) << gpx_test::Joined(after);
  }
}

// A value with no text in the markup (an empty element) goes to the
// extended data; the rest of the placemark's markup stays as read.
TEST(KmlEditInPlace, ValueWithoutTextFallsBackToExtendedData) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
      "<Document>\n"
      "  <Placemark id=\"p1\">\n"
      "    <name>one</name>\n"
      "    <TimeStamp id=\"t\"><when/></TimeStamp>\n"
      "    <Point><coordinates>1,2</coordinates></Point>\n"
      "  </Placemark>\n"
      "  <Placemark id=\"p2\">\n"
      "    <name>two</name>\n"
      "    <TimeStamp><when>2020-01-01</when></TimeStamp>\n"
      "    <Point><coordinates>3,4</coordinates></Point>\n"
      "  </Placemark>\n"
      "</Document>\n"
      "</kml>\n";
  const std::string dir = dirFor("fallback");
  const std::string path = dir + "/fallback.kml";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
  {
    auto l = kml_test::OpenKml(path);
    l->SetField(l->GetShape(1), "when", TGIS_Variant(std::string("2021-02-02")));
    l->SaveData();
  }
  const std::string text = exchange_test::ReadText(path);
  const std::string placemark = placemarkOf(text, "<name>one</name>");
  EXPECT_NE(placemark.find("<Placemark id=\"p1\">"), std::string::npos) << placemark;
  EXPECT_NE(placemark.find("<TimeStamp id=\"t\"><when></when></TimeStamp>"), std::string::npos) << placemark;
  EXPECT_NE(placemark.find("<Data name=\"when\">"), std::string::npos) << placemark;
  auto l = kml_test::OpenKml(path);
  EXPECT_EQ(value(*l, 1, "when"), "2021-02-02");
  EXPECT_EQ(value(*l, 1, "Placemark_id"), "p1");
  EXPECT_EQ(value(*l, 2, "when"), "2020-01-01");
}

// The layer's field list and schema go after the document's own leading
// children (its name, description, styles), before its first placemark.
TEST(KmlEditInPlace, FieldsFollowTheDocumentsLeadingChildren) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
      "<Document id=\"d\">\n"
      "  <name>doc</name>\n"
      "  <open>1</open>\n"
      "  <description>about</description>\n"
      "  <Style id=\"s1\"><LineStyle><color>ff0000ff</color></LineStyle></Style>\n"
      "  <Placemark>\n"
      "    <name>one</name>\n"
      "    <ExtendedData><Data name=\"pop\"><value>5</value></Data></ExtendedData>\n"
      "    <Point><coordinates>1,2</coordinates></Point>\n"
      "  </Placemark>\n"
      "  <Folder><name>inner</name></Folder>\n"
      "</Document>\n"
      "</kml>\n";
  const std::string dir = dirFor("head");
  const std::string path = dir + "/head.kml";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << doc;
  const std::vector<std::string> before = gpx_test::OgrFacts(path);
  {
    auto l = kml_test::OpenKml(path);
    l->SetField(l->GetShape(1), "pop", TGIS_Variant(std::string("6")));
    l->SaveData();
  }
  const std::string text = exchange_test::ReadText(path);
  const size_t style = text.find("</Style>"), placemark = text.find("<Placemark");
  const size_t fields = std::min(text.find("<kv:Fields"), text.find("<Schema"));
  ASSERT_NE(fields, std::string::npos) << text;
  EXPECT_LT(text.find("<name>doc</name>"), fields) << text;
  EXPECT_LT(text.find("<description>about</description>"), fields) << text;
  EXPECT_LT(style, fields) << text;
  EXPECT_LT(fields, placemark) << text;
  auto l = kml_test::OpenKml(path);
  EXPECT_EQ(value(*l, 1, "pop"), "6");
  const std::vector<std::string> after = gpx_test::OgrFacts(path);
  if (before.empty()) GTEST_SKIP() << "OGR not available";
  int changed = 0;
  EXPECT_EQ(gpx_test::OtherFactChanges(before, after, "6", changed), "")
      << gpx_test::Joined(before) << "\n" << gpx_test::Joined(after) << "\n" << text;
}
