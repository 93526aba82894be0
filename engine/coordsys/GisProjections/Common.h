// Small pieces the projection families share: the usual parameter sets, the
// sphere of equal surface, the authalic q function and its inverse series,
// easting limits by the side of the central meridian and the inverse's last
// correction. Only the files of this folder include it.
#pragma once

#include <cmath>

#include "engine/coordsys/GisProjections.h"

namespace gis_cs {

// Central meridian and false origin: the world maps.
constexpr TGIS_ProjectionParameterSet kParamsWorld =
    gppBit(gppCentralMeridian) | gppBit(gppFalseEasting) | gppBit(gppFalseNorthing);
// The same with the origin latitude.
constexpr TGIS_ProjectionParameterSet kParamsOrigin = kParamsWorld | gppBit(gppOriginLatitude);
// The same with the scale factor (the transverse cylinders).
constexpr TGIS_ProjectionParameterSet kParamsOriginScale = kParamsOrigin | gppBit(gppScaleFactor);
// The same with two standard parallels (the conics).
constexpr TGIS_ProjectionParameterSet kParamsConic =
    kParamsOrigin | gppBit(gppStandardParallel_1) | gppBit(gppStandardParallel_2);

inline TGIS_Coordinate coordinate(double x, double y, double z) {
  TGIS_Coordinate r;
  r.X = x;
  r.Y = y;
  r.Z = z;
  return r;
}

// Radius of the sphere with the ellipsoid's surface.
inline double authalicRadius(double a, double e2) {
  const double e4 = e2 * e2, e6 = e4 * e2;
  return a * (1 - e2 / 6 - 17 * e4 / 360 - 67 * e6 / 3024);
}

// Several classes carry fixed limits measured on WGS 84 (the sphere of equal
// surface, the semi-major axis or the meridian quadrant of that ellipsoid);
// these ratios carry them to the projection's own ellipsoid, so a larger
// ellipsoid does not clamp points of its own map.
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84E2 = 0.0066943799901413165;

inline double sphereRatio(double a, double e2) {
  return authalicRadius(a, e2) / authalicRadius(kWgs84A, kWgs84E2);
}

inline double axisRatio(double a) { return a / kWgs84A; }

// Length of the meridian from the equator to the pole.
inline double meridianQuadrant(double a, double e2) {
  TGIS_MeridianSeries ms;
  ms.init(a, e2);
  return ms.distance(kHalfPi);
}

inline double quadrantRatio(double a, double e2) {
  return meridianQuadrant(a, e2) / meridianQuadrant(kWgs84A, kWgs84E2);
}

// The inverse's last step: latitude into the poles, longitude wrapped once
// and kept within -pi..pi.
inline void clampGeodetic(double& lam, double& phi) {
  phi = clampTo(phi, -kHalfPi, kHalfPi);
  lam = clampTo(wrapOnce(lam), -kPi, kPi);
}

// Easting limits by the sign of the central meridian: the side towards
// which the meridian moves is one degree short.
inline void eastingLimits(double cm, double full, double shortened, double& mx, double& mn) {
  if (cm > 0) {
    mx = shortened;
    mn = -full;
  } else if (cm < 0) {
    mx = full;
    mn = -shortened;
  } else {
    mx = full;
    mn = -full;
  }
}

// The authalic q of a latitude from its sine s and e*s (2s on a sphere).
inline double authalicQ(double s, double es, double e, double e2) {
  if (e < 1e-10) return 2 * s;
  return (1 - e2) * (s / (1 - es * es) - (1 / (2 * e)) * (-2 * std::atanh(es)));
}

// One Newton step towards the latitude of an authalic q, from a latitude
// with sine s and cosine c (Albers' inverse, gisAuthalicLatitude).
inline double authalicStep(double q, double s, double c, double e, double e2) {
  const double w = 1 - e2 * s * s;
  return w * w / (2 * c) * (q / (1 - e2) - s / w + (-2 * std::atanh(e * s)) / (2 * e));
}

// ((1 - es) / (1 + es))^(e/2) for es = e sin(phi): the ellipsoid's share in
// the conformal latitude (Mercator, Lambert, polar stereographic, Hotine).
inline double conformalFactor(double es, double e) { return std::pow((1 - es) / (1 + es), e / 2); }

// tan(pi/4 - phi/2) / conformalFactor: the t of the conformal cones and the
// polar stereographic.
inline double conformalT(double phi, double es, double e) {
  return std::tan(kPi / 4 - phi / 2) / conformalFactor(es, e);
}

// Coefficients of the series from authalic to geodetic latitude
// (gisAuthalicLatitude).
inline void authalicSeries(double e2, double& d2, double& d4, double& d6) {
  const double e4 = e2 * e2, e6 = e4 * e2;
  d2 = e2 / 3 + 31 * e4 / 180 + 517 * e6 / 5040;
  d4 = 23 * e4 / 360 + 251 * e6 / 3780;
  d6 = 761 * e6 / 45360;
}

}  // namespace gis_cs
