/*
 * Converts numbers to text and back without the C locale. Integers are parsed by hand into a
 * 64-bit magnitude checked against a limit for each type. Float text is rebuilt into the form
 * from_chars reads. For output, DigitsOf turns a double into an 18-digit decimal text and
 * RoundDigits rounds that text half away from zero. FloatToStr then lays the digits out in fixed
 * or E form. FormatFloat splits its pattern into sections, analyses the chosen section's
 * placeholders and lets Apply write the digits into the section's literal text. The Try functions
 * return false on bad input; StrToInt, StrToInt64 and StrToFloat throw EConvertError instead.
 */
#include "platform/NumText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Integers.

// Reads into a 64-bit magnitude; `decLimitPos`/`decLimitNeg` bound decimal
// values, `hexLimit` hexadecimal ones (which wrap into the signed type).
bool ParseInteger(std::string_view t, uint64_t decLimitPos, uint64_t decLimitNeg, uint64_t hexLimit,
                  bool& negative, bool& hex, uint64_t& magnitude) {
  size_t i = 0;
  const size_t n = t.size();
  while (i < n && t[i] == ' ') ++i;
  negative = false;
  if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  hex = false;
  // A single '$', 'x' or 'X' marks hexadecimal just as "0x" does, so "x1F" reads as 31; a sign may
  // come before any of these prefixes.
  if (i < n && (t[i] == '$' || t[i] == 'x' || t[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Blanks alone, a lone sign or a bare prefix leave no digits and fail here.
  if (i >= n) return false;
  const uint64_t base = hex ? 16 : 10;
  // A negative decimal may reach one more than a positive one, the magnitude of the type's
  // minimum. Hex ignores the sign and is bounded by the full unsigned width; the callers wrap it
  // into the signed type.
  const uint64_t limit = hex ? hexLimit : negative ? decLimitNeg : decLimitPos;
  uint64_t v = 0;
  for (; i < n; ++i) {
    const char c = t[i];
    uint64_t d;
    if (c >= '0' && c <= '9') d = uint64_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = uint64_t(c - 'A' + 10);
    else return false;
    // This tests for overflow without overflowing. For int32 "2147483648", the last digit meets v
    // = 214748364 and (2147483647 - 8) / 10 = 214748363, so it fails; "-2147483648" uses the limit
    // 2147483648 and passes. Any other character, trailing blanks included, has already returned
    // false.
    if (v > (limit - d) / base) return false;  // v * base + d > limit
    v = v * base + d;
  }
  magnitude = v;
  return true;
}

[[noreturn]] void BadInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// ---------------------------------------------------------------------------
// Decimal digits of a double.

// The value as 18 significant digits (the precision the runtime worked
// with) and the power of ten of the first: value = 0.D * 10^point.
struct Digits {
  std::string d;
  int point = 0;
};

// Scientific form with precision 17 gives one digit before the point and seventeen after, so d
// holds 18 digits. Example: 1234.5 gives "1.23450000000000000e+03", so d = "123450000000000000"
// and point = 3 + 1 = 4. A zero gives all zeros at point 1, which is why callers handle zero
// apart.
Digits DigitsOf(double a) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 17);
  const std::string_view s(buf, size_t(r.ptr - buf));  // "d.ddddddddddddddddde+XX"
  Digits out;
  out.d.reserve(18);
  size_t i = 0;
  for (; i < s.size() && s[i] != 'e'; ++i)
    if (s[i] != '.') out.d += s[i];
  int e = 0;
  const char* p = s.data() + i + 1;
  // from_chars does not take a '+', so it is skipped; a '-' stays for negative exponents.
  if (*p == '+') ++p;
  std::from_chars(p, s.data() + s.size(), e);
  out.point = e + 1;
  return out;
}

// Keeps `keep` digits, rounding half away from zero on the digit text.
void RoundDigits(Digits& v, int keep) {
  // keep counts significant digits from the first, not decimals. A keep at or past the digits held
  // changes nothing. A negative keep means the value lies wholly below the last kept place, so it
  // becomes zero.
  if (keep >= int(v.d.size())) return;
  if (keep < 0) {
    v.d = "0";
    v.point = 0;
    return;
  }
  // Only the first dropped digit decides: 2.5 kept to one digit has d = "25..." and rounds up to
  // "3".
  const bool up = v.d[size_t(keep)] >= '5';
  v.d.resize(size_t(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && v.d[size_t(i)] == '9') v.d[size_t(i--)] = '0';
    if (i >= 0) {
      ++v.d[size_t(i)];
    } else {
      // Every kept digit was 9. For 9.96 kept to two digits, "99" becomes "00", then "100" is cut
      // back to "10" with point raised by one, reading 10. With keep 0 (0.6 to no decimals), d
      // ends empty and becomes "1" at point 1.
      v.d.insert(v.d.begin(), '1');
      v.d.pop_back();
      ++v.point;
      if (v.d.empty()) v.d = "1";
    }
  }
  // When rounding removes every non-zero digit (0.4 to no decimals), the result is normalised to
  // "0" at point 0, the form IsZero and Apply treat as zero.
  if (v.d.empty() || v.d.find_first_not_of('0') == std::string::npos) {
    v.d = "0";
    v.point = 0;
  }
}

// An empty digit text counts as zero as well.
bool IsZero(const Digits& v) { return v.d.find_first_not_of('0') == std::string::npos; }

// ---------------------------------------------------------------------------
// Display patterns.

struct Section {
  std::string_view text;
  // Digit placeholders before the decimal point; commas are not counted.
  int intPlaceholders = 0;
  int minInt = 0;       // placeholders from the first '0' to the decimal point
  int maxDecimals = 0;  // placeholders after the decimal point
  int minDecimals = 0;  // up to the last '0' after it
  // A ',' anywhere before the decimal point turns on grouping in threes; where the comma stands
  // does not matter.
  bool grouping = false;
  bool hasPoint = false;
};

// Calls f(kind, char) for each element of a section: 'q' quoted or literal
// character, '0'/'#' placeholders, '.', ','.
template <class F> void WalkSection(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A quoted run is handed over character by character without its quotes, so ';', '0' or '#'
    // inside it stay literal. A quote with no closing partner runs to the end of the section.
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) f('q', s[j++]);
      i = j;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      f(c, c);
    } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
      throw std::invalid_argument("FormatFloat: exponent patterns are not supported");
    } else {
      f('q', c);
    }
  }
}

Section Analyse(std::string_view text) {
  Section s;
  s.text = text;
  bool afterPoint = false;
  int firstZero = -1, position = 0;
  WalkSection(text, [&](char kind, char) {
    switch (kind) {
      case '0':
      case '#':
        if (afterPoint) {
          ++s.maxDecimals;
          if (kind == '0') s.minDecimals = s.maxDecimals;
        } else {
          if (kind == '0' && firstZero < 0) firstZero = position;
          ++position;
          ++s.intPlaceholders;
        }
        break;
      case '.':
        if (!afterPoint) s.hasPoint = afterPoint = true;
        break;
      case ',':
        if (!afterPoint) s.grouping = true;
        break;
      default:
        break;
    }
  });
  // minInt counts placeholders from the first '0' up to the point. "#0#" needs two integer digits,
  // and "#,##0.0#" gives minInt 1, maxDecimals 2 and minDecimals 1. A second '.' is ignored.
  s.minInt = firstZero < 0 ? 0 : s.intPlaceholders - firstZero;
  return s;
}

// Splits on ';' outside quotes: "0;(0)" gives two sections, "'a;b'0" gives one. The result always
// holds at least one section. "0;;" gives empty second and third sections, which FormatFloat
// passes over.
std::vector<std::string_view> SplitSections(std::string_view f) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(f.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(f.substr(start));
  return out;
}

// Digits are taken from v by place. Places before point form the integer part, and the maxDecimals
// places after it form the fraction, with '0' wherever the digit text does not reach. Example:
// 0.05 with "0.##" rounds to d = "5" at point -1. That gives no integer digits and fraction "05";
// minInt then makes the integer part "0", giving "0.05".
std::string Apply(const Section& s, Digits v, bool minus, char sep, char thousand) {
  // Integer and fraction digits of the rounded value.
  std::string intPart, frac;
  if (!IsZero(v)) {
    for (int i = 0; i < v.point; ++i) intPart += i < int(v.d.size()) ? v.d[size_t(i)] : '0';
    for (int i = v.point; i < v.point + s.maxDecimals; ++i)
      frac += (i >= 0 && i < int(v.d.size())) ? v.d[size_t(i)] : '0';
  } else {
    frac.assign(size_t(s.maxDecimals), '0');
  }
  while (int(frac.size()) > s.minDecimals && frac.back() == '0') frac.pop_back();
  while (int(intPart.size()) < s.minInt) intPart.insert(intPart.begin(), '0');
  // A separator goes before every third digit from the right, so "1234567" becomes "1,234,567";
  // only four digits or more get one.
  if (s.grouping && intPart.size() > 3) {
    std::string grouped;
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && (n - i) % 3 == 0) grouped += thousand;
      grouped += intPart[i];
    }
    intPart = grouped;
  }
  std::string out;
  // The minus sign comes before everything, literal prefixes included: -5 with "'$'0" gives "-$5".
  if (minus) out += '-';
  bool intDone = false, afterPoint = false;
  size_t fracAt = 0;
  // The whole integer part is written at the first integer placeholder or at the point, whichever
  // comes first. Later integer placeholders and commas write nothing. Each fraction placeholder
  // writes one digit while any remain, and literal text stays where it stands.
  WalkSection(s.text, [&](char kind, char c) {
    switch (kind) {
      case '0':
      case '#':
        if (!afterPoint) {
          if (!intDone) out += intPart;
          intDone = true;
        } else if (fracAt < frac.size()) {
          out += frac[fracAt++];
        }
        break;
      case '.':
        if (!afterPoint) {
          afterPoint = true;
          if (!intDone) out += intPart;
          intDone = true;
          // The separator is written only when a fraction digit follows. For 0 with "#.##", the
          // fraction trims to nothing and minInt is 0, so the result is an empty text; 0.5 gives
          // ".5".
          if (!frac.empty()) out += sep;
        }
        break;
      case ',':
        break;
      default:
        out += c;
        break;
    }
  });
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

bool TryStrToInt(std::string_view text, int32_t& value) {
  bool neg, hex;
  uint64_t m;
  // Hex may use all 32 bits whatever the sign, and the negation and cast wrap in unsigned
  // arithmetic. So "$FFFFFFFF" gives -1, and "-2147483648" has magnitude 2147483648, which negates
  // to 0x80000000, the minimum.
  if (!ParseInteger(text, 2147483647u, 2147483648u, 0xFFFFFFFFu, neg, hex, m)) return false;
  const uint32_t u = neg ? uint32_t(0u - uint32_t(m)) : uint32_t(m);
  value = int32_t(u);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) BadInteger(text);
  return v;
}

// Any failure, overflow included, gives the fallback; nothing is thrown.
int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int32_t v;
  return TryStrToInt(text, v) ? v : fallback;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  bool neg, hex;
  uint64_t m;
  if (!ParseInteger(text, 9223372036854775807u, 9223372036854775808u, ~uint64_t(0), neg, hex, m))
    return false;
  // 0u - m wraps in 64 bits, so the magnitude 9223372036854775808 of "-9223372036854775808" maps
  // onto the minimum without signed overflow.
  value = int64_t(neg ? 0u - m : m);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) BadInteger(text);
  return v;
}

std::string IntToStr(int64_t value) {
  // 24 bytes hold the 20 characters of the longest value, the int64 minimum with its sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// The number is rebuilt with '.' whatever separator the text uses, because from_chars reads only
// that form. The sign is applied at the end, so a '+' is accepted. A text that uses '.' while sep
// is ',' fails, because the '.' is left over.
bool TryStrToFloat(std::string_view t, double& value, char sep) {
  size_t i = 0;
  const size_t n = t.size();
  while (i < n && t[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string s;  // the number in from_chars' own form, without its sign
  int intDigits = 0, fracDigits = 0;
  int leadingInt = -1;     // index of the first non-zero integer digit
  int firstFracNonZero = -1;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++intDigits) {
    if (leadingInt < 0 && t[i] != '0') leadingInt = intDigits;
    s += t[i];
  }
  if (i < n && t[i] == sep) {
    ++i;
    s += '.';
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++fracDigits) {
      if (firstFracNonZero < 0 && t[i] != '0') firstFracNonZero = fracDigits;
      s += t[i];
    }
  }
  if (intDigits + fracDigits == 0) return false;
  // A fraction with no integer digits gets a leading 0, so ",5" with sep ',' becomes "0.5".
  if (s.front() == '.') s.insert(s.begin(), '0');
  int64_t exponent = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) expNeg = t[i++] == '-';
    const size_t start = i;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i)
      if (exponent < 1000000000) exponent = exponent * 10 + (t[i] - '0');
    // An 'e' with no digits after it fails.
    if (i == start) return false;
    if (expNeg) exponent = -exponent;
    s += 'e';
    s += IntToStr(exponent);
  }
  while (i < n && t[i] == ' ') ++i;
  if (i != n) return false;

  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return false;
  // from_chars reports both overflow and underflow as out of range, so the text decides which it
  // was, from the decimal exponent of its first significant digit. Example: "1e400" gives 400 + 1
  // = 401 > 0 and fails. "0.001e-400" has its first non-zero fraction digit at index 2, gives -402
  // and reads as zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is zero.
    if (leadingInt < 0 && firstFracNonZero < 0) {
      v = 0;
    } else {
      const int64_t magnitude = leadingInt >= 0 ? exponent + (intDigits - leadingInt)
                                                : exponent - firstFracNonZero;
      if (magnitude > 0) return false;
      v = 0;
    }
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  value = negative ? -v : v;
  return true;
}

double StrToFloat(std::string_view text, char sep) {
  double v;
  if (!TryStrToFloat(text, v, sep))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

// The value is rounded to 15 significant digits and stripped of trailing zeros, and its form is
// chosen from point. Examples: 0.1 + 0.2 shows "0.3". 1.5e20 (d "15", point 21) gives "1.5E20",
// since the exponent is point - 1. 0.00001 (point -4) gives "1E-5". 1200 (d "12", point 4) gives
// "1200".
std::string FloatToStr(double value, char sep) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  Digits v = DigitsOf(std::fabs(value));
  // A carry can raise point: 999999999999999.9 becomes d "1000..." at point 16, and after
  // stripping it reads "1E15".
  RoundDigits(v, 15);
  while (v.d.size() > 1 && v.d.back() == '0') v.d.pop_back();
  std::string out = value < 0 ? "-" : "";
  const int n = int(v.d.size());
  if (v.point > 15 || v.point < -3) {
    out += v.d[0];
    if (n > 1) {
      out += sep;
      out.append(v.d, 1);
    }
    out += 'E';
    out += IntToStr(v.point - 1);
  } else if (v.point <= 0) {
    out += '0';
    out += sep;
    out.append(size_t(-v.point), '0');
    out += v.d;
  } else if (n <= v.point) {
    out += v.d;
    out.append(size_t(v.point - n), '0');
  } else {
    out.append(v.d, 0, size_t(v.point));
    out += sep;
    out.append(v.d, size_t(v.point));
  }
  return out;
}

// The first section decides the rounding used for the zero test and whether the pattern applies at
// all. The negative section is rounded with its own decimals and gets no minus sign; its own text
// supplies any.
std::string FormatFloat(std::string_view format, double value, char sep, char thousand) {
  if (std::isnan(value) || std::isinf(value) || format.empty()) return FloatToStr(value, sep);
  const std::vector<std::string_view> sections = SplitSections(format);
  const bool negative = value < 0;
  auto rounded = [&](const Section& s) {
    Digits v = DigitsOf(std::fabs(value));
    // DigitsOf(0) gives point 1, so zero is replaced by "0" at point 0, the form RoundDigits and
    // Apply treat as zero.
    if (value == 0) v = Digits{"0", 0};
    // keep = point + maxDecimals rounds at the last decimal placeholder: 1234.5678 with "0.00" has
    // point 4, keeps 6 digits and reads 1234.57.
    RoundDigits(v, v.point + s.maxDecimals);
    return v;
  };
  const Section first = Analyse(sections[0]);
  Digits v = rounded(first);
  // Beyond 18 integer digits the pattern gives way to the general form.
  if (v.point > 18) return FloatToStr(value, sep);
  // A value that rounds to zero under the first section's decimals uses the third section, with no
  // sign: -0.001 with "0.00;-0.00;nil" gives "nil".
  if (IsZero(v) && sections.size() >= 3 && !sections[2].empty())
    return Apply(Analyse(sections[2]), Digits{"0", 0}, false, sep, thousand);
  if (negative && sections.size() >= 2 && !sections[1].empty()) {
    const Section second = Analyse(sections[1]);
    return Apply(second, rounded(second), false, sep, thousand);
  }
  // Without a negative section, the minus shows only when the rounded value is not zero, so -0.001
  // with "0.00" gives "0.00".
  return Apply(first, v, negative && !IsZero(v), sep, thousand);
}
