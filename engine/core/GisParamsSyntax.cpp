/*
 * Reads and writes the text form of configuration values: each Param function turns a text into a
 * value, falling back to the caller's default, and each ConstructParam function writes a value
 * back as text. Enumerations go through fixed keyword tables shared by reader and writer, so a
 * keyword that is written reads back to the same value. Sets such as font styles and label
 * positions are colon-separated keyword lists, mapped to bits in list order. Numbers go through
 * GisTryStrToInt or the dot float conversions. Symbols go through a resolver that
 * GisSetSymbolResolver must register before ParamSymbol can find anything.
 */
#include "engine/core/GisParamsSyntax.h"

#include <array>
#include <charconv>
#include <sys/stat.h>

#include "platform/PathName.h"

namespace {

// Keywords carry their lengths: a text is compared with the keywords of
// its length only (every value a parameter file holds is read through
// these tables).
template <class T> struct Keyword {
  std::string_view name;
  T value;
};

// Lengths are compared first, so GisSameText only sees two texts of equal size; "YES" never
// matches "YESS" or a prefix such as "YE".
bool isKeyword(std::string_view text, std::string_view name) {
  return text.size() == name.size() && GisSameText(text, name);
}

template <class T, size_t N>
T byKeyword(const std::string& text, T def, const std::array<Keyword<T>, N>& table) {
  // "nil" is tested exactly, so "NIL" is compared with the table like any other text and, matching
  // nothing, also falls to the default.
  if (text == "nil") return def;
  // Linear scan in table order; the first entry whose name matches wins.
  for (auto& k : table)
    if (isKeyword(text, k.name)) return k.value;
  return def;
}

template <class T, size_t N>
void keywordOf(T value, std::string& text, const std::array<Keyword<T>, N>& table) {
  // Only the first entry holding the value is used; when no entry holds it, the text keeps
  // whatever it held before the call.
  for (auto& k : table)
    if (k.value == value) {
      text = k.name;
      return;
    }
}

// Order in these keyword tables sets only the search order, because readers and writers look
// entries up by name or by value, never by position.
const std::array<Keyword<TGIS_LabelAlignment>, 5> kAlignment{{
    {"SINGLE", gisLabelAlignmentSingle},
    {"LEFTJUSTIFY", gisLabelAlignmentLeftJustify},
    {"CENTER", gisLabelAlignmentCenter},
    {"RIGHTJUSTIFY", gisLabelAlignmentRightJustify},
    {"FOLLOW", gisLabelAlignmentFollow},
}};

const std::array<Keyword<TGIS_ChartStyle>, 2> kChart{{
    {"PIE", gisChartStylePie},
    {"BAR", gisChartStyleBar},
}};

const std::array<Keyword<TGIS_LayerDormantMode>, 3> kDormant{{
    {"OFF", gisLayerDormantOff},
    {"STANDARD", gisLayerDormantStandard},
    {"AGRESSIVE", gisLayerDormantAgressive},
}};

const std::array<Keyword<TGIS_MarkerStyle>, 8> kMarker{{
    {"BOX", gisMarkerStyleBox},
    {"CIRCLE", gisMarkerStyleCircle},
    {"CROSS", gisMarkerStyleCross},
    {"DIAGCROSS", gisMarkerStyleDiagCross},
    {"TRIANGLEUP", gisMarkerStyleTriangleUp},
    {"TRIANGLEDOWN", gisMarkerStyleTriangleDown},
    {"TRIANGLELEFT", gisMarkerStyleTriangleLeft},
    {"TRIANGLERIGHT", gisMarkerStyleTriangleRight},
}};

const std::array<Keyword<TBrushStyle>, 8> kPattern{{
    {"SOLID", bsSolid},
    {"BDIAGONAL", bsBDiagonal},
    {"FDIAGONAL", bsFDiagonal},
    {"CROSS", bsCross},
    {"DIAGCROSS", bsDiagCross},
    {"HORIZONTAL", bsHorizontal},
    {"VERTICAL", bsVertical},
    {"TRANSPARENT", bsClear},
}};

const std::array<Keyword<TPenStyle>, 6> kPen{{
    {"SOLID", psSolid},
    {"DASH", psDash},
    {"DOT", psDot},
    {"DASHDOT", psDashDot},
    {"DASHDOTDOT", psDashDotDot},
    {"CLEAR", psClear},
}};

// ConstructParamColor writes these names instead of a hex number for exactly these values, and
// ParamColor returns each value through GisSafeColor.
const std::array<Keyword<TColor>, 17> kColor{{
    {"AQUA", 0xFFFF00},   {"GRAY", 0x808080},   {"NAVY", 0x800000},   {"SILVER", 0xC0C0C0},
    {"BLACK", 0},         {"GREEN", 0x8000},    {"OLIVE", 0x8080},    {"TEAL", 0x808000},
    {"BLUE", 0xFF0000},   {"LIME", 0xFF00},     {"PURPLE", 0x800080}, {"WHITE", 0xFFFFFF},
    {"FUCHSIA", 0xFF00FF}, {"MAROON", 0x80},    {"RED", 0xFF},        {"YELLOW", 0xFFFF},
    {"RENDER", GIS_RENDER_COLOR},
}};

const std::array<Keyword<uint8_t>, 19> kCharset{{
    {"ANSI", 0},          {"DEFAULT", 1},      {"SYMBOL", 2},       {"MAC", 77},
    {"SHIFTJIS", 128},    {"HANGEUL", 129},    {"JOHAB", 130},      {"GB2312", 134},
    {"CHINESEBIG5", 136}, {"GREEK", 161},      {"TURKISH", 162},    {"VIETNAMESE", 163},
    {"HEBREW", 177},      {"ARABIC", 178},     {"BALTIC", 186},     {"RUSSIAN", 204},
    {"THAI", 222},        {"EASTEUROPE", 238}, {"OEM", 255},
}};

// Position i in this list is bit i of TFontStyles: BOLD is 1, ITALIC 2, UNDERLINE 4 and STRIKEOUT
// 8.
const std::array<std::string_view, 4> kFontStyle{{"BOLD", "ITALIC", "UNDERLINE", "STRIKEOUT"}};

// Position i is bit i of TGIS_LabelPositions, from UPLEFT as 1 up to FLOW as 0x200.
const std::array<std::string_view, 10> kPosition{{"UPLEFT", "UPCENTER", "UPRIGHT", "MIDDLELEFT",
                                             "MIDDLECENTER", "MIDDLERIGHT", "DOWNLEFT",
                                             "DOWNCENTER", "DOWNRIGHT", "FLOW"}};

const std::array<Keyword<TGIS_UnitsType>, 22> kUnits{{
    {"METER", gisUnitsTypeMeter},
    {"KILOMETER", gisUnitsTypeKilometer},
    {"FOOT", gisUnitsTypeFoot},
    {"FOOTUS", gisUnitsTypeFootUS},
    {"FOOTMODIFIEDAMERICAN", gisUnitsTypeFootModifiedAmerican},
    {"FOOTCLARKES", gisUnitsTypeFootClarkes},
    {"FOOTINDIAN", gisUnitsTypeFootIndian},
    {"LINK", gisUnitsTypeLink},
    {"LINKBENOIT", gisUnitsTypeLinkBenoit},
    {"LINKSERAS", gisUnitsTypeLinkSears},
    {"CHAINBENOIT", gisUnitsTypeChainBenoit},
    {"CHAINSEARS", gisUnitsTypeChainSears},
    {"YARDINDIAN", gisUnitsTypeYardIndian},
    {"YARDSEARS", gisUnitsTypeYardSears},
    {"FATHOM", gisUnitsTypeFathom},
    {"MILENAUTICAL", gisUnitsTypeMileNautical},
    {"RADIAN", gisUnitsTypeRadian},
    {"DEGREEDECIMAL", gisUnitsTypeDegreeDecimal},
    {"MINUTEDECIMAL", gisUnitsTypeMinuteDecimal},
    {"SECONDDECIMAL", gisUnitsTypeSecondDecimal},
    {"GON", gisUnitsTypeGon},
    {"GRAD", gisUnitsTypeGrad},
}};

// Created on first use and kept for the life of the program; GisSetSymbolResolver replaces it and
// ParamSymbol calls it.
TGIS_SymbolResolver& symbolResolver() {
  static TGIS_SymbolResolver r;
  return r;
}

// Calls f with each piece of the text cut at ':' (an empty text is one
// empty piece), as views into the text.
template <class F>
void forEachColonToken(std::string_view text, F&& f) {
  // b is the start of the current piece. "a::b" gives "a", an empty piece, then "b", and a
  // trailing ':' gives a trailing empty piece.
  size_t b = 0;
  for (;;) {
    const size_t e = text.find(':', b);
    if (e == std::string_view::npos) {
      f(text.substr(b));
      return;
    }
    f(text.substr(b, e - b));
    b = e + 1;
  }
}

}  // namespace

// The first non-blank character picks the branch: a hex prefix sends the rest to std::from_chars
// in base 16, and anything else is read as signed decimal, one digit at a time.
bool GisTryStrToInt(const std::string& text, int32_t& value) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  // Empty text, or text made only of blanks, is not a number.
  if (i == n) return false;
  size_t hex = 0;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X')
    hex = 1;
  else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    hex = 2;
  if (hex) {
    i += hex;
    size_t digits = n - i;
    // Eight hex digits fill 32 bits, so longer texts are refused before parsing; "$FFFFFFFF" gives
    // the pattern 0xFFFFFFFF, stored as -1.
    if (digits == 0 || digits > 8) return false;
    uint32_t v = 0;
    auto r = std::from_chars(text.data() + i, text.data() + n, v, 16);
    // from_chars must use up every remaining character, so a trailing blank fails, and so does a
    // sign after the prefix, such as "$-1".
    if (r.ec != std::errc() || r.ptr != text.data() + n) return false;
    value = int32_t(v);
    return true;
  }
  bool neg = false;
  if (text[i] == '-' || text[i] == '+') {
    neg = text[i] == '-';
    ++i;
  }
  // A sign with no digit after it, or a first character that is not a digit, fails.
  if (i == n || text[i] < '0' || text[i] > '9') return false;
  int64_t v = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // The cap of INT32_MAX + 1 lets "-2147483648" through while stopping long digit runs early;
    // "2147483648" passes here and is refused by the range check below.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

TGIS_LabelAlignment ParamAlignment(const std::string& text, TGIS_LabelAlignment def) {
  return byKeyword(text, def, kAlignment);
}
void ConstructParamAlignment(TGIS_LabelAlignment value, std::string& text) {
  keywordOf(value, text, kAlignment);
}

// The caller owns what comes back: a freshly loaded bitmap, a copy of def made through Assign, or
// null when def is null and nothing loads.
std::unique_ptr<TGIS_Bitmap> ParamBitmap(const std::string& text, const TGIS_Bitmap* def) {
  auto copyOfDefault = [def]() -> std::unique_ptr<TGIS_Bitmap> {
    if (!def) return nullptr;
    auto b = std::make_unique<TGIS_Bitmap>();
    b->Assign(*def);
    return b;
  };
  if (text == "nil" || text.empty()) return copyOfDefault();
  try {
    // A text that names no regular file cannot load (the load opens the
    // same absolute path and refuses anything else): the default at once,
    // without a bitmap made and an error raised for it.
    struct stat st;
    const std::string abs = cc::files::PathName(text).Absolute();
    if (stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return copyOfDefault();
    auto b = std::make_unique<TGIS_Bitmap>();
    // The original text is passed, not abs; any exception from the load is caught below and gives
    // the default copy.
    b->LoadFromFile(text);
    return b;
  } catch (...) {
    return copyOfDefault();
  }
}

bool ParamBoolean(const std::string& text, bool def) {
  if (text == "nil") return def;
  // "1" and "0" must match exactly, while the words match in any case; "2" or "Y" give the
  // default.
  if (isKeyword(text, "YES") || isKeyword(text, "TRUE") || text == "1") return true;
  if (isKeyword(text, "NO") || isKeyword(text, "FALSE") || text == "0") return false;
  return def;
}
void ConstructParamBoolean(bool value, std::string& text) { text = value ? "YES" : "NO"; }

TGIS_ChartStyle ParamChart(const std::string& text, TGIS_ChartStyle def) {
  return byKeyword(text, def, kChart);
}
void ConstructParamChart(TGIS_ChartStyle value, std::string& text) { keywordOf(value, text, kChart); }

TColor ParamColor(const std::string& text, TColor def) {
  if (text == "nil") return def;
  for (auto& k : kColor)
    if (isKeyword(text, k.name)) return GisSafeColor(k.value);
  // A text without ':' is tried as one number first; if that fails, it drops to the triple parse,
  // which finds a single piece and returns the default.
  if (text.find(':') == std::string::npos) {
    int32_t v;
    if (GisTryStrToInt(GisTrimBlanks(text), v)) {
      uint32_t u = uint32_t(v);
      // A number whose top byte is not zero and whose low 24 bits equal 13 is turned into
      // GIS_RENDER_COLOR; "$8000000D" and "$FF00000D" both give it.
      if ((u >> 24) != 0 && (u & 0xFFFFFF) == 13) u = GIS_RENDER_COLOR;
      return GisSafeColor(u);
    }
  }
  // Red, green and blue separated by ':'; the scan stops at a third ':'.
  std::string parts[3];
  size_t b = 0;
  int count = 0;
  // count ends as the number of pieces found, at most 3; the break path adds one for the last
  // piece.
  for (; count < 3; ++count) {
    size_t e = text.find(':', b);
    if (e == std::string::npos) {
      parts[count] = text.substr(b);
      ++count;
      break;
    }
    parts[count] = text.substr(b, e - b);
    b = e + 1;
  }
  uint32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    int32_t v;
    // Fewer than three pieces, or a piece that is not a number, gives the default; each part keeps
    // only its low 8 bits, so "256" counts as 0.
    if (i >= count || !GisTryStrToInt(parts[i], v)) return GisSafeColor(def);
    rgb[i] = uint32_t(v) & 0xFF;
  }
  // Red goes in the low byte: "255:128:0" gives 0x0080FF.
  return GisSafeColor(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
}

// Values with a keyword are written as that keyword. Any other value is written as '$' and
// upper-case hex, so 0x123ABC becomes "$123ABC", which GisTryStrToInt reads back through its '$'
// prefix.
void ConstructParamColor(TColor value, std::string& text) {
  for (auto& k : kColor)
    if (k.value == value) {
      text = k.name;
      return;
    }
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string hex(buf, r.ptr);
  for (auto& c : hex)
    if (c >= 'a' && c <= 'f') c = char(c - 32);
  text = "$" + hex;
}

TGIS_LayerDormantMode ParamDormant(const std::string& text, TGIS_LayerDormantMode def) {
  return byKeyword(text, def, kDormant);
}
void ConstructParamDormant(TGIS_LayerDormantMode value, std::string& text) {
  keywordOf(value, text, kDormant);
}

// Tokens are applied left to right. NORMAL clears the set, a known style adds its bit, and an
// unknown or empty token replaces the set with def, so later tokens still add to def.
// "BOLD:XYZ:ITALIC" gives def plus ITALIC, and "BOLD:" gives def.
TFontStyles ParamFontStyle(const std::string& text, TFontStyles def) {
  if (text == "nil") return def;
  TFontStyles set = 0;
  forEachColonToken(text, [&](std::string_view tok) {
    if (isKeyword(tok, "NORMAL")) {
      set = 0;
      return;
    }
    bool found = false;
    for (size_t i = 0; i < kFontStyle.size(); ++i)
      if (isKeyword(tok, kFontStyle[i])) {
        set = TFontStyles(set | (1u << i));
        found = true;
      }
    if (!found) set = def;
  });
  return set;
}

void ConstructParamFontStyle(TFontStyles value, std::string& text) {
  // Only the four style bits are considered: 5 gives "BOLD:UNDERLINE", and a value with none of
  // them set gives "NORMAL".
  if ((value & 0x0F) == 0) {
    text = "NORMAL";
    return;
  }
  std::string out;
  for (size_t i = 0; i < kFontStyle.size(); ++i)
    if (value & (1u << i)) {
      if (!out.empty()) out += ':';
      out += kFontStyle[i];
    }
  text = out;
}

// Matches either the keyword in any case or the exact decimal number, so "RUSSIAN" and "204" both
// give 204, while "0204" or " 204" match nothing; the number texts are built once, on the first
// call.
uint8_t ParamFontCharset(const std::string& text, uint8_t def) {
  // Each charset's number as a text, made once.
  static const std::array<std::string, kCharset.size()> numbers = [] {
    std::array<std::string, kCharset.size()> n;
    for (size_t i = 0; i < n.size(); ++i) n[i] = std::to_string(kCharset[i].value);
    return n;
  }();
  // No "nil" test is needed: "nil" matches neither a name nor a number, so it falls to def like
  // any unknown text.
  for (size_t i = 0; i < kCharset.size(); ++i)
    if (isKeyword(text, kCharset[i].name) || text == numbers[i]) return kCharset[i].value;
  return def;
}

void ConstructParamFontCharset(uint8_t value, std::string& text) {
  for (auto& k : kCharset)
    if (k.value == value) {
      text = k.name;
      return;
    }
  // A number not in the table is written as DEFAULT, which reads back as 1, not as the number
  // given.
  text = "DEFAULT";
}

int32_t ParamInteger(const std::string& text, int32_t def) {
  if (text == "nil" || text.empty()) return def;
  // RENDER maps to GIS_RENDER_SIZE; ConstructParamInteger writes that value as its decimal digits,
  // which GisTryStrToInt reads back to the same number.
  if (isKeyword(text, "RENDER")) return GIS_RENDER_SIZE;
  int32_t v;
  // Leading blanks are accepted by GisTryStrToInt, but trailing ones make the text fall to def.
  return GisTryStrToInt(text, v) ? v : def;
}

void ConstructParamInteger(int32_t value, std::string& text) { text = std::to_string(value); }

TGIS_MarkerStyle ParamMarker(const std::string& text, TGIS_MarkerStyle def) {
  return byKeyword(text, def, kMarker);
}
void ConstructParamMarker(TGIS_MarkerStyle value, std::string& text) {
  keywordOf(value, text, kMarker);
}

TBrushStyle ParamPattern(const std::string& text, TBrushStyle def) {
  return byKeyword(text, def, kPattern);
}
void ConstructParamPattern(TBrushStyle value, std::string& text) {
  keywordOf(value, text, kPattern);
}

TPenStyle ParamPen(const std::string& text, TPenStyle def) { return byKeyword(text, def, kPen); }
void ConstructParamPen(TPenStyle value, std::string& text) { keywordOf(value, text, kPen); }

double ParamFloat(const std::string& text, double def) {
  if (text == "nil" || text.empty()) return def;
  double v;
  return DotTryStrToFloat(text, v) ? v : def;
}
void ConstructParamFloat(double value, std::string& text) { text = DotFloatToStr(value); }

std::string ParamString(const std::string& text, const std::string& def) {
  if (text == "nil" || text.empty()) return def;
  return cc::files::DecodeParamEscapes(text);
}

void ConstructParamString(const std::string& value, std::string& text) {
  text = ConstructParamString(value);
}

std::string ConstructParamString(const std::string& value) {
  // Most texts need no escape: they are taken as they are (a short text
  // then costs no allocation).
  if (value.find_first_of("\r\n\\") == std::string::npos) return value;
  std::string out;
  // Eight spare bytes leave room for a few doubled backslashes before the string must grow.
  out.reserve(value.size() + 8);
  for (char c : value) {
    // CR is written as a backslash and 'n', and every LF is dropped, so a CR LF pair becomes that
    // single escape, which ParamString turns back into CR LF.
    if (c == '\r')
      out += "\\n";
    else if (c == '\n')
      continue;
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// Read like ParamFontStyle: tokens are applied left to right, and an unknown or empty token resets
// the set to def, with later tokens adding to it. ANY sets 0x1FE, bits 1 through 8, which are
// UPCENTER to DOWNRIGHT; UPLEFT and FLOW are not in it.
TGIS_LabelPositions ParamPosition(const std::string& text, TGIS_LabelPositions def) {
  if (text == "nil") return def;
  TGIS_LabelPositions set = 0;
  forEachColonToken(text, [&](std::string_view tok) {
    if (isKeyword(tok, "ANY")) {
      set = 0x1FE;
      return;
    }
    bool found = false;
    for (size_t i = 0; i < kPosition.size(); ++i)
      if (isKeyword(tok, kPosition[i])) {
        set = TGIS_LabelPositions(set | (1u << i));
        found = true;
      }
    if (!found) set = def;
  });
  return set;
}

// Bits are written in list order, joined by ':'. Bits beyond FLOW are ignored, and a value with no
// known bit writes an empty text, which ParamPosition reads back as def.
void ConstructParamPosition(TGIS_LabelPositions value, std::string& text) {
  std::string out;
  for (size_t i = 0; i < kPosition.size(); ++i)
    if (value & (1u << i)) {
      if (!out.empty()) out += ':';
      out += kPosition[i];
    }
  text = out;
}

void GisSetSymbolResolver(TGIS_SymbolResolver resolver) { symbolResolver() = std::move(resolver); }

// "nil" keeps def, but empty text, a missing resolver or an exception from the resolver all give
// null rather than def.
TGIS_SymbolAbstract* ParamSymbol(const std::string& text, TGIS_SymbolAbstract* def) {
  if (text == "nil") return def;
  if (text.empty()) return nullptr;
  auto& r = symbolResolver();
  if (!r) return nullptr;
  try {
    return r(text);
  } catch (...) {
    return nullptr;
  }
}

// A unit keyword sets the unit type directly; otherwise a number sets a factor, and its sign
// chooses linear or angular.
TGIS_Units& ParamUnits(const std::string& text, TGIS_Units& units) {
  if (text == "nil" || text.empty()) return units;
  for (auto& k : kUnits)
    if (isKeyword(text, k.name)) {
      units.setUnits(k.value);
      return units;
    }
  // Read in full extended precision, so "0.1" gives the same factor as a
  // unit defined with 0.1.
  double check;
  // DotTryStrToFloat decides whether the text is a number at all; a text it refuses leaves units
  // unchanged.
  if (!DotTryStrToFloat(text, check)) return units;
  std::string norm = GisTrimBlanks(text);
  // The copy is shaped for std::from_chars, which takes only '.' as the decimal point and no
  // leading '+'.
  for (auto& ch : norm)
    if (ch == ',') ch = '.';
  if (!norm.empty() && norm[0] == '+') norm.erase(0, 1);
  long double v = check;
  long double precise = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), precise);
  // If from_chars does not take the whole text, the double from DotTryStrToFloat is kept.
  if (r.ec == std::errc() && r.ptr == norm.data() + norm.size()) v = precise;
  // Zero and NaN leave units unchanged; "0.3048" gives a linear factor of 0.3048 and "-0.3048" an
  // angular factor of 0.3048.
  if (v == 0 || v != v) return units;
  if (v > 0)
    units.SetUp(gisUnitsTypeLinear, v);
  else
    units.SetUp(gisUnitsTypeAngular, -v);
  return units;
}

// Mirrors ParamUnits: a keyword when the type has one, otherwise the factor, negated for angular
// units so that the sign picks the kind again on reading. Any other type leaves text untouched.
void ConstructParamUnits(const TGIS_Units& units, std::string& text) {
  TGIS_UnitsType t = units.getUnits();
  for (auto& k : kUnits)
    if (k.value == t) {
      text = k.name;
      return;
    }
  if (t == gisUnitsTypeLinear)
    text = DotFloatToStr(double(units.getFactor()));
  else if (t == gisUnitsTypeAngular)
    text = DotFloatToStr(-double(units.getFactor()));
}
