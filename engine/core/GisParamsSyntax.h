// The text syntax of every configuration value: a parser per kind, named
// Param followed by the kind, that turns text into a value given a default,
// and a writer, named ConstructParam followed by the kind, that turns a
// value into text.
//
// Common rules: the text "nil" keeps the default; keywords are matched
// without regard to ASCII case and are not trimmed; text that matches
// nothing gives the default; no parser raises. A writer handed a value that
// has no keyword leaves the output text as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisGraphics.h"

class TGIS_SymbolAbstract;

// The render colour (taken from the thematic renderer when drawing) and the
// render size; both are written "RENDER".
constexpr TColor GIS_RENDER_COLOR = 0x8000000Du;
constexpr int32_t GIS_RENDER_SIZE = int32_t(0xF0000001u);

// Integer conversion of the platform: leading blanks, then an optional sign
// and decimal digits within 32 bits, or a prefix ($, x, X, 0x, 0X) and up
// to 8 hexadecimal digits taken as the 32-bit pattern; nothing may follow.
bool GisTryStrToInt(const std::string& text, int32_t& value);

TGIS_LabelAlignment ParamAlignment(const std::string& text, TGIS_LabelAlignment def);
void ConstructParamAlignment(TGIS_LabelAlignment value, std::string& text);

// A new bitmap loaded from the path, or a copy of the default (none when the
// default is none) for "nil", empty text, or a file that does not load.
std::unique_ptr<TGIS_Bitmap> ParamBitmap(const std::string& text, const TGIS_Bitmap* def);

bool ParamBoolean(const std::string& text, bool def);
void ConstructParamBoolean(bool value, std::string& text);

TGIS_ChartStyle ParamChart(const std::string& text, TGIS_ChartStyle def);
void ConstructParamChart(TGIS_ChartStyle value, std::string& text);

TColor ParamColor(const std::string& text, TColor def);
void ConstructParamColor(TColor value, std::string& text);

TGIS_LayerDormantMode ParamDormant(const std::string& text, TGIS_LayerDormantMode def);
void ConstructParamDormant(TGIS_LayerDormantMode value, std::string& text);

TFontStyles ParamFontStyle(const std::string& text, TFontStyles def);
void ConstructParamFontStyle(TFontStyles value, std::string& text);

uint8_t ParamFontCharset(const std::string& text, uint8_t def);
void ConstructParamFontCharset(uint8_t value, std::string& text);

int32_t ParamInteger(const std::string& text, int32_t def);
void ConstructParamInteger(int32_t value, std::string& text);

TGIS_MarkerStyle ParamMarker(const std::string& text, TGIS_MarkerStyle def);
void ConstructParamMarker(TGIS_MarkerStyle value, std::string& text);

TBrushStyle ParamPattern(const std::string& text, TBrushStyle def);
void ConstructParamPattern(TBrushStyle value, std::string& text);

TPenStyle ParamPen(const std::string& text, TPenStyle def);
void ConstructParamPen(TPenStyle value, std::string& text);

double ParamFloat(const std::string& text, double def);
void ConstructParamFloat(double value, std::string& text);

// Decodes the escapes: "\n" is CR LF, "\\" one backslash, any other
// backslash stays as written. "nil" or empty text gives the default.
std::string ParamString(const std::string& text, const std::string& def);
// Encodes: CR becomes "\n", LF is dropped, a backslash is doubled.
void ConstructParamString(const std::string& value, std::string& text);
std::string ConstructParamString(const std::string& value);

TGIS_LabelPositions ParamPosition(const std::string& text, TGIS_LabelPositions def);
void ConstructParamPosition(TGIS_LabelPositions value, std::string& text);

// Symbols come from the engine's symbol list, which registers its lookup
// here at start-up; without one every name gives none.
using TGIS_SymbolResolver = std::function<TGIS_SymbolAbstract*(const std::string& name)>;
void GisSetSymbolResolver(TGIS_SymbolResolver resolver);
TGIS_SymbolAbstract* ParamSymbol(const std::string& text, TGIS_SymbolAbstract* def);

// Changes the units in place and returns them.
TGIS_Units& ParamUnits(const std::string& text, TGIS_Units& units);
void ConstructParamUnits(const TGIS_Units& units, std::string& text);
