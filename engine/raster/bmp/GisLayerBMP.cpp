/*
 * Opens a Windows bitmap, checks its file and info headers, reads its palette and channel masks,
 * and then serves rows on demand. setUp must run first: it fills DataOffset, rowBytes_,
 * imageSize_, masks_, shifts_ and widths_, which getLine uses to find each stored row and to widen
 * 16- and 32-bit pixels into three bytes of blue, green, red. Rows of 1, 4, 8 and 24 bits are
 * returned as their stored bytes. GisRegisterLayerBMP adds a factory entry whose identify check
 * wants "BM" followed by a header size of 12 or 40 to 124.
 */
#include "engine/raster/bmp/GisLayerBMP.h"

#include <algorithm>
#include <cstring>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

namespace {

// The 14-byte file header; setUp takes the pixel data offset from its bytes 10 to 13.
constexpr int32_t FileHeaderBytes = 14;
constexpr int32_t CoreHeaderBytes = 12;  // the oldest header: 16-bit sizes, 3-byte palette
constexpr int32_t InfoHeaderBytes = 40;
// At most this many header bytes are read into h; a larger declared header is still accepted, and
// the palette position is taken from its declared size.
constexpr int32_t LargestHeaderBytes = 124;
constexpr uint32_t CompressionNone = 0;
constexpr uint32_t CompressionBitFields = 3;

// Values are assembled byte by byte, so they do not depend on host byte order or alignment.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

TGIS_LayerBMP::TGIS_LayerBMP() { SubType.insert(gisLayerSubTypePersistent); }

TGIS_LayerBMP::~TGIS_LayerBMP() = default;

void TGIS_LayerBMP::setUp() {
  const FilesInfoScope files(*this, cc::limits::MaxLayerFileBytes);
  FileStream = openMainStream();
  const int64_t fileSize = FileStream->getSize();
  // Structural faults raise a read error; only a missing "BM" signature raises the bad-format
  // error.
  auto fail = [this]() { throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0); };

  if (FileStream->Read(FileHeader.data(), FileHeaderBytes) != FileHeaderBytes ||
      FileHeader[0] != 'B' || FileHeader[1] != 'M')
    GisRaiseBadFormat(Path);
  // Clamped so a huge 32-bit offset cannot turn negative in the int32 field; the bounds check
  // below then refuses it as past the end of the file.
  DataOffset = int32_t(std::min<uint32_t>(le32(&FileHeader[10]), INT32_MAX));
  uint8_t h[LargestHeaderBytes + 12] = {};
  if (FileStream->Read(h, 4) != 4) fail();
  const uint32_t headerSize = le32(h);
  // Size 12 is the core header; any other size must be from 40 to 4096.
  if (headerSize != CoreHeaderBytes && (headerSize < InfoHeaderBytes || headerSize > 4096)) fail();
  const int32_t readable = int32_t(std::min<uint32_t>(headerSize, LargestHeaderBytes));
  // The 4 size bytes are already in h, so only the rest of the readable header is read after them.
  if (FileStream->Read(h + 4, readable - 4) != readable - 4) fail();

  int64_t width, height;
  uint32_t bits, compression = CompressionNone, colorsUsed = 0;
  if (headerSize == CoreHeaderBytes) {
    width = le16(h + 4);
    // The core header's height is a signed 16-bit value: 0xFFF0 reads as -16, a top-down image of
    // 16 rows.
    height = int16_t(le16(h + 6));
    bits = le16(h + 10);
  } else {
    // Info headers hold signed 32-bit width and height; a negative width is refused below.
    width = int32_t(le32(h + 4));
    height = int32_t(le32(h + 8));
    bits = le16(h + 14);
    compression = le32(h + 16);
    colorsUsed = le32(h + 32);
  }
  // Bit-field masks: inside a V2 and later header, else right after the
  // 40-byte header.
  uint8_t masks[12] = {};
  // The palette (or the masks) starts right after the declared header: 14 + 40 = 54 for a plain
  // info header.
  int64_t paletteAt = FileHeaderBytes + int64_t(headerSize);
  if (compression == CompressionBitFields) {
    // Headers of 52 bytes or more carry the red, green and blue masks at header bytes 40, 44 and
    // 48.
    if (headerSize >= 52) {
      std::memcpy(masks, h + 40, 12);
    } else if (int64_t(le32(&FileHeader[10])) >= paletteAt + 12) {
      FileStream->setPosition(paletteAt);
      if (FileStream->Read(masks, 12) != 12) fail();
      paletteAt += 12;
    } else {
      // No room for the masks before the pixels (some writers leave them
      // out): the plain layout of the depth.
      compression = CompressionNone;
    }
  }

  // INT32_MIN is refused because its negation would overflow when BitHeight is computed.
  if (width <= 0 || height == 0 || height == INT32_MIN) fail();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) fail();
  if (compression == CompressionBitFields) {
    if (bits != 16 && bits != 32) fail();
    // The file stores the masks red, green, blue; masks_ keeps them blue, green, red to match the
    // order of the output bytes.
    masks_ = {le32(masks + 8), le32(masks + 4), le32(masks)};  // blue, green, red
  } else if (compression == CompressionNone) {
    // Without masks, 16-bit pixels are 5 bits a channel with blue lowest, and 32-bit pixels have
    // blue in the low byte.
    if (bits == 16) masks_ = {0x001Fu, 0x03E0u, 0x7C00u};
    else masks_ = {0x0000FFu, 0x00FF00u, 0xFF0000u};
  } else if (compression == 1 || compression == 2) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0,
                         ", run-length compressed BMP pictures are not supported");
  } else {
    fail();
  }
  if (bits == 16 || bits == 32) {
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t m = masks_[k];
      // Each mask must be non-zero, must fit in 16 bits for 16-bit pixels, and must be one
      // unbroken run of bits.
      if (m == 0 || (bits == 16 && m > 0xFFFF)) fail();
      shifts_[k] = __builtin_ctz(m);
      const uint32_t run = m >> shifts_[k];
      // run & (run + 1) is zero only when run is all ones: mask 0x07E0 gives shift 5, run 0x3F and
      // width 6, while mask 0x0500 gives run 0x5, and 0x5 & 0x6 = 4 refuses it.
      if ((run & (run + 1)) != 0) fail();  // not one run of bits
      widths_[k] = __builtin_popcount(run);
    }
  }
  StoredHeight = int32_t(height);
  // BitHeight is always positive; StoredHeight keeps the sign, which getLine uses to pick the row
  // order.
  BitHeight = int32_t(height < 0 ? -height : height);
  BitWidth = int32_t(width);
  BitsPerPixel = int32_t(bits);
  try {
    // A picture-size refusal is raised again as a read error carrying its message.
    pictures::CheckPictureSize(BitWidth, BitHeight);
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, std::string(", ") + e.what());
  }
  // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes.
  rowBytes_ = ((int64_t(bits) * width + 31) / 32) * 4;
  imageSize_ = rowBytes_ * BitHeight;
  // The pixel data must be in the file: a header claiming more than the
  // file holds is refused before anything is read or allocated.
  if (DataOffset < paletteAt || int64_t(DataOffset) + imageSize_ > fileSize) fail();
  // The public int32 sizes are clamped, while getLine uses the 64-bit copies.
  RowBytes = int32_t(std::min<int64_t>(rowBytes_, INT32_MAX));
  ImageSize = int32_t(std::min<int64_t>(imageSize_, INT32_MAX));

  // The palette: where the header ends, at most 256 entries, never past
  // the pixel data.
  Palette = {};
  if (bits <= 8) {
    // Core palettes have 3-byte entries and info palettes 4-byte ones; only the first three bytes
    // are kept and the fourth is set to 0.
    const int32_t entryBytes = headerSize == CoreHeaderBytes ? 3 : 4;
    // colorsUsed 0 means the full 2^bits entries, capped at 256 and at what fits before the
    // pixels: with 8 bits, a 40-byte header and DataOffset 1078, (1078 - 54) / 4 = 256 entries.
    int64_t count = colorsUsed == 0 ? (int64_t(1) << bits) : int64_t(colorsUsed);
    count = std::min<int64_t>({count, 256, (int64_t(DataOffset) - paletteAt) / entryBytes});
    std::vector<uint8_t> pal(size_t(std::max<int64_t>(count, 0)) * size_t(entryBytes));
    FileStream->setPosition(paletteAt);
    if (!pal.empty() && FileStream->Read(pal.data(), int64_t(pal.size())) != int64_t(pal.size())) fail();
    for (int64_t i = 0; i < count; ++i)
      Palette[size_t(i)] = {pal[size_t(i * entryBytes)], pal[size_t(i * entryBytes + 1)],
                            pal[size_t(i * entryBytes + 2)], 0};
  }
  // PaletteCount is 2^bits for depths of 8 or less even when fewer entries were read; the unread
  // entries stay zero from the reset above.
  PaletteCount = bits <= 8 ? int32_t(1 << bits) : 0;

  BitmapHeader = gdi::DibInfo{};
  // The display form is always 24 bits a pixel, whatever the stored depth.
  BitmapHeader.BitCount = 24;
  FourByteRows = bits == 32;
  DisplayBits = 24;
  DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
  if (bits != 24) PaletteCount = bits <= 8 ? PaletteCount : 0;
  setWorldFile(".bpw");
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = "Windows Bitmap (BMP)\r\n" + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + "; " + std::to_string(bits) + " bit";
}

// Returns the bytes written to buffer, or 0 for a row out of range, a negative offset, a
// non-positive size or a stream that cannot be opened.
int32_t TGIS_LayerBMP::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (row < 0 || row >= BitHeight || offset < 0 || bytes <= 0) return 0;
  // A closed stream is reopened through Alive; if it is still closed the row yields no bytes.
  if (!FileStream) Alive();
  if (!FileStream) return 0;
  // Top-down files (negative height) store rows in order; bottom-up files store the last row
  // first: with 10 rows of 12 bytes, row 0 starts at DataOffset + 108.
  const int64_t rowStart =
      StoredHeight < 1 ? int64_t(DataOffset) + int64_t(row) * rowBytes_
                       : int64_t(DataOffset) + imageSize_ - int64_t(row + 1) * rowBytes_;
  // Stored bytes of the pixels asked for: 32- and 16-bit pixels are widened
  // to three bytes; packed and 24-bit rows are read as they are.
  int32_t perPixel = 0;
  if (BitsPerPixel == 32) perPixel = 4;
  else if (BitsPerPixel == 16) perPixel = 2;
  // For 16- and 32-bit pixels offset and bytes count output bytes, three a pixel: offset 30 at 32
  // bits is pixel 10, stored byte 40; any partial pixel is dropped by the integer division.
  const int64_t first = perPixel ? int64_t(offset / 3) * perPixel : offset;
  int64_t want = perPixel ? int64_t(bytes / 3) * perPixel : bytes;
  // For widened depths the row's padding bytes are left out of what may be read.
  const int64_t usable = perPixel ? int64_t(BitWidth) * perPixel : rowBytes_;
  want = std::min(want, usable - first);
  if (want <= 0) return 0;
  work_.resize(size_t(want));
  FileStream->setPosition(rowStart + first);
  const int64_t got = FileStream->Read(work_.data(), want);
  if (got <= 0) return 0;
  // Packed and 24-bit rows are copied out unchanged.
  if (!perPixel) {
    std::memcpy(buffer, work_.data(), size_t(got));
    return int32_t(got);
  }
  const int64_t pixels = got / perPixel;
  for (int64_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &work_[size_t(i * perPixel)];
    const uint32_t v = perPixel == 4 ? le32(p) : le16(p);
    uint8_t* o = buffer + i * 3;
    for (size_t k = 0; k < 3; ++k) {
      // A channel narrower than 8 bits is widened by repeating its bits
      // (5 bits c give c << 3 | c >> 2); a wider one keeps its top 8.
      uint32_t c = (v & masks_[k]) >> shifts_[k];
      const int32_t w = widths_[k];
      if (w >= 8) {
        // A 10-bit value 0x3FF shifted right by 2 gives 0xFF.
        c >>= (w - 8);
      } else {
        uint32_t wide = 0;
        for (int32_t have = 0; have < 8; have += w) wide = (wide << w) | c;
        c = wide >> (((8 + w - 1) / w) * w - 8);
      }
      o[k] = uint8_t(c);
    }
  }
  return int32_t(pixels * 3);
}

void GisRegisterLayerBMP() {
  TGIS_LayerFormat f;
  f.name = "BMP";
  f.description = "Windows Bitmap";
  f.extensions = {"BMP"};
  // The header size is read at byte 14, right after the file header; only sizes 12 and 40 to 124
  // are claimed.
  f.identify = [](cc::ByteView head) {
    if (head.size() < 18 || head[0] != 'B' || head[1] != 'M') return cc::FormatMatch::No;
    const uint32_t hs = le32(head.data() + 14);
    return hs == 12 || (hs >= 40 && hs <= 124) ? cc::FormatMatch::Yes : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerBMP>();
  };
  GisLayerFormats().Register(std::move(f));
}
