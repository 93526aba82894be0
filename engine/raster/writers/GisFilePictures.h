// The PNG, JPEG and BMP writers. Each gathers the image as the export's
// tiles arrive and writes it in FinalizeWrite: PNG through the engine's
// PNG codec (filter None, the level from the quality), JPEG through
// libjpeg (quality at least 1; grey when the capability says so), BMP as a
// 24-bit bottom-up file of rows padded to four bytes.
#pragma once

#include <vector>

#include "engine/raster/writers/GisFilePixel.h"

class TGIS_FilePNG : public TGIS_FilePixel {
public:
  TGIS_FilePNG();
  TGIS_FilePNG(const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
               int32_t quality, int32_t subFormat, int32_t resolution);
  void prepareCapabilities() override;
  void Write(int32_t x, int32_t y, const Bitmap24& bitmap) override;
  using TGIS_FilePixel::Write;
  void FinalizeWrite() override;
  // The PNG's compression level: min(max(100 - Quality, 0), 90) div 10.
  int32_t CompressionLevel() const;

private:
  Bitmap24 image_;
};

class TGIS_FileJPEG : public TGIS_FilePixel {
public:
  TGIS_FileJPEG();
  TGIS_FileJPEG(const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
                int32_t quality, int32_t subFormat, int32_t resolution);
  void prepareCapabilities() override;
  void Write(int32_t x, int32_t y, const Bitmap24& bitmap) override;
  using TGIS_FilePixel::Write;
  void FinalizeWrite() override;

private:
  Bitmap24 image_;
};

class TGIS_FileBMP : public TGIS_FilePixel {
public:
  TGIS_FileBMP();
  TGIS_FileBMP(const std::string& path, const TGIS_Extent& extent, int32_t width, int32_t height,
               int32_t quality, int32_t subFormat, int32_t resolution);
  void prepareCapabilities() override;
  // Bytes of 24-bit pixels (start, count) of image row line.
  int32_t writeLine(const uint8_t* buffer, int32_t line, int32_t start, int32_t count) override;
  void FinalizeWrite() override;

private:
  int64_t rowSize_ = 0;
  std::vector<uint8_t> file_;
};
