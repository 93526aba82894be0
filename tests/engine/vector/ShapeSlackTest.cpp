// A shape whose buffers gave back their room keeps every part and point,
// and takes more parts and points afterwards; long shapes built point by
// point keep every point as the buffer grows.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"

namespace {

std::vector<std::vector<TGIS_Point>> partsOf(const TGIS_Shape& s) {
  std::vector<std::vector<TGIS_Point>> r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) r.back().push_back(s.GetPoint(p, i));
  }
  return r;
}

bool same(const std::vector<std::vector<TGIS_Point>>& a, const std::vector<std::vector<TGIS_Point>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t p = 0; p < a.size(); ++p) {
    if (a[p].size() != b[p].size()) return false;
    for (size_t i = 0; i < a[p].size(); ++i)
      if (a[p][i].X != b[p][i].X || a[p][i].Y != b[p][i].Y) return false;
  }
  return true;
}

}  // namespace

TEST(ShapeSlack, GivingBackRoomKeepsTheGeometryAndLetsItGrow) {
  // (kind, parts, points per part): short, one step of the buffer, long.
  const struct {
    TGIS_ShapeType type;
    int parts, points;
  } cases[] = {{gisShapeTypeArc, 1, 2},       {gisShapeTypeArc, 1, 10},   {gisShapeTypeArc, 3, 15},
               {gisShapeTypeArc, 1, 100000}, {gisShapeTypePolygon, 2, 8}, {gisShapeTypeMultiPoint, 1, 40},
               {gisShapeTypePoint, 1, 1}};
  for (const auto& c : cases) {
    // Two shapes built alike; one gives back its room, the other is the
    // reference.
    auto s = GisCreateShape(c.type), ref = GisCreateShape(c.type);
    auto add = [](TGIS_Shape& t, int parts, int points, double from) {
      t.Lock(gisLockProjection);
      for (int p = 0; p < parts; ++p) {
        t.AddPart();
        for (int i = 0; i < points; ++i) t.AddPoint({from + i * 1.25 + p * 0.5, -from - i * 0.75});
      }
      t.Unlock();
    };
    add(*s, c.parts, c.points, 0.5);
    add(*ref, c.parts, c.points, 0.5);
    const std::vector<std::vector<TGIS_Point>> before = partsOf(*s);
    ASSERT_EQ(int(before.size()), c.parts);
    s->ReleaseSlack();
    EXPECT_TRUE(same(partsOf(*s), before)) << int(c.type) << " " << c.parts << "x" << c.points;
    EXPECT_EQ(s->getExtent().XMax, ref->getExtent().XMax);
    if (c.type == gisShapeTypePoint) continue;
    // More parts and points after the release.
    add(*s, 2, 40, 1e6);
    add(*ref, 2, 40, 1e6);
    EXPECT_TRUE(same(partsOf(*s), partsOf(*ref))) << int(c.type) << " " << c.parts << "x" << c.points;
    EXPECT_EQ(s->getExtent().XMax, ref->getExtent().XMax);
  }
}
