// Elevation grids in text and in a raw float file:
//  - TGIS_LayerGRD reads a whole text grid into memory: the Arc/Info ASCII
//    grid (a keyword header, then the values row by row from the top) and
//    the Surfer text grid (first token "DSAA", rows from the bottom);
//  - TGIS_LayerFLT reads 32-bit float samples row by row from the file,
//    described by the keyword header of the same name with the extension
//    .hdr.
// Both read only; each check of a header's counts against the file's size
// comes before anything is allocated.
#pragma once

#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

// The Surfer text grid's blanking value: cells at or above it are void.
inline constexpr float GisSurferBlank = 1.70141e38f;

class TGIS_LayerGRD : public T_GridRowsLayer {
public:
  TGIS_LayerGRD();
  ~TGIS_LayerGRD() override;
  void setUp() override;

  // Cells as read, row 0 on top.
  std::vector<float> Grid;
  bool IsDSAA = false;

protected:
  void readRow(int32_t row, float* out) override;
};

class TGIS_LayerFLT : public T_GridRowsLayer {
public:
  TGIS_LayerFLT();
  void setUp() override;
  bool BigEndian = false;

protected:
  void readRow(int32_t row, float* out) override;

private:
  cc::files::InputFile data_;
  std::vector<uint8_t> raw_;
};

// Register the layers for ".grd" (text grids, also found by content under
// any name) and ".flt".
void GisRegisterLayerGRD();
void GisRegisterLayerFLT();
