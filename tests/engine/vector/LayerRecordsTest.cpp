// The one loop of cursor formats: a format that supplies only its raw
// records (in memory here, with a null record) gets from the vector layer
// the merge with the store (edited copies win, deleted shapes drop out,
// added shapes follow the records), the extent, query, scope, scope extent
// and relation filters, GetShape with and without reading by uid, and the uids.
// And the one import walk: clip, type, type lock, deleted shapes, the
// source's scope set aside, progress and cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#include "engine/vector/GisLayerVector.h"

namespace {

// Records 1 .. 5 in memory: points at (uid, uid), record 2 a null record.
// VAL of a record is uid * 10.
class MemoryRecords : public TGIS_LayerVector {
public:
  std::vector<std::optional<TGIS_Point>> Records = {
      TGIS_Point{1, 1}, std::nullopt, TGIS_Point{3, 3}, TGIS_Point{4, 4}, TGIS_Point{5, 5}};
  bool ByUid = true;
  int Rewinds = 0;

  MemoryRecords() {
    point_ = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, -1, nullptr);
    Open();
    AddFieldInternal("VAL", gisFieldTypeNumber, 10, 0, true, 0);
    SupportedShapes = {gisShapeTypePoint};
  }

  TGIS_Variant getFieldInternal(int32_t uid, const std::string&) override {
    return TGIS_Variant(uid * 10);
  }
  TGIS_Variant getBindedFieldInternal(const TGIS_Shape* shape, int32_t) override {
    return shape ? TGIS_Variant(shape->getUid() * 10) : TGIS_Variant();
  }

protected:
  bool hasRawRecords() const override { return true; }
  void rawRewind() override {
    next_ = 1;
    ++Rewinds;
  }
  bool rawNext(TGIS_Shape*& shape) override {
    shape = nullptr;
    if (next_ > int32_t(Records.size())) return false;
    shape = record(next_++);
    return true;
  }
  bool rawRead(int32_t uid, TGIS_Shape*& shape) override {
    shape = nullptr;
    if (!ByUid) return false;
    if (uid <= int32_t(Records.size())) shape = record(uid);
    return true;
  }

private:
  TGIS_Shape* record(int32_t uid) {
    const auto& r = Records[size_t(uid - 1)];
    if (!r) return nullptr;
    point_->Recreate(nullptr, {}, false, uid, this);
    point_->Lock(gisLockInternal);
    point_->AddPart();
    point_->AddPoint(*r);
    point_->Unlock();
    return point_.get();
  }
  std::unique_ptr<TGIS_Shape> point_;
  int32_t next_ = 1;
};

// Record 3 moved to (3.5, 3.5), record 4 deleted, shapes 6 and 7 added.
void Edit(MemoryRecords& l) {
  TGIS_Shape* moved = l.GetShape(3)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  moved->AddPoint({3.5, 3.5});
  l.Delete(4);
  for (int32_t k : {6, 7}) {
    TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(k), double(k)});
    l.SetField(s, "VAL", TGIS_Variant(k * 10));
  }
}

std::vector<int32_t> Walk(TGIS_LayerVector& l, const TGIS_Extent& extent, const std::string& query,
                          bool skipDeleted) {
  std::vector<int32_t> uids;
  for (l.MoveFirst(extent, query, skipDeleted); !l.Eof(); l.MoveNext()) uids.push_back(l.Shape()->getUid());
  return uids;
}

}  // namespace

TEST(LayerRecords, CursorMergesRecordsWithTheStoreAndFilters) {
  const struct {
    const char* what;
    TGIS_Extent extent;
    std::string query, scope;
    TGIS_Extent scopeExtent;
    bool skipDeleted;
    std::vector<int32_t> uids;
  } cases[] = {
      {"all", GisWholeWorld(), "", "", GisNoWorld(), true, {1, 3, 5, 6, 7}},
      {"deleted too", GisWholeWorld(), "", "", GisNoWorld(), false, {1, 3, 4, 5, 6, 7}},
      // The record of uid 3 lies in the window, its edited copy does not.
      {"window without the moved shape", {0, 0, 3.2, 3.2}, "", "", GisNoWorld(), true, {1}},
      {"window with it", {3.4, 3.4, 6.5, 6.5}, "", "", GisNoWorld(), true, {3, 5, 6}},
      {"query", GisWholeWorld(), "VAL > 20", "", GisNoWorld(), true, {3, 5, 6, 7}},
      {"scope and query", GisWholeWorld(), "VAL > 20", "VAL < 60", GisNoWorld(), true, {3, 5}},
      {"scope alone", GisWholeWorld(), "", "VAL >= 60", GisNoWorld(), true, {6, 7}},
      {"scope extent", GisWholeWorld(), "", "", {0, 0, 5.5, 5.5}, true, {1, 3, 5}},
  };
  for (bool byUid : {true, false}) {
    MemoryRecords l;
    l.ByUid = byUid;
    Edit(l);
    for (const auto& c : cases) {
      l.Scope = c.scope;
      l.ScopeExtent = c.scopeExtent;
      EXPECT_EQ(Walk(l, c.extent, c.query, c.skipDeleted), c.uids) << c.what << (byUid ? "" : ", walked");
      l.Scope.clear();
      l.ScopeExtent = GisNoWorld();
    }
    // A spatial relation: the shapes whose interior meets the square's.
    TGIS_LayerVector shapes;
    shapes.Open();
    TGIS_Shape* square = shapes.CreateShape(gisShapeTypePolygon);
    square->AddPart();
    for (const TGIS_Point& p : {TGIS_Point{0, 0}, {0, 4}, {4, 4}, {4, 0}}) square->AddPoint(p);
    std::vector<int32_t> related;
    for (l.MoveFirst(GisWholeWorld(), "", square, "T********", true); !l.Eof(); l.MoveNext())
      related.push_back(l.Shape()->getUid());
    EXPECT_EQ(related, (std::vector<int32_t>{1, 3}));
    // The same search through FindFirst (no index: the scan).
    std::vector<int32_t> found;
    for (TGIS_Shape* s = l.FindFirst({3.4, 3.4, 6.5, 6.5}); s; s = l.FindNext()) found.push_back(s->getUid());
    EXPECT_EQ(found, (std::vector<int32_t>{3, 5, 6}));
  }
}

TEST(LayerRecords, ShapesByUidAndTheLastUid) {
  for (bool byUid : {true, false}) {
    SCOPED_TRACE(byUid ? "by uid" : "walked");
    MemoryRecords l;
    l.ByUid = byUid;
    // Uids of new shapes follow the last record's, whatever the scope.
    l.Scope = "VAL > 1000";
    EXPECT_EQ(l.GetLastUid(), 5);
    EXPECT_EQ(l.Scope, "VAL > 1000");
    l.Scope.clear();
    Edit(l);
    EXPECT_EQ(l.GetLastUid(), 7);
    EXPECT_EQ(l.GetNewUid(), 8);
    EXPECT_EQ(l.GetShape(3)->GetPoint(0, 0).X, 3.5);  // the edited copy
    ASSERT_NE(l.GetShape(5), nullptr);
    EXPECT_EQ(l.GetShape(5)->GetPoint(0, 0).X, 5);
    EXPECT_EQ(l.GetField(5, "VAL").AsInteger(), 50);
    for (int32_t none : {0, 2, 9}) EXPECT_EQ(l.GetShape(none), nullptr) << none;
    EXPECT_EQ(l.GetShape(6)->GetPoint(0, 0).X, 6);
    EXPECT_EQ(l.GetShape(4)->getDeleted(), true);
  }
  // Reading by uid between two cursor steps does not move the cursor.
  MemoryRecords l;
  l.MoveFirst(GisWholeWorld());
  EXPECT_EQ(l.Shape()->getUid(), 1);
  EXPECT_EQ(l.GetShape(5)->getUid(), 5);
  l.MoveNext();
  EXPECT_EQ(l.Shape()->getUid(), 3);
  // Making the cursor's shape editable hands out the editable copy.
  TGIS_Shape* copy = l.Shape()->MakeEditable();
  EXPECT_EQ(l.Shape(), copy);
  l.MoveNext();
  EXPECT_EQ(l.Shape()->getUid(), 4);
  // Reverting every edit leaves no shape of the store behind the cursor.
  l.RevertShapes();
  EXPECT_TRUE(l.Eof());
  EXPECT_EQ(Walk(l, GisWholeWorld(), "", true), (std::vector<int32_t>{1, 3, 4, 5}));
}

namespace {

// A writer that takes every kind but those it refuses, and remembers what
// it was handed.
class Recorder : public TGIS_LayerVector {
public:
  std::set<TGIS_ShapeType> Refuse;
  struct Written {
    int32_t uid;
    TGIS_ShapeType type;
    double area;
  };
  std::vector<Written> Out;
  using TGIS_LayerVector::importWalk;

protected:
  bool rawWrite(const TGIS_Shape& piece, TGIS_Shape& source) override {
    if (Refuse.count(piece.getShapeType())) return false;
    Out.push_back(Written{source.getUid(), piece.getShapeType(), std::fabs(piece.Area())});
    return true;
  }
};

}  // namespace

TEST(LayerRecords, ImportWalkClipsLocksTypesAndHonoursTheScope) {
  TGIS_LayerVector src;
  src.Open();
  src.AddField("NAME", gisFieldTypeString, 10, 0);
  auto add = [&](TGIS_ShapeType type, std::vector<TGIS_Point> points, const char* name) {
    TGIS_Shape* s = src.CreateShape(type);
    s->AddPart();
    for (const TGIS_Point& p : points) s->AddPoint(p);
    src.SetField(s, "NAME", TGIS_Variant(std::string(name)));
    return s;
  };
  add(gisShapeTypePolygon, {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, "field");  // 1
  add(gisShapeTypePoint, {{50, 50}}, "far");                                 // 2
  add(gisShapeTypePoint, {{2, 2}}, "gone")->Delete();                        // 3
  add(gisShapeTypeArc, {{1, 1}, {9, 9}}, "road");                            // 4
  // The source's own scope filters a copy (set below); the cases have none.

  const struct {
    const char* what;
    TGIS_Extent extent;
    TGIS_ShapeType type;
    std::string scope;
    bool clip, lockType;
    std::set<TGIS_ShapeType> refuse;
    std::vector<int32_t> uids;
  } cases[] = {
      {"all", GisWholeWorld(), gisShapeTypeUnknown, "", false, false, {}, {1, 2, 4}},
      // The polygon is refused, the point written first fixes the type.
      {"type lock", GisWholeWorld(), gisShapeTypeUnknown, "", false, true, {gisShapeTypePolygon}, {2}},
      {"one type", GisWholeWorld(), gisShapeTypeArc, "", false, false, {}, {4}},
      {"query", GisWholeWorld(), gisShapeTypeUnknown, "NAME = 'far'", false, false, {}, {2}},
      {"clip", {0, 0, 5, 10}, gisShapeTypeUnknown, "", true, false, {}, {1, 4}},
  };
  for (const auto& c : cases) {
    Recorder dst;
    dst.Refuse = c.refuse;
    EXPECT_TRUE(dst.importWalk(&src, c.extent, c.type, c.scope, c.clip, c.lockType, "busy")) << c.what;
    std::vector<int32_t> got;
    for (const auto& w : dst.Out) got.push_back(w.uid);
    EXPECT_EQ(got, c.uids) << c.what;
    if (c.clip) {
      EXPECT_NEAR(dst.Out.at(0).area, 50, 1e-9);  // the half inside
    }
  }
  // A scoped source gives what it shows, and keeps its scope; a layer
  // walking itself (its save) sets its own scope aside and keeps it too.
  src.Scope = "NAME <> 'far'";
  {
    Recorder dst;
    EXPECT_TRUE(dst.importWalk(&src, GisWholeWorld(), gisShapeTypeUnknown, "", false, false, "busy"));
    std::vector<int32_t> got;
    for (const auto& w : dst.Out) got.push_back(w.uid);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(src.Scope, "NAME <> 'far'");
  }
  {
    Recorder self;
    self.Open();
    for (int k = 0; k < 3; ++k) {
      TGIS_Shape* s = self.CreateShape(gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({double(k), 0});
    }
    self.Scope = "GIS_UID = 99";
    EXPECT_TRUE(self.importWalk(&self, GisWholeWorld(), gisShapeTypeUnknown, "", false, false, "busy"));
    std::vector<int32_t> got;
    for (const auto& w : self.Out) got.push_back(w.uid);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(self.Scope, "GIS_UID = 99");
  }

  // Progress every hundred shapes from the first; a cancel stops the walk.
  TGIS_LayerVector many;
  many.Open();
  for (int k = 0; k < 250; ++k) {
    TGIS_Shape* s = many.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(k), 0});
  }
  for (int cancelAt : {0, 2}) {
    Recorder dst;
    std::vector<int32_t> asked;
    dst.OnImportProgress = [&](int32_t pos, int32_t end) {
      EXPECT_EQ(end, 250);
      asked.push_back(pos);
      return int(asked.size()) == cancelAt;
    };
    const bool done = dst.importWalk(&many, GisWholeWorld(), gisShapeTypeUnknown, "", false, false, "");
    EXPECT_EQ(done, cancelAt == 0);
    const std::vector<int32_t> expected =
        cancelAt == 0 ? std::vector<int32_t>{1, 101, 201} : std::vector<int32_t>{1, 101};
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(dst.Out.size(), cancelAt == 0 ? 250u : 101u);
  }
}
