// "GED": the identity; "GEC": geocentric Cartesian coordinates on the
// projection's ellipsoid.

#include "engine/coordsys/GisProjections.h"

TGIS_ProjectionGeodetic::TGIS_ProjectionGeodetic() = default;
std::string TGIS_ProjectionGeodetic::getCode() const { return "GED"; }
std::string TGIS_ProjectionGeodetic::getDescription() const { return "Geodetic (unprojected)"; }
// The empty parameter set: no set-up value changes either direction.
TGIS_ProjectionParameterSet TGIS_ProjectionGeodetic::getParametersSet() const { return 0; }

TGIS_Coordinate TGIS_ProjectionGeodetic::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  // Forward and inverse both return the coordinate as given, Z included.
  return _ptg;
}

TGIS_Coordinate TGIS_ProjectionGeodetic::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  return _ptg;
}

TGIS_ProjectionGeocentric::TGIS_ProjectionGeocentric() = default;
std::string TGIS_ProjectionGeocentric::getCode() const { return "GEC"; }
std::string TGIS_ProjectionGeocentric::getDescription() const { return "Geocentic (unprojected)"; }
TGIS_ProjectionParameterSet TGIS_ProjectionGeocentric::getParametersSet() const { return 0; }

TGIS_Coordinate TGIS_ProjectionGeocentric::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  // Latitude, longitude and height become earth-centred X, Y, Z through the projection's
  // ellipsoid; inverse goes back through Ellipsoid->Geodetic.
  return Ellipsoid->Geocentric(_ptg);
}

TGIS_Coordinate TGIS_ProjectionGeocentric::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  return Ellipsoid->Geodetic(_ptg);
}
