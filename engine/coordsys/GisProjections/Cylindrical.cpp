// Normal-aspect cylinders: "MER" Mercator and "CEA" cylindrical equal-area
// on the ellipsoid, "MIL" Miller and "EQC" equidistant cylindrical on the
// sphere of equal surface. The origin latitude is the latitude of true scale.

#include <cmath>

#include "engine/coordsys/GisProjections.h"

using namespace gis_cs;

namespace {

constexpr double kOneDegree = 0.017453292519943295;
constexpr double kRangeFactor = 1.01;
constexpr double kMillerNorthingRange = 14675058.0;
constexpr double kEqcNorthingRange = 10007555.0;
constexpr double kMillerLongEasting = 20015110.0, kMillerShortEasting = 19903915.0;

double authalicRadius(double a, double e2) {
  const double e4 = e2 * e2, e6 = e4 * e2;
  return a * (1 - e2 / 6 - 17 * e4 / 360 - 67 * e6 / 3024);
}

// Easting limits by the sign of the central meridian: the side towards
// which the meridian moves is one degree short.
void eastingLimits(double cm, double full, double shortened, double& mx, double& mn) {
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

// The inverse postamble of MIL, CEA and EQC.
void inversePostamble(double& lam, double& phi) {
  phi = clampTo(phi, -kHalfPi, kHalfPi);
  lam = clampTo(wrapOnce(lam), -kPi, kPi);
}

}  // namespace

// ------------------------------------------------------------------ MER

TGIS_ProjectionMercator::TGIS_ProjectionMercator() { datumChanged(); }

std::string TGIS_ProjectionMercator::getCode() const { return "MER"; }
std::string TGIS_ProjectionMercator::getDescription() const { return "Mercator"; }
TGIS_ProjectionParameterSet TGIS_ProjectionMercator::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppOriginLatitude) | gppBit(gppFalseEasting) |
         gppBit(gppFalseNorthing);
}

double TGIS_ProjectionMercator::northingOf(double _phi) const {
  const double es = e_ * std::sin(_phi);
  return a_ * ScaleFactor * std::log(std::tan(kPi / 4 + _phi / 2) * std::pow((1 - es) / (1 + es), e_ / 2));
}

void TGIS_ProjectionMercator::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  const double e4 = e2_ * e2_, e6 = e4 * e2_, e8 = e4 * e4;
  C2_ = e2_ / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360;
  C4_ = 7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520;
  C6_ = 7 * e6 / 120 + 81 * e8 / 1120;
  C8_ = 4279 * e8 / 161280;
  if (CentralMeridian > kPi) CentralMeridian -= kTwoPi;
  const double s = std::sin(OriginLatitude);
  ScaleFactor = std::cos(OriginLatitude) / std::sqrt(1 - e2_ * s * s);
  EastingRange = kRangeFactor * a_ * ScaleFactor * kPi;
  NorthingRange = kRangeFactor * northingOf(kNearPole);
}

void TGIS_ProjectionMercator::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  const double ol = fixOriginLatitude(p.OriginLatitude, kNearPole);
  const double cm = fixCentralMeridian(p.CentralMeridian, -kPi);
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionMercator::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kNearPole);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  TGIS_Coordinate r;
  r.X = a_ * ScaleFactor * dlam + FalseEasting;
  r.Y = northingOf(phi) + FalseNorthing;
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionMercator::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting - EastingRange, FalseEasting + EastingRange, Msg::EastingFixed);
  const double y =
      fixRange(_ptg.Y, FalseNorthing - NorthingRange, FalseNorthing + NorthingRange, Msg::NorthingFixed);
  const double t = std::exp(-(y - FalseNorthing) / (a_ * ScaleFactor));
  const double chi = kHalfPi - 2 * std::atan(t);
  double lam = (x - FalseEasting) / (a_ * ScaleFactor) + CentralMeridian;
  const double phi = chi + C2_ * std::sin(2 * chi) + C4_ * std::sin(4 * chi) + C6_ * std::sin(6 * chi) +
                     C8_ * std::sin(8 * chi);
  lam = wrapOnce(lam);
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}

// ------------------------------------------------------------------ MIL

TGIS_ProjectionMillerCyl::TGIS_ProjectionMillerCyl() {
  NorthingRange = kMillerNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionMillerCyl::getCode() const { return "MIL"; }
std::string TGIS_ProjectionMillerCyl::getDescription() const { return "Miller Cylindrical"; }
TGIS_ProjectionParameterSet TGIS_ProjectionMillerCyl::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppFalseEasting) | gppBit(gppFalseNorthing);
}

void TGIS_ProjectionMillerCyl::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  R_ = authalicRadius(a_, e2_);
  eastingLimits(CentralMeridian, kMillerLongEasting, kMillerShortEasting, EastingMax, EastingMin);
}

void TGIS_ProjectionMillerCyl::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  double cm = fixCentralMeridian(p.CentralMeridian, kPi);
  if (cm > kPi) cm -= kTwoPi;
  CentralMeridian = cm;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionMillerCyl::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kHalfPi);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  const double s = std::sin(0.8 * phi);
  TGIS_Coordinate r;
  r.X = R_ * dlam + FalseEasting;
  r.Y = (R_ / 1.6) * std::log((1 + s) / (1 - s)) + FalseNorthing;
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionMillerCyl::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed);
  const double nr = std::fabs(NorthingRange);
  const double y = fixRange(_ptg.Y, FalseNorthing - nr, FalseNorthing + nr, Msg::NorthingFixed);
  double phi = std::atan(std::sinh(0.8 * (y - FalseNorthing) / R_)) / 0.8;
  double lam = (x - FalseEasting) / R_ + CentralMeridian;
  inversePostamble(lam, phi);
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}

// ------------------------------------------------------------------ CEA

TGIS_ProjectionCEA::TGIS_ProjectionCEA() { datumChanged(); }

std::string TGIS_ProjectionCEA::getCode() const { return "CEA"; }
std::string TGIS_ProjectionCEA::getDescription() const { return "Cylindrical Equal Area"; }
TGIS_ProjectionParameterSet TGIS_ProjectionCEA::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppOriginLatitude) | gppBit(gppFalseEasting) |
         gppBit(gppFalseNorthing);
}

double TGIS_ProjectionCEA::ceaQ(double _s, double _es) const {
  if (e_ < 1e-10) return 2 * _s;
  return (1 - e2_) * (_s / (1 - _es * _es) - (1 / (2 * e_)) * (-2 * std::atanh(_es)));
}

void TGIS_ProjectionCEA::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  const double e4 = e2_ * e2_, e6 = e4 * e2_;
  D2_ = e2_ / 3 + 31 * e4 / 180 + 517 * e6 / 5040;
  D4_ = 23 * e4 / 360 + 251 * e6 / 3780;
  D6_ = 761 * e6 / 45360;
  const double s = std::sin(OriginLatitude);
  const double k0 = std::cos(OriginLatitude) / std::sqrt(1 - e2_ * s * s);
  A_ = a_ * k0;
  K_ = 2 * k0;
  eastingLimits(CentralMeridian, A_ * kPi, A_ * (kPi - kOneDegree), EastingMax, EastingMin);
  qp_ = ceaQ(1, e_);
  NorthingRange = a_ * qp_ / K_;
}

void TGIS_ProjectionCEA::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  const double ol = fixOriginLatitude(p.OriginLatitude, kHalfPi);
  double cm = fixCentralMeridian(p.CentralMeridian, kPi);
  if (cm > kPi) cm -= kTwoPi;
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionCEA::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kHalfPi);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  const double s = std::sin(phi);
  const double q = ceaQ(s, e_ * s);
  TGIS_Coordinate r;
  r.X = FalseEasting + A_ * dlam;
  r.Y = FalseNorthing + a_ * q / K_;
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionCEA::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed);
  const double nr = std::fabs(NorthingRange);
  const double y = fixRange(_ptg.Y, FalseNorthing - nr, FalseNorthing + nr, Msg::NorthingFixed);
  const double rr = clampTo(K_ * (y - FalseNorthing) / (a_ * qp_), -1.0, 1.0);
  const double beta = std::asin(rr);
  double phi = gisAuthalicLatitude(rr * qp_, e_, e2_, beta, D2_, D4_, D6_);
  double lam = CentralMeridian + (x - FalseEasting) / A_;
  inversePostamble(lam, phi);
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}

// ------------------------------------------------------------------ EQC

TGIS_ProjectionEQC::TGIS_ProjectionEQC() {
  NorthingRange = kEqcNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionEQC::getCode() const { return "EQC"; }
std::string TGIS_ProjectionEQC::getDescription() const { return "Equidistant Cylindrical"; }
TGIS_ProjectionParameterSet TGIS_ProjectionEQC::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppOriginLatitude) | gppBit(gppFalseEasting) |
         gppBit(gppFalseNorthing);
}

void TGIS_ProjectionEQC::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  R_ = authalicRadius(a_, e2_);
  Rc_ = R_ * std::cos(OriginLatitude);
  eastingLimits(CentralMeridian, Rc_ * kPi, Rc_ * (kPi - kOneDegree), EastingMax, EastingMin);
}

void TGIS_ProjectionEQC::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  const double ol = fixOriginLatitude(p.OriginLatitude, kHalfPi);
  double cm = fixCentralMeridian(p.CentralMeridian, kPi);
  if (cm > kPi) cm -= kTwoPi;
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionEQC::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kHalfPi);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  TGIS_Coordinate r;
  r.X = FalseEasting + Rc_ * dlam;
  r.Y = FalseNorthing + R_ * phi;
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionEQC::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed);
  const double nr = std::fabs(NorthingRange);
  const double y = fixRange(_ptg.Y, FalseNorthing - nr, FalseNorthing + nr, Msg::NorthingFixed);
  double phi = (y - FalseNorthing) / R_;
  // A true-scale latitude at a pole leaves no width to invert.
  if (Rc_ == 0) raise(Msg::PrjNotSolvable);
  double lam = CentralMeridian + (x - FalseEasting) / Rc_;
  inversePostamble(lam, phi);
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}
