// A document that writes "xsi:nil" without declaring the prefix (OGR's
// GML 3 output without a schema does) is read, the prefix taken as the XML
// Schema instance namespace; any other undeclared prefix is still refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/GisResource.h"
#include "engine/formats/cadxml/gml/GmlTestSupport.h"

namespace {

// As "ogr2ogr -f GML -dsco FORMAT=GML3 -dsco XSISCHEMA=OFF" writes two
// points, the second with a null name.
std::string document(const std::string& nilPrefix, const std::string& prolog) {
  return prolog +
         "<ogr:FeatureCollection\n"
         "     xmlns:ogr=\"http://ogr.maptools.org/\"\n"
         "     xmlns:gml=\"http://www.opengis.net/gml\">\n"
         "  <ogr:featureMember>\n"
         "    <ogr:in gml:id=\"in.0\">\n"
         "      <ogr:geometryProperty><gml:Point><gml:pos>1 2</gml:pos></gml:Point></ogr:geometryProperty>\n"
         "      <ogr:id>1</ogr:id>\n"
         "      <ogr:name>a</ogr:name>\n"
         "    </ogr:in>\n"
         "  </ogr:featureMember>\n"
         "  <ogr:featureMember>\n"
         "    <ogr:in gml:id=\"in.1\">\n"
         "      <ogr:geometryProperty><gml:Point><gml:pos>3 4</gml:pos></gml:Point></ogr:geometryProperty>\n"
         "      <ogr:id>2</ogr:id>\n"
         "      <ogr:name " + nilPrefix + ":nil=\"true\"/>\n"
         "    </ogr:in>\n"
         "  </ogr:featureMember>\n"
         "</ogr:FeatureCollection>\n";
}

}  // namespace

TEST(GmlXsi, UndeclaredXsiPrefixIsTheSchemaInstanceNamespace) {
  for (const std::string& prolog : {std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"),
                                   std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made -->\n"),
                                   std::string()}) {
    SCOPED_TRACE(prolog);
    const std::string path = gml_test::Write("nil_undeclared.gml", document("xsi", prolog));
    std::unique_ptr<TGIS_LayerVector> l;
    ASSERT_NO_THROW(l = gml_test::Open(path));
    ASSERT_EQ(l->GetLastUid(), 2);
    const TGIS_Variant v = l->GetFieldEx(l->GetShape(2), "name");
    EXPECT_TRUE(v.IsEmptyOrNull()) << v.AsString();
    EXPECT_EQ(l->GetFieldEx(l->GetShape(1), "name").AsString(), "a");
    EXPECT_DOUBLE_EQ(l->GetShape(2)->GetPoint(0, 0).X, 3);
  }
  // OGR reads the same two features.
  const std::string path = gml_test::Write("nil_undeclared.gml", document("xsi", ""));
  const std::string ogr = gml_test::OgrDump(path, true);
  std::filesystem::remove(gml_test::Dir() + "/nil_undeclared.gfs");
  if (!ogr.empty()) {
    EXPECT_NE(ogr.find("3 4"), std::string::npos) << ogr;
  }
}

TEST(GmlXsi, OtherUndeclaredPrefixesAreStillRefused) {
  const std::string path = gml_test::Write("nil_foo.gml", document("foo", ""));
  try {
    gml_test::Open(path);
    FAIL() << "an undeclared prefix read";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("0090"), std::string::npos) << e.what();
  }
}
