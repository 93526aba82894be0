// A save of a KML layer loses nothing of the document that the layer does
// not read: placemarks without a geometry, shared styles, overlays, the
// document's name go back as the file had them, in their places; OGR finds
// as many features in the saved document as in the old one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace {

const char* const kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
    "<Document><name>Doc</name>\n"
    "<Style id=\"s1\"><LineStyle><color>ff0000ff</color></LineStyle></Style>\n"
    "<Folder><name>F</name>\n"
    "<Placemark><name>A</name><Point><coordinates>1,2</coordinates></Point></Placemark>\n"
    "<Placemark><name>NoGeometry</name><description>kept &amp; read back</description></Placemark>\n"
    "<GroundOverlay><name>G</name><Icon><href>g.png</href></Icon>"
    "<LatLonBox><north>1</north><south>0</south><east>1</east><west>0</west></LatLonBox></GroundOverlay>\n"
    "</Folder>\n"
    "<Placemark><name>B</name><gx:balloonVisibility>0</gx:balloonVisibility>"
    "<LineString><coordinates>3,4 5,6</coordinates></LineString></Placemark>\n"
    "<Placemark><name>Track</name><gx:Track><gx:coord>7 8 0</gx:coord></gx:Track></Placemark>\n"
    "</Document>\n</kml>\n";

std::string field(TGIS_LayerVector& l, TGIS_Shape* s, const std::string& name) {
  if (l.FindField(name) < 0) return "";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

std::string names(TGIS_LayerVector& l) {
  std::string out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) out += field(l, l.Shape(), "name") + ",";
  return out;
}

// The features OGR reads from a document, all layers; -1 when OGR cannot
// run.
int ogrFeatures(const std::string& path) {
  const std::string out = path + ".count";
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from osgeo import ogr; d = ogr.Open(sys.argv[1]); "
      "print(sum(d.GetLayer(i).GetFeatureCount() for i in range(d.GetLayerCount())))\" '" +
      path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::atoi(exchange_test::ReadText(out).c_str());
}

}  // namespace

TEST(KmlKept, ASaveKeepsWhatTheLayerDoesNotRead) {
  const std::string dir = exchange_test::TempDir();
  const std::string path = dir + "/kept.kml";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << kDoc;
  const int ogrBefore = ogrFeatures(path);

  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  ASSERT_EQ(names(l), "A,B,");
  l.SetField(l.GetShape(2), "name", TGIS_Variant("B2"));
  l.SaveData();
  EXPECT_EQ(names(l), "A,B2,");

  const std::string bytes = exchange_test::ReadText(path);
  for (const char* kept : {
           "<name>Doc</name>",
           "<Style id=\"s1\"><LineStyle><color>ff0000ff</color></LineStyle></Style>",
           "<Placemark><name>NoGeometry</name><description>kept &amp; read back</description></Placemark>",
           "<GroundOverlay><name>G</name><Icon><href>g.png</href></Icon>",
           "<Placemark xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><name>Track</name><gx:Track>"
           "<gx:coord>7 8 0</gx:coord></gx:Track></Placemark>",
       })
    EXPECT_NE(bytes.find(kept), std::string::npos) << kept << "\n" << bytes;
  // In the document's order: the placemark without a geometry between the
  // shapes A and B, the track after B.
  const size_t a = bytes.find("<name>A</name>"), none = bytes.find("NoGeometry"), b = bytes.find("<name>B2</name>"),
               track = bytes.find("<name>Track</name>");
  EXPECT_LT(a, none);
  EXPECT_LT(none, b);
  EXPECT_LT(b, track);

  // A second save keeps them once.
  l.SetField(l.GetShape(1), "name", TGIS_Variant("A2"));
  l.SaveData();
  const std::string again = exchange_test::ReadText(path);
  EXPECT_EQ(again.find("NoGeometry"), again.rfind("NoGeometry"));
  EXPECT_EQ(names(l), "A2,B2,");

  if (ogrBefore < 0) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(ogrFeatures(path), ogrBefore);
}
