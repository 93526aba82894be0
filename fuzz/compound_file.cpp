// Fuzzes the compound-file reader: any bytes give a listing and streams of
// exactly their recorded sizes, or CompoundFileError; nothing else escapes.
// A hostile file may list one name twice: the first entry is the one read.
#include "platform/CompoundFile.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    CompoundFileReader reader(std::vector<uint8_t>(data, data + size));
    std::map<std::string, uint64_t> first;
    for (const CompoundFileReader::Entry& e : reader.Entries())
      if (!e.storage) first.emplace(e.path, e.size);
    for (const auto& [path, bytes] : first) {
      if (!reader.HasStream(path)) abort();
      if (reader.ReadStream(path).size() != bytes) abort();
    }
  } catch (const CompoundFileError&) {
  }
  return 0;
}
