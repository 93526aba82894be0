// Real plate photographs with colony counts made by people
// (CC_SHARED_DIR/plates/counts.csv): one fixed pipeline of our filters and
// the circle counter must come close to every recorded count.
//
// The pipeline, on a copy downscaled four times (612 x 612; colonies are then
// 5 to 10 pixels across):
//   gray; the local background (8 blur passes at offset 2) is subtracted,
//   so that only spots brighter than their surroundings remain (inverted
//   background, blend mode Subtract); threshold at 45; 3 x 3 median, which
//   removes thin reflections; circular crop to the plate's inside (radius
//   0.44 of the width); outline of the white regions; circles of radius 3
//   to 5 (minimum 2, maximum 6).
// Tolerance: each plate within 25 % of its recorded count, and the mean of
// the absolute errors within 12 %. The test prints the count of each plate.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Picture.h"

namespace {

constexpr int kDownscale = 4;
constexpr int kBackgroundPasses = 8;
constexpr int kThreshold = 45;
constexpr double kPlateRadius = 0.44;
constexpr int kMinRadius = 2, kMaxRadius = 6;
constexpr double kTolerance = 0.25, kMeanTolerance = 0.12;

struct Plate {
  std::string file;
  int count;
};

std::vector<Plate> ReadCounts(const std::string& path) {
  std::vector<Plate> plates;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    int n = 0;
    const char* first = line.data() + comma + 1;
    const char* last = line.data() + line.size();
    while (last > first && (last[-1] == '\r' || last[-1] == ' ')) --last;
    if (std::from_chars(first, last, n).ec != std::errc()) continue;
    plates.push_back({line.substr(0, comma), n});
  }
  return plates;
}

// Average of each f x f block.
Bitmap24 Downscale(const Bitmap24& src, int f) {
  Bitmap24 out(src.Width() / f, src.Height() / f);
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x)
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int j = 0; j < f; ++j) {
          const uint8_t* row = src.ScanLine(y * f + j) + size_t(x * f) * 3 + k;
          for (int i = 0; i < f; ++i) sum += row[i * 3];
        }
        out.ScanLine(y)[x * 3 + k] = uint8_t((sum + f * f / 2) / (f * f));
      }
  return out;
}

int CountColonies(Bitmap24 bmp) {
  TEffects::ConvertToGray(bmp);
  Bitmap24 background = bmp;
  TEffects::ApplyGaussianBlur(background, kBackgroundPasses, 2);
  TEffects::InvertColors(background);
  TEffects::BlendBitmaps(bmp, bmp, background, 7);  // max(0, gray - background)
  TEffects::ApplyThreshold(bmp, kThreshold);
  TEffects::ApplyMedian(bmp);
  const double cx = bmp.Width() / 2.0, cy = bmp.Height() / 2.0, r = kPlateRadius * bmp.Width();
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      if (std::hypot(x - cx, y - cy) > r) bmp.SetPixel(x, y, 0);
  TEffects::OutlineRegions(bmp);
  TImageMatrix m;
  TEffects::BitmapToMatrix(bmp, m);
  return TEffects::CountCircles(m, kMinRadius, kMaxRadius);
}

TEST(PlatesTest, CountsComeCloseToPeoplesCounts) {
  const std::string dir = std::string(CC_SHARED_DIR) + "/plates/";
  const std::vector<Plate> plates = ReadCounts(dir + "counts.csv");
  if (plates.empty()) GTEST_SKIP() << "no plate photographs in " << dir;
  InitPictureFormats();
  double errorSum = 0;
  for (const Plate& p : plates) {
    TPicture pic;
    ASSERT_NO_THROW(pic.LoadFromFile(dir + p.file)) << p.file;
    const int got = CountColonies(Downscale(pic.ToBitmap(), kDownscale));
    const double error = double(got - p.count) / p.count;
    std::printf("  %-12s people %4d, counted %4d (%+.0f %%)\n", p.file.c_str(), p.count, got, 100 * error);
    EXPECT_LE(std::fabs(error), kTolerance) << p.file << ": " << got << " for " << p.count;
    errorSum += std::fabs(error);
  }
  EXPECT_LE(errorSum / double(plates.size()), kMeanTolerance);
}

// The full-size photographs through the two recipes the benchmarks time:
// gray, threshold 120, outline and circles of radius 5 to 29 (the replay's
// "Hought Circle: 4 - 30"), and Canny with gray and blur (0.93, 0.2) with
// circles of radius 4 to 30. The counts are those the counter has always
// given; a faster counter must give the same, and counting straight in the
// bitmap must give what the matrix round trip gives, stamps included.
TEST(PlatesTest, FullSizeCountsStayTheSame) {
  struct Case {
    const char* file;
    int binarized, canny;
  } cases[] = {
      {"plate2.jpg", 584, 12550},  {"plate3.jpg", 448, 8287},   {"plate4.jpg", 1349, 3676},
      {"plate7.jpg", 397, 12172},  {"plate10.jpg", 1485, 3492}, {"plate13.jpg", 1337, 2030},
      {"plate16.jpg", 794, 8573},  {"plate21.jpg", 556, 12411},
  };
  const std::string dir = std::string(CC_SHARED_DIR) + "/plates/";
  if (!std::ifstream(dir + "plate2.jpg")) GTEST_SKIP() << "no plate photographs in " << dir;
  InitPictureFormats();
  for (const Case& c : cases) {
    TPicture pic;
    ASSERT_NO_THROW(pic.LoadFromFile(dir + c.file)) << c.file;
    const Bitmap24 photo = pic.ToBitmap();

    Bitmap24 viaMatrix = photo;
    TEffects::ConvertToGray(viaMatrix);
    TEffects::ApplyThreshold(viaMatrix, 120);
    TEffects::OutlineRegions(viaMatrix);
    Bitmap24 inPlace = viaMatrix;
    TImageMatrix m;
    m.LoadFromBitmap(viaMatrix);
    const int n = TEffects::CountCircles(m, 4, 30);
    m.SaveToBitmap(viaMatrix);
    EXPECT_EQ(n, c.binarized) << c.file;
    EXPECT_EQ(TEffects::CountCirclesInBitmap(inPlace, 4, 30), c.binarized) << c.file;
    EXPECT_TRUE(inPlace == viaMatrix) << c.file;

    TEffects fx;
    Bitmap24 edges;
    fx.DetectCannyEdgesGray(photo, edges, 0.93f, 0.20f);
    TImageMatrix e;
    TEffects::BitmapToMatrix(edges, e);
    EXPECT_EQ(TEffects::CountCircles(e, 3, 31), c.canny) << c.file;
  }
}

}  // namespace
