/*
 * Holds the ellipsoid and datum registries and the shifts that carry points between a datum and
 * WGS 84. An ellipsoid derives its axes and eccentricities once, in its constructor, and converts
 * between geodetic and geocentric coordinates. A datum looks its ellipsoid up by code at every
 * call, so the two lists can be filled in either order. A geodetic shift takes one of three
 * routes: the Molodensky formulas, the closed WGS 72 formulas, or geodetic to geocentric, a
 * geocentric shift, and back to geodetic. GisDatumsInit must run before any datum method that
 * needs an ellipsoid, because both lists start as nullptr.
 */
#include "engine/coordsys/GisDatums.h"

#include <algorithm>
#include <cmath>

#include "engine/coordsys/GisCoordsysSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/coordsys/GisDatumsData.h"

using namespace gis_cs;

// Process-wide registries; they stay nullptr until GisDatumsInit, and every ellipsoid lookup
// raises EllipsoidNoExist while they are.
TGIS_EllipsoidList* EllipsoidList = nullptr;
TGIS_DatumList* DatumList = nullptr;

namespace {

// Default validity of a datum, in radians: longitude -pi..pi, latitude -pi/2..pi/2. Only DATUM3
// rows narrow it.
TGIS_Extent wholeWorld() {
  TGIS_Extent e;
  e.XMin = -kPi;
  e.XMax = kPi;
  e.YMin = -kHalfPi;
  e.YMax = kHalfPi;
  return e;
}

}  // namespace

// ------------------------------------------------------------------ registry

template <class T>
int TGIS_CodeRegistry<T>::IndexOf(std::string_view code) const {
  // Binary search on upper-cased codes, which relies on put keeping items_ sorted by the same key.
  // "we" and "WE" therefore find the same entry.
  const std::string key = GisUpperCase(code);
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const std::unique_ptr<T>& o, const std::string& k) { return GisUpperCase(o->Code) < k; });
  // lower_bound only gives the insertion point, so the key must be compared again to tell a hit
  // from a neighbour.
  if (it != items_.end() && GisUpperCase((*it)->Code) == key) return static_cast<int>(it - items_.begin());
  return -1;
}

template <class T>
const T* TGIS_CodeRegistry<T>::FindEx(std::string_view code) const {
  const int i = IndexOf(code);
  // Returns a pointer owned by the registry; it stays valid until the registry is destroyed, even
  // after the code is registered again.
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

template <class T>
const T* TGIS_CodeRegistry<T>::getItem(int index) const {
  // An index of -1, as IndexOf returns for a missing code, gives nullptr instead of reading
  // outside the vector.
  if (index < 0 || index >= getCount()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

template <class T>
int TGIS_CodeRegistry<T>::put(std::unique_ptr<T> obj) {
  // A duplicate code replaces the object in the same slot, so the order and every other index stay
  // unchanged. The old object moves to retired_ so that pointers already handed out keep pointing
  // at live, unchanged data.
  const int existing = IndexOf(obj->Code);
  if (existing >= 0) {
    auto& slot = items_[static_cast<size_t>(existing)];
    retired_.push_back(std::move(slot));
    slot = std::move(obj);
    return existing;
  }
  // A new code is inserted at its sorted place, which shifts the index of every later item by one.
  const std::string key = GisUpperCase(obj->Code);
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const std::unique_ptr<T>& o, const std::string& k) { return GisUpperCase(o->Code) < k; });
  it = items_.insert(it, std::move(obj));
  return static_cast<int>(it - items_.begin());
}

// The template bodies live in this file, so only these two element types can be used.
template class TGIS_CodeRegistry<TGIS_Ellipsoid>;
template class TGIS_CodeRegistry<TGIS_Datum>;

// ----------------------------------------------------------------- ellipsoid

TGIS_Ellipsoid::TGIS_Ellipsoid(std::string code, std::string description, double semiMajor,
                               double inverseFlattening)
    : Code(std::move(code)), Description(std::move(description)) {
  // Example with a = 1 and 1/f = 2: f = 0.5, b = 0.5, e^2 = (1 - 0.25) / 1 = 0.75, e'^2 = 0.75 /
  // 0.25 = 3. The constructor itself does not check 1/f; AddEx does.
  SemiMajor = semiMajor;
  Flattening = 1.0 / inverseFlattening;
  SemiMinor = SemiMajor - Flattening * SemiMajor;
  SemiMajor2 = SemiMajor * SemiMajor;
  SemiMinor2 = SemiMinor * SemiMinor;
  Eccentricity2 = (SemiMajor2 - SemiMinor2) / SemiMajor2;
  Eccentricity = std::sqrt(Eccentricity2);
  SecondEccentricity2 = (SemiMajor2 - SemiMinor2) / SemiMinor2;
  SecondEccentricity = std::sqrt(SecondEccentricity2);
}

TGIS_Coordinate TGIS_Ellipsoid::Geocentric(const TGIS_Coordinate& ptg) const {
  const double lon = ptg.X, lat = ptg.Y, h = ptg.Z;
  // The negated range tests also reject NaN, which fails every comparison. The detail is the
  // offending value in radians.
  if (!(lat >= -kHalfPi && lat <= kHalfPi)) raise(Msg::LatitudeInvalid, floatText(lat));
  if (!(lon >= -kPi && lon <= kPi)) raise(Msg::LongitudeInvalid, floatText(lon));
  const double sphi = std::sin(lat), cphi = std::cos(lat);
  // n is the radius of curvature in the prime vertical at this latitude.
  const double n = SemiMajor / std::sqrt(1.0 - Eccentricity2 * sphi * sphi);
  TGIS_Coordinate r;
  r.X = (n + h) * cphi * std::cos(lon);
  r.Y = (n + h) * cphi * std::sin(lon);
  r.Z = ((1.0 - Eccentricity2) * n + h) * sphi;
  return r;
}

TGIS_Coordinate TGIS_Ellipsoid::Geodetic(const TGIS_Coordinate& ptg) const {
  constexpr double kAdCos67_5 = 0.38268343236508977;  // cos 67.5 degrees
  constexpr double kAd = 1.0026;                      // Toms' correction
  constexpr int kBowringRefinements = 2;
  const double x = ptg.X, y = ptg.Y, z = ptg.Z;
  TGIS_Coordinate r;
  bool onAxis = false;
  // The longitude comes from atan2 off the Z axis; on it the sign of y picks +-pi/2, and a point
  // with x = y = 0 has no defined longitude, so 0 is used.
  if (x != 0.0) {
    r.X = std::atan2(y, x);
  } else if (y > 0) {
    r.X = kHalfPi;
  } else if (y < 0) {
    r.X = -kHalfPi;
  } else {
    onAxis = true;
    r.X = 0;
    if (z > 0) {
      r.Y = kHalfPi;
    } else if (z < 0) {
      r.Y = -kHalfPi;
    } else {
      // The earth's centre: latitude pi/2 and a height of -b, so that Geocentric of the result
      // returns to the centre.
      r.Y = kHalfPi;
      r.Z = -SemiMinor;
      return r;
    }
  }
  // w is the distance from the Z axis. At w = 0 (a point on the axis), cosB0 and sum are 0, the
  // refinement loop is skipped, and cosP1 is 0, so the height comes from the z / sinP1 branch.
  const double w2 = x * x + y * y;
  const double w = std::sqrt(w2);
  const double t0 = z * kAd;
  const double s0 = std::sqrt(t0 * t0 + w2);
  const double sinB0 = t0 / s0;
  const double cosB0 = w / s0;
  const double sin3B0 = sinB0 * sinB0 * sinB0;
  const double t1 = z + SemiMinor * SecondEccentricity2 * sin3B0;
  const double sum = w - SemiMajor * Eccentricity2 * cosB0 * cosB0 * cosB0;
  const double s1 = std::sqrt(t1 * t1 + sum * sum);
  double sinP1 = t1 / s1;
  double cosP1 = sum / s1;
  // Bowring's step again from the estimate: the non-iterative estimate is
  // good to millimetres, each further step to rounding.
  for (int i = 0; i < kBowringRefinements && w > 0; ++i) {
    double cb = SemiMajor * cosP1, sb = SemiMinor * sinP1;
    const double nb = std::sqrt(cb * cb + sb * sb);
    cb /= nb;
    sb /= nb;
    const double t = z + SemiMinor * SecondEccentricity2 * sb * sb * sb;
    const double u = w - SemiMajor * Eccentricity2 * cb * cb * cb;
    const double su = std::sqrt(t * t + u * u);
    sinP1 = t / su;
    cosP1 = u / su;
  }
  const double rn = SemiMajor / std::sqrt(1.0 - Eccentricity2 * sinP1 * sinP1);
  // Within about 67.5 degrees of the equator the height is taken through cos phi; nearer the poles
  // cos phi is small, so it is taken through sin phi instead. The negated form covers a negative
  // cosine.
  if (cosP1 >= kAdCos67_5)
    r.Z = w / cosP1 - rn;
  else if (cosP1 <= -kAdCos67_5)
    r.Z = w / -cosP1 - rn;
  else
    r.Z = z / sinP1 + rn * (Eccentricity2 - 1.0);
  // For points on the axis the latitude set above is kept, since sinP1 / cosP1 would divide by
  // zero.
  if (!onAxis) r.Y = std::atan(sinP1 / cosP1);
  return r;
}

// --------------------------------------------------------------------- datum

const TGIS_Ellipsoid* TGIS_Datum::getEllipsoid() const {
  // The lookup happens at each call, so re-registering the ellipsoid's code changes the ellipsoid
  // this datum uses from then on.
  const TGIS_Ellipsoid* e = EllipsoidList ? EllipsoidList->FindEx(EllipsoidCode) : nullptr;
  if (!e) raise(Msg::EllipsoidNoExist, EllipsoidCode);
  return e;
}

const TGIS_Ellipsoid* TGIS_Datum::getEllipsoidWGS84() {
  // IndexWGS84 is refreshed by every AddEx, and getEllipsoid gives nullptr for -1, so a missing
  // "WE" raises here with the code as detail.
  const TGIS_Ellipsoid* e = EllipsoidList ? EllipsoidList->getEllipsoid(EllipsoidList->IndexWGS84) : nullptr;
  if (!e) raise(Msg::EllipsoidNoExist, "WE");
  return e;
}

const TGIS_Ellipsoid* TGIS_Datum::getEllipsoidWGS72() {
  const TGIS_Ellipsoid* e = EllipsoidList ? EllipsoidList->getEllipsoid(EllipsoidList->IndexWGS72) : nullptr;
  if (!e) raise(Msg::EllipsoidNoExist, "WD");
  return e;
}

void TGIS_Datum::checkValidity(const TGIS_Coordinate& ptg) const {
  // Bounds are inclusive; a NaN coordinate fails the test and raises.
  if (ptg.X >= Validity.XMin && ptg.X <= Validity.XMax && ptg.Y >= Validity.YMin && ptg.Y <= Validity.YMax)
    return;
  raise(Msg::CoordinatesInvalid);
}

TGIS_Coordinate TGIS_Datum::GeocentricToWGS84(const TGIS_Coordinate& p) const {
  switch (DatumType) {
    case TGIS_DatumType::gisDatumTypeWGS84:
      return p;
    case TGIS_DatumType::gisDatumTypeWGS72: {
      // WGS 72 has no geocentric formula, so the point goes to geodetic on the WGS 72 ellipsoid,
      // through the closed shift, and back to geocentric on WGS 84.
      const TGIS_Coordinate g = getEllipsoidWGS72()->Geodetic(p);
      return getEllipsoidWGS84()->Geocentric(GeodeticToWGS84(g));
    }
    case TGIS_DatumType::gisDatumTypeDATUM3: {
      TGIS_Coordinate r;
      r.X = p.X + DeltaX;
      r.Y = p.Y + DeltaY;
      r.Z = p.Z + DeltaZ;
      return r;
    }
    case TGIS_DatumType::gisDatumTypeDATUM7: {
      // Coordinate-frame rotation, small angles; Scale is the scale difference.
      TGIS_Coordinate r;
      // Scale is added times the coordinate, so the value stored for a DATUM7 datum acts as a
      // scale difference, not a factor.
      r.X = p.X + DeltaX + RotationZ * p.Y - RotationY * p.Z + Scale * p.X;
      r.Y = p.Y + DeltaY - RotationZ * p.X + RotationX * p.Z + Scale * p.Y;
      r.Z = p.Z + DeltaZ + RotationY * p.X - RotationX * p.Y + Scale * p.Z;
      return r;
    }
  }
  // Reached only for a type value outside the enumerators; the point is returned unshifted.
  return p;
}

TGIS_Coordinate TGIS_Datum::GeocentricFromWGS84(const TGIS_Coordinate& p) const {
  switch (DatumType) {
    case TGIS_DatumType::gisDatumTypeWGS84:
      return p;
    case TGIS_DatumType::gisDatumTypeWGS72: {
      const TGIS_Coordinate g = getEllipsoidWGS84()->Geodetic(p);
      return getEllipsoidWGS72()->Geocentric(GeodeticFromWGS84(g));
    }
    case TGIS_DatumType::gisDatumTypeDATUM3: {
      TGIS_Coordinate r;
      r.X = p.X - DeltaX;
      r.Y = p.Y - DeltaY;
      r.Z = p.Z - DeltaZ;
      return r;
    }
    case TGIS_DatumType::gisDatumTypeDATUM7: {
      TGIS_Coordinate r;
      r.X = p.X - DeltaX - RotationZ * p.Y + RotationY * p.Z - Scale * p.X;
      r.Y = p.Y - DeltaY + RotationZ * p.X - RotationX * p.Z - Scale * p.Y;
      r.Z = p.Z - DeltaZ - RotationY * p.X + RotationX * p.Y - Scale * p.Z;
      return r;
    }
  }
  return p;
}

namespace {

// The closed WGS 72 <-> WGS 84 formulas; dir is +1 towards WGS 84, -1 back.
TGIS_Coordinate wgs72Shift(const TGIS_Coordinate& p, int dir) {
  const TGIS_Ellipsoid* w84 = TGIS_Datum::getEllipsoidWGS84();
  const TGIS_Ellipsoid* w72 = TGIS_Datum::getEllipsoidWGS72();
  // dir picks which ellipsoid is the source, so da and df change sign with the direction.
  const TGIS_Ellipsoid* src = dir > 0 ? w72 : w84;
  const TGIS_Ellipsoid* dst = dir > 0 ? w84 : w72;
  const double da = dst->SemiMajor - src->SemiMajor;
  const double df = dst->Flattening - src->Flattening;
  const double a = src->SemiMajor;
  const double phi = p.Y;
  const double sphi = std::sin(phi);
  // The latitude shift is formed in arc-seconds and then divided by arc-seconds per radian to give
  // radians. The longitude shift is the same at every point, and the height shift depends only on
  // latitude.
  const double dphi = (dir * 4.5 * std::cos(phi) / (a * kArcSecond) + df * std::sin(2 * phi) / kArcSecond) /
                      kArcSecondsPerRadian;
  const double dlam = dir * 2.685867793346782e-06;  // 0.554 arc-seconds
  const double dh = dir * 4.5 * sphi + a * df * sphi * sphi - da + dir * 1.4;
  TGIS_Coordinate r;
  r.X = p.X + dlam;
  r.Y = p.Y + dphi;
  r.Z = p.Z + dh;
  return r;
}

}  // namespace

TGIS_Coordinate TGIS_Datum::GeodeticToWGS84(const TGIS_Coordinate& p) const {
  switch (DatumType) {
    case TGIS_DatumType::gisDatumTypeWGS84:
      return p;
    case TGIS_DatumType::gisDatumTypeWGS72:
      checkValidity(p);
      return wgs72Shift(p, +1);
    case TGIS_DatumType::gisDatumTypeDATUM3:
      checkValidity(p);
      // Molodensky divides by cos phi, so it is used only up to kNearPole. Nearer the poles the
      // geocentric route below is taken, which for a DATUM3 datum still applies only the three
      // shifts, because GeocentricToWGS84 switches on the type.
      if (p.Y >= -kNearPole && p.Y <= kNearPole) {
        TGIS_Coordinate s;
        s.X = DeltaX;
        s.Y = DeltaY;
        s.Z = DeltaZ;
        return Molodensky(p, *getEllipsoid(), *getEllipsoidWGS84(), s);
      }
      [[fallthrough]];
    case TGIS_DatumType::gisDatumTypeDATUM7:
      // Seven-parameter datums always go through geocentric coordinates, so
      // that their rotations and scale take part at every latitude.
      checkValidity(p);
      return getEllipsoidWGS84()->Geodetic(GeocentricToWGS84(getEllipsoid()->Geocentric(p)));
  }
  return p;
}

TGIS_Coordinate TGIS_Datum::GeodeticFromWGS84(const TGIS_Coordinate& p) const {
  switch (DatumType) {
    case TGIS_DatumType::gisDatumTypeWGS84:
      return p;
    case TGIS_DatumType::gisDatumTypeWGS72:
      checkValidity(p);
      return wgs72Shift(p, -1);
    case TGIS_DatumType::gisDatumTypeDATUM3:
      checkValidity(p);
      if (p.Y >= -kNearPole && p.Y <= kNearPole) {
        TGIS_Coordinate s;
        s.X = -DeltaX;
        s.Y = -DeltaY;
        s.Z = -DeltaZ;
        // The inverse swaps the ellipsoids and negates the shifts; this is one first-order step,
        // not an exact inverse of the forward shift.
        return Molodensky(p, *getEllipsoidWGS84(), *getEllipsoid(), s);
      }
      [[fallthrough]];
    case TGIS_DatumType::gisDatumTypeDATUM7:
      checkValidity(p);
      return getEllipsoid()->Geodetic(GeocentricFromWGS84(getEllipsoidWGS84()->Geocentric(p)));
  }
  return p;
}

TGIS_Coordinate TGIS_Datum::Molodensky(const TGIS_Coordinate& ptg, const TGIS_Ellipsoid& source,
                                       const TGIS_Ellipsoid& target, const TGIS_Coordinate& shifts) {
  const double a = source.SemiMajor;
  const double f = source.Flattening;
  const double da = target.SemiMajor - a;
  const double df = (target.SemiMajor - target.SemiMinor) / target.SemiMajor - f;
  const double dx = shifts.X, dy = shifts.Y, dz = shifts.Z;
  const double lam = ptg.X, phi = ptg.Y, h = ptg.Z;
  // A longitude above pi, allowed in [-pi, 2*pi], is brought into [-pi, pi] before its sine and
  // cosine.
  const double lamt = lam > kPi ? lam - kTwoPi : lam;
  const double sphi = std::sin(phi), cphi = std::cos(phi);
  const double slam = std::sin(lamt), clam = std::cos(lamt);
  const double e2 = 2 * f - f * f;
  const double ep2 = e2 / (1 - e2);
  const double w2 = 1 - e2 * sphi * sphi;
  const double w = std::sqrt(w2);
  // m is the meridian radius of curvature, and n the prime vertical radius, of the source
  // ellipsoid.
  const double m = a * (1 - e2) / (w2 * w);
  const double n = a / w;
  const double dphi = (cphi * dz - sphi * clam * dx - sphi * slam * dy + (e2 * sphi * cphi / w) * da +
                       sphi * cphi * (2 * n + ep2 * m * sphi * sphi) * (1 - f) * df) /
                      (m + h);
  const double dlam = (-slam * dx + clam * dy) / ((n + h) * cphi);
  const double dh = cphi * clam * dx + cphi * slam * dy + sphi * dz - w * da + (a * (1 - f) / w) * sphi * sphi * df;
  TGIS_Coordinate r;
  r.X = lam + dlam;
  r.Y = phi + dphi;
  r.Z = h + dh;
  // A single correction keeps the result in [-pi, 2*pi]: for example, 6.3 becomes about 0.017, and
  // -3.2 becomes about 3.08.
  if (r.X > kTwoPi)
    r.X -= kTwoPi;
  else if (r.X < -kPi)
    r.X += kTwoPi;
  return r;
}

// --------------------------------------------------------------------- lists

int TGIS_EllipsoidList::AddEx(const std::string& code, const std::string& description, double semiMajor,
                              double inverseFlattening) {
  // Both values must be finite, a > 0 and 1/f > 1, so the constructor's division and square roots
  // stay defined; NaN fails the test.
  if (!(std::isfinite(semiMajor) && semiMajor > 0 && std::isfinite(inverseFlattening) && inverseFlattening > 1))
    raise(Msg::IniParams);
  const int i = put(std::make_unique<TGIS_Ellipsoid>(code, description, semiMajor, inverseFlattening));
  // Inserting a new code can shift later indexes, so both remembered indexes are looked up again
  // after every addition.
  IndexWGS84 = IndexOf("WE");
  IndexWGS72 = IndexOf("WD");
  return i;
}

int TGIS_DatumList::AddEx(TGIS_DatumType type, const std::string& code, const std::string& description,
                          const std::string& ellipsoidCode, double n1, double n2, double n3, double n4, double n5,
                          double n6, double n7, double n8, double n9, double n10) {
  auto d = std::make_unique<TGIS_Datum>();
  d->DatumType = type;
  d->Code = code;
  d->Description = description;
  d->EllipsoidCode = ellipsoidCode;
  // Every datum starts with whole-world validity and Scale 1, and the switch overrides only what
  // its type uses; WGS types ignore all ten numbers.
  d->Validity = wholeWorld();
  d->Scale = 1.0;
  switch (type) {
    case TGIS_DatumType::gisDatumTypeWGS84:
    case TGIS_DatumType::gisDatumTypeWGS72:
      break;
    case TGIS_DatumType::gisDatumTypeDATUM3:
      d->DeltaX = n1;
      d->SigmaX = n2;
      d->DeltaY = n3;
      d->SigmaY = n4;
      d->DeltaZ = n5;
      d->SigmaZ = n6;
      // Validity is given in degrees as south, north, west, east and stored in radians.
      d->Validity.YMin = n7 * kDegToRad;
      d->Validity.YMax = n8 * kDegToRad;
      d->Validity.XMin = n9 * kDegToRad;
      d->Validity.XMax = n10 * kDegToRad;
      break;
    case TGIS_DatumType::gisDatumTypeDATUM7:
      d->DeltaX = n1;
      d->DeltaY = n2;
      d->DeltaZ = n3;
      // Rotations are given in arc-seconds: 1 arc-second becomes about 4.85e-6 radians.
      d->RotationX = n4 / kArcSecondsPerRadian;
      d->RotationY = n5 / kArcSecondsPerRadian;
      d->RotationZ = n6 / kArcSecondsPerRadian;
      d->Scale = n7;
      break;
  }
  const int i = put(std::move(d));
  // Recomputed after each addition for the same reason as in the ellipsoid list.
  IndexWGS84 = IndexOf("WGE");
  IndexWGS72 = IndexOf("WGD");
  return i;
}

const TGIS_Datum* TGIS_DatumList::getDatumWGS84() const { return getDatum(IndexWGS84); }
const TGIS_Datum* TGIS_DatumList::getDatumWGS72() const { return getDatum(IndexWGS72); }

void GisDatumsInit() {
  using namespace gis_datums_data;
  // Each list is filled only when it is nullptr, so a second call does nothing. A row repeating an
  // earlier code replaces it through put.
  if (!DatumList) {
    DatumList = new TGIS_DatumList();
    for (const DatumRow& r : kDatums)
      DatumList->AddEx(r.type, r.code, r.description, r.ellipsoid, r.n[0], r.n[1], r.n[2], r.n[3], r.n[4], r.n[5],
                       r.n[6], r.n[7], r.n[8], r.n[9]);
  }
  if (!EllipsoidList) {
    EllipsoidList = new TGIS_EllipsoidList();
    // Datums are filled first; this is harmless because datums find their ellipsoids by code only
    // when used.
    for (const EllipsoidRow& r : kEllipsoids) EllipsoidList->AddEx(r.code, r.description, r.semiMajor, r.inverseFlattening);
  }
}

void GisDatumsDone() {
  // Deleting a registry frees its retired objects too, so every pointer handed out earlier
  // dangles. Resetting to nullptr lets a later GisDatumsInit build the lists again.
  delete DatumList;
  DatumList = nullptr;
  delete EllipsoidList;
  EllipsoidList = nullptr;
}
