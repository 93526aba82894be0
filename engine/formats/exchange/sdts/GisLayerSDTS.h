// Layers over spatial data transfers (".ddf"): the topological vector
// profile as an in-memory vector layer of points and lines with the
// attributes of their primary attribute records, and the raster profile
// (elevation models) as an elevation grid. One registration serves both:
// the transfer's identification (its conformance flags) decides which
// layer a path opens as.
#pragma once

#include <string>
#include <vector>

#include "engine/formats/exchange/sdts/GisFileSDTS.h"
#include "engine/raster/gridrows/GisGridRows.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/FormatRegistry.h"

class TGIS_LayerSDTS_TVP : public TGIS_LayerVector {
public:
  TGIS_LayerSDTS_TVP();
  void setUp() override;
};

class TGIS_LayerSDTS_RPE : public T_GridRowsLayer {
public:
  TGIS_LayerSDTS_RPE();
  ~TGIS_LayerSDTS_RPE() override;
  void setUp() override;

  // Cells, row 0 on top.
  std::vector<float> Grid;

protected:
  void readRow(int32_t row, float* out) override;
};

// Whether the first bytes are the leader of an ISO 8211 file (the profile
// is known only from the transfer's identification module).
cc::FormatMatch GisIdentifyISO8211(cc::ByteView head);

// Registers ".ddf": one entry opens both profiles (the transfer's
// identification decides), a second lists the raster profile in the pixel
// dialogs.
void GisRegisterLayerSDTS();
