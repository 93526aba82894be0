// Splitting a shape by a line: a line is cut at the nodes it shares with
// the splitter; a polygon (or the box of a point set) loses a slit along
// the splitter: a ring that runs along the splitter and back a hair's width
// beside it, whose vertices keep the splitter's exact positions as their
// origins, so that the pieces on either side share the exact cut.
#include <algorithm>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

// The slit's width in edge tolerances: well above the noding tolerances,
// far below any feature of the shape.
constexpr double SLIT_WIDTH = 1e4;
// How far along the region's edge the two sides of the slit may cross it
// apart, in slit widths (a splitter meeting the edge at a very flat angle).
constexpr double SLIT_REACH = 1e3;

std::unique_ptr<TGIS_Shape> extentPolygon(const TGIS_Shape* s) {
  const TGIS_Extent e = s->getProjectedExtent();
  auto r = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 0, s->getLayer());
  auto* p = static_cast<TGIS_ShapePolygon*>(r.get());
  r->AddPart();
  p->AddPointUnconditional({e.XMin, e.YMin});
  p->AddPointUnconditional({e.XMin, e.YMax});
  p->AddPointUnconditional({e.XMax, e.YMax});
  p->AddPointUnconditional({e.XMax, e.YMin});
  return r;
}

}  // namespace

std::vector<std::unique_ptr<TGIS_Shape>> TGIS_Topology::SplitByArc(TGIS_Shape* shape,
                                                                   const TGIS_Shape* splitter,
                                                                   bool fix) {
  std::vector<std::unique_ptr<TGIS_Shape>> out;
  if (!shape) throw EGIS_Exception(GIS_RS_ERR_WRONGSHAPE, "", 0);
  const TGIS_ShapeType kind = shape->getShapeType();
  if (kind != gisShapeTypeMultiPoint && kind != gisShapeTypeArc && kind != gisShapeTypePolygon)
    throw EGIS_Exception(GIS_RS_ERR_WRONGSHAPE, "", 0);
  if (!splitter || splitter->getShapeType() != gisShapeTypeArc || splitter->GetNumParts() == 0 ||
      splitter->GetPartSize(0) < 2)
    return out;
  GisTopologyCheckFinite(shape);
  const TGIS_Shape* keepA = ShapeA;
  const TGIS_Shape* keepB = ShapeB;
  struct Restore {
    TGIS_Topology& t;
    const TGIS_Shape *a, *b;
    T_Contour *ca, *cb;
    ~Restore() {
      t.ShapeA = a;
      t.ShapeB = b;
      t.ContourA = ca;
      t.ContourB = cb;
    }
  } restore{*this, keepA, keepB, ContourA, ContourB};
  ShapeA = shape;
  ShapeB = splitter;
  computeTolerance();

  if (kind == gisShapeTypeArc) {
    if (shape->GetNumParts() == 0 || shape->GetPartSize(0) < 2) return out;
    auto ca = CreateArc(shape, false);
    auto cs = CreateArc(splitter, false);
    if (ca->VertexTotal() <= 1 || cs->VertexTotal() <= 1) return out;
    ContourA = ca.get();
    ContourB = cs.get();
    fixCrossVertices();
    auto fresh = [&]() {
      auto p = shape->CreateCopy();
      p->Lock(gisLockExtent);
      p->Reset();
      p->AddPart();
      return p;
    };
    for (const auto& part : ca->Parts) {
      auto piece = fresh();
      for (const T_Vertex* v : part->walk()) {
        piece->AddPoint(v->Origin);
        const bool last = v->chainEnd();
        if (v->Partner && !last && piece->GetNumPoints() > 1) {
          piece->Unlock();
          out.push_back(std::move(piece));
          piece = fresh();
          piece->AddPoint(v->Origin);
        }
      }
      if (piece->GetNumPoints() > 1) {
        piece->Unlock();
        out.push_back(std::move(piece));
      }
    }
    freeOverlay();
    return out;
  }

  // The cutting region: the polygon itself or the box of the points.
  std::unique_ptr<TGIS_Shape> box;
  const TGIS_Shape* region = shape;
  if (kind == gisShapeTypePolygon) {
    if (shape->GetNumParts() == 0 || shape->GetPartSize(0) < 3) return out;
    if (fix) FixShape(shape, false);
  } else {
    if (shape->GetNumPoints() < 1) return out;
    box = extentPolygon(shape);
    region = box.get();
  }
  ShapeA = region;
  auto rc = CreatePolygon(region, false, false);
  if (rc->VertexTotal() == 0) return out;

  // The slit: along each splitter part and back beside it.
  const double width = SLIT_WIDTH * std::max(EdgeTolerance, 1e-300);
  auto slit = std::make_unique<T_Contour>();
  slit->IsPolygon = true;
  slit->Tolerance = rc->Tolerance;
  slit->BoundaryTolerance = rc->BoundaryTolerance;
  for (int32_t p = 0; p < splitter->GetNumParts(); ++p) {
    std::vector<TGIS_Point> pts;
    for (int32_t i = 0; i < splitter->GetPartSize(p); ++i) {
      const TGIS_Point q = splitter->GetPoint(p, i);
      if (!std::isfinite(q.X) || !std::isfinite(q.Y))
        throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
      if (pts.empty() || std::hypot(q.X - pts.back().X, q.Y - pts.back().Y) > VertexTolerance) pts.push_back(q);
    }
    const size_t n = pts.size();
    if (n < 2) continue;
    auto part = std::make_unique<T_ContourPart>();
    T_Vertex* prev = nullptr;
    auto link = [&](const TGIS_Point& pos, const TGIS_Point& origin) {
      T_Vertex* v = slit->NewVertex(pos, origin);
      if (!prev) {
        part->First = v;
      } else {
        prev->Next = v;
        v->Prev = prev;
      }
      prev = v;
      ++part->Count;
    };
    for (const TGIS_Point& q : pts) link(q, q);
    for (size_t k = n; k-- > 0;) {
      // The left normal of the segments at this vertex, averaged.
      double nx = 0, ny = 0;
      for (size_t s : {k == 0 ? size_t(0) : k - 1, k}) {
        if (s + 1 >= n) continue;
        const double dx = pts[s + 1].X - pts[s].X, dy = pts[s + 1].Y - pts[s].Y;
        const double l = std::hypot(dx, dy);
        nx += -dy / l;
        ny += dx / l;
      }
      const double l = std::hypot(nx, ny);
      if (l > 0) {
        nx /= l;
        ny /= l;
      }
      link({pts[k].X + nx * width, pts[k].Y + ny * width}, pts[k]);
    }
    prev->Next = part->First;
    part->First->Prev = prev;
    part->SourceIndex = p;
    part->RecomputeExtent();
    // Orientation by the working positions (the origins enclose nothing).
    double a = 0;
    for (const T_Vertex* v : part->walk())
      a += (v->Pos.X - part->First->Pos.X) * (v->Next->Pos.Y - part->First->Pos.Y) -
           (v->Next->Pos.X - part->First->Pos.X) * (v->Pos.Y - part->First->Pos.Y);
    part->Area = a / 2;
    if (part->Area > 0) part->Reverse();
    slit->AppendPart(std::move(part));
  }
  if (slit->Parts.empty()) return out;
  slit->RecomputeExtent();
  auto res = combineCPolygons(rc.get(), slit.get(), gisTopologyCombineTypeDifference);
  if (!res) return out;

  // Where the slit's returning side crossed the region, the new vertex took
  // its working position: it gets the cut's own point on the splitter side
  // nearby, so that both pieces share one cut.
  {
    auto toSplitter = [&](const TGIS_Point& q) {
      double d = 1e300;
      for (int32_t p = 0; p < splitter->GetNumParts(); ++p)
        for (int32_t i = 1; i < splitter->GetPartSize(p); ++i)
          d = std::min(d, GisLine2Point(splitter->GetPoint(p, i - 1), splitter->GetPoint(p, i), q));
      return d;
    };
    std::vector<T_Vertex*> on, near;
    for (const auto& ring : res->Parts)
      for (T_Vertex* v : ring->walk()) {
        const double d = toSplitter(v->Origin);
        if (d <= VertexTolerance)
          on.push_back(v);
        else if (d <= 2 * width)
          near.push_back(v);
      }
    for (T_Vertex* v : near) {
      const T_Vertex* best = nullptr;
      double bd = SLIT_REACH * width;
      for (const T_Vertex* u : on) {
        const double d = std::hypot(u->Origin.X - v->Origin.X, u->Origin.Y - v->Origin.Y);
        if (d <= bd) {
          bd = d;
          best = u;
        }
      }
      if (best) v->Origin = best->Origin;
    }
  }

  // Rings into pieces: each clockwise ring starts a piece, each hole joins
  // the pieces that hold it.
  std::vector<std::unique_ptr<T_Contour>> pieces;
  for (const auto& ring : res->Parts)
    if (ring->Area < 0) {
      auto c = std::make_unique<T_Contour>();
      c->IsPolygon = true;
      c->Tolerance = res->Tolerance;
      c->BoundaryTolerance = res->BoundaryTolerance;
      c->AppendCopy(*ring, false);
      c->RecomputeExtent();
      pieces.push_back(std::move(c));
    }
  for (const auto& ring : res->Parts) {
    if (ring->Area < 0) continue;
    for (auto& c : pieces) {
      bool all = true;
      for (const T_Vertex* v : ring->walk()) all = all && c->PointInside(v->Origin, 0);
      if (all) c->AppendCopy(*ring, false);
    }
  }
  std::vector<std::unique_ptr<TGIS_Shape>> polys;
  for (auto& c : pieces) {
    auto s = region->CreateCopy();
    c->WriteToShape(s.get());
    polys.push_back(std::move(s));
  }
  if (kind == gisShapeTypePolygon) {
    for (auto& s : polys) {
      s->Unlock();
      out.push_back(std::move(s));
    }
    return out;
  }
  // Points: each into the first piece it is not outside of.
  std::vector<std::unique_ptr<TGIS_Shape>> groups;
  std::vector<std::unique_ptr<TGIS_Topology>> tests;
  for (auto& s : polys) {
    groups.push_back(GisCreateShape(gisShapeTypeMultiPoint, nullptr, {}, false, 0, shape->getLayer()));
    tests.push_back(std::make_unique<TGIS_Topology>());
    tests.back()->RelatePrepare(s.get());
  }
  auto probe = GisCreateShape(gisShapeTypePoint);
  for (int32_t p = 0; p < shape->GetNumParts(); ++p)
    for (int32_t i = 0; i < shape->GetPartSize(p); ++i) {
      const TGIS_Point q = shape->GetPoint(p, i);
      probe->Reset();
      probe->AddPoint(q);
      for (size_t k = 0; k < polys.size(); ++k)
        if (tests[k]->Relate(probe.get(), polys[k].get(), "**F")) {
          groups[k]->AddPoint(q);
          break;
        }
    }
  for (auto& g : groups)
    if (g->GetNumPoints() > 0) {
      g->Unlock();
      out.push_back(std::move(g));
    }
  return out;
}
