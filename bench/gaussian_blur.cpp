// The filter window's "Ofuscador Gaussiano" at its default intensity on a
// 12-megapixel photograph: ApplyGaussianBlur with 100 passes at offset 2,
// one thread, each round on a fresh copy, the best round kept.
// bench/gaussian_blur.sh runs OpenCV's GaussianBlur of the same spread on
// the same image beside it.
//
// Usage: bench_gaussian_blur ROUNDS [PHOTO]
// The photograph (a plate, any size) is stretched to 4000 x 3000; without
// one, a pattern of that size. With CC_BENCH_WRITE_IMAGE=<file> the image
// is written there as a bitmap first; with CC_BENCH_PLAIN=1 the passes one
// after another (the plain path) are timed once as well.
// Output: "blur <best ms> <width> <height> passes <n> sigma <s>", then
// "plain <ms>" when asked.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/effects/KernelPath.h"
#include "app/effects/Teffects.h"
#include "platform/Picture.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
// The filter window's default intensity: the number of passes.
constexpr int kPasses = 100;
constexpr int kOffset = 2;

double TimeBlur(const Bitmap24& src) {
  using Clock = std::chrono::steady_clock;
  Bitmap24 b = src;
  const auto t0 = Clock::now();
  TEffects::ApplyGaussianBlur(b, kPasses, kOffset);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  InitPictureFormats();
  Bitmap24 img;
  if (argc > 2) {
    TPicture p;
    p.LoadFromFile(argv[2]);
    img = p.ToBitmap();
    TEffects::ResizeGraphic(img, kWidth, kHeight, false);
  } else {
    img = Bitmap24(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        img.SetPixel(x, y, Bitmap24::RGB(uint8_t(x * 7 + y * 3), uint8_t((x ^ y) * 5), uint8_t(x * y)));
  }
  if (const char* out = std::getenv("CC_BENCH_WRITE_IMAGE")) TEffects::SaveBitmap(img, out);
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) best = std::min(best, TimeBlur(img));
  // Each pass spreads a point by a variance of 8 pixels squared in both
  // directions (the four diagonal neighbours at distance 2, the rows above
  // already blurred in the same pass).
  std::printf("blur %.1f %d %d passes %d sigma %.4f\n", best, img.Width(), img.Height(), kPasses,
              std::sqrt(8.0 * kPasses));
  if (const char* plain = std::getenv("CC_BENCH_PLAIN"); plain && std::string(plain) == "1") {
    SetPlainKernels(true);
    std::printf("plain %.1f\n", TimeBlur(img));
    SetPlainKernels(false);
  }
  return 0;
}
