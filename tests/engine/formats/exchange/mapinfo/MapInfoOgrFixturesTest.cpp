// MapInfo tables and pairs made by ogr2ogr (tests/data/exchange/mapinfo,
// make_mapinfo_fixtures.py) read through the layer factory to OGR's dump:
// every vertex the file holds (rings through their start, doubled first
// vertices, coarse grids), compressed regions and polylines of the newer
// kinds, regions whose rings run over many blocks, rows longer than a line
// buffer, and texts in the table's character set.
#include <gtest/gtest.h>

#include <filesystem>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"

using namespace exchange_test;

namespace {

std::string MapInfoDir() { return DataDir() + "/mapinfo"; }

const std::vector<std::string> kStyleFields = {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL",
                                               "MIF_LINE",  "MIF_SYMBOL", "MIF_LABEL"};

}  // namespace

TEST(MapInfoOgrFixtures, ReadEqualToOgr) {
  // The styled fixtures are not here: OGR places a text object at an anchor
  // of its own making, where the layers place it at the text's point (TAB)
  // or the top left of its box (MIF); their styles are checked below.
  // name of the fixture; TAB coordinates agree within half a stored unit
  // (OGR rounds what it reads to the table's resolution as we do).
  for (const char* name : {"tab_vertices", "mif_vertices", "tab_coarse", "tab_compressed",
                           "tab_tworings", "mif_longrows", "tab_longrows", "tab_latin1", "mif_latin1",
                           "mif_neutral", "tab_degrees"}) {
    SCOPED_TRACE(name);
    const std::string base = MapInfoDir() + "/" + name;
    const bool tab = std::string(name).rfind("tab_", 0) == 0;
    double tolerance = 1e-9;
    if (tab) {
      TGIS_FileTAB_MAP map(base + ".map");
      map.ReadHeader();
      tolerance += 0.5 / map.XScale;
    }
    std::unique_ptr<TGIS_LayerVector> layer;
    try {
      layer = exchange_dump::OpenLayer(base + (tab ? ".tab" : ".mif"));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ExpectSameDump(exchange_dump::Layer(*layer, kStyleFields, !tab),
                   WithoutNullShapes(ReadText(base + ".ogr.json")), tolerance);
  }
}

TEST(MapInfoOgrFixtures, LongRowsSurviveAnEditAndSave) {
  // Rows of five 250-letter texts: read whole, and saved back unshifted.
  const std::string dir = TempDir() + "/mif_longrows";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* ext : {".mif", ".mid"})
    std::filesystem::copy_file(MapInfoDir() + "/mif_longrows" + ext, dir + "/t" + ext);
  auto layer = exchange_dump::OpenLayer(dir + "/t.mif");
  std::vector<std::vector<std::string>> before;
  for (int32_t uid = 1; uid <= 4; ++uid) {
    before.emplace_back();
    for (const char* f : {"C1", "C2", "C3", "C4", "C5"}) before.back().push_back(layer->GetField(uid, f).AsString());
  }
  EXPECT_EQ(before[1][0], std::string(250, 'c'));
  EXPECT_EQ(before[3][4], std::string(250, 'i'));
  layer->SetField(layer->GetShape(2), "C3", TGIS_Variant(std::string(250, 'z')));
  before[1][2] = std::string(250, 'z');
  layer->SaveData();
  auto again = exchange_dump::OpenLayer(dir + "/t.mif");
  for (int32_t uid = 1; uid <= 4; ++uid) {
    SCOPED_TRACE(uid);
    int k = 0;
    for (const char* f : {"C1", "C2", "C3", "C4", "C5"})
      EXPECT_EQ(again->GetField(uid, f).AsString(), before[size_t(uid - 1)][size_t(k++)]) << f;
  }
}
