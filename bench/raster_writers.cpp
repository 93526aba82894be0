// LZW TIFF encoding of an 8192 x 8192 RGB picture through the TIFF writer
// (predictor 2, one strip, as an export of one row of tiles writes it), and
// GIF decoding through the GIF layer. Files go to $RASTER_BENCH_DIR; the
// GIF to decode is $RASTER_BENCH_DIR/big.gif. Compared with tiffcp and GDAL
// by raster_writers.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/raster/gif/GisLayerGIF.h"
#include "engine/raster/writers/GisFileTIFF.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

std::string dir() {
  const char* d = std::getenv("RASTER_BENCH_DIR");
  return d ? d : "/tmp";
}

// The same picture as the script's: bytes red, green, blue from x and y.
const Bitmap24& picture() {
  static const Bitmap24 b = [] {
    const int n = 8192;
    Bitmap24 p(n, n);
    for (int y = 0; y < n; ++y) {
      uint8_t* s = p.ScanLine(y);
      for (int x = 0; x < n; ++x) {
        s[x * 3 + 2] = uint8_t(x * 7 + y);
        s[x * 3 + 1] = uint8_t((x * y) >> 3);
        s[x * 3] = uint8_t(y * 5 + (x >> 4) + ((x * 131 + y * 71) % 17));
      }
    }
    return p;
  }();
  return b;
}

void BM_TiffLzwEncodeRgb(benchmark::State& state) {
  const Bitmap24& p = picture();
  for (auto _ : state) {
    TGIS_FileTIFF t(dir() + "/ours.tif", GisExtent(0, 0, 8192, 8192), 8192, 8192, 100, 100, 96);
    t.Write(0, 0, p);
    t.FinalizeWrite();
  }
}
BENCHMARK(BM_TiffLzwEncodeRgb)->Unit(benchmark::kMillisecond);

void BM_GifDecode(benchmark::State& state) {
  GisRegisterLayerGIF();
  for (auto _ : state) {
    TGIS_LayerGIF l;
    l.Path = dir() + "/big.gif";
    l.UseConfig = false;
    l.Open();
    benchmark::DoNotOptimize(l.GifBitmap.data());
  }
}
BENCHMARK(BM_GifDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
