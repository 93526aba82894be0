// Fuzzes the version 7 design file reader: any bytes read as a design file,
// element by element to the end (shapes, complexes, cells, linkages), then
// the range extent and random access through the restart positions. Bad
// content must end the run, never crash, read past an element or hang.
#include <cstdint>
#include <exception>

#include "engine/core/GisStreams.h"
#include "engine/formats/cadxml/dgn/GisFileDGN.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream m;
  m.WriteBuffer(data, int64_t(size));
  m.setPosition(0);
  try {
    TGIS_DgnV7Reader reader(m);
    reader.ClassFilterActive = size > 0 && (data[0] & 0x40);
    TGIS_DgnFeature f;
    int32_t last = 0;
    while (reader.Next(f)) last = f.Uid;
    reader.RangeExtent();
    const auto& pos = reader.RestartPositions();
    const auto& uids = reader.RestartUids();
    for (size_t b = 0; b < pos.size(); ++b) {
      reader.Restart(pos[b], uids[b]);
      for (int k = 0; k < 4 && reader.Next(f); ++k) {
      }
    }
    (void)last;
  } catch (const std::exception&) {
  }
  return 0;
}
