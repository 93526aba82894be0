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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/raster/GisLayerPixel.h"

// One image of up to width x height indexes decoded from GIF LZW data
// (the sub-blocks already joined). Rows are filled in order, or in the four
// passes of an interlaced image; indexes beyond the image are dropped.
// Data that ends early, a code past the next free one or a minimum code
// size outside 2..9 ends the decoding: what was decoded stays. Answers the
// number of indexes placed; with out nullptr they are only counted.
int64_t GisDecodeGifLZW(const uint8_t* data, size_t size, int32_t minCodeSize, bool interlaced,
                        int32_t width, int32_t height, uint8_t* out);

// What precedes the first image of a GIF file: the logical screen's packed
// byte, the transparent index of the last graphic control extension before
// the image (-1: none), the image descriptor's size and packed byte, and
// where the descriptor ends (its local colour table follows).
struct GisGifHeader {
  uint8_t ScreenPacked = 0, ImagePacked = 0;
  int32_t TransparentIndex = -1;
  int32_t Width = 0, Height = 0;
  size_t DescriptorEnd = 0;
  // Set when false was answered because the bytes ended first.
  bool Truncated = false;
};
// Reads the header through the first image descriptor and its colour
// tables, extensions walked by their sub-blocks; false when the bytes end
// first (Truncated) or a block is not one of GIF's.
bool GisReadGifHeader(const uint8_t* data, size_t size, GisGifHeader& out);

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
