/*
 * Splits a DXF drawing held in memory into groups. The constructor detects the binary sentinel or
 * a UTF-8 byte-order mark and sets where reading starts. Next either replays a tape or hands off
 * to nextText or nextBinary, which set Code, Value, IsNumber and the number behind Double. A table
 * built at compile time gives each code's value kind, and that kind fixes the width of every
 * binary value. Every structural error goes through fail: it calls the reader's raiser first, and
 * throws TGIS_DxfGroupError when no raiser is set.
 */
#include "engine/formats/cadxml/dxf/GisDxfGroups.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"

namespace {

// Every byte up to and including space counts as trailing junk, so textLine drops CR, tabs and
// blanks; bytes of 0x80 and above stay, because the unsigned compare keeps them above ' '.
bool isBlankOrControl(uint8_t c) { return c <= ' '; }

}  // namespace

void TGIS_DxfGroupReader::fail(const char* what, int32_t line) const {
  if (raise_) raise_(raiseContext_, line);
  throw TGIS_DxfGroupError(what, line);
}

// Trims spaces and tabs at both ends and skips one leading '+', which from_chars refuses;
// everything left must parse. " +1.5\t" gives 1.5; "1.5x" fails because ptr stops at 'x'; "" and
// "+" fail at b == e.
bool GisDxfParseNumber(std::string_view t, double& v) {
  size_t b = 0, e = t.size();
  while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  if (b < e && t[b] == '+') ++b;
  if (b == e) return false;
  const auto r = std::from_chars(t.data() + b, t.data() + e, v);
  return r.ec == std::errc() && r.ptr == t.data() + e;
}

namespace {

// The kind of each code of the table's ranges (every code past them, and
// every negative one, is text), made once: a binary drawing asks it for
// every group.
constexpr int32_t kKindCodes = 1072;
// For example, 42 lies in 10..59 and is Double, 1071 is Int32, and 330 lies in no range and is
// Text.
constexpr TGIS_DxfValueKind kindOf(int32_t code) {
  auto in = [code](int32_t a, int32_t b) { return code >= a && code <= b; };
  if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059))
    return TGIS_DxfValueKind::Double;
  if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070))
    return TGIS_DxfValueKind::Int16;
  if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) return TGIS_DxfValueKind::Int32;
  if (in(160, 169)) return TGIS_DxfValueKind::Int64;
  if (in(290, 299)) return TGIS_DxfValueKind::Bool;
  if (in(310, 319) || code == 1004) return TGIS_DxfValueKind::Binary;
  return TGIS_DxfValueKind::Text;
}
struct KindTable {
  TGIS_DxfValueKind kind[kKindCodes];
  constexpr KindTable() : kind() {
    for (int32_t c = 0; c < kKindCodes; ++c) kind[c] = kindOf(c);
  }
};
// Evaluated at compile time; its 1072 entries cover codes 0..1071, the highest code any range
// names.
constexpr KindTable kKinds;

inline TGIS_DxfValueKind kindOfCode(int32_t code) {
  // The cast wraps negative codes to huge values, so one compare sends both negatives (-1 becomes
  // 4294967295) and codes of 1072 and above to Text.
  return uint32_t(code) < uint32_t(kKindCodes) ? kKinds.kind[code] : TGIS_DxfValueKind::Text;
}

}  // namespace

TGIS_DxfValueKind GisDxfValueKind(int32_t code) { return kindOfCode(code); }

TGIS_DxfGroupReader::TGIS_DxfGroupReader(const uint8_t* data, size_t size) : data_(data), size_(size) {
  if (size_ >= kDxfBinarySentinel.size() &&
      std::memcmp(data_, kDxfBinarySentinel.data(), kDxfBinarySentinel.size()) == 0) {
    binary_ = true;
    pos_ = kDxfBinarySentinel.size();
    // Files up to R12 give codes in one byte: their first group, 0 SECTION,
    // then starts 00 'S' instead of 00 00 'S'.
    shortCodes_ = pos_ + 1 < size_ && data_[pos_] == 0 && data_[pos_ + 1] == 'S';
  } else if (size_ >= kDxfUtf8Bom.size() && std::memcmp(data_, kDxfUtf8Bom.data(), kDxfUtf8Bom.size()) == 0) {
    bom_ = true;
    pos_ = kDxfUtf8Bom.size();
  }
  // Start() before the first Next points past the sentinel or mark.
  start_ = pos_;
}

// A position past the end is clamped, so the next Next returns false; dropping the tape stops a
// replay from carrying over to another stretch.
void TGIS_DxfGroupReader::Seek(size_t pos, int32_t line) {
  pos_ = pos > size_ ? size_ : pos;
  line_ = line;
  start_ = pos_;
  startLine_ = line_;
  Code = -1;
  Value = {};
  IsNumber = false;
  tape_ = nullptr;
}

bool TGIS_DxfGroupReader::Next() {
  // Restoring pos_ and line_ from the taped group makes reading carry on from the bytes right
  // after it once the tape runs out.
  if (tape_ && taped_ < tape_->groups_.size()) {
    const TGIS_DxfGroupTape::Group& g = tape_->groups_[taped_++];
    Code = g.code;
    IsNumber = g.isNumber;
    number_ = g.number;
    Value = g.value;
    start_ = g.start;
    startLine_ = g.startLine;
    pos_ = g.pos;
    line_ = g.line;
    return true;
  }
  if (pos_ >= size_) return false;
  start_ = pos_;
  startLine_ = line_;
  if (binary_) nextBinary();
  else nextText();
  // taped_ grows with the tape so the group just appended is not replayed; once the shared room
  // reaches 0 nothing more is taped, and the tape stays a prefix.
  if (tape_ && (!tape_->room_ || *tape_->room_ > 0)) {
    if (tape_->room_) --*tape_->room_;
    tape_->groups_.push_back({Code, IsNumber, number_, Value, start_, pos_, startLine_, line_});
    ++taped_;
  }
  return true;
}

std::string_view TGIS_DxfGroupReader::textLine() {
  const uint8_t* start = data_ + pos_;
  // A last line without '\n' takes the remaining bytes; "  0\r\n" yields "  0" after trimming.
  const void* nl = std::memchr(start, '\n', size_ - pos_);
  const size_t len = nl ? size_t(static_cast<const uint8_t*>(nl) - start) : size_ - pos_;
  pos_ += nl ? len + 1 : len;
  ++line_;
  size_t e = len;
  while (e > 0 && isBlankOrControl(start[e - 1])) --e;
  return {reinterpret_cast<const char*>(start), e};
}

void TGIS_DxfGroupReader::nextText() {
  const std::string_view codeLine = textLine();
  size_t b = 0;
  while (b < codeLine.size() && (codeLine[b] == ' ' || codeLine[b] == '\t')) ++b;
  if (b < codeLine.size() && codeLine[b] == '+') ++b;
  int32_t code = 0;
  const auto r = std::from_chars(codeLine.data() + b, codeLine.data() + codeLine.size(), code);
  // Everything after blanks and '+' must be the integer, so "1O" fails, while "10 " already lost
  // its blank in textLine.
  if (b == codeLine.size() || r.ec != std::errc() || r.ptr != codeLine.data() + codeLine.size())
    fail("group code is no integer", line_);
  Code = code;
  IsNumber = false;
  // A code on the last line has an empty value.
  Value = pos_ < size_ ? textLine() : std::string_view();
}

void TGIS_DxfGroupReader::nextBinary() {
  // The number this group will have once line_ is incremented; errors report it.
  const int32_t at = line_ + 1;
  int32_t code;
  if (shortCodes_) {
    code = data_[pos_++];
    // Code 255 escapes to a two-byte little-endian code: bytes FF E8 03 give 1000.
    if (code == 255) {
      need(2, at);
      code = data_[pos_] | (data_[pos_ + 1] << 8);
      pos_ += 2;
    }
  } else {
    need(2, at);
    // Two-byte codes are signed, so FF FF reads as -1, a Text code.
    code = int16_t(uint16_t(data_[pos_] | (data_[pos_ + 1] << 8)));
    pos_ += 2;
  }
  ++line_;
  Code = code;
  IsNumber = true;
  Value = {};
  const uint8_t* p = data_ + pos_;
  switch (kindOfCode(code)) {
    case TGIS_DxfValueKind::Double: {
      need(8, at);
      std::memcpy(&number_, p, 8);  // little-endian machines only (Linux x86-64, arm64)
      pos_ += 8;
      break;
    }
    case TGIS_DxfValueKind::Int16: {
      need(2, at);
      number_ = int16_t(uint16_t(p[0] | (p[1] << 8)));
      pos_ += 2;
      break;
    }
    case TGIS_DxfValueKind::Int32: {
      need(4, at);
      number_ = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
      pos_ += 4;
      break;
    }
    case TGIS_DxfValueKind::Int64: {
      need(8, at);
      int64_t v = 0;
      std::memcpy(&v, p, 8);
      // Values beyond 2^53 lose precision as double.
      number_ = double(v);
      pos_ += 8;
      break;
    }
    case TGIS_DxfValueKind::Bool: {
      need(1, at);
      number_ = p[0];
      pos_ += 1;
      break;
    }
    case TGIS_DxfValueKind::Binary: {
      need(1, at);
      // The length is one byte, so a chunk holds at most 255 bytes; need(1 + n) counts the length
      // byte too.
      const size_t n = p[0];
      need(1 + n, at);
      Value = {reinterpret_cast<const char*>(p + 1), n};
      IsNumber = false;
      pos_ += 1 + n;
      break;
    }
    case TGIS_DxfValueKind::Text: {
      const void* z = std::memchr(p, 0, size_ - pos_);
      if (!z) fail("binary text without its end", at);
      const size_t n = size_t(static_cast<const uint8_t*>(z) - p);
      Value = {reinterpret_cast<const char*>(p), n};
      IsNumber = false;
      // Skips the terminating NUL as well.
      pos_ += n + 1;
      break;
    }
  }
}

double TGIS_DxfGroupReader::textDouble() const {
  double v = 0;
  if (GisDxfParseNumber(Value, v)) return v;
  return DotStrToFloat(Value);  // a ',' separator, else EConvertError
}

int32_t TGIS_DxfGroupReader::Int() const {
  const double v = Double();
  // The negated range test also rejects NaN; fractions fail too, so "3.0" gives 3 and "3.5"
  // throws.
  if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v))
    throw EConvertError("'" + std::string(Value) + "' is not a valid integer value");
  return int32_t(v);
}

std::string TGIS_DxfGroupReader::Text() const {
  // Binary numbers are formatted with '.' so callers get text from both forms.
  if (!IsNumber) return std::string(Value);
  return DotFloatToStr(number_);
}
