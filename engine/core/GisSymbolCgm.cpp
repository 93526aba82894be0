// CGM symbols: a small subset of the Computer Graphics Metafile (binary and
// clear-text encodings) read into a list of polylines and polygons, then
// replayed scaled, turned and offset for each drawing.
//
// The reader treats the file as hostile: every value is checked before use,
// unknown precisions end the command instead of reading nothing forever,
// non-finite numbers reject the file, coordinates saturate, and the number
// of points is capped.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisSymbolRound.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr int32_t kEnd = 0;

int32_t negSat(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }


class CgmReader {
public:
  CgmReader(const std::vector<uint8_t>& data, TGIS_CgmResult& out, const std::string& path)
      : d_(data), out_(out), path_(path) {}

  void Read();

private:
  // ---- command headers
  int32_t nextCommand();
  int32_t binaryHeader();
  int32_t textCommand();

  // ---- clear-text tokens
  std::string token();
  void lookAheadEnd();
  void skipToEnd();

  // ---- values
  bool take(size_t n, const uint8_t*& p);
  uint32_t byteValue();
  uint32_t wordValue();
  int64_t integerValue(uint32_t precision);
  double realValue(uint32_t precision);
  double number();  // clear text
  int32_t coord();
  double rawCoord();
  TColor colour();
  int32_t width(uint32_t mode);
  int32_t textMode(const std::string& t, int32_t current);

  // ---- primitives
  void begin(int32_t kind);
  void add(int32_t x, int32_t y);
  void addPair();
  void handle(int32_t code);
  void vdcExtent();
  void flatten(TPoint c, TPoint p, TPoint q, TPoint s, TPoint e);
  [[noreturn]] void bad() { GisRaiseBadFormat(path_); }

  const std::vector<uint8_t>& d_;
  TGIS_CgmResult& out_;
  const std::string& path_;
  bool binary_ = false;
  size_t pos_ = 0;
  uint64_t points_ = 0;

  // Parameters of the current binary command: the bytes present, the
  // position read, the bytes still declared, the next header's position.
  std::vector<uint8_t> partitions_;
  const uint8_t* params_ = nullptr;
  size_t avail_ = 0;
  size_t read_ = 0;
  int64_t remaining_ = 0;
  size_t paramStart_ = 0;
  size_t next_ = 0;

  bool paramEnd_ = false;
  bool fileEnd_ = false;

  // Attribute state.
  double vdcScale_ = 1.0;
  uint32_t colourMode_ = 0;
  uint32_t lineWidthMode_ = 0, edgeWidthMode_ = 0;
  uint8_t vdcType_ = 0;
  uint32_t intPrec_ = 16, realPrec_ = 9, vdcIntPrec_ = 16, vdcRealPrec_ = 9;
  TColor table_[256];
  uint8_t interior_ = 1;
  TColor fill_ = 0, edge_ = 0, line_ = 0;
  int32_t edgeWidth_ = 1, lineWidth_ = 1;
  uint8_t edgeVisible_ = 1;
};

void CgmReader::Read() {
  char head[5];
  for (size_t i = 0; i < 5; ++i) head[i] = i < d_.size() ? char(d_[i]) : '!';
  binary_ = head[0] == 0;
  if (!binary_) {
    static const char kBegin[] = "BEGMF";
    for (size_t i = 0; i < 5; ++i) {
      char c = head[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != kBegin[i]) bad();
    }
  }
  out_.IsBinary = binary_;
  for (TColor& c : table_) c = GisSafeColor(0);
  fill_ = edge_ = line_ = GisSafeColor(0);
  pos_ = 0;
  next_ = 0;
  while (!fileEnd_) {
    const int32_t code = nextCommand();
    if (fileEnd_ && code == kEnd) break;
    handle(code);
    if (!binary_) skipToEnd();
  }
}

int32_t CgmReader::nextCommand() {
  paramEnd_ = false;
  return binary_ ? binaryHeader() : textCommand();
}

// ---- binary

int32_t CgmReader::binaryHeader() {
  pos_ = next_;
  auto end = [&]() {
    paramEnd_ = fileEnd_ = true;
    return kEnd;
  };
  if (pos_ + 2 > d_.size()) return end();
  const uint32_t w = (uint32_t(d_[pos_]) << 8) | d_[pos_ + 1];
  pos_ += 2;
  const int32_t cls = int32_t(w >> 12), id = int32_t((w >> 5) & 0x7F);
  size_t len = w & 0x1F;
  bool partitioned = false;
  if (len == 31) {
    if (pos_ + 2 > d_.size()) return end();
    const uint32_t lw = (uint32_t(d_[pos_]) << 8) | d_[pos_ + 1];
    pos_ += 2;
    len = lw & 0x7FFF;
    partitioned = (lw & 0x8000) != 0;
  }
  if (!partitioned) {
    paramStart_ = pos_;
    params_ = d_.data() + pos_;
    avail_ = std::min(len, d_.size() - pos_);
    // The pad byte of an odd length is skipped with the command but is no
    // value: a list of values ends at the declared length.
    remaining_ = int64_t(len);
    next_ = pos_ + len + (len & 1);
  } else {
    // A command in several partitions: their bytes are joined, each
    // partition with its own length word.
    partitions_.clear();
    size_t p = pos_;
    bool more = true;
    size_t plen = len;
    while (true) {
      const size_t have = std::min(plen, d_.size() - std::min(p, d_.size()));
      if (have) partitions_.insert(partitions_.end(), d_.begin() + p, d_.begin() + p + have);
      p += plen + (plen & 1);
      if (!more || have < plen || p + 2 > d_.size()) break;
      const uint32_t lw = (uint32_t(d_[p]) << 8) | d_[p + 1];
      p += 2;
      plen = lw & 0x7FFF;
      more = (lw & 0x8000) != 0;
      if (!more) {
        const size_t h2 = std::min(plen, d_.size() - std::min(p, d_.size()));
        if (h2) partitions_.insert(partitions_.end(), d_.begin() + p, d_.begin() + p + h2);
        p += plen + (plen & 1);
        break;
      }
    }
    paramStart_ = pos_;
    params_ = partitions_.data();
    avail_ = partitions_.size();
    remaining_ = int64_t(partitions_.size());
    next_ = p;
  }
  read_ = 0;
  if (remaining_ <= 0) paramEnd_ = true;
  return cls * 100 + id;
}

bool CgmReader::take(size_t n, const uint8_t*& p) {
  if (remaining_ <= 0) {
    paramEnd_ = true;
    return false;
  }
  if (read_ + n > avail_) {
    // The file ends inside the command: what was read is kept.
    paramEnd_ = fileEnd_ = true;
    return false;
  }
  p = params_ + read_;
  read_ += n;
  remaining_ -= int64_t(n);
  if (remaining_ <= 0) paramEnd_ = true;
  return true;
}

uint32_t CgmReader::byteValue() {
  if (!binary_) {
    const std::string t = token();
    int64_t v = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    if (t.empty() || r.ec != std::errc() || r.ptr != e)
      throw EConvertError("'" + t + "' is not a valid integer value");
    return uint32_t(uint64_t(v));
  }
  const uint8_t* p;
  return take(1, p) ? p[0] : 0;
}

uint32_t CgmReader::wordValue() {
  if (!binary_) return byteValue();
  const uint8_t* p;
  return take(2, p) ? (uint32_t(p[0]) << 8) | p[1] : 0;
}

int64_t CgmReader::integerValue(uint32_t precision) {
  if (!binary_) return GisRoundSat(number());
  if (precision != 8 && precision != 16 && precision != 24 && precision != 32) {
    // A precision this reader does not know: the rest of the command cannot
    // be read, so it ends here.
    remaining_ = 0;
    paramEnd_ = true;
    return 0;
  }
  const size_t n = precision / 8;
  const uint8_t* p;
  if (!take(n, p)) return 0;
  uint32_t u = 0;
  for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
  const uint32_t sign = 1u << (precision - 1);
  int64_t v = int64_t(u);
  if (u & sign) v -= int64_t(1) << precision;
  return v;
}

double CgmReader::realValue(uint32_t precision) {
  if (!binary_) return number();
  const uint8_t* p;
  double v = 0;
  switch (precision) {
    case 9: {
      if (!take(4, p)) return 0;
      uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
      float f;
      std::memcpy(&f, &u, 4);
      v = f;
      break;
    }
    case 12: {
      if (!take(8, p)) return 0;
      uint64_t u = 0;
      for (int i = 0; i < 8; ++i) u = (u << 8) | p[i];
      std::memcpy(&v, &u, 8);
      break;
    }
    case 16: {
      if (!take(4, p)) return 0;
      const int16_t whole = int16_t((uint16_t(p[0]) << 8) | p[1]);
      const uint16_t frac = uint16_t((uint16_t(p[2]) << 8) | p[3]);
      v = whole + frac / 65536.0;
      break;
    }
    case 32: {
      if (!take(8, p)) return 0;
      const int32_t whole =
          int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
      const uint32_t frac =
          (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
      v = whole + frac / 4294967296.0;
      break;
    }
    default:
      remaining_ = 0;
      paramEnd_ = true;
      return 0;
  }
  if (!std::isfinite(v)) bad();
  return v;
}

// ---- clear text

namespace {

// Classes of the bytes of clear text, one table lookup a byte.
constexpr uint8_t kBlank = 1;  // separates values: BEL, tab, line ends, space, brackets
constexpr uint8_t kComma = 2;
constexpr uint8_t kStop = 4;  // ends a run of plain characters: blanks, ',', ';', quotes

constexpr std::array<uint8_t, 256> makeTextClasses() {
  std::array<uint8_t, 256> t{};
  for (const int c : {7, 9, 10, 13, 32, int('('), int(')')}) t[c] = kBlank | kStop;
  t[','] = kComma | kStop;
  for (const char c : {';', '"', '\''}) t[uint8_t(c)] = kStop;
  return t;
}

constexpr std::array<uint8_t, 256> kTextClass = makeTextClasses();

}  // namespace

std::string CgmReader::token() {
  const uint8_t* const b = d_.data();
  const size_t size = d_.size();
  while (pos_ < size && (kTextClass[b[pos_]] & kBlank)) ++pos_;
  if (pos_ >= size) {
    paramEnd_ = fileEnd_ = true;
    return {};
  }
  std::string t;
  while (pos_ < size) {
    const uint8_t c = b[pos_];
    if (c == '"' || c == '\'') {
      // A quoted string is one piece of the token, separators and all
      // (a doubled quote stands for itself).
      ++pos_;
      t.push_back(char(c));
      while (pos_ < size) {
        // Up to and with the next quote of the same kind, at once.
        const void* q = std::memchr(b + pos_, c, size - pos_);
        const size_t stop = q ? size_t(static_cast<const uint8_t*>(q) - b) + 1 : size;
        t.append(reinterpret_cast<const char*>(b + pos_), stop - pos_);
        pos_ = stop;
        if (!q) break;
        if (pos_ < size && b[pos_] == c) {
          ++pos_;
          continue;
        }
        break;
      }
      continue;
    }
    if (kTextClass[c] & (kBlank | kComma) || c == ';') break;
    // A run of plain characters goes in at once.
    size_t e = pos_ + 1;
    while (e < size && !(kTextClass[b[e]] & kStop)) ++e;
    t.append(reinterpret_cast<const char*>(b + pos_), e - pos_);
    pos_ = e;
  }
  if (pos_ >= size) {
    paramEnd_ = fileEnd_ = true;
    return t;
  }
  if (b[pos_] == ';') {
    ++pos_;
    paramEnd_ = true;
    return t;
  }
  if (b[pos_] == ',') ++pos_;
  lookAheadEnd();
  return t;
}

// After a value, blanks, brackets and a comma may stand before the ';' that
// ends the command: the command then has no more values.
void CgmReader::lookAheadEnd() {
  const uint8_t* const b = d_.data();
  const size_t size = d_.size();
  size_t p = pos_;
  while (p < size && (kTextClass[b[p]] & (kBlank | kComma))) ++p;
  if (p >= size) {
    pos_ = p;
    paramEnd_ = fileEnd_ = true;
  } else if (b[p] == ';') {
    pos_ = p + 1;
    paramEnd_ = true;
  }
}

void CgmReader::skipToEnd() {
  while (!paramEnd_ && !fileEnd_) token();
}

int32_t CgmReader::textCommand() {
  const std::string t = GisUpperCase(token());
  if (t.empty() && fileEnd_) return kEnd;
  // Sorted by their bytes, searched by halves.
  struct Keyword {
    std::string_view Key;
    int32_t Code;
  };
  static constexpr Keyword kKeywords[] = {
      {"ARCCTR", 415},         {"CIRCLE", 412},        {"COLRMODE", 202},
      {"COLRTABLE", 534},      {"EDGECOLR", 529},      {"EDGEVIS", 530},
      {"EDGEWIDTH", 528},      {"EDGEWIDTHMODE", 205}, {"ELLIPARC", 418},
      {"ELLIPSE", 417},        {"FILLCOLR", 523},      {"INTEGERPREC", 104},
      {"INTSTYLE", 522},       {"LINE", 401},          {"LINECOLR", 504},
      {"LINEWIDTH", 503},      {"LINEWIDTHMODE", 203}, {"POLYGON", 407},
      {"REALPREC", 105},       {"RECT", 411},          {"RECTANGLE", 411},
      {"SCALEMODE", 201},      {"VDCEXT", 206},        {"VDCINTEGERPREC", 301},
      {"VDCREALPREC", 302},    {"VDCTYPE", 103},
  };
  static_assert(std::is_sorted(std::begin(kKeywords), std::end(kKeywords),
                               [](const Keyword& a, const Keyword& b) { return a.Key < b.Key; }));
  const std::string_view key(t);
  const Keyword* k = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), key,
                                      [](const Keyword& a, std::string_view b) { return a.Key < b; });
  if (k != std::end(kKeywords) && k->Key == key) return k->Code;
  return 0;
}

double CgmReader::number() {
  const std::string t = token();
  const double v = DotStrToFloat(t);
  if (!std::isfinite(v)) bad();
  return v;
}

// ---- compound values

double CgmReader::rawCoord() {
  if (vdcType_ == 1) return realValue(vdcRealPrec_);
  return double(integerValue(vdcIntPrec_));
}

int32_t CgmReader::coord() { return GisRoundSat(rawCoord() * vdcScale_); }

TColor CgmReader::colour() {
  if (colourMode_ == 1) {
    const uint8_t r = uint8_t(byteValue()), g = uint8_t(byteValue()), b = uint8_t(byteValue());
    return GisSafeColor(RGBToColor(r, g, b));
  }
  const uint32_t i = byteValue();
  return table_[i < 256 ? i : 0];
}

int32_t CgmReader::width(uint32_t mode) {
  switch (mode) {
    case 0: return GisRoundSat(double(integerValue(intPrec_)));
    case 1: return GisRoundSat(realValue(realPrec_) * 1440.0 / 25.4);
    case 2:
      return GisRoundSat(realValue(realPrec_) *
                         (double(out_.VdcExtent[2]) - double(out_.VdcExtent[0])));
    case 3: return GisRoundSat(realValue(realPrec_) * 96.0 / 25.4);
    default: return 0;
  }
}

int32_t CgmReader::textMode(const std::string& t, int32_t current) {
  const std::string u = GisUpperCase(t);
  if (u == "ABS") return 0;
  if (u == "SCALED") return 1;
  if (u == "FRACTIONAL") return 2;
  if (u == "MM") return 3;
  return current;
}

// ---- primitives

void CgmReader::begin(int32_t kind) {
  TGIS_CgmPrimitive p;
  p.Kind = kind;
  p.FillColour = fill_;
  p.BrushStyle = interior_;
  if (kind == 1) {
    p.PenColour = line_;
    p.PenWidth = lineWidth_;
    p.PenStyle = psSolid;
  } else {
    p.PenColour = edge_;
    p.PenWidth = edgeWidth_;
    p.PenStyle = edgeVisible_ ? psSolid : psClear;
  }
  out_.Primitives.push_back(std::move(p));
}

void CgmReader::add(int32_t x, int32_t y) {
  if (++points_ > cc::limits::MaxCgmPoints) bad();
  out_.Primitives.back().Points.push_back(TPoint{x, y});
}

void CgmReader::addPair() {
  const int32_t x = coord();
  if (paramEnd_ || fileEnd_) {
    // A lone value at the end of the command is no point.
    return;
  }
  const int32_t y = coord();
  if (fileEnd_ && binary_ && remaining_ > 0) return;
  add(x, negSat(y));
}

void CgmReader::vdcExtent() {
  const double x1 = rawCoord(), y1 = rawCoord(), x2 = rawCoord(), y2 = rawCoord();
  const double m = std::max(x2 - x1, y2 - y1);
  // An empty or inverted extent has no scale of its own.
  if (m < 1000 && m > 0) vdcScale_ = 1000.0 / m;
  int32_t* e = out_.VdcExtent;
  e[0] = GisRoundSat(x1 * vdcScale_);
  e[1] = GisRoundSat(y1 * vdcScale_);
  e[2] = GisRoundSat(x2 * vdcScale_);
  e[3] = GisRoundSat(y2 * vdcScale_);
  out_.VdcScale = vdcScale_;
  const double w = std::max(std::fabs(double(e[2]) - e[0]), 1.0);
  const double h = std::max(std::fabs(double(e[1]) - e[3]), 1.0);
  out_.NaturalSize = (w / h > 100 || h / w > 100) ? std::sqrt(w * w + h * h) : h;
}

void CgmReader::flatten(TPoint c, TPoint p, TPoint q, TPoint s, TPoint e) {
  const TPoint c0 = c;
  double theta = std::atan2(double(p.Y) - c.Y, double(c.X) - p.X);
  if (theta != 0) {
    const double cs = std::cos(theta), sn = std::sin(theta);
    auto turn = [&](TPoint& t) {
      const double x = t.X, y = t.Y;
      t = TPoint{GisRoundSat(x * cs - y * sn), GisRoundSat(x * sn + y * cs)};
    };
    turn(c), turn(p), turn(q), turn(s), turn(e);
  }
  const double r1 = std::hypot(double(p.X) - c.X, double(p.Y) - c.Y);
  const double r2 = std::hypot(double(q.X) - c.X, double(q.Y) - c.Y);
  // Ratios beyond 1 (a vector longer than the radius) are taken as 1.
  auto ratio = [](double num, double den) {
    const double r = num / den;
    if (!(r == r)) return 0.0;
    return std::clamp(r, -1.0, 1.0);
  };
  double alpha, beta;
  if (s.Y == c.Y)
    alpha = c.X > s.X ? M_PI : 0;
  else if (s.X == c.X)
    alpha = c.Y > s.Y ? -M_PI / 2 : M_PI / 2;
  else {
    alpha = std::acos(ratio(double(s.X) - c.X, r1));
    if (c.Y > s.Y) alpha = -alpha;
  }
  if (e.Y == c.Y)
    beta = c.X > e.X ? M_PI : 0;
  else if (e.X == c.X)
    beta = c.Y > e.Y ? -M_PI / 2 : M_PI / 2;
  else {
    beta = std::asin(ratio(double(e.Y) - c.Y, r2));
    if (c.X > e.X) beta = c.Y > e.Y ? -M_PI - beta : M_PI - beta;
  }
  double span;
  if (e == s) {
    alpha = 0;
    span = 2 * M_PI;
  } else {
    span = std::fmod(alpha - beta + 4 * M_PI, 2 * M_PI);
  }
  const int n = span < M_PI / 4 ? 11 : span < M_PI / 2 ? 22 : span < M_PI ? 45 : 89;
  const double step = -std::fabs(span) / n;
  const double st = std::sin(theta), ct = std::cos(theta);
  for (int i = 0; i <= n; ++i) {
    const double a = alpha + i * step;
    const double px = std::sin(a) * r2 * st + std::cos(a) * r1 * ct;
    const double py = std::cos(a) * r1 * st - std::sin(a) * r2 * ct;
    add(GisAddSat(GisRoundSat(px), c0.X), GisAddSat(c0.Y, negSat(GisRoundSat(py))));
  }
}

void CgmReader::handle(int32_t code) {
  switch (code) {
    case 103:
      if (binary_) {
        vdcType_ = wordValue() != 0 ? 1 : 0;
      } else {
        // Clear text names the type; real coordinates are not rounded
        // before they are scaled.
        const std::string t = GisUpperCase(token());
        vdcType_ = t == "REAL" ? 1 : 0;
      }
      break;
    case 104:
      if (binary_) intPrec_ = wordValue();
      else number(), number();
      break;
    case 105:
    case 302: {
      uint32_t& prec = code == 105 ? realPrec_ : vdcRealPrec_;
      if (binary_) {
        wordValue();
        prec = wordValue();
      } else {
        number(), number();
        token();
      }
      break;
    }
    case 112:
      // The defaults it holds are read as ordinary commands.
      if (binary_) next_ = paramStart_;
      break;
    case 201:
      if (!binary_) token(), token();
      break;
    case 202:
      if (binary_) colourMode_ = wordValue();
      else {
        const std::string t = GisUpperCase(token());
        colourMode_ = t == "INDEXED" ? 0 : 1;
      }
      break;
    case 203:
    case 205: {
      uint32_t& mode = code == 203 ? lineWidthMode_ : edgeWidthMode_;
      if (binary_) mode = wordValue();
      else mode = uint32_t(textMode(token(), int32_t(mode)));
      break;
    }
    case 206:
      vdcExtent();
      break;
    case 301:
      if (binary_) vdcIntPrec_ = wordValue();
      else number(), number();
      break;
    case 401:
    case 407:
      begin(code == 401 ? 1 : 2);
      while (!paramEnd_ && !fileEnd_) addPair();
      break;
    case 408:
      begin(2);
      while (!paramEnd_ && !fileEnd_) {
        addPair();
        if (!paramEnd_) wordValue();
      }
      break;
    case 411:
      begin(2);
      while (!paramEnd_ && !fileEnd_) {
        const int32_t x1 = coord(), y1 = negSat(coord()), x2 = coord();
        const int32_t y2 = negSat(coord());
        if (fileEnd_ && binary_ && remaining_ > 0) break;
        add(x1, y1), add(x2, y1), add(x2, y2), add(x1, y2), add(x1, y1);
      }
      break;
    case 412: {
      begin(2);
      const int32_t cx = coord(), cy = negSat(coord());
      const int32_t r = std::max<int32_t>(coord(), 1);
      const TPoint c{cx, cy}, p{GisAddSat(cx, -r), cy}, q{cx, GisAddSat(cy, r)};
      flatten(c, p, q, p, p);
      break;
    }
    case 415: {
      begin(1);
      const int32_t cx = coord(), cy = negSat(coord());
      const int32_t sx = coord(), sy = negSat(coord());
      const int32_t ex = coord(), ey = negSat(coord());
      const int32_t r = std::max<int32_t>(coord(), 1);
      // The vectors give directions; the arc runs on the radius.
      const TPoint c{cx, cy}, p{GisAddSat(cx, -r), cy}, q{cx, GisAddSat(cy, r)};
      flatten(c, p, q, TPoint{GisAddSat(cx, sx), GisAddSat(cy, sy)},
              TPoint{GisAddSat(cx, ex), GisAddSat(cy, ey)});
      break;
    }
    case 417:
    case 418: {
      begin(code == 417 ? 2 : 1);
      const int32_t cx = coord(), cy = negSat(coord());
      const int32_t px = coord(), py = negSat(coord());
      const int32_t qx = coord(), qy = negSat(coord());
      const TPoint c{cx, cy}, p{px, py}, q{qx, qy};
      if (code == 417) {
        flatten(c, p, q, p, p);
      } else {
        const int32_t sx = coord(), sy = negSat(coord());
        const int32_t ex = coord(), ey = negSat(coord());
        flatten(c, p, q, TPoint{GisAddSat(cx, sx), GisAddSat(cy, sy)},
                TPoint{GisAddSat(cx, ex), GisAddSat(cy, ey)});
      }
      break;
    }
    case 503:
      lineWidth_ = width(lineWidthMode_);
      break;
    case 504:
      line_ = colour();
      break;
    case 522:
      if (binary_) {
        const uint32_t v = wordValue();
        interior_ = (v == 0 || v == 4) ? 1 : 0;
      } else {
        const std::string t = GisUpperCase(token());
        interior_ = (t == "HOLLOW" || t == "EMPTY") ? 1 : 0;
      }
      break;
    case 523:
      fill_ = colour();
      break;
    case 528:
      edgeWidth_ = width(edgeWidthMode_);
      break;
    case 529:
      edge_ = colour();
      break;
    case 530:
      if (binary_) edgeVisible_ = wordValue() != 0 ? 1 : 0;
      else {
        const std::string t = GisUpperCase(token());
        edgeVisible_ = t == "ON" ? 1 : 0;
      }
      break;
    case 534: {
      uint32_t i = byteValue();
      while (!paramEnd_ && !fileEnd_ && i < 256) {
        const uint8_t r = uint8_t(byteValue()), g = uint8_t(byteValue());
        const uint8_t b = uint8_t(byteValue());
        table_[i++] = GisSafeColor(RGBToColor(r, g, b));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

namespace {

void parseCgm(const std::vector<uint8_t>& data, TGIS_CgmResult& result, const std::string& path) {
  result = TGIS_CgmResult();
  CgmReader reader(data, result, path);
  reader.Read();
  TGIS_CgmPrimitive end;
  end.Kind = 0;
  result.Primitives.push_back(std::move(end));
}

// The last drawing a thread parsed, with the bytes it came from. A symbol
// file is parsed again by every symbol made from it and after every
// ClearCache; the same bytes always give the same drawing, so bytes equal
// to the kept ones take the kept drawing (compared whole: a file of the same
// name, size and date may hold other bytes). Only a parse that succeeded is
// kept, and only a small drawing: a large one is parsed each time, as
// before (a thread holds at most these bytes, and a drawing of at most this
// size counted by its figures and points, between parses).
constexpr size_t kKeptCgmBytes = size_t(256) << 10;
constexpr size_t kKeptCgmDrawingBytes = size_t(1) << 20;
std::atomic<bool> g_cgmKeepParsed{true};

struct KeptCgm {
  std::vector<uint8_t> Bytes;
  std::shared_ptr<const TGIS_CgmResult> Result;
};

KeptCgm& keptCgm() {
  thread_local KeptCgm kept;
  return kept;
}

std::shared_ptr<const TGIS_CgmResult> parsedCgm(const std::vector<uint8_t>& data,
                                                const std::string& path) {
  KeptCgm& kept = keptCgm();
  if (g_cgmKeepParsed && kept.Result && kept.Bytes == data) return kept.Result;
  auto r = std::make_shared<TGIS_CgmResult>();
  parseCgm(data, *r, path);
  size_t drawing = r->Primitives.size() * sizeof(TGIS_CgmPrimitive);
  for (const TGIS_CgmPrimitive& p : r->Primitives) drawing += p.Points.size() * sizeof(p.Points[0]);
  if (g_cgmKeepParsed && data.size() <= kKeptCgmBytes && drawing <= kKeptCgmDrawingBytes) {
    kept.Result.reset();  // not kept while the bytes are being copied
    kept.Bytes.assign(data.begin(), data.end());
    kept.Result = r;
  }
  return r;
}

}  // namespace

void GisCgmKeepParsed(bool on) {
  g_cgmKeepParsed = on;
  KeptCgm& kept = keptCgm();
  kept.Result.reset();
  kept.Bytes.clear();
  kept.Bytes.shrink_to_fit();
}

void GisReadCgm(const std::vector<uint8_t>& data, TGIS_CgmResult& result,
                const std::string& path) {
  if (!g_cgmKeepParsed) {
    parseCgm(data, result, path);
    return;
  }
  std::shared_ptr<const TGIS_CgmResult> r = parsedCgm(data, path);
  // A drawing the thread did not keep is the caller's alone: moved, not
  // copied.
  if (r.use_count() == 1)
    result = std::move(*std::const_pointer_cast<TGIS_CgmResult>(r));
  else
    result = *r;
}

// ============================================================ symbol

// What a CGM file gave a symbol: the sizes of its drawing and its figures
// (none after ClearCache, until read again). Made whole, then only read.
struct TGIS_CgmDrawing {
  bool IsBinary = false;
  double VdcScale = 1.0;
  int32_t VdcExtent[4] = {0, 0, 0, 0};
  double NaturalSize = 1.0;
  // Shared with the parse kept for the same bytes.
  std::shared_ptr<const std::vector<TGIS_CgmPrimitive>> Primitives;
};

// A thread's preparation of a CGM symbol: the drawing it draws (its own
// reference, so that another thread's ClearCache frees nothing it reads)
// and what its drawing keeps between anchors.
struct TGIS_SymbolCGM::State : TGIS_SymbolState {
  std::shared_ptr<const TGIS_CgmDrawing> Drawing;
  uint64_t Generation = 0;  // the symbol's, when Drawing was taken
  std::vector<TPoint> Points;
  // A figure moved to its anchor, in the drawing backend's form (drawn
  // from here without another copy).
  std::vector<gdi::Point> Moved;
  // Every figure's points scaled and turned (not yet moved to the anchor),
  // for the turning and scale they were made with, and their box.
  std::vector<TPoint> Turned;
  // Per figure: 1 where its colours, width and styles are those of the
  // figure before it (made with Turned, from the same figures).
  std::vector<uint8_t> StyledAsBefore;
  bool TurnedValid = false;
  double TurnedSin = 0, TurnedCos = 1, TurnedScale = 1;
  int32_t TurnedBox[4] = {0, 0, 0, 0};  // least X and Y, greatest X and Y
  // The drawing's extent as getVdcExtent last gave it: the caller's
  // pointer stays good when the drawing is read again.
  int32_t VdcExtent[4] = {0, 0, 0, 0};

  void dropTurned() {
    TurnedValid = false;
    Turned.clear();
    Turned.shrink_to_fit();
    StyledAsBefore.clear();
    StyledAsBefore.shrink_to_fit();
  }
};

namespace {
std::atomic<bool> g_cgmKeepTurned{true};

// A whole file through a source of files, with the errors GisReadWholeFile
// raises for one of the disk.
void readThrough(const cc::files::FileSource& source, const std::string& path, uint64_t maxBytes,
                 std::vector<uint8_t>& out) {
  cc::files::InputFile f;
  if (const cc::files::ReadOutcome r = source.Open(path, maxBytes, f); !r) {
    out.clear();
    throw EFOpenError("Cannot open file \"" + path + "\": " + r.Reason());
  }
  if (const cc::files::ReadOutcome r = f.ReadAll(out); !r) {
    if (r.status == cc::files::ReadStatus::TooLarge)
      throw EFOpenError("Cannot open file \"" + path + "\": " + r.Reason());
    throw EReadError(EGIS_Exception(GIS_RS_ERR_FILEREAD, path, r.error, ", " + r.Reason()).Message());
  }
}

}  // namespace

TGIS_SymbolCGM::TGIS_SymbolCGM(const std::string& name,
                               std::shared_ptr<const cc::files::FileSource> source)
    : TGIS_SymbolAbstract(GetPathAbsolute("", name)), Source(std::move(source)) {
  std::lock_guard<std::mutex> hold(FileLock);
  readFile();
}

TGIS_SymbolCGM::~TGIS_SymbolCGM() = default;

std::unique_ptr<TGIS_SymbolState> TGIS_SymbolCGM::newState() const {
  return std::make_unique<State>();
}

void TGIS_SymbolCGM::readFile() {
  std::vector<uint8_t> data;
  if (Source)
    readThrough(*Source, Name, cc::limits::MaxSymbolFileBytes, data);
  else
    GisReadWholeFile(Name, cc::limits::MaxSymbolFileBytes, data);
  // The figures are shared with the thread's kept parse (never changed).
  const std::shared_ptr<const TGIS_CgmResult> r = parsedCgm(data, Name);
  auto d = std::make_shared<TGIS_CgmDrawing>();
  d->IsBinary = r->IsBinary;
  d->VdcScale = r->VdcScale;
  std::copy(r->VdcExtent, r->VdcExtent + 4, d->VdcExtent);
  // A file without a size keeps the one read before.
  d->NaturalSize = Drawing ? Drawing->NaturalSize : NaturalSize;
  if (r->NaturalSize != 0) d->NaturalSize = r->NaturalSize;
  if (d->NaturalSize == 0) d->NaturalSize = 1.0;
  d->Primitives = std::shared_ptr<const std::vector<TGIS_CgmPrimitive>>(r, &r->Primitives);
  Drawing = std::move(d);
  Generation.fetch_add(1, std::memory_order_release);
}

// Most calls find the drawing unchanged: that is seen without the lock.
inline void TGIS_SymbolCGM::refresh(State& st) const {
  if (st.Drawing && st.Generation == Generation.load(std::memory_order_acquire)) return;
  refreshLocked(st);
}

TGIS_SymbolCGM::State& TGIS_SymbolCGM::current() const {
  State& st = static_cast<State&>(state());
  refresh(st);
  return st;
}

void TGIS_SymbolCGM::refreshLocked(State& st) const {
  std::lock_guard<std::mutex> hold(FileLock);
  if (st.Drawing != Drawing) {
    // Figures turned from other figures are no use any more.
    if (Drawing->Primitives)
      st.TurnedValid = false;
    else
      st.dropTurned();
    st.Drawing = Drawing;
  }
  st.Generation = Generation.load(std::memory_order_relaxed);
}

bool TGIS_SymbolCGM::getIsBinary() const { return current().Drawing->IsBinary; }
double TGIS_SymbolCGM::getVdcScale() const { return current().Drawing->VdcScale; }
const int32_t* TGIS_SymbolCGM::getVdcExtent() const {
  State& st = current();
  std::copy(st.Drawing->VdcExtent, st.Drawing->VdcExtent + 4, st.VdcExtent);
  return st.VdcExtent;
}
double TGIS_SymbolCGM::getNaturalSize() const { return current().Drawing->NaturalSize; }
bool TGIS_SymbolCGM::getCached() const { return current().Drawing->Primitives != nullptr; }

const std::vector<TGIS_CgmPrimitive>& TGIS_SymbolCGM::getPrimitives() const {
  static const std::vector<TGIS_CgmPrimitive> none;
  const State& st = current();
  return st.Drawing->Primitives ? *st.Drawing->Primitives : none;
}

int32_t TGIS_SymbolCGM::getWidth() {
  const State& st = current();
  const int32_t* e = st.Drawing->VdcExtent;
  const double m = std::max(std::fabs(double(e[2])), std::fabs(double(e[0])));
  return GisRoundSat(2.0 * st.toPixel(m));
}

int32_t TGIS_SymbolCGM::getHeight() {
  const State& st = current();
  const int32_t* e = st.Drawing->VdcExtent;
  const int64_t m = std::max(std::abs(int64_t(e[3])), std::abs(int64_t(e[1])));
  return GisRoundSat(2.0 * st.toPixel(double(m)));
}

int32_t TGIS_SymbolCGM::getRealWidth() {
  const State& st = current();
  const int32_t* e = st.Drawing->VdcExtent;
  return GisRoundSat(double(st.toPixel(e[2])) - st.toPixel(e[0]));
}

int32_t TGIS_SymbolCGM::getRealHeight() {
  const State& st = current();
  const int32_t* e = st.Drawing->VdcExtent;
  return GisRoundSat(double(st.toPixel(e[3])) - st.toPixel(e[1]));
}

void TGIS_SymbolCGM::setPosition(TGIS_SymbolState& base, TGIS_LabelPosition position) {
  State& st = static_cast<State&>(base);
  refresh(st);
  const int32_t* e = st.Drawing->VdcExtent;
  const double x1 = e[0], y1 = e[1], x2 = e[2], y2 = e[3];
  const double m = std::max(x2 - x1, -y2 - y1);
  double ox = st.OffsetX, oy = st.OffsetY;
  switch (position) {
    case gisLabelPositionUpLeft: ox = -x2; oy = -y2; break;
    case gisLabelPositionUpCenter: ox = 0; oy = -y2; break;
    case gisLabelPositionUpRight: ox = -x1; oy = -y2; break;
    case gisLabelPositionMiddleLeft: ox = -x2; oy = 0; break;
    case gisLabelPositionMiddleCenter: ox = 0; oy = 0; break;
    case gisLabelPositionMiddleRight: ox = -x1; oy = 0; break;
    case gisLabelPositionDownLeft: ox = -x2; oy = -y1; break;
    case gisLabelPositionDownCenter: ox = 0; oy = -y1; break;
    case gisLabelPositionDownRight: ox = -x1; oy = -y1; break;
    default: break;
  }
  if (m != 0) {
    ox += GisRoundSat(m * CenterX / 100.0);
    oy += GisRoundSat(m * CenterY / 100.0);
  }
  st.OffsetX = st.toPixel(ox);
  st.OffsetY = st.toPixel(oy);
}

void TGIS_SymbolCGM::ClearCache() {
  {
    std::lock_guard<std::mutex> hold(FileLock);
    if (Drawing->Primitives) {
      // Threads drawing now keep the figures they hold until their next
      // drawing.
      auto d = std::make_shared<TGIS_CgmDrawing>(*Drawing);
      d->Primitives.reset();
      Drawing = std::move(d);
      Generation.fetch_add(1, std::memory_order_release);
    }
  }
  // The calling thread's turned figures go now (a thread that never drew
  // the symbol is given no preparation for it).
  if (TGIS_SymbolState* mine = stateIfAny()) {
    State& st = static_cast<State&>(*mine);
    refresh(st);
    st.dropTurned();
  }
}

void GisCgmKeepTurnedFigures(bool on) { g_cgmKeepTurned = on; }

namespace {

// Points moved by (dx, dy) in sums of 32-bit unsigned arithmetic, which wrap
// instead of overflowing: where no sum leaves the 32-bit range they are the
// plain sums. Four points at a time go through one value of the compiler's
// vector type (copied in and out whole), then the rest one by one: a
// symbol drawn at thousands of anchors moves all its points at each, and
// a step and a check per coordinate cost most of that.
void moveWrapping(const TPoint* from, gdi::Point* to, size_t n, int32_t dx, int32_t dy) {
  static_assert(sizeof(TPoint) == 2 * sizeof(uint32_t) && sizeof(gdi::Point) == sizeof(TPoint));
  using Four = uint32_t __attribute__((vector_size(8 * sizeof(uint32_t))));
  const uint32_t ux = uint32_t(dx), uy = uint32_t(dy);
  const Four by = {ux, uy, ux, uy, ux, uy, ux, uy};
  const size_t whole = n / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    Four v;
    std::memcpy(&v, from + i, sizeof v);
    v += by;
    std::memcpy(static_cast<void*>(to + i), &v, sizeof v);
  }
  for (size_t i = whole; i < n; ++i)
    to[i] = gdi::Point{int32_t(uint32_t(from[i].X) + ux), int32_t(uint32_t(from[i].Y) + uy)};
}

}  // namespace

void TGIS_SymbolCGM::Draw(int32_t x, int32_t y) {
  State& st = static_cast<State&>(state());
  if (st.PixelSize < 1 || !st.GDI) return;
  try {
    refresh(st);
    if (!st.Drawing->Primitives) {
      // Read again after ClearCache, once: a thread that comes meanwhile
      // waits for it and takes it.
      std::lock_guard<std::mutex> hold(FileLock);
      if (!Drawing->Primitives) readFile();
      st.Drawing = Drawing;
      st.Generation = Generation.load(std::memory_order_relaxed);
      st.TurnedValid = false;
    }
    const std::vector<TGIS_CgmPrimitive>& primitives = *st.Drawing->Primitives;
    TGIS_GDI& g = *st.GDI;
    const int32_t dx = GisAddSat(x, st.OffsetX), dy = GisAddSat(y, st.OffsetY);
    const bool keep = g_cgmKeepTurned.load(std::memory_order_relaxed);
    std::vector<TPoint>& turned = st.Turned;
    std::vector<uint8_t>& styledAsBeforeList = st.StyledAsBefore;
    // The figures scaled and turned, relative to the anchor: the same for
    // every anchor until the turning or the size changes (a symbol along a
    // line is drawn at many anchors of one turning).
    if (!st.TurnedValid ||
        !(st.TurnedSin == st.Sin && st.TurnedCos == st.Cos && st.TurnedScale == st.Scale) ||
        !keep) {
      // Not valid until filled whole: a fill cut short by an error must
      // not leave a short list taken for the turning it was made for.
      st.TurnedValid = false;
      turned.clear();
      size_t total = 0;
      for (const TGIS_CgmPrimitive& p : primitives) {
        if (p.Kind == 0) break;
        total += p.Points.size();
      }
      turned.reserve(total);
      styledAsBeforeList.clear();
      int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      const TGIS_CgmPrimitive* before = nullptr;
      for (const TGIS_CgmPrimitive& p : primitives) {
        if (p.Kind == 0) break;
        styledAsBeforeList.push_back(before && p.FillColour == before->FillColour &&
                                     p.BrushStyle == before->BrushStyle &&
                                     p.PenWidth == before->PenWidth &&
                                     p.PenStyle == before->PenStyle &&
                                     p.PenColour == before->PenColour);
        before = &p;
        for (const TPoint& pt : p.Points) {
          const TPoint t = st.scaleAndRotate(pt);
          box[0] = std::min(box[0], t.X);
          box[1] = std::min(box[1], t.Y);
          box[2] = std::max(box[2], t.X);
          box[3] = std::max(box[3], t.Y);
          turned.push_back(t);
        }
      }
      std::copy(box, box + 4, st.TurnedBox);
      st.TurnedSin = st.Sin;
      st.TurnedCos = st.Cos;
      st.TurnedScale = st.Scale;
      st.TurnedValid = true;
    }
    // Moved to this anchor, every point stays within 32 bits (its box does):
    // plain sums, which give what the saturating ones give.
    const int32_t* tb = st.TurnedBox;
    const bool inRange = keep && int64_t(tb[0]) + dx >= INT32_MIN &&
                         int64_t(tb[2]) + dx <= INT32_MAX &&
                         int64_t(tb[1]) + dy >= INT32_MIN &&
                         int64_t(tb[3]) + dy <= INT32_MAX;
    size_t at = 0;
    // The pen and brush are set and selected only where a figure's differ
    // from the figure before it in this drawing: a figure of the same
    // colours, width and styles drawn by the same call as the one before
    // finds them set and selected already (setting them again changes
    // nothing, and selecting them again selects the same ones), so it goes
    // straight to the backend. Most symbols draw all their figures alike.
    // (The plain path sets and selects them for every figure.)
    // A figure styled as the one before it is styled as the last one whose
    // style was set (the same colours, width and styles all along): which
    // figures these are is found once, with the turned figures.
    const uint8_t* styledAsBefore = styledAsBeforeList.data();
    std::vector<gdi::Point>& moved = st.Moved;
    std::vector<TPoint>& points = st.Points;
    int lastCall = 0;  // the call that selected them: 1 polyline, 2 polygon
    for (const TGIS_CgmPrimitive& p : primitives) {
      if (p.Kind == 0) break;
      const bool same = keep && *styledAsBefore++ != 0;
      if (!same) {
        g.Brush.setColor(st.realizeColor1(p.FillColour));
        g.Brush.setStyle(TBrushStyle(p.BrushStyle));
        g.Pen.setWidth(std::max<int32_t>(1, st.toPixel(p.PenWidth)));
        g.Pen.setStyle(TPenStyle(p.PenStyle));
        if (p.PenStyle != psClear) g.Pen.setColor(st.realizeColor2(p.PenColour));
        if (p.BrushStyle == bsClear) g.Pen.setColor(st.realizeColor1(p.PenColour));
        lastCall = 0;
      }
      const size_t n = p.Points.size();
      const TPoint* from = turned.data() + at;
      at += n;
      if (n == 0) continue;
      if (keep) {
        // Moved straight into the points the backend takes. The list only
        // grows: a figure takes its first n points, so figures of
        // different sizes in turn do not fill its end again each time.
        if (moved.size() < n) moved.resize(n);
        gdi::Point* to = moved.data();
        if (inRange) {
          moveWrapping(from, to, n, dx, dy);
        } else {
          for (size_t i = 0; i < n; ++i)
            to[i] = gdi::Point{GisAddSat(from[i].X, dx), GisAddSat(from[i].Y, dy)};
        }
        const int call = p.Kind == 1 && !(to[0] == to[n - 1]) ? 1 : 2;
        if (n > size_t(INT32_MAX)) continue;  // the backend takes no more
        if (call == lastCall) {
          if (call == 1)
            g.getCanvas().Polyline(to, n);
          else
            g.getCanvas().Polygon(to, n);
          continue;
        }
        if (call == 1)
          g.PolylinePoints({to, n});
        else
          g.PolygonPoints({to, n});
        lastCall = call;
        continue;
      }
      points.clear();
      points.reserve(n);
      for (size_t i = 0; i < n; ++i)
        points.push_back(TPoint{GisAddSat(from[i].X, dx), GisAddSat(from[i].Y, dy)});
      const TGIS_PointCount count(int32_t(points.size()));
      if (p.Kind == 1 && !(points.front() == points.back()))
        g.Polyline(points, count);
      else
        g.Polygon(points, count);
    }
  } catch (...) {
    // Drawing a symbol never fails its caller.
  }
}
