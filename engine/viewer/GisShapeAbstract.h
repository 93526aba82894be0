// Root of shapes as the viewer knows them: what the viewer hands back from
// a search of its vector layers (Locate) is one of these.
#pragma once

#include <cstdint>

#include "engine/core/GisBaseObject.h"
#include "engine/core/GisParams.h"

// Three words every shape carries: a shape made from another copies the
// first two, and clears the third (their use is the shapes'). A shape is a
// base object through what the parameters need of it (one chain of bases,
// so the object has one table pointer and the shape's own members start in
// the room after the three words).
class TGIS_ShapeAbstract : public IGIS_ParamsShape {
public:
  uint32_t AbstractWords[3] = {0, 0, 0};
};
