// The MapInfo CoordSys clause a MIF pair is written with: the clause of a
// pair or table the source was read from, or the one a shapefile's .prj
// (an ESRI WKT text) names. Systems the clause cannot name give none, and the
// writer falls back to a plane ("NonEarth") in the layer's units.
#pragma once

#include <string>
#include <string_view>

class TGIS_LayerVector;

// "CoordSys Earth Projection ..." for a WKT text naming a geographic system
// or a Transverse Mercator, Lambert Conformal Conic or Mercator projection
// on a datum MapInfo numbers (WGS 84, NAD 83, NAD 27, ETRS 89, ...), with
// Greenwich as prime meridian and metres, feet or kilometres; "" for any
// other text.
std::string GisMapInfoCoordSysFromWkt(std::string_view wkt);

// The clause of a layer's coordinate system: the CoordSys statement of a
// MIF pair as read, the .prj of a shapefile as above; "" when it has none
// a clause can name.
std::string GisMapInfoCoordSysOf(TGIS_LayerVector& layer);
