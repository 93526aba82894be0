// USGS Digital Elevation Models in their ASCII form: a fixed-layout header
// record (corners, resolution, units) followed by one profile per column
// (its first post's position, the datum and the elevations from south to
// north), all in fixed-width fields, in 1024-byte blocks or in lines. The
// whole model is read into memory once; drawing never touches the file.
#pragma once

#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

inline constexpr float GisDEMVoid = -32767.0f;

class TGIS_LayerDEM : public T_GridRowsLayer {
public:
  TGIS_LayerDEM();
  ~TGIS_LayerDEM() override;
  void setUp() override;

  int32_t LevelCode = 0, AccuracyCode = 0, GroundUnits = 0, ElevationUnits = 0;
  double VerticalResolution = 1;
  // Cells, row 0 on top.
  std::vector<float> Grid;

protected:
  void readRow(int32_t row, float* out) override;
};

// Registers the layer for ".dem" (a .dem with a .hdr beside it is a
// band-interleaved file).
void GisRegisterLayerDEM();
