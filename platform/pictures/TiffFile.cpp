// TIFF photographs through libtiff's RGBA interface: any photometric
// interpretation and compression libtiff knows comes out as 8-bit RGBA,
// top row first. libtiff's errors and warnings are kept per file instead
// of going to stderr.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/pictures/PictureCodecs.h"

namespace pictures {
namespace {

struct Messages {
  std::string error;  // the first error libtiff reported
};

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

extern "C" int TiffOnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffClose>;

std::unique_ptr<TIFFOpenOptions, OptionsFree> Options(Messages& messages) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
  if (!o) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(o.get(), TiffOnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(o.get(), TiffOnWarning, &messages);
  return o;
}

// A read-only file in memory for TIFFClientOpen.
struct MemoryFile {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
};

extern "C" tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  const toff_t count = std::min<toff_t>(toff_t(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, size_t(count));
  m->pos += count;
  return tmsize_t(count);
}
extern "C" tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
extern "C" toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  if (off > ~toff_t(0) - base) return toff_t(-1);
  m->pos = base + off;
  return m->pos;
}
extern "C" int MemClose(thandle_t) { return 0; }
extern "C" toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
extern "C" int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<MemoryFile*>(h);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
extern "C" void MemUnmap(thandle_t, void*, toff_t) {}

std::string Reason(const Messages& m, const char* fallback) {
  return m.error.empty() ? std::string(fallback) : "invalid TIFF file: " + m.error;
}

Bitmap24 Decode(TIFF* tif, const Messages& messages) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    Fail(Reason(messages, "invalid TIFF file: no image size"));
  CheckPictureSize(width, height);
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why)) Fail(std::string("unsupported TIFF picture: ") + why);
  std::vector<uint32_t> raster(size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
    Fail(Reason(messages, "invalid TIFF file: the image data cannot be decoded"));
  Bitmap24 bmp{int(width), int(height)};
  // The interface gives premultiplied alpha: over white, c + (255 - a).
  const uint32_t* px = raster.data();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* d = bmp.ScanLine(int(y));
    for (uint32_t x = 0; x < width; ++x, ++px, d += 3) {
      const uint32_t back = 255 - TIFFGetA(*px);
      d[0] = uint8_t(std::min<uint32_t>(255, TIFFGetB(*px) + back));
      d[1] = uint8_t(std::min<uint32_t>(255, TIFFGetG(*px) + back));
      d[2] = uint8_t(std::min<uint32_t>(255, TIFFGetR(*px) + back));
    }
  }
  return bmp;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Bitmap24 DecodeTiff(const uint8_t* data, size_t size) {
  Messages messages;
  auto options = Options(messages);
  MemoryFile mem{data, toff_t(size), 0};
  TiffPtr tif(TIFFClientOpenExt("memory", "r", &mem, MemRead, MemWrite, MemSeek, MemClose,
                                MemSize, MemMap, MemUnmap, options.get()));
  if (!tif) Fail(Reason(messages, "not a TIFF file"));
  return Decode(tif.get(), messages);
}

Bitmap24 LoadTiffFile(const std::string& path) {
  // Check the file first so that a missing file gets the same message as
  // with the other formats.
  {
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, 4, head)) ReadWholeFile(path);  // throws with the reason
  }
  try {
    Messages messages;
    auto options = Options(messages);
    TiffPtr tif(TIFFOpenExt(path.c_str(), "r", options.get()));
    if (!tif) Fail(Reason(messages, "not a TIFF file"));
    return Decode(tif.get(), messages);
  } catch (const EPictureError& e) {
    throw EPictureError(FileName(path) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw EPictureError(FileName(path) + ": not enough memory to load the picture");
  }
}

bool ReadTiffSize(const std::string& path, int& width, int& height) {
  std::vector<uint8_t> head;
  if (!ReadFileHead(path, 4, head) || head.size() < 4) return false;
  Messages messages;
  auto options = Options(messages);
  TiffPtr tif(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
      w == 0 || h == 0 || w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX))
    return false;
  width = int(w);
  height = int(h);
  return true;
}

}  // namespace pictures
