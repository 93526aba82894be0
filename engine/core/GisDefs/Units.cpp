// Units of measure and their built-in factors.
#include <numbers>

#include "engine/core/GisDefs.h"

// Holds a unit type and its factor, the size of one unit in metres for lengths or in radians for
// angles, as the built-in values show. Named types take their factor from BuiltInFactor; the
// generic linear and angular types take a factor from the caller. Any type without a case gets 1.
long double TGIS_Units::BuiltInFactor(TGIS_UnitsType type) {
  constexpr long double pi = std::numbers::pi_v<long double>;
  constexpr long double footClarkes = 0.30479726511509958L;
  switch (type) {
    case gisUnitsTypeKilometer: return 1000.0L;
    case gisUnitsTypeFoot: return 0.3048L;
    case gisUnitsTypeFootUS: return 0.30480060960121920L;
    case gisUnitsTypeFootModifiedAmerican: return 0.30481225298450597L;
    case gisUnitsTypeFootClarkes: return footClarkes;
    case gisUnitsTypeFootIndian: return 0.30479951799004225L;
    case gisUnitsTypeLink: return 0.20116619497596572L;  // 0.66 Clarke's feet
    case gisUnitsTypeLinkBenoit: return 0.20116782494375873L;
    case gisUnitsTypeLinkSears: return 0.20116765121552632L;
    case gisUnitsTypeChainBenoit: return 20.116782494375873L;
    case gisUnitsTypeChainSears: return 20.116765121552632L;
    case gisUnitsTypeYardIndian: return 0.91439855397012675L;
    case gisUnitsTypeYardSears: return 0.91439841461602874L;
    case gisUnitsTypeFathom: return 1.8288L;
    case gisUnitsTypeMileNautical: return 1852.0L;
    case gisUnitsTypeDegreeDecimal: return pi / 180;
    case gisUnitsTypeMinuteDecimal: return pi / 10800;
    case gisUnitsTypeSecondDecimal: return pi / 648000;
    case gisUnitsTypeGon:
    case gisUnitsTypeGrad: return pi / 200;
    default: return 1.0L;  // undefined, generic, metre, radian
  }
}

// The factor argument counts only for the generic linear and angular types; e.g. a foot with
// factor 5 still gets 0.3048.
TGIS_Units::TGIS_Units(TGIS_UnitsType type, long double factor) {
  if (type == gisUnitsTypeLinear || type == gisUnitsTypeAngular)
    SetUp(type, factor);
  else
    setUnits(type);
}

void TGIS_Units::setUnits(TGIS_UnitsType type) {
  units_ = type;
  factor_ = BuiltInFactor(type);
}

// Stores type and factor as given, with no check that they agree.
void TGIS_Units::SetUp(TGIS_UnitsType type, long double factor) {
  units_ = type;
  factor_ = factor;
}

// Copies both fields, so the unit type and the factor stay paired.
void TGIS_Units::Assign(const TGIS_Units& other) {
  units_ = other.units_;
  factor_ = other.factor_;
}
