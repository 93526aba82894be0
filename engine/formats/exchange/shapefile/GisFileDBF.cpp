#include "engine/formats/exchange/shapefile/GisFileDBF.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"

namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
// A column's length is one byte; 255 is left out, as other writers do.
constexpr int32_t kMaxStringWidth = 254;
constexpr int32_t kMaxNumberWidth = 254;
// Records moved at a time when a column is widened.
constexpr int64_t kWidenChunkBytes = 1 << 20;
constexpr int32_t kFloatWidth = 20;
constexpr int32_t kFloatDecimals = 5;
constexpr int32_t kMaxDuplicateSuffix = 255;

uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void wr16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t((v >> 8) & 0xFF);
}
int32_t rd32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

char typeLetter(TGIS_FieldType type) {
  switch (type) {
    case gisFieldTypeString: return 'C';
    case gisFieldTypeNumber: return 'N';
    case gisFieldTypeFloat: return 'F';
    case gisFieldTypeBoolean: return 'L';
    case gisFieldTypeDate: return 'D';
  }
  return 0;
}

bool letterType(uint8_t letter, TGIS_FieldType& type) {
  switch (letter) {
    case 'C': type = gisFieldTypeString; return true;
    case 'N': type = gisFieldTypeNumber; return true;
    case 'F': type = gisFieldTypeFloat; return true;
    case 'L': type = gisFieldTypeBoolean; return true;
    case 'D': type = gisFieldTypeDate; return true;
    default: return false;
  }
}

bool parseInt(std::string_view s, int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Cuts UTF-8 text to at most n bytes without splitting a character.
std::string cutText(const std::string& s, size_t n, bool utf8) {
  if (s.size() <= n) return s;
  size_t end = n;
  if (utf8)
    while (end > 0 && (uint8_t(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Code pages that hold ASCII as themselves: an ASCII text needs no
// conversion between two of them (most texts of most tables).
bool keepsAscii(int32_t cp) {
  return cp == 65001 || (cp >= 1250 && cp <= 1258) || cp == 437 || (cp >= 850 && cp <= 869) ||
         cp == 874 || cp == 932 || cp == 936 || cp == 949 || cp == 950 ||
         (cp >= 28591 && cp <= 28605);
}

bool isAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- code pages

namespace {

// Language driver marks and the code pages other programs read them as.
// The first mark of a code page is the one written for it.
struct LanguageDriver {
  uint8_t mark;
  int32_t codePage;
};
constexpr LanguageDriver kLanguageDrivers[] = {
    {0x03, 1252},  {0x57, 28591}, {0x01, 437},   {0x02, 850},   {0x08, 865},   {0x0A, 850},
    {0x0B, 437},   {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},   {0x11, 437},
    {0x12, 850},   {0x13, 932},   {0x14, 850},   {0x15, 437},   {0x16, 850},   {0x17, 865},
    {0x18, 437},   {0x19, 437},   {0x1A, 850},   {0x1B, 437},   {0x1C, 863},   {0x1D, 850},
    {0x1F, 852},   {0x22, 852},   {0x23, 852},   {0x24, 860},   {0x25, 850},   {0x26, 866},
    {0x37, 850},   {0x40, 852},   {0x4D, 936},   {0x4E, 949},   {0x4F, 950},   {0x50, 874},
    {0x58, 1252},  {0x59, 1252},  {0x64, 852},   {0x65, 866},   {0x66, 865},   {0x67, 861},
    {0x6A, 737},   {0x6B, 857},   {0x6C, 863},   {0x78, 950},   {0x79, 949},   {0x7A, 936},
    {0x7B, 932},   {0x7C, 874},   {0x86, 737},   {0x87, 852},   {0x88, 857},
    {0xC8, 1250},  {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},  {0xCC, 1257},
};

// Code pages known by a name rather than a number.
struct NamedCodePage {
  const char* name;
  int32_t codePage;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {"UTF-8", 65001}, {"UTF8", 65001},   {"LATIN1", 28591},  {"LATIN2", 28592},
    {"LATIN9", 28605}, {"BIG5", 950},    {"GBK", 936},       {"GB2312", 936},
    {"GB18030", 54936}, {"SHIFT_JIS", 932}, {"SJIS", 932},   {"EUC-KR", 949},
    {"KOI8-R", 20866}, {"KOI8-U", 21866}, {"ASCII", 20127},  {"US-ASCII", 20127},
};

// A whole decimal number of one to five digits; 0 otherwise.
int32_t smallNumber(std::string_view s) {
  int32_t v = 0;
  if (s.empty() || s.size() > 5) return 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// The code page of an ISO 8859 part number (1 to 16; 12 does not exist).
int32_t iso8859(std::string_view part) {
  const int32_t n = smallNumber(part);
  return n >= 1 && n <= 16 && n != 12 ? 28590 + n : 0;
}

}  // namespace

int32_t GisDbfCodePageOfLanguageDriver(uint8_t mark) {
  for (const LanguageDriver& d : kLanguageDrivers)
    if (d.mark == mark) return d.codePage;
  return 0;
}

uint8_t GisDbfLanguageDriverOfCodePage(int32_t codePage) {
  for (const LanguageDriver& d : kLanguageDrivers)
    if (d.codePage == codePage) return d.mark;
  return 0;
}

int32_t GisDbfCodePageNamed(std::string_view cpg) {
  const size_t eol = cpg.find_first_of("\r\n");
  const std::string text = GisUpperCase(GisTrimBlanks(cpg.substr(0, eol)));
  if (text.empty()) return 0;
  for (const NamedCodePage& n : kNamedCodePages)
    if (text == n.name) return n.codePage;
  const std::string_view t = text;
  // ISO 8859 in its spellings: ISO-8859-1, ISO8859-1, ISO_8859-1, ISO88591,
  // 8859-1, 88591.
  for (std::string_view prefix : {"ISO-8859-", "ISO_8859-", "ISO8859-", "ISO8859", "8859-", "8859"})
    if (t.substr(0, prefix.size()) == prefix) return iso8859(t.substr(prefix.size()));
  // Windows and DOS code pages by number: 1252, CP1252, WINDOWS-1252,
  // ANSI 1252, IBM437.
  for (std::string_view prefix : {"CP", "WINDOWS-", "ANSI ", "IBM", ""})
    if (t.substr(0, prefix.size()) == prefix)
      if (const int32_t cp = smallNumber(t.substr(prefix.size())); cp > 3 && GisCodePageIsKnown(cp))
        return cp;
  return 0;
}

// ---------------------------------------------------------------- dates

bool GisDbfEncodeDate(int32_t y, int32_t m, int32_t d, double& days) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  // Days from the civil date (proleptic Gregorian), shifted to 1899-12-30.
  const int64_t yy = m <= 2 ? y - 1 : y;
  const int64_t era = yy / 400;
  const int64_t yoe = yy - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + doe - 719468;
  days = double(unixDays + 25569);
  return true;
}

void GisDbfDecodeDate(double value, int32_t& y, int32_t& m, int32_t& d) {
  const int64_t z = int64_t(std::floor(value)) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int32_t(doy - (153 * mp + 2) / 5 + 1);
  m = int32_t(mp < 10 ? mp + 3 : mp - 9);
  y = int32_t(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

// ---------------------------------------------------------------- field list

bool TGIS_DbfFieldList::AddFieldInternal(const TGIS_DbfFieldInfo& field) {
  if (!field.Deleted && FindFieldInternal(field.Name) >= 0) return false;
  fields_.push_back(field);
  return true;
}

int32_t TGIS_DbfFieldList::FindFieldInternal(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!fields_[i].Deleted && GisSameText(fields_[i].Name, name)) return int32_t(i);
  return -1;
}

// ---------------------------------------------------------------- table

TGIS_FileDBF::TGIS_FileDBF(const std::string& path, TGIS_DbfFieldHost* layer, bool writable,
                           TGIS_ReadWriteEvent readEvent, TGIS_ReadWriteEvent writeEvent)
    : TGIS_BufferedFileStream(path, writable, readEvent, writeEvent),
      layer_(layer),
      writable_(writable) {
  if (!writable_) {
    ReadHeader();
    ReadStructure();
  }
  cache_.assign(layer_ ? size_t(layer_->FieldCount()) : 0, TGIS_Variant());
  cachedRecord_ = -1;
}

TGIS_FileDBF::TGIS_FileDBF(const std::string& path, cc::files::InputFile file,
                           TGIS_DbfFieldHost* layer, TGIS_ReadWriteEvent readEvent)
    : TGIS_BufferedFileStream(path, std::move(file), std::move(readEvent)),
      layer_(layer),
      writable_(false) {
  ReadHeader();
  ReadStructure();
  cache_.assign(layer_ ? size_t(layer_->FieldCount()) : 0, TGIS_Variant());
  cachedRecord_ = -1;
}

TGIS_FileDBF::~TGIS_FileDBF() {
  if (!writable_) return;
  try {
    Seek(0, soEnd);
    WriteBuffer(&kEndOfFile, 1);
  } catch (...) {
    // A destructor never raises; the writer's last write already failed.
  }
}

void TGIS_FileDBF::badFormat() const {
  throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, getPath(), 0);
}

int32_t TGIS_FileDBF::getRecordCount() const { return rd32(header_ + 4); }
int32_t TGIS_FileDBF::getHeaderLength() const { return rd16(header_ + 8); }
int32_t TGIS_FileDBF::getRecordLength() const { return rd16(header_ + 10); }
void TGIS_FileDBF::setRecordCount(int32_t n) { wr32(header_ + 4, n); }

void TGIS_FileDBF::ReadHeader() {
  if (layer_) layer_->ClearFields();
  Seek(0, soBeginning);
  if (Read(header_, HeaderSize) != HeaderSize) badFormat();
}

void TGIS_FileDBF::ReadStructure() {
  offsets_.assign(1, 0);
  const int32_t headerLength = getHeaderLength();
  const int32_t recordLength = getRecordLength();
  if (headerLength < HeaderSize + 1 || recordLength < 1 || headerLength > getSize()) badFormat();
  if (getRecordCount() < 0) badFormat();
  // The header promises its records: a table shorter than them was cut
  // (their values would read as nulls). The end mark after them may be
  // missing.
  if (int64_t(headerLength) + int64_t(getRecordCount()) * recordLength > getSize()) badFormat();

  int64_t stored = 1;  // the deletion flag
  uint8_t desc[32];
  for (int32_t k = 1;; ++k) {
    Seek(HeaderSize + int64_t(k - 1) * 32, soBeginning);
    const int64_t got = Read(desc, 32);
    // The terminator may be the last byte of the file's header.
    if (got < 1) badFormat();
    if (got < 32) std::memset(desc + got, 0, size_t(32 - got));
    size_t len = 0;
    while (len < 11 && desc[len] != 0) ++len;
    const std::string name(GisTrimBlanks(std::string_view(reinterpret_cast<const char*>(desc), len)));
    if (name.empty()) break;
    if (got < 32) badFormat();

    TGIS_DbfFieldInfo f;
    if (!letterType(desc[11], f.FieldType)) throw EGIS_Exception(GIS_RS_ERR_WRONGFIELD, "", 0);
    f.Name = f.NewName = f.ExportName = name;
    f.Width = f.NewWidth = desc[16];
    f.Decimal = f.NewDecimal = desc[17];
    f.Saved = true;
    stored += f.Width;
    if (stored > recordLength) badFormat();

    if (layer_ && !layer_->AddFieldInternal(f)) {
      bool added = false;
      for (int32_t n = 1; n <= kMaxDuplicateSuffix && !added; ++n) {
        TGIS_DbfFieldInfo g = f;
        g.Name = g.NewName = g.ExportName = name.substr(0, 9) + fmt::format("{:02X}", n);
        added = layer_->AddFieldInternal(g);
      }
      // Still a duplicate: the field stays (later fields keep their
      // offsets), hidden as deleted.
      if (!added) {
        TGIS_DbfFieldInfo g = f;
        g.Deleted = true;
        layer_->AddFieldInternal(g);
      }
    }
    if (headerLength - HeaderSize < 32 * k + 33) break;
  }
  if (layer_) {
    const int32_t dummy = layer_->FindFieldInternal("_DUMMY");
    if (dummy >= 0) layer_->FieldInfo(dummy).Deleted = true;
  }
}

void TGIS_FileDBF::WriteHeader() {
  header_[0] = 3;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  header_[1] = uint8_t(tm.tm_year);
  header_[2] = uint8_t(tm.tm_mon + 1);
  header_[3] = uint8_t(tm.tm_mday);
  Seek(0, soBeginning);
  WriteBuffer(header_, HeaderSize);
}

void TGIS_FileDBF::WriteStructure() {
  int64_t recordLength = 1;
  Seek(HeaderSize, soBeginning);
  auto writeDescriptor = [&](const std::string& name, char letter, int32_t width, int32_t dec) {
    uint8_t d[32] = {};
    std::memcpy(d, name.data(), std::min<size_t>(name.size(), 11));
    d[11] = uint8_t(letter);
    d[16] = uint8_t(width);
    d[17] = uint8_t(dec);
    WriteBuffer(d, 32);
    recordLength += width;
  };
  const int32_t n = layer_ ? layer_->FieldCount() : 0;
  for (int32_t i = 0; i < n; ++i)
    if (layer_->FieldInfo(i).ExportName == "_DUMMY") layer_->FieldInfo(i).Deleted = true;
  for (int32_t i = 0; i < n; ++i) {
    TGIS_DbfFieldInfo& f = layer_->FieldInfo(i);
    if (f.Deleted) continue;
    int32_t width = f.NewWidth, dec = 0;
    switch (f.FieldType) {
      case gisFieldTypeString: width = std::clamp(width, 1, kMaxStringWidth); break;
      case gisFieldTypeNumber:
        width = std::clamp(width, 1, kMaxNumberWidth);
        dec = std::max(0, std::min(f.NewDecimal, width - 2));
        break;
      case gisFieldTypeFloat: width = kFloatWidth; dec = kFloatDecimals; break;
      case gisFieldTypeBoolean: width = 1; break;
      case gisFieldTypeDate: width = 8; break;
      default: throw EGIS_Exception(GIS_RS_ERR_WRONGFIELD, "", 0);
    }
    f.NewWidth = width;
    f.NewDecimal = dec;
    writeDescriptor((f.KeepName ? f.ExportName : GisUpperCase(f.ExportName)).substr(0, 11), typeLetter(f.FieldType), width, dec);
  }
  if (recordLength == 1) writeDescriptor("_DUMMY", 'C', 1, 0);
  WriteBuffer(&kTerminator, 1);
  const int64_t headerLength = getPosition();
  // Both lengths are 16-bit words of the header.
  if (headerLength > 0xFFFF || recordLength > 0xFFFF)
    throw EGIS_Exception(GIS_RS_ERR_WRONGFIELD, getPath(), 0);
  wr16(header_ + 8, int32_t(headerLength));
  wr16(header_ + 10, int32_t(recordLength));
  setRecordCount(0);
}

void TGIS_FileDBF::CheckFieldsFitRecord() const {
  if (!layer_) return;
  int64_t end = 1;  // the deletion flag
  for (int32_t i = 0; i < layer_->FieldCount(); ++i) {
    const TGIS_DbfFieldInfo& f = layer_->FieldInfo(i);
    end += f.BinaryWidth != 0 ? f.BinaryWidth : f.Width;
  }
  if (end > getRecordLength()) badFormat();
}

bool TGIS_FileDBF::IsDeleted(int32_t record) {
  if (record < 1 || record > getRecordCount()) return false;
  char flag = ' ';
  Seek(int64_t(record - 1) * getRecordLength() + getHeaderLength(), soBeginning);
  return Read(&flag, 1) == 1 && flag == '*';
}

TGIS_Variant TGIS_FileDBF::GetField(int32_t record, const std::string& name, int32_t index) {
  if (record < 1 || record > getRecordCount()) return TGIS_Variant();
  // Fields defined after the table was opened (a MapInfo table's) have
  // their places in the cache too.
  if (layer_ && cache_.size() < size_t(layer_->FieldCount())) cache_.resize(size_t(layer_->FieldCount()));
  if (record != cachedRecord_) {
    std::fill(cache_.begin(), cache_.end(), TGIS_Variant());
    cachedRecord_ = record;
  }
  {
    const int32_t idx = name.empty() ? index : (layer_ ? layer_->FindFieldInternal(name) : -1);
    if (idx < 0 || idx >= int32_t(cache_.size()) || !layer_ || idx >= layer_->FieldCount())
      return TGIS_Variant();
    TGIS_Variant& slot = cache_[size_t(idx)];
    if (!slot.IsEmpty()) return slot;
    const TGIS_DbfFieldInfo& f = layer_->FieldInfo(idx);
    if (!f.Saved) return slot;

    while (int32_t(offsets_.size()) <= idx) {
      const TGIS_DbfFieldInfo& g = layer_->FieldInfo(int32_t(offsets_.size()) - 1);
      offsets_.push_back(offsets_.back() + (g.BinaryWidth != 0 ? g.BinaryWidth : g.Width));
    }
    const int64_t pos = int64_t(record - 1) * getRecordLength() + getHeaderLength() +
                        offsets_[size_t(idx)] + 1;
    // A binary value of a MapInfo table takes its binary width, not the
    // width of its text form (a date: 4 bytes, not 8).
    const int32_t stored = f.BinaryWidth != 0 ? f.BinaryWidth : f.Width;
    // Never a value from the next record's bytes.
    if (offsets_[size_t(idx)] + 1 + int64_t(stored) > getRecordLength()) badFormat();
    readBuffer_.resize(size_t(stored));
    Seek(pos, soBeginning);
    // A record the file does not hold whole: the table is cut short.
    if (stored > 0 && Read(readBuffer_.data(), stored) != stored) badFormat();
    const std::string_view raw(readBuffer_);

    TGIS_Variant v = TGIS_Variant::Null();
    switch (f.FieldType) {
      case gisFieldTypeString: {
        std::string s(raw);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        const int32_t from = layer_->getCodePage(), to = layer_->getOutCodePage();
        if (from != to && !(keepsAscii(from) && keepsAscii(to) && isAscii(s))) {
          s = ConvertStr2StrCP(s, from, to);
        } else if (to == 65001 && !isAscii(s) && !GisIsValidUtf8(s)) {
          // A table said to be in UTF-8 (by default: no .cpg, no mark) whose
          // text is not: the bytes are read in the legacy default code page,
          // 1252, so that no malformed text reaches the engine.
          s = ConvertStr2StrCP(s, 1252, to);
        }
        v = TGIS_Variant(std::move(s));
        break;
      }
      case gisFieldTypeNumber:
      case gisFieldTypeFloat: {
        const bool real = f.FieldType == gisFieldTypeFloat || f.Decimal != 0;
        if (f.BinaryWidth != 0) {
          if (real) {
            double d = 0;
            std::memcpy(&d, raw.data(), std::min<size_t>(raw.size(), std::min(f.BinaryWidth, 8)));
            v = TGIS_Variant(d);
          } else if (f.BinaryWidth == 2) {
            // Signed, as every binary integer of a native table.
            int16_t i = 0;
            std::memcpy(&i, raw.data(), std::min<size_t>(raw.size(), 2));
            v = TGIS_Variant(int32_t(i));
          } else if (f.BinaryWidth == 8) {
            int64_t i = 0;
            std::memcpy(&i, raw.data(), std::min<size_t>(raw.size(), 8));
            v = TGIS_Variant(i);
          } else {
            int32_t i = 0;
            std::memcpy(&i, raw.data(), std::min<size_t>(raw.size(), std::min(f.BinaryWidth, 4)));
            v = TGIS_Variant(i);
          }
          break;
        }
        const std::string t = GisTrimBlanks(raw);
        if (t.empty() || t.front() == '*') break;
        if (real) {
          double d = 0;
          if (!DotTryStrToFloat(t, d)) {
            if (f.FieldType == gisFieldTypeFloat) throw EGIS_Exception(GIS_RS_ERR_FIELDNOEXIST, name.empty() ? f.Name : name, 0);
            d = 0;
          }
          v = TGIS_Variant(d);
        } else {
          int64_t i = 0;
          if (!parseInt(t, i)) i = 0;
          if (f.Width > 9)
            v = TGIS_Variant(i);
          else
            v = TGIS_Variant(int32_t(i));
        }
        break;
      }
      case gisFieldTypeBoolean: {
        const char c = raw.empty() ? ' ' : raw.front();
        if (c && std::strchr("0FNfn", c)) v = TGIS_Variant(false);
        else if (c && std::strchr("1TYty", c)) v = TGIS_Variant(true);
        break;
      }
      case gisFieldTypeDate: {
        if (f.BinaryWidth != 0) {
          uint32_t w = 0;
          std::memcpy(&w, raw.data(), std::min<size_t>(raw.size(), std::min(f.BinaryWidth, 4)));
          double days;
          if (w != 0 && GisDbfEncodeDate(int32_t(w & 0xFFFF), int32_t((w >> 16) & 0xFF),
                                         int32_t(w >> 24), days))
            v = TGIS_Variant::Date(days);
          break;
        }
        const std::string t = GisTrimBlanks(raw);
        if (t.size() < 8 || t.front() == '*') break;
        int64_t y, m, d;
        double days;
        // A text that is no date (letters, month 13, 30 February) is Null.
        if (parseInt(t.substr(0, 4), y) && parseInt(t.substr(4, 2), m) &&
            parseInt(t.substr(6, 2), d) && GisDbfEncodeDate(int32_t(y), int32_t(m), int32_t(d), days))
          v = TGIS_Variant::Date(days);
        break;
      }
    }
    slot = v;
    return v;
  }
}

std::string TGIS_FileDBF::numberText(const TGIS_Variant& value, int32_t decimals) {
  if (value.IsEmptyOrNull()) return {};
  double d = 0;
  if (value.IsOrdinal() || value.IsBoolean()) return std::to_string(value.AsInt64());
  // A value that is no number counts as 0.
  if (!value.TryAsDouble(d)) return "0";
  if (!std::isfinite(d)) return {};
  return fmt::format("{:.{}f}", d, std::max(decimals, 0));
}

namespace {

// The shortest text that reads back as the same double; empty when the
// value is no real number.
std::string shortestReal(const TGIS_Variant& value) {
  double d = 0;
  if (value.IsOrdinal() || value.IsBoolean() || !value.TryAsDouble(d) || !std::isfinite(d)) return {};
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, d);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

}  // namespace

size_t TGIS_FileDBF::numberNeeds(const TGIS_Variant& value, int32_t decimals) {
  const size_t fixed = numberText(value, decimals).size();
  if (fixed <= size_t(kMaxNumberWidth)) return fixed;
  const size_t shortest = shortestReal(value).size();
  return shortest > 0 ? shortest : fixed;
}

std::string TGIS_FileDBF::FormatNumber(const TGIS_Variant& value, int32_t width, int32_t decimals) {
  width = std::max(width, 0);
  std::string text = numberText(value, decimals);
  if (int32_t(text.size()) > width) {
    // Too long for the column even at its widest: the shortest text that
    // reads back as the same number (an exponent form), else, where not
    // even that fits, the row of nines of a number that does not fit.
    const std::string shortest = shortestReal(value);
    if (!shortest.empty() && int32_t(shortest.size()) <= width) {
      text = shortest;
    } else {
      double d = 0;
      const bool negative = value.TryAsDouble(d) ? std::trunc(d) < 0 : false;
      text.assign(size_t(width), '9');
      if (negative && width > 0) text[0] = '-';
      if (decimals > 0 && width > decimals) text[size_t(width - decimals - 1)] = '.';
    }
  }
  return std::string(size_t(width) - text.size(), ' ') + text;
}

void TGIS_FileDBF::widenColumn(int32_t field, int32_t width) {
  // The written columns and where the widened one lies in a record.
  int64_t before = 1, descriptor = 0, oldLength = 1;
  int32_t column = 0;
  bool found = false;
  for (int32_t k = 0; k < layer_->FieldCount(); ++k) {
    const TGIS_DbfFieldInfo& g = layer_->FieldInfo(k);
    if (g.Deleted) continue;
    if (k == field) {
      descriptor = column;
      found = true;
    } else if (!found) {
      before += g.NewWidth;
    }
    oldLength += g.NewWidth;
    ++column;
  }
  TGIS_DbfFieldInfo& f = layer_->FieldInfo(field);
  const int64_t oldWidth = f.NewWidth, grow = width - oldWidth;
  const int64_t newLength = oldLength + grow;
  if (!found || grow <= 0 || newLength > 0xFFFF || oldLength != getRecordLength()) return;
  const int64_t headerLength = getHeaderLength();
  const bool right = f.FieldType != gisFieldTypeString;  // numbers stand right

  // Records move towards the end, the last first, so that none is written
  // over before it was read.
  const int64_t count = getRecordCount();
  const int64_t perChunk = std::max<int64_t>(1, kWidenChunkBytes / newLength);
  std::vector<uint8_t> in, out;
  for (int64_t last = count; last >= 1;) {
    const int64_t first = std::max<int64_t>(1, last - perChunk + 1), n = last - first + 1;
    in.resize(size_t(n * oldLength));
    out.resize(size_t(n * newLength));
    Seek(headerLength + (first - 1) * oldLength, soBeginning);
    if (Read(in.data(), int64_t(in.size())) != int64_t(in.size())) badFormat();
    for (int64_t r = 0; r < n; ++r) {
      const uint8_t* a = in.data() + r * oldLength;
      uint8_t* b = out.data() + r * newLength;
      std::memcpy(b, a, size_t(before));
      std::memset(b + before, ' ', size_t(width));
      std::memcpy(b + before + (right ? grow : 0), a + before, size_t(oldWidth));
      std::memcpy(b + before + width, a + before + oldWidth, size_t(oldLength - before - oldWidth));
    }
    Seek(headerLength + (first - 1) * newLength, soBeginning);
    WriteBuffer(out.data(), int64_t(out.size()));
    last = first - 1;
  }
  const uint8_t w = uint8_t(width);
  Seek(HeaderSize + descriptor * 32 + 16, soBeginning);
  WriteBuffer(&w, 1);
  f.NewWidth = width;
  wr16(header_ + 10, int32_t(newLength));
  Seek(0, soBeginning);
  WriteBuffer(header_, HeaderSize);
}

std::string TGIS_FileDBF::FormatFloat(const TGIS_Variant& value) {
  if (value.IsEmptyOrNull()) return std::string(kFloatWidth, ' ');
  double d = 0;
  if (!value.TryAsDouble(d)) d = 0;
  if (!std::isfinite(d)) return std::string(kFloatWidth, ' ');
  const std::string s = fmt::format("{:.15E}", d);  // mantissa, 'E', sign, 2 or 3 digits
  const size_t e = s.find('E');
  const std::string mantissa = s.substr(0, e);
  const std::string sign = s.substr(e, 2);
  const std::string digits = s.substr(e + 2);
  // Three exponent digits keep their value: the mantissa gives up a digit.
  if (digits.size() >= 3) return mantissa.substr(0, 15) + sign + digits;
  return mantissa.substr(0, 16) + sign + digits;
}

void TGIS_FileDBF::AddRecord(const TGIS_DbfValueSource& values) {
  std::string rec(1, ' ');
  const int32_t n = layer_ ? layer_->FieldCount() : 0;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    const TGIS_DbfFieldInfo& f = layer_->FieldInfo(i);
    if (f.Deleted) continue;
    any = true;
    const TGIS_Variant v = values ? values(i) : TGIS_Variant::Null();
    // A text or number longer than its column widens the column (the
    // records written so far move), up to the longest a column holds.
    auto fit = [&](size_t length, int32_t most) {
      if (int32_t(length) > f.NewWidth && f.NewWidth < most)
        widenColumn(i, int32_t(std::min<size_t>(length, size_t(most))));
    };
    std::string bytes;
    switch (f.FieldType) {
      case gisFieldTypeString: {
        std::string s;
        if (!v.IsEmptyOrNull()) {
          try {
            const int32_t from = layer_->getOutCodePage(), to = layer_->getCodePage();
            s = ConvertVar2StrCP(v, from, to).AsString();
            // A letter the table's code page has no place for came out as
            // another character: noted, so that the writer can choose a
            // code page that holds it.
            if (from != to && v.IsString() && !isAscii(v.AsString()) &&
                ConvertStr2StrCP(s, to, from) != v.AsString())
              lettersLost_ = true;
          } catch (const std::exception&) {
            s.clear();
          }
        }
        fit(s.size(), kMaxStringWidth);
        bytes = cutText(s, size_t(f.NewWidth), layer_->getCodePage() == 65001);
        bytes.resize(size_t(f.NewWidth), ' ');
        break;
      }
      case gisFieldTypeNumber:
        fit(numberNeeds(v, f.NewDecimal), kMaxNumberWidth);
        bytes = FormatNumber(v, f.NewWidth, f.NewDecimal);
        break;
      case gisFieldTypeFloat: bytes = FormatFloat(v); break;
      case gisFieldTypeBoolean: {
        bytes.assign(1, ' ');
        if (!v.IsEmptyOrNull()) {
          try {
            bytes.assign(1, v.AsBoolean() ? 'Y' : 'N');
          } catch (const std::exception&) {
          }
        }
        break;
      }
      case gisFieldTypeDate: {
        if (v.IsEmptyOrNull()) {
          bytes.assign(8, ' ');
        } else {
          double days = 0;
          if (v.TryAsDouble(days)) {
            int32_t y, m, d;
            GisDbfDecodeDate(days, y, m, d);
            bytes = fmt::format("{:04}{:02}{:02}", y, m, d);
          } else {
            bytes = "19000101";
          }
        }
        break;
      }
    }
    const int32_t width = f.NewWidth;
    if (int32_t(bytes.size()) < width) bytes.insert(0, size_t(width) - bytes.size(), ' ');
    bytes.resize(size_t(width), ' ');
    rec += bytes;
  }
  if (!any) rec += ' ';
  // At the end as it stands now: a column widened above moved the records.
  Seek(0, soEnd);
  WriteBuffer(rec.data(), int64_t(rec.size()));
  setRecordCount(getRecordCount() + 1);
}
