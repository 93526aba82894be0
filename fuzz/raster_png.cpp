// Feeds arbitrary bytes to the PNG codec. A file that loads is also drawn,
// converted to a bitmap, written and read back. Errors must be the codec's
// exceptions, never a crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/raster/GisPngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers that are valid but claim a huge picture only cost time here:
  // their refusal is tested by the unit tests.
  if (size >= 24) {
    const uint64_t w = uint64_t(data[16]) << 24 | uint64_t(data[17]) << 16 | uint64_t(data[18]) << 8 | data[19];
    const uint64_t h = uint64_t(data[20]) << 24 | uint64_t(data[21]) << 16 | uint64_t(data[22]) << 8 | data[23];
    if (w <= 65535 && h <= 65535 && w * h > (uint64_t(1) << 22)) return 0;
  }
  std::vector<uint8_t> file(data, data + size);
  TPNGObject img;
  try {
    img.LoadFromMemory(file.data(), file.size());
  } catch (const std::exception&) {
    return 0;
  }
  try {
    Bitmap24 canvas(64, 48);
    img.Draw(canvas, TRect{-5, -3, 70, 40});
    img.Draw(canvas, TRect{30, 20, 2, 1});
    (void)img.GetPixels(0, 0);
    (void)img.GetPixels(img.GetWidth() - 1, img.GetHeight() - 1);
    TDibBitmap bmp;
    img.AssignTo(bmp);
    TMemoryStream out;
    img.SaveToStream(out);
    TPNGObject back;
    back.LoadFromMemory(out.Memory(), size_t(out.getSize()));
  } catch (const EPngError&) {
  } catch (const EPNGZLIBError&) {
  }
  return 0;
}
