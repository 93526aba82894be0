// Conversion between UTF-8, our internal text, and Windows-1252, the code
// page of the language files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every byte becomes its character; the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters
// of the same number, as Windows maps them.
std::string Cp1252ToUtf8(std::string_view text);

// Characters the code page cannot hold, and bytes that are not valid UTF-8,
// become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Appends the UTF-8 bytes of a code point (up to 0x10FFFF).
void AppendUtf8(std::string& out, uint32_t codePoint);
