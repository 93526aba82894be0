// CGM symbols: small binary and clear-text files of our own, files written
// by GNU plotutils (tests/data/symbols, made by make_plotutils_cgm.sh), the
// hostile cases, and the drawing through the recording backend.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisStreams.h"
#include "platform/GdiRecorder.h"
#include "platform/OpenInfo.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using core_test::freshDir;
using core_test::writeFile;

// ---- writing binary CGM

std::string w16(int v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string i8(int v) { return std::string(1, char(v & 0xFF)); }
std::string f32(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return w16(int(u >> 16)) + w16(int(u & 0xFFFF));
}
std::string pts16(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += w16(x);
  return s;
}

struct Binary {
  std::string b;
  Binary() { cmd(0, 1, ""); }  // BEGIN METAFILE
  Binary& cmd(int cls, int id, const std::string& p) {
    const size_t n = p.size();
    if (n < 31) {
      b += w16((cls << 12) | (id << 5) | int(n));
    } else {
      b += w16((cls << 12) | (id << 5) | 31);
      b += w16(int(n));
    }
    b += p;
    if (n & 1) b += '\0';
    return *this;
  }
  std::vector<uint8_t> bytes() const { return {b.begin(), b.end()}; }
};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TGIS_CgmResult parse(const std::vector<uint8_t>& d) {
  TGIS_CgmResult r;
  GisReadCgm(d, r, "test.cgm");
  return r;
}

using Pts = std::vector<TPoint>;

struct DrawFixture {
  gdi::RecorderBackend rec;
  TGIS_GDI gdi{rec};
  TGIS_SymbolViewer viewer;
  DrawFixture() { viewer.Canvas = &gdi; }
};

std::string dataFile(const std::string& name) {
  return (fs::path(CC_TEST_DATA) / "symbols" / name).string();
}

std::vector<uint8_t> readData(const std::string& name) {
  const std::string s = core_test::readFile(dataFile(name));
  return bytesOf(s);
}

}  // namespace

TEST(SymbolCgm, BinaryBasics) {
  // VDC EXTENT (0, 0) to (100, 50): scale 10, natural size 500.
  Binary f;
  f.cmd(2, 6, pts16({0, 0, 100, 50}))
      .cmd(1, 4, w16(8))                // INTEGER PRECISION 8
      .cmd(5, 3, i8(7))                 // LINE WIDTH: odd length, one pad byte
      .cmd(2, 2, w16(1))                // direct colours
      .cmd(5, 4, "\xFF\x00\x00"s)       // LINE COLOUR red
      .cmd(4, 1, pts16({0, 0, 10, 20, 30, 0}));
  auto r = parse(f.bytes());
  EXPECT_TRUE(r.IsBinary);
  EXPECT_EQ(r.VdcScale, 10);
  EXPECT_EQ(std::vector<int32_t>(r.VdcExtent, r.VdcExtent + 4),
            (std::vector<int32_t>{0, 0, 1000, 500}));
  EXPECT_EQ(r.NaturalSize, 500);
  ASSERT_EQ(r.Primitives.size(), 2u);
  const auto& p = r.Primitives[0];
  EXPECT_EQ(p.Kind, 1);
  EXPECT_EQ(p.PenWidth, 7);
  EXPECT_EQ(p.PenColour, 0x0000FFu);
  EXPECT_EQ(p.BrushStyle, bsClear);
  EXPECT_EQ(p.Points, (Pts{{0, 0}, {100, -200}, {300, 0}}));
  EXPECT_EQ(r.Primitives[1].Kind, 0);

  // A large extent keeps scale 1; a very flat one maps its diagonal.
  Binary g;
  g.cmd(2, 6, pts16({0, 0, 2000, 1000}));
  r = parse(g.bytes());
  EXPECT_EQ(r.VdcScale, 1);
  EXPECT_EQ(r.NaturalSize, 1000);
  Binary h;
  h.cmd(2, 6, pts16({0, 0, 20000, 10}));
  r = parse(h.bytes());
  EXPECT_NEAR(r.NaturalSize, std::hypot(20000.0, 10.0), 1e-9);
}

TEST(SymbolCgm, BinaryShapesAndAttributes) {
  Binary f;
  f.cmd(2, 6, pts16({-1000, -1000, 1000, 1000}))
      .cmd(1, 12, w16((5 << 12) | (28 << 5) | 2) + w16(4))  // defaults: EDGE WIDTH 4
      .cmd(5, 34, i8(1) + "\x00\xFF\x00"s + "\x00\x00\xFF"s)  // table: 1 green, 2 blue
      .cmd(5, 23, i8(1))                                      // FILL COLOUR index 1
      .cmd(5, 29, i8(2))                                      // EDGE COLOUR index 2
      .cmd(5, 22, w16(3))                                     // INTERIOR STYLE hatch: solid
      .cmd(5, 30, w16(0))                                     // EDGE VISIBILITY off
      .cmd(4, 11, pts16({0, 0, 10, 20}))                      // RECTANGLE
      .cmd(4, 7, pts16({0, 0, 5, 5, 10, 0}))                  // POLYGON
      .cmd(4, 8, pts16({0, 0, 1, 5, 5, 1, 10, 0, 3}))         // POLYGON SET
      .cmd(5, 22, w16(4))                                     // empty: clear
      .cmd(4, 12, pts16({100, 100, 50}));                     // CIRCLE
  auto r = parse(f.bytes());
  ASSERT_EQ(r.Primitives.size(), 5u);
  const auto& rect = r.Primitives[0];
  EXPECT_EQ(rect.Kind, 2);
  EXPECT_EQ(rect.FillColour, 0x00FF00u);
  EXPECT_EQ(rect.PenColour, 0xFF0000u);
  EXPECT_EQ(rect.BrushStyle, bsSolid);
  EXPECT_EQ(rect.PenStyle, psClear);
  EXPECT_EQ(rect.PenWidth, 4);
  EXPECT_EQ(rect.Points, (Pts{{0, 0}, {10, 0}, {10, -20}, {0, -20}, {0, 0}}));
  EXPECT_EQ(r.Primitives[1].Points, (Pts{{0, 0}, {5, -5}, {10, 0}}));
  EXPECT_EQ(r.Primitives[2].Points, (Pts{{0, 0}, {5, -5}, {10, 0}}));
  const auto& circle = r.Primitives[3];
  EXPECT_EQ(circle.BrushStyle, bsClear);
  ASSERT_EQ(circle.Points.size(), 90u);
  for (const auto& p : circle.Points)
    EXPECT_NEAR(std::hypot(p.X - 100.0, p.Y + 100.0), 50.0, 1.0);
  EXPECT_EQ(circle.Points.front(), circle.Points.back());
}

TEST(SymbolCgm, ArcSpansAndPointCounts) {
  struct Case {
    double Degrees;
    size_t Points;
  } cases[] = {{30, 12}, {60, 23}, {120, 46}, {200, 90}, {300, 90}};
  for (const auto& c : cases) {
    const double t = c.Degrees * M_PI / 180;
    const int ex = int(std::lround(100 * std::cos(t))), ey = int(std::lround(100 * std::sin(t)));
    Binary f;
    f.cmd(2, 6, pts16({-1000, -1000, 1000, 1000}))
        .cmd(4, 15, pts16({0, 0, 100, 0, ex, ey, 100}));  // CIRCULAR ARC CENTRE
    auto r = parse(f.bytes());
    ASSERT_EQ(r.Primitives.size(), 2u);
    const auto& arc = r.Primitives[0];
    EXPECT_EQ(arc.Kind, 1);
    EXPECT_EQ(arc.Points.size(), c.Points) << c.Degrees;
    // Counter-clockwise in the file's coordinates: from the start vector to
    // the end vector, y turned downward.
    EXPECT_EQ(arc.Points.front(), (TPoint{100, 0}));
    EXPECT_NEAR(arc.Points.back().X, ex, 1.5) << c.Degrees;
    EXPECT_NEAR(arc.Points.back().Y, -ey, 1.5) << c.Degrees;
  }
  // An ellipse (full) and an elliptical arc.
  Binary e;
  e.cmd(2, 6, pts16({-1000, -1000, 1000, 1000}))
      .cmd(4, 17, pts16({0, 0, 200, 0, 0, 100}))
      .cmd(4, 18, pts16({0, 0, 200, 0, 0, 100, 200, 0, 0, 100}));
  auto r = parse(e.bytes());
  ASSERT_EQ(r.Primitives.size(), 3u);
  EXPECT_EQ(r.Primitives[0].Kind, 2);
  ASSERT_EQ(r.Primitives[0].Points.size(), 90u);
  for (const auto& p : r.Primitives[0].Points)
    EXPECT_NEAR(p.X * p.X / 40000.0 + p.Y * p.Y / 10000.0, 1.0, 0.03);
  // The elliptical arc: a quarter from the end of one diameter to the end
  // of the other.
  EXPECT_EQ(r.Primitives[1].Kind, 1);
  EXPECT_EQ(r.Primitives[1].Points.front(), (TPoint{200, 0}));
  EXPECT_EQ(r.Primitives[1].Points.back(), (TPoint{0, -100}));
}

TEST(SymbolCgm, HostileBinaryFilesEndOrAreRefused) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  // Unknown precisions: the commands whose values cannot be read end there
  // instead of reading nothing forever.
  {
    Binary f;
    f.cmd(3, 1, w16(12))  // VDC INTEGER PRECISION 12
        .cmd(4, 1, pts16({0, 0, 10, 10}))
        .cmd(5, 34, i8(0) + "\x01\x02\x03"s)
        .cmd(4, 7, pts16({0, 0, 10, 10}));
    auto r = parse(f.bytes());
    ASSERT_EQ(r.Primitives.size(), 3u);
    EXPECT_TRUE(r.Primitives[0].Points.empty());
    EXPECT_TRUE(r.Primitives[1].Points.empty());
  }
  {
    Binary f;
    f.cmd(1, 3, w16(1))                    // VDC TYPE real
        .cmd(3, 2, w16(0) + w16(7))        // VDC REAL PRECISION 7
        .cmd(4, 1, pts16({0, 0, 10, 10}))
        .cmd(1, 4, w16(5))                 // INTEGER PRECISION 5
        .cmd(5, 3, w16(9));                // LINE WIDTH
    auto r = parse(f.bytes());
    ASSERT_EQ(r.Primitives.size(), 2u);
    EXPECT_TRUE(r.Primitives[0].Points.empty());
  }
  // An empty or inverted extent keeps scale 1.
  for (auto ext : {std::initializer_list<int>{0, 0, 0, 0}, {100, 100, 0, 0}, {5, 5, 5, 5}}) {
    Binary f;
    f.cmd(2, 6, pts16(ext)).cmd(4, 1, pts16({1, 2}));
    auto r = parse(f.bytes());
    EXPECT_EQ(r.VdcScale, 1);
    EXPECT_GE(r.NaturalSize, 1);
    EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}}));
  }
  // Non-finite reals refuse the file; huge ones saturate.
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    Binary f;
    f.cmd(1, 3, w16(1)).cmd(2, 6, f32(0) + f32(0) + f32(bad) + f32(1));
    EXPECT_THROW(parse(f.bytes()), EGIS_Exception);
    Binary g;
    g.cmd(1, 3, w16(1)).cmd(4, 1, f32(0) + f32(bad));
    EXPECT_THROW(parse(g.bytes()), EGIS_Exception);
  }
  {
    Binary f;
    f.cmd(1, 3, w16(1)).cmd(2, 6, f32(0) + f32(0) + f32(1e-30f) + f32(1e-30f))
        .cmd(4, 1, f32(3e38f) + f32(-3e38f));
    auto r = parse(f.bytes());
    EXPECT_EQ(r.Primitives[0].Points, (Pts{{INT32_MAX, INT32_MAX}}));
  }
  // Vectors longer than the radius: the angles are taken at the limit.
  {
    Binary f;
    f.cmd(2, 6, pts16({-1000, -1000, 1000, 1000})).cmd(4, 15, pts16({0, 0, 500, 7, -3, 900, 10}));
    auto r = parse(f.bytes());
    ASSERT_GE(r.Primitives[0].Points.size(), 12u);
    for (const auto& p : r.Primitives[0].Points) EXPECT_NEAR(std::hypot(p.X, p.Y), 10, 1.0);
  }
  // An odd-length list: the pad byte is no value, and the next command is
  // read where it starts.
  {
    Binary f;
    f.cmd(1, 4, w16(8)).cmd(3, 1, w16(8)).cmd(4, 1, i8(1) + i8(2) + i8(3)).cmd(4, 1, i8(4) + i8(5));
    auto r = parse(f.bytes());
    ASSERT_EQ(r.Primitives.size(), 3u);
    EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}}));
    EXPECT_EQ(r.Primitives[1].Points, (Pts{{4, -5}}));
  }
  // Truncated: what was read is kept.
  {
    Binary f;
    f.cmd(4, 1, pts16({1, 2, 3, 4})).cmd(4, 1, pts16({5, 6, 7, 8}));
    auto d = f.bytes();
    d.resize(d.size() - 3);
    auto r = parse(d);
    ASSERT_EQ(r.Primitives.size(), 3u);
    EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}, {3, -4}}));
    EXPECT_EQ(r.Primitives[1].Points, (Pts{{5, -6}}));
  }
  // A command in two partitions.
  {
    Binary f;
    f.b += w16((4 << 12) | (1 << 5) | 31) + w16(0x8000 | 4) + pts16({1, 2});
    f.b += w16(4) + pts16({3, 4});
    f.cmd(4, 1, pts16({9, 9}));
    auto r = parse(f.bytes());
    ASSERT_EQ(r.Primitives.size(), 3u);
    EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}, {3, -4}}));
    EXPECT_EQ(r.Primitives[1].Points, (Pts{{9, -9}}));
  }
  // Neither binary nor "BEGMF".
  EXPECT_THROW(parse(bytesOf(" BEGMF;")), EGIS_Exception);
  EXPECT_THROW(parse(bytesOf("")), EGIS_Exception);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 2.0);
}

TEST(SymbolCgm, ClearText) {
  const std::string text =
      "begmf 'ours; with a semicolon';\n"
      "mfversion 1;\n"
      "VDCEXT 0 0 100 50;\n"
      "COLRTABLE 3 255 0 0;\n"
      "LINECOLR 3;\r\n"
      "LINEWIDTHMODE mm; LINEWIDTH 2.54;\n"
      "LINE (0,0) (10,20) (30, 0);\n"
      "LINE 0 0 10 10 0 0 ;\n"
      "COLRMODE direct; FILLCOLR 0 0 255; INTSTYLE solid; EDGEVIS off;\n"
      "EDGEWIDTHMODE scaled; EDGEWIDTH 0.5;\n"
      "RECT (0,0) (10,10);\n"
      "CIRCLE (50, 25) 5;\n"
      "TEXT 0 0 final 'x';\n"
      "ENDMF;\n";
  auto r = parse(bytesOf(text));
  EXPECT_FALSE(r.IsBinary);
  EXPECT_EQ(r.VdcScale, 10);
  EXPECT_EQ(r.NaturalSize, 500);
  ASSERT_EQ(r.Primitives.size(), 5u);
  EXPECT_EQ(r.Primitives[0].Points, (Pts{{0, 0}, {100, -200}, {300, 0}}));
  EXPECT_EQ(r.Primitives[0].PenColour, 0x0000FFu);
  EXPECT_EQ(r.Primitives[0].PenWidth, 10);  // round(2.54 * 96 / 25.4)
  EXPECT_EQ(r.Primitives[1].Points, (Pts{{0, 0}, {100, -100}, {0, 0}}));
  EXPECT_EQ(r.Primitives[2].FillColour, 0xFF0000u);
  EXPECT_EQ(r.Primitives[2].BrushStyle, bsSolid);
  EXPECT_EQ(r.Primitives[2].PenStyle, psClear);
  EXPECT_EQ(r.Primitives[2].PenWidth, 28);  // round(0.5 * 1440 / 25.4)
  EXPECT_EQ(r.Primitives[2].Points.size(), 5u);
  EXPECT_EQ(r.Primitives[3].Points.size(), 90u);

  // Real coordinates are scaled before they are rounded.
  r = parse(bytesOf("BEGMF; VDCTYPE real; VDCEXT 0 0 1 0.5; LINE 0.25 0.125 0.5 0.5;"));
  EXPECT_EQ(r.VdcScale, 1000);
  EXPECT_EQ(r.NaturalSize, 500);
  EXPECT_EQ(r.Primitives[0].Points, (Pts{{250, -125}, {500, -500}}));

  // A value that is no number refuses the file.
  EXPECT_THROW(parse(bytesOf("BEGMF; VDCEXT 0 0 abc 1;")), EConvertError);
  // Values end at commas, semicolons and brackets without blanks, and a
  // quoted piece inside a token keeps its separators.
  r = parse(bytesOf("BEGMF 'a;b'x;LINE 1,2,3,4;LINE(5,6)(7,8);FOO x'1,2;'y,9;LINE 10 11 12 13"));
  ASSERT_EQ(r.Primitives.size(), 4u);
  EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}, {3, -4}}));
  EXPECT_EQ(r.Primitives[1].Points, (Pts{{5, -6}, {7, -8}}));
  EXPECT_EQ(r.Primitives[2].Points, (Pts{{10, -11}, {12, -13}}));

  // Unknown elements and a file without its end are read to the end.
  r = parse(bytesOf("BEGMF; FOO 1 2 3; LINE 1 2 3 4"));
  EXPECT_EQ(r.Primitives[0].Points, (Pts{{1, -2}, {3, -4}}));
}

TEST(SymbolCgm, PlotutilsFilesDrawTheirShapes) {
  // Both encodings of the same plot give the same geometry.
  for (const char* stem : {"graph", "shapes"}) {
    SCOPED_TRACE(stem);
    auto bin = parse(readData(std::string(stem) + "_binary.cgm"));
    auto txt = parse(readData(std::string(stem) + "_text.cgm"));
    EXPECT_TRUE(bin.IsBinary);
    EXPECT_FALSE(txt.IsBinary);
    EXPECT_EQ(std::vector<int32_t>(bin.VdcExtent, bin.VdcExtent + 4),
              std::vector<int32_t>(txt.VdcExtent, txt.VdcExtent + 4));
    ASSERT_EQ(bin.Primitives.size(), txt.Primitives.size());
    for (size_t i = 0; i < bin.Primitives.size(); ++i) {
      EXPECT_EQ(bin.Primitives[i].Kind, txt.Primitives[i].Kind) << i;
      EXPECT_EQ(bin.Primitives[i].Points, txt.Primitives[i].Points) << i;
      EXPECT_EQ(bin.Primitives[i].BrushStyle, txt.Primitives[i].BrushStyle) << i;
      EXPECT_EQ(bin.Primitives[i].PenStyle, txt.Primitives[i].PenStyle) << i;
      EXPECT_EQ(bin.Primitives[i].PenWidth, txt.Primitives[i].PenWidth) << i;
    }
  }
  // The plot: the frame, tick lines, the filled triangle under the points
  // with its edge hidden, and the line through the points.
  auto g = parse(readData("graph_text.cgm"));
  EXPECT_EQ(std::vector<int32_t>(g.VdcExtent, g.VdcExtent + 4),
            (std::vector<int32_t>{-8191, -8191, 8191, 8191}));
  const auto& frame = g.Primitives.front();
  EXPECT_EQ(frame.Kind, 2);
  EXPECT_EQ(frame.Points,
            (Pts{{-4915, 4915}, {4915, 4915}, {4915, -4915}, {-4915, -4915}, {-4915, 4915}}));
  EXPECT_EQ(frame.PenWidth, 19);
  EXPECT_EQ(frame.BrushStyle, bsClear);
  ASSERT_GE(g.Primitives.size(), 4u);
  const auto& tri = g.Primitives[g.Primitives.size() - 3];
  EXPECT_EQ(tri.Kind, 2);
  EXPECT_EQ(tri.Points, (Pts{{-4915, 4915}, {0, -4915}, {4915, 4915}}));
  EXPECT_EQ(tri.BrushStyle, bsSolid);
  EXPECT_EQ(tri.PenStyle, psClear);
  const auto& data = g.Primitives[g.Primitives.size() - 2];
  EXPECT_EQ(data.Kind, 1);
  EXPECT_EQ(data.Points, tri.Points);
  EXPECT_EQ(data.PenStyle, psSolid);
  size_t ticks = 0;
  for (const auto& p : g.Primitives)
    if (p.Kind == 1 && p.Points.size() == 2) ++ticks;
  EXPECT_GT(ticks, 40u);

  // The shapes: a circle, an ellipse and a box; the reversed arc is an
  // element this reader passes over.
  auto s = parse(readData("shapes_binary.cgm"));
  ASSERT_EQ(s.Primitives.size(), 4u);
  ASSERT_EQ(s.Primitives[0].Points.size(), 90u);
  for (const auto& p : s.Primitives[0].Points)
    EXPECT_NEAR(std::hypot(p.X + 1280.0, p.Y + 1792.0), 1024, 1.0);
  ASSERT_EQ(s.Primitives[1].Points.size(), 90u);
  for (const auto& p : s.Primitives[1].Points)
    EXPECT_NEAR(std::pow((p.X - 1280.0) / 1024, 2) + std::pow((p.Y - 256.0) / 512, 2), 1.0, 0.01);
  EXPECT_EQ(s.Primitives[2].Points,
            (Pts{{512, 2816}, {2048, 2816}, {2048, 1792}, {512, 1792}, {512, 2816}}));
}

TEST(SymbolCgm, SymbolDrawsItsPrimitives) {
  auto dir = freshDir("symbol-cgm");
  Binary f;
  f.cmd(2, 6, pts16({-50, -25, 50, 25}))           // scale 10: (-500, -250) .. (500, 250)
      .cmd(5, 4, "\x05"s)                         // LINE COLOUR index 5 (table: black)
      .cmd(4, 1, pts16({0, 0, 10, 0}))            // a line, before any interior style
      .cmd(4, 1, pts16({0, 0, 10, 0, 10, 10, 0, 0}))  // closed: filled
      .cmd(5, 22, w16(1))                         // solid
      .cmd(4, 7, pts16({0, 0, 10, 0, 10, 10}));
  const std::string path = writeFile(dir / "Sign.cgm", f.b);
  TGIS_SymbolList list;
  auto* sym = dynamic_cast<TGIS_SymbolCGM*>(list.Prepare(path));
  ASSERT_NE(sym, nullptr);
  EXPECT_TRUE(sym->getIsBinary());

  DrawFixture d;
  // 500 pixels for a natural size of 500: scale 1.
  sym->Prepare(&d.viewer, -500, 0x0000FF, 0xFF0000, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(sym->getScale(), 1);
  EXPECT_EQ(sym->getPreparedWidth(), 1000);
  EXPECT_EQ(sym->getPreparedHeight(), 500);
  d.rec.Ops.clear();
  sym->Draw(1000, 2000);
  auto& ops = d.rec.Ops;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Name, "Polyline");
  EXPECT_EQ(ops[0].Points, (std::vector<gdi::Point>{{1000, 2000}, {1100, 2000}}));
  EXPECT_EQ(ops[0].Pen.Colour, 0x0000FFu);  // clear interior: the first colour
  EXPECT_EQ(ops[1].Name, "Polygon");          // a closed line fills
  EXPECT_EQ(ops[1].Brush.Style, gdi::BS_NULL);
  EXPECT_EQ(ops[2].Name, "Polygon");
  EXPECT_EQ(ops[2].Brush.Colour, 0x0000FFu);
  EXPECT_EQ(ops[2].Brush.Style, gdi::BS_SOLID);
  EXPECT_EQ(ops[2].Pen.Colour, 0xFF0000u);  // solid interior: the second colour
  EXPECT_EQ(ops[2].Points, (std::vector<gdi::Point>{{1000, 2000}, {1100, 2000}, {1100, 1900}}));

  // RENDER colours keep the file's own colours (black here).
  sym->Prepare(&d.viewer, -500, GIS_RENDER_COLOR, GIS_RENDER_COLOR, 0, 0,
               gisLabelPositionMiddleCenter, nullptr);
  d.rec.Ops.clear();
  sym->Draw(0, 0);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Pen.Colour, 0x010101u);
  EXPECT_EQ(ops[2].Brush.Colour, 0x010101u);

  // Half the size and a quarter turn clockwise on the screen.
  sym->Prepare(&d.viewer, -250, 0xFF, 0xFF, M_PI / 2, 0, gisLabelPositionMiddleCenter, nullptr);
  d.rec.Ops.clear();
  sym->Draw(0, 0);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].Points, (std::vector<gdi::Point>{{0, 0}, {0, 50}}));

  // Positions use the extent: up-left puts the drawing's corner on the anchor.
  sym->Prepare(&d.viewer, -500, 0xFF, 0xFF, 0, 0, gisLabelPositionUpLeft, nullptr);
  EXPECT_EQ(sym->getOffsetX(), -500);
  EXPECT_EQ(sym->getOffsetY(), -250);
  sym->Prepare(&d.viewer, -500, 0xFF, 0xFF, 0, 0, gisLabelPositionDownRight, nullptr);
  EXPECT_EQ(sym->getOffsetX(), 500);
  EXPECT_EQ(sym->getOffsetY(), 250);

  // The cache is dropped and read again at the next drawing.
  sym->ClearCache();
  EXPECT_TRUE(sym->getPrimitives().empty());
  d.rec.Ops.clear();
  sym->Draw(0, 0);
  EXPECT_EQ(ops.size(), 3u);
  EXPECT_FALSE(sym->getPrimitives().empty());

  // Size 0 draws nothing; a file that is no CGM makes no symbol.
  sym->Prepare(&d.viewer, 0, 0xFF, 0xFF, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  d.rec.Ops.clear();
  sym->Draw(0, 0);
  EXPECT_TRUE(ops.empty());
  EXPECT_EQ(list.Prepare(writeFile(dir / "no.cgm", "hello")), nullptr);
  EXPECT_NE(list.Prepare(writeFile(dir / "text.CGM", "BEGMF; LINE 0 0 1 1;")), nullptr);
}

// A drawing keeps its figures scaled and turned from one anchor to the
// next; prepared again at another size, angle, position or map rotation,
// re-read after ClearCache, it draws what scaling and turning every figure
// again at every anchor draws.
TEST(SymbolCgm, KeptTurnedFiguresDrawAsTurningAtEveryAnchor) {
  struct Step {
    int32_t Size;
    double Angle, Rotation;
    TGIS_LabelPosition Position;
    bool Clear;
  };
  const std::vector<Step> steps = {
      {-500, 0, 0, gisLabelPositionMiddleCenter, false}, {-250, 0, 0, gisLabelPositionMiddleCenter, false},
      {-250, 0.3, 0, gisLabelPositionUpLeft, false},     {-250, 0.3, 0.5, gisLabelPositionUpLeft, false},
      {-37, 0.3, 0.5, gisLabelPositionDownRight, false}, {-37, 0.3, 0.5, gisLabelPositionDownRight, true},
      {-9, -2.0, 0, gisLabelPositionMiddleLeft, false},  {-500, 0, 0, gisLabelPositionMiddleCenter, false},
  };
  const std::vector<std::array<int32_t, 2>> anchors = {{0, 0}, {17, -3}, {1000, 2000}, {-40, 90}};
  for (const char* file : {"shapes_binary.cgm", "graph_text.cgm", "shapes_text.cgm"}) {
    auto draw = [&](bool keep) {
      GisCgmKeepTurnedFigures(keep);
      DrawFixture d;
      TGIS_SymbolCGM sym(dataFile(file));
      std::vector<gdi::RecordedOp> all;
      for (const Step& st : steps) {
        d.viewer.RotationAngle = st.Rotation;
        sym.Prepare(&d.viewer, st.Size, 0xFF, 0xFF00, st.Angle, 0, st.Position, nullptr);
        if (st.Clear) sym.ClearCache();
        for (auto [x, y] : anchors) {
          d.rec.Ops.clear();
          sym.Draw(x, y);
          all.insert(all.end(), d.rec.Ops.begin(), d.rec.Ops.end());
        }
      }
      GisCgmKeepTurnedFigures(true);
      return all;
    };
    const std::vector<gdi::RecordedOp> kept = draw(true), plain = draw(false);
    EXPECT_GT(plain.size(), steps.size() * anchors.size()) << file;
    ASSERT_EQ(kept.size(), plain.size()) << file;
    for (size_t k = 0; k < plain.size(); ++k) {
      EXPECT_EQ(kept[k].Name, plain[k].Name) << file << " op " << k;
      EXPECT_EQ(kept[k].Points, plain[k].Points) << file << " op " << k;
    }
  }
}

// Figures of several styles in a row, drawn at single anchors and along
// lines, give operation for operation (points, pen, brush) what the plain
// path gives (turned at every anchor, moved with saturating sums through a
// second list): the same style again, a style changed between figures, the
// pen kept while the brush changes, a line of many anchors, anchors where
// the figures leave the 32-bit range.
TEST(SymbolCgm, FiguresMovedStraightToTheBackendDrawAsThePlainPath) {
  auto dir = freshDir("symbol-cgm-moved");
  Binary f;
  f.cmd(2, 6, pts16({-100, -100, 100, 100}))
      .cmd(2, 3, w16(0))                                                   // widths absolute
      .cmd(5, 34, i8(1) + "\xFF\x00\x00"s + "\x00\xFF\x00"s + "\x00\x00\xFF"s)  // 1 red 2 green 3 blue
      .cmd(5, 4, i8(1))
      .cmd(4, 1, pts16({0, 0, 10, 0, 10, 10}))     // a red line
      .cmd(4, 1, pts16({0, 0, -10, 5}))            // the same style again
      .cmd(5, 3, w16(3))
      .cmd(4, 1, pts16({0, 0, 0, 20}))             // the width changed
      .cmd(5, 4, i8(2))
      .cmd(4, 1, pts16({0, 0, 0, -20}))            // the colour changed
      .cmd(5, 22, w16(1))
      .cmd(5, 23, i8(2))
      .cmd(5, 29, i8(3))
      .cmd(5, 30, w16(1))
      .cmd(4, 7, pts16({0, 0, 20, 0, 20, 20}))     // filled green, edged blue
      .cmd(5, 23, i8(1))
      .cmd(4, 7, pts16({0, 0, -20, 0, -20, -20}))  // the same pen, the brush changed
      .cmd(5, 23, i8(2))
      .cmd(4, 7, pts16({0, 0, 20, 0, 20, -20}))    // and back
      .cmd(5, 30, w16(0))
      .cmd(4, 7, pts16({5, 5, 6, 6, 7, 5}))        // no edge
      .cmd(5, 22, w16(0))
      .cmd(4, 11, pts16({-30, -30, 30, 30}))       // hollow rectangle
      .cmd(4, 1, pts16({0, 0, 10, 10, 0, 0}))      // a closed line fills
      .cmd(4, 1, pts16({7, 7}))                    // one point
      .cmd(4, 1, pts16({-100, -100, 100, 100}))    // across the whole extent
      .cmd(4, 12, pts16({0, 0, 40}));              // circle
  const std::string path = writeFile(dir / "styles.cgm", f.b);
  // Figures all of one style: lines, and a filled one between them.
  Binary alike;
  alike.cmd(2, 6, pts16({-100, -100, 100, 100}))
      .cmd(5, 4, i8(1))
      .cmd(4, 1, pts16({0, 0, 10, 0, 10, 10}))
      .cmd(4, 1, pts16({0, 0, -10, 5}))
      .cmd(4, 7, pts16({0, 0, 20, 0, 20, 20}))
      .cmd(4, 7, pts16({0, 0, -20, 0, -20, -20}))
      .cmd(4, 1, pts16({0, 0, 0, 20}));
  const std::string alikePath = writeFile(dir / "alike.cgm", alike.b);
  struct Case {
    int32_t Size;
    double Angle, Rotation;
    std::vector<std::array<int32_t, 2>> Anchors;
    std::vector<TPoint> Line;  // drawn along it after the anchors
  };
  const int32_t hi = std::numeric_limits<int32_t>::max(), lo = std::numeric_limits<int32_t>::min();
  const std::vector<Case> cases = {
      {-40, 0, 0, {{0, 0}, {100, 100}, {100, 100}, {-7, 3}}, {}},
      {-40, 0.7, 0.2, {{50, 60}}, {{-50, 10}, {250, 190}, {100, 100}}},
      {-3, -1.1, 0, {}, {{0, 0}, {400, 0}, {400, 300}, {0, 0}}},  // many anchors
      {-2000, 2.5, 0.1, {{hi - 10, hi - 10}, {lo + 10, lo + 10}, {hi, lo}, {hi - 500, 20}}, {}},
      {-200, 0, 0, {{hi - 150, lo + 150}, {hi - 99, 0}, {0, lo + 99}}, {}},
  };
  auto draw = [&](const std::string& file, bool keep) {
    GisCgmKeepTurnedFigures(keep);
    DrawFixture d;
    d.viewer.Canvas = &d.gdi;
    TGIS_SymbolCGM sym(file);
    for (const Case& c : cases) {
      d.viewer.RotationAngle = c.Rotation;
      sym.Prepare(&d.viewer, c.Size, GIS_RENDER_COLOR, GIS_RENDER_COLOR, c.Angle, 0,
                  gisLabelPositionMiddleCenter, nullptr);
      for (auto [x, y] : c.Anchors) sym.Draw(x, y);
      d.viewer.DrawBuffer = c.Line;
      DrawLine(&d.viewer, &sym, int32_t(c.Line.size()));
      // The caller's pen and brush changed between two drawings: the next
      // one sets its own again from its first figure on.
      for (auto [x, y] : c.Anchors) {
        d.gdi.Pen.setColor(0x123456);
        d.gdi.Pen.setWidth(7);
        d.gdi.Pen.setEndCap(gdi::PS_ENDCAP_FLAT);
        d.gdi.Brush.setColor(0x654321);
        d.gdi.Brush.setStyle(bsCross);
        d.gdi.Pen.SelectPenEx(d.gdi.getCanvas());
        d.gdi.Brush.SelectBrush(d.gdi.getCanvas());
        sym.Draw(x, y);
      }
    }
    GisCgmKeepTurnedFigures(true);
    return d.rec.Ops;
  };
  size_t saturated = 0;
  for (const std::string& file : {path, alikePath}) {
    SCOPED_TRACE(file);
    const std::vector<gdi::RecordedOp> kept = draw(file, true), plain = draw(file, false);
    EXPECT_GT(plain.size(), 1000u);
    ASSERT_EQ(kept.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
      const gdi::RecordedOp &a = kept[k], &b = plain[k];
      EXPECT_EQ(a.Name, b.Name) << "op " << k;
      EXPECT_EQ(a.Points, b.Points) << "op " << k;
      EXPECT_EQ(a.Pen.Geometric, b.Pen.Geometric) << "op " << k;
      EXPECT_EQ(a.Pen.Style, b.Pen.Style) << "op " << k;
      EXPECT_EQ(a.Pen.Width, b.Pen.Width) << "op " << k;
      EXPECT_EQ(a.Pen.Colour, b.Pen.Colour) << "op " << k;
      EXPECT_EQ(a.Pen.EndCap, b.Pen.EndCap) << "op " << k;
      EXPECT_EQ(a.Pen.BrushStyle, b.Pen.BrushStyle) << "op " << k;
      EXPECT_EQ(a.Brush.Style, b.Brush.Style) << "op " << k;
      EXPECT_EQ(a.Brush.Colour, b.Brush.Colour) << "op " << k;
      EXPECT_EQ(a.Rop, b.Rop) << "op " << k;
      for (const gdi::Point& p : b.Points)
        if (p.X == hi || p.X == lo || p.Y == hi || p.Y == lo) ++saturated;
    }
  }
  // The anchors near the ends of the range did move points onto them.
  EXPECT_GT(saturated, 0u);
}

TEST(SymbolCgm, SymbolPaintsPixels) {
  // A filled square and its outline through the painter backend.
  auto dir = freshDir("symbol-cgm-pixels");
  Binary f;
  f.cmd(2, 6, pts16({-10, -10, 10, 10}))  // scale 50: natural size 1000
      .cmd(5, 22, w16(1))
      .cmd(4, 11, pts16({-5, -5, 5, 5}));
  const std::string path = writeFile(dir / "square.cgm", f.b);
  TGIS_SymbolCGM sym(path);
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(40, 40, 0xFFFFFFFFu));
  {
    TGIS_GDI g(bmp);
    TGIS_SymbolViewer viewer;
    viewer.Canvas = &g;
    // 20 pixels for the whole extent: the square is 10 pixels wide.
    sym.Prepare(&viewer, -20, 0x0000FF, 0x00FF00, 0, 0, gisLabelPositionMiddleCenter, nullptr);
    sym.Draw(20, 20);
  }
  const gdi::Image& img = bmp.getImage();
  EXPECT_EQ(img.ColorAt(20, 20), 0x0000FFu);  // filled red
  EXPECT_EQ(img.ColorAt(15, 20), 0x00FF00u);  // the edge in the second colour
  EXPECT_EQ(img.ColorAt(20, 15), 0x00FF00u);
  EXPECT_EQ(img.ColorAt(10, 20), 0xFFFFFFu);  // outside
  EXPECT_EQ(img.ColorAt(30, 30), 0xFFFFFFu);
}

TEST(SymbolCgm, BytesParsedAgainGiveWhatAFreshParseGives) {
  // A run of parses as a thread makes them: the same bytes again, the same
  // length with one value changed, a refused file between two good ones,
  // the other encoding. Each must give what a parse keeping nothing gives.
  Binary square;
  square.cmd(2, 6, pts16({-10, -10, 10, 10})).cmd(4, 11, pts16({-5, -5, 5, 5}));
  Binary moved = square;
  moved.b[moved.b.size() - 1] = char(6);  // the last corner's y: 5 -> 6
  Binary wide;
  wide.cmd(2, 6, pts16({-10, -10, 10, 10})).cmd(5, 3, w16(4)).cmd(4, 1, pts16({0, 0, 3, 4}));
  const std::string text = "BEGMF; VDCEXT 0 0 100 50; LINE 1 2 3 4;";
  std::string text2 = text;
  text2[text2.size() - 2] = '5';  // LINE 1 2 3 5, the same length
  const std::vector<std::pair<std::string, bool>> runs = {
      {square.b, true}, {square.b, true}, {moved.b, true},  {square.b, true},
      {"BEGMF; VDCEXT 0 0 abc 1;", false}, {square.b, true}, {text, true},
      {text2, true},    {text, true},     {wide.b, true},   {"", false}, {wide.b, true},
  };
  auto same = [](const TGIS_CgmResult& a, const TGIS_CgmResult& b, size_t step) {
    EXPECT_EQ(a.IsBinary, b.IsBinary) << step;
    EXPECT_EQ(a.VdcScale, b.VdcScale) << step;
    EXPECT_EQ(a.NaturalSize, b.NaturalSize) << step;
    EXPECT_TRUE(std::equal(a.VdcExtent, a.VdcExtent + 4, b.VdcExtent)) << step;
    ASSERT_EQ(a.Primitives.size(), b.Primitives.size()) << step;
    for (size_t i = 0; i < a.Primitives.size(); ++i) {
      const TGIS_CgmPrimitive &p = a.Primitives[i], &q = b.Primitives[i];
      EXPECT_EQ(p.Kind, q.Kind) << step << " figure " << i;
      EXPECT_EQ(p.Points, q.Points) << step << " figure " << i;
      EXPECT_EQ(p.FillColour, q.FillColour) << step << " figure " << i;
      EXPECT_EQ(p.PenColour, q.PenColour) << step << " figure " << i;
      EXPECT_EQ(p.PenWidth, q.PenWidth) << step << " figure " << i;
      EXPECT_EQ(p.PenStyle, q.PenStyle) << step << " figure " << i;
      EXPECT_EQ(p.BrushStyle, q.BrushStyle) << step << " figure " << i;
    }
  };
  auto parsed = [](const std::string& bytes, TGIS_CgmResult& r) {
    try {
      r = parse(bytesOf(bytes));
      return true;
    } catch (const EGIS_Exception&) {
    } catch (const EConvertError&) {
    }
    return false;
  };
  std::vector<TGIS_CgmResult> plain(runs.size());
  GisCgmKeepParsed(false);
  for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(parsed(runs[k].first, plain[k]), runs[k].second) << k;
  GisCgmKeepParsed(true);
  for (size_t k = 0; k < runs.size(); ++k) {
    TGIS_CgmResult kept;
    ASSERT_EQ(parsed(runs[k].first, kept), runs[k].second) << k;
    if (runs[k].second) same(kept, plain[k], k);
  }

  // A symbol file rewritten with other bytes of the same length draws the
  // new figures after ClearCache, as a symbol made anew from it does.
  auto dir = freshDir("symbol-cgm-kept");
  const std::string path = writeFile(dir / "sym.cgm", square.b);
  auto drawn = [&](TGIS_SymbolCGM& sym) {
    DrawFixture d;
    sym.Prepare(&d.viewer, -40, 0xFF, 0xFF00, 0.25, 0, gisLabelPositionMiddleCenter, nullptr);
    sym.Draw(20, 20);
    std::vector<std::vector<gdi::Point>> pts;
    for (const auto& op : d.rec.Ops) pts.push_back(op.Points);
    return pts;
  };
  TGIS_SymbolCGM sym(path);
  const auto before = drawn(sym);
  writeFile(dir / "sym.cgm", moved.b);
  sym.ClearCache();
  const auto after = drawn(sym);
  GisCgmKeepParsed(false);
  TGIS_SymbolCGM fresh(path);
  const auto expected = drawn(fresh);
  GisCgmKeepParsed(true);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(after, expected);
  EXPECT_NE(after, before);
}

// A symbol given a source of files reads its file there, at its making and
// again after ClearCache, never from the disk: it draws what the same file
// read from the disk draws, whatever the disk holds at its name.
TEST(SymbolCgm, SymbolReadThroughASourceDrawsAsFromTheDisk) {
  auto dir = freshDir("symbol-cgm-source");
  const std::string other = writeFile(dir / "shown.cgm", "BEGMF; LINE 0 0 1 1;");
  for (const char* name : {"graph_binary.cgm", "graph_text.cgm", "shapes_binary.cgm", "shapes_text.cgm"}) {
    SCOPED_TRACE(name);
    auto draw = [](TGIS_SymbolCGM& sym) {
      DrawFixture d;
      sym.Prepare(&d.viewer, -40, 0xFF, GIS_RENDER_COLOR, 0.3, 0, gisLabelPositionMiddleCenter, nullptr);
      sym.Draw(20, 30);
      sym.ClearCache();
      sym.Draw(-5, 7);
      std::vector<std::pair<std::string, std::vector<gdi::Point>>> ops;
      for (const auto& op : d.rec.Ops) ops.emplace_back(op.Name, op.Points);
      return ops;
    };
    TGIS_SymbolCGM fromDisk(dataFile(name));
    auto files = std::make_shared<cc::files::MemoryFiles>();
    files->Add(other, readData(name));
    TGIS_SymbolCGM fromSource(other, files);
    const auto ops = draw(fromDisk);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(draw(fromSource), ops);
    EXPECT_EQ(fromSource.getPrimitives().size(), fromDisk.getPrimitives().size());
  }
  // A name the source does not hold is a file that cannot be opened, as on
  // the disk.
  auto empty = std::make_shared<cc::files::MemoryFiles>();
  EXPECT_THROW(TGIS_SymbolCGM(other, empty), EFOpenError);
  EXPECT_THROW(TGIS_SymbolCGM((dir / "none.cgm").string()), EFOpenError);
}
