// The TAB layer: OGR-made native tables opened through the layer factory
// read to OGR's dump (coordinates within half a stored unit, as OGR rounds
// what it reads); deleted rows are passed; edits are refused instead of
// being kept in memory and lost on save.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "ExchangeDump.h"
#include "ExchangeTestSupport.h"
#include "engine/formats/exchange/GisLayerTAB.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kStyleFields = {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"};

}  // namespace

TEST(LayerTAB, OgrTablesReadThroughTheFactoryLikeOgr) {
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/tab_" + name;
    auto layer = exchange_dump::OpenLayer(base + ".tab");
    ASSERT_NE(dynamic_cast<TGIS_LayerTAB*>(layer.get()), nullptr);
    TGIS_FileTAB_MAP map(base + ".map");
    map.ReadHeader();
    ExpectSameDump(exchange_dump::Layer(*layer, kStyleFields),
                   WithoutNullShapes(ReadText(base + ".ogr.json")), 0.5 / map.XScale + 1e-9);
  }
}

TEST(LayerTAB, DeletedRowsArePassedAndUidsAreRowIds) {
  // tab_lines: row 3 has no object (.id entry 0).
  auto layer = exchange_dump::OpenLayer(DataDir() + "/tab_lines.tab");
  std::vector<int32_t> uids;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
    uids.push_back(layer->Shape()->getUid());
  EXPECT_EQ(uids, (std::vector<int32_t>{1, 2, 4, 5}));
  EXPECT_EQ(layer->GetLastUid(), 5);
  EXPECT_EQ(layer->GetShape(3), nullptr);
  ASSERT_NE(layer->GetShape(4), nullptr);
  EXPECT_EQ(layer->GetShape(4)->getShapeType(), gisShapeTypeArc);
  EXPECT_EQ(layer->GetField(4, "NAME").AsString(), "inner  spaces kept");
}

TEST(LayerTAB, EditsAreRefusedInsteadOfLost) {
  auto layer = exchange_dump::OpenLayer(DataDir() + "/tab_polygons.tab");
  // Nothing to save: no error, no file touched.
  EXPECT_NO_THROW(layer->SaveData());
  TGIS_Shape* s = layer->GetShape(1);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(ErrorOf([&] { s->MakeEditable(); }).find("0060"), std::string::npos);
  // A changed value cannot reach the files: the save says so.
  layer->SetField(layer->GetShape(2), "NAME", TGIS_Variant(std::string("x")));
  EXPECT_NE(ErrorOf([&] { layer->SaveData(); }).find("0060"), std::string::npos);
  layer->RevertAll();
  EXPECT_NO_THROW(layer->SaveData());
  layer->AddField("EXTRA", gisFieldTypeString, 5, 0);
  EXPECT_NE(ErrorOf([&] { layer->SaveData(); }).find("0060"), std::string::npos);
}
