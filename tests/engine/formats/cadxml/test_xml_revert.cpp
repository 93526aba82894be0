// The XML layers (GPX, KML, GML) hold their file's objects only in the
// store: reverting the edits reads the file again, so the objects and the
// values read come back unedited, and a save after a revert has nothing to
// write. An edit after the revert is saved and reopened as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string folder() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/xml_revert";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string text(TGIS_LayerVector& l, int32_t uid, const std::string& name) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s) return "<no shape>";
  if (l.FindField(name) < 0) return "<no field>";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string("<none>") : v.AsString();
}

struct Case {
  const char* file;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* doc;
  int32_t uid;
  const char* field;
  const char* read;
};

}  // namespace

TEST(XmlLayersRevert, RevertReadsTheFileAgainAndASaveAfterItKeepsTheFile) {
  const Case cases[] = {
      {"r.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); },
       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
       "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt><trk><name>T</name><trkseg><trkpt lat=\"3\" lon=\"4\">"
       "<ele>10</ele></trkpt><trkpt lat=\"5\" lon=\"6\"><ele>11</ele></trkpt></trkseg></trk></gpx>\n",
       3, "ele", "10"},
      {"r.kml", [] { return std::make_unique<TGIS_LayerKML>(); },
       "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><Placemark><name>P</name>"
       "<description><![CDATA[POP=7<BR>]]></description><Point><coordinates>1,2</coordinates></Point>"
       "</Placemark></Document></kml>\n",
       1, "POP", "7"},
      {"r.gml", [] { return std::make_unique<TGIS_LayerGML>(); },
       "<?xml version=\"1.0\"?>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://x\">"
       "<gml:featureMember><g:F><g:N>a</g:N><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point>"
       "</g:F></gml:featureMember></g:C>\n",
       1, "N", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = folder() + "/" + c.file;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.doc;
    std::unique_ptr<TGIS_LayerVector> l = c.make();
    l->Path = path;
    l->UseConfig = false;
    l->Open();
    ASSERT_EQ(text(*l, c.uid, c.field), c.read);

    l->SetField(l->GetShape(c.uid), c.field, TGIS_Variant("edited"));
    l->AddField("EXTRA", gisFieldTypeString, 5, 0);
    ASSERT_EQ(text(*l, c.uid, c.field), "edited");
    l->RevertAll();
    EXPECT_FALSE(l->IsModified);
    EXPECT_EQ(text(*l, c.uid, c.field), c.read);
    EXPECT_LT(l->FindField("EXTRA"), 0);
    l->SaveData();
    EXPECT_EQ(exchange_test::ReadText(path), c.doc);

    // Edits after the revert are saved as usual.
    l->SetField(l->GetShape(c.uid), c.field, TGIS_Variant("again"));
    l->SaveData();
    std::unique_ptr<TGIS_LayerVector> reopened = c.make();
    reopened->Path = path;
    reopened->UseConfig = false;
    reopened->Open();
    bool found = false;
    for (reopened->MoveFirst(GisWholeWorld(), "", true); !reopened->Eof(); reopened->MoveNext())
      if (text(*reopened, reopened->Shape()->getUid(), c.field) == "again") found = true;
    EXPECT_TRUE(found);
  }
}
