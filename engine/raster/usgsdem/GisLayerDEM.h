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

class T_DEMWindow;

class TGIS_LayerDEM : public T_GridRowsLayer {
public:
  TGIS_LayerDEM();
  ~TGIS_LayerDEM() override;
  void setUp() override;

  int32_t LevelCode = 0, AccuracyCode = 0, GroundUnits = 0, ElevationUnits = 0;
  double VerticalResolution = 1;
  // The elevations' units (the pixel layer's ZUnits) are feet or metres by
  // the header's code, left undefined for other codes; the layer's Units
  // are those of its coordinates.
protected:
  void readRow(int32_t row, float* out) override;

private:
  // The header record (its first 1024 bytes): codes, resolution, the size
  // of the grid.
  void setHdrInfo(std::string_view head, uint64_t fileSize);
  // The grid's rows over the corner box, on the lattice moved by shift
  // rows.
  void setRows(double shift, uint64_t fileSize);
  // The profiles into the cells, one per column in file order, read as
  // 1024-byte blocks or as lines; end: where reading stopped. False when a
  // blocked reading met a line break. A file that ends before the profiles
  // and elevations it declares is refused (bad format).
  bool prepareImage(T_DEMWindow& w, bool lines, uint64_t& end);
  struct Header {
    double resX = 0, resY = 0, resZ = 1;
    double minY = 0, maxY = 0;    // the corner box
    double top = 0, bottom = 0;  // the lattice rows of the corner box
    double shift = 0;            // of the lattice, in rows
    double firstX = 0;            // the first profile's x
  } hdr_;
  // Cells, row 0 on top, as the elevations written (16-bit while they all
  // fit, else 32-bit), and each column's datum: a value is elevation x
  // vertical resolution + datum.
  std::vector<int16_t> raw16_;
  std::vector<int32_t> raw32_;
  std::vector<double> datum_;
};

// Registers the layer for ".dem" (a .dem with a .hdr beside it is a
// band-interleaved file).
void GisRegisterLayerDEM();
