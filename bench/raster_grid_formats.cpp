// Reading every value of an elevation grid through the layer factory (the
// formats of engine/raster/<format>/), row by row as the drawing reads
// them, printing seconds, the cells read, a checksum of the valid values,
// the peak resident memory (KB) and the processor seconds. raster_grid_formats.sh runs it beside
// GDAL's C API reading the same files.
//   bench_raster_grid_formats read PATH
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"

// The running sum over a row's valid values, in a function of its own so
// that the sum stays in a register (as the C side's loop keeps it).
[[gnu::noinline]] double addValid(const float* v, size_t n, double noData, double sum) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] != noData && !std::isnan(v[i])) sum += v[i];
  return sum;
}

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "read") != 0) {
    std::fprintf(stderr, "usage: bench_raster_grid_formats read PATH\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", argv[2]);
  auto* g = dynamic_cast<TGIS_LayerPixel*>(l.get());
  if (!g) return 1;
  g->UseConfig = false;
  g->Open();
  const int32_t w = g->BitWidth, h = g->BitHeight;
  std::vector<float> row(static_cast<size_t>(w));
  double sum = 0;
  long long cells = 0;
  for (int32_t r = 0; r < h; ++r) {
    if (g->getNativeLine(row, r, 0, w) != w) return 1;
    sum = addValid(row.data(), row.size(), g->NoDataValue, sum);
    cells += w;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  std::printf("%.3f %lld %.6g %ld %.3f\n", secs, cells, sum, u.ru_maxrss, cpu);
  return 0;
}
