// The revert-all of a layer that reads its whole file when it opens: the
// store, the fields and the modified mark go, and the file is read again.
#pragma once

#include "engine/vector/GisLayerVector.h"

inline void GisReadLayerAgain(TGIS_LayerVector& layer) {
  layer.TGIS_LayerVector::RevertAll();
  layer.ClearFields();
  layer.IsModified = false;
  layer.IsOpened = false;
  layer.Open();
}
