// Opening an elevation grid with the engine's TIFF layer: the open reads the
// directory and samples rows for the grid's value range, as a map does when
// the grid is added. The files are written by bench/tiff_open.sh with
// gdal_translate and named by TIFF_OPEN_FILES (paths separated by ':');
// BM_TiffOpenGrid/<i> opens the i-th; its real time is the wall time, its
// processor time that of every thread of the process.
// BM_TiffSampledRows/<i> decodes, on one thread, the rows the open samples
// (min(height, 900) at even steps, starting half a step in) of the i-th file
// with a fresh decoder set as the layer's, the layer opened before the
// clock: the decoding alone, beside libtiff decoding the same strips.
//   bench_tiff_open open FILE   opens FILE once (a whole process: start-up,
//                               open and value range) and prints its range.
//   bench_tiff_open rows FILE   prints the rows the open samples, the strips
//                               holding them and their bytes as stored and
//                               decoded.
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

// The rows the layer's value-range pass samples (as prepareMinMaxZ takes
// them) and the strips (or rows of tiles) holding them.
struct Sampled {
  std::vector<int32_t> rows;
  uint64_t strips = 0, stored = 0, decoded = 0;
};

Sampled SampledRows(const TGIS_LayerTIFF& l) {
  Sampled s;
  const int32_t h = l.PageHeight, count = std::min(h, 900);
  const double step = double(h) / count;
  for (int32_t i = 0; i < count; ++i) s.rows.push_back(std::clamp(int32_t(step / 2 + i * step), 0, h - 1));
  const int32_t rps = std::max(l.RowsPerStrip, 1), across = std::max(l.TilesAcross, 1);
  int64_t last = -1;
  for (const int32_t r : s.rows) {
    if (r / rps == last) continue;
    last = r / rps;
    for (int32_t c = 0; c < across; ++c) {
      const size_t k = size_t(last * across + c);
      if (k >= l.Strips.size()) continue;
      ++s.strips;
      s.stored += l.Strips[k].Bytes;
      s.decoded += uint64_t(l.Decoders.empty() ? 0 : l.Decoders[0]->State.RowBytes) * uint64_t(rps);
    }
  }
  return s;
}

void BM_TiffSampledRows(benchmark::State& state) {
  const auto files = Files();
  const size_t i = size_t(state.range(0));
  if (i >= files.size()) {
    state.SkipWithError("TIFF_OPEN_FILES names no such file (run bench/tiff_open.sh)");
    return;
  }
  TGIS_LayerTIFF l;
  l.UseConfig = false;
  l.Path = files[i];
  l.Open();
  if (l.Decoders.empty() || l.TilesAcross != 1) {
    state.SkipWithError("a compressed striped grid is expected");
    return;
  }
  const Sampled s = SampledRows(l);
  const int32_t rps = std::max(l.RowsPerStrip, 1);
  for (auto _ : state) {
    TGIS_FileTIFFDecoder d;
    d.State = l.Decoders[0]->State;
    d.SetUp();
    uint8_t sink = 0;
    for (const int32_t r : s.rows) {
      if (!d.DecodeLine(r % rps, r / rps)) state.SkipWithError("a row did not decode");
      sink ^= d.State.Row[0];
    }
    benchmark::DoNotOptimize(sink);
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
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("med", Median)
    ->ComputeStatistics("least", Least)
    ->ComputeStatistics("most", Most);

BENCHMARK(BM_TiffSampledRows)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("med", Median)
    ->ComputeStatistics("least", Least)
    ->ComputeStatistics("most", Most);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "rows") == 0) {
    TGIS_LayerTIFF l;
    l.UseConfig = false;
    l.Path = argv[2];
    l.Open();
    const Sampled s = SampledRows(l);
    std::printf("%zu %llu %llu %llu\n", s.rows.size(), (unsigned long long)s.strips,
                (unsigned long long)s.stored, (unsigned long long)s.decoded);
    return 0;
  }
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
