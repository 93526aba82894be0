// The PNG layer: a PNG picture placed by a ".pgw" world file or a MapInfo
// registration, decoded whole by the engine's PNG codec into a 24-bit
// image held between Alive and Dormant.
//
// Transparency: a picture with one transparent colour (tRNS) or, in a
// viewer that does not blend, with an alpha channel shows its transparent
// pixels in a key colour that no opaque pixel of the picture has, and that
// colour is the layer's transparent colour; so an opaque pixel is never
// hidden because it shares a colour with a transparent one. In a viewer
// that paints through its cache the alpha channel is blended instead.
#pragma once

#include <memory>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/GisPngImage.h"
#include "platform/Bitmap24.h"

class TGIS_LayerPNG : public TGIS_LayerPixel {
public:
  TGIS_LayerPNG();
  ~TGIS_LayerPNG() override;

  // The decoded picture (raw colours, transparent pixels in the key colour).
  std::unique_ptr<Bitmap24> PngBitmap;
  // The key colour of transparent pixels (a TColor, 0x00BBGGRR).
  TColor TransparentValue = 0;
  // 0 none, 1 one transparent colour.
  uint8_t TransparencyKind = 0;
  // Kept only while the layer blends by alpha.
  std::unique_ptr<TPNGObject> Png;

  void setUp() override;
  void Alive() override;
  void Dormant() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  int32_t getAlphaLine(uint8_t* buffer, int32_t row, int32_t first, int32_t count) override;

private:
  // Reads the file into Png and PngBitmap (the key colour chosen at set-up).
  void decode(bool choosingKey);
};

// Registers the layer for ".png" with the layer factory.
void GisRegisterLayerPNG();
