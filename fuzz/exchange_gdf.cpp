// Fuzzes the GDF reader: any bytes read as a file, then every attribute
// type asked of every shape. Bad content must end in the engine's error,
// never a crash or hang.
#include <cstdint>
#include <exception>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/gdf/GisFileGDF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream m;
  m.WriteBuffer(data, int64_t(size));
  m.setPosition(0);
  try {
    TGIS_GdfFile f(m, "fuzz.gdf");
    std::vector<TGIS_GdfShape> shapes;
    f.Read(shapes);
    for (const TGIS_GdfShape& s : shapes)
      for (const std::string& t : f.AttributeTypes()) f.AttributeValue(s.Attributes, t);
  } catch (const std::exception&) {
  }
  return 0;
}
