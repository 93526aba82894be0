// The codec as the picture format for ".png".
#include "engine/raster/GisPngImage.h"

namespace {

// The picture registry's contract: load errors are EPictureError naming the
// file.
class TPngPicture : public TPNGObject {
public:
  void LoadFromFile(const std::string& path) override {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    try {
      TPNGObject::LoadFromFile(path);
    } catch (const EPictureError&) {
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

void RegisterPngPictureFormat() {
  RegisterPictureFormat("PNG", "Portable Network Graphics",
                        [] { return std::make_unique<TPngPicture>(); });
}
