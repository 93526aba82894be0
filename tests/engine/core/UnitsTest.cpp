// Units of measure: built-in factors, construction rules and a cross-check
// against the EPSG unit table.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/core/GisDefs.h"

namespace {

// Only the generic Linear and Angular types keep the factor given. A named type such as foot
// ignores the 0.5 and takes its built-in 0.3048.
TEST(Units, ConstructionKeepsFactorOnlyForGenericTypes) {
  TGIS_Units linear(gisUnitsTypeLinear, 0.5L);
  EXPECT_EQ(linear.getUnits(), gisUnitsTypeLinear);
  EXPECT_EQ(linear.getFactor(), 0.5L);
  TGIS_Units angular(gisUnitsTypeAngular, 0.25L);
  EXPECT_EQ(angular.getFactor(), 0.25L);
  TGIS_Units foot(gisUnitsTypeFoot, 0.5L);
  EXPECT_EQ(foot.getFactor(), 0.3048L);

  // setUnits drops a factor given earlier.
  linear.setUnits(gisUnitsTypeLinear);
  // Setting the type again resets the factor to that type's built-in value, 1 for Linear.
  EXPECT_EQ(linear.getFactor(), 1.0L);
  TGIS_Units u;
  // SetUp stores the pair unchecked, so even meter can carry factor 7.
  u.SetUp(gisUnitsTypeMeter, 7.0L);  // as given, no validation
  EXPECT_EQ(u.getFactor(), 7.0L);
  TGIS_Units copy;
  copy.Assign(u);
  EXPECT_EQ(copy.getUnits(), gisUnitsTypeMeter);
  EXPECT_EQ(copy.getFactor(), 7.0L);

  TGIS_Units gon, grad;
  gon.setUnits(gisUnitsTypeGon);
  grad.setUnits(gisUnitsTypeGrad);
  // Gon and grad are two names for the same factor, pi/200.
  EXPECT_EQ(gon.getFactor(), grad.getFactor());
}

// Factors are compared as doubles, exactly, to 17 significant digits. Degree is pi/180, its minute
// and second divide that by 60 and by 3600, and gon is pi/200.
TEST(Units, BuiltInFactorsToSeventeenDigits) {
  struct Case {
    TGIS_UnitsType type;
    double factor;
  } cases[] = {
      {gisUnitsTypeUndefined, 1},
      {gisUnitsTypeLinear, 1},
      {gisUnitsTypeMeter, 1},
      {gisUnitsTypeKilometer, 1000},
      {gisUnitsTypeFoot, 0.3048},
      {gisUnitsTypeFootUS, 0.30480060960121920},
      {gisUnitsTypeFootModifiedAmerican, 0.30481225298450597},
      {gisUnitsTypeFootClarkes, 0.30479726511509958},
      {gisUnitsTypeFootIndian, 0.30479951799004225},
      {gisUnitsTypeLink, 0.20116619497596572},
      {gisUnitsTypeLinkBenoit, 0.20116782494375873},
      {gisUnitsTypeLinkSears, 0.20116765121552632},
      {gisUnitsTypeChainBenoit, 20.116782494375873},
      {gisUnitsTypeChainSears, 20.116765121552632},
      {gisUnitsTypeYardIndian, 0.91439855397012675},
      {gisUnitsTypeYardSears, 0.91439841461602874},
      {gisUnitsTypeFathom, 1.8288},
      {gisUnitsTypeMileNautical, 1852},
      {gisUnitsTypeAngular, 1},
      {gisUnitsTypeRadian, 1},
      {gisUnitsTypeDegreeDecimal, 0.017453292519943296},
      {gisUnitsTypeMinuteDecimal, 0.00029088820866572160},
      {gisUnitsTypeSecondDecimal, 0.0000048481368110953599},
      {gisUnitsTypeGon, 0.015707963267948966},
      {gisUnitsTypeGrad, 0.015707963267948966},
  };
  // The table must name every unit type, so a new type fails here until it gets a row.
  ASSERT_EQ(std::size(cases), size_t(GIS_UNITS_TYPE_COUNT));
  for (const Case& c : cases) {
    TGIS_Units u;
    u.setUnits(c.type);
    // The long double factor is narrowed to double before the exact comparison.
    EXPECT_EQ(double(u.getFactor()), c.factor) << int(c.type);
  }
  // The link is 0.66 Clarke's feet, not the 0.201168 m link.
  EXPECT_NEAR(double(TGIS_Units::BuiltInFactor(gisUnitsTypeLink) /
                     TGIS_Units::BuiltInFactor(gisUnitsTypeFootClarkes)),
              0.66, 1e-15);
}

// Agreement is judged by ratio, so a relative error of 1e-7 is allowed whatever the factor's size.
// For example the Indian yard differs by about 2.3e-8 m, a ratio of about 2.5e-8.
TEST(Units, AgreeWithEpsgUnitTable) {
  // Factors of the EPSG unit table, taken from PROJ's database with
  //   sqlite3 /usr/share/proj/proj.db
  //     "select code, conv_factor from unit_of_measure where auth_name='EPSG'"
  // They agree with the built-in factors to about 1e-7 (the engine keeps
  // its own older digits for the Indian and Clarke units).
  struct Case {
    TGIS_UnitsType type;
    int epsg;
    double factor;
  } cases[] = {
      {gisUnitsTypeFoot, 9002, 0.3048},
      {gisUnitsTypeFootUS, 9003, 0.304800609601219},
      {gisUnitsTypeFootClarkes, 9005, 0.3047972654},
      {gisUnitsTypeFathom, 9014, 1.8288},
      {gisUnitsTypeMileNautical, 9030, 1852.0},
      {gisUnitsTypeKilometer, 9036, 1000.0},
      {gisUnitsTypeLink, 9039, 0.201166195164},
      {gisUnitsTypeYardSears, 9040, 0.914398414616029},
      {gisUnitsTypeChainSears, 9042, 20.1167651215526},
      {gisUnitsTypeLinkSears, 9043, 0.201167651215526},
      {gisUnitsTypeChainBenoit, 9062, 20.1167824943759},
      {gisUnitsTypeLinkBenoit, 9063, 0.201167824943759},
      {gisUnitsTypeFootIndian, 9080, 0.304799510248147},
      {gisUnitsTypeYardIndian, 9084, 0.914398530744441},
      {gisUnitsTypeRadian, 9101, 1.0},
      {gisUnitsTypeDegreeDecimal, 9102, 0.0174532925199433},
      {gisUnitsTypeMinuteDecimal, 9103, 0.000290888208665721},
      {gisUnitsTypeSecondDecimal, 9104, 4.84813681109535e-06},
      {gisUnitsTypeGrad, 9105, 0.0157079632679489},
      {gisUnitsTypeGon, 9106, 0.0157079632679489},
  };
  for (const Case& c : cases) {
    // BuiltInFactor is read directly, without building a TGIS_Units.
    const double f = double(TGIS_Units::BuiltInFactor(c.type));
    EXPECT_NEAR(f / c.factor, 1.0, 1e-7) << "EPSG " << c.epsg;
  }
}

// The test expects the type values to be ordered: 1 to 17 linear, 18 to 24 angular, and 0 neither.
TEST(Units, LinearAndAngularRanges) {
  for (int t = 0; t < GIS_UNITS_TYPE_COUNT; ++t) {
    TGIS_Units u;
    u.setUnits(TGIS_UnitsType(t));
    EXPECT_EQ(u.IsLinear(), t >= 1 && t <= 17) << t;
    EXPECT_EQ(u.IsAngular(), t >= 18 && t <= 24) << t;
  }
}

}  // namespace
