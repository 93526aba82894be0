#include "engine/core/GisDateText.h"

#include <cmath>
#include <string_view>

#include "engine/core/GisDefs.h"

namespace {
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
}  // namespace

// "YYYY-MM-DD" with an optional " HH:MM[:SS[.fraction]]" (or "T" for the
// blank): days since 1899-12-30.
bool GisIsoStrToDateTime(const std::string& text, double& days) {
  // Blanks (and control characters) around it are not part of it, as
  // GisTrimBlanks takes them off: left out of the view, not copied.
  std::string_view t = text;
  while (!t.empty() && uint8_t(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && uint8_t(t.back()) <= ' ') t.remove_suffix(1);
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  double fraction = 0;
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > t.size()) return false;
    out = 0;
    for (size_t k = pos; k < pos + len; ++k) {
      if (!isDigit(uint8_t(t[k]))) return false;
      out = out * 10 + (t[k] - '0');
    }
    return true;
  };
  if (!(num(0, 4, y) && t.size() >= 10 && t[4] == '-' && num(5, 2, m) && t[7] == '-' && num(8, 2, d)))
    return false;
  if (t.size() > 10) {
    if (!((t[10] == ' ' || t[10] == 'T') && num(11, 2, hh) && t.size() >= 16 && t[13] == ':' &&
          num(14, 2, mm)))
      return false;
    if (t.size() > 16 && !(t.size() >= 19 && t[16] == ':' && num(17, 2, ss))) return false;
    // A fraction of a second: a point and at least one digit.
    if (t.size() > 19) {
      if (t[19] != '.' || t.size() == 20) return false;
      double scale = 0.1;
      for (size_t k = 20; k < t.size(); ++k, scale /= 10) {
        if (!isDigit(uint8_t(t[k]))) return false;
        fraction += (t[k] - '0') * scale;
      }
    }
  }
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > mdays[m - 1] || hh > 23 || mm > 59 || ss > 59) return false;
  if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  // Days from the civil date (proleptic Gregorian), then to the 1899-12-30 epoch.
  int yy = m <= 2 ? y - 1 : y;
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  int yoe = yy - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double unix = double(era) * 146097 + doe - 719468;
  days = unix + 25569 + (hh * 3600 + mm * 60 + ss + fraction) / 86400.0;
  return true;
}


bool GisIsoStrToTime(const std::string& text, double& days) {
  double d = 0;
  if (!GisIsoStrToDateTime("1899-12-30 " + GisTrimBlanks(text), d)) return false;
  days = d;
  return true;
}

std::string GisDateTimeToIsoStr(double days) { return VarToStr(TGIS_Variant::Date(days)); }

std::string GisTimeToIsoStr(double days) {
  double frac = days - std::floor(days);
  int64_t secs = std::llround(frac * 86400);
  if (secs >= 86400) secs = 86399;
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
}
