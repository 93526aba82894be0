// Decoding a 4096 x 4096 RGB PNG and a 4096 x 4096 8-bit palette PNG with
// the engine's codec, from memory, one thread. bench/png_decode.sh writes
// both files with libpng, times libpng on them and prints the ratios; the
// files are named by PNG_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

#include "engine/raster/GisPngImage.h"

namespace {

void Decode(benchmark::State& state, const char* name) {
  const char* dir = std::getenv("PNG_BENCH_DIR");
  if (!dir) {
    state.SkipWithError("PNG_BENCH_DIR is not set (run bench/png_decode.sh)");
    return;
  }
  TMemoryStream file;
  file.LoadFromFile(std::string(dir) + "/" + name);
  for (auto _ : state) {
    file.setPosition(0);
    TPNGObject img;
    img.LoadFromStream(file);
    benchmark::DoNotOptimize(img.GetScanline(0)[0]);
  }
}

void BM_PngDecodeRgb(benchmark::State& state) { Decode(state, "rgb.png"); }
void BM_PngDecodePalette(benchmark::State& state) { Decode(state, "palette.png"); }

}  // namespace

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_PngDecodeRgb)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK(BM_PngDecodePalette)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK_MAIN();
