// Opening the plate photographs as the program opens a picture
// (TPicture::LoadFromFile: the file read whole, the format chosen by the
// registry, the JPEG decoded into the 24-bit bitmap), each file opened
// `rounds` times, the best round kept per file. bench/picture_open.sh runs
// OpenCV's imread on the same files beside it.
//
// Usage: bench_picture_open [rounds] FILE...
// Output: one "image <name> <best ms> <width> <height>" line per file, then
// "total <sum of best ms>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Picture.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s rounds FILE...\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  InitPictureFormats();
  double total = 0;
  for (int i = 2; i < argc; ++i) {
    double best = 1e30;
    int w = 0, h = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = Clock::now();
      TPicture pic;
      try {
        pic.LoadFromFile(argv[i]);
      } catch (const EPictureError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      w = pic.Width();
      h = pic.Height();
    }
    const std::string path = argv[i];
    std::printf("image %s %.2f %d %d\n", path.substr(path.find_last_of('/') + 1).c_str(), best, w, h);
    total += best;
  }
  std::printf("total %.2f\n", total);
  return 0;
}
