// Shapes drawn with their parameters: markers, lines with outlines, hatched
// polygons with holes; brush origins.
#include <gtest/gtest.h>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawKinds.h"

#include "ShapeDrawTestSupport.h"

// Each case expects the corner's remainder modulo the 8 x 8 tile. 13.4 gives 5.4, rounded to 5.
// 21.6 gives 5.6, rounded to 6, or truncated to 5 with truncY. Negative remainders step back one
// more tile, so -3.6 gives -4 - 8 = -12.
TEST(ShapeDrawKinds, BrushOrigins) {
  struct Case {
    double r, s;
    bool truncY;
    TPoint origin;
  };
  const Case cases[] = {
      {13.4, 21.6, false, {5, 6}},
      {13.4, 21.6, true, {5, 5}},
      {-3.6, -9.5, false, {-12, -10}},  // -1.5 rounds away to -2, less 8
      {16, 8, false, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GisBrushOrigin(c.r, c.s, 8, 8, c.truncY), c.origin) << c.r << " " << c.s;
}

// Corners before the surface move forward by whole tiles to less than one tile before 0, keeping
// the phase: left -13.4 truncates to -13 and steps to -5, and -20 steps to -4. Far sides beyond
// the clip stop at its edge plus extra, so 100 + 1 = 101.
TEST(ShapeDrawKinds, TileRectangles) {
  struct Case {
    const char* name;
    double l, t, r, b;
    bool roundY;
    int32_t extra;
    TRect expect;
  };
  const TRect clip{0, 0, 100, 80};
  const Case cases[] = {
      {"inside, bitmap", 13.4, 9.7, 60.2, 40.5, true, 1, {13, 10, 61, 41}},
      {"corner before the surface", -13.4, -10.3, 60.6, 40.4, true, 1, {-5, -2, 62, 41}},
      {"y phase truncated", -13.4, -10.3, 60.6, 40.4, false, 0, {-5, -2, 61, 40}},
      {"far side beyond the clip", 5, 5, 150, 90, true, 1, {5, 5, 101, 81}},
      {"symbol steps", -20, -20, 150, 90, false, 0, {-4, -4, 100, 80}},
  };
  for (const Case& c : cases) {
    const TRect got = GisTileRect(c.l, c.t, c.r, c.b, 8, 8, c.roundY, clip, c.extra);
    EXPECT_EQ(got.Left, c.expect.Left) << c.name;
    EXPECT_EQ(got.Top, c.expect.Top) << c.name;
    EXPECT_EQ(got.Right, c.expect.Right) << c.name;
    EXPECT_EQ(got.Bottom, c.expect.Bottom) << c.name;
  }
  // Corners far off the surface stay finite.
  const TRect far = GisTileRect(-1e300, -1e300, 1e300, 1e300, 8, 8, true, clip, 1);
  EXPECT_GT(far.Left, -8);
  EXPECT_GT(far.Top, -8);
  EXPECT_EQ(far.Right, 101);
}

TEST(ShapeDrawKinds, PointsLinesAndPolygonsFromParameters) {
  Canvas c;
  TGIS_ParamsMarker m;
  m.setSize(-10);
  m.setColor(TColor(0x0000FF));
  m.setPattern(bsSolid);
  m.setStyle(gisMarkerStyleBox);
  auto pt = shapeOf(gisShapeTypePoint, {{{20, 80}}});
  GisDrawPointShape(c.ctx, *pt, m);
  EXPECT_EQ(c.at(20, 20), 0xFF0000u);  // red marker at screen (20, 20)
  EXPECT_EQ(c.at(30, 20), 0xFFFFFFu);
  m.setSize(0);
  Canvas empty;
  GisDrawPointShape(empty.ctx, *pt, m);  // size 0 draws nothing
  EXPECT_EQ(empty.at(20, 20), 0xFFFFFFu);

  TGIS_ParamsLine line;
  line.setWidth(-3);
  line.setColor(TColor(0x00FF00));
  line.setOutlineWidth(-2);
  line.setOutlineColor(TColor(0x000000));
  auto arc = shapeOf(gisShapeTypeArc, {{{5, 50}, {95, 50}}});
  GisDrawArcShape(c.ctx, *arc, line);
  EXPECT_EQ(c.at(50, 50), 0x00FF00u);     // the line
  EXPECT_NE(c.at(50, 53), 0xFFFFFFu);     // its wider outline below it
  EXPECT_EQ(c.at(50, 58), 0xFFFFFFu);

  TGIS_ParamsArea area;
  area.setColor(TColor(0xFF0000));
  area.setPattern(bsCross);
  area.setOutlineWidth(-1);
  auto poly = shapeOf(gisShapeTypePolygon,
                      {{{10, 10}, {10, 40}, {90, 40}, {90, 10}, {10, 10}},
                       {{40, 15}, {40, 35}, {60, 35}, {60, 15}, {40, 15}}});
  GisDrawPolygonShape(c.ctx, *poly, area);
  // The hatched window lies inside the outer ring, clear of its outline. Map x 10..40 and y 10..40
  // map to screen y 60..90 (y = 100 - Y), trimmed by 2 on each side. The hole window is trimmed
  // the same way.
  int hatched = 0, inHole = 0;
  for (int y = 62; y < 88; ++y)
    for (int x = 12; x < 38; ++x) hatched += c.at(x, y) != 0xFFFFFF;
  for (int y = 67; y < 84; ++y)  // the hole: screen 65..85 inside its outline
    for (int x = 42; x < 58; ++x) inHole += c.at(x, y) != 0xFFFFFF;
  EXPECT_GT(hatched, 50);
  EXPECT_LT(hatched, 26 * 26 / 2);  // lines of a pattern, not a solid fill
  EXPECT_EQ(inHole, 0);

  // Selected shapes leave their selection region on the surface.
  Canvas sel;
  // SelectionWidth widens the region around the line, so (50, 52) lies inside it although the line
  // runs along y 50.
  sel.ctx.Selected = true;
  sel.ctx.SelectionWidth = 4;
  GisDrawArcShape(sel.ctx, *arc, line);
  ASSERT_TRUE(sel.g.SelectionRegion);
  EXPECT_TRUE(sel.g.SelectionRegion->Contains(50, 52));
  // The polygon's holes are left out of the exclusive-or region, as the check at (50, 75) expects.
  sel.ctx.SelectionOutlineOnly = true;  // the area goes to the exclusive-or part
  GisDrawPolygonShape(sel.ctx, *poly, area);
  ASSERT_TRUE(sel.g.SelectionXorRegion);
  EXPECT_TRUE(sel.g.SelectionXorRegion->Contains(20, 70));
  EXPECT_FALSE(sel.g.SelectionXorRegion->Contains(50, 75));  // the hole

  // Zoom 0 is the only change from the polygon call above, which drew normally, so the zoom alone
  // makes this call raise EAbort.
  c.ctx.Transform.Zoom = 0;
  EXPECT_THROW(GisDrawPolygonShape(c.ctx, *poly, area), EAbort);
}
