// Heights of 3-D shapes through the edits of a whole shape: a shape made
// again from itself, points set at every kind of index, parts added between
// points, a reset, a layer's added copy, a geometry copied from itself, a
// mapped record edited, slack given back and grown again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/VectorTestLayer.h"

namespace {

using Parts = std::vector<std::vector<TGIS_Point3D>>;

// Reads every point of every part through GetPoint3D, so a comparison covers X, Y and Z together,
// and a part with no points still appears as an empty vector.
Parts heightsOf(const TGIS_Shape& s) {
  Parts r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) r.back().push_back(s.GetPoint3D(p, i));
  }
  return r;
}

// Renders the parts as one string so a failing EXPECT_EQ prints the whole shape; std::to_string
// prints six decimals, so heights that differ only beyond that would compare equal.
std::string show(const Parts& parts) {
  std::string t;
  for (const auto& part : parts) {
    t += "(";
    for (const auto& p : part)
      t += std::to_string(p.X) + " " + std::to_string(p.Y) + " " + std::to_string(p.Z) + ",";
    t += ")";
  }
  return t;
}

// A 3-D line of two parts.
std::unique_ptr<TGIS_Shape> line(TGIS_LayerVectorContract* layer = nullptr, int32_t uid = 0) {
  // The uid and layer go straight to GisCreateShape, and without a layer the line is detached. The
  // expected values assume two parts: Z 1, 2, 3 in the first and Z 50, 60 in the second.
  auto s = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, uid, layer);
  s->setIs3D(true);
  s->AddPart();
  s->AddPoint3D({0, 0, 1, 0});
  s->AddPoint3D({1, 0, 2, 0});
  s->AddPoint3D({2, 0, 3, 0});
  s->AddPart();
  s->AddPoint3D({5, 5, 50, 0});
  s->AddPoint3D({6, 6, 60, 0});
  return s;
}

}  // namespace

// Shows the index rules of setPoint3D. An index inside the part overwrites that point, and -1 or
// any index past the end appends to the named part. Appending to part 0 must shift part 1's points
// along with their Z.
TEST(ShapeHeightsEdits, SetPointAtEveryIndexKeepsEachZWithItsPoint) {
  const Parts start = {{{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}},
                       {{5, 5, 50, 0}, {6, 6, 60, 0}}};
  struct Case {
    const char* name;
    int32_t part, index;
    Parts want;
  };
  const Case cases[] = {
      {"overwrite first", 0, 0, {{{9, 9, 99, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}}, start[1]}},
      {"overwrite last of last part", 1, 1, {start[0], {{5, 5, 50, 0}, {9, 9, 99, 0}}}},
      {"append to the last part", 1, -1, {start[0], {{5, 5, 50, 0}, {6, 6, 60, 0}, {9, 9, 99, 0}}}},
      {"index past the end appends", 1, 7, {start[0], {{5, 5, 50, 0}, {6, 6, 60, 0}, {9, 9, 99, 0}}}},
      {"append to an earlier part",
       0,
       3,
       {{{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}, {9, 9, 99, 0}}, start[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = line();
    // Each case starts from a new line, so one case's edit never feeds into the next case's
    // expectation.
    s->setPoint3D(c.part, c.index, {9, 9, 99, 0});
    EXPECT_EQ(show(heightsOf(*s)), show(c.want));
  }
  // A point or multipoint takes no point this way, and keeps its Z.
  TGIS_ShapePoint pt;
  pt.setIs3D(true);
  pt.AddPoint3D({1, 2, 3, 0});
  // On a point shape this call is expected to leave the point alone, so Z stays 3 rather than
  // becoming 7.
  pt.setPoint3D(0, 0, {7, 7, 7, 0});
  EXPECT_EQ(pt.GetPoint3D(0, 0).Z, 3);
}

TEST(ShapeHeightsEdits, WholeShapeOperationsKeepTheHeights) {
  // The expectation comes from a detached line with uid 0, while each op uses a line with layer
  // and uid 3, so the layer and uid must not change the heights.
  const Parts want = heightsOf(*line());
  struct Op {
    const char* name;
    // The shape is passed by reference so that an op can replace it with a copy it owns.
    std::function<void(std::unique_ptr<TGIS_Shape>&, TestLayer&)> run;
  };
  const Op ops[] = {
      {"made again from itself",
       [](auto& s, TestLayer& l) { s->Recreate(s.get(), {}, false, 4, &l); }},
      {"geometry copied from itself", [](auto& s, TestLayer&) { s->CopyGeometry(s.get()); }},
      {"added to its layer",
       [](auto& s, TestLayer&) {
         // The added shape is not owned here; assigning a CreateCopy of it to s frees the original
         // line and leaves the test holding a copy it owns.
         TGIS_Shape* added = s->AddToLayer();
         ASSERT_NE(added, nullptr);
         s = added->CreateCopy();
       }},
      {"made editable",
       [](auto& s, TestLayer&) {
         // A line with a layer and a uid must give back a separate editable shape; that shape is
         // not owned here, so a copy is checked.
         TGIS_Shape* e = s->MakeEditable();
         ASSERT_NE(e, s.get());
         s = e->CreateCopy();
       }},
      {"slack given back, then grown",
       [](auto& s, TestLayer&) {
         // Slack is released before and after 100 appended points, so the buffers shrink, grow and
         // shrink again. Points appended with no new part go to the last part, which is why only
         // w[1] gains them below.
         s->ReleaseSlack();
         for (int i = 0; i < 100; ++i) s->AddPoint3D({100.0 + i, 0, 1000.0 + i, 0});
         s->ReleaseSlack();
       }},
      {"dropped and given heights again",
       [](auto& s, TestLayer&) {
         // Turning heights off and back on keeps X and Y but leaves every Z at 0, as the
         // expectation adjustment below spells out.
         s->setIs3D(false);
         s->setIs3D(true);
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // A new TestLayer per op keeps one op's stored or added shapes out of the next op.
    TestLayer layer;
    std::unique_ptr<TGIS_Shape> s = line(&layer, 3);
    op.run(s, layer);
    ASSERT_TRUE(s->getIs3D());
    Parts w = want;
    // Expectation changes are chosen by matching the op's name, so renaming one of these two ops
    // silently drops its adjustment.
    if (std::string(op.name) == "slack given back, then grown")
      for (int i = 0; i < 100; ++i) w[1].push_back({100.0 + i, 0, 1000.0 + i, 0});
    if (std::string(op.name) == "dropped and given heights again")
      for (auto& part : w)
        for (auto& p : part) p.Z = 0;
    EXPECT_EQ(show(heightsOf(*s)), show(w));
  }
}

TEST(ShapeHeightsEdits, PartsAddedBetweenPointsAndResetShapes) {
  // A polygon's second ring added after the first is closed, then a point
  // added to the first ring by index: every ring keeps its Z, closing
  // points included.
  TGIS_ShapePolygon p;
  p.setIs3D(true);
  p.AddPart();
  p.AddPoint3D({0, 0, 1, 0});
  p.AddPoint3D({0, 4, 2, 0});
  p.AddPoint3D({4, 4, 3, 0});
  // Starting the second part closes the first ring. The expected closing point is {0,0,1}, the
  // first point with its own Z, and the second ring closes the same way with Z -1.
  p.AddPart();
  p.AddPoint3D({1, 1, -1, 0});
  p.AddPoint3D({1, 2, -2, 0});
  p.AddPoint3D({2, 2, -3, 0});
  EXPECT_EQ(show(heightsOf(p)),
            show({{{0, 0, 1, 0}, {0, 4, 2, 0}, {4, 4, 3, 0}, {0, 0, 1, 0}},
                  {{1, 1, -1, 0}, {1, 2, -2, 0}, {2, 2, -3, 0}, {1, 1, -1, 0}}}));
  // Reset keeps the shape 3-D with none of its old heights.
  for (TGIS_ShapeType type : {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc,
                              gisShapeTypePolygon}) {
    SCOPED_TRACE(int(type));
    auto s = GisCreateShape(type);
    s->setIs3D(true);
    s->AddPart();
    for (int i = 0; i < 40; ++i) s->AddPoint3D({double(i), double(i * i), 7.0 + i, 0});
    // Reset on a shape that was built here empties its points but keeps the 3-D flag, so the 2-D
    // points added next must read Z 0.
    s->Reset();
    ASSERT_TRUE(s->getIs3D());
    s->AddPart();
    s->AddPoint({3, 4});
    s->AddPoint({5, 6});
    s->AddPoint({5, 9});
    for (int32_t k = 0; k < s->GetNumParts(); ++k)
      for (int32_t i = 0; i < s->GetPartSize(k); ++i) EXPECT_EQ(s->GetPoint3D(k, i).Z, 0) << i;
  }
}

TEST(ShapeHeightsEdits, AMappedRecordEditedKeepsItsHeights) {
  for (TGIS_ShapeType type : {gisShapeTypePoint, gisShapeTypeMultiPoint, gisShapeTypeArc,
                              gisShapeTypePolygon}) {
    SCOPED_TRACE(int(type));
    auto s = GisCreateShape(type);
    s->setIs3D(true);
    s->AddPart();
    s->AddPoint3D({1, 1, 11, 0});
    s->AddPoint3D({2, 1, 12, 0});
    s->AddPoint3D({2, 2, 13, 0});
    // The 3-D record becomes the bytes that m, m2 and m3 map; m must give back the same heights
    // and byte-identical record bytes.
    const std::vector<uint8_t> rec = s->getGeometry3D();
    const Parts before = heightsOf(*s);
    auto m = GisCreateShape(type, nullptr, {rec.data(), rec.size(), true}, true, 2, nullptr);
    EXPECT_EQ(show(heightsOf(*m)), show(before));
    EXPECT_EQ(m->getGeometry3D(), rec);
    // Made again from itself while mapped, then owned.
    m->Recreate(m.get(), {}, false, 2, nullptr);
    EXPECT_EQ(show(heightsOf(*m)), show(before));
    auto m2 = GisCreateShape(type, nullptr, {rec.data(), rec.size(), true}, true, 2, nullptr);
    // Adding a point to a mapped record must not lose the mapped heights, and the new point's Z 14
    // must be stored with it.
    m2->AddPoint3D({3, 3, 14, 0});
    Parts w = before;
    // A point holds one point, so the new one replaces it. A polygon inserts before its closing
    // point: [(1,1,11),(2,1,12),(2,2,13),(1,1,11)] gains (3,3,14) at index 3. Other kinds append.
    if (type == gisShapeTypePoint) w = {{{3, 3, 14, 0}}};
    else if (type == gisShapeTypePolygon) w[0].insert(w[0].end() - 1, {3, 3, 14, 0});
    else w[0].push_back({3, 3, 14, 0});
    EXPECT_EQ(show(heightsOf(*m2)), show(w));
    // Heights dropped from a mapped shape: the points stay.
    auto m3 = GisCreateShape(type, nullptr, {rec.data(), rec.size(), true}, true, 2, nullptr);
    // Turning heights off on a mapped shape must leave the same 2-D geometry bytes as the owned
    // source.
    m3->setIs3D(false);
    EXPECT_EQ(m3->getGeometry(), s->getGeometry());
  }
}
