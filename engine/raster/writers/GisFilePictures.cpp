/*
 * Implements three raster writers that build their output in memory and write it once in
 * FinalizeWrite. The PNG and JPEG writers collect tiles from Write into a full 24-bit bitmap and
 * encode it at the end. The BMP writer builds the complete file, header included, in its
 * constructor, and writeLine fills rows bottom-up. Each constructor picks a capability from
 * subFormat and writes world files. FinalizeWrite passes engine exceptions on, turns others into
 * failWrite, and then drops the buffer, so a second call does nothing.
 */
#include "engine/raster/writers/GisFilePictures.h"

#include <cstring>
#include <stdexcept>

#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/raster/GisPngImage.h"
#include "platform/DibBitmap.h"
#include "platform/pictures/PictureCodecs.h"

namespace {

constexpr int32_t BmpHeaderBytes = 54;

void copyInto(Bitmap24& image, int32_t x, int32_t y, const Bitmap24& bitmap) {
  // A tile whose origin lies outside the image, or is negative, is skipped whole.
  if (image.Empty() || x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return;
  // Clipped at the right and bottom: with an image 100 wide, a tile 20 wide at x = 90 copies 10
  // pixels per row.
  const int32_t w = std::min(bitmap.Width(), image.Width() - x);
  const int32_t h = std::min(bitmap.Height(), image.Height() - y);
  for (int32_t r = 0; r < h; ++r)
    std::memcpy(image.ScanLine(y + r) + size_t(x) * 3, bitmap.ScanLine(r), size_t(w) * 3);
}

}  // namespace

// ------------------------------------------------------------ PNG

TGIS_FilePNG::TGIS_FilePNG() { prepareCapabilities(); }

TGIS_FilePNG::TGIS_FilePNG(const std::string& path, const TGIS_Extent& extent, int32_t width,
                           int32_t height, int32_t quality, int32_t subFormat, int32_t resolution)
    : TGIS_FilePixel(path, extent, width, height, quality, subFormat, resolution) {
  chooseCapability(subFormat);
  PixelFormat = Capability->getPixelFormat();
  writeWorldFile(extent, ".pgw");
  image_.SetSize(Width, Height);
}

void TGIS_FilePNG::prepareCapabilities() {
  TGIS_FilePixel::prepareCapabilities();
  addCapability(pf8bit, false, 0, gisCompressionTypePNG);
  addCapability(pf24bit, false, 1, gisCompressionTypePNG);
  addCapability(pf1bit, false, 2, gisCompressionTypePNG);
}

// Quality 75 gives (100 - 75) / 10 = 2, Quality 0 gives 90 / 10 = 9, and any Quality of 100 or
// more gives 0.
int32_t TGIS_FilePNG::CompressionLevel() const { return std::min(std::max(100 - Quality, 0), 90) / 10; }

void TGIS_FilePNG::Write(int32_t x, int32_t y, const Bitmap24& bitmap) { copyInto(image_, x, y, bitmap); }

void TGIS_FilePNG::FinalizeWrite() {
  if (image_.Empty()) return;
  try {
    TPNGObject png;
    if (PixelFormat == pf24bit) {
      png.Assign(image_);
    } else {
      const int32_t bits = PixelFormat == pf1bit ? 1 : 8;
      // 1-bit and 8-bit output reduce the image to a palette of 2^bits entries at most.
      const TGIS_IndexedImage ix = GisIndexImage(image_, bits);
      TDibBitmap dib;
      dib.Create(Width, Height, bits);
      for (size_t i = 0; i < ix.Palette.size(); ++i)
        dib.ColorTable()[i] = TRGBQuad{ix.Palette[i][2], ix.Palette[i][1], ix.Palette[i][0], 0};
      dib.SetColorsUsed(int(ix.Palette.size()));
      for (int32_t y = 0; y < Height; ++y) {
        uint8_t* d = dib.ScanLine(y);
        const uint8_t* s = &ix.Indexes[size_t(y) * size_t(Width)];
        if (bits == 8) {
          std::memcpy(d, s, size_t(Width));
        } else {
          for (int32_t x = 0; x < Width; ++x)
            if (s[x]) d[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
      }
      png.AssignHandle(dib, false, 0);
    }
    png.CompressionLevel = CompressionLevel();
    // No row filtering is applied before compression.
    png.Filters = FilterBit(pfNone);
    TMemoryStream m;
    png.SaveToStream(m);
    commitFiles(m.Memory(), size_t(m.getSize()));
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    failWrite(e.what());
  }
  image_ = Bitmap24();
}

// ------------------------------------------------------------ JPEG

TGIS_FileJPEG::TGIS_FileJPEG() { prepareCapabilities(); }

TGIS_FileJPEG::TGIS_FileJPEG(const std::string& path, const TGIS_Extent& extent, int32_t width,
                             int32_t height, int32_t quality, int32_t subFormat, int32_t resolution)
    : TGIS_FilePixel(path, extent, width, height, quality, subFormat, resolution) {
  chooseCapability(subFormat);
  PixelFormat = Capability->getPixelFormat();
  writeWorldFile(extent, ".jfw");
  // The same world file is written under both extensions.
  writeWorldFile(extent, ".jgw");
  image_.SetSize(Width, Height);
}

void TGIS_FileJPEG::prepareCapabilities() {
  TGIS_FilePixel::prepareCapabilities();
  addCapability(pf24bit, false, 0, gisCompressionTypeJPEG);
  addCapability(pf8bit, true, 1, gisCompressionTypeJPEG);
}

void TGIS_FileJPEG::Write(int32_t x, int32_t y, const Bitmap24& bitmap) { copyInto(image_, x, y, bitmap); }

void TGIS_FileJPEG::FinalizeWrite() {
  if (image_.Empty()) return;
  try {
    // Quality is raised to at least 1; the capability's flag is passed to the encoder as it
    // stands.
    const std::vector<uint8_t> bytes = pictures::EncodeJpeg(image_, std::max(1, Quality), Capability->getFlag());
    commitFiles(bytes.data(), bytes.size());
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    failWrite(e.what());
  }
  image_ = Bitmap24();
}

// ------------------------------------------------------------ BMP

TGIS_FileBMP::TGIS_FileBMP() { prepareCapabilities(); }

TGIS_FileBMP::TGIS_FileBMP(const std::string& path, const TGIS_Extent& extent, int32_t width,
                           int32_t height, int32_t quality, int32_t subFormat, int32_t resolution)
    : TGIS_FilePixel(path, extent, width, height, quality, subFormat, resolution) {
  chooseCapability(subFormat);
  if (Capability->getPixelFormat() != pf24bit) throw EGIS_Exception(GIS_RS_ERR_BADPIXELFORMAT, "", 0);
  PixelFormat = pf24bit;
  // Rows are padded to 4 bytes: 5 pixels take 15 bytes, stored in 16.
  rowSize_ = (3 * int64_t(Width) + 3) / 4 * 4;
  writeWorldFile(extent, ".bpw");
  const int64_t imageSize = rowSize_ * Height;
  // Header plus pixels must fit in a signed 32-bit size, since the header stores them as 32-bit
  // fields.
  if (BmpHeaderBytes + imageSize > INT32_MAX) throw EGIS_Exception(GIS_RS_ERR_IMAGETOBIG, Path, 0);
  file_.assign(size_t(BmpHeaderBytes + imageSize), 0);
  auto le = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) file_[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  file_[0] = 'B';
  file_[1] = 'M';
  le(2, uint32_t(file_.size()), 4);
  le(10, BmpHeaderBytes, 4);
  le(14, 40, 4);
  le(18, uint32_t(Width), 4);
  // A positive height marks the rows as stored bottom-up, which writeLine follows.
  le(22, uint32_t(Height), 4);
  le(26, 1, 2);
  le(28, 24, 2);
  le(34, uint32_t(imageSize), 4);
}

void TGIS_FileBMP::prepareCapabilities() {
  TGIS_FilePixel::prepareCapabilities();
  addCapability(pf24bit, false, 0, gisCompressionTypeNone);
}

int32_t TGIS_FileBMP::writeLine(const uint8_t* buffer, int32_t line, int32_t start, int32_t count) {
  if (file_.empty() || line < 0 || line >= Height || start < 0 || count <= 0) return 0;
  // start is a byte offset within the row, and count is clipped to the row's pixel bytes so
  // padding is never written. With Width 5, start 12 and count 10, only 3 bytes are written and 3
  // is returned.
  const int64_t usable = int64_t(Width) * 3 - start;
  const int64_t n = std::min<int64_t>(count, usable);
  if (n <= 0) return 0;
  // Rows bottom-up: image row line sits (line + 1) rows before the end.
  const int64_t at = BmpHeaderBytes + rowSize_ * (Height - 1 - line) + start;
  std::memcpy(&file_[size_t(at)], buffer, size_t(n));
  return int32_t(n);
}

void TGIS_FileBMP::FinalizeWrite() {
  if (file_.empty()) return;
  try {
    commitFiles(file_.data(), file_.size());
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception& e) {
    failWrite(e.what());
  }
  file_ = {};
}
