// The bitmap layer: a Windows bitmap placed by a ".bpw" world file or a
// MapInfo registration. Rows are read from the file when asked (nothing is
// decoded ahead): 1-, 4- and 8-bit rows through the palette, 16-bit rows
// and 32-bit rows through their channel masks (5 bits a channel when the
// file gives none; blue, green, red in the first three bytes of 32-bit
// pixels) with any fourth channel left out, 24-bit rows as stored. Rows may be stored bottom-up
// (positive height) or top-down (negative height).
//
// The whole header is checked before a row is read: the palette is read
// where the header says it ends (any header size: 12, 40, 52, 56, 108 or
// 124 bytes), at most 256 entries; the pixel data must lie inside the
// file. Run-length compressed files are refused, and so are bit fields on
// depths other than 16 and 32 bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/raster/GisLayerPixel.h"

class TGIS_LayerBMP : public TGIS_LayerPixel {
public:
  TGIS_LayerBMP();
  ~TGIS_LayerBMP() override;

  // The file header's 14 bytes as read.
  std::array<uint8_t, 14> FileHeader{};
  // The header's height: negative for top-down files.
  int32_t StoredHeight = 0;
  // Pixels of four bytes, the first three blue, green, red.
  bool FourByteRows = false;

  void setUp() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;

private:
  int64_t rowBytes_ = 0;   // stored bytes of a row, padded to four
  int64_t imageSize_ = 0;  // rowBytes_ x BitHeight
  std::vector<uint8_t> work_;
  // 16- and 32-bit pixels: the bits of blue, green and red.
  std::array<uint32_t, 3> masks_{};
  std::array<int32_t, 3> shifts_{}, widths_{};
};

// Registers the layer for ".bmp" with the layer factory.
void GisRegisterLayerBMP();
