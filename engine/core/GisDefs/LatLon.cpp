// Latitude and longitude: encoding from degrees, minutes and seconds,
// decoding, and their texts.
#include <cmath>
#include <numbers>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"

namespace {

constexpr double kPi = std::numbers::pi;

[[noreturn]] void invalidAngle(double angle) {
  throw EGIS_Exception(GIS_RS_ERR_COORIDINATE_INVALID, DotFloatToStr(angle * 180 / kPi), 0);
}

double checkLatitude(double angle) {
  // Angles are radians; the negated test also rejects NaN.
  if (!(angle >= -kPi / 2 && angle <= kPi / 2)) invalidAngle(angle);
  return angle;
}

double checkLongitude(double angle) {
  // Accepts up to 2π and folds (π, 2π] down by a full turn, so 3π/2 (270°) becomes −π/2 (−90°);
  // anything below −π, or NaN, throws.
  if (!(angle <= 2 * kPi)) invalidAngle(angle);
  if (angle > kPi) angle -= 2 * kPi;
  if (!(angle >= -kPi && angle <= kPi)) invalidAngle(angle);
  return angle;
}

double encode(double degrees, double minutes, double seconds, int sign) {
  // The sign comes from negative degrees or a negative sign argument; minutes and seconds count by
  // magnitude only, so 12°30'0" sums to 12.5°, about 0.2182 rad.
  const double s = (degrees < 0 || sign < 0) ? -1.0 : 1.0;
  return (std::fabs(degrees) + std::fabs(minutes / 60) + std::fabs(seconds / 3600)) * kPi / 180 *
         s;
}

void decode(double angle, double& degrees, double& minutes, double& seconds, int& sign,
            int precision) {
  // precision is the number of decimal places kept on seconds, clamped to 0..15.
  if (precision < 0) precision = 0;
  if (precision > 15) precision = 15;
  sign = angle < 0 ? -1 : 1;
  const double a = std::fabs(angle) * 180 / kPi;
  double d = std::trunc(a);
  const double m = (a - d) * 60;
  // Minutes are rounded to 1/6000 of a minute, a hundredth of a second, before truncation, so
  // 29.9999999 minutes counts as 30 whole minutes and the seconds come out near zero instead of
  // near 60.
  double mm = std::trunc(double(std::llround(m * 6000)) / 6000);
  const double scale = std::pow(10.0, precision);
  double s = double(std::llround((m - mm) * 60 * scale)) / scale;
  // Rounding may give a hair below zero or a full unit: carry so that the
  // text never shows 60 minutes or negative seconds.
  if (s < 0) s = 0;
  if (s >= 60) {
    s -= 60;
    mm += 1;
  }
  if (mm >= 60) {
    mm -= 60;
    d += 1;
  }
  seconds = s;
  // minutes and degrees come back with their fractions included, so 12.5° gives degrees 12.5,
  // minutes 30 and seconds 0; toText truncates them.
  minutes = mm + s / 60;
  degrees = d + minutes / 60;
}

std::string toText(double degrees, double minutes, double seconds, bool negative, bool spaced,
                   const char* pos, const char* neg) {
  // Degrees and minutes are printed as integers, seconds with two decimals, then the hemisphere
  // letter; spaced puts a blank between the parts.
  const char* tmpl = spaced ? "%.1d\xC2\xB0 %.1d' %.2f\" %s" : "%.1d\xC2\xB0%.1d'%.2f\"%s";
  return GisFormat(tmpl, {TGIS_FormatArg(int64_t(std::trunc(degrees))),
                          TGIS_FormatArg(int64_t(std::trunc(minutes))), TGIS_FormatArg(seconds),
                          TGIS_FormatArg(negative ? neg : pos)});
}

bool isHemisphere(char c) { return c == 'E' || c == 'N' || c == 'S' || c == 'W'; }

// '.'-only number reading, without touching the separator DotStrToFloat
// remembers.
bool number(std::string_view t, double& v) { return GisTryStrToFloat(t, '.', v); }

double parse(std::string_view given, bool latitude) {
  auto fail = [&]() -> double {
    throw EGIS_Exception(GIS_RS_ERR_COORIDINATE_INVALID, given, 0);
  };
  std::string t;
  t.reserve(given.size());
  // Commas become decimal points and ASCII letters are upper-cased, so "12,5s" reads as "12.5S".
  for (char c : given) {
    if (c == ',')
      t += '.';
    else if (c >= 'a' && c <= 'z')
      t += char(c - 32);
    else
      t += c;
  }
  t = GisTrimBlanks(t);
  char mark = ' ';
  // A hemisphere letter is taken from the end and then from the start, the start winning if both
  // are present; a single-character text is left as it is.
  if (t.size() > 1) {
    if (isHemisphere(t.back())) {
      mark = t.back();
      t.pop_back();
    }
    if (!t.empty() && isHemisphere(t.front())) {
      mark = t.front();
      t.erase(0, 1);
    }
    if (t.size() > 1024) t.resize(1024);
  }
  double deg = 0, min = 0, sec = 0;
  // A plain decimal number is taken whole as degrees; otherwise the text is split into degrees,
  // minutes and seconds.
  if (number(t, deg)) {
    if (deg < 0) {
      mark = '-';
      deg = -deg;
    }
  } else {
    std::vector<std::string> tok;
    std::string cur;
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      // Quote marks, colon, slash, blank and the degree sign all separate parts, and a run of them
      // counts as one separator.
      bool sep = c == '\'' || c == '"' || c == ':' || c == '/' || c == ' ';
      size_t skip = 1;
      if (!sep && static_cast<unsigned char>(c) == 0xC2 && i + 1 < t.size() &&
          static_cast<unsigned char>(t[i + 1]) == 0xB0) {
        sep = true;  // degree sign in UTF-8
        skip = 2;
      } else if (!sep && static_cast<unsigned char>(c) == 0xB0) {
        sep = true;  // degree sign in Windows-1252
      }
      if (sep) {
        if (!cur.empty()) tok.push_back(cur);
        cur.clear();
        i += skip - 1;
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) tok.push_back(cur);
    // One to three parts are accepted; only the last may carry a fraction, and minutes and seconds
    // must lie in [0, 60); "12 30 00 S" gives the parts 12, 30 and 00.
    if (tok.empty() || tok.size() > 3) return fail();
    if (!number(tok[0], deg)) return fail();
    if (tok.size() > 1) {
      if (tok[0].find('.') != std::string::npos) return fail();
      if (!number(tok[1], min) || min < 0 || !(min < 60)) return fail();
    }
    if (tok.size() > 2) {
      if (tok[1].find('.') != std::string::npos) return fail();
      if (!number(tok[2], sec) || sec < 0 || !(sec < 60)) return fail();
    }
    if (deg < 0) {
      // A minus sign together with a hemisphere letter is rejected.
      if (isHemisphere(mark)) return fail();
      mark = '-';
      deg = -deg;
    }
  }
  int sign = 1;
  // A letter for the other axis, such as E in a latitude, fails; "12 30 00 S" as a latitude gets
  // sign -1 and encodes to −12.5°.
  if (mark == ' ' || mark == '+' || mark == (latitude ? 'N' : 'E'))
    sign = 1;
  else if (mark == '-' || mark == (latitude ? 'S' : 'W'))
    sign = -1;
  else
    return fail();
  if (!std::isfinite(deg)) return fail();
  try {
    return latitude ? GisEncodeLatitude(deg, min, sec, sign)
                    : GisEncodeLongitude(deg, min, sec, sign);
  } catch (const EGIS_Exception&) {
    return fail();
  }
}

}  // namespace

double GisEncodeLatitude(double degrees, double minutes, double seconds, int sign) {
  // The range is checked after encoding, so a latitude of 91° fails, while a longitude of 200°
  // folds to −160°.
  return checkLatitude(encode(degrees, minutes, seconds, sign));
}

double GisEncodeLongitude(double degrees, double minutes, double seconds, int sign) {
  return checkLongitude(encode(degrees, minutes, seconds, sign));
}

void GisDecodeLatitude(double angle, double& degrees, double& minutes, double& seconds,
                       int& sign, int precision) {
  // The angle is checked before decoding, so out-of-range input throws instead of yielding
  // degrees.
  decode(checkLatitude(angle), degrees, minutes, seconds, sign, precision);
}

void GisDecodeLongitude(double angle, double& degrees, double& minutes, double& seconds,
                        int& sign, int precision) {
  decode(checkLongitude(angle), degrees, minutes, seconds, sign, precision);
}

std::string GisLatitudeToStr(double angle, bool spaced) {
  double d, m, s;
  int sign;
  GisDecodeLatitude(angle, d, m, s, sign, 2);
  return toText(d, m, s, sign < 0, spaced, "N", "S");
}

std::string GisLongitudeToStr(double angle, bool spaced) {
  double d, m, s;
  int sign;
  GisDecodeLongitude(angle, d, m, s, sign, 2);
  return toText(d, m, s, sign < 0, spaced, "E", "W");
}

double GisStrToLatitude(std::string_view text) { return parse(text, true); }
double GisStrToLongitude(std::string_view text) { return parse(text, false); }
