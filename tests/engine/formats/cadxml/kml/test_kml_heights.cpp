// Heights in KML: documents with three-number tuples (written by ogr2ogr
// from a source with heights, and tuples of two and three numbers in one
// geometry) read with the heights OGR reads, and written back with them,
// by a save-as and by a save after an edit.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/kml/KmlTestSupport.h"
#include "tests/engine/formats/cadxml/HeightsTestSupport.h"

namespace fs = std::filesystem;
using heights_test::Joined;
using heights_test::Lines;
using heights_test::Points;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/kml";

std::string folder() {
  static const std::string d = heights_test::Folder("kml_heights");
  return d;
}


std::vector<std::string> ogrLines(const std::string& path) { return heights_test::OgrLines(path, true, folder()); }

// Every tuple of three numbers gives a height; a geometry with one such
// tuple has heights, 0 on its tuples of two numbers; a document without
// any stays without.
const char* const kDocuments[] = {"heights_ogr.kml", "heights_mixed.kml", "ogr_sample.kml"};

}  // namespace

TEST(KmlHeights, ReadAsOgrReadsThem) {
  if (ogrLines(kData + "/heights_ogr.kml").empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    auto l = kml_test::OpenKml(kData + "/" + name);
    EXPECT_EQ(Joined(Lines(*l)), Joined(ogrLines(kData + "/" + name)));
  }
}

TEST(KmlHeights, ASaveAsKeepsThemForOgrAndForUs) {
  const bool ogr = !ogrLines(kData + "/heights_ogr.kml").empty();
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    auto source = kml_test::OpenKml(kData + "/" + name);
    const std::vector<std::string> ours = Lines(*source);
    const std::string a = folder() + "/a.kml", b = folder() + "/b.kml";
    const std::string first = heights_test::SaveAs<TGIS_LayerKML>(*source, a);
    // The writer writes three numbers in every tuple: read back, by OGR
    // and by us, a shape without heights has heights, each 0.
    auto again = kml_test::OpenKml(a);
    EXPECT_EQ(Joined(Points(Lines(*again))), Joined(Points(ours)));
    if (ogr) {
      EXPECT_EQ(Joined(Points(ogrLines(a))), Joined(Points(ours)));
    }
    // Saved again from what was read back: the same bytes.
    EXPECT_EQ(heights_test::SaveAs<TGIS_LayerKML>(*again, b), first);
  }
}

TEST(KmlHeights, ASaveAfterEditingANameKeepsThem) {
  for (const char* name : {"heights_ogr.kml", "heights_mixed.kml"}) {
    SCOPED_TRACE(name);
    const std::string path = folder() + "/edited.kml";
    fs::copy_file(kData + "/" + name, path, fs::copy_options::overwrite_existing);
    auto l = kml_test::OpenKml(path);
    const std::vector<std::string> before = Lines(*l);
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    l->SetField(l->Shape(), "name", TGIS_Variant(std::string("renamed")));
    l->SaveData();
    auto again = kml_test::OpenKml(path);
    EXPECT_EQ(Joined(Points(Lines(*again))), Joined(Points(before)));
    again->MoveFirst(GisWholeWorld(), "", true);
    EXPECT_EQ(again->GetFieldEx(again->Shape(), "name").AsString(), "renamed");
  }
}
