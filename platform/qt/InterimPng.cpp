// Interim PNG loader over Qt's image reader. It fills the "PNG" entry of
// the picture registry until the engine's own PNG codec registers and
// replaces it; nothing else refers to this file.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"
#include "platform/qt/QtPictureFormats.h"

namespace pictures {
namespace {

// Declared ahead so that Decode, written above its definition, can check the header with it.
bool ReadPngSize(const uint8_t* data, size_t size, int& width, int& height);

uint8_t Blend(uint8_t src, uint8_t dst, uint32_t alpha) {
  // Mixes src over dst by alpha out of 255, rounded to nearest: src 255 over dst 0 at alpha 128
  // gives (32640 + 127) / 255 = 128. Alpha 255 gives src, 0 gives dst.
  return uint8_t((src * alpha + dst * (255 - alpha) + 127) / 255);
}

// A PNG picture with its alpha channel, drawn by blending.
class TInterimPngGraphic : public TGraphic {
public:
  TInterimPngGraphic() = default;
  explicit TInterimPngGraphic(QImage img) : img_(std::move(img)) {}
  int Width() const override { return img_.width(); }
  int Height() const override { return img_.height(); }

  void LoadFromFile(const std::string& path) override {
    // The whole file is decoded in memory; a decoding error is thrown again with FileName(path) in
    // front of its message.
    const std::vector<uint8_t> data = ReadPictureFile(path);
    try {
      img_ = Decode(data.data(), data.size());
    } catch (const EPictureError& e) {
      throw EPictureError(FileName(path) + ": " + e.what());
    }
  }

  void Draw(Bitmap24& canvas, int x, int y) const override {
    // Natural size; the far edges are clamped to INT32_MAX so that x + Width() cannot overflow an
    // int.
    StretchDraw(canvas, x, y, int(std::min<int64_t>(int64_t(x) + Width(), INT32_MAX)),
                int(std::min<int64_t>(int64_t(y) + Height(), INT32_MAX)));
  }

  // Nearest pixel, blended by alpha.
  void StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const override {
    // Each target pixel takes the source pixel under its centre: a 10-row picture over 20 rows
    // reads row (5 * 2 + 1) * 10 / 40 = 2 for target row 5. Only rows and columns inside the
    // canvas are walked, with the products in 64 bits.
    if (x2 <= x1 || y2 <= y1 || Empty()) return;
    const int64_t dw = int64_t(x2) - x1, dh = int64_t(y2) - y1;
    const int cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int cx2 = std::min(x2, canvas.Width()), cy2 = std::min(y2, canvas.Height());
    for (int y = cy1; y < cy2; ++y) {
      const int sy = int(((int64_t(y) - y1) * 2 + 1) * Height() / (2 * dh));
      const QRgb* s = reinterpret_cast<const QRgb*>(img_.constScanLine(sy));
      uint8_t* d = canvas.ScanLine(y) + size_t(cx1) * 3;
      for (int x = cx1; x < cx2; ++x, d += 3) {
        const QRgb p = s[((int64_t(x) - x1) * 2 + 1) * Width() / (2 * dw)];
        const uint32_t a = uint32_t(qAlpha(p));
        // The canvas stores each pixel as blue, green, red, hence the reversed channel order.
        d[0] = Blend(uint8_t(qBlue(p)), d[0], a);
        d[1] = Blend(uint8_t(qGreen(p)), d[1], a);
        d[2] = Blend(uint8_t(qRed(p)), d[2], a);
      }
    }
  }

  std::unique_ptr<TGraphic> Clone() const override {
    return std::make_unique<TInterimPngGraphic>(img_);
  }

  static QImage Decode(const uint8_t* data, size_t size) {
    // Anything not starting with the eight-byte PNG signature is refused before more is read.
    if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) Fail("not a PNG file");
    int w = 0, h = 0;
    if (size < 26 || !ReadPngSize(data, size, w, h)) Fail("invalid PNG header");
    // Deflate has a bounded ratio, but a one-bit picture still unpacks to
    // far more than its file: the file must be long enough for its pixels.
    CheckPictureSize(w, h);  // first, so that the product below stays in range
    // Bit depth and colour type from the IHDR chunk; colour types 2, 4 and 6 carry 3, 2 and 4
    // channels, every other type one.
    const unsigned depth = data[24], colourType = data[25];
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    // One unpacked row is a filter byte plus its bits rounded up to whole bytes: 100 RGBA pixels
    // at depth 8 need 1 + 400 = 401.
    const uint64_t rowBytes = 1 + (uint64_t(w) * channels * depth + 7) / 8;
    CheckPixelsForBytes(w, h, size, rowBytes * uint64_t(h));
    // Wraps the bytes without copying; they outlive the reader, which is local to this call.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Pixels are kept as stored, with no orientation applied.
    reader.setAutoTransform(false);
    QImage img;
    if (!reader.read(&img) || img.isNull())
      Fail("invalid PNG file: " + reader.errorString().toStdString());
    // Non-premultiplied 8-bit RGBA, whatever the file's colour type.
    return img.convertToFormat(QImage::Format_ARGB32);
  }

private:
  QImage img_;  // Format_ARGB32
};

bool ReadPngSize(const uint8_t* data, size_t size, int& width, int& height) {
  // Width and height are read big-endian at offsets 16 and 20, from the IHDR chunk that must
  // follow the signature; zero or anything beyond INT32_MAX fails.
  if (size < 24 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
    return false;
  auto u32 = [&](size_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
  };
  const uint32_t w = u32(16), h = u32(20);
  if (w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return false;
  width = int(w);
  height = int(h);
  return true;
}

void RegisterInterimPng(PictureRegistry& registry) {
  PictureFormat f;
  f.name = "PNG";
  f.description = "Portable Network Graphics";
  f.extensions = {"png"};
  f.identify = [](cc::ByteView d) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Only the bytes present are compared: a matching prefix shorter than the signature, such as 4
    // bytes, is Maybe, all 8 are Yes and an empty view is No.
    if (d.empty()) return cc::FormatMatch::No;
    const size_t n = std::min<size_t>(d.size(), 8);
    if (std::memcmp(d.data(), sig, n) != 0) return cc::FormatMatch::No;
    return n == 8 ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
  };
  f.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    return std::make_unique<TInterimPngGraphic>(TInterimPngGraphic::Decode(d.data(), d.size()));
  };
  f.readSize = [](cc::ByteView d, int& w, int& h) { return ReadPngSize(d.data(), d.size(), w, h); };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster | cc::kFormatAlpha;
  registry.Register(std::move(f));
}

}  // namespace
}  // namespace pictures

void RegisterQtPictureFormats() {
  // Kept for every later InitPictureFormats and applied at once to the registry that exists now.
  AddPictureFormatRegistrar(pictures::RegisterInterimPng);
  pictures::RegisterInterimPng(PictureFormats());
}
