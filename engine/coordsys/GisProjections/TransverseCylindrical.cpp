// Transverse cylinders on the ellipsoid: "CAS" Cassini-Soldner and "TCE"
// transverse cylindrical equal-area.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

constexpr double kCasFullEasting = 20037508.4, kCasShortEasting = 19926188.9;
constexpr double kCasRangeLatitude = 0.5410520681182421;  // 31 degrees
constexpr double kCasNorthingTolerance = 0.1;
constexpr double kCasDistortion = 0.06981317007977318;    // 4 degrees
constexpr double kPoleTolerance = 1e-5;
constexpr int kCasPolishPasses = 3;
constexpr double kTceaNearPole = 1e-6;        // co-latitude below which the pole's own ratio is used
constexpr double kTceaPolarSine = 0.70710678;  // beyond 45 degrees work in co-latitudes
constexpr double kTceaPolarLatitude = 0.7853981633974483;
constexpr int kTceaPolarSteps = 3;
constexpr double kTceaMargin = 0.01;    // metres beyond the map's edge

}  // namespace

// ------------------------------------------------------------------ CAS

TGIS_ProjectionCassini::TGIS_ProjectionCassini() { datumChanged(); }

std::string TGIS_ProjectionCassini::getCode() const { return "CAS"; }
std::string TGIS_ProjectionCassini::getDescription() const { return "Cassini"; }
TGIS_ProjectionParameterSet TGIS_ProjectionCassini::getParametersSet() const { return kParamsOrigin; }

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
  const double k = axisRatio(a_);  // WGS 84's limits on this ellipsoid
  eastingLimits(CentralMeridian, k * kCasFullEasting, k * kCasShortEasting, EastingMax, EastingMin);
  NorthingMax = northingOffset(kPi, kCasRangeLatitude);
  NorthingMin = northingOffset(kPi, -kCasRangeLatitude);
}

void TGIS_ProjectionCassini::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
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

TGIS_Coordinate TGIS_ProjectionCassini::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double x = 0, y = 0;
  offsets(dlam, phi, x, y);
  return coordinate(FalseEasting + x, FalseNorthing + y, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionCassini::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  const double x = fixRange(_ptg.X, FalseEasting + EastingMin, FalseEasting + EastingMax, Msg::EastingFixed, _w);
  double y = _ptg.Y;
  if (y < FalseNorthing + NorthingMin - kCasNorthingTolerance) {
    y = FalseNorthing + NorthingMin;
    _w.add(Msg::NorthingFixed);
  } else if (y > FalseNorthing + NorthingMax + kCasNorthingTolerance) {
    y = FalseNorthing + NorthingMax;
    _w.add(Msg::NorthingFixed);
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
    clampGeodetic(lam, phi);
  }
  if (std::fabs(lam - CentralMeridian) > kCasDistortion) _w.add(Msg::LongitudeFixed);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ TCE

TGIS_ProjectionTCEA::TGIS_ProjectionTCEA() {
  ScaleFactor = 1.0;
  datumChanged();
}

std::string TGIS_ProjectionTCEA::getCode() const { return "TCE"; }
std::string TGIS_ProjectionTCEA::getDescription() const { return "Transverse Cylindrical Equal Area"; }
TGIS_ProjectionParameterSet TGIS_ProjectionTCEA::getParametersSet() const { return kParamsOriginScale; }

void TGIS_ProjectionTCEA::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  qp_ = authalicQ(1, e_, e_, e2_);
  authalicSeries(e2_, D2_, D4_, D6_);
  ms_.init(a_, e2_);
  M0_ = ms_.distance(OriginLatitude);
  poleRatio_ = 1;
  poleRatio_ = colatitudeRatio(kTceaNearPole);
  // The map's own extent at its scale: eastings reach farthest on the equator
  // 90 degrees from the central meridian, northings run over the whole
  // transverse meridian (twice the quadrant each way) from the origin.
  const double k0 = ScaleFactor;
  EastingMax = a_ * std::fmax(1.0, poleRatio_) / k0 + kTceaMargin;
  EastingMin = -EastingMax;
  const double quadrant = ms_.distance(kHalfPi);
  NorthingMax = k0 * (2 * quadrant - M0_) + kTceaMargin;
  NorthingMin = k0 * (-2 * quadrant - M0_) - kTceaMargin;
}

void TGIS_ProjectionTCEA::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  // A scale factor of zero or below (or not a number) has no meaning here.
  double k0 = p.ScaleFactor;
  if (!(k0 > 0) || !std::isfinite(k0)) {
    k0 = 1.0;
    setErrorMessage(text(Msg::ScaleFactorFixed));
  }
  ScaleFactor = k0;
  datumChanged();
}

// Near the poles of the transverse graticule the latitudes are taken by
// their distances from the pole (co-latitudes), so that the cosines the
// formulas divide by keep their precision.

// qp - q of a latitude whose sine is 1 - u, without cancellation.
double TGIS_ProjectionTCEA::polarGap(double _u) const {
  if (e_ < 1e-10) return 2 * _u;
  const double s = 1 - _u;
  const double rational = _u * (1 + e2_ * s) / ((1 - e2_) * (1 - e2_ * s * s));
  const double logRatio = std::log1p(-2 * e_ * _u / ((1 + e_) * (1 - e_ * s)));
  return (1 - e2_) * (rational - logRatio / (2 * e_));
}

// Co-latitude of the geodetic latitude whose authalic co-latitude is _db:
// the series, then Newton steps on qp - q.
double TGIS_ProjectionTCEA::geodeticColatitude(double _db) const {
  if (_db <= 0) return 0;
  double d = _db - D2_ * std::sin(2 * _db) + D4_ * std::sin(4 * _db) - D6_ * std::sin(6 * _db);
  if (e_ < 1e-10) return d;
  const double half = std::sin(_db / 2);
  const double target = 2 * qp_ * half * half;
  for (int i = 0; i < kTceaPolarSteps; ++i) {
    const double h = std::sin(d / 2);
    const double c = std::cos(d);
    const double w = 1 - e2_ * c * c;
    const double slope = 2 * (1 - e2_) * std::sin(d) / (w * w);
    if (!(slope > 0)) break;
    d += (target - polarGap(2 * h * h)) / slope;
  }
  return d;
}

// Authalic co-latitude of a geodetic co-latitude.
double TGIS_ProjectionTCEA::authalicColatitude(double _dp) const {
  const double h = std::sin(_dp / 2);
  return 2 * std::asin(std::sqrt(clampTo(polarGap(2 * h * h) / (2 * qp_), 0.0, 1.0)));
}

// cos(phi) / cos(beta) for an authalic co-latitude; its limit at the pole.
double TGIS_ProjectionTCEA::colatitudeRatio(double _db) const {
  if (_db < kTceaNearPole / 2) return poleRatio_;
  return std::sin(geodeticColatitude(_db)) / std::sin(_db);
}

// Geodetic latitude of an authalic latitude on the transverse graticule,
// whose latitudes run on past the poles (to +-pi): beyond a pole the
// latitude is that of the mirror point, taken back across the pole.
double TGIS_ProjectionTCEA::graticuleLatitude(double _beta) const {
  const double side = _beta > 0 ? kPi : -kPi;
  const bool beyond = std::fabs(_beta) > kHalfPi;
  const double b = beyond ? side - _beta : _beta;
  const double phi = gisAuthalicLatitude(std::sin(b) * qp_, e_, e2_, b, D2_, D4_, D6_);
  return beyond ? side - phi : phi;
}

TGIS_Coordinate TGIS_ProjectionTCEA::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  const double k0 = ScaleFactor;
  double r;
  if (phi == kHalfPi) {
    r = 1;
  } else {
    const double s = std::sin(phi);
    r = clampTo(authalicQ(s, e_ * s, e_, e2_) / qp_, -1.0, 1.0);
  }
  const double sb = r, cb = std::sqrt(1 - r * r);
  // Latitude on the transverse graticule, tan(bc) = tan(b) / cos(dlam), on
  // the side of the transverse poles where the point lies (points more than
  // 90 degrees from the central meridian lie beyond them).
  const double cdl = std::cos(dlam);
  const double h = std::hypot(cdl * cb, sb);
  const double sbc = h > 0 ? sb / h : 0.0, cbc = h > 0 ? cdl * cb / h : 1.0;
  double phic, ratio;
  if (std::fabs(sbc) <= kTceaPolarSine) {
    phic = graticuleLatitude(std::atan2(sbc, cbc));
    ratio = std::cos(phic) / cbc;
  } else {
    const double db = std::atan2(std::fabs(cbc), std::fabs(sbc));
    const double dp = geodeticColatitude(db);
    ratio = db < kTceaNearPole / 2 ? poleRatio_ : std::sin(dp) / std::sin(db);
    phic = (sbc > 0 ? 1 : -1) * (cbc >= 0 ? kHalfPi - dp : kHalfPi + dp);
  }
  const double sc = std::sin(phic);
  return coordinate(FalseEasting + a_ * cb * std::sin(dlam) * ratio / (k0 * std::sqrt(1 - e2_ * sc * sc)),
                    FalseNorthing + k0 * (ms_.distance(phic) - M0_), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionTCEA::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  fixProjected(_ptg, EastingMin, EastingMax, NorthingMin, NorthingMax, x, y, _w);
  const double k0 = ScaleFactor;
  const double mc = M0_ + (y - FalseNorthing) / k0;
  const double mu = mc / (a_ * ms_.c0);
  const double phic = ms_.footpoint(mu);
  const double sc = std::sin(phic);
  double sbc, cbc, ratio;
  if (std::fabs(phic) <= kTceaPolarLatitude) {
    const double betac = std::asin(clampTo(authalicQ(sc, e_ * sc, e_, e2_) / qp_, -1.0, 1.0));
    sbc = std::sin(betac);
    cbc = std::cos(betac);
    ratio = std::cos(phic) / cbc;
  } else {
    // Near or beyond a transverse pole.
    const bool beyond = std::fabs(phic) > kHalfPi;
    const double dp = std::fabs(std::fabs(phic) - kHalfPi);
    const double db = authalicColatitude(dp);
    sbc = (phic > 0 ? 1 : -1) * std::cos(db);
    cbc = (beyond ? -1 : 1) * std::sin(db);
    ratio = db < kTceaNearPole / 2 ? poleRatio_ : std::sin(dp) / std::sin(db);
  }
  const double betap =
      -std::asin(clampTo((x - FalseEasting) * k0 * std::sqrt(1 - e2_ * sc * sc) / (a_ * ratio), -1.0, 1.0));
  const double beta = std::asin(std::cos(betap) * sbc);
  double phi = gisAuthalicLatitude(std::sin(beta) * qp_, e_, e2_, beta, D2_, D4_, D6_);
  double lam = CentralMeridian + std::atan2(-std::tan(betap), cbc);
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}
