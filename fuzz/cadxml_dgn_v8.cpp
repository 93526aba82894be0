// Fuzzes the version 8 element stream decoder: the first byte chooses
// whether the rest is an inflated element run or zlib data to inflate
// (capped at 16 MB) first; the run is decoded twice, as the model header
// and as elements. Bad content must end in the engine's error, never a
// crash, a read past the run or a huge allocation.
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/formats/cadxml/dgn/GisFileDGN.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  try {
    std::vector<uint8_t> run;
    if (data[0] & 1) run = GisDgnInflate(data + 1, size - 1, "fuzz.dgn", uint64_t(16) << 20);
    else run.assign(data + 1, data + size);
    TGIS_DgnV8Reader reader;
    reader.readRootModelHeader(run);
    std::vector<TGIS_DgnFeature> features;
    reader.parseStream(run, features);
    reader.parseStream(run, features);
  } catch (const std::exception&) {
  }
  return 0;
}
