/*
 * Maps catalogue message identifiers to their resource texts, throws the engine's exception built
 * from them, and turns doubles into the text that exception details carry.
 */
#include "engine/coordsys/GisCoordsysSupport.h"

#include <charconv>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"

namespace gis_cs {

// Each enumerator returns its resource constant, so a new Msg value needs its own case here or it
// yields the empty text below.
std::string text(Msg m) {
  switch (m) {
    case Msg::IniParams: return GIS_RS_ERR_INI_PARAMS;
    case Msg::EllipsoidNoExist: return GIS_RS_ERR_ELLIPSOID_NOEXIST;
    case Msg::LatitudeInvalid: return GIS_RS_ERR_LATITUDE_INVALID;
    case Msg::LongitudeInvalid: return GIS_RS_ERR_LONGITUDE_INVALID;
    case Msg::EastingInvalid: return GIS_RS_ERR_EASTING_INVALID;
    case Msg::NorthingInvalid: return GIS_RS_ERR_NORTHING_INVALID;
    case Msg::CoordinateInvalid: return GIS_RS_ERR_COORIDINATE_INVALID;
    case Msg::OriginLatitudeInvalid: return GIS_RS_ERR_ORIGINLATITUDE_INVALID;
    case Msg::LatitudePoint12Invalid: return GIS_RS_ERR_LATITUDEPOINT12_INVALID;
    case Msg::ZoneInvalid: return GIS_RS_ERR_ZONE_INVALID;
    case Msg::CoordinatesInvalid: return GIS_RS_ERR_COORDINATES_INVALID;
    case Msg::PrjNotSolvable: return GIS_RS_ERR_PRJ_NOTSOLVABELE;
    case Msg::PrjDistorted: return GIS_RS_ERR_PRJ_DISTORTED;
    case Msg::LatitudeFixed: return GIS_RS_ERR_LATITUDE_FIXED;
    case Msg::LongitudeFixed: return GIS_RS_ERR_LONGITUDE_FIXED;
    case Msg::NorthingFixed: return GIS_RS_ERR_NORTHING_FIXED;
    case Msg::EastingFixed: return GIS_RS_ERR_EASTING_FIXED;
    case Msg::OriginLatitudeFixed: return GIS_RS_ERR_ORIGINLATITUDE_FIXED;
    case Msg::CentralMeridianFixed: return GIS_RS_ERR_CENTRALMERIDIAN_FIXED;
    case Msg::StandardParallel1Fixed: return GIS_RS_ERR_STANDARDPARALLEL_1_FIXED;
    case Msg::StandardParallel2Fixed: return GIS_RS_ERR_STANDARDPARALLEL_2_FIXED;
    case Msg::ScaleFactorFixed: return GIS_RS_ERR_SCALEFACTOR_FIXED;
  }
  // Reached only for a value outside the enumerators, such as a cast integer; the caller then gets
  // an empty template rather than an error.
  return std::string();
}

void raise(Msg m, const std::string& detail, int32_t code) {
  // The template is looked up at every raise, so the exception carries whatever the catalogue
  // holds at that moment.
  throw EGIS_Exception(text(m), detail, code);
}

std::string floatText(double v) {
  // Non-finite values are caught first so they always come out as these fixed upper-case words.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  // Gives the shortest text that reads back to the same double, with '.' whatever the locale: 0.1
  // gives "0.1", 1e300 gives "1e+300"; 64 bytes exceeds any such form.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace gis_cs
