// Splitting a shape by a line: a line is cut at the nodes it shares with
// the splitter; a polygon (or the box of a point set) is cut by each
// stretch of the splitter that runs through it from border to border, one
// stretch at a time: the piece loses a slit along the stretch, a ring that
// runs along it and back a hair's width beside it, whose vertices keep the
// stretch's exact positions as their origins, so that the pieces on either
// side share the exact cut. The splitter's parts are joined first where
// they meet; what ends inside a piece without reaching its border again
// (a loose end) cuts nothing.
#include <algorithm>
#include <cmath>
#include <numbers>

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
// How far a cutting stretch is prolonged beyond the border, in slit widths.
constexpr double SLIT_OVERHANG = 100;
// A ring of a cut no wider than this many slit widths is a sliver.
constexpr double SLIT_SLIVER = 4;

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

std::vector<TGIS_Point> finitePoints(const TGIS_Shape& s, int32_t part) {
  std::vector<TGIS_Point> pts;
  for (int32_t i = 0; i < s.GetPartSize(part); ++i) {
    const TGIS_Point q = s.GetPoint(part, i);
    if (!std::isfinite(q.X) || !std::isfinite(q.Y))
      throw EGIS_Exception(GIS_RS_ERR_GEOMETRY, "coordinate not finite", 0);
    pts.push_back(q);
  }
  return pts;
}

std::unique_ptr<TGIS_Shape> detachedArc(const std::vector<std::vector<TGIS_Point>>& parts) {
  auto arc = GisCreateShape(gisShapeTypeArc);
  arc->Lock(gisLockExtent);
  for (const auto& part : parts) {
    arc->AddPart();
    for (const TGIS_Point& p : part) arc->AddPoint(p);
  }
  arc->Unlock();
  return arc;
}

// The splitter's lines: one part as it is; several parts united (on a
// topology of their own) so that parts meeting end to end become one line
// and crossing parts are cut at their crossings.
std::vector<std::vector<TGIS_Point>> splitterChains(TGIS_Topology& t, const TGIS_Shape* splitter) {
  std::vector<std::vector<TGIS_Point>> parts;
  for (int32_t p = 0; p < splitter->GetNumParts(); ++p) {
    auto pts = finitePoints(*splitter, p);
    if (pts.size() >= 2) parts.push_back(std::move(pts));
  }
  if (parts.size() < 2) return parts;
  std::vector<std::unique_ptr<TGIS_Shape>> arcs;
  std::vector<TGIS_Shape*> list;
  for (const auto& part : parts) {
    arcs.push_back(detachedArc({part}));
    list.push_back(arcs.back().get());
  }
  TGIS_Topology own;
  own.setTolerance(t.Tolerance);
  auto united = own.UnionOnList(list, false);
  if (!united || united->GetNumParts() == 0) return parts;
  std::vector<std::vector<TGIS_Point>> chains;
  for (int32_t p = 0; p < united->GetNumParts(); ++p) {
    auto pts = finitePoints(*united, p);
    if (pts.size() >= 2) chains.push_back(std::move(pts));
  }
  return chains;
}

// Distance from a point to the nearest edge of a shape's rings.
double toBorder(const TGIS_Shape& s, const TGIS_Point& p) {
  double d = INFINITY;
  for (int32_t r = 0; r < s.GetNumParts(); ++r)
    for (int32_t i = 1; i < s.GetPartSize(r); ++i)
      d = std::min(d, GisLine2Point(s.GetPoint(r, i - 1), s.GetPoint(r, i), p));
  return d;
}

// One cut of a piece along a line that runs through it: the piece loses a
// slit along the line, a ring that runs along it and back a hair's width
// beside it, whose vertices keep the line's exact positions as their
// origins, so that the pieces on either side share the exact cut.
std::vector<std::unique_ptr<TGIS_Shape>> cutOnce(TGIS_Topology& t, const TGIS_Shape* piece,
                                                 const std::vector<TGIS_Point>& line) {
  std::vector<std::unique_ptr<TGIS_Shape>> out;
  auto rc = t.CreatePolygon(piece, false, false);
  if (rc->VertexTotal() == 0) return out;

  // The slit: along each splitter part and back beside it.
  const double width = SLIT_WIDTH * std::max(t.EdgeTolerance, 1e-300);
  auto slit = std::make_unique<T_Contour>();
  slit->IsPolygon = true;
  slit->Tolerance = rc->Tolerance;
  slit->BoundaryTolerance = rc->BoundaryTolerance;
  {
    const int32_t p = 0;
    std::vector<TGIS_Point> pts;
    for (const TGIS_Point& q : line)
      if (pts.empty() || std::hypot(q.X - pts.back().X, q.Y - pts.back().Y) > t.VertexTolerance) pts.push_back(q);
    const size_t n = pts.size();
    if (n < 2) return out;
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
  auto res = t.combineCPolygons(rc.get(), slit.get(), gisTopologyCombineTypeDifference);
  if (!res) return out;

  // Where the slit's returning side crossed the region, the new vertex took
  // its working position: it gets the cut's own point on the splitter side
  // nearby, so that both pieces share one cut.
  {
    auto toSplitter = [&](const TGIS_Point& q) {
      double d = 1e300;
      for (size_t i = 1; i < line.size(); ++i) d = std::min(d, GisLine2Point(line[i - 1], line[i], q));
      return d;
    };
    std::vector<T_Vertex*> on, near;
    for (const auto& ring : res->Parts)
      for (T_Vertex* v : ring->walk()) {
        const double d = toSplitter(v->Origin);
        if (d <= t.VertexTolerance)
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

  // Rings that the snapping of the cut's points flattened (slivers between
  // a slit's two sides, where cuts meet at a narrow angle) are dropped: no
  // wider than a few slit widths anywhere.
  for (size_t k = res->Parts.size(); k-- > 0;) {
    T_ContourPart& ring = *res->Parts[k];
    ring.RecomputeArea();
    double perimeter = 0;
    for (const T_Vertex* v : ring.walk())
      perimeter += std::hypot(v->Next->Origin.X - v->Origin.X, v->Next->Origin.Y - v->Origin.Y);
    if (std::fabs(ring.Area) / 2 <= SLIT_SLIVER * width * perimeter)
      res->Parts.erase(res->Parts.begin() + std::ptrdiff_t(k));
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
  for (auto& c : pieces) {
    // Where a cut meets an earlier cut at a corner, the slit's two sides
    // can give one point twice in a row: it is kept once.
    for (const auto& ring : c->Parts) {
      T_Vertex* v = ring->First;
      for (int32_t k = 0; k < ring->Count && ring->Count > 3;) {
        T_Vertex* n = v->Next;
        if (std::hypot(n->Origin.X - v->Origin.X, n->Origin.Y - v->Origin.Y) <= t.VertexTolerance) {
          v->Next = n->Next;
          n->Next->Prev = v;
          if (n == ring->First) ring->First = v;
          --ring->Count;
        } else {
          v = n;
          ++k;
        }
      }
    }
    auto s = piece->CreateCopy();
    c->WriteToShape(s.get());
    out.push_back(std::move(s));
  }
  return out;
}

// Where a cutting stretch that ends on a piece's border goes on outside: a
// point a little beyond the end, on the line's own way out where that is
// clear of the piece, else in the middle of the gap between the border's
// edges at the end that lies outside (the end may be the tip of a notch
// an earlier cut made, where the line's own way goes back inside).
TGIS_Point overhang(const TGIS_Shape& piece, const T_Contour& pc, const TGIS_Point& end,
                    const TGIS_Point& from, double ext, double tol) {
  auto at = [&](double angle) {
    return TGIS_Point{end.X + std::cos(angle) * ext, end.Y + std::sin(angle) * ext};
  };
  auto clear = [&](const TGIS_Point& q) { return !pc.PointInside(q, -1) && toBorder(piece, q) > 0.01 * ext; };
  if (GisIsSamePoint(end, from)) return end;
  const double own = std::atan2(end.Y - from.Y, end.X - from.X);
  if (clear(at(own))) return at(own);
  std::vector<double> ways;
  for (int32_t r = 0; r < piece.GetNumParts(); ++r)
    for (int32_t i = 1; i < piece.GetPartSize(r); ++i) {
      const TGIS_Point a = piece.GetPoint(r, i - 1), b = piece.GetPoint(r, i);
      const bool atA = std::hypot(a.X - end.X, a.Y - end.Y) <= tol;
      const bool atB = std::hypot(b.X - end.X, b.Y - end.Y) <= tol;
      if (atA || (!atB && GisLine2Point(a, b, end) <= tol)) ways.push_back(std::atan2(b.Y - a.Y, b.X - a.X));
      if (atB || (!atA && GisLine2Point(a, b, end) <= tol)) ways.push_back(std::atan2(a.Y - b.Y, a.X - b.X));
    }
  std::sort(ways.begin(), ways.end());
  TGIS_Point best = end;
  double bestTurn = INFINITY;
  for (size_t k = 0; k < ways.size(); ++k) {
    const double next = k + 1 < ways.size() ? ways[k + 1] : ways[0] + 2 * std::numbers::pi;
    const double mid = (ways[k] + next) / 2;
    const TGIS_Point q = at(mid);
    const double turn = std::fabs(std::remainder(mid - own, 2 * std::numbers::pi));
    if (turn < bestTurn && clear(q)) {
      best = q;
      bestTurn = turn;
    }
  }
  return best;
}

// The stretches of a line that cut a piece: those inside it (or along its
// border) that begin and end on its border and run inside somewhere, each
// prolonged a little beyond its ends so that its slit crosses the border
// cleanly.
std::vector<std::vector<TGIS_Point>> throughStretches(TGIS_Topology& t, const TGIS_Shape* piece,
                                                      const std::vector<TGIS_Point>& line) {
  std::vector<std::vector<TGIS_Point>> out;
  const auto arc = detachedArc({line});
  TGIS_Topology own;
  own.setTolerance(t.Tolerance);
  const auto inside = own.combineArcPolygon(arc.get(), piece, gisTopologyCombineTypeIntersection);
  if (!inside) return out;
  const auto pc = t.CreatePolygon(piece, false, false);
  const double tol = 4 * std::max(t.Tolerance, own.Tolerance);
  const double ext = SLIT_OVERHANG * SLIT_WIDTH * std::max(t.EdgeTolerance, 1e-300);
  for (int32_t p = 0; p < inside->GetNumParts(); ++p) {
    auto pts = finitePoints(*inside, p);
    if (pts.size() < 2) continue;
    if (toBorder(*piece, pts.front()) > tol || toBorder(*piece, pts.back()) > tol) continue;
    bool runsInside = false;
    for (size_t i = 0; i + 1 < pts.size() && !runsInside; ++i) {
      const TGIS_Point m{(pts[i].X + pts[i + 1].X) / 2, (pts[i].Y + pts[i + 1].Y) / 2};
      runsInside = pc->PointInside(m, -1) && toBorder(*piece, m) > tol;
    }
    if (!runsInside) continue;
    pts.front() = overhang(*piece, *pc, pts.front(), pts[1], ext, tol);
    pts.back() = overhang(*piece, *pc, pts.back(), pts[pts.size() - 2], ext, tol);
    out.push_back(std::move(pts));
  }
  return out;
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
  if (CreatePolygon(region, false, false)->VertexTotal() == 0) return out;

  // The splitter's parts joined where they meet, then each stretch of them
  // that runs through a piece from border to border cuts it. Stretches
  // that end inside (loose ends) cut nothing. A cut can turn a loose end
  // into a stretch from border to border (the stem of a T meets the bar),
  // so the passes repeat until one cuts nothing.
  const auto chains = splitterChains(*this, splitter);
  std::vector<std::unique_ptr<TGIS_Shape>> polys;
  polys.push_back(region->CreateCopy());
  for (size_t pass = 0; pass <= chains.size(); ++pass) {
    bool cutAny = false;
    for (const auto& chain : chains) {
      std::vector<std::unique_ptr<TGIS_Shape>> next;
      for (auto& piece : polys) {
        std::vector<std::unique_ptr<TGIS_Shape>> parts;
        parts.push_back(std::move(piece));
        for (const auto& stretch : throughStretches(*this, parts.front().get(), chain)) {
          std::vector<std::unique_ptr<TGIS_Shape>> cut;
          for (auto& q : parts) {
            // A cut counts when it parts the piece, or opens a hole to the
            // outside (a later cut from that hole then parts it).
            auto r = cutOnce(*this, q.get(), stretch);
            if (r.size() > 1 || (r.size() == 1 && r[0]->GetNumParts() < q->GetNumParts())) {
              cutAny = true;
              for (auto& x : r) cut.push_back(std::move(x));
            } else {
              cut.push_back(std::move(q));
            }
          }
          parts = std::move(cut);
        }
        for (auto& q : parts) next.push_back(std::move(q));
      }
      polys = std::move(next);
    }
    if (!cutAny) break;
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
