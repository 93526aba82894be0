// Fuzzes the dBASE table reader: the structure is read, then every field of
// the first records by index and by name. Bad content must end in the
// engine's error or a Null value, never a crash or a read past a buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <algorithm>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"

namespace {

const std::string& path() {
  static const std::string p = "/tmp/fuzz_exchange_dbf_" + std::to_string(getpid()) + ".dbf";
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    TGIS_DbfFieldList fields;
    TGIS_FileDBF dbf(path(), &fields, false);
    const int32_t records = std::min(dbf.getRecordCount(), 200);
    for (int32_t r = 0; r <= records + 1; ++r)
      for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        try {
          (void)dbf.GetField(r, "", i);
          (void)dbf.GetField(r, fields.FieldInfo(i).Name, 0);
        } catch (const EGIS_Exception&) {
        }
      }
  } catch (const std::exception&) {
  }
  return 0;
}
