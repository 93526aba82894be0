// The image-processing object itself and the list of opened image files.
#include "app/effects/Teffects.h"

#include "app/effects/CannyPlanes.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/widgets/Dialogs.h"
#include "platform/NumText.h"
#include "platform/Text.h"

namespace {

const char* const kFileNotFound = "Arquivo não encontrado.";
constexpr size_t kMaxNameChars = 250;
constexpr size_t kMaxExtChars = 10;

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// The first `count` characters of a UTF-8 text, never splitting a character.
std::string FirstChars(const std::string& s, size_t count) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return s.substr(0, i);
}

// trunc of a size computed in floating point, kept inside the int range
// (the bitmap then rejects what is over its caps).
int32_t TruncSize(double v) {
  if (!(v > 0)) return 0;
  if (v > 2147483647.0) return 2147483647;
  return int32_t(v);
}

// Extension without its dot: the text after the last '.' of the file name.
std::string FileExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

}  // namespace

TEffects::TEffects(QWidget* owner) : OwnerForm(owner) {}

TEffects::~TEffects() = default;

bool TEffects::OpenImages() {
  std::vector<std::string> files;
  if (!TDialogs::Current().OpenFiles(OwnerForm, "", OpenFilter, true, files)) return false;
  // Paths are kept as the system gives them: on this system '\' is a valid
  // character of a file name, not a separator to rewrite.
  ImagePaths = std::move(files);
  return true;
}

void TEffects::SetImageFiles(const std::string& files) {
  ImagePaths.clear();
  size_t pos = 0;
  while (pos < files.size()) {
    size_t bar = files.find('|', pos);
    size_t end = bar == std::string::npos ? files.size() : bar;
    std::string part = Trim(files.substr(pos, end - pos));
    if (FileExists(part)) ImagePaths.push_back(part);
    pos = bar == std::string::npos ? files.size() : bar + 1;
  }
}

void TEffects::LoadImageFile(TPicture& image, int32_t index) const {
  image.Clear();
  if (index < 0 || index >= GetImageCount()) return;
  image.LoadFromFile(ImagePaths[size_t(index)]);
}

void TEffects::CopyImageToBitmap(const TPicture& image, Bitmap24& bmp) {
  // The picture's natural size: a control shrunk to fit its window must not
  // cut the copy.
  bmp = image.ToBitmap();
}

std::string TEffects::GetImagePath(int32_t index) const {
  if (index < 0 || index >= GetImageCount()) return "";
  return ImagePaths[size_t(index)];
}

std::string TEffects::GetImageName(int32_t index) const {
  if (index < 0 || index >= GetImageCount()) return "";
  const std::string& path = ImagePaths[size_t(index)];
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return FirstChars(name, kMaxNameChars);
}

std::string TEffects::GetImageInfo(int32_t index) const {
  if (index < 0 || index >= GetImageCount()) return "";
  const std::string& path = ImagePaths[size_t(index)];
  if (!FileExists(path)) return kFileNotFound;
  int width = 0, height = 0;
  // The header gives the natural size without decoding the whole image;
  // a header the quick reader does not know falls back to a full load,
  // whose errors reach the caller.
  if (!ReadPictureSize(path, width, height)) {
    TPicture picture;
    picture.LoadFromFile(path);
    width = picture.Width();
    height = picture.Height();
  }
  std::string ext = FirstChars(FileExtension(path), kMaxExtChars);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return ext + ", " + IntToStr(width) + " x " + IntToStr(height) + " px, " +
         FormatFileSize(GetImageFileSize(path));
}

int64_t TEffects::GetImageFileSize(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (ec) return 0;
  return int64_t(size);
}

std::string TEffects::FormatFileSize(int64_t size) {
  if (size < 1024) return IntToStr(size) + " B";
  static const char* const units[] = {" KB", " MB", " GB", " TB"};
  double q = double(size) / 1024.0;
  int unit = 0;
  while (q >= 1024.0 && unit < 3) {
    q /= 1024.0;
    ++unit;
  }
  // Format "0": nearest whole number, halves away from zero.
  return FormatFloat("0", q) + units[unit];
}

void TEffects::ResizeGraphic(Bitmap24& graphic, int32_t width, int32_t height, bool keepRatio) {
  int32_t w = width, h = height;
  if (keepRatio) {
    // An empty picture has no proportion; its other side becomes 0.
    const bool empty = graphic.Empty();
    if (width >= height) {
      h = empty ? 0 : TruncSize(double(graphic.Height()) * width / graphic.Width());
    } else {
      w = empty ? 0 : TruncSize(double(graphic.Width()) * height / graphic.Height());
    }
  }
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  Bitmap24 result(w, h);
  if (!graphic.Empty() && !result.Empty()) {
    TBitmapGraphic source(std::move(graphic));
    source.StretchDraw(result, 0, 0, w, h);
  }
  graphic = std::move(result);
}

void TEffects::SaveBitmap(const Bitmap24& bmp, const std::string& path) {
  SaveBitmapFile(bmp, path);
}
