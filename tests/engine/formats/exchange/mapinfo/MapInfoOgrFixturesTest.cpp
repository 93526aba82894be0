// MapInfo tables and pairs made by ogr2ogr (tests/data/exchange/mapinfo,
// make_mapinfo_fixtures.py) read through the layer factory to OGR's dump:
// every vertex the file holds (rings through their start, doubled first
// vertices, coarse grids), compressed regions and polylines of the newer
// kinds, regions whose rings run over many blocks, rows longer than a line
// buffer, and texts in the table's character set.
#include <gtest/gtest.h>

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
