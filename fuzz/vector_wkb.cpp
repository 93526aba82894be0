// Fuzzes the WKB reader: any input ends in a shape or the engine's error
// (EGIS_Exception, or the silent abort of a malformed text), never a crash,
// a read past the input or an allocation beyond what the input can fill. A
// shape that was read is written in every encoding and read back. Polygons
// go through the topology's repair as in the engine; input it cannot repair
// ends in its error ("Shape can not be fixed").
#include "VectorCodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto s = GisCreateShapeFromWKB(std::span<const uint8_t>(data, size), TGIS_ShapeOrigin{});
    if (s) codec_fuzz::again(*s);
  } catch (const EGIS_Exception&) {
  } catch (const EAbort&) {
  }
  return 0;
}
