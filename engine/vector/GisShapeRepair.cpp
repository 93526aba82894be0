// Repair and inspection of single shapes: a polygon or arc rebuilt from its
// normalised contour (self-crossings cut, rings oriented and nested), the
// test whether a polygon is already normal, whether a ring is a hole, and
// the removal of redundant vertices.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"


bool T_RepairMemoOff = false;

namespace {

constexpr double SQRT_HALF = 0.7071067811865476;

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Puts ShapeA and ShapeB back when a repair ends, also on an error.
struct ShapesScope {
  TGIS_Topology& t;
  const TGIS_Shape* a;
  const TGIS_Shape* b;
  ShapesScope(TGIS_Topology& topo, const TGIS_Shape* na)
      : t(topo), a(topo.ShapeA), b(topo.ShapeB) {
    t.ShapeA = na;
    t.ShapeB = nullptr;
  }
  ~ShapesScope() {
    t.ShapeA = a;
    t.ShapeB = b;
  }
};

// ------------------------------------------------------------ kept repairs
//
// A shape read and then exported, or read back from what was written, asks
// for the repair of the same rings again; a thread keeps its last few
// repairs and answers such a repeat with what the repair gave, without the
// nesting's overlays. An entry is found only by comparing the whole key
// byte for byte: the settings the repair reads (tolerances, ForceFix, the
// nesting's and noding's switches and limits, the topology's counters it
// leaves behind), the kind, the fix flag, the 3-D flag and the geometry
// record with its Z. Only shapes without a layer are kept (a layer's
// shapes are repaired in its projection), and never while OnBusy is set (a
// repair reports its progress and may be cancelled). A refusal is not kept:
// the engine's error is raised afresh, in the language of the moment.
// While kept, an entry's
// room is poisoned under the address sanitizer, so a stray pointer into it
// is still reported.

// Entries a thread keeps, and the largest geometry (record bytes) and result
// (points) one may hold: at most about 4 x (256 KB + 512 KB) a thread
// (the key's bound is checked on the record with its Z).
constexpr size_t REPAIR_MEMO_ENTRIES = 4;
constexpr size_t REPAIR_MEMO_KEY_BYTES = size_t(1) << 18;
constexpr size_t REPAIR_MEMO_POINTS = size_t(1) << 15;

// What one repair wrote into its result (T_Contour::CollectRings).
struct RepairOutput {
  std::vector<TGIS_Point> Points;
  std::vector<int32_t> Counts;
};

// The topology's fields a repair reads or leaves changed.
struct RepairState {
  double Tolerance, EdgeTolerance, VertexTolerance;
  int32_t CrossingCount, NestRestartLimit, NodingPassLimit;
  uint8_t Operation;
  bool ForceFix, Aborted, KeepTouches, NestByOverlay, NodingPlainOrder, NodingListEveryTouch;

  static RepairState of(const TGIS_Topology& t) {
    return {t.Tolerance, t.EdgeTolerance, t.VertexTolerance, t.CrossingCount, t.NestRestartLimit,
            t.NodingPassLimit, t.Operation, t.ForceFix, t.Aborted, t.KeepTouches, t.NestByOverlay,
            T_NodingPlainOrder, T_NodingListEveryTouch};
  }
  void restore(TGIS_Topology& t) const {
    t.Tolerance = Tolerance;
    t.EdgeTolerance = EdgeTolerance;
    t.VertexTolerance = VertexTolerance;
    t.CrossingCount = CrossingCount;
    t.Operation = Operation;
    t.Aborted = Aborted;
  }
  // Field by field, so that no padding byte gets into a key.
  void append(std::vector<uint8_t>& key) const {
    auto put = [&key](const auto& v) {
      const auto* b = reinterpret_cast<const uint8_t*>(&v);
      key.insert(key.end(), b, b + sizeof(v));
    };
    put(Tolerance);
    put(EdgeTolerance);
    put(VertexTolerance);
    put(CrossingCount);
    put(NestRestartLimit);
    put(NodingPassLimit);
    put(Operation);
    put(ForceFix);
    put(Aborted);
    put(KeepTouches);
    put(NestByOverlay);
    put(NodingPlainOrder);
    put(NodingListEveryTouch);
  }
};

template <class T> void poison(const std::vector<T>& v) {
  if (v.capacity()) GisKeptHide(v.data(), v.capacity() * sizeof(T));
}
template <class T> void unpoison(const std::vector<T>& v) {
  if (v.capacity()) GisKeptShow(v.data(), v.capacity() * sizeof(T));
}

struct RepairMemoEntry {
  bool Used = false;
  uint64_t Age = 0;
  std::vector<uint8_t> Key;
  RepairOutput Output;
  bool Written = false;     // the result got Output (the contour had vertices)
  bool SourceFixed = false; // the source's fix flag after its contour was built
  bool Changed = false;
  RepairState After{};      // the topology's fields after the repair

  void hide() const {
    poison(Key);
    poison(Output.Points);
    poison(Output.Counts);
  }
  void show() const {
    unpoison(Key);
    unpoison(Output.Points);
    unpoison(Output.Counts);
  }
};

struct RepairMemo {
  std::array<RepairMemoEntry, REPAIR_MEMO_ENTRIES> Entries;
  uint64_t Clock = 0;
  ~RepairMemo() {
    for (auto& e : Entries) e.show();
  }
  // The entry of this key, shown (the caller hides it again), or nil.
  RepairMemoEntry* find(const std::vector<uint8_t>& key) {
    for (auto& e : Entries) {
      if (!e.Used) continue;
      unpoison(e.Key);
      const bool same = e.Key.size() == key.size() && std::memcmp(e.Key.data(), key.data(), key.size()) == 0;
      if (same) {
        e.show();
        e.Age = ++Clock;
        return &e;
      }
      poison(e.Key);
    }
    return nullptr;
  }
  // The entry to fill: an unused one or the one used longest ago, shown.
  RepairMemoEntry& take() {
    RepairMemoEntry* best = &Entries[0];
    for (auto& e : Entries) {
      if (!e.Used) {
        best = &e;
        break;
      }
      if (e.Age < best->Age) best = &e;
    }
    best->show();
    best->Used = false;
    best->Age = ++Clock;
    return *best;
  }
};

RepairMemo& repairMemo() {
  thread_local RepairMemo memo;
  return memo;
}

}  // namespace

TGIS_ShapeResult TGIS_Topology::FixShape(TGIS_Shape* shape, bool createNew) {
  bool changed = false;
  return FixShapeEx(shape, createNew, changed);
}

TGIS_ShapeResult TGIS_Topology::FixShapeEx(TGIS_Shape* shape, bool createNew, bool& changed) {
  TGIS_ShapeResult r;
  if (!shape) return r;
  const TGIS_ShapeType kind = shape->getShapeType();
  if (kind != gisShapeTypePolygon && kind != gisShapeTypeArc) return r;
  if (!createNew && shape->getMapped()) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, "", 0);
  ShapesScope scope(*this, shape);
  computeTolerance();
  const bool poly = kind == gisShapeTypePolygon;
  const bool wasFixed = shape->getFixed();

  // The key of a repair that may be kept (see above); empty: not kept.
  // A shape without points is not kept: its record is empty whatever
  // parts it has, and its repair costs nothing.
  std::vector<uint8_t> key;
  if (!T_RepairMemoOff && !OnBusy && !shape->getLayer() &&
      shape->GeometrySize() <= REPAIR_MEMO_KEY_BYTES) {
    const std::vector<uint8_t> geometry = shape->getGeometry3D();
    if (!geometry.empty() && geometry.size() <= REPAIR_MEMO_KEY_BYTES) {
      RepairState::of(*this).append(key);
      key.push_back(static_cast<uint8_t>(kind));
      key.push_back(wasFixed ? 1 : 0);
      key.push_back(shape->getIs3D() ? 1 : 0);
      key.push_back(createNew ? 1 : 0);
      key.insert(key.end(), geometry.begin(), geometry.end());
    }
  }

  RepairMemo* memo = key.empty() ? nullptr : &repairMemo();
  if (RepairMemoEntry* e = memo ? memo->find(key) : nullptr) {
    // What the repair did the first time, step by step as below.
    struct Hide {
      const RepairMemoEntry& e;
      ~Hide() { e.hide(); }
    } hide{*e};
    e->After.restore(*this);
    shape->setFixed(e->SourceFixed);
    if (createNew) shape->setFixed(wasFixed);
    changed = e->Changed;
    if (createNew) {
      r.Owned = GisCreateShape(kind, nullptr, {}, false, 0, shape->getLayer());
      r.Shape = r.Owned.get();
    } else {
      r.Shape = shape;
    }
    T_Contour::WriteRings(r.Shape, e->Output.Points, e->Output.Counts);
    if (e->Written) r.Shape->setFixed(true);
    return r;
  }

  // Building the contour with the fix flag marks its shape as normal form;
  // a repair into a new shape (and so a check) leaves the source as it was,
  // or later overlays would take its unrepaired rings as oriented.
  auto c = poly ? CreatePolygon(shape, true, false) : CreateArc(shape, true);
  const bool sourceFixed = shape->getFixed();
  if (createNew) shape->setFixed(wasFixed);
  bool reversed = false;
  int64_t points = 0;
  for (const auto& p : c->Parts) {
    reversed = reversed || p->Reversed;
    points += p->Count + (poly ? 1 : 0);
  }
  changed = c->WasSplit || reversed || points != shape->GetNumPoints() ||
            c->Count() != shape->GetNumParts();
  if (createNew) {
    r.Owned = GisCreateShape(kind, nullptr, {}, false, 0, shape->getLayer());
    r.Shape = r.Owned.get();
  } else {
    r.Shape = shape;
  }
  const bool written = c->VertexTotal() > 0;
  if (memo && static_cast<size_t>(c->VertexTotal()) <= REPAIR_MEMO_POINTS) {
    RepairMemoEntry& e = memo->take();
    e.Key = std::move(key);
    c->CollectRings(e.Output.Points, e.Output.Counts);
    e.Written = written;
    e.SourceFixed = sourceFixed;
    e.Changed = changed;
    e.After = RepairState::of(*this);
    e.Used = true;
    T_Contour::WriteRings(r.Shape, e.Output.Points, e.Output.Counts);
    e.hide();
  } else {
    c->WriteToShape(r.Shape);
  }
  // Writing the points clears the flag; the rings are normal now.
  if (written) r.Shape->setFixed(true);
  return r;
}

bool TGIS_Topology::CheckShape(TGIS_Shape* polygon) {
  bool changed = false;
  FixShapeEx(polygon, true, changed);
  return !changed;
}

int32_t TGIS_Topology::PartStatus(const TGIS_Shape* polygon, int32_t part, int32_t& enclosing) {
  enclosing = -1;
  if (!polygon || polygon->getShapeType() != gisShapeTypePolygon) return 0;
  ShapesScope scope(*this, polygon);
  computeTolerance();
  ForceFix = true;
  // The nesting is what answers here: it runs also for a polygon marked as
  // normal form (a repaired polygon or an overlay result), whose rings the
  // contour would otherwise take as they stand, without parents.
  auto c = CreatePolygon(polygon, false, false, true);
  if (part < 0 || part >= c->Count()) return 0;
  const T_ContourPart* ring = nullptr;
  for (const auto& p : c->Parts)
    if (p->SourceIndex == part) {
      ring = p.get();
      break;
    }
  if (!ring || !ring->Parent) return 0;
  enclosing = ring->Parent->SourceIndex;
  return ring->Area >= 0 ? -1 : 1;
}

TGIS_ShapeResult TGIS_Topology::ClearShape(TGIS_Shape* shape, bool createNew) {
  TGIS_ShapeResult r;
  if (!shape) return r;
  const TGIS_ShapeType kind = shape->getShapeType();
  if (kind != gisShapeTypePolygon && kind != gisShapeTypeArc) return r;
  const bool poly = kind == gisShapeTypePolygon;
  const double tol = Tolerance;
  const double eps = Tolerance * SQRT_HALF;
  std::vector<std::vector<TGIS_Point>> parts;
  for (int32_t p = 0; p < shape->GetNumParts(); ++p) {
    parts.emplace_back();
    for (int32_t i = 0; i < shape->GetPartSize(p); ++i) parts.back().push_back(shape->GetPoint(p, i));
  }
  if (createNew) {
    r.Owned = GisCreateShape(kind, nullptr, {}, false, 0, shape->getLayer());
    r.Shape = r.Owned.get();
  } else {
    if (shape->getMapped()) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, "", 0);
    r.Shape = shape;
  }
  TGIS_Shape* t = r.Shape;
  t->Lock(gisLockExtent);
  t->Reset();
  for (const auto& P : parts) {
    const int32_t n = static_cast<int32_t>(P.size());
    if (n < 2) continue;
    int32_t anchor = 0, next = 1;
    if (poly) {
      const TGIS_Point q = P[static_cast<size_t>(std::max(0, n - 2))];
      while (next < n && GisLine2Point(q, P[static_cast<size_t>(next)], P[static_cast<size_t>(anchor)]) <= eps &&
             anchor < n - 2) {
        anchor = next;
        ++next;
      }
      if (anchor >= n - 2) continue;
    }
    const TGIS_Point last = P[static_cast<size_t>(n - 1)];
    TGIS_Point a = P[static_cast<size_t>(anchor)];
    bool begun = false;
    for (int32_t c = next; c <= n - 2; ++c) {
      const TGIS_Point pc = P[static_cast<size_t>(c)];
      const TGIS_Point nx = P[static_cast<size_t>(c + 1)];
      if (GisLine2Point(a, nx, pc) > eps && dist(pc, a) > tol && dist(pc, last) > tol) {
        if (!begun) {
          t->AddPart();
          t->AddPoint(a);
          begun = true;
        }
        t->AddPoint(pc);
        a = pc;
      }
    }
    if (!poly) {
      if (!begun) {
        t->AddPart();
        t->AddPoint(a);
      }
      t->AddPoint(last);
    }
  }
  t->Unlock();
  if (t->GetNumPoints() == 0) {
    r.Owned.reset();
    throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_EMPTYAFTERFIX, "", 0);
  }
  return r;
}
