// The DXF layer against OGR's reading of the same drawings (drawings made
// by ezdxf, make_dxf_fixtures.py, and the sample drawings under
// ../shared/geodata/dxf), the binary form against the text form of the same
// document, block references, colours, the writer read back by OGR, by
// ezdxf's audit and by the layer, and damaged drawings.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisResource.h"
#include "engine/formats/cadxml/dxf/GisDxfGroups.h"
#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/CodePage.h"
#include "platform/OpenInfo.h"
#include "tests/support/BoundedChild.h"

namespace fs = std::filesystem;

namespace {

const std::string kHere = std::string(CC_TEST_DATA) + "/../engine/formats/cadxml/dxf";
const std::string kShared = std::string(CC_TEST_DATA) + "/../../../shared/geodata/dxf";

std::string tempDir() {
  static const std::string dir = [] {
    const std::string d = exchange_test::TempDir() + "/dxf";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The drawings made by ezdxf, once per run ("" when ezdxf cannot run).
const std::string& fixtures() {
  static const std::string dir = [] {
    const std::string d = tempDir() + "/fixtures";
    const std::string cmd = "/usr/bin/python3 '" + kHere + "/make_dxf_fixtures.py' '" + d + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? d : std::string();
  }();
  return dir;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string l;
  while (std::getline(s, l)) out.push_back(l);
  return out;
}

// OGR's features of a drawing, one line each (ogr_dxf_dump.py); empty when
// OGR cannot run.
std::vector<std::string> ogrLines(const std::string& path) {
  const std::string out = tempDir() + "/ogr.out";
  const std::string cmd =
      "/usr/bin/python3 '" + kHere + "/ogr_dxf_dump.py' '" + path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return lines(readText(out));
}

std::unique_ptr<TGIS_LayerVector> openDxf(const std::string& path) { return exchange_dump::OpenLayer(path); }

std::string num(double v) { return fmt::format("{:.6f}", v); }

// The layer's shapes in the form of ogr_dxf_dump.py.
std::vector<std::string> ourLines(TGIS_LayerVector& l) {
  std::vector<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    if (s->GetNumParts() < 1 || s->GetPartSize(0) < 1) continue;
    TGIS_ParamsSectionVector* p = s->getParamsEx();
    TColor c = s->getShapeType() == gisShapeTypeArc       ? p->getLine()->getColor()
               : s->getShapeType() == gisShapeTypePolygon ? p->getArea()->getColor()
                                                          : p->getMarker()->getColor();
    if (c == 0x010101) c = 0;  // pure black as the parameters keep it
    const TGIS_Point a = s->GetPoint(0, 0), b = s->GetPoint(0, s->GetPartSize(0) - 1);
    const TGIS_Extent e = s->getExtent();
    std::string text = l.GetFieldEx(s, "DXF_LABEL").IsEmptyOrNull() ? "" : l.GetFieldEx(s, "DXF_LABEL").AsString();
    if (s->getShapeType() == gisShapeTypePolygon && l.GetFieldEx(s, "DXF_TYPE").AsString() == "HATCH")
      text = "SOLID";  // OGR names the fill pattern here
    for (char& ch : text)
      if (ch == '\r') ch = '\n';
    std::string escaped;
    for (char ch : text) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    out.push_back(l.GetFieldEx(s, "DXF_LAYER").AsString() + "|" +
                  fmt::format("{} {} {}", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF) + "|" + num(a.X) + " " +
                  num(a.Y) + "|" + num(b.X) + " " + num(b.Y) + "|" + num(e.XMin) + " " + num(e.YMin) + " " +
                  num(e.XMax) + " " + num(e.YMax) + "|" + escaped);
  }
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  for (const std::string& t : split(s, ' '))
    if (!t.empty()) out.push_back(DotStrToFloat(t));
  return out;
}

// Text with its "\U+XXXX" escapes decoded (no surrogate pairs).
std::string decodeEscapes(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = 0;
    if (s.compare(i, 3, "\\U+") == 0 && i + 7 <= s.size() &&
        std::from_chars(s.data() + i + 3, s.data() + i + 7, c, 16).ptr == s.data() + i + 7) {
      if (c < 0x80) o += char(c);
      else if (c < 0x800) o += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      else o += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
      i += 6;
    } else {
      o += s[i];
    }
  }
  return o;
}

// Compares one of our lines with OGR's:
//  - layer and text exactly (OGR writes a line break as LF, the layer as
//    CR: both print as \n), but that OGR shows a "\U+XXXX" escape as the
//    file holds it, which we decode (the format's way of naming a
//    character its code page lacks; ezdxf decodes them as well);
//  - colour exactly, except that index 7 (white) is black to OGR;
//  - first and last vertex within 1e-6;
//  - the envelope within 7 % of its larger side: arcs are stroked with at
//    least 6 chords per half turn here (chords of up to 30 degrees, which
//    depart from their arc by up to 6.6 % of their length) and at 4 degree
//    steps by OGR, so the sides of a curve's box may differ by that much.
void expectSameLine(const std::string& ours, const std::string& peer, const std::string& where,
                    bool colour = true) {
  const auto a = split(ours, '|'), b = split(peer, '|');
  ASSERT_EQ(a.size(), 6u) << where << ": " << ours;
  ASSERT_EQ(b.size(), 6u) << where << ": " << peer;
  EXPECT_EQ(a[0], decodeEscapes(b[0])) << where << " layer\n ours " << ours << "\n ogr  " << peer;
  if (colour && !(a[1] == "255 255 255" && b[1] == "0 0 0") && b[1] != "-") {
    EXPECT_EQ(a[1], b[1]) << where << " colour\n ours " << ours << "\n ogr  " << peer;
  }
  // OGR strokes arcs from their end angle back to the start: the two end
  // points may come in the other order.
  auto near = [](const std::string& p, const std::string& q) {
    const auto x = numbers(p), y = numbers(q);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (std::fabs(x[i] - y[i]) > 1e-6) return false;
    return true;
  };
  EXPECT_TRUE((near(a[2], b[2]) && near(a[3], b[3])) || (near(a[2], b[3]) && near(a[3], b[2])))
      << where << " end points\n ours " << ours << "\n ogr  " << peer;
  const auto x = numbers(a[4]), y = numbers(b[4]);
  ASSERT_EQ(x.size(), 4u);
  const double size = std::max({y[2] - y[0], y[3] - y[1], 1e-9});
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(x[i], y[i], 0.07 * size + 1e-6) << where << " envelope\n ours " << ours << "\n ogr  " << peer;
  EXPECT_EQ(a[5], decodeEscapes(b[5])) << where << " text\n ours " << ours << "\n ogr  " << peer;
}

// Entities whose colour OGR gives otherwise, and why.
bool colourDiffers(const std::string& name, size_t index) {
  // "colors" #3: a line on layer BLUE with colour 256 (by layer) inside a
  // red reference. By-layer means the colour of the entity's own layer
  // (blue); OGR gives it no colour of its own and prints black.
  return name == "colors" && index == 3;
}

void expectSameAsOgr(const std::string& path, const std::string& name) {
  auto l = openDxf(path);
  const std::vector<std::string> ours = ourLines(*l);
  const std::vector<std::string> peer = ogrLines(path);
  ASSERT_FALSE(peer.empty()) << name << ": OGR read nothing";
  ASSERT_EQ(ours.size(), peer.size()) << name;
  for (size_t i = 0; i < ours.size(); ++i)
    expectSameLine(ours[i], peer[i], name + " #" + std::to_string(i), !colourDiffers(name, i));
}

#define NEED_FIXTURES()                                                    \
  if (fixtures().empty()) GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available"

const char* kCases[] = {"point", "line",   "r12",   "arc",    "ellipse", "lwpolyline", "polyline",
                        "text",  "solid",  "spline", "hatch", "insert",  "minsert",    "colors"};

// A text drawing of entities given as group text, in an ENTITIES section,
// with an optional BLOCKS section and header.
std::string drawing(const std::string& entities, const std::string& blocks = "", const std::string& header = "") {
  std::string s = "0\nSECTION\n2\nHEADER\n" + header + "0\nENDSEC\n";
  if (!blocks.empty()) s += "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n";
  return s + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

std::string put(const std::string& name, const std::string& text) {
  const std::string path = tempDir() + "/" + name;
  writeText(path, text);
  return path;
}

// The error an open raises ("" when it opens).
std::string openError(const std::string& path) {
  try {
    openDxf(path);
  } catch (const EGIS_Exception& e) {
    return e.Message();
  }
  return "";
}

// Runs a Python script with ezdxf on the arguments; its exit code.
int runEzdxf(const std::string& name, const std::string& py, const std::string& args) {
  const std::string script = tempDir() + "/" + name + ".py";
  writeText(script, py);
  return std::system(("/usr/bin/python3 '" + script + "' " + args).c_str());
}

// Values ezdxf makes anew at every save (document GUIDs, its writer stamp).
bool savedStamp(std::string_view v) {
  return (v.size() == 38 && v.front() == '{' && v.back() == '}') || v.find(" @ ") != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------- groups

TEST(DxfGroups, TextAndBinarySavesGiveEqualStreams) {
  NEED_FIXTURES();
  for (const char* name : kCases) {
    const std::string t = readText(fixtures() + "/" + name + ".dxf");
    const std::string b = readText(fixtures() + "/" + name + ".bin.dxf");
    TGIS_DxfGroupReader rt(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    TGIS_DxfGroupReader rb(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    ASSERT_FALSE(rt.Binary());
    ASSERT_TRUE(rb.Binary()) << name;
    int32_t groups = 0;
    while (true) {
      const bool nt = rt.Next(), nb = rb.Next();
      ASSERT_EQ(nt, nb) << name << " ends differ after " << groups << " groups";
      if (!nt) break;
      ++groups;
      ASSERT_EQ(rt.Code, rb.Code) << name << " group " << groups;
      if (rb.IsNumber) {
        EXPECT_NEAR(rt.Double(), rb.Double(), 1e-9 * std::max(1.0, std::fabs(rb.Double())))
            << name << " group " << groups << " code " << rb.Code;
      } else if (GisDxfValueKind(rb.Code) != TGIS_DxfValueKind::Binary && !savedStamp(rb.Value)) {
        EXPECT_EQ(rt.Value, rb.Value) << name << " group " << groups << " code " << rb.Code;
      }
    }
    EXPECT_GT(groups, 100) << name;
  }
}

// Widths from the group-code type table, in a binary stream of two-byte
// codes: a low byte 0 in an integer, one-byte booleans, 64-bit integers,
// binary chunks and extended-data doubles all keep the stream in step.
TEST(DxfGroups, BinaryWidthsFollowTheTypeTable) {
  std::string b(kDxfBinarySentinel);
  auto code = [&](int c) {
    b += char(c & 0xFF);
    b += char((c >> 8) & 0xFF);
  };
  auto bytes = [&](std::initializer_list<int> v) {
    for (int x : v) b += char(x);
  };
  code(0), b += std::string("SECTION") + '\0';
  code(62), bytes({0x00, 0x01});                    // 256
  code(290), bytes({1});                            // boolean
  code(90), bytes({5, 0, 0, 0});                    // 5
  code(160), bytes({0, 1, 0, 0, 0, 0, 0, 0});       // 256
  code(1071), bytes({0xFF, 0xFF, 0xFF, 0xFF});      // -1
  code(310), bytes({3, 0, 0, 7});                   // three bytes, zeros inside
  code(1010);
  const double d = 2.5;
  b.append(reinterpret_cast<const char*>(&d), 8);
  code(420), bytes({0x00, 0x00, 0xFF, 0x00});       // 0xFF0000
  code(999), b += std::string("done") + '\0';
  const struct {
    int32_t code;
    double value;
  } want[] = {{0, 0}, {62, 256}, {290, 1}, {90, 5}, {160, 256}, {1071, -1}, {310, 0}, {1010, 2.5}, {420, 0xFF0000}, {999, 0}};
  TGIS_DxfGroupReader r(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  for (const auto& w : want) {
    ASSERT_TRUE(r.Next()) << w.code;
    EXPECT_EQ(r.Code, w.code);
    if (r.IsNumber) {
      EXPECT_EQ(r.Double(), w.value) << w.code;
    }
  }
  EXPECT_EQ(r.Value, "done");
  EXPECT_FALSE(r.Next());

  // Cut anywhere inside a value: a structure error, never a read past the end.
  for (size_t cut = kDxfBinarySentinel.size() + 1; cut < b.size() - 1; ++cut) {
    TGIS_DxfGroupReader t(reinterpret_cast<const uint8_t*>(b.data()), cut);
    try {
      while (t.Next()) {
      }
    } catch (const TGIS_DxfGroupError&) {
    }
  }
  // A text code line that is no integer, at its line.
  const std::string text = "  0\nSECTION\n  2\nHEADER\nxx\nfoo\n";
  TGIS_DxfGroupReader t(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  t.Next();
  t.Next();
  try {
    t.Next();
    FAIL() << "no error";
  } catch (const TGIS_DxfGroupError& e) {
    EXPECT_EQ(e.Line, 5);
  }
}

// A stretch read again from its tape gives what a reading of its bytes
// gives: every group with its value, start, position and line, the end or
// the error (at its line) where the bytes give it, whether readers of one
// tape take turns (one that stopped part way goes on after another filled
// the tape further) and whether the tape may take every group, some or
// none. A raiser set on the reader gets the error's line.
TEST(DxfGroups, TapesReplayTheBytes) {
  std::string binary(kDxfBinarySentinel);
  auto group = [&](int c, std::string_view value) {
    binary += char(c & 0xFF);
    binary += char((c >> 8) & 0xFF);
    binary += value;
  };
  group(0, std::string("SECTION") + '\0');
  group(0, std::string("LINE") + '\0');
  const double x = -1.5;
  group(10, std::string(reinterpret_cast<const char*>(&x), 8));
  group(62, std::string("\x05\x00", 2));
  group(1, std::string("label") + '\0');
  group(0, std::string("ENDBLK") + '\0');
  const std::string cut = binary + std::string("\x0a\x00\x01\x02", 4);  // a double cut short
  const std::string text = "0\nSECTION\n0\nLINE\n 10\n1.25 \n62\n5\n1\nlabel\n0\nENDBLK\n";
  const struct {
    const char* name;
    std::string bytes;
    bool fails;
  } streams[] = {
      {"text", text, false},
      {"text_last_code_alone", text + "8", false},
      {"text_bad_code", text + "1x\nA\n", true},
      {"binary", binary, false},
      {"binary_cut", cut, true},
  };
  struct Seen {
    int32_t code;
    bool number;
    std::string value;
    double dbl;
    size_t start, position;
    int32_t startLine, line;
    bool operator==(const Seen&) const = default;
  };
  auto see = [](const TGIS_DxfGroupReader& r) {
    return Seen{r.Code, r.IsNumber, std::string(r.Value), r.IsNumber ? r.Double() : 0, r.Start(), r.Position(),
                r.StartLine(), r.Line()};
  };
  // Groups read from the stretch's first group on, and the error's line
  // (0: it ends); at most limit groups.
  auto read = [&](TGIS_DxfGroupReader& r, std::vector<Seen>& out, int32_t& error, size_t limit) {
    try {
      while (out.size() < limit && r.Next()) out.push_back(see(r));
    } catch (const TGIS_DxfGroupError& e) {
      error = e.Line;
    }
  };
  for (const auto& s : streams) {
    const auto* data = reinterpret_cast<const uint8_t*>(s.bytes.data());
    // The stretch starts at the second group.
    TGIS_DxfGroupReader first(data, s.bytes.size());
    ASSERT_TRUE(first.Next());
    const size_t from = first.Position();
    const int32_t fromLine = first.Line();
    std::vector<Seen> want;
    int32_t wantError = 0;
    {
      TGIS_DxfGroupReader r(data, s.bytes.size());
      r.Seek(from, fromLine);
      read(r, want, wantError, SIZE_MAX);
    }
    ASSERT_EQ(wantError != 0, s.fails) << s.name;
    for (const size_t room : {size_t(0), size_t(2), size_t(1000)}) {
      size_t left = room;
      TGIS_DxfGroupTape tape(&left);
      auto reader = [&] {
        TGIS_DxfGroupReader r(data, s.bytes.size());
        r.Seek(from, fromLine);
        r.Replay(&tape);
        return r;
      };
      // a stops after two groups, b reads the whole stretch, a goes on,
      // c reads it all from the tape.
      TGIS_DxfGroupReader a = reader(), b = reader();
      std::vector<Seen> ga, gb, gc;
      int32_t ea = 0, eb = 0, ec = 0;
      read(a, ga, ea, 2);
      read(b, gb, eb, SIZE_MAX);
      read(a, ga, ea, SIZE_MAX);
      TGIS_DxfGroupReader c = reader();
      read(c, gc, ec, SIZE_MAX);
      for (const auto* g : {&ga, &gb, &gc}) EXPECT_TRUE(*g == want) << s.name << " room " << room;
      for (const int32_t e : {ea, eb, ec}) EXPECT_EQ(e, wantError) << s.name << " room " << room;
      EXPECT_LE(room - left, want.size()) << s.name;
    }
    // The raiser set gets the error's line instead.
    if (s.fails) {
      struct Raised {
        int32_t line;
      };
      TGIS_DxfGroupReader r(data, s.bytes.size());
      r.RaiseErrorsWith([](void*, int32_t line) { throw Raised{line}; }, nullptr);
      try {
        while (r.Next()) {
        }
        ADD_FAILURE() << s.name << ": no error";
      } catch (const Raised& e) {
        EXPECT_EQ(e.line, wantError) << s.name;
      }
    }
  }
}

// The kind of a code at each edge of the type table's ranges, and codes
// outside them (negative ones a binary file may give, past 1071): text.
TEST(DxfGroups, ValueKindsAtTheEdgesOfTheTypeTable) {
  using K = TGIS_DxfValueKind;
  const struct {
    int32_t code;
    K kind;
  } cases[] = {
      {-32768, K::Text}, {-1, K::Text},     {0, K::Text},     {9, K::Text},     {10, K::Double},   {59, K::Double},
      {60, K::Int16},    {79, K::Int16},    {80, K::Text},    {89, K::Text},    {90, K::Int32},    {99, K::Int32},
      {100, K::Text},    {109, K::Text},    {110, K::Double}, {149, K::Double}, {150, K::Text},    {159, K::Text},
      {160, K::Int64},   {169, K::Int64},   {170, K::Int16},  {179, K::Int16},  {180, K::Text},    {209, K::Text},
      {210, K::Double},  {239, K::Double},  {240, K::Text},   {269, K::Text},   {270, K::Int16},   {289, K::Int16},
      {290, K::Bool},    {299, K::Bool},    {300, K::Text},   {309, K::Text},   {310, K::Binary},  {319, K::Binary},
      {320, K::Text},    {369, K::Text},    {370, K::Int16},  {389, K::Int16},  {390, K::Text},    {399, K::Text},
      {400, K::Int16},   {409, K::Int16},   {410, K::Text},   {419, K::Text},   {420, K::Int32},   {429, K::Int32},
      {430, K::Text},    {439, K::Text},    {440, K::Int32},  {459, K::Int32},  {460, K::Double},  {469, K::Double},
      {470, K::Text},    {999, K::Text},    {1000, K::Text},  {1003, K::Text},  {1004, K::Binary}, {1005, K::Text},
      {1009, K::Text},   {1010, K::Double}, {1059, K::Double}, {1060, K::Int16}, {1070, K::Int16},  {1071, K::Int32},
      {1072, K::Text},   {2000, K::Text},   {32767, K::Text}, {65535, K::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(int(GisDxfValueKind(c.code)), int(c.kind)) << c.code;
}

// Only the header variables the layer reads give it a version or an
// extent, whatever stands between them: a variable of another name (or of
// none) with the same groups leaves them as they were.
TEST(LayerDxf, HeaderVariablesReadByTheirNames) {
  const std::string line = "0\nLINE\n8\n0\n10\n2\n20\n2\n11\n3\n21\n3\n";
  const struct {
    const char* header;
    double xmin, xmax;
    const char* version;
  } cases[] = {
      {"9\n$EXTMIN\n10\n-5\n20\n-5\n9\n$EXTMAX\n10\n9\n20\n9\n", -5, 9, ""},
      {"9\n$EXTMIN\n10\n-5\n20\n-5\n9\n$EXTMAX\n10\n9\n20\n9\n9\n$OTHER\n10\n-50\n20\n-50\n", -5, 9, ""},
      {"9\n$EXTMIN\n10\n-5\n20\n-5\n9\n\n10\n-50\n20\n-50\n9\n$EXTMAX\n10\n9\n20\n9\n", -5, 9, ""},
      {"9\n$EXTMINX\n10\n-5\n20\n-5\n9\n$EXTMAX\n10\n9\n20\n9\n", 2, 3, ""},
      {"9\n$ACADVER\n1\nAC1015\n9\n$EXTMAX\n1\nAC1018\n", 2, 3, "AC1015"},
      {"9\n$ACADVE\n1\nAC1015\n", 2, 3, ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    auto l = openDxf(put("header" + std::to_string(k++) + ".dxf", drawing(line, "", c.header)));
    EXPECT_EQ(l->Extent.XMin, c.xmin) << c.header;
    EXPECT_EQ(l->Extent.XMax, c.xmax) << c.header;
    auto* d = dynamic_cast<TGIS_LayerDXF*>(l.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getVersion(), c.version) << c.header;
  }
}

// ---------------------------------------------------------------- against OGR

TEST(LayerDxf, EntitiesEqualOgr) {
  NEED_FIXTURES();
  for (const char* name : kCases) {
    SCOPED_TRACE(name);
    expectSameAsOgr(fixtures() + "/" + name + ".dxf", name);
  }
}

TEST(LayerDxf, BinaryReadsAsText) {
  NEED_FIXTURES();
  for (const char* name : kCases) {
    auto t = openDxf(fixtures() + "/" + name + ".dxf");
    auto b = openDxf(fixtures() + "/" + name + ".bin.dxf");
    EXPECT_EQ(ourLines(*t), ourLines(*b)) << name;
    EXPECT_NE(b->FileInfo.find(" binary"), std::string::npos) << b->FileInfo;
  }
}

// The sample drawings of other programs: text ones against OGR, binary ones
// (which GDAL 3.6 does not read) against ezdxf's text save of the same
// document, read by OGR.
TEST(LayerDxf, RealDrawingsEqualOgr) {
  // Ours first (tests/data), then the samples of other programs.
  expectSameAsOgr(std::string(CC_TEST_DATA) + "/cadxml/dxf/drawing.dxf", "drawing.dxf");
  if (!fs::exists(kShared)) GTEST_SKIP() << "../shared/geodata/dxf is absent";
  for (const char* name : {"ASCII_R12.dxf", "small_r14.dxf"}) {
    SCOPED_TRACE(name);
    const std::string path = kShared + "/" + name;
    auto l = openDxf(path);
    const auto ours = ourLines(*l);
    const auto peer = ogrLines(path);
    ASSERT_EQ(ours.size(), peer.size()) << name;
    for (size_t i = 0; i < ours.size(); ++i) expectSameLine(ours[i], peer[i], name);
  }
  for (const char* name : {"bin_dxf_r12.dxf", "bin_dxf_r14.dxf"}) {
    SCOPED_TRACE(name);
    const std::string text = tempDir() + "/" + std::string(name) + ".txt.dxf";
    const std::string cmd = "/usr/bin/python3 -c 'import ezdxf,sys; ezdxf.readfile(sys.argv[1]).saveas(sys.argv[2])' '" +
                            kShared + "/" + name + "' '" + text + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available";
    auto b = openDxf(kShared + "/" + name);
    auto t = openDxf(text);
    EXPECT_EQ(ourLines(*b), ourLines(*t)) << name;
    const auto peer = ogrLines(text);
    const auto ours = ourLines(*b);
    ASSERT_EQ(ours.size(), peer.size()) << name;
    for (size_t i = 0; i < ours.size(); ++i) expectSameLine(ours[i], peer[i], name);
  }
}

// ---------------------------------------------------------------- blocks

// Rotated, non-uniformly scaled references with a base point, and a nested
// one: a block point is moved by minus the base point, scaled, rotated,
// then moved to the insertion point; a circle keeps its radius under
// rotation (and becomes an ellipse under uneven scale).
TEST(LayerDxf, InsertTransform) {
  const std::string blocks =
      "0\nBLOCK\n2\nB\n10\n1\n20\n1\n30\n0\n70\n0\n"
      "0\nLINE\n8\n0\n10\n1\n20\n1\n11\n3\n21\n1\n"
      "0\nCIRCLE\n8\n0\n10\n1\n20\n1\n40\n1\n"
      "0\nENDBLK\n"
      "0\nBLOCK\n2\nN\n10\n0\n20\n0\n70\n0\n0\nINSERT\n8\n0\n2\nB\n10\n5\n20\n0\n50\n90\n0\nENDBLK\n";
  const std::string ents =
      "0\nINSERT\n8\nL1\n2\nB\n10\n10\n20\n10\n41\n2\n42\n1\n50\n30\n"
      "0\nINSERT\n8\nL2\n2\nB\n10\n0\n20\n0\n50\n45\n"
      "0\nINSERT\n8\nL3\n2\nN\n10\n100\n20\n0\n50\n90\n41\n2\n42\n2\n";
  auto l = openDxf(put("insert.dxf", drawing(ents, blocks)));
  std::vector<TGIS_Shape*> s;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) s.push_back(l->Shape());
  ASSERT_EQ(s.size(), 6u);
  const struct {
    size_t shape;
    double x0, y0, x1, y1;
  } lines[] = {
      {0, 10, 10, 10 + 4 * std::cos(M_PI / 6), 10 + 4 * 0.5},     // scaled (2, 1), then turned 30 degrees
      {2, 0, 0, 2 * std::cos(M_PI / 4), 2 * std::sin(M_PI / 4)},  // turned 45 degrees
      {4, 100, 10, 96, 10},                                       // B at (5, 0) turned 90 in N, N turned 90 scaled 2
  };
  for (const auto& c : lines) {
    const TGIS_Point a = s[c.shape]->GetPoint(0, 0), b = s[c.shape]->GetPoint(0, 1);
    EXPECT_NEAR(a.X, c.x0, 1e-9) << c.shape;
    EXPECT_NEAR(a.Y, c.y0, 1e-9) << c.shape;
    EXPECT_NEAR(b.X, c.x1, 1e-9) << c.shape;
    EXPECT_NEAR(b.Y, c.y1, 1e-9) << c.shape;
  }
  // The circle in the 45-degree reference: radius 1 about the origin.
  for (int32_t i = 0; i < s[3]->GetPartSize(0); ++i) {
    const TGIS_Point p = s[3]->GetPoint(0, i);
    EXPECT_NEAR(std::hypot(p.X, p.Y), 1.0, 1e-9);
  }
  // Entities on layer "0" take the reference's layer.
  EXPECT_EQ(l->GetFieldEx(s[0], "DXF_LAYER").AsString(), "L1");
  EXPECT_EQ(l->GetFieldEx(s[5], "DXF_LAYER").AsString(), "L3");
}

// ezdxf's own expansion of the references (the lines of the "insert" and
// "minsert" drawings) against ours: block points less the base point,
// scaled, then turned, then moved (scaled after turning, an unevenly
// scaled reference would come out sheared); rows and columns of a MINSERT
// step along the turned axes by the unscaled spacings.
TEST(LayerDxf, ReferencesExpandAsEzdxfExpandsThem) {
  NEED_FIXTURES();
  for (const char* name : {"insert", "minsert"}) {
    SCOPED_TRACE(name);
    const std::string path = fixtures() + "/" + name + ".dxf";
    const std::string out = tempDir() + "/ezdxf_lines.txt";
    const std::string py =
        "import ezdxf,sys\n"
        "def walk(e):\n"
        "  if e.dxftype()=='INSERT':\n"
        "    for v in e.multi_insert():\n"
        "      for x in v.virtual_entities(): walk(x)\n"
        "  elif e.dxftype()=='LINE':\n"
        "    print('%.9f %.9f %.9f %.9f' % (e.dxf.start.x, e.dxf.start.y, e.dxf.end.x, e.dxf.end.y))\n"
        "for e in ezdxf.readfile(sys.argv[1]).modelspace(): walk(e)\n";
    ASSERT_EQ(runEzdxf("ezdxf_lines", py, "'" + path + "' > '" + out + "'"), 0);
    std::vector<std::vector<double>> theirs;
    for (const std::string& l : lines(readText(out))) theirs.push_back(numbers(l));
    std::vector<std::vector<double>> ours;
    auto l = openDxf(path);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
      TGIS_Shape* s = l->Shape();
      if (l->GetFieldEx(s, "DXF_TYPE").AsString() != "LINE") continue;
      const TGIS_Point a = s->GetPoint(0, 0), b = s->GetPoint(0, 1);
      ours.push_back({a.X, a.Y, b.X, b.Y});
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
      for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(ours[i][k], theirs[i][k], 1e-9) << i;
  }
}

// A reference that comes back to its block through another (A to B to A)
// stays a damaged drawing; so do references that would expand past the
// bounds, even when each makes nothing.
TEST(LayerDxf, InsertCyclesEndWithStructureError) {
  struct Case {
    const char* name;
    std::string blocks;
  };
  std::vector<Case> cases = {
      {"two", "0\nBLOCK\n2\nA\n70\n0\n0\nINSERT\n8\n0\n2\nB\n0\nENDBLK\n"
              "0\nBLOCK\n2\nB\n70\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nINSERT\n8\n0\n2\nA\n0\nENDBLK\n"},
  };
  // No cycle, but ten references to the next block at each of nine
  // levels: 10^9 expansions of a block of one point, bounded all the same
  // (a block that makes nothing is not expanded at all).
  std::string fan;
  for (int level = 0; level < 9; ++level) {
    fan += fmt::format("0\nBLOCK\n2\n{}\n70\n0\n", level ? "F" + std::to_string(level) : std::string("A"));
    for (int k = 0; k < 10; ++k) fan += fmt::format("0\nINSERT\n8\n0\n2\nF{}\n", level + 1);
    fan += "0\nENDBLK\n";
  }
  fan += "0\nBLOCK\n2\nF9\n70\n0\n0\nPOINT\n8\n0\n10\n0\n20\n0\n0\nENDBLK\n";
  cases.push_back({"fan-out", fan});
  for (const auto& c : cases) {
    const std::string path = put(std::string("cycle_") + c.name + ".dxf",
                                 drawing("0\nINSERT\n8\n0\n2\nA\n10\n0\n20\n0\n", c.blocks));
    const std::string err = openError(path);
    EXPECT_NE(err.find("0090"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(path), std::string::npos) << c.name << ": " << err;
  }
}

// ---------------------------------------------------------------- faults

// Entities outside a stale header extent stay, and the extent covers them.
TEST(LayerDxf, EntitiesOutsideHeaderExtentsKept) {
  const std::string header = "9\n$EXTMIN\n10\n0\n20\n0\n30\n0\n9\n$EXTMAX\n10\n1\n20\n1\n30\n0\n";
  const std::string ents = "0\nLINE\n8\n0\n10\n1000\n20\n1000\n11\n1010\n21\n1010\n0\nPOINT\n8\n0\n10\n-500\n20\n20\n";
  auto l = openDxf(put("extents.dxf", drawing(ents, "", header)));
  int n = 0;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_EQ(l->Extent.XMin, -500);
  EXPECT_EQ(l->Extent.XMax, 1010);
  EXPECT_EQ(l->Extent.YMax, 1010);
}

// Opening and saving without edits leaves the drawing untouched (the writer
// would lose the block, the hatch and the spline).
TEST(LayerDxf, UnmodifiedSaveLeavesTheFile) {
  NEED_FIXTURES();
  const std::string path = tempDir() + "/unmodified.dxf";
  fs::copy_file(fixtures() + "/hatch.dxf", path, fs::copy_options::overwrite_existing);
  const std::string before = readText(path);
  auto l = openDxf(path);
  l->SaveData();
  EXPECT_EQ(readText(path), before);
  EXPECT_FALSE(fs::exists(GetBackupName(path)));
}

// Colour 256 takes the layer's colour, 0 the reference's (or the layer's at
// the top level); neither hides the shape.
TEST(LayerDxf, ByLayerAndByBlockColours) {
  const std::string tables =
      "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\nRED\n70\n0\n62\n1\n0\nLAYER\n2\nBLUE\n70\n0\n62\n5\n"
      "0\nENDTAB\n0\nENDSEC\n";
  const std::string blocks = "0\nBLOCK\n2\nB\n70\n0\n0\nPOINT\n8\n0\n62\n0\n10\n0\n20\n0\n0\nENDBLK\n";
  const std::string ents =
      "0\nPOINT\n8\nRED\n62\n256\n10\n0\n20\n0\n"
      "0\nPOINT\n8\nBLUE\n62\n0\n10\n0\n20\n0\n"
      "0\nINSERT\n8\nRED\n62\n3\n2\nB\n10\n0\n20\n0\n"
      "0\nINSERT\n8\nBLUE\n2\nB\n10\n0\n20\n0\n";
  std::string text = drawing(ents, blocks);
  text.insert(text.find("0\nSECTION\n2\nBLOCKS"), tables);
  auto l = openDxf(put("colors_hand.dxf", text));
  const TColor want[] = {RGBToColor(255, 0, 0), RGBToColor(0, 0, 255), RGBToColor(0, 255, 0), RGBToColor(0, 0, 255)};
  size_t i = 0;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext(), ++i) {
    ASSERT_LT(i, 4u);
    EXPECT_FALSE(l->Shape()->getHidden()) << i;
    EXPECT_EQ(l->Shape()->getParamsEx()->getMarker()->getColor(), want[i]) << i;
  }
  EXPECT_EQ(i, 4u);
}

// Entities that look alike share their drawing parameters; a change made
// to one shape's look, through either way a shape's own section is
// reached, stays with that shape.
TEST(LayerDxf, ShapesThatLookAlikeKeepTheirOwnEdits) {
  const std::string ents =
      "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n0\n11\n1\n21\n0\n"
      "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n1\n11\n1\n21\n1\n"
      "0\nLINE\n8\n0\n62\n1\n10\n0\n20\n2\n11\n1\n21\n2\n"
      "0\nTEXT\n8\n0\n62\n5\n10\n0\n20\n0\n40\n1\n50\n30\n1\na\n"
      "0\nTEXT\n8\n0\n62\n5\n10\n1\n20\n0\n40\n1\n50\n30\n1\nb\n";
  auto l = openDxf(put("looks.dxf", drawing(ents)));
  TGIS_Shape* a = l->GetShape(1);
  TGIS_Shape* b = l->GetShape(2);
  TGIS_Shape* c = l->GetShape(3);
  ASSERT_TRUE(a && b && c);
  const TColor red = RGBToColor(255, 0, 0);
  for (TGIS_Shape* s : {a, b, c}) {
    ASSERT_TRUE(s->getLocalParams());
    EXPECT_EQ(s->getParamsEx()->getLine()->getColor(), red);
  }
  a->getParams()->getLine()->setColor(RGBToColor(0, 255, 0));
  b->setLocalParams(true);
  b->getParamsEx()->getLine()->setWidth(7);
  EXPECT_EQ(a->getParamsEx()->getLine()->getColor(), RGBToColor(0, 255, 0));
  EXPECT_EQ(b->getParamsEx()->getLine()->getColor(), red);
  EXPECT_EQ(b->getParamsEx()->getLine()->getWidth(), 7);
  EXPECT_EQ(c->getParamsEx()->getLine()->getColor(), red);
  EXPECT_EQ(c->getParamsEx()->getLine()->getWidth(), 1);
  // A copy holds a look of its own too.
  std::unique_ptr<TGIS_Shape> copy = c->CreateCopy();
  copy->getParams()->getLine()->setColor(RGBToColor(1, 2, 3));
  EXPECT_EQ(c->getParamsEx()->getLine()->getColor(), red);

  TGIS_Shape* t1 = l->GetShape(4);
  TGIS_Shape* t2 = l->GetShape(5);
  ASSERT_TRUE(t1 && t2);
  t1->getParams()->getLabels()->Rotate = 1;
  EXPECT_DOUBLE_EQ(t2->getParamsEx()->getLabels()->Rotate, -30 * M_PI / 180);
  EXPECT_EQ(t2->getParamsEx()->getLabels()->getField(), "DXF_LABEL");
  EXPECT_EQ(t2->getParamsEx()->getMarker()->getColor(), RGBToColor(0, 0, 255));
}

// Every edge of a hatch boundary, lines and arcs in order, and a polyline
// path with a bulge.
TEST(LayerDxf, HatchKeepsEveryEdge) {
  const std::string ents =
      "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n"
      "92\n1\n93\n3\n72\n1\n10\n0\n20\n0\n11\n10\n21\n0\n"
      "72\n2\n10\n10\n20\n5\n40\n5\n50\n270\n51\n90\n73\n1\n"
      "72\n1\n10\n10\n20\n10\n11\n0\n21\n0\n97\n0\n75\n0\n76\n1\n98\n0\n"
      "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n"
      "92\n2\n72\n1\n73\n1\n93\n2\n10\n0\n20\n0\n42\n1\n10\n2\n20\n0\n42\n0\n97\n0\n75\n0\n76\n1\n98\n0\n";
  auto l = openDxf(put("hatch_hand.dxf", drawing(ents)));
  l->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(l->Eof());
  TGIS_Shape* s = l->Shape();
  ASSERT_EQ(s->GetNumParts(), 1);
  const TGIS_Extent e = s->getExtent();
  EXPECT_NEAR(e.XMax, 15, 1e-9);  // the arc reaches x = 15
  EXPECT_NEAR(e.YMax, 10, 1e-9);
  EXPECT_EQ(s->GetPoint(0, 0).X, 0);
  l->MoveNext();
  ASSERT_FALSE(l->Eof());
  s = l->Shape();
  // Bulge 1 from (0, 0) to (2, 0): a half circle below, then back along
  // the closing segment.
  EXPECT_NEAR(s->getExtent().YMin, -1, 1e-9);
  EXPECT_NEAR(s->getExtent().YMax, 0, 1e-9);

  // A clockwise arc edge (flag 73 = 0, its angles mirrored) between two
  // lines: the ring runs on from (10, 0) round the right to (10, 10)
  // without a jump back.
  const std::string cw =
      "0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n"
      "92\n1\n93\n4\n72\n1\n10\n0\n20\n0\n11\n10\n21\n0\n"
      "72\n2\n10\n10\n20\n5\n40\n5\n50\n270\n51\n90\n73\n0\n"
      "72\n1\n10\n10\n20\n10\n11\n0\n21\n10\n72\n1\n10\n0\n20\n10\n11\n0\n21\n0\n97\n0\n75\n0\n76\n1\n98\n0\n";
  auto k = openDxf(put("hatch_cw.dxf", drawing(cw)));
  k->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(k->Eof());
  s = k->Shape();
  EXPECT_NEAR(s->getExtent().XMax, 15, 1e-9);
  EXPECT_GT(s->GetPoint(0, 2).X, 10);
  for (int32_t i = 1; i < s->GetPartSize(0); ++i) {
    const TGIS_Point a = s->GetPoint(0, i - 1), b = s->GetPoint(0, i);
    EXPECT_LE(std::hypot(b.X - a.X, b.Y - a.Y), 10 + 1e-9) << i;
  }
}

// A huge radius is stroked with a bounded number of chords.
TEST(LayerDxf, ArcChordsCapped) {
  const std::string ents = "0\nARC\n8\n0\n10\n0\n20\n0\n40\n1e12\n50\n0\n51\n359\n";
  auto l = openDxf(put("bigarc.dxf", drawing(ents)));
  l->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(l->Eof());
  EXPECT_LE(l->Shape()->GetPartSize(0), 2049);
  EXPECT_GT(l->Shape()->GetPartSize(0), 100);
}

// Chords follow the radius as drawn: an arc of radius 1 in a reference
// scaled 100 times is stroked as one of radius 100, not with the six
// chords per half turn of its block radius (those would stand 3 units off
// the curve).
TEST(LayerDxf, ArcChordsFollowTheReferenceScale) {
  const std::string blocks = "0\nBLOCK\n2\nB\n10\n0\n20\n0\n70\n0\n0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n180\n0\nENDBLK\n";
  const std::string ents = "0\nINSERT\n8\n0\n2\nB\n10\n0\n20\n0\n41\n100\n42\n100\n"
                           "0\nARC\n8\n0\n10\n0\n20\n0\n40\n100\n50\n0\n51\n180\n";
  auto l = openDxf(put("scaled_arc.dxf", drawing(ents, blocks)));
  std::vector<int32_t> sizes;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
    TGIS_Shape* s = l->Shape();
    sizes.push_back(s->GetPartSize(0));
    for (int32_t i = 0; i < s->GetPartSize(0); ++i) {
      const TGIS_Point p = s->GetPoint(0, i);
      EXPECT_NEAR(std::hypot(p.X, p.Y), 100, 1e-9);
    }
  }
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], sizes[1]);
}

// Damaged drawings end with the structure error (with the line where the
// fault was found) and never read out of bounds.
TEST(LayerDxf, DamagedDrawingsRaiseStructureError) {
  const struct {
    const char* name;
    std::string text;
    int32_t line;  // -1: any
  } cases[] = {
      {"code", "0\nSECTION\n2\nENTITIES\nabc\nLINE\n0\nENDSEC\n0\nEOF\n", 5},
      {"number", drawing("0\nLINE\n8\n0\n10\nx1\n20\n0\n"), -1},
      {"polyface_index",
       drawing("0\nPOLYLINE\n8\n0\n70\n64\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n192\n"
               "0\nVERTEX\n8\n0\n70\n128\n71\n1\n72\n99\n73\n1\n0\nSEQEND\n"),
       -1},
      {"mesh_size",
       drawing("0\nPOLYLINE\n8\n0\n70\n16\n71\n1000\n72\n1000\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n64\n0\nSEQEND\n"), -1},
      {"hatch_counts", drawing("0\nHATCH\n8\n0\n91\n2000000000\n92\n2\n93\n2000000000\n"), -1},
  };
  for (const auto& c : cases) {
    const std::string err = openError(put(std::string("bad_") + c.name + ".dxf", c.text));
    EXPECT_NE(err.find("0090"), std::string::npos) << c.name << ": " << err;
    if (c.line >= 0) {
      EXPECT_NE(err.find("line " + std::to_string(c.line)), std::string::npos) << err;
    }
  }
}

// ---------------------------------------------------------------- writer

// A layer written as DXF: OGR reads its geometry, layers and texts, ezdxf's
// audit finds nothing, and the layer reads its extended-data fields back,
// line breaks and "=" inside values included.
// An edit and save of another program's drawing writes version 2000: each
// entity keeps its handle, layer names keep their "\U+" escapes, and
// characters outside code page 1252 are written as "\U+XXXX" escapes and
// read back by us as they were. OGR and ezdxf show escapes as they stand,
// before the save and after.
TEST(LayerDxf, SavedDrawingKeepsHandlesLayerNamesAndCharacters) {
  const std::string ents =
      "0\nLINE\n5\n2A\n8\nL\n10\n0\n20\n0\n11\n1\n21\n1\n"
      "0\nTEXT\n5\n2B\n8\n\xC4\n10\n2\n20\n2\n40\n0.25\n50\n12.5\n1\nABC\xC4\n"
      "0\nPOINT\n8\n\\U+039BX\n10\n3\n20\n3\n"
      "0\nINSERT\n5\n30\n8\nL\n2\nB\n10\n5\n20\n5\n";
  const std::string block = "0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n0\nLINE\n5\n31\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDBLK\n";
  const std::string path = put("handles.dxf", drawing(ents, block, "9\n$ACADVER\n1\nAC1009\n"));
  // Handle, layer and text of each entity as OGR reads them.
  const std::string script = tempDir() + "/ogr_handles.py";
  writeText(script,
            "import sys\nfrom osgeo import ogr\nds = ogr.Open(sys.argv[1])\n"
            "for f in ds.GetLayer(0):\n"
            "    print('%s|%s|%s' % (f.GetField('EntityHandle'), f.GetField('Layer'), f.GetField('Text')))\n");
  auto ogr = [&]() {
    const std::string out = tempDir() + "/ogr_handles.out";
    if (std::system(("/usr/bin/python3 '" + script + "' '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
      return std::vector<std::string>{};
    return lines(readText(out));
  };
  const std::vector<std::string> before = ogr();

  const std::string label = "\xE6\x97\xA5\xE6\x9C\xAC \xD0\x9F\xD1\x80\xD0\xB8 caf\xC3\xA9 \xF0\x9F\x98\x80";
  {
    auto l = openDxf(path);
    TGIS_Shape* t = l->GetShape(2);
    ASSERT_NE(t, nullptr);
    l->SetField(t->MakeEditable(), "DXF_LABEL", TGIS_Variant(label));
    l->SaveData();
  }
  const std::string saved = readText(path);
  EXPECT_NE(saved.find("$ACADVER\r\n  1\r\nAC1015\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\\U+65E5\\U+672C \\U+041F\\U+0440\\U+0438 caf\xE9 \\U+D83D\\U+DE00"), std::string::npos);
  // The label's height and angle below whole units stay as they were.
  EXPECT_NE(saved.find(" 40\r\n0.25\r\n"), std::string::npos);
  EXPECT_NE(saved.find(" 50\r\n12.5\r\n"), std::string::npos);

  // Ours: handles, layers and the label as they were set.
  auto l = openDxf(path);
  std::vector<std::string> ours;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    ours.push_back(l->GetFieldEx(l->Shape(), "DXF_HANDLE").AsString() + "|" +
                   l->GetFieldEx(l->Shape(), "DXF_LAYER").AsString() + "|" +
                   l->GetFieldEx(l->Shape(), "DXF_LABEL").AsString());
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0], "2A|L|");
  EXPECT_EQ(ours[1], "2B|\xC3\x84|" + label);
  EXPECT_EQ(ours[2], "|\xCE\x9BX|");  // the escape decoded
  EXPECT_EQ(ours[3], "31|L|");  // the block's line, with its own handle
  TGIS_Shape* t = l->GetShape(2);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(l->GetFieldEx(t, "DXF_LABEL_HEIGHT").AsDouble(), 0.25);
  EXPECT_EQ(l->GetFieldEx(t, "DXF_LABEL_ANGLE").AsDouble(), 12.5);

  // ezdxf: clean audit, the handles, and the characters decoded.
  const std::string py = tempDir() + "/ezdxf_handles.py";
  const std::string out = tempDir() + "/ezdxf_handles.out";
  // ezdxf takes a name with a "\U+" escape for an invalid name: that one
  // complaint is left out. (It cannot open a drawing with such a name on a
  // POLYLINE or a block reference at all, the sample ASCII_R12.dxf
  // included: the writer writes light polylines.)
  writeText(py,
            "import sys, ezdxf\nd = ezdxf.readfile(sys.argv[1])\na = d.audit()\n"
            "print('errors', [e.message for e in a.errors\n"
            "                 if not e.message.startswith('Invalid layer name \"\\\\U+039BX\" in POINT')])\n"
            "for e in d.modelspace():\n"
            "    print('%s|%s|%s' % (e.dxf.handle, e.dxf.layer, e.dxf.text if e.dxftype() == 'TEXT' else ''))\n");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + path + "' > '" + out + "'").c_str()), 0);
  const std::vector<std::string> ez = lines(readText(out));
  ASSERT_EQ(ez.size(), 5u);
  const std::string escaped = "\\U+65E5\\U+672C \\U+041F\\U+0440\\U+0438 caf\xC3\xA9 \\U+D83D\\U+DE00";
  EXPECT_EQ(ez[0], "errors []");
  EXPECT_EQ(ez[1], "2A|L|");
  EXPECT_EQ(ez[2], "2B|\xC3\x84|" + escaped);
  EXPECT_EQ(split(ez[3], '|')[1], "\\U+039BX");
  EXPECT_NE(split(ez[3], '|')[0], "");
  EXPECT_NE(split(ez[3], '|')[0], "2A");
  EXPECT_NE(split(ez[3], '|')[0], "2B");
  EXPECT_NE(split(ez[3], '|')[0], "30");
  EXPECT_EQ(ez[4], "30|L|");

  // OGR: every entity as before but the edited text; the line a block
  // reference made has the reference's handle, as OGR shows it.
  if (before.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  const std::vector<std::string> after = ogr();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(split(after[3], '|')[0], "30");
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], "2B|\xC3\x84|" + escaped);
  EXPECT_EQ(split(after[2], '|')[1], split(before[2], '|')[1]);
  EXPECT_NE(split(after[2], '|')[0], "None");
}

TEST(LayerDxf, WriterReadBackByOgrEzdxfAndUs) {
  TGIS_LayerVector mem;
  mem.Name = "mem";
  mem.AddField("NAME", gisFieldTypeString, 20, 0);
  mem.AddField("NOTE", gisFieldTypeString, 40, 0);
  mem.AddField("DXF_LAYER", gisFieldTypeString, 10, 0);
  mem.AddField("DXF_LABEL", gisFieldTypeString, 20, 0);
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->AddPart();
  p->AddPoint({1, 2});
  mem.SetField(p, "NAME", TGIS_Variant("a=b=c"));
  mem.SetField(p, "NOTE", TGIS_Variant("two\r\nlines \\ here"));
  mem.SetField(p, "DXF_LAYER", TGIS_Variant("PTS"));
  mem.SetField(p, "DXF_LABEL", TGIS_Variant("label\rnext"));
  TGIS_Shape* a = mem.CreateShape(gisShapeTypeArc);
  a->AddPart();
  a->AddPoint({0, 0});
  a->AddPoint({5, 5});
  a->AddPoint({10, 0});
  mem.SetField(a, "DXF_LAYER", TGIS_Variant("LINES"));
  TGIS_Shape* g = mem.CreateShape(gisShapeTypePolygon);
  g->AddPart();
  for (TGIS_Point q : {TGIS_Point{0, 0}, TGIS_Point{10, 0}, TGIS_Point{10, 10}, TGIS_Point{0, 10}, TGIS_Point{0, 0}})
    g->AddPoint(q);
  g->AddPart();
  for (TGIS_Point q : {TGIS_Point{2, 2}, TGIS_Point{2, 4}, TGIS_Point{4, 4}, TGIS_Point{2, 2}}) g->AddPoint(q);
  mem.SetField(g, "NAME", TGIS_Variant("poly"));

  const std::string path = tempDir() + "/written.dxf";
  fs::remove(path);
  TGIS_LayerDXF out;
  out.Path = path;
  out.UseConfig = false;
  out.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);

  // Ours: every field back.
  auto l = openDxf(path);
  std::vector<TGIS_Shape*> s;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) s.push_back(l->Shape());
  ASSERT_EQ(s.size(), 3u);  // the point (as text), the line, the polygon with its hole
  EXPECT_EQ(l->GetFieldEx(s[0], "NAME").AsString(), "a=b=c");
  EXPECT_EQ(l->GetFieldEx(s[0], "NOTE").AsString(), "two\r\nlines \\ here");
  EXPECT_EQ(l->GetFieldEx(s[0], "DXF_LABEL").AsString(), "label\rnext");
  EXPECT_EQ(l->GetFieldEx(s[0], "DXF_LAYER").AsString(), "PTS");
  EXPECT_EQ(l->GetFieldEx(s[1], "DXF_LAYER").AsString(), "LINES");
  EXPECT_EQ(l->GetFieldEx(s[2], "NAME").AsString(), "poly");
  EXPECT_EQ(s[2]->GetNumParts(), 2);
  EXPECT_EQ(s[2]->GetPartSize(0), 5);
  EXPECT_EQ(s[2]->GetPartSize(1), 4);

  // OGR: layers, texts and vertices.
  const auto peer = ogrLines(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  ASSERT_EQ(peer.size(), 3u);
  EXPECT_EQ(split(peer[0], '|')[0], "PTS");
  EXPECT_EQ(split(peer[0], '|')[2], "1.000000 2.000000");
  // A label of two lines is written as MTEXT, which OGR breaks at "\P".
  EXPECT_EQ(split(peer[0], '|')[5], "label\\nnext");
  EXPECT_EQ(split(peer[1], '|')[0], "LINES");
  EXPECT_EQ(split(peer[1], '|')[3], "10.000000 0.000000");
  EXPECT_EQ(split(peer[2], '|')[4], "0.000000 0.000000 10.000000 10.000000");

  // ezdxf: opens and audits clean.
  const std::string cmd =
      "/usr/bin/python3 -c 'import ezdxf,sys; d=ezdxf.readfile(sys.argv[1]); a=d.audit(); "
      "sys.exit(1 if a.has_errors else 0)' '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ---------------------------------------------------------------- tables

TEST(LayerDxf, PaletteAndLineTypeRules) {
  const struct {
    int32_t index;
    TGIS_DxfRGB rgb;
  } colours[] = {{0, {255, 255, 255}},  {1, {255, 0, 0}},   {7, {255, 255, 255}},  {11, {255, 127, 127}},
                 {20, {255, 63, 0}},    {22, {204, 51, 0}}, {35, {153, 114, 76}},  {101, {127, 255, 129}},
                 {140, {0, 191, 255}},  {249, {76, 38, 47}}, {250, {51, 51, 51}},  {255, {255, 255, 255}}};
  for (const auto& c : colours) {
    const TGIS_DxfRGB p = GisDxfPalette(c.index);
    EXPECT_EQ(p.R, c.rgb.R) << c.index;
    EXPECT_EQ(p.G, c.rgb.G) << c.index;
    EXPECT_EQ(p.B, c.rgb.B) << c.index;
  }
  const struct {
    const char* description;
    int32_t code;
  } styles[] = {{"Dash dot", 2}, {"Dashed", 0},      {"__ __ __", 2},       {"Hidden", 4},
                {". . .", 4},    {"ISO dash double-dot", 3}, {"ISO long-dash", 0}, {"ISO dash space", 1}};
  for (const auto& s : styles) EXPECT_EQ(GisDxfStyleCode(s.description), s.code) << s.description;
}

// ---------------------------------------------------------------- geometry

namespace {

std::string ring(TGIS_Shape* s, int32_t part = 0) {
  std::string o;
  for (int32_t i = 0; i < s->GetPartSize(part); ++i) {
    const TGIS_Point p = s->GetPoint(part, i);
    o += (i ? "," : "") + exchange_dump::Point(p.X, p.Y);
  }
  return o;
}

}  // namespace

// Entities whose vertices follow from their groups alone.
TEST(LayerDxf, EntityVertices) {
  const struct {
    const char* name;
    std::string entity;
    TGIS_ShapeType kind;
    int32_t parts;
    std::string first;  // the first part's vertices
  } cases[] = {
      {"solid four corners", "0\nSOLID\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n12\n0\n22\n1\n13\n1\n23\n1\n",
       gisShapeTypePolygon, 1, "0 0,1 0,1 1,0 1,0 0"},
      {"solid three corners", "0\nSOLID\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n12\n0\n22\n1\n", gisShapeTypePolygon, 1,
       "0 0,1 0,0 1,0 0"},
      {"3dface edge 1 invisible", "0\n3DFACE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n12\n1\n22\n1\n13\n0\n23\n1\n70\n1\n",
       gisShapeTypeArc, 1, "1 0,1 1,0 1"},
      {"3dface flags 3", "0\n3DFACE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n12\n1\n22\n1\n13\n0\n23\n1\n70\n3\n",
       gisShapeTypeArc, 1, "0 0,1 0,1 1,0 1,0 0"},
      {"closed polyline is a polygon",
       "0\nPOLYLINE\n8\n0\n66\n1\n70\n1\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n0\nVERTEX\n8\n0\n10\n2\n20\n0\n"
       "0\nVERTEX\n8\n0\n10\n2\n20\n2\n0\nSEQEND\n",
       gisShapeTypePolygon, 1, "0 0,2 0,2 2,0 0"},
      {"open polyline is an arc",
       "0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n0\nVERTEX\n8\n0\n10\n2\n20\n0\n"
       "0\nVERTEX\n8\n0\n10\n2\n20\n2\n0\nSEQEND\n",
       gisShapeTypeArc, 1, "0 0,2 0,2 2"},
      {"mesh 2 x 3: rows then columns",
       "0\nPOLYLINE\n8\n0\n66\n1\n70\n16\n71\n2\n72\n3\n"
       "0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n64\n0\nVERTEX\n8\n0\n10\n1\n20\n0\n70\n64\n0\nVERTEX\n8\n0\n10\n2\n20\n0\n70\n64\n"
       "0\nVERTEX\n8\n0\n10\n0\n20\n1\n70\n64\n0\nVERTEX\n8\n0\n10\n1\n20\n1\n70\n64\n0\nVERTEX\n8\n0\n10\n2\n20\n1\n70\n64\n"
       "0\nSEQEND\n",
       gisShapeTypeArc, 5, "0 0,1 0,2 0"},
      {"flat polyface: the union of its faces",
       "0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n6\n72\n2\n"
       "0\nVERTEX\n8\n0\n10\n0\n20\n0\n70\n192\n0\nVERTEX\n8\n0\n10\n1\n20\n0\n70\n192\n0\nVERTEX\n8\n0\n10\n1\n20\n1\n70\n192\n"
       "0\nVERTEX\n8\n0\n10\n0\n20\n1\n70\n192\n0\nVERTEX\n8\n0\n10\n2\n20\n0\n70\n192\n0\nVERTEX\n8\n0\n10\n2\n20\n1\n70\n192\n"
       "0\nVERTEX\n8\n0\n70\n128\n71\n1\n72\n2\n73\n3\n74\n4\n0\nVERTEX\n8\n0\n70\n128\n71\n2\n72\n5\n73\n6\n74\n-3\n"
       "0\nSEQEND\n",
       gisShapeTypePolygon, 1, ""},
      {"lwpolyline closed with a last bulge",
       "0\nLWPOLYLINE\n8\n0\n90\n2\n70\n1\n10\n0\n20\n0\n10\n2\n20\n0\n42\n1\n", gisShapeTypePolygon, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = openDxf(put("entity.dxf", drawing(c.entity)));
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    TGIS_Shape* s = l->Shape();
    EXPECT_EQ(s->getShapeType(), c.kind);
    EXPECT_EQ(s->GetNumParts(), c.parts);
    if (!c.first.empty()) {
      EXPECT_EQ(ring(s), c.first);
    }
    l->MoveNext();
    EXPECT_TRUE(l->Eof()) << "one shape only";
  }
  // The union of the two unit squares covers 0..2 by 0..1; the closing
  // half circle of the polyline (bulge 1 from (2, 0) back to (0, 0)) runs
  // above the chord, counter-clockwise from its first vertex.
  auto l = openDxf(put("entity.dxf", drawing(cases[7].entity)));
  l->MoveFirst(GisWholeWorld(), "", true);
  EXPECT_NEAR(l->Shape()->getExtent().XMax, 2, 1e-9);
  EXPECT_NEAR(l->Shape()->getExtent().YMax, 1, 1e-9);
  l = openDxf(put("entity.dxf", drawing(cases[8].entity)));
  l->MoveFirst(GisWholeWorld(), "", true);
  EXPECT_NEAR(l->Shape()->getExtent().YMax, 1, 1e-9);
  EXPECT_NEAR(l->Shape()->getExtent().YMin, 0, 1e-9);
}

// Text values: "\P" breaks, braces and font codes go; the label takes the
// text's angle and height.
// TEXT has no format codes: its value is the label as it stands. MTEXT
// shows its text without its format codes, every letter kept.
TEST(LayerDxf, TextValues) {
  const struct {
    const char* kind;
    std::string value;
    const char* label;
  } cases[] = {
      {"MTEXT", "plain", "plain"},
      {"MTEXT", "{\\fArial|b0;first\\Psecond}", "first\rsecond"},
      {"MTEXT", "a\\Pb", "a\rb"},
      {"MTEXT", "{\\C1;red} and {\\H2.5x;\\W0.8;\\Q15;\\T1.1;\\A1;\\c255;\\pxqc;big}", "red and big"},
      {"MTEXT", "\\Lunder\\l \\Oover\\o \\Kout\\k", "under over out"},
      {"MTEXT", "a\\~b \\\\ \\{c\\}", "a\xC2\xA0" "b \\ {c}"},
      {"MTEXT", "1\\S1^2; in", "11/2 in"},
      {"MTEXT", "x;y {z}", "x;y z"},
      {"TEXT", "{\\fArial;x} a;b", "{\\fArial;x} a;b"},
      {"TEXT", "C:\\Data\\P1", "C:\\Data\\P1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto l = openDxf(put("text.dxf", drawing(std::string("0\n") + c.kind +
                                             "\n8\n0\n10\n1\n20\n2\n40\n3\n50\n45\n1\n" + c.value + "\n")));
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    EXPECT_EQ(l->GetFieldEx(l->Shape(), "DXF_LABEL").AsString(), c.label);
    EXPECT_EQ(l->GetFieldEx(l->Shape(), "DXF_LABEL_ANGLE").AsDouble(), 45);
    EXPECT_EQ(l->GetFieldEx(l->Shape(), "DXF_LABEL_HEIGHT").AsDouble(), 3);
  }
}

// An MTEXT keeps its format codes through a save while its text is not
// edited; an edited one is written so that it reads back as it was set
// (braces and backslashes before code letters escaped).
TEST(LayerDxf, MTextWrittenAsReadUntilEdited) {
  const std::string raw = "{\\C1;red} \\S1^2; {\\H2x;big}\\Pnext";
  const std::string path =
      put("mtext_raw.dxf", drawing("0\nMTEXT\n8\n0\n10\n1\n20\n2\n40\n3\n1\n" + raw + "\n0\nLINE\n8\nEDIT\n10\n0\n20\n0\n11\n1\n21\n1\n"));
  auto edit = [&](const std::string& type, const std::string& field, const std::string& value) {
    auto l = openDxf(path);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() == type)
        l->SetField(l->Shape()->MakeEditable(), field, TGIS_Variant(value));
    l->SaveData();
  };
  auto label = [&] {
    auto l = openDxf(path);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() == "MTEXT")
        return l->GetFieldEx(l->Shape(), "DXF_LABEL").AsString();
    return std::string("(none)");
  };
  edit("LINE", "DXF_LAYER", "EDITED");
  const std::string saved = readText(path);
  ASSERT_NE(saved.find("EDITED"), std::string::npos);
  EXPECT_NE(saved.find(raw), std::string::npos) << saved;
  EXPECT_EQ(label(), "red 1/2 big\rnext");
  const std::string set = "a{b}\\Lc \\d";
  edit("MTEXT", "DXF_LABEL", set);
  EXPECT_EQ(label(), set);
}

// A layer frozen in the LAYER table is left out unless the caller made it
// visible; a caller's choice wins over the table.
TEST(LayerDxf, LayerVisibility) {
  const std::string tables =
      "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\nFROZEN\n70\n1\n62\n1\n0\nLAYER\n2\nON\n70\n0\n62\n2\n"
      "0\nENDTAB\n0\nENDSEC\n";
  std::string text = drawing("0\nPOINT\n8\nFROZEN\n10\n0\n20\n0\n0\nPOINT\n8\nON\n10\n1\n20\n1\n");
  text.insert(text.find("0\nSECTION\n2\nENTITIES"), tables);
  const std::string path = put("frozen.dxf", text);
  auto count = [](TGIS_LayerVector& l) {
    int n = 0;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
    return n;
  };
  {
    auto l = openDxf(path);
    EXPECT_EQ(count(*l), 1);
    auto* d = dynamic_cast<TGIS_LayerDXF*>(l.get());
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->getLayerVisibility("FROZEN"));
    EXPECT_TRUE(d->getFound());
    EXPECT_FALSE(d->getLayerVisibility("NONE"));
    EXPECT_FALSE(d->getFound());
  }
  {
    TGIS_LayerDXF d;
    d.Path = path;
    d.UseConfig = false;
    d.setLayerVisibility("FROZEN", true);
    d.setLayerVisibility("ON", false);
    d.Open();
    int n = 0;
    for (d.MoveFirst(GisWholeWorld(), "", true); !d.Eof(); d.MoveNext(), ++n)
      EXPECT_EQ(d.GetFieldEx(d.Shape(), "DXF_LAYER").AsString(), "FROZEN");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d.FileInfo, "Autocad Export ( DXF)");
  }
}

// ---------------------------------------------------------------- references

// A reference to the block that holds it adds nothing: a LINE, INSERT A
// and a POINT, where A holds a LINE and INSERT A, give the LINE, A's LINE
// once and the POINT.
TEST(LayerDxf, SelfReferenceAddsNothing) {
  const std::string blocks =
      "0\nBLOCK\n2\nA\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n5\n20\n5\n11\n6\n21\n6\n"
      "0\nINSERT\n8\n0\n2\nA\n10\n0\n20\n0\n0\nENDBLK\n";
  const std::string ents = "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nINSERT\n8\n0\n2\nA\n10\n100\n20\n0\n"
                           "0\nPOINT\n8\n0\n10\n7\n20\n7\n";
  const std::string path = put("self_insert.dxf", drawing(ents, blocks));
  auto l = openDxf(path);
  std::vector<std::string> got;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    got.push_back(l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() + " " +
                  exchange_dump::Point(l->Shape()->GetPoint(0, 0).X, l->Shape()->GetPoint(0, 0).Y));
  EXPECT_EQ(got, (std::vector<std::string>{"LINE 0 0", "LINE 105 5", "POINT 7 7"}));
}

// 321 bytes: one block of one LINE referenced 2236 x 2236 times (a
// MINSERT) would make five million shapes. Counted from the block before
// anything is expanded, it fails with the structure error naming the file
// within 64 MB more memory and a second. The same repeat of a block that
// makes nothing opens at once, empty.
TEST(LayerDxf, ReferenceBombFailsBeforeExpanding) {
  struct Case {
    const char* name;
    std::string blocks, ents;
    bool refused = true;
  };
  std::vector<Case> cases = {
      {"minsert", "0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n",
       "0\nINSERT\n8\n0\n2\nB\n10\n0\n20\n0\n70\n2236\n71\n2236\n44\n1\n45\n1\n"},
      {"empty block", "0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n0\nENDBLK\n",
       "0\nINSERT\n8\n0\n2\nB\n10\n0\n20\n0\n70\n2236\n71\n2236\n44\n1\n45\n1\n", false},
  };
  // Nested: ten references at each of seven levels over a block of one
  // LINE (ten million lines from a few kilobytes).
  std::string nested = "0\nBLOCK\n2\nN0\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n";
  for (int level = 1; level <= 7; ++level) {
    nested += fmt::format("0\nBLOCK\n2\nN{}\n70\n0\n10\n0\n20\n0\n", level);
    for (int k = 0; k < 10; ++k) nested += fmt::format("0\nINSERT\n8\n0\n2\nN{}\n10\n{}\n20\n0\n", level - 1, k);
    nested += "0\nENDBLK\n";
  }
  cases.push_back({"nested", nested, "0\nINSERT\n8\n0\n2\nN7\n10\n0\n20\n0\n"});
  // Curves count as the vertices they are stroked into: an arc of a huge
  // radius (about 2,000 vertices, 196 bytes in all), a small arc in a
  // reference scaled up a million times, bulges of a huge radius in a
  // polyline and in a vertex list.
  const std::string minsert = "0\nINSERT\n8\n0\n2\nC\n10\n0\n20\n0\n70\n820\n71\n820\n44\n1\n45\n1\n";
  cases.push_back({"huge arc", "0\nBLOCK\n2\nC\n70\n0\n10\n0\n20\n0\n0\nARC\n8\n0\n10\n0\n20\n0\n40\n1e6\n50\n0\n51\n359.9\n0\nENDBLK\n",
                   minsert});
  cases.push_back({"scaled arc", "0\nBLOCK\n2\nC\n70\n0\n10\n0\n20\n0\n0\nARC\n8\n0\n10\n0\n20\n0\n40\n1\n50\n0\n51\n359.9\n0\nENDBLK\n",
                   "0\nINSERT\n8\n0\n2\nC\n10\n0\n20\n0\n41\n1e6\n42\n1e6\n70\n820\n71\n820\n44\n1\n45\n1\n"});
  cases.push_back({"bulges", "0\nBLOCK\n2\nC\n70\n0\n10\n0\n20\n0\n0\nLWPOLYLINE\n8\n0\n90\n2\n70\n1\n10\n0\n20\n0\n42\n1\n10\n1e6\n20\n0\n42\n1\n0\nENDBLK\n",
                   minsert});
  cases.push_back({"vertex bulges", "0\nBLOCK\n2\nC\n70\n0\n10\n0\n20\n0\n0\nPOLYLINE\n8\n0\n66\n1\n70\n0\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n42\n1\n"
                   "0\nVERTEX\n8\n0\n10\n1e6\n20\n0\n0\nSEQEND\n8\n0\n0\nENDBLK\n",
                   minsert});
  // What a file of a few hundred bytes may mean is bounded by its size,
  // below the engine's fixed bounds: one line repeated 1414 x 1414 times
  // (two million lines from 300 bytes), twenty nested doublings (a million
  // from 5 KB).
  cases.push_back({"minsert 1414", cases[0].blocks,
                   "0\nINSERT\n8\n0\n2\nB\n10\n0\n20\n0\n70\n1414\n71\n1414\n44\n1\n45\n1\n"});
  std::string doublings = "0\nBLOCK\n2\nD0\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n";
  for (int level = 1; level <= 20; ++level)
    doublings += fmt::format("0\nBLOCK\n2\nD{0}\n70\n0\n10\n0\n20\n0\n0\nINSERT\n8\n0\n2\nD{1}\n10\n0\n20\n0\n"
                             "0\nINSERT\n8\n0\n2\nD{1}\n10\n1\n20\n0\n0\nENDBLK\n",
                             level, level - 1);
  cases.push_back({"doublings", doublings, "0\nINSERT\n8\n0\n2\nD20\n10\n0\n20\n0\n"});
  // A hatch's arc edges count as the vertices they are stroked into: forty
  // half turns of a radius of 1e9 (1,025 vertices each) in a block
  // repeated 100 x 100 times.
  std::string arcs = "0\nBLOCK\n2\nH\n70\n0\n10\n0\n20\n0\n0\nHATCH\n8\n0\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n"
                     "91\n1\n92\n0\n93\n40\n";
  for (int k = 0; k < 40; ++k) arcs += fmt::format("72\n2\n10\n{}\n20\n0\n40\n1e9\n50\n0\n51\n180\n73\n1\n", k);
  arcs += "97\n0\n75\n0\n76\n1\n98\n0\n0\nENDBLK\n";
  cases.push_back({"hatch arcs", arcs, "0\nINSERT\n8\n0\n2\nH\n10\n0\n20\n0\n70\n100\n71\n100\n44\n1\n45\n1\n"});
  // A chain of references nested past the limit, its only entity at the
  // bottom, is damaged, not an empty drawing.
  std::string chain = "0\nBLOCK\n2\nC0\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n";
  for (int level = 1; level <= 70; ++level)
    chain += fmt::format("0\nBLOCK\n2\nC{0}\n70\n0\n10\n0\n20\n0\n0\nINSERT\n8\n0\n2\nC{1}\n10\n0\n20\n0\n0\nENDBLK\n",
                         level, level - 1);
  cases.push_back({"deep chain", chain, "0\nINSERT\n8\n0\n2\nC70\n10\n0\n20\n0\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put(std::string("bomb_") + c.name + ".dxf", drawing(c.ents, c.blocks));
    const auto child = test_support::RunBoundedChild(uint64_t(64) << 20, 10, [&](std::string& what) {
      const auto start = std::chrono::steady_clock::now();
      what = openError(path);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) what = "too slow: " + what;
      return 0;
    });
    EXPECT_EQ(child.Signal, 0) << child.Message;
    EXPECT_EQ(child.Code, 0) << child.Message;
    EXPECT_EQ(child.Message.find("too slow"), std::string::npos) << child.Message;
    if (!c.refused) {
      EXPECT_EQ(child.Message, "");
      continue;
    }
    EXPECT_NE(child.Message.find("0090"), std::string::npos) << child.Message;
    EXPECT_NE(child.Message.find(path), std::string::npos) << child.Message;
  }
  // A smaller repeat of the same block still expands whole.
  auto l = openDxf(put("minsert_small.dxf", drawing("0\nINSERT\n8\n0\n2\nB\n10\n0\n20\n0\n70\n30\n71\n20\n44\n1\n45\n1\n",
                                                    cases[0].blocks)));
  int n = 0;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) ++n;
  EXPECT_EQ(n, 600);

  // Bounds a caller sets lower refuse what the engine's would read: each
  // bound alone, just past the 600 lines (1,200 vertices, 600 references).
  struct Bound {
    const char* name;
    int64_t TGIS_LayerDXF::*member;
    int64_t at;
  };
  for (const Bound& b : {Bound{"shapes", &TGIS_LayerDXF::BlockShapesBound, 600},
                         Bound{"vertices", &TGIS_LayerDXF::BlockVerticesBound, 1200},
                         Bound{"references", &TGIS_LayerDXF::BlockReferencesBound, 600}}) {
    SCOPED_TRACE(b.name);
    for (const int64_t bound : {b.at, b.at - 1}) {
      TGIS_LayerDXF layer;
      layer.Path = tempDir() + "/minsert_small.dxf";
      layer.UseConfig = false;
      layer.*b.member = bound;
      std::string error;
      try {
        layer.Open();
      } catch (const EGIS_Exception& e) {
        error = e.Message();
      }
      if (bound == b.at) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_NE(error.find("0090"), std::string::npos) << error;
        EXPECT_NE(error.find("minsert_small.dxf"), std::string::npos) << error;
      }
    }
  }
}

// Every vertex a drawing makes counts against one bound, outside blocks
// too: polylines of bulges of a huge radius (each half turn stroked into
// 1,024 chords) are refused with the bad-format error naming the file once
// the drawing passes it, and a drawing within it opens.
TEST(LayerDxf, VerticesOfTheWholeDrawingAreBounded) {
  std::string ents;
  for (int k = 0; k < 20; ++k)
    ents += fmt::format("0\nLWPOLYLINE\n8\n0\n90\n2\n10\n0\n20\n{0}\n42\n1\n10\n1e6\n20\n{0}\n", k);
  const std::string path = put("bulges_bound.dxf", drawing(ents, ""));
  for (const int64_t bound : {int64_t(15000), int64_t(25000)}) {
    SCOPED_TRACE(bound);
    TGIS_LayerDXF d;
    d.Path = path;
    d.UseConfig = false;
    d.VerticesBound = bound;
    std::string what;
    try {
      d.Open();
    } catch (const EGIS_Exception& e) {
      what = e.what();
    }
    // Twenty half turns of 1,025 vertices each: 20,500. The error names
    // the line of the polyline that passes the bound (the fifteenth).
    if (bound < 20500) {
      EXPECT_NE(what.find(path), std::string::npos) << what;
      const std::string text = readText(path);
      size_t at = 0;
      for (int k = 0; k < 15; ++k) at = text.find("\nLWPOLYLINE\n", at) + 1;
      const auto line = 1 + std::count(text.begin(), text.begin() + at, '\n');
      EXPECT_NE(what.find("line " + std::to_string(line)), std::string::npos) << what;
    } else {
      EXPECT_EQ(what, "");
    }
  }
}

// ---------------------------------------------------------------- truncation

// A drawing cut short (text or binary, at a group boundary or inside a
// value) is refused with an error naming the file, never read as if whole.
TEST(LayerDxf, TruncatedDrawingsAreRefused) {
  NEED_FIXTURES();
  for (const char* name : {"insert.dxf", "insert.bin.dxf", "hatch.dxf", "hatch.bin.dxf"}) {
    const std::string whole = readText(fixtures() + "/" + name);
    ASSERT_GT(whole.size(), 1000u);
    // The whole file opens.
    EXPECT_EQ(openError(put(std::string("whole_") + name, whole)), "") << name;
    // Without its EOF group, ending after its last ENDSEC, a drawing is
    // whole (other programs write such files; OGR reads them).
    const size_t eof = whole.rfind("EOF");
    ASSERT_NE(eof, std::string::npos);
    const size_t beforeEof = eof - (std::string_view(name).find(".bin") != std::string_view::npos ? 2 : 4);
    EXPECT_EQ(openError(put(std::string("noeof_") + name, whole.substr(0, beforeEof))), "") << name;
    // Cut in the middle, and a few bytes in: refused naming the file.
    const size_t cuts[] = {whole.size() / 2, 200};
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
      const std::string path = put(std::string("cut_") + name, whole.substr(0, cut));
      const std::string err = openError(path);
      EXPECT_NE(err.find(path), std::string::npos) << err;
    }
  }
}

// ---------------------------------------------------------------- values

// Values are kept whole where the format keeps them: "ADE" extended data
// (a Windows path) and TEXT values without "{" ("\P" stays, as OGR keeps
// it); MTEXT breaks at "\P". A layer colour of INT32_MIN is a layer
// switched off like any negative colour.
TEST(LayerDxf, ValuesKeptWhole) {
  const std::string tables =
      "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\nLOW\n70\n0\n62\n-2147483648\n0\nENDTAB\n0\nENDSEC\n";
  std::string text = drawing(
      "0\nPOINT\n8\n0\n10\n1\n20\n2\n1001\nADE\n1002\n{\n1000\nPATH=C:\\Pictures\\Rome\n1002\n}\n"
      "0\nTEXT\n8\n0\n10\n3\n20\n4\n40\n1\n1\nC:\\Pictures\\a\\Pb\n"
      "0\nMTEXT\n8\n0\n10\n5\n20\n6\n40\n1\n1\nfirst\\Psecond\n"
      "0\nPOINT\n8\nLOW\n10\n0\n20\n0\n");
  text.insert(text.find("0\nSECTION\n2\nENTITIES"), tables);
  const std::string path = put("values.dxf", text);
  auto l = openDxf(path);
  std::vector<TGIS_Shape*> s;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) s.push_back(l->Shape());
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(l->GetFieldEx(s[0], "PATH").AsString(), "C:\\Pictures\\Rome");
  EXPECT_EQ(l->GetFieldEx(s[1], "DXF_LABEL").AsString(), "C:\\Pictures\\a\\Pb");
  EXPECT_EQ(l->GetFieldEx(s[2], "DXF_LABEL").AsString(), "first\rsecond");
  EXPECT_TRUE(s[3]->getHidden());
  EXPECT_EQ(s[3]->getParamsEx()->getMarker()->getColor(), GisSafeColor(RGBToColor(255, 255, 255)));
  const auto peer = ogrLines(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  ASSERT_GE(peer.size(), 3u);
  EXPECT_EQ(split(peer[1], '|')[5], "C:\\Pictures\\a\\Pb");
}

// A layer switched off (negative colour, ezdxf's layer.off()) hides its
// entities, also those with a colour of their own; an entity on a frozen
// layer whose group 8 does not come first (ezdxf writes the handle first)
// is loaded hidden, not dropped.
TEST(LayerDxf, LayersOffAndFrozenHideTheirEntities) {
  NEED_FIXTURES();
  const std::string path = tempDir() + "/off_frozen.dxf";
  const std::string py =
      "import ezdxf,sys\n"
      "d=ezdxf.new('R2000')\n"
      "d.layers.add('OFF').off()\n"
      "d.layers.add('FROZEN').freeze()\n"
      "d.layers.add('ON')\n"
      "m=d.modelspace()\n"
      "m.add_line((0,0),(1,1),dxfattribs={'layer':'OFF','color':1})\n"
      "m.add_line((0,0),(2,2),dxfattribs={'layer':'OFF'})\n"
      "m.add_point((3,3),dxfattribs={'layer':'FROZEN','color':3})\n"
      "m.add_point((4,4),dxfattribs={'layer':'ON','color':5})\n"
      "d.saveas(sys.argv[1])\n";
  ASSERT_EQ(runEzdxf("off_frozen", py, "'" + path + "'"), 0);
  auto l = openDxf(path);
  std::vector<std::pair<std::string, bool>> got;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    got.emplace_back(l->GetFieldEx(l->Shape(), "DXF_LAYER").AsString(), l->Shape()->getHidden());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"OFF", true}, {"OFF", true}, {"FROZEN", true}, {"ON", false}};
  EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------- saving

namespace {

// A polygon with a hole, a number and a text value, and a point labelled
// up-left.
void fillSource(TGIS_LayerVector& mem) {
  mem.Name = "src";
  mem.AddField("COUNT", gisFieldTypeNumber, 10, 0);
  mem.AddField("NAME", gisFieldTypeString, 20, 0);
  mem.AddField("DXF_LABEL", gisFieldTypeString, 20, 0);
  TGIS_Shape* g = mem.CreateShape(gisShapeTypePolygon);
  g->AddPart();
  for (TGIS_Point q : {TGIS_Point{0, 0}, TGIS_Point{10, 0}, TGIS_Point{10, 10}, TGIS_Point{0, 10}, TGIS_Point{0, 0}})
    g->AddPoint(q);
  g->AddPart();
  for (TGIS_Point q : {TGIS_Point{2, 2}, TGIS_Point{2, 4}, TGIS_Point{4, 4}, TGIS_Point{2, 2}}) g->AddPoint(q);
  mem.SetField(g, "COUNT", TGIS_Variant(42));
  mem.SetField(g, "NAME", TGIS_Variant("poly"));
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->AddPart();
  p->AddPoint({1, 2});
  mem.SetField(p, "DXF_LABEL", TGIS_Variant("label"));
  p->setLocalParams(true);
  p->getParamsEx()->getLabels()->setPosition(GisLabelPositionBit(gisLabelPositionUpLeft));
}

}  // namespace

// Labels with backslashes and line breaks come back as written from a
// drawing this layer saved, through a second save too (a backslash that
// would start a "\U+" escape, in an MTEXT too); a TEXT holds its
// backslashes as they are (TEXT has no escapes: other programs show what
// the file holds).
TEST(LayerDxf, LabelsWithBackslashesRoundTrip) {
  const std::vector<std::string> labels = {"C:\\Pictures\\Rome", "\\P literal", "a\\\\b",
                                           "line 1\rline 2", "end\\", "line 1\rx\\U+0041y"};
  TGIS_LayerVector mem;
  mem.Name = "labels";
  mem.AddField("DXF_LABEL", gisFieldTypeString, 40, 0);
  for (size_t i = 0; i < labels.size(); ++i) {
    TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
    p->AddPart();
    p->AddPoint({double(i), 0});
    mem.SetField(p, "DXF_LABEL", TGIS_Variant(labels[i]));
  }
  const std::string path = put("labels.dxf", drawing("0\nPOINT\n8\n0\n10\n9\n20\n9\n"));
  auto read = [](TGIS_LayerVector& l) {
    std::vector<std::string> out;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
      if (l.Shape()->getShapeType() == gisShapeTypePoint)
        out.push_back(l.GetFieldEx(l.Shape(), "DXF_LABEL").AsString());
    return out;
  };
  auto l = openDxf(path);
  l->ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_NE(readText(path).find("\r\nC:\\Pictures\\Rome\r\n"), std::string::npos) << "not written as it is";
  EXPECT_EQ(readText(path).find("\\\\Pictures"), std::string::npos) << "a backslash doubled";
  auto again = openDxf(path);
  EXPECT_EQ(read(*again), labels);
  again->IsModified = true;
  again->SaveData();
  auto third = openDxf(path);
  EXPECT_EQ(read(*third), labels);
}

// Saving keeps the store as it was (no reading of what was written, which
// would split the polygon into its rings and turn the number into text);
// a TEXT is written with its justification (72/73), so a label placed
// up-left reads back up-left.
TEST(LayerDxf, SaveAndImportKeepTheStore) {
  TGIS_LayerVector mem;
  fillSource(mem);
  const std::string path = put("kept.dxf", drawing("0\nPOINT\n8\n0\n10\n9\n20\n9\n"));
  auto check = [](TGIS_LayerVector& l, const char* when) {
    SCOPED_TRACE(when);
    std::vector<TGIS_Shape*> s;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) s.push_back(l.Shape());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0]->GetNumParts(), 2);
    const TGIS_Variant count = l.GetFieldEx(s[0], "COUNT");
    EXPECT_FALSE(count.IsString());
    EXPECT_EQ(count.AsDouble(), 42);
    EXPECT_EQ(l.GetFieldEx(s[1], "DXF_LABEL").AsString(), "label");
  };
  // Another layer imported into an opened drawing: the store holds it.
  auto l = openDxf(path);
  l->ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  check(*l, "import");
  EXPECT_FALSE(l->IsModified);
  // An edit saved: the store stays.
  l->MoveFirst(GisWholeWorld(), "", true);
  l->SetField(l->Shape(), "NAME", TGIS_Variant("edited"));
  l->SaveData();
  check(*l, "save");
  EXPECT_EQ(l->GetFieldEx(l->GetShape(1), "NAME").AsString(), "edited");

  // The file: the label up-left (h 2, v 1) at its alignment point, read
  // back up-left.
  const std::string written = readText(path);
  EXPECT_NE(written.find(" 72\r\n2\r\n 11\r\n1\r\n 21\r\n2\r\n"), std::string::npos);
  EXPECT_NE(written.find("AcDbText\r\n 73\r\n1\r\n"), std::string::npos);
  auto again = openDxf(path);
  bool found = false;
  for (again->MoveFirst(GisWholeWorld(), "", true); !again->Eof(); again->MoveNext()) {
    TGIS_Shape* s = again->Shape();
    if (again->GetFieldEx(s, "DXF_TYPE").AsString() != "TEXT") continue;
    found = true;
    EXPECT_EQ(s->getParamsEx()->getLabels()->getPosition(), GisLabelPositionBit(gisLabelPositionUpLeft));
    EXPECT_EQ(again->GetFieldEx(s, "NAME").AsString(), "");
  }
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- an edit saved

namespace {

// A drawing ezdxf makes: labels justified middle-centre, top-right and
// aligned between two points, a circle, a hatch with a hole, a light
// polyline on a layer whose name holds a character outside code page 1252,
// a closed polyline, and a reference to a block of two lines.
const char* kEditedDrawing = R"(import sys, ezdxf
from ezdxf.enums import TextEntityAlignment as A
d = ezdxf.new("R2000")
d.layers.add("\u039bX", color=2)
m = d.modelspace()
m.add_text("MID", dxfattribs={"height": 0.5, "layer": "T"}).set_placement((5, 5), align=A.MIDDLE_CENTER)
m.add_text("TOPR", dxfattribs={"height": 0.5}).set_placement((8, 1), align=A.TOP_RIGHT)
m.add_text("FIT", dxfattribs={"height": 0.5}).set_placement((0, 20), (10, 21), align=A.ALIGNED)
m.add_circle((10, 10), 2, dxfattribs={"layer": "C"})
h = m.add_hatch(color=3)
h.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True, flags=1)
h.paths.add_polyline_path([(2, 2), (2, 4), (4, 4)], is_closed=True, flags=16)
m.add_lwpolyline([(0, 0), (1, 1), (2, 0)], dxfattribs={"layer": "\u039bX"})
m.add_polyline2d([(0, 0), (3, 0), (3, 3)], close=True, dxfattribs={"layer": "P"})
b = d.blocks.new("B")
b.add_line((0, 0), (1, 0), dxfattribs={"layer": "\u039bX"})
b.add_line((0, 0), (0, 1))
m.add_blockref("B", (20, 20), dxfattribs={"layer": "I"})
d.saveas(sys.argv[1])
)";

// What ezdxf reads of a drawing: its audit's complaints, then per entity
// of the model space its kind and what places it. ezdxf refuses a layer
// name with a "\U+" escape, which is how a version 2000 drawing (ezdxf's
// own too) names a character outside its code page: that complaint is
// left out.
const char* kEzdxfShow = R"(import sys, ezdxf
d = ezdxf.readfile(sys.argv[1])
a = d.audit()
print("errors", [e.message for e in a.errors if not e.message.startswith('Invalid layer name "\\U+')])
r = lambda v: "%.6f %.6f" % (v[0], v[1])
for e in d.modelspace():
    t = e.dxftype()
    if t == "TEXT":
        s = "%s|%s|%d %d|%s" % (t, e.dxf.text, e.dxf.halign, e.dxf.valign, r(e.dxf.insert))
        if e.dxf.halign or e.dxf.valign:
            s += "|" + r(e.dxf.align_point)
    elif t == "CIRCLE":
        s = "%s|%s|%.6f" % (t, r(e.dxf.center), e.dxf.radius)
    elif t == "HATCH":
        s = "%s|%s" % (t, " ".join(str(len(p.vertices)) for p in e.paths))
    else:
        s = t
    print(s)
)";

// What OGR reads: per feature its geometry's kind, rings and first point.
const char* kOgrShow = R"(import sys
from osgeo import gdal, ogr
gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE")
ds = ogr.Open(sys.argv[1])
for f in ds.GetLayer(0):
    g = f.GetGeometryRef()
    g = g.GetLinearGeometry() if g.HasCurveGeometry() else g
    name = g.GetGeometryName()
    if name == "POINT":
        print("%s|%s|%.6f %.6f" % (name, f.GetField("Text"), g.GetX(), g.GetY()))
    elif name == "POLYGON":
        print("%s|%d" % (name, g.GetGeometryCount()))
    else:
        print(name)
)";

std::vector<std::string> runShow(const std::string& name, const char* script, const std::string& path) {
  const std::string py = tempDir() + "/" + name + ".py", out = tempDir() + "/" + name + ".out";
  writeText(py, script);
  if (std::system(("/usr/bin/python3 '" + py + "' '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
    return {};
  return lines(readText(out));
}

std::vector<std::string> starting(const std::vector<std::string>& all, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : all)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

// Another program's drawing, one value edited and saved: labels keep their
// justification and stand where they stood (for us, ezdxf and OGR), the
// circle stays a circle, the polygon with a hole stays one polygon with
// its hole; ezdxf opens the result and its audit finds nothing, every
// entity has a handle of its own and the subclass markers version 2000
// wants.
TEST(LayerDxf, EditedDrawingKeepsPlacementCirclesAndHoles) {
  const std::string src = tempDir() + "/edited_src.dxf", path = tempDir() + "/edited.dxf";
  fs::remove(src);
  if (runEzdxf("edited_make", kEditedDrawing, "'" + src + "'") != 0 || !fs::exists(src))
    GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available";
  fs::copy_file(src, path, fs::copy_options::overwrite_existing);
  const std::vector<std::string> ezBefore = runShow("edited_ez", kEzdxfShow, src);
  const std::vector<std::string> ogrBefore = runShow("edited_ogr", kOgrShow, src);

  // Ours before: each label's point and position.
  auto labels = [](TGIS_LayerVector& l) {
    std::vector<std::string> out;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
      TGIS_Shape* s = l.Shape();
      if (s->getShapeType() != gisShapeTypePoint) continue;
      const TGIS_Point p = s->GetPoint(0, 0);
      out.push_back(fmt::format("{}|{} {}|{}", l.GetFieldEx(s, "DXF_LABEL").AsString(), num(p.X), num(p.Y),
                                int(s->getParamsEx()->getLabels()->getPosition())));
    }
    return out;
  };
  std::vector<std::string> oursBefore;
  {
    auto l = openDxf(path);
    oursBefore = labels(*l);
    bool edited = false;
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof() && !edited; l->MoveNext())
      if (l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() == "POLYLINE") {
        l->SetField(l->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant("EDITED"));
        edited = true;
      }
    ASSERT_TRUE(edited);
    l->SaveData();
  }
  const std::string saved = readText(path);
  ASSERT_NE(saved.find("EDITED"), std::string::npos);

  // Ours after: the labels as before; one polygon of two rings.
  auto l = openDxf(path);
  EXPECT_EQ(labels(*l), oursBefore);
  int polygons = 0;
  for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
    if (l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() == "HATCH") {
      ++polygons;
      EXPECT_EQ(l->Shape()->GetNumParts(), 2);
    }
  EXPECT_EQ(polygons, 1);

  // The file: every entity and table record with a handle of its own and
  // its subclass markers.
  std::set<std::string> handles;
  const std::vector<std::string> ls = lines(saved);
  bool inEntities = false;
  for (size_t i = 0; i + 3 < ls.size(); i += 2) {
    auto code = [&](size_t k) { return std::string(ls[k]).erase(ls[k].find_last_not_of(" \r") + 1); };
    auto value = [&](size_t k) { std::string v = ls[k]; if (!v.empty() && v.back() == '\r') v.pop_back(); return v; };
    const std::string c = code(i), v = value(i + 1);
    if (c == "  2" || c == "2") {
      if (v == "ENTITIES") inEntities = true;
    }
    if ((c == "  0" || c == "0") && v != "SECTION" && v != "ENDSEC" && v != "ENDTAB" && v != "EOF") {
      SCOPED_TRACE(v + " at line " + std::to_string(i + 1));
      // A table's name comes before its handle.
      if (v == "TABLE") i += 2;
      if (code(i + 2) != "  5") {
        ADD_FAILURE() << "no handle";
        continue;
      }
      EXPECT_TRUE(handles.insert(value(i + 3)).second) << "handle " << value(i + 3) << " twice";
      if (inEntities) {
        EXPECT_TRUE(i + 5 < ls.size() && value(i + 5) == "AcDbEntity") << "no subclass marker";
      }
    }
  }

  // ezdxf: a clean audit, the labels justified and placed as before, the
  // circle, and the hatch's two paths.
  const std::vector<std::string> ez = runShow("edited_ez", kEzdxfShow, path);
  if (ez.empty()) {
    ADD_FAILURE() << "ezdxf cannot open the saved drawing";
  } else {
    EXPECT_EQ(ez[0], "errors []");
    EXPECT_EQ(starting(ez, "TEXT"), starting(ezBefore, "TEXT"));
    EXPECT_EQ(starting(ez, "CIRCLE"), starting(ezBefore, "CIRCLE"));
    EXPECT_EQ(starting(ez, "HATCH"), (std::vector<std::string>{"HATCH|4 3"}));
  }

  // OGR: the labels where they were, one polygon with its hole.
  if (ogrBefore.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  const std::vector<std::string> ogr = runShow("edited_ogr", kOgrShow, path);
  EXPECT_EQ(starting(ogr, "POINT"), starting(ogrBefore, "POINT"));
  EXPECT_EQ(starting(ogr, "POLYGON"), (std::vector<std::string>{"POLYGON|2"}));
  EXPECT_EQ(ogr.size(), ogrBefore.size());
}

// A sample drawing of another program (version 12, layer names with "\U+"
// escapes on its polylines, which ezdxf cannot open) edited and saved:
// ezdxf opens the result and its audit finds nothing.
TEST(LayerDxf, EditedSampleOpensInEzdxf) {
  if (!fs::exists(kShared)) GTEST_SKIP() << "../shared/geodata/dxf is absent";
  const std::string path = tempDir() + "/ascii_r12.dxf";
  fs::copy_file(kShared + "/ASCII_R12.dxf", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  {
    auto l = openDxf(path);
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    l->SetField(l->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant("EDITED"));
    l->SaveData();
  }
  ASSERT_NE(readText(path).find("EDITED"), std::string::npos);
  const std::vector<std::string> ez = runShow("sample_ez", kEzdxfShow, path);
  if (ez.empty() && runEzdxf("sample_probe", "import ezdxf\n", "") != 0) GTEST_SKIP() << "ezdxf not available";
  ASSERT_FALSE(ez.empty()) << "ezdxf cannot open the saved drawing";
  EXPECT_EQ(ez[0], "errors []");
  EXPECT_EQ(ez.size(), 4u);  // the label and two polylines
}

// A shape read from a CIRCLE is written as one while it is still the
// circle the reader stroked (reading it again gives the same vertices);
// one with a vertex moved, or stroked from another angle (a circle of a
// turned block reference), stays a polyline.
TEST(LayerDxf, CirclesWrittenAsCirclesWhileTheyAreOne) {
  TGIS_LayerVector mem;
  mem.Name = "circles";
  mem.AddField("DXF_TYPE", gisFieldTypeString, 10, 0);
  constexpr int n = 44;  // the reader's chords of a circle
  auto circle = [&](double cx, double cy, double r, double from, int moved) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypeArc);
    s->AddPart();
    for (int k = 0; k <= n; ++k) {
      const double a = from + 2 * M_PI * k / n;
      s->AddPoint({cx + r * std::cos(a) + (k == moved ? 0.01 : 0), cy + r * std::sin(a)});
    }
    mem.SetField(s, "DXF_TYPE", TGIS_Variant("CIRCLE"));
  };
  circle(1234.5, -20, 2.5, 0, -1);
  circle(0, 0, 1, 0, 7);
  circle(0, 0, 1, M_PI / 4, -1);
  const std::string path = tempDir() + "/circles.dxf";
  fs::remove(path);
  TGIS_LayerDXF out;
  out.Path = path;
  out.UseConfig = false;
  out.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  std::vector<std::string> kinds;
  const std::vector<std::string> ls = lines(readText(path));
  bool inEntities = false;
  for (size_t i = 0; i + 1 < ls.size(); i += 2) {
    std::string v = ls[i + 1];
    if (!v.empty() && v.back() == '\r') v.pop_back();
    if (v == "ENTITIES") inEntities = true;
    if (inEntities && (v == "CIRCLE" || v == "LWPOLYLINE")) kinds.push_back(v);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"CIRCLE", "LWPOLYLINE", "LWPOLYLINE"}));
  auto back = openDxf(path);
  TGIS_Shape* a = back->GetShape(1);
  TGIS_Shape* b = mem.GetShape(1);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->GetPartSize(0), b->GetPartSize(0));
  for (int k = 0; k <= n; ++k) {
    EXPECT_NEAR(a->GetPoint(0, k).X, b->GetPoint(0, k).X, 1e-9) << k;
    EXPECT_NEAR(a->GetPoint(0, k).Y, b->GetPoint(0, k).Y, 1e-9) << k;
  }
}

// ------------------------------------------------------- what a save keeps
namespace {

// A drawing ezdxf makes: a light polyline at elevation 7, a point at
// height 3, a line and a 3-D polyline whose vertices stand at different
// heights (the polyline and a flat light polyline on a layer whose name
// holds a character outside code page 1252), a two-line MTEXT attached at
// its middle centre, filled SOLIDs of four and three corners, a circle, a
// point whose X needs 17 digits, a flat line and a flat closed polyline
// (to which other readers give heights of 0), the polyline the test
// moves to another layer, and a 3-D face (other readers give it as a
// polygon).
const char* kKeptDrawing = R"(import sys, ezdxf
d = ezdxf.new("R2000")
d.layers.add("\u039bX")
m = d.modelspace()
m.add_lwpolyline([(0, 0), (5, 5)], dxfattribs={"elevation": 7})
m.add_point((1, 1, 3))
m.add_line((40, 40, 5), (50, 50, 6))
m.add_polyline3d([(0, 0, 1), (1, 0, 2), (1, 1, 3)], dxfattribs={"layer": "\u039bX"})
m.add_lwpolyline([(0, 0), (2, 0), (2, 2)], dxfattribs={"layer": "\u039bX"})
m.add_mtext("line1\\Pline2", dxfattribs={"attachment_point": 5, "char_height": 0.5, "insert": (3, 4)})
m.add_solid([(0, 0), (4, 0), (0, 4), (4, 4)])
m.add_solid([(10, 0), (14, 0), (10, 4)])
m.add_circle((100, 100), 5)
m.add_point((100.70710678118655, 0.1))
m.add_line((60, 60), (70, 70))
m.add_polyline2d([(20, 0), (23, 0), (23, 3)], close=True)
m.add_lwpolyline([(9, 9), (9, 10)], dxfattribs={"layer": "EDIT"})
m.add_3dface([(30, 0, 2), (34, 0, 2), (34, 4, 2), (30, 4, 2)])
d.saveas(sys.argv[1])
)";

// What OGR reads: per feature its geometry as ISO WKT and its text.
const char* kOgrWkt = R"(import sys
from osgeo import gdal, ogr
ds = ogr.Open(sys.argv[1])
for f in ds.GetLayer(0):
    print("%s|%s" % (f.GetGeometryRef().ExportToIsoWkt(), (f.GetField("Text") or "").replace("\n", "\\n")))
)";

// What ezdxf reads: its audit's complaints (but the one about a "\U+"
// layer name, see kEzdxfShow), then per entity its kind and geometry,
// numbers as Python writes them back (shortest).
const char* kEzdxfKept = R"(import sys, ezdxf
d = ezdxf.readfile(sys.argv[1])
a = d.audit()
print("errors", [e.message for e in a.errors if not e.message.startswith('Invalid layer name "\\U+')])
for e in d.modelspace():
    t = e.dxftype()
    if t == "LWPOLYLINE":
        s = "%r %r" % (e.dxf.elevation, [tuple(p) for p in e.get_points("xy")])
    elif t == "POLYLINE":
        s = "%r" % [tuple(v.dxf.location) for v in e.vertices]
    elif t == "POINT":
        s = repr(tuple(e.dxf.location))
    elif t == "LINE":
        s = "%r %r" % (tuple(e.dxf.start), tuple(e.dxf.end))
    elif t == "MTEXT":
        s = "%r %d %r %r" % (e.text, e.dxf.attachment_point, tuple(e.dxf.insert), e.plain_text())
    elif t == "SOLID":
        s = repr([tuple(e.dxf.get("vtx%d" % i)) for i in range(4)])
    elif t == "CIRCLE":
        s = "%r %r" % (tuple(e.dxf.center), e.dxf.radius)
    else:
        s = ""
    print(t, s)
)";

// Our shapes: kind, type, elevation, every vertex with its height (17
// digits) and the label.
std::vector<std::string> ourShapes(TGIS_LayerVector& l) {
  std::vector<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    std::string line = fmt::format("{}|{}|{}|{}|", int(s->getShapeType()), l.GetFieldEx(s, "DXF_TYPE").AsString(),
                                   s->getIs3D() ? "3D" : "2D", l.GetFieldEx(s, "DXF_ELEVATION").AsDouble());
    for (int32_t part = 0; part < s->GetNumParts(); ++part)
      for (int32_t i = 0; i < s->GetPartSize(part); ++i) {
        const TGIS_Point3D p = s->GetPoint3D(part, i);
        line += fmt::format("{:.17g} {:.17g} {:.17g},", p.X, p.Y, s->getIs3D() ? p.Z : 0.0);
      }
    const TGIS_Variant label = l.GetFieldEx(s, "DXF_LABEL");
    out.push_back(line + "|" + (label.IsEmptyOrNull() ? "" : label.AsString()));
  }
  return out;
}

// The drawing as read before and after one shape is moved to another layer
// and the layer saved, by OGR, ezdxf and us; made once.
struct KeptReads {
  bool made = false;
  std::string saved;  // the file written
  std::vector<std::string> ogrBefore, ogrAfter, ezBefore, ezAfter, oursBefore, oursAfter;
};

const KeptReads& keptReads() {
  static const KeptReads r = [] {
    KeptReads k;
    const std::string src = tempDir() + "/kept_src.dxf", path = tempDir() + "/kept.dxf";
    fs::remove(src);
    if (runEzdxf("kept_make", kKeptDrawing, "'" + src + "'") != 0 || !fs::exists(src)) return k;
    fs::copy_file(src, path, fs::copy_options::overwrite_existing);
    k.ogrBefore = runShow("kept_ogr", kOgrWkt, src);
    k.ezBefore = runShow("kept_ez", kEzdxfKept, src);
    {
      auto l = openDxf(path);
      k.oursBefore = ourShapes(*l);
      for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
        if (l->GetFieldEx(l->Shape(), "DXF_LAYER").AsString() == "EDIT")
          l->SetField(l->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant("EDITED"));
      l->SaveData();
    }
    k.saved = readText(path);
    k.ogrAfter = runShow("kept_ogr", kOgrWkt, path);
    k.ezAfter = runShow("kept_ez", kEzdxfKept, path);
    auto l = openDxf(path);
    k.oursAfter = ourShapes(*l);
    k.made = true;
    return k;
  }();
  return r;
}

#define NEED_KEPT()                                                                       \
  const KeptReads& kept = keptReads();                                                    \
  if (!kept.made) GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available";               \
  ASSERT_NE(kept.saved.find("EDITED"), std::string::npos) << "the edit was not saved"

std::vector<std::string> containing(const std::vector<std::string>& all, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& l : all)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace

// Heights survive a save: the elevation of a light polyline and a point,
// and each vertex's own of a line and a 3-D polyline whose vertices stand
// at different heights; a flat light polyline stays flat. We, OGR and
// ezdxf read every entity as before the save.
TEST(LayerDxf, SaveKeepsHeights) {
  NEED_KEPT();
  EXPECT_EQ(kept.oursAfter, kept.oursBefore);
  // Ours: the 3-D line and polyline keep each vertex's height.
  EXPECT_EQ(containing(kept.oursAfter, "|3D|").size(), 2u);
  EXPECT_EQ(containing(kept.oursAfter, "40 40 5,50 50 6,").size(), 1u);
  EXPECT_EQ(containing(kept.oursAfter, "|LWPOLYLINE|2D|7|").size(), 1u);
  if (!kept.ezBefore.empty()) {
    EXPECT_EQ(kept.ezAfter, kept.ezBefore);
    ASSERT_FALSE(kept.ezAfter.empty()) << "ezdxf cannot open the saved drawing";
    EXPECT_EQ(kept.ezAfter[0], "errors []");
  }
  if (kept.ogrBefore.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(kept.ogrAfter, kept.ogrBefore);
  for (const char* wkt : {"LINESTRING Z (0 0 7,5 5 7)", "POINT Z (1 1 3)", "LINESTRING Z (40 40 5,50 50 6)",
                          "LINESTRING Z (0 0 1,1 0 2,1 1 3)", "LINESTRING (0 0,2 0,2 2)|",
                          "LINESTRING Z (60 60 0,70 70 0)", "LINESTRING Z (20 0 0,23 0 0,23 3 0,20 0 0)",
                          "POLYGON Z ((30 0 2,34 0 2,34 4 2,30 4 2,30 0 2))"})
    EXPECT_EQ(containing(kept.ogrAfter, wkt).size(), 1u) << wkt;
}

namespace {

// One entity per layer, named for its case: 3-D polylines with all
// vertices at one height and at several, light and 2-D polylines with an
// elevation, lines and a point with heights, a flat light polyline, a
// polyface mesh lying at one height, a hatch with an elevation, and the
// light polyline the test moves to force a save.
const char* kHeightsDrawing = R"(import sys, ezdxf
d = ezdxf.new("R2000")
m = d.modelspace()
m.add_polyline3d([(0, 0, 5), (1, 1, 5), (2, 0, 5)], dxfattribs={"layer": "P3SAME"})
m.add_polyline3d([(0, 0, 1), (1, 0, 2), (1, 1, 3)], dxfattribs={"layer": "P3VARY"})
m.add_lwpolyline([(0, 0), (5, 5)], dxfattribs={"layer": "LWELEV", "elevation": 7})
m.add_polyline2d([(0, 0), (1, 1)], dxfattribs={"layer": "P2ELEV", "elevation": (0, 0, 3)})
m.add_line((0, 0, 5), (1, 1, 5), dxfattribs={"layer": "LINESAME"})
m.add_line((40, 40, 5), (50, 50, 6), dxfattribs={"layer": "LINEVARY"})
m.add_point((1, 1, 3), dxfattribs={"layer": "POINTZ"})
m.add_lwpolyline([(0, 0), (2, 0)], dxfattribs={"layer": "FLAT"})
pf = m.add_polyface(dxfattribs={"layer": "FACESAME"})
pf.append_face([(0, 0, 4), (1, 0, 4), (1, 1, 4)])
h = m.add_hatch(dxfattribs={"layer": "HATCH", "elevation": (0, 0, 4.25)})
h.paths.add_polyline_path([(0, 0), (1, 0), (1, 1)])
p = m.add_polyline3d([(10, 0, 6), (11, 0, 6), (11, 1, 6)], dxfattribs={"layer": "P3CLOSED"})
p.close(True)
m.add_polyline3d([(30, 0, 8)], dxfattribs={"layer": "P3ONE"})
pm = m.add_polymesh((2, 3), dxfattribs={"layer": "MESHSAME"})
for r in range(2):
    for c in range(3):
        pm.set_mesh_vertex((r, c), (c, 90 + r, 5))
pm = m.add_polymesh((2, 3), dxfattribs={"layer": "MESHVARY"})
for r in range(2):
    for c in range(3):
        pm.set_mesh_vertex((r, c), (c + 10, 90 + r, r + c))
pm = m.add_polymesh((3, 3), dxfattribs={"layer": "MESHROWS"})
for r in range(3):
    for c in range(3):
        pm.set_mesh_vertex((r, c), (c + 20, 90 + r, 2 * r))
for name, pre in (("BZ", "Z"), ("BS", "S")):
    b = d.blocks.new(name)
    b.add_polyline2d([(0, 0), (1, 1)], dxfattribs={"layer": pre + "P2", "elevation": (0, 0, 3)})
    b.add_line((0, 0, 5), (1, 1, 5), dxfattribs={"layer": pre + "LINE"})
m.add_blockref("BZ", (100, 0, 10), dxfattribs={"layer": "INSZ"})
m.add_blockref("BS", (200, 0, 0), dxfattribs={"layer": "INSS", "zscale": 2})
m.add_lwpolyline([(9, 9), (9, 10)], dxfattribs={"layer": "EDIT"})
d.saveas(sys.argv[1])
)";

// OGR's heights: per feature its layer and the height of each vertex of
// its first line or ring (0 for a flat geometry). OGR gathers the
// entities of an inserted block into one feature of the INSERT's layer:
// each of them is given as "layer#k".
const char* kOgrHeights = R"(import sys
from osgeo import gdal, ogr
def zs(g):
    g = g.GetLinearGeometry() if g.HasCurveGeometry() else g
    while g.GetGeometryCount() > 0:
        g = g.GetGeometryRef(0)
    return " ".join("%g" % g.GetZ(i) for i in range(g.GetPointCount()))
ds = ogr.Open(sys.argv[1])
for f in ds.GetLayer(0):
    g = f.GetGeometryRef()
    if "BlockReference" in (f.GetField("SubClasses") or ""):
        for k in range(g.GetGeometryCount()):
            print("%s#%d|%s" % (f.GetField("Layer"), k, zs(g.GetGeometryRef(k))))
    else:
        print("%s|%s" % (f.GetField("Layer"), zs(g)))
)";

// Ours in the same form: a 3-D shape's own heights, a flat one's
// "DXF_ELEVATION" at every vertex.
std::vector<std::string> ourHeights(TGIS_LayerVector& l) {
  std::vector<std::string> out;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    const double elevation = l.GetFieldEx(s, "DXF_ELEVATION").AsDouble();
    std::string zs;
    for (int32_t i = 0; s->GetNumParts() > 0 && i < s->GetPartSize(0); ++i)
      zs += fmt::format("{}{:g}", i ? " " : "", s->getIs3D() ? s->GetPoint3D(0, i).Z : elevation);
    out.push_back(l.GetFieldEx(s, "DXF_LAYER").AsString() + "|" + zs);
  }
  return out;
}

}  // namespace

// Heights as read, and as read again after a save: a flat entity stands at
// its elevation, a 3-D one keeps each vertex's height; a 3-D polyline (or
// polyface mesh) whose vertices share one height stands at that height.
// OGR gives the same heights but where the row says otherwise.
TEST(LayerDxf, HeightsOfEveryKindAsOgrGivesThem) {
  struct Case {
    const char* layer;
    const char* ours;
    const char* ogr;  // nullptr: as ours; "": OGR not compared
    const char* ogrAs = nullptr;  // OGR's name of the row when not the layer
    bool savedSplit = false;      // a save writes each part as an entity of its own
    const char* savedParts = nullptr;  // then every part as read back, ";" between
  };
  const Case cases[] = {
      {"P3SAME", "5 5 5", nullptr},
      {"P3VARY", "1 2 3", nullptr},
      {"LWELEV", "7 7", nullptr},
      // OGR passes over a 2-D polyline's own elevation (its vertices
      // give 0); the polyline's elevation is its height.
      {"P2ELEV", "3 3", "0 0"},
      {"LINESAME", "5 5", nullptr},
      {"LINEVARY", "5 6", nullptr},
      {"POINTZ", "3", nullptr},
      {"FLAT", "0 0", nullptr},
      // OGR makes a polyhedral surface of the mesh.
      {"FACESAME", "4 4 4 4", ""},
      // A hatch stands at elevation 0 as this reader's rule for hatches
      // gives (OGR takes its elevation).
      {"HATCH", "0 0 0 0", "4.25 4.25 4.25 4.25"},
      {"P3CLOSED", "6 6 6 6", nullptr},
      // One vertex: OGR makes a point of it.
      {"P3ONE", "8 8", "8"},
      // A polygon mesh (its first row; a save writes each row and column
      // as a polyline of its own). OGR does not read polygon meshes.
      {"MESHSAME", "5 5 5", "", nullptr, true},
      {"MESHVARY", "0 1 2", "", nullptr, true},
      // Rows flat at 0, 2 and 4: each row is saved as a flat polyline at
      // its own height, each column as a 3-D one, and every one of them
      // reads back at the heights it was written at.
      {"MESHROWS", "0 0 0", "", nullptr, true, "0 0 0;2 2 2;4 4 4;0 2 4;0 2 4;0 2 4"},
      // In a block inserted at z 10, and in one inserted with Z scale 2:
      // the insert carries the height as it carries the points (OGR again
      // passes over the 2-D polyline's elevation).
      {"ZP2", "13 13", "10 10", "INSZ#0"},
      {"ZLINE", "15 15", nullptr, "INSZ#1"},
      {"SP2", "6 6", "0 0", "INSS#0"},
      {"SLINE", "10 10", nullptr, "INSS#1"},
  };
  const std::string src = tempDir() + "/heights_src.dxf", path = tempDir() + "/heights.dxf";
  fs::remove(src);
  if (runEzdxf("heights_make", kHeightsDrawing, "'" + src + "'") != 0 || !fs::exists(src))
    GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available";
  fs::copy_file(src, path, fs::copy_options::overwrite_existing);
  std::vector<std::string> before, after;
  {
    auto l = openDxf(path);
    before = ourHeights(*l);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->GetFieldEx(l->Shape(), "DXF_LAYER").AsString() == "EDIT")
        l->SetField(l->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant("EDITED"));
    l->SaveData();
  }
  ASSERT_NE(readText(path).find("EDITED"), std::string::npos) << "the edit was not saved";
  after = ourHeights(*openDxf(path));
  const std::vector<std::string> ogr = runShow("heights_ogr", kOgrHeights, src);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    const std::string want = std::string(c.layer) + "|" + c.ours;
    EXPECT_EQ(containing(before, std::string(c.layer) + "|"), std::vector<std::string>{want});
    const std::vector<std::string> saved = containing(after, std::string(c.layer) + "|");
    if (c.savedSplit) {
      ASSERT_FALSE(saved.empty());
      EXPECT_EQ(saved.front(), want);
      if (c.savedParts) {
        std::vector<std::string> parts;
        for (std::string_view rest = c.savedParts; !rest.empty();) {
          const size_t end = std::min(rest.find(';'), rest.size());
          parts.push_back(std::string(c.layer) + "|" + std::string(rest.substr(0, end)));
          rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        EXPECT_EQ(saved, parts);
      }
    } else {
      EXPECT_EQ(saved, std::vector<std::string>{want});
    }
    if (ogr.empty() || (c.ogr && !*c.ogr)) continue;
    const std::string name = c.ogrAs ? c.ogrAs : c.layer;
    EXPECT_EQ(containing(ogr, name + "|"), std::vector<std::string>{name + "|" + (c.ogr ? c.ogr : c.ours)});
  }
  if (ogr.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
}

// A two-line MTEXT is written back as MTEXT, its lines and attachment
// point as read (TEXT would show "\P" as it stands).
TEST(LayerDxf, SaveKeepsMText) {
  NEED_KEPT();
  const auto ours = containing(kept.oursAfter, "|MTEXT|");
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_NE(ours[0].find("|line1\rline2"), std::string::npos) << ours[0];
  if (!kept.ezBefore.empty()) {
    EXPECT_EQ(containing(kept.ezAfter, "MTEXT "), (std::vector<std::string>{
                                                      "MTEXT 'line1\\\\Pline2' 5 (3.0, 4.0, 0.0) 'line1\\nline2'"}));
  }
  if (kept.ogrBefore.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(containing(kept.ogrAfter, "|line1\\nline2").size(), 1u);
}

// A filled SOLID stays a filled polygon: SOLID again, of four corners and
// of three (the fourth repeating the third, as the drawing had it).
TEST(LayerDxf, SaveKeepsSolidsFilled) {
  NEED_KEPT();
  EXPECT_EQ(containing(kept.oursAfter, "|SOLID|"), containing(kept.oursBefore, "|SOLID|"));
  EXPECT_EQ(containing(kept.oursAfter, "5|SOLID|").size(), 2u);  // polygons
  if (!kept.ezBefore.empty()) {
    EXPECT_EQ(containing(kept.ezAfter, "SOLID").size(), 2u);
  }
  if (kept.ogrBefore.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(containing(kept.ogrAfter, "POLYGON ((0 0,4 0,4 4,0 4,0 0))").size(), 1u);
  EXPECT_EQ(containing(kept.ogrAfter, "POLYGON (").size(), 2u);  // and the face, POLYGON Z
}

// Numbers are written as the shortest text that reads back as the same
// double: 17 digits where they are needed, "5" for a radius of 5.
TEST(LayerDxf, SaveWritesShortestNumbers) {
  NEED_KEPT();
  EXPECT_NE(kept.saved.find("\r\n100.70710678118655\r\n"), std::string::npos);
  EXPECT_NE(kept.saved.find(" 40\r\n5\r\n"), std::string::npos);
  EXPECT_EQ(kept.saved.find("5.00000000000001"), std::string::npos);
}

// Which entity a polygon becomes: one read from a filled entity stays
// filled (SOLID while it has three or four corners, each keeping its
// height, else a HATCH, also for one read from a HATCH); any other
// one-ring polygon is a closed light polyline; a ring whose corners stand
// at different heights is a closed 3-D POLYLINE. Each reads back as the
// polygon it was.
TEST(LayerDxf, PolygonsWrittenAsFilledWhereTheyWere) {
  const struct {
    const char* type;
    int corners;
    bool sloping;
    const char* entity;
  } cases[] = {
      {"SOLID", 4, false, "SOLID"},     {"TRACE", 3, false, "SOLID"},   {"SOLID", 5, false, "HATCH"},
      {"3DFACE", 4, true, "SOLID"},     {"HATCH", 4, false, "HATCH"},   {"", 4, false, "LWPOLYLINE"},
      {"LWPOLYLINE", 4, true, "POLYLINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.corners));
    TGIS_LayerVector mem;
    mem.Name = "filled";
    mem.AddField("DXF_TYPE", gisFieldTypeString, 10, 0);
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePolygon);
    if (c.sloping) s->setIs3D(true);
    s->AddPart();
    for (int k = 0; k <= c.corners; ++k) {
      const double a = 2 * M_PI * (k % c.corners) / c.corners;
      s->AddPoint3D({10 + 5 * std::cos(a), 10 + 5 * std::sin(a), c.sloping ? double(k % c.corners) : 0.0, 0});
    }
    mem.SetField(s, "DXF_TYPE", TGIS_Variant(c.type));
    const std::string path = tempDir() + "/filled.dxf";
    fs::remove(path);
    TGIS_LayerDXF out;
    out.Path = path;
    out.UseConfig = false;
    out.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    const std::string text = readText(path);
    const size_t at = text.find("ENTITIES\r\n  0\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 15, text.find('\r', at + 15) - at - 15), c.entity);
    auto back = openDxf(path);
    TGIS_Shape* r = back->GetShape(1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getShapeType(), gisShapeTypePolygon);
    EXPECT_EQ(r->getIs3D(), c.sloping);
    // Every corner back (a SOLID of three repeats none).
    std::set<std::pair<long, long>> want, got;
    for (int k = 0; k < s->GetPartSize(0); ++k)
      want.insert({std::lround(s->GetPoint(0, k).X * 1e6), std::lround(s->GetPoint(0, k).Y * 1e6)});
    for (int k = 0; k < r->GetPartSize(0); ++k)
      got.insert({std::lround(r->GetPoint(0, k).X * 1e6), std::lround(r->GetPoint(0, k).Y * 1e6)});
    EXPECT_EQ(got, want);
    // OGR: a filled polygon, every corner where it was (none at 0, 0, where
    // it puts a corner the file leaves out).
    const std::vector<std::string> ogr = runShow("filled_ogr", kOgrWkt, path);
    if (ogr.empty()) continue;
    const bool filled = std::string(c.entity) == "SOLID" || std::string(c.entity) == "HATCH";
    EXPECT_EQ(ogr[0].rfind("POLYGON", 0) == 0, filled) << ogr[0];
    EXPECT_EQ(ogr[0].find(" 0 0"), std::string::npos) << ogr[0];
    EXPECT_EQ(ogr[0].find("(0 0"), std::string::npos) << ogr[0];
  }
}

// A label of several lines longer than one group holds (250 characters)
// is written as MTEXT in pieces; OGR and ezdxf read it whole, with its
// line breaks and its characters outside code page 1252.
TEST(LayerDxf, LongLabelsWrittenInPieces) {
  std::string label = std::string(300, 'a') + "\r";
  for (int i = 0; i < 100; ++i) label += "\xCE\x9B";  // capital lambda
  label += "\rend";
  TGIS_LayerVector mem;
  mem.Name = "long";
  mem.AddField("DXF_LABEL", gisFieldTypeString, 1000, 0);
  TGIS_Shape* p = mem.CreateShape(gisShapeTypePoint);
  p->AddPart();
  p->AddPoint({1, 2});
  mem.SetField(p, "DXF_LABEL", TGIS_Variant(label));
  const std::string path = tempDir() + "/long.dxf";
  fs::remove(path);
  TGIS_LayerDXF out;
  out.Path = path;
  out.UseConfig = false;
  out.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  // The text groups of the MTEXT (1 and 3) hold at most 250 characters.
  const std::vector<std::string> file = lines(readText(path));
  int pieces = 0;
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == "  1\r" || file[i] == "  3\r") {
      ++pieces;
      EXPECT_LE(file[i + 1].size(), 251u);
    }
  EXPECT_GT(pieces, 2);
  auto back = openDxf(path);
  ASSERT_TRUE(back->GetShape(1));
  EXPECT_EQ(back->GetFieldEx(back->GetShape(1), "DXF_LABEL").AsString(), label);

  std::string expected = label;
  for (char& ch : expected)
    if (ch == '\r') ch = '\n';
  // ezdxf shows the "\U+" escapes of a version 2000 drawing as they stand.
  std::string escaped;
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected.compare(i, 2, "\xCE\x9B") == 0) {
      escaped += "\\U+039B";
      ++i;
    } else {
      escaped += expected[i];
    }
  const std::string py = tempDir() + "/long_ez.py", got = tempDir() + "/long_ez.out";
  writeText(py,
            "import sys, ezdxf\n"
            "e = [e for e in ezdxf.readfile(sys.argv[1]).modelspace() if e.dxftype() == 'MTEXT'][0]\n"
            "open(sys.argv[2], 'w', encoding='utf-8').write(e.plain_text())\n");
  if (std::system(("/usr/bin/python3 '" + py + "' '" + path + "' '" + got + "' 2>/dev/null").c_str()) == 0) {
    EXPECT_EQ(readText(got), escaped);
  }
  const std::string ogrPy = tempDir() + "/long_ogr.py", ogrGot = tempDir() + "/long_ogr.out";
  writeText(ogrPy,
            "import sys\nfrom osgeo import ogr\n"
            "ds = ogr.Open(sys.argv[1])\n"
            "f = ds.GetLayer(0).GetNextFeature()\n"
            "open(sys.argv[2], 'w', encoding='utf-8').write(f.GetField('Text'))\n");
  if (std::system(("/usr/bin/python3 '" + ogrPy + "' '" + path + "' '" + ogrGot + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  EXPECT_EQ(readText(ogrGot), expected);
}

// A drawing holding entities the layer does not read (rays, construction
// lines): a save over it would drop them, so it is refused naming the
// kind, the file stays as it was and the edit stays in the layer; an
// export to another file writes what the layer holds.
TEST(LayerDxf, SaveOverEntitiesNotReadIsRefused) {
  const std::string path = tempDir() + "/unread.dxf";
  const std::string py =
      "import ezdxf,sys\n"
      "doc = ezdxf.new('R2000')\n"
      "msp = doc.modelspace()\n"
      "msp.add_line((0, 0), (10, 10))\n"
      "msp.add_xline((0, 0), (1, 1))\n"
      "msp.add_ray((5, 5), (1, 0))\n"
      "doc.saveas(sys.argv[1])\n";
  if (runEzdxf("unread", py, "'" + path + "'") != 0) GTEST_SKIP() << "ezdxf (/usr/bin/python3) not available";
  const std::string before = readText(path);
  auto l = openDxf(path);
  l->SetField(l->GetShape(1)->MakeEditable(), "DXF_LAYER", TGIS_Variant(std::string("edited")));
  try {
    l->SaveData();
    ADD_FAILURE() << "the save dropped the rays";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(e.Message().find("RAY, XLINE in \"" + path + "\""), std::string::npos) << e.Message();
  }
  EXPECT_EQ(readText(path), before);
  EXPECT_EQ(l->GetField(1, "DXF_LAYER").AsString(), "edited");
  TGIS_LayerDXF copy;
  copy.Path = tempDir() + "/unread_copy.dxf";
  fs::remove(copy.Path);
  copy.ImportLayer(l.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_NE(readText(copy.Path).find("edited"), std::string::npos);
}

// ---------------------------------------------------------------- edits keep the drawing

namespace {

// Drawings other programs write (made by ezdxf), each with a light
// polyline on layer "EDIT" that the test moves to layer "EDITED":
// - styles: layers on, off and frozen with colours, a layer drawn dashed
//   at weight 0.5, a line with its own line type and weight, a LINE and a
//   POINT of the frozen layer whose layer group comes first (as drawings
//   without handles give it: the layer does not load them), a TEXT and an
//   "ADE" value holding Windows paths, a hatch of the pattern ANSI31, and
//   a line and a viewport in paper space;
// - cp1251: a drawing in code page 1251, its layer name and texts in
//   Cyrillic;
// - escapes: a drawing in 1252 whose layer name and text hold characters
//   outside it (ezdxf writes them as "\U+XXXX");
// - r12: a version 12 drawing with a frozen layer's LINE and POINT (their
//   layer group first) and a layer drawn dashed.
const char* kKeepDrawings = R"(import sys, ezdxf
case, path = sys.argv[1], sys.argv[2]
d = ezdxf.new("R12" if case == "r12" else "R2000", setup=True)
m = d.modelspace()
if case == "r12":
    d.layers.add("FRZ", color=4).freeze()
    d.layers.add("DASH", color=3, linetype="DASHED")
    m.add_line((0, 0), (1, 1), dxfattribs={"layer": "DASH"})
    m.add_line((5, 0), (6, 1), dxfattribs={"layer": "FRZ"})
    m.add_point((5, 5), dxfattribs={"layer": "FRZ"})
if case == "styles":
    d.layers.add("ON", color=1)
    d.layers.add("OFF", color=2).off()
    d.layers.add("FRZ", color=4).freeze()
    d.layers.add("DASH", color=3, linetype="DASHED", lineweight=50)
    m.add_line((0, 0), (1, 1), dxfattribs={"layer": "DASH"})
    m.add_line((0, 0), (2, 1), dxfattribs={"layer": "ON", "linetype": "DASHED", "lineweight": 35})
    m.add_line((0, 0), (2, 2), dxfattribs={"layer": "OFF"})
    m.add_line((5, 0), (6, 1), dxfattribs={"layer": "FRZ"})
    m.add_point((5, 5), dxfattribs={"layer": "FRZ"})
    d.appids.new("ADE")
    t = m.add_text("C:\\Pictures\\Rome", dxfattribs={"insert": (3, 3), "height": 0.5})
    t.set_xdata("ADE", [(1000, "PATH=C:\\Pictures\\Rome")])
    h = m.add_hatch(color=5)
    h.set_pattern_fill("ANSI31", scale=0.5)
    h.paths.add_polyline_path([(0, 0), (10, 0), (10, 10), (0, 10)], is_closed=True)
    p = d.layout("Layout1")
    p.add_viewport(center=(5, 5), size=(10, 10), view_center_point=(0, 0), view_height=20)
    p.add_line((0, 0), (5, 5), dxfattribs={"layer": "ON"})
elif case == "cp1251":
    d.encoding = "cp1251"
    d.layers.add("\u0421\u043b\u043e\u0439", color=3)
    m.add_text("\u041f\u0440\u0438\u0432\u0435\u0442", dxfattribs={"layer": "\u0421\u043b\u043e\u0439", "insert": (1, 1)})
    m.add_mtext("\u041c\u0438\u0440\\P\u0434\u0440\u0443\u0433", dxfattribs={"insert": (2, 2)})
elif case == "texts":
    d.header["$INSUNITS"] = 4
    d.header["$MEASUREMENT"] = 1
    d.header["$LTSCALE"] = 2.5
    d.header["$TEXTSIZE"] = 0.125
    d.header["$LUPREC"] = 6
    d.appids.new("OTHER")
    d.styles.new("NARROW", dxfattribs={"font": "arial.ttf", "width": 0.7})
    t = m.add_text("{\\fArial;x} a;b", dxfattribs={"insert": (1, 1), "style": "NARROW", "width": 0.8,
                   "oblique": 15, "thickness": 2, "ltscale": 3})
    t.set_xdata("OTHER", [(1000, "keep me"), (1040, 2.5), (1070, 7), (1010, (1, 2, 3))])
    m.add_mtext("{\\C1;red} \\S1^2; a\\~b \\Lunder\\l{\\H2x;big}\\Pnext", dxfattribs={"insert": (2, 2)})
elif case == "escapes":
    d.layers.add("\u039bX", color=2)
    m.add_text("\u03a9mega", dxfattribs={"layer": "\u039bX", "insert": (1, 1)})
if case == "r12":
    m.add_line((9, 9), (9, 10), dxfattribs={"layer": "EDIT"})
else:
    m.add_lwpolyline([(9, 9), (9, 10)], dxfattribs={"layer": "EDIT"})
d.saveas(path)
if case in ("styles", "r12"):
    # The frozen layer's entities with their layer group first.
    text = open(path, encoding="cp1252").read().split("\n")
    pairs = [(text[i], text[i + 1]) for i in range(0, len(text) - 1, 2)]
    out, ent = [], []
    for p in pairs + [("  0", "")]:
        if p[0].strip() == "0":
            if ("  8", "FRZ") in ent:
                ent.remove(("  8", "FRZ"))
                ent.insert(1, ("  8", "FRZ"))
            out += ent
            ent = []
        ent.append(p)
    open(path, "w", encoding="cp1252", newline="").write("".join(a + "\n" + b + "\n" for a, b in out))
)";

// ezdxf's audit of a drawing: what it found and what it mended, one line
// each, other applications' extended data, the text styles and TEXT's
// style, width, slant, thickness and line-type scale, a few header
// variables, then the kinds of the entities of model
// space and of paper space.
const char* kEzdxfAudit = R"(import sys, ezdxf
d = ezdxf.readfile(sys.argv[1])
a = d.audit()
for e in a.errors:
    print("error", e.code, e.message)
for e in a.fixes:
    print("fix", e.code, e.message)
print("xdata", [(e.dxftype(), a, list(e.get_xdata(a))) for e in d.modelspace() if e.xdata for a in e.xdata.data if a != "ADE"])
print("styles", sorted((s.dxf.name, s.dxf.font, s.dxf.width) for s in d.styles))
print("texts", [(e.dxf.style, e.dxf.get("width"), e.dxf.get("oblique"), e.dxf.get("thickness"), e.dxf.get("ltscale"))
                for e in d.modelspace() if e.dxftype() == "TEXT"])
print("header", [(v, d.header.get(v)) for v in ("$INSUNITS", "$MEASUREMENT", "$LTSCALE", "$TEXTSIZE", "$LUPREC", "$CLAYER")])
print("model", sorted(e.dxftype() for e in d.modelspace()))
print("paper", sorted(e.dxftype() for e in d.layout("Layout1")) if "Layout1" in d.layouts else [])
)";

// OGR's "ogrinfo -al" of a drawing, without its first lines (the file's
// name) and blank lines.
std::vector<std::string> ogrinfo(const std::string& path, const std::string& name) {
  const std::string out = tempDir() + "/" + name + ".ogrinfo";
  if (std::system(("ogrinfo -al -q '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0) return {};
  std::vector<std::string> kept;
  for (const std::string& l : lines(readText(out)))
    if (!l.empty() && l.rfind("INFO:", 0) != 0) kept.push_back(l);
  return kept;
}

// The drawing of a case as OGR and ezdxf read it before and after one
// edit and a save, and as we read it before and after.
struct KeepReads {
  std::string file, saved;
  std::vector<std::string> ogrBefore, ogrAfter, auditBefore, auditAfter;
  std::unique_ptr<TGIS_LayerVector> before, after;
};

KeepReads keepReads(const std::string& name) {
  KeepReads k;
  const std::string src = tempDir() + "/keep_" + name + "_src.dxf";
  k.file = tempDir() + "/keep_" + name + ".dxf";
  fs::remove(src);
  if (runEzdxf("keep_make", kKeepDrawings, name + " '" + src + "'") != 0 || !fs::exists(src)) return k;
  fs::copy_file(src, k.file, fs::copy_options::overwrite_existing);
  k.ogrBefore = ogrinfo(src, name);
  k.auditBefore = runShow("keep_audit", kEzdxfAudit, src);
  k.before = openDxf(k.file);
  for (k.before->MoveFirst(GisWholeWorld(), "", true); !k.before->Eof(); k.before->MoveNext())
    if (k.before->GetFieldEx(k.before->Shape(), "DXF_LAYER").AsString() == "EDIT")
      k.before->SetField(k.before->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant("EDITED"));
  k.before->SaveData();
  k.saved = readText(k.file);
  k.ogrAfter = ogrinfo(k.file, name);
  k.auditAfter = runShow("keep_audit", kEzdxfAudit, k.file);
  k.after = openDxf(k.file);
  return k;
}

}  // namespace

// One value edited in another program's drawing and saved: OGR reads every
// feature as before but the edited one's layer (styles, line types and
// weights, frozen and paper-space entities, texts and names in their code
// page), and ezdxf's audit finds what it found before; the entities the
// layer did not load are in the file where they were. Handles and the
// text of numbers are the format's own rewriting: OGR shows the handles,
// which the save keeps.
TEST(LayerDxf, EditKeepsWhatOtherProgramsWrote) {
  NEED_FIXTURES();
  for (const char* name : {"styles", "r12", "cp1251", "escapes", "texts"}) {
    SCOPED_TRACE(name);
    KeepReads k = keepReads(name);
    ASSERT_TRUE(k.before) << "ezdxf could not make the drawing";
    ASSERT_NE(k.saved.find("EDITED"), std::string::npos) << "the edit was not saved";
    // The save writes the hex digits of a "\U+" escape in capitals (as
    // AutoCAD does; ezdxf writes small ones), which OGR and ezdxf show as
    // they stand.
    auto sameEscapes = [](std::vector<std::string> all) {
      for (std::string& l : all)
        for (size_t at = l.find("\\U+"); at != std::string::npos; at = l.find("\\U+", at + 1))
          for (size_t i = at + 3; i < at + 7 && i < l.size(); ++i) l[i] = char(std::tolower(uint8_t(l[i])));
      return all;
    };
    // ezdxf finds nothing it did not find before (in the version 12
    // drawing it mends its own writing of block ends; the save writes
    // none), and the same entities in model and paper space.
    if (!k.auditBefore.empty()) {
      const std::vector<std::string> before = sameEscapes(k.auditBefore), after = sameEscapes(k.auditAfter);
      for (const std::string& l : after) EXPECT_NE(std::find(before.begin(), before.end(), l), before.end()) << l;
      ASSERT_GE(after.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(after.end() - 2, after.end()),
                std::vector<std::string>(before.end() - 2, before.end()));
    }
    if (k.ogrBefore.empty()) continue;  // no OGR
    // A version 12 drawing's entities have no subclass markers (OGR's
    // SubClasses field): the save writes version 2000, whose entities have
    // them, but for those it keeps as read.
    auto form = [&](std::vector<std::string> all) {
      if (std::string(name) == "r12")
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const std::string& l) { return l.rfind("  SubClasses (String) = ", 0) == 0; }),
                  all.end());
      return sameEscapes(all);
    };
    std::vector<std::string> after = k.ogrAfter;
    for (std::string& l : after)
      if (l == "  Layer (String) = EDITED") l = "  Layer (String) = EDIT";
    EXPECT_EQ(form(after), form(k.ogrBefore));
  }
}

// What we read of those drawings, before the edit and from the saved file:
// texts and layer names in the drawing's code page, "\U+" escapes decoded,
// a TEXT and an "ADE" value with backslashes as they stand; the save
// writes in the drawing's code page and declares it, and writes values as
// they are. A drawing that declares no code page is read in the layer's.
TEST(LayerDxf, TextsReadInTheDrawingsCodePage) {
  NEED_FIXTURES();
  struct Expect {
    const char* drawing;
    const char* type;
    const char* field;
    std::string value;
  };
  const std::vector<Expect> table = {
      {"cp1251", "TEXT", "DXF_LABEL", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"cp1251", "TEXT", "DXF_LAYER", "\u0421\u043b\u043e\u0439"},
      {"cp1251", "MTEXT", "DXF_LABEL", "\u041c\u0438\u0440\r\u0434\u0440\u0443\u0433"},
      {"escapes", "TEXT", "DXF_LABEL", "\u03a9mega"},
      {"escapes", "TEXT", "DXF_LAYER", "\u039bX"},
      {"styles", "TEXT", "DXF_LABEL", "C:\\Pictures\\Rome"},
      {"styles", "TEXT", "PATH", "C:\\Pictures\\Rome"},
  };
  std::map<std::string, KeepReads> reads;
  for (const char* name : {"styles", "cp1251", "escapes"}) reads.emplace(name, keepReads(name));
  const std::string cyr = reads.at("cp1251").saved;
  for (const Expect& e : table) {
    SCOPED_TRACE(std::string(e.drawing) + " " + e.field);
    const KeepReads& k = reads.at(e.drawing);
    ASSERT_TRUE(k.before && k.after);
    for (TGIS_LayerVector* l : {k.before.get(), k.after.get()}) {
      std::vector<std::string> got;
      for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
        if (l->GetFieldEx(l->Shape(), "DXF_TYPE").AsString() == e.type)
          got.push_back(l->GetFieldEx(l->Shape(), e.field).AsString());
      EXPECT_EQ(got, std::vector<std::string>{e.value});
    }
  }
  EXPECT_NE(cyr.find("$DWGCODEPAGE\r\n  3\r\nANSI_1251\r\n"), std::string::npos);
  EXPECT_NE(cyr.find("\r\n\xcf\xf0\xe8\xe2\xe5\xf2\r\n"), std::string::npos) << "the TEXT not in 1251";
  // A letter code page 1251 lacks goes as an escape.
  {
    KeepReads& k = reads.at("cp1251");
    for (k.after->MoveFirst(GisWholeWorld(), "", true); !k.after->Eof(); k.after->MoveNext())
      if (k.after->GetFieldEx(k.after->Shape(), "DXF_TYPE").AsString() == "TEXT")
        k.after->SetField(k.after->Shape()->MakeEditable(), "DXF_LABEL",
                          TGIS_Variant("\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9"));
    k.after->SaveData();
    EXPECT_NE(readText(k.file).find("\r\n\xcf\xf0\xe8\xe2\xe5\xf2 caf\\U+00E9\r\n"), std::string::npos);
    auto again = openDxf(k.file);
    for (again->MoveFirst(GisWholeWorld(), "", true); !again->Eof(); again->MoveNext())
      if (again->GetFieldEx(again->Shape(), "DXF_TYPE").AsString() == "TEXT") {
        EXPECT_EQ(again->GetFieldEx(again->Shape(), "DXF_LABEL").AsString(),
                  "\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9");
      }
  }
  const std::string& styles = reads.at("styles").saved;
  EXPECT_NE(styles.find("\r\nPATH=C:\\Pictures\\Rome\r\n"), std::string::npos);
  EXPECT_NE(styles.find("\r\nC:\\Pictures\\Rome\r\n"), std::string::npos);
  EXPECT_EQ(styles.find("\\\\"), std::string::npos) << "a backslash doubled";

  // No $DWGCODEPAGE: the layer's code page, else 1252.
  const std::string path = put("no_codepage.dxf", drawing("0\nTEXT\n8\n\xd1\xeb\xee\xe9\n10\n0\n20\n0\n1\n\xcf\xf0\xe8\n"));
  for (const int32_t cp : {1251, 0}) {
    TGIS_LayerDXF l;
    l.Path = path;
    l.UseConfig = false;
    l.CodePage = cp;
    l.Open();
    EXPECT_EQ(l.GetField(1, "DXF_LABEL").AsString(), cp ? "\u041f\u0440\u0438" : "\u00cf\u00f0\u00e8");
    EXPECT_EQ(l.GetField(1, "DXF_LAYER").AsString(), cp ? "\u0421\u043b\u043e\u0439" : "\u00d1\u00eb\u00ee\u00e9");
  }
}

// A text drawing that opens with a UTF-8 byte-order mark is read, as OGR
// reads it, its text taken for UTF-8 (the mark says so; OGR reads the text
// of a drawing that declares no code page in 1252 whatever the mark says,
// "\xCE\xA9" as two letters).
TEST(LayerDxf, ByteOrderMarkAccepted) {
  const std::string body = drawing("0\nTEXT\n8\nL\n10\n1\n20\n2\n1\n\xce\xa9mega\n0\nLINE\n8\nL\n10\n0\n20\n0\n11\n1\n21\n1\n");
  const std::string path = put("bom.dxf", "\xef\xbb\xbf" + body);
  const std::string head = readText(path).substr(0, 40);
  EXPECT_EQ(GisIdentifyDXF(cc::ByteView(reinterpret_cast<const uint8_t*>(head.data()), head.size())),
            cc::FormatMatch::Yes);
  auto l = openDxf(path);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->GetField(1, "DXF_LABEL").AsString(), "\u03a9mega");
  EXPECT_EQ(l->GetField(2, "DXF_TYPE").AsString(), "LINE");
  const std::vector<std::string> peer = ogrLines(path);
  if (peer.empty()) GTEST_SKIP() << "OGR (/usr/bin/python3 osgeo) not available";
  ASSERT_EQ(peer.size(), 2u);
  EXPECT_EQ(split(peer[0], '|').back(), Cp1252ToUtf8("\xce\xa9mega"));
}

// The bounds a file's size sets leave real drawings alone: 10,000
// insertions of a symbol of 60 lines (600,000 lines from 350 KB, each
// reference as short as the format allows) open whole.
TEST(LayerDxf, ManyReferencesOfARealDrawingOpen) {
  std::string block = "0\nBLOCK\n2\nS\n70\n0\n10\n0\n20\n0\n";
  for (int k = 0; k < 60; ++k) block += fmt::format("0\nLINE\n8\n0\n10\n{}\n20\n0\n11\n{}\n21\n1\n", k, k + 1);
  block += "0\nENDBLK\n";
  std::string ents;
  for (int k = 0; k < 10000; ++k) ents += fmt::format("0\nINSERT\n8\n0\n2\nS\n10\n{}\n20\n{}\n", k % 100, k / 100);
  auto l = openDxf(put("symbols.dxf", drawing(ents, block)));
  EXPECT_EQ(l->GetLastUid(), 600000);
}

// A save over a drawing whose blocks hold entities the layer does not
// draw (a RAY), or whose blocks' entities of a frozen layer were not
// loaded, is refused naming what would be lost; the file stays.
TEST(LayerDxf, SaveOverBlocksWithEntitiesNotReadIsRefused) {
  const std::string block =
      "0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n"
      "0\nRAY\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n0\nLINE\n8\nFRZ\n10\n0\n20\n0\n11\n2\n21\n2\n0\nENDBLK\n";
  const std::string tables = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\nFRZ\n70\n1\n62\n4\n0\nENDTAB\n0\nENDSEC\n";
  std::string text = drawing("0\nINSERT\n8\n0\n2\nB\n10\n5\n20\n5\n0\nPOINT\n8\n0\n10\n1\n20\n1\n", block);
  text.insert(text.find("0\nSECTION\n2\nBLOCKS"), tables);
  const std::string path = put("ray_in_block.dxf", text);
  auto l = openDxf(path);
  l->SetField(l->GetShape(2)->MakeEditable(), "DXF_LAYER", TGIS_Variant(std::string("edited")));
  std::string what;
  try {
    l->SaveData();
  } catch (const EGIS_Exception& e) {
    what = e.Message();
  }
  EXPECT_NE(what.find("LINE on frozen layer \"FRZ\" in a block, RAY in \"" + path + "\""), std::string::npos)
      << what;
  EXPECT_EQ(readText(path), text);
}

// A block definition with entities that nothing inserts would vanish from
// a save (which writes blocks where they are drawn): the save is refused
// naming it. A block inserted only from another block is drawn, and a
// drawing without the spare block saves. An arrowhead ("_DOT") that no
// dimension uses is not counted: programs define them unasked.
TEST(LayerDxf, SaveOverBlocksNothingInsertsIsRefused) {
  auto block = [](const std::string& name, const std::string& body) {
    return "0\nBLOCK\n2\n" + name + "\n70\n0\n10\n0\n20\n0\n" + body + "0\nENDBLK\n";
  };
  const std::string line = "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n";
  const std::string used = block("USED", line + "0\nINSERT\n8\n0\n2\nNEST\n10\n2\n20\n2\n") + block("NEST", line);
  const std::string ents = "0\nINSERT\n8\n0\n2\nUSED\n10\n5\n20\n5\n0\nPOINT\n8\nEDIT\n10\n1\n20\n1\n";
  for (const bool spare : {true, false}) {
    SCOPED_TRACE(spare);
    const std::string text = drawing(ents, used + (spare ? block("SPARE", line) + block("*EMPTY", "") + block("_DOT", line) : ""));
    const std::string path = put("spare_block.dxf", text);
    auto l = openDxf(path);
    for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext())
      if (l->GetFieldEx(l->Shape(), "DXF_LAYER").AsString() == "EDIT")
        l->SetField(l->Shape()->MakeEditable(), "DXF_LAYER", TGIS_Variant(std::string("EDITED")));
    std::string what;
    try {
      l->SaveData();
    } catch (const EGIS_Exception& e) {
      what = e.Message();
    }
    if (spare) {
      EXPECT_NE(what.find("block \"SPARE\" that nothing inserts in \"" + path + "\""), std::string::npos) << what;
      EXPECT_EQ(what.find("NEST"), std::string::npos) << what;
      EXPECT_EQ(what.find("_DOT"), std::string::npos) << what;
      EXPECT_EQ(readText(path), text);
    } else {
      EXPECT_EQ(what, "");
      EXPECT_NE(readText(path).find("EDITED"), std::string::npos);
    }
  }
}

// Drawings this layer wrote while it escaped its values (they carry its
// comment) still read as they were written: a doubled backslash is one,
// "\P" a line break; the same groups in any other drawing stand as they
// are.
TEST(LayerDxf, DrawingsOfEarlierSavesReadAsWritten) {
  const std::string ents =
      "0\nTEXT\n8\n0\n10\n0\n20\n0\n1\nC:\\\\Pictures\\Rome\n"
      "1001\nADE\n1002\n{\n1000\nPATH=C:\\\\Pictures\\PRome\n1002\n}\n";
  const std::string comment = "999\nADE values escape \\ as \\\\, line breaks as \\P and \\R\n";
  struct Case {
    const char* name;
    std::string header, label, path;
  };
  for (const Case& c : {Case{"ours", comment, "C:\\Pictures\\Rome", "C:\\Pictures\nRome"},
                        Case{"other", "", "C:\\\\Pictures\\Rome", "C:\\\\Pictures\\PRome"}}) {
    SCOPED_TRACE(c.name);
    auto l = openDxf(put(std::string("earlier_") + c.name + ".dxf", drawing(ents, "", c.header)));
    EXPECT_EQ(l->GetField(1, "DXF_LABEL").AsString(), c.label);
    EXPECT_EQ(l->GetField(1, "PATH").AsString(), c.path);
  }
}

// What a block reference of paper space makes stays in paper space through
// a save, as does an entity of paper space; model space keeps its own.
TEST(LayerDxf, PaperSpaceReferencesStayInPaperSpace) {
  const std::string block = "0\nBLOCK\n2\nB\n70\n0\n10\n0\n20\n0\n0\nLINE\n8\nIN\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDBLK\n";
  const std::string path = put("paper_insert.dxf",
                               drawing("0\nINSERT\n67\n1\n8\n0\n2\nB\n10\n5\n20\n5\n"
                                       "0\nPOINT\n67\n1\n8\nPAPER\n10\n1\n20\n1\n0\nPOINT\n8\nMODEL\n10\n2\n20\n2\n",
                                       block));
  auto l = openDxf(path);
  l->SetField(l->GetShape(3)->MakeEditable(), "DXF_LAYER", TGIS_Variant(std::string("EDITED")));
  l->SaveData();
  const std::string saved = readText(path);
  for (const char* layer : {"IN", "PAPER"})
    EXPECT_NE(saved.find(fmt::format(" 67\r\n     1\r\n  8\r\n{}\r\n", layer)), std::string::npos) << layer;
  EXPECT_EQ(saved.find(" 67\r\n     1\r\n  8\r\nEDITED\r\n"), std::string::npos);
  EXPECT_NE(saved.find("  8\r\nEDITED\r\n"), std::string::npos);
}

// The entities of a layout other than the active one stand in a block the
// save does not write: a save over such a drawing is refused naming them.
TEST(LayerDxf, SaveOverOtherLayoutsIsRefused) {
  NEED_FIXTURES();
  const std::string path = tempDir() + "/layouts.dxf";
  const std::string py =
      "import ezdxf,sys\n"
      "d = ezdxf.new('R2000')\n"
      "d.modelspace().add_line((0, 0), (1, 1))\n"
      "d.layout('Layout1').add_line((0, 0), (2, 2))\n"
      "d.layouts.new('Second').add_circle((0, 0), 1)\n"
      "d.saveas(sys.argv[1])\n";
  ASSERT_EQ(runEzdxf("layouts", py, "'" + path + "'"), 0);
  const std::string before = readText(path);
  auto l = openDxf(path);
  l->SetField(l->GetShape(1)->MakeEditable(), "DXF_LAYER", TGIS_Variant(std::string("edited")));
  std::string what;
  try {
    l->SaveData();
  } catch (const EGIS_Exception& e) {
    what = e.Message();
  }
  EXPECT_NE(what.find("CIRCLE of layout block \"*Paper_Space0\""), std::string::npos) << what;
  EXPECT_EQ(readText(path), before);
}

// A drawing held in memory (read where it lies) gives what the same file
// on the disk gives: every shape, point and value, the description and the
// extent, and the same error where it fails.
TEST(LayerDxf, DrawingInMemoryReadsAsOnTheDisk) {
  const std::string header = "9\n$ACADVER\n1\nAC1015\n9\n$EXTMIN\n10\n-5.0\n20\n-6.0\n30\n0.0\n9\n$EXTMAX\n10\n50.0\n20\n"
                             "60.0\n30\n0.0\n9\n$CUSTOM\n1\nkept\n70\n3\n";
  const std::string block = "0\nBLOCK\n8\n0\n2\nB\n70\n0\n10\n0.0\n20\n0.0\n30\n0.0\n0\nLINE\n8\n0\n10\n0.0\n20\n0.0\n30\n"
                            "0.0\n11\n1.0\n21\n1.0\n31\n0.0\n0\nENDBLK\n8\n0\n";
  const std::string entities =
      "0\nPOINT\n8\nA\n10\n1.5\n20\n2.5\n30\n3.5\n0\nTEXT\n8\nT\n10\n4.0\n20\n5.0\n30\n0.0\n40\n0.5\n50\n30.0\n1\nlabel\n"
      "0\nINSERT\n8\nA\n2\nB\n10\n10.0\n20\n10.0\n30\n0.0\n41\n2.0\n42\n2.0\n50\n90.0\n"
      "0\nLWPOLYLINE\n8\nA\n90\n3\n70\n1\n10\n0.0\n20\n0.0\n10\n4.0\n20\n0.0\n42\n0.5\n10\n4.0\n20\n4.0\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"whole", drawing(entities, block, header)},
      {"no header values", drawing(entities, block)},
      {"fixture", readText(std::string(CC_TEST_DATA) + "/cadxml/dxf/drawing.dxf")},
      {"cut short", drawing(entities, block, header).substr(0, 300)},
      {"empty", ""},
  };
  auto describe = [](const std::string& path, std::shared_ptr<const cc::files::FileSource> source) {
    std::string out;
    try {
      std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, source);
      auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
      if (!v) return std::string("no layer");
      v->UseConfig = false;
      v->Open();
      const TGIS_Extent e = v->getExtent();
      out = v->FileInfo + fmt::format(" {} {} {} {}\n", e.XMin, e.YMin, e.XMax, e.YMax);
      for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof(); v->MoveNext()) {
        TGIS_Shape* s = v->Shape();
        out += fmt::format("{} {}:", s->getUid(), int(s->getShapeType()));
        for (int32_t p = 0; p < s->GetNumParts(); ++p)
          for (int32_t k = 0; k < s->GetPartSize(p); ++k) {
            const TGIS_Point3D q = s->GetPoint3D(p, k);
            out += fmt::format(" {} {} {}", q.X, q.Y, q.Z);
          }
        for (const TGIS_FieldInfo& f : v->getFields()) out += " " + f.Name + "=" + VarToStr(v->GetFieldEx(s, f.Name));
        out += "\n";
      }
    } catch (const EGIS_Exception& e) {
      // The message names the file: only its number is compared.
      out = "error " + std::to_string(e.ErrorCode);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = put("memory.dxf", c.text);
    auto memory = std::make_shared<cc::files::MemoryFiles>();
    memory->AddView("/memory/drawing.dxf",
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()));
    const std::string fromDisk = describe(disk, nullptr);
    EXPECT_EQ(describe("/memory/drawing.dxf", memory), fromDisk);
    if (std::string_view(c.name) == "whole") {
      EXPECT_NE(fromDisk.find("label"), std::string::npos) << fromDisk;
    }
  }
}
