// Heights in GML: documents of GML 3 (pos, posList with srsDimension="3")
// and GML 2 ("x,y,z" coordinates) written by ogr2ogr from a source with
// heights, and a document mixing tuples of two and three numbers, read
// with the heights OGR reads, and written back with them in each of the
// writer's coordinate forms, by a save-as and by a save after an edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "tests/engine/formats/cadxml/HeightsTestSupport.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"

namespace fs = std::filesystem;
using heights_test::Joined;
using heights_test::Lines;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/gml";

std::string folder() {
  static const std::string d = heights_test::Folder("gml_heights");
  return d;
}

std::vector<std::string> ogrLines(const std::string& path) { return heights_test::OgrLines(path, false, folder()); }

// A document (and its schema, when it has one) copied to the test's
// folder, so that nothing is written beside the fixtures.
std::string copied(const std::string& name, const std::string& as) {
  const std::string path = folder() + "/" + as + ".gml";
  fs::copy_file(kData + "/" + name + ".gml", path, fs::copy_options::overwrite_existing);
  fs::remove(folder() + "/" + as + ".xsd");
  fs::remove(folder() + "/" + as + ".gfs");
  if (fs::exists(kData + "/" + name + ".xsd"))
    fs::copy_file(kData + "/" + name + ".xsd", folder() + "/" + as + ".xsd", fs::copy_options::overwrite_existing);
  return path;
}

// Every position of three numbers gives a height (GML 3 by srsDimension
// on the position or the geometry, or a pos of three numbers; GML 2 by
// three numbers in a tuple); a geometry with one such position has
// heights, 0 on its positions of two numbers; a document without any
// stays without.
const char* const kDocuments[] = {"heights_gml3", "heights_gml2", "heights_mixed", "things"};

// The writer's coordinate forms: one text of "x,y,z" tuples, one posList
// with srsDimension, one gml:coord of X, Y and Z per vertex.
struct Form {
  const char* name;
  bool asText, tag;
};
const Form kForms[] = {{"coordinates", true, true}, {"posList", true, false}, {"coord", false, true}};

// The layer of a document; none (and the test's failure) when it does not
// open, so that the other documents are still compared.
std::unique_ptr<TGIS_LayerVector> open(const std::string& path) {
  try {
    return gml_test::Open(path);
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << ": " << e.what();
    return nullptr;
  }
}

}  // namespace

TEST(GmlHeights, ReadAsOgrReadsThem) {
  if (ogrLines(kData + "/heights_gml3.gml").empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  for (const char* name : kDocuments) {
    SCOPED_TRACE(name);
    const std::string path = copied(name, "read");
    auto l = open(path);
    if (!l) continue;
    EXPECT_EQ(Joined(Lines(*l)), Joined(ogrLines(path)));
  }
}

TEST(GmlHeights, ASaveAsInEveryFormKeepsThemForOgrAndForUs) {
  const bool ogr = !ogrLines(kData + "/heights_gml3.gml").empty();
  for (const char* name : kDocuments) {
    const std::string path = copied(name, "source");
    auto source = open(path);
    if (!source) continue;
    const std::vector<std::string> ours = Lines(*source);
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(name) + " as " + form.name);
      const auto set = [&](TGIS_LayerGML& g) {
        g.CoordinatesAsText = form.asText;
        g.UseCoordinatesTag = form.tag;
      };
      // Of one name (the document names its schema by it), in two folders.
      const std::string a = heights_test::Folder("gml_heights/a") + "/out.gml";
      const std::string b = heights_test::Folder("gml_heights/b") + "/out.gml";
      const std::string first = heights_test::SaveAs<TGIS_LayerGML>(*source, a, set);
      auto again = open(a);
      if (!again) continue;
      EXPECT_EQ(Joined(Lines(*again)), Joined(ours));
      if (ogr) {
        EXPECT_EQ(Joined(ogrLines(a)), Joined(ours));
      }
      // Saved again from what was read back: the same bytes.
      EXPECT_EQ(heights_test::SaveAs<TGIS_LayerGML>(*again, b, set), first);
    }
  }
}

TEST(GmlHeights, ASaveAfterEditingANameKeepsThem) {
  for (const char* name : {"heights_gml3", "heights_gml2", "heights_mixed"}) {
    SCOPED_TRACE(name);
    const std::string path = copied(name, "edited");
    auto l = open(path);
    if (!l) continue;
    const std::vector<std::string> before = Lines(*l);
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    l->SetField(l->Shape(), "name", TGIS_Variant(std::string("renamed")));
    l->SaveData();
    auto again = open(path);
    if (!again) continue;
    EXPECT_EQ(Joined(Lines(*again)), Joined(before));
    again->MoveFirst(GisWholeWorld(), "", true);
    EXPECT_EQ(again->GetFieldEx(again->Shape(), "name").AsString(), "renamed");
  }
}

// A revert of edited shapes, one at a time and all at once, puts back the
// heights the document gives (GML and KML: both read the file again).
TEST(GmlHeights, ARevertPutsBackTheHeightsOfTheDocument) {
  struct Doc {
    const char* name;
    std::function<std::unique_ptr<TGIS_LayerVector>(const std::string&)> open;
    std::string from;
  };
  const auto openKml = [](const std::string& p) -> std::unique_ptr<TGIS_LayerVector> {
    auto l = std::make_unique<TGIS_LayerKML>();
    l->Path = p;
    l->UseConfig = false;
    l->Open();
    return l;
  };
  const Doc docs[] = {
      {"gml3", [](const std::string& p) { return open(p); }, "heights_gml3"},
      {"gml2", [](const std::string& p) { return open(p); }, "heights_gml2"},
      {"kml", openKml, ""},
  };
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    std::string path;
    if (!d.from.empty()) {
      path = copied(d.from, std::string("revert_") + d.name);
    } else {
      path = folder() + "/revert.kml";
      fs::copy_file(std::string(CC_TEST_DATA) + "/cadxml/kml/heights_mixed.kml", path,
                    fs::copy_options::overwrite_existing);
    }
    auto l = d.open(path);
    if (!l) continue;
    const std::vector<std::string> read = Lines(*l);
    // Every shape with heights edited: one point moved up, one made flat.
    std::vector<int32_t> uids;
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->Shape()->getIs3D()) uids.push_back(l->Shape()->getUid());
    ASSERT_GE(uids.size(), 2u);
    const auto edit = [&] {
      TGIS_Shape* up = l->GetShape(uids[0])->MakeEditable();
      up->Transform({0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 250}, false);
      l->GetShape(uids[1])->MakeEditable()->setIs3D(false);
      ASSERT_NE(Joined(Lines(*l)), Joined(read));
    };
    edit();
    for (const int32_t uid : {uids[0], uids[1]}) l->Revert(uid);
    EXPECT_EQ(Joined(Lines(*l)), Joined(read));
    edit();
    l->RevertAll();
    EXPECT_EQ(Joined(Lines(*l)), Joined(read));
  }
}

// A curve of a segment without heights joined to one with heights: the
// joint, given once without a height and once with one, keeps the height
// (none is lost); a joint of two segments with heights keeps the first's.
TEST(GmlHeights, AJointTakesTheHeightOfTheSegmentThatHasOne) {
  auto curve = [](const std::string& segments) {
    return "<?xml version=\"1.0\"?>\n<app:C xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:app=\"http://app\">"
           "<gml:featureMember><app:F><app:geom><gml:Curve><gml:segments>" +
           segments + "</gml:segments></gml:Curve></app:geom></app:F></gml:featureMember></app:C>\n";
  };
  const struct {
    const char* name;
    std::string segments;
    double joint;  // the height at (1, 1)
  } cases[] = {
      {"flat_then_arc",
       "<gml:LineStringSegment><gml:posList>0 0 1 1</gml:posList></gml:LineStringSegment>"
       "<gml:Arc><gml:posList srsDimension=\"3\">1 1 5 2 2 6 3 1 7</gml:posList></gml:Arc>",
       5},
      {"flat_then_line",
       "<gml:LineStringSegment><gml:posList>0 0 1 1</gml:posList></gml:LineStringSegment>"
       "<gml:LineStringSegment><gml:posList srsDimension=\"3\">1 1 5 2 2 6</gml:posList></gml:LineStringSegment>",
       5},
      {"heights_then_heights",
       "<gml:LineStringSegment><gml:posList srsDimension=\"3\">0 0 4 1 1 3</gml:posList></gml:LineStringSegment>"
       "<gml:Arc><gml:posList srsDimension=\"3\">1 1 5 2 2 6 3 1 7</gml:posList></gml:Arc>",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder() + "/joint_" + c.name + ".gml";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << curve(c.segments);
    }
    auto l = open(path);
    ASSERT_TRUE(l);
    TGIS_Shape* s = l->GetShape(1);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->getIs3D());
    int found = 0;
    for (int32_t i = 0; i < s->GetPartSize(0); ++i) {
      const TGIS_Point3D p = s->GetPoint3D(0, i);
      if (p.X == 1 && p.Y == 1) {
        ++found;
        EXPECT_EQ(p.Z, c.joint);
      }
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(s->GetPoint3D(0, s->GetPartSize(0) - 1).Z, c.segments.find("3 1 7") != std::string::npos ? 7 : 6);
  }
}
