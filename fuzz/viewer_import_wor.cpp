// Fuzzes the import of ".WOR" projects (see ImportProjectFuzz.h).
#include "ImportProjectFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return import_fuzz::Run(data, size, ".WOR");
}
