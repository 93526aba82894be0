/*
 * Gives the picture codecs their shared checks and file reading, and puts formats, graphics,
 * loading and saving together around a 24-bit bitmap. A file is read whole within a cap, and its
 * bytes and upper-case extension go to the format registry. The registry picks a format, whose
 * open function returns a TGraphic, and errors pick up the file name on the way out. Graphics draw
 * into a Bitmap24 by copying or by stretching. Saving writes an uncompressed bottom-up BMP through
 * ReplaceFile. The registry holds formats only after InitPictureFormats or RegisterPictureFormat
 * has run.
 */
#include "platform/Picture.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "platform/FileRead.h"
#include "platform/FileReplace.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

// ---------------------------------------------------------------------------
// Shared helpers of the codecs.

namespace pictures {

void Fail(const std::string& reason) { throw EPictureError(reason); }

void CheckPictureSize(int64_t width, int64_t height) {
  // The || stops at the first side over MaxSide, so the pixel product is computed only for sides
  // within the cap.
  if (width <= 0 || height <= 0)
    Fail("invalid picture size " + std::to_string(width) + " x " + std::to_string(height));
  if (width > Bitmap24::MaxSide || height > Bitmap24::MaxSide ||
      width * height > Bitmap24::MaxPixels)
    Fail("the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels (at most " + std::to_string(Bitmap24::MaxSide) + " pixels a side and " +
         std::to_string(Bitmap24::MaxPixels / 1000000) + " million pixels are accepted)");
}

void CheckPixelsForBytes(int64_t width, int64_t height, uint64_t fileBytes, uint64_t sampleBytes) {
  CheckPictureSize(width, height);
  // The larger of the pixel count and the sample bytes, divided by the allowed pixels per byte, is
  // the least file size that picture can come from; a shorter file fails.
  const uint64_t measure = std::max(uint64_t(width * height), sampleBytes);
  if (measure / uint64_t(cc::limits::MaxPicturePixelsPerByte) > fileBytes)
    Fail("the file is too short for a picture of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels");
}


std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads at most the smallest of limit, the picture-file cap and the file's size, by position from
// offset 0. An oversize file is refused only when the whole file is wanted; a header read of a
// large file just stops at limit.
std::vector<uint8_t> ReadPictureFile(const std::string& path, uint64_t limit) {
  // The largest picture file we could accept: a 32-bit bitmap at the caps.
  constexpr uint64_t kMaxFileSize = cc::limits::MaxPictureFileBytes;
  cc::files::InputFile in;
  // Opened without a cap of its own: a header read of a large file is fine;
  // the whole-file cap is applied below.
  const cc::files::ReadOutcome opened = in.Open(path, UINT64_MAX);
  if (!opened) {
    std::error_code ec;
    if (opened.status == cc::files::ReadStatus::NotRegular && std::filesystem::is_directory(path, ec))
      Fail("cannot read \"" + path + "\": it is a folder");
    if (opened.status == cc::files::ReadStatus::NotRegular)
      Fail("\"" + path + "\" is not a regular file");
    Fail("cannot open \"" + path + "\": " + opened.Reason());
  }
  const uint64_t size = in.Size();
  // True when limit reaches the end of the file, so the caller expects every byte and the
  // file-size cap applies.
  const bool whole = limit >= size;
  if (whole && size > kMaxFileSize) Fail("\"" + path + "\" is too large for a picture file");
  const uint64_t want = std::min({limit, kMaxFileSize, size});
  std::vector<uint8_t> data(static_cast<size_t>(want));
  uint64_t done = 0;
  while (done < want) {
    const int64_t got = in.ReadAt(done, data.data() + done, size_t(want - done));
    if (got < 0) Fail("cannot read \"" + path + "\": " + std::generic_category().message(errno));
    if (got == 0) break;  // the file shrank while it was read
    done += uint64_t(got);
  }
  // A file that shrank during the read leaves fewer bytes than want, and the vector is cut to what
  // was read.
  data.resize(size_t(done));
  return data;
}

// Only the last name is looked at, so a dot in a folder does not count: "a.b/c" gives "" and
// "roads.tif.bak" gives "BAK". Only ASCII letters are upper-cased.
std::string ExtensionOf(const std::string& path) {
  const std::string name = FileName(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return ext;
}

}  // namespace pictures

using namespace pictures;

// ---------------------------------------------------------------------------
// Graphics.

void TGraphic::StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const {
  // Nearest-neighbour stretch of the graphic onto the rectangle x1..x2, y1..y2, clipped to the
  // canvas.
  if (x2 <= x1 || y2 <= y1 || Empty()) return;
  const Bitmap24 src = ToBitmap();
  const int64_t dw = int64_t(x2) - x1, dh = int64_t(y2) - y1;
  // Clipping moves only the loop bounds; the source position is still measured from x1 and y1, so
  // a clipped draw samples the same pixels as an unclipped one.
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
  // White under the graphic, so any pixel Draw leaves alone shows white.
  bmp.Fill(0xFFFFFF);
  Draw(bmp, 0, 0);
  return bmp;
}

namespace {

// Reads and decodes a file through the registry, the file name in front of
// every error. Nothing is kept on failure.
std::unique_ptr<TGraphic> OpenPictureFile(const std::string& path) {
  // Errors from reading already name the path, so the read stays outside the try and gets no
  // second prefix.
  const std::vector<uint8_t> data = ReadPictureFile(path);
  try {
    return OpenPicture(data, ExtensionOf(path));
  } catch (const EPictureError& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw EPictureError(FileName(path) + ": not enough memory to load the picture");
  } catch (const std::length_error& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  }
}

}  // namespace

void TBitmapGraphic::LoadFromFile(const std::string& path) {
  const std::unique_ptr<TGraphic> g = OpenPictureFile(path);
  // A decoded bitmap gives up its pixels by move; any other graphic is drawn onto a white bitmap
  // of its size.
  if (auto* b = dynamic_cast<TBitmapGraphic*>(g.get()))
    bmp_ = std::move(b->bmp_);
  else
    bmp_ = g->ToBitmap();
}

void TBitmapGraphic::Draw(Bitmap24& canvas, int x, int y) const {
  // Sums are taken in 64 bits so that x + Width() cannot overflow int before it is clamped to the
  // canvas. The source row is row - y, the source column x1 - x.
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

void TPicture::LoadFromFile(const std::string& path) { graphic_ = OpenPictureFile(path); }

void TPicture::Assign(const TPicture& other) {
  // A deep copy through Clone; an empty source leaves this picture empty.
  graphic_ = other.graphic_ ? other.graphic_->Clone() : nullptr;
}

// ---------------------------------------------------------------------------
// Registry of formats.

namespace {

std::vector<PictureFormatRegistrar>& Registrars() {
  static std::vector<PictureFormatRegistrar> registrars;
  return registrars;
}

}  // namespace

namespace pictures {
void RegisterBuiltInFormats(PictureRegistry& registry);  // PictureFormats.cpp
}

PictureRegistry& PictureFormats() {
  static PictureRegistry registry;
  return registry;
}

void RegisterPictureFormat(PictureFormat format) { PictureFormats().Register(std::move(format)); }

void AddPictureFormatRegistrar(PictureFormatRegistrar registrar) {
  // A registrar already in the list is not added twice, so InitPictureFormats calls each one once.
  for (PictureFormatRegistrar r : Registrars())
    if (r == registrar) return;
  Registrars().push_back(registrar);
}

// The registry is cleared first, so formats added earlier through RegisterPictureFormat are gone
// until they are registered again. Built-ins come before registrars, in the order the registrars
// were added.
void InitPictureFormats() {
  PictureRegistry& registry = PictureFormats();
  registry.Clear();
  RegisterBuiltInFormats(registry);
  for (PictureFormatRegistrar r : Registrars()) r(registry);
}

std::unique_ptr<TGraphic> OpenPicture(cc::ByteView data, std::string_view extension) {
  const PictureFormat* format = PictureFormats().Choose(data, extension);
  if (!format) {
    // When nothing matches the bytes but the extension names a format, the error names that format
    // rather than an unknown one.
    if (const PictureFormat* named = PictureFormats().ForExtension(extension))
      Fail("not a " + named->name + " file");
    Fail("unknown picture format" +
         (extension.empty() ? std::string() : " \"." + std::string(extension) + "\""));
  }
  if (!format->open) Fail("the " + format->name + " format cannot be read");
  std::unique_ptr<TGraphic> g = format->open(data);
  if (!g) Fail("invalid " + format->name + " file");
  return g;
}

// Returns false on any std::exception and on any unreadable or unknown file.
bool ReadPictureSize(const std::string& path, int& width, int& height) {
  try {
    const std::string ext = ExtensionOf(path);
    std::vector<uint8_t> data = ReadPictureFile(path, cc::limits::PictureHeaderBytes);
    // Fewer bytes than the header size means the whole file was read, so a failed header parse is
    // final. Otherwise the whole file is read and the parse is tried once more.
    const bool whole = data.size() < cc::limits::PictureHeaderBytes;
    const PictureFormat* format = PictureFormats().Choose(data, ext);
    if (!format) return false;
    if (format->readSize) {
      if (format->readSize(data, width, height)) return true;
      if (whole) return false;
      data = ReadPictureFile(path);
      return format->readSize(data, width, height);
    }
    // A format without a header reader: decode it.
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
      // Each row is padded to a multiple of 4 bytes: 5 pixels make 15 bytes and a stride of 16.
      // The padding stays zero because only the first row bytes are copied in.
      const size_t row = size_t(bmp.Width()) * 3, stride = (row + 3) & ~size_t(3);
      std::vector<uint8_t> line(stride, 0);
      // Rows are written from the bottom up.
      for (int y = bmp.Height() - 1; y >= 0; --y) {
        std::copy_n(bmp.ScanLine(y), row, line.data());
        out.Write(line.data(), stride);
      }
    });
  } catch (const cc::files::ReplaceError& e) {
    // At the Create step the error names e.path() rather than the target path.
    if (e.step() == cc::files::ReplaceError::Step::Create)
      Fail("cannot create \"" + e.path() + "\": " + e.Reason());
    Fail("cannot write \"" + path + "\": " + e.Reason());
  }
}
