// Ellipsoids, geodetic datums and the shifts between datums through WGS 84.
//
// The built-in 23 ellipsoids and 227 datums are registered by
// GisDatumsInit(); configuration sections add more. Registered objects are
// never freed or changed while the program runs: re-adding a code makes a new
// object take the code's place, and the old one stays valid (and unchanged)
// for whoever holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisTypes.h"

class TGIS_Ini;

enum class TGIS_DatumType : uint8_t {
  gisDatumTypeWGS84,
  gisDatumTypeWGS72,
  gisDatumTypeDATUM3,  // three shifts
  gisDatumTypeDATUM7,  // seven parameters
};

class TGIS_Ellipsoid : public TObject {
public:
  TGIS_Ellipsoid(std::string code, std::string description, double semiMajor, double inverseFlattening);

  // Geodetic (X longitude, Y latitude in radians, Z height) to geocentric metres.
  TGIS_Coordinate Geocentric(const TGIS_Coordinate& ptg) const;
  // Geocentric metres to geodetic; non-iterative (Bowring's method as improved by Toms).
  TGIS_Coordinate Geodetic(const TGIS_Coordinate& ptg) const;

  std::string Code;
  std::string Description;
  double SemiMajor = 0;            // a
  double SemiMinor = 0;            // b
  double Flattening = 0;           // f
  double SemiMajor2 = 0;           // a^2
  double SemiMinor2 = 0;           // b^2
  double Eccentricity2 = 0;        // e^2
  double Eccentricity = 0;         // e
  double SecondEccentricity2 = 0;  // e'^2
  double SecondEccentricity = 0;   // e'
};

class TGIS_Datum : public TObject {
public:
  TGIS_DatumType DatumType = TGIS_DatumType::gisDatumTypeWGS84;
  std::string Code;
  std::string Description;
  std::string EllipsoidCode;
  double DeltaX = 0, DeltaY = 0, DeltaZ = 0;        // metres
  double SigmaX = 0, SigmaY = 0, SigmaZ = 0;        // metres, -1 where unknown
  double RotationX = 0, RotationY = 0, RotationZ = 0;  // radians
  TGIS_Extent Validity;                             // radians: X longitude, Y latitude
  double Scale = 1.0;                               // scale difference (DATUM7)

  // The ellipsoid registered under EllipsoidCode; raises when there is none.
  const TGIS_Ellipsoid* getEllipsoid() const;
  static const TGIS_Ellipsoid* getEllipsoidWGS84();
  static const TGIS_Ellipsoid* getEllipsoidWGS72();

  // Raises GIS_RS_ERR_COORDINATES_INVALID for a point outside Validity.
  void checkValidity(const TGIS_Coordinate& ptg) const;

  TGIS_Coordinate GeocentricToWGS84(const TGIS_Coordinate& ptg) const;
  TGIS_Coordinate GeocentricFromWGS84(const TGIS_Coordinate& ptg) const;
  TGIS_Coordinate GeodeticToWGS84(const TGIS_Coordinate& ptg) const;
  TGIS_Coordinate GeodeticFromWGS84(const TGIS_Coordinate& ptg) const;

  // Standard Molodensky shift of a geodetic point between two ellipsoids;
  // shifts holds dX, dY, dZ in metres.
  static TGIS_Coordinate Molodensky(const TGIS_Coordinate& ptg, const TGIS_Ellipsoid& source,
                                    const TGIS_Ellipsoid& target, const TGIS_Coordinate& shifts);
};

// Case-insensitive sorted registry of owned objects keyed by code.
template <class T>
class TGIS_CodeRegistry {
public:
  int getCount() const { return static_cast<int>(items_.size()); }
  // Index of the code in sorted order, or -1.
  int IndexOf(std::string_view code) const;
  const T* FindEx(std::string_view code) const;
  const T* getItem(int index) const;

protected:
  // Registers obj under its code; an object registered under the same code
  // before is retired (kept alive, unchanged). Returns the item's index.
  int put(std::unique_ptr<T> obj);

private:
  std::vector<std::unique_ptr<T>> items_;  // sorted by upper-cased code
  std::vector<std::unique_ptr<T>> retired_;
};

class TGIS_EllipsoidList : public TGIS_CodeRegistry<TGIS_Ellipsoid> {
public:
  // Raises GIS_RS_ERR_INI_PARAMS unless a > 0 and 1 < 1/f, both finite.
  int AddEx(const std::string& code, const std::string& description, double semiMajor,
            double inverseFlattening);
  const TGIS_Ellipsoid* getEllipsoid(int index) const { return getItem(index); }

  // The ellipsoid keys of the current section: a registered code returns its
  // ellipsoid; otherwise a new one is added and nullptr returned.
  const TGIS_Ellipsoid* LoadFromIni(TGIS_Ini& ini);
  void SaveToIni(TGIS_Ini& ini, const std::string& code) const;

  int IndexWGS84 = -1;
  int IndexWGS72 = -1;
};

class TGIS_DatumList : public TGIS_CodeRegistry<TGIS_Datum> {
public:
  // N1..N10 by type: DATUM3 dX, sX, dY, sY, dZ, sZ, south, north, west, east
  // (degrees); DATUM7 dX, dY, dZ, rX, rY, rZ (arc-seconds), scale.
  int AddEx(TGIS_DatumType type, const std::string& code, const std::string& description,
            const std::string& ellipsoidCode, double n1, double n2, double n3, double n4, double n5,
            double n6, double n7, double n8, double n9, double n10);
  const TGIS_Datum* getDatum(int index) const { return getItem(index); }
  const TGIS_Datum* getDatumWGS84() const;
  const TGIS_Datum* getDatumWGS72() const;

  const TGIS_Datum* LoadFromIni(TGIS_Ini& ini);
  void SaveToIni(TGIS_Ini& ini, const std::string& code) const;

  int IndexWGS84 = -1;
  int IndexWGS72 = -1;
};

// Process-wide lists; nullptr until GisDatumsInit.
extern TGIS_EllipsoidList* EllipsoidList;
extern TGIS_DatumList* DatumList;

// Fills both lists once (later calls do nothing); GisDatumsDone frees them.
void GisDatumsInit();
void GisDatumsDone();
