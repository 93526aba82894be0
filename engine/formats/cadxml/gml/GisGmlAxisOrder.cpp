/*
 * Reads the EPSG code from the long URN and http forms of a GML srsName and decides from it
 * whether coordinates are to be swapped to easting first. GisGmlSwapAxes passes
 * GisGmlUrnEpsgCode's result to the EPSG axis-order test; any other name gives code 0 to that
 * test.
 */
#include "engine/formats/cadxml/gml/GisGmlAxisOrder.h"

#include "engine/coordsys/GisEpsgCodes.h"

namespace {

// Compares only ASCII letters case-blind; a text shorter than head never matches.
bool startsWithNoCase(std::string_view s, std::string_view head) {
  if (s.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char a = s[i], b = head[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The decimal number that ends s after its last separator sep (0 when
// there is none, or it is not a plain number that fits).
int32_t trailingCode(std::string_view s, char sep) {
  const size_t at = s.rfind(sep);
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = s.substr(at + 1);
  // Nine digits always fit an int32 (at most 999999999), so longer codes read as 0 rather than
  // overflow.
  if (digits.empty() || digits.size() > 9) return 0;
  int32_t code = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

// Ends are trimmed first; a URN then yields the digits after its last colon, so
// "urn:ogc:def:crs:EPSG::4326" gives 4326.
int32_t GisGmlUrnEpsgCode(std::string_view srs) {
  while (!srs.empty() && static_cast<unsigned char>(srs.back()) <= 32) srs.remove_suffix(1);
  while (!srs.empty() && static_cast<unsigned char>(srs.front()) <= 32) srs.remove_prefix(1);
  // urn:ogc:def:crs:EPSG:[version]:code and the older urn:x-ogc form.
  for (const std::string_view head : {"urn:ogc:def:crs:epsg:", "urn:x-ogc:def:crs:epsg:"})
    if (startsWithNoCase(srs, head)) return trailingCode(srs, ':');
  // http://www.opengis.net/def/crs/EPSG/<version>/code
  for (const std::string_view head : {"http://www.opengis.net/def/crs/epsg/", "https://www.opengis.net/def/crs/epsg/"})
    if (startsWithNoCase(srs, head)) {
      const std::string_view rest = srs.substr(head.size());
      // One version segment, then the code.
      const size_t slash = rest.find('/');
      // After the prefix exactly one slash must remain: "0/4326" passes, while "4326" or
      // "0/1/4326" give 0.
      if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return 0;
      return trailingCode(rest, '/');
    }
  return 0;
}

bool GisGmlEpsgIsLatLongOrder(int32_t code) { return GisEpsgIsLatLongOrder(code); }

bool GisGmlSwapAxes(std::string_view srsName) { return GisGmlEpsgIsLatLongOrder(GisGmlUrnEpsgCode(srsName)); }
