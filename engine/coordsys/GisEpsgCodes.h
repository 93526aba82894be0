// What the EPSG definition of a coordinate reference system code says of
// its coordinates: whether latitude (or northing) comes first, and the unit
// of its axes. Both are tables made from PROJ's EPSG database, so a reader
// that meets a code (a GML srsName, a JPEG 2000 file's GML box) takes the
// code's own order and units. Plain functions without dependencies: the
// JPEG 2000 decoding library compiles this unit too.
#pragma once

#include <cstdint>

enum class TGIS_EpsgUnit : uint8_t {
  Unknown,  // a code the tables do not hold
  Metre,
  Foot,    // the international foot, 0.3048 m
  FootUS,  // the US survey foot, 1200/3937 m
  Degree,
  Other,  // another linear or angular unit
};

// True when the EPSG definition of code puts latitude or northing first.
bool GisEpsgIsLatLongOrder(int32_t code);

// The unit of the axes of the EPSG code's coordinate system.
TGIS_EpsgUnit GisEpsgUnit(int32_t code);
