#include "engine/core/GisBaseObject.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_lastSerial{0};
}

TGIS_BaseObject::TGIS_BaseObject() : serial_(++g_lastSerial) {}

// A copy is a new object with a serial of its own.
TGIS_BaseObject::TGIS_BaseObject(const TGIS_BaseObject&) : TObject(), serial_(++g_lastSerial) {}
