// Shared helpers of the coordinate-system tests: start-up of the lists and a
// runner for PROJ's cct, which serves as the reference.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/coordsys/GisProjections.h"

namespace cstest {

constexpr double kDeg = 0.017453292519943295769;

// Makes sure the datum, ellipsoid and projection lists exist.
inline void initLists() { GisProjectionsInit(); }

class CoordsysTest : public ::testing::Test {
protected:
  void SetUp() override { initLists(); }
};

// A geographic point given in degrees (held in radians), at height h.
inline TGIS_Coordinate geo(double lonDeg, double latDeg, double h = 0) {
  TGIS_Coordinate c;
  c.X = lonDeg * kDeg;
  c.Y = latDeg * kDeg;
  c.Z = h;
  return c;
}

// A projected point.
inline TGIS_Coordinate xy(double x, double y) {
  TGIS_Coordinate c;
  c.X = x;
  c.Y = y;
  c.Z = 0;
  return c;
}

// How far apart two longitudes in degrees lie, the short way round.
inline double lonDiffDeg(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return std::fabs(d);
}

// A fresh copy of the prototype registered under a code.
TGIS_ProjectionPtr make(const std::string& code);

// A projection of the code on the datum, set up with the central meridian
// and origin latitude in degrees, false easting and northing, and scale.
inline TGIS_ProjectionPtr setUp(const std::string& code, const char* datum, double cm, double ol,
                                double fe = 0, double fn = 0, double k0 = 1) {
  TGIS_ProjectionPtr p = make(code);
  p->setDatum(DatumList->FindEx(datum));
  TGIS_ProjectionParams q;
  q.CentralMeridian = cm * kDeg;
  q.OriginLatitude = ol * kDeg;
  q.FalseEasting = fe;
  q.FalseNorthing = fn;
  q.ScaleFactor = k0;
  p->SetUp(q);
  return p;
}

// A number as text with '.', all digits kept.
std::string num(double v);

// Whether PROJ is at hand: its library, or else its cct program.
bool haveProj();

// Runs PROJ over the points (x, y, z) with the given operation (one string
// of "+" options), forward or inverse. Angles in degrees when the operation
// starts with a unit conversion. Points PROJ refuses come back NaN.
std::vector<std::array<double, 3>> runProj(const std::string& operation,
                                           const std::vector<std::array<double, 3>>& points, bool inverse);

// The pipeline that takes degrees into a PROJ operation.
std::string degreesPipeline(const std::string& operation);

// The exception message of a call that raised, or "" when it did not.
template <class F>
std::string raisedMessage(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

}  // namespace cstest
