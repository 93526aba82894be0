// GeoTIFFs as real files come, made by tests/data/geotiff/make_geotiffs.py
// with gdal_translate and gdaladdo: the layer's extent, no-data value,
// pyramid levels and values equal what gdalinfo and gdallocationinfo read
// from them (refs.txt), for a PixelIsPoint Int16 tile with voids, a tiled
// LZW Float32 grid with the floating-point predictor (tiles and strips) and
// a stated no-data, JPEG-compressed colour with alpha, a tiled image with internal masks
// and overviews, and a transformation matrix that only scales and moves. A
// matrix that turns the image is refused with a message naming it. Every
// row equals libtiff's decoding of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/GisDefs.h"
#include "TiffTestSupport.h"
#include "engine/raster/GisLayerTIFF.h"

namespace {

std::string dir() { return std::string(CC_TEST_DATA) + "/geotiff"; }

struct Ref {
  std::vector<double> extent;
  bool hasNoData = false;
  double noData = 0;
  std::vector<int> overviews;
  bool rotated = false;
  std::vector<std::tuple<int, int, std::string>> values;
};

std::map<std::string, Ref> refs() {
  std::map<std::string, Ref> out;
  std::ifstream in(dir() + "/refs.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string file, what;
    s >> file >> what;
    Ref& r = out[file];
    if (what == "extent") {
      r.extent.resize(4);
      s >> r.extent[0] >> r.extent[1] >> r.extent[2] >> r.extent[3];
    } else if (what == "nodata") {
      r.hasNoData = true;
      s >> r.noData;
    } else if (what == "overviews") {
      for (int w; s >> w;) r.overviews.push_back(w);
    } else if (what == "rotated") {
      r.rotated = true;
    } else {
      int y;
      std::string v;
      s >> y >> v;
      r.values.emplace_back(std::stoi(what), y, v);
    }
  }
  return out;
}

std::unique_ptr<TGIS_LayerTIFF> open(const std::string& file) {
  return raster_test::OpenTiff(dir() + "/" + file);
}

TEST(GeoTiffReal, LayersReadAsGdalReadsThem) {
  const auto all = refs();
  ASSERT_EQ(all.size(), 7u);
  for (const auto& [file, ref] : all) {
    SCOPED_TRACE(file);
    if (ref.rotated) {
      try {
        open(file);
        ADD_FAILURE() << "a turned image was placed";
      } catch (const EGIS_Exception& e) {
        EXPECT_NE(e.Message().find("ModelTransformationTag"), std::string::npos) << e.Message();
      }
      continue;
    }
    auto l = open(file);
    // Extents to a billionth of a pixel: refs.txt keeps nine decimals.
    const double tol = 1e-9 * std::max(1.0, std::fabs(l->PixelSizeX)) + 1e-9;
    ASSERT_EQ(ref.extent.size(), 4u);
    EXPECT_NEAR(l->Extent.XMin, ref.extent[0], tol);
    EXPECT_NEAR(l->Extent.YMin, ref.extent[1], tol);
    EXPECT_NEAR(l->Extent.XMax, ref.extent[2], tol);
    EXPECT_NEAR(l->Extent.YMax, ref.extent[3], tol);
    if (ref.hasNoData) {
      EXPECT_EQ(double(l->NoDataValue), ref.noData);
    }
    // The levels after the full image are GDAL's overviews.
    std::vector<int> levels;
    for (size_t i = 1; i < l->LevelScales.size() && l->LevelCount > 1; ++i)
      levels.push_back(int(std::lround(l->LevelScales[i] * l->BitWidth)));
    EXPECT_EQ(levels, ref.overviews);
    for (const auto& [x, y, want] : ref.values) {
      if (l->IsGridTIFF) {
        std::vector<double> v;
        const bool valued = l->getNativeValue(TPoint{x, y}, v);
        if (want == "void") {
          EXPECT_FALSE(valued) << x << "," << y;
        } else {
          ASSERT_TRUE(valued) << x << "," << y;
          EXPECT_EQ(v[0], std::stod(want)) << x << "," << y;
        }
      } else if (l->BitsPerPixel == 24) {
        // Colour: red, green, blue (and alpha) as GDAL gives them; ours
        // blue, green, red (the same libjpeg decodes both).
        uint8_t px[3];
        ASSERT_EQ((l.get()->*(l->LineReader))(px, y, x * 3, 3), 3);
        std::vector<int> bands;
        std::istringstream v(want);
        for (std::string b; std::getline(v, b, ',');) bands.push_back(std::stoi(b));
        ASSERT_GE(bands.size(), 3u);
        EXPECT_EQ((std::vector<int>{px[2], px[1], px[0]}),
                  (std::vector<int>{bands[0], bands[1], bands[2]}))
            << x << "," << y;
      } else {
        std::vector<uint8_t> row;
        l->readRawRow(y, 0, row);
        EXPECT_EQ(int(row[size_t(x)]), std::stoi(want)) << x << "," << y;
      }
    }
    // Every row of the full image as libtiff decodes it (samples in the
    // file's order, little-endian here; JPEG colour with alpha as stored).
    const raster_test::LibtiffPage page = raster_test::LibtiffPageOf(l->Path, 1);
    ASSERT_TRUE(page.ok);
    std::vector<uint8_t> row;
    int bad = 0;
    for (int32_t y = 0; y < l->PageHeight; ++y) {
      l->readRawRow(y, 0, row);
      ASSERT_EQ(row.size(), page.rowBytes);
      if (std::memcmp(row.data(), &page.data[size_t(y) * page.rowBytes], page.rowBytes) != 0 &&
          ++bad <= 3)
        ADD_FAILURE() << "row " << y << " differs from libtiff";
    }
    // Voids stay out of the grid's range.
    if (l->IsGridTIFF && ref.hasNoData) {
      EXPECT_GT(double(l->MinZ), ref.noData);
    }
  }
}

}  // namespace
