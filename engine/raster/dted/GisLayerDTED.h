// Digital Terrain Elevation Data cells (levels 0, 1 and 2): a header of
// fixed text records, then one data record per longitude line from west to
// east, each holding its posts from south to north as big-endian
// signed-magnitude 16-bit elevations. The file stores columns, the drawing
// wants rows: a block of rows is transposed at once, one read per
// longitude line and block, never one read per sample.
#pragma once

#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

// The void elevation, also the layer's no-data value.
inline constexpr float GisDTEDVoid = -32767.0f;
// Bytes of the header records before the first data record.
inline constexpr int64_t GisDTEDDataOffset = 3428;

class TGIS_LayerDTED : public T_GridRowsLayer {
public:
  TGIS_LayerDTED();
  void setUp() override;

  // Bytes of one data record (one longitude line): 2 x rows + 12.
  int64_t RecordLength = 0;
  // Origin (south-west post) and post spacing, in degrees.
  double OriginX = 0, OriginY = 0, IntervalX = 0, IntervalY = 0;

  // The value of a big-endian signed-magnitude sample.
  static float decodeSample(uint8_t hi, uint8_t lo);

protected:
  void readRow(int32_t row, float* out) override;

private:
  cc::files::InputFile data_;
};

// Registers the layer for ".dt0", ".dt1" and ".dt2".
void GisRegisterLayerDTED();
