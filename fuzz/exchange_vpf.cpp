// Fuzzes the vector product format table reader: the bytes up to the first
// "\0INDEX:" marker are a table, the rest its index file; every row is read
// by position and by id. Bad content must end in the engine's error, never
// a crash, a read past the buffer or a hang.
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "engine/formats/exchange/vpf/GisFileVPF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view marker("\0INDEX:", 7);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t at = input.find(marker);
  const std::string_view table = input.substr(0, at);
  const std::string_view index = at == std::string_view::npos ? std::string_view() : input.substr(at + marker.size());
  try {
    T_Table t("fuzz.lft", std::vector<uint8_t>(table.begin(), table.end()),
              std::vector<uint8_t>(index.begin(), index.end()));
    std::vector<T_VPFValue> v;
    for (int32_t i = 0; i < t.RowCount() && i < 10000; ++i) {
      t.ReadRowAt(i, v);
      t.ReadRow(i + 1, v);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
