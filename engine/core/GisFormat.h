// A bounded template formatter for message templates that may come from
// translations or files. It reads "%" directives in the classic form
//   % [index ':'] ['-'] [width] ['.' precision] type
// (width or precision may be '*', taken from the next integer argument) with
// the types d, u, x, s, f, e, g, n, m and "%%", and consumes the arguments in
// order, checking each one's kind. A template whose directives do not fit
// its arguments (wrong kind, too few, unknown type, absurd width) does not
// format at all: GisFormat then gives the template unchanged. Nothing here
// ever reaches a printf-style function, and numbers are written with '.'.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class TGIS_FormatArg {
public:
  enum class Kind : uint8_t { String, Integer, Float };

  TGIS_FormatArg(const std::string& s) : kind_(Kind::String), s_(s) {}
  TGIS_FormatArg(std::string_view s) : kind_(Kind::String), s_(s) {}
  TGIS_FormatArg(const char* s) : kind_(Kind::String), s_(s ? s : "") {}
  TGIS_FormatArg(int32_t v) : kind_(Kind::Integer), i_(v) {}
  TGIS_FormatArg(uint32_t v) : kind_(Kind::Integer), i_(v) {}
  TGIS_FormatArg(int64_t v) : kind_(Kind::Integer), i_(v) {}
  TGIS_FormatArg(double v) : kind_(Kind::Float), d_(v) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t integer() const { return i_; }
  double real() const { return d_; }

private:
  Kind kind_;
  std::string_view s_;
  int64_t i_ = 0;
  double d_ = 0;
};

// Widest field and highest precision a directive may ask for; larger values
// make the template not fit.
constexpr int GIS_FORMAT_MAX_WIDTH = 4096;

// Formats into out; false (out unspecified) when the template does not fit.
bool GisTryFormat(std::string_view tmpl, std::span<const TGIS_FormatArg> args, std::string& out);

// The formatted text, or the template itself when it does not fit.
std::string GisFormat(std::string_view tmpl, std::span<const TGIS_FormatArg> args);
std::string GisFormat(std::string_view tmpl, std::initializer_list<TGIS_FormatArg> args);

// The general float form with up to `precision` significant digits (1..18):
// fixed notation unless the value needs more integer digits than the
// precision or is below 1E-4 once rounded, then d.dddE[-]x ("0.1", "0.0001",
// "1E-5", "1E20").
// Infinities and NaN give "INF", "-INF" and "NAN". '.' is the separator.
std::string GisFloatToStrGeneral(double value, int precision = 15);
