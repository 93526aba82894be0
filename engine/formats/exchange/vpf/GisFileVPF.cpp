/*
 * Reads VPF tables row by row without loading them. Construction runs init, which reads the header
 * through need, takes the byte order, description, narrative and column definitions (parseColDef),
 * then finds the rows: from the index bytes, by one fixed row size, or by walking every row once
 * with readRow. ReadRowAt turns a position into an offset with rowOffset and decodes it with
 * readRow. ReadRow first builds the id map once (indexIds). The window buffer and the id map are
 * mutable state used by const reads, so a pointer from need stays valid only until the next need.
 */
#include "engine/formats/exchange/vpf/GisFileVPF.h"

#include <charconv>
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"

namespace {

// Four bytes in the file's order: bytes 01 00 00 00 give 1 little-endian and 16777216 big-endian.
uint32_t u32(const uint8_t* p, bool be) {
  return be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t u16(const uint8_t* p, bool be) { return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
float f32(const uint8_t* p, bool be) {
  const uint32_t u = u32(p, be);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// The first four bytes are the high word when big-endian and the last four when little-endian;
// each half uses the same order, so the 64-bit pattern matches the file's.
double f64(const uint8_t* p, bool be) {
  const uint64_t hi = u32(be ? p : p + 4, be), lo = u32(be ? p + 4 : p, be);
  const uint64_t u = hi << 32 | lo;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// Drops the trailing spaces and NULs that pad fixed-width text.
std::string_view trimRight(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  return t;
}

// Bytes of one element of a column type; 0 for types without elements.
size_t elementBytes(char type) {
  // C is two floats, B two doubles, Z three floats and Y three doubles; K and X give 0 because
  // readRow handles them apart, and init and readRow count a date as 20 characters, not the 1
  // given here.
  switch (type) {
    case 'T': case 'D': return 1;
    case 'S': return 2;
    case 'F': case 'I': return 4;
    case 'R': return 8;
    case 'C': return 8;
    case 'B': return 16;
    case 'Z': return 12;
    case 'Y': return 24;
    default: return 0;
  }
}

}  // namespace

// The key byte's top three bit pairs give the widths of id, tile id and external id: 0 absent
// (-1), 1 one byte, 2 two bytes, 3 four bytes. Key 0x90 (10 01 00 00) takes a 2-byte id and a
// 1-byte tile id, 4 bytes in all.
size_t T_Table::readTriplet(const uint8_t* p, size_t left, bool be, T_VPFTriplet& t) {
  if (left < 1) return 0;
  const uint8_t key = p[0];
  size_t at = 1;
  int32_t* parts[3] = {&t.Id, &t.TileId, &t.ExtId};
  for (int k = 0; k < 3; ++k) {
    const int code = (key >> (6 - 2 * k)) & 3;
    *parts[k] = -1;
    if (code == 0) continue;
    const size_t n = code == 1 ? 1 : code == 2 ? 2 : 4;
    // at never exceeds left here, so the subtraction cannot wrap; running out returns 0, which
    // readRow treats as damage.
    if (left - at < n) return 0;
    *parts[k] = n == 1 ? int32_t(p[at]) : n == 2 ? int32_t(u16(p + at, be)) : int32_t(u32(p + at, be));
    at += n;
  }
  return at;
}

T_Table::T_Table(std::string path, std::vector<uint8_t> bytes, std::vector<uint8_t> index) : path_(std::move(path)) {
  const cc::files::ReadOutcome r =
      file_.OpenMemory(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), UINT64_MAX);
  if (!r) bad();
  init(std::move(index));
}

T_Table::T_Table(std::string path, cc::files::InputFile file, std::vector<uint8_t> index)
    : path_(std::move(path)), file_(std::move(file)) {
  init(std::move(index));
}

const uint8_t* T_Table::need(uint64_t at, uint64_t n) const {
  // Compares n with size_ - at rather than at + n, so a huge n cannot overflow past the check.
  if (at > size_ || n > size_ - at) bad();
  if (at >= windowAt_ && at + n <= windowAt_ + window_.size()) return window_.data() + (at - windowAt_);
  // The window moves to the range asked for, with what follows it.
  constexpr uint64_t kWindow = 64 * 1024;
  // At least n and at least 64 KiB, clipped at the end of the file: asking for 6 bytes at 0 of a 1
  // MB file reads 64 KiB.
  const uint64_t len = std::min<uint64_t>(std::max<uint64_t>(n, kWindow), size_ - at);
  window_.resize(size_t(len));
  uint64_t got = 0;
  while (got < len) {
    const int64_t k = file_.ReadAt(at + got, window_.data() + got, size_t(len - got));
    // The window is emptied before raising so no later call can be served from half-read bytes.
    if (k <= 0) {
      window_.clear();
      bad();
    }
    got += uint64_t(k);
  }
  windowAt_ = at;
  return window_.data();
}

void T_Table::init(std::vector<uint8_t> index) {
  size_ = file_.Size();
  if (size_ < 6) bad();
  const uint8_t* b = need(0, 6);
  size_t pos = 4;
  // A ';' right after the length means no order letter and little-endian; otherwise byte 4 is the
  // letter ('l' becomes 'L'; 'm', 'B', 'b' become 'M') and byte 5 is skipped.
  if (b[4] == ';') {
    byteOrder_ = 'L';
    pos = 5;
  } else {
    byteOrder_ = char(b[4]);
    if (byteOrder_ == 'l') byteOrder_ = 'L';
    if (byteOrder_ == 'm' || byteOrder_ == 'B' || byteOrder_ == 'b') byteOrder_ = 'M';
    if (byteOrder_ != 'L' && byteOrder_ != 'M') bad();
    pos = 6;
  }
  const bool be = byteOrder_ == 'M';
  const uint32_t hl = u32(b, be);
  // The header must fit in the file and reach past the order bytes: hl 1 with pos 6 gives 5 < 6
  // and is refused.
  if (hl > size_ - 4 || 4 + size_t(hl) < pos) bad();
  headerLength_ = int32_t(hl);
  dataStart_ = 4 + uint64_t(hl);
  const uint8_t* h = need(pos, dataStart_ - pos);
  const std::string header(reinterpret_cast<const char*>(h), size_t(dataStart_ - pos));
  size_t at = 0;
  // Returns the text up to the next c and moves past it; a missing terminator is damage.
  auto upTo = [&](char c) {
    const size_t e = header.find(c, at);
    if (e == std::string::npos) bad();
    std::string_view v = std::string_view(header).substr(at, e - at);
    at = e + 1;
    return v;
  };
  description_ = std::string(upTo(';'));
  narrative_ = std::string(upTo(';'));
  parseColDef(upTo(';'));
  if (columns_.empty()) bad();

  // Rows: through the index when there is one, by fixed size when every
  // column has one, else one after the other.
  if (index.size() >= 8) {
    // The index starts with the row count, then 8 header bytes, then an offset and a length for
    // each row; every row must lie between the data start and the end of the file.
    const uint32_t n = u32(index.data(), be);
    if (uint64_t(n) * 8 > index.size() - 8) bad();
    offsets_.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t off = u32(&index[8 + 8 * size_t(i)], be), len = u32(&index[12 + 8 * size_t(i)], be);
      if (off < dataStart_ || off > size_ || len > size_ - off) bad();
      offsets_.push_back(off);
    }
  }
  if (offsets_.empty()) {
    // Columns id=I,1 and name=T,10 make rows of 14 bytes, so 1400 data bytes hold 100 rows.
    uint64_t fixed = 0;
    bool variable = false;
    for (const auto& c : columns_) {
      if (c.Count < 0) variable = true;
      else if (c.Type == 'K') variable = true;
      else fixed += (c.Type == 'D' ? 20 : elementBytes(c.Type)) * uint64_t(c.Count);  // dates: 20 characters
    }
    if (!variable && fixed > 0) {
      fixed_ = fixed;
      fixedRows_ = int32_t(std::min<uint64_t>((size_ - dataStart_) / fixed, uint64_t(INT32_MAX)));
    } else {
      std::vector<T_VPFValue> scratch;
      // readRow both decodes and measures each row; offsets past 32 bits are refused because
      // offsets_ holds 32-bit values.
      for (uint64_t p = dataStart_; p < size_;) {
        if (p > UINT32_MAX) bad();  // row offsets of the format are 32-bit
        offsets_.push_back(uint32_t(p));
        const size_t used = readRow(p, scratch);
        if (used == 0) bad();  // rows of no bytes would never end
        p += used;
      }
    }
  }
}

// Pass 0 checks whether every non-null id equals its position plus 1 and, if so, keeps no map.
// Otherwise pass 1 maps ids: ids 1, 2, 5 give {1:0, 2:1, 5:2}. For a duplicate id, emplace keeps
// the first row. With no id column, ids stay positions.
void T_Table::indexIds() const {
  // Rows are found by their id: where a row's id is not its position, the
  // id decides.
  idsIndexed_ = true;
  const int32_t idCol = FindColumn("id");
  if (idCol < 0) return;
  // The map is made only for a table whose ids are not their places (the
  // usual table needs none, whatever its size).
  std::vector<T_VPFValue> v;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < size_t(RowCount()); ++i) {
      readRow(rowOffset(i), v);
      if (v[size_t(idCol)].Null) continue;
      const int32_t id = v[size_t(idCol)].Int();
      if (pass == 1) byId_.emplace(id, i);
      else if (id != int32_t(i) + 1) idIsPosition_ = false;
    }
    if (idIsPosition_) return;
  }
}

void T_Table::bad() const { GisRaiseBadFormat(path_); }

// Definitions are separated by ':' and blank ones are skipped; "coordinates=C,*" gives Count -1,
// "id=I,1,P" gives Count 1, a missing count gives 1 and 0 becomes 1.
void T_Table::parseColDef(std::string_view defs) {
  size_t from = 0;
  while (from < defs.size()) {
    size_t to = defs.find(':', from);
    if (to == std::string_view::npos) to = defs.size();
    const std::string_view def = defs.substr(from, to - from);
    from = to + 1;
    if (GisTrimBlanks(def).empty()) continue;
    const size_t eq = def.find('=');
    if (eq == std::string_view::npos || eq + 1 >= def.size()) bad();
    T_VPFColumn c;
    c.Name = GisTrimBlanks(def.substr(0, eq));
    c.Type = def[eq + 1];
    if (std::string_view("TFRSICBZYDKX").find(c.Type) == std::string_view::npos) bad();
    const size_t comma = def.find(',', eq);
    // The count is the text between the first comma after '=' and the next comma.
    std::string count = comma == std::string_view::npos ? "1" : std::string(def.substr(comma + 1));
    count = GisTrimBlanks(count.substr(0, count.find(',')));
    if (count == "*") {
      c.Count = -1;
    } else {
      int32_t n = 0;
      const auto r = std::from_chars(count.data(), count.data() + count.size(), n);
      if (r.ec != std::errc() || n < 0) bad();
      c.Count = std::max(n, 1);
    }
    columns_.push_back(std::move(c));
  }
}


// Case-insensitive and linear; the first matching column wins.
int32_t T_Table::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (GisUpperCase(columns_[i].Name) == GisUpperCase(name)) return int32_t(i);
  return -1;
}

// Decodes the columns in order from at and returns the bytes the row took. X columns take no
// bytes; numeric columns keep only their first element and stay null when the count is 0.
size_t T_Table::readRow(size_t at, std::vector<T_VPFValue>& values) const {
  const bool be = byteOrder_ == 'M';
  const size_t start = at;
  values.assign(columns_.size(), T_VPFValue());
  for (size_t c = 0; c < columns_.size(); ++c) {
    const T_VPFColumn& col = columns_[c];
    T_VPFValue& v = values[c];
    uint64_t n = uint64_t(col.Count);
    if (col.Type == 'X') continue;
    if (col.Type == 'K') {
      // A triplet takes at most 13 bytes: the key and three 4-byte parts.
      const uint64_t left = at < size_ ? std::min<uint64_t>(size_ - at, 13) : 0;
      const size_t used = T_Table::readTriplet(left ? need(at, left) : nullptr, size_t(left), be, v.Triplet);
      if (used == 0) bad();
      at += used;
      v.Null = false;
      v.Number = v.Triplet.Id;
      continue;
    }
    if (col.Count < 0) {
      n = u32(need(at, 4), be);
      at += 4;
    }
    // Dates are always read as 20 characters per counted element.
    if (col.Type == 'D') n = 20 * uint64_t(std::max(col.Count, 1));
    const uint64_t bytes = n * elementBytes(col.Type);
    const uint8_t* p = need(at, bytes);
    switch (col.Type) {
      case 'T': case 'D':
        v.Text = std::string(trimRight({reinterpret_cast<const char*>(p), size_t(bytes)}));
        v.IsText = true;
        v.Null = false;
        break;
      case 'S':
        if (n) v.Number = u16(p, be), v.Null = false;
        break;
      case 'I':
        if (n) v.Number = int32_t(u32(p, be)), v.Null = false;
        break;
      case 'F':
        if (n) v.Number = f32(p, be), v.Null = false;
        break;
      case 'R':
        if (n) v.Number = f64(p, be), v.Null = false;
        break;
      default: {
        const bool dbl = col.Type == 'B' || col.Type == 'Y';
        const bool three = col.Type == 'Z' || col.Type == 'Y';
        const size_t step = dbl ? 8 : 4;
        // Each element holds 2 or 3 coordinates, spaced 4 bytes (floats) or 8 bytes (doubles)
        // apart.
        for (uint64_t k = 0; k < n; ++k) {
          const uint8_t* q = p + k * elementBytes(col.Type);
          TGIS_Point3D pt;
          pt.X = dbl ? f64(q, be) : f32(q, be);
          pt.Y = dbl ? f64(q + step, be) : f32(q + step, be);
          if (three) pt.Z = dbl ? f64(q + 2 * step, be) : f32(q + 2 * step, be);
          v.Points.push_back(pt);
        }
        // A coordinate value is null only when it has no points.
        v.Null = v.Points.empty();
      }
    }
    at += size_t(bytes);
  }
  return at - start;
}

bool T_Table::ReadRowAt(int32_t i, std::vector<T_VPFValue>& values) const {
  if (i < 0 || i >= RowCount()) return false;
  readRow(rowOffset(size_t(i)), values);
  return true;
}

// With ids equal to positions, id 1 reads position 0; otherwise the map decides and an unknown id
// returns false.
bool T_Table::ReadRow(int32_t id, std::vector<T_VPFValue>& values) const {
  if (!idsIndexed_) indexIds();
  if (!idIsPosition_) {
    const auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    return ReadRowAt(int32_t(it->second), values);
  }
  return ReadRowAt(id - 1, values);
}
