// Fuzzes the MapInfo .map reader: the header and tool lists, then objects
// read at every 4-byte step of the first blocks as the TAB layer reads them
// (centre, coordinates, sections of regions and polylines). Bad content must
// end in the engine's error, never a crash, a huge allocation or a hang.
// The reader takes the input as an opened file held in memory, as the TAB
// layer hands it the file it opened (nothing is written to the disk).
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"
#include "platform/FileRead.h"

namespace {

void readObject(TGIS_FileTAB_MAP& map, int64_t at) {
  map.Seek(at, soBeginning);
  map.ReadRecord();
  const uint8_t t = map.ObjectType;
  const bool compressed = TGIS_FileTAB_MAP::IsCompressed(t);
  switch (t) {
    case 1: case 2: case 4: case 5: case 19: case 20:
      if (compressed) map.ReadCenterFromBlock();
      map.ReadExtent(compressed);
      break;
    case 13: case 14: case 37: case 38: case 46: case 47: case 49: case 50: {
      const int64_t coords = map.ReadLongint();
      map.ReadLongint();
      const int32_t sections = map.ReadWord();
      if (compressed) {
        map.ReadWord();
        map.ReadWord();
        map.ReadCenter();
      }
      if (coords <= 0 || coords >= map.getSize()) return;
      map.Seek(coords, soBeginning);
      map.StartChain();
      const auto list = map.ReadSections(t, sections);
      const int64_t after = map.getPosition();
      for (const auto& s : list) map.ReadSectionVertices(t, s, after);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cc::files::InputFile file;
  file.OpenMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size), size);
  try {
    TGIS_FileTAB_MAP map("/fuzz/layer.map", std::move(file));
    map.ReadHeader();
    map.ReadHeader();
    for (int64_t at = 512 + 8; at < map.getSize() && at < 4096; at += 4) {
      try {
        readObject(map, at);
      } catch (const EGIS_Exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
