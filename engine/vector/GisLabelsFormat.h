// Label texts of shapes: the template language of label values and fields,
// and the bounded formatter that applies one field reference's format.
//
// A template starts with ':'; '<format:name>' inserts a field, '\n' a line
// break (carriage return), '\c' the character c. The format of a reference
// is one conversion [-][width][.precision]type with type d, u, x (integers),
// e, f, g, n, m (numbers, currency) or s (texts), optionally followed by
// plain text; dates take date tokens instead. A format that does not suit
// its value, or that asks for anything else (argument indexes, '*', more
// than one conversion, widths or precisions above GIS_LABEL_FORMAT_MAX),
// appends nothing. No format text ever reaches a printf-style function.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/core/GisVariant.h"

// Largest width or precision a label format may ask for.
inline constexpr int GIS_LABEL_FORMAT_MAX = 255;

// Formats one value with a reference's format (without the leading '%').
// Returns false, leaving out untouched, when the format is bad or does not
// suit the value. An empty format gives the plain text of the value.
bool GisLabelFormatValue(std::string_view format, const TGIS_Variant& value, std::string& out);

// Date-time text from date tokens: yyyy, yy, mmmm, mmm, mm, m, dddd, ddd,
// dd, d, hh, h, nn, n, ss, s, zzz, am/pm, text in quotes; anything else is
// copied as it is. A minute token follows an hour token ("hh:mm").
std::string GisLabelFormatDate(std::string_view format, double days);

// Text of a label value or field: a text not starting with ':' is a field
// name whose value's text is the result; one starting with ':' is a template.
std::string GisLabelApplyTemplate(std::string_view source,
                                  const std::function<TGIS_Variant(const std::string&)>& getField);

// A shape's label text from its Label.Value and Label.Field: a value not
// starting with ':' is the text itself; a value starting with ':' is a
// template; an empty value leaves the field (a name or a template).
std::string GisLabelText(std::string_view value, std::string_view field,
                         const std::function<TGIS_Variant(const std::string&)>& getField);
