// Fuzzes the MIF/MID reader and writer: the input up to its first NUL byte
// is the .mif, the rest the .mid. A pair that reads is written and read
// again. Bad content must end in the engine's error, never a crash or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"

namespace {

std::string base() { return "/tmp/fuzz_exchange_mif_" + std::to_string(getpid()); }

bool save(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t mifSize = nul ? size_t(nul - data) : size;
  const std::string b = base();
  if (!save(b + ".mif", data, mifSize)) return 0;
  if (!save(b + ".mid", nul ? nul + 1 : data + size, nul ? size - mifSize - 1 : 0)) return 0;
  try {
    TGIS_FileMIF f;
    f.Read(b + ".mif", b + ".mid");
    f.Write(b + "_out.mif", b + "_out.mid", {0, 0, 1, 1});
    TGIS_FileMIF g;
    g.Read(b + "_out.mif", b + "_out.mid");
  } catch (const std::exception&) {
  }
  return 0;
}
