#include "engine/formats/exchange/e00/GisFileE00.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisTokenizer.h"

namespace {

constexpr size_t kLineWidth = 80;
// Longest logical line kept; longer lines are cut (no record needs more).
constexpr size_t kMaxLine = 256;

void pad(std::string& line) {
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  if (line.size() < kLineWidth) line.append(kLineWidth - line.size(), ' ');
}

// Decodes compressed characters into a logical line held in a buffer of
// fixed room (out, n: the characters so far). The state machine: 0 plain,
// 1 after "~", 2 after "~ " (a run of blanks), 3 in a packed number, 4 a
// number digit pair above 91, 5 a "~" right after a number. Control
// characters (line ends among them) are passed over in every state.
//
// Each byte is looked up in a table of its kind and the state acts on the
// kind: one branch a byte where a chain of comparisons would take several
// (the decoder reads every byte of a compressed file).
class Decoder {
public:
  // Most characters one byte adds to the line: a run of blanks of the
  // highest count byte.
  static constexpr size_t kMostAdded = 255 - 32;

  // Feeds the bytes from p on, up to end or to the byte that completes
  // the logical line (then ended is set); answers where it stopped, or
  // nullptr for input no encoder writes.
  const char* Feed(const char* p, const char* const end, char* out, size_t& n, bool& ended) {
    ended = false;
    while (p != end) {
      const uint8_t c = uint8_t(*p++);
      switch (state_) {
        case 0:
          switch (kKind.of[c]) {
            case kControl: break;
            case kTilde: state_ = 1; break;
            default:
              out[n++] = char(c);
              p = copyPlain(p, end, out, n);
          }
          break;
        case 1:
          switch (kKind.of[c]) {
            case kControl:
            case kOther: break;
            case kBlank: state_ = 2; break;
            case kClose:
              ended = true;
              state_ = 0;
              return p;
            case kMinus:
            case kTilde:
              out[n++] = char(c);
              state_ = 0;
              break;
            case kMark: {
              const int k = c - 33;
              pointIn_ = uint8_t(k % 15);
              odd_ = k >= 45;
              exponent_ = (k / 15) % 3;
              state_ = 3;
              break;
            }
          }
          break;
        case 2:
          switch (kKind.of[c]) {
            case kControl: break;
            case kBlank: state_ = 0; break;
            default:
              std::memset(out + n, ' ', size_t(c - 32));
              n += size_t(c - 32);
              state_ = 0;
          }
          break;
        case 3: {
          const uint8_t k = kNumber.of[c];
          switch (k) {
            case kNumberControl: break;
            case kEscape: state_ = 4; break;
            case kInvalid: return nullptr;
            case kEnd:
              // A blank or "~" ends the number.
              if (!endNumber(out, n)) return nullptr;
              if (c == ' ') {
                out[n++] = ' ';
                state_ = 0;
              } else {
                state_ = 5;
              }
              break;
            default:
              pair(k, out, n);
              p = copyPairs(p, end, out, n);
          }
          break;
        }
        case 4:
          if (c < 32) break;
          // A pair above 91: 92 and up, so the byte is at most "(".
          if (c > '(') return nullptr;
          state_ = 3;
          pair(uint8_t(92 + c - 33), out, n);
          break;
        case 5:
          switch (kKind.of[c]) {
            case kControl: break;
            case kBlank: state_ = 2; break;
            case kClose:
              ended = true;
              state_ = 0;
              return p;
            default:
              out[n++] = char(c);
              state_ = 0;
          }
          break;
      }
    }
    return p;
  }

private:
  struct Bytes {
    uint8_t of[256];
  };
  // The kinds of bytes: control characters, the blank, "~", "}", "-", the
  // other marks that start a packed number ("!" to "z") and the rest.
  static constexpr uint8_t kControl = 0, kBlank = 1, kTilde = 2, kClose = 3, kMinus = 4, kMark = 5, kOther = 6;
  static constexpr Bytes kKind = [] {
    Bytes a{};
    for (int c = 0; c < 256; ++c)
      a.of[c] = c < 32 ? kControl
                : c == ' ' ? kBlank
                : c == '~' ? kTilde
                : c == '}' ? kClose
                : c == '-' ? kMinus
                : c >= '!' && c <= 'z' ? kMark
                           : kOther;
    return a;
  }();
  // What a byte is within a packed number: below 100 the digit pair it
  // stands for, else a blank or "~" (the end), the escape to the pairs
  // above 91, a control character, or no byte of a number.
  static constexpr uint8_t kEnd = 100, kEscape = 101, kNumberControl = 102, kInvalid = 103;
  static constexpr Bytes kNumber = [] {
    Bytes a{};
    for (int c = 0; c < 256; ++c) {
      const int v = c - 33;
      a.of[c] = c < 32                  ? kNumberControl
                : c == ' ' || c == '~'  ? kEnd
                : v == 92               ? kEscape
                : v >= 0 && v <= 99     ? uint8_t(v)
                                        : kInvalid;
    }
    return a;
  }();
  // Digits still to come before the point after a pair is written: none
  // once the point is written or passed.
  static constexpr Bytes kAfterPair = [] {
    Bytes a{};
    for (int k = 0; k < 256; ++k) a.of[k] = uint8_t(k > 2 ? k - 2 : 0);
    return a;
  }();

  // The rest of a run of plain characters, copied as they are.
  static const char* copyPlain(const char* p, const char* const end, char* out, size_t& n) {
    for (; p != end; ++p) {
      switch (kKind.of[uint8_t(*p)]) {
        case kControl:
        case kTilde: return p;
        default: out[n++] = *p;
      }
    }
    return p;
  }
  // The rest of a run of digit pairs.
  const char* copyPairs(const char* p, const char* const end, char* out, size_t& n) {
    for (; p != end; ++p) {
      const uint8_t k = kNumber.of[uint8_t(*p)];
      switch (k) {
        case kEnd:
        case kEscape:
        case kNumberControl:
        case kInvalid: return p;
        default: pair(k, out, n);
      }
    }
    return p;
  }
  // Two digits, and the decimal point after the one it follows.
  void pair(uint8_t v, char* out, size_t& n) {
    const char tens = char('0' + v / 10), ones = char('0' + v % 10);
    switch (pointIn_) {
      case 1:
        out[n] = tens;
        out[n + 1] = '.';
        out[n + 2] = ones;
        n += 3;
        break;
      case 2:
        out[n] = tens;
        out[n + 1] = ones;
        out[n + 2] = '.';
        n += 3;
        break;
      default:
        out[n] = tens;
        out[n + 1] = ones;
        n += 2;
    }
    pointIn_ = kAfterPair.of[pointIn_];
  }
  // The end of a packed number: the pad digit of an odd count goes, and
  // the exponent's mark and sign go before its last two digits; false
  // when the line is too short for them.
  bool endNumber(char* out, size_t& n) {
    if (odd_) {
      if (n == 0) return false;
      --n;
    }
    if (exponent_ != 0) {
      if (n < 2) return false;
      out[n + 1] = out[n - 1];
      out[n] = out[n - 2];
      out[n - 2] = 'E';
      out[n - 1] = exponent_ == 1 ? '+' : '-';
      n += 2;
    }
    return true;
  }

  int state_ = 0;
  // Digits of the number still to come before its decimal point (none
  // when 0).
  uint8_t pointIn_ = 0;
  bool odd_ = false;
  int exponent_ = 0;
};

// The longest logical line a compressed file may decode to before it is
// taken for garbage (no logical line is this long).
constexpr size_t kLongestDecoded = 64 * kMaxLine;

}  // namespace

TGIS_E00Lines::TGIS_E00Lines(TStream& stream, std::string path)
    : raw_(stream, kMaxLine), stream_(stream), path_(std::move(path)) {}

void TGIS_E00Lines::Fail() const { throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path_, lineCount_); }

bool TGIS_E00Lines::readCompressed(std::string& line) {
  // The line is decoded into a buffer of its greatest room (kept for the
  // next lines) from the bytes read ahead, a run of them at a time.
  if (!decoded_) decoded_.reset(new char[kLongestDecoded + Decoder::kMostAdded + 1]);
  char* const out = decoded_.get();
  size_t n = 0;
  Decoder d;
  bool any = false;
  for (std::string_view ahead = raw_.Ahead(); !ahead.empty(); ahead = raw_.Ahead()) {
    any = true;
    const char* p = ahead.data();
    const char* const end = p + ahead.size();
    bool ended = false;
    while (p != end && !ended) {
      // The line's length is checked after as many bytes as cannot take
      // it past its bound, and after each byte near the bound.
      const size_t safe = std::max<size_t>((kLongestDecoded - n) / Decoder::kMostAdded, 1);
      const char* const stop = size_t(end - p) > safe ? p + safe : end;
      p = d.Feed(p, stop, out, n, ended);
      if (!p || n > kLongestDecoded) Fail();
    }
    raw_.Skip(size_t(p - ahead.data()));
    if (ended) {
      ++lineCount_;
      line.assign(out, std::min(n, kMaxLine));
      return true;
    }
  }
  // The stream ended inside a logical line: what was decoded is the line.
  if (any && n > 0) {
    ++lineCount_;
    line.assign(out, n);
    return true;
  }
  return false;
}

bool TGIS_E00Lines::ReadLine(std::string& line) {
  line.clear();
  if (compressed_) {
    if (!readCompressed(line)) return false;
  } else {
    if (!raw_.ReadLine(line)) return false;
    ++lineCount_;
  }
  if (OnProgress && (lineCount_ - 1) % 100 == 0) OnProgress(stream_.getPosition(), stream_.getSize());
  pad(line);
  return true;
}

std::vector<std::string> TGIS_E00Lines::DecodeAll(const std::string& compressed) {
  TMemoryStream m;
  m.WriteBuffer(compressed.data(), int64_t(compressed.size()));
  m.setPosition(0);
  TGIS_E00Lines lines(m, "");
  lines.setCompressed(true);
  std::vector<std::string> out;
  std::string l;
  while (lines.compressed_ && lines.readCompressed(l)) {
    out.push_back(l);
    l.clear();
  }
  return out;
}

namespace {

// Fixed-width fields of the current logical line, continuing on the next
// logical lines when the line runs out.
class Fields {
public:
  explicit Fields(TGIS_E00Lines& lines) : lines_(lines) {}

  // Empties the line: the next field starts on the next logical line.
  void exxFinishLine() {
    line_.clear();
    pos_ = 0;
  }
  bool exxReadLine() {
    exxFinishLine();
    return lines_.ReadLine(line_);
  }
  void exxMustReadLine() {
    if (!exxReadLine()) lines_.Fail();
  }
  const std::string& Line() const { return line_; }

  std::string exxGetToken(size_t n) {
    std::string out;
    exxAppendToken(out, n);
    return out;
  }
  // The next n characters appended to out.
  void exxAppendToken(std::string& out, size_t n) {
    while (n > 0) {
      if (pos_ >= line_.size()) exxMustReadLine();
      const size_t k = std::min(n, line_.size() - pos_);
      out.append(line_, pos_, k);
      pos_ += k;
      n -= k;
    }
  }
  int32_t Int(size_t n) {
    const std::string_view t = token(n);
    int32_t v = 0;
    if (trimmed(t).empty() || !GisExchangeInt(t, v)) lines_.Fail();
    return v;
  }
  double Real(size_t n) {
    double v = 0;
    if (!GisTryStrToFloat(trimmed(token(n)), '.', v)) lines_.Fail();
    return v;
  }

private:
  // The next n characters: seen in the line where they lie within it
  // (fields seldom run onto the next line), else joined.
  std::string_view token(size_t n) {
    if (pos_ < line_.size() && line_.size() - pos_ >= n) {
      const std::string_view t(line_.data() + pos_, n);
      pos_ += n;
      return t;
    }
    joined_.clear();
    exxAppendToken(joined_, n);
    return joined_;
  }
  // Without the blanks and control characters at its ends (as
  // GisTrimBlanks).
  static std::string_view trimmed(std::string_view t) {
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
    return t;
  }

  TGIS_E00Lines& lines_;
  std::string line_;
  size_t pos_ = 0;
  std::string joined_;
};

size_t coordWidth(bool dbl) { return dbl ? 21 : 14; }

// The most points an arc makes room for before they are read.
constexpr int32_t kArcPointsReserved = 4096;

bool precision(const std::string& token, TGIS_E00Lines& lines) {
  if (token == "2") return false;
  if (token == "3") return true;
  lines.Fail();
}

// The n points of an arc, X then Y, on the lines after its record: one
// point a line in double precision, two in single.
void doArcElement(Fields& f, bool dbl, int32_t n, TGIS_E00Arc& arc, int64_t bytesLeft) {
  const size_t w = coordWidth(dbl);
  const int32_t perLine = dbl ? 1 : 2;
  // Room for the points the arc says it has (within a bound: the count
  // is the file's, checked only as the points are read), and no more
  // than the rest of the file can hold (a point takes more than a byte
  // in either form).
  arc.Points.reserve(size_t(std::min<int64_t>({n, kArcPointsReserved, bytesLeft})));
  for (int32_t i = 0; i < n; ++i) {
    if (i % perLine == 0) f.exxMustReadLine();
    TGIS_Point p;
    p.X = f.Real(w);
    p.Y = f.Real(w);
    arc.Points.push_back(p);
  }
}

void doArc(Fields& f, TGIS_E00Lines& lines, bool dbl, TGIS_E00Coverage& cov) {
  while (f.exxReadLine()) {
    TGIS_E00Arc arc;
    arc.CoverageId = f.Int(10);
    if (arc.CoverageId == -1) return;
    f.Int(10);  // identifier
    for (int k = 0; k < 4; ++k) f.Int(10);  // from and to node, left and right polygon
    const int32_t n = f.Int(10);
    if (n < 0) lines.Fail();
    doArcElement(f, dbl, n, arc, lines.BytesLeft());
    cov.Arcs.push_back(std::move(arc));
  }
  lines.Fail();  // the section has no end mark
}

// A label after its coverage id: the polygon it lies in and its point,
// then its bounding box lines (not used).
void doLabElement(Fields& f, bool dbl, TGIS_E00Label& lab) {
  const size_t w = coordWidth(dbl);
  lab.PolygonId = f.Int(10);
  lab.Point.X = f.Real(w);
  lab.Point.Y = f.Real(w);
  f.exxMustReadLine();
  if (dbl) f.exxMustReadLine();
}

void doLab(Fields& f, TGIS_E00Lines& lines, bool dbl, TGIS_E00Coverage& cov) {
  while (f.exxReadLine()) {
    TGIS_E00Label lab;
    lab.CoverageId = f.Int(10);
    if (lab.CoverageId == -1) return;
    doLabElement(f, dbl, lab);
    cov.Labels.push_back(lab);
  }
  lines.Fail();
}

void doPal(Fields& f, TGIS_E00Lines& lines, bool dbl, TGIS_E00Coverage& cov) {
  const size_t w = coordWidth(dbl);
  while (f.exxReadLine()) {
    const int32_t n = f.Int(10);
    if (n == -1) return;
    if (n < 0) lines.Fail();
    f.Real(w);
    f.Real(w);
    if (dbl) f.exxMustReadLine();
    f.Real(w);
    f.Real(w);
    std::vector<int32_t> arcs;
    for (int32_t i = 0; i < n; ++i) {
      if (i % 2 == 0) f.exxMustReadLine();
      arcs.push_back(f.Int(10));
      f.Int(10);  // node
      f.Int(10);  // polygon on the other side
    }
    cov.Polygons.push_back(std::move(arcs));
  }
  lines.Fail();
}

void doPrj(Fields& f, TGIS_E00Lines& lines) {
  while (f.exxReadLine()) {
    // The line, trimmed, is EOP in any case (looked at in place).
    std::string_view t = f.Line();
    while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
    while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
    if (t.size() == 3 && std::toupper(static_cast<unsigned char>(t[0])) == 'E' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'O' && std::toupper(static_cast<unsigned char>(t[2])) == 'P')
      return;
  }
  lines.Fail();
}

int32_t token(const std::vector<std::string>& tokens, size_t i, TGIS_E00Lines& lines) {
  if (i >= tokens.size()) lines.Fail();
  int32_t v = 0;
  const std::string& t = tokens[i];
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < 0) lines.Fail();
  return v;
}

int32_t column(const std::string& line, size_t from, size_t count) {
  const std::string t = GisTrimBlanks(std::string_view(line).substr(from, count));
  int32_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return INT32_MIN;
  return v;
}

void doAttribute(Fields& f, TGIS_E00Lines& lines, const std::vector<std::string>& tokens,
               std::string suffix, TGIS_E00Coverage& cov) {
  TGIS_E00Table t;
  t.Name = tokens[0];
  t.Suffix = std::move(suffix);
  t.AfterArcs = cov.HasArcs;
  t.AfterLabels = cov.HasLabels;
  t.AfterPolygons = cov.HasPolygons;
  const bool xx = tokens.size() > 1 && tokens[1] == "XX";
  const int32_t items = token(tokens, xx ? 3 : 2, lines);
  const int32_t records = token(tokens, xx ? 5 : 4, lines);
  for (int32_t i = 0; i < items; ++i) {
    f.exxMustReadLine();
    const std::string& l = f.Line();
    TGIS_E00Item it;
    it.Name = GisTrimBlanks(std::string_view(l).substr(0, 16));
    it.Width = column(l, 16, 3);
    it.Decimals = l[32] == '-' ? 0 : column(l, 33, 1);
    it.InfoType = column(l, 34, 3);
    const int32_t index = column(l, 65, 4);
    it.Used = index != INT32_MIN && index > 0;
    if (!it.Used) {
      t.Items.push_back(it);
      continue;
    }
    if (it.Width == INT32_MIN || it.Width <= 0 || it.Decimals == INT32_MIN || it.Decimals < 0)
      lines.Fail();
    switch (it.InfoType) {
      case 10: it.Characters = 8; break;
      case 20:
      case 30: it.Characters = it.Width; break;
      case 40: it.Characters = 14; break;
      case 50:
        if (it.Width == 2) it.Characters = 6;
        else if (it.Width == 4) it.Characters = 11;
        else lines.Fail();
        break;
      case 60:
        if (it.Width == 4) it.Characters = 14;
        else if (it.Width == 8) it.Characters = 24;
        else lines.Fail();
        break;
      default: lines.Fail();
    }
    // No export record is longer than INFO's record limit.
    if (it.Characters > 4096) lines.Fail();
    t.Items.push_back(it);
  }
  for (const TGIS_E00Item& it : t.Items)
    if (it.Used) {
      t.Offsets.push_back(t.RecordWidth);
      t.RecordWidth += size_t(it.Characters);
    }
  for (int32_t r = 0; r < records; ++r) {
    f.exxMustReadLine();
    for (const TGIS_E00Item& it : t.Items)
      if (it.Used) f.exxAppendToken(t.Texts, size_t(it.Characters));
    ++t.RecordCount;
  }
  cov.Tables.push_back(std::move(t));
}

// Whether a line starts an attribute table of arcs or points of another
// name than the coverage's: a name ending in .AAT or .PAT, then the
// header's counts.
bool attributeTable(const std::string& upperName, const std::vector<std::string>& tokens) {
  if (upperName.size() <= 4) return false;
  const std::string suffix = upperName.substr(upperName.size() - 4);
  if (suffix != ".AAT" && suffix != ".PAT") return false;
  const bool xx = tokens.size() > 1 && tokens[1] == "XX";
  const size_t last = xx ? 5 : 4;
  if (tokens.size() <= last) return false;
  for (size_t i = xx ? 2 : 1; i <= last; ++i) {
    int32_t v = 0;
    const std::string& n = tokens[i];
    const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
    if (r.ec != std::errc() || r.ptr != n.data() + n.size()) return false;
  }
  return true;
}

// Whether a line's first word is one the reading acts on: EOS, a section
// read (ARC, LAB, PAL, PRJ) or the name of an attribute table (ending in
// .AAT or .PAT, in any case).
bool startsSection(std::string_view w) {
  if (w == "EOS" || w == "ARC" || w == "LAB" || w == "PAL" || w == "PRJ") return true;
  if (w.size() < 4 || w[w.size() - 4] != '.') return false;
  const std::string suffix = GisUpperCase(w.substr(w.size() - 3));
  return suffix == "AAT" || suffix == "PAT";
}

}  // namespace

TGIS_E00Coverage GisReadE00(TStream& stream, const std::string& path,
                            const std::function<void(int64_t position, int64_t size)>& progress) {
  TGIS_E00Coverage cov;
  TGIS_E00Lines lines(stream, path);
  lines.OnProgress = progress;
  Fields f(lines);
  TGIS_Tokenizer tok;
  // The coverage's name in upper case, for the names of its tables.
  std::string upperName;
  bool first = true;
  // Whether the export's end line (EOS) was met: every export ends with
  // it, so a file without it was cut short.
  bool ended = false;
  while (f.exxReadLine()) {
    // Past the EXP line, only lines whose first word names a section or
    // a table (or ends the export) do anything: the others (the sections
    // and tables not read, their records) are not split.
    if (!first) {
      std::string_view w;
      if (!TGIS_Tokenizer::FirstToken(f.Line(), ' ', w) || !startsSection(w)) continue;
    }
    tok.Execute(f.Line(), " ");
    const std::vector<std::string>& t = tok.Result;
    if (first) {
      first = false;
      if (t.size() < 3 || t[0] != "EXP" || (t[1] != "0" && t[1] != "1")) lines.Fail();
      // The name is the rest of the line from the third token on.
      const std::string& l = f.Line();
      const size_t at = l.find(t[2]);
      cov.Name = GetFileNameNoExt(GisTrimBlanks(l.substr(at == std::string::npos ? 0 : at)));
      upperName = GisUpperCase(cov.Name);
      cov.Compressed = t[1] == "1";
      lines.setCompressed(cov.Compressed);
      continue;
    }
    if (t.empty()) continue;
    const std::string& k = t[0];
    if (k == "EOS" && t.size() == 1) {
      ended = true;
      break;
    }
    if (k == "ARC" || k == "LAB" || k == "PAL") {
      const bool dbl = precision(t.size() > 1 ? t[1] : std::string(), lines);
      if (k == "ARC") {
        cov.HasArcs = true;
        doArc(f, lines, dbl, cov);
      } else if (k == "LAB") {
        cov.HasLabels = true;
        doLab(f, lines, dbl, cov);
      } else {
        if (!cov.HasArcs) cov.PolygonsBeforeArcs = true;
        cov.HasPolygons = true;
        doPal(f, lines, dbl, cov);
      }
    } else if (k == "PRJ") {
      doPrj(f, lines);
    } else if (const std::string u = GisUpperCase(k);
               ((u.size() == upperName.size() + 4 && u.compare(0, upperName.size(), upperName) == 0) &&
                (u.compare(upperName.size(), 4, ".AAT") == 0 || u.compare(upperName.size(), 4, ".PAT") == 0)) ||
               attributeTable(u, t)) {
      // The coverage's name is matched without case: an EXP line may name
      // the file in lower case while INFO writes its tables' names in
      // upper case. Tables of another name are read too: an export renamed
      // after it was written names another file on its EXP line.
      doAttribute(f, lines, t, u.substr(u.size() - 4), cov);
      cov.Tables.back().Named = u.compare(0, u.size() - 4, upperName) == 0;
    }
  }
  if (first) lines.Fail();
  if (!ended) GisRaiseBadFormat(path);
  // Per kind of table: those of the coverage's name; when none has it, the
  // export's own (the first of that kind).
  for (const char* suffix : {".AAT", ".PAT"}) {
    bool named = false, kept = false;
    for (const TGIS_E00Table& t : cov.Tables) named |= t.Suffix == suffix && t.Named;
    std::erase_if(cov.Tables, [&](const TGIS_E00Table& t) {
      if (t.Suffix != suffix) return false;
      if (named) return !t.Named;
      if (kept) return true;
      kept = true;
      return false;
    });
  }
  cov.LineCount = lines.getLineCount();
  return cov;
}
