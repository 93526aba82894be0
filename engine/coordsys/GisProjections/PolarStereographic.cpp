// "POL": the polar aspect of the ellipsoidal stereographic projection, on the
// north pole for an origin latitude >= 0 and on the south pole otherwise.
// The origin latitude is the latitude of true scale.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

// Within this many radians a latitude counts as a pole, both for the point and for the standard
// parallel.
constexpr double kPoleTolerance = 1e-10;
constexpr double kLatitudeTolerance = 1e-10;
// At most 30 fixed-point steps in the inverse latitude before it raises.
constexpr int kLatitudeSteps = 30;
// Metres added to the equator's radius when the ranges are set.
constexpr double kRangeMargin = 0.01;

}  // namespace

TGIS_ProjectionPolarStereographic::TGIS_ProjectionPolarStereographic() {
  // Defaults are the north pole as standard parallel and 0 as the central meridian; datumChanged
  // needs phic_ already set.
  OriginLatitude = kHalfPi;
  lamc_ = 0;
  phic_ = kHalfPi;
  datumChanged();
}

std::string TGIS_ProjectionPolarStereographic::getCode() const { return "POL"; }
std::string TGIS_ProjectionPolarStereographic::getDescription() const { return "Polar Stereographic"; }
TGIS_ProjectionParameterSet TGIS_ProjectionPolarStereographic::getParametersSet() const { return kParamsOrigin; }

void TGIS_ProjectionPolarStereographic::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // With true scale at the pole, rho depends on e4_ = sqrt((1+e)^(1+e)(1-e)^(1-e)). Otherwise it
  // depends on mc_ and tc_ of the standard parallel.
  if (std::fabs(std::fabs(phic_) - kHalfPi) <= kPoleTolerance) {
    e4_ = std::sqrt(std::pow(1 + e_, 1 + e_) * std::pow(1 - e_, 1 - e_));
  } else {
    const double s = std::sin(phic_);
    mc_ = std::cos(phic_) / std::sqrt(1 - (e_ * s) * (e_ * s));
    amc_ = a_ * mc_;
    tc_ = conformalT(phic_, e_ * s, e_);
  }
  // The radius of the equator: the distance from the false origin, which the
  // forward adds to its result.
  double x = 0, y = 0;
  // Must come after the branch above, since forwardCore reads e4_ or amc_ and tc_.
  forwardCore(CentralMeridian, 0.0, x, y);
  NorthingRange = std::fabs(y - FalseNorthing) + kRangeMargin;
  EastingRange = NorthingRange;
}

void TGIS_ProjectionPolarStereographic::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  // The south is handled as a mirrored north: latitude and central meridian are negated, and
  // forwardCore and inverse undo the mirror.
  if (OriginLatitude < 0) {
    south_ = 1.0;
    lamc_ = -CentralMeridian;
    phic_ = -OriginLatitude;
  } else {
    south_ = 0.0;
    lamc_ = CentralMeridian;
    phic_ = OriginLatitude;
  }
  datumChanged();
}

// Steps 3 to 6 of the forward conversion, on corrected input.
void TGIS_ProjectionPolarStereographic::forwardCore(double _lam, double _phi, double& _x, double& _y) const {
  // Either pole maps to the false origin.
  if (std::fabs(std::fabs(_phi) - kHalfPi) < kPoleTolerance) {
    _x = FalseEasting;
    _y = FalseNorthing;
    return;
  }
  double lam = _lam, phi = _phi;
  if (south_ != 0) {
    lam = -lam;
    phi = -phi;
  }
  const double dlam = wrapOnce(lam - lamc_);
  const double t = conformalT(phi, e_ * std::sin(phi), e_);
  const double rho =
      std::fabs(std::fabs(phic_) - kHalfPi) <= kPoleTolerance ? 2 * a_ * t / e4_ : amc_ * t / tc_;
  // In the south both offsets flip sign, which undoes the mirrored input.
  if (south_ != 0) {
    _x = FalseEasting - rho * std::sin(dlam);
    _y = FalseNorthing + rho * std::cos(dlam);
  } else {
    _x = FalseEasting + rho * std::sin(dlam);
    _y = FalseNorthing - rho * std::cos(dlam);
  }
}

TGIS_Coordinate TGIS_ProjectionPolarStereographic::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi = fixLatitude(_ptg.Y, kHalfPi, _w);
  const double lam = fixLongitude(_ptg.X, _w);
  // A latitude in the hemisphere away from the pole is moved onto the equator with a warning.
  if ((south_ != 0 && phi > 0) || (south_ == 0 && phi < 0)) {
    phi = 0;
    _w.add(Msg::LatitudeFixed);
  }
  TGIS_Coordinate r;
  forwardCore(lam, phi, r.X, r.Y);
  r.Z = _ptg.Z;
  return r;
}

TGIS_Coordinate TGIS_ProjectionPolarStereographic::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xx, yy;
  fixProjected(_ptg, xx, yy, _w);
  double x = xx - FalseEasting, y = yy - FalseNorthing;
  double phi, lam;
  // The false origin is the pole. For the south, the negation below turns lamc_ back into the
  // central meridian.
  if (x == 0 && y == 0) {
    phi = kHalfPi;
    lam = lamc_;
  } else {
    if (south_ != 0) {
      x = -x;
      y = -y;
    }
    const double rho = std::sqrt(x * x + y * y);
    const double ts = std::fabs(std::fabs(phic_) - kHalfPi) <= kPoleTolerance ? rho * e4_ / (2 * a_)
                                                                                : rho * tc_ / amc_;
    // The first estimate is the spherical latitude. Each step then refines it with the conformal
    // factor until successive values differ by at most kLatitudeTolerance.
    phi = kHalfPi - 2 * std::atan(ts);
    double previous = 0;
    bool settled = false;
    for (int i = 0; i < kLatitudeSteps; ++i) {
      if (std::fabs(phi - previous) <= kLatitudeTolerance) {
        settled = true;
        break;
      }
      previous = phi;
      phi = kHalfPi - 2 * std::atan(ts * conformalFactor(e_ * std::sin(phi), e_));
    }
    if (!settled) raise(Msg::PrjNotSolvable);
    // The longitude comes from the bearing about the pole, with the central meridian pointing
    // toward -y.
    lam = wrapOnce(std::atan2(x, -y) + lamc_);
    clampGeodetic(lam, phi);
  }
  if (south_ != 0) {
    phi = -phi;
    lam = -lam;
  }
  return coordinate(lam, phi, _ptg.Z);
}
