/*
 * Writes uncompressed or LZW-compressed TIFF files with a GeoTIFF placement. The constructor picks
 * the sub-format and prepares the ".tfw" world file. Write copies each tile into one 24-bit
 * bitmap. FinalizeWrite then builds the whole file in memory in this order: the header, the image
 * data as one strip, several strips or 16-multiple tiles, the tag data, and the directory. It
 * passes the bytes to commitFiles with the world file and registration. TGIS_FileTIFFLZWCompRecord
 * keeps the LZW code table and bit accumulator across the rows of one chunk.
 */
#include "engine/raster/writers/GisFileTIFF.h"

#include <algorithm>
#include <cstring>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"

namespace {

// Codes 0 to 255 stand for single bytes; 256 and 257 are control codes, so the first string code
// is 258.
constexpr int32_t ClearCode = 256;
constexpr int32_t EndCode = 257;
constexpr int32_t FirstFree = 258;
// Codes are at most 12 bits wide, so none passes 4095.
constexpr int32_t MaxBits = 12;
// The table is cleared when the next free code reaches this (two below
// 4096, as TIFF readers' tables expect).
constexpr int32_t ClearAt = 4094;

// File layout before the image data.
constexpr uint32_t XResolutionAt = 8;
constexpr uint32_t YResolutionAt = 16;
constexpr uint32_t BitsPerSampleAt = 24;
// The header is 8 bytes of byte order, 42 and directory offset, two 8-byte rationals and three
// 2-byte shorts (24 + 6 = 30), then the 8 name bytes: 38.
constexpr uint32_t DataAt = 38;
constexpr char Software[8] = {'R', 'o', 'd', 'a', 'd', 'U', 'V', 'O'};
// TIFF tiles are multiples of 16 pixels a side.
constexpr int32_t TileMultiple = 16;

enum : uint16_t { tSHORT = 3, tLONG = 4, tRATIONAL = 5, tASCII = 2, tDOUBLE = 12 };

// value holds the field itself when it fits in four bytes, otherwise the offset in the file of
// data written earlier.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Little-endian, as the "II" byte order at the head of the file declares.
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putDouble(std::vector<uint8_t>& b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites bytes already written; used to patch the directory offset once it is known.
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// For example, 1000 rounded up to 16 gives 1015 / 16 * 16 = 1008.
int32_t roundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

}  // namespace

// ------------------------------------------------------------ LZW

TGIS_FileTIFFLZWCompRecord::TGIS_FileTIFFLZWCompRecord()
    : keys_(size_t(HashSize), 0), codes_(size_t(HashSize), 0) {}

// Emptying the table starts a new generation: a slot holds a key only when
// it was stored in the current one, so a clear costs nothing.
void TGIS_FileTIFFLZWCompRecord::clearTable() {
  // After the counter wraps to 0, every old key would match again, so the keys are zeroed once and
  // counting restarts at 1.
  if (++generation_ == 0) {
    std::fill(keys_.begin(), keys_.end(), 0);
    generation_ = 1;
  }
}

void TGIS_FileTIFFLZWCompRecord::putCode(int32_t code, std::vector<uint8_t>& out) {
  // Codes are packed most significant bit first; fewer than 8 bits stay held between calls, so
  // acc_ never needs more than 7 + 12 bits.
  acc_ = (acc_ << width_) | uint32_t(code);
  held_ += width_;
  while (held_ >= 8) {
    out.push_back(uint8_t(acc_ >> (held_ - 8)));
    held_ -= 8;
  }
  // The width changes only after the code is written: a clear code goes out at the old width and
  // then drops it to 9 bits; otherwise it grows as soon as next_ reaches 511, 1023 or 2047, one
  // code early, as TIFF LZW readers expect.
  if (clearFlag_) {
    width_ = 9;
    maxCode_ = 511;
    clearFlag_ = false;
  } else if (next_ >= maxCode_ && width_ < MaxBits) {
    ++width_;
    maxCode_ = width_ == MaxBits ? 4095 : (1 << width_) - 1;
  }
}

// Mode 0 resets the state and writes a clear code, mode 1 carries on the same stream, and mode 2
// also flushes the pending string, the end code and the last partial byte.
void TGIS_FileTIFFLZWCompRecord::compressLZW(const uint8_t* data, size_t length, int32_t mode,
                                             std::vector<uint8_t>& out) {
  size_t i = 0;
  if (mode == 0) {
    width_ = 9;
    maxCode_ = 511;
    next_ = FirstFree;
    clearFlag_ = false;
    acc_ = 0;
    held_ = 0;
    clearTable();
    putCode(ClearCode, out);
    current_ = -1;
  }
  // The first byte of a stream becomes the current string; on empty data current_ stays -1, so
  // mode 2 writes no string code.
  if (current_ < 0 && i < length) current_ = data[i++];
  for (; i < length; ++i) {
    const int32_t c = data[i];
    // The key packs the byte above bit 12 and the current code (at most 4095) below it; the
    // generation in the top half keeps older tables' entries from matching.
    const uint64_t key = uint64_t(generation_) << 32 | uint32_t((c << 12) | current_);
    int32_t slot = (c << 8) ^ current_;
    bool found = false;
    auto held = [&](int32_t at) { return uint32_t(keys_[size_t(at)] >> 32) == generation_; };
    if (keys_[size_t(slot)] == key) {
      found = true;
    } else if (held(slot)) {
      // On a collision, probing steps back through the table by HashSize - slot and wraps round,
      // until the key or a slot unused in this generation is found.
      const int32_t step = slot == 0 ? 1 : HashSize - slot;
      for (;;) {
        slot -= step;
        if (slot < 0) slot += HashSize;
        if (keys_[size_t(slot)] == key) {
          found = true;
          break;
        }
        if (!held(slot)) break;
      }
    }
    if (found) {
      current_ = codes_[size_t(slot)];
      continue;
    }
    // The pair is new: the code of the longest match goes out, the byte starts the next string,
    // and the pair gets the next free code.
    putCode(current_, out);
    current_ = c;
    keys_[size_t(slot)] = key;
    codes_[size_t(slot)] = uint16_t(next_);
    ++next_;
    if (next_ >= ClearAt) {
      clearTable();
      clearFlag_ = true;
      putCode(ClearCode, out);
      next_ = FirstFree;
    }
  }
  // Without mode 2 a stream has no end code, and up to 7 bits stay in the accumulator.
  if (mode == 2) {
    if (current_ >= 0) putCode(current_, out);
    putCode(EndCode, out);
    // The remaining bits move to the top of one last byte, zero-filled below; for example, 3 held
    // bits are shifted left by 5.
    if (held_ > 0) out.push_back(uint8_t(acc_ << (8 - held_)));
    held_ = 0;
    acc_ = 0;
    current_ = -1;
  }
}

// ------------------------------------------------------------ writer

TGIS_FileTIFF::TGIS_FileTIFF() { prepareCapabilities(); }

TGIS_FileTIFF::TGIS_FileTIFF(const std::string& path, const TGIS_Extent& extent, int32_t width,
                             int32_t height, int32_t quality, int32_t subFormat, int32_t resolution)
    : TGIS_FilePixel(path, extent, width, height, quality, subFormat, resolution) {
  // The sub-format and size are checked first, then the folder and any ".tab", all before the
  // full-size bitmap is allocated.
  chooseCapability(subFormat);
  compression_ = Capability->getCompression();
  PixelFormat = Capability->getPixelFormat();
  writeWorldFile(extent, ".tfw");
  image_.SetSize(Width, Height);
}

// Sub-formats 0 to 3 are uncompressed 24, 8, 4 and 1 bit; adding 100 gives the same formats with
// LZW.
void TGIS_FileTIFF::prepareCapabilities() {
  TGIS_FilePixel::prepareCapabilities();
  addCapability(pf24bit, false, 0, gisCompressionTypeNone);
  addCapability(pf8bit, false, 1, gisCompressionTypeNone);
  addCapability(pf4bit, false, 2, gisCompressionTypeNone);
  addCapability(pf1bit, false, 3, gisCompressionTypeNone);
  addCapability(pf24bit, false, 100, gisCompressionTypeLZW);
  addCapability(pf8bit, false, 101, gisCompressionTypeLZW);
  addCapability(pf4bit, false, 102, gisCompressionTypeLZW);
  addCapability(pf1bit, false, 103, gisCompressionTypeLZW);
}

void TGIS_FileTIFF::Write(int32_t x, int32_t y, const Bitmap24& bitmap) {
  // An empty bitmap (a probe, or a writer already finalized) takes no pixels.
  if (x < 0 || y < 0 || x >= Width || y >= Height || image_.Empty()) return;
  const int32_t w = std::min(bitmap.Width(), Width - x);
  const int32_t h = std::min(bitmap.Height(), Height - y);
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(image_.ScanLine(y + r) + size_t(x) * 3, bitmap.ScanLine(r), size_t(w) * 3);
}

void TGIS_FileTIFF::FinalizeWrite() {
  if (image_.Empty()) return;
  const int32_t bits = PixelFormat == pf1bit ? 1 : PixelFormat == pf4bit ? 4 : PixelFormat == pf8bit ? 8 : 24;
  const bool lzw = compression_ == gisCompressionTypeLZW;
  TGIS_IndexedImage indexed;
  if (bits < 24) indexed = GisIndexImage(image_, bits);
  // Indexed rows are packed to whole bytes; for example, 10 pixels at 1 bit take (10 + 7) / 8 = 2
  // bytes.
  const size_t rowBytes = bits == 24 ? size_t(Width) * 3 : (size_t(Width) * size_t(bits) + 7) / 8;

  // One row of the stored image, cols [x0, x0 + n), in the file's sample
  // order; pixels beyond the image are zero.
  std::vector<uint8_t> row;
  // Reuses one buffer, so the returned reference holds only until the next call; rows below the
  // image and columns past its right edge stay zero, padding the edge tiles.
  auto storedRow = [&](int32_t y, int32_t x0, int32_t n) -> const std::vector<uint8_t>& {
    const size_t bytes = bits == 24 ? size_t(n) * 3 : (size_t(n) * size_t(bits) + 7) / 8;
    row.assign(bytes, 0);
    if (y >= Height) return row;
    const int32_t have = std::clamp(Width - x0, 0, n);
    if (bits == 24) {
      const uint8_t* s = image_.ScanLine(y) + size_t(x0) * 3;
      for (int32_t i = 0; i < have; ++i) {
        // The bitmap keeps blue, green, red; the TIFF stores red, green, blue.
        row[size_t(i) * 3] = s[i * 3 + 2];
        row[size_t(i) * 3 + 1] = s[i * 3 + 1];
        row[size_t(i) * 3 + 2] = s[i * 3];
      }
      // Going right to left, each byte subtracts its neighbour three bytes back before that
      // neighbour is itself changed (predictor 2).
      if (lzw)  // horizontal differencing, right to left
        for (size_t k = bytes; k-- > 3;) row[k] = uint8_t(row[k] - row[k - 3]);
    } else {
      const uint8_t* s = &indexed.Indexes[size_t(y) * size_t(Width) + size_t(x0)];
      for (int32_t i = 0; i < have; ++i) {
        const size_t bit = size_t(i) * size_t(bits);
        // Pixels fill each byte from its high bits; at 4 bits, pixel 0 shifts by 4 and pixel 1 by
        // 0.
        row[bit / 8] |= uint8_t(s[i] << (8 - bits - int32_t(bit % 8)));
      }
    }
    return row;
  };

  std::vector<uint8_t> f;
  f.reserve(DataAt + rowBytes * size_t(Height) / (lzw ? 2 : 1) + 4096);
  put16(f, 0x4949);  // "II"
  put16(f, 42);
  put32(f, 8);
  // The resolution rationals are Resolution * 10 / 10; for example, 96 gives 960/10.
  put32(f, uint32_t(Resolution) * 10);
  put32(f, 10);
  put32(f, uint32_t(Resolution) * 10);
  put32(f, 10);
  put16(f, 8);
  put16(f, 8);
  put16(f, 8);
  f.insert(f.end(), Software, Software + 8);

  std::vector<uint32_t> offsets, counts;
  int32_t tileW = 0, tileL = 0, rowsPerStrip = Height;
  const int32_t exportTile = std::max(1, TileHeight);
  const int32_t tilesDown = (Height + exportTile - 1) / exportTile;
  const int32_t tilesAcross = (Width + std::max(1, TileWidth) - 1) / std::max(1, TileWidth);
  auto chunk = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
    const size_t at = f.size();
    if (!lzw) {
      for (int32_t y = y0; y < y0 + h; ++y) {
        const auto& r = storedRow(y, x0, w);
        f.insert(f.end(), r.begin(), r.end());
      }
    } else {
      // Each strip or tile gets its own coder: it starts with a clear code, continues over its
      // rows, and ends with the end code.
      TGIS_FileTIFFLZWCompRecord coder;
      for (int32_t y = y0; y < y0 + h; ++y) {
        const auto& r = storedRow(y, x0, w);
        coder.compressLZW(r.data(), r.size(), y == y0 ? 0 : 1, f);
      }
      coder.compressLZW(nullptr, 0, 2, f);
    }
    // Offsets and counts are 32-bit fields, so data past 4 GB cannot be addressed.
    if (f.size() > UINT32_MAX) failWrite("the file would pass 4 GB");
    offsets.push_back(uint32_t(at));
    counts.push_back(uint32_t(f.size() - at));
  };
  // One strip when uncompressed or one export tile high; strips one export tile high when the
  // image is one tile across; otherwise TIFF tiles.
  if (!lzw || tilesDown == 1) {
    chunk(0, 0, Width, Height);
  } else if (tilesAcross == 1) {
    rowsPerStrip = exportTile;
    for (int32_t y = 0; y < Height; y += rowsPerStrip) chunk(0, y, Width, std::min(rowsPerStrip, Height - y));
  } else {
    // Tile sides are rounded up to a multiple of 16, so TileWidth 1000 makes 1008-pixel tiles.
    tileW = roundUp(TileWidth, TileMultiple);
    tileL = roundUp(TileHeight, TileMultiple);
    for (int32_t y = 0; y < Height; y += tileL)
      for (int32_t x = 0; x < Width; x += tileW) chunk(x, y, tileW, tileL);
  }

  // Tag data, then the directory.
  std::vector<Entry> e = {
      {254, tLONG, 1, 0},
      {256, tLONG, 1, uint32_t(Width)},
      {257, tLONG, 1, uint32_t(Height)},
      {258, tSHORT, uint32_t(bits == 24 ? 3 : 1), bits == 24 ? BitsPerSampleAt : uint32_t(bits)},
      {259, tSHORT, 1, lzw ? 5u : 1u},
      {262, tSHORT, 1, bits == 24 ? 2u : bits == 1 ? 1u : 3u},
      {277, tSHORT, 1, bits == 24 ? 3u : 1u},
      {282, tRATIONAL, 1, XResolutionAt},
      {283, tRATIONAL, 1, YResolutionAt},
      {284, tSHORT, 1, 1},
      {296, tSHORT, 1, 2},
  };
  {
    // The name again at the end with the terminating NUL readers expect
    // (the header's copy has none).
    const uint32_t at = uint32_t(f.size());
    f.insert(f.end(), Software, Software + 8);
    f.push_back(0);
    e.push_back({305, tASCII, 9, at});
  }
  // Tells readers the 24-bit LZW data was differenced.
  if (lzw && bits == 24) e.push_back({317, tSHORT, 1, 2});
  if (bits == 4 || bits == 8) {
    const uint32_t at = uint32_t(f.size());
    // The colour map holds all red values, then all green, then all blue; times 257 scales 255 to
    // 65535.
    const size_t n = size_t(1) << bits;
    for (int ch = 0; ch < 3; ++ch)
      for (size_t i = 0; i < n; ++i)
        put16(f, uint16_t(i < indexed.Palette.size() ? indexed.Palette[i][size_t(ch)] * 257 : 0));
    e.push_back({320, tSHORT, uint32_t(3 * n), at});
  }
  auto longs = [&](const std::vector<uint32_t>& v) {
    // A single LONG fits the entry itself; longer lists are written out and the entry gets their
    // offset.
    if (v.size() == 1) return v[0];
    const uint32_t at = uint32_t(f.size());
    for (uint32_t x : v) put32(f, x);
    return at;
  };
  if (tileW > 0) {
    e.push_back({322, tSHORT, 1, uint32_t(tileW)});
    e.push_back({323, tSHORT, 1, uint32_t(tileL)});
    e.push_back({324, tLONG, uint32_t(offsets.size()), longs(offsets)});
    e.push_back({325, tLONG, uint32_t(counts.size()), longs(counts)});
  } else {
    e.push_back({278, tLONG, 1, uint32_t(rowsPerStrip)});
    e.push_back({273, tLONG, uint32_t(offsets.size()), longs(offsets)});
    e.push_back({279, tLONG, uint32_t(counts.size()), longs(counts)});
  }
  // GeoTIFF: no keys; the upper-left corner and the pixel size.
  {
    const uint32_t at = uint32_t(f.size());
    // GeoKey directory header: version 1, revision 1.2, and 0 keys.
    for (uint16_t v : {1, 1, 2, 0}) put16(f, v);
    put32(f, 0);
    e.push_back({34735, tSHORT, 4, at});
  }
  {
    const uint32_t at = uint32_t(f.size());
    // Ties raster point (0, 0, 0) to the extent's upper-left corner (XMin, YMax, 0).
    for (double d : {0.0, 0.0, 0.0, Extent.XMin, Extent.YMax, 0.0}) putDouble(f, d);
    e.push_back({33922, tDOUBLE, 6, at});
  }
  {
    const uint32_t at = uint32_t(f.size());
    for (double d : {(Extent.XMax - Extent.XMin) / Width, (Extent.YMax - Extent.YMin) / Height, 0.0})
      putDouble(f, d);
    e.push_back({33550, tDOUBLE, 3, at});
  }
  // Directory entries must be in ascending tag order.
  std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  if (f.size() % 2) f.push_back(0);  // directories start on a word boundary
  const uint32_t ifd = uint32_t(f.size());
  put16(f, uint16_t(e.size()));
  for (const Entry& x : e) {
    put16(f, x.tag);
    put16(f, x.type);
    put32(f, x.count);
    // A SHORT value sits in the first two bytes of the field.
    put32(f, x.value);
  }
  // Zero next-directory offset: the file holds one image.
  put32(f, 0);
  if (f.size() > UINT32_MAX) failWrite("the file would pass 4 GB");
  // Patches the header's directory offset, written as 8 before the layout was known.
  set32(f, 4, ifd);
  // Engine errors pass through unchanged; other standard exceptions become the write error naming
  // Path.
  try {
    commitFiles(f.data(), f.size());
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& ex) {
    failWrite(ex.what());
  }
  // Frees the bitmap; later Write and FinalizeWrite calls then do nothing.
  image_ = Bitmap24();
}
