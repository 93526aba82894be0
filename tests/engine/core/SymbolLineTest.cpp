// Line symbols (dash patterns) and symbols repeated along lines, read from
// the recording backend.
#include "engine/core/GisSymbol.h"

#include "platform/GdiRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

using Pts = std::vector<gdi::Point>;

struct LineFixture {
  gdi::RecorderBackend rec;
  TGIS_GDI gdi{rec};
  TGIS_SymbolViewer viewer;
  LineFixture() {
    viewer.Canvas = &gdi;
    viewer.Color = 0xEEEEEE;
  }
  void line(std::vector<TPoint> pts) { viewer.DrawBuffer = std::move(pts); }
  std::vector<gdi::RecordedOp> ops(const std::string& name) const {
    std::vector<gdi::RecordedOp> out;
    for (const auto& o : rec.Ops)
      if (o.Name == name) out.push_back(o);
    return out;
  }
};

}  // namespace

TEST(SymbolLine, PatternNames) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Pattern;
  } cases[] = {
      {"<[8T 4W]>", {8, -4}},
      {"<[4W 8T]>", {-4, 8}},
      {"<no brackets>", {}},
      {"<[ 1 2 t, 3w ]>", {12, -3}},
      {"<[0T 5t 3x4W 7]>", {5, -34}},             // zero and a trailing number dropped
      {"text [6T] after ] <", {6}},
      {"<[8T 4W", {8, -4}},                       // no closing bracket: to the end
      {"<[99999999999999999999999T 4W]>", {1000000, -4}},  // long digit runs saturate
  };
  for (const auto& c : cases) {
    TGIS_SymbolLine s(c.Name);
    EXPECT_EQ(s.Pattern, c.Pattern) << c.Name;
    EXPECT_EQ(s.getRealWidth(), 1);
  }
}

TEST(SymbolLine, PatternRunsAndGapsAlternateColours) {
  LineFixture f;
  TGIS_SymbolLine s("<[8T 4W]>");
  // Width 2 pixels: runs of 8 twips (one pixel), gaps of 4 widths (8 pixels).
  s.Prepare(&f.viewer, -2, 0x0000FF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.getPreparedSize(), 2);
  f.line({{0, 0}, {20, 0}});
  DrawLine(&f.viewer, &s, 2);
  auto lines = f.ops("Polyline");
  ASSERT_EQ(lines.size(), 6u);
  const Pts pieces[] = {{{0, 0}, {1, 0}},   {{1, 0}, {9, 0}},   {{9, 0}, {10, 0}},
                        {{10, 0}, {18, 0}}, {{18, 0}, {19, 0}}, {{19, 0}, {20, 0}}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(lines[i].Points, pieces[i]) << i;
    EXPECT_EQ(lines[i].Pen.Colour, i % 2 ? 0xEEEEEEu : 0x0000FFu) << i;
    EXPECT_EQ(lines[i].Pen.Width, 2);
    EXPECT_EQ(lines[i].Pen.Style, gdi::PS_SOLID);
    EXPECT_EQ(lines[i].Pen.EndCap, gdi::PS_ENDCAP_FLAT);
  }

  // The entry's place decides the colour, not its sign.
  TGIS_SymbolLine g("<[4W 8T]>");
  g.Prepare(&f.viewer, -2, 0x0000FF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &g, 2);
  lines = f.ops("Polyline");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].Points, (Pts{{0, 0}, {8, 0}}));
  EXPECT_EQ(lines[0].Pen.Colour, 0x0000FFu);
  EXPECT_EQ(lines[1].Points, (Pts{{8, 0}, {9, 0}}));
  EXPECT_EQ(lines[1].Pen.Colour, 0xEEEEEEu);
}

TEST(SymbolLine, PiecesFollowCorners) {
  LineFixture f;
  // 225 twips at 96 pixels per inch: 15 pixels each.
  TGIS_SymbolLine s("<[225T 225T]>");
  s.Prepare(&f.viewer, -3, 0xFF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.line({{0, 0}, {10, 0}, {10, 10}, {20, 10}});
  DrawLine(&f.viewer, &s, 4);
  auto lines = f.ops("Polyline");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Points, (Pts{{0, 0}, {10, 0}, {10, 5}}));
  EXPECT_EQ(lines[1].Points, (Pts{{10, 5}, {10, 10}, {20, 10}}));
}

TEST(SymbolLine, PlainAndDegeneratePatterns) {
  LineFixture f;
  f.gdi.Pen.setColor(0x123456);
  f.gdi.Pen.setWidth(3);
  f.line({{0, 0}, {50, 0}, {50, 50}});
  // No brackets: the line once, with the pen as it stands.
  TGIS_SymbolLine plain("<plain>");
  plain.Prepare(&f.viewer, -2, 0xFF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  DrawLine(&f.viewer, &plain, 3);
  auto lines = f.ops("Polyline");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Points, (Pts{{0, 0}, {50, 0}, {50, 50}}));
  EXPECT_EQ(lines[0].Pen.Colour, 0x123456u);
  EXPECT_EQ(lines[0].Pen.Width, 3);

  // Only gaps on a line without width would walk nowhere: the line is drawn
  // once with the pen as it stands.
  TGIS_SymbolLine gaps("<[4W 2W]>");
  gaps.Prepare(&f.viewer, 0, 0xFF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &gaps, 3);
  lines = f.ops("Polyline");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Points.size(), 3u);

  // One point: nothing visible. Nothing for no points; never more points
  // than the buffer holds.
  TGIS_SymbolLine s("<[8T 4W]>");
  s.Prepare(&f.viewer, -2, 0xFF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 1);
  for (const auto& o : f.rec.Ops)
    for (const auto& p : o.Points) EXPECT_EQ(p, (gdi::Point{0, 0}));
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 0);
  DrawLine(&f.viewer, &s, -5);
  EXPECT_TRUE(f.rec.Ops.empty());
  DrawLine(&f.viewer, &s, 1000);
  ASSERT_FALSE(f.ops("Polyline").empty());
  EXPECT_EQ(f.ops("Polyline").back().Points.back(), (gdi::Point{50, 50}));
}

TEST(SymbolLine, SymbolsAlongAStraightLine) {
  LineFixture f;
  TGIS_SymbolFont s("Face:J");
  // Characters 10 wide; a gap of 10 pixels: spacing 20.
  s.Prepare(&f.viewer, -16, 0xFF, 0xFF, 0, -10, gisLabelPositionMiddleCenter, nullptr);
  f.line({{0, 50}, {100, 50}});
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 2);
  auto texts = f.ops("TextOut");
  // Anchors at 0, 20, 40, 60 and 80 (not 100); each text starts half a
  // character left of its anchor and half a line below it.
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(texts[i].Points[0], (gdi::Point{int32_t(20 * i) - 5, 60})) << i;
    EXPECT_EQ(texts[i].Font.Orientation, 0);
  }

  // Down the screen the symbol turns a quarter clockwise.
  f.line({{200, 0}, {200, 60}});
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 2);
  texts = f.ops("TextOut");
  ASSERT_EQ(texts.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(texts[i].Font.Orientation, 2700);
    // The text origin turns too: anchor + (-10, -5).
    EXPECT_EQ(texts[i].Points[0], (gdi::Point{190, int32_t(20 * i) - 5})) << i;
  }

  // With the map turned, a symbol along a line keeps following the line.
  f.viewer.RotationAngle = 0.3;
  f.line({{0, 50}, {100, 50}});
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 2);
  texts = f.ops("TextOut");
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].Font.Orientation, 0);
}

TEST(SymbolLine, OnlyAnchorsNearTheClipAreDrawn) {
  LineFixture f;
  TGIS_SymbolFont s("Face:J");
  s.Prepare(&f.viewer, -16, 0xFF, 0xFF, 0, -10, gisLabelPositionMiddleCenter, nullptr);
  ASSERT_EQ(s.getPreparedSize(), 20);
  // Anchors at -100 .. -20: only -20 lies within the size of the surface.
  f.line({{-100, 50}, {0, 50}});
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 2);
  auto texts = f.ops("TextOut");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Points[0], (gdi::Point{-25, 60}));

  // A very long line across the surface costs only its visible anchors.
  f.line({{-2000000000, 50}, {2000000000, 50}});
  f.rec.Ops.clear();
  const auto t0 = std::chrono::steady_clock::now();
  DrawLine(&f.viewer, &s, 2);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  texts = f.ops("TextOut");
  EXPECT_GE(texts.size(), 50u);
  EXPECT_LE(texts.size(), 53u);
  for (const auto& t : texts) {
    EXPECT_GE(t.Points[0].X + 5, -20);
    EXPECT_LE(t.Points[0].X + 5, 1020);
  }
  EXPECT_LT(secs, 1.0);
}

TEST(SymbolLine, ResamplingAlwaysMovesOn) {
  LineFixture f;
  TGIS_SymbolFont s("Face:J");
  s.Prepare(&f.viewer, -16, 0xFF, 0xFF, 0, -10, gisLabelPositionMiddleCenter, nullptr);
  // Repeated points, zig-zags shorter than the spacing, a corner, and
  // nearly collinear steps that rounding can leave without an intersection.
  f.line({{10, 10}, {10, 10}, {13, 11}, {11, 14}, {300, 14}, {300, 301}, {301, 900},
          {302, 901}, {302, 901}});
  f.rec.Ops.clear();
  DrawLine(&f.viewer, &s, 9);
  auto texts = f.ops("TextOut");
  EXPECT_GT(texts.size(), 40u);
  // Consecutive anchors on the straight stretches are 20 apart.
  int spaced = 0;
  for (size_t i = 1; i < texts.size(); ++i) {
    const auto& a = texts[i - 1].Points[0];
    const auto& b = texts[i].Points[0];
    if (a.Y == b.Y && b.X - a.X == 20) ++spaced;
  }
  EXPECT_GE(spaced, 10);
}

TEST(SymbolLine, ResamplingTakesTheVertexWhenRoundingLeavesNoIntersection) {
  // With spacing 2, rounding leaves the circle around the current point
  // without a usable intersection on the segment to (16, 13), although that
  // vertex lies farther away than the spacing: the vertex itself is taken.
  LineFixture f;
  f.rec.CharWidth = 1;
  TGIS_SymbolFont s("Face:J");
  s.Prepare(&f.viewer, -16, 0xFF, 0xFF, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.line({{25, 5}, {38, 13}, {39, 1}, {16, 13}, {34, 32}});
  DrawLine(&f.viewer, &s, 5);
  auto texts = f.ops("TextOut");
  EXPECT_GT(texts.size(), 30u);
  // The last anchors reach the end of the line.
  EXPECT_GT(texts.back().Points[0].Y, 25);
}

TEST(SymbolLine, LongPatternLinesCostOnlyTheirVisiblePieces) {
  LineFixture f;
  TGIS_SymbolLine s("<[8T 4W]>");
  s.Prepare(&f.viewer, -2, 0x0000FF, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  // A cycle is 1 + 8 = 9 pixels; the line starts at a multiple of 9.
  f.line({{-1999999998, 50}, {2000000001, 50}, {2000000001, 60}});
  const auto t0 = std::chrono::steady_clock::now();
  DrawLine(&f.viewer, &s, 3);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  auto lines = f.ops("Polyline");
  ASSERT_LT(lines.size(), 400u);
  // Within the surface the pieces keep the pattern's phase.
  int inside = 0;
  for (const auto& l : lines) {
    const auto& a = l.Points.front();
    if (a.X < 0 || a.X > 1000) continue;
    ++inside;
    const bool run = l.Pen.Colour == 0x0000FFu;
    EXPECT_EQ(((a.X % 9) + 9) % 9, run ? 0 : 1) << a.X;
    EXPECT_EQ(l.Points.back().X - a.X, run ? 1 : 8) << a.X;
  }
  EXPECT_GT(inside, 200);
  // The line still ends at its last vertex.
  EXPECT_EQ(lines.back().Points.back(), (gdi::Point{2000000001, 60}));
}


// Symbols along a line are turned once per segment, before its first drawn
// anchor, and a CGM drawing keeps its figures scaled and turned between
// anchors; turned again before every anchor and scaled again at every
// anchor (the plain walk), they draw the same operations: font symbols with and without a halo, CGM drawings that
// mix lines and filled figures, at every position, angle, gap and map
// rotation, along lines with corners, short segments and parts off the
// surface.
TEST(SymbolLine, TurningOncePerSegmentDrawsAsTurningAtEveryAnchor) {
  const std::string cgm = std::string(CC_TEST_DATA) + "/symbols/shapes_binary.cgm";
  const std::string graph = std::string(CC_TEST_DATA) + "/symbols/graph_text.cgm";
  struct Case {
    std::string Name;
    int32_t Size;
    TColor Color2;
    double Angle;
    int32_t Gap;
    TGIS_LabelPosition Position;
    double Rotation;
    std::vector<TPoint> Line;
  };
  const std::vector<TPoint> zigzag = {{-30, 40}, {60, 5}, {61, 90}, {140, 95}, {10, 20}, {10, 20},
                                      {200, 130}, {-5, -5}};
  const std::vector<Case> cases = {
      {"Face:J", -16, 0xFF00, 0, -10, gisLabelPositionMiddleCenter, 0, zigzag},
      {"Face:J", -16, 0xFF, 0.7, 0, gisLabelPositionUpLeft, 0.3, zigzag},
      {"Face:J", -30, 0xFF00, -2.1, -3, gisLabelPositionDownRight, -1.2, zigzag},
      {"Face:Q", -8, 0xFF00, 3.1, 15, gisLabelPositionMiddleLeft, 2.5, {{0, 0}, {150, 100}}},
      {cgm, -12, 0xFF00, 0, 0, gisLabelPositionMiddleCenter, 0, zigzag},
      {cgm, -40, 0xFF, 1.3, -2, gisLabelPositionUpRight, 0.4, zigzag},
      {cgm, -7, 0xFF00, -0.5, 20, gisLabelPositionDownCenter, -0.9, {{150, 0}, {0, 100}, {75, 50}}},
      {graph, -25, 0xFF, 0.2, 5, gisLabelPositionUpCenter, 0.7, zigzag},
      {graph, -9, 0xFF00, 2.8, -4, gisLabelPositionMiddleRight, 0, {{200, 10}, {-20, 90}, {100, 140}}},
  };
  auto draw = [](const Case& c, bool plain) {
    GisDrawLineTurnEveryAnchor(plain);
    GisCgmKeepTurnedFigures(!plain);
    LineFixture f;
    f.rec.CharWidth = 7;
    f.viewer.RotationAngle = c.Rotation;
    std::unique_ptr<TGIS_SymbolAbstract> s;
    if (c.Name == "Face:J" || c.Name == "Face:Q")
      s = std::make_unique<TGIS_SymbolFont>(c.Name);
    else
      s = std::make_unique<TGIS_SymbolCGM>(c.Name);
    s->Prepare(&f.viewer, c.Size, 0xFF, c.Color2, c.Angle, c.Gap, c.Position, nullptr);
    f.line(c.Line);
    f.rec.Ops.clear();
    DrawLine(&f.viewer, s.get(), int32_t(c.Line.size()));
    GisDrawLineTurnEveryAnchor(false);
    GisCgmKeepTurnedFigures(true);
    return std::make_pair(f.rec.Ops, std::array<int32_t, 2>{s->getOffsetX(), s->getOffsetY()});
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto [fast, fastOffset] = draw(cases[i], false);
    const auto [plain, plainOffset] = draw(cases[i], true);
    EXPECT_GT(plain.size(), 20u) << "case " << i;
    ASSERT_EQ(fast.size(), plain.size()) << "case " << i;
    for (size_t k = 0; k < plain.size(); ++k) {
      const gdi::RecordedOp& a = fast[k];
      const gdi::RecordedOp& b = plain[k];
      EXPECT_EQ(a.Name, b.Name) << "case " << i << " op " << k;
      EXPECT_EQ(a.Points, b.Points) << "case " << i << " op " << k;
      EXPECT_EQ(a.Text, b.Text) << "case " << i << " op " << k;
      EXPECT_EQ(a.TextColor, b.TextColor) << "case " << i << " op " << k;
      EXPECT_EQ(a.Font.Orientation, b.Font.Orientation) << "case " << i << " op " << k;
      EXPECT_EQ(a.Font.Height, b.Font.Height) << "case " << i << " op " << k;
      EXPECT_EQ(a.Pen.Colour, b.Pen.Colour) << "case " << i << " op " << k;
      EXPECT_EQ(a.Pen.Width, b.Pen.Width) << "case " << i << " op " << k;
      EXPECT_EQ(a.Brush.Colour, b.Brush.Colour) << "case " << i << " op " << k;
      EXPECT_EQ(a.Brush.Style, b.Brush.Style) << "case " << i << " op " << k;
    }
    // The symbol is left turned as the plain walk leaves it.
    EXPECT_EQ(fastOffset, plainOffset) << "case " << i;
  }
}
