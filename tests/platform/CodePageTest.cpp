/*
 * Converts between Windows-1252 and UTF-8 both ways, checking exact pairs, the question mark for
 * what the code page cannot hold or for broken UTF-8, and agreement with iconv byte by byte.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/CodePage.h"

TEST(CodePage, Cp1252ToUtf8) {
  // The five bytes Windows-1252 leaves undefined map to the C1 control characters of the same
  // number and back, and an embedded NUL passes through both ways.
  const struct { std::string cp; std::string utf8; } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"Arquivo n\xE3o encontrado.", "Arquivo não encontrado."},
      {"Dilui\xE7\xE3o", "Diluição"},
      {"\x80 \x85 \x99 \x9F", "€ … ™ Ÿ"},
      {"\xA0\xFF", "\u00A0ÿ"},
      {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp) << c.utf8;
  }
}

// A cut, stray, overlong or surrogate sequence, a value past U+10FFFF and any character outside
// the code page all become '?'.
TEST(CodePage, WhatCp1252CannotHoldBecomesQuestionMarks) {
  const struct { std::string utf8; std::string cp; } cases[] = {
      {"Ωmega", "?mega"},                    // Greek
      {"日本", "??"},                         // three-byte characters
      {"a😀b", "a?b"},                        // four-byte character
      {"\xC3", "?"},                          // cut sequence at the end
      {"\xC3x", "?x"},                        // cut sequence before ASCII
      {"\x80z", "?z"},                        // stray continuation byte
      {"\xC0\xAF", "??"},                     // overlong lead byte is invalid
      {"\xE0\x80\xAF", "?"},                  // overlong three-byte form
      {"\xED\xA0\x80", "?"},                  // surrogate
      {"\xF4\x90\x80\x80", "?"},              // past U+10FFFF
      {"\xFF\xFE", "??"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp) << c.cp;
}

TEST(CodePage, AgreesWithIconvOnEveryDefinedByte) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "iconv has no CP1252";
  for (int b = 1; b < 256; ++b) {
    // iconv refuses these five bytes, so only the exact pairs above cover them.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;  // undefined there
    char in[1] = {char(b)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << b;
    // The bytes iconv wrote are the expected UTF-8 for this byte.
    const std::string want(out, size_t(op - out));
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, char(b))), want) << b;
    EXPECT_EQ(Utf8ToCp1252(want), std::string(1, char(b))) << b;
  }
  iconv_close(cd);
}
