// Public MapInfo samples (../shared/geodata/mitab, see its SOURCES.txt)
// read through the layer factory to OGR's dump, feature by feature.
// Coordinates agree within half a stored unit (OGR rounds them to the
// table's precision). Text objects are compared by kind only: OGR places a
// text at an anchor of its own making, the layer at the text's point.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"

using namespace exchange_test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(MapInfoSamples, PublicSamplesReadLikeOgr) {
  const std::string dir = std::string(CC_SHARED_DIR) + "/geodata/mitab";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no ../shared/geodata/mitab";
  if (!HaveOgr()) GTEST_SKIP() << "no python3-gdal for OGR's dump";
  for (const char* name : {"Up.tab", "PacoursIKA2.TAB", "EXTRACT_POLYGON.mif"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    const bool tab = GisSameText(ExtractFileExt(path), ".tab");
    double tolerance = 1e-9;
    std::vector<std::string> skip = {"MIF_LINE", "MIF_SYMBOL", "MIF_LABEL"};
    if (tab) {
      TGIS_FileTAB_MAP map(GetPathNoExt(path) + (std::string(name) == "Up.tab" ? ".map" : ".MAP"));
      map.ReadHeader();
      tolerance += 0.5 / std::min(map.XScale, map.YScale);
      skip = {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"};
    }
    auto layer = exchange_dump::OpenLayer(path);
    const std::vector<std::string> ours = Lines(exchange_dump::Layer(*layer, skip, !tab));
    const std::vector<std::string> theirs = Lines(WithoutNullShapes(OgrDump(path)));
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 2u);
    int32_t uid = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      ++uid;
      const size_t i = size_t(uid);  // line 0 is the header
      ASSERT_LT(i, ours.size());
      const bool text = tab && !layer->GetFieldEx(layer->Shape(), "TAB_LABEL").IsEmptyOrNull();
      if (text) {
        EXPECT_EQ(ours[i].rfind("{\"geometry\": \"POINT (", 0), 0u) << ours[i];
        EXPECT_EQ(theirs[i].rfind("{\"geometry\": \"POINT (", 0), 0u) << theirs[i];
        continue;
      }
      ExpectSameDump(ours[i], theirs[i], tolerance);
    }
    EXPECT_EQ(ours[0], theirs[0]);
  }
}
