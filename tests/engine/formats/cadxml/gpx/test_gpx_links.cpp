// Links of GPX objects and vertices: their address, text and type read as
// values ("link_href", "link_text", "link_type"; several links' addresses
// joined with a blank, their texts and types joined), compared with OGR's
// reading of the same files; saves write them back as GPX 1.1 links, and
// values GPX has no element for go under the object's extensions, in the
// order the schema gives (checked with xmllint against
// tests/data/cadxml/gpx/gpx11_objects.xsd) and read by OGR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "GpxTestSupport.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(CC_TEST_DATA) + "/cadxml/gpx";

std::string folder() {
  static const std::string dir = gpx_test::Folder("gpx_links");
  return dir;
}

using gpx_test::OpenGpx;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

constexpr auto field = gpx_test::FieldText;

// The layer's links in the form of ogr_gpx_dump.py --links: waypoints,
// routes, tracks, then route and track vertices, each in store order.
std::vector<std::string> ourLinks(TGIS_LayerVector& l) {
  return gpx_test::LinesInKindOrder(l, [&l](const std::string& kind, TGIS_Shape* s) {
    return kind + "|" + field(l, s, "link_href") + "|" + field(l, s, "link_text") + "|" + field(l, s, "link_type");
  });
}

std::vector<std::string> ogrLinks(const std::string& path) { return gpx_test::OgrGpxDump("--links ", path, folder()); }

// xmllint's verdict on the file against the GPX schema of the tests:
// "" when it validates.
std::string schemaErrors(const std::string& path) {
  const std::string out = folder() + "/xmllint.out";
  const std::string cmd = "xmllint --noout --nonet --schema '" + kData + "/gpx11_objects.xsd' '" + path + "' > '" +
                          out + "' 2>&1";
  if (std::system(cmd.c_str()) == 0) return "";
  return exchange_test::ReadText(out);
}

bool haveXmllint() { return std::system("xmllint --version > /dev/null 2>&1") == 0; }

// Writes source as a new GPX file at path.
void saveAs(TGIS_LayerVector& source, const std::string& path) {
  fs::remove(path);
  TGIS_LayerGPX target;
  target.Path = path;
  target.UseConfig = false;
  target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

const char* const kLinks =
    "<?xml version=\"1.0\"?>\n"
    "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:x=\"http://example.com/x\">\n"
    "<wpt lat=\"1\" lon=\"2\"><name>Inn</name><link href=\"http://a/?q=1&amp;r=2\"><text>Home page</text>"
    "<type>text/html</type></link><link href=\"http://b\"><text>, menu</text></link><type>Restaurant</type>"
    "<extensions><x:stars>3</x:stars></extensions></wpt>\n"
    "<wpt lat=\"3\" lon=\"4\"><ele>12.5</ele><link href=\" http://c \"/></wpt>\n"
    "<rte><name>R</name><link href=\"http://r\"><type>route</type></link>"
    "<rtept lat=\"1\" lon=\"1\"><link href=\"http://rp\"><text>rp</text></link></rtept></rte>\n"
    "<trk><link href=\"http://t\"><text>t</text></link><trkseg><trkpt lat=\"5\" lon=\"6\"><ele>1</ele>"
    "<link href=\"http://tp\"/></trkpt></trkseg></trk>\n"
    "</gpx>\n";

}  // namespace

// What each object and vertex reads: the links' addresses joined with a
// blank, texts and types joined, GPX 1.0's url and urlname as fields of
// their own, a link nested in an extension not taken as the object's.
TEST(GpxLinks, LinkValuesOfObjectsAndVertices) {
  const std::string path = folder() + "/read.gpx";
  writeText(path,
            "<?xml version=\"1.0\"?>\n"
            "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
            "xmlns:x=\"http://example.com/x\">\n"
            "<wpt lat=\"1\" lon=\"2\"><link href=\"http://a\"><text>A</text><type>text/html</type></link>"
            "<link href=\"http://b\"><text>B</text></link><link href=\"http://c\"/>"
            "<extensions><x:photo><x:link href=\"http://nested\"/></x:photo></extensions></wpt>\n"
            "<trk><trkseg><trkpt lat=\"5\" lon=\"6\"><link href=\"http://tp\"><type>image/png</type></link>"
            "</trkpt></trkseg></trk>\n"
            "</gpx>\n");
  const std::string path10 = folder() + "/read10.gpx";
  writeText(path10,
            "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/0\">"
            "<wpt lat=\"1\" lon=\"2\"><name>Inn</name><url>http://u</url><urlname>Site</urlname></wpt></gpx>\n");
  auto l = OpenGpx(path);
  auto l10 = OpenGpx(path10);
  const struct {
    TGIS_LayerGPX* layer;
    int32_t uid;
    const char* name;
    const char* value;
  } cases[] = {
      {l.get(), 1, "link_href", "http://a http://b http://c"},
      {l.get(), 1, "link_text", "AB"},
      {l.get(), 1, "link_type", "text/html"},
      {l.get(), 3, "GPXTYPE", "wptI"},
      {l.get(), 3, "link_href", "http://tp"},
      {l.get(), 3, "link_type", "image/png"},
      {l.get(), 3, "link_text", ""},
      {l10.get(), 1, "url", "http://u"},
      {l10.get(), 1, "urlname", "Site"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(field(*c.layer, c.layer->GetShape(c.uid), c.name), c.value) << c.uid << " " << c.name;
}

// A file ogr2ogr wrote with links reads to OGR's values.
TEST(GpxLinks, OgrWrittenLinksReadAsOgrReadsThem) {
  const std::string source = folder() + "/source.gpx";
  const std::string path = folder() + "/ogr_links.gpx";
  // OGR 3.6 writes an address's "&" unescaped (a file it cannot read
  // back): the source for ogr2ogr has none.
  std::string doc = kLinks;
  doc.replace(doc.find("?q=1&amp;r=2"), 12, "");
  writeText(source, doc);
  fs::remove(path);
  const std::string cmd = "ogr2ogr -f GPX -dsco GPX_USE_EXTENSIONS=YES '" + path + "' '" + source +
                          "' waypoints routes tracks > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(path)) GTEST_SKIP() << "ogr2ogr not available";
  const std::vector<std::string> peer = ogrLinks(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  auto l = OpenGpx(path);
  EXPECT_EQ(gpx_test::Joined(ourLinks(*l)), gpx_test::Joined(peer));
  // The source file too, vertices and all.
  auto s = OpenGpx(source);
  EXPECT_EQ(gpx_test::Joined(ourLinks(*s)), gpx_test::Joined(ogrLinks(source)));
}

// A save of the layer writes GPX 1.1 that the schema takes: links with
// their address, text and type, the extension value under "extensions";
// OGR and the layer read back the values read from the first file.
TEST(GpxLinks, SavedLinksAreValidGpxThatReadsBack) {
  const std::string path = folder() + "/saved.gpx";
  writeText(path, kLinks);
  auto l = OpenGpx(path);
  const std::vector<std::string> before = ourLinks(*l);
  l->SetField(l->GetShape(1), "name", TGIS_Variant("Inn2"));
  l->SaveData();
  const std::string text = exchange_test::ReadText(path);
  EXPECT_EQ(text.find("link_"), std::string::npos) << text;
  EXPECT_NE(text.find("<link href=\"http://a/?q=1&amp;r=2\">"), std::string::npos) << text;
  if (haveXmllint()) {
    EXPECT_EQ(schemaErrors(path), "");
  }
  auto back = OpenGpx(path);
  EXPECT_EQ(gpx_test::Joined(ourLinks(*back)), gpx_test::Joined(before));
  EXPECT_EQ(field(*back, back->GetShape(1), "stars"), "3");
  EXPECT_EQ(field(*back, back->GetShape(1), "type"), "Restaurant");
  const std::vector<std::string> peer = ogrLinks(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(gpx_test::Joined(peer), gpx_test::Joined(before));
}

// The links fixture (empty and nested links, GPX 1.0 url and urlname among
// GPX 1.1 links) saves as valid GPX 1.1: the url becomes the last link.
TEST(GpxLinks, TheLinksFixtureSavesAsValidGpx) {
  const std::string path = folder() + "/fixture.gpx";
  fs::copy_file(kData + "/links.gpx", path, fs::copy_options::overwrite_existing);
  auto l = OpenGpx(path);
  l->SetField(l->GetShape(1), "name", TGIS_Variant("Inn2"));
  l->SaveData();
  if (haveXmllint()) {
    EXPECT_EQ(schemaErrors(path), "");
  }
  auto back = OpenGpx(path);
  EXPECT_EQ(field(*back, back->GetShape(1), "link_href"), "http://a/?q=1&r=2 http://b http://u");
  EXPECT_EQ(field(*back, back->GetShape(1), "link_text"), "Home page, menuSite");
  EXPECT_EQ(field(*back, back->GetShape(6), "link_href"), "http://tp http://tq");
}

// A foreign layer's fields: the link names other programs use (link1_href,
// link2_text, ...), GPX 1.0's url and urlname, GPX elements with values
// their type cannot take, and names GPX does not know; the file validates
// and every value reads back.
TEST(GpxLinks, AForeignLayersValuesGoWhereTheSchemaWantsThem) {
  TGIS_LayerVector mem;
  const struct {
    const char* name;
    const char* value;
  } values[] = {
      {"POP", "120"},           {"link2_href", "http://second"}, {"link1_text", "first"},
      {"link1_href", "http://first"}, {"url", "http://u"},       {"urlname", "U"},
      {"ele", "high"},          {"time", "2020-01-02T03:04:05Z"}, {"fix", "3d"},
      {"sat", "-1"},            {"name", "P"},
  };
  for (const auto& v : values) mem.AddField(v.name, gisFieldTypeString, 30, 0);
  TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({10, 20});
  for (const auto& v : values) mem.SetField(s, v.name, TGIS_Variant(std::string(v.value)));
  const std::string path = folder() + "/foreign.gpx";
  saveAs(mem, path);
  if (haveXmllint()) {
    EXPECT_EQ(schemaErrors(path), "");
  }
  const std::string text = exchange_test::ReadText(path);
  const size_t first = text.find("<link href=\"http://first\"><text>first</text></link>");
  const size_t second = text.find("<link href=\"http://second\"/>");
  const size_t url = text.find("<link href=\"http://u\"><text>U</text></link>");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, second) << text;
  EXPECT_LT(second, url) << text;
  auto back = OpenGpx(path);
  TGIS_Shape* b = back->GetShape(1);
  const struct {
    const char* name;
    const char* value;
  } read[] = {
      {"POP", "120"},  {"ele", "high"},  {"time", "2020-01-02T03:04:05Z"}, {"fix", "3d"}, {"sat", "-1"},
      {"name", "P"},   {"link_href", "http://first http://second http://u"}, {"link_text", "firstU"},
  };
  for (const auto& r : read) EXPECT_EQ(field(*back, b, r.name), r.value) << r.name;
}

// Addresses with markup characters, non-ASCII letters, a great length, a
// blank or a tab inside, or none at all: each link reads as one address
// and a save writes it back as one link, valid GPX, that reads the same.
TEST(GpxLinks, OddAddressesStayOneLinkEach) {
  const std::string longHref = "http://l/" + std::string(5000, 'a');
  const struct {
    const char* inFile;  // the link element as the file has it
    std::string href;    // "link_href" as read
    const char* text;    // "link_text" as read
  } cases[] = {
      {"<link href=\"http://a/?q=&quot;x&quot;&amp;y=&lt;\"/>", "http://a/?q=\"x\"&y=<", ""},
      {"<link href=\"http://\xC3\xBC.example/\xC3\xA4\"><text>\xC3\xA4</text></link>", "http://\xC3\xBC.example/\xC3\xA4",
       "\xC3\xA4"},
      {"<link href=\"photos/IMG 1.jpg\"><text>photo</text></link>", "photos/IMG%201.jpg", "photo"},
      {"<link href=\"a&#9;b\"/>", "a%20b", ""},
      {"<link href=\"\"><text>no address</text></link>", "", "no address"},
  };
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
  for (const auto& c : cases) doc += std::string("<wpt lat=\"1\" lon=\"2\"><name>P</name>") + c.inFile + "</wpt>\n";
  doc += "<wpt lat=\"1\" lon=\"2\"><name>L</name><link href=\"" + longHref + "\"/></wpt>\n</gpx>\n";
  const std::string path = folder() + "/odd.gpx";
  writeText(path, doc);
  auto l = OpenGpx(path);
  for (int32_t uid = 1; uid <= int32_t(std::size(cases)); ++uid) {
    const auto& c = cases[uid - 1];
    EXPECT_EQ(field(*l, l->GetShape(uid), "link_href"), c.href) << c.inFile;
    EXPECT_EQ(field(*l, l->GetShape(uid), "link_text"), c.text) << c.inFile;
  }
  const int32_t last = int32_t(std::size(cases)) + 1;
  EXPECT_EQ(field(*l, l->GetShape(last), "link_href"), longHref);
  const std::vector<std::string> before = ourLinks(*l);
  l->SetField(l->GetShape(1), "name", TGIS_Variant("P2"));
  l->SaveData();
  const std::string text = exchange_test::ReadText(path);
  size_t links = 0;
  for (size_t at = text.find("<link "); at != std::string::npos; at = text.find("<link ", at + 1)) ++links;
  EXPECT_EQ(links, std::size(cases) + 1) << text;
  if (haveXmllint()) {
    EXPECT_EQ(schemaErrors(path), "");
  }
  auto back = OpenGpx(path);
  EXPECT_EQ(gpx_test::Joined(ourLinks(*back)), gpx_test::Joined(before));
  const std::vector<std::string> peer = ogrLinks(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(gpx_test::Joined(peer), gpx_test::Joined(before));
}

// An object with a great many links reads each address once and saves each
// as a link of its own.
TEST(GpxLinks, ManyLinksOfOneObject) {
  constexpr int32_t kCount = 40000;
  std::string doc =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "<wpt lat=\"1\" lon=\"2\"><name>P</name>";
  std::string expected;
  for (int32_t i = 0; i < kCount; ++i) {
    const std::string href = "h" + std::to_string(i);
    doc += "<link href=\"" + href + "\"/>";
    expected += (i ? " " : "") + href;
  }
  doc += "</wpt>\n</gpx>\n";
  const std::string path = folder() + "/many.gpx";
  writeText(path, doc);
  auto l = OpenGpx(path);
  ASSERT_EQ(field(*l, l->GetShape(1), "link_href"), expected);
  l->SetField(l->GetShape(1), "name", TGIS_Variant("P2"));
  l->SaveData();
  auto back = OpenGpx(path);
  EXPECT_EQ(field(*back, back->GetShape(1), "link_href"), expected);
}

// A foreign layer's numbered link or url with a blank in its address is one
// link in the saved file, not one per word.
TEST(GpxLinks, AForeignAddressWithABlankIsOneLink) {
  TGIS_LayerVector mem;
  mem.AddField("link1_href", gisFieldTypeString, 30, 0);
  mem.AddField("url", gisFieldTypeString, 30, 0);
  TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({10, 20});
  mem.SetField(s, "link1_href", TGIS_Variant(std::string("my photo.jpg")));
  mem.SetField(s, "url", TGIS_Variant(std::string("http://x/a b")));
  const std::string path = folder() + "/foreign_blank.gpx";
  saveAs(mem, path);
  const std::string text = exchange_test::ReadText(path);
  EXPECT_NE(text.find("<link href=\"my%20photo.jpg\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<link href=\"http://x/a%20b\"/>"), std::string::npos) << text;
  auto back = OpenGpx(path);
  EXPECT_EQ(field(*back, back->GetShape(1), "link_href"), "my%20photo.jpg http://x/a%20b");
}
