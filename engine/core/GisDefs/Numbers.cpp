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
// with the given decimal separator. The text is checked where it stands;
// the number after the sign is read from it as it is when the separator is
// '.', from a copy with '.' in its place otherwise.
bool parseWith(std::string_view t, char sep, double& value) {
  const char* p = t.data();
  const char* e = p + t.size();
  while (p != e && isBlank(*p)) ++p;
  while (e != p && isBlank(e[-1])) --e;
  bool neg = false;
  if (p != e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  const char* const from = p;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const char* at = p;
  while (at != e && isDigit(*at)) ++at;
  size_t digits = size_t(at - from);
  const char* sepAt = nullptr;
  if (at != e && *at == sep) {
    sepAt = at++;
    const char* f = at;
    while (at != e && isDigit(*at)) ++at;
    digits += size_t(at - f);
  }
  if (digits == 0) return false;
  bool negExp = false;
  if (at != e && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at != e && (*at == '+' || *at == '-')) negExp = *at++ == '-';
    const char* x = at;
    while (at != e && isDigit(*at)) ++at;
    if (at == x) return false;
  }
  if (at != e) return false;
  // Only digits, one separator, an exponent mark and its sign: the same
  // number as the text read with '.' for the separator.
  std::string copy;
  const char* b = from;
  const char* end = e;
  if (sepAt && sep != '.') {
    copy.assign(from, size_t(e - from));
    copy[size_t(sepAt - from)] = '.';
    b = copy.data();
    end = b + copy.size();
  }
  double v = 0;
  auto r = std::from_chars(b, end, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!negExp) return false;  // overflow
    v = 0;                      // underflow reads as zero
  } else if (r.ec != std::errc() || r.ptr != end) {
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
