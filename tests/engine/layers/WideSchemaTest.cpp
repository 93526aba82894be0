// A layer of many fields opens in time linear in its fields: adding a field
// keeps the name caches that FindField uses (a cache dropped per field made
// a GML schema of 20,000 elements take more than a minute to open).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

TEST(WideSchema, TwentyThousandSchemaFieldsOpenQuickly) {
  constexpr int kFields = 20000;
  const fs::path dir = fs::path(exchange_test::TempDir()) / "wide_schema";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream xsd(dir / "wide.xsd");
    xsd << "<?xml version=\"1.0\"?>\n"
           "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
           "<xs:element name=\"wide\" type=\"wideType\" substitutionGroup=\"gml:_Feature\"/>\n"
           "<xs:complexType name=\"wideType\"><xs:sequence>\n";
    for (int i = 0; i < kFields; ++i)
      xsd << fmt::format("<xs:element name=\"F{}\" type=\"xs:{}\"/>\n", i, i % 2 ? "string" : "integer");
    xsd << "</xs:sequence></xs:complexType>\n</xs:schema>\n";
    std::ofstream(dir / "wide.gml")
        << "<?xml version=\"1.0\"?>\n"
           "<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
           "<gml:featureMember><ogr:wide><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates>"
           "</gml:Point></ogr:geometryProperty><ogr:F0>5</ogr:F0><ogr:F19999>last</ogr:F19999></ogr:wide>"
           "</gml:featureMember>\n</ogr:FeatureCollection>\n";
  }
  TGIS_LayerGML l;
  l.Path = (dir / "wide.gml").string();
  l.UseConfig = false;
  const auto start = std::chrono::steady_clock::now();
  l.Open();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A generous bound: linear work takes well under a second here; the
  // quadratic one took more than a minute.
  EXPECT_LT(seconds, 10.0);
  ASSERT_EQ(l.FindField("F0"), 0);
  EXPECT_EQ(l.FindField("f19999"), kFields - 1);  // names compare without case
  EXPECT_EQ(l.FindField("F10000"), 10000);
  EXPECT_EQ(l.FindField("nothing"), -1);
  l.MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(l.Eof());
  EXPECT_EQ(l.GetField(l.Shape(), "F0").AsInt64(), 5);
  EXPECT_EQ(l.GetField(l.Shape(), "F19999").AsString(), "last");
}

// The caches answer the same after fields are added to a layer whose
// caches are already built, renamed and cleared.
TEST(WideSchema, NameCachesFollowAddedFields) {
  TGIS_LayerVector l;
  l.AddField("A", gisFieldTypeString, 5, 0);
  EXPECT_EQ(l.FindField("a"), 0);  // builds the cache
  l.AddField("B", gisFieldTypeString, 5, 0);
  l.AddField("C", gisFieldTypeNumber, 5, 0);
  EXPECT_EQ(l.FindField("B"), 1);
  EXPECT_EQ(l.FindField("c"), 2);
  EXPECT_THROW(l.AddField("b", gisFieldTypeString, 5, 0), EGIS_Exception);
  l.RenameField("B", "BB", 5, 0);
  EXPECT_EQ(l.FindField("B"), -1);
  EXPECT_EQ(l.FindField("BB"), 1);
  l.AddField("B", gisFieldTypeString, 5, 0);
  EXPECT_EQ(l.FindField("B"), 3);
  EXPECT_EQ(l.FindFieldInternal("B"), 1);  // the stored name of the renamed field
  l.ClearFields();
  EXPECT_EQ(l.FindField("A"), -1);
  l.AddField("Z", gisFieldTypeString, 5, 0);
  EXPECT_EQ(l.FindField("Z"), 0);
}
