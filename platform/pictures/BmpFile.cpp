// Windows bitmap files: a strict reader for the uncompressed and run-length
// encoded forms, and the header of the 24-bit bottom-up form we write.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/pictures/PictureCodecs.h"

namespace pictures {
namespace {

// Compression codes read from offset 30 of the longer headers; ParseHeader turns away any other
// value, and accepts the two run-length codes only with their matching bit depth.
enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// Little-endian readers with no bounds of their own: each caller first checks the byte count n.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Little-endian writers used by BmpHeader24 to fill its fixed 54-byte header.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// One colour channel given by a bit mask, widened to eight bits by
// repeating its bits (5 bits 10110 become 10110101).
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // shift counts the zero bits below the mask and bits counts from its lowest set bit to its
  // highest. For example, 0x03E0 gives shift 5 and bits 5, and 0 leaves the channel reading as 0.
  void set(uint32_t m) {
    mask = m;
    shift = 0;
    bits = 0;
    if (!m) return;
    while (!(m & 1)) { m >>= 1; ++shift; }
    while (m) { m >>= 1; ++bits; }
  }
  // Eight or more bits keep only the top eight. Narrower values are repeated downward from bit
  // 8-bits. For 5 bits 10110, at=3 gives 10110000 and at=-2 adds 101, giving 181; 11111 gives 255.
  uint8_t get(uint32_t px) const {
    if (!bits) return 0;
    const uint32_t v = (px & mask) >> shift;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t out = 0;
    for (int at = 8 - bits; at > -bits; at -= bits) out |= at >= 0 ? v << at : v >> -at;
    return uint8_t(out);
  }
};

// Filled by ParseHeader. width and height are always positive, with topDown recording a negative
// stored height. paletteAt and paletteEntry locate the palette for ReadPalette.
struct Header {
  uint32_t offBits = 0;
  uint32_t infoSize = 0;
  int width = 0;
  int height = 0;
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t colours = 0;
  size_t paletteAt = 0;
  size_t paletteEntry = 4;
  Channel red, green, blue;
};

// Reads and checks everything in front of the pixel data.
Header ParseHeader(const uint8_t* d, size_t n, bool sizeOnly) {
  // With sizeOnly the parse stops after the size checks, so ReadBmpSize may accept files that
  // DecodeBmp refuses for planes, depth, compression or palette.
  Header h;
  if (n < 2 || d[0] != 'B' || d[1] != 'M') Fail("not a bitmap file (no \"BM\" signature)");
  if (n < 18) Fail("the bitmap header is cut short");
  h.offBits = U32(d + 10);
  h.infoSize = U32(d + 14);
  if (h.infoSize != 12 && h.infoSize != 40 && h.infoSize != 52 && h.infoSize != 56 &&
      h.infoSize != 108 && h.infoSize != 124)
    Fail("unsupported bitmap header size " + std::to_string(h.infoSize));
  if (n < 14 + size_t(h.infoSize)) Fail("the bitmap header is cut short");
  int64_t width, height;
  int planes;
  // The 12-byte header stores unsigned 16-bit sizes and has no compression field, so compression
  // keeps BI_RGB.
  if (h.infoSize == 12) {
    width = U16(d + 18);
    height = U16(d + 20);
    planes = U16(d + 22);
    h.bitCount = U16(d + 24);
  } else {
    // Longer headers store signed 32-bit sizes. A negative height means the rows are stored top
    // row first.
    width = int32_t(U32(d + 18));
    height = int32_t(U32(d + 22));
    planes = U16(d + 26);
    h.bitCount = U16(d + 28);
    h.compression = U32(d + 30);
  }
  if (width <= 0) Fail("invalid bitmap width " + std::to_string(width));
  if (height == 0) Fail("invalid bitmap height 0");
  if (height < 0) {
    h.topDown = true;
    height = -height;
  }
  CheckPictureSize(width, height);
  h.width = int(width);
  h.height = int(height);
  if (sizeOnly) return h;

  if (planes != 1) Fail("invalid number of planes " + std::to_string(planes));
  const int bc = h.bitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32)
    Fail("unsupported bit depth " + std::to_string(bc));

  size_t masksAfterHeader = 0;
  switch (h.compression) {
    case BI_RGB:
      // Uncompressed 16-bit pixels use five bits per channel, with the top bit unused.
      if (bc == 16) {
        h.red.set(0x7C00); h.green.set(0x03E0); h.blue.set(0x001F);
      }
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bc != (h.compression == BI_RLE8 ? 8 : 4))
        Fail("run-length compression does not fit bit depth " + std::to_string(bc));
      if (h.topDown) Fail("a run-length encoded bitmap cannot be top-down");
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
      if (bc != 16 && bc != 32) Fail("bit fields need 16 or 32 bits per pixel");
      // Only the 40-byte header is followed by separate masks (three, or four with alpha), which
      // push the palette back. The longer headers hold the masks at the same offsets 54 to 65.
      if (h.infoSize == 40) masksAfterHeader = h.compression == BI_BITFIELDS ? 12 : 16;
      // The masks follow the 40-byte header or lie inside the longer ones.
      if (n < 54 + 12) Fail("the bit field masks are cut short");
      h.red.set(U32(d + 54));
      h.green.set(U32(d + 58));
      h.blue.set(U32(d + 62));
      break;
    }
    default:
      Fail("unsupported bitmap compression " + std::to_string(h.compression));
  }

  // For example, a 40-byte header with BI_BITFIELDS puts the palette at 14 + 40 + 12 = 66. Entries
  // are 3 bytes after the 12-byte header and 4 bytes otherwise.
  h.paletteAt = 14 + size_t(h.infoSize) + masksAfterHeader;
  h.paletteEntry = h.infoSize == 12 ? 3 : 4;
  if (bc <= 8) {
    // Offset 46 holds the count of palette entries used, a field the 12-byte header lacks. A
    // stored count is taken as given, up to 256.
    uint32_t used = h.infoSize == 12 ? 0 : U32(d + 46);
    if (used == 0) {
      used = 1u << bc;
      // Old headers carry no count: a palette shorter than 2^bits ends where
      // the pixels begin.
      if (h.offBits > h.paletteAt)
        used = uint32_t(std::min<size_t>(used, (h.offBits - h.paletteAt) / h.paletteEntry));
    }
    // The cap keeps the count within Palette's 256 slots.
    if (used > 256) Fail("too many palette entries (" + std::to_string(used) + ")");
    h.colours = used;
    if (h.paletteAt + size_t(used) * h.paletteEntry > n) Fail("the palette is cut short");
  }
  // offBits must lie past the headers and inside the data; the full pixel extent is checked later
  // in DecodeBmp.
  if (h.offBits < 14 + h.infoSize) Fail("the pixel data offset points into the header");
  if (h.offBits >= n) Fail("the file holds no pixel data");
  return h;
}

// Entries are kept in the file's blue, green, red order, the same order as the bitmap's bytes, so
// PutBgr copies them unchanged.
struct Palette {
  uint8_t bgr[256][3] = {};
  uint32_t count = 0;
  const uint8_t* at(uint32_t i) const {
    static const uint8_t black[3] = {0, 0, 0};
    return i < count ? bgr[i] : black;  // an index past the palette shows black
  }
};

// Reads only bytes that ParseHeader has already bounded; the fourth byte of each 4-byte entry is
// skipped.
Palette ReadPalette(const Header& h, const uint8_t* d) {
  Palette p;
  p.count = h.colours;
  for (uint32_t i = 0; i < h.colours; ++i) {
    const uint8_t* e = d + h.paletteAt + size_t(i) * h.paletteEntry;
    p.bgr[i][0] = e[0];
    p.bgr[i][1] = e[1];
    p.bgr[i][2] = e[2];
  }
  return p;
}

void PutBgr(uint8_t* dst, const uint8_t* bgr) {
  dst[0] = bgr[0];
  dst[1] = bgr[1];
  dst[2] = bgr[2];
}

void DecodeUncompressed(const Header& h, const Palette& pal, const uint8_t* d, size_t,
                        Bitmap24& bmp) {
  // Rows are padded to whole 32-bit words. For example, width 3 at 4 bits is 12 bits, and (12 +
  // 31) / 32 * 4 gives 4 bytes.
  const uint64_t stride = ((uint64_t(h.width) * h.bitCount + 31) / 32) * 4;
  const int bc = h.bitCount;
  for (int r = 0; r < h.height; ++r) {
    const uint8_t* src = d + h.offBits + stride * uint64_t(r);
    // Bottom-up files store the picture's last row first, so file row r lands on row height-1-r.
    uint8_t* dst = bmp.ScanLine(h.topDown ? r : h.height - 1 - r);
    for (int x = 0; x < h.width; ++x, dst += 3) {
      switch (bc) {
        // At 1 and 4 bits the leftmost pixel takes the highest bits of its byte.
        case 1: PutBgr(dst, pal.at((src[x >> 3] >> (7 - (x & 7))) & 1)); break;
        case 4: PutBgr(dst, pal.at((x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4)); break;
        case 8: PutBgr(dst, pal.at(src[x])); break;
        case 16: {
          const uint32_t px = U16(src + size_t(x) * 2);
          dst[0] = h.blue.get(px);
          dst[1] = h.green.get(px);
          dst[2] = h.red.get(px);
          break;
        }
        case 24: std::memcpy(dst, src + size_t(x) * 3, 3); break;
        case 32:
          // Uncompressed 32-bit pixels are copied as blue, green, red; bit-field pixels go through
          // the channel masks.
          if (h.compression == BI_RGB) {
            std::memcpy(dst, src + size_t(x) * 4, 3);  // the fourth byte is unused
          } else {
            const uint32_t px = U32(src + size_t(x) * 4);
            dst[0] = h.blue.get(px);
            dst[1] = h.green.get(px);
            dst[2] = h.red.get(px);
          }
          break;
      }
    }
  }
}

// RLE8 and RLE4. Pixels the runs never reach keep palette entry 0; runs
// and moves past the right or bottom edge are clipped.
void DecodeRle(const Header& h, const Palette& pal, const uint8_t* d, size_t n, Bitmap24& bmp) {
  const bool four = h.compression == BI_RLE4;
  const uint8_t* bg = pal.at(0);
  // Every pixel first takes palette entry 0, because deltas and early ends may skip pixels.
  for (int y = 0; y < h.height; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < h.width; ++x) PutBgr(row + size_t(x) * 3, bg);
  }
  int64_t x = 0, y = 0;  // y counts rows from the bottom
  // Pixels outside the picture are dropped, but x still advances so the rest of the run is
  // counted.
  auto put = [&](uint32_t index) {
    if (x < h.width && y < h.height) PutBgr(bmp.ScanLine(int(h.height - 1 - y)) + x * 3, pal.at(index));
    ++x;
  };
  size_t pos = h.offBits;
  for (;;) {
    // Data after the top row is never read, even when it is cut short.
    if (y >= h.height) return;  // every row is done; what follows does not matter
    if (pos + 2 > n) Fail("the run-length data is cut short");
    const uint8_t count = d[pos], value = d[pos + 1];
    pos += 2;
    // An encoded run repeats value count times. In RLE4 it alternates the high and low nibble, so
    // count 5 with value 0x12 gives 1,2,1,2,1.
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    switch (value) {
      case 0: x = 0; ++y; break;  // end of line
      case 1: return;             // end of bitmap
      case 2:                     // move right and up
        if (pos + 2 > n) Fail("the run-length data is cut short");
        // Delta moves may push y past the top; the check at the loop head then ends decoding.
        x += d[pos];
        y += d[pos + 1];
        pos += 2;
        break;
      default: {  // a literal run, padded to a whole word
        // A literal run of value pixels takes value bytes, or half that rounded up in RLE4. For
        // example, 5 four-bit pixels take 3 bytes, then padding to 4.
        const size_t bytes = four ? (value + 1) / 2 : value;
        if (pos + bytes > n) Fail("the run-length data is cut short");
        for (int i = 0; i < value; ++i)
          put(four ? ((i & 1) ? d[pos + i / 2] & 15 : d[pos + i / 2] >> 4) : d[pos + i]);
        // Literal data is padded to an even byte count before the next pair.
        pos += (bytes + 1) & ~size_t(1);
        break;
      }
    }
  }
}

}  // namespace

// Parses the header, reads the palette, checks the data size, then allocates and decodes.
Bitmap24 DecodeBmp(const uint8_t* data, size_t size) {
  const Header h = ParseHeader(data, size, false);
  const Palette pal = ReadPalette(h, data);
  const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
  // Nothing is allocated before the file is known to hold the pixels: all
  // of them uncompressed; for runs, which may jump over most of the
  // picture, a bounded number per byte.
  if (rle) {
    CheckPixelsForBytes(h.width, h.height, size);
  } else {
    const uint64_t stride = ((uint64_t(h.width) * h.bitCount + 31) / 32) * 4;
    // For example, a 3 x 2 picture at 24 bits has a 12-byte stride, so the file needs offBits + 24
    // bytes.
    if (h.offBits + stride * uint64_t(h.height) > size) Fail("the pixel data is cut short");
  }
  Bitmap24 bmp(h.width, h.height);
  if (rle)
    DecodeRle(h, pal, data, size, bmp);
  else
    DecodeUncompressed(h, pal, data, size, bmp);
  return bmp;
}

// Turns any EPictureError from the size-only parse into false; width and height are set only on
// success.
bool ReadBmpSize(const uint8_t* data, size_t size, int& width, int& height) {
  try {
    const Header h = ParseHeader(data, size, true);
    width = h.width;
    height = h.height;
    return true;
  } catch (const EPictureError&) {
    return false;
  }
}

// A 14-byte file header plus a 40-byte info header for uncompressed bottom-up 24-bit rows. For
// example, width 5 has a 15-byte row padded to 16; at height 2 the image is 32 bytes and the file
// 86.
std::vector<uint8_t> BmpHeader24(const Bitmap24& bmp) {
  const uint64_t stride = (uint64_t(bmp.Width()) * 3 + 3) & ~uint64_t(3);
  const uint64_t image = stride * uint64_t(bmp.Height());
  std::vector<uint8_t> h(54, 0);
  h[0] = 'B';
  h[1] = 'M';
  Put32(&h[2], uint32_t(54 + image));
  Put32(&h[10], 54);
  Put32(&h[14], 40);
  Put32(&h[18], uint32_t(bmp.Width()));
  Put32(&h[22], uint32_t(bmp.Height()));
  Put16(&h[26], 1);
  Put16(&h[28], 24);
  Put32(&h[34], uint32_t(image));
  return h;
}

namespace {

// The signature plus a known header size gives Yes; data too short to show the size, or an unknown
// size, gives Maybe.
cc::FormatMatch IdentifyBmp(cc::ByteView d) {
  if (d.size() < 2 || d[0] != 'B' || d[1] != 'M') return cc::FormatMatch::No;
  if (d.size() < 18) return cc::FormatMatch::Maybe;
  const uint32_t info = U32(d.data() + 14);
  const bool known = info == 12 || info == 40 || info == 52 || info == 56 || info == 108 || info == 124;
  return known ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
}

// Writes the rows bottom first, as the positive height in BmpHeader24 declares, padding each with
// zero bytes to a multiple of 4.
std::vector<uint8_t> WriteBmp(const TGraphic& g) {
  const Bitmap24 bmp = g.ToBitmap();
  if (bmp.Empty()) Fail("cannot save an empty picture");
  std::vector<uint8_t> out = BmpHeader24(bmp);
  const size_t row = size_t(bmp.Width()) * 3, stride = (row + 3) & ~size_t(3);
  out.reserve(out.size() + stride * size_t(bmp.Height()));
  for (int y = bmp.Height() - 1; y >= 0; --y) {
    out.insert(out.end(), bmp.ScanLine(y), bmp.ScanLine(y) + row);
    out.resize(out.size() + stride - row, 0);
  }
  return out;
}

}  // namespace

// Adds BMP to the registry as a raster format that can be both read and written.
void RegisterBmp(PictureRegistry& registry) {
  PictureFormat f;
  f.name = "BMP";
  f.description = "Bitmaps";
  f.extensions = {"bmp"};
  f.identify = IdentifyBmp;
  f.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    return std::make_unique<TBitmapGraphic>(DecodeBmp(d.data(), d.size()));
  };
  f.write = WriteBmp;
  f.readSize = [](cc::ByteView d, int& w, int& h) { return ReadBmpSize(d.data(), d.size(), w, h); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatRaster;
  registry.Register(std::move(f));
}

}  // namespace pictures
