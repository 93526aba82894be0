// Constructions on the overlay: the convex hull of the points of one or two
// shapes, and the buffer of a shape grown (or, for polygons, shrunk) by a
// distance, made from one raw offset curve noded against itself
// (GisBufferCurve.cpp).
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisBufferCurve.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

constexpr int32_t BUFFER_DEFAULT_SEGMENTS = 9;

double cross(const TGIS_Point& o, const TGIS_Point& a, const TGIS_Point& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

void collectPoints(const TGIS_Shape* s, std::vector<TGIS_Point>& out) {
  const bool poly = s->getShapeType() == gisShapeTypePolygon;
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    int32_t n = s->GetPartSize(p);
    if (poly && n > 1 && GisIsSamePoint(s->GetPoint(p, 0), s->GetPoint(p, n - 1))) --n;
    for (int32_t i = 0; i < n; ++i) out.push_back(s->GetPoint(p, i));
  }
}

}  // namespace

// ============================================================ convex hull

// Monotone chain over the points sorted by x, then y: ties on the lowest
// row and collinear points never lose the farthest corner, and the work is
// one sort.

std::unique_ptr<TGIS_Shape> TGIS_Topology::ConvexHull(TGIS_Shape* a, TGIS_Shape* b, bool fix) {
  if (!a) return nullptr;
  if (fix && a->getShapeType() == gisShapeTypePolygon) FixShape(a, false);
  if (fix && b && b->getShapeType() == gisShapeTypePolygon) FixShape(b, false);
  std::vector<TGIS_Point> pts;
  pts.reserve(static_cast<size_t>(std::max(0, a->GetNumPoints()) + (b ? std::max(0, b->GetNumPoints()) : 0)));
  collectPoints(a, pts);
  if (pts.empty()) return nullptr;
  if (b) collectPoints(b, pts);
  for (const TGIS_Point& p : pts)
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
      throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
  std::sort(pts.begin(), pts.end(),
            [](const TGIS_Point& p, const TGIS_Point& q) { return p.X < q.X || (p.X == q.X && p.Y < q.Y); });
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](const TGIS_Point& p, const TGIS_Point& q) { return p.X == q.X && p.Y == q.Y; }),
            pts.end());
  std::vector<TGIS_Point> hull;
  if (pts.size() <= 2) {
    hull = pts;
  } else {
    hull.resize(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
      hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
      while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
      hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);  // the last point repeats the first
    // Counter-clockwise so far; outer rings run clockwise.
    std::reverse(hull.begin(), hull.end());
  }
  auto r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, a->getLayer());
  auto* poly = static_cast<TGIS_ShapePolygon*>(r.get());
  r->Lock(gisLockExtent);
  r->AddPart();
  for (const TGIS_Point& p : hull) poly->AddPointUnconditional(p);
  r->Unlock();
  if (hull.size() >= 3) FixShape(r.get(), false);
  return r;
}

// ============================================================ buffer

// The raw offset curve of every part (a circle round each point, the
// offset lines of each line or ring with round joins and caps), noded
// against itself once; what it winds round is the buffer. A polygon is then
// united with (or reduced by) the buffer of its rings. Progress runs over
// 3 x the number of points: the first third while the curve is laid out,
// the rest while it is noded and its faces are labelled and walked.
std::unique_ptr<TGIS_Shape> TGIS_Topology::MakeBuffer(TGIS_Shape* shape, int32_t segments, bool fix,
                                                      double distance) {
  if (!shape) return nullptr;
  if (distance == 0) return shape->CreateCopy();
  if (!std::isfinite(distance)) throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "distance not finite", 0);
  GisTopologyCheckFinite(shape);
  const TGIS_ShapeType kind = shape->getShapeType();
  const bool poly = kind == gisShapeTypePolygon;
  if (kind != gisShapeTypePoint && kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc && !poly)
    return nullptr;
  if (distance < 0 && !poly) return nullptr;
  if (fix && poly) FixShape(shape, false);
  const double d = std::fabs(distance);
  const int32_t n = segments > 0 ? segments : BUFFER_DEFAULT_SEGMENTS;
  const gis_buffer::OffsetCurves curves(n, d);
  TGIS_LayerVectorContract* const layer = shape->getLayer();
  const int32_t total = std::max(1, shape->GetNumPoints());
  BusyPos = 0;
  BusyEnd = 3 * total;
  BusySpan = 0;
  Aborted = false;
  auto finish = [&](std::unique_ptr<TGIS_Shape> r) {
    BusySpan = 0;
    if (OnBusy) {
      bool abort = false;
      OnBusy(this, -1, -1, abort);
    }
    return r;
  };

  gis_buffer::RingSet raw;
  std::vector<TGIS_Point> pts;
  for (int32_t part = 0; part < shape->GetNumParts(); ++part) {
    const int32_t size = shape->GetPartSize(part);
    if (size < 1) continue;
    if (size == 1 && poly) continue;
    pts.clear();
    for (int32_t i = 0; i < size; ++i) pts.push_back(shape->GetPoint(part, i));
    if (kind == gisShapeTypeMultiPoint || kind == gisShapeTypePoint) {
      for (const TGIS_Point& p : pts) curves.addCircle(p, raw);
    } else {
      // A ring runs back to its first point.
      if (poly && !GisIsSamePoint(pts.front(), pts.back())) pts.push_back(pts.front());
      curves.addLine(pts.data(), static_cast<int32_t>(pts.size()), raw);
    }
    BusyPos += size;
    fireBusy(BusyPos, BusyEnd);
    if (Aborted) return finish(nullptr);
  }
  if (raw.Pts.empty()) return finish(nullptr);
  {
    TGIS_Extent box{raw.Pts[0].X, raw.Pts[0].Y, raw.Pts[0].X, raw.Pts[0].Y};
    for (const TGIS_Point& p : raw.Pts) {
      box.XMin = std::min(box.XMin, p.X);
      box.YMin = std::min(box.YMin, p.Y);
      box.XMax = std::max(box.XMax, p.X);
      box.YMax = std::max(box.YMax, p.Y);
    }
    // A distance near the largest number overflows the outline.
    if (!std::isfinite(box.XMax - box.XMin) || !std::isfinite(box.YMax - box.YMin))
      throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "buffer outline not finite", 0);
    ShapeA = ShapeB = nullptr;
    computeToleranceFor(&box, 1);
  }
  const int32_t start = BusyPos;
  gis_buffer::RingSet region;
  // A ring of the buffer that holds another holds a circle of radius d.
  const double checkArea = 3.14159265358979323846 * d * d;
  const bool whole = gis_buffer::WindingRegion(raw, Tolerance, checkArea, region, [&](int64_t done, int64_t all) {
    BusyPos = start + static_cast<int32_t>(static_cast<int64_t>(BusyEnd - start) * done / std::max<int64_t>(all, 1));
    fireBusy(BusyPos, BusyEnd);
    return !Aborted;
  });
  if (!whole || Aborted || region.Counts.empty()) return finish(nullptr);
  auto r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, layer);
  {
    auto* p = static_cast<TGIS_ShapePolygon*>(r.get());
    r->Lock(gisLockExtent);
    p->AddPartsUnconditional(region.Pts.data(), region.Counts.data(), static_cast<int32_t>(region.Counts.size()));
    r->Unlock();
    r->setFixed(true);
  }
  if (poly) {
    auto acc = combinePolygons(shape, r.get(), distance > 0 ? gisTopologyCombineTypeUnion
                                                             : gisTopologyCombineTypeDifference);
    return finish(std::move(acc));
  }
  return finish(std::move(r));
}
