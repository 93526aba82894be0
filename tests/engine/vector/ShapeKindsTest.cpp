// The four shape kinds: their point and part rules, locks and extents,
// mapped records and their checks, editable copies and the index hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/VectorTestLayer.h"

namespace {

using Parts = std::vector<std::vector<TGIS_Point>>;

// Reads points through GetPoint, which returns viewer coordinates, so under a layer shift the
// values differ from the stored ones.
Parts partsOf(const TGIS_Shape& s) {
  Parts r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) r.back().push_back(s.GetPoint(p, i));
  }
  return r;
}

// Formats each part as "[x,y x,y]" with no separator between parts, matching kRules. A shape with
// no parts prints "".
std::string text(const Parts& parts) {
  std::ostringstream o;
  for (const auto& part : parts) {
    o << "[";
    for (size_t i = 0; i < part.size(); ++i) o << (i ? " " : "") << part[i].X << "," << part[i].Y;
    o << "]";
  }
  return o.str();
}

// Runs a script on a new shape: "P" adds a part, "U:x,y" adds a polygon
// point unconditionally, "x,y" adds a point.
std::unique_ptr<TGIS_Shape> build(TGIS_ShapeType type, const std::string& script) {
  auto s = GisCreateShape(type);
  std::istringstream in(script);
  std::string op;
  // Tokens are split on whitespace, so a script is a space-separated list of operations applied in
  // order.
  while (in >> op) {
    if (op == "P") {
      s->AddPart();
      continue;
    }
    // rfind with start 0 only matches at position 0, so this is a prefix test for "U:".
    bool uncond = op.rfind("U:", 0) == 0;
    if (uncond) op = op.substr(2);
    const auto comma = op.find(',');
    // A token with no comma makes find return npos, and npos + 1 wraps to 0, so "5" reads as the
    // point (5,5). A malformed number makes std::stod throw.
    const TGIS_Point p{std::stod(op.substr(0, comma)), std::stod(op.substr(comma + 1))};
    // The cast assumes the shape is a polygon, so "U:" must only appear in polygon scripts.
    if (uncond)
      static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional(p);
    else
      s->AddPoint(p);
  }
  return s;
}

struct RuleCase {
  const char* name;
  TGIS_ShapeType type;
  const char* script;
  const char* parts;  // expected, as text() prints them
};

// Traced rules: an arc part with one point reads back doubled ("P 1,1" gives [1,1 1,1]), and
// repeated points collapse once a different point follows ("1,1 1,1 1,1 4,4" gives [1,1 4,4]). A
// polygon ring is closed by repeating its first point, a point shape keeps only its last point,
// and an empty script gives no parts.
const RuleCase kRules[] = {
    {"arc one point doubled", gisShapeTypeArc, "P 1,1", "[1,1 1,1]"},
    {"arc duplicate dropped", gisShapeTypeArc, "P 1,1 2,2", "[1,1 2,2]"},
    {"arc three", gisShapeTypeArc, "P 1,1 2,2 3,3", "[1,1 2,2 3,3]"},
    {"arc same twice stays", gisShapeTypeArc, "P 1,1 1,1", "[1,1 1,1]"},
    {"arc same then other", gisShapeTypeArc, "P 1,1 1,1 1,1 4,4", "[1,1 4,4]"},
    {"arc double AddPart one part", gisShapeTypeArc, "P P 1,1 2,2", "[1,1 2,2]"},
    {"arc second part", gisShapeTypeArc, "P 1,1 2,2 P 5,5", "[1,1 2,2][5,5 5,5]"},
    {"arc empty part reused", gisShapeTypeArc, "P 1,1 2,2 P P 5,5 6,6", "[1,1 2,2][5,5 6,6]"},
    {"polygon one point", gisShapeTypePolygon, "P 0,0", "[0,0 0,0]"},
    {"polygon two", gisShapeTypePolygon, "P 0,0 1,0", "[0,0 1,0 0,0]"},
    {"polygon three", gisShapeTypePolygon, "P 0,0 1,0 1,1", "[0,0 1,0 1,1 0,0]"},
    {"polygon closed explicitly", gisShapeTypePolygon, "P 0,0 1,0 1,1 0,0", "[0,0 1,0 1,1 0,0]"},
    {"polygon unconditional repeat", gisShapeTypePolygon, "P 0,0 1,0 1,1 U:0,0",
     "[0,0 1,0 1,1 0,0 0,0]"},
    {"polygon unconditional empty ring", gisShapeTypePolygon, "P U:3,3", "[3,3 3,3]"},
    {"polygon two rings", gisShapeTypePolygon, "P 0,0 4,0 4,4 P 1,1 2,1 2,2",
     "[0,0 4,0 4,4 0,0][1,1 2,1 2,2 1,1]"},
    {"multipoint", gisShapeTypeMultiPoint, "P 1,1 2,2 2,2", "[1,1 2,2 2,2]"},
    {"multipoint without AddPart", gisShapeTypeMultiPoint, "1,1 3,3", "[1,1 3,3]"},
    {"point moves", gisShapeTypePoint, "P 1,1 7,8", "[7,8]"},
    {"point without part", gisShapeTypePoint, "", ""},
};

}  // namespace

TEST(ShapeKinds, AddPartAndAddPointRules) {
  for (const auto& c : kRules) {
    SCOPED_TRACE(c.name);
    auto s = build(c.type, c.script);
    EXPECT_EQ(text(partsOf(*s)), c.parts);
  }
}

// A point shape reports 0 points before any is added.
TEST(ShapeKinds, PointAndMultipointAccess) {
  auto pt = GisCreateShape(gisShapeTypePoint);
  EXPECT_EQ(pt->GetNumPoints(), 0);
  pt->AddPart();
  pt->AddPoint({3, 4});
  EXPECT_EQ(pt->GetNumPoints(), 1);
  EXPECT_EQ(pt->GetNumParts(), 1);
  EXPECT_EQ(pt->getExtent().XMax, 3);
  auto mp = build(gisShapeTypeMultiPoint, "P 1,1 2,2 3,3 4,4 5,5");
  // On a multipoint the part index is ignored: part 7's size is the 5 points of its only part, and
  // GetPoint(3, 2) reads point 2.
  EXPECT_EQ(mp->GetPartSize(7), 5);
  EXPECT_EQ(mp->GetPoint(3, 2).X, 3);
  EXPECT_EQ(mp->GetNumParts(), 1);
  const TGIS_Extent e = mp->getExtent();
  EXPECT_EQ(e.XMin, 1);
  EXPECT_EQ(e.YMax, 5);
}

// CopyGeometry adopts the rules of the receiving kind. A polygon closes each arc part, and an arc
// keeps those closing points as ordinary points, giving the same text back.
TEST(ShapeKinds, CopyGeometryFollowsTheReceivingKind) {
  auto arc = build(gisShapeTypeArc, "P 0,0 1,0 1,1 P 5,5 6,5");
  auto poly = GisCreateShape(gisShapeTypePolygon);
  poly->CopyGeometry(arc.get());
  EXPECT_EQ(text(partsOf(*poly)), "[0,0 1,0 1,1 0,0][5,5 6,5 5,5]");
  auto back = GisCreateShape(gisShapeTypeArc);
  back->CopyGeometry(poly.get());
  EXPECT_EQ(text(partsOf(*back)), "[0,0 1,0 1,1 0,0][5,5 6,5 5,5]");
  // A closed ring copied into a polygon keeps one closing point.
  auto again = GisCreateShape(gisShapeTypePolygon);
  again->CopyGeometry(poly.get());
  EXPECT_EQ(text(partsOf(*again)), text(partsOf(*poly)));
  // A null source leaves the geometry as it was.
  again->CopyGeometry(nullptr);
  EXPECT_EQ(text(partsOf(*again)), text(partsOf(*poly)));
  EXPECT_EQ(text(partsOf(*arc->AsMultiPoint())), "[0,0 1,0 1,1 5,5 6,5]");
  // Assign between different kinds is refused with an exception.
  EXPECT_THROW(poly->Assign(*arc), EGIS_Exception);
}

// With ShiftX 100, the point X 110 is stored as 10 when unprojected and as 110 when stored as
// given (the projection lock and above). The extent and the layer's extent follow that stored
// value.
TEST(ShapeKinds, LockLevelsGovernExtentsAndProjection) {
  struct Case {
    TGIS_Lock level;
    bool layerGrowsAtOnce;     // the layer extent follows every point
    bool layerGrowsOnUnlock;   // the layer extent follows at Unlock
    bool modified;             // the layer is marked modified
    TGIS_Lock after;           // level after Unlock
    bool stored;               // points are stored as given (no unprojection)
  };
  const Case cases[] = {
      {gisLockNone, true, true, true, gisLockNone, false},
      {gisLockExtent, false, true, true, gisLockNone, false},
      {gisLockProjection, false, true, true, gisLockNone, true},
      {gisLockInternal, false, false, false, gisLockNone, true},
      {gisLockInternal2, false, false, false, gisLockInternal2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.level));
    TestLayer layer;
    // Each level gets a new layer, so the layer's extent and Modified flag start untouched.
    layer.ShiftX = 100;
    TGIS_ShapeArc s(nullptr, {}, false, 0, &layer);
    s.Lock(c.level);
    s.AddPart();
    s.AddPoint({100, 0});
    s.AddPoint({110, 10});
    if (c.layerGrowsAtOnce) {
      EXPECT_EQ(layer.Extent.XMax, 10);  // stored coordinates
    } else {
      // GisIsNoWorld means the layer extent has not been grown at all yet.
      EXPECT_TRUE(GisIsNoWorld(layer.Extent));
    }
    EXPECT_TRUE(s.getChangedWhileLocked() || c.level == gisLockNone);
    s.Unlock();
    // Unlock drops every level back to gisLockNone except gisLockInternal2, which stays.
    EXPECT_EQ(s.getLockLevel(), c.after);
    const double storedX = c.stored ? 110 : 10;
    EXPECT_EQ(s.getExtent().XMax, storedX);
    EXPECT_EQ(s.getExtent().YMax, 10);
    if (c.layerGrowsOnUnlock)
      EXPECT_EQ(layer.Extent.XMax, storedX);
    else
      EXPECT_TRUE(GisIsNoWorld(layer.Extent));
    EXPECT_EQ(layer.Modified, c.modified);
  }
}

// With shifts of (1000, -5), the point (1001,-5) is stored as (1,0). GetPoint adds the shift back
// unless the projection lock holds.
TEST(ShapeKinds, GetPointProjectsBelowProjectionLock) {
  TestLayer layer;
  layer.ShiftX = 1000;
  layer.ShiftY = -5;
  auto s = std::make_unique<TGIS_ShapePolygon>(nullptr, TGIS_ShapeRecord{}, false, 0, &layer);
  s->AddPart();
  s->AddPoint({1000, -5});
  s->AddPoint({1001, -5});
  s->AddPoint({1001, -4});
  EXPECT_EQ(s->GetPoint(0, 1).X, 1001);  // viewer coordinates back
  s->Lock(gisLockProjection);
  // Under the projection lock GetPoint returns the stored value without the shift.
  EXPECT_EQ(s->GetPoint(0, 1).X, 1);  // stored
  s->Unlock();
  // Unlock at gisLockInternal2 keeps the level; a second Unlock does nothing.
  s->Lock(gisLockInternal2);
  // Unlock never leaves gisLockInternal2, so the repeated call changes nothing.
  s->Unlock();
  s->Unlock();
  EXPECT_EQ(s->getLockLevel(), gisLockInternal2);
}

// 20 parts of 300 points force many buffer growths, and every point must keep its part and place.
TEST(ShapeKinds, LongPartsKeepEveryPoint) {
  TGIS_ShapeArc s;
  for (int p = 0; p < 20; ++p) {
    s.AddPart();
    for (int i = 0; i < 300; ++i) s.AddPoint({double(p), double(i)});
  }
  ASSERT_EQ(s.GetNumParts(), 20);
  ASSERT_EQ(s.GetNumPoints(), 6000);
  for (int p = 0; p < 20; ++p) {
    ASSERT_EQ(s.GetPartSize(p), 300);
    EXPECT_EQ(s.GetPoint(p, 299).Y, 299);
    EXPECT_EQ(s.GetPoint(p, 0).X, p);
  }
  // Geometry size is a 40-byte header, 4 bytes per part start and 16 per point: 40 + 80 + 96000 =
  // 96120.
  EXPECT_EQ(s.GeometrySize(), 40 + 4 * 20 + 16 * 6000u);
}

namespace {

// Builds an arc record. The first 32 bytes are zero, the part count is at byte 32 and the point
// count at 36, then 4-byte part starts from byte 40, then point i as the doubles (i, -i).
std::vector<uint8_t> arcRecord(const std::vector<int32_t>& starts, int32_t points,
                               int64_t partsField = -1) {
  std::vector<uint8_t> r(40 + 4 * starts.size() + 16 * size_t(points));
  // A given field is stored as its low 32 bits (0x80000000: a negative count).
  const int32_t parts =
      partsField >= 0 ? int32_t(uint32_t(partsField)) : int32_t(starts.size());
  // Fields are copied with memcpy in host byte order.
  std::memcpy(&r[32], &parts, 4);
  std::memcpy(&r[36], &points, 4);
  for (size_t i = 0; i < starts.size(); ++i) std::memcpy(&r[40 + 4 * i], &starts[i], 4);
  for (int32_t i = 0; i < points; ++i) {
    const double xy[2] = {double(i), double(-i)};
    std::memcpy(&r[40 + 4 * starts.size() + 16 * size_t(i)], xy, 16);
  }
  return r;
}

}  // namespace

TEST(ShapeKinds, MappedRecordReadUnalignedAndLeftAlone) {
  // Starts {0,2} over 5 points make parts of 2 and 3. GetPoint(1,2) is point 4 overall, so its Y
  // is -4.
  auto rec = arcRecord({0, 2}, 5);
  std::vector<uint8_t> buf(rec.size() + 1);
  // Copying the record one byte in puts every field at an odd address, so the shape must read the
  // record correctly whatever its alignment.
  std::memcpy(buf.data() + 1, rec.data(), rec.size());  // odd address
  TestLayer layer;
  TGIS_ShapeArc s(nullptr, {buf.data() + 1, rec.size()}, true, 7, &layer);
  EXPECT_TRUE(s.getMapped());
  ASSERT_EQ(s.GetNumParts(), 2);
  EXPECT_EQ(s.GetPartSize(0), 2);
  EXPECT_EQ(s.GetPartSize(1), 3);
  EXPECT_EQ(s.GetPoint(1, 2).Y, -4);
  // Reset keeps a mapped shape's points; the editable copy empties.
  s.Reset();
  EXPECT_EQ(s.GetNumPoints(), 5);
  // With a layer and a uid, MakeEditable returns a separate shape that is editable and in the
  // index.
  TGIS_Shape* e = s.MakeEditable();
  ASSERT_NE(e, &s);
  EXPECT_TRUE(e->getEditable());
  EXPECT_TRUE(e->getInIndex());
  // A second call finds the copy already made instead of making another.
  EXPECT_EQ(s.MakeEditable(), e);  // the stored copy is found again
  e->Reset();
  EXPECT_EQ(e->GetNumPoints(), 0);
  e->AddPart();
  e->AddPoint({1, 1});
  // The record itself never changed.
  EXPECT_EQ(0, std::memcmp(buf.data() + 1, rec.data(), rec.size()));
  EXPECT_EQ(s.GetPoint(1, 2).Y, -4);
}

// Each bad record must throw both from the constructor and from Recreate into an existing polygon,
// and a failed Recreate must leave that polygon empty.
TEST(ShapeKinds, RecordCountsThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
  };
  auto cut = [](std::vector<uint8_t> r, size_t n) {
    r.resize(n);
    return r;
  };
  // A point count of 0x7fffffff needs far more bytes than the record's 40 + 4 + 32, and 16 times
  // that count does not fit in 32 bits.
  std::vector<uint8_t> hugePoints = arcRecord({0}, 2);
  const int32_t big = 0x7fffffff;
  std::memcpy(&hugePoints[36], &big, 4);
  const Case cases[] = {
      {"more parts than points", arcRecord({0, 1, 2}, 2)},
      {"part start falls", arcRecord({0, 3, 2}, 5)},
      {"part start past the points", arcRecord({0, 5}, 5)},
      {"first part not at 0", arcRecord({1}, 5)},
      {"negative part count", arcRecord({0}, 3, 0x80000000)},
      {"points past the record", cut(arcRecord({0}, 4), 40 + 4 + 16 * 3)},
      {"point count overflows", hugePoints},
      {"header cut", cut(arcRecord({0}, 1), 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "points past the record" declares 4 points (108 bytes) but keeps 92, and "header cut" keeps
    // 30 of the 40 header bytes.
    EXPECT_THROW(TGIS_ShapeArc(nullptr, {c.record.data(), c.record.size()}, true, 1, nullptr),
                 EGIS_Exception);
    TGIS_ShapePolygon reused;
    EXPECT_THROW(reused.Recreate(nullptr, {c.record.data(), c.record.size()}, true, 1, nullptr),
                 EGIS_Exception);
    EXPECT_TRUE(reused.getIsEmpty());
    EXPECT_EQ(reused.GetNumPoints(), 0);
  }
  // Multipoint and point records.
  std::vector<uint8_t> mp(36 + 16, 0);
  const int32_t two = 2;
  std::memcpy(&mp[32], &two, 4);
  EXPECT_THROW(TGIS_ShapeMultiPoint(nullptr, {mp.data(), mp.size()}, true, 1, nullptr),
               EGIS_Exception);
  // A point record 15 bytes long is one byte short of the two doubles that the 16-byte point
  // layout above needs.
  EXPECT_THROW(TGIS_ShapePoint(nullptr, {mp.data(), 15}, true, 1, nullptr), EGIS_Exception);
  // A sound record of the same form is taken.
  auto ok = arcRecord({0, 2, 2}, 4);
  TGIS_ShapeArc s(nullptr, {ok.data(), ok.size()}, false, 1, nullptr);
  EXPECT_EQ(s.GetPartSize(1), 0);
  EXPECT_EQ(s.GetPartSize(2), 2);
}

// The layer store is ordered by uid, so b (uid 3) lands before a (uid 5) even though it was made
// editable later.
TEST(ShapeKinds, MakeEditableKeepsTheStoreSortedAndTheCursor) {
  TestLayer layer;
  auto rec = arcRecord({0}, 2);
  TGIS_ShapeArc a(nullptr, {rec.data(), rec.size()}, true, 5, &layer);
  TGIS_ShapeArc b(nullptr, {rec.data(), rec.size()}, true, 3, &layer);
  layer.Current = &b;
  layer.CursorPos = 0;
  TGIS_Shape* ea = a.MakeEditable();
  // Inserting a's copy at the front moves the cursor from 0 to 1 so it still points at b.
  EXPECT_EQ(layer.CursorPos, 1);  // moved on past the new copy
  TGIS_Shape* eb = b.MakeEditable();
  ASSERT_EQ(layer.Store.size(), 2u);
  // Making the current shape editable also repoints Current to the copy, and b's copy takes index
  // 0, so CursorPos returns to 0.
  EXPECT_EQ(layer.Store[0].get(), eb);
  EXPECT_EQ(layer.Store[1].get(), ea);
  EXPECT_EQ(layer.Current, eb);
  EXPECT_EQ(layer.CursorPos, 0);
  TGIS_ShapeArc detached;
  // A shape with no layer has no store to hold a copy, so MakeEditable returns the shape itself.
  EXPECT_EQ(detached.MakeEditable(), &detached);
}

// The index entry keyed by uid 9 tracks the shape's extent as points are added, and Delete removes
// it.
TEST(ShapeKinds, IndexFollowsTheShape) {
  TestLayer layer;
  layer.Tree = std::make_unique<TGIS_RTree>("");
  layer.UseRTree = true;
  TGIS_ShapePolygon s(nullptr, {}, false, 9, &layer);
  s.AddToIndex();
  EXPECT_TRUE(s.getInIndex());
  s.AddPart();
  s.AddPoint({100, 100});
  s.AddPoint({110, 100});
  s.AddPoint({110, 110});
  EXPECT_EQ(layer.Tree->FindFirst({105, 105, 106, 106}), 9);
  // The entry from when the shape was still empty is replaced, not joined by a second one, so the
  // count stays 1.
  EXPECT_EQ(layer.Tree->FindFirst({-1, -1, 1, 1}), -1);  // the (0,0,0,0) entry is gone
  EXPECT_EQ(layer.Tree->getEntryCount(), 1);
  // A change under a lock reaches the index on Unlock.
  s.Lock(gisLockExtent);
  s.AddPoint({200, 200});
  EXPECT_EQ(layer.Tree->FindFirst({150, 150, 210, 210}), -1);
  s.Unlock();
  EXPECT_EQ(layer.Tree->FindFirst({150, 150, 210, 210}), 9);
  s.Delete();
  EXPECT_TRUE(layer.Tree->IsEmpty());
  EXPECT_EQ(layer.Tree->FindFirst({0, 0, 1000, 1000}), -1);
}

// Adding to an index that opened read-only turns the layer's index use off instead of writing.
TEST(ShapeKinds, ReadOnlyIndexTurnsTheLayerIndexOff) {
  const std::string path = ::testing::TempDir() + "/shape_ro.rtree";
  // Removes any file left by an earlier run so the writer creates the index afresh.
  std::remove(path.c_str());
  TGIS_RTree writer(path);
  TestLayer layer;
  // The second opener of a path the writer holds gets a read-only index, as the assertion checks.
  layer.Tree = std::make_unique<TGIS_RTree>(path);  // second opener: read-only
  ASSERT_TRUE(layer.Tree->getReadOnly());
  layer.UseRTree = true;
  TGIS_ShapeArc s(nullptr, {}, false, 4, &layer);
  s.AddToIndex();
  EXPECT_FALSE(layer.UseRTree);
}

// The copy's new point replaces only its own point, and Recreate from itself keeps (1, 2).
TEST(ShapeKinds, PointKeepsItsOwnPointThroughCopiesRecreateAndRecords) {
  // A point holds its one point inside the object: no copy, recreation or
  // record may leave two shapes sharing it or a shape pointing at bytes
  // that change under it.
  uint8_t record[GIS_SHAPE_POINT_SIZE];
  const double xy[2] = {7.5, -3.25};
  std::memcpy(record, xy, sizeof record);

  TGIS_ShapePoint a;
  a.AddPart();
  a.AddPoint({1, 2});
  auto copy = a.CreateCopy();
  copy->AddPoint({5, 6});
  a.Recreate(&a, {}, false, 0, nullptr);  // from itself
  // fromRecord copies the bytes and mapped reads them in place, so zeroing the record afterwards
  // leaves fromRecord at (7.5, -3.25) while mapped reads (0, 0).
  TGIS_ShapePoint fromRecord(nullptr, {record, sizeof record}, false, 3);
  TGIS_ShapePoint mapped(nullptr, {record, sizeof record}, true, 4);
  // Only shapes that map the record see this overwrite.
  std::memset(record, 0, sizeof record);  // an owned point keeps its value

  const struct {
    const char* name;
    const TGIS_Shape& shape;
    TGIS_Point expected;
  } cases[] = {
      {"source after its copy changed", a, {1, 2}},
      {"copy", *copy, {5, 6}},
      {"owned from a record", fromRecord, {7.5, -3.25}},
      {"mapped reads the record", mapped, {0, 0}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.shape.getIsEmpty()) << c.name;
    EXPECT_EQ(c.shape.GetNumPoints(), 1) << c.name;
    EXPECT_EQ(c.shape.GetPoint(0, 0).X, c.expected.X) << c.name;
    EXPECT_EQ(c.shape.GetPoint(0, 0).Y, c.expected.Y) << c.name;
    EXPECT_EQ(c.shape.getGeometry().size(), GIS_SHAPE_POINT_SIZE) << c.name;
  }
  // Reset empties an owned point; a new point is then its only one.
  a.Reset();
  EXPECT_TRUE(a.getIsEmpty());
  a.AddPoint({9, 9});
  EXPECT_EQ(a.GetPoint(0, 0).X, 9);
  EXPECT_EQ(a.GetNumPoints(), 1);
}
