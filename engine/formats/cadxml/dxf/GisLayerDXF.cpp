#include "engine/formats/cadxml/dxf/GisLayerDXF.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "engine/core/GisCodePages.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisTokenizer.h"
#include "engine/formats/cadxml/dxf/GisDxfGroups.h"
#include "engine/vector/GisTopology.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/vector/GisLayerReadAgain.h"
#include "platform/CodePage.h"
#include "engine/core/GisKeptScratch.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"


namespace {

constexpr double kPi = 3.14159265358979323846;
// Arcs are stroked with radius/2 chords per half turn (radius in layer
// units), at least kMinChordsPerHalfTurn and at most kMaxChordsPerHalfTurn,
// so that a huge radius does not make millions of vertices.
constexpr double kMinChordsPerHalfTurn = 6;
constexpr double kMaxChordsPerHalfTurn = 1024;
constexpr int kCircleChords = 44;

// ---------------------------------------------------------------- matrices
// 4 x 4, used with row vectors: (x, y, z, 1) times M; A * B applies A first.
struct Mat {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double& at(int r, int c) { return m[size_t(r * 4 + c)]; }
  double at(int r, int c) const { return m[size_t(r * 4 + c)]; }
  bool identity = true;
};

Mat mul(const Mat& a, const Mat& b) {
  if (a.identity) return b;
  if (b.identity) return a;
  Mat r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
      r.at(i, j) = s;
    }
  r.identity = false;
  return r;
}

TGIS_Point3D transformPtg(const Mat& a, const TGIS_Point3D& p) {
  if (a.identity) return p;
  TGIS_Point3D q;
  q.X = p.X * a.at(0, 0) + p.Y * a.at(1, 0) + p.Z * a.at(2, 0) + a.at(3, 0);
  q.Y = p.X * a.at(0, 1) + p.Y * a.at(1, 1) + p.Z * a.at(2, 1) + a.at(3, 1);
  q.Z = p.X * a.at(0, 2) + p.Y * a.at(1, 2) + p.Z * a.at(2, 2) + a.at(3, 2);
  q.M = p.M;
  return q;
}

TGIS_Point3D cross(const TGIS_Point3D& a, const TGIS_Point3D& b) {
  TGIS_Point3D r;
  r.X = a.Y * b.Z - a.Z * b.Y;
  r.Y = a.Z * b.X - a.X * b.Z;
  r.Z = a.X * b.Y - a.Y * b.X;
  return r;
}

TGIS_Point3D unit(const TGIS_Point3D& a) {
  const double l = std::sqrt(a.X * a.X + a.Y * a.Y + a.Z * a.Z);
  TGIS_Point3D r = a;
  if (l > 0) {
    r.X /= l;
    r.Y /= l;
    r.Z /= l;
  }
  return r;
}

// The object coordinate system of an extrusion direction (the arbitrary
// axis rule). A zero or unusable direction counts as (0, 0, 1).
Mat ocsMatrix(TGIS_Point3D n) {
  Mat a;
  if (n.X == 0 && n.Y == 0 && n.Z == 1) return a;
  if (!(std::isfinite(n.X) && std::isfinite(n.Y) && std::isfinite(n.Z)) ||
      (n.X == 0 && n.Y == 0 && n.Z == 0))
    return a;
  n = unit(n);
  TGIS_Point3D w;
  if (std::fabs(n.X) < 1.0 / 64 && std::fabs(n.Y) < 1.0 / 64) w.Y = 1;
  else w.Z = 1;
  const TGIS_Point3D ax = unit(cross(w, n));
  const TGIS_Point3D ay = unit(cross(n, ax));
  const TGIS_Point3D rows[3] = {ax, ay, n};
  for (int r = 0; r < 3; ++r) {
    a.at(r, 0) = rows[r].X;
    a.at(r, 1) = rows[r].Y;
    a.at(r, 2) = rows[r].Z;
    a.at(r, 3) = 0;
  }
  a.identity = false;
  return a;
}

TGIS_Point3D pt(double x, double y, double z = 0, double m = 0) {
  TGIS_Point3D p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.M = m;
  return p;
}

// Direction of the vector from (x1, y1) to (x2, y2), radians.
double calcAngle(double x1, double y1, double x2, double y2) { return std::atan2(y2 - y1, x2 - x1); }

// ---------------------------------------------------------------- entities
// One group of an entity as read (text form: the value's text; binary: its
// number where it has one).
struct Group {
  int32_t code;
  bool isNumber;
  double number;
  std::string_view text;
  int32_t line;
};

std::string txt(const Group& g) { return g.isNumber ? DotFloatToStr(g.number) : std::string(g.text); }

std::string mtextUnescape(const std::string& s);

bool isBlank(const Group& g) {
  if (g.isNumber) return false;
  for (char c : g.text)
    if (c != ' ' && c != '\t') return false;
  return true;
}

struct Entity {
  std::string_view type;
  int32_t line = 0;
  std::vector<Group> groups;
};

// Reads the entity that starts at the reader's current group (code 0) into
// e; answers whether a next group 0 is current afterwards (false at the
// end of the file).
bool readEntity(TGIS_DxfGroupReader& r, Entity& e) {
  e.type = r.Value;
  e.line = r.Line();
  e.groups.clear();
  while (r.Next()) {
    if (r.Code == 0) return true;
    Group g;
    g.code = r.Code;
    g.isNumber = r.IsNumber;
    g.number = r.IsNumber ? r.Double() : 0;
    g.text = r.Value;
    g.line = r.Line();
    e.groups.push_back(g);
  }
  return false;
}

// Faces of a polyface mesh: four vertex numbers each (1-based, 0 unused,
// negative for an invisible edge).
using T_Faces = std::vector<std::array<int32_t, 4>>;

// ---------------------------------------------------------------- palette

TGIS_DxfRGB hsvChannelColour(int32_t index) {
  const double hue = double(index / 10 - 1) * 15.0;
  // Fully saturated, full-value colour of the hue, channels on 0..255.
  const double h6 = std::fmod(hue, 360.0) / 60.0;
  const int sector = int(std::floor(h6)) % 6;
  const double f = h6 - std::floor(h6);
  const double q = 255.0 * (1 - f), t = 255.0 * f;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = 255, g = t, b = 0; break;
    case 1: r = q, g = 255, b = 0; break;
    case 2: r = 0, g = 255, b = t; break;
    case 3: r = 0, g = q, b = 255; break;
    case 4: r = t, g = 0, b = 255; break;
    default: r = 255, g = 0, b = q; break;
  }
  const int o = index % 10;
  static const double levels[5] = {255, 204, 153, 127, 76};
  const double level = levels[o / 2];
  auto channel = [&](double c) {
    if (o % 2 == 0) return int32_t(std::floor(c * level / 255.0));
    return int32_t(std::floor((c + (255.0 - c) / 2.0) * level / 255.0));
  };
  return {channel(r), channel(g), channel(b)};
}

const std::array<TGIS_DxfRGB, 256>& palette() {
  static const std::array<TGIS_DxfRGB, 256> table = [] {
    std::array<TGIS_DxfRGB, 256> p{};
    p[0] = {255, 255, 255};
    const TGIS_DxfRGB first[9] = {{255, 0, 0},   {255, 255, 0}, {0, 255, 0},     {0, 255, 255},  {0, 0, 255},
                                  {255, 0, 255}, {255, 255, 255}, {128, 128, 128}, {192, 192, 192}};
    for (int i = 1; i <= 9; ++i) p[size_t(i)] = first[i - 1];
    for (int i = 10; i <= 249; ++i) p[size_t(i)] = hsvChannelColour(i);
    p[101] = {127, 255, 129};
    const int greys[6] = {51, 91, 132, 173, 214, 255};
    for (int i = 0; i < 6; ++i) p[size_t(250 + i)] = {greys[i], greys[i], greys[i]};
    return p;
  }();
  return table;
}

TPenStyle penStyle(int32_t code) {
  switch (code) {
    case 1: return psDash;
    case 2: return psDashDot;
    case 3: return psDashDotDot;
    case 4: return psDot;
    default: return psSolid;
  }
}

// The text an MTEXT value shows: "\P" is a line break, "\~" a
// non-breaking space, "\\", "\{" and "\}" the characters themselves;
// format codes that take an argument (up to their ";") and those that take
// none are left out, stacked text ("\S...;") keeps its parts (one over the
// other read as "a/b"), and braces only group. Anything else stands as
// written, so no letter of the text is lost.
std::string mtextPlain(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '{' || ch == '}') continue;
    if (ch != '\\' || i + 1 >= s.size()) {
      o += ch;
      continue;
    }
    const char n = s[i + 1];
    switch (n) {
      case 'P': o += '\r'; ++i; break;
      case '~': o += "\xC2\xA0"; ++i; break;
      case '\\':
      case '{':
      case '}': o += n; ++i; break;
      case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': ++i; break;
      case 'C': case 'c': case 'f': case 'F': case 'H': case 'W': case 'Q': case 'T': case 'A': case 'p': {
        const size_t semi = s.find(';', i + 2);
        if (semi == std::string::npos) {
          o += ch;  // no argument's end: not a code, kept as written
        } else {
          i = semi;
        }
        break;
      }
      case 'S': {
        const size_t semi = s.find(';', i + 2);
        if (semi == std::string::npos) {
          o += ch;
          break;
        }
        for (size_t k = i + 2; k < semi; ++k) {
          if (s[k] == '\\' && k + 1 < semi) o += s[++k];
          else o += s[k] == '^' || s[k] == '#' ? '/' : s[k];
        }
        i = semi;
        break;
      }
      default: o += ch; break;
    }
  }
  return o;
}

// The comment in the header of the drawings this layer wrote while it
// escaped its values: in them every backslash of an "ADE" value and of a
// TEXT label was doubled and line breaks written "\P" (and "\R" in
// values). Such a drawing is read as it was written (unescapeValue, and
// mtextUnescape for TEXT); values of any other drawing, those this layer
// writes now included, stand as they are.
constexpr std::string_view kOwnValuesComment = "ADE values escape \\ as \\\\, line breaks as \\P and \\R";

// The four hex digits of a "\U+XXXX" escape at v[at] (the backslash), or -1.
int32_t unicodeEscape(std::string_view v, size_t at) {
  if (at + 7 > v.size() || v[at] != '\\' || v[at + 1] != 'U' || v[at + 2] != '+') return -1;
  uint32_t c = 0;
  const auto r = std::from_chars(v.data() + at + 3, v.data() + at + 7, c, 16);
  return r.ec == std::errc() && r.ptr == v.data() + at + 7 ? int32_t(c) : -1;
}

// Appends the character of the "\U+XXXX" escape at v[i] (a pair of them
// for one beyond 16 bits) and moves i to its last letter; false, leaving
// both as they are, where no escape stands. A lone half of a pair or a
// NUL becomes U+FFFD.
bool takeUnicodeEscape(std::string_view v, size_t& i, std::string& o) {
  const int32_t c = unicodeEscape(v, i);
  if (c < 0) return false;
  uint32_t cp = uint32_t(c);
  i += 6;
  if (cp >= 0xD800 && cp < 0xDC00) {
    const int32_t low = unicodeEscape(v, i + 1);
    if (low >= 0xDC00 && low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
      i += 7;
    }
  }
  if (cp == 0 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
  AppendUtf8(o, cp);
  return true;
}

// An "ADE" value of this layer's own drawing: "\\" is a backslash, "\P"
// and "\R" line breaks, and "\U+XXXX" a character the code page lacks (a
// pair of them for one beyond 16 bits).
std::string unescapeValue(std::string_view v) {
  std::string o;
  o.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[i + 1];
      if (n == '\\') { o += '\\'; ++i; continue; }
      if (n == 'P') { o += '\n'; ++i; continue; }
      if (n == 'R') { o += '\r'; ++i; continue; }
      if (takeUnicodeEscape(v, i, o)) continue;
    }
    o += v[i];
  }
  return o;
}

// Text with its "\U+XXXX" escapes (the format's way of giving a character
// the code page lacks; a pair of them for one beyond 16 bits) decoded.
std::string decodeUnicodeEscapes(std::string s) {
  if (s.find("\\U+") == std::string::npos) return s;
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && takeUnicodeEscape(s, i, o)) continue;
    o += s[i];
  }
  return o;
}

// MTEXT without format groups: "\P" is a line break and "\\" a backslash;
// anything else stands as written.
std::string mtextUnescape(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == 'P')) {
      o += s[i + 1] == 'P' ? '\r' : '\\';
      ++i;
    } else {
      o += s[i];
    }
  }
  return o;
}

// The code page a drawing's $DWGCODEPAGE names ("ANSI_1251", "DOS866",
// "ISO8859-5", "UTF8"...), 0 for a name that is none the C library converts.
int32_t dxfCodePage(std::string_view name) {
  std::string n;
  for (char ch : name)
    if (ch != ' ') n += char(std::toupper(uint8_t(ch)));
  int32_t cp = 0;
  auto number = [&](std::string_view digits) {
    int32_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size() ? v : 0;
  };
  if (n == "UTF8" || n == "UTF-8") cp = 65001;
  else if (n.rfind("ANSI_", 0) == 0) cp = number(std::string_view(n).substr(5));
  else if (n.rfind("DOS", 0) == 0) cp = number(std::string_view(n).substr(3));
  else if (n.rfind("ISO8859-", 0) == 0) cp = 28590 + number(std::string_view(n).substr(8));
  else if (n == "BIG5") cp = 950;
  else if (n == "GB2312") cp = 936;
  else if (n == "KSC5601") cp = 949;
  else if (n == "JOHAB") cp = 1361;
  else if (n == "MACINTOSH") cp = 10000;
  return cp > 0 && GisCodePageIsKnown(cp) ? cp : 0;
}

// The label position of a TEXT justification (72 horizontal, 73 vertical):
// where the label lies beside its point; none (0) for values outside the
// table.
TGIS_LabelPositions textPosition(int32_t h, int32_t v) {
  static const TGIS_LabelPosition table[3][3] = {
      {gisLabelPositionMiddleRight, gisLabelPositionUpRight, gisLabelPositionDownRight},
      {gisLabelPositionMiddleCenter, gisLabelPositionUpCenter, gisLabelPositionDownCenter},
      {gisLabelPositionMiddleLeft, gisLabelPositionUpLeft, gisLabelPositionDownLeft}};
  const int hi = (h == 0 || h == 3 || h == 5) ? 0 : (h == 1 || h == 4) ? 1 : h == 2 ? 2 : -1;
  const int vi = (v == 0 || v == 2) ? 0 : v == 1 ? 1 : v == 3 ? 2 : -1;
  return hi >= 0 && vi >= 0 ? GisLabelPositionBit(table[hi][vi]) : TGIS_LabelPositions{};
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Uniform cubic B-spline weight.
double bsplineWeight(double d) {
  if (d < 1) return 2.0 / 3.0 - d * d + d * d * d / 2.0;
  if (d < 2) return (2 - d) * (2 - d) * (2 - d) / 6.0;
  return 0;
}

}  // namespace

TGIS_DxfRGB GisDxfPalette(int32_t index) {
  if (index < 0 || index > 255) return {0, 0, 0};
  return palette()[size_t(index)];
}

int32_t GisDxfStyleCode(const std::string& description) {
  TGIS_Tokenizer tokens;
  tokens.Execute(description, " ");
  const std::vector<std::string>& t = tokens.Result;
  if (t.empty()) return 0;
  int32_t code = 0;
  if ((t[0] == "Dash" || t[0] == "Dashed") && t.size() > 1) code = t[1] == "dot" ? 2 : 1;
  if (!t[0].empty() && t[0][0] == '_') code = 2;
  if (t[0] == "Hidden" || (!t[0].empty() && t[0][0] == '.')) code = 4;
  if (t[0] == "ISO" && t.size() > 2 && (t[1] == "long-dash" || t[1] == "dash"))
    code = t[2] == "dot" ? 2 : t[2] == "double-dot" ? 3 : 1;
  return code;
}

// ====================================================================== reading

struct TGIS_LayerDXF::Reader {
  TGIS_LayerDXF& L;
  const uint8_t* data;
  size_t size;
  std::string path;
  // Text of version 2007 (AC1021) and later, or after a UTF-8 byte-order
  // mark, is UTF-8; older drawings' text stands in the code page their
  // $DWGCODEPAGE declares, else in the layer's, else in 1252.
  bool utf8 = false;
  int32_t codePage = 1252;
  bool ownValues = false;  // written by this layer (kOwnValuesComment)
  bool sawEof = false;
  bool lastWasEndsec = false;

  // The groups all block tapes may take: a block's tape ends where its
  // readers stop (at its ENDBLK), but one without an end runs on to the
  // end of the drawing, and many such blocks would each hold most of it.
  size_t tapeRoom = size / 32 + (1 << 14);
  struct Block {
    size_t pos = 0;  // the group 0 of its first entity
    int32_t line = 0;
    TGIS_Point3D base;
    // Its groups as its first reading gave them (made then: most blocks
    // of a drawing are drawn by nothing): every reference to it reads
    // them again from here.
    std::unique_ptr<TGIS_DxfGroupTape> tape;
    // Reads of the block so far: its cost and one reference read it twice,
    // so a tape is made at its third read only (a drawing of many blocks
    // each drawn once would otherwise hold a tape for every one of them).
    int32_t reads = 0;
    TGIS_DxfGroupTape* taped(size_t& room) {
      if (!tape && ++reads >= 3) tape = std::make_unique<TGIS_DxfGroupTape>(&room);
      return tape.get();
    }
  };
  std::unordered_map<std::string, Block> blocks;
  std::unordered_map<std::string, int32_t> layerColor;
  std::unordered_map<std::string, int32_t> layerStyle;
  std::unordered_map<std::string, int32_t> layerWeight;
  std::unordered_map<std::string, int32_t> ltypes;
  std::unordered_map<std::string, std::string> layerLtypeName;
  std::set<std::string> keptLayers, keptLtypes;
  TGIS_Extent3D headerExtent = GisNoWorld3D();
  bool hasMin = false, hasMax = false;
  std::string version;
  int64_t shapes = 0;
  int64_t vertices = 0;
  int64_t expansions = 0;  // block references expanded so far
  // What the references of the drawing would make, counted from their
  // blocks before they are expanded (doubles: the products may be huge).
  struct Cost {
    double shapes = 0, vertices = 0, references = 0;
  };
  // By block name and the scale it is drawn at (curves stroke into more
  // vertices when scaled up).
  std::map<std::pair<std::string, double>, Cost> blockCosts;
  std::vector<std::string> costing;  // blocks whose cost is being counted
  Cost projected;
  std::vector<TGIS_Shape*> made;
  TColor background = 0;

  // Where an entity is drawn: the insert matrix and what an INSERT passes
  // to its block's entities (its layer for layer "0", its colour for
  // BYBLOCK).
  struct Ctx {
    Mat insert;
    int32_t depth = 0;
    std::string insertLayer;
    int32_t byBlockColor = -1;
    std::vector<std::string> chain;  // block names being expanded
    bool hidden = false;             // a reference loaded hidden
    bool paper = false;              // a reference of paper space
    uint64_t reference = 0;          // handle of the outermost reference (0: none)
  };

  // Common groups of an entity.
  struct Common {
    std::string handle;
    std::string layer = "0";
    bool hasLayer = false;
    int32_t color = 256;
    bool hasColor = false;
    std::string ltype;
    int32_t weight = 0;
    bool hasWeight = false;
    TGIS_Point3D extrusion = pt(0, 0, 1);
    bool paper = false;  // group 67: in paper space
    std::vector<std::string> xdata;  // "ADE" 1000 values
    Groups foreignXdata;             // other applications' extended data
    Groups drawn;                    // 48 and 39; 7, 41 and 51 of a text
    // The entity's layer is frozen or hidden: not loaded when its group 8
    // comes first, else loaded as a hidden shape.
    bool dropped = false;
    bool hiddenLayer = false;
  };


  // The bounds of this drawing: the layer's, lowered to what a file of
  // this size may mean (the floor, else so much per byte).
  static int64_t sizedBound(int64_t bound, int64_t floor, int64_t perByte, size_t size) {
    const int64_t bytes = int64_t(std::min<uint64_t>(size, uint64_t(INT64_MAX / perByte)));
    return std::min(bound, std::max(floor, bytes * perByte));
  }
  const int64_t shapesBound = sizedBound(L.BlockShapesBound, cc::limits::MinDxfBlockShapes,
                                         cc::limits::MaxDxfBlockShapesPerByte, size);
  const int64_t verticesBound = sizedBound(L.BlockVerticesBound, cc::limits::MinDxfBlockVertices,
                                           cc::limits::MaxDxfBlockVerticesPerByte, size);
  const int64_t referencesBound = sizedBound(L.BlockReferencesBound, cc::limits::MinDxfBlockExpansions,
                                             cc::limits::MaxDxfBlockExpansionsPerByte, size);
  const int64_t drawingVerticesBound =
      sizedBound(L.VerticesBound, cc::limits::MinDxfVertices, cc::limits::MaxDxfVerticesPerByte, size);

  Reader(TGIS_LayerDXF& l, const uint8_t* d, size_t n, std::string p) : L(l), data(d), size(n), path(std::move(p)) {}

  // Room for the entities being read, kept for the whole reading: an
  // entity's group list keeps its room for the next one read in its place
  // (a block expanded a thousand times, a polyline's vertices), instead of
  // growing a new list from nothing each time. Leased while in use, so
  // that an entity read inside another (a block's entities, a polyline's
  // vertices) takes room of its own; at most one a nesting level is kept.
  // Under the address sanitizer a kept group list is poisoned until it is
  // leased again, so that a group read through a stale reference to an
  // entity given back is still reported.
  struct EntityRoom {
    std::vector<std::unique_ptr<Entity>> kept;
    size_t made = 0;  // entities made so far: kept never grows past them
    ~EntityRoom() {
      for (const auto& e : kept) GisKeptShow(e->groups.data(), e->groups.capacity() * sizeof(Group));
    }
  };
  EntityRoom entityRoom_;
  struct EntityLease {
    Reader& r;
    std::unique_ptr<Entity> e;
    explicit EntityLease(Reader& reader) : r(reader) {
      std::vector<std::unique_ptr<Entity>>& kept = r.entityRoom_.kept;
      if (kept.empty()) {
        // Room to give it back without growing (a lease ends in unwinding).
        kept.reserve(r.entityRoom_.made + 1);
        e = std::make_unique<Entity>();
        e->groups.reserve(kEntityGroupsRoom);
        ++r.entityRoom_.made;
      } else {
        e = std::move(kept.back());
        kept.pop_back();
        GisKeptShow(e->groups.data(), e->groups.capacity() * sizeof(Group));
      }
    }
    ~EntityLease() {
      e->groups.clear();
      e->type = {};
      GisKeptHide(e->groups.data(), e->groups.capacity() * sizeof(Group));
      r.entityRoom_.kept.push_back(std::move(e));
    }
    EntityLease(const EntityLease&) = delete;
    EntityLease& operator=(const EntityLease&) = delete;
    Entity& operator*() { return *e; }
  };
  // Groups an entity's first room holds (most entities have fewer).
  static constexpr size_t kEntityGroupsRoom = 32;
  // Points of the entity being stroked, kept likewise (not used across a
  // nested reading: filled and handed to the shape within one entity).
  std::vector<TGIS_Point3D> strokeRoom_, strokeRoom2_;
  std::vector<TGIS_Point3D>& stroke(size_t expected) {
    strokeRoom_.clear();
    strokeRoom_.reserve(expected);
    return strokeRoom_;
  }

  // A text value of the drawing as the engine holds it (UTF-8), its
  // "\U+XXXX" escapes decoded unless escapes is off.
  std::string conv(std::string_view s, bool escapes = true) const {
    std::string o;
    if (isAscii(s) || (utf8 && GisIsValidUtf8(s))) o = std::string(s);
    else if (codePage == 65001) o = GisIsValidUtf8(s) ? std::string(s) : Cp1252ToUtf8(s);
    else if (codePage == 1252) o = Cp1252ToUtf8(s);
    else o = ConvertStr2StrCP(std::string(s), codePage, 65001);
    // Returned as made (a conditional of both would copy it).
    if (escapes) return decodeUnicodeEscapes(std::move(o));
    return o;
  }

  // Every vertex the drawing makes counts against its bound: arcs and
  // bulges of a huge radius stroke into many vertices, and a few megabytes
  // of them could otherwise ask for gigabytes.
  void countVertices(size_t n) {
    checkVertices(n);
    vertices += int64_t(n);
  }
  // The same check for vertices still being stroked (a long list of
  // bulges is refused before all of it is held).
  void checkVertices(size_t pending) const {
    if (vertices + int64_t(pending) > drawingVerticesBound) structureError(entityLine);
  }
  // The line of the entity being read (where a bound it passes is reported).
  int32_t entityLine = 0;

  [[noreturn]] void structureError(int32_t line) const {
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, path, line);
  }

  // Bad groups: a code or value the group reader cannot read, a value that
  // is no number where one is wanted. Raised as the structure error at
  // once (not as the group reader's error, caught and raised again: a
  // raise costs more than reading a small drawing); the layer then counts
  // as unmodified (see setUp).
  bool groupFailed = false;
  [[noreturn]] void groupError(int32_t line) {
    groupFailed = true;
    structureError(line);
  }
  static void raiseGroupError(void* reader, int32_t line) { static_cast<Reader*>(reader)->groupError(line); }
  // A group reader over the drawing that raises its errors so.
  TGIS_DxfGroupReader groupReader() {
    TGIS_DxfGroupReader r(data, size);
    r.RaiseErrorsWith(&raiseGroupError, this);
    return r;
  }

  // A group's value as a number: a text one with '.' (or ',') as decimal
  // separator.
  double num(const Group& g) {
    if (g.isNumber) return g.number;
    double v = 0;
    if (GisDxfParseNumber(g.text, v) || DotTryStrToFloat(g.text, v)) return v;
    groupError(g.line);
  }
  int32_t inum(const Group& g) {
    const double v = num(g);
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) groupError(g.line);
    return int32_t(v);
  }
  // Takes a coordinate group of the point whose X code is x (x, x + 10,
  // x + 20); false for any other group.
  bool coord(const Group& g, int32_t x, TGIS_Point3D& p) {
    if (g.code == x) p.X = num(g);
    else if (g.code == x + 10) p.Y = num(g);
    else if (g.code == x + 20) p.Z = num(g);
    else return false;
    return true;
  }

  // ------------------------------------------------------------ layers

  bool isVisibleLayer(const std::string& name) {
    auto k = L.knownLayers_.find(name);
    if (k != L.knownLayers_.end()) {
      auto v = L.visibility_.find(name);
      if (v != L.visibility_.end()) return v->second == 1;
      return k->second != 0;
    }
    L.knownLayers_.emplace(name, 1);
    return true;
  }

  bool isHiddenShape(const std::string& name) const {
    auto k = L.knownLayers_.find(name);
    auto v = L.visibility_.find(name);
    return k != L.knownLayers_.end() && k->second != 1 && v != L.visibility_.end() && v->second != 1;
  }

  // ------------------------------------------------------------ first pass

  // The header variables the layer reads: version and drawing extent.
  void readHeader(const Entity& e) {
    // The variables kept are counted first, and each one's values: their
    // lists are made at their size, not grown value by value.
    size_t vars = 0;
    for (const Group& g : e.groups) vars += g.code == 9;
    L.headerVars_.reserve(L.headerVars_.size() + vars);
    // The variable being read: whether one is (a value before the first
    // goes nowhere), and which of those the layer reads it is (its name
    // compared once, not at every value).
    enum class Var { Other, Version, CodePage, ExtMin, ExtMax };
    bool inVar = false;
    Var var = Var::Other;
    for (size_t k = 0; k < e.groups.size(); ++k) {
      const Group& g = e.groups[k];
      if (g.code == 999 && txt(g) == kOwnValuesComment) ownValues = true;
      if (g.code == 9) {
        const std::string name = txt(g);
        inVar = !name.empty();
        var = name == "$ACADVER"       ? Var::Version
              : name == "$DWGCODEPAGE" ? Var::CodePage
              : name == "$EXTMIN"      ? Var::ExtMin
              : name == "$EXTMAX"      ? Var::ExtMax
                                       : Var::Other;
        size_t values = 0;
        for (size_t j = k + 1; j < e.groups.size() && e.groups[j].code != 9; ++j) values += e.groups[j].code != 999;
        L.headerVars_.emplace_back(conv(g.text, false), Groups());
        L.headerVars_.back().second.reserve(values);
        continue;
      }
      if (inVar && g.code != 999) L.headerVars_.back().second.emplace_back(g.code, g.isNumber ? txt(g) : conv(g.text, false));
      if (var == Var::Version && g.code == 1) doVersion(g);
      else if (var == Var::CodePage && g.code == 3) {
        if (const int32_t cp = dxfCodePage(txt(g))) codePage = cp;
      }
      else if (var == Var::ExtMin) doExtMin(g);
      else if (var == Var::ExtMax) doExtMax(g);
    }
  }

  void doVersion(const Group& g) {
    version = txt(g);
    utf8 = utf8 || version >= "AC1021";
  }

  void doExtMin(const Group& g) {
    if (g.code == 10) headerExtent.XMin = num(g);
    else if (g.code == 20) headerExtent.YMin = num(g);
    else if (g.code == 30) headerExtent.ZMin = num(g);
    if (g.code == 10 || g.code == 20) hasMin = true;
  }

  void doExtMax(const Group& g) {
    if (g.code == 10) headerExtent.XMax = num(g);
    else if (g.code == 20) headerExtent.YMax = num(g);
    else if (g.code == 30) headerExtent.ZMax = num(g);
    if (g.code == 10 || g.code == 20) hasMax = true;
  }

  // One record of the TABLES section: a layer or a line type.
  void doTables(const Entity& e) {
    if (e.type == "LAYER") readLayerRecord(e);
    else if (e.type == "LTYPE") readLtypeRecord(e);
    else if (e.type == "STYLE") {
      Groups kept;
      for (const Group& g : e.groups)
        if (g.code != 5 && g.code != 330 && g.code != 100 && g.code != 102 && g.code != 105)
          kept.emplace_back(g.code, g.isNumber ? txt(g) : conv(g.text, false));
      L.styleTable_.push_back(std::move(kept));
    }
  }

  void readLayerRecord(const Entity& e) {
    std::string name;
    for (const Group& g : e.groups)
      if (g.code == 2) name = conv(g.text);
    // The record as a save writes it back.
    LayerRecord kept;
    kept.name = name;
    for (const Group& g : e.groups) {
      if (isBlank(g)) continue;
      switch (g.code) {
        case 62:
          layerColor.emplace(name, inum(g));
          kept.color = inum(g);
          break;
        case 70: {
          const int32_t f = inum(g);
          L.knownLayers_.emplace(name, (f & 1) ? 0 : 1);
          kept.flags = f;
          break;
        }
        case 6:
          layerLtypeName.emplace(name, conv(g.text));
          kept.ltype = conv(g.text);
          break;
        case 370:
          layerWeight.emplace(name, inum(g));
          kept.weight = inum(g);
          break;
        default: break;
      }
    }
    if (!name.empty() && keptLayers.insert(name).second) L.layerTable_.push_back(std::move(kept));
  }

  // A line type description as the style rule reads it (as it stands).
  static std::string translateStyle(const std::string& description) { return description; }

  void readLtypeRecord(const Entity& e) {
    std::string name, description;
    int32_t dashes = 0;
    LtypeRecord kept;
    for (const Group& g : e.groups) {
      if (g.code == 2) name = conv(g.text);
      else if (g.code == 3) description = conv(g.text);
      else if (g.code == 73) dashes = inum(g);
      else if (g.code == 70 && !isBlank(g)) kept.flags = inum(g);
      else if (g.code == 49) kept.dashes.push_back(num(g));
    }
    if (name.empty()) return;
    // The record as a save writes it back (its dashes; the shapes and
    // texts of a complex line type are not kept).
    kept.name = name;
    kept.description = description;
    if (keptLtypes.insert(name).second) L.ltypeTable_.push_back(std::move(kept));
    ltypes.emplace(name, dashes > 0 ? GisDxfStyleCode(translateStyle(description)) : 0);
  }

  // The block index: a definition's name, base point and where its first
  // entity starts (the first definition of a name wins).
  void doBlock(const Entity& e, size_t pos, int32_t line) {
    std::string name;
    Block b;
    for (const Group& g : e.groups) {
      if (g.code == 2 && name.empty()) name = conv(g.text);
      else if (g.code == 10) b.base.X = num(g);
      else if (g.code == 20) b.base.Y = num(g);
      else if (g.code == 30) b.base.Z = num(g);
    }
    b.pos = pos;
    b.line = line;
    if (!name.empty()) blocks.emplace(name, std::move(b));
  }

  // The entity the walk just read is kept as read (see dispatch).
  bool keepRaw = false;

  // Keeps the groups from..to of the drawing (one entity, a POLYLINE with
  // its vertices) to be written back before the next shape read; the
  // owner and reactor pointers go (the save writes no objects).
  void keep(size_t from, int32_t line, size_t to) {
    KeptEntity k;
    k.anchor = L.GetLastUid() + 1;
    TGIS_DxfGroupReader r = groupReader();
    r.Seek(from, line);
    int32_t inGroup = 0;  // inside a 102 "{..." pointer group
    while (r.Position() < to && r.Next()) {
      if (r.Code == 102) {
        inGroup = !r.IsNumber && !r.Value.empty() && r.Value[0] == '{' ? 1 : 0;
        continue;
      }
      if (inGroup || r.Code == 330) continue;
      k.groups.emplace_back(r.Code, r.IsNumber ? r.Text() : conv(r.Value));
    }
    L.keptEntities_.push_back(std::move(k));
  }

  // The block of a paper-space layout being passed (first pass).
  std::string layoutBlock;
  // The block being passed, the blocks that hold entities and the names
  // references give (first pass).
  std::string definedBlock;
  std::set<std::string> definedWithEntities, inserted;

  // Where the group now current started (kept by the first pass).
  size_t groupStart = 0;
  int32_t groupLine = 0;

  // ------------------------------------------------------------ styling

  int32_t resolveColor(const Common& c, const std::string& layer, const Ctx& ctx, bool& hidden) const {
    auto it = layerColor.find(layer);
    int32_t lc = it == layerColor.end() ? 7 : it->second;
    // A layer switched off (a negative colour) hides its entities, also
    // those that give their own colour.
    if (lc < 0) {
      hidden = true;
      lc = lc == std::numeric_limits<int32_t>::min() ? 7 : -lc;
    }
    int32_t aci = c.hasColor ? c.color : 256;
    if (aci == 0) aci = ctx.byBlockColor >= 0 ? ctx.byBlockColor : 256;
    if (aci < 0) hidden = true;  // an entity switched off
    if (aci == 256) aci = lc;
    else if (aci < 0 || aci > 256) aci = 7;
    if (aci < 1 || aci > 255) aci = 7;
    return aci;
  }

  // How a shape is drawn: its colour, line type and weight (by its kind),
  // and for a label its marker, rotation and placement. Shapes that look
  // alike share one parameter section (a drawing of a million entities
  // has a handful of looks).
  struct Look {
    TGIS_ShapeType kind = gisShapeTypeUnknown;
    TColor color = 0;
    int32_t pen = 0;
    int32_t width = 1;
    bool clear = false;  // an area without fill
    bool label = false;  // a TEXT, MTEXT or ATTRIB point
    uint64_t rotate = 0;  // the label rotation's bits (any value, NaN too, is a key)
    bool hasPosition = false;
    TGIS_LabelPositions position{};
    auto operator<=>(const Look&) const = default;
  };
  Look look;  // of the shape being made (makeShape to finish)
  std::map<Look, TGIS_ShapeParamsRef> looks;

  // The colour step: the palette colour of the index, turned when it is
  // close to the background; then the line-type step.
  void setShapeColor(Look& k, int32_t aci, const std::string& layer, const Common& c) const {
    TGIS_DxfRGB rgb = GisDxfPalette(aci);
    const int32_t br = int32_t(background & 0xFF), bg = int32_t((background >> 8) & 0xFF),
                  bb = int32_t((background >> 16) & 0xFF);
    if (std::abs(br - rgb.R) < 16 && std::abs(bg - rgb.G) < 16 && std::abs(bb - rgb.B) < 16)
      rgb = {rgb.R ^ br, rgb.G ^ bg, rgb.B ^ bb};
    k.color = GisSafeColor(RGBToColor(uint8_t(rgb.R), uint8_t(rgb.G), uint8_t(rgb.B)));
    setLineStyle(k, layer, c);
  }

  // The line-type step: the entity's own line type, else its layer's (by
  // layer); then the width step.
  void setLineStyle(Look& k, const std::string& layer, const Common& c) const {
    int32_t code = 0;
    if (!c.ltype.empty() && c.ltype != "BYLAYER" && c.ltype != "ByLayer") {
      auto it = ltypes.find(c.ltype);
      if (it != ltypes.end()) code = it->second;
    } else {
      auto it = layerStyle.find(layer);
      if (it != layerStyle.end()) code = it->second;
    }
    k.pen = code;
    setLineWeight(k, layer, c);
  }

  // The width step: the entity's own weight, else its layer's; 1 when
  // neither gives a positive one.
  void setLineWeight(Look& k, const std::string& layer, const Common& c) const {
    int32_t w = 1;
    if (c.hasWeight && c.weight > 0) {
      w = c.weight;
    } else {
      auto it = layerWeight.find(layer);
      if (it != layerWeight.end() && it->second > 0) w = it->second;
    }
    k.width = w;
  }

  // The shape's own parameters for a look: the layer's as a shape's own
  // section starts, then the colour as line, area or marker and label
  // colour by the kind, the line type as pen style and the weight as width
  // of lines and outlines, and a label's marker, field and placement.
  TGIS_ShapeParamsRef section(TGIS_Shape* s, const Look& k) {
    auto it = looks.find(k);
    if (it != looks.end()) return it->second;
    auto p = std::make_unique<TGIS_ParamsSectionVector>();
    if (TGIS_ParamsSectionVector* from = L.getShapeParams()) {
      // Copied as a shape's own section is (linked to a shape).
      p->Shape = s;
      p->assignInternal(*from);
      p->Shape = nullptr;
    }
    switch (k.kind) {
      case gisShapeTypeArc:
        p->getLine()->setColor(k.color);
        p->getLine()->setStyle(penStyle(k.pen));
        p->getLine()->setWidth(k.width);
        break;
      case gisShapeTypePolygon:
        p->getArea()->setColor(k.color);
        p->getArea()->setOutlineColor(k.color);
        p->getArea()->setOutlineStyle(penStyle(k.pen));
        p->getArea()->setOutlineWidth(k.width);
        if (k.clear) p->getArea()->setPattern(bsClear);
        break;
      default: {
        p->getMarker()->setColor(k.color);
        TGIS_ParamsLabel* label = p->getLabels();
        label->setColor(k.color);
        TGIS_ParamsFont font = label->getFont();
        font.Color = k.color;
        label->setFont(font);
        break;
      }
    }
    if (k.label) {
      p->getMarker()->setSize(1);
      TGIS_ParamsLabel* label = p->getLabels();
      label->setAlignment(gisLabelAlignmentCenter);
      label->setField("DXF_LABEL");
      label->Rotate = std::bit_cast<double>(k.rotate);
      if (k.hasPosition) label->setPosition(k.position);
    }
    TGIS_ShapeParamsRef held(std::move(p));
    looks.emplace(k, held);
    return held;
  }

  // Ends the shape being made: its look, unlocked, without spare room.
  void finish(TGIS_Shape* s) {
    s->SetParamsShared(section(s, look));
    s->Unlock();
    s->ReleaseSlack();
  }

  // ------------------------------------------------------------ shapes

  // Reads the common groups (textKind: of a TEXT or MTEXT, whose style,
  // width and obliquing angle are kept); false when the entity's layer is
  // not visible.
  bool common(const Entity& e, bool textKind, Common& c) {
    bool inAde = false, inForeign = false;
    for (const Group& g : e.groups) {
      // Other applications' extended data is kept as read.
      if (g.code == 1001) inForeign = txt(g) != "ADE";
      if (inForeign && g.code >= 1000) {
        c.foreignXdata.emplace_back(g.code, g.isNumber ? txt(g) : conv(g.text, false));
        continue;
      }
      if (g.code == 48 || g.code == 39 || (textKind && (g.code == 7 || g.code == 41 || g.code == 51)))
        c.drawn.emplace_back(g.code, g.isNumber ? txt(g) : conv(g.text, false));
      switch (g.code) {
        case 5: c.handle = txt(g); break;
        case 8:
          c.layer = conv(g.text);
          c.hasLayer = true;
          break;
        case 62:
          if (!isBlank(g)) {
            c.color = inum(g);
            c.hasColor = true;
          }
          break;
        case 6: c.ltype = conv(g.text); break;
        case 370:
          if (!isBlank(g)) {
            c.weight = inum(g);
            c.hasWeight = true;
          }
          break;
        case 210: c.extrusion.X = num(g); break;
        case 220: c.extrusion.Y = num(g); break;
        case 230: c.extrusion.Z = num(g); break;
        case 67:
          if (!isBlank(g)) c.paper = inum(g) == 1;
          break;
        case 1001: inAde = txt(g) == "ADE"; break;
        case 1000:
          // A value of a drawing this layer wrote before it wrote values
          // as they are is unescaped by unescapeValue as a whole.
          if (inAde) c.xdata.push_back(conv(g.text, !ownValues));
          break;
        default: break;
      }
    }
    return true;
  }

  // The layer's own fields, found once: every shape sets several of them.
  // A field that stands under another case of the name (one the layer had
  // before it opened) is set by the name as before (its errors name it so).
  enum OwnField { fHandle, fType, fLayer, fElevation, fColor, fWeight, fLabel, fLabelAngle, fLabelHeight, kOwnFields };
  static constexpr const char* kOwnFieldNames[kOwnFields] = {
      "DXF_HANDLE", "DXF_TYPE",  "DXF_LAYER",       "DXF_ELEVATION",   "DXF_COLOR",
      "DXF_WEIGHT", "DXF_LABEL", "DXF_LABEL_ANGLE", "DXF_LABEL_HEIGHT"};
  int32_t ownFields_[kOwnFields] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Set when the layer had no fields before it opened: setUp then added
  // all of them and gave ownFields_ their places.
  bool ownFieldsKnown = false;
  void findOwnFields() {
    if (ownFieldsKnown) return;
    for (int32_t f = 0; f < kOwnFields; ++f) {
      const int32_t i = L.FindField(kOwnFieldNames[f]);
      ownFields_[f] = i >= 0 && L.FieldInfo(i)->Name == kOwnFieldNames[f] ? i : -1;
    }
  }
  void setOwn(TGIS_Shape* s, OwnField f, const TGIS_Variant& v) {
    if (ownFields_[f] >= 0) L.SetFieldAt(s, ownFields_[f], v);
    else L.SetField(s, kOwnFieldNames[f], v);
  }

  // The layer the entity is drawn on: its own, or for layer "0" in a block
  // the reference's; the string itself, not a copy (every entity asks).
  const std::string& effectiveLayer(const Common& c, const Ctx& ctx) const {
    if (ctx.depth > 0 && c.layer == "0" && !ctx.insertLayer.empty()) return ctx.insertLayer;
    return c.layer;
  }

  TGIS_Shape* makeShape(TGIS_ShapeType kind, std::string_view type, const Common& c, const Ctx& ctx,
                        double elevation) {
    if (++shapes > cc::limits::MaxDxfShapes) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0);
    const std::string& layer = effectiveLayer(c, ctx);
    TGIS_Shape* s = L.CreateShape(kind);
    made.push_back(s);
    if (ctx.reference) L.referenceHandles_.emplace_back(s->getUid(), ctx.reference);
    s->Lock(gisLockProjection);
    bool hidden = isHiddenShape(layer) || c.hiddenLayer || ctx.hidden;
    const int32_t aci = resolveColor(c, layer, ctx, hidden);
    s->setHidden(hidden);
    if (!c.handle.empty()) setOwn(s, fHandle, TGIS_Variant(c.handle));
    setOwn(s, fType, TGIS_Variant(std::string(type)));
    setOwn(s, fLayer, TGIS_Variant(layer));
    setOwn(s, fElevation, TGIS_Variant(elevation));
    if (c.hasColor) setOwn(s, fColor, TGIS_Variant(c.color));
    if (c.hasWeight) setOwn(s, fWeight, TGIS_Variant(c.weight));
    look = Look();
    look.kind = s->getShapeType();
    setShapeColor(look, aci, layer, c);
    // What a save writes back beyond the values: the entity's own line
    // type, and paper space for an entity of the drawing itself or of a
    // reference there.
    const bool ownLtype = !c.ltype.empty() && c.ltype != "BYLAYER" && c.ltype != "ByLayer" &&
                          c.ltype != "BYBLOCK" && c.ltype != "ByBlock";
    const bool paper = ctx.depth == 0 ? c.paper : ctx.paper;
    if (ownLtype || paper || !c.foreignXdata.empty() || !c.drawn.empty()) {
      EntityStyle& st = L.entityStyles_[s->getUid()];
      if (ownLtype) st.ltype = c.ltype;
      st.paper = paper;
      st.xdata = c.foreignXdata;
      st.drawn = c.drawn;
      st.kind = std::string(type);
    }
    doAde(s, c.xdata);
    return s;
  }

  // The "ADE" extended data of an entity: entries "name=value" (split at
  // the first "=", so a value may hold more) become string fields; an entry
  // the layer cannot take is passed over.
  void doAde(TGIS_Shape* s, const std::vector<std::string>& xdata) {
    for (const std::string& x : xdata) {
      const size_t eq = x.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      const std::string name = x.substr(0, eq);
      try {
        if (L.FindField(name) < 0) L.AddField(name, gisFieldTypeString, 1, 0);
        const std::string_view value = std::string_view(x).substr(eq + 1);
        // Nothing after "=" is no value (the writer's form of a null).
        if (value.empty()) {
          L.SetField(s, name, TGIS_Variant::Null());
          continue;
        }
        L.SetField(s, name, TGIS_Variant(ownValues ? unescapeValue(value) : std::string(value)));
      } catch (const std::exception&) {
      }
    }
  }

  // The height all points share, or otherwise when they differ.
  static double commonZ(const std::vector<TGIS_Point3D>& pts, double otherwise) {
    if (pts.empty()) return otherwise;
    for (const TGIS_Point3D& p : pts)
      if (p.Z != pts[0].Z) return otherwise;
    return pts[0].Z;
  }

  // One part of the points. Heights all alike stay in "DXF_ELEVATION" (the
  // caller gives the shape that elevation) and the shape stays flat;
  // points at different heights (a 3-D line or polyline) make it a 3-D
  // shape that keeps each one's.
  void addPoints(TGIS_Shape* s, const std::vector<TGIS_Point3D>& pts) {
    countVertices(pts.size());
    if (!s->getIs3D() && std::any_of(pts.begin(), pts.end(), [&](const TGIS_Point3D& p) { return p.Z != pts[0].Z; }))
      s->setIs3D(true);
    s->AddPart();
    // The run goes in at once, as AddPoint3D of each point would add it:
    // the shape is locked while it is made, so its room grows once, not
    // point by point.
    runXY_.clear();
    runZ_.clear();
    const bool heights = s->getIs3D();
    for (const TGIS_Point3D& p : pts) {
      runXY_.push_back({p.X, p.Y});
      if (heights) runZ_.push_back(p.Z);
    }
    s->AddPoints(runXY_, runZ_);
  }
  std::vector<TGIS_Point> runXY_;
  std::vector<double> runZ_;

  // The chords of an arc of radius r (as drawn) and sweep (radians).
  static int arcChords(double r, double sweep) {
    double perHalf = std::clamp(r / 2.0, kMinChordsPerHalfTurn, kMaxChordsPerHalfTurn);
    if (!std::isfinite(perHalf)) perHalf = kMaxChordsPerHalfTurn;
    double turns = std::fabs(sweep) / kPi;
    if (!std::isfinite(turns)) turns = 0;
    return std::max(1, int(std::ceil(std::min(turns, 4.0) * perHalf)));
  }

  // Vertices of an arc about centre (object coordinates), x and y radii,
  // from start through sweep (radians), through m.
  static void drawArc(std::vector<TGIS_Point3D>& out, const TGIS_Point3D& c, double rx, double ry,
                        double start, double sweep, const Mat& m, bool skipFirst = false) {
    // The radius as drawn: a scaled reference makes it larger or smaller.
    double r = std::max(std::fabs(rx), std::fabs(ry));
    if (!m.identity)
      r *= std::max(std::hypot(m.at(0, 0), m.at(0, 1), m.at(0, 2)), std::hypot(m.at(1, 0), m.at(1, 1), m.at(1, 2)));
    const int n = arcChords(r, sweep);
    out.reserve(out.size() + size_t(n) + 1);
    for (int i = skipFirst ? 1 : 0; i <= n; ++i) {
      const double a = start + sweep * double(i) / n;
      out.push_back(transformPtg(m, pt(c.X + rx * std::cos(a), c.Y + ry * std::sin(a), c.Z)));
    }
  }

  // The arc of a bulge from p1 to p2 (object coordinates), through m;
  // p1 itself is not added.
  static void calculateBulge(std::vector<TGIS_Point3D>& out, const TGIS_Point3D& p1, const TGIS_Point3D& p2,
                          double bulge, const Mat& m) {
    const double dx = p2.X - p1.X, dy = p2.Y - p1.Y;
    const double chord = std::hypot(dx, dy);
    if (bulge == 0 || chord == 0 || !std::isfinite(bulge)) {
      out.push_back(transformPtg(m, pt(p2.X, p2.Y, p2.Z)));
      return;
    }
    const double theta = 4 * std::atan(bulge);  // included angle, positive counter-clockwise
    const double radius = chord / (2 * std::sin(std::fabs(theta) / 2));
    // Centre: from the chord's middle along its normal.
    const double mx = (p1.X + p2.X) / 2, my = (p1.Y + p2.Y) / 2;
    const double h = radius * std::cos(theta / 2) * (bulge > 0 ? 1 : -1);
    const double sag = (bulge > 0 ? 1 : -1) * std::sqrt(std::max(0.0, radius * radius - chord * chord / 4));
    (void)h;
    const double nx = -dy / chord, ny = dx / chord;
    // For a counter-clockwise arc of less than a half turn the centre lies
    // left of the chord.
    const double side = std::fabs(theta) < kPi ? 1 : -1;
    const TGIS_Point3D c = pt(mx + nx * sag * side, my + ny * sag * side, p1.Z);
    const double start = calcAngle(c.X, c.Y, p1.X, p1.Y);
    const size_t before = out.size();
    drawArc(out, c, radius, radius, start, theta, m, true);
    if (out.size() > before) out.back() = transformPtg(m, pt(p2.X, p2.Y, p2.Z));
  }

  // Vertices of a vertex list with bulges (M), through m; closed adds the
  // closing segment back to the first vertex.
  std::vector<TGIS_Point3D> bulgeList(const std::vector<TGIS_Point3D>& v, bool closed, const Mat& m) const {
    std::vector<TGIS_Point3D> out;
    if (v.empty()) return out;
    out.push_back(transformPtg(m, v[0]));
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      calculateBulge(out, v[i], v[i + 1], v[i].M, m);
      checkVertices(out.size());
    }
    if (closed && v.size() > 1) calculateBulge(out, v.back(), v.front(), v.back().M, m);
    return out;
  }

  // The entity matrix: the object coordinate system of the extrusion
  // direction, then the insert matrix.
  Mat prepareMatrix(const TGIS_Point3D& n, const Ctx& ctx) const { return mul(ocsMatrix(n), ctx.insert); }

  // The height an entity stands at, from its elevation point p as read and
  // the matrix its points go through: at top level p's own Z; inside a
  // block, p carried through that matrix like the points, so a block
  // inserted at z 10 raises it by 10 and a Z scale multiplies it.
  static double heightOf(const TGIS_Point3D& p, const Mat& m, const Ctx& ctx) {
    return ctx.depth > 0 ? transformPtg(m, p).Z : p.Z;
  }

  // ------------------------------------------------------------ readers

  void doPoint(const Entity& e, const Common& c, const Ctx& ctx) {
    TGIS_Point3D p;
    for (const Group& g : e.groups) coord(g, 10, p);
    const Mat m = prepareMatrix(c.extrusion, ctx);
    TGIS_Shape* s = makeShape(gisShapeTypePoint, "POINT", c, ctx, heightOf(p, m, ctx));
    addPoints(s, {transformPtg(m, p)});
    finish(s);
  }

  void doText(const Entity& e, const Common& c, const Ctx& ctx) {
    const bool mtext = e.type == "MTEXT";
    TGIS_Point3D p, p2;
    bool has2 = false;
    std::string text, chunks;
    double angle = 0, height = 0;
    bool hasAngle = false;
    int32_t h = 0, v = 0, attach = 0;
    double dirX = 0, dirY = 0;
    bool hasDir = false;
    for (const Group& g : e.groups) {
      switch (g.code) {
        case 10: p.X = num(g); break;
        case 20: p.Y = num(g); break;
        case 30: p.Z = num(g); break;
        case 11:
          p2.X = num(g);
          has2 = true;
          if (mtext) { dirX = p2.X; hasDir = true; }
          break;
        case 21: p2.Y = num(g); if (mtext) dirY = p2.Y; break;
        case 31: p2.Z = num(g); break;
        case 1: text = conv(g.text); break;
        case 3: chunks += conv(g.text); break;
        case 50:
          angle = num(g);
          hasAngle = true;
          break;
        case 40: height = num(g); break;
        case 71: attach = inum(g); break;
        case 72: h = inum(g); break;
        case 73:
        case 74: v = inum(g); break;
        default: break;
      }
    }
    // A label this layer wrote is unescaped as it was escaped; other
    // drawings' TEXT stands as written (it has no format codes), MTEXT
    // shows its text without its format codes.
    const std::string asRead = chunks + text;
    text = ownValues && !mtext ? mtextUnescape(asRead) : mtext ? mtextPlain(asRead) : asRead;
    if (mtext && !hasAngle && hasDir) angle = std::atan2(dirY, dirX) * 180 / kPi;
    // An aligned TEXT stands at its second alignment point.
    TGIS_Point3D at = p;
    if (!mtext && has2 && (h != 0 || v != 0)) at = p2;
    // MTEXT places its insertion point in world coordinates.
    const Mat m = mtext ? ctx.insert : prepareMatrix(c.extrusion, ctx);
    TGIS_Shape* s = makeShape(gisShapeTypePoint, e.type, c, ctx, heightOf(at, m, ctx));
    // In a drawing this layer wrote, the label's "ADE" value holds it as
    // it was (the text group has its characters outside the code page as
    // "\U+" escapes, which another drawing's literal text may hold too).
    const bool labelInXdata =
        ownValues && std::any_of(c.xdata.begin(), c.xdata.end(),
                                 [](const std::string& x) { return x.rfind("DXF_LABEL=", 0) == 0; });
    if (!labelInXdata) setOwn(s, fLabel, TGIS_Variant(text));
    setOwn(s, fLabelAngle, TGIS_Variant(angle));
    setOwn(s, fLabelHeight, TGIS_Variant(height));
    look.label = true;
    look.rotate = std::bit_cast<uint64_t>(-angle * kPi / 180);
    if (mtext && attach >= 1 && attach <= 9) {
      h = (attach - 1) % 3;  // left, centre, right
      h = h == 0 ? 0 : h == 1 ? 1 : 2;
      v = 3 - (attach - 1) / 3;  // top 3, middle 2, bottom 1
    }
    const TGIS_Point3D drawnAt = transformPtg(m, at);
    if (h != 0 || v != 0 || mtext) {
      TextPlacement placed{h, v, 0, 0, mtext ? attach : 0, {}, {}};
      if (mtext) {
        placed.raw = asRead;
        placed.shown = text;
      }
      if (!mtext && has2) {
        const TGIS_Point3D first = transformPtg(m, p);
        placed.dx = first.X - drawnAt.X;
        placed.dy = first.Y - drawnAt.Y;
      }
      L.textPlacements_[s->getUid()] = placed;
    }
    if (const TGIS_LabelPositions at = textPosition(h, v)) {
      look.hasPosition = true;
      look.position = at;
    }
    addPoints(s, {drawnAt});
    finish(s);
  }

  void doLine(const Entity& e, const Common& c, const Ctx& ctx) {
    TGIS_Point3D a, b;
    for (const Group& g : e.groups)
      if (!coord(g, 10, a)) coord(g, 11, b);
    TGIS_Shape* s = makeShape(gisShapeTypeArc, "LINE", c, ctx, heightOf(a, ctx.insert, ctx));
    std::vector<TGIS_Point3D>& pts = stroke(2);
    pts.push_back(transformPtg(ctx.insert, a));
    pts.push_back(transformPtg(ctx.insert, b));
    addPoints(s, pts);
    finish(s);
  }

  void doArc(const Entity& e, const Common& c, const Ctx& ctx) { doArcOrCircle(e, c, ctx, false); }
  void doCircle(const Entity& e, const Common& c, const Ctx& ctx) { doArcOrCircle(e, c, ctx, true); }

  void doArcOrCircle(const Entity& e, const Common& c, const Ctx& ctx, bool circle) {
    TGIS_Point3D centre;
    double r = 0, start = 0, end = 360;
    for (const Group& g : e.groups) {
      if (coord(g, 10, centre)) continue;
      switch (g.code) {
        case 40: r = num(g); break;
        case 50: start = num(g); break;
        case 51: end = num(g); break;
        default: break;
      }
    }
    const Mat m = prepareMatrix(c.extrusion, ctx);
    std::vector<TGIS_Point3D>& pts = stroke(kCircleChords + 1);
    if (circle) {
      // Stroked in object coordinates and carried through the matrix, so
      // that a rotated or scaled insert keeps the radius.
      for (int k = 0; k <= kCircleChords; ++k) {
        const double a = 2 * kPi * k / kCircleChords;
        pts.push_back(transformPtg(m, pt(centre.X + r * std::cos(a), centre.Y + r * std::sin(a), centre.Z)));
      }
    } else {
      double sweep = end - start;
      if (start > end) sweep += 360;
      drawArc(pts, centre, r, r, start * kPi / 180, sweep * kPi / 180, m);
    }
    TGIS_Shape* s = makeShape(gisShapeTypeArc, circle ? "CIRCLE" : "ARC", c, ctx, heightOf(centre, m, ctx));
    addPoints(s, pts);
    finish(s);
  }

  void doEllipse(const Entity& e, const Common& c, const Ctx& ctx) {
    TGIS_Point3D centre, major;
    double ratio = 1, start = 0, end = 2 * kPi;
    for (const Group& g : e.groups) {
      if (coord(g, 10, centre) || coord(g, 11, major)) continue;
      switch (g.code) {
        case 40: ratio = num(g); break;
        case 41: start = num(g); break;
        case 42: end = num(g); break;
        default: break;
      }
    }
    // Centre and major axis are world coordinates; the minor axis is the
    // major turned a quarter about the extrusion, times the ratio.
    const TGIS_Point3D n = unit(c.extrusion);
    TGIS_Point3D minor = cross(n, major);
    minor.X *= ratio;
    minor.Y *= ratio;
    minor.Z *= ratio;
    double sweep = end - start;
    if (start > end) sweep += 2 * kPi;
    const double rmax = std::hypot(major.X, major.Y, major.Z);
    // Chord count from the major axis as for arcs.
    std::vector<TGIS_Point3D>& scaled = strokeRoom2_;
    scaled.clear();
    drawArc(scaled, pt(0, 0), rmax, rmax, start, sweep, Mat(), false);
    std::vector<TGIS_Point3D>& pts = stroke(scaled.size());
    for (const TGIS_Point3D& u : scaled) {
      const double ca = rmax > 0 ? u.X / rmax : 1, sa = rmax > 0 ? u.Y / rmax : 0;
      pts.push_back(transformPtg(ctx.insert, pt(centre.X + major.X * ca + minor.X * sa, centre.Y + major.Y * ca + minor.Y * sa,
                                         centre.Z + major.Z * ca + minor.Z * sa)));
    }
    TGIS_Shape* s = makeShape(gisShapeTypeArc, "ARC", c, ctx, heightOf(centre, ctx.insert, ctx));
    addPoints(s, pts);
    finish(s);
  }

  void corners(const Entity& e, std::array<TGIS_Point3D, 4>& p, int& k, int32_t& flags) {
    k = 0;
    flags = 0;
    for (const Group& g : e.groups) {
      if (g.code >= 10 && g.code <= 13) {
        p[size_t(g.code - 10)].X = num(g);
        k = std::max(k, g.code - 10 + 1);
      } else if (g.code >= 20 && g.code <= 23) p[size_t(g.code - 20)].Y = num(g);
      else if (g.code >= 30 && g.code <= 33) p[size_t(g.code - 30)].Z = num(g);
      else if (g.code == 70) flags = inum(g);
    }
  }

  void doSolid(const Entity& e, const Common& c, const Ctx& ctx) {
    std::array<TGIS_Point3D, 4> p{};
    int k;
    int32_t flags;
    corners(e, p, k, flags);
    const Mat m = prepareMatrix(c.extrusion, ctx);
    std::vector<TGIS_Point3D> pts;
    if (k > 0) pts.push_back(transformPtg(m, p[0]));
    if (k > 1) pts.push_back(transformPtg(m, p[1]));
    if (k > 3) pts.push_back(transformPtg(m, p[3]));
    if (k > 2) pts.push_back(transformPtg(m, p[2]));
    if (k > 0) pts.push_back(transformPtg(m, p[0]));
    TGIS_Shape* s = makeShape(gisShapeTypePolygon, "SOLID", c, ctx, heightOf(p[0], m, ctx));
    addPoints(s, pts);
    finish(s);
  }

  void do3DFace(const Entity& e, const Common& c, const Ctx& ctx) {
    std::array<TGIS_Point3D, 4> p{};
    int k;
    int32_t f;
    corners(e, p, k, f);
    std::vector<TGIS_Point3D> pts;
    if (k > 0 && f != 1) pts.push_back(transformPtg(ctx.insert, p[0]));
    if (k > 1 && f != 2) pts.push_back(transformPtg(ctx.insert, p[1]));
    if (k > 2 && f != 4) pts.push_back(transformPtg(ctx.insert, p[2]));
    if (k > 3 && f != 8) pts.push_back(transformPtg(ctx.insert, p[3]));
    if (k > 0 && f != 1) pts.push_back(transformPtg(ctx.insert, p[0]));
    TGIS_Shape* s = makeShape(gisShapeTypeArc, "3DFACE", c, ctx, heightOf(p[0], ctx.insert, ctx));
    addPoints(s, pts);
    finish(s);
  }

  void doSpline(const Entity& e, const Common& c, const Ctx& ctx) {
    std::vector<TGIS_Point3D> ctrl, fit;
    std::vector<double> knots, weights;
    int32_t degree = 3;
    for (const Group& g : e.groups) {
      switch (g.code) {
        case 10: ctrl.push_back(pt(num(g), 0)); break;
        case 20: if (!ctrl.empty()) ctrl.back().Y = num(g); break;
        case 30: if (!ctrl.empty()) ctrl.back().Z = num(g); break;
        case 11: fit.push_back(pt(num(g), 0)); break;
        case 21: if (!fit.empty()) fit.back().Y = num(g); break;
        case 31: if (!fit.empty()) fit.back().Z = num(g); break;
        case 40: knots.push_back(num(g)); break;
        case 41: weights.push_back(num(g)); break;
        case 71: degree = inum(g); break;
        default: break;
      }
    }
    std::vector<TGIS_Point3D> pts;
    const size_t n = ctrl.size();
    if (n >= 2 && degree >= 1 && degree < int32_t(n) && knots.size() == n + size_t(degree) + 1) {
      // The curve of its control points, knots and weights (de Boor).
      const size_t p = size_t(degree);
      const double t0 = knots[p], t1 = knots[n];
      const size_t samples = std::min<size_t>(std::max<size_t>(8 * n, 32), 100000);
      for (size_t k = 0; k <= samples; ++k) {
        const double t = k == samples ? t1 : t0 + (t1 - t0) * double(k) / double(samples);
        size_t span = p;
        while (span + 1 < n && knots[span + 1] <= t) ++span;
        std::vector<std::array<double, 4>> d(p + 1);
        for (size_t j = 0; j <= p; ++j) {
          const TGIS_Point3D& q = ctrl[span - p + j];
          const double w = weights.size() == n ? weights[span - p + j] : 1.0;
          d[j] = {q.X * w, q.Y * w, q.Z * w, w};
        }
        for (size_t r = 1; r <= p; ++r)
          for (size_t j = p; j >= r; --j) {
            const size_t i = span - p + j;
            const double den = knots[i + p + 1 - r] - knots[i];
            const double a = den == 0 ? 0 : (t - knots[i]) / den;
            for (int q = 0; q < 4; ++q) d[j][size_t(q)] = (1 - a) * d[j - 1][size_t(q)] + a * d[j][size_t(q)];
            if (j == r) break;
          }
        const double w = d[p][3] == 0 ? 1 : d[p][3];
        pts.push_back(transformPtg(ctx.insert, pt(d[p][0] / w, d[p][1] / w, d[p][2] / w)));
      }
    } else {
      // Without a usable knot vector: the uniform cubic B-spline of the
      // control points, else of the fit points.
      std::vector<TGIS_Point3D> q = n >= 2 ? ctrl : fit;
      const size_t m = q.size();
      if (m >= 2) {
        std::vector<TGIS_Point3D> ext;
        ext.push_back(pt(2 * q[0].X - q[1].X, 2 * q[0].Y - q[1].Y, 2 * q[0].Z - q[1].Z));
        ext.insert(ext.end(), q.begin(), q.end());
        ext.push_back(pt(2 * q[m - 1].X - q[m - 2].X, 2 * q[m - 1].Y - q[m - 2].Y, 2 * q[m - 1].Z - q[m - 2].Z));
        const size_t samples = std::min<size_t>(4 * m, 100000);
        for (size_t k = 0; k <= samples; ++k) {
          const double u = double(k) / double(samples) * double(m - 1) + 1;
          TGIS_Point3D v = pt(0, 0);
          double wsum = 0;
          const long j = std::max(0L, long(std::floor(u)) - 2);
          for (long i = j; i <= j + 4 && i < long(ext.size()); ++i) {
            const double w = bsplineWeight(std::fabs(double(i) - u));
            v.X += w * ext[size_t(i)].X;
            v.Y += w * ext[size_t(i)].Y;
            v.Z += w * ext[size_t(i)].Z;
            wsum += w;
          }
          if (wsum > 0) {
            v.X /= wsum;
            v.Y /= wsum;
            v.Z /= wsum;
          }
          pts.push_back(transformPtg(ctx.insert, v));
        }
      } else if (m == 1) {
        pts.push_back(transformPtg(ctx.insert, q[0]));
      }
    }
    TGIS_Shape* s = makeShape(gisShapeTypeArc, "SPLINE", c, ctx, 0);
    if (!pts.empty()) addPoints(s, pts);
    finish(s);
  }

  // One VERTEX: a position (bulge in M) or, in a polyface mesh, a face
  // record of four vertex numbers.
  bool doPolylineVertex(TGIS_DxfGroupReader& r, Entity& v, int32_t flags, double elevation,
                        std::vector<TGIS_Point3D>& verts, T_Faces& faces) {
    const bool more = readEntity(r, v);
    TGIS_Point3D p = pt(0, 0, elevation);
    int32_t vf = 0;
    std::array<int32_t, 4> idx{0, 0, 0, 0};
    for (const Group& g : v.groups) {
      switch (g.code) {
        case 10: p.X = num(g); break;
        case 20: p.Y = num(g); break;
        case 30: p.Z = num(g); break;
        case 42: {
          // A bulge that does not convert is passed over.
          double b = 0;
          if (g.isNumber) p.M = g.number;
          else if (GisDxfParseNumber(g.text, b)) p.M = b;
          break;
        }
        case 70: vf = inum(g); break;
        case 71: case 72: case 73: case 74: idx[size_t(g.code - 71)] = inum(g); break;
        default: break;
      }
    }
    if ((flags & 64) && (vf & 128) && !(vf & 64)) faces.push_back(idx);
    else verts.push_back(p);
    return more;
  }

  // POLYLINE with its VERTEX entities and SEQEND, read from r.
  bool doPolyline(TGIS_DxfGroupReader& r, const Entity& head, const Common& c, const Ctx& ctx, bool more) {
    int32_t flags = 0, mCount = 0, nCount = 0, mSmooth = 0, nSmooth = 0;
    double elevation = 0;
    for (const Group& g : head.groups) {
      switch (g.code) {
        case 30: elevation = num(g); break;
        case 70: flags = inum(g); break;
        case 71: mCount = inum(g); break;
        case 72: nCount = inum(g); break;
        case 73: mSmooth = inum(g); break;
        case 74: nSmooth = inum(g); break;
        default: break;
      }
    }
    std::vector<TGIS_Point3D> verts;   // position vertices (bulge in M)
    T_Faces faces;
    EntityLease lease(*this);
    Entity& v = *lease;
    while (more && r.Value == "VERTEX") more = doPolylineVertex(r, v, flags, elevation, verts, faces);
    if (more && r.Value == "SEQEND") more = readEntity(r, v);
    if (c.dropped) return more;
    const bool threeD = (flags & (8 | 16 | 64)) != 0;
    const Mat m = threeD ? ctx.insert : prepareMatrix(c.extrusion, ctx);
    if (flags & 16) {
      // Polygon mesh: M rows of N vertices; rows, then columns.
      int32_t M = mSmooth != 0 && (flags & 4) ? mSmooth : mCount;
      int32_t N = nSmooth != 0 && (flags & 4) ? nSmooth : nCount;
      if (M <= 0 || N <= 0 || int64_t(M) * N > int64_t(verts.size())) structureError(head.line);
      // Its vertices are world coordinates, as a 3-D polyline's: all at
      // one height, the mesh stands at that elevation; else it is a 3-D
      // shape keeping each vertex's height.
      std::vector<TGIS_Point3D> grid(size_t(M) * size_t(N));
      for (size_t k = 0; k < grid.size(); ++k) grid[k] = transformPtg(m, verts[k]);
      const double at = commonZ(grid, std::nan(""));
      TGIS_Shape* s = makeShape(gisShapeTypeArc, "POLYLINE", c, ctx, std::isnan(at) ? elevation : at);
      if (std::isnan(at)) s->setIs3D(true);
      std::vector<TGIS_Point3D> part;
      for (int32_t row = 0; row < M; ++row) {
        part.assign(grid.begin() + ptrdiff_t(row) * N, grid.begin() + ptrdiff_t(row + 1) * N);
        addPoints(s, part);
      }
      for (int32_t col = 0; col < N; ++col) {
        part.clear();
        for (int32_t row = 0; row < M; ++row) part.push_back(grid[size_t(row) * size_t(N) + size_t(col)]);
        addPoints(s, part);
      }
      finish(s);
      return more;
    }
    if (flags & 64) {
      // Polyface mesh: a polygon per face; one shape of their union when
      // all lie at one height, else one shape per face. The vertices are
      // world coordinates: a face (or the whole mesh) at one height stands
      // at that elevation.
      std::vector<std::unique_ptr<TGIS_Shape>> polys;
      std::vector<double> faceZ;
      bool sameZ = true;
      double z0 = 0;
      bool firstZ = true;
      for (const auto& f : faces) {
        std::vector<TGIS_Point3D> ring;
        for (int32_t i : f) {
          if (i == 0) break;
          const int64_t at = std::llabs(int64_t(i)) - 1;
          if (at >= int64_t(verts.size())) structureError(head.line);
          const TGIS_Point3D q = transformPtg(m, verts[size_t(at)]);
          if (firstZ) {
            z0 = q.Z;
            firstZ = false;
          } else if (q.Z != z0) sameZ = false;
          ring.push_back(q);
        }
        if (ring.size() < 3) continue;
        ring.push_back(ring.front());
        faceZ.push_back(commonZ(ring, elevation));
        auto poly = std::make_unique<TGIS_ShapePolygon>();
        poly->Lock(gisLockProjection);
        addPoints(poly.get(), ring);
        poly->Unlock();
        polys.push_back(std::move(poly));
      }
      if (polys.empty()) return more;
      if (!sameZ || polys.size() == 1) {
        for (size_t k = 0; k < polys.size(); ++k) {
          const auto& poly = polys[k];
          TGIS_Shape* s = makeShape(gisShapeTypePolygon, "POLYLINE", c, ctx, faceZ[k]);
          s->CopyGeometry(poly.get());
          look.clear = true;
          finish(s);
        }
        return more;
      }
      std::vector<TGIS_Shape*> list;
      for (const auto& poly : polys) list.push_back(poly.get());
      TGIS_Topology topology;
      std::unique_ptr<TGIS_Shape> u = topology.UnionOnList(list);
      TGIS_Shape* s = makeShape(gisShapeTypePolygon, "POLYLINE", c, ctx, z0);
      if (u) s->CopyGeometry(u.get());
      look.clear = true;
      finish(s);
      return more;
    }
    const bool closed = (flags & 1) != 0;
    const std::vector<TGIS_Point3D> pts = bulgeList(verts, closed, m);
    // A 3-D polyline gives its vertices in world coordinates and its own
    // elevation group stays 0: vertices all at one height stand there
    // (the shape stays flat at that elevation), else each keeps its own.
    const double at = (flags & 8) && !pts.empty() ? commonZ(pts, elevation)
                      : heightOf(pt(verts.empty() ? 0 : verts[0].X, verts.empty() ? 0 : verts[0].Y, elevation), m, ctx);
    TGIS_Shape* s = makeShape(closed ? gisShapeTypePolygon : gisShapeTypeArc, "POLYLINE", c, ctx, at);
    look.clear = closed;
    if (!pts.empty()) addPoints(s, pts);
    finish(s);
    return more;
  }

  void doLwPolyline(const Entity& e, const Common& c, const Ctx& ctx) {
    int32_t flags = 0;
    double elevation = 0;
    std::vector<TGIS_Point3D> verts;
    for (const Group& g : e.groups) {
      switch (g.code) {
        case 70: flags = inum(g); break;
        case 38: elevation = num(g); break;
        case 10: verts.push_back(pt(num(g), 0)); break;
        case 20: if (!verts.empty()) verts.back().Y = num(g); break;
        case 42: if (!verts.empty()) verts.back().M = num(g); break;
        default: break;
      }
    }
    for (TGIS_Point3D& v : verts) v.Z = elevation;
    const bool closed = (flags & 1) != 0;
    const Mat m = prepareMatrix(c.extrusion, ctx);
    const TGIS_Point3D first = pt(verts.empty() ? 0 : verts[0].X, verts.empty() ? 0 : verts[0].Y, elevation);
    TGIS_Shape* s = makeShape(closed ? gisShapeTypePolygon : gisShapeTypeArc, "LWPOLYLINE", c, ctx, heightOf(first, m, ctx));
    look.clear = closed;
    if (!verts.empty()) addPoints(s, bulgeList(verts, closed, m));
    finish(s);
  }

  // The boundary paths of a HATCH or MPOLYGON, from the group after the
  // path count: every edge of every path, in order, one part per path.
  std::vector<std::vector<TGIS_Point3D>> boundaryPaths(const Entity& e, size_t& i, int32_t paths, double z,
                                                        const Mat& m, int32_t pathFlagCode) {
    std::vector<std::vector<TGIS_Point3D>> out;
    const auto& gs = e.groups;
    auto next = [&](int32_t code) -> const Group* {
      // The next group of this code, passing others but not a new path.
      while (i < gs.size() && gs[i].code != code && gs[i].code != pathFlagCode) ++i;
      if (i < gs.size() && gs[i].code == code) return &gs[i++];
      return nullptr;
    };
    auto need = [&](int32_t code) -> double {
      const Group* g = next(code);
      if (!g) structureError(e.line);
      return num(*g);
    };
    // Start angle and sweep (degrees) of an arc or ellipse edge, from its
    // groups 50, 51 and 73; the angles of a clockwise edge are given
    // mirrored.
    auto edgeAngles = [&](double& start, double& sweep) {
      const double a0 = need(50), a1 = need(51);
      const bool ccw = need(73) != 0;
      sweep = a1 - a0;
      if (sweep < 0) sweep += 360;
      start = a0;
      if (!ccw) {
        start = -a0;
        sweep = -sweep;
      }
    };
    for (int32_t p = 0; p < paths; ++p) {
      while (i < gs.size() && gs[i].code != pathFlagCode) ++i;
      if (i >= gs.size()) break;
      const int32_t pflags = inum(gs[i++]);
      std::vector<TGIS_Point3D> ring;
      if (pflags & 2) {
        // Polyline path: has-bulge, closed, count, then the vertices.
        int32_t hasBulge = 0, count = 0;
        bool closed = true;
        while (i < gs.size() && gs[i].code != 93 && gs[i].code != pathFlagCode) {
          if (gs[i].code == 72) hasBulge = inum(gs[i]);
          if (gs[i].code == 73) closed = inum(gs[i]) != 0;
          ++i;
        }
        if (i < gs.size() && gs[i].code == 93) count = inum(gs[i++]);
        if (count < 0 || size_t(count) > gs.size()) structureError(e.line);
        std::vector<TGIS_Point3D> v;
        for (int32_t k = 0; k < count; ++k) {
          TGIS_Point3D q = pt(need(10), 0, z);
          q.Y = need(20);
          if (hasBulge && i < gs.size() && gs[i].code == 42) q.M = num(gs[i++]);
          v.push_back(q);
        }
        ring = bulgeList(v, closed, m);
      } else {
        int32_t edges = 0;
        while (i < gs.size() && gs[i].code != 93 && gs[i].code != pathFlagCode) ++i;
        if (i < gs.size() && gs[i].code == 93) edges = inum(gs[i++]);
        if (edges < 0 || size_t(edges) > gs.size()) structureError(e.line);
        for (int32_t k = 0; k < edges; ++k) {
          const int32_t type = int32_t(need(72));
          std::vector<TGIS_Point3D> part;
          if (type == 1) {
            const double x1 = need(10), y1 = need(20), x2 = need(11), y2 = need(21);
            part = {transformPtg(m, pt(x1, y1, z)), transformPtg(m, pt(x2, y2, z))};
          } else if (type == 2) {
            const double cx = need(10), cy = need(20), r = need(40);
            double start, sweep;
            edgeAngles(start, sweep);
            drawArc(part, pt(cx, cy, z), r, r, start * kPi / 180, sweep * kPi / 180, m);
          } else if (type == 3) {
            const double cx = need(10), cy = need(20), mx = need(11), my = need(21), ratio = need(40);
            double start, sweep;
            edgeAngles(start, sweep);
            const double rmax = std::hypot(mx, my);
            std::vector<TGIS_Point3D> u;
            drawArc(u, pt(0, 0), rmax, rmax, start * kPi / 180, sweep * kPi / 180, Mat());
            for (const TGIS_Point3D& q : u) {
              const double ca = rmax > 0 ? q.X / rmax : 1, sa = rmax > 0 ? q.Y / rmax : 0;
              part.push_back(transformPtg(m, pt(cx + mx * ca - my * ratio * sa, cy + my * ca + mx * ratio * sa, z)));
            }
          } else if (type == 4) {
            // Spline edge: its control points as a line.
            need(94);
            next(73);
            next(74);
            const int32_t nk = int32_t(need(95)), nc = int32_t(need(96));
            if (nk < 0 || nc < 0 || size_t(nk) + size_t(nc) > gs.size()) structureError(e.line);
            for (int32_t q = 0; q < nk; ++q) need(40);
            for (int32_t q = 0; q < nc; ++q) {
              const double x = need(10), y = need(20);
              part.push_back(transformPtg(m, pt(x, y, z)));
              if (i < gs.size() && gs[i].code == 42) ++i;
            }
          } else {
            structureError(e.line);
          }
          // Edges meet end to start: a repeated joint is added once. An
          // edge given the other way round (a clockwise arc's mirrored
          // angles) is turned to follow on from the one before.
          auto same = [](const TGIS_Point3D& a, const TGIS_Point3D& b) {
            return std::fabs(a.X - b.X) <= 1e-9 * std::max(1.0, std::fabs(a.X)) &&
                   std::fabs(a.Y - b.Y) <= 1e-9 * std::max(1.0, std::fabs(a.Y));
          };
          checkVertices(ring.size() + part.size());
          if (!ring.empty() && part.size() > 1 && !same(ring.back(), part.front()) && same(ring.back(), part.back()))
            std::reverse(part.begin(), part.end());
          size_t from = 0;
          if (!ring.empty() && !part.empty() && same(ring.back(), part.front())) from = 1;
          ring.insert(ring.end(), part.begin() + long(from), part.end());
        }
      }
      out.push_back(std::move(ring));
    }
    return out;
  }

  void doHatch(const Entity& e, const Common& c, const Ctx& ctx) { doBoundaries(e, c, ctx, false); }
  void doMPolygon(const Entity& e, const Common& c, const Ctx& ctx) { doBoundaries(e, c, ctx, true); }

  // HATCH and MPOLYGON: one polygon, a part per boundary path.
  void doBoundaries(const Entity& e, const Common& c, const Ctx& ctx, bool mpolygon) {
    double z = 0;
    size_t i = 0;
    int32_t paths = 0;
    bool seenZ = false;
    for (; i < e.groups.size(); ++i) {
      const Group& g = e.groups[i];
      if (g.code == 30 && !seenZ) {
        z = num(g);
        seenZ = true;
      }
      if (g.code == 91) {
        paths = inum(g);
        ++i;
        break;
      }
    }
    if (paths < 0 || size_t(paths) > e.groups.size()) structureError(e.line);
    const Mat m = prepareMatrix(c.extrusion, ctx);
    const auto rings = boundaryPaths(e, i, paths, z, m, 92);
    TGIS_Shape* s = makeShape(gisShapeTypePolygon, mpolygon ? "MPOLYGON" : "HATCH", c, ctx, 0);
    for (const auto& ring : rings)
      if (!ring.empty()) addPoints(s, ring);
    finish(s);
    if (!mpolygon) keepHatchPattern(e, i, s->getUid());
  }

  // A hatch's pattern as a save writes it back: its name and solid flag,
  // and the groups after its boundary paths (style, pattern type, angle,
  // scale, the pattern's lines, seed points, a gradient) up to its
  // extended data. A solid fill without a gradient is written as the
  // writer writes any: nothing is kept for it.
  void keepHatchPattern(const Entity& e, size_t i, int32_t uid) {
    std::string pattern;
    int32_t solid = 1;
    for (const Group& g : e.groups) {
      if (g.code == 91) break;
      if (g.code == 2 && pattern.empty()) pattern = conv(g.text);
      else if (g.code == 70 && !isBlank(g)) solid = inum(g);
    }
    while (i < e.groups.size() && e.groups[i].code != 75) ++i;
    const size_t from = i;
    bool gradient = false;
    for (; i < e.groups.size() && e.groups[i].code != 1001; ++i) gradient = gradient || e.groups[i].code == 450;
    if (solid == 1 && !gradient) return;
    EntityStyle& st = L.entityStyles_[uid];
    st.hatch = true;
    st.pattern = pattern;
    st.solid = solid;
    for (size_t k = from; k < i; ++k)
      if (e.groups[k].code != 330) st.hatchTail.emplace_back(e.groups[k].code, conv(txt(e.groups[k])));
  }

  // The insert matrix of a block reference: a block point less the base
  // point, scaled, turned counter-clockwise, moved to the insertion point,
  // carried out of the reference's object system, then through the
  // enclosing reference's matrix.
  static Mat prepareMatrixInsert(const TGIS_Point3D& extrusion, const TGIS_Point3D& scale, const TGIS_Point3D& ins,
                                 double rotation, const TGIS_Point3D& base, const Ctx& outer) {
    Mat t0, s, rot, t1;
    t0.at(3, 0) = -base.X;
    t0.at(3, 1) = -base.Y;
    t0.at(3, 2) = -base.Z;
    t0.identity = false;
    s.at(0, 0) = scale.X;
    s.at(1, 1) = scale.Y;
    s.at(2, 2) = scale.Z;
    s.identity = false;
    rot.at(0, 0) = std::cos(rotation);
    rot.at(0, 1) = std::sin(rotation);
    rot.at(1, 0) = -std::sin(rotation);
    rot.at(1, 1) = std::cos(rotation);
    rot.identity = false;
    t1.at(3, 0) = ins.X;
    t1.at(3, 1) = ins.Y;
    t1.at(3, 2) = ins.Z;
    t1.identity = false;
    return mul(mul(mul(mul(mul(t0, s), rot), t1), ocsMatrix(extrusion)), outer.insert);
  }

  // The shapes, vertices and nested references one expansion of a block
  // drawn at the given scale makes: read from its entities, curves stroked
  // as drawArc strokes them (a scale makes their radius larger), nested
  // references multiplied by their rows and columns and drawn at their own
  // scale times this one.
  // A chain of references nested deeper than the limit is a damaged
  // drawing (line: the reference that goes past it).
  Cost blockCost(const std::string& name, double scale, int32_t line) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    const auto key = std::make_pair(name, scale);
    if (auto it = blockCosts.find(key); it != blockCosts.end()) return it->second;
    auto b = blocks.find(name);
    // An unknown block, or one already being counted (a reference back to
    // it adds nothing or fails when it is expanded), makes nothing here.
    if (b == blocks.end() || std::find(costing.begin(), costing.end(), name) != costing.end()) return {};
    if (costing.size() >= size_t(cc::limits::MaxDxfBlockNesting)) structureError(line);
    costing.push_back(name);
    Cost cost;
    TGIS_DxfGroupReader r = groupReader();
    r.Seek(b->second.pos, b->second.line);
    r.Replay(b->second.taped(tapeRoom));
    bool more = r.Next() && r.Code == 0;
    EntityLease lease(*this);
    Entity& e = *lease;
    // The previous vertex of a POLYLINE's VERTEX list, with its bulge.
    bool havePrevious = false, polylineClosed = false;
    double px = 0, py = 0, pbulge = 0, firstX = 0, firstY = 0;
    // The vertices of an arc from (x1, y1) to (x2, y2) with a bulge.
    auto bulgeVertices = [&](double x1, double y1, double bulge, double x2, double y2) {
      const double chord = std::hypot(x2 - x1, y2 - y1);
      if (bulge == 0 || chord == 0 || !std::isfinite(bulge)) return 1.0;
      const double theta = 4 * std::atan(std::fabs(bulge));
      const double radius = chord / (2 * std::sin(theta / 2));
      return double(arcChords(radius * scale, theta));
    };
    while (more && !r.IsNumber && r.Value != "ENDBLK" && r.Value != "EOF") {
      more = readEntity(r, e);
      const std::string_view t = e.type;
      double coords = 0;
      for (const Group& g : e.groups)
        if (g.code >= 10 && g.code <= 18) ++coords;
      // The first value of a group, 0 when the entity has none.
      auto value = [&](int code) {
        for (const Group& g : e.groups)
          if (g.code == code) return num(g);
        return 0.0;
      };
      if (t == "SEQEND" && havePrevious && polylineClosed)
        cost.vertices += bulgeVertices(px, py, pbulge, firstX, firstY);
      if (t != "VERTEX") havePrevious = false;
      if (t == "POLYLINE") polylineClosed = (int32_t(value(70)) & 1) != 0;
      if (t == "INSERT") {
        std::string inner;
        double columns = 1, rows = 1, sx = 1, sy = 1;
        for (const Group& g : e.groups) {
          if (g.code == 2) inner = conv(g.text);
          else if (g.code == 70) columns = std::max(1.0, num(g));
          else if (g.code == 71) rows = std::max(1.0, num(g));
          else if (g.code == 41) sx = num(g);
          else if (g.code == 42) sy = num(g);
        }
        if (inner == name) continue;
        const Cost sub = blockCost(inner, scale * std::max({std::fabs(sx), std::fabs(sy), 1e-9}), e.line);
        const double n = rows * columns;
        cost.shapes += sub.shapes * n;
        cost.vertices += sub.vertices * n;
        cost.references += (sub.references + 1) * n;
      } else if (t == "VERTEX") {
        const double x = value(10), y = value(20);
        cost.vertices += havePrevious ? bulgeVertices(px, py, pbulge, x, y) : 1;
        if (!havePrevious) firstX = x, firstY = y;
        havePrevious = true;
        px = x, py = y, pbulge = value(42);
      } else if (t == "ARC") {
        cost.shapes += 1;
        double sweep = value(51) - value(50);
        if (sweep < 0) sweep += 360;
        cost.vertices += arcChords(value(40) * scale, sweep * kPi / 180) + 1;
      } else if (t == "CIRCLE") {
        cost.shapes += 1;
        cost.vertices += kCircleChords + 1;
      } else if (t == "ELLIPSE") {
        cost.shapes += 1;
        double sweep = value(42) - value(41);
        if (sweep < 0) sweep += 2 * kPi;
        cost.vertices += arcChords(std::hypot(value(11), value(21)) * scale, sweep) + 1;
      } else if (t == "SPLINE") {
        // Sampled at 8 points a control point, at least 32.
        cost.shapes += 1;
        cost.vertices += std::max(8 * coords, 32.0) + 1;
      } else if (t == "LWPOLYLINE") {
        // Its vertices in order, each arc of a bulge stroked.
        cost.shapes += 1;
        std::vector<std::array<double, 3>> v;  // x, y, bulge
        bool closed = false;
        for (const Group& g : e.groups) {
          if (g.code == 10) v.push_back({num(g), 0, 0});
          else if (g.code == 20 && !v.empty()) v.back()[1] = num(g);
          else if (g.code == 42 && !v.empty()) v.back()[2] = num(g);
          else if (g.code == 70) closed = (inum(g) & 1) != 0;
        }
        if (!v.empty()) cost.vertices += 1;
        for (size_t i = 0; i + 1 < v.size(); ++i)
          cost.vertices += bulgeVertices(v[i][0], v[i][1], v[i][2], v[i + 1][0], v[i + 1][1]);
        if (closed && v.size() > 1)
          cost.vertices += bulgeVertices(v.back()[0], v.back()[1], v.back()[2], v.front()[0], v.front()[1]);
      } else if (t == "HATCH" || t == "MPOLYGON") {
        // Its boundary paths as stroked (an arc edge of a huge radius
        // makes thousands of vertices).
        cost.shapes += 1;
        cost.vertices += boundaryVertices(e, scale);
      } else if (t != "SEQEND" && t != "ATTDEF") {
        cost.shapes += 1;
        cost.vertices += std::max(1.0, coords);
      }
    }
    costing.pop_back();
    blockCosts.emplace(key, cost);
    return cost;
  }

  // The vertices the boundary paths of a HATCH or MPOLYGON stroke into,
  // drawn at the given scale.
  double boundaryVertices(const Entity& e, double scale) {
    size_t i = 0;
    int32_t paths = 0;
    for (; i < e.groups.size(); ++i)
      if (e.groups[i].code == 91) {
        paths = inum(e.groups[i]);
        ++i;
        break;
      }
    if (paths < 0 || size_t(paths) > e.groups.size()) structureError(e.line);
    Mat m;
    if (scale != 1) {
      m.at(0, 0) = m.at(1, 1) = m.at(2, 2) = scale;
      m.identity = false;
    }
    double n = 0;
    for (const auto& ring : boundaryPaths(e, i, paths, 0, m, 92)) n += double(ring.size());
    return std::max(1.0, n);
  }

  void doInsert(const Entity& e, const Common& c, Ctx& ctx) {
    std::string name;
    TGIS_Point3D ins, scale = pt(1, 1, 1);
    double rotation = 0;
    // A reference repeated in rows and columns (MINSERT): counts and
    // spacings along the reference's turned axes.
    int32_t columns = 1, rows = 1;
    double columnSpacing = 0, rowSpacing = 0;
    for (const Group& g : e.groups) {
      switch (g.code) {
        case 2: name = conv(g.text); break;
        case 10: ins.X = num(g); break;
        case 20: ins.Y = num(g); break;
        case 30: ins.Z = num(g); break;
        case 41: scale.X = num(g); break;
        case 42: scale.Y = num(g); break;
        case 43: scale.Z = num(g); break;
        case 50: rotation = num(g) * kPi / 180; break;
        case 70: columns = std::max(1, inum(g)); break;
        case 71: rows = std::max(1, inum(g)); break;
        case 44: columnSpacing = num(g); break;
        case 45: rowSpacing = num(g); break;
        default: break;
      }
    }
    auto b = blocks.find(name);
    if (b == blocks.end()) return;
    // A reference to the block that holds it adds nothing; one that comes
    // back to a block being expanded through others (A to B to A), or
    // nesting past the limit, is a damaged drawing.
    if (!ctx.chain.empty() && ctx.chain.back() == name) return;
    if (std::find(ctx.chain.begin(), ctx.chain.end(), name) != ctx.chain.end() ||
        ctx.depth >= cc::limits::MaxDxfBlockNesting)
      structureError(e.line);
    // What the reference makes, nested references included, is counted
    // before anything is expanded, against the drawing's bounds. A block
    // that makes nothing is not expanded at all.
    const Cost one = blockCost(name, std::max({std::fabs(scale.X), std::fabs(scale.Y), 1e-9}), e.line);
    if (one.shapes == 0) return;
    if (ctx.depth == 0) {
      const double n = double(rows) * double(columns);
      projected.shapes += one.shapes * n;
      projected.vertices += one.vertices * n;
      projected.references += (one.references + 1) * n;
      if (projected.shapes > double(shapesBound) || projected.vertices > double(verticesBound) ||
          projected.references > double(referencesBound))
        structureError(e.line);
    }
    for (int32_t row = 0; row < rows; ++row) {
      for (int32_t column = 0; column < columns; ++column) {
        // Every expansion re-reads its block: nested references multiply,
        // so their number is bounded even when they make no shape.
        if (++expansions > referencesBound) structureError(e.line);
        const double dx = column * columnSpacing, dy = row * rowSpacing;
        TGIS_Point3D at = ins;
        at.X += dx * std::cos(rotation) - dy * std::sin(rotation);
        at.Y += dx * std::sin(rotation) + dy * std::cos(rotation);
        expandBlock(b->second, name, c, ctx, scale, at, rotation);
      }
    }
  }

  void expandBlock(Block& block, const std::string& name, const Common& c, Ctx& ctx,
                   const TGIS_Point3D& scale, const TGIS_Point3D& ins, double rotation) {
    Ctx inner;
    inner.insert = prepareMatrixInsert(c.extrusion, scale, ins, rotation, block.base, ctx);
    inner.depth = ctx.depth + 1;
    inner.insertLayer = effectiveLayer(c, ctx);
    bool hidden = false;
    inner.byBlockColor = resolveColor(c, inner.insertLayer, ctx, hidden);
    if (c.hasColor && c.color == 0 && ctx.byBlockColor < 0) inner.byBlockColor = -1;
    inner.chain = ctx.chain;
    inner.chain.push_back(name);
    inner.hidden = ctx.hidden || c.hiddenLayer;
    inner.paper = ctx.depth == 0 ? c.paper : ctx.paper;
    inner.reference = ctx.reference;
    if (ctx.depth == 0) {
      uint64_t h = 0;
      const auto r = std::from_chars(c.handle.data(), c.handle.data() + c.handle.size(), h, 16);
      inner.reference = !c.handle.empty() && r.ec == std::errc() && r.ptr == c.handle.data() + c.handle.size() ? h : 0;
    }
    TGIS_DxfGroupReader br = groupReader();
    br.Seek(block.pos, block.line);
    br.Replay(block.taped(tapeRoom));
    if (!br.Next()) return;
    EntityLease lease(*this);
    Entity& be = *lease;
    bool more = br.Code == 0;
    while (more && br.Value != "ENDBLK" && br.Value != "EOF") more = dispatch(br, be, inner);
  }

  // One more entity of a kind the layer does not read (its name made only
  // the first time: a block drawn a thousand times names it each time).
  void countUnread(std::string_view kind) {
    auto it = L.unreadKinds_.find(kind);
    if (it != L.unreadKinds_.end()) ++it->second;
    else L.unreadKinds_.emplace(std::string(kind), 1);
  }

  // The kinds of entity the layer reads, told by their name's length and
  // first letter before the name is compared (one comparison a name, not
  // one for each kind: a block drawn a thousand times names its entities
  // each time).
  enum class Kind : uint8_t {
    Other, Point, Text, MText, Attrib, Insert, Solid, Face3D, Spline, Line, Arc, Ellipse, Circle, Polyline,
    LwPolyline, MPolygon, Hatch
  };
  static Kind kindOf(std::string_view t) {
    auto is = [t](std::string_view name, Kind k) { return t == name ? k : Kind::Other; };
    if (t.empty()) return Kind::Other;
    switch (t.size()) {
      case 3: return is("ARC", Kind::Arc);
      case 4: return t[0] == 'T' ? is("TEXT", Kind::Text) : is("LINE", Kind::Line);
      case 5:
        switch (t[0]) {
          case 'P': return is("POINT", Kind::Point);
          case 'M': return is("MTEXT", Kind::MText);
          case 'S': return is("SOLID", Kind::Solid);
          case 'H': return is("HATCH", Kind::Hatch);
          default: return Kind::Other;
        }
      case 6:
        switch (t[0]) {
          case 'A': return is("ATTRIB", Kind::Attrib);
          case 'I': return is("INSERT", Kind::Insert);
          case '3': return is("3DFACE", Kind::Face3D);
          case 'S': return is("SPLINE", Kind::Spline);
          case 'C': return is("CIRCLE", Kind::Circle);
          default: return Kind::Other;
        }
      case 7: return is("ELLIPSE", Kind::Ellipse);
      case 8: return t[0] == 'P' ? is("POLYLINE", Kind::Polyline) : is("MPOLYGON", Kind::MPolygon);
      case 10: return is("LWPOLYLINE", Kind::LwPolyline);
      default: return Kind::Other;
    }
  }

  // Reads the entity at r's current group 0 and makes its shapes; answers
  // whether a group 0 is current afterwards.
  bool dispatch(TGIS_DxfGroupReader& r, Entity& cur, Ctx& ctx) {
    if (r.IsNumber) structureError(r.Line());
    bool more = readEntity(r, cur);
    entityLine = cur.line;
    const std::string_view t = cur.type;
    const Kind kind = kindOf(t);
    if (kind == Kind::Other) {
      // A view of paper space is kept as read; other kinds, in the drawing
      // or in a block it draws (a block's attribute definitions are no
      // part of its drawing), would be lost by a save.
      if (t == "VIEWPORT") {
        if (ctx.depth == 0) keepRaw = true;
      } else if (t != "SEQEND" && t != "VERTEX" && (ctx.depth == 0 || t != "ATTDEF")) {
        countUnread(t);
      }
      return more;
    }
    Common c;
    common(cur, kind == Kind::Text || kind == Kind::MText, c);
    if (!isVisibleLayer(effectiveLayer(c, ctx))) {
      c.dropped = !cur.groups.empty() && cur.groups[0].code == 8;
      c.hiddenLayer = true;
    }
    // An entity not loaded for its frozen layer is kept as read. A block
    // reference cannot be (it names a block the save does not write), nor
    // an entity of a block (the save writes a block's entities where
    // they are drawn): a save would lose those.
    if (c.dropped) {
      if (ctx.depth == 0 && kind != Kind::Insert) keepRaw = true;
      else ++L.unreadKinds_[std::string(t) + " on frozen layer \"" + c.layer + "\"" + (ctx.depth ? " in a block" : "")];
    }
    if (kind == Kind::Polyline) return doPolyline(r, cur, c, ctx, more);
    if (c.dropped) return more;
    switch (kind) {
      case Kind::Point: doPoint(cur, c, ctx); break;
      case Kind::Text:
      case Kind::MText:
      case Kind::Attrib: doText(cur, c, ctx); break;
      case Kind::Insert: doInsert(cur, c, ctx); break;
      case Kind::Solid: doSolid(cur, c, ctx); break;
      case Kind::Face3D: do3DFace(cur, c, ctx); break;
      case Kind::Spline: doSpline(cur, c, ctx); break;
      case Kind::Line: doLine(cur, c, ctx); break;
      case Kind::Arc: doArc(cur, c, ctx); break;
      case Kind::Circle: doCircle(cur, c, ctx); break;
      case Kind::Ellipse: doEllipse(cur, c, ctx); break;
      case Kind::LwPolyline: doLwPolyline(cur, c, ctx); break;
      case Kind::MPolygon: doMPolygon(cur, c, ctx); break;
      case Kind::Hatch: doHatch(cur, c, ctx); break;
      case Kind::Polyline:
      case Kind::Other: break;
    }
    return more;
  }

  void run() {
    size_t pos = 0;
    int32_t line = 0;
    const bool hasEntities = firstPass(pos, line);
    // A drawing ends with its EOF group, or at least after a whole section:
    // one that stops short of both is cut.
    if (!sawEof && !lastWasEndsec) throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, path, 0);
    // The visibility the caller set wins; else the LAYER table's states.
    if (L.visibility_.empty())
      for (const auto& [name, on] : L.knownLayers_) L.visibility_.emplace(name, on);
    if (!L.visibility_.empty()) L.visibility_.emplace("0", 1);
    if (!hasEntities) return;
    findOwnFields();
    TGIS_DxfGroupReader r = groupReader();
    r.Seek(pos, line);
    if (!r.Next()) return;
    Ctx top;
    EntityLease lease(*this);
    Entity& e = *lease;
    bool more = r.Code == 0;
    int64_t entities = 0;
    while (more && !(r.Value == "ENDSEC" && !r.IsNumber) && !(r.Value == "EOF" && !r.IsNumber)) {
      const size_t from = r.Start();
      const int32_t fromLine = r.StartLine();
      keepRaw = false;
      more = dispatch(r, e, top);
      if (keepRaw) keep(from, fromLine, more ? r.Start() : size);
      if (++entities % 5000 == 0 && L.Viewer) {
        bool abort = false;
        L.Viewer->BusyShake(&L, int32_t(r.Position() >> 10), int32_t(size >> 10), abort);
      }
    }
  }

  // The names the first pass tells apart (LAYER, LTYPE and STYLE: the
  // table records it reads), each compared once.
  enum class PassKind : uint8_t { Other, Eof, Endsec, Section, Insert, Record, Block, Endblk };
  static PassKind passKindOf(std::string_view t) {
    auto is = [t](std::string_view name, PassKind k) { return t == name ? k : PassKind::Other; };
    if (t.empty()) return PassKind::Other;
    switch (t.size()) {
      case 3: return is("EOF", PassKind::Eof);
      case 5:
        switch (t[0]) {
          case 'L': return t == "LAYER" || t == "LTYPE" ? PassKind::Record : PassKind::Other;
          case 'S': return is("STYLE", PassKind::Record);
          case 'B': return is("BLOCK", PassKind::Block);
          default: return PassKind::Other;
        }
      case 6:
        switch (t[0]) {
          case 'I': return is("INSERT", PassKind::Insert);
          case 'E': return t[3] == 'S' ? is("ENDSEC", PassKind::Endsec) : is("ENDBLK", PassKind::Endblk);
          default: return PassKind::Other;
        }
      case 7: return is("SECTION", PassKind::Section);
      default: return PassKind::Other;
    }
  }

  // The header, tables and blocks (the first pass proper), with block
  // positions taken at each definition's first entity.
  bool firstPass(size_t& entitiesPos, int32_t& entitiesLine) {
    bool found = false;
    TGIS_DxfGroupReader r = groupReader();
    // A drawing that declares no code page is read in the layer's (set on
    // the layer or its viewer), else in 1252.
    if (L.CodePage > 0 && GisCodePageIsKnown(L.CodePage)) codePage = L.CodePage;
    else if (L.Viewer && L.Viewer->CodePage > 0 && GisCodePageIsKnown(L.Viewer->CodePage)) codePage = L.Viewer->CodePage;
    if (r.Utf8Bom()) utf8 = true;
    bool more = false;
    while (true) {
      groupStart = r.Position();
      groupLine = r.Line();
      if (!r.Next()) break;
      if (r.Code == 0) {
        more = true;
        break;
      }
    }
    // The section being passed, by its name (compared once, at its start,
    // not at every entity).
    enum class Section { Other, Header, Tables, Blocks, Entities };
    Section section = Section::Other;
    EntityLease lease(*this);
    Entity& e = *lease;
    while (more) {
      if (r.IsNumber) structureError(r.Line());
      const std::string_view type = r.Value;
      const PassKind kind = passKindOf(type);
      if (kind == PassKind::Eof) {
        sawEof = true;
        break;
      }
      // Other programs end some drawings after their last ENDSEC, without
      // EOF: such a drawing is whole; one that stops inside a section is cut.
      lastWasEndsec = kind == PassKind::Endsec;
      // The groups of the entity up to the next group 0, kept in e or,
      // for an entity this pass does not look into, read (and checked)
      // but not kept.
      auto walkOne = [&](bool keep) {
        if (keep) {
          e.type = r.Value;
          e.line = r.Line();
          e.groups.clear();
        }
        while (true) {
          groupStart = r.Position();
          groupLine = r.Line();
          if (!r.Next()) return false;
          if (r.Code == 0) return true;
          if (keep) e.groups.push_back(Group{r.Code, r.IsNumber, r.IsNumber ? r.Double() : 0, r.Value, r.Line()});
        }
      };
      auto readOne = [&]() { return walkOne(true); };
      auto passOne = [&]() { return walkOne(false); };
      if (kind == PassKind::Section) {
        more = readOne();
        section = Section::Other;
        for (const Group& g : e.groups)
          if (g.code == 2) {
            const std::string name = txt(g);
            section = name == "HEADER"     ? Section::Header
                      : name == "TABLES"   ? Section::Tables
                      : name == "BLOCKS"   ? Section::Blocks
                      : name == "ENTITIES" ? Section::Entities
                                           : Section::Other;
            break;
          }
        if (section == Section::Header) readHeader(e);
        if (section == Section::Entities && !found) {
          found = true;
          entitiesPos = more ? groupStart : size;
          entitiesLine = more ? groupLine : r.Line();
        }
        continue;
      }
      // The blocks references name, wherever they stand.
      if ((section == Section::Entities || section == Section::Blocks) && kind == PassKind::Insert) {
        more = readOne();
        for (const Group& g : e.groups)
          if (g.code == 2) {
            inserted.insert(conv(g.text));
            break;
          }
        if (section == Section::Blocks && !definedBlock.empty()) definedWithEntities.insert(definedBlock);
        if (section == Section::Blocks && !layoutBlock.empty())
          ++L.unreadKinds_["INSERT of layout block \"" + layoutBlock + "\""];
        continue;
      }
      if (section == Section::Entities) {
        // Passed over here: read by run().
        more = passOne();
        continue;
      }
      if (section == Section::Tables && kind == PassKind::Record) {
        more = readOne();
        doTables(e);
        continue;
      }
      if (section == Section::Blocks && kind == PassKind::Block) {
        more = readOne();
        doBlock(e, more ? groupStart : size, more ? groupLine : r.Line());
        layoutBlock.clear();
        definedBlock.clear();
        for (const Group& g : e.groups)
          if (g.code == 2) {
            const std::string name = conv(g.text);
            if (name.size() > 12 && GisUpperCase(name.substr(0, 12)) == "*PAPER_SPACE") layoutBlock = name;
            definedBlock = name;
            break;
          }
        continue;
      }
      if (section == Section::Blocks && kind == PassKind::Endblk) definedBlock.clear();
      else if (section == Section::Blocks && !definedBlock.empty()) definedWithEntities.insert(definedBlock);
      // The entities of a layout other than the active one stand in a
      // block of their own, which a save does not write.
      if (section == Section::Blocks && kind == PassKind::Endblk) layoutBlock.clear();
      else if (section == Section::Blocks && !layoutBlock.empty())
        ++L.unreadKinds_[std::string(type) + " of layout block \"" + layoutBlock + "\""];
      more = passOne();
    }
    for (const auto& [layer, lt] : layerLtypeName) {
      auto it = ltypes.find(lt);
      if (it != ltypes.end()) layerStyle.emplace(layer, it->second);
    }
    // A block with entities that nothing inserts is drawn nowhere: the
    // save, which writes blocks only where they are drawn, would lose it.
    // Names beginning with "*" are the drawing's own (layouts, the
    // pictures of dimensions and the like) and those beginning with "_"
    // the arrowheads programs define for their dimension styles whether
    // used or not: not the user's definitions.
    for (const std::string& name : definedWithEntities)
      if (!inserted.count(name) && !name.starts_with('*') && !name.starts_with('_')) ++L.unreadKinds_["block \"" + name + "\" that nothing inserts"];
    return found;
  }
};

// ====================================================================== layer

TGIS_LayerDXF::TGIS_LayerDXF() {
  SubType.insert(gisLayerSubTypePersistent);
  SubType.insert(gisLayerSubTypeExportable);
  SubType.insert(gisLayerSubTypeInMemory);
}

TGIS_LayerDXF::~TGIS_LayerDXF() = default;

bool TGIS_LayerDXF::getLayerVisibility(const std::string& name) {
  auto it = visibility_.find(name);
  found_ = it != visibility_.end();
  return found_ && it->second == 1;
}

uint64_t TGIS_LayerDXF::referenceHandle(int32_t uid) const {
  auto it = std::lower_bound(referenceHandles_.begin(), referenceHandles_.end(), std::pair<int32_t, uint64_t>(uid, 0));
  return it != referenceHandles_.end() && it->first == uid ? it->second : 0;
}

const TGIS_LayerDXF::TextPlacement* TGIS_LayerDXF::textPlacement(int32_t uid) const {
  auto it = textPlacements_.find(uid);
  return it == textPlacements_.end() ? nullptr : &it->second;
}

void TGIS_LayerDXF::setLayerVisibility(const std::string& name, bool visible) {
  visibility_[name] = visible ? 1 : 0;
}

// What the layer kept of the drawing it read, beside its shapes: handles,
// what it did not load, the tables and styles a save writes back.
void TGIS_LayerDXF::forgetDrawing() {
  referenceHandles_.clear();
  unreadKinds_.clear();
  textPlacements_.clear();
  keptEntities_.clear();
  headerVars_.clear();
  styleTable_.clear();
  layerTable_.clear();
  ltypeTable_.clear();
  entityStyles_.clear();
}

void TGIS_LayerDXF::setUp() {
  TGIS_LayerVector::setUp();
  readLastUid_ = 0;
  savedSinceRead_ = false;
  forgetDrawing();
  drawingCodePage_ = 0;
  if (Path.empty()) return;
  // A layer without fields (a first open) takes them all, each new and
  // distinct: none is looked up, and their places are known to the reader.
  const bool noFields = getFields().empty();
  struct OwnFieldAdd {
    Reader::OwnField field;
    TGIS_FieldType type;
    int32_t width, decimals;
  };
  // In this order (the layer's fields as a first open makes them). Angle
  // and height with decimals: a number field without them keeps integers,
  // so a text 0.2 high would read (and be saved) as 0.
  static constexpr OwnFieldAdd kOwnFieldAdds[Reader::kOwnFields] = {
      {Reader::fHandle, gisFieldTypeString, 1, 0},        {Reader::fType, gisFieldTypeString, 1, 0},
      {Reader::fLayer, gisFieldTypeString, 1, 0},         {Reader::fElevation, gisFieldTypeNumber, 18, 6},
      {Reader::fLabel, gisFieldTypeString, 1, 0},         {Reader::fLabelAngle, gisFieldTypeNumber, 18, 6},
      {Reader::fColor, gisFieldTypeNumber, 5, 0},         {Reader::fWeight, gisFieldTypeNumber, 5, 0},
      {Reader::fLabelHeight, gisFieldTypeNumber, 18, 6}};
  int32_t ownPlaces[Reader::kOwnFields] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  for (const OwnFieldAdd& a : kOwnFieldAdds) {
    const std::string name = Reader::kOwnFieldNames[a.field];
    if (noFields) {
      ownPlaces[a.field] = int32_t(getFields().size());
      AddNewFieldInternal(name, a.type, a.width, a.decimals, false, 0);
    } else if (FindField(name) < 0) {
      AddFieldInternal(name, a.type, a.width, a.decimals, false, 0);
    }
  }

  const std::shared_ptr<cc::files::OpenInfo> info = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Bytes that open with neither a group code line nor the binary sentinel
  // are no drawing at all: bad format, before any reading.
  if (info->HasFile() && GisIdentifyDXF(info->Head()) == cc::FormatMatch::No)
    throw EGIS_Exception(GIS_RS_ERR_FILEBADFORMAT, info->Path(), 0);
  cc::files::InputFile file = GisTakeMainFile(*info);
  // A drawing in memory is read where it lies (the file keeps it alive
  // while the layer reads it); one on the disk is read whole first.
  std::vector<uint8_t> read;
  std::span<const uint8_t> bytes;
  if (file.InMemory()) {
    bytes = file.Bytes();
  } else {
    const cc::files::ReadOutcome got = file.ReadAll(read);
    if (!got) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, info->Path(), got.error, ": " + got.Reason());
    bytes = read;
  }

  Reader reader(*this, bytes.empty() ? nullptr : bytes.data(), bytes.size(), info->Path());
  if (noFields) {
    std::copy(std::begin(ownPlaces), std::end(ownPlaces), reader.ownFields_);
    reader.ownFieldsKnown = true;
  }
  // Progress through the viewer while the drawing is read; a cancel is not
  // acted on (the layer is read whole or not at all).
  struct Busy {
    TGIS_LayerDXF* l;
    ~Busy() {
      if (l->Viewer) l->Viewer->BusyRelease(l);
    }
  } busy{this};
  if (Viewer) {
    reader.background = Viewer->Color;
    Viewer->BusyPrepare(this, GisFormat(GIS_RS_BUSY_READ, {Name}));
  } else if (background_) {
    reader.background = *background_;
  }
  // A bad group leaves the layer unmodified (the reader raises the
  // structure error itself).
  struct GroupFailed {
    TGIS_LayerDXF* l;
    const Reader& r;
    ~GroupFailed() {
      if (r.groupFailed) l->IsModified = false;
    }
  } groupFailed{this, reader};
  try {
    reader.run();
  } catch (const EConvertError&) {
    IsModified = false;
    throw EGIS_Exception(GIS_RS_ERR_TXTFILESTRUCT, info->Path(), 0);
  }
  version_ = reader.version;
  drawingCodePage_ = reader.codePage;
  // The layer's extent covers every shape and the header's extent; no
  // shape is dropped for lying outside a stale header extent.
  TGIS_Extent extent = GisNoWorld();
  bool first = true;
  if (reader.hasMin && reader.hasMax && reader.headerExtent.XMin <= reader.headerExtent.XMax &&
      reader.headerExtent.YMin <= reader.headerExtent.YMax) {
    extent = {reader.headerExtent.XMin, reader.headerExtent.YMin, reader.headerExtent.XMax,
              reader.headerExtent.YMax};
    first = false;
  }
  for (TGIS_Shape* s : reader.made)
    if (!s->getIsEmpty()) {
      extent = first ? s->getExtent() : GisMaxExtent(extent, s->getExtent());
      first = false;
    }
  setExtent(extent);

  static const std::pair<const char*, const char*> versions[] = {
      {"AC1006", "R10"},          {"AC1009", "R11 or R12"},   {"AC1012", "R13"},
      {"AC1014", "R14"},          {"AC1015", "AutoCAD 2000"}, {"AC1018", "AutoCAD 2004"}};
  std::string text;
  if (!reader.version.empty()) {
    text = "Unknown";
    for (const auto& [code, name] : versions)
      if (reader.version == code) text = name;
  }
  if (reader.data && bytes.size() >= kDxfBinarySentinel.size() &&
      std::memcmp(bytes.data(), kDxfBinarySentinel.data(), kDxfBinarySentinel.size()) == 0)
    text += " binary";
  FileInfo = "Autocad Export (" + text + " DXF)";
  if (const double age = fileAge(Path); age >= 0) OpenTime = age;
  readLastUid_ = GetLastUid();
  IsModified = false;
}

// ====================================================================== writing

namespace {

// A number as the drawing holds it: the shortest text that reads back as
// the same double, with a dot whatever the locale.
std::string dxfNumber(double v) {
  if (v == 0) return "0";
  if (!std::isfinite(v)) return DotFloatToStr(v);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A layer name the drawing can hold: the characters DXF names refuse
// become "_". A backslash stays where it opens a "\U+XXXX" escape (the
// drawing's way of naming a character its code page lacks).
std::string dxfName(const std::string& name) {
  std::string o = name.empty() ? std::string("0") : name;
  for (size_t i = 0; i < o.size(); ++i) {
    const char ch = o[i];
    if (ch == '\\' && unicodeEscape(o, i) >= 0) continue;
    if (std::strchr("<>/\\\":;?*|=`,", ch) || (unsigned char)ch < 0x20) o[i] = '_';
  }
  return o;
}

// The $DWGCODEPAGE name of a code page a drawing of version 2000 can be
// written in ("" for one it cannot).
std::string dxfCodePageName(int32_t cp) {
  if (cp == 874 || cp == 932 || cp == 936 || cp == 949 || cp == 950 || (cp >= 1250 && cp <= 1258))
    return "ANSI_" + std::to_string(cp);
  return {};
}

// Text in the drawing's code page: a character it lacks becomes "\U+XXXX"
// (two of them, a surrogate pair, beyond 16 bits), as drawings before the
// UTF-8 versions write them; so do line breaks, which a value cannot hold,
// and a backslash that would otherwise open such an escape.
struct TextEncoder {
  int32_t codePage = 1252;
  std::unordered_map<uint32_t, std::string> known;

  static std::string escape(uint32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      return fmt::format("\\U+{:04X}\\U+{:04X}", 0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF));
    }
    return fmt::format("\\U+{:04X}", c);
  }

  std::string operator()(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const uint8_t b = uint8_t(text[i]);
      if (b < 0x80) {
        if (b == '\n' || b == '\r') out += escape(b);
        else if (b == '\\' && unicodeEscape(text, i) >= 0) out += escape(b);
        else out += char(b);
        ++i;
        continue;
      }
      size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      len = std::min(len, text.size() - i);
      const std::string_view one = text.substr(i, len);
      i += len;
      if (len == 1) {
        out += '?';
        continue;
      }
      uint32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < len; ++k) c = c << 6 | (uint8_t(one[k]) & 0x3F);
      auto it = known.find(c);
      if (it == known.end()) {
        std::string bytes = codePage == 1252 ? Utf8ToCp1252(one) : ConvertStr2StrCP(std::string(one), 65001, codePage);
        if (bytes.empty() || bytes.find('?') != std::string::npos) bytes = escape(c);
        it = known.emplace(c, std::move(bytes)).first;
      }
      out += it->second;
    }
    return out;
  }
};

// The palette index of a colour: the exact entry, else the nearest (never
// 0, which means "by block").
int32_t nearestIndex(TColor c) {
  const int32_t r = int32_t(c & 0xFF), g = int32_t((c >> 8) & 0xFF), b = int32_t((c >> 16) & 0xFF);
  int32_t best = 7;
  int64_t bestD = -1;
  for (int32_t i = 1; i <= 255; ++i) {
    const TGIS_DxfRGB p = GisDxfPalette(i);
    const int64_t d = int64_t(p.R - r) * (p.R - r) + int64_t(p.G - g) * (p.G - g) + int64_t(p.B - b) * (p.B - b);
    if (bestD < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
    if (d == 0) break;
  }
  // Pure black is stored as (1, 1, 1) by the drawing parameters.
  return best;
}

// The TEXT justification (groups 72 and 73) of a label position set: the
// first position of the reader's table that the set holds.
std::pair<int32_t, int32_t> textJustification(TGIS_LabelPositions set) {
  auto has = [&](TGIS_LabelPosition p) { return (set & GisLabelPositionBit(p)) != 0; };
  int32_t h = 2;
  for (const auto& [p, code] : {std::pair{gisLabelPositionUpCenter, 1}, std::pair{gisLabelPositionUpRight, 0},
                                std::pair{gisLabelPositionUpLeft, 2}, std::pair{gisLabelPositionMiddleLeft, 2},
                                std::pair{gisLabelPositionMiddleCenter, 1}, std::pair{gisLabelPositionMiddleRight, 0},
                                std::pair{gisLabelPositionDownLeft, 2}, std::pair{gisLabelPositionDownRight, 0},
                                std::pair{gisLabelPositionDownCenter, 1}})
    if (has(p)) {
      h = code;
      break;
    }
  int32_t v = 0;
  if (has(gisLabelPositionUpLeft) || has(gisLabelPositionUpCenter) || has(gisLabelPositionUpRight)) v = 1;
  else if (has(gisLabelPositionMiddleLeft) || has(gisLabelPositionMiddleCenter) || has(gisLabelPositionMiddleRight))
    v = 0;
  else if (has(gisLabelPositionDownLeft) || has(gisLabelPositionDownCenter) || has(gisLabelPositionDownRight))
    v = 3;
  return {h, v};
}

// The centre and radius of an arc shape that is still a circle as the
// reader strokes one (one closed part of its chords from the point at
// angle 0, every vertex on one circle, every chord as long), so that the
// CIRCLE read again gives the same vertices; false otherwise (a circle of
// a turned block reference starts elsewhere and stays a polyline).
bool strokedCircle(const TGIS_Shape& s, TGIS_Point& centre, double& radius) {
  constexpr int32_t n = kCircleChords;
  if (s.GetNumParts() != 1 || s.GetPartSize(0) != n + 1) return false;
  // The first vertex lies at angle 0 and the one halfway at a half turn:
  // they give the centre and radius as the drawing held them (an average
  // of all vertices would be a few units of the last place off).
  const TGIS_Point first = s.GetPoint(0, 0), opposite = s.GetPoint(0, n / 2);
  const double cx = (first.X + opposite.X) / 2, cy = first.Y;
  const double r = (first.X - opposite.X) / 2;
  if (!(r > 0) || !std::isfinite(r)) return false;
  const double chord = 2 * r * std::sin(kPi / n);
  // Rounding leaves the last vertex a few units of the last place off the
  // first.
  const double tol = 1e-9 * (r + std::fabs(cx) + std::fabs(cy));
  const TGIS_Point last = s.GetPoint(0, n);
  if (std::hypot(last.X - first.X, last.Y - first.Y) > tol) return false;
  if (std::fabs(first.Y - cy) > tol || first.X < cx) return false;
  for (int32_t i = 0; i < n; ++i) {
    const TGIS_Point a = s.GetPoint(0, i), b = s.GetPoint(0, i + 1);
    if (std::fabs(std::hypot(a.X - cx, a.Y - cy) - r) > tol) return false;
    if (std::fabs(std::hypot(b.X - a.X, b.Y - a.Y) - chord) > tol) return false;
  }
  centre = {cx, cy};
  radius = r;
  return true;
}

// The text of an MTEXT: line breaks become the format's "\P", braces
// "\{" and "\}". A backslash that a reader could take for the start of a
// format code (before one of the code letters, a brace or another
// backslash) is doubled; others stand as they are, as other programs show
// them ("C:\Data" stays so).
// Text as read (its escapes decoded) made ready to write again: a
// backslash that would start a "\U+" escape is itself written as one.
std::string literalEscapes(const std::string& s) {
  if (s.find("\\U+") == std::string::npos) return s;
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && unicodeEscape(s, i) >= 0) o += "\\U+005C";
    else o += s[i];
  }
  return o;
}

std::string mtextLine(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      o += "\\P";
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '{' || s[i] == '}') {
      o += '\\';
      o += s[i];
    } else if (s[i] == '\\' && unicodeEscape(s, i) >= 0) {
      o += "\\U+005C";  // a backslash the reader would take for an escape
    } else if (s[i] == '\\' && i + 1 < s.size() &&
               std::string_view("P~\\{}LlOoKkCcfFHWQTApS").find(s[i + 1]) != std::string_view::npos) {
      o += "\\\\";
    } else {
      o += s[i];
    }
  }
  return o;
}

}  // namespace

struct TGIS_LayerDXF::Writer {
  TGIS_LayerVector* source = nullptr;
  std::string entities;
  std::vector<std::string> layerOrder;
  std::map<std::string, bool> layers;
  std::vector<std::string> fields;  // names of this layer's fields, in order
  std::string defaultLayer;
  std::set<std::string> ltypes;  // the line types the drawing's table defines
  std::map<std::string, int32_t> layerColors;  // its layers' colours (switched off or not)
  // The entities a drawing saved over itself kept as read, in file order,
  // and how many of them are written.
  const std::vector<KeptEntity>* kept = nullptr;
  size_t keptDone = 0;

  // Writes the kept entities that stood before the shape of this uid (all
  // that are left when uid is INT32_MAX).
  // The applications whose extended data the entities carry (beyond
  // "ADE"), in the order first met: each needs its APPID record.
  std::vector<std::string> appids;
  void appid(const std::string& name) {
    if (name != "ADE" && std::find(appids.begin(), appids.end(), name) == appids.end()) appids.push_back(name);
  }
  void flushKept(int32_t uid) {
    if (!kept) return;
    for (; keptDone < kept->size() && (*kept)[keptDone].anchor <= uid; ++keptDone)
      for (const auto& [code, value] : (*kept)[keptDone].groups) {
        if (uint64_t h; code == 5 && parseHandle(value, h)) used.insert(h);
        if (code == 1001) appid(value);
        line(fmt::format("{:>3}", code).c_str(), value);
      }
  }

  TextEncoder enc;
  void line(const char* code, const std::string& value) {
    entities += code;
    entities += "\r\n";
    entities += enc(value);
    entities += "\r\n";
  }
  void num(const char* code, double v) { line(code, dxfNumber(v)); }
  // A value already in the drawing's code page.
  void raw(const char* code, const std::string& value) {
    entities += code;
    entities += "\r\n";
    entities += value;
    entities += "\r\n";
  }

  // Entity handles: a shape's own "DXF_HANDLE" where it is a handle no
  // entity written before took, else the next one free (past every handle
  // the source's shapes hold, so that none of theirs is taken away).
  std::set<uint64_t> reserved, used;
  uint64_t next = 0x100;
  static bool parseHandle(const std::string& t, uint64_t& h) {
    if (t.empty() || t.size() > 16) return false;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), h, 16);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && h != 0;
  }
  void reserve(const std::string& own) {
    uint64_t h;
    if (parseHandle(own, h)) reserved.insert(h);
  }
  std::string handle(const std::string& own = "") {
    uint64_t h;
    if (parseHandle(own, h) && used.insert(h).second) return own;
    while (reserved.count(next) || used.count(next)) ++next;
    used.insert(next);
    return fmt::format("{:X}", next++);
  }
  // The handle seed: above every handle of the drawing.
  uint64_t seed() const {
    uint64_t m = next;
    if (!used.empty()) m = std::max(m, *used.rbegin() + 1);
    if (!reserved.empty()) m = std::max(m, *reserved.rbegin() + 1);
    return m;
  }
};

bool TGIS_LayerDXF::rawWrite(const TGIS_Shape& piece, TGIS_Shape& src) {
  if (copying_) return TGIS_LayerVector::rawWrite(piece, src);
  if (!writer_) return false;
  writer_->flushKept(src.getUid());
  return writeGeometry(*writer_, piece, src);
}

const TGIS_LayerDXF::EntityStyle* TGIS_LayerDXF::entityStyle(int32_t uid) const {
  auto it = entityStyles_.find(uid);
  return it == entityStyles_.end() ? nullptr : &it->second;
}

bool TGIS_LayerDXF::writeGeometry(Writer& w, const TGIS_Shape& piece, TGIS_Shape& src) {
  const TGIS_ShapeType kind = piece.getShapeType();
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc &&
      kind != gisShapeTypePolygon)
    return false;
  auto field = [&](const std::string& name) -> TGIS_Variant {
    if (w.source->FindField(name) < 0) return {};
    return w.source->GetFieldEx(&src, name);
  };
  auto text = [&](const std::string& name) {
    const TGIS_Variant v = field(name);
    return v.IsEmptyOrNull() ? std::string() : v.AsString();
  };
  std::string layer = text("DXF_LAYER");
  layer = dxfName(layer.empty() ? w.defaultLayer : layer);
  if (w.layers.emplace(layer, true).second) w.layerOrder.push_back(layer);

  // The colour: the shape's own index where it has one, else its style's.
  int32_t color = 0;
  const std::string given = text("DXF_COLOR");
  double gv = 0;
  if (!given.empty() && GisTryStrToFloat(given, '.', gv) && gv >= 1 && gv <= 255 && gv == std::floor(gv))
    color = int32_t(gv);
  if (color == 0) {
    TGIS_ParamsSectionVector* p = src.getParamsEx();
    TColor c = 0;
    if (kind == gisShapeTypeArc) c = p->getLine()->getColor();
    else if (kind == gisShapeTypePolygon) c = p->getArea()->getOutlineColor();
    else c = p->getMarker()->getColor();
    color = nearestIndex(c);
    // Drawn in the colour of a layer of the drawing's table: by layer, as
    // it was read.
    if (auto it = w.layerColors.find(layer); it != w.layerColors.end() && it->second == color) color = 256;
  }

  // Heights: a 3-D shape gives each point its own; a flat one stands at
  // its "DXF_ELEVATION" value (0 without one), as the reader keeps the
  // height of an entity whose points share it.
  double elevation = 0;
  if (const TGIS_Variant ev = field("DXF_ELEVATION"); !ev.IsEmptyOrNull()) {
    double z = 0;
    if ((ev.IsNumeric() ? (z = ev.AsDouble(), true) : GisTryStrToFloat(ev.AsString(), '.', z)) && std::isfinite(z))
      elevation = z;
  }
  const bool is3D = piece.getIs3D();
  auto zAt = [&](int32_t part, int32_t i) { return is3D ? piece.GetPoint3D(part, i).Z : elevation; };

  // The shape's first entity keeps its handle; further ones (a ring, a
  // point of a multipoint, a label, vertices) get new ones.
  std::string own = text("DXF_HANDLE");
  if (const auto* dxf = dynamic_cast<const TGIS_LayerDXF*>(w.source))
    if (const uint64_t r = dxf->referenceHandle(src.getUid())) own = fmt::format("{:X}", r);
  auto handle = [&]() {
    w.line("  5", w.handle(own));
    own.clear();
  };
  // Version 2000 wants each entity's groups under their subclass markers.
  // An entity read from paper space stays there; its own line type (one
  // the drawing defines) and weight go with it.
  const TGIS_LayerDXF* styleSource = dynamic_cast<const TGIS_LayerDXF*>(w.source);
  const EntityStyle* style = styleSource ? styleSource->entityStyle(src.getUid()) : nullptr;
  std::string weight;
  if (const TGIS_Variant wv = field("DXF_WEIGHT"); !wv.IsEmptyOrNull()) {
    double v = 0;
    if ((wv.IsNumeric() ? (v = wv.AsDouble(), true) : GisTryStrToFloat(wv.AsString(), '.', v)) && v == std::floor(v) &&
        v >= -3 && v <= 211)
      weight = std::to_string(int32_t(v));
  }
  auto head = [&](const char* subclass) {
    w.line("100", "AcDbEntity");
    if (style && style->paper) w.line(" 67", "     1");
    w.line("  8", layer);
    if (style && !style->ltype.empty() && w.ltypes.count(style->ltype)) w.line("  6", style->ltype);
    w.line(" 62", std::to_string(color));
    if (!weight.empty()) w.line("370", weight);
    if (style)
      for (const auto& [code, value] : style->drawn)
        if (code == 48) w.line(" 48", value);
    w.line("100", subclass);
    // Thickness; a text's style, width and slant where it is written as
    // the kind it was read as.
    const std::string_view sub = subclass;
    const bool sameText = style && ((sub == "AcDbText" && style->kind == "TEXT") ||
                                    (sub == "AcDbMText" && style->kind == "MTEXT"));
    if (style)
      for (const auto& [code, value] : style->drawn)
        if (code == 39 || (sameText && code != 48)) w.line(fmt::format("{:>3}", code).c_str(), value);
  };
  // at: the height an entity of a 3-D shape is written flat at (a part of
  // its own, as a mesh's row), where it differs from the shape's
  // "DXF_ELEVATION": that value goes with the entity, since the reader takes
  // the stored one over the entity's own elevation.
  auto xdata = [&](std::optional<double> at = std::nullopt) {
    // Other applications' extended data after the layer's own.
    auto foreign = [&] {
      if (!style) return;
      for (const auto& [code, value] : style->xdata) {
        if (code == 1001) w.appid(value);
        w.line(fmt::format("{:>3}", code).c_str(), value);
      }
    };
    if (w.fields.empty()) return foreign();
    w.line("1001", "ADE");
    w.line("1002", "{");
    w.num("1011", 0);
    w.num("1021", 0);
    w.num("1031", 0);
    for (const std::string& n : w.fields) {
      const TGIS_Variant v = at && n == "DXF_ELEVATION" ? TGIS_Variant(*at) : field(n);
      // Texts as they are; a logical as "true" or "false".
      const std::string value = v.IsEmptyOrNull() ? std::string()
                                : v.IsBoolean()   ? std::string(v.AsBoolean() ? "true" : "false")
                                                  : v.AsString();
      w.line("1000", n + "=" + value);
    }
    w.line("1002", "}");
    foreign();
  };
  // A label as TEXT: at its point, justified as its label position says.
  // A label read from a drawing whose position is still the one its
  // justification gave keeps that justification and its first alignment
  // point; a TEXT justified otherwise than left on the baseline stands at
  // its second alignment point (group 11), which other programs place it
  // by. A label read from MTEXT, or one of several lines (which TEXT
  // cannot hold), is written as MTEXT at its insertion point, with the
  // attachment point it was read with or the one its position gives.
  const TGIS_LayerDXF* dxfSource = dynamic_cast<const TGIS_LayerDXF*>(w.source);
  auto textEntity = [&](const std::string& label, const TGIS_Point& at, double z, bool keepPlacement) {
    const std::string h = text("DXF_LABEL_HEIGHT");
    const std::string a = text("DXF_LABEL_ANGLE");
    const TGIS_LabelPositions position = src.getParamsEx()->getLabels()->getPosition();
    auto [h72, v73] = textJustification(position);
    double dx = 0, dy = 0;
    const TextPlacement* kept = keepPlacement && dxfSource ? dxfSource->textPlacement(src.getUid()) : nullptr;
    if (kept && textPosition(kept->h, kept->v) != position) kept = nullptr;
    if (kept) {
      h72 = kept->h;
      v73 = kept->v;
      dx = kept->dx;
      dy = kept->dy;
    }
    const bool fromMText = keepPlacement && text("DXF_TYPE") == "MTEXT";
    if (fromMText || label.find_first_of("\r\n") != std::string::npos) {
      int32_t attach = 0;
      if (kept && kept->attach >= 1 && kept->attach <= 9) {
        attach = kept->attach;
      } else if (!(fromMText && kept && kept->h == 0 && kept->v == 0)) {
        // Rows top, middle, bottom; columns left, centre, right.
        const int32_t row = v73 == 3 ? 0 : v73 == 1 ? 2 : 1;
        const int32_t col = h72 == 1 || h72 == 4 ? 1 : h72 == 2 ? 2 : 0;
        attach = row * 3 + col + 1;
      }
      w.line("  0", "MTEXT");
      handle();
      head("AcDbMText");
      w.num(" 10", at.X);
      w.num(" 20", at.Y);
      w.num(" 30", z);
      w.line(" 40", h.empty() || h == "0" ? "0.05" : h);
      if (attach) w.line(" 71", std::to_string(attach));
      // The text in pieces of at most 250 characters: all but the last
      // as group 3, the last as group 1.
      // An MTEXT whose text was not edited is written as read, its
      // format codes with it.
      const TextPlacement* was = fromMText && dxfSource ? dxfSource->textPlacement(src.getUid()) : nullptr;
      const std::string all = was && was->shown == label && !was->raw.empty() ? literalEscapes(was->raw) : mtextLine(label);
      std::vector<std::string> pieces(1);
      for (size_t i = 0; i < all.size();) {
        size_t len = 1;
        while (i + len < all.size() && (uint8_t(all[i + len]) & 0xC0) == 0x80) ++len;
        const std::string one = w.enc(std::string_view(all).substr(i, len));
        if (pieces.back().size() + one.size() > 250) pieces.emplace_back();
        pieces.back() += one;
        i += len;
      }
      for (size_t i = 0; i + 1 < pieces.size(); ++i) w.raw("  3", pieces[i]);
      w.raw("  1", pieces.back());
      w.line(" 50", a.empty() ? "0" : a);
      return;
    }
    w.line("  0", "TEXT");
    handle();
    head("AcDbText");
    w.num(" 10", at.X + dx);
    w.num(" 20", at.Y + dy);
    w.num(" 30", z);
    w.line(" 40", h.empty() || h == "0" ? "0.05" : h);
    w.line("  1", label);
    w.line(" 50", a.empty() ? "0" : a);
    w.line(" 72", std::to_string(h72));
    if (h72 != 0 || v73 != 0) {
      w.num(" 11", at.X);
      w.num(" 21", at.Y);
      w.num(" 31", z);
    }
    w.line("100", "AcDbText");
    w.line(" 73", std::to_string(v73));
  };

  if (kind == gisShapeTypePoint || kind == gisShapeTypeMultiPoint) {
    if (piece.GetNumParts() < 1) return true;
    const std::string label = text("DXF_LABEL");
    const int32_t n = kind == gisShapeTypePoint ? std::min(1, piece.GetPartSize(0)) : piece.GetPartSize(0);
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point p = piece.GetPoint(0, i);
      if (kind == gisShapeTypePoint && !label.empty()) {
        textEntity(label, p, zAt(0, i), true);
      } else {
        w.line("  0", "POINT");
        handle();
        head("AcDbPoint");
        w.num(" 10", p.X);
        w.num(" 20", p.Y);
        w.num(" 30", zAt(0, i));
      }
      xdata();
    }
    return true;
  }
  const bool polygon = kind == gisShapeTypePolygon;
  // A circle the drawing held, still the circle it was: CIRCLE.
  TGIS_Point centre;
  double radius = 0;
  if (!polygon && !is3D && text("DXF_TYPE") == "CIRCLE" && strokedCircle(piece, centre, radius)) {
    w.line("  0", "CIRCLE");
    handle();
    head("AcDbCircle");
    w.num(" 10", centre.X);
    w.num(" 20", centre.Y);
    w.num(" 30", zAt(0, 0));
    w.num(" 40", radius);
    xdata();
    return true;
  }
  // A part's vertices with their heights; a closed ring repeats no point.
  auto vertices = [&](int32_t part) {
    std::vector<TGIS_Point3D> v;
    const int32_t n = piece.GetPartSize(part);
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point p = piece.GetPoint(part, i);
      v.push_back({p.X, p.Y, zAt(part, i), 0});
    }
    if (polygon && v.size() > 1 && GisIsSamePoint3D(v.front(), v.back())) v.pop_back();
    return v;
  };
  auto level = [](const std::vector<TGIS_Point3D>& v) {
    return std::all_of(v.begin(), v.end(), [&](const TGIS_Point3D& q) { return q.Z == v.front().Z; });
  };
  // The four corners of a SOLID or a 3DFACE (groups 10 to 13), in order.
  auto corners = [&](const std::array<TGIS_Point3D, 4>& q) {
    static const char* const codes[4][3] = {{" 10", " 20", " 30"}, {" 11", " 21", " 31"}, {" 12", " 22", " 32"},
                                            {" 13", " 23", " 33"}};
    for (size_t k = 0; k < 4; ++k) {
      w.num(codes[k][0], q[k].X);
      w.num(codes[k][1], q[k].Y);
      w.num(codes[k][2], q[k].Z);
    }
  };
  std::vector<int32_t> parts;
  for (int32_t part = 0; part < piece.GetNumParts(); ++part)
    if (piece.GetPartSize(part) > 0) parts.push_back(part);
  // A polygon read from a filled entity stays filled: SOLID for one ring
  // of three or four corners (each with its height), else a HATCH.
  const std::string type = text("DXF_TYPE");
  const bool filled = polygon && (type == "SOLID" || type == "TRACE" || type == "3DFACE" || type == "HATCH");
  if (filled && parts.size() == 1 && type != "HATCH") {
    const std::vector<TGIS_Point3D> v = vertices(parts.front());
    if (v.size() >= 3 && v.size() <= 4) {
      // The reader rings corners 1, 2, 4, 3; of three corners the fourth
      // repeats the third (other readers take a missing one for 0, 0).
      w.line("  0", "SOLID");
      handle();
      head("AcDbTrace");
      const size_t order[4] = {0, 1, v.size() == 4 ? size_t(3) : size_t(2), 2};
      corners({v[order[0]], v[order[1]], v[order[2]], v[order[3]]});
      xdata();
      parts.clear();
    }
  }
  if (polygon && (parts.size() > 1 || (filled && !parts.empty()))) {
    // A polygon of several rings (holes, islands), or a filled one: one
    // filled HATCH, a polyline boundary path per ring, which reads back as
    // one polygon with its rings (odd parity decides what is filled).
    w.line("  0", "HATCH");
    handle();
    head("AcDbHatch");
    w.num(" 10", 0);
    w.num(" 20", 0);
    w.num(" 30", zAt(parts.front(), 0));
    w.num("210", 0);
    w.num("220", 0);
    w.num("230", 1);
    // A hatch read with a pattern keeps it (its name, and its style,
    // pattern lines and seed points after the paths).
    const bool pattern = style && style->hatch && type == "HATCH" && !style->hatchTail.empty();
    w.line("  2", pattern && !style->pattern.empty() ? style->pattern : std::string("SOLID"));
    w.line(" 70", pattern ? std::to_string(style->solid) : std::string("     1"));
    w.line(" 71", "     0");
    w.line(" 91", std::to_string(parts.size()));
    for (int32_t part : parts) {
      const std::vector<TGIS_Point3D> v = vertices(part);
      w.line(" 92", part == parts.front() ? "     3" : "     2");
      w.line(" 72", "     0");
      w.line(" 73", "     1");
      w.line(" 93", std::to_string(v.size()));
      for (const TGIS_Point3D& q : v) {
        w.num(" 10", q.X);
        w.num(" 20", q.Y);
      }
      w.line(" 97", "     0");
    }
    if (pattern) {
      for (const auto& [code, value] : style->hatchTail) w.line(fmt::format("{:>3}", code).c_str(), value);
    } else {
      w.line(" 75", "     0");
      w.line(" 76", "     1");
      w.line(" 98", "     0");
    }
    xdata();
  } else {
    // The height a part of a 3-D shape written flat stands at, where the
    // shape's "DXF_ELEVATION" says otherwise.
    auto flatAt = [&](const std::vector<TGIS_Point3D>& v, bool flat) -> std::optional<double> {
      if (!is3D || !flat || v.empty() || v.front().Z == elevation) return std::nullopt;
      return v.front().Z;
    };
    for (int32_t part : parts) {
      const std::vector<TGIS_Point3D> v = vertices(part);
      if (!polygon && type == "3DFACE" && (v.size() == 4 || v.size() == 5) && GisIsSamePoint3D(v.front(), v.back())) {
        // A face read with every edge shown stays a face (other readers
        // give it as a polygon); of three corners the fourth repeats the
        // third.
        w.line("  0", "3DFACE");
        handle();
        head("AcDbFace");
        corners({v[0], v[1], v[std::min<size_t>(2, v.size() - 2)], v[v.size() - 2]});
        xdata();
      } else if (v.size() == 2 && !polygon && type == "LINE") {
        // A line read from LINE stays one (other readers give a LINE its
        // heights, zeros too).
        w.line("  0", "LINE");
        handle();
        head("AcDbLine");
        w.num(" 10", v[0].X);
        w.num(" 20", v[0].Y);
        w.num(" 30", v[0].Z);
        w.num(" 11", v[1].X);
        w.num(" 21", v[1].Y);
        w.num(" 31", v[1].Z);
        xdata();
      } else if (!level(v) || type == "POLYLINE") {
        // Vertices at different heights: a 3-D POLYLINE; one read from a
        // POLYLINE stays one (a flat one at its elevation), as other
        // readers give it heights.
        const bool flat = level(v);
        w.line("  0", "POLYLINE");
        handle();
        head(flat ? "AcDb2dPolyline" : "AcDb3dPolyline");
        w.line(" 66", "     1");
        w.num(" 10", 0);
        w.num(" 20", 0);
        w.num(" 30", flat && !v.empty() ? v.front().Z : 0);
        w.line(" 70", std::to_string((flat ? 0 : 8) | (polygon ? 1 : 0)));
        xdata(flatAt(v, flat));
        for (const TGIS_Point3D& q : v) {
          w.line("  0", "VERTEX");
          w.line("  5", w.handle());
          w.line("100", "AcDbEntity");
          w.line("  8", layer);
          w.line("100", "AcDbVertex");
          w.line("100", flat ? "AcDb2dVertex" : "AcDb3dPolylineVertex");
          w.num(" 10", q.X);
          w.num(" 20", q.Y);
          w.num(" 30", q.Z);
          w.line(" 70", flat ? "     0" : "    32");
        }
        w.line("  0", "SEQEND");
        w.line("  5", w.handle());
        w.line("100", "AcDbEntity");
        w.line("  8", layer);
      } else {
        // Lines and one-ring polygons at one height: a light polyline per
        // part, its elevation given only where it has one (other readers
        // take a polyline with one for a 3-D one).
        w.line("  0", "LWPOLYLINE");
        handle();
        head("AcDbPolyline");
        w.line(" 90", std::to_string(v.size()));
        w.line(" 70", polygon ? "     1" : "     0");
        w.num(" 43", 0);
        if (!v.empty() && v.front().Z != 0) w.num(" 38", v.front().Z);
        for (const TGIS_Point3D& q : v) {
          w.num(" 10", q.X);
          w.num(" 20", q.Y);
        }
        xdata(flatAt(v, true));
      }
    }
  }
  if (polygon) {
    const std::string labelField = src.getParamsEx()->getLabels()->getField();
    const std::string label = labelField.empty() ? std::string() : text(labelField);
    if (!label.empty()) {
      textEntity(label, piece.Centroid(), 0, false);
      xdata();
    }
  }
  return true;
}

void TGIS_LayerDXF::RevertAll() {
  // The store is dropped only when the file can give every object back
  // (see GisReadLayerAgain).
  auto file = std::make_unique<TGIS_LayerDXF>();
  file->visibility_ = visibility_;
  if (Viewer) file->background_ = Viewer->Color;
  GisReadLayerAgain(*this, std::move(file));
}

void TGIS_LayerDXF::revertShape(int32_t uid) {
  // After a save the drawing's entities no longer match the uids: the
  // shape stays as saved.
  if (savedSinceRead_) return;
  TGIS_LayerDXF file;
  file.visibility_ = visibility_;
  // Colours are read against the viewer's background, as at the open.
  if (Viewer) file.background_ = Viewer->Color;
  revertFromFile(uid, uid <= readLastUid_, file);
  // The entity's colour, line type and weight are its own drawing
  // parameters, not values: they come back from the file's shape.
  const TGIS_Shape* read = file.IsOpened ? file.GetShape(uid) : nullptr;
  TGIS_Shape* kept = read ? GetShape(uid) : nullptr;
  if (kept && read->getLocalParams()) kept->setParams(*read->getParamsEx());
}

void TGIS_LayerDXF::SaveData() {
  // Only edits make a rewrite: the writer keeps no blocks, hatches,
  // splines or tables of the drawing.
  if (!IsModified) return;
  // A rewrite would drop what the layer did not read: refused, the edits
  // stay in the layer (an export to another file keeps them).
  if (!unreadKinds_.empty()) {
    std::string kinds;
    int32_t count = 0;
    for (const auto& [kind, n] : unreadKinds_) {
      kinds += (kinds.empty() ? "" : ", ") + kind;
      count += n;
    }
    throw EGIS_Exception(GIS_RS_ERR_UNSUPPORTEDFEATURE, kinds + " in \"" + Path + "\"", count);
  }
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerDXF::Build(const std::string& path, const TGIS_Extent& extent, TGIS_ShapeType type) {
  TGIS_LayerVector::Build(path, extent, type);
  if (GisFileExists(Path)) throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, Path, 0);
  ImportLayer(this, GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

void TGIS_LayerDXF::ImportLayer(TGIS_LayerVector* source, const TGIS_Extent& extent, TGIS_ShapeType type,
                                const std::string& scope, bool clip) {
  if (!source) return;
  ImportStructure(source);
  PrepareExportFieldNames(32, false);
  const ImportState<Writer> state(writer_);
  Writer& w = *state;
  w.source = source;
  w.defaultLayer = GetFileNameNoExt(source->Path.empty() ? source->Name : source->Path);
  for (const TGIS_FieldInfo& fi : source->getFields())
    if (!fi.Deleted && !fi.Excluded) w.fields.push_back(fi.Name);
  // The source's own handles are kept for its shapes: none is given to
  // another entity.
  if (source->FindField("DXF_HANDLE") >= 0) {
    for (source->MoveFirst(GisWholeWorld(), "", false); !source->Eof(); source->MoveNext()) {
      const TGIS_Variant v = source->GetFieldEx(source->Shape(), "DXF_HANDLE");
      if (!v.IsEmptyOrNull()) w.reserve(v.AsString());
    }
  }
  const auto* dxf = dynamic_cast<const TGIS_LayerDXF*>(source);
  if (dxf)
    for (const auto& [uid, h] : dxf->referenceHandles_) w.reserved.insert(h);
  // The code page: the drawing's own (a drawing read from a file), else
  // the layer's, else 1252, where version 2000 can name it.
  const int32_t cp = dxf && dxf->drawingCodePage_ ? dxf->drawingCodePage_ : CodePage > 0 ? CodePage : 1252;
  w.enc.codePage = dxfCodePageName(cp).empty() ? 1252 : cp;
  // The line types and layers of a drawing as it had them; the entities
  // it did not load, saving itself.
  const std::vector<LtypeRecord> ltypeTable = dxf ? dxf->ltypeTable_ : std::vector<LtypeRecord>();
  const std::vector<LayerRecord> layerTable = dxf ? dxf->layerTable_ : std::vector<LayerRecord>();
  for (const LtypeRecord& lt : ltypeTable) w.ltypes.insert(lt.name);
  for (const LayerRecord& r : layerTable)
    if (r.color && *r.color != 0 && *r.color > -256 && *r.color < 256) w.layerColors.emplace(dxfName(r.name), std::abs(*r.color));
  const std::vector<std::pair<std::string, Groups>> headerVars =
      dxf ? dxf->headerVars_ : std::vector<std::pair<std::string, Groups>>();
  std::vector<KeptEntity> kept;
  if (dxf == this) {
    kept = keptEntities_;
    w.kept = &kept;
    for (const KeptEntity& k : kept)
      for (const auto& [code, value] : k.groups) {
        if (code == 5) w.reserve(value);
        if (code == 8 && w.layers.emplace(dxfName(value), true).second) w.layerOrder.push_back(dxfName(value));
      }
  }
  if (!importWalk(source, extent, type, scope, clip, false, "Reading \"" + Name + "\"")) return;
  w.flushKept(INT32_MAX);

  TGIS_Extent bounds = GisCommonExtent(source->Extent, extent);
  if (!(bounds.XMin <= bounds.XMax && bounds.YMin <= bounds.YMax)) bounds = {0, 0, 0, 0};
  std::string out;
  auto put = [&](const char* code, const std::string& value) {
    out += code;
    out += "\r\n";
    out += value;
    out += "\r\n";
  };
  // Version 2000 (AC1015): entities and table records carry handles, and
  // text stands in code page 1252 with "\U+XXXX" for other characters.
  // The tables come after the entities, which take their handles first.
  std::string tables;
  auto table = [&](const char* code, const std::string& value) {
    tables += code;
    tables += "\r\n";
    tables += value;
    tables += "\r\n";
  };
  // A table's head (its name before its subclass), and a record with its
  // subclasses, as version 2000 marks them.
  auto tableHead = [&](const char* name, const std::string& count) {
    table("  0", "TABLE");
    table("  2", name);
    table("  5", w.handle());
    table("100", "AcDbSymbolTable");
    table(" 70", count);
  };
  auto record = [&](const char* type, const char* subclass) {
    table("  0", type);
    table("  5", w.handle());
    table("100", "AcDbSymbolTableRecord");
    table("100", subclass);
  };
  table("  0", "SECTION");
  table("  2", "TABLES");
  // The line types as the drawing had them (their dashes), and the solid
  // one the layers written anew name.
  auto sameName = [](const std::string& a, const char* b) {
    return a.size() == std::strlen(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::toupper(uint8_t(x)) == y; });
  };
  const bool hasContinuous = std::any_of(ltypeTable.begin(), ltypeTable.end(),
                                         [&](const LtypeRecord& lt) { return sameName(lt.name, "CONTINUOUS"); });
  tableHead("LTYPE", std::to_string(ltypeTable.size() + (hasContinuous ? 0 : 1)));
  if (!hasContinuous) {
    record("LTYPE", "AcDbLinetypeTableRecord");
    table("  2", "CONTINUOUS");
    table(" 70", "     0");
    table("  3", "Solid line");
    table(" 72", "    65");
    table(" 73", "     0");
    table(" 40", "0.0");
  }
  for (const LtypeRecord& lt : ltypeTable) {
    record("LTYPE", "AcDbLinetypeTableRecord");
    table("  2", w.enc(lt.name));
    table(" 70", std::to_string(lt.flags));
    table("  3", w.enc(lt.description));
    table(" 72", "    65");
    table(" 73", std::to_string(lt.dashes.size()));
    double total = 0;
    for (double d : lt.dashes) total += std::fabs(d);
    table(" 40", dxfNumber(total));
    for (double d : lt.dashes) {
      table(" 49", dxfNumber(d));
      table(" 74", "     0");
    }
  }
  table("  0", "ENDTAB");
  // The layers as the drawing had them (flags, colour, line type and
  // weight), then those only the shapes name, drawn solid in white.
  std::vector<const LayerRecord*> records;
  std::set<std::string> recorded;
  for (const LayerRecord& r : layerTable)
    if (recorded.insert(dxfName(r.name)).second) records.push_back(&r);
  std::vector<std::string> layers;
  if (!recorded.count("0")) layers.push_back("0");
  for (const std::string& l : w.layerOrder)
    if (!recorded.count(l) && std::find(layers.begin(), layers.end(), l) == layers.end()) layers.push_back(l);
  tableHead("LAYER", std::to_string(records.size() + layers.size()));
  for (const LayerRecord* r : records) {
    record("LAYER", "AcDbLayerTableRecord");
    table("  2", w.enc(dxfName(r->name)));
    table(" 70", std::to_string(r->flags));
    table(" 62", std::to_string(r->color.value_or(7)));
    table("  6", r->ltype.empty() || !w.ltypes.count(r->ltype) ? std::string("CONTINUOUS") : w.enc(r->ltype));
    if (r->weight) table("370", std::to_string(*r->weight));
  }
  for (const std::string& l : layers) {
    record("LAYER", "AcDbLayerTableRecord");
    table("  2", w.enc(l));
    table(" 70", "     0");
    table(" 62", "     7");
    table("  6", "CONTINUOUS");
  }
  table("  0", "ENDTAB");
  // The text styles as the drawing had them, else the standard one.
  const std::vector<Groups> styleTable = dxf ? dxf->styleTable_ : std::vector<Groups>();
  tableHead("STYLE", std::to_string(std::max<size_t>(1, styleTable.size())));
  for (const Groups& st : styleTable) {
    record("STYLE", "AcDbTextStyleTableRecord");
    for (const auto& [code, value] : st) {
      if (code == 1001) w.appid(value);
      table(fmt::format("{:>3}", code).c_str(), w.enc(value));
    }
  }
  if (styleTable.empty()) {
    record("STYLE", "AcDbTextStyleTableRecord");
    table("  2", "STANDARD");
    table(" 70", "     0");
    table(" 40", "0.0");
    table(" 41", "1.0");
    table(" 50", "0.0");
    table(" 71", "     0");
    table(" 42", "0.2");
    table("  3", "txt");
    table("  4", "");
  }
  table("  0", "ENDTAB");
  tableHead("APPID", std::to_string(1 + w.appids.size()));
  record("APPID", "AcDbRegAppTableRecord");
  table("  2", "ADE");
  table(" 70", "    64");
  for (const std::string& app : w.appids) {
    record("APPID", "AcDbRegAppTableRecord");
    table("  2", w.enc(app));
    table(" 70", "     0");
  }
  table("  0", "ENDTAB");
  table("  0", "ENDSEC");

  put("  0", "SECTION");
  put("  2", "HEADER");
  put("  9", "$ACADVER");
  put("  1", "AC1015");
  put("  9", "$DWGCODEPAGE");
  put("  3", dxfCodePageName(w.enc.codePage));
  put("  9", "$HANDSEED");
  put("  5", fmt::format("{:X}", w.seed()));
  put("  9", "$EXTMIN");
  put(" 10", dxfNumber(bounds.XMin));
  put(" 20", dxfNumber(bounds.YMin));
  put(" 30", "0");
  put("  9", "$EXTMAX");
  put(" 10", dxfNumber(bounds.XMax));
  put(" 20", dxfNumber(bounds.YMax));
  put(" 30", "0");
  // The drawing's other variables as it had them (units, measurement,
  // styles and the rest).
  for (const auto& [var, groups] : headerVars) {
    if (var == "$ACADVER" || var == "$DWGCODEPAGE" || var == "$HANDSEED" || var == "$EXTMIN" || var == "$EXTMAX")
      continue;
    put("  9", w.enc(var));
    for (const auto& [code, value] : groups) put(fmt::format("{:>3}", code).c_str(), w.enc(value));
  }
  put("  0", "ENDSEC");
  out += tables;
  put("  0", "SECTION");
  put("  2", "ENTITIES");
  out += w.entities;
  put("  0", "ENDSEC");
  put("  0", "EOF");
  GisReplaceFile(Path, out.data(), out.size(), GetBackupName(Path), true);

  // The store is not read again from what was written (each ring becomes
  // an entity of its own, every value text): saving itself, the layer keeps
  // what it holds; an opened layer given another layer's shapes holds a
  // copy of those written; one not opened reads the file when it opens.
  // Uids no longer follow the drawing's entities.
  readLastUid_ = 0;
  savedSinceRead_ = true;
  IsModified = false;
  if (source == this || !IsOpened) return;
  forgetDrawing();
  RevertShapes();
  ClearFields();
  ImportStructure(source);
  copying_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{copying_};
  importWalk(source, extent, type, scope, clip, false, "Reading \"" + Name + "\"");
  RecalcExtent();
  IsModified = false;
}

cc::FormatMatch GisIdentifyDXF(cc::ByteView head) {
  if (head.size() >= kDxfBinarySentinel.size() &&
      std::memcmp(head.data(), kDxfBinarySentinel.data(), kDxfBinarySentinel.size()) == 0)
    return cc::FormatMatch::Yes;
  // Text: a first line holding only "0" or "999" (blanks allowed), then a
  // second line; a UTF-8 byte-order mark may come before it.
  size_t i = 0;
  if (head.size() >= kDxfUtf8Bom.size() && std::memcmp(head.data(), kDxfUtf8Bom.data(), kDxfUtf8Bom.size()) == 0)
    i = kDxfUtf8Bom.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  size_t j = i;
  while (j < head.size() && head[j] >= '0' && head[j] <= '9') ++j;
  const std::string_view code(reinterpret_cast<const char*>(head.data()) + i, j - i);
  if (code != "0" && code != "999") return cc::FormatMatch::No;
  while (j < head.size() && (head[j] == ' ' || head[j] == '\t' || head[j] == '\r')) ++j;
  if (j >= head.size() || head[j] != '\n') return cc::FormatMatch::No;
  if (code == "999") return cc::FormatMatch::Maybe;
  const std::string_view rest(reinterpret_cast<const char*>(head.data()) + j + 1, head.size() - j - 1);
  return rest.rfind("SECTION", 0) == 0 ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
}

void GisRegisterLayerDXF() {
  TGIS_LayerFormat f;
  f.name = "DXF";
  f.description = "Autocad";
  f.extensions = {"DXF"};
  f.identify = [](cc::ByteView head) { return GisIdentifyDXF(head); };
  f.capabilities = cc::kFormatReads | cc::kFormatWrites | cc::kFormatVector;
  f.kind = gisFileTypeVector;
  f.create = [](const cc::files::OpenInfo&, const std::string&) { return std::make_unique<TGIS_LayerDXF>(); };
  GisLayerFormats().Register(std::move(f));
}
