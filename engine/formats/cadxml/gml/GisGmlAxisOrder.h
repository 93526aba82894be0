// Axis order of GML coordinates. A coordinate reference system named as a
// URN ("urn:ogc:def:crs:EPSG::4326", "urn:x-ogc:def:crs:EPSG:6.6:4326") or
// as an OGC http name ("http://www.opengis.net/def/crs/EPSG/0/4326") gives
// its coordinates in the order the EPSG definition states: latitude first
// for geographic systems, northing first for some projected ones. The
// short forms ("EPSG:4326", ".../epsg.xml#4326") keep easting (longitude)
// first, as the older documents that use them were written.
#pragma once

#include <cstdint>
#include <string_view>

// The EPSG code a srsName gives in one of the long forms above; 0 for the
// short forms, other authorities and anything that is not such a name.
int32_t GisGmlUrnEpsgCode(std::string_view srsName);

// True when the EPSG definition of code puts latitude or northing first.
bool GisGmlEpsgIsLatLongOrder(int32_t code);

// True when the coordinates of a geometry named with srsName are to be
// swapped to easting (longitude) first.
bool GisGmlSwapAxes(std::string_view srsName);
