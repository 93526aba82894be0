#pragma once
// A source layer for the XML writers' failure tests: its walk breaks after
// its first shape.
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisLayerVector.h"

class BreakingSource : public TGIS_LayerVector {
public:
  int steps = 0;
  void MoveNext() override {
    if (++steps == 2) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, "source", 0);
    TGIS_LayerVector::MoveNext();
  }
};
