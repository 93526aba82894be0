// Tile-store pyramid: builds a pyramid from a GeoTIFF into the tile store a
// connection file names (level 1 from the image in blocks of 512 x 512
// pixels, then FinalizeWrite's coarser levels), printing seconds, cells
// written, 0, 0 and the peak resident memory (KB).
// database_pixelstore.sh runs it beside gdal_translate -of GPKG + gdaladdo.
//   bench_database_pixelstore build TIF KVZPS [subformat quality]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/database/pixelstore/GisFilePixelStore2.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int build(const std::string& tif, const std::string& kvzps, int32_t sub, int32_t quality) {
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  auto src = GisCreateLayer("", tif);
  if (!src) return 1;
  src->Open();
  auto* pixel = dynamic_cast<TGIS_LayerPixel*>(src.get());
  if (!pixel) return 1;
  const TGIS_Extent e = src->Extent;
  const int32_t w = pixel->BitWidth, h = pixel->BitHeight;
  auto store = GisCreatePixelStoreWriter(kvzps, e, w, h, quality, sub, 96);
  if (!store) return 1;
  const double p = (e.XMax - e.XMin) / w;
  long long cells = 0;
  // The image a band of 512 rows at a time, cut into blocks.
  const int32_t bw = (w + 511) / 512 * 512;
  Bitmap24 band(bw, 512), block(512, 512);
  for (int32_t y = 0; y < h; y += 512) {
    band.Fill(0);
    pixel->GetBitmap(GisExtent(e.XMin, e.YMax - (y + 512) * p, e.XMin + bw * p, e.YMax - y * p), band);
    for (int32_t x = 0; x < w; x += 512) {
      for (int32_t r = 0; r < 512; ++r)
        std::memcpy(block.ScanLine(r), band.ScanLine(r) + size_t(x) * 3, 512 * 3);
      store->Write(x, y, block);
      ++cells;
    }
  }
  store->FinalizeWrite();
  std::printf("%.3f %lld 0 0 %ld\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cells, peakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "build")
    return build(argv[2], argv[3], argc > 4 ? std::stoi(argv[4]) : 0, argc > 5 ? std::stoi(argv[5]) : 75);
  std::fprintf(stderr, "usage: %s build TIF KVZPS [subformat quality]\n", argv[0]);
  return 2;
}
