// Numbers to text and back, the way the program's runtime library did it,
// without the C locale: integers, floats with a chosen decimal separator,
// the general 15-digit float form and simple display patterns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A text that is not a number of the asked kind. The message quotes it:
// "'12 ' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Strict integer reading: leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing
// may follow. Decimal values must fit in 32 bits (-2147483648 ..
// 2147483647); hexadecimal ones may use all 32 bits ("$FFFFFFFF" is -1).
bool TryStrToInt(std::string_view text, int32_t& value);
int32_t StrToInt(std::string_view text);  // throws EConvertError
int32_t StrToIntDef(std::string_view text, int32_t fallback);
// The same with 64 bits.
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);  // throws EConvertError

std::string IntToStr(int64_t value);

// Float reading: optional blanks around, an optional sign, digits with at
// most one decimal separator (at least one digit in all), an optional
// exponent ("E" or "e", optional sign, digits). No thousands separators,
// no "INF" or "NAN". A value too large for a double is an error; one too
// small becomes zero.
bool TryStrToFloat(std::string_view text, double& value, char decimalSeparator = '.');
double StrToFloat(std::string_view text, char decimalSeparator = '.');  // throws EConvertError

// The general form with 15 significant digits: shortest text, no trailing
// zeros, fixed notation while the value has at most 15 integer digits and
// is at least 0.0001, else "1.5E20" / "1E-5". NaN and infinities give
// "NAN", "INF" and "-INF".
std::string FloatToStr(double value, char decimalSeparator = '.');

// Display patterns: up to three sections "positive;negative;zero" built of
// '0' (digit, always shown), '#' (digit when significant), '.' (decimal
// separator), ',' (thousands grouping) and literal text, quoted or not.
// Rounds half away from zero on the decimal digits: FormatFloat("0", 2.5)
// is "3". Exponent patterns ("E+00") are not supported (std::invalid_argument).
std::string FormatFloat(std::string_view format, double value, char decimalSeparator = '.',
                        char thousandSeparator = ',');
