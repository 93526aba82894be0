// Fuzzes the number, latitude/longitude and template readers of the engine
// core: any input must give a value or a clean error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  double v = 0;
  DotTryStrToFloat(text, v);
  GisTryStrToFloat(text, ',', v);
  try {
    v = DotStrToFloat(text);
    const std::string back = DotFloatToStr(v);
    double again = 0;
    if (!GisTryStrToFloat(back, '.', again) && back.find("INF") == std::string::npos &&
        back.find("NAN") == std::string::npos)
      __builtin_trap();  // what we write we must read
  } catch (const EConvertError&) {
  }
  for (bool latitude : {true, false}) {
    try {
      const double a = latitude ? GisStrToLatitude(text) : GisStrToLongitude(text);
      (void)(latitude ? GisLatitudeToStr(a) : GisLongitudeToStr(a));
    } catch (const EGIS_Exception&) {
    }
  }
  // The input as a message template with the exception's two arguments,
  // and as a template with numbers.
  EGIS_Exception e(text, "detail", 42, text);
  (void)e.what();
  const TGIS_FormatArg args[] = {TGIS_FormatArg(1.5), TGIS_FormatArg(int32_t(7)),
                                 TGIS_FormatArg(text)};
  std::string out;
  GisTryFormat(text, args, out);
  return 0;
}
