// Binary Terrain grids: a 256-byte little-endian header (size, sample
// size, bounds, vertical scale) and the samples (16-bit integers or 32-bit
// floats) stored column by column from the south. The drawing wants rows:
// a block of rows is transposed at once, one read per column and block.
#pragma once

#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

// The void elevation of the format.
inline constexpr float GisBTVoid = -32768.0f;
inline constexpr int64_t GisBTHeaderBytes = 256;

class TGIS_LayerBT : public T_GridRowsLayer {
public:
  TGIS_LayerBT();
  ~TGIS_LayerBT() override;
  void setUp() override;

  int32_t SampleSize = 2;
  bool FloatSamples = false;  // 4-byte samples are floats (else integers)
  // Metres per stored unit (1 when the header gives none).
  float VerticalScale = 1;
  double Left = 0, Right = 0, Bottom = 0, Top = 0;

protected:
  void readRow(int32_t row, float* out) override;

private:
  cc::files::InputFile data_;
};

// Registers the layer for ".bt".
void GisRegisterLayerBT();
