#include "engine/coordsys/GisCoordsysSupport.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#if __has_include("engine/core/GisResource.h") && __has_include("engine/core/GisDefs.h")
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#define GIS_CS_HAVE_CATALOGUE 1
#endif

namespace gis_cs {

#ifdef GIS_CS_HAVE_CATALOGUE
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
  return std::string();
}

void raise(Msg m, const std::string& detail, int32_t code) {
  throw EGIS_Exception(text(m), detail, code);
}
#else
// Stand-in until the engine core's catalogue is built: the English defaults.
std::string text(Msg m) {
  switch (m) {
    case Msg::IniParams: return "0003 Ini params are incorrect";
    case Msg::EllipsoidNoExist: return "0200 Ellipsoid \"%s\" not found";
    case Msg::LatitudeInvalid: return "0210 Latitude %s out of scope";
    case Msg::LongitudeInvalid: return "0211 Longitude %s out of scope";
    case Msg::EastingInvalid: return "0215 Easting %s out of scope";
    case Msg::NorthingInvalid: return "0216 Northing %s out of scope";
    case Msg::CoordinateInvalid: return "0217 Coordinate \"%s\" invalid";
    case Msg::OriginLatitudeInvalid: return "0220 Origin latitide %s out of scope";
    case Msg::LatitudePoint12Invalid: return "0223 Latitude of Point 1 & 2 to close";
    case Msg::ZoneInvalid: return "0225 Zone \"%s%d\" out of scope";
    case Msg::CoordinatesInvalid: return "0230 Coordinates not valid for the current datum";
    case Msg::PrjNotSolvable: return "0235 Projection is not solvable for current parameters";
    case Msg::PrjDistorted: return "0236 Result will be distorted for current parameters";
    case Msg::LatitudeFixed: return "0240 Latitude out of scope - corrected.";
    case Msg::LongitudeFixed: return "0241 Longitude out of scope - corrected.";
    case Msg::NorthingFixed: return "0242 Northing out of scope - corrected.";
    case Msg::EastingFixed: return "0243 Easting out of scope - corrected.";
    case Msg::OriginLatitudeFixed: return "0244 Origin lattitude out of scope - corrected.";
    case Msg::CentralMeridianFixed: return "0245 Standard meridian out of scope - corrected.";
    case Msg::StandardParallel1Fixed: return "0246 First standard parallel out of scope - corrected.";
    case Msg::StandardParallel2Fixed: return "0247 Second standard parallel out of scope - corrected.";
    case Msg::ScaleFactorFixed: return "0248 Scale factor out of scope - corrected.";
  }
  return std::string();
}

void raise(Msg m, const std::string& detail, int32_t code) {
  throw std::runtime_error(text(m) + " [" + detail + "] " + std::to_string(code));
}
#endif

std::string floatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace gis_cs
