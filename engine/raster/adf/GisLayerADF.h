// Arc/Info binary grids: a coverage folder of big-endian files (hdr.adf:
// cell type, cell size and tiling; dblbnd.adf: the bounds; sta.adf: the
// range; w001001x.adf: the tile index; w001001.adf: the tiles), each tile
// coded on its own (constant, raw 1- to 32-bit cells, literal runs, length
// runs, CCITT run-length, or raw floats). Any .adf of the folder opens the
// whole coverage. A row of tiles is decoded once into a block of rows and
// kept, so each tile is decoded once per pass, not once per row.
#pragma once

#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

inline constexpr float GisADFIntNoData = -2147483648.0f;
inline constexpr float GisADFFloatNoData = -3.4028235e38f;
// Cells one tile may hold at most.
inline constexpr int64_t GisADFMaxTileCells = int64_t(1) << 22;

class TGIS_LayerADF : public T_GridRowsLayer {
public:
  TGIS_LayerADF();
  ~TGIS_LayerADF() override;
  void setUp() override;

  int32_t CellType = 1;  // 1 integers, 2 floats
  int32_t TileWidth = 0, TileHeight = 0, TilesPerRow = 0, TilesPerColumn = 0;

  // Decodes one integer tile record (from its type byte on) into cells
  // (TileWidth x TileHeight values; void cells NoDataValue). False when the
  // record is too short for its coding.
  bool decodeIntTile(const uint8_t* rec, size_t size, float* cells) const;

protected:
  void readRow(int32_t row, float* out) override;

private:
  // Decodes the row of tiles holding image row `row` into the block (once
  // per row of tiles).
  void lineToBuffer(int32_t row);
  cc::files::InputFile data_, index_;
  std::vector<float> block_;  // TileHeight rows of BitWidth cells
  std::vector<float> tile_;
  std::vector<uint8_t> raw_;
  int32_t heldTileRow_ = -1;
};

// Registers the layer for ".adf".
void GisRegisterLayerADF();
