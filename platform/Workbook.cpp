/*
 * Holds worksheet cells in memory and writes them out as a BIFF8 workbook stream inside a compound
 * file, then saves that over a file on disk. Each sheet keeps its cells in an ordered map keyed by
 * row and column, and the setters check the address, text and number before they store anything.
 * ToBiff gathers distinct styles, font colours and shared strings across all sheets in first-use
 * order and maps the colours to palette indexes. It then writes the globals records and each
 * sheet's records, patching each sheet-list offset once that sheet's position is known. SaveXls
 * builds the whole file in memory before it touches the disk, and it turns replace failures into
 * messages.
 */
#include "platform/Workbook.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/CompoundFile.h"
#include "platform/FileReplace.h"

namespace {

// ------------------------------------------------------------ cell model

uint32_t cellKey(int row, int col) { return uint32_t(row) << 8 | uint32_t(col); }
// The row sits above the low 8 bits that hold the column, so the ordered map runs row by row, then
// by column (row 3, column 2 gives 0x302). keyCol reads back only 8 bits, so the packing
// round-trips only for columns below 256.
int keyRow(uint32_t key) { return int(key >> 8); }
int keyCol(uint32_t key) { return int(key & 0xFF); }

// Every setter and Clear call this before building a key, so out-of-range addresses throw
// out_of_range instead of reaching the map.
void checkAddress(int row, int col) {
  if (row < 0 || row >= Worksheet::MaxRows || col < 0 || col >= Worksheet::MaxColumns)
    throw std::out_of_range("Cell (" + std::to_string(row) + ", " + std::to_string(col) +
                            ") is outside the sheet");
}

// Converting to UTF-16 both checks the encoding and sets the unit in which the length limit is
// counted: UTF-16 units, not UTF-8 bytes.
std::u16string checkedText(std::string_view utf8) {
  std::u16string wide;
  if (!Utf8ToUtf16(utf8, wide)) throw std::invalid_argument("Cell text is not valid UTF-8");
  if (wide.size() > Worksheet::MaxTextLength)
    throw std::invalid_argument("Cell text is longer than 32767 characters");
  return wide;
}

// A whole decimal number, as a spreadsheet takes it from typed text.
bool parseNumber(std::string_view s, double& value) {
  // Empty text is not a number, so SetValue hands it to SetText, which stores an Empty cell.
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  // from_chars takes no leading blank or '+', and the ptr check rejects trailing text such as
  // "12abc". An out-of-range value like "1e999" fails on ec, and isfinite turns away the "inf" and
  // "nan" that the general format accepts.
  auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Characters shown for a value, for fitting column widths.
size_t displayLength(const Worksheet::Cell& c) {
  if (c.kind == Worksheet::CellKind::Number) {
    char buf[32];
    // to_chars gives the shortest round-trip form: 0.1 counts 3 characters, while 1234567.8912
    // would give 12 and is capped at 11.
    auto r = std::to_chars(buf, buf + sizeof buf, c.number);
    // The general format shows at most 11 characters of a number.
    return std::min<size_t>(size_t(r.ptr - buf), 11);
  }
  std::u16string wide;
  // The text is counted in characters, not UTF-8 bytes, and the longest line of a multi-line text
  // decides the width.
  Utf8ToUtf16(c.text, wide);
  size_t longest = 0, line = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == u'\n') {
      longest = std::max(longest, line);
      line = 0;
    } else if (wide[i] < 0xDC00 || wide[i] > 0xDFFF) {  // a surrogate pair is one character
      ++line;
    }
  }
  // The last line has no break after it, so it is compared here: "ab\ncde" gives 3.
  return std::max(longest, line);
}

// --------------------------------------------------------------- records

class Bytes {
public:
  // A little-endian byte builder used for record bodies and for the whole stream; each method
  // appends to b.
  std::vector<uint8_t> b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  void f64(double v) {
    // bit_cast keeps the IEEE 754 bits exactly; they are written low byte first.
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(bits >> (8 * i)));
  }
  // UTF-16 text, one byte a character when all are Latin-1.
  void chars(const std::u16string& s, bool compressed) {
    for (char16_t c : s) {
      // Compressed mode keeps only the low byte, so callers pass true only when every unit is
      // below 0x100.
      if (compressed) u8(uint8_t(c));
      else u16(c);
    }
  }
  size_t size() const { return b.size(); }
};

// The largest body a record may have. record() throws above it, and sst splits its data into
// CONTINUE records to stay within it.
constexpr size_t kMaxRecordData = 8224;

enum : uint16_t {
  kEOF = 0x000A,
  kContinue = 0x003C,
  kWindow1 = 0x003D,
  kCodepage = 0x0042,
  kPrecision = 0x000E,
  kDateMode = 0x0022,
  kDefColWidth = 0x0055,
  kBookBool = 0x00DA,
  kColinfo = 0x007D,
  kBoundsheet = 0x0085,
  kPalette = 0x0092,
  kFont = 0x0031,
  kXF = 0x00E0,
  kSST = 0x00FC,
  kLabelSST = 0x00FD,
  kExtSST = 0x00FF,
  kDimensions = 0x0200,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kWindow2 = 0x023E,
  kStyle = 0x0293,
  kBOF = 0x0809,
};

// Each record is a 2-byte type, a 2-byte body length and then the body. The size check keeps the
// uint16_t length from being truncated.
void record(Bytes& out, uint16_t type, const Bytes& data) {
  if (data.size() > kMaxRecordData) throw WorkbookError("Internal error: record too long");
  out.u16(type);
  out.u16(uint16_t(data.size()));
  out.b.insert(out.b.end(), data.b.begin(), data.b.end());
}

void bof(Bytes& out, uint16_t kind) {
  Bytes d;
  d.u16(0x0600);  // BIFF8
  d.u16(kind);    // 0x0005 workbook globals, 0x0010 worksheet
  d.u16(0x0DBB);  // build
  d.u16(0x07CC);  // year
  d.u32(0);       // file history
  d.u32(0x0006);  // lowest version that can read the file
  record(out, kBOF, d);
}

struct Text {
  std::u16string units;
  bool compressed = true;
};

// A string is compressed only when every unit is below 0x100: "café" takes one byte per character,
// but a single character above U+00FF makes the whole string take two.
Text encode(std::string_view utf8) {
  Text t;
  Utf8ToUtf16(utf8, t.units);  // validated when the cell was written
  t.compressed = std::all_of(t.units.begin(), t.units.end(), [](char16_t c) { return c < 0x100; });
  return t;
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Shared string table, split into CONTINUE records at the 8224-byte limit.
// A string's length and flags never straddle records; where its characters
// do, the next record starts with the flags byte again, and a surrogate
// pair stays whole. EXTSST follows, indexing every dsst-th string.
void sst(Bytes& out, const std::vector<Text>& strings, uint32_t total) {
  // One EXTSST bucket covers dsst strings, at least 8 and at most a 16-bit count. For example,
  // 2000 strings give (2000+127)/128 = 16.
  const size_t dsst = std::clamp<size_t>((strings.size() + 127) / 128, 8, 0xFFFF);
  struct Bucket {
    uint32_t pos;
    uint16_t offset;
  };
  std::vector<Bucket> buckets;
  Bytes rec;
  // The first record written is SST; each flush switches the type to CONTINUE for the records that
  // follow.
  uint16_t type = kSST;
  auto flush = [&] {
    record(out, type, rec);
    rec.b.clear();
    type = kContinue;
  };
  // total counts every text cell, duplicates included; the second count is the distinct strings.
  rec.u32(total);
  rec.u32(uint32_t(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i) {
    const Text& s = strings[i];
    const size_t unit = s.compressed ? 1 : 2;
    // A new record starts when the 3-byte length and flags plus one character would not fit. This
    // keeps a string's header next to its first character; an empty string needs only the 3 bytes.
    if (rec.size() + 3 + (s.units.empty() ? 0 : unit) > kMaxRecordData) flush();
    // pos is the string's absolute stream offset: the bytes already written, plus the 4-byte
    // header of the record not yet flushed, plus the bytes in rec. offset is the same position
    // within the record.
    if (i % dsst == 0) buckets.push_back({uint32_t(out.size() + 4 + rec.size()), uint16_t(4 + rec.size())});
    rec.u16(uint16_t(s.units.size()));
    rec.u8(s.compressed ? 0 : 1);
    size_t pos = 0;
    for (;;) {
      // Takes as many whole units as the record has room for, capped at what remains of the
      // string: 10 free bytes and 2-byte units give 5 characters.
      size_t n = std::min((kMaxRecordData - rec.size()) / unit, s.units.size() - pos);
      // If the cut would separate a high surrogate from its low one, one unit fewer is taken, so
      // the pair moves whole into the next record.
      if (!s.compressed && n > 0 && pos + n < s.units.size() && isHighSurrogate(s.units[pos + n - 1])) --n;
      rec.chars(s.units.substr(pos, n), s.compressed);
      pos += n;
      if (pos == s.units.size()) break;
      // The rest of the string continues in a CONTINUE record that begins with its own flags byte.
      flush();
      rec.u8(s.compressed ? 0 : 1);
    }
  }
  // Writes the last record, which may be partly filled.
  flush();
  Bytes ext;
  ext.u16(uint16_t(dsst));
  for (const Bucket& b : buckets) {
    ext.u32(b.pos);
    ext.u16(b.offset);
    // A reserved word follows each bucket.
    ext.u16(0);
  }
  record(out, kExtSST, ext);
}

// The spreadsheet's default colour palette, indexes 8 to 63.
constexpr std::array<uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};  // 0xRRGGBB
// The colour index written for fonts that have no colour of their own.
constexpr uint16_t kAutomaticColor = 0x7FFF;

// Swaps the outer bytes: 0x0000FF becomes 0xFF0000, turning the cells' byte order into the
// palette's 0xRRGGBB.
uint32_t toRgb(uint32_t bgr) {
  return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

// Maps the font colours in use to palette indexes: a colour of the default
// palette takes its index; others replace entries from the end of the
// palette not otherwise used; past 56 colours, the nearest entry serves.
class Palette {
public:
  // Exact matches with the default palette are claimed first and marked taken, so a custom colour
  // never overwrites an entry that another font relies on.
  explicit Palette(const std::vector<uint32_t>& bgrColors) : entries_(kDefaultPalette) {
    std::vector<uint32_t> pending;
    std::array<bool, 56> taken{};
    for (uint32_t bgr : bgrColors) {
      uint32_t rgb = toRgb(bgr);
      auto it = std::find(kDefaultPalette.begin(), kDefaultPalette.end(), rgb);
      if (it != kDefaultPalette.end()) {
        size_t i = size_t(it - kDefaultPalette.begin());
        taken[i] = true;
        index_[bgr] = uint16_t(8 + i);
      } else {
        pending.push_back(bgr);
      }
    }
    // Custom colours fill the untaken entries from the last one downward: the first non-default
    // colour goes to entry 55, which is index 63.
    int slot = 55;
    for (uint32_t bgr : pending) {
      while (slot >= 0 && taken[size_t(slot)]) --slot;
      // When every entry is taken, the colours still waiting are left to the nearest-colour pass
      // below.
      if (slot < 0) break;
      entries_[size_t(slot)] = toRgb(bgr);
      taken[size_t(slot)] = true;
      index_[bgr] = uint16_t(8 + slot);
      custom_ = true;
    }
    // Colours that found no free slot take the closest entry of the palette, including entries
    // already replaced by custom colours.
    for (uint32_t bgr : pending)
      if (!index_.count(bgr)) index_[bgr] = nearest(toRgb(bgr));
  }
  uint16_t Index(const std::optional<uint32_t>& color) const {
    // The top byte is masked just as ToBiff masks it when gathering colours. at() throws for a
    // colour that was never passed to the constructor.
    return color ? index_.at(*color & 0xFFFFFF) : kAutomaticColor;
  }
  bool Custom() const { return custom_; }
  const std::array<uint32_t, 56>& Entries() const { return entries_; }

private:
  // Uses squared RGB distance over all 56 entries; on a tie, the lowest index is kept.
  uint16_t nearest(uint32_t rgb) const {
    size_t best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      long d = 0;
      for (int shift : {0, 8, 16}) {
        long a = long(rgb >> shift & 0xFF), b = long(entries_[i] >> shift & 0xFF);
        d += (a - b) * (a - b);
      }
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    return uint16_t(8 + best);
  }
  std::array<uint32_t, 56> entries_;
  std::map<uint32_t, uint16_t> index_;
  bool custom_ = false;
};

void font(Bytes& out, bool bold, uint16_t color) {
  Bytes d;
  d.u16(200);              // 10 points, in twips
  d.u16(bold ? 0x0001 : 0);  // older readers take bit 0 for bold
  d.u16(color);
  d.u16(bold ? 700 : 400);
  d.u16(0);  // no super/subscript
  d.u8(0);   // no underline
  d.u8(0);   // family
  d.u8(0);   // character set
  d.u8(0);
  // The name is written as a 1-byte length, a compressed flag and its Latin-1 bytes, without the
  // terminating NUL.
  const char name[] = "Arial";
  d.u8(uint8_t(sizeof name - 1));
  d.u8(0);  // compressed
  for (size_t i = 0; i + 1 < sizeof name; ++i) d.u8(uint8_t(name[i]));
  record(out, kFont, d);
}

// Every XF here uses the General number format, bottom alignment and no borders; only the font,
// the style flag and the attribute byte vary.
void xf(Bytes& out, uint16_t fontIndex, bool style, uint8_t usedAttributes) {
  Bytes d;
  d.u16(fontIndex);
  d.u16(0);                          // number format General
  d.u16(style ? 0xFFF5 : 0x0001);    // locked; style XF, or cell XF with parent style 0
  d.u8(0x20);                        // aligned at the bottom
  d.u8(0);                           // no rotation
  d.u8(0);                           // no indent
  d.u8(usedAttributes);
  d.u32(0);                          // no borders
  d.u32(0);
  d.u16(0x20C0);                     // pattern colours: system foreground, background
  record(out, kXF, d);
}

// The length is a single byte. Sheet names reach here after checkSheetName has limited them to 31
// units, so the cast does not truncate.
void shortString(Bytes& d, std::string_view utf8) {
  Text t = encode(utf8);
  d.u8(uint8_t(t.units.size()));
  d.u8(t.compressed ? 0 : 1);
  d.chars(t.units, t.compressed);
}

// The 16th XF record: ToBiff writes 15 style XFs first, then this one, then one XF per collected
// style.
constexpr uint16_t kDefaultCellXF = 15;

// The length is counted in UTF-16 units. The check rejects control characters, any of :\/?*[] and
// an apostrophe at either end.
void checkSheetName(std::string_view name) {
  std::u16string wide;
  if (!Utf8ToUtf16(name, wide)) throw std::invalid_argument("Sheet name is not valid UTF-8");
  const std::string quoted = "Sheet name \"" + std::string(name) + "\" ";
  if (wide.empty() || wide.size() > 31) throw std::invalid_argument(quoted + "must have 1 to 31 characters");
  for (char16_t c : wide)
    if (c < 0x20 || std::u16string_view(u":\\/?*[]").find(c) != std::u16string_view::npos)
      throw std::invalid_argument(quoted + "has a character a sheet name cannot hold");
  if (wide.front() == u'\'' || wide.back() == u'\'')
    throw std::invalid_argument(quoted + "cannot start or end with an apostrophe");
}

// Letters are folded only in ASCII and Latin-1: a–z and U+00E0 to U+00FE, except U+00F7, map to
// capitals by subtracting 32. So "données" equals "DONNÉES", while letters of other scripts must
// match exactly.
bool sameSheetName(std::string_view a, std::string_view b) {
  std::u16string x, y;
  Utf8ToUtf16(a, x);
  Utf8ToUtf16(b, y);
  // Names of different UTF-16 lengths cannot match.
  if (x.size() != y.size()) return false;
  auto up = [](char16_t c) -> char16_t {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
    return c;
  };
  for (size_t i = 0; i < x.size(); ++i)
    if (up(x[i]) != up(y[i])) return false;
  return true;
}

// Turns the errno from a failed file replacement into a short phrase. Every case except disk-full
// also keeps the system's own message.
std::string reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EACCES:
    case EPERM:
    case EROFS:
      return "the folder cannot be written (" + std::generic_category().message(err) + ")";
    case ENOTDIR:
    case ENOENT:
      return "the folder does not exist (" + std::generic_category().message(err) + ")";
    default:
      return std::generic_category().message(err);
  }
}

}  // namespace

// ------------------------------------------------------------- worksheet

Worksheet::Cell& Worksheet::at(int row, int col) {
  // operator[] creates an Empty, unstyled cell when the key is not yet present.
  checkAddress(row, col);
  return cells_[cellKey(row, col)];
}

void Worksheet::SetText(int row, int col, std::string_view utf8) {
  checkAddress(row, col);
  // The text is checked before at(), so invalid text throws without leaving a new cell behind.
  checkedText(utf8);
  Cell& c = at(row, col);
  // Empty text keeps the cell as Empty, so its style is kept and it is still written if styled.
  c.kind = utf8.empty() ? CellKind::Empty : CellKind::Text;
  c.text.assign(utf8);
  c.number = 0;
}

void Worksheet::SetNumber(int row, int col, double value) {
  checkAddress(row, col);
  if (!std::isfinite(value)) throw std::invalid_argument("A cell cannot hold an infinite or undefined number");
  Cell& c = at(row, col);
  c.kind = CellKind::Number;
  c.text.clear();
  c.number = value;
}

void Worksheet::SetValue(int row, int col, std::string_view utf8) {
  double v;
  // Text that reads wholly as a finite number becomes a Number cell. Anything else, such as " 12"
  // with a leading blank, stays text.
  if (parseNumber(utf8, v)) SetNumber(row, col, v);
  else SetText(row, col, utf8);
}

// Styling an absent cell creates it as Empty, and it is then written as a styled blank.
void Worksheet::SetStyle(int row, int col, const CellStyle& style) { at(row, col).style = style; }

void Worksheet::Clear(int row, int col) {
  checkAddress(row, col);
  // Removes the value and the style together; an absent cell is a no-op.
  cells_.erase(cellKey(row, col));
}

const Worksheet::Cell* Worksheet::Find(int row, int col) const {
  // Out-of-range lookups answer nullptr instead of throwing.
  if (row < 0 || row >= MaxRows || col < 0 || col >= MaxColumns) return nullptr;
  auto it = cells_.find(cellKey(row, col));
  return it == cells_.end() ? nullptr : &it->second;
}

// The map is ordered by key, so the last key holds the highest row. Empty, unstyled cells count
// too.
int Worksheet::RowCount() const { return cells_.empty() ? 0 : keyRow(cells_.rbegin()->first) + 1; }

int Worksheet::ColumnCount() const {
  int n = 0;
  // Column order is kept only within a row, so every key has to be scanned.
  for (const auto& [key, cell] : cells_) n = std::max(n, keyCol(key) + 1);
  return n;
}

void Worksheet::SetColumnWidth(int col, int width) {
  checkAddress(0, col);
  // Widths are clamped, not rejected; row 0 lets checkAddress test only the column.
  widths_[col] = std::clamp(width, 0, MaxColumnWidth);
}

std::optional<int> Worksheet::ColumnWidth(int col) const {
  auto it = widths_.find(col);
  if (it == widths_.end()) return std::nullopt;
  return it->second;
}

// Widths are in 1/256 of a character: a plain 10-character number needs 10 + 0.71 characters, and
// ceil(10.71 × 256) = 2742. Only columns that hold values change; other set widths stay.
void Worksheet::AutoFitColumns() {
  std::map<int, double> need;
  for (const auto& [key, cell] : cells_) {
    if (cell.kind == CellKind::Empty) continue;
    // Bold characters are about a tenth wider; the margin matches the
    // spreadsheet's padding of a little under a character.
    double chars = double(displayLength(cell)) * (cell.style.bold ? 1.1 : 1.0) + 0.71;
    double& n = need[keyCol(key)];
    n = std::max(n, chars);
  }
  for (const auto& [col, chars] : need)
    widths_[col] = std::min(MaxColumnWidth, int(std::ceil(chars * 256)));
}

// -------------------------------------------------------------- workbook

Worksheet& Workbook::AddSheet(std::string_view name) {
  // The new name is compared, ignoring case, against every existing sheet before the sheet is
  // added.
  checkSheetName(name);
  for (const auto& s : sheets_)
    if (sameSheetName(s->name_, name))
      throw std::invalid_argument("A sheet named \"" + std::string(name) + "\" already exists");
  sheets_.push_back(std::unique_ptr<Worksheet>(new Worksheet(std::string(name))));
  return *sheets_.back();
}

void Workbook::RenameSheet(size_t index, std::string_view name) {
  // at() throws for a bad index before the name is checked. The target's own name is skipped, so a
  // rename that only changes case is allowed.
  Worksheet& target = *sheets_.at(index);
  checkSheetName(name);
  for (const auto& s : sheets_)
    if (s.get() != &target && sameSheetName(s->name_, name))
      throw std::invalid_argument("A sheet named \"" + std::string(name) + "\" already exists");
  target.name_.assign(name);
}

std::vector<uint8_t> Workbook::ToBiff() const {
  if (sheets_.empty()) throw WorkbookError("A workbook needs at least one sheet");

  // Styles, colours and shared strings in order of first use.
  std::vector<CellStyle> styles;
  std::vector<uint32_t> colors;
  std::vector<Text> strings;
  std::map<std::string, uint32_t, std::less<>> stringIndex;
  uint32_t textCells = 0;
  for (const auto& sheet : sheets_) {
    for (const auto& [key, cell] : sheet->cells_) {
      // Each non-default style is collected once across all sheets, in first-use order; its
      // position later gives its XF. The default style is never collected and uses the default
      // cell XF.
      if (cell.style != CellStyle() && std::find(styles.begin(), styles.end(), cell.style) == styles.end()) {
        styles.push_back(cell.style);
        if (cell.style.fontColor) {
          // Colours are masked to 24 bits, matching the masking in Palette::Index.
          uint32_t c = *cell.style.fontColor & 0xFFFFFF;
          if (std::find(colors.begin(), colors.end(), c) == colors.end()) colors.push_back(c);
        }
      }
      if (cell.kind == Worksheet::CellKind::Text) {
        // The SST total counts every text cell, while emplace adds each distinct string only once,
        // at its first use.
        ++textCells;
        if (stringIndex.emplace(cell.text, uint32_t(strings.size())).second) strings.push_back(encode(cell.text));
      }
    }
  }
  if (styles.size() > 4000) throw WorkbookError("A workbook cannot hold more than 4000 cell styles");
  Palette palette(colors);

  // Fonts: four defaults, then one per distinct bold and colour. Readers
  // number the fifth font record 5: index 4 does not exist.
  struct FontKey {
    bool bold;
    uint16_t color;
    bool operator==(const FontKey&) const = default;
  };
  std::vector<FontKey> fonts;
  std::vector<uint16_t> styleFont;
  for (const CellStyle& s : styles) {
    FontKey k{s.bold, palette.Index(s.fontColor)};
    // A plain style with the automatic colour reuses font 0.
    if (!k.bold && k.color == kAutomaticColor) {
      styleFont.push_back(0);
      continue;
    }
    auto it = std::find(fonts.begin(), fonts.end(), k);
    size_t i = size_t(it - fonts.begin());
    if (it == fonts.end()) fonts.push_back(k);
    // Styles with the same bold flag and colour share one font: two bold red styles both get 5,
    // and a later bold blue style gets 6.
    styleFont.push_back(uint16_t(5 + i));
  }

  Bytes out;
  // All the globals records come before any sheet, so the sheets' offsets are known only later and
  // are patched in.
  bof(out, 0x0005);
  {
    Bytes d;
    d.u16(1200);  // texts are UTF-16
    record(out, kCodepage, d);
  }
  {
    Bytes d;
    d.u16(0);       // window position and size, in twips
    d.u16(0);
    d.u16(0x3000);
    d.u16(0x1E00);
    d.u16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    d.u16(0);       // active sheet
    d.u16(0);       // first tab shown
    d.u16(1);       // sheets selected
    d.u16(0x0258);  // tab bar width ratio
    record(out, kWindow1, d);
  }
  auto word = [&](uint16_t type, uint16_t value) {
    Bytes d;
    d.u16(value);
    record(out, type, d);
  };
  word(kDateMode, 0);   // dates count from 1900
  word(kPrecision, 1);  // full precision
  word(kBookBool, 0);   // external links are saved
  for (int i = 0; i < 4; ++i) font(out, false, kAutomaticColor);
  for (const FontKey& f : fonts) font(out, f.bold, f.color);
  // Fifteen style XFs: XFs 1 and 2 use font 1, XFs 3 and 4 use font 2, and the rest use font 0.
  // All but XF 0 carry the attribute byte 0xF4.
  for (int i = 0; i < 15; ++i) xf(out, uint16_t(i == 1 || i == 2 ? 1 : i == 3 || i == 4 ? 2 : 0), true, i ? 0xF4 : 0);
  // XF 15 is the default cell XF (kDefaultCellXF).
  xf(out, 0, false, 0);
  // Cell XFs are written in the same order as styles, so xfOf finds a style's XF as 16 plus its
  // position.
  for (uint16_t f : styleFont) xf(out, f, false, 0x08);  // the font differs from the style's
  {
    Bytes d;
    d.u16(0x8000);  // built-in style on XF 0
    d.u8(0);        // "Normal"
    d.u8(0xFF);
    record(out, kStyle, d);
  }
  // The palette is written only when a custom colour replaced an entry; each entry is red, green,
  // blue and a zero byte.
  if (palette.Custom()) {
    Bytes d;
    d.u16(56);
    for (uint32_t rgb : palette.Entries()) {
      d.u8(uint8_t(rgb >> 16));
      d.u8(uint8_t(rgb >> 8));
      d.u8(uint8_t(rgb));
      d.u8(0);
    }
    record(out, kPalette, d);
  }
  std::vector<size_t> sheetOffsetAt;
  for (const auto& sheet : sheets_) {
    Bytes d;
    d.u32(0);  // stream offset of the sheet's BOF, filled in below
    d.u8(0);   // visible
    d.u8(0);   // worksheet
    shortString(d, sheet->name_);
    // Records where this record's 4-byte offset field lands, just after the 4-byte record header,
    // so it can be patched once the sheet's BOF position is known.
    sheetOffsetAt.push_back(out.size() + 4);
    record(out, kBoundsheet, d);
  }
  sst(out, strings, textCells);
  record(out, kEOF, Bytes());

  for (size_t si = 0; si < sheets_.size(); ++si) {
    const Worksheet& sheet = *sheets_[si];
    // The offset is stored in 32 bits; this check keeps start within range before the cast.
    if (out.size() > 0x7FFFFFFF) throw WorkbookError("The workbook is too large for an .xls file");
    uint32_t start = uint32_t(out.size());
    // Patches the sheet-list offset, low byte first, with the position of the BOF written next.
    for (int k = 0; k < 4; ++k) out.b[sheetOffsetAt[si] + size_t(k)] = uint8_t(start >> (8 * k));
    bof(out, 0x0010);
    word(kDefColWidth, 8);  // default column width in characters
    // Writes one COLINFO record per set width, each covering a single column.
    for (const auto& [col, width] : sheet.widths_) {
      Bytes d;
      d.u16(uint16_t(col));
      d.u16(uint16_t(col));
      d.u16(uint16_t(width));
      d.u16(kDefaultCellXF);
      d.u16(0);
      d.u16(0);
      record(out, kColinfo, d);
    }
    auto xfOf = [&](const CellStyle& s) -> uint16_t {
      if (s == CellStyle()) return kDefaultCellXF;
      // find always succeeds here: every non-default style of every cell was collected in the
      // first pass.
      return uint16_t(kDefaultCellXF + 1 + (std::find(styles.begin(), styles.end(), s) - styles.begin()));
    };
    auto written = [](const Worksheet::Cell& c) {
      // Cells that hold no value and have no style are skipped; a styled Empty cell becomes a
      // BLANK record.
      return c.kind != Worksheet::CellKind::Empty || c.style != CellStyle();
    };
    // The bounds start inverted, so a sheet with nothing to write leaves lastRow at -1.
    int firstRow = Worksheet::MaxRows, lastRow = -1, firstCol = Worksheet::MaxColumns, lastCol = -1;
    for (const auto& [key, cell] : sheet.cells_) {
      if (!written(cell)) continue;
      firstRow = std::min(firstRow, keyRow(key));
      lastRow = std::max(lastRow, keyRow(key));
      firstCol = std::min(firstCol, keyCol(key));
      lastCol = std::max(lastCol, keyCol(key));
    }
    {
      Bytes d;
      // Stores the first row and one past the last; a sheet with nothing written gets 0 and 0 for
      // both rows and columns.
      d.u32(lastRow < 0 ? 0 : uint32_t(firstRow));
      d.u32(uint32_t(lastRow + 1));
      d.u16(lastCol < 0 ? 0 : uint16_t(firstCol));
      d.u16(uint16_t(lastCol + 1));
      d.u16(0);
      record(out, kDimensions, d);
    }
    // The map is ordered by row, then column, so the cell records come out in that order.
    for (const auto& [key, cell] : sheet.cells_) {
      if (!written(cell)) continue;
      Bytes d;
      d.u16(uint16_t(keyRow(key)));
      d.u16(uint16_t(keyCol(key)));
      d.u16(xfOf(cell.style));
      switch (cell.kind) {
        case Worksheet::CellKind::Text:
          // The gathering pass added every text to stringIndex, so find always succeeds.
          d.u32(stringIndex.find(cell.text)->second);
          record(out, kLabelSST, d);
          break;
        case Worksheet::CellKind::Number:
          d.f64(cell.number);
          record(out, kNumber, d);
          break;
        case Worksheet::CellKind::Empty:
          record(out, kBlank, d);
          break;
      }
    }
    {
      Bytes d;
      // Grid lines, headers, zeros, default grid colour, outline symbols;
      // the first sheet is the selected one.
      d.u16(si == 0 ? 0x06B6 : 0x00B6);
      d.u16(0);  // top row shown
      d.u16(0);  // left column shown
      d.u32(64);  // grid colour: system window text
      d.u16(0);
      d.u16(0);
      d.u32(0);
      record(out, kWindow2, d);
    }
    record(out, kEOF, Bytes());
  }
  // The whole stream must fit the compound file's stream size limit.
  if (out.size() > CompoundFileWriter::MaxStreamSize)
    throw WorkbookError("The workbook is too large for an .xls file");
  return std::move(out.b);
}

std::vector<uint8_t> Workbook::ToXls() const {
  CompoundFileWriter cf;
  // The BIFF stream becomes the compound file's only stream, named "Workbook".
  cf.AddStream("Workbook", ToBiff());
  return cf.Build();
}

// Puts ".~" in front of the extension: "a/report.xls" gives "a/report.~xls". With no extension, or
// when the last dot is in a folder name, ".~" is appended: "v1.0/data" gives "v1.0/data.~".
std::string Workbook::BackupName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".~";
  return path.substr(0, dot) + ".~" + path.substr(dot + 1);
}

void Workbook::SaveXls(const std::string& path, bool keepBackup) const {
  if (path.empty()) throw WorkbookError("Cannot save the workbook: no file name");
  // Everything that can fail on content fails before the disk is touched.
  std::vector<uint8_t> data;
  try {
    // Only CompoundFileError is rewrapped with the path here; other exceptions from building pass
    // on as thrown.
    data = ToXls();
  } catch (const CompoundFileError& e) {
    throw WorkbookError("Cannot save the workbook " + path + ": " + e.what());
  }
  // The old file is kept under the backup name by a link, so the name never
  // stands empty.
  try {
    // A backup name is passed only when keepBackup is set; otherwise the argument is an empty
    // string.
    cc::files::ReplaceFile(path, data.data(), data.size(), keepBackup ? BackupName(path) : std::string());
  } catch (const cc::files::ReplaceError& e) {
    std::string what;
    // Each failed step has its own phrase; the rename step names the temporary file, not the
    // target path.
    switch (e.step()) {
      case cc::files::ReplaceError::Step::Create: what = "cannot create " + e.path(); break;
      case cc::files::ReplaceError::Step::Write: what = "cannot write " + e.path(); break;
      case cc::files::ReplaceError::Step::Backup: what = "cannot keep the earlier file as " + e.path(); break;
      case cc::files::ReplaceError::Step::Rename: what = "cannot rename " + cc::files::TemporaryName(path); break;
    }
    // The message joins the target path, the failed step and the reason taken from the step's
    // errno.
    throw WorkbookError("Cannot save the workbook " + path + ": " + what + ": " + reason(e.error()));
  }
}
