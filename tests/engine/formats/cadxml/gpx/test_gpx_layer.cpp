// The GPX layer against OGR's reading of the same files (written by
// ogr2ogr, tests/data/cadxml/gpx/make_gpx_fixtures.py, and the samples under
// ../shared/geodata/gpx), its own files read back by OGR and by itself, the
// reading rules of routes, tracks and their vertices, and hostile documents.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "GpxTestSupport.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/gpx";
const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/gpx";

std::string tempDir() {
  static const std::string dir = gpx_test::Folder("gpx");
  return dir;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using gpx_test::OpenGpx;

constexpr auto field = gpx_test::FieldText;

// The layer's objects in the form of ogr_gpx_dump.py: waypoints, routes,
// tracks, then the route and track vertices, each in store order.
std::vector<std::string> ourLines(TGIS_LayerVector& l) {
  return gpx_test::LinesInKindOrder(l, [&l](const std::string& kind, TGIS_Shape* s) {
    std::string geometry = exchange_dump::Geometry(s);
    if (geometry.size() >= 2 && geometry.front() == '"') geometry = geometry.substr(1, geometry.size() - 2);
    return kind + "|" + geometry + "|" + gpx_test::ValueColumns(l, s);
  });
}

// OGR's objects of a file (ogr_gpx_dump.py); empty when OGR cannot run.
std::vector<std::string> ogrLines(const std::string& path) { return gpx_test::OgrGpxDump("", path, tempDir()); }

// Writes the layer as a new GPX file at path (through the factory, as a
// save-as does) and answers the file's bytes.
std::string saveAs(TGIS_LayerVector& source, const std::string& path) {
  fs::remove(path);
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> t = GisCreateLayer("", path);
  auto* target = dynamic_cast<TGIS_LayerGPX*>(t.get());
  if (!target) throw std::runtime_error("no GPX layer for " + path);
  target->UseConfig = false;
  target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  return exchange_test::ReadText(path);
}

int count(TGIS_LayerVector& l, const std::string& type) {
  int n = 0;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    if (field(l, l.Shape(), "GPXTYPE") == type) ++n;
  return n;
}

std::string openError(const std::string& path) {
  try {
    OpenGpx(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "opened";
}

}  // namespace

TEST(GpxLayer, ReadsFilesOfOtherProgramsAsOgrDoes) {
  std::vector<std::string> files = {kData + "/ogr_sample.gpx"};
  if (fs::exists(kShared)) {
    for (const auto& e : fs::directory_iterator(kShared))
      if (e.path().extension() == ".gpx") files.push_back(e.path().string());
  } else {
    std::cout << "[  SKIPPED ] ../shared/geodata/gpx is absent: only our fixtures are compared\n";
  }
  if (ogrLines(files[0]).empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    auto l = OpenGpx(path);
    // Fields and values are the file's texts; OGR's numbers and times are
    // printed back as the texts mean them (ogr_gpx_dump.py).
    EXPECT_EQ(gpx_test::Joined(ourLines(*l)), gpx_test::Joined(ogrLines(path)));
  }
}

TEST(GpxLayer, OurFilesReadBackAlikeByOgrAndByUs) {
  auto source = OpenGpx(kData + "/ogr_sample.gpx");
  const std::vector<std::string> ours = ourLines(*source);
  const std::string first = tempDir() + "/first.gpx";
  saveAs(*source, first);
  auto again = OpenGpx(first);
  EXPECT_EQ(gpx_test::Joined(ourLines(*again)), gpx_test::Joined(ours));
  const std::vector<std::string> peer = ogrLines(first);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(gpx_test::Joined(peer), gpx_test::Joined(ours));
}

TEST(GpxLayer, TwoSavesInARowGiveTheSameFile) {
  for (const std::string& from : {kData + "/ogr_sample.gpx", kShared + "/track1.gpx"}) {
    if (!fs::exists(from)) continue;
    SCOPED_TRACE(from);
    auto source = OpenGpx(from);
    const std::string a = tempDir() + "/save_a.gpx", b = tempDir() + "/save_b.gpx";
    const std::string first = saveAs(*source, a);
    auto reread = OpenGpx(a);
    EXPECT_EQ(saveAs(*reread, b), first);
    // A save of the layer itself (an edit marks it) rewrites the same bytes.
    reread->IsModified = true;
    reread->SaveData();
    EXPECT_EQ(exchange_test::ReadText(a), first);
  }
}

TEST(GpxLayer, AResaveAddsNoCopiesOfLineVerticesAsWaypoints) {
  auto l = OpenGpx(kData + "/ogr_sample.gpx");
  ASSERT_EQ(count(*l, "wpt"), 3);
  ASSERT_EQ(count(*l, "wptI"), 8);
  const std::string path = tempDir() + "/resave.gpx";
  saveAs(*l, path);
  for (int round = 0; round < 2; ++round) {
    auto r = OpenGpx(path);
    EXPECT_EQ(count(*r, "wpt"), 3) << "round " << round;
    EXPECT_EQ(count(*r, "wptI"), 8) << "round " << round;
    r->IsModified = true;
    r->SaveData();
  }

  // A foreign layer's line: a route with named vertices, and the vertices
  // again as waypoints; saving that file again adds none.
  TGIS_LayerVector mem;
  mem.Name = "roads";
  TGIS_Shape* s = mem.CreateShape(gisShapeTypeArc);
  s->AddPart();
  s->AddPoint({1, 2});
  s->AddPoint({3, 4});
  const std::string foreign = tempDir() + "/foreign.gpx";
  const std::string text = saveAs(mem, foreign);
  EXPECT_NE(text.find("<rte><name>RTE1</name><rtept lat=\"2\" lon=\"1\"><name>roa1</name>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<wpt lat=\"4\" lon=\"3\"><name>roa2</name></wpt>"), std::string::npos)
      << text;
  auto r = OpenGpx(foreign);
  EXPECT_EQ(count(*r, "wpt"), 2);
  r->IsModified = true;
  r->SaveData();
  auto r2 = OpenGpx(foreign);
  EXPECT_EQ(count(*r2, "wpt"), 2);
  EXPECT_EQ(count(*r2, "rte"), 1);
}

TEST(GpxLayer, RoutesTracksVerticesAndMetadata) {
  const std::string path = tempDir() + "/rules.gpx";
  writeText(path,
            "<?xml version=\"1.0\"?>\n"
            "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
            "<metadata><name>Trip</name><desc>Two days</desc></metadata>\n"
            "<wpt lat=\"1\" lon=\"2\"><desc>first</desc><desc> second</desc></wpt>\n"
            "<trk><name>T</name>\n"
            " <trkseg><trkpt lat=\"10\" lon=\"20\"><ele>5</ele></trkpt><trkpt lat=\"11\" lon=\"21\"/>"
            "<trkpt lat=\"12\" lon=\"22\"/></trkseg>\n"
            " <trkseg><trkpt lat=\"13\" lon=\"23\"/><trkpt lat=\"14\" lon=\"24\"/><trkpt lat=\"15\" lon=\"25\"/></trkseg>\n"
            "</trk>\n"
            "<rte><rtept lat=\"30\" lon=\"40\"/><rtept lat=\"31\" lon=\"41\"/></rte>\n"
            "</gpx>\n");
  auto l = OpenGpx(path);
  EXPECT_EQ(l->FileInfo, "GPS Exchange Format (GPX)\r\nname : Trip\r\ndesc : Two days\r\n");
  std::map<std::string, std::vector<TGIS_Shape*>> kinds;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    kinds[field(*l, l->Shape(), "GPXTYPE")].push_back(l->GetShape(l->Shape()->getUid()));
  ASSERT_EQ(kinds["wpt"].size(), 1u);
  // Repeated children of one name are joined.
  EXPECT_EQ(field(*l, kinds["wpt"][0], "desc"), "firstsecond");
  ASSERT_EQ(kinds["trk"].size(), 1u);
  EXPECT_EQ(kinds["trk"][0]->GetNumParts(), 2);
  ASSERT_EQ(kinds["rte"].size(), 1u);
  ASSERT_EQ(kinds["wptI"].size(), 8u);
  std::vector<std::string> parts;
  for (TGIS_Shape* v : kinds["wptI"]) {
    const int64_t uid = l->GetFieldEx(v, "GPXUID").AsInt64();
    const std::string owner = uid == kinds["trk"][0]->getUid() ? "trk" : uid == kinds["rte"][0]->getUid() ? "rte" : "?";
    parts.push_back(owner + field(*l, v, "GPXPART"));
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"trk0", "trk0", "trk0", "trk1", "trk1", "trk1", "rte0", "rte0"}));
  EXPECT_EQ(field(*l, kinds["wptI"][0], "ele"), "5");

  // Only waypoints wanted: routes and tracks are passed over whole.
  TGIS_LayerGPX only;
  only.DataTypes = {gisLayerGPXDataTypeWPT};
  only.Path = path;
  only.UseConfig = false;
  only.Open();
  int shapes = 0;
  for (only.MoveFirst(GisWholeWorld(), "", true); !only.Eof(); only.MoveNext()) ++shapes;
  EXPECT_EQ(shapes, 1);
}

TEST(GpxLayer, DamagedAndHostileDocumentsFailWithTheirLine) {
  const std::string bad = tempDir() + "/bad.gpx";
  writeText(bad, "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n<wpt lat=\"1\" lon=\"2\">\n</gpx>\n");
  const std::string err = openError(bad);
  EXPECT_EQ(err.substr(0, 25), "0090 File structure error") << err;
  EXPECT_NE(err.find("line 4"), std::string::npos) << err;

  // A coordinate that is no number: bad format, naming the file.
  const std::string nan = tempDir() + "/nan.gpx";
  writeText(nan, "<gpx><wpt lat=\"north\" lon=\"2\"/></gpx>");
  const std::string e2 = openError(nan);
  EXPECT_EQ(e2.substr(0, 5), "0034 ") << e2;
  EXPECT_NE(e2.find("nan.gpx"), std::string::npos) << e2;

  // An entity bomb stops at the parser's amplification limit, at once.
  const auto start = std::chrono::steady_clock::now();
  const std::string bomb = openError(kData + "/billion_laughs.gpx");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  EXPECT_EQ(bomb.substr(0, 5), "0090 ") << bomb;
  EXPECT_NE(bomb.find("amplification"), std::string::npos) << bomb;

  // Nothing outside the document is read: an external entity and an
  // external document type stay unread.
  const std::string secret = tempDir() + "/secret.txt";
  writeText(secret, "SECRET");
  const std::string ext = tempDir() + "/external.gpx";
  writeText(ext, "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx SYSTEM \"file://" + secret +
                     "\" [<!ENTITY e SYSTEM \"file://" + secret + "\">]>\n"
                     "<gpx><wpt lat=\"1\" lon=\"2\"><name>[&e;]</name></wpt></gpx>\n");
  try {
    auto l = OpenGpx(ext);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      EXPECT_EQ(field(*l, l->Shape(), "name").find("SECRET"), std::string::npos);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
  }

  // A long text node (256 KiB) reads whole.
  auto longText = OpenGpx(kData + "/long_text.gpx");
  longText->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(longText->Eof());
  EXPECT_EQ(field(*longText, longText->Shape(), "desc").size(), 256u * 1024u);
}

TEST(GpxLayer, AHundredMegabyteTextNodeIsStreamedWithinBoundedMemory) {
  if (test_support::kSanitized) GTEST_SKIP() << "the memory bound does not hold under the sanitizer";
  const std::string path = tempDir() + "/huge_text.gpx";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><wpt lat=\"1\" lon=\"2\"><desc>";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) out << block;
    out << "</desc></wpt></gpx>\n";
  }
  // The file is read in pieces: the reader holds one text run up to its
  // cap (64 MiB) and refuses the rest, never the whole file.
  const auto result = test_support::RunBoundedChild(160ull << 20, 20, [&](std::string& what) {
    what = openError(path);
    return 0;
  });
  EXPECT_EQ(result.Signal, 0) << result.Message;
  EXPECT_EQ(result.Code, 0) << result.Message;
  EXPECT_EQ(result.Message.substr(0, 5), "0090 ") << result.Message;
  EXPECT_NE(result.Message.find("character data longer than"), std::string::npos) << result.Message;
  fs::remove(path);
}

TEST(GpxLayer, BuildWritesAnEmptyFileAndRefusesAnExistingOne) {
  const std::string path = tempDir() + "/built.gpx";
  fs::remove(path);
  TGIS_LayerGPX l;
  l.UseConfig = false;
  l.Build(path, GisWholeWorld(), gisShapeTypeUnknown);
  const std::string text = exchange_test::ReadText(path);
  EXPECT_NE(text.find("<gpx version=\"1.1\" creator=\"RODADUVO\""), std::string::npos) << text;
  auto again = OpenGpx(path);
  int shapes = 0;
  for (again->MoveFirst(GisWholeWorld(), "", true); !again->Eof(); again->MoveNext()) ++shapes;
  EXPECT_EQ(shapes, 0);
  TGIS_LayerGPX second;
  second.UseConfig = false;
  try {
    second.Build(path, GisWholeWorld(), gisShapeTypeUnknown);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0033 ") << e.what();
  }
}

// Markup characters in a value go out escaped and read back as they were.
TEST(GpxLayer, MarkupInValuesSurvivesASave) {
  const std::string path = tempDir() + "/markup.gpx", copy = tempDir() + "/markup-copy.gpx";
  writeText(path,
            "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
            "<wpt lat=\"1\" lon=\"2\"><name>A &amp; B &lt;c&gt;</name></wpt>\n</gpx>\n");
  auto l = OpenGpx(path);
  fs::remove(copy);
  TGIS_LayerGPX out;
  out.Path = copy;
  out.UseConfig = false;
  out.ImportLayer(l.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  auto back = OpenGpx(copy);
  std::vector<std::string> names;
  for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext())
    names.push_back(field(*back, back->Shape(), "name"));
  EXPECT_EQ(names, std::vector<std::string>{"A & B <c>"});
}

// The values of nested elements keep apart from the object's own values of
// the same name: a link's type and text are not joined with the waypoint's
// type, an extension's nested name not with the waypoint's name. Children
// of the object and of its "extensions" keep their own names; repeated
// children of one kind are still joined. The same holds for vertices and
// for the metadata.
TEST(GpxLayer, NestedValuesAreNotJoinedWithTheObjectsOwn) {
  const std::string path = tempDir() + "/nested.gpx";
  writeText(path,
            "<?xml version=\"1.0\"?>\n"
            "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"http://example.com/x\">\n"
            "<metadata><name>Trip</name><author><name>Ann</name></author></metadata>\n"
            "<wpt lat=\"1\" lon=\"2\"><name>Inn</name><link href=\"http://a\"><text>Home page</text>"
            "<type>text/html</type></link><link href=\"http://b\"><text>, menu</text></link><type>Restaurant</type>"
            "<extensions><x:stars>3</x:stars><x:addr><x:name>Old Inn</x:name><x:city>Town</x:city></x:addr>"
            "</extensions></wpt>\n"
            "<trk><name>T</name><trkseg><trkpt lat=\"10\" lon=\"20\"><ele>5</ele><link href=\"http://c\">"
            "<type>image/png</type></link><type>photo</type></trkpt></trkseg></trk>\n"
            "</gpx>\n");
  auto l = OpenGpx(path);
  EXPECT_EQ(l->FileInfo, "GPS Exchange Format (GPX)\r\nname : Trip\r\nauthor_name : Ann\r\n");
  std::map<std::string, TGIS_Shape*> kinds;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    kinds[field(*l, l->Shape(), "GPXTYPE")] = l->GetShape(l->Shape()->getUid());
  ASSERT_TRUE(kinds["wpt"] && kinds["wptI"]);
  const struct {
    const char* kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"wpt", "name", "Inn"},
      {"wpt", "type", "Restaurant"},
      {"wpt", "link_type", "text/html"},
      {"wpt", "link_text", "Home page, menu"},
      {"wpt", "stars", "3"},
      {"wpt", "addr_name", "Old Inn"},
      {"wpt", "addr_city", "Town"},
      {"wptI", "type", "photo"},
      {"wptI", "link_type", "image/png"},
      {"wptI", "ele", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(field(*l, kinds[c.kind], c.name), c.value) << c.kind << " " << c.name;
}

// Generated vertex names come from the first three characters of the
// line's name (or the layer's name): markup in them is escaped and a
// character is never cut, so the file reads back with the names whole.
TEST(GpxLayer, GeneratedVertexNamesKeepTheFileReadable) {
  const struct {
    const char* layerName;
    const char* lineName;
    const char* vertexName;
  } cases[] = {
      {"roads", "R&D", "R&D1"},
      {"roads", "a<b", "a<b1"},
      {"roads", "\xC3\x84\xC3\x96\xC3\x9Cx", "\xC3\x84\xC3\x96\xC3\x9C" "1"},
      {"roads", "ab\xC3\x84x", "ab\xC3\x84" "1"},
      {"R&D roads", "", "R&D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lineName);
    TGIS_LayerVector mem;
    mem.Name = c.layerName;
    mem.AddField("name", gisFieldTypeString, 20, 0);
    TGIS_Shape* s = mem.CreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({1, 2});
    s->AddPoint({3, 4});
    if (*c.lineName) mem.SetField(s, "name", TGIS_Variant(std::string(c.lineName)));
    const std::string path = tempDir() + "/vertex-names.gpx";
    EXPECT_EQ(exchange_test::ErrorOf([&] { saveAs(mem, path); }), "");
    ASSERT_EQ(openError(path), "opened");
    auto back = OpenGpx(path);
    std::vector<std::string> names;
    for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext())
      if (field(*back, back->Shape(), "GPXTYPE") == "wptI") names.push_back(field(*back, back->Shape(), "name"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], c.vertexName);
  }
  // A vertex added by an edit to a route named with markup.
  const std::string path = tempDir() + "/vertex-added.gpx";
  writeText(path,
            "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><rte><name>R&amp;D</name>"
            "<rtept lat=\"1\" lon=\"1\"/><rtept lat=\"2\" lon=\"2\"/></rte></gpx>");
  auto l = OpenGpx(path);
  TGIS_Shape* route = nullptr;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    if (l->Shape()->getShapeType() == gisShapeTypeArc) route = l->Shape();
  ASSERT_TRUE(route);
  route->MakeEditable()->AddPoint({3, 3});
  l->IsModified = true;
  EXPECT_EQ(exchange_test::ErrorOf([&] { l->SaveData(); }), "");
  EXPECT_EQ(openError(path), "opened");
  EXPECT_EQ(count(*l, "wptI"), 3);
}

// A field named like an element of the file's structure is renamed as an
// unsafe name is, so the line keeps its geometry and its value.
TEST(GpxLayer, FieldsNamedLikeGpxElementsKeepTheStructure) {
  for (const std::string name : {"RTE", "rtept", "TRK", "TRKSEG", "TRKPT", "WPT", "METADATA", "GPX"}) {
    SCOPED_TRACE(name);
    TGIS_LayerVector mem;
    mem.AddField(name, gisFieldTypeString, 20, 0);
    TGIS_Shape* s = mem.CreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({1, 2});
    s->AddPoint({3, 4});
    mem.SetField(s, name, TGIS_Variant(std::string("66")));
    const std::string path = tempDir() + "/reserved.gpx";
    saveAs(mem, path);
    auto back = OpenGpx(path);
    int lines = 0, vertices = 0, points = 0;
    std::string value;
    for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext()) {
      TGIS_Shape* b = back->Shape();
      if (b->getShapeType() == gisShapeTypeArc) {
        ++lines;
        vertices += b->GetNumPoints();
        value = field(*back, b, "name1");
      } else {
        ++points;
      }
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(vertices, 2);
    EXPECT_EQ(value, "66");
    // The two vertex points, and the waypoint pass's copies of the vertices.
    EXPECT_EQ(points, 4);
  }
}

// A scope (and a scope extent) hiding the vertex points does not lose
// their data on a save: the lines take it from every vertex point.
TEST(GpxLayer, AScopeHidingVertexPointsKeepsTheirDataOnSave) {
  const std::string doc =
      "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><name>T</name><trkseg>"
      "<trkpt lat=\"1\" lon=\"1\"><ele>3</ele><time>2020-01-01T00:00:00Z</time></trkpt>"
      "<trkpt lat=\"2\" lon=\"2\"><ele>4</ele></trkpt></trkseg></trk></gpx>";
  const struct {
    const char* scope;
    TGIS_Extent extent;
  } cases[] = {
      {"GPXTYPE<>'wptI'", GisNoWorld()},
      {"", TGIS_Extent{1.5, 1.5, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    const std::string path = tempDir() + "/scope.gpx";
    writeText(path, doc);
    auto l = OpenGpx(path);
    l->Scope = c.scope;
    l->ScopeExtent = c.extent;
    l->IsModified = true;
    l->SaveData();
    const std::string text = exchange_test::ReadText(path);
    EXPECT_NE(text.find("<time>2020-01-01T00:00:00Z</time>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ele>3</ele>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ele>4</ele>"), std::string::npos) << text;
    EXPECT_EQ(l->Scope, c.scope);
  }
}

// A route or track segment of one point is a line of one vertex: read so
// (as OGR reads it), and saved with that one vertex, whatever the other
// segments hold.
TEST(GpxLayer, AOnePointSegmentReadsAndSavesAsOnePoint) {
  const struct {
    const char* what;
    const char* objects;
    std::vector<int32_t> sizes;  // the line's part sizes
    int vertices;                // "<rtept" and "<trkpt" in the saved file
  } cases[] = {
      {"a route", "<rte><name>R</name><rtept lat=\"1\" lon=\"2\"><ele>3</ele></rtept></rte>", {1}, 1},
      {"a track", "<trk><name>T</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>", {1}, 1},
      {"a track's first of two segments",
       "<trk><name>T</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg>"
       "<trkseg><trkpt lat=\"3\" lon=\"4\"/><trkpt lat=\"5\" lon=\"6\"/></trkseg></trk>",
       {1, 2}, 3},
      {"a track's last of two segments",
       "<trk><name>T</name><trkseg><trkpt lat=\"3\" lon=\"4\"/><trkpt lat=\"5\" lon=\"6\"/></trkseg>"
       "<trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>",
       {2, 1}, 3},
      {"a route that stays three times on its first point",
       "<rte><name>R</name><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"1\" lon=\"2\"/>"
       "<rtept lat=\"3\" lon=\"4\"/></rte>",
       {4}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tempDir() + "/one_point.gpx";
    writeText(path, std::string("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                                "xmlns=\"http://www.topografix.com/GPX/1/1\">") +
                        c.objects + "</gpx>\n");
    const std::vector<std::string> peer = ogrLines(path);
    auto l = OpenGpx(path);
    const std::vector<std::string> ours = ourLines(*l);
    TGIS_Shape* line = l->GetShape(1);
    ASSERT_NE(line, nullptr);
    std::vector<int32_t> sizes;
    for (int32_t p = 0; p < line->GetNumParts(); ++p) sizes.push_back(line->GetPartSize(p));
    EXPECT_EQ(sizes, c.sizes);
    if (!peer.empty()) {
      EXPECT_EQ(gpx_test::Joined(ours), gpx_test::Joined(peer));
    }

    l->IsModified = true;
    l->SaveData();
    const std::string text = exchange_test::ReadText(path);
    int vertices = 0;
    for (const char* tag : {"<rtept", "<trkpt"})
      for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++vertices;
    EXPECT_EQ(vertices, c.vertices) << text;
    auto again = OpenGpx(path);
    EXPECT_EQ(gpx_test::Joined(ourLines(*again)), gpx_test::Joined(ours));
    if (!peer.empty()) {
      EXPECT_EQ(gpx_test::Joined(ogrLines(path)), gpx_test::Joined(peer));
    }
  }
}

// A save of a GPX file keeps what it held: every decimal of the positions
// (written as the shortest text that reads back the same number), and a
// route, a track or a waypoint without a name stays without one; OGR reads
// the saved file as it read the old one, but for the value edited.
TEST(GpxLayer, ASaveKeepsPositionsAndUnnamedObjects) {
  const std::string path = tempDir() + "/unnamed.gpx";
  writeText(path,
            "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"x\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
            "<wpt lat=\"56.13484026741\" lon=\"-3.87798299175\"><ele>1</ele></wpt>\n"
            "<rte><rtept lat=\"56.1349336684\" lon=\"-3.86596224399\"/><rtept lat=\"-0.000000000125\" lon=\"1e-3\"/></rte>\n"
            "<trk><trkseg><trkpt lat=\"1.25\" lon=\"2.5\"/><trkpt lat=\"3\" lon=\"4.123456789012\"/></trkseg></trk>\n"
            "</gpx>\n");
  const std::vector<std::string> before = ogrLines(path);
  {
    auto l = OpenGpx(path);
    l->SetField(l->GetShape(1)->MakeEditable(), "ele", TGIS_Variant("7"));
    l->SaveData();
  }
  const std::string text = exchange_test::ReadText(path);
  for (const char* kept : {"lat=\"56.13484026741\" lon=\"-3.87798299175\"", "lat=\"56.1349336684\" lon=\"-3.86596224399\"",
                           "lat=\"-0.000000000125\" lon=\"0.001\"", "lat=\"3\" lon=\"4.123456789012\""})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  EXPECT_EQ(text.find("<name>"), std::string::npos) << text;
  if (before.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  std::vector<std::string> after = ogrLines(path);
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) {
      ++changed;
      EXPECT_NE(after[i].find('7'), std::string::npos) << "was: " << before[i] << "\nnow: " << after[i];
    }
  EXPECT_EQ(changed, 1);
}
