// Opening an elevation grid with the engine's TIFF layer: the open reads the
// directory and samples rows for the grid's value range, as a map does when
// the grid is added. The files are written by bench/tiff_open.sh with
// gdal_translate and named by TIFF_OPEN_FILES (paths separated by ':');
// BM_TiffOpenGrid/<i> opens the i-th; its real time is the wall time, its
// processor time that of every thread of the process.
//   bench_tiff_open open FILE   opens FILE once (a whole process: start-up,
//                               open and value range) and prints its range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/raster/GisLayerTIFF.h"

namespace {

std::vector<std::string> Files() {
  std::vector<std::string> out;
  const char* list = std::getenv("TIFF_OPEN_FILES");
  if (!list) return out;
  std::stringstream ss(list);
  std::string f;
  while (std::getline(ss, f, ':'))
    if (!f.empty()) out.push_back(f);
  return out;
}

// TIFF_OPEN_THREADS sets the threads of the value-range pass (1: the
// ordered pass on one thread); unset, the layer's own choice.
int32_t RangeThreads() {
  const char* v = std::getenv("TIFF_OPEN_THREADS");
  return v ? std::atoi(v) : 0;
}

void BM_TiffOpenGrid(benchmark::State& state) {
  const auto files = Files();
  const size_t i = size_t(state.range(0));
  if (i >= files.size()) {
    state.SkipWithError("TIFF_OPEN_FILES names no such file (run bench/tiff_open.sh)");
    return;
  }
  for (auto _ : state) {
    TGIS_LayerTIFF l;
    l.UseConfig = false;
    l.RangeThreads = RangeThreads();
    l.Path = files[i];
    l.Open();
    benchmark::DoNotOptimize(l.MinZ);
  }
}

}  // namespace

double Median(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}
double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_TiffOpenGrid)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("med", Median)
    ->ComputeStatistics("least", Least)
    ->ComputeStatistics("most", Most);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    TGIS_LayerTIFF l;
    l.UseConfig = false;
    l.RangeThreads = RangeThreads();
    l.Path = argv[2];
    l.Open();
    std::printf("min %.9g max %.9g (threads %d)\n", double(l.MinZ), double(l.MaxZ),
                int(l.RangeThreadsUsed));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
