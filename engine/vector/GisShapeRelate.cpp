// The spatial tests a shape answers about itself (inside an extent, a
// circle or a polygon; a common point with another shape), its relations
// and overlays with another shape through a topology made for the call, and
// the copying of attribute values between shapes.
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeFields.h"
#include "engine/vector/GisTopology.h"

namespace {

// Bounds are inclusive, so a point lying on the extent's border counts as inside.
bool inExtent(const TGIS_Point& p, const TGIS_Extent& e) {
  return p.X >= e.XMin && p.X <= e.XMax && p.Y >= e.YMin && p.Y <= e.YMax;
}

// std::hypot forms the Euclidean distance without overflow in the intermediate squares of large
// coordinates.
double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Visits parts in order and stops at the first point the predicate accepts; a shape with no parts
// or no points gives false.
template <class F> bool anyPoint(const TGIS_Shape& s, F&& f) {
  for (int32_t p = 0; p < s.GetNumParts(); ++p)
    for (int32_t i = 0; i < s.GetPartSize(p); ++i)
      if (f(s.GetPoint(p, i))) return true;
  return false;
}

// Built on anyPoint by negation, so a shape with no points gives true.
template <class F> bool everyPoint(const TGIS_Shape& s, F&& f) {
  return !anyPoint(s, [&](const TGIS_Point& p) { return !f(p); });
}

// Segments of every part, as (a, b) pairs.
template <class F> bool anySegment(const TGIS_Shape& s, int32_t onlyPart, F&& f) {
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    // A negative onlyPart takes every part; a part with fewer than two points yields no segment.
    if (onlyPart >= 0 && p != onlyPart) continue;
    for (int32_t i = 1; i < s.GetPartSize(p); ++i)
      if (f(s.GetPoint(p, i - 1), s.GetPoint(p, i))) return true;
  }
  return false;
}

// p on the segment a-b: the projection falls within it and the cross
// term is exactly 0.
bool onSegment(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p) {
  // l2 is the squared length; a segment of zero length reduces to testing p against its single
  // point.
  const double l2 = (b.X - a.X) * (b.X - a.X) + (b.Y - a.Y) * (b.Y - a.Y);
  if (l2 == 0) return GisIsSamePoint(a, p);
  // r places p's projection along a-b (0 at a, 1 at b), and s is the cross product over l2; e.g.
  // a=(0,0), b=(2,0), p=(1,0) gives r=0.5 and s=0, so p is on the segment, while any rounding in s
  // makes the test fail.
  const double r = ((p.X - a.X) * (b.X - a.X) + (p.Y - a.Y) * (b.Y - a.Y)) / l2;
  const double s = ((a.Y - p.Y) * (b.X - a.X) - (a.X - p.X) * (b.Y - a.Y)) / l2;
  return r >= 0 && r <= 1 && s == 0;
}

// Crossing count over the first ring only (holes are not considered).
bool insideFirstRing(const TGIS_Shape& poly, const TGIS_Point& p) {
  if (poly.GetNumParts() == 0) return false;
  bool in = false;
  // The ring is taken as closed through (i + 1) % n, whether or not its last point repeats the
  // first.
  const int32_t n = poly.GetPartSize(0);
  for (int32_t i = 0; i < n; ++i) {
    const TGIS_Point a = poly.GetPoint(0, i), b = poly.GetPoint(0, (i + 1) % n);
    // The half-open comparison counts a vertex on p's level once and never passes a horizontal
    // edge, so the division below never divides by zero; e.g. ring (0,0),(0,2),(2,2),(2,0) and
    // p=(1,1): only edge (2,2)-(2,0) meets the level right of p (x=2), so p is inside.
    if ((a.Y <= p.Y && p.Y < b.Y) || (b.Y <= p.Y && p.Y < a.Y))
      if (a.X + (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) > p.X) in = !in;
  }
  return in;
}

// The four corners are added without repeating the first one, so the ring is left open.
std::unique_ptr<TGIS_Shape> extentPolygon(const TGIS_Extent& e) {
  auto r = GisCreateShape(gisShapeTypePolygon);
  auto* p = static_cast<TGIS_ShapePolygon*>(r.get());
  r->AddPart();
  p->AddPointUnconditional({e.XMin, e.YMin});
  p->AddPointUnconditional({e.XMin, e.YMax});
  p->AddPointUnconditional({e.XMax, e.YMax});
  p->AddPointUnconditional({e.XMax, e.YMin});
  return r;
}

}  // namespace

// ============================================================ simple tests

bool TGIS_Shape::IsInsideExtent(const TGIS_Extent& e, TGIS_InsideType type) const {
  if (getIsEmpty()) return false;
  const TGIS_Extent P = getProjectedExtent();
  // Extents sharing only a border still pass this rejection; the cases below decide.
  if (P.XMin > e.XMax || P.YMin > e.YMax || P.XMax < e.XMin || P.YMax < e.YMin) return false;
  switch (type) {
    case gisInsideTypeFull:
      return P.XMin >= e.XMin && P.YMin >= e.YMin && P.XMax <= e.XMax && P.YMax <= e.YMax;
    case gisInsideTypeCentroid:
      return inExtent(Centroid(), e);
    case gisInsideTypePartial: {
      // Partial requires the boxes to overlap with some width, so boxes meeting only along a
      // border fail here although they passed the rejection above.
      if (!(P.XMin < e.XMax && P.YMin < e.YMax && P.XMax > e.XMin && P.YMax > e.YMin)) return false;
      if (anyPoint(*this, [&](const TGIS_Point& p) { return inExtent(p, e); })) return true;
      // A point or multipoint with no vertex in the box is outside, but an arc or polygon can
      // cross or enclose the box without any vertex inside it.
      if (ShapeType_ != gisShapeTypeArc && ShapeType_ != gisShapeTypePolygon) return false;
      auto box = extentPolygon(e);
      TGIS_Topology t;
      // The box goes first and this shape second into a topology made for this call; read as a
      // DE-9IM pattern, "T" asks for a common interior.
      return t.Relate(box.get(), this, "T");
    }
    default:
      return false;
  }
}

bool TGIS_Shape::IsInsideCircle(const TGIS_Point& c, double r, TGIS_InsideType type) const {
  if (getIsEmpty()) return false;
  // Inclusive: a point at exactly distance r is within.
  auto within = [&](const TGIS_Point& p) { return dist(p, c) <= r; };
  switch (ShapeType_) {
    case gisShapeTypePoint:
      // A single point gives the same answer for every inside type.
      return within(GetPoint(0, 0));
    case gisShapeTypeMultiPoint:
      if (type == gisInsideTypeFull) return everyPoint(*this, within);
      if (type == gisInsideTypeCentroid) return within(Centroid());
      if (type == gisInsideTypePartial) return anyPoint(*this, within);
      return false;
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      const TGIS_Extent P = getProjectedExtent();
      // Compares the circle's bounding square with the shape's extent as a cheap rejection.
      if (c.X + r < P.XMin || c.X - r > P.XMax || c.Y + r < P.YMin || c.Y - r > P.YMax) return false;
      // A disc is convex, so when every vertex lies in it, so do the segments between them.
      if (type == gisInsideTypeFull) return everyPoint(*this, within);
      if (type == gisInsideTypeCentroid) return within(Centroid());
      if (type != gisInsideTypePartial) return false;
      if (anyPoint(*this, within)) return true;
      // The centre inside the polygon means the circle overlaps it even when no vertex or edge is
      // near.
      if (ShapeType_ == gisShapeTypePolygon && GisIsPointInsidePolygon(c, this, -1)) return true;
      // Catches a segment that passes within r of the centre with both ends outside, e.g. segment
      // (-5,1)-(5,1), c=(0,0), r=2: no vertex lies within 2, but the segment passes at distance 1.
      return anySegment(*this, -1, [&](const TGIS_Point& a, const TGIS_Point& b) {
        return GisLine2Point(a, b, c) <= r;
      });
    }
    default:
      return false;
  }
}

bool TGIS_Shape::IsInsidePolygon(const TGIS_Shape* polygon, TGIS_InsideType type) const {
  if (!polygon || getIsEmpty() || polygon->getIsEmpty()) return false;
  // A point ignores the inside type and goes straight to the point-in-polygon test.
  if (ShapeType_ == gisShapeTypePoint) return GisIsPointInsidePolygon(GetPoint(0, 0), polygon, -1);
  TGIS_Topology t;
  switch (type) {
    case gisInsideTypeFull:
      // "**F", read as DE-9IM, asks that nothing of this shape's interior lie outside the polygon.
      return t.Relate(this, polygon, "**F");
    case gisInsideTypeCentroid: {
      // The centroid is tested as a point shape made on the polygon's layer.
      auto pt = GisCreateShape(gisShapeTypePoint, nullptr, {}, false, 0, polygon->getLayer());
      pt->AddPart();
      pt->AddPoint(Centroid());
      return t.Relate(pt.get(), polygon, "**F");
    }
    case gisInsideTypePartial:
      return t.Relate(this, polygon, "T");
    default:
      return false;
  }
}

bool TGIS_Shape::IsCommonPoint(const TGIS_Shape* o) const {
  if (!o || getIsEmpty() || o->getIsEmpty()) return false;
  const TGIS_ShapeType ok = o->getShapeType();
  switch (ShapeType_) {
    case gisShapeTypePoint: {
      const TGIS_Point p = GetPoint(0, 0);
      switch (ok) {
        case gisShapeTypePoint:
          return GisIsSamePoint(p, o->GetPoint(0, 0));
        case gisShapeTypeMultiPoint:
          return anyPoint(*o, [&](const TGIS_Point& q) { return GisIsSamePoint(p, q); });
        case gisShapeTypeArc:
          // Exact comparison: a point that rounding leaves just off the line counts as not common.
          return o->Distance(p, 0) == 0;
        case gisShapeTypePolygon:
          return GisIsPointInsidePolygon(p, o, -1);
        default:
          return false;
      }
    }
    case gisShapeTypeMultiPoint:
      switch (ok) {
        case gisShapeTypePoint:
          // Swaps roles so the point case above answers.
          return o->IsCommonPoint(this);
        case gisShapeTypeMultiPoint:
          return anyPoint(*this, [&](const TGIS_Point& p) {
            return anyPoint(*o, [&](const TGIS_Point& q) { return GisIsSamePoint(p, q); });
          });
        case gisShapeTypeArc:
          return anyPoint(*this, [&](const TGIS_Point& p) { return o->Distance(p, 0) == 0; });
        case gisShapeTypePolygon:
          return anyPoint(*this, [&](const TGIS_Point& p) { return GisIsPointInsidePolygon(p, o, -1); });
        default:
          return false;
      }
    case gisShapeTypeArc:
    case gisShapeTypePolygon: {
      const bool poly = ShapeType_ == gisShapeTypePolygon;
      auto pointTest = [&](const TGIS_Point& p) {
        // Only the polygon's first ring is tested, so holes and further parts are ignored here.
        if (poly) return insideFirstRing(*this, p);
        return anySegment(*this, -1, [&](const TGIS_Point& a, const TGIS_Point& b) { return onSegment(a, b, p); });
      };
      switch (ok) {
        case gisShapeTypePoint:
        case gisShapeTypeMultiPoint:
          // Only part 0 of the other shape is scanned.
          for (int32_t i = 0; i < o->GetPartSize(0); ++i)
            if (pointTest(o->GetPoint(0, i))) return true;
          return false;
        case gisShapeTypeArc:
          // A polygon against an arc is answered as the arc lying partly inside the polygon.
          if (poly) return o->IsInsidePolygon(this, gisInsideTypePartial);
          return anySegment(*this, -1, [&](const TGIS_Point& a, const TGIS_Point& b) {
            // Segments of this shape are tested against segments of the other shape's part 0 only.
            return anySegment(*o, 0, [&](const TGIS_Point& c, const TGIS_Point& d) {
              return GisIsLinesCommonPoint({a, b}, {c, d});
            });
          });
        case gisShapeTypePolygon:
          return IsInsidePolygon(o, gisInsideTypePartial);
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

// ============================================================ relations

std::unique_ptr<TGIS_PointList> TGIS_Shape::GetCrossings(const TGIS_Shape* shape) const {
  if (!shape) return nullptr;
  TGIS_Topology t;
  // Each call builds its own topology, so nothing carries over between calls.
  return t.GetCrossings(this, shape);
}

bool TGIS_Shape::Relate(const TGIS_Shape* shape, const std::string& pattern) const {
  TGIS_Topology t;
  return t.Relate(this, shape, pattern);
}

// Each generated predicate answers a null shape with NIL: Disjoint gives true, every other
// predicate false.
#define GIS_SHAPE_PREDICATE(NAME, NIL)            \
  bool TGIS_Shape::NAME(const TGIS_Shape* shape) const { \
    if (!shape) return NIL;                        \
    TGIS_Topology t;                               \
    return t.NAME(this, shape);                    \
  }
GIS_SHAPE_PREDICATE(Equality, false)
GIS_SHAPE_PREDICATE(Disjoint, true)
GIS_SHAPE_PREDICATE(Intersect, false)
GIS_SHAPE_PREDICATE(Cross, false)
GIS_SHAPE_PREDICATE(Within, false)
GIS_SHAPE_PREDICATE(Contains, false)
GIS_SHAPE_PREDICATE(Overlap, false)
#undef GIS_SHAPE_PREDICATE

bool TGIS_Shape::Touch(const TGIS_Shape* shape) const {
  if (!shape) return false;
  TGIS_Topology t;
  // Orders the arguments so that t.Touch always receives the shape with the lower ShapeType value
  // first.
  if (shape->getShapeType() < ShapeType_) return t.Touch(shape, this);
  return t.Touch(this, shape);
}

// ============================================================ overlays

TGIS_ShapeResult TGIS_Shape::Combine(TGIS_Shape* shape, TGIS_TopologyCombineType operation,
                                     bool asNew) {
  std::unique_ptr<TGIS_Shape> r;
  {
    // The topology lives in its own scope, so it is destroyed before Reset or CopyGeometry below
    // changes this shape.
    TGIS_Topology t;
    r = t.Combine(this, shape, false, operation);
  }
  TGIS_ShapeResult res;
  // With asNew this shape stays as it was; Shape and Owned are both null when the overlay gave
  // nothing.
  if (asNew) {
    res.Shape = r.get();
    res.Owned = std::move(r);
    return res;
  }
  if (!r) {
    // A union or symmetrical difference without a result of one kind (a
    // polygon with a point or a line) has nothing to put here: the shape
    // keeps its geometry and the answer is nil. An empty intersection or
    // difference empties it.
    if (shape && (operation == gisTopologyCombineTypeUnion ||
                  operation == gisTopologyCombineTypeSymmetricalDifference))
      return res;
    Reset();
  } else {
    CopyGeometry(r.get());
  }
  res.Shape = this;
  return res;
}

TGIS_ShapeResult TGIS_Shape::Union(TGIS_Shape* shape, bool asNew) {
  return Combine(shape, gisTopologyCombineTypeUnion, asNew);
}

TGIS_ShapeResult TGIS_Shape::Intersection(TGIS_Shape* shape, bool asNew) {
  return Combine(shape, gisTopologyCombineTypeIntersection, asNew);
}

TGIS_ShapeResult TGIS_Shape::Difference(TGIS_Shape* shape, bool asNew) {
  return Combine(shape, gisTopologyCombineTypeDifference, asNew);
}

TGIS_ShapeResult TGIS_Shape::SymmetricalDifference(TGIS_Shape* shape, bool asNew) {
  return Combine(shape, gisTopologyCombineTypeSymmetricalDifference, asNew);
}

// ============================================================ fields

void TGIS_Shape::CopyFields(const TGIS_Shape* source) {
  // Copying needs both shapes on layers; otherwise nothing is copied.
  if (!source || !source->getLayer() || !getLayer()) return;
  auto* from = dynamic_cast<TGIS_LayerFieldsContract*>(source->getLayer());
  auto* to = dynamic_cast<TGIS_LayerFieldsContract*>(getLayer());
  // Layers that do not implement TGIS_LayerFieldsContract are left alone.
  if (!from || !to) return;
  for (int32_t f = 0; f < from->fieldCount(); ++f) {
    if (from->fieldExcluded(f)) continue;
    const std::string name = from->fieldName(f);
    // Fields are matched by name; a negative index means the target has no such field.
    const int32_t g = to->FindField(name);
    if (g < 0 || to->fieldExcluded(g)) continue;
    const std::string gName = to->fieldName(g);
    const bool readOnly = to->fieldReadOnly(g);
    // Lifts read-only for the write and sets it back on both paths; an exception still rethrows
    // after the restore, leaving the fields copied before it in place.
    to->setFieldReadOnly(g, false);
    try {
      to->SetField(*this, gName, from->GetField(*source, name));
    } catch (...) {
      to->setFieldReadOnly(g, readOnly);
      throw;
    }
    to->setFieldReadOnly(g, readOnly);
  }
}
