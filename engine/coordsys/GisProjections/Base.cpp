// The projection base: warnings, shared corrections, transactional set-up,
// copies; the prototype list and its start-up.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/coordsys/GisProjections.h"

using namespace gis_cs;

// Holds the shared base behaviour of map projections and the list of prototype projections built
// at start-up. SetUp and setDatum change a clone and then assign it back, so an exception from the
// trial leaves this object as it was. Conversions called without a warnings record of their own
// write into a per-thread record tagged with the object's key. getErrorMessage, getWarningCount
// and setErrorMessage read that record while the key still matches, and otherwise use the set-up
// warnings in Warnings_. The list keeps prototypes sorted by upper-cased code, and
// GisProjectionsInit must run after the datums exist, which it ensures by calling GisDatumsInit
// first.
TGIS_ProjectionList* ProjectionList = nullptr;

// The interval is open at both ends, so a tolerance of zero never matches; with reference 10 and
// tolerance 0.5, 9.6 matches but 10.5 does not.
bool GisFloatEQ(double value, double reference, double tolerance) {
  return reference - tolerance < value && value < reference + tolerance;
}

// ------------------------------------------------------------ warnings

void TGIS_ProjectionWarnings::add(const std::string& _text) {
  // A record whose Count is zero may still hold old text, so that text is dropped before the first
  // new message.
  if (Count == 0) Text.clear();
  // An empty message wipes the earlier text but still raises Count.
  if (_text.empty()) Text.clear();
  // Messages are joined by a carriage return, so adding "A" and then "B" gives "A\rB" with Count
  // 2.
  if (!Text.empty()) Text += '\r';
  Text += _text;
  ++Count;
}

void TGIS_ProjectionWarnings::add(Msg _msg) { add(text(_msg)); }

namespace {

// Keys start at 1 because a key of 0 in the per-thread record means no object owns it; relaxed
// ordering is enough since only uniqueness matters.
std::atomic<uint64_t> gNextKey{1};

// The warnings of the latest conversion the thread made without a warnings
// record of its own, and the object that made it.
struct LastConversion {
  uint64_t key = 0;
  TGIS_ProjectionWarnings warnings;
};
// Being thread_local, warnings left by one thread's conversions are never seen by another thread's
// getErrorMessage.
thread_local LastConversion tLast;

}  // namespace

TGIS_ProjectionAbstract::ObjectKey::ObjectKey() : value(gNextKey.fetch_add(1, std::memory_order_relaxed)) {}
// A copy draws a fresh key instead of taking the source's, so it never claims the source's
// per-thread warnings.
TGIS_ProjectionAbstract::ObjectKey::ObjectKey(const ObjectKey&) : ObjectKey() {}

// ---------------------------------------------------------------- base

TGIS_ProjectionAbstract::TGIS_ProjectionAbstract() {
  // If there is no datum list, the check below refuses construction unless a datum was already
  // set.
  if (DatumList) Datum = DatumList->getDatumWGS84();
  if (!Datum) raise(Msg::EllipsoidNoExist, "WGE");
  Ellipsoid = Datum->getEllipsoid();
}

// This must follow every change of Datum, because the cached semi-axes and eccentricities feed the
// formulas.
void TGIS_ProjectionAbstract::datumChanged() {
  Ellipsoid = Datum->getEllipsoid();
  a_ = Ellipsoid->SemiMajor;
  b_ = Ellipsoid->SemiMinor;
  a2_ = Ellipsoid->SemiMajor2;
  b2_ = Ellipsoid->SemiMinor2;
  e2_ = Ellipsoid->Eccentricity2;
  e_ = Ellipsoid->Eccentricity;
  ep2_ = Ellipsoid->SecondEccentricity2;
}

// The base set-up ignores the parameters and only refreshes the ellipsoid constants.
void TGIS_ProjectionAbstract::doSetUp(const TGIS_ProjectionParams&) { datumChanged(); }

// Packs the positional arguments into one parameter record, so both overloads go through the same
// trial set-up.
void TGIS_ProjectionAbstract::SetUp(double _centralMeridian, double _originLatitude, double _falseEasting,
                                    double _falseNorthing, double _standardParallel_1, double _standardParallel_2,
                                    int32_t _zone, double _scaleFactor, double _longitudeOfCenter,
                                    double _latitudeOfCenter, double _azimuth, double _longitudeOfPoint_1,
                                    double _latitudeOfPoint_1, double _longitudeOfPoint_2,
                                    double _latitudeOfPoint_2) {
  TGIS_ProjectionParams p;
  p.CentralMeridian = _centralMeridian;
  p.OriginLatitude = _originLatitude;
  p.FalseEasting = _falseEasting;
  p.FalseNorthing = _falseNorthing;
  p.StandardParallel_1 = _standardParallel_1;
  p.StandardParallel_2 = _standardParallel_2;
  p.Zone = _zone;
  p.ScaleFactor = _scaleFactor;
  p.LongitudeOfCenter = _longitudeOfCenter;
  p.LatitudeOfCenter = _latitudeOfCenter;
  p.Azimuth = _azimuth;
  p.LongitudeOfPoint_1 = _longitudeOfPoint_1;
  p.LatitudeOfPoint_1 = _latitudeOfPoint_1;
  p.LongitudeOfPoint_2 = _longitudeOfPoint_2;
  p.LatitudeOfPoint_2 = _latitudeOfPoint_2;
  SetUp(p);
}

void TGIS_ProjectionAbstract::SetUp(const TGIS_ProjectionParams& _params) {
  // The trial is set up first and copied back only on success.
  TGIS_ProjectionPtr trial = clone();
  trial->doSetUp(_params);
  assign(*trial);
  // The set-up's warnings are now the latest.
  if (tLast.key == key_.value) tLast.key = 0;
}

// Returns the stored values, which may differ from those passed in; a central meridian of 4 rad
// comes back as about -2.283 after setUpOrigin.
TGIS_ProjectionParams TGIS_ProjectionAbstract::getParams() const {
  TGIS_ProjectionParams p;
  p.CentralMeridian = CentralMeridian;
  p.OriginLatitude = OriginLatitude;
  p.FalseEasting = FalseEasting;
  p.FalseNorthing = FalseNorthing;
  p.StandardParallel_1 = StandardParallel_1;
  p.StandardParallel_2 = StandardParallel_2;
  p.Zone = Zone;
  p.ScaleFactor = ScaleFactor;
  p.LongitudeOfCenter = LongitudeOfCenter;
  p.LatitudeOfCenter = LatitudeOfCenter;
  p.Azimuth = Azimuth;
  p.LongitudeOfPoint_1 = LongitudeOfPoint_1;
  p.LatitudeOfPoint_1 = LatitudeOfPoint_1;
  p.LongitudeOfPoint_2 = LongitudeOfPoint_2;
  p.LatitudeOfPoint_2 = LatitudeOfPoint_2;
  return p;
}

// Non-finite input is refused, and a result that overflowed (input far
// outside any sensible range) is reported instead of handed on.
TGIS_Coordinate TGIS_ProjectionAbstract::Projected(const TGIS_Coordinate& _ptg,
                                                   TGIS_ProjectionWarnings& _warnings) const {
  // Clearing first means the record holds only this conversion's warnings.
  _warnings.clear();
  // Projections that don't check input skip both finiteness tests and pass any result through.
  if (!checksInput()) return forward(_ptg, _warnings);
  if (!(std::isfinite(_ptg.X) && std::isfinite(_ptg.Y)))
    raise(Msg::CoordinateInvalid, floatText(_ptg.X) + " " + floatText(_ptg.Y));
  const TGIS_Coordinate r = forward(_ptg, _warnings);
  if (!(std::isfinite(r.X) && std::isfinite(r.Y))) raise(Msg::PrjNotSolvable);
  return r;
}

TGIS_Coordinate TGIS_ProjectionAbstract::Unprojected(const TGIS_Coordinate& _ptg,
                                                     TGIS_ProjectionWarnings& _warnings) const {
  // Mirrors Projected for the inverse direction, with the same checks.
  _warnings.clear();
  if (!checksInput()) return inverse(_ptg, _warnings);
  if (!(std::isfinite(_ptg.X) && std::isfinite(_ptg.Y)))
    raise(Msg::CoordinateInvalid, floatText(_ptg.X) + " " + floatText(_ptg.Y));
  const TGIS_Coordinate r = inverse(_ptg, _warnings);
  if (!(std::isfinite(r.X) && std::isfinite(r.Y))) raise(Msg::PrjNotSolvable);
  return r;
}

TGIS_Coordinate TGIS_ProjectionAbstract::Projected(const TGIS_Coordinate& _ptg) const {
  // Tags the thread's record with this object before converting, so later warning queries on this
  // object read the conversion's warnings.
  LastConversion& last = tLast;
  last.key = key_.value;
  return Projected(_ptg, last.warnings);
}

TGIS_Coordinate TGIS_ProjectionAbstract::Unprojected(const TGIS_Coordinate& _ptg) const {
  LastConversion& last = tLast;
  last.key = key_.value;
  return Unprojected(_ptg, last.warnings);
}

// The copy starts without the source's set-up warnings.
TGIS_ProjectionPtr TGIS_ProjectionAbstract::CreateCopy() const {
  TGIS_ProjectionPtr copy = clone();
  copy->Warnings_.clear();
  return copy;
}

void TGIS_ProjectionAbstract::setDatum(const TGIS_Datum* _datum) {
  // A null or unchanged datum is a no-op and leaves the warnings untouched.
  if (!_datum || _datum == Datum) return;
  TGIS_ProjectionPtr trial = clone();
  trial->Datum = _datum;
  trial->datumChanged();
  assign(*trial);
}

std::string TGIS_ProjectionAbstract::getErrorMessage() const {
  // A Count of zero yields an empty string even if Text still holds old messages.
  const TGIS_ProjectionWarnings& w = tLast.key == key_.value ? tLast.warnings : Warnings_;
  return w.Count == 0 ? std::string() : w.Text;
}

int32_t TGIS_ProjectionAbstract::getWarningCount() const {
  return tLast.key == key_.value ? tLast.warnings.Count : Warnings_.Count;
}

void TGIS_ProjectionAbstract::setErrorMessage(const std::string& _text) {
  // Adds to the latest warnings, whether a conversion's or the set-up's.
  if (tLast.key == key_.value) {
    // The conversion's warnings become the set-up record, so one conversion warning plus "x" gives
    // Count 2 and text "w\rx".
    Warnings_ = tLast.warnings;
    tLast.key = 0;
  }
  Warnings_.add(_text);
}

// Clamps to [lo, hi] and adds one warning when clamping; NaN fails both tests and passes through
// unchanged. With value 5 and bounds -1 to 1, the result is 1 with one warning.
double TGIS_ProjectionAbstract::fixRange(double _v, double _lo, double _hi, Msg _msg, TGIS_ProjectionWarnings& _w) {
  if (_v < _lo) {
    _w.add(_msg);
    return _lo;
  }
  if (_v > _hi) {
    _w.add(_msg);
    return _hi;
  }
  return _v;
}

double TGIS_ProjectionAbstract::fixLatitude(double _phi, double _limit, TGIS_ProjectionWarnings& _w) {
  return fixRange(_phi, -_limit, _limit, Msg::LatitudeFixed, _w);
}

double TGIS_ProjectionAbstract::fixLongitude(double _lam, TGIS_ProjectionWarnings& _w) {
  // The accepted range runs from -pi to 2pi, so 4.0 rad passes unchanged while 7 becomes 2pi with
  // a warning.
  return fixRange(_lam, -kPi, kTwoPi, Msg::LongitudeFixed, _w);
}

double TGIS_ProjectionAbstract::fixOriginLatitude(double _phi, double _limit) {
  return fixRange(_phi, -_limit, _limit, Msg::OriginLatitudeFixed);
}

// Below -pi the caller picks the replacement, while above 2pi the value becomes 2pi; both cases
// warn into Warnings_.
double TGIS_ProjectionAbstract::fixCentralMeridian(double _cm, double _belowValue) {
  if (_cm < -kPi) {
    Warnings_.add(Msg::CentralMeridianFixed);
    return _belowValue;
  }
  if (_cm > kTwoPi) {
    Warnings_.add(Msg::CentralMeridianFixed);
    return kTwoPi;
  }
  return _cm;
}

void TGIS_ProjectionAbstract::fixGeodetic(const TGIS_Coordinate& _ptg, double _limit, double& _phi, double& _dlam,
                                          TGIS_ProjectionWarnings& _w) const {
  _phi = fixLatitude(_ptg.Y, _limit, _w);
  const double lam = fixLongitude(_ptg.X, _w);
  // Both inputs are clamped before the offset from the central meridian is taken.
  _dlam = wrapOnce(lam - CentralMeridian);
}

void TGIS_ProjectionAbstract::fixProjected(const TGIS_Coordinate& _ptg, double _eastMin, double _eastMax,
                                           double _northMin, double _northMax, double& _x, double& _y,
                                           TGIS_ProjectionWarnings& _w) const {
  // Limits are relative to the false origin: with FalseEasting 500000 and limits of plus or minus
  // 100, an X of 500150 becomes 500100 with EastingFixed.
  _x = fixRange(_ptg.X, FalseEasting + _eastMin, FalseEasting + _eastMax, Msg::EastingFixed, _w);
  _y = fixRange(_ptg.Y, FalseNorthing + _northMin, FalseNorthing + _northMax, Msg::NorthingFixed, _w);
}

void TGIS_ProjectionAbstract::fixProjected(const TGIS_Coordinate& _ptg, double& _x, double& _y,
                                           TGIS_ProjectionWarnings& _w) const {
  fixProjected(_ptg, -EastingRange, EastingRange, -NorthingRange, NorthingRange, _x, _y, _w);
}

void TGIS_ProjectionAbstract::setUpOrigin(const TGIS_ProjectionParams& _params, bool _usesOrigin) {
  resetWarnings();
  TGIS_ProjectionAbstract::doSetUp(_params);
  // When the projection has no origin latitude, the current OriginLatitude is kept.
  const double ol = _usesOrigin ? fixOriginLatitude(_params.OriginLatitude, kHalfPi) : OriginLatitude;
  double cm = fixCentralMeridian(_params.CentralMeridian, kPi);
  // Folds the meridian into (-pi, pi]: 4 becomes about -2.283, 7 is clamped to 2pi and then
  // becomes 0, and -4 is replaced by pi and stays pi.
  if (cm > kPi) cm -= kTwoPi;
  CentralMeridian = cm;
  OriginLatitude = ol;
  FalseEasting = _params.FalseEasting;
  FalseNorthing = _params.FalseNorthing;
}

// ---------------------------------------------------------------- list

namespace {

// Only ASCII letters are changed; other bytes are copied as they are.
std::string upperCode(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

}  // namespace

// A linear scan over upper-cased codes makes lookup case-insensitive and returns -1 when nothing
// matches.
int TGIS_ProjectionList::indexOf(std::string_view _code) const {
  const std::string key = upperCode(_code);
  for (size_t i = 0; i < items_.size(); ++i)
    if (upperCode(items_[i]->getCode()) == key) return static_cast<int>(i);
  return -1;
}

int TGIS_ProjectionList::AddEx(TGIS_ProjectionPtr _projection) {
  if (!_projection) return -1;
  const std::string key = upperCode(_projection->getCode());
  const int existing = indexOf(key);
  if (existing >= 0) {
    // The displaced prototype is kept in retired_ instead of being destroyed, so pointers handed
    // out earlier by FindEx or getProjection still point at a live object.
    retired_.push_back(std::move(items_[static_cast<size_t>(existing)]));
    items_[static_cast<size_t>(existing)] = std::move(_projection);
    return existing;
  }
  // Insertion keeps items_ sorted by upper-cased code; adding "b" to codes A and C returns 1 and
  // moves C to index 2.
  auto it = std::lower_bound(items_.begin(), items_.end(), key, [](const TGIS_ProjectionPtr& p, const std::string& k) {
    return upperCode(p->getCode()) < k;
  });
  it = items_.insert(it, std::move(_projection));
  return static_cast<int>(it - items_.begin());
}

const TGIS_ProjectionAbstract* TGIS_ProjectionList::FindEx(std::string_view _code) const {
  const int i = indexOf(_code);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

const TGIS_ProjectionAbstract* TGIS_ProjectionList::getProjection(int _index) const {
  // An index out of range yields null rather than failing.
  if (_index < 0 || _index >= getCount()) return nullptr;
  return items_[static_cast<size_t>(_index)].get();
}

void GisProjectionsInit() {
  // Datums come first because every projection's constructor needs the WGS84 datum; a second call
  // re-runs this and then returns.
  GisDatumsInit();
  if (ProjectionList) return;
  auto* list = new TGIS_ProjectionList();
  list->AddEx(std::make_unique<TGIS_ProjectionGeodetic>());
  list->AddEx(std::make_unique<TGIS_ProjectionGeocentric>());
  list->AddEx(std::make_unique<TGIS_ProjectionAlbers>());
  list->AddEx(std::make_unique<TGIS_ProjectionMercator>());
  list->AddEx(std::make_unique<TGIS_ProjectionRobinson>());
  list->AddEx(std::make_unique<TGIS_ProjectionBonne>());
  list->AddEx(std::make_unique<TGIS_ProjectionCassini>());
  list->AddEx(std::make_unique<TGIS_ProjectionCEA>());
  list->AddEx(std::make_unique<TGIS_ProjectionTCEA>());
  list->AddEx(std::make_unique<TGIS_ProjectionEQC>());
  list->AddEx(std::make_unique<TGIS_ProjectionMillerCyl>());
  list->AddEx(std::make_unique<TGIS_ProjectionMollweide>());
  list->AddEx(std::make_unique<TGIS_ProjectionEckert4>());
  list->AddEx(std::make_unique<TGIS_ProjectionEckert6>());
  list->AddEx(std::make_unique<TGIS_ProjectionWagner4>());
  list->AddEx(std::make_unique<TGIS_ProjectionWagner7>());
  list->AddEx(std::make_unique<TGIS_ProjectionGrinten>());
  list->AddEx(std::make_unique<TGIS_ProjectionLambert>());
  list->AddEx(std::make_unique<TGIS_ProjectionOrthographic>());
  list->AddEx(std::make_unique<TGIS_ProjectionPolarStereographic>());
  list->AddEx(std::make_unique<TGIS_ProjectionPolyconic>());
  list->AddEx(std::make_unique<TGIS_ProjectionSinusoid>());
  list->AddEx(std::make_unique<TGIS_ProjectionTransverseMercator>());
  list->AddEx(std::make_unique<TGIS_ProjectionUTM>());
  list->AddEx(std::make_unique<TGIS_ProjectionHotine>());
  list->AddEx(std::make_unique<TGIS_ProjectionHotine2>());
  list->AddEx(std::make_unique<TGIS_ProjectionNZMG>());
  // The list is published only after every prototype has been added.
  ProjectionList = list;
}

void GisProjectionsDone() {
  delete ProjectionList;
  // Resetting to null lets a later GisProjectionsInit build a fresh list.
  ProjectionList = nullptr;
}
