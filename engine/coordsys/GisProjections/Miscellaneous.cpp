// "BON" Bonne (pseudoconic, equal-area, ellipsoid), "GRI" Van der Grinten
// (sphere), "ORT" orthographic view of a hemisphere (sphere) and "PLC"
// polyconic (ellipsoid).

#include <algorithm>
#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

// Used as both the easting and the northing range of the Bonne projection; the constructor sets
// both from it.
constexpr double kBonneRange = 25000000.0;
// Smallest absolute origin latitude, in radians, that the Bonne set-up accepts. The test is
// written as !(x > limit), so a NaN origin is rejected as well.
constexpr double kBonneMinParallel = 1e-10;
// It sits just below zero, so a point exactly on the horizon (cosine 0) still projects despite
// rounding.
constexpr double kOrtHorizon = -1e-10;  // cosine of the distance from the centre at the horizon
// Radian tolerance within which Bonne, Van der Grinten and polyconic treat a latitude as a pole.
constexpr double kPoleTolerance = 1e-5;
// Metres by which an inverse input may lie outside the square of half-width P_ before it is pulled
// back onto the edge with a warning.
constexpr double kGrintenMargin = 0.01;
// The two easting extents passed to eastingLimits. datumChanged first multiplies them by
// axisRatio(a_) for the ellipsoid in use.
constexpr double kPlcFullEasting = 20037509.0, kPlcShortEasting = 19926189.0;
constexpr double kPlcRangeMargin = 0.01;  // metres beyond the farthest northing
// A northing within this many metres of -M0_, the equator's northing, inverts straight to latitude
// 0.
constexpr double kPlcEquatorBand = 1.0;                   // metres
// Newton passes allowed in the polyconic inverse before the loop gives up on the tolerance.
constexpr int kPlcPasses = 20;
// The Newton loop stops once its step in latitude (radians) is no larger than this.
constexpr double kPlcTolerance = 1e-12;
constexpr double kPlcAcceptable = 1e-9;  // a last step this small still gives a usable latitude
// Each interval between neighbouring samples whose values differ in sign is then handed to
// bisection.
constexpr int kPlcScan = 360;             // samples of the latitude equation, pole to pole
// 64 halvings shrink a pi/360 interval far below double precision, so the bisection always ends at
// the nearest representable root.
constexpr int kPlcBisections = 64;
constexpr double kPlcPoleGap = 1e-9;      // the equation's tangent is infinite at the poles
constexpr double kPlcBracketMiss = 1e-3;  // metres: a root farther from the point is not its latitude

}  // namespace

// ------------------------------------------------------------------ BON

TGIS_ProjectionBonne::TGIS_ProjectionBonne() {
  // datumChanged reads OriginLatitude to build M1_ and K_, so the default standard parallel of 45
  // degrees must be set before the call.
  OriginLatitude = kPi / 4;
  EastingRange = NorthingRange = kBonneRange;
  // Fills ms_, M1_ and K_. forward and inverse read these, so they must be valid before either is
  // used.
  datumChanged();
}

std::string TGIS_ProjectionBonne::getCode() const { return "BON"; }
std::string TGIS_ProjectionBonne::getDescription() const { return "Bonne"; }
TGIS_ProjectionParameterSet TGIS_ProjectionBonne::getParametersSet() const { return kParamsOrigin; }

// Returns cos(phi) / sqrt(1 - e2 sin^2 phi) from the sine and cosine. Multiplied by a_, this is
// the radius of the parallel at that latitude.
double TGIS_ProjectionBonne::bonnM(double _s, double _c) const { return _c / std::sqrt(1 - e2_ * _s * _s); }

void TGIS_ProjectionBonne::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // The series must be rebuilt before distance() is called below, because it depends on a_ and
  // e2_.
  ms_.init(a_, e2_);
  const double phi1 = OriginLatitude;
  const double m1 = bonnM(std::sin(phi1), std::cos(phi1));
  // M1_ is the meridian distance of the standard parallel. forward and inverse measure every other
  // parallel's cone radius from it.
  M1_ = ms_.distance(phi1);
  // K_ = a m1 / sin(phi1) = N1 cot(phi1), the cone radius of the standard parallel. At 45 degrees
  // the sine and cosine cancel, so K_ = a / sqrt(1 - e2/2). On the equator the result is forced to
  // 0 instead of dividing by zero.
  K_ = std::sin(phi1) == 0 ? 0 : a_ * m1 / std::sin(phi1);
}

void TGIS_ProjectionBonne::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  // On the equator the cone of the standard parallel becomes a cylinder:
  // the formulas have no centre to measure from and the inverse would send
  // points to the other hemisphere.
  if (!(std::fabs(OriginLatitude) > kBonneMinParallel)) raise(Msg::PrjNotSolvable);
  // Recomputes M1_ and K_ for the new origin latitude, after the equator check has let it through.
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionBonne::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // This is the pole when the standard parallel is that same pole, where K_ and rho vanish. The
  // point is sent straight to the false origin.
  if (phi == OriginLatitude && GisFloatEQ(std::fabs(phi), kHalfPi, kPoleTolerance))
    return coordinate(FalseEasting, FalseNorthing, _ptg.Z);
  const double m = bonnM(std::sin(phi), std::cos(phi));
  const double mm = ms_.distance(phi);
  // rho is the radius of this latitude's parallel around the apex. It equals K_ on the standard
  // parallel, where mm is M1_, and it grows toward the equator.
  const double rho = K_ + M1_ - mm;
  // e is the angle the point turns about the apex. The parallel's true arc, a*m*dlam, divided by
  // rho keeps each parallel its true length. At the apex (rho 0) the angle is taken as 0.
  const double e = rho == 0 ? 0 : a_ * m * dlam / rho;
  // The apex lies at (FalseEasting, FalseNorthing + K_), and y is measured back from it along the
  // cone's axis.
  return coordinate(FalseEasting + rho * std::sin(e), FalseNorthing + K_ - rho * std::cos(e), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionBonne::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  fixProjected(_ptg, x, y, _w);
  const double phi1 = OriginLatitude;
  double xo = x - FalseEasting;
  // yy is the point's distance from the apex in the direction of the central meridian.
  double yy = K_ - (y - FalseNorthing);
  double rho = std::sqrt(xo * xo + yy * yy);
  // In the south the forward's rho is negative, so the sign is restored before the meridian
  // distance is recovered.
  if (phi1 < 0) rho = -rho;
  const double mm = K_ + M1_ - rho;
  // Dividing by a*c0 turns the meridian distance into the argument that footpoint() expects.
  // footpoint() then inverts ms_.distance.
  const double mu = mm / (a_ * ms_.c0);
  double phi = ms_.footpoint(mu);
  double lam;
  // At a pole every longitude meets, so the central meridian is returned.
  if (GisFloatEQ(std::fabs(phi), kHalfPi, kPoleTolerance)) {
    lam = CentralMeridian;
  } else {
    const double m = bonnM(std::sin(phi), std::cos(phi));
    // With rho negative in the south, xo and yy both carry the flipped sign. Negating them makes
    // atan2 return the same angle e the forward used.
    if (phi1 < 0) {
      xo = -xo;
      yy = -yy;
    }
    // Inverts e = a*m*dlam/rho: dlam = rho*e/(a*m).
    lam = CentralMeridian + rho * std::atan2(xo, yy) / (a_ * m);
  }
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ GRI

TGIS_ProjectionGrinten::TGIS_ProjectionGrinten() { datumChanged(); }

std::string TGIS_ProjectionGrinten::getCode() const { return "GRI"; }
std::string TGIS_ProjectionGrinten::getDescription() const { return "Van der Grinten"; }
TGIS_ProjectionParameterSet TGIS_ProjectionGrinten::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionGrinten::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // R_ is the sphere radius the projection uses. P_ = pi*R_ is the half-width of the map's square:
  // the equator reaches ±P_ at 180 degrees, and the poles reach ±P_.
  R_ = authalicRadius(a_, e2_);
  P_ = kPi * R_;
}

void TGIS_ProjectionGrinten::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, false);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionGrinten::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double xo, yo;
  // On the equator x is simply proportional to the longitude difference, and y is 0.
  if (phi == 0) {
    xo = R_ * dlam;
    yo = 0;
  } else if (dlam == 0 || GisFloatEQ(phi, kHalfPi, kPoleTolerance) || GisFloatEQ(phi, -kHalfPi, kPoleTolerance)) {
    const double theta = std::asin(clampTo(std::fabs(2 * phi / kPi), -1.0, 1.0));
    xo = 0;
    yo = P_ * std::tan(theta / 2);
    if (phi < 0) yo = -yo;
  } else {
    // aa, g, qp and q are the auxiliary quantities of the general case. They are built from |dlam|
    // and |phi|, and the signs are restored afterwards.
    const double aa = std::fabs(kPi / dlam - dlam / kPi) / 2;
    const double theta = std::asin(clampTo(std::fabs(2 * phi / kPi), -1.0, 1.0));
    const double st = std::sin(theta), ct = std::cos(theta);
    const double g = ct / (st + ct - 1);
    const double qp = g * (2 / st - 1);
    const double q = aa * aa + g;
    const double qp2 = qp * qp, a2 = aa * aa;
    // fmax with 0 keeps rounding from passing sqrt a slightly negative argument, which would give
    // NaN.
    xo = P_ * (aa * (g - qp2) + std::sqrt(std::fmax(a2 * (g - qp2) * (g - qp2) - (qp2 + a2) * (g * g - qp2), 0.0))) /
         (qp2 + a2);
    if (dlam < 0) xo = -xo;
    yo = P_ * (qp * q - aa * std::sqrt(std::fmax((a2 + 1) * (qp2 + a2) - q * q, 0.0))) / (qp2 + a2);
    if (phi < 0) yo = -yo;
  }
  return coordinate(FalseEasting + xo, FalseNorthing + yo, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionGrinten::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x = _ptg.X, y = _ptg.Y;
  // Inputs are pulled onto the edges of the square ±P_ around the false origin and flagged. Inputs
  // up to kGrintenMargin beyond the edge pass unchanged.
  if (x < FalseEasting - P_ - kGrintenMargin) {
    x = FalseEasting - P_;
    _w.add(Msg::EastingFixed);
  } else if (x > FalseEasting + P_ + kGrintenMargin) {
    x = FalseEasting + P_;
    _w.add(Msg::EastingFixed);
  }
  if (y < FalseNorthing - P_ - kGrintenMargin) {
    y = FalseNorthing - P_;
    _w.add(Msg::NorthingFixed);
  } else if (y > FalseNorthing + P_ + kGrintenMargin) {
    y = FalseNorthing + P_;
    _w.add(Msg::NorthingFixed);
  }
  // The point is normalised to the unit square, so the equator's ends fall at xx = ±1.
  const double xx = (x - FalseEasting) / P_, yy = (y - FalseNorthing) / P_;
  const double x2 = xx * xx, y2 = yy * yy, r2 = x2 + y2;
  double phi;
  if (yy == 0) {
    phi = 0;
  } else {
    // c1, c2 and c3 are the coefficients of the cubic in the latitude. The cubic is solved
    // trigonometrically from d, a1 and m1, and the root is worked out for |yy|.
    const double c1 = -std::fabs(yy) * (1 + r2);
    const double c2 = c1 - 2 * y2 + x2;
    const double c3 = -2 * c1 + 1 + 2 * y2 + r2 * r2;
    const double d = y2 / c3 + (2 * c2 * c2 * c2 / (c3 * c3 * c3) - 9 * c1 * c2 / (c3 * c3)) / 27;
    const double a1 = (c1 - c2 * c2 / (3 * c3)) / c3;
    const double m1 = 2 * std::sqrt(std::fmax(-a1 / 3, 0.0));
    const double t = 3 * d / (a1 * m1);
    // An argument outside [-1, 1] goes to the pole. The test is written negated, so a NaN (for
    // example when a1*m1 is 0) goes there too.
    if (!(t >= -1 && t <= 1))
      phi = kHalfPi;
    else
      phi = kPi * (-m1 * std::cos(std::acos(t) / 3 + kPi / 3) - c2 / (3 * c3));
    // The root was found for |yy|, so the southern sign is applied here.
    if (yy < 0) phi = -phi;
  }
  double lam;
  // On the central meridian the longitude formula below would divide by zero.
  if (xx == 0)
    lam = CentralMeridian;
  else
    lam = CentralMeridian + kPi * (r2 - 1 + std::sqrt(1 + 2 * (x2 - y2) + r2 * r2)) / (2 * xx);
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ ORT

TGIS_ProjectionOrthographic::TGIS_ProjectionOrthographic() { datumChanged(); }

std::string TGIS_ProjectionOrthographic::getCode() const { return "ORT"; }
std::string TGIS_ProjectionOrthographic::getDescription() const { return "Orthographic"; }
TGIS_ProjectionParameterSet TGIS_ProjectionOrthographic::getParametersSet() const { return kParamsOrigin; }

void TGIS_ProjectionOrthographic::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // R_ and the cached sine and cosine of the origin latitude feed both directions. This method
  // must run after any change of OriginLatitude, as doSetUp does.
  R_ = authalicRadius(a_, e2_);
  cosPhi0_ = std::cos(OriginLatitude);
  sinPhi0_ = std::sin(OriginLatitude);
}

void TGIS_ProjectionOrthographic::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionOrthographic::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  const double cp = std::cos(phi), sp = std::sin(phi);
  const double cdl = std::cos(dlam);
  // The far hemisphere is not in view: its points would land on the disc
  // over points of the near one.
  if (sinPhi0_ * sp + cosPhi0_ * cp * cdl < kOrtHorizon) raise(Msg::LatitudeInvalid, floatText(_ptg.Y));
  return coordinate(FalseEasting + R_ * cp * std::sin(dlam),
                    FalseNorthing + R_ * (cosPhi0_ * sp - sinPhi0_ * cp * cdl), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionOrthographic::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  // ±R_ is passed as the limit on both axes around the false origin.
  fixProjected(_ptg, -R_, R_, -R_, R_, x, y, _w);
  const double xo = x - FalseEasting, yo = y - FalseNorthing;
  const double rho = std::sqrt(xo * xo + yo * yo);
  // At the centre rho is 0, and the divisions by rho below would fail, so the origin is returned.
  if (rho == 0) return coordinate(CentralMeridian, OriginLatitude, _ptg.Z);
  // c is the angular distance from the centre, with sin(c) = rho/R_. The square's corners reach
  // rho = R_*sqrt(2); the clamp puts them on the horizon (c = 90 degrees).
  const double c = std::asin(clampTo(rho / R_, -1.0, 1.0));
  const double sc = std::sin(c), cc = std::cos(c);
  double phi = std::asin(clampTo(cc * sinPhi0_ + yo * sc * cosPhi0_ / rho, -1.0, 1.0));
  // Two-argument arctangents keep the quadrant, so longitudes more than 90
  // degrees from the central meridian (polar and oblique views) come back
  // where they were.
  double lam;
  // At a pole origin the forward reduces to x = R cos(phi) sin(dlam) and y = ∓R cos(phi)
  // cos(dlam), so atan2(x, ∓y) gives dlam directly. The test is exact equality; any other origin
  // uses the general formula.
  if (OriginLatitude == kHalfPi)
    lam = CentralMeridian + std::atan2(xo, -yo);
  else if (OriginLatitude == -kHalfPi)
    lam = CentralMeridian + std::atan2(xo, yo);
  else
    lam = CentralMeridian + std::atan2(xo * sc, rho * cosPhi0_ * cc - yo * sinPhi0_ * sc);
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ PLC

TGIS_ProjectionPolyconic::TGIS_ProjectionPolyconic() { datumChanged(); }

std::string TGIS_ProjectionPolyconic::getCode() const { return "PLC"; }
std::string TGIS_ProjectionPolyconic::getDescription() const { return "Polyconic"; }
TGIS_ProjectionParameterSet TGIS_ProjectionPolyconic::getParametersSet() const { return kParamsOrigin; }

// Gives the northing relative to the false northing: M(phi) - M0_ + N cot(phi)(1 - cos E), where E
// = dlam*sin(phi). Both forward and the inverse's checks use it.
double TGIS_ProjectionPolyconic::northingOffset(double _dlam, double _phi) const {
  // cot(phi) is infinite on the equator, but the last term tends to 0 there, so only -M0_ remains.
  if (_phi == 0) return -M0_;
  const double s = std::sin(_phi);
  const double n = a_ / std::sqrt(1 - e2_ * s * s);
  const double e = _dlam * s;
  const double cot = std::cos(_phi) / s;
  return ms_.distance(_phi) - M0_ + n * cot * (1 - std::cos(e));
}

void TGIS_ProjectionPolyconic::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  ms_.init(a_, e2_);
  // M0_ is subtracted from every meridian distance so that the origin latitude maps to the false
  // northing.
  M0_ = ms_.distance(OriginLatitude);
  const double k = axisRatio(a_);
  // The easting limits come from eastingLimits with the two extents scaled to this ellipsoid, and
  // are written into EastingMax and EastingMin.
  eastingLimits(CentralMeridian, k * kPlcFullEasting, k * kPlcShortEasting, EastingMax, EastingMin);
  // The northings reach farthest on the edge meridians (90 degrees from the
  // central one): the highest and the lowest of that curve, poles included.
  NorthingMax = std::fmax(edgeNorthing(1.0), northingOffset(0, kHalfPi));
  // edgeNorthing(-1) returns the largest negated northing, so negating it gives the lowest.
  // northingOffset(0, ±pi/2) adds the poles on the central meridian.
  NorthingMin = std::fmin(-edgeNorthing(-1.0), northingOffset(0, -kHalfPi));
}

// The largest value of sign * northing on the edge meridian: a coarse scan,
// then a golden-section search around the best sample.
double TGIS_ProjectionPolyconic::edgeNorthing(double _sign) const {
  // With _sign = -1 the search for the largest value finds the smallest northing.
  auto f = [&](double phi) { return _sign * northingOffset(kHalfPi, phi); };
  // 181 samples one degree apart, from the south pole to the north pole inclusive.
  constexpr int kSamples = 180;
  int best = 0;
  double bestValue = f(-kHalfPi);
  for (int i = 1; i <= kSamples; ++i) {
    const double v = f(-kHalfPi + kPi * i / kSamples);
    if (v > bestValue) {
      bestValue = v;
      best = i;
    }
  }
  // The bracket is one sample on each side of the best, clipped so it never leaves [-pi/2, pi/2].
  double lo = -kHalfPi + kPi * std::max(best - 1, 0) / kSamples;
  double hi = -kHalfPi + kPi * std::min(best + 1, kSamples) / kSamples;
  const double g = (std::sqrt(5.0) - 1) / 2;
  // Each pass keeps the sub-interval holding the larger value and shrinks the bracket by g ≈
  // 0.618. 80 passes cut its two-degree width by about 2e-17.
  for (int i = 0; i < 80; ++i) {
    const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
    if (f(m1) < f(m2))
      lo = m1;
    else
      hi = m2;
  }
  // fmax keeps the sampled value if the search ends lower, for instance when the maximum is at a
  // pole.
  return std::fmax(bestValue, f((lo + hi) / 2)) + kPlcRangeMargin;
}

void TGIS_ProjectionPolyconic::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, true);
  // M0_ and the easting and northing limits depend on OriginLatitude and CentralMeridian, so they
  // are rebuilt after every set-up.
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionPolyconic::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // Longitude differences beyond ±90 degrees are clamped with a warning. This is the same edge
  // meridian the northing limits were computed on.
  if (dlam > kHalfPi) {
    dlam = kHalfPi;
    _w.add(Msg::LongitudeFixed);
  } else if (dlam < -kHalfPi) {
    dlam = -kHalfPi;
    _w.add(Msg::LongitudeFixed);
  }
  // On the equator cot(phi) is infinite, so the limit form is used: x = a*dlam and y = -M0_.
  if (phi == 0) return coordinate(FalseEasting + a_ * dlam, FalseNorthing - M0_, _ptg.Z);
  const double s = std::sin(phi);
  const double n = a_ / std::sqrt(1 - e2_ * s * s);
  const double e = dlam * s;
  const double cot = std::cos(phi) / s;
  return coordinate(FalseEasting + n * cot * std::sin(e), FalseNorthing + northingOffset(dlam, phi), _ptg.Z);
}

// The latitude equation of the inverse, f(phi) = 0, and the C it uses.
double TGIS_ProjectionPolyconic::latitudeEquation(double _phi, double _aa, double _bb, double& _c) const {
  const double sp = std::sin(_phi);
  // C is tan(phi)*sqrt(1 - e2 sin^2 phi) and is written to _c on every call. Callers re-evaluate
  // at their final latitude so that _c belongs to it.
  _c = std::tan(_phi) * std::sqrt(1 - e2_ * sp * sp);
  const double mn = ms_.distance(_phi) / a_;
  // Mn is the meridian distance in units of a_. The result is zero at the latitude whose parallel
  // passes through the point.
  return _aa * (_c * mn + 1) - mn - (mn * mn + _bb) * _c / 2;
}

// Newton's method leaves points far from the central meridian (it fails
// there in other programs too): the equation changes sign once across its
// root, so a scan finds the brackets and bisection the root; of several, the
// one whose forward lands on the point wins.
bool TGIS_ProjectionPolyconic::bracketedLatitude(double _xo, double _yo, double _aa, double _bb, double& _phi,
                                                 double& _c) const {
  // The poles themselves, where the equation has no finite value.
  for (const double pole : {kHalfPi, -kHalfPi}) {
    // A pole is accepted only if the point lies within kPlcBracketMiss of that pole's image on the
    // central meridian.
    if (std::fabs(_xo) < kPlcBracketMiss && std::fabs(northingOffset(0, pole) - _yo) < kPlcBracketMiss) {
      _phi = pole;
      _c = 0;
      return true;
    }
  }
  // The scan stops kPlcPoleGap short of each pole, where tan and therefore the equation are
  // infinite.
  const double lo = -kHalfPi + kPlcPoleGap, hi = kHalfPi - kPlcPoleGap;
  // Starting at kPlcBracketMiss means only a root whose forward lands within that distance can be
  // chosen.
  double bestMiss = kPlcBracketMiss;
  bool found = false;
  double c = 0;
  double prevPhi = lo, prev = latitudeEquation(lo, _aa, _bb, c);
  for (int i = 1; i <= kPlcScan; ++i) {
    const double phi = lo + (hi - lo) * i / kPlcScan;
    const double v = latitudeEquation(phi, _aa, _bb, c);
    // The sign changes between these two samples. Pairs with an infinite or NaN value are skipped.
    if ((prev < 0) != (v < 0) && std::isfinite(prev) && std::isfinite(v)) {
      double l = prevPhi, h = phi, fl = prev;
      for (int k = 0; k < kPlcBisections; ++k) {
        const double m = (l + h) / 2;
        const double fm = latitudeEquation(m, _aa, _bb, c);
        // The end whose value has the same sign as the midpoint moves to the midpoint, so the root
        // stays bracketed.
        if ((fm < 0) == (fl < 0)) {
          l = m;
          fl = fm;
        } else {
          h = m;
        }
      }
      const double root = (l + h) / 2;
      // The last bisection call left c at a midpoint, so c is recomputed at the root itself.
      latitudeEquation(root, _aa, _bb, c);
      // From x = N cot(phi) sin(E) and C = tan(phi)*a/N: sin(E) = x*C/a_, and dlam = E/sin(phi).
      const double dlam = std::asin(clampTo(_xo / a_ * c, -1.0, 1.0)) / std::sin(root);
      // Roots needing more than 90 degrees of longitude are dropped, since the forward clamps
      // there.
      if (std::fabs(dlam) <= kHalfPi + 1e-9) {
        // The candidate is scored by how far its forward northing misses the point's northing.
        const double miss = std::fabs(northingOffset(dlam, root) - _yo);
        if (miss < bestMiss) {
          bestMiss = miss;
          _phi = root;
          _c = c;
          found = true;
        }
      }
    }
    prevPhi = phi;
    prev = v;
  }
  return found;
}

TGIS_Coordinate TGIS_ProjectionPolyconic::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  // The input is clamped to the limits computed in datumChanged.
  fixProjected(_ptg, EastingMin, EastingMax, NorthingMin, NorthingMax, x, y, _w);
  const double xo = x - FalseEasting, yo = y - FalseNorthing;
  const double xx = xo / a_;
  // Within a metre of the equator's northing, the equator's forward x = a*dlam is inverted
  // directly.
  if (GisFloatEQ(yo, -M0_, kPlcEquatorBand)) return coordinate(xx + CentralMeridian, 0, _ptg.Z);
  // A is the northing from the equator's line in units of a_, and B = (x/a)^2 + A^2. Both stay
  // fixed through the solve.
  const double aa = (M0_ + yo) / a_;
  const double bb = xx * xx + aa * aa;
  // On the central meridian the latitude is close to the meridian distance over a_, so A is the
  // starting latitude.
  double phi = aa;
  double delta = 1;
  double c = 0;
  int passes = 0;
  while (std::fabs(delta) > kPlcTolerance) {
    if (passes++ >= kPlcPasses) break;
    const double mn = ms_.distance(phi) / a_;
    const double mpn = ms_.slope(phi);
    const double s2 = std::sin(2 * phi);
    const double f = latitudeEquation(phi, aa, bb, c);
    // The denominator is the derivative of latitudeEquation with respect to phi, making this a
    // Newton step.
    delta = f / (e2_ * s2 * (mn * mn + bb - 2 * aa * mn) / (4 * c) + (aa - mn) * (c * mpn - 2 / s2) - mpn);
    phi -= delta;
    if (!std::isfinite(phi)) break;
  }
  // Any of these conditions hands the point to the bracketing search: a non-finite latitude, a
  // last step larger than kPlcAcceptable, or a latitude beyond a pole.
  if (!std::isfinite(phi) || !(std::fabs(delta) <= kPlcAcceptable) || std::fabs(phi) > kHalfPi) {
    // Points that no latitude reaches (beyond the map's edge) are reported
    // instead of returning a latitude that is not one.
    if (!bracketedLatitude(xo, yo, aa, bb, phi, c)) raise(Msg::PrjNotSolvable);
  } else {
    // c was computed before the last step, so it is refreshed at the final latitude.
    latitudeEquation(phi, aa, bb, c);
  }
  phi = clampTo(phi, -kHalfPi, kHalfPi);
  double lam;
  // At a pole, or at phi = 0 where sin(phi) would divide by zero, the central meridian is
  // returned.
  if (GisFloatEQ(std::fabs(phi), kHalfPi, kPoleTolerance) || phi == 0)
    lam = CentralMeridian;
  else
    lam = CentralMeridian + std::asin(clampTo(xx * c, -1.0, 1.0)) / std::sin(phi);
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}
