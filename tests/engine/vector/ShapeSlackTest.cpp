// A shape whose buffers gave back their room keeps every part and point,
// and takes more parts and points afterwards; long shapes built point by
// point keep every point as the buffer grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/VectorTestLayer.h"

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

namespace {

// Parts of points with their Z.
std::vector<std::vector<TGIS_Point3D>> parts3DOf(const TGIS_Shape& s) {
  std::vector<std::vector<TGIS_Point3D>> r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) r.back().push_back(s.GetPoint3D(p, i));
  }
  return r;
}

void expectSame(const TGIS_Shape& a, const TGIS_Shape& b) {
  const auto pa = parts3DOf(a), pb = parts3DOf(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t p = 0; p < pa.size(); ++p) {
    ASSERT_EQ(pa[p].size(), pb[p].size()) << "part " << p;
    for (size_t i = 0; i < pa[p].size(); ++i) {
      EXPECT_EQ(pa[p][i].X, pb[p][i].X) << p << "/" << i;
      EXPECT_EQ(pa[p][i].Y, pb[p][i].Y) << p << "/" << i;
      EXPECT_EQ(pa[p][i].Z, pb[p][i].Z) << p << "/" << i;
    }
  }
  EXPECT_EQ(a.getIsEmpty(), b.getIsEmpty());
  EXPECT_EQ(a.getIs3D(), b.getIs3D());
  EXPECT_EQ(a.GeometrySize(), b.GeometrySize());
  EXPECT_EQ(a.getGeometry3D(), b.getGeometry3D());
  if (!a.getIsEmpty()) {
    EXPECT_EQ(a.getExtent().XMin, b.getExtent().XMin);
    EXPECT_EQ(a.getExtent().YMax, b.getExtent().YMax);
  }
}

}  // namespace

// A complete shape packed into one block (what a reader's shapes become)
// reads as before, and every later edit finds a shape that behaves as one
// never packed: edits in place, growth, a reset, copies, heights given and
// dropped.
TEST(ShapeSlack, PackedGeometryTakesEveryEditAsBefore) {
  using Edit = void (*)(TGIS_Shape&);
  const struct {
    const char* name;
    Edit edit;
  } edits[] = {
      {"none", [](TGIS_Shape&) {}},
      {"point overwritten", [](TGIS_Shape& s) { s.setPoint3D(0, 1, {-7.5, 8.25, 3, 0}); }},
      {"points added",
       [](TGIS_Shape& s) {
         for (int i = 0; i < 30; ++i) s.AddPoint3D({100.0 + i, -i * 0.5, 50.0 + i, 0});
       }},
      {"part added",
       [](TGIS_Shape& s) {
         s.AddPart();
         s.AddPoint3D({1e5, 1e5, 1, 0});
         s.AddPoint3D({1e5 + 1, 1e5 - 1, 2, 0});
       }},
      {"reset and built again",
       [](TGIS_Shape& s) {
         s.Reset();
         s.AddPart();
         s.AddPoint3D({4, 5, 6, 0});
         s.AddPoint3D({7, 8, 9, 0});
       }},
      {"heights dropped", [](TGIS_Shape& s) { s.setIs3D(false); }},
      {"heights dropped and given", [](TGIS_Shape& s) {
         s.setIs3D(false);
         s.setIs3D(true);
       }},
      {"moved by a transform",
       [](TGIS_Shape& s) {
         const double c[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, -20, 5};
         s.Transform({0, 0, 0, 0}, c, false);
       }},
      {"packed again after growing",
       [](TGIS_Shape& s) {
         s.AddPoint3D({-3, -4, -5, 0});
         s.ReleaseSlack();
         s.AddPoint3D({-6, -7, -8, 0});
       }},
  };
  const TGIS_ShapeType kinds[] = {gisShapeTypeArc, gisShapeTypePolygon, gisShapeTypeMultiPoint};
  for (const TGIS_ShapeType kind : kinds)
    for (const bool is3D : {false, true})
      for (const auto& e : edits) {
        SCOPED_TRACE(std::string(e.name) + " kind " + std::to_string(int(kind)) + (is3D ? " 3-D" : ""));
        auto packed = GisCreateShape(kind), ref = GisCreateShape(kind);
        for (TGIS_Shape* t : {packed.get(), ref.get()}) {
          t->setIs3D(is3D);
          for (int p = 0; p < 2; ++p) {
            t->AddPart();
            for (int i = 0; i < 5 + 3 * p; ++i) t->AddPoint3D({i * 1.5 + p * 100, i * -0.25 + p, 10.0 * i + p, 0});
          }
        }
        packed->ReleaseSlack();
        expectSame(*packed, *ref);
        // A copy and a shape re-made over the packed one own their geometry.
        {
          auto copy = packed->CreateCopy();
          expectSame(*copy, *ref);
          auto assigned = GisCreateShape(kind);
          assigned->Assign(*packed);
          expectSame(*assigned, *ref);
        }
        e.edit(*packed);
        e.edit(*ref);
        expectSame(*packed, *ref);
        packed->ReleaseSlack();
        expectSame(*packed, *ref);
      }
}

namespace {

// A load-all layer in miniature: its read (setUp) makes arcs one after the
// other, some through CreateShape, some as copies through AddShape.
class ArcsReader : public TGIS_LayerVector {
public:
  static TGIS_Point at(int k, int i) { return {k * 10.0 + i * 0.5, k * -3.0 + i * i * 0.125}; }
  static int points(int k) { return 2 + k % 7; }
  static constexpr int kArcs = 40;

protected:
  void setUp() override {
    TGIS_LayerVector::setUp();
    for (int k = 0; k < kArcs; ++k) {
      if (k % 3 == 2) {
        auto read = GisCreateShape(gisShapeTypeArc, nullptr, {}, false, -1, nullptr);
        read->AddPart();
        for (int i = 0; i < points(k); ++i) read->AddPoint(at(k, i));
        AddShape(read.get(), false);
        continue;
      }
      TGIS_Shape* s = CreateShape(gisShapeTypeArc);
      s->Lock(gisLockProjection);
      s->AddPart();
      for (int i = 0; i < points(k); ++i) s->AddPoint(at(k, i));
      s->Unlock();
    }
  }
};

}  // namespace

// The shapes a layer's read leaves in its store (packed as the next one
// comes, the last when the read ends) hold every point, and take edits
// afterwards.
TEST(ShapeSlack, ShapesOfAReadLayerKeepTheirPointsAndTakeEdits) {
  ArcsReader layer;
  layer.Open();
  ASSERT_EQ(layer.getStoreCount(), ArcsReader::kArcs);
  for (int k = 0; k < ArcsReader::kArcs; ++k) {
    const TGIS_Shape* s = layer.getStoreItem(k);
    ASSERT_EQ(s->GetNumParts(), 1) << k;
    ASSERT_EQ(s->GetPartSize(0), ArcsReader::points(k)) << k;
    for (int i = 0; i < ArcsReader::points(k); ++i) {
      EXPECT_EQ(s->GetPoint(0, i).X, ArcsReader::at(k, i).X) << k << "/" << i;
      EXPECT_EQ(s->GetPoint(0, i).Y, ArcsReader::at(k, i).Y) << k << "/" << i;
    }
  }
  // Edits of a read shape: a point more, and one moved.
  for (int k : {0, ArcsReader::kArcs / 2, ArcsReader::kArcs - 1}) {
    TGIS_Shape* s = layer.GetShape(layer.getStoreItem(k)->getUid())->MakeEditable();
    s->AddPoint({-1, -2});
    s->setPoint3D(0, 0, {-5, -6, 0, 0});
    ASSERT_EQ(s->GetPartSize(0), ArcsReader::points(k) + 1) << k;
    EXPECT_EQ(s->GetPoint(0, 0).X, -5);
    EXPECT_EQ(s->GetPoint(0, 1).X, ArcsReader::at(k, 1).X);
    EXPECT_EQ(s->GetLastPoint().Y, -2);
    EXPECT_EQ(s->getExtent().XMin, -5);
  }
  // Shapes made after the read stay as they are built.
  TGIS_Shape* n = layer.CreateShape(gisShapeTypeArc);
  n->AddPart();
  n->AddPoint({1, 1});
  TGIS_Shape* m = layer.CreateShape(gisShapeTypeArc);
  n->AddPoint({2, 2});
  m->AddPart();
  m->AddPoint({3, 3});
  // (A line's first point stands twice until the second comes.)
  ASSERT_EQ(n->GetPartSize(0), 2);
  EXPECT_EQ(n->GetPoint(0, 0).X, 1);
  EXPECT_EQ(n->GetLastPoint().X, 2);
  EXPECT_EQ(m->GetLastPoint().X, 3);
}

namespace {

bool sameExtent(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin == b.XMin && a.YMin == b.YMin && a.XMax == b.XMax && a.YMax == b.YMax;
}

}  // namespace

// What a shape keeps aside (the extent it was entered in the index under,
// the section of a shape without a layer) reads as it was set through every
// state: never entered, made empty for a layer, given a default section,
// entered and moved.
TEST(ShapeSideData, IndexedExtentAndDefaultSectionReadAsSet) {
  const TGIS_Extent empty{};
  TGIS_ShapeArc alone;
  EXPECT_TRUE(sameExtent(alone.getIndexedExtent(), empty));
  TGIS_ParamsSectionVector* section = alone.getParamsEx();
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(alone.getParamsEx(), section);  // made once
  EXPECT_TRUE(sameExtent(alone.getIndexedExtent(), empty));

  TestLayer layer;
  TGIS_Shape* s = TGIS_Shape::StoreAsEditable(GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 1, &layer));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(sameExtent(s->getIndexedExtent(), GisNoWorld()));
  ASSERT_NE(s->getParamsEx(), nullptr);  // the layer has no section: the shape's default
  EXPECT_TRUE(sameExtent(s->getIndexedExtent(), GisNoWorld()));

  layer.Tree = std::make_unique<TGIS_RTree>("");
  layer.UseRTree = true;
  s->AddPart();
  s->AddPoint({10, 20});
  s->AddPoint({30, 40});
  EXPECT_TRUE(sameExtent(s->getIndexedExtent(), TGIS_Extent{10, 20, 30, 40}));
  EXPECT_EQ(layer.Tree->FindFirst({25, 35, 26, 36}), 1);
  s->AddPoint({500, 600});
  EXPECT_TRUE(sameExtent(s->getIndexedExtent(), TGIS_Extent{10, 20, 500, 600}));
  EXPECT_EQ(layer.Tree->getEntryCount(), 1);
  EXPECT_EQ(layer.Tree->FindFirst({400, 500, 450, 550}), 1);
  // A shape entered empty stands at (0, 0, 0, 0) in the index.
  TGIS_ShapePolygon e(nullptr, {}, false, 2, &layer);
  e.AddToIndex();
  EXPECT_TRUE(sameExtent(e.getIndexedExtent(), empty));
  EXPECT_EQ(layer.Tree->FindFirst({-1, -1, 1, 1}), 2);
}

// A shape stored as its layer's editable copy is indexed under the extent
// it had then, whatever changes its geometry afterwards while the layer
// keeps no index (what UpdateIndex later takes out of a tree).
TEST(ShapeSideData, StoredExtentStaysThroughEveryChange) {
  struct Change {
    const char* name;
    TGIS_ShapeType type;
    void (*apply)(TGIS_Shape&);
  };
  const Change changes[] = {
      {"point added", gisShapeTypeArc, [](TGIS_Shape& s) { s.AddPoint({9, 9}); }},
      {"part added", gisShapeTypeArc,
       [](TGIS_Shape& s) {
         s.AddPart();
         s.AddPoint({-5, -5});
       }},
      {"reset", gisShapeTypeArc, [](TGIS_Shape& s) { s.Reset(); }},
      {"point moved", gisShapeTypeArc, [](TGIS_Shape& s) { s.setPoint3D(0, 0, {-7, -8, 0}); }},
      {"made 3-D", gisShapeTypeArc, [](TGIS_Shape& s) { s.setIs3D(true); }},
      {"geometry copied", gisShapeTypePolygon,
       [](TGIS_Shape& s) {
         TGIS_ShapePolygon other;
         other.AddPart();
         other.AddPoint({100, 100});
         other.AddPoint({200, 100});
         other.AddPoint({200, 200});
         s.CopyGeometry(&other);
       }},
      {"recreated", gisShapeTypePolygon,
       [](TGIS_Shape& s) {
         TGIS_ShapePolygon other;
         other.AddPart();
         other.AddPoint({50, 60});
         s.Recreate(&other, {}, false, 0, nullptr);
       }},
      {"point replaced", gisShapeTypePoint, [](TGIS_Shape& s) { s.AddPoint({40, 40}); }},
      {"point reset", gisShapeTypePoint, [](TGIS_Shape& s) { s.Reset(); }},
  };
  for (const Change& c : changes) {
    TestLayer layer;
    std::unique_ptr<TGIS_Shape> made = GisCreateShape(c.type, nullptr, {}, false, 1, &layer);
    made->Lock(gisLockProjection);
    made->AddPart();
    made->AddPoint({1, 2});
    if (c.type != gisShapeTypePoint) made->AddPoint({3, 4});
    made->Unlock();
    made->ReleaseSlack();
    const TGIS_Extent stored = made->getExtent();
    TGIS_Shape* s = TGIS_Shape::StoreAsEditable(std::move(made));
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_TRUE(sameExtent(s->getIndexedExtent(), stored)) << c.name;
    c.apply(*s);
    EXPECT_TRUE(sameExtent(s->getIndexedExtent(), stored)) << c.name;
    // Entered in an index, the shape is indexed where it now is (a shape
    // recreated from one without a layer has none).
    if (!s->getLayer()) continue;
    layer.Tree = std::make_unique<TGIS_RTree>("");
    layer.UseRTree = true;
    s->AddToIndex();
    TGIS_Extent now = s->getIsEmpty() ? TGIS_Extent{} : s->getExtent();
    EXPECT_TRUE(sameExtent(s->getIndexedExtent(), now)) << c.name;
  }
}

// A shape's own section and its side data live in one place: the section
// stays the shape's (the same one, shared as it was) when the side data
// comes, whichever comes first, and each goes without taking the other.
TEST(ShapeSideData, OwnSectionAndSideDataKeepEachOther) {
  enum class Own { None, Own, Shared };
  enum class Side { None, Indexed, DefaultFirst };
  struct Case {
    const char* name;
    Own own;
    Side side;
  };
  const Case cases[] = {
      {"own section, no side data", Own::Own, Side::None},
      {"shared section, no side data", Own::Shared, Side::None},
      {"own section, then indexed", Own::Own, Side::Indexed},
      {"shared section, then indexed", Own::Shared, Side::Indexed},
      {"indexed, no section", Own::None, Side::Indexed},
      {"default section made, then own", Own::Own, Side::DefaultFirst},
      {"default section made, then shared", Own::Shared, Side::DefaultFirst},
  };
  for (const Case& c : cases) {
    TestLayer layer;
    const bool withLayer = c.side != Side::DefaultFirst;
    std::unique_ptr<TGIS_Shape> made =
        GisCreateShape(gisShapeTypeArc, nullptr, {}, false, 1, withLayer ? &layer : nullptr);
    TGIS_Shape* s = made.get();
    if (withLayer) {
      s = TGIS_Shape::StoreAsEditable(std::move(made));
      ASSERT_NE(s, nullptr) << c.name;
    }
    TGIS_ParamsSectionVector* defaults = nullptr;
    if (c.side == Side::DefaultFirst) defaults = s->getParamsEx();
    // Another shape holds the shared section too.
    TGIS_ShapePoint holder;
    TGIS_ParamsSectionVector* own = nullptr;
    if (c.own == Own::Own) {
      s->setLocalParams(true);
      own = s->getParamsEx();
      own->getLine()->setWidth(7);
    } else if (c.own == Own::Shared) {
      auto section = std::make_unique<TGIS_ParamsSectionVector>();
      section->getLine()->setWidth(9);
      own = section.get();
      TGIS_ShapeParamsRef ref(std::move(section));
      holder.SetParamsShared(ref);
      s->SetParamsShared(ref);
    }
    const TGIS_Extent indexed{10, 20, 30, 40};
    if (c.side == Side::Indexed) {
      layer.Tree = std::make_unique<TGIS_RTree>("");
      layer.UseRTree = true;
      s->AddPart();
      s->AddPoint({10, 20});
      s->AddPoint({30, 40});
      EXPECT_TRUE(sameExtent(s->getIndexedExtent(), indexed)) << c.name;
    }
    EXPECT_EQ(s->getLocalParams(), c.own != Own::None) << c.name;
    if (own) {
      EXPECT_EQ(s->getParamsEx(), own) << c.name;
      EXPECT_EQ(s->getParamsEx()->getLine()->getWidth(), c.own == Own::Own ? 7 : 9) << c.name;
    }
    if (c.own == Own::Shared) EXPECT_EQ(holder.getParamsEx(), own) << c.name;
    // The section goes; the side data stays with what it holds.
    s->RevertParams();
    EXPECT_FALSE(s->getLocalParams()) << c.name;
    if (c.side == Side::Indexed) EXPECT_TRUE(sameExtent(s->getIndexedExtent(), indexed)) << c.name;
    if (c.side == Side::DefaultFirst) EXPECT_EQ(s->getParamsEx(), defaults) << c.name;
    if (c.own == Own::Shared) {
      EXPECT_EQ(holder.getParamsEx(), own) << c.name;
      EXPECT_EQ(holder.getParamsEx()->getLine()->getWidth(), 9) << c.name;
    }
    // A copy made now carries the section the shape has again.
    s->setLocalParams(true);
    s->getParams()->getLine()->setWidth(11);
    const std::unique_ptr<TGIS_Shape> copy = s->CreateCopy();
    ASSERT_TRUE(copy->getLocalParams()) << c.name;
    EXPECT_NE(copy->getParamsEx(), s->getParamsEx()) << c.name;
    EXPECT_EQ(copy->getParamsEx()->getLine()->getWidth(), 11) << c.name;
    if (c.side == Side::Indexed) EXPECT_TRUE(sameExtent(s->getIndexedExtent(), indexed)) << c.name;
  }
}

// A run of points appended at once gives the shape AddPoint3D gives point
// by point: the same parts, points, heights, emptiness, extent and layer
// mark, for every kind, 2-D and 3-D, locked and not, on a layer that
// shifts the points, to an empty shape, to a part that has points, and
// to a shape whose room was given back; the rules of each kind included
// (a line's first two alike points, a ring's closing point).
TEST(ShapeSlack, APointRunGivesThePointsAddedOneByOne) {
  const std::vector<TGIS_Point> alike = {{1, 1}, {1, 1}, {2, 3}, {4, 4}};
  const std::vector<TGIS_Point> closed = {{0, 0}, {4, 0}, {4, 4}, {0, 0}};
  const std::vector<TGIS_Point> twice = {{5, 5}, {5, 5}};
  std::vector<TGIS_Point> huge;
  for (int i = 0; i < 100000; ++i) huge.push_back({i * 0.5, (i % 7) - 3.25});
  // Runs added in turn; an empty run stands for a new part.
  const struct {
    const char* name;
    std::vector<std::vector<TGIS_Point>> runs;
  } cases[] = {
      {"nothing", {{}}},
      {"one point", {{{3, 4}}}},
      {"alike first points", {alike}},
      {"ring closed by its first point", {closed}},
      {"two alike alone", {twice}},
      {"run onto a part with points", {{{9, 9}}, alike, closed}},
      {"two parts", {closed, {}, alike, twice}},
      {"huge", {huge, {}, huge}},
  };
  const TGIS_ShapeType kinds[] = {gisShapeTypeArc, gisShapeTypePolygon, gisShapeTypeMultiPoint, gisShapeTypePoint};
  const TGIS_Lock locks[] = {gisLockNone, gisLockExtent, gisLockProjection};
  for (const auto& c : cases)
    for (TGIS_ShapeType kind : kinds)
      for (bool is3D : {false, true})
        for (TGIS_Lock lock : locks)
          for (bool packed : {false, true}) {
            TestLayer layerA, layerB;
            layerA.ShiftX = layerB.ShiftX = 0.25;
            auto one = GisCreateShape(kind, nullptr, {}, false, 1, &layerA);
            auto run = GisCreateShape(kind, nullptr, {}, false, 1, &layerB);
            for (TGIS_Shape* s : {one.get(), run.get()}) {
              if (is3D) s->setIs3D(true);
              if (packed) {
                // A shape that has given back its room takes more points.
                s->Lock(gisLockProjection);
                s->AddPart();
                s->AddPoint3D({-1, -2, 7, 0});
                s->AddPoint3D({-3, -1, 8, 0});
                s->Unlock();
                s->ReleaseSlack();
                s->AddPart();
              }
              s->Lock(lock);
            }
            double h = 0.5;
            for (const auto& r : c.runs) {
              if (r.empty()) {
                one->AddPart();
                run->AddPart();
                continue;
              }
              std::vector<double> zs;
              for (const TGIS_Point& p : r) {
                zs.push_back(h += 1.5);
                one->AddPoint3D({p.X, p.Y, zs.back(), 0});
              }
              run->AddPoints(r, zs);
            }
            const std::string what = std::string(c.name) + " kind " + std::to_string(int(kind)) +
                                     (is3D ? " 3-D" : " 2-D") + " lock " + std::to_string(int(lock)) +
                                     (packed ? " packed" : "");
            EXPECT_EQ(one->getIsEmpty(), run->getIsEmpty()) << what;
            EXPECT_EQ(one->GetNumParts(), run->GetNumParts()) << what;
            EXPECT_EQ(one->getGeometry3D(), run->getGeometry3D()) << what;
            one->Unlock();
            run->Unlock();
            EXPECT_TRUE(sameExtent(one->getExtent(), run->getExtent())) << what;
            EXPECT_EQ(one->getGeometry3D(), run->getGeometry3D()) << what;
            EXPECT_EQ(layerA.Modified, layerB.Modified) << what;
            EXPECT_TRUE(sameExtent(layerA.Extent, layerB.Extent)) << what;
          }
}

// Heights given for fewer points than the run are refused, nothing added.
TEST(ShapeSlack, APointRunRefusesTooFewHeights) {
  auto s = GisCreateShape(gisShapeTypeArc);
  s->setIs3D(true);
  const std::vector<TGIS_Point> pts = {{1, 2}, {3, 4}};
  const std::vector<double> zs = {1};
  EXPECT_ANY_THROW(s->AddPoints(pts, zs));
  EXPECT_EQ(s->GetNumPoints(), 0);
}
