// raster_dump PATH: opens PATH (.tif, .grd, .bil, ...) through the layer
// factory and prints the layer in the canonical JSON form of
// gdal_raster_dump.py.
#include <cstdio>
#include <exception>

#include "engine/formats/exchange/RasterDump.h"
#include "engine/layers/GisLayerFormats.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raster_dump PATH\n");
    return 2;
  }
  try {
    GisRegisterLayerFormats();
    const std::string out = raster_dump::Path(std::string(argv[1]));
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
