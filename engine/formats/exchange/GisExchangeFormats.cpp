#include "engine/formats/exchange/GisExchangeFormats.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The first word of the text after blanks, upper-cased.
std::string firstWord(cc::ByteView head) {
  size_t i = 0;
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) i = 3;
  while (i < head.size() && std::isspace(head[i])) ++i;
  std::string w;
  while (i < head.size() && !std::isspace(head[i]) && w.size() < 16) w += char(std::toupper(head[i++]));
  return w;
}

}  // namespace

cc::FormatMatch GisIdentifySHP(cc::ByteView head) {
  if (head.size() < 32) return cc::FormatMatch::No;
  const uint32_t code = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  int32_t version;
  std::memcpy(&version, head.data() + 28, 4);
  if (code != 9994) return cc::FormatMatch::No;
  return version == 1000 ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
}

cc::FormatMatch GisIdentifyMIF(cc::ByteView head) {
  // Compared as views: their lengths first, where a compare with a C text
  // compares the bytes every time.
  const std::string word = firstWord(head);
  const std::string_view w = word;
  if (w == "VERSION") return cc::FormatMatch::Yes;
  for (const std::string_view k : {"CHARSET", "DELIMITER", "COORDSYS", "COLUMNS", "INDEX", "UNIQUE"})
    if (w == k) return cc::FormatMatch::Maybe;
  return cc::FormatMatch::No;
}

cc::FormatMatch GisIdentifyTAB(cc::ByteView head) {
  return firstWord(head) == "!TABLE" ? cc::FormatMatch::Yes : cc::FormatMatch::No;
}
