// Fuzzes the dBASE table reader: the structure is read, then every field of
// the first records by index and by name. Bad content must end in the
// engine's error or a Null value, never a crash or a read past a buffer.
// The reader takes the input as an opened file held in memory, as a layer
// hands it the table it opened (nothing is written to the disk).
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "platform/FileRead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cc::files::InputFile file;
  file.OpenMemory(std::make_shared<const std::vector<uint8_t>>(data, data + size), size);
  try {
    TGIS_DbfFieldList fields;
    TGIS_FileDBF dbf("/fuzz/layer.dbf", std::move(file), &fields);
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
