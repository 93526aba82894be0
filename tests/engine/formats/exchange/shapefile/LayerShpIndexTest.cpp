// The shapefile layer's spatial index and searches: an index older than
// the shapefile is built again, a build interrupted through the viewer's
// busy protocol is never taken for a complete one, a save that renumbers
// the records renews the index; the viewer locates shapefile features; a
// search with a relation shape taken from the layer's own cursor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "engine/vector/GisRTree.h"
#include "engine/viewer/GisViewer.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// A point shapefile at base + ".shp" with field N = position + 1, and no
// index file beside it.
void WritePoints(const std::string& base, const std::vector<TGIS_Point>& points) {
  TGIS_LayerVector mem;
  mem.AddField("N", gisFieldTypeNumber, 6, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint(points[i]);
    mem.SetField(s, "N", TGIS_Variant(int32_t(i + 1)));
  }
  for (const char* ext : {".shp", ".shx", ".dbf", ".shp.rtree"}) fs::remove(base + ext);
  TGIS_LayerSHP target;
  target.Path = base + ".shp";
  target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

// The uids a small window around p finds; the search must go through the
// index.
std::set<int32_t> FoundAround(TGIS_LayerVector& layer, const TGIS_Point& p, double r = 1) {
  std::set<int32_t> found;
  for (TGIS_Shape* s = layer.FindFirst({p.X - r, p.Y - r, p.X + r, p.Y + r}); s; s = layer.FindNext())
    found.insert(s->getUid());
  EXPECT_TRUE(layer.getIndexSearch());
  return found;
}

std::vector<TGIS_Point> Grid(int n) {
  std::vector<TGIS_Point> points;
  for (int k = 0; k < n; ++k) points.push_back({50.0 * (k % 20), 50.0 * (k / 20) + 7 * (k % 3)});
  return points;
}

void MakeNewer(const std::string& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(5));
}

}  // namespace

TEST(LayerSHPIndex, IndexOlderThanTheShapefileIsBuiltAgain) {
  const std::string base = TempDir() + "/stale";
  std::vector<TGIS_Point> points = {{0, 900}};
  for (int k = 1; k < 10; ++k) points.push_back({100.0 * k, 0});
  WritePoints(base, points);
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
    ASSERT_TRUE(fs::exists(base + ".shp.rtree"));
  }
  {
    // A mark only this index holds: an entry far from every point.
    TGIS_RTree tree(base + ".shp.rtree");
    ASSERT_EQ(tree.getEntryCount(), 10);
    tree.Insert({5000, 5000, 5000, 5000}, 99);
    tree.Commit(true);
  }
  {
    // Newer than the shapefile: the index is taken as it is, mark and all.
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    ASSERT_TRUE(layer->getUseRTree());
    EXPECT_EQ(layer->getRTree()->getEntryCount(), 11);
  }

  // The shapefile is replaced by one in which uid 1 moved to (500, 500).
  points[0] = {500, 500};
  WritePoints(base + "_new", points);
  for (const char* ext : {".shp", ".shx", ".dbf"})
    fs::copy_file(base + "_new" + ext, base + ext, fs::copy_options::overwrite_existing);
  MakeNewer(base + ".shp");

  auto layer = exchange_dump::OpenLayer(base + ".shp");
  ASSERT_TRUE(layer->getUseRTree());
  EXPECT_EQ(layer->getRTree()->getEntryCount(), 10);
  EXPECT_EQ(FoundAround(*layer, {500, 500}, 5), std::set<int32_t>{1});
  EXPECT_TRUE(FoundAround(*layer, {0, 900}, 5).empty());
  layer->MoveFirst({495, 495, 505, 505});
  ASSERT_FALSE(layer->Eof());
  EXPECT_EQ(layer->Shape()->getUid(), 1);
}

TEST(LayerSHPIndex, StaleIndexHeldByAnotherWriterIsNotUsed) {
  const std::string base = TempDir() + "/stale_locked";
  std::vector<TGIS_Point> points = Grid(30);
  WritePoints(base, points);
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
  }
  points[0] = {2000, 2000};
  WritePoints(base + "_new", points);
  for (const char* ext : {".shp", ".shx", ".dbf"})
    fs::copy_file(base + "_new" + ext, base + ext, fs::copy_options::overwrite_existing);
  MakeNewer(base + ".shp");
  // Another writer holds the index: this layer may only read it, so it
  // cannot bring it up to date and searches without it.
  TGIS_RTree holder(base + ".shp.rtree");
  ASSERT_FALSE(holder.getReadOnly());
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  EXPECT_FALSE(layer->getUseRTree());
  TGIS_Shape* s = layer->FindFirst({1990, 1990, 2010, 2010});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getUid(), 1);
}

TEST(LayerSHPIndex, EmptyIndexHeldByAnotherWriterIsNotUsed) {
  // The index beside the file is empty and another writer holds it: the
  // build finds it read-only at its first shape, lets it go, and the layer
  // searches without it.
  const std::string base = TempDir() + "/empty_locked";
  WritePoints(base, Grid(30));
  TGIS_RTree holder(base + ".shp.rtree");
  ASSERT_TRUE(holder.IsEmpty());
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->getUseRTree());
  TGIS_Shape* s = layer->FindFirst({-1, -1, 1, 1});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getUid(), 1);
}

TEST(LayerSHPIndex, InterruptedBuildIsNeverTakenForAComplete) {
  const std::string base = TempDir() + "/interrupted";
  const std::vector<TGIS_Point> points = Grid(250);
  WritePoints(base, points);
  {
    TGIS_Viewer viewer;
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    TGIS_LayerVector* l = layer.release();
    viewer.Add(l);
    std::vector<std::string> texts;
    std::vector<int32_t> positions;
    viewer.OnBusy = [&](TObject*, int32_t pos, int32_t, bool& abort) {
      texts.push_back(viewer.getBusyText());
      positions.push_back(pos);
      if (pos > 100) abort = true;
    };
    l->setUseRTree(true);
    EXPECT_FALSE(l->getUseRTree());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Building RTree \"" + l->Name + "\"");
    // Asked after shapes 1 and 101; the abort stops the build there.
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 101, -1}));
    EXPECT_FALSE(viewer.getIsBusy());
  }
  // The file left behind is an unfinished index: the next open builds it
  // whole.
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  ASSERT_TRUE(layer->getUseRTree());
  EXPECT_EQ(layer->getRTree()->getEntryCount(), 250);
  for (size_t k = 0; k < points.size(); k += 7)
    EXPECT_EQ(FoundAround(*layer, points[k]), std::set<int32_t>{int32_t(k + 1)}) << k;
}

TEST(LayerSHPIndex, SaveRenumbersAndRenewsTheIndex) {
  const std::string base = TempDir() + "/renumbered";
  const std::vector<TGIS_Point> points = Grid(20);
  WritePoints(base, points);
  // Record k + 1 of the saved file holds the point of old record k + 1 for
  // k < 2 and of old record k + 2 after the deleted third one.
  auto expected = [&](int32_t uid) { return points[size_t(uid < 3 ? uid - 1 : uid)]; };
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
    layer->Delete(3);
    EXPECT_TRUE(FoundAround(*layer, points[2]).empty());
    layer->SaveData();
    ASSERT_TRUE(layer->getUseRTree());
    for (int32_t uid = 1; uid <= 19; ++uid)
      EXPECT_EQ(FoundAround(*layer, expected(uid)), std::set<int32_t>{uid}) << uid;
  }
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  ASSERT_TRUE(layer->getUseRTree());
  for (int32_t uid = 1; uid <= 19; ++uid) {
    EXPECT_EQ(FoundAround(*layer, expected(uid)), std::set<int32_t>{uid}) << uid;
    EXPECT_EQ(layer->GetField(uid, "N").AsInteger(), uid < 3 ? uid : uid + 1);
  }
}

TEST(LayerSHPIndex, ExportOverAnIndexedShapefileDropsItsIndex) {
  const std::string base = TempDir() + "/overwritten";
  WritePoints(base, Grid(20));
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->setUseRTree(true);
  }
  ASSERT_TRUE(fs::exists(base + ".shp.rtree"));
  // Another content written at the same path by an export.
  std::vector<TGIS_Point> moved = Grid(20);
  for (TGIS_Point& p : moved) p.Y += 1000;
  for (const char* ext : {".shp", ".shx", ".dbf"}) fs::remove(base + ext);
  TGIS_LayerVector mem;
  for (const TGIS_Point& p : moved) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint(p);
  }
  TGIS_LayerSHP target;
  target.Path = base + ".shp";
  target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_FALSE(fs::exists(base + ".shp.rtree"));
  target.setUseRTree(true);
  EXPECT_EQ(FoundAround(target, moved[4]), std::set<int32_t>{5});
}

TEST(LayerSHPIndex, ViewerLocatesShapefileFeatures) {
  // points.shp: uid 1 at (1, 2), 2 at (-179.5, -89.25), 4 at (1000000.125,
  // -0.5), 5 at (0, 0); polygons.shp read by the same call.
  TGIS_Viewer viewer;
  viewer.Add(exchange_dump::OpenLayer(DataDir() + "/points.shp").release());
  struct Case {
    TGIS_Point at;
    double precision;
    int32_t uid;  // -1: nothing
  } cases[] = {
      {{1, 2.05}, 0.1, 1},       {{0.02, -0.01}, 0.1, 5},   {{-179.4, -89.2}, 0.5, 2},
      {{1000000, -0.5}, 0.5, 4}, {{0.6, 1.0}, 0.5, -1},     {{500, 500}, 10, -1},
  };
  for (const Case& c : cases) {
    TGIS_ShapeAbstract* found = viewer.Locate(c.at, c.precision, false);
    auto* s = dynamic_cast<TGIS_Shape*>(found);
    EXPECT_EQ(found != nullptr, s != nullptr);
    EXPECT_EQ(s ? s->getUid() : -1, c.uid) << c.at.X << " " << c.at.Y;
  }
}

TEST(LayerSHPIndex, RelationShapeFromTheLayersOwnCursor) {
  // A 6 x 6 grid of unit squares; the relation shape is the layer's
  // current shape, which the cursor reuses for every record it reads.
  const std::string base = TempDir() + "/grid";
  {
    TGIS_LayerVector mem;
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) {
        TGIS_Shape* s = mem.CreateShape(gisShapeTypePolygon);
        s->AddPart();
        for (const TGIS_Point& p : {TGIS_Point{double(i), double(j)}, TGIS_Point{double(i), j + 1.0},
                                    TGIS_Point{i + 1.0, j + 1.0}, TGIS_Point{i + 1.0, double(j)}})
          s->AddPoint(p);
      }
    for (const char* ext : {".shp", ".shx", ".dbf"}) fs::remove(base + ext);
    TGIS_LayerSHP target;
    target.Path = base + ".shp";
    target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  struct Case {
    const char* pattern;
    std::set<int32_t> uids;
  } cases[] = {
      {"T********", {15}},  // interiors meet: itself only
      {"T*****FF*", {15}},  // contains
      {"FF*FF****", {}},  // disjoint: all but the square (2, 2) and its neighbours
  };
  for (int32_t uid = 1; uid <= 36; ++uid) {
    const int i = (uid - 1) % 6, j = (uid - 1) / 6;
    if (std::abs(i - 2) > 1 || std::abs(j - 2) > 1) cases[2].uids.insert(uid);
  }
  for (const Case& c : cases) {
    TGIS_Shape* relation = layer->GetShape(15);
    ASSERT_NE(relation, nullptr);
    std::set<int32_t> found;
    for (layer->MoveFirst(GisWholeWorld(), "", relation, c.pattern, true); !layer->Eof();
         layer->MoveNext())
      found.insert(layer->Shape()->getUid());
    EXPECT_EQ(found, c.uids) << c.pattern;
  }
}
