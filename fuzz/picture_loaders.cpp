// Feeds arbitrary bytes to every picture decoder. The first byte picks the
// decoder; the rest is the file. Errors must be EPictureError, never a
// crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>

#include "platform/Picture.h"
#include "platform/pictures/PictureCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 4;
  // A copy of exactly the file's size, so that reading past it is caught.
  std::vector<uint8_t> file(data + 1, data + size);
  try {
    switch (which) {
      case 0: pictures::DecodeBmp(file.data(), file.size()); break;
      case 1: pictures::DecodeJpeg(file.data(), file.size()); break;
      case 2: pictures::DecodeTiff(file.data(), file.size()); break;
      case 3: {
        auto g = pictures::DecodeInterimPng(file.data(), file.size());
        (void)g->ToBitmap();
        break;
      }
    }
    int w, h;
    pictures::ReadBmpSize(file.data(), file.size(), w, h);
    pictures::ReadPngSize(file.data(), file.size(), w, h);
  } catch (const EPictureError&) {
  }
  return 0;
}
