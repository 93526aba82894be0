// Exact decimals as text. A database's NUMERIC or DECIMAL value may have
// more significant digits than a double keeps (15 for certain), and a
// double written back to such a column is cut to 15 digits by the engine's
// own conversion: a value past that is carried as its decimal text, which
// the engine takes exactly.
#pragma once

#include <string>
#include <string_view>

namespace cc {

// Significant digits a double is sure to keep through text and back.
inline constexpr size_t kDoubleDigits = 15;

// A plain decimal literal ([sign] digits [. digits], no exponent, blanks
// around allowed) in one form: no '+', no leading zeros before the point
// (one kept), no trailing zeros after it, no point without digits after
// it, and "-0" as "0". False for any other text.
inline bool CanonicalDecimal(std::string_view text, std::string& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return false;
  for (std::string_view part : {whole, fraction})
    for (char c : part)
      if (c < '0' || c > '9') return false;
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string digits = whole.empty() ? std::string("0") : std::string(whole);
  if (!fraction.empty()) digits += "." + std::string(fraction);
  out = (negative && digits != "0" ? "-" : "") + digits;
  return true;
}

// The significant digits of a literal in that form.
inline size_t SignificantDigits(std::string_view canonical) {
  size_t n = 0;
  bool started = false;
  for (char c : canonical) {
    if (c < '0' || c > '9') continue;
    if (c != '0') started = true;
    if (started) ++n;
  }
  // Trailing zeros of a whole number count (12000 is five digits); of a
  // fraction the form has none.
  return n;
}

// Whether a decimal text must stay a text to keep its value: a plain
// literal of more significant digits than a double keeps. canonical gets
// its one form.
inline bool DecimalNeedsText(std::string_view text, std::string& canonical) {
  return CanonicalDecimal(text, canonical) && SignificantDigits(canonical) > kDoubleDigits;
}

}  // namespace cc
