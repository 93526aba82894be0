// The viewer's grid of values: every pixel layer, active or not, in list
// order, fills the cells it covers; layers of other kinds give none.
#include <gtest/gtest.h>

#include "RasterSupport.h"

using namespace raster_test;

TEST(ViewerGrid, PixelLayersFillTheCellsTheyCoverInListOrder) {
  BitmapViewer b(8, 2);
  auto* left = new MemGrid(2, 1, GisExtent(0, 0, 2, 1), [](int x, int) { return 10.0f + x; });
  auto* right = new MemGrid(2, 1, GisExtent(2, 0, 4, 1), [](int x, int) { return 20.0f + x; });
  auto* over = new MemGrid(1, 1, GisExtent(3, 0, 4, 1), [](int, int) { return 99.0f; });
  left->Name = "left";
  right->Name = "right";
  over->Name = "over";
  b.v->Add(left);
  b.v->Add(right);
  b.v->Add(over);
  right->Active = false;  // inactive layers give their values too
  TGIS_GridArray grid(1, TGIS_SingleArray(4, -1.0f));
  ASSERT_TRUE(b.v->GetGrid(GisExtent(0, 0, 4, 1), grid));
  EXPECT_EQ(grid[0], (TGIS_SingleArray{10, 11, 20, 99})) << "the later layer wins";

  // Nothing covered: false, and the grid keeps what the caller put there.
  TGIS_GridArray outside(1, TGIS_SingleArray(2, -1.0f));
  EXPECT_FALSE(b.v->GetGrid(GisExtent(10, 10, 12, 11), outside));
  EXPECT_EQ(outside[0], (TGIS_SingleArray{-1, -1}));

  // A viewer without layers.
  BitmapViewer empty(4, 4);
  EXPECT_FALSE(empty.v->GetGrid(GisExtent(0, 0, 4, 1), grid));
}
