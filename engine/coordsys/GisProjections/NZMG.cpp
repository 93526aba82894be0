// "NZMG": the New Zealand Map Grid, a conformal projection given by complex
// polynomials, with fixed parameters on the datum "GEO".

#include <cmath>
#include <complex>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

using cplx = std::complex<double>;

// The grid's fixed origin and false origin, which the constructor assigns.
constexpr double kCentralMeridianDeg = 173.0;
constexpr double kOriginLatitudeDeg = -41.0;
constexpr double kFalseEasting = 2510000.0;
constexpr double kFalseNorthing = 6023150.0;
constexpr double kToSeries = 2.0626480624709638;          // radians to 1e5 arc-seconds
constexpr double kFromSeries = 0.48481368110953599365;    // 1e5 arc-seconds to radians
// Inverse Newton loop: at most 20 steps. It stops once the real and imaginary parts of a step sum
// to at most kNewtonTolerance.
constexpr int kNewtonSteps = 20;
constexpr double kNewtonTolerance = 1e-10;

// Coefficients of the real series in the scaled latitude difference, evaluated by Horner's rule in
// forward.
constexpr double kA[10] = {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879,
                           -0.0055161,   0.0026906,     -0.001333,   0.00067,     -0.00034};
// Complex coefficients of the degree-6 polynomial polyB, which has no constant term.
const cplx kB[6] = {{0.7557853228, 0},        {0.249204646, 0.003371507}, {-0.001541739, 0.04105856},
                    {-0.10162907, 0.01727609}, {-0.26623489, -0.36249218}, {-0.6870983, -1.1651967}};
// Coefficients of the series that turns the real part of the inverse's root back into a scaled
// latitude difference.
constexpr double kD[9] = {1.5627014243, 0.5185406398, -0.03333098, -0.1052906, -0.0368594,
                          0.007317,     0.0122,       0.00394,     -0.0013};

cplx polyB(cplx z) {
  cplx r = kB[5];
  for (int k = 4; k >= 0; --k) r = r * z + kB[k];
  // Horner's rule for sum kB[k] z^(k+1). With no constant term, z = 0 gives 0, so the origin maps
  // to the false origin.
  return r * z;
}

// f and its derivative together.
void polyBD(cplx z, cplx& f, cplx& df) {
  cplx r = kB[5];
  cplx d = 6.0 * kB[5];
  for (int k = 4; k >= 0; --k) {
    r = r * z + kB[k];
    // d accumulates sum (k+1) kB[k] z^k, which is the derivative of f, in the same pass.
    d = d * z + static_cast<double>(k + 1) * kB[k];
  }
  f = r * z;
  df = d;
}

}  // namespace

TGIS_ProjectionNZMG::TGIS_ProjectionNZMG() {
  // The datum becomes "GEO" when a list exists and contains it; otherwise the current datum stays.
  const TGIS_Datum* geo = DatumList ? DatumList->FindEx("GEO") : nullptr;
  if (geo) Datum = geo;
  CentralMeridian = kCentralMeridianDeg * kPi / 180;
  OriginLatitude = kOriginLatitudeDeg * kPi / 180;
  FalseEasting = kFalseEasting;
  FalseNorthing = kFalseNorthing;
  // Copies the ellipsoid's major axis into the scale fields used by both directions.
  datumChanged();
}

std::string TGIS_ProjectionNZMG::getCode() const { return "NZMG"; }
std::string TGIS_ProjectionNZMG::getDescription() const { return "New Zealand Map Grid"; }
// 0: the projection takes no user parameters.
TGIS_ProjectionParameterSet TGIS_ProjectionNZMG::getParametersSet() const { return 0; }

void TGIS_ProjectionNZMG::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  a_nz_ = a_;
  inva_nz_ = 1.0 / a_;
}

// The grid's parameters are fixed: a set-up only refreshes the ellipsoid.
void TGIS_ProjectionNZMG::doSetUp(const TGIS_ProjectionParams& p) { TGIS_ProjectionAbstract::doSetUp(p); }

TGIS_Coordinate TGIS_ProjectionNZMG::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  // The latitude difference is converted to the series' unit; the polynomial in it gives the real
  // part of the complex input.
  const double dphi = (_ptg.Y - OriginLatitude) * kToSeries;
  double psi = kA[9];
  for (int n = 8; n >= 0; --n) psi = psi * dphi + kA[n];
  psi *= dphi;
  // The real part is the latitude series and the imaginary part the longitude difference in
  // radians.
  const cplx z = polyB(cplx(psi, _ptg.X - CentralMeridian));
  // The imaginary part becomes the easting and the real part the northing, both scaled by the
  // axis.
  return coordinate(FalseEasting + a_nz_ * z.imag(), FalseNorthing + a_nz_ * z.real(), _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionNZMG::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings&) const {
  // Northing and easting offsets, divided by the axis, form the complex value that polyB must
  // reproduce.
  const cplx z((_ptg.Y - FalseNorthing) * inva_nz_, (_ptg.X - FalseEasting) * inva_nz_);
  cplx zeta = z;
  bool settled = false;
  for (int i = 0; i < kNewtonSteps; ++i) {
    cplx f, df;
    polyBD(zeta, f, df);
    // Newton step on polyB(zeta) - z = 0, using the derivative from polyBD.
    const cplx step = -(f - z) / df;
    zeta += step;
    if (std::fabs(step.real()) + std::fabs(step.imag()) <= kNewtonTolerance) {
      settled = true;
      break;
    }
  }
  // An error is raised if no step fell within tolerance in kNewtonSteps passes.
  if (!settled) raise(Msg::PrjNotSolvable);
  const double re = zeta.real();
  double s = kD[8];
  for (int n = 7; n >= 0; --n) s = s * re + kD[n];
  s *= re;
  // The imaginary part of the root is the longitude difference in radians. The real part goes
  // through the kD series and kFromSeries back to latitude.
  return coordinate(CentralMeridian + zeta.imag(), OriginLatitude + kFromSeries * s, _ptg.Z);
}
