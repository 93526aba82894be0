// Feeds arbitrary bytes to every registered picture format. The first byte
// picks the format (by its place in the registry); the rest is the file,
// also offered to every format's content check and header size reader.
// Errors must be EPictureError, never a crash, a hang or a read out of
// bounds. Seeds: fuzz/seeds-picture_loaders (hostile headers among them).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Picture.h"
#include "engine/raster/GisPictureFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterEnginePictureFormats();
    InitPictureFormats();
    return true;
  }();
  (void)ready;
  const auto& formats = PictureFormats().Entries();
  if (size < 1 || formats.empty()) return 0;
  const PictureFormat& chosen = formats[data[0] % formats.size()];
  // A copy of exactly the file's size, so that reading past it is caught.
  std::vector<uint8_t> file(data + 1, data + size);
  try {
    if (chosen.open) {
      auto g = chosen.open(file);
      if (g) (void)g->ToBitmap();
    }
  } catch (const EPictureError&) {
  }
  for (const PictureFormat& f : formats) {
    (void)f.Identify(file);
    int w, h;
    if (f.readSize) (void)f.readSize(file, w, h);
  }
  try {
    (void)OpenPicture(file);
  } catch (const EPictureError&) {
  }
  return 0;
}
