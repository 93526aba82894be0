/*
 * Turns numbers and printf-like templates into text through std::to_chars, so the output never
 * depends on the C locale. GisTryFormat walks the template once, copying plain text and expanding
 * each spec of the form [index:][-][width][.prec]type against the next typed argument; a wrong
 * argument kind, an unknown type or a width above GIS_FORMAT_MAX_WIDTH makes it fail, and
 * GisFormat then returns the template itself. The helpers build the float forms: significant gives
 * rounded digits and the exponent, fixedText and thousands the f, n and m forms, exponentText the
 * e form, GisFloatToStrGeneral the g form.
 */
#include "engine/core/GisFormat.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Non-finite values are spelled NAN, INF or -INF in every float form.
std::string specialFloat(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Mantissa digits (no dot) and decimal exponent of |v| rounded to `digits`
// significant digits: v = 0.d1d2... * 10^(exp+1), i.e. d1.d2... * 10^exp.
void significant(double v, int digits, std::string& mant, int& exp) {
  // Scientific form with digits - 1 decimals gives exactly digits significant digits: 1234.5 with
  // 3 gives "1.23e+03", so mant "123" and exp 3.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific,
                         digits - 1);
  // Read in place: the text is longer than a string holds without a block.
  *r.ptr = '\0';
  const std::string_view s(buf, size_t(r.ptr - buf));
  size_t e = s.find('e');
  exp = std::atoi(buf + e + 1);
  mant.clear();
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') mant += s[i];
}

std::string fixedText(double v, int prec) {
  if (!std::isfinite(v)) return specialFloat(v);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  if (r.ec != std::errc()) return specialFloat(v);
  std::string s(buf, r.ptr);
  // No negative zero in text.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string exponentText(double v, int prec) {
  if (!std::isfinite(v)) return specialFloat(v);
  if (prec < 1) prec = 1;
  if (prec > 18) prec = 18;
  std::string mant;
  int exp = 0;
  significant(v, prec, mant, exp);
  if (v == 0) exp = 0;
  std::string s = (v < 0) ? "-" : "";
  s += mant[0];
  if (mant.size() > 1) s += "." + mant.substr(1);
  s += exp < 0 ? "E-" : "E+";
  std::string ed = std::to_string(std::abs(exp));
  while (ed.size() < 3) ed = "0" + ed;
  return s + ed;
}

// Groups the integer digits by three from the right, keeping sign and fraction: "-1234567.50"
// gives "-1,234,567.50".
std::string thousands(const std::string& fixed) {
  size_t start = (fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  if (dot == std::string::npos) dot = fixed.size();
  std::string intPart = fixed.substr(start, dot - start);
  std::string out;
  int n = 0;
  for (size_t i = intPart.size(); i-- > 0;) {
    out.insert(out.begin(), intPart[i]);
    if (++n % 3 == 0 && i > 0) out.insert(out.begin(), ',');
  }
  return fixed.substr(0, start) + out + fixed.substr(dot);
}

}  // namespace

// Rounds to precision significant digits, drops trailing zeros, and uses the exponent form when
// the exponent is at least precision or below -4.
std::string GisFloatToStrGeneral(double v, int precision) {
  if (!std::isfinite(v)) return specialFloat(v);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (v == 0) return "0";
  // A whole number of at most 15 digits is written as its digits.
  if (precision >= 15 && std::fabs(v) < 1e15 && v == std::trunc(v)) {
    char digits[24];
    // The test above keeps the magnitude under 1e15, so the cast to int64_t cannot overflow.
    const auto r = std::to_chars(digits, digits + sizeof digits, int64_t(v));
    return std::string(digits, r.ptr);
  }
  std::string mant;
  int exp = 0;
  significant(v, precision, mant, exp);
  while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
  std::string s = v < 0 ? "-" : "";
  // Exponent form, e.g. 0.00001234 has exp -5 and gives "1.234E-5".
  if (exp >= precision || exp < -4) {
    s += mant[0];
    if (mant.size() > 1) s += "." + mant.substr(1);
    s += "E" + std::to_string(exp);
    return s;
  }
  if (exp < 0) {
    // e.g. 0.0123: mant "123", exp -2, one leading zero, gives "0.0123".
    s += "0." + std::string(size_t(-exp - 1), '0') + mant;
  } else if (int(mant.size()) <= exp + 1) {
    // e.g. 1200.4 with precision 4: mant "12", exp 3, two zeros appended, gives "1200".
    s += mant + std::string(size_t(exp + 1 - int(mant.size())), '0');
  } else {
    // e.g. 12.345: mant "12345", exp 1, gives "12.345".
    s += mant.substr(0, size_t(exp + 1)) + "." + mant.substr(size_t(exp + 1));
  }
  return s;
}

// On false, out keeps whatever was written before the failing spec.
bool GisTryFormat(std::string_view t, std::span<const TGIS_FormatArg> args, std::string& out) {
  out.clear();
  // Room for the template and its texts at once (numbers take little): an
  // error message is made in one block, not by doubling as it grows.
  size_t room = t.size() + 32;
  for (const TGIS_FormatArg& a : args)
    if (a.kind() == TGIS_FormatArg::Kind::String) room += a.str().size();
  out.reserve(room);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = t.size();
  // Stops on values above GIS_FORMAT_MAX_WIDTH, so an oversized width or index fails the whole
  // format.
  auto readNumber = [&](int& value) -> bool {  // digits at i; false on overflow
    long long v = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      if (v > GIS_FORMAT_MAX_WIDTH) return false;
      ++i;
    }
    value = int(v);
    return true;
  };
  // Takes the next argument, which must be an integer; a negative value counts as 0.
  auto starArg = [&](int& value) -> bool {
    if (argIndex >= args.size() || args[argIndex].kind() != TGIS_FormatArg::Kind::Integer)
      return false;
    int64_t v = args[argIndex++].integer();
    if (v > GIS_FORMAT_MAX_WIDTH) return false;
    value = v < 0 ? 0 : int(v);
    return true;
  };
  while (i < n) {
    char c = t[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) return false;
    if (t[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional index "n:" (or "*:").
    {
      size_t save = i;
      int idx = -1;
      if (i < n && t[i] == '*') {
        ++i;
        if (i < n && t[i] == ':') {
          if (!starArg(idx)) return false;
        } else {
          // A star without a colon is a width star, so the reader steps back to read it as one.
          i = save;
        }
      } else if (i < n && t[i] >= '0' && t[i] <= '9') {
        if (!readNumber(idx)) return false;
        // Digits without a colon are a width, so the index is dropped and they are read again as
        // one.
        if (!(i < n && t[i] == ':')) {
          i = save;
          idx = -1;
        }
      }
      if (idx >= 0 && i < n && t[i] == ':') {
        ++i;
        // Later specs go on from the index: "%1:s %s" uses arguments 1 and then 2.
        argIndex = size_t(idx);
      }
    }
    bool left = false;
    if (i < n && t[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1;
    if (i < n && t[i] == '*') {
      ++i;
      if (!starArg(width)) return false;
    } else if (i < n && t[i] >= '0' && t[i] <= '9') {
      if (!readNumber(width)) return false;
    }
    int prec = -1;
    if (i < n && t[i] == '.') {
      ++i;
      if (i < n && t[i] == '*') {
        ++i;
        if (!starArg(prec)) return false;
      } else {
        prec = 0;
        if (!readNumber(prec)) return false;
      }
    }
    if (i >= n) return false;
    // Setting bit 0x20 lower-cases a letter, so "%D" and "%d" mean the same.
    char type = char(t[i] | 0x20);  // lower case
    ++i;
    if (argIndex >= args.size()) return false;
    const TGIS_FormatArg& a = args[argIndex++];
    std::string s;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (a.kind() != TGIS_FormatArg::Kind::Integer) return false;
        int64_t v = a.integer();
        bool neg = false;
        uint64_t mag;
        if (type == 'd') {
          neg = v < 0;
          mag = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        } else {
          // A negative within int32 range shows as its 32-bit two's complement, e.g. -1 with %x
          // gives "FFFFFFFF".
          mag = (v < 0 && v >= INT32_MIN) ? uint64_t(uint32_t(int32_t(v))) : uint64_t(v);
        }
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, mag, type == 'x' ? 16 : 10);
        std::string digits(buf, r.ptr);
        if (type == 'x')
          for (char& ch : digits) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        // Precision is the least number of digits, zero-filled before the sign: %.4d of -7 gives
        // "-0007".
        if (prec > 0 && int(digits.size()) < prec)
          digits.insert(0, size_t(prec) - digits.size(), '0');
        s = (neg ? "-" : "") + digits;
        break;
      }
      case 's': {
        if (a.kind() != TGIS_FormatArg::Kind::String) return false;
        std::string_view v = a.str();
        // Precision caps the length of a string.
        if (prec >= 0 && size_t(prec) < v.size()) v = v.substr(0, size_t(prec));
        s = std::string(v);
        break;
      }
      case 'f':
      case 'n':
      case 'm':
        if (a.kind() != TGIS_FormatArg::Kind::Float) return false;
        // f, n and m default to 2 decimals; n and m also group thousands.
        s = fixedText(a.real(), prec < 0 ? 2 : prec);
        if (type != 'f' && std::isfinite(a.real())) s = thousands(s);
        break;
      case 'e':
        if (a.kind() != TGIS_FormatArg::Kind::Float) return false;
        s = exponentText(a.real(), prec < 0 ? 15 : prec);
        break;
      case 'g':
        if (a.kind() != TGIS_FormatArg::Kind::Float) return false;
        s = GisFloatToStrGeneral(a.real(), prec < 0 ? 15 : prec);
        break;
      default:
        return false;  // unknown type, pointers included
    }
    // Width pads with spaces, on the left unless "-" is given, and never cuts text that is longer.
    if (width > 0 && int(s.size()) < width) {
      if (left)
        s.append(size_t(width) - s.size(), ' ');
      else
        s.insert(0, size_t(width) - s.size(), ' ');
    }
    out += s;
  }
  return true;
}

std::string GisFormat(std::string_view tmpl, std::span<const TGIS_FormatArg> args) {
  std::string out;
  if (GisTryFormat(tmpl, args, out)) return out;
  // A failed format returns the template unchanged, so a bad message still shows its raw text.
  return std::string(tmpl);
}

// Lets callers pass a braced list of arguments directly.
std::string GisFormat(std::string_view tmpl, std::initializer_list<TGIS_FormatArg> args) {
  return GisFormat(tmpl, std::span<const TGIS_FormatArg>(args.begin(), args.size()));
}
