// A GPX or KML write that fails inside the document (the source breaks
// while it is walked) raises and leaves the old file as it was, with no
// temporary file beside it. Values XML cannot hold, documents in UTF-16 and
// cancelled reads, alike for the GPX, KML and GML layers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/formats/cadxml/gml/GisLayerGML.h"
#include "engine/formats/cadxml/gpx/GisLayerGPX.h"
#include "engine/formats/cadxml/kml/GisLayerKML.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "tests/engine/formats/cadxml/BreakingSource.h"
#include "engine/viewer/ViewerSupport.h"

namespace fs = std::filesystem;

namespace {

void fill(TGIS_LayerVector& l) {
  l.AddField("name", gisFieldTypeString, 10, 0);
  for (int32_t i = 0; i < 3; ++i) {
    TGIS_Shape* s = l.CreateShape(i == 1 ? gisShapeTypeArc : gisShapeTypePoint);
    s->AddPart();
    s->AddPoint(TGIS_Point{double(i), double(i)});
    if (i == 1) s->AddPoint(TGIS_Point{5, 5});
    l.SetField(s, "name", TGIS_Variant("s" + std::to_string(i)));
  }
}

std::string dirOf(const std::string& name) {
  const std::string dir = exchange_test::TempDir() + "/" + name;
  fs::create_directories(dir);
  return dir;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

template <class L> std::unique_ptr<TGIS_LayerVector> makeLayer() { return std::make_unique<L>(); }

std::unique_ptr<TGIS_LayerVector> openAs(std::unique_ptr<TGIS_LayerVector> l, const std::string& path) {
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

int shapes(TGIS_LayerVector& l) {
  int n = 0;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
  return n;
}

// The first shape's value of a field ("<none>" without the field or shape).
std::string firstValue(TGIS_LayerVector& l, const std::string& field) {
  l.MoveFirst(GisWholeWorld(), "", true);
  if (l.Eof() || l.FindField(field) < 0) return "<none>";
  const TGIS_Variant v = l.GetFieldEx(l.Shape(), field);
  return v.IsEmptyOrNull() ? std::string() : v.AsString();
}

struct Format {
  const char* ext;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* nameField;
  // A document of two points, the first named "a", the second "b".
  std::string twoPoints;
};

const std::vector<Format>& formats() {
  static const std::vector<Format> f = {
      {"gpx", makeLayer<TGIS_LayerGPX>, "name",
       "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"2\" lon=\"1\"><name>a</name>"
       "</wpt><wpt lat=\"4\" lon=\"3\"><name>b</name></wpt></gpx>"},
      {"kml", makeLayer<TGIS_LayerKML>, "name",
       "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><Placemark><name>a</name><Point><coordinates>1,2"
       "</coordinates></Point></Placemark><Placemark><name>b</name><Point><coordinates>3,4</coordinates></Point>"
       "</Placemark></Document></kml>"},
      {"gml", makeLayer<TGIS_LayerGML>, "NAME",
       "<g:C xmlns:g=\"urn:x\" xmlns:gml=\"http://www.opengis.net/gml\"><gml:featureMember><g:F><g:NAME>a</g:NAME>"
       "<gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></g:F></gml:featureMember><gml:featureMember>"
       "<g:F><g:NAME>b</g:NAME><gml:Point><gml:coordinates>3,4</gml:coordinates></gml:Point></g:F>"
       "</gml:featureMember></g:C>"},
  };
  return f;
}

}  // namespace

// An edit to a value holding control characters and a byte of no UTF-8
// character: the save writes a file that reads back (the control
// characters dropped, the stray byte as a blank), and the layer keeps both
// shapes and the edit.
TEST(XmlLayersAwkwardText, AnEditXmlCannotHoldSavesAndReadsBack) {
  const std::string dir = dirOf("xml_awkward_text");
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.ext);
    const std::string path = dir + "/edit." + f.ext;
    writeText(path, f.twoPoints);
    std::unique_ptr<TGIS_LayerVector> l = openAs(f.make(), path);
    l->MoveFirst(GisWholeWorld(), "", true);
    TGIS_Shape* s = l->Shape()->MakeEditable();
    l->SetField(s, f.nameField, TGIS_Variant(std::string("n\x02" "e\x1Fw\xC3x")));
    l->IsModified = true;
    EXPECT_EQ(exchange_test::ErrorOf([&] { l->SaveData(); }), "");
    EXPECT_EQ(shapes(*l), 2);
    EXPECT_EQ(firstValue(*l, f.nameField), "new x");
    std::unique_ptr<TGIS_LayerVector> again = openAs(f.make(), path);
    EXPECT_EQ(shapes(*again), 2);
    EXPECT_EQ(firstValue(*again, f.nameField), "new x");
  }
}

// A layer written from another one whose values hold control characters,
// markup and a cut character: every format's file reads back.
TEST(XmlLayersAwkwardText, ASaveAsOfValuesXmlCannotHoldReadsBack) {
  const std::string dir = dirOf("xml_awkward_text");
  TGIS_LayerVector mem;
  mem.AddField("NOTE", gisFieldTypeString, 40, 0);
  TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({1, 2});
  mem.SetField(s, "NOTE", TGIS_Variant(std::string("a\x01<b>&\x0B\xE2\x82")));
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.ext);
    const std::string path = dir + "/saveas." + f.ext;
    fs::remove(path);
    std::unique_ptr<TGIS_LayerVector> out = f.make();
    out->Path = path;
    out->UseConfig = false;
    EXPECT_EQ(exchange_test::ErrorOf([&] { out->ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false); }),
              "");
    std::unique_ptr<TGIS_LayerVector> back = openAs(f.make(), path);
    EXPECT_EQ(shapes(*back), 1);
    std::string note = "<none>";
    for (const TGIS_FieldInfo& fi : back->getFields())
      if (GisUpperCase(fi.Name) == "NOTE") note = firstValue(*back, fi.Name);
    EXPECT_EQ(GisTrimBlanks(note), "a<b>&");
  }
}

// The same documents in UTF-16, little and big endian with a byte order
// mark, and little endian without one: each opens through the factory.
TEST(XmlLayersAwkwardText, Utf16DocumentsOpen) {
  const std::string dir = dirOf("xml_utf16");
  for (const Format& f : formats()) {
    for (const int kind : {0, 1, 2}) {
      SCOPED_TRACE(fmt::format("{} kind {}", f.ext, kind));
      const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + f.twoPoints;
      std::string u16 = kind == 0 ? "\xFF\xFE" : kind == 1 ? "\xFE\xFF" : "";
      for (const char c : text) {
        if (kind == 1) u16 += '\0';
        u16 += c;
        if (kind != 1) u16 += '\0';
      }
      const std::string path = dir + "/u16_" + std::to_string(kind) + "." + f.ext;
      writeText(path, u16);
      std::string error;
      int n = 0;
      try {
        std::unique_ptr<TGIS_LayerVector> l = exchange_dump::OpenLayer(path);
        n = shapes(*l);
        EXPECT_EQ(firstValue(*l, f.nameField), "a");
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_EQ(error, "");
      EXPECT_EQ(n, 2);
    }
  }
}

// A read cancelled inside an object (a track, a multi-geometry placemark, a
// multi-point feature) keeps what was read, with no shape left locked.
TEST(XmlLayersAwkwardText, ACancelledReadLeavesNoShapeLocked) {
  const std::string dir = dirOf("xml_cancel");
  std::string gpx = "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>";
  for (int i = 0; i < 150; ++i) gpx += fmt::format("<trkpt lat=\"{}\" lon=\"{}\"/>", i, i);
  gpx += "</trkseg></trk></gpx>";
  std::string kml = "<kml xmlns=\"http://earth.google.com/kml/2.0\"><Document><Placemark><MultiGeometry>";
  for (int i = 0; i < 150; ++i) kml += fmt::format("<Point><coordinates>{},{}</coordinates></Point>", i, i);
  kml += "</MultiGeometry></Placemark></Document></kml>";
  std::string gml = "<g:C xmlns:g=\"urn:x\" xmlns:gml=\"http://www.opengis.net/gml\"><gml:featureMember><g:F>"
                    "<gml:MultiPoint>";
  for (int i = 0; i < 150; ++i)
    gml += fmt::format("<gml:pointMember><gml:Point><gml:coordinates>{},{}</gml:coordinates></gml:Point>"
                       "</gml:pointMember>", i, i);
  gml += "</gml:MultiPoint></g:F></gml:featureMember></g:C>";
  const std::string docs[] = {gpx, kml, gml};
  for (size_t k = 0; k < formats().size(); ++k) {
    const Format& f = formats()[k];
    SCOPED_TRACE(f.ext);
    const std::string path = dir + "/cancel." + f.ext;
    writeText(path, docs[k]);
    viewer_test::FakeHost host;
    TGIS_Viewer v;
    v.setHost(&host);
    int calls = 0;
    v.OnBusy = [&](TObject*, int32_t pos, int32_t, bool& abort) {
      if (pos > 0 && ++calls == 1) abort = true;
    };
    std::unique_ptr<TGIS_LayerVector> l = f.make();
    l->Path = path;
    l->UseConfig = false;
    l->Viewer = &v;
    EXPECT_EQ(exchange_test::ErrorOf([&] { l->Open(); }), "");
    EXPECT_GE(calls, 1);
    int locked = 0;
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->Shape()->getLockLevel() != gisLockNone) ++locked;
    EXPECT_EQ(locked, 0);
    l->Viewer = nullptr;
  }
}

// A scope or a scope extent hiding a shape does not drop it from the file
// on a save of the layer itself; both are the layer's again afterwards.
TEST(XmlLayersAwkwardText, AScopeHidingShapesKeepsThemOnSave) {
  const std::string dir = dirOf("xml_scope_save");
  for (const Format& f : formats()) {
    for (const bool byExtent : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", f.ext, byExtent ? "scope extent" : "scope"));
      const std::string path = dir + "/scoped." + f.ext;
      writeText(path, f.twoPoints);
      std::unique_ptr<TGIS_LayerVector> l = openAs(f.make(), path);
      const std::string scope = byExtent ? "" : std::string(f.nameField) + "='a'";
      const TGIS_Extent extent = byExtent ? TGIS_Extent{0, 0, 2, 3} : GisNoWorld();
      l->Scope = scope;
      l->ScopeExtent = extent;
      EXPECT_EQ(shapes(*l), 1);
      l->IsModified = true;
      l->SaveData();
      EXPECT_EQ(l->Scope, scope);
      EXPECT_EQ(l->ScopeExtent.XMax, extent.XMax);
      std::unique_ptr<TGIS_LayerVector> back = openAs(f.make(), path);
      EXPECT_EQ(shapes(*back), 2);
    }
  }
}

// The check a writer makes before its document replaces the file: what
// would not read back raises the read's error naming the file.
TEST(XmlLayersAwkwardText, AWrittenDocumentIsCheckedBeforeItReplacesTheFile) {
  const struct {
    const char* doc;
    bool good;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>a &amp; b</name></wpt></gpx>",
       true},
      {"<gpx><wpt><name>a\x02</name></wpt></gpx>", false},
      {"<gpx><wpt><name>R&D1</name></wpt></gpx>", false},
      {"<gpx><wpt><name>ab\xC3" "1</name></wpt></gpx>", false},
      {"<gpx><wpt></gpx>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::string error = exchange_test::ErrorOf([&] { GisCheckXmlDocument(c.doc, "/some/where.gpx"); });
    if (c.good) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.substr(0, 5), "0090 ") << error;
      EXPECT_NE(error.find("/some/where.gpx"), std::string::npos) << error;
    }
  }
}

// A new layer (Build on a path where no file is) takes shapes and values
// and saves them; the file reads back with them.
TEST(XmlLayersAwkwardText, ABuiltLayerTakesShapesAndSaves) {
  const std::string dir = dirOf("xml_built");
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.ext);
    const std::string path = dir + "/new." + f.ext;
    fs::remove(path);
    fs::remove(dir + "/new.xsd");
    std::unique_ptr<TGIS_LayerVector> l = f.make();
    l->UseConfig = false;
    l->Build(path, GisWholeWorld(), gisShapeTypeUnknown);
    EXPECT_EQ(shapes(*l), 0);
    if (l->FindField(f.nameField) < 0) l->AddField(f.nameField, gisFieldTypeString, 10, 0);
    for (const double x : {1.0, 3.0}) {
      TGIS_Shape* s = l->CreateShape(gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({x, x + 1});
      l->SetField(s, f.nameField, TGIS_Variant(std::string(x == 1 ? "a" : "b")));
    }
    l->SaveData();
    std::unique_ptr<TGIS_LayerVector> back = openAs(f.make(), path);
    EXPECT_EQ(shapes(*back), 2);
    EXPECT_EQ(firstValue(*back, f.nameField), "a");
  }
}

TEST(XmlLayersFailedWrite, ABrokenWriteKeepsTheOldFile) {
  const std::string dir = exchange_test::TempDir() + "/xml_failed_write";
  fs::create_directories(dir);
  struct Case {
    const char* file;
    std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  };
  const Case cases[] = {
      {"old.gpx", [] { return std::make_unique<TGIS_LayerGPX>(); }},
      {"old.kml", [] { return std::make_unique<TGIS_LayerKML>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    fs::remove(path);
    TGIS_LayerVector good;
    fill(good);
    {
      std::unique_ptr<TGIS_LayerVector> out = c.make();
      out->Path = path;
      out->UseConfig = false;
      out->ImportLayer(&good, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    const std::string old = exchange_test::ReadText(path);
    ASSERT_NE(old.find("s2"), std::string::npos);

    BreakingSource broken;
    fill(broken);
    std::unique_ptr<TGIS_LayerVector> out = c.make();
    out->Path = path;
    out->UseConfig = false;
    EXPECT_NE(exchange_test::ErrorOf(
                  [&] { out->ImportLayer(&broken, GisWholeWorld(), gisShapeTypeUnknown, "", false); }),
              "");
    EXPECT_EQ(exchange_test::ReadText(path), old);
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find("~tmp"), std::string::npos) << e.path();
  }
}

// A save whose file cannot be read back (the open refused, too large, gone,
// the source throwing) raises, and the layer keeps its shapes with the edit;
// the file holds the edit.
TEST(XmlLayersReadAfterSave, AFailedReadAgainKeepsTheShapesAndRaises) {
  const std::string dir = dirOf("xml_read_again");
  const BreakingFiles::How hows[] = {BreakingFiles::Refused, BreakingFiles::TooLarge, BreakingFiles::Missing,
                                     BreakingFiles::Throws};
  for (const Format& f : formats()) {
    for (const BreakingFiles::How how : hows) {
      SCOPED_TRACE(fmt::format("{} how {}", f.ext, int(how)));
      const std::string path = dir + "/edit." + f.ext;
      writeText(path, f.twoPoints);
      auto files = std::make_shared<BreakingFiles>(how);
      std::unique_ptr<TGIS_LayerVector> l = f.make();
      l->FileSource = files;
      l = openAs(std::move(l), path);
      ASSERT_EQ(shapes(*l), 2);
      l->MoveFirst(GisWholeWorld(), "", true);
      l->SetField(l->Shape()->MakeEditable(), f.nameField, TGIS_Variant(std::string("edited")));
      l->IsModified = true;
      files->broken = true;
      std::string error;
      try {
        l->SaveData();
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_NE(error, "") << "a save that did not read back reported success";
      files->broken = false;
      EXPECT_EQ(shapes(*l), 2);
      EXPECT_EQ(firstValue(*l, f.nameField), "edited");
      std::unique_ptr<TGIS_LayerVector> again = openAs(f.make(), path);
      EXPECT_EQ(shapes(*again), 2);
      EXPECT_EQ(firstValue(*again, f.nameField), "edited");
    }
  }
}
