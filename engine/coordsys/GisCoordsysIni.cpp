// Loading and saving ellipsoids, datums and projections as configuration
// keys ("Ellipsoid.Code", "Datum.Code", "Projection.Code" ...) of the
// current section of a layer or project configuration.

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/coordsys/GisProjections.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisParamsSyntax.h"

using namespace gis_cs;

namespace {

// Both an empty value and the literal text nil count as absent, so the caller's default applies.
bool missing(const std::string& raw) { return raw.empty() || raw == "nil"; }

// A floating-point key: the default when absent; false when the text is
// there but not a number.
bool readFloat(TGIS_Ini& ini, const std::string& key, double def, double& out) {
  // Reads the raw text so that an absent key and an unreadable one can be told apart. NaN is
  // passed as ParamFloat's default, and a NaN result means the text did not parse. For example,
  // "abc" gives false, while an empty value gives def and true.
  const std::string raw = ini.ReadRaw(key);
  if (missing(raw)) {
    out = def;
    return true;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  out = ParamFloat(raw, nan);
  return !std::isnan(out);
}

// Strips spaces only, then requires from_chars to consume all that is left. So " 33 " gives 33 and
// true. "33N" stops at N and "99999999999" overflows int32_t, and both give false.
bool readInteger(TGIS_Ini& ini, const std::string& key, int32_t def, int32_t& out) {
  std::string raw = ini.ReadRaw(key);
  if (missing(raw)) {
    out = def;
    return true;
  }
  size_t b = 0, e = raw.size();
  while (b < e && raw[b] == ' ') ++b;
  while (e > b && raw[e - 1] == ' ') --e;
  auto r = std::from_chars(raw.data() + b, raw.data() + e, out);
  return r.ec == std::errc() && r.ptr == raw.data() + e;
}

// Pi over 180. SaveToIni divides the validity bounds by it, so the file holds degrees.
constexpr double kRadiansPerDegree = 0.017453292519943295769;

}  // namespace

// ---------------------------------------------------------------- ellipsoids

const TGIS_Ellipsoid* TGIS_EllipsoidList::LoadFromIni(TGIS_Ini& _ini) {
  // A code already in the list returns that entry and the other keys are ignored. Otherwise the
  // values read are added under the code, but the result is still nullptr, so a caller wanting the
  // new entry must look it up again. An empty code adds nothing.
  const std::string code = _ini.ReadString("Ellipsoid.Code", "");
  if (const TGIS_Ellipsoid* e = code.empty() ? nullptr : FindEx(code)) return e;
  const std::string description = _ini.ReadString("Ellipsoid.Description", "");
  const double a = _ini.ReadFloat("Ellipsoid.SemiMajor", 0);
  // The key named Flattering holds the inverse flattening. SaveToIni writes 1.0 / Flattening, so a
  // flattening of 1/298.257223563 is saved as 298.257223563.
  const double invf = _ini.ReadFloat("Ellipsoid.Flattering", 0);  // holds 1/f
  if (!code.empty()) AddEx(code, description, a, invf);
  return nullptr;
}

void TGIS_EllipsoidList::SaveToIni(TGIS_Ini& _ini, const std::string& _code) const {
  const TGIS_Ellipsoid* e = FindEx(_code);
  // An unknown code writes nothing.
  if (!e) return;
  _ini.WriteString("Ellipsoid.Code", e->Code);
  _ini.WriteString("Ellipsoid.Description", e->Description);
  _ini.WriteFloat("Ellipsoid.SemiMajor", e->SemiMajor);
  _ini.WriteFloat("Ellipsoid.Flattering", 1.0 / e->Flattening);
}

// -------------------------------------------------------------------- datums

const TGIS_Datum* TGIS_DatumList::LoadFromIni(TGIS_Ini& _ini) {
  // A known code returns its entry. Otherwise every key is read with its default, and a non-empty
  // code is added while nullptr is still returned.
  const std::string code = _ini.ReadString("Datum.Code", "");
  if (const TGIS_Datum* d = code.empty() ? nullptr : FindEx(code)) return d;
  const std::string description = _ini.ReadString("Datum.Description", "");
  const std::string ellipsoid = _ini.ReadString("Datum.Ellipsoid", "");
  const double dx = _ini.ReadFloat("Datum.Delta.X", 0);
  const double dy = _ini.ReadFloat("Datum.Delta.Y", 0);
  const double dz = _ini.ReadFloat("Datum.Delta.Z", 0);
  const double sx = _ini.ReadFloat("Datum.Sigma.X", 0);
  const double sy = _ini.ReadFloat("Datum.Sigma.Y", 0);
  const double sz = _ini.ReadFloat("Datum.Sigma.Z", 0);
  const double rx = _ini.ReadFloat("Datum.Rotation.X", 0);
  const double ry = _ini.ReadFloat("Datum.Rotation.Y", 0);
  const double rz = _ini.ReadFloat("Datum.Rotation.Z", 0);
  // A section without a validity box is valid everywhere.
  const double ymin = _ini.ReadFloat("Datum.Validity.YMin", -90);
  const double ymax = _ini.ReadFloat("Datum.Validity.YMax", 90);
  const double xmin = _ini.ReadFloat("Datum.Validity.XMin", -180);
  const double xmax = _ini.ReadFloat("Datum.Validity.XMax", 180);
  const double scale = _ini.ReadFloat("Datum.Scale", 0);
  if (code.empty()) return nullptr;
  // Any non-zero rotation selects the seven-parameter datum, which takes the deltas, rotations and
  // scale but no sigmas or validity box. With all rotations zero, the three-parameter datum takes
  // the sigmas and validity instead, and the scale goes unused.
  if (rx != 0 || ry != 0 || rz != 0)
    AddEx(TGIS_DatumType::gisDatumTypeDATUM7, code, description, ellipsoid, dx, dy, dz, rx, ry, rz, scale, 0, 0, 0);
  else
    AddEx(TGIS_DatumType::gisDatumTypeDATUM3, code, description, ellipsoid, dx, sx, dy, sy, dz, sz, ymin, ymax, xmin,
          xmax);
  return nullptr;
}

void TGIS_DatumList::SaveToIni(TGIS_Ini& _ini, const std::string& _code) const {
  const TGIS_Datum* d = FindEx(_code);
  if (!d) return;
  _ini.WriteString("Datum.Code", d->Code);
  _ini.WriteString("Datum.Description", d->Description);
  _ini.WriteString("Datum.Ellipsoid", d->EllipsoidCode);
  _ini.WriteFloat("Datum.Delta.X", d->DeltaX);
  _ini.WriteFloat("Datum.Delta.Y", d->DeltaY);
  _ini.WriteFloat("Datum.Delta.Z", d->DeltaZ);
  _ini.WriteFloat("Datum.Sigma.X", d->SigmaX);
  _ini.WriteFloat("Datum.Sigma.Y", d->SigmaY);
  _ini.WriteFloat("Datum.Sigma.Z", d->SigmaZ);
  // Rotations are written multiplied by kArcSecondsPerRadian and validity bounds in degrees.
  // LoadFromIni passes the values it reads to AddEx as they are.
  _ini.WriteFloat("Datum.Rotation.X", d->RotationX * kArcSecondsPerRadian);
  _ini.WriteFloat("Datum.Rotation.Y", d->RotationY * kArcSecondsPerRadian);
  _ini.WriteFloat("Datum.Rotation.Z", d->RotationZ * kArcSecondsPerRadian);
  _ini.WriteFloat("Datum.Validity.YMin", d->Validity.YMin / kRadiansPerDegree);
  _ini.WriteFloat("Datum.Validity.YMax", d->Validity.YMax / kRadiansPerDegree);
  _ini.WriteFloat("Datum.Validity.XMin", d->Validity.XMin / kRadiansPerDegree);
  _ini.WriteFloat("Datum.Validity.XMax", d->Validity.XMax / kRadiansPerDegree);
  _ini.WriteFloat("Datum.Scale", d->Scale);
}

// --------------------------------------------------------------- projections

void TGIS_ProjectionAbstract::LoadFromIni(TGIS_Ini& _ini) {
  // Everything is read into a trial copy; the projection takes it only when
  // the whole section is sound.
  TGIS_ProjectionPtr trial = clone();
  // Any std::exception thrown in this block, including one from SetUp, is turned into
  // Msg::IniParams. Assign runs only after the block completes, so the trial copy replaces this
  // projection's state only when the whole section was read.
  try {
    // The code is upper-cased before the comparison and defaults to this projection's own code. So
    // an absent key passes, and any code other than its own is rejected.
    const std::string code = GisUpperCase(_ini.ReadString("Projection.Code", getCode()));
    if (code != getCode()) raise(Msg::IniParams);
    // An absent datum key keeps the current datum; a code that is not found, or a missing
    // DatumList, is rejected.
    const std::string datumCode = GisUpperCase(_ini.ReadString("Projection.Datum", Datum->Code));
    const TGIS_Datum* datum = DatumList ? DatumList->FindEx(datumCode) : nullptr;
    if (!datum) raise(Msg::IniParams);
    trial->setDatum(datum);
    TGIS_ProjectionParams p = trial->getParams();
    // Each key defaults to the trial's current value, so absent keys leave those parameters
    // unchanged, and && stops at the first unreadable key. The keys spelled Paralell match the
    // ones SaveToIni writes.
    bool ok = readFloat(_ini, "Projection.CentralMeridian", p.CentralMeridian, p.CentralMeridian) &&
              readFloat(_ini, "Projection.OriginLatitude", p.OriginLatitude, p.OriginLatitude) &&
              readFloat(_ini, "Projection.FalseEasting", p.FalseEasting, p.FalseEasting) &&
              readFloat(_ini, "Projection.FalseNorthing", p.FalseNorthing, p.FalseNorthing) &&
              readFloat(_ini, "Projection.StandardParalell_1", p.StandardParallel_1, p.StandardParallel_1) &&
              readFloat(_ini, "Projection.StandardParalell_2", p.StandardParallel_2, p.StandardParallel_2) &&
              readInteger(_ini, "Projection.Zone", p.Zone, p.Zone) &&
              readFloat(_ini, "Projection.ScaleFactor", p.ScaleFactor, p.ScaleFactor) &&
              readFloat(_ini, "Projection.LongitudeOfCenter", p.LongitudeOfCenter, p.LongitudeOfCenter) &&
              readFloat(_ini, "Projection.LatitudeOfCenter", p.LatitudeOfCenter, p.LatitudeOfCenter) &&
              readFloat(_ini, "Projection.Azimuth", p.Azimuth, p.Azimuth) &&
              readFloat(_ini, "Projection.LongitudeOfPoint_1", p.LongitudeOfPoint_1, p.LongitudeOfPoint_1) &&
              readFloat(_ini, "Projection.LatitudeOfPoint_1", p.LatitudeOfPoint_1, p.LatitudeOfPoint_1) &&
              readFloat(_ini, "Projection.LongitudeOfPoint_2", p.LongitudeOfPoint_2, p.LongitudeOfPoint_2) &&
              readFloat(_ini, "Projection.LatitudeOfPoint_2", p.LatitudeOfPoint_2, p.LatitudeOfPoint_2);
    if (!ok) raise(Msg::IniParams);
    // SetUp receives the complete parameter set at once, after the datum has been set on the
    // trial.
    trial->SetUp(p);
  } catch (const std::exception&) {
    raise(Msg::IniParams);
  }
  assign(*trial);
}

// Writes every parameter key whether or not the projection uses it, so LoadFromIni finds each key
// it reads. Datum is dereferenced here, so a datum must be set.
void TGIS_ProjectionAbstract::SaveToIni(TGIS_Ini& _ini) const {
  _ini.WriteString("Projection.Code", getCode());
  _ini.WriteString("Projection.Datum", Datum->Code);
  _ini.WriteFloat("Projection.CentralMeridian", CentralMeridian);
  _ini.WriteFloat("Projection.OriginLatitude", OriginLatitude);
  _ini.WriteFloat("Projection.FalseEasting", FalseEasting);
  _ini.WriteFloat("Projection.FalseNorthing", FalseNorthing);
  _ini.WriteFloat("Projection.StandardParalell_1", StandardParallel_1);
  _ini.WriteFloat("Projection.StandardParalell_2", StandardParallel_2);
  _ini.WriteInteger("Projection.Zone", Zone);
  _ini.WriteFloat("Projection.ScaleFactor", ScaleFactor);
  _ini.WriteFloat("Projection.LongitudeOfCenter", LongitudeOfCenter);
  _ini.WriteFloat("Projection.LatitudeOfCenter", LatitudeOfCenter);
  _ini.WriteFloat("Projection.Azimuth", Azimuth);
  _ini.WriteFloat("Projection.LongitudeOfPoint_1", LongitudeOfPoint_1);
  _ini.WriteFloat("Projection.LatitudeOfPoint_1", LatitudeOfPoint_1);
  _ini.WriteFloat("Projection.LongitudeOfPoint_2", LongitudeOfPoint_2);
  _ini.WriteFloat("Projection.LatitudeOfPoint_2", LatitudeOfPoint_2);
}

// With no code key, the GED prototype is used. An unknown code gives nullptr, while a failure in
// LoadFromIni propagates to the caller.
TGIS_ProjectionPtr TGIS_ProjectionList::CreateFromIni(TGIS_Ini& _ini) const {
  const std::string code = _ini.ReadString("Projection.Code", "GED");
  const TGIS_ProjectionAbstract* proto = ProjectionList ? ProjectionList->FindEx(code) : nullptr;
  if (!proto) return nullptr;
  TGIS_ProjectionPtr copy = proto->CreateCopy();
  copy->LoadFromIni(_ini);
  return copy;
}

TGIS_ProjectionPtr TGIS_ProjectionList::LoadFromIni(TGIS_Ini& _ini) const {
  // Unlike CreateFromIni, an absent or empty code gives nullptr, and the empty code is what
  // SaveToIni writes for no projection.
  const std::string code = _ini.ReadString("Projection.Code", "");
  if (code.empty()) return nullptr;
  const TGIS_ProjectionAbstract* proto = ProjectionList ? ProjectionList->FindEx(code) : nullptr;
  if (!proto) return nullptr;
  TGIS_ProjectionPtr copy = proto->CreateCopy();
  copy->LoadFromIni(_ini);
  return copy;
}

void TGIS_ProjectionList::SaveToIni(TGIS_Ini& _ini, const TGIS_ProjectionAbstract* _projection) const {
  // No projection is saved as an empty code, which LoadFromIni reads back as nullptr.
  if (_projection)
    _projection->SaveToIni(_ini);
  else
    _ini.WriteString("Projection.Code", "");
}
