// Fuzzes the TIGER/Line reader: the input split at NUL bytes gives the
// .rt1, .rt2, .rtc and .rtz files of one set (missing ones empty). Bad
// content must end in the engine's error, never a crash or hang.
#include <cstdint>
#include <cstring>
#include <exception>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/tiger/GisLayerTiger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream files[4];
  size_t from = 0;
  for (int k = 0; k < 4; ++k) {
    const void* nul = from < size ? std::memchr(data + from, 0, size - from) : nullptr;
    const size_t to = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    if (to > from) files[k].WriteBuffer(data + from, int64_t(to - from));
    files[k].setPosition(0);
    from = to < size ? to + 1 : size;
  }
  TGIS_TigerFiles set;
  set.rt1 = &files[0];
  set.rt2 = &files[1];
  set.rtc = &files[2];
  set.rtz = &files[3];
  try {
    const TGIS_TigerSet read = GisReadTiger(set);
    TGIS_LayerTiger layer;
    layer.LoadSet(read);
  } catch (const std::exception&) {
  }
  return 0;
}
