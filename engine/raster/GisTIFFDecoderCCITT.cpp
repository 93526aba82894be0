// CCITT decoding for TIFF compressions 2 and 4.
#include "engine/raster/GisTIFFDecoder.h"

int32_t GisTIFFDecodeCCITT(const uint8_t*, size_t, bool, bool, int32_t, int32_t, int32_t,
                           uint8_t*, bool& corrupt) {
  corrupt = true;
  return 0;
}
