// Meridian distance and footpoint latitude series shared by the ellipsoidal
// Cassini, transverse equal-area, sinusoidal, Bonne and polyconic classes.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

namespace {
constexpr int kFootpointRefinements = 2;
}

void TGIS_MeridianSeries::init(double _a, double _e2) {
  a = _a;
  const double r = std::sqrt(1 - _e2);
  const double n = (1 - r) / (1 + r);  // the third flattening (a - b) / (a + b)
  const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
  c0 = 1 - n + 5 * (n2 - n3) / 4 + 81 * (n4 - n5) / 64;
  c2 = 3 * (n - n2 + 7 * (n3 - n4) / 8 + 55 * n5 / 64) / 2;
  c4 = 15 * (n2 - n3 + 3 * (n4 - n5) / 4) / 16;
  c6 = 35 * (n3 - n4 + 11 * n5 / 16) / 48;
  c8 = 315 * (n4 - n5) / 512;
  J1 = 3 * n / 2 - 27 * n3 / 32;
  J2 = 21 * n2 / 16 - 55 * n4 / 32;
  J3 = 151 * n3 / 96;
  J4 = 1097 * n4 / 512;
}

double TGIS_MeridianSeries::distance(double _phi) const {
  return a * (c0 * _phi - c2 * std::sin(2 * _phi) + c4 * std::sin(4 * _phi) - c6 * std::sin(6 * _phi) +
              c8 * std::sin(8 * _phi));
}

double TGIS_MeridianSeries::slope(double _phi) const {
  return c0 - 2 * c2 * std::cos(2 * _phi) + 4 * c4 * std::cos(4 * _phi) - 6 * c6 * std::cos(6 * _phi) +
         8 * c8 * std::cos(8 * _phi);
}

// The footpoint series, then Newton steps on the meridian distance so that
// the result inverts distance() to rounding.
double TGIS_MeridianSeries::footpoint(double _mu) const {
  double phi = _mu + J1 * std::sin(2 * _mu) + J2 * std::sin(4 * _mu) + J3 * std::sin(6 * _mu) + J4 * std::sin(8 * _mu);
  const double target = _mu * a * c0;
  for (int i = 0; i < kFootpointRefinements; ++i) {
    const double d = a * slope(phi);
    if (!(d > 0)) break;
    phi += (target - distance(phi)) / d;
  }
  return phi;
}

double gisAuthalicLatitude(double _q, double _e, double _e2, double _beta, double _d2, double _d4, double _d6) {
  double phi = _beta + _d2 * std::sin(2 * _beta) + _d4 * std::sin(4 * _beta) + _d6 * std::sin(6 * _beta);
  if (_e < 1e-10) return phi;
  for (int i = 0; i < kFootpointRefinements; ++i) {
    const double s = std::sin(phi), c = std::cos(phi);
    if (!(c > 1e-12)) break;
    phi += gis_cs::authalicStep(_q, s, c, _e, _e2);
  }
  return phi;
}
