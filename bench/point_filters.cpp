// Point filters on a 12-megapixel photograph-like image (4000 x 3000).
// With CC_BENCH_WRITE_IMAGE=<path> in the environment the program only
// writes that image as a bitmap file, so that peer tools can run the same
// operations on the same pixels (bench/point_filters.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "app/effects/Teffects.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with a little deterministic noise: every byte value
// occurs and neighbouring pixels differ, as in a photograph of a plate.
const Bitmap24& Source() {
  static const Bitmap24 bmp = [] {
    Bitmap24 b(kWidth, kHeight);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* p = b.ScanLine(y);
      for (int x = 0; x < kWidth; ++x, p += 3) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        p[0] = clamp((x * 255) / kWidth + noise);
        p[1] = clamp((y * 255) / kHeight + noise);
        p[2] = clamp(((x + y) * 255) / (kWidth + kHeight) - noise);
      }
    }
    return b;
  }();
  return bmp;
}

// Each iteration works on a fresh copy; the copy is not timed.
template <class F>
void RunFilter(benchmark::State& state, F&& filter) {
  Bitmap24 work;
  for (auto _ : state) {
    state.PauseTiming();
    work = Source();
    state.ResumeTiming();
    filter(work);
    benchmark::DoNotOptimize(work.Bits());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_InvertColors(benchmark::State& s) { RunFilter(s, [](Bitmap24& b) { TEffects::InvertColors(b); }); }
void BM_ConvertToGray(benchmark::State& s) { RunFilter(s, [](Bitmap24& b) { TEffects::ConvertToGray(b); }); }
void BM_ApplyThreshold(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::ApplyThreshold(b, 127); });
}
void BM_EqualizeHistogram(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::EqualizeHistogram(b); });
}
void BM_AdjustContrast(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::AdjustContrast(b, 100); });
}
void BM_AdjustSaturation(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::AdjustSaturation(b, 100); });
}
void BM_ApplySolarize(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::ApplySolarize(b, 100); });
}
void BM_ApplyPosterize(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::ApplyPosterize(b, 64); });
}
void BM_ShiftHSL(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::ShiftHSL(b, 40, 3); });
}
void BM_RestrainBackground(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::RestrainBackground(b, 20); });
}
void BM_FilterChannels(benchmark::State& s) {
  RunFilter(s, [](Bitmap24& b) { TEffects::FilterChannels(b, 4); });
}

BENCHMARK(BM_InvertColors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualizeHistogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjustContrast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjustSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplySolarize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPosterize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftHSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestrainBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChannels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("CC_BENCH_WRITE_IMAGE")) {
    try {
      SaveBitmapFile(Source(), path);
    } catch (const std::exception& e) {
      std::fputs(e.what(), stderr);
      std::fputs("\n", stderr);
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
