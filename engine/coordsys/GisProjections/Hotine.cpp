// "HOT" Hotine oblique Mercator defined by a centre point and the azimuth of
// the central line there, and "HT2" defined by two points on the line.

#include <cmath>
#include <cstdint>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

constexpr double kEps = 1e-10;
constexpr int kPhi2Steps = 16;  // latitude iteration of the inverse
constexpr double kPhi2Tolerance = 1e-10;

double fTsfnz(double sinphi, double phi, double e) {
  const double con = e * sinphi;
  // (pi/2 - phi)/2 equals pi/4 - phi/2, so this is the same t as conformalT, with the sine passed
  // in because callers already hold it.
  return std::tan((kHalfPi - phi) / 2) / conformalFactor(con, e);
}

// Rounding just past 1 gives plus or minus pi/2 rather than NaN.
double fAsinz(double x) { return std::asin(clampTo(x, -1.0, 1.0)); }

double fAdjustLon(double x) {
  if (std::fabs(x) <= kPi) return x;
  // A value within one turn beyond pi is brought back by one turn: 4 becomes 4 - 2pi, about
  // -2.283.
  if (std::fabs(x) < kTwoPi) return x - (x < 0 ? -kTwoPi : kTwoPi);
  const double turns = std::trunc(x / kTwoPi);
  return x - turns * kTwoPi;
}

// Latitude of a ts value; false when the iteration does not settle.
bool fPhi2z(double ts, double e, double& phi) {
  phi = kHalfPi * std::atan(ts);
  // Fixed-point steps phi = pi/2 - 2 atan(ts * conformalFactor(e sin phi)); a change within
  // kPhi2Tolerance ends them, else kPhi2Steps steps return false.
  for (int i = 0; i < kPhi2Steps; ++i) {
    const double con = e * std::sin(phi);
    const double dphi = kHalfPi - 2 * std::atan(ts * conformalFactor(con, e)) - phi;
    phi += dphi;
    if (std::fabs(dphi) <= kPhi2Tolerance) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------------ HOT

TGIS_ProjectionHotine::TGIS_ProjectionHotine() {
  OriginLatitude = kPi / 4;
  datumChanged();
}

std::string TGIS_ProjectionHotine::getCode() const { return "HOT"; }
std::string TGIS_ProjectionHotine::getDescription() const { return "Hotine Olique Mercator Azimuth Center"; }
TGIS_ProjectionParameterSet TGIS_ProjectionHotine::getParametersSet() const {
  return kParamsOriginScale | gppBit(gppAzimuth);
}

// B, A, D, E and F from the origin latitude and ScaleFactor, shared by both forms; HT2 calls it
// again before building the line from its points.
void TGIS_ProjectionHotine::baseConstants() {
  const double phi0 = OriginLatitude;
  const double k0 = ScaleFactor;
  sinPhi0_ = std::sin(phi0);
  cosPhi0_ = std::cos(phi0);
  const double c4 = cosPhi0_ * cosPhi0_ * cosPhi0_ * cosPhi0_;
  B_ = std::sqrt(1 + e2_ * c4 / (1 - e2_));
  A_ = a_ * B_ * k0 * std::sqrt(1 - e2_) / (1 - e2_ * sinPhi0_ * sinPhi0_);
  // On the equator D, E and F are taken as 1.
  if (std::fabs(phi0) < kEps) {
    D_ = E_ = F_ = 1;
  } else {
    const double t0 = fTsfnz(sinPhi0_, phi0, e_);
    D_ = B_ * std::sqrt(1 - e2_) / (cosPhi0_ * std::sqrt(1 - e2_ * sinPhi0_ * sinPhi0_));
    const double d2 = D_ * D_ - 1;
    // F = D plus or minus sqrt(D^2 - 1), by the hemisphere of the origin; when D is not above 1, F
    // is D.
    if (d2 > 0)
      F_ = phi0 >= 0 ? D_ + std::sqrt(d2) : D_ - std::sqrt(d2);
    else
      F_ = D_;
    E_ = F_ * std::pow(t0, B_);
  }
}

void TGIS_ProjectionHotine::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  const double phi0 = OriginLatitude;
  baseConstants();
  const double g = (F_ - 1 / F_) / 2;
  // sin(gamma0) = sin(Azimuth) / D gives the line's angle on the rectified grid; lam0 is the
  // longitude forward and inverse measure from.
  const double gamma0 = fAsinz(std::sin(Azimuth) / D_);
  lam0_ = CentralMeridian - fAsinz(g * std::tan(gamma0)) / B_;
  // Checked after the constants, so an origin on the equator or at a pole raises before
  // lineConstants runs.
  if (std::fabs(phi0) <= kEps || std::fabs(std::fabs(phi0) - kHalfPi) <= kEps) raise(Msg::OriginLatitudeInvalid);
  lineConstants(gamma0);
}

// Step 3 of the set-up, once the azimuth is known: the central line's
// constants. The offset along the line takes the sign of the origin latitude.
void TGIS_ProjectionHotine::lineConstants(double _gamma0) {
  sinG0_ = std::sin(_gamma0);
  cosG0_ = std::cos(_gamma0);
  sinAz_ = std::sin(Azimuth);
  cosAz_ = std::cos(Azimuth);
  // Distance along the central line from its origin to the centre point; D^2 - 1 is kept
  // non-negative for the square root.
  u_ = (A_ / B_) * std::atan(std::sqrt(std::fmax(D_ * D_ - 1, 0.0)) / cosAz_);
  if (OriginLatitude < 0) u_ = -u_;
}

// Origin, false origin and scale of a set-up, both forms.
void TGIS_ProjectionHotine::takeOrigin(const TGIS_ProjectionParams& p) {
  const double ol = fixOriginLatitude(p.OriginLatitude, kHalfPi);
  const double cm = fixCentralMeridian(p.CentralMeridian, kPi);
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  // ScaleFactor is taken as given; baseConstants multiplies A by it.
  ScaleFactor = p.ScaleFactor;
}

void TGIS_ProjectionHotine::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  takeOrigin(p);
  Azimuth = p.Azimuth;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionHotine::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  const double lam = _ptg.X, phi = _ptg.Y;
  const double dlam = fAdjustLon(lam - lam0_);
  const double v = std::sin(B_ * dlam);
  double u, us;
  // At a pole u is plus or minus sin(gamma0) and us is A phi / B.
  if (std::fabs(std::fabs(phi) - kHalfPi) <= kEps) {
    u = phi >= 0 ? sinG0_ : -sinG0_;
    us = A_ * phi / B_;
  } else {
    const double q = E_ / std::pow(fTsfnz(std::sin(phi), phi, e_), B_);
    const double s = (q - 1 / q) / 2;
    const double t = (q + 1 / q) / 2;
    u = (s * sinG0_ - v * cosG0_) / t;
    const double c = std::cos(B_ * dlam);
    // With cos(B dlam) near zero the atan below would divide by almost nothing, so us takes the
    // form A B dlam.
    if (std::fabs(c) < 1e-7) {
      us = A_ * B_ * dlam;
    } else {
      us = A_ * std::atan((s * cosG0_ + v * sinG0_) / c) / B_;
      // atan returns only a half turn, so past a quarter turn pi A / B is added.
      if (c < 0) us += kPi * A_ / B_;
    }
  }
  // |u| of 1 would make log((1 - u)/(1 + u)) infinite.
  if (!(std::fabs(std::fabs(u) - 1) > kEps)) raise(Msg::PrjNotSolvable);
  const double vs = A_ * std::log((1 - u) / (1 + u)) / (2 * B_);
  us -= u_;
  // The (vs, us) grid is rotated by the azimuth into eastings and northings; inverse rotates back
  // with the same sines and cosines.
  return coordinate(FalseEasting + vs * cosAz_ + us * sinAz_, FalseNorthing + us * cosAz_ - vs * sinAz_, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionHotine::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  const double x = _ptg.X - FalseEasting, y = _ptg.Y - FalseNorthing;
  const double vs = x * cosAz_ - y * sinAz_;
  const double us = y * cosAz_ + x * sinAz_ + u_;
  const double q = std::exp(-B_ * vs / A_);
  const double s = (q - 1 / q) / 2;
  const double t = (q + 1 / q) / 2;
  const double v = std::sin(B_ * us / A_);
  const double u = (v * cosG0_ + s * sinG0_) / t;
  if (!(std::isfinite(u))) raise(Msg::PrjNotSolvable);
  // u of plus or minus 1 is a pole, returned on lam0.
  if (std::fabs(std::fabs(u) - 1) <= kEps) return coordinate(lam0_, u >= 0 ? kHalfPi : -kHalfPi, _ptg.Z);
  // ts from u through q; fPhi2z then finds the latitude and raises when it does not settle.
  const double ts = std::pow(E_ / std::sqrt((1 + u) / (1 - u)), 1 / B_);
  double phi = 0;
  if (!fPhi2z(ts, e_, phi)) raise(Msg::PrjNotSolvable);
  return coordinate(fAdjustLon(lam0_ - std::atan2(s * cosG0_ - v * sinG0_, std::cos(B_ * us / A_)) / B_), phi,
                    _ptg.Z);
}

// ------------------------------------------------------------------ HT2

TGIS_ProjectionHotine2::TGIS_ProjectionHotine2() {
  OriginLatitude = kPi / 4;
  // Two distinct points, so datumChanged can build a line before any set-up.
  LongitudeOfPoint_1 = -1;
  LatitudeOfPoint_1 = -1;
  LongitudeOfPoint_2 = 1;
  LatitudeOfPoint_2 = 1;
  datumChanged();
}

std::string TGIS_ProjectionHotine2::getCode() const { return "HT2"; }
std::string TGIS_ProjectionHotine2::getDescription() const { return "Hotine Olique Mercator Two Point"; }
TGIS_ProjectionParameterSet TGIS_ProjectionHotine2::getParametersSet() const {
  return kParamsOriginScale | gppBit(gppPoint_1) | gppBit(gppPoint_2);
}

void TGIS_ProjectionHotine2::datumChanged() {
  // The base datumChanged fills the azimuth form from the current Azimuth; the rest of this method
  // replaces lam0, CentralMeridian, Azimuth and the line constants from the two points.
  TGIS_ProjectionHotine::datumChanged();
  baseConstants();
  const double phi0 = OriginLatitude;
  const double lam1 = LongitudeOfPoint_1, phi1 = LatitudeOfPoint_1;
  double lam2 = LongitudeOfPoint_2;
  const double phi2 = LatitudeOfPoint_2;
  const double t1 = fTsfnz(std::sin(phi1), phi1, e_);
  const double t2 = fTsfnz(std::sin(phi2), phi2, e_);
  const double h = std::pow(t1, B_), l = std::pow(t2, B_);
  const double f2 = E_ / h;
  const double g2 = (f2 - 1 / f2) / 2;
  const double j = (E_ * E_ - l * h) / (E_ * E_ + l * h);
  const double pp = (l - h) / (l + h);
  const double d = lam1 - lam2;
  // Points more than pi apart in longitude get the second moved a turn, and it is stored back:
  // lam1 = 3, lam2 = -3 give d = 6, so lam2 becomes about 3.283.
  if (d < -kPi)
    lam2 -= kTwoPi;
  else if (d > kPi)
    lam2 += kTwoPi;
  LongitudeOfPoint_2 = lam2;
  // lam0 lies between the two longitudes, shifted by the atan term built from j and pp.
  lam0_ = (lam1 + lam2) / 2 - std::atan(j * std::tan(B_ * (lam1 - lam2) / 2) / pp) / B_;
  CentralMeridian = lam0_;
  const double gamma0 = std::atan(std::sin(B_ * fAdjustLon(lam1 - lam0_)) / g2);
  // The azimuth is derived here from gamma0 instead of read from the parameters.
  Azimuth = fAsinz(D_ * std::sin(gamma0));
  // Points of the same latitude define no single line.
  if (std::fabs(phi1 - phi2) <= kEps) raise(Msg::LatitudePoint12Invalid);
  if (std::fabs(phi1) <= kEps || std::fabs(std::fabs(phi1) - kHalfPi) <= kEps ||
      std::fabs(std::fabs(phi0) - kHalfPi) <= kEps)
    raise(Msg::OriginLatitudeInvalid);
  lineConstants(gamma0);
  // Checked last, after lineConstants has set u_.
  if (!(std::isfinite(lam0_) && std::isfinite(Azimuth) && std::isfinite(u_))) raise(Msg::PrjNotSolvable);
}

void TGIS_ProjectionHotine2::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionHotine::doSetUp(p);
  // takeOrigin runs again after the base set-up so the origin fields hold before the points are
  // assigned.
  takeOrigin(p);
  LongitudeOfPoint_1 = p.LongitudeOfPoint_1;
  LatitudeOfPoint_1 = p.LatitudeOfPoint_1;
  LongitudeOfPoint_2 = p.LongitudeOfPoint_2;
  LatitudeOfPoint_2 = p.LatitudeOfPoint_2;
  datumChanged();
}
