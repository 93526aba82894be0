// Meridian distance and footpoint latitude series shared by the ellipsoidal
// Cassini, transverse equal-area, sinusoidal, Bonne and polyconic classes.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

namespace {
constexpr int kFootpointRefinements = 2;
}

void TGIS_MeridianSeries::init(double _a, double _e2) {
  a = _a;
  const double e4 = _e2 * _e2, e6 = e4 * _e2;
  c0 = 1 - _e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256;
  c2 = 3 * _e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024;
  c4 = 15 * e4 / 256 + 45 * e6 / 1024;
  c6 = 35 * e6 / 3072;
  const double r = std::sqrt(1 - _e2);
  const double e1 = (1 - r) / (1 + r);
  const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
  J1 = 3 * e1 / 2 - 27 * e1_3 / 32;
  J2 = 21 * e1_2 / 16 - 55 * e1_4 / 32;
  J3 = 151 * e1_3 / 96;
  J4 = 1097 * e1_4 / 512;
}

double TGIS_MeridianSeries::distance(double _phi) const {
  return a * (c0 * _phi - c2 * std::sin(2 * _phi) + c4 * std::sin(4 * _phi) - c6 * std::sin(6 * _phi));
}

// The footpoint series, then Newton steps on the meridian distance so that
// the result inverts distance() to rounding.
double TGIS_MeridianSeries::footpoint(double _mu) const {
  double phi = _mu + J1 * std::sin(2 * _mu) + J2 * std::sin(4 * _mu) + J3 * std::sin(6 * _mu) + J4 * std::sin(8 * _mu);
  const double target = _mu * a * c0;
  for (int i = 0; i < kFootpointRefinements; ++i) {
    const double slope =
        a * (c0 - 2 * c2 * std::cos(2 * phi) + 4 * c4 * std::cos(4 * phi) - 6 * c6 * std::cos(6 * phi));
    if (!(slope > 0)) break;
    phi += (target - distance(phi)) / slope;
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
