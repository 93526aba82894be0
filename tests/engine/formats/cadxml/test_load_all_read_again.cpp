// The layers that read their whole file into the store hold the file's
// objects only there, so reading the file again must not cost them:
// - reverting all edits when the file cannot be read (the source fails or
//   throws, or the file no longer parses with its date unchanged) raises
//   and leaves the layer as it was: shapes, fields, values, modified mark;
// - one object's revert reads the object from the source the layer was
//   read from (files held in memory too), and a source that fails raises
//   and keeps the edit rather than reading something else.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BreakingSource.h"
#include "engine/viewer/ViewerSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/sdts/GisLayerSDTS.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "engine/formats/exchange/vpf/GisLayerVPF.h"
#include "platform/OpenInfo.h"
#include "support/ShapeText.h"

namespace fs = std::filesystem;

namespace {

using test_support::ShapeValueText;
using test_support::ShapeVerticesText;

struct Case {
  const char* name;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  // Either files written here (name, contents), the first the layer's...
  std::vector<std::pair<std::string, std::string>> files;
  // ...or a folder of the exchange fixtures copied whole, and the file in it.
  const char* fixture;
  const char* file;
  const char* field;  // a text value of the objects ("<any>": the first field)
  // The main file rewritten so that it no longer parses; none when the
  // format reads any bytes without complaint.
  const char* spoilt;
};

std::vector<Case> cases() {
  const char* gpx =
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
      "<rte><name>R</name><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"3\" lon=\"4\"/></rte>"
      "<wpt lat=\"5\" lon=\"6\"><name>W</name></wpt></gpx>\n";
  const char* kml =
      "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>"
      "<Placemark><name>L</name><LineString><coordinates>1,2 3,4</coordinates></LineString></Placemark>"
      "<Placemark><name>P</name><Point><coordinates>5,6</coordinates></Point></Placemark></Document></kml>\n";
  const char* gml =
      "<?xml version=\"1.0\"?>\n<g:C xmlns:gml=\"http://www.opengis.net/gml\" xmlns:g=\"http://x\">"
      "<gml:featureMember><g:F><g:N>a</g:N><gml:LineString><gml:coordinates>1,2 3,4</gml:coordinates>"
      "</gml:LineString></g:F></gml:featureMember>"
      "<gml:featureMember><g:F><g:N>b</g:N><gml:Point><gml:coordinates>5,6</gml:coordinates></gml:Point>"
      "</g:F></gml:featureMember></g:C>\n";
  const char* xmlSpoilt = "<?xml version=\"1.0\"?>\n<a><b></a>\n";
  return {
      {"gpx", [] { return std::make_unique<TGIS_LayerGPX>(); }, {{"r.gpx", gpx}}, nullptr, nullptr, "name", xmlSpoilt},
      {"kml", [] { return std::make_unique<TGIS_LayerKML>(); }, {{"r.kml", kml}}, nullptr, nullptr, "name", xmlSpoilt},
      {"gml", [] { return std::make_unique<TGIS_LayerGML>(); }, {{"r.gml", gml}}, nullptr, nullptr, "N", xmlSpoilt},
      {"dxf", [] { return std::make_unique<TGIS_LayerDXF>(); },
       {{"r.dxf",
         "0\nSECTION\n2\nENTITIES\n"
         "0\nLINE\n8\nROADS\n62\n1\n10\n1\n20\n2\n11\n3\n21\n4\n"
         "0\nPOINT\n8\nWELLS\n62\n3\n10\n5\n20\n6\n"
         "0\nENDSEC\n0\nEOF\n"}},
       nullptr, nullptr, "DXF_LAYER", nullptr},
      {"mif", [] { return std::make_unique<TGIS_LayerMIF>(); },
       {{"r.mif",
         "Version 300\nColumns 1\n  NAME Char(10)\nData\n\n"
         "Pline 3\n1 2\n3 4\n5 6\n"
         "Point 7 8\n"},
        {"r.mid", "\"Road\"\n\"Well\"\n"}},
       nullptr, nullptr, "NAME", nullptr},
      {"dlg", [] { return std::make_unique<TGIS_LayerDLG>(); }, {}, "dlg", "roads.opt", "DLG_DESC", nullptr},
      {"e00", [] { return std::make_unique<TGIS_LayerE00>(); }, {}, "e00", "cover.e00", "LABEL", nullptr},
      {"gdf", [] { return std::make_unique<TGIS_LayerGDF>(); }, {}, "gdf", "roads.gdf", "NM", nullptr},
      {"sdts", [] { return std::make_unique<TGIS_LayerSDTS_TVP>(); }, {}, "sdts", "TVECCATD.DDF", "NAME", nullptr},
      {"tiger", [] { return std::make_unique<TGIS_LayerTiger>(); }, {}, "tiger", "TGR99001.RT1", "FENAME", nullptr},
      {"vpf", [] { return std::make_unique<TGIS_LayerVPF>(); }, {}, "vpf", "roadl.lft", "name", nullptr},
  };
}

// The case's files in dir (emptied first); the layer's path.
std::string writeCase(const Case& c, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (c.fixture) {
    fs::copy(exchange_test::DataDir() + "/" + c.fixture, dir, fs::copy_options::recursive);
    return dir + "/" + c.file;
  }
  for (const auto& [name, body] : c.files) std::ofstream(dir + "/" + name, std::ios::binary) << body;
  return dir + "/" + c.files[0].first;
}

// Every file under dir, held in memory under the same path in another
// folder (to, not on the disk).
std::shared_ptr<cc::files::MemoryFiles> inMemory(const std::string& dir, const std::string& to) {
  auto memory = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    memory->Add(to + "/" + fs::relative(e.path(), dir).generic_string(), std::move(bytes));
  }
  return memory;
}

std::unique_ptr<TGIS_LayerVector> open(const Case& c, const std::string& path,
                                       std::shared_ptr<const cc::files::FileSource> source = nullptr) {
  std::unique_ptr<TGIS_LayerVector> l = c.make();
  l->Path = path;
  l->UseConfig = false;
  l->FileSource = std::move(source);
  l->Open();
  return l;
}

// GPX and KML files of 150 waypoints named W0 to W149, enough for a read
// to report progress to a viewer.
struct ManyPoints {
  const char* name;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  std::string body;
};

std::vector<ManyPoints> manyPoints() {
  std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">";
  std::string kml = "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document>";
  for (int i = 0; i < 150; ++i) {
    gpx += "<wpt lat=\"1\" lon=\"" + std::to_string(i) + "\"><name>W" + std::to_string(i) + "</name></wpt>";
    kml += "<Placemark><name>W" + std::to_string(i) + "</name><Point><coordinates>" + std::to_string(i) +
           ",1</coordinates></Point></Placemark>";
  }
  gpx += "</gpx>\n";
  kml += "</Document></kml>\n";
  return {{"r.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); }, gpx},
          {"r.kml", [] { return std::make_unique<TGIS_LayerKML>(); }, kml}};
}

// f written into a folder of its own (emptied first) named after the test;
// the file's path.
std::string writeManyPoints(const ManyPoints& f, const std::string& test) {
  const std::string dir = exchange_test::TempDir() + "/load_all_read_again/" + test;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = dir + "/" + f.name;
  std::ofstream(path, std::ios::binary) << f.body;
  return path;
}

std::unique_ptr<TGIS_LayerVector> openInViewer(const ManyPoints& f, const std::string& path, TGIS_Viewer& v) {
  std::unique_ptr<TGIS_LayerVector> l = f.make();
  l->Path = path;
  l->UseConfig = false;
  l->Viewer = &v;
  l->Open();
  return l;
}

std::string fieldOf(const Case& c, TGIS_LayerVector& l) {
  if (std::string(c.field) != "<any>") return c.field;
  return l.getFields().empty() ? std::string() : l.getFields().front().Name;
}

// Every object's uid, vertices and value of field, and the field names:
// what a revert that fails must leave as it found.
std::string layerText(TGIS_LayerVector& l, const std::string& field) {
  std::string out;
  for (const TGIS_FieldInfo& f : l.getFields())
    if (!f.Deleted) out += f.Name + ",";
  out += "\n";
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    const int32_t uid = l.Shape()->getUid();
    out += std::to_string(uid) + " " + ShapeVerticesText(l, uid) + " " + ShapeValueText(l, uid, field) + "\n";
  }
  return out;
}

// Edits of every kind: a value, a geometry, a deleted object, an added one
// and an added field.
void edit(TGIS_LayerVector& l, int32_t a, int32_t b, const std::string& field) {
  const TGIS_ShapeType type = l.GetShape(a)->getShapeType();
  l.SetField(l.GetShape(a), field, TGIS_Variant("901"));
  TGIS_Shape* s = l.GetShape(a)->MakeEditable();
  s->Reset();
  s->AddPart();
  s->AddPoint({50, 60});
  s->AddPoint({70, 80});
  l.Delete(b);
  TGIS_Shape* added = l.CreateShape(type);
  ASSERT_NE(added, nullptr);
  added->AddPart();
  added->AddPoint({90, 95});
  l.AddField("EXTRA", gisFieldTypeString, 5, 0);
}

std::string folder(const std::string& what, const Case& c) {
  return exchange_test::TempDir() + "/load_all_read_again/" + what + "_" + c.name;
}

}  // namespace

// The source fails while the layer reads its file again (an I/O error or a
// source that throws; the disk cannot show this to a test run as root):
// reverting all raises and the layer is left as it was, open, modified, with
// every edit. Once the source reads again, so does the revert.
TEST(LoadAllLayersReadAgain, RevertAllOfAFileThatCannotBeReadKeepsTheLayer) {
  for (const Case& c : cases()) {
    for (const BreakingFiles::How how : {BreakingFiles::Refused, BreakingFiles::Throws}) {
      SCOPED_TRACE(std::string(c.name) + (how == BreakingFiles::Refused ? " refused" : " throws"));
      auto source = std::make_shared<BreakingFiles>(how);
      std::unique_ptr<TGIS_LayerVector> l =
          open(c, writeCase(c, folder(how == BreakingFiles::Refused ? "refused" : "throws", c)), source);
      const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
      ASSERT_GT(b, 0);
      const std::string field = fieldOf(c, *l);
      const std::string read = layerText(*l, field);
      edit(*l, a, b, field);
      const std::string edited = layerText(*l, field);
      ASSERT_NE(edited, read);

      source->broken = true;
      EXPECT_ANY_THROW(l->RevertAll());
      EXPECT_TRUE(l->IsOpened);
      EXPECT_TRUE(l->IsModified);
      EXPECT_EQ(layerText(*l, field), edited);

      source->broken = false;
      l->RevertAll();
      EXPECT_FALSE(l->IsModified);
      EXPECT_EQ(layerText(*l, field), read);
    }
  }
}

// The file was rewritten with its date kept and no longer parses: reverting
// all raises with the layer as it was.
TEST(LoadAllLayersReadAgain, RevertAllOfAFileThatNoLongerParsesKeepsTheLayer) {
  for (const Case& c : cases()) {
    if (!c.spoilt) continue;
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = open(c, writeCase(c, folder("spoilt", c)));
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(b, 0);
    const std::string field = fieldOf(c, *l);
    edit(*l, a, b, field);
    const std::string edited = layerText(*l, field);

    const auto when = fs::last_write_time(l->Path);
    std::ofstream(l->Path, std::ios::binary | std::ios::trunc) << c.spoilt;
    fs::last_write_time(l->Path, when);
    EXPECT_THROW(l->RevertAll(), EGIS_Exception);
    EXPECT_TRUE(l->IsOpened);
    EXPECT_TRUE(l->IsModified);
    EXPECT_EQ(layerText(*l, field), edited);
  }
}

// One object's revert reads the object from the layer's own source: from
// files held only in memory it comes back; from a source that fails it
// raises and the edit stays, though the disk holds the file.
TEST(LoadAllLayersReadAgain, OneObjectComesBackFromTheLayersOwnSource) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder("source", c);
    const std::string path = writeCase(c, dir);
    const std::string elsewhere = folder("not_on_disk", c);
    std::unique_ptr<TGIS_LayerVector> l =
        open(c, elsewhere + "/" + fs::path(path).filename().string(), inMemory(dir, elsewhere));
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(b, 0);
    const std::string field = fieldOf(c, *l);
    const std::string geoA = ShapeVerticesText(*l, a), valueA = ShapeValueText(*l, a, field);
    const std::string geoB = ShapeVerticesText(*l, b);
    edit(*l, a, b, field);
    l->Revert(a);
    EXPECT_EQ(ShapeVerticesText(*l, a), geoA);
    EXPECT_EQ(ShapeValueText(*l, a, field), valueA);
    l->Revert(b);
    EXPECT_EQ(ShapeVerticesText(*l, b), geoB);

    auto source = std::make_shared<BreakingFiles>(BreakingFiles::Refused);
    l = open(c, path, source);
    l->SetField(l->GetShape(a), field, TGIS_Variant("901"));
    source->broken = true;
    EXPECT_ANY_THROW(l->Revert(a));
    EXPECT_EQ(ShapeValueText(*l, a, field), "901");
  }
}

// A layer whose files are held in memory has no date on the disk: a file
// standing on the disk at the same path (here 400 days old) gives it none,
// and its folder there is left as it was.
TEST(LoadAllLayersReadAgain, ALayerInMemoryTakesNoDateFromTheDiskAtItsPath) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder("dated", c);
    const std::string path = writeCase(c, dir);
    auto memory = inMemory(dir, dir);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    std::unique_ptr<TGIS_LayerVector> l = open(c, path, memory);
    EXPECT_GT(l->OpenTime, GisFileAge(path) + 300);
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    EXPECT_GT(b, 0);
  }
}

// A layer given the disk as its source is still a layer of the disk: a
// file changed since it was read refuses both reverts, which keep the edits.
TEST(LoadAllLayersReadAgain, TheDiskAsSourceStillRefusesAChangedFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = open(c, writeCase(c, folder("disk", c)), cc::files::DiskFiles());
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(b, 0);
    const std::string field = fieldOf(c, *l);
    edit(*l, a, b, field);
    const std::string edited = layerText(*l, field);
    fs::last_write_time(l->Path, fs::last_write_time(l->Path) + std::chrono::seconds(5));
    EXPECT_THROW(l->Revert(a), EGIS_Exception);
    EXPECT_THROW(l->RevertAll(), EGIS_Exception);
    EXPECT_EQ(layerText(*l, field), edited);
  }
}

// A MIF layer given the disk as its source watches its .mid too: a .mid
// changed since it was read refuses both reverts, which keep the edits.
TEST(LoadAllLayersReadAgain, TheDiskAsSourceStillRefusesAChangedMid) {
  for (const Case& c : cases()) {
    if (std::string(c.name) != "mif") continue;
    std::unique_ptr<TGIS_LayerVector> l = open(c, writeCase(c, folder("disk_mid", c)), cc::files::DiskFiles());
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(b, 0);
    const std::string field = fieldOf(c, *l);
    edit(*l, a, b, field);
    const std::string edited = layerText(*l, field);
    const std::string mid = fs::path(l->Path).replace_extension(".mid").string();
    std::ofstream(mid, std::ios::binary | std::ios::trunc) << "\"Lane\"\n\"Pond\"\n";
    fs::last_write_time(mid, fs::last_write_time(l->Path) + std::chrono::seconds(5));
    EXPECT_THROW(l->Revert(a), EGIS_Exception);
    EXPECT_THROW(l->RevertAll(), EGIS_Exception);
    EXPECT_EQ(layerText(*l, field), edited);
  }
}

namespace {

// Files from the disk; once armed, the first open of a path ending in
// suffix finds nothing, and every later one fails with an I/O error.
class FlakyFiles : public cc::files::FileSource {
public:
  explicit FlakyFiles(std::string s) : suffix(std::move(s)) {}
  std::string suffix;
  bool armed = false;
  mutable int opens = 0;
  cc::files::ReadOutcome Open(const std::string& path, uint64_t maxBytes, cc::files::InputFile& out) const override {
    if (!armed || path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix))
      return cc::files::DiskFiles()->Open(path, maxBytes, out);
    out.Close();
    if (opens++ == 0) return {cc::files::ReadStatus::Missing, 2 /* ENOENT */};
    return {cc::files::ReadStatus::Failed, 5 /* EIO */};
  }
  std::vector<std::string> List(const std::string& folder) const override {
    return cc::files::DiskFiles()->List(folder);
  }
};

}  // namespace

// The second reading of a revert-all meets every file as the first met it:
// a sibling found missing by the first (and so taken for none) is not
// opened again, where the source might now fail and leave the layer
// dropped and closed.
TEST(LoadAllLayersReadAgain, RevertAllMeetsAFailedSiblingAsTheFirstReadDid) {
  for (const Case& c : cases()) {
    if (std::string(c.name) != "mif") continue;
    auto source = std::make_shared<FlakyFiles>(".mid");
    std::unique_ptr<TGIS_LayerVector> l = open(c, writeCase(c, folder("flaky", c)), source);
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(b, 0);
    const std::string geometry = ShapeVerticesText(*l, a) + ShapeVerticesText(*l, b);
    edit(*l, a, b, c.field);
    source->armed = true;
    EXPECT_EQ(exchange_test::ErrorOf([&] { l->RevertAll(); }), "");
    EXPECT_EQ(source->opens, 1);
    EXPECT_TRUE(l->IsOpened);
    EXPECT_EQ(ShapeVerticesText(*l, a) + ShapeVerticesText(*l, b), geometry);
  }
}

// The file changes on the disk while a revert-all parses the bytes it kept:
// the layer holds the old objects, so it keeps the old date, and a later
// revert refuses the new file rather than take objects from it.
TEST(LoadAllLayersReadAgain, AFileChangedWhileRevertAllParsesIsNotTakenForTheOneRead) {
  for (const auto& f : manyPoints()) {
    SCOPED_TRACE(f.name);
    viewer_test::FakeHost host;
    TGIS_Viewer v;
    v.setHost(&host);
    const std::string path = writeManyPoints(f, "changed_meanwhile");
    std::unique_ptr<TGIS_LayerVector> l = openInViewer(f, path, v);
    const int32_t uid = 1;
    ASSERT_EQ(ShapeValueText(*l, uid, "name"), "W0");
    l->SetField(l->GetShape(uid), "name", TGIS_Variant("901"));

    bool changed = false;
    v.OnBusy = [&](TObject*, int32_t, int32_t, bool&) {
      if (changed) return;
      changed = true;
      std::string body = f.body;
      for (size_t at = 0; (at = body.find(">W", at)) != std::string::npos; ++at) body[at + 1] = 'X';
      const auto when = fs::last_write_time(path);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
      fs::last_write_time(path, when + std::chrono::seconds(5));
    };
    l->RevertAll();
    ASSERT_TRUE(changed);
    EXPECT_EQ(ShapeValueText(*l, uid, "name"), "W0");

    l->SetField(l->GetShape(uid), "name", TGIS_Variant("902"));
    EXPECT_THROW(l->Revert(uid), EGIS_Exception);
    EXPECT_EQ(ShapeValueText(*l, uid, "name"), "902");
    EXPECT_THROW(l->RevertAll(), EGIS_Exception);
    EXPECT_EQ(ShapeValueText(*l, uid, "name"), "902");
    v.OnBusy = nullptr;
    l->Viewer = nullptr;
  }
}

// A cancel asked for while a revert-all reads the layer again is not acted
// on: the store is gone by then, and a half read would leave the layer with
// part of its objects, marked unmodified, for a save to write back.
TEST(LoadAllLayersReadAgain, RevertAllIsNotCancelledHalfWay) {
  for (const auto& f : manyPoints()) {
    SCOPED_TRACE(f.name);
    viewer_test::FakeHost host;
    TGIS_Viewer v;
    v.setHost(&host);
    const std::string path = writeManyPoints(f, "cancelled");
    std::unique_ptr<TGIS_LayerVector> l = openInViewer(f, path, v);
    const std::string read = layerText(*l, "name");
    ASSERT_EQ(l->GetLastUid(), 150);
    l->SetField(l->GetShape(1), "name", TGIS_Variant("901"));
    l->Delete(2);

    int calls = 0;
    v.OnBusy = [&](TObject*, int32_t, int32_t, bool& abort) {
      ++calls;
      abort = true;
    };
    try {
      l->RevertAll();
    } catch (const EGIS_Exception&) {
    }
    v.OnBusy = nullptr;
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(l->IsOpened);
    // Reverted whole, or not at all.
    const std::string now = layerText(*l, "name");
    if (l->IsModified) EXPECT_EQ(ShapeValueText(*l, 1, "name"), "901");
    else EXPECT_EQ(now, read);
    l->Viewer = nullptr;
  }
}

// The files a revert-all keeps are its own for the time it runs: no layer
// holds the keeping source afterwards (it holds the layer's source, so its
// use count shows it).
TEST(LoadAllLayersReadAgain, RevertAllLeavesNoKeptSourceBehind) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder("kept", c);
    const std::string path = writeCase(c, dir);
    const std::string elsewhere = folder("kept_not_on_disk", c);
    std::shared_ptr<const cc::files::FileSource> source = inMemory(dir, elsewhere);
    std::unique_ptr<TGIS_LayerVector> l = open(c, elsewhere + "/" + fs::path(path).filename().string(), source);
    const long before = source.use_count();
    l->RevertAll();
    EXPECT_EQ(source.use_count(), before);
    EXPECT_EQ(l->FileSource, source);
  }
}
