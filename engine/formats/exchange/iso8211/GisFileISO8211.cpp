/*
 * Reads ISO 8211 files, the record layout that SDTS transfers use. The constructor reads the data
 * descriptive record (DDR) at once: its leader, its directory and one description per field, each
 * with subfield labels and format items. ReadNextRecord then walks the data records in order from
 * a cursor and yields directory entries whose Data views point into a window of the file. The
 * views stay valid only until the next read moves the window. parseSingle and parseMultiple split
 * a field's bytes into occurrences by its description, and Occurrence turns the raw subfields into
 * text or numbers.
 */
#include "engine/formats/exchange/iso8211/GisFileISO8211.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"

namespace {

constexpr size_t LeaderBytes = 24;
// Bytes the window of data records reads at a time (more when a record is
// larger): few reads, and a buffer that stays in the cache.
constexpr size_t WindowBytes = size_t(256) << 10;
// Nesting of parenthesised format groups accepted.
constexpr int MaxFormatDepth = 8;

// The decimal number of n characters at `at` (blanks around are allowed,
// at least one digit); false otherwise.
bool number(std::span<const uint8_t> b, size_t at, size_t n, int64_t& v) {
  // Out of range means no number, so a short leader fails here instead of being read past its end.
  if (at + n > b.size()) return false;
  size_t i = at, end = at + n;
  while (i < end && b[i] == ' ') ++i;
  while (end > i && b[end - 1] == ' ') --end;
  // All blanks is no number: a blank length or position is told apart from a zero.
  if (i == end) return false;
  v = 0;
  for (; i < end; ++i) {
    if (b[i] < '0' || b[i] > '9') return false;
    v = v * 10 + (b[i] - '0');
  }
  return true;
}

// Only 1 to 9 are taken: a size of 0 in the entry map would give directory entries of no width.
bool digit(std::span<const uint8_t> b, size_t at, int32_t& v) {
  if (at >= b.size() || b[at] < '1' || b[at] > '9') return false;
  v = b[at] - '0';
  return true;
}

std::string_view view(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// The bytes of a field without its field terminator.
std::string_view body(std::span<const uint8_t> data) {
  std::string_view v = view(data);
  if (!v.empty() && uint8_t(v.back()) == GisISO8211FieldTerminator) v.remove_suffix(1);
  return v;
}

// Bytes a descriptor takes; 0 for a delimited one.
size_t byteWidth(const TGIS_FileSDTS_DDAField& f) {
  if (f.Format == 'B') {
    // A width given for a binary item counts bits, so it is rounded up to whole bytes: B(12) takes
    // (12 + 7) / 8 = 2 bytes.
    if (f.Width > 0) return size_t(f.Width + 7) / 8;
    // Without a width, the conversion form gives the bit count; a form bitLength does not know
    // gives 0 bytes, and the subfield is then read as delimited.
    const int32_t bits = TGIS_FileSDTS_ISO8211::bitLength(f.Conversion);
    return size_t(bits / 8);
  }
  return f.Width > 0 ? size_t(f.Width) : 0;
}

uint64_t bigEndian(std::string_view raw) {
  uint64_t v = 0;
  // Most significant byte first: the bytes 01 02 give 0x0102 = 258.
  for (char c : raw) v = v << 8 | uint8_t(c);
  return v;
}

bool textNumber(std::string_view raw, double& v) {
  const std::string t = GisTrimBlanks(raw);
  if (t.empty()) return false;
  double r;
  if (!GisTryStrToFloat(t, '.', r) || !std::isfinite(r)) return false;
  v = r;
  return true;
}

// One format item list, from just after "(" to its ")" (consumed).
bool parseGroup(std::string_view s, size_t& i, int depth, size_t want,
                std::vector<std::pair<char, int32_t>>& out) {
  // The depth bound stops a format of endlessly nested parentheses from recursing without limit.
  if (depth > MaxFormatDepth) return false;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ')') {
      ++i;
      return true;
    }
    if (c == ',' || c == ' ') {
      ++i;
      continue;
    }
    // Repeat count (absent or 0: 1); counts beyond what is wanted add
    // nothing.
    int64_t r = 0;
    bool haveR = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Capped at 2^30 so that a very long digit run cannot overflow; the loops below stop at
      // `want` anyway.
      r = std::min<int64_t>(r * 10 + (s[i] - '0'), int64_t(1) << 30);
      haveR = true;
      ++i;
    }
    if (!haveR || r == 0) r = 1;
    if (i >= s.size()) return false;
    if (s[i] == '(') {
      ++i;
      std::vector<std::pair<char, int32_t>> inner;
      // The inner group is only asked for the items still missing, so repeating it cannot push out
      // more than the labels need.
      const size_t left = want > out.size() ? want - out.size() : 0;
      if (!parseGroup(s, i, depth + 1, left, inner)) return false;
      // An empty group adds nothing however often it repeats, and the loop does not spin over it.
      for (int64_t k = 0; k < r && !inner.empty() && out.size() < want; ++k)
        for (const auto& d : inner) {
          if (out.size() >= want) break;
          out.push_back(d);
        }
      continue;
    }
    char letter = s[i];
    // 'z' is read as 'A', so it becomes a text item.
    if (letter == 'z') letter = 'A';
    static constexpr std::string_view letters = "ABCIRSX";
    if (letters.find(letter) == std::string_view::npos) {
      // Anything else is passed over.
      ++i;
      continue;
    }
    ++i;
    int32_t width = 0;
    if (i < s.size() && s[i] == '(') {
      ++i;
      int64_t w = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        w = std::min<int64_t>(w * 10 + (s[i] - '0'), int64_t(1) << 24);
        ++i;
      }
      if (i >= s.size() || s[i] != ')') return false;
      ++i;
      width = int32_t(w);
    }
    // For "2R(8)" this adds ('R', 8) twice, unless the labels are already all covered.
    for (int64_t k = 0; k < r && out.size() < want; ++k) out.emplace_back(letter, width);
    // The item ends at "," or ")".
    while (i < s.size() && s[i] != ',' && s[i] != ')') ++i;
  }
  return false;
}

}  // namespace

int32_t TGIS_FileSDTS_ISO8211::bitLength(std::string_view form) {
  if (form == "BI8" || form == "BUI8") return 8;
  if (form == "BI16" || form == "BUI16") return 16;
  if (form == "BI24" || form == "BUI24") return 24;
  // A bare "B" and "BUI" count as 32 bits; "B" is signed in convertFMT and "BUI" is not.
  if (form == "B" || form == "BI32" || form == "BUI32" || form == "BFP32" || form == "BUI") return 32;
  if (form == "BFP64") return 64;
  return 0;
}

bool TGIS_FileSDTS_ISO8211::convertFMT(std::string_view raw, std::string_view form, double& v) {
  // Text forms parse the trimmed characters with '.' as the decimal point; infinities and NaN are
  // refused.
  if (form == "I" || form == "R" || form == "S") return textNumber(raw, v);
  const int32_t bits = TGIS_FileSDTS_ISO8211::bitLength(form);
  // The raw bytes must match the form's size exactly: a BI16 value of 3 bytes fails rather than
  // being cut short or padded.
  if (bits == 0 || raw.size() != size_t(bits / 8)) return false;
  const uint64_t u = bigEndian(raw);
  if (form == "BFP32") {
    const uint32_t b32 = uint32_t(u);
    float f;
    // The big-endian bytes are put together into an integer first, so the bit copy gives the float
    // whatever the host's byte order.
    std::memcpy(&f, &b32, 4);
    v = f;
    return true;
  }
  if (form == "BFP64") {
    double d;
    std::memcpy(&d, &u, 8);
    v = d;
    return true;
  }
  const bool isSigned = form.substr(0, 2) == "BI" || form == "B";
  if (isSigned) {
    const uint64_t sign = uint64_t(1) << (bits - 1);
    // Sign extension by xor and subtract. For BI8 0xFF: 255 ^ 128 = 127, and 127 - 128 = -1. For
    // 0x7F: 127 ^ 128 = 255, and 255 - 128 = 127.
    v = double(int64_t(u ^ sign) - int64_t(sign));
  } else {
    v = double(u);
  }
  return true;
}

int32_t TGIS_FileSDTS_Occurrence::Find(std::string_view label) const {
  if (!Fields) return -1;
  // Bounded by Raw too: an occurrence that was cut short, or cleared, finds no label past what it
  // holds.
  for (size_t i = 0; i < Fields->size() && i < Raw.size(); ++i)
    if ((*Fields)[i].Label == label) return int32_t(i);
  return -1;
}

std::string TGIS_FileSDTS_Occurrence::Text(std::string_view label) const {
  const int32_t i = Find(label);
  return i < 0 ? std::string() : std::string(Raw[size_t(i)]);
}

bool TGIS_FileSDTS_Occurrence::RealAt(size_t i, double& v) const {
  if (!Fields || i >= Raw.size() || i >= Fields->size()) return false;
  const TGIS_FileSDTS_DDAField& f = (*Fields)[i];
  const std::string_view raw = Raw[i];
  // A conversion form set on the field takes precedence over its format letter.
  if (!f.Conversion.empty()) return TGIS_FileSDTS_ISO8211::convertFMT(raw, f.Conversion, v);
  if (f.Format == 'B') {
    // Without a conversion form a binary value is a signed integer of its
    // bytes, most significant first.
    switch (raw.size()) {
      case 1: return TGIS_FileSDTS_ISO8211::convertFMT(raw, "BI8", v);
      case 2: return TGIS_FileSDTS_ISO8211::convertFMT(raw, "BI16", v);
      case 3: return TGIS_FileSDTS_ISO8211::convertFMT(raw, "BI24", v);
      case 4: return TGIS_FileSDTS_ISO8211::convertFMT(raw, "BI32", v);
      default: return false;
    }
  }
  // 'X' items are filler and give no number.
  if (f.Format == 'X') return false;
  return textNumber(raw, v);
}

bool TGIS_FileSDTS_Occurrence::Real(std::string_view label, double& v) const {
  const int32_t i = Find(label);
  return i >= 0 && RealAt(size_t(i), v);
}

bool TGIS_FileSDTS_Occurrence::Integer(std::string_view label, int32_t& v) const {
  double d;
  if (!Real(label, d)) return false;
  // The negated test also refuses NaN. Values in range are truncated toward zero, so 2.9 gives 2.
  if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max())))
    return false;
  v = int32_t(d);
  return true;
}

TGIS_FileSDTS_ISO8211::TGIS_FileSDTS_ISO8211(std::string path, cc::files::InputFile&& file)
    : path_(std::move(path)), owned_(std::move(file)) {
  // The object owns the file and points file_ at its own member. The other constructor only points
  // at the caller's file, which must outlive this object.
  file_ = &owned_;
  readDDR();
}

TGIS_FileSDTS_ISO8211::TGIS_FileSDTS_ISO8211(std::string path, const cc::files::InputFile& file)
    : path_(std::move(path)), file_(&file) {
  readDDR();
}

TGIS_FileSDTS_ISO8211::TGIS_FileSDTS_ISO8211(std::string path, std::vector<uint8_t> bytes)
    : path_(std::move(path)) {
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // The bytes are moved into a shared buffer and read through the same InputFile interface as a
  // file on disk.
  if (!owned_.OpenMemory(shared, shared->size())) bad();
  file_ = &owned_;
  readDDR();
}

const uint8_t* TGIS_FileSDTS_ISO8211::load(uint64_t at, size_t n) {
  // Written as n > size_ - at so that at + n cannot overflow.
  if (at > size_ || n > size_ - at) bad();
  // A hit when [at, at + n) lies inside the bytes already read. With windowAt_ = 1000 and
  // windowBytes_ = 262144, a read of 24 bytes at 1100 returns the window's data plus 100.
  if (at >= windowAt_ && at - windowAt_ <= windowBytes_ && n <= windowBytes_ - (at - windowAt_))
    return window_.data() + (at - windowAt_);
  // At least 256 KiB is read ahead, or the whole request when it is larger, but never past the end
  // of the file.
  const size_t want = size_t(std::min<uint64_t>(std::max(n, WindowBytes), size_ - at));
  if (window_.size() < want) window_.resize(want);
  windowAt_ = at;
  windowBytes_ = 0;
  while (windowBytes_ < want) {
    const int64_t got = file_->ReadAt(at + windowBytes_, window_.data() + windowBytes_, want - windowBytes_);
    if (got < 0) throw EFOpenError("cannot read " + path_);
    // The file ended early; fewer bytes than n were read, so the check below raises bad format.
    if (got == 0) break;
    windowBytes_ += size_t(got);
  }
  if (windowBytes_ < n) bad();
  return window_.data();
}

void TGIS_FileSDTS_ISO8211::readDDR() {
  if (!file_ || !file_->IsOpen()) bad();
  size_ = file_->Size();
  int64_t ddrLength, fcl = 6, base;
  {
    // A file shorter than a leader loads only what it has, and then fails the check just below.
    const size_t n = size_t(std::min<uint64_t>(size_, LeaderBytes));
    const std::span<const uint8_t> lead(load(0, n), n);
    if (n < LeaderBytes || !number(lead, 0, 5, ddrLength)) bad();
    if (ddrLength < int64_t(LeaderBytes) || uint64_t(ddrLength) > size_) bad();
  }
  // The whole DDR is copied into ddr_, because the directory's Data spans point into it and the
  // window is reused by later reads.
  const uint8_t* d = load(0, size_t(ddrLength));
  ddr_.assign(d, d + ddrLength);
  const std::vector<uint8_t>& b = ddr_;
  if (!number(b, 12, 5, base)) bad();
  if (base <= int64_t(LeaderBytes) || base > ddrLength) bad();
  // A field control length that is no number is taken as 0: field names then start at the first
  // byte of each description.
  if (!number(b, 10, 2, fcl)) fcl = 0;
  if (!digit(b, 20, map_.SizeOfLength) || !digit(b, 21, map_.SizeOfPosition) ||
      !digit(b, 23, map_.SizeOfTag))
    bad();
  ddrLength_ = int32_t(ddrLength);
  baseAddress_ = int32_t(base);
  interchangeLevel_ = char(b[5]);
  leaderId_ = char(b[6]);
  extensionIndicator_ = char(b[7]);
  fieldControlLength_ = int32_t(fcl);
  extendedCharset_.assign(reinterpret_cast<const char*>(&b[17]), 3);

  const size_t entry = size_t(map_.SizeOfTag + map_.SizeOfLength + map_.SizeOfPosition);
  // Directory entries sit between the leader and the field area. Each is tag, length and position
  // wide.
  const size_t count = (size_t(base) - LeaderBytes - 1) / entry;
  if (count < 1) bad();
  if (!parseDirEntries(b, LeaderBytes, size_t(base), map_, count, ddrDirectory_)) bad();

  // One description per field but the file control field.
  dda_.reserve(dda_.size() + ddrDirectory_.size());
  // Entry 0 is the file control field, which describes no data field.
  for (size_t k = 1; k < ddrDirectory_.size(); ++k) {
    const TGIS_FileSDTS_DirEntry& d = ddrDirectory_[k];
    const std::string_view data = body(d.Data);
    TGIS_FileSDTS_DDAEntry e;
    e.Tag = d.Tag;
    e.FieldControls = std::string(data.substr(0, std::min<size_t>(4, data.size())));
    // The name follows the field controls, up to the first unit terminator.
    size_t i = std::min(data.size(), size_t(fieldControlLength_));
    size_t ut = data.find(char(GisISO8211UnitTerminator), i);
    e.Name = std::string(data.substr(i, (ut == std::string_view::npos ? data.size() : ut) - i));
    if (ut != std::string_view::npos) {
      i = ut + 1;
      // A '*' before the labels, which in ISO 8211 marks repeating subfields, is passed over.
      if (i < data.size() && data[i] == '*') ++i;
      ut = data.find(char(GisISO8211UnitTerminator), i);
      const std::string_view labels = data.substr(i, (ut == std::string_view::npos ? data.size() : ut) - i);
      size_t from = 0;
      if (!labels.empty()) e.Fields.reserve(size_t(std::count(labels.begin(), labels.end(), '!')) + 1);
      // The labels split on '!': "A!B!C" gives three subfields.
      while (!labels.empty() && from <= labels.size()) {
        size_t to = labels.find('!', from);
        if (to == std::string_view::npos) to = labels.size();
        TGIS_FileSDTS_DDAField f;
        f.Label = std::string(labels.substr(from, to - from));
        e.Fields.push_back(std::move(f));
        from = to + 1;
      }
      if (!e.Fields.empty()) {
        // Labels without format controls after them cannot be laid out, so the file is refused.
        if (ut == std::string_view::npos) bad();
        if (!parseFormat(data.substr(ut + 1), e.Fields)) bad();
      }
    }
    dda_.push_back(std::move(e));
  }
  // Data records start right after the DDR.
  cursor_ = uint64_t(ddrLength);
}

void TGIS_FileSDTS_ISO8211::bad() const { GisRaiseBadFormat(path_); }

bool TGIS_FileSDTS_ISO8211::parseDirEntries(std::span<const uint8_t> record, size_t dirStart, size_t fieldArea,
                                            const TGIS_FileSDTS_DirEntryMap& map, size_t count,
                                            std::vector<TGIS_FileSDTS_DirEntry>& out) {
  const size_t st = size_t(map.SizeOfTag), sl = size_t(map.SizeOfLength), sp = size_t(map.SizeOfPosition);
  const size_t recordEnd = record.size();
  out.clear();
  out.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const size_t at = dirStart + k * (st + sl + sp);
    // An entry must end before the field area starts; its data position is relative to that area.
    if (at + st + sl + sp > fieldArea) return false;
    TGIS_FileSDTS_DirEntry e;
    e.Tag.assign(reinterpret_cast<const char*>(&record[at]), st);
    int64_t len = 0, pos = 0;
    if (!number(record, at + st, sl, len)) len = 0;
    if (!number(record, at + st + sl, sp, pos)) pos = 0;
    const size_t start = fieldArea + size_t(pos);
    // A field that would run past the record's end refuses the entire directory.
    if (start > recordEnd || size_t(len) > recordEnd - start) return false;
    e.Length = int32_t(len);
    e.Data = record.subspan(start, size_t(len));
    out.push_back(std::move(e));
  }
  return true;
}

bool TGIS_FileSDTS_ISO8211::getDirEntry(int32_t index, TGIS_FileSDTS_DirEntry& entry) const {
  // Out of range gives an empty entry as well as false, so the caller never keeps stale data.
  if (index < 0 || index >= getDDREntries()) {
    entry = {};
    return false;
  }
  entry = ddrDirectory_[size_t(index)];
  return true;
}

bool TGIS_FileSDTS_ISO8211::getDirEntry2(std::string_view tag, TGIS_FileSDTS_DirEntry& entry) const {
  for (const auto& e : ddrDirectory_)
    if (e.Tag == tag) {
      entry = e;
      return true;
    }
  entry = {};
  return false;
}

TGIS_FileSDTS_DDAEntry* TGIS_FileSDTS_ISO8211::FindDDA(std::string_view tag) {
  for (auto& e : dda_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

const TGIS_FileSDTS_DDAEntry* TGIS_FileSDTS_ISO8211::FindDDA(std::string_view tag) const {
  for (const auto& e : dda_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

bool TGIS_FileSDTS_ISO8211::ReadNextRecord(std::vector<TGIS_FileSDTS_DirEntry>& entries) {
  if (cursor_ >= size_) return false;
  const uint64_t left = size_ - cursor_;
  // After a leader identifier of 'R', later records hold field data only, laid out in the same
  // tags and lengths.
  if (!saved_.empty()) {
    // Field data only, laid out by the saved directory.
    size_t total = 0;
    for (const auto& e : saved_) total += size_t(e.Length);
    // All saved lengths being 0 would never move the cursor, so reading stops.
    if (total == 0) return false;
    if (total > left) bad();
    const uint8_t* p = load(cursor_, total);
    entries.clear();
    for (const auto& s : saved_) {
      TGIS_FileSDTS_DirEntry e;
      e.Tag = s.Tag;
      e.Length = s.Length;
      // The views point into the window and are only good until the next load.
      e.Data = std::span<const uint8_t>(p, size_t(s.Length));
      p += s.Length;
      entries.push_back(std::move(e));
    }
    cursor_ += total;
    return true;
  }
  int64_t length, base;
  TGIS_FileSDTS_DirEntryMap map;
  const size_t leadBytes = size_t(std::min<uint64_t>(left, LeaderBytes));
  const std::span<const uint8_t> lead(load(cursor_, leadBytes), leadBytes);
  // Bytes after the last record that are not padding (blanks, NUL, line
  // ends, an end-of-file mark) are a record cut short or damaged: the
  // file is refused rather than read as if it ended there.
  if (leadBytes < LeaderBytes || !number(lead, 0, 5, length)) {
    // What follows is scanned in window-sized steps so that a large tail is never loaded at once.
    for (uint64_t at = cursor_; at < size_;) {
      const size_t n = size_t(std::min<uint64_t>(size_ - at, WindowBytes));
      const uint8_t* p = load(at, n);
      for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0 && p[i] != '\r' && p[i] != '\n' && p[i] != 0x1a) bad();
      at += n;
    }
    return false;
  }
  if (!number(lead, 12, 5, base) || !digit(lead, 20, map.SizeOfLength) ||
      !digit(lead, 21, map.SizeOfPosition) || !digit(lead, 23, map.SizeOfTag))
    return false;
  // A record too short for its own leader ends reading (a length of 0
  // would otherwise read the same record for ever).
  if (length < int64_t(LeaderBytes)) return false;
  if (uint64_t(length) > left) bad();
  // The base address must lie inside the record; the field area starts there.
  if (base < int64_t(LeaderBytes) || base > length) bad();
  const size_t entry = size_t(map.SizeOfTag + map.SizeOfLength + map.SizeOfPosition);
  const size_t count = (size_t(base) - LeaderBytes) / entry;
  const std::span<const uint8_t> record(load(cursor_, size_t(length)), size_t(length));
  if (!parseDirEntries(record, LeaderBytes, size_t(base), map, count, entries)) bad();
  leaderId_ = char(record[6]);
  // Only the tags and lengths are kept; each later record gets new data views.
  if (leaderId_ == 'R' || leaderId_ == 'r') {
    saved_.clear();
    for (const auto& e : entries) saved_.push_back({e.Tag, e.Length, {}});
  }
  cursor_ += uint64_t(length);
  return true;
}

bool TGIS_FileSDTS_ISO8211::parseFormat(std::string_view controls,
                                        std::vector<TGIS_FileSDTS_DDAField>& fields) {
  // Everything before the first '(' is passed over.
  const size_t open = controls.find('(');
  if (open == std::string_view::npos) return false;
  size_t i = open + 1;
  std::vector<std::pair<char, int32_t>> out;
  out.reserve(fields.size());
  if (!parseGroup(controls, i, 0, fields.size(), out)) return false;
  for (size_t k = 0; k < fields.size(); ++k) {
    // Labels without a format item are delimited text.
    fields[k].Format = k < out.size() ? out[k].first : 'A';
    fields[k].Width = k < out.size() ? out[k].second : 0;
  }
  return true;
}

namespace {

// The next w bytes, taken exactly (zero bytes included); false when the
// field ends first.
bool getNextFixedData(std::string_view data, size_t& pos, size_t w, std::string_view& out) {
  // Fixed-width data is taken exactly as it is, with no trimming, so binary bytes such as 0x1f or
  // 0 stay in the value.
  if (w > data.size() - pos) return false;
  out = data.substr(pos, w);
  pos += w;
  return true;
}

// The bytes up to the next unit terminator (or the field's end), the
// terminator passed over.
void getNextDelimitedData(std::string_view data, size_t& pos, std::string_view& out) {
  size_t ut = data.find(char(GisISO8211UnitTerminator), pos);
  if (ut == std::string_view::npos) ut = data.size();
  out = data.substr(pos, ut - pos);
  // Clamped, so that a value without a terminator at the field's end leaves pos at the end.
  pos = std::min(data.size(), ut + 1);
}

// One occurrence from pos; false when a fixed-width subfield runs past the
// end of the field.
bool parseAt(const TGIS_FileSDTS_DDAEntry& dda, std::string_view data, size_t& pos,
             TGIS_FileSDTS_Occurrence& occ) {
  occ.Fields = &dda.Fields;
  // Cleared first: a reused occurrence keeps no values from an earlier parse.
  occ.Raw.clear();
  // One view a subfield: room for them all at once, not grown as they come.
  occ.Raw.reserve(dda.Fields.size());
  for (const TGIS_FileSDTS_DDAField& f : dda.Fields) {
    std::string_view v;
    const size_t w = byteWidth(f);
    if (w > 0) {
      // A fixed subfield that does not fit ends the occurrence.
      if (!getNextFixedData(data, pos, w, v)) return false;
    } else {
      getNextDelimitedData(data, pos, v);
    }
    occ.Raw.push_back(v);
  }
  return true;
}

}  // namespace

std::vector<TGIS_FileSDTS_Occurrence> TGIS_FileSDTS_ISO8211::parseMultiple(
    const TGIS_FileSDTS_DDAEntry& dda, std::span<const uint8_t> data) {
  std::vector<TGIS_FileSDTS_Occurrence> out;
  // Without labels no occurrence could move pos, so there is nothing to repeat.
  if (dda.Fields.empty()) return out;
  const std::string_view d = body(data);
  size_t pos = 0;
  while (pos < d.size()) {
    const size_t before = pos;
    TGIS_FileSDTS_Occurrence occ;
    // A step that consumed no bytes ends the loop, so it cannot go on for ever.
    if (!parseAt(dda, d, pos, occ) || pos == before) break;
    out.push_back(std::move(occ));
  }
  return out;
}

TGIS_FileSDTS_Occurrence TGIS_FileSDTS_ISO8211::parseSingle(const TGIS_FileSDTS_DDAEntry& dda,
                                                            std::span<const uint8_t> data) {
  TGIS_FileSDTS_Occurrence occ;
  occ.Fields = &dda.Fields;
  const std::string_view d = body(data);
  size_t pos = 0;
  // An occurrence that does not fit is cleared, so all its labels read as missing rather than half
  // filled.
  if (!dda.Fields.empty() && !d.empty() && !parseAt(dda, d, pos, occ)) occ.Raw.clear();
  return occ;
}

int32_t TGIS_FileSDTS_ISO8211::numMultiple(const TGIS_FileSDTS_DDAEntry& dda, std::span<const uint8_t> data) {
  // The count comes from a full parse, so it matches what parseMultiple would return for the same
  // bytes.
  return int32_t(parseMultiple(dda, data).size());
}
