// Topology engine: overlays of two shapes of any kinds (union,
// intersection, difference, symmetrical difference) and the union of a
// list. Polygons and arcs go through contours, noding and labelled edges;
// points are tested one by one against the other operand.
#include <algorithm>
#include <functional>
#include <new>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"

// ============================================================ kept room

namespace {

// The room of objects of one size (contours, parts) that a thread dropped,
// kept for its next ones: an overlay of two small rings makes a result
// contour and its parts, and the nesting copies every pair of rings into
// parts of their own, so a chain of them would otherwise ask the allocator
// for fresh memory for each. Under the address sanitizer kept room is
// poisoned, so a use after the drop is still reported until the room is
// taken again.
// The list is filled whole at its first use: after that a call makes as
// many objects as it drops (what it takes beyond the list is allocated,
// what it drops beyond it is freed), so the allocator's count of blocks
// alive changes only with what the call keeps.
template <class T, size_t KEEP> struct KeptRoom {
  void* P[KEEP];
  size_t Count = 0;
  bool Filled = false;
  ~KeptRoom() {
    gone() = true;
    for (size_t k = 0; k < Count; ++k) {
      GisKeptShow(P[k], sizeof(T));
      ::operator delete(P[k]);
    }
    Count = 0;
  }
  // Set once the thread's list is gone (an object dropped later, at the
  // thread's exit, goes back to the allocator).
  static bool& gone() {
    thread_local bool g = false;
    return g;
  }
  static KeptRoom& mine() {
    thread_local KeptRoom r;
    return r;
  }
  static void* take(size_t bytes) {
    if (bytes == sizeof(T) && !gone()) {
      KeptRoom& r = mine();
      if (!r.Filled) {
        r.Filled = true;
        for (; r.Count < KEEP; ++r.Count) {
          r.P[r.Count] = ::operator new(sizeof(T));
          GisKeptHide(r.P[r.Count], sizeof(T));
        }
      }
      if (r.Count > 0) {
        void* p = r.P[--r.Count];
        GisKeptShow(p, sizeof(T));
        return p;
      }
    }
    return ::operator new(bytes);
  }
  static void give(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes == sizeof(T) && !gone()) {
      KeptRoom& r = mine();
      if (r.Count < KEEP) {
        GisKeptHide(p, sizeof(T));
        r.P[r.Count++] = p;
        return;
      }
    }
    ::operator delete(p);
  }
};

using KeptParts = KeptRoom<T_ContourPart, 64>;
using KeptContours = KeptRoom<T_Contour, 16>;

}  // namespace

void* T_ContourPart::operator new(size_t bytes) { return KeptParts::take(bytes); }
void T_ContourPart::operator delete(void* p, size_t bytes) noexcept { KeptParts::give(p, bytes); }
void* T_Contour::operator new(size_t bytes) { return KeptContours::take(bytes); }
void T_Contour::operator delete(void* p, size_t bytes) noexcept { KeptContours::give(p, bytes); }

namespace {

[[gnu::always_inline]] inline void growBox(TGIS_Extent& e, const TGIS_Point& p) {
  e.XMin = std::min(e.XMin, p.X);
  e.YMin = std::min(e.YMin, p.Y);
  e.XMax = std::max(e.XMax, p.X);
  e.YMax = std::max(e.YMax, p.Y);
}

constexpr uint8_t OP_UNION = gisTopologyCombineTypeUnion;
constexpr uint8_t OP_INTERSECTION = gisTopologyCombineTypeIntersection;
constexpr uint8_t OP_DIFFERENCE = gisTopologyCombineTypeDifference;
constexpr uint8_t OP_SYMDIFF = gisTopologyCombineTypeSymmetricalDifference;

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y)); }

double crossAbout(const TGIS_Point& o, const TGIS_Point& a, const TGIS_Point& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

void grow(TGIS_Extent& e, const TGIS_Point& p) {
  e.XMin = std::min(e.XMin, p.X);
  e.YMin = std::min(e.YMin, p.Y);
  e.XMax = std::max(e.XMax, p.X);
  e.YMax = std::max(e.YMax, p.Y);
}

std::unique_ptr<TGIS_Shape> newShape(TGIS_ShapeType type, const TGIS_Shape* like) {
  return GisCreateShape(type, nullptr, {}, false, 0, like ? like->getLayer() : nullptr);
}

// A new arc without layer holding every part and point of the source.
std::unique_ptr<TGIS_Shape> plainArcCopy(const TGIS_Shape* s) {
  auto r = GisCreateShape(gisShapeTypeArc);
  r->Lock(gisLockExtent);
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    r->AddPart();
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) r->AddPoint(s->GetPoint(p, i));
  }
  r->Unlock();
  return r;
}

bool isPointKind(const TGIS_Shape* s) {
  return s->getShapeType() == gisShapeTypePoint || s->getShapeType() == gisShapeTypeMultiPoint;
}

// Restores the working contours of the topology on every way out.
struct ContourScope {
  TGIS_Topology& t;
  T_Contour* a;
  T_Contour* b;
  ContourScope(TGIS_Topology& topo, T_Contour* na, T_Contour* nb)
      : t(topo), a(topo.ContourA), b(topo.ContourB) {
    t.ContourA = na;
    t.ContourB = nb;
  }
  ~ContourScope() {
    t.ContourA = a;
    t.ContourB = b;
  }
};

// A contour at rest: its rings as points only (a third of the vertices'
// size), rebuilt into a contour when it takes part in an overlay again.
struct Frozen {
  std::vector<int32_t> Counts;
  std::vector<double> Areas;
  std::vector<TGIS_Point> Pos, Origin;
  double Tolerance = 0, BoundaryTolerance = 0;
};

Frozen freeze(const T_Contour* c) {
  Frozen f;
  if (!c) return f;
  f.Tolerance = c->Tolerance;
  f.BoundaryTolerance = c->BoundaryTolerance;
  f.Pos.reserve(static_cast<size_t>(c->VertexTotal()));
  f.Origin.reserve(static_cast<size_t>(c->VertexTotal()));
  for (const auto& p : c->Parts) {
    if (!p->Count) continue;
    f.Counts.push_back(p->Count);
    f.Areas.push_back(p->Area);
    for (const T_Vertex* v : p->walk()) {
      f.Pos.push_back(v->Pos);
      f.Origin.push_back(v->Origin);
    }
  }
  return f;
}

std::unique_ptr<T_Contour> thaw(const Frozen& f) {
  auto c = std::make_unique<T_Contour>();
  c->IsPolygon = true;
  c->Tolerance = f.Tolerance;
  c->BoundaryTolerance = f.BoundaryTolerance;
  c->Reserve(f.Pos.size());
  size_t at = 0;
  for (size_t k = 0; k < f.Counts.size(); ++k) {
    auto part = std::make_unique<T_ContourPart>();
    T_Vertex* prev = nullptr;
    for (int32_t i = 0; i < f.Counts[k]; ++i, ++at) {
      T_Vertex* v = c->NewVertex(f.Pos[at], f.Origin[at]);
      if (!prev) {
        part->First = v;
        part->Extent = {v->Pos.X, v->Pos.Y, v->Pos.X, v->Pos.Y};
      } else {
        prev->Next = v;
        v->Prev = prev;
        grow(part->Extent, v->Pos);
      }
      prev = v;
    }
    prev->Next = part->First;
    part->First->Prev = prev;
    part->Count = f.Counts[k];
    part->Area = f.Areas[k];
    c->AppendPart(std::move(part));
  }
  c->RecomputeExtent();
  return c;
}

}  // namespace

// ============================================================ edge rule and walk

bool TGIS_Topology::edgeRule(const T_Edge* edge, bool& forward) const {
  const uint8_t l = edge->Label;
  const bool ofA = edge->From->Owner == ContourA;
  forward = true;
  switch (Operation) {
    case OP_UNION:
      return l == T_LABEL_OUTSIDE || l == T_LABEL_SHARED;
    case OP_INTERSECTION:
      return l == T_LABEL_INSIDE || l == T_LABEL_SHARED;
    case OP_DIFFERENCE:
      if (ofA) return l == T_LABEL_OUTSIDE || l == T_LABEL_SHARED_OPPOSITE;
      forward = false;
      return l == T_LABEL_INSIDE || l == T_LABEL_SHARED_OPPOSITE;
    case OP_SYMDIFF:
      if (l == T_LABEL_OUTSIDE) return true;
      forward = false;
      return l == T_LABEL_INSIDE;
    default:
      return false;
  }
}

bool TGIS_Topology::jumpAccordingToDesc(T_Vertex*& v, bool& forward) {
  T_NodeGroup* g = v->NodeGroup();
  if (!g || g->Items.empty()) return false;
  const T_CrossVertexDescriptor* own = forward ? v->DescBackward() : v->DescForward();
  const size_t n = g->Items.size();
  size_t idx = 0;
  while (idx < n && g->Items[idx] != own) ++idx;
  if (idx == n) idx = 0;
  const size_t start = (idx + n - 1) % n;
  for (size_t k = 0; k <= n; ++k) {
    T_CrossVertexDescriptor* d = g->Items[(start + k) % n];
    const T_Edge* e = d->Forward ? d->Vertex->EdgeOut : d->Vertex->EdgeIn();
    if (!e || e->Used) continue;
    bool dir;
    if (!edgeRule(e, dir) || dir != d->Forward) continue;
    v = d->Vertex;
    forward = d->Forward;
    return true;
  }
  return false;
}

// The ring's box is made on the way, as RecomputeExtent would make it.
void TGIS_Topology::collectPolygonCPart(T_Vertex* v, bool forward, T_Contour& result,
                                        T_ContourPart& part) {
  T_Vertex* last = nullptr;
  // The ring's box, grown in ring order as T_ContourPart::RecomputeExtent
  // grows it: a vertex counts once the next one is made, so a closing
  // vertex dropped below never counts.
  TGIS_Extent box{};
  // The area and count summed in locals (the same sums in the same order),
  // the first vertex's origin held: the stores into new vertices would
  // otherwise reload them at every step.
  double area = part.Area;
  int32_t count = part.Count;
  TGIS_Point o{};
  const size_t limit = (overlay_ ? overlay_->Edges.size() : 0) + 2;
  for (size_t step = 0; step <= limit; ++step) {
    T_Vertex* nv = result.NewVertex(v->Pos, v->Origin);
    if (!last) {
      part.First = nv;
      o = nv->Origin;
      box = {nv->Pos.X, nv->Pos.Y, nv->Pos.X, nv->Pos.Y};
    } else {
      last->Next = nv;
      nv->Prev = last;
      area += crossAbout(o, last->Origin, nv->Origin);
      growBox(box, last->Pos);
    }
    last = nv;
    ++count;
    T_Edge* e = forward ? v->EdgeOut : v->EdgeIn();
    if (!e || e->Used) break;
    e->Used = true;
    if (e->Twin) e->Twin->Used = true;
    v = forward ? v->Next : v->Prev;
    if (v->Crossing && !jumpAccordingToDesc(v, forward)) break;
  }
  part.Area = area;
  part.Count = count;
  if (!last) return;
  T_Vertex* first = part.First;
  if (last != first && GisIsSamePoint(last->Origin, first->Origin)) {
    T_Vertex* before = last->Prev;
    --part.Count;
    last = before;
  } else {
    part.Area += crossAbout(first->Origin, last->Origin, first->Origin);
    if (last != first) growBox(box, last->Pos);
  }
  last->Next = first;
  first->Prev = last;
  part.Extent = box;
}

// ============================================================ polygons

std::unique_ptr<T_Contour> TGIS_Topology::combineCPolygons(T_Contour* a, T_Contour* b,
                                                           uint8_t operation) {
  if (!a || !b) return nullptr;
  ContourScope scope(*this, a, b);
  freeOverlay();
  fixCrossVertices();
  if (Aborted) return nullptr;
  if (!overlay_) newOverlay();
  // Edges are made, labelled and walked in the order of the merged parts:
  // A's, then B's.
  T_Contour::Merge(*a, *b, overlay_->MergedContour);
  overlay_->Edges.reserve(static_cast<size_t>(overlay_->MergedContour.VertexTotal()));
  createEdgesAndDfnSite(*a, *b);
  if (!Aborted) createEdgesAndDfnSite(*b, *a);
  if (Aborted) {
    freeOverlay();
    return nullptr;
  }
  Operation = operation;
  // The walk starts only from an edge the operation takes: where there is
  // none the result is empty, and the node descriptors and their angles,
  // which only steer the walk, are not made (two rings apart, asked for
  // their intersection by the nesting, end here).
  bool taken = false;
  for (const T_Edge& e : overlay_->Edges) {
    bool fwd;
    if (edgeRule(&e, fwd)) {
      taken = true;
      break;
    }
  }
  if (!taken) {
    freeOverlay();
    return nullptr;
  }
  addCrossVrtxDesc(*a);
  addCrossVrtxDesc(*b);
  for (size_t k = 0; k < overlay_->GroupCount; ++k) computeEdgesAngles(overlay_->Groups[k]);

  auto result = std::make_unique<T_Contour>();
  result->IsPolygon = true;
  result->Tolerance = a->Tolerance;
  result->BoundaryTolerance = a->BoundaryTolerance;
  // The walk takes an edge for every vertex it makes but the last of a
  // ring: room for them all in one block (room never used is never touched).
  result->Reserve(overlay_->Edges.size() + 16);
  auto part = std::make_unique<T_ContourPart>();
  for (T_Edge& e : overlay_->Edges) {
    bool fwd;
    if (e.Used || !edgeRule(&e, fwd)) continue;
    collectPolygonCPart(fwd ? e.From : e.To, fwd, *result, *part);
    if (part->Count >= 3 && std::fabs(part->Area) > Tolerance) {
      // The walk left the ring's box in the part.
      result->AppendPart(std::move(part));
      part = std::make_unique<T_ContourPart>();
    } else {
      part->ClearPart();
    }
  }
  freeOverlay();
  if (result->Parts.empty()) return nullptr;
  T_StableSort(result->Parts.begin(), result->Parts.end(), [](const auto& x, const auto& y) {
    return std::fabs(x->Area) > std::fabs(y->Area);
  });
  result->SelectPart(0);
  result->RecomputeExtent();
  return result;
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::combinePolygons(const TGIS_Shape* a,
                                                           const TGIS_Shape* b,
                                                           uint8_t operation) {
  ShapeA = a;
  ShapeB = b;
  computeTolerance();
  auto ca = CreatePolygon(a, false, false);
  auto cb = CreatePolygon(b, false, false);
  const bool aEmpty = a->GetNumParts() == 0 || a->GetPartSize(0) < 3 || ca->VertexTotal() == 0;
  const bool bEmpty = b->GetNumParts() == 0 || b->GetPartSize(0) < 3 || cb->VertexTotal() == 0;
  if (aEmpty) return operation == OP_UNION || operation == OP_SYMDIFF ? b->CreateCopy() : nullptr;
  if (bEmpty) return operation == OP_INTERSECTION ? nullptr : a->CreateCopy();
  auto res = combineCPolygons(ca.get(), cb.get(), operation);
  if (!res || res->VertexTotal() == 0) return nullptr;
  auto shape = newShape(gisShapeTypePolygon, a);
  res->WriteToShape(shape.get());
  shape->setFixed(true);
  return shape;
}

// ============================================================ arcs

std::unique_ptr<TGIS_Shape> TGIS_Topology::combineArcPolygon(const TGIS_Shape* arc,
                                                             const TGIS_Shape* polygon,
                                                             uint8_t operation) {
  if (polygon->GetNumParts() == 0 || polygon->GetPartSize(0) < 3)
    return operation == OP_DIFFERENCE ? plainArcCopy(arc) : nullptr;
  ShapeA = arc;
  ShapeB = polygon;
  computeTolerance();
  auto ca = CreateArc(arc, false);
  if (ca->VertexTotal() == 0) return nullptr;
  auto cb = CreatePolygon(polygon, false, false);
  if (cb->VertexTotal() == 0) return operation == OP_DIFFERENCE ? arc->CreateCopy() : nullptr;
  if (operation != OP_INTERSECTION && operation != OP_DIFFERENCE) return nullptr;
  auto result = newShape(gisShapeTypeArc, arc);
  result->Lock(gisLockExtent);
  {
    ContourScope scope(*this, ca.get(), cb.get());
    Operation = operation;
    freeOverlay();
    fixCrossVertices();
    if (Aborted) return nullptr;
    if (!overlay_) newOverlay();
    overlay_->Edges.reserve(static_cast<size_t>(ca->VertexTotal() + cb->VertexTotal()));
    createEdgesAndDfnSite(*ca, *cb);
    if (Aborted) {
      freeOverlay();
      return nullptr;
    }
    const T_Vertex* lastTo = nullptr;
    bool open = false;
    for (const T_Edge& e : overlay_->Edges) {
      const bool keep = operation == OP_INTERSECTION ? e.Label != T_LABEL_OUTSIDE
                                                     : e.Label == T_LABEL_OUTSIDE;
      if (!keep) {
        open = false;
        lastTo = e.To;
        continue;
      }
      if (!open || lastTo != e.From) {
        result->AddPart();
        result->AddPoint(e.From->Origin);
        open = true;
      }
      result->AddPoint(e.To->Origin);
      lastTo = e.To;
    }
    freeOverlay();
  }
  if (result->GetNumPoints() == 0) return nullptr;
  result->Unlock();
  return result;
}

std::unique_ptr<T_Contour> TGIS_Topology::combineCArcs(T_Contour* a, T_Contour* b,
                                                       uint8_t operation) {
  ContourScope scope(*this, a, b);
  Operation = operation;
  freeOverlay();
  fixCrossVertices();
  if (Aborted) return nullptr;
  // Edges of both chain sets (A's first); an edge whose ends are nodes with
  // the ends of an edge of the other set is shared (3 the same way, 4 the
  // other way) and the two are twins.
  const T_MergedContour merged = T_Contour::Merge(*a, *b);
  std::vector<T_Edge> edges;
  edges.reserve(static_cast<size_t>(merged.VertexTotal()));
  for (T_ContourPart* part : merged.Parts)
    for (T_Vertex* p : part->walk()) {
      if (p->chainEnd()) break;
      edges.push_back({p, p->Next, nullptr, 0, false});
      p->EdgeOut = &edges.back();
    }
  for (T_Edge& e : edges) {
    if (e.Twin || e.From->Owner != a || !e.From->Partner || !e.To->Partner) continue;
    int32_t k = 0;
    for (T_Vertex* q = e.From->Partner; q != e.From && k < (1 << 24); q = q->Partner, ++k) {
      if (q->Owner != b) continue;
      T_Edge* twin = nullptr;
      uint8_t label = 0;
      if (!q->chainEnd() && SameNode(q->Next, e.To)) {
        twin = q->EdgeOut;
        label = T_LABEL_SHARED;
      } else if (!q->chainStart() && SameNode(q->Prev, e.To)) {
        twin = q->EdgeIn();
        label = T_LABEL_SHARED_OPPOSITE;
      }
      if (!twin || twin->Twin) continue;
      e.Twin = twin;
      twin->Twin = &e;
      e.Label = twin->Label = label;
      e.From->LabelOut = e.To->LabelIn = label;
      twin->From->LabelOut = twin->To->LabelIn = label;
      break;
    }
  }
  // What the operation leaves out is marked taken before the walk.
  for (T_Edge& e : edges) {
    const bool ofB = e.From->Owner == b;
    const bool twin = e.Twin != nullptr;
    switch (operation) {
      case OP_INTERSECTION:
        e.Used = ofB || !twin;
        break;
      case OP_DIFFERENCE:
        e.Used = ofB || twin;
        break;
      case OP_SYMDIFF:
        e.Used = twin;
        break;
      default:
        break;
    }
  }
  auto freeEdge = [](const T_Edge* e) { return e && !e->Used; };
  auto take = [](T_Edge* e) {
    e->Used = true;
    if (e->Twin) e->Twin->Used = true;
  };
  auto result = std::make_unique<T_Contour>();
  result->IsPolygon = false;
  result->Tolerance = a->Tolerance;
  result->BoundaryTolerance = a->BoundaryTolerance;
  const size_t limit = edges.size() + 1;
  for (T_Edge& e0 : edges) {
    if (e0.Used) continue;
    // Back to where the run of free edges begins, through nodes too.
    T_Vertex* s = e0.From;
    for (size_t k = 0; k < limit; ++k) {
      T_Edge* in = s->EdgeIn();
      if (freeEdge(in)) {
        s = in->From;
        if (s == e0.From) break;  // a closed run
        continue;
      }
      T_Vertex* via = nullptr;
      int32_t n = 0;
      for (T_Vertex* q = s->Partner; q && q != s && n < (1 << 24); q = q->Partner, ++n)
        if (freeEdge(q->EdgeIn())) {
          via = q->EdgeIn()->From;
          break;
        }
      if (!via || via == e0.From) break;
      s = via;
    }
    // Walk: along the own chain while its next edge is free; at a node
    // (always on B's chains, on A's when the own edge is taken) over to a
    // partner's free edge, forward first.
    auto part = std::make_unique<T_ContourPart>();
    T_Vertex* tail = result->CopyVertex(s);
    part->First = tail;
    part->Count = 1;
    T_Vertex* v = s;
    bool forward = true;
    for (size_t k = 0; k < limit; ++k) {
      T_Edge* own = forward ? v->EdgeOut : v->EdgeIn();
      T_Edge* next = nullptr;
      T_Vertex* to = nullptr;
      bool dir = forward;
      if (v->Partner && (v->Owner == b || !freeEdge(own))) {
        int32_t n = 0;
        for (T_Vertex* q = v->Partner; q && q != v && n < (1 << 24) && !next; q = q->Partner, ++n)
          if (freeEdge(q->EdgeOut)) {
            next = q->EdgeOut;
            to = q->Next;
            dir = true;
          }
        n = 0;
        for (T_Vertex* q = v->Partner; q && q != v && n < (1 << 24) && !next; q = q->Partner, ++n)
          if (freeEdge(q->EdgeIn())) {
            next = q->EdgeIn();
            to = q->Prev;
            dir = false;
          }
      }
      if (!next && freeEdge(own)) {
        next = own;
        to = forward ? v->Next : v->Prev;
        dir = forward;
      }
      if (!next) break;
      take(next);
      v = to;
      forward = dir;
      T_Vertex* c = result->CopyVertex(v);
      tail->Next = c;
      c->Prev = tail;
      c->Next = c;
      tail = c;
      ++part->Count;
    }
    part->First->Prev = part->First;
    if (part->Count > 1) {
      part->RecomputeExtent();
      result->AppendPart(std::move(part));
    }
  }
  if (result->Parts.empty()) return nullptr;
  result->RecomputeExtent();
  return result;
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::combineArcs(const TGIS_Shape* a, const TGIS_Shape* b,
                                                       uint8_t operation) {
  ShapeA = a;
  ShapeB = b;
  computeTolerance();
  auto cb = CreateArc(b, false);
  if (b->GetNumParts() == 0 || b->GetPartSize(0) < 2 || cb->VertexTotal() == 0)
    return operation == OP_INTERSECTION ? nullptr : plainArcCopy(a);
  auto ca = CreateArc(a, false);
  if (ca->VertexTotal() == 0)
    return operation == OP_UNION || operation == OP_SYMDIFF ? plainArcCopy(b) : nullptr;
  auto res = combineCArcs(ca.get(), cb.get(), operation);
  if (!res) return nullptr;
  auto shape = newShape(gisShapeTypeArc, a);
  shape->Lock(gisLockExtent);
  res->WriteToShape(shape.get());
  shape->Unlock();
  return shape;
}

// ============================================================ points

namespace {

// Keeps, part by part, the points that lie in the other operand (for an
// intersection) or off it (for a difference); `in` tells whether a point is
// in and may move it onto the operand. Nil when no point is kept.
std::unique_ptr<TGIS_Shape> keepPoints(
    std::unique_ptr<TGIS_Shape> result, const TGIS_Shape* points, bool intersection,
    const std::function<bool(const TGIS_Point& q, TGIS_Point& keep)>& in) {
  bool any = false;
  for (int32_t p = 0; p < points->GetNumParts(); ++p) {
    bool begun = false;
    for (int32_t i = 0; i < points->GetPartSize(p); ++i) {
      const TGIS_Point q = points->GetPoint(p, i);
      TGIS_Point keep = q;
      if (in(q, keep) != intersection) continue;
      if (!begun) {
        result->AddPart();
        begun = true;
      }
      result->AddPoint(keep);
      any = true;
    }
  }
  if (!any) return nullptr;
  result->Unlock();
  return result;
}

}  // namespace

std::unique_ptr<TGIS_Shape> TGIS_Topology::combinePointPolygon(const TGIS_Shape* points,
                                                               const TGIS_Shape* polygon,
                                                               uint8_t operation) {
  if (operation != OP_INTERSECTION && operation != OP_DIFFERENCE) return nullptr;
  auto result = newShape(points->getShapeType() == gisShapeTypeMultiPoint ? gisShapeTypeMultiPoint
                                                                          : gisShapeTypePoint,
                         points);
  result->Lock(gisLockExtent);
  auto c = CreatePolygon(polygon, false, false);
  T_Contour probe;
  // In: inside the polygon, or near its boundary (taking the boundary's point).
  return keepPoints(std::move(result), points, operation == OP_INTERSECTION,
                    [&](const TGIS_Point& q, TGIS_Point& keep) {
                      if (c->PointInside(q, -1)) return true;
                      T_Vertex* v = probe.NewVertex(q, q);
                      if (!c->SnapVertex(*v, Tolerance)) return false;
                      keep = v->Pos;
                      return true;
                    });
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::combinePointArc(const TGIS_Shape* points,
                                                           const TGIS_Shape* arc,
                                                           uint8_t operation) {
  if (operation != OP_INTERSECTION && operation != OP_DIFFERENCE) return nullptr;
  auto result = newShape(points->getShapeType() == gisShapeTypeMultiPoint ? gisShapeTypeMultiPoint
                                                                          : gisShapeTypePoint,
                         points);
  result->Lock(gisLockExtent);
  auto c = CreateArc(arc, false);
  T_Contour probe;
  // In: near the line (taking the line's point).
  return keepPoints(std::move(result), points, operation == OP_INTERSECTION,
                    [&](const TGIS_Point& q, TGIS_Point& keep) {
                      T_Vertex* v = probe.NewVertex(q, q);
                      if (!c->SnapVertex(*v, Tolerance)) return false;
                      keep = v->Pos;
                      return true;
                    });
}

namespace {

// Index of the nearest point of s within tol of q (-1: none); an exact
// match ends the search.
bool nearestWithin(const TGIS_Shape* s, const TGIS_Point& q, double tol, TGIS_Point& found) {
  double best = -1;
  for (int32_t p = 0; p < s->GetNumParts(); ++p)
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
      const TGIS_Point r = s->GetPoint(p, i);
      const double d = dist(q, r);
      if (d > tol) continue;
      if (best < 0 || d < best) {
        best = d;
        found = r;
        if (d == 0) return true;
      }
    }
  return best >= 0;
}

std::unique_ptr<TGIS_Shape> singleOrMulti(std::unique_ptr<TGIS_Shape> m, const TGIS_Shape* like) {
  if (!m || m->GetNumPoints() == 0) return nullptr;
  m->Unlock();
  if (m->GetNumPoints() != 1) return m;
  auto r = newShape(gisShapeTypePoint, like);
  r->AddPoint(m->GetPoint(0, 0));
  return r;
}

}  // namespace

std::unique_ptr<TGIS_Shape> TGIS_Topology::combineMultiPoints(const TGIS_Shape* a,
                                                              const TGIS_Shape* b,
                                                              uint8_t operation) {
  auto result = newShape(gisShapeTypeMultiPoint, a);
  result->Lock(gisLockExtent);
  auto pass = [&](const TGIS_Shape* s, const TGIS_Shape* other, bool second) {
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      bool begun = false;
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        const TGIS_Point q = s->GetPoint(p, i);
        TGIS_Point m;
        const bool matched = nearestWithin(other, q, Tolerance, m);
        TGIS_Point add = q;
        bool take;
        if (operation == OP_INTERSECTION) {
          take = matched;
          add = m;
        } else if (operation == OP_UNION) {
          take = !second || !matched;
        } else {
          take = !matched;
        }
        if (!take) continue;
        if (!begun) {
          result->AddPart();
          begun = true;
        }
        result->AddPoint(add);
      }
    }
  };
  pass(a, b, false);
  if (operation == OP_UNION || operation == OP_SYMDIFF) pass(b, a, true);
  if (result->GetNumPoints() == 0) return nullptr;
  result->Unlock();
  return result;
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::combinePointMPoint(const TGIS_Shape* p,
                                                              const TGIS_Shape* m,
                                                              uint8_t operation) {
  auto result = newShape(gisShapeTypeMultiPoint, p);
  result->Lock(gisLockExtent);
  const TGIS_Point pt = p->GetPoint(0, 0);
  bool anyNear = false;
  TGIS_Point firstNear{};
  for (int32_t k = 0; k < m->GetNumParts() && !anyNear; ++k)
    for (int32_t i = 0; i < m->GetPartSize(k); ++i)
      if (dist(pt, m->GetPoint(k, i)) <= Tolerance) {
        anyNear = true;
        firstNear = m->GetPoint(k, i);
        break;
      }
  auto addAllOfM = [&](bool onlyFar) {
    for (int32_t k = 0; k < m->GetNumParts(); ++k) {
      bool begun = false;
      for (int32_t i = 0; i < m->GetPartSize(k); ++i) {
        const TGIS_Point q = m->GetPoint(k, i);
        if (onlyFar && dist(pt, q) <= Tolerance) continue;
        if (!begun) {
          result->AddPart();
          begun = true;
        }
        result->AddPoint(q);
      }
    }
  };
  switch (operation) {
    case OP_INTERSECTION:
      if (anyNear) result->AddPoint(firstNear);
      break;
    case OP_DIFFERENCE:
      if (!anyNear) result->AddPoint(pt);
      break;
    case OP_SYMDIFF:
      addAllOfM(true);
      if (!anyNear) result->AddPoint(pt);
      break;
    default:
      addAllOfM(false);
      if (!anyNear) result->AddPoint(pt);
      break;
  }
  return singleOrMulti(std::move(result), p);
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::differenceMPointPoint(const TGIS_Shape* m,
                                                                 const TGIS_Shape* p) {
  auto result = newShape(gisShapeTypeMultiPoint, m);
  result->Lock(gisLockExtent);
  const TGIS_Point pt = p->GetPoint(0, 0);
  for (int32_t k = 0; k < m->GetNumParts(); ++k) {
    bool begun = false;
    for (int32_t i = 0; i < m->GetPartSize(k); ++i) {
      const TGIS_Point q = m->GetPoint(k, i);
      if (dist(pt, q) <= Tolerance) continue;
      if (!begun) {
        result->AddPart();
        begun = true;
      }
      result->AddPoint(q);
    }
  }
  return singleOrMulti(std::move(result), m);
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::combinePoints(const TGIS_Shape* a, const TGIS_Shape* b,
                                                         uint8_t operation) {
  const TGIS_Point pa = a->GetPoint(0, 0), pb = b->GetPoint(0, 0);
  const bool near = dist(pa, pb) <= Tolerance;
  auto point = [&]() {
    auto r = newShape(gisShapeTypePoint, a);
    r->AddPoint(pa);
    return r;
  };
  auto both = [&]() {
    auto r = newShape(gisShapeTypeMultiPoint, a);
    r->Lock(gisLockExtent);
    r->AddPart();
    r->AddPoint(pa);
    r->AddPoint(pb);
    r->Unlock();
    return r;
  };
  switch (operation) {
    case OP_UNION:
      return near ? point() : both();
    case OP_INTERSECTION:
      return near ? point() : nullptr;
    case OP_DIFFERENCE:
      return near ? nullptr : point();
    default:
      return near ? nullptr : both();
  }
}

// ============================================================ dispatch

namespace {

// Repairs a polygon operand in place before an overlay.
void fixPolygon(TGIS_Topology& t, TGIS_Shape* s) {
  if (!s || s->getShapeType() != gisShapeTypePolygon) return;
  if (s->getMapped()) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, "", 0);
  TGIS_Topology local;
  local.setTolerance(t.Tolerance);
  local.ShapeA = s;
  local.computeTolerance();
  auto c = local.CreatePolygon(s, true, false);
  if (c->VertexTotal() == 0) return;
  c->WriteToShape(s);
  s->setFixed(true);
}

}  // namespace

std::unique_ptr<TGIS_Shape> TGIS_Topology::Combine(TGIS_Shape* a, TGIS_Shape* b, bool fix,
                                                   TGIS_TopologyCombineType operation) {
  if (!a && !b) return nullptr;
  // Contours refuse coordinates that are not finite as they read them;
  // points, and operands about to be repaired in place, are checked first.
  const bool copyOnly = !a || !b;
  if (a && (copyOnly || fix || isPointKind(a))) GisTopologyCheckFinite(a);
  if (b && (copyOnly || fix || isPointKind(b))) GisTopologyCheckFinite(b);
  if (!b) return operation == OP_INTERSECTION ? nullptr : a->CreateCopy();
  if (!a) return operation == OP_UNION || operation == OP_SYMDIFF ? b->CreateCopy() : nullptr;
  const TGIS_ShapeType ta = a->getShapeType(), tb = b->getShapeType();
  auto known = [](TGIS_ShapeType t) {
    return t == gisShapeTypePoint || t == gisShapeTypeMultiPoint || t == gisShapeTypeArc ||
           t == gisShapeTypePolygon;
  };
  if (!known(ta) || !known(tb)) return nullptr;
  if (fix && ta == gisShapeTypePolygon) fixPolygon(*this, a);
  if (fix && tb == gisShapeTypePolygon) fixPolygon(*this, b);
  // A difference whose second operand has fewer dimensions than the first
  // (points from a line or a polygon, a line from a polygon) takes nothing
  // away from it.
  auto dimension = [](TGIS_ShapeType t) {
    return t == gisShapeTypePolygon ? 2 : t == gisShapeTypeArc ? 1 : 0;
  };
  if (operation == OP_DIFFERENCE && dimension(tb) < dimension(ta)) return a->CreateCopy();
  switch (ta) {
    case gisShapeTypePoint:
      switch (tb) {
        case gisShapeTypePoint:
          return combinePoints(a, b, operation);
        case gisShapeTypeMultiPoint:
          return combinePointMPoint(a, b, operation);
        case gisShapeTypeArc:
          return combinePointArc(a, b, operation);
        default:
          return combinePointPolygon(a, b, operation);
      }
    case gisShapeTypeMultiPoint:
      switch (tb) {
        case gisShapeTypePoint:
          return operation == OP_DIFFERENCE ? differenceMPointPoint(a, b)
                                            : combinePointMPoint(b, a, operation);
        case gisShapeTypeMultiPoint:
          return combineMultiPoints(a, b, operation);
        case gisShapeTypeArc:
          return combinePointArc(a, b, operation);
        default:
          return combinePointPolygon(a, b, operation);
      }
    case gisShapeTypeArc:
      switch (tb) {
        case gisShapeTypePoint:
        case gisShapeTypeMultiPoint:
          return combinePointArc(b, a, operation);
        case gisShapeTypeArc:
          return combineArcs(a, b, operation);
        default:
          return combineArcPolygon(a, b, operation);
      }
    default:
      switch (tb) {
        case gisShapeTypePoint:
        case gisShapeTypeMultiPoint:
          return combinePointPolygon(b, a, operation);
        case gisShapeTypeArc:
          return operation == OP_INTERSECTION ? combineArcPolygon(b, a, operation) : nullptr;
        default:
          return combinePolygons(a, b, operation);
      }
  }
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::Union(TGIS_Shape* a, TGIS_Shape* b, bool fix) {
  return Combine(a, b, fix, gisTopologyCombineTypeUnion);
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::Intersection(TGIS_Shape* a, TGIS_Shape* b, bool fix) {
  return Combine(a, b, fix, gisTopologyCombineTypeIntersection);
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::Difference(TGIS_Shape* a, TGIS_Shape* b, bool fix) {
  return Combine(a, b, fix, gisTopologyCombineTypeDifference);
}

std::unique_ptr<TGIS_Shape> TGIS_Topology::SymmetricalDifference(TGIS_Shape* a, TGIS_Shape* b,
                                                                 bool fix) {
  return Combine(a, b, fix, gisTopologyCombineTypeSymmetricalDifference);
}

// ============================================================ union of a list

std::unique_ptr<TGIS_Shape> TGIS_Topology::UnionOnList(const std::vector<TGIS_Shape*>& list,
                                                       bool) {
  if (list.empty()) return nullptr;
  const int32_t n = static_cast<int32_t>(list.size());
  const bool nested = BusySpan != 0;
  const int32_t base = nested ? BusyPos : 0;
  const int32_t range = nested ? BusySpan : n;
  if (nested) {
    BusySpan = 0;
  } else {
    BusyEnd = n;
    BusyPos = 0;
  }
  if (OnBusy) {
    BusyOn = true;
    Aborted = false;
    fireBusy(BusyPos, BusyEnd);
  }
  auto finish = [&]() {
    if (nested) {
      BusyPos = base + range;
    } else if (OnBusy) {
      bool abort = false;
      OnBusy(this, -1, -1, abort);
      BusyOn = false;
    }
  };
  auto abortedEnd = [&]() {
    BusyOn = false;
    if (OnBusy) {
      bool abort = false;
      OnBusy(this, -1, -1, abort);
    }
  };
  // Progress: noding reports BusyPos as it goes; after union k the first
  // level moves it to base + k / trunc(log2 n), a later level of m contours
  // to base + k / trunc(log2 m) + i / 2 for its pair i, never below where
  // the level began. Before the last union of a level of two pairs the rest
  // of the range is handed to that union's noding.
  int32_t unions = 0;
  int32_t levelStart = BusyPos;
  auto log2Floor = [](int64_t v) {
    int32_t r = 0;
    while (v > 1) {
      v >>= 1;
      ++r;
    }
    return std::max(r, 1);
  };
  auto step = [&](int64_t m, int64_t pair) {
    ++unions;
    BusySpan = 0;  // a span handed to a union that needed no noding
    if (!BusyOn) return true;
    if (Aborted) return false;
    if (m < 0) {
      BusyPos = base + unions / log2Floor(n);
    } else {
      BusyPos = std::max(levelStart, static_cast<int32_t>(base + unions / log2Floor(m) + pair / 2));
    }
    BusyPos = std::min(BusyPos, base + range);
    return true;
  };
  auto beforeUnion = [&](int64_t m, int64_t pair) {
    if (BusyOn && m >= 4 && m <= 5 && pair == 1) BusySpan = std::max(0, base + range - BusyPos);
  };

  const TGIS_Shape* first = list.front();
  if (first->getShapeType() == gisShapeTypePolygon) {
    ShapeB = nullptr;
    ShapeA = first;
    double bestSize = -1;
    for (const TGIS_Shape* s : list) {
      const TGIS_Extent e = s->getProjectedExtent();
      const double size = GisIsNoWorld(e) ? 0 : std::max(e.XMax - e.XMin, e.YMax - e.YMin);
      if (size > bestSize) {
        bestSize = size;
        ShapeA = s;
      }
    }
    computeTolerance();
    using Owned = std::unique_ptr<T_Contour>;
    auto unite = [&](Owned x, Owned y) -> Frozen {
      if (!x || x->VertexTotal() == 0) return freeze(y.get());
      if (!y || y->VertexTotal() == 0) return freeze(x.get());
      Owned r = combineCPolygons(x.get(), y.get(), OP_UNION);
      x.reset();
      y.reset();
      return freeze(r.get());
    };
    // Contours waiting in the lists are kept frozen: points only.
    std::vector<Frozen> l1, l2;
    for (int32_t k = 0; k + 1 < n; k += 2) {
      Frozen r = unite(CreatePolygon(list[static_cast<size_t>(k)], false, false),
                       CreatePolygon(list[static_cast<size_t>(k) + 1], false, false));
      if (!step(-1, 0)) {
        abortedEnd();
        return nullptr;
      }
      l1.push_back(std::move(r));
      if (n >= 8 && l1.size() == 2) {
        Frozen r2 = unite(thaw(l1[0]), thaw(l1[1]));
        l1.clear();
        if (!step(-1, 0)) {
          abortedEnd();
          return nullptr;
        }
        l2.push_back(std::move(r2));
      }
    }
    if (!l2.empty()) {
      for (auto& c : l1) l2.push_back(std::move(c));
      l1 = std::move(l2);
      l2.clear();
    }
    if (n % 2 == 1) l1.push_back(freeze(CreatePolygon(list.back(), false, false).get()));
    while (l1.size() >= 2) {
      std::vector<Frozen> next;
      const int64_t m = static_cast<int64_t>(l1.size());
      levelStart = BusyPos;
      for (size_t k = 0; k + 1 < l1.size(); k += 2) {
        Owned x = thaw(l1[k]), y = thaw(l1[k + 1]);
        l1[k] = Frozen();
        l1[k + 1] = Frozen();
        beforeUnion(m, static_cast<int64_t>(k / 2));
        next.push_back(unite(std::move(x), std::move(y)));
        if (!step(m, static_cast<int64_t>(k / 2))) {
          abortedEnd();
          return nullptr;
        }
      }
      if (l1.size() % 2 == 1) next.push_back(std::move(l1.back()));
      l1 = std::move(next);
    }
    finish();
    if (l1.size() != 1 || l1[0].Pos.empty()) return nullptr;
    Owned last = thaw(l1[0]);
    auto r = first->CreateCopy();
    last->WriteToShape(r.get());
    r->setFixed(true);
    return r;
  }

  std::vector<std::unique_ptr<TGIS_Shape>> level;
  for (const TGIS_Shape* s : list) level.push_back(s->CreateCopy());
  while (level.size() >= 2) {
    std::vector<std::unique_ptr<TGIS_Shape>> next;
    for (size_t k = 0; k + 1 < level.size(); k += 2) {
      auto r = Combine(level[k].get(), level[k + 1].get(), false, gisTopologyCombineTypeUnion);
      if (r) next.push_back(std::move(r));
      if (OnBusy) {
        fireBusy(BusyPos, BusyEnd);
        if (Aborted) {
          abortedEnd();
          return nullptr;
        }
        ++BusyPos;
      }
    }
    if (level.size() % 2 == 1) next.push_back(std::move(level.back()));
    level = std::move(next);
  }
  if (OnBusy) {
    bool abort = false;
    OnBusy(this, -1, -1, abort);
    BusyOn = false;
  }
  if (level.size() != 1) return nullptr;
  return std::move(level[0]);
}
