// The JPEG layer: a JPEG picture placed by a ".jfw" world file (else
// ".jgw") or a MapInfo registration, decoded whole through libjpeg (the
// platform's JPEG reader) and held between Alive and Dormant. A grey
// picture is an 8-bit layer over a 256-level grey palette.
#pragma once

#include <memory>

#include "engine/raster/GisLayerPixel.h"
#include "platform/Bitmap24.h"

class TGIS_LayerJPG : public TGIS_LayerPixel {
public:
  TGIS_LayerJPG();
  ~TGIS_LayerJPG() override;

  // The decoded picture (a grey picture's three bytes are equal).
  std::unique_ptr<Bitmap24> JpegBitmap;

  void setUp() override;
  void Alive() override;
  void Dormant() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;

private:
  void decode();
};

// Registers the layer for ".jpg" and ".jpeg" with the layer factory.
void GisRegisterLayerJPG();
