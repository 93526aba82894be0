// The pixel layer's extraction (GetGrid, GetBitmap, Locate, CountPixels)
// reads what it returns and nothing a drawing left behind: after a
// zoomed-out paint it gives what a freshly opened layer gives, on a JPEG
// 2000 picture (opj_compress) and a tiled GeoTIFF with overviews
// (gdal_translate, gdaladdo); and it asks its source for the rectangle and
// the level it returns, not the whole picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/raster/GisLayerTIFF.h"
#include "engine/raster/ecw/GisLayerECW.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "RasterSupport.h"

namespace fs = std::filesystem;
using namespace raster_test;

namespace {

bool have(const char* tools) { return std::system((std::string("command -v ") + tools + " > /dev/null").c_str()) == 0; }

// A 400 x 300 picture whose every pixel differs from its neighbours.
void writePpm(const fs::path& p, int32_t w, int32_t h) {
  std::ofstream f(p, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      f << char((x * 3 + y) % 256) << char((y * 5 + x) % 256) << char(((x ^ y) * 7) % 256);
}

std::unique_ptr<TGIS_LayerPixel> openLayer(const std::string& path) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  if (!l) throw std::runtime_error("no layer for " + path);
  l->UseConfig = false;
  l->Open();
  return std::unique_ptr<TGIS_LayerPixel>(dynamic_cast<TGIS_LayerPixel*>(l.release()));
}

// What the extraction services give over the layer's extent: a 40 x 30
// grid, a 40 x 30 bitmap and the pixels of a few points.
struct Reading {
  TGIS_GridArray grid;
  std::vector<uint32_t> bitmap;
  std::vector<std::array<uint8_t, 3>> located;
};

Reading read(TGIS_LayerPixel& l) {
  Reading r;
  r.grid.assign(30, TGIS_SingleArray(40, -1.0f));
  EXPECT_TRUE(l.GetGrid(l.Extent, r.grid));
  Bitmap24 b(40, 30);
  EXPECT_TRUE(l.GetBitmap(l.Extent, b));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) r.bitmap.push_back(b.Pixel(x, y));
  const TGIS_Extent& e = l.Extent;
  for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{{0.01, 0.01}, {0.37, 0.52}, {0.99, 0.98}}) {
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = false;
    EXPECT_TRUE(l.Locate(GisPoint(e.XMin + fx * (e.XMax - e.XMin), e.YMax - fy * (e.YMax - e.YMin)), rgb, values,
                         transparent));
    r.located.push_back(rgb);
  }
  return r;
}

class PixelExtract : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("CC_LIBRARY_PATH", CC_BINARY_DIR "/app/ui", 1);
    GisRegisterLayerECW();
    GisRegisterLayerTIFF();
    dir_ = fs::temp_directory_path() / ("cc_extract_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(PixelExtract, ReadingAfterAZoomedOutPaintEqualsAFreshRead) {
  if (!have("opj_compress") || !have("gdal_translate") || !have("gdaladdo"))
    GTEST_SKIP() << "no opj_compress, gdal_translate or gdaladdo";
  writePpm(dir_ / "src.ppm", 400, 300);
  const std::string src = (dir_ / "src.ppm").string();
  const struct {
    const char* file;
    std::string make;
  } cases[] = {
      {"picture.jp2", "opj_compress -i '" + src + "' -o '" + (dir_ / "picture.jp2").string() + "'"},
      {"pyramid.tif", "gdal_translate -q -of GTiff -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 '" + src +
                          "' '" + (dir_ / "pyramid.tif").string() + "' && gdaladdo -q -r nearest '" +
                          (dir_ / "pyramid.tif").string() + "' 2 4 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir_ / c.file).string();
    ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO " + c.make + " > /dev/null 2>&1").c_str()), 0) << c.make;
    auto fresh = openLayer(path);
    const Reading want = read(*fresh);

    // The same file painted at a quarter of its size first.
    BitmapViewer bv(100, 75);
    std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", path);
    ASSERT_NE(made, nullptr);
    made->UseConfig = false;
    auto* painted = static_cast<TGIS_LayerPixel*>(made.get());
    bv.v->Add(made.release());
    bv.v->FullExtent();
    bv.v->PaintFull();
    ASSERT_TRUE(painted->DrawResult);
    ASSERT_LT(painted->FileScale, 0.5) << "the paint read a reduced level";
    const Reading got = read(*painted);
    int32_t wrongCells = 0, wrongPixels = 0;
    for (size_t r = 0; r < 30; ++r)
      for (size_t k = 0; k < 40; ++k) wrongCells += got.grid[r][k] != want.grid[r][k];
    for (size_t i = 0; i < want.bitmap.size(); ++i) wrongPixels += got.bitmap[i] != want.bitmap[i];
    EXPECT_EQ(wrongCells, 0);
    EXPECT_EQ(wrongPixels, 0);
    EXPECT_EQ(got.located, want.located);
    // And a paint after the reads is the paint it was.
    const uint32_t before = bv.at(50, 37);
    bv.v->PaintFull();
    EXPECT_EQ(bv.at(50, 37), before);
  }
}

TEST_F(PixelExtract, SourcesAreAskedForTheRectangleReturned) {
  // A 1000 x 1000 grid in memory: each service tells its source the
  // rectangle of the request, not the whole picture.
  MemGrid g(1000, 1000, GisExtent(0, 0, 1000, 1000), [](int32_t x, int32_t y) { return float(x + y); });
  g.Open();
  TGIS_GridArray grid(10, TGIS_SingleArray(10, 0.0f));
  ASSERT_TRUE(g.GetGrid(GisExtent(200, 700, 210, 710), grid));
  // Cells of 1 x 1 starting on pixel edges: columns 200-209 with a
  // neighbour on each side, rows 290-299.
  EXPECT_EQ(g.lastView, (TRect{199, 290, 210, 299}));
  EXPECT_FLOAT_EQ(grid[0][0], 200 + 290);
  Bitmap24 b(10, 10);
  ASSERT_TRUE(g.GetBitmap(GisExtent(500, 100, 520, 120), b));
  EXPECT_EQ(g.lastView, (TRect{501, 881, 519, 899}));
  EXPECT_EQ(g.CountPixels({0, 0, 0}, {5000, 0, 0}, GisExtent(10, 10, 20, 30), 1), 200);
  EXPECT_EQ(g.lastView, (TRect{10, 970, 19, 989}));

  // The JPEG 2000 layer decodes the view it is told: a 100 x 100 grid of
  // a corner of a 2000 x 2000 picture leaves a view buffer of about 100 x
  // 100 pixels (the whole picture would be 12 MB).
  if (!have("opj_compress")) GTEST_SKIP() << "no opj_compress";
  writePpm(dir_ / "big.ppm", 2000, 2000);
  const std::string jp2 = (dir_ / "big.jp2").string();
  ASSERT_EQ(std::system(("opj_compress -i '" + (dir_ / "big.ppm").string() + "' -o '" + jp2 + "' > /dev/null").c_str()),
            0);
  auto l = openLayer(jp2);
  auto* ecw = dynamic_cast<TGIS_LayerECW*>(l.get());
  ASSERT_NE(ecw, nullptr);
  TGIS_GridArray corner(100, TGIS_SingleArray(100, 0.0f));
  const TGIS_Extent& e = l->Extent;
  ASSERT_TRUE(l->GetGrid(GisExtent(e.XMin, e.YMax - 100, e.XMin + 100, e.YMax), corner));
  EXPECT_LE(ecw->LineBuffer.size(), size_t(104 * 3 + 3) * 102);
  EXPECT_FLOAT_EQ(corner[10][20], float(((20 ^ 10) * 7) % 256));  // band 1 is the blue byte
  // The whole picture at 100 x 100: a reduced level, a view of 100 x 100.
  ASSERT_TRUE(l->GetGrid(e, corner));
  EXPECT_LE(ecw->LineBuffer.size(), size_t(104 * 3 + 3) * 102);
}

// A window of a tiled page decodes only the tiles under it: the rows of
// one tile column for a window inside it, and the same values and colours
// as the whole rows of a freshly opened layer (a grid and a colour image,
// LZW tiles of 64 x 64 written by gdal_translate).
TEST_F(PixelExtract, TiledWindowsDecodeOnlyTheirTiles) {
  if (!have("gdal_translate")) GTEST_SKIP() << "no gdal_translate";
  writePpm(dir_ / "src.ppm", 400, 300);
  const std::string src = (dir_ / "src.ppm").string();
  const std::string tiles = "-co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co COMPRESS=LZW";
  const std::string grid = (dir_ / "grid.tif").string(), rgb = (dir_ / "rgb.tif").string();
  ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO gdal_translate -q -of GTiff -ot Int16 -b 1 -scale 0 255 -300 900 " +
                         tiles + " '" + src + "' '" + grid + "'")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO gdal_translate -q -of GTiff " + tiles + " '" + src + "' '" + rgb + "'")
                            .c_str()),
            0);
  const std::string grey = (dir_ / "grey.tif").string();
  ASSERT_EQ(std::system(("GDAL_PAM_ENABLED=NO gdal_translate -q -of GTiff -b 2 " + tiles + " '" + src + "' '" + grey +
                         "'")
                            .c_str()),
            0);
  const int32_t across = (400 + 63) / 64;
  // Grid: cells 130 .. 139 lie in tile column 2.
  {
    auto window = openLayer(grid), whole = openLayer(grid);
    auto* t = dynamic_cast<TGIS_LayerTIFF*>(window.get());
    auto* w = dynamic_cast<TGIS_LayerTIFF*>(whole.get());
    ASSERT_TRUE(t && w && t->IsGridTIFF);
    std::vector<float> part(10), all(400);
    const int64_t before = t->TileRowsDecoded;
    for (int32_t r = 100; r < 140; ++r) {
      ASSERT_EQ(t->getNativeLine(part, r, 130, 10), 10);
      ASSERT_EQ(w->getNativeLine(all, r, 0, 400), 400);
      for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(part[size_t(i)], all[size_t(130 + i)]) << r << " " << i;
    }
    EXPECT_EQ(t->TileRowsDecoded - before, 40);
    EXPECT_GE(w->TileRowsDecoded, 40 * across);
    // A value past the held tiles of the same row: its tile is added.
    std::vector<double> v, vw;
    ASSERT_EQ(t->getNativeValue(TPoint{390, 139}, v), w->getNativeValue(TPoint{390, 139}, vw));
    EXPECT_EQ(v, vw);
    EXPECT_EQ(t->TileRowsDecoded - before, 41 + (390 / 64 - 2 - 1));
    // And the whole row afterwards equals the whole layer's.
    std::vector<float> again(400);
    ASSERT_EQ(t->getNativeLine(again, 139, 0, 400), 400);
    EXPECT_EQ(again, all);
  }
  // Colour and grey images: pixels 200 .. 209 (display bytes 600 .. 629)
  // lie in tile column 3.
  for (const std::string& image : {rgb, grey}) {
    SCOPED_TRACE(image);
    auto window = openLayer(image), whole = openLayer(image);
    auto* t = dynamic_cast<TGIS_LayerTIFF*>(window.get());
    auto* w = dynamic_cast<TGIS_LayerTIFF*>(whole.get());
    ASSERT_TRUE(t && w && !t->IsGridTIFF);
    std::vector<uint8_t> part(30), all(1200);
    const int64_t before = t->TileRowsDecoded;
    for (int32_t r = 10; r < 30; ++r) {
      ASSERT_EQ((t->*(t->LineReader))(part.data(), r, 600, 30), 30);
      ASSERT_EQ((w->*(w->LineReader))(all.data(), r, 0, 1200), 1200);
      ASSERT_TRUE(std::equal(part.begin(), part.end(), all.begin() + 600)) << r;
    }
    EXPECT_EQ(t->TileRowsDecoded - before, 20);
    std::vector<uint8_t> again(1200);
    ASSERT_EQ((t->*(t->LineReader))(again.data(), 29, 0, 1200), 1200);
    EXPECT_EQ(again, all);
  }
}

// A grid read at its own size gives each cell its own value: with a pixel
// size such as 1/120 degree, a row's top edge computed in floating point
// falls a hair above the source row's, and was taken as the row above
// (half the rows repeated the one before).
TEST_F(PixelExtract, AGridReadAtItsOwnSizeGivesEveryCellItsValue) {
  if (!have("gdal_translate")) GTEST_SKIP() << "no gdal_translate";
  const int32_t W = 50, H = 30;
  const fs::path tif = dir_ / "geographic.tif";
  const fs::path script = dir_ / "make.py";
  std::ofstream(script) << "from osgeo import gdal\n"
                           "ds = gdal.GetDriverByName('GTiff').Create('" << tif.string() << "', " << W << ", " << H
                        << ", 1, gdal.GDT_Float32)\n"
                           "ds.SetGeoTransform((-93.5, 1.0 / 120, 0, 45.25, 0, -1.0 / 120))\n"
                           "import struct\n"
                           "ds.GetRasterBand(1).WriteRaster(0, 0, " << W << ", " << H
                        << ", struct.pack('<" << W * H << "f', *[r * 1000 + c for r in range(" << H << ") for c in range("
                        << W << ")]))\n"
                           "ds = None\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "'").c_str()), 0);
  auto l = openLayer(tif.string());
  ASSERT_TRUE(l);
  TGIS_GridArray grid(size_t(H), TGIS_SingleArray(size_t(W), -1.0f));
  ASSERT_TRUE(l->GetGrid(l->Extent, grid));
  int32_t wrong = 0;
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < W; ++c)
      if (grid[size_t(r)][size_t(c)] != float(r * 1000 + c) && wrong++ < 5)
        ADD_FAILURE() << "row " << r << " column " << c << ": " << grid[size_t(r)][size_t(c)];
  EXPECT_EQ(wrong, 0);
}
