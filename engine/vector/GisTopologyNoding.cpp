// Topology engine: noding of two contours (vertices moved onto the other
// operand within the vertex tolerance, vertices inserted where edges cross,
// node chains), edge labels, node groups and the angles of their ways out.
//
// Candidate pairs of edges come from a uniform grid over the common part of
// the two contours' boxes, so two large rings cost about their vertex count
// plus their crossings. A pass inserts every vertex it found at once; later
// passes look only at edges the previous one changed, and their number is
// bounded.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

constexpr int32_t BUSY_STEP = 1000;
// Cells per edge of the candidate grid, and the largest grid side.
constexpr double GRID_CELLS_PER_EDGE = 1.0;
constexpr int64_t GRID_SIDE_LIMIT = 4096;
constexpr int32_t CHAIN_WALK_LIMIT = 1 << 24;

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Distance from p to segment ab, and the parameter of its foot.
double segDist(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p, double& t) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  const double l2 = dx * dx + dy * dy;
  t = l2 > 0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(a.X + t * dx - p.X, a.Y + t * dy - p.Y);
}

struct EdgeRef {
  T_Vertex* V;
  TGIS_Extent Box;
};

struct Split {
  T_Vertex* Edge;
  double T;
  TGIS_Point P;
};

TGIS_Extent edgeBox(const T_Vertex* v, double m) {
  const TGIS_Point& a = v->Pos;
  const TGIS_Point& b = v->Next->Pos;
  return {std::min(a.X, b.X) - m, std::min(a.Y, b.Y) - m, std::max(a.X, b.X) + m,
          std::max(a.Y, b.Y) + m};
}

bool boxesMeet(const TGIS_Extent& a, const TGIS_Extent& b) {
  return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

void collectEdges(T_Contour& c, const TGIS_Extent& region, double m, std::vector<EdgeRef>& out) {
  out.clear();
  for (auto& part : c.Parts) {
    if (!boxesMeet(part->Extent, region)) continue;
    T_Vertex* v = part->First;
    for (int32_t i = 0; i < part->Count && v; ++i, v = v->Next) {
      if (v->chainEnd()) break;
      const TGIS_Extent b = edgeBox(v, m);
      if (boxesMeet(b, region)) out.push_back({v, b});
    }
  }
}

}  // namespace

// ============================================================ node chains

bool TGIS_Topology::SameNode(const T_Vertex* a, const T_Vertex* b) const {
  if (!a || !b || !a->Partner || !b->Partner) return false;
  if (a == b) return true;
  int32_t k = 0;
  for (const T_Vertex* q = a->Partner; q && q != a && k < CHAIN_WALK_LIMIT; q = q->Partner, ++k)
    if (q == b) return true;
  return false;
}

void TGIS_Topology::LinkNode(T_Vertex* a, T_Vertex* b) {
  if (a == b || SameNode(a, b)) return;
  if (!a->Partner && !b->Partner) ++CrossingCount;
  // A free vertex is a chain of one; exchanging the successors of two
  // members of different circles joins them into one.
  if (!a->Partner) a->Partner = a;
  if (!b->Partner) b->Partner = b;
  std::swap(a->Partner, b->Partner);
  a->Crossing = b->Crossing = true;
}

void TGIS_Topology::UnlinkNode(T_Vertex* v) {
  if (!v->Partner) return;
  T_Vertex* p = v->Partner;
  if (p->Partner == v) {
    p->Partner = nullptr;
    p->Crossing = p->Mark = false;
  } else {
    T_Vertex* q = p;
    int32_t k = 0;
    while (q->Partner != v && k++ < CHAIN_WALK_LIMIT) q = q->Partner;
    q->Partner = v->Partner;
  }
  v->Partner = nullptr;
  v->Crossing = v->Mark = false;
}

// ============================================================ noding

void TGIS_Topology::fixCrossVertices() {
  if (!ContourA || !ContourB) return;
  T_Contour& A = *ContourA;
  T_Contour& B = *ContourB;
  CrossingCount = 0;
  A.InvalidateIndex();
  B.InvalidateIndex();
  const double vt = VertexTolerance;
  const double et = EdgeTolerance;
  const int64_t totalA = std::max<int64_t>(A.VertexTotal(), 1);

  std::vector<EdgeRef> ea, eb;
  std::vector<Split> splits;
  std::vector<T_Vertex*> dirty;  // vertices whose outgoing edge changed (Mark set)
  std::vector<int32_t> cellStart, cellItems;

  for (int32_t pass = 0;; ++pass) {
    if (A.Parts.empty() || B.Parts.empty()) break;
    const TGIS_Extent ga{A.Extent.XMin - et, A.Extent.YMin - et, A.Extent.XMax + et, A.Extent.YMax + et};
    const TGIS_Extent gb{B.Extent.XMin - et, B.Extent.YMin - et, B.Extent.XMax + et, B.Extent.YMax + et};
    if (!boxesMeet(ga, gb)) break;
    const TGIS_Extent region{std::max(ga.XMin, gb.XMin), std::max(ga.YMin, gb.YMin),
                             std::min(ga.XMax, gb.XMax), std::min(ga.YMax, gb.YMax)};
    collectEdges(A, region, et, ea);
    collectEdges(B, region, et, eb);
    if (ea.empty() || eb.empty()) break;

    // Grid over the region, B's edges filed in every cell their box meets.
    const double rw = std::max(region.XMax - region.XMin, 0.0);
    const double rh = std::max(region.YMax - region.YMin, 0.0);
    const double cells = std::max(1.0, GRID_CELLS_PER_EDGE * static_cast<double>(ea.size() + eb.size()));
    int64_t nx = 1, ny = 1;
    if (rw > 0 && rh > 0) {
      nx = std::clamp<int64_t>(static_cast<int64_t>(std::sqrt(cells * rw / rh)), 1, GRID_SIDE_LIMIT);
      ny = std::clamp<int64_t>(static_cast<int64_t>(std::sqrt(cells * rh / rw)), 1, GRID_SIDE_LIMIT);
    } else if (rw > 0) {
      nx = std::clamp<int64_t>(static_cast<int64_t>(cells), 1, GRID_SIDE_LIMIT);
    } else if (rh > 0) {
      ny = std::clamp<int64_t>(static_cast<int64_t>(cells), 1, GRID_SIDE_LIMIT);
    }
    const double cw = rw > 0 ? rw / static_cast<double>(nx) : 1;
    const double ch = rh > 0 ? rh / static_cast<double>(ny) : 1;
    auto cx = [&](double x) {
      const double f = (x - region.XMin) / cw;
      return f <= 0 ? int64_t{0} : std::min<int64_t>(static_cast<int64_t>(f), nx - 1);
    };
    auto cy = [&](double y) {
      const double f = (y - region.YMin) / ch;
      return f <= 0 ? int64_t{0} : std::min<int64_t>(static_cast<int64_t>(f), ny - 1);
    };
    cellStart.assign(static_cast<size_t>(nx * ny + 1), 0);
    for (const EdgeRef& e : eb)
      for (int64_t y = cy(e.Box.YMin); y <= cy(e.Box.YMax); ++y)
        for (int64_t x = cx(e.Box.XMin); x <= cx(e.Box.XMax); ++x) ++cellStart[static_cast<size_t>(y * nx + x + 1)];
    for (size_t k = 1; k < cellStart.size(); ++k) cellStart[k] += cellStart[k - 1];
    cellItems.resize(static_cast<size_t>(cellStart.back()));
    {
      std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
      for (size_t i = 0; i < eb.size(); ++i) {
        const EdgeRef& e = eb[i];
        for (int64_t y = cy(e.Box.YMin); y <= cy(e.Box.YMax); ++y)
          for (int64_t x = cx(e.Box.XMin); x <= cx(e.Box.XMax); ++x)
            cellItems[static_cast<size_t>(fill[static_cast<size_t>(y * nx + x)]++)] = static_cast<int32_t>(i);
      }
    }

    splits.clear();
    for (size_t ia = 0; ia < ea.size(); ++ia) {
      if (BusyOn && ia % BUSY_STEP == 0 && pass == 0) {
        const int32_t pos =
            BusySpan ? BusyPos + static_cast<int32_t>(static_cast<int64_t>(BusySpan) * static_cast<int64_t>(ia) / totalA)
                     : BusyPos;
        fireBusy(pos, BusyEnd);
        if (Aborted) break;
      }
      const EdgeRef& a = ea[ia];
      T_Vertex* g = a.V;
      const bool gDirty = g->Mark;
      const TGIS_Point G0 = g->Pos, G1 = g->Next->Pos;
      const int64_t x0 = cx(a.Box.XMin), x1 = cx(a.Box.XMax), y0 = cy(a.Box.YMin), y1 = cy(a.Box.YMax);
      for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
          const size_t cell = static_cast<size_t>(y * nx + x);
          for (int32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) {
            const EdgeRef& b = eb[static_cast<size_t>(cellItems[static_cast<size_t>(k)])];
            if (!boxesMeet(a.Box, b.Box)) continue;
            // Each pair once: in the cell of the low corner of the overlap.
            if (cx(std::max(a.Box.XMin, b.Box.XMin)) != x || cy(std::max(a.Box.YMin, b.Box.YMin)) != y) continue;
            T_Vertex* u = b.V;
            if (pass > 0 && !gDirty && !u->Mark) continue;
            const TGIS_Point U0 = u->Pos, U1 = u->Next->Pos;
            bool touch = false;
            double t;
            // B's ends on A's edge, A's ends on B's edge.
            for (const TGIS_Point& P : {U0, U1}) {
              if (segDist(G0, G1, P, t) > vt) continue;
              touch = true;
              if (dist(P, G0) > vt && dist(P, G1) > vt) splits.push_back({g, t, P});
            }
            for (const TGIS_Point& P : {G0, G1}) {
              if (segDist(U0, U1, P, t) > vt) continue;
              touch = true;
              if (dist(P, U0) > vt && dist(P, U1) > vt) splits.push_back({u, t, P});
            }
            if (touch) continue;
            TGIS_Point X;
            if (!T_SegmentCrossing(G0, G1, U0, U1, X)) continue;
            double ta, tb;
            segDist(G0, G1, X, ta);
            segDist(U0, U1, X, tb);
            splits.push_back({g, ta, X});
            splits.push_back({u, tb, X});
          }
        }
      if (Aborted) break;
    }
    if (Aborted) break;

    for (T_Vertex* v : dirty) v->Mark = false;
    dirty.clear();
    if (splits.empty()) break;
    std::sort(splits.begin(), splits.end(), [](const Split& a, const Split& b) {
      return a.Edge != b.Edge ? a.Edge < b.Edge : a.T < b.T;
    });
    int64_t inserted = 0;
    for (size_t i = 0; i < splits.size();) {
      T_Vertex* g = splits[i].Edge;
      T_Vertex* end = g->Next;
      T_Vertex* prev = g;
      for (; i < splits.size() && splits[i].Edge == g; ++i) {
        const TGIS_Point& P = splits[i].P;
        if (dist(P, prev->Pos) <= vt || dist(P, end->Pos) <= vt) continue;
        T_Contour* owner = g->Owner;
        T_Vertex* n = owner->NewVertex(P, P);
        n->Prev = prev;
        n->Next = end;
        prev->Next = n;
        end->Prev = n;
        if (!prev->Mark) {
          prev->Mark = true;
          dirty.push_back(prev);
        }
        n->Mark = true;
        dirty.push_back(n);
        prev = n;
        ++inserted;
      }
    }
    if (!inserted) break;
    // Part counts: recount the parts that grew.
    for (T_Contour* c : {&A, &B})
      for (auto& cp : c->Parts) {
        int32_t n = 0;
        T_Vertex* v = cp->First;
        do {
          ++n;
          if (v->chainEnd()) break;
          v = v->Next;
        } while (v != cp->First && n <= cp->Count + static_cast<int32_t>(inserted) + 1);
        cp->Count = n;
        cp->SuffixBoxes.clear();
      }
    if (pass + 1 >= NodingPassLimit) {
      for (T_Vertex* v : dirty) v->Mark = false;
      throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_CANTBEFIXED, "", 0);
    }
  }
  for (T_Vertex* v : dirty) v->Mark = false;
  if (Aborted) {
    A.ClearSuffixBoxes();
    B.ClearSuffixBoxes();
    return;
  }

  // Nodes: every vertex of A within the vertex tolerance of a vertex of B
  // joins its node, and takes B's position.
  std::vector<T_Vertex*> va, vb;
  for (auto& cp : A.Parts)
    for (T_Vertex* v : cp->vertices()) va.push_back(v);
  for (auto& cp : B.Parts)
    for (T_Vertex* v : cp->vertices()) vb.push_back(v);
  auto byX = [](const T_Vertex* a, const T_Vertex* b) { return a->Pos.X < b->Pos.X; };
  std::sort(vb.begin(), vb.end(), byX);
  for (T_Vertex* a : va) {
    const double lo = a->Pos.X - vt;
    auto it = std::lower_bound(vb.begin(), vb.end(), lo,
                               [](const T_Vertex* v, double x) { return v->Pos.X < x; });
    bool moved = false;
    for (; it != vb.end() && (*it)->Pos.X <= a->Pos.X + vt; ++it) {
      T_Vertex* b = *it;
      if (dist(a->Pos, b->Pos) > vt) continue;
      LinkNode(a, b);
      if (!moved) {
        a->Pos = b->Pos;
        moved = true;
      }
    }
  }
  A.ClearSuffixBoxes();
  B.ClearSuffixBoxes();
  A.InvalidateIndex();
  B.InvalidateIndex();
  if (BusySpan) {
    BusyPos += BusySpan;
    BusySpan = 0;
  }
}

// ============================================================ edges and labels

namespace {

// The member of v's node that belongs to contour c and whose next (forward)
// or previous (backward) vertex is in n's node.
T_Vertex* sharedPartner(const TGIS_Topology& t, T_Vertex* p, T_Vertex* n, const T_Contour* c,
                        bool forward) {
  int32_t k = 0;
  for (T_Vertex* q = p->Partner; q && q != p && k < CHAIN_WALK_LIMIT; q = q->Partner, ++k) {
    if (q->Owner != c) continue;
    if (forward) {
      if (!q->chainEnd() && t.SameNode(q->Next, n)) return q;
    } else {
      if (!q->chainStart() && t.SameNode(q->Prev, n)) return q;
    }
  }
  return nullptr;
}

}  // namespace

void TGIS_Topology::createEdgesAndDfnSite(T_Contour& contour, T_Contour& other) {
  if (!overlay_) overlay_ = std::make_unique<OverlayState>();
  auto& edges = overlay_->Edges;
  if (edges.capacity() == 0) {
    const int64_t room = contour.VertexTotal() + other.VertexTotal();
    edges.reserve(static_cast<size_t>(room));
  }
  const bool second = !edges.empty();
  for (auto& part : contour.Parts) {
    int32_t counter = 0;
    for (T_Vertex* p : part->vertices()) {
      if (p->chainEnd()) break;
      T_Vertex* n = p->Next;
      if (edges.size() == edges.capacity()) break;  // room was reserved for every edge
      edges.push_back({p, n, nullptr, 0, false});
      T_Edge* e = &edges.back();
      p->EdgeOut = e;
      n->EdgeIn = e;
      if (p->LabelOut == 0) {
        uint8_t label = 0;
        if (p->Partner && n->Partner) {
          if (T_Vertex* q = sharedPartner(*this, p, n, &other, true)) {
            label = T_LABEL_SHARED;
            q->LabelOut = T_LABEL_SHARED;
            q->Next->LabelIn = T_LABEL_SHARED;
          } else if (T_Vertex* q4 = sharedPartner(*this, p, n, &other, false)) {
            label = T_LABEL_SHARED_OPPOSITE;
            q4->LabelIn = T_LABEL_SHARED_OPPOSITE;
            q4->Prev->LabelOut = T_LABEL_SHARED_OPPOSITE;
          }
        }
        if (!label) {
          if (!p->Partner && p->LabelIn != 0 && p->LabelIn <= T_LABEL_OUTSIDE) {
            label = p->LabelIn;
          } else {
            const TGIS_Point mid{(p->Pos.X + n->Pos.X) / 2, (p->Pos.Y + n->Pos.Y) / 2};
            label = other.PointInside(mid, -1) ? T_LABEL_INSIDE : T_LABEL_OUTSIDE;
          }
        }
        p->LabelOut = label;
        n->LabelIn = label;
      }
      e->Label = p->LabelOut;
      if (second && p->Partner && (e->Label == T_LABEL_SHARED || e->Label == T_LABEL_SHARED_OPPOSITE)) {
        const bool fwd = e->Label == T_LABEL_SHARED;
        if (T_Vertex* q = sharedPartner(*this, p, n, &other, fwd)) {
          T_Edge* twin = fwd ? q->EdgeOut : q->EdgeIn;
          if (twin) {
            e->Twin = twin;
            twin->Twin = e;
          }
        }
      }
      if (BusyOn && ++counter % BUSY_STEP == 0) fireBusy(BusyPos, BusyEnd);
    }
    if (Aborted) break;
  }
  if (!KeepTouches)
    for (auto& part : contour.Parts)
      for (T_Vertex* v : part->vertices())
        if (v->Crossing && v->LabelIn == v->LabelOut) v->Crossing = false;
}

void TGIS_Topology::LabelEdges(T_Contour& contour, T_Contour* other) {
  contour.EdgeCount = contour.SharedCount = contour.InsideCount = contour.OutsideCount = 0;
  contour.HasShared = contour.HasInside = contour.HasOutside = false;
  for (auto& part : contour.Parts) {
    for (T_Vertex* p : part->vertices()) {
      if (p->chainEnd()) break;
      T_Vertex* n = p->Next;
      if (p->LabelOut == 0) {
        uint8_t label = 0;
        if (other && p->Partner && n->Partner) {
          if (T_Vertex* q = sharedPartner(*this, p, n, other, true)) {
            label = T_LABEL_SHARED;
            q->LabelOut = T_LABEL_SHARED;
            q->Next->LabelIn = T_LABEL_SHARED;
          } else if (T_Vertex* q4 = sharedPartner(*this, p, n, other, false)) {
            label = T_LABEL_SHARED_OPPOSITE;
            q4->LabelIn = T_LABEL_SHARED_OPPOSITE;
            q4->Prev->LabelOut = T_LABEL_SHARED_OPPOSITE;
          }
        }
        if (!label && other && other->IsPolygon && (p->Partner || p->LabelIn == 0)) {
          TGIS_Point tp;
          if (n->Partner)
            tp = {(p->Pos.X + n->Pos.X) / 2, (p->Pos.Y + n->Pos.Y) / 2};
          else if (!n->chainEnd() && n->Next->Partner)
            tp = n->Pos;
          else
            tp = n->chainEnd() ? n->Pos : n->Next->Pos;
          label = other->PointInside(tp, -1) ? T_LABEL_INSIDE : T_LABEL_OUTSIDE;
        } else if (!label && other && other->IsPolygon) {
          label = p->LabelIn;
        }
        p->LabelOut = label;
        n->LabelIn = label;
      }
      ++contour.EdgeCount;
      switch (p->LabelOut) {
        case T_LABEL_INSIDE:
          contour.HasInside = true;
          ++contour.InsideCount;
          break;
        case T_LABEL_OUTSIDE:
          contour.HasOutside = true;
          ++contour.OutsideCount;
          break;
        case T_LABEL_SHARED:
        case T_LABEL_SHARED_OPPOSITE:
          contour.HasShared = true;
          ++contour.SharedCount;
          break;
        default:
          break;
      }
    }
  }
}

// ============================================================ node groups

T_NodeGroup* TGIS_Topology::getVdescriptors(T_Vertex* v) {
  if (!overlay_) overlay_ = std::make_unique<OverlayState>();
  if (v->NodeGroup) return v->NodeGroup;
  int32_t k = 0;
  for (T_Vertex* q = v->Partner; q && q != v && k < CHAIN_WALK_LIMIT; q = q->Partner, ++k)
    if (q->NodeGroup) return q->NodeGroup;
  overlay_->Groups.emplace_back();
  return &overlay_->Groups.back();
}

void TGIS_Topology::addCrossVrtxDesc(T_Contour& contour) {
  if (!overlay_) overlay_ = std::make_unique<OverlayState>();
  for (auto& part : contour.Parts)
    for (T_Vertex* v : part->vertices()) {
      if (!v->Crossing) continue;
      T_NodeGroup* g = getVdescriptors(v);
      auto& descs = overlay_->Descs;
      descs.push_back({false, v, 0});
      v->DescBackward = &descs.back();
      descs.push_back({true, v, 0});
      v->DescForward = &descs.back();
      g->Items.push_back(v->DescBackward);
      g->Items.push_back(v->DescForward);
      v->NodeGroup = g;
    }
}

void TGIS_Topology::computeEdgesAngles(T_NodeGroup& group) {
  for (T_CrossVertexDescriptor* d : group.Items) {
    const T_Vertex* w = d->Vertex;
    const T_Vertex* z = d->Forward ? w->Next : w->Prev;
    const double dx = z->Pos.X - w->Pos.X, dy = z->Pos.Y - w->Pos.Y;
    if (dx != 0) {
      d->Angle = std::atan2(dy, dx);
      if (d->Angle < 0) d->Angle += 2 * std::numbers::pi;
    } else {
      d->Angle = dy > 0 ? std::numbers::pi / 2 : dy < 0 ? 3 * std::numbers::pi / 2 : 0;
    }
  }
  std::stable_sort(group.Items.begin(), group.Items.end(),
                   [](const T_CrossVertexDescriptor* a, const T_CrossVertexDescriptor* b) {
                     return a->Angle < b->Angle;
                   });
}

void TGIS_Topology::freeDescriptors() {
  if (!overlay_) return;
  overlay_->Groups.clear();
  overlay_->Descs.clear();
}
