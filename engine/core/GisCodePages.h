// Conversion of 8-bit text between code pages and to and from wide (UTF-16)
// text, through the C library's converters. Internal text is UTF-8: code
// page 65001 (and 0, the system code page) is UTF-8. Windows code page
// numbers name the converters (1250..1258, 437, 850, 866, 874, 932, 936,
// 949, 950, 20866, 28591..28605, 54936, 1200, 1201, 20127 and others as
// "CP<number>"). Characters the target cannot hold become '?'; bytes the
// source does not define become U+FFFD. Results are measured, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/GisVariant.h"

// The text unchanged when both code pages are equal, else converted.
std::string ConvertStr2StrCP(const std::string& text, int32_t fromCP, int32_t toCP);
std::u16string ConvertStr2WStrCP(const std::string& text, int32_t codePage);
std::string ConvertWStr2StrCP(const std::u16string& text, int32_t codePage);
// A string value is converted from source to target (copied when they are
// equal); other values are copied.
TGIS_Variant ConvertVar2StrCP(const TGIS_Variant& value, int32_t fromCP, int32_t toCP);
// Variants hold text as UTF-8, the engine's wide form: an 8-bit string of
// the code page becomes UTF-8; other values are copied.
TGIS_Variant ConvertVar2WStrCP(const TGIS_Variant& value, int32_t codePage);

// The converter name of a code page ("CP1250", "UTF-8"...).
std::string GisCodePageName(int32_t codePage);
// True when the C library converts from the code page (a number that names
// no code page, 0 and negatives give false).
bool GisCodePageIsKnown(int32_t codePage);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool GisIsValidUtf8(std::string_view text);
