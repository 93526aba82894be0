// The engine's exception and locale-independent number text.
#include <atomic>
#include <charconv>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"

namespace {

int32_t leadingNumber(std::string_view t) {
  std::string_view head = t.substr(0, std::min<size_t>(3, t.size()));
  size_t i = 0;
  while (i < head.size() && head[i] == ' ') ++i;
  bool neg = false;
  if (i < head.size() && (head[i] == '-' || head[i] == '+')) neg = head[i++] == '-';
  if (i >= head.size()) return 0;
  int32_t v = 0;
  for (; i < head.size(); ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    v = v * 10 + (head[i] - '0');
  }
  return neg ? -v : v;
}

}  // namespace

EGIS_Exception::EGIS_Exception(std::string_view _template, std::string_view _detail, int32_t _code)
    : EGIS_Exception(_template, _detail, _code, {}) {}

EGIS_Exception::EGIS_Exception(std::string_view _template, std::string_view _detail, int32_t _code,
                               std::string_view _appendix)
    : ErrorNumber(leadingNumber(_template)), ErrorDetail(_detail), ErrorCode(_code) {
  const TGIS_FormatArg args[] = {TGIS_FormatArg(_detail), TGIS_FormatArg(_code)};
  message_ = GisFormat(_template, std::span<const TGIS_FormatArg>(args));
  message_.append(_appendix);
}

// ------------------------------------------------------------------ numbers

namespace {

std::atomic<char> g_decimal{'.'};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strict reading of [blanks][sign]digits[sep digits][E[sign]digits][blanks]
// with the given decimal separator. The text is checked here and read by
// from_chars from the digits on (with a point for any other separator).
bool parseWith(std::string_view t, char sep, double& value) {
  size_t a = 0, b = t.size();
  while (a < b && isBlank(t[a])) ++a;
  while (b > a && isBlank(t[b - 1])) --b;
  t = t.substr(a, b - a);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++digits;
  }
  size_t sepAt = std::string_view::npos;
  if (i < t.size() && t[i] == sep) {
    sepAt = i;
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  bool negExp = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negExp = t[i++] == '-';
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  if (i != t.size()) return false;
  std::string_view number = t.substr(start);
  std::string pointed;
  if (sepAt != std::string_view::npos && sep != '.') {
    pointed.assign(number);
    pointed[sepAt - start] = '.';
    number = pointed;
  }
  double v = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!negExp) return false;  // overflow
    v = 0;                      // underflow reads as zero
  } else if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
    return false;
  }
  value = neg ? -v : v;
  return true;
}

}  // namespace

bool GisTryStrToFloat(std::string_view text, char decimal, double& value) {
  return parseWith(text, decimal, value);
}

char GisDotStrSeparator() { return g_decimal.load(); }
void GisSetDotStrSeparator(char decimal) { g_decimal.store(decimal == ',' ? ',' : '.'); }

bool DotTryStrToFloat(std::string_view text, double& value) {
  char sep = g_decimal.load();
  if (parseWith(text, sep, value)) return true;
  sep = (sep == '.') ? ',' : '.';
  g_decimal.store(sep);
  return parseWith(text, sep, value);
}

double DotStrToFloat(std::string_view text) {
  double v = 0;
  if (!DotTryStrToFloat(text, v)) {
    std::string shown(text.substr(0, 256));
    throw EConvertError("'" + shown + "' is not a valid floating point value");
  }
  return v;
}

std::string DotFloatToStr(double value) { return GisFloatToStrGeneral(value, 15); }
