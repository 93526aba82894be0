// A feature stays one placemark through a save: the shapes a multi-geometry
// placemark gave go back into one placemark, nested as they were read, with
// its style reference or its own style; a shape of several parts goes out as
// one multi-geometry. OGR (ogr_lines.py, the facts of every feature) reads
// a document edited in one value and saved exactly as before but for that
// value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/cadxml/kml/KmlTestSupport.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/kml";
const std::string kOgrLines = std::string(CC_SOURCE_DIR) + "/tests/engine/layers/ogr_lines.py";

std::string dirFor(const std::string& name) {
  const std::string d = exchange_test::TempDir() + "/kml_one_" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// Every fact OGR reads of a document, one a line; empty when OGR cannot
// run or read it.
std::vector<std::string> ogrLines(const std::string& path) {
  const std::string out = path + ".ogr";
  const std::string cmd = "/usr/bin/python3 '" + kOgrLines + "' '" + path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool haveOgr() {
  static const bool have =
      std::system("/usr/bin/python3 -c 'from osgeo import ogr' >/dev/null 2>&1") == 0 &&
      std::system("ogr2ogr --version >/dev/null 2>&1") == 0;
  return have;
}

std::string field(TGIS_LayerVector& l, TGIS_Shape* s, const std::string& name) {
  if (l.FindField(name) < 0) return "";
  const TGIS_Variant v = l.GetFieldEx(s, name);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

// The layer's shapes with their names, one a line.
std::string shapes(TGIS_LayerVector& l) {
  std::string out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    out += std::to_string(int(l.Shape()->getShapeType())) + " parts=" + std::to_string(l.Shape()->GetNumParts()) +
           " points=" + std::to_string(l.Shape()->GetNumPoints()) + " " + field(l, l.Shape(), "name") + "\n";
  return out;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}


size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A GeoJSON document of multi-part features, turned into KML by ogr2ogr
// (with a typed schema: an integer and a real field).
const char* const kMulti = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "two areas", "kind": "a", "rank": 1, "share": 0.25}, "geometry": {"type": "MultiPolygon",
 "coordinates": [[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[3,2],[3,3],[2,3],[2,2]]],
                 [[[20,0],[30,0],[30,10],[20,10],[20,0]],[[22,2],[23,2],[23,3],[22,3],[22,2]],[[25,5],[26,5],[26,6],[25,6],[25,5]]]]}},
{"type": "Feature", "properties": {"name": "two lines", "kind": "b", "rank": 2, "share": 0.5}, "geometry": {"type": "MultiLineString",
 "coordinates": [[[0,20],[5,25]],[[10,20],[15,25],[20,20]]]}},
{"type": "Feature", "properties": {"name": "one area", "kind": "c"}, "geometry": {"type": "Polygon",
 "coordinates": [[[40,0],[50,0],[50,10],[40,10],[40,0]]]}},
{"type": "Feature", "properties": {"name": "three points", "kind": "d"}, "geometry": {"type": "MultiPoint",
 "coordinates": [[1,40],[2,41],[3,42]]}}
]})";

// A document with a shared style and a style map named by reference, a
// placemark of its own style, and a multi-geometry of a point beside a
// multi-geometry of areas.
const char* const kStyled = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2">
<Document>
<Style id="red"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>
<Style id="blue"><PolyStyle><color>ffff0000</color></PolyStyle></Style>
<StyleMap id="map"><Pair><key>normal</key><styleUrl>#red</styleUrl></Pair><Pair><key>highlight</key><styleUrl>#blue</styleUrl></Pair></StyleMap>
<Placemark><name>by reference</name><styleUrl>#red</styleUrl><LineString><coordinates>0,0 1,1</coordinates></LineString></Placemark>
<Placemark><name>by map</name><styleUrl>#map</styleUrl><Point><coordinates>5,5</coordinates></Point></Placemark>
<Placemark><name>own</name><Style><LineStyle><color>ff00ff00</color><width>7</width></LineStyle></Style><LineString><coordinates>2,2 3,3</coordinates></LineString></Placemark>
<Placemark><name>nested</name><styleUrl>#blue</styleUrl><MultiGeometry><Point><coordinates>9,9</coordinates></Point><MultiGeometry><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 4,0 4,4 0,0</coordinates></LinearRing></outerBoundaryIs></Polygon><Polygon><outerBoundaryIs><LinearRing><coordinates>10,0 14,0 14,4 10,0</coordinates></LinearRing></outerBoundaryIs></Polygon></MultiGeometry></MultiGeometry></Placemark>
</Document>
</kml>
)";

// A document of nested folders: each folder with its own elements, a
// folder in a folder, an empty folder, a placemark after the folders.
const char* const kFolders = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2">
<Document id="d"><name>Outer</name><open>1</open><description>the document</description>
<Style id="s"><IconStyle><scale>2</scale></IconStyle></Style>
<Folder id="f1"><name>First</name><visibility>0</visibility><description>folder one</description>
<Placemark><name>a1</name><styleUrl>#s</styleUrl><Point><coordinates>1,1</coordinates></Point></Placemark>
<Placemark><name>a2</name><Point><coordinates>2,2</coordinates></Point></Placemark>
</Folder>
<Folder><name>Second</name>
<Folder><name>Inner</name><open>0</open>
<Placemark><name>b1</name><LineString><coordinates>0,0 1,1</coordinates></LineString></Placemark>
</Folder>
<Placemark><name>b2</name><Point><coordinates>3,3</coordinates></Point></Placemark>
</Folder>
<Folder><name>Empty</name></Folder>
<Placemark><name>top</name><Point><coordinates>4,4</coordinates></Point></Placemark>
</Document>
</kml>
)";

// Elements of other namespaces in placemarks (declared on the root and on
// an element of their own), placemarks without a name and with an empty
// one.
const char* const kForeign = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2" xmlns:atom="http://www.w3.org/2005/Atom">
<Document><name>foreign</name>
<Placemark><name>first</name><Point><coordinates>0,0</coordinates></Point></Placemark>
<Placemark><name>tracked</name><atom:link href="http://example.com/a"/><gx:balloonVisibility>1</gx:balloonVisibility><my:note xmlns:my="urn:example:note" my:level="2">kept <my:b>as read</my:b></my:note><Point><gx:altitudeMode>relativeToSeaFloor</gx:altitudeMode><coordinates>1,1,5</coordinates></Point></Placemark>
<Placemark><name>moving</name><gx:Track><when>2020-01-01T00:00:00Z</when><gx:coord>1 2 3</gx:coord></gx:Track></Placemark>
<Placemark><gx:balloonVisibility>0</gx:balloonVisibility><LineString><coordinates>0,0 2,2</coordinates></LineString></Placemark>
<Placemark><name></name><Point><coordinates>3,3</coordinates></Point></Placemark>
<Placemark><name>mixed</name><MultiGeometry><Point><coordinates>6,6</coordinates></Point><gx:Track><when>2020-01-01T00:00:00Z</when><gx:coord>6 6 0</gx:coord></gx:Track></MultiGeometry></Placemark>
</Document></kml>
)";

}  // namespace

// Another program's document, one value edited and saved: OGR reads the
// same features with the same geometries, styles and values, but for the
// edited one; the layer reads back what it held.
TEST(KmlOnePlacemark, AnEditAndSaveKeepsWhatOgrReads) {
  if (!haveOgr()) GTEST_SKIP() << "OGR (ogr2ogr, /usr/bin/python3 osgeo) not available";
  std::vector<std::string> paths;
  {
    const std::string d = dirFor("ogr");
    writeText(d + "/multi.geojson", kMulti);
    const std::string cmd = "ogr2ogr -f KML '" + d + "/multi.kml' '" + d + "/multi.geojson' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    paths.push_back(d + "/multi.kml");
    // Two layers of another program: a folder and a schema each.
    fs::create_directories(d + "/two");
    for (const char* part : {"lines.shp' -where \"kind = 'b'\"", "areas.shp' -where \"kind IN ('a', 'c')\""}) {
      const std::string shp = "ogr2ogr -f 'ESRI Shapefile' '" + d + "/two/" + part + " '" + d +
                              "/multi.geojson' >/dev/null 2>&1";
      ASSERT_EQ(std::system(shp.c_str()), 0) << shp;
    }
    const std::string two = "ogr2ogr -f KML '" + d + "/two.kml' '" + d + "/two' >/dev/null 2>&1";
    ASSERT_EQ(std::system(two.c_str()), 0);
    paths.push_back(d + "/two.kml");
    writeText(d + "/styled.kml", kStyled);
    paths.push_back(d + "/styled.kml");
    writeText(d + "/folders.kml", kFolders);
    paths.push_back(d + "/folders.kml");
    writeText(d + "/foreign.kml", kForeign);
    paths.push_back(d + "/foreign.kml");
  }
  // (time.kml: a folder holding a document of placemarks and a folder of
  // overlays, two layers for OGR.)
  for (const char* sample : {"polygons2d.kml", "time.kml"}) {
    if (!fs::exists(kShared + "/" + sample)) {
      std::cout << "[  SKIPPED ] " << sample << ": the shared samples are missing\n";
      continue;
    }
    const std::string d = dirFor(sample);
    fs::copy_file(kShared + "/" + sample, d + "/" + sample);
    paths.push_back(d + "/" + sample);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<std::string> before = ogrLines(path);
    ASSERT_FALSE(before.empty());
    TGIS_LayerKML l;
    l.Path = path;
    l.UseConfig = false;
    l.Open();
    // (time.kml's placemarks have no names: the user gives one a name.)
    if (l.FindField("name") < 0) l.AddField("name", gisFieldTypeString, 10, 0);
    l.SetField(l.GetShape(1)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
    const std::string edited = shapes(l);
    l.SaveData();
    EXPECT_EQ(shapes(l), edited);
    const std::vector<std::string> after = ogrLines(path);
    std::string extra;
    for (const std::string& a : after)
      if (std::find(before.begin(), before.end(), a) == before.end()) extra += "\n  " + a.substr(0, 300);
    for (const std::string& b : before)
      if (std::find(after.begin(), after.end(), b) == after.end() && extra.size() < 3000)
        extra += "\n  lost: " + b.substr(0, 300);
    ASSERT_EQ(after.size(), before.size()) << "new facts:" << extra;
    std::string differ;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i] && after[i].find("'edited'") == std::string::npos)
        differ += "\n  was: " + before[i].substr(0, 300) + "\n  now: " + after[i].substr(0, 300);
    EXPECT_EQ(differ, "");
  }
}

// The style reference of a placemark and a placemark's own style stay as
// read; the shared styles they name stay in the document.
TEST(KmlOnePlacemark, StylesStayAsRead) {
  const std::string d = dirFor("styles");
  const std::string path = d + "/styled.kml";
  writeText(path, kStyled);
  TGIS_LayerKML l;
  l.Path = path;
  l.UseConfig = false;
  l.Open();
  l.SetField(l.GetShape(1)->MakeEditable(), "name", TGIS_Variant(std::string("renamed")));
  l.SaveData();
  const std::string text = exchange_test::ReadText(path);
  for (const char* kept : {
           "<Style id=\"red\"><LineStyle><color>ff0000ff</color><width>3</width></LineStyle></Style>",
           "<StyleMap id=\"map\">",
           "<name>renamed</name>",
           "<styleUrl>#red</styleUrl>",
           "<styleUrl>#map</styleUrl>",
           "<Style><LineStyle><color>ff00ff00</color><width>7</width></LineStyle></Style>",
           "<styleUrl>#blue</styleUrl>",
           "<MultiGeometry><Point><coordinates>9,9</coordinates></Point><MultiGeometry><Polygon>",
       })
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  // No style of the writer's own beside them, and no value of a style in
  // the extended data.
  EXPECT_EQ(text.find("<Style><L"), text.rfind("<Style><L")) << text;
  EXPECT_EQ(text.find("<Data name=\"width\""), std::string::npos) << text;
  EXPECT_EQ(text.find("<Data name=\"styleUrl\""), std::string::npos) << text;
  // Read again: the same shapes, four placemarks.
  TGIS_LayerKML again;
  again.Path = path;
  again.UseConfig = false;
  again.Open();
  EXPECT_EQ(shapes(again), shapes(l));
  size_t placemarks = 0;
  for (size_t at = text.find("<Placemark"); at != std::string::npos; at = text.find("<Placemark", at + 1)) ++placemarks;
  EXPECT_EQ(placemarks, 4u);
}

// A value given by an element kept as read, then edited, is saved: the
// placemark's elements are then written from its values.
TEST(KmlOnePlacemark, AnEditedKeptValueIsSaved) {
  const std::string d = dirFor("kept_edit");
  const std::string path = d + "/kept.kml";
  writeText(path,
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
            "<Placemark id=\"p1\"><name>A</name><Snippet maxLines=\"0\">short</Snippet>"
            "<TimeSpan><begin>1959</begin></TimeSpan>"
            "<Point id=\"g1\"><altitudeMode>absolute</altitudeMode><coordinates>1,2,3</coordinates></Point></Placemark>"
            "<Placemark><name>B</name><Snippet>other</Snippet><Point><coordinates>4,5</coordinates></Point></Placemark>"
            "</Document></kml>\n");
  auto read = [&] {
    auto l = std::make_unique<TGIS_LayerKML>();
    l->Path = path;
    l->UseConfig = false;
    l->Open();
    return l;
  };
  auto values = [](TGIS_LayerKML& l) {
    std::string out;
    for (int32_t uid : {1, 2})
      for (const char* f : {"name", "Snippet", "Snippet_maxLines", "begin", "altitudeMode", "Placemark_id", "Point_id"})
        out += std::string(f) + "=" + field(l, l.GetShape(uid), f) + " ";
    return out;
  };
  auto l = read();
  ASSERT_EQ(values(*l),
            "name=A Snippet=short Snippet_maxLines=0 begin=1959 altitudeMode=absolute Placemark_id=p1 Point_id=g1 "
            "name=B Snippet=other Snippet_maxLines= begin= altitudeMode= Placemark_id= Point_id= ");
  l->SetField(l->GetShape(1)->MakeEditable(), "Snippet", TGIS_Variant(std::string("longer")));
  l->SetField(l->GetShape(2)->MakeEditable(), "name", TGIS_Variant(std::string("B2")));
  const std::string expected =
      "name=A Snippet=longer Snippet_maxLines=0 begin=1959 altitudeMode=absolute Placemark_id=p1 Point_id=g1 "
      "name=B2 Snippet=other Snippet_maxLines= begin= altitudeMode= Placemark_id= Point_id= ";
  ASSERT_EQ(values(*l), expected);
  l->SaveData();
  EXPECT_EQ(values(*l), expected);
  EXPECT_EQ(values(*read()), expected);
  // The unedited placemark's snippet went back as an element.
  EXPECT_NE(exchange_test::ReadText(path).find("<name>B2</name><Snippet>other</Snippet>"), std::string::npos)
      << exchange_test::ReadText(path);
}

// The folders of a document stay as read, with their own elements, each
// placemark back in its folder; a shape added since goes into the last
// container, after the last placemark read.
TEST(KmlOnePlacemark, FoldersStayAsRead) {
  const std::string d = dirFor("folders");
  const std::string path = d + "/folders.kml";
  writeText(path, kFolders);
  auto kml = kml_test::OpenKml(path);
  TGIS_LayerKML& l = *kml;
  ASSERT_EQ(l.GetLastUid(), 5);
  l.SetField(l.GetShape(3)->MakeEditable(), "name", TGIS_Variant(std::string("renamed")));
  TGIS_Shape* added = l.CreateShape(gisShapeTypePoint);
  added->Lock(gisLockProjection);
  added->AddPart();
  added->AddPoint(TGIS_Point{5, 5});
  added->Unlock();
  l.SetField(added, "name", TGIS_Variant(std::string("new")));
  const std::string edited = shapes(l);
  l.SaveData();
  EXPECT_EQ(shapes(l), edited);
  const std::string text = exchange_test::ReadText(path);
  EXPECT_EQ(occurrences(text, "<Document"), 1u) << text;
  EXPECT_EQ(occurrences(text, "<Folder"), 4u) << text;
  EXPECT_EQ(occurrences(text, "</Folder>"), 4u) << text;
  for (const char* kept : {"<Document id=\"d\">", "<name>Outer</name>", "<open>1</open>",
                           "<description>the document</description>", "<Folder id=\"f1\">",
                           "<visibility>0</visibility>", "<description>folder one</description>",
                           "<IconStyle><scale>2</scale></IconStyle>", "<open>0</open>"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  // In the document's order, each placemark in its folder.
  std::vector<size_t> at;
  for (const char* piece : {"<name>Outer</name>", "<name>First</name>", "<name>a1</name>", "<name>a2</name>",
                            "</Folder>", "<name>Second</name>", "<name>Inner</name>", "<name>renamed</name>",
                            "</Folder>", "<name>b2</name>", "</Folder>", "<name>Empty</name>", "</Folder>",
                            "<name>top</name>", "<name>new</name>", "</Document>"}) {
    const size_t from = at.empty() ? 0 : at.back() + 1;
    at.push_back(text.find(piece, from));
    EXPECT_NE(at.back(), std::string::npos) << piece << " after place " << from << "\n" << text;
    if (at.back() == std::string::npos) return;
  }
  EXPECT_EQ(shapes(*kml_test::OpenKml(path)), edited);
}

// A placemark's elements of other namespaces go back as read (not as
// extended data), their namespaces declared; a placemark without a name
// gets none, one with an empty name keeps it.
TEST(KmlOnePlacemark, ForeignElementsAndNamesStayAsRead) {
  const std::string d = dirFor("foreign");
  const std::string path = d + "/foreign.kml";
  writeText(path, kForeign);
  auto values = [](TGIS_LayerKML& l) {
    std::string out;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
      for (const TGIS_FieldInfo& f : l.getFields())
        if (!f.Deleted) out += f.Name + "=" + field(l, l.Shape(), f.Name) + " ";
      out += "\n";
    }
    return out;
  };
  auto kml = kml_test::OpenKml(path);
  TGIS_LayerKML& l = *kml;
  ASSERT_EQ(l.GetLastUid(), 5);
  l.SetField(l.GetShape(1)->MakeEditable(), "name", TGIS_Variant(std::string("edited")));
  const std::string edited = values(l);
  l.SaveData();
  EXPECT_EQ(values(l), edited);
  const std::string text = exchange_test::ReadText(path);
  for (const char* kept : {
           "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"",
           "xmlns:atom=\"http://www.w3.org/2005/Atom\"",
           "<atom:link href=\"http://example.com/a\">",
           "<gx:balloonVisibility>1</gx:balloonVisibility>",
           "<my:note xmlns:my=\"urn:example:note\" my:level=\"2\">kept <my:b xmlns:my=\"urn:example:note\">as "
           "read</my:b></my:note>",
           "<Point><gx:altitudeMode>relativeToSeaFloor</gx:altitudeMode><coordinates>",
           "<gx:Track><when>2020-01-01T00:00:00Z</when><gx:coord>1 2 3</gx:coord></gx:Track>",
           "<gx:balloonVisibility>0</gx:balloonVisibility>",
           "<MultiGeometry><Point><coordinates>6,6</coordinates></Point><gx:Track><when>2020-01-01T00:00:00Z</when>"
           "<gx:coord>6 6 0</gx:coord></gx:Track></MultiGeometry>",
       })
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  EXPECT_EQ(text.find("<Data "), std::string::npos) << text;
  // Names: the document's and four placemarks'; the empty one.
  EXPECT_EQ(occurrences(text, "<name>"), 5u) << text;
  EXPECT_EQ(occurrences(text, "<name/>"), 1u) << text;
  EXPECT_EQ(values(*kml_test::OpenKml(path)), edited);
  // Exported into another document: the same elements, their namespaces
  // declared there too.
  const std::string copy = d + "/copy.kml";
  TGIS_LayerKML out;
  out.Path = copy;
  out.UseConfig = false;
  out.ImportLayer(&l, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  const std::string exported = exchange_test::ReadText(copy);
  for (const char* kept : {"xmlns:gx=\"http://www.google.com/kml/ext/2.2\"",
                           "<gx:balloonVisibility>1</gx:balloonVisibility>",
                           "<Point><gx:altitudeMode>relativeToSeaFloor</gx:altitudeMode><coordinates>"})
    EXPECT_NE(exported.find(kept), std::string::npos) << kept << "\n" << exported;
  EXPECT_EQ(values(*kml_test::OpenKml(copy)), edited);
}
