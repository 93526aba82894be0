// A raster table (.tab of type RASTER) opened through the layer factory
// opens the picture its File line names, placed by the table's control
// points as gdalinfo places the same picture through the same table
// (raster.gdal.json, made by make_mapinfo_fixtures.py).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "../ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"

using namespace exchange_test;

TEST(RasterTable, OpensThePictureItNamesPlacedAsGdalPlacesIt) {
  GisRegisterLayerFormats();
  const std::string dir = DataDir() + "/mapinfo";
  std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("", dir + "/raster.tab");
  auto* pixel = dynamic_cast<TGIS_LayerPixel*>(layer.get());
  ASSERT_NE(pixel, nullptr) << "no raster layer for the table";
  EXPECT_EQ(pixel->TabPath, dir + "/raster.tab");
  pixel->Open();
  const std::string gdal = ReadText(dir + "/raster.gdal.json");
  std::vector<double> gt;
  const std::regex number("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?");
  const size_t at = gdal.find("geoTransform");
  ASSERT_NE(at, std::string::npos);
  const std::string tail = gdal.substr(at);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), number); it != std::sregex_iterator(); ++it)
    gt.push_back(std::stod(it->str()));
  ASSERT_EQ(gt.size(), 6u);
  const TGIS_Extent e = pixel->Extent;
  EXPECT_NEAR(e.XMin, gt[0], 1e-6);
  EXPECT_NEAR(e.XMax, gt[0] + 40 * gt[1], 1e-6);
  EXPECT_NEAR(e.YMax, gt[3], 1e-6);
  EXPECT_NEAR(e.YMin, gt[3] + 20 * gt[5], 1e-6);
  EXPECT_NEAR(pixel->PixelSizeX, gt[1], 1e-9);
}

// A table held in memory is a raster's registration file when its Type line
// says RASTER, however the word is cased or quoted (the quotes go wherever
// they stand); any other table opens as a table.
TEST(RasterTable, ATableInMemoryIsARastersWhateverTheQuotesOfItsType) {
  GisRegisterLayerFormats();
  const std::string dir = DataDir() + "/mapinfo";
  const std::string text = ReadText(dir + "/raster.tab");
  const std::vector<uint8_t> picture = ReadBytes(dir + "/raster.tif");
  // The picture under a name without the word, so that only the Type line
  // holds it.
  std::string named = text;
  const size_t file = named.find("File \"raster.tif\"");
  ASSERT_NE(file, std::string::npos);
  named.replace(file, strlen("File \"raster.tif\""), "File \"picture.tif\"");
  const size_t type = named.find("Type \"RASTER\"");
  ASSERT_NE(type, std::string::npos);
  const struct {
    const char* type;
    bool raster;
  } cases[] = {
      {"Type \"RASTER\"", true},   {"Type raster", true},         {"Type \"rA\"\"sTe\"r", true},
      {"Type \"R\"ASTER", true},   {"Type \"NATIVE\"", false},    {"Type \"RAS TER\"", false},
      {"Type \"RASTE\"", false},   {"Type \"DBF\" Charset \"RASTE\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string table = named;
    table.replace(type, strlen("Type \"RASTER\""), c.type);
    auto files = std::make_shared<cc::files::MemoryFiles>();
    files->Add(dir + "/raster.tab", std::vector<uint8_t>(table.begin(), table.end()));
    files->Add(dir + "/picture.tif", picture);
    std::unique_ptr<TGIS_LayerAbstract> layer = GisCreateLayer("", dir + "/raster.tab", files);
    ASSERT_TRUE(layer);
    auto* pixel = dynamic_cast<TGIS_LayerPixel*>(layer.get());
    EXPECT_EQ(pixel != nullptr, c.raster);
    if (pixel) {
      EXPECT_EQ(pixel->TabPath, dir + "/raster.tab");
    }
  }
}
