// Measures and reshaping: distances, centroids, area, linear referencing,
// split / join / reverse, simplify, smooth and rectangle clipping.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/vector/GisShape.h"

namespace {
constexpr double pi = std::numbers::pi;

std::unique_ptr<TGIS_Shape> shapeOf(TGIS_ShapeType t,
                                    std::initializer_list<std::vector<TGIS_Point>> parts) {
  auto s = GisCreateShape(t);
  for (const auto& part : parts) {
    s->AddPart();
    for (const auto& p : part) s->AddPoint(p);
  }
  return s;
}

std::unique_ptr<TGIS_Shape> square(double x0, double y0, double side) {
  return shapeOf(gisShapeTypePolygon,
                 {{{x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}}});
}

}  // namespace

TEST(ShapeOps, DistanceToPolygonReportsInsidePointsNearer) {
  auto sq = square(0, 0, 100);
  EXPECT_NEAR(sq->Distance({2, 50}, 10), 1.9, 1e-12);
  EXPECT_NEAR(sq->Distance({2, 50}, 1), 0.95, 1e-12);
  EXPECT_NEAR(sq->Distance({2, 50}, -1), 2, 1e-12);
  EXPECT_NEAR(sq->Distance({103, 50}, 10), 3, 1e-12);
  TGIS_ShapeArc empty;
  EXPECT_EQ(empty.Distance({0, 0}, 0), 1.7e308);
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{0, 0}, {3, 4}}});
  TGIS_Point n;
  EXPECT_EQ(mp->Distance2Part({3, 5}, 0, 0, n), 1);
  EXPECT_EQ(n.X, 3);
}

TEST(ShapeOps, DistanceBetweenShapes) {
  auto a = square(0, 0, 10), b = square(5, 5, 10), far = square(20, 0, 5), inner = square(2, 2, 1);
  EXPECT_EQ(a->Distance2Shape(b.get()), 0);
  EXPECT_EQ(a->Distance2Shape(nullptr), -1);
  EXPECT_EQ(a->Distance2Shape(far.get()), 10);
  EXPECT_EQ(a->Distance2Shape(inner.get()), 0);  // inside, no edge meets
  EXPECT_EQ(inner->Distance2Shape(a.get()), 0);
  auto pt = shapeOf(gisShapeTypePoint, {{{13, 4}}});
  EXPECT_EQ(a->Distance2Shape(pt.get()), 3);
}

// A multipoint is a set of separate points, not a line through them: its
// distance to another shape is that of its nearest point, whichever side
// of the pair it stands on.
TEST(ShapeOps, DistanceOfAMultiPointIsThatOfItsNearestPoint) {
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{0, 0}, {10, 0}}});
  struct Case {
    const char* name;
    std::unique_ptr<TGIS_Shape> other;
    double want;
  };
  Case cases[] = {
      {"point between the two", shapeOf(gisShapeTypePoint, {{{5, 0}}}), 5},
      {"multipoint", shapeOf(gisShapeTypeMultiPoint, {{{5, 1}, {20, 20}}}), std::sqrt(26.0)},
      {"line through the gap", shapeOf(gisShapeTypeArc, {{{5, -3}, {5, 3}}}), 5},
      {"square in the gap", shapeOf(gisShapeTypePolygon, {{{4, -1}, {4, 1}, {6, 1}, {6, -1}}}), 4},
      {"square holding the second point", square(9, -1, 2), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(mp->Distance2Shape(c.other.get()), c.want, 1e-12);
    EXPECT_NEAR(c.other->Distance2Shape(mp.get()), c.want, 1e-12);
  }
}

TEST(ShapeOps, CentroidAreaAndPointOnShape) {
  // An L whose centroid falls outside it.
  auto L = shapeOf(gisShapeTypePolygon,
                   {{{0, 0}, {0, 10}, {1, 10}, {1, 1}, {10, 1}, {10, 0}}});
  EXPECT_NEAR(L->Area(), 19, 1e-12);
  const TGIS_Point c = L->Centroid();
  EXPECT_FALSE(GisIsPointInsidePolygon(c, L.get()));
  const TGIS_Point p = L->PointOnShape();
  EXPECT_TRUE(GisIsPointInsidePolygon(p, L.get())) << p.X << "," << p.Y;
  // A hole subtracts.
  auto donut = square(0, 0, 10);
  donut->AddPart();
  for (TGIS_Point q : {TGIS_Point{3, 3}, TGIS_Point{7, 3}, TGIS_Point{7, 7}, TGIS_Point{3, 7}})
    donut->AddPoint(q);
  EXPECT_NEAR(donut->Area(), 84, 1e-12);
  EXPECT_NEAR(donut->Length(), 40 + 16, 1e-12);
  EXPECT_NEAR(donut->PartLength(1), 16, 1e-12);
  EXPECT_EQ(donut->PartLength(2), 0);
  // Centroids of the other kinds.
  auto arc = shapeOf(gisShapeTypeArc, {{{0, 0}, {10, 0}}, {{0, 5}, {0, 15}}});
  EXPECT_NEAR(arc->Centroid().X, 10, 1e-12);
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{0, 0}, {4, 2}}});
  EXPECT_EQ(mp->Centroid().X, 2);
  EXPECT_EQ(mp->Centroid().Y, 1);
}

TEST(ShapeOps, AngleOfTheEnds) {
  auto down = shapeOf(gisShapeTypeArc, {{{0, 5}, {0, 0}}});
  EXPECT_NEAR(down->GetAngle(false), 3 * pi / 2, 1e-15);
  EXPECT_NEAR(down->GetAngle(true), pi / 2, 1e-15);
  auto dot = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  EXPECT_EQ(dot->GetAngle(false), 0);
}

TEST(ShapeOps, LinearReferencing) {
  auto* arc = new TGIS_ShapeArc;
  std::unique_ptr<TGIS_Shape> own(arc);
  arc->AddPart();
  arc->AddPoint({0, 0});
  arc->AddPoint({10, 0});
  arc->AddPart();
  arc->AddPoint({20, 0});
  arc->AddPoint({20, 10});
  const double total = arc->Length();
  EXPECT_EQ(total, 20);
  struct Case {
    double d, offset;
    TGIS_Point at;
  };
  const Case cases[] = {
      {5, 0, {5, 0}},    {15, 0, {20, 5}},  {25, 0, {20, 15}},  // prolonged past the end
      {-2, 0, {-2, 0}},                                         // before the start
      {5, 1, {5, -1}},   {15, 1, {21, 5}},                      // offset to the right
  };
  for (const auto& c : cases) {
    const TGIS_Point p = arc->GetPointOnLine(c.d, c.offset, -1);
    EXPECT_NEAR(p.X, c.at.X, 1e-12) << c.d << " " << c.offset;
    EXPECT_NEAR(p.Y, c.at.Y, 1e-12) << c.d << " " << c.offset;
  }
  int32_t side, where;
  double dist;
  EXPECT_NEAR(arc->GetDistanceOnLine({21, 4}, side, where, dist, -1), 14, 1e-12);
  EXPECT_EQ(dist, 1);
  EXPECT_EQ(side, 1);  // right of travel
  EXPECT_EQ(where, 0);
  EXPECT_NEAR(arc->GetDistanceOnLine({-3, 0}, side, where, dist, -1), 0, 1e-12);
  EXPECT_EQ(where, -1);
  EXPECT_EQ(dist, 3);

  EXPECT_EQ(arc->GetSegment(5, 3, -1), nullptr);
  auto all = arc->GetSegment(0, total, -1);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->GetNumParts(), 2);
  EXPECT_EQ(all->GetNumPoints(), 4);
  auto mid = arc->GetSegment(5, 15, -1);
  ASSERT_NE(mid, nullptr);
  ASSERT_EQ(mid->GetNumParts(), 2);
  EXPECT_EQ(mid->GetPoint(0, 0).X, 5);
  EXPECT_EQ(mid->GetPoint(1, 1).Y, 5);
  auto none = arc->GetSegment(0, 1, 5);  // part past the last: empty arc
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->getIsEmpty());
}

TEST(ShapeOps, SplitJoinReverse) {
  auto one = square(0, 0, 1);
  EXPECT_TRUE(one->Split().empty());
  auto two = shapeOf(gisShapeTypeArc, {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}, {7, 7}}});
  auto pieces = two->Split();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1]->GetNumPoints(), 3);
  EXPECT_EQ(pieces[1]->GetPoint(0, 0).X, 5);

  auto a = shapeOf(gisShapeTypeArc, {{{0, 0}, {1, 1}}});
  auto b = shapeOf(gisShapeTypeArc, {{{1, 1}, {2, 0}}});
  auto j = a->Join(b.get(), true);
  ASSERT_TRUE(j.Owned);
  EXPECT_EQ(j->GetNumParts(), 1);
  EXPECT_EQ(j->GetNumPoints(), 4);  // the equal point is added again
  auto c = shapeOf(gisShapeTypeArc, {{{3, 3}, {4, 4}}});
  auto j2 = a->Join(c.get(), false);
  EXPECT_EQ(j2.get(), a.get());
  EXPECT_EQ(a->GetNumParts(), 2);
  auto pt = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  EXPECT_FALSE(a->Join(pt.get(), true));

  auto r = two->Reverse(true);
  ASSERT_TRUE(r.Owned);
  EXPECT_EQ(r->GetNumParts(), 2);
  EXPECT_EQ(r->GetPoint(0, 0).X, 7);
  EXPECT_EQ(r->GetPoint(1, 1).X, 0);
  EXPECT_FALSE(pt->Reverse(true));
}

TEST(ShapeOps, SimplifyAndSmooth) {
  // Tolerance 0 drops points on the line between kept neighbours and repeats.
  auto line = shapeOf(gisShapeTypeArc, {{{0, 0}, {1, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 0}}});
  auto s = line->Simplify(0, true);
  ASSERT_TRUE(s.Owned);
  EXPECT_EQ(s->GetNumPoints(), 4);  // (0,0) (2,0) (4,2) (5,0)
  EXPECT_EQ(s->GetPoint(0, 1).X, 2);
  auto sq = shapeOf(gisShapeTypePolygon, {{{0, 0}, {0, 5}, {0, 10}, {10, 10}, {10, 0}}});
  auto ss = sq->Simplify(0, true);
  EXPECT_EQ(ss->GetNumPoints(), 5);  // closing point kept
  EXPECT_TRUE(GisIsSamePoint(ss->GetPoint(0, 0), ss->GetPoint(0, 4)));
  auto coarse = line->Simplify(5, true);
  EXPECT_EQ(coarse->GetNumPoints(), 2);
  auto pt = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  EXPECT_FALSE(pt->Simplify(1, true));
  EXPECT_EQ(pt->Simplify(1, false).get(), pt.get());

  auto two = shapeOf(gisShapeTypeArc, {{{0, 0}, {10, 0}}});
  auto sm = two->Smooth(4, true);
  ASSERT_EQ(sm->GetNumPoints(), 5);
  EXPECT_EQ(sm->GetPoint(0, 0).X, 0);
  EXPECT_NEAR(sm->GetPoint(0, 4).X, 10, 1e-12);
}

namespace {
void* simplifyZigzag(void* arg) {
  auto* s = static_cast<TGIS_Shape*>(arg);
  auto r = s->Simplify(0.01, true);
  return reinterpret_cast<void*>(intptr_t(r->GetNumPoints()));
}
}  // namespace

TEST(ShapeOps, SimplifyNeedsNoDeepStack) {
  // Every span's farthest point is the one before its end, so the spans nest
  // as deep as the line is long; a recursive walk would overflow the small
  // stack this runs on.
  constexpr int n = 6000;
  TGIS_ShapeArc zig;
  zig.AddPart();
  for (int k = 0; k < n; ++k) zig.AddPoint({double(k), (k % 2 ? -1.0 : 1.0) * k});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, simplifyZigzag, &zig), 0);
  void* kept = nullptr;
  pthread_join(t, &kept);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(intptr_t(kept), n);
}

TEST(ShapeOps, ClipLinesAndPolygons) {
  const TGIS_Extent box{0, 0, 10, 10};
  // A line that leaves the box and comes back becomes two parts.
  auto line = shapeOf(gisShapeTypeArc, {{{2, 2}, {2, 20}, {8, 20}, {8, 2}}});
  auto cl = line->GetIntersect(box);
  ASSERT_NE(cl, nullptr);
  ASSERT_EQ(cl->GetNumParts(), 2);
  EXPECT_EQ(cl->GetPoint(0, 1).Y, 10);
  EXPECT_EQ(cl->GetPoint(1, 0).Y, 10);
  EXPECT_EQ(cl->getUid(), line->getUid());
  // A polygon around a corner gets the corner.
  auto corner = shapeOf(gisShapeTypePolygon, {{{5, 5}, {5, 15}, {15, 15}, {15, 5}}});
  auto cp = corner->GetIntersect(box);
  ASSERT_NE(cp, nullptr);
  EXPECT_NEAR(cp->Area(), 25, 1e-12);
  bool hasCorner = false;
  for (int32_t i = 0; i < cp->GetPartSize(0); ++i)
    hasCorner |= GisIsSamePoint(cp->GetPoint(0, i), {10, 10});
  EXPECT_TRUE(hasCorner);
  // Wholly inside: a copy; wholly outside: nothing.
  auto inside = square(1, 1, 2);
  EXPECT_EQ(inside->GetIntersect(box)->GetNumPoints(), 5);
  EXPECT_EQ(square(20, 20, 1)->GetIntersect(box), nullptr);
  auto mp = shapeOf(gisShapeTypeMultiPoint, {{{1, 1}, {20, 20}, {5, 5}}});
  EXPECT_EQ(mp->GetIntersect(box)->GetNumPoints(), 2);
  auto pt = shapeOf(gisShapeTypePoint, {{{1, 1}}});
  auto kept = pt->getIntersectInternal(box, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->getLockLevel(), gisLockInternal2);
}

// A part's points read at once are the points GetPoint reads one by one,
// for every kind, 2-D and 3-D, owned and mapped, and parts that do not exist.
TEST(ShapeOps, PartPointsReadAsGetPointReads) {
  auto threeD = shapeOf(gisShapeTypePolygon, {{{0, 0}, {0, 4}, {4, 4}}, {{1, 1}, {1, 2}, {2, 2}}});
  threeD->setIs3D(true);
  // A mapped ring of 4 points in 2 parts (box, counts, starts, points).
  std::vector<uint8_t> record(GIS_SHAPE_PARTS_HEADER + 2 * 4 + 4 * GIS_SHAPE_POINT_SIZE, 0);
  const int32_t head[] = {2, 4, 0, 2};
  std::memcpy(record.data() + 32, head, sizeof head);
  const double xy[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(record.data() + GIS_SHAPE_PARTS_HEADER + 8, xy, sizeof xy);
  auto mapped = GisCreateShape(gisShapeTypePolygon, nullptr, {record.data(), record.size()}, true, 1);
  struct Case {
    const char* name;
    const TGIS_Shape* shape;
  };
  auto polygon = shapeOf(gisShapeTypePolygon, {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{1, 1}, {1, 2}, {2, 2}}});
  auto arc = shapeOf(gisShapeTypeArc, {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 5}}});
  auto multi = shapeOf(gisShapeTypeMultiPoint, {{{0, 0}, {1, 1}, {2, 3}}});
  auto point = shapeOf(gisShapeTypePoint, {{{7, 8}}});
  auto empty = GisCreateShape(gisShapeTypePolygon);
  const Case cases[] = {{"polygon", polygon.get()}, {"arc", arc.get()},     {"multipoint", multi.get()},
                        {"point", point.get()},     {"3-D", threeD.get()},  {"mapped", mapped.get()},
                        {"empty", empty.get()}};
  std::vector<TGIS_Point> got;
  for (const Case& c : cases)
    for (int32_t part = -1; part <= c.shape->GetNumParts(); ++part) {
      std::vector<TGIS_Point> want;
      for (int32_t i = 0; i < c.shape->GetPartSize(part); ++i) want.push_back(c.shape->GetPoint(part, i));
      got.push_back({-1, -1});  // cleared first
      c.shape->getPartPoints(part, got);
      ASSERT_EQ(got.size(), want.size()) << c.name << " part " << part;
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got[i].X == want[i].X && got[i].Y == want[i].Y) << c.name << " part " << part << " point " << i;
    }
}

// Every clipped ring of a polygon, in order, with its closing point (the
// rings are stored at once after the walk): the parts and points as the
// point-by-point build made them, rings of one point and rings that leave
// nothing included.
TEST(ShapeOps, ClippedPolygonKeepsEveryRingAndPointInOrder) {
  auto dump = [](const TGIS_Shape* s) {
    if (!s) return std::string("nil");
    std::string d;
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      d += "|";
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        const TGIS_Point q = s->GetPoint(p, i);
        d += " " + std::to_string(q.X) + "," + std::to_string(q.Y);
      }
    }
    return d;
  };
  const TGIS_Extent box{0, 0, 10, 10};
  struct Case {
    const char* name;
    std::unique_ptr<TGIS_Shape> shape;
    const char* clipped;
  };
  const Case cases[] = {
      {"two rings crossing the box, one outside, one inside",
       shapeOf(gisShapeTypePolygon, {{{5, 5}, {5, 15}, {15, 15}, {15, 5}},
                                     {{-5, -5}, {-5, 3}, {3, 3}, {3, -5}},
                                     {{20, 20}, {20, 21}, {21, 21}},
                                     {{1, 6}, {1, 7}, {2, 7}, {2, 6}}}),
       "| 5.000000,5.000000 5.000000,10.000000 10.000000,10.000000 10.000000,5.000000 5.000000,5.000000 5.000000,5.000000"
       "| 0.000000,0.000000 0.000000,3.000000 3.000000,3.000000 3.000000,0.000000 0.000000,0.000000"
       "| 1.000000,6.000000 1.000000,7.000000 2.000000,7.000000 2.000000,6.000000 1.000000,6.000000 1.000000,6.000000"},
      {"a ring touching the box at its corner only",
       shapeOf(gisShapeTypePolygon, {{{10, 10}, {10, 12}, {12, 12}, {12, 10}}, {{1, 1}, {1, 2}, {2, 2}}}),
       "| 10.000000,10.000000 10.000000,10.000000"
       "| 1.000000,1.000000 1.000000,2.000000 2.000000,2.000000 1.000000,1.000000 1.000000,1.000000"},
      {"a ring across the box and back",
       shapeOf(gisShapeTypePolygon, {{{-5, 2}, {15, 3}, {-5, 4}, {15, 5}, {-5, 6}}}),
       "| 0.000000,2.250000 10.000000,2.750000 10.000000,3.250000 0.000000,3.750000"
       " 0.000000,4.250000 10.000000,4.750000 10.000000,5.250000 0.000000,5.750000 0.000000,2.250000"},
  };
  for (const Case& c : cases) {
    auto r = c.shape->GetIntersect(box);
    EXPECT_EQ(dump(r.get()), c.clipped) << c.name;
  }
}

TEST(ShapeOps, ClipOutputGrowsPastTwicePlusTwo) {
  // A zig-zag between the top-left and bottom-right regions: every edge
  // emits a corner, an entry and an exit.
  constexpr int n = 20;
  auto zig = GisCreateShape(gisShapeTypePolygon);
  zig->AddPart();
  for (int k = 0; k < n; ++k) zig->AddPoint(k % 2 ? TGIS_Point{15, -5 - k * 0.01} : TGIS_Point{-5, 15 + k * 0.01});
  auto c = zig->GetIntersect({0, 0, 10, 10});
  ASSERT_NE(c, nullptr);
  EXPECT_GT(c->GetNumPoints(), 2 * (n + 1) + 2);
  const TGIS_Extent e = c->getExtent();
  EXPECT_GE(e.XMin, 0);
  EXPECT_LE(e.XMax, 10);
  EXPECT_GE(e.YMin, 0);
  EXPECT_LE(e.YMax, 10);
}

TEST(ShapeOps, CentroidsAndInsideTestsRunInARowGiveWhatAFreshThreadGives) {
  // The centroid and the inside test keep a ring's points by thread between
  // calls: run over a table in a row (a large ring, then smaller ones, then
  // a large one again) they give what each gives on a thread of its own.
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  auto ring = [](int n, double r, double cx, double cy) {
    std::vector<TGIS_Point> pts;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pi * i / n, k = i % 2 ? r : r / 3;  // a star
      pts.push_back({cx + k * std::cos(a), cy + k * std::sin(a)});
    }
    return pts;
  };
  shapes.push_back(shapeOf(gisShapeTypePolygon, {ring(3000, 10, 0, 0)}));
  shapes.push_back(square(0, 0, 2));
  shapes.push_back(shapeOf(gisShapeTypePolygon, {ring(40, 5, 1, 1), ring(8, 1, 1, 1)}));
  shapes.push_back(shapeOf(gisShapeTypePolygon, {{{0, 0}, {0, 4}, {4, 0}}, ring(500, 3, 20, 20)}));
  shapes.push_back(square(-3, -3, 1));
  shapes.push_back(shapeOf(gisShapeTypePolygon, {ring(2000, 10, 5, -5)}));
  const std::vector<TGIS_Point> probes = {{0, 0}, {1, 1}, {0.5, 0.2}, {20, 20}, {-2.5, -2.5}, {7, -5}};
  struct Result {
    TGIS_Point Centroid, OnShape;
    std::vector<bool> Inside;
  };
  auto measure = [&](const TGIS_Shape& s) {
    Result r{s.Centroid(), s.PointOnShape(), {}};
    for (const TGIS_Point& p : probes) r.Inside.push_back(GisIsPointInsidePolygon(p, &s));
    return r;
  };
  std::vector<Result> inRow;
  for (const auto& s : shapes) inRow.push_back(measure(*s));
  for (size_t k = 0; k < shapes.size(); ++k) {
    Result alone;
    // A fresh thread: its kept lists start empty.
    pthread_t t;
    struct Arg {
      decltype(measure)* m;
      const TGIS_Shape* s;
      Result* out;
    } arg{&measure, shapes[k].get(), &alone};
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void* p) -> void* {
                    auto* a = static_cast<Arg*>(p);
                    *a->out = (*a->m)(*a->s);
                    return nullptr;
                  },
                  &arg),
              0);
    pthread_join(t, nullptr);
    EXPECT_EQ(std::memcmp(&inRow[k].Centroid, &alone.Centroid, sizeof(TGIS_Point)), 0) << k;
    EXPECT_EQ(std::memcmp(&inRow[k].OnShape, &alone.OnShape, sizeof(TGIS_Point)), 0) << k;
    EXPECT_EQ(inRow[k].Inside, alone.Inside) << k;
  }
  // The table tells inside from outside, so a list left over from another
  // ring would show.
  EXPECT_TRUE(inRow[0].Inside[0]);
  EXPECT_FALSE(inRow[1].Inside[3]);
  EXPECT_TRUE(inRow[3].Inside[3]);
}
