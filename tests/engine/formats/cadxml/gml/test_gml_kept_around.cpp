// A save of another program's document after an edit keeps every byte the
// edit does not change: what lies around and between the features (a
// collection's own bounds, a truncated answer's note, elements of other
// namespaces, metadata, comments and processing instructions) stays in
// place. A copy of a feature is saved as a feature of its source's type in
// its source's collection; a collection emptied stays; the numbers of
// features a collection states follow the edit.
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

bool haveOgr() { return RunQuiet("ogr2ogr --version"); }

std::string road(const std::string& id, const std::string& name, const std::string& xy) {
  return "<a:road gml:id=\"" + id + "\"><a:name>" + name + "</a:name><a:geom><gml:Point gml:id=\"" + id +
         "g\" srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>" + xy + "</gml:pos></gml:Point></a:geom></a:road>";
}

std::string pts(const std::string& fid, const std::string& name, const std::string& xy) {
  return "<ogr:pts fid=\"" + fid + "\"><ogr:geometryProperty><gml:Point><gml:coordinates>" + xy +
         "</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>" + name + "</ogr:name></ogr:pts>";
}

// A WFS 2.0 answer to two queries: the second one's collection (in a
// member) has its own bounds, an element of another namespace between its
// members and a note that the answer was cut; comments, an instruction
// and an element of another namespace lie around the root's members.
std::string wfsAnswer() {
  const std::string box = "<gml:Envelope srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:lowerCorner>2 2</gml:lowerCorner>"
                          "<gml:upperCorner>3 3</gml:upperCorner></gml:Envelope>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!-- an answer kept as it came -->\n"
         "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
         "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:a=\"http://ex.com/a\" numberMatched=\"3\" "
         "numberReturned=\"3\" timeStamp=\"2026-01-01T00:00:00Z\">\n"
         "  <?cache hit?>\n"
         "  <wfs:member>" +
         road("r1", "one", "1 1") +
         "</wfs:member>\n"
         "  <!-- the second query -->\n"
         "  <wfs:member>\n"
         "    <wfs:FeatureCollection numberMatched=\"2\" numberReturned=\"2\">\n"
         "      <wfs:boundedBy>" +
         box +
         "</wfs:boundedBy>\n"
         "      <wfs:member>" +
         road("r2", "two", "2 2") +
         "</wfs:member>\n"
         "      <x:note xmlns:x=\"urn:x\">between</x:note>\n"
         "      <wfs:member>" +
         road("r3", "three", "3 3") +
         "</wfs:member>\n"
         "      <wfs:truncatedResponse><x:why xmlns:x=\"urn:x\">limit</x:why></wfs:truncatedResponse>\n"
         "    </wfs:FeatureCollection>\n"
         "  </wfs:member>\n"
         "  <x:extra xmlns:x=\"urn:x\">root level</x:extra>\n"
         "</wfs:FeatureCollection>\n";
}

// A GML 2 document in the form OGR writes, with metadata before the
// members, a comment and an element of another namespace between them.
std::string ogrDocument() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
         "<ogr:FeatureCollection xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ogr=\"http://ogr.maptools.org/\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
         "  <gml:boundedBy><gml:Box><gml:coord><gml:X>1</gml:X><gml:Y>1</gml:Y></gml:coord>"
         "<gml:coord><gml:X>3</gml:X><gml:Y>3</gml:Y></gml:coord></gml:Box></gml:boundedBy>\n"
         "  <ogr:metaData><ogr:note>made by hand</ogr:note></ogr:metaData>\n"
         "  <gml:featureMember>\n    " +
         pts("pts.0", "one", "1,1") +
         "\n  </gml:featureMember>\n"
         "  <!-- kept -->\n"
         "  <gml:featureMember>\n    " +
         pts("pts.1", "two", "2,2") +
         "\n  </gml:featureMember>\n"
         "  <x:extra xmlns:x=\"urn:x\"><x:inner>between</x:inner></x:extra>\n"
         "  <gml:featureMember>\n    " +
         pts("pts.2", "three", "3,3") +
         "\n  </gml:featureMember>\n"
         "</ogr:FeatureCollection>\n";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string dirFor(const std::string& name) {
  const fs::path dir = fs::path(exchange_test::TempDir()) / ("gml_kept_around_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return (dir / "s.gml").string();
}

// The text of the collection element whose start tag begins with head.
std::string collectionText(const std::string& text, const std::string& head) {
  const size_t from = text.find(head);
  if (from == std::string::npos) return "";
  const size_t to = text.find("</wfs:FeatureCollection>", from);
  return to == std::string::npos ? "" : text.substr(from, to - from);
}

}  // namespace

// One edit (a value, a delete) saved: the document is the one read with
// that edit alone, byte for byte; our reader and OGR read the edit.
TEST(GmlKeptAround, EverythingButTheEditStaysInPlace) {
  const struct {
    const char* name;
    std::string doc;
    std::function<void(TGIS_LayerGML&)> edit;
    // The document as saved, from the one read.
    std::function<std::string(const std::string&)> expected;
    // OGR's facts that change, and to hold what (-1: not compared).
    std::string marker;
    int changes;
  } cases[] = {
      {"wfs_value", wfsAnswer(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited"))); },
       [](const std::string& d) { return gml_test::Replaced(d, "<a:name>two</a:name>", "<a:name>edited</a:name>"); }, "edited",
       1},
      {"wfs_value_root", wfsAnswer(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(1)->MakeEditable(), "name", TGIS_Variant(std::string("edited"))); },
       [](const std::string& d) { return gml_test::Replaced(d, "<a:name>one</a:name>", "<a:name>edited</a:name>"); }, "edited",
       1},
      {"wfs_delete", wfsAnswer(), [](TGIS_LayerGML& l) { l.GetShape(3)->MakeEditable()->Delete(); },
       [](const std::string& d) {
         std::string t = gml_test::Replaced(d, "\n      <wfs:member>" + road("r3", "three", "3 3") + "</wfs:member>", "");
         t = gml_test::Replaced(t, "numberMatched=\"2\" numberReturned=\"2\"", "numberMatched=\"1\" numberReturned=\"1\"");
         return gml_test::Replaced(t, "numberMatched=\"3\" numberReturned=\"3\"", "numberMatched=\"2\" numberReturned=\"2\"");
       },
       "", -1},
      {"ogr_value", ogrDocument(),
       [](TGIS_LayerGML& l) { l.SetField(l.GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("edited"))); },
       [](const std::string& d) { return gml_test::Replaced(d, "<ogr:name>two</ogr:name>", "<ogr:name>edited</ogr:name>"); },
       "edited", 1},
      {"ogr_delete", ogrDocument(), [](TGIS_LayerGML& l) { l.GetShape(1)->MakeEditable()->Delete(); },
       [](const std::string& d) {
         return gml_test::Replaced(d, "\n  <gml:featureMember>\n    " + pts("pts.0", "one", "1,1") + "\n  </gml:featureMember>",
                         "");
       },
       "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(c.name);
    std::ofstream(path, std::ios::binary) << c.doc;
    const std::vector<std::string> before = haveOgr() ? gpx_test::OgrFacts(path) : std::vector<std::string>();
    std::string edited;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      c.edit(*l);
      edited = gpx_test::LayerFacts(*l);
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(path);
    EXPECT_EQ(saved, c.expected(c.doc));
    if (c.changes >= 0) {
      EXPECT_EQ(gpx_test::LayerFacts(*OpenGml(path)), edited);
    }
    if (before.empty() || c.changes < 0) continue;
    int changed = 0;
    EXPECT_EQ(gpx_test::OtherFactChanges(before, gpx_test::OgrFacts(path), c.marker, changed), "") << saved;
    EXPECT_EQ(changed, c.changes) << saved;
  }
}

// A copy of a feature whose values do not tell its type (a lake with a
// name only, which roads have too) is saved as a feature of its source's
// type, however it was copied; a shape with no source keeps the type its
// values tell.
TEST(GmlKeptAround, ACopyKeepsItsSourcesType) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
      "  <gml:featureMember><ogr:road><ogr:geometryProperty><gml:Point><gml:coordinates>1,1</gml:coordinates>"
      "</gml:Point></ogr:geometryProperty><ogr:name>main</ogr:name><ogr:lanes>2</ogr:lanes></ogr:road>"
      "</gml:featureMember>\n"
      "  <gml:featureMember><ogr:lake><ogr:geometryProperty><gml:Point><gml:coordinates>5,5</gml:coordinates>"
      "</gml:Point></ogr:geometryProperty><ogr:name>pond</ogr:name></ogr:lake></gml:featureMember>\n"
      "</ogr:FeatureCollection>\n";
  // The uids: the road 1, the lake 2.
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> add;
    size_t roads, lakes;
  } cases[] = {
      {"added_with_values", [](TGIS_LayerGML& l) { ASSERT_NE(l.AddShape(l.GetShape(2), true), nullptr); }, 1, 2},
      {"added_then_named",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.AddShape(l.GetShape(2), false);
         ASSERT_NE(s, nullptr);
         l.SetField(s, "name", TGIS_Variant(std::string("copy")));
       },
       1, 2},
      {"added_to_layer", [](TGIS_LayerGML& l) { ASSERT_NE(l.GetShape(2)->AddToLayer(), nullptr); }, 1, 2},
      {"copy_of_a_copy",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.AddShape(l.GetShape(2), true);
         ASSERT_NE(s, nullptr);
         ASSERT_NE(l.AddShape(s, true), nullptr);
       },
       1, 3},
      {"road_copied", [](TGIS_LayerGML& l) { ASSERT_NE(l.AddShape(l.GetShape(1), true), nullptr); }, 2, 1},
      {"new_without_source",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
         s->AddPart();
         s->AddPoint({7, 7});
         l.SetField(s, "lanes", TGIS_Variant(int64_t(4)));
       },
       2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(std::string("type_") + c.name);
    std::ofstream(path, std::ios::binary) << doc;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      c.add(*l);
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(path);
    EXPECT_EQ(occurrences(saved, "<ogr:road>"), c.roads) << saved;
    EXPECT_EQ(occurrences(saved, "<ogr:lake>"), c.lakes) << saved;
    if (!haveOgr()) continue;
    const std::string facts = gpx_test::Joined(gpx_test::OgrFacts(path));
    EXPECT_NE(facts.find("layer road count " + std::to_string(c.roads) + "\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("layer lake count " + std::to_string(c.lakes) + "\n"), std::string::npos) << facts;
  }
}

// In a WFS 2.0 answer of a collection in a member: a copy goes into its
// source's collection, a new feature into the root's with an identifier
// of its own, a collection emptied stays, and each collection's numbers
// of features follow.
TEST(GmlKeptAround, CollectionsKeepTheirFeaturesAndNumbers) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs/2.0\" "
      "xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:a=\"http://ex.com/a\" numberMatched=\"unknown\" "
      "numberReturned=\"3\">\n"
      "  <wfs:member>" +
      road("r1", "one", "1 1") +
      "</wfs:member>\n"
      "  <wfs:member>\n"
      "    <wfs:FeatureCollection numberMatched=\"2\" numberReturned=\"2\">\n"
      "      <wfs:member>" +
      road("r2", "two", "2 2") +
      "</wfs:member>\n"
      "      <wfs:member>" +
      road("r3", "three", "3 3") +
      "</wfs:member>\n"
      "    </wfs:FeatureCollection>\n"
      "  </wfs:member>\n"
      "</wfs:FeatureCollection>\n";
  const std::string nested = "<wfs:FeatureCollection numberMatched=";
  const struct {
    const char* name;
    std::function<void(TGIS_LayerGML&)> edit;
    // The root's start tag's numbers, the inner collection's, and the
    // roads in it.
    std::string rootNumbers, nestedNumbers;
    size_t nestedRoads;
    // In the saved document.
    std::string holds;
    size_t roads;
  } cases[] = {
      {"copied", [](TGIS_LayerGML& l) { ASSERT_NE(l.AddShape(l.GetShape(2), true), nullptr); },
       "numberMatched=\"unknown\" numberReturned=\"4\"", "numberMatched=\"3\" numberReturned=\"3\"", 3,
       "<a:road gml:id=\"r4\"><a:name>two</a:name>", 4},
      {"added",
       [](TGIS_LayerGML& l) {
         TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
         s->AddPart();
         s->AddPoint({20, 30});
         l.SetField(s, "name", TGIS_Variant(std::string("added")));
       },
       "numberMatched=\"unknown\" numberReturned=\"4\"", "numberMatched=\"2\" numberReturned=\"2\"", 2,
       "<a:road gml:id=\"r4\"><a:name>added</a:name>", 4},
      {"emptied",
       [](TGIS_LayerGML& l) {
         l.GetShape(2)->MakeEditable()->Delete();
         l.GetShape(3)->MakeEditable()->Delete();
       },
       "numberMatched=\"unknown\" numberReturned=\"1\"", "numberMatched=\"0\" numberReturned=\"0\"", 0,
       "    <wfs:FeatureCollection numberMatched=\"0\" numberReturned=\"0\">\n    </wfs:FeatureCollection>\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(std::string("collections_") + c.name);
    std::ofstream(path, std::ios::binary) << doc;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      c.edit(*l);
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(path);
    const std::string rootTag = saved.substr(0, saved.find("<wfs:member>"));
    EXPECT_NE(rootTag.find(c.rootNumbers), std::string::npos) << saved;
    const std::string inner = collectionText(saved, nested);
    EXPECT_NE(inner.substr(0, inner.find('>')).find(c.nestedNumbers), std::string::npos) << saved;
    EXPECT_EQ(occurrences(inner, "<a:road "), c.nestedRoads) << saved;
    EXPECT_NE(saved.find(c.holds), std::string::npos) << saved;
    EXPECT_EQ(OpenGml(path)->GetLastUid(), int32_t(c.roads)) << saved;
    if (!haveOgr()) continue;
    const std::string facts = gpx_test::Joined(gpx_test::OgrFacts(path));
    EXPECT_NE(facts.find("layer road count " + std::to_string(c.roads) + "\n"), std::string::npos) << facts;
  }
}

// A feature of several geometries is read as several shapes, each with the
// feature's values. A value set on one of them is saved; the same value set
// on both too; two different values set on its parts are refused by the
// save, which names the field and writes nothing (the document holds one
// value a feature: one of the two would be lost).
TEST(GmlKeptAround, PartsOfOneFeatureGivenDifferentValuesAreRefused) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<c:C xmlns:c=\"urn:c\" xmlns:gml=\"http://www.opengis.net/gml\">\n"
      "  <gml:featureMember><c:f fid=\"1\"><c:name>multi</c:name><c:g><gml:MultiGeometry><gml:geometryMember>"
      "<gml:Point><gml:coordinates>1,1</gml:coordinates></gml:Point></gml:geometryMember><gml:geometryMember>"
      "<gml:LineString><gml:coordinates>0,0 5,5</gml:coordinates></gml:LineString></gml:geometryMember>"
      "</gml:MultiGeometry></c:g></c:f></gml:featureMember>\n"
      "  <gml:featureMember><c:f fid=\"2\"><c:name>plain</c:name><c:g><gml:Point><gml:coordinates>2,2"
      "</gml:coordinates></gml:Point></c:g></c:f></gml:featureMember>\n"
      "</c:C>\n";
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, const char*>> sets;  // shape, name
    const char* saved;                                  // the first feature's name after the save; "" refused
  };
  const std::vector<Case> cases = {
      {"first_part", {{1, "A"}}, "A"},
      {"second_part", {{2, "B"}}, "B"},
      {"both_alike", {{1, "A"}, {2, "A"}}, "A"},
      {"both_apart", {{1, "A"}, {2, "B"}}, ""},
      {"both_apart_other_order", {{2, "B"}, {1, "A"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(std::string("parts_") + c.name);
    std::ofstream(path, std::ios::binary) << doc;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      ASSERT_EQ(l->GetLastUid(), 3);
      for (const auto& [uid, value] : c.sets)
        l->SetField(l->GetShape(uid)->MakeEditable(), "name", TGIS_Variant(std::string(value)));
      if (*c.saved == 0) {
        try {
          l->SaveData();
          ADD_FAILURE() << "saved";
        } catch (const EGIS_Exception& e) {
          EXPECT_NE(std::string(e.what()).find("different values of the field name"), std::string::npos) << e.what();
        }
        EXPECT_EQ(exchange_test::ReadText(path), doc);
        continue;
      }
      ASSERT_NO_THROW(l->SaveData());
    }
    std::unique_ptr<TGIS_LayerGML> back = OpenGml(path);
    for (const int32_t uid : {1, 2}) EXPECT_EQ(back->GetField(uid, "name").AsString(), c.saved);
    EXPECT_EQ(back->GetField(3, "name").AsString(), "plain");
  }
}

// A WFS 1.1 answer states its number of features in numberOfFeatures,
// which follows a delete and an add as the later answers' numbers do.
TEST(GmlKeptAround, AnOlderAnswersNumberOfFeaturesFollows) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" xmlns:gml=\"http://www.opengis.net/gml\" "
      "xmlns:c=\"urn:c\" numberOfFeatures=\"2\">\n"
      "  <gml:featureMember><c:f gml:id=\"f1\"><c:name>one</c:name><c:g><gml:Point><gml:pos>1 1</gml:pos>"
      "</gml:Point></c:g></c:f></gml:featureMember>\n"
      "  <gml:featureMember><c:f gml:id=\"f2\"><c:name>two</c:name><c:g><gml:Point><gml:pos>2 2</gml:pos>"
      "</gml:Point></c:g></c:f></gml:featureMember>\n"
      "</wfs:FeatureCollection>\n";
  struct Case {
    const char* name;
    std::function<void(TGIS_LayerGML&)> edit;
    const char* number;
  };
  const std::vector<Case> cases = {
      {"deleted", [](TGIS_LayerGML& l) { l.GetShape(1)->MakeEditable()->Delete(); }, "numberOfFeatures=\"1\""},
      {"copied", [](TGIS_LayerGML& l) { ASSERT_NE(l.AddShape(l.GetShape(2), true), nullptr); },
       "numberOfFeatures=\"3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dirFor(std::string("wfs11_") + c.name);
    std::ofstream(path, std::ios::binary) << doc;
    {
      std::unique_ptr<TGIS_LayerGML> l = OpenGml(path);
      c.edit(*l);
      ASSERT_NO_THROW(l->SaveData());
    }
    const std::string saved = exchange_test::ReadText(path);
    EXPECT_NE(saved.find(c.number), std::string::npos) << saved;
  }
}
