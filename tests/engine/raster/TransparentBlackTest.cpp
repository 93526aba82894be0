// Pictures with transparency keep their opaque black pixels visible: a
// palette PNG with a transparent entry, an RGBA PNG, a GIF with a
// transparent index, each made by gdal_translate from one 4 x 1 picture
// (black, transparent, red, black), painted over a coloured background,
// opened from the disk and fed from memory as the map service layer feeds
// its answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/raster/gif/GisLayerGIF.h"
#include "engine/raster/png/GisLayerPNG.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/OpenInfo.h"
#include "RasterSupport.h"

namespace fs = std::filesystem;

namespace {

bool haveGdalTranslate() { return std::system("gdal_translate --version > /dev/null 2>&1") == 0; }

// The picture's palette: 0 black, 1 transparent (black too, as GDAL writes
// a transparent entry), 2 red; its pixels 0, 1, 2, 0.
void writeSource(const fs::path& dir) {
  std::ofstream(dir / "src.pgm", std::ios::binary) << "P5\n4 1\n255\n" << std::string("\0\1\2\0", 4);
  std::ofstream(dir / "src.vrt")
      << "<VRTDataset rasterXSize=\"4\" rasterYSize=\"1\">\n"
         "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
         "    <ColorInterp>Palette</ColorInterp>\n"
         "    <ColorTable>\n"
         "      <Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"255\"/>\n"
         "      <Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"0\"/>\n"
         "      <Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/>\n"
         "    </ColorTable>\n"
         "    <SimpleSource><SourceFilename relativeToVRT=\"1\">src.pgm</SourceFilename>"
         "<SourceBand>1</SourceBand></SimpleSource>\n"
         "  </VRTRasterBand>\n"
         "</VRTDataset>\n";
}

std::vector<uint8_t> bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

TEST(TransparentBlack, OpaqueBlackStaysVisible) {
  if (!haveGdalTranslate()) GTEST_SKIP() << "no gdal_translate";
  GisRegisterLayerPNG();
  GisRegisterLayerGIF();
  const fs::path dir = fs::temp_directory_path() / ("cc_black_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeSource(dir);
  const struct {
    const char* file;
    const char* options;
  } pictures[] = {
      {"palette.png", "-of PNG"},               // palette with a tRNS entry
      {"rgba.png", "-of PNG -expand rgba"},     // alpha 0 and 255
      {"index.gif", "-of GIF -a_nodata 1"},     // transparent index 1
  };
  const uint32_t background = 0x00FF00;  // green, the same as TColor and pixel order
  // Each pixel as painted: black as the safe black, the transparent pixel
  // as the background.
  const uint32_t expected[4] = {0x010101, background, 0xFF0000, 0x010101};
  for (const auto& p : pictures) {
    const fs::path out = dir / p.file;
    const std::string cmd = std::string("GDAL_PAM_ENABLED=NO gdal_translate -q ") + p.options + " '" +
                            (dir / "src.vrt").string() + "' '" + out.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // From the disk through the factory, and from memory (as the map
    // service layer opens its answers); in a viewer that paints through its
    // cache (alpha is blended) and in one that does not (alpha becomes one
    // transparent colour).
    for (const auto& [fromMemory, cached] : {std::pair{false, true}, {true, true}, {false, false}}) {
      SCOPED_TRACE(std::string(p.file) + (fromMemory ? " from memory" : " from the disk") +
                   (cached ? "" : ", no cached paint"));
      raster_test::BitmapViewer bv(40, 10, background);
      bv.v->CachedPaint = cached;
      std::unique_ptr<TGIS_LayerAbstract> made;
      if (fromMemory) {
        auto files = std::make_shared<cc::files::MemoryFiles>();
        files->Add("/answer/" + std::string(p.file), bytesOf(out));
        made = GisCreateLayer("", "/answer/" + std::string(p.file), files);
      } else {
        made = GisCreateLayer("", out.string());
      }
      ASSERT_NE(made, nullptr);
      made->UseConfig = false;
      auto* layer = static_cast<TGIS_LayerPixel*>(made.get());
      bv.v->Add(made.release());
      bv.v->FullExtent();
      bv.v->PaintFull();
      for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(bv.at(i * 10 + 5, 5), expected[i]) << "pixel " << i;
      // Locate says the same.
      for (int32_t i = 0; i < 4; ++i) {
        std::array<uint8_t, 3> rgb{};
        TGIS_DoubleArray values;
        bool transparent = false;
        ASSERT_TRUE(layer->Locate(GisPoint(i, 0), rgb, values, transparent)) << i;
        EXPECT_EQ(transparent, i == 1) << "pixel " << i;
      }
    }
  }
  fs::remove_all(dir);
}
