// The value range an elevation grid takes when it opens: 900 rows sampled
// evenly down the grid (half a step in), on the committed grids made by
// gdal_translate (tests/data/tiffrange/make_grids.sh): strips and tiles,
// no predictor, predictor 2 and 3, Int16, UInt16 and Float32, both byte
// orders, no-data cells, not-a-number cells and an extreme float cell that
// becomes the no-data value. Each range equals the one the layer gave when
// the fixtures were made, and the range worked out here from libtiff's
// decoding of the same rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "TiffTestSupport.h"
#include "engine/raster/GisLayerTIFF.h"

namespace {

std::string dataDir() { return std::string(CC_TEST_DATA) + "/tiffrange"; }

struct Range {
  float minZ, maxZ, noData;
};

// The sampled rows of libtiff's decoding, with the layer's rules: cells at
// the no-data value (the stated one, and the one of the moment) are left
// out, not-a-number cells read as the no-data value of the moment, and
// (beyond 16-bit grids) a cell at or beyond +-3.4e38 becomes the no-data
// value from there on.
Range referenceRange(const std::string& path, float noData) {
  const raster_test::LibtiffPage p = raster_test::LibtiffPageOf(path, 1);
  EXPECT_TRUE(p.ok) << path;
  Range r{3.4e38f, -3.4e38f, noData};
  const int32_t h = int32_t(p.height), rows = std::min(h, 900);
  const double step = double(h) / rows;
  std::vector<float> row(p.width);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t y = std::clamp(int32_t(step / 2 + i * step), 0, h - 1);
    const uint8_t* s = &p.data[size_t(y) * p.rowBytes];
    for (size_t x = 0; x < p.width; ++x) {
      float v;
      if (p.bps == 16) {
        uint16_t u;
        std::memcpy(&u, s + 2 * x, 2);
        v = p.sampleFormat == 2 ? float(int16_t(u)) : float(u);
      } else {
        std::memcpy(&v, s + 4 * x, 4);
        if (std::isnan(v)) v = r.noData;
      }
      row[x] = v;
    }
    for (float v : row) {
      if (v == r.noData || v == noData) continue;
      if (p.bps != 16 && std::fabs(v) >= 3.4e38f) {
        r.noData = v;
        continue;
      }
      r.minZ = std::min(r.minZ, v);
      r.maxZ = std::max(r.maxZ, v);
    }
  }
  return r;
}

TEST(TiffRange, SampledRowsGiveTheRangeOnOpen) {
  struct Case {
    const char* file;
    Range want;          // as the layer gives it
    float statedNoData;  // the no-data value before the rows are read
  };
  const Case cases[] = {
      {"i16_strip_lzw.tif", {-3999, 5999, -32767}, -32767},
      {"i16_tile_lzwp2_be.tif", {-3999, 5999, -32767}, -32767},
      {"u16_strip_lzwp2.tif", {100, 5999, -32767}, -32767},
      // The extreme cell of row 501 becomes the no-data value there; the
      // -32767 cells after it (in that row and below) stay void.
      {"f32_tile_lzwp3.tif", {-3998.75f, 5999.25f, -3.4028235e38f}, -32767},
      {"f32_strip_nodata.tif", {-3998.5f, 5999.5f, -9999}, -9999},
  };
  for (const Case& c : cases) {
    const std::string path = dataDir() + "/" + c.file;
    auto l = raster_test::OpenTiff(path);
    ASSERT_TRUE(l->IsGridTIFF) << c.file;
    EXPECT_EQ(l->MinZ, c.want.minZ) << c.file;
    EXPECT_EQ(l->MaxZ, c.want.maxZ) << c.file;
    EXPECT_EQ(l->NoDataValue, c.want.noData) << c.file;
    const Range ref = referenceRange(path, c.statedNoData);
    EXPECT_EQ(l->MinZ, ref.minZ) << c.file;
    EXPECT_EQ(l->MaxZ, ref.maxZ) << c.file;
    EXPECT_EQ(l->NoDataValue, ref.noData) << c.file;
  }
}

}  // namespace
