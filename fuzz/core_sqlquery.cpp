// The expression evaluator's compiler and evaluation over any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TGIS_SqlQuery q;
  try {
    q.Prepare(text);
  } catch (const EGIS_Exception&) {
    return 0;
  }
  auto find = [](const std::string& name) { return int32_t(name.size() % 4); };
  auto get = [](TObject*, int32_t i) -> TGIS_Variant {
    switch (i) {
      case 0: return TGIS_Variant(2.5);
      case 1: return TGIS_Variant("Abc_d%");
      case 2: return TGIS_Variant(int32_t(-7));
      default: return TGIS_Variant::Null();
    }
  };
  TObject obj;
  q.ParseAsBoolean(&obj, get, find, false);
  q.ParseAsFloat(&obj, 0, get, find);
  return 0;
}
