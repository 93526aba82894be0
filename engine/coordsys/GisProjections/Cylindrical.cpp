// Normal-aspect cylinders: "MER" Mercator and "CEA" cylindrical equal-area
// on the ellipsoid, "MIL" Miller and "EQC" equidistant cylindrical on the
// sphere of equal surface. The origin latitude is the latitude of true scale.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

constexpr double kOneDegree = 0.017453292519943295;
// The Mercator ranges are 1 percent wider than the map: half the equator east and west and the
// northing of kNearPole north and south.
constexpr double kRangeFactor = 1.01;
constexpr double kMillerNorthingRange = 14675058.0;
constexpr double kEqcNorthingRange = 10007555.0;
// Full and shortened easting limits for eastingLimits; datumChanged scales both by sphereRatio.
constexpr double kMillerLongEasting = 20015110.0, kMillerShortEasting = 19903915.0;

}  // namespace

// ------------------------------------------------------------------ MER

TGIS_ProjectionMercator::TGIS_ProjectionMercator() { datumChanged(); }

std::string TGIS_ProjectionMercator::getCode() const { return "MER"; }
std::string TGIS_ProjectionMercator::getDescription() const { return "Mercator"; }
TGIS_ProjectionParameterSet TGIS_ProjectionMercator::getParametersSet() const { return kParamsOrigin; }

// a k ln(tan(pi/4 + phi/2) conformalFactor): 0 on the equator and unbounded towards the poles,
// which is why forward and the northing range stop at kNearPole.
double TGIS_ProjectionMercator::northingOf(double _phi) const {
  const double es = e_ * std::sin(_phi);
  return a_ * ScaleFactor * std::log(std::tan(kPi / 4 + _phi / 2) * conformalFactor(es, e_));
}

void TGIS_ProjectionMercator::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // Coefficients of the series from conformal latitude chi back to geodetic latitude, in powers of
  // e2 up to e8; inverse sums their sines of 2, 4, 6 and 8 chi.
  const double e4 = e2_ * e2_, e6 = e4 * e2_, e8 = e4 * e4;
  C2_ = e2_ / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360;
  C4_ = 7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520;
  C6_ = 7 * e6 / 120 + 81 * e8 / 1120;
  C8_ = 4279 * e8 / 161280;
  // A central meridian beyond pi is moved one turn west before the ranges are taken.
  if (CentralMeridian > kPi) CentralMeridian -= kTwoPi;
  const double s = std::sin(OriginLatitude);
  // ScaleFactor is derived here rather than read from the parameters: the scale of the origin
  // latitude, cos / sqrt(1 - e2 sin^2). An origin latitude of 0 gives 1, and ranges shrink as it
  // grows.
  ScaleFactor = std::cos(OriginLatitude) / std::sqrt(1 - e2_ * s * s);
  EastingRange = kRangeFactor * a_ * ScaleFactor * kPi;
  NorthingRange = kRangeFactor * northingOf(kNearPole);
}

void TGIS_ProjectionMercator::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  // Both fixed values are read before any field is assigned; the origin latitude is checked
  // against kNearPole, the bound forward also uses.
  const double ol = fixOriginLatitude(p.OriginLatitude, kNearPole);
  const double cm = fixCentralMeridian(p.CentralMeridian, -kPi);
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionMercator::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kNearPole, phi, dlam, _w);
  return coordinate(a_ * ScaleFactor * dlam + FalseEasting, northingOf(phi) + FalseNorthing, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionMercator::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  fixProjected(_ptg, x, y, _w);
  // Inverts northingOf without the ellipsoid's factor, giving the conformal latitude chi; the
  // series below adds the ellipsoid's part.
  const double t = std::exp(-(y - FalseNorthing) / (a_ * ScaleFactor));
  const double chi = kHalfPi - 2 * std::atan(t);
  double lam = (x - FalseEasting) / (a_ * ScaleFactor) + CentralMeridian;
  const double phi = chi + C2_ * std::sin(2 * chi) + C4_ * std::sin(4 * chi) + C6_ * std::sin(6 * chi) +
                     C8_ * std::sin(8 * chi);
  // The longitude is wrapped once but, unlike the other inverses here, not clamped and the
  // latitude not clamped.
  return coordinate(wrapOnce(lam), phi, _ptg.Z);
}

// ------------------------------------------------------------------ MIL

TGIS_ProjectionMillerCyl::TGIS_ProjectionMillerCyl() {
  NorthingRange = kMillerNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionMillerCyl::getCode() const { return "MIL"; }
std::string TGIS_ProjectionMillerCyl::getDescription() const { return "Miller Cylindrical"; }
TGIS_ProjectionParameterSet TGIS_ProjectionMillerCyl::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionMillerCyl::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // Miller runs on the sphere of equal surface, radius R from authalicRadius.
  R_ = authalicRadius(a_, e2_);
  // WGS 84's limits, carried to this ellipsoid's sphere.
  const double k = sphereRatio(a_, e2_);
  // A central meridian of +10 degrees gives EastingMax = k * kMillerShortEasting and EastingMin =
  // -k * kMillerLongEasting; a zero meridian gives the full limit both ways.
  eastingLimits(CentralMeridian, k * kMillerLongEasting, k * kMillerShortEasting, EastingMax, EastingMin);
  NorthingRange = k * kMillerNorthingRange;
}

void TGIS_ProjectionMillerCyl::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, false);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionMillerCyl::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // R/1.6 ln((1 + sin 0.8 phi)/(1 - sin 0.8 phi)) is 1.25 R times Mercator's northing of 0.8 phi,
  // so the poles stay finite.
  const double s = std::sin(0.8 * phi);
  return coordinate(R_ * dlam + FalseEasting, (R_ / 1.6) * std::log((1 + s) / (1 - s)) + FalseNorthing, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionMillerCyl::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  const double nr = std::fabs(NorthingRange);
  double x, y;
  fixProjected(_ptg, EastingMin, EastingMax, -nr, nr, x, y, _w);
  // Inverse of that: the latitude whose Mercator northing is 0.8 (y / R), divided by 0.8.
  double phi = std::atan(std::sinh(0.8 * (y - FalseNorthing) / R_)) / 0.8;
  double lam = (x - FalseEasting) / R_ + CentralMeridian;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ CEA

TGIS_ProjectionCEA::TGIS_ProjectionCEA() { datumChanged(); }

std::string TGIS_ProjectionCEA::getCode() const { return "CEA"; }
std::string TGIS_ProjectionCEA::getDescription() const { return "Cylindrical Equal Area"; }
TGIS_ProjectionParameterSet TGIS_ProjectionCEA::getParametersSet() const { return kParamsOrigin; }

void TGIS_ProjectionCEA::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  authalicSeries(e2_, D2_, D4_, D6_);
  const double s = std::sin(OriginLatitude);
  // k0 is the scale of the true-scale latitude; easting uses a k0 and northing divides by 2 k0, so
  // the stretch east is paid back north and areas are kept.
  const double k0 = std::cos(OriginLatitude) / std::sqrt(1 - e2_ * s * s);
  A_ = a_ * k0;
  K_ = 2 * k0;
  eastingLimits(CentralMeridian, A_ * kPi, A_ * (kPi - kOneDegree), EastingMax, EastingMin);
  // q at the pole, with sine 1 and e sin = e.
  qp_ = authalicQ(1, e_, e_, e2_);
  // The northing of the pole, so the northing band ends exactly at the poles.
  NorthingRange = a_ * qp_ / K_;
}

void TGIS_ProjectionCEA::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionCEA::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  const double s = std::sin(phi);
  const double q = authalicQ(s, e_ * s, e_, e2_);
  return coordinate(FalseEasting + A_ * dlam, FalseNorthing + a_ * q / K_, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionCEA::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  const double nr = std::fabs(NorthingRange);
  double x, y;
  fixProjected(_ptg, EastingMin, EastingMax, -nr, nr, x, y, _w);
  // Ratio of q to its polar value, the sine of the authalic latitude; clamped so asin stays
  // defined for points just beyond the bands.
  const double rr = clampTo(K_ * (y - FalseNorthing) / (a_ * qp_), -1.0, 1.0);
  const double beta = std::asin(rr);
  // The series with D2, D4 and D6 from datumChanged turns the authalic latitude beta back into
  // geodetic latitude.
  double phi = gisAuthalicLatitude(rr * qp_, e_, e2_, beta, D2_, D4_, D6_);
  double lam = CentralMeridian + (x - FalseEasting) / A_;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ EQC

TGIS_ProjectionEQC::TGIS_ProjectionEQC() {
  NorthingRange = kEqcNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionEQC::getCode() const { return "EQC"; }
std::string TGIS_ProjectionEQC::getDescription() const { return "Equidistant Cylindrical"; }
TGIS_ProjectionParameterSet TGIS_ProjectionEQC::getParametersSet() const { return kParamsOrigin; }

void TGIS_ProjectionEQC::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  R_ = authalicRadius(a_, e2_);
  // Radius of the true-scale parallel; an origin latitude of 60 degrees halves the width of the
  // map.
  Rc_ = R_ * std::cos(OriginLatitude);
  NorthingRange = sphereRatio(a_, e2_) * kEqcNorthingRange;
  eastingLimits(CentralMeridian, Rc_ * kPi, Rc_ * (kPi - kOneDegree), EastingMax, EastingMin);
}

void TGIS_ProjectionEQC::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionEQC::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // Northing is the arc R phi along the meridian; easting is the arc Rc dlam along the true-scale
  // parallel.
  return coordinate(FalseEasting + Rc_ * dlam, FalseNorthing + R_ * phi, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionEQC::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  const double nr = std::fabs(NorthingRange);
  double x, y;
  fixProjected(_ptg, EastingMin, EastingMax, -nr, nr, x, y, _w);
  double phi = (y - FalseNorthing) / R_;
  // A true-scale latitude at a pole leaves no width to invert.
  if (Rc_ == 0) raise(Msg::PrjNotSolvable);
  double lam = CentralMeridian + (x - FalseEasting) / Rc_;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}
