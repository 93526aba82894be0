// The GIF layer: the first image of a GIF file (87a or 89a) as an 8-bit
// palette raster, placed by a ".gfw" world file or a MapInfo registration.
// The image is decoded here by a GIF LZW decoder into one byte a pixel,
// held between Alive and Dormant.
//
// The blocks before the image are walked by their lengths (extensions are
// chains of sub-blocks), so a ',' byte inside an extension is never taken
// for the image. The transparent index of a graphic control extension
// names an entry of the palette the image is drawn with, its local colour
// table included. The decoder keeps going when a full table is not cleared
// at once (a deferred clear): codes then add no entries.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/raster/GisLayerPixel.h"

// One image of up to width x height indexes decoded from GIF LZW data
// (the sub-blocks already joined). Rows are filled in order, or in the four
// passes of an interlaced image; indexes beyond the image are dropped.
// Data that ends early, a code past the next free one or a minimum code
// size outside 2..9 ends the decoding: what was decoded stays.
void GisDecodeGifLZW(const uint8_t* data, size_t size, int32_t minCodeSize, bool interlaced,
                     int32_t width, int32_t height, uint8_t* out);

class TGIS_LayerGIF : public TGIS_LayerPixel {
public:
  TGIS_LayerGIF();
  ~TGIS_LayerGIF() override;

  // The decoded indexes, BitWidth x BitHeight.
  std::vector<uint8_t> GifBitmap;
  bool Interlaced = false;
  // Where the image's LZW data starts (its minimum code size byte).
  int64_t ImageDataPosition = 0;

  void setUp() override;
  void Alive() override;
  void Dormant() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;

  // Decodes the image data at ImageDataPosition of the file's bytes into
  // GifBitmap.
  void decompress(const std::vector<uint8_t>& file, bool interlaced);
};

// Registers the layer for ".gif" with the layer factory.
void GisRegisterLayerGIF();
