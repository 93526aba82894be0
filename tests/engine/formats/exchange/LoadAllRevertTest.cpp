// The exchange layers that read their whole file into the store (DLG, E00,
// GDF, SDTS, TIGER, VPF) hold the file's objects only there: reverting one
// object reads it from the file again, an added object goes, a file changed
// since it was read refuses the revert and keeps the edit, and reverting
// all reads the whole file again instead of leaving the layer empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ExchangeTestSupport.h"
#include "support/ShapeText.h"
#include "engine/formats/exchange/dlg/GisLayerDLG.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"
#include "engine/formats/exchange/gdf/GisLayerGDF.h"
#include "engine/formats/exchange/sdts/GisLayerSDTS.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"
#include "engine/formats/exchange/vpf/GisLayerVPF.h"

namespace fs = std::filesystem;
using namespace exchange_test;

namespace {

using test_support::ShapeValueText;
using test_support::ShapeVerticesText;

struct Case {
  const char* name;
  std::function<std::unique_ptr<TGIS_LayerVector>()> make;
  const char* folder;  // under the exchange data, copied whole
  const char* file;    // the layer's path in it
  const char* field;   // a value the first object has (values set are numbers, which text fields take too)
};

std::vector<Case> cases() {
  return {
      {"dlg", [] { return std::make_unique<TGIS_LayerDLG>(); }, "dlg", "roads.opt", "DLG_DESC"},
      {"e00", [] { return std::make_unique<TGIS_LayerE00>(); }, "e00", "cover.e00", "LABEL"},
      {"e00 arcs",
       [] {
         auto l = std::make_unique<TGIS_LayerE00>();
         l->FeatureClass = gisShapeTypeArc;
         return l;
       },
       "e00", "cover.e00", "<any>"},
      {"gdf", [] { return std::make_unique<TGIS_LayerGDF>(); }, "gdf", "roads.gdf", "NM"},
      {"sdts", [] { return std::make_unique<TGIS_LayerSDTS_TVP>(); }, "sdts", "TVECCATD.DDF", "NAME"},
      {"tiger", [] { return std::make_unique<TGIS_LayerTiger>(); }, "tiger", "TGR99001.RT1", "FENAME"},
      {"vpf", [] { return std::make_unique<TGIS_LayerVPF>(); }, "vpf", "roadl.lft", "name"},
  };
}

// The case's fixture in a folder of its own, opened.
std::unique_ptr<TGIS_LayerVector> openCase(const Case& c, const std::string& what) {
  const std::string dir = TempDir() + "/load_all_revert/" + what + "_" + c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(DataDir() + "/" + c.folder, dir, fs::copy_options::recursive);
  std::unique_ptr<TGIS_LayerVector> l = c.make();
  l->Path = dir + "/" + c.file;
  l->UseConfig = false;
  l->Open();
  return l;
}

// The case's field, or the first field for "<any>".
std::string fieldOf(const Case& c, TGIS_LayerVector& l) {
  if (std::string(c.field) != "<any>") return c.field;
  return l.getFields().empty() ? std::string() : l.getFields().front().Name;
}

int32_t countShapes(TGIS_LayerVector& l) {
  int32_t n = 0;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
  return n;
}

}  // namespace

// An edited object comes back as the file has it, a deleted one too, an
// added one goes; the edit of another object stays.
TEST(ExchangeLoadAllRevert, OneObjectComesBackFromTheFile) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, "one");
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    ASSERT_GT(a, 0);
    const std::string field = fieldOf(c, *l);
    const std::string geoA = ShapeVerticesText(*l, a), valueA = ShapeValueText(*l, a, field);
    ASSERT_NE(valueA, "<none>");
    ASSERT_NE(valueA, "<no field>");

    TGIS_Shape* edited = l->GetShape(a)->MakeEditable();
    edited->Reset();
    edited->AddPart();
    edited->AddPoint({50, 60});
    edited->AddPoint({70, 80});
    l->SetField(l->GetShape(a), field, TGIS_Variant("901"));
    l->SetField(l->GetShape(b), field, TGIS_Variant("902"));
    TGIS_Shape* added = l->CreateShape(l->GetShape(a)->getShapeType());
    added->AddPart();
    added->AddPoint({90, 95});
    const int32_t newUid = added->getUid();
    ASSERT_NE(ShapeVerticesText(*l, a), geoA);

    l->Revert(a);
    EXPECT_EQ(ShapeVerticesText(*l, a), geoA);
    EXPECT_EQ(ShapeValueText(*l, a, field), valueA);
    EXPECT_EQ(ShapeValueText(*l, b, field), "902");
    l->Revert(newUid);
    EXPECT_EQ(ShapeVerticesText(*l, newUid), "<no shape>");

    l->Delete(a);
    EXPECT_EQ(ShapeVerticesText(*l, a), "<no shape>");
    l->Revert(a);
    EXPECT_EQ(ShapeVerticesText(*l, a), geoA);
    EXPECT_EQ(ShapeValueText(*l, a, field), valueA);
  }
}

// A file changed since it was read cannot say what an object was: the
// revert raises and the edit stays.
TEST(ExchangeLoadAllRevert, AFileChangedOnDiskKeepsTheEdit) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, "changed");
    const int32_t a = test_support::TwoObjectsWithGeometry(*l).first;
    const std::string field = fieldOf(c, *l);
    l->SetField(l->GetShape(a), field, TGIS_Variant("903"));
    fs::last_write_time(l->Path, fs::last_write_time(l->Path) + std::chrono::seconds(5));
    EXPECT_THROW(l->Revert(a), EGIS_Exception);
    EXPECT_EQ(ShapeValueText(*l, a, field), "903");
  }
}

// Reverting all edits reads the file again: the objects come back, the
// layer is not left empty and holds no edit.
TEST(ExchangeLoadAllRevert, RevertAllReadsTheFileAgain) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TGIS_LayerVector> l = openCase(c, "all");
    const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
    const std::string field = fieldOf(c, *l);
    const int32_t count = countShapes(*l);
    const std::string geoA = ShapeVerticesText(*l, a), valueB = ShapeValueText(*l, b, field);
    l->Delete(a);
    l->SetField(l->GetShape(b), field, TGIS_Variant("902"));
    l->RevertAll();
    EXPECT_FALSE(l->IsModified);
    EXPECT_EQ(countShapes(*l), count);
    EXPECT_EQ(ShapeVerticesText(*l, a), geoA);
    EXPECT_EQ(ShapeValueText(*l, b, field), valueB);
  }
}

// The graph layer is written: after a revert of one deleted object a save
// keeps the object as the file had it, with the other edits.
TEST(ExchangeLoadAllRevert, DlgSaveKeepsTheRevertedObject) {
  const Case c = cases().front();
  std::unique_ptr<TGIS_LayerVector> l = openCase(c, "save");
  const auto [a, b] = test_support::TwoObjectsWithGeometry(*l);
  const int32_t count = countShapes(*l);
  const std::string geoA = ShapeVerticesText(*l, a);
  l->Delete(a);
  TGIS_Shape* moved = l->GetShape(b)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  moved->AddPoint({7, 8});
  const std::string geoB = ShapeVerticesText(*l, b);
  l->Revert(a);
  l->SaveData();
  std::unique_ptr<TGIS_LayerVector> r = c.make();
  r->Path = l->Path;
  r->UseConfig = false;
  r->Open();
  EXPECT_EQ(countShapes(*r), count);
  std::string all;
  for (r->MoveFirst(GisWholeWorld(), "", true); !r->Eof(); r->MoveNext())
    all += ShapeVerticesText(*r, r->Shape()->getUid()) + "|";
  EXPECT_NE(all.find(geoA + "|"), std::string::npos) << all;
  EXPECT_NE(all.find(geoB + "|"), std::string::npos) << all;
}
