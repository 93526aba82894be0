// Reading every pixel of a CADRG frame group through the layer factory,
// row by row as the drawing reads them, printing seconds, the pixels read,
// a checksum of the colour bytes and the peak resident memory (KB).
// raster_cadrg.sh runs it beside GDAL's C API reading the same group.
//   bench_raster_cadrg read PATH/A.TOC
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/cadrg/GisLayerCADRG.h"
#include "engine/viewer/GisRegistredLayers.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "read") != 0) {
    std::fprintf(stderr, "usage: bench_raster_cadrg read PATH\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", argv[2]);
  auto* c = dynamic_cast<TGIS_LayerCADRG*>(l.get());
  if (!c) return 1;
  c->UseConfig = false;
  c->Open();
  if (c->Children.empty()) return 1;
  T_LayerCADRG_Child& g = *c->Children[0];
  std::vector<uint8_t> row(static_cast<size_t>(g.RowBytes));
  unsigned long long sum = 0, pixels = 0;
  for (int32_t r = 0; r < g.BitHeight; ++r) {
    if ((g.*(g.LineReader))(row.data(), r, 0, g.RowBytes) != g.RowBytes) return 1;
    for (uint8_t v : row) sum += v;
    pixels += uint64_t(g.BitWidth);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%.3f %llu %llu %ld\n", s, pixels, sum, u.ru_maxrss);
  return 0;
}
