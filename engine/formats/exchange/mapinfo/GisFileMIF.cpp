#include "engine/formats/exchange/mapinfo/GisFileMIF.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisTokenizer.h"
#include "engine/core/GisStreams.h"
#include "platform/FileSetReplace.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "platform/Limits.h"

namespace {

// The text without the blanks (any byte up to ' ') at both ends, as
// GisTrimBlanks gives it, in place.
std::string_view trimmed(std::string_view t) {
  size_t a = 0, b = t.size();
  while (a < b && uint8_t(t[a]) <= ' ') ++a;
  while (b > a && uint8_t(t[b - 1]) <= ' ') --b;
  return t.substr(a, b - a);
}

int32_t toInt(std::string_view s) {
  double d = 0;
  if (!DotTryStrToFloat(trimmed(s), d) || !std::isfinite(d) || std::fabs(d) > 2147483647.0) return 0;
  return int32_t(d);
}

// A token of a line split at blanks, as TGIS_Tokenizer gives it: trimmed,
// then without the quotes around it (single, then double ones), in place.
std::string_view unquoted(std::string_view token) {
  std::string_view t = trimmed(token);
  const auto inner = [](std::string_view v) { return v.size() >= 2 ? v.substr(1, v.size() - 2) : std::string_view(); };
  if (!t.empty() && t.back() == t.front()) {
    if (t.front() == '\'') t = inner(t);
    if (!t.empty() && t.front() == '"') t = inner(t);
  }
  return t;
}

// The pieces of a text between separators (isSep, asked once for each
// character in order), quotes taken off each; a run of separators is one.
// The first `most` go to out; answers how many there are.
template <class IsSep>
size_t splitViews(std::string_view t, std::string_view* out, size_t most, IsSep isSep) {
  size_t n = 0, start = 0;
  bool pending = false, prevSep = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (isSep(t[i])) {
      if (prevSep) {
        start = i + 1;
        continue;
      }
      if (n < most) out[n] = unquoted(t.substr(start, i - start));
      ++n;
      start = i + 1;
      pending = false;
      prevSep = true;
      continue;
    }
    prevSep = false;
    pending = true;
  }
  if (pending) {
    if (n < most) out[n] = unquoted(t.substr(start));
    ++n;
  }
  return n;
}

// The tokens of a line split at blanks and tabs, as TGIS_Tokenizer's
// Execute(line, " \t") gives them, without copying: the first `most` go
// to out; answers how many the line holds. Coordinate lines, most of a
// file's lines, are read so.
size_t splitAtBlanks(std::string_view line, std::string_view* out, size_t most) {
  return splitViews(trimmed(line), out, most, [](char c) { return c == ' ' || c == '\t'; });
}

// Lines of a text, held whole or read from its file a window at a time,
// with one line of look-back, counting them and telling where each lies.
// A line ends at LF (a CR before it is not part of it) or NUL; Ctrl-Z ends
// the text. CRs inside a line are dropped, as a line reader of the format
// does.
class LineReader {
public:
  // A text held whole (read, or a file's bytes in memory read in place).
  explicit LineReader(std::string_view text) : whole_(text.data()), held_(true), size_(text.size()) {
    if (const size_t z = text.find('\x1A'); z != std::string_view::npos) end_ = z;
    else end_ = text.size();
  }
  // The file's bytes as they are read; only what the current line needs is
  // held.
  LineReader(const cc::files::InputFile& file, const std::string& path)
      : file_(&file), path_(path), size_(size_t(file.Size())), end_(size_t(file.Size())) {}

  bool Next(std::string& line) {
    if (at(pos_) < 0) return false;
    lastStart_ = pos_;
    line.clear();
    // The line is taken a run of held bytes at a time: its end (LF, NUL,
    // or Ctrl-Z, which ends the text) found with memchr, its bytes but
    // for CRs appended at once.
    size_t i = pos_;
    int c = -1;
    while (i < end_) {
      size_t n = 0;
      const char* run = heldFrom(i, n);
      size_t k = n;
      if (const void* lf = std::memchr(run, '\n', k)) k = size_t(static_cast<const char*>(lf) - run);
      if (const void* nul = std::memchr(run, '\0', k)) k = size_t(static_cast<const char*>(nul) - run);
      if (const void* z = std::memchr(run, 0x1A, k)) k = size_t(static_cast<const char*>(z) - run);
      appendWithoutCR(line, run, k);
      i += k;
      if (k < n) {
        if (run[k] == 0x1A) end_ = i;
        else c = uint8_t(run[k]);
        break;
      }
    }
    pos_ = c >= 0 ? i + 1 : i;
    lastUnterminated_ = c < 0;
    ++count_;
    return true;
  }
  // Whether the line returned last ended with the text, without a line end.
  bool LastUnterminated() const { return lastUnterminated_; }
  // The line returned last is read again by the next Next.
  void PushBack() {
    pos_ = lastStart_;
    --count_;
  }
  int32_t Count() const { return count_; }
  // Whether the text ends before the next line's end: there is no next
  // line, or it is the last and has no line end (the file was cut in it).
  bool NextUnterminated() {
    int c;
    for (size_t i = pos_; (c = at(i)) >= 0; ++i)
      if (c == '\n' || c == '\0') return false;
    return true;
  }
  // Where the next line starts, and where the line returned last started.
  size_t Pos() const { return pos_; }
  size_t LastStart() const { return lastStart_; }
  // The size of the whole text, Ctrl-Z and what follows it included.
  size_t Size() const { return size_; }
  // The line end the text uses: CR LF when its first line ends so.
  std::string LineEnd() {
    for (size_t i = 0;; ++i) {
      const int c = i < size_ ? byteAt(i) : -1;
      if (c < 0) return "\r\n";
      if (c == '\n') return i > 0 && byteAt(i - 1) == '\r' ? "\r\n" : "\n";
    }
  }

private:
  static constexpr size_t kWindow = 1 << 20;

  // The byte at an offset before the end; -1 at the end.
  int at(size_t i) {
    if (i >= end_) return -1;
    const int c = byteAt(i);
    if (c == 0x1A) {
      end_ = i;
      return -1;
    }
    return c;
  }
  // The bytes held from offset i (before the end) on, up to the end or
  // the end of the window: their start, and their count in n.
  const char* heldFrom(size_t i, size_t& n) {
    if (held_) {
      n = end_ - i;
      return whole_ + i;
    }
    if (i < base_ || i >= base_ + window_.size()) fill(i);
    n = std::min(end_, base_ + window_.size()) - i;
    return window_.data() + (i - base_);
  }
  static void appendWithoutCR(std::string& line, const char* p, size_t n) {
    while (n > 0) {
      const void* cr = std::memchr(p, '\r', n);
      const size_t k = cr ? size_t(static_cast<const char*>(cr) - p) : n;
      line.append(p, k);
      if (!cr) return;
      p += k + 1;
      n -= k + 1;
    }
  }
  int byteAt(size_t i) {
    if (held_) return uint8_t(whole_[i]);
    if (i < base_ || i >= base_ + window_.size()) fill(i);
    return uint8_t(window_[i - base_]);
  }
  // Makes the window hold offset i; keeps the line being read (from the
  // last line's start, for a look-back) when it goes forward.
  void fill(size_t i) {
    const size_t from = i < base_ ? i : std::min(lastStart_, i);
    size_t keep = 0;
    if (from >= base_ && from < base_ + window_.size()) {
      keep = base_ + window_.size() - from;
      window_.erase(0, from - base_);
    } else {
      window_.clear();
    }
    base_ = from;
    const size_t want = std::min(size_ - (base_ + keep), std::max(kWindow, i + 1 - (base_ + keep)));
    window_.resize(keep + want);
    const int64_t got = file_->ReadAt(uint64_t(base_ + keep), window_.data() + keep, want);
    if (got != int64_t(want)) GisRaiseFileMapping(path_, 0, "the file could not be read");
  }

  const char* whole_ = nullptr;
  bool held_ = false;
  const cc::files::InputFile* file_ = nullptr;
  std::string path_;
  std::string window_;
  size_t base_ = 0;
  size_t size_ = 0, end_ = 0;
  size_t pos_ = 0, lastStart_ = 0;
  bool lastUnterminated_ = false;
  int32_t count_ = 0;
};

// One .mid row from at: its fields split at the delimiter, a field in
// double quotes running to its closing quote over line ends (a value with
// a line break is one value; a doubled quote inside stands for one). A
// quote that never closes runs to the end of its line, as in a reader of
// single lines. Counts the lines the row takes, and tells which fields
// were quoted; false at the end. A closing quote followed by anything but
// blanks, the delimiter or the line end sets malformed: the quote was
// left open on an earlier line and closed inside a later row's value.
// unclosed tells that the last field's quote never closed.
bool nextRow(std::string_view t, size_t end, size_t& at, char delimiter, std::vector<std::string>& out,
             std::vector<char>& quoted, int32_t& lines, bool& malformed, bool& unclosed) {
  if (at >= end) return false;
  out.clear();
  quoted.clear();
  malformed = false;
  unclosed = false;
  auto lineEnd = [&](size_t i) { return t[i] == '\n' || t[i] == '\0'; };
  for (;;) {
    while (at < end && (t[at] == ' ' || t[at] == '\t' || t[at] == '\r') && t[at] != delimiter) ++at;
    std::string field;
    quoted.push_back(at < end && t[at] == '"');
    if (at < end && t[at] == '"') {
      size_t i = at + 1;
      bool closed = false;
      int32_t breaks = 0;
      while (i < end) {
        if (t[i] == '"') {
          if (i + 1 < end && t[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (t[i] == '\n') ++breaks;
        field += t[i++];
      }
      unclosed = !closed;
      if (!closed) {
        // No closing quote: the value is the rest of its line.
        field.clear();
        for (i = at + 1; i < end && !lineEnd(i); ++i)
          if (t[i] != '\r') field += t[i];
        breaks = 0;
      }
      lines += breaks;
      at = i;
      while (at < end && t[at] != delimiter && !lineEnd(at)) {
        if (t[at] != ' ' && t[at] != '\t' && t[at] != '\r') malformed = true;
        ++at;
      }
    } else {
      unclosed = false;
      while (at < end && t[at] != delimiter && !lineEnd(at)) {
        if (t[at] != '\r') field += t[at];
        ++at;
      }
      while (!field.empty() && uint8_t(field.back()) <= ' ') field.pop_back();
    }
    out.push_back(std::move(field));
    if (at < end && t[at] == delimiter) {
      ++at;
      continue;
    }
    if (at < end) ++at;  // the line end
    ++lines;
    return true;
  }
}

// Words a MIF file may start with: a header statement or an object. A file
// that starts with anything else is no MIF file.
bool isFirstStatement(std::string_view t) {
  for (const char* k : {"VERSION", "CHARSET", "DELIMITER", "UNIQUE", "INDEX", "COORDSYS", "TRANSFORM",
                        "COLUMNS", "DATA", "REGION", "PLINE", "LINE", "POINT", "TEXT", "ARC", "RECT",
                        "ROUNDRECT", "ELLIPSE", "MULTIPOINT", "COLLECTION", "NONE"})
    if (t == std::string_view(k)) return true;
  return false;
}

// Whether a last line without its line end is a whole statement (split
// at blanks, first token in upper case): a style clause closed by its
// parenthesis, a keyword with its arguments, or a number line (a point or
// a count, whose cut cannot be told). Anything else is a keyword or clause
// the text was cut in.
bool isWholeLastStatement(const std::string& line, const std::vector<std::string>& t, std::string_view first) {
  auto numeric = [&](size_t i) {
    double v;
    return i < t.size() && DotTryStrToFloat(t[i], v);
  };
  const std::string trimmed = GisTrimBlanks(line);
  // A clause's word may touch its parenthesis ("Pen(1,2,0)").
  std::string word;
  for (char c : trimmed) {
    if (!std::isalpha(uint8_t(c))) break;
    word += char(std::toupper(uint8_t(c)));
  }
  for (const char* k : {"PEN", "BRUSH", "SYMBOL", "FONT"})
    if (word == k) return trimmed.back() == ')';
  if (first == "REGION") return numeric(1);
  if (first == "PLINE") {
    if (t.size() < 2) return true;
    if (GisSameText(t[1], "MULTIPLE")) return numeric(2);
    return numeric(1);
  }
  if (first == "CENTER") return numeric(2);
  if (first == "ANGLE") return numeric(1);
  if (first == "SPACING") return numeric(1);
  if (first == "JUSTIFY") {
    const std::string j = t.size() > 1 ? GisUpperCase(t[1]) : std::string();
    return j == "LEFT" || j == "CENTER" || j == "RIGHT";
  }
  if (first == "SMOOTH" || first == "LABEL" || isFirstStatement(first)) return true;
  return numeric(0);
}

// Kinds of object that are not read but own a .mid row (the statement's
// word in upper case).
bool isUnreadObject(std::string_view upper) {
  for (const char* k : {"ARC", "RECT", "ROUNDRECT", "ELLIPSE", "MULTIPOINT", "COLLECTION", "NONE"})
    if (upper == std::string_view(k)) return true;
  return false;
}

// The arguments of a style clause: the line without its blanks and tabs,
// less the keyword with its parenthesis and the last character, split at
// commas outside double quotes as TGIS_Tokenizer's Execute(text, ",",
// true) splits it. The first `most` go to out, as views into scratch
// (which holds the line without blanks); answers how many there are.
size_t clauseArgs(const std::string& line, size_t keywordLength, std::string& scratch, std::string_view* out,
                  size_t most) {
  scratch.clear();
  for (char c : line)
    if (c != ' ' && c != '\t') scratch += c;
  if (scratch.size() <= keywordLength + 1) return 0;
  const std::string_view t = trimmed(std::string_view(scratch).substr(keywordLength, scratch.size() - keywordLength - 1));
  bool inQuotes = false;
  return splitViews(t, out, most, [&inQuotes](char c) {
    if (c == '"') inQuotes = !inQuotes;
    return c == ',' && !inQuotes;
  });
}

}  // namespace

namespace {

// Charset names and their code pages; the first name of a code page is the
// one written. "Neutral" carries bytes as they are: UTF-8 is written under it
// (as other writers do) and read from it.
const struct {
  const char* name;
  int32_t codePage;
} kCharsets[] = {
    {"NEUTRAL", 65001},          {"UTF-8", 65001},            {"UTF8", 65001},
    {"WINDOWSLATIN1", 1252},     {"WINDOWSLATIN2", 1250},     {"WINDOWSCYRILLIC", 1251},
    {"WINDOWSGREEK", 1253},      {"WINDOWSTURKISH", 1254},    {"WINDOWSHEBREW", 1255},
    {"WINDOWSARABIC", 1256},     {"WINDOWSBALTICRIM", 1257},  {"WINDOWSVIETNAMESE", 1258},
    {"ISO8859_1", 28591},        {"ISO8859_2", 28592},        {"ISO8859_5", 28595},
    {"ISO8859_7", 28597},        {"ISO8859_15", 28605},       {"CODEPAGE437", 437},
    {"CODEPAGE850", 850},        {"CODEPAGE852", 852},        {"CODEPAGE866", 866},
    {"WINDOWSJAPANESE", 932},    {"WINDOWSSIMPCHINESE", 936}, {"WINDOWSKOREAN", 949},
    {"WINDOWSTRADCHINESE", 950}, {"WINDOWSTHAI", 874},
};

// The name a Charset statement gives the code page as written ("Neutral"
// for UTF-8), in the file's spelling; empty for one without a name.
std::string charsetName(int32_t codePage) {
  static const struct {
    int32_t codePage;
    const char* name;
  } kWritten[] = {{65001, "Neutral"},        {1252, "WindowsLatin1"},     {1250, "WindowsLatin2"},
                  {1251, "WindowsCyrillic"}, {1253, "WindowsGreek"},      {1254, "WindowsTurkish"},
                  {1255, "WindowsHebrew"},   {1256, "WindowsArabic"},     {1257, "WindowsBalticRim"},
                  {1258, "WindowsVietnamese"}, {28591, "ISO8859_1"},      {28592, "ISO8859_2"},
                  {28595, "ISO8859_5"},      {28597, "ISO8859_7"},        {28605, "ISO8859_15"},
                  {437, "CodePage437"},      {850, "CodePage850"},        {852, "CodePage852"},
                  {866, "CodePage866"},      {932, "WindowsJapanese"},    {936, "WindowsSimpChinese"},
                  {949, "WindowsKorean"},    {950, "WindowsTradChinese"}, {874, "WindowsThai"}};
  for (const auto& c : kWritten)
    if (c.codePage == codePage) return c.name;
  return {};
}

}  // namespace

int32_t GisMifCharsetCodePage(const std::string& charset, int32_t fallback) {
  const std::string up = GisUpperCase(GisTrimBlanks(charset));
  for (const auto& c : kCharsets)
    if (up == c.name) return c.codePage;
  return fallback;
}

void TGIS_FileMIF::Read(const std::string& mifPath, const std::string& midPath, int32_t codePage) {
  cc::files::InputFile mifFile, midFile;
  if (const cc::files::ReadOutcome r = mifFile.Open(mifPath, cc::limits::MaxLayerFileBytes); !r)
    GisRaiseFileMapping(mifPath, 0, r.Reason());
  if (!midPath.empty()) {
    const cc::files::ReadOutcome r = midFile.Open(midPath, cc::limits::MaxLayerFileBytes);
    // No .mid: values stay Null; one that cannot be read is an error.
    if (!r && r.status != cc::files::ReadStatus::Missing) GisRaiseFileMapping(midPath, 0, r.Reason());
  }
  Read(mifPath, std::move(mifFile), midPath, std::move(midFile), codePage);
}

namespace {

// A column's time of day "HH:MM:SS", with ".mmm" when the milliseconds are
// not 0, from the digits hhmmss[mmm]; empty when they are no time.
std::string timeText(const std::string& digits) {
  if ((digits.size() != 6 && digits.size() != 9) ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  const int h = std::stoi(digits.substr(0, 2)), m = std::stoi(digits.substr(2, 2)), s = std::stoi(digits.substr(4, 2));
  const int ms = digits.size() == 9 ? std::stoi(digits.substr(6, 3)) : 0;
  if (h > 23 || m > 59 || s > 59) return {};
  std::string out = fmt::format("{:02}:{:02}:{:02}", h, m, s);
  if (ms) out += fmt::format(".{:03}", ms);
  return out;
}

// The digits hhmmssmmm of a time text "HH:MM[:SS[.fff]]"; empty when it is
// no time.
std::string timeDigits(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  const std::string t = GisTrimBlanks(text);
  auto two = [&](size_t at, int& out) {
    if (at + 2 > t.size() || !std::isdigit(uint8_t(t[at])) || !std::isdigit(uint8_t(t[at + 1]))) return false;
    out = (t[at] - '0') * 10 + (t[at + 1] - '0');
    return true;
  };
  if (!two(0, h) || t.size() < 5 || t[2] != ':' || !two(3, m)) return {};
  if (t.size() > 5 && (t[5] != ':' || !two(6, s))) return {};
  if (t.size() > 8) {
    if (t[8] != '.') return {};
    int scale = 100;
    for (size_t i = 9; i < t.size() && i < 12; ++i, scale /= 10) {
      if (!std::isdigit(uint8_t(t[i]))) return {};
      ms += (t[i] - '0') * scale;
    }
  }
  return fmt::format("{:02}{:02}{:02}{:03}", h, m, s, ms);
}

// A date token yyyymmdd, with hhmmss[mmm] after it for a date-time: the
// day number with the time of day as its fraction; false when it is none.
bool dateValue(const std::string& s, double& days) {
  if ((s.size() != 8 && s.size() != 14 && s.size() != 17) ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (!GisDbfEncodeDate(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)), std::stoi(s.substr(6, 2)), days))
    return false;
  if (s.size() == 8) return true;
  const int h = std::stoi(s.substr(8, 2)), m = std::stoi(s.substr(10, 2)), sec = std::stoi(s.substr(12, 2));
  const int ms = s.size() == 17 ? std::stoi(s.substr(14, 3)) : 0;
  if (h > 23 || m > 59 || sec > 59) return false;
  days += (((h * 60 + m) * 60 + sec) * 1000.0 + ms) / 86400000.0;
  return true;
}

// The milliseconds of the day a date-time holds.
int64_t dayMilliseconds(double days) {
  const double fraction = days - std::floor(days);
  return std::min<int64_t>(int64_t(std::llround(fraction * 86400000.0)), 86399999);
}

}  // namespace

void TGIS_FileMIF::Read(const std::string& mifPath, cc::files::InputFile mifFile,
                        const std::string& midPath, cc::files::InputFile midFile, int32_t codePage) {
  Columns.clear();
  Objects.clear();
  Delimiter = ",";
  CodePage = codePage;
  HasCharset = false;
  HeaderEnd = ColumnsBegin = ColumnsEnd = 0;
  LateColumns.clear();
  LineEnd = "\r\n";
  // Both texts whole when they are kept (what a later write keeps is taken
  // from them); else the .mif is read a window at a time.
  std::shared_ptr<std::string> mifText;
  if (KeepTexts) {
    mifText = std::make_shared<std::string>();
    mifText->reserve(size_t(mifFile.Size()));
    if (const cc::files::ReadOutcome r = mifFile.ReadAll(*mifText); !r) GisRaiseFileMapping(mifPath, 0, r.Reason());
  }
  // Bytes held in memory that are not kept are read in place.
  auto inPlace = [](const cc::files::InputFile& file) {
    const std::span<const uint8_t> bytes = file.Bytes();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  std::shared_ptr<std::string> midText;
  if (KeepTexts) midText = std::make_shared<std::string>();
  std::string_view midBytes;
  const bool haveMid = midFile.IsOpen();
  if (haveMid) {
    if (!midText && midFile.InMemory()) {
      midBytes = inPlace(midFile);
    } else {
      if (!midText) midText = std::make_shared<std::string>();
      midText->reserve(size_t(midFile.Size()));
      if (const cc::files::ReadOutcome r = midFile.ReadAll(*midText); !r) GisRaiseFileMapping(midPath, 0, r.Reason());
      midBytes = *midText;
    }
  }
  MifText = mifText;
  MidText = midText;
  LineReader mif = mifText ? LineReader(*mifText)
                   : mifFile.InMemory() ? LineReader(inPlace(mifFile))
                                        : LineReader(mifFile, mifPath);
  LineEnd = mif.LineEnd();
  size_t midAt = 0;
  const size_t midEnd = std::min(midBytes.find('\x1A'), midBytes.size());
  int32_t midLines = 0;
  TGIS_Tokenizer tok;
  int32_t collectionLeft = 0;
  bool haveHeaderEnd = false;

  auto structError = [&]() { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, mifPath, mif.Count()); };
  // Gives the first object held to OnObject, in the order read.
  size_t handedOver = 0;
  // The values of the object handed over last: their room takes the next
  // object's row (a table of thousands of columns otherwise took and gave
  // back a block of that size for every object).
  std::vector<TGIS_Variant> spareValues;
  // Likewise its list of parts, and the point lists of its parts: most
  // objects are a point or a few parts, each of which otherwise took two
  // blocks or more and gave them back. Only a few small lists are kept: a
  // large object's room would otherwise stay taken by the small objects
  // after it until the read ends.
  constexpr size_t kSpareLists = 64, kSparePoints = 1024;
  std::vector<std::vector<TGIS_Point>> spareParts, sparePoints;
  auto handOver = [&]() {
    TGIS_MifObject o = std::move(Objects.front());
    Objects.erase(Objects.begin());
    OnObject(o, handedOver++);
    spareValues = std::move(o.Values);
    for (std::vector<TGIS_Point>& part : o.Parts) {
      if (sparePoints.size() >= kSpareLists || part.capacity() > kSparePoints) continue;
      part.clear();
      sparePoints.push_back(std::move(part));
    }
    o.Parts.clear();
    if (o.Parts.capacity() <= kSpareLists) spareParts = std::move(o.Parts);
  };
  // A new, empty last part of an object.
  auto newPart = [&](TGIS_MifObject& obj) -> std::vector<TGIS_Point>& {
    if (obj.Parts.capacity() == 0) obj.Parts.swap(spareParts);
    if (sparePoints.empty()) return obj.Parts.emplace_back();
    obj.Parts.push_back(std::move(sparePoints.back()));
    sparePoints.pop_back();
    return obj.Parts.back();
  };
  // A number of a .mif object line; anything else is a structure error.
  auto number = [&](std::string_view t) {
    double v = 0;
    if (!DotTryStrToFloat(t, v)) structError();
    return v;
  };
  // The Charset statement names the code page of the texts. Without one,
  // texts are kept as they are and, at the end, converted from the code
  // page given unless every one of them is well-formed UTF-8 (which text of
  // a single-byte code page with letters beyond ASCII hardly ever is).
  int32_t cp = 0;
  bool allUtf8 = true;
  auto toText = [&](const std::string& s) {
    if (cp == 0) {
      if (allUtf8 && !GisIsValidUtf8(s)) allUtf8 = false;
      return s;
    }
    return cp == 65001 ? s : ConvertStr2StrCP(s, cp, 65001);
  };

  // One row of the .mid for every object, read or not.
  std::vector<std::string> row;
  std::vector<char> quoted;
  auto readRow = [&](TGIS_MifObject& obj) {
    if (obj.Values.empty()) obj.Values.swap(spareValues);
    obj.Values.assign(Columns.size(), TGIS_Variant::Null());
    obj.RowBegin = obj.RowEnd = midAt;
    const int32_t firstLine = midLines + 1;
    bool malformed = false, unclosed = false;
    if (!haveMid) return;
    if (!nextRow(midBytes, midEnd, midAt, Delimiter.empty() ? ',' : Delimiter[0], row, quoted, midLines, malformed,
                 unclosed)) {
      // Fewer rows than objects: the values of the rest are missing (a
      // cut file, or rows swallowed by a quote left open). With a single
      // column a last empty value without its line end cannot be told
      // from no row, so there the rest are no values.
      if (Columns.size() > 1) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, midPath, midLines + 1);
      return;
    }
    obj.RowEnd = midAt;
    // The text ends inside the row (no line end after it) before the
    // columns the header declares, or inside a quoted value: the .mid was
    // cut there, and the values it lost would read as nulls. A last row
    // whole but for its line end is whole.
    const bool ended = midAt > 0 && (midBytes[midAt - 1] == '\n' || midBytes[midAt - 1] == '\0');
    if (midAt >= midEnd && !ended && (row.size() < Columns.size() || unclosed)) GisRaiseBadFormat(midPath);
    auto rowError = [&]() { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, midPath, midLines); };
    // A quote opened on this row and closed inside a later one: every row
    // after it would go to the wrong object. Named by the row's first line.
    if (malformed) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, midPath, firstLine);
    // A row over several lines that still lacks fields: a quote left open
    // took the next row's line into its value.
    if (midLines > firstLine && row.size() < Columns.size()) throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, midPath, firstLine);
    if (row.size() > Columns.size() && !(Columns.empty() && row.size() == 1 && row[0].empty())) rowError();
    for (size_t i = 0; i < row.size() && i < Columns.size(); ++i) {
      const std::string& t = row[i];
      const TGIS_MifColumn& c = Columns[i];
      // Nothing between quotes is an empty text; nothing at all no value.
      if (t.empty()) {
        if (quoted[i] && c.FieldType == gisFieldTypeString) obj.Values[i] = TGIS_Variant(std::string());
        continue;
      }
      switch (c.FieldType) {
        case gisFieldTypeDate: {
          // A token that is no date is no value.
          double days;
          if (dateValue(GisTrimBlanks(t), days)) obj.Values[i] = TGIS_Variant::Date(days);
          break;
        }
        case gisFieldTypeString: {
          // A time of day as its text; a token that is no time as it is.
          std::string time;
          if (c.TypeName == "Time") time = timeText(GisTrimBlanks(t));
          obj.Values[i] = TGIS_Variant(time.empty() ? toText(t) : time);
          break;
        }
        case gisFieldTypeBoolean: {
          const char f = char(std::toupper(uint8_t(GisTrimBlanks(t)[0])));
          if (f == 'T' || f == 'Y' || f == '1') obj.Values[i] = TGIS_Variant(true);
          else if (f == 'F' || f == 'N' || f == '0') obj.Values[i] = TGIS_Variant(false);
          break;
        }
        default: {
          const std::string s = GisTrimBlanks(t);
          // Whole numbers of a column without decimals as integers, exactly
          // (beyond 2^53 too); a value beyond them stays a float with its
          // value.
          const bool whole = c.FieldType == gisFieldTypeNumber && c.Decimals == 0;
          int64_t n = 0;
          const char* b = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
          if (whole && !s.empty()) {
            const auto [p, ec] = std::from_chars(b, s.data() + s.size(), n);
            if (ec == std::errc() && p == s.data() + s.size()) {
              if (c.Width <= 9 && n >= INT32_MIN && n <= INT32_MAX) obj.Values[i] = TGIS_Variant(int32_t(n));
              else obj.Values[i] = TGIS_Variant(n);
              break;
            }
          }
          double v;
          if (!DotTryStrToFloat(s, v)) rowError();
          if (whole && c.Width <= 9 && v >= -2147483648.0 && v <= 2147483647.0)
            obj.Values[i] = TGIS_Variant(int32_t(v));
          else if (whole && c.Width > 9 && std::fabs(v) < 9.2e18)
            obj.Values[i] = TGIS_Variant(int64_t(v));
          else
            obj.Values[i] = TGIS_Variant(v);
        }
      }
    }
  };

  // A coordinate line; false (the line pushed back for the main loop) when
  // it is not one.
  std::string pointLine;
  auto readPoint = [&](TGIS_Point& p) {
    if (!mif.Next(pointLine)) return false;
    std::string_view t[2];
    double x, y;
    if (splitAtBlanks(pointLine, t, 2) != 2 || !DotTryStrToFloat(t[0], x) || !DotTryStrToFloat(t[1], y)) {
      mif.PushBack();
      return false;
    }
    p = {x, y};
    return true;
  };
  // Reads n points into a new part; false when the object ended early.
  auto readPart = [&](TGIS_MifObject& obj, int32_t n) {
    if (n <= 0) return true;
    std::vector<TGIS_Point>& part = newPart(obj);
    for (int32_t i = 0; i < n; ++i) {
      TGIS_Point p;
      if (!readPoint(p)) return false;
      part.push_back(p);
    }
    return true;
  };
  // A part's vertex count; false (the line pushed back for the main loop)
  // when the line is no number, so that an object with fewer parts than it
  // counts leaves the clause or object after it in place.
  auto countLine = [&](int32_t& n) {
    do {
      if (!mif.Next(pointLine)) return false;
    } while (trimmed(pointLine).empty());  // blank lines between parts
    double d;
    if (!DotTryStrToFloat(trimmed(pointLine), d)) {
      mif.PushBack();
      return false;
    }
    n = toInt(pointLine);
    return true;
  };

  std::string line;
  // A style clause's line in upper case and without its blanks, kept for
  // the next one.
  std::string upperLine, clause, firstWord;
  bool started = false;
  bool sawData = false;
  while (mif.Next(line)) {
    // The first tokens in place; the whole list only where a statement
    // looks at it.
    std::string_view tokens[5];
    const size_t count = splitAtBlanks(line, tokens, 5);
    if (count == 0 || (count == 1 && tokens[0].empty())) continue;
    // The statement's word in upper case, compared as a view (its length
    // first, where a compare with a C text takes every time).
    firstWord.assign(tokens[0]);
    for (char& c : firstWord)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    const std::string_view first = firstWord;
    if (!started && !isFirstStatement(first)) GisRaiseBadFormat(mifPath);
    started = true;
    // The text ends inside a keyword or a style clause: cut there, and the
    // objects after it are gone.
    if (mif.LastUnterminated()) {
      tok.Execute(line, " \t");
      if (!isWholeLastStatement(line, tok.Result, first)) GisRaiseBadFormat(mifPath);
    }
    if (first == "DATA") sawData = true;
    const std::string_view t1 = tokens[1], t2 = tokens[2], t3 = tokens[3], t4 = tokens[4];
    if (first == "CHARSET") {
      cp = GisMifCharsetCodePage(std::string(t1), codePage);
      CodePage = cp;
      HasCharset = true;
      continue;
    }
    if (first == "DELIMITER") {
      // The quoted character as it stands (a tab or a blank included, which
      // the split at blanks would lose); an unquoted one as its token.
      Delimiter = std::string(t1);
      if (const size_t open = line.find('"'); open != std::string::npos && open + 1 < line.size()) {
        const size_t close = line.find('"', open + 1);
        if (close != std::string::npos && close > open + 1) Delimiter = line.substr(open + 1, close - open - 1);
      }
      continue;
    }
    if (first == "COORDSYS" && Objects.empty()) {
      CoordSys = GisTrimBlanks(line);
      continue;
    }
    if (first == "COLUMNS") {
      // The header's statement, or one among the objects (kept apart: a
      // pair written again states all columns once, in its header).
      const size_t statementBegin = mif.LastStart();
      const int32_t n = toInt(t1);
      for (int32_t i = 0; i < n; ++i) {
        std::string c;
        // The count promises its definitions: a text that ends before them,
        // or the header's "Data" where one is due (never read as a column,
        // which would take the objects' lines), is refused; the columns
        // the count left out would have lost their values.
        if (!mif.Next(c)) GisRaiseBadFormat(mifPath);
        // Name, type, width and decimals, split in place.
        std::string_view r[4];
        const size_t tokens = splitViews(trimmed(c), r, 4, [](char ch) {
          return ch == ' ' || ch == '\t' || ch == '(' || ch == ')' || ch == ',';
        });
        if (tokens == 1 && GisSameText(r[0], "DATA")) GisRaiseBadFormat(mifPath);
        if (tokens < 2) continue;
        TGIS_MifColumn col;
        col.Name = toText(std::string(r[0]));
        const std::string type = GisUpperCase(r[1]);
        const int32_t width = tokens > 2 ? toInt(r[2]) : 0;
        if (type == "CHAR") col = {col.Name, gisFieldTypeString, width, 0, {}};
        else if (type == "DECIMAL") {
          col = {col.Name, gisFieldTypeNumber, width, tokens > 3 ? toInt(r[3]) : 0, {}};
          // Decimals no field holds (a field is at most 254 characters):
          // no table's column, and its numbers written back would take
          // gigabytes each.
          if (col.Decimals < 0 || col.Decimals > 254) GisRaiseBadFormat(mifPath);
        }
        else if (type == "INTEGER") col = {col.Name, gisFieldTypeNumber, 10, 0, {}};
        else if (type == "SMALLINT") col = {col.Name, gisFieldTypeNumber, 4, 0, {}};
        else if (type == "LARGEINT") col = {col.Name, gisFieldTypeNumber, 20, 0, {}};
        else if (type == "FLOAT") col = {col.Name, gisFieldTypeFloat, 20, 5, {}};
        else if (type == "LOGICAL") col = {col.Name, gisFieldTypeBoolean, 1, 0, {}};
        else if (type == "DATE") col = {col.Name, gisFieldTypeDate, 8, 0, {}};
        // A date with its time of day, and a time of day: the nearest types.
        else if (type == "DATETIME") col = {col.Name, gisFieldTypeDate, 8, 0, "DateTime"};
        else if (type == "TIME") col = {col.Name, gisFieldTypeString, 12, 0, "Time"};
        // A type not known keeps its place and its values, as texts.
        else col = {col.Name, gisFieldTypeString, 254, 0, {}};
        Columns.push_back(col);
      }
      if (haveHeaderEnd) {
        LateColumns.emplace_back(statementBegin, mif.Pos());
      } else {
        ColumnsBegin = statementBegin;
        ColumnsEnd = mif.Pos();
      }
      continue;
    }
    const bool isObject = first == "REGION" || first == "PLINE" || first == "LINE" || first == "POINT" ||
                          first == "TEXT" || isUnreadObject(first);
    if (!isObject) {
      // A style clause of the object read last; any other line is passed.
      if (Objects.empty()) continue;
      TGIS_MifObject* current = &Objects.back();
      upperLine.assign(line);
      for (char& c : upperLine)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
      std::string_view a[3];
      if (upperLine.find("BRUSH") != std::string::npos) {
        const size_t n = clauseArgs(line, 6, clause, a, 3);
        current->HasBrush = true;
        current->BrushPattern = n > 0 ? toInt(a[0]) : 0;
        current->BrushForeColor = n > 1 ? uint32_t(toInt(a[1])) : 0;
        current->BrushBackColor = n > 2 ? uint32_t(toInt(a[2])) : 0;
      } else if (upperLine.find("SYMBOL") != std::string::npos) {
        const size_t n = clauseArgs(line, 7, clause, a, 3);
        current->HasSymbol = true;
        current->SymbolShape = n > 0 ? toInt(a[0]) : 0;
        current->SymbolColor = n > 1 ? uint32_t(toInt(a[1])) : 0;
        current->SymbolSize = n > 2 ? toInt(a[2]) : 1;
      } else if (upperLine.find("PEN") != std::string::npos) {
        const size_t n = clauseArgs(line, 4, clause, a, 3);
        current->HasPen = true;
        current->PenWidth = n > 0 ? toInt(a[0]) : 1;
        current->PenPattern = n > 1 ? toInt(a[1]) : 2;
        current->PenColor = n > 2 ? uint32_t(toInt(a[2])) : 0;
      }
      continue;
    }
    const size_t objectStart = mif.LastStart();
    if (!haveHeaderEnd) {
      HeaderEnd = objectStart;
      haveHeaderEnd = true;
    }
    TGIS_MifObject obj;
    bool complete = true;
    // Parts or points the object's counts declare and the text did not
    // hold (complete false, or counted is false).
    bool counted = true;
    if (first == "REGION") {
      obj.Kind = gisShapeTypePolygon;
      const int32_t k = toInt(t1);
      for (int32_t i = 0; i < k && complete; ++i) {
        int32_t n = 0;
        if (!countLine(n)) {
          counted = false;
          break;
        }
        complete = readPart(obj, n);
      }
    } else if (first == "PLINE") {
      obj.Kind = gisShapeTypeArc;
      if (GisSameText(t1, "MULTIPLE")) {
        const int32_t k = toInt(t2);
        for (int32_t i = 0; i < k && complete; ++i) {
          int32_t n = 0;
          if (!countLine(n)) {
            counted = false;
            break;
          }
          complete = readPart(obj, n);
        }
      } else {
        int32_t n = 0;
        if (t1.empty()) {
          if (!countLine(n)) {
            n = 0;
            counted = false;
          }
        } else {
          n = toInt(t1);
        }
        complete = readPart(obj, n);
      }
    } else if (first == "LINE") {
      obj.Kind = gisShapeTypeArc;
      const TGIS_Point a{number(t1), number(t2)}, b{number(t3), number(t4)};
      std::vector<TGIS_Point>& part = newPart(obj);
      part.push_back(a);
      part.push_back(b);
    } else if (first == "POINT") {
      obj.Kind = gisShapeTypePoint;
      TGIS_Point p;
      if (t1.empty()) {
        complete = readPoint(p);
      } else {
        p = {number(t1), number(t2)};
      }
      if (complete) newPart(obj).push_back(p);
    } else if (first == "TEXT") {
      obj.Kind = gisShapeTypePoint;
      obj.IsText = true;
      // The text in quotes after the word Text, or, where the line holds
      // nothing more, on the line after it (as MapInfo writes it).
      auto unquoted = [](std::string t) {
        t = GisTrimBlanks(t);
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
        if (!t.empty() && t.front() == '"') return t.substr(1);
        return t;
      };
      const size_t word = line.find_first_not_of(" \t");
      const std::string rest = GisTrimBlanks(line.substr(std::min(line.size(), word + 4)));
      std::string text = unquoted(rest);
      if (rest.empty()) {
        std::string next;
        if (mif.Next(next)) text = unquoted(next);
        else counted = false;
      }
      for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\r");
      obj.Label = toText(text);
      std::string box;
      if (mif.Next(box)) {
        obj.BoxBegin = mif.LastStart();
        std::string_view bt[4];
        const size_t corners = splitAtBlanks(box, bt, 4);
        if (corners >= 4) {
          for (size_t i = 0; i < 4; ++i) obj.TextBox[i] = number(bt[i]);
          newPart(obj).push_back({obj.TextBox[0], obj.TextBox[3]});
        } else if (corners >= 2) {
          structError();
        } else {
          complete = false;
        }
      } else {
        complete = false;
      }
    } else {
      // A kind that is not read: no geometry, but its row.
      if (first == "COLLECTION") collectionLeft = std::max(0, toInt(t1));
    }
    // An object whose declared parts or points run past the end of the
    // text (or into a last line the file was cut in) is a file cut short:
    // refused, never read as a smaller shape.
    if ((!complete || !counted) && mif.NextUnterminated()) GisRaiseBadFormat(mifPath);
    // A Region or PLine that ends early inside the text (another statement
    // where a point was due) keeps what was read; a Point or Text without
    // its coordinates has no geometry.
    if (!complete && obj.Kind != gisShapeTypePolygon && obj.Kind != gisShapeTypeArc) {
      obj.Kind = gisShapeTypeUnknown;
      obj.Parts.clear();
    }
    if (collectionLeft > 0 && first != "COLLECTION") {
      // A part of a collection: its geometry belongs to the collection.
      --collectionLeft;
      continue;
    }
    // The object's text runs to the next object's statement.
    if (!Objects.empty()) Objects.back().TextEnd = objectStart;
    obj.TextBegin = objectStart;
    obj.GeometryEnd = mif.Pos();
    readRow(obj);
    // The object before it is complete now (its clauses came before this
    // statement): handed over where the texts are known to need no
    // conversion at the end.
    if (OnObject && cp != 0 && !Objects.empty()) handOver();
    Objects.push_back(std::move(obj));
  }
  // A header that ends before its Data line, with no object after it: the
  // text was cut in its header.
  if (!sawData && !haveHeaderEnd) GisRaiseBadFormat(mifPath);
  // The .mid holds a row for every object: rows left over after the last
  // object mean the .mif was cut and lost the objects they belong to.
  if (haveMid)
    for (size_t i = midAt; i < midEnd; ++i)
      if (const char c = midBytes[i]; c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0')
        GisRaiseBadFormat(mifPath);
  if (!Objects.empty()) Objects.back().TextEnd = mif.Size();
  if (!haveHeaderEnd) HeaderEnd = mif.Size();
  if (cp == 0) {
    // No Charset: UTF-8 when every text is, else the code page given.
    CodePage = allUtf8 ? 65001 : codePage;
    if (CodePage != 65001) {
      auto convert = [&](std::string& s) { s = ConvertStr2StrCP(s, CodePage, 65001); };
      for (TGIS_MifColumn& c : Columns) convert(c.Name);
      for (TGIS_MifObject& o : Objects) {
        if (o.IsText) convert(o.Label);
        for (size_t i = 0; i < o.Values.size() && i < Columns.size(); ++i)
          if (Columns[i].FieldType == gisFieldTypeString && Columns[i].TypeName.empty() && o.Values[i].IsString())
            o.Values[i] = TGIS_Variant(ConvertStr2StrCP(o.Values[i].AsString(), CodePage, 65001));
      }
    }
  }
  if (OnObject) {
    for (TGIS_MifObject& o : Objects) OnObject(o, handedOver++);
    Objects.clear();
  }
}

void TGIS_FileMIF::Write(const std::string& mifPath, const std::string& midPath, const TGIS_Extent& bounds,
                         int32_t codePage, const TGIS_FileMIF* base, bool keepColumns) const {
  const std::unique_ptr<cc::files::FileSetReplace> set = GisBeginFileSet({mifPath, midPath});
  size_t written = 0;
  {
    TGIS_BufferedFileStream mif(set->TemporaryPath(0), true);
    TGIS_BufferedFileStream mid(set->TemporaryPath(1), true);
    written = Write(mif, mid, bounds, codePage, base, keepColumns);
  }
  // The new pair must read back, object for object, before it replaces the
  // old one: a pair that would not open again is refused here, and the
  // files stay as they were (the temporaries go with the set).
  std::string fault;
  try {
    TGIS_FileMIF check;
    check.KeepTexts = false;
    size_t objects = 0;
    check.OnObject = [&](TGIS_MifObject&, size_t) { ++objects; };
    check.Read(set->TemporaryPath(0), set->TemporaryPath(1), codePage);
    if (objects != written) fault = fmt::format("{} objects read of {} written", objects, written);
  } catch (const std::exception& e) {
    fault = e.what();
  }
  if (!fault.empty())
    throw EGIS_Exception(GIS_RS_ERR_FILEWRITE, mifPath, 0, "; the pair written would not read back (" + fault + ")");
  GisCommitFileSet(*set);
}

size_t TGIS_FileMIF::Write(TStream& mif, TStream& mid, const TGIS_Extent& bounds, int32_t codePage,
                           const TGIS_FileMIF* base, bool keepColumns) const {
  size_t written = 0;
  // Over a pair read before, the texts go in its code page and line ends.
  if (base) codePage = base->CodePage;
  // The name the Charset statement gives the code page; a code page
  // without a name: the texts go as UTF-8 under "Neutral".
  if (charsetName(codePage).empty()) codePage = 65001;
  const std::string eol = base ? base->LineEnd : std::string("\r\n");
  // Columns stated again among the objects are stated once, in the header,
  // and every row is written with all of them: a row kept as read before
  // such a statement would hold fewer values than the header then names.
  const bool lateColumns = base && !base->LateColumns.empty();
  if (lateColumns) keepColumns = false;
  // A date column whose values hold a time of day is written as a
  // date-time column, so that the time is not lost.
  std::vector<std::string> typeNames(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) {
    typeNames[i] = Columns[i].TypeName;
    if (Columns[i].FieldType != gisFieldTypeDate || !typeNames[i].empty()) continue;
    for (const TGIS_MifObject& o : Objects)
      if (i < o.Values.size() && o.Values[i].VarType() == TGIS_VariantType::Date &&
          dayMilliseconds(o.Values[i].AsDouble()) != 0) {
        typeNames[i] = "DateTime";
        break;
      }
  }
  // A text written anew that the pair's code page cannot hold turns the
  // whole pair to UTF-8 under "Neutral" (what is kept is converted), so
  // that no letter is lost.
  const int32_t readCodePage = codePage;
  auto fits = [&](const std::string& text) {
    return ConvertStr2StrCP(ConvertStr2StrCP(text, 65001, codePage), codePage, 65001) == text;
  };
  bool toUtf8 = false;
  if (base && codePage != 65001) {
    for (size_t i = 0; !toUtf8 && !keepColumns && i < Columns.size(); ++i) toUtf8 = !fits(Columns[i].Name);
    for (const TGIS_MifObject& o : Objects) {
      if (toUtf8) break;
      if (o.KeepRow && o.From >= 0) continue;
      for (size_t i = 0; !toUtf8 && i < Columns.size() && i < o.Values.size(); ++i)
        toUtf8 = Columns[i].FieldType == gisFieldTypeString && o.Values[i].IsString() && !fits(o.Values[i].AsString());
    }
    if (toUtf8) codePage = 65001;
  }
  // Texts of the engine (UTF-8) as the file holds them.
  auto fileText = [&](const std::string& text) {
    return codePage == 65001 ? text : ConvertStr2StrCP(text, 65001, codePage);
  };

  {
    auto write = [](TStream& s, const std::string& text) {
      if (!text.empty()) s.WriteBuffer(text.data(), int64_t(text.size()));
    };
    // A piece of a text read, as read or turned to UTF-8.
    auto raw = [&](TStream& s, const std::string& text, size_t from, size_t to) {
      if (to <= from) return;
      if (!toUtf8) s.WriteBuffer(text.data() + from, int64_t(to - from));
      else write(s, ConvertStr2StrCP(text.substr(from, to - from), readCodePage, 65001));
    };
    // A piece of the .mif read, without the Columns statements among the
    // objects.
    auto rawMif = [&](TStream& s, size_t from, size_t to) {
      for (const auto& [begin, end] : base->LateColumns) {
        if (end <= from || begin >= to) continue;
        raw(s, *base->MifText, from, begin);
        from = std::max(from, end);
      }
      raw(s, *base->MifText, from, to);
    };
    auto put = [&](TStream& s, const std::string& text) { write(s, text + eol); };
    auto num = [](double v) { return DotFloatToStr(v); };
    auto columnText = [&] {
      std::string out = fmt::format("Columns {}", Columns.size()) + eol;
      for (size_t i = 0; i < Columns.size(); ++i) {
        const TGIS_MifColumn& c = Columns[i];
        const std::string name = fileText(c.Name);
        if (!typeNames[i].empty()) {
          out += " " + name + " " + typeNames[i] + eol;
          continue;
        }
        switch (c.FieldType) {
          case gisFieldTypeString: out += fmt::format(" {} Char({})", name, c.Width); break;
          case gisFieldTypeNumber: out += fmt::format(" {} Decimal ({},{})", name, c.Width, c.Decimals); break;
          case gisFieldTypeFloat: out += " " + name + " Float"; break;
          case gisFieldTypeBoolean: out += " " + name + " Logical"; break;
          case gisFieldTypeDate: out += " " + name + " Date"; break;
        }
        out += eol;
      }
      return out;
    };
    if (base && base->MifText) {
      // The header as read: version, charset, delimiter, coordinate system
      // and whatever else it holds.
      const std::string& text = *base->MifText;
      const bool columnsRead = base->ColumnsEnd > base->ColumnsBegin;
      std::string header;
      if (keepColumns || !columnsRead) {
        header = text.substr(0, base->HeaderEnd);
        if (toUtf8) header = ConvertStr2StrCP(header, readCodePage, 65001);
        if (!keepColumns && !Columns.empty()) {
          // A header without a Columns statement gets one, before its Data
          // line (at its end when it has none).
          if (!header.empty() && header.back() != '\n') header += eol;
          size_t at = header.size();
          for (size_t line = 0, next; line < header.size(); line = next) {
            next = header.find('\n', line);
            next = next == std::string::npos ? header.size() : next + 1;
            const size_t first = header.find_first_not_of(" \t", line);
            if (first < next && GisSameText(GisTrimBlanks(header.substr(first, next - first)), "DATA")) {
              at = line;
              break;
            }
          }
          header.insert(at, columnText());
        }
      } else {
        header = text.substr(0, base->ColumnsBegin);
        std::string rest = text.substr(base->ColumnsEnd, base->HeaderEnd - base->ColumnsEnd);
        if (toUtf8) {
          header = ConvertStr2StrCP(header, readCodePage, 65001);
          rest = ConvertStr2StrCP(rest, readCodePage, 65001);
        }
        header += columnText() + rest;
      }
      // A header cut short of its last line end.
      if (!header.empty() && header.back() != '\n') header += eol;
      if (toUtf8) {
        // The Charset statement names UTF-8 now; a header without one gets
        // one after its first line.
        const std::string neutral = "Charset \"" + charsetName(65001) + "\"";
        size_t line = 0;
        bool done = false;
        for (size_t next; !done && line < header.size(); line = next) {
          next = header.find('\n', line);
          next = next == std::string::npos ? header.size() : next + 1;
          const size_t first = header.find_first_not_of(" \t", line);
          if (first < next && GisSameText(header.substr(first, 7), "CHARSET")) {
            const size_t end = header[next - 1] == '\n' ? (next >= 2 && header[next - 2] == '\r' ? next - 2 : next - 1) : next;
            header.replace(first, end - first, neutral);
            done = true;
          }
        }
        if (!done) {
          const size_t firstEnd = header.find('\n');
          header.insert(firstEnd == std::string::npos ? header.size() : firstEnd + 1, neutral + eol);
        }
      }
      write(mif, header);
    } else {
      put(mif, "Version 300");
      // The charset names the code page the texts are written in, so that
      // other readers convert them.
      put(mif, "Charset \"" + charsetName(codePage) + "\"");
      put(mif, "Delimiter \",\"");
      if (!CoordSys.empty())
        put(mif, CoordSys);
      else
        put(mif, "CoordSys NonEarth Units \"m\" Bounds (" + num(bounds.XMin) + ", " + num(bounds.YMin) + ") (" +
                     num(bounds.XMax) + ", " + num(bounds.YMax) + ")");
      write(mif, columnText());
      put(mif, "Data");
      put(mif, "");
    }
    const char delimiter = base && !base->Delimiter.empty() ? base->Delimiter[0] : ',';
    auto row = [&](const TGIS_MifObject& o) {
      std::string r;
      for (size_t i = 0; i < Columns.size(); ++i) {
        if (i) r += delimiter;
        const TGIS_Variant v = i < o.Values.size() ? o.Values[i] : TGIS_Variant::Null();
        if (v.IsEmptyOrNull()) continue;
        const TGIS_MifColumn& c = Columns[i];
        if (typeNames[i] == "Time") {
          // The digits hhmmssmmm of a time text; another text as a text.
          if (const std::string d = timeDigits(v.AsString()); !d.empty()) {
            r += d;
            continue;
          }
        }
        switch (c.FieldType) {
          case gisFieldTypeString: {
            std::string s;
            try {
              s = codePage == 65001 ? v.AsString() : ConvertStr2StrCP(v.AsString(), 65001, codePage);
            } catch (const std::exception&) {
            }
            // A double quote is written doubled, as readers of the format
            // expect; line breaks and tabs stay inside the quotes, where
            // readers take them as part of the value (OGR reads such a
            // value whole, its line break as LF).
            for (size_t at = 0; (at = s.find('"', at)) != std::string::npos; at += 2) s.insert(at, 1, '"');
            r += "\"" + s + "\"";
            break;
          }
          case gisFieldTypeNumber: {
            // Whole numbers exactly, beyond 2^53 too (in a column with
            // decimals, with their zeros after the point).
            double d = 0;
            if (v.IsOrdinal())
              r += fmt::format("{}", v.AsInt64()) + (c.Decimals > 0 ? "." + std::string(size_t(c.Decimals), '0') : "");
            else r += fmt::format("{:.{}f}", v.TryAsDouble(d) ? d : 0.0, std::max(c.Decimals, 0));
            break;
          }
          case gisFieldTypeFloat: {
            double d = 0;
            if (!v.TryAsDouble(d)) d = 0;
            r += num(d);
            break;
          }
          case gisFieldTypeBoolean: {
            bool b = false;
            try {
              b = v.AsBoolean();
            } catch (const std::exception&) {
            }
            r += b ? "1" : "0";
            break;
          }
          case gisFieldTypeDate: {
            int32_t y, m, d;
            const double days = v.AsDouble();
            GisDbfDecodeDate(days, y, m, d);
            if (typeNames[i] == "DateTime") {
              const int64_t ms = dayMilliseconds(days);
              r += fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:03}", y, m, d, ms / 3600000, ms / 60000 % 60,
                               ms / 1000 % 60, ms % 1000);
            } else {
              r += fmt::format("\"{:04}{:02}{:02}\"", y, m, d);
            }
            break;
          }
        }
      }
      put(mid, r);
    };
    auto coords = [&](const std::vector<TGIS_Point>& part) {
      put(mif, fmt::format("  {}", part.size()));
      for (const TGIS_Point& p : part) put(mif, num(p.X) + " " + num(p.Y));
    };
    auto geometry = [&](const TGIS_MifObject& o) {
      if (o.Parts.empty() || o.Parts[0].empty()) {
        // No geometry: an object all the same, so that its row stays.
        put(mif, "None");
        return;
      }
      switch (o.Kind) {
        case gisShapeTypePoint:
          put(mif, "Point " + num(o.Parts[0][0].X) + " " + num(o.Parts[0][0].Y));
          break;
        case gisShapeTypeArc:
          if (o.Parts.size() == 1) {
            put(mif, fmt::format("PLine {}", o.Parts[0].size()));
            for (const TGIS_Point& p : o.Parts[0]) put(mif, num(p.X) + " " + num(p.Y));
          } else {
            put(mif, fmt::format("PLine Multiple {}", o.Parts.size()));
            for (const auto& part : o.Parts) coords(part);
          }
          break;
        case gisShapeTypePolygon:
          put(mif, fmt::format("Region {}", o.Parts.size()));
          for (const auto& part : o.Parts) coords(part);
          break;
        default: put(mif, "None"); break;
      }
    };
    const TGIS_MifObject* read = nullptr;
    for (const TGIS_MifObject& o : Objects) {
      read = base && o.From >= 0 && size_t(o.From) < base->Objects.size() ? &base->Objects[size_t(o.From)] : nullptr;
      const bool points = std::any_of(o.Parts.begin(), o.Parts.end(), [](const auto& p) { return !p.empty(); });
      if (o.Kind == gisShapeTypeMultiPoint && !read && points) {
        // One Point object per point, each with its own row.
        for (const auto& part : o.Parts)
          for (const TGIS_Point& p : part) {
            put(mif, "Point " + num(p.X) + " " + num(p.Y));
            row(o);
            ++written;
          }
        continue;
      }
      if (read && o.KeepGeometry) {
        rawMif(mif, read->TextBegin, read->TextEnd);
      } else if (read && read->IsText && !o.Parts.empty() && !o.Parts[0].empty()) {
        // A text moved: its statement and box, moved with its point (the
        // box's left and top), then its clauses.
        const size_t boxStart = read->BoxBegin > read->TextBegin ? read->BoxBegin : read->GeometryEnd;
        rawMif(mif, read->TextBegin, std::min(boxStart, read->GeometryEnd));
        const double dx = o.Parts[0][0].X - read->TextBox[0], dy = o.Parts[0][0].Y - read->TextBox[3];
        put(mif, "    " + num(read->TextBox[0] + dx) + " " + num(read->TextBox[1] + dy) + " " +
                     num(read->TextBox[2] + dx) + " " + num(read->TextBox[3] + dy));
        rawMif(mif, read->GeometryEnd, read->TextEnd);
      } else {
        geometry(o);
        // The object's style clauses stay with it.
        if (read) rawMif(mif, read->GeometryEnd, read->TextEnd);
      }
      ++written;
      if (read && o.KeepRow && !lateColumns && read->RowEnd > read->RowBegin) {
        raw(mid, *base->MidText, read->RowBegin, read->RowEnd);
        if ((*base->MidText)[read->RowEnd - 1] != '\n') mid.WriteBuffer(eol.data(), int64_t(eol.size()));
      } else {
        row(o);
      }
    }
  }
  return written;
}
