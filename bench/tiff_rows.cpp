// Reading rows of a 20000 x 20000 uncompressed 8-bit TIFF of one strip (a
// sparse file of 400 MB written by bench/tiff_rows.sh, which times GDAL on
// the same file): one row in the middle after opening, and every tenth row.
// The process's peak resident memory is reported with each result (the
// counter peak_kb), for the ratio beside GDAL's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"

namespace {

std::string file(benchmark::State& state) {
  const char* path = std::getenv("TIFF_ROWS_FILE");
  if (!path) state.SkipWithError("TIFF_ROWS_FILE is not set (run bench/tiff_rows.sh)");
  return path ? path : "";
}

// The process's peak resident set (VmHWM) in kilobytes.
double peakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
  std::fclose(f);
  return kb;
}

void Rows(benchmark::State& state, int32_t step) {
  const std::string path = file(state);
  if (path.empty()) return;
  std::vector<uint8_t> row;
  for (auto _ : state) {
    TGIS_LayerTIFF l;
    l.UseConfig = false;
    l.Path = path;
    l.Open();
    if (step == 0) {
      l.readRawRow(l.PageHeight / 2, 0, row);
      benchmark::DoNotOptimize(row[0]);
    } else {
      for (int32_t r = 0; r < l.PageHeight; r += step) {
        l.readRawRow(r, 0, row);
        benchmark::DoNotOptimize(row[0]);
      }
    }
  }
  state.counters["peak_kb"] = peakKb();
}

void BM_TiffOneRow(benchmark::State& s) { Rows(s, 0); }
void BM_TiffEveryTenthRow(benchmark::State& s) { Rows(s, 10); }

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

// The one-row case runs first: its peak is the open and one row alone.
BENCHMARK(BM_TiffOneRow)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK(BM_TiffEveryTenthRow)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Best);
BENCHMARK_MAIN();
