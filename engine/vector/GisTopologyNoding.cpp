// Topology engine: noding of two contours (vertices moved onto the other
// operand within the vertex tolerance, vertices inserted where edges cross,
// node chains), edge labels, node groups and the angles of their ways out.
//
// Candidate pairs of edges come from runs of 32 consecutive edges filed in a
// uniform grid over the common part of the two contours' boxes, so two large
// rings cost about their vertex count plus their crossings. A pass inserts
// every vertex it found at once; later passes look only at edges the
// previous one changed; their number is bounded, and so are the vertices
// all passes insert (a multiple of the pairs of edges: only rounding on
// near-degenerate input goes past it, and ends in the engine's refusal).
// Vertices of the two operands within the vertex tolerance of each other
// then form the nodes.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/GisDefs.h"
#include "engine/core/GisKeptScratch.h"
#include "engine/core/GisResource.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"

bool T_NodingPlainOrder = false;
bool T_NodingListEveryTouch = false;

namespace {

constexpr int32_t BUSY_STEP = 1000;
// Edges per run of the candidate index, cells per run of its grid, and the
// largest grid side.
constexpr int32_t RUN_EDGES = 32;
constexpr double GRID_CELLS_PER_RUN = 1.0;
constexpr int64_t GRID_SIDE_LIMIT = 4096;
constexpr int32_t CHAIN_WALK_LIMIT = 1 << 24;

// A grid side or cell index from a quotient that may be huge, infinite or
// NaN on near-degenerate input: lo for NaN and anything up to lo, hi from hi.
int64_t toIndex(double v, int64_t lo, int64_t hi) {
  if (!(v > static_cast<double>(lo))) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

// std::clamp (v, 0, 1) without a branch: v < 0 gives 0, 1 < v gives 1,
// anything else (-0 and NaN included) v itself, as MAXSD (0, v) and
// MINSD (1, v) answer.
[[gnu::always_inline]] inline double clamp01(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(1.0), _mm_max_sd(_mm_set_sd(0.0), _mm_set_sd(v))));
#else
  return std::clamp(v, 0.0, 1.0);
#endif
}

double dist(const TGIS_Point& a, const TGIS_Point& b) { return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y)); }

// Distance from p to segment ab, and the parameter of its foot.
[[gnu::always_inline]] inline double segDist(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p,
                                             double& t) {
  const double dx = b.X - a.X, dy = b.Y - a.Y;
  const double l2 = dx * dx + dy * dy;
  t = l2 > 0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / l2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.X + t * dx - p.X, ey = a.Y + t * dy - p.Y;
  return std::sqrt(ex * ex + ey * ey);
}

// Squared distance from p to the segment from a by (dx, dy) of squared
// length l2, and the parameter of its foot: segDist's terms, unrooted.
[[gnu::always_inline]] inline double segDist2(const TGIS_Point& a, double dx, double dy, double l2,
                                              const TGIS_Point& p, double& t) {
  t = l2 > 0 ? ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / l2 : 0;
  t = clamp01(t);
  const double ex = a.X + t * dx - p.X, ey = a.Y + t * dy - p.Y;
  return ex * ex + ey * ey;
}

struct Chunk;

// Key: the edge's place in making order (A's edges first, then B's, each
// by vertex id), kept here so that sorting reads no vertex.
struct Split {
  T_Vertex* Edge;
  Chunk* Run;
  double T;
  TGIS_Point P;
  uint64_t Key;
};

constexpr uint64_t SPLIT_KEY_B = uint64_t{1} << 32;

// Boxes of edges and their tests, made for many pairs: x and y side by side
// where the processor can (the same operations and answers: min (b, a)
// takes b only when b < a, like std::min (a, b); the tests are the same
// four comparisons, taken together instead of one branch each).
[[gnu::always_inline]] inline TGIS_Extent edgeBox(const T_Vertex* v, double m) {
  const TGIS_Point& a = v->Pos;
  const TGIS_Point& b = v->Next->Pos;
#if defined(__SSE2__)
  static_assert(sizeof(TGIS_Point) == 2 * sizeof(double) && sizeof(TGIS_Extent) == 4 * sizeof(double));
  const __m128d pa = _mm_loadu_pd(&a.X), pb = _mm_loadu_pd(&b.X), mm = _mm_set1_pd(m);
  TGIS_Extent e;
  _mm_storeu_pd(&e.XMin, _mm_sub_pd(_mm_min_pd(pb, pa), mm));
  _mm_storeu_pd(&e.XMax, _mm_add_pd(_mm_max_pd(pb, pa), mm));
  return e;
#else
  return {std::min(a.X, b.X) - m, std::min(a.Y, b.Y) - m, std::max(a.X, b.X) + m,
          std::max(a.Y, b.Y) + m};
#endif
}

[[gnu::always_inline]] inline bool boxesMeet(const TGIS_Extent& a, const TGIS_Extent& b) {
#if defined(__SSE2__)
  const __m128d lo = _mm_cmple_pd(_mm_loadu_pd(&a.XMin), _mm_loadu_pd(&b.XMax));
  const __m128d hi = _mm_cmple_pd(_mm_loadu_pd(&b.XMin), _mm_loadu_pd(&a.XMax));
  return _mm_movemask_pd(_mm_and_pd(lo, hi)) == 3;
#else
  return (a.XMin <= b.XMax) & (b.XMin <= a.XMax) & (a.YMin <= b.YMax) & (b.YMin <= a.YMax);
#endif
}

// A run of up to RUN_EDGES consecutive edges of one part, with its box
// grown by the margin; dirty when one of its edges changed in the last pass.
struct Chunk {
  T_Vertex* First;
  T_ContourPart* Part;
  int32_t N;
  TGIS_Extent Box;
  bool Dirty;
};

void collectChunks(T_Contour& c, const TGIS_Extent& region, double m, std::vector<Chunk>& out) {
  out.clear();
  for (auto& part : c.Parts) {
    const TGIS_Extent pe{part->Extent.XMin - m, part->Extent.YMin - m, part->Extent.XMax + m,
                         part->Extent.YMax + m};
    if (!boxesMeet(pe, region)) continue;
    T_Vertex* v = part->First;
    int32_t left = part->Count;
    while (left > 0 && v && !v->chainEnd()) {
      Chunk ch{v, part.get(), 0, {v->Pos.X, v->Pos.Y, v->Pos.X, v->Pos.Y}, false};
#if defined(__SSE2__)
      // std::min (lo, q) is min (q, lo) here, std::max (hi, q) max (q, hi).
      __m128d lo = _mm_loadu_pd(&v->Pos.X), hi = lo;
      while (ch.N < RUN_EDGES && left > 0 && !v->chainEnd()) {
        const __m128d q = _mm_loadu_pd(&v->Next->Pos.X);
        lo = _mm_min_pd(q, lo);
        hi = _mm_max_pd(q, hi);
        ch.Dirty |= v->Mark;
        ++ch.N;
        --left;
        v = v->Next;
      }
      const __m128d mm = _mm_set1_pd(m);
      _mm_storeu_pd(&ch.Box.XMin, _mm_sub_pd(lo, mm));
      _mm_storeu_pd(&ch.Box.XMax, _mm_add_pd(hi, mm));
#else
      while (ch.N < RUN_EDGES && left > 0 && !v->chainEnd()) {
        const TGIS_Point& q = v->Next->Pos;
        ch.Box.XMin = std::min(ch.Box.XMin, q.X);
        ch.Box.YMin = std::min(ch.Box.YMin, q.Y);
        ch.Box.XMax = std::max(ch.Box.XMax, q.X);
        ch.Box.YMax = std::max(ch.Box.YMax, q.Y);
        ch.Dirty |= v->Mark;
        ++ch.N;
        --left;
        v = v->Next;
      }
      ch.Box = {ch.Box.XMin - m, ch.Box.YMin - m, ch.Box.XMax + m, ch.Box.YMax + m};
#endif
      if (boxesMeet(ch.Box, region)) out.push_back(ch);
    }
  }
}

// Edges of a run of B that meet a run box of A, with their boxes.
struct NearEdge {
  T_Vertex* V;
  TGIS_Extent Box;
};

// The working lists of one noding, kept by the thread for the next one (a
// chain of small overlays then allocates nothing): a noding started from
// inside another one (through a progress handler) takes lists of its own.
// Lists grown past SCRATCH_KEEP elements are given back at the end.
constexpr size_t SCRATCH_KEEP = size_t{1} << 16;

// A vertex's X as an ordered integer and its place in the list.
struct XKey {
  uint64_t X;
  uint64_t At;
};

struct NodingScratch {
  bool Busy = false;
  std::vector<XKey> Keys;
  std::vector<uint64_t> Marks;
  std::vector<Chunk> Ca, Cb;
  std::vector<Split> Splits;
  std::vector<T_Vertex*> Dirty, NearA, NearB, Slots;
  std::vector<NearEdge> Near, NearChanged;
  std::vector<int32_t> CellStart, CellItems, Fill;

  template <class V> static void reset(V& v) {
    if (v.capacity() > SCRATCH_KEEP)
      V().swap(v);
    else
      v.clear();
  }
  void release() {
    Busy = false;
    reset(Ca);
    reset(Cb);
    reset(Splits);
    reset(Dirty);
    reset(NearA);
    reset(NearB);
    reset(Slots);
    reset(Near);
    reset(NearChanged);
    reset(CellStart);
    reset(CellItems);
    reset(Fill);
    reset(Keys);
    reset(Marks);
  }
};

thread_local NodingScratch threadScratch;

// The vertices of one contour in making order, each once, where their Ids
// span little more than the list: each goes to the slot of its Id, marked
// in a word of bits, and the marked slots are read a word at a time. False
// (the list untouched) where the span is wide or two vertices share an Id.
bool placeById(std::vector<T_Vertex*>& list, std::vector<T_Vertex*>& slots, std::vector<uint64_t>& marks) {
  if (list.empty()) return false;
  uint32_t maxId = 0;
  for (const T_Vertex* v : list) maxId = std::max(maxId, v->Id);
  if (maxId >= 4 * list.size() + 64) return false;
  // Only marked slots are read: the others need no clearing.
  if (slots.size() < static_cast<size_t>(maxId) + 1) slots.resize(static_cast<size_t>(maxId) + 1);
  marks.assign(static_cast<size_t>(maxId) / 64 + 1, 0);
  bool clash = false;
  for (T_Vertex* v : list) {
    const uint32_t id = v->Id;
    uint64_t& word = marks[id >> 6];
    const uint64_t bit = uint64_t{1} << (id & 63);
    if (word & bit) {
      clash |= slots[id] != v;
    } else {
      word |= bit;
      slots[id] = v;
    }
  }
  if (clash) return false;
  list.clear();
  for (size_t w = 0; w < marks.size(); ++w)
    for (uint64_t m = marks[w]; m; m &= m - 1)
      list.push_back(slots[w * 64 + static_cast<size_t>(std::countr_zero(m))]);
  return true;
}

// An integer that orders as the coordinate does: x < y exactly when
// key (x) < key (y), and equal coordinates (0 and -0 too) have equal keys.
// Not for NaN.
[[gnu::always_inline]] inline uint64_t orderedKey(double x) {
  x += 0.0;  // -0 becomes 0
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & (uint64_t{1} << 63)) ? ~u : u | (uint64_t{1} << 63);
}

// A list in making order, without repeats, sorted by X with ties in making
// order: the order of (X, place in the list), on packed keys. No X is NaN.
// `copy` is room for the list while it is put in order.
void sortByX(std::vector<T_Vertex*>& list, std::vector<XKey>& keys, std::vector<T_Vertex*>& copy) {
  const size_t n = list.size();
  if (n < 2) return;
  keys.clear();
  bool sorted = true;
  for (size_t k = 0; k < n; ++k) {
    keys.push_back({orderedKey(list[k]->Pos.X), static_cast<uint64_t>(k)});
    sorted = sorted && (k == 0 || keys[k - 1].X <= keys[k].X);
  }
  if (sorted) return;
  std::sort(keys.begin(), keys.end(),
            [](const XKey& a, const XKey& b) { return a.X != b.X ? a.X < b.X : a.At < b.At; });
  copy.assign(list.begin(), list.end());
  for (size_t k = 0; k < n; ++k) list[k] = copy[keys[k].At];
}

// Lists of node candidates up to this long are put in order by insertion:
// placing by Id and sorting by packed keys cost more than they save there.
constexpr size_t SHORT_CANDIDATES = 24;

// A short list sorted by less and without repeats (a vertex listed twice
// lies next to itself once sorted: less is a total order of vertices).
template <class Less> void sortShortUnique(std::vector<T_Vertex*>& list, Less less) {
  const size_t n = list.size();
  T_Vertex** const at = list.data();
  for (size_t i = 1; i < n; ++i) {
    T_Vertex* v = at[i];
    size_t j = i;
    for (; j > 0 && less(v, at[j - 1]); --j) at[j] = at[j - 1];
    at[j] = v;
  }
  list.erase(std::unique(list.begin(), list.end()), list.end());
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
  if (A.Noded) A.ClearMarks();
  if (B.Noded) B.ClearMarks();
  A.Noded = B.Noded = true;
  CrossingCount = 0;
  A.InvalidateIndex();
  B.InvalidateIndex();
  if (!overlay_) newOverlay();
  overlay_->NodeVertices.clear();
  const double vt = VertexTolerance;
  const double et = EdgeTolerance;
  const int64_t totalA = std::max<int64_t>(A.VertexTotal(), 1);

  // Lists of its own only for a noding started inside another one.
  GisKeptScratch<NodingScratch> kept(threadScratch);
  NodingScratch& scratch = *kept;
  std::vector<Chunk>& ca = scratch.Ca;
  std::vector<Chunk>& cb = scratch.Cb;
  std::vector<Split>& splits = scratch.Splits;
  std::vector<T_Vertex*>& dirty = scratch.Dirty;  // vertices whose outgoing edge changed (Mark set)
  std::vector<NearEdge>& near = scratch.Near;
  std::vector<NearEdge>& nearChanged = scratch.NearChanged;  // those of near whose edge changed
  std::vector<int32_t>& cellStart = scratch.CellStart;
  std::vector<int32_t>& cellItems = scratch.CellItems;
  // Vertices that may form nodes: ends of edges that touch the other
  // operand, and every inserted vertex.
  std::vector<T_Vertex*>& nearA = scratch.NearA;
  std::vector<T_Vertex*>& nearB = scratch.NearB;
  // A's candidates are wanted once each (below they are put in making
  // order without repeats), but an edge of A that touches several of B's
  // would list its ends once a touch: each slot, by the low bits of the
  // Id, holds the last vertex listed there, so that one is not listed
  // again. Ids follow the ring, so neighbours never share a slot.
  T_Vertex* listedA[64] = {};
  T_Vertex* listedB[64] = {};
  const bool once = !T_NodingListEveryTouch;
  auto listA = [&](T_Vertex* v) {
    if (once) {
      T_Vertex*& slot = listedA[v->Id & 63];
      if (slot == v) return;
      slot = v;
    }
    nearA.push_back(v);
  };
  // B's likewise, where every coordinate of both operands is a number well
  // within range: then no vertex, as given or inserted (at a crossing of
  // such edges), has an X that is not a number, and B's list is put in
  // order without repeats whatever the order it was listed in. An X that
  // is not a number orders with nothing: that list is sorted as listed,
  // repeats and all, as it always was.
  auto tame = [](const T_Contour& c) {
    constexpr double RANGE = 1e300;
    for (const auto& part : c.Parts)
      for (const T_Vertex* v : part->walk())
        if (!(std::fabs(v->Pos.X) <= RANGE && std::fabs(v->Pos.Y) <= RANGE)) return false;
    return true;
  };
  const bool onceB = once && tame(A) && tame(B);
  auto listB = [&](T_Vertex* v) {
    if (onceB) {
      T_Vertex*& slot = listedB[v->Id & 63];
      if (slot == v) return;
      slot = v;
    }
    nearB.push_back(v);
  };
  // Bound of the vertices inserted (and of the splits one pass may find),
  // saturating well below overflow.
  const int64_t edgesA = A.VertexTotal(), edgesB = B.VertexTotal();
  const int64_t insertLimit =
      edgesA > 0 && edgesB > (int64_t{1} << 40) / (T_NODING_INSERT_FACTOR * edgesA)
          ? (int64_t{1} << 40)
          : T_NODING_INSERT_FACTOR * edgesA * edgesB + edgesA + edgesB + T_NODING_INSERT_SLACK;
  int64_t insertedTotal = 0;
  auto tooMany = [&]() {
    for (T_Vertex* v : dirty) v->Mark = false;
    A.ClearSuffixBoxes();
    B.ClearSuffixBoxes();
    throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_CANTBEFIXED, "", 0);
  };

  // One pair of edges g-h (of A) and u-v (of B): ends of either lying on the
  // other edge split it there; otherwise a crossing splits both.
  // The distance tests compare squares (see T_FarTest): the same answers
  // as comparing segDist and dist with vt.
  // Made once per thread and tolerance: a buffer's thousands of unions
  // share one.
  thread_local T_FarTest farCache(0);
  if (!(farCache.D == vt)) farCache = T_FarTest(vt);
  const T_FarTest farV = farCache;
  auto d2 = [](const TGIS_Point& a, const TGIS_Point& b) {
    return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y);
  };
  auto pairTest = [&](T_Vertex* g, Chunk* ka, T_Vertex* u, Chunk* kb) {
    const TGIS_Point G0 = g->Pos, G1 = g->Next->Pos;
    const TGIS_Point U0 = u->Pos, U1 = u->Next->Pos;
    const double gdx = G1.X - G0.X, gdy = G1.Y - G0.Y, gl2 = gdx * gdx + gdy * gdy;
    const double udx = U1.X - U0.X, udy = U1.Y - U0.Y, ul2 = udx * udx + udy * udy;
    // The four distances first, then one branch for the common case of
    // no end near the other edge (which the processor cannot foresee one
    // test at a time).
    double t0, t1, t2, t3;
    const bool near0 = !farV.far(segDist2(G0, gdx, gdy, gl2, U0, t0));
    const bool near1 = !farV.far(segDist2(G0, gdx, gdy, gl2, U1, t1));
    const bool near2 = !farV.far(segDist2(U0, udx, udy, ul2, G0, t2));
    const bool near3 = !farV.far(segDist2(U0, udx, udy, ul2, G1, t3));
    const bool touch = near0 | near1 | near2 | near3;
    if (touch) {
      if (near0 && farV.far(d2(U0, G0)) && farV.far(d2(U0, G1))) splits.push_back({g, ka, t0, U0, g->Id});
      if (near1 && farV.far(d2(U1, G0)) && farV.far(d2(U1, G1))) splits.push_back({g, ka, t1, U1, g->Id});
      if (near2 && farV.far(d2(G0, U0)) && farV.far(d2(G0, U1)))
        splits.push_back({u, kb, t2, G0, SPLIT_KEY_B | u->Id});
      if (near3 && farV.far(d2(G1, U0)) && farV.far(d2(G1, U1)))
        splits.push_back({u, kb, t3, G1, SPLIT_KEY_B | u->Id});
      listA(g);
      listA(g->Next);
      listB(u);
      listB(u->Next);
      return;
    }
    TGIS_Point X;
    if (!SegmentCrossing(G0, G1, U0, U1, X)) return;
    double ta, tb;
    segDist(G0, G1, X, ta);
    segDist(U0, U1, X, tb);
    splits.push_back({g, ka, ta, X, g->Id});
    splits.push_back({u, kb, tb, X, SPLIT_KEY_B | u->Id});
  };

  const TGIS_Extent ga{A.Extent.XMin - et, A.Extent.YMin - et, A.Extent.XMax + et, A.Extent.YMax + et};
  const TGIS_Extent gb{B.Extent.XMin - et, B.Extent.YMin - et, B.Extent.XMax + et, B.Extent.YMax + et};
  const bool meet = !A.Parts.empty() && !B.Parts.empty() && boxesMeet(ga, gb);
  const TGIS_Extent region{std::max(ga.XMin, gb.XMin), std::max(ga.YMin, gb.YMin),
                           std::min(ga.XMax, gb.XMax), std::min(ga.YMax, gb.YMax)};
  if (meet) {
    collectChunks(A, region, et, ca);
    collectChunks(B, region, et, cb);
  }
  // Grid over the region, B's runs filed in every cell their box meets. The
  // runs and the grid serve every pass: vertices inserted into a run lie
  // within the vertex tolerance of its edges, inside its grown box.
  const double rw = std::max(region.XMax - region.XMin, 0.0);
  const double rh = std::max(region.YMax - region.YMin, 0.0);
  const double cells = std::max(1.0, GRID_CELLS_PER_RUN * static_cast<double>(ca.size() + cb.size()));
  // Neither side longer than the cells wanted: a long thin region (two
  // rings meeting along an edge) would otherwise get thousands of cells
  // for a few runs, each of them walked for every run of A.
  const int64_t side = toIndex(cells, 1, GRID_SIDE_LIMIT);
  int64_t nx = 1, ny = 1;
  if (rw > 0 && rh > 0) {
    nx = toIndex(std::sqrt(cells * rw / rh), 1, side);
    ny = toIndex(std::sqrt(cells * rh / rw), 1, side);
  } else if (rw > 0) {
    nx = side;
  } else if (rh > 0) {
    ny = side;
  }
  const double cw = rw > 0 ? rw / static_cast<double>(nx) : 1;
  const double ch = rh > 0 ? rh / static_cast<double>(ny) : 1;
  auto cx = [&](double x) {
    return toIndex((x - region.XMin) / cw, 0, nx - 1);
  };
  auto cy = [&](double y) {
    return toIndex((y - region.YMin) / ch, 0, ny - 1);
  };
  if (!ca.empty() && !cb.empty()) {
    cellStart.assign(static_cast<size_t>(nx * ny + 1), 0);
    for (const Chunk& c : cb)
      for (int64_t y = cy(c.Box.YMin); y <= cy(c.Box.YMax); ++y)
        for (int64_t x = cx(c.Box.XMin); x <= cx(c.Box.XMax); ++x) ++cellStart[static_cast<size_t>(y * nx + x + 1)];
    for (size_t k = 1; k < cellStart.size(); ++k) cellStart[k] += cellStart[k - 1];
    cellItems.resize(static_cast<size_t>(cellStart.back()));
    std::vector<int32_t>& fill = scratch.Fill;
    fill.assign(cellStart.begin(), cellStart.end() - 1);
    for (size_t i = 0; i < cb.size(); ++i) {
      const Chunk& c = cb[i];
      for (int64_t y = cy(c.Box.YMin); y <= cy(c.Box.YMax); ++y)
        for (int64_t x = cx(c.Box.XMin); x <= cx(c.Box.XMax); ++x)
          cellItems[static_cast<size_t>(fill[static_cast<size_t>(y * nx + x)]++)] = static_cast<int32_t>(i);
    }
  }

  for (int32_t pass = 0; !ca.empty() && !cb.empty(); ++pass) {
    splits.clear();
    int64_t done = 0;
    int64_t nextBusy = 0;
    for (Chunk& a : ca) {
      if (BusyOn && pass == 0 && done >= nextBusy) {
        nextBusy += BUSY_STEP;
        const int32_t pos =
            BusySpan ? BusyPos + static_cast<int32_t>(static_cast<int64_t>(BusySpan) * done / totalA) : BusyPos;
        fireBusy(pos, BusyEnd);
        if (Aborted) break;
      }
      done += a.N;
      const int64_t x0 = cx(a.Box.XMin), x1 = cx(a.Box.XMax), y0 = cy(a.Box.YMin), y1 = cy(a.Box.YMax);
      const int32_t* const starts = cellStart.data();
      const int32_t* const items = cellItems.data();
      for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
          const size_t cell = static_cast<size_t>(y * nx + x);
          for (int32_t k = starts[cell]; k < starts[cell + 1]; ++k) {
            Chunk& b = cb[static_cast<size_t>(items[static_cast<size_t>(k)])];
            if (pass > 0 && !a.Dirty && !b.Dirty) continue;
            if (!boxesMeet(a.Box, b.Box)) continue;
            // Each pair of runs once: in the cell of the low corner of the
            // overlap of their boxes.
            if (cx(std::max(a.Box.XMin, b.Box.XMin)) != x || cy(std::max(a.Box.YMin, b.Box.YMin)) != y) continue;
            // B's edges that meet A's run box, with their boxes: an edge box
            // of A lies inside that box, so no pair is lost.
            near.clear();
            nearChanged.clear();
            T_Vertex* u0 = b.First;
            for (int32_t j = 0; j < b.N; ++j, u0 = u0->Next) {
              const TGIS_Extent ubx = edgeBox(u0, 0);
              if (!boxesMeet(a.Box, ubx)) continue;
              near.push_back({u0, ubx});
              if (pass > 0 && u0->Mark) nearChanged.push_back({u0, ubx});
            }
            if (near.empty()) continue;
            T_Vertex* g = a.First;
            for (int32_t i = 0; i < a.N; ++i, g = g->Next) {
              // After the first pass only pairs with a changed edge: an
              // edge of A that did not change meets only B's changed ones
              // (in the same order, a part of the list).
              const std::vector<NearEdge>& with = pass > 0 && !g->Mark ? nearChanged : near;
              if (with.empty()) continue;
              const TGIS_Extent gbx = edgeBox(g, et);
              if (!boxesMeet(gbx, b.Box)) continue;
              for (const NearEdge& ne : with) {
                if (!boxesMeet(gbx, ne.Box)) continue;
                T_Vertex* u = ne.V;
                pairTest(g, &a, u, &b);
                if (static_cast<int64_t>(splits.size()) > 2 * insertLimit) tooMany();
              }
            }
          }
        }
    }
    if (Aborted) break;

    for (T_Vertex* v : dirty) v->Mark = false;
    dirty.clear();
    for (Chunk& c : ca) c.Dirty = false;
    for (Chunk& c : cb) c.Dirty = false;
    if (splits.empty()) break;
    // Edges in making order, splits along each by T, then by position:
    // splits equal in all of these are the same split, so the order of
    // the insertions (and of the vertices they make) follows the input.
    std::sort(splits.begin(), splits.end(), [](const Split& a, const Split& b) {
      if (a.Key != b.Key) return a.Key < b.Key;
      if (a.Edge != b.Edge) return a.Edge < b.Edge;
      if (a.T != b.T) return a.T < b.T;
      if (a.P.X != b.P.X) return a.P.X < b.P.X;
      return a.P.Y < b.P.Y;
    });
    int64_t inserted = 0;
    for (size_t i = 0; i < splits.size();) {
      T_Vertex* g = splits[i].Edge;
      Chunk* run = splits[i].Run;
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
        if (owner == &A)
          listA(n);
        else
          listB(n);
        ++run->N;
        ++run->Part->Count;
        run->Part->SuffixBoxes.clear();
        run->Dirty = true;
        prev = n;
        ++inserted;
        if (++insertedTotal > insertLimit) tooMany();
      }
    }
    if (!inserted) break;
    if (pass + 1 >= NodingPassLimit) tooMany();
  }
  for (T_Vertex* v : dirty) v->Mark = false;
  if (Aborted) {
    A.ClearSuffixBoxes();
    B.ClearSuffixBoxes();
    return;
  }

  // Nodes: every vertex of A within the vertex tolerance of a vertex of B
  // joins its node, and takes B's position.
  std::vector<T_Vertex*>& va = nearA;
  std::vector<T_Vertex*>& vb = nearB;
  // Both lists in an order of the input (making order, not addresses): it
  // decides the order of the links in a node and which of B's vertices an
  // A vertex takes the position of.
  auto made = [&A](const T_Vertex* a, const T_Vertex* b) { return T_MadeBefore(a, b, &A); };
  // All of va is A's and all of vb B's, each vertex with an Id of its own.
  // Where the Ids span little more than the list, a vertex goes straight to
  // the place of its Id (duplicates fall together); otherwise the list is
  // sorted.
  // Every way below ends in the same order, (Id, address) for A and, for
  // B, by X and ties in making order (contour, then Id), without repeats;
  // only an X that is not a number (which orders with nothing) keeps B's
  // list to the library's sort, and so does the plain order the others
  // are checked against.
  const bool shortA = !T_NodingPlainOrder && va.size() <= SHORT_CANDIDATES;
  if (shortA)
    sortShortUnique(va, [](const T_Vertex* a, const T_Vertex* b) { return a->Id != b->Id ? a->Id < b->Id : a < b; });
  const bool placedA = shortA || (!T_NodingPlainOrder && placeById(va, scratch.Slots, scratch.Marks));
  if (!placedA) {
    std::sort(va.begin(), va.end(),
              [](const T_Vertex* a, const T_Vertex* b) { return a->Id != b->Id ? a->Id < b->Id : a < b; });
    va.erase(std::unique(va.begin(), va.end()), va.end());
  }
  auto byX = [&made](const T_Vertex* a, const T_Vertex* b) {
    return a->Pos.X != b->Pos.X ? a->Pos.X < b->Pos.X : made(a, b);
  };
  bool nanX = false;
  for (const T_Vertex* v : vb) nanX |= std::isnan(v->Pos.X);
  if (!T_NodingPlainOrder && !nanX && vb.size() <= SHORT_CANDIDATES) {
    sortShortUnique(vb, byX);
  } else if (!T_NodingPlainOrder && !nanX && placeById(vb, scratch.Slots, scratch.Marks)) {
    // vb in making order without repeats: by X, ties in that order, which
    // is byX's order. Sorted on packed keys (the X as an ordered integer,
    // then the place in the list), which read no vertex; a list already in
    // order is left as it is.
    sortByX(vb, scratch.Keys, scratch.Slots);
  } else {
    std::sort(vb.begin(), vb.end(), byX);
    vb.erase(std::unique(vb.begin(), vb.end()), vb.end());
  }
  for (T_Vertex* a : va) {
    const double lo = a->Pos.X - vt;
    auto it = std::lower_bound(vb.begin(), vb.end(), lo,
                               [](const T_Vertex* v, double x) { return v->Pos.X < x; });
    bool moved = false;
    for (; it != vb.end() && (*it)->Pos.X <= a->Pos.X + vt; ++it) {
      T_Vertex* b = *it;
      if (dist(a->Pos, b->Pos) > vt) continue;
      LinkNode(a, b);
      overlay_->NodeVertices.push_back(a);
      overlay_->NodeVertices.push_back(b);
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
  if (!overlay_) newOverlay();
  auto& edges = overlay_->Edges;
  if (edges.empty()) {
    const int64_t room = contour.VertexTotal() + other.VertexTotal();
    edges.reserve(static_cast<size_t>(room));
  }
  const bool second = !edges.empty();
  for (auto& part : contour.Parts) {
    int32_t counter = 0;
    for (T_Vertex* p : part->walk()) {
      if (p->chainEnd()) break;
      T_Vertex* n = p->Next;
      if (edges.size() == edges.capacity()) break;  // room was reserved for every edge
      edges.push_back({p, n, nullptr, 0, false});
      T_Edge* e = &edges.back();
      p->EdgeOut = e;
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
          T_Edge* twin = fwd ? q->EdgeOut : q->EdgeIn();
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
    for (T_Vertex* v : overlay_->NodeVertices)
      if (v->Owner == &contour && v->Crossing && v->LabelIn == v->LabelOut) v->Crossing = false;
}

void TGIS_Topology::LabelEdges(T_Contour& contour, T_Contour* other) {
  contour.EdgeCount = contour.SharedCount = contour.InsideCount = contour.OutsideCount = 0;
  contour.HasShared = contour.HasInside = contour.HasOutside = false;
  for (auto& part : contour.Parts) {
    for (T_Vertex* p : part->walk()) {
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
  if (!overlay_) newOverlay();
  if (v->NodeGroup()) return v->NodeGroup();
  int32_t k = 0;
  for (T_Vertex* q = v->Partner; q && q != v && k < CHAIN_WALK_LIMIT; q = q->Partner, ++k)
    if (q->NodeGroup()) return q->NodeGroup();
  auto& o = *overlay_;
  if (o.GroupCount < o.Groups.size()) {
    T_NodeGroup& g = o.Groups[o.GroupCount++];
    g.Items.clear();
    return &g;
  }
  o.Groups.emplace_back();
  ++o.GroupCount;
  // A node of two crossing edges has four ways out.
  o.Groups.back().Items.reserve(4);
  return &o.Groups.back();
}

void TGIS_Topology::addCrossVrtxDesc(T_Contour& contour) {
  if (!overlay_) newOverlay();
  auto& descs = overlay_->Descs;
  // Each node vertex has one pair, made by the call for its contour: room
  // for all of them before the first, so the pairs never move (vertices
  // point at them) and the room is kept for the next overlay.
  const size_t room = overlay_->NodeVertices.size();
  if (descs.empty()) {
    if (descs.capacity() > 4 * room + 4096) std::vector<T_DescPair>().swap(descs);
    descs.reserve(room);
  }
  // Node vertices are the ones noding linked (no other vertex is a crossing).
  for (T_Vertex* v : overlay_->NodeVertices) {
    if (v->Owner != &contour || !v->Crossing || v->NodeGroup()) continue;
    T_NodeGroup* g = getVdescriptors(v);
    if (descs.size() == descs.capacity()) throw EGIS_Exception(GIS_RS_ERR_TOPOLOGY_CANTBEFIXED, "", 0);
    descs.push_back({{false, v, 0}, {true, v, 0}, g});
    v->Desc = &descs.back();
    g->Items.push_back(v->DescBackward());
    g->Items.push_back(v->DescForward());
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
  T_StableSort(group.Items.begin(), group.Items.end(),
                   [](const T_CrossVertexDescriptor* a, const T_CrossVertexDescriptor* b) {
                     return a->Angle < b->Angle;
                   });
}

void TGIS_Topology::freeDescriptors() {
  if (!overlay_) return;
  overlay_->clearGroups();
  overlay_->Descs.clear();
}
