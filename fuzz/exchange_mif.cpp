// Fuzzes the MIF/MID reader and writer: the input up to its first NUL byte
// is the .mif, the rest the .mid. A pair that reads is written and read
// again. Bad content must end in the engine's error, never a crash or hang.
//
// What an input costs: the pair is read from memory, and written to memory
// by the writer's stream form (the same texts its file form puts in the
// set it replaces), then read again from those bytes; nothing touches the
// disk.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "platform/FileRead.h"
#include "platform/Limits.h"

namespace {

const std::string kMif = "/fuzz/layer.mif", kMid = "/fuzz/layer.mid";

cc::files::InputFile inMemory(const uint8_t* data, size_t size) {
  cc::files::InputFile f;
  f.OpenMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size), cc::limits::MaxLayerFileBytes);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t mifSize = nul ? size_t(nul - data) : size;
  try {
    TGIS_FileMIF f;
    f.Read(kMif, inMemory(data, mifSize), kMid, inMemory(nul ? nul + 1 : data + size, nul ? size - mifSize - 1 : 0));
    TMemoryStream mif, mid;
    f.Write(mif, mid, {0, 0, 1, 1});
    TGIS_FileMIF g;
    g.Read(kMif, inMemory(mif.Memory(), size_t(mif.getSize())), kMid,
           inMemory(mid.Memory(), size_t(mid.getSize())));
  } catch (const std::exception&) {
  }
  return 0;
}
