#include "platform/Picture.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <system_error>
#include <vector>

#include "platform/FileReplace.h"
#include "platform/pictures/PictureCodecs.h"

// ---------------------------------------------------------------------------
// Shared helpers of the codecs.

namespace pictures {

void Fail(const std::string& reason) { throw EPictureError(reason); }

void CheckPictureSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0)
    Fail("invalid picture size " + std::to_string(width) + " x " + std::to_string(height));
  if (width > Bitmap24::MaxSide || height > Bitmap24::MaxSide ||
      width * height > Bitmap24::MaxPixels)
    Fail("the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels (at most " + std::to_string(Bitmap24::MaxSide) + " pixels a side and " +
         std::to_string(Bitmap24::MaxPixels / 1000000) + " million pixels are accepted)");
}

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // The largest picture file we could accept: a 32-bit bitmap at the caps.
  constexpr uint64_t kMaxFileSize = cc::limits::MaxPictureFileBytes;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) Fail("cannot read \"" + path + "\": it is a folder");
  // A pipe or device would block or never end.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
    Fail("\"" + path + "\" is not a regular file");
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) Fail("cannot open \"" + path + "\": " + std::generic_category().message(errno));
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) Fail("cannot read \"" + path + "\": " + ec.message());
  if (size > kMaxFileSize) Fail("\"" + path + "\" is too large for a picture file");
  std::vector<uint8_t> data;
  data.reserve(size_t(size));
  uint8_t chunk[65536];
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    data.insert(data.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
    if (data.size() > kMaxFileSize) Fail("\"" + path + "\" is too large for a picture file");
  }
  if (std::ferror(f.get())) Fail("cannot read \"" + path + "\"");
  return data;
}

bool ReadFileHead(const std::string& path, size_t count, std::vector<uint8_t>& head) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  head.resize(count);
  head.resize(std::fread(head.data(), 1, count, f.get()));
  return !std::ferror(f.get());
}

std::string ExtensionOf(const std::string& path) {
  const std::string name = FileName(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return ext;
}

Bitmap24 DecodeFile(const std::string& path, Bitmap24 (*decode)(const uint8_t*, size_t)) {
  const std::vector<uint8_t> data = ReadWholeFile(path);
  try {
    return decode(data.data(), data.size());
  } catch (const EPictureError& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw EPictureError(FileName(path) + ": not enough memory to load the picture");
  } catch (const std::length_error& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  }
}

}  // namespace pictures

using namespace pictures;

// ---------------------------------------------------------------------------
// Graphics.

void TGraphic::StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const {
  if (x2 <= x1 || y2 <= y1 || Empty()) return;
  const Bitmap24 src = ToBitmap();
  const int64_t dw = int64_t(x2) - x1, dh = int64_t(y2) - y1;
  const int cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
  const int cx2 = std::min(x2, canvas.Width()), cy2 = std::min(y2, canvas.Height());
  for (int y = cy1; y < cy2; ++y) {
    // The source pixel under the centre of each target pixel.
    const int sy = int(((int64_t(y) - y1) * 2 + 1) * src.Height() / (2 * dh));
    const uint8_t* s = src.ScanLine(sy);
    uint8_t* d = canvas.ScanLine(y);
    for (int x = cx1; x < cx2; ++x) {
      const int64_t sx = ((int64_t(x) - x1) * 2 + 1) * src.Width() / (2 * dw);
      std::copy_n(s + sx * 3, 3, d + size_t(x) * 3);
    }
  }
}

Bitmap24 TGraphic::ToBitmap() const {
  Bitmap24 bmp;
  if (Empty()) return bmp;
  bmp.SetSize(Width(), Height());
  bmp.Fill(0xFFFFFF);
  Draw(bmp, 0, 0);
  return bmp;
}

void TBitmapGraphic::LoadFromFile(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  if (ext == "BMP")
    bmp_ = DecodeFile(path, DecodeBmp);
  else if (ext == "JPG" || ext == "JPEG")
    bmp_ = DecodeFile(path, DecodeJpeg);
  else if (ext == "TIF" || ext == "TIFF")
    bmp_ = LoadTiffFile(path);
  else
    Fail("\"" + FileName(path) + "\": unknown picture format");
}

void TBitmapGraphic::Draw(Bitmap24& canvas, int x, int y) const {
  const int x1 = std::max(x, 0), y1 = std::max(y, 0);
  const int x2 = int(std::min<int64_t>(int64_t(x) + Width(), canvas.Width()));
  const int y2 = int(std::min<int64_t>(int64_t(y) + Height(), canvas.Height()));
  if (x1 >= x2 || y1 >= y2) return;
  for (int row = y1; row < y2; ++row)
    std::copy_n(bmp_.ScanLine(row - y) + size_t(x1 - x) * 3, size_t(x2 - x1) * 3,
                canvas.ScanLine(row) + size_t(x1) * 3);
}

std::unique_ptr<TGraphic> TBitmapGraphic::Clone() const {
  return std::make_unique<TBitmapGraphic>(bmp_);
}

void TPicture::LoadFromFile(const std::string& path) {
  std::unique_ptr<TGraphic> g = CreateGraphicForFile(path);
  try {
    g->LoadFromFile(path);
  } catch (const std::bad_alloc&) {
    throw EPictureError(FileName(path) + ": not enough memory to load the picture");
  } catch (const std::length_error& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  }
  graphic_ = std::move(g);
}

void TPicture::Assign(const TPicture& other) {
  graphic_ = other.graphic_ ? other.graphic_->Clone() : nullptr;
}

// ---------------------------------------------------------------------------
// Registry of formats.

namespace {

struct Format {
  std::string description;
  TGraphicFactory factory;
};

std::map<std::string, Format>& Formats() {
  static std::map<std::string, Format> formats;
  return formats;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A bitmap graphic whose file format is fixed by its registry entry.
class TFormatGraphic : public TBitmapGraphic {
public:
  using Loader = Bitmap24 (*)(const std::string&);
  explicit TFormatGraphic(Loader load) : load_(load) {}
  TFormatGraphic(Loader load, const Bitmap24& bmp) : TBitmapGraphic(bmp), load_(load) {}
  void LoadFromFile(const std::string& path) override { Bitmap() = load_(path); }
  std::unique_ptr<TGraphic> Clone() const override {
    return std::make_unique<TFormatGraphic>(load_, Bitmap());
  }

private:
  Loader load_;
};

Bitmap24 LoadBmpFile(const std::string& path) { return DecodeFile(path, DecodeBmp); }
Bitmap24 LoadJpegFile(const std::string& path) { return DecodeFile(path, DecodeJpeg); }

TGraphicFactory FactoryOf(TFormatGraphic::Loader load) {
  return [load] { return std::make_unique<TFormatGraphic>(load); };
}

}  // namespace

void RegisterPictureFormat(const std::string& extension, const std::string& description,
                           TGraphicFactory factory) {
  Formats()[Upper(extension)] = Format{description, std::move(factory)};
}

std::unique_ptr<TGraphic> CreateGraphicForFile(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  const auto it = Formats().find(ext);
  if (it == Formats().end() || !it->second.factory)
    throw EPictureError("\"" + FileName(path) + "\": unknown picture format" +
                        (ext.empty() ? std::string() : " \"." + ext + "\""));
  return it->second.factory();
}

void InitPictureFormats() {
  RegisterPictureFormat("BMP", "Bitmaps", FactoryOf(LoadBmpFile));
  RegisterPictureFormat("JPG", "JPEG Image File", FactoryOf(LoadJpegFile));
  RegisterPictureFormat("JPEG", "JPEG Image File", FactoryOf(LoadJpegFile));
  RegisterPictureFormat("TIF", "TIFF Image File", FactoryOf(LoadTiffFile));
  RegisterPictureFormat("TIFF", "TIFF Image File", FactoryOf(LoadTiffFile));
  RegisterPictureFormat("PNG", "Portable Network Graphics", NewInterimPngGraphic);
}

bool ReadPictureSize(const std::string& path, int& width, int& height) {
  const std::string ext = ExtensionOf(path);
  std::vector<uint8_t> head;
  if (ext == "BMP")
    return ReadFileHead(path, 14 + 124, head) && ReadBmpSize(head.data(), head.size(), width, height);
  if (ext == "PNG")
    return ReadFileHead(path, 24, head) && ReadPngSize(head.data(), head.size(), width, height);
  if (ext == "JPG" || ext == "JPEG") return ReadJpegSize(path, width, height);
  if (ext == "TIF" || ext == "TIFF") return ReadTiffSize(path, width, height);
  if (Formats().find(ext) == Formats().end()) return false;
  // A format without a header reader of ours: decode it.
  try {
    TPicture pic;
    pic.LoadFromFile(path);
    width = pic.Width();
    height = pic.Height();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SaveBitmapFile(const Bitmap24& bmp, const std::string& path) {
  if (bmp.Empty()) Fail("\"" + FileName(path) + "\": cannot save an empty picture");
  try {
    cc::files::ReplaceFile(path, [&](cc::files::ReplaceSink& out) {
      out.Write(BmpHeader24(bmp));
      const size_t row = size_t(bmp.Width()) * 3, stride = (row + 3) & ~size_t(3);
      std::vector<uint8_t> line(stride, 0);
      for (int y = bmp.Height() - 1; y >= 0; --y) {
        std::copy_n(bmp.ScanLine(y), row, line.data());
        out.Write(line.data(), stride);
      }
    });
  } catch (const cc::files::ReplaceError& e) {
    if (e.step() == cc::files::ReplaceError::Step::Create)
      Fail("cannot create \"" + e.path() + "\": " + e.Reason());
    Fail("cannot write \"" + path + "\": " + e.Reason());
  }
}
