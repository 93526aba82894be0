/*
 * Maps Windows code page numbers to converter names and converts text through iconv, each thread
 * caching the descriptors it has opened. Conversion between 8-bit pages pivots through UTF-16LE:
 * bytes become UTF-16LE bytes and are paired into code units, then for a narrow target they are
 * split back into bytes and converted again. Undefined input is replaced and skipped rather than
 * failing the call, and a page with no converter falls back to mapping each byte to one code unit.
 */
#include "engine/core/GisCodePages.h"

#include <cerrno>
#include <iconv.h>
#include <map>
#include <memory>

#include "platform/CompoundFile.h"

namespace {

// Converters are costly to open: each thread keeps the ones it used.
class ConverterCache {
public:
  ~ConverterCache() {
    for (auto& [k, cd] : map_)
      if (cd != iconv_t(-1)) iconv_close(cd);
  }
  iconv_t get(const std::string& from, const std::string& to) {
    // The newline keeps pairs such as ("AB","C") and ("A","BC") apart.
    auto key = from + "\n" + to;
    auto it = map_.find(key);
    if (it != map_.end()) {
      // Clears any shift state left from the descriptor's previous use.
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset the state
      return it->second;
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // A failed open is cached as -1 too, so an unknown pair is not retried; the destructor skips
    // those entries.
    map_.emplace(key, cd);
    return cd;
  }

private:
  std::map<std::string, iconv_t> map_;
};

ConverterCache& cache() {
  thread_local ConverterCache c;
  return c;
}

bool isUtf8(int32_t cp) { return cp == 65001 || cp == 0 || cp == 3; }

// Converts bytes; a byte sequence the source does not define is replaced
// by `bad` (in the target encoding) and skipped, a character the target
// cannot hold likewise. Answers false when the converter is unknown.
bool convert(const std::string& from, const std::string& to, const char* in, size_t inLen,
             const std::string& bad, size_t unitIn, std::string& out) {
  iconv_t cd = cache().get(from, to);
  if (cd == iconv_t(-1)) return false;
  out.clear();
  // Room for four output bytes per input byte, at least 64; when the buffer fills, iconv reports
  // E2BIG and the loop drains it and goes on.
  std::string buf(std::max<size_t>(64, inLen * 4 + 16), '\0');
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  while (left > 0) {
    char* dst = buf.data();
    size_t room = buf.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf.data(), size_t(dst - buf.data()));
    if (r != size_t(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: a sequence that does not convert.
    out += bad;
    // unitIn steps past one input unit: 1 byte for 8-bit sources, 2 for UTF-16LE input.
    size_t skip = std::min(left, unitIn);
    src += skip;
    left -= skip;
    // Resets the state so the bytes after the bad sequence convert from the initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful target.
  char* dst = buf.data();
  size_t room = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf.data(), size_t(dst - buf.data()));
  return true;
}

std::string toUtf16Bytes(const std::string& text, int32_t cp) {
  std::string out;
  static const std::string replacement("\xFD\xFF", 2);  // U+FFFD, little-endian
  if (!convert(GisCodePageName(cp), "UTF-16LE", text.data(), text.size(), replacement, 1, out)) {
    // Unknown code page: bytes taken as Latin-1.
    out.clear();
    // Each byte becomes the code unit of the same value, low byte first.
    for (unsigned char c : text) {
      out += char(c);
      out += '\0';
    }
  }
  return out;
}

}  // namespace

std::string GisCodePageName(int32_t cp) {
  switch (cp) {
    case 0: case 3: case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "MACINTOSH";
    case 54936: return "GB18030";
    case 936: return "CP936";
    case 65000: return "UTF-7";
    default:
      // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
      if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
      return "CP" + std::to_string(cp);
  }
}

bool GisCodePageIsKnown(int32_t codePage) {
  // 0 counts as unknown here even though conversions treat it as UTF-8.
  if (codePage <= 0) return false;
  return isUtf8(codePage) || cache().get(GisCodePageName(codePage), "UTF-8") != iconv_t(-1);
}

bool GisIsValidUtf8(std::string_view text) {
  // The strict decoder of the compound files says it.
  std::u16string wide;
  return Utf8ToUtf16(text, wide);
}

std::u16string ConvertStr2WStrCP(const std::string& text, int32_t codePage) {
  std::string b = toUtf16Bytes(text, codePage);
  // An odd trailing byte is dropped by the halving.
  std::u16string out(b.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(uint8_t(b[2 * i]) | uint8_t(b[2 * i + 1]) << 8);
  return out;
}

std::string ConvertWStr2StrCP(const std::u16string& text, int32_t codePage) {
  std::string in(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    in[2 * i] = char(text[i] & 0xFF);
    in[2 * i + 1] = char(text[i] >> 8);
  }
  std::string out;
  if (!convert("UTF-16LE", GisCodePageName(codePage), in.data(), in.size(), "?", 2, out)) {
    out.clear();
    // Without a converter, code units below 256 are kept as bytes and any other becomes '?'.
    for (char16_t c : text) out += c < 256 ? char(c) : '?';
  }
  return out;
}

std::string ConvertStr2StrCP(const std::string& text, int32_t fromCP, int32_t toCP) {
  // Two UTF-8 aliases such as 0 and 65001 return the text as it is, without checking it.
  if (fromCP == toCP || (isUtf8(fromCP) && isUtf8(toCP))) return text;
  return ConvertWStr2StrCP(ConvertStr2WStrCP(text, fromCP), toCP);
}

TGIS_Variant ConvertVar2StrCP(const TGIS_Variant& value, int32_t fromCP, int32_t toCP) {
  if (!value.IsString() || fromCP == toCP) return value;
  return TGIS_Variant(ConvertStr2StrCP(value.AsString(), fromCP, toCP));
}

TGIS_Variant ConvertVar2WStrCP(const TGIS_Variant& value, int32_t codePage) {
  if (!value.IsString()) return value;
  return TGIS_Variant(ConvertStr2StrCP(value.AsString(), codePage, 65001));
}
