// Fuzzes the MIF/MID reader and writer: the input up to its first NUL byte
// is the .mif, the rest the .mid. A pair that reads is written and read
// again. Bad content must end in the engine's error, never a crash or hang.
//
// What an input costs: the pair is read from memory; the writer replaces
// files as one set (it has no other way out), so it writes to a folder in
// memory where there is one (/dev/shm), with the syncs of the replace
// helpers turned off (they would wait for a disk on every input, and no
// power is cut here).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/mapinfo/GisFileMIF.h"
#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"

namespace {

std::string g_folder, g_stem;

// The files of this process (the written pair, its backups) go at exit.
void removeFiles() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(g_folder, ec))
    if (e.path().filename().string().rfind(g_stem, 0) == 0) std::filesystem::remove(e.path(), ec);
}

const std::string& base() {
  static const std::string b = [] {
    std::error_code ec;
    g_folder = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    g_stem = "fuzz_exchange_mif_" + std::to_string(getpid());
    std::atexit(removeFiles);
    cc::files::ReplaceCalls().fsync = [](int) { return 0; };
    return g_folder + "/" + g_stem;
  }();
  return b;
}

cc::files::InputFile inMemory(const uint8_t* data, size_t size) {
  cc::files::InputFile f;
  f.OpenMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size), cc::limits::MaxLayerFileBytes);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t mifSize = nul ? size_t(nul - data) : size;
  const std::string& b = base();
  try {
    TGIS_FileMIF f;
    f.Read(b + ".mif", inMemory(data, mifSize), b + ".mid",
           inMemory(nul ? nul + 1 : data + size, nul ? size - mifSize - 1 : 0));
    f.Write(b + "_out.mif", b + "_out.mid", {0, 0, 1, 1});
    TGIS_FileMIF g;
    g.Read(b + "_out.mif", b + "_out.mid");
  } catch (const std::exception&) {
  }
  return 0;
}
