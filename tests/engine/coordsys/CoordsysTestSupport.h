// Shared helpers of the coordinate-system tests: start-up of the lists and a
// runner for PROJ's cct, which serves as the reference.
#pragma once

#include <array>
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

// A fresh copy of the prototype registered under a code.
TGIS_ProjectionPtr make(const std::string& code);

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
