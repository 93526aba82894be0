// Transverse cylinders on the ellipsoid: "CAS" Cassini-Soldner and "TCE"
// transverse cylindrical equal-area.

#include <cmath>

#include "engine/coordsys/GisProjections.h"

using namespace gis_cs;

namespace {

constexpr double kCasFullEasting = 20037508.4, kCasShortEasting = 19926188.9;
constexpr double kCasRangeLatitude = 0.5410520681182421;  // 31 degrees
constexpr double kCasNorthingTolerance = 0.1;
constexpr double kCasDistortion = 0.06981317007977318;    // 4 degrees
constexpr double kPoleTolerance = 1e-5;
constexpr int kCasPolishPasses = 3;

void commonPostamble(double& lam, double& phi) {
  phi = clampTo(phi, -kHalfPi, kHalfPi);
  lam = clampTo(wrapOnce(lam), -kPi, kPi);
}

}  // namespace

// ------------------------------------------------------------------ CAS

TGIS_ProjectionCassini::TGIS_ProjectionCassini() { datumChanged(); }

std::string TGIS_ProjectionCassini::getCode() const { return "CAS"; }
std::string TGIS_ProjectionCassini::getDescription() const { return "Cassini"; }
TGIS_ProjectionParameterSet TGIS_ProjectionCassini::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppOriginLatitude) | gppBit(gppFalseEasting) |
         gppBit(gppFalseNorthing);
}

// Northing offset from the false northing of the forward formulas.
double TGIS_ProjectionCassini::northingOffset(double _dlam, double _phi) const {
  const double s = std::sin(_phi), c = std::cos(_phi), tn = std::tan(_phi);
  const double n = a_ / std::sqrt(1 - e2_ * s * s);
  const double t = tn * tn;
  const double aa = _dlam * c;
  const double cc = e2_ * c * c / (1 - e2_);
  const double a2 = aa * aa, a4 = a2 * a2;
  return ms_.distance(_phi) - M0_ + n * tn * (a2 / 2 + (5 - t + 6 * cc) * a4 / 24);
}

void TGIS_ProjectionCassini::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  ms_.init(a_, e2_);
  M0_ = ms_.distance(OriginLatitude);
  if (CentralMeridian > 0) {
    EastingMax = kCasShortEasting;
    EastingMin = -kCasFullEasting;
  } else if (CentralMeridian < 0) {
    EastingMax = kCasFullEasting;
    EastingMin = -kCasShortEasting;
  } else {
    EastingMax = kCasFullEasting;
    EastingMin = -kCasFullEasting;
  }
  NorthingMax = northingOffset(kPi, kCasRangeLatitude);
  NorthingMin = northingOffset(kPi, -kCasRangeLatitude);
}

void TGIS_ProjectionCassini::doSetUp(const TGIS_ProjectionParams& p) {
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

void TGIS_ProjectionCassini::offsets(double _dlam, double _phi, double& _x, double& _y) const {
  const double s = std::sin(_phi), c = std::cos(_phi), tn = std::tan(_phi);
  const double n = a_ / std::sqrt(1 - e2_ * s * s);
  const double t = tn * tn;
  const double aa = _dlam * c;
  const double cc = e2_ * c * c / (1 - e2_);
  const double a3 = aa * aa * aa, a5 = a3 * aa * aa;
  _x = n * (aa - t * a3 / 6 - (8 - t + 8 * cc) * t * a5 / 120);
  _y = northingOffset(_dlam, _phi);
}

bool TGIS_ProjectionCassini::seriesInverse(double _x, double _y, double& _dlam, double& _phi) const {
  const double m1 = M0_ + _y;
  const double mu1 = m1 / (a_ * ms_.c0);
  const double phi1 = ms_.footpoint(mu1);
  if (GisFloatEQ(phi1, kHalfPi, kPoleTolerance) || GisFloatEQ(phi1, -kHalfPi, kPoleTolerance)) {
    _dlam = 0;
    _phi = phi1 > 0 ? kHalfPi : -kHalfPi;
    return false;
  }
  const double s = std::sin(phi1), c = std::cos(phi1), tn = std::tan(phi1);
  const double t1 = tn * tn;
  const double w = 1 - e2_ * s * s;
  const double n1 = a_ / std::sqrt(w);
  const double r1 = a_ * (1 - e2_) / (w * std::sqrt(w));
  const double d = _x / n1;
  const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d;
  _phi = phi1 - (n1 * tn / r1) * (d2 / 2 - (1 + 3 * t1) * d4 / 24);
  _dlam = (d - t1 * d3 / 3 + (1 + 3 * t1) * t1 * d5 / 15) / c;
  return true;
}

TGIS_Coordinate TGIS_ProjectionCassini::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kHalfPi);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  double x = 0, y = 0;
  offsets(dlam, phi, x, y);
  TGIS_Coordinate r;
  r.X = FalseEasting + x;
  r.Y = FalseNorthing + y;
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionCassini::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed);
  double y = _ptg.Y;
  if (y < FalseNorthing + NorthingMin - kCasNorthingTolerance) {
    y = FalseNorthing + NorthingMin;
    setErrorMessage(text(Msg::NorthingFixed));
  } else if (y > FalseNorthing + NorthingMax + kCasNorthingTolerance) {
    y = FalseNorthing + NorthingMax;
    setErrorMessage(text(Msg::NorthingFixed));
  }
  const double xo = x - FalseEasting, yo = y - FalseNorthing;
  double dlam = 0, phi = 0;
  double lam;
  if (!seriesInverse(xo, yo, dlam, phi)) {
    lam = CentralMeridian;
  } else {
    // The series are only nearly inverse to each other; a few corrections
    // through the forward series make the inverse exact to rounding.
    const double dlam0 = dlam, phi0 = phi;
    for (int i = 0; i < kCasPolishPasses; ++i) {
      double fx = 0, fy = 0, dl = 0, ph = 0;
      offsets(dlam, phi, fx, fy);
      if (!seriesInverse(fx, fy, dl, ph)) break;
      dlam += dlam0 - dl;
      phi += phi0 - ph;
    }
    lam = CentralMeridian + dlam;
    commonPostamble(lam, phi);
  }
  if (std::fabs(lam - CentralMeridian) > kCasDistortion) setErrorMessage(text(Msg::LongitudeFixed));
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}

// ------------------------------------------------------------------ TCE

TGIS_ProjectionTCEA::TGIS_ProjectionTCEA() {
  ScaleFactor = 1.0;
  datumChanged();
}

std::string TGIS_ProjectionTCEA::getCode() const { return "TCE"; }
std::string TGIS_ProjectionTCEA::getDescription() const { return "Transverse Cylindrical Equal Area"; }
TGIS_ProjectionParameterSet TGIS_ProjectionTCEA::getParametersSet() const {
  return gppBit(gppCentralMeridian) | gppBit(gppOriginLatitude) | gppBit(gppFalseEasting) |
         gppBit(gppFalseNorthing) | gppBit(gppScaleFactor);
}

double TGIS_ProjectionTCEA::tceaQ(double _s, double _es) const {
  if (e_ < 1e-10) return 2 * _s;
  return (1 - e2_) * (_s / (1 - _es * _es) - (1 / (2 * e_)) * (-2 * std::atanh(_es)));
}

void TGIS_ProjectionTCEA::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  qp_ = tceaQ(1, e_);
  const double e4 = e2_ * e2_, e6 = e4 * e2_;
  D2_ = e2_ / 3 + 31 * e4 / 180 + 517 * e6 / 5040;
  D4_ = 23 * e4 / 360 + 251 * e6 / 3780;
  D6_ = 761 * e6 / 45360;
  ms_.init(a_, e2_);
  M0_ = ms_.distance(OriginLatitude);
}

void TGIS_ProjectionTCEA::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  const double ol = fixOriginLatitude(p.OriginLatitude, kHalfPi);
  double cm = fixCentralMeridian(p.CentralMeridian, kPi);
  if (cm > kPi) cm -= kTwoPi;
  // A scale factor of zero or below (or not a number) has no meaning here.
  double k0 = p.ScaleFactor;
  if (!(k0 > 0) || !std::isfinite(k0)) {
    k0 = 1.0;
    setErrorMessage(text(Msg::ScaleFactorFixed));
  }
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  ScaleFactor = k0;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionTCEA::forward(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double phi = fixLatitude(_ptg.Y, kHalfPi);
  const double lam = fixLongitude(_ptg.X);
  const double dlam = wrapOnce(lam - CentralMeridian);
  const double k0 = ScaleFactor;
  double r;
  if (phi == kHalfPi) {
    r = 1;
  } else {
    const double s = std::sin(phi);
    r = clampTo(tceaQ(s, e_ * s) / qp_, -1.0, 1.0);
  }
  const double beta = std::asin(r);
  const double betac = std::atan(std::tan(beta) / std::cos(dlam));
  const double phic = gisAuthalicLatitude(std::sin(betac) * qp_, e_, e2_, betac, D2_, D4_, D6_);
  const double sc = std::sin(phic);
  TGIS_Coordinate res;
  res.X = FalseEasting + a_ * std::cos(beta) * std::cos(phic) * std::sin(dlam) /
                             (k0 * std::cos(betac) * std::sqrt(1 - e2_ * sc * sc));
  res.Y = FalseNorthing + k0 * (ms_.distance(phic) - M0_);
  res.Z = _ptg.Z;
  return res;
}

TGIS_Coordinate TGIS_ProjectionTCEA::inverse(TGIS_Coordinate _ptg) {
  resetWarnings();
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed);
  const double y = fixRange(_ptg.Y, FalseNorthing + NorthingMin, FalseNorthing + NorthingMax, Msg::NorthingFixed);
  const double k0 = ScaleFactor;
  const double mc = M0_ + (y - FalseNorthing) / k0;
  const double mu = mc / (a_ * ms_.c0);
  const double phic = ms_.footpoint(mu);
  const double sc = std::sin(phic);
  const double betac = std::asin(clampTo(tceaQ(sc, e_ * sc) / qp_, -1.0, 1.0));
  const double betap = -std::asin(clampTo(
      (x - FalseEasting) * k0 * std::cos(betac) * std::sqrt(1 - e2_ * sc * sc) / (a_ * std::cos(phic)), -1.0, 1.0));
  const double beta = std::asin(std::cos(betap) * std::sin(betac));
  double phi = gisAuthalicLatitude(std::sin(beta) * qp_, e_, e2_, beta, D2_, D4_, D6_);
  double lam = CentralMeridian - std::atan(std::tan(betap) / std::cos(betac));
  commonPostamble(lam, phi);
  TGIS_Coordinate r;
  r.X = lam;
  r.Y = phi;
  r.Z = _ptg.Z;
  return r;
}
