// World maps with straight parallels: "ROB" Robinson (by its published
// table), "MOL" Mollweide, "EC4" Eckert IV, "EC6" Eckert VI, "WA4" Wagner IV,
// "WA7" Wagner VII (on the sphere of equal surface) and "SIN" sinusoidal (on
// the ellipsoid).

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

// Robinson's table at 5 degree steps from -5 to 90 degrees: distance of the
// parallel from the equator, and its length times 0.9858.
constexpr double kRobY[20] = {-0.062, 0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,  0.434,  0.4958,
                              0.5571, 0.6176, 0.6769, 0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0};
// Row 0, at -5 degrees, mirrors row 2 in both tables, so interpolating around the equator sees
// symmetric neighbours.
constexpr double kRobX[20] = {0.98441988, 0.9858,     0.98441988, 0.98126532, 0.975942,   0.96825276, 0.9591834,
                              0.946368,   0.92931366, 0.90851328, 0.88347396, 0.85557582, 0.823143,   0.78725988,
                              0.74891226, 0.70839588, 0.66364056, 0.61247754, 0.56407476, 0.52464276};
constexpr double kRobDegree = 0.01745329252;  // the table's own degree
// The highest row start for which stirling can still read t[i + 2], the last (20th) entry.
constexpr int kRobMaxIndex = 17;
// Inverse correction passes, and the northing tolerance in metres that ends them.
constexpr int kRobPasses = 75;
constexpr double kRobTolerance = 1e-5;

constexpr int kNewtonPasses = 100;  // forward latitude iterations of MOL, EC4, EC6, WA4
// Newton stops once its step in theta is no larger than this.
constexpr double kNewtonTolerance = 4.85e-10;
constexpr double kWagner4Tolerance = 1e-10;
constexpr double kWagner4P = 2.9604205062;

// Northing ranges for the WGS 84 sphere. datumChanged scales them: sphereRatio for MOL, EC4, EC6,
// WA4 and WA7, quadrantRatio for SIN.
constexpr double kMolNorthingRange = 9009965.0;
constexpr double kEc4NorthingRange = 8451144.0;
constexpr double kWorldNorthingRange = 8826919.0;  // EC6, WA4, WA7
constexpr double kSinNorthingRange = 10001966.0;
constexpr double kWagner7Margin = 1.0;

using EastingBand = TGIS_ProjectionPseudoBase::EastingBand;
// Easting limits for positive, negative and zero central meridians. setEastingLimits picks among
// them and scales the result.
constexpr EastingBand kMolEastings = {17919819.0, -18019930.0, 18019930.0, -17919819.0, 18019930.0};
constexpr EastingBand kEc4Eastings = {16808386.0, -16902288.0, 16902288.0, -16808386.0, 16902288.0};
constexpr EastingBand kWorldEastings = {17555761.0, -17653839.0, 17653838.0, -17555761.0, 17653838.0};  // EC6, WA4, WA7
constexpr EastingBand kSinEastings = {19926189.0, -20037509.0, 20037509.0, -19926189.0, 20037509.0};

// Stirling's central-difference interpolation in a table.
double stirling(const double* t, int i, double p) {
  // Quadratic through t[i], t[i+1] and t[i+2], with p measured from t[i+1]. Example: at 12
  // degrees, i = 2 and p = 0.4, giving 0.124 + 0.4*0.124/2 = 0.1488 from kRobY.
  return t[i + 1] + p * (t[i + 2] - t[i]) / 2 + p * p * (t[i + 2] - 2 * t[i + 1] + t[i]) / 2;
}

// Table index and fraction of a latitude in degrees.
void robIndex(double phiDeg, int& i, double& p) {
  p = std::fabs(phiDeg / 5);
  // The 1e-10 sends an exact multiple of 5 to the row below with p = 1, which interpolates the
  // same node value. At 90 degrees this gives i = 17 and p = 1, which returns t[19].
  i = static_cast<int>(std::trunc(p - 1e-10));
  if (i < 0) i = 0;
  if (i > kRobMaxIndex) i = kRobMaxIndex;
  p -= i;
}

// Newton's method on th + sin(th) = k from th, at most kNewtonPasses steps
// (MOL, EC6, WA4).
double solveThetaSine(double th, double k, double tolerance) {
  for (int i = 0; i < kNewtonPasses; ++i) {
    // The derivative of th + sin(th) is 1 + cos(th). At th = ±pi it vanishes and the loop stops
    // with the current value.
    const double den = 1 + std::cos(th);
    if (den == 0) break;
    const double d = -(th + std::sin(th) - k) / den;
    th += d;
    if (!(std::fabs(d) > tolerance)) break;
  }
  return th;
}

}  // namespace

// ------------------------------------------------------------------ ROB

TGIS_ProjectionRobinson::TGIS_ProjectionRobinson() { datumChanged(); }

std::string TGIS_ProjectionRobinson::getCode() const { return "ROB"; }
std::string TGIS_ProjectionRobinson::getDescription() const { return "Robinson"; }
TGIS_ProjectionParameterSet TGIS_ProjectionRobinson::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionRobinson::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  // Half the equator's length: a*X(0)*pi.
  EastingRange = a_ * kRobX[1] * kPi;
  // The northing at 4.75 degrees beyond the 85-degree node, that is, 89.75 degrees.
  NorthingRange = a_ * stirling(kRobY, 17, 0.95) * kPi / 2;
}

void TGIS_ProjectionRobinson::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  CentralMeridian = fixCentralMeridian(p.CentralMeridian, -kPi);
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionRobinson::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kNearPole, phi, dlam, _w);
  int i;
  double p;
  robIndex(phi / kRobDegree, i, p);
  // The tables hold |phi|, so the hemisphere's sign is applied to the northing only.
  const double s = phi >= 0 ? 1.0 : -1.0;
  return coordinate(FalseEasting + a_ * stirling(kRobX, i, p) * dlam,
                    FalseNorthing + s * a_ * stirling(kRobY, i, p) * kPi / 2, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionRobinson::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double x, y;
  fixProjected(_ptg, x, y, _w);
  const double xo = x - FalseEasting, yo = y - FalseNorthing;
  // yy is the northing as a fraction of the table's Y scale, so 1 corresponds to the pole's value.
  const double yy = 2 * yo / (kPi * a_);
  double phiDeg = 90 * yy;
  int i = static_cast<int>(std::trunc(std::fabs(phiDeg / 5) - 1e-10));
  // Rows start at 1, since the reversal below reads kRobY[i] as the node below.
  if (i <= 0) i = 1;
  if (i > kRobMaxIndex) i = kRobMaxIndex;
  // First estimate by reversing the interpolation.
  double p = 0;
  for (;;) {
    const double u = kRobY[i + 2] - kRobY[i];
    const double v = kRobY[i + 2] - 2 * kRobY[i + 1] + kRobY[i];
    const double t = 2 * (std::fabs(yy) - kRobY[i + 1]) / u;
    const double c = v / u;
    // Stirling gives 2(Y - t[i+1])/u = p + c p^2. Its inversion to third order is p ≈ t - c t^2 +
    // 2c^2 t^3.
    p = t * (1 - c * t * (1 - 2 * c * t));
    // A negative fraction means the node is too high, so the row steps down until p >= 0 or row 1
    // is reached.
    if (p >= 0 || i == 1) break;
    --i;
  }
  phiDeg = (p + i) * 5;
  if (yo < 0) phiDeg = -phiDeg;
  const double s = yo >= 0 ? 1.0 : -1.0;
  bool settled = false;
  for (int passes = 0; passes < kRobPasses && !settled; ++passes) {
    robIndex(phiDeg, i, p);
    const double y1 = s * a_ * stirling(kRobY, i, p) * kPi / 2;
    // The northing error is turned into degrees with the rate a*pi/180 per degree. This is a
    // linear estimate of the slope.
    phiDeg -= 180 * (y1 - yo) / (kPi * a_);
    settled = std::fabs(y1 - yo) <= kRobTolerance;
  }
  if (!settled) raise(Msg::PrjNotSolvable);
  // i and p are left by the last robIndex call, so the longitude divides by X at the solved
  // latitude.
  return coordinate(CentralMeridian + (xo / a_) / stirling(kRobX, i, p), phiDeg * kRobDegree, _ptg.Z);
}

// ------------------------------------------------------- pseudo base

void TGIS_ProjectionPseudoBase::doSetUp(const TGIS_ProjectionParams& p) {
  setUpOrigin(p, false);
  datumChanged();
}

void TGIS_ProjectionPseudoBase::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  R_ = authalicRadius(a_, e2_);
}

// The bands are WGS 84's; the sphere of another ellipsoid scales them.
void TGIS_ProjectionPseudoBase::setEastingLimits(const EastingBand& _band, double _scale) {
  // The band is chosen by the sign of the central meridian and then scaled to this ellipsoid's
  // sphere.
  if (CentralMeridian > 0) {
    EastingMax = _band.positiveMax;
    EastingMin = _band.positiveMin;
  } else if (CentralMeridian < 0) {
    EastingMax = _band.negativeMax;
    EastingMin = _band.negativeMin;
  } else {
    EastingMax = _band.zero;
    EastingMin = -_band.zero;
  }
  EastingMax *= _scale;
  EastingMin *= _scale;
}

// The inverse's corrections; gives the offsets from the false origin.
void TGIS_ProjectionPseudoBase::fixOffsets(const TGIS_Coordinate& _ptg, double& _xOff, double& _yOff,
                                           TGIS_ProjectionWarnings& _w) const {
  // fabs makes the northing limits symmetric about the false northing.
  const double nr = std::fabs(NorthingRange);
  double x, y;
  fixProjected(_ptg, EastingMin, EastingMax, -nr, nr, x, y, _w);
  _xOff = x - FalseEasting;
  _yOff = y - FalseNorthing;
}

// ------------------------------------------------------------------ MOL

TGIS_ProjectionMollweide::TGIS_ProjectionMollweide() {
  NorthingRange = kMolNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionMollweide::getCode() const { return "MOL"; }
std::string TGIS_ProjectionMollweide::getDescription() const { return "Mollweide Pseudocylindrical"; }
TGIS_ProjectionParameterSet TGIS_ProjectionMollweide::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionMollweide::datumChanged() {
  TGIS_ProjectionPseudoBase::datumChanged();
  // The pole's northing is K1_ = sqrt(2)*R_, and the equator's half-length is (K2_/pi)*pi =
  // sqrt(8)*R_.
  K1_ = std::sqrt(2.0) * R_;
  K2_ = std::sqrt(8.0) * R_;
  const double k = sphereRatio(a_, e2_);
  NorthingRange = k * kMolNorthingRange;
  setEastingLimits(kMolEastings, k);
}

TGIS_Coordinate TGIS_ProjectionMollweide::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double th;
  if (std::fabs(phi) >= kHalfPi) {
    // th is twice the auxiliary angle; it reaches ±pi at the poles.
    th = phi > 0 ? kPi : -kPi;  // the iteration's limit at the poles
  } else {
    // Solves th + sin(th) = pi*sin(phi), starting from phi itself.
    th = solveThetaSine(phi, kPi * std::sin(phi), kNewtonTolerance);
  }
  const double theta = th / 2;
  return coordinate(FalseEasting + (K2_ / kPi) * dlam * std::cos(theta), FalseNorthing + K1_ * std::sin(theta), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionMollweide::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  const double s = yo / K1_;
  double theta, phi;
  // A northing beyond K1_ lies past the pole; it is set to the pole.
  if (std::fabs(s) > 1) {
    phi = yo >= 0 ? kHalfPi : -kHalfPi;
    theta = 0;
  } else {
    theta = std::asin(s);
    // Inverts the forward's equation: sin(phi) = (2*theta + sin(2*theta))/pi.
    phi = std::asin(clampTo((2 * theta + std::sin(2 * theta)) / kPi, -1.0, 1.0));
  }
  phi = clampTo(phi, -kHalfPi, kHalfPi);
  double lam;
  // At a pole cos(theta) is 0, so the central meridian is used instead of dividing.
  if (std::fabs(std::fabs(phi) - kHalfPi) < 1e-10)
    lam = CentralMeridian;
  else
    lam = CentralMeridian + kPi * xo / (K2_ * std::cos(theta));
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ EC4

TGIS_ProjectionEckert4::TGIS_ProjectionEckert4() {
  NorthingRange = kEc4NorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionEckert4::getCode() const { return "EC4"; }
std::string TGIS_ProjectionEckert4::getDescription() const { return "Eckert IV"; }
TGIS_ProjectionParameterSet TGIS_ProjectionEckert4::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionEckert4::datumChanged() {
  TGIS_ProjectionPseudoBase::datumChanged();
  K1_ = 0.4222382 * R_;
  K2_ = 1.3265004 * R_;
  const double k = sphereRatio(a_, e2_);
  NorthingRange = k * kEc4NorthingRange;
  setEastingLimits(kEc4Eastings, k);
}

TGIS_Coordinate TGIS_ProjectionEckert4::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double th;
  // At the pole th = ±pi/2 solves th + sin(th)cos(th) + 2sin(th) = 2 + pi/2 exactly.
  if (std::fabs(phi) >= kHalfPi) {
    th = phi > 0 ? kHalfPi : -kHalfPi;
  } else {
    th = phi / 2;
    const double k = (2 + kHalfPi) * std::sin(phi);
    for (int i = 0; i < kNewtonPasses; ++i) {
      const double c = std::cos(th), s = std::sin(th);
      const double den = 2 * c * (1 + c);
      if (den == 0) break;
      // Newton step. The derivative 1 + cos(2th) + 2cos(th) equals 2c(1 + c), the denominator
      // above.
      const double d = -(th + s * c + 2 * s - k) / den;
      th += d;
      if (!(std::fabs(d) > kNewtonTolerance)) break;
    }
  }
  return coordinate(FalseEasting + K1_ * dlam * (1 + std::cos(th)), FalseNorthing + K2_ * std::sin(th), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionEckert4::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  const double th = std::asin(clampTo(yo / K2_, -1.0, 1.0));
  double phi =
      std::asin(clampTo((th + std::sin(th) * std::cos(th) + 2 * std::sin(th)) / (2 + kHalfPi), -1.0, 1.0));
  // 1 + cos(th) is at least 1 within the asin range, so this division needs no guard.
  double lam = CentralMeridian + xo / (K1_ * (1 + std::cos(th)));
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ EC6

TGIS_ProjectionEckert6::TGIS_ProjectionEckert6() {
  NorthingRange = kWorldNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionEckert6::getCode() const { return "EC6"; }
std::string TGIS_ProjectionEckert6::getDescription() const { return "Eckert VI"; }
TGIS_ProjectionParameterSet TGIS_ProjectionEckert6::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionEckert6::datumChanged() {
  TGIS_ProjectionPseudoBase::datumChanged();
  // K2_ is the reciprocal of K1_, so the inverse multiplies instead of dividing.
  K1_ = R_ / std::sqrt(2 + kPi);
  K2_ = 1 / K1_;
  const double k = sphereRatio(a_, e2_);
  NorthingRange = k * kWorldNorthingRange;
  setEastingLimits(kWorldEastings, k);
}

TGIS_Coordinate TGIS_ProjectionEckert6::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  double th;
  if (std::fabs(phi) >= kHalfPi) {
    // The existing note holds: pi/2 + sin(pi/2) = 1 + pi/2.
    th = phi > 0 ? kHalfPi : -kHalfPi;  // th + sin(th) = 1 + pi/2 at the pole
  } else {
    th = solveThetaSine(phi, (1 + kHalfPi) * std::sin(phi), kNewtonTolerance);
  }
  return coordinate(FalseEasting + K1_ * dlam * (1 + std::cos(th)), FalseNorthing + 2 * K1_ * th, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionEckert6::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  const double th = K2_ * yo / 2;
  double phi = std::asin(clampTo((th + std::sin(th)) / (1 + kHalfPi), -1.0, 1.0));
  const double den = 1 + std::cos(th);
  // 1 + cos(th) vanishes at th = ±pi, where the central meridian is returned.
  double lam = den > 1e-12 ? CentralMeridian + K2_ * xo / den : CentralMeridian;
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ WA4

TGIS_ProjectionWagner4::TGIS_ProjectionWagner4() {
  NorthingRange = kWorldNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionWagner4::getCode() const { return "WA4"; }
std::string TGIS_ProjectionWagner4::getDescription() const { return "Wagner IV"; }
TGIS_ProjectionParameterSet TGIS_ProjectionWagner4::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionWagner4::datumChanged() {
  TGIS_ProjectionPseudoBase::datumChanged();
  K1_ = 0.8631 * R_;
  K2_ = 1.56548 * R_;
  const double k = sphereRatio(a_, e2_);
  NorthingRange = k * kWorldNorthingRange;
  setEastingLimits(kWorldEastings, k);
}

TGIS_Coordinate TGIS_ProjectionWagner4::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // Solves th + sin(th) = kWagner4P*sin(phi). forward then uses half of th.
  const double th = solveThetaSine(phi, kWagner4P * std::sin(phi), kWagner4Tolerance);
  const double theta = th / 2;
  return coordinate(FalseEasting + K1_ * dlam * std::cos(theta), FalseNorthing + K2_ * std::sin(theta), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionWagner4::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  // Here th is the half angle that forward calls theta, and the equation uses 2*th.
  const double th = std::asin(clampTo(yo / K2_, -1.0, 1.0));
  double phi = std::asin(clampTo((2 * th + std::sin(2 * th)) / kWagner4P, -1.0, 1.0));
  double lam = CentralMeridian + xo / (K1_ * std::cos(th));
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ WA7

TGIS_ProjectionWagner7::TGIS_ProjectionWagner7() {
  NorthingRange = kWorldNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionWagner7::getCode() const { return "WA7"; }
std::string TGIS_ProjectionWagner7::getDescription() const { return "Wagner VII"; }
TGIS_ProjectionParameterSet TGIS_ProjectionWagner7::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionWagner7::datumChanged() {
  TGIS_ProjectionPseudoBase::datumChanged();
  // Its parallels curve away from the equator: the map reaches farthest
  // north at the poles' ends, 180 degrees from the central meridian, beyond
  // the band of the other world maps.
  const double cpsi = std::sqrt(1 - 0.90631 * 0.90631);
  // The northing at latitude 90 and longitude difference 180 degrees, where cos(dlam/3) = 0.5, as
  // forward computes it.
  const double reach = 1.24104 * R_ * 0.90631 * std::sqrt(2 / (1 + cpsi * 0.5));
  const double k = sphereRatio(a_, e2_);
  // The larger of this reach and the scaled world band, plus a margin.
  NorthingRange = std::fmax(k * kWorldNorthingRange, reach + kWagner7Margin);
  setEastingLimits(kWorldEastings, k);
}

TGIS_Coordinate TGIS_ProjectionWagner7::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  // The longitude difference enters as a third, so ±180 degrees maps to ±60 degrees.
  const double s3 = std::sin(dlam / 3), c3 = std::cos(dlam / 3);
  const double spsi = 0.90631 * std::sin(phi);
  const double cpsi = std::sqrt(1 - spsi * spsi);
  const double k = std::sqrt(2 / (1 + cpsi * c3));
  return coordinate(FalseEasting + 2.66723 * R_ * cpsi * k * s3, FalseNorthing + 1.24104 * R_ * spsi * k, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionWagner7::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  // Undoes the forward's x and y factors before the radius is taken.
  const double x1 = xo / 2.66723, y1 = yo / 1.24104;
  const double rho = std::sqrt(x1 * x1 + y1 * y1);
  if (rho == 0) return coordinate(CentralMeridian, 0, _ptg.Z);  // the false origin itself
  // rho/(2R_) is sin(z/2), where z is the angular distance from the centre; the clamp guards the
  // asin.
  const double t = clampTo(rho / (2 * R_), -1.0, 1.0);
  const double z = 2 * std::asin(t);
  // s is the sine of the latitude. Values past ±1 are sent to the poles below.
  const double s = yo * std::sin(z) / (1.1247669624 * rho);
  double phi = s > 1 ? kHalfPi : (s < -1 ? -kHalfPi : std::asin(s));
  // atan2 keeps the quadrant of dlam/3, and the factor 3 restores the full longitude difference.
  double lam = CentralMeridian + 3 * std::atan2(xo * std::tan(z), 2.66723 * rho);
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ SIN

TGIS_ProjectionSinusoid::TGIS_ProjectionSinusoid() {
  NorthingRange = kSinNorthingRange;
  datumChanged();
}

std::string TGIS_ProjectionSinusoid::getCode() const { return "SIN"; }
std::string TGIS_ProjectionSinusoid::getDescription() const { return "Sinusoid"; }
TGIS_ProjectionParameterSet TGIS_ProjectionSinusoid::getParametersSet() const { return kParamsWorld; }

void TGIS_ProjectionSinusoid::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  ms_.init(a_, e2_);
  // The northing range is scaled to this ellipsoid by quadrantRatio, and the easting limits by
  // axisRatio.
  NorthingRange = quadrantRatio(a_, e2_) * kSinNorthingRange;
  setEastingLimits(kSinEastings, axisRatio(a_));
}

TGIS_Coordinate TGIS_ProjectionSinusoid::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double phi, dlam;
  fixGeodetic(_ptg, kHalfPi, phi, dlam, _w);
  const double s = std::sin(phi);
  // x is the parallel's radius N cos(phi) times dlam; y is the meridian distance from the equator.
  return coordinate(FalseEasting + a_ * dlam * std::cos(phi) / std::sqrt(1 - e2_ * s * s),
                    FalseNorthing + ms_.distance(phi), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionSinusoid::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double xo, yo;
  fixOffsets(_ptg, xo, yo, _w);
  // The northing offset in units of a_*c0 is what footpoint() inverts back to latitude.
  const double mu = yo / (a_ * ms_.c0);
  double phi = clampTo(ms_.footpoint(mu), -kHalfPi, kHalfPi);
  double lam;
  // Near a pole cos(phi) approaches 0 and longitude has no meaning, so the central meridian is
  // returned.
  if (GisFloatEQ(std::fabs(phi), kHalfPi, 1e-8)) {
    lam = CentralMeridian;
  } else {
    const double s = std::sin(phi);
    // Divides x by the parallel's radius to recover dlam.
    lam = CentralMeridian + xo * std::sqrt(1 - e2_ * s * s) / (a_ * std::cos(phi));
  }
  clampGeodetic(lam, phi);
  return coordinate(lam, phi, _ptg.Z);
}
