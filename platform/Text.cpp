/*
 * Strips bytes at or below space from both ends and keeps every byte above 0x7F, so UTF-8 text is
 * never cut.
 */
#include "platform/Text.h"

std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return std::string(text.substr(a, b - a));
}
