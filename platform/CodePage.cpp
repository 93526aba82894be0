/*
 * Converts text between UTF-8 and Windows-1252 using one 32-entry table for bytes 0x80 to 0x9F;
 * every other byte stands for the code point of the same value. Cp1252ToUtf8 maps each byte
 * through the table and encodes it with AppendUtf8. Utf8ToCp1252 decodes each sequence by hand,
 * checking the lead byte, the continuation bytes, overlong forms and surrogates. It then maps the
 * code point back with ToCp1252, a linear search of the same table.
 */
#include "platform/CodePage.h"

#include <cstdint>

namespace {

// Characters of bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

char ToCp1252(uint32_t c) {
  // Code points below 0x80 and from 0xA0 to 0xFF are the byte itself. Anything else must be found
  // in the table, or it becomes '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return char(0x80 + i);
  return '?';
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t c) {
  // Each branch takes the shortest form for the code point. A value above 0x10FFFF is not refused
  // and still gets the four-byte pattern.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const uint8_t b = uint8_t(ch);
    // The table is used only for bytes 0x80 to 0x9F; every other byte is passed on as its own
    // value.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = uint8_t(text[i]);
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    // Length and smallest code point of the sequence this byte starts.
    int len;
    uint32_t c, min;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are left out here, so they fall to the '?' branch
    // with the stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; min = 0x10000; }
    else { out += '?'; ++i; continue; }  // a stray continuation or invalid lead byte
    int k = 1;
    // Stops at the end of the text or at the first byte that is not a continuation byte, leaving k
    // as the number of bytes taken so far.
    for (; k < len && i + size_t(k) < n; ++k) {
      const uint8_t cb = uint8_t(text[i + size_t(k)]);
      if ((cb & 0xC0) != 0x80) break;
      c = c << 6 | (cb & 0x3F);
    }
    // Example: the text ends with E2 82, so k stops at 2, below len 3. The result is one '?', and
    // i moves past both bytes.
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // A broken sequence: one '?' for the bytes taken so far.
      out += '?';
      // Advancing by k rather than len leaves a byte that cut the sequence short to start the next
      // round. Because k is at least 1, the loop always moves forward.
      i += size_t(k);
      continue;
    }
    out += ToCp1252(c);
    i += size_t(len);
  }
  return out;
}
