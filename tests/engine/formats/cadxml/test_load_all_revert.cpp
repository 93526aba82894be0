// The layers that read their whole file into the store (DXF, MIF/MID) hold
// the file's objects only there: reverting one object reads it from the
// file again (geometry, values, drawing parameters), an added object goes,
// and a file changed since it was read refuses the revert and keeps the
// edit. Reverting all reads the whole file again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "support/ShapeText.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/viewer/ViewerSupport.h"
#include "platform/OpenInfo.h"

namespace fs = std::filesystem;

namespace {

std::string folder() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/load_all_revert";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

using test_support::ShapeValueText;
using test_support::ShapeVerticesText;

// The shape's own line colour, or "layer" when it draws with the layer's.
std::string colour(TGIS_LayerVector& l, int32_t uid) {
  TGIS_Shape* s = l.GetShape(uid);
  if (!s || !s->getLocalParams()) return "layer";
  TGIS_ParamsLine* line = s->getParamsEx()->getLine();
  return std::to_string(uint32_t(line->getColor())) + "/" + std::to_string(int(line->getStyle()));
}

struct Case {
  const char* name;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  // file name -> contents
  std::vector<std::pair<std::string, std::string>> files;
  const char* field;  // a value of each object
  int32_t a, b;       // two objects of the file, a a line
};

std::vector<Case> cases() {
  return {
      {"dxf", [] { return std::make_unique<TGIS_LayerDXF>(); },
       {{"r.dxf",
         "0\nSECTION\n2\nENTITIES\n"
         "0\nLINE\n8\nROADS\n62\n1\n10\n1\n20\n2\n11\n3\n21\n4\n"
         "0\nPOINT\n8\nWELLS\n62\n3\n10\n5\n20\n6\n"
         "0\nENDSEC\n0\nEOF\n"}},
       "DXF_LAYER", 1, 2},
      {"mif", [] { return std::make_unique<TGIS_LayerMIF>(); },
       {{"r.mif",
         "Version 300\nColumns 1\n  NAME Char(10)\nData\n\n"
         "Pline 3\n1 2\n3 4\n5 6\n    Pen (1,2,16711680)\n"
         "Point 7 8\n"},
        {"r.mid", "\"Road\"\n\"Well\"\n"}},
       "NAME", 1, 2},
  };
}

std::unique_ptr<TGIS_LayerVector> reopen(const Case& c, const std::string& path) {
  std::unique_ptr<TGIS_LayerVector> l = c.make();
  l->Path = path;
  l->UseConfig = false;
  l->Open();
  return l;
}

// The case's files written into dir (emptied first), and its layer opened.
std::unique_ptr<TGIS_LayerVector> openCase(const Case& c, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, body] : c.files) std::ofstream(dir + "/" + name, std::ios::binary) << body;
  return reopen(c, dir + "/" + c.files[0].first);
}

}  // namespace

// An edited object comes back as the file has it, a deleted one too, an
// added one goes; the other edits stay and a save keeps them with the
// reverted object.
TEST(LoadAllLayersRevert, OneObjectComesBackFromTheFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder() + "/one_" + c.name;
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, dir);
    const std::string path = l->Path;
    const std::string geoA = ShapeVerticesText(*l, c.a), geoB = ShapeVerticesText(*l, c.b);
    const std::string valueA = ShapeValueText(*l, c.a, c.field), colourA = colour(*l, c.a);
    ASSERT_NE(geoA, "<no shape>");
    ASSERT_NE(valueA, "<none>");
    ASSERT_NE(colourA, "layer") << "the line has a colour of its own";

    TGIS_Shape* a = l->GetShape(c.a)->MakeEditable();
    a->Reset();
    a->AddPart();
    a->AddPoint({50, 60});
    a->AddPoint({70, 80});
    l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("A2"));
    l->SetField(l->GetShape(c.b), c.field, TGIS_Variant("B2"));
    TGIS_Shape* added = l->CreateShape(gisShapeTypePoint);
    added->AddPart();
    added->AddPoint({90, 95});
    const int32_t newUid = added->getUid();
    l->SetField(added, c.field, TGIS_Variant("C"));
    ASSERT_NE(ShapeVerticesText(*l, c.a), geoA);

    l->Revert(c.a);
    EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
    EXPECT_EQ(ShapeValueText(*l, c.a, c.field), valueA);
    EXPECT_EQ(colour(*l, c.a), colourA);
    EXPECT_EQ(ShapeValueText(*l, c.b, c.field), "B2");
    l->Revert(newUid);
    EXPECT_EQ(ShapeVerticesText(*l, newUid), "<no shape>");

    l->Delete(c.a);
    EXPECT_EQ(ShapeVerticesText(*l, c.a), "<no shape>");
    l->Revert(c.a);
    EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
    EXPECT_EQ(ShapeValueText(*l, c.a, c.field), valueA);

    l->SaveData();
    std::unique_ptr<TGIS_LayerVector> r = reopen(c, path);
    std::string values;
    int32_t count = 0;
    for (r->MoveFirst(GisWholeWorld(), "", true); !r->Eof(); r->MoveNext()) {
      const int32_t uid = r->Shape()->getUid();
      const std::string v = ShapeValueText(*r, uid, c.field);
      if (v == valueA) {
        EXPECT_EQ(ShapeVerticesText(*r, uid), geoA);
      }
      values += v + ",";
      ++count;
    }
    EXPECT_EQ(count, 2) << values;
    EXPECT_NE(values.find(valueA + ","), std::string::npos) << values;
    EXPECT_NE(values.find("B2,"), std::string::npos) << values;
    EXPECT_EQ(values.find("C,"), std::string::npos) << values;
  }
}

// A file changed since it was read cannot say what an object was: the
// revert raises and the edit stays.
TEST(LoadAllLayersRevert, AFileChangedOnDiskKeepsTheEdit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, folder() + "/changed_" + c.name);
    l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("edited"));
    fs::last_write_time(l->Path, fs::last_write_time(l->Path) + std::chrono::seconds(5));
    EXPECT_THROW(l->Revert(c.a), EGIS_Exception);
    EXPECT_EQ(ShapeValueText(*l, c.a, c.field), "edited");
  }
}

// Reverting all edits reads the file again: the objects come back, the
// layer is not left empty, and a save then has nothing to write.
TEST(LoadAllLayersRevert, RevertAllReadsTheFileAgain) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, folder() + "/all_" + c.name);
    const std::string geoA = ShapeVerticesText(*l, c.a), valueB = ShapeValueText(*l, c.b, c.field);
    l->Delete(c.a);
    l->SetField(l->GetShape(c.b), c.field, TGIS_Variant("B2"));
    l->RevertAll();
    EXPECT_FALSE(l->IsModified);
    EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
    EXPECT_EQ(ShapeValueText(*l, c.b, c.field), valueB);
  }
}

// A layer in a viewer reads its colours against the viewer's background
// (DXF: white on white turns; MIF: an object without a Brush takes the
// background as its fill): a reverted object gets the colours it was
// opened with.
TEST(LoadAllLayersRevert, ALayerInAViewerRevertsToItsOpenedColours) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<TGIS_LayerVector>()> make;
    std::vector<std::pair<std::string, std::string>> files;
  } viewerCases[] = {
      {"dxf", [] { return std::make_unique<TGIS_LayerDXF>(); },
       {{"white.dxf",
         "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nA\n62\n7\n10\n1\n20\n2\n11\n3\n21\n4\n0\nENDSEC\n0\nEOF\n"}}},
      {"mif", [] { return std::make_unique<TGIS_LayerMIF>(); },
       {{"region.mif",
         "Version 300\nColumns 1\n  NAME Char(10)\nData\n\nRegion 1\n  4\n0 0\n0 1\n1 1\n0 0\n"
         "    Pen (1,2,255)\n"},
        {"region.mid", "\"R\"\n"}}},
  };
  for (const auto& c : viewerCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder() + "/viewer_" + c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, body] : c.files) std::ofstream(dir + "/" + name, std::ios::binary) << body;
    viewer_test::FakeHost host;
    TGIS_Viewer v;
    v.setHost(&host);
    v.Color = 0xFFFFFF;
    std::unique_ptr<TGIS_LayerVector> l = c.make();
    l->Path = dir + "/" + c.files[0].first;
    l->UseConfig = false;
    l->Viewer = &v;
    l->Open();
    auto colours = [&] {
      TGIS_Shape* s = l->GetShape(1);
      if (!s || !s->getLocalParams()) return std::string("layer");
      TGIS_ParamsSectionVector* p = s->getParamsEx();
      return std::to_string(uint32_t(p->getLine()->getColor())) + "/" +
             std::to_string(uint32_t(p->getArea()->getColor()));
    };
    const std::string opened = colours();
    ASSERT_NE(opened, "layer");
    TGIS_Shape* s = l->GetShape(1)->MakeEditable();
    s->getParams()->getLine()->setColor(0x123456);
    s->getParams()->getArea()->setColor(0x654321);
    l->Revert(1);
    EXPECT_EQ(colours(), opened);
    l->Viewer = nullptr;
  }
}

// Reverting one object or all edits when the file went or changed since it
// was read: the file cannot give the objects back, so the revert raises
// before anything is dropped, and the layer keeps its objects with their
// edits.
TEST(LoadAllLayersRevert, RevertAllOfAFileGoneOrChangedKeepsTheEdits) {
  const struct {
    const char* how;
    std::function<void(const std::string&)> spoil;
  } spoils[] = {
      {"changed", [](const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }},
      {"gone", [](const std::string& p) { fs::remove(p); }},
  };
  for (const Case& c : cases()) {
    for (const auto& spoil : spoils) {
      SCOPED_TRACE(std::string(c.name) + " " + spoil.how);
      std::unique_ptr<TGIS_LayerVector> l = openCase(c, folder() + "/all_" + spoil.how + "_" + c.name);
      const std::string geoA = ShapeVerticesText(*l, c.a);
      l->SetField(l->GetShape(c.b), c.field, TGIS_Variant("B2"));
      l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("A2"));
      spoil.spoil(l->Path);
      EXPECT_THROW(l->Revert(c.a), EGIS_Exception);
      EXPECT_EQ(ShapeValueText(*l, c.a, c.field), "A2");
      EXPECT_THROW(l->RevertAll(), EGIS_Exception);
      EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
      EXPECT_EQ(ShapeValueText(*l, c.b, c.field), "B2");
    }
  }
}

// A layer read through a source of its own (files held in memory, not on
// the disk): reverting all reads the source again; one object's revert
// loses nothing.
TEST(LoadAllLayersRevert, ALayerOfAMemorySourceRevertsFromIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = folder() + "/memory_" + c.name + "/not_on_disk";
    auto memory = std::make_shared<cc::files::MemoryFiles>();
    for (const auto& [name, body] : c.files) memory->Add(dir + "/" + name, std::vector<uint8_t>(body.begin(), body.end()));
    std::unique_ptr<TGIS_LayerVector> l = c.make();
    l->Path = dir + "/" + c.files[0].first;
    l->UseConfig = false;
    l->FileSource = memory;
    l->Open();
    const std::string geoA = ShapeVerticesText(*l, c.a), valueA = ShapeValueText(*l, c.a, c.field), valueB = ShapeValueText(*l, c.b, c.field);
    ASSERT_NE(geoA, "<no shape>");
    l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("A2"));
    // One object: back from the source, or a raise that keeps the edit;
    // never lost.
    try {
      l->Revert(c.a);
      EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
      EXPECT_EQ(ShapeValueText(*l, c.a, c.field), valueA);
    } catch (const EGIS_Exception&) {
      EXPECT_EQ(ShapeValueText(*l, c.a, c.field), "A2");
    }
    l->SetField(l->GetShape(c.b), c.field, TGIS_Variant("B2"));
    l->RevertAll();
    EXPECT_EQ(ShapeVerticesText(*l, c.a), geoA);
    EXPECT_EQ(ShapeValueText(*l, c.b, c.field), valueB);
  }
}

// The .mid of a MIF pair rewritten since it was read (the .mif as it was):
// the pair no longer holds the values that were read, so a revert raises
// and keeps the edit rather than taking a value the layer never had.
TEST(LoadAllLayersRevert, AMidChangedOnDiskKeepsTheEdit) {
  const Case c = cases()[1];
  ASSERT_STREQ(c.name, "mif");
  std::unique_ptr<TGIS_LayerVector> l = openCase(c, folder() + "/mid_changed");
  const std::string mid = folder() + "/mid_changed/r.mid";
  l->SetField(l->GetShape(c.a), c.field, TGIS_Variant("A2"));
  const auto when = fs::last_write_time(mid);
  std::ofstream(mid, std::ios::binary | std::ios::trunc) << "\"Other\"\n\"Well\"\n";
  fs::last_write_time(mid, when + std::chrono::seconds(5));
  EXPECT_THROW(l->Revert(c.a), EGIS_Exception);
  EXPECT_EQ(ShapeValueText(*l, c.a, c.field), "A2");
  EXPECT_THROW(l->RevertAll(), EGIS_Exception);
  EXPECT_EQ(ShapeValueText(*l, c.a, c.field), "A2");
}

// Values that read like a field's empty value (a zero, an empty text, a
// false) come back with the reverted object: the value the file holds is
// not taken for one the layer answers by itself.
TEST(LoadAllLayersRevert, ZerosAndEmptyTextsComeBackAsValues) {
  const Case c{"mif",
               [] { return std::make_unique<TGIS_LayerMIF>(); },
               {{"z.mif",
                 "Version 300\nColumns 4\n  NAME Char(10)\n  N Integer\n  F Float\n  D Decimal(8,2)\nData\n\n"
                 "Point 1 2\nPoint 3 4\n"},
                {"z.mid", "\"\",0,0,0\n\"x\",0,-0,0.00\n"}},
               "NAME", 1, 2};
  const std::string dir = folder() + "/zeros";
  std::unique_ptr<TGIS_LayerVector> l = openCase(c, dir);
  for (int32_t uid : {1, 2}) {
    std::string before;
    for (const char* f : {"NAME", "N", "F", "D"}) before += ShapeValueText(*l, uid, f) + "|";
    SCOPED_TRACE(std::to_string(uid) + ": " + before);
    l->Delete(uid);
    l->Revert(uid);
    std::string after;
    for (const char* f : {"NAME", "N", "F", "D"}) after += ShapeValueText(*l, uid, f) + "|";
    EXPECT_EQ(after, before);
    l->SetField(l->GetShape(uid), "N", TGIS_Variant(int32_t(5)));
    l->Revert(uid);
    after.clear();
    for (const char* f : {"NAME", "N", "F", "D"}) after += ShapeValueText(*l, uid, f) + "|";
    EXPECT_EQ(after, before);
  }
}
