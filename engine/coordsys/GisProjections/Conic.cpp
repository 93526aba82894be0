// "ALB" Albers equal-area conic and "LAM" Lambert conformal conic, both on
// the ellipsoid with two standard parallels.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

constexpr double kDefaultOrigin = kPi / 4;                 // 45 degrees
constexpr double kDefaultParallel1 = 0.6981317007977318;   // 40 degrees
constexpr double kDefaultParallel2 = 0.8726646259971648;   // 50 degrees
constexpr double kConicRange = 40000000.0;
constexpr double kLambertMaxParallel = 1.5533430342749532;  // 89 degrees
constexpr double kOneParallel = 1e-10;                      // parallels this close make a one-parallel cone
constexpr double kLatitudeTolerance = 4.85e-10;
constexpr int kAlbersSteps = 15;
constexpr int kLambertSteps = 30;

// Origin and parallels of a new cone.
void setConicDefaults(TGIS_ProjectionAbstract& p) {
  p.OriginLatitude = kDefaultOrigin;
  p.StandardParallel_1 = kDefaultParallel1;
  p.StandardParallel_2 = kDefaultParallel2;
  p.EastingRange = p.NorthingRange = kConicRange;
}

// The point at radius rho and angle theta on the cone, the origin at rho0.
TGIS_Coordinate conePoint(const TGIS_ProjectionAbstract& p, double rho, double theta, double rho0, double z) {
  // The origin latitude sits at radius rho0 on the central meridian (theta 0), so rho = rho0 and
  // theta = 0 give exactly (FalseEasting, FalseNorthing); y falls as rho grows because the apex
  // lies north of the map for a positive cone constant.
  return coordinate(rho * std::sin(theta) + p.FalseEasting, rho0 - rho * std::cos(theta) + p.FalseNorthing, z);
}

// Radius (signed as the cone constant n) and angle on the cone of an offset
// x from the false easting and y from the apex.
void conePolar(double x, double y, double n, double& rho, double& theta) {
  // For a negative cone constant the radius and the offsets are negated together: the cone opens
  // the other way, atan2 still measures theta from the central meridian, and rho * n stays
  // positive for the inverse.
  rho = std::sqrt(x * x + y * y);
  if (n < 0) {
    rho = -rho;
    x = -x;
    y = -y;
  }
  // At the apex theta is set to 0 rather than taken from atan2 of two zeros.
  theta = rho != 0 ? std::atan2(x, y) : 0.0;
}

}  // namespace

// ------------------------------------------------------------------ ALB

TGIS_ProjectionAlbers::TGIS_ProjectionAlbers() {
  // datumChanged derives n, C and rho0 from these defaults, so a new object can project before any
  // set-up.
  setConicDefaults(*this);
  datumChanged();
}

std::string TGIS_ProjectionAlbers::getCode() const { return "ALB"; }
std::string TGIS_ProjectionAlbers::getDescription() const { return "Albers Equal Area Conic"; }
TGIS_ProjectionParameterSet TGIS_ProjectionAlbers::getParametersSet() const { return kParamsConic; }

// The authalic q with e sin(phi) and 1 - e2 sin^2(phi) supplied by the caller; it reads
// oneMinusE2_ and twoE_, so datumChanged must set them first. On a sphere (e below 1e-10) q is 2
// sin(phi).
double TGIS_ProjectionAlbers::albersQ(double _esinphi, double _oneMinusE2Sin2, double _sinphi) const {
  if (e_ < 1e-10) return 2 * _sinphi;
  return oneMinusE2_ * (_sinphi / _oneMinusE2Sin2 - (-2 * std::atanh(_esinphi)) / twoE_);
}

void TGIS_ProjectionAlbers::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // Set before the q lambda below runs, because albersQ reads both.
  oneMinusE2_ = 1 - e2_;
  twoE_ = 2 * e_;
  auto q = [&](double phi) {
    const double s = std::sin(phi);
    return albersQ(e_ * s, 1 - e2_ * s * s, s);
  };
  auto m2 = [&](double phi) {
    const double s = std::sin(phi);
    const double m = std::cos(phi) / std::sqrt(1 - e2_ * s * s);
    return m * m;
  };
  const double phi0 = OriginLatitude, phi1 = StandardParallel_1, phi2 = StandardParallel_2;
  const double q0 = q(phi0), q1 = q(phi1), m1s = m2(phi1);
  // Parallels within kOneParallel give the one-parallel cone, n = sin(phi1), about 0.707 at 45
  // degrees; otherwise n is the difference of m squared over the difference of q between the two
  // parallels.
  if (std::fabs(phi1 - phi2) <= kOneParallel)
    n_ = std::sin(phi1);
  else
    n_ = (m1s - m2(phi2)) / (q(phi2) - q1);
  C_ = m1s + n_ * q1;
  // C below n q0 would need the square root of a negative number; the origin is then put at the
  // apex (rho0 = 0).
  if (C_ < n_ * q0) {
    rho0_ = 0;
  } else {
    // m squared is even in latitude and q is odd, so parallels at +30 and -30 degrees give n = 0,
    // and no finite rho0 exists.
    if (n_ == 0 || !std::isfinite(n_)) raise(Msg::PrjNotSolvable);
    rho0_ = a_ * std::sqrt(C_ - n_ * q0) / n_;
  }
}

void TGIS_ProjectionAlbers::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  // Each parallel is kept within -pi/2..pi/2 by fixRange, which is given the message for that
  // parallel.
  StandardParallel_1 = fixRange(p.StandardParallel_1, -kHalfPi, kHalfPi, Msg::StandardParallel1Fixed);
  StandardParallel_2 = fixRange(p.StandardParallel_2, -kHalfPi, kHalfPi, Msg::StandardParallel2Fixed);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionAlbers::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  const double s = std::sin(phi);
  const double q = albersQ(e_ * s, 1 - e2_ * s * s, s);
  // The same apex clamp as rho0; the angle on the cone is n times the longitude offset, so n below
  // 1 narrows the fan.
  const double rho = C_ < n_ * q ? 0 : a_ * std::sqrt(C_ - n_ * q) / n_;
  return conePoint(*this, rho, n_ * dlam, rho0_, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionAlbers::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xx, yy, rho, theta;
  fixProjected(_ptg, xx, yy, _w);
  // The y passed in is measured from the apex: rho0 less the northing offset.
  conePolar(xx - FalseEasting, rho0_ - (yy - FalseNorthing), n_, rho, theta);
  // rho = a sqrt(C - n q) / n solved for q.
  const double q = (C_ - (rho * n_ / a_) * (rho * n_ / a_)) / n_;
  double phi;
  // q at the pole: 2 on a sphere, else 1 - (1 - e2)/(2e) ln((1 - e)/(1 + e)), written with -2
  // atanh(e).
  const double qPole = e_ < 1e-10 ? 2.0 : 1 - ((1 - e2_) / (2 * e_)) * (-2 * std::atanh(e_));
  // At the pole, or beyond it (a point outside the cone's image, accepted by
  // the easting and northing bands): the pole.
  if (std::fabs(q) >= std::fabs(qPole) - 1e-6) {
    phi = q >= 0 ? kHalfPi : -kHalfPi;
  } else {
    const double h = q / 2;
    // Starting guess: the sphere's answer asin(q/2), held to the poles when q/2 leaves -1..1.
    phi = h > 1 ? kHalfPi : (h < -1 ? -kHalfPi : std::asin(h));
    if (e_ >= 1e-10) {
      bool settled = false;
      // Newton steps from authalicStep; a step within kLatitudeTolerance settles, and kAlbersSteps
      // steps without settling raise PrjNotSolvable.
      for (int i = 0; i < kAlbersSteps; ++i) {
        const double dphi = authalicStep(q, std::sin(phi), std::cos(phi), e_, e2_);
        phi += dphi;
        if (std::fabs(dphi) <= kLatitudeTolerance) {
          settled = true;
          break;
        }
      }
      if (!settled) raise(Msg::PrjNotSolvable);
    }
  }
  // Undoes theta = n * dlam from the forward.
  double lam = theta / n_ + CentralMeridian;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ LAM

TGIS_ProjectionLambert::TGIS_ProjectionLambert() {
  setConicDefaults(*this);
  datumChanged();
}

std::string TGIS_ProjectionLambert::getCode() const { return "LAM"; }
std::string TGIS_ProjectionLambert::getDescription() const { return "Lambert Conformal Conic"; }
TGIS_ProjectionParameterSet TGIS_ProjectionLambert::getParametersSet() const { return kParamsConic; }

void TGIS_ProjectionLambert::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  auto m = [&](double phi) {
    const double s = std::sin(phi);
    return std::cos(phi) / std::sqrt(1 - e2_ * s * s);
  };
  // t of a latitude on the ellipsoid, from Common's conformalT.
  auto t = [&](double phi) { return conformalT(phi, e_ * std::sin(phi), e_); };
  const double phi0 = OriginLatitude, phi1 = StandardParallel_1, phi2 = StandardParallel_2;
  const double t0 = t(phi0), m1 = m(phi1), t1 = t(phi1);
  if (std::fabs(phi1 - phi2) <= kOneParallel)
    n_ = std::sin(phi1);
  else
    n_ = std::log(m1 / m(phi2)) / std::log(t1 / t(phi2));
  // Parallels symmetric about the equator make a cylinder, which this cone
  // cannot stand for.
  if (!(std::fabs(n_) > 1e-10) || !std::isfinite(n_)) raise(Msg::PrjNotSolvable);
  // aF is chosen so that rho = aF t^n equals a m1 / n at the first parallel, the distance along
  // the cone of that parallel from the apex.
  aF_ = a_ * m1 / (n_ * std::pow(t1, n_));
  rho0_ = aF_ * std::pow(t0, n_);
  if (!std::isfinite(aF_) || !std::isfinite(rho0_)) raise(Msg::PrjNotSolvable);
}

void TGIS_ProjectionLambert::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  StandardParallel_1 =
      fixRange(p.StandardParallel_1, -kLambertMaxParallel, kLambertMaxParallel, Msg::StandardParallel1Fixed);
  StandardParallel_2 =
      fixRange(p.StandardParallel_2, -kLambertMaxParallel, kLambertMaxParallel, Msg::StandardParallel2Fixed);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionLambert::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double rho;
  if (std::fabs(std::fabs(phi) - kHalfPi) <= 1e-10) {
    // At a pole on the apex's side (phi and n of the same sign) rho is 0: the apex itself.
    if (phi * n_ > 0) {
      rho = 0;
    } else {
      // The pole opposite the apex lies at infinity: the nearest latitude
      // the cylinders stop at is used instead.
      _w.add(Msg::LatitudeFixed);
      phi = phi > 0 ? kNearPole : -kNearPole;
      rho = aF_ * std::pow(conformalT(phi, e_ * std::sin(phi), e_), n_);
    }
  } else {
    rho = aF_ * std::pow(conformalT(phi, e_ * std::sin(phi), e_), n_);
  }
  return conePoint(*this, rho, n_ * dlam, rho0_, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionLambert::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xx, yy, rho, theta;
  fixProjected(_ptg, xx, yy, _w);
  conePolar(xx - FalseEasting, rho0_ - (yy - FalseNorthing), n_, rho, theta);
  // The apex: the pole on the cone's side, on the central meridian.
  if (rho == 0) return coordinate(CentralMeridian, n_ > 0 ? kHalfPi : -kHalfPi, _ptg.Z);
  // rho = aF t^n solved for t; conePolar already gave rho the sign of n, so the ratio is positive.
  const double t = std::pow(rho / aF_, 1 / n_);
  // Start from the sphere's latitude, then iterate phi = pi/2 - 2 atan(t * conformalFactor(e sin
  // phi)) until the change is within kLatitudeTolerance or kLambertSteps run out.
  double phi = kHalfPi - 2 * std::atan(t);
  bool settled = false;
  for (int i = 0; i < kLambertSteps; ++i) {
    const double es = e_ * std::sin(phi);
    const double next = kHalfPi - 2 * std::atan(t * conformalFactor(es, e_));
    const double step = std::fabs(next - phi);
    phi = next;
    if (step <= kLatitudeTolerance) {
      settled = true;
      break;
    }
  }
  if (!settled) raise(Msg::PrjNotSolvable);
  double lam = theta / n_ + CentralMeridian;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}
