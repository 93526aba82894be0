// A save of a GML layer loses nothing of the document it read: features
// without a geometry and features of surfaces go back with their values
// (our reader and OGR find as many features in the saved document as in the
// old one), and the collection keeps its own description and name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace {

const char* const kDoc =
    "<?xml version=\"1.0\"?>\n"
    "<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://x\">\n"
    "<gml:description>Wells &amp; springs</gml:description><gml:name>Survey</gml:name>\n"
    "<gml:featureMember><g:F><g:N>A</g:N><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point>"
    "</g:F></gml:featureMember>\n"
    "<gml:featureMember><g:F><g:N>NoGeometry</g:N></g:F></gml:featureMember>\n"
    "<gml:featureMember><g:F><g:N>Surface</g:N><g:geom><gml:Surface><gml:patches><gml:PolygonPatch>"
    "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior>"
    "</gml:PolygonPatch></gml:patches></gml:Surface></g:geom></g:F></gml:featureMember>\n"
    "</g:C>\n";

std::string names(TGIS_LayerVector& l) {
  std::string out;
  for (l.MoveFirst(GisWholeWorld(), "", false); !l.Eof(); l.MoveNext()) {
    const TGIS_Variant v = l.GetFieldEx(l.Shape(), "N");
    out += (v.IsEmptyOrNull() ? std::string() : v.AsString()) + ",";
  }
  return out;
}

// The features OGR reads from a document, all layers; -1 when OGR cannot
// run.
int ogrFeatures(const std::string& path) {
  const std::string out = path + ".count";
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys; from osgeo import gdal, ogr; "
      "gdal.SetConfigOption('GML_SAVE_RESOLVED_TO', ''); d = gdal.OpenEx(sys.argv[1], "
      "open_options=['WRITE_GFS=NO']); "
      "print(sum(d.GetLayer(i).GetFeatureCount() for i in range(d.GetLayerCount())))\" '" +
      path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::atoi(exchange_test::ReadText(out).c_str());
}

}  // namespace

TEST(GmlKept, ASaveKeepsEveryFeature) {
  const std::string path = exchange_test::TempDir() + "/kept.gml";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << kDoc;
  const int ogrBefore = ogrFeatures(path);

  TGIS_LayerGML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  ASSERT_EQ(names(l), "A,NoGeometry,Surface,");
  l.SetField(l.GetShape(1), "N", TGIS_Variant("A2"));
  l.SaveData();
  EXPECT_EQ(names(l), "A2,NoGeometry,Surface,");
  const std::string saved = exchange_test::ReadText(path);
  EXPECT_NE(saved.find("<gml:description>Wells &amp; springs</gml:description><gml:name>Survey</gml:name>"),
            std::string::npos)
      << saved;

  if (ogrBefore < 0) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(ogrBefore, 3);
  EXPECT_EQ(ogrFeatures(path), ogrBefore) << exchange_test::ReadText(path);
}
