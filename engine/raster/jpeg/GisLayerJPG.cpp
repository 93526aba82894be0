/*
 * Loads a JPEG picture whole into a 24-bit bitmap and serves its rows to the pixel layer. decode
 * reads the file, checks its leading bytes, the frame size and the pixel count before decoding.
 * setUp calls it, then sets one byte a pixel over a grey palette for a grey picture or three bytes
 * otherwise, and places the image by a world file. Dormant drops the bitmap, and Alive or getLine
 * decode it again when needed.
 */
#include "engine/raster/jpeg/GisLayerJPG.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

TGIS_LayerJPG::TGIS_LayerJPG() { SubType.insert(gisLayerSubTypePersistent); }

TGIS_LayerJPG::~TGIS_LayerJPG() = default;

void TGIS_LayerJPG::decode() {
  std::vector<uint8_t> bytes;
  readMainFile(bytes, cc::limits::MaxPictureFileBytes);
  // A file shorter than three bytes, or one not starting with the bytes every JPEG stream begins
  // with, is refused before any decoding.
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
    GisRaiseBadFormat(Path);
  try {
    int w = 0, h = 0, components = 0;
    if (!pictures::ReadJpegFrame(bytes.data(), bytes.size(), w, h, components))
      throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0);
    // The size is checked against the file's before anything is decoded.
    pictures::CheckPictureSize(w, h);
    pictures::CheckPixelsForBytes(w, h, bytes.size());
    // JpegBitmap is replaced only after DecodeJpeg returns, so a decode that throws leaves the
    // current bitmap as it was.
    auto bmp = std::make_unique<Bitmap24>(pictures::DecodeJpeg(bytes.data(), bytes.size()));
    IsGrayscale = components == 1;
    JpegBitmap = std::move(bmp);
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0, std::string(", ") + e.what());
  }
}

void TGIS_LayerJPG::setUp() {
  const FilesInfoScope files(*this, cc::limits::MaxPictureFileBytes);
  decode();
  BitHeight = JpegBitmap->Height();
  BitWidth = JpegBitmap->Width();
  BitmapHeader = gdi::DibInfo{};
  if (IsGrayscale) {
    BitsPerPixel = 8;
    // setBitmapPalette runs while PaletteCount is 256, and the count is reset to 0 afterwards; the
    // data stays one index a pixel while the display is 24-bit.
    PaletteCount = 256;
    setBitmapPalette();
    RowBytes = BitWidth;
    DisplayBits = 24;
    DisplayRowBytes = int32_t(gdi::DibInfo::Stride(BitWidth, 24));
    PaletteCount = 0;
  } else {
    BitsPerPixel = 24;
    RowBytes = BitWidth * 3;
    DisplayBits = 24;
    DisplayRowBytes = RowBytes;
  }
  BitmapHeader.BitCount = 24;
  // The .jfw world file is tried first; an extent left all zero means it placed nothing, so .jgw
  // is tried next.
  setWorldFile(".jfw");
  if (Extent.XMin == 0 && Extent.YMin == 0 && Extent.XMax == 0 && Extent.YMax == 0)
    setWorldFile(".jgw");
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = "JPEG File Interchange Format (JPG)\r\n" + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + "; " + std::to_string(IsGrayscale ? 8 : 24) + " bit";
}

void TGIS_LayerJPG::Alive() {
  TGIS_LayerAbstract::Alive();
  if (!JpegBitmap) decode();
}

void TGIS_LayerJPG::Dormant() {
  TGIS_LayerPixel::Dormant();
  JpegBitmap.reset();
}

int32_t TGIS_LayerJPG::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (!JpegBitmap) Alive();
  if (!JpegBitmap || row < 0 || row >= JpegBitmap->Height() || offset < 0 || bytes <= 0) return 0;
  const uint8_t* line = JpegBitmap->ScanLine(row);
  const int32_t w = JpegBitmap->Width();
  if (IsGrayscale) {
    // Palette indexes: one byte a pixel.
    const int32_t n = std::min(bytes, std::max(0, w - offset));
    // Offset counts pixels here, and each index is the first of the pixel's three equal bytes.
    // Example: width 100, offset 90, bytes 20 gives n = 10.
    for (int32_t i = 0; i < n; ++i) buffer[i] = line[size_t(offset + i) * 3];
    return n;
  }
  // Colour rows count offset and bytes in bytes and copy straight from the scan line. Example:
  // width 100 is 300 bytes, so offset 290 and bytes 20 copy 10.
  const int32_t n = std::min<int32_t>(bytes, std::max(0, w * 3 - offset));
  if (n > 0) std::memcpy(buffer, line + offset, size_t(n));
  return n;
}

void GisRegisterLayerJPG() {
  TGIS_LayerFormat f;
  f.name = "JPG";
  f.description = "JPEG File Interchange Format";
  f.extensions = {"JPG", "JPEG"};
  f.identify = [](cc::ByteView head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF
               ? cc::FormatMatch::Yes
               : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerJPG>();
  };
  GisLayerFormats().Register(std::move(f));
}
