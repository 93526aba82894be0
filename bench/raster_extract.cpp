// One extraction from a raster layer opened through the layer factory: a
// grid (GetGrid) or a bitmap (GetBitmap) of the map extent of the file
// pixels X, Y, W, H (from the top-left corner) at OUTW x OUTH, printing
// seconds, the cells made, a checksum of their values and the peak
// resident memory (KB). raster_extract.sh runs it beside gdal_translate
// -srcwin of the same window and size.
//   bench_raster_extract grid|bitmap PATH X Y W H OUTW OUTH
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"

int main(int argc, char** argv) {
  if (argc < 9 || (std::strcmp(argv[1], "grid") != 0 && std::strcmp(argv[1], "bitmap") != 0)) {
    std::fprintf(stderr, "usage: bench_raster_extract grid|bitmap PATH X Y W H OUTW OUTH\n");
    return 2;
  }
  const bool grid = std::strcmp(argv[1], "grid") == 0;
  const double x = std::atof(argv[3]), y = std::atof(argv[4]), w = std::atof(argv[5]), h = std::atof(argv[6]);
  const int32_t ow = std::atoi(argv[7]), oh = std::atoi(argv[8]);
  if (!(w > 0) || !(h > 0) || ow <= 0 || oh <= 0) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", argv[2]);
  auto* p = dynamic_cast<TGIS_LayerPixel*>(l.get());
  if (!p) return 1;
  p->UseConfig = false;
  p->Open();
  const TGIS_Extent& e = p->Extent;
  const TGIS_Extent window = GisExtent(e.XMin + x * p->PixelSizeX, e.YMax + (y + h) * p->PixelSizeY,
                                       e.XMin + (x + w) * p->PixelSizeX, e.YMax + y * p->PixelSizeY);
  double sum = 0;
  if (grid) {
    TGIS_GridArray g(size_t(oh), TGIS_SingleArray(size_t(ow), 0.0f));
    if (!p->GetGrid(window, g)) return 1;
    for (const auto& r : g)
      for (float v : r) sum += v;
  } else {
    Bitmap24 b(ow, oh);
    if (!p->GetBitmap(window, b)) return 1;
    for (int32_t j = 0; j < oh; ++j)
      for (int32_t i = 0; i < ow * 3; ++i) sum += b.ScanLine(j)[i];
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%.3f %d %.0f %ld\n", s, ow * oh, sum, u.ru_maxrss);
  return 0;
}
