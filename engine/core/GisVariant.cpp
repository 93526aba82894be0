/*
 * Implements conversion, ordering and arithmetic for TGIS_Variant, whose type_ tag picks the
 * member holding the value: i_ for booleans, integers and currency scaled by 10000, d_ for doubles
 * and dates in days, s_ for text. Numeric conversions run through TryAsDouble, with AsInt64
 * reading integer text exactly first; an As conversion that fails throws EVariantError through
 * badConversion. VarCompare puts Null first, then orders texts bytewise, ordinals as 64-bit
 * integers and other numbers as doubles. The Var operators pass Null through and return 32-bit
 * integers only when no operand is Int64 and the result fits.
 */
#include "engine/core/GisVariant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/core/GisDefs.h"

namespace {

// Every failing As conversion ends here; the text after the fixed prefix says why.
[[noreturn]] void badConversion(const char* what) {
  throw EVariantError(std::string("Invalid variant type conversion: ") + what);
}

bool textToDouble(const std::string& s, double& v) { return GisTryStrToFloat(s, '.', v); }

// Accepts spaces and tabs around the number and one leading '+', which from_chars itself rejects:
// " +42 " gives 42.
bool textToInt64(const std::string& s, int64_t& v) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  if (a < b && s[a] == '+') ++a;
  // Blank text, or a lone '+', is no integer.
  if (a >= b) return false;
  auto r = std::from_chars(s.data() + a, s.data() + b, v);
  // The whole trimmed text must be consumed, so "1.5" and "12x" fail and AsInt64 falls back to
  // AsDouble; a value beyond int64 fails with result_out_of_range.
  return r.ec == std::errc() && r.ptr == s.data() + b;
}

// Upper-cases only a, so b must already be upper case.
bool sameTextCI(const std::string& a, const char* b) { return GisUpperCase(a) == b; }

std::string dateText(double days) {
  // Days since 1899-12-30; civil date from the day number.
  double whole = std::floor(days);
  // floor keeps frac in [0, 1) even for negative days: -0.25 becomes day -1 plus 0.75, 1899-12-29
  // 18:00:00.
  double frac = days - whole;
  int64_t z = int64_t(whole) - 25569 + 719468;  // to days since 1970, then the civil epoch
  // Floor division, so a negative day number falls into the previous 400-year era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  // Trace for day 0: z = 693899, era 4, doe 109511, yoe 299, doy 304, mp 9, so d = 30, m = 12, y =
  // 1899, giving 1899-12-30.
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // Pads months, days and time parts to two digits; the year is not padded.
  auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  std::string s = std::to_string(y) + "-" + two(m) + "-" + two(d);
  // To the millisecond; a fraction of a second is written only where there
  // is one.
  const int64_t ms = std::llround(frac * 86400000);
  const int64_t secs = ms / 1000;
  // A time exactly at midnight (ms 0) is left out, so a whole day number prints as the date alone;
  // 1.5 prints 1899-12-31 12:00:00.
  if (ms > 0 && secs < 86400) {
    s += " " + two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
    // Pads milliseconds to three digits: 5 gives ".005" and 50 gives ".050".
    if (const int64_t part = ms % 1000) s += "." + std::string(part < 100 ? part < 10 ? "00" : "0" : "") + std::to_string(part);
  }
  return s;
}

}  // namespace

// Null passes through every Var operator and sorts before any other value in VarCompare.
TGIS_Variant TGIS_Variant::Null() {
  TGIS_Variant v;
  v.type_ = TGIS_VariantType::Null;
  return v;
}

// The argument is already times 10000: 12345 means 1.2345.
TGIS_Variant TGIS_Variant::CurrencyScaled(int64_t scaled) {
  TGIS_Variant v;
  v.type_ = TGIS_VariantType::Currency;
  v.i_ = scaled;
  return v;
}

TGIS_Variant TGIS_Variant::Currency(double value) {
  // The bound keeps value * 10000 below the int64 limit of about 9.22e18; NaN fails the negated
  // test too.
  if (!(std::fabs(value) < 9.2e14)) badConversion("currency out of range");
  return CurrencyScaled(std::llround(value * 10000));
}

TGIS_Variant TGIS_Variant::Date(double days) {
  TGIS_Variant v;
  v.type_ = TGIS_VariantType::Date;
  v.d_ = days;
  return v;
}

// Boolean and numeric text are not numeric here, though TryAsDouble converts them.
bool TGIS_Variant::IsNumeric() const {
  switch (type_) {
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64:
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Currency:
    case TGIS_VariantType::Date: return true;
    default: return false;
  }
}

bool TGIS_Variant::TryAsDouble(double& out) const {
  switch (type_) {
    case TGIS_VariantType::Empty: out = 0; return true;
    case TGIS_VariantType::Null: return false;
    // True converts to -1, not 1; text TRUE and FALSE convert the same way, in any case.
    case TGIS_VariantType::Boolean: out = i_ ? -1 : 0; return true;
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: out = double(i_); return true;
    case TGIS_VariantType::Currency: out = double(i_) / 10000; return true;
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Date: out = d_; return true;
    case TGIS_VariantType::String: {
      if (sameTextCI(s_, "TRUE")) { out = -1; return true; }
      if (sameTextCI(s_, "FALSE")) { out = 0; return true; }
      return textToDouble(s_, out);
    }
  }
  return false;
}

double TGIS_Variant::AsDouble() const {
  double v;
  // The message separates a Null value from other failures.
  if (!TryAsDouble(v)) badConversion(IsNull() ? "Null" : "text is not a number");
  return v;
}

int64_t TGIS_Variant::AsInt64() const {
  switch (type_) {
    case TGIS_VariantType::Integer:
    // Integer kinds are exact; text is first read as an integer so values beyond 2^53 keep every
    // digit.
    case TGIS_VariantType::Int64: return i_;
    case TGIS_VariantType::Boolean: return i_ ? -1 : 0;
    case TGIS_VariantType::String: {
      int64_t v;
      if (textToInt64(s_, v)) return v;
      break;
    }
    default: break;
  }
  double d = AsDouble();
  // Checked before the cast, since converting an out-of-range double or NaN to int64 is undefined.
  if (!(std::fabs(d) < 9.2e18)) badConversion("integer out of range");
  // Halves go to even: 2.5 gives 2 and 3.5 gives 4.
  return int64_t(std::nearbyint(d));  // half to even
}

int32_t TGIS_Variant::AsInteger() const {
  int64_t v = AsInt64();
  // Out-of-range values throw rather than being cut to 32 bits.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    badConversion("integer out of range");
  return int32_t(v);
}

int64_t TGIS_Variant::AsCurrencyScaled() const {
  if (type_ == TGIS_VariantType::Currency) return i_;
  // Non-currency values pass through AsDouble and Currency, so the same range check and rounding
  // apply.
  return Currency(AsDouble()).i_;
}

bool TGIS_Variant::AsBoolean() const {
  switch (type_) {
    case TGIS_VariantType::Empty: return false;
    // Null cannot be a boolean and throws, while Empty is false.
    case TGIS_VariantType::Null: badConversion("Null");
    case TGIS_VariantType::Boolean:
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64:
    case TGIS_VariantType::Currency: return i_ != 0;
    case TGIS_VariantType::Double:
    case TGIS_VariantType::Date: return d_ != 0;
    case TGIS_VariantType::String: {
      if (sameTextCI(s_, "TRUE")) return true;
      if (sameTextCI(s_, "FALSE")) return false;
      double d;
      // Any nonzero number in the text is true; text that is neither a word nor a number throws.
      if (textToDouble(s_, d)) return d != 0;
      badConversion("text is not a boolean");
    }
  }
  return false;
}

std::string TGIS_Variant::AsString() const {
  switch (type_) {
    case TGIS_VariantType::Empty:
    // Empty and Null both give the empty text, so text alone cannot tell them apart.
    case TGIS_VariantType::Null: return {};
    case TGIS_VariantType::Boolean: return i_ ? "True" : "False";
    case TGIS_VariantType::Integer:
    case TGIS_VariantType::Int64: return std::to_string(i_);
    case TGIS_VariantType::Currency: return DotFloatToStr(double(i_) / 10000);
    case TGIS_VariantType::Double: return DotFloatToStr(d_);
    case TGIS_VariantType::Date: return dateText(d_);
    case TGIS_VariantType::String: return s_;
  }
  return {};
}

// Equality is VarCompare's: Null equals Null, and a text equals a number it reads as.
bool TGIS_Variant::operator==(const TGIS_Variant& o) const { return VarCompare(*this, o) == 0; }

std::string VarToStr(const TGIS_Variant& v) { return v.AsString(); }

int VarCompare(const TGIS_Variant& a, const TGIS_Variant& b) {
  // Null equals only Null and orders before every other value.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  auto cmpStr = [](const std::string& x, const std::string& y) {
    int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  // std::string::compare, so the order is bytewise and case-sensitive.
  if (a.IsString() && b.IsString()) return cmpStr(a.AsString(), b.AsString());
  if (a.IsEmpty() && b.IsEmpty()) return 0;
  // Empty against text compares "" with that text, so Empty precedes any non-empty text.
  if ((a.IsString() && b.IsEmpty()) || (a.IsEmpty() && b.IsString()))
    return cmpStr(a.AsString(), b.AsString());
  double x, y;
  if (a.TryAsDouble(x) && b.TryAsDouble(y)) {
    // Two ordinals compare as int64: 2^53 + 1 and 2^53 are equal as doubles but not here.
    if (a.IsOrdinal() && b.IsOrdinal()) {
      int64_t i = a.AsInt64(), j = b.AsInt64();
      return i < j ? -1 : (i > j ? 1 : 0);
    }
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == y) return 0;
    // NaN: order it after every number.
    return std::isnan(x) ? (std::isnan(y) ? 0 : 1) : -1;
  }
  // Otherwise the text forms decide: "abc" against 5 compares "abc" with "5".
  return cmpStr(a.AsString(), b.AsString());
}

namespace {

enum class Op { Add, Sub, Mul, Div };

TGIS_Variant arith(const TGIS_Variant& a, const TGIS_Variant& b, Op op) {
  if (a.IsNull() || b.IsNull()) return TGIS_Variant::Null();
  // Only addition joins two texts; other operators on texts go on as numbers.
  if (op == Op::Add && a.IsString() && b.IsString()) return TGIS_Variant(a.AsString() + b.AsString());
  // Booleans count as -1 or 0 and Empty as 0 on the integer path.
  const bool ordinal = (a.IsOrdinal() || a.IsBoolean() || a.IsEmpty()) &&
                       (b.IsOrdinal() || b.IsBoolean() || b.IsEmpty());
  // Division always goes to doubles: 7 / 2 gives 3.5.
  if (ordinal && op != Op::Div) {
    int64_t x = a.AsInt64(), y = b.AsInt64(), r = 0;
    bool overflow = false;
    switch (op) {
      case Op::Add: overflow = __builtin_add_overflow(x, y, &r); break;
      case Op::Sub: overflow = __builtin_sub_overflow(x, y, &r); break;
      case Op::Mul: overflow = __builtin_mul_overflow(x, y, &r); break;
      default: break;
    }
    // On overflow the double path below gives an approximate result: INT64_MAX + 1 becomes about
    // 9.22e18.
    if (!overflow) {
      // Two Integers whose sum leaves the int32 range, 2e9 + 2e9, give an Int64.
      if (a.VarType() != TGIS_VariantType::Int64 && b.VarType() != TGIS_VariantType::Int64 &&
          r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())
        return TGIS_Variant(int32_t(r));
      return TGIS_Variant(r);
    }
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  double r = 0;
  switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    case Op::Div: r = x / y; break;
  }
  // Exactly one Date operand keeps a Date for + and -: a Date plus 1 is the next day, while Date
  // minus Date is a plain double count of days.
  const bool date = (a.VarType() == TGIS_VariantType::Date) != (b.VarType() == TGIS_VariantType::Date);
  if (date && (op == Op::Add || op == Op::Sub)) return TGIS_Variant::Date(r);
  return TGIS_Variant(r);
}

enum class BitOp { And, Or, Xor };

TGIS_Variant bits(const TGIS_Variant& a, const TGIS_Variant& b, BitOp op) {
  if (a.IsNull() || b.IsNull()) return TGIS_Variant::Null();
  // Logical when one side is a boolean and the other a boolean or a text.
  const bool logical = (a.IsBoolean() || a.IsString()) && (b.IsBoolean() || b.IsString());
  // A boolean against a boolean or text is logical: True And "FALSE" gives False; two texts take
  // the integer path, "12" And "10" giving 8.
  if (logical && (a.IsBoolean() || b.IsBoolean())) {
    bool x = a.AsBoolean(), y = b.AsBoolean();
    switch (op) {
      case BitOp::And: return TGIS_Variant(x && y);
      case BitOp::Or: return TGIS_Variant(x || y);
      case BitOp::Xor: return TGIS_Variant(x != y);
    }
  }
  const int64_t x = a.AsInt64(), y = b.AsInt64();
  int64_t r = 0;
  switch (op) {
    case BitOp::And: r = x & y; break;
    case BitOp::Or: r = x | y; break;
    case BitOp::Xor: r = x ^ y; break;
  }
  if (r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max() &&
      a.VarType() != TGIS_VariantType::Int64 && b.VarType() != TGIS_VariantType::Int64)
    return TGIS_Variant(int32_t(r));
  return TGIS_Variant(r);
}

}  // namespace

TGIS_Variant VarAdd(const TGIS_Variant& a, const TGIS_Variant& b) { return arith(a, b, Op::Add); }
TGIS_Variant VarSub(const TGIS_Variant& a, const TGIS_Variant& b) { return arith(a, b, Op::Sub); }
TGIS_Variant VarMul(const TGIS_Variant& a, const TGIS_Variant& b) { return arith(a, b, Op::Mul); }
TGIS_Variant VarDiv(const TGIS_Variant& a, const TGIS_Variant& b) { return arith(a, b, Op::Div); }

TGIS_Variant VarNeg(const TGIS_Variant& a) {
  if (a.IsNull()) return a;
  // INT64_MIN is left out because its negation overflows; it goes to the double negation below.
  if (a.IsOrdinal() && a.AsInt64() != std::numeric_limits<int64_t>::min()) {
    // Negating the Integer INT32_MIN gives the Int64 2147483648.
    if (a.VarType() == TGIS_VariantType::Integer && a.AsInt64() != std::numeric_limits<int32_t>::min())
      return TGIS_Variant(int32_t(-a.AsInt64()));
    return TGIS_Variant(-a.AsInt64());
  }
  // Currency negates its scaled value, keeping it exact.
  if (a.VarType() == TGIS_VariantType::Currency) return TGIS_Variant::CurrencyScaled(-a.AsCurrencyScaled());
  return TGIS_Variant(-a.AsDouble());
}

TGIS_Variant VarAnd(const TGIS_Variant& a, const TGIS_Variant& b) { return bits(a, b, BitOp::And); }
TGIS_Variant VarOr(const TGIS_Variant& a, const TGIS_Variant& b) { return bits(a, b, BitOp::Or); }
TGIS_Variant VarXor(const TGIS_Variant& a, const TGIS_Variant& b) { return bits(a, b, BitOp::Xor); }

TGIS_Variant VarNot(const TGIS_Variant& a) {
  if (a.IsNull()) return a;
  // Booleans flip logically; every other value takes a bitwise complement, so Integer 0 gives -1.
  if (a.IsBoolean()) return TGIS_Variant(!a.AsBoolean());
  const int64_t r = ~a.AsInt64();
  if (a.VarType() != TGIS_VariantType::Int64 && r >= std::numeric_limits<int32_t>::min() &&
      r <= std::numeric_limits<int32_t>::max())
    return TGIS_Variant(int32_t(r));
  return TGIS_Variant(r);
}
