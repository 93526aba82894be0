// Heights of 3-D shapes: every kind keeps the Z of its points through the
// copies, the layer's store, the records a shape maps and the transforms;
// 2-D shapes keep reading Z 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/VectorTestLayer.h"

namespace {

// Parts of X, Y, Z as the kind stores them (a ring closed, its closing
// point with the Z of its first).
using Parts = std::vector<std::vector<TGIS_Point3D>>;

struct Kind {
  const char* name;
  TGIS_ShapeType type;
  Parts parts;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"point", gisShapeTypePoint, {{{1, 2, 3.5, 0}}}},
      {"multipoint", gisShapeTypeMultiPoint, {{{1, 2, -4, 0}, {5, 6, 7.25, 0}, {9, 1, 0.5, 0}}}},
      {"arc", gisShapeTypeArc, {{{0, 0, 10, 0}, {3, 4, 20, 0}, {6, 0, 30, 0}}}},
      {"polygon with two parts",
       gisShapeTypePolygon,
       {{{0, 0, 1, 0}, {0, 10, 2, 0}, {10, 10, 3, 0}, {10, 0, 4, 0}, {0, 0, 1, 0}},
        {{2, 2, -1, 0}, {2, 4, -2, 0}, {4, 4, -3, 0}, {2, 2, -1, 0}}}},
  };
  return k;
}

// Adds the parts' points (a ring without its closing point: the polygon
// closes it itself).
void build(TGIS_Shape& s, const Parts& parts) {
  for (const auto& part : parts) {
    s.AddPart();
    const size_t n = s.getShapeType() == gisShapeTypePolygon ? part.size() - 1 : part.size();
    for (size_t i = 0; i < n; ++i) s.AddPoint3D(part[i]);
  }
}

std::unique_ptr<TGIS_Shape> make3D(const Kind& k, TGIS_LayerVectorContract* layer = nullptr,
                                   int32_t uid = 0) {
  auto s = GisCreateShape(k.type, nullptr, {}, false, uid, layer);
  s->setIs3D(true);
  build(*s, k.parts);
  return s;
}

void expectParts(const TGIS_Shape& s, const Parts& want) {
  ASSERT_TRUE(s.getIs3D());
  ASSERT_EQ(s.GetNumParts(), int32_t(want.size()));
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    ASSERT_EQ(s.GetPartSize(p), int32_t(want[size_t(p)].size())) << "part " << p;
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) {
      const TGIS_Point3D got = s.GetPoint3D(p, i), w = want[size_t(p)][size_t(i)];
      EXPECT_EQ(got.X, w.X) << "part " << p << " point " << i;
      EXPECT_EQ(got.Y, w.Y) << "part " << p << " point " << i;
      EXPECT_EQ(got.Z, w.Z) << "part " << p << " point " << i;
      EXPECT_EQ(got.M, 0);
    }
  }
}

// An affine transform that moves Z by X, Y and Z and shifts it.
constexpr double kMatrix[12] = {1, 0, 0.5, 0, 1, 0.25, 0, 0, 2, 3, -1, 100};
Parts transformed(const Parts& parts) {
  Parts r = parts;
  for (auto& part : r)
    for (auto& p : part) {
      const TGIS_Point3D s = p;
      p.X = s.X + 3;
      p.Y = s.Y - 1;
      p.Z = 0.5 * s.X + 0.25 * s.Y + 2 * s.Z + 100;
    }
  return r;
}

}  // namespace

TEST(ShapeHeights, KindsKeepZThroughCopiesStoreAndTransforms) {
  struct Op {
    const char* name;
    // The shape to check, made from a 3-D shape of the kind; holder keeps
    // what must outlive the check.
    std::function<const TGIS_Shape*(const Kind&, std::vector<std::shared_ptr<void>>&)> run;
    bool transformed;
  };
  const Op ops[] = {
      {"copy",
       [](const Kind& k, auto& hold) {
         auto c = std::shared_ptr<TGIS_Shape>(make3D(k)->CreateCopy());
         hold.push_back(c);
         return c.get();
       },
       false},
      {"editable copy",
       [](const Kind& k, auto& hold) {
         auto layer = std::make_shared<TestLayer>();
         auto s = std::shared_ptr<TGIS_Shape>(make3D(k, layer.get(), 5));
         hold.push_back(layer);
         hold.push_back(s);
         TGIS_Shape* e = s->MakeEditable();
         return e == s.get() ? nullptr : e;
       },
       false},
      {"assign",
       [](const Kind& k, auto& hold) {
         auto t = std::shared_ptr<TGIS_Shape>(GisCreateShape(k.type));
         t->AddPart();
         t->AddPoint({7, 7});
         t->Assign(*make3D(k));
         hold.push_back(t);
         return t.get();
       },
       false},
      {"stored in a layer and read back",
       [](const Kind& k, auto& hold) {
         auto l = std::make_shared<TGIS_LayerVector>();
         l->Open();
         hold.push_back(l);
         const TGIS_Shape* added = l->AddShape(make3D(k).get());
         return added ? l->GetShape(added->getUid()) : nullptr;
       },
       false},
      {"mapped over its record, then owned",
       [](const Kind& k, auto& hold) {
         auto rec = std::make_shared<std::vector<uint8_t>>(make3D(k)->getGeometry3D());
         hold.push_back(rec);
         auto m = std::shared_ptr<TGIS_Shape>(
             GisCreateShape(k.type, nullptr, {rec->data(), rec->size(), true}, true, 3, nullptr));
         expectParts(*m, k.parts);
         auto owned = std::shared_ptr<TGIS_Shape>(m->CreateCopy());
         hold.push_back(m);
         hold.push_back(owned);
         return owned.get();
       },
       false},
      {"released slack and copied geometry",
       [](const Kind& k, auto& hold) {
         auto s = std::shared_ptr<TGIS_Shape>(make3D(k));
         s->ReleaseSlack();
         auto t = std::shared_ptr<TGIS_Shape>(GisCreateShape(k.type));
         t->CopyGeometry(s.get());
         hold.push_back(s);
         hold.push_back(t);
         return t.get();
       },
       false},
      {"transform on a copy",
       [](const Kind& k, auto& hold) {
         auto s = std::shared_ptr<TGIS_Shape>(make3D(k));
         auto r = s->Transform({0, 0, 0, 0}, kMatrix, true);
         auto owned = std::shared_ptr<TGIS_Shape>(std::move(r.Owned));
         hold.push_back(s);
         hold.push_back(owned);
         return owned.get();
       },
       true},
      {"transform in place",
       [](const Kind& k, auto& hold) {
         auto s = std::shared_ptr<TGIS_Shape>(make3D(k));
         s->Transform({0, 0, 0, 0}, kMatrix, false);
         hold.push_back(s);
         return s.get();
       },
       true},
  };
  for (const Kind& k : kinds())
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(k.name) + ", " + op.name);
      std::vector<std::shared_ptr<void>> hold;
      const TGIS_Shape* s = op.run(k, hold);
      ASSERT_NE(s, nullptr);
      expectParts(*s, op.transformed ? transformed(k.parts) : k.parts);
    }
}

TEST(ShapeHeights, TwoDShapesStayAsTheyWere) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    auto s = GisCreateShape(k.type);
    build(*s, k.parts);
    EXPECT_FALSE(s->getIs3D());
    EXPECT_EQ(s->getGeometry3D(), s->getGeometry());
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) EXPECT_EQ(s->GetPoint3D(p, i).Z, 0);
    // The record of a 2-D shape maps as before.
    const std::vector<uint8_t> rec = s->getGeometry();
    auto m = GisCreateShape(k.type, nullptr, {rec.data(), rec.size()}, true, 1, nullptr);
    EXPECT_FALSE(m->getIs3D());
    EXPECT_EQ(m->getGeometry(), rec);
  }
}

TEST(ShapeHeights, FlagOnAndOffAndEditsKeepTheRightZ) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    // Set on a shape with points: every Z 0; the points stay.
    auto s = GisCreateShape(k.type);
    build(*s, k.parts);
    s->setIs3D(true);
    Parts zeroZ = k.parts;
    for (auto& part : zeroZ)
      for (auto& p : part) p.Z = 0;
    expectParts(*s, zeroZ);
    // Cleared: the Z go, the points stay.
    auto t = make3D(k);
    const std::vector<uint8_t> flat = t->getGeometry();
    t->setIs3D(false);
    EXPECT_EQ(t->getGeometry(), flat);
    EXPECT_EQ(t->GetPoint3D(0, 0).Z, 0);
  }
  // A record that says it holds Z but is too short for them is refused.
  auto poly = make3D(kinds()[3]);
  std::vector<uint8_t> rec = poly->getGeometry3D();
  rec.resize(rec.size() - 8);
  EXPECT_THROW(GisCreateShape(gisShapeTypePolygon, nullptr, {rec.data(), rec.size(), true}),
               EGIS_Exception);
  auto pt = make3D(kinds()[0]);
  std::vector<uint8_t> prec = pt->getGeometry();  // X and Y only
  EXPECT_THROW(GisCreateShape(gisShapeTypePoint, nullptr, {prec.data(), prec.size(), true}),
               EGIS_Exception);
}

TEST(ShapeHeights, ManyPointsAndInsertsKeepZInPlace) {
  // Growing the buffers many times over keeps every Z with its point.
  TGIS_ShapeArc a;
  a.setIs3D(true);
  a.AddPart();
  constexpr int n = 5000;
  for (int i = 0; i < n; ++i) a.AddPoint3D({double(i), double(i % 7), i * 0.5, 0});
  a.AddPart();
  a.AddPoint3D({-1, -1, -10, 0});
  a.AddPoint3D({-2, -2, -20, 0});
  ASSERT_EQ(a.GetPartSize(0), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(a.GetPoint3D(0, i).Z, i * 0.5) << i;
  // A point added to the first part moves the later ones with their Z.
  a.setPoint3D(0, -1, {5000, 0, 77, 0});
  EXPECT_EQ(a.GetPoint3D(0, n).Z, 77);
  EXPECT_EQ(a.GetPoint3D(1, 0).Z, -10);
  EXPECT_EQ(a.GetPoint3D(1, 1).Z, -20);
  // Overwriting a point writes its Z.
  a.setPoint3D(0, 3, {3, 3, 33, 0});
  EXPECT_EQ(a.GetPoint3D(0, 3).Z, 33);
  a.ReleaseSlack();
  EXPECT_EQ(a.GetPoint3D(0, 3).Z, 33);
  EXPECT_EQ(a.GetLastPoint3D().Z, -20);
  EXPECT_EQ(a.GetFirstPoint3D().Z, 0);
  double x, y, z, m;
  a.GetPoint3DEx(1, 0, x, y, z, m);
  EXPECT_EQ(z, -10);
  // A polygon built in bulk from 2-D points then added to in 3-D.
  TGIS_ShapePolygon p;
  p.setIs3D(true);
  p.AddPart();
  p.AddPointUnconditional3D({0, 0, 9, 0});
  p.AddPointUnconditional3D({0, 1, 8, 0});
  p.AddPointUnconditional3D({1, 1, 7, 0});
  ASSERT_EQ(p.GetPartSize(0), 4);
  EXPECT_EQ(p.GetPoint3D(0, 2).Z, 7);
  EXPECT_EQ(p.GetPoint3D(0, 3).Z, 9);  // the closing point repeats the first
}

TEST(ShapeHeights, ReshapingKeepsTheHeightsOfTheVerticesItKeeps) {
  const Kind& arc = kinds()[2];
  const Kind& polygon = kinds()[3];
  auto reversed = [](Parts parts) {
    std::reverse(parts.begin(), parts.end());
    for (auto& part : parts) std::reverse(part.begin(), part.end());
    return parts;
  };
  // Reverse, as a new shape and in place.
  for (const Kind* k : {&arc, &polygon}) {
    SCOPED_TRACE(k->name);
    auto s = make3D(*k);
    expectParts(*s->Reverse(true).get(), reversed(k->parts));
    s->Reverse(false);
    expectParts(*s, reversed(k->parts));
  }
  // Split: one shape a part, each with its heights.
  auto two = make3D(polygon);
  const auto pieces = two->Split();
  ASSERT_EQ(pieces.size(), 2u);
  for (size_t i = 0; i < pieces.size(); ++i) expectParts(*pieces[i], {polygon.parts[i]});
  // Simplify keeping every vertex, in place.
  auto line = make3D(arc);
  line->Simplify(0, false);
  expectParts(*line, arc.parts);
  // Join with a 2-D line: its points at height 0.
  TGIS_ShapeArc flat;
  flat.AddPart();
  flat.AddPoint({20, 20});
  flat.AddPoint({30, 30});
  auto joined = make3D(arc)->Join(&flat, true);
  Parts want = arc.parts;
  want.push_back({{20, 20, 0, 0}, {30, 30, 0, 0}});
  expectParts(*joined.get(), want);
}
