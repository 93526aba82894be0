// Tools for line networks: loops cut out of a line, features of the same
// geometry found on a list, line ends snapped onto the vertices of their
// neighbours, and lines split where others cross or touch them.
#include <algorithm>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

// Straight-line (Euclidean) distance, compared against Tolerance throughout.
double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Two shape objects count as one feature when both uid and layer match, so a copy of a listed
// shape is skipped as if it were the shape itself.
bool sameFeature(const TGIS_Shape* a, const TGIS_Shape* b) {
  return a->getUid() == b->getUid() && a->getLayer() == b->getLayer();
}

// The intervals are closed: boxes that only touch along an edge or at a corner still meet.
bool boxesMeet(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

// Copies the points part by part, so later edits of the shape do not change the copy.
std::vector<std::vector<TGIS_Point>> partsOf(const TGIS_Shape* s) {
  std::vector<std::vector<TGIS_Point>> out;
  for (int32_t p = 0; p < s->GetNumParts(); ++p) {
    out.emplace_back();
    for (int32_t i = 0; i < s->GetPartSize(p); ++i) out.back().push_back(s->GetPoint(p, i));
  }
  return out;
}

// Loop steps are bounded: every step removes at least one point, so a part
// of n points ends after n steps; the bound guards against a crossing that
// removes nothing.
constexpr int64_t LOOP_STEP_FACTOR = 4;

}  // namespace

// ============================================================ loops

TGIS_ShapeResult TGIS_Topology::FindAndDeleteLoops(TGIS_Shape* shape, bool createNew) {
  if (!shape || (shape->getShapeType() != gisShapeTypeArc && shape->getShapeType() != gisShapeTypePolygon))
    throw EGIS_Exception(GIS_RS_ERR_WRONGSHAPE, "", 0);
  const bool poly = shape->getShapeType() == gisShapeTypePolygon;
  // For a polygon, the part's closing point is never compared and never written back, so a ring
  // returning to its start is not taken for a loop; for a line, the last point takes part.
  const int32_t s = poly ? 2 : 1;
  const double tol = Tolerance;
  // The points are copied before Reset, because the target may be the shape itself and Reset would
  // clear it.
  auto parts = partsOf(shape);
  TGIS_ShapeResult r;
  if (createNew) {
    r.Owned = GisCreateShape(shape->getShapeType(), nullptr, {}, false, 0, shape->getLayer());
    r.Shape = r.Owned.get();
  } else {
    if (shape->getMapped()) throw EGIS_Exception(GIS_RS_ERR_NOEDITABLE, "", 0);
    r.Shape = shape;
  }
  TGIS_Shape* t = r.Shape;
  t->Lock(gisLockExtent);
  t->Reset();
  for (auto& P : parts) {
    // A part of 10 points gets 4 x 10 + 16 = 56 removals at most.
    int64_t steps = LOOP_STEP_FACTOR * static_cast<int64_t>(P.size()) + 16;
    auto n = [&]() { return static_cast<int32_t>(P.size()); };
    // Repeated vertices: the loop between them goes.
    for (int32_t i = 0; i < n(); ++i)
      for (int32_t k = i + 2; k <= n() - s && steps > 0; ++k) {
        if (dist(P[size_t(i)], P[size_t(k)]) > tol) continue;
        // Keeps P[i] and drops P[i+1..k], the repeat included; for example A B C A' D becomes A D.
        // Setting k = i + 1, with the loop's ++k, rescans from i + 2.
        P.erase(P.begin() + i + 1, P.begin() + k + 1);
        k = i + 1;
        --steps;
      }
    // Crossing edges: the first edge ends at the crossing, the loop goes.
    for (int32_t j = 0; j + 1 < n(); ++j)
      for (int32_t k = j + 2; k <= n() - s && k + 1 < n() && steps > 0; ++k) {
        // An edge ending at P[j] shares that vertex with edge j, so the scan for this j stops
        // rather than cut at the shared point.
        if (GisIsSamePoint(P[size_t(k + 1)], P[size_t(j)])) break;
        TGIS_Point x;
        if (!GisGetLinesCrossing({P[size_t(j)], P[size_t(j + 1)]}, {P[size_t(k)], P[size_t(k + 1)]}, x))
          continue;
        // Edge j now ends at the crossing x and continues with the old P[k+1]: for j = 0, k = 3,
        // the points P0 P1 P2 P3 P4 become P0 x P4.
        P[size_t(j + 1)] = x;
        P.erase(P.begin() + j + 2, P.begin() + k + 1);
        k = j + 1;
        --steps;
      }
    // A polygon part needs more than 3 points (its closing point included); a line part needs 2.
    // Shorter parts are dropped.
    if ((poly && n() > 3) || (!poly && n() >= 2)) {
      t->AddPart();
      for (int32_t i = 0; i <= n() - s; ++i) t->AddPoint(P[size_t(i)]);
    }
  }
  t->Unlock();
  // Every part dropped: no shape is handed back, only the error.
  if (t->GetNumPoints() == 0) {
    r.Owned.reset();
    throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_EMPTYAFTERFIX, "", 0);
  }
  return r;
}

// ============================================================ duplicates

int32_t TGIS_Topology::FindSameOnList(const std::vector<TGIS_Shape*>& list, const TGIS_Shape* shape) {
  // Returns -1 for no shape, or when no other live feature matches part for part.
  if (!shape) return -1;
  const TGIS_Extent e = shape->getProjectedExtent();
  const auto mine = partsOf(shape);
  for (const TGIS_Shape* c : list) {
    if (!c || c->getDeleted() || sameFeature(c, shape)) continue;
    // Either test passing keeps the candidate; the box test alone admits boxes that only touch.
    if (!c->IsInsideExtent(e, gisInsideTypePartial) && !boxesMeet(c->getProjectedExtent(), e)) continue;
    if (c->GetNumParts() != shape->GetNumParts()) continue;
    bool equal = true;
    for (int32_t p = 0; p < c->GetNumParts() && equal; ++p) {
      if (c->GetPartSize(p) != static_cast<int32_t>(mine[size_t(p)].size())) {
        equal = false;
        break;
      }
      for (int32_t i = 0; i < c->GetPartSize(p) && equal; ++i) {
        const TGIS_Point q = c->GetPoint(p, i);
        // Coordinates must be exactly equal; Tolerance plays no part here.
        equal = q.X == mine[size_t(p)][size_t(i)].X && q.Y == mine[size_t(p)][size_t(i)].Y;
      }
    }
    if (!equal) continue;
    // Answers the first list entry of the matching feature, which may come before c itself.
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k] && sameFeature(list[k], c)) return static_cast<int32_t>(k);
  }
  return -1;
}

bool TGIS_Topology::ArcFind(const TGIS_Shape* arc, const std::vector<TGIS_Shape*>& list, int32_t& index) {
  index = FindSameOnList(list, arc);
  return index >= 0;
}

// ============================================================ snapping ends

std::unique_ptr<TGIS_Shape> TGIS_Topology::ArcMakeConnected(const TGIS_Shape* arc,
                                                            const std::vector<TGIS_Shape*>& list) {
  if (!arc) return nullptr;
  // The box is grown by the tolerance: an end just beside a neighbour's box
  // is within reach of its vertices too.
  TGIS_Extent e = arc->getProjectedExtent();
  e = {e.XMin - Tolerance, e.YMin - Tolerance, e.XMax + Tolerance, e.YMax + Tolerance};
  std::vector<const TGIS_Shape*> cands;
  for (const TGIS_Shape* c : list)
    if (c && !c->getDeleted() && !sameFeature(c, arc) && boxesMeet(c->getProjectedExtent(), e))
      cands.push_back(c);
  struct Cluster {
    TGIS_Point Pos;
    int32_t Hits;
    double Dist;
  };
  // Gathers the candidates' vertices within Tolerance of the end, one cluster per exact position;
  // Hits counts how many vertices lie there. Parts of fewer than 2 points are skipped.
  auto snap = [&](const TGIS_Point& end, bool& moved) {
    std::vector<Cluster> cl;
    for (const TGIS_Shape* c : cands)
      for (int32_t p = 0; p < c->GetNumParts(); ++p) {
        if (c->GetPartSize(p) < 2) continue;
        for (int32_t i = 0; i < c->GetPartSize(p); ++i) {
          const TGIS_Point v = c->GetPoint(p, i);
          const double d = dist(v, end);
          if (d > Tolerance) continue;
          auto it = std::find_if(cl.begin(), cl.end(),
                                 [&](const Cluster& k) { return k.Pos.X == v.X && k.Pos.Y == v.Y; });
          if (it == cl.end())
            cl.push_back({v, 1, d});
          else
            ++it->Hits;
        }
      }
    // No vertex in reach: the end stays where it is.
    if (cl.empty()) return end;
    for (const Cluster& k : cl)
      if (k.Hits > 1 && k.Dist == 0) return k.Pos;
    const Cluster* best = &cl.front();
    // The most hits wins, and ties go to the nearer position. With tolerance 1 and the end at
    // (0,0), (0.5,0) hit twice beats (0.2,0) hit once.
    for (const Cluster& k : cl)
      if (k.Hits > best->Hits || (k.Hits == best->Hits && k.Dist < best->Dist)) best = &k;
    // A snap at distance 0 changes nothing, so moved stays as it was.
    if (best->Dist > 0) moved = true;
    return best->Pos;
  };
  auto copy = arc->CreateCopy();
  copy->Lock(gisLockExtent);
  copy->Reset();
  bool moved = false;
  for (int32_t p = 0; p < arc->GetNumParts(); ++p) {
    const int32_t n = arc->GetPartSize(p);
    copy->AddPart();
    for (int32_t i = 0; i < n; ++i) {
      TGIS_Point q = arc->GetPoint(p, i);
      // Only each part's first and last points are snapped; the inner vertices are copied
      // unchanged.
      if (i == 0 || i == n - 1) q = snap(q, moved);
      copy->AddPoint(q);
    }
  }
  copy->Unlock();
  // Nil means no end moved, and the shape needs no change.
  if (!moved) return nullptr;
  TGIS_ShapeResult r = ClearShape(copy.get(), true);
  return std::move(r.Owned);
}

// ============================================================ splitting

namespace {

// PartStart marks a part's first record, so the step into the next part is never read as an edge.
// SplitHere marks where the result starts a new part; at part ends it has no effect.
struct T_ExPoint {
  TGIS_Point Pos;
  bool SplitHere = false;
  bool PartStart = false;
};

// Inserted points per candidate edge are bounded by the records there were.
constexpr int64_t SPLIT_STEP_FACTOR = 8;

}  // namespace

std::unique_ptr<TGIS_Shape> TGIS_Topology::ArcSplitOnCross(const TGIS_Shape* arc,
                                                           const std::vector<TGIS_Shape*>& list) {
  if (!arc || (arc->getShapeType() != gisShapeTypeArc && arc->getShapeType() != gisShapeTypePolygon))
    return nullptr;
  // computeTolerance reads ShapeA and ShapeB, so the arc is set there for the call and the old
  // pair is restored; Tolerance keeps the value computed for the arc.
  const TGIS_Shape* keepA = ShapeA;
  const TGIS_Shape* keepB = ShapeB;
  ShapeA = arc;
  ShapeB = nullptr;
  computeTolerance();
  ShapeA = keepA;
  ShapeB = keepB;
  const double tol = Tolerance;
  const TGIS_Extent e = arc->getProjectedExtent();
  std::vector<T_ExPoint> rec;
  for (int32_t p = 0; p < arc->GetNumParts(); ++p) {
    const int32_t n = arc->GetPartSize(p);
    for (int32_t i = 0; i < n; ++i) rec.push_back({arc->GetPoint(p, i), i == 0 || i == n - 1, i == 0});
  }
  bool any = false;
  for (const TGIS_Shape* c : list) {
    if (!c || c->getDeleted()) continue;
    // Skips the arc itself, and any entry of the same feature whose AbstractWords[1] equals the
    // arc's.
    if (c == arc || (sameFeature(c, arc) && c->AbstractWords[1] == arc->AbstractWords[1])) continue;
    if (!boxesMeet(c->getProjectedExtent(), e)) continue;
    for (int32_t cp = 0; cp < c->GetNumParts(); ++cp)
      for (int32_t ci = 1; ci < c->GetPartSize(cp); ++ci) {
        const TGIS_Point c0 = c->GetPoint(cp, ci - 1), c1 = c->GetPoint(cp, ci);
        if (GisIsSamePoint(c0, c1)) continue;
        // The budget is recomputed for each candidate edge from the records there are now, and
        // every pass of the inner loop, replays included, spends one.
        int64_t budget = SPLIT_STEP_FACTOR * static_cast<int64_t>(rec.size()) + 16;
        for (size_t i = 0; i + 1 < rec.size() && budget > 0; ++i, --budget) {
          if (rec[i + 1].PartStart) continue;
          const TGIS_Point p = rec[i].Pos, q = rec[i + 1].Pos;
          if (GisIsSamePoint(p, q)) continue;
          TGIS_Point x;
          // An end of c's edge lying within tol of p-q counts as a touch and is taken before any
          // true crossing, c0 first.
          if (GisLine2Point(p, q, c0) <= tol)
            x = c0;
          else if (GisLine2Point(p, q, c1) <= tol)
            x = c1;
          else if (!GisGetLinesCrossing({p, q}, {c0, c1}, x))
            continue;
          const bool nearP = dist(x, p) <= tol, nearQ = dist(x, q) <= tol;
          if (!nearP && !nearQ) {
            // A crossing away from both ends becomes a new split record. The --i, with the loop's
            // ++i, comes back to the edge p-x (at i = 0 the size_t wraps round to 0). There the
            // crossing is within tol of x and only marks it again.
            rec.insert(rec.begin() + static_cast<std::ptrdiff_t>(i) + 1, T_ExPoint{x, true, false});
            any = true;
            --i;  // the edge p-x again
          } else if (nearQ && !nearP) {
            // any is set only when a mark is new, so points already marked do not by themselves
            // make a result.
            any = any || !rec[i + 1].SplitHere;
            rec[i + 1].SplitHere = true;
          } else if (nearP && !GisIsSamePoint(x, q)) {
            any = any || !rec[i].SplitHere;
            rec[i].SplitHere = true;
          }
        }
      }
  }
  // Nil when no new split was found.
  if (!any) return nullptr;
  auto r = arc->CreateCopy();
  r->Lock(gisLockExtent);
  r->Reset();
  for (size_t i = 0; i < rec.size(); ++i) {
    if (rec[i].PartStart) r->AddPart();
    r->AddPoint(rec[i].Pos);
    const bool lastOfPart = i + 1 == rec.size() || rec[i + 1].PartStart;
    // A marked inner point ends its part and starts the next one; for example records A B* C
    // become the parts A B and B C.
    if (rec[i].SplitHere && !rec[i].PartStart && !lastOfPart) {
      r->AddPart();
      r->AddPoint(rec[i].Pos);
    }
  }
  r->Unlock();
  return r;
}
