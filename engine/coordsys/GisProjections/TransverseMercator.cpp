// "TMR" transverse Mercator (the extended series of the UTM grid, terms up
// to the eighth power of the longitude difference) and "UTM", which sets up
// a private transverse Mercator for one zone at every conversion.

#include <cmath>

#include "engine/coordsys/GisProjections/Common.h"

using namespace gis_cs;

namespace {

constexpr double kDistortedLongitude = 0.15707963267948966;  // 9 degrees from the central meridian
constexpr double kMinScale = 0.3, kMaxScale = 3.0;
constexpr double kRangeMargin = 0.01;  // metres

constexpr double kUtmScale = 0.9996;
constexpr double kUtmFalseEasting = 500000.0;
constexpr double kUtmSouthFalseNorthing = 10000000.0;
constexpr double kUtmMaxLatitude = 1.4748032179352084;    // 84.5 degrees
constexpr double kUtmMinLatitude = -1.4049900478554354;   // -80.5 degrees
constexpr double kUtmMinEasting = 100000.0, kUtmMaxEasting = 900000.0;

}  // namespace

// ------------------------------------------------------------------ TMR

TGIS_ProjectionTransverseMercator::TGIS_ProjectionTransverseMercator() { datumChanged(); }

std::string TGIS_ProjectionTransverseMercator::getCode() const { return "TMR"; }
std::string TGIS_ProjectionTransverseMercator::getDescription() const { return "Transverse Mercator"; }
TGIS_ProjectionParameterSet TGIS_ProjectionTransverseMercator::getParametersSet() const { return kParamsOriginScale; }

namespace {

// Sines of 2x, 4x, 6x and 8x from the sine and cosine of x.
struct MultipleSines {
  double s2, s4, s6, s8;
  MultipleSines(double s, double c) {
    s2 = 2 * s * c;
    const double c2 = c * c - s * s;
    s4 = 2 * s2 * c2;
    const double c4 = c2 * c2 - s2 * s2;
    s6 = s4 * c2 + c4 * s2;
    s8 = 2 * s4 * c4;
  }
};

}  // namespace

double TGIS_ProjectionTransverseMercator::meridianDistance(double _phi) const {
  return meridianDistance(_phi, std::sin(_phi), std::cos(_phi));
}

double TGIS_ProjectionTransverseMercator::meridianDistance(double _phi, double _s, double _c) const {
  const MultipleSines m(_s, _c);
  return Ap_ * _phi - Bp_ * m.s2 + Cp_ * m.s4 - Dp_ * m.s6 + Ep_ * m.s8;
}

// Latitude whose meridian distance is m (the footpoint latitude), by the
// series of the rectifying latitude in the third flattening n. Its first
// neglected term is of order n^5 (1e-14 radians), below what refining it
// by steps on the meridian distance could change.
double TGIS_ProjectionTransverseMercator::footpoint(double _m, double& _sin, double& _cos) const {
  const double mu = _m * invAp_;
  const MultipleSines ms(std::sin(mu), std::cos(mu));
  const double phi = mu + F2_ * ms.s2 + F4_ * ms.s4 + F6_ * ms.s6 + F8_ * ms.s8;
  _sin = std::sin(phi);
  _cos = std::cos(phi);
  return phi;
}

// Easting offset and northing k0*M(phi) plus the series, for a longitude
// difference already reduced.
void TGIS_ProjectionTransverseMercator::forwardCore(double _dlam, double _phi, double _k0, double& _x,
                                                    double& _y) const {
  const double k0 = _k0;
  const double s = std::sin(_phi), c = std::cos(_phi);
  const double t = s / c;
  const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double eta = ep2_ * c * c, eta2 = eta * eta, eta3 = eta2 * eta, eta4 = eta3 * eta;
  const double n = a_ / std::sqrt(1.0 - e2_ * s * s);
  const double c2 = c * c, c3 = c2 * c, c5 = c3 * c2, c7 = c5 * c2;

  const double t2n = n * s * c * k0 * 0.5;
  const double t3 = n * s * c3 * k0 * (5 - t2 + 9 * eta + 4 * eta2) * (1.0 / 24);
  const double t4n = n * s * c5 * k0 *
                     (61 - 58 * t2 + t4 + 270 * eta - 330 * t2 * eta + 445 * eta2 + 324 * eta3 - 680 * t2 * eta2 +
                      88 * eta4 - 600 * t2 * eta3 - 192 * t2 * eta4) *
                     (1.0 / 720);
  const double t5 = n * s * c7 * k0 * (1385 - 3111 * t2 + 543 * t4 - t6) * (1.0 / 40320);
  const double d2 = _dlam * _dlam, d4 = d2 * d2, d6 = d4 * d2, d8 = d4 * d4;
  _y = k0 * meridianDistance(_phi, s, c) + d2 * t2n + d4 * t3 + d6 * t4n + d8 * t5;

  const double t6n = n * c * k0;
  const double t7 = n * c3 * k0 * (1 - t2 + eta) * (1.0 / 6);
  const double t8 = n * c5 * k0 *
                    (5 - 18 * t2 + t4 + 14 * eta - 58 * t2 * eta + 13 * eta2 + 4 * eta3 - 64 * t2 * eta2 -
                     24 * t2 * eta3) *
                    (1.0 / 120);
  const double t9 = n * c7 * k0 * (61 - 479 * t2 + 179 * t4 - t6) * (1.0 / 5040);
  const double d3 = d2 * _dlam, d5 = d3 * d2, d7 = d5 * d2;
  _x = _dlam * t6n + d3 * t7 + d5 * t8 + d7 * t9;
}

void TGIS_ProjectionTransverseMercator::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  const double n = (a_ - b_) / (a_ + b_);
  const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
  Ap_ = a_ * (1 - n + 5 * (n2 - n3) / 4 + 81 * (n4 - n5) / 64);
  Bp_ = 3 * a_ * (n - n2 + 7 * (n3 - n4) / 8 + 55 * n5 / 64) / 2;
  Cp_ = 15 * a_ * (n2 - n3 + 3 * (n4 - n5) / 4) / 16;
  Dp_ = 35 * a_ * (n3 - n4 + 11 * n5 / 16) / 48;
  Ep_ = 315 * a_ * (n4 - n5) / 512;
  F2_ = 3 * n / 2 - 27 * n3 / 32;
  F4_ = 21 * n2 / 16 - 55 * n4 / 32;
  F6_ = 151 * n3 / 96;
  F8_ = 1097 * n4 / 512;
  invOneMinusE2_ = 1 / (1 - e2_);
  invAp_ = 1 / Ap_;

  // Ranges measured with a unit scale and no false origin; the inverse
  // scales them and moves the northing band by the origin latitude.
  double x = 0, y = 0;
  forwardCore(kHalfPi, kHalfPi, 1.0, x, y);
  unitPole_ = y;
  forwardCore(kHalfPi, 0.0, 1.0, x, y);
  unitEasting_ = x;

  if (CentralMeridian > kPi) CentralMeridian -= kTwoPi;
  m0_ = meridianDistance(OriginLatitude);
  EastingRange = ScaleFactor * unitEasting_;
  NorthingRange = ScaleFactor * unitPole_;
}

void TGIS_ProjectionTransverseMercator::doSetUp(const TGIS_ProjectionParams& p) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(p);
  const double ol = fixOriginLatitude(p.OriginLatitude, kHalfPi);
  const double cm = fixCentralMeridian(p.CentralMeridian, -kPi);
  const double k0 = fixRange(p.ScaleFactor, kMinScale, kMaxScale, Msg::ScaleFactorFixed);
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = p.FalseEasting;
  FalseNorthing = p.FalseNorthing;
  ScaleFactor = k0;
  datumChanged();
}

TGIS_Coordinate TGIS_ProjectionTransverseMercator::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  return forwardIn(ownFrame(), _ptg, _w);
}

TGIS_Coordinate TGIS_ProjectionTransverseMercator::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  return inverseIn(ownFrame(), _ptg, _w);
}

TGIS_Coordinate TGIS_ProjectionTransverseMercator::forwardIn(const Frame& _f, TGIS_Coordinate _ptg,
                                                              TGIS_ProjectionWarnings& _w) const {
  const double phi = fixLatitude(_ptg.Y, kHalfPi, _w);
  double lam = _ptg.X;
  const double cm = _f.cm;
  if (lam > kPi) lam -= kTwoPi;
  if (lam < cm - kHalfPi || lam > cm + kHalfPi) {
    const double ls = lam < 0 ? lam + kTwoPi : lam;
    const double cs = cm < 0 ? cm + kTwoPi : cm;
    if (ls < cs - kHalfPi) {
      lam = cm - kHalfPi;
      _w.add(Msg::LongitudeFixed);
    } else if (ls > cs + kHalfPi) {
      lam = cm + kHalfPi;
      _w.add(Msg::LongitudeFixed);
    }
  }
  double dlam = lam - cm;
  if (std::fabs(dlam) > kDistortedLongitude) _w.add(Msg::PrjDistorted);
  dlam = wrapOnce(dlam);
  if (std::fabs(dlam) < 2e-10) dlam = 0;

  double x = 0, y = 0;
  forwardCore(dlam, phi, _f.k0, x, y);
  return coordinate(_f.fe + x, _f.fn + y - _f.k0 * _f.m0, _ptg.Z);
}

TGIS_Coordinate TGIS_ProjectionTransverseMercator::inverseIn(const Frame& _f, TGIS_Coordinate _ptg,
                                                              TGIS_ProjectionWarnings& _w) const {
  const double east = _ptg.X, north = _ptg.Y;
  const double k0 = _f.k0;
  // The accepted band: the map's own width and height at its scale, the
  // northings counted from the origin latitude, not from the equator.
  // A centimetre more lets in a pole computed by another program.
  const double eastRange = k0 * unitEasting_ + kRangeMargin;
  const double northRange = k0 * unitPole_ + kRangeMargin;
  const double northOff = north - _f.fn + k0 * _f.m0;
  if (east < _f.fe - eastRange || east > _f.fe + eastRange) raise(Msg::EastingInvalid, floatText(east));
  if (northOff < -northRange || northOff > northRange) raise(Msg::NorthingInvalid, floatText(north));

  double s = 0, c = 1;
  const double phi1 = footpoint(northOff / k0, s, c);
  const double den2 = 1 - e2_ * s * s;
  const double den = std::sqrt(den2);
  const double t = s / c;
  const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double eta = ep2_ * c * c, eta2 = eta * eta, eta3 = eta2 * eta, eta4 = eta3 * eta;
  double de = east - _f.fe;
  if (std::fabs(de) < 1e-4) de = 0;

  // The series in the easting relative to the footpoint's prime vertical,
  // d = dE / (Nf k0): the terms T10..T17 of the grid's inverse with their
  // common factors taken out.
  const double d = de * den / (a_ * k0);
  const double d2 = d * d, d3 = d2 * d, d4 = d2 * d2, d5 = d4 * d, d6 = d4 * d2, d7 = d6 * d, d8 = d4 * d4;
  const double tNR = t * den2 * invOneMinusE2_;  // t Nf / R
  double phi = phi1 - tNR * (d2 * 0.5 - d4 * (5 + 3 * t2 + eta - 4 * eta2 - 9 * t2 * eta) * (1.0 / 24) +
                             d6 *
                                 (61 + 90 * t2 + 46 * eta + 45 * t4 - 252 * t2 * eta - 3 * eta2 + 100 * eta3 -
                                  66 * t2 * eta2 - 90 * t4 * eta + 88 * eta4 + 225 * t4 * eta2 + 84 * t2 * eta3 -
                                  192 * t2 * eta4) *
                                 (1.0 / 720) -
                             d8 * (1385 + 3633 * t2 + 4095 * t4 + 1575 * t6) * (1.0 / 40320));
  const double dlam = (d - d3 * (1 + 2 * t2 + eta) * (1.0 / 6) +
                       d5 *
                           (5 + 6 * eta + 28 * t2 - 3 * eta2 + 8 * t2 * eta + 24 * t4 - 4 * eta3 + 4 * t2 * eta2 +
                            24 * t2 * eta3) *
                           (1.0 / 120) -
                       d7 * (61 + 662 * t2 + 1320 * t4 + 720 * t6) * (1.0 / 5040)) /
                      c;

  // Longitudes past the antimeridian wrap around instead of piling up on it.
  double lam = _f.cm + dlam;
  clampGeodetic(lam, phi);
  if (std::fabs(dlam) > kDistortedLongitude) _w.add(Msg::PrjDistorted);
  return coordinate(lam, phi, _ptg.Z);
}

// ------------------------------------------------------------------ UTM

TGIS_ProjectionUTM::TGIS_ProjectionUTM() {
  CentralMeridian = 0;
  OriginLatitude = 0;
  FalseEasting = kUtmFalseEasting;
  FalseNorthing = 0;
  ScaleFactor = kUtmScale;
  datumChanged();
}

std::string TGIS_ProjectionUTM::getCode() const { return "UTM"; }
std::string TGIS_ProjectionUTM::getDescription() const { return "Universal Transverse Mercator (UTM)"; }
TGIS_ProjectionParameterSet TGIS_ProjectionUTM::getParametersSet() const { return gppBit(gppZone); }

// The owned transverse Mercator follows the datum; its series serve every zone.
void TGIS_ProjectionUTM::datumChanged() {
  TGIS_ProjectionAbstract::datumChanged();
  if (tm_.Datum != Datum) {
    tm_.Datum = Datum;
    tm_.datumChanged();
  }
}

void TGIS_ProjectionUTM::doSetUp(const TGIS_ProjectionParams& p) {
  TGIS_ProjectionAbstract::doSetUp(p);
  if (p.Zone < -60 || p.Zone > 60) raise(Msg::ZoneInvalid, std::string(), p.Zone);
  Zone = p.Zone;
  datumChanged();
}

int32_t TGIS_ProjectionUTM::calculateZone(double _lam, double _phi) {
  const double ld = _lam * 180 / kPi;
  const double pd = _phi * 180 / kPi;
  int32_t zone;
  if (_lam < kPi)
    zone = static_cast<int32_t>(_lam * 180 / (6 * kPi) + 31 + 5e-8);
  else
    zone = static_cast<int32_t>(_lam * 180 / (6 * kPi) - 29 + 5e-8);
  if (zone > 60) zone = 1;
  if (pd > 55 && pd < 64 && ld > -1 && ld < 3) zone = 31;
  if (pd > 55 && pd < 64 && ld > 2 && ld < 12) zone = 32;
  if (pd > 71 && ld > -1 && ld < 9) zone = 31;
  if (pd > 71 && ld > 8 && ld < 21) zone = 33;
  if (pd > 71 && ld > 20 && ld < 33) zone = 35;
  if (pd > 71 && ld > 32 && ld < 42) zone = 37;
  return _phi >= 0 ? zone : -zone;
}

TGIS_ProjectionTransverseMercator::Frame TGIS_ProjectionUTM::zoneFrame(int32_t _zone) {
  const int32_t z = _zone < 0 ? -_zone : _zone;
  const double cmDeg = z <= 30 ? 6.0 * z + 177 : 6.0 * z - 183;
  double cm = cmDeg * kPi / 180;
  if (cm > kPi) cm -= kTwoPi;
  return {cm, kUtmFalseEasting, _zone < 0 ? kUtmSouthFalseNorthing : 0.0, kUtmScale, 0.0};
}

// With zone 0 every point takes the zone it lies in; the projection itself
// never changes, so one object serves any number of threads.
TGIS_Coordinate TGIS_ProjectionUTM::forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  double lam = _ptg.X;
  const double phi = _ptg.Y;
  if (phi < -kUtmMaxLatitude || phi > kUtmMaxLatitude) raise(Msg::LatitudeInvalid, floatText(phi));
  if (lam < -kPi || lam > kTwoPi) raise(Msg::LongitudeInvalid, floatText(lam));
  if (lam < 0) lam += kTwoPi;
  const int32_t zone = Zone == 0 ? calculateZone(lam, phi) : Zone;
  TGIS_Coordinate in = _ptg;
  in.X = lam;
  TGIS_Coordinate r = tm_.forwardIn(zoneFrame(zone), in, _w);
  if (r.X < kUtmMinEasting || r.X > kUtmMaxEasting || r.Y < 0 || r.Y > kUtmSouthFalseNorthing)
    raise(Msg::ZoneInvalid, std::string(), zone);
  return r;
}

TGIS_Coordinate TGIS_ProjectionUTM::inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const {
  if (_ptg.X < kUtmMinEasting || _ptg.X > kUtmMaxEasting) raise(Msg::EastingInvalid, floatText(_ptg.X));
  if (_ptg.Y < 0 || _ptg.Y > kUtmSouthFalseNorthing) raise(Msg::NorthingInvalid, floatText(_ptg.Y));
  TGIS_Coordinate r = tm_.inverseIn(zoneFrame(Zone), _ptg, _w);
  if (r.Y < kUtmMinLatitude || r.Y > kUtmMaxLatitude) raise(Msg::ZoneInvalid, std::string(), Zone);
  return r;
}
