// The codec as the picture format "PNG" of the picture registry.
#include <cstring>

#include "engine/raster/GisPngImage/Internal.h"

namespace {

// The picture registry's contract: load errors are EPictureError.
class TPngPicture : public TPNGObject {
public:
  // A failed load is reported under the file name alone: the text after the last slash, or the
  // whole path when there is none ("maps/a.png" gives "a.png").
  void LoadFromFile(const std::string& path) override {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    try {
      TPNGObject::LoadFromFile(path);
    } catch (const EPictureError&) {
      // An EPictureError passes through as it is, so its text never gets the name twice.
      throw;
    } catch (const std::bad_alloc&) {
      throw EPictureError(name + ": " + GisPngLang::EPNGOutMemoryText);
    } catch (const std::exception& e) {
      throw EPictureError(name + ": " + e.what());
    }
  }
  std::unique_ptr<TGraphic> Clone() const override {
    auto copy = std::make_unique<TPngPicture>();
    copy->AssignPNG(*this);
    return copy;
  }
};

}  // namespace

void RegisterPngPictureFormat(PictureRegistry& registry) {
  PictureFormat f;
  f.name = "PNG";
  f.description = "Portable Network Graphics";
  f.extensions = {"png"};
  // Up to eight leading bytes are compared with the signature. All eight matching answers Yes, a
  // shorter matching prefix (say three bytes) answers Maybe, and empty data answers No.
  f.identify = [](cc::ByteView d) {
    if (d.empty()) return cc::FormatMatch::No;
    const size_t n = std::min<size_t>(d.size(), 8);
    if (std::memcmp(d.data(), png_internal::kSignature, n) != 0) return cc::FormatMatch::No;
    return n == 8 ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
  };
  // Errors from memory carry no file name, since there is no path to take one from.
  f.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    auto png = std::make_unique<TPngPicture>();
    try {
      png->LoadFromMemory(d.data(), d.size());
    } catch (const std::bad_alloc&) {
      throw EPictureError(GisPngLang::EPNGOutMemoryText);
    } catch (const std::exception& e) {
      throw EPictureError(e.what());
    }
    return png;
  };
  // A TPNGObject is copied as PNG; any other graphic goes through its bitmap.
  f.write = [](const TGraphic& g) {
    TPNGObject png;
    if (const auto* src = dynamic_cast<const TPNGObject*>(&g)) png.AssignPNG(*src);
    else png.Assign(g.ToBitmap());
    TMemoryStream m;
    png.SaveToStream(m);
    return std::move(m.Data());
  };
  // The chunk type sits at offset 12, the width at 16 and the height at 20, so at least 24 bytes
  // are needed.
  f.readSize = [](cc::ByteView d, int& w, int& h) {
    if (d.size() < 24 || std::memcmp(d.data(), png_internal::kSignature, 8) != 0 ||
        std::memcmp(d.data() + 12, "IHDR", 4) != 0)
      return false;
    const uint32_t pw = png_internal::BE32(d.data() + 16), ph = png_internal::BE32(d.data() + 20);
    // Zero or more than 65535 in either dimension is refused, which also keeps both values within
    // int.
    if (pw == 0 || ph == 0 || pw > 65535 || ph > 65535) return false;
    w = int(pw);
    h = int(ph);
    return true;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatRaster | cc::kFormatAlpha;
  registry.Register(std::move(f));
}
