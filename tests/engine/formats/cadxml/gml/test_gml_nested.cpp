// A WFS 2.0 answer to several queries holds a feature collection in a
// member (two and three levels deep, with a list of features in
// "gml:featureMembers" and WFS additional objects): the nested collections
// are containers, never features, and an edit of any of their features
// (a value, a move, a delete, an added feature, a copy) is saved in place
// inside its collection. Every other feature keeps its bytes, every
// collection its element; OGR reads the saved document as before but for
// the edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../gpx/GpxTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"

namespace fs = std::filesystem;

namespace {

using gml_test::OpenGml;
using gml_test::RunQuiet;

std::string road(const std::string& prefix, const std::string& id, const std::string& name, const std::string& xy) {
  return "<" + prefix + "road gml:id=\"" + id + "\"><" + prefix + "name>" + name + "</" + prefix + "name><" + prefix +
         "geom><gml:Point gml:id=\"" + id + "g\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>" + xy +
         "</gml:pos></gml:Point></" + prefix + "geom></" + prefix + "road>";
}

std::string lake(const std::string& id, const std::string& depth, const std::string& xy) {
  return "<a:lake gml:id=\"" + id + "\"><a:depth>" + depth +
         "</a:depth><a:geom><gml:Point gml:id=\"" + id + "g\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>" + xy +
         "</gml:pos></gml:Point></a:geom></a:lake>";
}

std::string pt(const std::string& id, const std::string& k, const std::string& xy) {
  return "<b:pt gml:id=\"" + id + "\"><b:k>" + k +
         "</b:k><b:g><gml:Point gml:id=\"" + id + "g\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>" + xy +
         "</gml:pos></gml:Point></b:g></b:pt>";
}

const char* const kRoot =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
    "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:a=\"http://ex.com/a\"";

std::string member(const std::string& inside) { return "  <wfs:member>" + inside + "</wfs:member>\n"; }

// Two levels: a road of the root, then a collection of two roads.
std::string twoLevels() {
  return std::string(kRoot) + ">\n" + member(road("a:", "r1", "one", "1 1")) +
         "  <wfs:member>\n    <wfs:FeatureCollection numberMatched=\"2\" numberReturned=\"2\">\n" +
         member(road("a:", "r2", "two", "2 2")) + member(road("a:", "r3", "three", "3 3")) +
         "    </wfs:FeatureCollection>\n  </wfs:member>\n</wfs:FeatureCollection>\n";
}

// Three levels and two feature types: roads around a collection of lakes,
// a collection declaring its own namespace that lists points in
// featureMembers, and a road among the additional objects.
std::string threeLevels() {
  return std::string(kRoot) + " numberMatched=\"8\" numberReturned=\"8\">\n" + member(road("a:", "r1", "one", "1 1")) +
         "  <wfs:member>\n    <wfs:FeatureCollection numberMatched=\"4\" numberReturned=\"4\">\n" +
         member(road("a:", "r2", "two", "2 2")) +
         "  <wfs:member>\n      <wfs:FeatureCollection numberMatched=\"2\" numberReturned=\"2\">\n" +
         member(lake("l1", "5", "3 3")) + member(lake("l2", "7", "4 4")) +
         "      </wfs:FeatureCollection>\n  </wfs:member>\n" + member(road("a:", "r3", "three", "5 5")) +
         "    </wfs:FeatureCollection>\n  </wfs:member>\n"
         "  <wfs:member>\n    <wfs:FeatureCollection xmlns:b=\"http://ex.com/b\">\n      <gml:featureMembers>" +
         pt("b1", "10", "6 6") + pt("b2", "11", "7 7") +
         "</gml:featureMembers>\n    </wfs:FeatureCollection>\n  </wfs:member>\n"
         "  <wfs:additionalObjects>\n    <wfs:SimpleFeatureCollection>\n" +
         member(road("a:", "r9", "nine", "8 8")) +
         "    </wfs:SimpleFeatureCollection>\n  </wfs:additionalObjects>\n</wfs:FeatureCollection>\n";
}

// The facts of after that before lacks, and the other way round.
std::vector<std::string> missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& fact : a)
    if (std::find(b.begin(), b.end(), fact) == b.end()) out.push_back(fact);
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void moveBy(TGIS_LayerGML& l, int32_t uid, double dx, double dy) {
  TGIS_Shape* s = l.GetShape(uid)->MakeEditable();
  const TGIS_Point p = s->GetPoint(0, 0);
  s->Reset();
  s->AddPart();
  s->AddPoint({p.X + dx, p.Y + dy});
}

bool haveOgr() { return RunQuiet("ogr2ogr --version"); }

}  // namespace

// The reader takes the features of every collection, never a collection,
// as OGR reads them (no field of a collection's attributes; each listed
// point a feature of its own).
TEST(GmlNested, TheFeaturesOfNestedCollectionsAreRead) {
  const std::string path = gml_test::Write("nested_read.gml", threeLevels());
  std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
  EXPECT_EQ(gpx_test::LayerFacts(*l),
            "1 2 1,1 road_id=r1 name=one lake_id=null depth=null pt_id=null k=null\n"
            "2 2 2,2 road_id=r2 name=two lake_id=null depth=null pt_id=null k=null\n"
            "3 2 3,3 road_id=null name=null lake_id=l1 depth=5 pt_id=null k=null\n"
            "4 2 4,4 road_id=null name=null lake_id=l2 depth=7 pt_id=null k=null\n"
            "5 2 5,5 road_id=r3 name=three lake_id=null depth=null pt_id=null k=null\n"
            "6 2 6,6 road_id=null name=null lake_id=null depth=null pt_id=b1 k=10\n"
            "7 2 7,7 road_id=null name=null lake_id=null depth=null pt_id=b2 k=11\n"
            "8 2 8,8 road_id=r9 name=nine lake_id=null depth=null pt_id=null k=null\n");
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  // OGR reads the same features (a layer per feature type).
  const std::vector<std::string> ogr = gpx_test::OgrFacts(path);
  for (const char* fact :
       {"layer road count 4", "layer lake count 2", "layer pt count 2", "road 1 field gml_id (String) = 'r2'",
        "road 2 geometry POINT (5 5)", "road 3 field name (String) = 'nine'", "lake 1 field depth (Integer) = 7",
        "pt 0 field k (Integer) = 10", "pt 1 field gml_id (String) = 'b2'", "pt 1 geometry POINT (7 7)"})
    EXPECT_NE(std::find(ogr.begin(), ogr.end(), fact), ogr.end()) << fact << "\n" << gpx_test::Joined(ogr);
}

// Each kind of edit of a feature in a nested collection, and of one beside
// them, saved: OGR reads the edit alone, our reader the layer as edited;
// the untouched features keep their bytes and the collections stay.
TEST(GmlNested, EditsAreSavedInPlaceInsideTheirCollections) {
  if (!haveOgr()) GTEST_SKIP() << "ogr2ogr not available";
  const struct {
    const char* name;
    std::string doc;
    std::function<void(TGIS_LayerGML&)> edit;
    // OGR's facts the edit takes away and adds (whole lines).
    std::vector<std::string> gone, come;
    // A feature the edit leaves untouched, whose bytes stay.
    std::string untouched;
  } cases[] = {
      {"two_value", twoLevels(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited"))); },
       {"road 1 field name (String) = 'two'"}, {"road 1 field name (String) = 'edited'"},
       road("a:", "r3", "three", "3 3")},
      {"two_move", twoLevels(), [](TGIS_LayerGML& l) { moveBy(l, 3, 10, 20); },
       {"road 2 geometry POINT (3 3)"}, {"road 2 geometry POINT (13 23)"}, road("a:", "r2", "two", "2 2")},
      {"two_delete", twoLevels(), [](TGIS_LayerGML& l) { l.GetShape(3)->MakeEditable()->Delete(); },
       {"layer road count 3", "road 2 geometry POINT (3 3)", "road 2 style None",
        "road 2 field gml_id (String) = 'r3'", "road 2 field name (String) = 'three'"},
       {"layer road count 2"}, road("a:", "r2", "two", "2 2")},
      {"three_value", threeLevels(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(3)->MakeEditable(), "depth", TGIS_Variant(99)); },
       {"lake 0 field depth (Integer) = 5"}, {"lake 0 field depth (Integer) = 99"}, lake("l2", "7", "4 4")},
      {"three_value_listed", threeLevels(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(7)->MakeEditable(), "k", TGIS_Variant(55)); },
       {"pt 1 field k (Integer) = 11"}, {"pt 1 field k (Integer) = 55"}, pt("b1", "10", "6 6")},
      {"three_value_additional", threeLevels(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(8)->MakeEditable(), "name", TGIS_Variant(std::string("edited"))); },
       {"road 3 field name (String) = 'nine'"}, {"road 3 field name (String) = 'edited'"}, lake("l1", "5", "3 3")},
      {"three_move", threeLevels(), [](TGIS_LayerGML& l) { moveBy(l, 4, 1, 1); },
       {"lake 1 geometry POINT (4 4)"}, {"lake 1 geometry POINT (5 5)"}, road("a:", "r3", "three", "5 5")},
      {"three_delete", threeLevels(), [](TGIS_LayerGML& l) { l.GetShape(4)->MakeEditable()->Delete(); },
       {"layer lake count 2", "lake 1 geometry POINT (4 4)", "lake 1 style None",
        "lake 1 field gml_id (String) = 'l2'", "lake 1 field depth (Integer) = 7"},
       {"layer lake count 1"}, lake("l1", "5", "3 3")},
      {"three_added", threeLevels(),
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
         s->AddPart();
         s->AddPoint({20, 30});
         l.SetField(s, "name", TGIS_Variant(std::string("added")));
       },
       // (The root's last member holding features is the collection of
       // points: the new road comes after it, before the additional
       // objects, with an identifier of its own.)
       {"layer road count 4", "road 3 geometry POINT (8 8)", "road 3 field gml_id (String) = 'r9'",
        "road 3 field name (String) = 'nine'"},
       {"layer road count 5", "road 3 geometry POINT (20 30)", "road 3 field gml_id (String) = 'r10'",
        "road 3 field name (String) = 'added'", "road 4 geometry POINT (8 8)", "road 4 style None",
        "road 4 field gml_id (String) = 'r9'", "road 4 field name (String) = 'nine'"},
       lake("l2", "7", "4 4")},
      // (The copy goes into its source's collection, after its last member.)
      {"three_copied", threeLevels(), [](TGIS_LayerGML& l) { ASSERT_NE(l.AddShape(l.GetShape(5), true), nullptr); },
       {"layer road count 4", "road 3 geometry POINT (8 8)", "road 3 field gml_id (String) = 'r9'",
        "road 3 field name (String) = 'nine'"},
       {"layer road count 5", "road 3 geometry POINT (5 5)", "road 3 field gml_id (String) = 'r10'",
        "road 3 field name (String) = 'three'", "road 4 geometry POINT (8 8)", "road 4 style None",
        "road 4 field gml_id (String) = 'r9'", "road 4 field name (String) = 'nine'"},
       road("a:", "r3", "three", "5 5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(exchange_test::TempDir()) / (std::string("gml_nested_") + c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "s.gml").string();
    std::ofstream(path) << c.doc;
    const std::vector<std::string> before = gpx_test::OgrFacts(path);
    ASSERT_FALSE(before.empty());
    std::string edited;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      c.edit(*l);
      edited = gpx_test::LayerFacts(*l);
      ASSERT_NO_THROW(l->SaveData());
      // A second save writes the features as the first did (no copy of
      // a nested one added).
      const std::string first = exchange_test::ReadText(path);
      l->SetField(l->GetShape(1)->MakeEditable(), "name", TGIS_Variant(std::string("one")));
      ASSERT_NO_THROW(l->SaveData());
      const std::string second = exchange_test::ReadText(path);
      EXPECT_EQ(second.substr(second.find("<wfs:member>")), first.substr(first.find("<wfs:member>")));
    }
    const std::string text = exchange_test::ReadText(path);
    // (A copy is saved with an identifier of its own, the next of its
    // stem.)
    if (std::string(c.name) == "three_copied")
      if (const size_t at = edited.rfind("road_id=r3"); at != std::string::npos) edited.replace(at, 10, "road_id=r10");
    // (A deleted or added feature renumbers the shapes.)
    if (c.gone.size() == 1) {
      EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited) << text;
    }
    const std::vector<std::string> after = gpx_test::OgrFacts(path);
    EXPECT_EQ(missingFrom(before, after), c.gone) << text;
    EXPECT_EQ(missingFrom(after, before), c.come) << text;
    EXPECT_NE(text.find(c.untouched), std::string::npos) << text;
    for (const char* kept : {"<wfs:FeatureCollection ", "<wfs:additionalObjects>", "<gml:featureMembers>"})
      EXPECT_EQ(occurrences(text, kept), occurrences(c.doc, kept)) << kept << " in\n" << text;
  }
}
