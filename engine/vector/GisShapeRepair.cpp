// Repair and inspection of single shapes: a polygon or arc rebuilt from its
// normalised contour (self-crossings cut, rings oriented and nested), the
// test whether a polygon is already normal, whether a ring is a hole, and
// the removal of redundant vertices.
#include <algorithm>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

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
  // Building the contour with the fix flag marks its shape as normal form;
  // a repair into a new shape (and so a check) leaves the source as it was,
  // or later overlays would take its unrepaired rings as oriented.
  const bool wasFixed = shape->getFixed();
  auto c = poly ? CreatePolygon(shape, true, false) : CreateArc(shape, true);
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
  c->WriteToShape(r.Shape);
  // Writing the points clears the flag; the rings are normal now.
  if (c->VertexTotal() > 0) r.Shape->setFixed(true);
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
