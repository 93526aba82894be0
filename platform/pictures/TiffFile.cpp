// TIFF photographs through libtiff, fed from memory. 8-bit RGB and grey
// strips are decoded row by row straight into the bitmap; any other
// photometric interpretation and compression libtiff knows goes through its
// RGBA interface. libtiff's errors and warnings are kept per file instead
// of going to stderr.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/pictures/PictureCodecs.h"

namespace pictures {
namespace {

// Filled by the error handler that Options installs. Reason reads it, so a failure carries
// libtiff's own text rather than a generic one.
struct Messages {
  std::string error;  // the first error libtiff reported
};

// Receives a Messages pointer as user data. Only the first error is formatted, into a 512-byte
// buffer that vsnprintf cuts to size, and later errors are ignored, so the reason describes the
// first problem libtiff hit.
extern "C" int TiffOnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m && m->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = buf;
    (void)module;
  }
  return 1;  // handled: nothing reaches stderr
}

// Warnings are dropped without being recorded, so they never become part of a reason.
extern "C" int TiffOnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Deleters that let unique_ptr release the options and the TIFF handle through libtiff's own
// calls.
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

// Builds open options that route errors and warnings to the handlers above, with `messages` as
// their user data. The handlers write into that Messages while decoding, so it must outlive the
// TIFF opened with these options. Throws bad_alloc when libtiff cannot allocate the options.
std::unique_ptr<TIFFOpenOptions, OptionsFree> Options(Messages& messages) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
  if (!o) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o.get(), TiffOnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(o.get(), TiffOnWarning, &messages);
  return o;
}

// A read-only file in memory for TIFFClientOpen.
struct MemoryFile {
  // Borrowed bytes: the caller's buffer must stay alive and unchanged until the TIFF handle is
  // closed.
  const uint8_t* data;
  toff_t size;
  // Current read offset. MemSeek can move it past `size`, and MemRead then returns 0.
  toff_t pos;
};

// Copies up to n bytes from pos and stops at the end of the buffer. For example, size 100, pos 90
// and n 16 copy 10 bytes. A non-positive n, or a pos at or past the end, returns 0.
extern "C" tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  const toff_t count = std::min<toff_t>(toff_t(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, size_t(count));
  m->pos += count;
  return tmsize_t(count);
}
// The file is opened read-only, so every write reports failure.
extern "C" tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
// Any whence other than SEEK_CUR or SEEK_END counts from 0. The offset is an unsigned toff_t added
// to that base.
extern "C" toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  // A sum that would wrap past the largest toff_t returns all bits set and leaves pos as it was.
  if (off > ~toff_t(0) - base) return toff_t(-1);
  m->pos = base + off;
  return m->pos;
}
extern "C" int MemClose(thandle_t) { return 0; }
extern "C" toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Hands libtiff the whole buffer as if it were a mapped file, so it can address the bytes
// directly; 1 reports success.
extern "C" int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<MemoryFile*>(h);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
extern "C" void MemUnmap(thandle_t, void*, toff_t) {}

// Prefers libtiff's first recorded error, prefixed as an invalid-file reason. The caller's
// fallback is used only when nothing was recorded.
std::string Reason(const Messages& m, const char* fallback) {
  return m.error.empty() ? std::string(fallback) : "invalid TIFF file: " + m.error;
}

// An 8-bit RGB or grey picture in strips, top row first: rows are decoded
// straight into the bitmap (RGB swapped to BGR in place), with no picture-
// sized buffer between.
bool DirectLayout(TIFF* tif, uint32_t width) {
  // The rows-straight-into-the-bitmap path needs every one of these tags to match.
  uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, orientation = 0, format = 0;
  uint16_t extra = 0;
  uint16_t* extraTypes = nullptr;
  // Tiled images cannot be read with TIFFReadScanline.
  if (TIFFIsTiled(tif)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  // EXTRASAMPLES yields a count and a pointer to libtiff's own type list. Only the count is used
  // here.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  // Photometric interpretation has no default, so a file without this tag goes to the RGBA path.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  // Any of these rules out copying decoded rows byte for byte: wider samples, separate planes,
  // another orientation, signed or floating samples, or an alpha or other extra channel.
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT ||
      format != SAMPLEFORMAT_UINT || extra != 0)
    return false;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
  // A decoded row must be exactly width × samples bytes. For example, an RGB row 100 pixels wide
  // is 300 bytes and exactly fills the bitmap's 24-bit row, while a grey row fills the one-row
  // buffer.
  return (rgb || grey) && TIFFScanlineSize64(tif) == uint64_t(width) * samples;
}

// Reads the rows top to bottom, in order. RGB rows land in the bitmap row and are swapped in
// place. Grey rows go through a one-row buffer and are spread to three bytes.
void DecodeDirect(TIFF* tif, const Messages& messages, Bitmap24& bmp) {
  uint16_t samples = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const int width = bmp.Width();
  // Only a grey picture needs the row buffer; for RGB it stays empty.
  std::vector<uint8_t> grey(samples == 1 ? size_t(width) : 0);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    // Sample 0 is the only plane of a contiguous picture. A negative result means the row could
    // not be decoded.
    if (TIFFReadScanline(tif, samples == 1 ? grey.data() : row, uint32_t(y), 0) < 0)
      Fail(Reason(messages, "invalid TIFF file: the image data cannot be decoded"));
    if (samples == 1) {
      // Each grey value is written to blue, green and red alike.
      for (int x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = grey[size_t(x)];
    } else {
      for (int x = 0; x < width; ++x, row += 3) std::swap(row[0], row[2]);
    }
  }
}

// Everything else libtiff knows, through its RGBA interface.
void DecodeRgba(TIFF* tif, const Messages& messages, Bitmap24& bmp) {
  // Width and height have already passed CheckPictureSize in Decode, so this raster of one 32-bit
  // word per pixel stays within those caps.
  const uint32_t width = uint32_t(bmp.Width()), height = uint32_t(bmp.Height());
  std::vector<uint32_t> raster(size_t(width) * height);
  // Asks for the top row first, whatever orientation the file declares. The last argument makes
  // libtiff stop at the first error.
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    Fail(Reason(messages, "invalid TIFF file: the image data cannot be decoded"));
  // The interface gives premultiplied alpha: over white, c + (255 - a).
  const uint32_t* px = raster.data();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* d = bmp.ScanLine(int(y));
    for (uint32_t x = 0; x < width; ++x, ++px, d += 3) {
      // For example, a pixel with alpha 128 and premultiplied red 100 gives back 127, so red
      // becomes 227. The clamp keeps sums at or below 255.
      const uint32_t back = 255 - TIFFGetA(*px);
      // The channels are written blue, green, red, the bitmap's byte order.
      d[0] = uint8_t(std::min<uint32_t>(255, TIFFGetB(*px) + back));
      d[1] = uint8_t(std::min<uint32_t>(255, TIFFGetG(*px) + back));
      d[2] = uint8_t(std::min<uint32_t>(255, TIFFGetR(*px) + back));
    }
  }
}

// Reads the size, checks the caps and whether the file is long enough for its decoded samples,
// asks libtiff whether its RGBA reader accepts the picture, and then picks the direct or the RGBA
// decoder. The RGBA check applies to both paths.
Bitmap24 Decode(TIFF* tif, const Messages& messages, size_t fileBytes) {
  uint32_t width = 0, height = 0;
  // Both size tags are required; without either one the file is refused.
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    Fail(Reason(messages, "invalid TIFF file: no image size"));
  // The codecs inside TIFF have no useful bound on their compression: the
  // file must be long enough for its pixels before any is allocated.
  CheckPictureSize(width, height);  // first, so that the product below stays in range
  uint16_t bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // Bytes of one decoded row, rounded up to whole bytes. For example, width 10 with 3 samples of 8
  // bits gives 30, and width 10 with 1 sample of 1 bit gives (10 + 7) / 8 = 2.
  const uint64_t rowBytes = (uint64_t(width) * samples * bits + 7) / 8;
  CheckPixelsForBytes(width, height, fileBytes, rowBytes * height);
  char why[1024] = "";
  // libtiff's reason text for this check goes into `why`, which starts empty.
  if (!TIFFRGBAImageOK(tif, why)) Fail(std::string("unsupported TIFF picture: ") + why);
  Bitmap24 bmp{int(width), int(height)};
  if (DirectLayout(tif, width))
    DecodeDirect(tif, messages, bmp);
  else
    DecodeRgba(tif, messages, bmp);
  return bmp;
}

// Opens the in-memory file read-only with the error handlers installed. The returned TIFF keeps
// pointers to `mem` and `messages`, which must outlive it. Returns null when libtiff cannot read a
// header.
TiffPtr OpenMemory(MemoryFile& mem, Messages& messages) {
  auto options = Options(messages);
  return TiffPtr(TIFFClientOpenExt("memory", "r", &mem, MemRead, MemWrite, MemSeek, MemClose,
                                   MemSize, MemMap, MemUnmap, options.get()));
}

}  // namespace

// `messages` and `mem` are declared before `tif`, so the TIFF is closed before either of them is
// destroyed.
Bitmap24 DecodeTiff(const uint8_t* data, size_t size) {
  Messages messages;
  MemoryFile mem{data, toff_t(size), 0};
  TiffPtr tif = OpenMemory(mem, messages);
  if (!tif) Fail(Reason(messages, "not a TIFF file"));
  return Decode(tif.get(), messages, size);
}

// Reads only the tags of the first image, without decoding pixels. Returns false for an unreadable
// file, a zero size, or a size that does not fit an int, and leaves width and height untouched in
// those cases.
bool ReadTiffSize(const uint8_t* data, size_t size, int& width, int& height) {
  Messages messages;
  MemoryFile mem{data, toff_t(size), 0};
  TiffPtr tif = OpenMemory(mem, messages);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
      w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX))
    return false;
  width = int(w);
  height = int(h);
  return true;
}

void RegisterTiff(PictureRegistry& registry) {
  PictureFormat f;
  f.name = "TIFF";
  f.description = "TIFF Image File";
  f.extensions = {"tif", "tiff"};
  // The first two bytes are the byte-order mark: II for little-endian, MM for big-endian. The next
  // two bytes are the version, read in that order: 42 for classic TIFF, 43 for BigTIFF. A valid
  // mark with no version bytes yet gives Maybe.
  f.identify = [](cc::ByteView d) {
    if (d.size() < 2 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M')))
      return cc::FormatMatch::No;
    if (d.size() < 4) return cc::FormatMatch::Maybe;
    // For example, bytes 2A 00 after II, or 00 2A after MM, both read as 42.
    const unsigned version = d[0] == 'I' ? d[2] | d[3] << 8 : d[2] << 8 | d[3];
    return version == 42 || version == 43 ? cc::FormatMatch::Yes : cc::FormatMatch::No;
  };
  f.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    return std::make_unique<TBitmapGraphic>(DecodeTiff(d.data(), d.size()));
  };
  f.readSize = [](cc::ByteView d, int& w, int& h) { return ReadTiffSize(d.data(), d.size(), w, h); };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster | cc::kFormatAlpha;
  registry.Register(std::move(f));
}

}  // namespace pictures
