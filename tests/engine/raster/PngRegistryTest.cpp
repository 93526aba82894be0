// The codec holds the picture registry's PNG entry: the main window's frame
// pictures and a colony marker (16-bit RGBA, written as the marker handler
// writes it) load through the registry into the engine's codec.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include "engine/raster/GisPictureFormats.h"
#include "engine/raster/PngTestSupport.h"

using namespace pngtest;

TEST(PngRegistry, HoldsThePngEntry) {
  const PictureFormat* f = PictureFormats().ForExtension("png");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "PNG");
  EXPECT_EQ(f->description, "Portable Network Graphics");
  EXPECT_TRUE(f->capabilities & cc::kFormatWrites);
  const std::vector<uint8_t> file = ReadFile(Fixture("t6d08n.png"));
  auto g = OpenPicture(file, "png");
  EXPECT_NE(dynamic_cast<TPNGObject*>(g.get()), nullptr);
  // Content decides: a PNG named .bmp still opens as PNG.
  EXPECT_NE(dynamic_cast<TPNGObject*>(OpenPicture(file, "bmp").get()), nullptr);
  // Errors come out as the registry's, with the codec's reason.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 40);
  try {
    OpenPicture(cut, "png");
    ADD_FAILURE();
  } catch (const EPictureError& e) {
    EXPECT_EQ(std::string(e.what()), GisPngLang::EPNGUnexpectedEndText);
  }
  // Written through the entry, read back the same.
  const std::vector<uint8_t> out = f->write(*g);
  const auto again = OpenPicture(out, "png");
  EXPECT_EQ(again->ToBitmap(), g->ToBitmap());
  int w = 0, h = 0;
  EXPECT_TRUE(f->readSize(file, w, h));
  EXPECT_EQ(w, 13);
  EXPECT_EQ(h, 11);
}

TEST(PngRegistry, FramePicturesLoadThroughTheCodec) {
  const char* const names[] = {"TopLeft",    "TopRight",     "TopCenter",   "BottomLeft", "BottomRight",
                               "BottomCenter", "CenterLeft", "CenterRight", "CenterAll",  "Frame"};
  for (const char* name : names) {
    const std::string path = std::string(CC_SOURCE_DIR) + "/app/resources/images/Components/" + name + ".png";
    TPicture pic;
    ASSERT_NO_THROW(pic.LoadFromFile(path)) << name;
    const auto* png = dynamic_cast<const TPNGObject*>(pic.Graphic());
    ASSERT_NE(png, nullptr) << name;
    const LibpngImage ref = LibpngDecode(ReadFile(path));
    ASSERT_TRUE(ref.ok) << name;
    EXPECT_EQ(uint32_t(pic.Width()), ref.width) << name;
    EXPECT_EQ(uint32_t(pic.Height()), ref.height) << name;
    for (uint32_t y = 0; y < ref.height; y += 3)
      for (uint32_t x = 0; x < ref.width; x += 3)
        for (int c = 0; c < ref.Channels(); ++c) {
          uint32_t want = ref.Sample(x, y, c);
          if (ref.bitDepth == 16 && (ref.colorType == 4 || ref.colorType == 6) && c == ref.Channels() - 1) want >>= 8;
          ASSERT_EQ(OurSample(*png, x, y, c), want) << name << " " << x << "," << y;
        }
  }
}

TEST(PngRegistry, MarkerBlendsItsCross) {
  // As the marker handler writes it: 16-bit RGBA, a three-pixel-wide cross
  // in the colour with the chosen alpha on a fully transparent square.
  const int r = 6, side = 2 * r + 1;
  QImage img(side, side, QImage::Format_RGBA64);
  const QRgba64 clear = QRgba64::fromRgba(255, 255, 255, 0);
  const QRgba64 cross = QRgba64::fromRgba(200, 30, 60, 153);
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<QRgba64*>(img.scanLine(y));
    for (int x = 0; x < side; ++x)
      row[x] = (y >= r - 1 && y <= r + 1) || (x >= r - 1 && x <= r + 1) ? cross : clear;
  }
  QTemporaryDir dir;
  const std::string path = dir.filePath("marker.png").toStdString();
  ASSERT_TRUE(QImageWriter(QString::fromStdString(path), "png").write(img));
  TPicture pic;
  pic.LoadFromFile(path);
  const auto* png = dynamic_cast<const TPNGObject*>(pic.Graphic());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->GetHeader()->ColorType, COLOR_RGBALPHA);
  EXPECT_EQ(png->GetHeader()->BitDepth, 16);
  Bitmap24 canvas(40, 40);
  canvas.Fill(Bitmap24::RGB(0, 0, 0));
  pic.Graphic()->StretchDraw(canvas, 0, 0, 2 * side, 2 * side);
  auto blend = [](int src) { return uint8_t((src * 153 + 255) >> 8); };
  EXPECT_EQ(canvas.Pixel(0, 0), 0u);  // transparent corner keeps the canvas
  EXPECT_EQ(canvas.Pixel(2 * r, 0), Bitmap24::RGB(blend(200), blend(30), blend(60)));
  EXPECT_EQ(canvas.Pixel(2 * r + 1, 2 * r + 1), Bitmap24::RGB(blend(200), blend(30), blend(60)));
  EXPECT_EQ(canvas.Pixel(2 * side, 2 * side), 0u);
}
