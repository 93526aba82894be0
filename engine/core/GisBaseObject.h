// Root of the engine's long-lived non-visual objects (layers, shapes): each
// gets a creation serial from one process-wide counter, so the first object
// has serial 1 and serials never repeat within a run.
#pragma once

#include <cstdint>

#include "engine/core/GisTypes.h"

class TGIS_BaseObject : public TObject {
public:
  TGIS_BaseObject();
  TGIS_BaseObject(const TGIS_BaseObject&);
  TGIS_BaseObject& operator=(const TGIS_BaseObject&) { return *this; }  // the serial stays
  ~TGIS_BaseObject() override = default;

  uint64_t getSerial() const { return serial_; }

private:
  uint64_t serial_;
};
