// In-memory rasters: rows of the in-memory image and grid, and grid
// extraction with its resampling around no-data cells.
#include <gtest/gtest.h>

#include <cstring>

#include "RasterSupport.h"

using namespace raster_test;

TEST(PixelMemory, ImageRowsStopAtTheRowEnd) {
  // A row holds width x 3 bytes; a copy of width x 4 - offset bytes would
  // read past it.
  MemImage im(10, 2, [](int x, int) { return uint32_t(x) * 0x010101u; });
  im.Open();
  std::vector<uint8_t> buf(64, 0xEE);
  EXPECT_EQ(im.getLine(buf.data(), 1, 24, 40), 6);  // pixels 8 and 9 only
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(buf[5], 9);
  EXPECT_EQ(buf[6], 0xEE);  // nothing written past the row
  EXPECT_EQ(im.getLine(buf.data(), 1, 30, 3), 0);
  EXPECT_EQ(im.getLine(buf.data(), 2, 0, 3), 0);  // no such row
  EXPECT_EQ(im.getLine(buf.data(), 0, 0, 30), 30);
}

TEST(PixelMemory, GridRowsColourCellsAndMarkNoData) {
  BitmapViewer b(4, 4);
  auto* gp = new MemGrid(4, 1, GisExtent(0, 0, 4, 1),
                         [](int x, int) { return x == 2 ? 32768.0f : 10.0f * x; });
  b.v->Add(gp);
  MemGrid& g = *gp;
  g.getPixelParams()->getPixel()->getAltitudeMapZones().Add("0,100,$0000FF");
  g.setupParams();
  g.TransparencyActive = false;
  uint8_t buf[12];
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(g.getLine(buf, 0, 3, 9), 9);  // cells 1..3
  EXPECT_EQ(buf[2], 0xFF);                // red, bytes B G R
  EXPECT_EQ(buf[3] | buf[4] | buf[5], 0);  // no-data colour
  EXPECT_TRUE(g.TransparencyActive);
  EXPECT_EQ(g.getLine(buf, 1, 0, 12), 0);
}

TEST(PixelMemory, GridExtractionSkipsNoDataNeighbours) {
  // A 100 m cell beside a void: halfway between them the value is 100, not
  // 50 (the void's weight is left out and the others renormalised).
  MemGrid g(2, 1, GisExtent(0, 0, 2, 1), [](int x, int) { return x ? 32768.0f : 100.0f; });
  g.Open();
  g.MinZ = 0;
  TGIS_GridArray grid(1, TGIS_SingleArray(1, -1.0f));
  ASSERT_TRUE(g.GetGrid(GisExtent(0.5, 0, 1.5, 1), grid));
  EXPECT_FLOAT_EQ(grid[0][0], 100.0f);
  // Both neighbours void: no-data, stored as 32768.
  MemGrid v(2, 1, GisExtent(0, 0, 2, 1), [](int, int) { return 32768.0f; });
  v.Open();
  ASSERT_TRUE(v.GetGrid(GisExtent(0.5, 0, 1.5, 1), grid));
  EXPECT_FLOAT_EQ(grid[0][0], 32768.0f);
}

TEST(PixelMemory, GridExtractionResamples) {
  MemGrid g(4, 2, GisExtent(0, 0, 4, 2), [](int x, int y) { return float(10 * x + 100 * y); });
  g.Open();
  // Same size: a copy.
  TGIS_GridArray same(2, TGIS_SingleArray(4, 0));
  ASSERT_TRUE(g.GetGrid(GisExtent(0, 0, 4, 2), same));
  EXPECT_FLOAT_EQ(same[0][3], 30);
  EXPECT_FLOAT_EQ(same[1][1], 110);
  // Wider than the layer: cells outside keep what the caller put there.
  TGIS_GridArray wide(1, TGIS_SingleArray(8, -7.0f));
  ASSERT_TRUE(g.GetGrid(GisExtent(-4, 1, 4, 2), wide));
  EXPECT_FLOAT_EQ(wide[0][0], -7.0f);
  EXPECT_FLOAT_EQ(wide[0][4], 0.0f);
  // Missing the layer.
  EXPECT_FALSE(g.GetGrid(GisExtent(10, 10, 12, 12), wide));
}

TEST(PixelMemory, ByteOrderServices) {
  EXPECT_EQ(TGIS_LayerPixel::SwapLongInt(0x11223344u), 0x44332211u);
  EXPECT_EQ(TGIS_LayerPixel::SwapShort2LongInt(0x11223344u), 0x22114433u);
}
