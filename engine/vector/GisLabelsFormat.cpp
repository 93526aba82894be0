// Label templates and their bounded formatter (see GisLabelsFormat.h).
#include "engine/vector/GisLabelsFormat.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// One parsed conversion: [-][width][.precision]type[plain text].
struct LabelConversion {
  // Set by a leading '-': pad puts the spaces after the value instead of before it.
  bool left = false;
  // -1 when not given; a given width or precision stays within 0..GIS_LABEL_FORMAT_MAX, because
  // readNumber refuses more.
  int width = -1;
  int precision = -1;
  char type = 0;
  // A view into the caller's format, valid only while that format lives; pad appends it after the
  // padded value.
  std::string_view tail;
};

// Reads digits into value; false when there are too many for a label.
bool readNumber(std::string_view f, size_t& i, int& value) {
  // Fails at the first digit that pushes the value past the limit, e.g. "300" fails on reaching
  // 300. Accumulating in int64_t keeps the test itself from overflowing.
  size_t start = i;
  int64_t v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i] - '0');
    if (v > GIS_LABEL_FORMAT_MAX) return false;
    ++i;
  }
  // A '.' with no digits after it, as in ".f", fails here, so the whole format is refused.
  if (i == start) return false;
  value = static_cast<int>(v);
  return true;
}

// Fills conv from a format without its '%'. For example, "-8.3f km" gives left, width 8, precision
// 3, type 'f' and tail " km". Anything outside that shape returns false, and the caller then
// appends nothing.
bool parseConversion(std::string_view f, LabelConversion& conv) {
  size_t i = 0;
  if (i < f.size() && f[i] == '-') {
    conv.left = true;
    ++i;
  }
  if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (!readNumber(f, i, conv.width)) return false;
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (!readNumber(f, i, conv.precision)) return false;
  }
  if (i >= f.size()) return false;
  char t = f[i];
  // Type letters are case-insensitive: "D" and "d" both give 'd'.
  if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
  switch (t) {
    case 'd': case 'u': case 'x': case 'e': case 'f': case 'g': case 'n': case 'm': case 's':
      break;
    default:
      return false;  // '*', argument indexes, %n of C and everything else
  }
  conv.type = t;
  conv.tail = f.substr(i + 1);
  // Only one conversion per reference: the text after it stays plain.
  if (conv.tail.find('%') != std::string_view::npos) return false;
  return true;
}

void pad(std::string& body, const LabelConversion& conv, std::string& out) {
  size_t w = conv.width > 0 ? static_cast<size_t>(conv.width) : 0;
  // Width counts bytes and -1 or 0 means no padding; values are right-aligned by default, so width
  // 5 with "42" gives "   42", followed by the tail.
  if (body.size() < w && !conv.left) out.append(w - body.size(), ' ');
  out += body;
  if (body.size() < w && conv.left) out.append(w - body.size(), ' ');
  out.append(conv.tail);
}

// 32 chars hold any uint64_t in base 10 (20 digits) or base 16 (16 digits). Hex letters come out
// upper case, so 255 gives "FF".
std::string digitsOf(uint64_t v, int base) {
  std::array<char, 32> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, base);
  std::string s(buf.data(), r.ptr);
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool formatInteger(const LabelConversion& conv, int64_t v, bool is64, std::string& out) {
  std::string body;
  bool negative = false;
  std::string digits;
  switch (conv.type) {
    case 'd':
      negative = v < 0;
      // Negating in unsigned arithmetic keeps INT64_MIN representable: its magnitude fits uint64_t
      // though not int64_t.
      digits = digitsOf(negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10);
      break;
    case 'u':
      // A 32-bit Integer is read as unsigned 32 bits, so -1 gives 4294967295 for u and FFFFFFFF
      // for x; an Int64 uses all 64 bits.
      digits = digitsOf(is64 ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v), 10);
      break;
    case 'x':
      digits = digitsOf(is64 ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v), 16);
      break;
    default:
      return false;  // a number format does not suit an integer
  }
  // Precision is a minimum digit count with zeros in front and the sign before them: precision 5
  // turns -42 into "-00042".
  if (conv.precision > 0 && digits.size() < static_cast<size_t>(conv.precision))
    digits.insert(0, static_cast<size_t>(conv.precision) - digits.size(), '0');
  if (negative) body = "-";
  body += digits;
  pad(body, conv, out);
  return true;
}

// Puts a comma before every group of three integer digits, skipping a leading '-' and leaving the
// fraction alone: "-1234567.50" becomes "-1,234,567.50".
std::string groupThousands(const std::string& fixed) {
  size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
  std::string res = fixed.substr(0, start);
  for (size_t i = start; i < intEnd; ++i) {
    res += fixed[i];
    size_t left = intEnd - i - 1;
    if (left > 0 && left % 3 == 0) res += ',';
  }
  res += fixed.substr(intEnd);
  return res;
}

// Rewrites the exponent of to_chars ("e+05") in this engine's form.
std::string fixExponent(std::string s, bool threeDigits) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  char sign = s[e + 1];
  std::string exp = s.substr(e + 2);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  // The 'e' form: always signed and three digits, so "1.5e+05" becomes "1.5E+005".
  if (threeDigits) {
    while (exp.size() < 3) exp.insert(0, "0");
    return mant + "E" + sign + exp;
  }
  // The 'g' form: only a minus sign is kept, so "1.5e+05" becomes "1.5E5" and "1e-07" becomes
  // "1E-7".
  return mant + "E" + (sign == '-' ? "-" : "") + exp;
}

bool formatFloat(const LabelConversion& conv, double v, std::string& out) {
  // When the text does not fit, to_chars reports an error and nothing is appended. For example,
  // 1e300 in fixed form with precision 255 needs over 550 chars.
  std::array<char, 512> buf{};
  std::string body;
  // NaN and infinities bypass to_chars. Number types print them as "NAN", "INF" or "-INF", still
  // padded.
  if (!std::isfinite(v)) {
    if (conv.type == 's' || conv.type == 'd' || conv.type == 'u' || conv.type == 'x') return false;
    body = std::isnan(v) ? "NAN" : (v > 0 ? "INF" : "-INF");
    pad(body, conv, out);
    return true;
  }
  switch (conv.type) {
    case 'f':
    case 'n':
    case 'm': {
      // f, n and m default to 2 decimals; n and m differ from f only by the thousands commas.
      int p = conv.precision >= 0 ? conv.precision : 2;
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, p);
      if (r.ec != std::errc()) return false;
      body.assign(buf.data(), r.ptr);
      if (conv.type != 'f') body = groupThousands(body);
      break;
    }
    case 'e': {
      // Here precision counts significant digits, so p - 1 go after the point: 12345.678 with
      // precision 3 gives "1.23e+04", then "1.23E+004".
      int p = conv.precision >= 1 ? conv.precision : 15;
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific,
                             p - 1);
      if (r.ec != std::errc()) return false;
      body = fixExponent(std::string(buf.data(), r.ptr), true);
      break;
    }
    case 'g': {
      // The general form chooses fixed or scientific by itself, with 15 significant digits by
      // default.
      int p = conv.precision >= 1 ? conv.precision : 15;
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, p);
      if (r.ec != std::errc()) return false;
      body = fixExponent(std::string(buf.data(), r.ptr), false);
      break;
    }
    default:
      return false;
  }
  pad(body, conv, out);
  return true;
}

bool formatString(const LabelConversion& conv, const std::string& s, std::string& out) {
  if (conv.type != 's') return false;
  std::string body = s;
  // Precision truncates bytes, but the cut backs over continuation bytes (10xxxxxx) to a character
  // start, so "é" with precision 1 gives "".
  if (conv.precision >= 0 && body.size() > static_cast<size_t>(conv.precision)) {
    size_t cut = static_cast<size_t>(conv.precision);
    // never split a UTF-8 sequence
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    body.resize(cut);
  }
  pad(body, conv, out);
  return true;
}

// Date of a day number (days since 1899-12-30), proleptic Gregorian.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Works in 400-year eras of 146097 days. Day 0 gives doe 109511, yoe 299, doy 304 and mp 9,
  // which is 30 December 1899.
  z += 693899;  // to days since 0000-03-01
  // Floor division, so negative day numbers land in the era before.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so 10 and 11 are January and February of the next year; hence y +
  // 1 when m <= 2.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

constexpr double kMaxDateDays = 2958465.99999;  // 9999-12-31 23:59:59

std::string twoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string GisLabelFormatDate(std::string_view f, double days) {
  // The same bound GisLabelFormatValue checks; out-of-range or non-finite days give an empty text.
  if (!std::isfinite(days) || std::fabs(days) > kMaxDateDays) return {};
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  // The date comes from the whole days truncated toward zero and the time from the absolute
  // fraction, so -1.25 reads as 29 December 1899 06:00.
  int64_t whole = static_cast<int64_t>(std::trunc(days));
  double frac = std::fabs(days - static_cast<double>(whole));
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  // Rounding a fraction just below 1 can reach a full day; the time is held at 23:59:59.999
  // instead of rolling over.
  if (ms >= 86400000) ms = 86399999;
  int y, mo, d;
  civilFromDays(whole, y, mo, d);
  // C++ % keeps the sign, so adding 7 makes it non-negative. Adding 6 maps day 0 to index 6
  // (Saturday) and day 1 to 0 (Sunday).
  int dow = static_cast<int>(((whole % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
  int hh = static_cast<int>(ms / 3600000), nn = static_cast<int>(ms / 60000 % 60);
  int ss = static_cast<int>(ms / 1000 % 60), zz = static_cast<int>(ms % 1000);

  // Case-insensitive match of a lower-case token at i; false when the token would run past the
  // end.
  auto starts = [&](size_t i, std::string_view tok) {
    if (i + tok.size() > f.size()) return false;
    for (size_t k = 0; k < tok.size(); ++k) {
      char c = f[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != tok[k]) return false;
    }
    return true;
  };
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    // Quoted text is copied without its quotes; an unclosed quote takes the rest of the format.
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    // Longer tokens are tried first, so "yyyy" is not read as two "yy" and "mm" not as two "m".
    if (starts(i, "yyyy")) { out += std::to_string(y); i += 4; continue; }
    if (starts(i, "yy")) { out += twoDigits(((y % 100) + 100) % 100); i += 2; continue; }
    if (starts(i, "mmmm")) { out += kMonths[mo - 1]; i += 4; afterHour = false; continue; }
    if (starts(i, "mmm")) { out += std::string(kMonths[mo - 1]).substr(0, 3); i += 3; afterHour = false; continue; }
    // m and mm give minutes after an h or hh token and months otherwise. Any m token clears the
    // flag, so "hh:mm mm" gives hours, minutes, then month.
    if (starts(i, "mm")) { out += twoDigits(afterHour ? nn : mo); i += 2; afterHour = false; continue; }
    if (starts(i, "m")) { out += std::to_string(afterHour ? nn : mo); i += 1; afterHour = false; continue; }
    if (starts(i, "dddd")) { out += kDays[dow]; i += 4; continue; }
    if (starts(i, "ddd")) { out += std::string(kDays[dow]).substr(0, 3); i += 3; continue; }
    if (starts(i, "dd")) { out += twoDigits(d); i += 2; continue; }
    if (starts(i, "d")) { out += std::to_string(d); i += 1; continue; }
    if (starts(i, "hh")) { out += twoDigits(hh); i += 2; afterHour = true; continue; }
    if (starts(i, "h")) { out += std::to_string(hh); i += 1; afterHour = true; continue; }
    if (starts(i, "nn")) { out += twoDigits(nn); i += 2; continue; }
    if (starts(i, "n")) { out += std::to_string(nn); i += 1; continue; }
    if (starts(i, "ss")) { out += twoDigits(ss); i += 2; continue; }
    if (starts(i, "s")) { out += std::to_string(ss); i += 1; continue; }
    if (starts(i, "zzz")) {
      std::string z = std::to_string(zz);
      out += std::string(3 - z.size(), '0') + z;
      i += 3;
      continue;
    }
    // h and hh stay on the 24-hour clock; am/pm only adds the suffix.
    if (starts(i, "am/pm")) { out += hh < 12 ? "am" : "pm"; i += 5; continue; }
    out += c;
    ++i;
  }
  return out;
}

bool GisLabelFormatValue(std::string_view format, const TGIS_Variant& v, std::string& out) {
  try {
    // An empty format gives the value's plain text, even for Empty or Null values.
    if (format.empty()) {
      out += VarToStr(v);
      return true;
    }
    switch (v.VarType()) {
      case TGIS_VariantType::Empty:
      case TGIS_VariantType::Null:
        return false;
      case TGIS_VariantType::Boolean:
        out += VarToStr(v);
        return true;
      case TGIS_VariantType::Date: {
        double days = v.AsDouble();
        if (!std::isfinite(days) || std::fabs(days) > kMaxDateDays) return false;
        out += GisLabelFormatDate(format, days);
        return true;
      }
      default:
        break;
    }
    LabelConversion conv;
    // Every remaining type needs one valid conversion. The helpers append only on success, so
    // false leaves out as it was.
    if (!parseConversion(format, conv)) return false;
    switch (v.VarType()) {
      case TGIS_VariantType::Integer:
        return formatInteger(conv, v.AsInteger(), false, out);
      case TGIS_VariantType::Int64:
        return formatInteger(conv, v.AsInt64(), true, out);
      case TGIS_VariantType::Double:
      case TGIS_VariantType::Currency:
        return formatFloat(conv, v.AsDouble(), out);
      case TGIS_VariantType::String:
        return formatString(conv, v.AsString(), out);
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;  // a reference that cannot be formatted appends nothing
  }
}

std::string GisLabelApplyTemplate(std::string_view source,
                                  const std::function<TGIS_Variant(const std::string&)>& getField) {
  std::string result;
  if (source.empty()) return result;
  // Without a leading ':' the source is a field name; a field that throws gives an empty text.
  if (source[0] != ':') {
    try {
      return VarToStr(getField(std::string(source)));
    } catch (const std::exception&) {
      return {};
    }
  }
  // In Text, characters are copied; '<' starts collecting a format, ':' switches to the field
  // name, and '>' ends the reference. A reference still open at the end appends nothing, nor does
  // a trailing backslash.
  enum class State { Text, Escape, Format, Name } state = State::Text;
  std::string format, name;
  // Starting at 1 skips the ':' that marks a template.
  for (size_t i = 1; i < source.size(); ++i) {
    char c = source[i];
    switch (state) {
      case State::Text:
        if (c == '<') state = State::Format;
        else if (c == '\\') state = State::Escape;
        else result += c;
        break;
      case State::Escape:
        // "\n" gives a carriage return; any other escaped character, '<' and '\' included, is
        // copied as it is.
        result += (c == 'n') ? '\r' : c;
        state = State::Text;
        break;
      case State::Format:
        if (c == ':') state = State::Name;
        else if (c == '>') { format.clear(); state = State::Text; }
        else format += c;
        break;
      case State::Name:
        // Blanks in a name are dropped. For example, ":<5d:POP > people" with POP 42 gives "   42
        // people".
        if (c == ' ' || c == '\t') break;
        if (c == '>') {
          try {
            // A value the format does not suit, or a field that throws, appends nothing, and the
            // rest of the template is still processed.
            GisLabelFormatValue(format, getField(name), result);
          } catch (const std::exception&) {
            // a field that cannot be read appends nothing
          }
          format.clear();
          name.clear();
          state = State::Text;
        } else {
          name += c;
        }
        break;
    }
  }
  return result;
}

std::string GisLabelText(std::string_view value, std::string_view field,
                         const std::function<TGIS_Variant(const std::string&)>& getField) {
  // A non-empty value takes precedence over the field: "Main" is returned without reading any
  // field.
  if (!value.empty()) {
    if (value[0] != ':') return std::string(value);
    return GisLabelApplyTemplate(value, getField);
  }
  return GisLabelApplyTemplate(field, getField);
}
