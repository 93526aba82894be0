// The base of the raster file writers (TIFF, PNG, JPEG, BMP): the image's
// size, extent, quality and resolution, the pixel formats a writer offers
// (its capabilities, chosen by sub-format number), the georeference written
// beside the image (a six-line world file and a MapInfo raster table), and
// the tiles an export sends.
//
// Every writer gathers the image and puts the files in place only in
// FinalizeWrite: the picture, its world files and its registration are
// replaced as one set (platform/FileSetReplace.h), so that after a failure
// or a kill an open finds the old picture with its old placement or the new
// one with the new. Until then the old files stay whole; a writer destroyed
// without FinalizeWrite writes nothing. A ".tab" beside the picture that is
// not a registration this writer made for it is never replaced.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisGraphics.h"
#include "engine/viewer/GisViewer.h"
#include "engine/raster/writers/GisPixelWriters.h"
#include "platform/Bitmap24.h"

class TGIS_FilePixel : public IGIS_ImageWriter {
public:
  // Lists the capabilities only; no file is touched.
  TGIS_FilePixel();
  // Raises GIS_RS_ERR_BADPIXELFORMAT for a sub-format the writer lacks.
  TGIS_FilePixel(const std::string& path, const TGIS_Extent& extent, int32_t width,
                 int32_t height, int32_t quality, int32_t subFormat, int32_t resolution);
  ~TGIS_FilePixel() override;

  std::string Path;
  int32_t Width = 0, Height = 0;
  int32_t TileWidth = 0, TileHeight = 0;
  TGIS_Extent Extent{};
  int32_t Quality = 0;
  int32_t Resolution = 96;
  TPixelFormat PixelFormat = pf24bit;
  std::vector<std::unique_ptr<TGIS_PixelCapabilities>> Capabilities;
  std::function<void(TObject*)> OnBusy;
  const TGIS_PixelCapabilities* Capability = nullptr;

  // Writes part of one image row (bytes of 24-bit pixels for the base's
  // Write); the base does nothing.
  virtual int32_t writeLine(const uint8_t* buffer, int32_t line, int32_t start, int32_t count);
  virtual void prepareCapabilities();
  // Places a 24-bit bitmap at pixel (x, y), cut at the image's right and
  // bottom edges.
  virtual void Write(int32_t x, int32_t y, const Bitmap24& bitmap);
  void FinalizeWrite() override {}

  // ---- IGIS_BigImage: the export's tiles (0x00RRGGBB pixels)
  int32_t getWidth() const override { return Width; }
  int32_t getHeight() const override { return Height; }
  int32_t getTileWidth() const override { return TileWidth; }
  int32_t getTileHeight() const override { return TileHeight; }
  void Write(int32_t x, int32_t y, const gdi::Image& tile) override;

  // Prepares the world file (path without extension + extension) and the
  // MapInfo raster table (".tab") for the extent, written with the picture
  // by commitFiles. Raises GIS_RS_ERR_FILEEXIST naming the ".tab" when one
  // stands there that is not this writer's registration of the picture.
  void writeWorldFile(const TGIS_Extent& extent, const std::string& extension);

protected:
  // Fills the capabilities and picks the one of the sub-format: raises
  // GIS_RS_ERR_BADPIXELFORMAT when there is none, GIS_RS_ERR_IMAGETOBIG for
  // a size beyond the bitmap caps. Writing constructors call it first.
  void chooseCapability(int32_t subFormat);
  void addCapability(TPixelFormat format, bool gray, int32_t subFormat,
                     TGIS_CompressionType compression);
  // Raises the write error with Path (and the reason).
  [[noreturn]] void failWrite(const std::string& reason) const;
  // Replaces the picture (these bytes) and the files writeWorldFile
  // prepared as one set; raises GIS_RS_ERR_FILEWRITE naming the file and
  // the system's reason, the old set then in place.
  void commitFiles(const void* data, size_t size);

private:
  std::vector<std::pair<std::string, std::string>> sideFiles_;  // path, content
};

// What an open of a picture calls first: puts back the old picture, world
// files and registration when an export of it was killed half way (true
// then). A journal beside it that is not such an export's raises
// EFOpenError naming it.
bool GisRecoverExportedPicture(const std::string& path);

// A 24-bit image reduced to palette indexes of 1, 4 or 8 bits, nearest
// colour without dithering, over fixed palettes: black and white; the 16
// colours of the VGA palette; a 6 x 6 x 6 colour cube with 40 greys.
struct TGIS_IndexedImage {
  int32_t Bits = 8;
  std::vector<std::array<uint8_t, 3>> Palette;  // red, green, blue
  std::vector<uint8_t> Indexes;                  // one byte a pixel, rows top down
};
TGIS_IndexedImage GisIndexImage(const Bitmap24& image, int32_t bits);

// The writer for a path's extension (".tif", ".png", ".jpg", ".bmp", any
// case), created for writing; none for another extension.
std::unique_ptr<TGIS_FilePixel> GisCreatePixelWriter(const std::string& path,
                                                     const TGIS_Extent& extent, int32_t width,
                                                     int32_t height, int32_t quality,
                                                     int32_t subFormat, int32_t resolution);
// The capabilities of the writer of a path's extension; none for another.
std::unique_ptr<TGIS_FilePixel> GisCreatePixelWriterProbe(const std::string& path);
