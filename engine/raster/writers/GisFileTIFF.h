// The TIFF writer: little-endian GeoTIFF of 1, 4, 8 or 24 bits a pixel,
// uncompressed or LZW (24-bit with horizontal differencing), with a ".tfw"
// world file and a ".tab" registration beside it.
//
// Layout: uncompressed, one strip. LZW: one strip when the export's tiles
// make one row; strips of a tile's height when they make one column; tiles
// otherwise (1024 x 1024, the last column and row padded to whole tiles).
// Tile sides are multiples of 16, as readers require. The directory
// follows the image data; a file beyond 4 GB (32-bit offsets) is refused.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/raster/writers/GisFilePixel.h"

// TIFF LZW (codes of 9 to 12 bits packed from the most significant bit,
// clear code 256, end code 257, the code width growing one code early as
// TIFF readers expect). One code stream per strip or tile.
class TGIS_FileTIFFLZWCompRecord {
public:
  static constexpr int32_t HashSize = 119001;
  TGIS_FileTIFFLZWCompRecord();
  // mode 0 starts a stream, 1 continues it, 2 ends it; the codes go to the
  // end of out.
  void compressLZW(const uint8_t* data, size_t length, int32_t mode, std::vector<uint8_t>& out);

private:
  void putCode(int32_t code, std::vector<uint8_t>& out);
  void clearTable();
  // Per slot: the generation it was stored in (high half) and the key
  // (next byte x 4096 + string code).
  std::vector<uint64_t> keys_;
  uint32_t generation_ = 1;
  std::vector<uint16_t> codes_;
  uint64_t acc_ = 0;
  int32_t held_ = 0;
  int32_t width_ = 9;
  int32_t maxCode_ = 511;
  int32_t next_ = 258;
  int32_t current_ = -1;
  bool clearFlag_ = false;
};

class TGIS_FileTIFF : public TGIS_FilePixel {
public:
  TGIS_FileTIFF();
  TGIS_FileTIFF(const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
                int32_t quality, int32_t subFormat, int32_t resolution);

  void prepareCapabilities() override;
  void Write(int32_t x, int32_t y, const Bitmap24& bitmap) override;
  using TGIS_FilePixel::Write;
  // Encodes the image and puts the file in place (the replace helper);
  // failures raise GIS_RS_ERR_FILEWRITE with the path.
  void FinalizeWrite() override;

private:
  TGIS_CompressionType compression_ = gisCompressionTypeNone;
  Bitmap24 image_;
};
