// Fuzzes the Arc/Info export reader: any bytes read as an export file (plain
// or compressed) and, when they read, built into each feature class of the
// layer. Bad content must end in the engine's error, never a crash or hang.
#include <cstdint>
#include <exception>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream m;
  m.WriteBuffer(data, int64_t(size));
  m.setPosition(0);
  try {
    const TGIS_E00Coverage cov = GisReadE00(m, "fuzz.e00");
    for (TGIS_ShapeType t : {gisShapeTypeArc, gisShapeTypePolygon, gisShapeTypePoint}) {
      try {
        TGIS_LayerE00 layer;
        layer.FeatureClass = t;
        layer.LoadCoverage(cov);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
