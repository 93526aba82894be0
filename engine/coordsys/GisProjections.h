// Map projections: the projection base, its parameters and warnings, the 27
// projection classes and the list of their prototypes looked up by short
// code ("GED", "UTM").
//
// A projection turns geodetic coordinates (longitude X, latitude Y in
// radians on the ellipsoid of its datum, height Z) into projected ones
// (easting X, northing Y in metres) and back. Out-of-range input is corrected
// to the nearest limit and leaves a warning text (getErrorMessage); formulas
// that cannot be evaluated raise EGIS_Exception. Non-finite X or Y raises
// GIS_RS_ERR_COORIDINATE_INVALID in every class but "GED".
//
// Each class keeps its formulas in one file under GisProjections/: the
// constants at the top, then set-up, forward and inverse. Pieces several
// families share live in GisProjections/Common.h and in the base
// (Base.cpp). Prototypes in ProjectionList are read-only; layers and viewers
// work on CreateCopy().
//
// Conversions (Projected, Unprojected) do not change the projection: one
// object can serve several threads at once. The warnings of a conversion go
// to the caller's TGIS_ProjectionWarnings, or, without one, to a record of
// the calling thread that getErrorMessage reads back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/coordsys/GisCoordsysSupport.h"
#include "engine/coordsys/GisDatums.h"

class TGIS_Ini;

enum TGIS_ProjectionParameter : uint8_t {
  gppCentralMeridian,
  gppOriginLatitude,
  gppFalseEasting,
  gppFalseNorthing,
  gppStandardParallel_1,
  gppStandardParallel_2,
  gppZone,
  gppScaleFactor,
  gppCenter,
  gppAzimuth,
  gppPoint_1,
  gppPoint_2,
};

// Bit n stands for the parameter of ordinal n.
using TGIS_ProjectionParameterSet = uint16_t;

constexpr TGIS_ProjectionParameterSet gppBit(TGIS_ProjectionParameter p) {
  return static_cast<TGIS_ProjectionParameterSet>(1u << p);
}

// True when reference - tolerance < value < reference + tolerance.
bool GisFloatEQ(double value, double reference, double tolerance);

// The fifteen values SetUp takes, in its order; angles in radians.
struct TGIS_ProjectionParams {
  double CentralMeridian = 0;
  double OriginLatitude = 0;
  double FalseEasting = 0;
  double FalseNorthing = 0;
  double StandardParallel_1 = 0;
  double StandardParallel_2 = 0;
  int32_t Zone = 0;
  double ScaleFactor = 1.0;
  double LongitudeOfCenter = 0;
  double LatitudeOfCenter = 0;
  double Azimuth = 0;
  double LongitudeOfPoint_1 = 0;
  double LatitudeOfPoint_1 = 0;
  double LongitudeOfPoint_2 = 0;
  double LatitudeOfPoint_2 = 0;
};

// Warnings of one conversion or set-up: their number and their texts joined
// by a carriage return.
struct TGIS_ProjectionWarnings {
  int32_t Count = 0;
  std::string Text;
  // Adds one warning (an empty text clears the earlier ones first).
  void add(const std::string& _text);
  void add(gis_cs::Msg _msg);
  void clear() {
    Count = 0;
    Text.clear();
  }
};

class TGIS_ProjectionAbstract;
using TGIS_ProjectionPtr = std::unique_ptr<TGIS_ProjectionAbstract>;

class TGIS_ProjectionAbstract : public TObject {
public:
  ~TGIS_ProjectionAbstract() override = default;

  virtual std::string getCode() const = 0;
  virtual std::string getDescription() const = 0;
  virtual TGIS_ProjectionParameterSet getParametersSet() const { return 0; }

  // The one way to change parameters. The new values are checked (and
  // corrected with warnings) on a trial copy; the projection takes them only
  // when that succeeds, so a set-up that raises leaves it as it was.
  void SetUp(double _centralMeridian, double _originLatitude, double _falseEasting, double _falseNorthing,
             double _standardParallel_1, double _standardParallel_2, int32_t _zone, double _scaleFactor,
             double _longitudeOfCenter, double _latitudeOfCenter, double _azimuth, double _longitudeOfPoint_1,
             double _latitudeOfPoint_1, double _longitudeOfPoint_2, double _latitudeOfPoint_2);
  void SetUp(const TGIS_ProjectionParams& _params);
  // The fifteen parameter fields.
  TGIS_ProjectionParams getParams() const;

  // Conversions; the warnings are kept for getErrorMessage in this thread.
  TGIS_Coordinate Projected(const TGIS_Coordinate& _ptg) const;
  TGIS_Coordinate Unprojected(const TGIS_Coordinate& _ptg) const;
  // The same with the warnings handed to the caller (cleared first).
  TGIS_Coordinate Projected(const TGIS_Coordinate& _ptg, TGIS_ProjectionWarnings& _warnings) const;
  TGIS_Coordinate Unprojected(const TGIS_Coordinate& _ptg, TGIS_ProjectionWarnings& _warnings) const;

  // A new object of the same class with the same parameters and datum.
  TGIS_ProjectionPtr CreateCopy() const;

  const TGIS_Datum* getDatum() const { return Datum; }
  const TGIS_Ellipsoid* getEllipsoid() const { return Ellipsoid; }
  // A datum from DatumList; the same datum does nothing. Like SetUp, a datum
  // the class cannot work with raises and leaves the projection unchanged.
  void setDatum(const TGIS_Datum* _datum);

  // Warnings of the latest conversion this thread made with this object, or
  // of the latest set-up when that came later; joined by CR, empty when none.
  std::string getErrorMessage() const;
  void setErrorMessage(const std::string& _text);
  int32_t getWarningCount() const;

  // The projection keys ("Projection.Code" ...) of the current section.
  void LoadFromIni(TGIS_Ini& _ini);
  void SaveToIni(TGIS_Ini& _ini) const;

  // Parameter fields (read them; change them through SetUp).
  double ScaleFactor = 1.0;
  double FalseEasting = 0;
  double FalseNorthing = 0;
  double EastingRange = 0;
  double NorthingRange = 0;
  double CentralMeridian = 0;
  double OriginLatitude = 0;
  double StandardParallel_1 = 0;
  double StandardParallel_2 = 0;
  int32_t Zone = 0;
  double LongitudeOfCenter = 0, LatitudeOfCenter = 0;
  double Azimuth = 0;
  double LongitudeOfPoint_1 = 0, LatitudeOfPoint_1 = 0;
  double LongitudeOfPoint_2 = 0, LatitudeOfPoint_2 = 0;

protected:
  TGIS_ProjectionAbstract();
  TGIS_ProjectionAbstract(const TGIS_ProjectionAbstract&) = default;
  TGIS_ProjectionAbstract& operator=(const TGIS_ProjectionAbstract&) = default;

  // Takes the datum's ellipsoid and its constants; classes that precompute
  // override it and call the base first.
  virtual void datumChanged();
  // The class's set-up on this (trial) object; the base only refreshes the ellipsoid.
  virtual void doSetUp(const TGIS_ProjectionParams& _params);
  // Forward and inverse of the class, after the finiteness check.
  virtual TGIS_Coordinate forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const = 0;
  virtual TGIS_Coordinate inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const = 0;
  // False for a class that takes any input as it stands ("GED").
  virtual bool checksInput() const { return true; }
  virtual TGIS_ProjectionPtr clone() const = 0;
  virtual void assign(const TGIS_ProjectionAbstract& _source) = 0;

  // Starts the warnings of a set-up.
  void resetWarnings() { Warnings_.clear(); }

  // Shared corrections; each leaves its warning when it changes the value.
  static double fixRange(double _v, double _lo, double _hi, gis_cs::Msg _msg, TGIS_ProjectionWarnings& _w);
  static double fixLatitude(double _phi, double _limit, TGIS_ProjectionWarnings& _w);
  static double fixLongitude(double _lam, TGIS_ProjectionWarnings& _w);  // into [-pi, 2*pi]
  // Set-up corrections; their warnings are the object's own.
  double fixRange(double _v, double _lo, double _hi, gis_cs::Msg _msg) {
    return fixRange(_v, _lo, _hi, _msg, Warnings_);
  }
  double fixOriginLatitude(double _phi, double _limit);
  // Below -pi to belowValue (pi or -pi by class), above 2*pi to 2*pi.
  double fixCentralMeridian(double _cm, double _belowValue);

  // The forward's first step: corrects the latitude (to +-_limit) and the
  // longitude, and gives the latitude and the longitude from the central
  // meridian.
  void fixGeodetic(const TGIS_Coordinate& _ptg, double _limit, double& _phi, double& _dlam,
                   TGIS_ProjectionWarnings& _w) const;
  // The inverse's first step: corrects easting and northing into the bands
  // given as offsets from the false origin.
  void fixProjected(const TGIS_Coordinate& _ptg, double _eastMin, double _eastMax, double _northMin,
                    double _northMax, double& _x, double& _y, TGIS_ProjectionWarnings& _w) const;
  // The same with the bands +-EastingRange and +-NorthingRange.
  void fixProjected(const TGIS_Coordinate& _ptg, double& _x, double& _y, TGIS_ProjectionWarnings& _w) const;
  // The set-up most classes share: resets the warnings, corrects the origin
  // latitude (when the class uses it) and the central meridian (into -pi..pi)
  // and takes the false origin. The class sets the rest and calls datumChanged.
  void setUpOrigin(const TGIS_ProjectionParams& _params, bool _usesOrigin);

  const TGIS_Datum* Datum = nullptr;
  const TGIS_Ellipsoid* Ellipsoid = nullptr;
  // Warnings of the latest set-up (and of setErrorMessage).
  TGIS_ProjectionWarnings Warnings_;

  // Tells objects apart for the per-thread record of conversion warnings: a
  // copy gets a key of its own, an assignment keeps the target's.
  struct ObjectKey {
    uint64_t value;
    ObjectKey();
    ObjectKey(const ObjectKey&);
    ObjectKey& operator=(const ObjectKey&) { return *this; }
  };
  ObjectKey key_;

  // Ellipsoid constants copied by datumChanged.
  double a_ = 0, b_ = 0, a2_ = 0, b2_ = 0, e2_ = 0, e_ = 0, ep2_ = 0;

  friend class TGIS_ProjectionList;
};

#define GIS_PROJECTION_CLONE(T)                                                                 \
  TGIS_ProjectionPtr clone() const override { return std::make_unique<T>(*this); }            \
  void assign(const TGIS_ProjectionAbstract& _source) override {                               \
    *this = static_cast<const T&>(_source);                                                    \
  }

#define GIS_PROJECTION_DECLARE(T)                                                              \
public:                                                                                        \
  T();                                                                                         \
  std::string getCode() const override;                                                        \
  std::string getDescription() const override;                                                \
  TGIS_ProjectionParameterSet getParametersSet() const override;                               \
                                                                                               \
protected:                                                                                     \
  TGIS_Coordinate forward(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const override;   \
  TGIS_Coordinate inverse(TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const override;   \
  GIS_PROJECTION_CLONE(T)

// ------------------------------------------------------------ geodetic

class TGIS_ProjectionGeodetic : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionGeodetic)
  bool checksInput() const override { return false; }
};

class TGIS_ProjectionGeocentric : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionGeocentric)
};

// ------------------------------------------------ transverse Mercator

class TGIS_ProjectionUTM;

class TGIS_ProjectionTransverseMercator : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionTransverseMercator)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  friend class TGIS_ProjectionUTM;
  // Central meridian, false origin, scale and the meridian distance of the
  // origin latitude: what a conversion needs besides the ellipsoid.
  struct Frame {
    double cm, fe, fn, k0, m0;
  };
  Frame ownFrame() const { return {CentralMeridian, FalseEasting, FalseNorthing, ScaleFactor, m0_}; }
  TGIS_Coordinate forwardIn(const Frame& _f, TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const;
  TGIS_Coordinate inverseIn(const Frame& _f, TGIS_Coordinate _ptg, TGIS_ProjectionWarnings& _w) const;
  double meridianDistance(double _phi) const;  // fSphtmd
  double meridianDistance(double _phi, double _sin, double _cos) const;
  // Latitude of a meridian distance, with its sine and cosine.
  double footpoint(double _m, double& _sin, double& _cos) const;
  void forwardCore(double _dlam, double _phi, double _k0, double& _x, double& _y) const;
  double Ap_ = 0, Bp_ = 0, Cp_ = 0, Dp_ = 0, Ep_ = 0;
  double F2_ = 0, F4_ = 0, F6_ = 0, F8_ = 0;  // footpoint series
  double invOneMinusE2_ = 1, invAp_ = 0;
  double m0_ = 0;  // meridian distance of the origin latitude
  // Easting offset of the equator 90 degrees from the central meridian and
  // the meridian distance of the pole, both at unit scale.
  double unitEasting_ = 0, unitPole_ = 0;
};

class TGIS_ProjectionUTM : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionUTM)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  // The zone of a point (longitude in [0, 2*pi)), negative in the south.
  static int32_t calculateZone(double _lam, double _phi);

private:
  // The transverse Mercator frame of a zone; the hemisphere follows the
  // sign of the zone.
  static TGIS_ProjectionTransverseMercator::Frame zoneFrame(int32_t _zone);
  // Holds the ellipsoid's series; its own parameters are never used.
  TGIS_ProjectionTransverseMercator tm_;
};

// --------------------------------------------------- oblique Mercator

class TGIS_ProjectionHotine : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionHotine)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

  // Steps 1 and 2 of the set-up: B, A, D, E, F for the origin latitude.
  void baseConstants();
  // Step 3, once the azimuth is known: the central line's constants.
  void lineConstants(double _gamma0);
  // Origin, false origin and scale of a set-up, both forms.
  void takeOrigin(const TGIS_ProjectionParams& _params);
  double sinPhi0_ = 0, cosPhi0_ = 0, B_ = 0, A_ = 0, D_ = 0, E_ = 0, F_ = 0;
  double lam0_ = 0, u_ = 0, sinG0_ = 0, cosG0_ = 0, sinAz_ = 0, cosAz_ = 0;
};

class TGIS_ProjectionHotine2 : public TGIS_ProjectionHotine {
public:
  TGIS_ProjectionHotine2();
  std::string getCode() const override;
  std::string getDescription() const override;
  TGIS_ProjectionParameterSet getParametersSet() const override;

protected:
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;
  GIS_PROJECTION_CLONE(TGIS_ProjectionHotine2)
};

// -------------------------------------------------------------- conics

class TGIS_ProjectionAlbers : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionAlbers)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double albersQ(double _esinphi, double _oneMinusE2Sin2, double _sinphi) const;
  double C_ = 0, rho0_ = 0, n_ = 0, oneMinusE2_ = 0, twoE_ = 0;
};

class TGIS_ProjectionLambert : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionLambert)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double rho0_ = 0, aF_ = 0, n_ = 0;
};

// --------------------------------------------------- polar stereographic

class TGIS_ProjectionPolarStereographic : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionPolarStereographic)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  void forwardCore(double _lam, double _phi, double& _x, double& _y) const;
  double mc_ = 1, tc_ = 1, amc_ = 6378137.0, e4_ = 1.0033565552493, south_ = 0;
  double lamc_ = 0, phic_ = 0;  // mirrored for the southern form
};

// --------------------------------------------------- New Zealand Map Grid

class TGIS_ProjectionNZMG : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionNZMG)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double a_nz_ = 6378388.0, inva_nz_ = 1.0 / 6378388.0;
};

// ---------------------------------------------------------- cylindrical

class TGIS_ProjectionMercator : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionMercator)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double northingOf(double _phi) const;
  double C2_ = 0, C4_ = 0, C6_ = 0, C8_ = 0;
};

class TGIS_ProjectionMillerCyl : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionMillerCyl)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 20015110.0, EastingMin = -20015110.0;

private:
  double R_ = 0;
};

class TGIS_ProjectionCEA : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionCEA)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 0, EastingMin = 0;

private:
  double A_ = 0, K_ = 0, D2_ = 0, D4_ = 0, D6_ = 0, qp_ = 0;
};

class TGIS_ProjectionEQC : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionEQC)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 0, EastingMin = 0;

private:
  double R_ = 0, Rc_ = 0;
};

// Meridian distance and footpoint series shared by several ellipsoidal
// classes. The distance is Helmert's series in the third flattening to its
// fifth power (exact to well below a micrometre on the earth's ellipsoids);
// c0..c8 are its coefficients over a.
struct TGIS_MeridianSeries {
  double a = 0, c0 = 0, c2 = 0, c4 = 0, c6 = 0, c8 = 0, J1 = 0, J2 = 0, J3 = 0, J4 = 0;
  void init(double _a, double _e2);
  double distance(double _phi) const;   // M(phi)
  double slope(double _phi) const;      // dM/dphi over a
  double footpoint(double _mu) const;   // latitude of a rectifying latitude
};

// Geodetic latitude of an authalic q (beta its authalic latitude): the
// series of D2, D4, D6, then Newton steps so the result inverts q exactly.
double gisAuthalicLatitude(double _q, double _e, double _e2, double _beta, double _d2, double _d4, double _d6);

// ------------------------------------------------ transverse cylindrical

class TGIS_ProjectionCassini : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionCassini)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 20037508.4, NorthingMax = 56575846.0;
  double EastingMin = -20037508.4, NorthingMin = -56575846.0;

private:
  double northingOffset(double _dlam, double _phi) const;
  void offsets(double _dlam, double _phi, double& _x, double& _y) const;
  // The inverse series on offsets; false at a pole.
  bool seriesInverse(double _x, double _y, double& _dlam, double& _phi) const;
  TGIS_MeridianSeries ms_;
  double M0_ = 0;
};

class TGIS_ProjectionTCEA : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionTCEA)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 6398628.0, NorthingMax = 20003931.0;
  double EastingMin = -6398628.0, NorthingMin = -20003931.0;

private:
  double graticuleLatitude(double _beta) const;
  double polarGap(double _u) const;
  double geodeticColatitude(double _db) const;
  double authalicColatitude(double _dp) const;
  double colatitudeRatio(double _db) const;
  TGIS_MeridianSeries ms_;
  double qp_ = 0, M0_ = 0, D2_ = 0, D4_ = 0, D6_ = 0;
  double poleRatio_ = 1;  // cos(phi) / cos(beta) at the pole
};

// ---------------------------------------------------- pseudocylindrical

class TGIS_ProjectionRobinson : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionRobinson)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;
};

// Mollweide, Eckert IV and VI, Wagner IV and VII: spheres of the authalic radius.
class TGIS_ProjectionPseudoBase : public TGIS_ProjectionAbstract {
public:
  double EastingMax = 0, EastingMin = 0;

  // Easting limits for a central meridian east of, west of and on Greenwich
  // (zero: the limits are +-zero).
  struct EastingBand {
    double positiveMax, positiveMin, negativeMax, negativeMin, zero;
  };

protected:
  TGIS_ProjectionPseudoBase() = default;
  // The ellipsoid's constants and the radius of the sphere of equal surface.
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;
  // Easting limits by the sign of the central meridian.
  void setEastingLimits(const EastingBand& _band, double _scale);
  // The inverse's corrections, as offsets from the false origin.
  void fixOffsets(const TGIS_Coordinate& _ptg, double& _xOff, double& _yOff, TGIS_ProjectionWarnings& _w) const;
  double R_ = 0, K1_ = 0, K2_ = 0;
};

class TGIS_ProjectionMollweide : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionMollweide)
  void datumChanged() override;
};

class TGIS_ProjectionEckert4 : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionEckert4)
  void datumChanged() override;
};

class TGIS_ProjectionEckert6 : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionEckert6)
  void datumChanged() override;
};

class TGIS_ProjectionWagner4 : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionWagner4)
  void datumChanged() override;
};

class TGIS_ProjectionWagner7 : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionWagner7)
  void datumChanged() override;
};

class TGIS_ProjectionSinusoid : public TGIS_ProjectionPseudoBase {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionSinusoid)
  void datumChanged() override;

private:
  TGIS_MeridianSeries ms_;
};

// ------------------------------------- Bonne, Van der Grinten, orthographic, polyconic

class TGIS_ProjectionBonne : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionBonne)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double bonnM(double _s, double _c) const;
  TGIS_MeridianSeries ms_;
  double K_ = 0, M1_ = 0;
};

class TGIS_ProjectionGrinten : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionGrinten)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double R_ = 0, P_ = 0;
};

class TGIS_ProjectionOrthographic : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionOrthographic)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

private:
  double R_ = 0, cosPhi0_ = 1, sinPhi0_ = 0;
};

class TGIS_ProjectionPolyconic : public TGIS_ProjectionAbstract {
  GIS_PROJECTION_DECLARE(TGIS_ProjectionPolyconic)
  void datumChanged() override;
  void doSetUp(const TGIS_ProjectionParams& _params) override;

public:
  double EastingMax = 20037509.0, NorthingMax = 15348215.0;
  double EastingMin = -20037509.0, NorthingMin = -15348215.0;

private:
  double northingOffset(double _dlam, double _phi) const;
  double edgeNorthing(double _sign) const;
  double latitudeEquation(double _phi, double _aa, double _bb, double& _c) const;
  bool bracketedLatitude(double _xo, double _yo, double _aa, double _bb, double& _phi, double& _c) const;
  TGIS_MeridianSeries ms_;
  double M0_ = 0;
};

// ------------------------------------------------------------- the list

// Case-insensitive sorted list of prototypes, one per code. Prototypes are
// read-only and keep their addresses for the life of the list: registering
// a code again puts the new prototype in the code's place and keeps the old
// one alive and unchanged for whoever holds it.
class TGIS_ProjectionList {
public:
  int AddEx(TGIS_ProjectionPtr _projection);
  const TGIS_ProjectionAbstract* FindEx(std::string_view _code) const;
  const TGIS_ProjectionAbstract* getProjection(int _index) const;
  int getCount() const { return static_cast<int>(items_.size()); }

  // A new projection of the code in "Projection.Code" (default "GED") loaded
  // from the section; nullptr for an unknown code.
  TGIS_ProjectionPtr CreateFromIni(TGIS_Ini& _ini) const;
  // The same with no default code: nullptr when the section names none or an
  // unknown one. The prototypes are never touched: the result is a new object.
  TGIS_ProjectionPtr LoadFromIni(TGIS_Ini& _ini) const;
  // The projection's keys, or an empty "Projection.Code" for nullptr.
  void SaveToIni(TGIS_Ini& _ini, const TGIS_ProjectionAbstract* _projection) const;

private:
  int indexOf(std::string_view _code) const;
  std::vector<TGIS_ProjectionPtr> items_;
  std::vector<TGIS_ProjectionPtr> retired_;
};

// The process-wide prototypes; nullptr until GisProjectionsInit.
extern TGIS_ProjectionList* ProjectionList;

// Fills the datum lists (GisDatumsInit) and then the 27 prototypes; later
// calls do nothing. GisProjectionsDone frees the prototypes (the datum lists
// are freed by GisDatumsDone).
void GisProjectionsInit();
void GisProjectionsDone();
