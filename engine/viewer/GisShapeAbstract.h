// Root of shapes as the viewer knows them: what the viewer hands back from
// a search of its vector layers (Locate) is one of these.
#pragma once

#include <cstdint>

#include "engine/core/GisBaseObject.h"

// Three words every shape carries: a shape made from another copies the
// first two, and clears the third (their use is the shapes').
class TGIS_ShapeAbstract : public TGIS_BaseObject {
public:
  uint32_t AbstractWords[3] = {0, 0, 0};
};
