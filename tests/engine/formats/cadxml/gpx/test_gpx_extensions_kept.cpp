// A save of another program's GPX file writes the extensions of its
// objects and vertices back as the file had them (their namespaces,
// prefixes and nesting), an edited value in its place, so that a second
// program reads them as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GpxTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"

namespace {

// Extensions as a GPS device's program and a style-aware viewer write
// them: a waypoint's and a track's line style, a track point's heart rate
// and cadence (one under an element with an attribute), a route point's
// routing data with a point of its own.
const std::string kDoc = std::string(CC_TEST_DATA) + "/cadxml/gpx/device_extensions.gpx";

}  // namespace

TEST(GpxExtensionsKept, AnEditKeepsTheFilesExtensionsAsTheyWere) {
  struct Case {
    const char* name;
    // The shape edited, in store order: waypoint 1, route 2 with its
    // vertex points 3 and 4, track 5 with its vertex points 6 and 7.
    int32_t uid;
    const char* field;
    const char* value;
    // What the saved file holds, and whether OGR's facts show the edit
    // (OGR reads a nested extension as the markup inside it, and that of
    // the track points as an integer it cannot parse: 0 before and after).
    const char* written;
    bool ogrSees;
  };
  const Case cases[] = {
      {"name", 5, "name", "Edited", "<name>Edited</name>", true},
      {"style", 5, "line_color", "0000FF",
       "<gpx_style:line><gpx_style:color>0000FF</gpx_style:color><gpx_style:width>3</gpx_style:width>", true},
      {"heart_rate", 7, "TrackPointExtension_hr", "130",
       "<gpxtpx:TrackPointExtension version=\"1\"><gpxtpx:hr>130</gpxtpx:hr><gpxtpx:cad>82</gpxtpx:cad>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = gpx_test::Folder(std::string("gpx_extensions_kept_") + c.name);
    const std::string path = dir + "/device.gpx";
    std::filesystem::copy_file(kDoc, path, std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> ogrBefore = gpx_test::OgrFacts(path);

    std::string edited;
    {
      auto l = gpx_test::OpenGpx(path);
      ASSERT_GE(l->FindField(c.field), 0) << c.field;
      TGIS_Shape* s = l->GetShape(c.uid);
      ASSERT_NE(s, nullptr);
      l->SetField(s->MakeEditable(), c.field, TGIS_Variant(std::string(c.value)));
      edited = gpx_test::LayerFacts(*l);
      l->SaveData();
      EXPECT_EQ(gpx_test::LayerFacts(*l), edited) << "the live layer after the save";
    }
    auto again = gpx_test::OpenGpx(path);
    EXPECT_EQ(gpx_test::LayerFacts(*again), edited) << "the saved file read again";
    // A route point stands where its own lat and lon say, not where a
    // point inside its extensions does.
    TGIS_Shape* r1 = again->GetShape(3);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(gpx_test::FieldText(*again, r1, "name"), "R1");
    EXPECT_EQ(r1->GetPoint(0, 0).X, 40);
    EXPECT_EQ(r1->GetPoint(0, 0).Y, 30);

    const std::string text = exchange_test::ReadText(path);
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    EXPECT_NE(text.find("xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("rdv:"), std::string::npos) << "no value moved into our own namespace:\n" << text;

    if (ogrBefore.empty()) {
      std::cout << "[ skipped ] the comparison with OGR (/usr/bin/python3 osgeo not available)\n";
      continue;
    }
    int changed = 0;
    EXPECT_EQ(gpx_test::OtherFactChanges(ogrBefore, gpx_test::OgrFacts(path), c.value, changed), "");
    EXPECT_EQ(changed, c.ogrSees ? 1 : 0);
  }
}

// A value the kept extensions have no element for (a field added since)
// goes into them in our own namespace, also into an empty one.
TEST(GpxExtensionsKept, AValueWithoutItsElementJoinsTheKeptExtensions) {
  struct Case {
    const char* name;
    const char* doc;
    const char* written;
  };
  const Case cases[] = {
      {"empty",
       "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
       "<wpt lat=\"1\" lon=\"2\"><name>A</name><extensions/></wpt></gpx>\n",
       "<extensions><rdv:note>added</rdv:note></extensions>"},
      {"foreign",
       "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"http://x\">"
       "<wpt lat=\"1\" lon=\"2\"><name>A</name><extensions><x:a>1</x:a></extensions></wpt></gpx>\n",
       "<extensions><x:a>1</x:a><rdv:note>added</rdv:note></extensions>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = gpx_test::Folder(std::string("gpx_extensions_added_") + c.name) + "/a.gpx";
    std::ofstream(path) << c.doc;
    {
      auto l = gpx_test::OpenGpx(path);
      l->AddField("note", gisFieldTypeString, 10, 0);
      l->SetField(l->GetShape(1)->MakeEditable(), "note", TGIS_Variant(std::string("added")));
      l->SaveData();
    }
    const std::string text = exchange_test::ReadText(path);
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
    auto again = gpx_test::OpenGpx(path);
    EXPECT_EQ(gpx_test::FieldText(*again, again->GetShape(1), "note"), "added");
    EXPECT_EQ(gpx_test::FieldText(*again, again->GetShape(1), "name"), "A");
  }
}
