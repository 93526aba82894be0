#include "engine/raster/gif/GisLayerGIF.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <endian.h>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

namespace {

constexpr int32_t MaxCodeBits = 12;
constexpr int32_t TableSize = 1 << MaxCodeBits;
// One code gives at most TableSize indexes and takes at least a byte and
// a half: no GIF holds more pixels than this per byte of its file, so a
// larger claim is refused before anything is allocated.
constexpr int64_t MaxPixelsPerByte = (TableSize * 2 + 2) / 3;
constexpr uint8_t ExtensionIntroducer = 0x21;
constexpr uint8_t ImageSeparator = 0x2C;
constexpr uint8_t GraphicControlLabel = 0xF9;

// The row after `row` in a pass order; -1 after the last.
struct RowWalker {
  bool interlaced;
  int32_t height;
  int32_t pass = 0;
  int32_t row = 0;
  int32_t next() {
    static constexpr int32_t start[4] = {0, 4, 2, 1};
    static constexpr int32_t step[4] = {8, 8, 4, 2};
    if (!interlaced) return ++row < height ? row : -1;
    row += step[pass];
    while (row >= height) {
      if (++pass > 3) return -1;
      row = start[pass];
    }
    return row;
  }
};

}  // namespace

namespace {

// Where a non-interlaced image's indexes go: one run of `total` bytes,
// either the caller's (fixed) or a vector grown as the decoding reaches it
// (so that data that ends early never costs the whole image's memory).
struct LinearOut {
  uint8_t* base = nullptr;
  int64_t capacity = 0;
  std::vector<uint8_t>* grown = nullptr;
  int64_t total = 0;
  // The bytes not yet placed are zeros, so a short string may be copied
  // eight bytes at once (the bytes past it are written again by the next
  // string, or put back to zero at the end).
  bool zeroed = false;
  // The end of the bytes written, past those placed.
  int64_t dirty = 0;
  // Puts back the zeros past the last index placed.
  void finish(int64_t placed) {
    if (dirty > placed) std::memset(base + placed, 0, size_t(dirty - placed));
  }
  // Room for bytes up to `end` (at most total); false when it cannot be made.
  bool reserve(int64_t end) {
    if (end <= capacity) return true;
    if (!grown) return false;
    const int64_t size = std::min(total, std::max(end, capacity * 2));
    grown->resize(size_t(size));
    base = grown->data();
    capacity = size;
    return true;
  }
};

// The decoder of non-interlaced images: the indexes run on from row to row,
// so a code's string is copied from where it was last written (each entry
// keeps that place and its length) instead of unwound through the table.
// Answers the number of indexes placed, as GisDecodeGifLZW does.
int64_t decodeLinearRun(const uint8_t* data, size_t size, int32_t minCodeSize, LinearOut& out) {
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  const int64_t total = out.total;
  std::array<int64_t, TableSize> at{};
  std::array<uint16_t, TableSize> length{};
  for (int32_t i = 0; i < clear; ++i) length[size_t(i)] = 1;
  int32_t width_bits = minCodeSize + 1;
  int32_t limit = 1 << width_bits;
  int32_t next = clear + 2;
  int32_t previous = -1;
  int64_t placed = 0;

  // Writes code's string at `placed`: a one-index code (from < 0) its
  // index, a longer one the bytes written before at `from`. False when the
  // image is full (or cannot grow).
  auto write = [&](int32_t code, int64_t from, int32_t n) __attribute__((always_inline)) -> bool {
    if (placed + n > out.capacity || placed + n >= total) {
      const int64_t stop = std::min(total, placed + n);
      if (!out.reserve(stop)) return false;
      n = int32_t(stop - placed);
    }
    uint8_t* d = out.base + placed;
    if (from < 0) {
      *d = uint8_t(code);
    } else {
      const uint8_t* s = out.base + from;
      const int64_t distance = placed - from;
      if (n <= 8 && distance >= 8 && placed + 8 <= out.capacity && out.zeroed) {
        // Most strings are short: eight bytes at once.
        std::memcpy(d, s, 8);
        out.dirty = placed + 8;  // placed only grows
      } else if (distance >= n) {
        std::memcpy(d, s, size_t(n));
      } else {
        // A string that runs on into itself (a code made of the previous
        // string and its first index).
        for (int32_t k = 0; k < n; ++k) d[k] = s[k];
      }
    }
    placed += n;
    return placed < total;
  };

  // Codes are read from a 64-bit window refilled a byte at a time at the
  // end of the data and eight bytes at once elsewhere.
  uint64_t bits = 0;
  int32_t bitCount = 0;
  size_t pos = 0;
  for (;;) {
    if (bitCount < width_bits) {
      if (pos + 8 <= size) {
        uint64_t w;
        std::memcpy(&w, data + pos, 8);
        w = le64toh(w);
        const int32_t take = (63 - bitCount) >> 3;
        bits |= (take == 8 ? w : w & ((uint64_t(1) << (take * 8)) - 1)) << bitCount;
        pos += size_t(take);
        bitCount += take * 8;
      } else {
        while (bitCount < width_bits && pos < size) {
          bits |= uint64_t(data[pos++]) << bitCount;
          bitCount += 8;
        }
        if (bitCount < width_bits) return placed;
      }
    }
    const int32_t code = int32_t(bits & ((1u << width_bits) - 1));
    bits >>= width_bits;
    bitCount -= width_bits;

    if (code == clear) {
      width_bits = minCodeSize + 1;
      limit = 1 << width_bits;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return placed;
    if (previous < 0) {
      // First code after a clear: a single index.
      if (code > next) return placed;
      const int32_t c = code < clear ? code : 0;
      at[size_t(c)] = placed;
      if (!write(c, -1, 1)) return placed;
      previous = code < clear ? code : -1;
      continue;
    }
    if (code > next || (code == next && next >= TableSize)) return placed;
    const int64_t start = placed;
    // The new entry: previous followed by the first index of the code's
    // string, which is where previous was written, one index longer. A
    // full table not yet cleared: codes add nothing (a deferred clear).
    if (next < TableSize) {
      at[size_t(next)] = at[size_t(previous)];
      length[size_t(next)] = uint16_t(length[size_t(previous)] + 1);
      ++next;
      if (next >= limit && width_bits < MaxCodeBits) {
        ++width_bits;
        limit <<= 1;
      }
    }
    if (!write(code, code < clear ? -1 : at[size_t(code)], length[size_t(code)])) return placed;
    at[size_t(code)] = start;
    previous = code;
  }
}

int64_t decodeLinear(const uint8_t* data, size_t size, int32_t minCodeSize, LinearOut& out) {
  const int64_t placed = decodeLinearRun(data, size, minCodeSize, out);
  out.finish(placed);
  return placed;
}

}  // namespace

int64_t GisDecodeGifLZW(const uint8_t* data, size_t size, int32_t minCodeSize, bool interlaced,
                        int32_t width, int32_t height, uint8_t* out) {
  if (minCodeSize < 2 || minCodeSize > 9 || width <= 0 || height <= 0 || size == 0) return 0;
  const int32_t clear = 1 << minCodeSize;
  const int32_t end = clear + 1;
  const int64_t total = int64_t(width) * height;
  if (out && !interlaced) {
    LinearOut o;
    o.base = out, o.capacity = total, o.total = total;
    return decodeLinear(data, size, minCodeSize, o);
  }
  // Each code's string: its last index, the code before it, its first
  // index and its length (so that a string is written back to front where
  // it lies, and counting needs no unwinding).
  std::array<uint16_t, TableSize> prefix{};
  std::array<uint8_t, TableSize> suffix{};
  std::array<uint8_t, TableSize> firstOf{};
  std::array<uint16_t, TableSize> length{};
  std::array<uint8_t, TableSize + 1> stack{};
  for (int32_t i = 0; i < clear; ++i) {
    suffix[size_t(i)] = uint8_t(i);
    firstOf[size_t(i)] = uint8_t(i);
    length[size_t(i)] = 1;
  }
  int32_t width_bits = minCodeSize + 1;
  int32_t limit = 1 << width_bits;
  int32_t next = clear + 2;
  int32_t previous = -1;

  RowWalker rows{interlaced, height};
  int32_t y = 0, x = 0;
  int64_t placed = 0;
  uint8_t* line = out;
  auto put = [&](uint8_t v) -> bool {
    if (y < 0) return false;
    if (out) line[x] = v;
    ++placed;
    if (++x == width) {
      x = 0;
      y = rows.next();
      if (y < 0) return false;
      if (out) line = out + size_t(y) * size_t(width);
    }
    return true;
  };
  // The string of a code in the table placed: straight into the row where
  // it ends before the row does, else index by index. Counting only, the
  // image is full once `total` indexes came.
  auto emit = [&](int32_t code) -> bool {
    const int32_t n = length[size_t(code)];
    if (!out) {
      placed += n;
      if (placed < total) return true;
      placed = total;
      return false;
    }
    if (x + n < width) {
      uint8_t* p = line + x + n;
      int32_t c = code;
      while (c >= clear) {
        *--p = suffix[size_t(c)];
        c = prefix[size_t(c)];
      }
      *--p = uint8_t(c);
      x += n;
      placed += n;
      return true;
    }
    int32_t sp = 0;
    int32_t c = code;
    while (c >= clear) {
      stack[size_t(sp++)] = suffix[size_t(c)];
      c = prefix[size_t(c)];
    }
    stack[size_t(sp++)] = uint8_t(c);
    while (sp > 0)
      if (!put(stack[size_t(--sp)])) return false;
    return true;
  };

  uint32_t bitBuffer = 0;
  int32_t bitCount = 0;
  size_t pos = 0;
  for (;;) {
    while (bitCount < width_bits && pos < size) {
      bitBuffer |= uint32_t(data[pos++]) << bitCount;
      bitCount += 8;
    }
    if (bitCount < width_bits) return placed;
    const int32_t code = int32_t(bitBuffer & ((1u << width_bits) - 1));
    bitBuffer >>= width_bits;
    bitCount -= width_bits;

    if (code == clear) {
      width_bits = minCodeSize + 1;
      limit = 1 << width_bits;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return placed;
    if (previous < 0) {
      // First code after a clear: a single index.
      if (code > next) return placed;
      if (!emit(code < clear ? code : 0)) return placed;
      previous = code < clear ? code : -1;
      continue;
    }
    if (code > next || (code == next && next >= TableSize)) return placed;
    // The new entry: previous followed by the first index of the code's
    // string (of previous's own where the code is the entry being made).
    // A full table not yet cleared: codes add nothing (a deferred clear).
    if (next < TableSize) {
      const uint8_t first = code == next ? firstOf[size_t(previous)] : firstOf[size_t(code)];
      prefix[size_t(next)] = uint16_t(previous);
      suffix[size_t(next)] = first;
      firstOf[size_t(next)] = firstOf[size_t(previous)];
      length[size_t(next)] = uint16_t(length[size_t(previous)] + 1);
      ++next;
      if (next >= limit && width_bits < MaxCodeBits) {
        ++width_bits;
        limit <<= 1;
      }
    }
    if (!emit(code)) return placed;
    previous = code;
  }
}

bool GisReadGifHeader(const uint8_t* f, size_t size, GisGifHeader& out) {
  out.Truncated = false;
  auto ended = [&]() {
    out.Truncated = true;
    return false;
  };
  if (size < 6 || std::memcmp(f, "GIF", 3) != 0) return false;
  if (size < 13) return ended();
  size_t pos = 6;
  out.ScreenPacked = f[pos + 4];
  pos += 7;
  auto skipTable = [&](uint8_t packed) {
    pos += (size_t(1) << ((packed & 7) + 1)) * 3;
    return pos <= size;
  };
  if ((out.ScreenPacked & 0x80) && !skipTable(out.ScreenPacked)) return ended();
  // Blocks up to the first image: extensions are walked by their
  // sub-blocks; the last graphic control extension before the image counts.
  out.TransparentIndex = -1;
  for (;;) {
    if (pos >= size) return ended();
    const uint8_t b = f[pos++];
    if (b == ImageSeparator) break;
    if (b != ExtensionIntroducer) return false;  // the trailer (no image) or no block of GIF's
    if (pos >= size) return ended();
    const uint8_t label = f[pos++];
    bool firstBlock = true;
    for (;;) {
      if (pos >= size) return ended();
      const size_t n = f[pos++];
      if (n == 0) break;
      if (pos + n > size) return ended();
      if (label == GraphicControlLabel && firstBlock && n >= 4)
        out.TransparentIndex = (f[pos] & 1) ? f[pos + 3] : -1;
      firstBlock = false;
      pos += n;
    }
  }
  if (size < pos + 9) return ended();
  out.Width = f[pos + 4] | f[pos + 5] << 8;
  out.Height = f[pos + 6] | f[pos + 7] << 8;
  out.ImagePacked = f[pos + 8];
  pos += 9;
  out.DescriptorEnd = pos;
  if ((out.ImagePacked & 0x80) && !skipTable(out.ImagePacked)) return ended();
  return true;
}

TGIS_LayerGIF::TGIS_LayerGIF() { SubType.insert(gisLayerSubTypePersistent); }

TGIS_LayerGIF::~TGIS_LayerGIF() = default;

namespace {

// The image's minimum code size (-1 when the file ends before it) and its
// data sub-blocks joined, up to a zero length or the end of the file.
int32_t gatherImageData(const std::vector<uint8_t>& file, int64_t at, std::vector<uint8_t>& lzw) {
  lzw.clear();
  size_t pos = size_t(at);
  if (at < 0 || pos >= file.size()) return -1;
  const int32_t minCode = file[pos++];
  while (pos < file.size()) {
    const size_t n = file[pos++];
    if (n == 0) break;
    const size_t take = std::min(n, file.size() - pos);
    lzw.insert(lzw.end(), file.begin() + ptrdiff_t(pos), file.begin() + ptrdiff_t(pos + take));
    pos += take;
  }
  return minCode;
}

// The same, joined in place over the sub-blocks' length bytes: the data
// then lies at [begin, begin + size) of the file's bytes (which no longer
// hold the sub-blocks).
int32_t joinImageData(std::vector<uint8_t>& file, int64_t at, size_t& begin, size_t& size) {
  size_t pos = size_t(at);
  begin = size = 0;
  if (at < 0 || pos >= file.size()) return -1;
  const int32_t minCode = file[pos++];
  begin = pos;
  size_t w = pos;
  while (pos < file.size()) {
    const size_t n = file[pos++];
    if (n == 0) break;
    const size_t take = std::min(n, file.size() - pos);
    std::memmove(file.data() + w, file.data() + pos, take);
    w += take;
    pos += take;
  }
  size = w - begin;
  return minCode;
}

}  // namespace

void TGIS_LayerGIF::decompress(const std::vector<uint8_t>& file, bool interlaced) {
  std::vector<uint8_t> lzw;
  const int32_t minCode = gatherImageData(file, ImageDataPosition, lzw);
  GifBitmap.assign(size_t(BitWidth) * size_t(BitHeight), 0);
  if (interlaced || minCode < 2 || minCode > 9 || lzw.empty()) {
    GisDecodeGifLZW(lzw.data(), lzw.size(), minCode, interlaced, BitWidth, BitHeight, GifBitmap.data());
    return;
  }
  LinearOut o;
  o.base = GifBitmap.data(), o.capacity = o.total = int64_t(GifBitmap.size()), o.zeroed = true;
  decodeLinear(lzw.data(), lzw.size(), minCode, o);
}

void TGIS_LayerGIF::setUp() {
  const FilesInfoScope files(*this, cc::limits::MaxPictureFileBytes);
  std::vector<uint8_t> f;
  readMainFile(f, cc::limits::MaxPictureFileBytes);
  auto fail = [this]() { throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0); };
  if (f.size() < 6 || std::memcmp(f.data(), "GIF", 3) != 0) GisRaiseBadFormat(Path);
  if (std::memcmp(f.data() + 3, "87a", 3) != 0 && std::memcmp(f.data() + 3, "89a", 3) != 0) fail();
  GisGifHeader head;
  if (!GisReadGifHeader(f.data(), f.size(), head)) {
    // A file that ends before its image is a truncated one.
    if (head.Truncated) GisRaiseBadFormat(Path);
    fail();
  }
  Palette = {};
  auto readTable = [&](uint8_t packed, size_t pos) {
    const size_t n = size_t(1) << ((packed & 7) + 1);
    for (size_t i = 0; i < n; ++i)
      Palette[i] = {f[pos + i * 3 + 2], f[pos + i * 3 + 1], f[pos + i * 3], 0};
  };
  if (head.ScreenPacked & 0x80) readTable(head.ScreenPacked, 13);
  const int32_t transparentIndex = head.TransparentIndex;
  const int32_t w = head.Width, h = head.Height;
  const uint8_t imagePacked = head.ImagePacked;
  size_t pos = head.DescriptorEnd;
  if (w <= 0 || h <= 0) fail();
  // The picture layers' size caps, before anything is allocated.
  try {
    pictures::CheckPictureSize(w, h);
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, std::string(", ") + e.what());
  }
  if (int64_t(w) * h > int64_t(f.size()) * MaxPixelsPerByte + TableSize) fail();
  if (imagePacked & 0x80) {
    readTable(imagePacked, pos);
    pos += (size_t(1) << ((imagePacked & 7) + 1)) * 3;
  }
  Interlaced = (imagePacked & 0x40) != 0;
  // After the local table: the index names a colour of the image's palette.
  // The entry's colour becomes one that no other entry has (black shows as
  // (1, 1, 1) and is passed over), so the transparency mask hides exactly
  // the pixels of that index.
  if (transparentIndex >= 0) {
    auto key = [](const std::array<uint8_t, 4>& e) {
      const uint32_t c = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
      return c == 0 ? 0x010101u : c;
    };
    auto used = [&](uint32_t c) {
      for (size_t i = 0; i < Palette.size(); ++i)
        if (int32_t(i) != transparentIndex && key(Palette[i]) == c) return true;
      return false;
    };
    uint32_t c = key(Palette[size_t(transparentIndex)]);
    if (c == 0x010101u || used(c))
      for (c = 0x020202u; used(c); ++c) {
      }
    Palette[size_t(transparentIndex)] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
    TransparentColor = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255};
  }
  BitWidth = w;
  BitHeight = h;
  BitsPerPixel = 8;
  BitmapHeader = gdi::DibInfo{};
  BitmapHeader.BitCount = 24;
  DisplayBits = 24;
  DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
  RowBytes = BitWidth;
  PaletteCount = 0;
  setWorldFile(".gfw");
  ImageDataPosition = int64_t(pos);
  {
    // The data must give every pixel the image declares: a truncated or
    // damaged image is refused, and never costs more memory than its data
    // decodes to. Rows in order are decoded once into a bitmap grown as
    // they come; interlaced ones are counted (without storing them) before
    // the bitmap is allocated. A code size no decoder reads leaves the
    // image empty, within the size the file can account for.
    if (ImageDataPosition >= int64_t(f.size())) GisRaiseBadFormat(Path);
    const int32_t minCode = f[size_t(ImageDataPosition)];
    const int64_t total = int64_t(w) * h;
    if (minCode >= 2 && minCode <= 9) {
      if (!Interlaced) {
        // The sub-blocks joined where they lie (the file's bytes serve no
        // other use afterwards).
        size_t begin, size;
        joinImageData(f, ImageDataPosition, begin, size);
        GifBitmap.clear();
        LinearOut o;
        o.grown = &GifBitmap, o.total = total, o.zeroed = true;
        // A first guess from the data's size; grown as the decoding needs.
        o.reserve(std::min<int64_t>(total, int64_t(size) * 4 + w));
        if (decodeLinear(f.data() + begin, size, minCode, o) < total) {
          GifBitmap = {};
          GisRaiseBadFormat(Path);
        }
      } else {
        std::vector<uint8_t> lzw;
        gatherImageData(f, ImageDataPosition, lzw);
        if (GisDecodeGifLZW(lzw.data(), lzw.size(), minCode, Interlaced, w, h, nullptr) < total)
          GisRaiseBadFormat(Path);
      }
    } else {
      try {
        pictures::CheckPixelsForBytes(w, h, f.size());
      } catch (const std::exception& e) {
        throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, std::string(", ") + e.what());
      }
    }
    if (GifBitmap.empty()) decompress(f, Interlaced);
  }
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = "Graphics Interchange Format (GIF)\r\n" + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + "; 8 bit";
}

void TGIS_LayerGIF::Alive() {
  TGIS_LayerAbstract::Alive();
  if (!GifBitmap.empty() || BitWidth <= 0 || BitHeight <= 0) return;
  std::vector<uint8_t> f;
  readMainFile(f, cc::limits::MaxPictureFileBytes);
  decompress(f, Interlaced);
}

void TGIS_LayerGIF::Dormant() {
  TGIS_LayerPixel::Dormant();
  GifBitmap = {};
}

int32_t TGIS_LayerGIF::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (GifBitmap.empty()) Alive();
  if (row < 0 || row >= BitHeight || offset < 0 || bytes <= 0 || GifBitmap.empty()) return 0;
  const int32_t n = std::min(bytes, std::max(0, BitWidth - offset));
  if (n > 0) std::memcpy(buffer, &GifBitmap[size_t(row) * size_t(BitWidth) + size_t(offset)], size_t(n));
  return n;
}

void GisRegisterLayerGIF() {
  TGIS_LayerFormat f;
  f.name = "GIF";
  f.description = "Graphics Interchange Format";
  f.extensions = {"GIF"};
  f.identify = [](cc::ByteView head) {
    return head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 ||
                                std::memcmp(head.data(), "GIF89a", 6) == 0)
               ? cc::FormatMatch::Yes
               : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerGIF>();
  };
  GisLayerFormats().Register(std::move(f));
}
