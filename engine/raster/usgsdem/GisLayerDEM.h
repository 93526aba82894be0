// USGS Digital Elevation Models in their ASCII form: a fixed-layout header
// record (corners, resolution, units) followed by one profile per column
// (its first post's position, the datum and the elevations from south to
// north), all in fixed-width fields, in 1024-byte blocks or in lines. The
// whole model is read into memory once; drawing never touches the file.
#pragma once

#include <string>
#include <string_view>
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
  // Units of the elevations (feet or metres by the header's code; left
  // undefined for other codes). The layer's Units are those of its
  // coordinates.
  TGIS_Units ZUnits;
  // Cells, row 0 on top.
  std::vector<float> Grid;

protected:
  void readRow(int32_t row, float* out) override;

private:
  // The header record: codes, resolution, the size of the grid.
  void setHdrInfo(std::string_view text);
  // The profiles into Grid, one per column in file order.
  void prepareImage(std::string_view text);
  struct Header {
    double resX = 0, resY = 0, resZ = 1;
    double top = 0, bottom = 0;  // the lattice rows of the corner box
    double firstX = 0;            // the first profile's x
  } hdr_;
};

// Registers the layer for ".dem" (a .dem with a .hdr beside it is a
// band-interleaved file).
void GisRegisterLayerDEM();
