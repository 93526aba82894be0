// A GPX layer opened with some object kinds (waypoints, routes, tracks)
// loses nothing of the file by a save: the kinds not read, the metadata and
// the extensions go back as the file had them, in their places, beside the
// edited objects; our reader and OGR read the saved file whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GpxTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"

namespace {

const std::string kHere = std::string(CC_TEST_DATA) + "/../engine/formats/cadxml/gpx";

// Every kind, a vertex of each with its own data, metadata, an extension
// under a prefix of the root and one under the root itself.
const char* const kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:x=\"http://example.com/x\">\n"
    "<metadata><name>Meta</name></metadata>\n"
    "<wpt lat=\"1\" lon=\"2\"><name>WA</name><desc>a &amp; b</desc></wpt>\n"
    "<wpt lat=\"3\" lon=\"4\"><name>WB</name></wpt>\n"
    "<rte><name>R</name><rtept lat=\"5\" lon=\"6\"><name>R1</name></rtept>"
    "<rtept lat=\"7\" lon=\"8\"><name>R2</name></rtept></rte>\n"
    "<trk><name>T</name><extensions><x:color>red</x:color></extensions>"
    "<trkseg><trkpt lat=\"10\" lon=\"11\"><ele>5</ele><time>2020-01-01T00:00:00Z</time><name>T1</name></trkpt>"
    "<trkpt lat=\"12\" lon=\"13\"><ele>6</ele><name>T2</name></trkpt></trkseg>"
    "<trkseg><trkpt lat=\"14\" lon=\"15\"><ele>7</ele><name>T3</name></trkpt>"
    "<trkpt lat=\"16\" lon=\"17\"><name>T4</name></trkpt></trkseg></trk>\n"
    "<extensions><x:note>kept</x:note></extensions>\n"
    "</gpx>\n";

constexpr auto field = gpx_test::FieldText;

// Each shape of the layer in store order: kind, first vertex, number of
// vertices and the values of name, desc, ele, time and color.
std::vector<std::string> lines(TGIS_LayerVector& l) {
  std::vector<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    const TGIS_Point p = s->GetPoint(0, 0);
    std::string line = field(l, s, "GPXTYPE") + "|" + std::to_string(p.X) + " " + std::to_string(p.Y) + "|" +
                       std::to_string(s->GetNumParts()) + "/" + std::to_string(s->GetNumPoints());
    for (const char* f : {"name", "desc", "ele", "time", "color"}) line += "|" + field(l, s, f);
    out.push_back(line);
  }
  return out;
}

// OGR's objects of a file by kind (ogr_gpx_dump.py); empty when OGR cannot
// run.
std::map<std::string, std::vector<std::string>> ogrByKind(const std::string& path) {
  const std::string out = path + ".ogr";
  const std::string cmd =
      "/usr/bin/python3 '" + kHere + "/ogr_gpx_dump.py' '" + path + "' > '" + out + "' 2>/dev/null";
  std::map<std::string, std::vector<std::string>> kinds;
  if (std::system(cmd.c_str()) != 0) return kinds;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) kinds[line.substr(0, line.find('|'))].push_back(line);
  return kinds;
}

}  // namespace

TEST(GpxKindsKept, ASaveOfSomeKindsKeepsTheOthersAsTheFileHasThem) {
  struct Case {
    const char* name;
    TGIS_LayerGPXDataTypes kinds;
    const char* edited;  // the kind whose first object is renamed
  };
  const Case cases[] = {
      {"wpt", {gisLayerGPXDataTypeWPT}, "wpt"},
      {"rte", {gisLayerGPXDataTypeRTE}, "rte"},
      {"trk", {gisLayerGPXDataTypeTRK}, "trk"},
      {"wpt_trk", {gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeTRK}, "trk"},
  };
  const std::string dir = gpx_test::Folder("gpx_kinds_kept");
  const std::string original = dir + "/original.gpx";
  std::ofstream(original, std::ios::binary | std::ios::trunc) << kDoc;
  const auto ogrOriginal = ogrByKind(original);
  if (ogrOriginal.empty()) std::cout << "[  SKIPPED ] OGR (/usr/bin/python3 osgeo) not available: our reader only\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".gpx";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kDoc;

    // What the whole file should read as after the edit.
    std::unique_ptr<TGIS_LayerGPX> whole = gpx_test::OpenGpx(original);
    for (whole->MoveFirst(GisWholeWorld(), "", true); !whole->Eof(); whole->MoveNext())
      if (field(*whole, whole->Shape(), "GPXTYPE") == c.edited) {
        whole->SetField(whole->Shape(), "name", TGIS_Variant("edited"));
        break;
      }
    const std::vector<std::string> expected = lines(*whole);

    TGIS_LayerGPX some;
    some.DataTypes = c.kinds;
    some.Path = path;
    some.UseConfig = false;
    some.Open();
    bool done = false;
    for (some.MoveFirst(GisWholeWorld(), "", true); !some.Eof() && !done; some.MoveNext())
      if (field(some, some.Shape(), "GPXTYPE") == c.edited) {
        some.SetField(some.Shape(), "name", TGIS_Variant("edited"));
        done = true;
      }
    ASSERT_TRUE(done);
    some.SaveData();

    std::unique_ptr<TGIS_LayerGPX> saved = gpx_test::OpenGpx(path);
    EXPECT_EQ(lines(*saved), expected);
    EXPECT_NE(saved->FileInfo.find("name : Meta"), std::string::npos) << saved->FileInfo;
    const std::string bytes = exchange_test::ReadText(path);
    EXPECT_NE(bytes.find("<x:note>kept</x:note>"), std::string::npos) << bytes;
    // A kind not read goes back byte for byte where the file's markup is
    // plain (the routes here).
    if (!c.kinds.count(gisLayerGPXDataTypeRTE)) {
      EXPECT_NE(bytes.find("<rte><name>R</name><rtept lat=\"5\" lon=\"6\"><name>R1</name></rtept>"
                           "<rtept lat=\"7\" lon=\"8\"><name>R2</name></rtept></rte>"),
                std::string::npos)
          << bytes;
    }

    // OGR reads as many objects of every kind, the kinds not read as before.
    if (ogrOriginal.empty()) continue;
    const auto ogrSaved = ogrByKind(path);
    for (const auto& [kind, objects] : ogrOriginal) {
      SCOPED_TRACE(kind);
      ASSERT_EQ(ogrSaved.count(kind), 1u);
      EXPECT_EQ(ogrSaved.at(kind).size(), objects.size());
      const bool read = (kind == "wpt" && c.kinds.count(gisLayerGPXDataTypeWPT)) ||
                        ((kind == "rte" || kind == "rtept") && c.kinds.count(gisLayerGPXDataTypeRTE)) ||
                        ((kind == "trk" || kind == "trkpt") && c.kinds.count(gisLayerGPXDataTypeTRK));
      if (!read) {
        EXPECT_EQ(ogrSaved.at(kind), objects);
      }
    }
  }
}

namespace {

// The local names of the root's children, in file order.
class RootChildren : public T_SaxHandler {
public:
  std::vector<std::string> names;
  void StartElement(const std::string& uri, const std::string& local, const std::string& qname,
                    const T_SaxAttributes& atts) override {
    T_SaxHandler::StartElement(uri, local, qname, atts);
    if (depth_++ == 1) names.push_back(local);
  }
  void EndElement(const std::string& uri, const std::string& local, const std::string& qname) override {
    T_SaxHandler::EndElement(uri, local, qname);
    --depth_;
  }

private:
  int depth_ = 0;
};

std::vector<std::string> rootChildren(const std::string& path) {
  RootChildren h;
  TGIS_XML xml(&h);
  xml.ParseText(exchange_test::ReadText(path));
  return h.names;
}

}  // namespace

// Whatever the layer read and kept, and in whatever order its objects were
// added, a save writes the root's children in the order of GPX 1.1:
// metadata, waypoints, routes, tracks, extensions.
TEST(GpxKindsKept, ASaveWritesWaypointsRoutesAndTracksInTheirOrder) {
  struct Case {
    const char* name;
    TGIS_LayerGPXDataTypes kinds;
    const char* added;  // "wpt" or "rte": a new object of that kind
  };
  const Case cases[] = {
      {"a waypoint, waypoints read", {gisLayerGPXDataTypeWPT}, "wpt"},
      {"a waypoint, all read",
       {gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeRTE, gisLayerGPXDataTypeTRK}, "wpt"},
      {"a waypoint, tracks and waypoints read", {gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeTRK}, "wpt"},
      {"a route, all read", {gisLayerGPXDataTypeWPT, gisLayerGPXDataTypeRTE, gisLayerGPXDataTypeTRK}, "rte"},
      {"a route, routes read", {gisLayerGPXDataTypeRTE}, "rte"},
  };
  const std::map<std::string, int> rank = {{"metadata", 0}, {"wpt", 1}, {"rte", 2}, {"trk", 3}, {"extensions", 4}};
  const std::string dir = gpx_test::Folder("gpx_kinds_order");
  const std::string original = dir + "/original.gpx";
  std::ofstream(original, std::ios::binary | std::ios::trunc) << kDoc;
  const auto ogrOriginal = ogrByKind(original);
  if (ogrOriginal.empty()) std::cout << "[  SKIPPED ] OGR (/usr/bin/python3 osgeo) not available: our reader only\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/order.gpx";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kDoc;
    {
      TGIS_LayerGPX l;
      l.DataTypes = c.kinds;
      l.Path = path;
      l.UseConfig = false;
      l.Open();
      const bool route = std::string(c.added) == "rte";
      TGIS_Shape* s = l.CreateShape(route ? gisShapeTypeArc : gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({30, 20});
      if (route) s->AddPoint({31, 21});
      l.SetField(s, "GPXTYPE", TGIS_Variant(std::string(c.added)));
      l.SetField(s, "name", TGIS_Variant(std::string("added")));
      l.SaveData();
    }
    const std::vector<std::string> names = rootChildren(path);
    std::string order;
    int last = -1;
    bool ordered = true;
    for (const std::string& n : names) {
      order += n + " ";
      const auto it = rank.find(n);
      ASSERT_NE(it, rank.end()) << order;
      if (it->second < last) ordered = false;
      last = it->second;
    }
    EXPECT_TRUE(ordered) << order;
    std::map<std::string, int> counts;
    for (const std::string& n : names) ++counts[n];
    const std::string added = c.added;
    EXPECT_EQ(counts["wpt"], added == "wpt" ? 3 : 2) << order;
    EXPECT_EQ(counts["rte"], added == "rte" ? 2 : 1) << order;
    EXPECT_EQ(counts["trk"], 1) << order;
    EXPECT_EQ(counts["metadata"], 1) << order;
    EXPECT_EQ(counts["extensions"], 1) << order;

    // OGR reads the new object beside all the others.
    if (ogrOriginal.empty()) continue;
    const auto ogrSaved = ogrByKind(path);
    for (const auto& [kind, objects] : ogrOriginal) {
      SCOPED_TRACE(kind);
      ASSERT_EQ(ogrSaved.count(kind), 1u);
      EXPECT_EQ(ogrSaved.at(kind).size(), objects.size() + (kind == added ? 1 : kind == "rtept" && added == "rte" ? 2 : 0));
    }
  }
}
