// Label boxes: the nine-position search against the label register, turned
// boxes, and a golden picture of drawn labels.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/GisGraphics.h"
#include "engine/vector/GisLabelsDraw.h"
#include "engine/vector/GisLabelsFormat.h"
#include "engine/vector/GisShape.h"
#include "engine/viewer/GisLabelsArea.h"

#include "GoldenPicture.h"

namespace {

TGIS_DrawTransform view() {
  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentYMax = 200;
  return tr;
}

TGIS_LabelPlacement placement(TPoint c, int32_t w, int32_t h, int32_t o) {
  TGIS_LabelPlacement pl;
  pl.Transform = view();
  pl.Centre = c;
  pl.Width = w;
  pl.Height = h;
  pl.Offset = o;
  for (TGIS_LabelPosition p : GisLabelSearchOrder) pl.Positions |= GisLabelPositionBit(p);
  return pl;
}

}  // namespace

TEST(LabelsDraw, CornersOfThePositions) {
  struct Case {
    TGIS_LabelPosition p;
    TPoint corner;
  };
  // base (100, 50), text 40 x 10, offset 5
  const Case cases[] = {
      {gisLabelPositionUpLeft, {55, 35}},       {gisLabelPositionUpCenter, {80, 35}},
      {gisLabelPositionUpRight, {105, 35}},     {gisLabelPositionMiddleLeft, {55, 45}},
      {gisLabelPositionMiddleCenter, {80, 45}}, {gisLabelPositionMiddleRight, {105, 45}},
      {gisLabelPositionDownLeft, {55, 55}},     {gisLabelPositionDownCenter, {80, 55}},
      {gisLabelPositionDownRight, {105, 55}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GisLabelCorner(c.p, {100, 50}, 40, 10, 5), c.corner) << int(c.p);
}

TEST(LabelsDraw, SearchFollowsTheOrderWhileTheRegisterRefuses) {
  // A label 40 x 10 at (100, 100) with offset 5; earlier labels (screen
  // boxes) block some positions.
  struct Case {
    const char* name;
    TRect blocker;  // screen
    bool placed;
    TGIS_LabelPosition want;
  };
  const Case cases[] = {
      {"free", {0, 0, 1, 1}, true, gisLabelPositionMiddleCenter},
      {"centre taken", {98, 98, 102, 102}, true, gisLabelPositionMiddleRight},
      {"centre and right taken", {98, 98, 150, 102}, true, gisLabelPositionMiddleLeft},
      {"middle row taken", {0, 98, 200, 102}, true, gisLabelPositionUpCenter},
      {"middle row and above taken", {0, 80, 200, 102}, true, gisLabelPositionDownCenter},
      {"everything taken", {0, 0, 200, 200}, false, gisLabelPositionMiddleCenter},
  };
  const auto pl = placement({100, 100}, 40, 10, 5);
  for (const Case& c : cases) {
    TGIS_LabelsArea area(nullptr);
    ASSERT_TRUE(area.Allocate({double(c.blocker.Left), 200.0 - c.blocker.Bottom,
                               double(c.blocker.Right), 200.0 - c.blocker.Top}));
    TGIS_LabelPosition got = gisLabelPositionMiddleCenter;
    TRect r;
    EXPECT_EQ(GisPlaceLabel(pl, &area, got, r), c.placed) << c.name;
    EXPECT_EQ(int(got), int(c.want)) << c.name;
  }
  TGIS_LabelPosition got{};
  TRect r;

  // Only the allowed positions are tried.
  TGIS_LabelsArea fresh(nullptr);
  auto only = pl;
  only.Positions = GisLabelPositionBit(gisLabelPositionDownLeft);
  ASSERT_TRUE(GisPlaceLabel(only, &fresh, got, r));
  EXPECT_EQ(got, gisLabelPositionDownLeft);
  EXPECT_EQ(r.Left, 100 - 40 - 5);
}

TEST(LabelsDraw, TurnedBoxIsWhatTheRegisterReceives) {
  // A label 100 x 10 turned by a quarter turn stands upright: it refuses a
  // spot where the upright box meets an earlier label, though the unturned
  // box would not.
  TGIS_LabelsArea area(nullptr);
  // An earlier label at screen (95..105, 40..60): map y = 200 - screen y.
  ASSERT_TRUE(area.Allocate({95, 140, 105, 160}));
  auto pl = placement({100, 100}, 100, 10, 0);
  pl.Positions = GisLabelPositionBit(gisLabelPositionMiddleCenter);
  TGIS_LabelPosition got{};
  TRect r;
  EXPECT_TRUE(GisPlaceLabel(pl, &area, got, r));  // flat: screen y 95..105
  pl.Angle = M_PI / 2;
  TGIS_LabelsArea area2(nullptr);
  ASSERT_TRUE(area2.Allocate({95, 140, 105, 160}));
  EXPECT_FALSE(GisPlaceLabel(pl, &area2, got, r));  // upright: screen y 50..150
}

TEST(LabelsDraw, PositionEventMovesTheBox) {
  auto pl = placement({100, 100}, 40, 10, 0);
  pl.Positions = GisLabelPositionBit(gisLabelPositionMiddleCenter);
  pl.OnPosition = [](TGIS_LabelPosition, TPoint& c, TPoint& inset) {
    c.X += 7;
    inset = {2, 3};
  };
  TGIS_LabelPosition got{};
  TRect r;
  ASSERT_TRUE(GisPlaceLabel(pl, nullptr, got, r));
  EXPECT_EQ(r.Left, 80 + 7 + 2);
  EXPECT_EQ(r.Top, 95 + 3);
  EXPECT_EQ(r.Right, 80 + 7 + 40);
}

TEST(LabelsDraw, GoldenPicture) {
  TGIS_GDI g(240, 160);
  TGIS_LabelsArea area(nullptr);
  auto field = [](const std::string& n) -> TGIS_Variant {
    if (n == "NAME") return TGIS_Variant("Bergen");
    if (n == "AREA") return TGIS_Variant(465.28);
    return {};
  };
  struct Label {
    TPoint at;
    double angle;
    const char* tmpl;
    bool clearBox;
  };
  const Label labels[] = {
      {{60, 30}, 0, ":<:NAME>", false},
      {{60, 30}, 0, ":<:NAME>", false},  // the same spot: moves to the right
      {{120, 90}, 0, ":<.1f:AREA> km2", true},
      {{200, 100}, M_PI / 2, ":turned", false},
  };
  g.Font.setName("Arial");
  g.Font.setSize(9);
  g.Font.setStyle(0);
  for (const Label& l : labels) {
    const std::string text = GisLabelApplyTemplate(l.tmpl, field);
    TPoint size = area.TextExtent(g, text, {100, 30}, gisLabelAlignmentSingle);
    auto pl = placement(l.at, std::min(size.X, 100), std::min(size.Y, 30), 4);
    pl.Angle = l.angle;
    TGIS_LabelPosition pos{};
    TRect r;
    if (!GisPlaceLabel(pl, &area, pos, r)) continue;
    g.SetFillBrush(TColor(0x80FFFF), nullptr, l.clearBox ? bsClear : bsSolid);
    g.SetOutlinePen(TColor(0x000080), psSolid, nullptr, bsSolid, 1, false);
    g.Font.setColor(TColor(0x000000));
    GisDrawLabelBox(g, area, text, r, l.at, l.angle, 1, gisLabelAlignmentSingle, l.clearBox,
                    TColor(0xFFFFFF));
  }
  // The second label at the same spot finds no free position.
  EXPECT_EQ(area.getExtents().size(), 3u);

  // Text rasterising may move a few edge pixels between font builds.
  golden_test::expectLikeGolden(*g.getImage(), "labels", 40);
}

TEST(LabelsDraw, ArcLabelsGoldenPicture) {
  TGIS_GDI g(240, 160);
  TGIS_LabelsArea area(nullptr);
  TGIS_DrawTransform tr = view();  // screen y = 200 - Y
  tr.ExtentYMax = 160;
  auto s = GisCreateShape(gisShapeTypeArc);
  // A gentle rising line, and one drawn from right to left.
  s->AddPart();
  for (int i = 0; i <= 20; ++i) s->AddPoint({10.0 + i * 10, 30 + 40 * std::sin(i / 20.0 * 1.2)});
  s->AddPart();
  for (int i = 0; i <= 20; ++i) s->AddPoint({230.0 - i * 10, 130});
  TGIS_DrawBuffer buf;
  for (int32_t part = 0; part < 2; ++part) {
    int32_t n = 0;
    ASSERT_TRUE(GisPrepareDrawBufPart(*s, tr, 0, part, buf, n));
    g.SetLinePen(TColor(0x808080), psSolid, nullptr, bsSolid, 3, 0, false);
    g.PolylineEx(buf.DrawPoints, TGIS_PointStart(0), TGIS_PointCount(n));
  }
  g.Font.setName("Arial");
  g.Font.setSize(9);
  g.Font.setStyle(0);
  g.Font.setColor(TColor(0x000080));
  EXPECT_TRUE(GisDrawArcLabel(g, &area, *s, 0, "Along the river", tr, 1, false, true,
                              TColor(0xFFFFFF), buf));
  EXPECT_TRUE(GisDrawArcLabel(g, &area, *s, 1, "Main street", tr, 1, true, true,
                              TColor(0xFFFFFF), buf));
  // Both took room in the register; an empty text draws nothing.
  EXPECT_EQ(area.getExtents().size(), 2u);
  EXPECT_FALSE(GisDrawArcLabel(g, &area, *s, 0, "", tr, 1, false, true, TColor(0), buf));

  golden_test::expectLikeGolden(*g.getImage(), "arc_labels", 40);
}
