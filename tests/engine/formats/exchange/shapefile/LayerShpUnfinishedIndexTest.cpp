// An index file left unfinished beside a layer (empty, a header only, cut
// inside its root page, or not an index at all) fails every opening: the
// layer removes it once and builds the index again. A file that might be a
// valid index is never removed: the layer runs without it and the file
// stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/vector/GisRTree.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// A point shapefile of three points, uid k at (10k, 10k), and its committed
// index's bytes; no index file is left beside it.
std::vector<uint8_t> WriteLayer(const std::string& base) {
  for (const char* ext : {".shp", ".shx", ".dbf", ".shp.rtree"}) fs::remove(base + ext);
  TGIS_LayerVector mem;
  mem.AddField("N", gisFieldTypeNumber, 6, 0);
  for (int k = 1; k <= 3; ++k) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({10.0 * k, 10.0 * k});
    mem.SetField(s, "N", TGIS_Variant(int32_t(k)));
  }
  TGIS_LayerSHP target;
  target.Path = base + ".shp";
  target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
  }
  std::vector<uint8_t> index = ReadBytes(base + ".shp.rtree");
  fs::remove(base + ".shp.rtree");
  return index;
}

std::set<int32_t> FoundAround(TGIS_LayerVector& layer, const TGIS_Point& p) {
  std::set<int32_t> found;
  for (TGIS_Shape* s = layer.FindFirst({p.X - 1, p.Y - 1, p.X + 1, p.Y + 1}); s; s = layer.FindNext())
    found.insert(s->getUid());
  return found;
}

}  // namespace

TEST(LayerSHPIndex, UnfinishedIndexFileIsBuiltAgain) {
  const std::string base = TempDir() + "/unfinished";
  const std::vector<uint8_t> good = WriteLayer(base);
  ASSERT_GE(good.size(), 1024u);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 512)},
      {"cut inside the root", std::vector<uint8_t>(good.begin(), good.begin() + 700)},
      {"not an index", std::vector<uint8_t>(1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = base + ".shp.rtree";
    WriteBytes(index, c.bytes);
    {
      auto layer = exchange_dump::OpenLayer(base + ".shp");
      layer->setUseRTree(true);
      ASSERT_TRUE(layer->getUseRTree());
      EXPECT_EQ(layer->getRTree()->getEntryCount(), 3);
      EXPECT_EQ(FoundAround(*layer, {20, 20}), std::set<int32_t>{2});
      EXPECT_TRUE(layer->getIndexSearch());
    }
    // Built and committed: the next opening takes it as it is.
    EXPECT_GE(fs::file_size(index), 1024u);
    TGIS_RTree reopened(index);
    EXPECT_EQ(reopened.getEntryCount(), 3);
  }
}

// A file with the index's magic and room for its header and root, but a
// length the index never has: it might be an index written by another
// program, so it is kept as it is and the layer runs without an index.
TEST(LayerSHPIndex, IndexFileThatMightBeValidIsKept) {
  const std::string base = TempDir() + "/kept";
  std::vector<uint8_t> odd = WriteLayer(base);
  odd.resize(odd.size() + 100, 0);
  const std::string index = base + ".shp.rtree";
  WriteBytes(index, odd);
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
    EXPECT_FALSE(layer->getUseRTree());
    EXPECT_EQ(FoundAround(*layer, {20, 20}), std::set<int32_t>{2});
  }
  EXPECT_EQ(ReadBytes(index), odd);
}
