// Reading every value of an elevation grid through the layer factory (the
// formats of engine/raster/<format>/), row by row as the drawing reads
// them, printing seconds, the cells read, a checksum of the valid values
// and the peak resident memory (KB). raster_grid_formats.sh runs it beside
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
    for (float v : row)
      if (v != g->NoDataValue && !std::isnan(v)) sum += v;
    cells += w;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%.3f %lld %.6g %ld\n", s, cells, sum, u.ru_maxrss);
  return 0;
}
