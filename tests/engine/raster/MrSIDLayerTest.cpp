// The MrSID layer against a double of its wrapper library built in the
// tests (mrsid_double.c: images described by one line of text, samples from
// a formula): strips, zoom levels, band choice, grids of every data type,
// passwords, and the errors of an absent wrapper and of a file that is no
// MrSID image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/ProcessFolder.h"
#include "engine/core/GisDefs.h"
#include "engine/raster/mrsid/GisLayerMrSID.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "RasterSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path freshDir(const std::string& name) {
  return test_support::FreshProcessFolder("mrsid", name);
}

// An image of the double: "W H BANDS TYPE COLORSPACE RESX RESY ORIGINX
// ORIGINY NODATA MIN MAX MAXZOOM [PASSWORD]".
std::string image(const std::string& name, const std::string& fields) {
  const fs::path p = freshDir("images") / name;
  std::ofstream(p) << "msid double " << fields << "\n";
  return p.string();
}

std::unique_ptr<TGIS_LayerMrSID> open(const std::string& path, const std::string& name = "",
                                      std::function<void(TGIS_LayerMrSID&)> before = nullptr) {
  auto l = std::make_unique<TGIS_LayerMrSID>();
  l->Path = path;
  l->Name = name;
  l->UseConfig = false;
  if (before) before(*l);
  l->Open();
  return l;
}

uint8_t imageByte(int64_t x, int64_t y, int32_t band) { return uint8_t((x * 3 + y * 5 + band * 70) % 256); }

class MrSIDLayer : public ::testing::Test {
protected:
  void SetUp() override {
    if (!std::getenv("CC_SID_ABSENT_CHILD"))
      setenv("CC_LIBRARY_PATH", CC_BINARY_DIR "/app/ui:" CC_MRSID_DOUBLE_DIR, 1);
    GisRegisterLayerMrSID();
  }
};

}  // namespace

TEST_F(MrSIDLayer, StripsAndZoomLevels) {
  // A 3-band 8-bit image 10,000 pixels wide: rows of 30,000 bytes, strips
  // of 34 rows.
  auto l = open(image("wide.sid", "10000 300 3 1 3 1 1 0 0 0 0 255 5"));
  EXPECT_EQ(l->StripRowBytes, 30000);
  EXPECT_EQ(l->StripRows, 34);
  EXPECT_EQ(l->FileInfo, "MrSID Format (SID)\r\n10000 x 300; 24 bit\r\n");
  // Drawing at an eighth: level 3; with a maximum of 2, level 2.
  EXPECT_DOUBLE_EQ(l->setFileScale(1250, 10000), 1.0 / 8);
  EXPECT_EQ(l->ZoomFactor, 8);
  auto capped = open(image("capped.sid", "10000 300 3 1 3 1 1 0 0 0 0 255 2"));
  EXPECT_DOUBLE_EQ(capped->setFileScale(1250, 10000), 1.0 / 4);
  EXPECT_EQ(capped->ZoomFactor, 4);
  // Rows at that zoom are the image's every eighth pixel.
  std::vector<uint8_t> row(30);
  ASSERT_EQ(l->getLine(row.data(), 7, 3 * 100, 30), 30);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(row[size_t(i) * 3], imageByte((100 + i) * 8, 56, 0)) << i;
    EXPECT_EQ(row[size_t(i) * 3 + 2], imageByte((100 + i) * 8, 56, 2)) << i;
  }
  // The extent from the pixel size and the centre of the top-left pixel.
  auto placed = open(image("placed.sid", "40 20 1 1 0 2 2 100 500 0 0 255 0"));
  EXPECT_DOUBLE_EQ(placed->Extent.XMin, 99);
  EXPECT_DOUBLE_EQ(placed->Extent.YMax, 501);
  EXPECT_DOUBLE_EQ(placed->Extent.XMax, 179);
  EXPECT_DOUBLE_EQ(placed->Extent.YMin, 461);
}

TEST_F(MrSIDLayer, BandChoice) {
  // (bands, colour space, red, green, blue chosen) -> the bands shown as
  // blue, green, red (-1: none, shown as 0).
  const struct {
    int32_t bands, cs, red, green, blue;
    std::array<int32_t, 3> shown;
  } cases[] = {
      {3, 3, 0, 0, 0, {0, 1, 2}},   // defaults: red band 3, green 2, blue 1
      {1, 0, 0, 0, 0, {0, 0, 0}},   // one band: red takes band 1
      // Four bands: a strip pixel holds the last three (bytes 0-2 are bands
      // 4, 3, 2), so band 1 cannot be shown and is none, never a byte of the
      // next pixel.
      {4, 0, 4, 3, 2, {1, 2, 3}},   // chosen bands
      {4, 0, 4, 3, 1, {-1, 2, 3}},  // band 1: none
      {4, 0, 9, 0, 0, {-1, 1, 2}},  // past the count: the default (red 3, green 2, blue 1)
      {3, 3, -1, 0, 0, {0, 1, -1}}, // none
      {5, 8, 5, 4, 3, {2, 3, 4}},   // colour space 8: the wrapper picks the bands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bands) + " bands, colour space " + std::to_string(c.cs) + ", red " +
                 std::to_string(c.red));
    auto l = open(image("bands.sid", "50 10 " + std::to_string(c.bands) + " 1 " + std::to_string(c.cs) +
                                         " 1 1 0 0 0 0 255 0"),
                  "", [&](TGIS_LayerMrSID& layer) {
                    TGIS_ParamsPixel& p = *layer.getPixelParams()->getPixel();
                    p.setRedBand(c.red);
                    p.setGreenBand(c.green);
                    p.setBlueBand(c.blue);
                  });
    l->setupParams();
    std::vector<uint8_t> px(3);
    ASSERT_EQ(l->getLine(px.data(), 4, 3 * 9, 3), 3);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_EQ(px[k], c.shown[k] < 0 ? 0 : imageByte(9, 4, c.shown[k])) << "byte " << k;
  }
}

TEST_F(MrSIDLayer, GridsOfEveryDataType) {
  // Band 2 as a grid: the values of every data type, the no-data value the
  // wrapper names taken over from 32768, and strips sized by the value's
  // bytes: after a scale is set the strip rows are counted for 3-byte
  // pixels, and 4- or 8-byte values must still fit the buffer (the double
  // refuses a strip that would overrun it).
  for (int32_t type = 1; type <= 8; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    const bool signedType = type == 2 || type == 4 || type == 6;
    const char* nodatas[] = {"", "255", "-128", "65535", "-9999", "4000000", "-9999", "-9999", "-9999"};
    const std::string nodata = nodatas[type];
    auto l = open(image("grid.sid", "3000 400 3 " + std::to_string(type) + " 0 1 1 0 0 " + nodata + " 0 999 0"));
    EXPECT_FALSE(l->GridMode);
    l->getPixelParams()->getPixel()->setGridBand(2);
    l->setupParams();
    l->setFileScale(3000, 3000);
    EXPECT_TRUE(l->GridMode);
    EXPECT_TRUE(l->IsGridImage);
    std::vector<float> v(3000);
    for (int32_t r : {0, 1, 250, 399}) {
      ASSERT_EQ(l->getNativeLine(v, r, 0, 3000), 3000);
      for (int32_t x : {0, 1, 16, 17, 1234, 2999}) {
        double want = double((int64_t(x) * 7 + int64_t(r) * 13 + 100) % 1000) - (signedType ? 500 : 0) +
                      (type >= 7 ? 0.25 : 0);
        if ((x + r) % 17 == 0) want = std::stod(nodata);
        // Values the type cannot hold wrap as the wrapper stores them.
        if (type == 1) want = double(uint8_t(int64_t(want)));
        if (type == 2) want = double(int8_t(int64_t(want)));
        if (type == 3) want = double(uint16_t(int64_t(want)));
        EXPECT_EQ(v[size_t(x)], float(want)) << x << ", " << r;
      }
    }
    EXPECT_EQ(l->GridNoData, std::stod(nodata));
    EXPECT_LE(int64_t(l->Strip.rows) * l->Strip.columns * TGIS_LayerMrSID::valueSize(type),
              int64_t(l->StripBuffer.size()));
  }
}

TEST_F(MrSIDLayer, PasswordsAreAskedOnceAndKept) {
  const std::string path = image("locked.sid", "20 10 3 1 3 1 1 0 0 0 0 255 0 secret");
  int asked = 0;
  auto first = open(path, "locked_photo", [&](TGIS_LayerMrSID& l) {
    l.OnPassword = [&](TObject*, const std::string& key, std::string& value) {
      EXPECT_EQ(key, "password");
      ++asked;
      value = "secret";
    };
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(first->Opened);
  // The next layer of that name finds it in the password list.
  auto second = open(path, "locked_photo");
  EXPECT_TRUE(second->Opened);
  // A wrong password, or none: the read error naming the file.
  for (const char* given : {"wrong", ""}) {
    try {
      open(path, std::string("other_") + given, [&](TGIS_LayerMrSID& l) {
        l.OnPassword = [&](TObject*, const std::string&, std::string& value) { value = given; };
      });
      ADD_FAILURE() << "opened with " << given;
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, 5), "0031 ") << e.what();
      EXPECT_NE(std::string(e.what()).find("locked.sid"), std::string::npos) << e.what();
    }
  }
  // A failure while asking: the password error naming the file.
  try {
    open(path, "asking_fails", [&](TGIS_LayerMrSID& l) {
      l.OnPassword = [&](TObject*, const std::string&, std::string&) { throw std::runtime_error("cancelled"); };
    });
    ADD_FAILURE() << "opened";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0037 ") << e.what();
  }
}

TEST_F(MrSIDLayer, FilesThatAreNoImageRaiseBadFormat) {
  const fs::path p = freshDir("foreign") / "words.sid";
  std::ofstream(p) << "just some words\n";
  try {
    open(p.string());
    ADD_FAILURE() << "opened";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0034 ") << e.what();
  }
}

// Run in a child process of its own (the wrapper stays bound while a layer
// lives): with no wrapper anywhere, opening raises the read error naming it.
TEST(MrSIDWrapperAbsent, OpeningNamesTheMissingLibrary) {
  if (std::getenv("CC_SID_ABSENT_CHILD")) {
    try {
      open(image("absent.sid", "20 10 3 1 3 1 1 0 0 0 0 255 0"));
      std::printf("RESULT opened\n");
    } catch (const EGIS_Exception& e) {
      std::printf("RESULT %s\n", e.what());
    }
    return;
  }
  const fs::path dir = freshDir("absent");
  const std::string result = raster_test::RunSelfForResult(
      "MrSIDWrapperAbsent.*", "CC_SID_ABSENT_CHILD=1 CC_LIBRARY_PATH='" + dir.string() + "'", (dir / "out.txt").string());
  EXPECT_EQ(result.substr(0, 5), "0031 ") << result;
  EXPECT_NE(result.find("kvzMrSID4.dll"), std::string::npos) << result;
}
