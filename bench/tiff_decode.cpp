// Decoding an 8192 x 8192 UInt16 LZW grid (with and without the horizontal
// predictor) and a 2880 x 1200 8-bit grey page with the engine's TIFF
// layer, one thread: every row through the
// decoders (samples as stored), and every row as grid values. The files are
// written by bench/tiff_decode.sh with libtiff, which it also times on them;
// they are named by TIFF_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"

namespace {

std::string file(benchmark::State& state, const char* name) {
  const char* dir = std::getenv("TIFF_BENCH_DIR");
  if (!dir) {
    state.SkipWithError("TIFF_BENCH_DIR is not set (run bench/tiff_decode.sh)");
    return {};
  }
  return std::string(dir) + "/" + name;
}

void Rows(benchmark::State& state, const char* name, bool values) {
  const std::string path = file(state, name);
  if (path.empty()) return;
  for (auto _ : state) {
    state.PauseTiming();
    TGIS_LayerTIFF l;
    l.UseConfig = false;
    l.Path = path;
    l.Open();
    l.Dormant();
    std::vector<uint8_t> row;
    state.ResumeTiming();
    for (int32_t r = 0; r < l.PageHeight; ++r) {
      if (values) {
        l.readGridRow(r);
        benchmark::DoNotOptimize(l.gridValue(0));
      } else {
        l.readRawRow(r, 0, row);
        benchmark::DoNotOptimize(row[0]);
      }
    }
  }
}

void BM_TiffLzwRows(benchmark::State& s) { Rows(s, "lzw.tif", false); }
void BM_TiffLzwPredictorRows(benchmark::State& s) { Rows(s, "lzw_pred.tif", false); }
void BM_TiffLzwGridValues(benchmark::State& s) { Rows(s, "lzw.tif", true); }
void BM_TiffLzw8BitRows(benchmark::State& s) { Rows(s, "lzw8.tif", false); }

}  // namespace

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_TiffLzwRows)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK(BM_TiffLzwPredictorRows)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK(BM_TiffLzwGridValues)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK(BM_TiffLzw8BitRows)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK_MAIN();
